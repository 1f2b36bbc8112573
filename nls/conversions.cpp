// Copies of text between the three forms, with case changes on the way.
//
// A single-byte set copies bytes (every form is bytes there) with the
// runtime's case-converting copies.  A multibyte set copies character by
// character: a generic reader delivers codes from the source, a Converter
// changes their case, and a Sink writes them into the destination form.
//
// A byte-string or iterator destination is always left as a closed,
// terminated text: the Sink keeps one byte back for the NUL, and after each
// shifted character it makes sure the shift-in that closes the run still
// fits, giving the character back otherwise.  A character that does not fit
// is never written in part; the copy then ends with LIZ_NOFIT and holds the
// whole characters before it.  The streaming copy (lizucopy) keeps its
// reader, its pending character and its word state across destination
// buffers, so splitting the output never changes it.
#include <cstring>
#include <optional>

#include "liz.h"
#include "nls/text_forms.h"
#include "platform/nls.h"

namespace qo::nls {
namespace {

bool valid_mode(int32_t mode) { return mode >= LIZ_COPY && mode <= LIZ_UPPER; }
bool valid_form(int32_t form) { return form >= LIZ_FORM_CODES && form <= LIZ_FORM_ITER; }

// The destination of a character-by-character copy.  Terminating does not
// end it: the terminator is not counted, and later characters overwrite it.
class Sink {
 public:
  Sink(const nlscs *cs, nlsenv *env, void *dst, int32_t size, int32_t form)
      : cs_(cs), env_(env), form_(form) {
    if (dst == nullptr || size <= 0) return;
    if (form == LIZ_FORM_CODES) {
      codes_ = static_cast<unsigned char *>(dst);
      size_ = size;
      esize_ = single_byte(cs) ? 1 : 4;
      return;
    }
    if (form == LIZ_FORM_BYTES) {
      nls_iter_init(dst, size - 1, &w_, cs, env, 1);
      open_ = true;
      return;
    }
    // An iterator is written at its position through a copy: the caller's
    // iterator does not move.  A copy that starts shifted needs room for its
    // shift-in as well as the NUL.
    w_ = *static_cast<const nlsiter *>(dst);
    if (w_.pos_nlsiter == nullptr || size < (w_.shifted_nlsiter != 0 ? 2 : 1)) return;
    const int64_t end = (w_.pos_nlsiter - w_.start_nlsiter) + static_cast<int64_t>(size) - 1;
    w_.len_nlsiter = end < INT32_MAX ? static_cast<int32_t>(end) : INT32_MAX;
    w_.writer_nlsiter = 1;
    open_ = true;
  }

  // Writes one code; false, with nothing written, when it does not fit.
  bool put(uint32_t code) {
    if (form_ == LIZ_FORM_CODES) {
      if (codes_ == nullptr || out_ > size_ - esize_) return false;
      store_element(code);
      out_ += esize_;
      return true;
    }
    if (!open_) return false;
    unsigned char *const pos = w_.pos_nlsiter;
    const int32_t shifted = w_.shifted_nlsiter;
    const int32_t n = nls_iter_putcode(&w_, code);
    if (n == 0) return false;
    if (w_.shifted_nlsiter != 0 && room() < 1) {
      // The run could not be closed any more: give the character back.
      w_.pos_nlsiter = pos;
      w_.shifted_nlsiter = shifted;
      if (env_ != nullptr) env_->status_nlsenv = NLS_FULL;
      return false;
    }
    out_ += n;
    return true;
  }

  // Closes a shifted run and stores the terminator after the text.
  void terminate() {
    if (form_ == LIZ_FORM_CODES) {
      if (codes_ != nullptr && size_ - out_ >= esize_) {
        const int32_t out = out_;
        store_element(0);
        out_ = out;
      }
      return;
    }
    if (!open_) return;
    if (w_.shifted_nlsiter != 0) {
      *w_.pos_nlsiter++ = cs_->shiftin_nlscs;
      w_.shifted_nlsiter = 0;
      ++out_;
    }
    *w_.pos_nlsiter = 0;
  }

  int32_t written() const { return out_; }
  // Whether the text can end here: a byte string needs room for its NUL.
  bool closable() const { return form_ == LIZ_FORM_CODES || open_; }

 private:
  int64_t room() const { return w_.len_nlsiter - (w_.pos_nlsiter - w_.start_nlsiter); }
  void store_element(uint32_t code) {
    if (esize_ == 1) {
      codes_[out_] = static_cast<unsigned char>(code);
    } else {
      std::memcpy(codes_ + out_, &code, sizeof code);
    }
  }

  const nlscs *cs_;
  nlsenv *env_;
  int32_t form_;
  unsigned char *codes_ = nullptr;
  int64_t size_ = 0;
  int32_t esize_ = 4;
  nlsiter w_{};
  bool open_ = false;
  int32_t out_ = 0;
};

// Changes the case of the codes a reader delivers and hands them to a Sink.
// A code that did not fit stays pending for the next Sink.
class Converter {
 public:
  Converter(const nlscs *cs, nlsenv *env, int32_t mode) : cs_(cs), env_(env), mode_(mode) {}

  // Returns LIZ_DONE when the reader ended, LIZ_NOFIT when the sink is full
  // (or, as a byte string, has no room for its NUL); the sink is terminated
  // either way.
  int32_t run(lizgrd *rd, Sink &sink) {
    for (;;) {
      if (!pending_) {
        uint32_t c = 0;
        if (lizggnc(cs_, env_, rd, &c) != 0) {
          sink.terminate();
          return sink.closable() ? LIZ_DONE : LIZ_NOFIT;
        }
        code_ = convert(c);
        pending_ = true;
      }
      if (!sink.put(code_)) {
        sink.terminate();
        return LIZ_NOFIT;
      }
      pending_ = false;
    }
  }

  bool pending() const { return pending_; }

 private:
  uint32_t convert(uint32_t c) {
    switch (mode_) {
      case LIZ_LOWER:
        return lower_of(cs_, c);
      case LIZ_UPPER:
        return upper_of(cs_, c);
      case LIZ_INITCAP:
        if (letter_code(cs_, env_, c)) {
          if (in_word_) return lower_of(cs_, c);
          in_word_ = true;
          return upper_of(cs_, c);
        }
        in_word_ = false;
        return c;
      default:
        return c;
    }
  }

  const nlscs *cs_;
  nlsenv *env_;
  int32_t mode_;
  bool in_word_ = false;
  bool pending_ = false;
  uint32_t code_ = 0;
};

unsigned char *bytes_of(void *text, int32_t form) {
  if (text == nullptr) return nullptr;
  if (form == LIZ_FORM_ITER) return static_cast<nlsiter *>(text)->start_nlsiter;
  return static_cast<unsigned char *>(text);
}

// Single-byte sets: a byte copy.  An iterator destination is set up again
// over what was copied, as a reader or writer as it was.
int32_t copy_bytes(const nlscs *cs, nlsenv *env, void *dst, int32_t size, int32_t dstform,
                   const void *src, int32_t srclen, int32_t srcform, int32_t mode,
                   int32_t *outlen) {
  unsigned char *d = bytes_of(dst, dstform);
  const unsigned char *s = bytes_of(const_cast<void *>(src), srcform);
  int32_t out = 0;
  const int32_t r = byte_copy(cs, d, size, s, srclen, mode, &out, dstform != LIZ_FORM_CODES);
  if (dstform == LIZ_FORM_ITER && dst != nullptr) {
    auto *it = static_cast<nlsiter *>(dst);
    nls_iter_init(it->start_nlsiter, out, it, cs, env, it->writer_nlsiter);
  }
  if (outlen != nullptr) *outlen = out;
  return r;
}

int32_t copy_text(const nlscs *cs, nlsenv *env, void *dst, int32_t size, int32_t dstform,
                  const void *src, int32_t srclen, int32_t srcform, int32_t mode, int32_t *outlen);

// A byte string changed to upper or lower case into a byte string, in a
// multibyte set whose runtime has a case copy of whole characters (UTF-8):
// the part it takes, up to what fits, is done in one call, which changes
// ASCII runs several bytes at a time and looks two-byte characters up in a
// table; the rest (a malformed or cut sequence, a NUL inside the given
// length, what does not fit) takes the character-by-character copy, so the
// result, its length and its status are the same as if all of it had.
// Returns -1 when the runtime takes nothing.
int32_t case_prefix_copy(const nlscs *cs, nlsenv *env, void *dst, int32_t size, int32_t dstform,
                         const void *src, int32_t srclen, int32_t srcform, int32_t mode,
                         int32_t *outlen) {
  if (dstform != LIZ_FORM_BYTES || srcform != LIZ_FORM_BYTES ||
      (mode != LIZ_UPPER && mode != LIZ_LOWER) || dst == nullptr || src == nullptr || size < 2 ||
      (srclen < 0 && srclen != LIZ_MEASURE))
    return -1;
  const auto *s = static_cast<const char *>(src);
  auto *d = static_cast<char *>(dst);
  const int32_t room = size - 1;
  const int32_t n = srclen == LIZ_MEASURE
                        ? static_cast<int32_t>(::strnlen(s, static_cast<size_t>(room)))
                        : (srclen < room ? srclen : room);
  const int32_t k = nls_case_prefix(d, s, n, mode == LIZ_UPPER, cs);
  if (k <= 0) return -1;
  int32_t more = 0;
  const int32_t rest = srclen == LIZ_MEASURE ? LIZ_MEASURE : srclen - k;
  const int32_t r =
      copy_text(cs, env, d + k, size - k, LIZ_FORM_BYTES, s + k, rest, LIZ_FORM_BYTES, mode, &more);
  if (outlen != nullptr) *outlen = k + more;
  return r;
}

int32_t copy_text(const nlscs *cs, nlsenv *env, void *dst, int32_t size, int32_t dstform,
                  const void *src, int32_t srclen, int32_t srcform, int32_t mode, int32_t *outlen) {
  if (outlen != nullptr) *outlen = 0;
  if (cs == nullptr || !valid_form(dstform) || !valid_form(srcform)) return LIZ_DONE;
  if (single_byte(cs)) {
    if (srclen == LIZ_MEASURE) {
      const int32_t status = lizmblen(cs, env, src, LIZ_MEASURE, srcform, &srclen);
      if (status != 0) return status;
    }
    return copy_bytes(cs, env, dst, size, dstform, src, srclen, srcform, mode, outlen);
  }
  if (const int32_t r = case_prefix_copy(cs, env, dst, size, dstform, src, srclen, srcform, mode,
                                         outlen);
      r >= 0)
    return r;
  // The reader measures a LIZ_MEASURE source itself, in the same pass.
  Sink sink(cs, env, dst, size, dstform);
  int32_t r = LIZ_DONE;
  if (valid_mode(mode)) {
    lizgrd rd;
    lizginit(cs, env, &rd, src, srclen, srcform, 0);
    Converter conv(cs, env, mode);
    r = conv.run(&rd, sink);
  } else {
    sink.terminate();
  }
  if (outlen != nullptr) *outlen = sink.written();
  return r;
}

// Whether the reader (or the converter) still holds a character.
bool text_left(const nlscs *cs, nlsenv *env, const Converter &conv, const lizgrd &rd) {
  if (conv.pending()) return true;
  lizgrd probe = rd;
  return lizggnc(cs, env, &probe, nullptr) == 0;
}

int32_t stream_copy(const nlscs *cs, nlsenv *env, lizusupplyfn dstfn, uintptr_t dstarg,
                    int32_t dstform, lizusupplyfn srcfn, uintptr_t srcarg, int32_t srcform,
                    int32_t mode, int32_t *total) {
  if (cs == nullptr || dstfn == nullptr || srcfn == nullptr || !valid_form(dstform) ||
      !valid_form(srcform) || !valid_mode(mode))
    return LIZ_DONE;
  Converter conv(cs, env, mode);
  lizgrd rd;
  bool have_source = false;
  std::optional<Sink> sink;
  for (;;) {
    if (!have_source) {
      void *buf = nullptr;
      int32_t len = 0;
      if (srcfn(srcarg, &buf, &len) != 0) return LIZ_DONE;
      lizginit(cs, env, &rd, buf, len, srcform, 0);
      have_source = true;
    }
    if (!sink) {
      void *buf = nullptr;
      int32_t room = 0;
      if (dstfn(dstarg, &buf, &room) != 0)
        return text_left(cs, env, conv, rd) ? LIZ_NOFIT : LIZ_DONE;
      sink.emplace(cs, env, buf, room, dstform);
    }
    const int32_t before = sink->written();
    const int32_t r = conv.run(&rd, *sink);
    *total += sink->written() - before;
    if (r == LIZ_DONE) {
      have_source = false;
      continue;
    }
    // A buffer that takes not even one character would be asked for forever.
    if (sink->written() == 0) return LIZ_NOFIT;
    sink.reset();
  }
}

}  // namespace

int32_t byte_copy(const nlscs *cs, unsigned char *dst, int64_t size, const unsigned char *src,
                  int32_t len, int32_t mode, int32_t *outlen, bool reserve_nul) {
  if (outlen != nullptr) *outlen = 0;
  if (dst == nullptr || size < 0) size = 0;
  if (src == nullptr || len < 0) len = 0;
  const int64_t room = reserve_nul ? size - 1 : size;
  if (room < 0) return LIZ_NOFIT;
  if (!valid_mode(mode)) {
    if (size > 0) dst[0] = 0;
    return LIZ_DONE;
  }
  const int32_t n = len < room ? len : static_cast<int32_t>(room);
  char *d = reinterpret_cast<char *>(dst);
  const char *s = reinterpret_cast<const char *>(src);
  if (n > 0) {
    switch (mode) {
      case LIZ_INITCAP:
        nls_copy_initcap(d, s, n, cs);
        break;
      case LIZ_LOWER:
        nls_copy_lower(d, s, n, cs);
        break;
      case LIZ_UPPER:
        nls_copy_upper(d, s, n, cs);
        break;
      default:
        std::memmove(d, s, static_cast<size_t>(n));
        break;
    }
  }
  if (n < size) dst[n] = 0;
  if (outlen != nullptr) *outlen = n;
  return len > room ? LIZ_NOFIT : LIZ_DONE;
}

}  // namespace qo::nls

extern "C" {

QO_API int32_t lizmcpy(const nlscs *cs, nlsenv *env, void *dst, int32_t dstsize, int32_t dstform,
                       const void *src, int32_t srclen, int32_t srcform, int32_t mode,
                       int32_t *outlen) {
  return qo::nls::copy_text(cs, env, dst, dstsize, dstform, src, srclen, srcform, mode, outlen);
}

#define QO_LIZ_WORKER(name, dstform, srcform)                                                      \
  QO_API int32_t name(const nlscs *cs, void *dst, int32_t dstsize, const void *src,                \
                      int32_t srclen, int32_t mode, int32_t *outlen, nlsenv *env) {                \
    return qo::nls::copy_text(cs, env, dst, dstsize, dstform, src, srclen, srcform, mode, outlen); \
  }
QO_LIZ_WORKER(liz2ww, LIZ_FORM_CODES, LIZ_FORM_CODES)
QO_LIZ_WORKER(liz2wc, LIZ_FORM_CODES, LIZ_FORM_BYTES)
QO_LIZ_WORKER(liz2wo, LIZ_FORM_CODES, LIZ_FORM_ITER)
QO_LIZ_WORKER(liz2cw, LIZ_FORM_BYTES, LIZ_FORM_CODES)
QO_LIZ_WORKER(liz2cc, LIZ_FORM_BYTES, LIZ_FORM_BYTES)
QO_LIZ_WORKER(liz2co, LIZ_FORM_BYTES, LIZ_FORM_ITER)
QO_LIZ_WORKER(liz2ow, LIZ_FORM_ITER, LIZ_FORM_CODES)
QO_LIZ_WORKER(liz2oc, LIZ_FORM_ITER, LIZ_FORM_BYTES)
QO_LIZ_WORKER(liz2oo, LIZ_FORM_ITER, LIZ_FORM_ITER)
#undef QO_LIZ_WORKER

QO_API int32_t liz6copy(const nlscs *cs, nlsenv *env, char *dst, int32_t dstsize, const char *src,
                        int32_t srclen, int32_t mode, int32_t *outlen) {
  if (cs != nullptr && !qo::nls::single_byte(cs))
    return qo::nls::copy_text(cs, env, dst, dstsize, LIZ_FORM_BYTES, src, srclen, LIZ_FORM_BYTES,
                              mode, outlen);
  if (srclen == LIZ_MEASURE) srclen = src != nullptr ? static_cast<int32_t>(std::strlen(src)) : 0;
  return qo::nls::byte_copy(cs, reinterpret_cast<unsigned char *>(dst), dstsize,
                            reinterpret_cast<const unsigned char *>(src), srclen, mode, outlen,
                            true);
}

QO_API int32_t liz6comp(const nlscs *cs, nlsenv *, const char *first, const char *second, int32_t n,
                        int32_t mode, int32_t *result) {
  int32_t r = LIZ_EQUAL;
  if (first == nullptr) {
    r = LIZ_LESS;
  } else if (second == nullptr) {
    r = LIZ_GREATER;
  } else {
    const int32_t sign = mode == LIZ_BYCODE ? nls_strncmp(first, second, n, cs)
                                            : nls_strncasecmp(first, second, n, cs);
    r = sign < 0 ? LIZ_LESS : (sign > 0 ? LIZ_GREATER : LIZ_EQUAL);
  }
  if (result != nullptr) *result = r;
  return 0;
}

QO_API int32_t lizm2(const nlscs *cs, nlsenv *env, const void *text, int32_t len, int32_t from,
                     int32_t to, int32_t *size) {
  if (len == LIZ_MEASURE) {
    const int32_t status = lizmblen(cs, env, text, LIZ_MEASURE, from, &len);
    if (status != 0) return status;
  }
  if (len < 0) len = 0;
  const bool to_bytes = to == LIZ_FORM_BYTES || to == LIZ_FORM_ITER;
  const bool from_bytes = from == LIZ_FORM_BYTES || from == LIZ_FORM_ITER;
  int64_t need;
  if (cs == nullptr || qo::nls::single_byte(cs)) {
    need = to_bytes ? int64_t{len} + 1 : len;
  } else if (from_bytes && to == LIZ_FORM_CODES) {
    need = int64_t{len} * 4;  // every byte may be a character
  } else if (from_bytes && to_bytes) {
    // Case maps keep byte lengths; an unclosed shifted text gains its shift-in.
    need = int64_t{len} + 1 + (cs->shiftsens_nlscs != 0 ? 1 : 0);
  } else {
    // From codes: four bytes of code cover a character with its shift bytes,
    // and the one byte more the terminator.
    need = int64_t{len} + 1;
  }
  if (size != nullptr) *size = need < INT32_MAX ? static_cast<int32_t>(need) : INT32_MAX;
  return 0;
}

QO_API int32_t lizucopy(const nlscs *cs, nlsenv *env, lizusupplyfn dstfn, uintptr_t dstarg,
                        int32_t dstform, lizusupplyfn srcfn, uintptr_t srcarg, int32_t srcform,
                        int32_t mode, int32_t *total) {
  int32_t sum = 0;
  const int32_t r =
      qo::nls::stream_copy(cs, env, dstfn, dstarg, dstform, srcfn, srcarg, srcform, mode, &sum);
  if (total != nullptr) *total = sum;
  return r;
}

}  // extern "C"

// Measuring, comparing, searching, terminating and concatenating text in
// any of the three forms.
//
// Multibyte sets run everything on the generic reader, so a character is
// always read whole and a byte offset always lands on a character's first
// byte.  Single-byte sets take plain byte paths: every form is bytes there,
// and an iterator stands for the text of its start buffer.
#include <cstring>

#include "liz.h"
#include "nls/text_forms.h"
#include "platform/nls.h"

namespace qo::nls {
namespace {

// Runs a reader over the text to its end.
lizgrd read_to_end(const nlscs *cs, nlsenv *env, const void *text, int32_t limit, int32_t form) {
  lizgrd rd;
  lizginit(cs, env, &rd, text, limit, form, 0);
  while (lizggnc(cs, env, &rd, nullptr) == 0) {
  }
  return rd;
}

int32_t measured(const nlscs *cs, nlsenv *env, const void *text, int32_t len, int32_t form) {
  if (len != LIZ_MEASURE) return len > 0 ? len : 0;
  int32_t bytes = 0;
  lizmblen(cs, env, text, LIZ_MEASURE, form, &bytes);
  return bytes;
}

int32_t search_bytes(const nlscs *cs, nlsenv *env, const void *text, int32_t len, int32_t form,
                     const void *pattern, int32_t patlen, int32_t patform, int32_t mode,
                     int32_t start, int32_t *found, int32_t *index, int32_t *offset) {
  len = measured(cs, env, text, len, form);
  patlen = measured(cs, env, pattern, patlen, patform);
  const char *t = reinterpret_cast<const char *>(byte_view(text, form, len).bytes);
  const char *p = reinterpret_cast<const char *>(byte_view(pattern, patform, patlen).bytes);
  if (t == nullptr || p == nullptr) return 0;
  for (int32_t s = start; s <= len - patlen; ++s) {
    int32_t r = LIZ_LESS;
    liz6comp(cs, env, t + s, p, patlen, mode, &r);
    if (r == LIZ_EQUAL) {
      *found = 1;
      *index = s;
      *offset = s;
      return 0;
    }
  }
  return 0;
}

int32_t search_chars(const nlscs *cs, nlsenv *env, const void *text, int32_t len, int32_t form,
                     const void *pattern, int32_t patlen, int32_t patform, int32_t mode,
                     int32_t start, int32_t *found, int32_t *index, int32_t *offset) {
  // One reader moves along the text; each trial compares on copies.
  lizgrd at;
  if (lizginit(cs, env, &at, text, len, form, start) != 0) return 0;
  for (int32_t s = start;; ++s) {
    lizgrd pat;
    lizginit(cs, env, &pat, pattern, patlen, patform, 0);
    int32_t result = 0;
    int32_t prefix = 0;
    lizgmatch(cs, env, &at, &pat, 1, mode, &result, &prefix);
    if (prefix == 1) {
      *found = 1;
      *index = s;
      *offset = at.consumed_lizgrd;
      return 0;
    }
    if (lizggnc(cs, env, &at, nullptr) != 0) return 0;
  }
}

// The destination text of lizscat: a byte string, or the text of an
// iterator's start buffer.
struct ByteDest {
  unsigned char *bytes;
  int32_t len;
};
ByteDest byte_dest(const nlscs *cs, nlsenv *env, void *dst, int32_t form) {
  if (form == LIZ_FORM_ITER) {
    const ByteView v = byte_view(dst, form, LIZ_MEASURE);
    return {v.bytes, byte_length(v)};
  }
  return {static_cast<unsigned char *>(dst), measured(cs, env, dst, LIZ_MEASURE, form)};
}

void reset_iterator(const nlscs *cs, nlsenv *env, void *dst, int32_t len) {
  auto *it = static_cast<nlsiter *>(dst);
  nls_iter_init(it->start_nlsiter, len, it, cs, env, it->writer_nlsiter);
}

// Multibyte byte-string or iterator destination: the source is converted
// into a temporary byte string first.  A source with broken sequences can
// grow past the estimate (each reads as a replacement character); the
// buffer then grows to the set's worst case.
int32_t concat_converted(const nlscs *cs, nlsenv *env, void *dst, int32_t dstform, const void *src,
                         int32_t srclen, int32_t srcform, int32_t mode, const lizutab *tab) {
  if (tab == nullptr || tab->alloc_lizutab == nullptr || tab->free_lizutab == nullptr)
    return LIZ_NOALLOC;
  int32_t need = 0;
  lizm2(cs, env, src, srclen, srcform, LIZ_FORM_BYTES, &need);
  void *buf = tab->alloc_lizutab(static_cast<uint32_t>(need));
  if (buf == nullptr) return LIZ_NOALLOC;
  int32_t out = 0;
  if (lizmcpy(cs, env, buf, need, LIZ_FORM_BYTES, src, srclen, srcform, mode, &out) == LIZ_NOFIT) {
    const int64_t worst = int64_t{srclen} * nls_charset_info(cs, NLS_INFO_BPC) + 2;
    void *grown = tab->realloc_lizutab != nullptr && worst < INT32_MAX
                      ? tab->realloc_lizutab(buf, static_cast<uint32_t>(worst))
                      : nullptr;
    if (grown == nullptr) {
      tab->free_lizutab(buf);
      return LIZ_NOALLOC;
    }
    buf = grown;
    lizmcpy(cs, env, buf, static_cast<int32_t>(worst), LIZ_FORM_BYTES, src, srclen, srcform, mode,
            &out);
  }
  const ByteDest d = byte_dest(cs, env, dst, dstform);
  if (d.bytes != nullptr) {
    d.bytes[d.len] = 0;  // an iterator's text need not be terminated yet
    nls_strcat(reinterpret_cast<char *>(d.bytes), static_cast<const char *>(buf), cs);
    if (dstform == LIZ_FORM_ITER) reset_iterator(cs, env, dst, d.len + out);
  }
  tab->free_lizutab(buf);
  return 0;
}

constexpr lizutab kDefaultTable = {lizualloc, lizurealloc, lizufree};

// The length of a text up to its end or limit, in characters or in bytes
// (the same for a single-byte set); 0 without a character set.
int32_t length_of(const nlscs *cs, nlsenv *env, const void *text, int32_t limit, int32_t form,
                  bool in_chars) {
  if (cs == nullptr) return 0;
  if (single_byte(cs)) return byte_length(byte_view(text, form, limit));
  const lizgrd end = read_to_end(cs, env, text, limit, form);
  return in_chars ? end.index_lizgrd + 1 : end.consumed_lizgrd;
}

}  // namespace
}  // namespace qo::nls

extern "C" {

QO_API int32_t lizmcmp(const nlscs *cs, nlsenv *env, const void *text1, int32_t len1, int32_t form1,
                       const void *text2, int32_t len2, int32_t form2, int32_t mode,
                       int32_t *result) {
  using namespace qo::nls;
  int32_t r = LIZ_EQUAL;
  if (cs == nullptr) return 0;
  if (single_byte(cs)) {
    len1 = measured(cs, env, text1, len1, form1);
    len2 = measured(cs, env, text2, len2, form2);
    if (len1 == 0 && len2 > 0) {
      r = LIZ_LESS;
    } else if (len1 > 0 && len2 == 0) {
      r = LIZ_GREATER;
    } else {
      const auto *a = reinterpret_cast<const char *>(byte_view(text1, form1, len1).bytes);
      const auto *b = reinterpret_cast<const char *>(byte_view(text2, form2, len2).bytes);
      liz6comp(cs, env, a, b, len1 < len2 ? len1 : len2, mode, &r);
    }
  } else {
    lizgrd a;
    lizgrd b;
    lizginit(cs, env, &a, text1, len1, form1, 0);
    lizginit(cs, env, &b, text2, len2, form2, 0);
    lizgmatch(cs, env, &a, &b, 0, mode, &r, nullptr);
  }
  if (result != nullptr) *result = r;
  return 0;
}

QO_API int32_t lizmsearch(const nlscs *cs, nlsenv *env, const void *text, int32_t len, int32_t form,
                          const void *pattern, int32_t patlen, int32_t patform, int32_t mode,
                          int32_t *found, int32_t *index, int32_t *offset) {
  int32_t f = 0;
  int32_t at = index != nullptr ? *index : 0;
  int32_t off = 0;
  if (cs != nullptr && at >= 0) {
    if (qo::nls::single_byte(cs)) {
      qo::nls::search_bytes(cs, env, text, len, form, pattern, patlen, patform, mode, at, &f, &at,
                            &off);
    } else {
      qo::nls::search_chars(cs, env, text, len, form, pattern, patlen, patform, mode, at, &f, &at,
                            &off);
    }
  }
  if (found != nullptr) *found = f;
  if (f != 0 && index != nullptr) *index = at;
  if (offset != nullptr) *offset = off;
  return 0;
}

QO_API int32_t lizmllen(const nlscs *cs, nlsenv *env, const void *text, int32_t limit, int32_t form,
                        int32_t *chars) {
  const int32_t n = qo::nls::length_of(cs, env, text, limit, form, /*in_chars=*/true);
  if (chars != nullptr) *chars = n;
  return 0;
}

QO_API int32_t lizmblen(const nlscs *cs, nlsenv *env, const void *text, int32_t limit, int32_t form,
                        int32_t *bytes) {
  const int32_t n = qo::nls::length_of(cs, env, text, limit, form, /*in_chars=*/false);
  if (bytes != nullptr) *bytes = n;
  return 0;
}

QO_API int32_t lizmterminate(const nlscs *cs, nlsenv *, void *text, int32_t form, int32_t len,
                             int32_t size) {
  using namespace qo::nls;
  if (cs == nullptr || text == nullptr || len < 0) return 1;
  if (single_byte(cs)) {
    unsigned char *b = byte_view(text, form, len).bytes;
    if (b == nullptr || size <= len) return 1;
    b[len] = 0;
    return 0;
  }
  if (form != LIZ_FORM_CODES) return 0;
  if (int64_t{size} - len < 4) return 1;
  const uint32_t zero = 0;
  std::memcpy(static_cast<unsigned char *>(text) + len, &zero, sizeof zero);
  return 0;
}

QO_API int32_t lizscat(const nlscs *cs, nlsenv *env, void *dst, int32_t dstform, const void *src,
                       int32_t srcform, int32_t mode, const lizutab *tab) {
  using namespace qo::nls;
  if (cs == nullptr || dst == nullptr) return 0;
  if (tab == nullptr && dstform == srcform) tab = &kDefaultTable;
  const int32_t srclen = measured(cs, env, src, LIZ_MEASURE, srcform);
  if (single_byte(cs)) {
    const ByteDest d = byte_dest(cs, env, dst, dstform);
    const unsigned char *s = byte_view(src, srcform, srclen).bytes;
    int32_t out = 0;
    byte_copy(cs, d.bytes + d.len, kUnlimited, s, srclen, mode, &out, true);
    if (dstform == LIZ_FORM_ITER) reset_iterator(cs, env, dst, d.len + out);
    return 0;
  }
  if (dstform == LIZ_FORM_CODES) {
    const lizgrd end = read_to_end(cs, env, dst, LIZ_MEASURE, LIZ_FORM_CODES);
    lizmcpy(cs, env, static_cast<unsigned char *>(dst) + end.consumed_lizgrd, kUnlimited,
            LIZ_FORM_CODES, src, srclen, srcform, mode, nullptr);
    return 0;
  }
  if (dstform != LIZ_FORM_BYTES && dstform != LIZ_FORM_ITER) return 0;
  return concat_converted(cs, env, dst, dstform, src, srclen, srcform, mode, tab);
}

}  // extern "C"

// The NLS runtime stand-in: set-up, iterators, writers, class and case tests
// and string operations over ISO-8859-1, UTF-8 and X-SHIFT-TEST.
//
// Each operation picks one of three small set types (Latin1, Utf8, Shift) by
// the descriptor's id and runs a template instantiated for it, so the loops
// over characters carry no per-byte dispatch.  A Cursor (position, end, shift
// state) is the working copy of an iterator: const operations walk a local
// one, moving operations store it back.  Reading never touches a byte at or
// past the end of the text, whatever the bytes are.
//
// Conversions (case maps, copies) work unit by unit on the bytes as they
// stand: a character, or in X-SHIFT-TEST a shift byte.  Case maps keep byte
// lengths, so the converted text has the byte layout of its source, which
// the lexer relies on when it maps offsets of its folded copy back to the
// original text.  Writers, by contrast, emit the shift bytes they need.
//
// Callers reach every operation through nls_current_ops; the operations call
// each other directly, so a test that replaces one entry sees exactly the
// library's own calls of it.
#include "platform/nls.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/nls_tables.h"

namespace qo::nls {
namespace {

// One character read at a position.
struct Unit {
  uint32_t code;
  int32_t len;  // bytes, at least 1
  uint8_t bad;  // kMalformed, with kCut when the text ended inside it
};
constexpr uint8_t kMalformed = 1;
constexpr uint8_t kCut = 2;

struct Cursor {
  const uint8_t *p;
  const uint8_t *end;
  int32_t shifted;
};

constexpr bool is_shift_byte(uint8_t b) { return b == kShiftOut || b == kShiftIn; }

// ---------------------------------------------------------------------------
// The three sets.  decode(p, end, shifted) needs p < end and reads nothing at
// or past end; char_bytes(code, out) stores a code's bytes without shift bytes
// and returns their number, 0 when the set cannot encode the code.

struct Latin1 {
  static constexpr int32_t kId = NLS_CS_LATIN1;
  static constexpr bool kShift = false;
  static Unit decode(const uint8_t *p, const uint8_t *, int32_t) { return {p[0], 1, 0}; }
  static int32_t char_bytes(uint32_t code, uint8_t *out) {
    if (code > 0xFF) {
      return 0;
    }
    out[0] = static_cast<uint8_t>(code);
    return 1;
  }
};

struct Utf8 {
  static constexpr int32_t kId = NLS_CS_UTF8;
  static constexpr bool kShift = false;

  // A broken sequence ends before the first byte that cannot continue it
  // (Unicode's "maximal subpart"), so it never swallows a good character.
  static Unit decode(const uint8_t *p, const uint8_t *end, int32_t) {
    const uint32_t b0 = p[0];
    if (b0 < 0x80) {
      return {b0, 1, 0};
    }
    const int32_t trail = kUtf8Trail[b0];
    if (trail == 0) {
      return {kReplacement, 1, kMalformed};
    }
    // The second byte's range rules out overlong forms, surrogates and codes
    // above 0x10FFFF.
    uint8_t lo = 0x80;
    uint8_t hi = 0xBF;
    if (b0 == 0xE0) {
      lo = 0xA0;
    } else if (b0 == 0xED) {
      hi = 0x9F;
    } else if (b0 == 0xF0) {
      lo = 0x90;
    } else if (b0 == 0xF4) {
      hi = 0x8F;
    }
    uint32_t code = b0 & (0x3Fu >> trail);
    const std::ptrdiff_t avail = end - p;
    for (int32_t i = 1; i <= trail; ++i) {
      if (i >= avail) {
        return {kReplacement, i, kMalformed | kCut};
      }
      const uint8_t b = p[i];
      if (b < lo || b > hi) {
        return {kReplacement, i, kMalformed};
      }
      lo = 0x80;
      hi = 0xBF;
      code = code << 6 | (b & 0x3Fu);
    }
    return {code, trail + 1, 0};
  }

  static int32_t char_bytes(uint32_t code, uint8_t *out) {
    if (code < 0x80) {
      out[0] = static_cast<uint8_t>(code);
      return 1;
    }
    if (code < 0x800) {
      out[0] = static_cast<uint8_t>(0xC0 | code >> 6);
      out[1] = static_cast<uint8_t>(0x80 | (code & 0x3F));
      return 2;
    }
    if (code >= 0xD800 && code <= 0xDFFF) {
      return 0;
    }
    if (code < 0x10000) {
      out[0] = static_cast<uint8_t>(0xE0 | code >> 12);
      out[1] = static_cast<uint8_t>(0x80 | (code >> 6 & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | (code & 0x3F));
      return 3;
    }
    if (code <= 0x10FFFF) {
      out[0] = static_cast<uint8_t>(0xF0 | code >> 18);
      out[1] = static_cast<uint8_t>(0x80 | (code >> 12 & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | (code >> 6 & 0x3F));
      out[3] = static_cast<uint8_t>(0x80 | (code & 0x3F));
      return 4;
    }
    return 0;
  }
};

struct Shift {
  static constexpr int32_t kId = NLS_CS_SHIFT;
  static constexpr bool kShift = true;

  // In the shifted state the bytes 0x00..0x20 keep their single-byte meaning
  // (a NUL still ends a text and a line end still ends a line when a writer
  // forgot its shift-in); a lone or broken first byte is one character.
  static Unit decode(const uint8_t *p, const uint8_t *end, int32_t shifted) {
    const uint32_t b1 = p[0];
    if (!shifted || b1 <= 0x20) {
      return {b1, 1, 0};
    }
    if (b1 > 0x7E) {
      return {kReplacement, 1, kMalformed};
    }
    if (end - p < 2) {
      return {kReplacement, 1, kMalformed | kCut};
    }
    const uint32_t b2 = p[1];
    if (b2 < 0x21 || b2 > 0x7E) {
      return {kReplacement, 1, kMalformed};
    }
    return {b1 << 8 | b2, 2, 0};
  }

  // The shift bytes are never characters: writing one would change the
  // meaning of what follows.
  static int32_t char_bytes(uint32_t code, uint8_t *out) {
    if (code < 0x100) {
      if (is_shift_byte(static_cast<uint8_t>(code))) {
        return 0;
      }
      out[0] = static_cast<uint8_t>(code);
      return 1;
    }
    const uint32_t b1 = code >> 8;
    const uint32_t b2 = code & 0xFF;
    if (b1 < 0x21 || b1 > 0x7E || b2 < 0x21 || b2 > 0x7E) {
      return 0;
    }
    out[0] = static_cast<uint8_t>(b1);
    out[1] = static_cast<uint8_t>(b2);
    return 2;
  }
};

template <class F>
decltype(auto) with_set(const nlscs *cs, F &&f) {
  switch (cs != nullptr ? cs->id_nlscs : NLS_CS_LATIN1) {
    case NLS_CS_UTF8:
      return f(Utf8{});
    case NLS_CS_SHIFT:
      return f(Shift{});
    default:
      return f(Latin1{});
  }
}

int32_t set_id(const nlscs *cs) { return cs != nullptr ? cs->id_nlscs : NLS_CS_LATIN1; }

// ---------------------------------------------------------------------------
// Cursor steps.

// Consumes shift bytes at the position; returns their number.
template <class S>
inline int32_t settle(Cursor &c) {
  if constexpr (S::kShift) {
    const uint8_t *from = c.p;
    while (c.p < c.end && is_shift_byte(*c.p)) {
      c.shifted = *c.p == kShiftOut;
      ++c.p;
    }
    return static_cast<int32_t>(c.p - from);
  }
  return 0;
}

template <class S>
inline Unit current(const Cursor &c) {
  return S::decode(c.p, c.end, c.shifted);
}

// Steps over the character at a settled position before the end and over the
// shift bytes after it; returns the bytes moved.
template <class S>
inline int32_t step(Cursor &c) {
  const uint8_t *from = c.p;
  c.p += current<S>(c).len;
  settle<S>(c);
  return static_cast<int32_t>(c.p - from);
}

inline Cursor cursor_of(const nlsiter *it) {
  const uint8_t *start = it->start_nlsiter;
  const int32_t len = it->len_nlsiter > 0 ? it->len_nlsiter : 0;
  return {it->pos_nlsiter, start + len, it->shifted_nlsiter};
}

inline void store(nlsiter *it, const Cursor &c) {
  it->pos_nlsiter = const_cast<uint8_t *>(c.p);
  it->shifted_nlsiter = c.shifted;
}

// The end of n bytes from p, within [p, end].
inline const uint8_t *limit(const uint8_t *p, const uint8_t *end, int32_t n) {
  if (n <= 0 || !(p < end)) {
    return p;
  }
  return n >= end - p ? end : p + n;
}

inline int32_t text_length(const void *bytes, int32_t len) {
  if (bytes == nullptr) {
    return 0;
  }
  if (len == NLS_NUL) {
    return static_cast<int32_t>(std::strlen(static_cast<const char *>(bytes)));
  }
  return len > 0 ? len : 0;
}

// The iterator keeps its environment in its first private word.
inline void set_status(const nlsiter *it, int32_t status) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  auto *env = reinterpret_cast<nlsenv *>(it->priv_nlsiter[0]);
  if (env != nullptr) {
    env->status_nlsenv = status;
  }
}

constexpr int32_t digit_value(int32_t set, uint32_t code) {
  if (code >= '0' && code <= '9') {
    return static_cast<int32_t>(code - '0');
  }
  if (set == NLS_CS_UTF8 && code >= 0xFF10 && code <= 0xFF19) {
    return static_cast<int32_t>(code - 0xFF10);
  }
  if (set == NLS_CS_SHIFT && code >= 0x2330 && code <= 0x2339) {
    return static_cast<int32_t>(code - 0x2330);
  }
  return -1;
}

// White space that stays on its line.
constexpr bool is_blank(uint32_t code, uint16_t flags) {
  return (flags & NLS_SPACE) != 0 && !(code >= 0x0A && code <= 0x0D) && code != 0x2028 &&
         code != 0x2029;
}

// ---------------------------------------------------------------------------
// Descriptors and set-up.

constexpr nlscs kLatin1Charset = {
    1, 1, kZeroLenMap.data(), kLatin1Upper.data(), kLatin1Lower.data(), kLatin1ClassIndex.data(),
    kClassTable.data(),
    // A set without a shifted state reports 1 byte per shifted character, so
    // sizes that callers compute from it leave room for added single bytes.
    1, 0, 0, 0, 1, NLS_CS_LATIN1, NLS_CSNAME_LATIN1};

constexpr nlscs kUtf8Charset = {0,
                                0,
                                kUtf8Trail.data(),
                                kAsciiUpper.data(),
                                kAsciiLower.data(),
                                kUtf8ClassIndex.data(),
                                kClassTable.data(),
                                1,
                                0,
                                0,
                                0,
                                4,
                                NLS_CS_UTF8,
                                NLS_CSNAME_UTF8};

constexpr nlscs kShiftCharset = {0,
                                 1,
                                 kZeroLenMap.data(),
                                 kLatin1Upper.data(),
                                 kLatin1Lower.data(),
                                 kLatin1ClassIndex.data(),
                                 kClassTable.data(),
                                 2,
                                 kShiftIn,
                                 kShiftOut,
                                 1,
                                 2,
                                 NLS_CS_SHIFT,
                                 NLS_CSNAME_SHIFT};

// A language definition names the character set of an environment.
struct Language {
  int32_t id;
  const char *name;
  const nlscs *charset;
};

constexpr Language kLanguages[] = {
    {NLS_CS_LATIN1, NLS_CSNAME_LATIN1, &kLatin1Charset},
    {NLS_CS_UTF8, NLS_CSNAME_UTF8, &kUtf8Charset},
    {NLS_CS_SHIFT, NLS_CSNAME_SHIFT, &kShiftCharset},
};

const Language *language_of_id(int32_t id) {
  for (const Language &l : kLanguages) {
    if (l.id == id) {
      return &l;
    }
  }
  return &kLanguages[0];
}

bool same_name(const char *a, const char *b) {
  for (;; ++a, ++b) {
    char ca = *a;
    char cb = *b;
    if (ca >= 'a' && ca <= 'z') {
      ca = static_cast<char>(ca - 0x20);
    }
    if (cb >= 'a' && cb <= 'z') {
      cb = static_cast<char>(cb - 0x20);
    }
    if (ca != cb) {
      return false;
    }
    if (ca == 0) {
      return true;
    }
  }
}

const int kProcessHandle = 0;

uintptr_t op_open(int32_t, int32_t) { return reinterpret_cast<uintptr_t>(&kProcessHandle); }

// Reads QO_CHARSET at every call: contexts made at different times may see
// different values.  The name is matched without regard to ASCII case.
const void *op_language(uintptr_t, int32_t sel, int32_t *status) {
  if (sel != 1) {
    if (status != nullptr) {
      *status = 1;
    }
    return nullptr;
  }
  const Language *lang = &kLanguages[0];
  if (const char *name = std::getenv("QO_CHARSET"); name != nullptr) {
    for (const Language &l : kLanguages) {
      if (same_name(name, l.name)) {
        lang = &l;
      }
    }
  }
  if (status != nullptr) {
    *status = 0;
  }
  return lang;
}

// An unknown or null definition gives an ISO-8859-1 environment and 1.
int32_t op_env_init(nlsenv *env, const void *lang, int32_t, int32_t) {
  if (env == nullptr) {
    return -1;
  }
  const Language *found = nullptr;
  for (const Language &l : kLanguages) {
    if (lang == &l) {
      found = &l;
    }
  }
  const Language *use = found != nullptr ? found : &kLanguages[0];
  env->status_nlsenv = NLS_OK;
  env->csid_nlsenv = use->id;
  env->lang_nlsenv = use;
  for (uintptr_t &w : env->priv_nlsenv) {
    w = 0;
  }
  return found != nullptr ? 0 : 1;
}

const nlscs *op_charset_init(nlscs *buf, nlsenv *env) {
  if (buf == nullptr) {
    return nullptr;
  }
  *buf = *language_of_id(env != nullptr ? env->csid_nlsenv : NLS_CS_LATIN1)->charset;
  return buf;
}

// ---------------------------------------------------------------------------
// Iterators.

int32_t op_iter_init(const void *bytes, int32_t len, nlsiter *it, const nlscs *cs, nlsenv *env,
                     int32_t writer) {
  if (it == nullptr) {
    return 0;
  }
  if (cs == nullptr) {
    cs = &kLatin1Charset;
  }
  auto *b = static_cast<uint8_t *>(const_cast<void *>(bytes));
  // A writer's length is the size of its buffer, never measured.
  if (writer != 0) {
    len = b != nullptr && len > 0 ? len : 0;
  } else {
    len = text_length(b, len);
  }
  it->sbyte_nlsiter = cs->sbyte_nlscs;
  it->shiftsens_nlsiter = cs->shiftsens_nlscs;
  it->pos_nlsiter = b;
  it->cs_nlsiter = cs;
  it->start_nlsiter = b;
  it->shifted_nlsiter = 0;
  it->len_nlsiter = len;
  it->writer_nlsiter = writer != 0 ? 1 : 0;
  it->priv_nlsiter[0] = reinterpret_cast<uintptr_t>(env);
  it->priv_nlsiter[1] = 0;
  it->priv_nlsiter[2] = 0;
  if (writer != 0 || cs->shiftsens_nlscs == 0) {
    return 0;
  }
  return with_set(cs, [&](auto s) {
    using S = decltype(s);
    Cursor c = cursor_of(it);
    const int32_t n = settle<S>(c);
    store(it, c);
    return n;
  });
}

int32_t op_iter_init_read(const void *bytes, int32_t len, nlsiter *it, const nlscs *cs,
                          nlsenv *env) {
  return op_iter_init(bytes, len, it, cs, env, 0);
}

// One byte that is a whole character in a set without shifts: every byte of
// ISO-8859-1, ASCII in UTF-8.  The hot loops of the lexer and the regex
// engine take this path for most characters.
inline bool plain_byte_at(const nlsiter *it, const uint8_t *p) {
  return it->shiftsens_nlsiter == 0 && p < it->start_nlsiter + it->len_nlsiter &&
         (it->sbyte_nlsiter != 0 || *p < 0x80);
}

int32_t op_iter_next(nlsiter *it) {
  if (it == nullptr) {
    return 0;
  }
  if (plain_byte_at(it, it->pos_nlsiter)) {
    ++it->pos_nlsiter;
    return 1;
  }
  return with_set(it->cs_nlsiter, [&](auto s) {
    using S = decltype(s);
    Cursor c = cursor_of(it);
    int32_t n = settle<S>(c);
    if (c.p < c.end) {
      n += step<S>(c);
    }
    store(it, c);
    return n;
  });
}

int32_t op_iter_skip(nlsiter *it, int32_t n) {
  if (it == nullptr) {
    return 0;
  }
  return with_set(it->cs_nlsiter, [&](auto s) {
    using S = decltype(s);
    Cursor c = cursor_of(it);
    settle<S>(c);
    int32_t done = 0;
    while (done < n && c.p < c.end) {
      step<S>(c);
      ++done;
    }
    store(it, c);
    return done;
  });
}

uint32_t op_iter_code(const nlsiter *it) {
  if (it == nullptr) {
    return 0;
  }
  if (plain_byte_at(it, it->pos_nlsiter)) {
    return *it->pos_nlsiter;
  }
  return with_set(it->cs_nlsiter, [&](auto s) -> uint32_t {
    using S = decltype(s);
    Cursor c = cursor_of(it);
    settle<S>(c);
    return c.p < c.end ? current<S>(c).code : 0;
  });
}

int32_t op_iter_peek(const nlsiter *it, int32_t k, uint32_t code) {
  if (it == nullptr || k < 0) {
    return 0;
  }
  return with_set(it->cs_nlsiter, [&](auto s) -> int32_t {
    using S = decltype(s);
    Cursor c = cursor_of(it);
    settle<S>(c);
    for (int32_t i = 0; i < k && c.p < c.end; ++i) {
      step<S>(c);
    }
    const uint32_t here = c.p < c.end ? current<S>(c).code : 0;
    return here == code ? 1 : 0;
  });
}

int32_t op_iter_chars(const nlsiter *it, int32_t nbytes) {
  if (it == nullptr) {
    return 0;
  }
  return with_set(it->cs_nlsiter, [&](auto s) {
    using S = decltype(s);
    Cursor c = cursor_of(it);
    const uint8_t *lim = limit(c.p, c.end, nbytes);
    settle<S>(c);
    int32_t count = 0;
    while (c.p < lim) {
      if (current<S>(c).len > lim - c.p) {
        break;
      }
      step<S>(c);
      ++count;
    }
    return count;
  });
}

int32_t op_iter_bytes(const nlsiter *it, int32_t n) {
  if (it == nullptr || n <= 0) {
    return 0;
  }
  return with_set(it->cs_nlsiter, [&](auto s) {
    using S = decltype(s);
    Cursor c = cursor_of(it);
    const uint8_t *base = c.p;
    const uint8_t *last = base;
    settle<S>(c);
    for (int32_t i = 0; i < n && c.p < c.end; ++i) {
      c.p += current<S>(c).len;
      last = c.p;
      settle<S>(c);
    }
    return static_cast<int32_t>(last - base);
  });
}

// Compares the next n characters of it with all characters of the text; a
// place past either end reads as "ended", which sorts first.
int32_t op_iter_match(const nlsiter *it, int32_t n, const void *bytes, int32_t len) {
  if (it == nullptr) {
    return 0;
  }
  return with_set(it->cs_nlsiter, [&](auto s) -> int32_t {
    using S = decltype(s);
    Cursor a = cursor_of(it);
    const auto *tb = static_cast<const uint8_t *>(bytes);
    Cursor t = {tb, tb + text_length(bytes, len), 0};
    settle<S>(a);
    settle<S>(t);
    for (int32_t i = 0; i < n; ++i) {
      const bool ea = !(a.p < a.end);
      const bool et = !(t.p < t.end);
      if (ea || et) {
        return ea == et ? 0 : (ea ? -1 : 1);
      }
      const uint32_t ca = current<S>(a).code;
      const uint32_t ct = current<S>(t).code;
      if (ca != ct) {
        return ca < ct ? -1 : 1;
      }
      step<S>(a);
      step<S>(t);
    }
    return t.p < t.end ? -1 : 0;
  });
}

// Both iterators stop on the first pair of characters that differ, or after
// the last characters that lie wholly inside their byte budgets.
int32_t op_iter_compare(nlsiter *a, int32_t la, nlsiter *b, int32_t lb) {
  if (a == nullptr || b == nullptr) {
    return 0;
  }
  return with_set(a->cs_nlsiter, [&](auto sa) {
    return with_set(b->cs_nlsiter, [&](auto sb) {
      using SA = decltype(sa);
      using SB = decltype(sb);
      Cursor ca = cursor_of(a);
      Cursor cb = cursor_of(b);
      const uint8_t *lim_a = limit(ca.p, ca.end, la);
      const uint8_t *lim_b = limit(cb.p, cb.end, lb);
      settle<SA>(ca);
      settle<SB>(cb);
      int32_t result = 0;
      for (;;) {
        Unit ua = {0, 0, 0};
        Unit ub = {0, 0, 0};
        bool ea = !(ca.p < lim_a);
        bool eb = !(cb.p < lim_b);
        if (!ea) {
          ua = current<SA>(ca);
          ea = ua.len > lim_a - ca.p;
        }
        if (!eb) {
          ub = current<SB>(cb);
          eb = ub.len > lim_b - cb.p;
        }
        if (ea || eb) {
          result = ea == eb ? 0 : (ea ? -1 : 1);
          break;
        }
        if (ua.code != ub.code) {
          result = ua.code < ub.code ? -1 : 1;
          break;
        }
        step<SA>(ca);
        step<SB>(cb);
      }
      store(a, ca);
      store(b, cb);
      return result;
    });
  });
}

// Digits of any of the set's digit classes count; the value saturates at
// INT32_MAX.  flags is reserved (0).
int32_t op_iter_number(nlsiter *it, int32_t maxlen, int32_t) {
  if (it == nullptr) {
    return 0;
  }
  return with_set(it->cs_nlsiter, [&](auto s) {
    using S = decltype(s);
    Cursor c = cursor_of(it);
    const uint8_t *lim = maxlen == NLS_NUL ? c.end : limit(c.p, c.end, maxlen);
    settle<S>(c);
    int64_t value = 0;
    while (c.p < lim) {
      const Unit u = current<S>(c);
      const int32_t d = u.bad ? -1 : digit_value(S::kId, u.code);
      if (d < 0 || u.len > lim - c.p) {
        break;
      }
      value = value * 10 + d;
      if (value > INT32_MAX) {
        value = INT32_MAX;
      }
      step<S>(c);
    }
    store(it, c);
    return static_cast<int32_t>(value);
  });
}

// ---------------------------------------------------------------------------
// Writers.

// Appends n bytes when they fit both the writer and the room of this call.
inline bool emit(nlsiter *w, const uint8_t *bytes, int32_t n, int64_t room) {
  const int64_t used = w->pos_nlsiter - w->start_nlsiter;
  const int64_t left = w->len_nlsiter - used;
  if (n > left || n > room) {
    return false;
  }
  std::memcpy(w->pos_nlsiter, bytes, static_cast<std::size_t>(n));
  w->pos_nlsiter += n;
  return true;
}

// Writes one code with the shift byte it needs; returns the bytes written, 0
// when they do not fit.
template <class S>
int32_t put_code(nlsiter *w, uint32_t code, int64_t room) {
  uint8_t buf[6];
  int32_t k = 0;
  uint8_t ch[4];
  int32_t n = S::char_bytes(code, ch);
  if (n == 0) {
    ch[0] = '?';
    n = 1;
  }
  int32_t shifted = 0;
  if constexpr (S::kShift) {
    shifted = n == 2 ? 1 : 0;
    if (shifted != w->shifted_nlsiter) {
      buf[k++] = shifted ? kShiftOut : kShiftIn;
    }
  }
  std::memcpy(buf + k, ch, static_cast<std::size_t>(n));
  k += n;
  if (!emit(w, buf, k, room)) {
    return 0;
  }
  w->shifted_nlsiter = shifted;
  return k;
}

// Writes the character at the reader's settled position before its end.  A
// UTF-8 character goes into a UTF-8 writer byte for byte, so a broken
// sequence keeps its length; everything else is written by code.
template <class SW, class SR>
int32_t put_char(nlsiter *w, const Cursor &r, int64_t room) {
  const Unit u = current<SR>(r);
  if constexpr (std::is_same_v<SW, Utf8> && std::is_same_v<SR, Utf8>) {
    return emit(w, r.p, u.len, room) ? u.len : 0;
  } else {
    return put_code<SW>(w, u.code, room);
  }
}

int32_t op_iter_copychar(nlsiter *w, nlsiter *r) {
  if (w == nullptr || r == nullptr) {
    return 0;
  }
  return with_set(w->cs_nlsiter, [&](auto sw) {
    return with_set(r->cs_nlsiter, [&](auto sr) {
      using SW = decltype(sw);
      using SR = decltype(sr);
      Cursor c = cursor_of(r);
      settle<SR>(c);
      int32_t n = 0;
      int32_t status = NLS_OK;
      if (c.p < c.end) {
        n = put_char<SW, SR>(w, c, INT64_MAX);
        if (n == 0) {
          status = NLS_FULL;
        } else {
          step<SR>(c);
        }
      }
      store(r, c);
      set_status(w, status);
      return n;
    });
  });
}

int32_t copy_chars(nlsiter *w, int32_t room, nlsiter *r, int32_t n) {
  return with_set(w->cs_nlsiter, [&](auto sw) {
    return with_set(r->cs_nlsiter, [&](auto sr) {
      using SW = decltype(sw);
      using SR = decltype(sr);
      Cursor c = cursor_of(r);
      settle<SR>(c);
      int32_t total = 0;
      int32_t status = NLS_OK;
      for (int32_t i = 0; i < n && c.p < c.end; ++i) {
        const int32_t k = put_char<SW, SR>(w, c, static_cast<int64_t>(room) - total);
        if (k == 0) {
          status = NLS_FULL;
          break;
        }
        total += k;
        step<SR>(c);
      }
      store(r, c);
      set_status(w, status);
      return total;
    });
  });
}

int32_t op_iter_copy(nlsiter *w, int32_t room, nlsiter *r, int32_t n) {
  if (w == nullptr || r == nullptr) {
    return 0;
  }
  return copy_chars(w, room, r, n);
}

int32_t op_iter_append(nlsiter *w, int32_t room, const void *bytes, int32_t len) {
  if (w == nullptr) {
    return 0;
  }
  nlsiter r;
  op_iter_init(bytes, len, &r, w->cs_nlsiter, nullptr, 0);
  return copy_chars(w, room, &r, INT32_MAX);
}

int32_t op_iter_putcode(nlsiter *w, uint32_t code) {
  if (w == nullptr) {
    return 0;
  }
  return with_set(w->cs_nlsiter, [&](auto s) {
    using S = decltype(s);
    const int32_t n = put_code<S>(w, code, INT64_MAX);
    set_status(w, n != 0 ? NLS_OK : NLS_FULL);
    return n;
  });
}

// ---------------------------------------------------------------------------
// Classes and case.

// The current character's code and flags; false at the end.
inline bool current_flags(const nlsiter *it, uint32_t *code, uint16_t *flags) {
  return with_set(it->cs_nlsiter, [&](auto s) {
    using S = decltype(s);
    Cursor c = cursor_of(it);
    settle<S>(c);
    if (!(c.p < c.end)) {
      return false;
    }
    *code = current<S>(c).code;
    *flags = code_flags(S::kId, *code);
    return true;
  });
}

int32_t op_iter_class(const nlsiter *it, uint32_t mask, nlsenv *) {
  if (it == nullptr) {
    return 0;
  }
  if (plain_byte_at(it, it->pos_nlsiter)) {
    return (kLatin1Flags[*it->pos_nlsiter] & mask) != 0;
  }
  uint32_t code = 0;
  uint16_t flags = 0;
  if (!current_flags(it, &code, &flags)) {
    return 0;
  }
  return (flags & mask) != 0 ? 1 : 0;
}

int32_t op_code_class(uint32_t code, uint32_t mask, const nlscs *cs, nlsenv *) {
  return (code_flags(set_id(cs), code) & mask) != 0 ? 1 : 0;
}

int32_t op_iter_isblank(const nlsiter *it, nlsenv *) {
  uint32_t code = 0;
  uint16_t flags = 0;
  if (it == nullptr || !current_flags(it, &code, &flags)) {
    return 0;
  }
  return is_blank(code, flags) ? 1 : 0;
}

int32_t op_code_isblank(uint32_t code, const nlscs *cs, nlsenv *) {
  return is_blank(code, code_flags(set_id(cs), code)) ? 1 : 0;
}

uint32_t op_code_toupper(uint32_t code, const nlscs *cs) { return code_upper(set_id(cs), code); }

uint32_t op_code_tolower(uint32_t code, const nlscs *cs) { return code_lower(set_id(cs), code); }

int32_t op_code_icmp(uint32_t c1, uint32_t c2, const nlscs *cs) {
  const int32_t id = set_id(cs);
  return static_cast<int32_t>(code_upper(id, c1)) - static_cast<int32_t>(code_upper(id, c2));
}

// ---------------------------------------------------------------------------
// Strings.

inline const uint8_t *bytes_of(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

int32_t op_strcpy(char *dst, const char *src, const nlscs *) {
  if (dst == nullptr || src == nullptr) {
    return 0;
  }
  const std::size_t n = std::strlen(src);
  std::memmove(dst, src, n + 1);
  return static_cast<int32_t>(n);
}

// Appends byte for byte: dst is a closed text (it ends outside the shifted
// state), and its buffer is sized for the two lengths and a NUL.
int32_t op_strcat(char *dst, const char *src, const nlscs *) {
  if (dst == nullptr) {
    return 0;
  }
  const std::size_t d = std::strlen(dst);
  if (src == nullptr) {
    return static_cast<int32_t>(d);
  }
  const std::size_t n = std::strlen(src);
  std::memmove(dst + d, src, n + 1);
  return static_cast<int32_t>(d + n);
}

template <class S, bool kFold>
int32_t compare_texts(const uint8_t *s1, std::size_t n1, const uint8_t *s2, std::size_t n2) {
  Cursor a = {s1, s1 + n1, 0};
  Cursor b = {s2, s2 + n2, 0};
  settle<S>(a);
  settle<S>(b);
  for (;;) {
    const bool ea = !(a.p < a.end);
    const bool eb = !(b.p < b.end);
    if (ea || eb) {
      return ea == eb ? 0 : (ea ? -1 : 1);
    }
    uint32_t ca = current<S>(a).code;
    uint32_t cb = current<S>(b).code;
    if constexpr (kFold) {
      ca = code_upper(S::kId, ca);
      cb = code_upper(S::kId, cb);
    }
    if (ca != cb) {
      return ca < cb ? -1 : 1;
    }
    step<S>(a);
    step<S>(b);
  }
}

// The first n bytes of each text (up to its NUL) are compared as texts of
// their own: nothing past n is read, and a character that n cuts reads as
// malformed.
template <bool kFold>
int32_t compare_prefixes(const char *s1, const char *s2, int32_t n, const nlscs *cs) {
  if (n <= 0) {
    return 0;
  }
  const uint8_t *a = bytes_of(s1 != nullptr ? s1 : "");
  const uint8_t *b = bytes_of(s2 != nullptr ? s2 : "");
  const std::size_t na =
      n == INT32_MAX ? std::strlen(reinterpret_cast<const char *>(a))
                     : ::strnlen(reinterpret_cast<const char *>(a), static_cast<std::size_t>(n));
  const std::size_t nb =
      n == INT32_MAX ? std::strlen(reinterpret_cast<const char *>(b))
                     : ::strnlen(reinterpret_cast<const char *>(b), static_cast<std::size_t>(n));
  return with_set(cs, [&](auto s) {
    using S = decltype(s);
    return compare_texts<S, kFold>(a, na, b, nb);
  });
}

int32_t op_strcmp(const char *s1, const char *s2, const nlscs *cs) {
  return compare_prefixes<false>(s1, s2, INT32_MAX, cs);
}

int32_t op_strncmp(const char *s1, const char *s2, int32_t n, const nlscs *cs) {
  return compare_prefixes<false>(s1, s2, n, cs);
}

int32_t op_strncasecmp(const char *s1, const char *s2, int32_t n, const nlscs *cs) {
  return compare_prefixes<true>(s1, s2, n, cs);
}

enum class Mode { kCopy, kUpper, kLower, kInitcap };

struct Rules {
  bool stop_at_nul;   // a NUL ends the source
  bool drop_cut;      // a character that the source's end cuts is left out
  bool close;         // a copy that ends shifted is closed with shift-in
  bool close_on_cut;  // the same, only when the room cut the copy
};

// Copies the units of [src, lim) into at most cap bytes of dst, converting the
// case of well-formed characters, and returns the bytes written.  A copy that
// must be closed but has no room for the shift-in gives back its last unit;
// a shifted run left without characters loses its shift-out instead of
// being closed.
template <class S>
int32_t convert(uint8_t *dst, int32_t cap, const uint8_t *src, const uint8_t *lim, Mode mode,
                Rules rules) {
  int32_t out = 0;
  int32_t prev_out = 0;
  int32_t shifted = 0;
  int32_t prev_shifted = 0;
  int32_t run_start = 0;  // where the shift-out of the current shifted run is
  bool cut = false;
  bool in_word = false;
  const uint8_t *p = src;
  while (p < lim) {
    if constexpr (S::kShift) {
      if (is_shift_byte(*p)) {
        if (out + 1 > cap) {
          cut = true;
          break;
        }
        prev_out = out;
        prev_shifted = shifted;
        if (shifted == 0 && *p == kShiftOut) {
          run_start = out;
        }
        dst[out++] = *p;
        shifted = *p == kShiftOut;
        ++p;
        continue;
      }
    }
    const Unit u = S::decode(p, lim, shifted);
    if (rules.stop_at_nul && u.code == 0 && u.bad == 0) {
      break;
    }
    if (rules.drop_cut && (u.bad & kCut) != 0) {
      break;
    }
    if (u.len > cap - out) {
      cut = true;
      break;
    }
    uint32_t mapped = u.code;
    if (u.bad != 0) {
      in_word = false;
    } else if (mode == Mode::kUpper) {
      mapped = code_upper(S::kId, u.code);
    } else if (mode == Mode::kLower) {
      mapped = code_lower(S::kId, u.code);
    } else if (mode == Mode::kInitcap) {
      const bool letter = (code_flags(S::kId, u.code) & NLS_LETTER) != 0;
      if (!in_word && letter) {
        mapped = code_upper(S::kId, u.code);
        in_word = true;
      } else if (in_word) {
        if (letter) {
          mapped = code_lower(S::kId, u.code);
        } else {
          in_word = false;
        }
      }
    }
    uint8_t ch[4];
    const uint8_t *from = p;
    if (mapped != u.code && S::char_bytes(mapped, ch) == u.len) {
      from = ch;
    }
    // Byte by byte: dst may be src itself.
    for (int32_t i = 0; i < u.len; ++i) {
      dst[out + i] = from[i];
    }
    prev_out = out;
    prev_shifted = shifted;
    out += u.len;
    p += u.len;
  }
  if constexpr (S::kShift) {
    if (shifted != 0 && (rules.close || (cut && rules.close_on_cut))) {
      if (out + 1 > cap) {
        out = prev_out;
        shifted = prev_shifted;
      }
      if (shifted != 0 && out == run_start + 1) {
        out = run_start;
        shifted = 0;
      }
      if (shifted != 0) {
        dst[out++] = kShiftIn;
      }
    }
  }
  return out;
}

int32_t run_convert(const nlscs *cs, uint8_t *dst, int32_t cap, const uint8_t *src,
                    const uint8_t *lim, Mode mode, Rules rules) {
  // A single-byte set changes case through its byte maps alone: one table
  // lookup a byte, which is what callers that fold whole texts (the lexer,
  // the case copies) spend most of their time on.
  if (cs->sbyte_nlscs && (mode == Mode::kUpper || mode == Mode::kLower)) {
    const uint8_t *map = mode == Mode::kUpper ? cs->upper_nlscs : cs->lower_nlscs;
    const int64_t avail = lim - src;
    const int32_t n = avail < cap ? static_cast<int32_t>(avail) : cap;
    int32_t i = 0;
    if (rules.stop_at_nul) {
      for (; i < n && src[i] != 0; ++i) dst[i] = map[src[i]];
    } else {
      for (; i < n; ++i) dst[i] = map[src[i]];
    }
    return i;
  }
  if (cs->sbyte_nlscs && mode == Mode::kInitcap) {
    const int64_t avail = lim - src;
    const int32_t n = avail < cap ? static_cast<int32_t>(avail) : cap;
    bool in_word = false;
    int32_t i = 0;
    for (; i < n; ++i) {
      const uint8_t b = src[i];
      if (rules.stop_at_nul && b == 0) break;
      const bool letter = (nls_byte_flags(cs, b) & NLS_LETTER) != 0;
      dst[i] = letter ? (in_word ? cs->lower_nlscs[b] : cs->upper_nlscs[b]) : b;
      in_word = letter;
    }
    return i;
  }
  return with_set(cs, [&](auto s) {
    using S = decltype(s);
    return convert<S>(dst, cap, src, lim, mode, rules);
  });
}

int32_t convert_case(char *dst, int32_t size, const char *src, int32_t len, const nlscs *cs,
                     Mode mode) {
  if (dst == nullptr || src == nullptr || size <= 0) {
    return 0;
  }
  const uint8_t *s = bytes_of(src);
  const uint8_t *lim = s + text_length(src, len);
  const int32_t out = run_convert(cs, reinterpret_cast<uint8_t *>(dst), size, s, lim, mode,
                                  {true, false, false, true});
  if (out < size) {
    dst[out] = 0;
  }
  return out;
}

int32_t op_strncpy(char *dst, int32_t size, const char *src, int32_t len, const nlscs *cs) {
  if (dst == nullptr || size <= 0) {
    return 0;
  }
  if (src == nullptr) {
    dst[0] = 0;
    return 0;
  }
  const uint8_t *s = bytes_of(src);
  const int32_t out = run_convert(cs, reinterpret_cast<uint8_t *>(dst), size - 1, s,
                                  s + text_length(src, len), Mode::kCopy, {true, true, true, true});
  dst[out] = 0;
  return out;
}

int32_t op_str_toupper(char *dst, int32_t size, const char *src, int32_t len, const nlscs *cs) {
  return convert_case(dst, size, src, len, cs, Mode::kUpper);
}

int32_t op_str_tolower(char *dst, int32_t size, const char *src, int32_t len, const nlscs *cs) {
  return convert_case(dst, size, src, len, cs, Mode::kLower);
}

int32_t op_str_fold(char *dst, const char *src, const nlscs *cs) {
  if (dst == nullptr || src == nullptr) {
    return 0;
  }
  const uint8_t *s = bytes_of(src);
  const int32_t out = run_convert(cs, reinterpret_cast<uint8_t *>(dst), INT32_MAX, s,
                                  s + std::strlen(src), Mode::kLower, {});
  dst[out] = 0;
  return out;
}

void copy_converted(char *dst, const char *src, int32_t n, const nlscs *cs, Mode mode) {
  if (dst == nullptr || src == nullptr || n <= 0) {
    return;
  }
  const uint8_t *s = bytes_of(src);
  run_convert(cs, reinterpret_cast<uint8_t *>(dst), n, s, s + n, mode, {});
}

void op_copy_upper(char *dst, const char *src, int32_t n, const nlscs *cs) {
  copy_converted(dst, src, n, cs, Mode::kUpper);
}

void op_copy_lower(char *dst, const char *src, int32_t n, const nlscs *cs) {
  copy_converted(dst, src, n, cs, Mode::kLower);
}

void op_copy_initcap(char *dst, const char *src, int32_t n, const nlscs *cs) {
  copy_converted(dst, src, n, cs, Mode::kInitcap);
}

// The codes a reader over the text delivers, up to a NUL.
int32_t op_str_towide(uint32_t *dst, const char *src, const nlscs *cs, int32_t len) {
  int32_t count = 0;
  if (src != nullptr) {
    const uint8_t *s = bytes_of(src);
    count = with_set(cs, [&](auto sset) {
      using S = decltype(sset);
      Cursor c = {s, s + text_length(src, len), 0};
      settle<S>(c);
      int32_t k = 0;
      while (c.p < c.end) {
        const Unit u = current<S>(c);
        if (u.code == 0 && u.bad == 0) {
          break;
        }
        if (dst != nullptr) {
          dst[k] = u.code;
        }
        ++k;
        step<S>(c);
      }
      return k;
    });
  }
  if (dst != nullptr) {
    dst[count] = 0;
  }
  return (count + 1) * 4;
}

int32_t op_str_lastchar(const char *s, int32_t len, const nlscs *cs) {
  if (s == nullptr) {
    return 0;
  }
  const int32_t n = text_length(s, len);
  if (n == 0) {
    return 0;
  }
  return with_set(cs, [&](auto sset) -> int32_t {
    using S = decltype(sset);
    if constexpr (S::kId == NLS_CS_LATIN1) {
      return n;
    }
    const uint8_t *b = bytes_of(s);
    Cursor c = {b, b + n, 0};
    settle<S>(c);
    const uint8_t *last = nullptr;
    while (c.p < c.end) {
      last = c.p;
      step<S>(c);
    }
    return last != nullptr ? static_cast<int32_t>(last - b) + 1 : 0;
  });
}

// NLS_INFO_BPC: UTF-8 takes up to 4 bytes; a lone shifted character takes
// shift-out, two bytes and the shift-in that closes the text.
int32_t op_charset_info(const nlscs *cs, int32_t item) {
  if (item != NLS_INFO_BPC) {
    return 0;
  }
  const int32_t id = set_id(cs);
  return id == NLS_CS_UTF8 || id == NLS_CS_SHIFT ? 4 : 1;
}

constexpr nls_ops kDefaultOps = {
#define QO_NLS_DEFAULT(ret, name, params, args) .name = &op_##name,
    QO_NLS_OPS(QO_NLS_DEFAULT)
#undef QO_NLS_DEFAULT
};

}  // namespace
}  // namespace qo::nls

const nls_ops *nls_current_ops = &qo::nls::kDefaultOps;

const nls_ops *nls_default_ops() { return &qo::nls::kDefaultOps; }

void nls_set_ops(const nls_ops *ops) {
  nls_current_ops = ops != nullptr ? ops : &qo::nls::kDefaultOps;
}

// The three character sets of the NLS runtime stand-in and the cursor that
// walks a text in one of them.
//
// Each operation picks one of three small set types (Latin1, Utf8, Shift) by
// the descriptor's id through with_set and runs a template instantiated for
// it, so the loops over characters carry no per-byte dispatch.  A Cursor
// (position, end, shift state) is the working copy of an iterator: const
// operations walk a local one, moving operations store it back.  Reading never
// touches a byte at or past the end of the text, whatever the bytes are.
//
// Conversions work unit by unit on the bytes as they stand: a character, or
// in X-SHIFT-TEST a shift byte.
#ifndef QO_PLATFORM_NLS_SETS_H_
#define QO_PLATFORM_NLS_SETS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/nls.h"
#include "platform/nls_tables.h"

namespace qo::platform::nls {

// One character read at a position.
struct Unit {
  uint32_t code;
  int32_t len;  // bytes, at least 1
  uint8_t bad;  // kMalformed, with kCut when the text ended inside it
};
inline constexpr uint8_t kMalformed = 1;
inline constexpr uint8_t kCut = 2;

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
inline decltype(auto) with_set(const nlscs *cs, F &&f) {
  switch (cs != nullptr ? cs->id_nlscs : NLS_CS_LATIN1) {
    case NLS_CS_UTF8:
      return f(Utf8{});
    case NLS_CS_SHIFT:
      return f(Shift{});
    default:
      return f(Latin1{});
  }
}

inline int32_t set_id(const nlscs *cs) { return cs != nullptr ? cs->id_nlscs : NLS_CS_LATIN1; }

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

// ISO-8859-1, ASCII in UTF-8.  The hot loops of the lexer and the regex
// engine take this path for most characters.
inline bool plain_byte_at(const nlsiter *it, const uint8_t *p) {
  return it->shiftsens_nlsiter == 0 && p < it->start_nlsiter + it->len_nlsiter &&
         (it->sbyte_nlsiter != 0 || *p < 0x80);
}

// The ISO-8859-1 descriptor: the set of an iterator made without one.
extern const nlscs kLatin1Charset;

}  // namespace qo::platform::nls

#endif  // QO_PLATFORM_NLS_SETS_H_

// Iterators of the NLS runtime stand-in: set-up, stepping, reading codes,
// counting, matching, comparing and reading numbers.  The hot operations
// (next, code) take one inline test for a byte that is a whole character
// before they dispatch on the set.
#include <climits>
#include <cstdint>

#include "platform/nls_ops.h"
#include "platform/nls_sets.h"

namespace qo::platform::nls {
namespace {

// Gives the digit's value 0 to 9, or -1 for any other code. The wide ranges count only in their
// own set: 0xFF15 is 5 in UTF-8 but -1 in the other two.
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

}  // namespace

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
    // A null text has length 0, NLS_NUL means measure up to the NUL, and any other negative length
    // becomes 0.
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
  // The environment is kept as an integer in the word from which set_status reads it back, so it
  // must stay valid for as long as a status may be set through this iterator.
  it->priv_nlsiter[0] = reinterpret_cast<uintptr_t>(env);
  it->priv_nlsiter[1] = 0;
  it->priv_nlsiter[2] = 0;
  // A writer's buffer holds no text yet, so its bytes must not be looked at for shift bytes.
  if (writer != 0 || cs->shiftsens_nlscs == 0) {
    return 0;
  }
  // Leading shift bytes are consumed here so that the position rests on a character. The result is
  // their number: 1 for a text that opens with a single shift-out.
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

// Returns the bytes moved, shift bytes included, and 0 at the end. In the shift set a two-byte
// character followed by a shift-in moves 3.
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

// Returns characters, not bytes, and fewer than n when the text ends first. With n of 0 or less it
// still moves past shift bytes at the position.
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

// The end reads as 0, just like a NUL character, so the result alone does not tell them apart.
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

// k counts from the current character, which is k = 0. Places past the end read as 0, so "ab" with
// k = 2 and code 0 gives 1.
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
    // The limit is taken before settling, so leading shift bytes use up part of nbytes.
    const uint8_t *lim = limit(c.p, c.end, nbytes);
    settle<S>(c);
    int32_t count = 0;
    while (c.p < lim) {
      // A character that the budget cuts is not counted: a two-byte UTF-8 character with nbytes =
      // 1 gives 0.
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
      // Recorded before settling, so shift bytes after the last character are left out while those
      // before and between characters count. From a shift-out followed by two double-byte
      // characters and a shift-in, n = 2 gives 1 + 2 + 2 = 5.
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
    // The text is read in the iterator's set and starts unshifted, whatever state the iterator is
    // in.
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
    // All n characters agreed, so a text with more left sorts after them: n = 2 on "abc" gives 0
    // against "ab" and -1 against "abc".
    return t.p < t.end ? -1 : 0;
  });
}

// Both iterators stop on the first pair of characters that differ, or after
// the last characters that lie wholly inside their byte budgets.
int32_t op_iter_compare(nlsiter *a, int32_t la, nlsiter *b, int32_t lb) {
  if (a == nullptr || b == nullptr) {
    return 0;
  }
  // The iterators may use different sets. Codes are compared as plain numbers, with no conversion
  // between sets.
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
          // A character that crosses the budget counts as ended, so a three-byte character with 2
          // bytes left sorts before any whole one.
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
      // A malformed unit ends the number, whatever code it was given.
      const int32_t d = u.bad ? -1 : digit_value(S::kId, u.code);
      if (d < 0 || u.len > lim - c.p) {
        break;
      }
      value = value * 10 + d;
      // Clamping after each digit keeps the next multiplication well inside 64 bits. The loop goes
      // on, so 21474836480 yields INT32_MAX and all its digits are consumed.
      if (value > INT32_MAX) {
        value = INT32_MAX;
      }
      step<S>(c);
    }
    // The iterator is left on the first character not taken. Without digits the result is 0 as
    // well, and only the position tells that from a real zero.
    store(it, c);
    return static_cast<int32_t>(value);
  });
}

}  // namespace qo::platform::nls

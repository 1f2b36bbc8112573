// String operations of the NLS runtime stand-in: copies, concatenation,
// comparisons with and without case, case conversions and wide copies.
//
// Case maps keep byte lengths, so a converted text has the byte layout of its
// source, which the lexer relies on when it maps offsets of its folded copy
// back to the original text.  Writers, by contrast, emit the shift bytes they
// need.
#include <climits>
#include <cstddef>
#include <cstring>

#include "platform/nls_ops.h"
#include "platform/nls_sets.h"

namespace qo::platform::nls {
namespace {

inline const uint8_t *bytes_of(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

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

enum class Mode { kCopy, kUpper, kLower, kInitcap };

// The common part of a UTF-8 case change, ahead of the general loop: runs of
// ASCII eight bytes at a time, and two-byte characters (Latin, Greek,
// Cyrillic, ...) decoded and encoded inline.  Stops before anything else (a
// longer or malformed sequence, a NUL when NUL ends the text, the end of the
// room), which the general loop then takes one unit at a time; what it
// writes is exactly what the general loop would.  Returns the bytes done,
// the same count in dst and src.
int32_t utf8_case_run(uint8_t *dst, int32_t room, const uint8_t *src, const uint8_t *lim,
                      bool upper, bool stop_at_nul) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // Bytes from the first to change into the second, by case; 0x20 apart.
  const uint64_t from = upper ? 'a' : 'A';
  const uint64_t to = upper ? 'z' : 'Z';
  const uint16_t *const two_byte = upper ? kUtf8TwoByteUpper.data() : kUtf8TwoByteLower.data();
  const std::ptrdiff_t avail = lim - src;
  const int32_t n = avail < room ? static_cast<int32_t>(avail) : room;
  // Eight bytes at a time only where that reads each byte before it is
  // overwritten, as a byte-by-byte copy does (dst may be src itself).
  const bool wide = !(dst > src && dst < src + 8);
  int32_t i = 0;
  while (i < n) {
    if (wide) {
      while (n - i >= 8) {
        uint64_t w;
        std::memcpy(&w, src + i, 8);
        if ((w & kHigh) != 0 || (stop_at_nul && ((w - kOnes) & ~w & kHigh) != 0)) {
          break;
        }
        const uint64_t ge = w + kOnes * (0x80 - from);
        const uint64_t gt = w + kOnes * (0x80 - to - 1);
        w ^= ((ge & ~gt) & kHigh) >> 2;
        std::memcpy(dst + i, &w, 8);
        i += 8;
      }
      if (i >= n) {
        break;
      }
    }
    const uint8_t b0 = src[i];
    if (b0 < 0x80) {
      if (b0 == 0 && stop_at_nul) {
        break;
      }
      dst[i] = upper ? kLatin1Upper[b0] : kLatin1Lower[b0];
      ++i;
      continue;
    }
    if (b0 < 0xC2 || b0 > 0xDF || n - i < 2 || (src[i + 1] & 0xC0) != 0x80) {
      break;
    }
    const uint8_t b1 = src[i + 1];
    const uint32_t code = (b0 & 0x1Fu) << 6 | (b1 & 0x3Fu);
    const uint32_t mapped = two_byte[code];
    dst[i] = static_cast<uint8_t>(0xC0 | mapped >> 6);
    dst[i + 1] = static_cast<uint8_t>(0x80 | (mapped & 0x3F));
    i += 2;
  }
  return i;
}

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
    if constexpr (S::kId == NLS_CS_UTF8) {
      if (mode == Mode::kUpper || mode == Mode::kLower) {
        const int32_t done = utf8_case_run(dst + out, cap - out, p, lim, mode == Mode::kUpper,
                                           rules.stop_at_nul);
        out += done;
        p += done;
        if (p >= lim) {
          break;
        }
      }
    }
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

void copy_converted(char *dst, const char *src, int32_t n, const nlscs *cs, Mode mode) {
  if (dst == nullptr || src == nullptr || n <= 0) {
    return;
  }
  const uint8_t *s = bytes_of(src);
  run_convert(cs, reinterpret_cast<uint8_t *>(dst), n, s, s + n, mode, {});
}

}  // namespace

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

int32_t op_strcmp(const char *s1, const char *s2, const nlscs *cs) {
  return compare_prefixes<false>(s1, s2, INT32_MAX, cs);
}

int32_t op_strncmp(const char *s1, const char *s2, int32_t n, const nlscs *cs) {
  return compare_prefixes<false>(s1, s2, n, cs);
}

int32_t op_strncasecmp(const char *s1, const char *s2, int32_t n, const nlscs *cs) {
  return compare_prefixes<true>(s1, s2, n, cs);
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

int32_t op_case_prefix(char *dst, const char *src, int32_t n, int32_t upper, const nlscs *cs) {
  if (cs == nullptr || cs->id_nlscs != NLS_CS_UTF8 || dst == nullptr || src == nullptr || n <= 0) {
    return 0;
  }
  auto *d = reinterpret_cast<uint8_t *>(dst);
  const uint8_t *s = bytes_of(src);
  int32_t i = 0;
  for (;;) {
    i += utf8_case_run(d + i, n - i, s + i, s + n, upper != 0, true);
    if (i >= n) {
      return i;
    }
    // What the run leaves: a longer character, taken here when it is whole
    // and well-formed; anything else ends the prefix.
    const Unit u = Utf8::decode(s + i, s + n, 0);
    if (u.bad != 0 || u.len < 3) {
      return i;
    }
    const uint32_t mapped = upper != 0 ? code_upper(NLS_CS_UTF8, u.code) : code_lower(NLS_CS_UTF8, u.code);
    uint8_t ch[4];
    const uint8_t *from = s + i;
    if (mapped != u.code && Utf8::char_bytes(mapped, ch) == u.len) {
      from = ch;
    }
    for (int32_t k = 0; k < u.len; ++k) {
      d[i + k] = from[k];
    }
    i += u.len;
  }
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
// NLS_INFO_LATIN1MAPS: the runtime knows its own maps by address, so a
// descriptor a caller filled with maps of its own is never taken for them.
int32_t op_charset_info(const nlscs *cs, int32_t item) {
  if (item == NLS_INFO_LATIN1MAPS) {
    return uses_latin1_maps(cs) ? 1 : 0;
  }
  if (item != NLS_INFO_BPC) {
    return 0;
  }
  const int32_t id = set_id(cs);
  return id == NLS_CS_UTF8 || id == NLS_CS_SHIFT ? 4 : 1;
}

}  // namespace qo::platform::nls

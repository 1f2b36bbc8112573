// Class and case data of the NLS runtime's three character sets.
//
// Codes below 256 share one set of data in every set: the ISO-8859-1 classes
// and case maps, kept here as 256-entry constexpr tables so that the hot paths
// of nls.cpp index them inline.  The descriptors' byte maps are built from the
// same tables (for UTF-8 only the ASCII half: its other bytes are parts of
// sequences).  Codes of 256 and above are answered by nls_tables.cpp: a sorted
// range table for UTF-8 and the row layout of X-SHIFT-TEST.
#ifndef QO_PLATFORM_NLS_TABLES_H_
#define QO_PLATFORM_NLS_TABLES_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "qonls.h"

namespace qo::platform::nls {

inline constexpr uint32_t kReplacement = 0xFFFD;  // code of malformed input
inline constexpr uint8_t kShiftOut = 0x0E;
inline constexpr uint8_t kShiftIn = 0x0F;

// ISO-8859-1 classes.  The plain space also prints (NLS_PBLANK), as it does
// for the C library's isprint; NBSP prints without being white space.
constexpr uint16_t latin1_class(uint32_t b) {
  if (b < 0x20 || (b >= 0x7F && b < 0xA0)) {
    return (b >= 0x09 && b <= 0x0D) ? (NLS_CNTRL | NLS_SPACE) : NLS_CNTRL;
  }
  if (b == 0x20) {
    return NLS_SPACE | NLS_PBLANK;
  }
  if (b >= '0' && b <= '9') {
    return NLS_DIGIT | NLS_XDIGIT;
  }
  if (b >= 'A' && b <= 'Z') {
    return NLS_LETTER | NLS_UPPER | (b <= 'F' ? NLS_XDIGIT : 0);
  }
  if (b >= 'a' && b <= 'z') {
    return NLS_LETTER | NLS_LOWER | (b <= 'f' ? NLS_XDIGIT : 0);
  }
  if (b < 0x7F) {
    return NLS_PUNCT;
  }
  if (b == 0xA0) {
    return NLS_PBLANK;
  }
  if (b == 0xAA || b == 0xB5 || b == 0xBA) {
    return NLS_LETTER | NLS_LOWER;
  }
  if (b < 0xC0 || b == 0xD7 || b == 0xF7) {
    return NLS_PUNCT;
  }
  if (b < 0xDF) {
    return NLS_LETTER | NLS_UPPER;
  }
  return NLS_LETTER | NLS_LOWER;  // 0xDF..0xFF: 0xDF and 0xFF have no upper case here
}

constexpr bool latin1_cased_upper(uint32_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7);
}
constexpr bool latin1_cased_lower(uint32_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7);
}

// The runtime's class table: every flag word a character can carry.  Entry 0
// is "no flags", the class of UTF-8's lead and trailing bytes.
inline constexpr std::array<uint16_t, 14> kClassTable = {
    0,
    NLS_CNTRL,
    NLS_CNTRL | NLS_SPACE,
    NLS_SPACE | NLS_PBLANK,
    NLS_PUNCT,
    NLS_DIGIT | NLS_XDIGIT,
    NLS_LETTER | NLS_UPPER | NLS_XDIGIT,
    NLS_LETTER | NLS_UPPER,
    NLS_LETTER | NLS_LOWER | NLS_XDIGIT,
    NLS_LETTER | NLS_LOWER,
    NLS_PBLANK,
    NLS_SPACE,
    NLS_DIGIT,
    NLS_LETTER,
};

constexpr uint16_t class_index(uint16_t flags) {
  for (std::size_t i = 0; i < kClassTable.size(); ++i) {
    if (kClassTable[i] == flags) {
      return static_cast<uint16_t>(i);
    }
  }
  return 0xFFFF;
}

template <class T, class F>
constexpr std::array<T, 256> make_byte_map(F f) {
  std::array<T, 256> map{};
  for (uint32_t b = 0; b < 256; ++b) {
    map[b] = static_cast<T>(f(b));
  }
  return map;
}

inline constexpr auto kLatin1Flags = make_byte_map<uint16_t>(latin1_class);
inline constexpr auto kLatin1ClassIndex =
    make_byte_map<uint16_t>([](uint32_t b) { return class_index(latin1_class(b)); });
inline constexpr auto kUtf8ClassIndex =
    make_byte_map<uint16_t>([](uint32_t b) { return b < 0x80 ? class_index(latin1_class(b)) : 0; });
inline constexpr auto kLatin1Upper =
    make_byte_map<uint8_t>([](uint32_t b) { return latin1_cased_lower(b) ? b - 0x20 : b; });
inline constexpr auto kLatin1Lower =
    make_byte_map<uint8_t>([](uint32_t b) { return latin1_cased_upper(b) ? b + 0x20 : b; });
inline constexpr auto kAsciiUpper =
    make_byte_map<uint8_t>([](uint32_t b) { return (b >= 'a' && b <= 'z') ? b - 0x20 : b; });
inline constexpr auto kAsciiLower =
    make_byte_map<uint8_t>([](uint32_t b) { return (b >= 'A' && b <= 'Z') ? b + 0x20 : b; });

// Trailing bytes of a UTF-8 lead byte; 0 for ASCII, for trailing bytes and
// for bytes that never lead (0xC0, 0xC1, 0xF5..0xFF), which read as one byte.
inline constexpr auto kUtf8Trail = make_byte_map<uint16_t>([](uint32_t b) {
  if (b >= 0xC2 && b <= 0xDF) {
    return 1;
  }
  if (b >= 0xE0 && b <= 0xEF) {
    return 2;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    return 3;
  }
  return 0;
});
inline constexpr std::array<uint16_t, 256> kZeroLenMap{};

// Flags, upper and lower case of a code of 256 or above in UTF-8 (Unicode
// scalar values) and in X-SHIFT-TEST (b1 << 8 | b2).  Codes without data have
// no flags and are their own case.  UTF-8's come from a two-stage table
// generated from the Unicode Character Database (platform/gen/utf8_tables.py),
// looked up inline: case conversion of a text asks it for every character.
struct Utf8Entry {
  uint16_t flags;
  int32_t upper;  // upper case = code + upper
  int32_t lower;  // lower case = code + lower
};

#include "platform/nls_utf8_data.inc"

static_assert(std::size(kUtf8Stage1) * kUtf8Block == 0x110000, "one block index per block");

constexpr const Utf8Entry &utf8_entry(uint32_t code) {
  if (code >= 0x110000) {
    return kUtf8Entries[0];
  }
  const uint32_t block = kUtf8Stage1[code / kUtf8Block];
  return kUtf8Entries[kUtf8Stage2[block * kUtf8Block + code % kUtf8Block]];
}
constexpr uint16_t utf8_wide_flags(uint32_t code) { return utf8_entry(code).flags; }
constexpr uint32_t utf8_wide_upper(uint32_t code) {
  return static_cast<uint32_t>(static_cast<int32_t>(code) + utf8_entry(code).upper);
}
constexpr uint32_t utf8_wide_lower(uint32_t code) {
  return static_cast<uint32_t>(static_cast<int32_t>(code) + utf8_entry(code).lower);
}
uint16_t shift_wide_flags(uint32_t code);
uint32_t shift_wide_upper(uint32_t code);
uint32_t shift_wide_lower(uint32_t code);

// The same for any code of a set (NLS_CS_*).
inline uint16_t code_flags(int32_t set, uint32_t code) {
  if (code < 256) {
    return kLatin1Flags[code];
  }
  if (set == NLS_CS_UTF8) {
    return utf8_wide_flags(code);
  }
  if (set == NLS_CS_SHIFT) {
    return shift_wide_flags(code);
  }
  return 0;
}

// UTF-8 has the upper case that ISO-8859-1 lacks for two lower-case letters
// (y with diaeresis, micro sign); both pairs keep their two-byte length.
inline uint32_t code_upper(int32_t set, uint32_t code) {
  if (code < 256) {
    if (set == NLS_CS_UTF8 && (code == 0xFF || code == 0xB5)) {
      return utf8_wide_upper(code);
    }
    return kLatin1Upper[code];
  }
  if (set == NLS_CS_UTF8) {
    return utf8_wide_upper(code);
  }
  if (set == NLS_CS_SHIFT) {
    return shift_wide_upper(code);
  }
  return code;
}

inline uint32_t code_lower(int32_t set, uint32_t code) {
  if (code < 256) {
    return kLatin1Lower[code];
  }
  if (set == NLS_CS_UTF8) {
    return utf8_wide_lower(code);
  }
  if (set == NLS_CS_SHIFT) {
    return shift_wide_lower(code);
  }
  return code;
}

// The case of every code of a two-byte UTF-8 character (0x80 to 0x7FF), as
// code_upper and code_lower answer it, in one load: the common letters of
// European scripts take this path in a text's case change.  A mapping that
// would leave the two-byte range keeps the code (none does today).
template <bool kUpper>
constexpr std::array<uint16_t, 0x800> make_utf8_two_byte_case() {
  std::array<uint16_t, 0x800> map{};
  for (uint32_t c = 0; c < 0x800; ++c) {
    uint32_t m;
    if (c >= 256) {
      m = kUpper ? utf8_wide_upper(c) : utf8_wide_lower(c);
    } else if (kUpper) {
      m = (c == 0xFF || c == 0xB5) ? utf8_wide_upper(c) : kLatin1Upper[c];
    } else {
      m = kLatin1Lower[c];
    }
    map[c] = static_cast<uint16_t>((m >= 0x80 && m < 0x800) ? m : c);
  }
  return map;
}
inline constexpr auto kUtf8TwoByteUpper = make_utf8_two_byte_case<true>();
inline constexpr auto kUtf8TwoByteLower = make_utf8_two_byte_case<false>();

// Whether a descriptor uses the runtime's own ISO-8859-1 maps, known by
// address, so that a descriptor a caller filled with maps of its own is
// never taken for them (NLS_INFO_LATIN1MAPS of the runtime's table).
inline bool uses_latin1_maps(const nlscs *cs) {
  return cs != nullptr && cs->sbyte_nlscs && cs->lower_nlscs == kLatin1Lower.data() &&
         cs->clsidx_nlscs == kLatin1ClassIndex.data() && cs->clstab_nlscs == kClassTable.data();
}

}  // namespace qo::platform::nls

#endif  // QO_PLATFORM_NLS_TABLES_H_

// Class and case data of codes of 256 and above.
//
// UTF-8 carries a useful subset of Unicode in one sorted table of code ranges,
// searched by halving: Latin Extended-A, Greek, Cyrillic, general punctuation,
// CJK punctuation, kana and ideographs, fullwidth forms.  A range either has
// fixed flags and a fixed case offset, or alternates upper and lower case
// code by code (as Latin Extended-A does).  Case pairs whose members would
// differ in UTF-8 length are left out (dotted I, dotless i, long s), so case
// conversions never move bytes.
//
// X-SHIFT-TEST shifted codes follow the row layout b1 << 8 | b2 directly;
// only row 0x23 has case.
#include "platform/nls_tables.h"

#include <array>
#include <cstddef>

namespace qo::platform::nls {
namespace {

enum class Case : uint8_t {
  kNone,     // flags as given, own case
  kUpper,    // upper case; lower = code + delta (delta 0: none)
  kLower,    // lower case; upper = code + delta (delta 0: none)
  kAltEven,  // even codes upper, odd codes lower, pairs (2n, 2n + 1)
  kAltOdd,   // odd codes upper, even codes lower, pairs (2n + 1, 2n + 2)
};

struct CodeRange {
  uint32_t lo;
  uint32_t hi;
  uint16_t flags;
  Case kind;
  int32_t delta;
};

constexpr uint16_t kUp = NLS_LETTER | NLS_UPPER;
constexpr uint16_t kLo = NLS_LETTER | NLS_LOWER;
constexpr uint16_t kCased = NLS_LETTER;  // flags of alternating ranges come per code

constexpr CodeRange kUtf8Ranges[] = {
    // Lower-case letters of ISO-8859-1 with a two-byte upper case; their
    // flags come from the ISO-8859-1 table, these rows only give the case.
    {0x00B5, 0x00B5, kLo, Case::kLower, 0x039C - 0x00B5},
    {0x00FF, 0x00FF, kLo, Case::kLower, 0x0178 - 0x00FF},
    // Latin Extended-A.
    {0x0100, 0x012F, kCased, Case::kAltEven, 0},
    {0x0130, 0x0130, kUp, Case::kUpper, 0},  // its lower case is the one-byte i
    {0x0131, 0x0131, kLo, Case::kLower, 0},  // its upper case is the one-byte I
    {0x0132, 0x0137, kCased, Case::kAltEven, 0},
    {0x0138, 0x0138, kLo, Case::kLower, 0},
    {0x0139, 0x0148, kCased, Case::kAltOdd, 0},
    {0x0149, 0x0149, kLo, Case::kLower, 0},
    {0x014A, 0x0177, kCased, Case::kAltEven, 0},
    {0x0178, 0x0178, kUp, Case::kUpper, 0x00FF - 0x0178},
    {0x0179, 0x017E, kCased, Case::kAltOdd, 0},
    {0x017F, 0x017F, kLo, Case::kLower, 0},  // long s: its upper case is the one-byte S
    // Greek.
    {0x037E, 0x037E, NLS_PUNCT, Case::kNone, 0},
    {0x0384, 0x0385, NLS_PUNCT, Case::kNone, 0},
    {0x0386, 0x0386, kUp, Case::kUpper, 0x03AC - 0x0386},
    {0x0387, 0x0387, NLS_PUNCT, Case::kNone, 0},
    {0x0388, 0x038A, kUp, Case::kUpper, 0x03AD - 0x0388},
    {0x038C, 0x038C, kUp, Case::kUpper, 0x03CC - 0x038C},
    {0x038E, 0x038F, kUp, Case::kUpper, 0x03CD - 0x038E},
    {0x0390, 0x0390, kLo, Case::kLower, 0},
    {0x0391, 0x03A1, kUp, Case::kUpper, 0x20},
    {0x03A3, 0x03AB, kUp, Case::kUpper, 0x20},
    {0x03AC, 0x03AC, kLo, Case::kLower, 0x0386 - 0x03AC},
    {0x03AD, 0x03AF, kLo, Case::kLower, 0x0388 - 0x03AD},
    {0x03B0, 0x03B0, kLo, Case::kLower, 0},
    {0x03B1, 0x03C1, kLo, Case::kLower, -0x20},
    {0x03C2, 0x03C2, kLo, Case::kLower, 0x03A3 - 0x03C2},  // final sigma
    {0x03C3, 0x03CB, kLo, Case::kLower, -0x20},
    {0x03CC, 0x03CC, kLo, Case::kLower, 0x038C - 0x03CC},
    {0x03CD, 0x03CE, kLo, Case::kLower, 0x038E - 0x03CD},
    // Cyrillic.
    {0x0400, 0x040F, kUp, Case::kUpper, 0x50},
    {0x0410, 0x042F, kUp, Case::kUpper, 0x20},
    {0x0430, 0x044F, kLo, Case::kLower, -0x20},
    {0x0450, 0x045F, kLo, Case::kLower, -0x50},
    // General punctuation.  The format characters (zero-width and direction
    // marks, invisible operators) print nothing, so they count as controls.
    {0x2000, 0x200A, NLS_SPACE | NLS_PBLANK, Case::kNone, 0},
    {0x200B, 0x200F, NLS_CNTRL, Case::kNone, 0},
    {0x2010, 0x2027, NLS_PUNCT, Case::kNone, 0},
    {0x2028, 0x2029, NLS_SPACE, Case::kNone, 0},  // line and paragraph separators
    {0x202A, 0x202E, NLS_CNTRL, Case::kNone, 0},
    {0x202F, 0x202F, NLS_PBLANK, Case::kNone, 0},  // narrow no-break space, like NBSP
    {0x2030, 0x205E, NLS_PUNCT, Case::kNone, 0},
    {0x205F, 0x205F, NLS_SPACE | NLS_PBLANK, Case::kNone, 0},
    {0x2060, 0x206F, NLS_CNTRL, Case::kNone, 0},
    // CJK symbols and punctuation, kana.
    {0x3000, 0x3000, NLS_SPACE | NLS_PBLANK, Case::kNone, 0},
    {0x3001, 0x3004, NLS_PUNCT, Case::kNone, 0},
    {0x3005, 0x3007, NLS_LETTER, Case::kNone, 0},
    {0x3008, 0x3020, NLS_PUNCT, Case::kNone, 0},
    {0x3041, 0x3096, NLS_LETTER, Case::kNone, 0},
    {0x30A1, 0x30FA, NLS_LETTER, Case::kNone, 0},
    {0x30FB, 0x30FB, NLS_PUNCT, Case::kNone, 0},
    {0x30FC, 0x30FE, NLS_LETTER, Case::kNone, 0},
    // CJK unified ideographs.
    {0x4E00, 0x9FFF, NLS_LETTER, Case::kNone, 0},
    // Fullwidth forms.
    {0xFF01, 0xFF0F, NLS_PUNCT, Case::kNone, 0},
    {0xFF10, 0xFF19, NLS_DIGIT, Case::kNone, 0},
    {0xFF1A, 0xFF20, NLS_PUNCT, Case::kNone, 0},
    {0xFF21, 0xFF3A, kUp, Case::kUpper, 0x20},
    {0xFF3B, 0xFF40, NLS_PUNCT, Case::kNone, 0},
    {0xFF41, 0xFF5A, kLo, Case::kLower, -0x20},
    {0xFF5B, 0xFF5E, NLS_PUNCT, Case::kNone, 0},
    // What malformed input reads as: a visible symbol.
    {0xFFFD, 0xFFFD, NLS_PUNCT, Case::kNone, 0},
};

constexpr bool ranges_sorted() {
  for (std::size_t i = 0; i < std::size(kUtf8Ranges); ++i) {
    if (kUtf8Ranges[i].lo > kUtf8Ranges[i].hi) {
      return false;
    }
    if (i > 0 && kUtf8Ranges[i - 1].hi >= kUtf8Ranges[i].lo) {
      return false;
    }
  }
  return true;
}
static_assert(ranges_sorted(), "the UTF-8 ranges must be sorted and disjoint");

// The range holding code, or null.
const CodeRange *find_range(uint32_t code) {
  std::size_t lo = 0;
  std::size_t hi = std::size(kUtf8Ranges);
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (kUtf8Ranges[mid].hi < code) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < std::size(kUtf8Ranges) && kUtf8Ranges[lo].lo <= code) {
    return &kUtf8Ranges[lo];
  }
  return nullptr;
}

bool alt_is_upper(const CodeRange &r, uint32_t code) {
  return (code & 1u) == (r.kind == Case::kAltEven ? 0u : 1u);
}

}  // namespace

uint16_t utf8_wide_flags(uint32_t code) {
  const CodeRange *r = find_range(code);
  if (r == nullptr) {
    return 0;
  }
  if (r->kind == Case::kAltEven || r->kind == Case::kAltOdd) {
    return alt_is_upper(*r, code) ? kUp : kLo;
  }
  return r->flags;
}

uint32_t utf8_wide_upper(uint32_t code) {
  const CodeRange *r = find_range(code);
  if (r == nullptr) {
    return code;
  }
  switch (r->kind) {
    case Case::kLower:
      return static_cast<uint32_t>(static_cast<int32_t>(code) + r->delta);
    case Case::kAltEven:
    case Case::kAltOdd:
      return alt_is_upper(*r, code) ? code : code - 1;
    default:
      return code;
  }
}

uint32_t utf8_wide_lower(uint32_t code) {
  const CodeRange *r = find_range(code);
  if (r == nullptr) {
    return code;
  }
  switch (r->kind) {
    case Case::kUpper:
      return static_cast<uint32_t>(static_cast<int32_t>(code) + r->delta);
    case Case::kAltEven:
    case Case::kAltOdd:
      return alt_is_upper(*r, code) ? code + 1 : code;
    default:
      return code;
  }
}

// Row 0x21: punctuation, its first cell the ideographic space.  Row 0x22: no
// data.  Row 0x23: digits and the two cases of the Latin letters.  Rows 0x24
// and up: letters without case (kana, then ideographs from row 0x30).
uint16_t shift_wide_flags(uint32_t code) {
  const uint32_t b1 = code >> 8;
  const uint32_t b2 = code & 0xFF;
  if (b1 < 0x21 || b1 > 0x7E || b2 < 0x21 || b2 > 0x7E) {
    return code == kReplacement ? NLS_PUNCT : 0;
  }
  switch (b1) {
    case 0x21:
      return b2 == 0x21 ? (NLS_SPACE | NLS_PBLANK) : NLS_PUNCT;
    case 0x22:
      return 0;
    case 0x23:
      if (b2 >= 0x30 && b2 <= 0x39) {
        return NLS_DIGIT;
      }
      if (b2 >= 0x41 && b2 <= 0x5A) {
        return kUp;
      }
      if (b2 >= 0x61 && b2 <= 0x7A) {
        return kLo;
      }
      return 0;
    default:
      return NLS_LETTER;
  }
}

uint32_t shift_wide_upper(uint32_t code) {
  return (code >= 0x2361 && code <= 0x237A) ? code - 0x20 : code;
}

uint32_t shift_wide_lower(uint32_t code) {
  return (code >= 0x2341 && code <= 0x235A) ? code + 0x20 : code;
}

}  // namespace qo::platform::nls

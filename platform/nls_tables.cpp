// Class and case data of codes of 256 and above.
//
// UTF-8 carries the letters, digits, spaces, punctuation and controls of
// every Unicode scalar value in a two-stage table generated from the
// Unicode Character Database (platform/gen/utf8_tables.py): the code's
// block picks a row, the row gives the code's entry of flags and case
// offsets.  Case pairs whose members would differ in UTF-8 length are left
// out (dotted I, dotless i, long s, the Kelvin sign), so case conversions
// never move bytes.
//
// X-SHIFT-TEST shifted codes follow the row layout b1 << 8 | b2 directly;
// only row 0x23 has case.
#include "platform/nls_tables.h"

#include <array>
#include <cstddef>

namespace qo::platform::nls {
namespace {

}  // namespace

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
        return NLS_LETTER | NLS_UPPER;
      }
      if (b2 >= 0x61 && b2 <= 0x7A) {
        return NLS_LETTER | NLS_LOWER;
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

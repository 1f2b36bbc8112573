// What the national-language text functions share: limits, the bytes behind
// a text argument in single-byte character sets, and the direct-map
// shortcuts for class and case.
//
// The direct maps of a descriptor have 256 entries: they answer for codes
// below 256 only.  Every larger code (a shifted code of a double-byte set, a
// Unicode letter) goes to the runtime's code operations; indexing a map with
// such a code's low byte would answer for a different character.
#ifndef QO_NLS_TEXT_FORMS_H_
#define QO_NLS_TEXT_FORMS_H_

#include <cstdint>
#include <cstring>

#include "liz.h"
#include "platform/nls.h"

namespace qo::nls {

// A byte limit that nothing reaches: what LIZ_MEASURE stands for in a reader.
inline constexpr int32_t kUnlimited = INT32_MAX;

inline bool single_byte(const nlscs *cs) { return cs->sbyte_nlscs != 0; }
inline bool direct_map(const nlscs *cs, uint32_t code) { return cs->dmap_nlscs != 0 && code < 256; }

inline uint32_t upper_of(const nlscs *cs, uint32_t code) {
  return direct_map(cs, code) ? cs->upper_nlscs[code] : nls_code_toupper(code, cs);
}
inline uint32_t lower_of(const nlscs *cs, uint32_t code) {
  return direct_map(cs, code) ? cs->lower_nlscs[code] : nls_code_tolower(code, cs);
}
// Whether a code is a letter, as lizcletter answers for a code in a
// multibyte set.
inline bool letter_code(const nlscs *cs, nlsenv *env, uint32_t code) {
  if (direct_map(cs, code))
    return (nls_byte_flags(cs, static_cast<uint8_t>(code)) & NLS_LETTER) != 0;
  return nls_code_isalpha(code, cs, env) != 0;
}

// The limit a length stands for: LIZ_MEASURE reads to the zero character.
inline int32_t limit_of(int32_t len) {
  if (len == LIZ_MEASURE) return kUnlimited;
  return len > 0 ? len : 0;
}

// The bytes of a text argument in a single-byte set, where every form is
// bytes: an iterator stands for its start buffer, of at most its length.
struct ByteView {
  unsigned char *bytes;
  int32_t bound;  // bytes that may be read; kUnlimited when only a NUL ends the text
};
inline ByteView byte_view(const void *text, int32_t form, int32_t limit) {
  if (text == nullptr) return {nullptr, 0};
  if (form == LIZ_FORM_ITER) {
    const auto *it = static_cast<const nlsiter *>(text);
    const int32_t len = it->len_nlsiter > 0 ? it->len_nlsiter : 0;
    const int32_t lim = limit_of(limit);
    return {it->start_nlsiter, lim < len ? lim : len};
  }
  return {static_cast<unsigned char *>(const_cast<void *>(text)), limit_of(limit)};
}
// Bytes before the first NUL, at most bound.
inline int32_t byte_length(const ByteView &v) {
  if (v.bytes == nullptr) return 0;
  if (v.bound == kUnlimited)
    return static_cast<int32_t>(std::strlen(reinterpret_cast<char *>(v.bytes)));
  const void *nul = std::memchr(v.bytes, 0, static_cast<size_t>(v.bound));
  return nul ? static_cast<int32_t>(static_cast<const unsigned char *>(nul) - v.bytes) : v.bound;
}

// The single-byte copy behind liz6copy and the single-byte paths of the
// conversions: at most size bytes of src (size - 1 and a NUL when
// reserve_nul), converted by mode.  Stores the bytes copied in *outlen and
// returns LIZ_NOFIT when src did not fit.
int32_t byte_copy(const nlscs *cs, unsigned char *dst, int64_t size, const unsigned char *src,
                  int32_t len, int32_t mode, int32_t *outlen, bool reserve_nul);

// Compares two codes case-blind: negative, 0 or positive.
int32_t compare_folded(const nlscs *cs, uint32_t a, uint32_t b);

}  // namespace qo::nls

#endif  // QO_NLS_TEXT_FORMS_H_

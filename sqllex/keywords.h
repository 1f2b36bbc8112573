// Keyword lookup for the lexer and the dialect conversion.
//
// The lexer accumulates keyword_hash_step over the case-folded bytes of a
// word while it scans it, and packs the bytes into a PaddedWord, so that
// the lookup at the end of the word costs one slot read and two compares.
#ifndef QO_SQLLEX_KEYWORDS_H_
#define QO_SQLLEX_KEYWORDS_H_

#include <cstdint>

namespace qo::sqllex {

inline constexpr int32_t kLongestKeyword = 14;
inline constexpr uint32_t kKeywordSlots = 2048;

// Up to 16 bytes of a word, little-endian in two words, zero beyond its end.
struct PaddedWord {
  uint64_t word[2];
};

constexpr uint32_t keyword_hash_step(uint32_t h, uint8_t c) { return h * 31u + c; }
constexpr uint32_t keyword_slot(uint32_t h) { return (h * 0x9E3779B1u) >> 21; }

// The keyword type of a word of at most kLongestKeyword bytes given padded
// with its hash, or 403 (not a keyword).
int32_t keyword_type_padded(const PaddedWord &w, uint32_t hash);

// The keyword type of the bytes as they stand (no case folding), or 403.
int32_t keyword_type(const uint8_t *word, int32_t len);

// Binary search of a sorted list of NUL-terminated words for the len bytes
// at text: byte order, the shorter first on equal bytes, a match needing
// equal bytes and equal length.
bool in_word_list(const char *const *words, int32_t n, const char *text, int32_t len);

}  // namespace qo::sqllex

#endif  // QO_SQLLEX_KEYWORDS_H_

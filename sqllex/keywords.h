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

// The hash table over qokptbkw: slot -> index, kNoKeyword for none, with
// the names zero-padded to 16 bytes so that a probe compares two words.
inline constexpr uint16_t kNoKeyword = 0xFFFF;
struct KeywordTable {
  uint16_t slot[kKeywordSlots];
  PaddedWord name[366];
  int16_t type[366];
  int32_t longest_probe;
};
extern const KeywordTable kKeywordTable;

// The keyword type of a word of at most kLongestKeyword bytes given padded
// with its hash, or 403 (not a keyword).
inline int32_t keyword_type_padded(const PaddedWord &w, uint32_t hash) {
  uint32_t s = keyword_slot(hash);
  for (;;) {
    const uint16_t i = kKeywordTable.slot[s];
    if (i == kNoKeyword) return 403;
    if (kKeywordTable.name[i].word[0] == w.word[0] && kKeywordTable.name[i].word[1] == w.word[1])
      return kKeywordTable.type[i];
    s = (s + 1) & (kKeywordSlots - 1);
  }
}

// The keyword type of the bytes as they stand (no case folding), or 403.
int32_t keyword_type(const uint8_t *word, int32_t len);

// Binary search of a sorted list of NUL-terminated words for the len bytes
// at text: byte order, the shorter first on equal bytes, a match needing
// equal bytes and equal length.
bool in_word_list(const char *const *words, int32_t n, const char *text, int32_t len);

}  // namespace qo::sqllex

#endif  // QO_SQLLEX_KEYWORDS_H_

// Keyword lookup for the lexer and the dialect conversion.
//
// The keyword table is a hash table over a word's "key": its bytes, each
// with the bit 0x20 set, zero-padded to 16 bytes in two little-endian words.
// Setting the bit folds an ASCII capital to its small letter and leaves the
// small letters, digits, "$" and "#" alone; "_" becomes 0x7F on both sides.
// No two word characters a keyword may hold share a key byte, and no byte
// outside ASCII does with one, so a word of the text matches a keyword by
// key exactly when its case-folded form equals the keyword: the lexer can
// make the key from the text itself with two loads and an OR.  A key's hash
// picks a bucket of two slots, and the multiplier is one under which no
// three names share a bucket, so the lookup reads both slots and compares
// both names, with no branch on what it finds.
#ifndef QO_SQLLEX_KEYWORDS_H_
#define QO_SQLLEX_KEYWORDS_H_

#include <cstdint>

#include "qok.h"

namespace qo::sqllex {

inline constexpr int32_t kLongestKeyword = 14;
inline constexpr uint32_t kKeywordSlots = 2048;

// The key of a word (see above).
struct PaddedWord {
  uint64_t word[2];
};

inline constexpr uint64_t kKeyBits = 0x2020202020202020ull;

// The key of the len bytes at p, 0 < len <= 16, read one by one.
template <class Byte>
constexpr PaddedWord key_of(const Byte *p, int32_t len) {
  PaddedWord w{};
  for (int32_t i = 0; i < len; ++i)
    w.word[i / 8] |= static_cast<uint64_t>(static_cast<uint8_t>(p[i]) | 0x20u) << (8 * (i % 8));
  return w;
}

// The first of the two slots of a key's bucket.
constexpr uint32_t keyword_bucket(const PaddedWord &w) {
  return static_cast<uint32_t>(
             (w.word[0] * 0x6704B3AB2439E871ull + w.word[1] * 0xC2B2AE3D27D4EB4Full) >> 54)
         << 1;
}

// The hash table over qokptbkw: a slot holds the index of a keyword in
// its low 16 bits and the keyword's type in its high ones, and the table
// the keys of the names.  An empty slot holds kNoKeyword, the index of an
// entry whose key matches no word, with the type of a word: so it needs no test of
// its own, and the type comes with the slot.
inline constexpr uint16_t kNoKeyword = QOKP_NKW;
inline constexpr uint32_t kNotAKeyword = uint32_t{QOK_T_WORD} << 16 | kNoKeyword;
struct KeywordTable {
  uint32_t slot[kKeywordSlots];
  PaddedWord name[kNoKeyword + 1];
  bool fits;  // no bucket was asked to hold three names
};
extern const KeywordTable kKeywordTable;

// The slot of the keyword with the key of a word of at most
// kLongestKeyword bytes, or kNotAKeyword.  Whether a word is a keyword is
// as unpredictable as the text, so both slots of the bucket are compared
// and the answer selected without a branch.
[[gnu::always_inline]] inline uint32_t keyword_slot_of(const PaddedWord &w) {
  const uint32_t b = keyword_bucket(w);
  const uint32_t e0 = kKeywordTable.slot[b];
  const uint32_t e1 = kKeywordTable.slot[b + 1];
  const PaddedWord &n0 = kKeywordTable.name[e0 & 0xFFFF];
  const PaddedWord &n1 = kKeywordTable.name[e1 & 0xFFFF];
  const bool m0 = ((n0.word[0] ^ w.word[0]) | (n0.word[1] ^ w.word[1])) == 0;
  const bool m1 = ((n1.word[0] ^ w.word[0]) | (n1.word[1] ^ w.word[1])) == 0;
  const uint32_t e = m1 ? e1 : kNotAKeyword;
  return m0 ? e0 : e;
}

// The keyword type of a word of the text of at most kLongestKeyword bytes,
// given by its key, or QOK_T_WORD (not a keyword).
[[gnu::always_inline]] inline int32_t keyword_type_padded(const PaddedWord &w) {
  return static_cast<int32_t>(keyword_slot_of(w) >> 16);
}

// The keyword type of the bytes as they stand (no case folding), or
// QOK_T_WORD.
int32_t keyword_type(const uint8_t *word, int32_t len);

// The type of the keyword with the given name, which must be one: the
// keyword table stays the one place that numbers keywords.
inline int32_t keyword_named(const char *name) {
  int32_t len = 0;
  while (name[len]) ++len;
  return keyword_type(reinterpret_cast<const uint8_t *>(name), len);
}

// Binary search of a sorted list of NUL-terminated words for the len bytes
// at text: byte order, the shorter first on equal bytes, a match needing
// equal bytes and equal length.
bool in_word_list(const char *const *words, int32_t n, const char *text, int32_t len);

}  // namespace qo::sqllex

#endif  // QO_SQLLEX_KEYWORDS_H_

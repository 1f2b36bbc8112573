// Keyword lookup for the lexer and the dialect conversion.
//
// The keyword table is a hash table over a word's "key": its bytes, each
// with the bit 0x20 set, zero-padded to 16 bytes in two little-endian words.
// Setting the bit folds an ASCII capital to its small letter and leaves the
// small letters, digits, "$" and "#" alone; "_" becomes 0x7F on both sides.
// No two word characters a keyword may hold share a key byte, and no byte
// outside ASCII does with one, so a word of the text matches a keyword by
// key exactly when its case-folded form equals the keyword: the lexer can
// make the key from the text itself with two loads and an OR.
//
// The hash is perfect: the top bits of a key's hash pick a bucket, whose
// displacement (chosen when the table is built, at compile time) turns the
// next bits into the one slot that key may have; no two names share a
// slot.  A lookup is then one hash, two loads and one compare of the
// 16-byte key, with no branch on what it finds; the slot holds the name's
// type in the two bytes that no key of a keyword uses.
#ifndef QO_SQLLEX_KEYWORDS_H_
#define QO_SQLLEX_KEYWORDS_H_

#include <cstdint>

#include "qok.h"

namespace qo::sqllex {

inline constexpr int32_t kLongestKeyword = 14;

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

// The table's shape: 2^kBucketBits buckets over 2^kSlotBits slots.  A
// key's bucket is the top kBucketBits of its hash, its slot the next
// kSlotBits, exclusive-ored with the bucket's displacement.
inline constexpr uint32_t kBucketBits = 8;
inline constexpr uint32_t kSlotBits = 9;
inline constexpr uint32_t kKeywordSlots = 1u << kSlotBits;

constexpr uint64_t keyword_hash(const PaddedWord &w) {
  return w.word[0] * 0x6704B3AB2439E871ull + w.word[1] * 0xC2B2AE3D27D4EB4Full;
}
constexpr uint32_t keyword_bucket(uint64_t h) {
  return static_cast<uint32_t>(h >> (64 - kBucketBits));
}
constexpr uint32_t keyword_slot_bits(uint64_t h) {
  return static_cast<uint32_t>(h >> (64 - kBucketBits - kSlotBits)) & (kKeywordSlots - 1);
}

// A slot: the key of its name, the type in the top 16 bits of the second
// word (a key of at most kLongestKeyword bytes has zeros there).  An empty
// slot holds a key of all ones with the type of a word: the only words it
// matches (eight bytes that are all 0xDF or 0xFF) are no keyword either,
// so it needs no test of its own.
inline constexpr uint16_t kNoKeyword = QOKP_NKW;
inline constexpr int32_t kTypeShift = 48;
static_assert(kLongestKeyword <= 8 + kTypeShift / 8);
struct KeywordTable {
  PaddedWord slot[kKeywordSlots];
  uint16_t index[kKeywordSlots];           // the name's index in qokptbkw, or kNoKeyword
  uint16_t displacement[1u << kBucketBits];
  bool fits;  // every name found a slot of its own
};
extern const KeywordTable kKeywordTable;

// The slot that the key of a word of at most kLongestKeyword bytes may
// match.
[[gnu::always_inline]] inline uint32_t keyword_slot_of(const PaddedWord &w) {
  const uint64_t h = keyword_hash(w);
  return keyword_slot_bits(h) ^ kKeywordTable.displacement[keyword_bucket(h)];
}

// Whether the key matches the slot's name.
[[gnu::always_inline]] inline bool keyword_matches(const PaddedWord &w, uint32_t slot) {
  const PaddedWord &n = kKeywordTable.slot[slot];
  return ((n.word[0] ^ w.word[0]) | ((n.word[1] ^ w.word[1]) << (64 - kTypeShift))) == 0;
}

// The keyword type of a word of the text of at most kLongestKeyword bytes,
// given by its key, or QOK_T_WORD (not a keyword).
[[gnu::always_inline]] inline int32_t keyword_type_padded(const PaddedWord &w) {
  const uint32_t slot = keyword_slot_of(w);
  const auto type = static_cast<int32_t>(kKeywordTable.slot[slot].word[1] >> kTypeShift);
  return keyword_matches(w, slot) ? type : QOK_T_WORD;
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

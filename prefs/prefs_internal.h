// What the preference reader, lookups, updates and writer share: the
// private shape of the record and its entries, texts held in relocatable
// blocks, and the comparisons the sorted lists are kept by.
//
// The record and every entry are relocatable blocks kept locked while the
// record is open, so their addresses serve as handles; each carries, behind
// its public words, what closing needs (an entry its own handle) or what
// the writer must know (whether the user file was read to its end).  Texts
// (prefixes, keys, values) are relocatable handles; they are read through a
// dereference scope, which the caller's hooks may refuse, so every
// comparison records a refusal where the calling operation can see it.
//
// This family reports through its results, not the error stack: the hooks
// are called with kNoCode.
#ifndef QO_PREFS_PREFS_INTERNAL_H_
#define QO_PREFS_PREFS_INTERNAL_H_

#include <cstddef>
#include <cstdint>

#include "qop.h"
#include "qox.h"

namespace qo::prefs {

// The record: the public words first, so the two addresses are one.
struct Record {
  qopprefs pub;
  // The user file exists but was not read to its end (it could not be
  // opened or a read failed): writing the record back would drop entries
  // it never saw.
  bool user_unread;
};

// An entry: the public words first; self is the block's own handle.
struct Entry {
  qopent pub;
  uintptr_t self;
};

inline Record *record_of(qopprefs *p) { return reinterpret_cast<Record *>(p); }
inline Entry *entry_of(uintptr_t item) { return reinterpret_cast<Entry *>(item); }

// A text handle's address for the lifetime of the scope; null when the
// hooks refuse (get() is then null and nothing is to be ended).
class TextRef {
 public:
  TextRef(qoxctx *ctx, uintptr_t h);
  ~TextRef();
  TextRef(const TextRef &) = delete;
  TextRef &operator=(const TextRef &) = delete;
  char *get() const { return p_; }

 private:
  qoxctx *ctx_;
  uintptr_t h_;
  char *p_;
};

// A new relocatable text holding the n bytes at s and a NUL; 0 when memory
// runs out.
uintptr_t new_text(qoxctx *ctx, const char *s, size_t n);
// Appends n bytes to the text *h of length *len (0 and 0 for none yet),
// moving *h when the block moves.  False, with *h and *len unchanged, when
// memory runs out or the text would pass 4 GiB.
bool append_text(qoxctx *ctx, uintptr_t *h, size_t *len, const char *s, size_t n);
// Releases every value of the list and then the list (either may be null).
void free_values(qoxctx *ctx, qolp *values);
// A new entry holding the three words, locked; null when memory runs out
// (the words are then still the caller's).
qopent *new_entry(qoxctx *ctx, uintptr_t pfx, uintptr_t key, qolp *values);
// Releases an entry and everything it holds.
void free_entry(qoxctx *ctx, qopent *e);

// The comparisons.  The user word points at a Compare; a text the hooks
// would not show sets failed, and the caller must then drop the outcome.
struct Compare {
  bool failed = false;
};
// A key (a NUL-terminated text's address) against an entry, for searches.
int32_t compare_key(qoxctx *ctx, uintptr_t key, uintptr_t entry, uintptr_t user);
// Two value handles by their texts.
int32_t compare_values(qoxctx *ctx, uintptr_t a, uintptr_t b, uintptr_t user);

// Sorts an entry list by key.  False, with the list as it was, when a key
// could not be read or memory ran out.
bool sort_entries(qoxctx *ctx, qolp *list);

// Searches a sorted entry list for key without moving its cursor.  Returns
// 1 found (*pos its index), 0 not found (*pos the insertion point), -1 when
// a text could not be read.
int32_t search(qoxctx *ctx, qolp *list, const char *key, int32_t *pos);

// Whether text is a name of the file format (a letter, then letters,
// digits, "$", "_" or "#"): 1 it is, 0 it is not, -1 memory ran out.
int32_t is_word(qoxctx *ctx, const char *text);
// Whether a word equals the product name: the same byte length, and equal
// by the character set's comparison.
bool is_product(qoxctx *ctx, const char *prod, const char *text, size_t n);

}  // namespace qo::prefs

#endif  // QO_PREFS_PREFS_INTERNAL_H_

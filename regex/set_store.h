// The store that holds the position sets of a parse tree.
//
// The sets of a tree overlap heavily: an alternation's firstpos is its left
// side's firstpos followed by its right side's, and in a chain of ten
// thousand alternatives every node would otherwise hold its own copy of
// everything to its right, which is quadratic in the pattern.  So the sets
// one walk makes are records of one store: each record is an ordinary qorl
// with its qolp beside it, and its items point into memory of the store in
// which a joined set lies exactly over the sets it joins and equal
// followpos sets are one.  A caller reads every record as it reads any
// list (count, capacity, items, cursor, reference count); only the memory
// under the items is shared, so a tree's sets are read-only to the list
// calls on their qolp.
//
// A record's held_qorl says, in its low byte, how its items are kept:
// kHeldItems in the store's memory (or in that of the one store it borrows from: followpos
// items that are a firstpos's), kOwnItems in an array of its own (the qorl
// calls that change a list first take its items into an array of its own,
// so a change never reaches another set); the bytes above give the record's
// place in its chunk, through which the record finds its store without a
// word of its own (a tree has several records per position, so a word each
// would be an eighth of their memory).  The store is freed when the last
// of its records is destroyed, in whatever order that is, and keeps the
// store it borrows from until then.
#ifndef QO_REGEX_SET_STORE_H_
#define QO_REGEX_SET_STORE_H_

#include <cstddef>
#include <cstdint>

#include "qor.h"

namespace qo::regex {

// How a record's items are held (the low byte of held_qorl); a held_qorl
// of 0 is a list of qorlcreate.  kHeldPart marks, while a
// walk builds the sets, a record whose items will lie inside another's.
inline constexpr uint32_t kHeldItems = 1;
inline constexpr uint32_t kOwnItems = 2;
inline constexpr uint32_t kHeldPart = 3;
// kHeldShared marks, while followpos is built, a record whose items other
// records share, so that no merge may write over them.
inline constexpr uint32_t kHeldShared = 4;

inline constexpr uint32_t kHeldKindBits = 8;
inline constexpr uint32_t kHeldKindMask = (1u << kHeldKindBits) - 1;

struct SetStore;

// One set of the store.  pub comes first, so a qorl of the store is its
// record.
struct HeldSet {
  qorl pub;
  qolp list;
};

inline bool is_held(const qorl *l) { return l && l->held_qorl != 0; }
inline HeldSet *held_of(qorl *l) { return reinterpret_cast<HeldSet *>(l); }
inline uint32_t held_kind(const qorl *l) { return l->held_qorl & kHeldKindMask; }
inline void set_held_kind(qorl *l, uint32_t kind) {
  l->held_qorl = (l->held_qorl & ~kHeldKindMask) | kind;
}

// A new store with the builder's own hold on it; null (QOL_NOMEM pushed)
// when memory runs out.
SetStore *store_create(qoxctx *ctx);

// A new record of count items and capacity max (items not yet placed),
// reference count 1; null (QOL_NOMEM pushed) when memory runs out.
HeldSet *store_record(qoxctx *ctx, SetStore *store, int32_t count, int32_t max);

// Visit the records of the store in the order they were made, and in the
// opposite order.
template <class Visit>
void store_each(SetStore *store, Visit visit);
template <class Visit>
void store_each_backwards(SetStore *store, Visit visit);

// Gives the store an array of n items for the records to point into; false
// (QOL_NOMEM pushed) when memory runs out.
uintptr_t *store_items(qoxctx *ctx, SetStore *store, size_t n);

// Drops the builder's hold: the store goes when its last record does.
void store_done(qoxctx *ctx, SetStore *store);

// Hands the store a block whose first word is free for chaining; it is
// freed with the store.
void store_adopt(SetStore *store, void *block);

// Keeps other alive as long as store: store's records point into its
// items.  Only one other store can be borrowed from; false when store
// already borrows from a different one.
bool store_borrow(SetStore *store, SetStore *other);

// A record whose reference count reached 0.
void held_destroy(qoxctx *ctx, qorl *l);

// Moves a record's items into an array of its own before the list calls
// change them; false (QOL_NOMEM pushed) when memory runs out.
bool held_own_items(qoxctx *ctx, qorl *l);

// Drops a record's items (its list is cleared as qorlstrip does).
void held_strip(qoxctx *ctx, qorl *l);

// ---------------------------------------------------------------------------

// Records are made in chunks that double from 8 to 256 records, so a
// small pattern asks little of the hooks (which may zero what they give).
struct SetChunk {
  SetChunk *next;
  SetChunk *prev;
  int32_t used;
  int32_t cap;
  SetStore *store;
  // cap records follow the header
  HeldSet *sets() { return reinterpret_cast<HeldSet *>(this + 1); }
};
static_assert(sizeof(SetChunk) % alignof(HeldSet) == 0, "records follow the header aligned");

// The store a record of a store belongs to.
inline SetStore *store_of(const qorl *l) {
  const auto *h = reinterpret_cast<const HeldSet *>(l) - (l->held_qorl >> kHeldKindBits);
  return (reinterpret_cast<const SetChunk *>(h) - 1)->store;
}

struct SetStore {
  int64_t live;  // records not destroyed, plus one while the builder holds it
  SetChunk *first;
  SetChunk *last;
  uintptr_t *items;
  void *blocks;        // more arrays of items, chained through their first word
  SetStore *borrowed;  // a store some of whose items these records share
};

template <class Visit>
void store_each(SetStore *store, Visit visit) {
  for (SetChunk *c = store ? store->first : nullptr; c; c = c->next)
    for (int32_t i = 0; i < c->used; ++i) visit(&c->sets()[i]);
}

template <class Visit>
void store_each_backwards(SetStore *store, Visit visit) {
  for (SetChunk *c = store ? store->last : nullptr; c; c = c->prev)
    for (int32_t i = c->used - 1; i >= 0; --i) visit(&c->sets()[i]);
}

}  // namespace qo::regex

#endif  // QO_REGEX_SET_STORE_H_

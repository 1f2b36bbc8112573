// The store of a parse tree's position sets: records made in chunks, one
// array of items under them, and the count of live records that decides
// when it all goes (see regex/set_store.h).
#include "regex/set_store.h"

#include <cstring>

#include "frame/push.h"
#include "memory/hooks.h"
#include "qolp.h"

namespace qo::regex {
namespace {

constexpr int32_t kFirstChunk = 8;
constexpr int32_t kLargestChunk = 256;

// The hook takes a 32-bit size, so a larger request counts as out of memory instead of being cut
// short by the cast.
void *alloc_or_push(qoxctx *ctx, size_t bytes) {
  void *p = bytes <= UINT32_MAX
                ? memory::hook_alloc(ctx, static_cast<uint32_t>(bytes), memory::kNoCode)
                : nullptr;
  if (!p) push(ctx, QOL_NOMEM);
  return p;
}

// Runs once live is 0, since the chunks freed here contain the records themselves. Each next
// pointer is read before the memory holding it is freed.
void store_free(qoxctx *ctx, SetStore *store) {
  for (SetChunk *c = store->first; c;) {
    SetChunk *next = c->next;
    memory::hook_free(ctx, c);
    c = next;
  }
  for (void *b = store->blocks; b;) {
    void *next = *static_cast<void **>(b);
    memory::hook_free(ctx, b);
    b = next;
  }
  memory::hook_free(ctx, store->items);
  // Read before the store is freed. Giving up the hold on the borrowed store may free that one
  // too, and so on down the chain.
  SetStore *borrowed = store->borrowed;
  memory::hook_free(ctx, store);
  if (borrowed && --borrowed->live == 0) store_free(ctx, borrowed);
}

void store_drop(qoxctx *ctx, SetStore *store) {
  if (--store->live == 0) store_free(ctx, store);
}

}  // namespace

SetStore *store_create(qoxctx *ctx) {
  auto *s = static_cast<SetStore *>(alloc_or_push(ctx, sizeof(SetStore)));
  if (!s) return nullptr;
  // The builder's own hold: records destroyed during the build cannot bring the count to 0 before
  // store_done.
  s->live = 1;
  s->first = s->last = nullptr;
  s->items = nullptr;
  s->blocks = nullptr;
  s->borrowed = nullptr;
  return s;
}

void store_adopt(SetStore *store, void *block) {
  *static_cast<void **>(block) = store->blocks;
  store->blocks = block;
}

bool store_borrow(SetStore *store, SetStore *other) {
  if (store->borrowed == other) return true;
  if (store->borrowed || other == store) return false;
  store->borrowed = other;
  // Counts like one more live record of other, and store_free takes it back. The early return
  // above keeps a repeated call from counting twice.
  ++other->live;
  return true;
}

HeldSet *store_record(qoxctx *ctx, SetStore *store, int32_t count, int32_t max) {
  SetChunk *c = store->last;
  // A full chunk is never resized but followed by a new one, so pointers to earlier records stay
  // valid.
  if (!c || c->used == c->cap) {
    // Records are written field by field below; the chunk needs no zeroing.
    const int32_t cap = !c ? kFirstChunk : c->cap < kLargestChunk ? c->cap * 2 : kLargestChunk;
    c = static_cast<SetChunk *>(
        alloc_or_push(ctx, sizeof(SetChunk) + sizeof(HeldSet) * static_cast<size_t>(cap)));
    if (!c) return nullptr;
    c->next = nullptr;
    c->prev = store->last;
    c->used = 0;
    c->cap = cap;
    c->store = store;
    if (store->last)
      store->last->next = c;
    else
      store->first = c;
    store->last = c;
  }
  const uint32_t slot = static_cast<uint32_t>(c->used++);
  HeldSet *h = &c->sets()[slot];
  std::memset(static_cast<void *>(h), 0, sizeof *h);
  h->pub.list_qorl = &h->list;
  h->pub.refs_qorl = 1;
  // Slot 5 gives 0x501: kind 1 in the low byte, and store_of steps back 5 records to reach the
  // chunk header.
  h->pub.held_qorl = kHeldItems | slot << kHeldKindBits;
  h->list.max_qolp = max;
  h->list.count_qolp = count;
  h->list.cur_qolp = -1;
  ++store->live;
  return h;
}

uintptr_t *store_items(qoxctx *ctx, SetStore *store, size_t n) {
  // One slot more than needed, so that an empty set has somewhere to point.
  store->items = static_cast<uintptr_t *>(alloc_or_push(ctx, (n + 1) * sizeof(uintptr_t)));
  return store->items;
}

void store_done(qoxctx *ctx, SetStore *store) {
  if (store) store_drop(ctx, store);
}

void held_destroy(qoxctx *ctx, qorl *l) {
  HeldSet *h = held_of(l);
  if (held_kind(l) == kOwnItems && l->list_qorl) memory::hook_free(ctx, h->list.items_qolp);
  l->list_qorl = nullptr;
  // This may free the chunk that holds l, so l must not be touched afterwards.
  store_drop(ctx, store_of(l));
}

bool held_own_items(qoxctx *ctx, qorl *l) {
  if (held_kind(l) != kHeldItems || !l->list_qorl) return true;
  qolp *list = l->list_qorl;
  // Count 3 with max 8 gives 8 slots; count 5 with max 5 gives 6.
  const int32_t slots = list->max_qolp > list->count_qolp ? list->max_qolp : list->count_qolp + 1;
  auto *own = static_cast<uintptr_t *>(alloc_or_push(ctx, sizeof(uintptr_t) * slots));
  if (!own) return false;
  if (list->count_qolp)
    std::memcpy(own, list->items_qolp, sizeof(uintptr_t) * static_cast<size_t>(list->count_qolp));
  // Must come before items_qolp changes, as the comparison needs the old address.
  if (list->lkitems_qolp == list->items_qolp) list->lkitems_qolp = own;
  list->items_qolp = own;
  set_held_kind(l, kOwnItems);
  return true;
}

void held_strip(qoxctx *ctx, qorl *l) {
  if (held_kind(l) == kOwnItems && l->list_qorl) memory::hook_free(ctx, l->list_qorl->items_qolp);
  // Only the kind changes; the slot bits stay, so held_destroy can still find the store, and the
  // record still counts as live.
  set_held_kind(l, kHeldItems);
  l->list_qorl = nullptr;
}

}  // namespace qo::regex

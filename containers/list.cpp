// Lists: growable arrays of pointer-sized items with a cursor and a lock.
//
// The cursor follows the item it designates through insertions and
// deletions.  A lock freezes the contents against clear, replace, insert and
// delete while callers walk the list; other operations ignore it.  Every
// failing operation leaves the list exactly as it was.
#include <cstring>

#include "frame/push.h"
#include "memory/hooks.h"
#include "qolp.h"
#include "qou.h"
#include "qox.h"

namespace {

// Capacities are whole multiples of this: capacity_for gives 16 for 0 and for 15 items, and
// already 32 for 16, so even an empty list owns an array.
constexpr int32_t kSlots = 16;

// The hooks are called through the one rule with kNoCode and QOL_NOMEM is
// pushed after every failure: a list reports its own code on top of the
// stack whether or not the hook pushed one of its own.

// Slots for a list that must hold n items: always more than n.
int32_t capacity_for(int32_t n) { return (n / kSlots + 1) * kSlots; }

// Null on failure without QOL_NOMEM on the stack; qolpcreate and qolpmerge push it themselves.
uintptr_t *alloc_items(qoxctx *ctx, int32_t slots) {
  return static_cast<uintptr_t *>(qo::memory::hook_alloc(
      ctx, static_cast<uint32_t>(sizeof(uintptr_t) * slots), qo::memory::kNoCode));
}

// Makes room for n items; false (and QOL_NOMEM pushed) when it cannot.
bool ensure(qoxctx *ctx, qolp *l, int32_t n) {
  if (n <= l->max_qolp) return true;
  const int32_t slots = capacity_for(n);
  // The result is held apart from items_qolp until it is known to be good, so a failed growth
  // leaves the list with its old array and capacity.
  void *grown = qo::memory::hook_realloc(
      ctx, l->items_qolp, static_cast<uint32_t>(sizeof(uintptr_t) * slots), qo::memory::kNoCode);
  if (!grown) {
    qo::push(ctx, QOL_NOMEM);
    return false;
  }
  l->items_qolp = static_cast<uintptr_t *>(grown);
  l->max_qolp = slots;
  return true;
}

// Maps -1 to the last index; -1 stays -1 for an empty list.
int32_t existing_index(const qolp *l, int32_t index) {
  // An index too large or below -1 passes through unchanged, so callers still need in_range
  // afterwards.
  return index == QOLP_LAST ? l->count_qolp - 1 : index;
}

bool in_range(const qolp *l, int32_t index) { return index >= 0 && index < l->count_qolp; }

}  // namespace

extern "C" {

QO_API qolp *qolpcreate(qoxctx *ctx, int32_t n, const uintptr_t *items) {
  if (n < 0) n = 0;
  auto *l = static_cast<qolp *>(qo::memory::hook_alloc(ctx, sizeof(qolp), qo::memory::kNoCode));
  if (!l) {
    qo::push(ctx, QOL_NOMEM);
    return nullptr;
  }
  const int32_t slots = capacity_for(n);
  uintptr_t *array = alloc_items(ctx, slots);
  if (!array) {
    qo::memory::hook_free(ctx, l);
    qo::push(ctx, QOL_NOMEM);
    return nullptr;
  }
  l->max_qolp = slots;
  // Without items, n only reserves room: n = 20 and a null array give an empty list with 32 slots.
  l->count_qolp = items ? n : 0;
  l->cur_qolp = -1;
  l->locks_qolp = 0;
  l->items_qolp = array;
  l->lkitems_qolp = nullptr;
  if (items && n) std::memcpy(array, items, sizeof(uintptr_t) * static_cast<size_t>(n));
  return l;
}

QO_API int32_t qolpdestroy(qoxctx *ctx, qolp *l) {
  if (!l) return 0;
  // The array goes first, as its pointer is read from the struct freed next.
  qo::memory::hook_free(ctx, l->items_qolp);
  qo::memory::hook_free(ctx, l);
  return 0;
}

// The copy has its own array, sized afresh from the item count, and starts with no cursor and no
// lock.
QO_API qolp *qolpcpy(qoxctx *ctx, qolp *l) { return qolpcreate(ctx, l->count_qolp, l->items_qolp); }

QO_API int32_t qolpnitems(qoxctx *, qolp *l) { return l->count_qolp; }

QO_API uintptr_t qolpitem(qoxctx *ctx, qolp *l, int32_t index) {
  index = existing_index(l, index);
  if (!in_range(l, index)) {
    qo::push(ctx, QOL_RANGE);
    return 0;
  }
  const uintptr_t item = l->items_qolp[index];
  // An item of value 0 clears the cursor, while an index out of range leaves it where it was.
  l->cur_qolp = item ? index : -1;
  return item;
}

// An empty list gives 0 without pushing QOL_RANGE, which a direct qolpitem call would do.
QO_API uintptr_t qolpfirst(qoxctx *ctx, qolp *l) {
  return l->count_qolp ? qolpitem(ctx, l, 0) : 0;
}

QO_API uintptr_t qolplast(qoxctx *ctx, qolp *l) {
  return l->count_qolp ? qolpitem(ctx, l, QOLP_LAST) : 0;
}

QO_API int32_t qolpfind(qoxctx *, qolp *l, uintptr_t item) {
  int32_t found = -1;
  for (int32_t i = 0; i < l->count_qolp; ++i) {
    if (l->items_qolp[i] == item) {
      found = i;
      break;
    }
  }
  // A miss clears the cursor, so a membership test through qolpismember moves it too.
  l->cur_qolp = found;
  return found;
}

QO_API int32_t qolpismember(qoxctx *ctx, qolp *l, uintptr_t item) {
  return qolpfind(ctx, l, item) != -1 ? 1 : 0;
}

QO_API uintptr_t qolpcurrent(qoxctx *, qolp *l, int32_t advance) {
  if (!in_range(l, l->cur_qolp)) return 0;
  const uintptr_t item = l->items_qolp[l->cur_qolp];
  // The cursor stops at the last item, so repeated advancing calls keep returning that item
  // instead of ending with 0.
  if (advance && l->cur_qolp < l->count_qolp - 1) ++l->cur_qolp;
  return item;
}

QO_API uintptr_t qolpnext(qoxctx *, qolp *l) {
  // With no cursor this returns 0 rather than starting at the first item; qolpfirst or another
  // positioning call must come before it.
  if (l->cur_qolp < 0 || l->cur_qolp >= l->count_qolp - 1) return 0;
  return l->items_qolp[++l->cur_qolp];
}

QO_API uintptr_t qolpprev(qoxctx *, qolp *l) {
  if (l->cur_qolp <= 0 || l->cur_qolp > l->count_qolp) return 0;
  return l->items_qolp[--l->cur_qolp];
}

QO_API uint32_t qolpclear(qoxctx *ctx, qolp *l) {
  if (l->lkitems_qolp) return qo::push(ctx, QOL_LOCKED);
  // The array and its capacity are kept for later insertions.
  l->count_qolp = 0;
  l->cur_qolp = -1;
  return 0;
}

QO_API uint32_t qolpreplace(qoxctx *ctx, qolp *l, int32_t index, uintptr_t item) {
  if (l->lkitems_qolp) return qo::push(ctx, QOL_LOCKED);
  index = existing_index(l, index);
  if (!in_range(l, index)) return qo::push(ctx, QOL_RANGE);
  l->items_qolp[index] = item;
  return 0;
}

QO_API uint32_t qolpinsert(qoxctx *ctx, qolp *l, int32_t index, uintptr_t item) {
  if (l->lkitems_qolp) return qo::push(ctx, QOL_LOCKED);
  if (index == QOLP_APPEND) index = l->count_qolp;
  else if (index == QOLP_LAST) index = l->count_qolp - 1;
  if (index < 0 || index > l->count_qolp) return qo::push(ctx, QOL_RANGE);
  if (!ensure(ctx, l, l->count_qolp + 1)) return qoxercode(ctx);
  std::memmove(l->items_qolp + index + 1, l->items_qolp + index,
               sizeof(uintptr_t) * static_cast<size_t>(l->count_qolp - index));
  l->items_qolp[index] = item;
  ++l->count_qolp;
  // The item at index has moved up by one: with the cursor at 2, an insertion at 2 sets it to 3,
  // still on the same item. A cursor of -1 stays.
  if (l->cur_qolp >= index) ++l->cur_qolp;
  return 0;
}

QO_API uint32_t qolpdelete(qoxctx *ctx, qolp *l, int32_t index) {
  if (l->lkitems_qolp) return qo::push(ctx, QOL_LOCKED);
  index = existing_index(l, index);
  if (!in_range(l, index)) return qo::push(ctx, QOL_RANGE);
  std::memmove(l->items_qolp + index, l->items_qolp + index + 1,
               sizeof(uintptr_t) * static_cast<size_t>(l->count_qolp - index - 1));
  --l->count_qolp;
  // Deleting the cursor's item leaves no cursor; deleting index 1 with the cursor at 3 moves it to
  // 2.
  if (l->cur_qolp == index) l->cur_qolp = -1;
  else if (l->cur_qolp > index) --l->cur_qolp;
  return 0;
}

QO_API int32_t qolpfdelete(qoxctx *ctx, qolp *l, uintptr_t item) {
  // Only the first match is deleted. The find puts the cursor on it, so a successful deletion
  // leaves the cursor at -1.
  const int32_t index = qolpfind(ctx, l, item);
  if (index < 0) return -1;
  return qolpdelete(ctx, l, index) == 0 ? index : -1;
}

QO_API int32_t qolpitrate(qoxctx *ctx, qolp *l, qolpiterfn fn, uintptr_t user, int32_t all) {
  // Count and array are read again each round, so items appended by fn are visited too. With all
  // set, fn's results are ignored and 0 is returned.
  for (int32_t i = 0; i < l->count_qolp; ++i) {
    const int32_t rc = fn(ctx, l->items_qolp[i], user);
    if (rc != 0 && !all) return rc;
  }
  return 0;
}

QO_API int32_t qolpqsort(qoxctx *ctx, qolp *l, qolpcmpfn cmp, uintptr_t user) {
  // The bounds are the first and last index, both inclusive. The cursor keeps its index, not its
  // item.
  if (l->count_qolp >= 2) qouqsort(ctx, l->items_qolp, 0, l->count_qolp - 1, cmp, user);
  return 0;
}

// Binary search in a list sorted by cmp. On a miss, pos receives the index where inserting key
// keeps the order: for 10, 20, 30 and key 25, the probes at 1 and 2 end with 2.
QO_API int32_t qolpsearch(qoxctx *ctx, qolp *l, uintptr_t key, qolpcmpfn cmp, uintptr_t user,
                          int32_t usecursor, int32_t *pos) {
  int32_t where = 0;
  int32_t found = 0;
  if (l->count_qolp > 0) {
    int32_t low = 0;
    int32_t high = l->count_qolp;
    int32_t probe = usecursor && in_range(l, l->cur_qolp) ? l->cur_qolp : l->count_qolp / 2;
    for (;;) {
      const int32_t c = cmp(ctx, key, l->items_qolp[probe], user);
      if (c == 0) {
        where = probe;
        l->cur_qolp = probe;
        found = 1;
        break;
      }
      if (c < 0) {
        high = probe;
        if (probe == low) {
          where = probe;
          break;
        }
        probe = (probe + low) / 2;
      } else {
        // Stepping past low ends the search when the range is down to one item, where halving
        // would return the same probe forever.
        if (probe == low) ++probe;
        low = probe;
        if (high == probe) {
          where = probe;
          break;
        }
        probe = (high + probe) / 2;
      }
    }
  }
  if (pos) *pos = where;
  return found;
}

// Both lists must be sorted by cmp. Merging 2, 3, 4 into 1, 3 gives 1, 2, 3, 4, and b is
// unchanged.
QO_API uint32_t qolpmerge(qoxctx *ctx, qolp *a, qolp *b, qolpcmpfn cmp, uintptr_t user) {
  if (a->count_qolp == 0) return qolpconcat(ctx, a, b);
  if (b->count_qolp == 0) return 0;
  const int32_t slots = capacity_for(a->count_qolp + b->count_qolp);
  uintptr_t *out = alloc_items(ctx, slots);
  if (!out) return qo::push(ctx, QOL_NOMEM);
  int32_t i = 0, j = 0, n = 0;
  while (i < a->count_qolp && j < b->count_qolp) {
    const int32_t c = cmp(ctx, a->items_qolp[i], b->items_qolp[j], user);
    if (c < 0) {
      out[n++] = a->items_qolp[i++];
    } else if (c > 0) {
      out[n++] = b->items_qolp[j++];
    } else {
      ++j;  // an equal item of the other list is dropped
    }
  }
  while (i < a->count_qolp) out[n++] = a->items_qolp[i++];
  while (j < b->count_qolp) out[n++] = b->items_qolp[j++];
  qo::memory::hook_free(ctx, a->items_qolp);
  a->items_qolp = out;
  a->count_qolp = n;
  a->max_qolp = slots;
  return 0;
}

QO_API uint32_t qolpconcat(qoxctx *ctx, qolp *a, qolp *b) {
  const int32_t nb = b->count_qolp;  // b may be a itself
  if (nb == 0) return 0;
  // When b is a, growth also replaces b's array, so b->items_qolp must be read only after this
  // call.
  if (!ensure(ctx, a, a->count_qolp + nb)) return qoxercode(ctx);
  std::memmove(a->items_qolp + a->count_qolp, b->items_qolp, sizeof(uintptr_t) * nb);
  a->count_qolp += nb;
  return 0;
}

QO_API qolp *qolplock(qoxctx *, qolp *l) {
  // Locks nest: the first sets lkitems_qolp, which the editing calls test, and only the last
  // unlock clears it.
  if (l->locks_qolp++ == 0) l->lkitems_qolp = l->items_qolp;
  return l;
}

QO_API int32_t qolpunlock(qoxctx *, qolp *l) {
  if (l->locks_qolp > 0 && --l->locks_qolp == 0) l->lkitems_qolp = nullptr;
  return 0;
}

}  // extern "C"

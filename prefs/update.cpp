// Updates: qopset and qopremove.
//
// qopset is all or nothing.  It first makes everything the change needs
// (a key copy and an entry for a new key, the new value lists, copies of
// handles the record may not take twice) and only then changes the
// record, with steps that cannot fail save the insertion of a new entry,
// which is undone when the second one fails.  So a failure leaves the
// record as it was and the caller its handles.
//
// The record owns each handle once: a handle it already holds anywhere
// other than the values being replaced, or one the caller's list repeats,
// is stored as a copy, and a stored value the caller hands back is kept
// rather than released.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "memory/hooks.h"
#include "prefs/prefs_internal.h"

namespace qo::prefs {
namespace {

using memory::kNoCode;

// What setting the key in one list will do.
struct Plan {
  qolp *list = nullptr;
  int32_t pos = 0;          // the entry's index, or where a new one goes
  qopent *entry = nullptr;  // a new entry, or null when the key is there
  int32_t dup_from = 0;     // entries [dup_from, dup_to) of the key besides pos
  int32_t dup_to = 0;
  qolp *values = nullptr;  // the entry's new value list
};

// Whether h is in the sorted array.
bool holds(const memory::HookVec<uintptr_t> &sorted, uintptr_t h) {
  return std::binary_search(sorted.begin(), sorted.end(), h);
}

// Collects into owned the caller's handles that the record holds as values
// outside the list `except`.  False when owned cannot grow.
bool mark_owned(qopprefs *p, const memory::HookVec<uintptr_t> &caller, const qolp *except,
                memory::HookVec<uintptr_t> *owned) {
  for (qolp *l : {p->uown_qopprefs, p->uplain_qopprefs, p->gown_qopprefs, p->gplain_qopprefs,
                  p->uother_qopprefs}) {
    if (!l) continue;
    for (int32_t i = 0; i < l->count_qolp; ++i) {
      const qolp *v = reinterpret_cast<qopent *>(l->items_qolp[i])->vals_qopent;
      if (!v || v == except) continue;
      for (int32_t j = 0; j < v->count_qolp; ++j)
        if (holds(caller, v->items_qolp[j]) && !owned->push_back(v->items_qolp[j])) return false;
    }
  }
  return true;
}

uintptr_t copy_value(qoxctx *ctx, uintptr_t h) {
  TextRef t(ctx, h);
  if (!t.get()) return 0;
  return new_text(ctx, t.get(), std::strlen(t.get()));
}

void release_plan(qoxctx *ctx, Plan &pl, const qolp *caller) {
  if (pl.values) {
    // Copies are ours; the caller's own handles go back to the caller.
    for (int32_t i = 0; i < pl.values->count_qolp; ++i) {
      const uintptr_t h = pl.values->items_qolp[i];
      if (!caller || i >= caller->count_qolp || caller->items_qolp[i] != h)
        memory::hook_rfree(ctx, h);
    }
    qolpdestroy(ctx, pl.values);
    pl.values = nullptr;
  }
  free_entry(ctx, pl.entry);
  pl.entry = nullptr;
}

// Prepares setting key in list.  False when memory ran out.
bool prepare(qoxctx *ctx, qolp *list, const char *key, Plan *pl) {
  pl->list = list;
  const int32_t found = search(ctx, list, key, &pl->pos);
  if (found < 0) return false;
  if (found) {
    // Entries of the same key lie next to the one found.
    Compare cmp;
    const auto k = reinterpret_cast<uintptr_t>(key);
    const auto u = reinterpret_cast<uintptr_t>(&cmp);
    int32_t lo = pl->pos;
    while (lo > 0 && compare_key(ctx, k, list->items_qolp[lo - 1], u) == 0 && !cmp.failed) --lo;
    int32_t hi = pl->pos + 1;
    while (hi < list->count_qolp && compare_key(ctx, k, list->items_qolp[hi], u) == 0 &&
           !cmp.failed)
      ++hi;
    if (cmp.failed) return false;
    pl->dup_from = lo;
    pl->dup_to = hi;
    return true;
  }
  const uintptr_t k = new_text(ctx, key, std::strlen(key));
  if (!k) return false;
  pl->entry = new_entry(ctx, 0, k, nullptr);
  if (!pl->entry) {
    memory::hook_rfree(ctx, k);
    return false;
  }
  return true;
}

// Fills the plan's new value list.  all_copies: every value is a copy (the
// second of two lists).  False when memory ran out; what it made is then in
// pl->values for release_plan.
bool fill_values(qoxctx *ctx, qopprefs *p, Plan *pl, const qolp *caller, bool all_copies) {
  const int32_t n = caller ? caller->count_qolp : 0;
  pl->values = qolpcreate(ctx, n, nullptr);
  if (!pl->values) return false;
  if (n == 0) return true;
  // The caller's handles, sorted, to ask the record about them in one pass.
  memory::HookVec<uintptr_t> sorted(ctx, kNoCode);
  memory::HookVec<uintptr_t> owned(ctx, kNoCode);
  if (!sorted.resize(n)) return false;
  std::memcpy(sorted.data(), caller->items_qolp, sizeof(uintptr_t) * n);
  std::sort(sorted.begin(), sorted.end());
  const qolp *replaced =
      pl->entry ? nullptr : reinterpret_cast<qopent *>(pl->list->items_qolp[pl->pos])->vals_qopent;
  if (!all_copies) {
    if (!mark_owned(p, sorted, replaced, &owned)) return false;
    std::sort(owned.begin(), owned.end());
  }
  for (int32_t i = 0; i < n; ++i) {
    const uintptr_t h = caller->items_qolp[i];
    bool copy = all_copies || holds(owned, h);
    for (int32_t j = 0; j < i && !copy; ++j) copy = caller->items_qolp[j] == h;
    uintptr_t v = h;
    if (copy) {
      v = copy_value(ctx, h);
      if (!v) return false;
    }
    pl->values->items_qolp[pl->values->count_qolp++] = v;
  }
  return true;
}

// Carries out a prepared plan; cannot fail.
void apply(qoxctx *ctx, Plan &pl) {
  qopent *e = pl.entry ? pl.entry : reinterpret_cast<qopent *>(pl.list->items_qolp[pl.pos]);
  qolp *old = e->vals_qopent;
  if (old) {
    // A stored value handed back stays; the others are released.
    for (int32_t i = 0; i < old->count_qolp; ++i) {
      const uintptr_t h = old->items_qolp[i];
      bool kept = false;
      for (int32_t j = 0; j < pl.values->count_qolp && !kept; ++j)
        kept = pl.values->items_qolp[j] == h;
      if (!kept) memory::hook_rfree(ctx, h);
    }
    qolpdestroy(ctx, old);
  }
  e->vals_qopent = pl.values;
  pl.values = nullptr;
  pl.entry = nullptr;
  if (pl.dup_to > pl.dup_from + 1) {
    // Other entries of the key would answer lookups with their old values.
    for (int32_t i = pl.dup_to; i-- > pl.dup_from;) {
      if (i == pl.pos) continue;
      free_entry(ctx, reinterpret_cast<qopent *>(pl.list->items_qolp[i]));
      qolpdelete(ctx, pl.list, i);
    }
  }
}

}  // namespace
}  // namespace qo::prefs

extern "C" {

QO_API uint16_t qopset(qopprefs *p, const char *key, qolp *values, uint16_t flags) {
  using namespace qo::prefs;
  if (!p || !key) return 1;
  qoxctx *ctx = p->ctx_qopprefs;
  const bool own = (flags & QOP_OWN) != 0;
  const bool plain = (flags & QOP_PLAIN) != 0;
  if (!own && !plain) return 0;
  // Only what reads back as the same entry is accepted.
  const int32_t word = is_word(ctx, key);
  if (word < 0) return 2;
  if (!word || is_product(ctx, p->prod_qopprefs, key, std::strlen(key))) return 1;
  if (own) {
    const int32_t prod = is_word(ctx, p->prod_qopprefs);
    if (prod < 0) return 2;
    if (!prod) return 1;
  }
  Plan plans[2];
  int32_t n = 0;
  bool ok = true;
  if (own) ok = prepare(ctx, p->uown_qopprefs, key, &plans[n++]);
  if (ok && plain) ok = prepare(ctx, p->uplain_qopprefs, key, &plans[n++]);
  for (int32_t i = 0; ok && i < n; ++i) ok = fill_values(ctx, p, &plans[i], values, i > 0);
  // New entries go in last: an insertion is the one step that may fail.
  int32_t inserted = 0;
  for (; ok && inserted < n; ++inserted) {
    Plan &pl = plans[inserted];
    if (!pl.entry) continue;
    if (qolpinsert(ctx, pl.list, pl.pos, reinterpret_cast<uintptr_t>(pl.entry)) != 0) ok = false;
    if (!ok) break;
  }
  if (!ok) {
    for (int32_t i = inserted; i-- > 0;)
      if (plans[i].entry) qolpdelete(ctx, plans[i].list, plans[i].pos);
    for (int32_t i = 0; i < n; ++i) release_plan(ctx, plans[i], i == 0 ? values : nullptr);
    return 2;
  }
  for (int32_t i = 0; i < n; ++i) apply(ctx, plans[i]);
  return 0;
}

QO_API uint16_t qopremove(qopprefs *p, const char *key, uint16_t flags) {
  using namespace qo::prefs;
  if (!p || !key) return 1;
  qolp *list = nullptr;
  if (flags & QOP_USER) {
    list = (flags & QOP_OWN)     ? p->uown_qopprefs
           : (flags & QOP_PLAIN) ? p->uplain_qopprefs
                                 : nullptr;
  } else if (flags & QOP_GLOBAL) {
    list = (flags & QOP_OWN)     ? p->gown_qopprefs
           : (flags & QOP_PLAIN) ? p->gplain_qopprefs
                                 : nullptr;
  }
  if (!list) return 1;
  qoxctx *ctx = p->ctx_qopprefs;
  // Every entry of the key goes: one left behind would still answer.
  for (;;) {
    int32_t pos = 0;
    const int32_t found = search(ctx, list, key, &pos);
    if (found < 0) return 2;
    if (!found) return 0;
    free_entry(ctx, reinterpret_cast<qopent *>(list->items_qolp[pos]));
    qolpdelete(ctx, list, pos);
  }
}

}  // extern "C"

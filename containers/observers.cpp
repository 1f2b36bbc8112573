// Observers and lists of observers.
//
// An observer is a callback with an event mask, a user word and a tag.
// Lists of them are ordinary lists whose items are observer addresses.
//
// Notifying a list takes a snapshot of the observers that want the event
// before any callback runs, so a callback may change the list freely:
// observers added are not in the snapshot, and an observer removed is
// skipped because it is no longer a member.  Membership alone cannot tell a
// destroyed observer from a new one that the allocator placed at the same
// address, so every notification in progress is registered in the context
// (in its property registry, innermost first), and destroying an observer
// clears it from every registered snapshot; destroying the list itself
// ends the notifications of that list.  A snapshot is one block from the
// context's hooks, so a callback that leaves by a non-local jump leaks it
// but leaves nothing dangling.
#include <cstddef>

#include "frame/ids.h"
#include "frame/push.h"
#include "memory/hooks.h"
#include "qolp.h"
#include "qoob.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxpr.h"

namespace {


// Registry key of the innermost notification in progress.
constexpr uint32_t kWalkKey = qo::ids::encode("depob", 0);

// One notification in progress, followed in its block by the snapshot:
// count observers, each null once it has been destroyed.
struct Walk {
  qolp *list;   // null once a callback destroyed the list
  Walk *outer;  // the notification this one runs inside, or null
  int32_t count;

  qoob **observers() { return reinterpret_cast<qoob **>(this + 1); }
};
static_assert(sizeof(Walk) % alignof(qoob *) == 0);

Walk *innermost(qoxctx *ctx) { return reinterpret_cast<Walk *>(qoxprget(ctx, kWalkKey)); }

qoob *item(const qolp *list, int32_t i) { return reinterpret_cast<qoob *>(list->items_qolp[i]); }

// Whether ob is in the list; unlike qolpismember, leaves the cursor alone,
// so a caller's walk of the list survives a notification.
bool member(const qolp *list, const qoob *ob) {
  for (int32_t i = 0; i < list->count_qolp; ++i)
    if (item(list, i) == ob) return true;
  return false;
}

bool matches(const qoob *ob, const qoobattr *p) {
  const uint32_t m = p ? p->mask_qoobattr : 0;
  if ((m & QOOBATTR_EVMASK) && ob->mask_qoob != p->evmask_qoobattr) return false;
  if ((m & QOOBATTR_FN) && ob->fn_qoob != p->fn_qoobattr) return false;
  if ((m & QOOBATTR_USER) && ob->user_qoob != p->user_qoobattr) return false;
  if ((m & QOOBATTR_TAG) && ob->tag_qoob != p->tag_qoobattr) return false;
  return true;
}

// Takes the snapshot of the observers of list that want event.  Null, with
// the list family's code pushed, when there is no memory for it.
Walk *take_snapshot(qoxctx *ctx, qolp *list, uint32_t event) {
  const int32_t n = list->count_qolp;
  const size_t size = sizeof(Walk) + sizeof(qoob *) * static_cast<size_t>(n);
  auto *w =
      static_cast<Walk *>(qo::memory::hook_alloc(ctx, static_cast<uint32_t>(size), QOXNM_ALLOC));
  if (!w) {
    qo::push(ctx, QOL_NOMEM);
    return nullptr;
  }
  w->list = list;
  w->outer = innermost(ctx);
  w->count = 0;
  qolplock(ctx, list);
  for (int32_t i = 0; i < n; ++i) {
    qoob *ob = item(list, i);
    if (ob && (ob->mask_qoob & event)) w->observers()[w->count++] = ob;
  }
  qolpunlock(ctx, list);
  return w;
}

// Unregisters w (the innermost notification) and frees it.
void end_walk(qoxctx *ctx, Walk *w) {
  if (w->outer)
    qoxprset(ctx, kWalkKey, reinterpret_cast<uintptr_t>(w->outer), nullptr);
  else
    qoxprremove(ctx, kWalkKey);
  qo::memory::hook_free(ctx, w);
}

}  // namespace

extern "C" {

QO_API qoob *qoobcreate(qoxctx *ctx, const qoobattr *attr) {
  constexpr uint32_t kNeeded = QOOBATTR_EVMASK | QOOBATTR_FN;
  if (!attr || (attr->mask_qoobattr & kNeeded) != kNeeded) {
    qo::push(ctx, DEPOB_INCOMPLETE);
    return nullptr;
  }
  auto *ob = static_cast<qoob *>(qo::memory::hook_alloc(ctx, sizeof(qoob), QOXNM_ALLOC));
  if (!ob) return nullptr;
  ob->mask_qoob = attr->evmask_qoobattr;
  ob->fn_qoob = attr->fn_qoobattr;
  ob->user_qoob = (attr->mask_qoobattr & QOOBATTR_USER) ? attr->user_qoobattr : 0;
  ob->tag_qoob = (attr->mask_qoobattr & QOOBATTR_TAG) ? attr->tag_qoobattr : 0;
  return ob;
}

QO_API uint32_t qoobget(qoxctx *, qoob *ob, qoobattr *attr) {
  if (!ob || !attr) return 0;
  const uint32_t m = attr->mask_qoobattr;
  if (m & QOOBATTR_EVMASK) attr->evmask_qoobattr = ob->mask_qoob;
  if (m & QOOBATTR_FN) attr->fn_qoobattr = ob->fn_qoob;
  if (m & QOOBATTR_USER) attr->user_qoobattr = ob->user_qoob;
  if (m & QOOBATTR_TAG) attr->tag_qoobattr = ob->tag_qoob;
  return 0;
}

QO_API uint32_t qoobset(qoxctx *, qoob *ob, const qoobattr *attr) {
  if (!ob || !attr) return 0;
  const uint32_t m = attr->mask_qoobattr;
  if (m & QOOBATTR_EVMASK) ob->mask_qoob = attr->evmask_qoobattr;
  if (m & QOOBATTR_FN) ob->fn_qoob = attr->fn_qoobattr;
  if (m & QOOBATTR_USER) ob->user_qoob = attr->user_qoobattr;
  if (m & QOOBATTR_TAG) ob->tag_qoob = attr->tag_qoobattr;
  return 0;
}

QO_API uint32_t qoobdestroy(qoxctx *ctx, qoob *ob) {
  if (!ob) return 0;
  for (Walk *w = innermost(ctx); w; w = w->outer)
    for (int32_t i = 0; i < w->count; ++i)
      if (w->observers()[i] == ob) w->observers()[i] = nullptr;
  qo::memory::hook_free(ctx, ob);
  return 0;
}

QO_API uint32_t qoobnotify(qoxctx *ctx, qoob *ob, uintptr_t data, uint32_t event) {
  if (!ob || !ob->fn_qoob) return 0;
  return ob->fn_qoob(ctx, ob->user_qoob, event, data, ob->tag_qoob);
}

QO_API uint32_t qoobappend(qoxctx *ctx, qolp *list, const qoobattr *attr) {
  qoob *ob = qoobcreate(ctx, attr);
  if (!ob) return qoxercode(ctx);
  const uint32_t rc = qolpinsert(ctx, list, QOLP_APPEND, reinterpret_cast<uintptr_t>(ob));
  if (rc != 0) qoobdestroy(ctx, ob);
  return rc;
}

QO_API uint32_t qoobremove(qoxctx *ctx, qolp *list, uintptr_t user) {
  // Walking a copy keeps the indexes steady while the list shrinks.
  qolp *copy = qolpcpy(ctx, list);
  if (!copy) return qoxercode(ctx);
  uint32_t rc = 0;
  for (int32_t i = 0; i < copy->count_qolp && rc == 0; ++i) {
    qoob *ob = item(copy, i);
    // Only a member is known to be alive: a second copy of an observer
    // already destroyed must not be read.
    if (!ob || !member(list, ob) || ob->user_qoob != user) continue;
    while (rc == 0 && member(list, ob)) {
      if (qolpfdelete(ctx, list, reinterpret_cast<uintptr_t>(ob)) < 0) rc = qoxercode(ctx);
    }
    if (rc == 0) qoobdestroy(ctx, ob);
  }
  qolpdestroy(ctx, copy);
  return rc;
}

QO_API uint32_t qoobfind(qoxctx *, qolp *list, const qoobattr *pattern, qoob **out) {
  qoob *found = nullptr;
  for (int32_t i = 0; list && i < list->count_qolp && !found; ++i) {
    qoob *ob = item(list, i);
    if (ob && matches(ob, pattern)) found = ob;
  }
  if (out) *out = found;
  return 0;
}

QO_API uint32_t qoobldestroy(qoxctx *ctx, qolp *list) {
  if (!list) return 0;
  for (Walk *w = innermost(ctx); w; w = w->outer)
    if (w->list == list) w->list = nullptr;
  for (int32_t i = 0; i < list->count_qolp; ++i) qoobdestroy(ctx, item(list, i));
  return static_cast<uint32_t>(qolpdestroy(ctx, list));
}

QO_API uint32_t qooblnotify(qoxctx *ctx, qolp *list, uintptr_t data, uint32_t event) {
  if (!list) return 0;
  const int32_t errors = qoxernerrors(ctx);
  Walk *w = take_snapshot(ctx, list, event);
  if (!w) return qoxercode(ctx);
  if (qoxprset(ctx, kWalkKey, reinterpret_cast<uintptr_t>(w), nullptr) != 0) {
    qo::memory::hook_free(ctx, w);
    return qoxercode(ctx);
  }
  for (int32_t i = 0; i < w->count && w->list; ++i) {
    qoob *ob = w->observers()[i];
    if (!ob || !member(w->list, ob)) continue;
    if (qoobnotify(ctx, ob, data, event) == DEPOB_STOP) {
      end_walk(ctx, w);
      return qoxercode(ctx);
    }
  }
  end_walk(ctx, w);
  if (qoxernerrors(ctx) > errors) return qo::push(ctx, DEPOB_ERRORS);
  return 0;
}

}  // extern "C"

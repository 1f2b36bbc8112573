// Allocation logs and the transactions over them.
//
// Each context keeps two logs, one for ordinary and one for relocatable
// memory.  A transaction writes a mark into both; every logged allocation,
// free, lock and dereference after it appends one entry.  Commit drops the
// entries back to the newest mark; rollback walks back to it and undoes each
// event: allocations are freed, locks unlocked, dereferences ended.  An event
// that undid an earlier one (a free of a block allocated in the log, an
// unlock of a logged lock) cancels that earlier entry, so nothing is undone
// twice.
//
// Room for an entry is always reserved before the event happens: when a log
// cannot grow, the event is not performed at all, so the log never misses
// something a rollback would have to undo.
#include <cstdint>

#include "platform/os.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxmem.h"

namespace {

// A log that cannot grow: the event is refused with QOXML_GROW.
uint32_t push_grow(qoxctx *ctx) {
  qoxer0push(ctx, QOXML_GROW);
  return qoxercode(ctx);
}

// The two logs differ only in their entry type, fields and growth step.
struct OrdinaryLog {
  using Entry = qoxnlent;
  static constexpr int32_t kStep = QOXNL_STEP;
  static int32_t &count(qoxctx *c) { return c->nlcount_qoxctx; }
  static int32_t &cap(qoxctx *c) { return c->nlcap_qoxctx; }
  static Entry *&log(qoxctx *c) { return c->nllog_qoxctx; }
};

struct RelocatableLog {
  using Entry = qoxrlent;
  static constexpr int32_t kStep = QOXRL_STEP;
  static int32_t &count(qoxctx *c) { return c->rlcount_qoxctx; }
  static int32_t &cap(qoxctx *c) { return c->rlcap_qoxctx; }
  static Entry *&log(qoxctx *c) { return c->rllog_qoxctx; }
};

template <class L>
uint32_t reserve(qoxctx *ctx) {
  if (L::count(ctx) < L::cap(ctx)) return 0;
  const int32_t cap = L::cap(ctx) + L::kStep;
  void *grown = os_realloc(L::log(ctx), sizeof(typename L::Entry) * static_cast<size_t>(cap));
  if (!grown) return push_grow(ctx);
  L::log(ctx) = static_cast<typename L::Entry *>(grown);
  L::cap(ctx) = cap;
  return 0;
}

template <class L>
uint32_t init(qoxctx *ctx) {
  L::log(ctx) = static_cast<typename L::Entry *>(os_calloc(L::kStep, sizeof(typename L::Entry)));
  if (!L::log(ctx)) return QOXRM_INIT;
  L::cap(ctx) = L::kStep;
  L::count(ctx) = 0;
  return 0;
}

template <class L>
void destroy(qoxctx *ctx) {
  os_free(L::log(ctx));
  L::log(ctx) = nullptr;
  L::cap(ctx) = 0;
  L::count(ctx) = 0;
}

bool logging_on(const qoxctx *ctx) { return ctx->mloff_qoxctx == 0; }

// Appends one ordinary entry; the caller reserved room.  An exhausted log
// is grown here rather than written past.
void nl_append(qoxctx *ctx, void *addr, uint8_t kind) {
  if (ctx->nlcount_qoxctx >= ctx->nlcap_qoxctx && reserve<OrdinaryLog>(ctx) != 0) return;
  qoxnlent &e = ctx->nllog_qoxctx[ctx->nlcount_qoxctx++];
  e.addr_qoxnlent = addr;
  e.kind_qoxnlent = kind;
}

void rl_append(qoxctx *ctx, uintptr_t handle, uint32_t kind) {
  if (ctx->rlcount_qoxctx >= ctx->rlcap_qoxctx && reserve<RelocatableLog>(ctx) != 0) return;
  qoxrlent &e = ctx->rllog_qoxctx[ctx->rlcount_qoxctx++];
  e.handle_qoxrlent = handle;
  e.kind_qoxrlent = kind;
}

int32_t nl_mark(qoxctx *ctx) {
  for (int32_t i = ctx->nlcount_qoxctx - 1; i >= 0; --i)
    if (ctx->nllog_qoxctx[i].kind_qoxnlent == QOXNL_MARK) return i;
  return -1;
}

int32_t rl_mark(qoxctx *ctx) {
  for (int32_t i = ctx->rlcount_qoxctx - 1; i >= 0; --i)
    if (ctx->rllog_qoxctx[i].kind_qoxrlent == QOXRL_MARK) return i;
  return -1;
}

// Cancels the newest allocation of addr below index `below`: the block it
// made was freed later, so a rollback must not free it again.
void nl_cancel(qoxctx *ctx, int32_t below, void *addr) {
  for (int32_t i = below - 1; i >= 0; --i) {
    qoxnlent &e = ctx->nllog_qoxctx[i];
    if (e.kind_qoxnlent == QOXNL_ALLOC && e.addr_qoxnlent == addr) {
      e.kind_qoxnlent = QOXNL_CANCEL;
      return;
    }
  }
}

// Cancels the newest entry of `kind` for the handle below index `below`.
void rl_cancel(qoxctx *ctx, int32_t below, uintptr_t handle, uint32_t kind) {
  for (int32_t i = below - 1; i >= 0; --i) {
    qoxrlent &e = ctx->rllog_qoxctx[i];
    if (e.kind_qoxrlent == kind && e.handle_qoxrlent == handle) {
      e.kind_qoxrlent = QOXRL_CANCEL;
      return;
    }
  }
}

}  // namespace

extern "C" {

// ---- ordinary memory ----

QO_API uint32_t qoxnlrserve(qoxctx *ctx) { return reserve<OrdinaryLog>(ctx); }
QO_API uint32_t qoxnlinit(qoxctx *ctx) { return init<OrdinaryLog>(ctx); }
QO_API void qoxnldestroy(qoxctx *ctx) { destroy<OrdinaryLog>(ctx); }

QO_API void *qoxnlalloc(qoxctx *ctx, uint32_t size) {
  if (!logging_on(ctx)) return ctx->alloc_qoxctx(ctx, size);
  if (qoxnlrserve(ctx) != 0) return nullptr;
  void *p = ctx->alloc_qoxctx(ctx, size);
  if (p) nl_append(ctx, p, QOXNL_ALLOC);
  return p;
}

QO_API int32_t qoxnlfree(qoxctx *ctx, void *ptr) {
  if (!ptr) return 0;
  if (!logging_on(ctx)) return ctx->free_qoxctx(ctx, ptr);
  if (uint32_t rc = qoxnlrserve(ctx)) return static_cast<int32_t>(rc);
  nl_append(ctx, ptr, QOXNL_FREE);
  return ctx->free_qoxctx(ctx, ptr);
}

QO_API void qoxnllog(qoxctx *ctx, uint32_t event, void *addr, void *newaddr) {
  switch (event) {
    case QOXML_NMALLOC:
      nl_append(ctx, addr, QOXNL_ALLOC);
      break;
    case QOXML_NMFREE:
      nl_append(ctx, addr, QOXNL_FREE);
      break;
    case QOXML_NMREALLOC:
      // A move rewrites the newest allocation of the old address, in any
      // transaction, so that a rollback frees the block where it now is.
      if (!newaddr || newaddr == addr) break;
      for (int32_t i = ctx->nlcount_qoxctx - 1; i >= 0; --i) {
        qoxnlent &e = ctx->nllog_qoxctx[i];
        if (e.kind_qoxnlent == QOXNL_ALLOC && e.addr_qoxnlent == addr) {
          e.addr_qoxnlent = newaddr;
          break;
        }
      }
      break;
    default:
      break;
  }
}

QO_API void *qoxnlrealloc(qoxctx *ctx, void *ptr, uint32_t size) {
  void *p = ctx->realloc_qoxctx(ctx, ptr, size);
  if (logging_on(ctx)) qoxnllog(ctx, QOXML_NMREALLOC, ptr, p);
  return p;
}

QO_API void qoxnlend(qoxctx *ctx) {
  const int32_t mark = nl_mark(ctx);
  ctx->nlcount_qoxctx = mark < 0 ? 0 : mark;
}

QO_API void qoxnlrollback(qoxctx *ctx) {
  int32_t i = ctx->nlcount_qoxctx - 1;
  for (; i >= 0; --i) {
    qoxnlent &e = ctx->nllog_qoxctx[i];
    if (e.kind_qoxnlent == QOXNL_MARK) break;
    if (e.kind_qoxnlent == QOXNL_ALLOC) {
      ctx->free_qoxctx(ctx, e.addr_qoxnlent);
    } else if (e.kind_qoxnlent == QOXNL_FREE) {
      nl_cancel(ctx, i, e.addr_qoxnlent);
    }
  }
  ctx->nlcount_qoxctx = i < 0 ? 0 : i;
}

// ---- relocatable memory ----

QO_API uint32_t qoxrlrserve(qoxctx *ctx) { return reserve<RelocatableLog>(ctx); }
QO_API uint32_t qoxrlinit(qoxctx *ctx) { return init<RelocatableLog>(ctx); }
QO_API void qoxrldestroy(qoxctx *ctx) { destroy<RelocatableLog>(ctx); }

QO_API void qoxrlmlog(qoxctx *ctx, uint32_t event, uintptr_t handle, uintptr_t newhandle) {
  switch (event) {
    case QOXML_RMALLOC:
      rl_append(ctx, handle, QOXRL_ALLOC);
      break;
    case QOXML_RMFREE:
      rl_append(ctx, handle, QOXRL_FREE);
      break;
    case QOXML_RMLOCK:
      rl_append(ctx, handle, QOXRL_LOCK);
      break;
    case QOXML_RMUNLOCK:
      rl_append(ctx, handle, QOXRL_UNLOCK);
      break;
    case QOXML_RMBEGDEREF:
      rl_append(ctx, handle, QOXRL_BEGDEREF);
      break;
    case QOXML_RMENDDEREF:
      rl_append(ctx, handle, QOXRL_ENDDEREF);
      break;
    case QOXML_RMREALLOC:
      if (!newhandle || newhandle == handle) break;
      for (int32_t i = ctx->rlcount_qoxctx - 1; i >= 0; --i) {
        qoxrlent &e = ctx->rllog_qoxctx[i];
        if (e.kind_qoxrlent == QOXRL_ALLOC && e.handle_qoxrlent == handle) {
          e.handle_qoxrlent = newhandle;
          break;
        }
      }
      break;
    default:
      break;
  }
}

QO_API uintptr_t qoxrlalloc(qoxctx *ctx, uint32_t size) {
  if (!logging_on(ctx)) return ctx->ralloc_qoxctx(ctx, size);
  if (qoxrlrserve(ctx) != 0) return 0;
  uintptr_t h = ctx->ralloc_qoxctx(ctx, size);
  if (h) rl_append(ctx, h, QOXRL_ALLOC);
  return h;
}

QO_API int32_t qoxrlfree(qoxctx *ctx, uintptr_t handle) {
  if (!handle) return 0;
  if (!logging_on(ctx)) return ctx->rfree_qoxctx(ctx, handle);
  if (uint32_t rc = qoxrlrserve(ctx)) return static_cast<int32_t>(rc);
  rl_append(ctx, handle, QOXRL_FREE);
  return ctx->rfree_qoxctx(ctx, handle);
}

QO_API uintptr_t qoxrlrealloc(qoxctx *ctx, uintptr_t handle, uint32_t size) {
  uintptr_t h = ctx->rrealloc_qoxctx(ctx, handle, size);
  if (logging_on(ctx)) qoxrlmlog(ctx, QOXML_RMREALLOC, handle, h);
  return h;
}

QO_API void *qoxrllock(qoxctx *ctx, uintptr_t handle) {
  if (!logging_on(ctx)) return ctx->rlock_qoxctx(ctx, handle);
  if (qoxrlrserve(ctx) != 0) return nullptr;
  void *p = ctx->rlock_qoxctx(ctx, handle);
  if (p) rl_append(ctx, handle, QOXRL_LOCK);
  return p;
}

QO_API void *qoxrlbeginderef(qoxctx *ctx, uintptr_t handle) {
  if (!logging_on(ctx)) return ctx->rbegderef_qoxctx(ctx, handle);
  if (qoxrlrserve(ctx) != 0) return nullptr;
  void *p = ctx->rbegderef_qoxctx(ctx, handle);
  if (p) rl_append(ctx, handle, QOXRL_BEGDEREF);
  return p;
}

QO_API int32_t qoxrlunlock(qoxctx *ctx, uintptr_t handle) {
  if (!logging_on(ctx)) return ctx->runlock_qoxctx(ctx, handle);
  if (qoxrlrserve(ctx) != 0) return 0;
  int32_t rc = ctx->runlock_qoxctx(ctx, handle);
  rl_append(ctx, handle, QOXRL_UNLOCK);
  return rc;
}

QO_API int32_t qoxrlendderef(qoxctx *ctx, uintptr_t handle) {
  if (!logging_on(ctx)) return ctx->rendderef_qoxctx(ctx, handle);
  if (qoxrlrserve(ctx) != 0) return 0;
  int32_t rc = ctx->rendderef_qoxctx(ctx, handle);
  rl_append(ctx, handle, QOXRL_ENDDEREF);
  return rc;
}

QO_API void qoxrleend(qoxctx *ctx) {
  const int32_t mark = rl_mark(ctx);
  ctx->rlcount_qoxctx = mark < 0 ? 0 : mark;
}

QO_API void qoxrlrollback(qoxctx *ctx) {
  int32_t i = ctx->rlcount_qoxctx - 1;
  for (; i >= 0; --i) {
    qoxrlent &e = ctx->rllog_qoxctx[i];
    const uintptr_t h = e.handle_qoxrlent;
    switch (e.kind_qoxrlent) {
      case QOXRL_ALLOC:
        ctx->rfree_qoxctx(ctx, h);
        continue;
      case QOXRL_LOCK:
        ctx->runlock_qoxctx(ctx, h);
        continue;
      case QOXRL_BEGDEREF:
        ctx->rendderef_qoxctx(ctx, h);
        continue;
      case QOXRL_FREE:
        rl_cancel(ctx, i, h, QOXRL_ALLOC);
        continue;
      case QOXRL_UNLOCK:
        rl_cancel(ctx, i, h, QOXRL_LOCK);
        continue;
      case QOXRL_ENDDEREF:
        rl_cancel(ctx, i, h, QOXRL_BEGDEREF);
        continue;
      case QOXRL_MARK:
        break;
      default:
        continue;
    }
    break;
  }
  ctx->rlcount_qoxctx = i < 0 ? 0 : i;
}

// ---- transactions ----

QO_API uint32_t qoxmlbegin(qoxctx *ctx) {
  if (!logging_on(ctx)) return 0;
  if (qoxnlrserve(ctx) != 0 || qoxrlrserve(ctx) != 0) return push_grow(ctx);
  nl_append(ctx, nullptr, QOXNL_MARK);
  rl_append(ctx, 0, QOXRL_MARK);
  return 0;
}

QO_API void qoxmlend(qoxctx *ctx) {
  if (!logging_on(ctx)) return;
  qoxnlend(ctx);
  qoxrleend(ctx);
}

QO_API void qoxmlrollback(qoxctx *ctx) {
  if (!logging_on(ctx)) return;
  qoxnlrollback(ctx);
  qoxrlrollback(ctx);
}

QO_API void qoxmloff(qoxctx *ctx) { ++ctx->mloff_qoxctx; }

QO_API void qoxmlon(qoxctx *ctx) {
  if (ctx->mloff_qoxctx > 0) --ctx->mloff_qoxctx;
}

QO_API uint32_t qoxmlinit(qoxctx *ctx) {
  ctx->mloff_qoxctx = 0;
  if (qoxnlinit(ctx) != 0) return QOXRM_INIT;
  if (qoxrlinit(ctx) != 0) {
    qoxnldestroy(ctx);
    return QOXRM_INIT;
  }
  return 0;
}

QO_API void qoxmldestroy(qoxctx *ctx) {
  qoxnldestroy(ctx);
  qoxrldestroy(ctx);
}

}  // extern "C"

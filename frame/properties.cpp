// The property registry of a context: values under 32-bit keys, kept in
// insertion order, each with an optional destructor that runs on a value
// when it is replaced or removed and when the context goes away.
//
// The registry's array comes from the bootstrap allocator and grows with
// the C library, like the rest of the context's own bookkeeping.
#include <cstring>

#include "frame/push.h"
#include "platform/os.h"
#include "qox.h"
#include "qoxmem.h"
#include "qoxpr.h"

namespace {

constexpr int32_t kStep = 20;

int32_t find(qoxctx *ctx, uint32_t key) {
  for (int32_t i = 0; i < ctx->prcount_qoxctx; ++i)
    if (ctx->prtab_qoxctx[i].key_qoxprent == key) return i;
  return -1;
}

void release(qoxctx *ctx, const qoxprent &e) {
  if (e.dtor_qoxprent && e.value_qoxprent) e.dtor_qoxprent(ctx, e.value_qoxprent);
}

}  // namespace

extern "C" {

QO_API uint32_t qoxprinit(qoxctx *ctx) {
  ctx->prtab_qoxctx = static_cast<qoxprent *>(qoxbmalloc(sizeof(qoxprent) * kStep));
  if (!ctx->prtab_qoxctx) return QOXNM_REALLOC;
  ctx->prcap_qoxctx = kStep;
  ctx->prcount_qoxctx = 0;
  return 0;
}

QO_API void qoxprdestroy(qoxctx *ctx) {
  // Destructors may set or remove properties of their own; walk by index
  // and re-read the count each time.
  for (int32_t i = 0; i < ctx->prcount_qoxctx; ++i) {
    const qoxprent e = ctx->prtab_qoxctx[i];
    ctx->prtab_qoxctx[i].value_qoxprent = 0;
    release(ctx, e);
  }
  qoxbmfree(ctx->prtab_qoxctx);
  ctx->prtab_qoxctx = nullptr;
  ctx->prcap_qoxctx = 0;
  ctx->prcount_qoxctx = 0;
}

QO_API uint32_t qoxprset(qoxctx *ctx, uint32_t key, uintptr_t value, qoxprdtorfn dtor) {
  const int32_t i = find(ctx, key);
  if (i >= 0) {
    const qoxprent old = ctx->prtab_qoxctx[i];
    ctx->prtab_qoxctx[i].value_qoxprent = value;
    ctx->prtab_qoxctx[i].dtor_qoxprent = dtor;
    release(ctx, old);
    return 0;
  }
  if (ctx->prcount_qoxctx == ctx->prcap_qoxctx) {
    const int32_t cap = ctx->prcap_qoxctx + kStep;
    void *grown = os_realloc(ctx->prtab_qoxctx,
                                          sizeof(qoxprent) * static_cast<size_t>(cap));
    if (!grown) return qo::push(ctx, QOXPR_GROW);
    ctx->prtab_qoxctx = static_cast<qoxprent *>(grown);
    ctx->prcap_qoxctx = cap;
  }
  qoxprent &e = ctx->prtab_qoxctx[ctx->prcount_qoxctx++];
  e.key_qoxprent = key;
  e.value_qoxprent = value;
  e.dtor_qoxprent = dtor;
  return 0;
}

QO_API uintptr_t qoxprget(qoxctx *ctx, uint32_t key) {
  const int32_t i = find(ctx, key);
  return i < 0 ? 0 : ctx->prtab_qoxctx[i].value_qoxprent;
}

QO_API int32_t qoxprexists(qoxctx *ctx, uint32_t key) { return find(ctx, key) >= 0 ? 1 : 0; }

QO_API void qoxprremove(qoxctx *ctx, uint32_t key) {
  const int32_t i = find(ctx, key);
  if (i < 0) return;
  const qoxprent old = ctx->prtab_qoxctx[i];
  std::memmove(ctx->prtab_qoxctx + i, ctx->prtab_qoxctx + i + 1,
               sizeof(qoxprent) * static_cast<size_t>(ctx->prcount_qoxctx - i - 1));
  --ctx->prcount_qoxctx;
  release(ctx, old);
}

QO_API void qoxpriterate(qoxctx *ctx, qoxpriterfn fn, uintptr_t user) {
  for (int32_t i = 0; i < ctx->prcount_qoxctx; ++i) {
    const qoxprent &e = ctx->prtab_qoxctx[i];
    fn(ctx, e.key_qoxprent, e.value_qoxprent, user);
  }
}

}  // extern "C"

// The task-memory heap object: the platform's task allocator behind an
// object that carries its own table of operations, so that a caller can
// hand it to code that knows only the table.
//
// The object is allocated from the allocator it wraps, and its private part
// holds that allocator and the platform entry points that release it.  So
// freeing reads the private part into locals first: after the object's own
// block is gone, nothing may be read from it.
//
// Every failure is pushed on the context passed to the call; the context
// kept in the object is only handed back to callers of the table.
#include <cstring>

#include "platform/taskmem.h"
#include "qoxer.h"
#include "sqohm.h"

namespace qo::memory {
namespace {

// The private part of an object, or null (and 0x941C7601 pushed) when the
// object is null or has none.
const sqohmpriv *private_part(qoxctx *ctx, const sqohmobj *obj) {
  const sqohmpriv *priv = obj ? obj->priv_sqohmobj : nullptr;
  if (!priv || !priv->alloc_sqohmpriv) {
    qoxer0push(ctx, SQOHM_NULLARG);
    return nullptr;
  }
  return priv;
}

const taskmem_methods &methods(const sqohmpriv *priv) { return *priv->alloc_sqohmpriv->methods; }

// Undoes the steps of creation that succeeded.
void undo(const sqohmpriv &part, bool initialised) {
  if (initialised) part.uninit_sqohmpriv();
  taskmem_unload(part.lib_sqohmpriv);
}

}  // namespace
}  // namespace qo::memory

extern "C" {

QO_API sqohmobj *sqohmi(qoxctx *ctx, uint32_t flags) {
  using qo::memory::undo;
  sqohmpriv part = {};
  part.lib_sqohmpriv = taskmem_load();
  if (!part.lib_sqohmpriv) {
    qoxer0push(ctx, SQOHM_NOTASK);
    return nullptr;
  }
  part.init_sqohmpriv = taskmem_initialize;
  part.uninit_sqohmpriv = taskmem_uninitialize;
  part.getalloc_sqohmpriv = taskmem_get_malloc;
  if (part.init_sqohmpriv(nullptr) < 0) {
    undo(part, false);
    qoxer0push(ctx, SQOHM_NOTASK);
    return nullptr;
  }
  const uint32_t memctx = (flags & SQOHM_SHARED) ? TASKMEM_SHARED : TASKMEM_TASK;
  if (part.getalloc_sqohmpriv(memctx, &part.alloc_sqohmpriv) < 0 || !part.alloc_sqohmpriv) {
    undo(part, true);
    qoxer0push(ctx, SQOHM_NOTASK);
    return nullptr;
  }
  sqohmtask *alloc = part.alloc_sqohmpriv;
  auto *obj = static_cast<sqohmobj *>(alloc->methods->alloc(alloc, sizeof(sqohmobj)));
  if (!obj) {
    alloc->methods->release(alloc);
    undo(part, true);
    qoxer0push(ctx, SQOHM_NOMEM);
    return nullptr;
  }
  *obj = sqohmobj{};
  obj->ctx_sqohmobj = ctx;
  obj->priv_sqohmobj = &obj->part_sqohmobj;
  obj->i_sqohmobj = sqohmi;
  obj->f_sqohmobj = sqohmf;
  obj->al_sqohmobj = sqohmal;
  obj->ra_sqohmobj = sqohmra;
  obj->fr_sqohmobj = sqohmfr;
  obj->gs_sqohmobj = sqohmgs;
  obj->hm_sqohmobj = sqohmhm;
  obj->cp_sqohmobj = sqohmcp;
  obj->gp_sqohmobj = sqohmgp;
  obj->ow_sqohmobj = sqohmow;
  obj->or_sqohmobj = sqohmor;
  obj->part_sqohmobj = part;
  return obj;
}

QO_API void sqohmf(qoxctx *ctx, sqohmobj **objp) {
  if (!objp || !*objp) {
    qoxer0push(ctx, SQOHM_NULLARG);
    return;
  }
  const sqohmpriv *priv = qo::memory::private_part(ctx, *objp);
  if (!priv) return;
  // The object lives in the allocator's memory: take what releasing needs
  // before freeing it.
  const sqohmpriv part = *priv;
  part.alloc_sqohmpriv->methods->free(part.alloc_sqohmpriv, *objp);
  *objp = nullptr;
  part.alloc_sqohmpriv->methods->release(part.alloc_sqohmpriv);
  if (part.uninit_sqohmpriv) part.uninit_sqohmpriv();
  taskmem_unload(part.lib_sqohmpriv);
}

QO_API void *sqohmal(qoxctx *ctx, sqohmobj *obj, uint32_t size) {
  const sqohmpriv *priv = qo::memory::private_part(ctx, obj);
  if (!priv) return nullptr;
  void *p = qo::memory::methods(priv).alloc(priv->alloc_sqohmpriv, size);
  if (!p) qoxer0push(ctx, SQOHM_NOMEM);
  return p;
}

QO_API void *sqohmra(qoxctx *ctx, sqohmobj *obj, void *ptr, uint32_t size) {
  const sqohmpriv *priv = qo::memory::private_part(ctx, obj);
  if (!priv) return nullptr;
  if (!ptr) {
    qoxer0push(ctx, SQOHM_NULLARG);
    return nullptr;
  }
  const taskmem_methods &m = qo::memory::methods(priv);
  if (m.get_size(priv->alloc_sqohmpriv, ptr) == TASKMEM_NOBLOCK) {
    qoxer0push(ctx, SQOHM_BADPTR);
    return nullptr;
  }
  void *p = m.realloc(priv->alloc_sqohmpriv, ptr, size);
  if (!p) qoxer0push(ctx, SQOHM_NORESIZE);
  return p;
}

QO_API void sqohmfr(qoxctx *ctx, sqohmobj *obj, void *ptr) {
  const sqohmpriv *priv = qo::memory::private_part(ctx, obj);
  if (!priv || !ptr) return;
  const taskmem_methods &m = qo::memory::methods(priv);
  if (m.get_size(priv->alloc_sqohmpriv, ptr) == TASKMEM_NOBLOCK) {
    qoxer0push(ctx, SQOHM_BADPTR);
    return;
  }
  m.free(priv->alloc_sqohmpriv, ptr);
}

QO_API uint32_t sqohmgs(qoxctx *ctx, sqohmobj *obj, void *ptr, uint32_t *size) {
  const sqohmpriv *priv = qo::memory::private_part(ctx, obj);
  if (!priv) return SQOHM_NULLARG;
  if (!ptr || !size) {
    qoxer0push(ctx, SQOHM_NULLARG);
    return SQOHM_NULLARG;
  }
  const size_t n = qo::memory::methods(priv).get_size(priv->alloc_sqohmpriv, ptr);
  if (n == TASKMEM_NOBLOCK) {
    qoxer0push(ctx, SQOHM_BADPTR);
    return SQOHM_BADPTR;
  }
  *size = static_cast<uint32_t>(n);
  return 0;
}

QO_API void sqohmhm(qoxctx *ctx, sqohmobj *obj) {
  const sqohmpriv *priv = qo::memory::private_part(ctx, obj);
  if (priv) qo::memory::methods(priv).heap_minimize(priv->alloc_sqohmpriv);
}

QO_API uint32_t sqohmcp(qoxctx *ctx, sqohmobj *obj, void *dst, const void *src, uint32_t n) {
  if (!qo::memory::private_part(ctx, obj)) return SQOHM_NULLARG;
  // Both ranges are checked before a byte moves: a copy that stopped half
  // way would leave the destination neither old nor new.
  if (!taskmem_writable(dst, n) || !taskmem_readable(src, n)) {
    qoxer0push(ctx, SQOHM_BADPTR);
    return SQOHM_BADPTR;
  }
  if (n) std::memmove(dst, src, n);
  return 0;
}

QO_API uint32_t sqohmgp(qoxctx *ctx, sqohmobj *obj, const void *base, intptr_t offset, void **out) {
  if (out) *out = nullptr;
  if (!qo::memory::private_part(ctx, obj)) return SQOHM_NULLARG;
  if (!out) {
    qoxer0push(ctx, SQOHM_NULLARG);
    return SQOHM_NULLARG;
  }
  if (!taskmem_readable(base, 1)) {
    qoxer0push(ctx, SQOHM_BADPTR);
    return SQOHM_BADPTR;
  }
  // Address arithmetic on integers: any offset is defined, and a result
  // outside the base's object is only checked, never dereferenced.
  const uintptr_t at = reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(offset);
  *out = reinterpret_cast<void *>(at);
  if (!taskmem_readable(*out, 1)) {
    qoxer0push(ctx, SQOHM_BADPTR);
    return SQOHM_BADPTR;
  }
  return 0;
}

QO_API int32_t sqohmow(qoxctx *ctx, sqohmobj *obj, const void *ptr, uint32_t n) {
  if (!qo::memory::private_part(ctx, obj)) return 0;
  return taskmem_writable(ptr, n) ? 1 : 0;
}

QO_API int32_t sqohmor(qoxctx *ctx, sqohmobj *obj, const void *ptr, uint32_t n) {
  if (!qo::memory::private_part(ctx, obj)) return 0;
  return taskmem_readable(ptr, n) ? 1 : 0;
}

}  // extern "C"

// The bootstrap allocator and the default memory hooks of a context.
//
// The bootstrap allocator serves the context's own bookkeeping and reports
// nothing.  The default ordinary hooks hand out zero-filled blocks and push
// a code when memory runs out: small blocks from the context's slabs
// (small_blocks.h), larger ones, and all without a context, from the C
// library.  The
// default relocatable hooks use ordinary memory, so a handle is simply the
// block's address and locking or dereferencing it is the identity.  The checked wrappers call
// whatever relocatable hooks are installed and push when a lock or dereference fails.
#include <cstdlib>
#include <cstring>

#include "memory/small_blocks.h"
#include "platform/os.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxmem.h"

using qo::memory::small_blocks;
using qo::memory::SmallBlocks;

extern "C" {

QO_API void *qoxbmalloc(uint32_t size) {
  // A zero-sized request still yields a distinct block that can be freed.
  return os_calloc(1, size ? size : 1);
}

QO_API int32_t qoxbmfree(void *ptr) {
  os_free(ptr);
  return 0;
}

QO_API void *qoxdnalloc(qoxctx *ctx, uint32_t size) {
  const size_t n = size ? size : 1;
  SmallBlocks *cache = small_blocks(ctx);
  void *p = nullptr;
  if (cache && n <= SmallBlocks::kMaxSize && qo::memory::slabs_serve(ctx)) {
    p = cache->take(static_cast<uint32_t>(n));
#ifndef QO_SMALL_BLOCKS_ASAN
    // The records the library makes by the million are a few words: they
    // are cleared in place, without a call.  A block of a slab holds whole
    // words, so the clear may round the size up (under AddressSanitizer,
    // which sees only the size asked for, the clear below is exact).
    if (p && n <= 32) {
      auto *w = static_cast<uint64_t *>(p);
      switch ((n + 7) / 8) {
        case 4:
          w[3] = 0;
          [[fallthrough]];
        case 3:
          w[2] = 0;
          [[fallthrough]];
        case 2:
          w[1] = 0;
          [[fallthrough]];
        default:
          w[0] = 0;
      }
      return p;
    }
#endif
  }
  size_t usable = 0;
  if (!p && cache && n >= SmallBlocks::kLarge && qo::memory::slabs_serve(ctx))
    p = cache->take_large(n, &usable);
  if (!p) {
    // malloc and a clear rather than calloc: glibc's calloc bypasses the
    // per-thread cache that makes small blocks cheap.  The empty asm keeps
    // the compiler from folding the pair back into calloc.
    // A small block of the C library may wait among the slabs' recent
    // blocks of its class, which hand out whole words: it gets them.
    p = os_malloc(n <= SmallBlocks::kMaxSize ? (n + 7) & ~size_t{7} : n);
    if (!p) {
      qoxer0push(ctx, QOXNM_ALLOC);
      return nullptr;
    }
    asm volatile("" : : "r"(p) : "memory");
  }
  std::memset(p, 0, n);
  return p;
}

QO_API int32_t qoxdnfree(qoxctx *ctx, void *ptr) {
  if (!ptr) return 0;
  SmallBlocks *cache = small_blocks(ctx);
  if (!cache || !(cache->keep(ptr) || cache->keep_large(ptr))) os_free(ptr);
  return 0;
}

QO_API void *qoxdnrealloc(qoxctx *ctx, void *ptr, uint32_t size) {
  // realloc to 0 bytes would free the block, and the caller, which still
  // owns it, would free it a second time: keep a 1-byte block instead.
  const uint32_t n = size ? size : 1;
  SmallBlocks *cache = small_blocks(ctx);
  if (const uint32_t had = cache && ptr ? cache->size_of(ptr) : 0) {
    // A block of a slab that still holds the size stays where it is;
    // otherwise its bytes move to a new block and it goes back.
    if (n <= had) {
      SmallBlocks::resize(ptr, had, n);
      return ptr;
    }
    void *p = n <= SmallBlocks::kMaxSize ? cache->take(n) : nullptr;
    if (!p) p = os_malloc(n);
    if (!p) {
      qoxer0push(ctx, QOXNM_REALLOC);
      return nullptr;
    }
    std::memcpy(p, ptr, SmallBlocks::usable(ptr, had));
    cache->keep(ptr);
    return p;
  }
  if (cache && ptr) {
    if (n <= cache->lent_room(ptr)) return ptr;
    cache->forget_lent(ptr);
  }
  // A block of the C library that grows past its room moves into the large
  // block kept, when that holds the size.
  if (cache && n >= SmallBlocks::kLarge && qo::memory::slabs_serve(ctx)) {
    const size_t had = ptr ? os_malloc_usable_size(ptr) : 0;
    size_t usable = 0;
    if (n > had) {
      if (void *p = cache->take_large(n, &usable)) {
        if (had) std::memcpy(p, ptr, had);
        os_free(ptr);
        return p;
      }
    }
  }
  void *p = os_realloc(ptr, n);
  if (!p) qoxer0push(ctx, QOXNM_REALLOC);
  return p;
}

QO_API uintptr_t qoxdralloc(qoxctx *ctx, uint32_t size) {
  return reinterpret_cast<uintptr_t>(qoxdnalloc(ctx, size));
}

QO_API int32_t qoxdrfree(qoxctx *ctx, uintptr_t handle) {
  return qoxdnfree(ctx, reinterpret_cast<void *>(handle));
}

QO_API uintptr_t qoxdrrealloc(qoxctx *ctx, uintptr_t handle, uint32_t size) {
  return reinterpret_cast<uintptr_t>(qoxdnrealloc(ctx, reinterpret_cast<void *>(handle), size));
}

QO_API void *qoxdrlock(qoxctx *, uintptr_t handle) { return reinterpret_cast<void *>(handle); }
QO_API int32_t qoxdrunlock(qoxctx *, uintptr_t) { return 0; }
QO_API void *qoxdrbeginderef(qoxctx *, uintptr_t handle) {
  return reinterpret_cast<void *>(handle);
}
QO_API int32_t qoxdrendderef(qoxctx *, uintptr_t) { return 0; }
QO_API uint16_t qoxdrgetstate(qoxctx *, uintptr_t) { return 1; }

QO_API void *qoxrmlock(qoxctx *ctx, uintptr_t handle) {
  void *p = ctx->rlock_qoxctx(ctx, handle);
  if (!p) qoxer0push(ctx, QOXRM_LOCK);
  return p;
}

QO_API void *qoxrmbeginderef(qoxctx *ctx, uintptr_t handle) {
  void *p = ctx->rbegderef_qoxctx(ctx, handle);
  if (!p) qoxer0push(ctx, QOXRM_DEREF);
  return p;
}

QO_API int32_t qoxrmunlock(qoxctx *ctx, uintptr_t handle) {
  return ctx->runlock_qoxctx(ctx, handle);
}
QO_API int32_t qoxrmendderef(qoxctx *ctx, uintptr_t handle) {
  return ctx->rendderef_qoxctx(ctx, handle);
}
QO_API uint16_t qoxrmgetstate(qoxctx *ctx, uintptr_t handle) {
  return ctx->rgetstate_qoxctx(ctx, handle);
}

QO_API void qoxnminit(qoxctx *ctx, const qoxattr *attr) {
  const uint32_t mask = attr ? attr->mask_qoxattr : 0;
  auto pick = [mask](uint32_t bit) { return (mask & (QOXATTR_NMALL | bit)) != 0; };
  ctx->alloc_qoxctx = pick(QOXATTR_NMALLOC) ? attr->alloc_qoxattr : qoxdnalloc;
  ctx->free_qoxctx = pick(QOXATTR_NMFREE) ? attr->free_qoxattr : qoxdnfree;
  ctx->realloc_qoxctx = pick(QOXATTR_NMREALLOC) ? attr->realloc_qoxattr : qoxdnrealloc;
  ctx->nmdata_qoxctx = (mask & QOXATTR_NMDATA) ? attr->nmdata_qoxattr : 0;
}

QO_API void qoxrminit(qoxctx *ctx, const qoxattr *attr) {
  const uint32_t mask = attr ? attr->mask_qoxattr : 0;
  auto pick = [mask](uint32_t bit) { return (mask & (QOXATTR_RMALL | bit)) != 0; };
  ctx->ralloc_qoxctx = pick(QOXATTR_RMALLOC) ? attr->ralloc_qoxattr : qoxdralloc;
  ctx->rfree_qoxctx = pick(QOXATTR_RMFREE) ? attr->rfree_qoxattr : qoxdrfree;
  ctx->rrealloc_qoxctx = pick(QOXATTR_RMREALLOC) ? attr->rrealloc_qoxattr : qoxdrrealloc;
  ctx->rlock_qoxctx = pick(QOXATTR_RMLOCK) ? attr->rlock_qoxattr : qoxdrlock;
  ctx->runlock_qoxctx = pick(QOXATTR_RMUNLOCK) ? attr->runlock_qoxattr : qoxdrunlock;
  ctx->rbegderef_qoxctx = pick(QOXATTR_RMBEGDEREF) ? attr->rbegderef_qoxattr : qoxdrbeginderef;
  ctx->rendderef_qoxctx = pick(QOXATTR_RMENDDEREF) ? attr->rendderef_qoxattr : qoxdrendderef;
  ctx->rgetstate_qoxctx = pick(QOXATTR_RMGETSTATE) ? attr->rgetstate_qoxattr : qoxdrgetstate;
  ctx->rmdata_qoxctx = (mask & QOXATTR_RMDATA) ? attr->rmdata_qoxattr : 0;
}

}  // extern "C"

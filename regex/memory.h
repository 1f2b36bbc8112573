// Allocation helpers of the regular-expression subsystem.  Every block goes
// through the context's ordinary hooks; a failing hook is expected to push
// its own code, and alloc_failure() makes sure some code is on the stack
// even when a caller's hook does not push.
#ifndef QO_REGEX_MEMORY_H_
#define QO_REGEX_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/push.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxmem.h"

namespace qo::regex {

// The code that reports an allocation failure: the one the hook pushed, or
// QOXNM_ALLOC when the hook pushed nothing.
inline uint32_t alloc_failure(qoxctx *ctx) {
  const uint32_t code = qoxercode(ctx);
  return code ? code : qo::push(ctx, QOXNM_ALLOC);
}

// n objects of T, zero-filled (a caller's hook need not zero).  Null when
// the hook fails or the size does not fit the hook's 32-bit size.
template <class T>
T *alloc_zeroed(qoxctx *ctx, size_t n) {
  const size_t bytes = n * sizeof(T);
  if (n != 0 && (bytes / n != sizeof(T) || bytes > UINT32_MAX)) {
    alloc_failure(ctx);
    return nullptr;
  }
  void *p = ctx->alloc_qoxctx(ctx, static_cast<uint32_t>(bytes ? bytes : 1));
  if (!p) {
    alloc_failure(ctx);
    return nullptr;
  }
  std::memset(p, 0, bytes);
  return static_cast<T *>(p);
}

// Grows an array of T from old_n to new_n objects, zero-filling the new
// part.  On failure the old block is untouched and null is returned.
template <class T>
T *grow_zeroed(qoxctx *ctx, T *old, size_t old_n, size_t new_n) {
  const size_t bytes = new_n * sizeof(T);
  if (new_n != 0 && (bytes / new_n != sizeof(T) || bytes > UINT32_MAX)) {
    alloc_failure(ctx);
    return nullptr;
  }
  void *p = old ? ctx->realloc_qoxctx(ctx, old, static_cast<uint32_t>(bytes))
                : ctx->alloc_qoxctx(ctx, static_cast<uint32_t>(bytes ? bytes : 1));
  if (!p) {
    alloc_failure(ctx);
    return nullptr;
  }
  if (new_n > old_n) std::memset(static_cast<T *>(p) + old_n, 0, (new_n - old_n) * sizeof(T));
  return static_cast<T *>(p);
}

inline void release(qoxctx *ctx, void *p) {
  if (p) ctx->free_qoxctx(ctx, p);
}

}  // namespace qo::regex

#endif  // QO_REGEX_MEMORY_H_

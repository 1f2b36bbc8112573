// Allocation helpers of the regular-expression subsystem, on the one rule of
// memory/hooks.h: every block goes through the context's ordinary hooks, and
// a hook that fails without pushing leaves QOXNM_ALLOC on the stack, never
// whatever older code happened to be there.  After a failed call the code on
// top of the stack is therefore the allocation's own.
#ifndef QO_REGEX_MEMORY_H_
#define QO_REGEX_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "memory/hooks.h"
#include "qox.h"
#include "qoxmem.h"

namespace qo::regex {

// n objects of T, zero-filled (a caller's hook need not zero).  Null when
// the hook fails or the size does not fit the hook's 32-bit size.
template <class T>
T *alloc_zeroed(qoxctx *ctx, size_t n) {
  if (n == 0) return static_cast<T *>(memory::hook_zalloc(ctx, 1, QOXNM_ALLOC));
  return memory::hook_new_array<T>(ctx, n, QOXNM_ALLOC);
}

// Grows an array of T from old_n to new_n objects, zero-filling the new
// part.  On failure the old block is untouched and null is returned.
template <class T>
T *grow_zeroed(qoxctx *ctx, T *old, size_t old_n, size_t new_n) {
  if (!old) return alloc_zeroed<T>(ctx, new_n);
  const size_t bytes = new_n * sizeof(T);
  if (new_n != 0 && (bytes / new_n != sizeof(T) || bytes > UINT32_MAX)) {
    qoxer0push(ctx, QOXNM_ALLOC);
    return nullptr;
  }
  void *p = memory::hook_realloc(ctx, old, static_cast<uint32_t>(bytes), QOXNM_ALLOC);
  if (!p) return nullptr;
  if (new_n > old_n) std::memset(static_cast<T *>(p) + old_n, 0, (new_n - old_n) * sizeof(T));
  return static_cast<T *>(p);
}

inline void release(qoxctx *ctx, void *p) { memory::hook_free(ctx, p); }

}  // namespace qo::regex

#endif  // QO_REGEX_MEMORY_H_

// Calls of a context's memory hooks for the container families, each making
// sure that a failure is on the error stack.
//
// The default hooks push a code when they fail, and the families report "the
// newest code of the error stack".  A caller's hook need not push anything;
// a failure would then leave an older code, or none, on top of the stack,
// and a caller would read success.  These calls push the code the default
// hook would have pushed whenever the hook failed without pushing.  Access
// to relocatable memory follows the handle's state: bit 0 set means begin
// and end dereference, clear means lock and unlock.
#ifndef QO_CONTAINERS_HOOK_CALLS_H_
#define QO_CONTAINERS_HOOK_CALLS_H_

#include <cstdint>

#include "qox.h"
#include "qoxer.h"
#include "qoxmem.h"

namespace qo::containers {

namespace internal {

// Pushes code unless the error stack grew since it held `before` entries.
// A full stack does not grow when pushed to, so a hook's push is then
// indistinguishable from none: pushing again repeats the newest code, which
// is harmless.
inline void ensure_reported(qoxctx *ctx, int32_t before, uint32_t code) {
  if (qoxernerrors(ctx) <= before) qoxer0push(ctx, code);
}

}  // namespace internal

inline void *alloc(qoxctx *ctx, uint32_t size) {
  const int32_t before = qoxernerrors(ctx);
  void *p = ctx->alloc_qoxctx(ctx, size);
  if (!p) internal::ensure_reported(ctx, before, QOXNM_ALLOC);
  return p;
}

// On failure the old block stays valid and unchanged.
inline void *realloc(qoxctx *ctx, void *ptr, uint32_t size) {
  const int32_t before = qoxernerrors(ctx);
  void *p = ctx->realloc_qoxctx(ctx, ptr, size);
  if (!p) internal::ensure_reported(ctx, before, QOXNM_REALLOC);
  return p;
}

inline uintptr_t ralloc(qoxctx *ctx, uint32_t size) {
  const int32_t before = qoxernerrors(ctx);
  const uintptr_t h = ctx->ralloc_qoxctx(ctx, size);
  if (!h) internal::ensure_reported(ctx, before, QOXNM_ALLOC);
  return h;
}

// On failure the old handle stays valid and unchanged.
inline uintptr_t rrealloc(qoxctx *ctx, uintptr_t handle, uint32_t size) {
  const int32_t before = qoxernerrors(ctx);
  const uintptr_t h = ctx->rrealloc_qoxctx(ctx, handle, size);
  if (!h) internal::ensure_reported(ctx, before, QOXNM_REALLOC);
  return h;
}

// An open access to a relocatable block, released with the partner of the
// call that opened it when it goes out of scope (or by close()).
class RelocAccess {
 public:
  RelocAccess(qoxctx *ctx, uintptr_t handle) : ctx_(ctx), handle_(handle) {
    deref_ = (qoxrmgetstate(ctx, handle) & 1u) != 0;
    // The checked calls push the lock or dereference code on failure.
    addr_ = static_cast<char *>(deref_ ? qoxrmbeginderef(ctx, handle) : qoxrmlock(ctx, handle));
  }
  ~RelocAccess() { close(); }
  RelocAccess(const RelocAccess &) = delete;
  RelocAccess &operator=(const RelocAccess &) = delete;

  // The block's address; null when it could not be opened.
  char *addr() const { return addr_; }

  void close() {
    if (!addr_) return;
    if (deref_)
      qoxrmendderef(ctx_, handle_);
    else
      qoxrmunlock(ctx_, handle_);
    addr_ = nullptr;
  }

 private:
  qoxctx *ctx_;
  uintptr_t handle_;
  bool deref_ = false;
  char *addr_ = nullptr;
};

}  // namespace qo::containers

#endif  // QO_CONTAINERS_HOOK_CALLS_H_

// The one way library code calls a context's memory hooks.
//
// A caller's hook need not push anything when it fails, and the default
// hooks do.  Reporting "the newest code on the error stack" after a failed
// hook would then hand back an older, unrelated error, or none at all.  So a
// failure is judged by the error stack's depth: when the stack did not grow
// across the hook call, the hook failed silently and the family's own
// allocation code is pushed.  Families that report through their results
// instead of the error stack (preferences, the command line) pass kNoCode,
// and nothing is pushed for them.
//
// A full error stack does not grow when pushed to, so a hook's push is then
// indistinguishable from none; pushing again repeats a code, which is
// harmless.
//
// Every function here takes the family's code as its last parameter:
//   void *p = qo::memory::hook_alloc(ctx, n, QODC_NOMEM);
//   if (!p) return qoxercode(ctx);        // the family's code, or the hook's
//
// RelocAccess opens a relocatable block for as long as it lives.
//
// HookVec<T> is a growable array of trivially copyable items on the hooks,
// for library state that would otherwise be a std::vector: growth reports
// failure by its result instead of throwing (the library builds without
// exceptions), and the array keeps its contents when growth fails.
#ifndef QO_MEMORY_HOOKS_H_
#define QO_MEMORY_HOOKS_H_

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "qox.h"
#include "qoxer.h"
#include "qoxmem.h"

namespace qo::memory {

inline constexpr uint32_t kNoCode = 0;

namespace internal {

// The entries of the current error stack, as qoxernerrors answers, read
// inline from the context's public record: every hook call asks it before
// the call, and some (a lexer's token records) are made by the million.
inline int32_t stack_depth(const qoxctx *ctx) {
  return ctx->erstacks_qoxctx[ctx->erdepth_qoxctx - 1]->count_qoxerstk;
}

inline void report_silent_failure(qoxctx *ctx, int32_t before, uint32_t code) {
  if (code != kNoCode && stack_depth(ctx) <= before) qoxer0push(ctx, code);
}

}  // namespace internal

// size bytes from the allocate hook; null on failure, reported as above.
// The block is zero-filled when the hook zero-fills (the default hooks do);
// use hook_zalloc when the contents matter.
inline void *hook_alloc(qoxctx *ctx, uint32_t size, uint32_t code) {
  const int32_t before = internal::stack_depth(ctx);
  void *p = ctx->alloc_qoxctx(ctx, size);
  if (!p) internal::report_silent_failure(ctx, before, code);
  return p;
}

// size zero-filled bytes, whatever the hook does.
inline void *hook_zalloc(qoxctx *ctx, uint32_t size, uint32_t code) {
  void *p = hook_alloc(ctx, size, code);
  if (p) std::memset(p, 0, size);
  return p;
}

// A zero-filled T (an aggregate or other implicit-lifetime type).
template <class T>
inline T *hook_new(qoxctx *ctx, uint32_t code) {
  static_assert(std::is_trivially_destructible_v<T>, "hook_new makes plain records");
  return static_cast<T *>(hook_zalloc(ctx, static_cast<uint32_t>(sizeof(T)), code));
}

// n zero-filled Ts; null (reported with code) when n * sizeof(T) passes 32
// bits, which no hook can serve.
template <class T>
inline T *hook_new_array(qoxctx *ctx, uint64_t n, uint32_t code) {
  static_assert(std::is_trivially_destructible_v<T>, "hook_new_array makes plain records");
  const uint64_t bytes = n * sizeof(T);
  if (n != 0 && (bytes / n != sizeof(T) || bytes > UINT32_MAX)) {
    if (code != kNoCode) qoxer0push(ctx, code);
    return nullptr;
  }
  return static_cast<T *>(hook_zalloc(ctx, static_cast<uint32_t>(bytes), code));
}

// On failure the old block stays valid and unchanged.
inline void *hook_realloc(qoxctx *ctx, void *ptr, uint32_t size, uint32_t code) {
  const int32_t before = internal::stack_depth(ctx);
  void *p = ctx->realloc_qoxctx(ctx, ptr, size);
  if (!p) internal::report_silent_failure(ctx, before, code);
  return p;
}

// Frees a block of the allocate hook; null does nothing.
inline void hook_free(qoxctx *ctx, void *ptr) {
  if (ptr) ctx->free_qoxctx(ctx, ptr);
}

// A NUL-terminated copy of the first n bytes of text (which need not be
// terminated), or of all of text when n is omitted.
inline char *hook_strndup(qoxctx *ctx, const char *text, size_t n, uint32_t code) {
  if (n >= UINT32_MAX) {
    if (code != kNoCode) qoxer0push(ctx, code);
    return nullptr;
  }
  auto *copy = static_cast<char *>(hook_alloc(ctx, static_cast<uint32_t>(n + 1), code));
  if (!copy) return nullptr;
  if (n) std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}
inline char *hook_strdup(qoxctx *ctx, const char *text, uint32_t code) {
  return hook_strndup(ctx, text, std::strlen(text), code);
}

// Relocatable blocks: a handle of size bytes, 0 on failure.
inline uintptr_t hook_ralloc(qoxctx *ctx, uint32_t size, uint32_t code) {
  const int32_t before = internal::stack_depth(ctx);
  const uintptr_t h = ctx->ralloc_qoxctx(ctx, size);
  if (!h) internal::report_silent_failure(ctx, before, code);
  return h;
}

// On failure the old handle stays valid and unchanged.
inline uintptr_t hook_rrealloc(qoxctx *ctx, uintptr_t handle, uint32_t size, uint32_t code) {
  const int32_t before = internal::stack_depth(ctx);
  const uintptr_t h = ctx->rrealloc_qoxctx(ctx, handle, size);
  if (!h) internal::report_silent_failure(ctx, before, code);
  return h;
}

inline void hook_rfree(qoxctx *ctx, uintptr_t handle) {
  if (handle) ctx->rfree_qoxctx(ctx, handle);
}

// A block of the hooks released when it goes out of scope, unless release()
// hands it on.
template <class T = void>
class HookPtr {
 public:
  HookPtr(qoxctx *ctx, T *p = nullptr) : ctx_(ctx), p_(p) {}
  ~HookPtr() { hook_free(ctx_, const_cast<std::remove_const_t<T> *>(p_)); }
  HookPtr(const HookPtr &) = delete;
  HookPtr &operator=(const HookPtr &) = delete;
  T *get() const { return p_; }
  T *release() {
    T *p = p_;
    p_ = nullptr;
    return p;
  }
  void reset(T *p = nullptr) {
    hook_free(ctx_, const_cast<std::remove_const_t<T> *>(p_));
    p_ = p;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  qoxctx *ctx_;
  T *p_;
};

// A growable array of trivially copyable items on a context's hooks.
template <class T>
class HookVec {
  static_assert(std::is_trivially_copyable_v<T>, "HookVec holds plain items");

 public:
  HookVec(qoxctx *ctx, uint32_t code) : ctx_(ctx), code_(code) {}
  ~HookVec() { hook_free(ctx_, data_); }
  HookVec(const HookVec &) = delete;
  HookVec &operator=(const HookVec &) = delete;

  // Room for at least n items; false (reported) when it cannot grow.
  bool reserve(uint64_t n) {
    if (n <= cap_) return true;
    uint64_t cap = cap_ ? cap_ : 8;
    while (cap < n) cap *= 2;
    if (cap * sizeof(T) > UINT32_MAX) {
      cap = n;
      if (cap * sizeof(T) > UINT32_MAX) {
        if (code_ != kNoCode) qoxer0push(ctx_, code_);
        return false;
      }
    }
    const auto bytes = static_cast<uint32_t>(cap * sizeof(T));
    void *p = data_ ? hook_realloc(ctx_, data_, bytes, code_) : hook_alloc(ctx_, bytes, code_);
    if (!p) return false;
    data_ = static_cast<T *>(p);
    cap_ = static_cast<uint32_t>(cap);
    return true;
  }
  bool push_back(const T &v) {
    if (size_ == cap_ && !reserve(uint64_t{size_} + 1)) return false;
    data_[size_++] = v;
    return true;
  }
  // Grows to n items, the new ones zero-filled.
  bool resize(uint64_t n) {
    if (!reserve(n)) return false;
    if (n > size_) std::memset(static_cast<void *>(data_ + size_), 0, (n - size_) * sizeof(T));
    size_ = static_cast<uint32_t>(n);
    return true;
  }
  void clear() { size_ = 0; }
  void pop_back() { --size_; }

  T *data() { return data_; }
  const T *data() const { return data_; }
  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T &operator[](uint32_t i) { return data_[i]; }
  const T &operator[](uint32_t i) const { return data_[i]; }
  T *begin() { return data_; }
  T *end() { return data_ + size_; }
  const T *begin() const { return data_; }
  const T *end() const { return data_ + size_; }
  T &back() { return data_[size_ - 1]; }

 private:
  qoxctx *ctx_;
  uint32_t code_;
  T *data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t cap_ = 0;
};

// An open access to a relocatable block, released with the partner of the
// call that opened it when it goes out of scope (or by close()).  The
// handle's state picks the pair: bit 0 set means begin and end dereference,
// clear means lock and unlock.  The checked calls of qoxmem.h push the lock
// or dereference code when the access cannot be opened.
class RelocAccess {
 public:
  RelocAccess(qoxctx *ctx, uintptr_t handle) : ctx_(ctx), handle_(handle) {
    deref_ = (qoxrmgetstate(ctx, handle) & 1u) != 0;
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

}  // namespace qo::memory

#endif  // QO_MEMORY_HOOKS_H_

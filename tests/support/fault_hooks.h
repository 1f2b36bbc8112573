// Fault-injection kit for tests.
//
// FaultHooks supplies a context's ordinary and relocatable memory hooks.
// Every hook call counts; the call numbered fail_at fails (once, or from
// then on), and the kit tracks live blocks, handles and locks so that a test
// can prove a failure path released everything.  Relocatable handles are
// small integers, not addresses, so code that confuses a handle with its
// address is caught.
//
// SysAllocFaults fails the C library's calloc and realloc through the one
// table of operating-system calls (an OsFaults of support/os_faults.h set on
// those two entries): the calls behind the bootstrap allocator, the error
// stack, the registry and the allocation logs.  It tracks the blocks those
// calls made that were not freed yet.
//
// Use:
//   FaultHooks hooks;
//   qoxattr a = hooks.attr();
//   qoxctx *ctx = qoxcreate(&a);
//   hooks.fail_at(3, FaultMode::kOnce);
#ifndef QO_TESTS_SUPPORT_FAULT_HOOKS_H_
#define QO_TESTS_SUPPORT_FAULT_HOOKS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "platform/os.h"
#include "qo20w32.h"

namespace qo::test {

enum class FaultMode { kOnce, kFromThenOn };

// Counts calls and decides which fail.
class FaultCounter {
 public:
  void fail_at(long n, FaultMode mode) {
    fail_at_ = n;
    mode_ = mode;
    calls_ = 0;
  }
  void disarm() { fail_at_ = 0; }
  // Counts one call; true when it must fail.
  bool next() {
    ++calls_;
    if (fail_at_ <= 0) return false;
    if (calls_ == fail_at_) return true;
    return mode_ == FaultMode::kFromThenOn && calls_ > fail_at_;
  }
  long calls() const { return calls_; }
  bool fired() const { return fail_at_ > 0 && calls_ >= fail_at_; }

 private:
  long fail_at_ = 0;
  long calls_ = 0;
  FaultMode mode_ = FaultMode::kOnce;
};

class FaultHooks {
 public:
  FaultHooks() = default;
  FaultHooks(const FaultHooks &) = delete;
  FaultHooks &operator=(const FaultHooks &) = delete;
  ~FaultHooks();

  // An attribute block selecting every hook of the kit (and its caller word).
  qoxattr attr() const;
  // Arms the allocate-type calls (alloc, realloc, ralloc, rrealloc, lock,
  // begin-dereference) to fail at the nth such call.
  void fail_at(long n, FaultMode mode = FaultMode::kOnce) { counter_.fail_at(n, mode); }
  void disarm() { counter_.disarm(); }
  long calls() const { return counter_.calls(); }
  bool fired() const { return counter_.fired(); }
  // When set, a failing ordinary hook pushes the code the default hook would.
  void set_push_on_failure(bool on) { push_on_failure_ = on; }

  size_t live_blocks() const { return blocks_.size(); }
  size_t live_handles() const { return handles_.size(); }
  long live_locks() const;
  long double_frees() const { return double_frees_; }
  bool owns(const void *p) const { return blocks_.count(p) != 0; }

  static FaultHooks *of(qoxctx *ctx) { return reinterpret_cast<FaultHooks *>(ctx->nmdata_qoxctx); }

 private:
  static void *alloc(qoxctx *ctx, uint32_t size);
  static int32_t free(qoxctx *ctx, void *ptr);
  static void *realloc(qoxctx *ctx, void *ptr, uint32_t size);
  static uintptr_t ralloc(qoxctx *ctx, uint32_t size);
  static int32_t rfree(qoxctx *ctx, uintptr_t h);
  static uintptr_t rrealloc(qoxctx *ctx, uintptr_t h, uint32_t size);
  static void *rlock(qoxctx *ctx, uintptr_t h);
  static int32_t runlock(qoxctx *ctx, uintptr_t h);
  static void *rbegderef(qoxctx *ctx, uintptr_t h);
  static int32_t rendderef(qoxctx *ctx, uintptr_t h);
  static uint16_t rgetstate(qoxctx *ctx, uintptr_t h);

  struct Handle {
    void *block = nullptr;
    long locks = 0;
    long derefs = 0;
  };

  FaultCounter counter_;
  bool push_on_failure_ = true;
  std::map<const void *, size_t> blocks_;  // live block -> size
  std::map<uintptr_t, Handle> handles_;
  uintptr_t next_handle_ = 0x1000;
  long double_frees_ = 0;
};

class OsFaults;

// Installs a failing table of C library allocation calls for its lifetime.
class SysAllocFaults {
 public:
  SysAllocFaults();
  ~SysAllocFaults();
  SysAllocFaults(const SysAllocFaults &) = delete;
  SysAllocFaults &operator=(const SysAllocFaults &) = delete;

  void fail_at(long n, FaultMode mode = FaultMode::kOnce);
  void disarm();
  long calls() const;
  bool fired() const;
  size_t live_blocks() const { return live_.size(); }

 private:
  static void *calloc(size_t count, size_t size);
  static void *realloc(void *ptr, size_t size);
  static void free(void *ptr);

  std::set<void *> live_;
  os_ops tracking_;  // below the fault kit: sees only the calls that pass
  const os_ops *previous_;
  std::unique_ptr<OsFaults> os_;
};

}  // namespace qo::test

#endif  // QO_TESTS_SUPPORT_FAULT_HOOKS_H_

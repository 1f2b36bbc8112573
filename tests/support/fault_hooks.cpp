// Fault-injection kit for tests (see fault_hooks.h).
#include "support/fault_hooks.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/os_faults.h"

namespace qo::test {

// Whatever a test left allocated is released here. The hooks reach this object through the
// context, so the context has to be destroyed before the kit.
FaultHooks::~FaultHooks() {
  for (auto &[p, size] : blocks_) std::free(const_cast<void *>(p));
  for (auto &[h, handle] : handles_) std::free(handle.block);
}

qoxattr FaultHooks::attr() const {
  qoxattr a = {};
  a.mask_qoxattr = QOXATTR_NMALL | QOXATTR_RMALL | QOXATTR_NMDATA;
  a.alloc_qoxattr = alloc;
  a.free_qoxattr = free;
  a.realloc_qoxattr = realloc;
  // Every hook finds its kit by reading this word back through of(ctx), so the kit must stay at
  // one address while the context lives.
  a.nmdata_qoxattr = reinterpret_cast<uintptr_t>(this);
  a.ralloc_qoxattr = ralloc;
  a.rfree_qoxattr = rfree;
  a.rrealloc_qoxattr = rrealloc;
  a.rlock_qoxattr = rlock;
  a.runlock_qoxattr = runlock;
  a.rbegderef_qoxattr = rbegderef;
  a.rendderef_qoxattr = rendderef;
  a.rgetstate_qoxattr = rgetstate;
  return a;
}

// Adds open locks and open dereferences: a handle locked twice and dereferenced once contributes
// 3. Freeing a handle drops its counts from the sum.
long FaultHooks::live_locks() const {
  long n = 0;
  for (const auto &[h, handle] : handles_) n += handle.locks + handle.derefs;
  return n;
}

void *FaultHooks::alloc(qoxctx *ctx, uint32_t size) {
  FaultHooks *k = of(ctx);
  // Decided before any memory is taken, so a failed call leaves blocks_ unchanged. With fail_at(3)
  // in kOnce mode, calls 1 and 2 succeed, call 3 returns null and call 4 succeeds again.
  if (k->counter_.next()) {
    if (k->push_on_failure_) qoxer0push(ctx, QOXNM_ALLOC);
    return nullptr;
  }
  // Not zero-filled: the library must initialise what it allocates.
  void *p = std::malloc(size ? size : 1);
  std::memset(p, 0xA5, size ? size : 1);
  // A request for zero bytes is recorded as one byte, which gives it an address of its own that
  // can be freed.
  k->blocks_[p] = size ? size : 1;
  return p;
}

int32_t FaultHooks::free(qoxctx *ctx, void *ptr) {
  FaultHooks *k = of(ctx);
  if (!ptr) return 0;
  // An address not in the map was freed before or never came from this kit. It is counted and kept
  // away from std::free, so the heap stays intact and the test can report it.
  if (!k->blocks_.erase(ptr)) {
    ++k->double_frees_;
    return 0;
  }
  std::free(ptr);
  return 0;
}

void *FaultHooks::realloc(qoxctx *ctx, void *ptr, uint32_t size) {
  FaultHooks *k = of(ctx);
  if (k->counter_.next()) {
    if (k->push_on_failure_) qoxer0push(ctx, QOXNM_REALLOC);
    return nullptr;
  }
  // A null pointer passes this test and the call then acts as an allocation. An unknown pointer is
  // counted like a second free.
  if (ptr && !k->blocks_.count(ptr)) {
    ++k->double_frees_;
    return nullptr;
  }
  // Always move, so that callers who keep the old address are caught.
  const size_t n = size ? size : 1;
  void *p = std::malloc(n);
  std::memset(p, 0xA5, n);
  if (ptr) {
    const size_t old = k->blocks_[ptr];
    // Growing from 16 to 40 bytes copies 16 and leaves 24 bytes of 0xA5; shrinking from 40 to 16
    // copies 16. The old block is freed only afterwards, so the new address cannot equal the old
    // one.
    std::memcpy(p, ptr, old < n ? old : n);
    k->blocks_.erase(ptr);
    std::free(ptr);
  }
  k->blocks_[p] = n;
  return p;
}

uintptr_t FaultHooks::ralloc(qoxctx *ctx, uint32_t size) {
  FaultHooks *k = of(ctx);
  if (k->counter_.next()) return 0;
  Handle h;
  h.block = std::calloc(1, size ? size : 1);
  // Numbers only go up and are not reused, so a stale handle is absent from the map instead of
  // naming a newer block.
  const uintptr_t id = k->next_handle_++;
  k->handles_[id] = h;
  return id;
}

int32_t FaultHooks::rfree(qoxctx *ctx, uintptr_t h) {
  FaultHooks *k = of(ctx);
  auto it = k->handles_.find(h);
  // Unknown handles share the double-free count with ordinary blocks. Open locks do not prevent a
  // release.
  if (it == k->handles_.end()) {
    ++k->double_frees_;
    return 0;
  }
  std::free(it->second.block);
  k->handles_.erase(it);
  return 0;
}

uintptr_t FaultHooks::rrealloc(qoxctx *ctx, uintptr_t h, uint32_t size) {
  FaultHooks *k = of(ctx);
  if (k->counter_.next()) return 0;
  auto it = k->handles_.find(h);
  if (it == k->handles_.end()) return 0;
  Handle moved;
  moved.block = std::realloc(it->second.block, size ? size : 1);
  // The counts move to the new handle, so locks taken before the move can still be released
  // through it. They are read before the erase, which invalidates the iterator. The old number
  // then fails every lookup.
  moved.locks = it->second.locks;
  moved.derefs = it->second.derefs;
  k->handles_.erase(it);
  const uintptr_t id = k->next_handle_++;
  k->handles_[id] = moved;
  return id;
}

void *FaultHooks::rlock(qoxctx *ctx, uintptr_t h) {
  FaultHooks *k = of(ctx);
  // The call is counted before the lookup, so locking an unknown handle also uses up a number.
  if (k->counter_.next()) return nullptr;
  auto it = k->handles_.find(h);
  if (it == k->handles_.end()) return nullptr;
  ++it->second.locks;
  return it->second.block;
}

int32_t FaultHooks::runlock(qoxctx *ctx, uintptr_t h) {
  FaultHooks *k = of(ctx);
  auto it = k->handles_.find(h);
  // Answers 1 for an unknown handle or one without an open lock, which keeps the count from going
  // below zero.
  if (it == k->handles_.end() || it->second.locks == 0) return 1;
  --it->second.locks;
  return 0;
}

void *FaultHooks::rbegderef(qoxctx *ctx, uintptr_t h) {
  FaultHooks *k = of(ctx);
  if (k->counter_.next()) return nullptr;
  auto it = k->handles_.find(h);
  if (it == k->handles_.end()) return nullptr;
  // Kept apart from locks, so that rendderef cannot make up for a missing runlock.
  ++it->second.derefs;
  return it->second.block;
}

int32_t FaultHooks::rendderef(qoxctx *ctx, uintptr_t h) {
  FaultHooks *k = of(ctx);
  auto it = k->handles_.find(h);
  if (it == k->handles_.end() || it->second.derefs == 0) return 1;
  --it->second.derefs;
  return 0;
}

uint16_t FaultHooks::rgetstate(qoxctx *ctx, uintptr_t h) {
  FaultHooks *k = of(ctx);
  return k->handles_.count(h) ? 1 : 0;
}

// ---- C library calls ----

namespace {
// The table entries are plain functions with no argument for the kit, so they find it here; one
// kit can be active at a time.
SysAllocFaults *g_active = nullptr;
}  // namespace

// OsFaults takes the table in use as its lower layer, so tracking_ must be installed before it is
// built. A call then runs through OsFaults, tracking_ and previous_, and an injected failure never
// touches live_.
SysAllocFaults::SysAllocFaults() : tracking_(*os_get_ops()), previous_(os_get_ops()) {
  tracking_.calloc = calloc;
  tracking_.realloc = realloc;
  tracking_.free = free;
  g_active = this;
  os_set_ops(&tracking_);
  os_ = std::make_unique<OsFaults>();
}

// Taken down in reverse: OsFaults puts tracking_ back, then the earlier table replaces it. The
// other order would leave a pointer to tracking_ installed after its lifetime.
SysAllocFaults::~SysAllocFaults() {
  os_.reset();
  os_set_ops(previous_);
  g_active = nullptr;
}

void SysAllocFaults::fail_at(long n, FaultMode mode) {
  os_->fail_at(n, mode, {OsCall::calloc, OsCall::realloc}, ENOMEM);
}
void SysAllocFaults::disarm() { os_->disarm(); }
long SysAllocFaults::calls() const { return os_->armed_calls(); }
bool SysAllocFaults::fired() const { return os_->fired(); }

void *SysAllocFaults::calloc(size_t count, size_t size) {
  void *p = g_active->previous_->calloc(count, size);
  if (p) g_active->live_.insert(p);
  return p;
}

void *SysAllocFaults::realloc(void *ptr, size_t size) {
  void *p = g_active->previous_->realloc(ptr, size);
  // A failed realloc leaves the old block valid, so it stays in live_.
  if (p) {
    g_active->live_.erase(ptr);
    g_active->live_.insert(p);
  }
  return p;
}

void SysAllocFaults::free(void *ptr) {
  if (!ptr) return;
  g_active->live_.erase(ptr);
  g_active->previous_->free(ptr);
}

}  // namespace qo::test

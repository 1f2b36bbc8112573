// A context whose ordinary memory hooks a fuzz target can make fail, for the
// targets that check a family's rollback: the input decides which allocate
// call of an operation fails, and the target checks that the family left
// its state as it was and freed what it took.
//
// The hooks count the blocks they hand out, so that a target can see that
// everything an input allocated came back.  The state is global because
// libFuzzer calls a target from one thread and a context's hooks reach no
// other caller word than the context's own; every input starts with
// reset().
#ifndef QO_FUZZ_FAULT_ALLOC_H_
#define QO_FUZZ_FAULT_ALLOC_H_

#include <cstdint>
#include <cstdlib>

#include "qo20w32.h"

namespace qo::fuzz {

struct FaultAlloc {
  long calls = 0;    // allocate and reallocate calls since the last arm()
  long fail_at = 0;  // the call that fails; 0 = none
  long live = 0;     // blocks handed out and not yet freed
  long failed = 0;   // calls failed since the last arm()

  // Makes the nth allocate or reallocate call from now fail (0: none).
  void arm(long n) {
    calls = 0;
    failed = 0;
    fail_at = n;
  }
  bool next_fails() {
    ++calls;
    if (fail_at > 0 && calls == fail_at) {
      ++failed;
      return true;
    }
    return false;
  }
};

inline FaultAlloc &fault_alloc() {
  static FaultAlloc state;
  return state;
}

inline void *fault_alloc_hook(qoxctx *, uint32_t size) {
  if (fault_alloc().next_fails()) return nullptr;
  void *p = std::malloc(size ? size : 1);
  if (p) ++fault_alloc().live;
  return p;
}

inline int32_t fault_free_hook(qoxctx *, void *p) {
  if (p) {
    --fault_alloc().live;
    std::free(p);
  }
  return 0;
}

inline void *fault_realloc_hook(qoxctx *, void *p, uint32_t size) {
  if (fault_alloc().next_fails()) return nullptr;
  void *q = std::realloc(p, size ? size : 1);
  if (q && !p) ++fault_alloc().live;
  return q;
}

// A context of ISO-8859-1 (set 0) or UTF-8 (set 1) on the failing hooks,
// made once for the process.
inline qoxctx *fault_context(int set) {
  static qoxctx *contexts[2] = {};
  set = set ? 1 : 0;
  if (!contexts[set]) {
    qoxattr a = {};
    a.mask_qoxattr = QOXATTR_NMALLOC | QOXATTR_NMFREE | QOXATTR_NMREALLOC;
    a.alloc_qoxattr = fault_alloc_hook;
    a.free_qoxattr = fault_free_hook;
    a.realloc_qoxattr = fault_realloc_hook;
    const char *old = std::getenv("QO_CHARSET");
    const char *const keep = old ? old : nullptr;
    char saved[64] = {};
    if (keep) {
      for (int i = 0; i < 63 && keep[i]; ++i) saved[i] = keep[i];
    }
    setenv("QO_CHARSET", set ? NLS_CSNAME_UTF8 : NLS_CSNAME_LATIN1, 1);
    contexts[set] = qoxcreate(&a);
    if (keep) {
      setenv("QO_CHARSET", saved, 1);
    } else {
      unsetenv("QO_CHARSET");
    }
  }
  return contexts[set];
}

// Reads the input a byte at a time; past its end every read gives 0.
class Bytes {
 public:
  Bytes(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
  bool more() const { return p_ < end_; }
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  uint32_t u16() { return byte() | (static_cast<uint32_t>(byte()) << 8); }
  // The next n bytes (fewer at the end), advancing past them.
  const uint8_t *take(size_t n, size_t *got) {
    const size_t left = static_cast<size_t>(end_ - p_);
    *got = n < left ? n : left;
    const uint8_t *at = p_;
    p_ += *got;
    return at;
  }

 private:
  const uint8_t *p_;
  const uint8_t *end_;
};

}  // namespace qo::fuzz

#endif  // QO_FUZZ_FAULT_ALLOC_H_

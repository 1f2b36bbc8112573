// A context whose memory hooks count the bytes it holds and their peak, for
// tests that bound what one step of work keeps alive.
#ifndef QO_TESTS_SUPPORT_COUNTING_HOOKS_H_
#define QO_TESTS_SUPPORT_COUNTING_HOOKS_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qo20w32.h"

namespace qo::test {

struct ByteCount {
  size_t live = 0, peak = 0;
};

// The hooks are plain function pointers, so the count is one per process;
// make_counting_context starts it again from zero.
inline ByteCount &byte_count() {
  static ByteCount count;
  return count;
}

// A context on the counting hooks; the caller destroys it with qoxdestroy.
// To measure a step: set byte_count().peak to byte_count().live before it
// and read the peak after.
inline qoxctx *make_counting_context() {
  byte_count() = {};
  qoxattr a{};
  a.mask_qoxattr = QOXATTR_NMALL;
  a.alloc_qoxattr = [](qoxctx *, uint32_t n) -> void * {
    auto *p = static_cast<size_t *>(std::calloc(1, n + sizeof(size_t)));
    if (!p) return nullptr;
    *p = n;
    ByteCount &c = byte_count();
    c.live += n;
    if (c.live > c.peak) c.peak = c.live;
    return p + 1;
  };
  a.free_qoxattr = [](qoxctx *, void *v) -> int32_t {
    if (!v) return 0;
    size_t *p = static_cast<size_t *>(v) - 1;
    byte_count().live -= *p;
    std::free(p);
    return 0;
  };
  a.realloc_qoxattr = [](qoxctx *, void *v, uint32_t n) -> void * {
    size_t *p = v ? static_cast<size_t *>(v) - 1 : nullptr;
    const size_t old = p ? *p : 0;
    auto *q = static_cast<size_t *>(std::realloc(p, n + sizeof(size_t)));
    if (!q) return nullptr;
    *q = n;
    ByteCount &c = byte_count();
    c.live += n;
    c.live -= old;
    if (c.live > c.peak) c.peak = c.live;
    return q + 1;
  };
  return qoxcreate(&a);
}

}  // namespace qo::test

#endif  // QO_TESTS_SUPPORT_COUNTING_HOOKS_H_

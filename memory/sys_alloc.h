// The C library's allocation calls behind one table of operations.
//
// The bootstrap allocator, the error stack, the property registry and the
// allocation logs take their memory from the C library rather than from the
// context's hooks, so that reporting keeps working when a hook fails.  They
// reach it through this table so that a test can make any of these calls
// fail and prove that every path that depends on them recovers.
#ifndef QO_MEMORY_SYS_ALLOC_H_
#define QO_MEMORY_SYS_ALLOC_H_

#include <cstddef>

namespace qo::memory {

struct SysAllocOps {
  void *(*calloc)(size_t count, size_t size);
  void *(*realloc)(void *ptr, size_t size);
  void (*free)(void *ptr);
};

// The table in use; set_sys_alloc_ops(nullptr) restores the C library's.
const SysAllocOps *sys_alloc_ops();
void set_sys_alloc_ops(const SysAllocOps *ops);

inline void *sys_calloc(size_t count, size_t size) {
  return sys_alloc_ops()->calloc(count, size);
}
inline void *sys_realloc(void *ptr, size_t size) { return sys_alloc_ops()->realloc(ptr, size); }
inline void sys_free(void *ptr) { sys_alloc_ops()->free(ptr); }

}  // namespace qo::memory

#endif  // QO_MEMORY_SYS_ALLOC_H_

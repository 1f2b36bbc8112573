// The platform's task allocator, which the heap object of sqohm.h wraps.
//
// The library was shaped around a component-object task allocator: a
// process-wide allocator, reached through an interface pointer after the
// platform layer has been initialised, whose blocks any component of the
// process may free.  Linux has none, so this layer is our own:
//   - No library is loaded by path.  "Loading" hands out this layer's module
//     token and "unloading" gives it back; the initialise, uninitialise and
//     get-allocator entry points are functions of this layer.
//   - One allocator serves both memory contexts (1 task, 2 shared), over the
//     C library's malloc through platform/os.h.  Each block carries a
//     16-byte header with the exact size asked for and a tag, so a block's
//     size is exactly what was asked and a pointer without the tag is "no
//     block": such a pointer is never handed to free or realloc.  The header
//     is read only after the mappings have shown it readable.
//   - Readable and writable ranges come from /proc/self/maps, read with open
//     and read into a stack buffer: no allocation, no signal handler, no
//     trial access.  The answer describes the moment of the call.
//   - Process-wide state is only atomic counters (loads, initialisations,
//     references), so contexts in different threads stay safe without locks.
//
// Every operation goes through one table (QO_TASKMEM_OPS), so that a test
// can refuse the initialisation, withhold the allocator or fail a block
// allocation (taskmem_set_ops with a copy of the table in use).
#ifndef QO_PLATFORM_TASKMEM_H_
#define QO_PLATFORM_TASKMEM_H_

#include <cstddef>
#include <cstdint>

#include "sqohm.h"

// Memory contexts of get_malloc.
inline constexpr uint32_t TASKMEM_TASK = 1;
inline constexpr uint32_t TASKMEM_SHARED = 2;
// What get_size answers for a pointer that is not a block of the allocator.
inline constexpr size_t TASKMEM_NOBLOCK = SIZE_MAX;

// The allocator interface: a pointer to a table of methods, each taking the
// interface itself first.
struct taskmem_methods {
  // A block of exactly size bytes, or null.
  void *(*alloc)(sqohmtask *self, size_t size);
  // Resizes a block (ptr must be one); null on failure, the old block kept.
  void *(*realloc)(sqohmtask *self, void *ptr, size_t size);
  // Frees a block; anything that is not one is left alone.
  void (*free)(sqohmtask *self, void *ptr);
  // The size asked for, or TASKMEM_NOBLOCK.
  size_t (*get_size)(sqohmtask *self, const void *ptr);
  // Returns free memory to the system where it can.
  void (*heap_minimize)(sqohmtask *self);
  // Drops the reference that get_malloc gave; returns the references left.
  uint32_t (*release)(sqohmtask *self);
};

struct sqohmtask {
  const taskmem_methods *methods;
};

// The operations of the layer: return type, name, parameters, arguments.
// load: the module token (0 when the layer is unavailable); unload gives it
// back.  initialize(null): 0 or 1 when ready, negative when refused;
// uninitialize undoes one successful initialize.  get_malloc: the allocator
// of memory context 1 or 2 with a reference, and 0; negative (and *out null)
// otherwise.  block_*: the raw blocks under the allocator's headers, and the
// trim of heap_minimize.
#define QO_TASKMEM_OPS(X)                                                    \
  X(uintptr_t, load, (void), ())                                             \
  X(void, unload, (uintptr_t token), (token))                                \
  X(int32_t, initialize, (void *reserved), (reserved))                       \
  X(void, uninitialize, (void), ())                                          \
  X(int32_t, get_malloc, (uint32_t memctx, sqohmtask **out), (memctx, out))  \
  X(void *, block_alloc, (size_t size), (size))                              \
  X(void *, block_realloc, (void *ptr, size_t size), (ptr, size))            \
  X(void, block_free, (void *ptr), (ptr))                                    \
  X(void, block_trim, (void), ())

struct taskmem_ops {
#define QO_TASKMEM_FIELD(ret, name, params, args) ret(*name) params;
  QO_TASKMEM_OPS(QO_TASKMEM_FIELD)
#undef QO_TASKMEM_FIELD
};

// The table in use; taskmem_set_ops(nullptr) restores the layer's own.
const taskmem_ops *taskmem_get_ops();
const taskmem_ops *taskmem_default_ops();
void taskmem_set_ops(const taskmem_ops *ops);

// The entry points, through the table.  Their addresses are what the heap
// object keeps as the platform's initialise, uninitialise and get-allocator.
uintptr_t taskmem_load();
void taskmem_unload(uintptr_t token);
int32_t taskmem_initialize(void *reserved);
void taskmem_uninitialize();
int32_t taskmem_get_malloc(uint32_t memctx, sqohmtask **out);

// Whether [p, p + n) lies in mappings that are all readable (writable).  A
// null p is never valid, n = 0 is valid for any other p, and a range that
// wraps is invalid.  False too when the mappings cannot be read.
bool taskmem_readable(const void *p, size_t n);
bool taskmem_writable(const void *p, size_t n);

// The process-wide counters, for tests: modules loaded, initialisations
// outstanding, references to the allocator.
long taskmem_loads();
long taskmem_initializations();
long taskmem_references();

#endif  // QO_PLATFORM_TASKMEM_H_

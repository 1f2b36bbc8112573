// The default allocator of the text functions: blocks of the library's base
// allocator, which needs no context, so text functions that run before or
// outside a context can still make temporary copies.
#include "liz.h"
#include "platform/os.h"
#include "qoxmem.h"

extern "C" {

QO_API void *lizualloc(uint32_t size) { return qoxbmalloc(size); }

// The base allocator's blocks come from the same C library table, so they
// grow with its realloc.  A block is never shrunk to nothing: the caller
// still owns it and frees it later.
QO_API void *lizurealloc(void *ptr, uint32_t size) {
  return os_realloc(ptr, size ? size : 1);
}

QO_API int32_t lizufree(void *ptr) { return qoxbmfree(ptr); }

}  // extern "C"

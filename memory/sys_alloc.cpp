// Default table of the C library's allocation calls (see sys_alloc.h).
#include "memory/sys_alloc.h"

#include <cstdlib>

namespace qo::memory {
namespace {

const SysAllocOps kLibcOps = {
    [](size_t count, size_t size) -> void * { return std::calloc(count, size); },
    [](void *ptr, size_t size) -> void * { return std::realloc(ptr, size); },
    [](void *ptr) { std::free(ptr); },
};

// Process-wide like the C library it stands for; only tests change it.
const SysAllocOps *g_ops = &kLibcOps;

}  // namespace

const SysAllocOps *sys_alloc_ops() { return g_ops; }
void set_sys_alloc_ops(const SysAllocOps *ops) { g_ops = ops ? ops : &kLibcOps; }

}  // namespace qo::memory

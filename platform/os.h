// The operating system and the C library, behind one table of operations.
//
// Every call the library makes to the C library's allocator or to the file
// system, the dynamic loader or the process's auxiliary vector goes through
// this table; nothing outside platform/ names malloc, open or pwrite itself.
// A test swaps entries by name (os_set_ops with a copy of the table in use)
// to make "the 3rd pwrite" or "every fsync" fail anywhere in the library,
// and os_set_ops(nullptr) restores the system's own calls.
//
// Each entry has the contract of the C library function it is named after:
// a failing call returns -1 (or a null pointer) with errno set; mmap's
// failure is MAP_FAILED, and a replacement may give a null pointer instead.  A
// replacement close that fails must still release the descriptor, as Linux
// does.  Offsets are 64-bit (off_t on LP64).  The table is process-wide, like
// the C library it stands for; only tests change it, and never while another
// thread is in the library.
#ifndef QO_PLATFORM_OS_H_
#define QO_PLATFORM_OS_H_

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

// X(return type, name, parameters, arguments)
#define QO_OS_OPS(X)                                                                              \
  X(void *, malloc, (size_t size), (size))                                                       \
  X(void *, calloc, (size_t count, size_t size), (count, size))                                  \
  X(void *, realloc, (void *ptr, size_t size), (ptr, size))                                      \
  X(void, free, (void *ptr), (ptr))                                                               \
  X(size_t, malloc_usable_size, (void *ptr), (ptr))                                              \
  X(int, open, (const char *path, int flags, mode_t mode), (path, flags, mode))                  \
  X(int, close, (int fd), (fd))                                                                   \
  X(ssize_t, read, (int fd, void *buf, size_t count), (fd, buf, count))                          \
  X(ssize_t, write, (int fd, const void *buf, size_t count), (fd, buf, count))                   \
  X(ssize_t, pread, (int fd, void *buf, size_t count, off_t offset), (fd, buf, count, offset))   \
  X(ssize_t, pwrite, (int fd, const void *buf, size_t count, off_t offset),                      \
    (fd, buf, count, offset))                                                                     \
  X(off_t, lseek, (int fd, off_t offset, int whence), (fd, offset, whence))                      \
  X(int, fstat, (int fd, struct stat *st), (fd, st))                                              \
  X(int, stat, (const char *path, struct stat *st), (path, st))                                  \
  X(int, lstat, (const char *path, struct stat *st), (path, st))                                 \
  X(int, ftruncate, (int fd, off_t length), (fd, length))                                        \
  X(int, fsync, (int fd), (fd))                                                                   \
  X(int, unlink, (const char *path), (path))                                                     \
  X(int, rename, (const char *from, const char *to), (from, to))                                 \
  X(int, access, (const char *path, int mode), (path, mode))                                     \
  X(int, fchmod, (int fd, mode_t mode), (fd, mode))                                              \
  X(int, mkostemp, (char *tmpl, int flags), (tmpl, flags))                                       \
  X(int, flock, (int fd, int operation), (fd, operation))                                        \
  X(ssize_t, readlink, (const char *path, char *buf, size_t size), (path, buf, size))            \
  X(char *, realpath, (const char *path, char *resolved), (path, resolved))                      \
  X(int, mkdir, (const char *path, mode_t mode), (path, mode))                                   \
  X(int, rmdir, (const char *path), (path))                                                      \
  X(void *, dlopen, (const char *path, int flags), (path, flags))                                \
  X(void *, dlsym, (void *handle, const char *name), (handle, name))                             \
  X(int, dladdr, (const void *addr, Dl_info *info), (addr, info))                                \
  X(int, dlclose, (void *handle), (handle))                                                      \
  X(unsigned long, getauxval, (unsigned long type), (type))                                      \
  X(uid_t, geteuid, (), ())                                                                        \
  X(int, malloc_trim, (size_t pad), (pad))                                                       \
  X(void *, aligned_alloc, (size_t alignment, size_t size), (alignment, size))                   \
  X(void *, mmap, (void *addr, size_t length, int prot, int flags, int fd, off_t offset),        \
    (addr, length, prot, flags, fd, offset))                                                     \
  X(int, munmap, (void *addr, size_t length), (addr, length))                                    \
  X(int, fallocate, (int fd, int mode, off_t offset, off_t length), (fd, mode, offset, length))

// The table of operations.
struct os_ops {
#define QO_OS_FIELD(ret, name, params, args) ret(*name) params;
  QO_OS_OPS(QO_OS_FIELD)
#undef QO_OS_FIELD
};

// The table in use; os_set_ops(nullptr) restores the system's own.
const os_ops *os_get_ops();
const os_ops *os_default_ops();
void os_set_ops(const os_ops *ops);

// The system's own calls, with the table's exact types (open is variadic in
// the C library, and dladdr takes a non-const pointer in some versions).
namespace qo::platform::sys {
#define QO_OS_FORWARDER(ret, name, params, args) \
  inline ret name params { return ::name args; }
QO_OS_OPS(QO_OS_FORWARDER)
#undef QO_OS_FORWARDER
}  // namespace qo::platform::sys

// The wrappers, named as the calls they stand for with an os_ prefix.  While
// the system's own table is in use a wrapper calls the system directly: the
// allocator's calls sit on the hottest paths of the library (every small
// block the default hooks keep asks for its usable size), and a compare
// with a branch that always goes the same way costs less than the indirect
// call.  A table a test installs is called through as always.
namespace qo::platform {
extern const os_ops *g_os_ops;
extern const os_ops kSystemOps;
}  // namespace qo::platform
#define QO_OS_WRAPPER(ret, name, params, args)                                         \
  inline ret os_##name params {                                                        \
    const os_ops *ops = qo::platform::g_os_ops;                                        \
    if (__builtin_expect(ops == &qo::platform::kSystemOps, 1))                          \
      return qo::platform::sys::name args;                                          \
    return ops->name args;                                                             \
  }
QO_OS_OPS(QO_OS_WRAPPER)
#undef QO_OS_WRAPPER

#endif  // QO_PLATFORM_OS_H_

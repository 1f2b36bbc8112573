// The platform file calls of the block cache behind one table of operations.
//
// Everything the virtual files do to the file system goes through this
// table: open, positioned read and write, seek, close, unlink and the access
// test that tells why an open was refused.  A test swaps the table to make
// any call fail (the Nth one, once or from then on) and proves that every
// path that depends on it reports the right code and leaves no descriptor
// and no memory behind.  Offsets are 64-bit throughout (off_t on LP64).
#ifndef QO_SYSTEM_FILE_OPS_H_
#define QO_SYSTEM_FILE_OPS_H_

#include <sys/types.h>

#include <cstddef>

namespace qo::system {

// Each operation has the contract of the POSIX call of the same name: a
// negative result (or -1) reports failure with errno set.  A replacement
// close that fails must still release the descriptor, as Linux does.
struct FileOps {
  int (*open)(const char *path, int flags, mode_t mode);
  ssize_t (*pread)(int fd, void *buf, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void *buf, size_t count, off_t offset);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*close)(int fd);
  int (*unlink)(const char *path);
  int (*access)(const char *path, int mode);
};

// The table in use; set_file_ops(nullptr) restores the platform's own.
const FileOps *file_ops();
const FileOps *default_file_ops();
void set_file_ops(const FileOps *ops);

}  // namespace qo::system

#endif  // QO_SYSTEM_FILE_OPS_H_

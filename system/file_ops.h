// The file-system calls of the stream family that a test cannot make fail
// from outside (renaming across file systems, setting permissions, removing
// a file, reserving a temporary name), behind one table of operations.  The
// stream code calls them only through file_ops(); a test installs a table of
// its own with set_file_ops to inject a failure, and set_file_ops(nullptr)
// restores the system's calls.
#ifndef QO_SYSTEM_FILE_OPS_H_
#define QO_SYSTEM_FILE_OPS_H_

#include <sys/types.h>

namespace qo::system {

// Each operation has the contract of the system call it names: 0 (or a
// descriptor) on success, -1 with errno set on failure.
struct FileOps {
  int (*rename)(const char *from, const char *to);
  int (*fchmod)(int fd, mode_t mode);
  int (*unlink)(const char *path);
  int (*mkostemp)(char *tmpl, int flags);
};

extern const FileOps *current_file_ops;
inline const FileOps &file_ops() { return *current_file_ops; }
const FileOps &default_file_ops();
void set_file_ops(const FileOps *ops);

}  // namespace qo::system

#endif  // QO_SYSTEM_FILE_OPS_H_

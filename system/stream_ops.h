// The file-system calls of the stream family that a test cannot make fail
// from outside (renaming across file systems, setting permissions, removing
// a file, reserving a temporary name), behind one table of operations.  The
// stream code calls them only through stream_ops(); a test installs a table
// of its own with set_stream_ops to inject a failure, and
// set_stream_ops(nullptr) restores the system's calls.  (The block cache
// has its own table, system/file_ops.h.)
#ifndef QO_SYSTEM_STREAM_OPS_H_
#define QO_SYSTEM_STREAM_OPS_H_

#include <sys/types.h>

namespace qo::system {

// Each operation has the contract of the system call it names: 0 (or a
// descriptor) on success, -1 with errno set on failure.
struct StreamOps {
  int (*rename)(const char *from, const char *to);
  int (*fchmod)(int fd, mode_t mode);
  int (*unlink)(const char *path);
  int (*mkostemp)(char *tmpl, int flags);
};

extern const StreamOps *current_stream_ops;
inline const StreamOps &stream_ops() { return *current_stream_ops; }
const StreamOps &default_stream_ops();
void set_stream_ops(const StreamOps *ops);

}  // namespace qo::system

#endif  // QO_SYSTEM_STREAM_OPS_H_

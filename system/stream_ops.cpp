// The system's own table of the stream family's file-system calls (see
// stream_ops.h).
#include "system/stream_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qo::system {
namespace {

// Forwards each operation straight to the C library and gathers them in one constant table, which
// callers reach through a switchable pointer.
int sys_rename(const char *from, const char *to) { return ::rename(from, to); }
int sys_fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int sys_unlink(const char *path) { return ::unlink(path); }
int sys_mkostemp(char *tmpl, int flags) { return ::mkostemp(tmpl, flags); }

constexpr StreamOps kSystemOps = {sys_rename, sys_fchmod, sys_unlink, sys_mkostemp};

}  // namespace

// Constant-initialised, so stream_ops() can dereference it even during another file's static
// initialisation.
const StreamOps *current_stream_ops = &kSystemOps;

const StreamOps &default_stream_ops() { return kSystemOps; }

// Stores the address, not a copy: a replacement table must stay alive until another is set.
void set_stream_ops(const StreamOps *ops) { current_stream_ops = ops ? ops : &kSystemOps; }

}  // namespace qo::system

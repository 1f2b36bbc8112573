// The system's own table of the stream family's file-system calls (see
// file_ops.h).
#include "system/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qo::system {
namespace {

int sys_rename(const char *from, const char *to) { return ::rename(from, to); }
int sys_fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int sys_unlink(const char *path) { return ::unlink(path); }
int sys_mkostemp(char *tmpl, int flags) { return ::mkostemp(tmpl, flags); }

constexpr FileOps kSystemOps = {sys_rename, sys_fchmod, sys_unlink, sys_mkostemp};

}  // namespace

const FileOps *current_file_ops = &kSystemOps;

const FileOps &default_file_ops() { return kSystemOps; }

void set_file_ops(const FileOps *ops) { current_file_ops = ops ? ops : &kSystemOps; }

}  // namespace qo::system

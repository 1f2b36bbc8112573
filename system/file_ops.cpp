// The platform's own file calls, and the switch that lets a test replace them.
#include "system/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

namespace qo::system {
namespace {

int platform_open(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }

constexpr FileOps kPlatformOps = {
    platform_open, ::pread, ::pwrite, ::lseek, ::close, ::unlink, ::access,
};

const FileOps *g_ops = &kPlatformOps;

}  // namespace

const FileOps *file_ops() { return g_ops; }
const FileOps *default_file_ops() { return &kPlatformOps; }
void set_file_ops(const FileOps *ops) { g_ops = ops ? ops : &kPlatformOps; }

}  // namespace qo::system

// Fault injection for the platform file calls (see file_faults.h).
#include "support/file_faults.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>

namespace qo::test {
namespace {

FileFaults *g_active = nullptr;

int index_of(FileCall kind) { return std::countr_zero(static_cast<unsigned>(kind)); }

}  // namespace

FileFaults::FileFaults() : previous_(system::file_ops()) {
  static const system::FileOps kOps = {open, pread, pwrite, lseek, close, unlink, access};
  g_active = this;
  system::set_file_ops(&kOps);
}

FileFaults::~FileFaults() {
  system::set_file_ops(previous_);
  g_active = nullptr;
}

long FileFaults::count(FileCall kind) const { return counts_[index_of(kind)]; }

void FileFaults::reset_counts() {
  for (long &c : counts_) c = 0;
}

bool FileFaults::fails(FileCall kind) {
  ++counts_[index_of(kind)];
  if (!(calls_ & kind)) return false;
  if (!counter_.next()) return false;
  errno = err_;
  return true;
}

int FileFaults::open(const char *path, int flags, mode_t mode) {
  if (g_active->fails(kCallOpen)) return -1;
  return ::open(path, flags, mode);
}

ssize_t FileFaults::pread(int fd, void *buf, size_t count, off_t offset) {
  g_active->last_offset_ = offset;
  if (g_active->fails(kCallPread)) return -1;
  if (g_active->dry_) return static_cast<ssize_t>(count);
  return ::pread(fd, buf, count, offset);
}

ssize_t FileFaults::pwrite(int fd, const void *buf, size_t count, off_t offset) {
  g_active->last_offset_ = offset;
  if (g_active->fails(kCallPwrite)) return -1;
  if (g_active->dry_) return static_cast<ssize_t>(count);
  return ::pwrite(fd, buf, count, offset);
}

off_t FileFaults::lseek(int fd, off_t offset, int whence) {
  if (g_active->fails(kCallLseek)) return -1;
  return ::lseek(fd, offset, whence);
}

int FileFaults::close(int fd) {
  if (g_active->fails(kCallClose)) {
    const int err = errno;
    ::close(fd);  // Linux releases the descriptor even when close reports failure
    errno = err;
    return -1;
  }
  return ::close(fd);
}

int FileFaults::unlink(const char *path) {
  if (g_active->fails(kCallUnlink)) return -1;
  return ::unlink(path);
}

int FileFaults::access(const char *path, int mode) {
  if (g_active->fails(kCallAccess)) return -1;
  if (g_active->access_) return g_active->access_(path, mode);
  return ::access(path, mode);
}

int open_fds() {
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  int n = 0;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

}  // namespace qo::test

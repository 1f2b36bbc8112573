// Fault injection for the file calls of the virtual files (see
// file_faults.h).
#include "support/file_faults.h"

#include <dirent.h>

#include <bit>

namespace qo::test {
namespace {

FileFaults *g_active = nullptr;

// The order follows the bits of FileCall: entry i stands for bit 1 << i, so the two must change
// together.
constexpr OsCall kCalls[] = {OsCall::open,  OsCall::pread,  OsCall::pwrite, OsCall::lseek,
                             OsCall::close, OsCall::unlink, OsCall::access};

}  // namespace

// Expects exactly one bit: kCallPwrite is 0x4, has two trailing zeros and picks entry 2. Zero
// would index past the table.
OsCall os_call_of(FileCall kind) { return kCalls[std::countr_zero(static_cast<unsigned>(kind))]; }

// os_ is declared first and has already installed its table, so ops_ copies the counting entries
// and below_ points to them.
FileFaults::FileFaults() : ops_(*os_get_ops()), below_(os_get_ops()) {
  ops_.pread = pread;
  ops_.pwrite = pwrite;
  ops_.access = access;
  g_active = this;
  os_set_ops(&ops_);
}

// Runs before os_ is destroyed, which then restores the table from before both layers.
FileFaults::~FileFaults() {
  os_set_ops(below_);
  g_active = nullptr;
}

void FileFaults::fail_at(long n, FaultMode mode, unsigned calls, int err) {
  OsCall chosen[std::size(kCalls)];
  size_t k = 0;
  // kCallOpen | kCallClose is 0x11, so bits 0 and 4 yield two entries.
  for (unsigned bit = 0; bit < std::size(kCalls); ++bit)
    if (calls & (1u << bit)) chosen[k++] = kCalls[bit];
  os_.fail_at(n, mode, chosen, k, err);
}

// The transfers ask the fault kit first, so that a dry transfer still counts
// and can still fail.
ssize_t FileFaults::pread(int fd, void *buf, size_t count, off_t offset) {
  FileFaults *k = g_active;
  k->last_offset_ = offset;
  // The lower table counts and fails the call itself; asking os_ here as well would count it
  // twice.
  if (!k->dry_) return k->below_->pread(fd, buf, count, offset);
  if (k->os_.fails(OsCall::pread)) return -1;
  return static_cast<ssize_t>(count);
}

ssize_t FileFaults::pwrite(int fd, const void *buf, size_t count, off_t offset) {
  FileFaults *k = g_active;
  k->last_offset_ = offset;
  if (!k->dry_) return k->below_->pwrite(fd, buf, count, offset);
  if (k->os_.fails(OsCall::pwrite)) return -1;
  return static_cast<ssize_t>(count);
}

int FileFaults::access(const char *path, int mode) {
  FileFaults *k = g_active;
  if (!k->access_) return k->below_->access(path, mode);
  if (k->os_.fails(OsCall::access)) return -1;
  return k->access_(path, mode);
}

int open_fds() {
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  // The entries include the dot names and the descriptor opendir holds, so compare two results.
  int n = 0;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

}  // namespace qo::test

// Fault injection for the platform file calls of the block cache.
//
// FileFaults installs a table of file calls (system/file_ops.h) for its
// lifetime.  Each call passes to the platform unless it is one of the
// selected kinds and its number among them is the one chosen to fail (once,
// or from then on); a failing call returns -1 with the chosen errno.  A
// failing close still closes the descriptor, as Linux does.  Every call is
// counted per kind, failing or not, and the last offset of each positioned
// transfer is kept, so tests can check what reached the file system.
//
// open_fds() counts the process's open descriptors, to prove that a failure
// path closed what it opened.
//
// Use:
//   FileFaults io;
//   io.fail_at(2, FaultMode::kOnce, kCallPwrite, EIO);
#ifndef QO_TESTS_SUPPORT_FILE_FAULTS_H_
#define QO_TESTS_SUPPORT_FILE_FAULTS_H_

#include <sys/types.h>

#include <cstdint>

#include "support/fault_hooks.h"
#include "system/file_ops.h"

namespace qo::test {

enum FileCall : unsigned {
  kCallOpen = 0x1,
  kCallPread = 0x2,
  kCallPwrite = 0x4,
  kCallLseek = 0x8,
  kCallClose = 0x10,
  kCallUnlink = 0x20,
  kCallAccess = 0x40,
};
inline constexpr int kFileCallKinds = 7;

class FileFaults {
 public:
  FileFaults();
  ~FileFaults();
  FileFaults(const FileFaults &) = delete;
  FileFaults &operator=(const FileFaults &) = delete;

  // The nth call among the kinds in `calls` fails with errno err.
  void fail_at(long n, FaultMode mode, unsigned calls, int err) {
    counter_.fail_at(n, mode);
    calls_ = calls;
    err_ = err;
  }
  void disarm() { counter_.disarm(); }
  bool fired() const { return counter_.fired(); }
  long armed_calls() const { return counter_.calls(); }

  // Calls of one kind since the kit was installed or reset.
  long count(FileCall kind) const;
  void reset_counts();
  off_t last_offset() const { return last_offset_; }

  // When set, pread and pwrite only record their arguments and report the
  // whole transfer done, so that offsets no file could hold can be checked.
  void set_dry_transfers(bool on) { dry_ = on; }
  // Replaces the access test (the open-error mapping asks it whether a
  // refused file exists and is writable).
  void set_access(int (*fn)(const char *, int)) { access_ = fn; }

 private:
  bool fails(FileCall kind);

  static int open(const char *path, int flags, mode_t mode);
  static ssize_t pread(int fd, void *buf, size_t count, off_t offset);
  static ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset);
  static off_t lseek(int fd, off_t offset, int whence);
  static int close(int fd);
  static int unlink(const char *path);
  static int access(const char *path, int mode);

  FaultCounter counter_;
  unsigned calls_ = 0;
  int err_ = 0;
  long counts_[kFileCallKinds] = {};
  off_t last_offset_ = -1;
  bool dry_ = false;
  int (*access_)(const char *, int) = nullptr;
  const system::FileOps *previous_;
};

// Entries of /proc/self/fd.
int open_fds();

}  // namespace qo::test

#endif  // QO_TESTS_SUPPORT_FILE_FAULTS_H_

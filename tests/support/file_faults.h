// Fault injection for the file calls of the virtual files, on the one table
// of operating-system calls.
//
// FileFaults is OsFaults (support/os_faults.h) seen through the seven file
// calls the block-cache tests choose from, named by bit so that a table of
// cases can hold a set of them: fail_at(2, FaultMode::kOnce, kCallOpen |
// kCallClose, EIO) fails the second open or close anywhere in the library.
// On top of OsFaults it keeps the last offset of each positioned transfer,
// can make transfers dry (recorded and reported done, never performed, so
// that offsets no file could hold can be checked), and can replace the
// access test that the open-error mapping asks.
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

#include "platform/os.h"
#include "support/fault_hooks.h"
#include "support/os_faults.h"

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

// The table entry a file call stands for.
OsCall os_call_of(FileCall kind);

class FileFaults {
 public:
  FileFaults();
  ~FileFaults();
  FileFaults(const FileFaults &) = delete;
  FileFaults &operator=(const FileFaults &) = delete;

  // The nth call among the kinds in `calls` fails with errno err.
  void fail_at(long n, FaultMode mode, unsigned calls, int err);
  void disarm() { os_.disarm(); }
  bool fired() const { return os_.fired(); }
  long armed_calls() const { return os_.armed_calls(); }

  // Calls of one kind since the kit was installed or reset.
  long count(FileCall kind) const { return os_.count(os_call_of(kind)); }
  void reset_counts() { os_.reset_counts(); }
  off_t last_offset() const { return last_offset_; }

  // When set, pread and pwrite only record their arguments and report the
  // whole transfer done, so that offsets no file could hold can be checked.
  void set_dry_transfers(bool on) { dry_ = on; }
  // Replaces the access test (the open-error mapping asks it whether a
  // refused file exists and is writable).
  void set_access(int (*fn)(const char *, int)) { access_ = fn; }

  OsFaults &os() { return os_; }

 private:
  static ssize_t pread(int fd, void *buf, size_t count, off_t offset);
  static ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset);
  static int access(const char *path, int mode);

  OsFaults os_;  // installed first: the layer below this kit's own entries
  os_ops ops_;
  const os_ops *below_;
  off_t last_offset_ = -1;
  bool dry_ = false;
  int (*access_)(const char *, int) = nullptr;
};

// Entries of /proc/self/fd.
int open_fds();

}  // namespace qo::test

#endif  // QO_TESTS_SUPPORT_FILE_FAULTS_H_

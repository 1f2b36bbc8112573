// Fault injection for the one table of operating-system calls.
//
// OsFaults installs, for its lifetime, a table (platform/os.h) whose every
// entry counts its calls and passes to the table that was in use before.
// Entries are chosen by name: fail_at(3, FaultMode::kOnce, {OsCall::pwrite},
// EIO) fails the 3rd pwrite, fail_at(1, FaultMode::kFromThenOn,
// {OsCall::fsync}, EIO) every fsync.  Among the chosen entries the calls are
// counted together, so {OsCall::open, OsCall::close} fails the nth of
// either.  A failing call returns -1 (or null) with the chosen errno; a
// failing close still closes the descriptor, as Linux does; free and
// malloc_usable_size never fail.
//
// Every call is counted per entry, failing or not, so a test can check what
// reached the system: count(OsCall::pwrite).
//
// Use:
//   OsFaults os;
//   os.fail_at(2, FaultMode::kOnce, {OsCall::pwrite}, ENOSPC);
//   ... the library's second pwrite fails ...
#ifndef QO_TESTS_SUPPORT_OS_FAULTS_H_
#define QO_TESTS_SUPPORT_OS_FAULTS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/os.h"
#include "support/fault_hooks.h"

namespace qo::test {

enum class OsCall : unsigned {
#define QO_OS_CALL_NAME(ret, name, params, args) name,
  QO_OS_OPS(QO_OS_CALL_NAME)
#undef QO_OS_CALL_NAME
  kCount
};
inline constexpr unsigned kOsCallKinds = static_cast<unsigned>(OsCall::kCount);

// The entry's name as the table spells it ("pwrite").
const char *os_call_name(OsCall call);

class OsFaults {
 public:
  OsFaults();
  ~OsFaults();
  OsFaults(const OsFaults &) = delete;
  OsFaults &operator=(const OsFaults &) = delete;

  // The nth call among the entries in calls fails with errno err.
  void fail_at(long n, FaultMode mode, std::initializer_list<OsCall> calls, int err) {
    fail_at(n, mode, calls.begin(), calls.size(), err);
  }
  // The same for a list made at run time.
  void fail_at(long n, FaultMode mode, const OsCall *calls, size_t ncalls, int err);
  void disarm() { counter_.disarm(); }
  bool fired() const { return counter_.fired(); }
  // Calls of the chosen entries since fail_at.
  long armed_calls() const { return counter_.calls(); }

  long count(OsCall call) const { return counts_[static_cast<unsigned>(call)]; }
  void reset_counts();

  // The table that was in use when the kit was installed: a test that
  // replaces an entry's behaviour (not only its failure) calls through it.
  const os_ops *previous() const { return previous_; }

  // Decides for one call of an entry; true when it must fail (errno set).
  // Public for the generated entries only.
  bool fails(OsCall call);
  static OsFaults *active();

 private:
  FaultCounter counter_;
  uint64_t chosen_ = 0;  // bit per OsCall
  int err_ = 0;
  long counts_[kOsCallKinds] = {};
  const os_ops *previous_;
};

}  // namespace qo::test

#endif  // QO_TESTS_SUPPORT_OS_FAULTS_H_

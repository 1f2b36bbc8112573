// Fault injection for the table of operating-system calls (see os_faults.h).
#include "support/os_faults.h"

#include <cerrno>
#include <type_traits>

namespace qo::test {
namespace {

// Set before the table is installed, because each entry dereferences it without a check.
OsFaults *g_active = nullptr;

// What a failing entry answers: -1 for numbers, null for pointers.
template <class R>
R failure_value() {
  // Chosen at compile time, since neither return statement would compile for both kinds of type.
  if constexpr (std::is_pointer_v<R>)
    return nullptr;
  else
    return static_cast<R>(-1);
}

// The counting entries.  free and malloc_usable_size only count: freeing
// cannot fail, and a failing size query would make the caller misread its
// own block.
#define QO_OS_FAULT_ENTRY(ret, name, params, args)                                   \
  ret fault_##name params {                                                          \
    OsFaults *k = g_active;                                                          \
    if constexpr (!std::is_void_v<ret> && OsCall::name != OsCall::malloc_usable_size) { \
      if (OsCall::name == OsCall::close) {                                           \
        if (k->fails(OsCall::name)) {                                                \
          const int err = errno;                                                     \
          k->previous()->name args;                                                  \
          errno = err;                                                               \
          return failure_value<ret>();                                               \
        }                                                                            \
      } else if (k->fails(OsCall::name)) {                                           \
        return failure_value<ret>();                                                 \
      }                                                                              \
    } else {                                                                         \
      k->fails(OsCall::name);                                                        \
    }                                                                                \
    return k->previous()->name args;                                                 \
  }
// Generates one function per table entry. A failing close calls the previous close first and then
// restores errno, which that call may have overwritten with its own result.
QO_OS_OPS(QO_OS_FAULT_ENTRY)
#undef QO_OS_FAULT_ENTRY

constexpr os_ops kFaultOps = {
#define QO_OS_FAULT_FIELD(ret, name, params, args) fault_##name,
    QO_OS_OPS(QO_OS_FAULT_FIELD)
#undef QO_OS_FAULT_FIELD
};

// Built from the same list as OsCall and kFaultOps, so an enum value is also the index of its
// name. kCount has no name.
constexpr const char *kNames[] = {
#define QO_OS_FAULT_NAME(ret, name, params, args) #name,
    QO_OS_OPS(QO_OS_FAULT_NAME)
#undef QO_OS_FAULT_NAME
};

}  // namespace

const char *os_call_name(OsCall call) { return kNames[static_cast<unsigned>(call)]; }

// The current table is saved before it is replaced, as passing calls go through it. Only one
// OsFaults may be alive at a time: a second would save kFaultOps itself and its calls would come
// back to it endlessly.
OsFaults::OsFaults() : previous_(os_get_ops()) {
  g_active = this;
  os_set_ops(&kFaultOps);
}

OsFaults::~OsFaults() {
  // The table goes back before the pointer is cleared, so no counting entry is reachable without a
  // kit.
  os_set_ops(previous_);
  g_active = nullptr;
}

OsFaults *OsFaults::active() { return g_active; }

void OsFaults::fail_at(long n, FaultMode mode, const OsCall *calls, size_t ncalls, int err) {
  chosen_ = 0;
  // Each entry becomes one bit: values 2 and 5 give 0x24, and a repeated entry changes nothing. An
  // empty list leaves no entry able to fail.
  for (size_t i = 0; i < ncalls; ++i) chosen_ |= uint64_t{1} << static_cast<unsigned>(calls[i]);
  err_ = err;
  // Restarts the count of chosen calls at zero; the totals in counts_ carry on until reset_counts.
  counter_.fail_at(n, mode);
}

void OsFaults::reset_counts() {
  for (long &c : counts_) c = 0;
}

bool OsFaults::fails(OsCall call) {
  // Comes before every early return, so count() also covers entries that were not chosen.
  ++counts_[static_cast<unsigned>(call)];
  if (!(chosen_ & (uint64_t{1} << static_cast<unsigned>(call)))) return false;
  if (call == OsCall::free || call == OsCall::malloc_usable_size) return false;
  // Reached only by chosen entries that can fail. With pwrite chosen and n = 2, the sequence
  // pwrite, open, pwrite fails at the last call, as open does not advance the counter.
  if (!counter_.next()) return false;
  // Written only on failure, so a call that passes leaves errno to the real function.
  errno = err_;
  return true;
}

}  // namespace qo::test

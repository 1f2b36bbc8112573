// Which driver library a connection would load, and whether it may.
//
// The provider comes from TALVIX_SOURCECONTROL; a fixed provider names a
// file in the one trusted driver directory, CUSTOM names its driver in
// TALVIX_SCDRIVER (an absolute path, or a bare name in the driver
// directory).  Nothing is searched: the loader is handed exactly the
// canonical path that passed the checks, so the file that was checked is
// the file that runs, and no current directory or search path can slip
// another library in.  In secure-execution mode (a set-user-ID host, say)
// the variables are the caller's, not the host's, and read as not set.
#ifndef QO_SOURCECONTROL_DRIVER_CHOICE_H_
#define QO_SOURCECONTROL_DRIVER_CHOICE_H_

#include <climits>
#include <cstdint>

namespace qo::sourcecontrol {

struct DriverChoice {
  int32_t provider;      // VXSC_ code; VXSC_NONE when none
  uint32_t verdict;      // 0 = load path; else the VXSC_ code of the refusal
  char path[PATH_MAX];   // the canonical path, or the candidate so far ("" = none)
};

// Decides from the variables as they are now.
void choose_driver(DriverChoice *out);

// True when the process runs in secure-execution mode.
bool secure_mode();

// Reads a configuration variable into buf (size bytes, no NUL added):
// the bytes copied, or -1 when it is not set (always in secure mode).
// *full receives the value's whole length (0 when not set).
int32_t read_variable(const char *name, char *buf, int32_t size, int32_t *full);

// The trusted driver directory, canonical and absolute, in buf (PATH_MAX
// bytes); false when it cannot be found (the library's own location is not
// absolute, or the directory does not exist).
bool driver_directory(char *buf);

// Replaces the driver directory for tests (null restores the built-in one).
void set_driver_directory(const char *dir);

}  // namespace qo::sourcecontrol

#endif  // QO_SOURCECONTROL_DRIVER_CHOICE_H_

// Choosing and checking the driver library (see driver_choice.h).
//
// The checks, in order: the candidate is resolved to its canonical path
// (a missing file or directory component is "not found"); the file must be
// a regular file, found by its status alone so that a FIFO or device is
// never opened; the file and the directory holding it must each belong to
// root or to the effective user and be writable by neither group nor
// others, since whoever can replace either can run code in the host.
#include "sourcecontrol/driver_choice.h"

#include <sys/auxv.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/core.h"
#include "platform/os.h"
#include "vxscw32.h"

#ifndef VXSC_DRIVER_DIR
#define VXSC_DRIVER_DIR "vxscw32/drivers"
#endif

namespace qo::sourcecontrol {
namespace {

struct Provider {
  const char *name;
  int32_t code;
  const char *file;  // null for CUSTOM
};

// Compared in this order; the first match wins.
constexpr Provider kProviders[] = {
    {"PVCS", VXSC_PVCS, "libvxscpw32.so"},
    {"CLEARCASE", VXSC_CLEARCASE, "libvxsccw32.so"},
    {"CCCHARVEST", VXSC_CCCHARVEST, "libvxschw32.so"},
    {"SYNTOS", VXSC_SYNTOS, "libvxscsw32.so"},
    {"SI", VXSC_SI, "libvxsciw32.so"},
    {"SOURCESAFE", VXSC_SOURCESAFE, "libvxscfw32.so"},
    {"OPTIMUM", VXSC_OPTIMUM, "libvxscow32.so"},
    {"CUSTOM", VXSC_CUSTOM, nullptr},
};

// The provider variable's buffer: a value that fills it is longer than any
// provider name and matches nothing.
constexpr int32_t kProviderBuf = 256;

char g_test_dir[PATH_MAX];
bool g_test_dir_set = false;

const char *file_of(int32_t code) {
  for (const Provider &p : kProviders)
    if (p.code == code) return p.file;
  return nullptr;
}

// Joins dir and name into out; false when the result does not fit.
bool join(char *out, const char *dir, const char *name) {
  const size_t d = std::strlen(dir);
  const size_t n = std::strlen(name);
  if (d + 1 + n >= PATH_MAX) return false;
  std::memcpy(out, dir, d);
  out[d] = '/';
  std::memcpy(out + d + 1, name, n + 1);
  return true;
}

bool trusted(const struct stat &st) {
  const bool owner = st.st_uid == 0 || st.st_uid == os_geteuid();
  return owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Resolves candidate into canon and checks it; 0 when it may be loaded.
uint32_t check(const char *candidate, char *canon) {
  char resolved[PATH_MAX];
  errno = 0;
  if (!os_realpath(candidate, resolved)) return errno == ENAMETOOLONG ? VXSC_TOOLONG : VXSC_NOTFOUND;
  std::memcpy(canon, resolved, std::strlen(resolved) + 1);
  struct stat st;
  if (os_stat(resolved, &st) != 0) return VXSC_NOTFOUND;
  if (!S_ISREG(st.st_mode)) return VXSC_NOTREGULAR;
  if (!trusted(st)) return VXSC_UNSAFE;
  char *slash = std::strrchr(resolved, '/');
  if (slash == resolved)
    slash[1] = '\0';  // the root directory
  else
    *slash = '\0';
  struct stat dst;
  if (os_stat(resolved, &dst) != 0) return VXSC_NOTFOUND;
  if (!trusted(dst)) return VXSC_UNSAFE;
  return 0;
}

}  // namespace

bool secure_mode() { return os_getauxval(AT_SECURE) != 0; }

int32_t read_variable(const char *name, char *buf, int32_t size, int32_t *full) {
  *full = 0;
  if (secure_mode()) return -1;
  int32_t status[3] = {0, 0, 0};
  const int32_t n =
      core_getvar(status, name, static_cast<int32_t>(std::strlen(name)), buf, size, 0);
  if (n < 0) return -1;
  *full = status[1];
  return n;
}

void set_driver_directory(const char *dir) {
  g_test_dir_set = dir != nullptr;
  if (dir) {
    std::strncpy(g_test_dir, dir, sizeof g_test_dir - 1);
    g_test_dir[sizeof g_test_dir - 1] = '\0';
  }
}

bool driver_directory(char *buf) {
  char dir[PATH_MAX];
  const char *configured = g_test_dir_set ? g_test_dir : VXSC_DRIVER_DIR;
  if (configured[0] == '/') {
    if (std::strlen(configured) >= sizeof dir) return false;
    std::strcpy(dir, configured);
  } else {
    // Relative to this library's own directory, never to the current one.
    Dl_info info;
    if (!os_dladdr(reinterpret_cast<const void *>(&choose_driver), &info) || !info.dli_fname ||
        info.dli_fname[0] != '/')
      return false;
    char lib[PATH_MAX];
    if (!os_realpath(info.dli_fname, lib)) return false;
    char *slash = std::strrchr(lib, '/');
    *slash = '\0';
    if (!join(dir, lib[0] ? lib : "", configured)) return false;
  }
  char canon[PATH_MAX];
  if (!os_realpath(dir, canon)) return false;
  std::memcpy(buf, canon, std::strlen(canon) + 1);
  return true;
}

void choose_driver(DriverChoice *out) {
  out->provider = VXSC_NONE;
  out->path[0] = '\0';

  char value[kProviderBuf + 1];
  int32_t full = 0;
  const int32_t n = read_variable("TALVIX_SOURCECONTROL", value, kProviderBuf, &full);
  if (n < 0) {
    out->provider = VXSC_PVCS;
  } else if (n > 0 && n < kProviderBuf) {
    value[n] = '\0';
    for (const Provider &p : kProviders) {
      if (core_strcmp(value, p.name) == 0) {
        out->provider = p.code;
        break;
      }
    }
  }
  if (out->provider == VXSC_NONE) {
    out->verdict = VXSC_NOPROVIDER;
    return;
  }

  char candidate[PATH_MAX];
  char dir[PATH_MAX];
  const bool have_dir = driver_directory(dir);
  if (out->provider == VXSC_CUSTOM) {
    char name[PATH_MAX];
    const int32_t len = read_variable("TALVIX_SCDRIVER", name, PATH_MAX, &full);
    if (len < 1) {
      out->verdict = VXSC_NODRIVER;
      return;
    }
    if (full >= PATH_MAX) {
      out->verdict = VXSC_TOOLONG;
      return;
    }
    name[len] = '\0';
    if (name[0] == '/') {
      std::memcpy(candidate, name, static_cast<size_t>(len) + 1);
    } else if (std::strchr(name, '/')) {
      out->verdict = VXSC_RELATIVE;
      return;
    } else {
      if (!have_dir) {
        out->verdict = VXSC_NOTFOUND;
        return;
      }
      if (!join(candidate, dir, name)) {
        out->verdict = VXSC_TOOLONG;
        return;
      }
    }
  } else {
    if (!have_dir) {
      out->verdict = VXSC_NOTFOUND;
      return;
    }
    if (!join(candidate, dir, file_of(out->provider))) {
      out->verdict = VXSC_TOOLONG;
      return;
    }
  }
  std::memcpy(out->path, candidate, std::strlen(candidate) + 1);
  out->verdict = check(candidate, out->path);
}

}  // namespace qo::sourcecontrol

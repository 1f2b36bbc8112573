// Environment variables in memory of the context, the names of the
// preference files, and the platform's hook after a preference file is
// written.
//
// The preference directories are configuration variables of the core
// services; the database client joins directory, base name and extension
// with the platform's separator.
#include <cstdlib>
#include <cstring>

#include "platform/core.h"
#include "platform/dbclient.h"
#include "qox.h"
#include "sqo.h"
#include "system/platform_files.h"

namespace {

constexpr int32_t kVarNameLen = 9;  // both names, "QO_GPREFS" and "QO_UPREFS"
constexpr int32_t kDirRoom = 511;   // of a 512-byte buffer, one byte kept for the NUL

}  // namespace

extern "C" {

QO_API char *sqo_gev(qoxctx *ctx, const char *name) {
  const char *value = name && *name ? std::getenv(name) : nullptr;
  return qo::system::copy_text(ctx, value ? value : "");
}

QO_API uint16_t sqopfn(char *buf, int32_t size, int32_t kind) {
  const bool global = (kind & 0xFFFF) == SQOPFN_GLOBAL;
  char dir[kDirRoom + 1];
  int32_t status[3] = {1, 0, 0};
  const int32_t n =
      core_getvar(status, global ? "QO_GPREFS" : "QO_UPREFS", kVarNameLen, dir, kDirRoom, 0);
  if (status[0] != 0 || n < 0) return 1;
  // A directory cut to the room would name a file in another directory.
  if (status[1] > kDirRoom) return 1;
  dir[n] = '\0';
  const int32_t rc = dbc_filename(buf, size, dir, global ? "qogprefs" : "qouprefs", "xov", "");
  return rc == DBC_FN_OK ? 0 : 1;
}

QO_API void sqopsi(const char *) {}

}  // extern "C"

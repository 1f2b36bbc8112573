// The temporary directory and generated names for temporary files.
//
// The directory comes from "TMP" and ends with the platform's separator
// "/" unless it is empty (the current directory).  A generated name is a
// prefix followed by eight digits: the set's counter (three) and the low 16
// bits of the process identifier (five).  Each name is claimed by creating
// its file exclusively, so two processes, or a file or symbolic link
// planted in a shared directory, can never make two users share a file:
// a name that is taken simply moves the counter on.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "frame/push.h"
#include "memory/hooks.h"
#include "platform/nls.h"
#include "qoxer.h"
#include "sqo.h"
#include "sqof.h"
#include "system/block_cache.h"
#include "system/platform_files.h"

namespace qo::system {
namespace {

constexpr uint32_t kSeparator = '/';
constexpr int kTries = 1000;

// Whether the last whole character of text (n bytes) is the separator: in a
// multibyte set the byte '/' may be the trail byte of another character.
bool ends_with_separator(qoxctx *ctx, const char *text, size_t n) {
  nlsiter it;
  nls_iter_init_read(text, static_cast<int32_t>(n), &it, ctx->charset_qoxctx, &ctx->nlsenv_qoxctx);
  uint32_t last = 0;
  for (uint32_t c; (c = nls_iter_code(&it)) != 0;) {
    last = c;
    if (nls_iter_next(&it) == 0) break;
  }
  return last == kSeparator;
}

}  // namespace

char *temp_directory(qoxctx *ctx) {
  char *value = sqo_gev(ctx, "TMP");
  if (!value) return nullptr;
  const size_t n = std::strlen(value);
  if (n == 0 || ends_with_separator(ctx, value, n)) return value;
  auto *dir =
      static_cast<char *>(qo::memory::hook_alloc(ctx, static_cast<uint32_t>(n + 2), QOXNM_ALLOC));
  if (dir) {
    std::memcpy(dir, value, n);
    dir[n] = '/';
    dir[n + 1] = '\0';
  }
  qo::memory::hook_free(ctx, value);
  return dir;
}

}  // namespace qo::system

using namespace qo::system;

extern "C" {

QO_API uint32_t sqoftmpdir(qoxctx *ctx, char *buf, int32_t size) {
  if (!buf) return qo::push(ctx, SQOF_NULLARG);
  char *dir = temp_directory(ctx);
  if (!dir) return qoxercode(ctx);
  const size_t n = std::strlen(dir);
  uint32_t rc = SQOF_TMPDIRLEN;
  if (size > 0 && n + 1 <= static_cast<size_t>(size)) {
    std::memcpy(buf, dir, n + 1);
    rc = 0;
  }
  qo::memory::hook_free(ctx, dir);
  return rc;
}

QO_API char *sqofzname(qoxctx *ctx, sqofset *set, const char *prefix) {
  if (!set) {
    qo::push(ctx, SQOF_NULLARG);
    return nullptr;
  }
  if (!prefix) prefix = set->tmpdir_sqofset ? set->tmpdir_sqofset : "";
  const size_t n = std::strlen(prefix);
  auto *name =
      static_cast<char *>(qo::memory::hook_alloc(ctx, static_cast<uint32_t>(n + 9), QOXNM_ALLOC));
  if (!name) {
    return nullptr;
  }
  std::memcpy(name, prefix, n);
  const unsigned pid = static_cast<unsigned>(getpid()) & 0xFFFFu;
  for (int tries = 0; tries < kTries; ++tries) {
    const unsigned seq = set->seq_sqofset % 1000u;
    std::snprintf(name + n, 9, "%03u%05u", seq, pid);
    set->seq_sqofset = static_cast<uint16_t>((seq + 1) % 1000u);
    uint32_t code = 0;
    switch (create_exclusive(name, &code)) {
      case CreateResult::kCreated:
        return name;
      case CreateResult::kTaken:
        continue;
      case CreateResult::kFailed:
        // Another name in the same place would fail the same way.
        qo::memory::hook_free(ctx, name);
        qo::push(ctx, code);
        return nullptr;
    }
  }
  qo::memory::hook_free(ctx, name);
  return nullptr;
}

}  // extern "C"

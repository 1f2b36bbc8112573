// A source-control driver for tests: it writes one line per call, with the
// call's arguments, to the file named by FAKE_SC_LOG, and answers as the
// environment says:
//   FAKE_SC_HANDLE  the driver handle the initialisers return (default 7)
//   FAKE_SC_ANSWER  the text vxscGet2 writes into the buffer (default none)
//   FAKE_SC_LEN     the length vxscGet2 reports (default the answer's)
//   FAKE_SC_FLAG    the text-returned flag vxscGet2 sets (default 1)
// Built in variants by which entry points it exports: FAKE_TWO (the "2"
// forms), FAKE_ONE (the plain forms), FAKE_INIT (initialisers) and
// FAKE_SHUTDOWN.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vxscw32.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char *fmt, ...) {
  const char *path = std::getenv("FAKE_SC_LOG");
  if (!path) return;
  std::FILE *f = std::fopen(path, "a");
  if (!f) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(f, fmt, ap);
  va_end(ap);
  std::fputc('\n', f);
  std::fclose(f);
}

long env_long(const char *name, long dflt) {
  const char *v = std::getenv(name);
  return v ? std::strtol(v, nullptr, 10) : dflt;
}

uintptr_t handle() { return static_cast<uintptr_t>(env_long("FAKE_SC_HANDLE", 7)); }

// The text as the driver received it: the given length, or "(null)".
void show(char *out, size_t size, const char *text, int32_t len) {
  if (!text) {
    std::snprintf(out, size, "(null)");
    return;
  }
  std::snprintf(out, size, "%.*s", len > 0 ? static_cast<int>(len) : 0, text);
}

}  // namespace

#ifdef FAKE_INIT
#ifdef FAKE_TWO
FAKE_EXPORT uintptr_t vxscInit2(const char *project, int32_t len) {
  char t[400];
  show(t, sizeof t, project, len);
  log_line("vxscInit2 len=%d project=%s", static_cast<int>(len), t);
  return handle();
}
#endif
#ifdef FAKE_ONE
FAKE_EXPORT uintptr_t vxscInit(void) {
  log_line("vxscInit");
  return handle();
}
#endif
#endif

#ifdef FAKE_SHUTDOWN
FAKE_EXPORT int32_t vxscShutdown(uintptr_t h) {
  log_line("vxscShutdown h=%" PRIuPTR, h);
  return 0;
}
#endif

#ifdef FAKE_TWO
FAKE_EXPORT int32_t vxscPut2(uintptr_t h, hosttk *, uintptr_t item, uintptr_t mode,
                             const char *text, int32_t len) {
  char t[400];
  show(t, sizeof t, text, len);
  log_line("vxscPut2 h=%" PRIuPTR " item=%" PRIuPTR " mode=%" PRIuPTR " len=%d text=%s", h, item,
           mode, static_cast<int>(len), t);
  return 0;
}

FAKE_EXPORT int32_t vxscGet2(uintptr_t h, hosttk *, uintptr_t item, uintptr_t mode, char *buf,
                             int32_t *len, int32_t cap, int32_t *flag) {
  char t[400];
  show(t, sizeof t, buf, *len);
  // Whether the request reads as a C string of its length.
  const bool terminated = std::strlen(buf) == static_cast<size_t>(*len);
  log_line("vxscGet2 h=%" PRIuPTR " item=%" PRIuPTR " mode=%" PRIuPTR
           " len=%d cap=%d flag=%s terminated=%d text=%s",
           h, item, mode, static_cast<int>(*len), static_cast<int>(cap), flag ? "set" : "null",
           terminated, t);
  const char *answer = std::getenv("FAKE_SC_ANSWER");
  if (answer) {
    size_t n = std::strlen(answer);
    if (n > static_cast<size_t>(cap)) n = static_cast<size_t>(cap);
    std::memcpy(buf, answer, n);
    *len = static_cast<int32_t>(env_long("FAKE_SC_LEN", static_cast<long>(n)));
    if (flag) *flag = static_cast<int32_t>(env_long("FAKE_SC_FLAG", 1));
  }
  return 0;
}

FAKE_EXPORT int32_t vxscOptions2(uintptr_t h, hosttk *, const char *text, int32_t len) {
  char t[400];
  show(t, sizeof t, text, len);
  log_line("vxscOptions2 h=%" PRIuPTR " len=%d text=%s", h, static_cast<int>(len), t);
  return 0;
}
#endif

#ifdef FAKE_ONE
FAKE_EXPORT int32_t vxscPut(uintptr_t h, hosttk *, uintptr_t item, uintptr_t mode) {
  log_line("vxscPut h=%" PRIuPTR " item=%" PRIuPTR " mode=%" PRIuPTR, h, item, mode);
  return 0;
}
FAKE_EXPORT int32_t vxscGet(uintptr_t h, hosttk *, uintptr_t item, uintptr_t mode) {
  log_line("vxscGet h=%" PRIuPTR " item=%" PRIuPTR " mode=%" PRIuPTR, h, item, mode);
  return 0;
}
FAKE_EXPORT int32_t vxscOptions(uintptr_t h, hosttk *) {
  log_line("vxscOptions h=%" PRIuPTR, h);
  return 0;
}
#endif

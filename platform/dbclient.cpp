// The database client's own operations: error records with the texts of
// core services conditions, and the file-name builder; plus the table that
// routes the wrappers to them.
//
// The condition texts come from the core services' list of conditions, so
// the code a core operation raises and the text shown for it cannot drift
// apart.
#include "platform/dbclient.h"

#include <cstdio>
#include <cstring>

#include "platform/core.h"

namespace {

constexpr uint32_t kErrMagic = 0x44424345u;  // "DBCE"

dbc_err *errinit_impl(void *area, int32_t size) {
  if (!area || size < 1) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(area);
  const uintptr_t align = alignof(dbc_err);
  const uintptr_t at = (base + align - 1) & ~(align - 1);
  if (at - base + sizeof(dbc_err) > static_cast<uintptr_t>(size)) return nullptr;
  auto *err = reinterpret_cast<dbc_err *>(at);
  err->magic = kErrMagic;
  err->desc.errnum = 0;
  return err;
}

dbc_errdescr *errdesc_impl(dbc_err *err) {
  return err && err->magic == kErrMagic ? &err->desc : nullptr;
}

int32_t errtext_impl(dbc_err *err, char *buf, int32_t size) {
  if (!buf || size < 1) return 0;
  const int32_t room = size - 1 < DBC_ERRTEXT_MAX ? size - 1 : DBC_ERRTEXT_MAX;
  char text[DBC_ERRTEXT_MAX + 1] = "";
  if (const dbc_errdescr *d = errdesc_impl(err)) {
    const int32_t n = d->errnum;
    const char *known = n == 0 ? "no condition" : nullptr;
#define QO_DBC_COND_TEXT(name, code, msg) \
  if (n == (code)) known = msg;
    QO_CORE_CONDITIONS(QO_DBC_COND_TEXT)
#undef QO_DBC_COND_TEXT
    if (known)
      std::snprintf(text, sizeof text, "%s", known);
    else
      std::snprintf(text, sizeof text, "core services condition %d", static_cast<int>(n));
  }
  int32_t len = static_cast<int32_t>(std::strlen(text));
  if (len > room) len = room;
  std::memcpy(buf, text, static_cast<size_t>(len));
  buf[len] = '\0';
  return len;
}

int32_t filename_impl(char *out, int32_t size, const char *dir, const char *base, const char *ext,
                      const char *part4) {
  const char *parts[] = {dir ? dir : "",    "/", base ? base : "", ".", ext ? ext : "",
                         part4 ? part4 : ""};
  const size_t dirlen = std::strlen(parts[0]);
  if (dirlen == 0 || parts[0][dirlen - 1] == '/') parts[1] = "";
  if (parts[4][0] == '\0') parts[3] = "";
  size_t total = 0;
  for (const char *p : parts) total += std::strlen(p);
  if (!out || size < 1 || total + 1 > static_cast<size_t>(size)) return DBC_FN_TOOLONG;
  char *w = out;
  for (const char *p : parts) {
    const size_t n = std::strlen(p);
    std::memmove(w, p, n);  // out may be the directory's own buffer
    w += n;
  }
  *w = '\0';
  return DBC_FN_OK;
}

constexpr dbc_ops kDefaultOps = {
#define QO_DBC_DEFAULT(ret, name, params, args) name##_impl,
    QO_DBC_OPS(QO_DBC_DEFAULT)
#undef QO_DBC_DEFAULT
};

const dbc_ops *g_ops = &kDefaultOps;

}  // namespace

const dbc_ops *dbc_get_ops() { return g_ops; }
const dbc_ops *dbc_default_ops() { return &kDefaultOps; }
void dbc_set_ops(const dbc_ops *ops) { g_ops = ops ? ops : &kDefaultOps; }

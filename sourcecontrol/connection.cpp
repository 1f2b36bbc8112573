// Connections to a source-control driver: open, forward, close.
//
// A connection is either open, with its driver loaded and started, or
// absent: every failure of vxscini unloads what it loaded and frees the
// record, so the forwarding calls only have to ask whether the driver
// started.  The driver is trusted code once loaded, but what it hands back
// is still bounded: an answer is taken only when its reported length fits
// the buffer it was written into.
#include <dlfcn.h>

#include <cstring>

#include "platform/os.h"
#include "sourcecontrol/driver_choice.h"
#include "vxscw32.h"

namespace qo::sourcecontrol {
namespace {

// A project name is read into 255 bytes; a longer one is refused rather
// than cut, since a cut name may be another project.
constexpr int32_t kProjectCap = 255;

template <class Fn>
Fn entry(void *module, const char *name) {
  return reinterpret_cast<Fn>(os_dlsym(module, name));
}

bool started(const vxscconn *conn) {
  return conn && conn->loaded_vxscconn && conn->handle_vxscconn != 0;
}

// The text and length of an input record: no record, or a record without a
// text, is (null, 0); -1 measures the text.  False for a length below -1,
// which refuses the request.
bool input_text(const vxsctext *rec, const char **text, int32_t *len) {
  *text = nullptr;
  *len = 0;
  if (!rec || !rec->text_vxsctext) return true;
  if (rec->len_vxsctext < -1) return false;
  *text = rec->text_vxsctext;
  if (rec->len_vxsctext == -1) {
    const size_t n = std::strlen(rec->text_vxsctext);
    if (n > INT32_MAX) return false;
    *len = static_cast<int32_t>(n);
  } else {
    *len = rec->len_vxsctext;
  }
  return true;
}

// Starts the driver; the driver handle, 0 when it did not start.
uintptr_t start(vxscconn *conn) {
  if (conn->init2_vxscconn) {
    char project[kProjectCap + 1] = {};
    int32_t full = 0;
    int32_t len = read_variable("TALVIX_PROJECT", project, kProjectCap, &full);
    if (len < 0) len = read_variable("TVCCFG", project, kProjectCap, &full);
    if (len < 0) len = 0;
    if (full > kProjectCap) return 0;
    return conn->init2_vxscconn(project, len);
  }
  return conn->init_vxscconn();
}

void fail(vxscconn *conn) {
  if (conn->loaded_vxscconn) os_dlclose(conn->module_vxscconn);
  hosttk_free(conn->tk_vxscconn, conn);
}

}  // namespace
}  // namespace qo::sourcecontrol

using namespace qo::sourcecontrol;

extern "C" {

QO_API vxscconn *vxscini(hosttk *tk) {
  auto *conn = static_cast<vxscconn *>(hosttk_alloc(tk, sizeof(vxscconn)));
  if (!conn) return nullptr;
  std::memset(conn, 0, sizeof *conn);
  conn->tk_vxscconn = tk;

  DriverChoice choice;
  choose_driver(&choice);
  conn->provider_vxscconn = choice.provider;
  if (choice.verdict != 0) {
    fail(conn);
    return nullptr;
  }
  conn->module_vxscconn = os_dlopen(choice.path, RTLD_NOW | RTLD_LOCAL);
  if (!conn->module_vxscconn) {
    fail(conn);
    return nullptr;
  }
  conn->loaded_vxscconn = 1;

  void *m = conn->module_vxscconn;
  conn->init2_vxscconn = entry<vxscinit2fn>(m, "vxscInit2");
  conn->init_vxscconn = entry<vxscinitfn>(m, "vxscInit");
  conn->put_vxscconn = entry<vxscputfn>(m, "vxscPut");
  conn->put2_vxscconn = entry<vxscput2fn>(m, "vxscPut2");
  conn->get_vxscconn = entry<vxscgetfn>(m, "vxscGet");
  conn->get2_vxscconn = entry<vxscget2fn>(m, "vxscGet2");
  conn->options_vxscconn = entry<vxscoptionsfn>(m, "vxscOptions");
  conn->options2_vxscconn = entry<vxscoptions2fn>(m, "vxscOptions2");
  conn->shutdown_vxscconn = entry<vxscshutdownfn>(m, "vxscShutdown");
  if (!conn->init2_vxscconn && !conn->init_vxscconn) {
    fail(conn);
    return nullptr;
  }

  conn->handle_vxscconn = start(conn);
  if (conn->handle_vxscconn == 0) {
    fail(conn);
    return nullptr;
  }
  return conn;
}

QO_API void vxsccls(vxscconn *conn) {
  if (!conn) return;
  if (conn->shutdown_vxscconn && conn->handle_vxscconn)
    conn->shutdown_vxscconn(conn->handle_vxscconn);
  if (conn->loaded_vxscconn) os_dlclose(conn->module_vxscconn);
  hosttk_free(conn->tk_vxscconn, conn);
}

QO_API void vxscput(vxscconn *conn, uintptr_t item, const vxsctext *text, uintptr_t mode) {
  if (!started(conn)) return;
  if (conn->put2_vxscconn) {
    const char *t;
    int32_t len;
    if (!input_text(text, &t, &len)) return;
    conn->put2_vxscconn(conn->handle_vxscconn, conn->tk_vxscconn, item, mode, t, len);
  } else if (conn->put_vxscconn) {
    conn->put_vxscconn(conn->handle_vxscconn, conn->tk_vxscconn, item, mode);
  }
}

QO_API void vxscget(vxscconn *conn, uintptr_t item, const vxsctext *in, vxsctext *out,
                    uintptr_t mode) {
  if (!started(conn)) return;
  const char *t;
  int32_t len;
  if (!input_text(in, &t, &len) || len > VXSC_BUFSIZE) return;
  if (conn->get2_vxscconn) {
    // One byte more than the driver is told, always 0, so that a driver
    // reading the request as a C string finds its end.
    char buf[VXSC_BUFSIZE + 1] = {};
    if (len > 0) std::memcpy(buf, t, static_cast<size_t>(len));
    int32_t answer = len;
    int32_t flag = 0;
    conn->get2_vxscconn(conn->handle_vxscconn, conn->tk_vxscconn, item, mode, buf, &answer,
                        VXSC_BUFSIZE, out ? &flag : nullptr);
    if (!out || !flag || answer < 1 || answer > VXSC_BUFSIZE) return;
    auto *block = static_cast<char *>(
        hosttk_alloc(conn->tk_vxscconn, static_cast<uint32_t>(answer) + 1));
    if (!block) return;
    std::memcpy(block, buf, static_cast<size_t>(answer));
    block[answer] = '\0';
    out->text_vxsctext = block;
    out->len_vxsctext = answer;
    out->spare_vxsctext = 0;
  } else if (conn->get_vxscconn) {
    conn->get_vxscconn(conn->handle_vxscconn, conn->tk_vxscconn, item, mode);
  }
}

QO_API void vxscopt(vxscconn *conn, const vxsctext *text) {
  if (!started(conn)) return;
  if (conn->options2_vxscconn) {
    const char *t;
    int32_t len;
    if (!input_text(text, &t, &len)) return;
    conn->options2_vxscconn(conn->handle_vxscconn, conn->tk_vxscconn, t, len);
  } else if (conn->options_vxscconn) {
    conn->options_vxscconn(conn->handle_vxscconn, conn->tk_vxscconn);
  }
}

QO_API uintptr_t vxscroot(hosttk *tk) {
  uintptr_t handle = 0;
  if (hosttk_lookup(tk, &handle) != 0) return 0;
  return hosttk_convert(tk, handle);
}

QO_API uint32_t vxscwhich(int32_t *provider, char *path, int32_t size) {
  DriverChoice choice;
  choose_driver(&choice);
  if (provider) *provider = choice.provider;
  if (path && size > 0) {
    const size_t n = std::strlen(choice.path);
    const size_t keep = n < static_cast<size_t>(size) - 1 ? n : static_cast<size_t>(size) - 1;
    std::memcpy(path, choice.path, keep);
    path[keep] = '\0';
  }
  return choice.verdict;
}

}  // extern "C"

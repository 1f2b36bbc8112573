// qotool sc: which source-control driver would be loaded, and requests
// forwarded to it.
//
// "which" explains the choice without loading anything; put, get and
// options open a connection on a toolkit context of their own, forward one
// request and close it again.
#include <sys/auxv.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qotool.h"
#include "vxscw32.h"

namespace qotool {
namespace {

// Explains the library's choice of a source-control driver, or sends one request through it.
// cmd_sc picks the verb: which asks vxscwhich for the provider, path and verdict and prints them
// beside the variables, while request parses its arguments, opens a connection and forwards a
// single call. Both turn verdict codes into words with verdict_text. In request the order matters:
// the toolkit context is created first and destroyed last, since the connection and any returned
// text depend on it.
const char *provider_name(int32_t code) {
  switch (code) {
    case VXSC_CUSTOM: return "CUSTOM";
    case VXSC_PVCS: return "PVCS";
    case VXSC_CLEARCASE: return "CLEARCASE";
    case VXSC_CCCHARVEST: return "CCCHARVEST";
    case VXSC_SYNTOS: return "SYNTOS";
    case VXSC_SI: return "SI";
    case VXSC_SOURCESAFE: return "SOURCESAFE";
    case VXSC_OPTIMUM: return "OPTIMUM";
    default: return "none";
  }
}

const char *verdict_text(uint32_t code) {
  switch (code) {
    case 0: return "the driver would be loaded";
    case VXSC_NOPROVIDER: return "TALVIX_SOURCECONTROL is empty or names no provider";
    case VXSC_NODRIVER: return "CUSTOM is chosen but TALVIX_SCDRIVER is not set or empty";
    case VXSC_TOOLONG: return "the driver's name or path is too long";
    case VXSC_RELATIVE: return "TALVIX_SCDRIVER is a relative path; give an absolute one or a bare name";
    case VXSC_NOTFOUND: return "the driver file or the driver directory does not exist";
    case VXSC_NOTREGULAR: return "the driver is not a regular file";
    case VXSC_UNSAFE: return "the driver or its directory may be changed by others than root or you";
    default: return "unknown verdict";
  }
}

// The number shown is the low seven bits of the code, so a code ending in 0x83 prints as 3.
// verdict_text needs the whole code, as its cases compare unmasked values.
void print_verdict(uint32_t code) {
  if (code == 0)
    std::printf("verdict: 0  %s\n", verdict_text(code));
  else
    std::printf("verdict: vxsc %u  %s\n", code & 0x7Fu, verdict_text(code));
}

// The driver directory: the candidate path of the fixed PVCS driver less its
// file name (asked of the library, which alone knows where it lives).
std::string driver_directory() {
  const char *saved = std::getenv("TALVIX_SOURCECONTROL");
  // The value is copied because setenv may replace the storage that saved points to. After this
  // saved serves just to tell a variable that was set, even to nothing, from one that was not.
  const std::string keep = saved ? saved : "";
  // This changes the environment of the whole process, so the variable must be restored before
  // anything else asks for the driver.
  setenv("TALVIX_SOURCECONTROL", "PVCS", 1);
  char path[PATH_MAX];
  vxscwhich(nullptr, path, sizeof path);
  if (saved)
    setenv("TALVIX_SOURCECONTROL", keep.c_str(), 1);
  else
    unsetenv("TALVIX_SOURCECONTROL");
  std::string dir = path;
  const size_t slash = dir.rfind('/');
  // "/a/b/drv.so" gives "/a/b"; a path without a slash gives an empty string, which which() prints
  // as "none".
  return slash == std::string::npos ? std::string() : dir.substr(0, slash);
}

int which() {
  int32_t provider = VXSC_NONE;
  char path[PATH_MAX];
  const uint32_t code = vxscwhich(&provider, path, sizeof path);
  std::printf("provider: %s (%d)\n", provider_name(provider), static_cast<int>(provider));
  // getenv would still return values in this mode, but they play no part in the choice, so showing
  // them would mislead.
  if (getauxval(AT_SECURE) != 0) {
    std::printf("variables: ignored in secure-execution mode\n");
  } else {
    for (const char *v : {"TALVIX_SOURCECONTROL", "TALVIX_SCDRIVER", "TALVIX_PROJECT", "TVCCFG"}) {
      const char *value = std::getenv(v);
      if (value)
        std::printf("%s = %s\n", v, value);
      else
        std::printf("%s: not set\n", v);
    }
  }
  const std::string dir = driver_directory();
  std::printf("driver directory: %s\n", dir.empty() ? "none" : dir.c_str());
  std::printf("path: %s\n", *path ? path : "none");
  print_verdict(code);
  // The status follows the verdict, so a script can test whether a driver would be loaded without
  // reading the output.
  return code == 0 ? kOk : kFailed;
}

bool number(const char *text, uintptr_t *out) {
  char *end = nullptr;
  // Base 0 takes the C prefixes: "0x1F" is 31 and "010" is 8. The whole text must be used up, so
  // "12k" fails at the k. Empty text needs its own test, because end then points at the NUL just
  // as after a full number. On failure *out keeps its value.
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (!*text || *end) return false;
  *out = static_cast<uintptr_t>(v);
  return true;
}

int request(const char *verb, int argc, char **argv) {
  uintptr_t item = 0;
  uintptr_t mode = 0;
  const char *text = nullptr;
  for (int i = 0; i < argc; ++i) {
    if ((!std::strcmp(argv[i], "--item") || !std::strcmp(argv[i], "--mode")) && i + 1 < argc) {
      // The third character tells the two options apart: 'i' in "--item", 'm' in "--mode".
      uintptr_t *dst = argv[i][2] == 'i' ? &item : &mode;
      if (!number(argv[++i], dst)) {
        std::fprintf(stderr, "qotool: sc: '%s' is not a number\n", argv[i]);
        return kUsage;
      }
    } else if (!text) {
      text = argv[i];
    } else {
      std::fprintf(stderr, "qotool: sc: unexpected argument '%s'\n", argv[i]);
      return kUsage;
    }
  }
  hosttk *tk = hosttk_create();
  if (!tk) {
    std::fprintf(stderr, "qotool: sc: cannot create a toolkit context\n");
    return kFailed;
  }
  vxscconn *conn = vxscini(tk);
  if (!conn) {
    char path[PATH_MAX];
    // vxscini returns just a null pointer, so the reason is asked for afterwards. A code of 0
    // means the choice itself was fine and the loading or starting failed.
    const uint32_t code = vxscwhich(nullptr, path, sizeof path);
    if (code == 0)
      std::fprintf(stderr, "qotool: sc: '%s' could not be loaded or did not start\n", path);
    else
      std::fprintf(stderr, "qotool: sc: vxsc %u  %s\n", code & 0x7Fu, verdict_text(code));
    hosttk_destroy(tk);
    return kFailed;
  }
  std::printf("entry points:");
  const struct {
    const char *name;
    bool present;
  } entries[] = {
      {"vxscInit2", conn->init2_vxscconn != nullptr},
      {"vxscInit", conn->init_vxscconn != nullptr},
      {"vxscShutdown", conn->shutdown_vxscconn != nullptr},
      {"vxscPut2", conn->put2_vxscconn != nullptr},
      {"vxscPut", conn->put_vxscconn != nullptr},
      {"vxscGet2", conn->get2_vxscconn != nullptr},
      {"vxscGet", conn->get_vxscconn != nullptr},
      {"vxscOptions2", conn->options2_vxscconn != nullptr},
      {"vxscOptions", conn->options_vxscconn != nullptr},
  };
  for (const auto &e : entries)
    if (e.present) std::printf(" %s", e.name);
  std::printf("\n");
  vxsctext in = {const_cast<char *>(text), -1, 0};
  // Without TEXT the library gets a null pointer rather than an empty text.
  const vxsctext *pin = text ? &in : nullptr;
  // cmd_sc has already limited verb to three words, so the last branch is get. An options request
  // does not use item or mode.
  if (!std::strcmp(verb, "put")) {
    vxscput(conn, item, pin, mode);
  } else if (!std::strcmp(verb, "options")) {
    vxscopt(conn, pin);
  } else {
    vxsctext out = {nullptr, 0, 0};
    vxscget(conn, item, pin, &out, mode);
    if (out.text_vxsctext) {
      std::printf("%s\n", out.text_vxsctext);
      // The text is released through the toolkit context, so this must come before hosttk_destroy.
      hosttk_free(tk, out.text_vxsctext);
    } else {
      std::printf("no text\n");
    }
  }
  vxsccls(conn);
  hosttk_destroy(tk);
  // Tells that the request was forwarded, not what the driver made of it.
  return kOk;
}

void usage() {
  std::fprintf(stderr,
               "usage: qotool sc which\n"
               "       qotool sc put|get|options [--item N] [--mode N] [TEXT]\n");
}

}  // namespace

int cmd_sc(int argc, char **argv) {
  if (argc < 1) {
    usage();
    return kUsage;
  }
  // With further arguments "which" matches neither test and ends in the usage text.
  if (!std::strcmp(argv[0], "which") && argc == 1) return which();
  if (!std::strcmp(argv[0], "put") || !std::strcmp(argv[0], "get") ||
      !std::strcmp(argv[0], "options"))
    return request(argv[0], argc - 1, argv + 1);
  usage();
  return kUsage;
}

}  // namespace qotool

// qotool resolve: prints the file each NAME resolves to over the directories
// given with -d (in their order) and the extensions given with -e (without
// the dot, in their order), one line per NAME, by the steps of the
// library's file resolution: an existing file as it is, else the name and
// then each directory tried with the extensions, else the name itself.
//
// The directories become directory elements of a list and the extensions a
// list of texts, as a tool's own settings would hold them.  No command of
// qotool takes or shows a connect text: it would echo a password.
#include <cstdio>
#include <cstring>
#include <vector>

#include "qotool.h"

namespace qotool {
namespace {

int usage() {
  std::fprintf(stderr, "usage: qotool resolve [-d DIR]... [-e EXT]... NAME...\n");
  return kUsage;
}

}  // namespace

int cmd_resolve(int argc, char **argv) {
  std::vector<const char *> dirs, exts, names;
  for (int i = 0; i < argc; ++i) {
    const bool dir = std::strcmp(argv[i], "-d") == 0;
    const bool ext = std::strcmp(argv[i], "-e") == 0;
    if (dir || ext) {
      if (i + 1 == argc) return usage();
      (dir ? dirs : exts).push_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--") == 0) {
      for (++i; i < argc; ++i) names.push_back(argv[i]);
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return usage();
    } else {
      names.push_back(argv[i]);
    }
  }
  if (names.empty()) return usage();

  Session session;
  qoxctx *ctx = session.get();
  if (!ctx) return kFailed;
  qolp *elements = qolpcreate(ctx, 0, nullptr);
  qolp *extlist = qolpcreate(ctx, 0, nullptr);
  int status = elements && extlist ? kOk : kFailed;
  for (const char *d : dirs) {
    if (status != kOk) break;
    qoelattr a = {QOELATTR_KIND | QOELATTR_NAME, QOEL_KIND_DIR, 0, const_cast<char *>(d)};
    qoel *el = qoelcreate(ctx, &a);
    if (!el || qolpinsert(ctx, elements, QOLP_APPEND, reinterpret_cast<uintptr_t>(el)) != 0) {
      qoeldestroy(ctx, el);
      status = kFailed;
    }
  }
  for (const char *e : exts) {
    if (status != kOk) break;
    if (qolpinsert(ctx, extlist, QOLP_APPEND, reinterpret_cast<uintptr_t>(e)) != 0)
      status = kFailed;
  }
  if (status != kOk) {
    session.report();
  } else {
    for (const char *name : names) {
      static char out[4096];
      uint32_t size = sizeof out;
      qoepnresolve(ctx, elements, name, out, &size, extlist);
      std::fwrite(out, 1, size, stdout);
      std::putchar('\n');
    }
  }
  qoelldestroy(ctx, elements);
  if (extlist) qolpdestroy(ctx, extlist);
  return status;
}

}  // namespace qotool

// qotool like: prints the lines of a file (or of standard input) that match
// an SQL LIKE pattern, compared byte for byte without their newline.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qotool.h"

namespace qotool {

int cmd_like(int argc, char **argv) {
  if (argc < 1 || argc > 2) {
    std::fprintf(stderr, "usage: qotool like PATTERN [FILE]\n");
    return kUsage;
  }
  const bool from_stdin = argc == 1 || std::strcmp(argv[1], "-") == 0;
  FILE *in = from_stdin ? stdin : std::fopen(argv[1], "rb");
  if (!in) {
    std::fprintf(stderr, "qotool: cannot open '%s': %s\n", argv[1], std::strerror(errno));
    return kFailed;
  }
  qoxctx *ctx = qoxcreate(nullptr);
  qoument *pattern = ctx ? qoumcreate(ctx, argv[0]) : nullptr;
  if (!pattern) {
    std::fprintf(stderr, "qotool: cannot compile the pattern\n");
    if (ctx) qoxdestroy(ctx);
    if (!from_stdin) std::fclose(in);
    return kFailed;
  }
  char *line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, in)) >= 0) {
    size_t len = static_cast<size_t>(n);
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    if (qoumatch(ctx, pattern, line)) {
      std::fwrite(line, 1, len, stdout);
      std::putchar('\n');
    }
  }
  const bool failed = std::ferror(in) != 0;
  if (failed) std::fprintf(stderr, "qotool: read error\n");
  std::free(line);
  qoumfree(ctx, pattern);
  qoxdestroy(ctx);
  if (!from_stdin) std::fclose(in);
  return failed ? kFailed : kOk;
}

}  // namespace qotool

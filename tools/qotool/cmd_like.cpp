// qotool like: prints the lines of a file (or of standard input) that match
// an SQL LIKE pattern, compared byte for byte without their newline.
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
  Input input(argc == 2 ? argv[1] : nullptr);
  FILE *in = input.get();
  if (!in) return kFailed;
  Session session;
  qoxctx *ctx = session.get();
  if (!ctx) return kFailed;
  qoument *pattern = qoumcreate(ctx, argv[0]);
  if (!pattern) {
    session.report();
    return kFailed;
  }
  char *line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while (!output_failed() && (n = input.getline(&line, &cap)) >= 0) {
    size_t len = static_cast<size_t>(n);
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    if (qoumatch(ctx, pattern, line)) {
      std::fwrite(line, 1, len, stdout);
      std::putchar('\n');
    }
  }
  const bool read = input.check_read();
  std::free(line);
  qoumfree(ctx, pattern);
  return read ? kOk : kIoError;
}

}  // namespace qotool

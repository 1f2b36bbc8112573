// qotool find: prints the byte offset of every match of a fixed string in a
// file (or in standard input), one per line.  Matches never overlap; -i
// compares case-blind through the character set's upper-case map (only a
// single-byte set has one).
//
// The searcher's stream ends at a NUL byte, so the file is searched as the
// runs between its NUL bytes, one search per run; a pattern given on the
// command line cannot hold a NUL, so no match is lost at a run's end.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "qotool.h"

namespace qotool {
namespace {

struct FileReader {
  FILE *in;
  uint64_t consumed;  // bytes read so far, NUL bytes included
  bool eof;
};

int32_t read_byte(qoxctx *, uintptr_t arg) {
  auto *r = reinterpret_cast<FileReader *>(arg);
  const int c = getc_unlocked(r->in);
  if (c == EOF) {
    r->eof = true;
    return 0;
  }
  ++r->consumed;
  return c;  // a NUL ends this run's search
}

int32_t print_match(qoxctx *, uintptr_t arg, uint32_t, uint32_t len) {
  // The searcher reports a match as soon as its last byte is read, so the
  // match starts len bytes before the reader's count.  That count is 64-bit
  // where the searcher's own offset is not.
  const auto *r = reinterpret_cast<const FileReader *>(arg);
  std::printf("%" PRIu64 "\n", r->consumed - len);
  return output_failed() ? 1 : 0;  // no one reads the rest
}

}  // namespace

int cmd_find(int argc, char **argv) {
  bool caseblind = false;
  if (argc > 0 && std::strcmp(argv[0], "-i") == 0) {
    caseblind = true;
    --argc;
    ++argv;
  }
  if (argc < 1 || argc > 2) {
    std::fprintf(stderr, "usage: qotool find [-i] PATTERN [FILE]\n");
    return kUsage;
  }
  Input input(argc == 2 ? argv[1] : nullptr);
  FILE *in = input.get();
  if (!in) return kFailed;
  Session session;
  qoxctx *ctx = session.get();
  if (!ctx) return kFailed;
  int status = kOk;
  {
    FileReader reader = {in, 0, false};
    const char *pattern = argv[0];
    qous *s = qouscreate(ctx, pattern, static_cast<uint32_t>(std::strlen(pattern)), read_byte,
                         reinterpret_cast<uintptr_t>(&reader));
    if (s && caseblind) {
      if (!ctx->charset_qoxctx->sbyte_nlscs)
        std::fprintf(stderr, "qotool: -i finds nothing in the multibyte character set %s\n",
                     ctx->charset_qoxctx->name_nlscs);
      qousattr sa = {QOUSATTR_MATCH, qousicmatch, 0};
      if (qousset(ctx, s, &sa) != 0) {
        qousdestroy(ctx, s);
        s = nullptr;
      }
    }
    if (!s) {
      session.report();
      status = kFailed;
    } else {
      // One search per run between NUL bytes, until the end of the file.
      // Each search reads its run to the end; one that read nothing could
      // not allocate its window.
      while (!reader.eof && status == kOk && !output_failed()) {
        const uint64_t before = reader.consumed;
        qoussearch(ctx, s, print_match, reinterpret_cast<uintptr_t>(&reader));
        if (reader.consumed == before && !reader.eof) {
          session.report();
          status = kFailed;
        }
      }
      if (status == kOk && !input.check_read()) status = kIoError;
      qousdestroy(ctx, s);
    }
  }
  return status;
}

}  // namespace qotool

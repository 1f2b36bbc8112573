// qotool case: converts text to upper case, lower case or initial capitals
// with lizmcpy, under the character set that QO_CHARSET gives the context.
//
// The input is converted as one text, so a shifted run of a double-byte set
// may span lines.  NUL bytes end a text for the library; they are copied
// through as they stand and the text after them is converted on its own.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qotool.h"

namespace qotool {
namespace {

// Converts one NUL-free piece and writes it; false when it could not be.
bool convert(qoxctx *ctx, const char *piece, int32_t len, int32_t mode, std::FILE *out) {
  const nlscs *cs = ctx->charset_qoxctx;
  nlsenv *env = &ctx->nlsenv_qoxctx;
  int32_t size = 0;
  lizm2(cs, env, piece, len, LIZ_FORM_BYTES, LIZ_FORM_BYTES, &size);
  std::vector<char> buf;
  // Broken sequences read as replacement characters, which may take more
  // bytes than they replace: the second size covers four bytes per byte.
  for (const int64_t room : {int64_t{size}, int64_t{len} * 4 + 2}) {
    if (room > INT32_MAX) return false;
    buf.resize(static_cast<size_t>(room));
    int32_t written = 0;
    if (lizmcpy(cs, env, buf.data(), static_cast<int32_t>(room), LIZ_FORM_BYTES, piece, len,
                LIZ_FORM_BYTES, mode, &written) == LIZ_DONE) {
      return std::fwrite(buf.data(), 1, static_cast<size_t>(written), out) ==
             static_cast<size_t>(written);
    }
  }
  return false;
}

}  // namespace

int cmd_case(int argc, char **argv) {
  int32_t mode = -1;
  const char *file = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--upper") && mode < 0) {
      mode = LIZ_UPPER;
    } else if (!std::strcmp(argv[i], "--lower") && mode < 0) {
      mode = LIZ_LOWER;
    } else if (!std::strcmp(argv[i], "--initcap") && mode < 0) {
      mode = LIZ_INITCAP;
    } else if (argv[i][0] != '-' && !file) {
      file = argv[i];
    } else {
      mode = -1;
      break;
    }
  }
  if (mode < 0) {
    std::fprintf(stderr, "usage: qotool case --upper|--lower|--initcap [FILE]\n");
    return kUsage;
  }
  std::string text;
  {
    Input input(file);
    if (!input.get()) return kFailed;
    if (!input.read_all(&text)) return kIoError;
  }
  Session session;
  qoxctx *ctx = session.get();
  if (!ctx) return kFailed;
  int status = kOk;
  // text.c_str() ends with a NUL, so every piece is followed by one.
  for (size_t at = 0; at <= text.size() && status == kOk;) {
    const size_t end = std::min(text.find('\0', at), text.size());
    if (end - at > INT32_MAX / 4 ||
        !convert(ctx, text.c_str() + at, static_cast<int32_t>(end - at), mode, stdout)) {
      // A write that failed is the output's fault, which finish_output()
      // reports; only a conversion that failed is the text's.
      if (output_failed()) break;
      std::fprintf(stderr, "qotool: cannot convert the text\n");
      status = kFailed;
    }
    if (end < text.size()) std::fputc(0, stdout);
    at = end + 1;
  }
  return status;
}

}  // namespace qotool

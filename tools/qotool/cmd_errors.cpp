// qotool version and qotool errors.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qotool.h"

namespace qotool {
namespace {

// Parses a hexadecimal code, with or without a 0x prefix.
bool parse_code(const char *text, uint32_t *code) {
  const char *digits = text;
  // A bare "0x" leaves no digits after the skip and is refused by the next check.
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
  // Eight digits are exactly 32 bits, so the cast below loses nothing; leading zeros count, so
  // 0x083AE4881 is refused.
  if (!*digits || std::strlen(digits) > 8) return false;
  // strtoul by itself would accept leading blanks, a sign or a second 0x, and would stop silently
  // at a bad character.
  for (const char *p = digits; *p; ++p)
    if (!std::strchr("0123456789abcdefABCDEF", *p)) return false;
  *code = static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
  return true;
}

}  // namespace

int cmd_version(int argc, char **) {
  if (argc != 0) {
    std::fprintf(stderr, "qotool: version takes no arguments\n");
    return kUsage;
  }
  Session session;
  if (!session.get()) return kFailed;
  qoxattr a = {};
  a.mask_qoxattr = QOXATTR_VERSION;
  qoxget(session.get(), &a);
  std::printf("%s\n", a.version_qoxattr);
  return kOk;
}

int cmd_errors(int argc, char **argv) {
  if (argc == 0) {
    std::fprintf(stderr, "usage: qotool errors CODE...  (hexadecimal, e.g. 0x83AE4881)\n");
    return kUsage;
  }
  Session session;
  qoxctx *ctx = session.get();
  if (!ctx) return kFailed;
  int status = kOk;
  for (int i = 0; i < argc; ++i) {
    uint32_t code = 0;
    if (!parse_code(argv[i], &code)) {
      std::fprintf(stderr, "qotool: '%s' is not a hexadecimal code\n", argv[i]);
      // A bad code does not stop the rest; later good codes leave the status alone, so the command
      // still returns kUsage.
      status = kUsage;
      continue;
    }
    char family[6] = {};
    const uint32_t number = qoxiddecode(code, family);
    qoxerent entry = {code, 0, nullptr};
    char shortform[32];
    int32_t cut = 0;
    qoxerformat(ctx, &entry, shortform, sizeof shortform, &cut);
    char text[512];
    // Passed in as the buffer size and tested afterwards as the length of the message, so it must
    // be set afresh for every code.
    int32_t len = sizeof text;
    int32_t notfound = 0;
    qoxergmsg(ctx, code, 0, text, &len, &notfound);
    std::printf("0x%08X  family %s  number %u  %s", code, family, number, shortform);
    if (len > 0) std::printf("  %s", text);
    std::printf("\n");
  }
  return status;
}

}  // namespace qotool

// qotool lex: cuts SQL and procedural SQL into tokens with the library's
// lexer and prints one token per line: its type number, a readable name,
// byte offset, length and text (long texts shortened, control bytes
// escaped), then the state the text ended in.
//
// --lines lexes each line on its own, starting in the state the line before
// ended in, as an editor does; offsets still count from the start of the
// input, and a construct that spans lines shows as one token per line.
// The input ends at its first NUL byte, as a text of the library does.
//
// The tokens are printed as the lexer makes them, from its action, which
// then drops them: a large text is never held as a stream of token records
// (24 bytes and a list slot per token, several times the text), and the
// file is read into one buffer of its own size.  Only in a character set
// with a shifted state, where the action may get a copy of a token rather
// than its place in the text, is the stream kept and printed after.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "qotool.h"
#include "token_names.h"

namespace qotool {
namespace {

constexpr size_t kShown = 60;  // longer texts are shortened to their ends

std::string shown(const char *p, size_t n) {
  std::string out;
  if (n <= kShown) {
    append_escaped(out, p, n, false);
  } else {
    append_escaped(out, p, kShown - 20, false);
    out += " ... ";
    append_escaped(out, p + n - 15, 15, false);
  }
  return out;
}

struct Options {
  int32_t dialect = QOKA_NATIVE;
  int32_t mode = 0;
  bool lines = false;
  const char *file = nullptr;
};

bool parse(int argc, char **argv, Options *o) {
  for (int i = 0; i < argc; ++i) {
    const char *a = argv[i];
    if (!std::strcmp(a, "--lines")) {
      o->lines = true;
    } else if (!std::strcmp(a, "--dialect") && i + 1 < argc) {
      const char *d = argv[++i];
      if (!std::strcmp(d, "native")) {
        o->dialect = QOKA_NATIVE;
      } else if (!std::strcmp(d, "tsql")) {
        o->dialect = QOKA_TSQL;
      } else if (!std::strcmp(d, "db2")) {
        o->dialect = QOKA_DB2;
      } else {
        return false;
      }
    } else if (!std::strcmp(a, "--mode") && i + 1 < argc) {
      const char *m = argv[++i];
      if (!std::strcmp(m, "0") || !std::strcmp(m, "1"))
        o->mode = m[0] - '0';
      else
        return false;
    } else if (a[0] == '-' && a[1] != '\0') {
      return false;
    } else if (!o->file) {
      o->file = a;
    } else {
      return false;
    }
  }
  return true;
}

void print_token(int32_t type, size_t off, int32_t len, const char *at) {
  std::printf("%5d  %-22s %8zu %6d  %s\n", type, token_type_name(type).c_str(), off, len,
              at ? shown(at, static_cast<size_t>(len)).c_str() : "");
}

// What the printing action needs: where the lexed text starts, in memory
// and in the input.
struct Printer {
  const char *text;
  size_t base;
  bool stop_at_invalid;
};

// Prints each token as it is made and drops it.  Without a dialect the
// lexer's own result for a character that starts no token (type 0) is to
// keep it and stop, and dropping it and stopping leaves the stream in the
// same state; lexing as another dialect keeps every token and goes on.
uint8_t print_action(uintptr_t word, const char *text, int32_t len, int32_t type, int32_t *) {
  const auto *p = reinterpret_cast<const Printer *>(word);
  print_token(type, p->base + static_cast<size_t>(text - p->text), len, text);
  return type == 0 && p->stop_at_invalid ? 2 : 3;
}

// Lexes text, which starts at byte base of the input; with printer set, its
// tokens are printed as they come and the stream keeps none.
qokos *lex(qoxctx *ctx, const Options &o, const char *text, int32_t state, Printer *printer) {
  qokaattr a = {};
  a.mask_qokaattr = QOKA_TEXT | QOKA_WEIGHT | QOKA_MODE | QOKA_STATE | QOKA_DIALECT;
  a.text_qokaattr = text;
  a.weight_qokaattr = 1;
  a.mode_qokaattr = o.mode;
  a.state_qokaattr = state;
  a.dialect_qokaattr = o.dialect;
  if (printer) {
    printer->text = text;
    a.mask_qokaattr |= QOKA_ACTION | QOKA_WORD;
    a.action_qokaattr = print_action;
    a.word_qokaattr = reinterpret_cast<uintptr_t>(printer);
  }
  return qokacreate(ctx, &a);
}

// Prints the tokens that s kept, its text starting at byte base of the input.
void print_tokens(qoxctx *ctx, qokos *s, size_t base) {
  const int32_t n = qokosgnumtokens(ctx, s);
  for (int32_t i = 0; i < n; ++i) {
    int32_t type = 0, off = 0, len = 0;
    char *at = nullptr;
    qokonget(ctx, s, i, &type, &off, &len, &at);
    print_token(type, base + static_cast<size_t>(off), len, at);
  }
}

}  // namespace

int cmd_lex(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: qotool lex [--dialect native|tsql|db2] [--mode 0|1] [--lines] [FILE]\n");
    return kUsage;
  }
  Input input(o.file);
  if (!input.get()) return kFailed;
  std::string text;
  // One buffer of the file's size, not one that doubles while it is read.
  std::error_code ec;
  if (o.file && std::strcmp(o.file, "-") != 0) {
    const auto size = std::filesystem::file_size(o.file, ec);
    if (!ec) text.reserve(static_cast<size_t>(size) + 1);
  }
  if (!input.read_all(&text)) return kIoError;
  text.resize(std::strlen(text.c_str()));
  Session session;
  qoxctx *ctx = session.get();
  if (!ctx) return kFailed;
  Printer printer{nullptr, 0, o.dialect == QOKA_NATIVE};
  Printer *streaming = ctx->charset_qoxctx->shiftsens_nlscs ? nullptr : &printer;
  if (!o.lines) {
    qokos *s = lex(ctx, o, text.c_str(), 0, streaming);
    if (!s) {
      session.report();
      return kFailed;
    }
    print_tokens(ctx, s, 0);
    std::printf("state %d\n", qokosgstate(ctx, s));
    qokpdestroy(ctx, s);
    return kOk;
  }
  int32_t state = 0;
  int32_t end = 0;
  size_t from = 0;
  while (!output_failed()) {
    const size_t nl = text.find('\n', from);
    const std::string line =
        text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    printer.base = from;
    qokos *s = lex(ctx, o, line.c_str(), state, streaming);
    if (!s) {
      session.report();
      return kFailed;
    }
    print_tokens(ctx, s, from);
    end = qokosgstate(ctx, s);
    // A line that stopped at an error, or inside no construct, lets the
    // next one start afresh.
    state = end >= 1 && end <= 5 ? end : 0;
    qokpdestroy(ctx, s);
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  std::printf("state %d\n", end);
  return kOk;
}

}  // namespace qotool

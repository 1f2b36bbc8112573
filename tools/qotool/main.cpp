// qotool: entry point and command table.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "qotool.h"

namespace qotool {
namespace {

// Looks up the first argument in a table of commands and runs the matching entry with the
// arguments that follow it. Help output comes from the same table, so a command's dispatch name,
// usage line and description stay together. The rest is plumbing that commands share: Input turns
// failed reads into a message, Session ties a library context to a message catalogue, and
// finish_output has the last word on the exit status, since buffered output may fail only when it
// is flushed.
int cmd_help(int, char **);

// Each synopsis is the command's usage, two blanks, and what it does: the
// help of the whole tool lists them, and COMMAND --help shows its own.
const Command kCommands[] = {
    {"version", "version  print the library's version", cmd_version},
    {"errors", "errors CODE...  decode hexadecimal error codes and show their messages",
     cmd_errors},
    {"case", "case --upper|--lower|--initcap [FILE]  convert the case of text under QO_CHARSET",
     cmd_case},
    {"like", "like PATTERN [FILE]  print the lines that match an SQL LIKE pattern", cmd_like},
    {"find", "find [-i] PATTERN [FILE]  print the byte offset of every match of a fixed string",
     cmd_find},
    {"lex", "lex [--dialect native|tsql|db2] [--mode 0|1] [--lines] [FILE]  print the SQL tokens",
     cmd_lex},
    {"grep",
     "grep [-i] [-c] [-n] PATTERN|-f PATTERNFILE [FILE...]  print (or count) the lines a "
     "regular expression matches",
     cmd_grep},
    {"sc",
     "sc which|put|get|options [--item N] [--mode N] [TEXT]  the source-control driver: which "
     "one, or a request",
     cmd_sc},
    {"resolve", "resolve [-d DIR]... [-e EXT]... NAME...  print the file each NAME resolves to", cmd_resolve},
    {"prefs", "prefs [--product NAME] list|get|set|remove ...  the preference files", cmd_prefs},
    {"cmdline",
     "cmdline [--undeclared] [--string] [--quote] [--show] OPTIONFILE [ARG...]  parse arguments",
     cmd_cmdline},
    {"cache", "cache [options] FILE     load a CSV file into a data cache; --help lists the questions",
     cmd_cache},
    {"help", "help [COMMAND]  show this text, or the help of one command", cmd_help},
};

// Commands that print a longer help of their own for --help.
bool has_own_help(const Command &c) {
  return !std::strcmp(c.name, "prefs") || !std::strcmp(c.name, "cache");
}

bool is_help(const char *arg) { return !std::strcmp(arg, "--help") || !std::strcmp(arg, "-h"); }

// The help of one command: its usage line and what it does, from the table.
int show_help(const Command &c) {
  // Mimics the argument vector that main passes on: one argument and a closing null, without the
  // command's name.
  char *args[] = {const_cast<char *>("--help"), nullptr};
  if (has_own_help(c)) return c.run(1, args);
  // The first pair of blanks splits the synopsis, so the usage part must hold only single blanks.
  // "like PATTERN [FILE]  print the lines..." gives len 19: the usage line ends at "[FILE]" and
  // the description starts at gap + 2.
  const char *gap = std::strstr(c.synopsis, "  ");
  const size_t len = gap ? static_cast<size_t>(gap - c.synopsis) : std::strlen(c.synopsis);
  std::printf("usage: qotool %.*s\n\n%s\n", static_cast<int>(len), c.synopsis, gap ? gap + 2 : "");
  return kOk;
}

int cmd_help(int argc, char **argv) {
  if (argc > 0) {
    for (const auto &c : kCommands) {
      if (!std::strcmp(c.name, argv[0])) return show_help(c);
    }
    std::fprintf(stderr, "qotool: unknown command '%s'; try 'qotool --help'\n", argv[0]);
    return kUsage;
  }
  std::printf("usage: qotool COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto &c : kCommands) std::printf("  %s\n", c.synopsis);
  std::printf("\n'qotool COMMAND --help' shows the help of one command.  Exit status: 0 done,\n"
              "1 the work failed (grep: no line matched), 2 a usage error.\n");
  return kOk;
}

}  // namespace

// An empty QO_MSGFILE counts as unset. Otherwise the path follows the running executable, not the
// current directory: /opt/qo/bin/qotool leads to /opt/qo/share/qo20w32/qo20w32.msg.
uintptr_t open_catalogue() {
  if (const char *env = std::getenv("QO_MSGFILE"); env && *env) return msgcat_open(env);
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 0;
  const auto path = exe.parent_path().parent_path() / "share" / "qo20w32" / "qo20w32.msg";
  return msgcat_open(path.c_str());
}

Input::Input(const char *path, bool quiet) : path_(path), fp_(stdin), owned_(false) {
  if (path && std::strcmp(path, "-") != 0) {
    // Set before the open, so that name() gives the path even when fopen fails; the destructor
    // therefore tests fp_ as well.
    owned_ = true;
    fp_ = std::fopen(path, "rb");
    if (!fp_ && !quiet) std::fprintf(stderr, "qotool: cannot open '%s': %s\n", path, std::strerror(errno));
  }
}

Input::~Input() {
  if (owned_ && fp_) std::fclose(fp_);
}

void Input::note_error() {
  // Keeps the first error, since later calls may change errno; EIO stands in when errno is zero.
  if (std::ferror(fp_) && error_ == 0) error_ = errno ? errno : EIO;
}

bool Input::read_all(std::string *text) {
  char chunk[65536];
  // Clears any stale errno, which note_error would otherwise take for the cause of a failed read.
  errno = 0;
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, fp_)) > 0;) text->append(chunk, n);
  note_error();
  return check_read();
}

ssize_t Input::getline(char **line, size_t *cap) {
  errno = 0;
  const ssize_t n = ::getline(line, cap, fp_);
  if (n < 0) note_error();
  return n;
}

bool Input::check_read() {
  if (!std::ferror(fp_)) return true;
  // Covers callers that read through get() directly and so never passed through note_error.
  if (error_ == 0) error_ = errno ? errno : EIO;
  if (!reported_) {
    std::fprintf(stderr, "qotool: cannot read '%s': %s\n", name(), std::strerror(error_));
    reported_ = true;
  }
  return false;
}

int finish_output(int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  // Saved at once, before later calls can change it. It can be zero when an earlier write failed
  // but this flush succeeded, and EIO is then reported.
  const int err = errno;
  if (flushed && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "qotool: write error: %s\n", std::strerror(err ? err : EIO));
  return kIoError;
}

bool output_failed() { return std::ferror(stdout) != 0; }

Session::Session() : catalogue_(open_catalogue()), ctx_(nullptr) {
  qoxattr a = {};
  // The mask names the one attribute that is filled in here.
  a.mask_qoxattr = QOXATTR_MSGHDL;
  a.msghdl_qoxattr = catalogue_;
  ctx_ = qoxcreate(&a);
  if (!ctx_) std::fprintf(stderr, "qotool: cannot create a library context\n");
}

Session::~Session() {
  // The context was given the catalogue handle, so it goes first and the handle is closed after
  // it.
  qoxdestroy(ctx_);
  msgcat_close(catalogue_);
}

void Session::report() const {
  const uint32_t code = qoxercode(ctx_);
  char text[512];
  // Goes in as the buffer's capacity and is afterwards used as the text's length; the precision in
  // the format means no terminator is needed.
  int32_t len = sizeof text;
  int32_t notfound = 0;
  qoxergmsg(ctx_, code, 0, text, &len, &notfound);
  std::fprintf(stderr, "qotool: 0x%08X%s%.*s\n", code, len > 0 ? "  " : "", len > 0 ? len : 0,
               text);
}

}  // namespace qotool

int main(int argc, char **argv) {
  using namespace qotool;
  if (argc < 2) {
    cmd_help(0, nullptr);
    // The help still goes to standard output, but a missing command counts as a usage error.
    return finish_output(kUsage);
  }
  const char *name = argv[1];
  if (!std::strcmp(name, "--help") || !std::strcmp(name, "-h"))
    return finish_output(cmd_help(0, nullptr));
  if (!std::strcmp(name, "--version")) name = "version";
  for (const auto &c : kCommands) {
    if (std::strcmp(c.name, name) != 0) continue;
    // Only the argument right after the command's name is tested; a later --help reaches the
    // command itself.
    if (argc > 2 && is_help(argv[2])) return finish_output(show_help(c));
    return finish_output(c.run(argc - 2, argv + 2));
  }
  std::fprintf(stderr, "qotool: unknown command '%s'; try 'qotool --help'\n", name);
  return kUsage;
}

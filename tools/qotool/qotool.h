// Shared pieces of qotool's commands.
#ifndef QO_TOOLS_QOTOOL_QOTOOL_H_
#define QO_TOOLS_QOTOOL_QOTOOL_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/types.h>

#include "qo20w32.h"

namespace qotool {

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;   // the work failed
inline constexpr int kUsage = 2;    // the command line was wrong
inline constexpr int kIoError = 2;  // the input could not be read or the output written

// A command: its name, a one-line synopsis and its entry point, which gets
// the arguments after the command's name.
struct Command {
  const char *name;
  const char *synopsis;
  int (*run)(int argc, char **argv);
};

// The message catalogue: QO_MSGFILE when set, else share/qo20w32/qo20w32.msg
// beside the tool's own bin/ folder.  0 when there is none.
uintptr_t open_catalogue();

// The input of a command: the named file, or standard input for a null name
// or "-".  Closes what it opened.  When the file cannot be opened, get() is
// null and a message has been printed.
//
// A read error must never pass for the end of the input: a directory opens
// like a file and a closed standard input reads like an empty one, and both
// would then be processed as an empty text.  So every command reads through
// read_all() or getline(), or reads get() itself and then asks
// check_read(); each prints "qotool: cannot read 'NAME': REASON" when a read
// failed, and the command exits with kIoError.
class Input {
 public:
  // quiet: a file that cannot be opened is left for the caller to report.
  explicit Input(const char *path, bool quiet = false);
  ~Input();
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;
  std::FILE *get() const { return fp_; }
  // The name to show in messages.
  const char *name() const { return owned_ ? path_ : "standard input"; }

  // Appends the rest of the input to *text; false (message printed) when a
  // read failed.
  bool read_all(std::string *text);
  // The next line, as POSIX getline gives it; -1 at the end and on a read
  // error, which check_read() then reports.
  ssize_t getline(char **line, size_t *cap);
  // After the reads: true when none failed; otherwise prints the message
  // (once) and returns false.
  bool check_read();

 private:
  void note_error();

  const char *path_;
  std::FILE *fp_;
  bool owned_;
  int error_ = 0;  // errno of the first failed read
  bool reported_ = false;
};

// Standard output is checked once, when the command is done, so that no
// command can report success for output that never arrived (a full disk,
// a closed descriptor): finish_output() flushes it and, when that or any
// earlier write failed, prints "qotool: write error: REASON" and returns
// kIoError instead of the command's status.  main() calls it for every
// command.  A broken pipe is not reported: SIGPIPE keeps its default and
// ends the process, as readers like head expect.
int finish_output(int status);
// True once a write to standard output has failed, so that a long loop can
// stop early; finish_output() still reports it.
bool output_failed();

// A library context whose message handle is the catalogue; releases both.
// When the context cannot be made, get() is null and a message has been
// printed.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;
  qoxctx *get() const { return ctx_; }
  // Prints the newest error of the context with its message text.
  void report() const;

 private:
  uintptr_t catalogue_;
  qoxctx *ctx_;
};

int cmd_version(int argc, char **argv);
int cmd_errors(int argc, char **argv);
int cmd_case(int argc, char **argv);
int cmd_like(int argc, char **argv);
int cmd_find(int argc, char **argv);
int cmd_lex(int argc, char **argv);
int cmd_grep(int argc, char **argv);
int cmd_sc(int argc, char **argv);
int cmd_resolve(int argc, char **argv);
int cmd_prefs(int argc, char **argv);
int cmd_cmdline(int argc, char **argv);
int cmd_cache(int argc, char **argv);

}  // namespace qotool

#endif  // QO_TOOLS_QOTOOL_QOTOOL_H_

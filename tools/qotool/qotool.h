// Shared pieces of qotool's commands.
#ifndef QO_TOOLS_QOTOOL_QOTOOL_H_
#define QO_TOOLS_QOTOOL_QOTOOL_H_

#include <cstdint>
#include <cstdio>

#include "qo20w32.h"

namespace qotool {

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;  // the work failed
inline constexpr int kUsage = 2;   // the command line was wrong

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
class Input {
 public:
  explicit Input(const char *path);
  ~Input();
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;
  std::FILE *get() const { return fp_; }
  // The name to show in messages.
  const char *name() const { return owned_ ? path_ : "standard input"; }

 private:
  const char *path_;
  std::FILE *fp_;
  bool owned_;
};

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
int cmd_cache(int argc, char **argv);

}  // namespace qotool

#endif  // QO_TOOLS_QOTOOL_QOTOOL_H_

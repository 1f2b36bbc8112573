// Shared pieces of qotool's commands.
#ifndef QO_TOOLS_QOTOOL_QOTOOL_H_
#define QO_TOOLS_QOTOOL_QOTOOL_H_

#include <cstdint>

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

int cmd_version(int argc, char **argv);
int cmd_errors(int argc, char **argv);
int cmd_case(int argc, char **argv);
int cmd_like(int argc, char **argv);
int cmd_find(int argc, char **argv);

}  // namespace qotool

#endif  // QO_TOOLS_QOTOOL_QOTOOL_H_

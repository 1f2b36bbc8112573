// qotool: entry point and command table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "qotool.h"

namespace qotool {
namespace {

int cmd_help(int, char **);

const Command kCommands[] = {
    {"version", "version                 print the library's version", cmd_version},
    {"errors", "errors CODE...          decode hexadecimal error codes and show their messages",
     cmd_errors},
    {"case", "case MODE [FILE]        convert text to MODE --upper, --lower or --initcap", cmd_case},
    {"like", "like PATTERN [FILE]     print the lines that match an SQL LIKE pattern", cmd_like},
    {"find", "find [-i] PATTERN [FILE] print the byte offset of every match of a fixed string",
     cmd_find},
    {"help", "help                    show this text", cmd_help},
};

int cmd_help(int, char **) {
  std::printf("usage: qotool COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto &c : kCommands) std::printf("  %s\n", c.synopsis);
  return kOk;
}

}  // namespace

uintptr_t open_catalogue() {
  if (const char *env = std::getenv("QO_MSGFILE"); env && *env) return msgcat_open(env);
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 0;
  const auto path = exe.parent_path().parent_path() / "share" / "qo20w32" / "qo20w32.msg";
  return msgcat_open(path.c_str());
}

}  // namespace qotool

int main(int argc, char **argv) {
  using namespace qotool;
  if (argc < 2) {
    cmd_help(0, nullptr);
    return kUsage;
  }
  const char *name = argv[1];
  if (!std::strcmp(name, "--help") || !std::strcmp(name, "-h")) return cmd_help(0, nullptr);
  if (!std::strcmp(name, "--version")) name = "version";
  for (const auto &c : kCommands) {
    if (!std::strcmp(c.name, name)) return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "qotool: unknown command '%s'; try 'qotool --help'\n", name);
  return kUsage;
}

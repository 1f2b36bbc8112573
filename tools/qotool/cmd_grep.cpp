// qotool grep: prints the lines of files (or of the standard input) that
// the library's regular expressions match, or counts them.
//
// The pattern is in the library's own syntax (a run of literals is one unit,
// so «ab*» repeats «ab»; alternation binds tighter than concatenation), and
// a line matches when a scan of it reports a match.  -i matches case-blind
// through the library's case-blind match function.  The exit status is 0
// when some line matched, 1 when none did and 2 on a usage error, a pattern
// that does not parse or a file that cannot be read.
//
// -f FILE takes the alternatives from a file instead, one a line, as grep
// does for a word list too long for one argument: the lines are joined into
// one pattern of alternatives, a line that holds a special character being
// put in a group first, so that it stays one alternative whatever binds
// tighter.  Inside the joined pattern an anchor is an ordinary character,
// as anchors count only at the ends of a pattern.  An empty line matches
// every line; a file without lines matches none.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qotool.h"

namespace qotool {
namespace {

struct Options {
  bool icase = false;
  bool count = false;
  bool number = false;
  const char *pattern_file = nullptr;
};

// The characters the default syntax gives a meaning.
constexpr const char kSpecials[] = "()[]*+~^$|.\\-{}";

// Reads the alternatives of -f into one pattern.  False when the file
// cannot be read; *all is set when a line is empty, *none when there is no
// line.
bool read_alternatives(const char *path, std::string *pattern, bool *all, bool *none) {
  std::FILE *in = std::fopen(path, "rb");
  if (!in) return false;
  char *line = nullptr;
  size_t cap = 0;
  *all = false;
  *none = true;
  for (ssize_t len; (len = getline(&line, &cap, in)) >= 0;) {
    size_t n = static_cast<size_t>(len);
    if (n > 0 && line[n - 1] == '\n') --n;
    *none = false;
    if (n == 0) {
      *all = true;
      continue;
    }
    const std::string alt(line, n);
    if (!pattern->empty()) *pattern += '|';
    if (alt.find_first_of(kSpecials) != std::string::npos)
      *pattern += "(" + alt + ")";
    else
      *pattern += alt;
  }
  std::free(line);
  const bool ok = !std::ferror(in);
  std::fclose(in);
  return ok;
}

int32_t on_report(qoxctx *, int32_t kind, uintptr_t arg, int32_t, int32_t) {
  if (kind != QORF_REACHED) return QORF_NEXT;
  *reinterpret_cast<bool *>(arg) = true;
  return QORF_STOP;
}

// Scans one stream; returns the number of matching lines.  Without an
// automaton every line matches when all is set, and none otherwise.
long grep_stream(qoxctx *ctx, qorxenv *env, qorf *fa, bool all, Input &in, const char *name,
                 bool show_name, const Options &o) {
  char *line = nullptr;
  size_t cap = 0;
  long lineno = 0;
  long hits = 0;
  for (ssize_t len; !output_failed() && (len = in.getline(&line, &cap)) >= 0;) {
    ++lineno;
    size_t n = static_cast<size_t>(len);
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    bool hit = all;
    // The line is NUL-terminated, so a length the runtime reads as "measure
    // it" (65535) still gives the same text.
    if (fa)
      qorfrun(ctx, env, fa, line, static_cast<int32_t>(n), QORF_MBTEXT, on_report,
              reinterpret_cast<uintptr_t>(&hit));
    if (!hit) continue;
    ++hits;
    if (o.count) continue;
    if (show_name) std::printf("%s:", name);
    if (o.number) std::printf("%ld:", lineno);
    std::fwrite(line, 1, n, stdout);
    std::putchar('\n');
  }
  std::free(line);
  return hits;
}

int usage() {
  std::fprintf(stderr,
               "usage: qotool grep [-i] [-c] [-n] PATTERN [FILE...]\n"
               "       qotool grep [-i] [-c] [-n] -f PATTERNFILE [FILE...]\n");
  return kUsage;
}

}  // namespace

int cmd_grep(int argc, char **argv) {
  Options o;
  int i = 0;
  for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
    if (!std::strcmp(argv[i], "--")) {
      ++i;
      break;
    }
    for (const char *f = argv[i] + 1; *f;) {
      const char c = *f++;
      switch (c) {
        case 'i': o.icase = true; break;
        case 'c': o.count = true; break;
        case 'n': o.number = true; break;
        case 'f':
          // The file is the rest of this argument, or the next one.
          if (*f) {
            o.pattern_file = f;
          } else if (i + 1 < argc) {
            o.pattern_file = argv[++i];
          } else {
            std::fprintf(stderr, "qotool: grep: -f needs a file\n");
            return usage();
          }
          f = "";
          break;
        default:
          std::fprintf(stderr, "qotool: grep: unknown option -%c\n", c);
          return usage();
      }
    }
  }
  std::string joined;
  bool all = false;
  bool none = false;
  const char *pattern = nullptr;
  if (o.pattern_file) {
    if (!read_alternatives(o.pattern_file, &joined, &all, &none)) {
      std::fprintf(stderr, "qotool: grep: cannot read %s\n", o.pattern_file);
      return kUsage;
    }
    pattern = joined.c_str();
  } else {
    if (i >= argc) return usage();
    pattern = argv[i++];
  }
  // An empty line, or a file without lines, decides without a pattern.
  const bool compile = !all && !none;
  qoxctx *ctx = qoxcreate(nullptr);
  if (!ctx) {
    std::fprintf(stderr, "qotool: cannot create a library context\n");
    return kUsage;
  }
  qorxenv *env = qorxcreate(ctx, nullptr);
  if (env && o.icase) {
    qorxattr a = {};
    a.mask_qorxattr = QORXATTR_MATCH;
    a.match_qorxattr = qorxicmatch;
    qorxset(ctx, env, &a);
  }
  qorf *fa = env && compile ? qorfcreate(ctx, env, pattern,
                                         static_cast<int32_t>(std::strlen(pattern)), QORF_MBTEXT)
                            : nullptr;
  if (!env || (compile && !fa)) {
    if (o.pattern_file)
      std::fprintf(stderr, "qotool: grep: the patterns of %s do not parse\n", o.pattern_file);
    else
      std::fprintf(stderr, "qotool: grep: the pattern '%s' does not parse\n", pattern);
    qorxdestroy(ctx, env);
    qoxdestroy(ctx);
    return kUsage;
  }
  const int nfiles = argc - i;
  const bool show_name = nfiles > 1;
  long total = 0;
  bool failed = false;
  auto report = [&](Input &in, const char *name) {
    const long hits = grep_stream(ctx, env, fa, all, in, name, show_name, o);
    // A stream that could not be read has no count to show.
    if (!in.check_read()) {
      failed = true;
      return;
    }
    total += hits;
    if (o.count) {
      if (show_name) std::printf("%s:", name);
      std::printf("%ld\n", hits);
    }
  };
  if (nfiles == 0) {
    Input in(nullptr);
    report(in, "(standard input)");
  } else {
    for (; i < argc; ++i) {
      Input in(argv[i], true);
      if (!in.get()) {
        std::fprintf(stderr, "qotool: grep: cannot read %s\n", argv[i]);
        failed = true;
        continue;
      }
      report(in, argv[i]);
    }
  }
  if (fa) qorfdestroy(ctx, env, fa);
  qorxdestroy(ctx, env);
  qoxdestroy(ctx);
  if (failed) return kIoError;
  return total > 0 ? kOk : kFailed;
}

}  // namespace qotool

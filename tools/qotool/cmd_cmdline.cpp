// qotool cmdline: parses arguments against an option file (OPTIONFILE) with the
// library's command-line parser and prints what every option received.
//
// The option file declares one option per line, in positional
// order:  NAME [multi] [numeric] [min=N] [max=N] [allowed=A,B,...] [fold]
// [parfile] [default=TEXT]; "#" starts a comment.  The arguments are parsed
// as an argument vector (qoclpa), or with --string joined by blanks into
// one command string (qoclpsq, --quote its quote flag).  --show first
// prints the command string qoclmo builds from them.
//
// Output: "NAME = [v1, v2]" per option in list order ("NAME (no values)"
// when it has none), options made for undeclared keywords marked
// "(undeclared)" and defaults "(default)", then the error, if any, as
// "error 7 (s, command line): several values for an option that takes one".
// Exit status 0 without an error, 1 with one, 2 for a bad option
// file or command line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "qotool.h"

namespace qotool {
namespace {

struct OptionText {
  std::string name;
  uint16_t flags = 0;
  int32_t min = 0, max = 0;
  bool has_default = false;
  std::string dflt;
  std::vector<std::string> allowed;
};

const char *error_text(uint32_t code) {
  switch (code) {
    case QOCL_E_POSITIONS:
      return "more positional values than options declared";
    case QOCL_E_TWICE:
      return "the option received values twice";
    case QOCL_E_UNDECLARED:
      return "keyword not declared, and undeclared keywords not allowed";
    case QOCL_E_POSITIONAL:
      return "positional value after a keyword argument, or in the parameter file";
    case QOCL_E_VALUE:
      return "a value not allowed, not a whole decimal number, or out of range";
    case QOCL_E_LIST:
      return "malformed parenthesised list";
    case QOCL_E_SEVERAL:
      return "several values for an option that takes one";
    case QOCL_E_PARFILE:
      return "the parameter file cannot be opened or read";
    case QOCL_E_NOMEM:
      return "out of memory";
    case QOCL_E_HELP:
      return "help requested";
    default:
      return "unknown error";
  }
}

bool parse_int(const std::string &s, int32_t *out) {
  if (s.empty()) return false;
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end || errno || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Reads the option file; prints the line and reason of a fault.
bool read_option_file(const char *path, std::vector<OptionText> *out) {
  Input in(path);
  if (!in.get()) return false;
  std::string line;
  int lineno = 0;
  for (int c = 0; c != EOF;) {
    line.clear();
    while ((c = std::fgetc(in.get())) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF && line.empty()) break;
    ++lineno;
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::vector<std::string> words;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && std::strchr(" \t\r", line[i])) ++i;
      size_t j = i;
      while (j < line.size() && !std::strchr(" \t\r", line[j])) ++j;
      if (j > i) words.push_back(line.substr(i, j - i));
      i = j;
    }
    if (words.empty()) continue;
    OptionText o;
    o.name = words[0];
    auto fault = [&](const std::string &why) {
      std::fprintf(stderr, "qotool: %s:%d: %s\n", in.name(), lineno, why.c_str());
      return false;
    };
    for (size_t k = 1; k < words.size(); ++k) {
      const std::string &w = words[k];
      const size_t eq = w.find('=');
      const std::string key = w.substr(0, eq);
      const std::string val = eq == std::string::npos ? "" : w.substr(eq + 1);
      if (w == "multi") {
        o.flags |= QOCL_MULTI;
      } else if (w == "numeric") {
        o.flags |= QOCL_NUMERIC;
      } else if (w == "fold") {
        o.flags |= QOCL_FOLD;
      } else if (w == "parfile") {
        o.flags |= QOCL_PARFILE;
      } else if (key == "min" && eq != std::string::npos) {
        if (!parse_int(val, &o.min)) return fault("min needs a whole number: " + w);
        o.flags |= QOCL_RANGE;
      } else if (key == "max" && eq != std::string::npos) {
        if (!parse_int(val, &o.max)) return fault("max needs a whole number: " + w);
        o.flags |= QOCL_RANGE;
      } else if (key == "allowed" && eq != std::string::npos) {
        o.flags |= QOCL_ALLOWED;
        for (size_t a = 0; a <= val.size();) {
          size_t b = val.find(',', a);
          if (b == std::string::npos) b = val.size();
          o.allowed.push_back(val.substr(a, b - a));
          a = b + 1;
        }
      } else if (key == "default" && eq != std::string::npos) {
        o.has_default = true;
        o.dflt = val;
      } else {
        return fault("unknown attribute: " + w);
      }
    }
    if ((o.flags & QOCL_RANGE) && !(o.flags & QOCL_NUMERIC))
      return fault("min and max need numeric");
    if ((o.flags & QOCL_FOLD) && !(o.flags & QOCL_ALLOWED)) return fault("fold needs allowed=");
    out->push_back(std::move(o));
  }
  return true;
}

// An option list over the option texts, and its release.
class OptionList {
 public:
  OptionList(qoxctx *ctx, const std::vector<OptionText> &texts, bool defaults) : ctx_(ctx) {
    list_ = qolpcreate(ctx, 0, nullptr);
    for (const OptionText &t : texts) {
      qoclopt &o = opts_.emplace_back();
      o.name_qoclopt = t.name.c_str();
      o.flags_qoclopt = t.flags;
      o.min_qoclopt = t.min;
      o.max_qoclopt = t.max;
      o.dflt_qoclopt = defaults && t.has_default ? t.dflt.c_str() : nullptr;
      if (t.flags & QOCL_ALLOWED) {
        std::vector<uintptr_t> items;
        for (const std::string &a : t.allowed)
          items.push_back(reinterpret_cast<uintptr_t>(a.c_str()));
        o.allowed_qoclopt = qolpcreate(ctx, static_cast<int32_t>(items.size()), items.data());
      }
      qolpinsert(ctx, list_, QOLP_APPEND, reinterpret_cast<uintptr_t>(&o));
    }
  }
  ~OptionList() {
    for (int32_t i = 0; list_ && i < list_->count_qolp; ++i) {
      qoclopt *o = at(i);
      if (o->vals_qoclopt) {
        for (int32_t k = 0; k < o->vals_qoclopt->count_qolp; ++k)
          ctx_->free_qoxctx(ctx_, reinterpret_cast<void *>(o->vals_qoclopt->items_qolp[k]));
        qolpdestroy(ctx_, o->vals_qoclopt);
      }
      if (o->allowed_qoclopt) qolpdestroy(ctx_, o->allowed_qoclopt);
      if (o->flags_qoclopt & QOCL_MADE) {
        ctx_->free_qoxctx(ctx_, const_cast<char *>(o->name_qoclopt));
        ctx_->free_qoxctx(ctx_, o);
      }
    }
    qolpdestroy(ctx_, list_);
  }
  OptionList(const OptionList &) = delete;
  OptionList &operator=(const OptionList &) = delete;
  qolp *list() const { return list_; }
  qoclopt *at(int32_t i) const { return reinterpret_cast<qoclopt *>(list_->items_qolp[i]); }
  int32_t size() const { return list_ ? list_->count_qolp : 0; }

 private:
  qoxctx *ctx_;
  qolp *list_;
  std::deque<qoclopt> opts_;
};

}  // namespace

int cmd_cmdline(int argc, char **argv) {
  bool undeclared = false, as_string = false, quote = false, show = false;
  int i = 0;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    const char *a = argv[i];
    if (!std::strcmp(a, "--undeclared")) {
      undeclared = true;
    } else if (!std::strcmp(a, "--string")) {
      as_string = true;
    } else if (!std::strcmp(a, "--quote")) {
      quote = true;
    } else if (!std::strcmp(a, "--show")) {
      show = true;
    } else if (!std::strcmp(a, "--")) {
      ++i;
      break;
    } else {
      std::fprintf(stderr, "qotool: cmdline: unknown option '%s'\n", a);
      return kUsage;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr,
                 "usage: qotool cmdline [--undeclared] [--string] [--quote] [--show] OPTIONFILE "
                 "[ARG...]\n");
    return kUsage;
  }
  std::vector<OptionText> texts;
  if (!read_option_file(argv[i], &texts)) return kUsage;
  ++i;

  Session session;
  qoxctx *ctx = session.get();
  if (!ctx) return kFailed;

  // The vector as qoclpa sees it: a program name, then the arguments.
  std::vector<char *> vec;
  vec.push_back(const_cast<char *>("qotool"));
  for (int k = i; k < argc; ++k) vec.push_back(argv[k]);
  std::string joined;
  for (int k = i; k < argc; ++k) {
    if (k > i) joined += ' ';
    joined += argv[k];
  }

  if (show) {
    char *cmd = qoclmo(ctx, static_cast<int32_t>(vec.size()), vec.data());
    std::printf("command: [%s]\n", cmd ? cmd : "");
    ctx->free_qoxctx(ctx, cmd);
  }

  auto run = [&](OptionList &options) {
    return as_string
               ? qoclpsq(ctx, joined.c_str(), options.list(), undeclared, quote)
               : qoclpa(ctx, static_cast<int32_t>(vec.size()), vec.data(), options.list(), undeclared);
  };
  OptionList options(ctx, texts, true);
  qoclerr *e = run(options);
  // Which values are defaults: the options that stay without values when
  // the same arguments are parsed with no defaults.
  OptionList bare(ctx, texts, false);
  qoclerr *be = run(bare);
  qocledestroy(ctx, be);

  for (int32_t k = 0; k < options.size(); ++k) {
    const qoclopt *o = options.at(k);
    std::string line = o->name_qoclopt;
    if (o->vals_qoclopt) {
      line += " = [";
      for (int32_t v = 0; v < o->vals_qoclopt->count_qolp; ++v) {
        if (v) line += ", ";
        line += reinterpret_cast<const char *>(o->vals_qoclopt->items_qolp[v]);
      }
      line += "]";
    } else {
      line += " (no values)";
    }
    if (o->flags_qoclopt & QOCL_MADE) line += " (undeclared)";
    if (!e && o->vals_qoclopt && k < bare.size() && !bare.at(k)->vals_qoclopt) line += " (default)";
    std::printf("%s\n", line.c_str());
  }
  if (!e) return kOk;
  std::string where = e->src_qoclerr == QOCL_SRC_PARFILE ? "parameter file" : "command line";
  if (e->opt_qoclerr) where = std::string(e->opt_qoclerr->name_qoclopt) + ", " + where;
  std::printf("error %u (%s): %s\n", e->code_qoclerr, where.c_str(), error_text(e->code_qoclerr));
  qocledestroy(ctx, e);
  return kFailed;
}

}  // namespace qotool

// Fuzz target of the command-line parser: argument vectors and command
// strings with a parameter file, against a fixed list that uses every
// option flag.
//
// Input: byte 0 chooses the entry (bit 0: a command string for qoclpsq
// instead of a vector for qoclpa), the quote flag (bit 1), whether
// undeclared keywords are allowed (bit 2) and the character set (bits 3-4).
// The rest is cut at NUL bytes: for a vector every piece but the last is an
// element, for a command string the first piece is the string; the last
// piece is the parameter file, whose path stands wherever "@" appears.
// Checks, besides crashes and leaks:
//   - the record holds a known error number and source, and an option only
//     for the numbers that name one;
//   - under qoclpa only options named by an element's keyword part, a
//     positional slot or the parameter file (ours, under any spelling of
//     its path; lines of another file the elements name are not known)
//     receive values, apart from the defaults given to options left without
//     values when there was no error (checked in ISO-8859-1, where every
//     byte is a character).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "qo20w32.h"

namespace {

using qo::fuzz::context_for;

struct OptionList {
  qoclopt opts[9] = {};
  qolp *list = nullptr;
  qolp *allowed_fold = nullptr;
  qolp *allowed_bytes = nullptr;
};

void make_spec(qoxctx *ctx, OptionList &s) {
  static const char *const kFold[] = {"fast", "slow"};
  static const char *const kBytes[] = {"x", ""};
  uintptr_t items[2];
  for (int i = 0; i < 2; ++i) items[i] = reinterpret_cast<uintptr_t>(kFold[i]);
  s.allowed_fold = qolpcreate(ctx, 2, items);
  for (int i = 0; i < 2; ++i) items[i] = reinterpret_cast<uintptr_t>(kBytes[i]);
  s.allowed_bytes = qolpcreate(ctx, 2, items);
  const struct {
    const char *name;
    uint16_t flags;
    const char *dflt;
  } kOpts[9] = {
      {"p0", 0, nullptr},
      {"p1", QOCL_MULTI, nullptr},
      {"num", QOCL_NUMERIC | QOCL_RANGE, "5"},
      {"n", QOCL_NUMERIC, nullptr},
      {"al", QOCL_ALLOWED | QOCL_FOLD | QOCL_MULTI, nullptr},
      {"ab", QOCL_ALLOWED, nullptr},
      {"pf", QOCL_PARFILE, nullptr},
      {"d", 0, "7"},
      {"u", QOCL_UNDECLARED, nullptr},
  };
  uintptr_t list[9];
  for (int i = 0; i < 9; ++i) {
    s.opts[i].name_qoclopt = kOpts[i].name;
    s.opts[i].flags_qoclopt = kOpts[i].flags;
    s.opts[i].dflt_qoclopt = kOpts[i].dflt;
    s.opts[i].min_qoclopt = 1;
    s.opts[i].max_qoclopt = 10;
    list[i] = reinterpret_cast<uintptr_t>(&s.opts[i]);
  }
  s.opts[4].allowed_qoclopt = s.allowed_fold;
  s.opts[5].allowed_qoclopt = s.allowed_bytes;
  s.list = qolpcreate(ctx, 9, list);
}

void release_spec(qoxctx *ctx, OptionList &s) {
  for (int32_t i = s.list ? s.list->count_qolp - 1 : -1; i >= 0; --i) {
    auto *o = reinterpret_cast<qoclopt *>(s.list->items_qolp[i]);
    if (o->vals_qoclopt) {
      for (int32_t k = 0; k < o->vals_qoclopt->count_qolp; ++k)
        ctx->free_qoxctx(ctx, reinterpret_cast<void *>(o->vals_qoclopt->items_qolp[k]));
      qolpdestroy(ctx, o->vals_qoclopt);
    }
    if (o->flags_qoclopt & QOCL_MADE) {
      ctx->free_qoxctx(ctx, const_cast<char *>(o->name_qoclopt));
      ctx->free_qoxctx(ctx, o);
    }
  }
  qolpdestroy(ctx, s.list);
  qolpdestroy(ctx, s.allowed_fold);
  qolpdestroy(ctx, s.allowed_bytes);
}

// The name part of an element when the element is a keyword argument: up
// to an "=" outside quotes, not empty, holding no blank, quote or comment
// opener, and not ending in a character that makes a symbol with "=".
bool keyword_part(const std::string &e, std::string *name) {
  if (!e.empty() && e[0] == '(') return false;
  char q = 0;
  size_t j = 0;
  for (; j < e.size(); ++j) {
    const char c = e[j];
    if (q) {
      if (c == q) q = 0;
    } else if (c == '\'' || c == '"') {
      q = c;
    } else if (c == '=') {
      break;
    }
  }
  if (j == e.size() || j == 0 || std::strchr("<>!^~:", e[j - 1])) return false;
  for (size_t k = 0; k < j; ++k) {
    const char c = e[k];
    if (std::strchr(" \t\n\r\f\v'\"", c)) return false;
    if (k + 1 < j && ((c == '/' && e[k + 1] == '*') || (c == '-' && e[k + 1] == '-') ||
                      (c == '<' && e[k + 1] == '<')))
      return false;
  }
  *name = e.substr(0, j);
  return true;
}

bool contains_folded(const std::string &hay, const char *needle) {
  std::string h = hay;
  for (char &c : h) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  std::string n = needle;
  for (char &c : n) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return h.find(n) != std::string::npos;
}

std::string file_path() {
  static const std::string path = "/tmp/qo-cmdline-fuzz-" + std::to_string(getpid());
  return path;
}

std::string with_path(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '@') {
      out += file_path();
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

QO_FUZZ_TARGET(cmdline) {
  if (size < 1) return 0;
  const uint8_t ctl = data[0];
  const bool as_string = ctl & 1;
  const int32_t quote = (ctl >> 1) & 1;
  const int32_t undeclared = (ctl >> 2) & 1;
  const int set = ((ctl >> 3) & 3) % qo::fuzz::kCharsets;
  qoxctx *ctx = context_for(set);
  if (!ctx) return 0;

  std::vector<std::string> pieces(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  const std::string file = pieces.back();
  if (pieces.size() > 1) pieces.pop_back();
  if (std::FILE *f = std::fopen(file_path().c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }

  OptionList options;
  make_spec(ctx, options);
  if (!options.list) return 0;
  qoclerr *e = nullptr;
  std::vector<std::string> elems;
  if (as_string) {
    e = qoclpsq(ctx, with_path(pieces[0]).c_str(), options.list, undeclared, quote);
  } else {
    elems.push_back("prog");
    for (const std::string &p : pieces) elems.push_back(with_path(p));
    std::vector<char *> argv;
    for (std::string &s : elems) argv.push_back(s.data());
    e = qoclpa(ctx, static_cast<int32_t>(argv.size()), argv.data(), options.list, undeclared);
  }

  if (e) {
    const uint32_t c = e->code_qoclerr;
    QO_FUZZ_CHECK((c >= 1 && c <= 9) || c == 50);
    QO_FUZZ_CHECK(e->src_qoclerr == 1 || e->src_qoclerr == 2);
    const bool names = c == 2 || c == 3 || c == 5 || c == 7 || c == 8;
    QO_FUZZ_CHECK(names == (e->opt_qoclerr != nullptr) || c == 9);
  }

  if (!as_string && set == 0) {
    // Which options may hold values.
    std::vector<const qolp *> named;
    int32_t positional = 0;
    bool file_read = false;
    for (size_t i = 1; i < elems.size(); ++i) {
      std::string name;
      if (keyword_part(elems[i], &name)) {
        named.push_back(qoclgv(ctx, options.list, name.c_str()));
      } else {
        ++positional;
      }
    }
    // The parameter file the parser read, when it names ours (by any
    // spelling of its path); any other file's lines are not known here.
    const qoclopt *pf = &options.opts[6];
    bool other_file = false;
    if (pf->vals_qoclopt && pf->vals_qoclopt->count_qolp > 0) {
      struct stat a, b;
      const char *name = reinterpret_cast<const char *>(pf->vals_qoclopt->items_qolp[0]);
      if (stat(name, &a) == 0) {
        file_read =
            stat(file_path().c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
        other_file = !file_read;
      }
    }
    for (int32_t i = 0; i < options.list->count_qolp; ++i) {
      const auto *o = reinterpret_cast<const qoclopt *>(options.list->items_qolp[i]);
      if (!o->vals_qoclopt) continue;
      bool ok = i < 9 && i < positional;
      for (const qolp *v : named) ok |= v == o->vals_qoclopt;
      ok |= file_read && contains_folded(file, o->name_qoclopt);
      ok |= other_file;
      ok |= !e && o->dflt_qoclopt && o->vals_qoclopt->count_qolp == 1 &&
            !std::strcmp(reinterpret_cast<const char *>(o->vals_qoclopt->items_qolp[0]),
                         o->dflt_qoclopt);
      if (!ok)
        std::fprintf(stderr, "option %s received values no element gave it\n", o->name_qoclopt);
      QO_FUZZ_CHECK(ok);
    }
  }

  qocledestroy(ctx, e);
  release_spec(ctx, options);
  return 0;
}

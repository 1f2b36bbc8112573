// The command-line parser: command strings cut into tokens by the SQL lexer
// and read by a four-state machine that assigns values to the options of a
// caller's option list, then the parameter file, then the defaults.
//
// The lexer runs in mode 1 (every word is a plain word) with the backslash
// as a symbol of its own, and an action that turns every character the
// lexer cannot place into a word, so that any text lexes to the end.  The
// machine then joins adjacent tokens into words: «c:\dir\file» is five
// tokens and one word.
//
// The parser reports only through its error record and never pushes on the
// error stack (the lexer and the lists push their own entries when memory
// runs out).  Every allocation goes through the hooks with no family code;
// a failed one is error 9.  When even the record cannot be allocated, a
// read-only record of the library stands in for it, so that a failure
// never reads as success.
//
// Ownership: the options, including those the parser makes for undeclared
// keywords, their value lists and value texts belong to the caller.  What
// the parser holds while it works (a pending keyword, word and values) it
// releases on every path.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cmdline/command_string.h"
#include "memory/hooks.h"
#include "platform/nls.h"
#include "platform/os.h"
#include "qo20w32.h"

namespace qo::cmdline {
namespace {

using memory::hook_alloc;
using memory::hook_free;
using memory::hook_new;
using memory::hook_strdup;
using memory::hook_strndup;
using memory::HookVec;
using memory::kNoCode;

// Token types the machine looks at.
constexpr int32_t kEquals = 384;
constexpr int32_t kComma = 375;
constexpr int32_t kOpen = 376;
constexpr int32_t kClose = 377;
constexpr int32_t kBackslash = 413;

// Stand-ins for a record that could not be allocated, one per source.
const qoclerr kNoMemory[2] = {{nullptr, QOCL_E_NOMEM, QOCL_SRC_CMDLINE},
                              {nullptr, QOCL_E_NOMEM, QOCL_SRC_PARFILE}};

bool is_static(const qoclerr *e) { return e == &kNoMemory[0] || e == &kNoMemory[1]; }

// The error record of a finished parse (null for none).
qoclerr *make_record(qoxctx *ctx, uint32_t code, qoclopt *opt, int32_t src) {
  if (code == 0) return nullptr;
  auto *e = hook_new<qoclerr>(ctx, kNoCode);
  if (!e) return const_cast<qoclerr *>(&kNoMemory[src == QOCL_SRC_PARFILE ? 1 : 0]);
  e->opt_qoclerr = code == QOCL_E_NOMEM ? nullptr : opt;
  e->code_qoclerr = code;
  e->src_qoclerr = src;
  return e;
}

// Releases a value list and its texts.
void free_values(qoxctx *ctx, qolp *vals) {
  if (!vals) return;
  for (int32_t i = 0; i < vals->count_qolp; ++i)
    hook_free(ctx, reinterpret_cast<void *>(vals->items_qolp[i]));
  qolpdestroy(ctx, vals);
}

// The folded form of a text in buf (NUL-terminated); its length, or -1
// when out of memory.  Case maps never change a character's byte length.
int64_t fold(qoxctx *ctx, const char *text, HookVec<char> &buf) {
  const size_t n = std::strlen(text);
  if (!buf.resize(uint64_t{n} + 1)) return -1;
  return nls_str_fold(buf.data(), text, ctx->charset_qoxctx);
}

// The option of the list options whose name equals name on the folded forms (compared
// by length and bytes).  Null when there is none; *oom when the folded
// forms could not be made.
qoclopt *find_option(qoxctx *ctx, qolp *options, const char *name, bool *oom) {
  *oom = false;
  if (!options || !name) return nullptr;
  HookVec<char> key(ctx, kNoCode);
  HookVec<char> other(ctx, kNoCode);
  const int64_t klen = fold(ctx, name, key);
  if (klen < 0) {
    *oom = true;
    return nullptr;
  }
  for (int32_t i = 0; i < options->count_qolp; ++i) {
    auto *o = reinterpret_cast<qoclopt *>(options->items_qolp[i]);
    if (!o || !o->name_qoclopt) continue;
    const int64_t olen = fold(ctx, o->name_qoclopt, other);
    if (olen < 0) {
      *oom = true;
      return nullptr;
    }
    if (olen == klen && std::memcmp(key.data(), other.data(), static_cast<size_t>(klen)) == 0)
      return o;
  }
  return nullptr;
}

// The action of every lexing: a character the lexer cannot place becomes a
// word, and lexing always goes on.
uint8_t accept_all(uintptr_t, const char *, int32_t, int32_t type, int32_t *newtype) {
  if (type == QOK_T_INVALID) *newtype = QOK_T_WORD;
  return 1;
}

qokos *lex(qoxctx *ctx, const char *text, int32_t state, qolp *xsyms) {
  qokaattr a = {};
  a.mask_qokaattr =
      QOKA_TEXT | QOKA_WEIGHT | QOKA_MODE | QOKA_ACTION | QOKA_WORD | QOKA_STATE | QOKA_XSYMS;
  a.text_qokaattr = text;
  a.weight_qokaattr = 0;
  a.mode_qokaattr = 1;
  a.action_qokaattr = accept_all;
  a.word_qokaattr = 0;
  a.state_qokaattr = state;
  a.xsyms_qokaattr = xsyms;
  return qokacreate(ctx, &a);
}

struct Word {
  char *text = nullptr;  // null: no word
  int32_t stop = 0;      // the stop type that ended it, 0 for a gap or the end
};

class Parser {
 public:
  Parser(qoxctx *ctx, qolp *options, bool undeclared, bool restore)
      : ctx_(ctx), options_(options), undeclared_(undeclared), restore_(restore) {}
  ~Parser() { drop_pending(); }

  uint32_t code() const { return code_; }
  qoclopt *option() const { return opt_; }
  int32_t source() const { return src_; }

  void fail(uint32_t code, qoclopt *opt = nullptr, int32_t src = QOCL_SRC_CMDLINE) {
    if (code_ != 0) return;
    code_ = code;
    opt_ = opt;
    src_ = src;
  }

  // Runs the token machine over s.  first is the first positional index
  // (-1: positional values are not allowed).
  void run(qokos *s, int32_t first, int32_t src);

 private:
  qokon *tok(int32_t i) const { return reinterpret_cast<qokon *>(s_->toks_qokos->items_qolp[i]); }
  int32_t ntok() const { return s_->toks_qokos ? s_->toks_qokos->count_qolp : 0; }
  bool collect(const int32_t *stops, int nstops, Word *w);
  void add_value(char *word);
  void assign();
  bool store(qoclopt *o);
  bool valid(const qoclopt *o, const char *v, HookVec<char> &a, HookVec<char> &b, bool *oom);
  void drop_pending() {
    hook_free(ctx_, keyword_);
    keyword_ = nullptr;
    free_values(ctx_, pending_);
    pending_ = nullptr;
  }

  qoxctx *ctx_;
  qolp *options_;
  bool undeclared_;
  bool restore_;
  int32_t n_ = 0;
  int32_t next_ = 0;
  qokos *s_ = nullptr;
  int32_t i_ = 0;
  char *keyword_ = nullptr;
  qolp *pending_ = nullptr;
  uint32_t code_ = 0;
  qoclopt *opt_ = nullptr;
  int32_t src_ = QOCL_SRC_CMDLINE;
};

// Collects a word from the current token: tokens while they are adjacent
// and not a stop type; a stop type ends the word even after a gap and is
// consumed.  One pair of outer quotes is removed.  False when out of
// memory (error 9 recorded).
bool Parser::collect(const int32_t *stops, int nstops, Word *w) {
  HookVec<char> buf(ctx_, kNoCode);
  const int32_t start = i_;
  int32_t end = 0;
  w->stop = 0;
  while (i_ < ntok()) {
    const qokon *t = tok(i_);
    bool is_stop = false;
    for (int k = 0; k < nstops; ++k) is_stop |= t->type_qokon == stops[k];
    if (is_stop) {
      w->stop = t->type_qokon;
      ++i_;
      break;
    }
    if (i_ != start && t->off_qokon != end) break;
    int32_t len = 0;
    char *contents = nullptr;
    if (qokonget(ctx_, s_, i_, nullptr, nullptr, &len, &contents) != 0) {
      fail(QOCL_E_NOMEM);
      return false;
    }
    for (int32_t k = 0; k < len; ++k) {
      if (!buf.push_back(contents[k])) {
        fail(QOCL_E_NOMEM);
        return false;
      }
    }
    end = t->off_qokon + t->len_qokon;
    ++i_;
  }
  const char *p = buf.data() ? buf.data() : "";
  size_t n = buf.size();
  char q = 0;
  if (n >= 2 && (p[0] == '\'' || p[0] == '"') && p[n - 1] == p[0]) {
    q = p[0];
    ++p;
    n -= 2;
  }
  w->text = hook_strndup(ctx_, p, n, kNoCode);
  if (!w->text) {
    fail(QOCL_E_NOMEM);
    return false;
  }
  // An argument vector's values come quoted with their own quotes doubled;
  // collapsing them gives back the element as it was written.
  if (restore_ && q) {
    size_t o = 0;
    for (size_t k = 0; k < n; ++k) {
      w->text[o++] = w->text[k];
      if (w->text[k] == q && k + 1 < n && w->text[k + 1] == q) ++k;
    }
    w->text[o] = '\0';
  }
  return true;
}

// Appends a value (null: the empty value) to the pending values.  Takes
// the word.
void Parser::add_value(char *word) {
  if (!word) {
    word = hook_strdup(ctx_, "", kNoCode);
    if (!word) return fail(QOCL_E_NOMEM);
  }
  const size_t n = std::strlen(word);
  if ((n == 1 && word[0] == '?') || (n == 2 && word[0] == '-' && word[1] == '?')) {
    hook_free(ctx_, word);
    return fail(QOCL_E_HELP);
  }
  if (!pending_) {
    pending_ = qolpcreate(ctx_, 0, nullptr);
    if (!pending_) {
      hook_free(ctx_, word);
      return fail(QOCL_E_NOMEM);
    }
  }
  if (qolpinsert(ctx_, pending_, QOLP_APPEND, reinterpret_cast<uintptr_t>(word)) != 0) {
    hook_free(ctx_, word);
    fail(QOCL_E_NOMEM);
  }
}

// Whether value v passes the option's checks; *oom (and false) when the
// folded forms could not be made.
bool Parser::valid(const qoclopt *o, const char *v, HookVec<char> &a, HookVec<char> &b, bool *oom) {
  if (o->flags_qoclopt & QOCL_ALLOWED) {
    const bool folded = o->flags_qoclopt & QOCL_FOLD;
    int64_t vlen = static_cast<int64_t>(std::strlen(v));
    if (folded) vlen = fold(ctx_, v, a);
    bool found = false;
    const qolp *allowed = o->allowed_qoclopt;
    for (int32_t i = 0; vlen >= 0 && allowed && !found && i < allowed->count_qolp; ++i) {
      const char *w = reinterpret_cast<const char *>(allowed->items_qolp[i]);
      if (!w) continue;
      if (folded) {
        const int64_t wlen = fold(ctx_, w, b);
        if (wlen < 0) {
          vlen = -1;
          break;
        }
        found = wlen == vlen && std::memcmp(a.data(), b.data(), static_cast<size_t>(vlen)) == 0;
      } else {
        found = std::strlen(w) == static_cast<size_t>(vlen) &&
                std::memcmp(v, w, static_cast<size_t>(vlen)) == 0;
      }
    }
    if (vlen < 0) *oom = true;
    if (!found) return false;
  }
  if ((o->flags_qoclopt & QOCL_NUMERIC) && v[0] != '\0') {
    char *end = nullptr;
    // Compared in the width strtol returns: narrowing first would let
    // 4294967297 pass as 1.
    const long value = std::strtol(v, &end, 10);
    if (*end != '\0') return false;
    if ((o->flags_qoclopt & QOCL_RANGE) && (value < o->min_qoclopt || value > o->max_qoclopt))
      return false;
  }
  return true;
}

// Checks the pending values for o and stores them.  True when o took them
// (also with error 5), false when they are still pending.
bool Parser::store(qoclopt *o) {
  if (o->vals_qoclopt) {
    fail(QOCL_E_TWICE, o);
    return false;
  }
  if (pending_->count_qolp > 1 && !(o->flags_qoclopt & QOCL_MULTI)) {
    fail(QOCL_E_SEVERAL, o);
    return false;
  }
  HookVec<char> a(ctx_, kNoCode);
  HookVec<char> b(ctx_, kNoCode);
  for (int32_t i = 0; i < pending_->count_qolp; ++i) {
    bool oom = false;
    if (!valid(o, reinterpret_cast<const char *>(pending_->items_qolp[i]), a, b, &oom)) {
      if (oom) {
        fail(QOCL_E_NOMEM);
        return false;
      }
      fail(QOCL_E_VALUE, o);
      break;
    }
  }
  o->vals_qoclopt = pending_;
  pending_ = nullptr;
  return true;
}

// Assigns the pending values to the option the pending keyword names, or
// to the next positional option.
void Parser::assign() {
  if (!pending_) {
    add_value(nullptr);
    if (code_) return;
  }
  if (keyword_) {
    next_ = -1;
    bool oom = false;
    qoclopt *o = find_option(ctx_, options_, keyword_, &oom);
    if (oom) return fail(QOCL_E_NOMEM);
    if (!o) {
      o = hook_new<qoclopt>(ctx_, kNoCode);
      if (!o) return fail(QOCL_E_NOMEM);
      o->name_qoclopt = keyword_;
      o->flags_qoclopt = QOCL_MADE | QOCL_UNDECLARED | QOCL_MULTI;
      if (!options_ || qolpinsert(ctx_, options_, QOLP_APPEND, reinterpret_cast<uintptr_t>(o)) != 0) {
        hook_free(ctx_, o);
        return fail(QOCL_E_NOMEM);
      }
      keyword_ = nullptr;  // now the option's name
    }
    if ((o->flags_qoclopt & QOCL_UNDECLARED) && !undeclared_) return fail(QOCL_E_UNDECLARED, o);
    store(o);
  } else if (next_ < 0) {
    return fail(QOCL_E_POSITIONAL);
  } else if (next_ < n_) {
    auto *o = reinterpret_cast<qoclopt *>(options_->items_qolp[next_++]);
    if (!o) return fail(QOCL_E_POSITIONS);
    store(o);
  } else {
    return fail(QOCL_E_POSITIONS);
  }
  if (!code_) drop_pending();
}

void Parser::run(qokos *s, int32_t first, int32_t src) {
  static constexpr int32_t kNameStop[] = {kEquals};
  static constexpr int32_t kListStops[] = {kComma, kClose};
  s_ = s;
  i_ = 0;
  n_ = options_ ? options_->count_qolp : 0;
  next_ = first;
  int state = 0;
  int32_t eq_end = 0;
  while (!code_ && i_ < ntok()) {
    const qokon *t = tok(i_);
    Word w;
    if (state <= 1 && t->type_qokon == kOpen) {
      ++i_;
      state = 2;
    } else if (state == 0) {
      if (!collect(kNameStop, 1, &w)) break;
      if (w.stop == kEquals) {
        keyword_ = w.text;
        const qokon *eq = tok(i_ - 1);
        eq_end = eq->off_qokon + eq->len_qokon;
        state = 1;
      } else {
        add_value(w.text);
        if (!code_) assign();
      }
    } else if (state == 1) {
      // Only a token that starts right at the "=" is the value: «y = 2»
      // gives y the empty value and leaves 2 positional.
      if (t->off_qokon == eq_end && !collect(nullptr, 0, &w)) break;
      add_value(w.text);
      if (!code_) assign();
      state = 0;
    } else {
      if (!collect(kListStops, 2, &w)) break;
      if (w.text[0] == '\0' || w.stop == 0) {
        hook_free(ctx_, w.text);
        fail(QOCL_E_LIST);
      } else {
        add_value(w.text);
        state = 3;
        if (!code_ && w.stop == kClose) {
          assign();
          state = 0;
        }
      }
    }
  }
  // A keyword left without a value gets the empty value; a list still open
  // keeps what it collected.
  if (!code_ && (keyword_ || pending_)) assign();
  drop_pending();
  if (code_ && src == QOCL_SRC_PARFILE) src_ = QOCL_SRC_PARFILE;
  s_ = nullptr;
}

// One token of a parameter file's joined stream.
struct Tok {
  int32_t type, off, len;
};

// Reads the whole file at fd into data.  False on a read error.
bool read_all(int fd, HookVec<char> &data, bool *oom) {
  constexpr uint32_t kChunk = 4096;  // the buffer doubles as it grows
  for (;;) {
    const uint32_t have = data.size();
    if (!data.resize(uint64_t{have} + kChunk)) {
      *oom = true;
      return false;
    }
    const ssize_t r = os_read(fd, data.data() + have, kChunk);
    if (r < 0) {
      data.resize(have);
      if (errno == EINTR) continue;
      return false;
    }
    data.resize(have + static_cast<uint32_t>(r));
    if (r == 0) return true;
  }
}

// Reads the parameter file named by the first value of pf, lexes its lines
// with the state carried from line to line, joins them into one stream,
// merges the constructs split across lines, and runs the machine over it.
void parameter_file(qoxctx *ctx, Parser &p, qoclopt *pf, qolp *xsyms, bool quote) {
  const char *name = reinterpret_cast<const char *>(pf->vals_qoclopt->items_qolp[0]);
  const int fd = os_open(name, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return p.fail(QOCL_E_PARFILE, pf, QOCL_SRC_CMDLINE);
  HookVec<char> data(ctx, kNoCode);
  bool oom = false;
  const bool read = read_all(fd, data, &oom);
  os_close(fd);
  if (oom) return p.fail(QOCL_E_NOMEM, nullptr, QOCL_SRC_PARFILE);
  if (!read) return p.fail(QOCL_E_PARFILE, pf, QOCL_SRC_PARFILE);

  // The joined text and tokens grow line by line, so joining costs time
  // linear in the file's size.
  HookVec<char> text(ctx, kNoCode);
  HookVec<Tok> toks(ctx, kNoCode);
  int32_t state = 0;
  size_t at = 0;
  while (at < data.size()) {
    size_t end = at;
    while (end < data.size() && data[static_cast<uint32_t>(end)] != '\n') ++end;
    const size_t next = end < data.size() ? end + 1 : end;
    // A line is a text: it ends at a NUL byte.
    const char *b = data.data() + at;
    const size_t with_nl = quote ? end - at : next - at;
    const size_t len = strnlen(b, with_nl);
    memory::HookPtr<char> line(ctx, hook_strndup(ctx, b, len, kNoCode));
    if (!line) return p.fail(QOCL_E_NOMEM, nullptr, QOCL_SRC_PARFILE);
    if (quote) {
      const char *one = line.get();
      char *conv = build_command(ctx, 1, &one, Form::kLine);
      if (!conv) return p.fail(QOCL_E_NOMEM, nullptr, QOCL_SRC_PARFILE);
      const size_t clen = std::strlen(conv);
      auto *with_blank =
          static_cast<char *>(hook_alloc(ctx, static_cast<uint32_t>(clen + 2), kNoCode));
      if (!with_blank) {
        hook_free(ctx, conv);
        return p.fail(QOCL_E_NOMEM, nullptr, QOCL_SRC_PARFILE);
      }
      std::memcpy(with_blank, conv, clen);
      with_blank[clen] = ' ';
      with_blank[clen + 1] = '\0';
      hook_free(ctx, conv);
      line.reset(with_blank);
    }
    qokos *ls = lex(ctx, line.get(), state, xsyms);
    if (!ls) return p.fail(QOCL_E_NOMEM, nullptr, QOCL_SRC_PARFILE);
    const uint32_t base = text.size();
    const size_t llen = std::strlen(line.get());
    bool ok = uint64_t{base} + llen < INT32_MAX && text.reserve(uint64_t{base} + llen + 1);
    for (size_t k = 0; ok && k < llen; ++k) text.push_back(line.get()[k]);
    for (int32_t k = 0; ok && k < ls->toks_qokos->count_qolp; ++k) {
      const auto *t = reinterpret_cast<const qokon *>(ls->toks_qokos->items_qolp[k]);
      ok = toks.push_back({t->type_qokon, t->off_qokon + static_cast<int32_t>(base), t->len_qokon});
    }
    // The next line starts where this one ended; only the external states
    // can start a lexing (the action never stops one, so no other arises).
    state = ls->state_qokos >= QOK_OUTSIDE && ls->state_qokos <= QOK_INLABEL ? ls->state_qokos
                                                                             : QOK_OUTSIDE;
    qokpdestroy(ctx, ls);
    if (!ok) return p.fail(QOCL_E_NOMEM, nullptr, QOCL_SRC_PARFILE);
    at = next;
  }
  if (!text.push_back('\0')) return p.fail(QOCL_E_NOMEM, nullptr, QOCL_SRC_PARFILE);

  qokos *s = lex(ctx, "", 0, xsyms);
  if (!s) return p.fail(QOCL_E_NOMEM, nullptr, QOCL_SRC_PARFILE);
  bool ok = qokosset(ctx, s, text.data()) == 0;
  for (uint32_t k = 0; ok && k < toks.size(); ++k)
    ok = qokptadd(ctx, s, toks[k].off, toks[k].len, toks[k].type) == 0;
  if (ok) {
    s->state_qokos = state;
    ok = qokemerge(ctx, s) == 0;
  }
  if (ok)
    p.run(s, -1, QOCL_SRC_PARFILE);
  else
    p.fail(QOCL_E_NOMEM, nullptr, QOCL_SRC_PARFILE);
  qokpdestroy(ctx, s);
}

// Gives every option left without values a copy of its default.
void apply_defaults(qoxctx *ctx, Parser &p, qolp *options) {
  for (int32_t i = 0; options && i < options->count_qolp; ++i) {
    auto *o = reinterpret_cast<qoclopt *>(options->items_qolp[i]);
    if (!o || o->vals_qoclopt || !o->dflt_qoclopt) continue;
    char *copy = hook_strdup(ctx, o->dflt_qoclopt, kNoCode);
    const uintptr_t item = reinterpret_cast<uintptr_t>(copy);
    qolp *vals = copy ? qolpcreate(ctx, 1, &item) : nullptr;
    if (!vals) {
      hook_free(ctx, copy);
      return p.fail(QOCL_E_NOMEM);
    }
    o->vals_qoclopt = vals;
  }
}

// Parses a command string: the command line, then the parameter file, then
// the defaults.  restore collapses the doubled quotes of quoted words.
qoclerr *parse(qoxctx *ctx, const char *cmd, qolp *options, bool undeclared, bool quote,
               bool restore) {
  static const qokpxsym kBackslashSym = {"\\", 1, kBackslash};
  const uintptr_t sym = reinterpret_cast<uintptr_t>(&kBackslashSym);
  qolp *xsyms = qolpcreate(ctx, 1, &sym);
  if (!xsyms) return make_record(ctx, QOCL_E_NOMEM, nullptr, QOCL_SRC_CMDLINE);
  Parser p(ctx, options, undeclared, restore);
  qokos *s = lex(ctx, cmd ? cmd : "", 0, xsyms);
  if (!s) {
    p.fail(QOCL_E_NOMEM);
  } else {
    p.run(s, 0, QOCL_SRC_CMDLINE);
    qokpdestroy(ctx, s);
  }
  if (!p.code()) {
    qoclopt *pf = nullptr;
    for (int32_t i = 0; options && !pf && i < options->count_qolp; ++i) {
      auto *o = reinterpret_cast<qoclopt *>(options->items_qolp[i]);
      if (o && (o->flags_qoclopt & QOCL_PARFILE)) pf = o;
    }
    if (pf && pf->vals_qoclopt && pf->vals_qoclopt->count_qolp > 0)
      parameter_file(ctx, p, pf, xsyms, quote);
  }
  if (!p.code()) apply_defaults(ctx, p, options);
  qolpdestroy(ctx, xsyms);
  return make_record(ctx, p.code(), p.option(), p.source());
}

}  // namespace
}  // namespace qo::cmdline

using qo::cmdline::Form;

QO_API char *qoclmo(qoxctx *ctx, int32_t argc, char *const *argv) {
  return qo::cmdline::build_command(ctx, argc > 1 ? argc - 1 : 0, argc > 1 ? argv + 1 : nullptr,
                                    Form::kPlain);
}

QO_API qoclerr *qoclpa(qoxctx *ctx, int32_t argc, char *const *argv, qolp *options,
                       int32_t undeclared) {
  char *cmd = qo::cmdline::build_command(ctx, argc > 1 ? argc - 1 : 0,
                                         argc > 1 ? argv + 1 : nullptr, Form::kStrict);
  if (!cmd) return qo::cmdline::make_record(ctx, QOCL_E_NOMEM, nullptr, QOCL_SRC_CMDLINE);
  qoclerr *e = qo::cmdline::parse(ctx, cmd, options, undeclared != 0, false, true);
  qo::memory::hook_free(ctx, cmd);
  return e;
}

QO_API qoclerr *qoclps(qoxctx *ctx, const char *cmd, qolp *options, int32_t undeclared) {
  return qoclpsq(ctx, cmd, options, undeclared, 0);
}

QO_API qoclerr *qoclpsq(qoxctx *ctx, const char *cmd, qolp *options, int32_t undeclared,
                        int32_t quote) {
  return qo::cmdline::parse(ctx, cmd, options, undeclared != 0, quote != 0, false);
}

QO_API qolp *qoclgv(qoxctx *ctx, qolp *options, const char *keyword) {
  bool oom = false;
  qoclopt *o = qo::cmdline::find_option(ctx, options, keyword, &oom);
  return o ? o->vals_qoclopt : nullptr;
}

QO_API int32_t qocledestroy(qoxctx *ctx, qoclerr *err) {
  if (err && !qo::cmdline::is_static(err)) qo::memory::hook_free(ctx, err);
  return 0;
}

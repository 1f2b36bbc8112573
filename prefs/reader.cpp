// Reading the preference files: qopopen.
//
// Each file is read line by line, each line lexed in the mode that makes
// every word a name, with the lexer's state carried from line to line so
// that comments and quoted values may span lines.  The lexer hands every
// token to the preference action, which feeds a small machine of eight
// entry states; the machine's state, too, lives across lines, since an
// entry may span them.
//
// Lines are taken whole, however long: a value the writer produced must
// read back, and cutting a line into pieces would split its tokens.  The
// file is read through the operating-system table directly, so a failing
// read is seen and reported rather than taken for the end of the file.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "memory/hooks.h"
#include "platform/os.h"
#include "prefs/prefs_internal.h"
#include "qok.h"
#include "qoxer.h"
#include "qoxmem.h"
#include "sqo.h"

namespace qo::prefs {
namespace {

using memory::kNoCode;

// The structure symbols of the file format.
constexpr int32_t kComma = 375;
constexpr int32_t kOpen = 376;
constexpr int32_t kClose = 377;
constexpr int32_t kEquals = 384;
constexpr int32_t kDot = 387;

constexpr size_t kNameSize = 1024;    // room for a file's name, NUL included
constexpr size_t kChunk = 64 * 1024;  // bytes asked of one read

bool quoted_type(int32_t t) {
  return t == QOK_T_STRING || t == QOK_T_STRINGNC || t == QOK_T_QUOTED || t == QOK_T_QUOTEDNC;
}
bool closed_type(int32_t t) { return t == QOK_T_STRING || t == QOK_T_QUOTED; }

// The parser of one file.
struct Parser {
  qoxctx *ctx;
  Record *rec;
  bool user;
  int32_t state = 0;
  uintptr_t first = 0;   // pending first name
  uintptr_t key = 0;     // pending key
  qolp *vals = nullptr;  // pending value list
  uintptr_t cur = 0;     // the value being built
  size_t cur_len = 0;
  bool own = false;
  bool error = false;
  bool nomem = false;
  // The line being lexed.
  const char *line = nullptr;
  size_t line_len = 0;
  // The quote that opened a value still open at the start of this line: the
  // line's first token continues it.
  char cont_quote = 0;
  // Adjacency: where the last value token of this line ended, and the list
  // holding the value it went into.
  int64_t adj_end = -1;
  qolp *adj_list = nullptr;

  ~Parser() { drop_pending(); }

  void drop_pending() {
    memory::hook_rfree(ctx, first);
    memory::hook_rfree(ctx, key);
    memory::hook_rfree(ctx, cur);
    if (vals && adj_list == vals) reset_adjacency();
    free_values(ctx, vals);
    first = key = cur = 0;
    cur_len = 0;
    vals = nullptr;
    own = false;
  }
  void reset_adjacency() {
    adj_end = -1;
    adj_list = nullptr;
  }

  // The text of a quoted token without its quotes, doubled quotes of its
  // kind made one.  A token that continues a value from an earlier line
  // starts without a quote; its kind is the one that opened the value.
  bool unquote_into(const char *text, size_t len, int32_t type, char cont) {
    size_t i = 0;
    char q = cont;
    if (!q) {
      q = len ? text[0] : '"';
      i = 1;
    }
    size_t end = len;
    if (closed_type(type) && end > i) --end;
    // Runs without a doubled quote are appended whole.
    size_t run = i;
    while (i < end) {
      if (text[i] == q && i + 1 < end && text[i + 1] == q) {
        if (!append_text(ctx, &cur, &cur_len, text + run, i + 1 - run)) return false;
        i += 2;
        run = i;
      } else {
        ++i;
      }
    }
    return append_text(ctx, &cur, &cur_len, text + run, end > run ? end - run : 0);
  }

  uint8_t out_of_memory() {
    nomem = true;
    return 2;
  }

  uint8_t syntax_error() {
    state = 0;
    error = true;
    drop_pending();
    return 2;
  }

  // Adds the token as a value of the pending list.
  bool add_value(const char *text, size_t len, int32_t type, int64_t off, char cont) {
    if (quoted_type(type)) {
      if (!unquote_into(text, len, type, cont)) return false;
    } else if (!append_text(ctx, &cur, &cur_len, text, len)) {
      return false;
    }
    if (!vals) {
      vals = qolpcreate(ctx, 0, nullptr);
      if (!vals) return false;
    }
    if (qolpinsert(ctx, vals, QOLP_APPEND, cur) != 0) return false;
    cur = 0;
    cur_len = 0;
    adj_end = off >= 0 ? off + static_cast<int64_t>(len) : -1;
    adj_list = vals;
    return true;
  }

  // Ends the pending entry: into its list, or dropped.  False only when
  // memory ran out; *missing_key tells a syntax error.
  bool commit(bool *missing_key) {
    *missing_key = false;
    qolp *target = nullptr;
    qopprefs *p = &rec->pub;
    if (!first) {
      target = own ? (user ? p->uown_qopprefs : p->gown_qopprefs)
                   : (user ? p->uplain_qopprefs : p->gplain_qopprefs);
    } else if (user) {
      target = p->uother_qopprefs;
    }
    if (!key || !target) {
      *missing_key = !key;
      drop_pending();
      return true;
    }
    qopent *e = new_entry(ctx, first, key, vals);
    if (!e) return false;
    if (qolpinsert(ctx, target, QOLP_APPEND, reinterpret_cast<uintptr_t>(e)) != 0) {
      // The words are still the parser's: take them back before freeing.
      e->pfx_qopent = e->key_qopent = 0;
      e->vals_qopent = nullptr;
      free_entry(ctx, e);
      return false;
    }
    first = key = 0;
    vals = nullptr;
    own = false;
    return true;
  }

  uint8_t machine(const char *text, size_t len, int32_t type, int64_t off, char cont) {
    const bool structure =
        type == kDot || type == kEquals || type == kOpen || type == kClose || type == kComma;
    bool missing = false;
    switch (state) {
      case 0:
        if (type != QOK_T_WORD) return syntax_error();
        if (is_product(ctx, rec->pub.prod_qopprefs, text, len)) {
          own = true;
        } else {
          first = new_text(ctx, text, len);
          if (!first) return out_of_memory();
        }
        state = 1;
        return 3;
      case 1:
        if (type == kDot) {
          state = 2;
        } else if (type == kEquals) {
          key = first;
          first = 0;
          own = false;
          state = 4;
        } else {
          return syntax_error();
        }
        return 3;
      case 2:
        if (type != QOK_T_WORD) return syntax_error();
        key = new_text(ctx, text, len);
        if (!key) return out_of_memory();
        state = 3;
        return 3;
      case 3:
        if (type != kEquals) return syntax_error();
        state = 4;
        return 3;
      case 4:
        if (type == kOpen) {
          state = 5;
          return 3;
        }
        if (structure) return syntax_error();
        if (!add_value(text, len, type, off, cont)) return out_of_memory();
        if (!commit(&missing)) return out_of_memory();
        state = 0;
        return missing ? syntax_error() : 3;
      case 5:
        if (type == kClose) {
          if (!commit(&missing)) return out_of_memory();
          state = 0;
          return missing ? syntax_error() : 3;
        }
        [[fallthrough]];
      case 6:
        if (structure) return syntax_error();
        if (!add_value(text, len, type, off, cont)) return out_of_memory();
        state = 7;
        return 3;
      case 7:
        if (type == kComma) {
          state = 6;
          return 3;
        }
        if (type == kClose) {
          if (!commit(&missing)) return out_of_memory();
          state = 0;
          return missing ? syntax_error() : 3;
        }
        return syntax_error();
      default:
        return syntax_error();
    }
  }

  uint8_t token(const char *text, int32_t ilen, int32_t type) {
    if (nomem) return 2;
    const size_t len = ilen > 0 ? static_cast<size_t>(ilen) : 0;
    // Where the token starts in the line; -1 when the lexer handed out a
    // copy (a shift-sensitive set), which then glues to nothing.
    int64_t off = -1;
    if (text >= line && text <= line + line_len) off = text - line;
    char cont = 0;
    if (cont_quote && off == 0) cont = cont_quote;
    cont_quote = 0;
    switch (type) {
      case QOK_T_COMMENT:
      case QOK_T_COMMENTNC:
      case QOK_T_LINECMT:
      case QOK_T_LINECMTNC:
      case QOK_T_LABEL:
      case QOK_T_LABELNC:
        return 3;
      case QOK_T_STRINGNC:
      case QOK_T_QUOTEDNC:
        // A quoted value that goes on over the next line: kept until the
        // token that closes it adds it.
        if (!unquote_into(text, len, type, cont)) return out_of_memory();
        return 3;
      case kDot:
      case kEquals:
      case kOpen:
      case kClose:
      case kComma:
        return machine(text, len, type, off, 0);
      default:
        break;
    }
    if (off >= 0 && off == adj_end && adj_list && adj_list->count_qolp > 0) {
      uintptr_t *last = &adj_list->items_qolp[adj_list->count_qolp - 1];
      size_t n = 0;
      {
        TextRef t(ctx, *last);
        if (!t.get()) return out_of_memory();
        n = std::strlen(t.get());
      }
      if (!append_text(ctx, last, &n, text, len)) return out_of_memory();
      adj_end = off + static_cast<int64_t>(len);
      return 3;
    }
    return machine(text, len, type, off, cont);
  }
};

uint8_t action(uintptr_t word, const char *text, int32_t len, int32_t type, int32_t *) {
  return reinterpret_cast<Parser *>(word)->token(text, len, type);
}

// Lexes one line (NUL-terminated at line[len]).  Returns false when memory
// ran out.
bool lex_line(Parser &ps, const char *line, size_t len, int32_t *lexstate, int32_t lineno,
              int32_t *first_error) {
  ps.line = line;
  ps.line_len = len;
  ps.reset_adjacency();
  ps.cont_quote = *lexstate == QOK_INSTRING ? '\'' : *lexstate == QOK_INQUOTED ? '"' : 0;
  qokos *s = qokpcreate(ps.ctx, line, 1, 1, action, reinterpret_cast<uintptr_t>(&ps), *lexstate);
  if (!s) return false;  // no stream for the line: memory
  int32_t next = s->state_qokos;
  qokpdestroy(ps.ctx, s);
  if (ps.nomem) return false;
  if (next < QOK_OUTSIDE || next > QOK_INLABEL) next = QOK_OUTSIDE;
  if (ps.error) {
    next = QOK_OUTSIDE;
    ps.error = false;
    if (*first_error == 0) *first_error = lineno;
  }
  *lexstate = next;
  return true;
}

// Reads one file into the record.  Returns its status flags.
uint16_t read_file(qoxctx *ctx, Record *rec, bool user) {
  const uint16_t open_flag = user ? QOP_UOPEN : QOP_GOPEN;
  char name[kNameSize];
  if (sqopfn(name, sizeof name, user ? SQOPFN_USER : SQOPFN_GLOBAL) != 0) return open_flag;
  const int fd = os_open(name, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    // A file that is not there is simply empty; one that is there but
    // cannot be opened is one the writer must not replace.
    if (user && errno != ENOENT) rec->user_unread = true;
    qoxerclear(ctx);
    return open_flag;
  }
  uint16_t flags = 0;
  memory::HookVec<char> chunk(ctx, kNoCode);
  memory::HookVec<char> line(ctx, kNoCode);
  Parser ps{ctx, rec, user};
  int32_t lexstate = QOK_OUTSIDE;
  int32_t lineno = 0;
  int32_t first_error = 0;
  bool eof = false;
  if (!chunk.resize(kChunk)) flags = QOP_FATAL;
  while (!flags && !eof) {
    const ssize_t got = os_read(fd, chunk.data(), kChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      // What was read before stays; the rest of the file is unknown.
      flags = open_flag;
      if (user) rec->user_unread = true;
      line.clear();
      break;
    }
    eof = got == 0;
    const char *p = chunk.data();
    const char *end = p + got;
    // A line is lexed once its newline (or the file's end) is seen.
    while (!flags && (p < end || (eof && line.size() > 0))) {
      const char *nl = p < end ? static_cast<const char *>(std::memchr(p, '\n', end - p)) : nullptr;
      const char *stop = nl ? nl + 1 : end;
      const size_t n = static_cast<size_t>(stop - p);
      if (n) {
        // Room for the line and its NUL, checked before it grows.
        const uint64_t had = line.size();
        if (had + n + 1 > UINT32_MAX || !line.reserve(had + n + 1) || !line.resize(had + n)) {
          flags = QOP_FATAL;
          break;
        }
        std::memcpy(line.data() + had, p, n);
      }
      p = stop;
      if (!nl && !eof) break;  // the line goes on in the next chunk
      if (line.size() == 0) break;
      line.data()[line.size()] = '\0';
      ++lineno;
      if (!lex_line(ps, line.data(), line.size(), &lexstate, lineno, &first_error))
        flags = QOP_FATAL;
      line.clear();
    }
  }
  os_close(fd);
  if (first_error) {
    if (user) {
      flags |= QOP_USYNTAX;
      rec->pub.uerr_qopprefs = first_error;
    } else {
      flags |= QOP_GSYNTAX;
      rec->pub.gerr_qopprefs = first_error;
    }
  }
  return flags;
}

}  // namespace
}  // namespace qo::prefs

extern "C" {

QO_API uint16_t qopopen(qoxctx *ctx, const char *prod, qopprefs **out) {
  using qo::prefs::Record;
  if (out) *out = nullptr;
  if (!ctx || !out) return QOP_FATAL;
  const uintptr_t h = qo::memory::hook_ralloc(ctx, sizeof(Record), qo::memory::kNoCode);
  if (!h) return QOP_FATAL;
  auto *rec = static_cast<Record *>(ctx->rlock_qoxctx(ctx, h));
  if (!rec) {
    qo::memory::hook_rfree(ctx, h);
    return QOP_FATAL;
  }
  std::memset(static_cast<void *>(rec), 0, sizeof *rec);
  qopprefs *p = &rec->pub;
  p->ctx_qopprefs = ctx;
  p->prod_qopprefs = prod;
  p->self_qopprefs = h;
  *out = p;
  qolp **lists[] = {&p->uown_qopprefs, &p->uplain_qopprefs, &p->gown_qopprefs, &p->gplain_qopprefs,
                    &p->uother_qopprefs};
  for (qolp **l : lists) {
    *l = qolpcreate(ctx, 0, nullptr);
    if (!*l) return QOP_FATAL;
  }
  const uint16_t u = qo::prefs::read_file(ctx, rec, true);
  if (u & QOP_FATAL) return QOP_FATAL;
  const uint16_t g = qo::prefs::read_file(ctx, rec, false);
  if (g & QOP_FATAL) return QOP_FATAL;
  for (qolp *l : {p->uown_qopprefs, p->uplain_qopprefs, p->gown_qopprefs, p->gplain_qopprefs})
    if (!qo::prefs::sort_entries(ctx, l)) return QOP_FATAL;
  return static_cast<uint16_t>(u | g);
}

}  // extern "C"

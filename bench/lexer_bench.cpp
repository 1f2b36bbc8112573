// The SQL lexer against a flex scanner of the same token classes and
// keyword table, and against sqlite3_complete, on a generated corpus of
// mixed SQL and procedural SQL (at least 50 MB).
//
// Each peer lexes the corpus whole, and line by line with the state of the
// previous line carried into the next (how an editor lexes).  The library
// keeps its tokens as the stream's token records, allocated one by one
// through the context's hooks: once with the default hooks (the context's
// slabs of small blocks, which keep their memory from one run to the next)
// and once with a caller's pool hooks; the flex scanner stores
// (type, offset, length) records in a vector it reuses; sqlite3_complete
// only scans.  Before timing, the library's tokens and the flex scanner's
// are compared one by one on the whole corpus and on every line, so both
// do the same work.  Every benchmark runs five repetitions, in a random
// order across the peers; the run ends with MB/s of the fastest repetition
// of each and the ratios.
//
//   build/bench/bin/lexer_bench [--corpus-mb=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lexer_flex.h"
#include "qo20w32.h"
#include "ratio_reporter.h"

namespace {

// ---------------------------------------------------------------------------
// The corpus.

class Generator {
 public:
  // The standard fixes the output of std::mt19937, so a given build makes the same corpus from the
  // same seed. The order in which the operands of + draw from rng_ is up to the compiler, so
  // another compiler may arrange the text differently.
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Appends whole scripts until the size is reached, so the result may run past the requested
  // bytes by part of one script but is not cut inside a statement. A request of 0 returns an empty
  // string.
  std::string corpus(size_t bytes) {
    std::string out;
    // The extra 4096 bytes are room for the last script's overshoot; a longer one makes the string
    // grow.
    out.reserve(bytes + 4096);
    while (out.size() < bytes) script(out);
    return out;
  }

 private:
  // Returns 0 to n - 1; n must not be 0, since it is the divisor.
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  // chance(30) holds for the draws 0 to 29 out of 0 to 99, so chance(0) is never true and
  // chance(100) always is.
  bool chance(uint32_t percent) { return pick(100) < percent; }
  // N is deduced from the array, so a word list can grow without a count to keep in step; a plain
  // pointer does not match.
  template <size_t N>
  const char *one(const char *const (&a)[N]) {
    return a[pick(N)];
  }

  // Three names in four come from the list. The others are a letter and 2 to 11 more characters,
  // so they cannot start with a digit. One that happens to spell a keyword does no harm to the
  // comparison, because both scanners use the same keyword table.
  std::string ident() {
    static const char *const kNames[] = {
        "emp",       "dept",    "ename",   "empno",    "sal",      "comm",     "deptno",
        "dname",     "loc",     "job",     "mgr",      "hiredate", "accounts", "owner",
        "balance",   "opened",  "orders",  "customer", "item_id",  "qty",      "price",
        "total_amt", "v_count", "p_id",    "l_name",   "cur_rec",  "x",        "y",
        "idx",       "status",  "created", "updated",  "region",   "branch",   "payload",
        "audit_log", "seq_no",  "t1",      "t2",       "a",        "b",        "rec$",
        "code#",     "Mixed",   "UPPER_T", "ledger",   "entries",  "flag",     "notes"};
    if (chance(75)) return kNames[pick(std::size(kNames))];
    std::string s(1, static_cast<char>('a' + pick(26)));
    const uint32_t n = 2 + pick(10);
    static const char kTail[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    // The - 1 leaves out the array's closing NUL, which would otherwise end up inside the text.
    for (uint32_t i = 0; i < n; ++i) s += kTail[pick(sizeof kTail - 1)];
    return s;
  }

  // Mixes the shapes that take different paths in a number scanner: plain integers (three cases of
  // eight), 12.5, .7, 3.1E-4, 64K and 3e5. The leading-point form adds 1 to its draw, so it runs
  // from .1 to .99.
  std::string number() {
    switch (pick(8)) {
      case 0:
        return std::to_string(pick(10));
      case 1:
        return std::to_string(pick(100000));
      case 2:
        return std::to_string(pick(1000)) + "." + std::to_string(pick(100));
      case 3:
        return "." + std::to_string(1 + pick(99));
      case 4:
        return std::to_string(1 + pick(9)) + "." + std::to_string(pick(10)) + "E" +
               (chance(50) ? "-" : "+") + std::to_string(pick(30));
      case 5:
        return std::to_string(1 + pick(512)) + (chance(50) ? "K" : "M");
      case 6:
        return std::to_string(pick(10)) + "e" + std::to_string(pick(9));
      default:
        return std::to_string(pick(1000000));
    }
  }

  // Joins one to three words with blanks between quotes. Quotes inside the words are already
  // doubled, so none of them closes the literal early, and the empty word alone gives ''. Words
  // such as --not a comment test that a scanner stays inside the string.
  std::string string_literal() {
    static const char *const kWords[] = {
        "abc", "O''Brien",          "it''s",         "hello world",     "%", "2024-01-31", "x",
        "N/A", "a \"quoted\" word", "select * from", "--not a comment", ""};
    std::string s = "'";
    const uint32_t n = 1 + pick(3);
    for (uint32_t i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += one(kWords);
    }
    return s + "'";
  }

  std::string quoted() {
    static const char *const kQ[] = {"\"Mixed Case\"", "\"order\"", "\"a\"\"b\"", "\"Total $\"",
                                     "\"x y z\""};
    return one(kQ);
  }

  // Out of ten draws, two give a number, one each a string, a bind name, a dotted name and a call,
  // and the remaining four a bare identifier.
  std::string operand() {
    switch (pick(10)) {
      case 0:
      case 1:
        return number();
      case 2:
        return string_literal();
      case 3:
        return ":" + ident();
      case 4:
        return ident() + "." + ident();
      case 5:
        // The std::string around the bracket is needed because one() returns a char pointer, and
        // two char pointers cannot be joined with +.
        return one(kFuncs) + std::string("(") + ident() + ", " + number() + ")";
      default:
        return ident();
    }
  }

  // Joins one to four tests, with AND seven times in ten, and puts a line end before each further
  // test. A single condition thus spreads over several lines of the line-by-line runs.
  std::string condition() {
    static const char *const kOps[] = {"=", "<>", "!=", ">=", "<=", "<", ">", "^=", "~="};
    std::string c;
    const uint32_t n = 1 + pick(4);
    for (uint32_t i = 0; i < n; ++i) {
      if (i) c += chance(70) ? "\n   AND " : "\n    OR ";
      switch (pick(6)) {
        case 0:
          c += ident() + "." + ident() + " = " + ident() + "." + ident() + "(+)";
          break;
        case 1:
          c += ident() + " LIKE " + string_literal();
          break;
        case 2:
          c += ident() + " BETWEEN " + number() + " AND " + number();
          break;
        case 3:
          c += ident() + " IS NOT NULL";
          break;
        case 4:
          c += ident() + " IN (" + number() + ", " + number() + ", " + number() + ")";
          break;
        default:
          c += operand() + " " + one(kOps) + " " + operand();
          break;
      }
    }
    return c;
  }

  // Two cases in five are block comments, and half of those span lines, which makes the
  // line-by-line runs carry a comment state. The prose words contain no closing mark, so a comment
  // ends where this method ends it.
  void comment(std::string &out) {
    switch (pick(5)) {
      case 0:
        out += "/* " + ident() + ": " + one(kProse) + " */\n";
        break;
      case 1: {
        out += "/*\n";
        // Two to five inner lines, so this comment takes four to seven lines with its opening and
        // closing ones.
        const uint32_t n = 2 + pick(4);
        for (uint32_t i = 0; i < n; ++i) out += " * " + std::string(one(kProse)) + "\n";
        out += " */\n";
        break;
      }
      default:
        out += "-- " + std::string(one(kProse)) + "\n";
    }
  }

  void select(std::string &out) {
    out += "SELECT ";
    // The second draw is made only when the first fails, so about 15% of the queries get a block
    // hint and about 4% (5% of the other 85%) a line hint. The line hint ends with a line end,
    // without which the first column would belong to it.
    if (chance(15))
      out += "/*+ index(" + ident() + " " + ident() + ") */ ";
    else if (chance(5))
      out += "--+ first_rows\n       ";
    const uint32_t cols = 1 + pick(6);
    for (uint32_t i = 0; i < cols; ++i) {
      if (i) out += ",\n       ";
      switch (pick(6)) {
        case 0:
          out += "count(*)";
          break;
        case 1:
          out += ident() + " || ' - ' || " + ident();
          break;
        case 2:
          out += one(kFuncs) + std::string("(") + ident() + ") AS " + ident();
          break;
        case 3:
          out += quoted();
          break;
        default:
          out += ident() + "." + ident();
      }
    }
    out += "\n  FROM " + ident() + " " + ident();
    if (chance(50)) out += ", " + ident() + "@" + ident() + " " + ident();
    out += "\n WHERE " + condition();
    if (chance(30))
      out += "\n GROUP BY " + ident() + ", " + ident() + " HAVING count(*) > " + number();
    if (chance(40)) out += "\n ORDER BY " + ident() + (chance(50) ? " DESC" : " ASC");
    out += ";\n";
  }

  // The three statements are equally likely. They share condition() and operand() with the
  // queries, so their text has the same mix of tokens.
  void dml(std::string &out) {
    switch (pick(3)) {
      case 0:
        out += "INSERT INTO " + ident() + " (" + ident() + ", " + ident() + ", " + ident() +
               ")\n     VALUES (" + operand() + ", " + string_literal() + ", " + number() + ");\n";
        break;
      case 1:
        out += "UPDATE " + std::string(chance(20) ? "/*+ parallel(t, 4) */ " : "") + ident() +
               "\n   SET " + ident() + " = " + ident() + " * " + number() + ", " + ident() + " = " +
               operand() + "\n WHERE " + condition() + ";\n";
        break;
      default:
        out += "DELETE FROM " + ident() + " WHERE " + condition() + ";\n";
    }
  }

  void create(std::string &out) {
    out += "CREATE TABLE " + ident() + " (\n";
    const uint32_t n = 2 + pick(6);
    for (uint32_t i = 0; i < n; ++i) {
      out += "  " + ident() + "  " + one(kTypes);
      if (chance(30)) out += " NOT NULL";
      if (chance(20)) out += " DEFAULT " + number();
      // A comma follows every column but the last, so the list stays well formed for 2 to 7
      // columns.
      out += i + 1 < n ? ",\n" : "\n";
    }
    out += ") PCTFREE " + std::to_string(pick(40)) + " STORAGE (INITIAL " + number() + " NEXT " +
           number() + ");\n";
  }

  void block(std::string &out) {
    // Kept in a variable because the loop's opening label, the EXIT and the END LOOP must name the
    // same label; a new ident() would give another name.
    const std::string label = ident();
    out += "DECLARE\n";
    const uint32_t vars = 1 + pick(4);
    for (uint32_t i = 0; i < vars; ++i)
      out += "  v_" + ident() + "  " + one(kTypes) + " := " + operand() + ";\n";
    if (chance(40))
      out += "  CURSOR c_" + ident() + " IS SELECT " + ident() + " FROM " + ident() + ";\n";
    // The lower bound stands right against the two dots, so a scanner has to tell 1.. followed by
    // a number from a decimal number.
    out += "BEGIN\n  <<" + label + ">>\n  FOR i IN 1.." + std::to_string(1 + pick(100)) + " LOOP\n";
    out += "    " + ident() + " := " + ident() + " + i ** 2;\n";
    out += "    IF " + condition() + " THEN\n      EXIT " + label + ";\n    ELSIF " + ident() +
           " = " + number() + " THEN\n      NULL;\n    ELSE\n      " + ident() + "." + ident() +
           "(" + string_literal() + " || " + ident() + ");\n    END IF;\n";
    out += "  END LOOP " + label + ";\n";
    // The literal contains a line end, so a line-by-line run must leave the first line in a string
    // state and close the string on the second.
    if (chance(20)) out += "  v_msg := 'a message that\n     runs over two lines';\n";
    out +=
        "EXCEPTION\n  WHEN OTHERS THEN\n    raise_application_error(-20001, 'failed: ' || "
        "SQLERRM);\nEND;\n/\n";
  }

  // Writes 10 to 39 statements, each with a comment before it one time in four. Of ten draws, four
  // give a query, two a data change, one a table and three a procedural block.
  void script(std::string &out) {
    const uint32_t n = 10 + pick(30);
    for (uint32_t i = 0; i < n; ++i) {
      if (chance(25)) comment(out);
      switch (pick(10)) {
        case 0:
        case 1:
        case 2:
        case 3:
          select(out);
          break;
        case 4:
        case 5:
          dml(out);
          break;
        case 6:
          create(out);
          break;
        default:
          block(out);
          break;
      }
    }
    out += "COMMIT;\n\n";
  }

  static constexpr const char *kFuncs[] = {"nvl",    "to_char", "substr", "upper", "round",
                                           "decode", "sum",     "max",    "trunc", "length"};
  static constexpr const char *kTypes[] = {"NUMBER(10)", "NUMBER(12, 2)", "VARCHAR2(30)",
                                           "DATE",       "CHAR(1)",       "INTEGER",
                                           "LONG RAW",   "BOOLEAN"};
  static constexpr const char *kProse[] = {
      "compute the totals per branch",         "see the note in the design",
      "keep this in step with the view",       "do not touch: generated",
      "the old name was kept for the reports", "TODO: index on (owner, opened)"};

  // The one source of randomness for all the methods, so an added or removed draw changes the text
  // that follows it.
  std::mt19937 rng_;
};

// Filled once by build_corpus before the checks and runs, which then read it. Lines are kept as
// offsets, not pointers, because line_buffer may move while it grows.
struct Corpus {
  std::string whole;                              // the text, followed by two NULs
  size_t bytes = 0;                               // without the NULs
  std::string line_buffer;                        // every line followed by two NULs
  std::vector<std::pair<size_t, int32_t>> lines;  // offset in line_buffer, length
};

Corpus &corpus() {
  static Corpus c;
  return c;
}

void build_corpus(size_t megabytes) {
  Corpus &c = corpus();
  // The shift counts in units of 1048576 bytes, while the reports divide by a million: 56 asks for
  // at least 58,720,256 bytes and prints as 58.7 MB or slightly more.
  c.whole = Generator(2024).corpus(megabytes << 20);
  // Must be taken before the two NULs are appended at the end, or they would count as text.
  c.bytes = c.whole.size();
  size_t from = 0;
  // Each line end is replaced by two NULs, so the buffer grows by about one byte a line. This
  // reserve is enough while lines average ten bytes or more; with shorter ones the string
  // reallocates.
  c.line_buffer.reserve(c.bytes + 2 * c.bytes / 20);
  // The test is <= so that the piece after a final line end counts as an empty line. The text
  // "a\nb\n" gives the offset and length pairs (0,1), (3,1) and (6,0), after which from is 5 and
  // the loop ends.
  while (from <= c.bytes) {
    size_t nl = c.whole.find('\n', from);
    if (nl == std::string::npos) nl = c.bytes;
    // The offset is the buffer's size before the append, so this must come first.
    c.lines.emplace_back(c.line_buffer.size(), static_cast<int32_t>(nl - from));
    c.line_buffer.append(c.whole, from, nl - from);
    c.line_buffer.append(2, '\0');
    from = nl + 1;
  }
  c.whole.append(2, '\0');
}

// ---------------------------------------------------------------------------
// The peers.

qoxctx *context() {
  // Created on the first call and shared by the checks and the runs with default hooks. After main
  // has destroyed it the pointer must not be used again.
  static qoxctx *ctx = qoxcreate(nullptr);
  return ctx;
}

// A caller's hooks of the kind a tool that lexes a lot would install: free
// lists of blocks in 16-byte classes up to 256 bytes, larger blocks from
// malloc.  Each block keeps its class in a header word.  Blocks are not
// zero-filled: the library initialises what it allocates.
class Pool {
 public:
  // The mask names the three hooks assigned below it; a hook added here needs its bit as well.
  static qoxattr attr() {
    qoxattr a = {};
    a.mask_qoxattr = QOXATTR_NMALLOC | QOXATTR_NMFREE | QOXATTR_NMREALLOC;
    a.alloc_qoxattr = alloc;
    a.free_qoxattr = release;
    a.realloc_qoxattr = resize;
    return a;
  }

 private:
  static constexpr uint32_t kClasses = 16;
  // The class is at byte 0 and the room at byte 4. The size is a multiple of 16, so the caller's
  // pointer keeps the 16-byte alignment of the malloc result where malloc gives one.
  static constexpr uint32_t kHeader = 16;
  // The link lies in the free block's own first bytes, which the smallest class of 16 bytes has
  // room for. The header in front of it stays intact.
  struct Free {
    Free *next;
  };
  // Index 0 is unused, since class 0 means a block straight from malloc. The static array starts
  // out null, that is, with empty lists. It is shared by all users of the pool and has no lock, so
  // they must stay on one thread.
  static Free *&head(uint32_t c) {
    static Free *heads[kClasses + 1];
    return heads[c];
  }
  // Rounds up: 1 to 16 bytes give class 1, 17 gives 2, 256 gives 16, and 257 gives 0 for malloc.
  static uint32_t class_of(uint32_t size) { return size <= kClasses * 16 ? (size + 15) / 16 : 0; }
  static uint32_t &tag(void *p) {
    return *reinterpret_cast<uint32_t *>(static_cast<char *>(p) - kHeader);
  }
  static uint32_t &bytes(void *p) {
    return *reinterpret_cast<uint32_t *>(static_cast<char *>(p) - kHeader + 4);
  }
  static void *alloc(qoxctx *, uint32_t size) {
    // A request of 0 is raised to 1, because class_of(0) would yield 0 and treat it as a large
    // block.
    const uint32_t c = class_of(size ? size : 1);
    if (c && head(c)) {
      // A reused block needs no new header: its class and room were written when it was first
      // allocated, and they do not change.
      Free *f = head(c);
      head(c) = f->next;
      return f;
    }
    // Small blocks get the full size of their class, so a request for 20 bytes has room for 32 and
    // resize can use the rest.
    const uint32_t room = c ? c * 16 : size;
    char *raw = static_cast<char *>(std::malloc(room + kHeader));
    if (!raw) return nullptr;
    void *p = raw + kHeader;
    tag(p) = c;
    bytes(p) = room;
    return p;
  }
  // A small block goes to the front of its list, so the one freed last is handed out first, and
  // its memory is not returned to malloc. Blocks of class 0 are freed, from the header's address,
  // which is where malloc's block began. Null is accepted.
  static int32_t release(qoxctx *, void *p) {
    if (!p) return 0;
    if (const uint32_t c = tag(p)) {
      auto *f = static_cast<Free *>(p);
      f->next = head(c);
      head(c) = f;
    } else {
      std::free(static_cast<char *>(p) - kHeader);
    }
    return 0;
  }
  // Keeps the block while the new size fits its room, and so does not move it to shrink it. A
  // block asked for with 20 bytes has room for 32: growing to 30 returns the same pointer, growing
  // to 40 moves it to a block of 48.
  static void *resize(qoxctx *ctx, void *p, uint32_t size) {
    if (!p) return alloc(ctx, size);
    if (size <= bytes(p)) return p;
    void *q = alloc(ctx, size);
    // The old block is still valid here, as with realloc, so the caller keeps its data when memory
    // runs out.
    if (!q) return nullptr;
    // Copies the old block's whole room, since the size first asked for is not recorded. That
    // fits, because the new size is larger than this room.
    std::memcpy(q, p, bytes(p));
    release(ctx, p);
    return q;
  }
};

qoxctx *pooled_context() {
  // Static, so the hook table lives as long as the context, whether or not the library keeps a
  // pointer to it.
  static qoxattr a = Pool::attr();
  static qoxctx *ctx = qoxcreate(&a);
  return ctx;
}

// States 1 to 5 pass into the next line; others, such as the error state 26, restart it at 0. Both
// line-by-line peers must follow this rule, or they would lex different input after an error.
int32_t carried(const qokos *s) {
  return s->state_qokos >= 1 && s->state_qokos <= 5 ? s->state_qokos : 0;
}

bool same_tokens(const qokos *s, const qofx::Sink &f, const char *where) {
  const qolp *l = s->toks_qokos;
  bool same = static_cast<size_t>(l->count_qolp) == f.toks.size();
  // With unequal counts the common part is still compared, so the message names the first token
  // that differs: with 5 and 4 tokens the first 4 are checked. Counts are reported only if that
  // part agrees.
  const size_t n = same ? f.toks.size() : std::min<size_t>(l->count_qolp, f.toks.size());
  for (size_t i = 0; i < n; ++i) {
    const auto *t = reinterpret_cast<const qokon *>(l->items_qolp[i]);
    const qofx::Tok &g = f.toks[i];
    if (t->type_qokon != g.type || t->off_qokon != g.off || t->len_qokon != g.len) {
      std::fprintf(stderr, "%s: token %zu differs: library %d@%d+%d, flex %d@%d+%d\n", where, i,
                   t->type_qokon, t->off_qokon, t->len_qokon, g.type, g.off, g.len);
      return false;
    }
  }
  if (!same)
    std::fprintf(stderr, "%s: %d tokens from the library, %zu from flex\n", where, l->count_qolp,
                 f.toks.size());
  return same;
}

// The library and the flex scanner must agree on every token.
bool check_peers(size_t *tokens) {
  const Corpus &c = corpus();
  qoxctx *ctx = context();
  qokos *s = qokpcreate(ctx, c.whole.c_str(), 1, 0, nullptr, 0, 0);
  qofx::Sink f;
  qofx::lex(c.whole.c_str(), static_cast<int>(c.bytes), 0, &f);
  // The end states are compared as they are, error state included, because nothing is carried on
  // from here. The test of s comes first, since same_tokens reads through it.
  bool ok = s && same_tokens(s, f, "whole corpus") && s->state_qokos == f.end_state;
  *tokens = s ? static_cast<size_t>(s->toks_qokos->count_qolp) : 0;
  qokpdestroy(ctx, s);
  int32_t state = 0;
  // Stops at the first line that fails. Both scanners start a line in the same state, so a
  // reported difference arose in that line and not in an earlier one.
  for (size_t i = 0; ok && i < c.lines.size(); ++i) {
    const char *line = c.line_buffer.data() + c.lines[i].first;
    qokos *ls = qokpcreate(ctx, line, 1, 0, nullptr, 0, state);
    // lex appends to the sink, so without this the tokens of the whole corpus or the previous line
    // would be compared again.
    f.toks.clear();
    qofx::lex(line, c.lines[i].second, state, &f);
    char where[64];
    std::snprintf(where, sizeof where, "line %zu", i + 1);
    // The flex state 26 is turned into 0, as carried() does for the library, so that an error on
    // both sides compares equal.
    ok = same_tokens(ls, f, where) && carried(ls) == (f.end_state == 26 ? 0 : f.end_state);
    state = carried(ls);
    qokpdestroy(ctx, ls);
  }
  return ok;
}

// Creating and destroying the stream are inside the timed loop, so the time includes allocating
// and freeing the token records, which is where the two sets of hooks differ.
void library_whole(benchmark::State &st, qoxctx *ctx) {
  const Corpus &c = corpus();
  for (auto _ : st) {
    qokos *s = qokpcreate(ctx, c.whole.c_str(), 1, 0, nullptr, 0, 0);
    benchmark::DoNotOptimize(s->toks_qokos->count_qolp);
    qokpdestroy(ctx, s);
  }
  // Counts the text without its NULs. The line-by-line runs use the same figure, line ends
  // included, so the rates of all peers share one base.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.bytes));
}

void library_lines(benchmark::State &st, qoxctx *ctx) {
  const Corpus &c = corpus();
  for (auto _ : st) {
    int32_t state = 0;
    int64_t tokens = 0;
    for (const auto &[off, len] : c.lines) {
      qokos *s = qokpcreate(ctx, c.line_buffer.data() + off, 1, 0, nullptr, 0, state);
      tokens += s->toks_qokos->count_qolp;
      // The state must be read before the stream is destroyed on the next line.
      state = carried(s);
      qokpdestroy(ctx, s);
    }
    benchmark::DoNotOptimize(tokens);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.bytes));
}

void BM_LibraryWhole(benchmark::State &st) { library_whole(st, context()); }
void BM_LibraryLines(benchmark::State &st) { library_lines(st, context()); }
void BM_LibraryPooledWhole(benchmark::State &st) { library_whole(st, pooled_context()); }
void BM_LibraryPooledLines(benchmark::State &st) { library_lines(st, pooled_context()); }

void BM_FlexWhole(benchmark::State &st) {
  const Corpus &c = corpus();
  // Declared outside the loop so that the vector keeps its capacity; after the first pass it need
  // not grow again for the same text.
  qofx::Sink f;
  for (auto _ : st) {
    f.toks.clear();
    qofx::lex(c.whole.c_str(), static_cast<int>(c.bytes), 0, &f);
    benchmark::DoNotOptimize(f.toks.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.bytes));
}

void BM_FlexLines(benchmark::State &st) {
  const Corpus &c = corpus();
  qofx::Sink f;
  for (auto _ : st) {
    int32_t state = 0;
    int64_t tokens = 0;
    for (const auto &[off, len] : c.lines) {
      // Each line's records, in a vector that keeps its room, as the
      // library keeps each line's tokens until the line's stream goes.
      f.toks.clear();
      qofx::lex(c.line_buffer.data() + off, len, state, &f);
      tokens += static_cast<int64_t>(f.toks.size());
      // The same rule as carried(): an error does not pass into the next line.
      state = f.end_state == 26 ? 0 : f.end_state;
    }
    benchmark::DoNotOptimize(tokens);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.bytes));
}

void BM_SqliteCompleteWhole(benchmark::State &st) {
  const Corpus &c = corpus();
  // Takes no length and no start state: it reads up to the first NUL, which is the end of the
  // corpus.
  for (auto _ : st) benchmark::DoNotOptimize(sqlite3_complete(c.whole.c_str()));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.bytes));
}

void BM_SqliteCompleteLines(benchmark::State &st) {
  const Corpus &c = corpus();
  for (auto _ : st) {
    int complete = 0;
    // Without a carried state each line is scanned as a text of its own, so a comment or string
    // left open on one line does not affect the next. The sum keeps the results in use.
    for (const auto &[off, len] : c.lines) complete += sqlite3_complete(c.line_buffer.data() + off);
    benchmark::DoNotOptimize(complete);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.bytes));
}

// print_ratios reads the times of these runs as milliseconds and looks them up by function name,
// so a changed unit or name must be changed there too.
BENCHMARK(BM_LibraryWhole)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_LibraryPooledWhole)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_FlexWhole)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_SqliteCompleteWhole)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_LibraryLines)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_LibraryPooledLines)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_FlexLines)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_SqliteCompleteLines)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);

// MB/s of a benchmark from the fastest of its repetitions (the machine's
// noise only ever adds time), and the ratios of the library to its peers.
void print_ratios(const qo::bench::RatioReporter &r) {
  const double mb = static_cast<double>(corpus().bytes) / 1e6;
  auto mbps = [&](const char *name) {
    // A benchmark without a positive time, for example one left out by a filter, shows as 0.0.
    // Otherwise 58.7 MB in 100 ms gives 587 MB/s.
    const double ms = r.time(name);
    return ms > 0 ? mb / (ms / 1e3) : 0.0;
  };
  std::printf("\ncorpus: %.1f MB, %zu lines; MB/s of the fastest repetition\n", mb,
              corpus().lines.size());
  for (const char *name :
       {"BM_LibraryWhole", "BM_LibraryPooledWhole", "BM_FlexWhole", "BM_SqliteCompleteWhole",
        "BM_LibraryLines", "BM_LibraryPooledLines", "BM_FlexLines", "BM_SqliteCompleteLines"})
    std::printf("  %-24s %8.1f MB/s\n", name, mbps(name));
  std::printf("library speed / peer speed (targets against flex: at least 1.5 whole text, 2 line by line)\n");
  const struct {
    const char *what, *ours, *peer;
  } kRatios[] = {
      {"default hooks, whole text, flex", "BM_LibraryWhole", "BM_FlexWhole"},
      {"default hooks, line by line, flex", "BM_LibraryLines", "BM_FlexLines"},
      {"pool hooks, whole text, flex", "BM_LibraryPooledWhole", "BM_FlexWhole"},
      {"pool hooks, line by line, flex", "BM_LibraryPooledLines", "BM_FlexLines"},
      {"default hooks, whole text, sqlite3_complete", "BM_LibraryWhole", "BM_SqliteCompleteWhole"},
      {"default hooks, line by line, sqlite3_complete", "BM_LibraryLines",
       "BM_SqliteCompleteLines"},
  };
  for (const auto &k : kRatios) {
    // Speed is the inverse of time, so the peer goes first: 200 ms for the peer against 100 ms for
    // the library is 2.00x.
    const double x = r.ratio(k.peer, k.ours);
    if (x > 0) std::printf("  %-46s %6.2fx\n", k.what, x);
    // The peer's label is derived from the benchmark's name, so the flex functions must keep Flex
    // in theirs. This call is made even when the line above is left out for want of a ratio.
    qo::bench::print_ratio_line(std::strstr(k.peer, "Flex") ? "flex" : "sqlite3_complete", k.what,
                                x);
  }
}

}  // namespace

int main(int argc, char **argv) {
  size_t megabytes = 56;
  bool interleave = true;
  for (int i = 1; i < argc; ++i) {
    // The 12 is the length of the prefix, and the digits start right after it. Text that is not a
    // number reads as 0. The flag stays in the argument list, which works because main does not
    // ask the benchmark library to reject unknown flags.
    if (std::strncmp(argv[i], "--corpus-mb=", 12) == 0)
      megabytes = std::strtoul(argv[i] + 12, nullptr, 10);
    // The 38 characters end before the equals sign, so a caller's own setting, true or false,
    // replaces the default.
    if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0)
      interleave = false;
  }
  // The repetitions of the peers run in a random order, so that a slow spell
  // of a shared machine falls on all of them alike; the ratios then compare
  // the fastest repetition of each.
  std::vector<char *> args(argv, argv + argc);
  // An array and not a literal, because the argument list holds pointers to non-const char.
  char interleave_flag[] = "--benchmark_enable_random_interleaving=true";
  // Goes in after the program name, which must stay first.
  if (interleave) args.insert(args.begin() + 1, interleave_flag);
  int nargs = static_cast<int>(args.size());
  benchmark::Initialize(&nargs, args.data());
  build_corpus(megabytes);
  size_t tokens = 0;
  // Runs before the timing, because the rates can be compared only if both scanners produce the
  // same tokens. A difference ends the program with status 1.
  if (!check_peers(&tokens)) {
    std::fprintf(stderr, "the library and the flex scanner disagree\n");
    return 1;
  }
  std::printf("corpus of %.1f MB: %zu lines, %zu tokens; the library and flex agree on each\n",
              static_cast<double>(corpus().bytes) / 1e6, corpus().lines.size(), tokens);
  qo::bench::RatioReporter reporter(qo::bench::RatioReporter::Statistic::kFastest);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  qoxdestroy(context());
  // If a filter left out the pooled runs, this call creates the context just to destroy it.
  qoxdestroy(pooled_context());
  return 0;
}

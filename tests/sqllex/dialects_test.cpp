// Lexing through an attribute block and as another dialect, the dialect
// tables, and the stream editors: join, copy and merge, with their
// allocation-failure sweeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sqllex/keywords.h"
#include "sqllex/token_dump.h"
#include "support/context.h"
#include "support/fault_hooks.h"

namespace {

using qo::test::FaultHooks;
using qo::test::Want;
using qo::test::wants;

// Lexes text through an attribute block with each of these fields marked as given, so mode is 0
// here unless a test says otherwise, where qokacreate itself would use 1. Weight is not marked and
// takes its default, light: the stream points at text instead of copying it, so text must outlive
// the stream.
qokos *lex_as(qoxctx *ctx, const char *text, int32_t dialect, int32_t mode = 0,
              qokpactfn action = nullptr, uintptr_t word = 0, qolp *xs = nullptr) {
  qokaattr a = {};
  a.mask_qokaattr = QOKA_TEXT | QOKA_MODE | QOKA_DIALECT | QOKA_ACTION | QOKA_WORD | QOKA_XSYMS;
  a.text_qokaattr = text;
  a.mode_qokaattr = mode;
  a.dialect_qokaattr = dialect;
  a.action_qokaattr = action;
  a.word_qokaattr = word;
  a.xsyms_qokaattr = xs;
  return qokacreate(ctx, &a);
}

// ---------------------------------------------------------------------------
// Tables.

TEST(DialectTables, SizesOrderAndSpotValues) {
  EXPECT_EQ(std::size(qokptbkw), 366u);
  EXPECT_EQ(std::size(qokptbsp), 29u);
  EXPECT_EQ(std::size(qokakwss), 123u);
  EXPECT_EQ(std::size(qokakwdb2), 82u);
  EXPECT_STREQ(qokakwss[0], "add");
  EXPECT_STREQ(qokakwss[122], "writetext");
  EXPECT_STREQ(qokakwdb2[0], "add");
  EXPECT_STREQ(qokakwdb2[81], "with");
  EXPECT_STREQ(qokaid2kw[0].name_qokpkw, "browse");
  EXPECT_EQ(qokaid2kw[0].type_qokpkw, 407);
  EXPECT_EQ(qokaid2kw[1].len_qokpkw, 8);
  // Counts the entries numbered 2 to 111. That range has 110 numbers, the total expected after the
  // loop.
  int reserved = 0;
  for (const qokpkw &k : qokptbkw) {
    EXPECT_EQ(static_cast<size_t>(k.len_qokpkw), strlen(k.name_qokpkw));
    reserved += k.type_qokpkw >= 2 && k.type_qokpkw <= 111;
    // The three ranges leave gaps, so an entry numbered 112, 113 or 366 to 412 fails. Symbols and
    // the tokens made for other dialects have numbers inside the last gap.
    EXPECT_TRUE((k.type_qokpkw >= 2 && k.type_qokpkw <= 111) ||
                (k.type_qokpkw >= 114 && k.type_qokpkw <= 365) ||
                (k.type_qokpkw >= 413 && k.type_qokpkw <= 416))
        << k.name_qokpkw;
  }
  EXPECT_EQ(reserved, 110);
  // The binary search's neighbours of "character".
  for (int i = 0; i < QOKP_NKW; ++i) {
    // The underscore (0x5F) sorts before a lower-case "a" (0x61) but after an upper-case "A"
    // (0x41), so "char_base" precedes "character" only when lower-case bytes are compared. Sorting
    // the table by upper-case spelling would swap the two.
    if (std::string(qokptbkw[i].name_qokpkw) == "char_base") {
      EXPECT_STREQ(qokptbkw[i + 1].name_qokpkw, "character");
    }
  }
  // "<>" shares number 370 with "!=", "^=" and "~=", so a search by number alone cannot tell which
  // spelling was meant.
  EXPECT_STREQ(qokptbsp[4].name_qokpkw, "<>");
  EXPECT_EQ(qokptbsp[4].type_qokpkw, 370);
}

// The symbol table is exported data that callers index and search: its
// entries, their order and their numbers are fixed, whatever list inside
// the library it is made from.
TEST(DialectTables, SymbolTableAsExported) {
  // The spellings are written out again here instead of being derived from the library, so a
  // change of its source list shows up. Longer symbols stand ahead of the single characters they
  // begin with, such as "<=" at index 1 and "<" at index 11.
  struct Row {
    const char *text;
    int32_t type;
  };
  static const Row kRows[] = {
      {"(+)", 367}, {"<=", 368}, {">=", 369}, {"!=", 370}, {"<>", 370}, {"^=", 370},
      {"~=", 370},  {"||", 371}, {":=", 372}, {"..", 373}, {"**", 374}, {"<", 382},
      {">", 383},   {"=", 384},  {",", 375},  {"(", 376},  {")", 377},  {"-", 378},
      {"+", 379},   {"*", 380},  {"/", 381},  {":", 391},  {"&", 392},  {"@", 385},
      {";", 386},   {".", 387},  {"%", 388},  {"[", 389},  {"]", 390},
  };
  // This has to be an ASSERT: if the sizes differed, the loop below could index past the exported
  // table.
  ASSERT_EQ(std::size(kRows), std::size(qokptbsp));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    EXPECT_STREQ(qokptbsp[i].name_qokpkw, kRows[i].text) << i;
    EXPECT_EQ(qokptbsp[i].type_qokpkw, kRows[i].type) << kRows[i].text;
    EXPECT_EQ(static_cast<size_t>(qokptbsp[i].len_qokpkw), strlen(kRows[i].text)) << kRows[i].text;
  }
}

TEST(DialectTables, WordSearch) {
  using qo::sqllex::in_word_list;
  for (const char *w : qokakwss)
    EXPECT_TRUE(in_word_list(qokakwss, QOKA_NKWSS, w, static_cast<int32_t>(strlen(w))));
  for (const char *w : qokakwdb2)
    EXPECT_TRUE(in_word_list(qokakwdb2, QOKA_NKWDB2, w, static_cast<int32_t>(strlen(w))));
  // "access" is a reserved word natively but is absent from this list, which is why the T-SQL
  // lexer turns it into an ordinary name.
  EXPECT_FALSE(in_word_list(qokakwss, QOKA_NKWSS, "access", 6));  // before every word
  EXPECT_FALSE(in_word_list(qokakwss, QOKA_NKWSS, "zzz", 3));     // after every word
  EXPECT_FALSE(in_word_list(qokakwss, QOKA_NKWSS, "ad", 2));      // a prefix
  EXPECT_FALSE(in_word_list(qokakwss, QOKA_NKWSS, "adds", 4));
  EXPECT_TRUE(in_word_list(qokakwss, QOKA_NKWSS, "tablex", 5));  // the length counts
  // Words may hold characters other than letters; the hyphen counts as part of this one.
  EXPECT_TRUE(in_word_list(qokakwdb2, QOKA_NKWDB2, "end-exec", 8));
}

// ---------------------------------------------------------------------------
// qokacreate.

TEST(DialectLexing, AttributeDefaultsAreWrittenBack) {
  auto ctx = qo::test::make_context();
  qokaattr a = {};
  // Only the text is marked as given. The 77s below sit in fields whose bits are clear, so they
  // must be ignored and then overwritten with the defaults.
  a.mask_qokaattr = QOKA_TEXT;
  a.text_qokaattr = "SELECT x";
  a.weight_qokaattr = 77;
  a.mode_qokaattr = 77;
  a.state_qokaattr = 77;
  qokos *s = qokacreate(ctx.get(), &a);
  ASSERT_NE(s, nullptr);
  // The bits of the fields filled in are added to the mask, while those for the dialect and the
  // extra symbols stay clear. A block used a second time thus presents the defaults as given
  // values.
  EXPECT_EQ(a.mask_qokaattr,
            QOKA_TEXT | QOKA_WEIGHT | QOKA_MODE | QOKA_ACTION | QOKA_WORD | QOKA_STATE);
  EXPECT_EQ(a.weight_qokaattr, 1);
  EXPECT_EQ(a.mode_qokaattr, 1);
  EXPECT_EQ(a.state_qokaattr, 0);
  EXPECT_EQ(a.action_qokaattr, nullptr);
  EXPECT_EQ(s->text_qokos, a.text_qokaattr);  // light by default
  // The default mode is 1, in which SELECT comes back as 403 like any name; in mode 0 it is 86.
  EXPECT_EQ(wants(s, a.text_qokaattr), (std::vector<Want>{{403, "SELECT"}, {403, "x"}}));
  qokpdestroy(ctx.get(), s);
  // The text pointer is set but its mask bit is not, and the bit decides: without it there is
  // nothing to lex and the call returns null.
  qokaattr none = {};
  none.text_qokaattr = "x";
  EXPECT_EQ(qokacreate(ctx.get(), &none), nullptr);
  EXPECT_EQ(qokacreate(ctx.get(), nullptr), nullptr);
}

TEST(DialectLexing, TransactSql) {
  auto ctx = qo::test::make_context();
  struct Case {
    const char *text;
    int32_t mode;
    std::vector<Want> tokens;
  };
  // The native lexer runs first and its types are then adjusted. A natively reserved word missing
  // from the T-SQL list becomes 403 ("access"), a shared one keeps its number ("table", 96), and
  // dialect words get their own: 407 for browse, 408 for holdlock. The outer-join signs "=*" and
  // "*=" become single tokens, 409 and 410. In mode 1 "for" stays a plain 403 while BROWSE is
  // still converted.
  const Case cases[] = {
      {"select a from t holdlock",
       0,
       {{86, "select"}, {403, "a"}, {38, "from"}, {403, "t"}, {408, "holdlock"}}},
      {"a *= b =* c", 0, {{403, "a"}, {410, "*="}, {403, "b"}, {409, "=*"}, {403, "c"}}},
      {"access table ACCESS Table",
       0,
       {{403, "access"}, {96, "table"}, {403, "ACCESS"}, {96, "Table"}}},
      {"for BROWSE", 1, {{403, "for"}, {407, "BROWSE"}}},
      {"browsex holdlocks", 0, {{403, "browsex"}, {403, "holdlocks"}}},
      {"begin commit", 0, {{158, "begin"}, {171, "commit"}}},  // not reserved natively: kept
  };
  for (const Case &c : cases) {
    qokos *s = lex_as(ctx.get(), c.text, QOKA_TSQL, c.mode);
    EXPECT_EQ(wants(s, c.text), c.tokens) << c.text;
    qokpdestroy(ctx.get(), s);
  }
}

TEST(DialectLexing, Db2) {
  auto ctx = qo::test::make_context();
  struct Case {
    const char *text;
    std::vector<Want> tokens;
  };
  // "concat" takes 371, the number of "||", so later code sees one operator under two spellings.
  // "optimize" becomes 411, "rowid" and "level" lose their reserved status, and "*=" stays two
  // symbols, 380 and 384.
  const Case cases[] = {
      {"a concat b || c", {{403, "a"}, {371, "concat"}, {403, "b"}, {371, "||"}, {403, "c"}}},
      {"OPTIMIZE optimizer", {{411, "OPTIMIZE"}, {403, "optimizer"}}},
      {"rowid select level", {{403, "rowid"}, {86, "select"}, {403, "level"}}},
      {"a *= b", {{403, "a"}, {380, "*"}, {384, "="}, {403, "b"}}},
  };
  for (const Case &c : cases) {
    qokos *s = lex_as(ctx.get(), c.text, QOKA_DB2);
    EXPECT_EQ(wants(s, c.text), c.tokens) << c.text;
    qokpdestroy(ctx.get(), s);
  }
  // Any other dialect value converts nothing.
  qokos *s = lex_as(ctx.get(), "rowid concat", 7);
  // These are the native numbers: 83 is what "rowid" has before a dialect makes it 403, and 131 is
  // "concat" before DB2 makes it 371.
  EXPECT_EQ(wants(s, "rowid concat"), (std::vector<Want>{{83, "rowid"}, {131, "concat"}}));
  qokpdestroy(ctx.get(), s);
}

// Receives what the record callback sees. result is what that callback answers to the lexer: the
// default 1 keeps the token.
struct Seen {
  std::vector<Want> tokens;
  uint8_t result = 1;
};

// word is the caller's own value handed through the lexer; here it carries the address of a Seen,
// which must live until the lexing call returns.
uint8_t record(uintptr_t word, const char *text, int32_t len, int32_t type, int32_t *) {
  auto *seen = reinterpret_cast<Seen *>(word);
  seen->tokens.push_back({type, std::string(text, len)});
  return seen->result;
}

// Adding to the type it is given, instead of storing a fixed number, lets the test see which type
// the lexer passed in.
uint8_t retype(uintptr_t, const char *, int32_t, int32_t type, int32_t *newtype) {
  *newtype = type + 1000;
  return 1;
}

TEST(DialectLexing, TheCallersActionSeesConvertedTypes) {
  auto ctx = qo::test::make_context();
  Seen seen;
  // With an answer of 3 the callback still sees all three tokens, but none is put into the stream,
  // hence the count of 0 below.
  seen.result = 3;
  qokos *s = lex_as(ctx.get(), "x holdlock rowid", QOKA_TSQL, 0, record,
                    reinterpret_cast<uintptr_t>(&seen));
  EXPECT_EQ(seen.tokens, (std::vector<Want>{{403, "x"}, {408, "holdlock"}, {403, "rowid"}}));
  EXPECT_EQ(qokosgnumtokens(ctx.get(), s), 0);
  qokpdestroy(ctx.get(), s);
  s = lex_as(ctx.get(), "optimize", QOKA_DB2, 0, retype);
  // 1411 is 411 + 1000: the DB2 conversion of "optimize" came before the callback, and the
  // callback's type is the one stored.
  EXPECT_EQ(wants(s, "optimize"), (std::vector<Want>{{1411, "optimize"}}));
  qokpdestroy(ctx.get(), s);
}

TEST(DialectLexing, CallersExtraSymbolsComeFirst) {
  auto ctx = qo::test::make_context();
  qolp *xs = qolpcreate(ctx.get(), 0, nullptr);
  // The list stores the addresses of these two symbols, so they must stay in scope for as long as
  // the list is used for lexing.
  const qokpxsym star_eq = {"*=", 2, 960};
  const qokpxsym q = {"?", 1, 961};
  qolpinsert(ctx.get(), xs, QOLP_APPEND, reinterpret_cast<uintptr_t>(&star_eq));
  qolpinsert(ctx.get(), xs, QOLP_APPEND, reinterpret_cast<uintptr_t>(&q));
  qokos *s = lex_as(ctx.get(), "a *= b =* ?", QOKA_TSQL, 0, nullptr, 0, xs);
  // The caller's "*=" (960) wins over the dialect's own 410, while "=*", which the caller does not
  // define, still gets 409.
  EXPECT_EQ(wants(s, "a *= b =* ?"),
            (std::vector<Want>{{403, "a"}, {960, "*="}, {403, "b"}, {409, "=*"}, {961, "?"}}));
  qokpdestroy(ctx.get(), s);
  // Dialect 2 uses them unchanged; without a dialect they are used as well.
  s = lex_as(ctx.get(), "a ? b", QOKA_DB2, 0, nullptr, 0, xs);
  EXPECT_EQ(qokosgnumtokens(ctx.get(), s), 3);
  qokpdestroy(ctx.get(), s);
  s = lex_as(ctx.get(), "a ? b", QOKA_NATIVE, 0, nullptr, 0, xs);
  EXPECT_EQ(qokosgnumtokens(ctx.get(), s), 3);
  qokpdestroy(ctx.get(), s);
  // The list served three streams and survived the destruction of each: it stays the caller's to
  // destroy.
  qolpdestroy(ctx.get(), xs);
}

TEST(DialectLexing, MultibyteSetsOnlySearchTheReservedWords) {
  // Set before the context is made, so that the context is created under the multibyte character
  // set.
  qo::test::ScopedEnv env("QO_CHARSET", "UTF-8");
  auto ctx = qo::test::make_context();
  qokos *s = lex_as(ctx.get(), "holdlock access table", QOKA_TSQL);
  // "access" still drops to 403, but "holdlock" is not raised to 408. In the DB2 half, likewise,
  // "concat" keeps its native 131 instead of 371 and "optimize" stays 403 instead of 411.
  EXPECT_EQ(wants(s, "holdlock access table"),
            (std::vector<Want>{{403, "holdlock"}, {403, "access"}, {96, "table"}}));
  qokpdestroy(ctx.get(), s);
  s = lex_as(ctx.get(), "concat optimize rowid", QOKA_DB2);
  EXPECT_EQ(wants(s, "concat optimize rowid"),
            (std::vector<Want>{{131, "concat"}, {403, "optimize"}, {403, "rowid"}}));
  qokpdestroy(ctx.get(), s);
}

TEST(DialectFailures, SweepOfBothDialects) {
  for (int32_t dialect : {QOKA_TSQL, QOKA_DB2}) {
    FaultHooks hooks;
    qoxattr a = hooks.attr();
    qoxctx *ctx = qoxcreate(&a);
    // Measured after the context exists, so its own blocks do not count against the streams.
    const size_t base = hooks.live_blocks();
    qolp *xs = qolpcreate(ctx, 0, nullptr);
    const qokpxsym q = {"?", 1, 961};
    qolpinsert(ctx, xs, QOLP_APPEND, reinterpret_cast<uintptr_t>(&q));
    const char *text = "select a ? b from t holdlock where x *= y optimize concat";
    const int32_t all = dialect == QOKA_TSQL ? 13 : 14;  // "*=" is two symbols in DB2
    // Fails allocation 1, then 2, and so on, until a run finishes before reaching the chosen one.
    // That last run must give the complete stream, which shows that the earlier rounds covered
    // each allocation of the call.
    for (long n = 1;; ++n) {
      hooks.fail_at(n);
      qokos *s = lex_as(ctx, text, dialect, 0, nullptr, 0, xs);
      const bool fired = hooks.fired();
      hooks.disarm();
      if (!fired) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(qokosgnumtokens(ctx, s), all);
        qokpdestroy(ctx, s);
        break;
      }
      // A fold buffer that cannot be made drops its token and stops the
      // lexing: the stream comes back shorter.
      if (s) {
        // A partial stream is a valid result that has to be destroyed like a full one, and this
        // happens before the blocks are counted.
        EXPECT_LT(qokosgnumtokens(ctx, s), all);
        qokpdestroy(ctx, s);
      }
      // The two extra blocks are those of xs. Any others would be left over from the failed run.
      EXPECT_EQ(hooks.live_blocks(), base + 2) << "allocation " << n;  // the caller's list
      // Drops the recorded error so that the next round starts clean.
      qoxerclear(ctx);
    }
    qolpdestroy(ctx, xs);
    EXPECT_EQ(hooks.live_blocks(), base);
    qoxdestroy(ctx);
  }
}

// ---------------------------------------------------------------------------
// Editing.

TEST(StreamEditing, MatchingClosedTypes) {
  // Each not-closed type maps to the closed type numbered one below it. Types with no closed
  // partner, including one that is already closed such as 393, map to 0.
  const int32_t pairs[][2] = {{394, 393}, {396, 395}, {398, 397}, {400, 399},
                              {402, 401}, {393, 0},   {403, 0},   {405, 0}};
  for (const auto &[open, closed] : pairs) EXPECT_EQ(qokemmatch(nullptr, open), closed) << open;
}

TEST(StreamEditing, JoinCopiesTextAndShiftsTokens) {
  auto ctx = qo::test::make_context();
  qokos *a = qokpcreate(ctx.get(), "ab", 0, 0, nullptr, 0, 0);
  qokos *b = qokpcreate(ctx.get(), "cd /* x", 0, 0, nullptr, 0, 0);
  qokos *j = qokeconcat(ctx.get(), a, b, ' ');
  ASSERT_NE(j, nullptr);
  // The length is 2 + 1 + 7 = 10, not counting the terminator. "cd" moves from offset 0 to 3, and
  // the end state 1 is that of b, whose comment is still open.
  EXPECT_STREQ(j->text_qokos, "ab cd /* x");
  EXPECT_EQ(j->tlen_qokos, 10);
  EXPECT_EQ(j->state_qokos, 1);
  EXPECT_EQ(j->weight_qokos, 0);
  EXPECT_EQ(wants(j, j->text_qokos), (std::vector<Want>{{403, "ab"}, {403, "cd"}, {394, "/* x"}}));
  // The joined stream owns copies: a and b are unchanged and separate.
  EXPECT_EQ(wants(b, b->text_qokos), (std::vector<Want>{{403, "cd"}, {394, "/* x"}}));
  EXPECT_NE(b->toks_qokos->items_qolp[0], j->toks_qokos->items_qolp[1]);
  qokpdestroy(ctx.get(), a);
  qokpdestroy(ctx.get(), b);
  qokpdestroy(ctx.get(), j);
  // Without a separator byte.
  a = qokpcreate(ctx.get(), "ab", 0, 0, nullptr, 0, 0);
  b = qokpcreate(ctx.get(), "cd", 0, 0, nullptr, 0, 0);
  j = qokeconcat(ctx.get(), a, b, 0);
  // A separator of 0 adds no byte, but the two tokens stay apart; lexing "abcd" afresh would give
  // one word. The join moves existing tokens and does not lex again.
  EXPECT_STREQ(j->text_qokos, "abcd");
  EXPECT_EQ(wants(j, j->text_qokos), (std::vector<Want>{{403, "ab"}, {403, "cd"}}));
  qokpdestroy(ctx.get(), j);
  // Light streams join into a stream without text.
  qokos *la = qokpcreate(ctx.get(), "x", 1, 0, nullptr, 0, 0);
  qokos *lb = qokpcreate(ctx.get(), "y", 1, 0, nullptr, 0, 0);
  j = qokeconcat(ctx.get(), la, lb, '\n');
  EXPECT_EQ(j->text_qokos, nullptr);
  EXPECT_EQ(j->tlen_qokos, 0);
  EXPECT_EQ(qokosgnumtokens(ctx.get(), j), 2);
  // Offsets are shifted as if the texts were joined, though there is no text: "y" goes from 0 to 1
  // for "x" plus 1 for the separator.
  EXPECT_EQ(qokongoffset(ctx.get(), j, 1), 2);
  qokpdestroy(ctx.get(), j);
  // Refusals.
  qokos *m1 = qokpcreate(ctx.get(), "y", 1, 1, nullptr, 0, 0);
  // Both streams must have the same mode and the same weight, and neither may be null. Each
  // refusal records its own code.
  EXPECT_EQ(qokeconcat(ctx.get(), la, m1, ' '), nullptr);
  EXPECT_EQ(qoxercode(ctx.get()), QOK_MODES);
  EXPECT_EQ(qokeconcat(ctx.get(), a, lb, ' '), nullptr);
  EXPECT_EQ(qoxercode(ctx.get()), QOK_WEIGHTS);
  EXPECT_EQ(qokeconcat(ctx.get(), nullptr, lb, ' '), nullptr);
  EXPECT_EQ(qoxercode(ctx.get()), QOK_JOIN);
  for (qokos *s : {a, b, la, lb, m1}) qokpdestroy(ctx.get(), s);
}

TEST(StreamEditing, JoinCopiesHintsDeeply) {
  FaultHooks hooks;
  qoxattr attr = hooks.attr();
  qoxctx *ctx = qoxcreate(&attr);
  // Nothing but the context exists yet, so the count must return to this once all three streams
  // are destroyed.
  const size_t base = hooks.live_blocks();
  qokos *a = qokpcreate(ctx, "select /*+ h */ x", 0, 0, nullptr, 0, 0);
  qokos *b = qokpcreate(ctx, "update --+ g", 0, 0, nullptr, 0, 0);
  qokphint(ctx, a);
  qokphint(ctx, b);
  qokos *j = qokeconcat(ctx, a, b, '\n');
  ASSERT_NE(j, nullptr);
  // Hints are attached to the keyword before them and are not tokens themselves, so a holds
  // "select" and "x", and b's "update" becomes token 2 of the join.
  qokon *h = qokonghint(ctx, j, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h, qokonghint(ctx, b, 0));
  // A hint's link refers to itself, so the copy has to point at its own address. A field-by-field
  // copy would still point into b's hint, which is destroyed below.
  EXPECT_EQ(h->hint_qokon, h);
  EXPECT_EQ(std::string(j->text_qokos + h->off_qokon, h->len_qokon), "--+ g");
  // The keyword's length covers its hint as well, and both the keyword's offset and the hint's
  // must be shifted by the join.
  EXPECT_EQ(std::string(j->text_qokos + qokongoffset(ctx, j, 2), qokonglength(ctx, j, 2)),
            "update --+ g");
  // Each stream releases its own hints.
  qokpdestroy(ctx, a);
  qokpdestroy(ctx, b);
  qokpdestroy(ctx, j);
  // A hint shared between two streams would be released twice here.
  EXPECT_EQ(hooks.double_frees(), 0);
  EXPECT_EQ(hooks.live_blocks(), base);
  qoxdestroy(ctx);
}

TEST(StreamEditing, CopyAndShiftInPlace) {
  auto ctx = qo::test::make_context();
  qokos *s = qokpcreate(ctx.get(), "a b c", 0, 0, nullptr, 0, 0);
  // The call below replaces the list's entries, so the old addresses are kept in order to free
  // them afterwards.
  std::vector<uintptr_t> before(s->toks_qokos->items_qolp, s->toks_qokos->items_qolp + 3);
  // The shift is 10, and 1 and 2 count the items to copy unshifted and then shifted. The first
  // stays at 0, the next two go from 2 to 12 and from 4 to 14, and all three become new blocks.
  ASSERT_EQ(qokecfilter(ctx.get(), s->toks_qokos, 10, 1, 2), 0u);
  EXPECT_EQ(qokongoffset(ctx.get(), s, 0), 0);
  EXPECT_EQ(qokongoffset(ctx.get(), s, 1), 12);
  EXPECT_EQ(qokongoffset(ctx.get(), s, 2), 14);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(s->toks_qokos->items_qolp[i], before[i]);
    qoxdnfree(ctx.get(), reinterpret_cast<void *>(before[i]));  // the originals are the caller's now
  }
  // More items than the list holds: the missing one is a range error, after
  // the items before it were replaced.
  std::vector<uintptr_t> copies(s->toks_qokos->items_qolp, s->toks_qokos->items_qolp + 3);
  // 3 + 1 asks for four items of a list of three. The three copies already made stay in the list,
  // so the blocks they replaced must be freed here even though the call failed.
  EXPECT_EQ(qokecfilter(ctx.get(), s->toks_qokos, 0, 3, 1), QOL_RANGE);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(s->toks_qokos->items_qolp[i], copies[i]);
    qoxdnfree(ctx.get(), reinterpret_cast<void *>(copies[i]));
  }
  qokpdestroy(ctx.get(), s);
}

TEST(StreamEditing, MergeFusesSplitConstructs) {
  auto ctx = qo::test::make_context();
  // Three lines: a comment opened on the first and closed on the third.
  const char *lines[] = {"x /* one", "two", "three */ y 'open", "still'", "z"};
  // Carries the end state of one line into the next, so that "two" is lexed as the inside of a
  // comment and not as a name.
  int32_t state = 0;
  qokos *joined = nullptr;
  for (const char *line : lines) {
    qokos *s = qokpcreate(ctx.get(), line, 0, 0, nullptr, 0, state);
    state = s->state_qokos;
    if (!joined) {
      joined = s;
      continue;
    }
    qokos *j = qokeconcat(ctx.get(), joined, s, '\n');
    // The join owns copies of both texts and their tokens, so its inputs can go at once.
    qokpdestroy(ctx.get(), joined);
    qokpdestroy(ctx.get(), s);
    joined = j;
  }
  // Before merging, each line has its own piece: the unfinished ones are 394 or 398, and the last
  // carries the closed type, 393 or 397.
  EXPECT_EQ(wants(joined, joined->text_qokos), (std::vector<Want>{{403, "x"},
                                                                  {394, "/* one"},
                                                                  {394, "two"},
                                                                  {393, "three */"},
                                                                  {403, "y"},
                                                                  {398, "'open"},
                                                                  {397, "still'"},
                                                                  {403, "z"}}));
  // Merging edits the stream in place. A merged token runs from the start of the first piece to
  // the end of the last, so it takes in the newlines added by the joins, and it gets the closed
  // type.
  ASSERT_EQ(qokemerge(ctx.get(), joined), 0u);
  EXPECT_EQ(wants(joined, joined->text_qokos), (std::vector<Want>{{403, "x"},
                                                                  {393, "/* one\ntwo\nthree */"},
                                                                  {403, "y"},
                                                                  {397, "'open\nstill'"},
                                                                  {403, "z"}}));
  qokpdestroy(ctx.get(), joined);
  // Nothing to merge, and a not-closed token with nothing after it.
  qokos *s = qokpcreate(ctx.get(), "a 'b", 0, 0, nullptr, 0, 0);
  // An unfinished token at the end has nothing to join with, so it keeps type 398 and this is not
  // an error.
  EXPECT_EQ(qokemerge(ctx.get(), s), 0u);
  EXPECT_EQ(wants(s, s->text_qokos), (std::vector<Want>{{403, "a"}, {398, "'b"}}));
  qokpdestroy(ctx.get(), s);
  EXPECT_EQ(qokemerge(ctx.get(), nullptr), 0u);
}

TEST(StreamEditing, MergeOnALockedListFails) {
  auto ctx = qo::test::make_context();
  qokos *a = qokpcreate(ctx.get(), "'a", 0, 0, nullptr, 0, 0);
  // The starting state 3 puts b inside the literal that a left open, which gives the join two
  // pieces to merge.
  qokos *b = qokpcreate(ctx.get(), "b'", 0, 0, nullptr, 0, 3);
  qokos *j = qokeconcat(ctx.get(), a, b, '\n');
  qolplock(ctx.get(), j->toks_qokos);
  EXPECT_EQ(qokemerge(ctx.get(), j), QOL_LOCKED);
  // The lock is released before the stream and its list are destroyed. The count that follows
  // shows that the refused merge removed no token.
  qolpunlock(ctx.get(), j->toks_qokos);
  EXPECT_EQ(qokosgnumtokens(ctx.get(), j), 2);
  for (qokos *s : {a, b, j}) qokpdestroy(ctx.get(), s);
}

TEST(StreamEditing, JoinSweep) {
  for (bool off : {false, true}) {
    FaultHooks hooks;
    qoxattr attr = hooks.attr();
    qoxctx *ctx = qoxcreate(&attr);
    qokos *a =
        qokpcreate(ctx, "select /*+ h */ a b c d e f g h i j k l m n o p q", 0, 0, nullptr, 0, 0);
    qokos *b = qokpcreate(ctx, "delete --+ g", 0, 0, nullptr, 0, 0);
    qokphint(ctx, a);
    qokphint(ctx, b);
    // Taken after both inputs have their hints, so it counts what must remain after each failed
    // join.
    const size_t base = hooks.live_blocks();
    if (off) qoxmloff(ctx);  // the editors must not lean on the log
    for (long n = 1;; ++n) {
      hooks.fail_at(n);
      qokos *j = qokeconcat(ctx, a, b, ' ');
      const bool fired = hooks.fired();
      hooks.disarm();
      if (!fired) {
        ASSERT_NE(j, nullptr);
        // "select" and 17 letters make 18, and "delete" is the nineteenth; the two hints belong to
        // their keywords and are not counted.
        EXPECT_EQ(qokosgnumtokens(ctx, j), 19);
        qokpdestroy(ctx, j);
        break;
      }
      // A join is all or nothing: unlike lexing, which may return a shorter stream, a failed
      // allocation gives null and leaves no new block behind.
      EXPECT_EQ(j, nullptr) << n;
      EXPECT_EQ(hooks.live_blocks(), base) << "allocation " << n;
      const uint32_t code = qoxercode(ctx);
      // The code depends on which layer ran out of memory, so any of the three is accepted.
      EXPECT_TRUE(code == QOK_JOIN || code == QOXNM_ALLOC || code == QOL_NOMEM) << std::hex << code;
      qoxerclear(ctx);
    }
    EXPECT_EQ(ctx->nlcount_qoxctx, 0);  // every transaction closed
    qokpdestroy(ctx, a);
    qokpdestroy(ctx, b);
    EXPECT_EQ(hooks.double_frees(), 0);
    qoxdestroy(ctx);
  }
}

}  // namespace

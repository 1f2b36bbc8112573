// The lexer: a table of texts with their tokens and end states (run through
// both walks and all three character sets), the actions, extra symbols,
// hints, the exported recognisers, a random cross-check of the fast walk
// against the general one, multibyte texts, and the allocation-failure
// sweeps of creation.
#include "sqllex/lexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/nls.h"
#include "sqllex/stream_internal.h"
#include "sqllex/token_dump.h"
#include "support/context.h"
#include "support/fault_hooks.h"

namespace {

using qo::sqllex::Walk;
using qo::test::FaultHooks;
using qo::test::Tok;
using qo::test::Want;
using qo::test::wants;

struct Case {
  const char *text;
  int32_t mode;
  int32_t state;
  std::vector<Want> tokens;
  int32_t end;
};

const std::vector<Case> &cases() {
  static const std::vector<Case> kCases = {
      {"SELECT a FROM t", 0, 0, {{86, "SELECT"}, {403, "a"}, {38, "FROM"}, {403, "t"}}, 0},
      {"SELECT a FROM t", 1, 0, {{403, "SELECT"}, {403, "a"}, {403, "FROM"}, {403, "t"}}, 0},
      {"select x", 2, 0, {{0, "select"}, {0, "x"}}, 0},  // other modes type words 0
      {"a := 1.5E+3;", 0, 0, {{403, "a"}, {372, ":="}, {404, "1.5E+3"}, {386, ";"}}, 0},
      {"x(+)", 0, 0, {{403, "x"}, {367, "(+)"}}, 0},
      {"x (", 0, 0, {{403, "x"}, {376, "("}}, 0},
      {"x(+", 0, 0, {{403, "x"}, {376, "("}, {379, "+"}}, 0},
      {"1..10", 0, 0, {{404, "1"}, {373, ".."}, {404, "10"}}, 0},
      {".5", 0, 0, {{404, ".5"}}, 0},
      {"10K", 0, 0, {{404, "10K"}}, 0},
      {"10km", 0, 0, {{0, "10km"}}, 26},
      {"1.5.3", 0, 0, {{0, "1.5."}}, 26},
      {"1e", 0, 0, {{404, "1e"}}, 0},
      {"1e+", 0, 0, {{404, "1e+"}}, 0},
      {"2e-5x", 0, 0, {{0, "2e-5x"}}, 26},
      {"3.e2", 0, 0, {{404, "3.e2"}}, 0},
      {"1<<2", 0, 0, {{404, "1"}, {400, "<<2"}}, 5},
      {"a<<b>>", 0, 0, {{403, "a"}, {399, "<<b>>"}}, 0},
      {"12ab", 0, 0, {{0, "12a"}}, 26},
      {"abc?", 0, 0, {{0, "abc?"}}, 26},
      {"a ? b", 0, 0, {{403, "a"}, {0, "?"}}, 26},
      {"a|b", 0, 0, {{0, "a|"}}, 26},
      {"a||b", 0, 0, {{403, "a"}, {371, "||"}, {403, "b"}}, 0},
      {"a!=b^=c~=d<>e",
       0,
       0,
       {{403, "a"},
        {370, "!="},
        {403, "b"},
        {370, "^="},
        {403, "c"},
        {370, "~="},
        {403, "d"},
        {370, "<>"},
        {403, "e"}},
       0},
      {"x$y_z#1 $", 0, 0, {{403, "x$y_z#1"}, {0, "$"}}, 26},
      {"'it''s'", 0, 0, {{397, "'it''s'"}}, 0},
      {"'''", 0, 0, {{398, "'''"}}, 3},
      {"''", 0, 0, {{397, "''"}}, 0},
      {"\"a\"\"b\" c", 0, 0, {{401, "\"a\"\"b\""}, {403, "c"}}, 0},
      {"\"open", 0, 0, {{402, "\"open"}}, 4},
      {"<<open", 0, 0, {{400, "<<open"}}, 5},
      {"/* open", 0, 0, {{394, "/* open"}}, 1},
      {"/*+ open", 0, 0, {{394, "/*+ open"}}, 1},
      {"/*/ x", 0, 0, {{393, "/*/"}, {403, "x"}}, 0},
      {"/*+ h */x", 0, 0, {{405, "/*+ h */"}, {403, "x"}}, 0},
      {"--+ h\nx", 0, 0, {{406, "--+ h"}, {403, "x"}}, 0},
      {"-- c\n--", 0, 0, {{395, "-- c"}, {395, "--"}}, 0},
      {"a--b", 0, 0, {{403, "a"}, {395, "--b"}}, 0},
      {"a/*b*/c", 0, 0, {{403, "a"}, {393, "/*b*/"}, {403, "c"}}, 0},
      {"still */ x", 0, 1, {{393, "still */"}, {403, "x"}}, 0},
      {"more", 0, 1, {{394, "more"}}, 1},
      {"", 0, 1, {{394, ""}}, 1},
      {"", 0, 3, {{398, ""}}, 3},
      {"", 0, 4, {{402, ""}}, 4},
      {"", 0, 5, {{400, ""}}, 5},
      {"", 0, 2, {{395, ""}}, 0},
      {"", 0, 0, {}, 0},
      {"   \t ", 0, 0, {}, 0},
      {"rest of it\nx", 0, 2, {{395, "rest of it"}, {403, "x"}}, 0},
      {"\nx", 0, 2, {{395, ""}, {403, "x"}}, 0},
      {"ab' x", 0, 3, {{397, "ab'"}, {403, "x"}}, 0},
      {"a\"\"b\" x", 0, 4, {{401, "a\"\"b\""}, {403, "x"}}, 0},
      {"lbl>>", 0, 5, {{399, "lbl>>"}}, 0},
      {"char char_base character chars",
       0,
       0,
       {{15, "char"}, {164, "char_base"}, {162, "character"}, {403, "chars"}},
       0},
      {"select delete update concat",
       0,
       0,
       {{86, "select"}, {28, "delete"}, {103, "update"}, {131, "concat"}},
       0},
      {"rowlabel varchar2 atan2 to_single_byte",
       0,
       0,
       {{2, "rowlabel"}, {3, "varchar2"}, {416, "atan2"}, {139, "to_single_byte"}},
       0},
      {"to_single_bytes a_very_long_identifier_name",
       0,
       0,
       {{403, "to_single_bytes"}, {403, "a_very_long_identifier_name"}},
       0},
  };
  return kCases;
}

void expect_case(qoxctx *ctx, const Case &c, Walk walk) {
  SCOPED_TRACE(std::string("text \"") + c.text + "\" mode " + std::to_string(c.mode) + " state " +
               std::to_string(c.state) + (walk == Walk::kFast ? " fast" : " reference"));
  for (int32_t weight : {0, 1}) {
    qokos *s = qo::sqllex::lex(ctx, c.text, weight, c.mode, nullptr, 0, c.state, nullptr, walk);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(wants(s, c.text), c.tokens);
    EXPECT_EQ(s->state_qokos, c.end);
    EXPECT_EQ(s->tlen_qokos, static_cast<int32_t>(strlen(c.text)));
    EXPECT_EQ(s->weight_qokos, weight);
    EXPECT_EQ(weight != 0, s->text_qokos == c.text);
    qokpdestroy(ctx, s);
  }
}

TEST(Lexer, CasesInEveryWalkAndCharacterSet) {
  {
    auto ctx = qo::test::make_context();
    for (const Case &c : cases()) {
      expect_case(ctx.get(), c, Walk::kFast);
      expect_case(ctx.get(), c, Walk::kReference);
    }
  }
  for (const char *set : {"UTF-8", "X-SHIFT-TEST"}) {
    qo::test::ScopedEnv env("QO_CHARSET", set);
    auto ctx = qo::test::make_context();
    for (const Case &c : cases()) expect_case(ctx.get(), c, Walk::kFast);
  }
}

TEST(Lexer, BadStartingStateIsRefused) {
  auto ctx = qo::test::make_context();
  for (int32_t state : {6, -1, 26, 9}) {
    EXPECT_EQ(qokpcreate(ctx.get(), "x", 0, 0, nullptr, 0, state), nullptr);
    EXPECT_EQ(qoxercode(ctx.get()), QOK_STATE);
  }
}

TEST(Lexer, ConversionsOfStatesAndTypes) {
  const int32_t q2t[][2] = {{1, 394},  {2, 396},  {3, 398},  {4, 402},  {5, 400},
                            {6, 397},  {7, 401},  {8, 399},  {9, 393},  {10, 405},
                            {11, 395}, {12, 406}, {18, 404}, {19, 404}, {0, 403},
                            {13, 403}, {20, 403}, {26, 403}, {-4, 403}};
  for (const auto &[state, type] : q2t) EXPECT_EQ(qokpq2t(state), type) << state;
  const int32_t conv[][2] = {{0, 0}, {1, 9}, {2, 11}, {3, 6}, {4, 7}, {5, 8}, {6, 26}, {-1, 26}};
  for (const auto &[ext, in] : conv) EXPECT_EQ(qokpqconvert(ext), in) << ext;
}

// ---------------------------------------------------------------------------
// Actions.

struct Seen {
  std::vector<Want> tokens;
  uint8_t result = 1;
  int32_t stop_after = -1;  // result 0 from this token (counted from 1) on
  int32_t retype = -1;
};

uint8_t record(uintptr_t word, const char *text, int32_t len, int32_t type, int32_t *newtype) {
  auto *seen = reinterpret_cast<Seen *>(word);
  seen->tokens.push_back({type, std::string(text, len)});
  if (seen->retype >= 0) *newtype = seen->retype;
  if (seen->stop_after >= 0 && static_cast<int32_t>(seen->tokens.size()) >= seen->stop_after)
    return 0;
  return seen->result;
}

class LexerActions : public ::testing::TestWithParam<Walk> {
 protected:
  qokos *lex(const char *text, Seen *seen, int32_t weight = 1) {
    return qo::sqllex::lex(ctx_.get(), text, weight, 0, record, reinterpret_cast<uintptr_t>(seen),
                           0, nullptr, GetParam());
  }
  qo::test::ContextPtr ctx_ = qo::test::make_context();
};

TEST_P(LexerActions, SeeEveryTokenInTheStreamText) {
  Seen seen;
  const char *text = "select x, 'y' from t";
  qokos *s = lex(text, &seen, 0);
  ASSERT_NE(s, nullptr);
  const std::vector<Want> all = {{86, "select"}, {403, "x"},   {375, ","},
                                 {397, "'y'"},   {38, "from"}, {403, "t"}};
  EXPECT_EQ(seen.tokens, all);
  EXPECT_EQ(wants(s, s->text_qokos), all);
  qokpdestroy(ctx_.get(), s);
}

TEST_P(LexerActions, ResultsDropAndStop) {
  {
    Seen seen;
    seen.result = 3;  // drop, continue
    qokos *s = lex("a b c", &seen);
    EXPECT_EQ(seen.tokens.size(), 3u);
    EXPECT_EQ(qokosgnumtokens(ctx_.get(), s), 0);
    EXPECT_EQ(s->state_qokos, 0);
    qokpdestroy(ctx_.get(), s);
  }
  {
    Seen seen;
    seen.stop_after = 1;  // add the first, stop
    qokos *s = lex("abc d", &seen);
    EXPECT_EQ(wants(s, "abc d"), (std::vector<Want>{{403, "abc"}}));
    EXPECT_EQ(s->state_qokos, 17);
    qokpdestroy(ctx_.get(), s);
  }
  const std::pair<const char *, int32_t> ends[] = {{"'s' x", 16}, {"/**/ x", 15}, {"(+) x", 14},
                                                   {"<= x", 15},  {"; x", 16},    {"1 x", 17}};
  for (const auto &[text, state] : ends) {
    Seen seen;
    seen.stop_after = 1;
    qokos *s = lex(text, &seen);
    EXPECT_EQ(qokosgnumtokens(ctx_.get(), s), 1) << text;
    EXPECT_EQ(s->state_qokos, state) << text;
    qokpdestroy(ctx_.get(), s);
  }
  {
    Seen seen;
    seen.result = 2;  // drop, stop
    qokos *s = lex("a b", &seen);
    EXPECT_EQ(seen.tokens.size(), 1u);
    EXPECT_EQ(qokosgnumtokens(ctx_.get(), s), 0);
    qokpdestroy(ctx_.get(), s);
  }
}

TEST_P(LexerActions, RetypeAndContinuePastAnError) {
  Seen seen;
  seen.retype = 999;
  qokos *s = lex("a ? b", &seen);  // the action answers 1, also for the error token
  EXPECT_EQ(seen.tokens, (std::vector<Want>{{403, "a"}, {0, "?"}, {403, "b"}}));
  EXPECT_EQ(wants(s, "a ? b"), (std::vector<Want>{{999, "a"}, {999, "?"}, {999, "b"}}));
  EXPECT_EQ(s->state_qokos, 0);
  qokpdestroy(ctx_.get(), s);
  Seen stop;
  stop.result = 3;
  stop.stop_after = 2;
  s = lex("a ? b", &stop);  // result 0 for the error token: added, and lexing stops
  EXPECT_EQ(wants(s, "a ? b"), (std::vector<Want>{{0, "?"}}));
  EXPECT_EQ(s->state_qokos, 26);
  qokpdestroy(ctx_.get(), s);
}

TEST_P(LexerActions, UnclosedConstructEndsTheTextWhateverTheResult) {
  Seen seen;
  qokos *s = lex("a 'b", &seen);
  EXPECT_EQ(wants(s, "a 'b"), (std::vector<Want>{{403, "a"}, {398, "'b"}}));
  EXPECT_EQ(s->state_qokos, 3);
  qokpdestroy(ctx_.get(), s);
}

INSTANTIATE_TEST_SUITE_P(BothWalks, LexerActions, ::testing::Values(Walk::kFast, Walk::kReference));

// ---------------------------------------------------------------------------
// Extra symbols.

class ExtraSymbols : public ::testing::Test {
 protected:
  void SetUp() override { list_ = qolpcreate(ctx_.get(), 0, nullptr); }
  void TearDown() override { qolpdestroy(ctx_.get(), list_); }
  void add(const qokpxsym *x) {
    qolpinsert(ctx_.get(), list_, QOLP_APPEND, reinterpret_cast<uintptr_t>(x));
  }
  std::vector<Want> lex(const char *text, Walk walk, int32_t usex = 1, int32_t *state = nullptr) {
    qokos *s = qo::sqllex::lex(ctx_.get(), text, 1, 0, nullptr, 0, 0, usex ? list_ : nullptr, walk);
    if (!s) return {{-1, "null"}};
    auto v = wants(s, text);
    if (state) *state = s->state_qokos;
    qokpdestroy(ctx_.get(), s);
    return v;
  }
  qo::test::ContextPtr ctx_ = qo::test::make_context();
  qolp *list_ = nullptr;
};

TEST_F(ExtraSymbols, TriedBeforeTheBuiltInOnesInListOrder) {
  const qokpxsym arrow = {"=>", 2, 900};
  const qokpxsym eq = {"=", 1, 901};
  const qokpxsym arrow2 = {"=>", 2, 902};
  const qokpxsym bang3 = {"!!!", 3, 903};
  const qokpxsym q = {"?", 1, 904};
  for (const qokpxsym *x : {&arrow, &eq, &arrow2, &bang3, &q}) add(x);
  for (Walk w : {Walk::kFast, Walk::kReference}) {
    EXPECT_EQ(lex("a=>b = c", w),
              (std::vector<Want>{{403, "a"}, {900, "=>"}, {403, "b"}, {901, "="}, {403, "c"}}));
    EXPECT_EQ(lex("x!!!y?", w),
              (std::vector<Want>{{403, "x"}, {903, "!!!"}, {403, "y"}, {904, "?"}}));
    // After a number, an extra symbol ends it as a built-in one would.
    EXPECT_EQ(lex("1?2", w), (std::vector<Want>{{404, "1"}, {904, "?"}, {404, "2"}}));
    int32_t state = 0;
    EXPECT_EQ(lex("x ? y", w, 0, &state), (std::vector<Want>{{403, "x"}, {0, "?"}}));
    EXPECT_EQ(state, 26);
  }
}

TEST_F(ExtraSymbols, ComparedWithTheFoldedText) {
  const qokpxsym upper = {"#A", 2, 910};
  const qokpxsym lower = {"#a", 2, 911};
  add(&upper);
  add(&lower);
  for (Walk w : {Walk::kFast, Walk::kReference})
    EXPECT_EQ(lex("#A", w), (std::vector<Want>{{911, "#A"}}));
}

TEST_F(ExtraSymbols, OfTypeZeroLexAsWords) {
  const qokpxsym q = {"?", 1, 0};
  add(&q);
  for (Walk w : {Walk::kFast, Walk::kReference})
    EXPECT_EQ(lex("a?", w), (std::vector<Want>{{403, "a"}, {403, "?"}}));
}

TEST_F(ExtraSymbols, OfBadLengthAreRefused) {
  const qokpxsym ok = {"?", 1, 904};
  const qokpxsym bad[] = {{"????", 4, 905}, {"", 0, 906}, {nullptr, 1, 907}, {"?", -1, 908}};
  for (const qokpxsym &b : bad) {
    qolpclear(ctx_.get(), list_);
    add(&ok);
    add(&b);
    EXPECT_EQ(lex("a ? b", Walk::kFast), (std::vector<Want>{{-1, "null"}}));
    EXPECT_EQ(qoxercode(ctx_.get()), QOK_XSYMLEN);
    // Without use they are not looked at.
    EXPECT_EQ(lex("a b", Walk::kFast, 0).size(), 2u);
  }
  // A direct caller of the recogniser never matches one.
  qolpclear(ctx_.get(), list_);
  add(&bad[0]);
  int32_t type = -1;
  EXPECT_EQ(qokpisp(ctx_.get(), 0, "????", 4, &type, nullptr, list_), 0);
}

// ---------------------------------------------------------------------------
// Hints.

TEST(LexerHints, AttachToTheStatementKeywordBefore) {
  auto ctx = qo::test::make_context();
  const char *text = "select /*+ a */ x; delete --+ b\n y; update /*+ c */ /*+ d */ z; /*+ e */";
  qokos *s = qokpcreate(ctx.get(), text, 0, 0, nullptr, 0, 0);
  ASSERT_EQ(qokphint(ctx.get(), s), 0u);
  EXPECT_EQ(wants(s, text), (std::vector<Want>{{86, "select /*+ a */"},
                                               {403, "x"},
                                               {386, ";"},
                                               {28, "delete --+ b"},
                                               {403, "y"},
                                               {386, ";"},
                                               {103, "update /*+ c */"},
                                               {393, "/*+ d */"},
                                               {403, "z"},
                                               {386, ";"},
                                               {393, "/*+ e */"}}));
  qokon *h = qokonghint(ctx.get(), s, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->hint_qokon, h);
  EXPECT_EQ(h->type_qokon, 405);
  EXPECT_EQ(std::string(text + h->off_qokon, h->len_qokon), "/*+ a */");
  EXPECT_EQ(qokonghint(ctx.get(), s, 3)->type_qokon, 406);
  EXPECT_EQ(qokonghint(ctx.get(), s, 1), nullptr);
  EXPECT_EQ(qokonghint(ctx.get(), s, -1), nullptr);
  EXPECT_EQ(qokonghint(ctx.get(), s, 11), nullptr);
  // A second pass changes nothing.
  ASSERT_EQ(qokphint(ctx.get(), s), 0u);
  EXPECT_EQ(qokosgnumtokens(ctx.get(), s), 11);
  qokpdestroy(ctx.get(), s);  // releases the hint tokens with their keywords
}

TEST(LexerHints, RemovalOnALockedListReportsTheListsCode) {
  auto ctx = qo::test::make_context();
  qokos *s = qokpcreate(ctx.get(), "select /*+ a */ x", 0, 0, nullptr, 0, 0);
  qolplock(ctx.get(), s->toks_qokos);
  EXPECT_EQ(qokphint(ctx.get(), s), QOL_LOCKED);
  qolpunlock(ctx.get(), s->toks_qokos);
  EXPECT_EQ(qokphint(ctx.get(), s), 0u);
  EXPECT_EQ(qokosgnumtokens(ctx.get(), s), 2);
  qokpdestroy(ctx.get(), s);
}

// ---------------------------------------------------------------------------
// The exported recognisers.

TEST(LexerRecognisers, SymbolsMatchTheirTable) {
  auto ctx = qo::test::make_context();
  for (const qokpkw &sp : qokptbsp) {
    int32_t type = 0;
    const std::string text = std::string(sp.name_qokpkw) + " ";
    EXPECT_EQ(qokpisp(ctx.get(), 0, text.c_str(), static_cast<int32_t>(text.size()), &type, nullptr,
                      nullptr),
              sp.len_qokpkw)
        << sp.name_qokpkw;
    EXPECT_EQ(type, sp.type_qokpkw) << sp.name_qokpkw;
  }
  int32_t type = 0;
  EXPECT_EQ(qokpisp(ctx.get(), 0, "(+)", 2, &type, nullptr, nullptr), 1);  // r < 3
  EXPECT_EQ(qokpisp(ctx.get(), 0, "<=", 1, &type, nullptr, nullptr), 1);
  EXPECT_EQ(qokpisp(ctx.get(), 0, "!=", 1, &type, nullptr, nullptr), 0);
  EXPECT_EQ(qokpisp(ctx.get(), 1, "a?", 2, &type, nullptr, nullptr), 0);
}

TEST(LexerRecognisers, KeywordLookupIsTheBinarySearch) {
  auto ctx = qo::test::make_context();
  for (const qokpkw &k : qokptbkw) {
    const std::string w = std::string("x ") + k.name_qokpkw;
    EXPECT_EQ(qokpikw(ctx.get(), w.c_str(), 2, k.len_qokpkw, nullptr), k.type_qokpkw);
    // Every proper prefix and extension that is not itself a keyword.
    for (int32_t n = 1; n < k.len_qokpkw; ++n) {
      bool keyword = false;
      for (const qokpkw &o : qokptbkw)
        keyword |= o.len_qokpkw == n && strncmp(o.name_qokpkw, k.name_qokpkw, n) == 0;
      if (!keyword) {
        EXPECT_EQ(qokpikw(ctx.get(), k.name_qokpkw, 0, n, nullptr), 403);
      }
    }
  }
  EXPECT_EQ(qokpikw(ctx.get(), "SELECT", 0, 6, nullptr), 403);  // the copy is folded already
  EXPECT_EQ(qokpikw(ctx.get(), "2select", 1, 6, nullptr), 86);
  EXPECT_EQ(qokpikw(ctx.get(), "_select", 0, 7, nullptr), 403);
  EXPECT_EQ(qokpikw(ctx.get(), "aaa", 0, 3, nullptr), 403);
  EXPECT_EQ(qokpikw(ctx.get(), "zzzzzz", 0, 6, nullptr), 403);
  EXPECT_EQ(qokpikw(ctx.get(), "", 0, 0, nullptr), 403);
}

// Every keyword lexes to its type however it is spelt, and what differs
// from it in one byte does not; each word is lexed once near the end of
// the text and once with the text going on after it, where the fast walk
// reads the word's bytes in two different ways.
TEST(LexerKeywords, EverySpellingInBothWalksAndAtBothEnds) {
  auto ctx = qo::test::make_context();
  auto type_of = [&](const std::string &word, bool at_end, Walk walk) {
    const std::string text = at_end ? "x " + word : word + " ; and a long tail of text";
    qokos *s = qo::sqllex::lex(ctx.get(), text.c_str(), 1, 0, nullptr, 0, 0, nullptr, walk);
    EXPECT_NE(s, nullptr);
    const int32_t type = s ? qokongtype(ctx.get(), s, at_end ? 1 : 0) : -1;
    qokpdestroy(ctx.get(), s);
    return type;
  };
  for (const qokpkw &k : qokptbkw) {
    const std::string lower = k.name_qokpkw;
    std::string upper = lower;
    std::string mixed = lower;
    for (size_t i = 0; i < lower.size(); ++i) {
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(lower[i])));
      if (i % 2 == 0) mixed[i] = upper[i];
    }
    // Near misses: one more letter, the last byte a Latin-1 letter whose low
    // bits are those of a small letter, and a capital Latin-1 letter.
    const std::string misses[] = {lower + "q", lower.substr(0, lower.size() - 1) + "\xC1",
                                  lower.substr(0, lower.size() - 1) + "\xE1"};
    for (Walk walk : {Walk::kFast, Walk::kReference}) {
      for (bool at_end : {true, false}) {
        for (const std::string &w : {lower, upper, mixed})
          EXPECT_EQ(type_of(w, at_end, walk), k.type_qokpkw) << w;
        for (const std::string &w : misses) {
          bool keyword = false;
          for (const qokpkw &o : qokptbkw) keyword |= w == o.name_qokpkw;
          if (!keyword) {
            EXPECT_EQ(type_of(w, at_end, walk), 403) << w;
          }
        }
      }
    }
  }
}

// The keyword table's answer held against a plain search of the sorted
// table, for every keyword and a crowd of words one edit away from one:
// each byte replaced by another word character (a capital, a digit, "_",
// "$", "#", a Latin-1 letter whose low bits are those of a small letter),
// a byte dropped, one added, two swapped, a word cut at 8 or 14 bytes or
// grown past them, and random words over the keys' alphabet.  Each word is
// lexed on a line of its own (so it ends at the line's end) and inside a
// line, by the line path, and asked of qokpikw as it stands.
TEST(LexerKeywords, EveryKeywordAndNearMissAgainstTheSortedTable) {
  auto ctx = qo::test::make_context();
  // The type of a word by binary search of qokptbkw over its folded form;
  // a byte beyond ASCII is in no keyword.
  auto searched = [](const std::string &w, bool fold) {
    std::string f = w;
    for (char &c : f) {
      if (static_cast<unsigned char>(c) >= 0x80) return int32_t{QOK_T_WORD};
      if (fold) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const qokpkw *end = qokptbkw + QOKP_NKW;
    const qokpkw *k = std::lower_bound(qokptbkw, end, f, [](const qokpkw &a, const std::string &b) {
      return std::strcmp(a.name_qokpkw, b.c_str()) < 0;
    });
    return k != end && f == k->name_qokpkw ? k->type_qokpkw : int32_t{QOK_T_WORD};
  };
  auto lexed = [&](const std::string &w, bool at_end) {
    const std::string line = at_end ? "  " + w : w + " , and more text after it";
    qokos *s = qokpcreate(ctx.get(), line.c_str(), 1, 0, nullptr, 0, 0);
    EXPECT_NE(s, nullptr);
    const int32_t type = s ? qokongtype(ctx.get(), s, 0) : -1;
    EXPECT_EQ(s ? qokongoffset(ctx.get(), s, 0) : -1, at_end ? 2 : 0) << w;
    EXPECT_EQ(s ? qokonglength(ctx.get(), s, 0) : -1, static_cast<int32_t>(w.size())) << w;
    qokpdestroy(ctx.get(), s);
    return type;
  };
  std::vector<std::string> words;
  const std::string others = "aqzAQZ09_$#\xDF\xE1\xC1\xFF";
  auto is_word = [](const std::string &w) {
    return !w.empty() && std::isalpha(static_cast<unsigned char>(w[0]));
  };
  for (const qokpkw &k : qokptbkw) {
    const std::string n = k.name_qokpkw;
    words.push_back(n);
    for (size_t i = 0; i < n.size(); ++i) {
      for (char c : others) {
        std::string w = n;
        w[i] = c;
        words.push_back(w);
      }
      words.push_back(n.substr(0, i) + n.substr(i + 1));
      words.push_back(n.substr(0, i) + "e" + n.substr(i));
      if (i + 1 < n.size()) {
        std::string w = n;
        std::swap(w[i], w[i + 1]);
        words.push_back(w);
      }
    }
    words.push_back(n + "s");
    words.push_back(n + std::string(15 - n.size(), 'x'));
    words.push_back(n.substr(0, 8));
  }
  std::mt19937 rng(14);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzEST_0123456789$#";
  for (int i = 0; i < 20000; ++i) {
    std::string w(1, "acdeilmnoprstu"[rng() % 14]);
    const size_t len = 1 + rng() % 15;
    while (w.size() < len) w += alphabet[rng() % alphabet.size()];
    words.push_back(w);
  }
  words.push_back(std::string(8, '\xFF'));
  words.push_back(std::string(8, '\xDF'));
  int keywords = 0;
  for (const std::string &w : words) {
    if (!is_word(w)) continue;
    const int32_t want = searched(w, true);
    keywords += want != QOK_T_WORD;
    ASSERT_EQ(lexed(w, true), want) << w;
    ASSERT_EQ(lexed(w, false), want) << w;
    ASSERT_EQ(qokpikw(ctx.get(), w.c_str(), 0, static_cast<int32_t>(w.size()), nullptr),
              searched(w, false))
        << w;
  }
  EXPECT_GE(keywords, QOKP_NKW);  // every keyword, and the near misses that are keywords too
}

// Runs of blanks of every length up to past a word of bytes, mixed with
// other blanks, with the text ending right after the word or going on.
TEST(LexerBlanks, RunsOfEveryLengthInBothWalks) {
  auto ctx = qo::test::make_context();
  for (int32_t n = 0; n <= 20; ++n) {
    for (const char *lead : {"", "\t", " \n"}) {
      for (const char *tail : {"", " y z and more text after it"}) {
        const std::string text = std::string(lead) + std::string(static_cast<size_t>(n), ' ') +
                                 "\tx" + std::string(static_cast<size_t>(n % 9), ' ') + tail;
        const int32_t at = static_cast<int32_t>(std::strlen(lead)) + n + 1;
        for (Walk walk : {Walk::kFast, Walk::kReference}) {
          qokos *s = qo::sqllex::lex(ctx.get(), text.c_str(), 1, 0, nullptr, 0, 0, nullptr, walk);
          ASSERT_NE(s, nullptr);
          EXPECT_EQ(qokongoffset(ctx.get(), s, 0), at) << n << " " << tail;
          EXPECT_EQ(qokosgnumtokens(ctx.get(), s), *tail ? 8 : 1) << n;
          qokpdestroy(ctx.get(), s);
        }
      }
    }
  }
}

TEST(LexerRecognisers, TransitionsLookaheadAndFollowers) {
  auto ctx = qo::test::make_context();
  qoxctx *c = ctx.get();
  int32_t k = 0;
  struct Step {
    int32_t state;
    const char *text;
    int32_t pos;
    int32_t result;
  };
  const Step steps[] = {
      {0, "'", 0, 6},     {0, "\"", 0, 7},   {0, "/*+", 0, 10}, {0, "/*", 0, 9},
      {0, "--+", 0, 12},  {0, "--", 0, 11},  {0, "<<", 0, 8},   {0, " ", 0, 0},
      {0, "", 0, 0},      {0, "a", 0, 13},   {0, "1", 0, 18},   {0, "(+)", 0, 14},
      {0, "<=", 0, 15},   {0, "<", 0, 16},   {0, ".5", 0, 19},  {0, "?", 0, 26},
      {6, "''", 0, 25},   {6, "'", 0, 16},   {6, "", 0, 3},     {6, "x", 0, 6},
      {7, "\"\"", 0, 24}, {7, "\"", 0, 16},  {7, "", 0, 4},     {8, ">>", 0, 15},
      {8, "", 0, 5},      {8, ">", 0, 8},    {9, "*/", 0, 15},  {10, "", 0, 1},
      {10, "*", 0, 10},   {11, "\n", 0, 17}, {12, "", 0, 17},   {11, "x", 0, 11},
      {13, "$", 0, 13},   {13, "#", 0, 13},  {13, "-", 0, 17},  {13, "?", 0, 26},
      {18, "5", 0, 18},   {18, ".", 0, 19},  {18, "..", 0, 17}, {18, "e", 0, 21},
      {18, "E", 0, 21},   {18, "K", 0, 22},  {18, "m", 0, 22},  {18, "x", 0, 26},
      {19, "e", 0, 21},   {19, ".", 0, 26},  {19, ",", 0, 17},  {20, "9", 0, 20},
      {20, "e", 0, 26},   {21, "-", 0, 20},  {21, "+", 0, 20},  {21, " ", 0, 17},
      {22, "k", 0, 26},   {22, "'", 0, 17},  {99, "x", 0, 26},
  };
  for (const Step &st : steps) {
    EXPECT_EQ(qokpdelta(c, st.state, st.text, st.pos, static_cast<int32_t>(strlen(st.text)), &k,
                        nullptr, 1, 0, nullptr),
              st.result)
        << "state " << st.state << " text \"" << st.text << "\"";
  }
  k = 7;
  EXPECT_EQ(qokpdelta(c, 0, "**", 0, 2, &k, nullptr, 1, 0, nullptr), 15);
  EXPECT_EQ(k, 374);
  EXPECT_EQ(qokpdelta(c, 0, ".5", 0, 2, &k, nullptr, 1, 0, nullptr), 19);
  EXPECT_EQ(k, 0);

  char next = 'x';
  EXPECT_EQ(qokplookahead(c, 0, "ab", 2, nullptr, &next, nullptr), 0);
  EXPECT_EQ(next, 'b');
  qokplookahead(c, 1, "ab", 2, nullptr, &next, nullptr);
  EXPECT_EQ(next, '\0');

  int32_t t = 0;
  EXPECT_EQ(qokpmkywrhs(c, 0, "<<", 2, &t, nullptr, nullptr), 1);
  EXPECT_EQ(qokpmkywrhs(c, 0, "?", 1, &t, nullptr, nullptr), 0);
  EXPECT_EQ(qokpmkywrhs(c, 0, ".", 1, &t, nullptr, nullptr), 1);
  EXPECT_EQ(t, 387);
  EXPECT_EQ(qokpmnumrhs(c, 0, ".", 1, &t, nullptr, nullptr), 0);
  EXPECT_EQ(qokpmnumrhs(c, 0, "..", 2, &t, nullptr, nullptr), 1);
  EXPECT_EQ(qokpmnumrhs(c, 0, "", 0, &t, nullptr, nullptr), 1);
  EXPECT_EQ(qokpmnumrhs(c, 0, "\"", 1, &t, nullptr, nullptr), 1);
}

TEST(LexerRecognisers, ActionAndTokenRecords) {
  auto ctx = qo::test::make_context();
  qokos *s = qokpcreate(ctx.get(), "abc", 0, 0, nullptr, 0, 0);
  ASSERT_EQ(qokosgnumtokens(ctx.get(), s), 1);
  EXPECT_EQ(qokptadd(ctx.get(), s, 1, 2, 777), 0u);
  Seen seen;
  seen.retype = 778;
  uint8_t result = 1;
  EXPECT_EQ(qokpaction(ctx.get(), s, 403, &result, record, reinterpret_cast<uintptr_t>(&seen),
                       s->text_qokos, 0, 2, nullptr),
            0u);
  EXPECT_EQ(seen.tokens, (std::vector<Want>{{403, "ab"}}));
  seen.result = 3;
  result = 1;
  EXPECT_EQ(qokpaction(ctx.get(), s, 403, &result, record, reinterpret_cast<uintptr_t>(&seen),
                       s->text_qokos, 0, 1, nullptr),
            0u);
  EXPECT_EQ(result, 3);
  EXPECT_EQ(wants(s, "abc"), (std::vector<Want>{{403, "abc"}, {777, "bc"}, {778, "ab"}}));
  qokpdestroy(ctx.get(), s);
  EXPECT_EQ(qokpdestroy(ctx.get(), nullptr), 0);
}

// ---------------------------------------------------------------------------
// The fast walk against the general one.

std::string random_text(std::mt19937 &rng, size_t n) {
  static const char *const kPieces[] = {
      " ",    "\n",   "\t",  "'", "''",   "\"",   "\"\"", "/*", "*/",  "/*+", "--",
      "--+",  "<<",   ">>",  "(", ")",    "(+)",  "+",    "-",  "*",   "/",   ".",
      "..",   ":",    ":=",  "=", "<",    ">",    "|",    "||", "!",   "!=",  "^",
      "~",    "&",    "@",   ";", "%",    "[",    "]",    ",",  "?",   "$",   "_",
      "#",    "e",    "E",   "k", "M",    "x",    "1",    "42", "3.5", "1e5", "select",
      "from", "char", "end", "é", "\xff", "\x0e", "\x7f", "A"};
  std::string out;
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  while (out.size() < n) out += kPieces[pick(rng)];
  return out;
}

TEST(LexerWalks, FastWalkAgreesWithTheGeneralOne) {
  auto ctx = qo::test::make_context();
  qolp *xs = qolpcreate(ctx.get(), 0, nullptr);
  const qokpxsym extra[] = {{"?", 1, 950}, {"=*", 2, 951}, {"$$$", 3, 952}, {"e", 1, 953}};
  std::mt19937 rng(6);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(rng, rng() % 40);
    const int32_t state = static_cast<int32_t>(rng() % 6);
    const int32_t mode = static_cast<int32_t>(rng() % 3);
    qolpclear(ctx.get(), xs);
    const int nx = static_cast<int>(rng() % 5);
    for (int i = 0; i < nx; ++i)
      qolpinsert(ctx.get(), xs, QOLP_APPEND, reinterpret_cast<uintptr_t>(&extra[rng() % 4]));
    Seen fa, ra;
    fa.stop_after = ra.stop_after = static_cast<int32_t>(rng() % 8) - 1;
    fa.result = ra.result = static_cast<uint8_t>(1 + rng() % 3);
    const bool act = rng() % 2;
    qokos *f = qo::sqllex::lex(ctx.get(), text.c_str(), 0, mode, act ? record : nullptr,
                               reinterpret_cast<uintptr_t>(&fa), state, xs, Walk::kFast);
    qokos *r = qo::sqllex::lex(ctx.get(), text.c_str(), 0, mode, act ? record : nullptr,
                               reinterpret_cast<uintptr_t>(&ra), state, xs, Walk::kReference);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(qo::test::dump(f), qo::test::dump(r))
        << "text \"" << qo::test::escaped(text.data(), static_cast<int32_t>(text.size()))
        << "\" state " << state << " mode " << mode;
    ASSERT_EQ(fa.tokens, ra.tokens);
    qokpdestroy(ctx.get(), f);
    qokpdestroy(ctx.get(), r);
  }
  qolpdestroy(ctx.get(), xs);
}

// Which walk runs is the runtime's answer: when it says that the set does
// not use its ISO-8859-1 maps, or when the descriptor holds maps of the
// caller's own (with the same contents), the general walk runs, which is
// seen by its folded copy of the text; the tokens stay the same.
int g_tolower_calls = 0;
bool g_deny_latin1_maps = false;
nls_ops g_walk_ops;

int32_t counting_tolower(char *dst, int32_t size, const char *src, int32_t len, const nlscs *cs) {
  ++g_tolower_calls;
  return nls_default_ops()->str_tolower(dst, size, src, len, cs);
}

int32_t answering_info(const nlscs *cs, int32_t item) {
  if (item == NLS_INFO_LATIN1MAPS && g_deny_latin1_maps) return 0;
  return nls_default_ops()->charset_info(cs, item);
}

TEST(LexerWalks, TheRuntimeSaysWhetherTheFastWalkServesTheSet) {
  struct Row {
    const char *name;
    bool deny;      // the runtime answers that the maps are not its own
    bool own_maps;  // the descriptor holds copies of the maps
    bool general;   // the general walk is expected to run
  };
  const Row kRows[] = {
      {"runtime's maps", false, false, false},
      {"runtime says no", true, false, true},
      {"caller's copies of the maps", false, true, true},
  };
  const char *const kTexts[] = {"SELECT a, b FROM t WHERE x <= 1.5e3 -- done\n",
                                "'it''s' \"q\" <<l>> /*+ hint */ x(+) || y",
                                "/* open comment"};
  std::vector<std::string> expected;
  {
    auto ctx = qo::test::make_context();
    for (const char *t : kTexts) {
      qokos *s = qokpcreate(ctx.get(), t, 0, 0, nullptr, 0, 0);
      expected.push_back(qo::test::dump(s));
      qokpdestroy(ctx.get(), s);
    }
  }
  std::array<uint8_t, 256> lower{};
  std::array<uint16_t, 256> clsidx{};
  for (const Row &r : kRows) {
    auto ctx = qo::test::make_context();
    const nlscs *was = ctx->charset_qoxctx;
    nlscs copy = *was;
    if (r.own_maps) {
      std::copy(was->lower_nlscs, was->lower_nlscs + 256, lower.begin());
      std::copy(was->clsidx_nlscs, was->clsidx_nlscs + 256, clsidx.begin());
      copy.lower_nlscs = lower.data();
      copy.clsidx_nlscs = clsidx.data();
      ctx->charset_qoxctx = &copy;
    }
    g_walk_ops = *nls_default_ops();
    g_walk_ops.str_tolower = counting_tolower;
    g_walk_ops.charset_info = answering_info;
    g_deny_latin1_maps = r.deny;
    g_tolower_calls = 0;
    nls_set_ops(&g_walk_ops);
    for (size_t i = 0; i < std::size(kTexts); ++i) {
      qokos *s = qokpcreate(ctx.get(), kTexts[i], 0, 0, nullptr, 0, 0);
      EXPECT_EQ(qo::test::dump(s), expected[i]) << r.name << ": " << kTexts[i];
      qokpdestroy(ctx.get(), s);
    }
    nls_set_ops(nullptr);
    EXPECT_EQ(g_tolower_calls > 0, r.general) << r.name;
    ctx->charset_qoxctx = was;
  }
}

TEST(LexerWalks, MultibyteWalksAgreeOnAsciiTexts) {
  std::mt19937 rng(66);
  std::vector<std::string> texts;
  for (int i = 0; i < 600; ++i) {
    std::string t = random_text(rng, rng() % 30);
    std::string ascii;
    for (char c : t)
      if (static_cast<unsigned char>(c) < 0x7F && c != 0x0E && c != 0x0F) ascii += c;
    texts.push_back(ascii);
  }
  std::vector<std::string> expected;
  {
    auto ctx = qo::test::make_context();
    for (size_t i = 0; i < texts.size(); ++i) {
      qokos *s = qokpcreate(ctx.get(), texts[i].c_str(), 0, static_cast<int32_t>(i % 3), nullptr, 0,
                            static_cast<int32_t>(i % 6));
      expected.push_back(qo::test::dump(s));
      qokpdestroy(ctx.get(), s);
    }
  }
  for (const char *set : {"UTF-8", "X-SHIFT-TEST"}) {
    qo::test::ScopedEnv env("QO_CHARSET", set);
    auto ctx = qo::test::make_context();
    for (size_t i = 0; i < texts.size(); ++i) {
      qokos *s = qokpcreate(ctx.get(), texts[i].c_str(), 0, static_cast<int32_t>(i % 3), nullptr, 0,
                            static_cast<int32_t>(i % 6));
      ASSERT_EQ(qo::test::dump(s), expected[i]) << set << " \"" << texts[i] << "\"";
      qokpdestroy(ctx.get(), s);
    }
  }
}

// ---------------------------------------------------------------------------
// Multibyte texts.

TEST(LexerMultibyte, Utf8LettersDigitsAndOtherCharacters) {
  qo::test::ScopedEnv env("QO_CHARSET", "UTF-8");
  auto ctx = qo::test::make_context();
  // "café" is a word; the Euro sign starts no token; a fullwidth digit is a
  // digit; U+3000 is white space.
  const char *text =
      "SELECT caf\xC3\xA9 \xEF\xBC\x91\xEF\xBC\x92 \xE3\x80\x80 'd\xC3\xA9j\xC3\xA0' \xE2\x82\xAC";
  qokos *s = qokpcreate(ctx.get(), text, 0, 0, nullptr, 0, 0);
  EXPECT_EQ(wants(s, text), (std::vector<Want>{{86, "SELECT"},
                                               {403, "caf\xC3\xA9"},
                                               {404, "\xEF\xBC\x91\xEF\xBC\x92"},
                                               {397, "'d\xC3\xA9j\xC3\xA0'"},
                                               {0, "\xE2\x82\xAC"}}));
  EXPECT_EQ(s->state_qokos, 26);
  qokpdestroy(ctx.get(), s);
  // An upper-case non-ASCII letter continues a word and folds without
  // changing the byte layout.
  const char *w = "\xC3\x89t\xC3\xA9 x";
  s = qokpcreate(ctx.get(), w, 1, 0, nullptr, 0, 0);
  EXPECT_EQ(wants(s, w), (std::vector<Want>{{403, "\xC3\x89t\xC3\xA9"}, {403, "x"}}));
  qokpdestroy(ctx.get(), s);
  // A broken sequence is one character that starts no token.
  const char *broken = "a \xC3 b";
  s = qokpcreate(ctx.get(), broken, 1, 0, nullptr, 0, 0);
  EXPECT_EQ(wants(s, broken), (std::vector<Want>{{403, "a"}, {0, "\xC3"}}));
  qokpdestroy(ctx.get(), s);
}

TEST(LexerMultibyte, ShiftedCharactersNeverActAsSymbols) {
  qo::test::ScopedEnv env("QO_CHARSET", "X-SHIFT-TEST");
  auto ctx = qo::test::make_context();
  // Shifted: 0x2427 (a letter: row 0x24), 0x2121 (ideographic space), and
  // the bytes of "''" and "--" as double-byte characters (row 0x27, 0x2D),
  // which are no quotes or comments.
  const char *text = "a\x0E\x24\x27\x0F b \x0E\x21\x21\x0F 'x\x0E\x27\x27\x2D\x2D\x0F' c";
  qokos *s = qokpcreate(ctx.get(), text, 0, 0, nullptr, 0, 0);
  EXPECT_EQ(
      wants(s, text),
      (std::vector<Want>{
          {403, "a\x0E\x24\x27"}, {403, "b"}, {397, "'x\x0E\x27\x27\x2D\x2D\x0F'"}, {403, "c"}}));
  // The word ends in the shifted state: handed out closed.
  int32_t len = 0;
  char *at = nullptr;
  ASSERT_EQ(qokonget(ctx.get(), s, 0, nullptr, nullptr, &len, &at), 0u);
  EXPECT_EQ(std::string(at, len), "a\x0E\x24\x27\x0F");
  qokpdestroy(ctx.get(), s);
}

TEST(LexerMultibyte, ActionsGetClosedCopiesOfShiftedTokens) {
  qo::test::ScopedEnv env("QO_CHARSET", "X-SHIFT-TEST");
  auto ctx = qo::test::make_context();
  Seen seen;
  // A word of shifted letters only: it starts and ends shifted.
  const char *text = "x \x0E\x24\x30\x24\x31\x0F y";
  qokos *s = qokpcreate(ctx.get(), text, 0, 0, record, reinterpret_cast<uintptr_t>(&seen), 0);
  EXPECT_EQ(seen.tokens,
            (std::vector<Want>{{403, "x"}, {403, "\x0E\x24\x30\x24\x31\x0F"}, {403, "y"}}));
  // The stored token is the bytes of the text.
  EXPECT_EQ(wants(s, text), (std::vector<Want>{{403, "x"}, {403, "\x24\x30\x24\x31"}, {403, "y"}}));
  qokpdestroy(ctx.get(), s);
}

// ---------------------------------------------------------------------------
// Allocation failures.

uint8_t keep_going(uintptr_t, const char *, int32_t, int32_t, int32_t *) { return 1; }

TEST(LexerFailures, EveryAllocationOfCreationIsSwept) {
  for (const char *set : {"ISO-8859-1", "UTF-8", "X-SHIFT-TEST"}) {
    qo::test::ScopedEnv env("QO_CHARSET", set);
    for (int32_t weight : {0, 1}) {
      for (bool act : {false, true}) {
        SCOPED_TRACE(std::string(set) + " weight " + std::to_string(weight) +
                     (act ? " action" : ""));
        FaultHooks hooks;
        qoxattr a = hooks.attr();
        qoxctx *ctx = qoxcreate(&a);
        const size_t base = hooks.live_blocks();
        const std::string name = set;
        const char *text = name == "X-SHIFT-TEST"
                               ? "select \x0E\x24\x30\x0F a, 'b' from t1 t2 t3 t4 t5 t6 t7 t8 t9"
                           : name == "UTF-8"
                               ? "select caf\xC3\xA9, 'b' from t1 t2 t3 t4 t5 t6 t7 t8 t9 t10"
                               : "select caf\xE9, 'b' from t1 t2 t3 t4 t5 t6 t7 t8 t9 t10";
        for (long n = 1;; ++n) {
          hooks.fail_at(n);
          qokos *s = qokpcreate(ctx, text, weight, 0, act ? keep_going : nullptr, 0, 0);
          hooks.disarm();
          if (s && hooks.fired()) {
            ADD_FAILURE() << "a failed allocation " << n << " went unnoticed";
            qokpdestroy(ctx, s);
            break;
          }
          if (s) {
            EXPECT_GT(qokosgnumtokens(ctx, s), 10);
            qokpdestroy(ctx, s);
            break;
          }
          // The context keeps its scratch buffer once it has one.
          EXPECT_EQ(hooks.live_blocks(), base + (ctx->scratchsz_qoxctx ? 1 : 0))
              << "allocation " << n;
          const uint32_t code = qoxercode(ctx);
          EXPECT_TRUE(code == QOXNM_ALLOC || code == QOXNM_REALLOC || code == QOK_LIST ||
                      code == QOK_TOKEN)
              << std::hex << code;
          qoxerclear(ctx);
        }
        EXPECT_EQ(hooks.live_blocks(), base + (ctx->scratchsz_qoxctx ? 1 : 0));
        qoxdestroy(ctx);
      }
    }
  }
}

// With the default hooks the lexer takes token records from the context's
// cache of small blocks and keeps the token list's count to itself until
// the walk ends.  A text of many tokens runs the cache dry mid-way (the
// first lexing in a fresh context finds it empty, the second finds the
// first one's records); a list whose growth fails must leave the stream
// and the cache as sound as ever.
TEST(LexerWalks, RecordsFromAnEmptyOrAWarmCacheGiveTheSameStream) {
  std::string text;
  for (int i = 0; i < 150; ++i) text += "select a" + std::to_string(i) + ", 'x''y' from t;\n";
  auto ctx = qo::test::make_context();
  qokos *ref =
      qo::sqllex::lex(ctx.get(), text.c_str(), 1, 0, nullptr, 0, 0, nullptr, Walk::kReference);
  ASSERT_NE(ref, nullptr);
  const std::string want = qo::test::dump(ref);
  qokpdestroy(ctx.get(), ref);
  for (int round = 0; round < 3; ++round) {
    auto fresh = qo::test::make_context();
    qokos *a = qokpcreate(fresh.get(), text.c_str(), 1, 0, nullptr, 0, 0);
    qokos *b = qokpcreate(ctx.get(), text.c_str(), 1, 0, nullptr, 0, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(qo::test::dump(a), want);
    EXPECT_EQ(qo::test::dump(b), want);
    EXPECT_EQ(qokosgnumtokens(ctx.get(), b), 150 * 7);
    qokpdestroy(fresh.get(), a);
    qokpdestroy(ctx.get(), b);
  }
}

// A caller's allocate hook need not clear its blocks: the common walk sets
// every field of each record it asks the hook for, so a stream made through
// such hooks is the one the default hooks give.
int g_dirty_allocs = 0;
void *dirty_alloc(qoxctx *, uint32_t size) {
  void *p = std::malloc(size ? size : 1);
  if (p) std::memset(p, 0xA5, size);
  ++g_dirty_allocs;
  return p;
}
int32_t dirty_free(qoxctx *, void *p) {
  std::free(p);
  return 0;
}

TEST(LexerWalks, ACallersHooksGiveTheStreamOfTheDefaultOnes) {
  std::string text;
  for (int i = 0; i < 120; ++i) text += "select a" + std::to_string(i) + ", 'x''y' /*c*/ 1.5;\n";
  auto plain = qo::test::make_context();
  qokos *ref = qokpcreate(plain.get(), text.c_str(), 1, 0, nullptr, 0, 0);
  ASSERT_NE(ref, nullptr);
  const std::string want = qo::test::dump(ref);
  const int32_t n = qokosgnumtokens(plain.get(), ref);
  qokpdestroy(plain.get(), ref);
  qoxattr a{};
  a.mask_qoxattr = QOXATTR_NMALLOC | QOXATTR_NMFREE;
  a.alloc_qoxattr = dirty_alloc;
  a.free_qoxattr = dirty_free;
  auto ctx = qo::test::make_context(&a);
  g_dirty_allocs = 0;
  qokos *s = qokpcreate(ctx.get(), text.c_str(), 1, 0, nullptr, 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qo::test::dump(s), want);
  EXPECT_GE(g_dirty_allocs, n) << "every record comes from the caller's hook";
  for (int32_t i = 0; i < s->toks_qokos->count_qolp; ++i)
    EXPECT_EQ(qo::sqllex::item_token(s->toks_qokos, i)->hint_qokon, nullptr) << i;
  qokpdestroy(ctx.get(), s);
}

// The default resize hook, but for the armed call, which fails.
qo::test::FaultCounter g_resizes;
void *counted_realloc(qoxctx *ctx, void *p, uint32_t size) {
  if (g_resizes.next()) {
    qoxer0push(ctx, QOXNM_REALLOC);
    return nullptr;
  }
  return qoxdnrealloc(ctx, p, size);
}

TEST(LexerFailures, AFailedListGrowthWithTheDefaultRecordsLeavesAllSound) {
  qoxattr a{};
  a.mask_qoxattr = QOXATTR_NMREALLOC;
  a.realloc_qoxattr = counted_realloc;
  auto ctx = qo::test::make_context(&a);
  std::string text;
  for (int i = 0; i < 100; ++i) text += "x" + std::to_string(i) + " ";
  for (int grows = 0; grows < 6; ++grows) {
    SCOPED_TRACE("growths allowed: " + std::to_string(grows));
    // A warm cache for some rounds, a dry one for others.
    qokos *warm = qokpcreate(ctx.get(), "a b c d e f g h", 1, 0, nullptr, 0, 0);
    ASSERT_NE(warm, nullptr);
    qokpdestroy(ctx.get(), warm);
    g_resizes.fail_at(grows + 1, qo::test::FaultMode::kOnce);
    qokos *s = qokpcreate(ctx.get(), text.c_str(), 1, 0, nullptr, 0, 0);
    const bool grew = !g_resizes.fired();
    g_resizes.disarm();
    if (grew) {  // enough growths for the whole list
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(qokosgnumtokens(ctx.get(), s), 100);
      qokpdestroy(ctx.get(), s);
      continue;
    }
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(qoxercode(ctx.get()), QOK_TOKEN);
    qoxerclear(ctx.get());
    // The cache gives every record once: a second lexing, and its release,
    // find nothing amiss (a block handed out twice would be freed twice).
    qokos *again = qokpcreate(ctx.get(), "select a, b from t where c = 1", 1, 0, nullptr, 0, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(qokosgnumtokens(ctx.get(), again), 10);
    qokpdestroy(ctx.get(), again);
  }
}

TEST(LexerFailures, TheKeepCodesKeepThePartialStream) {
  // A hook that fails without a word leaves the newest code as it was.
  FaultHooks hooks;
  hooks.set_push_on_failure(false);
  qoxattr a = hooks.attr();
  qoxctx *ctx = qoxcreate(&a);
  for (uint32_t keep : {QOK_KEEP1, QOK_KEEP2, QOK_TOKEN}) {
    qoxer0push(ctx, keep);
    hooks.fail_at(3);  // the stream with its list, the list's items, then the text
    qokos *s = qokpcreate(ctx, "a b", 0, 0, nullptr, 0, 0);
    hooks.disarm();
    if (keep == QOK_TOKEN) {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->state_qokos, 26);
      EXPECT_EQ(s->text_qokos, nullptr);
      EXPECT_EQ(qokosgnumtokens(ctx, s), 0);
      qokpdestroy(ctx, s);
    }
    qoxerclear(ctx);
  }
  qoxdestroy(ctx);
}

}  // namespace

namespace {

// In a multibyte set an extra symbol is matched character by character: a
// three-byte character is a one-character symbol, and a shifted character
// never equals the ASCII bytes it is made of.
TEST(LexerMultibyte, ExtraSymbolsByCharacter) {
  {
    qo::test::ScopedEnv env("QO_CHARSET", "UTF-8");
    auto ctx = qo::test::make_context();
    qolp *xs = qolpcreate(ctx.get(), 0, nullptr);
    const qokpxsym euro = {"\xE2\x82\xAC", 3, 970};
    const qokpxsym pair = {"\xE2\x82\xAC!", 4, 971};  // four bytes: refused
    qolpinsert(ctx.get(), xs, QOLP_APPEND, reinterpret_cast<uintptr_t>(&euro));
    const char *text = "x\xE2\x82\xAC(y";
    qokos *s = qokpxcreate(ctx.get(), text, 1, 0, nullptr, 0, 0, xs, 1);
    EXPECT_EQ(wants(s, text),
              (std::vector<Want>{{403, "x"}, {970, "\xE2\x82\xAC"}, {376, "("}, {403, "y"}}));
    qokpdestroy(ctx.get(), s);
    qolpinsert(ctx.get(), xs, QOLP_APPEND, reinterpret_cast<uintptr_t>(&pair));
    EXPECT_EQ(qokpxcreate(ctx.get(), text, 1, 0, nullptr, 0, 0, xs, 1), nullptr);
    EXPECT_EQ(qoxercode(ctx.get()), QOK_XSYMLEN);
    qolpdestroy(ctx.get(), xs);
  }
  {
    qo::test::ScopedEnv env("QO_CHARSET", "X-SHIFT-TEST");
    auto ctx = qo::test::make_context();
    qolp *xs = qolpcreate(ctx.get(), 0, nullptr);
    const qokpxsym ab = {"?!", 2, 972};
    qolpinsert(ctx.get(), xs, QOLP_APPEND, reinterpret_cast<uintptr_t>(&ab));
    // "?!" plain, then the same two bytes as one shifted character (a letter).
    const char *text = "x?!y \x0E?!\x0F";
    qokos *s = qokpxcreate(ctx.get(), text, 1, 0, nullptr, 0, 0, xs, 1);
    EXPECT_EQ(wants(s, text),
              (std::vector<Want>{{403, "x"}, {972, "?!"}, {403, "y"}, {403, "?!"}}));
    qokpdestroy(ctx.get(), s);
    qolpdestroy(ctx.get(), xs);
  }
}

}  // namespace

namespace {

// The scratch buffer belongs to the context: growing it inside a caller's
// transaction must not put it in the log, or the rollback would free it.
TEST(LexerMultibyte, ScratchBufferOutlivesACallersRollback) {
  qo::test::ScopedEnv env("QO_CHARSET", "X-SHIFT-TEST");
  FaultHooks hooks;
  qoxattr a = hooks.attr();
  qoxctx *ctx = qoxcreate(&a);
  Seen seen;
  ASSERT_EQ(qoxmlbegin(ctx), 0u);
  qokos *s =
      qokpcreate(ctx, "x \x0E\x24\x30\x0F y", 0, 0, record, reinterpret_cast<uintptr_t>(&seen), 0);
  ASSERT_NE(ctx->scratchsz_qoxctx, 0u);
  char *scratch = ctx->scratch_qoxctx;
  qoxmlrollback(ctx);
  EXPECT_TRUE(hooks.owns(scratch));
  EXPECT_EQ(ctx->scratch_qoxctx, scratch);
  qokpdestroy(ctx, s);
  qoxdestroy(ctx);
  EXPECT_EQ(hooks.double_frees(), 0);
}

}  // namespace

// The automaton: compiling from the four text forms, the callback protocol
// on the cases that show its rules, matching positions and ranges, the
// next-state function, reading multibyte texts, and the store of states
// keeping in line with a changing environment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/nls.h"
#include "support/context.h"
#include "tests/regex/fixture.h"
#include "support/fault_hooks.h"
#include "tests/regex/compare.h"
#include "regex/state_cache.h"

namespace qo::regex {
namespace {

using Events = std::vector<ref::Event>;

struct Recorder {
  std::vector<int32_t> answers;  // used in turn; the last one repeats
  Events events;
  qorf *fa = nullptr;
  std::vector<int32_t> positions;  // the automaton's position at each call

  static int32_t callback(qoxctx *, int32_t kind, uintptr_t arg, int32_t start, int32_t end) {
    auto *r = reinterpret_cast<Recorder *>(arg);
    if (r->fa) r->positions.push_back(r->fa->pos_qorf);
    r->events.push_back({kind, start, end});
    const size_t i = r->events.size() - 1;
    if (r->answers.empty()) return 0;
    return r->answers[i < r->answers.size() ? i : r->answers.size() - 1];
  }
};

class Automaton : public RegexTest {
 protected:
  void TearDown() override {
    for (qorf *fa : made_) qorfdestroy(ctx(), env_, fa);
    RegexTest::TearDown();
  }
  qorf *compile(const std::string &p) {
    qoxerclear(ctx());
    qorf *fa = qorfcreate(ctx(), env_, p.data(), int32_t(p.size()), QORF_MBTEXT);
    if (fa) made_.push_back(fa);
    return fa;
  }
  Events scan(const std::string &p, const std::string &text, std::vector<int32_t> answers) {
    qorf *fa = compile(p);
    EXPECT_NE(fa, nullptr) << p;
    if (!fa) return {};
    Recorder r{std::move(answers)};
    EXPECT_EQ(qorfrun(ctx(), env_, fa, text.data(), int32_t(text.size()), QORF_MBTEXT,
                      Recorder::callback, reinterpret_cast<uintptr_t>(&r)),
              2u);
    return r.events;
  }

  std::vector<qorf *> made_;
};

TEST_F(Automaton, ProtocolCases) {
  struct {
    const char *pattern, *text;
    std::vector<int32_t> answers;
    Events want;
  } cases[] = {
      // The star repeats the run ab.
      {"ab*", "abb", {2}, {{0, 0, 1}, {1, 0, 1}, {2, 0, 2}, {2, 0, 3}, {2, 0, 3}, {2, 0, 3}}},
      {"ab*", "abab", {2}, {{0, 0, 1}, {1, 0, 1}, {0, 0, 3}, {1, 0, 3}, {2, 0, 4}, {2, 0, 4}}},
      // A failed attempt restarts at the failing character: the match at
      // index 1 is never seen.
      {"aab", "aaab", {0}, {{2, 0, 2}, {2, 2, 3}, {2, 3, 4}}},
      {"^a", "ba", {0}, {{2, 0, 0}}},
      // No kind 0 at index 0: the next character is not the end.
      {"a$", "ab", {0}, {{2, 0, 1}, {2, 1, 2}}},
      {"a$", "ba", {0}, {{0, 1, 1}, {2, 2, 2}}},
      // Answering 1 stops at once, with the end step's report.
      {"b", "abc", {1}, {{0, 1, 1}, {2, 1, 1}}},
      // Answering 0 to a match looks for the next one after it.
      {"ab", "abxab", {0}, {{0, 0, 1}, {0, 3, 4}, {2, 5, 5}}},
      // With a start anchor a failed attempt ends the scan.
      {"^ab", "ac", {0}, {{2, 0, 1}, {2, 0, 1}}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(check::show(scan(c.pattern, c.text, c.answers)), check::show(c.want))
        << c.pattern << " over " << c.text;
}

TEST_F(Automaton, AlwaysGoingOnSeesReachedThenEnded) {
  // Kind 0 when an accepting state is reached, kind 1 as soon as the next
  // state is not accepting (even if a longer match follows), then the
  // repeated kind-2 calls of a dead state and of the end.
  EXPECT_EQ(check::show(scan("(ab)+", "xababy", {2})),
            "(0,1,2)(1,1,2)(0,1,4)(1,1,4)(2,1,5)(2,1,6)(2,1,6)(2,1,6)");
}

TEST_F(Automaton, CaseBlindRanges) {
  qorxattr a{};
  a.mask_qorxattr = QORXATTR_MATCH;
  a.match_qorxattr = qorxicmatch;
  ASSERT_EQ(qorxset(ctx(), env_, &a), 0u);
  EXPECT_EQ(check::show(scan("[a-c]", "B", {0})), "(0,0,0)(2,1,1)");
  EXPECT_EQ(check::show(scan("[a-c]", "D", {0})), "(2,0,1)");
}

TEST_F(Automaton, FieldsAfterRuns) {
  qorf *fa = compile("{ab}|{cd}");
  ASSERT_NE(fa, nullptr);
  EXPECT_EQ(qorfgstate(ctx(), env_, fa), 1) << "after a reset: the root's firstpos";
  int32_t tag = -1;
  EXPECT_EQ(qorfgtagged(ctx(), env_, fa, &tag), 0);
  EXPECT_EQ(tag, 0);
  Recorder r{{1}};
  const std::string text = "xxcd";
  qorfrun(ctx(), env_, fa, text.data(), 4, QORF_MBTEXT, Recorder::callback,
          reinterpret_cast<uintptr_t>(&r));
  EXPECT_EQ(qorfgstate(ctx(), env_, fa), 2) << "a scan clears the state";
  EXPECT_EQ(qorfgmstart(ctx(), env_, fa), 2);
  EXPECT_EQ(qorfgmfinish(ctx(), env_, fa), 3);
  EXPECT_EQ(qorfgtagged(ctx(), env_, fa, &tag), 1);
  EXPECT_EQ(tag, 2);
  // A run that ends in no accepting state keeps the old finish and tag.
  Recorder r2{{0}};
  qorfrun(ctx(), env_, fa, "zz", 2, QORF_MBTEXT, Recorder::callback,
          reinterpret_cast<uintptr_t>(&r2));
  EXPECT_EQ(qorfgmfinish(ctx(), env_, fa), 3);
  EXPECT_EQ(qorfgtagged(ctx(), env_, fa, &tag), 1);
  EXPECT_EQ(tag, 2);
}

TEST_F(Automaton, OnlyMatchedPositionsMarkTheNextState) {
  // In the state {a, b} both positions are accepting-adjacent; on the code
  // a only the first matches, so the tag must be a's, not b's.
  qorf *fa = compile("{a}|{b}");
  ASSERT_NE(fa, nullptr);
  qorl *s = qorlcopy(ctx(), fa->state_qorf);
  fa->tag_qorf = 0;
  qorl *next = qorfdelta(ctx(), env_, fa, s, 'a');
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->accept_qorl, 1);
  EXPECT_EQ(fa->tag_qorf, 1);
  qorldestroy(ctx(), next);
  // A code that no position matches gives the null state and leaves the
  // tag alone.
  s = qorlcopy(ctx(), fa->state_qorf);
  EXPECT_EQ(qorfdelta(ctx(), env_, fa, s, 'z'), nullptr);
  EXPECT_EQ(fa->tag_qorf, 1);
  // Through a whole scan, fast or plain, the same.
  Recorder r{{1}};
  qorfrun(ctx(), env_, fa, "a", 1, QORF_MBTEXT, Recorder::callback, reinterpret_cast<uintptr_t>(&r));
  int32_t tag = 0;
  qorfgtagged(ctx(), env_, fa, &tag);
  EXPECT_EQ(tag, 1);
}

TEST_F(Automaton, NextStateAndItsHelpers) {
  qorf *fa = compile("ab*");
  qorl *start = fa->state_qorf;
  qorl *s = qorfdelta(ctx(), env_, fa, qorlcopy(ctx(), start), 'a');
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->accept_qorl, 0);
  s = qorfdelta(ctx(), env_, fa, s, 'b');
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->accept_qorl, 1);
  // The end-of-pattern position matches the code 0 and follows nothing:
  // an empty state, not the null one.
  s = qorfdelta(ctx(), env_, fa, s, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->list_qorl->count_qolp, 0);
  EXPECT_EQ(qorfdelta(ctx(), env_, fa, s, 'a'), nullptr);
  EXPECT_EQ(start->refs_qorl, 1) << "the root's firstpos kept its one reference";

  qorl *acc = nullptr;
  const qornode *a = reinterpret_cast<const qornode *>(start->list_qorl->items_qolp[0]);
  EXPECT_EQ(qorffpadd(ctx(), &acc, a), 0u);
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(acc->list_qorl->count_qolp, 1);
  EXPECT_EQ(qorffpadd(ctx(), &acc, a), 0u);
  EXPECT_EQ(acc->list_qorl->count_qolp, 1) << "merging drops what is there";
  qorldestroy(ctx(), acc);

  int32_t kind = -1;
  uint8_t inmatch = 0;
  EXPECT_EQ(qorfcall(nullptr, &inmatch, nullptr, &kind, fa, 'a', 0), 0) << "no callback";
  EXPECT_EQ(qorfcall(nullptr, &inmatch, Recorder::callback, &kind, fa, 'a', 0), 1);
  EXPECT_EQ(kind, 2);
  inmatch = 1;
  EXPECT_EQ(qorfcall(nullptr, &inmatch, Recorder::callback, &kind, fa, 'a', 0), 1);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(inmatch, 0);
  qorl fake{};
  fake.accept_qorl = 1;
  EXPECT_EQ(qorfcall(&fake, &inmatch, Recorder::callback, &kind, fa, 'a', 'b'), 1);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(inmatch, 1);
  EXPECT_EQ(qorfcall(&fake, &inmatch, Recorder::callback, &kind, fa, 'a', 'b'), 0) << "extending";
  EXPECT_EQ(qorfcall(&fake, &inmatch, Recorder::callback, &kind, fa, 0, 0), 1);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(inmatch, 1);
  inmatch = 0;
  EXPECT_EQ(qorfcall(&fake, &inmatch, Recorder::callback, &kind, fa, 0, 0), 0) << "not at the end";
  fake.accept_qorl = 0;
  inmatch = 1;
  EXPECT_EQ(qorfcall(&fake, &inmatch, Recorder::callback, &kind, fa, 'a', 0), 1);
  EXPECT_EQ(kind, 1);

  // The state record's first word is no position number: nothing found.
  qorl *copy = qorlcopy(ctx(), start);
  qorfmaccept(ctx(), env_, fa, copy);
  EXPECT_EQ(copy->accept_qorl, 0);
  qorldestroy(ctx(), copy);
}

TEST_F(Automaton, MatchingPositionsAndRanges) {
  qorf *fa = compile("[a-e][%-#][b][a-\\w]");
  ASSERT_NE(fa, nullptr);
  const qolp *first = fa->state_qorf->list_qorl;
  const qornode *rl = reinterpret_cast<const qornode *>(first->items_qolp[0]);
  const qornode *range = rl->kids_qornode[0];
  EXPECT_EQ(qorfrange(ctx(), env_, range, 'c'), 1);
  EXPECT_EQ(qorfrange(ctx(), env_, range, 'f'), 0);
  EXPECT_EQ(qorfrlis(ctx(), env_, rl, 'e'), 1);
  EXPECT_EQ(qorfmatch(ctx(), env_, rl, 'a'), 1);
  // '%' is outside the alphabet: the walk goes from '!' up to '#'.
  const qornode *pct = reinterpret_cast<const qornode *>(rl->follow_qornode->list_qorl->items_qolp[0]);
  for (char c : std::string("%!\"#")) EXPECT_EQ(qorfmatch(ctx(), env_, pct, c), 1) << c;
  EXPECT_EQ(qorfmatch(ctx(), env_, pct, '$'), 0);
  // Ends of different kinds report the fault and match nothing.
  const qornode *b = reinterpret_cast<const qornode *>(pct->follow_qornode->list_qorl->items_qolp[0]);
  const qornode *mixed = reinterpret_cast<const qornode *>(b->follow_qornode->list_qorl->items_qolp[0]);
  qoxerclear(ctx());
  EXPECT_EQ(qorfmatch(ctx(), env_, mixed, 'a'), 0);
  EXPECT_EQ(qoxercode(ctx()), QORF_NODE);
  // A node that is not a position is refused the same way.
  qoxerclear(ctx());
  EXPECT_EQ(qorfmatch(ctx(), env_, fa->tree_qorf->root_qorn, 'a'), 0);
  EXPECT_EQ(qoxercode(ctx()), QORF_NODE);
}

uint32_t successor_to_zero(qoxctx *, const uint8_t *, uint32_t code) {
  return code == 'c' ? 0 : code + 1;
}

TEST_F(Automaton, RangeWalksEnd) {
  // A successor that yields 0 ends the walk even though hi is not reached.
  qorxattr a{};
  a.mask_qorxattr = QORXATTR_SUCC;
  a.succ_qorxattr = successor_to_zero;
  ASSERT_EQ(qorxset(ctx(), env_, &a), 0u);
  EXPECT_EQ(check::show(scan("[a-z]", "d", {0})), "(2,0,1)");
  EXPECT_EQ(check::show(scan("[a-z]", "c", {0})), "(0,0,0)(2,1,1)");
  // An order table that goes round in a circle: the default successor's
  // walk still ends.
  uint8_t order[256] = {};
  order['a'] = 63;  // successor 'a' again
  a.mask_qorxattr = QORXATTR_SUCC | QORXATTR_ORDER;
  a.succ_qorxattr = qorxsucc;
  a.order_qorxattr = order;
  ASSERT_EQ(qorxset(ctx(), env_, &a), 0u);
  EXPECT_EQ(qorxsucc(ctx(), order, 'a'), uint32_t('a'));
  EXPECT_EQ(check::show(scan("[a-z]", "a", {0})), "(0,0,0)(2,1,1)");
  EXPECT_EQ(check::show(scan("[a-z]", "b", {0})), "(2,0,1)");
}

TEST_F(Automaton, CompileFromEveryForm) {
  EXPECT_EQ(qorfcreate(ctx(), env_, "a", 0, QORF_MBTEXT), nullptr);
  EXPECT_EQ(qoxernerrors(ctx()), 0);
  const uint32_t c32[] = {'a', 'b', '*'};
  const uint16_t c16[] = {'a', 'b', '*'};
  for (int form : {QORF_CODES, QORF_CODES3}) {
    qorf *fa = qorfcreate(ctx(), env_, c32, 3, form);
    ASSERT_NE(fa, nullptr);
    EXPECT_EQ(fa->tokens_qorf->count_qortarr, 4);
    qorfdestroy(ctx(), env_, fa);
  }
  qorf *fa = qorfcreate(ctx(), env_, c16, 3, QORF_WIDE);
  ASSERT_NE(fa, nullptr);
  qorfdestroy(ctx(), env_, fa);
  // Form 0 reads exactly the given length.
  fa = qorfcreate(ctx(), env_, "ab*XYZ", 3, QORF_MBTEXT);
  ASSERT_NE(fa, nullptr);
  EXPECT_EQ(fa->tokens_qorf->count_qortarr, 4);
  qorfdestroy(ctx(), env_, fa);
  fa = qorfcreate(ctx(), env_, "ab*", NLS_NUL, QORF_MBTEXT);
  ASSERT_NE(fa, nullptr);
  EXPECT_EQ(fa->tokens_qorf->count_qortarr, 4);
  qorfdestroy(ctx(), env_, fa);
  EXPECT_EQ(qorfcreate(ctx(), env_, "a", 1, 7), nullptr);
  EXPECT_EQ(qorfcreate(ctx(), env_, "a(", 2, QORF_MBTEXT), nullptr);
  EXPECT_EQ(qoxernerrors(ctx()), 0) << "a pattern that does not parse pushes nothing";
  // A non-empty error stack makes compiling fail.
  qoxer0push(ctx(), QOL_RANGE);
  EXPECT_EQ(qorfcreate(ctx(), env_, "a", 1, QORF_MBTEXT), nullptr);
  qoxerclear(ctx());
  EXPECT_EQ(qorfcreate(ctx(), nullptr, "a", 1, QORF_MBTEXT), nullptr);
  EXPECT_EQ(qoxercode(ctx()), QORX_NOENV);
}

TEST(AutomatonUtf8, PatternsAndTextsInCharacters) {
  test::ScopedEnv cs("QO_CHARSET", "UTF-8");
  auto ctx = test::make_context();
  qorxenv *env = qorxcreate(ctx.get(), nullptr);
  // Two characters in four bytes: the codes are what the conversion
  // delivers, not its byte count.
  const std::string p = "\xC3\xA9\xC3\xA8*";
  qorf *fa = qorfcreate(ctx.get(), env, p.data(), int32_t(p.size()), QORF_MBTEXT);
  ASSERT_NE(fa, nullptr);
  EXPECT_EQ(fa->tokens_qorf->count_qortarr, 4);
  EXPECT_EQ(fa->tokens_qorf->toks_qortarr[0].code_qortok, 0xE9u);
  Recorder r{{0}};
  const std::string text = "x\xC3\xA9\xC3\xA8y";
  qorfrun(ctx.get(), env, fa, text.data(), int32_t(text.size()), QORF_MBTEXT, Recorder::callback,
          reinterpret_cast<uintptr_t>(&r));
  // Positions count characters: the match is characters 1 and 2.  The
  // star makes the pattern nullable, so the end of the text starts one
  // more attempt, at 4.
  EXPECT_EQ(check::show(r.events), "(0,1,2)(2,4,4)");
  qorfdestroy(ctx.get(), env, fa);
  qorxdestroy(ctx.get(), env);
}

TEST(AutomatonShift, ShiftBytesAreNoCharacters) {
  test::ScopedEnv cs("QO_CHARSET", "X-SHIFT-TEST");
  auto ctx = test::make_context();
  qorxenv *env = qorxcreate(ctx.get(), nullptr);
  const uint32_t pat[] = {0x2422, 'b'};
  qorf *fa = qorfcreate(ctx.get(), env, pat, 2, QORF_CODES);
  ASSERT_NE(fa, nullptr);
  Recorder r{{0}};
  // a, shift-out, 0x24 0x22, shift-in, b
  const std::string text = "a\x0E\x24\x22\x0F" "b";
  qorfrun(ctx.get(), env, fa, text.data(), int32_t(text.size()), QORF_MBTEXT, Recorder::callback,
          reinterpret_cast<uintptr_t>(&r));
  EXPECT_EQ(check::show(r.events), "(0,1,2)(2,3,3)");
  // The same text through qorfgetc, one character at a time.
  qorfrdr rdr{};
  rdr.text_qorfrdr = text.data();
  rdr.form_qorfrdr = QORF_MBTEXT;
  rdr.count_qorfrdr = nls_iter_init(text.data(), int32_t(text.size()), &rdr.it_qorfrdr,
                                    ctx->charset_qoxctx, &ctx->nlsenv_qoxctx, 0);
  rdr.len_qorfrdr = int32_t(text.size());
  std::vector<uint32_t> got;
  for (uint32_t c; (c = qorfgetc(ctx.get(), reinterpret_cast<uintptr_t>(&rdr))) != 0;)
    got.push_back(c);
  EXPECT_EQ(got, (std::vector<uint32_t>{'a', 0x2422, 'b'}));
  EXPECT_EQ(rdr.count_qorfrdr, int32_t(text.size()));
  qorfdestroy(ctx.get(), env, fa);
  qorxdestroy(ctx.get(), env);
}

uint32_t read_string(qoxctx *, uintptr_t arg) {
  auto *p = reinterpret_cast<const char **>(arg);
  const char c = **p;
  if (c) ++*p;
  return static_cast<uint8_t>(c);
}

TEST_F(Automaton, ReadFunctionIsAskedInTheProtocolsOrder) {
  qorf *fa = compile("b");
  const char *text = "abcd";
  Recorder r{{1}};
  qorfcrun(ctx(), env_, fa, read_string, reinterpret_cast<uintptr_t>(&text), Recorder::callback,
           reinterpret_cast<uintptr_t>(&r));
  EXPECT_EQ(check::show(r.events), "(0,1,1)(2,1,1)");
  // c and its lookahead: a, b, then c as b's lookahead; d is never read.
  EXPECT_EQ(*text, 'd');
}

TEST_F(Automaton, StoreFollowsTheEnvironment) {
  qorf *fa = compile("[a-c]x");
  Recorder r1{{0}};
  qorfrun(ctx(), env_, fa, "Bx", 2, QORF_MBTEXT, Recorder::callback,
          reinterpret_cast<uintptr_t>(&r1));
  EXPECT_EQ(r1.events[0].kind, 2);
  // Switching to case-blind matching between runs changes the outcome.
  qorxattr a{};
  a.mask_qorxattr = QORXATTR_MATCH;
  a.match_qorxattr = qorxicmatch;
  qorxset(ctx(), env_, &a);
  Recorder r2{{0}};
  qorfrun(ctx(), env_, fa, "Bx", 2, QORF_MBTEXT, Recorder::callback,
          reinterpret_cast<uintptr_t>(&r2));
  EXPECT_EQ(r2.events[0].kind, 0);
  // So does a change to the order table's contents, in place: with 'a'
  // followed by 'c' the walk from a to c skips b.
  a.match_qorxattr = qorxscmatch;
  qorxset(ctx(), env_, &a);
  env_->order_qorxenv['a'] = 65;
  Recorder r3{{0}};
  qorfrun(ctx(), env_, fa, "bx", 2, QORF_MBTEXT, Recorder::callback,
          reinterpret_cast<uintptr_t>(&r3));
  EXPECT_EQ(r3.events[0].kind, 2);
  env_->order_qorxenv['a'] = 64;
  Recorder r4{{0}};
  qorfrun(ctx(), env_, fa, "bx", 2, QORF_MBTEXT, Recorder::callback,
          reinterpret_cast<uintptr_t>(&r4));
  EXPECT_EQ(r4.events[0].kind, 0);
  // Escape members changed in place.
  static uint32_t members[] = {'q'};
  qorxeadd(ctx(), env_, 'k', members, 1);
  qorf *esc = compile("\\kz");
  Recorder r5{{0}};
  qorfrun(ctx(), env_, esc, "qz", 2, QORF_MBTEXT, Recorder::callback,
          reinterpret_cast<uintptr_t>(&r5));
  EXPECT_EQ(r5.events[0].kind, 0);
  members[0] = 'r';
  Recorder r6{{0}};
  qorfrun(ctx(), env_, esc, "qz", 2, QORF_MBTEXT, Recorder::callback,
          reinterpret_cast<uintptr_t>(&r6));
  EXPECT_EQ(r6.events[0].kind, 2);
}

TEST_F(Automaton, StoreFollowsTheMatchFunctionBackAndForth) {
  // A kept store answers the next run without looking again at how it was
  // made; every switch of the match function between runs must still be
  // seen, and a store that filled up must not be taken as it stands.
  qorf *fa = compile("[a-c]x");
  auto first_kind = [&](const char *text) {
    Recorder r{{0}};
    qorfrun(ctx(), env_, fa, text, static_cast<int32_t>(std::strlen(text)), QORF_MBTEXT,
            Recorder::callback, reinterpret_cast<uintptr_t>(&r));
    return r.events.empty() ? -1 : r.events[0].kind;
  };
  qorxattr a{};
  a.mask_qorxattr = QORXATTR_MATCH;
  for (int round = 0; round < 3; ++round) {
    a.match_qorxattr = qorxscmatch;
    qorxset(ctx(), env_, &a);
    EXPECT_EQ(first_kind("Bx"), 2) << round;
    EXPECT_EQ(first_kind("bx"), 0) << round;
    a.match_qorxattr = qorxicmatch;
    qorxset(ctx(), env_, &a);
    EXPECT_EQ(first_kind("Bx"), 0) << round;
  }
  a.match_qorxattr = qorxscmatch;
  qorxset(ctx(), env_, &a);
  qo::regex::set_state_limit_for_testing(1);
  EXPECT_EQ(first_kind("bx"), 0);
  EXPECT_EQ(first_kind("bb bx"), 2);
  qo::regex::set_state_limit_for_testing(0);
  EXPECT_EQ(first_kind("bx"), 0);
  EXPECT_EQ(first_kind("Bx"), 2);
}

TEST_F(Automaton, StoreFollowsInPlaceChangesOfWhatRangesDependOn) {
  auto first_kind = [&](qorf *fa, const char *text) {
    Recorder r{{0}};
    qorfrun(ctx(), env_, fa, text, static_cast<int32_t>(std::strlen(text)), QORF_MBTEXT,
            Recorder::callback, reinterpret_cast<uintptr_t>(&r));
    return r.events.empty() ? -1 : r.events[0].kind;
  };
  // y does not come before b: the walk runs on to the last character.
  qorf *wrap = compile("[y-b]x");
  EXPECT_EQ(first_kind(wrap, "|x"), 0);
  const uint32_t last = env_->last_qorxenv;
  env_->last_qorxenv = 'z';
  EXPECT_EQ(first_kind(wrap, "|x"), 2);
  env_->last_qorxenv = last;
  EXPECT_EQ(first_kind(wrap, "|x"), 0);
  // A code near the end of the order table: its entry says where the walk
  // from it goes on.
  qorf *high = compile("[\xF5-b]x");
  EXPECT_EQ(first_kind(high, "!x"), 0);
  env_->order_qorxenv[0xF5] = 64;  // the index of 'a': the walk goes on at 'b'
  EXPECT_EQ(first_kind(high, "!x"), 2);
  EXPECT_EQ(first_kind(high, "bx"), 0);
  env_->order_qorxenv[0xF5] = 0;
  EXPECT_EQ(first_kind(high, "!x"), 0);
}

TEST_F(Automaton, StoreFollowsInPlaceChangesOfEveryOrderEntry) {
  // The store checks only the parts of the order table that its ranges'
  // walks read.  Changing any one entry in place must leave a kept
  // automaton answering as one compiled afresh under the changed table.
  const char *const patterns[] = {"[a-c]x", "[c-a]x", "[0-9]+x", "[a-cx-z]x", "[~d-f]x"};
  std::string text;
  for (int i = 0; i < QORX_ALPHABET_SIZE; ++i) text += std::string{qorxtbl[i], 'x', ' '};
  text += "\xF5x\x80x";
  auto events = [&](qorf *fa) {
    Recorder r{{0}};
    qorfrun(ctx(), env_, fa, text.data(), static_cast<int32_t>(text.size()), QORF_MBTEXT,
            Recorder::callback, reinterpret_cast<uintptr_t>(&r));
    return r.events;
  };
  for (const char *p : patterns) {
    qorf *kept = compile(p);
    ASSERT_NE(kept, nullptr) << p;
    const Events baseline = events(kept);
    for (int entry = 0; entry < 256; ++entry) {
      const uint8_t was = env_->order_qorxenv[entry];
      for (const uint8_t v : {uint8_t{0}, uint8_t{30}, uint8_t{93}}) {
        if (v == was) continue;
        env_->order_qorxenv[entry] = v;
        qoxerclear(ctx());
        qorf *fresh = qorfcreate(ctx(), env_, p, static_cast<int32_t>(std::strlen(p)), QORF_MBTEXT);
        ASSERT_NE(fresh, nullptr);
        const Events want = events(fresh);
        qorfdestroy(ctx(), env_, fresh);
        EXPECT_EQ(events(kept), want) << p << " entry " << entry << " = " << int{v};
        env_->order_qorxenv[entry] = was;
        EXPECT_EQ(events(kept), baseline) << p << " entry " << entry << " restored";
      }
      if (HasFailure()) return;
    }
  }
}

struct Nested {
  qoxctx *ctx;
  qorxenv *env;
  qorf *fa;
  int depth = 0;
  Events inner;
};

int32_t nested_callback(qoxctx *ctx, int32_t kind, uintptr_t arg, int32_t start, int32_t end) {
  auto *n = reinterpret_cast<Nested *>(arg);
  if (n->depth == 0 && kind == 0) {
    ++n->depth;
    Recorder r{{0}};
    qorfrun(ctx, n->env, n->fa, "xab", 3, QORF_MBTEXT, Recorder::callback,
            reinterpret_cast<uintptr_t>(&r));
    n->inner = r.events;
    --n->depth;
  }
  (void)start;
  (void)end;
  return 0;
}

TEST_F(Automaton, CallbackMayRunTheSameAutomaton) {
  qorf *fa = compile("ab");
  Nested n{ctx(), env_, fa};
  qorfrun(ctx(), env_, fa, "abab", 4, QORF_MBTEXT, nested_callback, reinterpret_cast<uintptr_t>(&n));
  EXPECT_EQ(check::show(n.inner), "(0,1,2)(2,3,3)");
}

TEST_F(Automaton, CallbackSeesTheAutomatonsPosition) {
  qorf *fa = compile("b");
  Recorder r{{0}};
  r.fa = fa;
  qorfrun(ctx(), env_, fa, "aab", 3, QORF_MBTEXT, Recorder::callback,
          reinterpret_cast<uintptr_t>(&r));
  EXPECT_EQ(r.positions, (std::vector<int32_t>{2, 3}));
}

TEST(AutomatonMemory, CompileSweep) {
  test::FaultHooks hooks;
  qoxattr a = hooks.attr();
  auto ctx = test::make_context(&a);
  qorxenv *env = qorxcreate(ctx.get(), nullptr);
  const size_t base = hooks.live_blocks();
  const std::string pat = "^({x}|[a-c~]|\\w)*(de)+f$";
  const std::string good = "^({x}|[~a-c]|\\w)*(de)+f$";
  for (const std::string &p : {pat, good}) {
    for (long n = 1;; ++n) {
      qoxerclear(ctx.get());
      hooks.fail_at(n);
      qorf *fa = qorfcreate(ctx.get(), env, p.data(), int32_t(p.size()), QORF_MBTEXT);
      const bool fired = hooks.fired();
      hooks.disarm();
      if (!fired) {
        EXPECT_EQ(fa != nullptr, p == good);
        if (fa) {
          // The automaton runs and is released completely.
          Recorder r{{0}};
          qorfrun(ctx.get(), env, fa, "xdef", 4, QORF_MBTEXT, Recorder::callback,
                  reinterpret_cast<uintptr_t>(&r));
          qorfdestroy(ctx.get(), env, fa);
        }
        break;
      }
      EXPECT_EQ(fa, nullptr) << n;
      EXPECT_EQ(hooks.live_blocks(), base) << "failure at " << n;
      EXPECT_NE(qoxercode(ctx.get()), 0u) << n;
    }
  }
  EXPECT_EQ(hooks.live_blocks(), base);
  qorxdestroy(ctx.get(), env);
}

TEST(AutomatonMemory, ScanUnderFailingHooksEndsCleanly) {
  test::FaultHooks hooks;
  qoxattr a = hooks.attr();
  auto ctx = test::make_context(&a);
  qorxenv *env = qorxcreate(ctx.get(), nullptr);
  const size_t base = hooks.live_blocks();
  const std::string p = "(a|b)*c";
  for (long n = 1; n < 60; ++n) {
    qoxerclear(ctx.get());
    qorf *fa = qorfcreate(ctx.get(), env, p.data(), int32_t(p.size()), QORF_MBTEXT);
    ASSERT_NE(fa, nullptr);
    hooks.fail_at(n, test::FaultMode::kFromThenOn);
    Recorder r{{0}};
    EXPECT_EQ(qorfrun(ctx.get(), env, fa, "ababcabc", 8, QORF_MBTEXT, Recorder::callback,
                      reinterpret_cast<uintptr_t>(&r)),
              2u);
    hooks.disarm();
    qorfdestroy(ctx.get(), env, fa);
    EXPECT_EQ(hooks.live_blocks(), base) << n;
  }
  qorxdestroy(ctx.get(), env);
}

}  // namespace
}  // namespace qo::regex

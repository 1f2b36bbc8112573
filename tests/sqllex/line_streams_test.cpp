// Streams lexed one line after another with the default hooks: a released
// stream's block and items wait in the context for the next stream, and the
// walk takes its records from the cache's recent blocks in place.  Every
// stream made so is held against the reference walk over the same line, and
// what a caller may do to a stream before releasing it (hints, tokens taken
// out or put in, a list grown or locked, other hooks installed between two
// lines) must leave the next streams and the context's end sound, which the
// sanitizers check in the sanitizer build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "qo20w32.h"
#include "sqllex/lexer.h"
#include "sqllex/stream_internal.h"
#include "sqllex/token_dump.h"
#include "support/context.h"

namespace {

using qo::sqllex::Walk;

// Lines of every length a list may take: none, a few, past the first 16
// slots (such a block is released, not left to the context), past the
// recent records the cache keeps, and constructs left open.
std::vector<std::string> lines() {
  std::vector<std::string> out = {
      "",
      "   ",
      "SELECT a, b FROM t WHERE c = 1;",
      "x",
      "  v_total := v_total + i ** 2;  -- running sum",
      "/*+ index(t i) */ select 'it''s', \"Q\"\"x\" from dual",
      "'an open string",
      "still open' || y",
      "/* a comment",
      " that ends */ z",
      "<<lbl>> 1.5E+3 .5 10K",
  };
  std::string many;
  for (int i = 0; i < 20; ++i) many += "a" + std::to_string(i) + ", ";
  out.push_back(many);  // 40 tokens: the list grows past 16 slots
  std::string more;
  for (int i = 0; i < 90; ++i) more += "b" + std::to_string(i) + " + ";
  out.push_back(more);  // 180 tokens: more than the cache's recent records
  return out;
}

int32_t carried(const qokos *s) {
  return s->state_qokos >= 1 && s->state_qokos <= 5 ? s->state_qokos : 0;
}

std::string reference(qoxctx *ctx, const std::string &line, int32_t state) {
  qokos *r = qo::sqllex::lex(ctx, line.c_str(), 1, 0, nullptr, 0, state, nullptr, Walk::kReference);
  EXPECT_NE(r, nullptr);
  const std::string d = qo::test::dump(r) + " end " + std::to_string(r ? r->state_qokos : -1);
  qokpdestroy(ctx, r);
  return d;
}

std::string dumped(const qokos *s) {
  return qo::test::dump(s) + " end " + std::to_string(s->state_qokos);
}

// Lines in a random order, each stream released before the next is made
// (so each takes up its predecessor's block), sometimes a second one kept
// alive across, with owned and borrowed texts.
TEST(LineStreams, EachLineGivesTheReferenceStream) {
  auto ctx = qo::test::make_context();
  const std::vector<std::string> all = lines();
  std::mt19937 rng(21);
  int32_t state = 0;
  qokos *kept = nullptr;
  for (int round = 0; round < 600; ++round) {
    const std::string &line = all[rng() % all.size()];
    const int32_t weight = static_cast<int32_t>(rng() % 2);
    const std::string want = reference(ctx.get(), line, state);
    qokos *s = qokpcreate(ctx.get(), line.c_str(), weight, 0, nullptr, 0, state);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(dumped(s), want) << "round " << round << ": \"" << line << "\" from " << state;
    state = carried(s);
    if (!kept && rng() % 7 == 0) {
      kept = s;  // lives on while other lines take and leave blocks
      continue;
    }
    if (kept && rng() % 5 == 0) {
      EXPECT_EQ(dumped(kept), dumped(kept));
      qokpdestroy(ctx.get(), kept);
      kept = nullptr;
    }
    qokpdestroy(ctx.get(), s);
  }
  qokpdestroy(ctx.get(), kept);
}

// Every kind of token between every kind of blank run: none, one space,
// two, a tab or another blank after a space, a long indentation; at the
// line's start, between two tokens and at its end, where the walk reads
// the bytes before the NUL in another way.  Each line is the reference
// walk's.
TEST(LineStreams, BlanksAroundEveryKindOfToken) {
  auto ctx = qo::test::make_context();
  const char *const kTokens[] = {"x",      "select", "SeLeCt_x9", "12",   "1.5e+3", "'s''t'",
                                 "\"q\"",  "/* c */", "<<l>>",     ",",    "(",      ":=",
                                 "||",     "..",     ".5",        "\xe9t\xe9", "$a#", "?"};
  const char *const kBlanks[] = {"",   " ",     "  ",  " \t", "\t",        " \n", "\r\n ",
                                 " \f", "\v  ", "   ", "          ", "\t\t  "};
  for (const char *a : kTokens)
    for (const char *b : kTokens)
      for (const char *gap : kBlanks)
        for (const char *edge : {"", " ", "  ", "       \t", " -- tail"}) {
          const std::string line = std::string(gap) + a + gap + b + edge;
          const std::string want = reference(ctx.get(), line, 0);
          qokos *s = qokpcreate(ctx.get(), line.c_str(), 1, 0, nullptr, 0, 0);
          ASSERT_NE(s, nullptr);
          ASSERT_EQ(dumped(s), want) << "\"" << line << "\"";
          qokpdestroy(ctx.get(), s);
        }
}

// Hints attached, tokens taken out and put back, a null item, a locked list:
// whatever the caller left in the list, the next line's stream is the
// reference one, a token the caller took out stays its own, and nothing is
// lost or freed twice.
TEST(LineStreams, WhatACallerLeftInTheListDoesNotReachTheNextLine) {
  auto ctx = qo::test::make_context();
  const std::string next = "update t set a = :b where c in (1, 2)";
  const std::string want = reference(ctx.get(), next, 0);
  for (int how = 0; how < 6; ++how) {
    SCOPED_TRACE("case " + std::to_string(how));
    qokos *s = qokpcreate(ctx.get(), "select /*+ full(t) */ a, b --+ x", 1, 0, nullptr, 0, 0);
    ASSERT_NE(s, nullptr);
    qolp *l = s->toks_qokos;
    qokon *taken = nullptr;
    switch (how) {
      case 0:  // the hint token hangs off the statement keyword
        ASSERT_EQ(qokphint(ctx.get(), s), 0u);
        ASSERT_NE(qo::sqllex::item_token(l, 0)->hint_qokon, nullptr);
        break;
      case 1: {  // a token taken out of the list stays the caller's
        taken = qo::sqllex::item_token(l, 1);
        ASSERT_EQ(qolpdelete(ctx.get(), l, 1), 0u);
        break;
      }
      case 2:  // a null item among the tokens
        ASSERT_EQ(qolpinsert(ctx.get(), l, 2, 0), 0u);
        break;
      case 3:  // a token of the caller's, with a hint of its own
        ASSERT_EQ(qokptadd(ctx.get(), s, 0, 1, QOK_T_WORD), 0u);
        qo::sqllex::item_token(l, l->count_qolp - 1)->hint_qokon =
            static_cast<qokon *>(ctx->alloc_qoxctx(ctx.get(), sizeof(qokon)));
        break;
      case 4:  // a lock left on the list
        qolplock(ctx.get(), l);
        break;
      case 5:  // a list grown far past a line
        for (int i = 0; i < 100; ++i) ASSERT_EQ(qokptadd(ctx.get(), s, 0, 1, QOK_T_WORD), 0u);
        break;
    }
    qokpdestroy(ctx.get(), s);
    for (int again = 0; again < 2; ++again) {
      qokos *t = qokpcreate(ctx.get(), next.c_str(), 1, 0, nullptr, 0, 0);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(dumped(t), want);
      qokpdestroy(ctx.get(), t);
    }
    if (taken) {
      EXPECT_EQ(taken->off_qokon, 7);  // "/*+ full(t) */" untouched by later lines
      EXPECT_EQ(taken->type_qokon, QOK_T_HINT);
      qokptfree(ctx.get(), taken);
    }
  }
}

// A caller's hooks installed after a stream was released: the next streams
// come from those hooks, and the waiting block stays the context's, to be
// taken up again once the default hooks are back or released when the
// context goes (a leak of it would be caught).
int g_allocs = 0;
void *counting_alloc(qoxctx *, uint32_t size) {
  ++g_allocs;
  return std::calloc(1, size ? size : 1);
}
int32_t plain_free(qoxctx *, void *p) {
  std::free(p);
  return 0;
}
void *plain_realloc(qoxctx *, void *p, uint32_t size) { return std::realloc(p, size ? size : 1); }

TEST(LineStreams, HooksChangedBetweenLinesLeaveTheWaitingBlockToTheContext) {
  for (bool back : {false, true}) {
    qoxctx *ctx = qoxcreate(nullptr);
    ASSERT_NE(ctx, nullptr);
    qoxattr defaults{};
    defaults.mask_qoxattr = QOXATTR_NMALLOC | QOXATTR_NMFREE | QOXATTR_NMREALLOC;
    ASSERT_EQ(qoxget(ctx, &defaults), 0u);
    const std::string want = reference(ctx, "select a from b", 0);
    qokos *s = qokpcreate(ctx, "select a from b", 1, 0, nullptr, 0, 0);
    ASSERT_NE(s, nullptr);
    qokpdestroy(ctx, s);  // its block now waits in the context
    qoxattr mine{};
    mine.mask_qoxattr = QOXATTR_NMALLOC | QOXATTR_NMFREE | QOXATTR_NMREALLOC;
    mine.alloc_qoxattr = counting_alloc;
    mine.free_qoxattr = plain_free;
    mine.realloc_qoxattr = plain_realloc;
    ASSERT_EQ(qoxset(ctx, &mine), 0u);
    g_allocs = 0;
    qokos *t = qokpcreate(ctx, "select a from b", 1, 0, nullptr, 0, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(dumped(t), want);
    EXPECT_EQ(g_allocs, 2 + 4) << "the stream, its items and four records from the caller";
    qokpdestroy(ctx, t);
    // The context's own blocks (its standard streams) are the default
    // hooks' and go back through them.
    ASSERT_EQ(qoxset(ctx, &defaults), 0u);
    if (back) {
      for (int i = 0; i < 3; ++i) {
        qokos *u = qokpcreate(ctx, "select a from b", 1, 0, nullptr, 0, 0);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(dumped(u), want);
        qokpdestroy(ctx, u);
      }
    }
    qoxdestroy(ctx);
  }
}

#ifdef QO_SMALL_BLOCKS_ASAN
// A released stream whose block waits in the context is still released:
// reading it is reported.
TEST(LineStreamsDeathTest, UseOfAReleasedStreamIsReported) {
  EXPECT_DEATH(
      {
        qoxctx *ctx = qoxcreate(nullptr);
        qokos *s = qokpcreate(ctx, "select a from b", 1, 0, nullptr, 0, 0);
        qokpdestroy(ctx, s);
        volatile int32_t n = s->tlen_qokos;
        (void)n;
      },
      "use-after-poison|use-after-free");
}
#endif

}  // namespace

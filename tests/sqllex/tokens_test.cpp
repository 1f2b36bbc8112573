// Token streams: the stream and token accessors, token values, the gaps
// between tokens, ranges and their deletion, and closed copies in the
// shift-sensitive character set.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/nls.h"
#include "sqllex/token_dump.h"
#include "support/context.h"
#include "support/fault_context.h"
#include "support/fault_hooks.h"

namespace {

using qo::test::FaultHooks;

// A test makes its streams through lex and must not destroy them itself: made_ keeps each pointer,
// and TearDown destroys it once. gtest builds a new fixture for each test, so no stream or error
// record carries over from one test to the next.
class Tokens : public ::testing::Test {
 protected:
  // Weight 0 gives the stream its own copy of the text. With weight 1 the stream points at the
  // caller's bytes, so pass a literal or something else that outlives TearDown.
  qokos *lex(const char *text, int32_t weight = 0) {
    qokos *s = qokpcreate(ctx_.get(), text, weight, 0, nullptr, 0, 0);
    made_.push_back(s);
    return s;
  }
  // Runs while ctx_ still exists. The streams need their context to be released, so this cannot be
  // left to the destruction of the members.
  void TearDown() override {
    for (qokos *s : made_) qokpdestroy(ctx_.get(), s);
  }
  qoxctx *ctx() { return ctx_.get(); }
  qo::test::ContextPtr ctx_ = qo::test::make_context();
  std::vector<qokos *> made_;
};

// The comment opened in the text does not end, so the stream has two tokens, "a" and the open
// comment, and its end state is 1 instead of 0.
TEST_F(Tokens, StreamGetters) {
  qokos *s = lex("a /* b", 1);
  int32_t state = -1, mode = -1, weight = -1, n = -1;
  char *text = nullptr;
  qokosget(ctx(), s, &state, &mode, &weight, &text, &n);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(weight, 1);
  EXPECT_STREQ(text, "a /* b");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(qokosgstate(ctx(), s), 1);
  EXPECT_EQ(qokosgmode(ctx(), s), 0);
  EXPECT_EQ(qokosgweight(ctx(), s), 1);
  // Both sides are char pointers, so this compares addresses: the two getters hand out the same
  // pointer to the text, not separate copies.
  EXPECT_EQ(qokosgtext(ctx(), s), text);
  EXPECT_EQ(qokosgnumtokens(ctx(), s), 2);
  // Each output is optional. A caller may pass null for the ones it does not want, here for all
  // five at once.
  qokosget(ctx(), s, nullptr, nullptr, nullptr, nullptr, nullptr);
  // A null stream writes nothing and reads as zeros.
  qokosget(ctx(), nullptr, &state, &mode, &weight, &text, &n);
  // The 1 is left from the first call; had the null stream written zeros, it would be gone.
  EXPECT_EQ(state, 1);
  EXPECT_EQ(qokosgstate(ctx(), nullptr), 0);
  EXPECT_EQ(qokosgtext(ctx(), nullptr), nullptr);
  EXPECT_EQ(qokosgnumtokens(ctx(), nullptr), 0);
}

// The stream's weight decides what setting a text does: a stream of weight 0 copies it, one of
// weight 1 keeps the pointer. Tokens are not lexed again in either case, so their offsets still
// describe the old text.
TEST_F(Tokens, SetTextCopiesOrKeeps) {
  qokos *own = lex("abc");
  EXPECT_EQ(qokosset(ctx(), own, "longer text"), 0u);
  EXPECT_STREQ(own->text_qokos, "longer text");
  EXPECT_EQ(own->tlen_qokos, 11);
  EXPECT_EQ(qokosgnumtokens(ctx(), own), 1);  // tokens untouched
  EXPECT_EQ(qokosset(ctx(), own, nullptr), 0u);
  EXPECT_EQ(own->text_qokos, nullptr);
  EXPECT_EQ(own->tlen_qokos, 0);
  // Token 0 is still in the list but there is no text for its offset to point into, so the answer
  // is null and not a pointer computed from null.
  EXPECT_EQ(qokongcontents(ctx(), own, 0), nullptr);
  const char *mine = "kept";
  qokos *light = lex("abc", 1);
  EXPECT_EQ(qokosset(ctx(), light, mine), 0u);
  // An address comparison: equal contents would not be enough to show that no copy was made.
  EXPECT_EQ(light->text_qokos, mine);
  EXPECT_EQ(light->tlen_qokos, 4);
}

TEST(TokensMemory, SetTextFailureLeavesTheStream) {
  FaultHooks hooks;
  hooks.set_push_on_failure(false);
  qoxattr a = hooks.attr();
  qoxctx *ctx = qoxcreate(&a);
  // Counted after the context is made, so the context's own blocks are part of the base and the
  // later comparison sees only what the stream took.
  const size_t base = hooks.live_blocks();
  qokos *s = qokpcreate(ctx, "abc", 0, 0, nullptr, 0, 0);
  char *old = s->text_qokos;
  // The stream has weight 0, so setting a text needs a block for the copy, and that request is the
  // one made to fail. The old text may be let go only once the new copy exists, which is why
  // pointer and length must be unchanged afterwards.
  hooks.fail_at(1);
  EXPECT_EQ(qokosset(ctx, s, "new"), QOK_TEXT);
  hooks.disarm();
  EXPECT_EQ(qoxernerrors(ctx), 0);  // nothing pushed
  EXPECT_EQ(s->text_qokos, old);
  EXPECT_EQ(s->tlen_qokos, 3);
  qokpdestroy(ctx, s);
  EXPECT_EQ(hooks.live_blocks(), base);
  qoxdestroy(ctx);
}

// The two blanks put "x" at offset 6 + 2 = 8. Reading a token with qokonget also moves the list's
// cursor to it, so code that walks by the cursor is affected by such a read.
TEST_F(Tokens, TokenGettersAndTheCursor) {
  qokos *s = lex("select  x");
  int32_t type = 0, off = 0, len = 0;
  char *at = nullptr;
  EXPECT_EQ(qokonget(ctx(), s, 1, &type, &off, &len, &at), 0u);
  EXPECT_EQ(type, 403);
  EXPECT_EQ(off, 8);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(at, s->text_qokos + 8);
  EXPECT_EQ(s->toks_qokos->cur_qolp, 1);
  EXPECT_EQ(qokonget(ctx(), s, 0, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(s->toks_qokos->cur_qolp, 0);
  EXPECT_EQ(qokongtype(ctx(), s, 0), 86);
  EXPECT_EQ(qokongoffset(ctx(), s, 1), 8);
  EXPECT_EQ(qokonglength(ctx(), s, 0), 6);
  EXPECT_EQ(qokongcontents(ctx(), s, 0), s->text_qokos);
  // With two tokens, 2 is the first index past the end. Only qokonget reports the range error as
  // its result; the single getters answer 0 or null, which a caller has to tell apart from real
  // values itself.
  for (int32_t bad : {-1, 2, 100}) {
    EXPECT_EQ(qokonget(ctx(), s, bad, &type, &off, &len, &at), QOL_RANGE);
    EXPECT_EQ(qokongtype(ctx(), s, bad), 0);
    EXPECT_EQ(qokonglength(ctx(), s, bad), 0);
    EXPECT_EQ(qokongcontents(ctx(), s, bad), nullptr);
  }
}

// qokongvalue works on plain bytes and a length, without a stream. It returns the number of bytes
// written and adds no terminator, so results are compared by count and not as C strings.
TEST(TokenValue, Unquoting) {
  auto ctx = qo::test::make_context();
  struct Case {
    std::string text;
    int32_t size;
    int32_t unquote;
    std::string value;
  };
  // For example 'it''s' is 7 bytes: the outer quotes go and the inner pair becomes one, leaving 4.
  // For 'abcd' with size 3 the bytes read are the quote, a and b, so only 2 are written although
  // the buffer had room for a third.
  const Case cases[] = {
      {"'it''s'", 20, 1, "it's"},
      {"'it''s'", 20, 0, "'it''s'"},
      {"ab'", 20, 1, "ab"},    // a continuation line: the quote closes, nothing opens
      {"'abcd'", 3, 1, "ab"},  // the size bounds the read position
      {"\"a\"\"b\"", 20, 1, "a\"b"},
      {"'a\"\"b'", 20, 1, "a\"\"b"},  // only the opening quote's pairs collapse
      {"a''b", 20, 1, "a''b"},        // no opening quote: no pairs collapse
      {"'ab", 20, 1, "ab"},
      {"''", 20, 1, ""},
      {"'", 20, 1, ""},
      {"''''", 20, 1, "'"},
      {"'''", 20, 1, "'"},
      {"plain", 3, 0, "pla"},
      {"plain", 0, 0, ""},
  };
  for (const Case &c : cases) {
    char buf[32];
    // The filler makes a stray write visible. The largest size is 20 and the buffer has 32 bytes,
    // so buf[n] is inside the buffer in each case.
    std::memset(buf, '#', sizeof buf);
    const int32_t n = qokongvalue(ctx.get(), c.text.c_str(), static_cast<int32_t>(c.text.size()),
                                  397, buf, c.size, c.unquote);
    EXPECT_EQ(std::string(buf, n), c.value) << c.text;
    EXPECT_EQ(buf[n], '#') << "no NUL is written: " << c.text;
  }
  // An empty token reads nothing, not even the byte before it.
  char buf[4] = {'#', '#', '#', '#'};
  // Starting at text + 1 puts a quote just before the empty token. Code that looked for a closing
  // quote at length - 1 would find that one.
  const char text[] = "'x'";
  EXPECT_EQ(qokongvalue(ctx.get(), text + 1, 0, 397, buf, 4, 1), 0);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(qokongvalue(ctx.get(), nullptr, 3, 397, buf, 4, 1), 0);
  EXPECT_EQ(qokongvalue(ctx.get(), text, 3, 397, nullptr, 4, 1), 0);
}

// The search starts at the given index, that index included, and returns the first token of the
// type or -1. A start outside the list also gives -1, even though "a" and "c" still have type 403.
TEST_F(Tokens, SetTypeAndFind) {
  qokos *s = lex("a b c b");
  qokonset(ctx(), s, 1, 500);
  qokonset(ctx(), s, 3, 500);
  qokonset(ctx(), s, 9, 500);  // no such token: nothing happens
  EXPECT_EQ(qokongtype(ctx(), s, 1), 500);
  EXPECT_EQ(qokonfind(ctx(), s, 0, 500), 1);
  EXPECT_EQ(qokonfind(ctx(), s, 2, 500), 3);
  EXPECT_EQ(qokonfind(ctx(), s, 4, 500), -1);
  EXPECT_EQ(qokonfind(ctx(), s, 40, 403), -1);
  EXPECT_EQ(qokonfind(ctx(), s, -1, 403), -1);
  EXPECT_EQ(qokonfind(ctx(), s, 0, 403), 0);
  EXPECT_EQ(qoxmlbegin(ctx()), 0u);  // inside a caller's transaction too
  qokonset(ctx(), s, 0, 501);
  qoxmlend(ctx());
  EXPECT_EQ(qokongtype(ctx(), s, 0), 501);
}

// Index i means the gap after token i, and -1 the one before the first token. The tokens lie at
// offsets 2, 6 and 10 of 13 bytes, so the gaps are 2, 3, 3 and 2 bytes long.
TEST_F(Tokens, WhiteSpaceAndGaps) {
  qokos *s = lex("  a \t b\n\n c  ");
  char buf[8];
  EXPECT_EQ(qokonwhite(ctx(), s, -1, buf, sizeof buf), 2);  // before the first token
  EXPECT_EQ(std::string(buf, 2), "  ");
  EXPECT_EQ(qokonwhite(ctx(), s, 0, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), " \t ");
  EXPECT_EQ(qokonwhite(ctx(), s, 1, buf, 2), 3);  // the whole run, even past the buffer
  EXPECT_EQ(std::string(buf, 2), "\n\n");
  // With no buffer the call only measures. As the result can exceed the buffer size, a caller must
  // not take it as the number of bytes copied.
  EXPECT_EQ(qokonwhite(ctx(), s, 1, nullptr, 0), 3);
  EXPECT_EQ(qokonwhite(ctx(), s, 2, buf, sizeof buf), 2);
  EXPECT_EQ(qokonwhite(ctx(), s, 7, buf, sizeof buf), 2);  // beyond the last: the last
  EXPECT_EQ(qokonwlen(ctx(), s, -1), 2);
  EXPECT_EQ(qokonwlen(ctx(), s, 0), 3);
  EXPECT_EQ(qokonwlen(ctx(), s, 1), 3);
  EXPECT_EQ(qokonwlen(ctx(), s, 2), 2);  // the trailing text
  EXPECT_EQ(qokonwlen(ctx(), s, 9), 2);
  // Without tokens the whole text counts as one gap, whichever index is asked for.
  qokos *none = lex("   ");
  EXPECT_EQ(qokonwhite(ctx(), none, 0, buf, sizeof buf), 3);
  EXPECT_EQ(qokonwlen(ctx(), none, 0), 3);
  EXPECT_EQ(qokonwlen(ctx(), none, -1), 3);
  // Here the tokens remain but the text is gone, so there is nothing to measure and the result is
  // 0.
  qokos *bare = lex("a b");
  qokosset(ctx(), bare, nullptr);
  EXPECT_EQ(qokonwhite(ctx(), bare, 0, buf, sizeof buf), 0);
  qokos *tight = lex("a,b");
  EXPECT_EQ(qokonwhite(ctx(), tight, 0, buf, sizeof buf), 0);
  EXPECT_EQ(qokonwlen(ctx(), tight, 0), 0);
}

TEST_F(Tokens, RangesTheirLengthsAndTexts) {
  qokos *s = lex("aa  bbb c dd");  // offsets 0, 4, 8, 10
  struct Case {
    int32_t a, b, how, len;
    const char *text;
  };
  // In how, 2 includes token a and 1 includes token b; an excluded end contributes only the gap
  // next to it. For tokens 0 to 3 with how 1 the range runs from offset 2, the end of "aa", to 12,
  // which is 10 bytes. A reversed range, or one token with both ends excluded, is empty.
  const Case cases[] = {
      {1, 1, 3, 3, "bbb"},
      {1, 1, 0, 0, ""},
      {1, 2, 0, 1, " "},
      {1, 2, 3, 5, "bbb c"},
      {0, 3, 0, 8, "  bbb c "},
      {0, 3, 1, 10, "  bbb c dd"},
      {0, 3, 2, 10, "aa  bbb c "},
      {0, 3, 3, 12, "aa  bbb c dd"},
      {3, 0, 3, 0, ""},
      {2, 1, 0, 0, ""},
      {1, 0, 2, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b) + " how " + std::to_string(c.how));
    EXPECT_EQ(qokorlen(ctx(), s, c.a, c.b, c.how), c.len);
    char buf[32];
    const int32_t n = qokorassemble(ctx(), s, c.a, c.b, c.how, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), c.text);
  }
  char small[3];
  // The copy stops at the buffer size and returns what was written, unlike qokonwhite, which
  // returns the full run.
  EXPECT_EQ(qokorassemble(ctx(), s, 0, 3, 3, small, 3), 3);
  EXPECT_EQ(std::string(small, 3), "aa ");
  EXPECT_EQ(qokorassemble(ctx(), s, 0, 3, 3, nullptr, 3), 0);
  EXPECT_EQ(qokorassemble(ctx(), s, 0, 3, 3, small, 0), 0);
  // An index past the last token gives 0, just as an empty range does; the error code on the
  // context is what tells the two apart.
  EXPECT_EQ(qokorlen(ctx(), s, 0, 9, 3), 0);
  EXPECT_EQ(qoxercode(ctx()), QOL_RANGE);
}

class TokenDeletion : public qo::test::FaultContextTest {
 protected:
  // Reads through the remaining tokens' offsets into the stream's own text. Deleting tokens must
  // therefore leave the text and those offsets alone, or the words would come out wrong.
  std::vector<std::string> texts(qokos *s) {
    std::vector<std::string> v;
    for (const auto &t : qo::test::tokens_of(s)) v.emplace_back(s->text_qokos + t.off, t.len);
    return v;
  }
};

TEST_F(TokenDeletion, RangesByHow) {
  struct Case {
    int32_t a, b, how;
    std::vector<std::string> left;
    uint32_t rc;
  };
  // how has the same bits as for the range lengths. With 1, 3 and how 0 only token 2 goes. An
  // excluded start of -1 begins at 0 and is accepted, whereas -2 would begin at -1 and is refused.
  // The end 5 is one past the last index, 4, and deletes nothing, not even tokens 2 to 4.
  const Case cases[] = {
      {1, 3, 2, {"a", "d", "e"}, 0},  // i .. j-1
      {1, 3, 0, {"a", "b", "d", "e"}, 0},
      {1, 3, 1, {"a", "b", "e"}, 0},
      {1, 3, 3, {"a", "e"}, 0},
      {-1, 1, 1, {"c", "d", "e"}, 0},  // a below 0 excluded: from 0
      {-2, 1, 1, {"a", "b", "c", "d", "e"}, QOL_RANGE},
      {-1, 1, 3, {"a", "b", "c", "d", "e"}, QOL_RANGE},
      {2, 5, 3, {"a", "b", "c", "d", "e"}, 0},  // to beyond the last: nothing
      {3, 1, 3, {"a", "b", "c", "d", "e"}, 0},  // reversed: nothing
      {2, 3, 0, {"a", "b", "c", "d", "e"}, 0},  // adjacent, both excluded: nothing
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b) + " how " + std::to_string(c.how));
    qokos *s = qokpcreate(ctx_, "a b c d e", 0, 0, nullptr, 0, 0);
    EXPECT_EQ(qokordelete(ctx_, s, c.a, c.b, c.how), c.rc);
    EXPECT_EQ(texts(s), c.left);
    qokpdestroy(ctx_, s);
    // Checked after each case, refused ones included: tokens deleted and tokens left must all have
    // been released by now.
    EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
  }
}

TEST_F(TokenDeletion, FreesHintTokensAndKeepsALockedListWhole) {
  qokos *s = qokpcreate(ctx_, "x; select /*+ h */ y; z", 0, 0, nullptr, 0, 0);
  ASSERT_EQ(qokphint(ctx_, s), 0u);
  // qokphint has moved the hint token from the list to the keyword at index 2, so from here on the
  // list alone does not show all the tokens that are allocated.
  const size_t with_hint = hooks_.live_blocks();
  EXPECT_EQ(qokordelete(ctx_, s, 2, 2, 3), 0u);  // the keyword with its hint
  // Two blocks fewer for one list entry: the keyword's record and the hint record hanging from it.
  EXPECT_EQ(hooks_.live_blocks(), with_hint - 2);
  EXPECT_EQ(texts(s), (std::vector<std::string>{"x", ";", "y", ";", "z"}));
  qolplock(ctx_, s->toks_qokos);
  // The range covers all five tokens. The lock has to be noticed before the first token is
  // released, otherwise the list would keep pointers to freed records.
  EXPECT_EQ(qokordelete(ctx_, s, 0, 4, 3), QOL_LOCKED);
  qolpunlock(ctx_, s->toks_qokos);
  // Nothing the list holds was released.
  EXPECT_EQ(texts(s), (std::vector<std::string>{"x", ";", "y", ";", "z"}));
  qokpdestroy(ctx_, s);
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
}

// ---------------------------------------------------------------------------
// Shift-sensitive texts: what callers get is always a closed text.

TEST(TokensShifted, ClosedCopiesAndLengths) {
  // Declared before the context so that the variable is set while the context is made; being
  // destroyed in reverse order, the context also goes before the setting is undone.
  qo::test::ScopedEnv env("QO_CHARSET", "X-SHIFT-TEST");
  auto ctx = qo::test::make_context();
  // Word 0 starts shifted and ends unshifted; word 1 lies inside one run of
  // shifted characters after a shifted space; word 2 is plain.
  const char *text =
      "\x0E\x24\x30\x0F"
      "ab \x0E\x24\x31\x21\x21\x24\x32\x24\x33\x0F c";
  qokos *s = qokpcreate(ctx.get(), text, 0, 0, nullptr, 0, 0);
  ASSERT_EQ(qokosgnumtokens(ctx.get(), s), 4);
  std::vector<std::string> got;
  for (int32_t i = 0; i < 4; ++i) {
    int32_t len = 0;
    char *at = nullptr;
    ASSERT_EQ(qokonget(ctx.get(), s, i, nullptr, nullptr, &len, &at), 0u);
    got.emplace_back(at, len);
  }
  // The middle two tokens share one shifted run in the text, so neither has both shift bytes of
  // its own. The first gets the missing 0F and the second the missing 0E, giving lengths 4 and 6
  // where the characters alone take 2 and 4.
  EXPECT_EQ(got, (std::vector<std::string>{"\x0E\x24\x30\x0F"
                                           "ab",
                                           "\x0E\x24\x31\x0F", "\x0E\x24\x32\x24\x33\x0F", "c"}));
  // A token that needs no shift bytes added is returned in place, as a pointer into the stream's
  // text.
  EXPECT_EQ(qokongcontents(ctx.get(), s, 3), s->text_qokos + s->tlen_qokos - 1);
  // A range over shifted text is measured and copied closed.
  EXPECT_EQ(qokorlen(ctx.get(), s, 1, 2, 3), 10);
  char buf[32];
  const int32_t n = qokorassemble(ctx.get(), s, 1, 2, 3, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "\x0E\x24\x31\x21\x21\x24\x32\x24\x33\x0F");
  // The shifted ideographic space is white space.
  EXPECT_EQ(qokonwhite(ctx.get(), s, 1, nullptr, 0), 2);
  // The count now includes the shift bytes put round the blank. The measuring call without a
  // buffer gave 2, too few for this copy, so a buffer should be sized by qokonwlen, which agrees
  // on 4.
  EXPECT_EQ(qokonwhite(ctx.get(), s, 1, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "\x0E\x21\x21\x0F");
  EXPECT_EQ(qokonwlen(ctx.get(), s, 1), 4);
  qokpdestroy(ctx.get(), s);
}

}  // namespace

namespace {

// The records callers read and write directly keep their fields in the
// documented order.
template <class T>
constexpr bool in_order(std::initializer_list<size_t> offsets) {
  size_t last = 0;
  // The first offset has no predecessor and is accepted whatever it is; comparing it with the
  // initial 0 would reject a field at the start of a record.
  bool first = true;
  for (size_t o : offsets) {
    // Equal offsets fail as well, so two fields sharing storage do not pass.
    if (!first && o <= last) return false;
    last = o;
    first = false;
  }
  return true;
}

// in_order accepts any starting offset, so the place of the first field needs its own check.
static_assert(offsetof(qokon, type_qokon) == 0);
static_assert(in_order<qokon>({offsetof(qokon, type_qokon), offsetof(qokon, off_qokon),
                               offsetof(qokon, len_qokon), offsetof(qokon, hint_qokon)}));
// Only the order is fixed here. Padding and pointer size may differ between platforms without
// failing the build.
static_assert(in_order<qokos>({offsetof(qokos, state_qokos), offsetof(qokos, mode_qokos),
                               offsetof(qokos, text_qokos), offsetof(qokos, tlen_qokos),
                               offsetof(qokos, toks_qokos), offsetof(qokos, weight_qokos)}));
static_assert(in_order<qokpkw>({offsetof(qokpkw, name_qokpkw), offsetof(qokpkw, type_qokpkw),
                                offsetof(qokpkw, len_qokpkw)}));
static_assert(in_order<qokpxsym>({offsetof(qokpxsym, text_qokpxsym),
                                  offsetof(qokpxsym, len_qokpxsym),
                                  offsetof(qokpxsym, type_qokpxsym)}));
static_assert(
    in_order<qokaattr>({offsetof(qokaattr, mask_qokaattr), offsetof(qokaattr, text_qokaattr),
                        offsetof(qokaattr, weight_qokaattr), offsetof(qokaattr, mode_qokaattr),
                        offsetof(qokaattr, action_qokaattr), offsetof(qokaattr, word_qokaattr),
                        offsetof(qokaattr, state_qokaattr), offsetof(qokaattr, xsyms_qokaattr),
                        offsetof(qokaattr, dialect_qokaattr)}));
static_assert(in_order<qokawrap>({offsetof(qokawrap, action_qokawrap),
                                  offsetof(qokawrap, word_qokawrap),
                                  offsetof(qokawrap, ctx_qokawrap)}));
static_assert(in_order<qoupe>({offsetof(qoupe, kind_qoupe), offsetof(qoupe, value_qoupe),
                               offsetof(qoupe, free_qoupe), offsetof(qoupe, arg_qoupe),
                               offsetof(qoupe, name_qoupe)}));

// The multibyte recognisers read an NLS reader: the transition function,
// the lookahead and the symbol recogniser at a reader's position.
TEST(TokensShifted, RecognisersReadTheReader) {
  qo::test::ScopedEnv env("QO_CHARSET", "UTF-8");
  auto ctx = qo::test::make_context();
  const char *text = "\xC3\xA9<=.5";
  nlsiter r;
  // The 6 is a length in bytes: two for the first letter, then one each for the four characters
  // after it.
  nls_iter_init_read(text, 6, &r, ctx->charset_qoxctx, &ctx->nlsenv_qoxctx);
  int32_t k = 0;
  EXPECT_EQ(qokpdelta(ctx.get(), 0, nullptr, 0, 0, &k, &r, 0, 0, nullptr), 13);  // a letter
  nlsiter next;
  char c = 'x';
  // Looking ahead fills a second reader and leaves r where it was. The distance between them is 2
  // because the letter under r takes two bytes.
  EXPECT_EQ(qokplookahead(ctx.get(), 0, nullptr, 0, &r, &c, &next), 0);
  EXPECT_EQ(c, '<');
  EXPECT_EQ(next.pos_nlsiter, r.pos_nlsiter + 2);
  int32_t type = 0;
  // The result is the length of the symbol, 2 for "<=", and its type comes back through the
  // pointer.
  EXPECT_EQ(qokpisp(ctx.get(), 0, nullptr, 0, &type, &next, nullptr), 2);
  EXPECT_EQ(type, 368);
  EXPECT_EQ(qokpmkywrhs(ctx.get(), 0, nullptr, 0, &type, &next, nullptr), 1);
  // The recognisers have not moved the reader, so two steps are needed to pass "<" and "=" and
  // reach the point of ".5".
  nls_iter_next(&next);
  nls_iter_next(&next);
  EXPECT_EQ(qokpdelta(ctx.get(), 0, nullptr, 0, 0, &k, &next, 0, 0, nullptr), 19);  // ".5"
  EXPECT_EQ(qokpmnumrhs(ctx.get(), 0, nullptr, 0, &type, &next, nullptr), 0);
}

}  // namespace

// The syntax environment: defaults, attribute blocks, the alphabet and its
// successor, class escapes and the two match functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/context.h"
#include "tests/regex/fixture.h"
#include "support/fault_hooks.h"

namespace qo::regex {
namespace {

// Pins down the observable contract of a syntax environment: its default tables, how attribute
// blocks are read in and out, how a code's successor is found, how class escapes are looked up and
// grown, and how two codes compare. Tests on the Syntax fixture work on its env_ and context, and
// several change env_ in place, so the steps within such a test depend on their order. The order
// table ties much of this together, since it maps a byte to its index in qorxtbl and the successor
// is the entry after that index. The UTF-8 and memory tests build contexts of their own, because
// they need a different charset or failing allocation hooks.
class Syntax : public RegexTest {};

TEST(Alphabet, OrderAndContents) {
  EXPECT_EQ(std::strlen(qorxtbl), 94u);
  EXPECT_EQ(qorxtbl[0], ' ');
  // The apostrophe stands at both 6 and 11, so mapping a character back to an index is ambiguous;
  // the order table has to settle on one of the two.
  EXPECT_EQ(qorxtbl[6], '\'');
  EXPECT_EQ(qorxtbl[11], '\'');
  EXPECT_EQ(qorxtbl[27], ',');
  EXPECT_EQ(qorxtbl[32], '@');
  EXPECT_EQ(qorxtbl[33], 'A');
  EXPECT_EQ(qorxtbl[64], 'a');
  EXPECT_EQ(qorxtbl[90], '|');
  EXPECT_EQ(qorxtbl[92], '\n');
  EXPECT_EQ(qorxtbl[93], '\t');
  for (char absent : {'%', '`', '{', '}'}) EXPECT_EQ(std::strchr(qorxtbl, absent), nullptr);
}

TEST_F(Syntax, Defaults) {
  const char specials[] = "()[]*+~^$|.\\-";
  // The loop relies on the first 13 special indexes following the order of this string; the
  // end-of-pattern and tag specials are checked by name instead.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(env_->special_qorxenv[i], uint32_t(specials[i])) << i;
  EXPECT_EQ(env_->special_qorxenv[QORX_ENDPATTERN], 0u);
  EXPECT_EQ(env_->special_qorxenv[QORX_TAGOPEN], uint32_t('{'));
  EXPECT_EQ(env_->special_qorxenv[QORX_TAGCLOSE], uint32_t('}'));
  EXPECT_EQ(env_->first_qorxenv, 0x20u);
  // First and last are the ends of the alphabet, not of a numeric range: space is entry 0 and tab
  // is entry 93, so last is numerically smaller than first.
  EXPECT_EQ(env_->last_qorxenv, 0x09u);
  EXPECT_EQ(env_->succ_qorxenv, qorxsucc);
  EXPECT_EQ(env_->match_qorxenv, qorxscmatch);
  EXPECT_EQ(env_->ownorder_qorxenv, 1);
  // The apostrophe takes its second index; bytes outside the alphabet 0.
  EXPECT_EQ(env_->order_qorxenv['\''], 11);
  EXPECT_EQ(env_->order_qorxenv['%'], 0);
  EXPECT_EQ(env_->order_qorxenv['z'], 89);
  ASSERT_EQ(env_->esc_qorxenv->count_qorxetab, 4);
  EXPECT_EQ(env_->esc_qorxenv->cap_qorxetab, 16);
  const char letters[] = "bntw";
  const int32_t counts[] = {1, 1, 1, 4};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(env_->esc_qorxenv->ents_qorxetab[i].letter_qorxesc, uint32_t(letters[i]));
    EXPECT_EQ(env_->esc_qorxenv->ents_qorxetab[i].count_qorxesc, counts[i]);
  }
  // The entry for w points at the environment's own array instead of a copy, so the two share a
  // lifetime. Its fourth member is code 0, which makes the end of the pattern a member of the
  // class.
  EXPECT_EQ(env_->esc_qorxenv->ents_qorxetab[3].members_qorxesc, env_->escw_qorxenv);
  EXPECT_EQ(env_->escw_qorxenv[3], 0u);
}

TEST_F(Syntax, Successor) {
  struct {
    // Each successor is qorxtbl[order[code] + 1]. The apostrophe has index 11, so '-' at 12
    // follows it; '%' has index 0 like the space, so it yields '!'. Tab is the last entry and
    // yields 0. Code 0x161 is looked up by its low byte 0x61, the letter a, and yields 'b'.
    uint32_t code, succ;
  } cases[] = {{'+', '\''}, {'\'', '-'}, {'%', '!'}, {'\t', 0}, {' ', '!'}, {'9', ':'},
               {'Z', '['}, {'z', '|'}, {'\n', '\t'}, {0x100 + 'a', 'b'}};
  for (const auto &c : cases) {
    EXPECT_EQ(qorxsucc(ctx(), env_->order_qorxenv, c.code), c.succ) << c.code;
    EXPECT_EQ(qorxgsucc(ctx(), env_, c.code), c.succ) << c.code;
  }
  // A caller's table may hold indexes past the alphabet: no successor.
  uint8_t order[256] = {};
  // 93 is the last valid index, so this is the boundary case, while 200 is well past the end.
  order['x'] = 93;
  order['y'] = 200;
  EXPECT_EQ(qorxsucc(ctx(), order, 'x'), 0u);
  EXPECT_EQ(qorxsucc(ctx(), order, 'y'), 0u);
  // A null order table falls back to the default order.
  EXPECT_EQ(qorxsucc(ctx(), nullptr, '+'), uint32_t('\''));
}

TEST_F(Syntax, AttributeBlockAtCreation) {
  uint8_t order[256];
  for (int i = 0; i < 256; ++i) order[i] = uint8_t(255 - i);
  qorxattr a{};
  a.mask_qorxattr = 0x1;  // still copies every field
  for (int i = 0; i < QORX_NSPECIAL; ++i) a.special_qorxattr[i] = 0x100 + i;
  a.first_qorxattr = 'a';
  a.last_qorxattr = 'z';
  a.succ_qorxattr = qorxsucc;
  a.order_qorxattr = order;
  a.match_qorxattr = qorxicmatch;
  a.matcharg_qorxattr = 77;
  qorxenv *env = qorxcreate(ctx(), &a);
  ASSERT_NE(env, nullptr);
  // Creation also writes to the caller's block: the mask comes back with every bit set, whatever
  // it held before.
  EXPECT_EQ(a.mask_qorxattr, 0xFFFFFFFFu);
  for (int i = 0; i < QORX_NSPECIAL; ++i) EXPECT_EQ(env->special_qorxenv[i], uint32_t(0x100 + i));
  EXPECT_EQ(env->first_qorxenv, uint32_t('a'));
  EXPECT_EQ(env->last_qorxenv, uint32_t('z'));
  EXPECT_EQ(env->order_qorxenv, order);
  // The flag is 0 because the table belongs to the caller. Here it is a stack array, which
  // destroying the environment must not free.
  EXPECT_EQ(env->ownorder_qorxenv, 0);
  EXPECT_EQ(env->match_qorxenv, qorxicmatch);
  EXPECT_EQ(env->matcharg_qorxenv, 77u);
  EXPECT_EQ(env->esc_qorxenv->count_qorxetab, 4);
  qorxattr out{};
  out.mask_qorxattr = QORXATTR_ALL;
  EXPECT_EQ(qorxget(ctx(), env, &out), 0u);
  EXPECT_EQ(std::memcmp(out.special_qorxattr, a.special_qorxattr, sizeof a.special_qorxattr), 0);
  EXPECT_EQ(out.order_qorxattr, order);
  EXPECT_EQ(out.matcharg_qorxattr, 77u);
  qorxdestroy(ctx(), env);  // leaves the caller's table alone
  EXPECT_EQ(order[0], 255);

  // A null match function makes creation fail as a whole, returning no environment and leaving the
  // error code in the context.
  a.match_qorxattr = nullptr;
  qoxerclear(ctx());
  EXPECT_EQ(qorxcreate(ctx(), &a), nullptr);
  EXPECT_EQ(qoxercode(ctx()), QORX_NOMATCH);
}

TEST_F(Syntax, SetAndGetFollowTheMask) {
  qorxattr a{};
  a.mask_qorxattr = QORXATTR_SPECIAL(QORX_STAR) | QORXATTR_LAST;
  a.special_qorxattr[QORX_STAR] = '#';
  // Filled in but left out of the mask, so the plus special must keep its default.
  a.special_qorxattr[QORX_PLUS] = '!';
  a.last_qorxattr = 'q';
  EXPECT_EQ(qorxset(ctx(), env_, &a), 0u);
  EXPECT_EQ(env_->special_qorxenv[QORX_STAR], uint32_t('#'));
  EXPECT_EQ(env_->special_qorxenv[QORX_PLUS], uint32_t('+'));
  EXPECT_EQ(env_->last_qorxenv, uint32_t('q'));

  // A refused block changes nothing.
  a.mask_qorxattr = QORXATTR_SPECIAL(QORX_STAR) | QORXATTR_MATCH;
  // The star bit is valid on its own; it must still not be applied, because the match field in the
  // same block is refused.
  a.special_qorxattr[QORX_STAR] = '@';
  a.match_qorxattr = nullptr;
  qoxerclear(ctx());
  EXPECT_EQ(qorxset(ctx(), env_, &a), QORX_NOMATCH);
  EXPECT_EQ(qoxercode(ctx()), QORX_NOMATCH);
  EXPECT_EQ(env_->special_qorxenv[QORX_STAR], uint32_t('#'));

  // Replacing an owned order table frees it (the leak check of the
  // sanitizer build sees it) and hands ownership to the caller.
  uint8_t order[256] = {};
  // The block still holds the null match function, but with the match bit clear it is not looked
  // at and the call succeeds.
  a.mask_qorxattr = QORXATTR_ORDER;
  a.order_qorxattr = order;
  EXPECT_EQ(qorxset(ctx(), env_, &a), 0u);
  EXPECT_EQ(env_->ownorder_qorxenv, 0);

  qorxattr g{};
  g.mask_qorxattr = QORXATTR_SPECIAL(QORX_PLUS);
  // A marker value: qorxget must write just the masked fields and leave this one at 5.
  g.special_qorxattr[QORX_STAR] = 5;
  EXPECT_EQ(qorxget(ctx(), env_, &g), 0u);
  EXPECT_EQ(g.special_qorxattr[QORX_PLUS], uint32_t('+'));
  EXPECT_EQ(g.special_qorxattr[QORX_STAR], 5u);
}

TEST_F(Syntax, NullEnvironment) {
  qorxattr a{};
  qoxerclear(ctx());
  EXPECT_EQ(qorxget(ctx(), nullptr, &a), QORX_NOENV);
  EXPECT_EQ(qoxernerrors(ctx()), 0) << "qorxget does not push";
  EXPECT_EQ(qorxset(ctx(), nullptr, &a), QORX_NOENV);
  EXPECT_EQ(qoxernerrors(ctx()), 1);
  // The results 0 here and below also occur with a valid environment, for a plain character or a
  // code without successor, so the error count is what tells the cases apart. It rises from 1 to
  // 3, one for each call.
  EXPECT_EQ(qorxispecial(ctx(), nullptr, '('), 0);
  EXPECT_EQ(qorxgsucc(ctx(), nullptr, 'a'), 0u);
  EXPECT_EQ(qoxernerrors(ctx()), 3);
  EXPECT_EQ(qoxercode(ctx()), QORX_NOENV);
  EXPECT_EQ(qorxdestroy(ctx(), nullptr), 0);
}

TEST_F(Syntax, Specials) {
  for (char c : std::string("()[]*+~^$|.\\-{}")) EXPECT_EQ(qorxispecial(ctx(), env_, c), 1) << c;
  EXPECT_EQ(qorxispecial(ctx(), env_, 0), 1) << "the end-of-pattern code is special";
  for (char c : std::string("a%@#_")) EXPECT_EQ(qorxispecial(ctx(), env_, c), 0) << c;
}

TEST_F(Syntax, ClassEscapes) {
  qorxesc *e = nullptr;
  EXPECT_EQ(qorxefind(ctx(), env_, 'w', &e), 1);
  EXPECT_EQ(e->count_qorxesc, 4);
  EXPECT_EQ(qorxefind(ctx(), env_, 'q', &e), 0);
  // The result pointer is optional; a caller may ask only whether the letter exists.
  EXPECT_EQ(qorxefind(ctx(), env_, 'n', nullptr), 1);
  EXPECT_EQ(qorxematch(ctx(), env_, 'w', '\t'), 1);
  EXPECT_EQ(qorxematch(ctx(), env_, 'w', 0), 1);
  EXPECT_EQ(qorxematch(ctx(), env_, 'w', 'x'), 0);
  // A letter with no entry matches nothing, not even itself.
  EXPECT_EQ(qorxematch(ctx(), env_, 'q', 'q'), 0);

  // Growth doubles the capacity; entries keep their order and the first
  // entry of a letter wins.
  static const uint32_t digits[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  static const uint32_t other[] = {'x'};
  // Four default entries plus 13 make 17, one more than the capacity of 16, so the last add forces
  // the table to grow to 32.
  for (uint32_t letter = 'A'; letter < 'A' + 13; ++letter)
    ASSERT_EQ(qorxeadd(ctx(), env_, letter, digits, 10), 0u);
  EXPECT_EQ(env_->esc_qorxenv->count_qorxetab, 17);
  EXPECT_EQ(env_->esc_qorxenv->cap_qorxetab, 32);
  ASSERT_EQ(qorxeadd(ctx(), env_, 'd', digits, 10), 0u);
  ASSERT_EQ(qorxeadd(ctx(), env_, 'd', other, 1), 0u);
  EXPECT_EQ(qorxematch(ctx(), env_, 'd', '7'), 1);
  EXPECT_EQ(qorxematch(ctx(), env_, 'd', 'x'), 0);
  // Dropping removes only the first entry of the letter, which uncovers the second one: 'x' now
  // matches.
  EXPECT_EQ(qorxedrop(ctx(), env_, 'd'), 0u);
  EXPECT_EQ(qorxematch(ctx(), env_, 'd', 'x'), 1);
  EXPECT_EQ(qorxedrop(ctx(), env_, 'b'), 0u);
  // The entry for b was at index 0; the later ones move down to close the gap and keep their
  // order.
  EXPECT_EQ(env_->esc_qorxenv->ents_qorxetab[0].letter_qorxesc, uint32_t('n'));
  // Dropping a letter that has no entry counts as success.
  EXPECT_EQ(qorxedrop(ctx(), env_, '?'), 0u);

  // A standalone table.
  qorxetab *t = qorxecreate(ctx(), 0);
  ASSERT_NE(t, nullptr);
  EXPECT_GE(t->cap_qorxetab, 1);
  EXPECT_EQ(qorxedestroy(ctx(), t), 0);
}

TEST_F(Syntax, MatchFunctions) {
  EXPECT_EQ(qorxscmatch(ctx(), 0, 'a', 'a'), 1);
  EXPECT_EQ(qorxscmatch(ctx(), 0, 'a', 'A'), 0);
  EXPECT_EQ(qorxicmatch(ctx(), 0, 'a', 'A'), 1);
  EXPECT_EQ(qorxicmatch(ctx(), 0, 0xE9, 0xC9), 1) << "e acute, ISO-8859-1";
  EXPECT_EQ(qorxicmatch(ctx(), 0, 'a', 'b'), 0);
  // Codes of 256 and more never index the 256-entry maps: 0x161 shares its
  // low byte with 'a' but is not the letter a.
  EXPECT_EQ(qorxicmatch(ctx(), 0, 0x161, 'A'), 0);
  EXPECT_EQ(qorxicmatch(ctx(), 0, 0x141, 'a'), 0);
}

TEST(SyntaxUtf8, CaseBlindBeyondTheByteRange) {
  // Set before the context is made, so that the context is created under this charset.
  test::ScopedEnv cs("QO_CHARSET", "UTF-8");
  auto ctx = test::make_context();
  EXPECT_EQ(qorxicmatch(ctx.get(), 0, 0x161, 0x160), 1) << "s caron";
  EXPECT_EQ(qorxicmatch(ctx.get(), 0, 0x3B1, 0x391), 1) << "alpha";
  EXPECT_EQ(qorxicmatch(ctx.get(), 0, 0x161, 'a'), 0);
  EXPECT_EQ(qorxicmatch(ctx.get(), 0, 'q', 'Q'), 1);
}

TEST(SyntaxMemory, CreateAndGrowUnderFailingHooks) {
  test::FaultHooks hooks;
  qoxattr a = hooks.attr();
  auto ctx = test::make_context(&a);
  ASSERT_NE(ctx, nullptr);
  // The context's own blocks are live already, so leaks are measured against this count and not
  // against zero.
  const size_t base = hooks.live_blocks();
  // Fails the first allocation, then the second, and so on until creation succeeds. Each failed
  // attempt must give back whatever it had obtained. Success at n means that n - 1 allocations
  // were made to fail, so n > 3 shows that at least three failure points were exercised.
  for (long n = 1;; ++n) {
    qoxerclear(ctx.get());
    hooks.fail_at(n);
    qorxenv *env = qorxcreate(ctx.get(), nullptr);
    hooks.disarm();
    if (env) {
      qorxdestroy(ctx.get(), env);
      EXPECT_GT(n, 3);
      break;
    }
    EXPECT_EQ(hooks.live_blocks(), base) << "failure at " << n;
    EXPECT_EQ(qoxercode(ctx.get()), QOXNM_ALLOC) << n;
  }
  qorxenv *env = qorxcreate(ctx.get(), nullptr);
  static const uint32_t m[] = {'x'};
  // Four defaults plus 12 fill the 16 slots exactly, so the next add has to reallocate, and that
  // is the call made to fail.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(qorxeadd(ctx.get(), env, 'A' + i, m, 1), 0u);
  qoxerclear(ctx.get());
  hooks.fail_at(1);
  EXPECT_EQ(qorxeadd(ctx.get(), env, 'Z', m, 1), QOXNM_REALLOC);
  hooks.disarm();
  EXPECT_EQ(env->esc_qorxenv->count_qorxetab, 16);
  EXPECT_EQ(env->esc_qorxenv->cap_qorxetab, 16);
  // L is the last of the 12 letters added, so finding it shows that the end of the table survived
  // the failed growth.
  EXPECT_EQ(qorxematch(ctx.get(), env, 'L', 'x'), 1) << "the table is intact";
  qorxdestroy(ctx.get(), env);
  EXPECT_EQ(hooks.live_blocks(), base);
}

}  // namespace
}  // namespace qo::regex

// Positions and their sets on small trees, and the position lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/context.h"
#include "tests/regex/fixture.h"
#include "support/fault_hooks.h"

namespace qo::regex {
namespace {

// Turns a list of node pointers into position numbers in list order. Nothing is sorted or
// deduplicated, so the expectations below check order and uniqueness as well. A null list and a
// list without storage both come out empty.
std::vector<int> positions(const qorl *l) {
  std::vector<int> out;
  if (!l || !l->list_qorl) return out;
  for (int32_t i = 0; i < l->list_qorl->count_qolp; ++i)
    out.push_back(reinterpret_cast<const qornode *>(l->list_qorl->items_qolp[i])->pos_qornode);
  return out;
}

// The fixture owns one automaton at a time. The tree from compile() and the nodes taken from it
// are reached through fa_, so use them only until the next compile() or TearDown().
class Positions : public RegexTest {
 protected:
  // Destroying the automaton needs ctx() and env_, so it happens before the base teardown.
  void TearDown() override {
    if (fa_) qorfdestroy(ctx(), env_, fa_);
    RegexTest::TearDown();
  }
  qorn *compile(const std::string &p) {
    if (fa_) qorfdestroy(ctx(), env_, fa_);
    fa_ = qorfcreate(ctx(), env_, p.data(), int32_t(p.size()), QORF_MBTEXT);
    return fa_ ? fa_->tree_qorf : nullptr;
  }
  // Every position in pre-order.
  static void collect(qornode *n, std::vector<qornode *> *out) {
    // A numbered node ends the descent, which leaves out the literals inside a bracket. Numbers
    // start at 1, so pos[i] in the tests is position i + 1.
    if (n->pos_qornode) {
      out->push_back(n);
      return;
    }
    for (int32_t i = 0; i < n->nkids_qornode; ++i) collect(n->kids_qornode[i], out);
  }
  std::vector<qornode *> positions_of(qorn *t) {
    std::vector<qornode *> out;
    collect(t->root_qorn, &out);
    return out;
  }

  qorf *fa_ = nullptr;
};

TEST_F(Positions, StarOverALiteralRun) {
  // The run "ab" is a single operand, so the star repeats both letters: b (2) is followed by a (1)
  // or the end of pattern (3).
  qorn *t = compile("ab*");
  ASSERT_NE(t, nullptr);
  const auto pos = positions_of(t);
  ASSERT_EQ(pos.size(), 3u);
  EXPECT_EQ(pos[0]->tok_qornode->code_qortok, uint32_t('a'));
  EXPECT_EQ(pos[2], t->end_qorn);
  EXPECT_EQ(positions(pos[0]->follow_qornode), (std::vector<int>{2}));
  EXPECT_EQ(positions(pos[1]->follow_qornode), (std::vector<int>{1, 3}));
  EXPECT_EQ(positions(pos[2]->follow_qornode), (std::vector<int>{}));
  EXPECT_EQ(positions(t->root_qorn->first_qornode), (std::vector<int>{1, 3}));
  // Of the three, b alone has the end position 3 among its followers, and accadj marks exactly
  // that.
  EXPECT_EQ(pos[1]->accadj_qornode, 1);
  EXPECT_EQ(pos[0]->accadj_qornode, 0);
  EXPECT_EQ(pos[2]->accadj_qornode, 0);
  EXPECT_EQ(t->root_qorn->nullable_qornode, 0) << "the end of pattern is a position";
}

TEST_F(Positions, TagsNumberTaggedGroups) {
  // Groups are numbered by their opening brace and a position takes the innermost one: c gets 3,
  // not 2. The letter d and the end of pattern lie outside the groups and keep 0.
  qorn *t = compile("{a}{b{c}}d");
  ASSERT_NE(t, nullptr);
  const auto pos = positions_of(t);
  ASSERT_EQ(pos.size(), 5u);
  EXPECT_EQ(pos[0]->tag_qornode, 1);
  EXPECT_EQ(pos[1]->tag_qornode, 2);
  EXPECT_EQ(pos[2]->tag_qornode, 3);
  EXPECT_EQ(pos[3]->tag_qornode, 0);
  EXPECT_EQ(pos[4]->tag_qornode, 0);
}

TEST_F(Positions, BracketContentsAreOnePosition) {
  qorn *t = compile("[~xy]z");
  ASSERT_NE(t, nullptr);
  const auto pos = positions_of(t);
  ASSERT_EQ(pos.size(), 3u);
  EXPECT_EQ(pos[0]->type_qornode, QORN_NEGATED);
  // Child 0 is the negation sign and child 1 the list. The whole bracket is position 1, z is 2 and
  // the end is 3.
  const qornode *rlist = pos[0]->kids_qornode[1];
  EXPECT_EQ(rlist->type_qornode, QORN_RANGELIST);
  EXPECT_EQ(rlist->pos_qornode, 0);
  EXPECT_EQ(rlist->first_qornode, nullptr) << "below a position nothing is annotated";
  EXPECT_EQ(qormlogleaf(ctx(), rlist), 0);
  EXPECT_EQ(qormlogleaf(ctx(), pos[0]), 1);
}

TEST_F(Positions, AnchorsAreInNoSet) {
  qorn *t = compile("^a*$");
  ASSERT_NE(t, nullptr);
  const auto pos = positions_of(t);
  ASSERT_EQ(pos.size(), 2u);
  for (qornode *p : pos) EXPECT_NE(p->tok_qornode->type_qortok, uint32_t(QORT_STARTANCHOR));
  EXPECT_EQ(t->root_qorn->kids_qornode[0]->first_qornode, nullptr);
  EXPECT_EQ(t->root_qorn->kids_qornode[2]->first_qornode, nullptr);
  // The concatenation is nullable but the end anchor adds nothing to the
  // root's firstpos.
  EXPECT_EQ(positions(t->root_qorn->first_qornode), (std::vector<int>{1}));
  EXPECT_EQ(qormand(t->root_qorn->kids_qornode[1]), 1);
}

TEST_F(Positions, AlternationAndConcatenationSets) {
  qorn *t = compile("(a|b*)c");
  ASSERT_NE(t, nullptr);
  const auto pos = positions_of(t);
  ASSERT_EQ(pos.size(), 4u);
  // b* may match nothing, so the group may too, and c (3) joins a (1) and b (2) as a possible
  // first position.
  EXPECT_EQ(positions(t->root_qorn->first_qornode), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(positions(pos[0]->follow_qornode), (std::vector<int>{3}));
  EXPECT_EQ(positions(pos[1]->follow_qornode), (std::vector<int>{2, 3}));
  EXPECT_EQ(positions(pos[2]->follow_qornode), (std::vector<int>{4}));
  const qornode *concat = t->root_qorn->kids_qornode[0];
  EXPECT_EQ(positions(concat->last_qornode), (std::vector<int>{3}));
  // The answer is 1 for a set that holds the end position 4, as c's followers do, and 0 for a null
  // set.
  EXPECT_EQ(qormcnull(ctx(), t, pos[2]->follow_qornode), 1);
  EXPECT_EQ(qormcnull(ctx(), t, pos[0]->follow_qornode), 0);
  EXPECT_EQ(qormcnull(ctx(), t, nullptr), 0);
}

TEST_F(Positions, PositionLists) {
  qorn *t = compile("abcd");
  const auto pos = positions_of(t);
  // The lists store node pointers as integers, not position numbers.
  auto item = [&](int i) { return reinterpret_cast<uintptr_t>(pos[i]); };
  const uintptr_t odd[] = {item(0), item(2)};
  const uintptr_t even[] = {item(1), item(2), item(3)};
  qorl *a = qorlcreate(ctx(), 2, odd);
  qorl *b = qorlcreate(ctx(), 3, even);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->refs_qorl, 1);
  // A copy is the same object with one more reference, so the first destroy just gives that
  // reference back and a stays usable.
  EXPECT_EQ(qorlcopy(ctx(), a), a);
  EXPECT_EQ(a->refs_qorl, 2);
  EXPECT_EQ(qorldestroy(ctx(), a), 0);
  EXPECT_EQ(a->refs_qorl, 1);
  EXPECT_EQ(qorlmerge(ctx(), a, b), 0u);
  EXPECT_EQ(positions(a), (std::vector<int>{1, 2, 3, 4})) << "the shared element is kept once";
  EXPECT_EQ(qorlcomp(ctx(), pos[0], pos[1]), -1);
  EXPECT_EQ(qorlcomp(ctx(), pos[1], pos[1]), 0);
  EXPECT_EQ(qorlcomp(ctx(), pos[3], pos[1]), 1);
  // With null items the count of 10 adds no entries: after b is appended, c equals b.
  qorl *c = qorlcreate(ctx(), 10, nullptr);
  EXPECT_EQ(qorlconcat(ctx(), c, b), 0u);
  EXPECT_EQ(qorlconcat(ctx(), c, nullptr), 0u);
  EXPECT_EQ(qorlequiv(ctx(), c, b), 1);
  EXPECT_EQ(qorlequiv(ctx(), c, a), 0);
  EXPECT_EQ(qorlmerge(ctx(), c, nullptr), 0u);
  // Stripping removes the storage but keeps the list object, so c still needs its own destroy.
  EXPECT_EQ(qorlstrip(ctx(), c), 0);
  EXPECT_EQ(c->list_qorl, nullptr);
  EXPECT_EQ(positions(c), (std::vector<int>{}));
  qorldestroy(ctx(), a);
  qorldestroy(ctx(), b);
  qorldestroy(ctx(), c);
}

TEST_F(Positions, JoinAndFollowHelpers) {
  qorn *t = compile("a|bc");
  // The path runs from the concatenation through the unit to the alternation. Its operands are
  // children 0 and 2, with the operator between them, hence the indexes passed below.
  const qornode *alt = t->root_qorn->kids_qornode[0]->kids_qornode[0]->kids_qornode[0];
  ASSERT_EQ(alt->type_qornode, QORN_ALTERNATION);
  qorl *j = qormconcat(ctx(), alt, 0, 2, QORM_FIRSTPOS);
  EXPECT_EQ(positions(j), (std::vector<int>{1, 2}));
  qorldestroy(ctx(), j);
  j = qormconcat(ctx(), alt, 0, 2, QORM_LASTPOS);
  EXPECT_EQ(positions(j), (std::vector<int>{1, 3}));
  qorldestroy(ctx(), j);
  j = qormconcat(ctx(), alt, 2, 2, QORM_FOLLOWPOS);
  EXPECT_EQ(positions(j), (std::vector<int>{})) << "a unit has no followpos";
  qorldestroy(ctx(), j);
  // Neither a nor bc can match nothing, so no child is nullable.
  EXPECT_EQ(qormor(alt), 0);
}

TEST(PositionsMemory, CompileUnderFailingHooks) {
  EXPECT_GT(compile_under_failing_hooks("{a}(b|c)*[d-f]+g$"), 20);
}

}  // namespace
}  // namespace qo::regex

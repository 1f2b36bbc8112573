// The sets of a tree kept in one store (the shared form qormcreate makes)
// held against the copying form, in which every joined set is a list of
// its own: the same tree, the same lists field by field (items, count,
// capacity, cursor, lock, reference count, which nodes share a list), and
// the same scans, on random patterns and on word lists.  Then what only the
// store has to get right: list calls that change a tree's set, sets that
// outlive their tree, allocation failures, and a 20,000-word alternation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "regex/positions.h"
#include "regex/set_store.h"
#include "support/context.h"
#include "support/counting_hooks.h"
#include "support/fault_hooks.h"
#include "tests/regex/compare.h"
#include "tests/regex/fixture.h"

namespace qo::regex {
namespace {

std::vector<uint32_t> codes_of(const std::string &s) {
  return std::vector<uint32_t>(s.begin(), s.end());
}

// A pattern compiled into an automaton whose tree carries the sets of the
// chosen form (qorfcreate makes the shared form; the copying form replaces
// it before the first run).
qorf *compile(qoxctx *ctx, qorxenv *env, const std::string &p, SetForm form) {
  const std::vector<uint32_t> codes = codes_of(p);
  qorf *fa = qorfcreate(ctx, env, codes.data(), static_cast<int32_t>(codes.size()), QORF_CODES);
  if (!fa || form == SetForm::kShared) return fa;
  fa->state_qorf = nullptr;
  qormdestroy(ctx, fa->tree_qorf, nullptr);
  if (annotate(ctx, fa->tree_qorf, form) != 0) {
    qorfdestroy(ctx, env, fa);
    return nullptr;
  }
  qorfreset(ctx, env, fa);
  return fa;
}

std::vector<qornode *> preorder(qornode *root) {
  std::vector<qornode *> out;
  std::vector<qornode *> stack{root};
  while (!stack.empty()) {
    qornode *n = stack.back();
    stack.pop_back();
    out.push_back(n);
    for (int32_t k = n->nkids_qornode - 1; k >= 0; --k) stack.push_back(n->kids_qornode[k]);
  }
  return out;
}

// Compares two annotated trees of the same pattern; empty when every node
// and every list agrees.
class TreeComparison {
 public:
  std::string run(qorn *a, qorn *b) {
    const std::vector<qornode *> na = preorder(a->root_qorn), nb = preorder(b->root_qorn);
    if (na.size() != nb.size()) return "tree sizes differ";
    for (size_t i = 0; i < na.size(); ++i) {
      index_a_[na[i]] = static_cast<long>(i);
      index_b_[nb[i]] = static_cast<long>(i);
    }
    for (size_t i = 0; i < na.size(); ++i) {
      const qornode *x = na[i], *y = nb[i];
      const std::string at = "node " + std::to_string(i) + ": ";
      if (x->pos_qornode != y->pos_qornode || x->tag_qornode != y->tag_qornode ||
          x->type_qornode != y->type_qornode || x->nullable_qornode != y->nullable_qornode ||
          x->accadj_qornode != y->accadj_qornode)
        return at + "fields differ";
      const char *names[] = {"firstpos", "followpos", "lastpos"};
      const qorl *la[] = {x->first_qornode, x->follow_qornode, x->last_qornode};
      const qorl *lb[] = {y->first_qornode, y->follow_qornode, y->last_qornode};
      for (int s = 0; s < 3; ++s)
        if (std::string d = same_list(la[s], lb[s]); !d.empty()) return at + names[s] + ": " + d;
    }
    return {};
  }

 private:
  std::string same_list(const qorl *x, const qorl *y) {
    if (!x || !y) return x == y ? "" : "one is null";
    // The same list must stand for the same list everywhere: sharing is
    // part of what a caller sees (reference counts, one cursor).
    auto [it, fresh] = pairs_.emplace(x, y);
    if (it->second != y) return "shared differently";
    auto [jt, fresh_b] = pairs_back_.emplace(y, x);
    if (jt->second != x) return "shared differently";
    if (!fresh) return {};
    if (x->unused_qorl != y->unused_qorl || x->accept_qorl != y->accept_qorl ||
        x->refs_qorl != y->refs_qorl)
      return "record fields differ (refs " + std::to_string(x->refs_qorl) + " vs " +
             std::to_string(y->refs_qorl) + ")";
    if (!x->list_qorl || !y->list_qorl) return x->list_qorl == y->list_qorl ? "" : "no list";
    const qolp *p = x->list_qorl, *q = y->list_qorl;
    if (p->max_qolp != q->max_qolp || p->count_qolp != q->count_qolp ||
        p->cur_qolp != q->cur_qolp || p->locks_qolp != q->locks_qolp ||
        (p->lkitems_qolp == nullptr) != (q->lkitems_qolp == nullptr))
      return "list fields differ (count " + std::to_string(p->count_qolp) + "/" +
             std::to_string(q->count_qolp) + ", max " + std::to_string(p->max_qolp) + "/" +
             std::to_string(q->max_qolp) + ")";
    for (int32_t i = 0; i < p->count_qolp; ++i)
      if (index_a_[reinterpret_cast<qornode *>(p->items_qolp[i])] !=
          index_b_[reinterpret_cast<qornode *>(q->items_qolp[i])])
        return "item " + std::to_string(i) + " differs";
    return {};
  }

  std::map<const qornode *, long> index_a_, index_b_;
  std::map<const qorl *, const qorl *> pairs_, pairs_back_;
};

struct Run {
  std::vector<check::Event> events;
  int32_t mstart, mfinish, tag, pos;
  uint32_t status;
};

Run scan(qoxctx *ctx, qorxenv *env, qorf *fa, const std::vector<uint32_t> &text,
         const std::vector<int32_t> &answers) {
  check::Case c{{}, text, answers, true};
  const check::LibRun r = check::run_library(ctx, env, fa, c, check::Via::kCodes);
  return {r.events, r.mstart, r.mfinish, r.tag, r.pos, r.status};
}

// Both forms of one pattern: trees and a few scans agree.  Empty when they
// do (or when the pattern does not parse, in both).
std::string both_forms_agree(qoxctx *ctx, qorxenv *env, const std::string &p,
                             const std::vector<std::string> &texts) {
  qoxerclear(ctx);
  qorf *shared = compile(ctx, env, p, SetForm::kShared);
  qorf *copied = compile(ctx, env, p, SetForm::kCopying);
  std::string why;
  if (!shared || !copied) {
    if (!!shared != !!copied) why = "one form compiles, the other does not";
  } else {
    why = TreeComparison().run(shared->tree_qorf, copied->tree_qorf);
    const std::vector<std::vector<int32_t>> answers = {{0}, {2}, {2, 0, 1}};
    for (size_t t = 0; why.empty() && t < texts.size(); ++t) {
      const Run a = scan(ctx, env, shared, codes_of(texts[t]), answers[t % 3]);
      const Run b = scan(ctx, env, copied, codes_of(texts[t]), answers[t % 3]);
      if (a.events != b.events || a.mstart != b.mstart || a.mfinish != b.mfinish ||
          a.tag != b.tag || a.pos != b.pos || a.status != b.status)
        why = "scan of «" + texts[t] + "» differs: " + check::show(a.events) + " vs " +
              check::show(b.events);
    }
    // What the scans did to the lists (cursors, counts of references)
    // must agree as well.
    if (why.empty()) why = TreeComparison().run(shared->tree_qorf, copied->tree_qorf);
  }
  if (shared) qorfdestroy(ctx, env, shared);
  if (copied) qorfdestroy(ctx, env, copied);
  return why.empty() ? why : "pattern «" + p.substr(0, 60) + "»: " + why;
}

// Patterns built from the grammar's pieces, with long alternations, long
// bracket lists and long runs of stars among them.
class Patterns {
 public:
  explicit Patterns(uint32_t seed) : rng_(seed) {}
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  std::string pattern(int depth = 0) {
    std::string out;
    const int units = 1 + pick(3);
    for (int i = 0; i < units; ++i) out += unit(depth);
    if (pick(8) == 0) out = "^" + out;
    if (pick(8) == 0) out += "$";
    return out;
  }
  std::string word() {
    std::string w;
    const int n = 1 + pick(5);
    for (int i = 0; i < n; ++i) w += static_cast<char>('a' + pick(4));
    return w;
  }
  std::string text() {
    std::string t;
    const int n = pick(20);
    for (int i = 0; i < n; ++i) t += "abcdx"[pick(5)];
    return t;
  }

 private:
  std::string literal() {
    static const char *const kLits[] = {"a", "b", "c", "d", "\\w", "\\*"};
    return kLits[pick(6)];
  }
  std::string basic(int depth) {
    switch (depth > 2 ? 4 + pick(2) : pick(9)) {
      case 0:
        return "(" + pattern(depth + 1) + ")";
      case 1:
        return "{" + pattern(depth + 1) + "}";
      case 2: {
        std::string b = pick(3) == 0 ? "[~" : "[";
        const int n = 1 + pick(12);
        for (int i = 0; i < n; ++i) b += pick(3) == 0 ? literal() + "-" + literal() : literal();
        return b + "]";
      }
      case 3: {
        std::string alt;
        const int n = 2 + pick(30);
        for (int i = 0; i < n; ++i) alt += (i ? "|" : "") + word();
        return "(" + alt + ")";
      }
      case 4:
        return ".";
      default: {
        std::string run;
        const int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) run += literal();
        return run;
      }
    }
  }
  std::string unit(int depth) {
    std::string b = basic(depth);
    switch (pick(6)) {
      case 0:
        return b + "*";
      case 1:
        return b + "+";
      case 2:
        return b + "|" + unit(depth + 1);
      case 3: {
        std::string stars;
        const int n = 1 + pick(12);
        for (int i = 0; i < n; ++i) stars += "[" + literal() + "]*";
        return b + stars;
      }
      default:
        return b;
    }
  }
  std::mt19937 rng_;
};

using SharedSets = RegexTest;

TEST_F(SharedSets, AgreeWithCopiesOnRandomPatterns) {
  Patterns r(2024);
  for (int i = 0; i < 500; ++i) {
    const std::string p = r.pattern();
    ASSERT_EQ(both_forms_agree(ctx(), env_, p, {r.text(), r.text(), r.text()}), "") << "case " << i;
  }
}

TEST_F(SharedSets, AgreeWithCopiesOnWordLists) {
  Patterns r(7);
  for (int words : {1, 2, 3, 17, 18, 40, 300}) {
    std::string list;
    for (int i = 0; i < words; ++i) list += (i ? "|" : "") + r.word();
    const std::vector<std::string> texts = {r.text(), r.text(), "abcd abca dcba", ""};
    for (const std::string &p : {list, "^" + list, list + "$", "(" + list + ")*x",
                                 "x(" + list + ")+", "{" + list + "}[ab]*", "(" + list + ")*"})
      EXPECT_EQ(both_forms_agree(ctx(), env_, p, texts), "") << words << " words";
  }
}

// Sets laid over one another in the store: a call that changes one set
// through the list calls must change that set alone, as it would change
// its own list in the copying form.
TEST_F(SharedSets, ChangingOneSetLeavesTheOthersAlone) {
  const std::string p = "ab|cd|ef|gh";
  for (int op = 0; op < 3; ++op) {
    qorf *shared = compile(ctx(), env_, p, SetForm::kShared);
    qorf *copied = compile(ctx(), env_, p, SetForm::kCopying);
    ASSERT_TRUE(shared && copied);
    for (qorf *fa : {shared, copied}) {
      // The third alternative's node: its firstpos lies inside the root's.
      qornode *alt = fa->tree_qorf->root_qorn->kids_qornode[0]->kids_qornode[0]->kids_qornode[0];
      ASSERT_EQ(alt->type_qornode, QORN_ALTERNATION);
      qornode *inner = alt->kids_qornode[2]->kids_qornode[0];
      ASSERT_EQ(inner->type_qornode, QORN_ALTERNATION);
      qorl *set = inner->first_qornode;
      qorl *extra = qorlcreate(ctx(), 1, nullptr);
      ASSERT_EQ(qolpinsert(ctx(), extra->list_qorl, QOLP_APPEND,
                           reinterpret_cast<uintptr_t>(fa->tree_qorf->end_qorn)),
                0u);
      const uint32_t rc = op == 0   ? qorlconcat(ctx(), set, extra)
                          : op == 1 ? qorlmerge(ctx(), set, extra)
                                    : static_cast<uint32_t>(qorlstrip(ctx(), set));
      EXPECT_EQ(rc, 0u);
      qorldestroy(ctx(), extra);
    }
    EXPECT_EQ(TreeComparison().run(shared->tree_qorf, copied->tree_qorf), "") << "op " << op;
    qorfdestroy(ctx(), env_, shared);
    qorfdestroy(ctx(), env_, copied);
  }
}

// A caller may keep a tree's set after the tree has gone and release it
// later: the store stays until its last set goes.
TEST_F(SharedSets, SetsOutliveTheirTree) {
  qorf *fa = compile(ctx(), env_, "ab|cd|(ef)*g", SetForm::kShared);
  ASSERT_NE(fa, nullptr);
  qorl *kept = qorlcopy(ctx(), fa->tree_qorf->root_qorn->first_qornode);
  ASSERT_TRUE(is_held(kept));
  const qolp *items = kept->list_qorl;
  const std::vector<uintptr_t> want(items->items_qolp, items->items_qolp + items->count_qolp);
  qorfdestroy(ctx(), env_, fa);
  // The nodes are gone with the tree; the list and its items are not.
  EXPECT_EQ(std::vector<uintptr_t>(items->items_qolp, items->items_qolp + items->count_qolp), want);
  EXPECT_EQ(kept->refs_qorl, 1);
  qorldestroy(ctx(), kept);  // frees the store; the sanitizer build checks
}

TEST(SharedSetsMemory, FailuresFreeTheStore) {
  std::string pat;
  for (int i = 0; i < 300; ++i) pat += (i ? "|" : "") + std::string("w") + std::to_string(i);
  EXPECT_GT(compile_under_failing_hooks("(" + pat + ")*[a-z]+"), 20);
}

// A word list as grep -f makes it, compiled through hooks that keep the
// peak of live bytes.  The store keeps each position in one slot, so the
// bytes per byte of pattern stay the same as the list grows; the copying
// form needed four times as many for four times the words.
double bytes_per_pattern_byte(size_t words, bool star, qorf **out, qoxctx **ctx_out) {
  qoxctx *ctx = qo::test::make_counting_context();
  qo::test::ByteCount &count = qo::test::byte_count();
  qorxenv *env = qorxcreate(ctx, nullptr);
  std::string p;
  for (size_t i = 0; i < words; ++i) {
    std::string w = "w";
    for (size_t v = i; v; v /= 26) w += static_cast<char>('a' + v % 26);
    p += (i ? "|" : "") + w;
  }
  if (star) p = "(" + p + ")*";
  const size_t before = count.live;
  count.peak = before;
  *out = qorfcreate(ctx, env, p.data(), static_cast<int32_t>(p.size()), QORF_MBTEXT);
  *ctx_out = ctx;
  qorxdestroy(ctx, env);
  return static_cast<double>(count.peak - before) / static_cast<double>(p.size());
}

TEST(SharedSetsWordList, TwentyThousandWordsCompileInLinearMemory) {
  qorf *fa = nullptr;
  qoxctx *ctx = nullptr;
  const double small = bytes_per_pattern_byte(5000, false, &fa, &ctx);
  ASSERT_NE(fa, nullptr);
  qorfdestroy(ctx, nullptr, fa);
  qoxdestroy(ctx);
  const double big = bytes_per_pattern_byte(20000, false, &fa, &ctx);
  ASSERT_NE(fa, nullptr);
  EXPECT_LT(big, small * 1.2) << small << " bytes per pattern byte for 5,000 words, " << big
                              << " for 20,000";
  // Every word starts a match, and the sets say so.
  const qorl *first = fa->tree_qorf->root_qorn->first_qornode;
  EXPECT_EQ(first->list_qorl->count_qolp, 20000);
  qorxenv *env = qorxcreate(ctx, nullptr);
  for (const char *t : {"xx wbaa yy", "wzzzz", "nothing here"}) {
    bool hit = false;
    qorfrun(
        ctx, env, fa, t, static_cast<int32_t>(std::strlen(t)), QORF_MBTEXT,
        [](qoxctx *, int32_t kind, uintptr_t arg, int32_t, int32_t) -> int32_t {
          if (kind == QORF_REACHED) *reinterpret_cast<bool *>(arg) = true;
          return QORF_NEXT;
        },
        reinterpret_cast<uintptr_t>(&hit));
    EXPECT_EQ(hit, t[0] != 'n') << t;
  }
  qorfdestroy(ctx, env, fa);
  qorxdestroy(ctx, env);
  qoxdestroy(ctx);
}

// Under a star every last letter of a word is followed by the first letter
// of every word: n followpos of n items each, which the positions whose
// followpos are equal share.
TEST(SharedSetsWordList, StarredWordListSharesItsFollowpos) {
  double per_byte[2];
  for (int i = 0; i < 2; ++i) {
    qorf *fa = nullptr;
    qoxctx *ctx = nullptr;
    per_byte[i] = bytes_per_pattern_byte(i ? 8000 : 2000, true, &fa, &ctx);
    ASSERT_NE(fa, nullptr);
    if (i) {
      // The last letter of the first word ("w"): every word may follow it.
      const qornode *end = fa->tree_qorf->end_qorn;
      const qorl *first = fa->tree_qorf->root_qorn->first_qornode;
      ASSERT_EQ(first->list_qorl->count_qolp, 8001);
      const qornode *w = reinterpret_cast<const qornode *>(first->list_qorl->items_qolp[0]);
      EXPECT_EQ(w->follow_qornode->list_qorl->count_qolp, 8001);
      EXPECT_EQ(w->accadj_qornode, 1);
      EXPECT_EQ(end->pos_qornode, 8000 + 1 + static_cast<int32_t>([] {
                                    size_t letters = 0;
                                    for (size_t k = 0; k < 8000; ++k)
                                      for (size_t v = k; v; v /= 26) ++letters;
                                    return letters;
                                  }()));
    }
    qorfdestroy(ctx, nullptr, fa);
    qoxdestroy(ctx);
  }
  EXPECT_LT(per_byte[1], per_byte[0] * 1.2)
      << per_byte[0] << " bytes per pattern byte for 2,000 words, " << per_byte[1] << " for 8,000";
}

}  // namespace
}  // namespace qo::regex

// Tokens and parse trees: token types, the escape rules, the anchor flags,
// the trees of the ordered-choice grammar (as dumps), the rule functions
// one by one, the node arena and allocation failures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/context.h"
#include "support/counting_hooks.h"
#include "tests/regex/fixture.h"
#include "support/fault_hooks.h"
#include "tests/regex/reference.h"

namespace qo::regex {
namespace {

// Turns patterns into token arrays and parse trees through the library's functions and checks the
// results as text, node by node or by counting memory. codes_of widens a pattern and adds the zero
// code that ends it; qortcreate makes the tokens from that, and qorncreate builds the tree from
// the tokens. Nodes and parser point into the token array, so the tests release the parser first
// and the tokens after it. The rule functions share the parser's place among the tokens and its
// node arena, and an error already on the stack changes what they accept.
std::vector<uint32_t> codes_of(const std::string &s) {
  std::vector<uint32_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

class Parse : public RegexTest {
 protected:
  // The length passed leaves out the zero that codes_of adds, though the tokenizer still makes an
  // end token from it. The caller owns the array and must release it with qortdestroy.
  qortarr *tokens(const std::string &p) {
    const std::vector<uint32_t> c = codes_of(p);
    return qortcreate(ctx(), env_, c.data(), static_cast<int32_t>(p.size()));
  }
  // Writes each token as its type number followed directly by its code, so the end token, type 14
  // with code 0, reads "140". A zero code and the character '0' both print as "0", and a code
  // outside printable ASCII prints as "?".
  std::string token_string(const std::string &p) {
    qortarr *t = tokens(p);
    std::string out;
    for (int32_t i = 0; i < t->count_qortarr; ++i) {
      if (i) out += ' ';
      out += std::to_string(t->toks_qortarr[i].type_qortok);
      const uint32_t c = t->toks_qortarr[i].code_qortok;
      out += c >= 0x20 && c < 0x7F ? std::string(1, char(c)) : c == 0 ? "0" : "?";
    }
    qortdestroy(ctx(), t);
    return out;
  }
  // The tree as text: node types by name, token leaves by their code.
  static std::string dump(const qornode *n) {
    // Indexed by type_qornode, so the names must stay in the numeric order of the node types; a
    // type added in the middle shifts every name after it.
    static const char *const kNames[] = {"basic", "pattern", "caret",  "lit",   "concat", "dollar",
                                         "tok",   "run",     "alt",    "plus",  "unit",   "range",
                                         "rlist", "star",    "negated", "tagged"};
    // A leaf has no kids to walk and is shown by its code alone, with "end" for the zero code. For
    // other nodes dump calls itself once per level, so it suits only shallow trees.
    if (n->type_qornode == QORN_TOKEN) {
      const uint32_t c = n->tok_qornode->code_qortok;
      return c ? std::string(1, char(c)) : std::string("end");
    }
    std::string out = kNames[n->type_qornode];
    out += '(';
    for (int32_t i = 0; i < n->nkids_qornode; ++i) {
      if (i) out += ' ';
      out += dump(n->kids_qornode[i]);
    }
    return out + ')';
  }
  std::string tree(const std::string &p) {
    qortarr *t = tokens(p);
    qorn *parser = qorncreate(ctx(), env_, t);
    // The dump is copied into a string before the parser goes, because the nodes live in the
    // parser's arena.
    std::string out = parser ? dump(parser->root_qorn) : "no parse";
    qorndestroy(ctx(), parser);
    qortdestroy(ctx(), t);
    return out;
  }
};

// The last two arguments are the code's position and the pattern's length. They matter for the
// anchors: '^' is type 9 only at position 0, and '$' is type 10 only at the last position, 4 of 5;
// elsewhere both are plain literals of type 1.
TEST_F(Parse, TokenTypes) {
  const char specials[] = "()[]*+~";
  // The first seven special characters have consecutive types, from '(' as 2 to '~' as 8.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(qorttype(ctx(), env_, specials[i], 3, 9), uint32_t(2 + i));
  EXPECT_EQ(qorttype(ctx(), env_, '^', 0, 5), 9u);
  EXPECT_EQ(qorttype(ctx(), env_, '^', 1, 5), 1u);
  EXPECT_EQ(qorttype(ctx(), env_, '$', 4, 5), 10u);
  EXPECT_EQ(qorttype(ctx(), env_, '$', 3, 5), 1u);
  EXPECT_EQ(qorttype(ctx(), env_, '|', 2, 5), 11u);
  EXPECT_EQ(qorttype(ctx(), env_, '.', 2, 5), 12u);
  EXPECT_EQ(qorttype(ctx(), env_, '\\', 2, 5), 0u);
  EXPECT_EQ(qorttype(ctx(), env_, '-', 2, 5), 13u);
  EXPECT_EQ(qorttype(ctx(), env_, 0, 5, 5), 14u);
  EXPECT_EQ(qorttype(ctx(), env_, '{', 2, 5), 15u);
  EXPECT_EQ(qorttype(ctx(), env_, '}', 2, 5), 16u);
  EXPECT_EQ(qorttype(ctx(), env_, 'a', 2, 5), 1u);
}

TEST_F(Parse, TokenizerActions) {
  EXPECT_EQ(qortdelta(ctx(), 0, QORT_ESCAPE), 1);
  EXPECT_EQ(qortdelta(ctx(), 0, QORT_LITERAL), 2);
  EXPECT_EQ(qortdelta(ctx(), 1, QORT_ESCAPE), 2);
  EXPECT_EQ(qortdelta(ctx(), 2, QORT_LITERAL), 3);
  EXPECT_EQ(qortdelta(ctx(), 3, QORT_ESCAPE), 3);
  EXPECT_EQ(qortdelta(ctx(), 4, QORT_LITERAL), 0);
}

TEST_F(Parse, Tokenizing) {
  struct {
    // An escape makes no token of its own but changes the next one: before 'w' it gives the class
    // type 0, before '*' or '^' a literal of type 1. So the four codes of a\*b become three
    // literals and the end token.
    const char *pattern, *tokens;
  } cases[] = {
      {"a\\*b", "1a 1* 1b 140"},
      {"\\w", "0w 140"},
      {"\\q", "1q 140"},
      {"\\\\w", "0w 140"},          // two escapes stay one pending escape
      {"a\\", "1a 10"},             // the end code turns literal
      {"^ab$", "9^ 1a 1b 10$ 140"},
      {"a^b", "1a 1^ 1b 140"},
      {"a$b", "1a 1$ 1b 140"},
      {"\\^a", "1^ 1a 140"},
      {"[~a-c]", "4[ 8~ 1a 13- 1c 5] 140"},
      {"{a}|.", "15{ 1a 16} 11| 12. 140"},
  };
  for (const auto &c : cases) EXPECT_EQ(token_string(c.pattern), c.tokens) << c.pattern;
  qortarr *t = tokens("^ab$");
  EXPECT_EQ(t->sanchor_qortarr, 1);
  EXPECT_EQ(t->eanchor_qortarr, 1);
  qortdestroy(ctx(), t);
  // A '$' in the middle is a literal, so it must not set the end anchor flag.
  t = tokens("a$b");
  EXPECT_EQ(t->sanchor_qortarr, 0);
  EXPECT_EQ(t->eanchor_qortarr, 0);
  qortdestroy(ctx(), t);
  // One token: the end anchor test has nothing before it to read.
  t = tokens("\\");
  // The pending escape takes the end code as its literal, which leaves one token and no end token.
  // A lone "$" gives two, the anchor and the end, and does set the flag.
  EXPECT_EQ(t->count_qortarr, 1);
  EXPECT_EQ(t->eanchor_qortarr, 0);
  qortdestroy(ctx(), t);
  t = tokens("$");
  EXPECT_EQ(t->count_qortarr, 2);
  EXPECT_EQ(t->eanchor_qortarr, 1);
  qortdestroy(ctx(), t);
}

TEST_F(Parse, Trees) {
  struct {
    // A run of literals is one basic, nested to the right, so the star in ab* repeats the whole
    // "ab" and not just 'b'. In the same way ab|c chooses between "ab" and "c", and the right side
    // of a choice is a unit that can hold a further choice.
    const char *pattern, *tree;
  } cases[] = {
      {"a", "pattern(concat(unit(basic(run(lit(a))))) end)"},
      {"ab*", "pattern(concat(unit(star(basic(run(lit(a) run(lit(b)))) *))) end)"},
      {"ab|c", "pattern(concat(unit(alt(basic(run(lit(a) run(lit(b)))) | unit(basic(run(lit(c)))))))"
               " end)"},
      {"a*b", "pattern(concat(unit(star(basic(run(lit(a))) *)) concat(unit(basic(run(lit(b)))))) "
              "end)"},
      {"^a$", "pattern(caret(^) concat(unit(basic(run(lit(a))))) dollar($) end)"},
      {"[~a-c]", "pattern(concat(unit(basic([ negated(~ rlist(range(lit(a) - lit(c)))) ]))) end)"},
      {"[ab]", "pattern(concat(unit(basic([ rlist(range(lit(a)) rlist(range(lit(b)))) ]))) end)"},
      {"{a}.", "pattern(concat(unit(basic({ tagged(concat(unit(basic(run(lit(a)))))) })) "
               "concat(unit(basic(.)))) end)"},
      {"(a)+", "pattern(concat(unit(plus(basic(( concat(unit(basic(run(lit(a))))) )) +))) end)"},
      {"\\w", "pattern(concat(unit(basic(run(lit(w))))) end)"},
  };
  for (const auto &c : cases) EXPECT_EQ(tree(c.pattern), c.tree) << c.pattern;
  // Each of these breaks a rule of the grammar: an anchor needs a body beside it, '-' is no
  // literal outside brackets, '~' may stand only right after '[', a unit takes one repeat sign,
  // and a trailing escape uses up the end token that the pattern rule needs.
  for (const char *bad : {"^", "ab-c", "a]", "()", "a\\", "[a-c~]", "~a", "a}", "", "$", "a|",
                          "*a", "[]", "[~]", "a**"})
    EXPECT_EQ(tree(bad), "no parse") << bad;
}

TEST_F(Parse, TreesMatchTheBacktrackingParser) {
  // The library remembers each rule's answer at each token; the reference
  // backtracks through every alternative.  Same trees, same arena order.
  for (const char *p : {"((a|b)*c)+d", "{a{b|c}*}[x-z]", "a(b(c(d(e))))f", "(a*|b+)|(c)*",
                        "[~\\w-z]b*|c", "^((ab)*|c+)$"}) {
    std::vector<uint32_t> c = codes_of(p);
    ref::Tree rt(ref::tokenize(env_, c), 20000000);
    // The reference can also fail by giving up on a pattern as too complex; the message tells that
    // apart from a pattern it rejects.
    ASSERT_TRUE(rt.parse()) << p << (rt.complex() ? " (too complex)" : "");
    qortarr *t = tokens(p);
    qorn *parser = qorncreate(ctx(), env_, t);
    ASSERT_NE(parser, nullptr) << p;
    // Arena order: node i of the reference is the i-th node made.
    const size_t n = rt.nodes().size();
    for (size_t i = 0; i < n; ++i) {
      // The arena is a list of blocks of equal size, so the quotient picks the block and the
      // remainder the slot in it.
      const qornode *node = parser->blocks_qorn[i / QORN_BLOCKNODES] + i % QORN_BLOCKNODES;
      EXPECT_EQ(node->type_qornode, rt.nodes()[i].type) << p << " node " << i;
      EXPECT_EQ(node->nkids_qornode, int32_t(rt.nodes()[i].kids.size())) << p << " node " << i;
    }
    EXPECT_EQ(parser->end_qorn->tok_qornode->type_qortok, uint32_t(QORT_ENDPATTERN));
    // The loop visits only as many nodes as the reference made; this count catches any that the
    // library made beyond them.
    EXPECT_EQ(size_t(parser->block_qorn) * QORN_BLOCKNODES + size_t(parser->slot_qorn), n) << p;
    qorndestroy(ctx(), parser);
    qortdestroy(ctx(), t);
  }
}

// qorncreate builds from the table folded down to the choices; a rule
// function called afterwards recognises again into a whole table and
// builds from that.  Both must make the same nodes in the same order.
TEST_F(Parse, FoldedChoicesBuildWhatTheWholeTableBuilds) {
  std::string words;
  for (int i = 0; i < 3000; ++i) {
    std::string w = "w";
    // Writes i in base 26 with the lowest digit first, which keeps all the words different: 0
    // gives "w", 1 gives "wb" and 26 gives "wab". As the right side of each choice holds the next
    // one, 3000 words also nest about 3000 levels deep.
    for (int v = i; v; v /= 26) w += char('a' + v % 26);
    words += (i ? "|" : "") + w;
  }
  for (const std::string &p :
       {std::string("((a|b)*c)+d"), std::string("{a{b|c}*}[x-z]"), std::string("^((ab)*|c+)$"),
        std::string("[~\\w-z]b*|c"), std::string("(a*|b+)|(c)*\\w."), words,
        "^(" + words + ")*x$"}) {
    qortarr *t = tokens(p);
    qorn *parser = qorncreate(ctx(), env_, t);
    ASSERT_NE(parser, nullptr) << p.substr(0, 40);
    const size_t n = size_t(parser->block_qorn) * QORN_BLOCKNODES + size_t(parser->slot_qorn);
    // The second tree goes into the same arena behind the first, which stays intact, so the node
    // count must come to exactly 2n.
    qornode *again = qornocreate(ctx(), parser);
    ASSERT_NE(again, nullptr) << p.substr(0, 40);
    ASSERT_EQ(size_t(parser->block_qorn) * QORN_BLOCKNODES + size_t(parser->slot_qorn), 2 * n);
    auto node = [&](size_t i) {
      return parser->blocks_qorn[i / QORN_BLOCKNODES] + i % QORN_BLOCKNODES;
    };
    std::unordered_map<const qornode *, size_t> index;
    for (size_t i = 0; i < 2 * n; ++i) index[node(i)] = i;
    // The root is the first node made in either tree, so the second root stands at place n.
    ASSERT_EQ(again, node(n));
    // Node i of the second tree is node i of the first, linked the same way.
    auto second = [&](const qornode *x) { return x ? node(index.at(x) + n) : nullptr; };
    for (size_t i = 0; i < n; ++i) {
      const qornode *a = node(i), *b = node(n + i);
      const std::string at = p.substr(0, 40) + " node " + std::to_string(i);
      ASSERT_EQ(a->type_qornode, b->type_qornode) << at;
      // Tokens are compared as plain pointers, without the mapping, because both trees refer to
      // the same token array.
      ASSERT_EQ(a->tok_qornode, b->tok_qornode) << at;
      ASSERT_EQ(a->nkids_qornode, b->nkids_qornode) << at;
      ASSERT_EQ(second(a->parent_qornode), b->parent_qornode) << at;
      for (int32_t k = 0; k < a->nkids_qornode; ++k)
        ASSERT_EQ(second(a->kids_qornode[k]), b->kids_qornode[k]) << at << " kid " << k;
    }
    qorndestroy(ctx(), parser);
    qortdestroy(ctx(), t);
  }
}

// The table of answers takes 64 bytes a token and the tree about 320; the
// table is folded to 8 bytes a token before the first node is made, so the
// parse never holds both.  A run of literals nests as deep as it is long,
// yet building it takes one frame of the work stack.
TEST(ParseMemory, TheTableIsFoldedBeforeTheTreeGrows) {
  qoxctx *ctx = qo::test::make_counting_context();
  qo::test::ByteCount &count = qo::test::byte_count();
  qorxenv *env = qorxcreate(ctx, nullptr);
  const std::string run(30000, 'a');
  std::vector<uint32_t> c(run.begin(), run.end());
  c.push_back(0);
  qortarr *t = qortcreate(ctx, env, c.data(), int32_t(run.size()));
  ASSERT_NE(t, nullptr);
  const size_t before = count.live;
  // Restarting the peak at the live count leaves out the environment and the tokens, so the
  // difference measures the parse alone.
  count.peak = before;
  qorn *p = qorncreate(ctx, env, t);
  ASSERT_NE(p, nullptr);
  const size_t tree = size_t(p->block_qorn + 1) * QORN_BLOCKNODES * sizeof(qornode) +
                      size_t(p->nblocks_qorn) * sizeof(qornode *);
  const size_t tokens = run.size() + 1;
  // With 30001 tokens the allowance above the tree is 480016 bytes. The folded table needs about
  // 240000 of them, while the whole table, at about 1.9 million, would break the limit if it were
  // still held beside the full tree.
  EXPECT_LT(count.peak - before, tree + 16 * tokens)
      << "peak " << count.peak - before << ", tree " << tree;
  EXPECT_GT(count.peak - before, 64 * tokens) << "the whole table was made";
  qorndestroy(ctx, p);
  qortdestroy(ctx, t);
  qorxdestroy(ctx, env);
  qoxdestroy(ctx);
}

TEST_F(Parse, NestingCostsLinearTime) {
  // The backtracking parser grows about twelvefold per level; depth 60
  // would never finish.
  std::string p;
  // Each round opens a group with a choice whose right side is the next group; two rounds would
  // give (a|(a|b)*)*.
  for (int i = 0; i < 60; ++i) p += "(a|";
  p += "b";
  for (int i = 0; i < 60; ++i) p += ")*";
  const auto t0 = std::chrono::steady_clock::now();
  qortarr *t = tokens(p);
  qorn *parser = qorncreate(ctx(), env_, t);
  // The time is taken before any check or release, so it covers tokenizing and parsing only.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0).count();
  ASSERT_NE(parser, nullptr);
  EXPECT_LT(ms, 2000);
  qorndestroy(ctx(), parser);
  qortdestroy(ctx(), t);
}

TEST_F(Parse, DeepAndLongPatternsNeedNoMachineStack) {
  // The two patterns reach great depth in different ways: 20000 groups inside each other, and a
  // run of 100000 literals whose nodes nest one level per literal. Compiling with qorfcreate takes
  // in the work after the parse as well.
  std::string deep(20000, '(');
  deep += 'a';
  deep += std::string(20000, ')');
  std::string run(100000, 'a');
  for (const std::string &p : {deep, run}) {
    // An error left on the stack would make the rules stop at their first failing alternative, so
    // it is cleared before each compile.
    qoxerclear(ctx());
    qorf *fa = qorfcreate(ctx(), env_, p.data(), int32_t(p.size()), QORF_MBTEXT);
    ASSERT_NE(fa, nullptr);
    qorfdestroy(ctx(), env_, fa);
  }
}

TEST_F(Parse, ArenaGrows) {
  // Three nodes per literal of a run: 2000 literals fill 47 blocks, so the
  // block array of 32 entries doubles.
  qortarr *t = tokens(std::string(2000, 'a'));
  qorn *parser = qorncreate(ctx(), env_, t);
  ASSERT_NE(parser, nullptr);
  EXPECT_EQ(parser->nblocks_qorn, 64);
  // The tree has pattern, concat, unit and basic once, then run, literal and token for each 'a',
  // and one end token: 4 + 6000 + 1 = 6005 nodes. The division gives the index of the block in
  // use, counted from zero.
  EXPECT_EQ(parser->block_qorn, (4 + 3 * 2000 + 1) / QORN_BLOCKNODES);
  qorndestroy(ctx(), parser);
  qortdestroy(ctx(), t);
}

TEST_F(Parse, RuleFunctions) {
  // Gives four tokens, at places 0 to 3: the class escape 'w', the literal 'a', the star and the
  // end.
  qortarr *t = tokens("\\wa*");
  qorn *p = qorncreate(ctx(), env_, t);
  ASSERT_NE(p, nullptr);
  // Parse again by hand from the first token.
  p->cur_qorn = 0;
  // The place is kept twice, as an index and as a pointer, and both must be set together when the
  // parser is moved by hand.
  p->tok_qorn = &t->toks_qortarr[0];
  EXPECT_EQ(qornocaret(ctx(), p, nullptr), nullptr) << "absent anchor";
  EXPECT_EQ(p->cur_qorn, 0);
  qornode *lit = qornoclit(ctx(), p, nullptr);
  ASSERT_NE(lit, nullptr);
  EXPECT_EQ(lit->type_qornode, QORN_LITERAL);
  EXPECT_EQ(p->cur_qorn, 1);
  // A bare node serves as parent, so that the kid count shows which rules link their result and
  // which leave it alone.
  qornode *holder = qornozget(ctx(), p, QORN_CONCAT, nullptr);
  EXPECT_EQ(qornostar(ctx(), p, holder)->type_qornode, QORN_STAR);
  EXPECT_EQ(holder->nkids_qornode, 1);
  // The star rule took two tokens, the literal at 1 and the star at 2, and now stands at the end
  // token.
  EXPECT_EQ(p->cur_qorn, 3);
  EXPECT_EQ(qornoclit(ctx(), p, holder), nullptr) << "the end token is no literal";
  EXPECT_EQ(holder->nkids_qornode, 1) << "a failed rule leaves the parent alone";
  EXPECT_EQ(p->cur_qorn, 3);
  EXPECT_NE(qornomatch(ctx(), p, holder, QORT_ENDPATTERN), nullptr);
  EXPECT_EQ(qornoclit(ctx(), p, holder), nullptr) << "no token left";

  // With an error on the stack the first failing alternative ends a rule:
  // a class escape is the literal rule's second alternative.
  p->cur_qorn = 0;
  p->tok_qorn = &t->toks_qortarr[0];
  // Which error it is does not matter here; the stack only has to hold one.
  qoxer0push(ctx(), QOL_RANGE);
  EXPECT_EQ(qornoclit(ctx(), p, nullptr), nullptr);
  p->cur_qorn = 1;
  p->tok_qorn = &t->toks_qortarr[1];
  EXPECT_NE(qornoclit(ctx(), p, nullptr), nullptr) << "a literal is the first alternative";
  EXPECT_EQ(qornocreate(ctx(), p), nullptr) << "a whole pattern always meets a failing one";
  qoxerclear(ctx());
  // The same call succeeds once the stack is clear. The place is not set back first, since
  // qornocreate starts again from the first token itself.
  EXPECT_NE(qornocreate(ctx(), p), nullptr);
  qorndestroy(ctx(), p);
  qortdestroy(ctx(), t);
}

TEST_F(Parse, Unwind) {
  qortarr *t = tokens("ab");
  qorn *p = qorncreate(ctx(), env_, t);
  // The tree for "ab" has 11 nodes, so the slot saved here is 11, the next free one. The three
  // nodes made below take 11, 12 and 13.
  const int32_t block = p->block_qorn, slot = p->slot_qorn;
  qornode *parent = qornozget(ctx(), p, QORN_CONCAT, nullptr);
  qornode *kid = qornozget(ctx(), p, QORN_UNIT, parent);
  qornozget(ctx(), p, QORN_BASIC, kid);
  EXPECT_EQ(parent->nkids_qornode, 1);
  // Going back to slot + 1 keeps the parent and gives up both nodes behind it, and also takes the
  // kid off its parent's list. The next node then gets the kid's address, so a pointer kept across
  // an unwind may point at a different node.
  qornozunwind(ctx(), p, kid, slot + 1, block);
  EXPECT_EQ(parent->nkids_qornode, 0);
  EXPECT_EQ(p->slot_qorn, slot + 1);
  EXPECT_EQ(qornozget(ctx(), p, QORN_STAR, parent), kid) << "the slot is reused";
  qorndestroy(ctx(), p);
  qortdestroy(ctx(), t);
}

TEST(ParseMemory, CreateUnderFailingHooks) {
  test::FaultHooks hooks;
  qoxattr a = hooks.attr();
  auto ctx = test::make_context(&a);
  qorxenv *env = qorxcreate(ctx.get(), nullptr);
  // The 200 literals need about 600 nodes, enough for more than one block, so a failure can also
  // strike while the arena is growing.
  const std::string pat = std::string(200, 'a') + "(b|c)*";
  std::vector<uint32_t> c(pat.begin(), pat.end());
  c.push_back(0);
  qortarr *t = qortcreate(ctx.get(), env, c.data(), int32_t(pat.size()));
  // Counted after the environment and tokens are made, so a failed parse must release exactly what
  // it took itself.
  const size_t base = hooks.live_blocks();
  for (long n = 1;; ++n) {
    // Without this, the error from the round before would change how the rules parse and would
    // also satisfy the check that this failure was reported.
    qoxerclear(ctx.get());
    hooks.fail_at(n);
    qorn *p = qorncreate(ctx.get(), env, t);
    hooks.disarm();
    if (p) {
      // The parse succeeds in the first round whose n-th allocation is never reached, so n is one
      // more than the allocations a whole parse makes, and more than 4 means at least four.
      EXPECT_GT(n, 4) << "parser, block array, blocks and the record of answers";
      qorndestroy(ctx.get(), p);
      break;
    }
    EXPECT_EQ(hooks.live_blocks(), base) << n;
    EXPECT_NE(qoxercode(ctx.get()), 0u) << n;
  }
  EXPECT_EQ(hooks.live_blocks(), base);
  qortdestroy(ctx.get(), t);
  qorxdestroy(ctx.get(), env);
}

}  // namespace
}  // namespace qo::regex

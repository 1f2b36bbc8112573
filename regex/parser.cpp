// The parser of regular expressions: tokens to the parse tree.
//
// The grammar (regex/grammar.h) is an ordered choice: a rule tries its
// alternatives in order and keeps the first that succeeds, and a rule that
// has succeeded is never asked for another alternative.  What a rule gives
// at a token therefore depends on nothing but the rule and the token, so
// the parser works in two steps.  First it recognises: it runs the grammar
// without making nodes and remembers, for every rule and token it meets,
// whether the rule holds there, where it ends and by which alternative.
// Then it builds: it walks the remembered choices once, making exactly the
// nodes of the tree that backtracking would have kept, in the same order
// (a node before its children, children left to right).  Parsing the same
// prefix again costs one look-up, so the time is linear in the pattern
// instead of growing about twelvefold per level of nesting, and the tree,
// its arena order and everything numbered from it are unchanged.
//
// Both steps keep their own stacks instead of recursing, so the depth of a
// pattern is bounded by memory, not by the machine stack.
//
// When the error stack is not empty as a rule starts, the first alternative
// that fails ends the whole rule, as the backtracking parser did (it took
// the error for an allocation failure of its own).
#include <cstring>

#include "frame/push.h"
#include "qor.h"
#include "regex/grammar.h"
#include "regex/memory.h"

namespace qo::regex {
namespace {

using qo::regex::alloc_zeroed;
using qo::regex::grow_zeroed;
using qo::regex::release;

constexpr int32_t kUnknown = -2;
constexpr int32_t kFail = -1;
constexpr int32_t kError = -3;

constexpr int32_t encode(int32_t end, int alt) { return end * 8 + alt; }
constexpr int32_t end_of(int32_t v) { return v / 8; }
constexpr int alt_of(int32_t v) { return v % 8; }

// A rule being recognised: where it started, how far its current
// alternative got, and which symbol of it comes next.
struct RecFrame {
  int32_t start;
  int32_t cur;
  int8_t rule;
  int8_t alt;
  int8_t sym;
};

// A node being built and the next symbol of its chosen alternative.
struct BuildFrame {
  qornode *node;
  int8_t rule;
  int8_t alt;
  int8_t sym;
};

// What the parser remembers: one entry per rule and token position (the
// position after the last token included), and the two work stacks.
//
// Building needs no more of an answer than the alternative taken, three
// bits of the entry's 32.  So when a whole pattern is parsed (compact set),
// the table is folded once recognition is over into one word per position
// holding the sixteen choices (choices set), and the block shrunk to that
// eighth before the first node is made: for a long pattern the table is as
// large as a fifth of the tree, and what it gives back is there for the
// nodes to use.
struct Memo {
  int32_t positions;
  int32_t *table;
  RecFrame *rec;
  int32_t rec_cap;
  BuildFrame *build;
  int32_t build_cap;
  bool compact;  // fold the table before building
  bool choices;  // the table holds the folded choices
};

Memo *memo_of(qorn *p) { return static_cast<Memo *>(p->memo_qorn); }

int32_t &memo_at(Memo *m, int rule, int32_t pos) {
  return m->table[static_cast<size_t>(pos) * kRuleCount + static_cast<size_t>(rule)];
}

// The table of answers, all unknown, and the two work stacks; false when
// memory runs out.  They go once a whole pattern has been parsed (for a
// long pattern the table is as large as a fifth of the tree) and come back,
// the table empty, if a rule function is called later: its answers depend
// on nothing but the tokens, so they are found again as they were.
bool memo_table(qoxctx *ctx, Memo *m) {
  if (!m->rec) {
    m->rec = alloc_zeroed<RecFrame>(ctx, 64);
    if (!m->rec) return false;
    m->rec_cap = 64;
  }
  if (!m->build) {
    m->build = alloc_zeroed<BuildFrame>(ctx, 64);
    if (!m->build) return false;
    m->build_cap = 64;
  }
  if (m->table) return true;
  m->choices = false;
  m->table = alloc_zeroed<int32_t>(ctx, static_cast<size_t>(m->positions) * kRuleCount);
  if (!m->table) return false;
  for (size_t i = 0; i < static_cast<size_t>(m->positions) * kRuleCount; ++i)
    m->table[i] = kUnknown;
  return true;
}

void memo_forget(qoxctx *ctx, Memo *m) {
  release(ctx, m->table);
  release(ctx, m->rec);
  release(ctx, m->build);
  m->table = nullptr;
  m->rec = nullptr;
  m->build = nullptr;
  m->rec_cap = m->build_cap = 0;
  m->choices = false;
}

constexpr int kChoiceBits = 4;
static_assert(kRuleCount * kChoiceBits <= 64, "the choices of a position fill one word");

// Folds the table into the choices, in place: position i's word is written
// at bytes 8i..8i+7 after its entries (bytes 64i..64i+63) have been read,
// and no later position's entries lie below 64(i+1).  A rule that failed or
// was never asked leaves 0, which building never reads: it asks only for
// rules recognised along the chosen alternatives.  Then the block shrinks
// to the words (and the recognition stack goes); false when the hook
// fails (what it pushed stays).
bool fold_choices(qoxctx *ctx, Memo *m) {
  // The words are copied in and out with memcpy, which may alias the
  // entries they overwrite.
  const size_t n = static_cast<size_t>(m->positions);
  for (size_t i = 0; i < n; ++i) {
    const int32_t *e = m->table + i * kRuleCount;
    uint64_t w = 0;
    for (int r = 0; r < kRuleCount; ++r)
      if (e[r] >= 0) w |= static_cast<uint64_t>(alt_of(e[r])) << (r * kChoiceBits);
    std::memcpy(m->table + i * (sizeof w / sizeof *m->table), &w, sizeof w);
  }
  m->choices = true;
  // Building needs no recognition stack either.
  release(ctx, m->rec);
  m->rec = nullptr;
  m->rec_cap = 0;
  int32_t *shrunk =
      grow_zeroed(ctx, m->table, n * kRuleCount, n * sizeof(uint64_t) / sizeof(int32_t));
  if (!shrunk) return false;
  m->table = shrunk;
  return true;
}

Memo *memo_create(qoxctx *ctx, int32_t ntokens) {
  auto *m = alloc_zeroed<Memo>(ctx, 1);
  if (!m) return nullptr;
  m->positions = ntokens + 1;
  if (!memo_table(ctx, m)) {
    memo_forget(ctx, m);
    release(ctx, m);
    return nullptr;
  }
  return m;
}

void memo_destroy(qoxctx *ctx, Memo *m) {
  if (!m) return;
  release(ctx, m->table);
  release(ctx, m->rec);
  release(ctx, m->build);
  release(ctx, m);
}

template <class T>
bool ensure_stack(qoxctx *ctx, T *&stack, int32_t &cap, int32_t used) {
  if (used < cap) return true;
  T *grown = grow_zeroed(ctx, stack, static_cast<size_t>(cap), static_cast<size_t>(cap) * 2);
  if (!grown) return false;
  stack = grown;
  cap *= 2;
  return true;
}

int32_t ntokens(const qorn *p) { return p->tokens_qorn->count_qortarr; }

uint32_t token_type(const qorn *p, int32_t pos) {
  return p->tokens_qorn->toks_qortarr[pos].type_qortok;
}

void set_position(qorn *p, int32_t pos) {
  p->cur_qorn = pos;
  p->tok_qorn = pos < ntokens(p) ? &p->tokens_qorn->toks_qortarr[pos] : nullptr;
}

// Whether rule holds at pos: its end encoded with the alternative taken,
// kFail, or kError when the work stack could not grow.  Strict runs (a
// non-empty error stack) stop at the first failing alternative and neither
// read nor write the memo, whose answers hold only for ordinary runs.
int32_t recognize(qoxctx *ctx, qorn *p, int rule, int32_t pos, bool strict) {
  Memo *m = memo_of(p);
  const int32_t n = ntokens(p);
  if (pos >= n) return kFail;
  if (!strict && memo_at(m, rule, pos) != kUnknown) return memo_at(m, rule, pos);
  int32_t depth = 0;
  m->rec[depth++] = {pos, pos, static_cast<int8_t>(rule), 0, 0};
  int32_t ret = kUnknown;
  bool resumed = false;
  while (depth > 0) {
    RecFrame *f = &m->rec[depth - 1];
    const Alternative &a = kGrammar.r[f->rule].alts[f->alt];
    bool failed = false;
    bool pushed = false;
    if (resumed) {
      resumed = false;
      if (ret < 0) {
        failed = true;
      } else {
        f->cur = end_of(ret);
        ++f->sym;
      }
    }
    while (!failed && f->sym < a.n) {
      const int8_t s = a.sym[f->sym];
      if (is_terminal(s)) {
        if (f->cur < n && token_type(p, f->cur) == static_cast<uint32_t>(s)) {
          ++f->cur;
          ++f->sym;
        } else {
          failed = true;
        }
      } else if (is_optional(s)) {
        if (f->cur < n && token_type(p, f->cur) == anchor_token(rule_of(s))) ++f->cur;
        ++f->sym;
      } else {
        const int r = rule_of(s);
        if (f->cur >= n) {
          failed = true;
          break;
        }
        const int32_t v = strict ? kUnknown : memo_at(m, r, f->cur);
        if (v == kUnknown) {
          const int32_t at = f->cur;
          if (!ensure_stack(ctx, m->rec, m->rec_cap, depth)) return kError;
          m->rec[depth++] = {at, at, static_cast<int8_t>(r), 0, 0};
          pushed = true;
          break;
        }
        if (v == kFail) {
          failed = true;
        } else {
          f->cur = end_of(v);
          ++f->sym;
        }
      }
    }
    if (pushed) continue;
    if (!failed) {
      ret = encode(f->cur, f->alt);
      if (!strict) memo_at(m, f->rule, f->start) = ret;
      --depth;
      resumed = true;
      continue;
    }
    if (strict || ++f->alt == kGrammar.r[f->rule].nalts) {
      ret = kFail;
      if (!strict) memo_at(m, f->rule, f->start) = kFail;
      --depth;
      resumed = true;
      continue;
    }
    f->sym = 0;
    f->cur = f->start;
  }
  return ret;
}

// The choice recognised for rule at the parser's position.
int chosen_alt(qorn *p, int rule, bool strict) {
  if (strict) return 0;
  Memo *m = memo_of(p);
  if (m->choices) {
    uint64_t w;
    std::memcpy(&w, m->table + static_cast<size_t>(p->cur_qorn) * (sizeof w / sizeof *m->table),
                sizeof w);
    return static_cast<int>((w >> (rule * kChoiceBits)) & ((1u << kChoiceBits) - 1));
  }
  return alt_of(memo_at(m, rule, p->cur_qorn));
}

// An anchor node with its token leaf when the current token is the anchor.
qornode *build_anchor(qoxctx *ctx, qorn *p, int rule, qornode *parent, bool *failed) {
  if (!p->tok_qorn || p->tok_qorn->type_qortok != anchor_token(rule)) return nullptr;
  qornode *node = qornozget(ctx, p, rule, parent);
  if (!node || !qornomatch(ctx, p, node, anchor_token(rule))) *failed = true;
  return node;
}

// Builds the tree that recognition chose for rule at the parser's
// position under parent.  *first is the rule's node once made, so that a
// caller can unwind it when memory runs out part-way.
qornode *build(qoxctx *ctx, qorn *p, int rule, qornode *parent, bool strict, qornode **first) {
  Memo *m = memo_of(p);
  const int alt0 = chosen_alt(p, rule, strict);
  qornode *root = qornozget(ctx, p, rule, parent);
  *first = root;
  if (!root) return nullptr;
  int32_t depth = 0;
  m->build[depth++] = {root, static_cast<int8_t>(rule), static_cast<int8_t>(alt0), 0};
  while (depth > 0) {
    BuildFrame *f = &m->build[depth - 1];
    const Alternative &a = kGrammar.r[f->rule].alts[f->alt];
    if (f->sym == a.n) {
      --depth;
      continue;
    }
    const int8_t s = a.sym[f->sym++];
    qornode *node = f->node;
    if (is_terminal(s)) {
      if (!qornomatch(ctx, p, node, static_cast<uint32_t>(s))) return nullptr;
    } else if (is_optional(s)) {
      bool failed = false;
      build_anchor(ctx, p, rule_of(s), node, &failed);
      if (failed) return nullptr;
    } else {
      const int r = rule_of(s);
      const int alt = chosen_alt(p, r, strict);
      qornode *child = qornozget(ctx, p, r, node);
      if (!child) return nullptr;
      const BuildFrame next{child, static_cast<int8_t>(r), static_cast<int8_t>(alt), 0};
      // A rule last in its alternative takes its parent's frame, which has
      // nothing left to do: a chain of alternatives or a run of literals,
      // right-nested as deep as it is long, then needs one frame, not one
      // per level.
      if (f->sym == a.n) {
        *f = next;
        continue;
      }
      if (!ensure_stack(ctx, m->build, m->build_cap, depth)) return nullptr;
      m->build[depth++] = next;
    }
  }
  return root;
}

// One rule function: parses rule at the current token under parent.
qornode *run_rule(qoxctx *ctx, qorn *p, qornode *parent, int rule) {
  if (!p || !p->memo_qorn) return nullptr;
  const int32_t saved_pos = p->cur_qorn;
  const int32_t saved_block = p->block_qorn;
  const int32_t saved_slot = p->slot_qorn;
  if (rule == QORN_STARTANCHOR || rule == QORN_ENDANCHOR) {
    // The optional anchors: absent (null, nothing changed) unless the
    // current token is theirs.
    bool failed = false;
    qornode *node = build_anchor(ctx, p, rule, parent, &failed);
    if (failed) {
      if (node) qornozunwind(ctx, p, node, saved_slot, saved_block);
      set_position(p, saved_pos);
      return nullptr;
    }
    return node;
  }
  if (!p->tok_qorn) return nullptr;
  if (!memo_table(ctx, memo_of(p))) return nullptr;
  const bool strict = qoxercode(ctx) != 0;
  if (recognize(ctx, p, rule, p->cur_qorn, strict) < 0) return nullptr;
  Memo *m = memo_of(p);
  if (!strict && m->compact && !fold_choices(ctx, m)) return nullptr;
  qornode *first = nullptr;
  qornode *node = build(ctx, p, rule, parent, strict, &first);
  if (!node) {
    if (first) qornozunwind(ctx, p, first, saved_slot, saved_block);
    set_position(p, saved_pos);
    return nullptr;
  }
  return node;
}

qornode *block_base(qorn *p, int32_t block) { return p->blocks_qorn[block]; }

}  // namespace
}  // namespace qo::regex

using qo::regex::release;
using qo::regex::run_rule;

extern "C" {

QO_API qornode *qornozget(qoxctx *ctx, qorn *p, int32_t type, qornode *parent) {
  if (p->slot_qorn >= QORN_BLOCKNODES) {
    const int32_t next = p->block_qorn + 1;
    if (next >= p->nblocks_qorn) {
      auto **grown = qo::regex::grow_zeroed(ctx, p->blocks_qorn, static_cast<size_t>(p->nblocks_qorn),
                                            static_cast<size_t>(p->nblocks_qorn) * 2);
      if (!grown) return nullptr;
      p->blocks_qorn = grown;
      p->nblocks_qorn *= 2;
    }
    if (!p->blocks_qorn[next]) {
      p->blocks_qorn[next] = qo::regex::alloc_zeroed<qornode>(ctx, QORN_BLOCKNODES);
      if (!p->blocks_qorn[next]) return nullptr;
    }
    p->block_qorn = next;
    p->slot_qorn = 0;
  }
  qornode *node = qo::regex::block_base(p, p->block_qorn) + p->slot_qorn++;
  std::memset(node, 0, sizeof *node);
  node->type_qornode = type;
  node->parent_qornode = parent;
  // The grammar never gives a node more than four children; a caller
  // building by hand cannot overrun the array either.
  if (parent && parent->nkids_qornode < 4) parent->kids_qornode[parent->nkids_qornode++] = node;
  if (type == QORN_TOKEN) node->tok_qornode = p->tok_qorn;
  return node;
}

QO_API qornode *qornomatch(qoxctx *ctx, qorn *p, qornode *parent, uint32_t type) {
  if (!p->tok_qorn || p->tok_qorn->type_qortok != type) return nullptr;
  qornode *leaf = qornozget(ctx, p, QORN_TOKEN, parent);
  if (!leaf) return nullptr;
  qo::regex::set_position(p, p->cur_qorn + 1);
  return leaf;
}

QO_API void qornozunwind(qoxctx *, qorn *p, qornode *node, int32_t slot, int32_t block) {
  if (node) {
    qornode *parent = node->parent_qornode;
    if (parent && parent->nkids_qornode > 0 &&
        parent->kids_qornode[parent->nkids_qornode - 1] == node) {
      parent->kids_qornode[--parent->nkids_qornode] = nullptr;
    }
  }
  p->block_qorn = block;
  p->slot_qorn = slot;
}

QO_API qornode *qornobeg(qoxctx *ctx, qorn *p, qornode *parent) {
  return run_rule(ctx, p, parent, QORN_PATTERN);
}
QO_API qornode *qornocaret(qoxctx *ctx, qorn *p, qornode *parent) {
  return run_rule(ctx, p, parent, QORN_STARTANCHOR);
}
QO_API qornode *qornodollar(qoxctx *ctx, qorn *p, qornode *parent) {
  return run_rule(ctx, p, parent, QORN_ENDANCHOR);
}
QO_API qornode *qornoconcat(qoxctx *ctx, qorn *p, qornode *parent) {
  return run_rule(ctx, p, parent, QORN_CONCAT);
}
QO_API qornode *qornore(qoxctx *ctx, qorn *p, qornode *parent) {
  return run_rule(ctx, p, parent, QORN_UNIT);
}
QO_API qornode *qornoor(qoxctx *ctx, qorn *p, qornode *parent) {
  return run_rule(ctx, p, parent, QORN_ALTERNATION);
}
QO_API qornode *qornostar(qoxctx *ctx, qorn *p, qornode *parent) {
  return run_rule(ctx, p, parent, QORN_STAR);
}
QO_API qornode *qornoplus(qoxctx *ctx, qorn *p, qornode *parent) {
  return run_rule(ctx, p, parent, QORN_PLUS);
}
QO_API qornode *qornobasic(qoxctx *ctx, qorn *p, qornode *parent) {
  return run_rule(ctx, p, parent, QORN_BASIC);
}
QO_API qornode *qornotagged(qoxctx *ctx, qorn *p, qornode *parent) {
  return run_rule(ctx, p, parent, QORN_TAGGED);
}
QO_API qornode *qornotwiddle(qoxctx *ctx, qorn *p, qornode *parent) {
  return run_rule(ctx, p, parent, QORN_NEGATED);
}
QO_API qornode *qornorlis(qoxctx *ctx, qorn *p, qornode *parent) {
  return run_rule(ctx, p, parent, QORN_RANGELIST);
}
QO_API qornode *qornorg(qoxctx *ctx, qorn *p, qornode *parent) {
  return run_rule(ctx, p, parent, QORN_RANGE);
}
QO_API qornode *qornolitlis(qoxctx *ctx, qorn *p, qornode *parent) {
  return run_rule(ctx, p, parent, QORN_LITRUN);
}
QO_API qornode *qornoclit(qoxctx *ctx, qorn *p, qornode *parent) {
  return run_rule(ctx, p, parent, QORN_LITERAL);
}

QO_API qornode *qornocreate(qoxctx *ctx, qorn *p) {
  qo::regex::set_position(p, 0);
  qornode *root = qornobeg(ctx, p, nullptr);
  if (!root) return nullptr;
  p->root_qorn = root;
  // The end-of-pattern leaf is the pattern's last child and so the last
  // node made.
  p->end_qorn = p->slot_qorn > 0 ? qo::regex::block_base(p, p->block_qorn) + p->slot_qorn - 1
                                 : qo::regex::block_base(p, p->block_qorn - 1) +
                                       (QORN_BLOCKNODES - 1);
  return root;
}

QO_API int32_t qorndestroy(qoxctx *ctx, qorn *p) {
  if (!p) return 0;
  if (p->blocks_qorn) {
    for (int32_t i = 0; i < p->nblocks_qorn; ++i) release(ctx, p->blocks_qorn[i]);
    release(ctx, p->blocks_qorn);
  }
  qo::regex::memo_destroy(ctx, static_cast<qo::regex::Memo *>(p->memo_qorn));
  release(ctx, p);
  return 0;
}

QO_API qorn *qorncreate(qoxctx *ctx, const qorxenv *env, qortarr *toks) {
  if (!env) {
    qo::push(ctx, QORX_NOENV);
    return nullptr;
  }
  if (!toks) return nullptr;
  auto *p = qo::regex::alloc_zeroed<qorn>(ctx, 1);
  if (!p) return nullptr;
  p->tokens_qorn = toks;
  p->env_qorn = env;
  p->blocks_qorn = qo::regex::alloc_zeroed<qornode *>(ctx, QORN_BLOCKS);
  if (p->blocks_qorn) {
    p->nblocks_qorn = QORN_BLOCKS;
    p->blocks_qorn[0] = qo::regex::alloc_zeroed<qornode>(ctx, QORN_BLOCKNODES);
  }
  if (p->blocks_qorn && p->blocks_qorn[0]) p->memo_qorn = qo::regex::memo_create(ctx, toks->count_qortarr);
  // The table goes after this parse, so building needs only the choices.
  auto *memo = static_cast<qo::regex::Memo *>(p->memo_qorn);
  if (memo) memo->compact = true;
  if (!p->memo_qorn || !qornocreate(ctx, p)) {
    qorndestroy(ctx, p);
    return nullptr;
  }
  memo->compact = false;
  qo::regex::memo_forget(ctx, memo);
  return p;
}

}  // extern "C"

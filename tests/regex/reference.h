// A small reference for the regular-expression engine, written straight
// from the rules and sharing no code with the library: the tokenizer, the
// backtracking parser (every alternative tried in order, nodes made and
// unwound as it goes), the position sets as sorted vectors, and the scan
// as a literal simulation on position sets, one character at a time.
//
// It reads the syntax environment's settings (special characters, class
// escapes, match and successor functions, order table) but none of the
// library's parse trees or automata, so the tests and the fuzz target can
// hold the library's results against it.  The backtracking parser grows
// fast with nesting; it gives up (complex() is true) after a budget of
// node allocations.
#ifndef QO_TESTS_REGEX_REFERENCE_H_
#define QO_TESTS_REGEX_REFERENCE_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qo20w32.h"

namespace qo::regex::ref {

// After tokenize(), type 0 means a class escape letter and type 1 a plain character; the other
// types are operators, the wildcard, anchors and the end of pattern. The grammar table and
// is_position() use these numbers directly.
struct Token {
  uint32_t type;
  uint32_t code;
};

struct Tokens {
  std::vector<Token> toks;
  bool sanchor = false;
  bool eanchor = false;
};

// The first matching slot wins. Slots 0 to 6 give types 2 to 8, and slots 9 to 15 go through a
// table in which the escape character gets 0. The index n is that of the end code, so the last
// pattern character sits at n - 1. An anchor character anywhere else falls through to the later
// slots and normally ends as plain type 1.
inline uint32_t token_type(const qorxenv *env, uint32_t code, int32_t index, int32_t n) {
  const uint32_t *sp = env->special_qorxenv;
  for (uint32_t i = 0; i < 7; ++i)
    if (code == sp[i]) return 2 + i;
  if (code == sp[7] && index == 0) return 9;
  if (code == sp[8] && index == n - 1) return 10;
  const uint32_t later[] = {11, 12, 0, 13, 14, 15, 16};
  for (uint32_t i = 9; i < 16; ++i)
    if (code == sp[i]) return later[i - 9];
  return 1;
}

// An environment without an escape table has no class letters, so escaped characters are then
// plain ones.
inline bool is_escape_letter(const qorxenv *env, uint32_t code) {
  const qorxetab *t = env->esc_qorxenv;
  for (int32_t i = 0; t && i < t->count_qorxetab; ++i)
    if (t->ents_qorxetab[i].letter_qorxesc == code) return true;
  return false;
}

// codes: the pattern's codes followed by the end-of-pattern code.
inline Tokens tokenize(const qorxenv *env, const std::vector<uint32_t> &codes) {
  Tokens out;
  const int32_t n = static_cast<int32_t>(codes.size()) - 1;
  bool escaped = false;
  for (int32_t i = 0; i <= n; ++i) {
    uint32_t type = token_type(env, codes[i], i, n);
    // The escape character makes no token of its own; it just changes how the next one is typed.
    if (type == 0) {
      escaped = true;
      continue;
    }
    // Escaping overrides the special meaning found above: a class letter becomes 0, anything else
    // 1. An escape right before the end code therefore removes the type 14 token, and the pattern
    // does not parse.
    if (escaped) {
      type = is_escape_letter(env, codes[i]) ? 0 : 1;
      escaped = false;
    }
    out.toks.push_back({type, codes[i]});
  }
  // The end code is the last token, so an end anchor is the one before it. Reading the token types
  // keeps an escaped anchor character from counting.
  out.sanchor = !out.toks.empty() && out.toks[0].type == 9;
  out.eanchor = out.toks.size() >= 2 && out.toks[out.toks.size() - 2].type == 10;
  return out;
}

// The values index the rows of kTable and are added to 100 or 200 in its entries, so a reordering
// must be carried over to the table rows.
enum NodeType {
  kBasic = 0, kPattern, kCaret, kLiteral, kConcat, kDollar, kToken, kLitRun, kAlt, kPlus, kUnit,
  kRange, kRangeList, kStar, kNegated, kTagged
};

// Nodes refer to each other by index into Tree's vector. A pos of 0 means the node is no position,
// and tag 0 means it lies outside tagged groups. The has_ flags tell a set that was built but is
// empty from one that was not built. The flag accadj says that follow contains the end position.
struct Node {
  int type = 0;
  int tok = -1;  // token leaves: index of the token
  int parent = -1;
  std::vector<int> kids;
  int pos = 0;
  int tag = 0;
  bool nullable = false;
  bool accadj = false;
  bool has_first = false, has_last = false;
  std::vector<int> first, last, follow;  // position numbers, ascending
};

// Call parse() first; the other accessors describe its result. The tokens are copied, so the
// argument need not outlive the tree. The budget is spent over the object's life and parse() does
// not refill it.
class Tree {
 public:
  Tree(const Tokens &t, long budget = 100000) : t_(t), budget_(budget) {}

  // Parses the pattern; false when it does not parse (or is too complex).
  bool parse() {
    pos_ = 0;
    arena_.clear();
    arena_.reserve(256);
    root_ = rule(kPattern, -1);
    if (root_ < 0 || complex_) return false;
    nodes_.resize(arena_.size());
    for (size_t i = 0; i < arena_.size(); ++i) {
      const Raw &r = arena_[i];
      nodes_[i].type = r.type;
      nodes_[i].tok = r.tok;
      nodes_[i].parent = r.parent;
      nodes_[i].kids.assign(r.kids, r.kids + r.nkids);
    }
    // The end token is the last symbol of the pattern rule and failed attempts are cut off the
    // arena, so the last node left is the end leaf.
    end_ = static_cast<int>(nodes_.size()) - 1;
    annotate();
    return true;
  }
  bool complex() const { return complex_; }
  const std::vector<Node> &nodes() const { return nodes_; }
  int root() const { return root_; }
  int end_leaf() const { return end_; }
  int npositions() const { return npos_; }
  // Node of each position number (index 0 unused).
  const std::vector<int> &position_nodes() const { return posnode_; }
  const Tokens &tokens() const { return t_; }

 private:
  // A node while parsing: backtracking makes and drops many of them.
  struct Raw {
    int type, tok, parent, nkids;
    int kids[4];
  };
  // Returns an index, because growing the arena may move the nodes. It also links the node to its
  // parent, which rule() has to undo on failure. With the default budget the 100001st node sets
  // complex_; the node is still made, and the callers stop.
  int make(int type, int parent) {
    if (--budget_ < 0) complex_ = true;
    Raw n{type, type == kToken ? pos_ : -1, parent, 0, {}};
    arena_.push_back(n);
    const int id = static_cast<int>(arena_.size()) - 1;
    if (parent >= 0 && arena_[parent].nkids < 4) arena_[parent].kids[arena_[parent].nkids++] = id;
    return id;
  }
  int terminal(uint32_t type, int parent) {
    if (pos_ >= static_cast<int>(t_.toks.size()) || t_.toks[pos_].type != type) return -1;
    // The leaf records pos_ as its token index, so it must be made before pos_ moves on.
    const int leaf = make(kToken, parent);
    ++pos_;
    return leaf;
  }
  // The alternatives of a rule, in order: symbols are token types, rules as
  // 100 + node type, optional anchors as 200 + node type; -1 ends one.
  struct Alts {
    int n;
    int alt[6][5];
  };
  // The choice is ordered: once a rule succeeds, its later alternatives are not tried again, even
  // if the caller then fails. Longer forms must therefore stand before their own prefixes, as unit
  // concat before unit. The empty rows belong to anchors and tokens, which rule() and terminal()
  // handle themselves.
  static const Alts &alternatives(int type) {
    static const Alts kTable[16] = {
        /* basic */ {6, {{15, 100 + kTagged, 16, -1}, {2, 100 + kConcat, 3, -1},
                         {4, 100 + kNegated, 5, -1}, {4, 100 + kRangeList, 5, -1},
                         {100 + kLitRun, -1}, {12, -1}}},
        /* pattern */ {1, {{200 + kCaret, 100 + kConcat, 200 + kDollar, 14, -1}}},
        /* caret */ {0, {}},
        /* literal */ {2, {{1, -1}, {0, -1}}},
        /* concat */ {2, {{100 + kUnit, 100 + kConcat, -1}, {100 + kUnit, -1}}},
        /* dollar */ {0, {}},
        /* token */ {0, {}},
        /* litrun */ {2, {{100 + kLiteral, 100 + kLitRun, -1}, {100 + kLiteral, -1}}},
        /* alt */ {3, {{100 + kStar, 11, 100 + kUnit, -1}, {100 + kPlus, 11, 100 + kUnit, -1},
                       {100 + kBasic, 11, 100 + kUnit, -1}}},
        /* plus */ {1, {{100 + kBasic, 7, -1}}},
        /* unit */ {4, {{100 + kAlt, -1}, {100 + kStar, -1}, {100 + kPlus, -1}, {100 + kBasic, -1}}},
        /* range */ {2, {{100 + kLiteral, 13, 100 + kLiteral, -1}, {100 + kLiteral, -1}}},
        /* rangelist */ {2, {{100 + kRange, 100 + kRangeList, -1}, {100 + kRange, -1}}},
        /* star */ {1, {{100 + kBasic, 6, -1}}},
        /* negated */ {1, {{8, 100 + kRangeList, -1}}},
        /* tagged */ {1, {{100 + kConcat, -1}}},
    };
    return kTable[type];
  }
  // Returns the node of the first alternative that fits, or -1 with the arena, the parent's child
  // count and pos_ as they were, unless the budget ran out. Cost grows quickly: a basic with no
  // operator after it is parsed six times by one unit, three times under alt and three times
  // directly.
  int rule(int type, int parent) {
    if (complex_) return -1;
    // Anchors check the token before making a node, so a missing one leaves nothing to unwind.
    if (type == kCaret || type == kDollar) {
      const uint32_t t = type == kCaret ? 9 : 10;
      if (pos_ >= static_cast<int>(t_.toks.size()) || t_.toks[pos_].type != t) return -1;
      const int node = make(type, parent);
      terminal(t, node);
      return node;
    }
    if (pos_ >= static_cast<int>(t_.toks.size())) return -1;
    const size_t saved_nodes = arena_.size();
    const int saved_pos = pos_;
    const Alts &alts = alternatives(type);
    for (int a = 0; a < alts.n; ++a) {
      const int node = make(type, parent);
      bool ok = true;
      for (const int *s = alts.alt[a]; *s >= 0; ++s) {
        if (*s >= 200) {
          // The result is ignored, since a missing anchor is no failure.
          rule(*s - 200, node);
        } else if (*s >= 100) {
          if (rule(*s - 100, node) < 0) { ok = false; break; }
        } else if (terminal(static_cast<uint32_t>(*s), node) < 0) {
          ok = false;
          break;
        }
        // Nothing is unwound here, because parse() rejects the whole arena once complex_ is set.
        if (complex_) return -1;
      }
      if (ok) return node;
      // Everything the attempt made lies above saved_nodes, so one resize drops it all. The parent
      // still counts the dropped node and would keep a dangling index without the decrement.
      arena_.resize(saved_nodes);
      if (parent >= 0) --arena_[parent].nkids;
      pos_ = saved_pos;
    }
    return -1;
  }

  // Positions are class letters, plain characters, the wildcard and the end of pattern, plus a
  // bracket's list or negation directly under a basic. Lists nested further down are part of that
  // one position.
  bool is_position(int id) const {
    const Node &n = nodes_[id];
    if (n.type == kToken) {
      const uint32_t t = t_.toks[n.tok].type;
      return t == 0 || t == 1 || t == 12 || t == 14;
    }
    return (n.type == kRangeList || n.type == kNegated) && n.parent >= 0 &&
           nodes_[n.parent].type == kBasic;
  }
  // Numbers in pre-order from 1. The parent's tag is set before its children inherit it, so in
  // "{a{b}}" a gets 1 and b gets 2. Below a position nothing is numbered.
  void number(int id, int *next, int *tag) {
    Node &n = nodes_[id];
    n.tag = n.type == kTagged ? ++*tag : (n.parent >= 0 ? nodes_[n.parent].tag : 0);
    if (is_position(id)) {
      n.pos = (*next)++;
      posnode_.resize(n.pos + 1, -1);
      posnode_[n.pos] = id;
      return;
    }
    for (int k : std::vector<int>(n.kids)) number(k, next, tag);
  }
  // Plain appending keeps the result ascending and free of duplicates, because the callers pass
  // the left child first and pre-order gives it the smaller numbers.
  static std::vector<int> join(const std::vector<int> &a, const std::vector<int> &b) {
    std::vector<int> out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  // Follow sets gain entries from several nodes in no fixed order, so a real union is needed here.
  // Both inputs must be ascending.
  static void merge_into(std::vector<int> &a, const std::vector<int> &b) {
    std::vector<int> out;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    a = out;
  }
  // Children that any/every consider.
  void span(const Node &n, size_t *lo, size_t *hi) const {
    *lo = 0;
    *hi = n.kids.size();
    if (*hi > 0 && nodes_[n.kids[0]].type == kCaret) *lo = 1;
    if (*hi > *lo && nodes_[n.kids[*hi - 1]].type == kDollar) --*hi;
  }
  // Works from the leaves up, since nullable, first and last are derived from the children's
  // values.
  void sets(int id) {
    if (is_position(id)) {
      Node &n = nodes_[id];
      n.first = n.last = {n.pos};
      n.has_first = n.has_last = true;
      return;
    }
    for (int k : nodes_[id].kids) sets(k);
    Node &n = nodes_[id];
    auto kid = [&](size_t i) -> Node & { return nodes_[n.kids[i]]; };
    const size_t nk = n.kids.size();
    size_t lo, hi;
    span(n, &lo, &hi);
    bool any = false, every = true;
    for (size_t i = lo; i < hi; ++i) {
      any = any || kid(i).nullable;
      every = every && kid(i).nullable;
    }
    switch (n.type) {
      // A basic asks for any child because its brackets are not nullable: in "(a*)" the middle
      // child alone decides.
      case kBasic: case kAlt: n.nullable = any; break;
      case kPattern: case kConcat: case kUnit: n.nullable = every; break;
      case kPlus: case kTagged: n.nullable = kid(0).nullable; break;
      case kStar: n.nullable = true; break;
      default: n.nullable = false;
    }
    auto take_first = [&](size_t i) { n.first = kid(i).first; n.has_first = kid(i).has_first; };
    auto take_last = [&](size_t i) { n.last = kid(i).last; n.has_last = kid(i).has_last; };
    switch (n.type) {
      case kBasic:
        // Three children are a bracketed form with its content in the middle; one child is a
        // literal run or the wildcard.
        if (nk == 3) { take_first(1); take_last(1); }
        else if (nk == 1) { take_first(0); take_last(0); }
        break;
      case kPattern: {
        const size_t c = kid(0).type == kCaret ? 1 : 0;
        // The child after the concatenation is the end leaf or the end anchor, and the anchor has
        // an empty set. So "a*" gives {1, 2} but "a*$" gives {1}.
        if (kid(c).nullable) { n.first = join(kid(c).first, kid(c + 1).first); n.has_first = true; }
        else take_first(c);
        break;
      }
      case kLiteral: case kLitRun: case kUnit: case kRange:
        take_first(0); take_last(nk - 1); break;
      case kPlus: case kStar: case kTagged:
        take_first(0); take_last(0); break;
      case kConcat:
        // A nullable left side lets the right side come first: in "a*b" first is {1, 2}, while
        // last is {2} because b cannot be skipped.
        if (nk == 2 && kid(0).nullable) { n.first = join(kid(0).first, kid(1).first); n.has_first = true; }
        else take_first(0);
        if (nk == 2 && kid(1).nullable) { n.last = join(kid(0).last, kid(1).last); n.has_last = true; }
        else take_last(nk - 1);
        break;
      case kAlt:
        // Child 1 is the operator token, which is no position and adds nothing.
        n.first = join(join(kid(0).first, kid(1).first), kid(2).first);
        n.last = join(join(kid(0).last, kid(1).last), kid(2).last);
        n.has_first = n.has_last = true;
        break;
      case kRangeList:
        if (nk == 2) {
          n.first = join(kid(0).first, kid(1).first);
          n.last = join(kid(0).last, kid(1).last);
          n.has_first = n.has_last = true;
        } else { take_first(0); take_last(0); }
        break;
      case kNegated: take_first(1); take_last(1); break;
      default: break;
    }
  }
  // Needs complete first and last sets for the whole tree. Each junction adds the firsts of what
  // comes next to the followers of every last position before it.
  void follow(int id) {
    if (is_position(id)) return;
    for (int k : nodes_[id].kids) follow(k);
    const Node &n = nodes_[id];
    auto add = [&](const std::vector<int> &lasts, const std::vector<int> &firsts) {
      for (int p : lasts) merge_into(nodes_[posnode_[p]].follow, firsts);
    };
    if (n.type == kPattern) {
      // The end leaf is linked straight to the concatenation, so an end anchor between them does
      // not block the link.
      const int c = nodes_[n.kids[0]].type == kCaret ? n.kids[1] : n.kids[0];
      add(nodes_[c].last, nodes_[end_].first);
    } else if ((n.type == kConcat || n.type == kLitRun) && n.kids.size() == 2) {
      // In "ab" this adds 2 to the followers of 1. With a single child there is no junction.
      add(nodes_[n.kids[0]].last, nodes_[n.kids[1]].first);
    } else if (n.type == kStar || n.type == kPlus) {
      // Repetition links the operand's end back to its own start, for plus as well as star.
      const std::vector<int> lasts = n.last, firsts = n.first;
      add(lasts, firsts);
    }
  }
  // The order matters: sets() needs the numbers, follow() needs the sets and posnode_, and accadj
  // needs finished follow sets, ascending for the binary search.
  void annotate() {
    int next = 1, tag = 0;
    posnode_.assign(1, -1);
    number(root_, &next, &tag);
    npos_ = next - 1;
    sets(root_);
    follow(root_);
    const int endpos = nodes_[end_].pos;
    for (int p = 1; p <= npos_; ++p) {
      Node &n = nodes_[posnode_[p]];
      n.accadj = std::binary_search(n.follow.begin(), n.follow.end(), endpos);
    }
  }

  Tokens t_;
  long budget_;
  std::vector<Raw> arena_;
  bool complex_ = false;
  int pos_ = 0;
  std::vector<Node> nodes_;
  int root_ = -1;
  int end_ = -1;
  int npos_ = 0;
  std::vector<int> posnode_;
};

// One callback the scan made.
struct Event {
  int32_t kind, start, end;
  bool operator==(const Event &o) const {
    return kind == o.kind && start == o.start && end == o.end;
  }
};

struct ScanResult {
  std::vector<Event> events;
  int32_t mstart = 0, mfinish = 0, tag = 0, pos = 0;
  long reads = 0;
};

// The automaton's fields that outlive a run.
struct Carry {
  int32_t mstart = 0, mfinish = 0, tag = 0;
};

// The literal scan.  answer(i, kind, start, end) gives the i-th callback's
// result; read() the next code (0 at the end).
class Scanner {
 public:
  // The context, environment and tree are kept by pointer or reference, so they must outlive the
  // scanner, and the tree must have been parsed.
  Scanner(qoxctx *ctx, const qorxenv *env, const Tree &tree) : ctx_(ctx), env_(env), t_(tree) {}

  // Steps through the text while fresh tells that no match attempt is under way and inmatch that a
  // start was reported but not its end. A callback result of 0 restarts, 1 stops, and 2 goes on.
  // With a null answer no callbacks are made and the run ends when the state dies.
  ScanResult run(const std::function<uint32_t()> &read,
                 const std::function<int32_t(size_t, int32_t, int32_t, int32_t)> *answer,
                 Carry *carry) {
    ScanResult r;
    const auto &nodes = t_.nodes();
    const std::vector<int> &start = nodes[t_.root()].first;
    const bool sanchor = t_.tokens().sanchor, eanchor = t_.tokens().eanchor;
    int32_t pos = 0, tag = carry->tag, mstart = carry->mstart, mfinish = carry->mfinish;
    bool fresh = true, inmatch = false;
    int32_t result = 2;
    auto rd = [&] { ++r.reads; return read(); };
    auto cb = [&](int32_t kind, int32_t s, int32_t e) {
      const size_t i = r.events.size();
      r.events.push_back({kind, s, e});
      return (*answer)(i, kind, s, e);
    };
    State S{false, start, false};
    uint32_t c = rd();
    // One code of lookahead tells whether an end-anchored match stops at the end of the text.
    // After a 0 nothing more is read, so the text "ab" costs three reads.
    uint32_t la = c ? rd() : 0;
    for (;;) {
      bool advance = true;
      S = delta(S, c, &tag);
      // Without a start anchor, a code that cannot begin a match is skipped and the start set
      // restored. With one, the scan gives up at once.
      if (fresh && !sanchor && S.null) {
        S = State{false, start, false};
      } else {
        if (fresh && sanchor && S.null) break;
        if (fresh) { fresh = false; mstart = pos; }
      }
      if (!fresh) {
        bool report = false;
        int32_t kind = 0;
        if (answer) {
          if (S.null) { report = true; kind = inmatch ? 1 : 2; inmatch = false; }
          else if (!inmatch) {
            // An end-anchored pattern reports a match only when the next code is the end.
            if (S.accept && c != 0 && (!eanchor || la == 0)) { report = true; kind = 0; inmatch = true; }
          } else if (!S.accept) { report = true; kind = 1; inmatch = false; }
          else if (c == 0) { report = true; kind = 1; }
        }
        if (!report) {
          if (S.null) result = 1;
        } else {
          // An ended match does not include the current code, hence pos - 1. Pattern "a" on "ab"
          // gives kind 0 with (0, 0), then kind 1 at b, again with (0, 0).
          result = cb(kind, mstart, kind == 1 ? pos - 1 : pos);
          if ((result == 2 && S.null) || c == 0) result = cb(2, mstart, pos);
          if (result == 0) {
            S = State{false, start, false};
            fresh = true;
            inmatch = false;
            result = 2;
            // After kind 0 the current code belongs to the match, so the next attempt starts
            // behind it. Otherwise the code is scanned again from the start set, since it may
            // begin a new match. A start-anchored pattern that failed has no second chance and
            // stops.
            if (kind == 0) mstart = pos + 1;
            else if (kind == 1 || !sanchor) { mstart = pos; advance = false; }
            else { S = State{true, {}, false}; result = 1; }
          }
        }
        if (result == 1) break;
      }
      if (advance) {
        // Leaving before the increment keeps pos equal to the number of codes in the text when the
        // end is reached.
        if (c == 0) break;
        ++pos;
        c = la;
        if (la) la = rd();
      }
    }
    // With callbacks on, this closing event is sent however the loop ended, and its result is
    // ignored.
    if (answer) cb(2, mstart, pos);
    if (!S.null && S.accept) mfinish = pos;
    r.mstart = carry->mstart = mstart;
    r.mfinish = carry->mfinish = mfinish;
    r.tag = carry->tag = tag;
    r.pos = pos;
    return r;
  }

  // Whether position p matches code.
  bool match(int p, uint32_t code) const {
    const Node &n = t_.nodes()[t_.position_nodes()[p]];
    return match_node(n, code);
  }

 private:
  // A null state is dead. It differs from an empty set: after matching the end leaf, which has no
  // followers, the state is live with nothing left to match.
  struct State {
    bool null;
    std::vector<int> set;
    bool accept;
  };
  bool same(uint32_t a, uint32_t b) const {
    return env_->match_qorxenv(ctx_, env_->matcharg_qorxenv, a, b) != 0;
  }
  // The letter is compared exactly, but the members go through the environment's match function.
  // The first entry for the letter decides.
  bool escape_match(uint32_t letter, uint32_t code) const {
    const qorxetab *t = env_->esc_qorxenv;
    for (int32_t i = 0; t && i < t->count_qorxetab; ++i) {
      const qorxesc &e = t->ents_qorxetab[i];
      if (e.letter_qorxesc != letter) continue;
      for (int32_t j = 0; j < e.count_qorxesc; ++j)
        if (same(e.members_qorxesc[j], code)) return true;
      return false;
    }
    return false;
  }
  const Token &leaf_token(int literal_node) const {
    const Node &lit = t_.nodes()[literal_node];
    return t_.tokens().toks[t_.nodes()[lit.kids[0]].tok];
  }
  // Walks from low to high with the successor function and tests each code. A single literal is
  // both ends at once. For class letters each step tests that letter's whole class. Ends of
  // different kinds match nothing.
  bool range(const Node &r, uint32_t code) const {
    const Token &lo = leaf_token(r.kids.front());
    const Token &hi = leaf_token(r.kids.back());
    if (lo.type != hi.type) return false;
    uint32_t cur = lo.code;
    for (int steps = 0; steps < 1000; ++steps) {
      // Decided before stepping, so the upper end is still tested: for [a-c] the code c is
      // compared before the walk ends. The last code, a successor of 0 and the step limit also end
      // it.
      const bool final_pass = same(cur, hi.code) || same(cur, env_->last_qorxenv);
      if (lo.type == 0 ? escape_match(cur, code) : same(cur, code)) return true;
      cur = env_->succ_qorxenv(ctx_, env_->order_qorxenv, cur);
      if (final_pass || cur == 0) return false;
    }
    return false;
  }
  bool range_list(const Node &l, uint32_t code) const {
    if (range(t_.nodes()[l.kids[0]], code)) return true;
    return l.kids.size() == 2 && range_list(t_.nodes()[l.kids[1]], code);
  }
  bool match_node(const Node &n, uint32_t code) const {
    if (n.type == kToken) {
      const Token &tk = t_.tokens().toks[n.tok];
      if (tk.type == 0) return escape_match(tk.code, code);
      if (tk.type == 12) return true;
      return same(tk.code, code);
    }
    if (n.type == kRangeList) return range_list(n, code);
    // Child 0 is the negation sign, so the list is child 1.
    return !range_list(t_.nodes()[n.kids[1]], code);
  }
  // Builds the union of the followers of the positions that match the code. If none match, the
  // state is dead, and a dead state stays dead.
  State delta(const State &S, uint32_t code, int32_t *tag) const {
    State next{true, {}, false};
    if (S.null) return next;
    for (int p : S.set) {
      if (!match(p, code)) continue;
      const Node &n = t_.nodes()[t_.position_nodes()[p]];
      std::vector<int> merged;
      std::set_union(next.set.begin(), next.set.end(), n.follow.begin(), n.follow.end(),
                     std::back_inserter(merged));
      next.set = merged;
      next.null = false;
      // This code can complete a match. Positions are visited in ascending order, so the highest
      // one that qualifies sets the tag; if none does, the earlier tag stays.
      if (n.accadj) {
        *tag = n.tag;
        next.accept = true;
      }
    }
    return next;
  }

  qoxctx *ctx_;
  const qorxenv *env_;
  const Tree &t_;
};

}  // namespace qo::regex::ref

#endif  // QO_TESTS_REGEX_REFERENCE_H_

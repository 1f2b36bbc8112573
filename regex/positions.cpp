// Positions of a parse tree and their sets: numbering, nullable, firstpos,
// lastpos, followpos and the accepting-adjacent flags, and the shared
// position lists that hold the sets.
//
// A position is a leaf of the construction: a token leaf that consumes one
// character, or a bracket's contents.  The subtree below a position is left
// alone; the automaton reads it when matching.  A set that a node takes
// over from a child unchanged is the child's own list with one more
// reference, so most nodes share their lists.
//
// A joined set (an alternation's, a nullable concatenation's) is the sets
// of its children one after the other.  Copying them into a list of its
// own at every node made a chain of n alternatives cost n * n / 2 items,
// so firstpos and lastpos are kept in a store (regex/set_store.h) whose
// joined sets lie over their parts: each position takes one slot however
// many sets it is in.  The copying form stays for the tests that hold the
// two against each other (regex/positions.h).
//
// The walks over the tree follow parent links instead of recursing, so a
// long pattern (a run of ten thousand literals is a tree that deep) needs
// no machine stack.
#include "regex/positions.h"

#include <cstring>

#include "frame/push.h"
#include "memory/hooks.h"
#include "qolp.h"
#include "qor.h"
#include "regex/memory.h"
#include "regex/set_store.h"

namespace qo::regex {
namespace {

// Slots of a list that must hold n items, as the list family gives them.
int32_t capacity_for(int32_t n) { return (n / 16 + 1) * 16; }

int32_t compare_items(qoxctx *ctx, uintptr_t left, uintptr_t right, uintptr_t) {
  return qorlcomp(ctx, reinterpret_cast<const qornode *>(left),
                  reinterpret_cast<const qornode *>(right));
}

int32_t child_index(const qornode *n) {
  const qornode *p = n->parent_qornode;
  for (int32_t i = 0; i < p->nkids_qornode; ++i)
    if (p->kids_qornode[i] == n) return i;
  return -1;
}

// The next node after n in a walk of top's subtree that visits a node
// before its children; descend says whether n's children are wanted.
qornode *next_preorder(qornode *n, const qornode *top, bool descend) {
  if (descend && n->nkids_qornode > 0) return n->kids_qornode[0];
  while (n != top && n->parent_qornode) {
    const int32_t i = child_index(n);
    qornode *p = n->parent_qornode;
    if (i < 0) return nullptr;
    if (i + 1 < p->nkids_qornode) return p->kids_qornode[i + 1];
    n = p;
  }
  return nullptr;
}

// The first node of a children-first walk from n, never going below a
// position.
qornode *deepest_first(qornode *n) {
  while (!qormlogleaf(nullptr, n) && n->nkids_qornode > 0) n = n->kids_qornode[0];
  return n;
}

// Runs step on every node of top's subtree, children first, stopping at
// the first nonzero code.
template <class Step>
uint32_t children_first(qornode *top, Step step) {
  qornode *n = deepest_first(top);
  for (;;) {
    if (const uint32_t rc = step(n)) return rc;
    if (n == top || !n->parent_qornode) return 0;
    const int32_t i = child_index(n);
    qornode *p = n->parent_qornode;
    if (i < 0) return 0;
    n = i + 1 < p->nkids_qornode ? deepest_first(p->kids_qornode[i + 1]) : p;
  }
}

// The range of children that any and every consider: a leading start
// anchor and a trailing end anchor do not count.
void considered(const qornode *n, int32_t *lo, int32_t *hi) {
  *lo = 0;
  *hi = n->nkids_qornode;
  if (*hi > 0 && n->kids_qornode[0]->type_qornode == QORN_STARTANCHOR) *lo = 1;
  if (*hi > *lo && n->kids_qornode[*hi - 1]->type_qornode == QORN_ENDANCHOR) --*hi;
}

qorl *set_of(const qornode *n, int32_t which) {
  switch (which) {
    case QORM_FIRSTPOS:
      return n->first_qornode;
    case QORM_LASTPOS:
      return n->last_qornode;
    default:
      return n->follow_qornode;
  }
}

// A list of the one position itself; on failure the list layer has pushed.
uint32_t self_list(qoxctx *ctx, qornode *n, qorl **out) {
  const uintptr_t item = reinterpret_cast<uintptr_t>(n);
  *out = qorlcreate(ctx, 1, &item);
  return *out ? 0 : qoxercode(ctx);
}

uint32_t joined(qoxctx *ctx, qornode *n, int32_t first, int32_t last, int32_t which, qorl **out) {
  *out = qormconcat(ctx, n, first, last, which);
  return *out ? 0 : qoxercode(ctx);
}

qorl *shared(qoxctx *ctx, qorl *list) { return list ? qorlcopy(ctx, list) : nullptr; }

// How a node's firstpos or lastpos is made from its children's: not at all
// (the field is left as it is), the one position itself, a child's set
// shared, or children lo to hi joined.
struct SetRule {
  enum Kind { kNone, kSelf, kShare, kJoin } kind = kNone;
  int32_t lo = 0;
  int32_t hi = -1;
};

SetRule share(int32_t k) { return {SetRule::kShare, k, k}; }
SetRule join(const qornode *n, int32_t lo, int32_t hi) {
  // Clamped as the join clamps them.
  if (lo < 0) lo = 0;
  if (hi >= n->nkids_qornode) hi = n->nkids_qornode - 1;
  return {SetRule::kJoin, lo, hi};
}

SetRule firstpos_rule(const qornode *n) {
  if (qormlogleaf(nullptr, n)) return {SetRule::kSelf};
  qornode *const *k = n->kids_qornode;
  const int32_t nk = n->nkids_qornode;
  switch (n->type_qornode) {
    case QORN_BASIC:
      if (nk == 3) return share(1);
      if (nk == 1) return share(0);
      return {};
    case QORN_PATTERN: {
      const int32_t c = nk > 0 && k[0]->type_qornode == QORN_STARTANCHOR ? 1 : 0;
      if (c >= nk) return {};
      if (k[c]->nullable_qornode && c + 1 < nk) return join(n, c, c + 1);
      return share(c);
    }
    case QORN_LITERAL:
    case QORN_LITRUN:
    case QORN_PLUS:
    case QORN_UNIT:
    case QORN_RANGE:
    case QORN_STAR:
    case QORN_TAGGED:
      return nk > 0 ? share(0) : SetRule{};
    case QORN_CONCAT:
      if (nk == 2 && k[0]->nullable_qornode) return join(n, 0, 1);
      return nk > 0 ? share(0) : SetRule{};
    case QORN_ALTERNATION:
      return join(n, 0, nk - 1);
    case QORN_RANGELIST:
      if (nk == 2) return join(n, 0, 1);
      return nk > 0 ? share(0) : SetRule{};
    case QORN_NEGATED:
      return nk > 1 ? share(1) : SetRule{};
    default:
      return {};
  }
}

SetRule lastpos_rule(const qornode *n) {
  if (qormlogleaf(nullptr, n)) return {SetRule::kSelf};
  qornode *const *k = n->kids_qornode;
  const int32_t nk = n->nkids_qornode;
  switch (n->type_qornode) {
    case QORN_BASIC:
      if (nk == 3) return share(1);
      if (nk == 1) return share(0);
      return {};
    case QORN_LITERAL:
    case QORN_LITRUN:
    case QORN_UNIT:
    case QORN_RANGE:
      return nk > 0 ? share(nk - 1) : SetRule{};
    case QORN_CONCAT:
      if (nk == 2 && k[1]->nullable_qornode) return join(n, 0, 1);
      return nk > 0 ? share(nk - 1) : SetRule{};
    case QORN_ALTERNATION:
      return join(n, 0, nk - 1);
    case QORN_PLUS:
    case QORN_STAR:
    case QORN_TAGGED:
      return nk > 0 ? share(0) : SetRule{};
    case QORN_RANGELIST:
      if (nk == 2) return join(n, 0, 1);
      return nk > 0 ? share(0) : SetRule{};
    case QORN_NEGATED:
      return nk > 1 ? share(1) : SetRule{};
    default:
      return {};
  }
}

SetRule set_rule(const qornode *n, int32_t which) {
  return which == QORM_FIRSTPOS ? firstpos_rule(n) : lastpos_rule(n);
}

qorl *&set_field(qornode *n, int32_t which) {
  return which == QORM_FIRSTPOS ? n->first_qornode : n->last_qornode;
}

int32_t items_in(const qorl *l) { return l && l->list_qorl ? l->list_qorl->count_qolp : 0; }

// One node's set in the copying form: every joined set a list of its own.
uint32_t copied_set(qoxctx *ctx, qornode *n, int32_t which) {
  const SetRule r = set_rule(n, which);
  qorl *&field = set_field(n, which);
  switch (r.kind) {
    case SetRule::kSelf:
      return self_list(ctx, n, &field);
    case SetRule::kShare:
      field = shared(ctx, set_of(n->kids_qornode[r.lo], which));
      return 0;
    case SetRule::kJoin:
      return joined(ctx, n, r.lo, r.hi, which, &field);
    default:
      return 0;
  }
}

// firstpos or lastpos in the shared form.  A position or a joined set
// becomes a record of the walk's store, its items placed when the walk is
// over; a joined set's parts are marked as lying inside it (kHeldPart).
// While the walk lasts, the node each record belongs to waits in its
// list's lkitems_qolp, which is null for every set once the walk is over or
// has failed (a list is never locked before): a table of them beside the
// store would be a word per record, and the largest block of the walk.
class SetBuilder {
 public:
  SetBuilder(qoxctx *ctx, int32_t which) : ctx_(ctx), which_(which) {}
  SetBuilder(const SetBuilder &) = delete;
  SetBuilder &operator=(const SetBuilder &) = delete;
  ~SetBuilder() {
    store_each(store_, [](HeldSet *h) { h->list.lkitems_qolp = nullptr; });
    store_done(ctx_, store_);
  }

  uint32_t step(qornode *n) {
    const SetRule r = set_rule(n, which_);
    qorl *&field = set_field(n, which_);
    if (r.kind == SetRule::kNone) return 0;
    if (r.kind == SetRule::kShare) {
      field = shared(ctx_, set_of(n->kids_qornode[r.lo], which_));
      return 0;
    }
    if (!store_ && !(store_ = store_create(ctx_))) return qoxercode(ctx_);
    // The count and capacity the join would reach appending the parts in
    // turn to a list made for 10 items.
    int32_t count = r.kind == SetRule::kSelf ? 1 : 0;
    int32_t max = capacity_for(count ? 1 : 10);
    for (int32_t i = r.lo; r.kind == SetRule::kJoin && i <= r.hi; ++i) {
      const int32_t nb = items_in(set_of(n->kids_qornode[i], which_));
      if (nb == 0) continue;
      count += nb;
      if (count > max) max = capacity_for(count);
    }
    HeldSet *h = store_record(ctx_, store_, count, max);
    if (!h) return qoxercode(ctx_);
    h->list.lkitems_qolp = reinterpret_cast<uintptr_t *>(n);
    for (int32_t i = r.lo; r.kind == SetRule::kJoin && i <= r.hi; ++i) {
      qorl *part = set_of(n->kids_qornode[i], which_);
      if (items_in(part) && mine(part)) set_held_kind(part, kHeldPart);
    }
    field = &h->pub;
    return 0;
  }

  // Places the items of every record: a set that lies inside no other gets
  // its own stretch of the store's array, and each joined set hands the
  // stretches of its parts on in child order.  Records are visited newest
  // first, so a joined set comes before its parts and has its place when
  // it hands theirs on.
  uint32_t finish() {
    if (!store_) return 0;
    size_t total = 0;
    store_each(store_, [&](HeldSet *h) {
      if (held_kind(&h->pub) != kHeldPart) total += static_cast<size_t>(h->list.count_qolp);
    });
    uintptr_t *next = store_items(ctx_, store_, total);
    if (!next) return qoxercode(ctx_);
    store_each_backwards(store_, [&](HeldSet *h) {
      qornode *origin = reinterpret_cast<qornode *>(h->list.lkitems_qolp);
      h->list.lkitems_qolp = nullptr;
      if (held_kind(&h->pub) == kHeldPart) {
        set_held_kind(&h->pub, kHeldItems);
      } else {
        h->list.items_qolp = next;
        next += h->list.count_qolp;
      }
      uintptr_t *dst = h->list.items_qolp;
      const SetRule r = set_rule(origin, which_);
      if (r.kind == SetRule::kSelf) {
        dst[0] = reinterpret_cast<uintptr_t>(origin);
        return;
      }
      int32_t at = 0;
      for (int32_t k = r.lo; k <= r.hi; ++k) {
        qorl *part = set_of(origin->kids_qornode[k], which_);
        const int32_t nb = items_in(part);
        if (nb == 0) continue;
        if (mine(part) && held_kind(part) == kHeldPart)
          part->list_qorl->items_qolp = dst + at;
        else
          std::memcpy(dst + at, part->list_qorl->items_qolp, sizeof(uintptr_t) * nb);
        at += nb;
      }
    });
    return 0;
  }

 private:
  bool mine(const qorl *l) const {
    return is_held(l) && store_of(l) == store_;
  }

  qoxctx *ctx_;
  int32_t which_;
  SetStore *store_ = nullptr;
};

// firstpos or lastpos of every node of top's subtree in the given form.
uint32_t build_sets(qoxctx *ctx, qornode *top, int32_t which, SetForm form) {
  if (form == SetForm::kCopying)
    return children_first(top, [&](qornode *n) { return copied_set(ctx, n, which); });
  SetBuilder b(ctx, which);
  const uint32_t rc = children_first(top, [&](qornode *n) { return b.step(n); });
  return rc ? rc : b.finish();
}

// The merges followpos makes at a node: lastpos into firstpos, by the
// node's type; none when first is null.
struct FollowRule {
  qorl *last = nullptr;
  qorl *first = nullptr;
};

FollowRule follow_rule(qorn *parser, qornode *n) {
  qornode **k = n->kids_qornode;
  const int32_t nk = n->nkids_qornode;
  switch (n->type_qornode) {
    case QORN_PATTERN: {
      const int32_t c = nk > 0 && k[0]->type_qornode == QORN_STARTANCHOR ? 1 : 0;
      const qornode *end = parser && parser->end_qorn ? parser->end_qorn
                                                      : (nk > 0 ? k[nk - 1] : nullptr);
      if (c >= nk || !end) return {};
      return {k[c]->last_qornode, end->first_qornode};
    }
    case QORN_CONCAT:
    case QORN_LITRUN:
      if (nk == 2) return {k[0]->last_qornode, k[1]->first_qornode};
      return {};
    case QORN_STAR:
    case QORN_PLUS:
      return {n->last_qornode, n->first_qornode};
    default:
      return {};
  }
}

// One node's followpos merges in the copying form: every position's
// followpos a list of its own, merged into as the list family merges.
uint32_t followpos_of(qoxctx *ctx, qorn *parser, qornode *n) {
  if (qormlogleaf(ctx, n)) {
    n->follow_qornode = qorlcreate(ctx, 1, nullptr);
    return n->follow_qornode ? 0 : qoxercode(ctx);
  }
  const FollowRule r = follow_rule(parser, n);
  return r.last ? qormfpadd(ctx, r.last, r.first) : 0;
}

// followpos in the shared form: every position's followpos is a record of
// one store, and records with the same items share them.
//
// A merge into an empty followpos takes the other list's items as they are,
// so the record points at them (the store keeps their store alive).  Every
// position of one lastpos gets the same firstpos merged in, and positions
// whose followpos were the same before get the same result, made once:
// (a|b|...)* gives n positions one followpos of n items instead of n
// copies.  Results are written after the last items of scratch blocks
// that never move and stay with the store; a record whose items are the
// last written and shared by no other takes its result in place.  Counts
// and capacities follow the list family's merge exactly.
class FollowBuilder {
 public:
  explicit FollowBuilder(qoxctx *ctx) : ctx_(ctx) {}
  FollowBuilder(const FollowBuilder &) = delete;
  FollowBuilder &operator=(const FollowBuilder &) = delete;
  ~FollowBuilder() { store_done(ctx_, store_); }

  uint32_t step(qorn *parser, qornode *n) {
    if (qormlogleaf(ctx_, n)) {
      if (!store_ && !(store_ = store_create(ctx_))) return qoxercode(ctx_);
      HeldSet *h = store_record(ctx_, store_, 0, capacity_for(1));
      if (!h) return qoxercode(ctx_);
      n->follow_qornode = &h->pub;
      return 0;
    }
    const FollowRule r = follow_rule(parser, n);
    if (!r.last || !r.first || !r.last->list_qorl) return 0;
    const qolp *items = r.last->list_qorl;
    Made made;
    for (int32_t i = 0; i < items->count_qolp; ++i) {
      qorl *a = reinterpret_cast<qornode *>(items->items_qolp[i])->follow_qornode;
      if (!a || !a->list_qorl || !r.first->list_qorl) continue;
      const bool own = is_held(a) && store_of(a) == store_ &&
                       (held_kind(a) == kHeldItems || held_kind(a) == kHeldShared);
      const uint32_t rc = own ? merge(held_of(a), r.first, &made) : qorlmerge(ctx_, a, r.first);
      if (rc) return rc;
    }
    return 0;
  }

  uint32_t finish() {
    if (!store_) return 0;
    // An empty followpos points at a slot of its own store's.
    uintptr_t *none = store_items(ctx_, store_, 0);
    if (!none) return qoxercode(ctx_);
    store_each(store_, [&](HeldSet *h) {
      if (h->list.count_qolp == 0) h->list.items_qolp = none;
      set_held_kind(&h->pub, kHeldItems);
    });
    return 0;
  }

 private:
  struct Block {
    void *chain;  // the store's chain of blocks
    size_t cap;
    size_t used;
    // cap items follow the header
    uintptr_t *items() { return reinterpret_cast<uintptr_t *>(this + 1); }
  };

  // The last merge of one lastpos's turn: its input, its result and the
  // record that made it.
  struct Made {
    bool valid = false;
    const uintptr_t *in = nullptr;
    int32_t in_count = 0, in_max = 0;
    uintptr_t *out = nullptr;
    int32_t out_count = 0, out_max = 0;
    HeldSet *by = nullptr;
  };

  // Room for n items after the last ones written; null (QOL_NOMEM pushed)
  // when memory runs out.  The room is taken when used is moved past it.
  uintptr_t *room(size_t n) {
    if (last_ && last_->cap - last_->used >= n) return last_->items() + last_->used;
    size_t cap = last_ ? last_->cap * 2 : 256;
    if (cap > 65536) cap = 65536;
    if (cap < n) cap = n;
    const size_t bytes = sizeof(Block) + cap * sizeof(uintptr_t);
    void *p = bytes <= UINT32_MAX
                  ? memory::hook_alloc(ctx_, static_cast<uint32_t>(bytes), memory::kNoCode)
                  : nullptr;
    if (!p) {
      qo::push(ctx_, QOL_NOMEM);
      return nullptr;
    }
    auto *b = static_cast<Block *>(p);
    b->cap = cap;
    b->used = 0;
    store_adopt(store_, b);
    last_ = b;
    return b->items();
  }

  uint32_t merge(HeldSet *h, const qorl *first, Made *made) {
    const qolp *f = first->list_qorl;
    const int32_t na = h->list.count_qolp;
    const int32_t nb = f->count_qolp;
    if (nb == 0) return 0;
    uintptr_t *a = h->list.items_qolp;
    if (made->valid && made->in == a && made->in_count == na && made->in_max == h->list.max_qolp) {
      // The same followpos as the one merged last: the same result.
      h->list.items_qolp = made->out;
      h->list.count_qolp = made->out_count;
      h->list.max_qolp = made->out_max;
      set_held_kind(&h->pub, kHeldShared);
      set_held_kind(&made->by->pub, kHeldShared);
      return 0;
    }
    made->valid = true;
    made->in = a;
    made->in_count = na;
    made->in_max = h->list.max_qolp;
    made->by = h;
    if (na == 0 && is_held(first) &&
        store_borrow(store_, store_of(first))) {
      // Into an empty list the merge appends, growing only when needed:
      // the items are the other list's.
      h->list.items_qolp = f->items_qolp;
      h->list.count_qolp = nb;
      if (nb > h->list.max_qolp) h->list.max_qolp = capacity_for(nb);
      set_held_kind(&h->pub, kHeldShared);
    } else {
      const bool tail =
          na && held_kind(&h->pub) == kHeldItems && last_ && a + na == last_->items() + last_->used;
      uintptr_t *out = room(static_cast<size_t>(na) + static_cast<size_t>(nb));
      if (!out) return qoxercode(ctx_);
      int32_t n = 0;
      if (na == 0) {
        std::memcpy(out, f->items_qolp, sizeof(uintptr_t) * nb);
        n = nb;
        if (n > h->list.max_qolp) h->list.max_qolp = capacity_for(n);
      } else {
        const uintptr_t *b = f->items_qolp;
        int32_t i = 0, j = 0;
        while (i < na && j < nb) {
          const int32_t pa = reinterpret_cast<const qornode *>(a[i])->pos_qornode;
          const int32_t pb = reinterpret_cast<const qornode *>(b[j])->pos_qornode;
          if (pa < pb)
            out[n++] = a[i++];
          else if (pa > pb)
            out[n++] = b[j++];
          else
            ++j;  // an equal item of the other list is dropped
        }
        while (i < na) out[n++] = a[i++];
        while (j < nb) out[n++] = b[j++];
        h->list.max_qolp = capacity_for(na + nb);
      }
      if (tail && out == a + na) {
        // The old items were the last written and no one else's.
        std::memmove(a, out, sizeof(uintptr_t) * n);
        out = a;
      }
      last_->used = static_cast<size_t>(out - last_->items()) + static_cast<size_t>(n);
      h->list.items_qolp = out;
      h->list.count_qolp = n;
      // A result is its record's own until another shares it.
      if (held_kind(&h->pub) == kHeldShared && out != a) set_held_kind(&h->pub, kHeldItems);
    }
    made->out = h->list.items_qolp;
    made->out_count = h->list.count_qolp;
    made->out_max = h->list.max_qolp;
    return 0;
  }

  qoxctx *ctx_;
  SetStore *store_ = nullptr;
  Block *last_ = nullptr;
};

// followpos of every position of top's subtree in the given form.
uint32_t build_follow(qoxctx *ctx, qorn *parser, qornode *top, SetForm form) {
  if (form == SetForm::kCopying)
    return children_first(top, [&](qornode *n) { return followpos_of(ctx, parser, n); });
  FollowBuilder b(ctx);
  const uint32_t rc = children_first(top, [&](qornode *n) { return b.step(parser, n); });
  return rc ? rc : b.finish();
}

uint8_t nullable_of(const qornode *n) {
  if (qormlogleaf(nullptr, n)) return 0;
  switch (n->type_qornode) {
    case QORN_BASIC:
    case QORN_ALTERNATION:
      return qormor(n);
    case QORN_PATTERN:
    case QORN_CONCAT:
    case QORN_UNIT:
      return qormand(n);
    case QORN_PLUS:
    case QORN_TAGGED:
      return n->nkids_qornode > 0 ? n->kids_qornode[0]->nullable_qornode : 0;
    case QORN_STAR:
      return 1;
    default:
      return 0;
  }
}

qornode *root_or(qorn *parser, qornode *node) {
  return node ? node : (parser ? parser->root_qorn : nullptr);
}

}  // namespace
}  // namespace qo::regex

using qo::regex::children_first;
using qo::regex::next_preorder;

extern "C" {

// ---------------------------------------------------------------------------
// Position lists.

QO_API qorl *qorlcreate(qoxctx *ctx, int32_t capacity, const uintptr_t *items) {
  void *block = qo::memory::hook_alloc(ctx, sizeof(qorl), qo::memory::kNoCode);
  if (!block) {
    qo::push(ctx, QOL_NOMEM);
    return nullptr;
  }
  auto *l = static_cast<qorl *>(block);
  l->unused_qorl = 0;
  l->accept_qorl = 0;
  l->refs_qorl = 1;
  l->held_qorl = 0;
  l->list_qorl = qolpcreate(ctx, capacity, items);
  if (!l->list_qorl) {
    qo::memory::hook_free(ctx, l);
    return nullptr;
  }
  return l;
}

QO_API qorl *qorlcopy(qoxctx *, qorl *list) {
  if (list) ++list->refs_qorl;
  return list;
}

QO_API int32_t qorldestroy(qoxctx *ctx, qorl *list) {
  if (!list) return 0;
  if (--list->refs_qorl > 0) return 0;
  if (qo::regex::is_held(list)) {
    qo::regex::held_destroy(ctx, list);
    return 0;
  }
  if (list->list_qorl) qolpdestroy(ctx, list->list_qorl);
  qo::memory::hook_free(ctx, list);
  return 0;
}

QO_API uint32_t qorlconcat(qoxctx *ctx, qorl *a, qorl *b) {
  if (!a || !b || !a->list_qorl || !b->list_qorl) return 0;
  if (b->list_qorl->count_qolp && !qo::regex::held_own_items(ctx, a)) return qoxercode(ctx);
  return qolpconcat(ctx, a->list_qorl, b->list_qorl);
}

QO_API uint32_t qorlmerge(qoxctx *ctx, qorl *a, qorl *b) {
  if (!a || !b || !a->list_qorl || !b->list_qorl) return 0;
  if (b->list_qorl->count_qolp && !qo::regex::held_own_items(ctx, a)) return qoxercode(ctx);
  if (qolpmerge(ctx, a->list_qorl, b->list_qorl, qo::regex::compare_items, 0) != 0)
    return qoxercode(ctx);
  return 0;
}

QO_API int32_t qorlcomp(qoxctx *, const qornode *p, const qornode *q) {
  if (p->pos_qornode < q->pos_qornode) return -1;
  return p->pos_qornode > q->pos_qornode ? 1 : 0;
}

QO_API uint8_t qorlequiv(qoxctx *, const qorl *a, const qorl *b) {
  if (a == b) return 1;
  const int32_t na = a && a->list_qorl ? a->list_qorl->count_qolp : 0;
  const int32_t nb = b && b->list_qorl ? b->list_qorl->count_qolp : 0;
  if (!a || !b || na != nb) return 0;
  for (int32_t i = 0; i < na; ++i) {
    const auto *p = reinterpret_cast<const qornode *>(a->list_qorl->items_qolp[i]);
    const auto *q = reinterpret_cast<const qornode *>(b->list_qorl->items_qolp[i]);
    if (p->pos_qornode != q->pos_qornode) return 0;
  }
  return 1;
}

QO_API int32_t qorlstrip(qoxctx *ctx, qorl *list) {
  if (!list) return 0;
  if (qo::regex::is_held(list)) {
    qo::regex::held_strip(ctx, list);
    return 0;
  }
  if (list->list_qorl) qolpdestroy(ctx, list->list_qorl);
  list->list_qorl = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Annotations.

QO_API uint8_t qormlogleaf(qoxctx *, const qornode *n) {
  if (!n) return 0;
  if (n->type_qornode == QORN_TOKEN) {
    if (!n->tok_qornode) return 0;
    switch (n->tok_qornode->type_qortok) {
      case QORT_ESCAPE:
      case QORT_LITERAL:
      case QORT_ANY:
      case QORT_ENDPATTERN:
        return 1;
      default:
        return 0;
    }
  }
  // Bracket contents: the list right inside the brackets of a basic.
  if (n->type_qornode == QORN_RANGELIST || n->type_qornode == QORN_NEGATED)
    return n->parent_qornode && n->parent_qornode->type_qornode == QORN_BASIC;
  return 0;
}

QO_API uint8_t qormor(const qornode *n) {
  int32_t lo, hi;
  qo::regex::considered(n, &lo, &hi);
  for (int32_t i = lo; i < hi; ++i)
    if (n->kids_qornode[i]->nullable_qornode) return 1;
  return 0;
}

QO_API uint8_t qormand(const qornode *n) {
  int32_t lo, hi;
  qo::regex::considered(n, &lo, &hi);
  for (int32_t i = lo; i < hi; ++i)
    if (!n->kids_qornode[i]->nullable_qornode) return 0;
  return 1;
}

QO_API qorl *qormconcat(qoxctx *ctx, const qornode *n, int32_t first, int32_t last,
                        int32_t which) {
  qorl *out = qorlcreate(ctx, 10, nullptr);
  if (!out) return nullptr;
  if (first < 0) first = 0;
  if (last >= n->nkids_qornode) last = n->nkids_qornode - 1;
  for (int32_t i = first; i <= last; ++i) {
    if (qorlconcat(ctx, out, qo::regex::set_of(n->kids_qornode[i], which)) != 0) {
      qorldestroy(ctx, out);
      return nullptr;
    }
  }
  return out;
}

QO_API uint32_t qormfpadd(qoxctx *ctx, qorl *lastpos, qorl *firstpos) {
  if (!lastpos || !firstpos || !lastpos->list_qorl) return 0;
  const qolp *items = lastpos->list_qorl;
  for (int32_t i = 0; i < items->count_qolp; ++i) {
    auto *p = reinterpret_cast<qornode *>(items->items_qolp[i]);
    if (const uint32_t rc = qorlmerge(ctx, p->follow_qornode, firstpos)) return rc;
  }
  return 0;
}

QO_API uint8_t qormcnull(qoxctx *ctx, qorn *parser, qorl *list) {
  if (!list || !list->list_qorl || !parser || !parser->end_qorn) return 0;
  int32_t at = 0;
  return qolpsearch(ctx, list->list_qorl, reinterpret_cast<uintptr_t>(parser->end_qorn),
                    qo::regex::compare_items, 0, 0, &at)
             ? 1
             : 0;
}

QO_API uint32_t qormprep(qoxctx *ctx, qorn *, qornode *top, int32_t *nextpos, int32_t *nexttag) {
  for (qornode *n = top; n;) {
    if (n->type_qornode == QORN_TAGGED)
      n->tag_qornode = ++*nexttag;
    else
      n->tag_qornode = n->parent_qornode ? n->parent_qornode->tag_qornode : 0;
    const bool position = qormlogleaf(ctx, n);
    if (position) n->pos_qornode = (*nextpos)++;
    n = next_preorder(n, top, !position);
  }
  return 0;
}

QO_API uint32_t qormnullable(qoxctx *, qorn *parser, qornode *node) {
  qornode *top = qo::regex::root_or(parser, node);
  if (!top) return 0;
  return children_first(top, [](qornode *n) -> uint32_t {
    n->nullable_qornode = qo::regex::nullable_of(n);
    return 0;
  });
}

QO_API uint32_t qormfirstpos(qoxctx *ctx, qorn *parser, qornode *node) {
  qornode *top = qo::regex::root_or(parser, node);
  if (!top) return 0;
  return qo::regex::build_sets(ctx, top, QORM_FIRSTPOS, qo::regex::SetForm::kShared);
}

QO_API uint32_t qormlastpos(qoxctx *ctx, qorn *parser, qornode *node) {
  qornode *top = qo::regex::root_or(parser, node);
  if (!top) return 0;
  return qo::regex::build_sets(ctx, top, QORM_LASTPOS, qo::regex::SetForm::kShared);
}

QO_API uint32_t qormfollowpos(qoxctx *ctx, qorn *parser, qornode *node) {
  qornode *top = qo::regex::root_or(parser, node);
  if (!top) return 0;
  return qo::regex::build_follow(ctx, parser, top, qo::regex::SetForm::kShared);
}

QO_API uint32_t qormaccepting(qoxctx *ctx, qorn *parser, qornode *node) {
  qornode *top = qo::regex::root_or(parser, node);
  for (qornode *n = top; n;) {
    const bool position = qormlogleaf(ctx, n);
    if (position) n->accadj_qornode = qormcnull(ctx, parser, n->follow_qornode);
    n = next_preorder(n, top, !position);
  }
  return 0;
}

QO_API uint32_t qormdestroy(qoxctx *ctx, qorn *parser, qornode *node) {
  qornode *top = qo::regex::root_or(parser, node);
  for (qornode *n = top; n; n = next_preorder(n, top, true)) {
    qorldestroy(ctx, n->first_qornode);
    qorldestroy(ctx, n->last_qornode);
    qorldestroy(ctx, n->follow_qornode);
    n->first_qornode = n->last_qornode = n->follow_qornode = nullptr;
  }
  return 0;
}

QO_API uint32_t qormcreate(qoxctx *ctx, qorn *parser) {
  return qo::regex::annotate(ctx, parser, qo::regex::SetForm::kShared);
}

}  // extern "C"

namespace qo::regex {

uint32_t annotate(qoxctx *ctx, qorn *parser, SetForm form) {
  if (!parser || !parser->root_qorn) return 0;
  qornode *root = parser->root_qorn;
  int32_t nextpos = 1;
  int32_t nexttag = 0;
  uint32_t rc = qormprep(ctx, parser, root, &nextpos, &nexttag);
  if (!rc) rc = qormnullable(ctx, parser, root);
  if (!rc) rc = build_sets(ctx, root, QORM_FIRSTPOS, form);
  if (!rc) rc = build_sets(ctx, root, QORM_LASTPOS, form);
  if (!rc) rc = build_follow(ctx, parser, root, form);
  if (!rc) rc = qormaccepting(ctx, parser, root);
  if (rc) qormdestroy(ctx, parser, root);
  return rc;
}

}  // namespace qo::regex

// The automaton's store of states: making states and transitions, and the
// checks that keep the store in line with the environment.  See
// regex/state_cache.h for what the store promises.
#include "regex/state_cache.h"

#include <algorithm>
#include <new>
#include <cstring>

#include "platform/nls.h"
#include "regex/memory.h"

namespace qo::regex {
namespace {

int32_t g_state_limit = StateCache::kMaxStates;

uint32_t hash_set(const int32_t *set, int32_t n) {
  uint32_t h = 2166136261u;
  for (int32_t i = 0; i < n; ++i) {
    h ^= static_cast<uint32_t>(set[i]);
    h *= 16777619u;
  }
  return h ^ static_cast<uint32_t>(n);
}

int32_t list_count(const qorl *l) { return l && l->list_qorl ? l->list_qorl->count_qolp : 0; }

const qornode *list_item(const qorl *l, int32_t i) {
  return reinterpret_cast<const qornode *>(l->list_qorl->items_qolp[i]);
}

// Visits every node of the tree, a node before its children.
template <class Fn>
void each_node(qornode *root, Fn fn) {
  qornode *n = root;
  while (n) {
    fn(n);
    if (n->nkids_qornode > 0) {
      n = n->kids_qornode[0];
      continue;
    }
    while (n != root) {
      qornode *p = n->parent_qornode;
      int32_t i = 0;
      while (i < p->nkids_qornode && p->kids_qornode[i] != n) ++i;
      if (i + 1 < p->nkids_qornode) {
        n = p->kids_qornode[i + 1];
        break;
      }
      n = p;
    }
    if (n == root) break;
  }
}

const qortok *range_end_token(const qornode *lit) {
  if (!lit || lit->nkids_qornode < 1) return nullptr;
  return lit->kids_qornode[0]->tok_qornode;
}

}  // namespace

void set_state_limit_for_testing(int32_t limit) {
  g_state_limit = limit > 0 && limit < StateCache::kMaxStates ? limit : StateCache::kMaxStates;
}

StateCache *StateCache::create(qoxctx *ctx, const qorf *fa) {
  const qorn *tree = fa->tree_qorf;
  if (!tree || !tree->root_qorn) return nullptr;
  auto *sc = alloc_zeroed<StateCache>(ctx, 1);
  if (!sc) return nullptr;
  new (sc) StateCache();
  sc->fa_ = fa;
  // What the pattern uses decides which settings the store depends on.
  int32_t npos = 0;
  each_node(tree->root_qorn, [&](qornode *n) {
    if (n->pos_qornode > npos && qormlogleaf(ctx, n)) npos = n->pos_qornode;
    if (n->tag_qornode) sc->has_tags_ = true;
    if (n->type_qornode == QORN_RANGE) {
      sc->has_ranges_ = true;
      const qortok *lo = range_end_token(n->kids_qornode[0]);
      const qortok *hi = range_end_token(n->kids_qornode[n->nkids_qornode - 1]);
      if (!lo || !hi || lo->type_qortok != hi->type_qortok) sc->mixed_range_ = true;
    }
    if (n->type_qornode == QORN_TOKEN && n->tok_qornode &&
        n->tok_qornode->type_qortok == QORT_ESCAPE)
      sc->has_escapes_ = true;
  });
  sc->npos_ = npos;
  const size_t slots = static_cast<size_t>(npos) + 1;
  sc->pos_ = alloc_zeroed<PosInfo>(ctx, slots);
  sc->mark_ = alloc_zeroed<uint32_t>(ctx, slots);
  sc->scratch_ = alloc_zeroed<int32_t>(ctx, slots);
  if (!sc->pos_ || !sc->mark_ || !sc->scratch_) {
    sc->destroy(ctx);
    return nullptr;
  }
  size_t nfollow = 0;
  each_node(tree->root_qorn, [&](qornode *n) {
    if (n->pos_qornode > 0 && n->pos_qornode <= npos && qormlogleaf(ctx, n)) {
      PosInfo &pi = sc->pos_[n->pos_qornode];
      pi.node = n;
      pi.tag = n->tag_qornode;
      pi.accadj = n->accadj_qornode;
      pi.follow_n = list_count(n->follow_qornode);
      nfollow += static_cast<size_t>(pi.follow_n);
    }
  });
  sc->follow_ = alloc_zeroed<int32_t>(ctx, nfollow);
  qorl *first = tree->root_qorn->first_qornode;
  sc->start_list_ = first;
  sc->start_n_ = list_count(first);
  sc->start_set_ = alloc_zeroed<int32_t>(ctx, static_cast<size_t>(sc->start_n_));
  if (!sc->follow_ || !sc->start_set_) {
    sc->destroy(ctx);
    return nullptr;
  }
  int32_t off = 0;
  for (int32_t p = 1; p <= npos; ++p) {
    PosInfo &pi = sc->pos_[p];
    pi.follow_off = off;
    for (int32_t i = 0; i < pi.follow_n; ++i)
      sc->follow_[off++] = list_item(pi.node->follow_qornode, i)->pos_qornode;
  }
  for (int32_t i = 0; i < sc->start_n_; ++i) sc->start_set_[i] = list_item(first, i)->pos_qornode;
  return sc;
}

void StateCache::destroy(qoxctx *ctx) {
  release(ctx, pos_);
  release(ctx, follow_);
  release(ctx, start_set_);
  release(ctx, mark_);
  release(ctx, scratch_);
  release(ctx, states_);
  release(ctx, trans_);
  release(ctx, tags_);
  release(ctx, pool_);
  release(ctx, hash_);
  release(ctx, snap_esc_);
  this->~StateCache();
  release(ctx, this);
}

size_t StateCache::bytes_per_state() const {
  return sizeof(State) + 256 * sizeof(uint32_t) + (has_tags_ ? 256 * sizeof(int32_t) : 0) +
         2 * sizeof(int32_t);
}

bool StateCache::matches(qoxctx *ctx, qorxenv *env, int32_t p, uint32_t c) {
  PosInfo &pi = pos_[p];
  if (c >= 256) return qorfmatch(ctx, env, pi.node, c) != 0;
  if (!pi.bits_ready) {
    for (uint32_t b = 0; b < 256; ++b)
      if (qorfmatch(ctx, env, pi.node, b)) pi.bits[b >> 3] |= static_cast<uint8_t>(1u << (b & 7));
    pi.bits_ready = 1;
  }
  return (pi.bits[c >> 3] >> (c & 7)) & 1;
}

int32_t StateCache::find(const int32_t *set, int32_t n, uint32_t hash) const {
  if (!hash_cap_) return -1;
  for (size_t i = hash & (hash_cap_ - 1);; i = (i + 1) & (hash_cap_ - 1)) {
    const int32_t id = hash_[i];
    if (id < 0) return -1;
    const State &st = states_[id];
    if (st.hash == hash && st.n == n &&
        (n == 0 || std::memcmp(pool_ + st.off, set, sizeof(int32_t) * static_cast<size_t>(n)) == 0))
      return id;
  }
}

bool StateCache::grow_hash(qoxctx *ctx) {
  const size_t cap = hash_cap_ ? hash_cap_ * 2 : 64;
  auto *h = alloc_zeroed<int32_t>(ctx, cap);
  if (!h) return false;
  for (size_t i = 0; i < cap; ++i) h[i] = -1;
  // The start state is not looked up by its set: it is never accepting,
  // while a transition to the same set may be.
  for (int32_t id = 1; id < nstates_; ++id) {
    size_t i = states_[id].hash & (cap - 1);
    while (h[i] >= 0) i = (i + 1) & (cap - 1);
    h[i] = id;
  }
  release(ctx, hash_);
  hash_ = h;
  bytes_ += (cap - hash_cap_) * sizeof(int32_t);
  hash_cap_ = cap;
  return true;
}

int32_t StateCache::add(qoxctx *ctx, const int32_t *set, int32_t n, uint32_t hash,
                        bool accepting) {
  if (nstates_ >= g_state_limit ||
      bytes_ + bytes_per_state() + sizeof(int32_t) * static_cast<size_t>(n) > kMaxBytes) {
    full_ = true;
    quick_ = false;
    return -1;
  }
  if (nstates_ >= cap_states_) {
    const int32_t cap = cap_states_ ? cap_states_ * 2 : 16;
    State *st = grow_zeroed(ctx, states_, static_cast<size_t>(cap_states_), static_cast<size_t>(cap));
    if (!st) return -1;
    states_ = st;
    uint32_t *tr = grow_zeroed(ctx, trans_, static_cast<size_t>(cap_states_) * 256,
                               static_cast<size_t>(cap) * 256);
    if (!tr) return -1;
    trans_ = tr;
    if (has_tags_) {
      int32_t *tg = grow_zeroed(ctx, tags_, static_cast<size_t>(cap_states_) * 256,
                                static_cast<size_t>(cap) * 256);
      if (!tg) return -1;
      tags_ = tg;
    }
    cap_states_ = cap;
  }
  if (pool_n_ + static_cast<size_t>(n) > pool_cap_) {
    size_t cap = pool_cap_ ? pool_cap_ * 2 : 256;
    while (cap < pool_n_ + static_cast<size_t>(n)) cap *= 2;
    int32_t *pl = grow_zeroed(ctx, pool_, pool_cap_, cap);
    if (!pl) return -1;
    pool_ = pl;
    pool_cap_ = cap;
  }
  const int32_t id = nstates_;
  if (id > 0 && static_cast<size_t>(nstates_) * 2 >= hash_cap_ && !grow_hash(ctx)) return -1;
  State &st = states_[id];
  st.off = static_cast<int32_t>(pool_n_);
  st.n = n;
  st.hash = hash;
  st.zero = kUnknown;
  st.zero_tag = 0;
  if (id == kStart) start_dies_ = false;
  st.accepting = accepting ? 1 : 0;
  if (n) std::memcpy(pool_ + pool_n_, set, sizeof(int32_t) * static_cast<size_t>(n));
  pool_n_ += static_cast<size_t>(n);
  uint32_t *row = trans_ + static_cast<size_t>(id) * 256;
  for (int i = 0; i < 256; ++i) row[i] = kUnknown;
  if (tags_) std::memset(tags_ + static_cast<size_t>(id) * 256, 0, 256 * sizeof(int32_t));
  ++nstates_;
  bytes_ += bytes_per_state() + sizeof(int32_t) * static_cast<size_t>(n);
  if (id > 0) {
    size_t i = hash & (hash_cap_ - 1);
    while (hash_[i] >= 0) i = (i + 1) & (hash_cap_ - 1);
    hash_[i] = id;
  }
  return id;
}

uint32_t StateCache::compute(qoxctx *ctx, qorxenv *env, int32_t s, uint32_t c, int32_t *tag) {
  if (++gen_ == 0) {
    std::memset(mark_, 0, sizeof(uint32_t) * (static_cast<size_t>(npos_) + 1));
    gen_ = 1;
  }
  const int32_t off = states_[s].off;
  const int32_t n = states_[s].n;
  int32_t nout = 0;
  bool matched = false;
  bool accept = false;
  int32_t t = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t p = pool_[off + i];
    if (!matches(ctx, env, p, c)) continue;
    matched = true;
    const PosInfo &pi = pos_[p];
    for (int32_t j = 0; j < pi.follow_n; ++j) {
      const int32_t q = follow_[pi.follow_off + j];
      if (mark_[q] != gen_) {
        mark_[q] = gen_;
        scratch_[nout++] = q;
      }
    }
    // Only a position that matched marks the next state accepting, and
    // the last such one in the state's order gives the tag.
    if (pi.accadj) {
      accept = true;
      t = pi.tag;
    }
  }
  if (!matched) return kDead;
  std::sort(scratch_, scratch_ + nout);
  const uint32_t h = hash_set(scratch_, nout);
  int32_t id = find(scratch_, nout, h);
  if (id < 0) id = add(ctx, scratch_, nout, h, accept);
  if (id < 0) return kFull;
  *tag = t;
  return word(id, accept);
}

uint32_t StateCache::next_slow(qoxctx *ctx, qorxenv *env, int32_t s, uint32_t c, int32_t *tag) {
  if (c != 0) return compute(ctx, env, s, c, tag);
  if (states_[s].zero == kUnknown) {
    int32_t t = 0;
    const uint32_t z = compute(ctx, env, s, 0, &t);
    if (z == kFull) return z;
    states_[s].zero = z;
    states_[s].zero_tag = t;
    if (s == kStart) start_dies_ = z == kDead;
  }
  *tag = states_[s].zero_tag;
  return states_[s].zero;
}

bool StateCache::reset_states(qoxctx *ctx, qorxenv *env) {
  words_ = false;
  quick_ = false;
  ready_ = false;
  full_ = false;
  nstates_ = 0;
  pool_n_ = 0;
  bytes_ = static_cast<size_t>(npos_ + 1) * (sizeof(PosInfo) + 2 * sizeof(int32_t));
  for (size_t i = 0; i < hash_cap_; ++i) hash_[i] = -1;
  bytes_ += hash_cap_ * sizeof(int32_t);
  for (int32_t p = 0; p <= npos_; ++p) {
    pos_[p].bits_ready = 0;
    std::memset(pos_[p].bits, 0, sizeof pos_[p].bits);
  }
  if (add(ctx, start_set_, start_n_, hash_set(start_set_, start_n_), false) != kStart) return false;
  // Where a fresh attempt can start: every transition of the start state,
  // kept as runs of consecutive codes for the scan's skip loop.
  int runs = 0;
  fresh_stop_[0] = 1;
  for (uint32_t b = 1; b < 256; ++b) {
    int32_t t = 0;
    const uint32_t tr = next(ctx, env, kStart, b, &t);
    if (tr == kFull) return false;
    fresh_stop_[b] = tr != kDead;
    if (!fresh_stop_[b]) continue;
    if (runs > 0 && runs <= 3 && start_first_[runs - 1] + start_span_[runs - 1] + 1u == b) {
      ++start_span_[runs - 1];
    } else {
      if (runs < 3) {
        start_first_[runs] = static_cast<uint8_t>(b);
        start_span_[runs] = 0;
      }
      ++runs;
    }
  }
  nstart_runs_ = runs <= 3 ? runs : -1;
  // Unused runs repeat the first; with no runs at all every compare is
  // against the code 0, which the skip loop stops at anyway.
  for (int r = 0; r < 3; ++r) {
    const int from = r < nstart_runs_ ? r : 0;
    const bool any = nstart_runs_ > 0;
    std::memset(start_lo_[r], any ? start_first_[from] : 0, 16);
    std::memset(start_width_[r], any ? start_span_[from] : 0, 16);
  }
  ready_ = true;
  note_word_attempts(ctx, env);
  return true;
}

namespace {

// The set bits of in[1..255] as at most max runs of consecutive codes, in
// first codes and lengths less one; the number of runs, or -1 for more.
int code_runs(const bool *in, int max, uint8_t *first, uint8_t *span) {
  int runs = 0;
  for (int b = 1; b < 256; ++b) {
    if (!in[b]) continue;
    if (runs > 0 && first[runs - 1] + span[runs - 1] + 1 == b) {
      ++span[runs - 1];
      continue;
    }
    if (runs == max) return -1;
    first[runs] = static_cast<uint8_t>(b);
    span[runs] = 0;
    ++runs;
  }
  return runs;
}

}  // namespace

// Works out whether attempts are words (see word_attempts).  The rows of
// the states involved are worked out in full here, as the start state's
// are: a run would work them out as it met their codes.  A store that
// fills up on the way keeps what it has, and attempts stay with the steps.
void StateCache::note_word_attempts(qoxctx *ctx, qorxenv *env) {
  words_ = false;
  uint32_t first = kUnknown;
  bool starts[256] = {};
  for (int b = 1; b < 256; ++b) {
    const uint32_t t = trans_[b];
    if (t == kDead) continue;
    if ((t & kAccept) || (first != kUnknown && t != first)) return;
    first = t;
    starts[b] = true;
  }
  if (first == kUnknown) return;
  // The states an attempt can be in while it meets only codes that keep
  // every one of them live and not accepting: first the closure of the
  // start's state under such codes; when the states of that closure agree
  // on no code, the start's state alone with the codes leading it back to
  // itself (a digit run that a '-' would take into another state).
  int32_t set[kMaxWordStates];
  int nset = 1;
  set[0] = state_of(first);
  for (int k = 0; k < nset && nset > 0; ++k) {
    for (uint32_t b = 1; b < 256; ++b) {
      int32_t tag = 0;
      const uint32_t t = next(ctx, env, set[k], b, &tag);
      if (t == kFull || t == kUnknown) return;
      if (t == kDead || (t & kAccept)) continue;
      const int32_t s = state_of(t);
      if (std::find(set, set + nset, s) != set + nset) continue;
      if (nset == kMaxWordStates) {
        nset = 0;  // too many: the start's state alone
        break;
      }
      set[nset++] = s;
    }
  }
  bool stays[256] = {};
  bool any_stay = false;
  for (int pass = 0; pass < 2 && !any_stay; ++pass) {
    if (pass == 1) {
      set[0] = state_of(first);
      nset = 1;
    } else if (nset == 0) {
      continue;
    }
    for (int b = 1; b < 256; ++b) {
      bool stay = true;
      bool end = true;
      for (int k = 0; k < nset; ++k) {
        const uint32_t t = trans_[static_cast<size_t>(set[k]) * 256 + b];
        stay = stay && t != kDead && !(t & kAccept) && (pass == 0 || state_of(t) == set[0]);
        end = end && t == kDead;
      }
      stays[b] = stay;
      any_stay = any_stay || stay;
      word_end_[b] = end ? 1 : 0;
    }
  }
  if (!any_stay) return;
  // After a word that runs to the end of the text, the step at the code 0
  // starts from one of these states, the same for all when there is one or
  // each dies there.
  word_dies_ = true;
  for (int k = 0; k < nset && nset > 1; ++k) {
    int32_t tag = 0;
    const uint32_t z = next(ctx, env, set[k], 0, &tag);
    if (z == kFull) return;
    word_dies_ = word_dies_ && z == kDead;
  }
  word_state_ = set[0];
  uint8_t lo[kMaxWordRuns], span[kMaxWordRuns];
  const int nstart = code_runs(starts, kMaxWordRuns, lo, span);
  if (nstart <= 0) return;
  for (int r = 0; r < kMaxWordRuns; ++r) {
    const int from = r < nstart ? r : 0;
    std::memset(word_start_lo_[r], lo[from], 16);
    std::memset(word_start_width_[r], span[from], 16);
  }
  const int nstay = code_runs(stays, kMaxWordRuns, lo, span);
  if (nstay <= 0) return;
  word_end_[0] = 0;
  for (int r = 0; r < kMaxWordRuns; ++r) {
    const int from = r < nstay ? r : 0;
    std::memset(word_stay_lo_[r], lo[from], 16);
    std::memset(word_stay_width_[r], span[from], 16);
  }
  nword_start_runs_ = nstart;
  nword_stay_runs_ = nstay;
  words_ = true;
}

bool StateCache::snapshot_matches(qoxctx *ctx, const qorxenv *env) const {
  if (!snap_valid_ || env->match_qorxenv != snap_match_) return false;
  if (snap_match_ == qorxicmatch) {
    const nlscs *cs = ctx->charset_qoxctx;
    if (cs != snap_cs_ || cs->upper_nlscs != snap_upper_ || cs->dmap_nlscs != snap_dmap_ ||
        static_cast<const void *>(nls_get_ops()) != snap_ops_)
      return false;
  }
  if (has_ranges_) {
    if (env->last_qorxenv != snap_last_) return false;
    const uint8_t *order = env->order_qorxenv;
    if (order ? std::memcmp(order, snap_order_, 256) != 0 : snap_order_[0] != 0xFF) return false;
  }
  if (has_escapes_) {
    const qorxetab *tab = env->esc_qorxenv;
    size_t k = 0;
    const int32_t count = tab ? tab->count_qorxetab : 0;
    if (snap_esc_n_ == 0 || snap_esc_[k++] != static_cast<uint32_t>(count)) return false;
    for (int32_t i = 0; i < count; ++i) {
      const qorxesc &e = tab->ents_qorxetab[i];
      if (k + 2 > snap_esc_n_ || snap_esc_[k] != e.letter_qorxesc ||
          snap_esc_[k + 1] != static_cast<uint32_t>(e.count_qorxesc))
        return false;
      k += 2;
      for (int32_t j = 0; j < e.count_qorxesc; ++j)
        if (k >= snap_esc_n_ || snap_esc_[k++] != e.members_qorxesc[j]) return false;
    }
  }
  return true;
}

void StateCache::note_order_blocks(qoxctx *ctx, const qorxenv *env) {
  // The walk of qorfrange, as far as it reads the order table: from the
  // first code on through the successors, ending after the pass that meets
  // the last code or the alphabet's last character, at a code 0, or after
  // as many steps as the library's successor function can take.  Where a
  // walk cannot be followed here every block counts.
  uint16_t blocks = 0;
  bool all = env->match_qorxenv != qorxscmatch;
  each_node(fa_->tree_qorf->root_qorn, [&](qornode *n) {
    if (n->type_qornode != QORN_RANGE || n->nkids_qornode < 1) return;
    const qortok *lo = range_end_token(n->kids_qornode[0]);
    const qortok *hi = range_end_token(n->kids_qornode[n->nkids_qornode - 1]);
    if (!lo || !hi) {
      all = true;
      return;
    }
    const uint32_t last = env->last_qorxenv;
    uint32_t cur = lo->code_qortok;
    for (int32_t steps = 0;; ++steps) {
      blocks = static_cast<uint16_t>(blocks | (1u << ((cur & 0xFFu) >> 4)));
      const bool final_pass = cur == hi->code_qortok || cur == last;
      cur = qorxsucc(ctx, env->order_qorxenv, cur);
      if (final_pass || cur == 0 || steps + 1 > QORX_ALPHABET_SIZE + 1) break;
    }
  });
  order_blocks_ = all ? 0xFFFF : blocks;
}

bool StateCache::take_snapshot(qoxctx *ctx, const qorxenv *env) {
  quick_ = false;
  snap_valid_ = false;
  snap_match_ = env->match_qorxenv;
  const nlscs *cs = ctx->charset_qoxctx;
  snap_cs_ = cs;
  snap_upper_ = cs->upper_nlscs;
  snap_dmap_ = cs->dmap_nlscs;
  snap_ops_ = nls_get_ops();
  snap_last_ = env->last_qorxenv;
  snap_no_order_ = env->order_qorxenv == nullptr;
  if (env->order_qorxenv) {
    std::memcpy(snap_order_, env->order_qorxenv, 256);
  } else {
    // Marks "no table": a real table never starts with an index past the
    // alphabet, and qorxsucc then uses the default one.
    std::memset(snap_order_, 0, 256);
    snap_order_[0] = 0xFF;
  }
  if (has_ranges_) note_order_blocks(ctx, env);
  if (has_escapes_) {
    const qorxetab *tab = env->esc_qorxenv;
    const int32_t count = tab ? tab->count_qorxetab : 0;
    size_t need = 1;
    for (int32_t i = 0; i < count; ++i)
      need += 2 + static_cast<size_t>(tab->ents_qorxetab[i].count_qorxesc);
    release(ctx, snap_esc_);
    snap_esc_ = alloc_zeroed<uint32_t>(ctx, need);
    snap_esc_n_ = 0;
    if (!snap_esc_) return false;
    size_t k = 0;
    snap_esc_[k++] = static_cast<uint32_t>(count);
    for (int32_t i = 0; i < count; ++i) {
      const qorxesc &e = tab->ents_qorxetab[i];
      snap_esc_[k++] = e.letter_qorxesc;
      snap_esc_[k++] = static_cast<uint32_t>(e.count_qorxesc);
      for (int32_t j = 0; j < e.count_qorxesc; ++j) snap_esc_[k++] = e.members_qorxesc[j];
    }
    snap_esc_n_ = k;
  }
  snap_valid_ = true;
  return true;
}

bool StateCache::prepare_slow(qoxctx *ctx, qorxenv *env) {
  const bool ok = prepare_slow_steps(ctx, env);
  quick_ = ok && ready_ && !full_ && snap_valid_ && !has_escapes_ && snap_match_ == qorxscmatch;
  return ok;
}

bool StateCache::prepare_slow_steps(qoxctx *ctx, qorxenv *env) {
  if (busy_ || mixed_range_) return false;
  if (env->match_qorxenv != qorxscmatch && env->match_qorxenv != qorxicmatch) return false;
  if (has_ranges_ && env->succ_qorxenv != qorxsucc) return false;
  if (!snapshot_matches(ctx, env)) {
    if (!take_snapshot(ctx, env)) return false;
    if (!reset_states(ctx, env)) {
      ready_ = false;
      return false;
    }
  } else if (full_ || !ready_) {
    if (!reset_states(ctx, env)) return false;
  }
  return true;
}

qorl *StateCache::to_list(qoxctx *ctx, int32_t s) {
  if (s < 0) return nullptr;
  if (s == kStart) return qorlcopy(ctx, fa_->tree_qorf->root_qorn->first_qornode);
  const State &st = states_[s];
  qorl *l = qorlcreate(ctx, st.n, nullptr);
  if (!l) return nullptr;
  for (int32_t i = 0; i < st.n; ++i) {
    if (qolpinsert(ctx, l->list_qorl, QOLP_APPEND,
                   reinterpret_cast<uintptr_t>(pos_[pool_[st.off + i]].node)) != 0) {
      qorldestroy(ctx, l);
      return nullptr;
    }
  }
  l->accept_qorl = st.accepting;
  return l;
}

}  // namespace qo::regex

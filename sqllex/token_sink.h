// Where the lexer's tokens go: the token records and the growth of a
// stream's token list.
//
// A token is a record of its own, made with the context's allocate hook
// (with the default hooks, straight from the context's slabs of small
// blocks), and appended to the stream's list, which grows by half its size.
// new_token and append_item do that one token at a time, for every writer of
// streams.  TokenSink does it for a walk over a text, in two manners:
//   - TokenSink<false> appends each token as new_token and append_item do,
//     so the list is whole after every token: a caller's action runs
//     between tokens and may look at it, or change the hooks.
//   - TokenSink<true> serves a walk during which no caller's code runs but
//     the memory hooks (no action).  It holds the list's items, count and
//     room in fields of its own, which stay in registers while the walk
//     runs, and takes the records from the context's slabs inline when the
//     default hooks would serve them from there (popping the cache's
//     recent records of the token size in place, see SmallBlocks::lend),
//     else from the allocate hook.
//     The list (and the cache) get their counts back before a hook runs, on
//     the slow path (a list to grow, a failure) and at the end (finish), so
//     no other code ever sees either in between.
#ifndef QO_SQLLEX_TOKEN_SINK_H_
#define QO_SQLLEX_TOKEN_SINK_H_

#include <cstddef>
#include <cstdint>

#include "frame/push.h"
#include "memory/small_blocks.h"
#include "qok.h"
#include "qolp.h"
#include "memory/hooks.h"
#include "qox.h"
#include "qoxer.h"

namespace qo::sqllex {

// A fully initialised token record, or null (the hook reported why).
inline qokon *new_token(qoxctx *ctx, int32_t type, int32_t off, int32_t len) {
  auto *t = static_cast<qokon *>(qo::memory::alloc_record(ctx, sizeof(qokon)));
  if (t) {
    t->type_qokon = type;
    t->off_qokon = off;
    t->len_qokon = len;
    t->hint_qokon = nullptr;
  }
  return t;
}

// Appends an item to a stream's token list; false when the list could not
// grow (QOL_NOMEM pushed).  The list grows by half its size, in slots of 16,
// so that lexing a large text stays linear; lists elsewhere grow by 16.
inline bool append_item(qoxctx *ctx, qolp *l, uintptr_t item) {
  if (l->lkitems_qolp) return qolpinsert(ctx, l, QOLP_APPEND, item) == 0;
  if (l->count_qolp >= l->max_qolp) {
    const int64_t want = static_cast<int64_t>(l->max_qolp) + l->max_qolp / 2 + 16;
    const int64_t slots = want / 16 * 16;
    if (slots > INT32_MAX / static_cast<int64_t>(sizeof(uintptr_t)))
      return qolpinsert(ctx, l, QOLP_APPEND, item) == 0;
    // The list family's code, as a list that could not grow reports it.
    void *grown = qo::memory::hook_realloc(ctx, l->items_qolp,
                                           static_cast<uint32_t>(slots * sizeof(uintptr_t)),
                                           qo::memory::kNoCode);
    if (!grown) {
      qoxer0push(ctx, QOL_NOMEM);
      return false;
    }
    l->items_qolp = static_cast<uintptr_t *>(grown);
    l->max_qolp = static_cast<int32_t>(slots);
  }
  l->items_qolp[l->count_qolp++] = item;
  return true;
}

// Adds one token the ordinary way; false when it cannot be added, with
// QOK_TOKEN pushed and nothing left behind.
inline bool add_token(qoxctx *ctx, qokos *s, int32_t type, int32_t off, int32_t len) {
  qokon *t = new_token(ctx, type, off, len);
  if (t && append_item(ctx, s->toks_qokos, reinterpret_cast<uintptr_t>(t))) return true;
  qo::memory::hook_free(ctx, t);
  qo::push(ctx, QOK_TOKEN);
  return false;
}

// kCached (held sinks only): the default hooks are installed and serve
// small blocks from the context's slabs.
template <bool kHeld, bool kCached = false>
class TokenSink;

template <>
class TokenSink<false, false> {
 public:
  TokenSink(qoxctx *ctx, qokos *s) : ctx_(ctx), s_(s) {}

  // Adds a token; false when it cannot be added, with QOK_TOKEN pushed.
  bool add(int32_t type, int32_t off, int32_t len) { return add_token(ctx_, s_, type, off, len); }
  void finish() {}

 private:
  qoxctx *const ctx_;
  qokos *const s_;
};

template <bool kCached>
class TokenSink<true, kCached> {
 public:
  // Only while no caller's code can run until finish, except the hooks;
  // kCached only while the default hooks are installed (which then nothing
  // can change).
  TokenSink(qoxctx *ctx, qokos *s)
      : ctx_(ctx), s_(s), cache_(kCached ? qo::memory::small_blocks(ctx) : nullptr), h_(load(s)) {
    if (kCached) lend();
  }
  TokenSink(const TokenSink &) = delete;
  TokenSink &operator=(const TokenSink &) = delete;

  // As TokenSink<false>::add.  The common case is a record from the cache
  // or the allocate hook and a free slot in the list: a few stores and at
  // most the hook's call.
  [[gnu::always_inline]] bool add(int32_t type, int32_t off, int32_t len) {
    if (__builtin_expect(h_.count < h_.room, 1)) {
      void *p = nullptr;
      if (kCached) {
        // The recent records of the cache, popped in place; when there are
        // none, the cache (its count given back) takes one from its slabs.
        if (__builtin_expect(top_ != bottom_, 1)) {
          p = *--top_;
          qo::memory::SmallBlocks::taken(p, sizeof(qokon));
        } else {
          cache_->lend_end(sizeof(qokon), 0);
          p = cache_->take(sizeof(qokon));
        }
      }
      if (!p) {
        // No block from the slabs (they could not grow, or a caller's
        // hooks are installed): the hook's, asked in place.  The
        // list gets its count first, so that it is whole whatever the hook
        // runs; the held state needs no reading again, as the hook cannot
        // reach the stream being made.
        store(s_, h_);
        p = qo::memory::hook_alloc(ctx_, sizeof(qokon), QOXNM_ALLOC);
        if (!p) {
          const Slow r = fail_slow(ctx_, s_, h_);
          h_ = r.h;
          return false;
        }
        if (kCached) lend();
      }
      // A block of the default hooks is zero-filled; every field is set
      // here, so a caller's hook need not clear (the padding after len is
      // never read).
      auto *t = static_cast<qokon *>(p);
      t->type_qokon = type;
      t->off_qokon = off;
      t->len_qokon = len;
      t->hint_qokon = nullptr;
      h_.items[h_.count++] = reinterpret_cast<uintptr_t>(t);
      return true;
    }
    if (kCached) give_back();
    const Slow r = add_slow(ctx_, s_, h_, type, off, len);
    h_ = r.h;
    if (kCached) lend();
    return r.ok;
  }

  // Gives the list its count back (and the cache its count of recent
  // records); the sink may not be used after.
  void finish() {
    store(s_, h_);
    if (kCached) give_back();
  }

 private:
  // What the sink holds of the list.
  struct Held {
    uintptr_t *items;  // null when the list's items are locked
    int32_t count;
    int32_t room;  // 0 when the list's items are locked: every token goes the slow way
  };
  struct Slow {
    Held h;
    bool ok;
  };

  static Held load(const qokos *s) {
    const qolp *l = s->toks_qokos;
    Held h;
    h.items = l->lkitems_qolp ? nullptr : l->items_qolp;
    h.count = l->count_qolp;
    h.room = h.items ? l->max_qolp : 0;
    return h;
  }
  static void store(qokos *s, const Held &h) { s->toks_qokos->count_qolp = h.count; }

  // The list gets its count, the token is added the ordinary way (the list
  // may grow, the hook be called), and the sink reads the list again.
  // Static, and given the held state by value, so that the sink's address is
  // never taken: its fields then stay in registers across the stores into
  // token records.
  [[gnu::noinline]] static Slow add_slow(qoxctx *ctx, qokos *s, const Held h, int32_t type,
                                         int32_t off, int32_t len) {
    store(s, h);
    const bool ok = add_token(ctx, s, type, off, len);
    return {load(s), ok};
  }

  // The hook gave no record (and said why): QOK_TOKEN goes on top.
  [[gnu::noinline]] static Slow fail_slow(qoxctx *ctx, qokos *s, const Held h) {
    store(s, h);
    qo::push(ctx, QOK_TOKEN);
    return {load(s), false};
  }

  // kCached: the cache's recent records of the token size, lent to the
  // sink while it runs (bottom_ the stack, top_ past its last block).
  //
  // Both are inlined wherever they are used, the slow paths too: a call
  // would take the sink's address, and the walk holding the sink could
  // then keep none of its fields in registers.
  [[gnu::always_inline]] void lend() {
    uint32_t n;
    bottom_ = cache_->lend(sizeof(qokon), &n);
    top_ = bottom_ + n;
  }
  [[gnu::always_inline]] void give_back() {
    cache_->lend_end(sizeof(qokon), static_cast<uint32_t>(top_ - bottom_));
  }

  qoxctx *const ctx_;
  qokos *const s_;
  qo::memory::SmallBlocks *const cache_;  // null unless kCached
  void **bottom_ = nullptr;
  void **top_ = nullptr;
  Held h_;
};

// The held sink with the default hooks serving from the slabs.  What a
// token costs here is what a line of a few tokens costs most, so the sink
// holds only three words: the list's next slot, the top of the cache's
// recent records of the token size (lent as above) and where that top may
// go down to, which is as far as both the records and the list's room
// allow.  A token is then one test, a pop and a few stores.  When the
// budget is spent, refill (out of line, given and giving the three words
// by value, so that the sink's address is never taken) gives the list and
// the cache their counts back, adds that token the ordinary way (the list
// grows; records come from the slabs, a run of them put among the recent
// records at once, so that a long text does not leave the loop for each
// token) and lends again.
template <>
class TokenSink<true, true> {
 public:
  // As TokenSink<true, false>, and only while the default hooks serve from
  // the slabs.
  TokenSink(qoxctx *ctx, qokos *s) : ctx_(ctx), s_(s) { h_ = lend(ctx, s); }
  TokenSink(const TokenSink &) = delete;
  TokenSink &operator=(const TokenSink &) = delete;

  [[gnu::always_inline]] bool add(int32_t type, int32_t off, int32_t len) {
    if (__builtin_expect(h_.top != h_.stop, 1)) {
      void *p = *--h_.top;
      qo::memory::SmallBlocks::taken(p, sizeof(qokon));
      fill(p, type, off, len);
      *h_.slot++ = reinterpret_cast<uintptr_t>(p);
      return true;
    }
    const Refill r = refill(ctx_, s_, h_, type, off, len);
    h_ = r.h;
    return r.ok;
  }

  void finish() { give_back(ctx_, s_, h_); }

 private:
  struct Held {
    uintptr_t *slot;  // the list's next free slot; null when its items are locked
    void **top;       // past the last recent record not yet taken
    void **stop;      // top may come down to here
  };
  struct Refill {
    Held h;
    bool ok;
  };

  // Every field is set, so the block need not be clear (the padding after
  // len is never read).
  [[gnu::always_inline]] static void fill(void *p, int32_t type, int32_t off, int32_t len) {
    auto *t = static_cast<qokon *>(p);
    t->type_qokon = type;
    t->off_qokon = off;
    t->len_qokon = len;
    t->hint_qokon = nullptr;
  }

  [[gnu::always_inline]] static Held lend(qoxctx *ctx, const qokos *s) {
    const qolp *l = s->toks_qokos;
    uint32_t n;
    void **bottom = qo::memory::small_blocks(ctx)->lend(sizeof(qokon), &n);
    Held h;
    h.top = bottom + n;
    if (l->lkitems_qolp) {
      // Locked items: every token goes the ordinary way.
      h.slot = nullptr;
      h.stop = h.top;
      return h;
    }
    h.slot = l->items_qolp + l->count_qolp;
    const uint32_t room = static_cast<uint32_t>(l->max_qolp - l->count_qolp);
    h.stop = h.top - (room < n ? room : n);
    return h;
  }

  [[gnu::always_inline]] static void give_back(qoxctx *ctx, qokos *s, const Held &h) {
    qolp *l = s->toks_qokos;
    if (h.slot) l->count_qolp = static_cast<int32_t>(h.slot - l->items_qolp);
    qo::memory::SmallBlocks *cache = qo::memory::small_blocks(ctx);
    uint32_t n;
    void **bottom = cache->lend(sizeof(qokon), &n);
    cache->lend_end(sizeof(qokon), static_cast<uint32_t>(h.top - bottom));
  }

  // The budget is spent: either the list is full (or locked), or the cache
  // has no recent record left.  False when the token cannot be added, with
  // QOK_TOKEN pushed.
  [[gnu::noinline]] static Refill refill(qoxctx *ctx, qokos *s, const Held h, int32_t type,
                                         int32_t off, int32_t len) {
    give_back(ctx, s, h);
    qolp *l = s->toks_qokos;
    bool ok;
    if (!l->lkitems_qolp && l->count_qolp < l->max_qolp) {
      // Room in the list, no recent record: a run of records from the
      // slabs, and one of them (or the hook's, when the slabs cannot grow)
      // for this token.
      qo::memory::SmallBlocks *cache = qo::memory::small_blocks(ctx);
      cache->stock(sizeof(qokon), kStock);
      void *p = cache->take(sizeof(qokon));
      if (!p) p = qo::memory::hook_alloc(ctx, sizeof(qokon), QOXNM_ALLOC);
      if (p) {
        fill(p, type, off, len);
        l->items_qolp[l->count_qolp++] = reinterpret_cast<uintptr_t>(p);
        ok = true;
      } else {
        qo::push(ctx, QOK_TOKEN);
        ok = false;
      }
    } else {
      ok = add_token(ctx, s, type, off, len);
    }
    return {lend(ctx, s), ok};
  }

  // The records a refill puts among the recent ones.
  static constexpr uint32_t kStock = 32;

  qoxctx *const ctx_;
  qokos *const s_;
  Held h_;
};

}  // namespace qo::sqllex

#endif  // QO_SQLLEX_TOKEN_SINK_H_

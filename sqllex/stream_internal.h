// Pieces that the token accessors, the lexer and the stream editors share:
// releasing token records (token_sink.h makes and appends them), selecting
// a token by index, the context's scratch buffer, and closed copies of text in a
// shift-sensitive character set.
//
// Token records are ordinary memory throughout: they are allocated with the
// context's allocate hook, read and written in place, and released with its
// free hook (a token's hint token the same way); with the default hooks they
// come from and go back to the context's slabs of small blocks directly
// (memory/small_blocks.h).  With the default hooks the relocatable hooks
// would give the same addresses; with a caller's hooks, locking an ordinary
// block through the relocatable ones would be an error.
//
// Units: offsets and lengths of tokens are byte distances in the stream's
// text, for every character set (case folding keeps the byte layout, so the
// lexer's folded copy and the text agree).  Only a shift-sensitive set needs
// more: a token that starts or ends in the shifted state is not a text of
// its own, and is handed out as a closed copy made by an NLS writer.
#ifndef QO_SQLLEX_STREAM_INTERNAL_H_
#define QO_SQLLEX_STREAM_INTERNAL_H_

#include <cstdint>

#include "memory/small_blocks.h"
#include "platform/nls.h"
#include "platform/os.h"
#include "qok.h"
#include "qox.h"
#include "qoxer.h"
#include "sqllex/token_sink.h"

namespace qo::sqllex {

// Releases a token and the hint token it owns.  A hint token that points to
// itself owns nothing more.
inline void free_token(qoxctx *ctx, qokon *t) {
  if (!t) return;
  if (t->hint_qokon && t->hint_qokon != t)
    qo::memory::free_record(ctx, t->hint_qokon, sizeof(qokon));
  qo::memory::free_record(ctx, t, sizeof(qokon));
}

// A stream and its token list are one block, the list's items another: two
// allocations per stream instead of three.  The list is an ordinary list to
// every list operation; only its release differs, which release_stream
// does (never qolpdestroy).
struct StreamBlock {
  qokos stream;
  qolp list;
};

// Sets up the block's list over items of slots entries (null: no list).
inline void attach_list(StreamBlock *b, uintptr_t *items, int32_t slots) {
  b->stream.toks_qokos = items ? &b->list : nullptr;
  b->list.max_qolp = slots;
  b->list.count_qolp = 0;
  b->list.cur_qolp = -1;
  b->list.locks_qolp = 0;
  b->list.items_qolp = items;
  b->list.lkitems_qolp = nullptr;
}

inline qokon *item_token(const qolp *l, int32_t i) {
  return reinterpret_cast<qokon *>(l->items_qolp[i]);
}

// The slots a new stream's list has: room for 10 tokens, in the list's
// slots of 16.  A released stream's block and items are left to the
// context for the next stream (see park_stream) only while the list still
// has these, so that the next stream's list is the one a new block would
// have.
inline constexpr int32_t kStreamSlots = 16;

// Releases a parked stream block and its items into the slabs or the C
// library (the context is going).
void release_parked_stream(qo::memory::SmallBlocks &cache, void *object);

// Releases the token records in items [from, n) of a list whose records go
// back to the cache: null items are passed over and the hints the records
// own are released.  Closes the records up in place; returns the number of
// records, which are then those in items [0, result).
int32_t clean_records(qo::memory::SmallBlocks &cache, uintptr_t *items, int32_t from, int32_t n);

// park_stream's less common steps, out of line so that the common release
// of a line's stream saves no register: the n records of items, some of
// them null or owning a hint, go back to the cache (clean_records); and the
// stream's own copy of its text is released.
void return_unclean_records(qo::memory::SmallBlocks &cache, uintptr_t *items, int32_t n);
void free_owned_text(qoxctx *ctx, qokos *s);

// Releases a stream whose hooks are all default ones: its token records go
// back to the cache's recent records in one copy, its text is released, and
// its block and items are left to the context for the next stream made
// (new_stream in lexer.cpp), so that lexing line by line neither makes nor
// releases them each time.  Only while every hook is a default one, the
// list is the block's own, unlocked and never grown, and nothing is parked
// yet.
// False when it does not (nothing done).
inline bool park_stream(qoxctx *ctx, qokos *s) {
  auto *b = reinterpret_cast<StreamBlock *>(s);
  qolp *l = s->toks_qokos;
  if (l != &b->list || l->lkitems_qolp || l->locks_qolp || l->max_qolp != kStreamSlots ||
      l->count_qolp < 0 || l->count_qolp > l->max_qolp || !qo::memory::slabs_serve_all(ctx))
    return false;
  qo::memory::SmallBlocks &cache = *qo::memory::small_blocks(ctx);
  if (!cache.can_park()) return false;
  // Most lists hold only records of their own with no hint: each is tested
  // and written among the recent records in one pass.
  uintptr_t *items = l->items_qolp;
  int32_t n = l->count_qolp;
  int32_t i = 0;
  if (void **to = cache.push_space(sizeof(qokon), static_cast<uint32_t>(n))) {
    for (; i < n; ++i) {
      auto *t = reinterpret_cast<qokon *>(items[i]);
      if (!t || t->hint_qokon) break;
      to[i] = t;
    }
    if (i == n) cache.pushed(sizeof(qokon), static_cast<uint32_t>(n));
  }
  // A hint, a null item, or no room: the records close up and go back as
  // they can (what was written above is not counted, so is written again).
  if (i < n) return_unclean_records(cache, items, n);
  if (s->weight_qokos == 0 && s->text_qokos) free_owned_text(ctx, s);
#ifdef QO_SMALL_BLOCKS_ASAN
  // The stream record and the items are hidden, not the list: the leak
  // checker does not look into hidden bytes, and the list holds the only
  // pointer to the items.
  qo::memory::SmallBlocks::hide(items, sizeof(uintptr_t) * l->max_qolp);
  qo::memory::SmallBlocks::hide(&b->stream, sizeof b->stream);
#endif
  cache.park(b, release_parked_stream);
  return true;
}

// Releases a stream: its tokens (with their hints), the list's items, the
// text when the stream owns it, and the block, through the context's hooks
// (park_stream is tried first by qokpdestroy).
inline void release_stream(qoxctx *ctx, qokos *s) {
  if (qolp *l = s->toks_qokos) {
    if (ctx->free_qoxctx == qoxdnfree) {
      // The hook cannot change while the tokens go: the cache takes them
      // all, hints included (they are records of the same size), and what
      // it cannot keep goes to the C library, as the hook would send it.
      qo::memory::SmallBlocks &cache = *qo::memory::small_blocks(ctx);
      const uintptr_t *items = l->items_qolp;
      const int32_t n = l->count_qolp;
      for (int32_t i = 0; i < n; ++i) {
        auto *t = reinterpret_cast<qokon *>(items[i]);
        if (!t) continue;
        if (qokon *h = t->hint_qokon; h && h != t && !cache.keep_sized(h, sizeof(qokon)))
          os_free(h);
        if (!cache.keep_sized(t, sizeof(qokon))) os_free(t);
      }
    } else {
      for (int32_t i = 0; i < l->count_qolp; ++i) free_token(ctx, item_token(l, i));
    }
    qo::memory::free_block(ctx, l->items_qolp);
  }
  if (s->weight_qokos == 0 && s->text_qokos) qo::memory::free_block(ctx, s->text_qokos);
  qo::memory::free_record(ctx, s, sizeof(StreamBlock));
}

inline int32_t token_count(const qokos *s) {
  return s && s->toks_qokos ? s->toks_qokos->count_qolp : 0;
}

// Selects token index: the list's cursor moves to it.  An index outside the
// list pushes QOL_RANGE and gives null.
qokon *token_at(qoxctx *ctx, qokos *s, int32_t index);

// Makes the scratch buffer hold at least size bytes, through the unlogged
// hooks: the buffer belongs to the context, so no caller's rollback may free
// it.  False when it cannot (the hook pushed).
bool reserve_scratch(qoxctx *ctx, uint32_t size);

inline bool shift_sensitive(const qoxctx *ctx) { return ctx->charset_qoxctx->shiftsens_nlscs != 0; }

// Shift-sensitive sets: the shifted state in effect at byte off of a text of
// tlen bytes, found by reading it from its start.
int32_t shifted_at(qoxctx *ctx, const char *text, int32_t tlen, int32_t off);

// Shift-sensitive sets: copies the characters of the len bytes at p, which
// start in the given shifted state, into the scratch buffer as a closed text
// (the shift bytes the characters need, and a final shift-in).  Returns its
// length, or -1 when the buffer could not grow.
int32_t scratch_closed_copy(qoxctx *ctx, const char *p, int32_t len, int32_t shifted);

// The same into a caller's buffer of size bytes, always closed; returns the
// bytes written.
int32_t closed_copy(qoxctx *ctx, const char *p, int32_t len, int32_t shifted, char *buf,
                    int32_t size);

}  // namespace qo::sqllex

#endif  // QO_SQLLEX_STREAM_INTERNAL_H_

// A context's slabs of small blocks for the default ordinary hooks.
//
// The library makes many small records: a lexed line is a stream, its items
// and a token record per word, and a lexed text of 50 MB is fifteen million
// 24-byte token records, all live until the stream goes.  Through the C
// library each costs a chunk header (32 bytes for 24), a trip through its
// bins on the way in and out, and, when the stream goes, a consolidation of
// millions of chunks.  The default hooks therefore serve requests of up to
// kMaxSize bytes from slabs of their own, in classes of 8 bytes:
//   - a slab is kSlabBytes, aligned to its size, and holds blocks of one
//     class behind a header; a block's slab is its address rounded down,
//     and a small set of slab addresses in the context tells a block of a
//     slab from one of the C library (the free hook gets both);
//   - a class hands out blocks from its current slab, first those freed
//     (a list threaded through them), then ones never used, in address
//     order, so that records made one after the other sit side by side;
//   - a freed block goes back to its own slab; a slab whose blocks are all
//     free again is kept as a spare for any class, so that lexing the next
//     large text finds its memory already mapped (the context never holds
//     more slabs than it once had blocks in), and the context releases its
//     slabs when it goes.
// Larger requests, and the hooks without a context, use the C library; of
// the large blocks freed (a long list's items), the largest is kept for the
// next one that is asked for or grown to that size.
//
// Two services serve a family that makes and releases the same few records
// over and over (the lexer, a line at a time): a walk may pop the recent
// blocks of a class in place, from a register, and give the count back when
// it is done (lend); a family may leave one released object to the context
// for its next call (park), which it then need not make again.  What is
// parked goes back to the slabs when the context goes.
//
// A block of a slab is not a block of the C library: it is released with
// the free hook (which every caller of the hooks owes anyway) and resized
// with the realloc hook.  Under AddressSanitizer the bytes of a slab that are
// not handed out stay poisoned, and a block is unpoisoned for the size asked
// for, so that reading past a block, using it after it was freed or freeing
// it twice is still caught.
#ifndef QO_MEMORY_SMALL_BLOCKS_H_
#define QO_MEMORY_SMALL_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "memory/hooks.h"
#include "platform/os.h"
#include "qox.h"
#include "qoxmem.h"

// AddressSanitizer keeps the free bytes of slabs poisoned (small_blocks.cpp).
#if defined(__SANITIZE_ADDRESS__)
#define QO_SMALL_BLOCKS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QO_SMALL_BLOCKS_ASAN 1
#endif
#endif

namespace qo::memory {

// The state of every slab is in its header, at its start.  All zero is an
// empty cache (the context's block is zero-filled when it is made).
class SmallBlocks {
 public:
  // Requests of up to kMaxSize bytes come from slabs, in classes of 8 bytes.
  static constexpr uint32_t kMaxSize = 256;
  static constexpr uint32_t kClasses = kMaxSize / 8;
  static constexpr size_t kSlabBytes = size_t{1} << 16;

  // A block of at least size bytes (1 to kMaxSize), not cleared; null when
  // the size is larger or no slab could be had (nothing pushed).
  [[gnu::always_inline]] void *take(uint32_t size) {
    const uint32_t c = (size + 7) >> 3;
    if (c > kClasses) return nullptr;
    if (const uint32_t k = count_[c]) {
      void *p = recent_[c][k - 1];
      count_[c] = static_cast<uint16_t>(k - 1);
      on_take(p, 8 * c, size);
      return p;
    }
    if (Slab *s = current_[c]) {
      if (void *p = s->free) {
        s->free = next_of(p, s->size);
        ++s->live;
        on_take(p, s->size, size);
        return p;
      }
      if (s->bump != s->end) {
        void *p = s->bump;
        s->bump += s->size;
        ++s->live;
        on_take(p, s->size, size);
        return p;
      }
    }
    return take_slow(c, size);
  }

  // Releases p when it is a block of a slab; false when it is not (the
  // caller frees it into the C library).
  [[gnu::always_inline]] bool keep(void *p) {
    Slab *s = slab_of(p);
    if (!s) return false;
    if (count_[s->cls] < kDepthOf[s->cls]) {
      hold(p, s->cls);
      return true;
    }
    give_back(s, p);
    return true;
  }

  // Takes back a block whose requested size is known, and which the
  // default hooks made (from a slab or the C library), without asking which:
  // it waits among the recent blocks of its class, which serve the next
  // takes; only when they are full is its origin looked up.  False when it
  // is the C library's and not kept.
  [[gnu::always_inline]] bool keep_sized(void *p, uint32_t size) {
    const uint32_t c = (size + 7) >> 3;
    if (c != 0 && c <= kClasses && count_[c] < kDepthOf[c]) {
      hold(p, c);
      return true;
    }
    return keep(p);
  }

  // Takes back n blocks listed at items, each asked for with size bytes by
  // the default hooks, as keep_sized would one by one; those that fit among
  // the recent blocks of their class go there in one copy.
  void keep_run(const uintptr_t *items, uint32_t n, uint32_t size) {
    const uint32_t c = (size + 7) >> 3;
    uint32_t m = 0;
    if (c != 0 && c <= kClasses) {
      const uint32_t room = kDepthOf[c] - count_[c];
      m = n < room ? n : room;
#ifdef QO_SMALL_BLOCKS_ASAN
      for (uint32_t i = 0; i < m; ++i) on_keep(reinterpret_cast<void *>(items[i]), 8 * c);
#endif
      std::memcpy(&recent_[c][count_[c]], items, m * sizeof(void *));
      count_[c] = static_cast<uint16_t>(count_[c] + m);
    }
    for (uint32_t i = m; i < n; ++i) {
      void *p = reinterpret_cast<void *>(items[i]);
      if (!keep(p)) os_free(p);
    }
  }

  // Room for n more recent blocks of the class that serves size bytes, for
  // a giver that writes them in place (a released stream's records, tested
  // one by one as they are written): where they go, or null when they do
  // not all fit.  pushed then counts them, each of which was made by the
  // default hooks for size bytes.
  [[gnu::always_inline]] void **push_space(uint32_t size, uint32_t n) {
    const uint32_t c = (size + 7) >> 3;
    if (c == 0 || c > kClasses || count_[c] + n > kDepthOf[c]) return nullptr;
    return &recent_[c][count_[c]];
  }
  [[gnu::always_inline]] void pushed(uint32_t size, uint32_t n) {
    const uint32_t c = (size + 7) >> 3;
#ifdef QO_SMALL_BLOCKS_ASAN
    for (uint32_t i = 0; i < n; ++i) on_keep(recent_[c][count_[c] + i], 8 * c);
#endif
    count_[c] = static_cast<uint16_t>(count_[c] + n);
  }

  // The recent blocks of the class that serves size bytes, for a taker that
  // pops them in place from a register (a walk making a record per token):
  // the class's stack, whose first *count entries are blocks.  The taker
  // gives the count back with lend_end before anything else uses the cache,
  // and calls taken for each block it pops.
  [[gnu::always_inline]] void **lend(uint32_t size, uint32_t *count) {
    const uint32_t c = (size + 7) >> 3;
    *count = count_[c];
    return recent_[c];
  }
  [[gnu::always_inline]] void lend_end(uint32_t size, uint32_t count) {
    count_[(size + 7) >> 3] = static_cast<uint16_t>(count);
  }
  [[gnu::always_inline]] static void taken(void *p, uint32_t size) {
    on_take(p, 8 * ((size + 7) >> 3), size);
  }
  // When the class that serves size bytes has no recent block: up to n
  // blocks of its slabs (as many as its recent blocks may hold) put among
  // them, so that they are popped in the order take would hand them out,
  // for a taker that pops them in place (lend).
  void stock(uint32_t size, uint32_t n);

  // One object that a family leaves to the context for its next call to
  // take up again, instead of releasing its blocks only to ask for the same
  // blocks again (a lexed line's stream block and its list's items, when the
  // next line comes).  Every block of it is a block of the default
  // hooks; the family hides them while the object is parked (under
  // AddressSanitizer, so that a use of the released object is still
  // caught).  When the context goes, release gives its blocks back to the
  // slabs (keep, keep_sized) or the C library.
  using ParkedRelease = void (*)(SmallBlocks &cache, void *object);

  bool can_park() const { return parked_ == nullptr; }

  // Parks object (only when can_park).
  void park(void *object, ParkedRelease release) {
    parked_ = object;
    parked_release_ = release;
  }

  // The parked object, which is the caller's again, or null.
  [[gnu::always_inline]] void *unpark() {
    void *p = parked_;
    parked_ = nullptr;
    return p;
  }

  // Under AddressSanitizer, makes n bytes at p unreadable (hide) or readable
  // again (show); otherwise nothing.
#ifdef QO_SMALL_BLOCKS_ASAN
  static void hide(const void *p, size_t n);
  static void show(const void *p, size_t n);
#else
  static void hide(const void *, size_t) {}
  static void show(const void *, size_t) {}
#endif

  // Large blocks of the C library (a long list's items): the largest one
  // freed is kept, so that the next list that grows as long grows into
  // memory already mapped rather than faulting in fresh pages every time.
  // The hooks hand it out only while slabs_serve holds, so that it comes
  // back through the default free hook.
  static constexpr size_t kLarge = size_t{1} << 20;

  // Keeps p, a block of the C library being freed, when it is large (a
  // smaller one kept before is freed); false when p is not large.
  bool keep_large(void *p);

  // The kept large block when it holds n bytes (n at least kLarge), else
  // null; its usable size in *usable.
  void *take_large(size_t n, size_t *usable) {
    if (!large_ || n < kLarge || large_size_ < n) return nullptr;
    void *p = large_;
    *usable = large_size_;
    lent_ = large_;
    lent_size_ = large_size_;
    large_ = nullptr;
    large_size_ = 0;
    return p;
  }

  // The room of p when it is the large block last handed out (which then
  // grows or shrinks in place within it, as the C library's realloc would
  // shrink its mapping and fault the pages in again when it grows), else 0.
  size_t lent_room(const void *p) const { return p && p == lent_ ? lent_size_ : 0; }
  void forget_lent(const void *p) {
    if (p == lent_) {
      lent_ = nullptr;
      lent_size_ = 0;
    }
  }

  // The usable size of p when it is a block of a slab, else 0.
  uint32_t size_of(const void *p) const {
    const Slab *s = slab_of(p);
    return s ? s->size : 0;
  }

  // The bytes of a block of block bytes that its owner may use: all of
  // them, except under AddressSanitizer, which knows the size asked for.
  // resize gives the owner n of them (n at most block).
#ifdef QO_SMALL_BLOCKS_ASAN
  static uint32_t usable(const void *p, uint32_t block);
  static void resize(void *p, uint32_t block, uint32_t n);
#else
  static uint32_t usable(const void *, uint32_t block) { return block; }
  static void resize(void *, uint32_t, uint32_t) {}
#endif

  // Releases every slab whose blocks are all free, and the set of slabs.
  // A slab that still has blocks out is left to them: a block a caller
  // never freed stays valid (and a leak checker still sees it).
  void drain();

 private:
  enum : uint8_t { kCurrent = 1, kPartial = 2, kFull = 3, kSpare = 4 };

  struct Slab {
    void *free;    // freed blocks, each holding the next
    char *bump;    // the first block never handed out
    char *end;     // past the last whole block
    Slab *prev;    // in the class's partial list, or the spares
    Slab *next;
    uint32_t size;  // bytes per block
    uint32_t live;  // blocks handed out
    uint8_t cls;
    uint8_t state;
  };
  static constexpr size_t kHeader = 64;
  static_assert(sizeof(Slab) <= kHeader);

  // The recent blocks of a class keep at most 4 KiB, and never more than
  // kDepth blocks: lexing line by line frees a line's records and makes the
  // next line's, and a stack of them costs less than the slabs' lists.
  static constexpr uint32_t kDepth = 64;
  static constexpr auto kDepthOf = [] {
    struct Depths {
      uint8_t d[kClasses + 1];
      constexpr uint8_t operator[](uint32_t c) const { return d[c]; }
    } t{};
    for (uint32_t c = 1; c <= kClasses; ++c)
      t.d[c] = static_cast<uint8_t>(4096 / (8 * c) < kDepth ? 4096 / (8 * c) : kDepth);
    return t;
  }();

  [[gnu::always_inline]] void hold(void *p, uint32_t c) {
    on_keep(p, 8 * c);
    recent_[c][count_[c]++] = p;
  }

  // Returns a block of slab s to it.
  [[gnu::always_inline]] void give_back(Slab *s, void *p) {
    on_keep(p, s->size);
    set_next(p, s->free);
    s->free = p;
    --s->live;
    // The current slab serves its freed blocks first, whatever the count;
    // only another slab may change lists.
    if (__builtin_expect(s->state != kCurrent, 0) && (s->live == 0 || s->state == kFull))
      settle(s);
  }


  // The link of a free block to the next one (kept in its first bytes).
#ifdef QO_SMALL_BLOCKS_ASAN
  static void *next_of(void *p, uint32_t size);
  static void set_next(void *p, void *next);
#else
  static void *next_of(void *p, uint32_t) {
    void *n;
    std::memcpy(&n, p, sizeof n);
    return n;
  }
  static void set_next(void *p, void *next) { std::memcpy(p, &next, sizeof next); }
#endif

  [[gnu::always_inline]] Slab *slab_of(const void *p) const {
    if (mask_ == 0) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(p) & ~(kSlabBytes - 1);
    for (size_t i = hash(base) & mask_;; i = (i + 1) & mask_) {
      const uintptr_t k = set_[i];
      if (k == base) return reinterpret_cast<Slab *>(base);
      if (k == 0) return nullptr;
    }
  }
  static size_t hash(uintptr_t base) {
    return static_cast<size_t>(((base >> 16) * 0x9E3779B97F4A7C15ull) >> 32);
  }

  void *take_slow(uint32_t c, uint32_t size);
  void settle(Slab *s);
  Slab *new_slab();
  bool insert(uintptr_t base);
  static void detach(Slab *&head, Slab *s);
  static void push(Slab *&head, Slab *s);

#ifdef QO_SMALL_BLOCKS_ASAN
  static void on_take(void *p, uint32_t block, uint32_t size);
  static void on_keep(void *p, uint32_t block);
#else
  static void on_take(void *, uint32_t, uint32_t) {}
  static void on_keep(void *, uint32_t) {}
#endif

  // Neither a char type nor a 32-bit one: the records handed out are mostly
  // filled with 32-bit fields and pointers, and such stores then cannot
  // alias the counts, which may stay in registers around them.
  uint16_t count_[kClasses + 1];
  void *recent_[kClasses + 1][kDepth];
  Slab *current_[kClasses + 1];
  Slab *partial_[kClasses + 1];  // slabs of the class with free blocks
  Slab *spares_;                 // slabs with no block out
  uintptr_t *set_;               // open addressing over slab addresses; 0 is empty
  size_t mask_;                  // table size - 1, 0 before the first slab
  size_t used_;                  // slabs in the set
  void *large_;                  // the large block kept, or null
  size_t large_size_;
  void *lent_;                   // the large block last handed out, while it is out
  size_t lent_size_;
  void *parked_;                 // see park
  ParkedRelease parked_release_;
};

// What qoxcreate allocates: the context record and the state only the
// library's own code sees.  The record comes first, so a context's address
// is the block's.
struct ContextBlock {
  qoxctx ctx;
  SmallBlocks small;
};

// The cache of a context made by qoxcreate; null for a null context.
inline SmallBlocks *small_blocks(qoxctx *ctx) {
  return ctx ? &reinterpret_cast<ContextBlock *>(ctx)->small : nullptr;
}

// Whether the default hooks may hand out blocks of the slabs: only while
// every hook that may release or resize them is a default one too.  A
// caller who installs a free hook of its own (one that calls free, say)
// gets blocks of the C library from the default allocate hook.
inline bool slabs_serve(const qoxctx *ctx) {
  return ctx->free_qoxctx == qoxdnfree && ctx->realloc_qoxctx == qoxdnrealloc &&
         ctx->rfree_qoxctx == qoxdrfree && ctx->rrealloc_qoxctx == qoxdrrealloc;
}

// Whether every hook is a default one and the slabs serve: the allocate
// hook would hand out blocks of the slabs, which the other hooks take back.
inline bool slabs_serve_all(const qoxctx *ctx) {
  return ctx->alloc_qoxctx == qoxdnalloc && slabs_serve(ctx);
}

// The library's own small records of a known size (a token, a stream):
// with the default hooks installed they come straight from the context's
// slabs and go back to them, without the indirect call.  The result is what
// the hooks would give: a zero-filled block that the free hook or realloc
// hook may release, and a record made here may be released by the hook as
// well.  Other hooks are called as always.  free_record must be given the
// size the record was allocated with, or less.
inline void *alloc_record(qoxctx *ctx, uint32_t size) {
  if (ctx->alloc_qoxctx == qoxdnalloc && slabs_serve(ctx)) {
    if (void *p = small_blocks(ctx)->take(size)) {
      std::memset(p, 0, size);
      return p;
    }
  }
  return hook_alloc(ctx, size, QOXNM_ALLOC);
}

// The same for a record whose every byte the caller sets before it is read
// (an array of items beyond the count, say): a block is not cleared.
inline void *alloc_record_unread(qoxctx *ctx, uint32_t size) {
  if (ctx->alloc_qoxctx == qoxdnalloc && slabs_serve(ctx)) {
    if (void *p = small_blocks(ctx)->take(size)) return p;
  }
  return hook_alloc(ctx, size, QOXNM_ALLOC);
}

inline void free_record(qoxctx *ctx, void *p, uint32_t size) {
  if (ctx->free_qoxctx == qoxdnfree) {
    if (!p || small_blocks(ctx)->keep_sized(p, size)) return;
  }
  hook_free(ctx, p);
}

// Frees a block of any size through the context's free hook, or straight
// into the slabs when that hook is the default one.
inline void free_block(qoxctx *ctx, void *p) {
  if (ctx->free_qoxctx == qoxdnfree) {
    if (!p || small_blocks(ctx)->keep(p)) return;
  }
  hook_free(ctx, p);
}

}  // namespace qo::memory

#endif  // QO_MEMORY_SMALL_BLOCKS_H_

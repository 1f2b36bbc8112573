// A context's cache of small blocks for the default ordinary hooks.
//
// The library makes many small records and frees them soon after: a lexed
// line is a stream, its items and a token record per word, all released
// when the line is done.  The C library's per-thread cache keeps only a few
// blocks of each size, so a line of twenty tokens sends most of its frees
// and the next line's allocations down the allocator's slow paths.  The
// default hooks therefore keep up to a few KiB of freed blocks per size
// class in the context and hand them out again, zero-filled.
//
// The blocks stay ordinary C-library blocks: a cached block is one that
// free() has not yet seen, so a block from the hooks may still be resized
// with realloc or released with free, and the cache is emptied into free()
// when the context goes.  Classes follow the usable size of a block, which
// the C library reports, so no header is added to any block.  Under
// AddressSanitizer a cached block is poisoned, so that a use after free or
// a second free is still caught.
#ifndef QO_MEMORY_SMALL_BLOCKS_H_
#define QO_MEMORY_SMALL_BLOCKS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "memory/hooks.h"
#include "platform/os.h"
#include "qox.h"
#include "qoxmem.h"

// AddressSanitizer keeps cached blocks poisoned (small_blocks.cpp).
#if defined(__SANITIZE_ADDRESS__)
#define QO_SMALL_BLOCKS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QO_SMALL_BLOCKS_ASAN 1
#endif
#endif

namespace qo::memory {

class SmallBlocks {
 public:
  // Usable sizes up to 16 * kClasses - 8 bytes are cached.
  static constexpr uint32_t kClasses = 16;
  static constexpr uint32_t kDepth = 64;
  static_assert(kDepth <= UINT16_MAX);

  // A cached block of at least size bytes, not cleared, or null.
  [[gnu::always_inline]] void *take(uint32_t size) {
    const uint32_t c = class_for_request(size);
    if (c > kClasses || count_[c] == 0) return nullptr;
    void *p = blocks_[c][--count_[c]];
    on_take(p);
    return p;
  }

  // Keeps a block being freed; false when it is not kept (too large, or its
  // class is full), and the caller frees it.
  bool keep(void *p) { return keep_in(p, class_of_usable(os_malloc_usable_size(p))); }

  // The same for a block whose requested size is known: no need to ask the
  // C library for its usable size, which is at least that.
  [[gnu::always_inline]] bool keep_sized(void *p, uint32_t size) {
    return keep_in(p, class_of_usable(size));
  }

  // Frees every cached block.
  void drain();

 private:
  // Blocks of class c have at least 16c - 8 usable bytes: that is how the
  // C library lays out its chunks (a 24-byte block is the smallest), so a
  // class holds blocks of one chunk size.
  static constexpr uint32_t class_for_request(uint32_t size) { return (size + 8 + 15) / 16; }
  static constexpr uint32_t class_of_usable(size_t usable) {
    return static_cast<uint32_t>((usable + 8) / 16);
  }
  // A class keeps at most 4 KiB, and never more than kDepth blocks.
  static constexpr std::array<uint8_t, kClasses + 1> kDepthOf = [] {
    std::array<uint8_t, kClasses + 1> d{};
    for (uint32_t c = 1; c <= kClasses; ++c) {
      const uint32_t bytes = 16 * c - 8;
      d[c] = static_cast<uint8_t>(4096 / bytes < kDepth ? 4096 / bytes : kDepth);
    }
    return d;
  }();

  bool keep_in(void *p, uint32_t c) {
    if (c == 0 || c > kClasses || count_[c] >= kDepthOf[c]) return false;
    on_keep(p);
    blocks_[c][count_[c]++] = p;
    return true;
  }

#ifdef QO_SMALL_BLOCKS_ASAN
  static void on_take(void *p);
  static void on_keep(void *p);
#else
  static void on_take(void *) {}
  static void on_keep(void *) {}
#endif

  // Neither a char type nor a 32-bit one: the records the cache hands out
  // are mostly filled with 32-bit fields and pointers, and such stores
  // then cannot alias the counts, which may stay in registers around them.
  std::array<uint16_t, kClasses + 1> count_{};
  std::array<std::array<void *, kDepth>, kClasses + 1> blocks_{};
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

// The library's own small records of a known size (a token, a stream):
// with the default hooks installed they come straight from the context's
// cache and go back to it, without the indirect call or asking the C library
// for the block's size.  The result is what the hooks would give: a
// zero-filled block that the free hook, realloc or free may release, and a
// record made here may be released by the hook as well.  Other hooks are
// called as always.  free_record must be given the size the record was
// allocated with, or less.
inline void *alloc_record(qoxctx *ctx, uint32_t size) {
  if (ctx->alloc_qoxctx == qoxdnalloc) {
    if (void *p = small_blocks(ctx)->take(size)) {
      std::memset(p, 0, size);
      return p;
    }
  }
  return hook_alloc(ctx, size, QOXNM_ALLOC);
}

// The same for a record whose every byte the caller sets before it is read
// (an array of items beyond the count, say): a cached block is not cleared.
inline void *alloc_record_unread(qoxctx *ctx, uint32_t size) {
  if (ctx->alloc_qoxctx == qoxdnalloc) {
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
// into the cache when that hook is the default one.
inline void free_block(qoxctx *ctx, void *p) {
  if (ctx->free_qoxctx == qoxdnfree) {
    if (!p || small_blocks(ctx)->keep(p)) return;
  }
  hook_free(ctx, p);
}

}  // namespace qo::memory

#endif  // QO_MEMORY_SMALL_BLOCKS_H_

// The paging heap: its record, its handles and the segment allocator, and
// the exported calls that reach a block through its handle.
//
// Without paging a block comes straight from the context's allocate hook.
// With paging, memory is a fixed number of segments of maxblk_qovheap bytes,
// each a run of blocks ended by a zero header.  A segment's free blocks sit
// in bins: one bin per size below 512 bytes, sixteen per doubling above, so
// the smallest block that fits is one bitmap scan and, above 512 bytes, one
// walk of a short bin away.  A bitmap of block starts finds a block's
// physical predecessor, so a returned block merges with both free
// neighbours at once and no two free blocks ever touch.  The bins and the
// bitmap follow the segment's bytes in the same allocation.
//
// A free block of 16 bytes or more is doubly linked: the header's link is
// the next block, the first data word the previous one (unit index + 1, 0 for
// none).  An 8-byte free block has room only for the header, so its bin is
// singly linked and walked when one of them leaves it; such slivers are few,
// since every return merges them away.
//
// The page-file half lives in memory/page_file.cpp.
#include <cstring>

#include "liz.h"
#include "memory/hooks.h"
#include "memory/vheap_internal.h"
#include "platform/nls.h"
#include "qov.h"
#include "qoxer.h"
#include "sqof.h"

namespace qo::memory::vheap {

// impl() finds the private state right after the segment entries.
static_assert(sizeof(qovseg) % 8 == 0 && alignof(Impl) <= 8);

namespace {

// The exact bins are indexed by size / 8, so sizes 8 to 504 each get their own bin and blocks of
// different sizes never share a list there.
constexpr uint32_t kExactBins = 64;  // sizes below 512 bytes have a bin each

// Rounds up to a multiple of 8: 9 becomes 16, while 16 stays 16.
size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Maps a block size, a multiple of 8, to its bin. Bin numbers rise with size, which lets find_fit
// take a later bin without checking sizes against the request.
uint32_t bin_of(uint32_t size) {
  const uint32_t u = size >> 3;
  if (u < kExactBins) return u;
  // From 512 bytes up, fl is the position of the top bit of the unit count and sl the four bits
  // below it. Size 544 is 68 units: fl is 6, sl is 17 & 15 = 1, so the bin is 65. Size 1024 is 128
  // units: fl is 7, sl is 0, and the bin is 80. The count is at least 64 here, so __builtin_clz
  // never sees zero.
  const uint32_t fl = 31 - static_cast<uint32_t>(__builtin_clz(u));
  const uint32_t sl = (u >> (fl - 4)) & 15;
  return kExactBins + (fl - 6) * 16 + sl;
}

// A segment's free-block index, laid out after its bytes.
struct Index {
  // Each head is a unit index + 1, so the zeroed memory of a new segment reads as empty lists.
  uint32_t *heads;   // nbins list heads
  uint64_t *binmap;  // bit per non-empty bin
  // Set for free blocks and blocks in use alike; whether a block is free shows in the sign of its
  // header's size.
  uint64_t *starts;  // bit per 8-byte unit that starts a block
};

// Rounds up to whole 64-bit words: 64 bins take one word, 65 take two.
uint32_t map_words(uint32_t nbins) { return (nbins + 63) / 64; }

// Rebuilds the index pointers on every call, from free_qovseg and the counts in Impl. The 64-bit
// maps come before the 32-bit heads so that both stay aligned. The order and sizes must match the
// sidebytes sum in qovcreate.
Index index_of(qovheap *heap, qovseg *seg) {
  Impl *im = impl(heap);
  auto *p = static_cast<uint8_t *>(seg->free_qovseg);
  Index ix;
  ix.starts = reinterpret_cast<uint64_t *>(p);
  ix.binmap = ix.starts + im->startwords;
  ix.heads = reinterpret_cast<uint32_t *>(ix.binmap + map_words(im->nbins));
  return ix;
}

// The + 1 keeps 0 free to mean no block: offset 0 becomes link 1 and offset 24 becomes link 4.
// link_off undoes it and must not be given 0.
inline uint32_t unit_link(uint32_t off) { return (off >> 3) + 1; }
inline uint32_t link_off(uint32_t link) { return (link - 1) << 3; }
inline Hdr *at(qovseg *seg, uint32_t off) { return hdr(seg->base_qovseg + off); }
// Valid only in a free block of 16 bytes or more; in a smaller one this word is already the header
// of the next block.
inline uint32_t &prev_link(qovseg *seg, uint32_t off) {
  return *reinterpret_cast<uint32_t *>(seg->base_qovseg + off + kHdr);
}
// Offset 560 is unit 70, which is bit 6 of word 1.
inline void set_start(const Index &ix, uint32_t off) {
  const uint32_t u = off >> 3;
  ix.starts[u >> 6] |= uint64_t{1} << (u & 63);
}
inline void clear_start(const Index &ix, uint32_t off) {
  const uint32_t u = off >> 3;
  ix.starts[u >> 6] &= ~(uint64_t{1} << (u & 63));
}

// The block physically before the one at off (off > 0).
uint32_t prev_start(const Index &ix, uint32_t off) {
  const uint32_t u = off >> 3;
  uint32_t w = u >> 6;
  // Masks off the block itself and all that follows, then takes the highest bit left. For offset
  // 560 with no start in units 64 to 69 the search drops to word 0; if unit 3 is the highest start
  // there, the result is offset 24. The start at offset 0, set by make_segment, ends the search,
  // so off must not be 0.
  uint64_t bits = ix.starts[w] & ((uint64_t{1} << (u & 63)) - 1);
  while (!bits) bits = ix.starts[--w];
  return ((w << 6) + 63 - static_cast<uint32_t>(__builtin_clzll(bits))) << 3;
}

// Keeps the segment's and the heap's counts of free blocks in step. The peaks only rise; a delta
// of -1 leaves them alone.
void count_free(qovheap *heap, qovseg *seg, int delta) {
  seg->nfree_qovseg += delta;
  if (seg->nfree_qovseg > seg->peak_qovseg) seg->peak_qovseg = seg->nfree_qovseg;
  heap->nfree_qovheap += delta;
  if (heap->nfree_qovheap > heap->peakfree_qovheap) heap->peakfree_qovheap = heap->nfree_qovheap;
}

// Puts a block at the head of its bin. It does not merge and does not mark the start: the caller
// must have set the start bit and dealt with free neighbours.
void insert_free(qovheap *heap, qovseg *seg, const Index &ix, uint32_t off, uint32_t size) {
  Hdr *h = at(seg, off);
  // A negative size marks the block as free for put_free, which looks at its neighbours' headers.
  h->size = -static_cast<int32_t>(size);
  const uint32_t b = bin_of(size);
  const uint32_t old = ix.heads[b];
  h->link = old;
  // The old head needs no size check of its own: an 8-byte block has a bin to itself, so both
  // blocks of a list are either slivers or doubly linked.
  if (size >= 16) {
    prev_link(seg, off) = 0;
    if (old) prev_link(seg, link_off(old)) = unit_link(off);
  }
  ix.heads[b] = unit_link(off);
  ix.binmap[b >> 6] |= uint64_t{1} << (b & 63);
  count_free(heap, seg, 1);
}

// Unlinks a free block but leaves its header negative and its start bit set. The caller must then
// either turn it into a used block, as take_free does, or clear the bit of whichever start
// disappears in a merge.
void remove_free(qovheap *heap, qovseg *seg, const Index &ix, uint32_t off) {
  Hdr *h = at(seg, off);
  // The bin is derived from the header, so the size must not be changed before this call.
  const auto size = static_cast<uint32_t>(-h->size);
  const uint32_t b = bin_of(size);
  const uint32_t next = h->link;
  if (size >= 16) {
    const uint32_t prev = prev_link(seg, off);
    if (prev)
      at(seg, link_off(prev))->link = next;
    else
      ix.heads[b] = next;
    if (next) prev_link(seg, link_off(next)) = prev;
  } else {
    // pp points at the link that leads to the current block, so unlinking the head and unlinking a
    // later block are the same store. The block must be in this bin, or the walk runs off the
    // list.
    uint32_t *pp = &ix.heads[b];
    while (*pp != unit_link(off)) pp = &at(seg, link_off(*pp))->link;
    *pp = next;
  }
  // find_fit trusts a set bit to mean a non-empty list, so the bit must go with the last block.
  if (!ix.heads[b]) ix.binmap[b >> 6] &= ~(uint64_t{1} << (b & 63));
  count_free(heap, seg, -1);
}

// Returns a block to the bins, merged with its free neighbours.
void put_free(qovheap *heap, qovseg *seg, const Index &ix, uint32_t off, uint32_t size) {
  // At the end of the segment this reads the closing header, whose size of 0 is not negative, so
  // nothing past the end is merged.
  Hdr *next = at(seg, off + size);
  if (next->size < 0) {
    const auto nsize = static_cast<uint32_t>(-next->size);
    remove_free(heap, seg, ix, off + size);
    clear_start(ix, off + size);
    size += nsize;
  }
  // One look to each side is enough because free blocks never touch. Returning 32 bytes at offset
  // 64, with 16 free bytes at 96 and 24 at 40, gives first 48 bytes at 64 and then one block of 72
  // bytes at 40.
  if (off > 0) {
    const uint32_t p = prev_start(ix, off);
    Hdr *prev = at(seg, p);
    if (prev->size < 0) {
      const auto psize = static_cast<uint32_t>(-prev->size);
      remove_free(heap, seg, ix, p);
      // When the block joins its predecessor, its own start goes and the predecessor's stays. A
      // stale bit would make prev_start take the middle of a block for a header.
      clear_start(ix, off);
      off = p;
      size += psize;
    }
  }
  insert_free(heap, seg, ix, off, size);
}

// Smallest free block of at least t bytes in the bin b, or UINT32_MAX.
uint32_t best_in_bin(qovseg *seg, const Index &ix, uint32_t b, uint32_t t) {
  uint32_t best = UINT32_MAX;
  uint32_t best_size = UINT32_MAX;
  // A bin from 512 bytes up holds a range of sizes, so the whole list is walked unless an exact
  // fit ends it early. With t of 0 this finds the smallest block in the bin.
  for (uint32_t l = ix.heads[b]; l; l = at(seg, link_off(l))->link) {
    const uint32_t off = link_off(l);
    const auto size = static_cast<uint32_t>(-at(seg, off)->size);
    if (size >= t && size < best_size) {
      best = off;
      best_size = size;
      if (size == t) break;
    }
  }
  return best;
}

// The smallest free block of the segment that holds t bytes, or UINT32_MAX.
uint32_t find_fit(qovheap *heap, qovseg *seg, const Index &ix, uint32_t t) {
  const uint32_t nbins = impl(heap)->nbins;
  uint32_t b = bin_of(t);
  // The last bin is the one of maxblk_qovheap, so a request past it cannot fit in any segment.
  if (b >= nbins) return UINT32_MAX;
  // All blocks of an exact bin have the same size, so the head fits as it is. Above that a block
  // can share the bin and still be too small: 512 and 536 both fall in bin 64, hence the size test
  // in best_in_bin.
  if (b < kExactBins) {
    if (ix.heads[b]) return link_off(ix.heads[b]);
  } else {
    const uint32_t off = best_in_bin(seg, ix, b, t);
    if (off != UINT32_MAX) return off;
  }
  // Every block of a later bin is larger than t.
  for (uint32_t w = (b + 1) >> 6, first = (b + 1) & 63; w < map_words(nbins); ++w, first = 0) {
    // The shift hides bin b and those below it in the first word; later words are taken whole,
    // since first is then 0. The lowest set bit is the bin with the smallest sizes.
    const uint64_t bits = ix.binmap[w] & (~uint64_t{0} << first);
    if (!bits) continue;
    const uint32_t nb = (w << 6) + static_cast<uint32_t>(__builtin_ctzll(bits));
    if (nb < kExactBins) return link_off(ix.heads[nb]);
    return best_in_bin(seg, ix, nb, 0);
  }
  return UINT32_MAX;
}

// Makes a segment on first use, as one free block of maxblk_qovheap bytes. If it fails,
// base_qovseg stays null and a later get_block tries again.
bool make_segment(qovheap *heap, qovseg *seg) {
  qoxctx *ctx = heap->ctx_qovheap;
  Impl *im = impl(heap);
  // Fits in 32 bits because qovcreate refuses a maxblk whose sum with kHdr does not.
  const uint32_t bytes = heap->maxblk_qovheap + kHdr;
  // The index rides in the same allocation, which no hook serves past 32 bits.
  if (uint64_t{bytes} + im->sidebytes > kMax32) {
    qoxer0push(ctx, QOV_FAILED);
    return false;
  }
  auto *p = static_cast<uint8_t *>(hook_alloc(ctx, bytes + im->sidebytes, QOV_FAILED));
  if (!p) return false;
  // Only the index has to start as zeros; data is cleared block by block in finish_block.
  std::memset(p + bytes, 0, im->sidebytes);
  seg->base_qovseg = p;
  seg->end_qovseg = p + heap->maxblk_qovheap;
  // index_of reads this field, so it must be set before the index is used.
  seg->free_qovseg = p + bytes;
  *hdr(seg->end_qovseg) = Hdr{0, 0};
  const Index ix = index_of(heap, seg);
  set_start(ix, 0);
  insert_free(heap, seg, ix, 0, heap->maxblk_qovheap);
  return true;
}

// Writes a used block's header with no owner yet and zeroes its data. It overwrites the size, so
// with paging the block must already be cut to t by split_block, or the bytes beyond t would
// belong to no block.
void finish_block(uint8_t *block, uint32_t t) {
  *hdr(block) = Hdr{0, static_cast<int32_t>(t)};
  std::memset(block + kHdr, 0, t - kHdr);
}

}  // namespace

// One more than the highest bin number: a maxblk of 1024 falls in bin 80, so there are 81 bins.
uint32_t bins_for(uint32_t maxblk) { return bin_of(maxblk) + 1; }

// Computed from segs_qovheap and nseg_qovheap, so both must be set before the first call and stay
// fixed afterwards.
Impl *impl(qovheap *heap) {
  auto *p = reinterpret_cast<uint8_t *>(heap->segs_qovheap + heap->nseg_qovheap);
  return reinterpret_cast<Impl *>(p);
}

// Ids count from 1 through the handle blocks in order. With 4 handles a block, id 6 is index 5:
// block 1, position 1. Id 0 ends the free list and gives null, as does an id past the last block.
qovhdl *handle_of(qovheap *heap, uint32_t id) {
  Impl *im = impl(heap);
  const auto nh = static_cast<uint32_t>(heap->nhandles_qovheap);
  if (id == 0 || (id - 1) / nh >= im->ndir) return nullptr;
  return &im->dir[(id - 1) / nh]->hdls_qovhblk[(id - 1) % nh];
}

uint32_t id_of(qovheap *heap, const qovhdl *h) {
  Impl *im = impl(heap);
  const auto nh = static_cast<uint32_t>(heap->nhandles_qovheap);
  // A resident block names its owner; trust it once it checks out.
  if (resident(h) && h->addr_qovhdl) {
    const uint32_t link = hdr(block_of(h))->link;
    if (handle_of(heap, link) == h) return link;
  }
  // A paged-out handle has no header to ask, so its block is found by address. With 4 handles a
  // block, position 1 of block 1 gives 4 + 1 + 1 = 6. A handle of no block gives 0.
  for (uint32_t k = 0; k < im->ndir; ++k) {
    const qovhdl *first = im->dir[k]->hdls_qovhblk;
    if (h >= first && h < first + nh) return k * nh + static_cast<uint32_t>(h - first) + 1;
  }
  return 0;
}

// Gives -1 when no segment holds the address. Segments not yet made are skipped, and the closing
// header at end_qovseg does not count as inside.
int16_t seg_of(qovheap *heap, const void *p) {
  const auto *b = static_cast<const uint8_t *>(p);
  for (int16_t s = 0; s < heap->nseg_qovheap; ++s) {
    const qovseg *seg = &heap->segs_qovheap[s];
    if (seg->base_qovseg && b >= seg->base_qovseg && b < seg->end_qovseg) return s;
  }
  return -1;
}

// Turns a free block into a used one of the same size. Its start bit stays, since a block still
// begins there.
void take_free(qovheap *heap, int16_t s, uint8_t *block) {
  qovseg *seg = &heap->segs_qovheap[s];
  const Index ix = index_of(heap, seg);
  const auto off = static_cast<uint32_t>(block - seg->base_qovseg);
  remove_free(heap, seg, ix, off);
  Hdr *h = hdr(block);
  // Only after remove_free, which expects the negative size.
  h->size = -h->size;
  h->link = 0;
}

// Drops the start at p once that block has become part of the one before it; prev_start would
// otherwise stop at a header that no longer exists.
void merged_away(qovheap *heap, int16_t s, uint8_t *p) {
  qovseg *seg = &heap->segs_qovheap[s];
  clear_start(index_of(heap, seg), static_cast<uint32_t>(p - seg->base_qovseg));
}

// Cuts a used block down to t bytes, a multiple of 8, and returns the tail to the bins. A block of
// 96 bytes cut to 40 gives back 56, which merge with a free block behind them.
void split_block(qovheap *heap, int16_t s, uint8_t *block, uint32_t t) {
  Hdr *h = hdr(block);
  const auto size = static_cast<uint32_t>(h->size);
  // The second test catches a block smaller than t, for which the unsigned difference wraps to a
  // large number. Sizes are multiples of 8, so any real remainder has room for a header.
  if (size - t < kHdr || size <= t) return;
  qovseg *seg = &heap->segs_qovheap[s];
  const Index ix = index_of(heap, seg);
  h->size = static_cast<int32_t>(t);
  const auto off = static_cast<uint32_t>(block - seg->base_qovseg) + t;
  // The start must be marked before put_free, which may keep the tail as a block of its own. The
  // front part has a positive size, so the tail is not merged back into it.
  set_start(ix, off);
  put_free(heap, seg, ix, off, size - t);
}

// Gives a zeroed used block of t bytes, header included, and the segment it lies in. The caller
// must still write the owner's id into the header's link.
uint8_t *get_block(qovheap *heap, uint32_t t, int16_t *segout) {
  qoxctx *ctx = heap->ctx_qovheap;
  if (!heap->paging_qovheap) {
    auto *p = static_cast<uint8_t *>(hook_alloc(ctx, t, QOV_FAILED));
    if (!p) return nullptr;
    finish_block(p, t);
    *segout = 0;
    return p;
  }
  // Takes the first segment with a fit, and the smallest fitting block within it. A segment is
  // made only when the earlier ones have no room, and paging out starts only when all of them are
  // full.
  for (int16_t s = 0; s < heap->nseg_qovheap; ++s) {
    qovseg *seg = &heap->segs_qovheap[s];
    if (!seg->base_qovseg && !make_segment(heap, seg)) return nullptr;
    const Index ix = index_of(heap, seg);
    const uint32_t off = find_fit(heap, seg, ix, t);
    if (off == UINT32_MAX) continue;
    uint8_t *block = seg->base_qovseg + off;
    take_free(heap, s, block);
    // Must come before finish_block, since it reads the block's full size from the header.
    split_block(heap, s, block, t);
    finish_block(block, t);
    heap->curseg_qovheap = s;
    *segout = s;
    return block;
  }
  int16_t s = 0;
  uint8_t *block = swap_out(heap, t, nullptr, 0, &s);
  if (!block) {
    qoxer0push(ctx, QOV_FAILED);
    return nullptr;
  }
  split_block(heap, s, block, t);
  finish_block(block, t);
  *segout = s;
  return block;
}

// Takes the size from the header, so the header must be intact. The block's owner is not touched:
// the caller resets or redirects the handle.
void put_block(qovheap *heap, int16_t s, uint8_t *block) {
  if (!heap->paging_qovheap) {
    hook_free(heap->ctx_qovheap, block);
    return;
  }
  qovseg *seg = &heap->segs_qovheap[s];
  const auto off = static_cast<uint32_t>(block - seg->base_qovseg);
  put_free(heap, seg, index_of(heap, seg), off, static_cast<uint32_t>(hdr(block)->size));
}

}  // namespace qo::memory::vheap

using namespace qo::memory;
using namespace qo::memory::vheap;

namespace {

uint32_t pushed(qoxctx *ctx, uint32_t code) {
  qoxer0push(ctx, code);
  return code;
}

// A new handle block appended to the chain, its handles on the free list
// in order.
bool add_handle_block(qovheap *heap) {
  qoxctx *ctx = heap->ctx_qovheap;
  Impl *im = impl(heap);
  const auto nh = static_cast<uint32_t>(heap->nhandles_qovheap);
  if (im->ndir == im->capdir) {
    // The directory grows 4, 8, 16 and so on. The second limit keeps every handle id that the new
    // capacity allows within 32 bits.
    const uint32_t cap = im->capdir ? im->capdir * 2 : 4;
    if (uint64_t{cap} * sizeof(qovhblk *) > kMax32 || (uint64_t{cap} * nh) > kMax32) {
      qoxer0push(ctx, QOV_FAILED);
      return false;
    }
    auto *dir = static_cast<qovhblk **>(
        im->dir ? hook_realloc(ctx, im->dir, cap * sizeof(qovhblk *), QOV_FAILED)
                : hook_alloc(ctx, cap * sizeof(qovhblk *), QOV_FAILED));
    if (!dir) return false;
    // Stored only on success, so a failed growth leaves the directory and its capacity as they
    // were.
    im->dir = dir;
    im->capdir = cap;
  }
  const uint64_t bytes = sizeof(qovhblk) + uint64_t{nh} * sizeof(qovhdl);
  auto *blk = static_cast<qovhblk *>(hook_zalloc(ctx, static_cast<uint32_t>(bytes), QOV_FAILED));
  if (!blk) return false;
  blk->hdls_qovhblk = reinterpret_cast<qovhdl *>(blk + 1);
  // Taken before ndir goes up: with 4 handles a block and one block present, the new ids are 5 to
  // 8.
  const uint32_t first = im->ndir * nh + 1;
  im->dir[im->ndir++] = blk;
  if (heap->hlast_qovheap)
    heap->hlast_qovheap->next_qovhblk = blk;
  else
    heap->hblocks_qovheap = blk;
  heap->hlast_qovheap = blk;
  // While a handle is free its size field holds the id of the next free one. Ids 5 to 8 are
  // chained 5, 6, 7, 8, and the last takes over the previous free list.
  for (uint32_t i = 0; i < nh; ++i)
    blk->hdls_qovhblk[i].size_qovhdl = i + 1 < nh ? first + i + 1 : im->hfree_id;
  // hfree_qovheap and hfree_id name the same handle and must change together.
  heap->hfree_qovheap = blk->hdls_qovhblk;
  im->hfree_id = first;
  return true;
}

// Takes the head of the free list, adding a block of handles when it is empty. The use count is
// still 0, so the handle stays invalid to bad_handle until qovalloc fills it in.
qovhdl *pop_handle(qovheap *heap, uint32_t *id) {
  Impl *im = impl(heap);
  if (!heap->hfree_qovheap && !add_handle_block(heap)) return nullptr;
  qovhdl *h = heap->hfree_qovheap;
  *id = im->hfree_id;
  im->hfree_id = h->size_qovhdl;
  // A next id of 0 gives null here, which marks the list as empty.
  heap->hfree_qovheap = handle_of(heap, im->hfree_id);
  return h;
}

// id must belong to h: it becomes the list's head and later the owner written into a block. The
// zero use count makes bad_handle refuse the handle from now on.
void push_handle(qovheap *heap, qovhdl *h, uint32_t id) {
  Impl *im = impl(heap);
  h->size_qovhdl = im->hfree_id;
  h->addr_qovhdl = 0;
  h->flags_qovhdl = 0;
  h->uses_qovhdl = 0;
  h->seg_qovhdl = 0;
  heap->hfree_qovheap = h;
  im->hfree_id = id;
}

// Null and a use count of 0 are both refused with QOV_FAILED pushed, so callers only return.
bool bad_handle(qovheap *heap, const qovhdl *h) {
  if (h && h->uses_qovhdl) return false;
  qoxer0push(heap->ctx_qovheap, QOV_FAILED);
  return true;
}

// The block size a request of n bytes takes, or 0 (pushed) when it cannot
// be served: its n + 15 passes 32 bits, or with paging it passes a segment.
uint32_t block_size(qovheap *heap, uint32_t n) {
  // Adds the 8-byte header and rounds up to 8. A request of 0 gives 8, 1 and 8 both give 16, and 9
  // gives 24. The result is at least 8, which leaves 0 free to report failure.
  const uint64_t t = (uint64_t{n} + 15) & ~uint64_t{7};
  if (uint64_t{n} + 15 > kMax32) {
    qoxer0push(heap->ctx_qovheap, QOV_FAILED);
    return 0;
  }
  if (heap->paging_qovheap && t > heap->maxblk_qovheap) {
    qoxer0push(heap->ctx_qovheap, QOV_TOOBIG);
    return 0;
  }
  return static_cast<uint32_t>(t);
}

// The address is read only after read_back, which has to bring a paged-out block into memory
// first.
void *deref(qovheap *heap, qovhdl *h) {
  if (!resident(h) && !read_back(heap, h)) return nullptr;
  return reinterpret_cast<void *>(h->addr_qovhdl);
}

// Keeps the page file's limit from falling below the size of one segment.
uint32_t pick_limit(const qovheap *heap, uint32_t value) {
  return value > heap->maxblk_qovheap ? value : heap->maxblk_qovheap;
}

// Releases what create or destroy holds; returns true when the page file
// closed and an owned set went cleanly.  Everything freed is cleared.
bool release(qovheap *heap) {
  qoxctx *ctx = heap->ctx_qovheap;
  Impl *im = impl(heap);
  bool clean = true;
  if (heap->pfile_qovheap) {
    if (close_page_file(heap, heap->pfile_qovheap, im->pfname)) clean = false;
    heap->pfile_qovheap = nullptr;
    im->pfname = nullptr;
  }
  hook_free(ctx, im->pfname);
  im->pfname = nullptr;
  for (int16_t s = 0; s < heap->nseg_qovheap; ++s) {
    qovseg *seg = &heap->segs_qovheap[s];
    hook_free(ctx, seg->base_qovseg);
    *seg = qovseg{};
  }
  const auto nh = static_cast<uint32_t>(heap->nhandles_qovheap);
  for (uint32_t k = 0; k < im->ndir; ++k) {
    qovhblk *blk = im->dir[k];
    // With paging the blocks went with their segments. Without it each live block is its own
    // allocation and can be found only through its handle, so this must precede freeing the handle
    // block.
    if (!heap->paging_qovheap) {
      for (uint32_t i = 0; i < nh; ++i) {
        qovhdl *h = &blk->hdls_qovhblk[i];
        if (h->uses_qovhdl && h->addr_qovhdl) hook_free(ctx, block_of(h));
        h->addr_qovhdl = 0;
        h->uses_qovhdl = 0;
      }
    }
    hook_free(ctx, blk);
  }
  hook_free(ctx, im->dir);
  im->dir = nullptr;
  im->ndir = im->capdir = 0;
  heap->hblocks_qovheap = heap->hlast_qovheap = nullptr;
  heap->hfree_qovheap = nullptr;
  im->hfree_id = 0;
  hook_free(ctx, heap->tmpdir_qovheap);
  heap->tmpdir_qovheap = nullptr;
  if (heap->fdset_qovheap && heap->ownfd_qovheap) {
    // The error count is compared too, so an error pushed during a call that returned 0 still
    // counts as a failure. The set is then kept for another try.
    const int32_t before = qoxernerrors(ctx);
    if (sqofdestroy(ctx, heap->fdset_qovheap) != 0 || qoxernerrors(ctx) > before)
      clean = false;
    else
      heap->fdset_qovheap = nullptr;
  }
  // A set supplied by the caller is only forgotten; it stays the caller's to destroy.
  if (!heap->ownfd_qovheap) heap->fdset_qovheap = nullptr;
  return clean;
}

}  // namespace

extern "C" {

QO_API qovheap *qovcreate(qoxctx *ctx, const qovattr *attr) {
  if (!ctx) return nullptr;
  if (!attr) {
    qoxer0push(ctx, QOV_FAILED);
    return nullptr;
  }
  const uint32_t m = attr->mask_qovattr;
  const int16_t nseg = (m & QOVATTR_NSEG) ? attr->nseg_qovattr : QOV_DEFNSEG;
  const int16_t nh = (m & QOVATTR_NHANDLES) ? attr->nhandles_qovattr : QOV_DEFNHANDLES;
  // Computed in 64 bits so that the largest attribute cannot wrap: 100 becomes 104, and 104
  // becomes 112.
  const uint64_t maxblk =
      (m & QOVATTR_MAXBLK) ? ((uint64_t{attr->maxblk_qovattr} + 8) & ~uint64_t{7}) : QOV_DEFMAXBLK;
  if (nh < 1 || maxblk + kHdr > kMax32) {
    qoxer0push(ctx, QOV_FAILED);
    return nullptr;
  }
  // The record, the segment entries and Impl share one zeroed allocation, so a single free
  // releases them and fields not set below start as 0 or null.
  const size_t segs_at = align8(sizeof(qovheap));
  const size_t impl_at = align8(segs_at + nseg * sizeof(qovseg));
  auto *raw = static_cast<uint8_t *>(
      hook_zalloc(ctx, static_cast<uint32_t>(impl_at + sizeof(Impl)), QOV_FAILED));
  if (!raw) return nullptr;
  auto *heap = reinterpret_cast<qovheap *>(raw);
  heap->segs_qovheap = reinterpret_cast<qovseg *>(raw + segs_at);
  heap->nseg_qovheap = nseg;
  Impl *im = impl(heap);
  heap->ctx_qovheap = ctx;
  heap->purgepct_qovheap = (m & QOVATTR_PURGEPCT) ? attr->purgepct_qovattr : QOV_DEFPURGEPCT;
  heap->maxblk_qovheap = static_cast<uint32_t>(maxblk);
  heap->nhandles_qovheap = nh;
  heap->magic_qovheap = QOV_MAGIC;
  // The extra unit stands for the closing header.
  const uint32_t units = heap->maxblk_qovheap / 8 + 1;
  im->nbins = bins_for(heap->maxblk_qovheap);
  im->startwords = (units + 63) / 64;
  // For a maxblk of 1024 there are 129 units and 81 bins: 3 words of starts make 24 bytes, 2 words
  // of bin map 16, and the heads 324 rounded up to 328, together 368.
  im->sidebytes = static_cast<uint32_t>(im->startwords * 8 + ((im->nbins + 63) / 64) * 8 +
                                        align8(im->nbins * sizeof(uint32_t)));
  if (!add_handle_block(heap)) goto fail;
  if ((m & QOVATTR_PAGING) && attr->paging_qovattr) {
    heap->paging_qovheap = 1;
    if ((m & QOVATTR_FDSET) && attr->fdset_qovattr) {
      heap->fdset_qovheap = attr->fdset_qovattr;
    } else {
      // Comparing the count tells whether sqofcreate pushed an error itself; if not, one is pushed
      // here so that no failure goes unreported.
      const int32_t before = qoxernerrors(ctx);
      heap->fdset_qovheap =
          sqofcreate(ctx, (m & QOVATTR_FDSIZE) ? attr->fdsize_qovattr : QOV_DEFFDSIZE);
      if (!heap->fdset_qovheap) {
        if (qoxernerrors(ctx) <= before) qoxer0push(ctx, QOV_FAILED);
        goto fail;
      }
      heap->ownfd_qovheap = 1;
    }
    if ((m & QOVATTR_TMPDIR) && attr->tmpdir_qovattr) {
      heap->tmpdir_qovheap = hook_strdup(ctx, attr->tmpdir_qovattr, QOV_FAILED);
    } else {
      char buf[512];
      if (sqoftmpdir(ctx, buf, sizeof buf) != 0) {
        qoxer0push(ctx, QOV_FAILED);
        goto fail;
      }
      heap->tmpdir_qovheap = hook_strdup(ctx, buf, QOV_FAILED);
    }
    if (!heap->tmpdir_qovheap) goto fail;
    if (open_page_file(heap, &heap->pfile_qovheap, &im->pfname)) goto fail;
    heap->pflimit_qovheap =
        (m & QOVATTR_PFLIMIT) ? pick_limit(heap, attr->pflimit_qovattr) : QOV_DEFPFLIMIT;
    heap->pfend_qovheap = 1;
    im->stats.pfpeak = 1;
    heap->scramble_qovheap = (m & QOVATTR_SCRAMBLE) ? attr->scramble_qovattr : 0;
  }
  heap->uword_qovheap = (m & QOVATTR_UWORD) ? attr->uword_qovattr : 1;
  if (m & QOVATTR_LIMITFN) heap->limitfn_qovheap = attr->limitfn_qovattr;
  if (m & QOVATTR_LIMITDATA) heap->limitdata_qovheap = attr->limitdata_qovattr;
  return heap;

fail:
  // The block cache makes its set and files through the plain hooks, so
  // they are undone here by hand: nothing may stay in the directory.
  release(heap);
  heap->magic_qovheap = 0;
  hook_free(ctx, heap);
  return nullptr;
}

// If release fails, the heap record and its magic are kept although the memory is gone, so a
// second call can retry a set that was not destroyed.
QO_API uint32_t qovdestroy(qovheap *heap) {
  if (!alive(heap)) return QOV_FAILED;
  qoxctx *ctx = heap->ctx_qovheap;
  if (!release(heap)) return pushed(ctx, QOV_FAILED);
  heap->magic_qovheap = 0;
  hook_free(ctx, heap);
  return 0;
}

// Changes the settings that can vary after creation; bits for others, such as the segment count or
// size, are ignored. The directory comes first because only it can fail, so an error leaves every
// setting unchanged.
QO_API uint32_t qovset(qovheap *heap, const qovattr *attr) {
  if (!alive(heap)) return QOV_FAILED;
  qoxctx *ctx = heap->ctx_qovheap;
  if (!attr) return pushed(ctx, QOV_FAILED);
  const uint32_t m = attr->mask_qovattr;
  if (m & QOVATTR_TMPDIR) {
    if (!attr->tmpdir_qovattr) return pushed(ctx, QOV_FAILED);
    // Copied before the old string is freed, so the heap keeps its directory if the copy fails. A
    // page file already open is not moved.
    char *copy = hook_strdup(ctx, attr->tmpdir_qovattr, QOV_FAILED);
    if (!copy) return qoxercode(ctx);
    hook_free(ctx, heap->tmpdir_qovheap);
    heap->tmpdir_qovheap = copy;
  }
  if (m & QOVATTR_PFLIMIT) heap->pflimit_qovheap = pick_limit(heap, attr->pflimit_qovattr);
  if (m & QOVATTR_SCRAMBLE) heap->scramble_qovheap = attr->scramble_qovattr;
  if (m & QOVATTR_UWORD) heap->uword_qovheap = attr->uword_qovattr;
  if (m & QOVATTR_PURGEPCT) heap->purgepct_qovheap = attr->purgepct_qovattr;
  if (m & QOVATTR_LIMITFN) heap->limitfn_qovheap = attr->limitfn_qovattr;
  if (m & QOVATTR_LIMITDATA) heap->limitdata_qovheap = attr->limitdata_qovattr;
  return 0;
}

// Fills in only the fields chosen by the mask. The directory is returned as a fresh copy that the
// caller must release, or as null when the heap has none.
QO_API uint32_t qovget(qovheap *heap, qovattr *attr) {
  if (!alive(heap)) return QOV_FAILED;
  qoxctx *ctx = heap->ctx_qovheap;
  if (!attr) return pushed(ctx, QOV_FAILED);
  const uint32_t m = attr->mask_qovattr;
  if (m & QOVATTR_TMPDIR) {
    char *copy = nullptr;
    if (heap->tmpdir_qovheap) {
      copy = hook_strdup(ctx, heap->tmpdir_qovheap, QOV_FAILED);
      if (!copy) return qoxercode(ctx);
    }
    attr->tmpdir_qovattr = copy;
  }
  if (m & QOVATTR_NHANDLES) attr->nhandles_qovattr = heap->nhandles_qovheap;
  if (m & QOVATTR_FDSET) attr->fdset_qovattr = heap->fdset_qovheap;
  if (m & QOVATTR_PFLIMIT) attr->pflimit_qovattr = heap->pflimit_qovheap;
  if (m & QOVATTR_SCRAMBLE) attr->scramble_qovattr = heap->scramble_qovheap;
  if (m & QOVATTR_UWORD) attr->uword_qovattr = heap->uword_qovheap;
  if (m & QOVATTR_PURGEPCT) attr->purgepct_qovattr = heap->purgepct_qovheap;
  if (m & QOVATTR_LIMITFN) attr->limitfn_qovattr = heap->limitfn_qovheap;
  if (m & QOVATTR_LIMITDATA) attr->limitdata_qovattr = heap->limitdata_qovheap;
  return 0;
}

// Reserves the handle before the block, so a failure of the second step only has to push the
// handle back. The usable size is rounded up: a request of 10 takes a block of 24 and gives 16
// bytes.
QO_API qovhdl *qovalloc(qovheap *heap, uint32_t size) {
  if (!alive(heap)) return nullptr;
  const uint32_t t = block_size(heap, size);
  if (!t) return nullptr;
  uint32_t id = 0;
  qovhdl *h = pop_handle(heap, &id);
  if (!h) return nullptr;
  int16_t s = 0;
  uint8_t *block = get_block(heap, t, &s);
  if (!block) {
    push_handle(heap, h, id);
    return nullptr;
  }
  // id_of finds the handle again through this link.
  hdr(block)->link = id;
  h->size_qovhdl = t - kHdr;
  h->addr_qovhdl = reinterpret_cast<uintptr_t>(block + kHdr);
  h->flags_qovhdl = QOVHDL_RESIDENT;
  h->uses_qovhdl = 1;
  h->seg_qovhdl = static_cast<uint8_t>(s);
  // The lock count is kept in the low bits of the flags, so the increment locks the new block
  // while scramble_all runs. If that reports a failure, scrambling is turned off and the
  // allocation still succeeds.
  if (heap->paging_qovheap && heap->scramble_qovheap) {
    ++h->flags_qovhdl;
    if (scramble_all(heap, h)) heap->scramble_qovheap = 0;
    --h->flags_qovhdl;
  }
  return h;
}

// Returns 0 in every case; a bad handle shows only as a pushed error. With several uses, one is
// dropped and the block stays.
QO_API uint32_t qovfree(qovheap *heap, qovhdl *h) {
  if (!alive(heap)) return 0;
  if (bad_handle(heap, h)) return 0;
  if (h->uses_qovhdl > 1) {
    --h->uses_qovhdl;
    return 0;
  }
  // Must be read before the block is returned, because id_of looks in the block's header.
  const uint32_t id = id_of(heap, h);
  if (resident(h))
    put_block(heap, static_cast<int16_t>(h->seg_qovhdl), block_of(h));
  else
    free_place(heap, h);
  push_handle(heap, h, id);
  return 0;
}

// The pointer is not protected: with paging, a later call that needs room may page the block out.
// Use qovlock to keep it in place.
QO_API void *qovderef(qovheap *heap, qovhdl *h) {
  if (!alive(heap) || bad_handle(heap, h)) return nullptr;
  return deref(heap, h);
}

QO_API void *qovlock(qovheap *heap, qovhdl *h) {
  if (!alive(heap) || bad_handle(heap, h)) return nullptr;
  // One more lock would carry out of the count into the other flags.
  if (locks(h) == QOVHDL_LOCKS) {
    qoxer0push(heap->ctx_qovheap, QOV_LOCKMAX);
    return nullptr;
  }
  // Locked before the block is brought in, and undone if that fails, so a null result leaves the
  // count unchanged.
  ++h->flags_qovhdl;
  void *p = deref(heap, h);
  if (!p) --h->flags_qovhdl;
  return p;
}

// Unlocking a handle that is not locked pushes QOV_NOTLOCKED but still returns 0.
QO_API uint32_t qovunlock(qovheap *heap, qovhdl *h) {
  if (!alive(heap)) return QOV_FAILED;
  if (bad_handle(heap, h)) return QOV_FAILED;
  if (locks(h) == 0) {
    qoxer0push(heap->ctx_qovheap, QOV_NOTLOCKED);
    return 0;
  }
  --h->flags_qovhdl;
  return 0;
}

// The handle stays the same while its block may move, so a locked one is refused. On failure null
// is returned and h remains the caller's, still to be freed.
QO_API qovhdl *qovrealloc(qovheap *heap, qovhdl *h, uint32_t size) {
  if (!alive(heap) || bad_handle(heap, h)) return nullptr;
  qoxctx *ctx = heap->ctx_qovheap;
  const uint32_t t = block_size(heap, size);
  if (!t) return nullptr;
  if (locks(h)) {
    qoxer0push(ctx, QOV_LOCKED);
    return nullptr;
  }
  if (!deref(heap, h)) {
    qoxer0push(ctx, QOV_FAILED);
    return nullptr;
  }
  // Keeps the old block in memory while get_block makes room for the new one.
  ++h->flags_qovhdl;
  uint8_t *block = block_of(h);
  const uint32_t cur = h->size_qovhdl + kHdr;
  const auto s = static_cast<int16_t>(h->seg_qovhdl);
  qovhdl *result = h;
  // Shrinking with paging happens in place, and the tail goes back to the segment.
  if (heap->paging_qovheap && t <= cur) {
    split_block(heap, s, block, t);
    h->size_qovhdl = static_cast<uint32_t>(hdr(block)->size) - kHdr;
  } else if (!heap->paging_qovheap) {
    auto *p = static_cast<uint8_t *>(hook_realloc(ctx, block, t, QOV_FAILED));
    if (p) {
      // The header moves with the data, so the owner's id survives and only the size is updated.
      // Bytes beyond the old block are zeroed: growing from a block of 24 to one of 48 clears 24.
      if (t > cur) std::memset(p + cur, 0, t - cur);
      hdr(p)->size = static_cast<int32_t>(t);
      h->addr_qovhdl = reinterpret_cast<uintptr_t>(p + kHdr);
      h->size_qovhdl = t - kHdr;
    } else {
      result = nullptr;
    }
  } else {
    int16_t ns = 0;
    // Growing with paging takes a new block, whose data get_block has already zeroed. The old one
    // is returned only after its data and owner id are copied, so a failure leaves it untouched.
    uint8_t *nb = get_block(heap, t, &ns);
    if (nb) {
      std::memcpy(nb + kHdr, block + kHdr, cur - kHdr);
      hdr(nb)->link = hdr(block)->link;
      put_block(heap, s, block);
      h->addr_qovhdl = reinterpret_cast<uintptr_t>(nb + kHdr);
      h->seg_qovhdl = static_cast<uint8_t>(ns);
      h->size_qovhdl = t - kHdr;
    } else {
      result = nullptr;
    }
  }
  --h->flags_qovhdl;
  return result;
}

QO_API uint32_t qovhpurge(qovheap *heap, qovhdl *h) {
  if (!alive(heap)) return QOV_FAILED;
  if (bad_handle(heap, h)) return QOV_FAILED;
  // Nothing to do, without an error, when there is no paging, the block is already out, or it is
  // locked.
  if (!heap->paging_qovheap || !resident(h) || locks(h)) return 0;
  return purge_one(heap, h);
}

QO_API qovhdl *qovhdup(qovheap *heap, qovhdl *h) {
  if (!alive(heap) || bad_handle(heap, h)) return nullptr;
  // The source stays locked while the copy is made: otherwise making room
  // could page it out and hand its memory to the copy.
  const void *src = qovlock(heap, h);
  if (!src) return nullptr;
  // The size is already a multiple of 8, so the copy gets exactly the same size: 16 asks for a
  // block of 24, which holds 16.
  qovhdl *copy = qovalloc(heap, h->size_qovhdl);
  if (copy) std::memcpy(reinterpret_cast<void *>(copy->addr_qovhdl), src, h->size_qovhdl);
  qovunlock(heap, h);
  return copy;
}

// With paging, bytes must not point into an unlocked block of this heap, since making room could
// page that block out before the copy. Null is accepted when n is 0.
QO_API qovhdl *qovmdup(qovheap *heap, const void *bytes, uint32_t n) {
  if (!alive(heap)) return nullptr;
  if (!bytes && n) {
    qoxer0push(heap->ctx_qovheap, QOV_FAILED);
    return nullptr;
  }
  qovhdl *h = qovalloc(heap, n);
  if (h && n) std::memcpy(reinterpret_cast<void *>(h->addr_qovhdl), bytes, n);
  return h;
}

QO_API qovhdl *qovsdup(qovheap *heap, const char *text) {
  if (!alive(heap)) return nullptr;
  if (!text) {
    qoxer0push(heap->ctx_qovheap, QOV_FAILED);
    return nullptr;
  }
  // The terminating NUL is counted, so "abc" asks for 4 bytes.
  const size_t n = std::strlen(text) + 1;
  if (n > UINT32_MAX) {
    qoxer0push(heap->ctx_qovheap, QOV_FAILED);
    return nullptr;
  }
  return qovmdup(heap, text, static_cast<uint32_t>(n));
}

// Returns 0 both for equal bytes and for any error, so a caller that must tell them apart has to
// look at the pushed errors.
QO_API int32_t qovmcmp(qovheap *heap, qovhdl *h1, qovhdl *h2, uint32_t n) {
  if (!alive(heap) || bad_handle(heap, h1) || bad_handle(heap, h2)) return 0;
  qoxctx *ctx = heap->ctx_qovheap;
  if (n > h1->size_qovhdl || n > h2->size_qovhdl) {
    qoxer0push(ctx, QOV_FAILED);
    return 0;
  }
  // h1 is locked because bringing h2 back may page out other blocks; the comparisons and the
  // concatenation below do the same.
  const auto *a = static_cast<const uint8_t *>(qovlock(heap, h1));
  if (!a) return 0;
  const auto *b = static_cast<const uint8_t *>(qovderef(heap, h2));
  int32_t result = LIZ_EQUAL;
  if (b) {
    // A length of LIZ_MEASURE would be measured to a NUL, past the block:
    // compare in pieces that are never that long.
    uint32_t done = 0;
    while (done < n && result == LIZ_EQUAL) {
      // For n of 70000 the pieces are 32768, 32768 and 4464 bytes.
      const uint32_t piece = n - done > 32768 ? 32768 : n - done;
      lizmcmp(ctx->charset_qoxctx, &ctx->nlsenv_qoxctx, a + done, static_cast<int32_t>(piece),
              LIZ_FORM_BYTES, b + done, static_cast<int32_t>(piece), LIZ_FORM_BYTES, LIZ_BYCODE,
              &result);
      done += piece;
    }
  }
  qovunlock(heap, h1);
  return result == LIZ_LESS ? -1 : result == LIZ_GREATER ? 1 : 0;
}

QO_API int32_t qovscmp(qovheap *heap, qovhdl *h1, qovhdl *h2) {
  if (!alive(heap) || bad_handle(heap, h1) || bad_handle(heap, h2)) return 0;
  qoxctx *ctx = heap->ctx_qovheap;
  const auto *a = static_cast<const char *>(qovlock(heap, h1));
  if (!a) return 0;
  const auto *b = static_cast<const char *>(qovderef(heap, h2));
  int32_t sign = 0;
  if (b) {
    // The block's size bounds the search, so text without a NUL ends with its block.
    const size_t la = strnlen(a, h1->size_qovhdl);
    const size_t lb = strnlen(b, h2->size_qovhdl);
    const size_t n = la < lb ? la : lb;
    sign = nls_strncmp(a, b, static_cast<int32_t>(n), ctx->charset_qoxctx);
    // When the common part is equal the shorter text comes first: "ab" against "abc" gives -1.
    if (sign == 0) sign = la < lb ? -1 : la > lb ? 1 : 0;
    sign = sign < 0 ? -1 : sign > 0 ? 1 : 0;
  }
  qovunlock(heap, h1);
  return sign;
}

// Appends within the existing block of h1 and does not grow it; the caller makes room first with
// qovrealloc. On failure h1 is unchanged and null is returned.
QO_API qovhdl *qovscat(qovheap *heap, qovhdl *h1, qovhdl *h2) {
  if (!alive(heap) || bad_handle(heap, h1) || bad_handle(heap, h2)) return nullptr;
  qoxctx *ctx = heap->ctx_qovheap;
  auto *a = static_cast<char *>(qovlock(heap, h1));
  if (!a) return nullptr;
  const auto *b = static_cast<const char *>(qovderef(heap, h2));
  qovhdl *result = nullptr;
  if (b) {
    const size_t la = strnlen(a, h1->size_qovhdl);
    const size_t lb = strnlen(b, h2->size_qovhdl);
    // Counts the NUL: "abc" and "de" need 6 bytes. If h1 has no NUL in its block, la equals its
    // size and the call fails even for an empty h2.
    if (la + lb + 1 > h1->size_qovhdl) {
      qoxer0push(ctx, QOV_FAILED);
    } else {
      std::memmove(a + la, b, lb);
      a[la + lb] = '\0';
      result = h1;
    }
  }
  qovunlock(heap, h1);
  return result;
}

}  // extern "C"

// What the two halves of the paging heap share: the block header, the
// heap's private state, the segment allocator (memory/vheap.cpp) and the
// page-file transfers (memory/page_file.cpp).
//
// The private state lives in the same allocation as the heap record, after
// its segment entries, so that the public record keeps exactly its own
// fields.  It holds the directory from handle id to handle block (a handle's
// id is its position in the chain of handle blocks, counted from 1), which
// lets a block's 32-bit header name its owner on LP64 and still turns an id
// back into a handle in constant time.
//
// Nothing here is exported; tests reach it for the counters that prove a
// workload really paged, compacted and reused slots.
#ifndef QO_MEMORY_VHEAP_INTERNAL_H_
#define QO_MEMORY_VHEAP_INTERNAL_H_

#include <cstdint>

#include "qov.h"
#include "qox.h"

namespace qo::memory::vheap {

// The 8-byte header in front of every block, in a segment and in the page
// file.  size: total bytes with the header; positive in use, negative free,
// 0 for the header that ends a segment.  link: in use, the owner's id (0
// while a paging step holds the block for itself); free, the segment's own
// list encoding.
struct Hdr {
  uint32_t link;
  int32_t size;
};
static_assert(sizeof(Hdr) == 8);
inline constexpr uint32_t kHdr = 8;

inline Hdr *hdr(void *block) { return static_cast<Hdr *>(block); }

// Counters of what paging did; tests assert that a workload exercised each.
struct Stats {
  uint64_t writes;       // blocks written out
  uint64_t reads;        // blocks read back
  uint64_t slot_pushes;  // places put on the free-slot list
  uint64_t slot_reuses;  // writes that went into the head slot
  uint64_t compactions;  // page files rewritten
  uint64_t limit_ups;    // limits raised after a compaction
  uint64_t limit_downs;  // limits lowered after a compaction
  uint64_t swapouts;     // runs freed for a request
  uint64_t purges;       // purges of a share of memory
  uint64_t lost_slots;   // places left off the list because their link failed
  uint32_t pfpeak;       // largest page-file end
};

// Sees every page-file transfer (offset, length, direction of sqofvmove);
// the benchmark replays them against plain pread and pwrite.
using TraceFn = void (*)(void *data, uint64_t off, uint32_t len, int32_t dir);

struct Impl {
  TraceFn trace;  // null unless a benchmark watches
  void *tracedata;
  uint32_t hfree_id;  // id of hfree_qovheap, 0 when none
  uint32_t ndir;      // handle blocks in the directory
  uint32_t capdir;
  qovhblk **dir;        // handle block k holds ids k * nhandles + 1 ...
  char *pfname;         // the page file's name, for removing it by name
  uint32_t nbins;       // free-list bins of a segment
  uint32_t startwords;  // 64-bit words of a segment's block-start bitmap
  uint32_t sidebytes;   // bytes of a segment's free-block index
  Stats stats;
};

Impl *impl(qovheap *heap);
// Free-list bins of a segment of maxblk bytes.
uint32_t bins_for(uint32_t maxblk);
inline constexpr uint64_t kMax32 = 0xFFFFFFFFu;
inline const Stats &stats(qovheap *heap) { return impl(heap)->stats; }

inline bool alive(const qovheap *heap) { return heap && heap->magic_qovheap == QOV_MAGIC; }
inline uint32_t locks(const qovhdl *h) { return h->flags_qovhdl & QOVHDL_LOCKS; }
inline bool resident(const qovhdl *h) { return (h->flags_qovhdl & QOVHDL_RESIDENT) != 0; }
inline uint8_t *block_of(const qovhdl *h) {
  return reinterpret_cast<uint8_t *>(h->addr_qovhdl) - kHdr;
}

// Handles.
qovhdl *handle_of(qovheap *heap, uint32_t id);   // null when id names no handle
uint32_t id_of(qovheap *heap, const qovhdl *h);  // 0 when h is not of this heap

// Segments.  get_block returns a block of total size t whose data is zero,
// with its header in use and link 0, and its segment in *seg; null with the
// code pushed.  put_block returns a block to its segment (or to the free
// hook without paging) and merges it with free neighbours.
uint8_t *get_block(qovheap *heap, uint32_t t, int16_t *seg);
void put_block(qovheap *heap, int16_t seg, uint8_t *block);
// Splits an in-use block to total size t when the rest is at least 8 bytes.
void split_block(qovheap *heap, int16_t seg, uint8_t *block, uint32_t t);
// Takes a free block off its segment's list; it is then in use, link 0.
void take_free(qovheap *heap, int16_t seg, uint8_t *block);
// Marks that a block no longer starts at p (it was merged into the block before it).
void merged_away(qovheap *heap, int16_t seg, uint8_t *p);
// The segment holding p, or -1.
int16_t seg_of(qovheap *heap, const void *p);

// Paging.  page_out writes a resident unlocked handle and returns its
// block (still in use in its segment, now the caller's); null with the code
// pushed, the handle unchanged.  read_back makes a paged-out handle resident;
// false with the code pushed, the handle still paged out.  purge_one pages a
// handle out and returns its memory to its segment.
uint8_t *page_out(qovheap *heap, qovhdl *h);
bool read_back(qovheap *heap, qovhdl *h);
uint32_t purge_one(qovheap *heap, qovhdl *h);
// Pages out every resident unlocked handle but except; QOV_FAILED pushed on failure.
uint32_t scramble_all(qovheap *heap, qovhdl *except);
uint32_t purge_share(qovheap *heap);
uint8_t *sync_run(qovheap *heap, uint32_t bytes, uint8_t *start, int16_t seg, int16_t *segout);
uint8_t *swap_out(qovheap *heap, uint32_t t, uint8_t *start, int16_t seg, int16_t *segout);
// Puts a paged-out handle's place on the free-slot list (nothing when its
// link cannot be written).
void free_place(qovheap *heap, qovhdl *h);
uint32_t compact(qovheap *heap);
// A new page file in the heap's directory; on failure nothing is left on
// disk and the code is pushed.
uint32_t open_page_file(qovheap *heap, sqofvfile **vf, char **name);
// Closes a page file and removes it by name when the close left it; frees
// the name.  Returns the close's code.
uint32_t close_page_file(qovheap *heap, sqofvfile *vf, char *name);

}  // namespace qo::memory::vheap

#endif  // QO_MEMORY_VHEAP_INTERNAL_H_

// The paging heap's page file: writing a block out, reading it back, the
// free-slot list inside the file, compaction, the adaptive limit, and the
// purges and runs that make room in the segments.
//
// The page file is a delete-on-close virtual file of the heap's descriptor
// set, read and written at explicit offsets.  Offset 0 is never used, so 0
// can mean "none"; each paged-out block sits there with its 8-byte header,
// and its handle holds the data's offset (block offset + 8).
//
// Every step that can fail leaves the block concerned as it was: a write
// that fails leaves it resident and its handle's own, a read-back that fails
// leaves it paged out with its bytes intact in the file, and a compaction
// stages the new offsets and commits them only once every copy succeeded
// and the new file has become the page file.  Sums of offsets and sizes are
// taken in 64 bits, so a file that would pass 32-bit offsets is refused
// rather than wrapped.
#include <cstring>

#include "memory/hooks.h"
#include "memory/vheap_internal.h"
#include "qov.h"
#include "qoxer.h"
#include "sqof.h"

namespace qo::memory::vheap {

namespace {

uint32_t move(qovheap *heap, sqofvfile *vf, uint64_t off, void *buf, uint32_t len, int32_t dir) {
  if (Impl *im = impl(heap); im->trace) im->trace(im->tracedata, off, len, dir);
  vf->pos_sqofvfile = off;
  return sqofvmove(heap->ctx_qovheap, heap->fdset_qovheap, vf, buf, len, dir);
}

uint32_t fail(qovheap *heap) {
  qoxer0push(heap->ctx_qovheap, QOV_FAILED);
  return QOV_FAILED;
}

// After a write that needed a compaction: a limit the end has passed, or
// one the end uses less than an eighth of, is changed.  False when the
// callback refuses.
bool adapt_limit(qovheap *heap) {
  const uint64_t end = heap->pfend_qovheap;
  const uint64_t limit = heap->pflimit_qovheap;
  if (end <= limit && end >= limit / 8) return true;
  Stats &st = impl(heap)->stats;
  if (heap->limitfn_qovheap) {
    uint32_t next = heap->pflimit_qovheap;
    if (heap->limitfn_qovheap(heap->ctx_qovheap, heap->limitdata_qovheap, heap->pflimit_qovheap,
                              &next) != 0)
      return false;
    if (next > limit) ++st.limit_ups;
    if (next < limit) ++st.limit_downs;
    heap->pflimit_qovheap = next;
  } else if (end > limit) {
    heap->pflimit_qovheap = static_cast<uint32_t>(limit * 2 > kMax32 ? kMax32 : limit * 2);
    ++st.limit_ups;
  } else {
    heap->pflimit_qovheap = static_cast<uint32_t>(limit / 2);
    ++st.limit_downs;
  }
  return true;
}

// The directory text with a final "/" unless it is empty or has one.
char *name_prefix(qovheap *heap) {
  const char *dir = heap->tmpdir_qovheap ? heap->tmpdir_qovheap : "";
  const size_t n = std::strlen(dir);
  auto *p =
      static_cast<char *>(hook_alloc(heap->ctx_qovheap, static_cast<uint32_t>(n + 2), QOV_FAILED));
  if (!p) return nullptr;
  std::memcpy(p, dir, n);
  size_t k = n;
  if (n > 0 && dir[n - 1] != '/') p[k++] = '/';
  p[k] = '\0';
  return p;
}

// Puts the place of size bytes of data at off on the free-slot list: the
// current head's offset and size go into its first 8 bytes.  Places under 8
// bytes cannot hold the link.  When the link cannot be written the place is
// left off the list until the next compaction rewrites the file; the caller
// (a free or a read-back that has its data) succeeds all the same, so the
// failed write's entries are taken off the error stack again.
void push_place(qovheap *heap, uint64_t off, uint32_t size) {
  if (size < 8) return;
  qoxctx *ctx = heap->ctx_qovheap;
  Stats &st = impl(heap)->stats;
  const int32_t before = qoxernerrors(ctx);
  uint32_t link[2] = {heap->slotoff_qovheap, heap->slotsz_qovheap};
  if (move(heap, heap->pfile_qovheap, off, link, sizeof link, SQOF_TOFILE) == 0) {
    heap->slotoff_qovheap = static_cast<uint32_t>(off);
    heap->slotsz_qovheap = size;
    ++st.slot_pushes;
  } else {
    ++st.lost_slots;
    while (qoxernerrors(ctx) > before) qoxerpop(ctx);
  }
}

template <class Fn>
void for_each_handle(qovheap *heap, Fn fn) {
  const auto nh = static_cast<uint32_t>(heap->nhandles_qovheap);
  for (qovhblk *blk = heap->hblocks_qovheap; blk; blk = blk->next_qovhblk)
    for (uint32_t i = 0; i < nh; ++i)
      if (!fn(&blk->hdls_qovhblk[i])) return;
}

}  // namespace

uint32_t open_page_file(qovheap *heap, sqofvfile **vf, char **name) {
  qoxctx *ctx = heap->ctx_qovheap;
  *vf = nullptr;
  *name = nullptr;
  char *prefix = name_prefix(heap);
  if (!prefix) return QOV_FAILED;
  char *made = sqofzname(ctx, heap->fdset_qovheap, prefix);
  hook_free(ctx, prefix);
  if (!made) return fail(heap);
  // Read-backs and free-slot links touch scattered places of the file,
  // which caching whole blocks would read and write back for a few bytes;
  // appends at the end still gather in the cache.
  sqofvfile *file = sqofvopen(ctx, heap->fdset_qovheap, made, SQOF_O_TEMP | SQOF_O_UNCACHED);
  if (!file) {
    // sqofzname made the file; it must not outlive the failure.
    sqofodelete(ctx, made);
    hook_free(ctx, made);
    return fail(heap);
  }
  *vf = file;
  *name = made;
  return 0;
}

uint32_t close_page_file(qovheap *heap, sqofvfile *vf, char *name) {
  qoxctx *ctx = heap->ctx_qovheap;
  const uint32_t rc = sqofvclose(ctx, heap->fdset_qovheap, vf);
  // After a failure the block cache keeps the file for inspection; the
  // page file holds the caller's data and goes in every case.
  if (rc && name) sqofodelete(ctx, name);
  hook_free(ctx, name);
  return rc;
}

uint8_t *page_out(qovheap *heap, qovhdl *h) {
  Impl *im = impl(heap);
  const uint32_t t = h->size_qovhdl + kHdr;
  uint8_t *block = block_of(h);
  uint64_t at;
  if (heap->slotoff_qovheap && heap->slotsz_qovheap >= t) {
    uint32_t link[2];
    if (move(heap, heap->pfile_qovheap, heap->slotoff_qovheap, link, sizeof link, SQOF_TOBUF)) {
      fail(heap);
      return nullptr;
    }
    if (move(heap, heap->pfile_qovheap, heap->slotoff_qovheap, block, t, SQOF_TOFILE)) {
      // Part of the block may have landed on the slot's link: the slot is
      // given up, the rest of the list (whose head was just read) is kept.
      heap->slotoff_qovheap = link[0];
      heap->slotsz_qovheap = link[1];
      ++im->stats.lost_slots;
      fail(heap);
      return nullptr;
    }
    at = heap->slotoff_qovheap;
    heap->slotoff_qovheap = link[0];
    heap->slotsz_qovheap = link[1];
    ++im->stats.slot_reuses;
  } else {
    bool compacted = false;
    if (uint64_t{heap->pfend_qovheap} + t > heap->pflimit_qovheap) {
      if (compact(heap)) {
        fail(heap);
        return nullptr;
      }
      compacted = true;
    }
    at = heap->pfend_qovheap;
    if (at + t > kMax32) {
      fail(heap);
      return nullptr;
    }
    if (move(heap, heap->pfile_qovheap, at, block, t, SQOF_TOFILE)) {
      fail(heap);
      return nullptr;
    }
    const uint32_t old_end = heap->pfend_qovheap;
    heap->pfend_qovheap = static_cast<uint32_t>(at + t);
    if (compacted && !adapt_limit(heap)) {
      // What was written past the old end is no one's.
      heap->pfend_qovheap = old_end;
      fail(heap);
      return nullptr;
    }
    if (heap->pfend_qovheap > im->stats.pfpeak) im->stats.pfpeak = heap->pfend_qovheap;
  }
  h->flags_qovhdl = 0;
  h->addr_qovhdl = static_cast<uintptr_t>(at + kHdr);
  hdr(block)->link = 0;
  ++im->stats.writes;
  return block;
}

bool read_back(qovheap *heap, qovhdl *h) {
  Impl *im = impl(heap);
  if (heap->scramble_qovheap && scramble_all(heap, h)) heap->scramble_qovheap = 0;
  const uint32_t t = h->size_qovhdl + kHdr;
  int16_t s = 0;
  uint8_t *block = get_block(heap, t, &s);
  if (!block) {
    fail(heap);
    return false;
  }
  // Getting the block can purge, write and so compact the page file, which
  // moves this handle's place: its offset is read only now.
  const uint64_t data = h->addr_qovhdl;
  if (move(heap, heap->pfile_qovheap, data - kHdr, block, t, SQOF_TOBUF)) {
    hdr(block)->size = static_cast<int32_t>(t);
    put_block(heap, s, block);
    fail(heap);
    return false;
  }
  *hdr(block) = Hdr{id_of(heap, h), static_cast<int32_t>(t)};
  push_place(heap, data, h->size_qovhdl);
  h->addr_qovhdl = reinterpret_cast<uintptr_t>(block + kHdr);
  h->flags_qovhdl = static_cast<uint8_t>(QOVHDL_RESIDENT | locks(h));
  h->seg_qovhdl = static_cast<uint8_t>(s);
  ++im->stats.reads;
  return true;
}

void free_place(qovheap *heap, qovhdl *h) { push_place(heap, h->addr_qovhdl, h->size_qovhdl); }

uint32_t purge_one(qovheap *heap, qovhdl *h) {
  const auto s = static_cast<int16_t>(h->seg_qovhdl);
  uint8_t *block = page_out(heap, h);
  if (!block) return QOV_FAILED;
  put_block(heap, s, block);
  return 0;
}

uint32_t scramble_all(qovheap *heap, qovhdl *except) {
  uint32_t rc = 0;
  for_each_handle(heap, [&](qovhdl *h) {
    if (h == except || !h->uses_qovhdl || !resident(h) || locks(h)) return true;
    rc = purge_one(heap, h);
    return rc == 0;
  });
  return rc;
}

uint32_t purge_share(qovheap *heap) {
  const int64_t budget0 = int64_t{heap->purgepct_qovheap} *
                          (int64_t{heap->nseg_qovheap} * int64_t{heap->maxblk_qovheap} / 100);
  int64_t budget = budget0;
  uint32_t rc = 0;
  ++impl(heap)->stats.purges;
  for_each_handle(heap, [&](qovhdl *h) {
    if (budget <= 0) return false;
    if (!h->uses_qovhdl || !resident(h) || locks(h)) return true;
    rc = purge_one(heap, h);
    budget -= h->size_qovhdl;
    return rc == 0;
  });
  return rc;
}

uint8_t *sync_run(qovheap *heap, uint32_t bytes, uint8_t *start, int16_t seg, int16_t *segout) {
  const int16_t first = start ? seg : 0;
  for (int16_t s = first < 0 ? 0 : first; s < heap->nseg_qovheap; ++s) {
    qovseg *sg = &heap->segs_qovheap[s];
    if (!sg->base_qovseg) continue;
    uint8_t *p = (start && s == seg) ? start : sg->base_qovseg;
    uint8_t *run = nullptr;
    uint64_t sum = 0;
    for (; hdr(p)->size != 0; p += (hdr(p)->size < 0 ? -hdr(p)->size : hdr(p)->size)) {
      const Hdr *b = hdr(p);
      bool pageable = b->size < 0;
      if (!pageable) {
        const qovhdl *owner = handle_of(heap, b->link);
        pageable =
            owner && owner->uses_qovhdl && resident(owner) && !locks(owner) && block_of(owner) == p;
      }
      if (!pageable) {
        run = nullptr;
        continue;
      }
      if (!run) {
        run = p;
        sum = 0;
      }
      sum += static_cast<uint64_t>(b->size < 0 ? -b->size : b->size);
      if (sum < bytes) continue;
      if (hdr(run)->size < 0) {
        take_free(heap, s, run);
      } else if (!page_out(heap, handle_of(heap, hdr(run)->link))) {
        return nullptr;
      }
      heap->curseg_qovheap = s;
      *segout = s;
      return run;
    }
  }
  qoxer0push(heap->ctx_qovheap, QOV_NORUN);
  return nullptr;
}

uint8_t *swap_out(qovheap *heap, uint32_t t, uint8_t *start, int16_t seg, int16_t *segout) {
  if (purge_share(heap)) return nullptr;
  ++impl(heap)->stats.swapouts;
  int16_t s = 0;
  // A run of t bytes holds a block of t bytes: its first header is the
  // block's own.
  uint8_t *block = sync_run(heap, t, start, seg, &s);
  if (!block) return nullptr;
  auto size = static_cast<uint32_t>(hdr(block)->size);
  while (size < t) {
    uint8_t *next = block + size;
    Hdr *n = hdr(next);
    if (n->size < 0) {
      take_free(heap, s, next);
    } else {
      qovhdl *owner = n->size > 0 ? handle_of(heap, n->link) : nullptr;
      if (!owner || locks(owner) || !page_out(heap, owner)) {
        if (!owner || locks(owner)) qoxer0push(heap->ctx_qovheap, QOV_NORUN);
        hdr(block)->size = static_cast<int32_t>(size);
        put_block(heap, s, block);
        return nullptr;
      }
    }
    size += static_cast<uint32_t>(n->size);
    merged_away(heap, s, next);
  }
  hdr(block)->size = static_cast<int32_t>(size);
  hdr(block)->link = 0;
  *segout = s;
  return block;
}

uint32_t compact(qovheap *heap) {
  qoxctx *ctx = heap->ctx_qovheap;
  Impl *im = impl(heap);
  sqofvfile *nvf = nullptr;
  char *nname = nullptr;
  if (open_page_file(heap, &nvf, &nname)) return QOV_FAILED;
  HookVec<uint32_t> staged(ctx, QOV_FAILED);
  auto *buf = static_cast<uint8_t *>(hook_alloc(ctx, 1, QOV_FAILED));
  uint32_t cap = 1;
  uint64_t end = 1;
  bool ok = buf != nullptr;
  // The copy reads the old file in handle order, which is mostly the order
  // the last compaction wrote it in: whole cached blocks then serve several
  // copies each, where straight reads would make one call per block.
  sqofvfile *old = heap->pfile_qovheap;
  const uint16_t old_flags = old->flags_sqofvfile;
  old->flags_sqofvfile = static_cast<uint16_t>(old_flags & ~SQOF_O_UNCACHED);
  if (ok) {
    for_each_handle(heap, [&](qovhdl *h) {
      if (!h->uses_qovhdl || resident(h)) return true;
      const uint32_t t = h->size_qovhdl + kHdr;
      if (t > cap) {
        auto *p = static_cast<uint8_t *>(hook_realloc(ctx, buf, t, QOV_FAILED));
        if (!p) return ok = false;
        buf = p;
        cap = t;
      }
      if (end + t > kMax32 || !staged.push_back(static_cast<uint32_t>(end + kHdr)) ||
          move(heap, old, h->addr_qovhdl - kHdr, buf, t, SQOF_TOBUF) ||
          move(heap, nvf, end, buf, t, SQOF_TOFILE))
        return ok = false;
      end += t;
      return true;
    });
  }
  old->flags_sqofvfile = old_flags;
  hook_free(ctx, buf);
  if (!ok) {
    close_page_file(heap, nvf, nname);
    return fail(heap);
  }
  // The copy is whole: the new file is the page file from here on, even
  // when the old one does not close cleanly.
  close_page_file(heap, heap->pfile_qovheap, im->pfname);
  heap->pfile_qovheap = nvf;
  im->pfname = nname;
  heap->pfend_qovheap = static_cast<uint32_t>(end);
  heap->slotoff_qovheap = 0;
  heap->slotsz_qovheap = 0;
  uint32_t k = 0;
  for_each_handle(heap, [&](qovhdl *h) {
    if (h->uses_qovhdl && !resident(h)) h->addr_qovhdl = staged[k++];
    return true;
  });
  ++im->stats.compactions;
  return 0;
}

}  // namespace qo::memory::vheap

using namespace qo::memory::vheap;

extern "C" {

QO_API void *qovpwrite(qovheap *heap, qovhdl *h) {
  if (!alive(heap) || !heap->paging_qovheap || !h || !h->uses_qovhdl || !resident(h) || locks(h))
    return nullptr;
  return page_out(heap, h);
}

QO_API uint32_t qovpfcompact(qovheap *heap) {
  if (!alive(heap)) return QOV_FAILED;
  if (!heap->paging_qovheap) return 0;
  return qo::memory::vheap::compact(heap);
}

QO_API uint32_t qovpscramble(qovheap *heap) {
  if (!alive(heap)) return QOV_FAILED;
  if (!heap->paging_qovheap) return 0;
  if (scramble_all(heap, nullptr)) {
    qoxer0push(heap->ctx_qovheap, QOV_FAILED);
    return QOV_FAILED;
  }
  return 0;
}

QO_API uint32_t qovplpurge(qovheap *heap) {
  if (!alive(heap)) return QOV_FAILED;
  if (!heap->paging_qovheap) return 0;
  return purge_share(heap);
}

QO_API void *qovpsync(qovheap *heap, uint32_t bytes, void *start, int16_t seg) {
  if (!alive(heap) || !heap->paging_qovheap) return nullptr;
  int16_t s = 0;
  return sync_run(heap, bytes, static_cast<uint8_t *>(start), seg, &s);
}

QO_API void *qovpswapout(qovheap *heap, uint32_t size, void *start, int16_t seg) {
  if (!alive(heap) || !heap->paging_qovheap) return nullptr;
  int16_t s = 0;
  return swap_out(heap, size, static_cast<uint8_t *>(start), seg, &s);
}

}  // extern "C"

// Index pages: reading one with its checks, writing it back, searching it,
// and the entry operations that add, remove and unpack entries.
//
// A page is only ever trusted after read_page has checked it against what
// the walk that reached it expects: its own position, the page size and
// level of the index level it belongs to, its part count, and entries whose
// slots and packed keys lie inside it.  A position taken from a damaged or
// foreign page therefore ends the walk with QODC_BADPAGE instead of reading
// or writing outside the page buffers.
#include <bit>
#include <cstring>

#include "datacache/cache_internal.h"

namespace qo::datacache {
namespace {

// The page cache keeps whole blocks of the index file and moves them to and
// from the file itself, one sqofbread or sqofbwrite each: a page that leaves
// it goes out with its neighbours as one full block, never read back only to
// merge a small page into it, and never copied through the caller's block
// cache too.  Pages are not aligned to blocks (their sizes differ per
// level), so a page may lie across two or more blocks; every block of a page
// is made resident and pinned before any byte is copied, so that a failed
// read or write-back leaves the cached page as it was.  Walks that only look
// at a page read it in place when it lies in one block (view_page), and a
// page's entry checks, which depend on its bytes alone, are remembered (one
// bit per place a page may start in the file) until a write touches them.
// Where the index file is mapped, blocks the cache does not hold and that
// are on disk are read from the mapping: a walk looks at such a page where
// it lies, and a block made resident for a write is copied from there.
// Where the mapping is writable (c->iw, file_maps.cpp) every page is read
// and changed in it and the page cache takes no part: pages are then whole
// in memory wherever they lie, so nothing is copied in or written out.

constexpr uint8_t kDirty = 1, kReferenced = 2, kPinned = 4;
// Block memory is taken in chunks of this many blocks as the index grows,
// so a small cache never holds the whole bound.
constexpr uint32_t kChunkBlocks = 64;
// The most blocks a page of size bytes may lie across.
constexpr uint32_t span_of(uint32_t size) { return (size + SQOF_BLOCK - 2) / SQOF_BLOCK + 1; }
// Page sizes are 16-bit fields.
constexpr uint32_t kMaxSpan = span_of(UINT16_MAX);

// Block numbers are dense from 0, so their low bits spread them over a
// power-of-two table without a division.
uint32_t bucket_of(const qodcpcache *pc, int32_t block) {
  return static_cast<uint32_t>(block) & (pc->nbuckets - 1);
}

int32_t find_slot(const qodcpcache *pc, int32_t block) {
  for (int32_t s = pc->head[bucket_of(pc, block)]; s >= 0; s = pc->next[s])
    if (pc->pos[s] == block) return s;
  return -1;
}

void unhash(qodcpcache *pc, uint32_t slot) {
  int32_t *p = &pc->head[bucket_of(pc, pc->pos[slot])];
  while (*p >= 0 && *p != static_cast<int32_t>(slot)) p = &pc->next[*p];
  if (*p >= 0) *p = pc->next[slot];
  pc->pos[slot] = -1;
  pc->flags[slot] = 0;
}

uint8_t *block_data(const qodcpcache *pc, uint32_t slot) {
  return pc->chunk[slot / kChunkBlocks] + size_t{slot % kChunkBlocks} * SQOF_BLOCK;
}

uint32_t write_out(qodccache *c, uint32_t slot) {
  qodcpcache *pc = c->pages;
  const auto block = static_cast<uint32_t>(pc->pos[slot]);
  const uint32_t rc =
      sqofbwrite(c->ctx, c->set, c->index->file_sqofvfile, block, block_data(pc, slot));
  if (rc) return rc;
  pc->flags[slot] &= static_cast<uint8_t>(~kDirty);
  if (block >= pc->disk) pc->disk = block + 1;
  // The file's block count is what the block cache believes exists; a
  // reader going through it (a test, a tool) must find the block.
  if (block >= c->index->nblocks_sqofvfile) c->index->nblocks_sqofvfile = block + 1;
  return 0;
}

// Fills a slot with block b of the index file: from the file when it has
// been written there (whole, so the read is whole), else zeros.
uint32_t read_in(qodccache *c, uint32_t slot, uint32_t b) {
  uint8_t *data = block_data(c->pages, slot);
  if (b >= c->pages->disk) {
    std::memset(data, 0, SQOF_BLOCK);
    return 0;
  }
  if (c->imap) {
    std::memcpy(data, c->imap + size_t{b} * SQOF_BLOCK, SQOF_BLOCK);
    return 0;
  }
  return sqofbread(c->ctx, c->set, c->index->file_sqofvfile, b, data);
}

// A slot for another block: a free one, else the clock's choice among the
// unpinned slots, written back first when dirty (a failed write-back keeps
// it and gives the code).  The caller pins fewer slots than there are.
uint32_t take_slot(qodccache *c, uint32_t *out) {
  qodcpcache *pc = c->pages;
  if (pc->used < pc->nslots) {
    const uint32_t k = pc->used / kChunkBlocks;
    if (!pc->chunk[k]) {
      const uint32_t blocks =
          pc->nslots - k * kChunkBlocks < kChunkBlocks ? pc->nslots - k * kChunkBlocks : kChunkBlocks;
      pc->chunk[k] = static_cast<uint8_t *>(
          memory::hook_alloc(c->ctx, uint64_t{blocks} * SQOF_BLOCK, QODC_NOMEM));
      if (!pc->chunk[k]) return qoxercode(c->ctx);
    }
    *out = pc->used++;
    return 0;
  }
  for (uint32_t turns = 0;; ++turns) {
    const uint32_t s = pc->hand;
    pc->hand = pc->hand + 1 == pc->nslots ? 0 : pc->hand + 1;
    if (pc->flags[s] & kPinned) continue;
    if (pc->pos[s] >= 0 && (pc->flags[s] & kReferenced) && turns < 2 * pc->nslots) {
      pc->flags[s] &= static_cast<uint8_t>(~kReferenced);
      continue;
    }
    if (pc->pos[s] >= 0) {
      if (pc->flags[s] & kDirty) {
        const uint32_t rc = write_out(c, s);
        if (rc) return rc;
      }
      unhash(pc, s);
    }
    *out = s;
    return 0;
  }
}

// Makes the blocks under [pos, pos + size) resident and pins them; slots[i]
// receives the slot of the i-th block.  On failure nothing stays pinned.
uint32_t pin_span(qodccache *c, int32_t pos, uint32_t size, uint32_t *slots, uint32_t *n) {
  qodcpcache *pc = c->pages;
  // Pages are never larger than the cache page size, for which the cache
  // has room; a larger one could not be pinned whole.
  if (pos < 0 || span_of(size) > pc->nslots) return push(c->ctx, QODC_BADPAGE);
  const uint32_t first = static_cast<uint32_t>(pos) / SQOF_BLOCK;
  const uint32_t last = static_cast<uint32_t>(int64_t{pos} + size - 1) / SQOF_BLOCK;
  *n = 0;
  for (uint32_t b = first; b <= last; ++b) {
    int32_t s = find_slot(pc, static_cast<int32_t>(b));
    if (s < 0) {
      uint32_t slot = 0;
      uint32_t rc = take_slot(c, &slot);
      if (!rc) rc = read_in(c, slot, b);
      if (rc) {
        for (uint32_t i = 0; i < *n; ++i) pc->flags[slots[i]] &= static_cast<uint8_t>(~kPinned);
        return rc;
      }
      pc->pos[slot] = static_cast<int32_t>(b);
      const uint32_t h = bucket_of(pc, pc->pos[slot]);
      pc->next[slot] = pc->head[h];
      pc->head[h] = static_cast<int32_t>(slot);
      pc->flags[slot] = 0;
      s = static_cast<int32_t>(slot);
    }
    pc->flags[s] |= kReferenced | kPinned;
    slots[(*n)++] = static_cast<uint32_t>(s);
  }
  return 0;
}

// Copies between buf and the cached bytes of [pos, pos + size) and unpins
// the span pin_span made resident.
void copy_span(qodcpcache *pc, int32_t pos, uint8_t *buf, uint32_t size, const uint32_t *slots,
               uint32_t n, bool to_cache) {
  uint32_t at = static_cast<uint32_t>(pos) % SQOF_BLOCK, done = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t piece = size - done < SQOF_BLOCK - at ? size - done : SQOF_BLOCK - at;
    uint8_t *blk = block_data(pc, slots[i]) + at;
    if (to_cache) {
      std::memcpy(blk, buf + done, piece);
      pc->flags[slots[i]] |= kDirty;
    } else {
      std::memcpy(buf + done, blk, piece);
    }
    pc->flags[slots[i]] &= static_cast<uint8_t>(~kPinned);
    done += piece;
    at = 0;
  }
}

// Forgets that the pages which may overlap [pos, pos + size) passed their
// entry checks: any page starting less than the cache page size before it.
void forget_checks(qodccache *c, int32_t pos, uint32_t size) {
  if (!c->checked) return;
  const int64_t from = int64_t{pos} - c->pgsize + 1;
  int64_t u = from < 0 ? 0 : (from + kUnit - 1) / kUnit;
  const int64_t last = (int64_t{pos} + size - 1) / kUnit;
  for (; u <= last; ++u) c->checked[u / 64] &= ~(uint64_t{1} << (u % 64));
}

// The slot of the one block a page lies in, -1 when the page cache does
// not hold it, kNoBlock when the page lies across blocks.
constexpr int32_t kNoBlock = -2;
int32_t one_block_slot(const qodccache *c, int32_t pos, uint32_t size) {
  const uint32_t b = static_cast<uint32_t>(pos) / SQOF_BLOCK;
  if (b != static_cast<uint32_t>(int64_t{pos} + size - 1) / SQOF_BLOCK) return kNoBlock;
  return find_slot(c->pages, static_cast<int32_t>(b));
}

// Asks for the lines of a page that a walk is about to search: a search
// reads the header, then slots and keys spread over the page, each read
// depending on the one before; fetched together, the page costs about one
// trip to memory instead of one per step.
inline void prefetch_page(const uint8_t *p, uint32_t size) {
  // Pages are multiples of 256 bytes: four lines at a time, no faults
  // (a prefetch past a page's end is only a hint).
  const uint32_t n = size < 1024 ? size : 1024;
  for (uint32_t o = 0; o < n; o += 256) {
    __builtin_prefetch(p + o);
    __builtin_prefetch(p + o + 64);
    __builtin_prefetch(p + o + 128);
    __builtin_prefetch(p + o + 192);
  }
}

// Where the page at [pos, pos + size) lies in the index file's mapping:
// every block of it is on disk and not in the page cache, so the file holds
// its only copy.  Null otherwise.
const uint8_t *mapped_page(qodccache *c, int32_t pos, uint32_t size) {
  const qodcpcache *pc = c->pages;
  if (!c->imap || pos < 0) return nullptr;
  const uint32_t first = static_cast<uint32_t>(pos) / SQOF_BLOCK;
  const uint32_t last = static_cast<uint32_t>(int64_t{pos} + size - 1) / SQOF_BLOCK;
  if (last >= pc->disk) return nullptr;
  // Most pages of a large index are here; the lines come in while the page
  // cache is asked whether it holds a newer copy.
  prefetch_page(c->imap + static_cast<uint32_t>(pos), size);
  for (uint32_t b = first; b <= last; ++b)
    if (find_slot(pc, static_cast<int32_t>(b)) >= 0) return nullptr;
  return c->imap + static_cast<uint32_t>(pos);
}

// Reads size bytes of the page at pos into buf, through the page cache.
uint32_t fetch(qodccache *c, int32_t pos, uint8_t *buf, uint16_t size) {
  if (c->iw) {
    if (const uint32_t rc = index_room(c, int64_t{pos} + size)) return rc;
    std::memcpy(buf, c->iw + pos, size);
    return 0;
  }
  qodcpcache *pc = c->pages;
  if (!pc || size == 0) {
    c->index->pos_sqofvfile = static_cast<uint64_t>(pos);
    return sqofvmove(c->ctx, c->set, c->index, buf, size, SQOF_TOBUF);
  }
  uint32_t slots[kMaxSpan], n;
  const uint32_t rc = pin_span(c, pos, size, slots, &n);
  if (rc) return rc;
  copy_span(pc, pos, buf, size, slots, n, false);
  return 0;
}

}  // namespace

uint32_t fetch_page(qodccache *c, int32_t pos, uint8_t *buf, uint16_t size) {
  return fetch(c, pos, buf, size);
}

uint32_t make_page_cache(qodccache *c, uint32_t bytes, uint32_t pages) {
  // The index file is read and written only through the page cache: what
  // the old one holds goes to the file before the new one reads it.
  uint32_t disk = 0;
  if (c->pages) {
    if (const uint32_t rc = flush_pages(c)) return rc;
    disk = c->pages->disk;
  }
  free_page_cache(c);
  const uint64_t want = pages ? uint64_t{pages} * c->pgsize : bytes;
  uint32_t n = static_cast<uint32_t>(want / SQOF_BLOCK);
  // Every block of the largest page must be resident at once.
  if (n < span_of(c->pgsize)) n = span_of(c->pgsize);
  qodcpcache *pc = memory::hook_new<qodcpcache>(c->ctx, QODC_NOMEM);
  if (!pc) return qoxercode(c->ctx);
  pc->nslots = n;
  pc->disk = disk;
  pc->nbuckets = std::bit_ceil(2 * n);
  pc->nchunks = (n + kChunkBlocks - 1) / kChunkBlocks;
  pc->chunk = memory::hook_new_array<uint8_t *>(c->ctx, pc->nchunks, QODC_NOMEM);
  pc->pos = memory::hook_new_array<int32_t>(c->ctx, n, QODC_NOMEM);
  pc->flags = memory::hook_new_array<uint8_t>(c->ctx, n, QODC_NOMEM);
  pc->next = memory::hook_new_array<int32_t>(c->ctx, n, QODC_NOMEM);
  pc->head = memory::hook_new_array<int32_t>(c->ctx, pc->nbuckets, QODC_NOMEM);
  c->pages = pc;
  if (!pc->chunk || !pc->pos || !pc->flags || !pc->next || !pc->head) {
    free_page_cache(c);
    return qoxercode(c->ctx);
  }
  for (uint32_t s = 0; s < n; ++s) pc->pos[s] = -1;
  for (uint32_t b = 0; b < pc->nbuckets; ++b) pc->head[b] = -1;
  return 0;
}

uint32_t flush_pages(qodccache *c) {
  if (c->iw) return settle_index(c);
  qodcpcache *pc = c->pages;
  if (!pc) return 0;
  for (uint32_t s = 0; s < pc->nslots; ++s)
    if (pc->pos[s] >= 0 && (pc->flags[s] & kDirty))
      if (const uint32_t rc = write_out(c, s)) return rc;
  return 0;
}

void free_page_cache(qodccache *c) {
  qodcpcache *pc = c->pages;
  if (!pc) return;
  // The index file is removed when it closes: dirty pages need not go out.
  if (pc->chunk)
    for (uint32_t k = 0; k < pc->nchunks; ++k) memory::hook_free(c->rctx, pc->chunk[k]);
  memory::hook_free(c->rctx, pc->chunk);
  memory::hook_free(c->rctx, pc->pos);
  memory::hook_free(c->rctx, pc->flags);
  memory::hook_free(c->rctx, pc->next);
  memory::hook_free(c->rctx, pc->head);
  memory::hook_free(c->rctx, pc);
  c->pages = nullptr;
}

namespace {

// The checks every page read makes; the entry checks are skipped for a page
// that passed them since its bytes were last written (its bit in
// c->checked), since they depend on nothing but the page's bytes once the
// header agrees with the level.
uint32_t get_page(qodccache *c, const qodcidx *idx, uint16_t level, int32_t pos, uint8_t *buf,
                  bool root, bool copy, const uint8_t **out) {
  if (!buf) return push(c->ctx, QODC_NOBUF);
  if (level >= idx->nlvl_qodcidx) return push(c->ctx, QODC_BADPAGE);
  const uint16_t size = level_size(idx, level);
  if (pos < 0 || int64_t{pos} + size > c->iend) return push(c->ctx, QODC_BADPAGE);
  qodcpcache *pc = c->pages;
  const uint8_t *p = buf;
  // Bytes found in memory are copied to buf or looked at where they are.
  const auto take = [&](const uint8_t *m) {
    if (copy) {
      std::memcpy(buf, m, size);
    } else {
      p = m;
    }
  };
  if (c->iw) {
    if (const uint32_t rc = index_room(c, int64_t{pos} + size)) return rc;
    const uint8_t *m = c->iw + pos;
    prefetch_page(m, size);
    take(m);
  } else if (!pc || size == 0) {
    const uint32_t rc = fetch(c, pos, buf, size);
    if (rc) return rc;
  } else if (const int32_t s = one_block_slot(c, pos, size); s != kNoBlock) {
    // A page in one block: where the page cache holds the block, else in
    // the mapping when the block is on disk; one look at the cache's chains.
    const uint32_t b = static_cast<uint32_t>(pos) / SQOF_BLOCK;
    const uint8_t *m = nullptr;
    if (s >= 0) {
      pc->flags[s] |= kReferenced;
      m = block_data(pc, static_cast<uint32_t>(s)) + static_cast<uint32_t>(pos) % SQOF_BLOCK;
    } else if (c->imap && b < pc->disk) {
      m = c->imap + static_cast<uint32_t>(pos);
    }
    if (m) {
      prefetch_page(m, size);
      take(m);
    } else {
      // Neither cached nor mapped: the block is read in (or reads as zeros).
      uint32_t slots[kMaxSpan], n;
      const uint32_t rc = pin_span(c, pos, size, slots, &n);
      if (rc) return rc;
      if (!copy) {
        p = block_data(pc, slots[0]) + static_cast<uint32_t>(pos) % SQOF_BLOCK;
        pc->flags[slots[0]] &= static_cast<uint8_t>(~kPinned);
      } else {
        copy_span(pc, pos, buf, size, slots, n, false);
      }
    }
  } else if (const uint8_t *m = mapped_page(c, pos, size)) {
    take(m);
  } else {
    uint32_t slots[kMaxSpan], n;
    const uint32_t rc = pin_span(c, pos, size, slots, &n);
    if (rc) return rc;
    if (n == 1 && !copy) {
      // The page lies in one block: read it where it is.
      p = block_data(pc, slots[0]) + static_cast<uint32_t>(pos) % SQOF_BLOCK;
      prefetch_page(p, size);
      pc->flags[slots[0]] &= static_cast<uint8_t>(~kPinned);
    } else {
      copy_span(pc, pos, buf, size, slots, n, false);
    }
  }
  const uint16_t n = pg::entries(p);
  const uint16_t parts = idx->nparts_qodcidx[level];
  bool ok = gets32(p, pg::kPos) == pos && pg::size(p) == size &&
            get16(p, pg::kLevel) == level && get16(p, pg::kParts) == parts &&
            get16(p, pg::kKind) == idx->kind_qodcidx && get32(p, pg::kLeaf) <= 1 &&
            uint32_t{QODC_PAGEHDR} + uint32_t{QODC_SLOT} * n <= size &&
            get16(p, pg::kFree) <= uint32_t{size} - QODC_PAGEHDR - QODC_SLOT * n;
  if (ok && root) ok = gets32(p, pg::kParent) == -1;
  if (ok && get32(p, pg::kLeaf) == 0) ok = gets32(p, pg::kLeft) >= 0;
  const uint32_t u = static_cast<uint32_t>(pos) / kUnit;
  const uint64_t bit =
      c->checked && (pc || c->iw) && pos % kUnit == 0 ? uint64_t{1} << (u % 64) : 0;
  if (ok && !(bit && (c->checked[u / 64] & bit))) {
    for (uint32_t e = 0; ok && e < n; ++e) {
      const uint32_t off = get16(p, pg::slot(e) + 16);
      if (off < uint32_t{QODC_PAGEHDR} + QODC_SLOT * n || off > size) {
        ok = false;
        break;
      }
      if (parts && stored_size(p + off, parts, size - off) == 0) ok = false;
    }
    if (ok && bit) c->checked[u / 64] |= bit;
  }
  if (!ok) return push(c->ctx, QODC_BADPAGE);
  *out = p;
  return 0;
}

}  // namespace

uint32_t read_page(qodccache *c, const qodcidx *idx, uint16_t level, int32_t pos, uint8_t *buf,
                   bool root) {
  const uint8_t *p;
  return get_page(c, idx, level, pos, buf, root, true, &p);
}

uint32_t view_page(qodccache *c, const qodcidx *idx, uint16_t level, int32_t pos, uint8_t *spare,
                   bool root, const uint8_t **out) {
  return get_page(c, idx, level, pos, spare, root, false, out);
}

uint8_t *edit_page(qodccache *c, int32_t pos, uint16_t size, bool entries, uint32_t *rc) {
  *rc = 0;
  if (c->iw && size && pos >= 0) {
    *rc = index_room(c, int64_t{pos} + size);
    if (*rc) return nullptr;
    if (entries) forget_checks(c, pos, size);
    return c->iw + pos;
  }
  qodcpcache *pc = c->pages;
  if (!pc || size == 0 || pos < 0 ||
      static_cast<uint32_t>(pos) / SQOF_BLOCK != static_cast<uint32_t>(int64_t{pos} + size - 1) / SQOF_BLOCK)
    return nullptr;
  uint32_t slots[kMaxSpan], n;
  *rc = pin_span(c, pos, size, slots, &n);
  if (*rc) return nullptr;
  pc->flags[slots[0]] |= kDirty;
  pc->flags[slots[0]] &= static_cast<uint8_t>(~kPinned);
  if (entries) forget_checks(c, pos, size);
  return block_data(pc, slots[0]) + static_cast<uint32_t>(pos) % SQOF_BLOCK;
}

uint32_t write_page(qodccache *c, const uint8_t *buf) {
  const int32_t pos = gets32(buf, pg::kPos);
  const uint16_t size = pg::size(buf);
  if (c->iw && size) {
    if (pos < 0) return push(c->ctx, QODC_BADPAGE);
    if (const uint32_t rc = index_room(c, int64_t{pos} + size)) return rc;
    std::memmove(c->iw + pos, buf, size);
    forget_checks(c, pos, size);
    return 0;
  }
  qodcpcache *pc = c->pages;
  if (pc && size) {
    uint32_t slots[kMaxSpan], n;
    const uint32_t rc = pin_span(c, pos, size, slots, &n);
    if (rc) return rc;
    copy_span(pc, pos, const_cast<uint8_t *>(buf), size, slots, n, true);
    forget_checks(c, pos, size);
    return 0;
  }
  forget_checks(c, pos, size);
  c->index->pos_sqofvfile = static_cast<uint64_t>(pos);
  return sqofvmove(c->ctx, c->set, c->index, const_cast<uint8_t *>(buf), size, SQOF_TOFILE);
}

namespace {

// Binary search of a page with cmp(flk, &r) ordering the key against an
// entry's packed key: >= 0 the entry equal to it, else -(insertion point + 1).
template <class Cmp>
uint32_t bsearch_page(const uint8_t *page, Cmp cmp, int *result) {
  int lo = 0, hi = pg::entries(page) - 1, mid = 0, last = 0;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    int r;
    const uint32_t rc = cmp(pg::key(page, mid), &r);
    if (rc) return rc;
    last = r;
    if (r < 0) {
      hi = mid - 1;
    } else if (r == 0) {
      *result = mid;
      return 0;
    } else {
      lo = mid + 1;
    }
  }
  const int ins = pg::entries(page) == 0 ? 0 : (last > 0 ? mid + 1 : mid);
  *result = -(ins + 1);
  return 0;
}

inline uint32_t load_be32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

// Runs of 1 to 8 bytes as numbers whose order for runs of one length is
// that of memcmp, made with loads of fixed size, never reading outside the
// n bytes: 4 to 8 bytes as their first four and last four (where these
// overlap, the first four being equal makes the shared bytes equal), 1 to
// 3 bytes as the first, middle and last byte.
inline uint64_t byte_number(const uint8_t *a, uint32_t n) {
  if (n >= 4) return uint64_t{load_be32(a)} << 32 | load_be32(a + n - 4);
  return uint32_t{a[0]} << 16 | uint32_t{a[n / 2]} << 8 | a[n - 1];
}

// Lexicographic order of n bytes, as the sign of memcmp.
int byte_order(const uint8_t *a, const uint8_t *b, uint32_t n) {
  if (n <= 8) {
    if (n == 0) return 0;
    const uint64_t x = byte_number(a, n), y = byte_number(b, n);
    return (x > y) - (x < y);
  }
  const int r = std::memcmp(a, b, n);
  return (r > 0) - (r < 0);
}

}  // namespace

uint32_t search_page_general(qodccache *c, const qodckey *key, const uint8_t *page, int *result) {
  const uint16_t level = get16(page, pg::kLevel), parts = get16(page, pg::kParts);
  return bsearch_page(
      page, [&](const uint8_t *flk, int *r) { return compare(c, key, level, parts, flk, r); },
      result);
}

void prepare_search(const qodckey *key, uint16_t level, uint16_t parts, KeySearch *ks) {
  ks->key = key;
  ks->level = level;
  ks->parts = parts;
  KeySearch::ByteParts &bp = ks->bp;
  ks->bytes = false;
  const LevelParts lp = level_parts(key, level);
  bp.n = lp.n < parts ? lp.n : parts;
  if (bp.n > KeySearch::ByteParts::kMax) return;
  for (uint16_t j = 0; j < bp.n; ++j) {
    const qodcbva *p = &key->bva_qodckey[lp.first + j];
    if ((p->xovtyp_qodcbva != 11 && p->xovtyp_qodcbva != 12) || p->wildcard_qodcbva == 1) return;
    bp.null[j] = p->valnul_qodcbva == -1;
    bp.len[j] = bp.null[j] ? 0 : p->len_qodcbva;
    bp.bytes[j] = static_cast<const uint8_t *>(p->val_qodcbva);
    if (bp.len[j] && !bp.bytes[j]) return;  // the general path reports it
    bp.desc[j] = p->dir_qodcbva != QODC_ASC;
  }
  ks->bytes = true;
  ks->small = bp.n == 1 && parts == 1 && !bp.null[0] && bp.len[0] >= 1 && bp.len[0] <= 8;
  ks->number = ks->small ? byte_number(bp.bytes[0], bp.len[0]) : 0;
}

uint32_t search_page(qodccache *c, const qodckey *key, const uint8_t *page, int *result) {
  KeySearch ks;
  prepare_search(key, get16(page, pg::kLevel), get16(page, pg::kParts), &ks);
  return search_prepared(c, ks, page, result);
}

uint32_t search_prepared(qodccache *c, const KeySearch &ks, const uint8_t *page, int *result) {
  const uint16_t level = get16(page, pg::kLevel), parts = get16(page, pg::kParts);
  if (level != ks.level || parts != ks.parts) return search_page(c, ks.key, page, result);
  if (!ks.bytes) return search_page_general(c, ks.key, page, result);
  const KeySearch::ByteParts &bp = ks.bp;
  if (bp.n == 1 && parts == 1) {
    // One byte value a level, as most keys have: the order of the common
    // case, an entry as long as the key of at most 8 bytes, is that of
    // the two as numbers, the key's made once.
    const uint8_t *kb = bp.bytes[0];
    const uint32_t klen = bp.len[0];
    const bool knull = bp.null[0], desc = bp.desc[0];
    const bool small = ks.small;
    const uint64_t kx = ks.number;
    return bsearch_page(
        page,
        [&](const uint8_t *flk, int *out) {
          const uint32_t wlen = get32(flk, 0);
          const bool wnull = static_cast<int8_t>(flk[6]) == -1;
          int r;
          if (knull) {
            r = wnull ? 0 : 1;
          } else if (wnull) {
            r = -1;
          } else if (small && wlen == klen) {
            const uint64_t wx = byte_number(flk + 8, klen);
            r = (kx > wx) - (kx < wx);
          } else {
            const uint32_t m = klen < wlen ? klen : wlen;
            r = m ? byte_order(kb, flk + 8, m) : 0;
            if (r == 0) r = (klen > wlen) - (klen < wlen);
          }
          *out = desc ? -r : r;
          return 0u;
        },
        result);
  }
  return bsearch_page(
      page,
      [&](const uint8_t *flk, int *result) {
        uint32_t off = 8u * parts;
        *result = 0;
        for (uint16_t j = 0; j < bp.n; ++j) {
          const uint32_t wlen = get32(flk, 8u * j);
          const bool wnull = static_cast<int8_t>(flk[8u * j + 6]) == -1;
          const uint8_t *w = flk + off;
          off += wlen;
          int r;
          if (bp.null[j] && wnull) continue;
          if (bp.null[j]) {
            r = 1;
          } else if (wnull) {
            r = -1;
          } else {
            const uint32_t m = bp.len[j] < wlen ? bp.len[j] : wlen;
            r = m ? byte_order(bp.bytes[j], w, m) : 0;
            if (r == 0) r = (bp.len[j] > wlen) - (bp.len[j] < wlen);
          }
          if (r) {
            *result = bp.desc[j] ? -r : r;
            return 0u;
          }
        }
        return 0u;
      },
      result);
}

void append_entry(uint8_t *page, int32_t w0, int32_t w4, int32_t w8, uint32_t w12,
                  const uint8_t *flk, uint32_t k) {
  const uint16_t n = pg::entries(page);
  const uint16_t free = static_cast<uint16_t>(get16(page, pg::kFree) - (k + QODC_SLOT));
  put16(page, pg::kEntries, static_cast<uint16_t>(n + 1));
  put16(page, pg::kFree, free);
  const uint32_t off = pg::slot(n + 1u) + free;
  if (k) std::memmove(page + off, flk, k);
  pg::set_word(page, n, 0, w0);
  pg::set_word(page, n, 4, w4);
  pg::set_word(page, n, 8, w8);
  put32(page, pg::slot(n) + 12, w12);
  put16(page, pg::slot(n) + 16, static_cast<uint16_t>(off));
  put16(page, pg::slot(n) + 18, 0);
}

uint32_t unpack(qodccache *c, const uint8_t *page, uint32_t e, qodcbva *parts) {
  const uint16_t n = get16(page, pg::kParts);
  const uint8_t *flk = pg::key(page, e);
  uint32_t off = 8u * n;
  for (uint16_t j = 0; j < n; ++j) {
    qodcbva *p = &parts[j];
    const uint32_t len = get32(flk, 8u * j);
    const int8_t ind = static_cast<int8_t>(flk[8u * j + 6]);
    if (ind != -1 && len) {
      if (!p->val_qodcbva) return push(c->ctx, QODC_NOBUF);
      if (!p->col_qodcbva || len > p->col_qodcbva->maxlen_qodccol)
        return push(c->ctx, QODC_TOOLONG);
      std::memcpy(p->val_qodcbva, flk + off, len);
    }
    p->len_qodcbva = len;
    p->xovtyp_qodcbva = get16(flk, 8u * j + 4);
    p->valnul_qodcbva = ind;
    p->set_qodcbva = 1;
    off += len;
  }
  return 0;
}

void rebuild_without(uint8_t *dst, const uint8_t *src, uint32_t e) {
  std::memcpy(dst, src, QODC_PAGEHDR);
  const uint16_t size = pg::size(src), n = pg::entries(src), parts = get16(src, pg::kParts);
  put16(dst, pg::kEntries, 0);
  put16(dst, pg::kFree, static_cast<uint16_t>(size - QODC_PAGEHDR));
  for (uint32_t i = 0; i < n; ++i) {
    if (i == e) continue;
    const uint8_t *flk = pg::key(src, i);
    const uint32_t k = parts ? stored_size(flk, parts, size - get16(src, pg::slot(i) + 16)) : 0;
    append_entry(dst, pg::word(src, i, 0), pg::word(src, i, 4), pg::word(src, i, 8),
                 get32(src, pg::slot(i) + 12), flk, k);
  }
}

void new_page(const qodcidx *idx, uint16_t level, int32_t pos, uint8_t *buf) {
  const uint8_t *d = idx->lvl_qodcidx + QODC_PAGEHDR * level;
  std::memset(buf, 0, get16(d, pg::kSize));
  std::memcpy(buf, d, QODC_PAGEHDR);
  puts32(buf, pg::kPos, pos);
}

}  // namespace qo::datacache

using namespace qo::datacache;

extern "C" {

QO_API uint32_t qodcksrc(qodccache *cache, const qodckey *key, int16_t *pos, uint32_t *empty) {
  if (!cache->bufa) return qo::push(cache->ctx, QODC_NOBUF);
  int r = 0;
  const uint32_t rc = search_page(cache, key, cache->bufa, &r);
  if (rc) return rc;
  *pos = static_cast<int16_t>(r);
  *empty = pg::entries(cache->bufa) == 0;
  return 0;
}

QO_API uint32_t qodckgt(qodccache *cache, const void *page, int16_t entry, qodcbva *parts,
                        uint32_t *size) {
  const auto *p = static_cast<const uint8_t *>(page);
  const uint32_t rc = unpack(cache, p, static_cast<uint16_t>(entry), parts);
  if (rc) return rc;
  const uint32_t off = get16(p, pg::slot(static_cast<uint16_t>(entry)) + 16);
  if (size) *size = stored_size(p + off, get16(p, pg::kParts), pg::size(p) - off);
  return 0;
}

QO_API uint32_t qodckcl(qodccache *, const void *page, qodcbva *parts) {
  const uint16_t n = get16(static_cast<const uint8_t *>(page), pg::kParts);
  for (uint16_t j = 0; j < n; ++j) parts[j].set_qodcbva = 0;
  return 0;
}

QO_API uint32_t qodckcpy(void *dst, const void *src, int16_t dentry, int16_t sentry) {
  auto *d = static_cast<uint8_t *>(dst);
  const auto *s = static_cast<const uint8_t *>(src);
  if (dentry != static_cast<int16_t>(pg::entries(d))) return 0;
  const uint16_t e = static_cast<uint16_t>(sentry);
  const uint32_t off = get16(s, pg::slot(e) + 16);
  const uint32_t k = stored_size(s + off, get16(s, pg::kParts), pg::size(s) - off);
  append_entry(d, pg::word(s, e, 0), pg::word(s, e, 4), pg::word(s, e, 8),
               get32(s, pg::slot(e) + 12), s + off, k);
  return 0;
}

QO_API uint32_t qodckdel(void *dst, const void *src, int16_t entry) {
  rebuild_without(static_cast<uint8_t *>(dst), static_cast<const uint8_t *>(src),
                  static_cast<uint16_t>(entry));
  return 0;
}

QO_API uint32_t qodckrep(qodccache *cache, void *dst, const void *src, int16_t entry,
                         const qodckey *key) {
  auto *d = static_cast<uint8_t *>(dst);
  const auto *s = static_cast<const uint8_t *>(src);
  const uint16_t e = static_cast<uint16_t>(entry), n = pg::entries(s);
  const uint16_t level = get16(s, pg::kLevel), parts = get16(s, pg::kParts);
  const uint32_t k = packed_size(key, level);
  if (k > kMaxPage) return qo::push(cache->ctx, QODC_TOOLONG);
  qo::memory::HookPtr<uint8_t> flk(cache->ctx, static_cast<uint8_t *>(
                                                    qo::memory::hook_alloc(cache->ctx, k + 4, QODC_NOMEM)));
  if (!flk) return qoxercode(cache->ctx);
  uint32_t rc = pack(cache, key, level, flk.get());
  if (rc) return rc;
  std::memcpy(d, s, QODC_PAGEHDR);
  const uint16_t size = pg::size(s);
  put16(d, pg::kEntries, 0);
  put16(d, pg::kFree, static_cast<uint16_t>(size - QODC_PAGEHDR));
  for (uint16_t i = 0; i < n; ++i) {
    const uint32_t off = get16(s, pg::slot(i) + 16);
    if (i == e) {
      if (get16(d, pg::kFree) < k + QODC_SLOT) return qo::push(cache->ctx, QODC_TOOLONG);
      append_entry(d, pg::word(s, i, 0), pg::word(s, i, 4), pg::word(s, i, 8),
                   get32(s, pg::slot(i) + 12) - 1, flk.get(), k);
      continue;
    }
    append_entry(d, pg::word(s, i, 0), pg::word(s, i, 4), pg::word(s, i, 8),
                 get32(s, pg::slot(i) + 12), s + off, stored_size(s + off, parts, size - off));
  }
  return 0;
}

}  // extern "C"

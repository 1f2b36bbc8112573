// Index pages: reading one with its checks, writing it back, searching it,
// and the entry operations that add, remove and unpack entries.
//
// A page is only ever trusted after read_page has checked it against what
// the walk that reached it expects: its own position, the page size and
// level of the index level it belongs to, its part count, and entries whose
// slots and packed keys lie inside it.  A position taken from a damaged or
// foreign page therefore ends the walk with QODC_BADPAGE instead of reading
// or writing outside the page buffers.
#include <cstring>

#include "datacache/cache_internal.h"

namespace qo::datacache {
namespace {

uint32_t bucket_of(const qodcpcache *pc, int32_t pos) {
  return (static_cast<uint32_t>(pos) * 2654435761u) % pc->nbuckets;
}

int32_t find_slot(const qodcpcache *pc, int32_t pos) {
  for (int32_t s = pc->head[bucket_of(pc, pos)]; s >= 0; s = pc->next[s])
    if (pc->pos[s] == pos) return s;
  return -1;
}

void unhash(qodcpcache *pc, uint32_t slot) {
  int32_t *p = &pc->head[bucket_of(pc, pc->pos[slot])];
  while (*p >= 0 && *p != static_cast<int32_t>(slot)) p = &pc->next[*p];
  if (*p >= 0) *p = pc->next[slot];
  pc->pos[slot] = -1;
}

uint32_t write_out(qodccache *c, uint32_t slot) {
  qodcpcache *pc = c->pages;
  uint8_t *page = pc->data + size_t{slot} * pc->slotsize;
  c->index->pos_sqofvfile = static_cast<uint64_t>(pc->pos[slot]);
  const uint32_t rc = sqofvmove(c->ctx, c->set, c->index, page, pc->len[slot], SQOF_TOFILE);
  if (!rc) pc->flags[slot] &= static_cast<uint8_t>(~1u);
  return rc;
}

// A slot for the page at pos: a free one, else the clock's choice, written
// back first when dirty (a failed write-back keeps it and gives the code).
uint32_t take_slot(qodccache *c, int32_t pos, uint32_t *out) {
  qodcpcache *pc = c->pages;
  for (uint32_t turns = 0;; ++turns) {
    const uint32_t s = pc->hand;
    pc->hand = (pc->hand + 1) % pc->nslots;
    if (pc->pos[s] >= 0 && (pc->flags[s] & 2) && turns < 2 * pc->nslots) {
      pc->flags[s] &= static_cast<uint8_t>(~2u);
      continue;
    }
    if (pc->pos[s] >= 0) {
      if (pc->flags[s] & 1) {
        const uint32_t rc = write_out(c, s);
        if (rc) return rc;
      }
      unhash(pc, s);
    }
    pc->pos[s] = pos;
    pc->flags[s] = 2;
    pc->len[s] = 0;
    const uint32_t b = bucket_of(pc, pos);
    pc->next[s] = pc->head[b];
    pc->head[b] = static_cast<int32_t>(s);
    *out = s;
    return 0;
  }
}

// Reads size bytes of the page at pos into buf, through the page cache.
uint32_t fetch(qodccache *c, int32_t pos, uint8_t *buf, uint16_t size) {
  qodcpcache *pc = c->pages;
  if (pc) {
    const int32_t s = find_slot(pc, pos);
    if (s >= 0 && (pc->len[s] >= size || (pc->flags[s] & 1))) {
      const uint32_t n = size < pc->len[s] ? size : pc->len[s];
      std::memcpy(buf, pc->data + size_t(s) * pc->slotsize, n);
      if (n < size) std::memset(buf + n, 0, size - n);
      pc->flags[s] |= 2;
      return 0;
    }
  }
  c->index->pos_sqofvfile = static_cast<uint64_t>(pos);
  uint32_t rc = sqofvmove(c->ctx, c->set, c->index, buf, size, SQOF_TOBUF);
  if (rc || !pc || size > pc->slotsize) return rc;
  int32_t s = find_slot(pc, pos);
  if (s < 0) {
    uint32_t slot;
    rc = take_slot(c, pos, &slot);
    if (rc) return rc;
    s = static_cast<int32_t>(slot);
  }
  std::memcpy(pc->data + size_t(s) * pc->slotsize, buf, size);
  pc->len[s] = size;
  return 0;
}

}  // namespace

uint32_t fetch_page(qodccache *c, int32_t pos, uint8_t *buf, uint16_t size) {
  return fetch(c, pos, buf, size);
}

uint32_t make_page_cache(qodccache *c, uint32_t bytes, uint32_t slots) {
  free_page_cache(c);
  uint32_t n = slots ? slots : bytes / c->pgsize;
  if (n < 8) n = 8;
  qodcpcache *pc = memory::hook_new<qodcpcache>(c->ctx, QODC_NOMEM);
  if (!pc) return qoxercode(c->ctx);
  pc->nslots = n;
  pc->slotsize = c->pgsize;
  pc->nbuckets = 2 * n + 1;
  pc->data = static_cast<uint8_t *>(
      memory::hook_alloc(c->ctx, n * pc->slotsize, QODC_NOMEM));
  pc->pos = memory::hook_new_array<int32_t>(c->ctx, n, QODC_NOMEM);
  pc->len = memory::hook_new_array<uint32_t>(c->ctx, n, QODC_NOMEM);
  pc->flags = memory::hook_new_array<uint8_t>(c->ctx, n, QODC_NOMEM);
  pc->next = memory::hook_new_array<int32_t>(c->ctx, n, QODC_NOMEM);
  pc->head = memory::hook_new_array<int32_t>(c->ctx, pc->nbuckets, QODC_NOMEM);
  c->pages = pc;
  if (!pc->data || !pc->pos || !pc->len || !pc->flags || !pc->next || !pc->head) {
    free_page_cache(c);
    return qoxercode(c->ctx);
  }
  for (uint32_t s = 0; s < n; ++s) pc->pos[s] = -1;
  for (uint32_t b = 0; b < pc->nbuckets; ++b) pc->head[b] = -1;
  return 0;
}

uint32_t flush_pages(qodccache *c) {
  qodcpcache *pc = c->pages;
  if (!pc) return 0;
  for (uint32_t s = 0; s < pc->nslots; ++s)
    if (pc->pos[s] >= 0 && (pc->flags[s] & 1))
      if (const uint32_t rc = write_out(c, s)) return rc;
  return 0;
}

void free_page_cache(qodccache *c) {
  qodcpcache *pc = c->pages;
  if (!pc) return;
  // The index file is removed when it closes: dirty pages need not go out.
  memory::hook_free(c->rctx, pc->data);
  memory::hook_free(c->rctx, pc->pos);
  memory::hook_free(c->rctx, pc->len);
  memory::hook_free(c->rctx, pc->flags);
  memory::hook_free(c->rctx, pc->next);
  memory::hook_free(c->rctx, pc->head);
  memory::hook_free(c->rctx, pc);
  c->pages = nullptr;
}

uint32_t read_page(qodccache *c, const qodcidx *idx, uint16_t level, int32_t pos, uint8_t *buf,
                   bool root) {
  if (!buf) return push(c->ctx, QODC_NOBUF);
  if (level >= idx->nlvl_qodcidx) return push(c->ctx, QODC_BADPAGE);
  const uint16_t size = level_size(idx, level);
  if (pos < 0 || int64_t{pos} + size > c->iend) return push(c->ctx, QODC_BADPAGE);
  const uint32_t rc = fetch(c, pos, buf, size);
  if (rc) return rc;
  const uint16_t n = pg::entries(buf);
  const uint16_t parts = idx->nparts_qodcidx[level];
  bool ok = gets32(buf, pg::kPos) == pos && pg::size(buf) == size &&
            get16(buf, pg::kLevel) == level && get16(buf, pg::kParts) == parts &&
            get16(buf, pg::kKind) == idx->kind_qodcidx && get32(buf, pg::kLeaf) <= 1 &&
            uint32_t{QODC_PAGEHDR} + uint32_t{QODC_SLOT} * n <= size &&
            get16(buf, pg::kFree) <= uint32_t{size} - QODC_PAGEHDR - QODC_SLOT * n;
  if (ok && root) ok = gets32(buf, pg::kParent) == -1;
  if (ok && get32(buf, pg::kLeaf) == 0) ok = gets32(buf, pg::kLeft) >= 0;
  for (uint32_t e = 0; ok && e < n; ++e) {
    const uint32_t off = get16(buf, pg::slot(e) + 16);
    if (off < uint32_t{QODC_PAGEHDR} + QODC_SLOT * n || off > size) {
      ok = false;
      break;
    }
    if (parts && stored_size(buf + off, parts, size - off) == 0) ok = false;
  }
  if (!ok) return push(c->ctx, QODC_BADPAGE);
  return 0;
}

uint32_t write_page(qodccache *c, const uint8_t *buf) {
  const int32_t pos = gets32(buf, pg::kPos);
  qodcpcache *pc = c->pages;
  if (pc && pg::size(buf) <= pc->slotsize) {
    int32_t s = find_slot(pc, pos);
    if (s < 0) {
      uint32_t slot;
      const uint32_t rc = take_slot(c, pos, &slot);
      if (rc) return rc;
      s = static_cast<int32_t>(slot);
    }
    std::memcpy(pc->data + size_t(s) * pc->slotsize, buf, pg::size(buf));
    pc->len[s] = pg::size(buf);
    pc->flags[s] |= 3;
    return 0;
  }
  c->index->pos_sqofvfile = static_cast<uint64_t>(pos);
  return sqofvmove(c->ctx, c->set, c->index, const_cast<uint8_t *>(buf), pg::size(buf),
                   SQOF_TOFILE);
}

uint32_t search_page(qodccache *c, const qodckey *key, const uint8_t *page, int *result) {
  int lo = 0, hi = pg::entries(page) - 1, mid = 0, last = 0;
  const uint16_t level = get16(page, pg::kLevel), parts = get16(page, pg::kParts);
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    int r;
    const uint32_t rc = compare(c, key, level, parts, pg::key(page, mid), &r);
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

// The cache as its callers see it: creation and destruction, index
// information, and storing a row through every index of its thread.
//
// How an index kind plugs in.  A kind is a value of kind_qodcidx: random,
// sequential and break are built; any other is refused with QODC_KIND at
// creation (build_index below).  A kind adds:
//   - its level descriptors and kind storage in build_index (ext_qodcidx
//     holds whatever the kind keeps beyond the common fields; free it in
//     free_index);
//   - its part of a store in store_row (the switch on the kind), together
//     with a bound on the index-file bytes one store may add (as
//     store_growth does for random indexes), counted before anything changes;
//   - in cursors.cpp: the first position of a cursor without key (the
//     no-key branch of new_cursor), the positioning walk (the switch in
//     qodcmksrch), the first read and the successor of a record (the
//     first-read branch of qodcmrnxt and successor()), and what a cursor
//     copy carries of its position state (qodcfcpcurs copies qodcpos as a
//     value, then gives a sequential copy per-level arrays of its own;
//     destroy_cursor frees ptr1 and ptr2);
//   - qodcmkdel, qodcmbcnt and qodcmpksrch refuse every kind but random
//     with QODC_KEYDEL.
// The page format, read_page's checks, the page cache and the entry
// operations of pages.cpp serve every kind; read_page compares a page's kind
// with its index's.
//
// Creation builds everything before it hands the cache out; a failure at
// any step destroys what was made, files included, and leaves *out as it
// was.  A store checks everything it can before it changes anything: the
// columns and their lengths, the size of every key entry, and the room left
// in both files.  It writes the record before any index names it, so an
// index entry or chain slot never names a position that does not hold a
// complete record of its row, even when a store fails part-way; and the
// data end moves past a record that an index may name.
#include <cstring>

#include "datacache/cache_internal.h"

namespace qo::datacache {
namespace {

using memory::hook_free;
using memory::hook_new;
using memory::hook_new_array;

void free_parts(qodccache *c, qodcbva *parts, uint16_t n) {
  if (!parts) return;
  for (uint16_t k = 0; k < n; ++k) hook_free(c->rctx, parts[k].val_qodcbva);
  hook_free(c->rctx, parts);
}

void free_index(qodccache *c, qodcidx *idx) {
  free_parts(c, idx->bva_qodcidx, idx->nbva_qodcidx);
  free_key(c, idx->key_qodcidx, true);
  hook_free(c->rctx, idx->keyb_qodcidx);
  hook_free(c->rctx, idx->nparts_qodcidx);
  hook_free(c->rctx, idx->lvl_qodcidx);
  hook_free(c->rctx, idx->tags_qodcidx);
  if (idx->kind_qodcidx == QODC_SEQUENTIAL) seq_free(c, idx);
  if (idx->kind_qodcidx == QODC_BREAK) brk_free(c, idx);
  hook_free(c->rctx, idx->ext_qodcidx);
  for (qodccurs *p = idx->pool_qodcidx; p;) {
    qodccurs *next = p->link_qodccurs;
    destroy_cursor(c, p);
    p = next;
  }
  idx->pool_qodcidx = nullptr;
}

// Copies the definition's parts into a new array, each part with its own
// value buffer of maxlen + 1 bytes and its length set to maxlen.
uint32_t copy_parts(qodccache *c, const qodcbva *def, uint16_t n, qodcbva **out) {
  qodcbva *parts = hook_new_array<qodcbva>(c->ctx, n, QODC_NOMEM);
  if (!parts) return nomem(c->ctx);
  for (uint16_t k = 0; k < n; ++k) {
    parts[k] = def[k];
    parts[k].val_qodcbva = nullptr;
    parts[k].set_qodcbva = 0;
    parts[k].valnul_qodcbva = 0;
  }
  for (uint16_t k = 0; k < n; ++k) {
    const uint32_t maxlen = parts[k].col_qodcbva->maxlen_qodccol;
    if (maxlen == UINT32_MAX) {
      free_parts(c, parts, n);
      return push(c->ctx, QODC_TOOLONG);
    }
    parts[k].val_qodcbva = memory::hook_zalloc(c->ctx, maxlen + 1, QODC_NOMEM);
    if (!parts[k].val_qodcbva) {
      free_parts(c, parts, n);
      return nomem(c->ctx);
    }
    parts[k].len_qodcbva = maxlen;
  }
  *out = parts;
  return 0;
}

uint32_t build_index(qodccache *c, qodcidx *idx, const qodcidxd *def, uint16_t base) {
  idx->kind_qodcidx = def->kind_qodcidxd;
  idx->base_qodcidx = base;
  idx->nbva_qodcidx = def->nbva_qodcidxd;
  idx->root_qodcidx = -1;
  if (def->kind_qodcidxd != QODC_RANDOM && def->kind_qodcidxd != QODC_SEQUENTIAL &&
      def->kind_qodcidxd != QODC_BREAK)
    return push(c->ctx, QODC_KIND);
  if (!def->nbva_qodcidxd || !def->bva_qodcidxd) return push(c->ctx, QODC_MISSING);
  uint16_t top = 0;
  for (uint16_t k = 0; k < def->nbva_qodcidxd; ++k) {
    const qodcbva &p = def->bva_qodcidxd[k];
    if (!p.col_qodcbva) return push(c->ctx, QODC_NOBUF);
    if (k && p.level_qodcbva < def->bva_qodcidxd[k - 1].level_qodcbva)
      return push(c->ctx, QODC_TOOLONG);
    if (p.level_qodcbva == UINT16_MAX) return push(c->ctx, QODC_TOOLONG);
    if (p.level_qodcbva > top) top = p.level_qodcbva;
  }
  idx->nlvl_qodcidx = static_cast<uint16_t>(top + 1);
  const uint16_t nl = idx->nlvl_qodcidx;
  uint32_t rc = copy_parts(c, def->bva_qodcidxd, def->nbva_qodcidxd, &idx->bva_qodcidx);
  if (rc) return rc;
  qodckey *key = hook_new<qodckey>(c->ctx, QODC_NOMEM);
  if (!key) return nomem(c->ctx);
  idx->key_qodcidx = key;
  key->numbva_qodckey = def->nbva_qodcidxd;
  key->numlevsize_qodckey = nl;
  rc = copy_parts(c, def->bva_qodcidxd, def->nbva_qodcidxd, &key->bva_qodckey);
  if (rc) return rc;
  key->levsize_qodckey = hook_new_array<uint16_t>(c->ctx, nl, QODC_NOMEM);
  idx->keyb_qodcidx = hook_new_array<uint16_t>(c->ctx, nl, QODC_NOMEM);
  idx->nparts_qodcidx = hook_new_array<uint16_t>(c->ctx, nl, QODC_NOMEM);
  idx->tags_qodcidx = hook_new_array<uint32_t>(c->ctx, nl, QODC_NOMEM);
  idx->lvl_qodcidx = hook_new_array<uint8_t>(c->ctx, uint64_t{QODC_PAGEHDR} * nl, QODC_NOMEM);
  if (!key->levsize_qodckey || !idx->keyb_qodcidx || !idx->nparts_qodcidx ||
      !idx->tags_qodcidx || !idx->lvl_qodcidx)
    return nomem(c->ctx);
  rc = build_levels(c, idx);
  if (rc) return rc;
  for (uint16_t L = 0; L < nl; ++L)
    if (level_size(idx, L) > c->pgsize) c->pgsize = level_size(idx, L);
  if (idx->kind_qodcidx == QODC_SEQUENTIAL) return seq_build(c, idx);
  if (idx->kind_qodcidx == QODC_BREAK) return 0;  // its column map follows in build_thread
  // The level-0 root's place; the page is written once the page cache,
  // whose size follows from every index's page sizes, is made.
  const uint16_t size = level_size(idx, 0);
  if (!fits(c, c->iend, size)) return push(c->ctx, QODC_FULL);
  idx->root_qodcidx = c->iend;
  c->iend += size;
  return 0;
}

// Writes the empty level-0 root of every random index, through A.
uint32_t write_roots(qodccache *c) {
  for (uint16_t t = 0; t < c->nthd; ++t)
    for (uint16_t i = 0; i < c->thd[t].nidx; ++i) {
      const qodcidx *idx = &c->thd[t].idx[i];
      if (idx->kind_qodcidx != QODC_RANDOM) continue;
      new_page(idx, 0, idx->root_qodcidx, c->bufa);
      if (const uint32_t rc = write_page(c, c->bufa)) return rc;
    }
  return 0;
}

uint32_t build_thread(qodccache *c, qodcthd *t, const qodcthdd *def) {
  t->first = t->last = -1;
  if (!def->col_qodcthdd && def->ncol_qodcthdd) return push(c->ctx, QODC_MISSING);
  uint64_t maxrec = 0;
  for (uint16_t k = 0; k < def->ncol_qodcthdd; ++k) {
    const qodccol *col = def->col_qodcthdd[k];
    if (!col) return push(c->ctx, QODC_NOBUF);
    maxrec += uint64_t{col->maxlen_qodccol} + qodxctrmlen(col) + 5;
    if (col->long_qodccol) t->haslong = 1;
  }
  t->maxrec = maxrec > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(maxrec);
  t->fixed = !t->haslong && maxrec <= 65535;
  t->ncol = def->ncol_qodcthdd;
  t->col = def->col_qodcthdd;
  uint16_t nidx = def->nidx_qodcthdd;
  if (nidx && (!def->idx_qodcthdd || def->idx_qodcthdd[0].nbva_qodcidxd == 0)) nidx = 0;
  if (!nidx) return 0;
  t->idx = hook_new_array<qodcidx>(c->ctx, nidx, QODC_NOMEM);
  if (!t->idx) return nomem(c->ctx);
  t->nidx = nidx;
  uint32_t base = 0;
  for (uint16_t i = 0; i < nidx; ++i) {
    uint32_t rc = build_index(c, &t->idx[i], &def->idx_qodcthdd[i], static_cast<uint16_t>(base));
    if (!rc && t->idx[i].kind_qodcidx == QODC_BREAK) rc = brk_build(c, t, &t->idx[i]);
    if (rc) return rc;
    base += t->idx[i].nlvl_qodcidx + 1u;
    if (base > UINT16_MAX) return push(c->ctx, QODC_TOOLONG);
  }
  t->nslot = static_cast<uint16_t>(base);
  t->chain = hook_new_array<int32_t>(c->ctx, t->nslot, QODC_NOMEM);
  t->depth = hook_new_array<uint16_t>(c->ctx, nidx, QODC_NOMEM);
  if (!t->chain || !t->depth) return nomem(c->ctx);
  return 0;
}

// Opens one of the two files under a fresh name; the name's file is
// removed again when the open fails.
uint32_t open_file(qodccache *c, const char *base, sqofvfile **out) {
  const int32_t before = qoxernerrors(c->ctx);
  char *name = sqofzname(c->ctx, c->set, base);
  if (!name) {
    if (qoxernerrors(c->ctx) <= before) qoxer0push(c->ctx, SQOF_TOOMANY);
    return qoxercode(c->ctx);
  }
  *out = sqofvopen(c->ctx, c->set, name, SQOF_O_TEMP);
  if (!*out) sqofodelete(c->ctx, name);
  hook_free(c->ctx, name);
  if (!*out) return qoxernerrors(c->ctx) > before ? qoxercode(c->ctx) : push(c->ctx, SQOF_OPENERR);
  return 0;
}

// Closes one of the files.  The block cache keeps a file whose close
// failed; the cache's files are its own temporaries, so it removes them then.
uint32_t close_file(qodccache *c, sqofvfile *vf) {
  if (!vf) return 0;
  char *name = vf->name_sqofvfile ? memory::hook_strdup(c->ctx, vf->name_sqofvfile, memory::kNoCode)
                                  : nullptr;
  const uint32_t rc = sqofvclose(c->ctx, c->set, vf);
  if (rc && name) sqofodelete(c->ctx, name);
  hook_free(c->ctx, name);
  return rc;
}

uint32_t destroy(qodccache *c) {
  free_page_cache(c);
  unmap_files(c);
  uint32_t rc = close_file(c, c->data);
  const uint32_t r2 = close_file(c, c->index);
  if (!rc) rc = r2;
  c->data = c->index = nullptr;
  hook_free(c->rctx, c->bufa);
  hook_free(c->rctx, c->bufb);
  hook_free(c->rctx, c->bufc);
  hook_free(c->rctx, c->bufk);
  hook_free(c->rctx, c->rec);
  hook_free(c->rctx, c->memo);
  for (qodccurs *p = c->curs; p;) {
    qodccurs *next = p->link_qodccurs;
    destroy_cursor(c, p);
    p = next;
  }
  c->curs = nullptr;
  if (c->thd) {
    for (uint16_t t = 0; t < c->nthd; ++t) {
      qodcthd *th = &c->thd[t];
      hook_free(c->rctx, th->chain);
      hook_free(c->rctx, th->depth);
      if (th->idx) {
        for (uint16_t i = 0; i < th->nidx; ++i) free_index(c, &th->idx[i]);
        hook_free(c->rctx, th->idx);
      }
    }
    hook_free(c->rctx, c->thd);
  }
  c->nthd = 0;
  c->dend = c->iend = 0;
  hook_free(c->rctx, c);
  return rc;
}

// The levels of the index a store of the given depth enters.  A sequential
// index records the group structure on every level or, for depth 0, not at
// all (the record's depth decides at which levels readers see it); a break
// index stores nothing.
uint16_t stored_levels(const qodcidx *idx, uint16_t depth) {
  switch (idx->kind_qodcidx) {
    case QODC_RANDOM:
      return depth < idx->nlvl_qodcidx ? depth : idx->nlvl_qodcidx;
    case QODC_SEQUENTIAL:
      return depth ? idx->nlvl_qodcidx : 0;
    default:
      return 0;
  }
}

// set_part of the column's value for a part whose value buffer and length
// store_row has checked (a buffer is there, and a present value's length is
// within the column's maximum): what is left of its checks is the
// length-prefixed number's.
inline uint32_t load_part(qodcbva *p, const qodccol *col) {
  const int8_t ind = col->ind_qodccol;
  const uint32_t len = ind == -1 ? 0 : col->len_qodccol;
  const void *val = col->buf_qodccol;
  uint32_t n = len;
  if (ind != -1 && len == 0 && p->xovtyp_qodcbva == 2) {
    if (!val) return QODC_NOBUF;
    n = 1u + *static_cast<const uint8_t *>(val);
    if (n - 1 > col->maxlen_qodccol) return QODC_TOOLONG;
  }
  if (n) std::memcpy(p->val_qodcbva, val, n);
  p->len_qodcbva = len;
  p->valnul_qodcbva = ind;
  return 0;
}

// Value bytes a loaded part adds to its packed key: none for a NULL, the
// number of a length-prefixed number without its length byte, else its
// length (the part's value buffer holds the bytes, so they are at hand).
uint32_t packed_bytes(const qodcbva *p) {
  if (p->valnul_qodcbva == -1) return 0;
  if (p->xovtyp_qodcbva == 2 && p->len_qodcbva == 0)
    return *static_cast<const uint8_t *>(p->val_qodcbva);
  return p->len_qodcbva;
}

// True when a stored level's entry, whose parts' 8-byte descriptors and
// value bytes add up to sum, passes the level's page.
bool entry_too_big(const qodcidx *idx, uint16_t level, uint16_t levels, uint64_t sum) {
  if (level >= levels || !sum) return false;
  return ((sum + 3) & ~uint64_t{3}) + QODC_SLOT + QODC_PAGEHDR > level_size(idx, level);
}

}  // namespace

qodcthd *thread_of(qodccache *c, uint16_t thread) {
  if (!c->thd || thread >= c->nthd) {
    qoxer0push(c->ctx, QODC_MISSING);
    return nullptr;
  }
  return &c->thd[thread];
}

uint32_t store_row(qodccache *c, uint16_t thread, const uint16_t *depths, bool write,
                   int32_t rpos, int32_t *pos) {
  qodcthd *t = thread_of(c, thread);
  if (!t) return qoxercode(c->ctx);
  if (!c->bufa || (!t->col && t->ncol) || !depths) return push(c->ctx, QODC_MISSING);
  // Check everything before anything changes.
  uint64_t row = 0;
  for (uint16_t k = 0; k < t->ncol; ++k) {
    const qodccol *col = t->col[k];
    if (!col) return push(c->ctx, QODC_NOBUF);
    if (!col->long_qodccol && col->len_qodccol > col->maxlen_qodccol)
      return push(c->ctx, QODC_TOOLONG);
    if (!col->long_qodccol && col->len_qodccol && !col->buf_qodccol)
      return push(c->ctx, QODC_NOBUF);
    row += col->len_qodccol;
  }
  // record_length's sum, from the lengths just added up.
  const uint64_t reclen = QODC_RECHDR + 4ull * t->nslot + 2ull * t->nidx + 5ull * t->ncol + row;
  int64_t growth = 0;
  for (uint16_t i = 0; i < t->nidx; ++i) {
    qodcidx *idx = &t->idx[i];
    const uint16_t levels = depths[i] < idx->nlvl_qodcidx ? depths[i] : idx->nlvl_qodcidx;
    switch (idx->kind_qodcidx) {
      case QODC_RANDOM:
        growth += store_growth(idx, levels);
        break;
      case QODC_SEQUENTIAL:
        growth += seq_growth(idx);
        break;
      default:
        break;
    }
    for (uint16_t k = 0; k < idx->nbva_qodcidx; ++k) {
      qodcbva *p = &idx->bva_qodcidx[k];
      const qodccol *col = p->col_qodcbva;
      if (!col->buf_qodccol && col->len_qodccol && col->ind_qodccol != -1)
        return push(c->ctx, QODC_NOBUF);
      if (!p->val_qodcbva) return push(c->ctx, QODC_MISSING);
      if (col->ind_qodccol != -1 && col->len_qodccol > col->maxlen_qodccol)
        return push(c->ctx, QODC_TOOLONG);
    }
  }
  if (write && !fits(c, c->dend, static_cast<int64_t>(reclen))) return push(c->ctx, QODC_FULL);
  if (!fits(c, c->iend, growth)) return push(c->ctx, QODC_FULL);
  // Where index pages are changed in a mapping, every page the store may
  // write is given its place in the file first: a full disk fails the
  // store here, before anything changed, never half-way through a split.
  if (const uint32_t rc = index_room(c, c->iend + growth)) return rc;
  // Load the key values and check that every entry fits a page.  The parts
  // are ordered by level, so the packed size of each level (as packed_size
  // gives it) adds up while they load; a level without parts packs to no
  // bytes, which every page holds.
  for (uint16_t i = 0; i < t->nidx; ++i) {
    qodcidx *idx = &t->idx[i];
    const uint16_t levels = stored_levels(idx, depths[i]);
    bool too_big = false;
    uint64_t sum = 0;
    uint16_t level = 0;
    for (uint16_t k = 0; k < idx->nbva_qodcidx; ++k) {
      qodcbva *p = &idx->bva_qodcidx[k];
      const qodccol *col = p->col_qodcbva;
      const uint32_t rc = load_part(p, col);
      if (rc) return push(c->ctx, rc);
      if (p->level_qodcbva != level) {
        too_big |= entry_too_big(idx, level, levels, sum);
        sum = 0;
        level = p->level_qodcbva;
      }
      sum += 8 + packed_bytes(p);
    }
    too_big |= entry_too_big(idx, level, levels, sum);
    if (too_big) return push(c->ctx, QODC_KEYSIZE);
  }
  if (t->nidx) {
    std::memcpy(t->depth, depths, 2u * t->nidx);
    for (uint16_t s = 0; s < t->nslot; ++s) t->chain[s] = -1;
    put16(t->hdr, 14, 1);
  } else {
    put16(t->hdr, 14, depths[0]);
  }
  puts32(t->hdr, 4, t->last);
  puts32(t->hdr, 8, -1);
  if (write) {
    rpos = c->dend;
    const uint32_t rc = write_record(c, t, rpos);
    if (rc) return rc;
  }
  for (uint16_t i = 0; i < t->nidx; ++i) {
    qodcidx *idx = &t->idx[i];
    const uint16_t levels = stored_levels(idx, depths[i]);
    uint32_t rc = 0;
    switch (idx->kind_qodcidx) {
      case QODC_RANDOM:
        rc = store_keys(c, t, idx, levels, rpos);
        break;
      case QODC_SEQUENTIAL:
        if (levels) rc = seq_store(c, t, idx, rpos);
        break;
      default:
        break;
    }
    if (rc) {
      // An index may name the record now: keep it out of the next store's way.
      if (write) c->dend = static_cast<int32_t>(rpos + reclen);
      return rc;
    }
  }
  if (write) {
    c->dend = static_cast<int32_t>(rpos + reclen);
    const uint32_t rc = link_record(c, t, rpos);
    if (rc) return rc;
  }
  t->nrec++;
  t->rowlen = static_cast<uint32_t>(row);
  *pos = rpos;
  return 0;
}

}  // namespace qo::datacache

using namespace qo::datacache;

extern "C" {

QO_API uint32_t qodcftcreate(qoxctx *ctx, qoxctx *rctx, sqofset *set, const char *dname,
                             const char *iname, uint16_t nthreads, const qodcthdd *threads,
                             qodccache **out) {
  if (nthreads == 0) {
    if (out) *out = nullptr;
    return 0;
  }
  if (!threads || !out) return qo::push(ctx, QODC_MISSING);
  qodccache *c = qo::memory::hook_new<qodccache>(ctx, QODC_NOMEM);
  if (!c) return nomem(ctx);
  c->ctx = ctx;
  c->rctx = rctx ? rctx : ctx;
  c->set = set;
  c->limit = kFileLimit;
  c->pgsize = 512;
  c->thd = qo::memory::hook_new_array<qodcthd>(ctx, nthreads, QODC_NOMEM);
  if (!c->thd) {
    const uint32_t rc = nomem(ctx);
    destroy(c);
    return rc;
  }
  c->nthd = nthreads;
  for (uint16_t t = 0; t < nthreads; ++t) c->thd[t].first = c->thd[t].last = -1;
  uint32_t rc = open_file(c, dname, &c->data);
  if (!rc) rc = open_file(c, iname, &c->index);
  for (uint16_t t = 0; !rc && t < nthreads; ++t) rc = build_thread(c, &c->thd[t], &threads[t]);
  if (!rc) {
    uint64_t recsz = 0;
    for (uint16_t t = 0; t < nthreads; ++t) {
      const qodcthd &th = c->thd[t];
      const uint64_t n = QODC_RECHDR + 4ull * th.nslot + 2ull * th.nidx + th.maxrec;
      if (th.fixed && n > recsz) recsz = n;
    }
    if (recsz) {
      c->rec = static_cast<uint8_t *>(
          qo::memory::hook_alloc(ctx, static_cast<uint32_t>(recsz), QODC_NOMEM));
      if (!c->rec) rc = nomem(ctx);
      c->recsz = static_cast<uint32_t>(recsz);
    }
  }
  if (!rc) {
    c->bufa = static_cast<uint8_t *>(qo::memory::hook_zalloc(ctx, c->pgsize, QODC_NOMEM));
    if (c->bufa) c->bufb = static_cast<uint8_t *>(qo::memory::hook_zalloc(ctx, c->pgsize, QODC_NOMEM));
    if (c->bufb) c->bufc = static_cast<uint8_t *>(qo::memory::hook_zalloc(ctx, c->pgsize, QODC_NOMEM));
    if (c->bufc) c->bufk = static_cast<uint8_t *>(qo::memory::hook_zalloc(ctx, c->pgsize, QODC_NOMEM));
    if (c->bufk) c->memo = static_cast<uint8_t *>(qo::memory::hook_alloc(ctx, kMemoBytes, QODC_NOMEM));
    if (!c->memo) rc = nomem(ctx);
  }
  if (!rc) rc = map_files(c);
  if (!rc && make_page_cache(c, kPageCacheBytes, 0)) rc = nomem(ctx);
  if (!rc) rc = write_roots(c);
  if (rc) {
    destroy(c);
    return qoxercode(ctx);
  }
  *out = c;
  return 0;
}

QO_API uint32_t qodcfcreate(qoxctx *ctx, qoxctx *rctx, sqofset *set, const char *dname,
                            const char *iname, uint16_t nthreads, const qodcthdo *threads,
                            qodccache **out) {
  if (nthreads == 0) {
    if (out) *out = nullptr;
    return 0;
  }
  if (!threads) return qo::push(ctx, QODC_MISSING);
  qo::memory::HookPtr<qodcthdd> conv(ctx, qo::memory::hook_new_array<qodcthdd>(ctx, nthreads, QODC_NOMEM));
  if (!conv) return nomem(ctx);
  uint32_t rc = 0;
  for (uint16_t t = 0; t < nthreads && !rc; ++t) {
    const qodcthdo &o = threads[t];
    qodcthdd &d = conv.get()[t];
    d.ncol_qodcthdd = o.ncol_qodcthdo;
    d.nidx_qodcthdd = o.nidx_qodcthdo;
    d.col_qodcthdd = o.col_qodcthdo;
    if (o.nidx_qodcthdo && o.idx_qodcthdo) {
      d.idx_qodcthdd = qo::memory::hook_new_array<qodcidxd>(ctx, o.nidx_qodcthdo, QODC_NOMEM);
      if (!d.idx_qodcthdd) {
        rc = nomem(ctx);
        break;
      }
      for (uint16_t i = 0; i < o.nidx_qodcthdo; ++i) {
        d.idx_qodcthdd[i].kind_qodcidxd = QODC_RANDOM;
        d.idx_qodcthdd[i].nbva_qodcidxd = o.idx_qodcthdo[i].nbva_qodcidxo;
        d.idx_qodcthdd[i].bva_qodcidxd = o.idx_qodcthdo[i].bva_qodcidxo;
      }
    }
  }
  if (!rc) rc = qodcftcreate(ctx, rctx, set, dname, iname, nthreads, conv.get(), out);
  for (uint16_t t = 0; t < nthreads; ++t) qo::memory::hook_free(ctx, conv.get()[t].idx_qodcthdd);
  return rc;
}

QO_API uint32_t qodcfdestroy(qodccache *cache) {
  if (!cache) return 0;
  destroy(cache);
  return 0;
}

QO_API uint32_t qodcfginf(qodccache *cache, uint16_t thread, int16_t index, uint16_t *count,
                          uint16_t **array) {
  qodcthd *t = thread_of(cache, thread);
  if (!t) return qoxercode(cache->ctx);
  if (!t->nidx) {
    uint16_t *a = qo::memory::hook_new_array<uint16_t>(cache->ctx, 1, QODC_NOMEM);
    if (!a) return nomem(cache->ctx);
    *count = 1;
    *array = a;
    return 0;
  }
  if (index < 0 || index >= t->nidx) return qo::push(cache->ctx, QODC_MISSING);
  const qodcidx *idx = &t->idx[index];
  uint16_t *a = qo::memory::hook_new_array<uint16_t>(cache->ctx, idx->nlvl_qodcidx + 1u, QODC_NOMEM);
  if (!a) return nomem(cache->ctx);
  for (uint16_t L = 0; L < idx->nlvl_qodcidx; ++L) {
    const LevelParts lp = level_parts(idx->key_qodcidx, L);
    a[L] = lp.n ? lp.first : 0;
  }
  a[idx->nlvl_qodcidx] = idx->nbva_qodcidx;
  *count = static_cast<uint16_t>(idx->nlvl_qodcidx + 1);
  *array = a;
  return 0;
}

QO_API uint32_t qodcmrstr(qodccache *cache, uint16_t thread, const uint16_t *depths,
                          uint32_t store, int32_t *pos) {
  int32_t p = -1;
  const uint32_t rc = store_row(cache, thread, depths, store != 0, cache->dend, &p);
  if (!rc && pos) *pos = p;
  return rc;
}

QO_API qodcthd *qodcfthread(qodccache *cache, uint16_t thread) {
  if (!cache || !cache->thd || thread >= cache->nthd) return nullptr;
  return &cache->thd[thread];
}

}  // extern "C"

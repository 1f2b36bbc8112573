// The record file: rows stored as records in the data file, their long
// values moved piecewise through the long-value library, and saved value
// locations.
//
// A record is header (16 bytes: length, previous, next, status, depth),
// chain array (4 bytes per slot), depth array (2 bytes per index), then per
// column a 4-byte length, a 1-byte indicator and the value bytes.  A thread
// without long columns whose largest record fits the record buffer moves a
// record in one file operation; others move it part by part.  Every length
// read back is checked against the buffer it goes to, and every position
// against the data end, so a damaged record gives a code, never bytes
// written past a column buffer.
//
// Every write goes through the caller's block cache, where appends and
// the link updates of recent records gather.  A short read is made
// uncached: a lookup wants one record of a data file far larger than the
// block cache, so the pieces of blocks the cache does not hold come
// straight from the file; it takes a window ahead when it goes on where
// the last one ended, and what it read stays in a memo until the next
// write.  Bytes whose only copy is in the file are read from its mapping
// where there is one (file_maps.cpp).
#include <cstring>

#include "datacache/cache_internal.h"
#include "platform/longval.h"

namespace qo::datacache {
namespace {

uint32_t prefix_length(const qodcthd *t) {
  return QODC_RECHDR + 4u * t->nslot + 2u * t->nidx;
}

void put_prefix(const qodcthd *t, uint8_t *out) {
  std::memcpy(out, t->hdr, QODC_RECHDR);
  uint32_t off = QODC_RECHDR;
  for (uint16_t s = 0; s < t->nslot; ++s, off += 4) puts32(out, off, t->chain[s]);
  for (uint16_t i = 0; i < t->nidx; ++i, off += 2) put16(out, off, t->depth[i]);
}

void get_prefix(qodcthd *t, const uint8_t *in) {
  std::memcpy(t->hdr, in, QODC_RECHDR);
  uint32_t off = QODC_RECHDR;
  for (uint16_t s = 0; s < t->nslot; ++s, off += 4) t->chain[s] = gets32(in, off);
  for (uint16_t i = 0; i < t->nidx; ++i, off += 2) t->depth[i] = get16(in, off);
}

// Keeps the header just written at pos (every write before it succeeded,
// so the file holds exactly these bytes there).
void keep_head(qodccache *c, const qodcthd *t, int32_t pos) {
  const uint32_t j = c->headnext;
  std::memcpy(c->head[j], t->hdr, QODC_RECHDR);
  c->headat[j] = int64_t{pos} + 1;
  c->headnext = j ^ 1u;
}

bool one_piece(const qodccache *c, const qodcthd *t) {
  return t->fixed && c->rec && uint64_t{prefix_length(t)} + t->maxrec <= c->recsz;
}

// Writes the prefix of a record moved part by part.
uint32_t write_prefix(qodccache *c, const qodcthd *t, int64_t pos) {
  const uint32_t n = prefix_length(t);
  memory::HookPtr<uint8_t> buf(c->ctx,
                               static_cast<uint8_t *>(memory::hook_alloc(c->ctx, n, QODC_NOMEM)));
  if (!buf) return qoxercode(c->ctx);
  put_prefix(t, buf.get());
  return data_write(c, pos, buf.get(), n);
}

uint32_t read_prefix(qodccache *c, qodcthd *t, int64_t pos) {
  const uint32_t n = prefix_length(t);
  if (pos < 0 || pos + n > c->dend) return push(c->ctx, QODC_BADPAGE);
  memory::HookPtr<uint8_t> buf(c->ctx,
                               static_cast<uint8_t *>(memory::hook_alloc(c->ctx, n, QODC_NOMEM)));
  if (!buf) return qoxercode(c->ctx);
  const uint32_t rc = data_read(c, pos, buf.get(), n);
  if (rc) return rc;
  get_prefix(t, buf.get());
  return 0;
}

// Loads one column's value of len bytes at pos (ordinary or long).
uint32_t load_value(qodccache *c, qodccol *col, int64_t pos, uint32_t len, uint32_t nobuf) {
  if (col->long_qodccol) return long_from_file(c, col, pos, len);
  if (len > col->maxlen_qodccol) return push(c->ctx, QODC_TOOLONG);
  if (!len) return 0;
  if (!col->buf_qodccol) return push(c->ctx, nobuf);
  return data_read(c, pos, col->buf_qodccol, len);
}

// Reads the record at pos into the thread: arrays, header and columns.
// `rewrite` only collects the stored column lengths into lens (for the
// in-place rewrite) and touches nothing else.
uint32_t read_columns(qodccache *c, qodcthd *t, int32_t pos) {
  const uint32_t pre = prefix_length(t);
  uint32_t rc;
  if (one_piece(c, t)) {
    const int64_t avail = c->dend - int64_t{pos};
    if (pos < 0 || avail < pre) return push(c->ctx, QODC_BADPAGE);
    const uint32_t n =
        static_cast<uint32_t>(avail < int64_t{pre} + t->maxrec ? avail : int64_t{pre} + t->maxrec);
    rc = data_read(c, pos, c->rec, n);
    if (rc) return rc;
    get_prefix(t, c->rec);
    uint32_t off = pre, row = 0;
    for (uint16_t k = 0; k < t->ncol; ++k) {
      qodccol *col = t->col[k];
      if (off + 5 > n) return push(c->ctx, QODC_BADPAGE);
      const uint32_t len = get32(c->rec, off);
      const auto ind = static_cast<int8_t>(c->rec[off + 4]);
      off += 5;
      if (len > col->maxlen_qodccol || len > n - off) return push(c->ctx, QODC_TOOLONG);
      if (len) {
        if (!col->buf_qodccol) return push(c->ctx, QODC_NOBUF);
        std::memcpy(col->buf_qodccol, c->rec + off, len);
      }
      col->len_qodccol = len;
      col->ind_qodccol = ind;
      col->aux_qodccol = 0;
      col->fpos_qodccol = static_cast<uint32_t>(pos + off);
      off += len;
      row += len;
    }
    t->rowlen = row;
    return 0;
  }
  rc = read_prefix(c, t, pos);
  if (rc) return rc;
  int64_t off = int64_t{pos} + pre;
  uint32_t row = 0;
  for (uint16_t k = 0; k < t->ncol; ++k) {
    qodccol *col = t->col[k];
    uint8_t h[5];
    if (off + 5 > c->dend) return push(c->ctx, QODC_BADPAGE);
    rc = data_read(c, off, h, 5);
    if (rc) return rc;
    const uint32_t len = get32(h, 0);
    off += 5;
    if (off + len > c->dend) return push(c->ctx, QODC_BADPAGE);
    rc = load_value(c, col, off, len, QODC_MISSING);
    if (rc) return rc;
    col->len_qodccol = len;
    col->ind_qodccol = static_cast<int8_t>(h[4]);
    col->aux_qodccol = 0;
    col->fpos_qodccol = static_cast<uint32_t>(off);
    off += len;
    row += len;
  }
  t->rowlen = row;
  return 0;
}

// Writes the columns of a record moved part by part, from off.
uint32_t write_columns(qodccache *c, qodcthd *t, int64_t off) {
  for (uint16_t k = 0; k < t->ncol; ++k) {
    qodccol *col = t->col[k];
    uint8_t h[5];
    put32(h, 0, col->len_qodccol);
    h[4] = static_cast<uint8_t>(col->ind_qodccol);
    uint32_t rc = data_write(c, off, h, 5);
    if (rc) return rc;
    off += 5;
    col->fpos_qodccol = static_cast<uint32_t>(off);
    const uint32_t len = col->len_qodccol;
    if (len) {
      if (col->long_qodccol) {
        rc = long_to_file(c, col, off, len);
      } else {
        if (!col->buf_qodccol) return push(c->ctx, QODC_NOBUF);
        rc = data_write(c, off, col->buf_qodccol, len);
      }
      if (rc) return rc;
    }
    off += len;
  }
  return 0;
}

}  // namespace

uint32_t data_read(qodccache *c, int64_t pos, void *buf, uint32_t len) {
  if (const uint8_t *m = mapped_data(c, pos, len)) {
    std::memcpy(buf, m, len);
    return 0;
  }
  const int64_t end = c->memopos + c->memolen;
  // Every write empties the memo, so what it holds is what the file and the
  // block cache hold.
  if (len && c->memolen && pos >= c->memopos && pos + len <= end) {
    std::memcpy(buf, c->memo + (pos - c->memopos), len);
    return 0;
  }
  if (len && len <= kDirectBytes && c->memo && pos >= 0) {
    // A read at random takes its own bytes; one that goes on where the last
    // ended (a walk in storage order) takes a window ahead, as far as the
    // data end.  The memo keeps what was read: a cursor reads its current
    // record again to find its successor.
    uint32_t n = len;
    if (c->memolen && pos >= c->memopos && pos <= end + kDirectBytes) {
      const int64_t room = c->dend - pos;
      n = room < kMemoBytes ? static_cast<uint32_t>(room) : kMemoBytes;
      if (n < len) n = len;
    }
    c->memolen = 0;
    c->data->pos_sqofvfile = static_cast<uint64_t>(pos);
    c->data->flags_sqofvfile |= SQOF_O_UNCACHED;
    const uint32_t rc = sqofvmove(c->ctx, c->set, c->data, c->memo, n, SQOF_TOBUF);
    c->data->flags_sqofvfile &= ~SQOF_O_UNCACHED;
    if (rc) return rc;
    c->memopos = pos;
    c->memolen = n;
    std::memcpy(buf, c->memo, len);
    return 0;
  }
  c->data->pos_sqofvfile = static_cast<uint64_t>(pos);
  return sqofvmove(c->ctx, c->set, c->data, buf, len, SQOF_TOBUF);
}

uint32_t data_write(qodccache *c, int64_t pos, const void *buf, uint32_t len) {
  // Every write goes through the block cache; what the memo holds may be
  // older now, and so may the kept header when the write touches it.
  c->memolen = 0;
  for (int64_t &at : c->headat)
    if (at && pos < at - 1 + QODC_RECHDR && pos + len > at - 1) at = 0;
  c->data->pos_sqofvfile = static_cast<uint64_t>(pos);
  return sqofvmove(c->ctx, c->set, c->data, const_cast<void *>(buf), len, SQOF_TOFILE);
}

uint64_t record_length(const qodcthd *t) {
  uint64_t n = prefix_length(t) + 5ull * t->ncol;
  for (uint16_t k = 0; k < t->ncol; ++k) n += t->col[k]->len_qodccol;
  return n;
}

uint32_t long_to_file(qodccache *c, qodccol *col, int64_t pos, uint32_t len) {
  const uintptr_t env = c->ctx->msghdl_qoxctx;
  if (!env) return push(c->ctx, QODC_NOENV);
  const uint32_t piece = len < QODC_PIECE ? len : QODC_PIECE;
  memory::HookPtr<uint8_t> buf(
      c->ctx, static_cast<uint8_t *>(memory::hook_alloc(c->ctx, piece ? piece : 1, QODC_NOMEM)));
  if (!buf) return qoxercode(c->ctx);
  const auto handle = reinterpret_cast<uintptr_t>(col->buf_qodccol);
  for (uint32_t off = 0; off < len; off += piece) {
    const uint32_t n = len - off < piece ? len - off : piece;
    if (longval_getpiece(env, handle, buf.get(), off, n) != 0) return push(c->ctx, QODC_NOENV);
    const uint32_t rc = data_write(c, pos + off, buf.get(), n);
    if (rc) return rc;
  }
  return 0;
}

uint32_t long_from_file(qodccache *c, qodccol *col, int64_t pos, uint32_t len) {
  const uintptr_t env = c->ctx->msghdl_qoxctx;
  if (!len) return 0;
  if (!env) return push(c->ctx, QODC_NOENV);
  const uint32_t piece = len < QODC_PIECE ? len : QODC_PIECE;
  memory::HookPtr<uint8_t> buf(
      c->ctx, static_cast<uint8_t *>(memory::hook_alloc(c->ctx, piece, QODC_NOMEM)));
  if (!buf) return qoxercode(c->ctx);
  const auto handle = reinterpret_cast<uintptr_t>(col->buf_qodccol);
  for (uint32_t off = 0; off < len; off += piece) {
    const uint32_t n = len - off < piece ? len - off : piece;
    const uint32_t rc = data_read(c, pos + off, buf.get(), n);
    if (rc) return rc;
    if (longval_putpiece(env, handle, buf.get(), off, n) != 0) return push(c->ctx, QODC_NOENV);
  }
  return 0;
}

uint32_t write_record(qodccache *c, qodcthd *t, int32_t pos) {
  if ((t->nslot && !t->chain) || (t->nidx && !t->depth)) return push(c->ctx, QODC_NOBUF);
  const uint32_t pre = prefix_length(t);
  if (one_piece(c, t)) {
    put_prefix(t, c->rec);
    uint32_t off = pre;
    for (uint16_t k = 0; k < t->ncol; ++k) {
      qodccol *col = t->col[k];
      const uint32_t len = col->len_qodccol;
      if (len > col->maxlen_qodccol) return push(c->ctx, QODC_TOOLONG);
      put32(c->rec, off, len);
      c->rec[off + 4] = static_cast<uint8_t>(col->ind_qodccol);
      off += 5;
      if (len) {
        if (!col->buf_qodccol) return push(c->ctx, QODC_NOBUF);
        std::memcpy(c->rec + off, col->buf_qodccol, len);
      }
      col->fpos_qodccol = static_cast<uint32_t>(pos + off);
      off += len;
    }
    const uint32_t rc = data_write(c, pos, c->rec, off);
    if (!rc) keep_head(c, t, pos);
    return rc;
  }
  uint32_t rc = write_prefix(c, t, pos);
  if (!rc) rc = write_columns(c, t, int64_t{pos} + pre);
  if (!rc) keep_head(c, t, pos);
  return rc;
}

uint32_t link_record(qodccache *c, qodcthd *t, int32_t pos) {
  if (t->last >= 0) {
    uint8_t h[QODC_RECHDR];
    uint32_t rc = 0;
    const int64_t at = int64_t{t->last} + 1;
    if (c->headat[0] == at)
      std::memcpy(h, c->head[0], QODC_RECHDR);
    else if (c->headat[1] == at)
      std::memcpy(h, c->head[1], QODC_RECHDR);
    else
      rc = data_read(c, t->last, h, QODC_RECHDR);
    if (rc) return rc;
    puts32(h, 8, pos);
    rc = data_write(c, t->last, h, QODC_RECHDR);
    if (rc) return rc;
    std::memcpy(t->hdr, h, QODC_RECHDR);
  }
  if (t->first < 0) t->first = pos;
  t->last = pos;
  return 0;
}

uint32_t read_record_head(qodccache *c, qodcthd *t, int32_t pos) {
  return read_prefix(c, t, pos);
}

}  // namespace qo::datacache

using namespace qo::datacache;

extern "C" {

QO_API uint32_t qodcdstr(qodccache *cache, qodcthd *t) {
  if (!cache || !t || !t->col) return qo::push(cache->ctx, QODC_MISSING);
  const uint64_t len = record_length(t);
  if (!fits(cache, cache->dend, static_cast<int64_t>(len) + (t->fixed ? t->maxrec : 0)))
    return qo::push(cache->ctx, QODC_FULL);
  const int32_t pos = cache->dend;
  puts32(t->hdr, 4, t->last);
  puts32(t->hdr, 8, -1);
  uint32_t rc = write_record(cache, t, pos);
  if (rc) return rc;
  rc = link_record(cache, t, pos);
  if (rc) return rc;
  cache->dend = static_cast<int32_t>(pos + len);
  return 0;
}

QO_API uint32_t qodcdrd(qodccache *cache, qodcthd *t, int32_t pos) {
  if (!cache || !t || !t->col) return qo::push(cache->ctx, QODC_MISSING);
  return read_columns(cache, t, pos);
}

QO_API uint32_t qodcdrbv(qodccache *cache, qodcthd *t, qodcbva **parts, int32_t pos,
                         uint8_t *header) {
  if (!cache || !t || !t->col) return qo::push(cache->ctx, QODC_MISSING);
  const int64_t pre = QODC_RECHDR + 4 * int64_t{t->nslot} + 2 * int64_t{t->nidx};
  if (pos < 0 || pos + pre > cache->dend) return qo::push(cache->ctx, QODC_BADPAGE);
  uint32_t rc = data_read(cache, pos, header, QODC_RECHDR);
  if (rc) return rc;
  int64_t off = pos + pre;
  uint32_t row = 0;
  for (uint16_t k = 0; k < t->ncol; ++k) {
    uint8_t h[5];
    if (off + 5 > cache->dend) return qo::push(cache->ctx, QODC_BADPAGE);
    rc = data_read(cache, off, h, 5);
    if (rc) return rc;
    const uint32_t len = get32(h, 0);
    off += 5;
    if (off + len > cache->dend) return qo::push(cache->ctx, QODC_BADPAGE);
    qodcbva *p = parts ? parts[k] : nullptr;
    if (p) {
      if (len) {
        if (!p->val_qodcbva) return qo::push(cache->ctx, QODC_MISSING);
        if (!p->col_qodcbva || len > p->col_qodcbva->maxlen_qodccol)
          return qo::push(cache->ctx, QODC_TOOLONG);
        rc = data_read(cache, off, p->val_qodcbva, len);
        if (rc) return rc;
      }
      p->len_qodcbva = len;
      p->valnul_qodcbva = static_cast<int8_t>(h[4]);
    }
    off += len;
    row += len;
  }
  t->rowlen = row;
  return 0;
}

QO_API uint32_t qodcdupd(qodccache *cache, qodcthd *t, int32_t pos) {
  if (!cache || !t || !t->col) return qo::push(cache->ctx, QODC_MISSING);
  if ((t->nslot && !t->chain) || (t->nidx && !t->depth)) return qo::push(cache->ctx, QODC_NOBUF);
  // The rewrite keeps the stored links and may not change a length.
  const int64_t pre = QODC_RECHDR + 4 * int64_t{t->nslot} + 2 * int64_t{t->nidx};
  if (pos < 0 || pos + pre > cache->dend) return qo::push(cache->ctx, QODC_BADPAGE);
  uint8_t h[QODC_RECHDR];
  uint32_t rc = data_read(cache, pos, h, QODC_RECHDR);
  if (rc) return rc;
  int64_t off = pos + pre;
  for (uint16_t k = 0; k < t->ncol; ++k) {
    uint8_t lh[5];
    if (off + 5 > cache->dend) return qo::push(cache->ctx, QODC_BADPAGE);
    rc = data_read(cache, off, lh, 5);
    if (rc) return rc;
    const uint32_t len = get32(lh, 0);
    if (len != t->col[k]->len_qodccol) return qo::push(cache->ctx, QODC_TOOLONG);
    off += 5 + int64_t{len};
  }
  put32(t->hdr, 0, static_cast<uint32_t>(off - pos));
  std::memcpy(t->hdr + 4, h + 4, 8);
  return write_record(cache, t, pos);
}

QO_API uint32_t qodcdscds(qodccache *cache, qodccol *col, qodccds *out) {
  if (!col) return qo::push(cache->ctx, QODC_NOBUF);
  out->cache_qodccds = cache;
  out->col_qodccds = col;
  out->aux_qodccds = col->aux_qodccol;
  out->fpos_qodccds = col->fpos_qodccol;
  out->len_qodccds = col->len_qodccol;
  out->ind_qodccds = col->ind_qodccol;
  return 0;
}

QO_API uint32_t qodcdcload(const qodccds *cds) {
  qodccache *c = cds->cache_qodccds;
  qodccol *col = cds->col_qodccds;
  if (!col) return qo::push(c->ctx, QODC_MISSING);
  const int64_t pos = cds->fpos_qodccds;
  if (pos + cds->len_qodccds > c->dend) return qo::push(c->ctx, QODC_BADPAGE);
  const uint32_t rc = [&] {
    if (col->long_qodccol) return long_from_file(c, col, pos, cds->len_qodccds);
    if (cds->len_qodccds > col->maxlen_qodccol) return qo::push(c->ctx, QODC_TOOLONG);
    if (!cds->len_qodccds) return 0u;
    if (!col->buf_qodccol) return qo::push(c->ctx, QODC_MISSING);
    return data_read(c, pos, col->buf_qodccol, cds->len_qodccds);
  }();
  if (rc) return rc;
  col->aux_qodccol = cds->aux_qodccds;
  col->fpos_qodccol = cds->fpos_qodccds;
  col->len_qodccol = cds->len_qodccds;
  col->ind_qodccol = cds->ind_qodccds;
  return 0;
}

}  // extern "C"

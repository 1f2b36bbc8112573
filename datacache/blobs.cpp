// Blobs: a length word and that many bytes in the data file, referred to
// by position, or found through a random index whose key parts carry
// 32-bit identifiers.
//
// Every position handed in is checked against the data end before a byte
// moves: a blob's length word and bytes must lie inside the data file.  A
// rewrite that is not longer than the blob stays in place; a longer one goes
// to the data end, so it never overwrites what follows the blob, and the
// new position reaches the caller (by position) or the index entry (by key).
#include <cstring>

#include "datacache/cache_internal.h"

namespace qo::datacache {
namespace {

// The stored length of the blob at pos, checked against the data end.
uint32_t blob_length(qodccache *c, int32_t pos, uint32_t *len) {
  if (pos < 0 || int64_t{pos} + 4 > c->dend) return push(c->ctx, QODC_BLOBPOS);
  uint8_t w[4];
  const uint32_t rc = data_read(c, pos, w, 4);
  if (rc) return rc;
  *len = get32(w, 0);
  if (int64_t{pos} + 4 + *len > c->dend) return push(c->ctx, QODC_BLOBPOS);
  return 0;
}

uint32_t write_blob(qodccache *c, int32_t pos, const void *data, uint32_t len) {
  uint8_t w[4];
  put32(w, 0, len);
  uint32_t rc = data_write(c, pos, w, 4);
  if (!rc && len) rc = data_write(c, int64_t{pos} + 4, data, len);
  return rc;
}

// Appends a blob at the data end; *pos receives its position.
uint32_t append_blob(qodccache *c, const void *data, uint32_t len, int32_t *pos) {
  if (!fits(c, c->dend, int64_t{len} + 4)) return push(c->ctx, QODC_FULL);
  const int32_t at = c->dend;
  const uint32_t rc = write_blob(c, at, data, len);
  if (rc) return rc;
  c->dend = static_cast<int32_t>(int64_t{at} + 4 + len);
  *pos = at;
  return 0;
}

uint32_t read_blob(qodccache *c, int32_t pos, void **data, uint32_t *len) {
  *data = nullptr;
  *len = 0;
  uint32_t n = 0;
  uint32_t rc = blob_length(c, pos, &n);
  if (rc || n == 0) return rc;
  void *buf = memory::hook_alloc(c->ctx, n, QODC_NOMEM);
  if (!buf) {
    if (qoxercode(c->ctx) != QODC_NOMEM) qoxer0push(c->ctx, QODC_NOMEM);
    return qoxercode(c->ctx);
  }
  rc = data_read(c, int64_t{pos} + 4, buf, n);
  if (rc) {
    memory::hook_free(c->ctx, buf);
    return rc;
  }
  *data = buf;
  *len = n;
  return 0;
}

// Puts identifier i into the first 4 bytes of part i's column buffer and,
// when key is given, of the key's part i.
uint32_t put_ids(qodccache *c, uint16_t n, const qodcbva *parts, const uint32_t *ids,
                 qodckey *key) {
  if (key && key->numbva_qodckey < n) return push(c->ctx, QODC_TOOLONG);
  for (uint16_t i = 0; i < n; ++i) {
    qodccol *col = parts[i].col_qodcbva;
    if (!col) return push(c->ctx, QODC_MISSING);
    if (!col->buf_qodccol) return push(c->ctx, QODC_NOBUF);
    if (col->maxlen_qodccol < 4) return push(c->ctx, QODC_TOOLONG);
    std::memcpy(col->buf_qodccol, &ids[i], 4);
    if (key) {
      qodcbva *p = &key->bva_qodckey[i];
      if (!p->val_qodcbva) return push(c->ctx, QODC_NOBUF);
      if (!p->col_qodcbva || col->len_qodccol > p->col_qodcbva->maxlen_qodccol)
        return push(c->ctx, QODC_TOOLONG);
      std::memcpy(p->val_qodcbva, &ids[i], 4);
      p->len_qodcbva = col->ind_qodccol == -1 ? 0 : col->len_qodccol;
      p->valnul_qodcbva = col->ind_qodccol;
    }
  }
  return 0;
}

// The blob position of the identifiers in the cursor's index (through the
// cursor's key) or, without a cursor, in the given index (through its
// template key).
uint32_t find_blob(qodccache *c, qodccurs *cur, const qodcidx *idx, uint16_t n,
                   const qodcbva *parts, const uint32_t *ids, int32_t *pos) {
  *pos = -1;
  qodckey *key;
  if (cur) {
    if (cur->index_qodccurs < 0) return push(c->ctx, QODC_MISSING);
    idx = &c->thd[cur->thread_qodccurs].idx[cur->index_qodccurs];
    key = cur->key_qodccurs;
  } else {
    if (!idx) return 0;
    key = idx->key_qodcidx;
    key->numlevsize_qodckey = idx->nlvl_qodcidx;
  }
  uint32_t rc = put_ids(c, n, parts, ids, key);
  if (rc) return rc;
  int32_t count = 0;
  rc = find_chain(c, idx, key, 1, &count, pos);
  if (rc) return rc;
  if (cur) cur->count_qodccurs = count;
  return 0;
}

}  // namespace
}  // namespace qo::datacache

using namespace qo::datacache;

extern "C" {

QO_API uint32_t qodcmsfpblb(qodccache *c, const void *data, uint32_t len, int32_t *pos) {
  if (*pos == -1) return append_blob(c, data, len, pos);
  uint32_t old = 0;
  uint32_t rc = blob_length(c, *pos, &old);
  if (rc) return rc;
  if (len <= old) return write_blob(c, *pos, data, len);
  return append_blob(c, data, len, pos);
}

QO_API uint32_t qodcmrfpblb(qodccache *c, int32_t pos, void **data, uint32_t *len) {
  return read_blob(c, pos, data, len);
}

QO_API uint32_t qodckfblb(qodccache *c, qodccurs *cur, uint16_t n, const qodcbva *parts,
                          const uint32_t *ids, int32_t *pos) {
  *pos = -1;
  if (!cur) return 0;
  return find_blob(c, cur, nullptr, n, parts, ids, pos);
}

QO_API uint32_t qodcmsblb(qodccache *c, qodccurs *cur, uint16_t thread, int16_t index,
                          uint16_t n, const qodcbva *parts, const uint32_t *ids, const void *data,
                          uint32_t len, qodccurs **out) {
  qodcthd *t = thread_of(c, thread);
  if (!t) return qoxercode(c->ctx);
  if (index < 0 || index >= t->nidx) return qo::push(c->ctx, QODC_MISSING);
  qodcidx *idx = &t->idx[index];
  if (idx->kind_qodcidx != QODC_RANDOM) return qo::push(c->ctx, QODC_KIND);
  int32_t pos;
  uint32_t rc = find_blob(c, cur, idx, n, parts, ids, &pos);
  if (rc) return rc;
  t->blob = 1;
  rc = put_ids(c, n, parts, ids, nullptr);
  if (rc) return rc;
  if (pos < 0) {
    // The blob goes first, so the index entry made next names stored bytes.
    rc = append_blob(c, data, len, &pos);
    if (rc) return rc;
    uint16_t depths[256];
    qo::memory::HookPtr<uint16_t> many(c->ctx);
    uint16_t *d = depths;
    if (t->nidx > 256) {
      many.reset(qo::memory::hook_new_array<uint16_t>(c->ctx, t->nidx, QODC_NOMEM));
      if (!many) return qoxercode(c->ctx);
      d = many.get();
    }
    for (uint16_t i = 0; i < t->nidx; ++i) d[i] = 2;
    int32_t at;
    rc = store_row(c, thread, d, false, pos, &at);
    if (rc) return rc;
  } else {
    uint32_t old = 0;
    rc = blob_length(c, pos, &old);
    if (rc) return rc;
    if (len <= old) {
      rc = write_blob(c, pos, data, len);
      if (rc) return rc;
    } else {
      int32_t np;
      rc = append_blob(c, data, len, &np);
      if (rc) return rc;
      const qodckey *key = cur ? cur->key_qodccurs : idx->key_qodcidx;
      rc = repoint_chain(c, idx, key, np);
      if (rc) return rc;
    }
  }
  if (!cur) {
    rc = new_cursor(c, nullptr, thread, index, 0, -1, &cur);
    if (rc) return rc;
  }
  if (out) *out = cur;
  return 0;
}

QO_API uint32_t qodcmrblb(qodccache *c, qodccurs *cur, uint16_t n, const qodcbva *parts,
                          const uint32_t *ids, void **data, uint32_t *len) {
  *data = nullptr;
  if (len) *len = 0;
  if (!cur) return 0;
  int32_t pos;
  uint32_t rc = find_blob(c, cur, nullptr, n, parts, ids, &pos);
  if (rc || pos < 0) return rc;
  uint32_t n2;
  rc = read_blob(c, pos, data, &n2);
  if (!rc && len) *len = n2;
  return rc;
}

}  // extern "C"

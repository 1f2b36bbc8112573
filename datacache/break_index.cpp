// The break index: group boundaries found while reading, nothing stored.
//
// A break cursor walks its thread's records in storage order; its key holds
// the values of the group it stands in, and a record whose values differ on
// the levels being read ends the group.  The search looks at the record
// after the last one delivered, reads its key values into the index's
// record key (through a map from the thread's columns to the key's parts,
// so only the key's columns are copied), and decides from the first level
// that differs whether that record starts the group asked for.
//
// Levels are numbered within the index (its first level is 0), as for the
// other kinds.  Modes other than 0, 1 and 2 are searched as mode 0.
#include <cstring>

#include "datacache/cache_internal.h"

namespace qo::datacache {
namespace {

using memory::hook_free;
using memory::hook_new;
using memory::hook_new_array;

BreakIndex *state(const qodcidx *idx) { return static_cast<BreakIndex *>(idx->ext_qodcidx); }

// Reads the key values of the record at pos into the record key.
uint32_t read_values(qodccache *c, qodcthd *t, const qodcidx *idx, int32_t pos) {
  BreakIndex *b = state(idx);
  uint8_t hdr[QODC_RECHDR];
  const uint32_t rowlen = t->rowlen;  // the loaded row's, not this record's
  uint32_t rc = qodcdrbv(c, t, b->map, pos, hdr);
  t->rowlen = rowlen;
  if (rc) return rc;
  // Parts over a column another part already receives take its value.
  qodckey *k = b->rec;
  for (uint16_t j = 0; j < k->numbva_qodckey; ++j) {
    const int32_t col = b->colof[j];
    if (col < 0) continue;
    const qodcbva *from = b->map[col];
    qodcbva *to = &k->bva_qodckey[j];
    if (from == to) continue;
    const uint32_t n = value_bytes(from);
    if (n) std::memcpy(to->val_qodcbva, from->val_qodcbva, n);
    to->len_qodcbva = from->len_qodcbva;
    to->valnul_qodcbva = from->valnul_qodcbva;
  }
  return 0;
}

}  // namespace

uint32_t brk_build(qodccache *c, const qodcthd *t, qodcidx *idx) {
  BreakIndex *b = hook_new<BreakIndex>(c->ctx, QODC_NOMEM);
  if (!b) return nomem(c->ctx);
  idx->ext_qodcidx = b;
  uint32_t rc = copy_key(c, idx->key_qodcidx, &b->rec);
  if (rc) return rc;
  qodckey *k = b->rec;
  for (uint16_t j = 0; j < k->numbva_qodckey; ++j) k->bva_qodckey[j].len_qodcbva = 0;
  if (t->ncol) {
    b->map = hook_new_array<qodcbva *>(c->ctx, t->ncol, QODC_NOMEM);
    if (!b->map) return nomem(c->ctx);
  }
  if (k->numbva_qodckey) {
    b->colof = hook_new_array<int32_t>(c->ctx, k->numbva_qodckey, QODC_NOMEM);
    if (!b->colof) return nomem(c->ctx);
  }
  for (uint16_t j = 0; j < k->numbva_qodckey; ++j) {
    b->colof[j] = -1;
    for (uint16_t col = 0; col < t->ncol; ++col)
      if (t->col[col] == k->bva_qodckey[j].col_qodcbva) {
        b->colof[j] = col;
        if (!b->map[col]) b->map[col] = &k->bva_qodckey[j];
        break;
      }
  }
  return 0;
}

void brk_free(qodccache *c, qodcidx *idx) {
  BreakIndex *b = state(idx);
  if (!b) return;
  free_key(c, b->rec, true);
  hook_free(c->rctx, b->map);
  hook_free(c->rctx, b->colof);
}

uint32_t brk_search(qodccache *c, qodccurs *cur, uint16_t L, uint32_t M, int32_t *status) {
  qodcthd *t = thread_of(c, cur->thread_qodccurs);
  if (!t) return qoxercode(c->ctx);
  const qodcidx *idx = &t->idx[cur->index_qodccurs];
  BreakIndex *b = state(idx);
  qodcpos *st = cur->pos_qodccurs;
  if (!b || !st || !cur->key_qodccurs) return push(c->ctx, QODC_MISSING);
  if (M > 2) M = 0;
  *status = -1;
  // The record to look at.
  int32_t r = st->word2;
  if (r < 0) {
    if (st->word1 >= 0) {
      uint8_t hdr[QODC_RECHDR];
      const int64_t at = st->word1;
      if (at + QODC_RECHDR > c->dend) return push(c->ctx, QODC_BADPAGE);
      const uint32_t rc = data_read(c, at, hdr, QODC_RECHDR);
      if (rc) return rc;
      r = gets32(hdr, 8);
    } else {
      r = t->first;
    }
  }
  if (r < 0) {
    st->first = -1;
    return 0;
  }
  uint32_t rc = read_values(c, t, idx, r);
  if (rc) return rc;
  const qodcidx v = level_view(idx);
  const uint16_t last = static_cast<uint16_t>(idx->nlvl_qodcidx - 1);
  const uint16_t upto = L < last ? L : last;
  uint32_t changed = 0;
  uint16_t level = 0;
  uint32_t copy = L;
  if (M == 0) {
    if (L > 0) {
      rc = qodckcbva(c, &v, cur->key_qodccurs, b->rec, 0, static_cast<uint16_t>(L - 1 < last ? L - 1 : last),
                     &changed, &level);
      if (rc) return rc;
      if (changed) *status = -1;
    }
  } else {
    rc = qodckcbva(c, &v, cur->key_qodccurs, b->rec, 0, upto, &changed, &level);
    if (rc) return rc;
    if (M == 1 && (!changed || level != L)) {
      *status = -2;
      st->first = -1;
      return 0;
    }
    if (M == 2) {
      if (changed) {
        st->first = -1;
        return 0;
      }
      copy = L + 1u;
    }
  }
  if (M == 0 && changed) {
    st->first = -1;
    return 0;
  }
  if (copy <= last) {
    rc = qodcbbv2bv(c, &v, b->rec, cur->key_qodccurs, static_cast<uint16_t>(copy), last);
    if (rc) return rc;
  }
  *status = 0;
  cur->nread_qodccurs = 0;
  cur->count_qodccurs = 0;
  cur->cur_qodccurs = 0;
  cur->next_qodccurs = cur->pnext_qodccurs = -1;
  st->first = r;
  return 0;
}

uint32_t brk_changed(qodccache *c, const qodcidx *idx, const qodckey *key, uint16_t L,
                     bool *changed) {
  const qodcidx v = level_view(idx);
  const uint16_t last = static_cast<uint16_t>(idx->nlvl_qodcidx - 1);
  uint32_t ch = 0;
  uint16_t level = 0;
  const uint32_t rc = qodcbcbvcl(c, &v, key, 0, L < last ? L : last, &ch, &level);
  *changed = ch != 0;
  return rc;
}

}  // namespace qo::datacache

using namespace qo::datacache;

extern "C" {

QO_API uint32_t qodcbtsrch(qodccache *cache, qodccurs *curs, uint16_t level, uint32_t mode,
                           int32_t *status) {
  if (!cache) return QODC_MISSING;
  if (!curs || !status || curs->index_qodccurs < 0 || !cache->thd ||
      curs->thread_qodccurs >= cache->nthd ||
      curs->index_qodccurs >= cache->thd[curs->thread_qodccurs].nidx ||
      cache->thd[curs->thread_qodccurs].idx[curs->index_qodccurs].kind_qodcidx != QODC_BREAK)
    return qo::push(cache->ctx, QODC_MISSING);
  return brk_search(cache, curs, level, mode, status);
}

}  // extern "C"

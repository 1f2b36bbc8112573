// The sequential index: the group structure of rows that arrive already
// ordered, recorded in arrival order without any search by value.
//
// Each level holds lists of entries, one list per entry of the level above
// (word 8 of that entry names the list's first page); the pages of a list
// are linked through the header's sibling words.  A row appends an entry
// on every level from the first one whose value differs from the previous
// row's (the change level) down to the last, and its record joins the
// chain of the last level's current entry.  The index keeps, per level,
// the first page and entry (the very first group) and the current page and
// entry (the newest group), and a copy of the last row's values to detect
// the change level.
//
// Levels are numbered within the index: its first level is 0 whatever the
// thread's other indexes are; only the chain slot of the last level is
// offset by the index's slot base.  The very first row starts every level,
// even when its values equal the empty values the last key starts with.
//
// The levels are processed deepest first so that a list started on a level
// is complete, and its position known, before the entry of the level above
// that names it is written.  One page buffer (A) serves all of them: each
// level's page is read, changed and written before the next level's.
#include <cstring>
#include <initializer_list>

#include "datacache/cache_internal.h"

namespace qo::datacache {
namespace {

using memory::hook_free;
using memory::hook_new;
using memory::hook_new_array;

SeqIndex *state(const qodcidx *idx) { return static_cast<SeqIndex *>(idx->ext_qodcidx); }

uint16_t last_level(const qodcidx *idx) { return static_cast<uint16_t>(idx->nlvl_qodcidx - 1); }

// Copies the level's values from the index's parts into the template key.
void fill_template(qodcidx *idx) {
  qodckey *key = idx->key_qodcidx;
  for (uint16_t k = 0; k < key->numbva_qodckey && k < idx->nbva_qodcidx; ++k) {
    const qodcbva &s = idx->bva_qodcidx[k];
    qodcbva &d = key->bva_qodckey[k];
    const uint32_t n = value_bytes(&s);
    if (n) std::memcpy(d.val_qodcbva, s.val_qodcbva, n);
    d.len_qodcbva = s.len_qodcbva;
    d.valnul_qodcbva = s.valnul_qodcbva;
  }
}

uint32_t unpack_level(qodccache *c, const uint8_t *page, uint32_t e, qodckey *key, uint16_t L) {
  const LevelParts lp = level_parts(key, L);
  if (lp.n != get16(page, pg::kParts)) return push(c->ctx, QODC_BADPAGE);
  if (!lp.n) return 0;
  return unpack(c, page, e, key->bva_qodckey + lp.first);
}

// A new, empty page of level L at the index end, in buffer A; the end
// moves past it.  The caller sets its siblings and parent and writes it.
uint32_t make_page(qodccache *c, const qodcidx *idx, uint16_t L, int32_t *pos) {
  const uint16_t size = level_size(idx, L);
  if (!fits(c, c->iend, size)) return push(c->ctx, QODC_FULL);
  *pos = c->iend;
  c->iend += size;
  new_page(idx, L, *pos, c->bufa);
  return 0;
}

// Appends the record at rpos to the chain of entry e of the last-level
// page in A and writes the page.
uint32_t join_chain(qodccache *c, qodcthd *t, const qodcidx *idx, uint32_t e, int32_t rpos) {
  return append_to_chain(c, t, c->bufa, e, idx->base_qodcidx + last_level(idx), rpos);
}

// Reads the level's current entry's page into A; false in *have when the
// level has none.
uint32_t load_current(qodccache *c, const qodcidx *idx, uint16_t L, bool *have) {
  const SeqIndex *s = state(idx);
  *have = s->cpage[L] >= 0;
  if (!*have) return 0;
  return read_page(c, idx, L, s->cpage[L], c->bufa, false);
}

}  // namespace

uint32_t seq_build(qodccache *c, qodcidx *idx) {
  SeqIndex *s = hook_new<SeqIndex>(c->ctx, QODC_NOMEM);
  if (!s) return nomem(c->ctx);
  idx->ext_qodcidx = s;
  const uint16_t n = idx->nlvl_qodcidx;
  s->arrays = hook_new_array<int32_t>(c->ctx, 4u * n, QODC_NOMEM);
  if (!s->arrays) return nomem(c->ctx);
  for (uint32_t k = 0; k < 4u * n; ++k) s->arrays[k] = -1;
  s->fpage = s->arrays;
  s->fentry = s->arrays + n;
  s->cpage = s->arrays + 2 * n;
  s->centry = s->arrays + 3 * n;
  for (qodckey **k : {&s->first, &s->last}) {
    const uint32_t rc = copy_key(c, idx->key_qodcidx, k);
    if (rc) return rc;
    for (uint16_t j = 0; j < (*k)->numbva_qodckey; ++j) {
      (*k)->bva_qodckey[j].len_qodcbva = 0;
      (*k)->bva_qodckey[j].set_qodcbva = 0;
    }
  }
  return 0;
}

void seq_free(qodccache *c, qodcidx *idx) {
  SeqIndex *s = state(idx);
  if (!s) return;
  free_key(c, s->first, true);
  free_key(c, s->last, true);
  hook_free(c->rctx, s->arrays);
}

int64_t seq_growth(const qodcidx *idx) {
  // At most one new page per level: a new list starts empty, and an entry
  // that overflows its page starts a page of its own.
  int64_t sum = 0;
  for (uint16_t L = 0; L < idx->nlvl_qodcidx; ++L) sum += level_size(idx, L);
  return sum;
}

uint32_t seq_current(qodccache *c, const qodcidx *idx, uint16_t L, int32_t *result) {
  if (!idx->ext_qodcidx || L >= idx->nlvl_qodcidx || !c->bufa) return push(c->ctx, QODC_MISSING);
  bool have;
  const uint32_t rc = load_current(c, idx, L, &have);
  if (rc) return rc;
  *result = have ? 0 : -1;
  return 0;
}

uint32_t seq_new_list(qodccache *c, qodcidx *idx, uint16_t L) {
  SeqIndex *s = state(idx);
  if (!s || L >= idx->nlvl_qodcidx || !c->bufa) return push(c->ctx, QODC_MISSING);
  int32_t pos = -1;
  const uint32_t rc = make_page(c, idx, L, &pos);
  if (rc) return rc;
  s->cpage[L] = pos;
  s->centry[L] = -1;
  return 0;
}

uint32_t seq_append(qodccache *c, qodcidx *idx, uint16_t L) {
  SeqIndex *s = state(idx);
  if (!s || L >= idx->nlvl_qodcidx || !c->bufa || !c->bufk) return push(c->ctx, QODC_MISSING);
  const qodckey *key = idx->key_qodcidx;
  uint8_t *a = c->bufa;
  const uint32_t k = packed_size(key, L);
  if (uint64_t{k} + QODC_SLOT + QODC_PAGEHDR > pg::size(a)) return push(c->ctx, QODC_KEYSIZE);
  uint32_t rc;
  if (get16(a, pg::kFree) < k + QODC_SLOT) {
    // The list continues on a new page after this one.
    const int32_t full = gets32(a, pg::kPos);
    if (!fits(c, c->iend, level_size(idx, L))) return push(c->ctx, QODC_FULL);
    puts32(a, pg::kRsib, c->iend);
    rc = write_page(c, a);
    if (rc) return rc;
    int32_t pos = -1;
    rc = make_page(c, idx, L, &pos);
    if (rc) return rc;
    puts32(a, pg::kLsib, full);
    puts32(a, pg::kRsib, -1);
    puts32(a, pg::kParent, L ? s->cpage[L - 1] : -1);
  }
  rc = pack(c, key, L, c->bufk);
  if (rc) return rc;
  append_entry(a, -1, -1, -1, 0, c->bufk, k);
  const uint16_t e = static_cast<uint16_t>(pg::entries(a) - 1);
  // The first page of level 0 is set last of all by the first row.
  const bool first_row = s->fpage[0] < 0;
  rc = unpack_level(c, a, e, s->last, L);
  if (rc) return rc;
  s->cpage[L] = gets32(a, pg::kPos);
  s->centry[L] = e;
  if (first_row && s->fpage[L] < 0) {
    s->fpage[L] = s->cpage[L];
    s->fentry[L] = e;
    rc = unpack_level(c, a, e, s->first, L);
    if (rc) return rc;
  }
  return 0;
}

uint32_t seq_store(qodccache *c, qodcthd *t, qodcidx *idx, int32_t rpos) {
  SeqIndex *s = state(idx);
  if (!s || !c->bufa) return push(c->ctx, QODC_MISSING);
  fill_template(idx);
  const uint16_t last = last_level(idx);
  const bool first_row = s->cpage[0] < 0;
  uint32_t cl = idx->nlvl_qodcidx;  // no level changes
  if (first_row) {
    cl = 0;
  } else {
    const qodcidx v = level_view(idx);
    uint32_t changed = 0;
    uint16_t level = 0;
    const uint32_t rc = qodckcbva(c, &v, s->last, idx->key_qodcidx, 0, last, &changed, &level);
    if (rc) return rc;
    if (changed) cl = level;
  }
  // Every level above the change level must have its current entry.
  for (uint16_t L = 0; L < cl && L <= last; ++L)
    if (s->cpage[L] < 0 || s->centry[L] < 0) return push(c->ctx, QODC_BADPAGE);
  bool child_new = false;
  int32_t child_first = -1;
  for (int32_t Li = last; Li >= 0; --Li) {
    const uint16_t L = static_cast<uint16_t>(Li);
    if (L < cl && !child_new && L != last) break;  // nothing changes up here
    bool have;
    uint32_t rc = load_current(c, idx, L, &have);
    if (rc) return rc;
    bool started = false;
    int32_t list_first = -1;
    if (L >= cl) {
      if (L > cl || !have) {
        rc = seq_new_list(c, idx, L);
        if (rc) return rc;
        started = true;
        list_first = s->cpage[L];
      }
      rc = seq_append(c, idx, L);
      if (rc) return rc;
    }
    const int32_t e = s->centry[L];
    if (e < 0 || e >= pg::entries(c->bufa)) return push(c->ctx, QODC_BADPAGE);
    if (child_new) pg::set_word(c->bufa, static_cast<uint32_t>(e), 8, child_first);
    if (L == last) {
      rc = join_chain(c, t, idx, static_cast<uint32_t>(e), rpos);
    } else {
      rc = write_page(c, c->bufa);
    }
    if (rc) return rc;
    if (started) {
      child_new = true;
      child_first = list_first;
    } else {
      child_new = false;
    }
  }
  return 0;
}

uint32_t seq_search(qodccache *c, qodccurs *cur, uint16_t T, uint16_t S, uint32_t M, int32_t P,
                    int32_t *status) {
  qodcthd *t = thread_of(c, cur->thread_qodccurs);
  if (!t) return qoxercode(c->ctx);
  const qodcidx *idx = &t->idx[cur->index_qodccurs];
  const SeqIndex *s = state(idx);
  qodcpos *st = cur->pos_qodccurs;
  if (!s || !st || !st->ptr1 || !st->ptr2 || !cur->key_qodccurs || !c->bufa)
    return push(c->ctx, QODC_MISSING);
  if (M > 2) M = 0;
  auto *pages = static_cast<int32_t *>(st->ptr1);
  auto *entries = static_cast<int32_t *>(st->ptr2);
  const uint16_t last = last_level(idx);
  uint8_t *a = c->bufa;
  *status = -1;
  for (uint16_t L = S; L <= last; ++L) {
    uint32_t rc;
    const bool repos = (M == 0 && T <= L) || (M != 0 && T < L);
    if (repos) {
      const int32_t page = L == 0 ? s->fpage[0] : P;
      if (page < 0) return 0;
      rc = read_page(c, idx, L, page, a, false);
      if (rc) return rc;
      if (pg::entries(a) == 0) return 0;
      pages[L] = page;
      entries[L] = 0;
      rc = unpack_level(c, a, 0, cur->key_qodccurs, L);
      if (rc) return rc;
    } else if (M == 1 && L == T) {
      if (pages[L] < 0) return 0;
      rc = read_page(c, idx, L, pages[L], a, false);
      if (rc) return rc;
      int32_t e = entries[L] + 1;
      if (e >= pg::entries(a)) {
        const int32_t next = gets32(a, pg::kRsib);
        if (next < 0) {
          *status = -2;
          return 0;
        }
        rc = read_page(c, idx, L, next, a, false);
        if (rc) return rc;
        if (pg::entries(a) == 0) {
          *status = -2;
          return 0;
        }
        e = 0;
      }
      rc = unpack_level(c, a, static_cast<uint32_t>(e), cur->key_qodccurs, L);
      if (rc) return rc;
      pages[L] = gets32(a, pg::kPos);
      entries[L] = e;
    } else {
      if (pages[L] < 0) return 0;
      rc = read_page(c, idx, L, pages[L], a, false);
      if (rc) return rc;
      if (entries[L] < 0 || entries[L] >= pg::entries(a)) return push(c->ctx, QODC_BADPAGE);
    }
    const uint32_t e = static_cast<uint32_t>(entries[L]);
    if (L < last) {
      const uint16_t n = static_cast<uint16_t>(L + 1);
      const bool next_repos = (M == 0 && T <= n) || (M != 0 && T < n);
      P = next_repos ? pg::word(a, e, 8) : -1;
      continue;
    }
    cur->count_qodccurs = static_cast<int32_t>(get32(a, pg::slot(e) + 12));
    cur->nread_qodccurs = 0;
    cur->cur_qodccurs = 0;
    cur->next_qodccurs = cur->pnext_qodccurs = -1;
    st->first = pg::word(a, e, 0);
    *status = 0;
  }
  return 0;
}

uint32_t seq_prepare(qodccache *c, const qodcidx *idx, qodccurs *cur) {
  qodcpos *st = cur->pos_qodccurs;
  const uint16_t n = idx->nlvl_qodcidx;
  st->nlvl = n;
  if (!st->ptr1) st->ptr1 = hook_new_array<int32_t>(c->ctx, n, QODC_NOMEM);
  if (!st->ptr1) return nomem(c->ctx);
  if (!st->ptr2) st->ptr2 = hook_new_array<int32_t>(c->ctx, n, QODC_NOMEM);
  if (!st->ptr2) return nomem(c->ctx);
  for (uint16_t L = 0; L < n; ++L) {
    static_cast<int32_t *>(st->ptr1)[L] = -1;
    static_cast<int32_t *>(st->ptr2)[L] = -1;
  }
  return 0;
}

}  // namespace qo::datacache

using namespace qo::datacache;

namespace {

qodcidx *seq_index_of(qodccache *c, qodcthd *t, qodcidx *idx) {
  if (!c || !t || !idx || idx->kind_qodcidx != QODC_SEQUENTIAL || !idx->ext_qodcidx) {
    if (c) qoxer0push(c->ctx, QODC_MISSING);
    return nullptr;
  }
  return idx;
}

}  // namespace

extern "C" {

QO_API uint32_t qodcsikys(qodccache *cache, qodcthd *thd, qodcidx *idx) {
  if (!seq_index_of(cache, thd, idx)) return cache ? qoxercode(cache->ctx) : QODC_MISSING;
  return seq_store(cache, thd, idx, cache->dend);
}

QO_API uint32_t qodcstsrch(qodccache *cache, qodccurs *curs, uint16_t target, uint16_t start,
                           uint32_t reserved, uint32_t mode, int32_t head, int32_t *status) {
  (void)reserved;
  if (!cache) return QODC_MISSING;
  if (!curs || !status || curs->index_qodccurs < 0 || !cache->thd ||
      curs->thread_qodccurs >= cache->nthd ||
      curs->index_qodccurs >= cache->thd[curs->thread_qodccurs].nidx ||
      cache->thd[curs->thread_qodccurs].idx[curs->index_qodccurs].kind_qodcidx != QODC_SEQUENTIAL)
    return qo::push(cache->ctx, QODC_MISSING);
  return seq_search(cache, curs, target, start, mode, head, status);
}

QO_API uint32_t qodcslcur(qodccache *cache, qodcthd *thd, qodcidx *idx, uint16_t level,
                          int32_t *result) {
  if (!seq_index_of(cache, thd, idx) || !result) return cache ? qoxercode(cache->ctx) : QODC_MISSING;
  return seq_current(cache, idx, level, result);
}

QO_API uint32_t qodcslnew(qodccache *cache, qodcthd *thd, qodcidx *idx, uint16_t level) {
  if (!seq_index_of(cache, thd, idx)) return cache ? qoxercode(cache->ctx) : QODC_MISSING;
  return seq_new_list(cache, idx, level);
}

QO_API uint32_t qodcslapp(qodccache *cache, qodcthd *thd, qodcidx *idx, uint16_t level) {
  if (!seq_index_of(cache, thd, idx)) return cache ? qoxercode(cache->ctx) : QODC_MISSING;
  return seq_append(cache, idx, level);
}

QO_API uint32_t qodcslemp(qodccache *cache, qodcthd *thd, qodcidx *idx, uint16_t level,
                          uint32_t *empty) {
  if (!seq_index_of(cache, thd, idx) || !empty) return cache ? qoxercode(cache->ctx) : QODC_MISSING;
  if (level >= idx->nlvl_qodcidx) return qo::push(cache->ctx, QODC_MISSING);
  *empty = static_cast<SeqIndex *>(idx->ext_qodcidx)->cpage[level] < 0;
  return 0;
}

QO_API uint32_t qodcslhemp(qodccache *cache, qodcidx *idx, uint16_t level, uint32_t *empty) {
  (void)level;
  if (!cache) return QODC_MISSING;
  if (!idx || idx->kind_qodcidx != QODC_SEQUENTIAL || !idx->ext_qodcidx || !empty)
    return qo::push(cache->ctx, QODC_MISSING);
  // The index's own first level, whatever its slot base.
  *empty = static_cast<SeqIndex *>(idx->ext_qodcidx)->cpage[0] < 0;
  return 0;
}

}  // extern "C"

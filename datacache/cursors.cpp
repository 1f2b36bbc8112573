// Cursors: walks over a thread's records in storage order or over the
// records of one key of an index, and the key operations through them.
//
// A cursor remembers where it stands (current record, next record, the
// record its last read delivered) and, when indexed, its own deep copy of
// a key checked against the index's parts.  Every read sets the delivered
// record as "previous next", so a copy's first read gives the source's
// current record again.  Released indexed cursors wait in their index's
// pool; a copy reuses one only when its key has the shape of the source's,
// so a reused key's buffers always fit the values copied into them.
#include <cstring>

#include "datacache/cache_internal.h"

namespace qo::datacache {
namespace {

using memory::hook_free;
using memory::hook_new;

qodcidx *index_of(qodccache *c, const qodccurs *cur) {
  if (cur->index_qodccurs < 0) return nullptr;
  return &c->thd[cur->thread_qodccurs].idx[cur->index_qodccurs];
}

// Levels of the cursor's key that the index covers.
uint16_t covered(const qodcidx *idx, const qodckey *key) {
  return key->numlevsize_qodckey < idx->nlvl_qodcidx ? key->numlevsize_qodckey
                                                     : idx->nlvl_qodcidx;
}

// The depth that decides whether a loaded record qualifies.
uint16_t depth_of(const qodcthd *t, const qodccurs *cur) {
  if (cur->index_qodccurs < 0) return get16(t->hdr, 14);
  return t->depth[cur->index_qodccurs];
}

// The successor of the record loaded in the thread.
int32_t successor(const qodcthd *t, const qodcidx *idx, const qodccurs *cur) {
  if (!idx) return gets32(t->hdr, 8);
  switch (idx->kind_qodcidx) {
    case QODC_RANDOM: {
      const uint16_t m = covered(idx, cur->key_qodccurs);
      if (m == 0) return -1;
      return t->chain[idx->base_qodcidx + m - 1];
    }
    case QODC_SEQUENTIAL:
      // Records are chained under the last level's entries only.
      return t->chain[idx->base_qodcidx + idx->nlvl_qodcidx - 1];
    default:
      return gets32(t->hdr, 8);
  }
}

void link_cursor(qodccache *c, qodccurs *cur) {
  cur->link_qodccurs = c->curs;
  c->curs = cur;
}

bool unlink_cursor(qodccache *c, qodccurs *cur) {
  for (qodccurs **p = &c->curs; *p; p = &(*p)->link_qodccurs)
    if (*p == cur) {
      *p = cur->link_qodccurs;
      cur->link_qodccurs = nullptr;
      return true;
    }
  return false;
}

// Gives a key the index's page sizes when it has none.
uint32_t give_sizes(qodccache *c, const qodcidx *idx, qodckey *key) {
  if (key->levsize_qodckey) return 0;
  const uint16_t n = key->numlevsize_qodckey ? key->numlevsize_qodckey : idx->nlvl_qodcidx;
  key->levsize_qodckey = memory::hook_new_array<uint16_t>(c->ctx, n, QODC_NOMEM);
  if (!key->levsize_qodckey) return nomem(c->ctx);
  for (uint16_t L = 0; L < n; ++L)
    key->levsize_qodckey[L] = L < idx->nlvl_qodcidx ? level_size(idx, L) : 0;
  key->numlevsize_qodckey = n;
  return 0;
}

uint32_t read_at(qodccache *c, qodcthd *t, int32_t pos) { return qodcdrd(c, t, pos); }

}  // namespace

void destroy_cursor(qodccache *c, qodccurs *cur) {
  if (!cur) return;
  free_key(c, cur->key_qodccurs, true);
  if (cur->pos_qodccurs) {
    hook_free(c->rctx, cur->pos_qodccurs->ptr1);
    hook_free(c->rctx, cur->pos_qodccurs->ptr2);
    hook_free(c->rctx, cur->pos_qodccurs);
  }
  hook_free(c->rctx, cur);
}

uint32_t new_cursor(qodccache *c, const qodckey *key, uint16_t thread, int16_t index,
                    int32_t start, int32_t next, qodccurs **out) {
  qodcthd *t = thread_of(c, thread);
  if (!t) return qoxercode(c->ctx);
  qodcidx *idx = nullptr;
  if (index >= 0) {
    if (index >= t->nidx) return push(c->ctx, QODC_MISSING);
    idx = &t->idx[index];
    if (key) {
      uint16_t levels;
      const uint32_t rc = check_key(c, idx, key, &levels);
      if (rc) return rc;
    }
  }
  qodccurs *cur = hook_new<qodccurs>(c->ctx, QODC_NOMEM);
  if (!cur) return nomem(c->ctx);
  cur->cache_qodccurs = c;
  cur->thread_qodccurs = thread;
  cur->index_qodccurs = index;
  cur->cur_qodccurs = 0;
  cur->pnext_qodccurs = -1;
  if (!idx) {
    cur->nread_qodccurs = start;
    cur->next_qodccurs = start >= 1 ? next : -1;
    cur->count_qodccurs = t->nrec;
    link_cursor(c, cur);
    *out = cur;
    return 0;
  }
  cur->next_qodccurs = -1;
  cur->pos_qodccurs = hook_new<qodcpos>(c->ctx, QODC_NOMEM);
  uint32_t rc = 0;
  if (!cur->pos_qodccurs) {
    rc = nomem(c->ctx);
  } else {
    cur->pos_qodccurs->first = -1;
    rc = copy_key(c, key ? key : idx->key_qodcidx, &cur->key_qodccurs);
    if (!rc && key) rc = give_sizes(c, idx, cur->key_qodccurs);
    if (!rc && idx->kind_qodcidx == QODC_SEQUENTIAL) rc = seq_prepare(c, idx, cur);
    if (!rc && idx->kind_qodcidx != QODC_RANDOM) {
      cur->pos_qodccurs->word1 = cur->pos_qodccurs->word2 = -1;
      if (!key) {
        // The template's values with every length 0; the kind's search from
        // the index's first level in mode 0 puts it on the very first group.
        for (uint16_t k = 0; k < cur->key_qodccurs->numbva_qodckey; ++k) {
          cur->key_qodccurs->bva_qodckey[k].len_qodcbva = 0;
          cur->key_qodccurs->bva_qodckey[k].set_qodcbva = 0;
        }
        int32_t status;
        rc = idx->kind_qodcidx == QODC_SEQUENTIAL ? seq_search(c, cur, 0, 0, 0, -1, &status)
                                                  : brk_search(c, cur, 0, 0, &status);
      }
    } else if (!rc && !key) {
      int32_t first, count;
      for (uint16_t k = 0; k < cur->key_qodccurs->numbva_qodckey; ++k)
        cur->key_qodccurs->bva_qodckey[k].len_qodcbva = 0;
      rc = first_key(c, idx, cur->key_qodccurs, &first, &count);
      if (!rc) cur->count_qodccurs = count;
    }
  }
  if (rc) {
    destroy_cursor(c, cur);
    return rc;
  }
  link_cursor(c, cur);
  *out = cur;
  return 0;
}

}  // namespace qo::datacache

using namespace qo::datacache;

extern "C" {

QO_API uint32_t qodcfnwcurs(qodccache *cache, const qodckey *key, uint16_t thread, int16_t index,
                            int32_t start, int32_t next, qodccurs **out) {
  if (!cache || !out) return 0;
  return new_cursor(cache, key, thread, index, start, next, out);
}

QO_API uint32_t qodcfcpcurs(qodccache *c, const qodccurs *src, qodccurs **out) {
  if (!src) return qo::push(c->ctx, QODC_MISSING);
  qodccurs *cur = nullptr;
  qodcidx *idx = index_of(c, src);
  if (idx) {
    for (qodccurs **p = &idx->pool_qodcidx; *p; p = &(*p)->link_qodccurs)
      if ((*p)->key_qodccurs && same_shape((*p)->key_qodccurs, src->key_qodccurs)) {
        cur = *p;
        *p = cur->link_qodccurs;
        cur->link_qodccurs = nullptr;
        break;
      }
    if (cur) {
      const uint32_t rc = copy_key_into(c, src->key_qodccurs, cur->key_qodccurs);
      if (rc) {
        destroy_cursor(c, cur);
        return rc;
      }
    } else {
      cur = qo::memory::hook_new<qodccurs>(c->ctx, QODC_NOMEM);
      if (!cur) return nomem(c->ctx);
      cur->pos_qodccurs = qo::memory::hook_new<qodcpos>(c->ctx, QODC_NOMEM);
      uint32_t rc = cur->pos_qodccurs ? 0 : nomem(c->ctx);
      if (!rc) rc = copy_key(c, src->key_qodccurs, &cur->key_qodccurs);
      if (rc) {
        destroy_cursor(c, cur);
        return rc;
      }
    }
    // The kind's state is copied into storage of the copy's own.
    void *own1 = cur->pos_qodccurs->ptr1, *own2 = cur->pos_qodccurs->ptr2;
    *cur->pos_qodccurs = *src->pos_qodccurs;
    cur->pos_qodccurs->ptr1 = own1;
    cur->pos_qodccurs->ptr2 = own2;
    if (idx->kind_qodcidx == QODC_SEQUENTIAL) {
      const uint32_t rc = seq_prepare(c, idx, cur);
      if (rc) {
        destroy_cursor(c, cur);
        return rc;
      }
      if (src->pos_qodccurs->ptr1 && src->pos_qodccurs->ptr2) {
        std::memcpy(cur->pos_qodccurs->ptr1, src->pos_qodccurs->ptr1, 4u * idx->nlvl_qodcidx);
        std::memcpy(cur->pos_qodccurs->ptr2, src->pos_qodccurs->ptr2, 4u * idx->nlvl_qodcidx);
      }
    }
  } else {
    cur = qo::memory::hook_new<qodccurs>(c->ctx, QODC_NOMEM);
    if (!cur) return nomem(c->ctx);
  }
  cur->cache_qodccurs = c;
  cur->thread_qodccurs = src->thread_qodccurs;
  cur->index_qodccurs = src->index_qodccurs;
  cur->nread_qodccurs = src->nread_qodccurs;
  cur->cur_qodccurs = src->cur_qodccurs;
  cur->count_qodccurs = src->count_qodccurs;
  cur->pnext_qodccurs = -1;
  cur->next_qodccurs = src->pnext_qodccurs;
  link_cursor(c, cur);
  *out = cur;
  return 0;
}

QO_API uint32_t qodcffrcurs(qodccache *c, qodccurs *cur) {
  if (!cur) return 0;
  if (!unlink_cursor(c, cur)) return qo::push(c->ctx, QODC_MISSING);
  qodcidx *idx = index_of(c, cur);
  if (!idx) {
    destroy_cursor(c, cur);
    return 0;
  }
  cur->link_qodccurs = idx->pool_qodcidx;
  idx->pool_qodcidx = cur;
  return 0;
}

QO_API uint32_t qodcmrnxt(qodccache *c, qodccurs *cur, uint8_t level, uint8_t *end) {
  if (!cur) return qo::push(c->ctx, QODC_MISSING);
  qodcthd *t = thread_of(c, cur->thread_qodccurs);
  if (!t) return qoxercode(c->ctx);
  const qodcidx *idx = index_of(c, cur);
  int32_t n = -1;
  uint32_t rc;
  if (cur->nread_qodccurs == 0) {
    if (!idx) {
      n = t->first;
      cur->count_qodccurs = t->nrec;
    } else if (cur->pos_qodccurs->first >= 0) {
      n = cur->pos_qodccurs->first;
      cur->pos_qodccurs->first = -1;
    } else if (idx->kind_qodcidx != QODC_RANDOM) {
      int32_t status;
      rc = idx->kind_qodcidx == QODC_SEQUENTIAL ? seq_search(c, cur, level, level, 2, -1, &status)
                                                : brk_search(c, cur, level, 2, &status);
      if (rc) return rc;
      n = cur->pos_qodccurs->first;
      cur->pos_qodccurs->first = -1;
    } else {
      int32_t count;
      rc = find_chain(c, idx, cur->key_qodccurs, 0, &count, &n);
      if (rc) return rc;
      cur->count_qodccurs = count;
    }
  } else if (cur->next_qodccurs == -1) {
    if (cur->cur_qodccurs < 0) {
      *end = 1;
      return 0;
    }
    rc = read_at(c, t, cur->cur_qodccurs);
    if (rc) return rc;
    n = successor(t, idx, cur);
  } else {
    n = cur->next_qodccurs;
  }
  while (n >= 0) {
    rc = read_at(c, t, n);
    if (rc) return rc;
    const uint16_t d = depth_of(t, cur);
    if (d != 0 && (!idx || d > level)) break;
    n = successor(t, idx, cur);
  }
  if (n < 0) {
    // A break walk that ran off the thread's end leaves nothing for the
    // next search to look at, not a record it skipped for its depth.
    if (idx && idx->kind_qodcidx == QODC_BREAK) {
      cur->pos_qodccurs->word1 = t->last;
      cur->pos_qodccurs->word2 = -1;
    }
    *end = 1;
    return 0;
  }
  if (idx && idx->kind_qodcidx == QODC_BREAK) {
    // A record whose values differ on the levels read ends the group; it
    // stays loaded for the search of the next group.
    bool changed;
    rc = brk_changed(c, idx, cur->key_qodccurs, level, &changed);
    if (rc) return rc;
    if (changed) {
      // The next search looks at this record, not at one the walk skipped
      // for its depth.
      cur->pos_qodccurs->word2 = n;
      *end = 1;
      return 0;
    }
    cur->pos_qodccurs->word1 = n;
    cur->pos_qodccurs->word2 = gets32(t->hdr, 8);
  }
  cur->pnext_qodccurs = n;
  cur->next_qodccurs = successor(t, idx, cur);
  cur->nread_qodccurs++;
  cur->cur_qodccurs = n;
  *end = 0;
  return 0;
}

QO_API uint32_t qodcmrrd(qodccache *c, qodccurs *cur, uint8_t level, uint8_t *state) {
  if (!cur) return qo::push(c->ctx, QODC_MISSING);
  qodcthd *t = thread_of(c, cur->thread_qodccurs);
  if (!t) return qoxercode(c->ctx);
  if (cur->nread_qodccurs <= 0) {
    *state = 1;
    return 0;
  }
  if (cur->cur_qodccurs < 0) {
    cur->nread_qodccurs = -1;
    *state = 1;
    return 0;
  }
  const uint32_t rc = read_at(c, t, cur->cur_qodccurs);
  if (rc) return rc;
  const uint16_t d = depth_of(t, cur);
  *state = (d == 0 || (cur->index_qodccurs >= 0 && d <= level)) ? 2 : 0;
  return 0;
}

QO_API uint32_t qodcmrdel(qodccache *c, qodccurs *cur) {
  if (!cur) return qo::push(c->ctx, QODC_MISSING);
  qodcthd *t = thread_of(c, cur->thread_qodccurs);
  if (!t) return qoxercode(c->ctx);
  if (cur->nread_qodccurs <= 0) return 0;
  if (cur->cur_qodccurs < 0) {
    cur->nread_qodccurs = -1;
    return 0;
  }
  uint32_t rc = read_at(c, t, cur->cur_qodccurs);
  if (rc) return rc;
  if (cur->index_qodccurs < 0) {
    put16(t->hdr, 14, 0);
  } else {
    uint16_t &d = t->depth[cur->index_qodccurs];
    if (d == 0) return 0;  // already out of every level
    --d;
  }
  return qodcdupd(c, t, cur->cur_qodccurs);
}

QO_API uint32_t qodcmksrch(qodccache *c, qodccurs *cur, uint16_t level, uint32_t mode,
                           int32_t *status) {
  if (!cur) return qo::push(c->ctx, QODC_MISSING);
  const qodcidx *idx = index_of(c, cur);
  if (!idx) {
    *status = -1;
    return 0;
  }
  int32_t st = -1, first = -1, count = 0;
  uint32_t rc;
  switch (idx->kind_qodcidx) {
    case QODC_RANDOM:
      rc = position(c, idx, cur->key_qodccurs, level, mode, &st, &first, &count);
      break;
    case QODC_SEQUENTIAL:
      // Both kinds reset the cursor themselves when they position.
      rc = seq_search(c, cur, level, 0, mode, -1, &st);
      if (!rc) *status = st;
      return rc;
    case QODC_BREAK:
      rc = brk_search(c, cur, level, mode, &st);
      if (!rc) *status = st;
      return rc;
    default:
      rc = qo::push(c->ctx, QODC_KIND);
      break;
  }
  if (rc) return rc;
  if (st >= 0) {
    cur->count_qodccurs = count;
    cur->nread_qodccurs = 0;
    cur->cur_qodccurs = 0;
    cur->next_qodccurs = cur->pnext_qodccurs = -1;
    cur->pos_qodccurs->first = first;
  }
  *status = st;
  return 0;
}

QO_API uint32_t qodcmkdel(qodccache *c, qodccurs *cur, uint16_t level, uint32_t *moved) {
  if (!cur) return qo::push(c->ctx, QODC_MISSING);
  const qodcidx *idx = index_of(c, cur);
  if (!idx) {
    *moved = 0;
    return qodcmrdel(c, cur);
  }
  if (idx->kind_qodcidx != QODC_RANDOM) return qo::push(c->ctx, QODC_KEYDEL);
  int32_t count = 0;
  const uint32_t rc = remove_key(c, idx, cur->key_qodccurs, level, moved, &count);
  if (rc) return rc;
  cur->nread_qodccurs = 0;
  cur->cur_qodccurs = 0;
  cur->next_qodccurs = cur->pnext_qodccurs = -1;
  cur->count_qodccurs = count;
  cur->pos_qodccurs->first = -1;
  return 0;
}

QO_API uint32_t qodcmbcnt(qodccache *c, qodccurs *cur, uint16_t level, int32_t *count) {
  if (!cur) return qo::push(c->ctx, QODC_MISSING);
  qodcthd *t = thread_of(c, cur->thread_qodccurs);
  if (!t) return qoxercode(c->ctx);
  const qodcidx *idx = index_of(c, cur);
  if (!idx) {
    *count = t->nrec;
    return 0;
  }
  // Only a random index has the level-0 tree the count walks.
  if (idx->kind_qodcidx != QODC_RANDOM) return qo::push(c->ctx, QODC_KEYDEL);
  return count_keys(c, idx, cur->key_qodccurs, level, count);
}

QO_API uint32_t qodcmpksrch(qodccache *c, uint16_t thread, int16_t index, qodckey *key,
                            int32_t *found) {
  qodcthd *t = thread_of(c, thread);
  if (!t) return qoxercode(c->ctx);
  if (index < 0 || index >= t->nidx || !key) return qo::push(c->ctx, QODC_MISSING);
  const qodcidx *idx = &t->idx[index];
  if (idx->kind_qodcidx != QODC_RANDOM) return qo::push(c->ctx, QODC_KEYDEL);
  const LevelParts a = level_parts(key, 0), b = level_parts(idx->key_qodcidx, 0);
  if (a.n != b.n) return qo::push(c->ctx, QODC_TOOLONG);
  for (uint16_t j = 0; j < a.n; ++j)
    if (key->bva_qodckey[a.first + j].col_qodcbva !=
        idx->key_qodcidx->bva_qodckey[b.first + j].col_qodcbva)
      return qo::push(c->ctx, QODC_TOOLONG);
  const uint32_t rc = give_sizes(c, idx, key);
  if (rc) return rc;
  return full_scan(c, idx, key, found);
}

QO_API uint32_t qodcmgrst(qodccache *c, const qodccurs *cur, uint16_t *status) {
  if (!cur) return qo::push(c->ctx, QODC_MISSING);
  if (!c->thd || cur->thread_qodccurs >= c->nthd) return qo::push(c->ctx, QODC_NOBUF);
  *status = get16(c->thd[cur->thread_qodccurs].hdr, 12);
  return 0;
}

QO_API uint32_t qodcmsrst(qodccache *c, const qodccurs *cur, uint16_t status) {
  if (!cur) return qo::push(c->ctx, QODC_MISSING);
  if (!c->thd || cur->thread_qodccurs >= c->nthd) return qo::push(c->ctx, QODC_NOBUF);
  put16(c->thd[cur->thread_qodccurs].hdr, 12, status);
  return 0;
}

}  // extern "C"

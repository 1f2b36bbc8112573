// The piecewise transfer of a stored long value to a caller's receiver.
//
// The saved location says where the value lies in the data file; it is
// checked against the cache before anything moves (a location without a
// cache or column, at position 0, or passing the data end holds no value),
// and the requested range is checked in 64 bits so that no start and length
// can wrap past the value's end.  Pieces are at most 32768 bytes, from a
// buffer of the receiver's, or 1024 bytes from a local one when the
// receiver has none to give; the receiver's buffer goes back to it on every
// path.
#include <cstring>

#include "datacache/cache_internal.h"

using namespace qo::datacache;

extern "C" {

QO_API uint32_t sqodcdoleload(const qodccds *cds, const sqodcrcv *rcv, uintptr_t cookie,
                              uint32_t start, uint32_t length) {
  if (!cds || !cds->cache_qodccds) return QODC_MISSING;
  qodccache *c = cds->cache_qodccds;
  qoxctx *ctx = c->ctx;
  const int64_t at = cds->fpos_qodccds;
  if (!cds->col_qodccds || at == 0 || at + cds->len_qodccds > c->dend || !c->data)
    return qo::push(ctx, QODC_MISSING);
  if (cds->ind_qodccds == -1) return qo::push(ctx, SQODC_NULLVAL);
  if (uint64_t{start} + length > cds->len_qodccds) return qo::push(ctx, SQODC_RANGE);
  if (length == 0) return 0;
  if (!rcv || !rcv->write_sqodcrcv || !rcv->advance_sqodcrcv) return qo::push(ctx, QODC_MISSING);
  uint8_t local[1024];
  uint8_t *buf = local;
  uint32_t piece = length < 32768 ? length : 32768;
  void *given = nullptr;
  if (piece > sizeof local) {
    given = rcv->alloc_sqodcrcv ? rcv->alloc_sqodcrcv(ctx, rcv, piece) : nullptr;
    if (given)
      buf = static_cast<uint8_t *>(given);
    else
      piece = sizeof local;
  }
  uint32_t rc = 0;
  for (uint32_t done = 0;;) {
    const uint32_t n = length - done < piece ? length - done : piece;
    rc = data_read(c, at + start + done, buf, n);
    if (rc) break;
    rc = rcv->write_sqodcrcv(ctx, rcv, cookie, buf, n);
    if (rc) break;
    done += n;
    if (done == length) break;
    uintptr_t next = cookie;
    rc = rcv->advance_sqodcrcv(ctx, rcv, cookie, n, &next);
    if (rc) break;
    cookie = next;
  }
  if (given && rcv->free_sqodcrcv) rcv->free_sqodcrcv(ctx, rcv, given);
  return rc;
}

}  // extern "C"

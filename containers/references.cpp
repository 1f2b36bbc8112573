// Reference counts: the qomr header a caller puts at the start of a record.
//
// The header is a destroy callback and a count.  Dropping the last
// reference runs the callback, which usually frees the whole record; the
// header is never touched after that.  Nothing here allocates.
#include "qomr.h"

extern "C" {

QO_API uint32_t qomrinit(qoxctx *, qomr *record, const qomrattr *attr) {
  if (!record) return 0;
  const bool has_fn = attr && (attr->mask_qomrattr & QOMRATTR_DESTROY);
  record->destroy_qomr = has_fn ? attr->destroy_qomrattr : nullptr;
  record->refs_qomr = 1;
  return 0;
}

QO_API uint32_t qomrget(qoxctx *, qomr *record, qomrattr *attr) {
  if (!record || !attr) return 0;
  if (attr->mask_qomrattr & QOMRATTR_DESTROY) attr->destroy_qomrattr = record->destroy_qomr;
  if (attr->mask_qomrattr & QOMRATTR_REFS) attr->refs_qomrattr = record->refs_qomr;
  return 0;
}

QO_API uint32_t qomrset(qoxctx *, qomr *record, const qomrattr *attr) {
  if (!record || !attr) return 0;
  if (attr->mask_qomrattr & QOMRATTR_DESTROY) record->destroy_qomr = attr->destroy_qomrattr;
  return 0;
}

QO_API uint32_t qomrref(qoxctx *, qomr *record) {
  if (record) ++record->refs_qomr;
  return 0;
}

QO_API uint32_t qomrdref(qoxctx *ctx, qomr *record) {
  if (!record) return 0;
  // Only the step onto 0 destroys: a count already at 0 or below belongs to
  // a record whose destruction has run (or that was never initialised).
  if (--record->refs_qomr != 0) return 0;
  return qomrdestroy(ctx, record);
}

QO_API uint32_t qomrdestroy(qoxctx *ctx, qomr *record) {
  if (!record || !record->destroy_qomr) return 0;
  return record->destroy_qomr(ctx, record);
}

}  // extern "C"

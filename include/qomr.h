/** @file
 * Reference counts: a header at the start of a record that destroys it with its last reference. */
#ifndef QOMR_H
#define QOMR_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"

QO_BEGIN_DECLS

typedef struct qomr qomr;

/** Destroys the record whose header this is; its result is handed back by
 * qomrdestroy and by the qomrdref that dropped the last reference. */
typedef uint32_t (*qomrdestroyfn)(qoxctx *ctx, qomr *record);

/** The header, first in the owning record, so that its address is the
 * record's. */
struct qomr {
  qomrdestroyfn destroy_qomr; /**< null: nothing to run */
  int32_t refs_qomr;          /**< references; 1 after qomrinit */
};

/** Mask bits of the attribute block. */
#define QOMRATTR_DESTROY 0x1u
#define QOMRATTR_REFS 0x2u /**< read by qomrget only */

typedef struct qomrattr {
  uint32_t mask_qomrattr;
  qomrdestroyfn destroy_qomrattr;
  int32_t refs_qomrattr;
} qomrattr;

/** Sets the destroy callback from the block (null when its bit is clear or
 * there is no block) and the count to 1; returns 0. */
QO_API uint32_t qomrinit(qoxctx *ctx, qomr *record, const qomrattr *attr);
/** Writes the callback and the count the mask selects; returns 0. */
QO_API uint32_t qomrget(qoxctx *ctx, qomr *record, qomrattr *attr);
/** Replaces the callback when the mask selects it (the count is not set);
 * returns 0. */
QO_API uint32_t qomrset(qoxctx *ctx, qomr *record, const qomrattr *attr);
/** Adds a reference; returns 0. */
QO_API uint32_t qomrref(qoxctx *ctx, qomr *record);
/** Drops a reference; when the count reaches 0, destroys the record and
 * returns the callback's result, else returns 0. */
QO_API uint32_t qomrdref(qoxctx *ctx, qomr *record);
/** Runs the destroy callback, if any, and returns its result (0 without
 * one).  The header owns no memory; the record must not be used after. */
QO_API uint32_t qomrdestroy(qoxctx *ctx, qomr *record);

QO_END_DECLS

#endif /* QOMR_H */

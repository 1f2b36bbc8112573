/** @file
 * The property registry of a context: values under 32-bit keys, each with an optional destructor. */
#ifndef QOXPR_H
#define QOXPR_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"

QO_BEGIN_DECLS

#define QOXPR_GROW 0x83AEF881u /**< qoxpr 1: the registry could not grow */

typedef void (*qoxprdtorfn)(qoxctx *ctx, uintptr_t value);
typedef void (*qoxpriterfn)(qoxctx *ctx, uint32_t key, uintptr_t value, uintptr_t user);

/** One property, in insertion order. */
struct qoxprent {
  uint32_t key_qoxprent;
  uintptr_t value_qoxprent;
  qoxprdtorfn dtor_qoxprent;      /**< run on a non-null value it releases */
};

QO_API uint32_t qoxprset(qoxctx *ctx, uint32_t key, uintptr_t value, qoxprdtorfn dtor);
QO_API uintptr_t qoxprget(qoxctx *ctx, uint32_t key);
QO_API int32_t qoxprexists(qoxctx *ctx, uint32_t key);
QO_API void qoxprremove(qoxctx *ctx, uint32_t key);
QO_API void qoxpriterate(qoxctx *ctx, qoxpriterfn fn, uintptr_t user);
QO_API uint32_t qoxprinit(qoxctx *ctx);
QO_API void qoxprdestroy(qoxctx *ctx);

QO_END_DECLS

#endif /* QOXPR_H */

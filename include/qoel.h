/* Element records, connect texts (user/password@database) and text equality for the caller's environment settings. */
#ifndef QOEL_H
#define QOEL_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/* 1 when both texts are non-null and equal byte for byte (same length),
 * else 0. */
QO_API int32_t qoisequal(qoxctx *ctx, const char *a, const char *b);

QO_END_DECLS

#endif /* QOEL_H */

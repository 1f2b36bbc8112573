/* Utilities: text copies into normal and relocatable memory, and a sort of pointer-sized words. */
#ifndef QOU_H
#define QOU_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"

QO_BEGIN_DECLS

typedef int32_t (*qoucmpfn)(qoxctx *ctx, uintptr_t a, uintptr_t b, uintptr_t arg);

/* Text copies.  Mode 0: the length is an output only; any other mode: the
 * length passed in is the most bytes to copy (and getters reuse an existing
 * buffer).  Results are 0 or the code of the newest error. */
QO_API uint32_t qou_copytext(qoxctx *ctx, char **buf, int32_t *len, int32_t mode, const char *text);
QO_API uintptr_t qou_rmcopytext(qoxctx *ctx, const char *text, int32_t len);
QO_API uint32_t qou_ntset(qoxctx *ctx, const char *text, int32_t *len, int32_t mode, char **buf);
QO_API uint32_t qou_rtset(qoxctx *ctx, const char *text, int32_t *len, int32_t mode,
                          uintptr_t *handle);
QO_API uint32_t qou_ntget(qoxctx *ctx, char **buf, int32_t *len, int32_t mode, const char *text);
QO_API uint32_t qou_rtget(qoxctx *ctx, char **buf, int32_t *len, int32_t mode, uintptr_t handle);

/* Sorts array[low .. high] in place; O(n log n) in the worst case, with a
 * bounded stack.  The order of equal items is unspecified. */
QO_API void qouqsort(qoxctx *ctx, uintptr_t *array, int32_t low, int32_t high, qoucmpfn cmp,
                     uintptr_t arg);

QO_END_DECLS

#endif /* QOU_H */

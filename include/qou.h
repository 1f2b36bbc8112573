/** @file
 * Utilities: text copies into normal and relocatable memory, and a sort of pointer-sized words. */
#ifndef QOU_H
#define QOU_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/* Codes of the utility family. */
#define QOU_TOOLONG 0x83A80001u /**< qou 1: a text longer than a 32-bit length holds */

typedef int32_t (*qoucmpfn)(qoxctx *ctx, uintptr_t a, uintptr_t b, uintptr_t arg);

/* Text copies.  Mode 0: the length is an output only; any other mode: the
 * length passed in is the most bytes to copy (and getters reuse an existing
 * buffer).  Buffers come from the context's hooks and are one byte longer
 * than the text they hold; a relocatable handle is reached by dereference
 * when bit 0 of its state is set, else by lock.  Results are 0 or the code
 * of the newest error; a failure leaves the caller's buffer or handle as it
 * was.  A text of 2 GiB or more that would be copied whole pushes
 * QOU_TOOLONG. */

/** Mode 0: *buf = a fresh copy of text (null for a null text), *len its
 * length.  Other modes: *buf holds *len bytes; copies at most that many and
 * a NUL only if it fits; *len = the bytes copied. */
QO_API uint32_t qou_copytext(qoxctx *ctx, char **buf, int32_t *len, int32_t mode, const char *text);
/** A new relocatable handle holding len bytes of text and a NUL (a negative
 * len takes the whole text); 0 on failure. */
QO_API uintptr_t qou_rmcopytext(qoxctx *ctx, const char *text, int32_t len);
/** Stores text into a record's field *buf or *handle (made, or grown when
 * the text it holds is shorter); a null text sets the field to null and
 * leaves the old buffer to the caller.  *len = the length stored. */
QO_API uint32_t qou_ntset(qoxctx *ctx, const char *text, int32_t *len, int32_t mode, char **buf);
QO_API uint32_t qou_rtset(qoxctx *ctx, const char *text, int32_t *len, int32_t mode,
                          uintptr_t *handle);
/** Hands a stored text out: in mode 0, or when *buf is null, as a fresh
 * block; otherwise into *buf, which must hold *len + 1 bytes.  A null text
 * (handle 0) gives a null *buf, or an empty string in the caller's buffer. */
QO_API uint32_t qou_ntget(qoxctx *ctx, char **buf, int32_t *len, int32_t mode, const char *text);
QO_API uint32_t qou_rtget(qoxctx *ctx, char **buf, int32_t *len, int32_t mode, uintptr_t handle);

/** Sorts array[low .. high] in place; O(n log n) in the worst case, with a
 * bounded stack.  The order of equal items is unspecified. */
QO_API void qouqsort(qoxctx *ctx, uintptr_t *array, int32_t low, int32_t high, qoucmpfn cmp,
                     uintptr_t arg);

QO_END_DECLS

#endif /* QOU_H */

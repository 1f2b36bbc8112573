/** @file
 * SQL LIKE patterns: % matches any run of bytes, _ one byte; compiled once, matched against whole texts. */
#ifndef QOUM_H
#define QOUM_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/* Kinds of the entries of a compiled pattern. */
#define QOUM_END 0     /**< the last entry */
#define QOUM_HEADER 1  /**< entry 0; its length is the number of segments */
#define QOUM_PERCENT 2 /**< a run of %, length 0 */
#define QOUM_ANY 3     /**< a run of _, length = the number of underscores */
#define QOUM_LITERAL 4 /**< a run of other bytes up to the next %, _ or NUL */

/** One entry.  A compiled pattern is one block of (segments + 2) entries:
 * the header, the segments, the end.  The segments point into the caller's
 * pattern text, which is not copied and must outlive the compiled pattern.
 * The resume fields are the matcher's working state: the matcher keeps at
 * most one resume position, and leaves the resume length 0. */
typedef struct qoument {
  int32_t kind_qoument;
  int32_t len_qoument;
  const char *text_qoument;     /**< the segment's first byte in the pattern */
  const char *resume_qoument;   /**< where the segment's search goes on; null = nowhere */
  int32_t resumelen_qoument;    /**< reserved: 0 */
} qoument;

/** Compiles a pattern (null reads as the empty pattern, which matches only
 * the empty text).  Returns null when the allocation fails. */
QO_API qoument *qoumcreate(qoxctx *ctx, const char *pattern);
/** 1 when the whole NUL-terminated text (null reads as empty) matches, byte
 * for byte; 0 otherwise and for a null pattern. */
QO_API int32_t qoumatch(qoxctx *ctx, qoument *pattern, const char *text);
/** Frees a compiled pattern; returns 0. */
QO_API int32_t qoumfree(qoxctx *ctx, qoument *pattern);

QO_END_DECLS

#endif /* QOUM_H */

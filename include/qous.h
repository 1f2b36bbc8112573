/** @file
 * Fixed-string search over a caller's byte reader, and strings built from $0 ... $9 templates. */
#ifndef QOUS_H
#define QOUS_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/* Codes of the string-search family. */
#define QOUS_NOSEARCHER 0x83A92001u /**< qous 1: null searcher given to qousset or qousget */
#define QOUS_NOFUNCTION 0x83A92002u /**< qous 2: null match function given to qousset */
#define QOUS_EMPTY 0x83A92003u      /**< qous 3: qouscreate without pattern bytes */
#define QOUS_CASETABLE 0x83A92004u  /**< qous 4: the case-blind skip table cannot be built */

/* Mask bits of the attribute block. */
#define QOUSATTR_MATCH 0x1u     /**< the match function and its argument */
#define QOUSATTR_CASEBLIND 0x2u /**< qousset: add case-blind entries to the skip table */

/** The reader hands out the stream one byte at a time: a nonzero result's low
 * byte is the next byte, and 0 ends the stream. */
typedef int32_t (*qousreadfn)(qoxctx *ctx, uintptr_t arg);
/** Compares a text byte with a pattern byte; nonzero when they are equal. */
typedef int32_t (*qousmatchfn)(qoxctx *ctx, uintptr_t arg, uint32_t text, uint32_t pattern);
/** Receives one match: its offset in the stream and the pattern length;
 * returns nonzero to stop the search. */
typedef int32_t (*qousfoundfn)(qoxctx *ctx, uintptr_t arg, uint32_t offset, uint32_t length);

/** A searcher: one block from the context's allocate hook. */
typedef struct qous {
  const char *pattern_qous;   /**< the caller's bytes, not copied: keep them alive */
  uint32_t patlen_qous;       /**< pattern length in bytes, at least 1 */
  uint32_t skip_qous[256];    /**< for byte b: length - 1 - (last index of b), or length */
  qousreadfn reader_qous;
  uintptr_t readarg_qous;     /**< the reader's caller word */
  uint32_t reserved_qous;     /**< 0 */
  qousmatchfn match_qous;     /**< qousscmatch unless set otherwise */
  uintptr_t matcharg_qous;    /**< the match function's caller word; 0 by default */
} qous;

/** Attribute block of qousget and qousset. */
typedef struct qousattr {
  uint32_t mask_qousattr;
  qousmatchfn match_qousattr;  /**< QOUSATTR_MATCH */
  uintptr_t matcharg_qousattr; /**< QOUSATTR_MATCH */
} qousattr;

/** Makes a searcher for len bytes at pattern, read from reader.  A null or
 * empty pattern pushes QOUS_EMPTY; either failure returns null. */
QO_API qous *qouscreate(qoxctx *ctx, const char *pattern, uint32_t len, qousreadfn reader,
                        uintptr_t readarg);
/** Frees the searcher (not the pattern); returns 0. */
QO_API int32_t qousdestroy(qoxctx *ctx, qous *searcher);
/** Reads the whole stream and reports every match, left to right and never
 * overlapping, to found (which may be null) until it asks to stop.  Returns
 * the matches reported; 0 when the window cannot be allocated. */
QO_API int32_t qoussearch(qoxctx *ctx, qous *searcher, qousfoundfn found, uintptr_t foundarg);
/** Tests the circular window of len (the pattern length) bytes whose oldest
 * byte is at window[start]: 0 when it holds the pattern, otherwise how far
 * the window may move on (1 ... len). */
QO_API uint32_t qousmatch(qoxctx *ctx, qous *searcher, const char *window, uint32_t start,
                          uint32_t len);
/** The default match function: the low bytes are equal. */
QO_API int32_t qousscmatch(qoxctx *ctx, uintptr_t arg, uint32_t a, uint32_t b);
/** Case-blind match: in a single-byte character set the upper-case map gives
 * the same byte for both; in a multibyte set never equal. */
QO_API int32_t qousicmatch(qoxctx *ctx, uintptr_t arg, uint32_t a, uint32_t b);
/** Fills in what the mask selects; a null searcher pushes QOUS_NOSEARCHER. */
QO_API uint32_t qousget(qoxctx *ctx, qous *searcher, qousattr *attr);
/** Stores what the mask selects.  Setting qousicmatch, or QOUSATTR_CASEBLIND,
 * adds the case-blind entries to the skip table; when they cannot be made
 * the searcher keeps its function, argument and table and the code is
 * returned (the allocate hook's, or QOUS_CASETABLE when the pattern holds a
 * NUL byte). */
QO_API uint32_t qousset(qoxctx *ctx, qous *searcher, const qousattr *attr);

/** Builds a string from tmpl, replacing "$d" by args[d] for every digit d
 * below argc (a null argument by nothing); every other byte is copied.  With
 * a buffer, writes at most size - 1 bytes and a NUL (nothing at all when
 * size is 0) and returns buf.  Without one, allocates size bytes through the
 * context's hook, or exactly the bytes the result takes when size is 0, and
 * returns that block (the caller frees it with the free hook); null when
 * the allocation fails.  A null args reads as argc null arguments. */
QO_API char *qoussb(qoxctx *ctx, int32_t size, char *buf, const char *tmpl, int32_t argc,
                    const char *const *args);

QO_END_DECLS

#endif /* QOUS_H */

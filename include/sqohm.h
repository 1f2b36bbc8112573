/** @file
 * A heap object over the platform's task allocator, with its own table of operations, and pointer-checked copies and address arithmetic. */
#ifndef SQOHM_H
#define SQOHM_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/* Codes of the task-heap family. */
#define SQOHM_NULLARG 0x941C7601u  /**< sqohm 1: a null object, private part or pointer */
#define SQOHM_NOTASK 0x941C7602u   /**< sqohm 2: the task allocator is not available */
#define SQOHM_NOMEM 0x941C7604u    /**< sqohm 4: an allocation failed */
#define SQOHM_NORESIZE 0x941C7605u /**< sqohm 5: a reallocation failed */
#define SQOHM_BADPTR 0x941C7606u   /**< sqohm 6: not readable or writable, or no block */

/** Flag of sqohmi: the shared memory context, whose blocks any component of
 * the process may free.  Without it the task context. */
#define SQOHM_SHARED 0x1u

typedef struct sqohmobj sqohmobj;

/** The platform's task allocator interface; opaque to callers. */
typedef struct sqohmtask sqohmtask;

/** Entry points of the platform layer kept in the private part: initialise
 * (a null argument; negative when refused), uninitialise, and get the
 * allocator of a memory context (1 task, 2 shared; negative on failure). */
typedef int32_t (*sqohminitfn)(void *reserved);
typedef void (*sqohmuninitfn)(void);
typedef int32_t (*sqohmgetallocfn)(uint32_t memctx, sqohmtask **out);

/** The object's private part. */
typedef struct sqohmpriv {
  sqohmtask *alloc_sqohmpriv;          /**< the allocator interface */
  sqohminitfn init_sqohmpriv;
  sqohmuninitfn uninit_sqohmpriv;
  sqohmgetallocfn getalloc_sqohmpriv;
  uintptr_t lib_sqohmpriv;             /**< the platform layer's module token */
} sqohmpriv;

/** The operations, one type each, as the object's table holds them. */
typedef sqohmobj *(*sqohmifn)(qoxctx *ctx, uint32_t flags);
typedef void (*sqohmffn)(qoxctx *ctx, sqohmobj **obj);
typedef void *(*sqohmalfn)(qoxctx *ctx, sqohmobj *obj, uint32_t size);
typedef void *(*sqohmrafn)(qoxctx *ctx, sqohmobj *obj, void *ptr, uint32_t size);
typedef void (*sqohmfrfn)(qoxctx *ctx, sqohmobj *obj, void *ptr);
typedef uint32_t (*sqohmgsfn)(qoxctx *ctx, sqohmobj *obj, void *ptr, uint32_t *size);
typedef void (*sqohmhmfn)(qoxctx *ctx, sqohmobj *obj);
typedef uint32_t (*sqohmcpfn)(qoxctx *ctx, sqohmobj *obj, void *dst, const void *src,
                              uint32_t n);
typedef uint32_t (*sqohmgpfn)(qoxctx *ctx, sqohmobj *obj, const void *base, intptr_t offset,
                              void **out);
typedef int32_t (*sqohmowfn)(qoxctx *ctx, sqohmobj *obj, const void *ptr, uint32_t n);
typedef int32_t (*sqohmorfn)(qoxctx *ctx, sqohmobj *obj, const void *ptr, uint32_t n);

/** The heap object.  It lives in the allocator's own memory, zero-filled;
 * priv_sqohmobj points at part_sqohmobj. */
struct sqohmobj {
  qoxctx *ctx_sqohmobj;               /**< the context given at creation */
  sqohmpriv *priv_sqohmobj;
  sqohmifn i_sqohmobj;
  sqohmffn f_sqohmobj;
  sqohmalfn al_sqohmobj;
  sqohmrafn ra_sqohmobj;
  sqohmfrfn fr_sqohmobj;
  sqohmgsfn gs_sqohmobj;
  sqohmhmfn hm_sqohmobj;
  sqohmcpfn cp_sqohmobj;
  sqohmgpfn gp_sqohmobj;
  sqohmowfn ow_sqohmobj;
  sqohmorfn or_sqohmobj;
  sqohmpriv part_sqohmobj;
};

/* Every failure is pushed on the context passed to the call (not the one
 * the object was made with).  A null object, or one without its private
 * part, is 0x941C7601. */

/** Makes the object: initialises the platform layer, takes the allocator of
 * the task (or, with SQOHM_SHARED, the shared) memory context and allocates
 * the object from it.  Null on failure, with nothing left initialised. */
QO_API sqohmobj *sqohmi(qoxctx *ctx, uint32_t flags);
/** Frees *obj, releases its allocator, uninitialises and releases the
 * platform layer, and sets *obj to null.  A null obj or *obj is 0x941C7601. */
QO_API void sqohmf(qoxctx *ctx, sqohmobj **obj);
/** A block of exactly size bytes (0 gives a valid empty block); null and
 * 0x941C7604 on failure. */
QO_API void *sqohmal(qoxctx *ctx, sqohmobj *obj, uint32_t size);
/** Resizes a block of the allocator, keeping its bytes; a size of 0 keeps a
 * valid empty block.  On failure (0x941C7605) the old block stays valid.  A
 * null pointer is 0x941C7601; a pointer that is not a block of the
 * allocator is 0x941C7606 and is left alone. */
QO_API void *sqohmra(qoxctx *ctx, sqohmobj *obj, void *ptr, uint32_t size);
/** Frees a block; a null pointer does nothing, a pointer that is not a block
 * of the allocator is 0x941C7606 and is left alone.  Blocks of both memory
 * contexts may be freed through any object. */
QO_API void sqohmfr(qoxctx *ctx, sqohmobj *obj, void *ptr);
/** *size = the size the block was asked with; 0x941C7606 when ptr is not a
 * block of the allocator. */
QO_API uint32_t sqohmgs(qoxctx *ctx, sqohmobj *obj, void *ptr, uint32_t *size);
/** Returns free memory of the allocator to the system where it can. */
QO_API void sqohmhm(qoxctx *ctx, sqohmobj *obj);

/* Pointer checks.  A range [ptr, ptr + n) is readable (writable) when the
 * process's mappings cover it without a gap, each with read (write)
 * permission.  A null pointer is never valid; n = 0 is valid for any other
 * pointer; a range that wraps past the end of the address space is not.
 * The answer describes the mappings at the moment of the call: another
 * thread may unmap the range right after. */

/** Copies n bytes (overlapping ranges allowed) when dst is writable and src
 * readable for n bytes, both checked before anything is copied; else
 * 0x941C7606 and nothing copied. */
QO_API uint32_t sqohmcp(qoxctx *ctx, sqohmobj *obj, void *dst, const void *src, uint32_t n);
/** *out = base + offset, and 0 when a byte at base and a byte at the result
 * are readable.  *out is null on entry and stays null when the object is
 * null or the base is not readable; a readable base with an unreadable
 * result sets *out and still returns 0x941C7606. */
QO_API uint32_t sqohmgp(qoxctx *ctx, sqohmobj *obj, const void *base, intptr_t offset,
                        void **out);
/** 1 when n bytes at ptr are writable (readable), else 0. */
QO_API int32_t sqohmow(qoxctx *ctx, sqohmobj *obj, const void *ptr, uint32_t n);
QO_API int32_t sqohmor(qoxctx *ctx, sqohmobj *obj, const void *ptr, uint32_t n);

QO_END_DECLS

#endif /* SQOHM_H */

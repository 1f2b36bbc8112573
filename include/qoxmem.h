/** @file
 * Memory of a context: bootstrap allocator, default and checked hooks, allocation logs and transactions with rollback. */
#ifndef QOXMEM_H
#define QOXMEM_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"
#include "qox.h"

QO_BEGIN_DECLS

/* Codes of the memory families. */
#define QOXNM_ALLOC 0x83AED601u   /**< qoxnm 1: ordinary allocation failed */
#define QOXNM_REALLOC 0x83AED602u /**< qoxnm 2: ordinary reallocation failed */
#define QOXRM_DEREF 0x83AF1601u   /**< qoxrm 1: dereference failed */
#define QOXRM_INIT 0x83AF1602u    /**< qoxrm 2: a log could not be created; error stack size refused */
#define QOXRM_LOCK 0x83AF1604u    /**< qoxrm 4: lock failed */
#define QOXML_GROW 0x83AEC581u    /**< qoxml 1: a log could not grow */

/** Kinds of ordinary-log entries. */
#define QOXNL_MARK 0
#define QOXNL_ALLOC 1
#define QOXNL_FREE 2
#define QOXNL_CANCEL 3

/** Kinds of relocatable-log entries. */
#define QOXRL_MARK 0u
#define QOXRL_ALLOC 1u
#define QOXRL_FREE 2u
#define QOXRL_LOCK 3u
#define QOXRL_UNLOCK 4u
#define QOXRL_BEGDEREF 5u
#define QOXRL_ENDDEREF 6u
#define QOXRL_CANCEL 7u

/** Growth of the logs: they start with one step and grow by one. */
#define QOXNL_STEP 50
#define QOXRL_STEP 100

/** Memory events of the logging calls: the attribute block's bit values. */
#define QOXML_NMALLOC QOXATTR_NMALLOC
#define QOXML_NMFREE QOXATTR_NMFREE
#define QOXML_NMREALLOC QOXATTR_NMREALLOC
#define QOXML_RMALLOC QOXATTR_RMALLOC
#define QOXML_RMFREE QOXATTR_RMFREE
#define QOXML_RMREALLOC QOXATTR_RMREALLOC
#define QOXML_RMLOCK QOXATTR_RMLOCK
#define QOXML_RMUNLOCK QOXATTR_RMUNLOCK
#define QOXML_RMBEGDEREF QOXATTR_RMBEGDEREF
#define QOXML_RMENDDEREF QOXATTR_RMENDDEREF

/** One entry of the ordinary-memory log. */
struct qoxnlent {
  void *addr_qoxnlent;
  uint8_t kind_qoxnlent;
};

/** One entry of the relocatable-memory log. */
struct qoxrlent {
  uintptr_t handle_qoxrlent;
  uint32_t kind_qoxrlent;
};

/** Bootstrap allocator: zero-filled blocks of the C library; no context, no
 * error pushed. */
QO_API void *qoxbmalloc(uint32_t size);
QO_API int32_t qoxbmfree(void *ptr);

/** Default ordinary hooks.  Blocks are zero-filled.  While a context's
 * free and reallocate hooks (ordinary and relocatable) are all the default
 * ones, blocks of up to 256 bytes come from slabs the context owns and the
 * largest freed block of 1 MiB or more is kept for its next large request;
 * the context returns both to the C library when it is destroyed.  Such
 * blocks must be resized and released through these hooks (qoxdnrealloc,
 * qoxdnfree), not with realloc or free.  With any of those hooks replaced,
 * or with a null context, blocks are the C library's. */
QO_API void *qoxdnalloc(qoxctx *ctx, uint32_t size);
QO_API int32_t qoxdnfree(qoxctx *ctx, void *ptr);
/** A size of 0 is taken as 1, so the block stays valid and is freed once. */
QO_API void *qoxdnrealloc(qoxctx *ctx, void *ptr, uint32_t size);

/** Default relocatable hooks: the handle is the address. */
QO_API uintptr_t qoxdralloc(qoxctx *ctx, uint32_t size);
QO_API int32_t qoxdrfree(qoxctx *ctx, uintptr_t handle);
QO_API uintptr_t qoxdrrealloc(qoxctx *ctx, uintptr_t handle, uint32_t size);
QO_API void *qoxdrlock(qoxctx *ctx, uintptr_t handle);
QO_API int32_t qoxdrunlock(qoxctx *ctx, uintptr_t handle);
QO_API void *qoxdrbeginderef(qoxctx *ctx, uintptr_t handle);
QO_API int32_t qoxdrendderef(qoxctx *ctx, uintptr_t handle);
QO_API uint16_t qoxdrgetstate(qoxctx *ctx, uintptr_t handle);

/** Checked relocatable calls: a failing lock or dereference is pushed. */
QO_API void *qoxrmlock(qoxctx *ctx, uintptr_t handle);
QO_API void *qoxrmbeginderef(qoxctx *ctx, uintptr_t handle);
QO_API int32_t qoxrmunlock(qoxctx *ctx, uintptr_t handle);
QO_API int32_t qoxrmendderef(qoxctx *ctx, uintptr_t handle);
QO_API uint16_t qoxrmgetstate(qoxctx *ctx, uintptr_t handle);
/** Install the hooks of a new context from its attribute block. */
QO_API void qoxnminit(qoxctx *ctx, const qoxattr *attr);
QO_API void qoxrminit(qoxctx *ctx, const qoxattr *attr);

/** Logged ordinary memory. */
QO_API void *qoxnlalloc(qoxctx *ctx, uint32_t size);
QO_API int32_t qoxnlfree(qoxctx *ctx, void *ptr);
QO_API void *qoxnlrealloc(qoxctx *ctx, void *ptr, uint32_t size);
QO_API void qoxnllog(qoxctx *ctx, uint32_t event, void *addr, void *newaddr);
QO_API uint32_t qoxnlrserve(qoxctx *ctx);
QO_API void qoxnlend(qoxctx *ctx);
QO_API void qoxnlrollback(qoxctx *ctx);
QO_API uint32_t qoxnlinit(qoxctx *ctx);
QO_API void qoxnldestroy(qoxctx *ctx);

/** Logged relocatable memory. */
QO_API uintptr_t qoxrlalloc(qoxctx *ctx, uint32_t size);
QO_API int32_t qoxrlfree(qoxctx *ctx, uintptr_t handle);
QO_API uintptr_t qoxrlrealloc(qoxctx *ctx, uintptr_t handle, uint32_t size);
QO_API void *qoxrllock(qoxctx *ctx, uintptr_t handle);
QO_API void *qoxrlbeginderef(qoxctx *ctx, uintptr_t handle);
QO_API int32_t qoxrlunlock(qoxctx *ctx, uintptr_t handle);
QO_API int32_t qoxrlendderef(qoxctx *ctx, uintptr_t handle);
QO_API void qoxrlmlog(qoxctx *ctx, uint32_t event, uintptr_t handle, uintptr_t newhandle);
QO_API uint32_t qoxrlrserve(qoxctx *ctx);
QO_API void qoxrleend(qoxctx *ctx);
QO_API void qoxrlrollback(qoxctx *ctx);
QO_API uint32_t qoxrlinit(qoxctx *ctx);
QO_API void qoxrldestroy(qoxctx *ctx);

/** Transactions over both logs.  Transactions nest; end and rollback act on
 * the innermost one.  While logging is suspended they do nothing. */
QO_API uint32_t qoxmlbegin(qoxctx *ctx);
QO_API void qoxmlend(qoxctx *ctx);
QO_API void qoxmlrollback(qoxctx *ctx);
QO_API void qoxmloff(qoxctx *ctx);
QO_API void qoxmlon(qoxctx *ctx);
QO_API uint32_t qoxmlinit(qoxctx *ctx);
QO_API void qoxmldestroy(qoxctx *ctx);

QO_END_DECLS

#endif /* QOXMEM_H */

/** @file
 * The library context: error stack, memory hooks, allocation logs, properties, national-language state and standard streams. */
#ifndef QOX_H
#define QOX_H

#include <setjmp.h>
#include <stdint.h>

#include "qoexport.h"
#include "qonls.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/** The version text that QOXATTR_VERSION hands out. */
#define QOX_VERSION "2.0.0.9.0"

/* Codes of the context family. */
#define QOX_TRAP 0x83AE0002u /**< qox 2: a fatal condition of the core services */

/** Hooks.  Every hook takes the context first. */
typedef int32_t (*qoxerfmtfn)(qoxctx *ctx, const qoxerent *ent, char *buf,
                              int32_t size, int32_t *truncated);
typedef void *(*qoxallocfn)(qoxctx *ctx, uint32_t size);
typedef int32_t (*qoxfreefn)(qoxctx *ctx, void *ptr);
typedef void *(*qoxreallocfn)(qoxctx *ctx, void *ptr, uint32_t size);
typedef uintptr_t (*qoxrallocfn)(qoxctx *ctx, uint32_t size);
typedef int32_t (*qoxrfreefn)(qoxctx *ctx, uintptr_t handle);
typedef uintptr_t (*qoxrreallocfn)(qoxctx *ctx, uintptr_t handle, uint32_t size);
typedef void *(*qoxrlockfn)(qoxctx *ctx, uintptr_t handle);
typedef int32_t (*qoxrunlockfn)(qoxctx *ctx, uintptr_t handle);
typedef void *(*qoxrbegderefn)(qoxctx *ctx, uintptr_t handle);
typedef int32_t (*qoxrendderefn)(qoxctx *ctx, uintptr_t handle);
typedef uint16_t (*qoxrgetstatefn)(qoxctx *ctx, uintptr_t handle);

/** The context record.  It is zero-filled when made; every hook field holds
 * the default or a function the caller supplied. */
struct qoxctx {
  int32_t ersize_qoxctx;          /**< entries one error stack holds */
  int32_t erdepth_qoxctx;         /**< error stacks in the stack of stacks */
  int32_t ercap_qoxctx;           /**< capacity of the array of stacks */
  qoxerstk **erstacks_qoxctx;     /**< the stacks; the last one is current */
  qoxerfmtfn erfmt_qoxctx;        /**< error formatter */
  qoxallocfn alloc_qoxctx;
  qoxfreefn free_qoxctx;
  qoxreallocfn realloc_qoxctx;
  uintptr_t nmdata_qoxctx;        /**< caller word of the ordinary hooks */
  qoxrallocfn ralloc_qoxctx;
  qoxrfreefn rfree_qoxctx;
  qoxrreallocfn rrealloc_qoxctx;
  qoxrlockfn rlock_qoxctx;
  qoxrunlockfn runlock_qoxctx;
  qoxrbegderefn rbegderef_qoxctx;
  qoxrendderefn rendderef_qoxctx;
  qoxrgetstatefn rgetstate_qoxctx;
  uintptr_t rmdata_qoxctx;        /**< caller word of the relocatable hooks */
  int32_t mloff_qoxctx;           /**< logging suspension count; 0 = on */
  int32_t nlcount_qoxctx;         /**< ordinary log: entries used */
  int32_t nlcap_qoxctx;           /**< ordinary log: capacity */
  qoxnlent *nllog_qoxctx;         /**< ordinary log: entries, oldest first */
  int32_t rlcount_qoxctx;         /**< relocatable log: entries used */
  int32_t rlcap_qoxctx;           /**< relocatable log: capacity */
  qoxrlent *rllog_qoxctx;         /**< relocatable log: entries, oldest first */
  int32_t prcap_qoxctx;           /**< property registry: capacity */
  int32_t prcount_qoxctx;         /**< property registry: entries used */
  qoxprent *prtab_qoxctx;         /**< property registry: entries */
  nlscs csbuf_qoxctx;             /**< storage of the character-set descriptor */
  const nlscs *charset_qoxctx;    /**< the character-set descriptor */
  uintptr_t msghdl_qoxctx;        /**< message environment handle; 0 = none */
  void *corearea_qoxctx;          /**< core services context area */
  qoxtrapblk *trapblk_qoxctx;     /**< trap block of fatal conditions */
  char *scratch_qoxctx;           /**< the lexer's scratch text buffer */
  uint32_t scratchsz_qoxctx;      /**< its allocated size; 0 = none */
  nlsenv nlsenv_qoxctx;           /**< the NLS environment record */
  sqobstream *stdin_qoxctx;
  sqobstream *stdout_qoxctx;
  sqobstream *stderr_qoxctx;
};

/** The trap block: a pointer back to the context and the jump buffer through
 * which a fatal condition of the core services comes back.  A caller arms it
 * with setjmp and sets armed_qoxtrapblk to 1; the trap disarms it before it
 * jumps.  Only plain C frames may stand between the armed point and the call
 * that can trap: frames in between are left without running destructors. */
struct qoxtrapblk {
  qoxctx *ctx_qoxtrapblk;
  jmp_buf jmp_qoxtrapblk;
  int32_t armed_qoxtrapblk;
};

/** Mask bits of the attribute block; the same values name the memory events
 * of the allocation logs. */
#define QOXATTR_ERSIZE 0x1u
#define QOXATTR_ERFMT 0x2u
#define QOXATTR_NMALL 0x4u
#define QOXATTR_NMALLOC 0x8u
#define QOXATTR_NMFREE 0x10u
#define QOXATTR_NMREALLOC 0x20u
#define QOXATTR_NMDATA 0x80u
#define QOXATTR_RMALL 0x100u
#define QOXATTR_RMALLOC 0x200u
#define QOXATTR_RMFREE 0x400u
#define QOXATTR_RMREALLOC 0x800u
#define QOXATTR_RMLOCK 0x1000u
#define QOXATTR_RMUNLOCK 0x2000u
#define QOXATTR_RMBEGDEREF 0x4000u
#define QOXATTR_RMENDDEREF 0x8000u
#define QOXATTR_RMGETSTATE 0x10000u
#define QOXATTR_RMDATA 0x20000u
#define QOXATTR_MSGHDL 0x40000u
#define QOXATTR_CHARSET 0x80000u
#define QOXATTR_COREAREA 0x100000u
#define QOXATTR_VERSION 0x200000u

/** Attribute block of qoxcreate, qoxget and qoxset: the mask, then one member
 * per word.  Members whose bit is clear are left alone. */
typedef struct qoxattr {
  uint32_t mask_qoxattr;
  int32_t ersize_qoxattr;
  qoxerfmtfn erfmt_qoxattr;
  qoxallocfn alloc_qoxattr;
  qoxfreefn free_qoxattr;
  qoxreallocfn realloc_qoxattr;
  uintptr_t nmdata_qoxattr;
  qoxrallocfn ralloc_qoxattr;
  qoxrfreefn rfree_qoxattr;
  qoxrreallocfn rrealloc_qoxattr;
  qoxrlockfn rlock_qoxattr;
  qoxrunlockfn runlock_qoxattr;
  qoxrbegderefn rbegderef_qoxattr;
  qoxrendderefn rendderef_qoxattr;
  qoxrgetstatefn rgetstate_qoxattr;
  uintptr_t rmdata_qoxattr;
  uintptr_t msghdl_qoxattr;
  void *corearea_qoxattr;
  const char *version_qoxattr;
  const nlscs *charset_qoxattr;
} qoxattr;

/** Makes a context; a null block asks for every default.  Returns null when
 * any part of it could not be made; nothing is left behind then. */
QO_API qoxctx *qoxcreate(const qoxattr *attr);
/** Releases everything the context owns, then the record. */
QO_API void qoxdestroy(qoxctx *ctx);
/** Writes the values the mask selects into the block; returns 0. */
QO_API uint32_t qoxget(qoxctx *ctx, qoxattr *attr);
/** Replaces the values the mask selects.  QOXATTR_ERSIZE is refused with
 * QOXRM_INIT (qoxmem.h), and then nothing changes. */
QO_API uint32_t qoxset(qoxctx *ctx, const qoxattr *attr);
/** The trap routine that each context registers with the core services;
 * record is the core services' own record, whose fifth word is the trap
 * block.  Not for callers. */
QO_API void qoxtrap(void *record, int32_t condition);
/** The context's trap block, for arming its jump buffer. */
QO_API qoxtrapblk *qoxtrapblock(qoxctx *ctx);

QO_END_DECLS

#endif /* QOX_H */

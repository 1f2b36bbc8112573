/** @file
 * The error stack of a context: push, read and format entries, save and restore stacks, look up message texts. */
#ifndef QOXER_H
#define QOXER_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"
#include "qox.h"

QO_BEGIN_DECLS

/* Codes of the error family. */
#define QOXER_INIT 0x83AE4881u    /**< qoxer 1: no memory for the error stack; substitute entry */
#define QOXER_SAVE 0x83AE4882u    /**< qoxer 2: no memory to save the stack */
#define QOXER_RESTORE 0x83AE4883u /**< qoxer 3: restore with one stack */
#define QOXER_LOOKUP 0x83AE4885u  /**< qoxer 5: a message lookup failed (never pushed) */

/** The root name under which message texts are looked up. */
#define QOXER_ROOT "QOXERROOT"

/** One reported failure: a code and its argument texts, owned by the stack. */
struct qoxerent {
  uint32_t code_qoxerent;
  int32_t nargs_qoxerent;
  char **args_qoxerent;           /**< null when there are none */
};

/** One error stack: entries oldest first. */
struct qoxerstk {
  int32_t count_qoxerstk;
  qoxerent *ents_qoxerstk;
};

typedef void (*qoxeriterfn)(qoxctx *ctx, const qoxerent *ent, uintptr_t user);

/** Pushing never fails visibly: a full stack drops its oldest entry, and an
 * entry whose argument texts cannot be copied keeps those copied so far.  A
 * null argument is stored as "(null)". */
QO_API void qoxerpush(qoxctx *ctx, uint32_t code, int32_t nargs, const char *const *args);
QO_API void qoxer0push(qoxctx *ctx, uint32_t code);
QO_API void qoxer1push(qoxctx *ctx, uint32_t code, const char *a1);
QO_API void qoxer2push(qoxctx *ctx, uint32_t code, const char *a1, const char *a2);
QO_API void qoxer3push(qoxctx *ctx, uint32_t code, const char *a1, const char *a2,
                       const char *a3);
QO_API void qoxer4push(qoxctx *ctx, uint32_t code, const char *a1, const char *a2,
                       const char *a3, const char *a4);
/** Clears the current stack, then pushes. */
QO_API void qoxerset(qoxctx *ctx, uint32_t code, int32_t nargs, const char *const *args);
QO_API void qoxerpop(qoxctx *ctx);
QO_API void qoxerclear(qoxctx *ctx);
QO_API int32_t qoxernerrors(qoxctx *ctx);
/** Entry at index (0 = oldest); an index out of range selects the newest
 * entry.  Null when the stack is empty.  Valid until the stack changes. */
QO_API const qoxerent *qoxerget(qoxctx *ctx, int32_t index);
/** Code of the newest entry; 0 when the stack is empty. */
QO_API uint32_t qoxercode(qoxctx *ctx);
/** Calls fn for every entry, newest first. */
QO_API void qoxeriterate(qoxctx *ctx, qoxeriterfn fn, uintptr_t user);
/** Formats an entry through the context's formatter; returns bytes used. */
QO_API int32_t qoxerformat(qoxctx *ctx, const qoxerent *ent, char *buf, int32_t size,
                           int32_t *truncated);
/** The default formatter: "fam 3  arg1, arg2", cut to fit the buffer. */
QO_API int32_t qoxerdformat(qoxctx *ctx, const qoxerent *ent, char *buf, int32_t size,
                            int32_t *truncated);
QO_API uint32_t qoxersavestack(qoxctx *ctx);
QO_API uint32_t qoxerrestorestack(qoxctx *ctx);
/** Message text of a code into buf; *len holds the buffer size on entry and
 * the text's length (0 when none was found) on return. */
QO_API void qoxergmsg(qoxctx *ctx, uint32_t code, uint32_t selector, char *buf, int32_t *len,
                      int32_t *notfound);
/** Message text of an entry with its arguments substituted; falls back to
 * the short form of the entry. */
QO_API void qoxerfmtmsg(qoxctx *ctx, const qoxerent *ent, uint32_t selector, char *buf,
                        int32_t *len, int32_t *notfound);
/** Set up and release the stack of stacks; called by qoxcreate and qoxdestroy. */
QO_API uint32_t qoxerinit(qoxctx *ctx, const qoxattr *attr);
QO_API void qoxerdestroy(qoxctx *ctx);

QO_END_DECLS

#endif /* QOXER_H */

/** @file
 * Observers: callbacks with an event mask, kept in lists and notified of events. */
#ifndef QOOB_H
#define QOOB_H

#include <stdint.h>

#include "qoexport.h"
#include "qolp.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/* Codes of the observer family. */
#define DEPOB_INCOMPLETE 0x191EE081u /**< depob 1: an observer needs an event mask and a callback */
#define DEPOB_STOP 0x191EE082u       /**< depob 2: a callback's result that stops a notification */
#define DEPOB_ERRORS 0x191EE083u     /**< depob 3: callbacks pushed errors during a notification */

/** Called with the observer's user word, the event, the caller's data word
 * and the observer's tag.  Returning DEPOB_STOP ends a list notification. */
typedef uint32_t (*qoobfn)(qoxctx *ctx, uintptr_t user, uint32_t event, uintptr_t data,
                           uintptr_t tag);

typedef struct qoob {
  uint32_t mask_qoob; /**< the events the observer wants */
  qoobfn fn_qoob;
  uintptr_t user_qoob; /**< also the key of qoobremove */
  uintptr_t tag_qoob;
} qoob;

/** Mask bits of the attribute block (qoobcreate, qoobget, qoobset and the
 * pattern of qoobfind). */
#define QOOBATTR_EVMASK 0x1u
#define QOOBATTR_FN 0x2u
#define QOOBATTR_USER 0x4u
#define QOOBATTR_TAG 0x8u

typedef struct qoobattr {
  uint32_t mask_qoobattr;
  uint32_t evmask_qoobattr;
  qoobfn fn_qoobattr;
  uintptr_t user_qoobattr;
  uintptr_t tag_qoobattr;
} qoobattr;

/** Makes an observer; the block must select the event mask and the
 * callback (else DEPOB_INCOMPLETE); the user word and tag default to 0.
 * Null on failure, with the reason on the error stack. */
QO_API qoob *qoobcreate(qoxctx *ctx, const qoobattr *attr);
/** Read or replace the fields the mask selects; return 0. */
QO_API uint32_t qoobget(qoxctx *ctx, qoob *ob, qoobattr *attr);
QO_API uint32_t qoobset(qoxctx *ctx, qoob *ob, const qoobattr *attr);
/** Frees an observer; a notification in progress will not call it. */
QO_API uint32_t qoobdestroy(qoxctx *ctx, qoob *ob);
/** Calls the observer and returns its result, whatever the event mask. */
QO_API uint32_t qoobnotify(qoxctx *ctx, qoob *ob, uintptr_t data, uint32_t event);

/* Lists of observers (each observer in a list once). */

/** Makes an observer and appends it; 0 or the newest code, and then no
 * observer is left behind. */
QO_API uint32_t qoobappend(qoxctx *ctx, qolp *list, const qoobattr *attr);
/** Removes and destroys every observer whose user word is user; 0 or the
 * newest code. */
QO_API uint32_t qoobremove(qoxctx *ctx, qolp *list, uintptr_t user);
/** *out = the first observer whose fields equal those the pattern's mask
 * selects (a mask of 0, or no pattern, matches the first); null if none.
 * Returns 0. */
QO_API uint32_t qoobfind(qoxctx *ctx, qolp *list, const qoobattr *pattern, qoob **out);
/** Destroys every observer, then the list; returns 0. */
QO_API uint32_t qoobldestroy(qoxctx *ctx, qolp *list);
/** Calls, in list order, every observer whose event mask shares a bit with
 * event, as the list stood when the call began: observers added meanwhile
 * are not called, and observers removed or destroyed meanwhile are
 * skipped; if a callback destroys the list, the notification ends.  A
 * callback returning DEPOB_STOP ends it at once and the newest code is
 * returned.  Otherwise returns DEPOB_ERRORS (pushed) when the callbacks
 * left more entries on the error stack than there were before, else 0. */
QO_API uint32_t qooblnotify(qoxctx *ctx, qolp *list, uintptr_t data, uint32_t event);

QO_END_DECLS

#endif /* QOOB_H */

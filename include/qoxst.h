/** @file
 * Status objects: the message and confirmation callbacks through which the library reaches a user, and their routing per context. */
#ifndef QOXST_H
#define QOXST_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"

QO_BEGIN_DECLS

typedef struct qoxst qoxst;

/** A message callback returns its own result; a confirmation callback
 * returns 1 for yes and 0 for no.  The text is data: it is shown as it
 * stands, never read as a format. */
typedef int32_t (*qoxstfn)(qoxctx *ctx, qoxst *st, const char *text);

/** A status object.  A null callback behaves as the default one. */
struct qoxst {
  qoxstfn msg_qoxst;      /**< message callback */
  qoxstfn cfm_qoxst;      /**< confirmation callback */
  uintptr_t user_qoxst;   /**< the caller's word */
};

/** Mask bits of the status object's attribute block. */
#define QOXSTATTR_MSG 0x1u
#define QOXSTATTR_CFM 0x2u
#define QOXSTATTR_USER 0x4u

typedef struct qoxstattr {
  uint32_t mask_qoxstattr;
  qoxstfn msg_qoxstattr;
  qoxstfn cfm_qoxstattr;
  uintptr_t user_qoxstattr;
} qoxstattr;

/** Mask bit of the routing's attribute block. */
#define QOXIOATTR_ST 0x1u

typedef struct qoxioattr {
  uint32_t mask_qoxioattr;
  qoxst *st_qoxioattr;
} qoxioattr;

/** The property key under which a context keeps its status object:
 * qoxidencode("qoxio", 0).  It is registered without a destructor. */
#define QOXIO_KEY 0x83AE8700u

/** Bytes of one line of qoxioperrors with its NUL: "ERROR: ", at most 72
 * bytes of the formatted entry, a newline. */
#define QOXIO_LINE 81

/** Makes a status object through the allocate hook; a null block, or a clear
 * bit, takes the default callbacks and a user word of 0.  Null on failure. */
QO_API qoxst *qoxstcreate(qoxctx *ctx, const qoxstattr *attr);
/** Frees the object (a null one does nothing); when it is the context's
 * registered object, the registration goes too.  Returns the code of the
 * newest entry of the error stack, 0 when it is empty. */
QO_API uint32_t qoxstdestroy(qoxctx *ctx, qoxst *st);
/** Replace or read the fields the mask selects; return 0. */
QO_API uint32_t qoxstset(qoxctx *ctx, qoxst *st, const qoxstattr *attr);
QO_API uint32_t qoxstget(qoxctx *ctx, qoxst *st, qoxstattr *attr);
/** Call the object's callback; a null object or callback calls the default. */
QO_API int32_t qoxstmessage(qoxctx *ctx, qoxst *st, const char *text);
QO_API int32_t qoxstconfirm(qoxctx *ctx, qoxst *st, const char *text);
/** The defaults.  qoxstdmessage writes the text to the context's standard
 * output and returns 0.  qoxstdconfirm writes the text and " [y/n]: ", reads
 * one line of at most 19 characters from standard input and returns 1 when
 * it starts with "y" or "Y", else 0 (also when nothing could be read).  The
 * context's standard streams are inert, so by default nothing shows and
 * every question is answered 0. */
QO_API int32_t qoxstdmessage(qoxctx *ctx, qoxst *st, const char *text);
QO_API int32_t qoxstdconfirm(qoxctx *ctx, qoxst *st, const char *text);

/** With QOXIOATTR_ST registers the block's object for the context, replacing
 * (not destroying) one registered before; a null object removes the
 * registration.  Returns 0, or the newest code when the registry failed. */
QO_API uint32_t qoxioset(qoxctx *ctx, const qoxioattr *attr);
/** With QOXIOATTR_ST writes the registered object (null when none).  Returns
 * the code of the newest entry of the error stack, 0 when it is empty. */
QO_API uint32_t qoxioget(qoxctx *ctx, qoxioattr *attr);
/** The registered object's callbacks, or the defaults without one. */
QO_API int32_t qoxiomessage(qoxctx *ctx, const char *text);
QO_API int32_t qoxioconfirm(qoxctx *ctx, const char *text);
/** Shows the entries of the error stack, oldest first, one qoxiomessage
 * call each: "ERROR: ", the entry through the context's formatter (at most
 * 72 bytes), a newline.  Only the entries present at the call are shown,
 * each fetched after the previous callback returned.  With clear set, a
 * stack that held an entry is cleared afterwards. */
QO_API void qoxioperrors(qoxctx *ctx, int32_t clear);

QO_END_DECLS

#endif /* QOXST_H */

/** @file
 * System services: environment variables, preference-file names and the hook after a preference file is written. */
#ifndef SQO_H
#define SQO_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/** Kinds of sqopfn: the low 16 bits SQOPFN_GLOBAL select the global file,
 * any other value the user file. */
#define SQOPFN_GLOBAL 4096
#define SQOPFN_USER 0

/** A new NUL-terminated copy of the variable's value, allocated through the
 * context's allocate hook (the caller frees it through the free hook); the
 * empty text when the name is null or empty or the variable is not set.
 * Null only when memory runs out.  Pushes nothing of its own. */
QO_API char *sqo_gev(qoxctx *ctx, const char *name);
/** The full name of a preference file: the directory in QO_GPREFS or
 * QO_UPREFS, "/", "qogprefs" or "qouprefs", ".xov" (no "/" when the
 * directory is empty or ends with one).  Returns 0, or 1 with buf left as
 * it was when the variable is not set, its value is longer than 511 bytes,
 * or the name does not fit in size bytes with its NUL. */
QO_API uint16_t sqopfn(char *buf, int32_t size, int32_t kind);
/** Called after a preference file was written; nothing to do on this platform. */
QO_API void sqopsi(const char *name);

QO_END_DECLS

#endif /* SQO_H */

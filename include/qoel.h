/** @file
 * Element records, connect texts (`user/password@database`) and text equality for the caller's environment settings. */
#ifndef QOEL_H
#define QOEL_H

#include <stdint.h>

#include "qoexport.h"
#include "qolp.h"
#include "qomr.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/* Kinds the library itself reads: a directory to search (its name is the
 * directory), a kind that keeps caller word 5, and the default. */
#define QOEL_KIND_DIR 0x8388B181u     /**< qoeld 1 */
#define QOEL_KIND_WORD5 0x8388B182u   /**< qoeld 2 */
#define QOEL_KIND_DEFAULT 0x8388B183u /**< qoeld 3 */
/* The default subkind; the library does not interpret subkinds. */
#define QOEL_SUBKIND_DEFAULT 0x8388B101u /**< qoelc 1 */

/** An element: a reference-counted record of a kind, a subkind, a name it
 * owns and three caller words. */
typedef struct qoel {
  qomr mr_qoel;             /**< destroyed by qoeldestroy; 1 reference at creation */
  uint32_t kind_qoel;
  uint32_t subkind_qoel;
  char *name_qoel;          /**< null when there is none */
  uintptr_t word5_qoel;     /**< kept only for QOEL_KIND_WORD5, else 0 */
  uintptr_t word6_qoel;
  uintptr_t word7_qoel;
} qoel;

/** Mask bits of the attribute block. */
#define QOELATTR_KIND 0x1u
#define QOELATTR_SUBKIND 0x2u
#define QOELATTR_NAME 0x4u
#define QOELATTR_LEN 0x8u   /**< the name's length, and the limit mode of the copies */
#define QOELATTR_WORD5 0x10u
#define QOELATTR_WORD6 0x20u
#define QOELATTR_WORD7 0x40u

/** Attribute block of qoelcreate, qoelget and qoelset.  With QOELATTR_LEN the
 * length is a limit on the bytes of the name copied in or out (and qoelget
 * copies into the caller's name buffer when there is one, which must hold
 * len + 1 bytes); without it a get hands out a fresh copy, which the caller
 * frees with the context's free hook. */
typedef struct qoelattr {
  uint32_t mask_qoelattr;
  uint32_t kind_qoelattr;
  uint32_t subkind_qoelattr;
  char *name_qoelattr;
  int32_t len_qoelattr;
  uintptr_t word5_qoelattr;
  uintptr_t word6_qoelattr;
  uintptr_t word7_qoelattr;
} qoelattr;

/** Makes an element with one reference; a null block, or a clear bit, takes
 * the defaults (kind QOEL_KIND_DEFAULT, subkind QOEL_SUBKIND_DEFAULT, no
 * name, words 0).  Word 5 is kept only for QOEL_KIND_WORD5.  Null on
 * failure, with nothing left behind. */
QO_API qoel *qoelcreate(qoxctx *ctx, const qoelattr *attr);
/** Writes the fields the mask selects.  QOELATTR_LEN without QOELATTR_NAME
 * writes the name's length in bytes.  0, or the newest code when the name
 * could not be copied. */
QO_API uint32_t qoelget(qoxctx *ctx, qoel *el, qoelattr *attr);
/** Replaces the fields the mask selects; QOELATTR_WORD5 is ignored, and a
 * null name removes the name.  0, or the newest code when the name could
 * not be stored (the element then keeps its old name). */
QO_API uint32_t qoelset(qoxctx *ctx, qoel *el, const qoelattr *attr);
/** Releases one reference; the last one frees the name and the record.  A
 * null element returns 0. */
QO_API uint32_t qoeldestroy(qoxctx *ctx, qoel *el);
/** Releases one reference of every element of the list, then destroys the
 * list.  A null list does nothing. */
QO_API void qoelldestroy(qoxctx *ctx, qolp *list);

/** Builds a connect text `user[/password][@database]` from text, replacing its
 * password when password is non-null and its database when database is
 * non-null; with withpw 0 the result has no password at all.  The user runs
 * to the first "/", or to the first "@" when there is none; the password
 * follows the "/" up to the next "@"; the database is the rest.  Separators
 * are whole characters of the context's character set.  An empty password or
 * database is left out with its separator.  Returns a new text from the
 * allocate hook, or null when there is nothing to build or on failure.
 *
 * The result holds a password: wipe it (explicit_bzero) before freeing it
 * with the context's free hook, and never log or show it.  The library
 * never puts a connect text or any part of one into an error argument. */
QO_API char *qoelbuilddbspec(qoxctx *ctx, const char *text, const char *password,
                             const char *database, uint32_t withpw);

/** Resolves a file name into out (*size bytes on entry, the result's length
 * on return): an existing file as it is; else the name tried as it stands
 * and then in each QOEL_KIND_DIR element's directory of the list, in order
 * (a name with a directory part is tried only as it stands), each with the
 * extensions of exts (texts without the dot) in order unless the name has
 * an extension of its own; else the name itself.  Every copy into out is
 * cut to *size bytes with its NUL.  A null name leaves out and *size alone;
 * null lists count as empty.  Returns 0. */
QO_API uint32_t qoepnresolve(qoxctx *ctx, qolp *elements, const char *name, char *out,
                             uint32_t *size, qolp *exts);

/** 1 when both texts are non-null and equal byte for byte (same length),
 * else 0. */
QO_API int32_t qoisequal(qoxctx *ctx, const char *a, const char *b);

QO_END_DECLS

#endif /* QOEL_H */

/** @file
 * Preference files: a global and a user file of key = value entries, read into sorted lists, looked up, changed and written back. */
#ifndef QOP_H
#define QOP_H

#include <stdint.h>

#include "qoexport.h"
#include "qolp.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/** File selectors. */
#define QOP_GLOBAL 0x1000u
#define QOP_USER 0x2000u
/** Kind selectors: entries with this tool's product prefix, entries without one. */
#define QOP_OWN 0x8000u
#define QOP_PLAIN 0x4000u
/** qopget: keep the values in the order they were stored. */
#define QOP_STORED 0x0008u

/* Status flags of qopopen (and of qopwrite for QOP_UOPEN). */
#define QOP_FATAL 0x0002u  /**< out of memory, or the record could not be built */
#define QOP_GOPEN 0x0010u  /**< the global file could not be named, opened or read */
#define QOP_UOPEN 0x0020u  /**< the same for the user file; from qopwrite: not written */
#define QOP_GSYNTAX 0x0040u /**< the global file has a syntax error */
#define QOP_USYNTAX 0x0080u /**< the user file has a syntax error */

/** Results of qopget: where the values were found (ORed), or why not. */
#define QOP_IN_UOWN 0xA000u
#define QOP_IN_UPLAIN 0x6000u
#define QOP_IN_GOWN 0x9000u
#define QOP_IN_GPLAIN 0x5000u
#define QOP_NOTFOUND 4u
#define QOP_NOLIST 2u

/** The record of both preference files.  The five lists hold the addresses
 * of their entries (qopent); the entries stay locked while the record is
 * open.  The four lists other than uother are sorted by key. */
typedef struct qopprefs {
  qoxctx *ctx_qopprefs;
  const char *prod_qopprefs; /**< the caller's text, not copied */
  qolp *uown_qopprefs;
  qolp *uplain_qopprefs;
  qolp *gown_qopprefs;
  qolp *gplain_qopprefs;
  qolp *uother_qopprefs;     /**< entries of other products, in file order */
  int32_t uerr_qopprefs;     /**< first line of the user file with a syntax error, 0 none */
  int32_t gerr_qopprefs;     /**< the same for the global file */
  uintptr_t self_qopprefs;   /**< the relocatable handle of this record */
} qopprefs;

/** An entry: relocatable handles of NUL-terminated texts.  The prefix is
 * null except in uother; the value list is null for an entry without
 * values, and holds the values' handles. */
typedef struct qopent {
  uintptr_t pfx_qopent;
  uintptr_t key_qopent;
  qolp *vals_qopent;
} qopent;

/** Reads the user file, then the global file.  Returns the OR of the status
 * flags of both; *out receives the record as soon as it exists, also when
 * the result has QOP_FATAL, and must be released with qopclose. */
QO_API uint16_t qopopen(qoxctx *ctx, const char *prod, qopprefs **out);
/** Looks key up in the files and kinds the flags select (none of a pair
 * selects both; own entries are searched before plain ones and the user
 * file before the global one unless the flags name both).  The values go
 * into list, or a new list stored into *out when list is null; they are
 * the record's handles, not copies.  Returns the ORed QOP_IN_* codes,
 * QOP_NOTFOUND (a list it made is destroyed and *out is null) or
 * QOP_NOLIST (*out is null).  The record is never changed. */
QO_API uint16_t qopget(qopprefs *p, const char *key, uint16_t flags, qolp *list, qolp **out);
/** The first syntax error line of the user file (flags with QOP_USYNTAX or
 * QOP_USER) or else of the global file (QOP_GSYNTAX or QOP_GLOBAL); 0
 * otherwise. */
QO_API int32_t qoperrlin(qopprefs *p, uint16_t flags);
/** Releases the record and everything in it.  Returns 0. */
QO_API int32_t qopclose(qopprefs *p);
/** Replaces the values of key among the user file's own (QOP_OWN) and/or
 * plain (QOP_PLAIN) entries by the handles of values, which pass to the
 * record (the list record stays the caller's).  Returns 0; 2 when memory
 * runs out (the record is as it was, the caller keeps its handles); 1 when
 * the key cannot be written back (not a word, or the product name; with
 * QOP_OWN, a product name that is not a word).  With neither kind nothing
 * is set, 0 is returned and the caller keeps its handles. */
QO_API uint16_t qopset(qopprefs *p, const char *key, qolp *values, uint16_t flags);
/** Removes every entry of key from exactly one list: QOP_USER before
 * QOP_GLOBAL, QOP_OWN before QOP_PLAIN.  Returns 0 whether or not it was
 * there, 1 when the flags select no list, 2 when the caller's hooks would
 * not show a key to compare. */
QO_API uint16_t qopremove(qopprefs *p, const char *key, uint16_t flags);
/** Rewrites the user file from the record, replacing it only once the new
 * file is complete on disk.  Returns 0, or QOP_UOPEN when it could not be
 * named or written (the old file is then untouched). */
QO_API uint16_t qopwrite(qopprefs *p);

QO_END_DECLS

#endif /* QOP_H */

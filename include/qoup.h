/** @file
 * Property lists: reference-counted hash tables from names to values, with bulk operations on lexed text. */
#ifndef QOUP_H
#define QOUP_H

#include <stdint.h>

#include "qoexport.h"
#include "qolp.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/* Codes of the property-list family. */
#define QOUP_HASH 0x83A8F001u /**< qoup 1: the hash function gave no bucket for the name */

/* Kinds of entries. */
#define QOUPE_POINTER 0 /**< the value is the caller's pointer */
#define QOUPE_WORD 1    /**< the value is a 32-bit word kept in the entry */

/** The bucket of a name in [0, nbuckets), or a negative value when the name
 * cannot be hashed. */
typedef int32_t (*qouphashfn)(qoxctx *ctx, const char *name, int32_t nbuckets);
/** Called when a pointer entry leaves the table, with the value and the
 * release argument it was put with.  The result is not used. */
typedef int32_t (*qoupfreefn)(qoxctx *ctx, const char *name, uintptr_t value, uintptr_t arg);
/** Called for every entry by qoupliterate; the result is not used. */
typedef int32_t (*qoupiterfn)(qoxctx *ctx, const char *name, uintptr_t value, uintptr_t arg);
/** Compares the values of one name in two tables: 1 equal, 0 not. */
typedef uint8_t (*qoupcmpfn)(qoxctx *ctx, const char *name, uintptr_t a, uintptr_t b,
                             uintptr_t arg);

/** A property list.  Buckets are lists of entries, newest first. */
typedef struct qoupl {
  qouphashfn hash_qoupl;
  int32_t refs_qoupl;     /**< 1 after creation */
  int32_t nbuckets_qoupl; /**< fixed for the table's life */
  int32_t count_qoupl;    /**< entries */
  qolp **buckets_qoupl;   /**< nbuckets lists */
} qoupl;

/** An entry, allocated with its name inline after the four words.  The value
 * callers see is value_qoupe for a pointer entry and the address of
 * value_qoupe (where the word is stored) for a word entry. */
typedef struct qoupe {
  int32_t kind_qoupe;
  uintptr_t value_qoupe;
  qoupfreefn free_qoupe;
  uintptr_t arg_qoupe;
  char name_qoupe[];
} qoupe;

/** Tables.  A size below 1 is 16; without a hash function the table uses
 * qoupzhash with qoupzprime(size) buckets, with one it has size buckets. */
QO_API qoupl *qouplcreate(qoxctx *ctx, int32_t size, qouphashfn hash);
QO_API qoupl *qouplcopy(qoxctx *ctx, qoupl *list);
QO_API int32_t qoupldestroy(qoxctx *ctx, qoupl *list);

/** Single properties.  A second put of a name hides the first until it is
 * removed.  Failures return the newest error code. */
QO_API uint32_t qouplsput(qoxctx *ctx, qoupl *list, qoupfreefn release, uintptr_t arg,
                          const char *name, uintptr_t value);
QO_API uint32_t qouplxput(qoxctx *ctx, qoupl *list, const char *name, uint32_t word);
QO_API uintptr_t qouplsget(qoxctx *ctx, qoupl *list, const char *name);
QO_API int32_t qouplxget(qoxctx *ctx, qoupl *list, const char *name, uint32_t *word);
QO_API int32_t qouplsexists(qoxctx *ctx, qoupl *list, const char *name);
QO_API uint32_t qouplsremove(qoxctx *ctx, qoupl *list, const char *name);
QO_API int32_t qoupliterate(qoxctx *ctx, qoupl *list, qoupiterfn fn, uintptr_t arg);
QO_API uint8_t qouplequal(qoxctx *ctx, qoupl *a, qoupl *b, qoupcmpfn cmp, uintptr_t arg);

/** Bulk operations on a text cut into tokens by the lexer (no keyword
 * lookup).  qouplmget returns "name value name value ..." for the tokens
 * that name properties, null when none does; free it with the free hook. */
QO_API char *qouplmget(qoxctx *ctx, qoupl *list, const char *text);
QO_API int32_t qouplmput(qoxctx *ctx, qoupl *list, const char *text);
QO_API int32_t qouplmremove(qoxctx *ctx, qoupl *list, const char *text);

/** Hash-table primitives. */
QO_API int32_t qoupzhash(qoxctx *ctx, const char *name, int32_t nbuckets);
QO_API int32_t qoupzprime(qoxctx *ctx, int32_t n);
QO_API qoupe *qoupzsearch(qoxctx *ctx, qoupl *list, const char *name);
QO_API int32_t qoupzentry(qoxctx *ctx, qolp *bucket, const char *name);
QO_API uint32_t qoupzbadd(qoxctx *ctx, char **buf, int32_t *size, int32_t *room, char **pos,
                          const char *bytes, int32_t len);

/** Entries. */
QO_API qoupe *qoupecreate(qoxctx *ctx, const char *name, int32_t kind, uintptr_t pointer,
                          uint32_t word, qoupfreefn release, uintptr_t arg);
QO_API int32_t qoupedestroy(qoxctx *ctx, qoupe *entry);
QO_API int32_t qoupeget(qoxctx *ctx, qoupe *entry, const char **name, uintptr_t *value,
                        qoupfreefn *release);
QO_API const char *qoupegname(qoxctx *ctx, qoupe *entry);
QO_API uintptr_t qoupegvalue(qoxctx *ctx, qoupe *entry);
QO_API qoupfreefn qoupegfreefun(qoxctx *ctx, qoupe *entry);
/** The release function of values that qouplmput copies: frees the value
 * with the context's free hook. */
QO_API int32_t qoupefree(qoxctx *ctx, const char *name, uintptr_t value, uintptr_t arg);

QO_END_DECLS

#endif /* QOUP_H */

/** @file
 * National-language text: character classes, copies between text forms, string operations. */
#ifndef LIZ_H
#define LIZ_H

#include <stdint.h>

#include "qoexport.h"
#include "qonls.h"

QO_BEGIN_DECLS

/** Text forms.  Every text argument is read in one of them:
 *   LIZ_FORM_CODES  an array of character codes: 32-bit codes in a multibyte
 *                   character set, one byte per character in a single-byte set;
 *   LIZ_FORM_BYTES  multibyte text (a byte string);
 *   LIZ_FORM_ITER   a character iterator (nlsiter); its current character first.
 * Lengths and sizes are in bytes in every form (n codes take 4n bytes). */
#define LIZ_FORM_CODES 1
#define LIZ_FORM_BYTES 2
#define LIZ_FORM_ITER 3

/** A source length (or a measuring limit) of LIZ_MEASURE means: the text ends
 * at its terminating zero character. */
#define LIZ_MEASURE 65535

/* Case modes of the copies. */
#define LIZ_COPY 0     /**< unchanged */
#define LIZ_INITCAP 1  /**< first letter of every word upper case, the others lower */
#define LIZ_LOWER 2
#define LIZ_UPPER 3

/** Comparison mode: by code.  Every other mode compares case-blind. */
#define LIZ_BYCODE 5

/** Results of the comparisons and searches. */
#define LIZ_EQUAL 0
#define LIZ_LESS 1     /**< the first text sorts before the second */
#define LIZ_GREATER 2

/** Results of the copies: complete, or the destination was too small (the
 * copy then holds the whole characters that fitted, and a byte-string copy
 * is still closed and terminated). */
#define LIZ_DONE 0
#define LIZ_NOFIT 1
/** Status of lizscat: no allocator, or its allocation failed. */
#define LIZ_NOALLOC 3

/** Generic character reader, owned by the caller: delivers the codes of a
 * text in any form one at a time (lizginit, lizggnc). */
typedef struct lizgrd {
  nlsiter it_lizgrd;          /**< reader over the text (byte string), copy of the iterator */
  int32_t form_lizgrd;        /**< LIZ_FORM_* */
  int32_t index_lizgrd;       /**< index of the last character delivered; -1 before the first */
  int32_t consumed_lizgrd;    /**< bytes consumed */
  const void *text_lizgrd;    /**< the text as given */
  int32_t limit_lizgrd;       /**< length limit in bytes; LIZ_MEASURE: up to the zero character */
} lizgrd;

/** Allocator table of lizscat. */
typedef void *(*lizallocfn)(uint32_t size);
typedef void *(*lizreallocfn)(void *ptr, uint32_t size);
typedef int32_t (*lizfreefn)(void *ptr);
typedef struct lizutab {
  lizallocfn alloc_lizutab;
  lizreallocfn realloc_lizutab;
  lizfreefn free_lizutab;
} lizutab;

/** Supplier of lizucopy: stores the next buffer and its length (room for a
 * destination, text for a source) and returns 0, or returns nonzero to stop. */
typedef int32_t (*lizusupplyfn)(uintptr_t arg, void **buf, int32_t *len);

/** Character classes.  Each tests the first character of the text (form
 * LIZ_FORM_CODES: the code text points to; LIZ_FORM_BYTES: the first
 * character of len bytes; LIZ_FORM_ITER: the iterator's current character,
 * which is not moved) and returns 1 for a member, else 0. */
QO_API int32_t lizcletter(const nlscs *cs, nlsenv *env, const void *text, int32_t len,
                          int32_t form);
QO_API int32_t lizcalpha(const nlscs *cs, nlsenv *env, const void *text, int32_t len,
                         int32_t form);
QO_API int32_t lizcalnum(const nlscs *cs, nlsenv *env, const void *text, int32_t len,
                         int32_t form);
QO_API int32_t lizccntrl(const nlscs *cs, nlsenv *env, const void *text, int32_t len,
                         int32_t form);
QO_API int32_t lizcdigit(const nlscs *cs, nlsenv *env, const void *text, int32_t len,
                         int32_t form);
QO_API int32_t lizcgraph(const nlscs *cs, nlsenv *env, const void *text, int32_t len,
                         int32_t form);
QO_API int32_t lizclower(const nlscs *cs, nlsenv *env, const void *text, int32_t len,
                         int32_t form);
QO_API int32_t lizcprint(const nlscs *cs, nlsenv *env, const void *text, int32_t len,
                         int32_t form);
QO_API int32_t lizcpunct(const nlscs *cs, nlsenv *env, const void *text, int32_t len,
                         int32_t form);
QO_API int32_t lizcblank(const nlscs *cs, nlsenv *env, const void *text, int32_t len,
                         int32_t form);
QO_API int32_t lizcspace(const nlscs *cs, nlsenv *env, const void *text, int32_t len,
                         int32_t form);
QO_API int32_t lizcupper(const nlscs *cs, nlsenv *env, const void *text, int32_t len,
                         int32_t form);
QO_API int32_t lizcxdigit(const nlscs *cs, nlsenv *env, const void *text, int32_t len,
                          int32_t form);

/** Copies src (srclen bytes in srcform) into dst (dstsize bytes in dstform),
 * changing case by mode, and stores the bytes written in *outlen (may be
 * null).  Returns LIZ_DONE, or LIZ_NOFIT when not every character fitted;
 * a character is never written in part.  A code array gets a zero code
 * after the text when room for one remains.  A byte-string or iterator
 * destination always ends closed and terminated: room is kept for the NUL
 * (not counted in *outlen) and for the shift-in that closes a shifted run
 * (counted), so a text of n bytes needs n + 1 bytes, and a destination of
 * 0 bytes takes nothing, not even an empty text.  A multibyte set writes an
 * iterator destination at its position through a copy (the iterator does
 * not move); a single-byte set writes its start buffer and sets it up again
 * over the copy, as the reader or writer it was.  Unknown forms copy
 * nothing; unknown modes convert nothing and give LIZ_DONE. */
QO_API int32_t lizmcpy(const nlscs *cs, nlsenv *env, void *dst, int32_t dstsize, int32_t dstform,
                       const void *src, int32_t srclen, int32_t srcform, int32_t mode,
                       int32_t *outlen);

/** The workers of lizmcpy, one per pair of forms: `liz2<dst><src>` with w code
 * array, c byte string, o iterator.  The environment comes last. */
QO_API int32_t liz2ww(const nlscs *cs, void *dst, int32_t dstsize, const void *src,
                      int32_t srclen, int32_t mode, int32_t *outlen, nlsenv *env);
QO_API int32_t liz2wc(const nlscs *cs, void *dst, int32_t dstsize, const void *src,
                      int32_t srclen, int32_t mode, int32_t *outlen, nlsenv *env);
QO_API int32_t liz2wo(const nlscs *cs, void *dst, int32_t dstsize, const void *src,
                      int32_t srclen, int32_t mode, int32_t *outlen, nlsenv *env);
QO_API int32_t liz2cw(const nlscs *cs, void *dst, int32_t dstsize, const void *src,
                      int32_t srclen, int32_t mode, int32_t *outlen, nlsenv *env);
QO_API int32_t liz2cc(const nlscs *cs, void *dst, int32_t dstsize, const void *src,
                      int32_t srclen, int32_t mode, int32_t *outlen, nlsenv *env);
QO_API int32_t liz2co(const nlscs *cs, void *dst, int32_t dstsize, const void *src,
                      int32_t srclen, int32_t mode, int32_t *outlen, nlsenv *env);
QO_API int32_t liz2ow(const nlscs *cs, void *dst, int32_t dstsize, const void *src,
                      int32_t srclen, int32_t mode, int32_t *outlen, nlsenv *env);
QO_API int32_t liz2oc(const nlscs *cs, void *dst, int32_t dstsize, const void *src,
                      int32_t srclen, int32_t mode, int32_t *outlen, nlsenv *env);
QO_API int32_t liz2oo(const nlscs *cs, void *dst, int32_t dstsize, const void *src,
                      int32_t srclen, int32_t mode, int32_t *outlen, nlsenv *env);

/** Byte-string copy: as lizmcpy from byte string to byte string; in a
 * single-byte set a byte copy of at most dstsize - 1 bytes and a NUL.
 * Returns LIZ_NOFIT when the source did not fit. */
QO_API int32_t liz6copy(const nlscs *cs, nlsenv *env, char *dst, int32_t dstsize, const char *src,
                        int32_t srclen, int32_t mode, int32_t *outlen);
/** Compares the first n bytes of two texts (LIZ_BYCODE: by code, else
 * case-blind) and stores LIZ_EQUAL, LIZ_LESS or LIZ_GREATER; a null first
 * text is less, a null second text greater.  Returns 0. */
QO_API int32_t liz6comp(const nlscs *cs, nlsenv *env, const char *first, const char *second,
                        int32_t n, int32_t mode, int32_t *result);
/** Stores the destination size that a copy of the text from form from into
 * form to needs (terminator and closing shift-in included).  Returns 0. */
QO_API int32_t lizm2(const nlscs *cs, nlsenv *env, const void *text, int32_t len, int32_t from,
                     int32_t to, int32_t *size);
/** Copies the texts that the source supplier hands out, one after another,
 * into the buffers that the destination supplier hands out, changing case by
 * mode.  Each source text is a text of its own (whole characters, starting
 * outside any shifted state).  Output is appended to the current destination
 * buffer; when a character does not fit, that buffer is closed (terminated
 * as lizmcpy terminates) and the next is asked for.  *total receives the
 * bytes written.  Returns 0 when the source supplier stops, LIZ_NOFIT when
 * the destination supplier stops while text is left or a character does not
 * fit into a fresh buffer.  Unknown forms or modes copy nothing and give 0. */
QO_API int32_t lizucopy(const nlscs *cs, nlsenv *env, lizusupplyfn dstfn, uintptr_t dstarg,
                        int32_t dstform, lizusupplyfn srcfn, uintptr_t srcarg, int32_t srcform,
                        int32_t mode, int32_t *total);

/** Sets up a reader over the text and reads up to skip characters.  Returns
 * 0, or 1 when the text ended while skipping. */
QO_API int32_t lizginit(const nlscs *cs, nlsenv *env, lizgrd *rd, const void *text, int32_t len,
                        int32_t form, int32_t skip);
/** Delivers the next code into *code (may be null) and returns 0, or returns
 * 1 at the end of the text (a zero character, the end of its bytes or a
 * character that the limit cuts). */
QO_API int32_t lizggnc(const nlscs *cs, nlsenv *env, lizgrd *rd, uint32_t *code);
/** Compares what two readers deliver (on copies when oncopies is 1, else
 * moving them) and stores the result and, when the second text was used up
 * first or both together, 1 in *prefix.  Returns 0. */
QO_API int32_t lizgmatch(const nlscs *cs, nlsenv *env, lizgrd *r1, lizgrd *r2, int32_t oncopies,
                         int32_t mode, int32_t *result, int32_t *prefix);

/** Compares two texts.  Returns 0. */
QO_API int32_t lizmcmp(const nlscs *cs, nlsenv *env, const void *text1, int32_t len1,
                       int32_t form1, const void *text2, int32_t len2, int32_t form2,
                       int32_t mode, int32_t *result);
/** Searches the pattern in the text from character *index on.  Stores 1 in
 * *found and the match's character index and byte offset, or 0 in *found.
 * Returns 0. */
QO_API int32_t lizmsearch(const nlscs *cs, nlsenv *env, const void *text, int32_t len,
                          int32_t form, const void *pattern, int32_t patlen, int32_t patform,
                          int32_t mode, int32_t *found, int32_t *index, int32_t *offset);
/** Length of a text in characters, and in bytes.  Return 0. */
QO_API int32_t lizmllen(const nlscs *cs, nlsenv *env, const void *text, int32_t limit,
                        int32_t form, int32_t *chars);
QO_API int32_t lizmblen(const nlscs *cs, nlsenv *env, const void *text, int32_t limit,
                        int32_t form, int32_t *bytes);
/** Terminates a text of len bytes in a buffer of size bytes.  Returns 0, or
 * 1 when there is no room for the terminator. */
QO_API int32_t lizmterminate(const nlscs *cs, nlsenv *env, void *text, int32_t form, int32_t len,
                             int32_t size);
/** Appends src to the zero-terminated text dst, changing case by mode; the
 * destination must have room.  An iterator destination appends to the text
 * of its start buffer and is set up again over the whole.  tab supplies the
 * temporary buffer a multibyte byte-string destination needs (null: the
 * default table, when both forms are equal).  Returns 0 or LIZ_NOALLOC. */
QO_API int32_t lizscat(const nlscs *cs, nlsenv *env, void *dst, int32_t dstform, const void *src,
                       int32_t srcform, int32_t mode, const lizutab *tab);

/** The default allocator: zero-filled blocks of the base allocator. */
QO_API void *lizualloc(uint32_t size);
QO_API void *lizurealloc(void *ptr, uint32_t size);
QO_API int32_t lizufree(void *ptr);

QO_END_DECLS

#endif /* LIZ_H */

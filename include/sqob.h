/** @file
 * Buffered streams over the C library's stdio, and file-name tests and builders. */
#ifndef SQOB_H
#define SQOB_H

#include <stdint.h>
#include <stdio.h>

#include "qoexport.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/* Codes of the stream family. */
#define SQOB_EOF 0x941C1001u       /**< create without flags (pushed); end of file (not pushed) */
#define SQOB_NOFILE 0x941C1002u    /**< create: the file is missing and SQOB_CREATE is clear */
#define SQOB_BADFLAGS 0x941C1003u  /**< create: SQOB_TRUNC without SQOB_WRITE */
#define SQOB_POSITION 0x941C1004u  /**< positioning failed */
#define SQOB_CLOSE 0x941C1005u     /**< closing the file failed */
#define SQOB_CGET 0x941C1006u      /**< a character read failed */
#define SQOB_CPUT 0x941C1007u      /**< a character write failed */
#define SQOB_READ 0x941C1008u      /**< a read failed */
#define SQOB_SGET 0x941C1009u      /**< a line read failed */
#define SQOB_SPUT 0x941C100Au      /**< a line write failed */
#define SQOB_WRITEERR 0x941C100Bu  /**< a write failed */
#define SQOB_STAT 0x941C100Cu      /**< the file status could not be read */
#define SQOB_TOOLONG 0x941C100Du   /**< a built name is longer than the buffer */
#define SQOB_OPEN 0x941C100Eu      /**< an open failed */
#define SQOB_FSIZE 0x941C1010u     /**< the file size could not be read */
#define SQOB_SHORTCOPY 0x941C1011u /**< a copy wrote fewer bytes than it read */
#define SQOB_REMOVE 0x941C1012u    /**< a remove failed */
#define SQOB_RENAME 0x941C1013u    /**< a rename failed */
#define SQOB_TMPNAM 0x941C1014u    /**< no temporary name */
#define SQOB_CHMOD 0x941C1015u     /**< a copy could not set the target's permissions */

/** Open flags. */
#define SQOB_TRUNC 0x1u
#define SQOB_CREATE 0x2u
#define SQOB_WRITE 0x4u
#define SQOB_DELETE 0x8u

/** Mask bits of the attribute block. */
#define SQOBATTR_FLAGS 0x1u
#define SQOBATTR_POS 0x2u
#define SQOBATTR_STD 0x4u

/** Bytes a buffer given to sqobtmpnam must hold: the longest path name with
 * its NUL. */
#define SQOB_TMPNAM_SIZE 4096

/** Standard-stream numbers. */
#define SQOB_STDIN 1
#define SQOB_STDOUT 2
#define SQOB_STDERR 3

/** A buffered stream; a stream handle is a pointer to one. */
struct sqobstream {
  FILE *fp_sqobstream;           /**< the open file, or the process's stream */
  char *name_sqobstream;         /**< copy of the file name; null for a standard stream */
  uint32_t flags_sqobstream;     /**< open flags; 0 for a standard stream */
  int32_t stdno_sqobstream;      /**< 0 for a file; 1, 2, 3 for a standard stream */
};

/** Attribute block of sqobcreate. */
typedef struct sqobattr {
  uint32_t mask_sqobattr;
  uint32_t flags_sqobattr;       /**< SQOBATTR_FLAGS */
  int32_t pos_sqobattr;          /**< SQOBATTR_POS: -1 end, 0 start, n after n bytes */
  int32_t stdno_sqobattr;        /**< SQOBATTR_STD: 1, 2 or 3 */
} sqobattr;

/** Makes a stream: a standard stream (SQOBATTR_STD) or a named file opened
 * with the open flags; a null block means SQOB_CREATE | SQOB_WRITE at
 * position 0.  Writable opens deny other writable opens (an advisory lock);
 * read-only opens deny nothing.  Returns null on failure; a failed open
 * itself pushes nothing (sqobopen reports it).  Standard streams are inert:
 * reading, writing, flushing and positioning on them succeed and transfer
 * nothing. */
QO_API sqobstream *sqobcreate(qoxctx *ctx, const char *name, const sqobattr *attr);
/** Closes and frees (a failed close pushes 0x941C1005 and still frees); a
 * delete-on-close file is removed.  Returns null, which callers store back
 * into the handle. */
QO_API sqobstream *sqobdestroy(qoxctx *ctx, sqobstream *stream);
/** Maps a mode text ("r", "w", "a", "r+", "w+", "a+") to flags and opens. */
QO_API sqobstream *sqobopen(qoxctx *ctx, const char *name, const char *mode);
QO_API uint32_t sqobclose(qoxctx *ctx, sqobstream *stream);
/** Transfers.  A read on a stream already at the end of the file returns
 * 0x941C1001 without pushing; the read that reaches the end succeeds short.
 * Switching between reading and writing on one stream needs no positioning
 * call in between.  A null stream fails with the operation's code. */
QO_API uint32_t sqobread(qoxctx *ctx, sqobstream *stream, void *buf, uint32_t count,
                         uint32_t size, uint32_t *nread);
QO_API uint32_t sqobwrite(qoxctx *ctx, sqobstream *stream, const void *buf, uint32_t count,
                          uint32_t size, uint32_t *nwritten);
QO_API uint32_t sqobcget(qoxctx *ctx, sqobstream *stream, char *ch);
QO_API uint32_t sqobcput(qoxctx *ctx, sqobstream *stream, int ch);
/** Reads one line of at most size - 1 bytes, keeping the newline (and a
 * carriage return before it: files are read without line-end translation). */
QO_API uint32_t sqobsget(qoxctx *ctx, sqobstream *stream, char *buf, int32_t size);
QO_API uint32_t sqobsput(qoxctx *ctx, sqobstream *stream, const char *text);
QO_API void sqobflush(qoxctx *ctx, sqobstream *stream);
/** -1: the end; 0: the start; n: after the first n bytes, or the end when the
 * file is shorter. */
QO_API uint32_t sqobposition(qoxctx *ctx, sqobstream *stream, int32_t pos);
QO_API uint32_t sqobfsize(qoxctx *ctx, sqobstream *stream, uint32_t *size);

/** Files by name. */
QO_API int32_t sqobfexist(qoxctx *ctx, const char *name);
QO_API uint32_t sqobremove(qoxctx *ctx, const char *name);
/** Copies the bytes, then gives the target the source's permission bits
 * (mode & 0777).  Copying a file onto itself does nothing. */
QO_API uint32_t sqobcopy(qoxctx *ctx, const char *source, const char *target);
/** Renames atomically; only across file systems does it copy and then remove
 * the source, replacing the target whole or not at all.  A failed copy never
 * removes the source. */
QO_API uint32_t sqobrename(qoxctx *ctx, const char *oldname, const char *newname);
/** Writes into buf (SQOB_TMPNAM_SIZE bytes) the name of a new, empty file of
 * mode 0600 in the temporary directory ($TMPDIR, else /tmp): the name is
 * unpredictable and reserved.  The caller removes the file. */
QO_API uint32_t sqobtmpnam(qoxctx *ctx, char *buf);

/** Name tests and builders, on whole characters of the context's character
 * set; "/" separates directories. */
QO_API int32_t sqobdspecified(qoxctx *ctx, const char *name);
QO_API int32_t sqobtspecified(qoxctx *ctx, const char *name);
QO_API int32_t sqobstspecified(qoxctx *ctx, const char *name, const char *ext);
QO_API uint32_t sqobatype(qoxctx *ctx, const char *name, const char *ext, char *buf,
                          int32_t *len);
QO_API uint32_t sqobadir(qoxctx *ctx, const char *name, const char *dir, char *buf,
                         int32_t *len);

QO_END_DECLS

#endif /* SQOB_H */

/** @file
 * Random-access files through a small shared cache of 4096-byte blocks, and the platform file calls beneath it. */
#ifndef SQOF_H
#define SQOF_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/* Codes of the block-cache family. */
#define SQOF_READERR 0x941C5002u   /**< a block read failed (argument: the file name) */
#define SQOF_WRITEERR 0x941C5003u  /**< a block write failed */
#define SQOF_CLOSEERR 0x941C5004u  /**< close failed, null file object, or a delete-on-close
                                    * file without a name (argument: the name, or "") */
#define SQOF_TOOMANY 0x941C5005u   /**< too many open files */
#define SQOF_SEEKERR 0x941C5006u   /**< seek failed (argument: the file name) */
#define SQOF_READONLY 0x941C5009u  /**< access denied to an existing file that is not writable */
#define SQOF_EMPTYNAME 0x941C500Au /**< empty file name */
#define SQOF_NOTOPEN 0x941C500Bu   /**< a virtual file without an open file */
#define SQOF_NOACCESS 0x941C500Cu  /**< access denied and the file does not exist */
#define SQOF_DENIED 0x941C500Du    /**< access denied to an existing writable file */
#define SQOF_OPENERR 0x941C500Eu   /**< any other open failure */
#define SQOF_NOENT 0x941C5011u     /**< no such file or directory */
#define SQOF_NULLNAME 0x941C5012u  /**< null file name */
#define SQOF_DELETEERR 0x941C5014u /**< removing a file failed (argument, when sqofvclose
                                    * pushes it: the file name) */
#define SQOF_NULLARG 0x941C5015u   /**< null set, file object, buffer or virtual file */
#define SQOF_TMPDIRLEN 0x941C5016u /**< the temporary directory does not fit (returned, not pushed) */

/* Open flags of sqofoopen and sqofvopen.  Every file is opened for reading
 * and writing; files are created with mode 0600 and closed on exec. */
#define SQOF_O_RDWR 0x2u     /**< no effect: kept for callers that pass it */
#define SQOF_O_END 0x8u      /**< start at the end of the file */
#define SQOF_O_CREATE 0x20u  /**< create the file if it is missing */
#define SQOF_O_DELETE 0x40u  /**< remove the file when the virtual file is closed; its dirty
                              * blocks are never written back at closing */
#define SQOF_O_NEW 0x100u    /**< create the file, or empty it if it exists */
#define SQOF_O_TEMP 0x142u   /**< what temporary files use: new, read-write, delete on close */
/** A piece of a block that is in the file but not in the cache moves
 * straight between the caller's buffer and the file, one call per run of
 * such blocks, and is not cached: for files read and written at scattered
 * places, where reading a whole block for a few bytes and writing it back
 * costs more than it saves.  The open itself is the same without it. */
#define SQOF_O_UNCACHED 0x1000u

/* Sizes. */
#define SQOF_BLOCK 4096      /**< bytes in one block */
#define SQOF_MINBUFS 2       /**< buffers in the smallest set */
#define SQOF_MAXBUFS 15      /**< buffers in the largest set */
#define SQOF_UNKNOWN 0x7FFFFFFFu /**< block count of a file whose size is not known */

/* Directions of sqofvmove. */
#define SQOF_TOBUF 0         /**< file to buffer */
#define SQOF_TOFILE 1        /**< buffer to file */

/** Flags of a buffer descriptor. */
#define SQOFBUF_DIRTY 0x1u

typedef struct sqoffile sqoffile;
typedef struct sqofvfile sqofvfile;
typedef struct sqofbuf sqofbuf;
typedef struct sqofset sqofset;

/** A platform file: what sqofoopen makes. */
struct sqoffile {
  char *name_sqoffile;       /**< copy of the name */
  int32_t fd_sqoffile;       /**< the platform file descriptor */
};

/** A virtual file, read and written at any byte offset through a set. */
struct sqofvfile {
  sqoffile *file_sqofvfile;  /**< the open file */
  char *name_sqofvfile;      /**< copy of the name */
  uint32_t nblocks_sqofvfile; /**< blocks known to exist: 0 for a file opened empty,
                               * SQOF_UNKNOWN when every block is read from the file */
  uint64_t pos_sqofvfile;    /**< current position in bytes; callers set it before sqofvmove */
  uint16_t flags_sqofvfile;  /**< the open flags */
};

/** One buffer of a set's cache. */
struct sqofbuf {
  sqofvfile *owner_sqofbuf;  /**< the file whose block it holds; null when free */
  uint32_t block_sqofbuf;    /**< the block number it holds */
  sqofbuf *link_sqofbuf;     /**< next buffer of its hash chain or of the free list */
  uint8_t *data_sqofbuf;     /**< SQOF_BLOCK bytes; null in a direct set until first use */
  uint32_t flags_sqofbuf;    /**< SQOFBUF_DIRTY */
};

/** A descriptor set: the cache shared by its virtual files. */
struct sqofset {
  sqofbuf *last_sqofset;     /**< the buffer used last, checked first on every access */
  sqofbuf *bufs_sqofset;     /**< n descriptors */
  sqofbuf **hash_sqofset;    /**< n hash chains; a block goes to chain (block mod n) */
  sqofbuf *free_sqofset;     /**< unused buffers */
  sqofbuf *hand_sqofset;     /**< clock hand choosing a buffer to reuse */
  uint16_t nbufs_sqofset;    /**< n, 2 to 15 */
  char *tmpdir_sqofset;      /**< temporary directory (copy); sqofzname's default prefix */
  uint8_t *data_sqofset;     /**< one area of n x SQOF_BLOCK bytes; null in a direct set */
  uint16_t seq_sqofset;      /**< counter of generated names: starts at 1, wraps at 1000 */
  int32_t direct_sqofset;    /**< 1: buffers get their bytes on first use and give them back
                              * when released */
};

/** Sets.  n below 3 gives 2 buffers, above 14 gives 15.  A set's temporary
 * directory is read from "TMP" when it is made.  Null when memory runs out. */
QO_API sqofset *sqofcreate(qoxctx *ctx, int32_t n);
QO_API sqofset *sqofdcreate(qoxctx *ctx, int32_t n);
/** Frees the set's memory; its virtual files must be closed first.  Returns 0. */
QO_API uint32_t sqofdestroy(qoxctx *ctx, sqofset *set);

/** The temporary directory: "TMP" with a "/" added unless it ends with one,
 * or the empty text when "TMP" is unset or empty.  Returns SQOF_TMPDIRLEN,
 * without pushing, when it and its NUL do not fit in size bytes. */
QO_API uint32_t sqoftmpdir(qoxctx *ctx, char *buf, int32_t size);
/** A new file name: prefix (the set's temporary directory when null), the
 * set's counter as three digits and the low 16 bits of the process
 * identifier as five.  The file is created empty, exclusively (an existing
 * file or symbolic link counts as taken: the next counter value is tried),
 * with mode 0600, so the name is the caller's.  Returns a copy the caller
 * frees through the free hook; null after 1000 names taken (nothing
 * pushed) or when the file cannot be created (the open code pushed). */
QO_API char *sqofzname(qoxctx *ctx, sqofset *set, const char *prefix);

/** Platform files. */
QO_API sqoffile *sqofoopen(qoxctx *ctx, const char *name, uint32_t flags);
/** Closes the descriptor (never descriptor 1) and frees the object.  A
 * failed close pushes SQOF_CLOSEERR; the object is freed even then, since
 * the descriptor is gone either way. */
QO_API uint32_t sqofoclose(qoxctx *ctx, sqoffile *file);
/** Removes the file; SQOF_DELETEERR when it cannot (nothing pushed). */
QO_API uint32_t sqofodelete(qoxctx *ctx, const char *name);
/** Block transfers at block x 4096 (64-bit offsets).  A short file leaves
 * the rest of the buffer as it was.  The set is not used. */
QO_API uint32_t sqofbread(qoxctx *ctx, sqofset *set, sqoffile *file, uint32_t block, void *buf);
QO_API uint32_t sqofbwrite(qoxctx *ctx, sqofset *set, sqoffile *file, uint32_t block,
                           const void *buf);

/** Virtual files. */
QO_API sqofvfile *sqofvopen(qoxctx *ctx, sqofset *set, const char *name, uint32_t flags);
/** Writes the file's dirty blocks back (not for delete-on-close files),
 * releases its buffers, closes it, removes it when it is delete-on-close,
 * and frees the record in every case.  Returns 0, or the newest code when a
 * write-back, the close or the removal failed. */
QO_API uint32_t sqofvclose(qoxctx *ctx, sqofset *set, sqofvfile *vf);
/** Copies len bytes between buf and the file at its position (direction
 * SQOF_TOBUF reads, any other value writes) and advances the position. */
QO_API uint32_t sqofvmove(qoxctx *ctx, sqofset *set, sqofvfile *vf, void *buf, uint32_t len,
                          int32_t direction);
/** Brings a block into the cache and returns its SQOF_BLOCK bytes, valid
 * until the next call on the set; null on failure.  Callers that change the
 * bytes mark the set's last buffer dirty themselves. */
QO_API uint8_t *sqofvgptr(qoxctx *ctx, sqofset *set, sqofvfile *vf, uint32_t block);
/** Writes back the dirty buffers of the file (of every file when vf is
 * null), except those of delete-on-close files. */
QO_API uint32_t sqofbfflush(qoxctx *ctx, sqofset *set, sqofvfile *vf);
/** Drops every buffer of the file without writing; its block count becomes 0. */
QO_API uint32_t sqofbdclear(qoxctx *ctx, sqofset *set, sqofvfile *vf);
/** Releases one buffer of the set without writing it. */
QO_API uint32_t sqofbfree(qoxctx *ctx, sqofset *set, sqofbuf *buf);

QO_END_DECLS

#endif /* SQOF_H */

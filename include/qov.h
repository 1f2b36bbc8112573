/** @file
 * A handle-based heap whose unlocked blocks can move to a page file and back. */
#ifndef QOV_H
#define QOV_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"
#include "sqof.h"

QO_BEGIN_DECLS

/* Codes of the heap family. */
#define QOV_NOTLOCKED 0x83AA0002u /**< qov 2: unlock of a handle that is not locked */
#define QOV_LOCKMAX 0x83AA000Au   /**< qov 10: lock of a handle already locked 127 times */
#define QOV_LOCKED 0x83AA000Bu    /**< qov 11: resize of a locked handle */
#define QOV_TOOBIG 0x83AA000Du    /**< qov 13: with paging on, a block that no segment holds */
/** qov 18: no memory found or made, a page-file transfer failed, a bad
 * argument or handle, a failed destroy */
#define QOV_FAILED 0x83AA0012u
#define QOV_NORUN 0x83AA0015u /**< qov 21: no run of pageable memory is large enough */

/** magic_qovheap of a live heap; cleared when the heap is freed. */
#define QOV_MAGIC 0x83AB9C80u

/** flags_qovhdl: resident bit and lock count. */
#define QOVHDL_RESIDENT 0x80u
#define QOVHDL_LOCKS 0x7Fu

/* Defaults. */
#define QOV_DEFMAXBLK 65520u   /**< maximum block size and segment size */
#define QOV_DEFPFLIMIT 262144u /**< page-file limit */
#define QOV_DEFNHANDLES 4096   /**< handles per handle block */
#define QOV_DEFNSEG 4          /**< segments */
#define QOV_DEFPURGEPCT 10     /**< percent of segment memory purged when room runs out */
#define QOV_DEFFDSIZE 25       /**< descriptors of a set the heap makes (15 buffers) */

/** Mask bits of qovattr. */
#define QOVATTR_NHANDLES 0x2u
#define QOVATTR_FDSIZE 0x4u
#define QOVATTR_TMPDIR 0x8u
#define QOVATTR_MAXBLK 0x10u
#define QOVATTR_NSEG 0x20u
#define QOVATTR_PAGING 0x40u
#define QOVATTR_PFLIMIT 0x80u
#define QOVATTR_SCRAMBLE 0x100u
#define QOVATTR_FDSET 0x200u
#define QOVATTR_PURGEPCT 0x400u
#define QOVATTR_UWORD 0x800u
#define QOVATTR_LIMITFN 0x1000u
#define QOVATTR_LIMITDATA 0x2000u

/** The page-file limit callback: given the current limit, stores a new one
 * in *newlimit and returns 0, or refuses with any other value (the write
 * that asked then fails). */
typedef uint32_t (*qovlimitfn)(qoxctx *ctx, uintptr_t data, uint32_t limit, uint32_t *newlimit);

/** A handle.  The caller holds its address (a qovhdl *) for the life of the
 * block.
 *
 * Blocks.  Every block starts with an 8-byte header: a 32-bit link and the
 * signed 32-bit total size including the header (positive in use, negative
 * free, 0 for the header that ends a segment).  A request of n bytes takes a
 * block of (n + 15) rounded down to 8, so the usable size is that less 8
 * (10 -> 16, 100 -> 104).  In a block in use the link is the owning
 * handle's id: its position in the chain of handle blocks, counted from 1.
 * Data addresses are 8-byte aligned (not 16).  The page file keeps the same
 * header in front of each block it holds.
 *
 * Fields:
 *   size_qovhdl   usable size; while the handle is free, the id of the next
 *                 free handle (0: none);
 *   addr_qovhdl   the data's address while resident, the data's page-file
 *                 offset (block offset + 8) while paged out, 0 while free;
 *   flags_qovhdl  QOVHDL_RESIDENT and the lock count (QOVHDL_LOCKS);
 *   uses_qovhdl   0 for a free handle, 1 once allocated;
 *   seg_qovhdl    the segment holding the block while resident. */
typedef struct qovhdl {
  uint32_t size_qovhdl;
  uintptr_t addr_qovhdl;
  uint8_t flags_qovhdl;
  uint8_t uses_qovhdl;
  uint8_t seg_qovhdl;
} qovhdl;

/** A block of handles; the handles follow the record in the same allocation. */
typedef struct qovhblk qovhblk;
struct qovhblk {
  qovhblk *next_qovhblk;
  qovhdl *hdls_qovhblk; /**< nhandles_qovheap handles */
};

/** A segment: maxblk_qovheap bytes of blocks, then the zero header that ends
 * it, allocated when first needed. */
typedef struct qovseg {
  void *free_qovseg;    /**< the index of the segment's free blocks */
  uint8_t *base_qovseg; /**< the first block; null until first needed */
  uint8_t *end_qovseg;  /**< the header that ends the segment */
  int32_t nfree_qovseg; /**< free blocks in the segment */
  int32_t peak_qovseg;  /**< their largest number so far */
} qovseg;

/** The heap record.  It carries its own context, so the heap comes first in
 * every call. */
typedef struct qovheap {
  uint32_t magic_qovheap;      /**< QOV_MAGIC while the heap is alive */
  qoxctx *ctx_qovheap;         /**< all memory of the heap comes from its hooks */
  int32_t paging_qovheap;      /**< 1: paging on */
  uint32_t slotoff_qovheap;    /**< head of the page file's free slots: data offset, 0 = none */
  uint32_t slotsz_qovheap;     /**< and its size */
  uint32_t pfend_qovheap;      /**< end of the page file; 1 when empty */
  uint32_t pflimit_qovheap;    /**< page-file limit */
  sqofvfile *pfile_qovheap;    /**< the page file */
  char *tmpdir_qovheap;        /**< directory of the page file, as given (copy) */
  uint32_t maxblk_qovheap;     /**< maximum block size and segment size, a multiple of 8 */
  sqofset *fdset_qovheap;      /**< the descriptor set holding the page file */
  int32_t ownfd_qovheap;       /**< 1: the heap made the set and destroys it */
  uintptr_t uword_qovheap;     /**< the caller's word; the heap never reads it */
  int32_t scramble_qovheap;    /**< scramble mode */
  int32_t nfree_qovheap;       /**< free blocks in all segments */
  int32_t peakfree_qovheap;    /**< their largest number so far */
  qovhblk *hblocks_qovheap;    /**< first handle block */
  qovhblk *hlast_qovheap;      /**< last handle block */
  qovhdl *hfree_qovheap;       /**< first free handle; the last freed is reused first */
  int8_t purgepct_qovheap;     /**< percent of segment memory purged when room runs out */
  int16_t nhandles_qovheap;    /**< handles per handle block */
  qovlimitfn limitfn_qovheap;  /**< page-file limit callback, or null */
  uintptr_t limitdata_qovheap; /**< its data */
  int16_t nseg_qovheap;        /**< number of segments */
  int16_t curseg_qovheap;      /**< segment in which the last block was found */
  qovseg *segs_qovheap;        /**< nseg_qovheap entries, allocated with the record */
} qovheap;

/** Attribute block of qovcreate, qovset and qovget: the mask, then one member
 * per word.  Members whose bit is clear are left alone. */
typedef struct qovattr {
  uint32_t mask_qovattr;
  int16_t nhandles_qovattr;    /**< QOVATTR_NHANDLES */
  int16_t fdsize_qovattr;      /**< QOVATTR_FDSIZE: descriptors of a set the heap makes */
  uint32_t pflimit_qovattr;    /**< QOVATTR_PFLIMIT */
  int32_t paging_qovattr;      /**< QOVATTR_PAGING: paging on when non-zero */
  int32_t scramble_qovattr;    /**< QOVATTR_SCRAMBLE */
  const char *tmpdir_qovattr;  /**< QOVATTR_TMPDIR; qovget hands out a copy to free */
  uint32_t maxblk_qovattr;     /**< QOVATTR_MAXBLK */
  uint8_t nseg_qovattr;        /**< QOVATTR_NSEG */
  int8_t purgepct_qovattr;     /**< QOVATTR_PURGEPCT */
  sqofset *fdset_qovattr;      /**< QOVATTR_FDSET: the caller's set, never destroyed */
  uintptr_t uword_qovattr;     /**< QOVATTR_UWORD */
  qovlimitfn limitfn_qovattr;  /**< QOVATTR_LIMITFN */
  uintptr_t limitdata_qovattr; /**< QOVATTR_LIMITDATA */
} qovattr;

/** The heap. */
QO_API qovheap *qovcreate(qoxctx *ctx, const qovattr *attr);
/** Frees everything.  0, or QOV_FAILED for a null or dead record (nothing
 * pushed) or when closing the page file or destroying the set failed (the
 * record is kept; a second call frees it). */
QO_API uint32_t qovdestroy(qovheap *heap);
QO_API uint32_t qovset(qovheap *heap, const qovattr *attr);
QO_API uint32_t qovget(qovheap *heap, qovattr *attr);

/** Blocks.  New and grown bytes are zero.  Every call refuses a null or free
 * handle with QOV_FAILED. */
QO_API qovhdl *qovalloc(qovheap *heap, uint32_t size);
/** Hands back the same handle; QOV_LOCKED for a locked one. */
QO_API qovhdl *qovrealloc(qovheap *heap, qovhdl *hdl, uint32_t size);
/** Lowers a uses count above 1, or frees the block and the handle, without
 * reading a paged-out block back or needing any memory.  Returns 0. */
QO_API uint32_t qovfree(qovheap *heap, qovhdl *hdl);
/** The current address, reading the block back when it is paged out.  Valid
 * until the next call on the heap, unless the handle is locked. */
QO_API void *qovderef(qovheap *heap, qovhdl *hdl);
/** Lock count + 1, then as qovderef; a locked block neither moves nor leaves
 * memory.  When the read-back fails the count is as it was. */
QO_API void *qovlock(qovheap *heap, qovhdl *hdl);
/** Lock count - 1.  An unlocked handle pushes QOV_NOTLOCKED and gives 0. */
QO_API uint32_t qovunlock(qovheap *heap, qovhdl *hdl);
/** Writes an unlocked resident block to the page file now and gives its
 * memory back to its segment; 0 also when there is nothing to do (no
 * paging, paged out already, locked).  QOV_FAILED when the write fails;
 * the block then stays resident. */
QO_API uint32_t qovhpurge(qovheap *heap, qovhdl *hdl);

/** Copies and comparisons. */
QO_API qovhdl *qovhdup(qovheap *heap, qovhdl *hdl);
QO_API qovhdl *qovmdup(qovheap *heap, const void *bytes, uint32_t n);
/** -1, 0 or 1 over the first n bytes, by code; 0 also when a block cannot be
 * reached or n passes either block. */
QO_API int32_t qovmcmp(qovheap *heap, qovhdl *h1, qovhdl *h2, uint32_t n);
QO_API qovhdl *qovsdup(qovheap *heap, const char *text);
/** The texts' sign, each text ending at its NUL or its block's end. */
QO_API int32_t qovscmp(qovheap *heap, qovhdl *h1, qovhdl *h2);
/** Appends the second text to the first in the first block; null when the
 * joined text and its NUL do not fit there. */
QO_API qovhdl *qovscat(qovheap *heap, qovhdl *h1, qovhdl *h2);

/* Paging. */
/** Writes a resident, unlocked block in use to the page file and returns
 * its memory, which the caller then owns; null when nothing was written. */
QO_API void *qovpwrite(qovheap *heap, qovhdl *hdl);
QO_API uint32_t qovpfcompact(qovheap *heap);
QO_API uint32_t qovpscramble(qovheap *heap);
QO_API uint32_t qovplpurge(qovheap *heap);
/** Finds a run of at least bytes bytes of free or unlocked memory, from
 * start (in segment seg) or from the first segment's base, and frees its
 * first block, which the caller then owns. */
QO_API void *qovpsync(qovheap *heap, uint32_t bytes, void *start, int16_t seg);
/** Makes a block of at least size total bytes, which the caller then owns. */
QO_API void *qovpswapout(qovheap *heap, uint32_t size, void *start, int16_t seg);

QO_END_DECLS

#endif /* QOV_H */

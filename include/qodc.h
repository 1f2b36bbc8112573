/** @file
 * Result-set data cache: rows of query results kept in two temporary files, indexed by multi-level keys in nested B-trees, read back through cursors. */
#ifndef QODC_H
#define QODC_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"
#include "sqob.h"
#include "sqof.h"

QO_BEGIN_DECLS

/* Codes of the data-cache family. */
#define QODC_BADTHREAD 0x83862006u /**< qodc 6: a thread number past the thread count */
#define QODC_BADINDEX 0x83862007u  /**< qodc 7: an index number past the index count */
#define QODC_EMPTYTREE 0x83862008u /**< qodc 8: a tree or subtree without pages */
#define QODC_KEYSIZE 0x83862009u   /**< qodc 9: an index entry larger than a page can hold */
#define QODC_KIND 0x8386200Au      /**< qodc 10: an index kind the cache does not know */
#define QODC_KEYDEL 0x8386200Bu    /**< qodc 11: key removal on an index that is not random */
#define QODC_BADPAGE 0x8386200Cu   /**< qodc 12: an index page is not what its position promises */
#define QODC_NOENV 0x8386200Eu     /**< qodc 14: a long value cannot move */
#define QODC_BLOBPOS 0x8386200Fu   /**< qodc 15: a blob position outside the data file */
#define QODC_FULL 0x83862010u      /**< qodc 16: a cache file would pass 2147483647 bytes */
#define QODC_TOOLONG 0x83862011u   /**< qodc 17: a value or key does not fit */
/* Codes the cache raises under the paging heap's family. */
#define QODC_NOMEM 0x83AA0010u     /**< qov 16: a table, cursor or buffer could not be made */
#define QODC_MISSING 0x83AA0015u   /**< qov 21 (QOV_NORUN of qov.h): a structure, location or cursor is missing */
#define QODC_NOBUF 0x83AA0016u     /**< qov 22: a column or value buffer is missing */
/* Codes of the long-value transfer. */
#define SQODC_NULLVAL 0x941C3101u  /**< sqodc 1: the stored long value is null */
#define SQODC_RANGE 0x941C3102u    /**< sqodc 2: the range passes the end of the value */

/** Index kinds. */
#define QODC_RANDOM 0
#define QODC_SEQUENTIAL 1
#define QODC_BREAK 3

/** The direction that sorts a key part ascending; any other sorts descending. */
#define QODC_ASC 19

/* Sizes. */
#define QODC_PAGEHDR 56   /**< bytes of a page header */
#define QODC_SLOT 20      /**< bytes of an entry's slot */
#define QODC_RECHDR 16    /**< bytes of a record header */
#define QODC_PIECE 10240  /**< bytes of one long-value piece */

typedef struct qodccache qodccache;
typedef struct qodcthd qodcthd;
typedef struct qodcpos qodcpos;
typedef struct qodccurs qodccurs;

/** A column descriptor, owned by the caller. */
typedef struct qodccol {
  uint8_t type_qodccol;      /**< external type code */
  const char *name_qodccol;  /**< column name */
  uint32_t maxlen_qodccol;   /**< largest value length */
  void *buf_qodccol;         /**< value buffer; for a long column the long value's handle */
  uint32_t len_qodccol;      /**< length of the current value */
  int8_t ind_qodccol;        /**< -1 NULL, 0 present, other values carried */
  uintptr_t aux_qodccol;     /**< caller word, 0 after a load from the data file */
  uint32_t long_qodccol;     /**< non-zero for a long column */
  uint32_t fpos_qodccol;     /**< data-file position of the value last stored or read */
} qodccol;

/** One key part (bind value). */
typedef struct qodcbva {
  qodccol *col_qodcbva;      /**< the column it carries */
  void *val_qodcbva;         /**< value buffer of maxlen + 1 bytes, owned by the key */
  uint32_t len_qodcbva;      /**< value length; 0 when NULL */
  uint16_t dir_qodcbva;      /**< QODC_ASC ascending, else descending */
  uint16_t xovtyp_qodcbva;   /**< value type code */
  uint16_t level_qodcbva;    /**< group level */
  uint16_t tag_qodcbva;      /**< caller value carried into page headers */
  uint32_t set_qodcbva;      /**< 1 when taken from an index entry by a search */
  uint32_t wildcard_qodcbva; /**< 1: matches any value in ordering comparisons */
  uintptr_t user_qodcbva;    /**< caller word */
  int8_t valnul_qodcbva;     /**< -1 NULL, 0 present, other: present, bytes not packed */
} qodcbva;

/** A key: parts ordered by level, and a page size per covered level. */
typedef struct qodckey {
  uint16_t numbva_qodckey;      /**< parts */
  uint16_t numlevsize_qodckey;  /**< levels covered */
  qodcbva *bva_qodckey;         /**< the parts */
  uint16_t *levsize_qodckey;    /**< page size of each covered level */
} qodckey;

/** Index definition as qodcftcreate takes it. */
typedef struct qodcidxd {
  uint16_t kind_qodcidxd;    /**< QODC_RANDOM, QODC_SEQUENTIAL or QODC_BREAK */
  uint16_t resv1_qodcidxd;   /**< not read */
  uint16_t nbva_qodcidxd;    /**< parts */
  qodcbva *bva_qodcidxd;     /**< the parts defining the key */
  uint32_t resv2_qodcidxd;   /**< not read */
} qodcidxd;

/** A thread (result set) as qodcftcreate takes it. */
typedef struct qodcthdd {
  uint16_t ncol_qodcthdd;
  uint16_t nidx_qodcthdd;
  qodccol **col_qodcthdd;
  qodcidxd *idx_qodcthdd;
} qodcthdd;

/** The older index definition of qodcfcreate: every index is random. */
typedef struct qodcidxo {
  uint16_t resv1_qodcidxo;
  uint16_t nbva_qodcidxo;
  qodcbva *bva_qodcidxo;
  uint32_t resv2_qodcidxo;
} qodcidxo;

typedef struct qodcthdo {
  uint16_t ncol_qodcthdo;
  uint16_t nidx_qodcthdo;
  qodccol **col_qodcthdo;
  qodcidxo *idx_qodcthdo;
} qodcthdo;

/** An index of a thread.  The change detections and the value copy read only
 * base_qodcidx and nlvl_qodcidx, so a caller may build one for them. */
typedef struct qodcidx {
  uint16_t *keyb_qodcidx;    /**< per level: the sum of its parts' maximum lengths */
  uint16_t *nparts_qodcidx;  /**< per level: its parts */
  uint16_t base_qodcidx;     /**< first chain slot of the index */
  uint16_t nlvl_qodcidx;     /**< levels: the highest part level + 1 */
  uint8_t *lvl_qodcidx;      /**< nlvl level descriptors of QODC_PAGEHDR bytes */
  qodcbva *bva_qodcidx;      /**< the parts, receiving each stored record's values */
  qodckey *key_qodcidx;      /**< template key */
  uint16_t nbva_qodcidx;     /**< parts */
  uint16_t kind_qodcidx;     /**< index kind */
  uint32_t *tags_qodcidx;    /**< random: per-level tags */
  int32_t root_qodcidx;      /**< random: position of the level-0 root page */
  qodccurs *pool_qodcidx;    /**< released cursors kept for reuse */
  void *ext_qodcidx;         /**< storage of the sequential and break kinds */
} qodcidx;

/** A cursor. */
struct qodccurs {
  qodccache *cache_qodccurs;
  uint16_t thread_qodccurs;
  int16_t index_qodccurs;    /**< -1: all records in storage order */
  int32_t nread_qodccurs;    /**< records delivered; -1 once the current record has gone */
  int32_t count_qodccurs;    /**< records of the positioned key, or of the thread */
  int32_t cur_qodccurs;      /**< position of the current record */
  int32_t next_qodccurs;     /**< position of the next record, -1 when not known */
  int32_t pnext_qodccurs;    /**< the record the last read delivered */
  qodckey *key_qodccurs;     /**< the cursor's key; null without index */
  qodccurs *link_qodccurs;   /**< next cursor of the cache's list or of a pool */
  qodcpos *pos_qodccurs;     /**< position state; null without index */
};

/** Where a column's value lies in the data file. */
typedef struct qodccds {
  qodccache *cache_qodccds;
  qodccol *col_qodccds;
  uintptr_t aux_qodccds;
  uint32_t fpos_qodccds;
  uint32_t len_qodccds;
  int8_t ind_qodccds;
} qodccds;

/** The receiver of sqodcdoleload: four operations, each called with the
 * context and the receiver first.  write and advance return 0 on success. */
typedef struct sqodcrcv sqodcrcv;
struct sqodcrcv {
  void *(*alloc_sqodcrcv)(qoxctx *ctx, const sqodcrcv *rcv, uint32_t size);
  void (*free_sqodcrcv)(qoxctx *ctx, const sqodcrcv *rcv, void *buf);
  uint32_t (*write_sqodcrcv)(qoxctx *ctx, const sqodcrcv *rcv, uintptr_t cookie, const void *buf,
                             uint32_t len);
  uint32_t (*advance_sqodcrcv)(qoxctx *ctx, const sqodcrcv *rcv, uintptr_t cookie, uint32_t len,
                               uintptr_t *newcookie);
};

/** Keys and bind values. */
QO_API uint32_t qodckncpy(qodccache *cache, const qodckey *src, qodckey **out);
QO_API uint32_t qodcfrbv(qoxctx *rctx, qoxctx *ctx, qodcbva *parts, uint16_t count);
QO_API uint32_t qodcfrky(qodccache *cache, qodckey *key, uint32_t release);
QO_API uint32_t qodckcmp(qodccache *cache, const qodckey *key, uint16_t level, uint16_t nparts,
                         const void *flk, int16_t *result);
QO_API uint32_t qodckcflkval(qodccache *cache, const qodckey *key, uint16_t level, void *out);
QO_API uint32_t qodckpsflk(const qodckey *key, uint16_t level, uint32_t *size);
QO_API uint32_t qodckszflk(const void *flk, uint16_t n, uint32_t *size);
QO_API uint32_t qodckcvp(const void *flk, uint16_t j, uint16_t n, const void **out);
QO_API uint32_t qodckgls(qodccache *cache, const qodckey *key, uint16_t level, uint32_t *set);
QO_API uint32_t qodckcbva(qodccache *cache, const qodcidx *idx, const qodckey *a,
                          const qodckey *b, uint16_t from, uint16_t to, uint32_t *changed,
                          uint16_t *level);
QO_API uint32_t qodcbcbvcl(qodccache *cache, const qodcidx *idx, const qodckey *key,
                           uint16_t from, uint16_t to, uint32_t *changed, uint16_t *level);
QO_API uint32_t qodcbbv2bv(qodccache *cache, const qodcidx *idx, const qodckey *a, qodckey *b,
                           uint16_t from, uint16_t to);
QO_API uint32_t qodxctrmlen(const qodccol *col);

/** Random-index pages.  qodcksrc searches the cache's current page. */
QO_API uint32_t qodcksrc(qodccache *cache, const qodckey *key, int16_t *pos, uint32_t *empty);
QO_API uint32_t qodckfnd(qodccache *cache, const qodckey *key, uint32_t root, uint32_t mode,
                         int32_t *count, int32_t *record);
/** Inserts the key's parts of the level of the cache's current page into
 * that page's tree for the record about to be stored at the data end;
 * *status 0 present, -1 inserted, -2 inserted with a split (the key's parts
 * of that level then hold the separator and *child the new page);
 * *pagepos receives the next level's root. */
QO_API uint32_t qodckins(qodccache *cache, const qodckey *key, uint16_t thread, int16_t index,
                         int32_t *child, int32_t *pagepos, int32_t *status);
/** Chains the record about to be stored at the data end to entry `entry` of
 * a last-level page, through chain slot `slot`, and writes the page. */
QO_API uint32_t qodckzdrc(qodccache *cache, uint16_t thread, void *page, int16_t entry,
                          uint16_t slot);
QO_API uint32_t qodckgt(qodccache *cache, const void *page, int16_t entry, qodcbva *parts,
                        uint32_t *size);
QO_API uint32_t qodckcl(qodccache *cache, const void *page, qodcbva *parts);
QO_API uint32_t qodckcpy(void *dst, const void *src, int16_t dentry, int16_t sentry);
QO_API uint32_t qodckdel(void *dst, const void *src, int16_t entry);
QO_API uint32_t qodckrep(qodccache *cache, void *dst, const void *src, int16_t entry,
                         const qodckey *key);

/** The cache, threads and cursors. */
QO_API uint32_t qodcftcreate(qoxctx *ctx, qoxctx *rctx, sqofset *set, const char *dname,
                             const char *iname, uint16_t nthreads, const qodcthdd *threads,
                             qodccache **out);
QO_API uint32_t qodcfcreate(qoxctx *ctx, qoxctx *rctx, sqofset *set, const char *dname,
                            const char *iname, uint16_t nthreads, const qodcthdo *threads,
                            qodccache **out);
QO_API uint32_t qodcfdestroy(qodccache *cache);
QO_API uint32_t qodcfnwcurs(qodccache *cache, const qodckey *key, uint16_t thread, int16_t index,
                            int32_t start, int32_t next, qodccurs **out);
QO_API uint32_t qodcfcpcurs(qodccache *cache, const qodccurs *src, qodccurs **out);
QO_API uint32_t qodcffrcurs(qodccache *cache, qodccurs *curs);
QO_API uint32_t qodcfginf(qodccache *cache, uint16_t thread, int16_t index, uint16_t *count,
                          uint16_t **array);
QO_API uint32_t qodcmrstr(qodccache *cache, uint16_t thread, const uint16_t *depths,
                          uint32_t store, int32_t *pos);
QO_API uint32_t qodcmrnxt(qodccache *cache, qodccurs *curs, uint8_t level, uint8_t *end);
QO_API uint32_t qodcmrrd(qodccache *cache, qodccurs *curs, uint8_t level, uint8_t *state);
QO_API uint32_t qodcmrdel(qodccache *cache, qodccurs *curs);
QO_API uint32_t qodcmksrch(qodccache *cache, qodccurs *curs, uint16_t level, uint32_t mode,
                           int32_t *status);
QO_API uint32_t qodcmkdel(qodccache *cache, qodccurs *curs, uint16_t level, uint32_t *moved);
QO_API uint32_t qodcmbcnt(qodccache *cache, qodccurs *curs, uint16_t level, int32_t *count);
QO_API uint32_t qodcmpksrch(qodccache *cache, uint16_t thread, int16_t index, qodckey *key,
                            int32_t *found);
QO_API uint32_t qodcmgrst(qodccache *cache, const qodccurs *curs, uint16_t *status);
QO_API uint32_t qodcmsrst(qodccache *cache, const qodccurs *curs, uint16_t status);

/** Sequential and break indexes.  Levels are the index's own, from 0.
 * Searches answer 0 positioned, -1 no such group or record, -2 no next
 * group at the level. */
QO_API uint32_t qodcsikys(qodccache *cache, qodcthd *thd, qodcidx *idx);
QO_API uint32_t qodcstsrch(qodccache *cache, qodccurs *curs, uint16_t target, uint16_t start,
                           uint32_t reserved, uint32_t mode, int32_t head, int32_t *status);
QO_API uint32_t qodcbtsrch(qodccache *cache, qodccurs *curs, uint16_t level, uint32_t mode,
                           int32_t *status);
QO_API uint32_t qodcslcur(qodccache *cache, qodcthd *thd, qodcidx *idx, uint16_t level,
                          int32_t *result);
QO_API uint32_t qodcslnew(qodccache *cache, qodcthd *thd, qodcidx *idx, uint16_t level);
QO_API uint32_t qodcslapp(qodccache *cache, qodcthd *thd, qodcidx *idx, uint16_t level);
QO_API uint32_t qodcslemp(qodccache *cache, qodcthd *thd, qodcidx *idx, uint16_t level,
                          uint32_t *empty);
QO_API uint32_t qodcslhemp(qodccache *cache, qodcidx *idx, uint16_t level, uint32_t *empty);

/** The record file. */
QO_API uint32_t qodcdstr(qodccache *cache, qodcthd *thd);
QO_API uint32_t qodcdrd(qodccache *cache, qodcthd *thd, int32_t pos);
QO_API uint32_t qodcdrbv(qodccache *cache, qodcthd *thd, qodcbva **parts, int32_t pos,
                         uint8_t *header);
QO_API uint32_t qodcdupd(qodccache *cache, qodcthd *thd, int32_t pos);
QO_API uint32_t qodcdscds(qodccache *cache, qodccol *col, qodccds *out);
QO_API uint32_t qodcdcload(const qodccds *cds);
/** The thread record of a thread number, for the record-file calls; null
 * when there is no such thread. */
QO_API qodcthd *qodcfthread(qodccache *cache, uint16_t thread);

/** Blobs. */
QO_API uint32_t qodcmsfpblb(qodccache *cache, const void *data, uint32_t len, int32_t *pos);
QO_API uint32_t qodcmrfpblb(qodccache *cache, int32_t pos, void **data, uint32_t *len);
QO_API uint32_t qodckfblb(qodccache *cache, qodccurs *curs, uint16_t n, const qodcbva *parts,
                          const uint32_t *ids, int32_t *pos);
QO_API uint32_t qodcmsblb(qodccache *cache, qodccurs *curs, uint16_t thread, int16_t index,
                          uint16_t n, const qodcbva *parts, const uint32_t *ids, const void *data,
                          uint32_t len, qodccurs **out);
QO_API uint32_t qodcmrblb(qodccache *cache, qodccurs *curs, uint16_t n, const qodcbva *parts,
                          const uint32_t *ids, void **data, uint32_t *len);

/** The debug dump: texts to a stream, nothing in the cache changed.
 * qodcpval writes at most 255 characters and a NUL into out.  The tree
 * dumps return 0, QODC_EMPTYTREE for an empty subtree, or the first error;
 * qodcpidx gives QODC_BADTHREAD and QODC_BADINDEX without pushing them. */
QO_API uint32_t qodcpacmp(qodccache *cache, sqobstream *stream);
QO_API uint32_t qodcpthdd(qodccache *cache, const qodcthd *thd, uint16_t thread,
                          sqobstream *stream);
QO_API uint32_t qodcpdidx(qodccache *cache, const qodcidx *idx, uint16_t index, uint16_t thread,
                          sqobstream *stream);
QO_API uint32_t qodcpcolh(qodccache *cache, const qodccol *col, sqobstream *stream);
QO_API uint32_t qodcpgoal(qodccache *cache, const qodckey *key, sqobstream *stream);
QO_API uint32_t qodcpbva(qodccache *cache, const qodcbva *part, sqobstream *stream);
QO_API uint32_t qodcpval(qodccache *cache, char *out, const void *value, uint32_t length,
                         uint16_t type, int8_t ind);
QO_API uint32_t qodcpidx(qodccache *cache, uint32_t limit, uint16_t thread, uint16_t index,
                         sqobstream *stream);
QO_API uint32_t qodcpbrt(qodccache *cache, uint32_t limit, int32_t root, sqobstream *stream);
QO_API uint32_t qodcplvl(qodccache *cache, uint32_t limit, int32_t pos, int32_t depth,
                         int32_t *counter, int32_t parent, int32_t ppos, uint16_t kind,
                         sqobstream *stream);

/** Long-value transfer: length bytes from start of the saved value, to the
 * receiver in pieces of at most 32768 bytes. */
QO_API uint32_t sqodcdoleload(const qodccds *cds, const sqodcrcv *rcv, uintptr_t cookie,
                              uint32_t start, uint32_t length);

QO_END_DECLS

#endif /* QODC_H */

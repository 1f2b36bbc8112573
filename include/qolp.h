/** @file
 * Growable lists of pointer-sized items with a cursor and a lock. */
#ifndef QOLP_H
#define QOLP_H

#include <stdint.h>

#include "qoexport.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/* Codes of the list family. */
#define QOL_NOMEM 0x83960001u  /**< qol 1: allocation failed */
#define QOL_LOCKED 0x83960002u /**< qol 2: the list is locked */
#define QOL_RANGE 0x83960003u  /**< qol 3: index out of range */

/** Index arguments: -1 is the last item; insertion also takes -2, after it. */
#define QOLP_LAST (-1)
#define QOLP_APPEND (-2)

/** A list.  Capacity is always a multiple of 16: a list that must hold n
 * items gets (n / 16 + 1) * 16 slots.  The list never owns its items. */
typedef struct qolp {
  int32_t max_qolp;           /**< capacity in items */
  int32_t count_qolp;         /**< items in use */
  int32_t cur_qolp;           /**< cursor: index of the current item, -1 = none */
  int32_t locks_qolp;         /**< lock count */
  uintptr_t *items_qolp;      /**< the items */
  uintptr_t *lkitems_qolp;    /**< while locked: the item array of the first lock */
} qolp;

typedef int32_t (*qolpcmpfn)(qoxctx *ctx, uintptr_t left, uintptr_t right, uintptr_t user);
typedef int32_t (*qolpiterfn)(qoxctx *ctx, uintptr_t item, uintptr_t user);

QO_API qolp *qolpcreate(qoxctx *ctx, int32_t n, const uintptr_t *items);
QO_API int32_t qolpdestroy(qoxctx *ctx, qolp *list);
QO_API qolp *qolpcpy(qoxctx *ctx, qolp *list);
QO_API int32_t qolpnitems(qoxctx *ctx, qolp *list);
QO_API uintptr_t qolpitem(qoxctx *ctx, qolp *list, int32_t index);
QO_API uintptr_t qolpfirst(qoxctx *ctx, qolp *list);
QO_API uintptr_t qolplast(qoxctx *ctx, qolp *list);
QO_API int32_t qolpfind(qoxctx *ctx, qolp *list, uintptr_t item);
QO_API int32_t qolpismember(qoxctx *ctx, qolp *list, uintptr_t item);
QO_API uintptr_t qolpcurrent(qoxctx *ctx, qolp *list, int32_t advance);
QO_API uintptr_t qolpnext(qoxctx *ctx, qolp *list);
QO_API uintptr_t qolpprev(qoxctx *ctx, qolp *list);
QO_API uint32_t qolpclear(qoxctx *ctx, qolp *list);
QO_API uint32_t qolpreplace(qoxctx *ctx, qolp *list, int32_t index, uintptr_t item);
QO_API uint32_t qolpinsert(qoxctx *ctx, qolp *list, int32_t index, uintptr_t item);
QO_API uint32_t qolpdelete(qoxctx *ctx, qolp *list, int32_t index);
QO_API int32_t qolpfdelete(qoxctx *ctx, qolp *list, uintptr_t item);
QO_API int32_t qolpitrate(qoxctx *ctx, qolp *list, qolpiterfn fn, uintptr_t user, int32_t all);
QO_API int32_t qolpqsort(qoxctx *ctx, qolp *list, qolpcmpfn cmp, uintptr_t user);
/** Binary search of a sorted list: 1 found (*pos its index, the cursor on
 * it), 0 not found (*pos the insertion point, the cursor unchanged). */
QO_API int32_t qolpsearch(qoxctx *ctx, qolp *list, uintptr_t key, qolpcmpfn cmp, uintptr_t user,
                          int32_t usecursor, int32_t *pos);
QO_API uint32_t qolpmerge(qoxctx *ctx, qolp *list, qolp *other, qolpcmpfn cmp, uintptr_t user);
QO_API uint32_t qolpconcat(qoxctx *ctx, qolp *list, qolp *other);
QO_API qolp *qolplock(qoxctx *ctx, qolp *list);
QO_API int32_t qolpunlock(qoxctx *ctx, qolp *list);

QO_END_DECLS

#endif /* QOLP_H */

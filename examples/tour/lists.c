/* Lists and sort: growable lists of pointer-sized items, sorted with a
 * caller's comparison, searched, locked and walked. */
#include <stdio.h>
#include <string.h>

#include <qo20w32.h>

/* Items are the addresses of texts; the comparison sees them as words. */
static int32_t by_text(qoxctx *ctx, uintptr_t left, uintptr_t right, uintptr_t user) {
  (void)ctx;
  (void)user;
  return (int32_t)strcmp((const char *)left, (const char *)right);
}

static int32_t show(qoxctx *ctx, uintptr_t item, uintptr_t user) {
  (void)ctx;
  printf("%s%s", (const char *)item, (const char *)user);
  return 0; /* 0: go on */
}

int main(void) {
  static const char *const words[] = {"pear", "apple", "quince", "fig"};
  qoxctx *ctx = qoxcreate(NULL);
  qolp *list;
  int32_t pos = 0, i;
  if (!ctx) return 1;

  list = qolpcreate(ctx, 0, NULL);
  if (!list) return 1;
  for (i = 0; i < 4; ++i) qolpinsert(ctx, list, QOLP_APPEND, (uintptr_t)words[i]);
  printf("%d items in %d slots\n", (int)qolpnitems(ctx, list), (int)list->max_qolp);

  qolpqsort(ctx, list, by_text, 0);
  qolpitrate(ctx, list, show, (uintptr_t) " ", 1);
  printf("\n");

  /* A binary search gives the index, or where the item would go. */
  if (!qolpsearch(ctx, list, (uintptr_t) "lime", by_text, 0, 0, &pos))
    printf("lime would go at %d\n", (int)pos);
  qolpinsert(ctx, list, pos, (uintptr_t) "lime");
  qolpitrate(ctx, list, show, (uintptr_t) " ", 1);
  printf("\n");

  /* The cursor walks the list. */
  printf("first %s", (const char *)qolpfirst(ctx, list));
  printf(", next %s\n", (const char *)qolpnext(ctx, list));

  /* A locked list refuses changes; an index out of range is refused too. */
  qolplock(ctx, list);
  printf("insert while locked: 0x%08X\n",
         (unsigned)qolpinsert(ctx, list, QOLP_APPEND, (uintptr_t) "kiwi"));
  qolpunlock(ctx, list);
  printf("delete item 9: 0x%08X\n", (unsigned)qolpdelete(ctx, list, 9));

  /* The list never owns its items: destroying it frees the list only. */
  qolpdestroy(ctx, list);
  qoxdestroy(ctx);
  return 0;
}

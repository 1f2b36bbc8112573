/* Memory hooks and allocation transactions: everything the library
 * allocates goes through the context's hooks, and a transaction gives back
 * whatever was allocated through the logged calls inside it. */
#include <stdio.h>
#include <stdlib.h>

#include <qo20w32.h>

/* A caller's hooks: counting blocks before handing them to the defaults. */
static long live = 0;

static void *count_alloc(qoxctx *ctx, uint32_t size) {
  void *p = qoxdnalloc(ctx, size);
  if (p) ++live;
  return p;
}

static int32_t count_free(qoxctx *ctx, void *ptr) {
  if (ptr) --live;
  return qoxdnfree(ctx, ptr);
}

static void *count_realloc(qoxctx *ctx, void *ptr, uint32_t size) {
  void *p = qoxdnrealloc(ctx, ptr, size);
  if (p && !ptr) ++live;
  return p;
}

int main(void) {
  qoxattr attr = {QOXATTR_NMALLOC | QOXATTR_NMFREE | QOXATTR_NMREALLOC};
  qoxctx *ctx;
  qolp *kept;
  void *lost;
  long before;

  attr.alloc_qoxattr = count_alloc;
  attr.free_qoxattr = count_free;
  attr.realloc_qoxattr = count_realloc;
  ctx = qoxcreate(&attr);
  if (!ctx) return 1;
  before = live;

  /* A list made outside any transaction is the caller's to destroy. */
  kept = qolpcreate(ctx, 0, NULL);
  printf("one list: %ld blocks more\n", live - before);

  /* Inside a transaction, blocks taken through the logged calls are
   * recorded... */
  if (qoxmlbegin(ctx) != 0) return 1;
  lost = qoxnlalloc(ctx, 100);
  lost = qoxnlrealloc(ctx, lost, 200); /* the log follows a block that moves */
  qoxnlalloc(ctx, 300);
  printf("in the transaction: %ld blocks more\n", live - before);
  /* ...and a rollback frees each one, as if the calls had never been made. */
  qoxmlrollback(ctx);
  printf("after the rollback: %ld blocks more\n", live - before);

  /* qoxmlend keeps what the transaction made. */
  qoxmlbegin(ctx);
  lost = qoxnlalloc(ctx, 16);
  qoxmlend(ctx);
  printf("after the end: %ld blocks more\n", live - before);
  qoxnlfree(ctx, lost);

  qolpdestroy(ctx, kept);
  printf("destroyed: %ld blocks more\n", live - before);
  qoxdestroy(ctx);
  printf("context gone: %ld blocks live\n", live);
  return 0;
}

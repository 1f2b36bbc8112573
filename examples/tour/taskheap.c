/* The task heap object: blocks from the platform's task allocator through
 * a table of operations, and copies and address arithmetic that check the
 * memory they touch before touching it. */
#include <stdio.h>
#include <string.h>

#include <qo20w32.h>

int main(void) {
  qoxctx *ctx = qoxcreate(NULL);
  sqohmobj *heap;
  char *block;
  uint32_t size = 0, rc;
  void *at = NULL;
  if (!ctx) return 1;

  heap = sqohmi(ctx, 0); /* the task memory context */
  if (!heap) return 1;

  /* The operations can be called directly or through the object's table. */
  block = heap->al_sqohmobj(ctx, heap, 16);
  if (!block) return 1;
  sqohmcp(ctx, heap, block, "checked copy", 13);
  block = sqohmra(ctx, heap, block, 64); /* keeps the bytes */
  sqohmgs(ctx, heap, block, &size);
  printf("%s, block of %u bytes\n", block, (unsigned)size);

  /* Address arithmetic that checks both ends are readable. */
  sqohmgp(ctx, heap, block, 8, &at);
  printf("8 bytes on: \"%s\"\n", (const char *)at);

  /* A null source is refused before anything is copied. */
  rc = sqohmcp(ctx, heap, block, NULL, 4);
  printf("copy from null: 0x%08X\n", (unsigned)rc);
  printf("readable: %d, null readable: %d\n", (int)sqohmor(ctx, heap, block, 64),
         (int)sqohmor(ctx, heap, NULL, 1));

  sqohmfr(ctx, heap, block);
  sqohmf(ctx, &heap); /* and heap is null again */
  printf("object gone: %s\n", heap ? "no" : "yes");
  qoxdestroy(ctx);
  return 0;
}

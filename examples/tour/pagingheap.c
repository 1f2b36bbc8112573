/* The paging heap: blocks reached through handles, so that a block nobody
 * has locked can move to a page file when memory runs short, and come back
 * when it is next dereferenced. */
#include <stdio.h>
#include <string.h>

#include <qo20w32.h>

int main(void) {
  qoxctx *ctx = qoxcreate(NULL);
  qovattr attr = {QOVATTR_PAGING | QOVATTR_TMPDIR};
  qovheap *heap;
  qovhdl *name, *more, *copy;
  char *text;
  if (!ctx) return 1;

  /* Paging on, the page file in the current directory. */
  attr.paging_qovattr = 1;
  attr.tmpdir_qovattr = "./";
  heap = qovcreate(ctx, &attr);
  if (!heap) return 1;

  /* The caller keeps the handle; the address behind it may change. */
  name = qovsdup(heap, "paging ");
  more = qovsdup(heap, "heap");
  if (!name || !more) return 1;
  printf("block of %u usable bytes, resident: %d\n", (unsigned)name->size_qovhdl,
         (name->flags_qovhdl & QOVHDL_RESIDENT) != 0);

  /* A lock pins the block: it neither moves nor leaves memory. */
  text = qovlock(heap, name);
  printf("locked: \"%s\"\n", text);
  qovhpurge(heap, name); /* does nothing to a locked block */
  printf("purged while locked, resident: %d\n", (name->flags_qovhdl & QOVHDL_RESIDENT) != 0);
  qovunlock(heap, name);

  /* Unlocked, it can be written to the page file... */
  qovhpurge(heap, name);
  printf("purged, resident: %d\n", (name->flags_qovhdl & QOVHDL_RESIDENT) != 0);
  /* ...and a dereference reads it back. */
  printf("read back: \"%s\"\n", (char *)qovderef(heap, name));

  /* Texts in blocks: joined in the first block when they fit. */
  name = qovrealloc(heap, name, 32); /* new bytes are zero */
  qovscat(heap, name, more);
  copy = qovhdup(heap, name);
  printf("joined: \"%s\", copy equal: %d\n", (char *)qovderef(heap, copy),
         qovscmp(heap, name, copy) == 0);

  /* Unlocking a block that is not locked is refused. */
  printf("unlock again: %u", (unsigned)qovunlock(heap, name));
  printf(", error 0x%08X\n", (unsigned)qoxercode(ctx));

  qovfree(heap, copy);
  qovfree(heap, more);
  qovfree(heap, name);
  /* Destroying the heap frees every block, closes and removes the page file. */
  printf("destroy: %u\n", (unsigned)qovdestroy(heap));
  qoxdestroy(ctx);
  return 0;
}

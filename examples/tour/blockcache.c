/* The block cache: virtual files read and written at any byte offset
 * through a small set of shared 4096-byte buffers. */
#include <stdio.h>
#include <string.h>

#include <qo20w32.h>

int main(void) {
  qoxctx *ctx = qoxcreate(NULL);
  sqofset *set;
  sqofvfile *vf;
  char buf[32];
  if (!ctx) return 1;

  /* A set of four buffers, shared by every file opened through it. */
  set = sqofcreate(ctx, 4);
  if (!set) return 1;

  /* A new file: created, or emptied when it exists. */
  vf = sqofvopen(ctx, set, "blocks.dat", SQOF_O_NEW);
  if (!vf) return 1;

  /* Callers place the position, then move bytes; a write far out grows the
   * file, the blocks between read as zeros. */
  vf->pos_sqofvfile = 0;
  sqofvmove(ctx, set, vf, "header", 6, SQOF_TOFILE);
  vf->pos_sqofvfile = 3 * SQOF_BLOCK + 100;
  sqofvmove(ctx, set, vf, "far out", 7, SQOF_TOFILE);

  /* Reading goes through the cache: the dirty blocks are still in memory. */
  memset(buf, 0, sizeof buf);
  vf->pos_sqofvfile = 3 * SQOF_BLOCK + 100;
  sqofvmove(ctx, set, vf, buf, 7, SQOF_TOBUF);
  printf("block 3 holds \"%s\"\n", buf);

  /* Closing writes the dirty blocks back. */
  sqofvclose(ctx, set, vf);

  vf = sqofvopen(ctx, set, "blocks.dat", 0);
  if (!vf) return 1;
  memset(buf, 0, sizeof buf);
  vf->pos_sqofvfile = 0;
  sqofvmove(ctx, set, vf, buf, 6, SQOF_TOBUF);
  printf("reopened, first bytes \"%s\"\n", buf);
  sqofvclose(ctx, set, vf);
  sqofodelete(ctx, "blocks.dat");

  /* A file that is missing, opened without SQOF_O_CREATE. */
  vf = sqofvopen(ctx, set, "missing.dat", 0);
  printf("missing file: %s, newest error 0x%08X\n", vf ? "opened" : "null",
         (unsigned)qoxercode(ctx));

  sqofdestroy(ctx, set); /* after its files are closed */
  qoxdestroy(ctx);
  return 0;
}

/* Buffered streams and file names: write a file, read it back line by line,
 * build names from parts, and rename and remove files by name. */
#include <stdio.h>
#include <string.h>

#include <qo20w32.h>

int main(void) {
  qoxctx *ctx = qoxcreate(NULL);
  sqobattr attr = {SQOBATTR_FLAGS, SQOB_CREATE | SQOB_WRITE | SQOB_TRUNC};
  sqobstream *s;
  char line[64], name[256], path[256];
  int32_t len;
  uint32_t size = 0, rc;
  if (!ctx) return 1;

  /* Write: create (or empty) the file and put two lines into it. */
  s = sqobcreate(ctx, "notes.txt", &attr);
  if (!s) return 1;
  sqobsput(ctx, s, "first line\n");
  sqobsput(ctx, s, "second line\n");
  sqobfsize(ctx, s, &size);
  s = sqobdestroy(ctx, s); /* closes, frees, and gives back null */
  printf("wrote %u bytes\n", (unsigned)size);

  /* Read: "r" opens for reading; the end of the file is SQOB_EOF, which a
   * read returns without pushing anything. */
  s = sqobopen(ctx, "notes.txt", "r");
  if (!s) return 1;
  while ((rc = sqobsget(ctx, s, line, sizeof line)) == 0) printf("read: %s", line);
  printf("then 0x%08X (end of file), %d errors\n", (unsigned)rc, (int)qoxernerrors(ctx));
  s = sqobdestroy(ctx, s);

  /* Names: add an extension unless there is one, put a directory in front
   * unless there is one.  *len holds the buffer size going in and the
   * name's length coming out. */
  len = sizeof name;
  sqobatype(ctx, "report", "txt", name, &len);
  printf("with a type: %s\n", name);
  len = sizeof path;
  sqobadir(ctx, name, "archive", path, &len);
  printf("with a directory: %s\n", path);
  printf("has a directory: %d, has a type: %d\n", (int)sqobdspecified(ctx, path),
         (int)sqobtspecified(ctx, "notes"));

  /* Files by name. */
  sqobrename(ctx, "notes.txt", "kept.txt");
  printf("notes.txt exists: %d, kept.txt exists: %d\n", (int)sqobfexist(ctx, "notes.txt"),
         (int)sqobfexist(ctx, "kept.txt"));
  sqobremove(ctx, "kept.txt");

  /* A failure pushes its code: a missing file without SQOB_CREATE. */
  attr.flags_sqobattr = SQOB_WRITE;
  s = sqobcreate(ctx, "missing.txt", &attr);
  printf("missing file: %s, newest error 0x%08X\n", s ? "opened" : "null",
         (unsigned)qoxercode(ctx));

  qoxdestroy(ctx);
  return 0;
}

/* Preference files: a user and a global file of key = value entries, read
 * into sorted lists, looked up, changed and written back. */
#define _POSIX_C_SOURCE 200809L /* for setenv */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qo20w32.h>

static void write_file(const char *name, const char *text) {
  FILE *f = fopen(name, "w");
  if (f) {
    fputs(text, f);
    fclose(f);
  }
}

/* Values are relocatable handles; lock one to read its text. */
static void show(qopprefs *p, const char *key) {
  qoxctx *ctx = p->ctx_qopprefs;
  qolp *values = NULL;
  uint16_t where = qopget(p, key, 0, NULL, &values);
  int32_t i;
  if (where == QOP_NOTFOUND) {
    printf("%s: not found\n", key);
    return;
  }
  printf("%s (found in 0x%04X):", key, (unsigned)where);
  for (i = 0; i < qolpnitems(ctx, values); ++i) {
    uintptr_t h = qolpitem(ctx, values, i);
    printf(" %s", (const char *)qoxrmlock(ctx, h));
    qoxrmunlock(ctx, h);
  }
  printf("\n");
  qolpdestroy(ctx, values); /* the list is ours, the values the record's */
}

int main(void) {
  qoxctx *ctx = qoxcreate(NULL);
  qopprefs *p = NULL;
  qolp *values;
  uint16_t status;
  char line[128];
  FILE *f;
  if (!ctx) return 1;

  /* The files live in the directories QO_UPREFS and QO_GPREFS name. */
  setenv("QO_UPREFS", ".", 1);
  setenv("QO_GPREFS", ".", 1);
  write_file("qogprefs.xov", "editor = vi\nfonts = (courier, times)\n");
  write_file("qouprefs.xov", "editor = emacs -- the user's own choice\ndemo.rows = 50\n");

  /* "demo" is the product: demo.rows is one of its own entries. */
  status = qopopen(ctx, "demo", &p);
  printf("open: status 0x%04X\n", (unsigned)status);
  if (status & QOP_FATAL) return 1;
  show(p, "editor"); /* the user file before the global one */
  show(p, "fonts");
  show(p, "rows");
  show(p, "colour");

  /* A change hands the value handles to the record; the list stays ours. */
  values = qolpcreate(ctx, 0, NULL);
  qolpinsert(ctx, values, QOLP_APPEND, qou_rmcopytext(ctx, "blue", -1));
  if (qopset(p, "colour", values, QOP_PLAIN) != 0) return 1;
  qolpdestroy(ctx, values);
  qopremove(p, "editor", QOP_USER | QOP_PLAIN);
  show(p, "editor"); /* now the global one */

  /* The user file is replaced only once the new one is complete. */
  printf("write: %u\n", (unsigned)qopwrite(p));
  qopclose(p);

  f = fopen("qouprefs.xov", "r");
  while (f && fgets(line, sizeof line, f)) printf("  | %s", line);
  if (f) fclose(f);

  /* A syntax error drops the entry and is reported with its line. */
  write_file("qouprefs.xov", "good = 1\nbad = = 2\n");
  status = qopopen(ctx, "demo", &p);
  printf("open: status 0x%04X, user syntax error on line %d\n", (unsigned)status,
         (int)qoperrlin(p, QOP_USYNTAX));
  qopclose(p);

  remove("qouprefs.xov");
  remove("qogprefs.xov");
  qoxdestroy(ctx);
  return 0;
}

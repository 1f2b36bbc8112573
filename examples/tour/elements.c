/* Elements: reference-counted records of a kind and a name, used here as
 * the directories a file name is resolved in; and connect texts. */
#define _POSIX_C_SOURCE 200809L /* for mkdir */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <qo20w32.h>

static void resolve(qoxctx *ctx, qolp *elements, qolp *exts, const char *name) {
  char out[256];
  uint32_t size = sizeof out; /* the buffer's size in, the result's length out */
  qoepnresolve(ctx, elements, name, out, &size, exts);
  printf("%-12s -> %.*s\n", name, (int)size, out);
}

int main(void) {
  static char *const dirs[] = {"sql", "lib"};
  qoxctx *ctx = qoxcreate(NULL);
  qolp *elements, *exts;
  char *conn;
  FILE *f;
  int i;
  if (!ctx) return 1;

  /* One file to be found: lib/report.sql. */
  mkdir("lib", 0755);
  f = fopen("lib/report.sql", "w");
  if (!f) return 1;
  fclose(f);

  /* Directory elements in search order; the list holds their addresses. */
  elements = qolpcreate(ctx, 0, NULL);
  exts = qolpcreate(ctx, 0, NULL);
  if (!elements || !exts) return 1;
  for (i = 0; i < 2; ++i) {
    qoelattr a = {QOELATTR_KIND | QOELATTR_NAME, QOEL_KIND_DIR};
    qoel *el;
    a.name_qoelattr = dirs[i]; /* copied into the element */
    el = qoelcreate(ctx, &a);
    if (!el) return 1;
    qolpinsert(ctx, elements, QOLP_APPEND, (uintptr_t)el);
  }
  /* Extensions are texts without the dot, tried in order. */
  qolpinsert(ctx, exts, QOLP_APPEND, (uintptr_t) "pls");
  qolpinsert(ctx, exts, QOLP_APPEND, (uintptr_t) "sql");

  resolve(ctx, elements, exts, "report");     /* found in lib with .sql */
  resolve(ctx, elements, exts, "report.sql"); /* has its own extension */
  resolve(ctx, elements, exts, "missing");    /* not found: the name itself */

  /* Each element holds one reference; qoelldestroy releases every element
   * of the list and then the list.  The extension list is the caller's. */
  qoelldestroy(ctx, elements);
  qolpdestroy(ctx, exts);
  remove("lib/report.sql");
  remove("lib");

  /* Connect texts: user[/password][@database], parts replaced or left out. */
  conn = qoelbuilddbspec(ctx, "scott/tiger@prod", NULL, "test", 0);
  printf("without the password, on test: %s\n", conn ? conn : "(null)");
  ctx->free_qoxctx(ctx, conn);
  conn = qoelbuilddbspec(ctx, "scott@prod", "secret", NULL, 1);
  if (conn) {
    /* The result holds a password: wipe it before it is freed. */
    volatile char *p = conn;
    printf("with a password: %zu bytes\n", strlen(conn));
    while (*p) *p++ = 0;
  }
  ctx->free_qoxctx(ctx, conn);
  qoxdestroy(ctx);
  return 0;
}

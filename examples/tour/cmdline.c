/* The command line: keyword=value arguments and positional values parsed
 * against the caller's list of options, with numbers, ranges, allowed
 * values and defaults checked by the parser. */
#include <stdio.h>
#include <string.h>

#include <qo20w32.h>

/* The value texts and lists that a parse leaves in the options are the
 * caller's; so are the records it made for undeclared keywords. */
static void release_values(qoxctx *ctx, qolp *options) {
  int32_t i, j;
  for (i = 0; i < qolpnitems(ctx, options); ++i) {
    qoclopt *o = (qoclopt *)qolpitem(ctx, options, i);
    for (j = 0; o->vals_qoclopt && j < qolpnitems(ctx, o->vals_qoclopt); ++j)
      ctx->free_qoxctx(ctx, (void *)qolpitem(ctx, o->vals_qoclopt, j));
    qolpdestroy(ctx, o->vals_qoclopt);
    o->vals_qoclopt = NULL;
    if (o->flags_qoclopt & QOCL_MADE) { /* out of the list, then freed */
      qolpdelete(ctx, options, i--);
      ctx->free_qoxctx(ctx, (void *)o->name_qoclopt);
      ctx->free_qoxctx(ctx, o);
    }
  }
}

static void show(qoxctx *ctx, qolp *options) {
  int32_t i, j;
  for (i = 0; i < qolpnitems(ctx, options); ++i) {
    qoclopt *o = (qoclopt *)qolpitem(ctx, options, i);
    printf("  %s =", o->name_qoclopt);
    for (j = 0; o->vals_qoclopt && j < qolpnitems(ctx, o->vals_qoclopt); ++j)
      printf(" %s", (const char *)qolpitem(ctx, o->vals_qoclopt, j));
    printf("%s\n", o->flags_qoclopt & QOCL_UNDECLARED ? "  (undeclared)" : "");
  }
}

static void parse(qoxctx *ctx, qolp *options, int32_t argc, char *const *argv) {
  qoclerr *err = qoclpa(ctx, argc, argv, options, 0);
  if (err) {
    printf("error %u on %s\n", (unsigned)err->code_qoclerr,
           err->opt_qoclerr ? err->opt_qoclerr->name_qoclopt : "(no option)");
    qocledestroy(ctx, err);
  } else {
    show(ctx, options);
  }
  release_values(ctx, options);
}

int main(void) {
  /* Options in positional order: a bare value goes to the next of them. */
  qoclopt user = {0, 0, "userid"};
  qoclopt file = {0, 0, "file"};
  qoclopt rows = {1, 1000, "rows", "100"};
  qoclopt mode = {0, 0, "mode", "safe"};
  qoclopt cols = {0, 0, "cols"};
  char *good[] = {"tool", "scott", "report.sql", "mode=FAST", "cols=(name,sal)"};
  char *bad[] = {"tool", "scott", "rows=5000"};
  char *unknown[] = {"tool", "colour=blue"};
  qoxctx *ctx = qoxcreate(NULL);
  qolp *options, *allowed;
  char *line;
  if (!ctx) return 1;

  rows.flags_qoclopt = QOCL_NUMERIC | QOCL_RANGE;
  mode.flags_qoclopt = QOCL_ALLOWED | QOCL_FOLD; /* FAST is fast */
  cols.flags_qoclopt = QOCL_MULTI;
  allowed = qolpcreate(ctx, 0, NULL);
  qolpinsert(ctx, allowed, QOLP_APPEND, (uintptr_t) "fast");
  qolpinsert(ctx, allowed, QOLP_APPEND, (uintptr_t) "safe");
  mode.allowed_qoclopt = allowed;

  options = qolpcreate(ctx, 0, NULL);
  qolpinsert(ctx, options, QOLP_APPEND, (uintptr_t)&user);
  qolpinsert(ctx, options, QOLP_APPEND, (uintptr_t)&file);
  qolpinsert(ctx, options, QOLP_APPEND, (uintptr_t)&rows);
  qolpinsert(ctx, options, QOLP_APPEND, (uintptr_t)&mode);
  qolpinsert(ctx, options, QOLP_APPEND, (uintptr_t)&cols);

  /* The command string of an argument vector, as a log would show it. */
  line = qoclmo(ctx, 5, good);
  printf("command: %s\n", line);
  ctx->free_qoxctx(ctx, line);

  printf("parsed:\n");
  parse(ctx, options, 5, good);
  parse(ctx, options, 3, bad); /* 5000 is past the range */
  parse(ctx, options, 2, unknown); /* undeclared keywords not allowed */

  /* A command string is parsed the same way. */
  printf("from a string:\n");
  {
    qoclerr *err = qoclps(ctx, "scott file=x.sql rows=7", options, 0);
    if (!err) show(ctx, options);
    qocledestroy(ctx, err);
    release_values(ctx, options);
  }

  qolpdestroy(ctx, options);
  qolpdestroy(ctx, allowed);
  qoxdestroy(ctx);
  return 0;
}

/* Regular expressions: a pattern compiled to a position automaton once,
 * then run over texts; the callback hears of every match. */
#include <stdio.h>
#include <string.h>

#include <qo20w32.h>

static int32_t report(qoxctx *ctx, int32_t kind, uintptr_t arg, int32_t start, int32_t end) {
  (void)ctx;
  (void)arg;
  /* A match reached may grow: ask to go on, and print it once it ends. */
  if (kind == QORF_REACHED) return QORF_GOON;
  if (kind == QORF_ENDED) printf("    match from %d to %d\n", (int)start, (int)end);
  return QORF_NEXT; /* look for the next one */
}

static void run(qoxctx *ctx, qorxenv *env, const char *pattern, const char *text) {
  qorf *fa = qorfcreate(ctx, env, pattern, (int32_t)strlen(pattern), QORF_MBTEXT);
  printf("%s in \"%s\":\n", pattern, text);
  if (!fa) {
    printf("    does not parse\n");
    return;
  }
  qorfrun(ctx, env, fa, text, (int32_t)strlen(text), QORF_MBTEXT, report, 0);
  qorfdestroy(ctx, env, fa);
}

int main(void) {
  qoxctx *ctx = qoxcreate(NULL);
  qorxenv *env;
  qorxattr blind = {QORXATTR_MATCH};
  if (!ctx) return 1;

  /* The syntax environment names the special characters; a null block
   * takes the defaults. */
  env = qorxcreate(ctx, NULL);
  if (!env) return 1;

  run(ctx, env, "ab+", "xabbbyab"); /* a run of literals is one unit */
  run(ctx, env, "a(b)+", "xabbbyab");
  run(ctx, env, "[0-9]+", "room 101, floor 3");
  run(ctx, env, "^emp", "emp temp");
  run(ctx, env, "(cat|dog)s", "cats and dogs");
  run(ctx, env, "(unclosed", "anything");

  /* Case-blind matching is a match function of the environment. */
  blind.match_qorxattr = qorxicmatch;
  qorxset(ctx, env, &blind);
  run(ctx, env, "select", "SELECT * FROM t");

  qorxdestroy(ctx, env); /* after every automaton made with it */
  qoxdestroy(ctx);
  return 0;
}

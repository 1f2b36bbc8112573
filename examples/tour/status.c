/* Status objects: the library reaches a user only through the message and
 * confirmation callbacks a caller registers for a context. */
#include <stdio.h>

#include <qo20w32.h>

/* The texts are data: they are printed as they stand, never as formats. */
static int32_t on_message(qoxctx *ctx, qoxst *st, const char *text) {
  (void)ctx;
  printf("[%s] %s", (const char *)st->user_qoxst, text);
  return 0;
}

static int32_t on_confirm(qoxctx *ctx, qoxst *st, const char *text) {
  (void)ctx;
  (void)st;
  printf("asked: %s -> yes\n", text);
  return 1;
}

int main(void) {
  qoxctx *ctx = qoxcreate(NULL);
  qoxstattr attr = {QOXSTATTR_MSG | QOXSTATTR_CFM | QOXSTATTR_USER};
  qoxioattr route = {QOXIOATTR_ST};
  qoxst *st;
  if (!ctx) return 1;

  /* Without a registered object the defaults write to the context's
   * standard streams, which are inert: nothing shows, every answer is no. */
  printf("default answer: %d\n", (int)qoxioconfirm(ctx, "Overwrite the file?"));

  attr.msg_qoxstattr = on_message;
  attr.cfm_qoxstattr = on_confirm;
  attr.user_qoxstattr = (uintptr_t) "tool";
  st = qoxstcreate(ctx, &attr);
  if (!st) return 1;
  route.st_qoxioattr = st;
  qoxioset(ctx, &route);

  qoxiomessage(ctx, "100% done\n");
  printf("answer: %d\n", (int)qoxioconfirm(ctx, "Overwrite the file?"));

  /* The error stack shown through the message callback, then cleared. */
  qoxer1push(ctx, SQOB_NOFILE, "plan.sql");
  qoxer0push(ctx, QOL_RANGE);
  qoxioperrors(ctx, 1);
  printf("%d errors left\n", (int)qoxernerrors(ctx));

  /* Destroying the registered object removes the registration too. */
  qoxstdestroy(ctx, st);
  qoxdestroy(ctx);
  return 0;
}

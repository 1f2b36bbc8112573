/* The frame: a context, its error stack and the message texts of codes. */
#include <stdio.h>

#include <qo20w32.h>

int main(void) {
  qoxattr attr = {QOXATTR_ERSIZE, 3}; /* keep the three newest errors */
  qoxattr msg = {QOXATTR_MSGHDL};
  qoxctx *ctx;
  uintptr_t catalogue = msgcat_open(NULL); /* the file QO_MSGFILE names */
  char text[128];
  int32_t cut = 0, len, notfound = 0;
  int32_t i;

  ctx = qoxcreate(&attr);
  if (!ctx) return 1;

  /* Message texts come from the catalogue handed to the context. */
  msg.msghdl_qoxattr = catalogue;
  qoxset(ctx, &msg);

  /* A failing call pushes its code and the texts that explain it. */
  qoxer1push(ctx, QOXRM_INIT, "error stack size");
  qoxer0push(ctx, QOL_RANGE);
  printf("%d errors, newest 0x%08X\n", (int)qoxernerrors(ctx), (unsigned)qoxercode(ctx));

  /* The short form: family, number and the argument texts. */
  for (i = 0; i < qoxernerrors(ctx); ++i) {
    qoxerformat(ctx, qoxerget(ctx, i), text, sizeof text, &cut);
    printf("  [%d] %s\n", (int)i, text);
  }

  /* The long form: the catalogue's text with the arguments put in. */
  len = sizeof text;
  qoxerfmtmsg(ctx, qoxerget(ctx, 0), 0, text, &len, &notfound);
  printf("  text: %.*s\n", (int)len, text);

  /* A full stack drops its oldest entry. */
  qoxer0push(ctx, QOL_NOMEM);
  qoxer0push(ctx, QOL_LOCKED);
  printf("%d errors, oldest 0x%08X\n", (int)qoxernerrors(ctx),
         (unsigned)qoxerget(ctx, 0)->code_qoxerent);

  /* A saved stack lets a caller try something and forget its errors. */
  qoxersavestack(ctx);
  qoxer0push(ctx, QOXNM_ALLOC);
  qoxerrestorestack(ctx);
  printf("after restore: %d errors, newest 0x%08X\n", (int)qoxernerrors(ctx),
         (unsigned)qoxercode(ctx));

  qoxerclear(ctx);
  printf("cleared: %d errors\n", (int)qoxernerrors(ctx));

  qoxdestroy(ctx);
  msgcat_close(catalogue); /* after the context that uses it */
  return 0;
}

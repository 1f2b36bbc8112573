/* A C program that uses the installed library: make a context, report an
 * error, format it, and read the version. */
#include <stdio.h>
#include <string.h>

#include <qo20w32.h>

int main(void) {
  qoxattr attr = {QOXATTR_ERSIZE, 3};
  qoxctx *ctx = qoxcreate(&attr);
  char buf[64];
  int32_t cut = 0;
  if (!ctx) return 1;
  qoxer1push(ctx, QOXRM_INIT, "error stack size");
  qoxerformat(ctx, qoxerget(ctx, 0), buf, (int32_t)sizeof buf, &cut);
  if (strcmp(buf, "qoxrm 2  error stack size") != 0) return 2;
  attr.mask_qoxattr = QOXATTR_VERSION;
  qoxget(ctx, &attr);
  if (strcmp(attr.version_qoxattr, "2.0.0.9.0") != 0) return 3;
  qoxdestroy(ctx);
  printf("consumer ok\n");
  return 0;
}

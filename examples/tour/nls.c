/* National-language text: case changes, lengths and comparisons that step
 * by whole characters of the context's character set. */
#define _POSIX_C_SOURCE 200809L /* for setenv */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qo20w32.h>

static void show(qoxctx *ctx, const char *text, int with_case) {
  const nlscs *cs = ctx->charset_qoxctx;
  nlsenv *env = &ctx->nlsenv_qoxctx;
  char out[64];
  int32_t len = (int32_t)strlen(text), written = 0, chars = 0, bytes = 0;

  lizmllen(cs, env, text, len, LIZ_FORM_BYTES, &chars);
  lizmblen(cs, env, text, len, LIZ_FORM_BYTES, &bytes);
  printf("%s: %d characters in %d bytes\n", cs->name_nlscs, (int)chars, (int)bytes);
  if (!with_case) return;

  if (lizmcpy(cs, env, out, sizeof out, LIZ_FORM_BYTES, text, len, LIZ_FORM_BYTES, LIZ_UPPER,
              &written) == LIZ_DONE)
    printf("  upper: %.*s\n", (int)written, out);
  if (lizmcpy(cs, env, out, sizeof out, LIZ_FORM_BYTES, text, len, LIZ_FORM_BYTES,
              LIZ_INITCAP, &written) == LIZ_DONE)
    printf("  initcap: %.*s\n", (int)written, out);
  /* A destination that is too small: nothing half-copied is reported done. */
  printf("  into 4 bytes: %s\n",
         lizmcpy(cs, env, out, 4, LIZ_FORM_BYTES, text, len, LIZ_FORM_BYTES, LIZ_COPY,
                 &written) == LIZ_NOFIT ? "does not fit" : "fits");
}

int main(void) {
  /* "straße über" in UTF-8. */
  static const char word[] = "stra\xC3\x9F" "e \xC3\xBC" "ber";
  qoxctx *ctx;
  int32_t result = -1;

  /* The character set of a context is read from QO_CHARSET when the context
   * is made; ISO-8859-1 when it is not set. */
  ctx = qoxcreate(NULL);
  if (!ctx) return 1;
  show(ctx, word, 0); /* read as Latin-1, every byte is a character */
  qoxdestroy(ctx);

  setenv("QO_CHARSET", "UTF-8", 1);
  ctx = qoxcreate(NULL);
  if (!ctx) return 1;
  show(ctx, word, 1);

  /* Comparisons: by code, or (every other mode) case-blind. */
  lizmcmp(ctx->charset_qoxctx, &ctx->nlsenv_qoxctx, "\xC3\xBC" "BER", 5, LIZ_FORM_BYTES,
          "\xC3\x9C" "ber", 5, LIZ_FORM_BYTES, LIZ_COPY, &result);
  printf("case-blind \"\xC3\xBC" "BER\" vs \"\xC3\x9C" "ber\": %s\n",
         result == LIZ_EQUAL ? "equal" : "differ");
  lizmcmp(ctx->charset_qoxctx, &ctx->nlsenv_qoxctx, "\xC3\xBC" "BER", 5, LIZ_FORM_BYTES,
          "\xC3\x9C" "ber", 5, LIZ_FORM_BYTES, LIZ_BYCODE, &result);
  printf("by code: %s\n", result == LIZ_EQUAL ? "equal" : "differ");
  qoxdestroy(ctx);
  return 0;
}

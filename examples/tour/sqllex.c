/* The SQL lexer: a text cut into tokens (keywords, words, literals,
 * comments), lexed as the native dialect or as another one, and a text
 * lexed line by line with the state carried over. */
#include <stdio.h>

#include <qo20w32.h>

static void dump(qoxctx *ctx, qokos *s) {
  int32_t i, n = qokosgnumtokens(ctx, s);
  for (i = 0; i < n; ++i) {
    int32_t type = 0, off = 0, len = 0;
    char *text = NULL;
    qokonget(ctx, s, i, &type, &off, &len, &text);
    printf("  %3d at %2d: %.*s\n", (int)type, (int)off, (int)len, text);
  }
  printf("  end state %d\n", (int)qokosgstate(ctx, s));
}

int main(void) {
  static const char sql[] = "select name from emp -- all of them\nwhere sal > 10 holdlock";
  qoxctx *ctx = qoxcreate(NULL);
  qokaattr a = {QOKA_TEXT | QOKA_DIALECT};
  qokos *s;
  if (!ctx) return 1;

  /* Weight 0: the stream owns a copy of the text; mode 0: keywords are
   * looked up; state 0: the text starts outside any construct. */
  s = qokpcreate(ctx, sql, 0, 0, NULL, 0, QOK_OUTSIDE);
  if (!s) return 1;
  printf("native:\n");
  dump(ctx, s);
  /* The stream owns its tokens and its text: one call frees them all. */
  qokpdestroy(ctx, s);

  /* As Transact-SQL, "holdlock" is a keyword of its own. */
  a.text_qokaattr = sql;
  a.dialect_qokaattr = QOKA_TSQL;
  s = qokacreate(ctx, &a);
  if (!s) return 1;
  printf("tsql, last token type %d\n", (int)qokongtype(ctx, s, qokosgnumtokens(ctx, s) - 1));
  qokpdestroy(ctx, s);

  /* A string that does not end on its line: the next line starts in the
   * state the first ended in. */
  s = qokpcreate(ctx, "insert into t values ('two", 0, 0, NULL, 0, QOK_OUTSIDE);
  printf("line 1 ends in state %d\n", (int)qokosgstate(ctx, s));
  {
    qokos *next = qokpcreate(ctx, "lines')", 0, 0, NULL, 0, qokosgstate(ctx, s));
    printf("line 2:\n");
    dump(ctx, next);
    qokpdestroy(ctx, next);
  }
  qokpdestroy(ctx, s);

  /* A starting state out of range is refused. */
  s = qokpcreate(ctx, "x", 0, 0, NULL, 0, 9);
  printf("state 9: %s, error 0x%08X\n", s ? "lexed" : "null", (unsigned)qoxercode(ctx));
  qoxdestroy(ctx);
  return 0;
}

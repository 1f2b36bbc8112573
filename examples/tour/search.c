/* Search and LIKE: a fixed string found in a stream of bytes with a
 * Boyer-Moore skip table, and SQL LIKE patterns matched against texts. */
#include <stdio.h>
#include <string.h>

#include <qo20w32.h>

/* The reader hands out one byte at a time; 0 ends the stream, so a byte is
 * given with a bit above it set. */
struct text_reader {
  const char *text;
  size_t pos;
};

static int32_t read_byte(qoxctx *ctx, uintptr_t arg) {
  struct text_reader *r = (struct text_reader *)arg;
  (void)ctx;
  if (!r->text[r->pos]) return 0;
  return 0x100 | (unsigned char)r->text[r->pos++];
}

static int32_t found(qoxctx *ctx, uintptr_t arg, uint32_t offset, uint32_t length) {
  (void)ctx;
  (void)arg;
  printf("  at %u (%u bytes)\n", (unsigned)offset, (unsigned)length);
  return 0; /* 0: go on searching */
}

int main(void) {
  static const char text[] = "Select name FROM emp; select SAL from EMP";
  static const char pattern[] = "select";
  static const char *const names[] = {"emp", "employee", "dept", "temp"};
  struct text_reader reader = {text, 0};
  qousattr blind = {QOUSATTR_MATCH};
  qoxctx *ctx = qoxcreate(NULL);
  qoument *like;
  qous *s;
  int i;
  if (!ctx) return 1;

  /* The searcher keeps the caller's pattern bytes: they must outlive it. */
  s = qouscreate(ctx, pattern, (uint32_t)strlen(pattern), read_byte, (uintptr_t)&reader);
  if (!s) return 1;
  printf("exact:\n");
  qoussearch(ctx, s, found, 0);

  /* Case-blind: the skip table gains the other case of every byte. */
  blind.match_qousattr = qousicmatch;
  qousset(ctx, s, &blind);
  reader.pos = 0;
  printf("case-blind:\n");
  qoussearch(ctx, s, found, 0);
  qousdestroy(ctx, s);

  /* A template: $0 ... $9 stand for the arguments. */
  {
    const char *args[] = {"emp", "sal"};
    char out[64];
    qoussb(ctx, sizeof out, out, "select $1 from $0", 2, args);
    printf("template: %s\n", out);
  }

  /* LIKE: % is any run of bytes, _ exactly one; the whole text must match. */
  like = qoumcreate(ctx, "%emp%");
  if (!like) return 1;
  for (i = 0; i < 4; ++i) printf("%-8s LIKE '%%emp%%': %d\n", names[i], (int)qoumatch(ctx, like, names[i]));
  qoumfree(ctx, like);
  like = qoumcreate(ctx, "_emp");
  printf("temp     LIKE '_emp': %d\n", (int)qoumatch(ctx, like, "temp"));
  qoumfree(ctx, like);

  /* An empty pattern is refused. */
  s = qouscreate(ctx, "", 0, read_byte, (uintptr_t)&reader);
  printf("empty pattern: %s, error 0x%08X\n", s ? "made" : "null", (unsigned)qoxercode(ctx));

  qoxdestroy(ctx);
  return 0;
}

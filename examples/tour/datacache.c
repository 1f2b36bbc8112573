/* The data cache: the rows of a query result kept in two temporary files,
 * indexed by a key of one or more levels, and read back through cursors in
 * key order or in the order they were stored. */
#include <stdio.h>
#include <string.h>

#include <qo20w32.h>

/* One column: its descriptor and the buffer the caller fills and reads. */
struct column {
  qodccol col;
  char buf[16];
};

static void column_init(struct column *c, const char *name) {
  memset(c, 0, sizeof *c);
  c->col.type_qodccol = 1; /* a character value */
  c->col.name_qodccol = name;
  c->col.maxlen_qodccol = 15;
  c->col.buf_qodccol = c->buf;
}

static void column_set(struct column *c, const char *value) {
  c->col.len_qodccol = (uint32_t)strlen(value);
  memcpy(c->buf, value, c->col.len_qodccol);
  c->col.ind_qodccol = 0; /* present; -1 would be NULL */
}

/* Reads every record the cursor delivers at its level 0. */
static void read_all(qodccache *cache, qodccurs *cur, struct column *dept, struct column *name) {
  uint8_t end = 0;
  while (qodcmrnxt(cache, cur, 0, &end) == 0 && !end)
    printf("  %.*s %.*s\n", (int)dept->col.len_qodccol, dept->buf, (int)name->col.len_qodccol,
           name->buf);
}

int main(void) {
  static const char *const rows[][2] = {
      {"sales", "lee"}, {"admin", "kim"}, {"sales", "ash"}, {"admin", "bo"}, {"dev", "max"}};
  qoxctx *ctx = qoxcreate(NULL);
  sqofset *set;
  struct column dept, name;
  qodccol *cols[2];
  qodcbva parts[2];
  qodcidxd index;
  qodcthdd thread;
  qodccache *cache = NULL;
  qodccurs *cur = NULL;
  uint16_t depth = 1;
  int32_t pos = 0, status = 0;
  int i;
  if (!ctx) return 1;

  /* The cache's files go through a block cache set. */
  set = sqofcreate(ctx, 8);
  if (!set) return 1;

  column_init(&dept, "dept");
  column_init(&name, "name");
  cols[0] = &dept.col;
  cols[1] = &name.col;

  /* One random index: dept, then name, both ascending, on level 0. */
  memset(parts, 0, sizeof parts);
  for (i = 0; i < 2; ++i) {
    parts[i].col_qodcbva = cols[i];
    parts[i].dir_qodcbva = QODC_ASC;
    parts[i].xovtyp_qodcbva = cols[i]->type_qodccol;
    parts[i].level_qodcbva = 0;
  }
  memset(&index, 0, sizeof index);
  index.kind_qodcidxd = QODC_RANDOM;
  index.nbva_qodcidxd = 2;
  index.bva_qodcidxd = parts;
  thread.ncol_qodcthdd = 2;
  thread.nidx_qodcthdd = 1;
  thread.col_qodcthdd = cols;
  thread.idx_qodcthdd = &index;

  if (qodcftcreate(ctx, ctx, set, "rows.dat", "rows.idx", 1, &thread, &cache) != 0) {
    printf("create: 0x%08X\n", (unsigned)qoxercode(ctx));
    return 1;
  }

  /* Storing a row takes the columns' current values. */
  for (i = 0; i < 5; ++i) {
    column_set(&dept, rows[i][0]);
    column_set(&name, rows[i][1]);
    if (qodcmrstr(cache, 0, &depth, 1, &pos) != 0) return 1;
  }

  /* Index -1: every record in the order it was stored. */
  qodcfnwcurs(cache, NULL, 0, -1, 0, -1, &cur);
  printf("stored order (%d records):\n", (int)cur->count_qodccurs);
  read_all(cache, cur, &dept, &name);
  qodcffrcurs(cache, cur);

  /* Index 0: a cursor without a key starts at the first key; each key's
   * records are read, then a search in mode 1 moves to the next key
   * (status 0) until there is none (-2). */
  if (qodcfnwcurs(cache, NULL, 0, 0, 0, -1, &cur) != 0) return 1;
  printf("key order:\n");
  do {
    read_all(cache, cur, &dept, &name);
  } while (qodcmksrch(cache, cur, 0, 1, &status) == 0 && status == 0);
  qodcffrcurs(cache, cur);

  /* A thread that does not exist is missing. */
  printf("store into thread 3: 0x%08X\n", (unsigned)qodcmrstr(cache, 3, &depth, 1, &pos));

  qodcfdestroy(cache); /* closes and removes both files */
  sqofdestroy(ctx, set);
  qoxdestroy(ctx);
  return 0;
}

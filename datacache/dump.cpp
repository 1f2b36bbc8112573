// The debug dump: a cache's threads, columns, indexes, keys, key parts and
// index trees written as text to a buffered stream.  Nothing here changes
// the cache.
//
// Every text is formatted with a bound into a buffer of 256 bytes (512 for
// the page lines of the tree dump): a text that would not fit is cut, a
// column name of any length included.  Addresses print whole, as "0x" and
// the lower-case hexadecimal of the 64-bit value.
//
// The tree dump reads pages through the page cache and checks each before
// use itself (it knows no index, only a kind): a position
// that is not a page of the index file ends that page's part of the dump
// with QODC_BADPAGE after what was already written.  The lists of a
// sequential index are walked with an explicit stack of one frame per
// level, not by nested calls, so a list of any length costs one frame and
// one page buffer; the random trees, whose depth is bounded by their
// height, recurse.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "datacache/cache_internal.h"
#include "platform/core.h"
#include "sqob.h"

namespace qo::datacache {
namespace {

using memory::hook_free;

constexpr size_t kLine = 256;
constexpr size_t kTreeLine = 512;
constexpr const char *kIndent = "   ";

// Formats into a bounded buffer (cut, never overrun) and writes it.
template <size_t N>
[[gnu::format(printf, 3, 4)]] uint32_t put(qodccache *c, sqobstream *s, const char *fmt, ...) {
  char buf[N];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, N, fmt, ap);
  va_end(ap);
  return sqobsput(c->ctx, s, buf);
}

uint32_t missing(qodccache *c) { return push(c->ctx, QODC_MISSING); }

// The width the page lines' indentation fields print: a field of width w
// filled with one space, so never less than one character.
int pad(int32_t w) { return w > 1 ? w : 1; }

// A page of the index file read into buf and checked: its own position,
// its size within the cache page size and the file, its kind, and its
// entries and packed keys inside it.
uint32_t load_page(qodccache *c, int32_t pos, uint16_t kind, uint8_t *buf) {
  if (pos < 0 || int64_t{pos} + QODC_PAGEHDR > c->iend) return push(c->ctx, QODC_BADPAGE);
  uint32_t rc = fetch_page(c, pos, buf, QODC_PAGEHDR);
  if (rc) return rc;
  const uint16_t size = pg::size(buf);
  if (size < QODC_PAGEHDR || size > c->pgsize || int64_t{pos} + size > c->iend)
    return push(c->ctx, QODC_BADPAGE);
  rc = fetch_page(c, pos, buf, size);
  if (rc) return rc;
  const uint16_t n = pg::entries(buf), parts = get16(buf, pg::kParts);
  bool ok = gets32(buf, pg::kPos) == pos && get16(buf, pg::kKind) == kind &&
            uint32_t{QODC_PAGEHDR} + uint32_t{QODC_SLOT} * n <= size;
  for (uint32_t e = 0; ok && e < n; ++e) {
    const uint32_t off = get16(buf, pg::slot(e) + 16);
    if (off < uint32_t{QODC_PAGEHDR} + QODC_SLOT * n || off > size ||
        (parts && stored_size(buf + off, parts, size - off) == 0))
      ok = false;
  }
  if (!ok) return push(c->ctx, QODC_BADPAGE);
  return 0;
}

struct Walk {
  qodccache *c;
  sqobstream *s;
  int32_t *counter;
  int64_t visits;  // pages written, bounded so a damaged file cannot loop
};

uint32_t empty_subtree(Walk &w, uint32_t limit, int32_t depth, int32_t parent, int32_t ppos) {
  const int32_t ind = 4 * depth;
  uint32_t rc = put<kTreeLine>(w.c, w.s, "%*s<Lvl: %d,Dpth: %d,ID: %d,PPID: %d,PPOS: %d, Fp: %d>\n",
                               pad(ind), " ", static_cast<int32_t>(limit), depth, *w.counter,
                               parent, ppos, -1);
  if (!rc) rc = put<kTreeLine>(w.c, w.s, "%*s%s\n", pad(ind + 2), " ", "# Subtree empty #");
  ++*w.counter;
  return rc ? rc : QODC_EMPTYTREE;
}

// Writes the page's header line and entries; *number is its number.
uint32_t write_page(Walk &w, const uint8_t *page, int32_t depth, int32_t parent, int32_t ppos,
                    int32_t *number) {
  qodccache *c = w.c;
  const int32_t ind = 4 * depth;
  if (++w.visits > c->iend / QODC_PAGEHDR + 2) return push(c->ctx, QODC_BADPAGE);
  uint32_t rc = put<kTreeLine>(
      c, w.s, "%*s<Lvl: %d,Dpth: %d,ID: %d,PPID: %d,PPOS: %d,Fp: %d,Rsib: %d, Lsib: %d>\n",
      pad(ind), " ", get16(page, pg::kLevel), depth, *w.counter, parent, ppos,
      gets32(page, pg::kPos), gets32(page, pg::kRsib), gets32(page, pg::kLsib));
  if (rc) return rc;
  *number = (*w.counter)++;
  const uint16_t n = pg::entries(page), parts = get16(page, pg::kParts);
  if (n == 0) return put<kTreeLine>(c, w.s, "%*s%s\n", pad(ind + 2), " ", "# No Keys In Node #");
  const bool leaf = get32(page, pg::kLeaf) != 0;
  for (uint32_t e = 0; e < n; ++e) {
    const uint8_t *flk = pg::key(page, e);
    for (uint16_t j = 0; j < parts; ++j) {
      const void *v = nullptr;
      qodckcvp(flk, j, parts, &v);
      char text[kLine];
      qodcpval(c, text, v, get32(flk, 8u * j), get16(flk, 8u * j + 4),
               static_cast<int8_t>(flk[8u * j + 6]));
      const char *mark = j == 0 ? "s- " : j + 1u == parts ? "e- " : "|  ";
      if (j == 0 && leaf)
        rc = put<kTreeLine>(c, w.s, "%*s%s%s%*s         <Child BTree fileposn: %d>\n", pad(ind + 2),
                            " ", mark, text, pad(ind + 2), " ", pg::word(page, e, 8));
      else
        rc = put<kTreeLine>(c, w.s, "%*s%s%s\n", pad(ind + 2), " ", mark, text);
      if (rc) return rc;
    }
  }
  return 0;
}

// A random tree from the page at pos, recursively.
uint32_t random_tree(Walk &w, uint32_t limit, int32_t pos, int32_t depth, int32_t parent,
                     int32_t ppos) {
  qodccache *c = w.c;
  if (depth > 4096) return push(c->ctx, QODC_BADPAGE);
  memory::HookPtr<uint8_t> buf(c->rctx, static_cast<uint8_t *>(
                                            memory::hook_alloc(c->ctx, c->pgsize, QODC_NOMEM)));
  if (!buf) return nomem(c->ctx);
  if (pos == -1) return empty_subtree(w, limit, depth, parent, ppos);
  uint8_t *page = buf.get();
  uint32_t rc = load_page(c, pos, QODC_RANDOM, page);
  if (rc) return rc;
  int32_t number;
  rc = write_page(w, page, depth, parent, ppos, &number);
  if (rc) return rc;
  uint32_t first = 0;
  const uint16_t n = pg::entries(page);
  if (get32(page, pg::kLeaf)) {
    if (get16(page, pg::kLevel) < limit && !get32(page, pg::kLast))
      for (uint32_t e = 0; e < n; ++e) {
        rc = random_tree(w, limit, pg::word(page, e, 8), depth + 1, number, static_cast<int32_t>(e));
        if (rc && !first) first = rc;
        if (rc && rc != QODC_EMPTYTREE) return first;
      }
  } else {
    rc = random_tree(w, limit, gets32(page, pg::kLeft), depth + 1, number, -1);
    if (rc && !first) first = rc;
    if (rc && rc != QODC_EMPTYTREE) return first;
    for (uint32_t e = 0; e < n; ++e) {
      rc = random_tree(w, limit, pg::word(page, e, 0), depth + 1, number, static_cast<int32_t>(e));
      if (rc && !first) first = rc;
      if (rc && rc != QODC_EMPTYTREE) return first;
    }
  }
  return first;
}

// The lists of a sequential index from the page at pos.  Each frame is a
// list being written: the page it stands on, the next entry whose child
// list follows, and the arguments its pages are written with.  A list's
// next page replaces its frame's page; a child list pushes a frame.
struct Frame {
  int32_t pos;
  int32_t entry;  // -1: the page is not written yet
  int32_t number;
  uint32_t limit;
  int32_t parent;
  int32_t ppos;
};

uint32_t sequential_lists(Walk &w, uint32_t limit, int32_t pos, int32_t depth, int32_t parent,
                          int32_t ppos) {
  qodccache *c = w.c;
  memory::HookPtr<uint8_t> buf(c->rctx, static_cast<uint8_t *>(
                                            memory::hook_alloc(c->ctx, c->pgsize, QODC_NOMEM)));
  if (!buf) return nomem(c->ctx);
  memory::HookVec<Frame> stack(c->ctx, QODC_NOMEM);
  if (!stack.push_back(Frame{pos, -1, -1, limit, parent, ppos})) return nomem(c->ctx);
  uint8_t *page = buf.get();
  uint32_t first = 0;
  while (stack.size()) {
    Frame &f = stack[stack.size() - 1];
    if (f.pos == -1) {
      const uint32_t rc = empty_subtree(w, f.limit, depth, f.parent, f.ppos);
      if (rc != QODC_EMPTYTREE) return first ? first : rc;
      if (!first) first = rc;
      stack.pop_back();
      continue;
    }
    uint32_t rc = load_page(c, f.pos, QODC_SEQUENTIAL, page);
    if (rc) return first ? first : rc;
    if (f.entry < 0) {
      rc = write_page(w, page, depth, f.parent, f.ppos, &f.number);
      if (rc) return first ? first : rc;
      f.entry = 0;
    }
    const bool children = get16(page, pg::kLevel) < f.limit && !get32(page, pg::kLast);
    if (children && f.entry < pg::entries(page)) {
      const int32_t e = f.entry++;
      const Frame child{pg::word(page, static_cast<uint32_t>(e), 8), -1, -1, f.limit + 1,
                        f.number, e};
      if (!stack.push_back(child)) return nomem(c->ctx);
      continue;
    }
    const int32_t next = gets32(page, pg::kRsib);
    if (next >= 0) {
      f.pos = next;
      f.entry = -1;
    } else {
      stack.pop_back();
    }
  }
  return first;
}

uint32_t dump_tree(qodccache *c, uint32_t limit, int32_t pos, int32_t depth, int32_t *counter,
                   int32_t parent, int32_t ppos, uint16_t kind, sqobstream *s) {
  Walk w{c, s, counter, 0};
  if (kind == QODC_SEQUENTIAL) return sequential_lists(w, limit, pos, depth, parent, ppos);
  return random_tree(w, limit, pos, depth, parent, ppos);
}

const char *rule(char ch, int n, char *out) {
  std::memset(out, ch, static_cast<size_t>(n));
  out[n] = 0;
  return out;
}

}  // namespace
}  // namespace qo::datacache

using namespace qo::datacache;

extern "C" {

QO_API uint32_t qodcpval(qodccache *cache, char *out, const void *value, uint32_t length,
                         uint16_t type, int8_t ind) {
  constexpr size_t kMax = 255;  // callers give 256 bytes
  if (!out) return 0;
  const auto *v = static_cast<const uint8_t *>(value);
  auto text = [&](const char *t) {
    std::snprintf(out, kMax + 1, "%s", t);
    return 0u;
  };
  if (ind == -1) return text("NULL");
  switch (type) {
    case 1: {
      if (length == 0 || !v) return text("NULL");
      const size_t n = length < kMax ? length : kMax;
      std::memcpy(out, v, n);
      out[n] = 0;
      return 0;
    }
    case 2: {
      if (length == 0 || !v) return text("NULL");
      char num[CORE_NUM_MAXLEN + 8];
      const int32_t n = core_numtotext(v, static_cast<int32_t>(length > 255 ? 255 : length),
                                       "9999999999999", num,
                                       cache && cache->ctx ? cache->ctx->charset_qoxctx : nullptr);
      num[n < 0 ? 0 : n < static_cast<int32_t>(sizeof num) ? n : static_cast<int32_t>(sizeof num) - 1] = 0;
      return text(num);
    }
    case 3: {
      if (length == 0 || !v) return text("NULL");
      int32_t x = 0;
      std::memcpy(&x, v, length < 4 ? length : 4);
      std::snprintf(out, kMax + 1, "%d", x);
      return 0;
    }
    case 12: {
      if (length == 0 || !v) return text("NULL");
      uint8_t bytes[CORE_DATE_LEN] = {};
      std::memcpy(bytes, v, length < sizeof bytes ? length : sizeof bytes);
      void *area = cache && cache->ctx ? cache->ctx->corearea_qoxctx : nullptr;
      core_date d{};
      core_datedecode(area, bytes, &d);
      char date[CORE_DATE_TEXTLEN + 1] = {};
      const int32_t n = core_datetotext(area, date, CORE_DATE_TEXTLEN, &d, nullptr);
      date[n > 0 && n <= CORE_DATE_TEXTLEN ? n : 0] = 0;
      return text(date);
    }
    default:
      return text("... bad type ...");
  }
}

QO_API uint32_t qodcpcolh(qodccache *cache, const qodccol *col, sqobstream *stream) {
  if (!col || !col->name_qodccol) return missing(cache);
  return put<kLine>(cache, stream, "\tColName: %20s ColType: %d\n", col->name_qodccol,
                    col->type_qodccol);
}

QO_API uint32_t qodcpbva(qodccache *cache, const qodcbva *part, sqobstream *stream) {
  if (!part) return missing(cache);
  const char *in = kIndent;
  uint32_t rc = put<kLine>(cache, stream, "\nqodcbva struct at addr: 0x%" PRIxPTR " ....\n",
                           reinterpret_cast<uintptr_t>(part));
  if (!rc) rc = put<kLine>(cache, stream, "%sval_qodcbva: 0x%" PRIxPTR "\n", in,
                           reinterpret_cast<uintptr_t>(part->val_qodcbva));
  if (!rc) rc = put<kLine>(cache, stream, "%slen_qodcbva: %d\n", in, static_cast<int32_t>(part->len_qodcbva));
  if (!rc) rc = put<kLine>(cache, stream, "%sxovtyp_qodcbva: %d\n", in, part->xovtyp_qodcbva);
  if (!rc) rc = put<kLine>(cache, stream, "%svalnul_qodcbva: %d\n", in, part->valnul_qodcbva);
  if (!rc) rc = put<kLine>(cache, stream, "%sset_qodcbva: %d\n", in, static_cast<int32_t>(part->set_qodcbva));
  if (!rc) rc = put<kLine>(cache, stream, "%swildcard_qodcbva: %d\n", in,
                           static_cast<int32_t>(part->wildcard_qodcbva));
  if (!rc) rc = put<kLine>(cache, stream, "\n%sVal: #", in);
  if (rc) return rc;
  if (!part->val_qodcbva) {
    qo::push(cache->ctx, QODC_MISSING);
    sqobsput(cache->ctx, stream, "Couldn't lock QODCBVA_VAL(bvap)\n");
    return QODC_MISSING;
  }
  char text[kLine];
  qodcpval(cache, text, part->val_qodcbva, part->len_qodcbva, part->xovtyp_qodcbva,
           part->valnul_qodcbva);
  return put<kLine>(cache, stream, "%s#\n", text);
}

QO_API uint32_t qodcpgoal(qodccache *cache, const qodckey *key, sqobstream *stream) {
  if (!key) return missing(cache);
  uint32_t rc = put<kLine>(cache, stream, "\nqodckey struct at addr: 0x%" PRIxPTR " ....\n",
                           reinterpret_cast<uintptr_t>(key));
  if (!rc) rc = put<kLine>(cache, stream, "%snumbva_qodckey: %d\n", kIndent, key->numbva_qodckey);
  if (!rc) rc = put<kLine>(cache, stream, "%snumlevsize_qodckey: %d\n", kIndent, key->numlevsize_qodckey);
  if (rc) return rc;
  if (key->numbva_qodckey && !key->bva_qodckey) return missing(cache);
  uint32_t first = 0;
  for (uint16_t k = 0; k < key->numbva_qodckey; ++k) {
    rc = qodcpbva(cache, &key->bva_qodckey[k], stream);
    if (rc && !first) first = rc;
  }
  return first;
}

QO_API uint32_t qodcpdidx(qodccache *cache, const qodcidx *idx, uint16_t index, uint16_t thread,
                          sqobstream *stream) {
  if (!idx) return missing(cache);
  char r[64];
  uint32_t rc = put<kLine>(cache, stream, "\t%s\n", rule('-', 51, r));
  if (!rc) rc = put<kLine>(cache, stream, "\t+ Thread: %d Index: %d ", thread, index);
  if (!rc)
    rc = sqobsput(cache->ctx, stream,
                  idx->kind_qodcidx == QODC_RANDOM       ? "Idxtype: RANDOM\n"
                  : idx->kind_qodcidx == QODC_SEQUENTIAL ? "Idxtype: SEQNTL\n"
                                                         : "Idxtype: DYNBRK\n");
  if (!rc) rc = put<kLine>(cache, stream, "\t%s\n\n", rule('-', 52, r));
  if (rc) return rc;
  const qodckey *key = idx->key_qodcidx;
  if (!key || (key->numbva_qodckey && !key->bva_qodckey)) return missing(cache);
  uint32_t first = 0;
  for (uint16_t k = 0; k < key->numbva_qodckey; ++k) {
    const qodcbva &p = key->bva_qodckey[k];
    if (k == 0 || p.level_qodcbva != key->bva_qodckey[k - 1].level_qodcbva) {
      rc = put<kLine>(cache, stream, "\n\t\t\t<< level: %d  >>\n\n", p.level_qodcbva);
      if (rc) return rc;
    }
    rc = qodcpcolh(cache, p.col_qodcbva, stream);
    if (rc && !first) first = rc;
  }
  return first;
}

QO_API uint32_t qodcpthdd(qodccache *cache, const qodcthd *thd, uint16_t thread,
                          sqobstream *stream) {
  if (!thd) return missing(cache);
  char r[64];
  uint32_t rc = put<kLine>(cache, stream, "\t%s\n", rule('#', 51, r));
  if (!rc) rc = put<kLine>(cache, stream, "\t# Thread: %d\n", thread);
  if (!rc) rc = put<kLine>(cache, stream, "\t%s\n\n", rule('#', 51, r));
  if (rc) return rc;
  if (!thd->col) return missing(cache);
  uint32_t first = 0;
  for (uint16_t k = 0; k < thd->ncol; ++k) {
    rc = qodcpcolh(cache, thd->col[k], stream);
    if (rc && !first) first = rc;
  }
  rc = sqobsput(cache->ctx, stream, "\n");
  if (rc) return rc;
  if (!thd->idx) return first ? first : missing(cache);
  for (uint16_t i = 0; i < thd->nidx; ++i) {
    rc = qodcpdidx(cache, &thd->idx[i], i, thread, stream);
    if (rc && !first) first = rc;
  }
  return first;
}

QO_API uint32_t qodcpacmp(qodccache *cache, sqobstream *stream) {
  if (!cache) return QODC_MISSING;
  if (!cache->thd) return missing(cache);
  uint32_t first = 0;
  for (uint16_t t = 0; t < cache->nthd; ++t) {
    const uint32_t rc = qodcpthdd(cache, &cache->thd[t], t, stream);
    if (rc && !first) first = rc;
  }
  return first;
}

QO_API uint32_t qodcplvl(qodccache *cache, uint32_t limit, int32_t pos, int32_t depth,
                         int32_t *counter, int32_t parent, int32_t ppos, uint16_t kind,
                         sqobstream *stream) {
  if (!cache) return QODC_MISSING;
  if (!counter) return missing(cache);
  return dump_tree(cache, limit, pos, depth, counter, parent, ppos, kind, stream);
}

QO_API uint32_t qodcpbrt(qodccache *cache, uint32_t limit, int32_t root, sqobstream *stream) {
  if (!cache) return QODC_MISSING;
  int32_t counter = 0;
  return dump_tree(cache, limit, root, 0, &counter, -1, -1, QODC_RANDOM, stream);
}

QO_API uint32_t qodcpidx(qodccache *cache, uint32_t limit, uint16_t thread, uint16_t index,
                         sqobstream *stream) {
  if (!cache) return QODC_MISSING;
  if (!cache->thd) return missing(cache);
  if (thread >= cache->nthd) {
    put<kLine>(cache, stream, "Illegal thread number: %d. Max thread #: %d\n", thread, cache->nthd);
    return QODC_BADTHREAD;
  }
  const qodcthd *t = &cache->thd[thread];
  if (!t->idx) return missing(cache);
  if (index >= t->nidx) {
    put<kLine>(cache, stream, "Illegal index (%d) for thread (%d). Max indexthread #: %d\n", index,
               thread, t->nidx);
    return QODC_BADINDEX;
  }
  const qodcidx *idx = &t->idx[index];
  int32_t counter = 0;
  uint32_t rc;
  switch (idx->kind_qodcidx) {
    case QODC_RANDOM:
      rc = put<kLine>(cache, stream, " \t<<< Printing BTREE Index: %d.  thread: %d >>>\n\n", index,
                      thread);
      if (rc) return rc;
      return dump_tree(cache, limit, idx->root_qodcidx, 0, &counter, -1, -1, QODC_RANDOM, stream);
    case QODC_SEQUENTIAL: {
      rc = put<kLine>(cache, stream, " \t<<< Printing SEQNTL Index: %d.  thread: %d >>>\n\n",
                      index, thread);
      if (rc) return rc;
      const auto *s = static_cast<const SeqIndex *>(idx->ext_qodcidx);
      if (!s) return missing(cache);
      return dump_tree(cache, limit, s->fpage[0], 0, &counter, -1, -1, QODC_SEQUENTIAL, stream);
    }
    default:
      return 0;  // a break index stores nothing
  }
}

}  // extern "C"

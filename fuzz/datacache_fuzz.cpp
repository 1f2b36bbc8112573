// Fuzz target of the data cache: the input chooses a thread's shape (one to
// three key levels, the maximum length of each level's column, one or two
// indexes of any kind) and then a sequence of operations, each checked
// against a model of the stored rows:
//   - stores with any depth and values of every length up to and past the
//     column's maximum (a value too long must be refused with QODC_TOOLONG
//     and change nothing);
//   - group walks of a sequential or break index at a level, compared with
//     the model's groups (runs of equal key prefixes in storage order) and
//     the rows a read at that level must deliver;
//   - searches with any level and mode on any cursor (status 0, -1 or -2),
//     cursor copies and releases;
//   - key operations the grouped kinds refuse (QODC_KEYDEL, nothing moved);
//   - blobs by position, positions the cache must refuse included;
//   - a dump of every thread and index to a stream.
// The run ends with a scan in storage order and a walk of every index.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datacache/cache_internal.h"
#include "fuzz/fuzz_target.h"
#include "memory/hooks.h"
#include "qo20w32.h"

namespace {

using namespace qo::datacache;

struct Input {
  const uint8_t *p;
  size_t n;
  size_t at = 0;
  bool more() const { return at < n; }
  uint8_t byte() { return at < n ? p[at++] : 0; }
};

struct Row {
  std::vector<std::string> key;
  int32_t id;
  uint16_t depth;
};

struct Group {
  std::vector<std::string> prefix;
  std::vector<int32_t> ids;  // the rows a read at the walk's level delivers
};

struct Fuzz {
  qoxctx *ctx;
  sqofset *set;
  qodccache *cache = nullptr;
  int nlvl = 1;
  std::vector<uint16_t> kinds;
  qodccol cols[4] = {};
  uint8_t bufs[4][300] = {};
  qodccol *colptrs[4] = {};
  std::vector<qodcbva> parts[2];
  qodcidxd idxd[2] = {};
  std::vector<Row> rows;
  std::vector<qodccurs *> cursors;

  int32_t id() const {
    int32_t v;
    std::memcpy(&v, bufs[3], 4);
    return v;
  }

  bool create(Input &in) {
    nlvl = 1 + in.byte() % 3;
    const uint8_t shape = in.byte();
    const uint16_t kind_of[4] = {QODC_RANDOM, QODC_SEQUENTIAL, QODC_BREAK, QODC_SEQUENTIAL};
    kinds.push_back(kind_of[(shape >> 1) & 3]);
    if (shape & 1) kinds.push_back(kind_of[(shape >> 3) & 3]);
    for (int L = 0; L < nlvl; ++L) {
      cols[L].type_qodccol = 1;
      cols[L].name_qodccol = "k";
      cols[L].maxlen_qodccol = 1 + in.byte() % 8;
      cols[L].buf_qodccol = bufs[L];
    }
    cols[3].type_qodccol = 3;
    cols[3].name_qodccol = "id";
    cols[3].maxlen_qodccol = 4;
    cols[3].buf_qodccol = bufs[3];
    for (int k = 0; k < nlvl; ++k) colptrs[k] = &cols[k];
    colptrs[nlvl] = &cols[3];
    for (size_t i = 0; i < kinds.size(); ++i) {
      for (int L = 0; L < nlvl; ++L) {
        qodcbva b{};
        b.col_qodcbva = &cols[L];
        b.dir_qodcbva = QODC_ASC;
        b.xovtyp_qodcbva = 1;
        b.level_qodcbva = static_cast<uint16_t>(L);
        parts[i].push_back(b);
      }
      idxd[i].kind_qodcidxd = kinds[i];
      idxd[i].nbva_qodcidxd = static_cast<uint16_t>(nlvl);
      idxd[i].bva_qodcidxd = parts[i].data();
    }
    qodcthdd t{};
    t.ncol_qodcthdd = static_cast<uint16_t>(nlvl + 1);
    t.nidx_qodcthdd = static_cast<uint16_t>(kinds.size());
    t.col_qodcthdd = colptrs;
    t.idx_qodcthdd = idxd;
    return qodcftcreate(ctx, ctx, set, "fzd", "fzi", 1, &t, &cache) == 0 && cache;
  }

  void store(Input &in) {
    const uint16_t depth = in.byte() % (nlvl + 2);
    Row r{{}, static_cast<int32_t>(rows.size()), depth};
    bool fits = true;
    // Character values compare as texts, so they hold no zero byte.
    static const char kAlpha[] = "abc ";
    for (int L = 0; L < nlvl; ++L) {
      const uint8_t b = in.byte();
      const uint32_t len = b % (cols[L].maxlen_qodccol + 2);
      std::string v;
      for (uint32_t k = 0; k < len; ++k) v.push_back(kAlpha[(b + k * (b >> 4)) % 4]);
      std::memcpy(bufs[L], v.data(), v.size());
      cols[L].len_qodccol = len;
      cols[L].ind_qodccol = 0;
      if (len > cols[L].maxlen_qodccol) fits = false;
      r.key.push_back(v);
    }
    std::memcpy(bufs[3], &r.id, 4);
    cols[3].len_qodccol = 4;
    const int32_t dend = cache->dend, iend = cache->iend;
    const uint16_t depths[2] = {depth, depth};
    int32_t pos = -1;
    const uint32_t rc = qodcmrstr(cache, 0, depths, 1, &pos);
    if (!fits) {
      QO_FUZZ_CHECK(rc == QODC_TOOLONG);
      QO_FUZZ_CHECK(cache->dend == dend && cache->iend == iend);
      qoxerclear(ctx);
      return;
    }
    QO_FUZZ_CHECK(rc == 0);
    rows.push_back(r);
  }

  // The model's groups of a walk at level W through an index of the kind.
  std::vector<Group> groups(uint16_t kind, int W) const {
    std::vector<Group> out;
    const int len = kind == QODC_BREAK ? W + 1 : nlvl;
    for (size_t k = 0; k < rows.size(); ++k) {
      const Row &r = rows[k];
      if (kind == QODC_SEQUENTIAL && r.depth < 1) continue;
      if (kind == QODC_BREAK && k > 0 && r.depth <= W) continue;
      std::vector<std::string> p(r.key.begin(), r.key.begin() + len);
      if (out.empty() || out.back().prefix != p) out.push_back({p, {}});
      if (r.depth > W) out.back().ids.push_back(r.id);
    }
    return out;
  }

  std::vector<std::string> key_of(const qodccurs *cur, int len) const {
    std::vector<std::string> k;
    for (int L = 0; L < len; ++L) {
      const qodcbva &p = cur->key_qodccurs->bva_qodckey[L];
      k.emplace_back(static_cast<const char *>(p.val_qodcbva), p.len_qodcbva);
    }
    return k;
  }

  std::vector<int32_t> read(qodccurs *cur, int L) {
    std::vector<int32_t> ids;
    for (size_t guard = 0; guard <= rows.size(); ++guard) {
      uint8_t end = 9;
      QO_FUZZ_CHECK(qodcmrnxt(cache, cur, static_cast<uint8_t>(L), &end) == 0);
      if (end) break;
      ids.push_back(id());
    }
    return ids;
  }

  bool step(qodccurs *cur, int W) {
    for (int L = W; L >= 0; --L) {
      int32_t st = 9;
      QO_FUZZ_CHECK(qodcmksrch(cache, cur, static_cast<uint16_t>(L), 1, &st) == 0);
      if (st == 0) return true;
      QO_FUZZ_CHECK(st == -1 || st == -2);
      if (st == -1) return false;
    }
    return false;
  }

  void walk(int index, int W) {
    const uint16_t kind = kinds[index];
    if (kind == QODC_RANDOM) return;
    const std::vector<Group> want = groups(kind, W);
    qodccurs *cur = nullptr;
    QO_FUZZ_CHECK(qodcfnwcurs(cache, nullptr, 0, static_cast<int16_t>(index), 0, -1, &cur) == 0);
    size_t g = 0;
    if (!want.empty() && !rows.empty()) {
      const int len = kind == QODC_BREAK ? W + 1 : nlvl;
      do {
        QO_FUZZ_CHECK(g < want.size());
        QO_FUZZ_CHECK(key_of(cur, len) == want[g].prefix);
        QO_FUZZ_CHECK(read(cur, W) == want[g].ids);
        ++g;
      } while (step(cur, kind == QODC_BREAK ? W : nlvl - 1));
    }
    QO_FUZZ_CHECK(g == want.size());
    QO_FUZZ_CHECK(qodcffrcurs(cache, cur) == 0);
  }

  void scan() {
    qodccurs *cur = nullptr;
    QO_FUZZ_CHECK(qodcfnwcurs(cache, nullptr, 0, -1, 0, -1, &cur) == 0);
    size_t k = 0;
    for (;; ++k) {
      uint8_t end = 9;
      QO_FUZZ_CHECK(qodcmrnxt(cache, cur, 0, &end) == 0);
      if (end) break;
      QO_FUZZ_CHECK(k < rows.size() && id() == rows[k].id);
      for (int L = 0; L < nlvl; ++L)
        QO_FUZZ_CHECK(std::string(reinterpret_cast<const char *>(bufs[L]), cols[L].len_qodccol) ==
                      rows[k].key[L]);
    }
    QO_FUZZ_CHECK(k == rows.size());
    QO_FUZZ_CHECK(qodcffrcurs(cache, cur) == 0);
  }

  void search(Input &in) {
    if (cursors.empty()) return;
    qodccurs *cur = cursors[in.byte() % cursors.size()];
    const uint16_t level = in.byte() % 5;
    const uint32_t mode = in.byte() % 5;
    int32_t st = 9;
    const uint32_t rc = qodcmksrch(cache, cur, level, mode, &st);
    QO_FUZZ_CHECK(rc == 0 || rc == QODC_TOOLONG);
    if (!rc && cur->index_qodccurs >= 0) QO_FUZZ_CHECK(st == 0 || st == -1 || st == -2);
    qoxerclear(ctx);
    if (!rc) (void)read(cur, in.byte() % 4);
  }

  void open_cursor(Input &in) {
    if (cursors.size() >= 8) return;
    const int16_t index = static_cast<int16_t>(in.byte() % (kinds.size() + 1)) - 1;
    qodccurs *cur = nullptr;
    QO_FUZZ_CHECK(qodcfnwcurs(cache, nullptr, 0, index, 0, -1, &cur) == 0);
    cursors.push_back(cur);
  }

  void copy_or_release(Input &in) {
    if (cursors.empty()) return;
    const size_t k = in.byte() % cursors.size();
    if (in.byte() & 1) {
      QO_FUZZ_CHECK(qodcffrcurs(cache, cursors[k]) == 0);
      cursors.erase(cursors.begin() + static_cast<long>(k));
      return;
    }
    if (cursors.size() >= 8) return;
    qodccurs *copy = nullptr;
    QO_FUZZ_CHECK(qodcfcpcurs(cache, cursors[k], &copy) == 0);
    cursors.push_back(copy);
  }

  void refused(Input &in) {
    if (cursors.empty()) return;
    qodccurs *cur = cursors[in.byte() % cursors.size()];
    if (cur->index_qodccurs < 0 || kinds[cur->index_qodccurs] == QODC_RANDOM) return;
    const int32_t iend = cache->iend, dend = cache->dend;
    uint32_t moved = 7;
    int32_t count = 7;
    QO_FUZZ_CHECK(qodcmkdel(cache, cur, in.byte() % 4, &moved) == QODC_KEYDEL);
    QO_FUZZ_CHECK(qodcmbcnt(cache, cur, in.byte() % 4, &count) == QODC_KEYDEL);
    QO_FUZZ_CHECK(moved == 7 && count == 7 && cache->iend == iend && cache->dend == dend);
    qoxerclear(ctx);
  }

  void blob(Input &in) {
    const uint32_t len = in.byte() * 3u;
    std::vector<uint8_t> data(len);
    for (uint32_t k = 0; k < len; ++k) data[k] = static_cast<uint8_t>(k * 7 + len);
    int32_t pos = -1;
    QO_FUZZ_CHECK(qodcmsfpblb(cache, data.data(), len, &pos) == 0 && pos >= 0);
    void *back = nullptr;
    uint32_t blen = 0;
    QO_FUZZ_CHECK(qodcmrfpblb(cache, pos, &back, &blen) == 0);
    QO_FUZZ_CHECK(blen == len && (len == 0 || std::memcmp(back, data.data(), len) == 0));
    qo::memory::hook_free(ctx, back);
    // Positions the cache must refuse.
    const int32_t bad[] = {-5, cache->dend, cache->dend - 1, 0x7FFFFFF0};
    back = nullptr;
    QO_FUZZ_CHECK(qodcmrfpblb(cache, bad[in.byte() % 4], &back, &blen) == QODC_BLOBPOS);
    QO_FUZZ_CHECK(back == nullptr);
    qoxerclear(ctx);
  }

  void dump() {
    sqobstream *s = sqobopen(ctx, "/dev/null", "w");
    if (!s) {
      qoxerclear(ctx);
      return;
    }
    QO_FUZZ_CHECK(qodcpacmp(cache, s) == 0);
    for (size_t i = 0; i < kinds.size(); ++i) {
      const uint32_t rc = qodcpidx(cache, 9, 0, static_cast<uint16_t>(i), s);
      QO_FUZZ_CHECK(rc == 0 || rc == QODC_EMPTYTREE);
    }
    sqobclose(ctx, s);
    qoxerclear(ctx);
  }
};

}  // namespace

QO_FUZZ_TARGET(datacache) {
  if (size < 3 || size > 2048) return 0;
  qoxctx *ctx = qo::fuzz::context_for(0);
  if (!ctx) return 0;
  static sqofset *set = sqofcreate(ctx, 8);
  if (!set) return 0;
  Fuzz f{ctx, set};
  Input in{data, size};
  if (!f.create(in)) {
    qoxerclear(ctx);
    return 0;
  }
  while (in.more() && f.rows.size() < 400) {
    switch (in.byte() % 9) {
      case 0:
      case 1:
      case 2:
        f.store(in);
        break;
      case 3:
        f.walk(in.byte() % static_cast<int>(f.kinds.size()), in.byte() % f.nlvl);
        break;
      case 4:
        f.search(in);
        break;
      case 5:
        f.open_cursor(in);
        break;
      case 6:
        f.copy_or_release(in);
        break;
      case 7:
        f.refused(in);
        break;
      default:
        if (in.byte() & 1) {
          f.blob(in);
        } else {
          f.dump();
        }
        break;
    }
  }
  f.scan();
  for (size_t i = 0; i < f.kinds.size(); ++i)
    for (int W = 0; W < f.nlvl; ++W) f.walk(static_cast<int>(i), W);
  qodcfdestroy(f.cache);
  qoxerclear(ctx);
  return 0;
}

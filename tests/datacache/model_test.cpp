// The cache against a model: seeded random sequences of stores with random
// depths, record deletes through cursors, key removals at random levels,
// cursor copies, and after every few steps a full comparison of what each
// road through the cache gives with what a std::multimap of the stored rows
// says it must give: storage order, every chain of the first index found by
// an exact search and read at every level, exact searches through a
// random higher level that then take the first group below it, the ordered
// walk over the level-0 keys, the key counts, the full scan, and the chains of a second
// index on the same thread.
//
// Keys have one to three levels of one or two parts over columns of every
// bind type (character, decimal also length-prefixed, integer, terminated
// character, long character, binary with zero bytes, date, an
// uninterpreted type), NULLs, and both directions.  The model orders values
// as the index does: NULL after every value ascending, long character and
// uninterpreted values by length only, binary and date values by memcmp and
// then length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "datacache_fixture.h"

namespace qo::test {
namespace {

using namespace qo::datacache;

struct Val {
  bool null = false;
  std::string bytes;  // the value as the index sees it
};

int cmp_val(uint16_t type, const Val &a, const Val &b) {
  if (a.null || b.null) return a.null == b.null ? 0 : (a.null ? 1 : -1);
  int r = 0;
  if (type == 3) {
    int32_t x, y;
    std::memcpy(&x, a.bytes.data(), 4);
    std::memcpy(&y, b.bytes.data(), 4);
    r = (x > y) - (x < y);
  } else if (type == 1 || type == 5 || type == 2 || type == 11 || type == 12) {
    const size_t n = std::min(a.bytes.size(), b.bytes.size());
    r = n ? std::memcmp(a.bytes.data(), b.bytes.data(), n) : 0;
    r = (r > 0) - (r < 0);
  }
  if (!r) r = (a.bytes.size() > b.bytes.size()) - (a.bytes.size() < b.bytes.size());
  return r;
}

struct PartDef {
  int col;  // index into the column pool
  uint16_t type;
  uint16_t level;
  uint16_t dir;
};

using LevelKey = std::vector<Val>;

struct Row {
  int id;
  int32_t pos;
  std::vector<std::string> raw;  // column buffers as stored (lengths included)
  std::vector<uint32_t> len;
  std::vector<int8_t> ind;
  uint16_t stored[2];  // depths stored per index
  uint16_t depth[2];   // current depths
  int orphan[2];       // lowest level whose entry was removed under the row, 99 none
};

class Model {
 public:
  Model(const std::vector<PartDef> &parts, uint16_t nlvl) : parts_(parts), nlvl_(nlvl) {}
  // The row's key parts of levels 0..upto.
  std::vector<LevelKey> key(const Row &r, const std::vector<Col *> &) const {
    std::vector<LevelKey> k(nlvl_);
    for (const PartDef &p : parts_) {
      Val v;
      v.null = r.ind[p.col] == -1;
      if (!v.null) {
        v.bytes = r.raw[p.col];
        if (p.type == 2 && r.len[p.col] == 0) v.bytes = v.bytes.substr(1);
      }
      k[p.level].push_back(v);
    }
    return k;
  }
  int cmp_level(uint16_t L, const LevelKey &a, const LevelKey &b) const {
    size_t j = 0;
    for (const PartDef &p : parts_) {
      if (p.level != L) continue;
      const int r = cmp_val(p.type, a[j], b[j]);
      ++j;
      if (r) return p.dir == QODC_ASC ? r : -r;
    }
    return 0;
  }
  bool same_prefix(const std::vector<LevelKey> &a, const std::vector<LevelKey> &b,
                   uint16_t upto) const {
    for (uint16_t L = 0; L <= upto; ++L)
      if (cmp_level(L, a[L], b[L])) return false;
    return true;
  }
  const std::vector<PartDef> &parts() const { return parts_; }
  uint16_t nlvl() const { return nlvl_; }

 private:
  std::vector<PartDef> parts_;
  uint16_t nlvl_;
};

struct PoolCol {
  uint8_t type;
  uint32_t maxlen;
};
const PoolCol kPool[] = {{1, 5}, {2, 6}, {3, 4}, {5, 5}, {8, 5}, {11, 5}, {12, 7}, {99, 4}};
constexpr int kPoolN = sizeof kPool / sizeof kPool[0];

class CacheModel : public CacheTest, public ::testing::WithParamInterface<int> {
 protected:
  std::mt19937 rng_;
  std::vector<std::unique_ptr<Col>> cols_;  // pool columns, then the id column
  std::vector<Col *> colp_;
  std::vector<Row> rows_;
  std::vector<Model> models_;
  int steps_ = 0;

  int rnd(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::string random_value(uint8_t type, uint32_t maxlen, uint32_t *len) {
    std::string v;
    switch (type) {
      case 3: {
        const int32_t ints[] = {INT32_MIN, -1, 0, 1, INT32_MAX, 7};
        const int32_t x = ints[rnd(6)];
        v.assign(reinterpret_cast<const char *>(&x), 4);
        *len = 4;
        return v;
      }
      case 2: {
        const char digits[] = {'\x80', '\xC1', '\x02', '\x03'};
        const int n = 1 + rnd(3);
        for (int i = 0; i < n; ++i) v += digits[rnd(4)];
        if (rnd(4) == 0) {
          *len = 0;  // length-prefixed
          return std::string(1, static_cast<char>(n)) + v;
        }
        *len = static_cast<uint32_t>(n);
        return v;
      }
      case 12: {
        v = "\x78\x7C\x03\x0F\x0E\x2E\x1F";
        v[1] = static_cast<char>(0x7C + rnd(2));
        v[3] = static_cast<char>(1 + rnd(3));
        if (rnd(5) == 0) v.resize(6);
        *len = static_cast<uint32_t>(v.size());
        return v;
      }
      default: {
        const char *alpha = type == 11 ? "\0\1a" : "ab";
        const int na = type == 11 ? 3 : 2;
        const int n = rnd(static_cast<int>(std::min<uint32_t>(maxlen, 3)) + 1);
        for (int i = 0; i < n; ++i) v += alpha[rnd(na)];
        *len = static_cast<uint32_t>(v.size());
        return v;
      }
    }
  }

  std::vector<PartDef> random_parts(uint16_t nlvl, std::vector<int> &avail) {
    std::vector<PartDef> parts;
    for (uint16_t L = 0; L < nlvl; ++L) {
      const int n = 1 + rnd(2);
      for (int j = 0; j < n && !avail.empty(); ++j) {
        const int k = rnd(static_cast<int>(avail.size()));
        const int c = avail[k];
        avail.erase(avail.begin() + k);
        parts.push_back({c, kPool[c].type, L, static_cast<uint16_t>(rnd(3) ? QODC_ASC : 20)});
      }
    }
    return parts;
  }

  std::vector<qodcbva> to_bva(const std::vector<PartDef> &parts) {
    std::vector<qodcbva> out;
    for (const PartDef &p : parts) out.push_back(part(*cols_[p.col], p.level, p.dir));
    return out;
  }

  void build() {
    rng_.seed(static_cast<unsigned>(GetParam()) * 7919u + 17u);
    for (const PoolCol &p : kPool) cols_.push_back(std::make_unique<Col>(p.type, p.maxlen));
    cols_.push_back(std::make_unique<Col>(3, 4, "id"));
    for (auto &c : cols_) colp_.push_back(c.get());
    std::vector<int> avail;
    for (int i = 0; i < kPoolN; ++i) avail.push_back(i);
    const uint16_t n0 = static_cast<uint16_t>(1 + rnd(3));
    std::vector<PartDef> p0 = random_parts(n0, avail);
    uint16_t top = 0;
    for (auto &p : p0) top = std::max(top, p.level);
    std::vector<int> avail1;
    for (int i = 0; i < kPoolN; ++i) avail1.push_back(i);
    std::vector<PartDef> p1 = random_parts(1, avail1);
    models_.emplace_back(p0, static_cast<uint16_t>(top + 1));
    models_.emplace_back(p1, 1);
    // Half the seeds keep only 8 pages (two blocks) in memory, so pages
    // travel to the file and back; the others change them in place in the
    // index file's writable mapping.
    ASSERT_EQ(create1_on(GetParam() % 2 ? IndexRoad::kReadMapped : IndexRoad::kWritable, colp_,
                         {to_bva(p0), to_bva(p1)}),
              0u)
        << std::hex << newest();
    if (GetParam() % 2) {
      ASSERT_EQ(make_page_cache(cache_, 0, 8), 0u);
    }
  }

  void store_random() {
    Row r{};
    r.id = static_cast<int>(rows_.size());
    for (int c = 0; c < kPoolN; ++c) {
      Col &col = *cols_[c];
      uint32_t len = 0;
      std::string v = random_value(col.c.type_qodccol, col.c.maxlen_qodccol, &len);
      int8_t ind = rnd(8) == 0 ? -1 : 0;
      if (ind == -1) {
        v.clear();
        len = 0;
      }
      std::memcpy(col.buf.data(), v.data(), v.size());
      col.c.len_qodccol = len;
      col.c.ind_qodccol = ind;
      r.raw.push_back(v);
      r.len.push_back(len);
      r.ind.push_back(ind);
    }
    cols_.back()->set_int(r.id);
    r.raw.push_back(cols_.back()->value());
    r.len.push_back(4);
    r.ind.push_back(0);
    const uint16_t n0 = models_[0].nlvl();
    const uint16_t d0 = static_cast<uint16_t>(rnd(5) ? n0 + rnd(2) : rnd(n0 + 1));
    const uint16_t d1 = static_cast<uint16_t>(rnd(3));
    uint16_t d[2] = {d0, d1};
    int32_t pos = -1;
    ASSERT_EQ(qodcmrstr(cache_, 0, d, 1, &pos), 0u) << std::hex << newest();
    r.pos = pos;
    r.stored[0] = r.depth[0] = d0;
    r.stored[1] = r.depth[1] = d1;
    r.orphan[0] = r.orphan[1] = 99;
    rows_.push_back(r);
  }

  qodckey *key_for(int index, const Row &r) {
    qodckey *k = key_of(0, static_cast<uint16_t>(index));
    for (uint16_t j = 0; j < k->numbva_qodckey; ++j) {
      qodcbva &p = k->bva_qodckey[j];
      const int c = models_[index].parts()[j].col;
      std::memcpy(p.val_qodcbva, r.raw[c].data(), r.raw[c].size());
      p.len_qodcbva = r.len[c];
      p.valnul_qodcbva = r.ind[c];
      p.set_qodcbva = 1;
    }
    return k;
  }

  int32_t row_id() const {
    int32_t v;
    std::memcpy(&v, cols_.back()->buf.data(), 4);
    return v;
  }

  // Rows in the chain of the complete key of r in index i (stored before now,
  // deeply enough, not under a removed entry).
  std::vector<const Row *> chain_of(int i, const Row &r) {
    const Model &m = models_[i];
    const auto kr = m.key(r, colp_);
    std::vector<const Row *> out;
    for (const Row &o : rows_)
      if (o.stored[i] >= m.nlvl() && o.orphan[i] == 99 &&
          m.same_prefix(kr, m.key(o, colp_), m.nlvl() - 1))
        out.push_back(&o);
    return out;
  }

  void check_storage_order() {
    qodccurs *cur = nullptr;
    ASSERT_EQ(qodcfnwcurs(cache_, nullptr, 0, -1, 0, -1, &cur), 0u);
    EXPECT_EQ(cur->count_qodccurs, static_cast<int32_t>(rows_.size()));
    for (const Row &r : rows_) {
      uint8_t end = 9;
      ASSERT_EQ(qodcmrnxt(cache_, cur, 0, &end), 0u);
      ASSERT_EQ(end, 0);
      ASSERT_EQ(row_id(), r.id);
      for (size_t c = 0; c < cols_.size(); ++c) {
        ASSERT_EQ(cols_[c]->c.len_qodccol, r.len[c]) << "row " << r.id << " col " << c;
        ASSERT_EQ(cols_[c]->c.ind_qodccol, r.ind[c]);
        if (r.len[c]) {
          ASSERT_EQ(cols_[c]->value(), r.raw[c].substr(0, r.len[c]));
        }
      }
    }
    uint8_t end = 0;
    ASSERT_EQ(qodcmrnxt(cache_, cur, 0, &end), 0u);
    EXPECT_EQ(end, 1);
    qodcffrcurs(cache_, cur);
  }

  void check_chains(int i) {
    const Model &m = models_[i];
    const uint16_t T = static_cast<uint16_t>(m.nlvl() - 1);
    std::vector<bool> done(rows_.size());
    for (const Row &r : rows_) {
      if (done[r.id] || r.stored[i] < m.nlvl()) continue;
      const auto chain = chain_of(i, r);
      for (const Row *o : chain) done[o->id] = true;
      qodccurs *cur = nullptr;
      ASSERT_EQ(qodcfnwcurs(cache_, key_for(i, r), 0, static_cast<int16_t>(i), 0, -1, &cur), 0u);
      int32_t st = 9;
      ASSERT_EQ(qodcmksrch(cache_, cur, T, 2, &st), 0u);
      if (chain.empty()) {
        EXPECT_EQ(st, -1) << "row " << r.id << " index " << i;
        qodcffrcurs(cache_, cur);
        continue;
      }
      ASSERT_EQ(st, 0) << "row " << r.id << " index " << i;
      EXPECT_EQ(cur->count_qodccurs, static_cast<int32_t>(chain.size())) << "row " << r.id;
      const uint8_t L = static_cast<uint8_t>(rnd(m.nlvl()));
      std::vector<int> want, got;
      for (const Row *o : chain)
        if (o->depth[i] > L) want.push_back(o->id);
      for (;;) {
        uint8_t end = 9;
        ASSERT_EQ(qodcmrnxt(cache_, cur, L, &end), 0u);
        if (end) break;
        got.push_back(row_id());
        ASSERT_LE(got.size(), rows_.size());
      }
      EXPECT_EQ(got, want) << "row " << r.id << " index " << i << " level " << int(L);
      qodcffrcurs(cache_, cur);
    }
    free_keys();
  }

  // The distinct level-0 keys that exist in index 0, in index order.
  std::vector<LevelKey> level0_keys() {
    const Model &m = models_[0];
    std::vector<LevelKey> keys;
    for (const Row &r : rows_) {
      if (r.stored[0] < 1 || r.orphan[0] <= 0) continue;
      keys.push_back(m.key(r, colp_)[0]);
    }
    std::sort(keys.begin(), keys.end(),
              [&](const LevelKey &a, const LevelKey &b) { return m.cmp_level(0, a, b) < 0; });
    keys.erase(std::unique(keys.begin(), keys.end(),
                           [&](const LevelKey &a, const LevelKey &b) {
                             return m.cmp_level(0, a, b) == 0;
                           }),
               keys.end());
    return keys;
  }

  LevelKey level0_of(const qodckey *k) {
    LevelKey out;
    for (uint16_t j = 0; j < k->numbva_qodckey; ++j) {
      const qodcbva &p = k->bva_qodckey[j];
      if (p.level_qodcbva != 0) break;
      Val v;
      v.null = p.valnul_qodcbva == -1;
      if (!v.null) v.bytes.assign(static_cast<const char *>(p.val_qodcbva), p.len_qodcbva);
      out.push_back(v);
    }
    return out;
  }

  void check_walk_and_counts() {
    const Model &m = models_[0];
    const auto want = level0_keys();
    qodccurs *cur = nullptr;
    ASSERT_EQ(qodcfnwcurs(cache_, nullptr, 0, 0, 0, -1, &cur), 0u);
    int32_t count = -9;
    ASSERT_EQ(qodcmbcnt(cache_, cur, 0, &count), 0u);
    EXPECT_EQ(count, static_cast<int32_t>(want.size()));
    std::vector<LevelKey> got;
    if (!want.empty()) {
      ASSERT_EQ(cur->key_qodccurs->bva_qodckey[0].set_qodcbva, 1u);
      got.push_back(level0_of(cur->key_qodccurs));
      for (;;) {
        int32_t st = 9;
        ASSERT_EQ(qodcmksrch(cache_, cur, 0, 1, &st), 0u);
        if (st == -2) break;
        ASSERT_EQ(st, 0);
        got.push_back(level0_of(cur->key_qodccurs));
        ASSERT_LE(got.size(), want.size() + 1);
      }
    }
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k)
      EXPECT_EQ(m.cmp_level(0, got[k], want[k]), 0) << "walk position " << k;
    qodcffrcurs(cache_, cur);
    // The full scan finds each existing level-0 key and no removed one.
    for (int probe = 0; probe < 4 && !rows_.empty(); ++probe) {
      const Row &r = rows_[rnd(static_cast<int>(rows_.size()))];
      const LevelKey k0 = m.key(r, colp_)[0];
      const bool exists = std::any_of(want.begin(), want.end(), [&](const LevelKey &w) {
        return m.cmp_level(0, w, k0) == 0;
      });
      int32_t found = 9;
      ASSERT_EQ(qodcmpksrch(cache_, 0, 0, key_for(0, r), &found), 0u);
      EXPECT_EQ(found, exists ? 0 : -1) << "row " << r.id;
    }
    free_keys();
  }

  void delete_record() {
    if (rows_.empty()) return;
    const Row &r = rows_[rnd(static_cast<int>(rows_.size()))];
    const Model &m = models_[0];
    if (r.stored[0] < m.nlvl() || r.orphan[0] != 99 || r.depth[0] == 0) return;
    qodccurs *cur = nullptr;
    ASSERT_EQ(qodcfnwcurs(cache_, key_for(0, r), 0, 0, 0, -1, &cur), 0u);
    int32_t st;
    ASSERT_EQ(qodcmksrch(cache_, cur, static_cast<uint16_t>(m.nlvl() - 1), 2, &st), 0u);
    ASSERT_EQ(st, 0);
    for (;;) {
      uint8_t end = 9;
      ASSERT_EQ(qodcmrnxt(cache_, cur, 0, &end), 0u);
      ASSERT_EQ(end, 0) << "row " << r.id << " not in its chain";
      if (row_id() == r.id) break;
    }
    // A copy made now reads the same record first.
    qodccurs *copy = nullptr;
    ASSERT_EQ(qodcfcpcurs(cache_, cur, &copy), 0u);
    uint8_t end = 9;
    ASSERT_EQ(qodcmrnxt(cache_, copy, 0, &end), 0u);
    ASSERT_EQ(end, 0);
    EXPECT_EQ(row_id(), r.id);
    ASSERT_EQ(qodcmrdel(cache_, cur), 0u);
    rows_[r.id].depth[0]--;
    qodcffrcurs(cache_, copy);
    qodcffrcurs(cache_, cur);
    free_keys();
  }

  void remove_key() {
    if (rows_.empty()) return;
    const Row &r = rows_[rnd(static_cast<int>(rows_.size()))];
    const Model &m = models_[0];
    const uint16_t T = static_cast<uint16_t>(rnd(m.nlvl()));
    qodccurs *cur = nullptr;
    ASSERT_EQ(qodcfnwcurs(cache_, key_for(0, r), 0, 0, 0, -1, &cur), 0u);
    uint32_t moved = 9;
    ASSERT_EQ(qodcmkdel(cache_, cur, T, &moved), 0u);
    // Every row under the removed entry leaves the index.
    const auto kr = m.key(r, colp_);
    bool present = false;
    for (const Row &o : rows_)
      if (o.stored[0] >= T + 1u && o.orphan[0] > T && m.same_prefix(kr, m.key(o, colp_), T))
        present = true;
    if (present)
      for (Row &o : rows_)
        if (o.stored[0] >= T + 1u && m.same_prefix(kr, m.key(o, colp_), T))
          o.orphan[0] = std::min<int>(o.orphan[0], T);
    qodcffrcurs(cache_, cur);
    free_keys();
  }

  // Rows whose level-L entry is live in index 0, with the prefix of `key`
  // through level L - 1.
  std::vector<const Row *> live_at(uint16_t L, const std::vector<LevelKey> &key) {
    const Model &m = models_[0];
    std::vector<const Row *> out;
    for (const Row &o : rows_)
      if (o.stored[0] >= L + 1u && o.orphan[0] > L &&
          (L == 0 || m.same_prefix(key, m.key(o, colp_), static_cast<uint16_t>(L - 1))))
        out.push_back(&o);
    return out;
  }

  // An exact search through a random level T: first entries below it, and
  // the chain of the complete key reached.
  void check_group_search() {
    const Model &m = models_[0];
    if (rows_.empty() || m.nlvl() < 2) return;
    const Row &r = rows_[rnd(static_cast<int>(rows_.size()))];
    const uint16_t T = static_cast<uint16_t>(rnd(m.nlvl() - 1));
    auto want_key = m.key(r, colp_);
    bool exists = true, full = true;
    for (uint16_t L = 0; L <= T && exists; ++L) {
      const auto live = live_at(L, want_key);
      exists = std::any_of(live.begin(), live.end(), [&](const Row *o) {
        return m.cmp_level(L, m.key(*o, colp_)[L], want_key[L]) == 0;
      });
    }
    for (uint16_t L = static_cast<uint16_t>(T + 1); exists && L < m.nlvl(); ++L) {
      const auto live = live_at(L, want_key);
      if (live.empty()) {
        full = false;
        break;
      }
      LevelKey best = m.key(*live[0], colp_)[L];
      for (const Row *o : live) {
        const LevelKey k = m.key(*o, colp_)[L];
        if (m.cmp_level(L, k, best) < 0) best = k;
      }
      want_key[L] = best;
    }
    qodccurs *cur = nullptr;
    ASSERT_EQ(qodcfnwcurs(cache_, key_for(0, r), 0, 0, 0, -1, &cur), 0u);
    int32_t st = 9;
    ASSERT_EQ(qodcmksrch(cache_, cur, T, 2, &st), 0u);
    EXPECT_EQ(st, exists ? 0 : -1) << "row " << r.id << " level " << T;
    if (exists && full) {
      std::vector<int> want, got;
      const uint8_t L = static_cast<uint8_t>(rnd(m.nlvl()));
      for (const Row &o : rows_)
        if (o.stored[0] >= m.nlvl() && o.orphan[0] == 99 && o.depth[0] > L &&
            m.same_prefix(want_key, m.key(o, colp_), static_cast<uint16_t>(m.nlvl() - 1)))
          want.push_back(o.id);
      for (;;) {
        uint8_t end = 9;
        ASSERT_EQ(qodcmrnxt(cache_, cur, L, &end), 0u);
        if (end) break;
        got.push_back(row_id());
        ASSERT_LE(got.size(), rows_.size());
      }
      EXPECT_EQ(got, want) << "group of row " << r.id << " through level " << T;
    }
    qodcffrcurs(cache_, cur);
    free_keys();
  }

  void check_all() {
    for (int k = 0; k < 6; ++k) ASSERT_NO_FATAL_FAILURE(check_group_search());
    ASSERT_NO_FATAL_FAILURE(check_storage_order());
    ASSERT_NO_FATAL_FAILURE(check_chains(0));
    ASSERT_NO_FATAL_FAILURE(check_chains(1));
    ASSERT_NO_FATAL_FAILURE(check_walk_and_counts());
  }
};

TEST_P(CacheModel, EveryRoadAgreesWithTheModel) {
  ASSERT_NO_FATAL_FAILURE(build());
  const int steps = 260;
  for (int s = 0; s < steps; ++s) {
    const int op = rnd(100);
    if (op < 80) {
      ASSERT_NO_FATAL_FAILURE(store_random());
    } else if (op < 94) {
      ASSERT_NO_FATAL_FAILURE(delete_record());
    } else {
      ASSERT_NO_FATAL_FAILURE(remove_key());
    }
    if (s % 37 == 36) {
      ASSERT_NO_FATAL_FAILURE(check_all()) << "step " << s;
    }
  }
  ASSERT_NO_FATAL_FAILURE(check_all());
}

INSTANTIATE_TEST_SUITE_P(Seeds, CacheModel, ::testing::Range(0, 16),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return "seed" + std::to_string(i.param);
                         });

// Blobs against a model: positional blobs and blobs keyed by one or two
// identifiers (one level or two) in one data file, stored, rewritten
// shorter, as long and longer, and after every few steps all read back.  A
// rewrite that is not longer stays where it was; a longer one moves to the
// data end, its new position reaching the caller or the index entry, and
// neither ever changes another blob's bytes.  Half the seeds keep the index
// pages of only a few blocks in memory, the others change them in place in
// the index file's writable mapping.
class BlobModel : public CacheTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    rng_.seed(static_cast<uint32_t>(GetParam()) * 7919u + 17u);
    nid_ = GetParam() % 4 < 2 ? 1 : 2;
    std::vector<qodcbva> p = {part(id0_, 0)};
    if (nid_ == 2) p.push_back(part(id1_, 1));
    std::vector<Col *> cols = {&id0_};
    if (nid_ == 2) cols.push_back(&id1_);
    ASSERT_EQ(create1_on(GetParam() % 2 ? IndexRoad::kReadMapped : IndexRoad::kWritable, cols, {p}),
              0u)
        << std::hex << newest();
    id0_.c.len_qodccol = id1_.c.len_qodccol = 4;
    if (GetParam() % 2) {
      ASSERT_EQ(make_page_cache(cache_, 0, 8), 0u);
    }
  }
  void TearDown() override {
    if (cur_) qodcffrcurs(cache_, cur_);
    cur_ = nullptr;
    CacheTest::TearDown();
  }
  int rnd(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  std::string random_bytes() {
    // Mostly short, sometimes empty, sometimes across several blocks.
    const int kind = rnd(10);
    const size_t n = kind == 0 ? 0 : kind < 8 ? 1 + rnd(200) : 4000 + rnd(9000);
    std::string v(n, '\0');
    for (auto &ch : v) ch = static_cast<char>(rnd(256));
    return v;
  }
  // A value whose length relates to old's as the test asks: shorter, the
  // same or longer.
  std::string rewrite_of(const std::string &old) {
    std::string v = random_bytes();
    const int how = rnd(3);
    if (how == 0 && !old.empty()) v.resize(rnd(static_cast<int>(old.size())));
    if (how == 1) v.resize(old.size(), 'x');
    if (how == 2) v.resize(old.size() + 1 + rnd(300), 'y');
    return v;
  }

  std::string read_at(int32_t pos) {
    void *data = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(qodcmrfpblb(cache_, pos, &data, &len), 0u) << std::hex << newest();
    std::string out = data ? std::string(static_cast<char *>(data), len) : std::string();
    if (data) ctx_->free_qoxctx(ctx_, data);
    return out;
  }
  // The blob of the identifiers, "<none>" when the index has none.
  std::string read_keyed(const std::vector<uint32_t> &ids) {
    void *data = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(qodcmrblb(cache_, cur_, nid_, parts_[0].data(), ids.data(), &data, &len), 0u)
        << std::hex << newest();
    int32_t pos = -2;
    EXPECT_EQ(qodckfblb(cache_, cur_, nid_, parts_[0].data(), ids.data(), &pos), 0u);
    if (pos < 0) {
      EXPECT_EQ(data, nullptr);
      return "<none>";
    }
    std::string out = data ? std::string(static_cast<char *>(data), len) : std::string();
    if (data) ctx_->free_qoxctx(ctx_, data);
    return out;
  }

  void store_positional() {
    const bool rewrite = !positional_.empty() && rnd(2);
    if (!rewrite) {
      const std::string v = random_bytes();
      int32_t pos = -1;
      const int32_t end = cache_->dend;
      ASSERT_EQ(qodcmsfpblb(cache_, v.data(), static_cast<uint32_t>(v.size()), &pos), 0u);
      EXPECT_EQ(pos, end) << "a new blob goes to the data end";
      positional_.push_back({pos, v});
      return;
    }
    auto &[pos, old] = positional_[rnd(static_cast<int>(positional_.size()))];
    const std::string v = rewrite_of(old);
    int32_t p = pos;
    const int32_t end = cache_->dend;
    ASSERT_EQ(qodcmsfpblb(cache_, v.data(), static_cast<uint32_t>(v.size()), &p), 0u);
    if (v.size() <= old.size()) {
      EXPECT_EQ(p, pos) << "a rewrite not longer than the blob stays in place";
      EXPECT_EQ(cache_->dend, end);
    } else {
      EXPECT_EQ(p, end) << "a longer rewrite moves to the data end";
    }
    pos = p;
    old = v;
  }

  void store_keyed() {
    std::vector<uint32_t> ids(nid_);
    for (auto &i : ids) i = static_cast<uint32_t>(rnd(6));
    auto it = keyed_.find(ids);
    const std::string v = it == keyed_.end() ? random_bytes() : rewrite_of(it->second);
    const int32_t end = cache_->dend;
    // Without a cursor the identifiers are looked up from the index's root.
    const bool through_cursor = cur_ && rnd(3) != 0;
    qodccurs *out = nullptr;
    ASSERT_EQ(qodcmsblb(cache_, through_cursor ? cur_ : nullptr, 0, 0, nid_, parts_[0].data(),
                        ids.data(), v.data(), static_cast<uint32_t>(v.size()), &out),
              0u)
        << std::hex << newest();
    ASSERT_NE(out, nullptr);
    if (!cur_) {
      cur_ = out;
    } else if (out != cur_) {
      ASSERT_EQ(qodcffrcurs(cache_, out), 0u);
    }
    if (it != keyed_.end() && v.size() <= it->second.size()) {
      EXPECT_EQ(cache_->dend, end) << "a rewrite not longer than the blob stays in place";
    }
    keyed_[ids] = v;
  }

  void check_all() {
    for (auto &[pos, v] : positional_) EXPECT_EQ(read_at(pos), v) << "blob at " << pos;
    if (!cur_) return;
    for (uint32_t a = 0; a < 6; ++a)
      for (uint32_t b = 0; b < (nid_ == 2 ? 6u : 1u); ++b) {
        std::vector<uint32_t> ids = {a};
        if (nid_ == 2) ids.push_back(b);
        const auto it = keyed_.find(ids);
        EXPECT_EQ(read_keyed(ids), it == keyed_.end() ? "<none>" : it->second)
            << "identifiers " << a << "," << b;
      }
  }

  std::mt19937 rng_;
  uint16_t nid_ = 1;
  Col id0_{3, 4, "id0"}, id1_{3, 4, "id1"};
  qodccurs *cur_ = nullptr;
  std::vector<std::pair<int32_t, std::string>> positional_;
  std::map<std::vector<uint32_t>, std::string> keyed_;
};

TEST_P(BlobModel, EveryBlobReadsBackAsLastStored) {
  for (int s = 0; s < 160; ++s) {
    if (rnd(2)) {
      ASSERT_NO_FATAL_FAILURE(store_positional());
    } else {
      ASSERT_NO_FATAL_FAILURE(store_keyed());
    }
    if (s % 23 == 22) {
      ASSERT_NO_FATAL_FAILURE(check_all()) << "step " << s;
    }
  }
  ASSERT_NO_FATAL_FAILURE(check_all());
}

INSTANTIATE_TEST_SUITE_P(Seeds, BlobModel, ::testing::Range(0, 8),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return "seed" + std::to_string(i.param);
                         });

}  // namespace
}  // namespace qo::test

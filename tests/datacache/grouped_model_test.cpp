// Sequential and break indexes against a model: seeded random rows that
// arrive grouped in key order over one to three levels, identical
// consecutive rows, records of smaller depth (and of depth 0), lists longer
// than a page, on a thread that holds a random, a sequential and a break
// index at once.  Every level's groups are walked with mode-1 steps (moving
// up a level when a level has no next group) and read at every level; at
// every group, modes 0 and 2 at a random level are checked on a copy of the
// cursor.  The model's groups are runs of equal key prefixes in storage
// order: the sequential index sees the rows of depth at least 1; a read at
// level L delivers the rows of depth above L.  A break cursor starts at the
// thread's first record and then compares only the records a read at its
// level delivers, so its groups are the runs over the first row and the
// rows of depth above L (a run of shallower rows alone is no group there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "datacache_fixture.h"

namespace qo::test {
namespace {

using namespace qo::datacache;

struct Row {
  std::vector<std::string> key;
  int id;
  uint16_t depth;
};

struct Seed {
  uint32_t seed;
};
void PrintTo(const Seed &s, std::ostream *os) { *os << "seed " << s.seed; }

class GroupedModel : public CacheTest, public ::testing::WithParamInterface<Seed> {
 protected:
  void build(std::mt19937 &rng) {
    nlvl_ = 1 + rng() % 3;
    for (int L = 0; L < nlvl_; ++L) cols_.emplace_back(new Col(1, 3, "k"));
    id_ = std::make_unique<Col>(3, 4, "id");
    colptrs_.clear();
    for (auto &c : cols_) colptrs_.push_back(&c->c);
    colptrs_.push_back(&id_->c);
    const uint16_t kinds[] = {QODC_RANDOM, QODC_SEQUENTIAL, QODC_BREAK};
    parts_.assign(3, {});
    idxd_.clear();
    for (int i = 0; i < 3; ++i) {
      for (int L = 0; L < nlvl_; ++L) parts_[i].push_back(part(*cols_[L], static_cast<uint16_t>(L)));
      qodcidxd d{};
      d.kind_qodcidxd = kinds[i];
      d.nbva_qodcidxd = static_cast<uint16_t>(nlvl_);
      d.bva_qodcidxd = parts_[i].data();
      idxd_.push_back(d);
    }
    qodcthdd t{};
    t.ncol_qodcthdd = static_cast<uint16_t>(colptrs_.size());
    t.nidx_qodcthdd = 3;
    t.col_qodcthdd = colptrs_.data();
    t.idx_qodcthdd = idxd_.data();
    ASSERT_EQ(create({t}), 0u);
    // Rows: sorted keys over small alphabets, so groups repeat and level
    // lists pass a page (level-1 pages hold six entries).
    const int n = 20 + static_cast<int>(rng() % 300);
    const char *alpha[] = {"", "a", "b", "ab", "abc", "c", "d", "e", "f", "g", "h", "xyz"};
    for (int r = 0; r < n; ++r) {
      Row row;
      for (int L = 0; L < nlvl_; ++L) {
        const int width = L == 0 ? 4 : 12;
        row.key.push_back(alpha[rng() % width]);
      }
      const uint32_t d = rng() % 10;
      row.depth = static_cast<uint16_t>(d == 0 ? 0 : d < 3 ? 1 + rng() % nlvl_ : nlvl_);
      rows_.push_back(row);
    }
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const Row &a, const Row &b) { return a.key < b.key; });
    for (int r = 0; r < n; ++r) {
      Row &row = rows_[r];
      row.id = r;
      for (int L = 0; L < nlvl_; ++L) cols_[L]->set(row.key[L]);
      id_->set_int(r);
      const uint16_t depths[3] = {row.depth, row.depth, row.depth};
      int32_t pos;
      ASSERT_EQ(qodcmrstr(cache_, 0, depths, 1, &pos), 0u) << std::hex << newest();
    }
  }

  // Groups of prefixes of `len` levels in storage order, over the rows of
  // depth at least `min_depth`.
  struct Group {
    std::vector<std::string> prefix;
    std::vector<const Row *> rows;
  };
  std::vector<Group> groups(int len, uint16_t min_depth) const {
    std::vector<Group> out;
    for (const Row &r : rows_) {
      if (r.depth < min_depth) continue;
      std::vector<std::string> p(r.key.begin(), r.key.begin() + len);
      if (out.empty() || out.back().prefix != p) out.push_back({p, {}});
      out.back().rows.push_back(&r);
    }
    return out;
  }
  std::vector<Group> break_groups(int L) const {
    std::vector<Group> out;
    for (size_t k = 0; k < rows_.size(); ++k) {
      const Row &r = rows_[k];
      if (k > 0 && r.depth <= L) continue;
      std::vector<std::string> p(r.key.begin(), r.key.begin() + L + 1);
      if (out.empty() || out.back().prefix != p) out.push_back({p, {}});
      out.back().rows.push_back(&r);
    }
    return out;
  }
  static std::vector<int> deeper(const Group &g, int L) {
    std::vector<int> ids;
    for (const Row *r : g.rows)
      if (r->depth > L) ids.push_back(r->id);
    return ids;
  }

  std::vector<std::string> key_of_cursor(const qodccurs *cur, int len) const {
    std::vector<std::string> k;
    for (int L = 0; L < len; ++L) {
      const qodcbva &p = cur->key_qodccurs->bva_qodckey[L];
      k.emplace_back(static_cast<const char *>(p.val_qodcbva), p.len_qodcbva);
    }
    return k;
  }
  std::vector<int> read(qodccurs *cur, int L) {
    std::vector<int> ids;
    for (int guard = 0; guard < 100000; ++guard) {
      uint8_t end = 9;
      EXPECT_EQ(qodcmrnxt(cache_, cur, static_cast<uint8_t>(L), &end), 0u) << std::hex << newest();
      if (end) break;
      int32_t v;
      std::memcpy(&v, id_->buf.data(), 4);
      ids.push_back(v);
    }
    return ids;
  }
  // One mode-1 step of the walk over the groups at level W: at W, or at
  // the nearest level above that has a next group.  False at the end.
  bool step(qodccurs *cur, int W) {
    for (int L = W; L >= 0; --L) {
      int32_t st = 9;
      EXPECT_EQ(qodcmksrch(cache_, cur, static_cast<uint16_t>(L), 1, &st), 0u);
      if (st == 0) return true;
      if (st == -1) return false;
      EXPECT_EQ(st, -2);
    }
    return false;
  }

  int nlvl_ = 1;
  std::vector<std::unique_ptr<Col>> cols_;
  std::unique_ptr<Col> id_;
  std::vector<Row> rows_;
};

TEST_P(GroupedModel, GroupWalksAgreeWithTheModel) {
  std::mt19937 rng(GetParam().seed);
  build(rng);
  if (HasFatalFailure()) return;
  const int last = nlvl_ - 1;

  // The sequential index: groups of complete keys, read at every level.
  for (int L = 0; L <= last; ++L) {
    SCOPED_TRACE(testing::Message() << "sequential, read at level " << L);
    const std::vector<Group> want = groups(nlvl_, 1);
    qodccurs *cur = nullptr;
    ASSERT_EQ(qodcfnwcurs(cache_, nullptr, 0, 1, 0, -1, &cur), 0u);
    size_t g = 0;
    if (!want.empty()) {
      do {
        ASSERT_LT(g, want.size());
        EXPECT_EQ(key_of_cursor(cur, nlvl_), want[g].prefix) << "group " << g;
        EXPECT_EQ(cur->count_qodccurs, static_cast<int32_t>(want[g].rows.size()));
        // Modes 0 and 2 at a random level, on a copy.
        qodccurs *copy = nullptr;
        ASSERT_EQ(qodcfcpcurs(cache_, cur, &copy), 0u);
        const int T = static_cast<int>(rng() % nlvl_);
        const uint32_t mode = rng() % 2 ? 2 : 0;
        int32_t st = 9;
        ASSERT_EQ(qodcmksrch(cache_, copy, static_cast<uint16_t>(T), mode, &st), 0u);
        EXPECT_EQ(st, 0);
        const size_t keep = mode == 0 ? T : T + 1u;
        size_t first = g;
        while (first > 0 && std::equal(want[first - 1].prefix.begin(),
                                       want[first - 1].prefix.begin() + keep,
                                       want[g].prefix.begin()))
          --first;
        EXPECT_EQ(key_of_cursor(copy, nlvl_), want[first].prefix) << "mode " << mode << " at " << T;
        ASSERT_EQ(qodcffrcurs(cache_, copy), 0u);
        EXPECT_EQ(read(cur, L), deeper(want[g], L)) << "group " << g;
        ++g;
      } while (step(cur, last));
    }
    EXPECT_EQ(g, want.size());
    ASSERT_EQ(qodcffrcurs(cache_, cur), 0u);
  }

  // The break index: groups of prefixes of L + 1 levels.
  for (int L = 0; L <= last; ++L) {
    SCOPED_TRACE(testing::Message() << "break, groups at level " << L);
    const std::vector<Group> want = break_groups(L);
    qodccurs *cur = nullptr;
    ASSERT_EQ(qodcfnwcurs(cache_, nullptr, 0, 2, 0, -1, &cur), 0u);
    size_t g = 0;
    do {
      ASSERT_LT(g, want.size());
      EXPECT_EQ(key_of_cursor(cur, L + 1), want[g].prefix) << "group " << g;
      EXPECT_EQ(read(cur, L), deeper(want[g], L)) << "group " << g;
      ++g;
    } while (step(cur, L));
    EXPECT_EQ(g, want.size());
    ASSERT_EQ(qodcffrcurs(cache_, cur), 0u);
  }

  // The random index beside them: its ordered walk over level 0 gives the
  // distinct level-0 values of the rows it holds.
  {
    std::vector<std::string> want;
    for (const Group &g : groups(1, 1)) want.push_back(g.prefix[0]);
    std::sort(want.begin(), want.end());
    std::vector<std::string> seen;
    qodccurs *cur = nullptr;
    ASSERT_EQ(qodcfnwcurs(cache_, nullptr, 0, 0, 0, -1, &cur), 0u);
    if (!want.empty()) {
      int32_t st = 0;
      do {
        seen.push_back(key_of_cursor(cur, 1)[0]);
        ASSERT_EQ(qodcmksrch(cache_, cur, 0, 1, &st), 0u);
      } while (st == 0);
    }
    EXPECT_EQ(seen, want);
  }
}

std::vector<Seed> seeds() {
  std::vector<Seed> s;
  for (uint32_t k = 1; k <= 40; ++k) s.push_back({k * 7919u});
  return s;
}

INSTANTIATE_TEST_SUITE_P(Seeds, GroupedModel, ::testing::ValuesIn(seeds()),
                         [](const auto &info) { return "seed" + std::to_string(info.param.seed); });

}  // namespace
}  // namespace qo::test

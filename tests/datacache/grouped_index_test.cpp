// Sequential and break indexes: the group structure a sequential index
// records for rows arriving in key order, the walks over groups in every
// mode, the break index's boundaries found while reading, and the key
// operations both kinds refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datacache/cache_internal.h"
#include "datacache_fixture.h"

namespace qo::test {
namespace {

using namespace qo::datacache;

// A thread over (g, s, id) whose indexes are two-level keys (g at level 0,
// s at level 1) of the given kinds.
class Grouped : public CacheTest {
 protected:
  uint32_t make(std::vector<uint16_t> kinds) {
    colptrs_ = {&g_.c, &s_.c, &id_.c};
    parts_.clear();
    for (size_t i = 0; i < kinds.size(); ++i) parts_.push_back({part(g_, 0), part(s_, 1)});
    idxd_.clear();
    for (size_t i = 0; i < kinds.size(); ++i) {
      qodcidxd d{};
      d.kind_qodcidxd = kinds[i];
      d.nbva_qodcidxd = 2;
      d.bva_qodcidxd = parts_[i].data();
      idxd_.push_back(d);
    }
    qodcthdd t{};
    t.ncol_qodcthdd = 3;
    t.nidx_qodcthdd = static_cast<uint16_t>(kinds.size());
    t.col_qodcthdd = colptrs_.data();
    t.idx_qodcthdd = idxd_.data();
    return create({t});
  }
  void row(const std::string &g, const std::string &s, int id, uint16_t depth = 2) {
    g_.set(g);
    s_.set(s);
    id_.set_int(id);
    std::vector<uint16_t> d(cache_->thd[0].nidx, depth);
    store(d);
  }
  int32_t id() const {
    int32_t v;
    std::memcpy(&v, id_.buf.data(), 4);
    return v;
  }
  std::vector<int> ids(qodccurs *cur, uint8_t level) {
    std::vector<int> out;
    for (int guard = 0; guard < 100000; ++guard) {
      uint8_t end = 9;
      EXPECT_EQ(qodcmrnxt(cache_, cur, level, &end), 0u) << std::hex << newest();
      if (end) break;
      out.push_back(id());
    }
    return out;
  }
  qodccurs *cursor(int16_t index) {
    qodccurs *cur = nullptr;
    EXPECT_EQ(qodcfnwcurs(cache_, nullptr, 0, index, 0, -1, &cur), 0u) << std::hex << newest();
    return cur;
  }
  int32_t search(qodccurs *cur, uint16_t level, uint32_t mode) {
    int32_t st = 9;
    EXPECT_EQ(qodcmksrch(cache_, cur, level, mode, &st), 0u) << std::hex << newest();
    return st;
  }
  static std::string part_value(const qodccurs *cur, int k) {
    const qodcbva &p = cur->key_qodccurs->bva_qodckey[k];
    return std::string(static_cast<const char *>(p.val_qodcbva), p.len_qodcbva);
  }
  static std::string group(const qodccurs *cur) { return part_value(cur, 0) + part_value(cur, 1); }

  Col g_{1, 8, "g"}, s_{1, 8, "s"}, id_{3, 4, "id"};
};

TEST_F(Grouped, SequentialListsFollowTheArrivalOrder) {
  ASSERT_EQ(make({QODC_SEQUENTIAL}), 0u);
  row("a", "1", 1);
  row("a", "2", 2);
  row("b", "1", 3);
  const qodcidx &idx = cache_->thd[0].idx[0];
  const auto *s = static_cast<const SeqIndex *>(idx.ext_qodcidx);
  // Level 0: entries a and b in one list, each naming its level-1 list.
  uint8_t page[512];
  ASSERT_EQ(read_page(cache_, &idx, 0, s->fpage[0], page, false), 0u);
  ASSERT_EQ(pg::entries(page), 2);
  EXPECT_EQ(get16(page, pg::kKind), QODC_SEQUENTIAL);
  EXPECT_EQ(get32(page, pg::kTag), 1u);
  EXPECT_EQ(pg::word(page, 0, 0), -1);
  const int32_t la = pg::word(page, 0, 8), lb = pg::word(page, 1, 8);
  ASSERT_EQ(read_page(cache_, &idx, 1, la, page, false), 0u);
  EXPECT_EQ(pg::entries(page), 2);
  EXPECT_EQ(get32(page, pg::slot(0) + 12), 1u);
  EXPECT_EQ(get32(page, pg::slot(1) + 12), 1u);
  ASSERT_EQ(read_page(cache_, &idx, 1, lb, page, false), 0u);
  EXPECT_EQ(pg::entries(page), 1);
  EXPECT_EQ(gets32(page, pg::kLsib), -1);  // a list's first page keeps the descriptor's -1s
  EXPECT_EQ(gets32(page, pg::kParent), -1);
  EXPECT_EQ(s->cpage[1], lb);

  qodccurs *cur = cursor(0);
  EXPECT_EQ(group(cur), "a1");  // a new cursor stands on the very first group
  EXPECT_EQ(ids(cur, 0), (std::vector<int>{1}));
  EXPECT_EQ(search(cur, 1, 1), 0);
  EXPECT_EQ(group(cur), "a2");
  EXPECT_EQ(ids(cur, 0), (std::vector<int>{2}));
  EXPECT_EQ(search(cur, 1, 1), -2);  // no next group under a
  EXPECT_EQ(search(cur, 0, 1), 0);
  EXPECT_EQ(group(cur), "b1");
  EXPECT_EQ(cur->count_qodccurs, 1);
  EXPECT_EQ(ids(cur, 1), (std::vector<int>{3}));
  EXPECT_EQ(search(cur, 0, 1), -2);
  EXPECT_EQ(search(cur, 0, 0), 0);  // back to the first group
  EXPECT_EQ(group(cur), "a1");
  EXPECT_EQ(search(cur, 1, 1), 0);
  EXPECT_EQ(search(cur, 0, 2), 0);  // keeps a, the first group below it
  EXPECT_EQ(group(cur), "a1");
  EXPECT_EQ(search(cur, 7, 9), 0);  // other modes search as mode 0
  EXPECT_EQ(group(cur), "a1");
}

TEST_F(Grouped, IdenticalRowsJoinOneChainAndShallowRecordsAreSkipped) {
  ASSERT_EQ(make({QODC_SEQUENTIAL}), 0u);
  row("a", "1", 1);
  row("a", "1", 2);
  row("a", "1", 3, 1);  // seen at level 0 only
  row("a", "1", 4, 0);  // in no level
  row("a", "2", 5);
  qodccurs *cur = cursor(0);
  EXPECT_EQ(cur->count_qodccurs, 3);
  EXPECT_EQ(ids(cur, 0), (std::vector<int>{1, 2, 3}));
  ASSERT_EQ(search(cur, 0, 0), 0);
  EXPECT_EQ(ids(cur, 1), (std::vector<int>{1, 2}));
  // The first read of a cursor whose state holds no first record runs the
  // search of its level in mode 2.
  ASSERT_EQ(search(cur, 1, 1), 0);
  EXPECT_EQ(ids(cur, 1), (std::vector<int>{5}));
}

// The initial last key holds empty values: a first row with empty values
// must still start every level, and an empty second row joins it.
TEST_F(Grouped, AFirstRowOfEmptyValuesStartsEveryLevel) {
  ASSERT_EQ(make({QODC_SEQUENTIAL}), 0u);
  uint32_t empty = 0;
  qodcidx *idx = &cache_->thd[0].idx[0];
  ASSERT_EQ(qodcslhemp(cache_, idx, 0, &empty), 0u);
  EXPECT_EQ(empty, 1u);
  row("", "", 1);
  row("", "", 2);
  row("", "x", 3);
  ASSERT_EQ(qodcslhemp(cache_, idx, 0, &empty), 0u);
  EXPECT_EQ(empty, 0u);
  qodccurs *cur = cursor(0);
  EXPECT_EQ(group(cur), "");
  EXPECT_EQ(ids(cur, 0), (std::vector<int>{1, 2}));
  EXPECT_EQ(search(cur, 1, 1), 0);
  EXPECT_EQ(group(cur), "x");
  EXPECT_EQ(search(cur, 0, 1), -2);
}

TEST_F(Grouped, ALongListContinuesOnTheNextPageOfTheSameList) {
  ASSERT_EQ(make({QODC_SEQUENTIAL}), 0u);
  const int n = 60;  // level-1 pages of 256 bytes hold 6 entries of 9-byte keys
  for (int i = 0; i < n; ++i) row("a", std::to_string(1000 + i), i);
  row("b", "0", n);
  const qodcidx &idx = cache_->thd[0].idx[0];
  const auto *s = static_cast<const SeqIndex *>(idx.ext_qodcidx);
  uint8_t page[256];
  ASSERT_EQ(read_page(cache_, &idx, 1, s->fpage[1], page, false), 0u);
  const int32_t second = gets32(page, pg::kRsib);
  ASSERT_GE(second, 0);
  ASSERT_EQ(read_page(cache_, &idx, 1, second, page, false), 0u);
  EXPECT_EQ(gets32(page, pg::kLsib), s->fpage[1]);
  EXPECT_EQ(gets32(page, pg::kParent), s->fpage[0]);  // the level above's current page

  qodccurs *cur = cursor(0);
  std::vector<int> seen = ids(cur, 1);
  while (search(cur, 1, 1) == 0) {
    std::vector<int> more = ids(cur, 1);
    seen.insert(seen.end(), more.begin(), more.end());
  }
  std::vector<int> want;
  for (int i = 0; i < n; ++i) want.push_back(i);
  EXPECT_EQ(seen, want);
  EXPECT_EQ(search(cur, 0, 1), 0);
  EXPECT_EQ(ids(cur, 1), (std::vector<int>{n}));
}

TEST_F(Grouped, BreakCursorsEndEachGroupAtTheFirstRecordThatDiffers) {
  ASSERT_EQ(make({QODC_BREAK}), 0u);
  const int32_t iend = cache_->iend;
  row("a", "1", 1);
  row("a", "2", 2);
  row("b", "1", 3);
  EXPECT_EQ(cache_->iend, iend);  // a break index stores nothing
  qodccurs *cur = cursor(0);
  EXPECT_EQ(group(cur), "a1");
  EXPECT_EQ(ids(cur, 0), (std::vector<int>{1, 2}));
  EXPECT_EQ(id(), 3);  // the differing record stays loaded
  EXPECT_EQ(search(cur, 0, 1), 0);
  EXPECT_EQ(group(cur), "b1");
  EXPECT_EQ(ids(cur, 0), (std::vector<int>{3}));
  EXPECT_EQ(search(cur, 0, 1), -1);  // after the last group

  // Level 1 within a: M = 1 moves on inside a, then a change of a is -2.
  qodccurs *c2 = cursor(0);
  EXPECT_EQ(ids(c2, 1), (std::vector<int>{1}));
  EXPECT_EQ(search(c2, 1, 1), 0);
  EXPECT_EQ(group(c2), "a2");
  EXPECT_EQ(ids(c2, 1), (std::vector<int>{2}));
  EXPECT_EQ(search(c2, 1, 1), -2);
  EXPECT_EQ(c2->pos_qodccurs->first, -1);
}

TEST_F(Grouped, BreakSearchModes) {
  ASSERT_EQ(make({QODC_BREAK}), 0u);
  row("a", "1", 1);
  row("a", "2", 2);
  row("b", "1", 3);
  struct Case {
    uint16_t level;
    uint32_t mode;
    int32_t status;
    const char *group;
  };
  // The cursor has read (a, 1); the record looked at is (a, 2).
  const Case cases[] = {
      {0, 0, 0, "a2"},  {1, 0, 0, "a2"},  {0, 1, -2, "a1"}, {1, 1, 0, "a2"},
      {0, 2, 0, "a2"},  {1, 2, -1, "a1"}, {1, 7, 0, "a2"},  {0, 99, 0, "a2"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "level " << k.level << " mode " << k.mode);
    qodccurs *cur = cursor(0);
    ASSERT_EQ(ids(cur, 1), (std::vector<int>{1}));
    EXPECT_EQ(search(cur, k.level, k.mode), k.status);
    EXPECT_EQ(group(cur), k.group);
    ASSERT_EQ(qodcffrcurs(cache_, cur), 0u);
  }
}

TEST_F(Grouped, KeyOperationsAreRefusedOnBothKindsAndChangeNothing) {
  for (uint16_t kind : {QODC_SEQUENTIAL, QODC_BREAK}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(make({kind}), 0u);
    row("a", "1", 1);
    row("b", "1", 2);
    qodccurs *cur = cursor(0);
    const int32_t iend = cache_->iend, depth = qoxernerrors(ctx_);
    uint32_t moved = 9;
    int32_t count = 77, found = 77;
    EXPECT_EQ(qodcmkdel(cache_, cur, 0, &moved), QODC_KEYDEL);
    EXPECT_EQ(qodcmbcnt(cache_, cur, 0, &count), QODC_KEYDEL);
    qodckey *k = key_of(0, 0);
    set_part_value(k->bva_qodckey[0], "a");
    EXPECT_EQ(qodcmpksrch(cache_, 0, 0, k, &found), QODC_KEYDEL);
    EXPECT_EQ(qoxernerrors(ctx_), depth + 3);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(found, 77);
    EXPECT_EQ(cache_->iend, iend);
    EXPECT_EQ(ids(cur, 0), (std::vector<int>{1}));
    qoxerclear(ctx_);
    free_keys();
    qodcfdestroy(cache_);
    cache_ = nullptr;
  }
}

// A thread holding a random, a sequential and a break index: the later
// indexes number their levels from 0, and only their chain slots are
// offset by the slot base.
TEST_F(Grouped, LaterIndexesOfAThreadNumberTheirLevelsFromZero) {
  ASSERT_EQ(make({QODC_RANDOM, QODC_SEQUENTIAL, QODC_BREAK}), 0u);
  EXPECT_EQ(cache_->thd[0].idx[1].base_qodcidx, 3);
  EXPECT_EQ(cache_->thd[0].idx[2].base_qodcidx, 6);
  uint32_t empty = 0;
  ASSERT_EQ(qodcslhemp(cache_, &cache_->thd[0].idx[1], 0, &empty), 0u);
  EXPECT_EQ(empty, 1u);
  row("a", "1", 1);
  row("a", "1", 2);
  row("a", "2", 3);
  row("b", "1", 4);
  ASSERT_EQ(qodcslhemp(cache_, &cache_->thd[0].idx[1], 0, &empty), 0u);
  EXPECT_EQ(empty, 0u);
  for (int16_t index : {0, 1, 2}) {
    SCOPED_TRACE(index);
    qodccurs *cur = cursor(index);
    EXPECT_EQ(group(cur), "a1");
    EXPECT_EQ(ids(cur, 1), (std::vector<int>{1, 2}));
    EXPECT_EQ(search(cur, 1, 1), 0);
    EXPECT_EQ(ids(cur, 1), (std::vector<int>{3}));
    EXPECT_EQ(search(cur, 0, 1), 0);
    EXPECT_EQ(group(cur), "b1");
    EXPECT_EQ(ids(cur, 1), (std::vector<int>{4}));
  }
}

TEST_F(Grouped, CopiesCarryTheKindsStateInStorageOfTheirOwn) {
  for (uint16_t kind : {QODC_SEQUENTIAL, QODC_BREAK}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(make({kind}), 0u);
    row("a", "1", 1);
    row("a", "2", 2);
    row("b", "1", 3);
    qodccurs *src = cursor(0);
    ASSERT_EQ(ids(src, 1), (std::vector<int>{1}));
    ASSERT_EQ(search(src, 1, 1), 0);
    ASSERT_EQ(ids(src, 1), (std::vector<int>{2}));
    qodccurs *copy = nullptr;
    ASSERT_EQ(qodcfcpcurs(cache_, src, &copy), 0u);
    if (kind == QODC_SEQUENTIAL) {
      EXPECT_NE(copy->pos_qodccurs->ptr1, src->pos_qodccurs->ptr1);
      EXPECT_NE(copy->pos_qodccurs->ptr2, src->pos_qodccurs->ptr2);
    }
    // The source moves on and is released into the pool; the copy still
    // stands where the source stood.
    EXPECT_EQ(search(src, 0, 1), 0);
    ASSERT_EQ(qodcffrcurs(cache_, src), 0u);
    EXPECT_EQ(group(copy), "a2");
    EXPECT_EQ(search(copy, 0, 1), 0);
    EXPECT_EQ(group(copy), "b1");
    EXPECT_EQ(ids(copy, 1), (std::vector<int>{3}));
    // A second copy reuses the pooled cursor of the same shape.
    qodccurs *again = nullptr;
    ASSERT_EQ(qodcfcpcurs(cache_, copy, &again), 0u);
    EXPECT_EQ(again, src);
    EXPECT_EQ(group(again), "b1");
    qodcfdestroy(cache_);
    cache_ = nullptr;
  }
}

TEST_F(Grouped, PageListOperations) {
  ASSERT_EQ(make({QODC_SEQUENTIAL}), 0u);
  qodcthd *t = &cache_->thd[0];
  qodcidx *idx = &t->idx[0];
  int32_t have = 9;
  uint32_t empty = 9;
  ASSERT_EQ(qodcslcur(cache_, t, idx, 1, &have), 0u);
  EXPECT_EQ(have, -1);
  ASSERT_EQ(qodcslemp(cache_, t, idx, 1, &empty), 0u);
  EXPECT_EQ(empty, 1u);
  row("a", "1", 1);
  ASSERT_EQ(qodcslcur(cache_, t, idx, 1, &have), 0u);
  EXPECT_EQ(have, 0);
  EXPECT_EQ(gets32(cache_->bufa, pg::kPos), static_cast<const SeqIndex *>(idx->ext_qodcidx)->cpage[1]);
  ASSERT_EQ(qodcslemp(cache_, t, idx, 1, &empty), 0u);
  EXPECT_EQ(empty, 0u);
  const int32_t iend = cache_->iend;
  ASSERT_EQ(qodcslnew(cache_, t, idx, 1), 0u);
  EXPECT_EQ(cache_->iend, iend + level_size(idx, 1));
  EXPECT_EQ(pg::entries(cache_->bufa), 0);
  // Refused: another kind's index, a level past the last.
  qodcidx other = *idx;
  other.kind_qodcidx = QODC_RANDOM;
  EXPECT_EQ(qodcslemp(cache_, t, &other, 0, &empty), QODC_MISSING);
  EXPECT_EQ(qodcslemp(cache_, t, idx, 2, &empty), QODC_MISSING);
  qoxerclear(ctx_);
}

}  // namespace
}  // namespace qo::test

namespace qo::test {
namespace {

// Every read sets the previous next, so a copy made after reads delivers
// the source's current record again, on both kinds.
TEST_F(Grouped, ACopyRereadsTheSourcesCurrentRecord) {
  for (uint16_t kind : {QODC_SEQUENTIAL, QODC_BREAK}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(make({kind}), 0u);
    row("a", "1", 1);
    row("a", "1", 2);
    row("a", "1", 3);
    qodccurs *src = cursor(0);
    uint8_t end = 9;
    ASSERT_EQ(qodcmrnxt(cache_, src, 1, &end), 0u);
    ASSERT_EQ(qodcmrnxt(cache_, src, 1, &end), 0u);
    ASSERT_EQ(id(), 2);
    qodccurs *copy = nullptr;
    ASSERT_EQ(qodcfcpcurs(cache_, src, &copy), 0u);
    EXPECT_EQ(ids(copy, 1), (std::vector<int>{2, 3}));
    EXPECT_EQ(ids(src, 1), (std::vector<int>{3}));
    qodcfdestroy(cache_);
    cache_ = nullptr;
  }
}

}  // namespace
}  // namespace qo::test

// The cache's main roads: creation and its page layout, storage order,
// searches in every mode, chains, splits, removal, counts, the full scan,
// cursors and their pool, and the checks a store makes before it changes
// anything.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datacache/cache_internal.h"
#include "datacache_fixture.h"

namespace qo::test {
namespace {

using namespace qo::datacache;

// Flushes first, because the page is read from the index file through the block cache and would
// otherwise miss changes the cache still holds. It leaves the index file's position moved.
std::vector<uint8_t> page_at(qodccache *c, int32_t pos, uint16_t size) {
  std::vector<uint8_t> p(size);
  EXPECT_EQ(flush_pages(c), 0u);
  c->index->pos_sqofvfile = static_cast<uint64_t>(pos);
  EXPECT_EQ(sqofvmove(c->ctx, c->set, c->index, p.data(), size, SQOF_TOBUF), 0u);
  return p;
}

// Reads the records of a cursor at a level into their first column's values.
std::vector<std::string> read_all(qodccache *c, qodccurs *cur, Col &col, uint8_t level = 0) {
  std::vector<std::string> out;
  // The bound stops a chain that loops back on itself, which would otherwise hang the test. The
  // value is copied on each turn because the next read overwrites the column's buffer.
  for (int guard = 0; guard < 10000; ++guard) {
    uint8_t end = 9;
    EXPECT_EQ(qodcmrnxt(c, cur, level, &end), 0u);
    if (end) break;
    out.push_back(col.value());
  }
  return out;
}

TEST_F(CacheTest, NewCacheWritesTheRootPageOfItsIndex) {
  Col a(1, 10);
  ASSERT_EQ(create1({&a}, {{part(a, 0)}}), 0u);
  EXPECT_EQ(cache_->iend, 512);
  EXPECT_EQ(cache_->pgsize, 512);
  const auto p = page_at(cache_, 0, 512);
  struct Field {
    uint32_t off, width;
    int64_t value;
  };
  // Offset, width and expected value of each field in the page head. The 456 at offset 22 is the
  // 512 of the page less the 56 bytes that these fields span.
  const Field fields[] = {{0, 2, 0},   {4, 4, 0},   {8, 4, -1},  {12, 4, -1}, {16, 4, 0},
                          {20, 2, 512}, {22, 2, 456}, {24, 2, 0},  {26, 2, 20}, {28, 2, 11},
                          {30, 2, 1},  {32, 2, 0},  {36, 4, 1},  {40, 4, -1}, {44, 4, 7},
                          {48, 4, 1},  {52, 4, -1}};
  for (const Field &f : fields) {
    // Two-byte fields are read unsigned and four-byte ones signed, so that an absent link compares
    // as -1.
    const int64_t v = f.width == 2 ? int64_t{get16(p.data(), f.off)} : int64_t{gets32(p.data(), f.off)};
    EXPECT_EQ(v, f.value) << "offset " << f.off;
  }
}

TEST_F(CacheTest, PageSizeRuleAndItsLimit) {
  struct Case {
    uint32_t maxlen;
    uint16_t level;
    uint32_t code;
    uint16_t size;
  };
  // The same 10-byte key gives 512-byte pages on level 0 and 256-byte ones on level 1. 65448 is
  // the longest key accepted, and one byte more fails the creation.
  const Case cases[] = {{10, 0, 0, 512}, {10, 1, 0, 256}, {65448, 0, 0, 65280},
                        {65449, 0, QODC_KEYSIZE, 0}};
  for (const Case &k : cases) {
    Col a(11, k.maxlen), b(3, 4);
    std::vector<qodcbva> parts;
    // A key part on level 1 needs one on level 0 before it, so b fills that level.
    if (k.level) parts.push_back(part(b, 0));
    parts.push_back(part(a, k.level));
    ASSERT_EQ(create1({&a, &b}, {parts}), k.code) << k.maxlen;
    if (!k.code) {
      EXPECT_EQ(level_size(&cache_->thd[0].idx[0], k.level), k.size);
      qodcfdestroy(cache_);
    }
    EXPECT_EQ(files(), 0u);
    // Already destroyed above, or not created at all; cleared so that neither the next round nor
    // TearDown destroys it again.
    cache_ = nullptr;
  }
}

TEST_F(CacheTest, UnknownKindsAreRefusedAndLeaveNothing) {
  for (uint16_t kind : {2, 4, 0xFFFF}) {
    Col a(1, 4);
    EXPECT_EQ(create1({&a}, {{part(a, 0)}}, kind), QODC_KIND);
    EXPECT_EQ(cache_, nullptr);
    EXPECT_EQ(files(), 0u);
    // A refused kind must give back each block taken on the way, not only the files.
    EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
  }
}

TEST_F(CacheTest, RowsWithoutIndexComeBackInStorageOrder) {
  Col a(1, 8), b(1, 8);
  ASSERT_EQ(create1({&a, &b}, {}), 0u);
  const char *rows[] = {"abc", "", "xyzzy"};
  std::vector<int32_t> pos;
  for (const char *r : rows) {
    a.set(r);
    b.set("");
    pos.push_back(store({1}));
  }
  // The first record holds "abc" and "": 16 for the header, 5 for each of the two columns, and 3
  // bytes of value. A thread without an index has no slots or depths.
  EXPECT_EQ(pos[1] - pos[0], 29);  // 16 + 10 + 3
  qodccurs *cur = nullptr;
  // Index -1 with no key asks for a scan of the thread in storage order.
  ASSERT_EQ(qodcfnwcurs(cache_, nullptr, 0, -1, 0, -1, &cur), 0u);
  EXPECT_EQ(cur->count_qodccurs, 3);
  EXPECT_EQ(read_all(cache_, cur, a), (std::vector<std::string>{"abc", "", "xyzzy"}));
  // The header buffer still holds the record read last, the third, whose link at offset 4 must
  // name the second.
  EXPECT_EQ(gets32(cache_->thd[0].hdr, 4), pos[1]);  // previous of the last record
  uint8_t end = 0;
  // Reading past the end again is no error; it reports the end once more.
  EXPECT_EQ(qodcmrnxt(cache_, cur, 0, &end), 0u);
  EXPECT_EQ(end, 1);
}

// An index of two levels: g_ groups the rows, s_ orders them inside a group, and id_ is stored but
// not indexed, so it tells which record a read brought back.
class TwoLevels : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    ASSERT_EQ(create1({&g_, &s_, &id_}, {{part(g_, 0), part(s_, 1)}}), 0u);
  }
  // depth is the number of index levels the row is entered on: 2 for both, 1 for the group level
  // alone.
  void row(const char *g, const char *s, int id, uint16_t depth = 2) {
    g_.set(g);
    s_.set(s);
    id_.set_int(id);
    store({depth});
  }
  // The key comes from key_of, which keeps it in the fixture's list, so callers do not free it. It
  // must not be used after free_keys.
  qodckey *key(const char *g, const char *s) {
    qodckey *k = key_of(0, 0);
    set_part_value(k->bva_qodckey[0], g);
    set_part_value(k->bva_qodckey[1], s);
    return k;
  }
  // Reads the column's buffer, which both row() and a record read fill, so call it only after a
  // read has succeeded.
  int32_t id() const {
    int32_t v;
    std::memcpy(&v, id_.buf.data(), 4);
    return v;
  }
  Col g_{1, 4, "g"}, s_{1, 4, "s"}, id_{3, 4, "id"};
};

TEST_F(TwoLevels, SearchModesOnTheSecondLevel) {
  row("a", "x", 1);
  row("a", "y", 2);
  row("b", "x", 3);
  qodccurs *cur = nullptr;
  ASSERT_EQ(qodcfnwcurs(cache_, key("a", "x"), 0, 0, 0, -1, &cur), 0u);
  int32_t st = 9;
  // Mode 2 looks for the cursor's own key, and mode 1, used below, for the one after it. The
  // outcome comes back in st while the call itself returns 0.
  ASSERT_EQ(qodcmksrch(cache_, cur, 1, 2, &st), 0u);
  EXPECT_EQ(st, 0);
  uint8_t end = 9;
  ASSERT_EQ(qodcmrnxt(cache_, cur, 1, &end), 0u);
  ASSERT_EQ(end, 0);
  EXPECT_EQ(id(), 1);
  ASSERT_EQ(qodcmrnxt(cache_, cur, 1, &end), 0u);
  EXPECT_EQ(end, 1);
  ASSERT_EQ(qodcmksrch(cache_, cur, 1, 1, &st), 0u);
  EXPECT_EQ(st, 0);
  ASSERT_EQ(qodcmrnxt(cache_, cur, 1, &end), 0u);
  EXPECT_EQ(id(), 2);
  ASSERT_EQ(qodcmksrch(cache_, cur, 1, 1, &st), 0u);
  // -2 means there is no further key. ("b", "x") is stored, but a step on level 1 stays inside the
  // group "a".
  EXPECT_EQ(st, -2);
  // Mode 1 on level 0 moves to the next group and its first member.
  ASSERT_EQ(qodcmksrch(cache_, cur, 0, 1, &st), 0u);
  EXPECT_EQ(st, 0);
  ASSERT_EQ(qodcmrnxt(cache_, cur, 1, &end), 0u);
  EXPECT_EQ(id(), 3);
  ASSERT_EQ(qodcmksrch(cache_, cur, 0, 1, &st), 0u);
  EXPECT_EQ(st, -2);
  // An absent key.
  qodccurs *c2 = nullptr;
  ASSERT_EQ(qodcfnwcurs(cache_, key("a", "q"), 0, 0, 0, -1, &c2), 0u);
  ASSERT_EQ(qodcmksrch(cache_, c2, 1, 2, &st), 0u);
  // -1 means the key was not found, as against the -2 for running off the end.
  EXPECT_EQ(st, -1);
}

TEST_F(TwoLevels, ARowOfDepthOneIsSeenAtLevelZeroOnly) {
  row("a", "x", 1, 1);
  qodccurs *cur = nullptr;
  ASSERT_EQ(qodcfnwcurs(cache_, key("a", "x"), 0, 0, 0, -1, &cur), 0u);
  int32_t st;
  ASSERT_EQ(qodcmksrch(cache_, cur, 0, 0, &st), 0u);
  EXPECT_EQ(st, 0);
  uint8_t end = 9;
  // The search on level 0 found the group, but the row of depth 1 has no entry on level 1, so a
  // read there ends at once.
  ASSERT_EQ(qodcmrnxt(cache_, cur, 1, &end), 0u);
  EXPECT_EQ(end, 1);
  // Searches again to put the cursor back at the start of the group before reading on level 0.
  ASSERT_EQ(qodcmksrch(cache_, cur, 0, 0, &st), 0u);
  ASSERT_EQ(qodcmrnxt(cache_, cur, 0, &end), 0u);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(id(), 1);
  // The group's record is also what a find in mode 0 gives.
  int32_t count = 0, rec = 0;
  // Searches from the root page at 0 and gives the group's first record, which is at position 0
  // because it was stored first.
  ASSERT_EQ(qodckfnd(cache_, key("a", "x"), 0, 0, &count, &rec), 0u);
  EXPECT_EQ(rec, 0);
}

TEST_F(TwoLevels, EqualKeysJoinOneChain) {
  row("a", "x", 1);
  row("a", "x", 2);
  qodccurs *cur = nullptr;
  ASSERT_EQ(qodcfnwcurs(cache_, key("a", "x"), 0, 0, 0, -1, &cur), 0u);
  int32_t st;
  ASSERT_EQ(qodcmksrch(cache_, cur, 1, 2, &st), 0u);
  // Both rows share one entry, so the search that found a single key already reports two records.
  EXPECT_EQ(cur->count_qodccurs, 2);
  uint8_t end;
  std::vector<int> ids;
  while (qodcmrnxt(cache_, cur, 1, &end) == 0 && !end) ids.push_back(id());
  EXPECT_EQ(ids, (std::vector<int>{1, 2}));
  // The first record's chain slot (base 0 + level 1) names the second.
  qodcthd *t = qodcfthread(cache_, 0);
  ASSERT_EQ(qodcdrd(cache_, t, 0), 0u);
  EXPECT_GT(t->chain[1], 0);
  // Counted at level 1: the keys of the level-1 tree; past it: the chain.
  int32_t count = -1;
  ASSERT_EQ(qodcmbcnt(cache_, cur, 1, &count), 0u);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(qodcmbcnt(cache_, cur, 2, &count), 0u);
  EXPECT_EQ(count, 2);
}

TEST_F(TwoLevels, ManyGroupsStayReachableAfterSplitsAboveThem) {
  // Level-0 splits happen while new groups are made: each row must still be
  // found through the next-level root its group entry names.
  for (int i = 0; i < 300; ++i) {
    char g[5];
    // 37 and 300 share no factor, so each of the 300 names comes up exactly once, in scattered
    // order: 000, 037, 074 and so on. The inserts then split pages all over the tree, not just at
    // its right edge.
    std::snprintf(g, sizeof g, "%03d", (i * 37) % 300);
    row(g, "s", i);
  }
  for (int i = 0; i < 300; ++i) {
    char g[5];
    std::snprintf(g, sizeof g, "%03d", (i * 37) % 300);
    qodccurs *cur = nullptr;
    ASSERT_EQ(qodcfnwcurs(cache_, key(g, "s"), 0, 0, 0, -1, &cur), 0u);
    int32_t st;
    ASSERT_EQ(qodcmksrch(cache_, cur, 1, 2, &st), 0u);
    EXPECT_EQ(st, 0) << g << " " << i;
    // A missed key is reported and skipped, so one run names all the lost groups.
    if (st) continue;
    uint8_t end;
    ASSERT_EQ(qodcmrnxt(cache_, cur, 1, &end), 0u);
    ASSERT_EQ(end, 0);
    EXPECT_EQ(id(), i);
    qodcffrcurs(cache_, cur);
    // Each round makes a new key; freeing them here keeps 300 of them from piling up until
    // TearDown.
    free_keys();
  }
  qodccurs *cur = nullptr;
  ASSERT_EQ(qodcfnwcurs(cache_, nullptr, 0, 0, 0, -1, &cur), 0u);
  int32_t count;
  ASSERT_EQ(qodcmbcnt(cache_, cur, 0, &count), 0u);
  // Counting on level 0 gives the number of groups, which here is also the number of rows.
  EXPECT_EQ(count, 300);
}

TEST_F(CacheTest, AscendingKeysSplitTheRootIntoTwo) {
  Col a(3, 4);
  ASSERT_EQ(create1({&a}, {{part(a, 0)}}), 0u);
  // 512-byte pages of 32-byte entries: 14 fit.
  for (int i = 0; i < 15; ++i) {
    a.set_int(i);
    store({1});
  }
  const auto root = page_at(cache_, 0, 512);
  EXPECT_EQ(get32(root.data(), pg::kLeaf), 0u);
  EXPECT_EQ(get16(root.data(), pg::kEntries), 1);
  EXPECT_EQ(get32(root.data(), pg::kCount), 15u);
  // The root stays at position 0 and becomes a branch with one entry. Its old entries move to two
  // new pages, appended at 512 and 1024, and its count still covers all 15 keys.
  const int32_t left = gets32(root.data(), pg::kLeft), right = pg::word(root.data(), 0, 0);
  EXPECT_EQ(left, 512);
  EXPECT_EQ(right, 1024);
  const auto r = page_at(cache_, right, 512);
  int32_t sep, first;
  // The value's bytes begin 8 bytes into a stored key. The separator must be a copy of the right
  // page's first key, or a search for that key would go left.
  std::memcpy(&sep, pg::key(root.data(), 0) + 8, 4);
  std::memcpy(&first, pg::key(r.data(), 0) + 8, 4);
  EXPECT_EQ(sep, first);
}

TEST_F(CacheTest, RemovalLowersTheKeyCountAndTheFullScanSeesOnlyLeaves) {
  Col a(3, 4);
  ASSERT_EQ(create1({&a}, {{part(a, 0)}}), 0u);
  for (int i = 0; i < 15; ++i) {
    a.set_int(i);
    store({1});
  }
  // With 15 keys the root has just split, so its single entry is a separator whose key also stands
  // in a leaf. That is the key to remove.
  const auto root = page_at(cache_, 0, 512);
  int32_t sep;
  std::memcpy(&sep, pg::key(root.data(), 0) + 8, 4);
  qodckey *k = key_of(0, 0);
  // The key part takes raw bytes, so the integer's four bytes are wrapped in a string as they are.
  set_part_value(k->bva_qodckey[0], std::string(reinterpret_cast<char *>(&sep), 4));
  int32_t found = 9;
  ASSERT_EQ(qodcmpksrch(cache_, 0, 0, k, &found), 0u);
  EXPECT_EQ(found, 0);
  qodccurs *cur = nullptr;
  ASSERT_EQ(qodcfnwcurs(cache_, k, 0, 0, 0, -1, &cur), 0u);
  uint32_t moved = 9;
  // The cursor needs no search first: it deletes the entry its own key names, then moves to the
  // one before it, here sep - 1, and reports that through moved.
  ASSERT_EQ(qodcmkdel(cache_, cur, 0, &moved), 0u);
  EXPECT_EQ(moved, 1u);
  int32_t moved_to;
  std::memcpy(&moved_to, cur->key_qodccurs->bva_qodckey[0].val_qodcbva, 4);
  EXPECT_EQ(moved_to, sep - 1);
  EXPECT_EQ(cur->count_qodccurs, 1);  // the record count of the entry it moved to
  int32_t count = 0;
  ASSERT_EQ(qodcmbcnt(cache_, cur, 0, &count), 0u);
  EXPECT_EQ(count, 14);
  // The separator still names the removed key; the scan must not match it.
  ASSERT_EQ(qodcmpksrch(cache_, 0, 0, k, &found), 0u);
  EXPECT_EQ(found, -1);
  // Storing the key again puts it back under the separator.
  a.set_int(sep);
  store({1});
  ASSERT_EQ(qodcmpksrch(cache_, 0, 0, k, &found), 0u);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(qodcmbcnt(cache_, cur, 0, &count), 0u);
  EXPECT_EQ(count, 15);
}

TEST_F(TwoLevels, DeletingARecordLowersItsDepthAndNeverWraps) {
  row("a", "x", 1);
  qodccurs *cur = nullptr;
  ASSERT_EQ(qodcfnwcurs(cache_, key("a", "x"), 0, 0, 0, -1, &cur), 0u);
  int32_t st;
  uint8_t end, state;
  // Restarts from the group and reads its first record, so the same cursor can be asked again
  // after each change.
  auto reread = [&] {
    qodcmksrch(cache_, cur, 0, 0, &st);
    qodcmrnxt(cache_, cur, 0, &end);
  };
  reread();
  ASSERT_EQ(end, 0);
  ASSERT_EQ(qodcmrdel(cache_, cur), 0u);  // depth 2 -> 1
  // The cursor still stands on the record, but at depth 1 it is no longer entered on level 1, and
  // the reread says so through state instead of failing.
  ASSERT_EQ(qodcmrrd(cache_, cur, 1, &state), 0u);
  EXPECT_EQ(state, 2);
  ASSERT_EQ(qodcmrdel(cache_, cur), 0u);  // 1 -> 0
  // One less than 0 in an unsigned depth would be the largest value and put the record back on
  // each level, so a further delete must leave it at 0.
  ASSERT_EQ(qodcmrdel(cache_, cur), 0u);  // stays 0
  ASSERT_EQ(qodcdrd(cache_, qodcfthread(cache_, 0), 0), 0u);
  EXPECT_EQ(qodcfthread(cache_, 0)->depth[0], 0);
  reread();
  EXPECT_EQ(end, 1);
}

TEST_F(TwoLevels, ACopyRereadsTheSourcesCurrentRecord) {
  row("a", "x", 1);
  row("a", "x", 2);
  row("a", "x", 3);
  qodccurs *cur = nullptr;
  ASSERT_EQ(qodcfnwcurs(cache_, key("a", "x"), 0, 0, 0, -1, &cur), 0u);
  int32_t st;
  ASSERT_EQ(qodcmksrch(cache_, cur, 1, 2, &st), 0u);
  uint8_t end;
  for (int n = 1; n <= 3; ++n) {
    ASSERT_EQ(qodcmrnxt(cache_, cur, 1, &end), 0u);
    ASSERT_EQ(id(), n);
    qodccurs *copy = nullptr;
    // A copy starts on the source's current record: after the source has read n, the first read of
    // the copy gives n again, not n + 1. Its read must not move the source, which goes on to n + 1
    // in the next round.
    ASSERT_EQ(qodcfcpcurs(cache_, cur, &copy), 0u);
    ASSERT_EQ(qodcmrnxt(cache_, copy, 1, &end), 0u);
    ASSERT_EQ(end, 0);
    EXPECT_EQ(id(), n) << "after read " << n;
    ASSERT_EQ(qodcffrcurs(cache_, copy), 0u);
  }
}

TEST_F(TwoLevels, ThePoolReusesOnlyCursorsOfTheSameShape) {
  row("a", "x", 1);
  qodccurs *full = nullptr;
  ASSERT_EQ(qodcfnwcurs(cache_, key("a", "x"), 0, 0, 0, -1, &full), 0u);
  qodckey *k1 = key("a", "x");
  // Shortened only while the partial cursor is made, to give it a key of one part. The counts are
  // put back afterwards, so that the key is later freed in the shape it was made with.
  k1->numbva_qodckey = 1;
  k1->numlevsize_qodckey = 1;
  qodccurs *partial = nullptr;
  ASSERT_EQ(qodcfnwcurs(cache_, k1, 0, 0, 0, -1, &partial), 0u);
  k1->numbva_qodckey = 2;
  k1->numlevsize_qodckey = 2;
  ASSERT_EQ(qodcffrcurs(cache_, partial), 0u);
  qodccurs *copy = nullptr;
  // The one-part cursor is waiting in the pool, but it has no room for a key of two parts, so the
  // copy must be another cursor. Once freed, that copy fits the next request and is handed out
  // again.
  ASSERT_EQ(qodcfcpcurs(cache_, full, &copy), 0u);
  EXPECT_NE(copy, partial);
  EXPECT_EQ(copy->key_qodccurs->numbva_qodckey, 2);
  ASSERT_EQ(qodcffrcurs(cache_, copy), 0u);
  qodccurs *again = nullptr;
  ASSERT_EQ(qodcfcpcurs(cache_, full, &again), 0u);
  EXPECT_EQ(again, copy);
  // A cursor that is not open here is refused.
  ASSERT_EQ(qodcffrcurs(cache_, again), 0u);
  EXPECT_EQ(qodcffrcurs(cache_, again), QODC_MISSING);
}

TEST_F(CacheTest, IndexInformationGivesTheFirstPartOfEachLevel) {
  Col a(1, 4), b(1, 4), c(1, 4);
  ASSERT_EQ(create1({&a, &b, &c}, {{part(a, 0), part(b, 0), part(c, 1)}}), 0u);
  uint16_t n = 0, *arr = nullptr;
  ASSERT_EQ(qodcfginf(cache_, 0, 0, &n, &arr), 0u);
  ASSERT_EQ(n, 3);
  // Level 0 starts at part 0 and level 1 at part 2; the closing 3 is the number of parts, so each
  // level's range ends where the next begins. That makes n the levels plus one.
  EXPECT_EQ(std::vector<uint16_t>(arr, arr + 3), (std::vector<uint16_t>{0, 2, 3}));
  // The array belongs to the caller and goes back through the context.
  ctx_->free_qoxctx(ctx_, arr);
}

TEST_F(CacheTest, StoresThatCannotFitChangeNothing) {
  Col a(1, 4), b(11, 4);
  ASSERT_EQ(create1({&a, &b}, {{part(a, 0)}}), 0u);
  a.set("ab");
  b.set("12");
  store({1});
  const int32_t dend = cache_->dend, iend = cache_->iend;
  struct Case {
    const char *what;
    std::function<void()> arrange;
    uint32_t code;
  };
  // The second key would still fit into the root page, yet the store is refused with 1000 bytes to
  // spare: the index check asks for room to grow, not for what this store would use.
  const Case cases[] = {
      {"an ordinary column longer than its maximum", [&] { b.c.len_qodccol = 5; }, QODC_TOOLONG},
      {"a key column longer than its maximum", [&] { a.c.len_qodccol = 5; }, QODC_TOOLONG},
      {"a data file that would pass 2 GiB", [&] { cache_->limit = cache_->dend + 10; }, QODC_FULL},
      {"an index file that would pass 2 GiB", [&] { cache_->limit = cache_->iend + 1000; },
       QODC_FULL},
  };
  for (const Case &k : cases) {
    a.set("cd");
    b.set("34");
    // Runs after the two set calls, which undo the wrong length left by the case before and would
    // undo this one as well.
    k.arrange();
    uint16_t d = 1;
    int32_t pos = 77;
    EXPECT_EQ(qodcmrstr(cache_, 0, &d, 1, &pos), k.code) << k.what;
    // The caller's position must be left alone when the store is refused, as must both file ends
    // and the record count.
    EXPECT_EQ(pos, 77) << k.what;
    EXPECT_EQ(cache_->dend, dend) << k.what;
    EXPECT_EQ(cache_->iend, iend) << k.what;
    EXPECT_EQ(cache_->thd[0].nrec, 1) << k.what;
    cache_->limit = kFileLimit;
  }
  qodccurs *cur = nullptr;
  ASSERT_EQ(qodcfnwcurs(cache_, nullptr, 0, -1, 0, -1, &cur), 0u);
  EXPECT_EQ(read_all(cache_, cur, a), (std::vector<std::string>{"ab"}));
  // The scan's last read filled both columns from the only record, which replaces the "34" of the
  // last refused store.
  EXPECT_EQ(b.value(), "12");
}

TEST_F(CacheTest, BinaryValuesDifferingAfterAZeroByteAreDistinctKeys) {
  Col a(11, 4);
  ASSERT_EQ(create1({&a}, {{part(a, 0)}}), 0u);
  for (const char *v : {"a\0b", "a\0c", "a\0b"}) {
    // The length is given because the literal would otherwise end at its zero byte, and all three
    // values would become "a".
    a.set(std::string(v, 3));
    store({1});
  }
  qodccurs *cur = nullptr;
  ASSERT_EQ(qodcfnwcurs(cache_, nullptr, 0, 0, 0, -1, &cur), 0u);
  int32_t count;
  ASSERT_EQ(qodcmbcnt(cache_, cur, 0, &count), 0u);
  // Three rows but two keys: the third value equals the first and joins its chain.
  EXPECT_EQ(count, 2);
}

TEST_F(TwoLevels, ARewriteKeepsTheLinksAndRefusesOtherLengths) {
  row("a", "x", 1);
  row("b", "y", 2);
  qodcthd *t = qodcfthread(cache_, 0);
  ASSERT_EQ(qodcdrd(cache_, t, 0), 0u);
  const int32_t next = gets32(t->hdr, 8);
  // Spoils both links and changes the status word in the buffer. The rewrite must take the links
  // at offsets 4 and 8 from the file and only the word at 12 from the buffer.
  puts32(t->hdr, 8, 12345);
  puts32(t->hdr, 4, 999);
  put16(t->hdr, 12, 42);
  ASSERT_EQ(qodcdupd(cache_, t, 0), 0u);
  ASSERT_EQ(qodcdrd(cache_, t, 0), 0u);
  EXPECT_EQ(gets32(t->hdr, 8), next);
  EXPECT_EQ(gets32(t->hdr, 4), -1);
  EXPECT_EQ(get16(t->hdr, 12), 42);
  // One byte longer than the stored "a". A rewrite happens in place, so the record has to keep its
  // length.
  g_.set("ab");
  EXPECT_EQ(qodcdupd(cache_, t, 0), QODC_TOOLONG);
}

TEST_F(TwoLevels, CallerKeysOfAnotherShapeAreRefused) {
  Col other(1, 4);
  qodckey *k = key("a", "x");
  // Same type and same maximum length as s_, but a different column: a caller's key is matched by
  // the columns it points to, not only by their description.
  k->bva_qodckey[1].col_qodcbva = &other.c;
  qodccurs *cur = nullptr;
  EXPECT_EQ(qodcfnwcurs(cache_, k, 0, 0, 0, -1, &cur), QODC_TOOLONG);
  k->bva_qodckey[1].col_qodcbva = &s_.c;
  int32_t count, rec;
  EXPECT_EQ(qodckfnd(cache_, k, 512, 0, &count, &rec), QODC_BADPAGE);  // not a root
}

}  // namespace
}  // namespace qo::test

namespace qo::test {
namespace {

TEST_F(CacheTest, TheOlderDefinitionMakesRandomIndexes) {
  Col a(1, 4), b(3, 4);
  qodcbva parts[] = {part(a, 0)};
  qodcidxo idx{0, 1, parts, 0};
  qodccol *cols[] = {&a.c, &b.c};
  qodcthdo t{2, 1, cols, &idx};
  const std::string d = base("d"), i = base("i");
  ASSERT_EQ(qodcfcreate(ctx_, ctx_, set_, d.c_str(), i.c_str(), 1, &t, &cache_), 0u);
  // This definition has no field for a kind, so the index made from it must get the default one.
  EXPECT_EQ(cache_->thd[0].idx[0].kind_qodcidx, QODC_RANDOM);
  EXPECT_EQ(cache_->iend, 512);
  a.set("k");
  b.set_int(5);
  store({1});
  // Shows that the cache takes its memory through the context's hooks, which the leak check in
  // TearDown relies on.
  EXPECT_EQ(hooks_.live_blocks() > base_blocks_, true);
}

TEST_F(CacheTest, StatusWordsAndSelectedColumns) {
  Col a(1, 8), b(1, 8);
  ASSERT_EQ(create1({&a, &b}, {}), 0u);
  qodccurs *cur = nullptr;
  ASSERT_EQ(qodcfnwcurs(cache_, nullptr, 0, -1, 0, -1, &cur), 0u);
  // Set before the store, so that the new record carries 77 in its header.
  ASSERT_EQ(qodcmsrst(cache_, cur, 77), 0u);
  a.set("one");
  b.set("uno");
  const int32_t p = store({1});
  uint8_t end;
  // Cleared again, so the 77 read back below can only come from the stored record.
  ASSERT_EQ(qodcmsrst(cache_, cur, 0), 0u);
  ASSERT_EQ(qodcmrnxt(cache_, cur, 0, &end), 0u);
  uint16_t st = 0;
  ASSERT_EQ(qodcmgrst(cache_, cur, &st), 0u);
  EXPECT_EQ(st, 77);
  EXPECT_EQ(qodcmgrst(cache_, nullptr, &st), QODC_MISSING);
  // Only the second column into a part.
  char buf[9] = {};
  qodcbva pb = part(b, 0);
  pb.val_qodcbva = buf;
  // One entry for each column of the thread, in order; a null entry skips the column.
  qodcbva *sel[] = {nullptr, &pb};
  uint8_t hdr[16];
  ASSERT_EQ(qodcdrbv(cache_, qodcfthread(cache_, 0), sel, p, hdr), 0u);
  EXPECT_EQ(std::string(buf, pb.len_qodcbva), "uno");
  // The header goes into the caller's 16 bytes, with the status word at offset 12.
  EXPECT_EQ(get16(hdr, 12), 77);
}

}  // namespace
}  // namespace qo::test

namespace qo::test {
namespace {

TEST_F(CacheTest, InsertionAndChainingThroughTheEntryCalls) {
  Col a(1, 4);
  ASSERT_EQ(create1({&a}, {{part(a, 0)}}), 0u);
  a.set("a");
  store({1});
  qodcidx *idx = &cache_->thd[0].idx[0];
  ASSERT_EQ(read_page(cache_, idx, 0, 0, cache_->bufa, true), 0u);
  qodckey *k = key_of(0, 0);
  set_part_value(k->bva_qodckey[0], "b");
  int32_t child = -1, next = 7, st = 9;
  // "b" is not there yet, so the call inserts it and reports -1 in st; for a key already present
  // it reports 0, as the second call below shows.
  ASSERT_EQ(qodckins(cache_, k, 0, 0, &child, &next, &st), 0u);
  EXPECT_EQ(st, -1);
  EXPECT_EQ(next, -1);  // a last level names no next root
  ASSERT_EQ(read_page(cache_, idx, 0, 0, cache_->bufa, true), 0u);
  EXPECT_EQ(pg::entries(cache_->bufa), 2);
  set_part_value(k->bva_qodckey[0], "a");
  ASSERT_EQ(qodckins(cache_, k, 0, 0, &child, &next, &st), 0u);
  EXPECT_EQ(st, 0);
  qodcthd *t = qodcfthread(cache_, 0);
  ASSERT_EQ(qodcdrd(cache_, t, 0), 0u);
  // No record was stored by hand here: for a key that exists, the call links the chain's last
  // record to the data end, the place where the next record would go.
  EXPECT_EQ(t->chain[0], cache_->dend);
  EXPECT_EQ(qodckzdrc(cache_, 0, cache_->bufa, 5, 0), QODC_BADPAGE);
}

}  // namespace
}  // namespace qo::test

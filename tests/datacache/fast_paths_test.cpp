// The cache's fast roads against its general ones: the page search over
// byte values against the general comparison of every entry, and a cache
// whose block cache and page cache have their smallest sizes (records read
// from the file for their own bytes, index blocks coming and going at
// nearly every step) against one with room to spare.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "datacache/cache_internal.h"
#include "datacache_fixture.h"
#include "support/os_faults.h"

namespace qo::test {
namespace {

using namespace qo::datacache;

// A key of up to three level-0 parts with random byte values (few distinct
// bytes, so ties, prefixes and zero bytes are common), NULLs, both
// directions, and now and then a part the byte path must leave to the
// general comparison (a number, a wildcard).
struct RandomKey {
  std::vector<qodcbva> parts;
  std::vector<std::vector<uint8_t>> bufs;
  qodckey key{};

  RandomKey(std::mt19937 &rng, const std::vector<uint16_t> &types,
            const std::vector<uint16_t> &dirs, const std::vector<int8_t> &wild, qodccol *col)
      : parts(types.size()), bufs(types.size(), std::vector<uint8_t>(16)) {
    static const uint8_t kBytes[] = {0x00, 0x01, 'a', 'b', 0xFF};
    for (size_t j = 0; j < types.size(); ++j) {
      qodcbva &p = parts[j];
      p.col_qodcbva = col;
      p.xovtyp_qodcbva = types[j];
      p.dir_qodcbva = dirs[j];
      p.wildcard_qodcbva = wild[j];
      p.level_qodcbva = 0;
      p.val_qodcbva = bufs[j].data();
      if (rng() % 6 == 0) {
        p.valnul_qodcbva = -1;
        p.len_qodcbva = 0;
        continue;
      }
      p.len_qodcbva = types[j] == 3 ? 4 : static_cast<uint32_t>(rng() % 11);
      for (uint32_t b = 0; b < p.len_qodcbva; ++b) bufs[j][b] = kBytes[rng() % 5];
    }
    key.numbva_qodckey = static_cast<uint16_t>(parts.size());
    key.numlevsize_qodckey = 1;
    key.bva_qodckey = parts.data();
  }
};

TEST_F(CacheTest, ByteSearchAgreesWithTheGeneralComparison) {
  Col a(11, 16);
  ASSERT_EQ(create1({&a}, {{part(a, 0)}}), 0u);
  std::mt19937 rng(20261221);
  std::vector<uint8_t> page(4096), flk(256);
  int fast_shapes = 0;
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    const size_t n = 1 + rng() % 3;
    std::vector<uint16_t> types, dirs;
    std::vector<int8_t> wild;
    for (size_t j = 0; j < n; ++j) {
      const uint32_t t = rng() % 10;
      types.push_back(t < 5 ? 11 : t < 9 ? 12 : 3);
      dirs.push_back(rng() % 2 ? QODC_ASC : QODC_ASC + 1);
      wild.push_back(rng() % 12 == 0 ? 1 : 0);
    }
    // A page of random entries of the shape; the search need not find them
    // sorted to make the same probes, only the same comparisons.
    std::fill(page.begin(), page.end(), 0);
    put16(page.data(), pg::kSize, 4096);
    put16(page.data(), pg::kFree, 4096 - QODC_PAGEHDR);
    put16(page.data(), pg::kParts, static_cast<uint16_t>(n));
    const int entries = trial % 4 == 0 ? 1 : 1 + static_cast<int>(rng() % 24);
    for (int e = 0; e < entries; ++e) {
      RandomKey k(rng, types, dirs, wild, &a.c);
      const uint32_t size = packed_size(&k.key, 0);
      ASSERT_EQ(pack(cache_, &k.key, 0, flk.data()), 0u);
      append_entry(page.data(), 0, 0, 0, 0, flk.data(), size);
    }
    for (int probe = 0; probe < 40; ++probe) {
      RandomKey k(rng, types, dirs, wild, &a.c);
      int fast = 99, general = 99;
      ASSERT_EQ(search_page(cache_, &k.key, page.data(), &fast), 0u);
      ASSERT_EQ(search_page_general(cache_, &k.key, page.data(), &general), 0u);
      EXPECT_EQ(fast, general) << "probe " << probe;
    }
    bool bytes_only = true;
    for (size_t j = 0; j < n; ++j) bytes_only &= types[j] != 3 && wild[j] != 1;
    fast_shapes += bytes_only;
  }
  EXPECT_GT(fast_shapes, 100);  // the byte path was taken, not only the general one
}

// Pages of one byte value an entry, the shape of most keys: values of one
// length from 1 to 12 bytes (compared as numbers up to 8), now and then one
// shorter or longer, a NULL, both directions, sorted pages and unsorted
// ones, against the general comparison.
TEST_F(CacheTest, OnePartByteSearchAgreesWithTheGeneralComparison) {
  Col a(11, 16);
  ASSERT_EQ(create1({&a}, {{part(a, 0)}}), 0u);
  std::mt19937 rng(20261222);
  static const uint8_t kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
  std::vector<uint8_t> page(4096), flk(64);
  for (int trial = 0; trial < 600; ++trial) {
    SCOPED_TRACE(trial);
    const uint32_t len = 1 + rng() % 12;
    const uint16_t dir = rng() % 2 ? QODC_ASC : QODC_ASC + 1;
    const auto value = [&](std::vector<uint8_t> &v, int8_t &ind) {
      const uint32_t r = rng() % 16;
      ind = r == 0 ? -1 : 0;
      const uint32_t n = r == 1 ? rng() % len : r == 2 ? len + 1 + rng() % 3 : len;
      v.resize(n);
      for (auto &b : v) b = kBytes[rng() % 6];
    };
    std::vector<std::pair<std::vector<uint8_t>, int8_t>> vals(1 + rng() % 20);
    for (auto &[v, ind] : vals) value(v, ind);
    if (trial % 2) std::sort(vals.begin(), vals.end());
    std::fill(page.begin(), page.end(), 0);
    put16(page.data(), pg::kSize, 4096);
    put16(page.data(), pg::kFree, 4096 - QODC_PAGEHDR);
    put16(page.data(), pg::kParts, 1);
    const auto key_of = [&](std::vector<uint8_t> &v, int8_t ind, qodcbva &p, qodckey &k) {
      p = {};
      p.col_qodcbva = &a.c;
      p.xovtyp_qodcbva = 11;
      p.dir_qodcbva = dir;
      p.val_qodcbva = v.data();
      p.len_qodcbva = ind == -1 ? 0 : static_cast<uint32_t>(v.size());
      p.valnul_qodcbva = ind;
      k = {};
      k.numbva_qodckey = 1;
      k.numlevsize_qodckey = 1;
      k.bva_qodckey = &p;
    };
    for (auto &[v, ind] : vals) {
      qodcbva p;
      qodckey k;
      key_of(v, ind, p, k);
      ASSERT_EQ(pack(cache_, &k, 0, flk.data()), 0u);
      append_entry(page.data(), 0, 0, 0, 0, flk.data(), packed_size(&k, 0));
    }
    for (int probe = 0; probe < 30; ++probe) {
      std::vector<uint8_t> v;
      int8_t ind;
      if (probe % 3 == 0) {
        const auto &e = vals[rng() % vals.size()];
        v = e.first;
        ind = e.second;
      } else {
        value(v, ind);
      }
      qodcbva p;
      qodckey k;
      key_of(v, ind, p, k);
      int fast = 99, general = 99;
      ASSERT_EQ(search_page(cache_, &k, page.data(), &fast), 0u);
      ASSERT_EQ(search_page_general(cache_, &k, page.data(), &general), 0u);
      EXPECT_EQ(fast, general) << "probe " << probe;
    }
  }
}

// One run of stores (with repeated keys, so chains grow through records
// that left the block cache long ago), record deletes through cursors, and
// every road of reading back; its transcript is compared between caches.
class SmallCaches : public CacheTest {
 protected:
  // Recreates the block cache with n buffers (no cache may be open).
  void use_set(int n) {
    sqofdestroy(ctx_, set_);
    set_ = sqofcreate(ctx_, n);
    ASSERT_NE(set_, nullptr);
  }

  void fill(int i) {
    const uint8_t gv[2] = {static_cast<uint8_t>((i * 7) % 97), static_cast<uint8_t>(i % 3)};
    g_.set(std::string(reinterpret_cast<const char *>(gv), 2));
    s_.set(std::string(1, static_cast<char>('a' + i % 5)));
    id_.set_int(i);
    pad_.set(std::string(static_cast<size_t>(10 + i % 30), static_cast<char>('p' + i % 7)));
  }
  int32_t id() const {
    int32_t v;
    std::memcpy(&v, id_.buf.data(), 4);
    return v;
  }
  void row_line(std::vector<std::string> &out, const char *what) {
    out.push_back(std::string(what) + " " + std::to_string(id()) + " " + g_.value() + s_.value() +
                  pad_.value());
  }

  // Unmapped: the files' mappings fail, so every read goes through the
  // block cache and the page cache.
  std::vector<std::string> run(int buffers, bool smallest_pages, IndexRoad road) {
    std::vector<std::string> out;
    use_set(buffers);
    parts_store_ = {part(g_, 0), part(s_, 1)};
    EXPECT_EQ(create1_on(road, {&g_, &s_, &id_, &pad_}, {parts_store_}), 0u);
    if (smallest_pages) {
      EXPECT_EQ(make_page_cache(cache_, 0, 1), 0u);
    }
    constexpr int kRows = 1500;
    for (int i = 0; i < kRows; ++i) {
      fill(i);
      const uint16_t d = static_cast<uint16_t>(1 + i % 2);
      int32_t pos = -1;
      EXPECT_EQ(qodcmrstr(cache_, 0, &d, 1, &pos), 0u) << std::hex << newest();
      out.push_back("stored at " + std::to_string(pos));
    }
    EXPECT_GT(cache_->dend, 8 * SQOF_BLOCK);
    // Delete every 7th record of the storage order (a rewrite in place).
    qodccurs *cur = nullptr;
    EXPECT_EQ(qodcfnwcurs(cache_, nullptr, 0, -1, 0, -1, &cur), 0u);
    for (int k = 0;; ++k) {
      uint8_t end = 9;
      EXPECT_EQ(qodcmrnxt(cache_, cur, 0, &end), 0u);
      if (end) break;
      if (k % 7 == 3) {
        EXPECT_EQ(qodcmrdel(cache_, cur), 0u);
      }
    }
    EXPECT_EQ(qodcffrcurs(cache_, cur), 0u);
    // Storage order again, then every key's chain at both levels.
    EXPECT_EQ(qodcfnwcurs(cache_, nullptr, 0, -1, 0, -1, &cur), 0u);
    for (;;) {
      uint8_t end = 9;
      EXPECT_EQ(qodcmrnxt(cache_, cur, 0, &end), 0u);
      if (end) break;
      row_line(out, "order");
    }
    EXPECT_EQ(qodcffrcurs(cache_, cur), 0u);
    for (int i = 0; i < 97 * 3 * 5 && i < kRows; ++i) {
      fill(i);
      qodckey *k = key_of(0, 0);
      set_part_value(k->bva_qodckey[0], g_.value());
      set_part_value(k->bva_qodckey[1], s_.value());
      for (uint16_t level = 0; level < 2; ++level) {
        qodccurs *c2 = nullptr;
        EXPECT_EQ(qodcfnwcurs(cache_, k, 0, 0, 0, -1, &c2), 0u);
        int32_t st = -9, count = -9;
        EXPECT_EQ(qodcmksrch(cache_, c2, level, 2, &st), 0u);
        EXPECT_EQ(qodcmbcnt(cache_, c2, level, &count), 0u);
        out.push_back("key " + std::to_string(i) + " level " + std::to_string(level) + " status " +
                      std::to_string(st) + " count " + std::to_string(count));
        for (int guard = 0; st == 0 && guard < 3000; ++guard) {
          uint8_t end = 9;
          EXPECT_EQ(qodcmrnxt(cache_, c2, static_cast<uint8_t>(level), &end), 0u);
          if (end) break;
          row_line(out, "chain");
        }
        EXPECT_EQ(qodcffrcurs(cache_, c2), 0u);
      }
    }
    // Reads of a chain, each followed by a store that appends to it through
    // its last record, which the read has just brought in: the next read
    // must see the new successor.
    for (int i = 0; i < 120; ++i) {
      const int key_row = (i * 53) % 485;
      std::vector<int32_t> before = chain_ids(key_row), after;
      fill(key_row);
      id_.set_int(kRows + i);
      const uint16_t d = 2;
      int32_t pos = -1;
      EXPECT_EQ(qodcmrstr(cache_, 0, &d, 1, &pos), 0u);
      before.push_back(kRows + i);
      after = chain_ids(key_row);
      EXPECT_EQ(after, before) << "key of row " << key_row;
      out.push_back("appended " + std::to_string(after.size()));
    }
    free_keys();
    qodcfdestroy(cache_);
    cache_ = nullptr;
    return out;
  }

  // The ids of the records under row i's complete key, in chain order.
  std::vector<int32_t> chain_ids(int i) {
    std::vector<int32_t> ids;
    fill(i);
    qodckey *k = key_of(0, 0);
    set_part_value(k->bva_qodckey[0], g_.value());
    set_part_value(k->bva_qodckey[1], s_.value());
    qodccurs *c2 = nullptr;
    EXPECT_EQ(qodcfnwcurs(cache_, k, 0, 0, 0, -1, &c2), 0u);
    int32_t st = -9;
    EXPECT_EQ(qodcmksrch(cache_, c2, 1, 2, &st), 0u);
    for (int guard = 0; st == 0 && guard < 3000; ++guard) {
      uint8_t end = 9;
      EXPECT_EQ(qodcmrnxt(cache_, c2, 1, &end), 0u);
      if (end) break;
      ids.push_back(id());
    }
    EXPECT_EQ(qodcffrcurs(cache_, c2), 0u);
    return ids;
  }

  Col g_{11, 2, "g"}, s_{1, 1, "s"}, id_{3, 4, "id"}, pad_{1, 40, "pad"};
  std::vector<qodcbva> parts_store_;
};

// With the files mapped and without, index pages changed in place or
// through the page cache, the smallest caches against the default ones:
// the same transcript.
TEST_F(SmallCaches, GiveTheRowsLargeOnesGive) {
  const std::vector<std::string> roomy = run(15, false, IndexRoad::kUnmapped);
  for (const auto &[buffers, smallest, road] :
       {std::tuple{2, true, IndexRoad::kUnmapped}, std::tuple{15, false, IndexRoad::kReadMapped},
        std::tuple{2, true, IndexRoad::kReadMapped}, std::tuple{15, false, IndexRoad::kWritable},
        std::tuple{2, true, IndexRoad::kWritable}}) {
    SCOPED_TRACE(std::to_string(buffers) + (smallest ? " smallest" : " default") + ", " +
                 road_name(road));
    const std::vector<std::string> other = run(buffers, smallest, road);
    ASSERT_EQ(roomy.size(), other.size());
    for (size_t k = 0; k < roomy.size(); ++k) ASSERT_EQ(roomy[k], other[k]) << "line " << k;
  }
  // The transcript holds every live row in storage order.
  size_t order = 0;
  for (const std::string &line : roomy) order += line.rfind("order ", 0) == 0;
  EXPECT_EQ(order, 1500u - 1500u / 7);
}

}  // namespace
}  // namespace qo::test

namespace qo::test {
namespace {

// Stores that go straight to the leaf the last store of the same tree
// ended in and change leaves where the page cache holds them, against the
// same stores each taking the descent from the root (their hints cleared),
// with and without a page cache (without one every page is read into a
// buffer and written back through the block cache), and with index pages
// changed in place in a writable mapping: in every order, with repeated
// keys, keys removed between stores (leaves that lost their first or last
// entry) and pages leaving a small page cache, both files end byte for
// byte alike, and the scratch page holds the same page after every store;
// the writable mapping's file, cut back, is as long as a flushed page
// cache leaves it.  A hinted leaf without room splits there and its
// separators climb through the ancestors the hint keeps: deep trees of 2
// and 3 levels, whose leaves, inner pages and roots split again and again,
// cover that road.
class HintedStores : public CacheTest {
 protected:
  struct Outcome {
    std::vector<uint8_t> index, data;
    std::vector<std::vector<uint8_t>> scratch;
    uint64_t hinted = 0;
    int64_t index_size = 0;  // of the file, after flush_pages
  };

  static std::string two(int v) {
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
  }

  // The row for value v: level 0 "k" and v / group, then (2 levels) v %
  // group, or (3 levels) v / inner % (group / inner) and v % inner.
  struct Shape {
    int levels, group, inner;
  };

  Outcome run(const std::vector<int> &order, bool hints, bool page_cache,
              IndexRoad road = IndexRoad::kReadMapped, Shape shape = {2, 40, 0}) {
    Outcome out;
    Col a{11, 3, "a"}, b{11, 2, "b"}, c{11, 2, "c"}, id{3, 4, "id"};
    if (shape.levels == 3)
      EXPECT_EQ(create1_on(road, {&a, &b, &c, &id}, {{part(a, 0), part(b, 1), part(c, 2)}}), 0u);
    else
      EXPECT_EQ(create1_on(road, {&a, &b, &id}, {{part(a, 0), part(b, 1)}}), 0u);
    if (page_cache) {
      EXPECT_EQ(make_page_cache(cache_, 0, 8), 0u);  // pages leave it and come back
    } else {
      EXPECT_EQ(flush_pages(cache_), 0u);
      free_page_cache(cache_);
    }
    for (size_t i = 0; i < order.size(); ++i) {
      const int v = order[i];
      a.set(std::string("k") + two(v / shape.group));
      if (shape.levels == 3) {
        b.set(two(v / shape.inner % (shape.group / shape.inner)));
        c.set(two(v % shape.inner));
      } else {
        b.set(two(v % shape.group));
      }
      id.set_int(static_cast<int32_t>(i));
      if (!hints) std::memset(cache_->hints, 0, sizeof cache_->hints);
      store({static_cast<uint16_t>(shape.levels)});
      out.scratch.emplace_back(cache_->bufa, cache_->bufa + cache_->pgsize);
      if (i % 53 == 17) {
        // Remove the key of an earlier row at level 1, then at level 0.
        const int w = order[(i * 7) % (i + 1)];
        qodckey *k = key_of(0, 0);
        set_part_value(k->bva_qodckey[0], std::string("k") + two(w / shape.group));
        if (shape.levels == 3) {
          set_part_value(k->bva_qodckey[1], two(w / shape.inner % (shape.group / shape.inner)));
          set_part_value(k->bva_qodckey[2], two(w % shape.inner));
        } else {
          set_part_value(k->bva_qodckey[1], two(w % shape.group));
        }
        qodccurs *cur = nullptr;
        EXPECT_EQ(qodcfnwcurs(cache_, k, 0, 0, 0, -1, &cur), 0u);
        uint32_t moved = 0;
        EXPECT_EQ(qodcmkdel(cache_, cur, static_cast<uint16_t>(i % shape.levels), &moved), 0u);
        EXPECT_EQ(qodcffrcurs(cache_, cur), 0u);
      }
    }
    out.hinted = cache_->hinted;
    EXPECT_EQ(flush_pages(cache_), 0u);
    struct stat st {};
    EXPECT_EQ(fstat(cache_->index->file_sqofvfile->fd_sqoffile, &st), 0);
    out.index_size = st.st_size;
    out.index.resize(static_cast<size_t>(cache_->iend));
    for (int32_t at = 0; at < cache_->iend; at += 256) {
      const uint16_t n = static_cast<uint16_t>(cache_->iend - at < 256 ? cache_->iend - at : 256);
      EXPECT_EQ(fetch_page(cache_, at, out.index.data() + at, n), 0u);
    }
    out.data.resize(static_cast<size_t>(cache_->dend));
    EXPECT_EQ(data_read(cache_, 0, out.data.data(), static_cast<uint32_t>(cache_->dend)), 0u);
    free_keys();
    qodcfdestroy(cache_);
    cache_ = nullptr;
    return out;
  }
};

TEST_F(HintedStores, LeaveTheFilesTheDescentLeaves) {
  constexpr int kRows = 1600;
  std::mt19937 rng(7);
  std::vector<int> up(kRows), down(kRows), shuffled(kRows), runs(kRows);
  for (int i = 0; i < kRows; ++i) {
    up[i] = i;
    down[i] = kRows - 1 - i;
    shuffled[i] = static_cast<int>(rng() % 700);  // repeated keys: chains
    runs[i] = (i / 50) % 2 ? 1000 + i : 3000 - i;  // ascending and descending runs
  }
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (const auto &[name, order] : {std::pair{"ascending", up}, std::pair{"descending", down},
                                    std::pair{"shuffled", shuffled}, std::pair{"runs", runs}}) {
    SCOPED_TRACE(name);
    const Outcome plain = run(order, false, false);
    EXPECT_EQ(plain.hinted, 0u);
    for (const auto &[hints, page_cache, road] :
         {std::tuple{true, true, IndexRoad::kReadMapped},
          std::tuple{false, true, IndexRoad::kReadMapped},
          std::tuple{true, false, IndexRoad::kReadMapped},
          std::tuple{true, true, IndexRoad::kUnmapped},
          std::tuple{true, true, IndexRoad::kWritable},
          std::tuple{false, true, IndexRoad::kWritable},
          std::tuple{true, false, IndexRoad::kWritable}}) {
      SCOPED_TRACE(std::string(hints ? "hints" : "no hints") +
                   (page_cache ? ", page cache" : ", no page cache") + ", " + road_name(road));
      const Outcome fast = run(order, hints, page_cache, road);
      EXPECT_EQ(fast.hinted > 0, hints);
      // A flushed page cache leaves every block under the index end on
      // disk, whole; the writable mapping's file is cut back to the same.
      if (page_cache || road == IndexRoad::kWritable) {
        EXPECT_EQ(fast.index_size, (int64_t{static_cast<int64_t>(fast.index.size())} + SQOF_BLOCK - 1) /
                                       SQOF_BLOCK * SQOF_BLOCK);
      }
      EXPECT_TRUE(fast.index == plain.index) << "index files differ";
      EXPECT_TRUE(fast.data == plain.data) << "data files differ";
      ASSERT_EQ(fast.scratch.size(), plain.scratch.size());
      for (size_t i = 0; i < fast.scratch.size(); ++i)
        ASSERT_TRUE(fast.scratch[i] == plain.scratch[i]) << "scratch page after store " << i;
    }
  }
}

TEST_F(HintedStores, SplitDeepTreesAsTheDescentSplitsThem) {
  constexpr int kRows = 3000;
  std::vector<int> up(kRows), down(kRows), mixed(kRows), pairs(kRows);
  for (int i = 0; i < kRows; ++i) {
    up[i] = i;
    down[i] = kRows - 1 - i;
    mixed[i] = i % 2 ? i / 2 : kRows - i / 2;   // two runs interleaved, one climbing, one falling
    pairs[i] = (i % 2 ? 1 : 0) * 17 + i / 2 * 3;  // two ascending runs close together
  }
  const std::pair<const char *, Shape> shapes[] = {
      {"2 levels, one tree of 3000", {2, 4000, 0}},
      {"2 levels, trees of 600", {2, 600, 0}},
      {"3 levels, trees of 250", {3, 1000, 250}},
      {"3 levels, one tree of 3000", {3, 4000, 4000}}};
  for (const auto &[shape_name, shape] : shapes) {
    SCOPED_TRACE(shape_name);
    for (const auto &[name, order] : {std::pair{"ascending", up}, std::pair{"descending", down},
                                      std::pair{"interleaved", mixed}, std::pair{"pairs", pairs}}) {
      SCOPED_TRACE(name);
      const Outcome plain = run(order, false, true, IndexRoad::kReadMapped, shape);
      for (IndexRoad road : {IndexRoad::kReadMapped, IndexRoad::kWritable}) {
        SCOPED_TRACE(road_name(road));
        const Outcome fast = run(order, true, true, road, shape);
        EXPECT_GT(fast.hinted, 0u);
        EXPECT_TRUE(fast.index == plain.index) << "index files differ";
        EXPECT_TRUE(fast.data == plain.data) << "data files differ";
        ASSERT_EQ(fast.scratch.size(), plain.scratch.size());
        for (size_t i = 0; i < fast.scratch.size(); ++i)
          ASSERT_TRUE(fast.scratch[i] == plain.scratch[i]) << "scratch page after store " << i;
      }
    }
  }
}

// A store links its record to the previous one from the header kept when
// that record was written, instead of reading it back.  The data file must
// come out byte for byte as when every link reads the header: with the
// newest record rewritten between stores (its status changed), a second
// thread storing in between (so a link finds the header it wants dropped),
// records moved part by part, and the direct record store.
class KeptHeaders : public CacheTest {
 protected:
  struct Files {
    std::vector<uint8_t> data;
    std::vector<std::vector<uint8_t>> hdrs;
    std::vector<int32_t> ends;
  };
  Files run(bool reread) {
    colptrs_ = {&g_.c, &s_.c, &id_.c, &n_.c};
    parts_ = {{part(g_, 0), part(s_, 1)}};
    idxd_ = {qodcidxd{}};
    idxd_[0].kind_qodcidxd = QODC_RANDOM;
    idxd_[0].nbva_qodcidxd = 2;
    idxd_[0].bva_qodcidxd = parts_[0].data();
    qodcthdd t0{3, 1, colptrs_.data(), idxd_.data()};
    qodcthdd t1{1, 0, colptrs_.data() + 3, nullptr};
    EXPECT_EQ(create({t0, t1}), 0u);
    Files f;
    if (!cache_) return f;
    EXPECT_FALSE(cache_->thd[1].fixed);  // moved part by part
    int32_t last0 = -1;
    long kept = 0;
    for (int i = 0; i < 60; ++i) {
      if (reread) cache_->headat[0] = cache_->headat[1] = 0;
      g_.set(std::string(1, static_cast<char>('a' + i % 7)));
      s_.set(std::to_string(i % 3));
      id_.set_int(i);
      uint16_t d = static_cast<uint16_t>(1 + i % 2);
      int32_t pos = -1;
      EXPECT_EQ(qodcmrstr(cache_, 0, &d, 1, &pos), 0u) << std::hex << newest();
      last0 = pos;
      kept += cache_->headat[0] != 0 || cache_->headat[1] != 0;
      if (i % 3 == 0) {
        if (reread) cache_->headat[0] = cache_->headat[1] = 0;
        n_.set(std::string(static_cast<size_t>(i * 7 % 50), 'n'));
        uint16_t d1 = static_cast<uint16_t>(i % 4);
        EXPECT_EQ(qodcmrstr(cache_, 1, &d1, 1, &pos), 0u) << std::hex << newest();
      }
      if (i % 5 == 4) {
        // Rewrite thread 0's newest record with another status word.
        qodcthd *t = qodcfthread(cache_, 0);
        EXPECT_EQ(qodcdrd(cache_, t, last0), 0u);
        put16(t->hdr, 12, static_cast<uint16_t>(100 + i));
        EXPECT_EQ(qodcdupd(cache_, t, last0), 0u) << std::hex << newest();
      }
      if (i % 11 == 10) {
        if (reread) cache_->headat[0] = cache_->headat[1] = 0;
        n_.set("direct");
        EXPECT_EQ(qodcdstr(cache_, qodcfthread(cache_, 1)), 0u) << std::hex << newest();
      }
    }
    if (!reread) {
      EXPECT_GT(kept, 0);
    }
    f.data.resize(static_cast<size_t>(cache_->dend));
    EXPECT_EQ(qo::datacache::data_read(cache_, 0, f.data.data(), cache_->dend), 0u);
    for (uint16_t t = 0; t < 2; ++t) {
      const qodcthd &th = cache_->thd[t];
      f.hdrs.emplace_back(th.hdr, th.hdr + QODC_RECHDR);
      f.ends.push_back(th.first);
      f.ends.push_back(th.last);
      f.ends.push_back(th.nrec);
    }
    qodcfdestroy(cache_);
    cache_ = nullptr;
    return f;
  }
  Col g_{1, 4, "g"}, s_{1, 4, "s"}, id_{3, 4, "id"}, n_{1, 70000, "n"};
};

TEST_F(KeptHeaders, LinkAsARereadLinks) {
  const Files fast = run(false);
  const Files plain = run(true);
  ASSERT_FALSE(plain.data.empty());
  EXPECT_TRUE(fast.data == plain.data) << "data files differ";
  EXPECT_EQ(fast.hdrs, plain.hdrs);
  EXPECT_EQ(fast.ends, plain.ends);
}

}  // namespace
}  // namespace qo::test

// Fault sweeps: the Nth allocation fails (once, and from then on) during
// creation, cursor creation and copies, key copies, blob reads and
// splitting stores; the Nth read or write of the system fails during stores
// that split pages, key removal and blob writes, and the Nth open or close
// during creation and destruction.  Each failure must give the code of what
// failed, leave no memory, descriptor or file behind, and leave a cache in
// which every later call gives a code or a row exactly as it was stored.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datacache/cache_internal.h"
#include "datacache_fixture.h"
#include "support/os_faults.h"

namespace qo::test {
namespace {

using namespace qo::datacache;

int open_fds() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

class CacheFaults : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    // A small block cache, so that stores read and write the files often.
    sqofdestroy(ctx_, set_);
    set_ = sqofcreate(ctx_, 2);
    ASSERT_NE(set_, nullptr);
    base_blocks_ = hooks_.live_blocks();
    base_fds_ = open_fds();
  }

  // Two threads: the first with a two-level and a one-level index, the
  // second with one index over a binary column.
  uint32_t create_many() {
    parts_ = {{part(g_, 0), part(s_, 1)}, {part(id_, 0, 20)}, {part(b_, 0)}};
    idxd_.clear();
    for (auto &p : parts_) {
      qodcidxd d{};
      d.nbva_qodcidxd = static_cast<uint16_t>(p.size());
      d.bva_qodcidxd = p.data();
      idxd_.push_back(d);
    }
    colptrs_ = {&g_.c, &s_.c, &id_.c, &b_.c};
    qodcthdd t0{3, 2, colptrs_.data(), idxd_.data()};
    qodcthdd t1{1, 1, colptrs_.data() + 3, idxd_.data() + 2};
    return create({t0, t1});
  }

  // create_many on the given road: the files mapped, the index file's
  // pages changed in place or through the page cache, or (mmap failing)
  // read through the block cache and the page cache only.
  uint32_t create_many(OsFaults &os, IndexRoad road) {
    pick_road(os, road);
    const uint32_t rc = create_many();
    os.disarm();
    if (rc == 0) {
      EXPECT_TRUE(on_road(cache_, road)) << road_name(road);
    }
    return rc;
  }

  // The values of row i.
  void fill(int i) {
    char g[8], s[8];
    std::snprintf(g, sizeof g, "%04d", (i * 37) % 211);
    std::snprintf(s, sizeof s, "%d", i % 3);
    g_.set(g);
    s_.set(s);
    id_.set_int(i);
  }
  int32_t loaded_id() const {
    int32_t v;
    std::memcpy(&v, id_.buf.data(), 4);
    return v;
  }
  // True when the loaded columns are exactly row i's.
  bool loaded_is_row(int i) {
    const std::string g = g_.value(), s = s_.value();
    fill(i);
    return g == g_.value() && s == s_.value();
  }

  // A cursor on the first index keyed by row i's complete key, or the
  // code qodcfnwcurs gave.
  uint32_t row_cursor(int i, qodccurs **out) {
    fill(i);
    qodckey *k = key_of(0, 0);
    set_part_value(k->bva_qodckey[0], g_.value());
    set_part_value(k->bva_qodckey[1], s_.value());
    *out = nullptr;
    return qodcfnwcurs(cache_, k, 0, 0, 0, -1, out);
  }

  uint32_t store_row(int i) {
    fill(i);
    uint16_t d[2] = {2, 1};
    int32_t pos;
    return qodcmrstr(cache_, 0, d, 1, &pos);
  }

  // Every road gives a code or a row exactly as stored: the storage order,
  // and a search by the key of every row whose store was tried.
  void check_rows(const std::vector<int> &stored, int tried) {
    qodccurs *cur = nullptr;
    if (qodcfnwcurs(cache_, nullptr, 0, -1, 0, -1, &cur) == 0) {
      for (size_t k = 0; k < stored.size() + 5; ++k) {
        uint8_t end = 9;
        if (qodcmrnxt(cache_, cur, 0, &end) != 0 || end) break;
        const int id = loaded_id();
        EXPECT_TRUE(loaded_is_row(id)) << "storage order gave a mixed row " << id;
      }
      qodcffrcurs(cache_, cur);
    }
    for (int i = 0; i < tried; ++i) {
      qodccurs *c2 = nullptr;
      if (row_cursor(i, &c2) != 0) continue;
      int32_t st = -1;
      if (qodcmksrch(cache_, c2, 1, 2, &st) == 0 && st == 0) {
        for (int guard = 0; guard < 50; ++guard) {
          uint8_t end = 9;
          if (qodcmrnxt(cache_, c2, 1, &end) != 0 || end) break;
          const int id = loaded_id();
          const std::string g = g_.value();
          EXPECT_TRUE(loaded_is_row(id)) << "a search gave a mixed row " << id;
          fill(i);
          EXPECT_EQ(g, g_.value()) << "the search for row " << i << " gave row " << id;
        }
      }
      qodcffrcurs(cache_, c2);
    }
    free_keys();
  }

  // Every stored row is found, exactly once, in storage order and by its key.
  void expect_every_row(const std::vector<int> &stored) {
    std::vector<int> seen;
    qodccurs *cur = nullptr;
    ASSERT_EQ(qodcfnwcurs(cache_, nullptr, 0, -1, 0, -1, &cur), 0u);
    for (size_t k = 0; k < stored.size() + 5; ++k) {
      uint8_t end = 9;
      ASSERT_EQ(qodcmrnxt(cache_, cur, 0, &end), 0u) << std::hex << newest();
      if (end) break;
      seen.push_back(loaded_id());
    }
    qodcffrcurs(cache_, cur);
    EXPECT_EQ(seen, stored);
    for (int i : stored) {
      qodccurs *c2 = nullptr;
      ASSERT_EQ(row_cursor(i, &c2), 0u);
      int32_t st = -1;
      ASSERT_EQ(qodcmksrch(cache_, c2, 1, 2, &st), 0u) << std::hex << newest();
      int found = 0;
      for (int guard = 0; st == 0 && guard < 50; ++guard) {
        uint8_t end = 9;
        ASSERT_EQ(qodcmrnxt(cache_, c2, 1, &end), 0u);
        if (end) break;
        if (loaded_id() == i) ++found;
      }
      EXPECT_EQ(found, 1) << "row " << i;
      qodcffrcurs(cache_, c2);
    }
    free_keys();
  }

  void expect_clean(const char *what, long n) {
    EXPECT_EQ(hooks_.live_blocks(), base_blocks_) << what << " at " << n;
    EXPECT_EQ(files(), 0u) << what << " at " << n;
    EXPECT_EQ(open_fds(), base_fds_) << what << " at " << n;
  }

  Col g_{1, 6, "g"}, s_{1, 3, "s"}, id_{3, 4, "id"}, b_{11, 8, "b"};
  int base_fds_ = 0;
};

TEST_F(CacheFaults, AFailedAllocationInCreationLeavesNothing) {
  for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn}) {
    for (long n = 1;; ++n) {
      hooks_.fail_at(n, mode);
      cache_ = reinterpret_cast<qodccache *>(0x1);  // must stay untouched
      qodccache *const sentinel = cache_;
      const uint32_t rc = create_many();
      const bool fired = hooks_.fired();
      hooks_.disarm();
      if (!fired) {
        ASSERT_EQ(rc, 0u);
        qodcfdestroy(cache_);
        cache_ = nullptr;
        break;
      }
      ASSERT_NE(rc, 0u) << n;
      EXPECT_EQ(rc, newest()) << n;
      EXPECT_EQ(cache_, sentinel) << n;
      cache_ = nullptr;
      expect_clean("creation", n);
      ASSERT_LT(n, 5000);
    }
  }
}

TEST_F(CacheFaults, FailedAllocationsInCursorsCopiesAndReadsLeaveNothing) {
  ASSERT_EQ(create_many(), 0u);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(store_row(i), 0u);
  int32_t blob = -1;
  ASSERT_EQ(qodcmsfpblb(cache_, "blobdata", 8, &blob), 0u);
  qodccurs *src = nullptr;
  ASSERT_EQ(qodcfnwcurs(cache_, nullptr, 0, 0, 0, -1, &src), 0u);
  struct Op {
    const char *what;
    std::function<uint32_t(std::vector<void *> &)> run;
  };
  std::vector<Op> ops = {
      {"a cursor without key",
       [&](std::vector<void *> &made) {
         qodccurs *c = nullptr;
         const uint32_t rc = qodcfnwcurs(cache_, nullptr, 0, 0, 0, -1, &c);
         if (!rc) made.push_back(c);
         return rc;
       }},
      {"a cursor with a key",
       [&](std::vector<void *> &made) {
         qodccurs *c = nullptr;
         const uint32_t rc = qodcfnwcurs(cache_, src->key_qodccurs, 0, 0, 0, -1, &c);
         if (!rc) made.push_back(c);
         return rc;
       }},
      {"a cursor copy",
       [&](std::vector<void *> &made) {
         qodccurs *c = nullptr;
         const uint32_t rc = qodcfcpcurs(cache_, src, &c);
         if (!rc) made.push_back(c);
         return rc;
       }},
      {"a key copy",
       [&](std::vector<void *> &made) {
         qodckey *k = reinterpret_cast<qodckey *>(0x1);
         const uint32_t rc = qodckncpy(cache_, src->key_qodccurs, &k);
         if (!rc) {
           qodcfrky(cache_, k, 1);
         } else {
           EXPECT_EQ(k, nullptr);
         }
         return rc;
       }},
      {"a blob read",
       [&](std::vector<void *> &made) {
         void *d = nullptr;
         uint32_t len = 0;
         const uint32_t rc = qodcmrfpblb(cache_, blob, &d, &len);
         if (!rc) ctx_->free_qoxctx(ctx_, d);
         return rc;
       }},
      {"a full scan",
       [&](std::vector<void *> &) {
         int32_t found;
         return qodcmpksrch(cache_, 0, 0, src->key_qodccurs, &found);
       }},
  };
  for (size_t o = 0; o < ops.size(); ++o) {
    for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn}) {
      for (long n = 1;; ++n) {
        std::vector<void *> made;
        const size_t before = hooks_.live_blocks();
        hooks_.fail_at(n, mode);
        const uint32_t rc = ops[o].run(made);
        const bool fired = hooks_.fired();
        hooks_.disarm();
        if (!fired) {
          ASSERT_EQ(rc, 0u) << ops[o].what;
          break;
        }
        ASSERT_NE(rc, 0u) << ops[o].what << " " << n;
        EXPECT_EQ(rc, newest()) << ops[o].what;
        EXPECT_EQ(hooks_.live_blocks(), before) << ops[o].what << " at " << n;
        ASSERT_LT(n, 200);
      }
    }
  }
  // Cursors made by the successful runs go to their pool; release them.
  for (qodccurs *c = cache_->curs; c;) {
    qodccurs *next = c->link_qodccurs;
    qodcffrcurs(cache_, c);
    c = next;
  }
}

// With the files mapped (reads of bytes on disk make no call that can
// fail; writes still can, of the index file only where its pages are not
// changed in place) and with mapping failing, where every read of the file
// is a call.
constexpr IndexRoad kRoads[] = {IndexRoad::kUnmapped, IndexRoad::kReadMapped, IndexRoad::kWritable};

TEST_F(CacheFaults, FailedReadsAndWritesLeaveEveryRowAsStored) {
  OsFaults os;
  for (IndexRoad road : kRoads)
  for (long n = 1;; ++n) {
    SCOPED_TRACE(road_name(road));
    ASSERT_EQ(create_many(os, road), 0u);
    // A page cache of 8 pages (two blocks), so that pages go to and come from the file.
    ASSERT_EQ(make_page_cache(cache_, 0, 8), 0u);
    std::vector<int> stored;
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(store_row(i), 0u);
      stored.push_back(i);
    }
    os.fail_at(n, FaultMode::kOnce, {OsCall::pread, OsCall::pwrite}, EIO);
    uint32_t first_code = 0;
    for (int i = 12; i < 70; ++i) {
      const uint32_t rc = store_row(i);
      if (!rc) {
        stored.push_back(i);
      } else if (!first_code) {
        first_code = rc;
        EXPECT_EQ(rc, newest());
        EXPECT_TRUE(rc == SQOF_READERR || rc == SQOF_WRITEERR) << std::hex << rc;
      }
    }
    {
      qodccurs *cur = nullptr;
      fill(33);
      if (qodcfnwcurs(cache_, nullptr, 0, 0, 0, -1, &cur) == 0) {
        uint32_t moved;
        qodcmkdel(cache_, cur, 0, &moved);
        qodcffrcurs(cache_, cur);
      }
      int32_t pos = -1;
      qodcmsfpblb(cache_, "0123456789", 10, &pos);
    }
    const bool fired = os.fired();
    os.disarm();
    check_rows(stored, 70);
    qodcfdestroy(cache_);
    cache_ = nullptr;
    expect_clean("read or write", n);
    if (!fired) break;
    ASSERT_LT(n, 3000);
    if (n > 60) n += 6;  // past the creation and the first splits, every 7th call
  }
}

// A data file many times the two-block block cache and a page cache of its
// smallest size: record reads go to the file for their own bytes and index
// blocks leave the page cache by their own writes.  A read or write failing
// once, or from then on, during stores and the searches that follow loses
// no row and never gives another row's values.
TEST_F(CacheFaults, FailedReadsAndWritesAroundTheBlockCacheLoseNoRow) {
  OsFaults os;
  constexpr int kBefore = 300, kTried = 340;
  for (IndexRoad road : kRoads)
  for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn}) {
    const long stride = mode == FaultMode::kOnce ? 5 : 23;
    for (long n = 1;; n += stride) {
      SCOPED_TRACE(n);
      SCOPED_TRACE(road_name(road));
      ASSERT_EQ(create_many(os, road), 0u);
      ASSERT_EQ(make_page_cache(cache_, 0, 1), 0u);
      std::vector<int> stored;
      for (int i = 0; i < kBefore; ++i) {
        ASSERT_EQ(store_row(i), 0u);
        stored.push_back(i);
      }
      ASSERT_GT(cache_->dend, 4 * SQOF_BLOCK);  // twice the block cache
      os.fail_at(n, mode, {OsCall::pread, OsCall::pwrite}, EIO);
      uint32_t first_code = 0;
      for (int i = kBefore; i < kTried; ++i) {
        const uint32_t rc = store_row(i);
        if (!rc) {
          stored.push_back(i);
        } else {
          EXPECT_EQ(rc, newest());
          if (!first_code) {
            first_code = rc;
            EXPECT_TRUE(rc == SQOF_READERR || rc == SQOF_WRITEERR) << std::hex << rc;
          }
        }
      }
      // Searches that read records from the file while faults are armed.
      for (int i = 0; i < 40; ++i) {
        const int row = (i * 97) % kBefore;
        qodccurs *c2 = nullptr;
        if (row_cursor(row, &c2) != 0) continue;
        int32_t st = -1;
        if (qodcmksrch(cache_, c2, 1, 2, &st) == 0 && st == 0) {
          uint8_t end = 9;
          if (qodcmrnxt(cache_, c2, 1, &end) == 0 && !end) {
            EXPECT_EQ(loaded_id(), row);
            EXPECT_TRUE(loaded_is_row(row));
          }
        }
        qodcffrcurs(cache_, c2);
      }
      free_keys();
      const bool fired = os.fired();
      os.disarm();
      check_rows(stored, kTried);
      if (mode == FaultMode::kOnce) expect_every_row(stored);
      qodcfdestroy(cache_);
      cache_ = nullptr;
      expect_clean("read or write around the block cache", n);
      if (!fired) break;
      ASSERT_LT(n, 20000);
    }
  }
}

// Where index pages are changed in place, a store first gives every page
// it may write its place in the file; a file system that cannot allocate
// it (fallocate failing once, or from then on) fails the store with the
// code of a failed write before anything changed: both files, both ends
// and every row as they were, and the next store (once the failure has
// passed) succeeds: no page is left reserved and named but never written.
// The file is cut back to its pages before each store, so that each one
// must ask for its extent again.
TEST_F(CacheFaults, AFailedReservationFailsTheStoreBeforeAnythingChanges) {
  OsFaults os;
  struct Files {
    int32_t iend, dend;
    std::vector<uint8_t> index, data;
    bool operator==(const Files &) const = default;
  };
  const auto files_now = [&] {
    Files f{cache_->iend, cache_->dend, std::vector<uint8_t>(static_cast<size_t>(cache_->iend)),
            std::vector<uint8_t>(static_cast<size_t>(cache_->dend))};
    for (int32_t at = 0; at < f.iend; at += 256) {
      const uint16_t n = static_cast<uint16_t>(f.iend - at < 256 ? f.iend - at : 256);
      EXPECT_EQ(fetch_page(cache_, at, f.index.data() + at, n), 0u);
    }
    EXPECT_EQ(data_read(cache_, 0, f.data.data(), static_cast<uint32_t>(f.dend)), 0u);
    return f;
  };
  for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn}) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(n);
      ASSERT_EQ(create_many(os, IndexRoad::kWritable), 0u);
      std::vector<int> stored;
      for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(store_row(i), 0u);
        stored.push_back(i);
      }
      os.fail_at(n, mode, {OsCall::fallocate}, ENOSPC);
      int failed = 0;
      for (int i = 12; i < 70; ++i) {
        ASSERT_EQ(flush_pages(cache_), 0u);
        const Files before = files_now();
        const uint32_t rc = store_row(i);
        if (!rc) {
          stored.push_back(i);
          continue;
        }
        ++failed;
        EXPECT_EQ(rc, SQOF_WRITEERR) << std::hex << rc;
        EXPECT_EQ(rc, newest());
        EXPECT_TRUE(files_now() == before) << "store " << i << " changed the files";
      }
      const bool fired = os.fired();
      os.disarm();
      if (fired && mode == FaultMode::kOnce) {
        EXPECT_EQ(failed, 1);
      }
      if (fired && mode == FaultMode::kFromThenOn) {
        EXPECT_EQ(failed, 70 - 12 - (n - 1));
      }
      EXPECT_EQ(store_row(70), 0u) << std::hex << newest();
      stored.push_back(70);
      expect_every_row(stored);
      check_rows(stored, 71);
      qodcfdestroy(cache_);
      cache_ = nullptr;
      expect_clean("reservation", n);
      if (!fired) break;
      ASSERT_LT(n, 200);
    }
  }
}

TEST_F(CacheFaults, FailedOpensAndClosesLeaveNothing) {
  OsFaults os;
  for (long n = 1;; ++n) {
    os.fail_at(n, FaultMode::kOnce, {OsCall::open, OsCall::close}, EMFILE);
    const uint32_t rc = create_many();
    if (!rc) {
      store_row(1);
      qodcfdestroy(cache_);
    } else {
      EXPECT_EQ(rc, newest());
    }
    cache_ = nullptr;
    const bool fired = os.fired();
    os.disarm();
    expect_clean("open or close", n);
    if (!fired) break;
    ASSERT_LT(n, 100);
  }
}

}  // namespace
}  // namespace qo::test

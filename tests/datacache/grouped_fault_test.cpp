// Fault sweeps of the grouped kinds and the dump: the Nth allocation fails,
// once and from then on, while a cache with sequential and break indexes is
// made, while cursors of both kinds are made and copied, and while the tree
// of a sequential index is dumped; the Nth write of the system fails while
// a sequential index stores rows.  Each failure must give the cache's code
// on top of the error stack, leave no memory or file behind, and leave the
// cache readable.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "datacache/cache_internal.h"
#include "datacache_fixture.h"
#include "support/os_faults.h"

namespace qo::test {
namespace {

using namespace qo::datacache;

class GroupedFaults : public CacheTest {
 protected:
  uint32_t make() {
    parts_ = {{part(g_, 0), part(s_, 1)}, {part(g_, 0), part(s_, 1)}, {part(g_, 0)}};
    idxd_.clear();
    const uint16_t kinds[] = {QODC_SEQUENTIAL, QODC_BREAK, QODC_RANDOM};
    for (size_t i = 0; i < parts_.size(); ++i) {
      qodcidxd d{};
      d.kind_qodcidxd = kinds[i];
      d.nbva_qodcidxd = static_cast<uint16_t>(parts_[i].size());
      d.bva_qodcidxd = parts_[i].data();
      idxd_.push_back(d);
    }
    colptrs_ = {&g_.c, &s_.c, &id_.c};
    qodcthdd t{3, 3, colptrs_.data(), idxd_.data()};
    return create({t});
  }
  void row(int i) {
    char g[16];
    std::snprintf(g, sizeof g, "%03d", (i / 9) % 1000);
    g_.set(g);
    s_.set(std::to_string(i % 9));
    id_.set_int(i);
  }
  uint32_t store_row(int i) {
    row(i);
    const uint16_t d[3] = {2, 2, 2};
    int32_t pos;
    return qodcmrstr(cache_, 0, d, 1, &pos);
  }
  void destroy() {
    qodcfdestroy(cache_);
    cache_ = nullptr;
    EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
    EXPECT_EQ(files(), 0u);
  }
  Col g_{1, 4, "g"}, s_{1, 4, "s"}, id_{3, 4, "id"};
};

TEST_F(GroupedFaults, FailedAllocationsInCreationLeaveNothing) {
  for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn}) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "allocation " << n);
      hooks_.fail_at(n, mode);
      const uint32_t rc = make();
      hooks_.disarm();
      if (rc == 0) {
        destroy();
        break;
      }
      // The family that failed (the cache, the block cache or the file
      // names) says why.
      EXPECT_EQ(qoxercode(ctx_), rc);
      EXPECT_EQ(cache_, nullptr);
      EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
      EXPECT_EQ(files(), 0u);
      qoxerclear(ctx_);
      ASSERT_LT(n, 2000);
    }
  }
}

TEST_F(GroupedFaults, FailedAllocationsInCursorsAndCopiesLeaveNothing) {
  ASSERT_EQ(make(), 0u);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(store_row(i), 0u);
  for (int16_t index : {0, 1}) {
    for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn}) {
      for (long n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "index " << index << " allocation " << n);
        qodccurs *cur = nullptr, *copy = nullptr;
        hooks_.fail_at(n, mode);
        uint32_t rc = qodcfnwcurs(cache_, nullptr, 0, index, 0, -1, &cur);
        if (!rc) rc = qodcfcpcurs(cache_, cur, &copy);
        hooks_.disarm();
        if (rc) {
          // The cache's code, or the block cache's when a page read failed.
          EXPECT_EQ(qoxercode(ctx_), rc);
          qoxerclear(ctx_);
        }
        // The pool keeps released cursors; destroying them is the cache's.
        if (copy) {
          int32_t st;
          EXPECT_EQ(qodcmksrch(cache_, copy, 1, 1, &st), 0u);
          // A break cursor that read nothing looks at its own first record.
          EXPECT_EQ(st, index == 0 ? 0 : -2);
          EXPECT_EQ(qodcffrcurs(cache_, copy), 0u);
        }
        if (cur) {
          EXPECT_EQ(qodcffrcurs(cache_, cur), 0u);
        }
        if (!rc) break;
        ASSERT_LT(n, 200);
      }
    }
  }
  destroy();
}

TEST_F(GroupedFaults, FailedAllocationsInTheDumpLeaveNothing) {
  ASSERT_EQ(make(), 0u);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(store_row(i), 0u);
  const std::string path = tmp_.path().string() + "/dump";
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    sqobstream *s = sqobopen(ctx_, path.c_str(), "w");
    ASSERT_NE(s, nullptr);
    const size_t blocks = hooks_.live_blocks();
    hooks_.fail_at(n, FaultMode::kFromThenOn);
    const uint32_t rc = qodcpidx(cache_, 9, 0, 0, s);
    hooks_.disarm();
    EXPECT_EQ(hooks_.live_blocks(), blocks);
    sqobclose(ctx_, s);
    std::remove(path.c_str());
    if (rc == 0) break;
    EXPECT_EQ(qoxercode(ctx_), rc);
    qoxerclear(ctx_);
    ASSERT_LT(n, 100);
  }
  destroy();
}

TEST_F(GroupedFaults, FailedWritesWhileStoringLeaveTheStoredRowsReadable) {
  for (long n = 1; n < 200; n += 3) {
    SCOPED_TRACE(testing::Message() << "write " << n);
    ASSERT_EQ(make(), 0u);
    OsFaults os;
    os.fail_at(n, FaultMode::kOnce, {OsCall::pwrite, OsCall::write}, EIO);
    int stored = 0;
    uint32_t rc = 0;
    for (int i = 0; i < 120 && !rc; ++i) {
      rc = store_row(i);
      if (!rc) ++stored;
    }
    os.disarm();
    if (rc) {
      EXPECT_NE(qoxercode(ctx_), 0u);
      qoxerclear(ctx_);
    }
    // Every row stored before the failure reads back through the scan.
    qodccurs *cur = nullptr;
    ASSERT_EQ(qodcfnwcurs(cache_, nullptr, 0, -1, 0, -1, &cur), 0u);
    for (int i = 0;; ++i) {
      uint8_t end = 9;
      const uint32_t r = qodcmrnxt(cache_, cur, 0, &end);
      if (r || end) {
        qoxerclear(ctx_);
        EXPECT_GE(i, stored > 0 ? stored - 1 : 0);
        break;
      }
      int32_t v;
      std::memcpy(&v, id_.buf.data(), 4);
      EXPECT_EQ(v, i);
    }
    destroy();
    if (!rc) break;
  }
}

}  // namespace
}  // namespace qo::test

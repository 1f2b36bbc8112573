// The paging heap under failing allocations: the Nth allocate or
// reallocate call of the hooks fails, once or from then on, for every N,
// across create (with its own descriptor set and with the caller's) and
// across each paging step that allocates: allocation, swap-out, read-back,
// resize and compaction.  After each case every handle reads back equal to
// the model (a block that could not be read back is still paged out and
// reads back intact once the fault is gone), a code is on the error stack,
// and after qovdestroy no memory, no descriptor and no file is left.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "memory/vheap_support.h"

namespace qo::test {
namespace {

bool has_failure_code(qoxctx *ctx) {
  return has_code(ctx, QOV_FAILED) || has_code(ctx, QOXNM_ALLOC) || has_code(ctx, QOXNM_REALLOC);
}

struct CreateCase {
  const char *what;
  bool paging;
  bool callers_set;
};
void PrintTo(const CreateCase &c, std::ostream *os) { *os << c.what; }

class VheapCreateSweep : public VheapTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(VheapCreateSweep, EveryFailureLeavesNothingBehind) {
  const CreateCase &c = GetParam();
  sqofset *set = nullptr;
  if (c.callers_set) {
    set = sqofcreate(ctx_, 4);
    ASSERT_NE(set, nullptr);
  }
  const size_t blocks = hooks_.live_blocks();
  const size_t fds = open_fds();
  for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn}) {
    bool made = false;
    for (long n = 1; !made && n < 200; ++n) {
      SCOPED_TRACE(n);
      qoxerclear(ctx_);
      HeapSettings cfg;
      cfg.paging = c.paging;
      cfg.fdset = set;
      const qovattr a = attr_of(cfg);
      hooks_.fail_at(n, mode);
      qovheap *heap = qovcreate(ctx_, &a);
      const bool fired = hooks_.fired();
      hooks_.disarm();
      if (heap) {
        EXPECT_FALSE(fired && mode == FaultMode::kFromThenOn);
        made = !fired;
        EXPECT_EQ(qovdestroy(heap), 0u);
      } else {
        EXPECT_TRUE(fired);
        EXPECT_TRUE(has_failure_code(ctx_));
      }
      EXPECT_EQ(hooks_.live_blocks(), blocks);
      EXPECT_EQ(open_fds(), fds);
      EXPECT_EQ(files_in(dir_holder_.path()), 0u);
    }
    EXPECT_TRUE(made);
  }
  if (set) {
    // The caller's set is never destroyed by the heap and still works.
    qoxerclear(ctx_);
    EXPECT_EQ(set->free_sqofset != nullptr || set->nbufs_sqofset > 0, true);
    EXPECT_EQ(sqofdestroy(ctx_, set), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Create, VheapCreateSweep,
                         ::testing::Values(CreateCase{"resident", false, false},
                                           CreateCase{"own_set", true, false},
                                           CreateCase{"callers_set", true, true}),
                         [](const auto &info) { return std::string(info.param.what); });

// A heap in a known state: three blocks paged out (small, large, small in
// chain order), two
// resident blocks filling most of both segments, and a page file whose next
// append passes the limit, so that every step below compacts.
class VheapStepSweep : public VheapTest {
 protected:
  struct Built {
    std::map<qovhdl *, std::vector<uint8_t>> model;
    qovhdl *s1, *large, *s2, *r1, *r2;
  };

  void put(Built &b, qovhdl *h, uint8_t seed) {
    auto *p = static_cast<uint8_t *>(qovderef(heap_, h));
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> &m = b.model[h];
    m.resize(h->size_qovhdl);
    for (uint32_t i = 0; i < h->size_qovhdl; ++i) p[i] = m[i] = static_cast<uint8_t>(seed + i * 13);
  }

  void build(Built &b) {
    HeapSettings cfg;
    cfg.nseg = 2;
    cfg.maxblk = 1000;
    cfg.pflimit = 0;
    ASSERT_NE(make(cfg), nullptr);
    b.s1 = qovalloc(heap_, 64);
    b.large = qovalloc(heap_, 600);
    b.s2 = qovalloc(heap_, 64);
    ASSERT_TRUE(b.s1 && b.large && b.s2);
    put(b, b.s1, 1);
    put(b, b.large, 2);
    put(b, b.s2, 3);
    // Out of chain order, so that compaction moves every block.
    ASSERT_EQ(qovhpurge(heap_, b.large), 0u);
    ASSERT_EQ(qovhpurge(heap_, b.s1), 0u);
    ASSERT_EQ(qovhpurge(heap_, b.s2), 0u);
    ASSERT_EQ(b.s1->addr_qovhdl, 617u);
    ASSERT_EQ(heap_->pfend_qovheap, 753u);
    b.r1 = qovalloc(heap_, 500);
    b.r2 = qovalloc(heap_, 500);
    ASSERT_TRUE(b.r1 && b.r2);
    ASSERT_EQ(b.r1->seg_qovhdl, 0);
    ASSERT_EQ(b.r2->seg_qovhdl, 1);
    put(b, b.r1, 4);
    put(b, b.r2, 5);
    ASSERT_EQ(stats().compactions, 0u);
  }

  void verify(Built &b) {
    for (auto &[h, bytes] : b.model) {
      ASSERT_EQ(h->uses_qovhdl, 1);
      ASSERT_EQ(h->size_qovhdl, bytes.size());
      auto *p = static_cast<const uint8_t *>(qovderef(heap_, h));
      ASSERT_NE(p, nullptr) << std::hex << qoxercode(ctx_);
      for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(p[i], bytes[i]) << i;
    }
  }

  // op runs the step on the built heap and returns whether it succeeded;
  // on success it updates the model.
  void sweep(const std::function<bool(Built &)> &op, uint64_t min_compactions = 1) {
    const size_t fds = open_fds();
    for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn}) {
      bool done = false;
      long failures = 0;
      for (long n = 1; !done && n < 300; ++n) {
        SCOPED_TRACE(testing::Message()
                     << "n=" << n << (mode == FaultMode::kOnce ? " once" : " on"));
        Built b;
        ASSERT_NO_FATAL_FAILURE(build(b));
        const size_t files = files_in(dir_holder_.path());
        qoxerclear(ctx_);
        hooks_.fail_at(n, mode);
        const bool ok = op(b);
        const bool fired = hooks_.fired();
        hooks_.disarm();
        if (!ok) {
          ++failures;
          EXPECT_TRUE(fired);
          EXPECT_TRUE(has_failure_code(ctx_)) << std::hex << qoxercode(ctx_);
        } else {
          done = !fired;
          if (done) {
            EXPECT_GE(stats().compactions, min_compactions);
          }
        }
        // A failed compaction leaves only the old page file.
        EXPECT_EQ(files_in(dir_holder_.path()), files);
        ASSERT_NO_FATAL_FAILURE(verify(b));
        EXPECT_EQ(qovdestroy(heap_), 0u);
        heap_ = nullptr;
        EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
        EXPECT_EQ(open_fds(), fds);
        EXPECT_EQ(files_in(dir_holder_.path()), 0u);
      }
      EXPECT_TRUE(done);
      EXPECT_GT(failures, 0);
    }
  }
};

TEST_F(VheapStepSweep, AllocationThatPagesOut) {
  sweep([&](Built &b) {
    qovhdl *h = qovalloc(heap_, 900);
    if (!h) return false;
    b.model[h].assign(h->size_qovhdl, 0);
    return true;
  });
}

TEST_F(VheapStepSweep, SwapOutOfARunAcrossABlockInUse) {
  sweep([&](Built &b) {
    // No purge: the run starts at r1, which is written out, and grows over
    // the free rest of its segment.
    qovattr a = {};
    a.mask_qovattr = QOVATTR_PURGEPCT;
    a.purgepct_qovattr = 0;
    qovset(heap_, &a);
    qovhdl *h = qovalloc(heap_, 1000);
    if (!h) return false;
    EXPECT_EQ(stats().swapouts, 1u);
    b.model[h].assign(h->size_qovhdl, 0);
    return true;
  });
}

TEST_F(VheapStepSweep, ReadBack) {
  sweep([&](Built &b) {
    const void *p = qovderef(heap_, b.large);
    if (!p) {
      // Still paged out; verify() reads it back intact later.
      EXPECT_EQ(b.large->flags_qovhdl & QOVHDL_RESIDENT, 0);
      return false;
    }
    return true;
  });
}

TEST_F(VheapStepSweep, LockOfAPagedOutBlock) {
  sweep([&](Built &b) {
    if (!qovlock(heap_, b.large)) {
      EXPECT_EQ(b.large->flags_qovhdl, 0);
      return false;
    }
    EXPECT_EQ(b.large->flags_qovhdl, QOVHDL_RESIDENT | 1);
    qovunlock(heap_, b.large);
    return true;
  });
}

TEST_F(VheapStepSweep, Resize) {
  sweep([&](Built &b) {
    if (!qovrealloc(heap_, b.r1, 900)) {
      EXPECT_EQ(b.r1->size_qovhdl, 504u);
      return false;
    }
    b.model[b.r1].resize(b.r1->size_qovhdl, 0);
    return true;
  });
}

TEST_F(VheapStepSweep, CompactionWhoseBufferGrowsBetweenCopies) {
  sweep([&](Built &b) {
    const uintptr_t before[3] = {b.s1->addr_qovhdl, b.large->addr_qovhdl, b.s2->addr_qovhdl};
    if (qovpfcompact(heap_)) {
      // The old file and every offset stay as they were.
      EXPECT_EQ(b.s1->addr_qovhdl, before[0]);
      EXPECT_EQ(b.large->addr_qovhdl, before[1]);
      EXPECT_EQ(b.s2->addr_qovhdl, before[2]);
      EXPECT_EQ(heap_->pfend_qovheap, 753u);
      return false;
    }
    EXPECT_EQ(b.s1->addr_qovhdl, 9u);
    EXPECT_EQ(b.large->addr_qovhdl, 81u);
    EXPECT_EQ(b.s2->addr_qovhdl, 689u);
    return true;
  });
}

}  // namespace
}  // namespace qo::test

// The paging heap under failing system calls: the Nth open, pread, pwrite
// or close of the one table of operating-system calls fails, once or from
// then on, over a paging workload with compactions.  The heap's descriptor
// set has two buffers, so the page file really goes through pread and
// pwrite.  After each case every handle reads back equal to the model (a
// block that could not be read back is still paged out and reads back
// intact once the fault is gone), every failed call left a code on the
// error stack, and after qovdestroy no memory, no descriptor and no file is
// left.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <random>
#include <vector>

#include "memory/vheap_support.h"
#include "support/os_faults.h"

namespace qo::test {
namespace {

struct IoCase {
  OsCall call;
  FaultMode mode;
};
void PrintTo(const IoCase &c, std::ostream *os) {
  *os << os_call_name(c.call) << (c.mode == FaultMode::kOnce ? " once" : " from then on");
}

class VheapIoSweep : public VheapTest, public ::testing::WithParamInterface<IoCase> {
 protected:
  qovheap *make_small_cache() {
    qovattr a = attr_of(cfg());
    a.mask_qovattr |= QOVATTR_FDSIZE;
    a.fdsize_qovattr = 2;
    heap_ = qovcreate(ctx_, &a);
    return heap_;
  }
  static HeapSettings cfg() {
    HeapSettings s;
    s.nseg = 3;
    s.maxblk = 2040;
    s.pflimit = 12000;
    return s;
  }

  // A fixed workload; returns the number of calls that failed.
  long run_workload() {
    std::mt19937 rng(7);
    long failed = 0;
    auto note_failure = [&]() {
      ++failed;
      EXPECT_GT(qoxernerrors(ctx_), 0);
      qoxerclear(ctx_);
    };
    for (int i = 0; i < 260; ++i) {
      const int op = static_cast<int>(rng() % 100);
      qoxerclear(ctx_);
      if (model_.size() < 30 && (op < 40 || model_.empty())) {
        const uint32_t n = 100 + rng() % 900;
        qovhdl *h = qovalloc(heap_, n);
        if (!h) {
          note_failure();
          continue;
        }
        auto &m = model_[h];
        m.assign(h->size_qovhdl, 0);
        auto *p = static_cast<uint8_t *>(reinterpret_cast<void *>(h->addr_qovhdl));
        for (size_t k = 0; k < m.size(); ++k) p[k] = m[k] = static_cast<uint8_t>(rng());
        continue;
      }
      auto it = model_.begin();
      std::advance(it, rng() % model_.size());
      qovhdl *h = it->first;
      if (op < 55) {
        if (qovfree(heap_, h) != 0 || qoxernerrors(ctx_) != 0) ADD_FAILURE() << "free";
        model_.erase(it);
      } else if (op < 65) {
        const uint32_t n = 100 + rng() % 900;
        if (!qovrealloc(heap_, h, n)) {
          note_failure();
          continue;
        }
        it->second.resize(h->size_qovhdl, 0);
      } else {
        auto *p = static_cast<uint8_t *>(qovderef(heap_, h));
        if (!p) {
          EXPECT_EQ(h->flags_qovhdl & QOVHDL_RESIDENT, 0);
          note_failure();
          continue;
        }
        const size_t at = rng() % it->second.size();
        p[at] = it->second[at] = static_cast<uint8_t>(rng());
      }
    }
    return failed;
  }

  void verify() {
    for (auto &[h, bytes] : model_) {
      auto *p = static_cast<const uint8_t *>(qovderef(heap_, h));
      ASSERT_NE(p, nullptr) << std::hex << qoxercode(ctx_);
      ASSERT_EQ(h->size_qovhdl, bytes.size());
      for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(p[i], bytes[i]) << i;
    }
  }

  std::map<qovhdl *, std::vector<uint8_t>> model_;
};

TEST_P(VheapIoSweep, WorkloadSurvivesEveryFailure) {
  const IoCase c = GetParam();
  const size_t fds = open_fds();
  // A clean run counts the calls and proves the workload pages for real.
  long total = 0;
  {
    OsFaults os;
    ASSERT_NE(make_small_cache(), nullptr);
    EXPECT_EQ(run_workload(), 0);
    total = os.count(c.call);
    EXPECT_GT(stats().compactions, 1u);
    EXPECT_GT(os.count(OsCall::pread), 10);
    EXPECT_GT(os.count(OsCall::pwrite), 10);
    ASSERT_NO_FATAL_FAILURE(verify());
    EXPECT_EQ(qovdestroy(heap_), 0u);
    heap_ = nullptr;
    model_.clear();
  }
  ASSERT_GT(total, 0);
  long runs_with_failures = 0;
  for (long n = 1; n <= total; ++n) {
    SCOPED_TRACE(testing::Message() << "n=" << n);
    OsFaults os;
    qoxerclear(ctx_);
    os.fail_at(n, c.mode, {c.call}, EIO);
    long failed = 0;
    if (make_small_cache()) {
      failed = run_workload();
      os.disarm();
      qoxerclear(ctx_);
      ASSERT_NO_FATAL_FAILURE(verify());
      uint32_t rc = qovdestroy(heap_);
      if (rc) rc = qovdestroy(heap_);  // a failed close keeps the record once
      EXPECT_EQ(rc, 0u);
    } else {
      EXPECT_TRUE(os.fired());
      EXPECT_GT(qoxernerrors(ctx_), 0);
    }
    heap_ = nullptr;
    model_.clear();
    if (failed) ++runs_with_failures;
    EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
    EXPECT_EQ(open_fds(), fds);
    EXPECT_EQ(files_in(dir_holder_.path()), 0u);
  }
  if (c.call == OsCall::pread || c.call == OsCall::pwrite) {
    EXPECT_GT(runs_with_failures, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, VheapIoSweep,
                         ::testing::Values(IoCase{OsCall::open, FaultMode::kOnce},
                                           IoCase{OsCall::open, FaultMode::kFromThenOn},
                                           IoCase{OsCall::pread, FaultMode::kOnce},
                                           IoCase{OsCall::pread, FaultMode::kFromThenOn},
                                           IoCase{OsCall::pwrite, FaultMode::kOnce},
                                           IoCase{OsCall::pwrite, FaultMode::kFromThenOn},
                                           IoCase{OsCall::close, FaultMode::kOnce},
                                           IoCase{OsCall::close, FaultMode::kFromThenOn}),
                         [](const auto &info) {
                           return std::string(os_call_name(info.param.call)) +
                                  (info.param.mode == FaultMode::kOnce ? "_once" : "_from_then_on");
                         });

// A close that fails in qovdestroy keeps the record, removes the page file
// by name all the same, and a second qovdestroy frees the record.
TEST_F(VheapTest, DestroyWhoseCloseFailsKeepsTheRecordOnce) {
  const size_t fds = open_fds();
  ASSERT_NE(make(), nullptr);
  for (int i = 0; i < 20; ++i) ASSERT_NE(qovalloc(heap_, 500), nullptr);
  ASSERT_GT(stats().writes, 0u);
  {
    OsFaults os;
    os.fail_at(1, FaultMode::kOnce, {OsCall::close}, EIO);
    EXPECT_EQ(qovdestroy(heap_), QOV_FAILED);
    EXPECT_TRUE(os.fired());
  }
  EXPECT_EQ(heap_->magic_qovheap, QOV_MAGIC);
  EXPECT_EQ(heap_->pfile_qovheap, nullptr);
  EXPECT_EQ(heap_->segs_qovheap[0].base_qovseg, nullptr);
  EXPECT_EQ(heap_->hblocks_qovheap, nullptr);
  EXPECT_EQ(files_in(dir_holder_.path()), 0u);
  EXPECT_EQ(open_fds(), fds);
  EXPECT_EQ(qovdestroy(heap_), 0u);
  heap_ = nullptr;
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
}

// A freed paged-out handle whose slot link cannot be written is freed all
// the same; its place waits for the next compaction.
TEST_F(VheapTest, FreeWhoseSlotLinkFailsStillFreesTheHandle) {
  HeapSettings cfg;
  cfg.pflimit = 100000;
  cfg.fdsize = 2;
  ASSERT_NE(make(cfg), nullptr);
  // Five blocks over three 4096-byte blocks of the file: with two buffers,
  // writing the first one's link needs its file block back from disk.
  const std::vector<qovhdl *> hs = paged_out_blocks(5, 2000);
  ASSERT_EQ(hs.size(), 5u);
  ASSERT_EQ(hs[0]->addr_qovhdl, 9u);
  {
    OsFaults os;
    os.fail_at(1, FaultMode::kFromThenOn, {OsCall::pread, OsCall::pwrite}, EIO);
    EXPECT_EQ(qovfree(heap_, hs[0]), 0u);
    EXPECT_TRUE(os.fired());
  }
  EXPECT_EQ(qoxernerrors(ctx_), 0);
  EXPECT_EQ(hs[0]->uses_qovhdl, 0);
  EXPECT_EQ(heap_->slotoff_qovheap, 0u);
  EXPECT_EQ(stats().lost_slots, 1u);
  qoxerclear(ctx_);
  ASSERT_EQ(qovpfcompact(heap_), 0u);
  EXPECT_EQ(heap_->pfend_qovheap, 1u + 4 * 2008);
  for (int i = 1; i < 5; ++i) EXPECT_NE(qovderef(heap_, hs[i]), nullptr);
}

// Read-backs, their slot links and writes into a slot reach the page file
// in one call each when its block is not cached.  A failed link write
// loses only the slot; a failed write into the slot leaves the block
// resident and gives the slot up; every block reads back intact after.
TEST_F(VheapTest, StraightPageFileWritesThatFailLoseNoBlock) {
  HeapSettings cfg;
  cfg.pflimit = 100000;
  cfg.fdsize = 2;
  ASSERT_NE(make(cfg), nullptr);
  const std::vector<qovhdl *> hs = paged_out_blocks(5, 2000);
  ASSERT_EQ(hs.size(), 5u);
  {
    OsFaults os;
    os.fail_at(1, FaultMode::kOnce, {OsCall::pwrite}, EIO);
    EXPECT_TRUE(holds(heap_, hs[0], 0));
    EXPECT_TRUE(os.fired());
    EXPECT_EQ(os.count(OsCall::pwrite), 1);
  }
  EXPECT_EQ(qoxernerrors(ctx_), 0);
  EXPECT_EQ(stats().lost_slots, 1u);
  EXPECT_EQ(heap_->slotoff_qovheap, 0u);
  EXPECT_TRUE(holds(heap_, hs[1], 1));
  EXPECT_EQ(heap_->slotoff_qovheap, 2017u);
  qovhdl *c = qovalloc(heap_, 500);
  ASSERT_NE(c, nullptr);
  fill(heap_, c, 9);
  {
    OsFaults os;
    os.fail_at(1, FaultMode::kOnce, {OsCall::pwrite}, EIO);
    EXPECT_EQ(qovhpurge(heap_, c), QOV_FAILED);
    EXPECT_TRUE(os.fired());
    EXPECT_EQ(os.count(OsCall::pwrite), 1);
  }
  EXPECT_TRUE(has_code(ctx_, QOV_FAILED));
  qoxerclear(ctx_);
  EXPECT_FALSE(paged_out(c));
  EXPECT_EQ(stats().lost_slots, 2u);
  EXPECT_EQ(heap_->slotoff_qovheap, 0u);
  ASSERT_EQ(qovhpurge(heap_, c), 0u);
  EXPECT_TRUE(paged_out(c));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(holds(heap_, hs[i], static_cast<uint8_t>(i))) << i;
  EXPECT_TRUE(holds(heap_, c, 9));
  ASSERT_EQ(qovpfcompact(heap_), 0u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(holds(heap_, hs[i], static_cast<uint8_t>(i))) << i;
  EXPECT_TRUE(holds(heap_, c, 9));
  EXPECT_EQ(qoxernerrors(ctx_), 0);
}

}  // namespace
}  // namespace qo::test

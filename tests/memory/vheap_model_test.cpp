// The paging heap held against a plain map of handle to bytes.
//
// Long random runs of alloc, realloc, lock, unlock, free, purge and
// dereference-and-touch on a heap with little memory (three 2 KiB segments)
// and a page-file limit of 4 KiB, so that paging, swap-out runs, free-slot
// reuse, compaction and limit changes all happen many times; the run counts
// them and asserts that each happened.  After every step the touched handle
// is checked, and every few hundred steps all of them: its bytes equal the
// model's, its usable size follows the size rule, new and grown bytes are
// zero, a resize hands back the same handle, a locked block never moves and
// the lock count in the flags is the model's.  A call may fail when locks
// fragment the memory; it must then leave the model's state as it was and
// its code must be on the error stack.  Two of the runs give the heap a
// set of two buffers, so that most page-file transfers bypass the cache.
//
// The seeds are fixed; QO_VHEAP_SEED=n runs seed n instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "memory/vheap_support.h"
#include "support/os_faults.h"

namespace qo::test {
namespace {

uint32_t usable_for(uint32_t n) { return ((n + 15) & ~7u) - 8; }

struct ModelHandle {
  std::vector<uint8_t> bytes;
  int locks = 0;
  uintptr_t locked_addr = 0;
};

struct ModelRun {
  uint32_t seed;
  bool scramble;
  int steps;
  int16_t buffers;  // of the heap's descriptor set; 0: the default
};
void PrintTo(const ModelRun &r, std::ostream *os) {
  *os << "seed " << r.seed << (r.scramble ? " scramble" : "");
  if (r.buffers) *os << " " << r.buffers << " buffers";
}

class VheapModelTest : public VheapTest, public ::testing::WithParamInterface<ModelRun> {
 protected:
  // Checks one handle against the model; a read-back that fails is allowed
  // and must leave the handle paged out.
  void check(qovhdl *h) {
    ModelHandle &m = model_[h];
    ASSERT_EQ(h->uses_qovhdl, 1);
    ASSERT_EQ(h->size_qovhdl, m.bytes.size());
    ASSERT_EQ(static_cast<int>(h->flags_qovhdl & QOVHDL_LOCKS), m.locks);
    if (m.locks) {
      ASSERT_TRUE(h->flags_qovhdl & QOVHDL_RESIDENT);
      ASSERT_EQ(h->addr_qovhdl, m.locked_addr);
    }
    qoxerclear(ctx_);
    auto *p = static_cast<const uint8_t *>(qovderef(heap_, h));
    if (!p) {
      ++failed_reads_;
      ASSERT_TRUE(paged_out(h));
      ASSERT_TRUE(has_code(ctx_, QOV_FAILED));
      return;
    }
    for (size_t i = 0; i < m.bytes.size(); ++i) ASSERT_EQ(p[i], m.bytes[i]) << "byte " << i;
  }

  // The segments' own invariants: blocks tile each segment up to its end
  // header, no two free blocks touch, in-use blocks name their owner, and
  // the free counts agree with the blocks.
  void check_segments() {
    int32_t total_free = 0;
    for (int s = 0; s < heap_->nseg_qovheap; ++s) {
      const qovseg &seg = heap_->segs_qovheap[s];
      if (!seg.base_qovseg) continue;
      int32_t nfree = 0;
      bool prev_free = false;
      uint8_t *p = seg.base_qovseg;
      while (memory::vheap::hdr(p)->size != 0) {
        const memory::vheap::Hdr *b = memory::vheap::hdr(p);
        const bool free = b->size < 0;
        ASSERT_FALSE(free && prev_free) << "adjacent free blocks in segment " << s;
        if (free) {
          ++nfree;
        } else {
          qovhdl *owner = memory::vheap::handle_of(heap_, b->link);
          ASSERT_NE(owner, nullptr);
          ASSERT_EQ(reinterpret_cast<uint8_t *>(owner->addr_qovhdl), p + 8);
          ASSERT_EQ(owner->size_qovhdl + 8, static_cast<uint32_t>(b->size));
        }
        prev_free = free;
        p += free ? -b->size : b->size;
        ASSERT_LE(p, seg.end_qovseg);
      }
      ASSERT_EQ(p, seg.end_qovseg);
      ASSERT_EQ(nfree, seg.nfree_qovseg);
      total_free += nfree;
    }
    ASSERT_EQ(total_free, heap_->nfree_qovheap);
  }

  void check_all() {
    ASSERT_NO_FATAL_FAILURE(check_segments());
    for (auto &[h, m] : model_) {
      check(h);
      if (HasFatalFailure()) return;
    }
  }

  qovhdl *pick() {
    auto it = model_.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, model_.size() - 1)(rng_));
    return it->first;
  }

  uint32_t some_size() {
    const int r = std::uniform_int_distribution<int>(0, 99)(rng_);
    if (r < 50) return std::uniform_int_distribution<uint32_t>(0, 64)(rng_);
    if (r < 90) return std::uniform_int_distribution<uint32_t>(65, 400)(rng_);
    return std::uniform_int_distribution<uint32_t>(401, 1000)(rng_);
  }

  void step() {
    const int op = std::uniform_int_distribution<int>(0, 99)(rng_);
    qoxerclear(ctx_);
    if (model_.empty() || (op < 22 && model_.size() < 40)) {
      const uint32_t n = some_size();
      qovhdl *h = qovalloc(heap_, n);
      if (!h) {
        ASSERT_TRUE(has_code(ctx_, QOV_FAILED));
        ++failed_allocs_;
        return;
      }
      ASSERT_EQ(model_.count(h), 0u);
      model_[h].bytes.assign(usable_for(n), 0);
      check(h);
      return;
    }
    qovhdl *h = pick();
    ModelHandle &m = model_[h];
    if (op < 34) {
      if (m.locks) {
        ASSERT_EQ(qovrealloc(heap_, h, some_size()), nullptr);
        ASSERT_EQ(qoxercode(ctx_), QOV_LOCKED);
        return;
      }
      const uint32_t n = some_size();
      qovhdl *r = qovrealloc(heap_, h, n);
      if (!r) {
        ASSERT_TRUE(has_code(ctx_, QOV_FAILED));
        ++failed_resizes_;
      } else {
        ASSERT_EQ(r, h);
        m.bytes.resize(usable_for(n), 0);
      }
      check(h);
    } else if (op < 44) {
      if (m.locks == 0 && locked_ >= 3) return;
      void *p = qovlock(heap_, h);
      if (!p) {
        ASSERT_TRUE(has_code(ctx_, QOV_FAILED));
        ASSERT_EQ(static_cast<int>(h->flags_qovhdl & QOVHDL_LOCKS), m.locks);
        ++failed_reads_;
        return;
      }
      if (m.locks == 0) {
        ++locked_;
        m.locked_addr = reinterpret_cast<uintptr_t>(p);
      }
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p), m.locked_addr);
      ++m.locks;
      check(h);
    } else if (op < 56) {
      if (m.locks == 0) return;
      ASSERT_EQ(qovunlock(heap_, h), 0u);
      if (--m.locks == 0) --locked_;
      check(h);
    } else if (op < 68) {
      if (m.locks) {
        m.locks = 0;
        --locked_;
      }
      ASSERT_EQ(qovfree(heap_, h), 0u);
      ASSERT_EQ(qoxernerrors(ctx_), 0);
      ASSERT_EQ(h->uses_qovhdl, 0);
      model_.erase(h);
    } else if (op < 72) {
      const bool could = resident(h) && m.locks == 0;
      const uint32_t rc = qovhpurge(heap_, h);
      if (rc == 0 && could) {
        ASSERT_TRUE(paged_out(h));
      }
      if (rc) {
        ASSERT_TRUE(has_code(ctx_, QOV_FAILED));
      }
      check(h);
    } else if (op < 74) {
      if (qovplpurge(heap_)) {
        ASSERT_NE(qoxernerrors(ctx_), 0);
      }
      check(h);
    } else {
      // Dereference and touch a few bytes.
      auto *p = static_cast<uint8_t *>(qovderef(heap_, h));
      if (!p) {
        ASSERT_TRUE(paged_out(h));
        ASSERT_TRUE(has_code(ctx_, QOV_FAILED));
        ++failed_reads_;
        return;
      }
      if (!m.bytes.empty()) {
        for (int k = 0; k < 4; ++k) {
          const size_t at = std::uniform_int_distribution<size_t>(0, m.bytes.size() - 1)(rng_);
          const auto v = static_cast<uint8_t>(rng_());
          p[at] = v;
          m.bytes[at] = v;
        }
      }
      check(h);
    }
  }

  static bool resident(const qovhdl *h) { return (h->flags_qovhdl & QOVHDL_RESIDENT) != 0; }

  std::mt19937 rng_;
  std::map<qovhdl *, ModelHandle> model_;
  int locked_ = 0;
  long failed_allocs_ = 0;
  long failed_resizes_ = 0;
  long failed_reads_ = 0;
};

TEST_P(VheapModelTest, HeapMatchesTheModel) {
  ModelRun run = GetParam();
  if (const char *env = std::getenv("QO_VHEAP_SEED"))
    run.seed = static_cast<uint32_t>(std::atol(env));
  rng_.seed(run.seed);
  HeapSettings cfg;
  cfg.nseg = 3;
  cfg.maxblk = 2040;
  cfg.pflimit = 4096;
  cfg.scramble = run.scramble;
  // With a set of two buffers most of the page file is not cached, so its
  // scattered transfers go straight to the file.
  qovattr a = attr_of(cfg);
  if (run.buffers) {
    a.mask_qovattr |= QOVATTR_FDSIZE;
    a.fdsize_qovattr = run.buffers;
  }
  OsFaults os;
  heap_ = qovcreate(ctx_, &a);
  ASSERT_NE(heap_, nullptr);
  for (int i = 0; i < run.steps; ++i) {
    ASSERT_NO_FATAL_FAILURE(step()) << "step " << i;
    if (i % 250 == 249) {
      ASSERT_NO_FATAL_FAILURE(check_all()) << "step " << i;
    }
  }
  ASSERT_NO_FATAL_FAILURE(check_all());
  const memory::vheap::Stats &st = stats();
  RecordProperty("writes", static_cast<int>(st.writes));
  EXPECT_GT(st.writes, 100u);
  EXPECT_GT(st.reads, 100u);
  // In scramble mode every other block is out already: no request lacks room.
  if (!run.scramble) {
    EXPECT_GT(st.swapouts, 10u);
  }
  EXPECT_GT(st.slot_pushes, 10u);
  EXPECT_GT(st.slot_reuses, 10u);
  EXPECT_GT(st.compactions, 5u);
  EXPECT_GT(st.limit_ups, 0u);
  if (run.buffers) {
    EXPECT_GT(os.count(OsCall::pread), 1000);
  }
  // Everything goes back when the heap does.
  for (auto &[h, m] : model_)
    while (m.locks--) qovunlock(heap_, h);
  EXPECT_EQ(qovdestroy(heap_), 0u);
  heap_ = nullptr;
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
  EXPECT_EQ(files_in(dir_holder_.path()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Runs, VheapModelTest,
                         ::testing::Values(ModelRun{1, false, 20000, 0},
                                           ModelRun{2, false, 20000, 0},
                                           ModelRun{3, false, 20000, 0},
                                           ModelRun{4, true, 6000, 0},
                                           ModelRun{5, true, 6000, 0},
                                           ModelRun{6, false, 20000, 2},
                                           ModelRun{7, true, 6000, 2}),
                         [](const auto &info) {
                           return "seed" + std::to_string(info.param.seed) +
                                  (info.param.scramble ? "_scramble" : "") +
                                  (info.param.buffers ? "_small_cache" : "");
                         });

}  // namespace
}  // namespace qo::test

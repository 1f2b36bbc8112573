// Allocation logs, transactions and rollback, on the fault-injection hooks
// so that every free, unlock and end of dereference is accounted for.
#include <gtest/gtest.h>

#include "support/context.h"
#include "support/fault_context.h"
#include "support/fault_hooks.h"

namespace {

using qo::test::FaultHooks;
using qo::test::FaultMode;

// Drives the two allocation logs, one for plain blocks (nl) and one for relocatable handles (rl),
// through begin, end and rollback, and compares the hooks' counts of live blocks, handles, locks
// and double frees. Tests on this fixture share ctx_ and hooks_, and blocks() counts only what
// lives beyond base_blocks_. The two sweeps at the end build a fresh context for each failing call
// instead.
class AllocLog : public qo::test::FaultContextTest {
 protected:
  size_t blocks() const { return hooks_.live_blocks() - base_blocks_; }
};

TEST_F(AllocLog, RollbackFreesWhatTheTransactionAllocated) {
  const int32_t before = ctx_->nlcount_qoxctx;
  ASSERT_EQ(qoxmlbegin(ctx_), 0u);
  ASSERT_NE(qoxnlalloc(ctx_, 10), nullptr);
  ASSERT_NE(qoxnlalloc(ctx_, 20), nullptr);
  EXPECT_EQ(blocks(), 2u);
  qoxmlrollback(ctx_);
  EXPECT_EQ(blocks(), 0u);
  // The mark written by qoxmlbegin goes as well as the two allocations, so the count returns
  // exactly to where it was.
  EXPECT_EQ(ctx_->nlcount_qoxctx, before);
  EXPECT_EQ(hooks_.double_frees(), 0);
}

// The free has to cancel the logged allocation; otherwise the rollback would release p a second
// time.
TEST_F(AllocLog, FreedBlockIsNotFreedAgain) {
  qoxmlbegin(ctx_);
  void *p = qoxnlalloc(ctx_, 8);
  qoxnlfree(ctx_, p);
  qoxmlrollback(ctx_);
  EXPECT_EQ(hooks_.double_frees(), 0);
  EXPECT_EQ(blocks(), 0u);
}

// The log has to follow the block from p to q: undoing the old entry alone would free p twice and
// leak q.
TEST_F(AllocLog, RollbackFreesTheBlockWhereItMovedTo) {
  qoxmlbegin(ctx_);
  void *p = qoxnlalloc(ctx_, 8);
  void *q = qoxnlrealloc(ctx_, p, 64);  // the kit's realloc always moves
  ASSERT_NE(q, p);
  qoxmlrollback(ctx_);
  EXPECT_FALSE(hooks_.owns(q));
  EXPECT_EQ(hooks_.double_frees(), 0);
  EXPECT_EQ(blocks(), 0u);
}

// An end commits back to the nearest mark only. In the first half the outer rollback finds nothing
// to undo, so p survives; in the second, a was logged before the inner mark and is freed, while b
// was committed and stays the caller's to free.
TEST_F(AllocLog, InnerCommitIsFinal) {
  qoxmlbegin(ctx_);
  qoxmlbegin(ctx_);
  void *p = qoxnlalloc(ctx_, 8);
  qoxmlend(ctx_);
  qoxmlrollback(ctx_);
  EXPECT_TRUE(hooks_.owns(p));
  qoxnlfree(ctx_, p);

  qoxmlbegin(ctx_);
  void *a = qoxnlalloc(ctx_, 8);
  qoxmlbegin(ctx_);
  void *b = qoxnlalloc(ctx_, 8);
  qoxmlend(ctx_);
  qoxmlrollback(ctx_);
  EXPECT_FALSE(hooks_.owns(a));
  EXPECT_TRUE(hooks_.owns(b));
  qoxnlfree(ctx_, b);
  EXPECT_EQ(hooks_.double_frees(), 0);
}

TEST_F(AllocLog, SuspendedLoggingWritesNoMark) {
  const int32_t before = ctx_->nlcount_qoxctx;
  qoxmloff(ctx_);
  // Returns 0 although no mark was written, so success here does not mean that a rollback has a
  // mark to stop at.
  EXPECT_EQ(qoxmlbegin(ctx_), 0u);
  EXPECT_EQ(ctx_->nlcount_qoxctx, before);
  void *p = qoxnlalloc(ctx_, 4);
  EXPECT_EQ(ctx_->nlcount_qoxctx, before);
  qoxmlon(ctx_);
  // One more qoxmlon than qoxmloff: the suspend count stays at 0 and does not go negative.
  qoxmlon(ctx_);
  EXPECT_EQ(ctx_->mloff_qoxctx, 0);
  // The allocation was never logged, so the block is released through the hook directly, without
  // writing a log entry.
  ctx_->free_qoxctx(ctx_, p);
}

TEST_F(AllocLog, RelocatableLocksAreUndone) {
  uintptr_t h = qoxrlalloc(ctx_, 16);
  qoxmlend(ctx_);  // keep h: commit the allocation made outside a transaction
  ASSERT_NE(h, 0u);
  qoxmlbegin(ctx_);
  ASSERT_NE(qoxrllock(ctx_, h), nullptr);
  ASSERT_NE(qoxrlbeginderef(ctx_, h), nullptr);
  // A lock and a begun dereference each count as one live lock, and the rollback has to end both.
  EXPECT_EQ(hooks_.live_locks(), 2);
  qoxmlrollback(ctx_);
  EXPECT_EQ(hooks_.live_locks(), 0);

  qoxmlbegin(ctx_);
  qoxrllock(ctx_, h);
  qoxrlunlock(ctx_, h);
  qoxmlrollback(ctx_);  // the unlock cancelled the lock: no second unlock
  EXPECT_EQ(hooks_.live_locks(), 0);
  EXPECT_EQ(hooks_.live_handles(), 1u);
  qoxrlfree(ctx_, h);
  qoxmlend(ctx_);
  EXPECT_EQ(hooks_.live_handles(), 0u);
}

TEST_F(AllocLog, RelocatableRollbackFreesMovedHandles) {
  qoxmlbegin(ctx_);
  uintptr_t h = qoxrlalloc(ctx_, 8);
  // The realloc gives a new handle, so the rollback has to release g and must not release h again.
  uintptr_t g = qoxrlrealloc(ctx_, h, 32);
  ASSERT_NE(g, h);
  qoxrlfree(ctx_, qoxrlalloc(ctx_, 4));  // freed inside: cancelled, not freed twice
  qoxmlrollback(ctx_);
  EXPECT_EQ(hooks_.live_handles(), 0u);
  EXPECT_EQ(hooks_.double_frees(), 0);
}

TEST_F(AllocLog, LogsGrowInSteps) {
  EXPECT_EQ(ctx_->nlcap_qoxctx, 50);
  EXPECT_EQ(ctx_->rlcap_qoxctx, 100);
  qoxmlbegin(ctx_);
  // The mark is entry 1 and the allocations are entries 2 to 51, so the last one no longer fits in
  // 50 and the capacity goes to 100. The rollback then shows that the entries written before the
  // growth survived it.
  for (int i = 0; i < 50; ++i) qoxnlalloc(ctx_, 1);  // mark + 50 = 51 entries
  EXPECT_EQ(ctx_->nlcount_qoxctx, 51);
  EXPECT_EQ(ctx_->nlcap_qoxctx, 100);
  qoxmlrollback(ctx_);
  EXPECT_EQ(blocks(), 0u);
}

TEST_F(AllocLog, EndWithoutMarkEmptiesTheLog) {
  void *p = qoxnlalloc(ctx_, 4);
  EXPECT_EQ(ctx_->nlcount_qoxctx, 1);
  // With no mark to stop at, the end commits everything logged so far, and p is no longer undone
  // by a rollback.
  qoxnlend(ctx_);
  EXPECT_EQ(ctx_->nlcount_qoxctx, 0);
  qoxnlfree(ctx_, p);
  qoxnlrollback(ctx_);  // the free alone: nothing to undo, nothing freed twice
  EXPECT_EQ(hooks_.double_frees(), 0);
}

TEST_F(AllocLog, LogWritersNeverWritePastTheirRoom) {
  // Fill the log to its capacity, then log without reserving.
  while (ctx_->nlcount_qoxctx < ctx_->nlcap_qoxctx) qoxnllog(ctx_, QOXML_NMFREE, nullptr, nullptr);
  // Set up after the log is full, so that the first allocation to fail is the one that would grow
  // it.
  qo::test::SysAllocFaults faults;
  faults.fail_at(1, FaultMode::kFromThenOn);
  const int32_t cap = ctx_->nlcap_qoxctx;
  // The address of the test itself only serves as a non-null pointer; the entry is dropped, so no
  // rollback can try to free it.
  qoxnllog(ctx_, QOXML_NMALLOC, this, nullptr);
  EXPECT_EQ(ctx_->nlcount_qoxctx, cap);
  EXPECT_EQ(qoxercode(ctx_), QOXML_GROW);
}

TEST_F(AllocLog, FullLogRefusesTheEventInsteadOfMissingIt) {
  while (ctx_->nlcount_qoxctx < ctx_->nlcap_qoxctx) qoxnllog(ctx_, QOXML_NMFREE, nullptr, nullptr);
  qo::test::SysAllocFaults faults;
  faults.fail_at(1, FaultMode::kFromThenOn);
  // An unchanged call count shows that room in the log is reserved before the hook runs, so no
  // block can exist without an entry.
  const long calls = hooks_.calls();
  EXPECT_EQ(qoxnlalloc(ctx_, 4), nullptr);
  EXPECT_EQ(hooks_.calls(), calls);  // the hook was never asked
  EXPECT_EQ(qoxercode(ctx_), QOXML_GROW);
  EXPECT_EQ(qoxmlbegin(ctx_), QOXML_GROW);
  // Both the reservation and the transaction reported.
  EXPECT_EQ(qoxerget(ctx_, qoxernerrors(ctx_) - 2)->code_qoxerent, QOXML_GROW);
}

TEST(AllocHooks, DefaultsAndCheckedWrappers) {
  auto ctx = qo::test::make_context();
  EXPECT_EQ(qoxdrgetstate(ctx.get(), 12345), 1);
  // By default a handle is the address itself, so locking 42 gives back pointer 42.
  EXPECT_EQ(qoxdrlock(ctx.get(), 42), reinterpret_cast<void *>(42));
  void *p = qoxdnalloc(ctx.get(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<char *>(p)[i], 0);
  p = qoxdnrealloc(ctx.get(), p, 0);  // stays a valid block
  ASSERT_NE(p, nullptr);
  qoxdnfree(ctx.get(), p);

  qoxattr a = {};
  // The hooks return null without pushing an error, so the codes checked below come from the
  // wrappers.
  a.mask_qoxattr = QOXATTR_RMLOCK | QOXATTR_RMBEGDEREF;
  a.rlock_qoxattr = [](qoxctx *, uintptr_t) -> void * { return nullptr; };
  a.rbegderef_qoxattr = [](qoxctx *, uintptr_t) -> void * { return nullptr; };
  qoxset(ctx.get(), &a);
  EXPECT_EQ(qoxrmlock(ctx.get(), 7), nullptr);
  EXPECT_EQ(qoxercode(ctx.get()), QOXRM_LOCK);
  EXPECT_EQ(qoxrmbeginderef(ctx.get(), 7), nullptr);
  EXPECT_EQ(qoxercode(ctx.get()), QOXRM_DEREF);
}

// A transaction of nested steps is rolled back after its Nth hook or log
// call fails: everything it made is released and the newest error says why.
TEST(AllocLogFaults, NestedTransactionSweep) {
  // No upper bound is needed: n grows until a pass ends without the armed failure firing, which
  // means that n is past the last call.
  for (long n = 1;; ++n) {
    FaultHooks hooks;
    qoxattr a = hooks.attr();
    qoxctx *ctx = qoxcreate(&a);
    ASSERT_NE(ctx, nullptr);
    // Taken before the failure is armed, so that the context's own blocks are left out of the
    // comparison.
    const size_t base = hooks.live_blocks();
    hooks.fail_at(n);
    uint32_t failed = 0;
    // Keeps the code of the first failure only. A step given code 0 still stops the chain, but
    // leaves the check of the newest error out.
    auto step = [&](bool ok, uint32_t code) {
      if (!ok && !failed) failed = code;
      return ok;
    };
    if (qoxmlbegin(ctx) == 0) {
      void *p = qoxnlalloc(ctx, 32);
      void *q = nullptr;  // committed by the inner transaction: ours to free
      // A failed inner begin is not passed to step, so it records no code; the outer rollback
      // still has to release p.
      bool ok = step(p != nullptr, QOXNM_ALLOC) && qoxmlbegin(ctx) == 0;
      if (ok) {
        q = qoxnlalloc(ctx, 64);
        ok = step(q != nullptr, QOXNM_ALLOC);
        if (ok) {
          // A failed realloc leaves the old block live and logged, so q is replaced only on
          // success.
          void *q2 = qoxnlrealloc(ctx, q, 128);
          ok = step(q2 != nullptr, QOXNM_REALLOC);
          if (ok) q = q2;
        }
        if (ok) {
          qoxmlend(ctx);
        } else {
          qoxmlrollback(ctx);  // frees q wherever it is now
          q = nullptr;
        }
      }
      if (ok) {
        const uintptr_t h = qoxrlalloc(ctx, 16);
        ok = step(h != 0, 0) && step(qoxrllock(ctx, h) != nullptr, 0) &&
             step(qoxrlbeginderef(ctx, h) != nullptr, 0);
      }
      qoxmlrollback(ctx);
      // The outer rollback no longer knows q after the inner commit. The hook is called directly,
      // which needs no room in the log.
      if (q) ctx->free_qoxctx(ctx, q);
    }
    EXPECT_EQ(hooks.live_blocks(), base) << "failing call " << n;
    EXPECT_EQ(hooks.live_handles(), 0u) << "failing call " << n;
    EXPECT_EQ(hooks.live_locks(), 0) << "failing call " << n;
    EXPECT_EQ(hooks.double_frees(), 0) << "failing call " << n;
    if (failed) {
      EXPECT_EQ(qoxercode(ctx), failed) << "failing call " << n;
    }
    // Read before qoxdestroy, so that only calls made up to here decide whether the sweep goes on.
    const bool fired = hooks.fired();
    qoxdestroy(ctx);
    if (!fired) break;
  }
}

// The same transaction when the logs themselves cannot grow.
TEST(AllocLogFaults, LogGrowthSweep) {
  for (long n = 1;; ++n) {
    FaultHooks hooks;
    qoxattr a = hooks.attr();
    qoxctx *ctx = qoxcreate(&a);
    const size_t base = hooks.live_blocks();
    // Fill both logs so that every event needs the log to grow.
    while (ctx->nlcount_qoxctx < ctx->nlcap_qoxctx) qoxnllog(ctx, QOXML_NMFREE, nullptr, nullptr);
    while (ctx->rlcount_qoxctx < ctx->rlcap_qoxctx) qoxrlmlog(ctx, QOXML_RMFREE, 0, 0);
    qo::test::SysAllocFaults faults;
    faults.fail_at(n);
    if (qoxmlbegin(ctx) == 0) {
      // Starting from 50 full entries, the mark takes the capacity to 100 and the 50th allocation
      // is entry 101, so 60 rounds force a second growth inside the transaction.
      for (int i = 0; i < 60; ++i) {
        if (!qoxnlalloc(ctx, 8)) {
          EXPECT_EQ(qoxercode(ctx), QOXML_GROW);
          break;
        }
      }
      uintptr_t h = qoxrlalloc(ctx, 8);
      // A lock that fails is not checked here; the counts after the rollback show whether anything
      // was left behind.
      if (h) qoxrllock(ctx, h);
      qoxmlrollback(ctx);
    } else {
      EXPECT_EQ(qoxercode(ctx), QOXML_GROW);
    }
    EXPECT_EQ(hooks.live_blocks(), base) << "failing call " << n;
    EXPECT_EQ(hooks.live_handles(), 0u);
    EXPECT_EQ(hooks.live_locks(), 0);
    const bool fired = faults.fired();
    qoxdestroy(ctx);
    if (!fired) break;
  }
}

}  // namespace

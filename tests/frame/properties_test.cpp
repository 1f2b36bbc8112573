// The property registry: replacement, removal order, growth and the
// destructors that run on released values.
#include <gtest/gtest.h>

#include <vector>

#include "support/context.h"
#include "support/fault_hooks.h"

namespace {

// A destructor receives just the context and the value, so the released values are collected in a
// global.
std::vector<uintptr_t> g_destroyed;

void record(qoxctx *, uintptr_t value) { g_destroyed.push_back(value); }

class Properties : public ::testing::Test {
 protected:
  // The list outlives the single test, so it has to be emptied before the next one starts.
  void SetUp() override { g_destroyed.clear(); }
  qo::test::ContextPtr ctx_ = qo::test::make_context();
};

TEST_F(Properties, ReplacingRunsTheDestructorOnceOnTheOldValue) {
  const uint32_t key = qoxidencode("qotst", 1);
  EXPECT_EQ(qoxprset(ctx_.get(), key, 10, record), 0u);
  EXPECT_EQ(qoxprset(ctx_.get(), key, 20, record), 0u);
  // The first set replaces nothing and calls no destructor. The second releases 10 and leaves 20
  // stored.
  EXPECT_EQ(g_destroyed, std::vector<uintptr_t>{10});
  EXPECT_EQ(qoxprget(ctx_.get(), key), 20u);
}

// Reading cannot tell a stored 0 from an absent key, since both give 0 without an error;
// qoxprexists is the call that can.
TEST_F(Properties, AbsentAndZeroValuedKeysAreToldApartByExists) {
  qoxprset(ctx_.get(), 5, 0, record);
  EXPECT_EQ(qoxprget(ctx_.get(), 5), 0u);
  EXPECT_EQ(qoxprget(ctx_.get(), 6), 0u);
  EXPECT_EQ(qoxprexists(ctx_.get(), 5), 1);
  EXPECT_EQ(qoxprexists(ctx_.get(), 6), 0);
  qoxprremove(ctx_.get(), 5);  // value 0: no destructor call
  qoxprremove(ctx_.get(), 6);  // absent: ignored
  EXPECT_TRUE(g_destroyed.empty());
}

TEST_F(Properties, RemovalKeepsInsertionOrder) {
  for (uint32_t k : {1u, 2u, 3u}) qoxprset(ctx_.get(), k, k * 100, record);
  qoxprremove(ctx_.get(), 1);
  EXPECT_EQ(g_destroyed, std::vector<uintptr_t>{100});
  std::vector<uint32_t> keys;
  qoxpriterate(
      ctx_.get(),
      [](qoxctx *, uint32_t key, uintptr_t, uintptr_t user) {
        reinterpret_cast<std::vector<uint32_t> *>(user)->push_back(key);
      },
      reinterpret_cast<uintptr_t>(&keys));
  // Removing the first entry closes the gap without moving the last one into it, so 2 still comes
  // before 3.
  EXPECT_EQ(keys, (std::vector<uint32_t>{2, 3}));
}

TEST_F(Properties, GrowsByTwentyAndDestroyRunsEveryDestructor) {
  for (uint32_t k = 1; k <= 21; ++k) ASSERT_EQ(qoxprset(ctx_.get(), k, k, record), 0u);
  // Twenty entries fill the first array and the 21st makes it grow to 40.
  EXPECT_EQ(ctx_->prcap_qoxctx, 40);
  // The smart pointer gives up the context first; otherwise it would be destroyed a second time at
  // the end of the test.
  qoxdestroy(ctx_.release());
  EXPECT_EQ(g_destroyed.size(), 21u);
  EXPECT_EQ(g_destroyed.front(), 1u);  // insertion order
}

// A destructor still finds a working error stack during qoxdestroy.
TEST_F(Properties, DestructorsMayReportDuringDestroy) {
  // The destructor must be a plain function pointer, so the lambda cannot capture and writes to a
  // static instead.
  static uint32_t seen;
  seen = 0;
  qoxprset(ctx_.get(), 1, 1, [](qoxctx *ctx, uintptr_t) {
    qoxer0push(ctx, QOXPR_GROW);
    seen = qoxercode(ctx);
  });
  qoxdestroy(ctx_.release());
  EXPECT_EQ(seen, QOXPR_GROW);
}

TEST_F(Properties, FailedGrowthChangesNothing) {
  for (uint32_t k = 1; k <= 20; ++k) qoxprset(ctx_.get(), k, k, nullptr);
  qo::test::SysAllocFaults faults;
  // The registry is full with 20 entries, so the next new key needs a larger array and that
  // allocation fails. The fault strikes once, which lets the second try at the end succeed.
  faults.fail_at(1);
  EXPECT_EQ(qoxprset(ctx_.get(), 21, 21, record), QOXPR_GROW);
  EXPECT_EQ(qoxercode(ctx_.get()), QOXPR_GROW);
  // The old array must stay in use when growth fails, so the count is still 20 and the new key is
  // absent.
  EXPECT_EQ(ctx_->prcount_qoxctx, 20);
  EXPECT_EQ(qoxprexists(ctx_.get(), 21), 0);
  EXPECT_EQ(qoxprset(ctx_.get(), 21, 21, record), 0u);  // the next try succeeds
}

}  // namespace

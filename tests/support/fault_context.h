// A test fixture with a context on the fault kit's hooks (fault_hooks.h),
// and the number of blocks the fresh context holds, so that a test can tell
// what an operation left behind.  Tear-down checks that nothing was freed
// twice before the context goes.
#ifndef QO_TESTS_SUPPORT_FAULT_CONTEXT_H_
#define QO_TESTS_SUPPORT_FAULT_CONTEXT_H_

#include <gtest/gtest.h>

#include <cstddef>

#include "qo20w32.h"
#include "support/fault_hooks.h"

namespace qo::test {

class FaultContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const qoxattr a = hooks_.attr();
    ctx_ = qoxcreate(&a);
    ASSERT_NE(ctx_, nullptr);
    base_blocks_ = hooks_.live_blocks();
  }
  void TearDown() override {
    EXPECT_EQ(hooks_.double_frees(), 0);
    qoxdestroy(ctx_);
  }

  FaultHooks hooks_;
  qoxctx *ctx_ = nullptr;
  size_t base_blocks_ = 0;
};

}  // namespace qo::test

#endif  // QO_TESTS_SUPPORT_FAULT_CONTEXT_H_

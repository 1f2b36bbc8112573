// The base of the regular-expression test fixtures: a context with the
// default syntax environment, released after each test.
#ifndef QO_TESTS_REGEX_FIXTURE_H_
#define QO_TESTS_REGEX_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "qo20w32.h"
#include "support/context.h"
#include "support/fault_hooks.h"

namespace qo::regex {

class RegexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = test::make_context();
    env_ = qorxcreate(ctx_.get(), nullptr);
    ASSERT_NE(env_, nullptr);
  }
  void TearDown() override { qorxdestroy(ctx_.get(), env_); }
  qoxctx *ctx() { return ctx_.get(); }

  test::ContextPtr ctx_;
  qorxenv *env_ = nullptr;
};

// Compiles pat with the Nth allocation failing, for N = 1, 2, ... until a
// compile succeeds: every failed compile must leave no block behind and say
// why on the error stack.  Returns the number of allocations a whole
// compile made.
inline long compile_under_failing_hooks(const std::string &pat) {
  test::FaultHooks hooks;
  qoxattr a = hooks.attr();
  auto ctx = test::make_context(&a);
  qorxenv *env = qorxcreate(ctx.get(), nullptr);
  const size_t base = hooks.live_blocks();
  long calls = 0;
  for (long n = 1;; ++n) {
    qoxerclear(ctx.get());
    hooks.fail_at(n);
    qorf *fa = qorfcreate(ctx.get(), env, pat.data(), int32_t(pat.size()), QORF_MBTEXT);
    hooks.disarm();
    if (fa) {
      calls = n;
      qorfdestroy(ctx.get(), env, fa);
      break;
    }
    EXPECT_EQ(hooks.live_blocks(), base) << "failure at " << n;
    const uint32_t code = qoxercode(ctx.get());
    EXPECT_TRUE(code == QOXNM_ALLOC || code == QOXNM_REALLOC || code == QOL_NOMEM)
        << "failure at " << n << ": " << std::hex << code;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(hooks.live_blocks(), base);
  qorxdestroy(ctx.get(), env);
  return calls;
}

}  // namespace qo::regex

#endif  // QO_TESTS_REGEX_FIXTURE_H_

// The base of the regular-expression test fixtures: a context with the
// default syntax environment, released after each test.
#ifndef QO_TESTS_REGEX_FIXTURE_H_
#define QO_TESTS_REGEX_FIXTURE_H_

#include <gtest/gtest.h>

#include "qo20w32.h"
#include "support/context.h"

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

}  // namespace qo::regex

#endif  // QO_TESTS_REGEX_FIXTURE_H_

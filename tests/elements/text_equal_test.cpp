// Text equality: exact bytes, and a missing text equals nothing.
#include <gtest/gtest.h>

#include "support/context.h"

namespace {

// Checks qoisequal for results of exactly 1 or 0. A prefix fails whichever side is shorter, null
// does not even equal null, and bytes above 0x7F must match exactly, so E9 and C9 differ.
TEST(TextEqual, BytesAndMissingTexts) {
  auto ctx = qo::test::make_context();
  struct Case {
    const char *a;
    const char *b;
    int32_t equal;
  };
  const Case cases[] = {
      {"", "", 1},         {"abc", "abc", 1},     {"abc", "ABC", 0}, {"abc", "ab", 0},
      {"ab", "abc", 0},    {nullptr, "", 0},      {"", nullptr, 0},  {nullptr, nullptr, 0},
      {"\xE9", "\xE9", 1}, {"a\xE9", "a\xC9", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(qoisequal(ctx.get(), c.a, c.b), c.equal)
        << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
}

}  // namespace

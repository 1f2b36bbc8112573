// qouqsort against std::sort on orders that defeat naive quicksorts, with a
// comparison counter that holds the worst case to O(n log n).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "support/context.h"

namespace {

struct Counter {
  long compares = 0;
};

int32_t counted(qoxctx *, uintptr_t a, uintptr_t b, uintptr_t arg) {
  ++reinterpret_cast<Counter *>(arg)->compares;
  return a < b ? -1 : a > b ? 1 : 0;
}

std::vector<uintptr_t> make_order(const std::string &order, size_t n) {
  std::vector<uintptr_t> v(n);
  std::mt19937_64 rng(42);
  for (size_t i = 0; i < n; ++i) {
    if (order == "random") v[i] = rng();
    else if (order == "sorted") v[i] = i;
    else if (order == "reversed") v[i] = n - i;
    else if (order == "few") v[i] = rng() % 4;
    else if (order == "equal") v[i] = 7;
    else if (order == "organ") v[i] = i < n / 2 ? i : n - i;
    else if (order == "sawtooth") v[i] = i % 64;
  }
  return v;
}

TEST(Sort, OrdersMatchStdSortWithinNLogNCompares) {
  auto ctx = qo::test::make_context();
  for (const char *order : {"random", "sorted", "reversed", "few", "equal", "organ", "sawtooth"}) {
    for (size_t n : {0ul, 1ul, 2ul, 3ul, 17ul, 1000ul, 200000ul}) {
      SCOPED_TRACE(std::string(order) + " " + std::to_string(n));
      std::vector<uintptr_t> v = make_order(order, n);
      std::vector<uintptr_t> ref = v;
      std::sort(ref.begin(), ref.end());
      Counter c;
      if (n) qouqsort(ctx.get(), v.data(), 0, static_cast<int32_t>(n - 1), counted,
                      reinterpret_cast<uintptr_t>(&c));
      ASSERT_EQ(v, ref);
      if (n > 1) {
        EXPECT_LT(c.compares, static_cast<long>(4 * n * std::log2(static_cast<double>(n))) + 64);
      }
    }
  }
}

TEST(Sort, SubrangeOnly) {
  auto ctx = qo::test::make_context();
  std::vector<uintptr_t> v = {9, 3, 1, 2, 0};
  Counter c;
  qouqsort(ctx.get(), v.data(), 1, 3, counted, reinterpret_cast<uintptr_t>(&c));
  EXPECT_EQ(v, (std::vector<uintptr_t>{9, 1, 2, 3, 0}));
  qouqsort(ctx.get(), v.data(), 3, 2, counted, reinterpret_cast<uintptr_t>(&c));  // empty range
  EXPECT_EQ(v, (std::vector<uintptr_t>{9, 1, 2, 3, 0}));
}

// A million equal keys must neither overflow the stack nor go quadratic.
TEST(Sort, MillionEqualKeys) {
  auto ctx = qo::test::make_context();
  std::vector<uintptr_t> v(1000000, 5);
  Counter c;
  qouqsort(ctx.get(), v.data(), 0, static_cast<int32_t>(v.size() - 1), counted,
           reinterpret_cast<uintptr_t>(&c));
  EXPECT_LT(c.compares, 3000000);
}

}  // namespace

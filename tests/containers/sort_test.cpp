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
    else if (order == "sorted_then_one") v[i] = i + 1 == n ? 0 : i;
    else if (order == "descending_runs") v[i] = (n - i) / 8;
  }
  return v;
}

TEST(Sort, OrdersMatchStdSortWithinNLogNCompares) {
  auto ctx = qo::test::make_context();
  for (const char *order : {"random", "sorted", "reversed", "few", "equal", "organ", "sawtooth",
                            "sorted_then_one", "descending_runs"}) {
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

// Pivot choice changes at 128 items (median of three below, a ninther
// with its tie check above), at 4,096 (a sorted sample is drawn, and its
// parts go down with the parts of the range) and at 65,536 (the sample's
// median rather than a lower rank), and ties may send a range to the
// three-way partition, from the small sample or the sorted one: sizes
// around those steps and well past them, keys from a handful of values
// (ties everywhere) through values that tie only now and then to all
// different, and subranges that do not start at 0, so that a pivot equal
// to the item before the range shows.
TEST(Sort, PivotChoicesAndTiesAgreeWithStdSort) {
  auto ctx = qo::test::make_context();
  std::mt19937_64 rng(7);
  for (size_t n : {127ul, 128ul, 129ul, 1023ul, 1024ul, 4095ul, 4096ul, 4097ul, 16385ul, 65535ul,
                   65536ul, 70001ul, 140000ul}) {
    for (uint64_t keys : {2ull, 3ull, 17ull, 1000ull, 50000ull, 0ull}) {
      SCOPED_TRACE(std::to_string(n) + " items, keys " + std::to_string(keys));
      std::vector<uintptr_t> v(n + 2);
      for (uintptr_t &x : v) x = keys ? rng() % keys + 1 : rng() | 1;
      v.front() = 0;
      v.back() = UINTPTR_MAX;
      std::vector<uintptr_t> ref = v;
      std::sort(ref.begin() + 1, ref.end() - 1);
      Counter c;
      qouqsort(ctx.get(), v.data(), 1, static_cast<int32_t>(n), counted,
               reinterpret_cast<uintptr_t>(&c));
      ASSERT_EQ(v, ref);
      EXPECT_LT(c.compares, static_cast<long>(4 * n * std::log2(static_cast<double>(n))) + 64);
    }
  }
}

// The sorted sample keeps the comparison calls few on keys that all
// differ: about 1.09-1.10 n log2 n (a quicksort choosing each pivot from
// nine items makes 1.11-1.13, median of three about 1.19; any comparison
// sort needs log2(n!), 0.88-0.93 n log2 n at these sizes).  Mixed inputs
// (a sorted run, a block of ties, a reversed run inside random keys) must
// sort right whatever the sample sees of them.
TEST(Sort, SampledSortIsCloseToTheComparisonBound) {
  auto ctx = qo::test::make_context();
  // Sorts v, checks it against std::sort and gives the comparisons made.
  auto sort_counted = [&](std::vector<uintptr_t> &v) {
    std::vector<uintptr_t> ref = v;
    std::sort(ref.begin(), ref.end());
    Counter c;
    qouqsort(ctx.get(), v.data(), 0, static_cast<int32_t>(v.size() - 1), counted,
             reinterpret_cast<uintptr_t>(&c));
    EXPECT_EQ(v, ref);
    return c.compares;
  };
  std::mt19937_64 rng(21);
  for (size_t n : {5000ul, 20000ul, 300000ul}) {
    SCOPED_TRACE(n);
    std::vector<uintptr_t> v(n);
    for (uintptr_t &x : v) x = rng();
    const double nlogn = static_cast<double>(n) * std::log2(static_cast<double>(n));
    EXPECT_LT(static_cast<double>(sort_counted(v)), 1.11 * nlogn);
  }
  for (int shape = 0; shape < 4; ++shape) {
    SCOPED_TRACE(shape);
    const size_t n = 50000;
    std::vector<uintptr_t> v(n);
    for (size_t i = 0; i < n; ++i) {
      const bool special = i >= n / 3 && i < n / 2;
      if (!special) v[i] = rng() % 1000000;
      else if (shape == 0) v[i] = i;          // a sorted run
      else if (shape == 1) v[i] = 500000;     // a block of ties
      else if (shape == 2) v[i] = n - i;      // a reversed run
      else v[i] = i % 2 ? 0 : 999999;         // the two ends, alternating
    }
    EXPECT_LT(sort_counted(v), static_cast<long>(2 * n * std::log2(static_cast<double>(n))));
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

// McIlroy's adversary decides the order of the items while the sort runs,
// so as to drive any quicksort to quadratic work: only the depth limit's
// fallback keeps the comparisons at O(n log n).
struct Adversary {
  explicit Adversary(size_t n) : gas(static_cast<long>(n)), val(n, gas) {}
  long gas;
  long nsolid = 0;
  long candidate = 0;
  std::vector<long> val;
  long compares = 0;
};

int32_t adversary_cmp(qoxctx *, uintptr_t x, uintptr_t y, uintptr_t arg) {
  auto &a = *reinterpret_cast<Adversary *>(arg);
  ++a.compares;
  if (a.val[x] == a.gas && a.val[y] == a.gas) {
    if (static_cast<long>(x) == a.candidate) a.val[x] = a.nsolid++;
    else a.val[y] = a.nsolid++;
  }
  if (a.val[x] == a.gas) a.candidate = static_cast<long>(x);
  else if (a.val[y] == a.gas) a.candidate = static_cast<long>(y);
  return a.val[x] < a.val[y] ? -1 : a.val[x] > a.val[y] ? 1 : 0;
}

TEST(Sort, AdversaryCannotForceQuadraticWork) {
  auto ctx = qo::test::make_context();
  const size_t n = 100000;
  Adversary adv(n);
  // Two items fixed out of order, so that the check for an ordered range
  // fails at once and the adversary faces the quicksort.
  adv.val[0] = 1;
  adv.val[1] = 0;
  adv.nsolid = 2;
  std::vector<uintptr_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  qouqsort(ctx.get(), v.data(), 0, static_cast<int32_t>(n - 1), adversary_cmp,
           reinterpret_cast<uintptr_t>(&adv));
  for (size_t i = 1; i < n; ++i) ASSERT_LE(adv.val[v[i - 1]], adv.val[v[i]]) << i;
  EXPECT_LT(adv.compares, static_cast<long>(6 * n * std::log2(static_cast<double>(n))));
}

// A comparison that is not an order must still leave a permutation of the
// items and stay inside the range.
TEST(Sort, InconsistentComparisonKeepsTheItems) {
  auto ctx = qo::test::make_context();
  std::mt19937 rng(3);
  auto coin = [](qoxctx *, uintptr_t, uintptr_t, uintptr_t arg) -> int32_t {
    return static_cast<int32_t>((*reinterpret_cast<std::mt19937 *>(arg))() % 3) - 1;
  };
  for (size_t n : {2ul, 20ul, 5000ul}) {
    std::vector<uintptr_t> v(n + 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = i;
    qouqsort(ctx.get(), v.data(), 1, static_cast<int32_t>(n), coin,
             reinterpret_cast<uintptr_t>(&rng));
    EXPECT_EQ(v.front(), 0u);
    EXPECT_EQ(v.back(), n + 1);
    std::sort(v.begin(), v.end());
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i);
  }
}

}  // namespace

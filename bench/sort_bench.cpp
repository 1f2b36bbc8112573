// qouqsort against the C library's qsort and std::sort on one million pointer-sized items
// in five orders: random, sorted, reversed, few distinct keys and all keys
// equal.  Both sorts compare the same uintptr_t values through an out-of-line
// comparison function, so they do the same work per comparison; each
// iteration sorts a fresh copy of the same input.  After the runs the binary
// prints, for every order, qsort's time divided by qouqsort's (above 1.0
// means qouqsort is faster).
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qo20w32.h"

namespace {

constexpr size_t kItems = 1000000;

const char *const kOrders[] = {"random", "sorted", "reversed", "few_distinct", "all_equal"};

std::vector<uintptr_t> make_input(int order) {
  std::vector<uintptr_t> v(kItems);
  std::mt19937_64 rng(20240601);
  for (size_t i = 0; i < kItems; ++i) {
    switch (order) {
      case 0:
        v[i] = rng();
        break;
      case 1:
        v[i] = i;
        break;
      case 2:
        v[i] = kItems - i;
        break;
      case 3:
        v[i] = rng() % 8;
        break;
      default:
        v[i] = 42;
        break;
    }
  }
  return v;
}

const std::vector<uintptr_t> &input(int order) {
  static std::vector<uintptr_t> inputs[5];
  if (inputs[order].empty()) inputs[order] = make_input(order);
  return inputs[order];
}

__attribute__((noinline)) int32_t qo_compare(qoxctx *, uintptr_t a, uintptr_t b, uintptr_t) {
  return a < b ? -1 : a > b ? 1 : 0;
}

__attribute__((noinline)) int c_compare(const void *pa, const void *pb) {
  const uintptr_t a = *static_cast<const uintptr_t *>(pa);
  const uintptr_t b = *static_cast<const uintptr_t *>(pb);
  return a < b ? -1 : a > b ? 1 : 0;
}

void check_sorted(benchmark::State &state, const std::vector<uintptr_t> &v) {
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i - 1] > v[i]) {
      state.SkipWithError("result not sorted");
      return;
    }
  }
}

void BM_qouqsort(benchmark::State &state) {
  const int order = static_cast<int>(state.range(0));
  qoxctx *ctx = qoxcreate(nullptr);
  std::vector<uintptr_t> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = input(order);
    state.ResumeTiming();
    qouqsort(ctx, work.data(), 0, static_cast<int32_t>(work.size() - 1), qo_compare, 0);
    benchmark::ClobberMemory();
  }
  check_sorted(state, work);
  qoxdestroy(ctx);
  state.SetLabel(kOrders[order]);
}

void BM_qsort(benchmark::State &state) {
  const int order = static_cast<int>(state.range(0));
  std::vector<uintptr_t> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = input(order);
    state.ResumeTiming();
    std::qsort(work.data(), work.size(), sizeof(uintptr_t), c_compare);
    benchmark::ClobberMemory();
  }
  check_sorted(state, work);
  state.SetLabel(kOrders[order]);
}

// std::sort calling the same out-of-line comparison as qouqsort, so the two
// differ only in the algorithm.
void BM_std_sort(benchmark::State &state) {
  const int order = static_cast<int>(state.range(0));
  std::vector<uintptr_t> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = input(order);
    state.ResumeTiming();
    std::sort(work.begin(), work.end(),
              [](uintptr_t a, uintptr_t b) { return qo_compare(nullptr, a, b, 0) < 0; });
    benchmark::ClobberMemory();
  }
  check_sorted(state, work);
  state.SetLabel(kOrders[order]);
}

BENCHMARK(BM_qouqsort)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_qsort)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_std_sort)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void print_ratios(const qo::bench::RatioReporter &r) {
  std::printf("\npeer time / qouqsort time (above 1.0: qouqsort is faster)\n");
  std::printf("  %-13s %8s %10s\n", "order", "qsort", "std::sort");
  for (int order = 0; order <= 4; ++order) {
    const std::string arg = "/" + std::to_string(order);
    const double q = r.ratio("BM_qsort" + arg, "BM_qouqsort" + arg);
    const double s = r.ratio("BM_std_sort" + arg, "BM_qouqsort" + arg);
    if (q > 0) std::printf("  %-13s %8.2f %10.2f\n", kOrders[order], q, s);
    qo::bench::print_ratio_line("qsort", kOrders[order], q);
    qo::bench::print_ratio_line("std::sort", kOrders[order], s);
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qo::bench::RatioReporter reporter(qo::bench::RatioReporter::Statistic::kMean);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}

// Virtual-file transfers through the block cache against plain pread and
// pwrite on a file of the same size.
//
// Each iteration moves one 4 KiB block, sequentially (wrapping at the end
// of the file) or at a random block.  The file (64 MiB) is far larger than
// the largest cache (15 blocks), so every cache transfer misses: a read
// brings its block in from the file, a write evicts a dirty block to it.
// The "hot" pair works on 8 blocks, which the cache holds, to show what a
// hit costs against a system call.  After the run the table of ratios
// (cache time / plain time, per pair) is printed; below 1 the cache is
// faster.  With --benchmark_repetitions the ratios are of the medians.
//
// Run: cmake --preset bench && cmake --build --preset bench &&
//      build/bench/bin/vfile_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qo20w32.h"

namespace {

constexpr uint32_t kBlocks = 16384;  // 64 MiB
constexpr uint32_t kHotBlocks = 8;
constexpr size_t kOrderLen = 1 << 16;

// One file of kBlocks blocks shared by every benchmark, filled once.
struct Bench {
  std::string path;
  qoxctx *ctx = nullptr;
  std::vector<uint32_t> random_order, hot_order;

  Bench() {
    const char *tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qo-vfile-bench-" + std::to_string(getpid());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<uint8_t> block(SQOF_BLOCK);
    for (uint32_t b = 0; b < kBlocks; ++b) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(b + i);
      if (::pwrite(fd, block.data(), block.size(), static_cast<off_t>(b) * SQOF_BLOCK) < 0) {
        std::perror("pwrite");
        std::exit(1);
      }
    }
    ::close(fd);
    ctx = qoxcreate(nullptr);
    std::mt19937 rng(42);
    for (size_t i = 0; i < kOrderLen; ++i) {
      random_order.push_back(static_cast<uint32_t>(rng() % kBlocks));
      hot_order.push_back(static_cast<uint32_t>(rng() % kHotBlocks));
    }
  }
  ~Bench() {
    qoxdestroy(ctx);
    ::unlink(path.c_str());
  }
};

Bench &bench() {
  static Bench b;
  return b;
}

enum Pattern { kSequential, kRandom, kHot };

uint32_t block_at(Pattern p, size_t i) {
  switch (p) {
    case kSequential:
      return static_cast<uint32_t>(i % kBlocks);
    case kRandom:
      return bench().random_order[i % kOrderLen];
    default:
      return bench().hot_order[i % kOrderLen];
  }
}

void cache_transfer(benchmark::State &state, Pattern p, int32_t direction) {
  Bench &b = bench();
  sqofset *set = sqofcreate(b.ctx, SQOF_MAXBUFS);
  sqofvfile *vf = sqofvopen(b.ctx, set, b.path.c_str(), 0);
  if (!set || !vf) {
    state.SkipWithError("the virtual file could not be opened");
    return;
  }
  std::vector<uint8_t> buf(SQOF_BLOCK, 0x5A);
  size_t i = 0;
  for (auto _ : state) {
    vf->pos_sqofvfile = static_cast<uint64_t>(block_at(p, i++)) * SQOF_BLOCK;
    if (sqofvmove(b.ctx, set, vf, buf.data(), SQOF_BLOCK, direction) != 0) {
      state.SkipWithError("sqofvmove failed");
      break;
    }
    benchmark::DoNotOptimize(buf.data());
  }
  // Writing back what is still dirty belongs to the writes' cost.
  if (sqofvclose(b.ctx, set, vf) != 0) state.SkipWithError("sqofvclose failed");
  sqofdestroy(b.ctx, set);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * SQOF_BLOCK);
}

void plain_transfer(benchmark::State &state, Pattern p, int32_t direction) {
  Bench &b = bench();
  const int fd = ::open(b.path.c_str(), O_RDWR | O_CLOEXEC);
  std::vector<uint8_t> buf(SQOF_BLOCK, 0x5A);
  size_t i = 0;
  for (auto _ : state) {
    const off_t at = static_cast<off_t>(block_at(p, i++)) * SQOF_BLOCK;
    const ssize_t n = direction == SQOF_TOBUF ? ::pread(fd, buf.data(), SQOF_BLOCK, at)
                                              : ::pwrite(fd, buf.data(), SQOF_BLOCK, at);
    if (n != SQOF_BLOCK) {
      state.SkipWithError("transfer failed");
      break;
    }
    benchmark::DoNotOptimize(buf.data());
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * SQOF_BLOCK);
}

#define QO_VFILE_PAIR(name, pattern, direction)                                        \
  void BM_Cache_##name(benchmark::State &s) { cache_transfer(s, pattern, direction); } \
  void BM_Plain_##name(benchmark::State &s) { plain_transfer(s, pattern, direction); } \
  BENCHMARK(BM_Cache_##name);                                                          \
  BENCHMARK(BM_Plain_##name);

QO_VFILE_PAIR(SeqRead, kSequential, SQOF_TOBUF)
QO_VFILE_PAIR(SeqWrite, kSequential, SQOF_TOFILE)
QO_VFILE_PAIR(RandRead, kRandom, SQOF_TOBUF)
QO_VFILE_PAIR(RandWrite, kRandom, SQOF_TOFILE)
QO_VFILE_PAIR(HotRead, kHot, SQOF_TOBUF)
QO_VFILE_PAIR(HotWrite, kHot, SQOF_TOFILE)

void print_ratios(const qo::bench::RatioReporter &r) {
  std::printf("\n%-12s %14s %14s %8s\n", "transfer", "cache ns/op", "plain ns/op", "ratio");
  for (const char *pair : {"SeqRead", "SeqWrite", "RandRead", "RandWrite", "HotRead", "HotWrite"}) {
    const double cache = r.time(std::string("BM_Cache_") + pair);
    const double plain = r.time(std::string("BM_Plain_") + pair);
    if (cache > 0 && plain > 0)
      std::printf("%-12s %14.1f %14.1f %8.2f\n", pair, cache, plain, cache / plain);
    if (cache > 0) qo::bench::print_ratio_line("plain pread/pwrite", pair, plain / cache);
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench();
  qo::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}

// The paging heap against its peers.
//
// Resident: one fixed random sequence over 1000 slots: an empty slot gets a
// block of 16 to 1024 bytes, a full one is freed or dereferenced and
// touched.  It runs on a heap without paging, on a paging heap with enough
// segments that nothing pages out, and on malloc/free.  One iteration is
// one operation; the ratio is the heap's time over malloc's (target: at
// most 2).
//
// Paging: 2048 blocks of 1016 bytes (2 MiB) on a heap of four 64 KiB
// segments (8 times the working set), then random dereference and touch,
// once with the default page-file limit and once with 8 MiB.
// Every page-file transfer of the timed part is recorded once (offset,
// length, direction), and the peer replays the same transfers with plain
// pread and pwrite at the same offsets in a file as large as the page file
// ever grew.  Both count the same bytes; the ratio is the heap's MB/s over
// the plain calls' (target: at least 0.5).
//
// At the end the table of ratios, the peak RSS after each phase
// (getrusage) and the page file's largest end are printed.  The paging
// benchmarks also give the kernel's share of their timed CPU time ("sys%").
//
// Run: cmake --preset bench && cmake --build --preset bench -j4 &&
//      build/bench/bin/vheap_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "memory/vheap_internal.h"
#include "qo20w32.h"
#include "ratio_reporter.h"

namespace {

namespace vh = qo::memory::vheap;

// ---------------------------------------------------------------- resident

constexpr size_t kSlots = 1000;
constexpr size_t kOps = 1 << 16;

struct Op {
  uint32_t slot;
  uint32_t size;   // for an allocation
  uint32_t roll;   // < 50: free a full slot, else dereference it
  uint32_t touch;  // byte to touch, modulo the block
};

const std::vector<Op> &ops() {
  static const std::vector<Op> v = [] {
    std::vector<Op> out(kOps);
    std::mt19937 rng(2024);
    for (Op &op : out) {
      op.slot = static_cast<uint32_t>(rng() % kSlots);
      op.size = 16 + static_cast<uint32_t>(rng() % 1009);
      op.roll = static_cast<uint32_t>(rng() % 100);
      op.touch = static_cast<uint32_t>(rng());
    }
    return out;
  }();
  return v;
}

long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// User and system CPU time of the process so far, in seconds.
void cpu_times(double *user, double *sys) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  *user = static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) / 1e6;
  *sys = static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) / 1e6;
}

// Adds the CPU time since the last mark to the running sums.
struct CpuSplit {
  double user = 0, sys = 0, u0 = 0, s0 = 0;
  void start() { cpu_times(&u0, &s0); }
  void stop() {
    double u, s;
    cpu_times(&u, &s);
    user += u - u0;
    sys += s - s0;
  }
  // The kernel's share of the CPU time, in percent.
  double sys_percent() const { return user + sys > 0 ? 100 * sys / (user + sys) : 0; }
};

long g_rss_resident = 0, g_rss_paging = 0;
std::map<uint32_t, uint32_t> g_pfpeak;  // per page-file limit

qovheap *make_heap(qoxctx *ctx, bool paging, uint8_t nseg, uint32_t pflimit = 0) {
  const char *tmp = std::getenv("TMPDIR");
  static std::string dir = std::string(tmp && *tmp ? tmp : "/tmp");
  qovattr a = {};
  a.mask_qovattr = QOVATTR_PAGING | QOVATTR_TMPDIR | QOVATTR_NSEG;
  a.paging_qovattr = paging;
  a.tmpdir_qovattr = dir.c_str();
  a.nseg_qovattr = nseg;
  if (pflimit) {
    a.mask_qovattr |= QOVATTR_PFLIMIT;
    a.pflimit_qovattr = pflimit;
  }
  return qovcreate(ctx, &a);
}

void resident_heap(benchmark::State &state, bool paging) {
  qoxctx *ctx = qoxcreate(nullptr);
  qovheap *heap = make_heap(ctx, paging, 64);
  std::vector<qovhdl *> slot(kSlots, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    const Op &op = ops()[i++ % kOps];
    qovhdl *&h = slot[op.slot];
    if (!h) {
      h = qovalloc(heap, op.size);
      if (!h) {
        state.SkipWithError("qovalloc failed");
        break;
      }
    } else if (op.roll < 50) {
      qovfree(heap, h);
      h = nullptr;
    } else {
      auto *p = static_cast<uint8_t *>(qovderef(heap, h));
      p[op.touch % h->size_qovhdl] += 1;
      benchmark::DoNotOptimize(p);
    }
  }
  if (paging && heap->pfend_qovheap != 1) state.SkipWithError("the heap paged");
  qovdestroy(heap);
  qoxdestroy(ctx);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  g_rss_resident = peak_rss_kib();
}

void BM_Resident_Malloc(benchmark::State &state) {
  std::vector<uint8_t *> slot(kSlots, nullptr);
  std::vector<uint32_t> size(kSlots, 0);
  size_t i = 0;
  for (auto _ : state) {
    const Op &op = ops()[i++ % kOps];
    uint8_t *&p = slot[op.slot];
    if (!p) {
      p = static_cast<uint8_t *>(std::calloc(1, op.size));
      size[op.slot] = op.size;
    } else if (op.roll < 50) {
      std::free(p);
      p = nullptr;
    } else {
      p[op.touch % size[op.slot]] += 1;
      benchmark::DoNotOptimize(p);
    }
  }
  for (uint8_t *p : slot) std::free(p);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Resident_Heap(benchmark::State &state) { resident_heap(state, false); }
void BM_Resident_PagingHeap(benchmark::State &state) { resident_heap(state, true); }

BENCHMARK(BM_Resident_Malloc);
BENCHMARK(BM_Resident_Heap);
BENCHMARK(BM_Resident_PagingHeap);

// ---------------------------------------------------------------- paging

constexpr uint32_t kBlocks = 2048;
constexpr uint32_t kBlockData = 1016;  // 1024-byte blocks
constexpr uint32_t kDerefs = 20000;

struct Transfer {
  uint64_t off;
  uint32_t len;
  int32_t dir;
};

struct PagingRun {
  qoxctx *ctx = nullptr;
  qovheap *heap = nullptr;
  std::vector<qovhdl *> hs;
  std::vector<uint32_t> order;

  explicit PagingRun(uint32_t pflimit) {
    ctx = qoxcreate(nullptr);
    heap = make_heap(ctx, true, 4, pflimit);
    std::mt19937 rng(99);
    for (uint32_t i = 0; i < kBlocks; ++i) {
      qovhdl *h = qovalloc(heap, kBlockData);
      if (!h) std::abort();
      std::memset(qovderef(heap, h), static_cast<int>(i), kBlockData);
      hs.push_back(h);
    }
    for (uint32_t i = 0; i < kDerefs; ++i) order.push_back(static_cast<uint32_t>(rng() % kBlocks));
  }
  ~PagingRun() {
    qovdestroy(heap);
    qoxdestroy(ctx);
  }
  // The timed part: random dereference and touch.
  bool run() {
    for (uint32_t i : order) {
      auto *p = static_cast<uint8_t *>(qovderef(heap, hs[i]));
      if (!p) return false;
      p[i % kBlockData] += 1;
      benchmark::DoNotOptimize(p);
    }
    return true;
  }
};

struct Trace {
  std::vector<Transfer> transfers;
  uint64_t bytes = 0;
  uint64_t end = 0;
  uint64_t compactions = 0;
};

// The transfers of one timed run, per page-file limit (0: the default).
Trace record(uint32_t pflimit) {
  {
    Trace out;
    PagingRun r(pflimit);
    vh::Impl *im = vh::impl(r.heap);
    im->tracedata = &out;
    im->trace = [](void *data, uint64_t off, uint32_t len, int32_t dir) {
      auto *t = static_cast<Trace *>(data);
      t->transfers.push_back({off, len, dir});
      t->bytes += len;
      if (off + len > t->end) t->end = off + len;
    };
    if (!r.run()) std::abort();
    im->trace = nullptr;
    out.compactions = vh::stats(r.heap).compactions;
    return out;
  }
}

const Trace &trace(uint32_t pflimit) {
  static std::map<uint32_t, Trace> traces;
  auto it = traces.find(pflimit);
  if (it == traces.end()) it = traces.emplace(pflimit, record(pflimit)).first;
  return it->second;
}

void BM_Paging_Heap(benchmark::State &state) {
  const auto pflimit = static_cast<uint32_t>(state.range(0));
  const uint64_t bytes = trace(pflimit).bytes;
  CpuSplit cpu;
  for (auto _ : state) {
    state.PauseTiming();
    auto *r = new PagingRun(pflimit);
    state.ResumeTiming();
    cpu.start();
    if (!r->run()) state.SkipWithError("qovderef failed");
    cpu.stop();
    state.PauseTiming();
    const uint32_t end = vh::stats(r->heap).pfpeak;
    if (end > g_pfpeak[pflimit]) g_pfpeak[pflimit] = end;
    delete r;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["sys%"] = cpu.sys_percent();
  g_rss_paging = peak_rss_kib();
}

void BM_Paging_Plain(benchmark::State &state) {
  const Trace &t = trace(static_cast<uint32_t>(state.range(0)));
  const char *tmp = std::getenv("TMPDIR");
  const std::string path =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/qo-vheap-bench-" + std::to_string(getpid());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(t.end)) != 0) {
    state.SkipWithError("no file");
    return;
  }
  std::vector<uint8_t> buf(65536, 0x5A);
  CpuSplit cpu;
  for (auto _ : state) {
    cpu.start();
    for (const Transfer &x : t.transfers) {
      const ssize_t n = x.dir == SQOF_TOBUF
                            ? ::pread(fd, buf.data(), x.len, static_cast<off_t>(x.off))
                            : ::pwrite(fd, buf.data(), x.len, static_cast<off_t>(x.off));
      if (n < 0) state.SkipWithError("transfer failed");
    }
    benchmark::DoNotOptimize(buf.data());
    cpu.stop();
  }
  state.counters["sys%"] = cpu.sys_percent();
  ::close(fd);
  ::unlink(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.bytes));
}

// The default limit, and a limit a caller who knows its 2 MiB working set
// would give (8 MiB), which compacts far less often.
BENCHMARK(BM_Paging_Heap)->Arg(0)->Arg(8 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paging_Plain)->Arg(0)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void print_summary(const qo::bench::RatioReporter &r) {
  std::printf("\n%-22s %14s %14s %8s\n", "pair", "ours ns/op", "peer ns/op", "ratio");
  for (const char *ours : {"BM_Resident_Heap", "BM_Resident_PagingHeap"}) {
    const double o = r.time(ours), p = r.time("BM_Resident_Malloc");
    if (o > 0 && p > 0)
      std::printf("%-22s %14.1f %14.1f %8.2f  (time over malloc's; target <= 2)\n", ours + 3, o, p,
                  o / p);
    if (o > 0) qo::bench::print_ratio_line("malloc", ours + 3, p / o);
  }
  for (const char *arg : {"0", "8388608"}) {
    const Trace &t = trace(static_cast<uint32_t>(std::atol(arg)));
    const double o = r.time(std::string("BM_Paging_Heap/") + arg);
    const double p = r.time(std::string("BM_Paging_Plain/") + arg);
    const double mb = static_cast<double>(t.bytes) / 1e6;
    if (o > 0 && p > 0) {
      // Times are in the benchmarks' unit (ms).
      std::printf("%-22s %11.1f MB/s %9.1f MB/s %8.2f  (MB/s over plain I/O's; target >= 0.5)\n",
                  (std::string("Paging_Heap/") + arg).c_str(), mb / (o / 1e3), mb / (p / 1e3),
                  p / o);
      qo::bench::print_ratio_line("plain I/O", std::string("Paging_Heap/") + arg, p / o);
    }
    std::printf(
        "  limit %s: %zu transfers, %.1f MB and %lu compactions per run; page file's largest "
        "end %u bytes\n",
        arg[0] == '0' ? "default" : arg, t.transfers.size(), mb,
        static_cast<unsigned long>(t.compactions), g_pfpeak[static_cast<uint32_t>(std::atol(arg))]);
  }
  std::printf("peak RSS: %ld KiB after the resident phase, %ld KiB after the paging phase\n",
              g_rss_resident, g_rss_paging);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qo::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}

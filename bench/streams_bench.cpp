// Line reads and writes through the stream family against plain stdio.
//
// At start the benchmark writes a 100 MiB text file of lines of 1 to 121
// bytes into a fresh temporary directory (under $TMPDIR, else /tmp).  Then,
// in one run:
//   read/fgets      reads it line by line with fgets
//   read/sqobsget   reads it line by line with sqobsget
//   write/fputs     writes its lines back to a second file with fputs
//   write/sqobsput  does the same with sqobsput
// and, to show what the wrapper itself costs, stdio once more with the
// stream family's 64 KiB buffer (read/fgets_64k, write/fputs_64k).  Every
// iteration opens, transfers the whole file and closes.  After the runs it
// prints each pair's ratio, stdio's time over the stream family's (the
// median of the repetitions when --benchmark_repetitions is given); a ratio
// of 1.0 or more means the stream family is as fast as stdio.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include "qo20w32.h"

namespace {

constexpr size_t kFileBytes = 100u << 20;
constexpr int kLineBuffer = 4096;
constexpr size_t kStdioBuffer = 64 * 1024;  // the stream family's buffer size

struct Data {
  std::filesystem::path dir;
  std::string input;   // the text file read by the read benchmarks
  std::string output;  // the file the write benchmarks write
  std::string text;    // the lines, each followed by a NUL
  std::vector<const char *> lines;
  size_t bytes = 0;
};

Data &data() {
  static Data d;
  return d;
}

void generate() {
  Data &d = data();
  std::string tmpl = (std::filesystem::temp_directory_path() / "qo-bench-XXXXXX").string();
  d.dir = ::mkdtemp(tmpl.data());
  d.input = (d.dir / "input.txt").string();
  d.output = (d.dir / "output.txt").string();
  static const char kWords[] = "the quick brown fox jumps over a lazy dog SELECT FROM WHERE 0123456789";
  uint64_t x = 0x9E3779B97F4A7C15u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  d.text.reserve(kFileBytes + kFileBytes / 40);
  std::vector<size_t> starts;
  while (d.bytes < kFileBytes) {
    starts.push_back(d.text.size());
    const size_t len = next() % 121;
    for (size_t i = 0; i < len; ++i) d.text += kWords[next() % (sizeof kWords - 1)];
    d.text += '\n';
    d.text += '\0';
    d.bytes += len + 1;
  }
  for (size_t s : starts) d.lines.push_back(d.text.data() + s);
  FILE *fp = std::fopen(d.input.c_str(), "w");
  for (const char *line : d.lines) std::fputs(line, fp);
  std::fclose(fp);
}

// Buffers of stdio for the runs with the stream family's buffer size.
char *stdio_buffer(bool big) {
  static std::vector<char> buf(kStdioBuffer);
  return big ? buf.data() : nullptr;
}

void read_fgets(benchmark::State &state, bool big) {
  char buf[kLineBuffer];
  size_t lines = 0;
  for (auto _ : state) {
    FILE *fp = std::fopen(data().input.c_str(), "r");
    if (big) std::setvbuf(fp, stdio_buffer(big), _IOFBF, kStdioBuffer);
    lines = 0;
    while (std::fgets(buf, sizeof buf, fp)) ++lines;
    std::fclose(fp);
  }
  if (lines != data().lines.size()) state.SkipWithError("line count differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data().bytes));
}

void read_sqobsget(benchmark::State &state) {
  qoxctx *ctx = qoxcreate(nullptr);
  char buf[kLineBuffer];
  size_t lines = 0;
  for (auto _ : state) {
    sqobstream *s = sqobopen(ctx, data().input.c_str(), "r");
    lines = 0;
    while (sqobsget(ctx, s, buf, sizeof buf) == 0) ++lines;
    sqobdestroy(ctx, s);
  }
  qoxdestroy(ctx);
  if (lines != data().lines.size()) state.SkipWithError("line count differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data().bytes));
}

void write_fputs(benchmark::State &state, bool big) {
  for (auto _ : state) {
    FILE *fp = std::fopen(data().output.c_str(), "w");
    if (big) std::setvbuf(fp, stdio_buffer(big), _IOFBF, kStdioBuffer);
    for (const char *line : data().lines) std::fputs(line, fp);
    std::fclose(fp);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data().bytes));
}

void write_sqobsput(benchmark::State &state) {
  qoxctx *ctx = qoxcreate(nullptr);
  for (auto _ : state) {
    sqobstream *s = sqobopen(ctx, data().output.c_str(), "w");
    for (const char *line : data().lines) sqobsput(ctx, s, line);
    sqobdestroy(ctx, s);
  }
  qoxdestroy(ctx);
  if (std::filesystem::file_size(data().output) != data().bytes)
    state.SkipWithError("output size differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data().bytes));
}

void print_ratio(const qo::bench::RatioReporter &r, const char *label, const std::string &peer,
                 const std::string &ours) {
  const double p = r.time(peer), o = r.time(ours);
  if (p > 0 && o > 0)
    std::printf("%-24s %.3f  (%s %.1f ms, %s %.1f ms)\n", label, p / o, peer.c_str(), p,
                ours.c_str(), o);
  if (o > 0) qo::bench::print_ratio_line(peer.substr(peer.find('/') + 1), label, p / o);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  generate();
  for (auto *b : {benchmark::RegisterBenchmark("read/fgets", read_fgets, false),
                  benchmark::RegisterBenchmark("read/sqobsget", read_sqobsget),
                  benchmark::RegisterBenchmark("read/fgets_64k", read_fgets, true),
                  benchmark::RegisterBenchmark("write/fputs", write_fputs, false),
                  benchmark::RegisterBenchmark("write/sqobsput", write_sqobsput),
                  benchmark::RegisterBenchmark("write/fputs_64k", write_fputs, true)})
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  qo::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio = stdio time / stream time (>= 1.0: the streams are as fast)\n");
  print_ratio(reporter, "sqobsget vs fgets", "read/fgets", "read/sqobsget");
  print_ratio(reporter, "sqobsput vs fputs", "write/fputs", "write/sqobsput");
  std::printf("against stdio with the same 64 KiB buffer (the wrapper's own cost):\n");
  print_ratio(reporter, "sqobsget vs fgets_64k", "read/fgets_64k", "read/sqobsget");
  print_ratio(reporter, "sqobsput vs fputs_64k", "write/fputs_64k", "write/sqobsput");
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(data().dir, ec);
  return 0;
}

// String search and LIKE matching against their peers, in one run:
//
//   like/qoumatch/P vs like/fnmatch/P      the same lines against the same
//       pattern P, LIKE % and _ written as fnmatch's * and ?
//   search/qoussearch/m=N vs search/std_bmh/m=N   100 MB pulled byte by
//       byte through the same reader; the peer collects the bytes into
//       chunks of 64 KiB (keeping the last N - 1 bytes across chunks) and
//       runs std::boyer_moore_horspool_searcher over each chunk
//
// Inputs are generated at start from a fixed seed; before timing, each pair
// is checked to count the same matches.  After the runs a table gives each
// pair's ratio, peer time / library time (above 1 = the library is faster),
// from the fastest of the repetitions when --benchmark_repetitions is given.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"
#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qo20w32.h"

namespace {

// A small fast generator; the inputs only need to be the same every run.
struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 11);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

const char *const kWords[] = {
    "the",    "quick", "brown",   "fox",     "jumps",   "over",   "lazy",    "dog",
    "search", "table", "window",  "pattern", "reading", "string", "matches", "library",
    "cache",  "index", "cursor",  "record",  "stream",  "bytes",  "ending",  "a",
    "b",      "ab",    "between", "under",   "after",   "during", "within",  "across"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

// Words and now and then a run of random letters, separated by spaces.
void append_words(std::string &out, size_t bytes, Rng &rng) {
  while (out.size() < bytes) {
    if (rng.below(8) == 0) {
      for (uint32_t i = 0, n = 3 + rng.below(6); i < n; ++i)
        out += static_cast<char>('a' + rng.below(26));
    } else {
      out += kWords[rng.below(kWordCount)];
    }
    out += ' ';
  }
  out.resize(bytes);
}

// ---------------------------------------------------------------------------
// LIKE against fnmatch.

struct LikeInput {
  std::vector<std::string> lines;
};

const LikeInput &like_input() {
  static const LikeInput in = [] {
    LikeInput li;
    Rng rng;
    for (int i = 0; i < 20000; ++i) {
      std::string line;
      append_words(line, 20 + rng.below(100), rng);
      li.lines.push_back(line);
    }
    li.lines[777] = "the quick brown fox jumps over the lazy dog";
    return li;
  }();
  return in;
}

std::string to_fnmatch(const std::string &like) {
  std::string out = like;
  for (char &c : out) c = c == '%' ? '*' : c == '_' ? '?' : c;
  return out;
}

struct LikeCase {
  const char *label;
  const char *pattern;
};

const LikeCase kLikeCases[] = {
    {"literal", "the quick brown fox jumps over the lazy dog"},
    {"%word%", "%pattern%"},
    {"%a%b%", "%a%b%"},
    {"%word%word%", "%search%window%"},
    {"_heavy", "___ _____ %"},
    {"_%_e_", "_%_e_"},
    {"prefix%", "the quick%"},
    {"%suffix", "%ing"},
    {"pre%suf", "s%g"},
};

int count_qoumatch(qoxctx *ctx, qoument *m, const LikeInput &in) {
  int n = 0;
  for (const std::string &l : in.lines) n += qoumatch(ctx, m, l.c_str());
  return n;
}

int count_fnmatch(const std::string &glob, const LikeInput &in) {
  int n = 0;
  for (const std::string &l : in.lines) n += fnmatch(glob.c_str(), l.c_str(), 0) == 0;
  return n;
}

void bm_qoumatch(benchmark::State &state, const char *pattern) {
  qoxctx *ctx = qoxcreate(nullptr);
  qoument *m = qoumcreate(ctx, pattern);
  const LikeInput &in = like_input();
  for (auto _ : state) benchmark::DoNotOptimize(count_qoumatch(ctx, m, in));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.lines.size()));
  qoumfree(ctx, m);
  qoxdestroy(ctx);
}

void bm_fnmatch(benchmark::State &state, const char *pattern) {
  const std::string glob = to_fnmatch(pattern);
  const LikeInput &in = like_input();
  for (auto _ : state) benchmark::DoNotOptimize(count_fnmatch(glob, in));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.lines.size()));
}

// ---------------------------------------------------------------------------
// qoussearch against std::boyer_moore_horspool_searcher.

constexpr size_t kStreamBytes = 100u << 20;
constexpr size_t kChunk = 64u << 10;

const std::string &stream_text() {
  static const std::string text = [] {
    Rng rng;
    std::string t;
    t.reserve(kStreamBytes);
    append_words(t, kStreamBytes, rng);
    return t;
  }();
  return text;
}

// The reader both sides pull from: one byte per call through a function
// pointer, served from a buffer that it refills in chunks, as a reader over
// a file would.
struct ChunkReader {
  const char *src;
  size_t left;
  char buf[kChunk];
  size_t pos = 0;
  size_t len = 0;

  explicit ChunkReader(const std::string &text) : src(text.data()), left(text.size()) {}

  static int32_t read(qoxctx *, uintptr_t arg) {
    auto *r = reinterpret_cast<ChunkReader *>(arg);
    if (r->pos == r->len) {
      if (r->left == 0) return 0;
      r->len = std::min(r->left, kChunk);
      std::memcpy(r->buf, r->src, r->len);
      r->src += r->len;
      r->left -= r->len;
      r->pos = 0;
    }
    return static_cast<unsigned char>(r->buf[r->pos++]);
  }
};

// The reader's address, read through a volatile so that neither side can
// see through the call.
qousreadfn volatile g_read = ChunkReader::read;

int32_t count_qoussearch(qoxctx *ctx, const std::string &pattern) {
  ChunkReader *r = new ChunkReader(stream_text());
  qous *s = qouscreate(ctx, pattern.data(), static_cast<uint32_t>(pattern.size()), g_read,
                       reinterpret_cast<uintptr_t>(r));
  const int32_t n = qoussearch(ctx, s, nullptr, 0);
  qousdestroy(ctx, s);
  delete r;
  return n;
}

// Counts the same leftmost, non-overlapping matches: each chunk holds the
// bytes a match could still use from the chunk before it.
int32_t count_std_bmh(qoxctx *ctx, const std::string &pattern) {
  ChunkReader *r = new ChunkReader(stream_text());
  const qousreadfn read = g_read;
  const auto arg = reinterpret_cast<uintptr_t>(r);
  const size_t m = pattern.size();
  const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
  std::vector<char> buf(kChunk + m);
  size_t kept = 0;  // bytes carried over from the chunk before
  int32_t n = 0;
  bool more = true;
  while (more) {
    size_t fill = kept;
    while (fill < kept + kChunk) {
      const int32_t b = read(ctx, arg);
      if (b == 0) {
        more = false;
        break;
      }
      buf[fill++] = static_cast<char>(b);
    }
    const char *from = buf.data();
    const char *const end = buf.data() + fill;
    for (;;) {
      const char *at = std::search(from, end, searcher);
      if (at == end) break;
      ++n;
      from = at + m;
    }
    // Keep what a match across the boundary could need, and nothing that a
    // reported match has used.
    const char *keep = std::max(from, end - std::min<size_t>(fill, m - 1));
    kept = static_cast<size_t>(end - keep);
    std::memmove(buf.data(), keep, kept);
  }
  delete r;
  return n;
}

const char *const kSearchPatterns[] = {"dog", "window", "pattern over", "library reading cache",
                                       "the quick brown fox jumps over the lazy"};

void bm_search(benchmark::State &state, int32_t (*count)(qoxctx *, const std::string &),
               const char *pattern) {
  qoxctx *ctx = qoxcreate(nullptr);
  const std::string p = pattern;
  for (auto _ : state) benchmark::DoNotOptimize(count(ctx, p));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kStreamBytes));
  qoxdestroy(ctx);
}

// ---------------------------------------------------------------------------
// Ratios: the console report, then peer time / library time per pair.

// Library and peer benchmark names, in the order they were registered.
std::vector<std::pair<std::string, std::string>> &pairs() {
  static std::vector<std::pair<std::string, std::string>> p;
  return p;
}

void print_ratios(const qo::bench::RatioReporter &r) {
  std::printf("\n%-34s %10s %10s %8s\n", "pair (library vs peer)", "library", "peer", "ratio");
  for (const auto &[lib, peer] : pairs()) {
    const double ours = r.time(lib), theirs = r.time(peer);
    if (ours > 0 && theirs > 0)
      std::printf("%-34s %10.3f %10.3f %8.2f\n", lib.c_str(), ours, theirs, theirs / ours);
    const size_t a = peer.find('/'), b = peer.rfind('/');  // "like/fnmatch/label"
    if (ours > 0)
      qo::bench::print_ratio_line(peer.substr(a + 1, b - a - 1),
                                  peer.substr(0, a) + " " + peer.substr(b + 1), theirs / ours);
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // With repetitions, the fastest run of each: the machine's noise only
  // ever adds time.
  qo::bench::RatioReporter reporter(qo::bench::RatioReporter::Statistic::kFastest);
  qoxctx *ctx = qoxcreate(nullptr);

  for (const LikeCase &c : kLikeCases) {
    // Both sides must agree before their times mean anything.
    qoument *m = qoumcreate(ctx, c.pattern);
    const int ours = count_qoumatch(ctx, m, like_input());
    const int theirs = count_fnmatch(to_fnmatch(c.pattern), like_input());
    qoumfree(ctx, m);
    if (ours != theirs) {
      std::fprintf(stderr, "like %s: qoumatch %d, fnmatch %d\n", c.pattern, ours, theirs);
      return 1;
    }
    std::printf("like %-12s %-46s %6d of %zu lines\n", c.label, c.pattern, ours,
                like_input().lines.size());
    const std::string lib = std::string("like/qoumatch/") + c.label;
    const std::string peer = std::string("like/fnmatch/") + c.label;
    benchmark::RegisterBenchmark(lib.c_str(), bm_qoumatch, c.pattern);
    benchmark::RegisterBenchmark(peer.c_str(), bm_fnmatch, c.pattern);
    pairs().emplace_back(lib, peer);
  }

  for (const char *p : kSearchPatterns) {
    const int32_t ours = count_qoussearch(ctx, p);
    const int32_t theirs = count_std_bmh(ctx, p);
    if (ours != theirs) {
      std::fprintf(stderr, "search '%s': qoussearch %d, std %d\n", p, ours, theirs);
      return 1;
    }
    std::printf("search m=%-3zu %-46s %6d matches in %zu MiB\n", std::strlen(p), p, ours,
                kStreamBytes >> 20);
    const std::string m = "m=" + std::to_string(std::strlen(p));
    const std::string lib = "search/qoussearch/" + m;
    const std::string peer = "search/std_bmh/" + m;
    benchmark::RegisterBenchmark(lib.c_str(), bm_search, count_qoussearch, p)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(peer.c_str(), bm_search, count_std_bmh, p)
        ->Unit(benchmark::kMillisecond);
    pairs().emplace_back(lib, peer);
  }
  qoxdestroy(ctx);

  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}

// Regular-expression scans against RE2, PCRE2 (JIT) and std::regex.
//
// The corpus is real English text found on the machine: the licence texts
// of /usr/share/common-licenses, the copyright files and plain READMEs of
// /usr/share/doc, read in sorted order and repeated until it holds at least
// 50 MB (QO_REGEX_CORPUS_MB overrides the size; QO_REGEX_CORPUS names a file
// to use instead).  Every engine scans it line by line and stops at the
// first match on a line, counting matching lines.  The patterns are written
// in both notations and chosen so that the library's scan (a failed attempt
// restarts at the failing character) finds the same lines as leftmost
// search; the counts are compared before anything is timed.
//
// After the timings the run prints MB/s per engine and pattern, the ratios
// of the library against each peer and their geometric means, then the
// compile time against nesting depth and the compile time and memory of
// word-list alternations.
#include <benchmark/benchmark.h>
#define PCRE2_CODE_UNIT_WIDTH 8
#include <malloc.h>
#include <pcre2.h>
#include <re2/re2.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qo20w32.h"
#include "ratio_reporter.h"

namespace {

struct Pattern {
  const char *name;
  const char *ours;   // the library's syntax
  const char *posix;  // RE2, PCRE2 and ECMAScript (std::regex)
};

const Pattern kPatterns[] = {
    {"literal", "Software", "Software"},
    {"alternation", "Copyright|License|Warranty", "Copyright|License|Warranty"},
    {"class", "[a-z]+ing", "[a-z]+ing"},
    {"range", "[0-9][0-9][0-9][0-9]", "[0-9][0-9][0-9][0-9]"},
    {"anchored", "^ *Copyright", "^ *Copyright"},
    // Patterns of real use: a function call in code, a span of years, a
    // version number, the domain of an address, a URL.  The library's
    // escape makes a special character literal.  Each is one whose matches
    // the library's restart at the failing character finds as leftmost
    // search does (a span of exactly four digits on each side would not:
    // in "12001-2005" the attempt fails at the fifth digit and restarts
    // there, after the span "2001-2005" began).
    {"call", "[a-zA-Z_][a-zA-Z0-9_]*\\(", "[a-zA-Z_][a-zA-Z0-9_]*\\("},
    {"years", "[0-9]+\\-[0-9]+", "[0-9]+-[0-9]+"},
    {"version", "[0-9]+\\.[0-9]+\\.[0-9]+", "[0-9]+\\.[0-9]+\\.[0-9]+"},
    {"email", "@[a-z0-9]+\\.[a-z]+", "@[a-z0-9]+\\.[a-z]+"},
    {"url", "(http|https|ftp)://[a-z]+", "(http|https|ftp)://[a-z]+"},
};
// The first five are the benchmark's original set; the summary gives their
// geometric mean apart from that of all patterns.
constexpr int kOriginalPatterns = 5;

struct Corpus {
  std::string text;
  std::vector<std::string_view> lines;
  std::string source;
};

void add_file(const std::filesystem::path &p, std::string *out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return;
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (s.find('\0') != std::string::npos) return;  // not text
  *out += s;
  if (!s.empty() && s.back() != '\n') *out += '\n';
}

const Corpus &corpus() {
  static Corpus c = [] {
    Corpus c;
    std::string unique;
    if (const char *f = std::getenv("QO_REGEX_CORPUS"); f && *f) {
      add_file(f, &unique);
      c.source = f;
    } else {
      namespace fs = std::filesystem;
      std::vector<fs::path> files;
      std::error_code ec;
      for (const auto &e : fs::directory_iterator("/usr/share/common-licenses", ec))
        if (e.is_regular_file()) files.push_back(e.path());
      for (const auto &d : fs::directory_iterator("/usr/share/doc", ec)) {
        for (const char *name : {"copyright", "README", "README.txt", "README.md"}) {
          const fs::path p = d.path() / name;
          if (fs::is_regular_file(p, ec)) files.push_back(p);
        }
      }
      std::sort(files.begin(), files.end());
      for (const auto &p : files) add_file(p, &unique);
      c.source = std::to_string(files.size()) +
                 " files of /usr/share/common-licenses and /usr/share/doc/*/{copyright,README*}";
    }
    size_t mb = 50;
    if (const char *m = std::getenv("QO_REGEX_CORPUS_MB")) mb = std::strtoul(m, nullptr, 10);
    if (unique.empty()) unique = "no text found\n";
    while (c.text.size() < mb << 20) c.text += unique;
    size_t start = 0;
    while (start < c.text.size()) {
      size_t end = c.text.find('\n', start);
      if (end == std::string::npos) end = c.text.size();
      // The library's multibyte reader takes 65535 as "measure to the NUL";
      // no line of English text comes near it.
      if (end - start < 65535) c.lines.emplace_back(c.text.data() + start, end - start);
      start = end + 1;
    }
    std::fprintf(stderr, "corpus: %.1f MB, %zu lines, from %s (%.1f MB unique)\n",
                 c.text.size() / 1048576.0, c.lines.size(), c.source.c_str(),
                 unique.size() / 1048576.0);
    return c;
  }();
  return c;
}

// ---------------------------------------------------------------------------
// The engines, each counting matching lines.

struct Ours {
  qoxctx *ctx = qoxcreate(nullptr);
  qorxenv *env = qorxcreate(ctx, nullptr);
  qorf *fa = nullptr;
  explicit Ours(const char *p) {
    fa = qorfcreate(ctx, env, p, static_cast<int32_t>(std::strlen(p)), QORF_MBTEXT);
    if (!fa) std::fprintf(stderr, "pattern %s does not compile\n", p), std::exit(1);
  }
  ~Ours() {
    qorfdestroy(ctx, env, fa);
    qorxdestroy(ctx, env);
    qoxdestroy(ctx);
  }
  static int32_t on_report(qoxctx *, int32_t kind, uintptr_t arg, int32_t, int32_t) {
    if (kind != QORF_REACHED) return QORF_NEXT;
    *reinterpret_cast<bool *>(arg) = true;
    return QORF_STOP;
  }
  size_t count(const std::vector<std::string_view> &lines) {
    size_t n = 0;
    for (std::string_view l : lines) {
      bool hit = false;
      qorfrun(ctx, env, fa, l.data(), static_cast<int32_t>(l.size()), QORF_MBTEXT, on_report,
              reinterpret_cast<uintptr_t>(&hit));
      n += hit;
    }
    return n;
  }
};

struct Re2 {
  std::unique_ptr<RE2> re;
  explicit Re2(const char *p) {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);  // bytes, as the library's ISO-8859-1 context
    re = std::make_unique<RE2>(p, o);
  }
  size_t count(const std::vector<std::string_view> &lines) {
    size_t n = 0;
    for (std::string_view l : lines) n += RE2::PartialMatch(l, *re);
    return n;
  }
};

struct Pcre2 {
  pcre2_code *code = nullptr;
  pcre2_match_data *md = nullptr;
  explicit Pcre2(const char *p) {
    int err = 0;
    PCRE2_SIZE off = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p), PCRE2_ZERO_TERMINATED, 0, &err, &off,
                         nullptr);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    md = pcre2_match_data_create_from_pattern(code, nullptr);
  }
  ~Pcre2() {
    pcre2_match_data_free(md);
    pcre2_code_free(code);
  }
  size_t count(const std::vector<std::string_view> &lines) {
    size_t n = 0;
    for (std::string_view l : lines)
      n += pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(l.data()), l.size(), 0, 0, md,
                           nullptr) >= 0;
    return n;
  }
};

struct StdRegex {
  std::regex re;
  explicit StdRegex(const char *p) : re(p) {}
  size_t count(const std::vector<std::string_view> &lines) {
    size_t n = 0;
    for (std::string_view l : lines) n += std::regex_search(l.begin(), l.end(), re);
    return n;
  }
};

template <class Engine>
void scan(benchmark::State &state, const Pattern &p, bool ours) {
  const Corpus &c = corpus();
  Engine e(ours ? p.ours : p.posix);
  size_t n = 0;
  for (auto _ : state) {
    n = e.count(c.lines);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(c.text.size()));
  state.counters["lines"] = static_cast<double>(n);
}

// Compile time against nesting depth: ((((a|b)*c)*c)*...).
std::string nested(int depth) {
  std::string p = "a|b";
  for (int i = 0; i < depth; ++i) p = "(" + p + ")*c";
  return p;
}

void compile(benchmark::State &state) {
  const std::string p = nested(static_cast<int>(state.range(0)));
  qoxctx *ctx = qoxcreate(nullptr);
  qorxenv *env = qorxcreate(ctx, nullptr);
  for (auto _ : state) {
    qorf *fa = qorfcreate(ctx, env, p.data(), static_cast<int32_t>(p.size()), QORF_MBTEXT);
    benchmark::DoNotOptimize(fa);
    qorfdestroy(ctx, env, fa);
  }
  state.counters["pattern_bytes"] = static_cast<double>(p.size());
  qorxdestroy(ctx, env);
  qoxdestroy(ctx);
}

void compile_re2(benchmark::State &state) {
  const std::string p = nested(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    RE2 re(p);
    benchmark::DoNotOptimize(re.ok());
  }
}

// ---------------------------------------------------------------------------
// Word lists as patterns, as grep -f builds them: w1|w2|...|wn.  Each
// compile runs in a child process of its own, so that its peak resident
// size can be read apart from the corpus and from every other compile: the
// child notes its resident size before compiling, and the peak minus that
// is the compile's memory.  The child sends back the time and the bytes
// through a pipe.

// The n first distinct words of letters of the corpus in sorted order;
// made-up words of letters make up a shortfall.
std::vector<std::string> corpus_words(size_t n) {
  std::set<std::string> seen;
  const std::string &t = corpus().text;
  for (size_t i = 0; i < t.size();) {
    while (i < t.size() && !std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
    size_t j = i;
    while (j < t.size() && std::isalpha(static_cast<unsigned char>(t[j]))) ++j;
    if (j > i) seen.emplace(t, i, j - i);
    i = j;
  }
  std::vector<std::string> out(seen.begin(), seen.end());
  for (size_t k = 0; out.size() < n; ++k) {
    std::string w = "zq";
    for (size_t v = k; v; v /= 26) w += static_cast<char>('a' + v % 26);
    if (!seen.count(w)) out.push_back(w);
  }
  out.resize(n);
  return out;
}

std::string word_pattern(size_t n) {
  std::string p;
  for (const std::string &w : corpus_words(n)) {
    if (!p.empty()) p += '|';
    p += w;
  }
  return p;
}

// A field of /proc/self/status in bytes (VmRSS: now, VmHWM: the peak).
long status_bytes(const char *field) {
  long kb = 0;
  if (FILE *f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, field, n) == 0) kb = std::strtol(line + n, nullptr, 10);
    std::fclose(f);
  }
  return kb * 1024;
}

// Starts the peak anew at the present size (the child inherits the
// parent's peak otherwise).
void reset_peak() {
  if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

struct CompileCost {
  double seconds = 0;
  double megabytes = 0;  // peak resident size less the size before the compile
  bool ok = false;
};

// Compiles the pattern with one engine (0 ours, 1 RE2, 2 PCRE2) in a child.
CompileCost compile_in_child(const std::string &p, int engine) {
  int fds[2];
  CompileCost cost;
  if (pipe(fds) != 0) return cost;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    malloc_trim(0);  // what the parent freed would otherwise be reused unseen
    reset_peak();
    const long before = status_bytes("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = false;
    if (engine == 0) {
      qoxctx *ctx = qoxcreate(nullptr);
      qorxenv *env = qorxcreate(ctx, nullptr);
      qorf *fa = qorfcreate(ctx, env, p.data(), static_cast<int32_t>(p.size()), QORF_MBTEXT);
      ok = fa != nullptr;
      benchmark::DoNotOptimize(fa);
    } else if (engine == 1) {
      RE2::Options o;
      o.set_encoding(RE2::Options::EncodingLatin1);
      o.set_max_mem(int64_t{1} << 32);
      auto *re = new RE2(p, o);
      ok = re->ok();
      benchmark::DoNotOptimize(re);
    } else {
      int err = 0;
      PCRE2_SIZE off = 0;
      pcre2_code *code =
          pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), 0, &err, &off, nullptr);
      ok = code && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
      benchmark::DoNotOptimize(code);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double grown = static_cast<double>(status_bytes("VmHWM:") - before) / 1e6;
    double out[3] = {s, grown, ok ? 1.0 : 0.0};
    if (write(fds[1], out, sizeof out) != static_cast<ssize_t>(sizeof out)) _exit(1);
    _exit(0);  // nothing is freed: the peak is the compile's
  }
  close(fds[1]);
  double in[3] = {0, 0, 0};
  const bool got = pid > 0 && read(fds[0], in, sizeof in) == static_cast<ssize_t>(sizeof in);
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  if (got) {
    cost.seconds = in[0];
    cost.megabytes = in[1];
    cost.ok = in[2] != 0;
  }
  return cost;
}

// The median time of three compiles, with the peak of the median run.
CompileCost median_compile(const std::string &p, int engine) {
  std::vector<CompileCost> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(compile_in_child(p, engine));
  std::sort(runs.begin(), runs.end(),
            [](const CompileCost &a, const CompileCost &b) { return a.seconds < b.seconds; });
  return runs[1];
}

void report_word_lists() {
  const char *const names[] = {"ours", "re2", "pcre2_jit"};
  std::printf("\nword-list compile (w1|w2|...; median of 3 children; MB = peak RSS growth)\n");
  std::printf("%8s %9s", "words", "bytes");
  for (const char *e : names) std::printf(" %10s s %8s MB", e, e);
  std::printf("\n");
  for (size_t n : {2000, 5000, 10000, 20000}) {
    const std::string p = word_pattern(n);
    CompileCost c[3];
    for (int e = 0; e < 3; ++e) c[e] = median_compile(p, e);
    std::printf("%8zu %9zu", n, p.size());
    for (const CompileCost &x : c) {
      if (x.ok)
        std::printf(" %12.3f %11.1f", x.seconds, x.megabytes);
      else
        std::printf(" %24s", "does not compile");
    }
    std::printf("\n");
    const std::string w = "compile_words/" + std::to_string(n);
    for (int e = 1; e < 3; ++e) {
      if (!c[0].ok || !c[e].ok) continue;
      qo::bench::print_ratio_line(names[e], w, c[e].seconds / c[0].seconds);
      qo::bench::print_ratio_line(names[e], w + "/rss", c[e].megabytes / c[0].megabytes);
    }
  }
}

// Keeps the time per iteration by benchmark name for the summary: with
// repetitions, the median of them (the other aggregates are left out; a
// name with a fixed iteration count would otherwise take the last of them).
class Keeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      std::string name = r.run_name.str();
      if (const size_t cut = name.find("/iterations:"); cut != std::string::npos) name.resize(cut);
      time[name] = r.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> time;  // ns per iteration
};

const char *const kEngines[] = {"ours", "re2", "pcre2_jit", "std_regex"};

}  // namespace

int main(int argc, char **argv) {
  const Corpus &c = corpus();
  // QO_REGEX_WORDS_ONLY=1 runs only the word-list compiles, QO_REGEX_NO_WORDS=1
  // everything else.
  if (const char *w = std::getenv("QO_REGEX_WORDS_ONLY"); w && *w == '1') {
    report_word_lists();
    return 0;
  }
  // The counts must agree before anything is timed.
  bool agree = true;
  for (const Pattern &p : kPatterns) {
    const size_t ours = Ours(p.ours).count(c.lines);
    const size_t re2 = Re2(p.posix).count(c.lines);
    const size_t pcre = Pcre2(p.posix).count(c.lines);
    const size_t stdr = StdRegex(p.posix).count(c.lines);
    std::fprintf(stderr, "%-12s %-28s lines: ours %zu  re2 %zu  pcre2 %zu  std::regex %zu\n",
                 p.name, p.ours, ours, re2, pcre, stdr);
    agree = agree && ours == re2 && ours == pcre && ours == stdr;
  }
  if (!agree) {
    std::fprintf(stderr, "the engines disagree: no timings\n");
    return 1;
  }
  for (const Pattern &p : kPatterns) {
    const std::string n = p.name;
    benchmark::RegisterBenchmark(("scan/" + n + "/ours").c_str(), scan<Ours>, p, true);
    benchmark::RegisterBenchmark(("scan/" + n + "/re2").c_str(), scan<Re2>, p, false);
    benchmark::RegisterBenchmark(("scan/" + n + "/pcre2_jit").c_str(), scan<Pcre2>, p, false);
    benchmark::RegisterBenchmark(("scan/" + n + "/std_regex").c_str(), scan<StdRegex>, p, false)
        ->Iterations(1);
  }
  for (int depth : {1, 2, 4, 8, 16, 32, 64, 128})
    benchmark::RegisterBenchmark("compile/nesting", compile)->Arg(depth);
  for (int depth : {1, 8, 64}) benchmark::RegisterBenchmark("compile_re2/nesting", compile_re2)->Arg(depth);
  benchmark::Initialize(&argc, argv);
  Keeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);

  std::printf("\n%-12s", "MB/s");
  for (const char *e : kEngines) std::printf(" %12s", e);
  std::printf(" %10s %10s %10s\n", "vs re2", "vs pcre2", "vs std");
  double logs[3] = {0, 0, 0};
  double first_logs[3] = {0, 0, 0};
  int n = 0;
  int first_n = 0;
  for (const Pattern &p : kPatterns) {
    const bool original = &p - kPatterns < kOriginalPatterns;
    double r[4];
    for (int i = 0; i < 4; ++i) {
      const double ns = keeper.time["scan/" + std::string(p.name) + "/" + kEngines[i]];
      r[i] = ns > 0 ? static_cast<double>(c.text.size()) / ns * 1e3 : 0;  // MB/s
    }
    if (r[0] <= 0 || r[1] <= 0 || r[2] <= 0 || r[3] <= 0) continue;
    std::printf("%-12s", p.name);
    for (double x : r) std::printf(" %12.1f", x);
    std::printf(" %10.2f %10.2f %10.2f\n", r[0] / r[1], r[0] / r[2], r[0] / r[3]);
    for (int i = 0; i < 3; ++i) logs[i] += std::log(r[0] / r[i + 1]);
    for (int i = 1; i < 4; ++i) qo::bench::print_ratio_line(kEngines[i], p.name, r[0] / r[i]);
    ++n;
    if (original) {
      for (int i = 0; i < 3; ++i) first_logs[i] += std::log(r[0] / r[i + 1]);
      ++first_n;
    }
  }
  if (first_n)
    std::printf("%-12s %12s %12s %12s %12s %10.2f %10.2f %10.2f\n", "geomean 1-5", "", "", "", "",
                std::exp(first_logs[0] / first_n), std::exp(first_logs[1] / first_n),
                std::exp(first_logs[2] / first_n));
  if (n)
    std::printf("%-12s %12s %12s %12s %12s %10.2f %10.2f %10.2f\n", "geomean all", "", "", "", "",
                std::exp(logs[0] / n), std::exp(logs[1] / n), std::exp(logs[2] / n));
  std::printf("\ncompile time by nesting depth (pattern ((a|b)*c)*c..., us per compile)\n");
  for (int depth : {1, 2, 4, 8, 16, 32, 64, 128}) {
    const double t = keeper.time["compile/nesting/" + std::to_string(depth)];
    const double r = keeper.time["compile_re2/nesting/" + std::to_string(depth)];
    std::printf("  depth %4d  %10.2f us  %8.3f us per nesting level", depth, t / 1e3,
                t / 1e3 / depth);
    if (r > 0) std::printf("   (RE2 %.2f us)", r / 1e3);
    std::printf("\n");
  }
  if (const char *w = std::getenv("QO_REGEX_NO_WORDS"); !w || *w != '1') report_word_lists();
  return 0;
}

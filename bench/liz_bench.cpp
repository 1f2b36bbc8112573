// lizmcpy with case conversion against a plain table-driven copy loop over
// the same text, under ISO-8859-1 and UTF-8, and under UTF-8 against ICU's
// case mapping (ucasemap_utf8ToUpper, ucasemap_utf8ToLower) on three texts:
// the mixed text below, English prose (ASCII), and words of the Latin-1
// supplement, Latin Extended-A, Greek and Cyrillic.
//
// The text is 1 MiB of words in mixed case with punctuation and line ends;
// about one letter in eight is outside ASCII (accented Latin letters, and in
// UTF-8 also Cyrillic ones).  The peer loop maps every byte through a
// 256-entry table (initial capitals: a letter table and the word state), so
// in UTF-8 it changes the case of ASCII letters only: it is the floor, not
// an equal.  After the runs a summary gives, per set and mode, the time of
// the loop divided by the time of lizmcpy.
//
//   build/bench/bin/liz_bench [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unicode/ucasemap.h>

#include "qo20w32.h"

namespace {

// The text builders stop 64 bytes short of this, and the longest piece they add at once is well
// under 64 bytes, so a text stays below 1 MiB.
constexpr size_t kTextBytes = 1 << 20;

struct Mode {
  const char *name;
  int32_t mode;
};
// Used both to register the benchmarks and to look up their times, so the names agree in the two
// places.
constexpr Mode kModes[] = {{"initcap", LIZ_INITCAP}, {"lower", LIZ_LOWER}, {"upper", LIZ_UPPER}};
const char *const kSets[] = {"ISO-8859-1", "UTF-8"};

// Appends the code in the set's bytes.
void put(std::string *s, uint32_t c, bool utf8) {
  // Outside UTF-8 the code must fit one byte. In UTF-8 codes up to 0x7FF are written, and larger
  // ones append nothing.
  if (!utf8 || c < 0x80) {
    s->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // The shift binds tighter than the OR. For 0x430 the lead byte is 0xC0 | 0x10 = 0xD0, and the
    // next one is 0x80 | 0x30 = 0xB0.
    s->push_back(static_cast<char>(0xC0 | c >> 6));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string make_text(bool utf8) {
  std::mt19937 rng(20240611);
  std::string s;
  while (s.size() < kTextBytes - 64) {
    const int len = 1 + static_cast<int>(rng() % 9);
    for (int i = 0; i < len; ++i) {
      // One draw of 64 picks the kind of letter: 28 lower case, 28 upper case and 8 outside ASCII,
      // which is one in eight. In UTF-8 those 8 split into 4 accented and 4 Cyrillic.
      const uint32_t r = rng() % 64;
      uint32_t c;
      if (r < 28) {
        c = 'a' + rng() % 26;
      } else if (r < 56) {
        c = 'A' + rng() % 26;
      } else if (r < 60 || !utf8) {
        // An odd r takes the capitals 0xC0 to 0xD6, an even one the small letters 0xE0 to 0xF6.
        c = (r & 1 ? 0xC0 : 0xE0) +
            rng() % 23;  // accented letters, short of the signs at 0xD7, 0xF7
      } else {
        c = (r & 1 ? 0x410 : 0x430) + rng() % 32;  // Cyrillic
      }
      put(&s, c, utf8);
    }
    const uint32_t sep = rng() % 16;
    s.push_back(sep == 0 ? '\n' : sep == 1 ? ',' : sep == 2 ? '.' : ' ');
  }
  return s;
}

struct Charset {
  qoxctx *ctx = nullptr;
  std::string text;
};

// Builds the context and text of a set on the first call and returns the same ones later.
// References into a std::map survive later insertions, so a caller may keep its reference while
// another set is added.
Charset &charset(const char *name) {
  static std::map<std::string, Charset> sets;
  Charset &c = sets[name];
  if (!c.ctx) {
    // The name of the set reaches qoxcreate through the environment, so it must be set before the
    // call. It is removed right afterwards so that it does not apply to contexts created later.
    setenv("QO_CHARSET", name, 1);
    c.ctx = qoxcreate(nullptr);
    unsetenv("QO_CHARSET");
    if (!c.ctx) std::abort();
    c.text = make_text(std::string(name) == "UTF-8");
  }
  return c;
}

// The context, text and output buffer are prepared before the loop, so the time covers the
// conversion alone.
void bench_lizmcpy(benchmark::State &state, const char *set, int32_t mode) {
  Charset &c = charset(set);
  const nlscs *cs = c.ctx->charset_qoxctx;
  nlsenv *env = &c.ctx->nlsenv_qoxctx;
  const int32_t len = static_cast<int32_t>(c.text.size());
  std::vector<char> out(c.text.size() + 2);
  for (auto _ : state) {
    int32_t written = 0;
    const int32_t r = lizmcpy(cs, env, out.data(), static_cast<int32_t>(out.size()), LIZ_FORM_BYTES,
                              c.text.data(), len, LIZ_FORM_BYTES, mode, &written);
    // A result of another length is an error here. The letters of the mixed text have case
    // partners of the same byte length, so a full conversion writes exactly len bytes.
    if (r != LIZ_DONE || written != len) state.SkipWithError("lizmcpy did not copy the text");
    benchmark::DoNotOptimize(out.data());
    // Together with the line above, this makes the compiler treat the output as read, so the copy
    // cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}

// The peer: one table lookup per byte.
struct Tables {
  uint8_t upper[256], lower[256];
  bool letter[256];
  // Without latin1 the bytes from 0x80 up map to themselves and are not letters. In UTF-8 an
  // accented letter thus ends a word for the loop, and an ASCII letter right after it gets a
  // capital.
  explicit Tables(bool latin1) {
    for (int b = 0; b < 256; ++b) {
      const bool ascii_up = b >= 'A' && b <= 'Z';
      const bool ascii_lo = b >= 'a' && b <= 'z';
      // 0xD7 and 0xF7 are the multiplication and division signs, which lie among the letters but
      // have no case.
      const bool l1_up = latin1 && b >= 0xC0 && b <= 0xDE && b != 0xD7;
      const bool l1_lo = latin1 && b >= 0xE0 && b <= 0xFE && b != 0xF7;
      // The two cases are 0x20 apart in both ranges: 0x61 becomes 0x41, and 0xE9 becomes 0xC9.
      upper[b] = static_cast<uint8_t>(ascii_lo || l1_lo ? b - 0x20 : b);
      lower[b] = static_cast<uint8_t>(ascii_up || l1_up ? b + 0x20 : b);
      // 0xDF and 0xFF are letters whose capitals are not in ISO-8859-1. They keep their value in
      // both maps but still count as part of a word.
      letter[b] = ascii_up || ascii_lo || l1_up || l1_lo || (latin1 && (b == 0xDF || b == 0xFF));
    }
  }
};

void table_copy(const Tables &t, int32_t mode, const unsigned char *src, unsigned char *dst,
                size_t n) {
  if (mode == LIZ_INITCAP) {
    // The state starts outside a word, so a letter at the very beginning is capitalised; after
    // that, a byte that is not a letter resets it.
    bool in_word = false;
    for (size_t i = 0; i < n; ++i) {
      const unsigned char b = src[i];
      if (t.letter[b]) {
        dst[i] = in_word ? t.lower[b] : t.upper[b];
        in_word = true;
      } else {
        dst[i] = b;
        in_word = false;
      }
    }
  } else {
    // A mode other than initial capitals or upper case is taken as lower case.
    const uint8_t *map = mode == LIZ_UPPER ? t.upper : t.lower;
    for (size_t i = 0; i < n; ++i) dst[i] = map[src[i]];
  }
  // Writes one byte past the n copied ones, so dst needs room for n + 1, which bench_table
  // provides.
  dst[n] = 0;
}

void bench_table(benchmark::State &state, const char *set, int32_t mode) {
  Charset &c = charset(set);
  // Built before the loop, so filling the tables is not timed.
  const Tables t(std::string(set) == "ISO-8859-1");
  std::vector<unsigned char> out(c.text.size() + 1);
  const auto *src = reinterpret_cast<const unsigned char *>(c.text.data());
  for (auto _ : state) {
    table_copy(t, mode, src, out.data(), c.text.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
}

// Texts for the comparison with ICU, of about 1 MiB each.
std::string english_text() {
  static const char *const kWords[] = {
      "the", "of", "and", "to", "in", "is", "that", "for", "it", "as", "with", "was", "on",
      "be", "by", "this", "are", "Software", "License", "copyright", "holders", "permission",
      "hereby", "granted", "free", "charge", "any", "person", "obtaining", "copy", "THE",
      "WARRANTY", "Notice", "shall", "included", "all", "copies", "substantial", "portions"};
  std::mt19937 rng(20261221);
  std::string s;
  while (s.size() < kTextBytes - 64) {
    s += kWords[rng() % std::size(kWords)];
    const uint32_t sep = rng() % 12;
    s += sep == 0 ? ".\n" : sep == 1 ? ", " : " ";
  }
  return s;
}

std::string scripts_text() {
  // Code ranges of lower-case letters; every other word is capitalised.
  struct Range {
    uint32_t lo, n;
  };
  // Each entry is a first code and a count: the Greek one runs from 0x3B1 to 0x3C9, the Cyrillic
  // one from 0x430 to 0x44F. All codes are below 0x800, which put() needs.
  static const Range kScripts[] = {{0xE0, 23}, {0x101, 63}, {0x3B1, 25}, {0x430, 32}};
  std::mt19937 rng(20261222);
  std::string s;
  int word = 0;
  while (s.size() < kTextBytes - 64) {
    const Range &r = kScripts[rng() % std::size(kScripts)];
    const int len = 2 + static_cast<int>(rng() % 8);
    for (int i = 0; i < len; ++i) {
      uint32_t c = r.lo + rng() % r.n;
      if (r.lo == 0xE0 && c == 0xF7) c = 0xF8;
      if (r.lo == 0x101) c = 0x101 + ((c - 0x101) & ~1u);  // the lower member of each pair
      // 0x3C2 is the final sigma, which shares its capital with 0x3C3. Subtracting 0x20 from it
      // below would give 0x3A2, which is not a letter.
      if (r.lo == 0x3B1 && c == 0x3C2) c = 0x3C3;
      // Capitals lie one code below in the Latin Extended-A range and 0x20 below in the others:
      // 0x101 gives 0x100, 0x3B1 gives 0x391. Words with an even number, starting with the first,
      // get one.
      if (i == 0 && word % 2 == 0) c = r.lo == 0x101 ? c - 1 : r.lo == 0x430 ? c - 0x20 : c - 0x20;
      put(&s, c, true);
    }
    ++word;
    s.push_back(rng() % 10 == 0 ? '\n' : ' ');
  }
  return s;
}

const std::string &icu_text(int which) {
  // All three texts are built on the first call, in the order of kIcuTexts, whose names the
  // reports use for the same index.
  static const std::string texts[3] = {make_text(true), english_text(), scripts_text()};
  return texts[which];
}
const char *const kIcuTexts[] = {"mixed", "english", "scripts"};

void bench_lizmcpy_text(benchmark::State &state, int which, int32_t mode) {
  Charset &c = charset("UTF-8");
  const std::string &text = icu_text(which);
  const int32_t len = static_cast<int32_t>(text.size());
  std::vector<char> out(text.size() + 2);
  for (auto _ : state) {
    int32_t written = 0;
    const int32_t r =
        lizmcpy(c.ctx->charset_qoxctx, &c.ctx->nlsenv_qoxctx, out.data(),
                static_cast<int32_t>(out.size()), LIZ_FORM_BYTES, text.data(), len,
                LIZ_FORM_BYTES, mode, &written);
    if (r != LIZ_DONE || written != len) state.SkipWithError("lizmcpy did not copy the text");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}

void bench_icu(benchmark::State &state, int which, int32_t mode) {
  const std::string &text = icu_text(which);
  UErrorCode err = U_ZERO_ERROR;
  // Opened once and used for all the iterations, so the time does not include opening it.
  UCaseMap *map = ucasemap_open("", 0, &err);
  // Case mapping can lengthen a text, so the buffer is larger than the source. For the same reason
  // the check below asks for a positive length and not an equal one.
  std::vector<char> out(text.size() * 2 + 16);
  for (auto _ : state) {
    // ICU functions return at once when the error code already holds a failure, so it is reset
    // before each call.
    err = U_ZERO_ERROR;
    const int32_t n =
        mode == LIZ_UPPER
            ? ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), &err)
            : ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), &err);
    if (U_FAILURE(err) || n <= 0) state.SkipWithError("ICU failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  ucasemap_close(map);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// loop time / lizmcpy time for every set and mode.
void print_ratios(const qo::bench::RatioReporter &r) {
  std::printf("\nloop time / lizmcpy time (1.0: as fast as the table loop)\n");
  std::printf("  %-12s %-8s %12s %12s %7s\n", "set", "mode", "lizmcpy us", "loop us", "ratio");
  for (const char *set : kSets) {
    for (const Mode &m : kModes) {
      // Must be put together exactly as in main, because the times are looked up by name, for
      // example lizmcpy/UTF-8/upper.
      const std::string tail = std::string("/") + set + "/" + m.name;
      const double ours = r.time("lizmcpy" + tail), loop = r.time("table" + tail);
      if (ours > 0 && loop > 0)
        std::printf("  %-12s %-8s %12.0f %12.0f %7.2f\n", set, m.name, ours, loop, loop / ours);
      // The test of ours keeps the division from a zero divisor. substr(1) drops the leading
      // slash, which leaves UTF-8/upper as the label.
      if (ours > 0) qo::bench::print_ratio_line("table loop", tail.substr(1), loop / ours);
    }
  }
  std::printf("\nICU time / lizmcpy time under UTF-8 (above 1.0: lizmcpy is faster)\n");
  std::printf("  %-8s %-6s %12s %12s %7s\n", "text", "mode", "lizmcpy us", "ICU us", "ratio");
  for (int t = 0; t < 3; ++t) {
    for (const Mode &m : kModes) {
      // Initial capitals are not registered for this comparison, so there is no time to look up.
      if (m.mode == LIZ_INITCAP) continue;
      const std::string tail = std::string("/") + kIcuTexts[t] + "/" + m.name;
      const double ours = r.time("lizmcpy_text" + tail), icu = r.time("icu" + tail);
      if (ours > 0 && icu > 0)
        std::printf("  %-8s %-6s %12.0f %12.0f %7.2f\n", kIcuTexts[t], m.name, ours, icu,
                    icu / ours);
      if (ours > 0) qo::bench::print_ratio_line("ICU", tail.substr(1), icu / ours);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const char *set : kSets) {
    for (const Mode &m : kModes) {
      const std::string tail = std::string("/") + set + "/" + m.name;
      // The set's name is passed on as a pointer and read when the benchmark runs. It points to a
      // string literal, so it is still valid then.
      benchmark::RegisterBenchmark(("lizmcpy" + tail).c_str(), bench_lizmcpy, set, m.mode)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("table" + tail).c_str(), bench_table, set, m.mode)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (int t = 0; t < 3; ++t) {
    for (const Mode &m : kModes) {
      if (m.mode == LIZ_INITCAP) continue;
      const std::string tail = std::string("/") + kIcuTexts[t] + "/" + m.name;
      benchmark::RegisterBenchmark(("lizmcpy_text" + tail).c_str(), bench_lizmcpy_text, t, m.mode)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("icu" + tail).c_str(), bench_icu, t, m.mode)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  // The ratios here come from mean times, and the microsecond unit set at registration is the one
  // the headings of print_ratios name.
  qo::bench::RatioReporter reporter(qo::bench::RatioReporter::Statistic::kMean);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}

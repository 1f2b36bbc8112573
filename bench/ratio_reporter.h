// The console report of Google Benchmark, plus the time per iteration of
// every benchmark kept by name, so that a benchmark can print the ratios
// against its peer from the same run when it ends.
//
// A name is the benchmark's function name, then "/" and its arguments when
// it has any ("BM_qsort/3", "read/fgets").  With repetitions, a time is the
// chosen statistic over the repetitions; when only aggregates are reported
// (--benchmark_report_aggregates_only), the matching aggregate stands in.
#ifndef QO_BENCH_RATIO_REPORTER_H_
#define QO_BENCH_RATIO_REPORTER_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qo::bench {

// The one machine-readable form of a comparison, which every benchmark
// prints beside its own table so that bench/ratio_chart.py can gather them:
//   RATIO <tab> peer <tab> workload <tab> peer time / library time
// (above 1: the library is faster).  A ratio of 0 stands for a benchmark
// that did not run and prints nothing.
inline void print_ratio_line(const std::string &peer, const std::string &workload, double ratio) {
  if (ratio > 0) std::printf("RATIO\t%s\t%s\t%.4f\n", peer.c_str(), workload.c_str(), ratio);
}

// Takes an option "PREFIXVALUE" of the benchmark's own (say "--rows=")
// out of the argument vector at argv[i], so that Google Benchmark does not
// refuse it, and steps i back onto the argument that moved in; returns
// VALUE, or null when argv[i] is another argument.
inline const char *take_option(int &argc, char **argv, int &i, const char *prefix) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(argv[i], prefix, n) != 0) return nullptr;
  const char *value = argv[i] + n;
  for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
  --argc;
  --i;
  return value;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Median by default; the fastest run suits a noisy machine, whose noise
  // only ever adds time.
  enum class Statistic { kMedian, kMean, kFastest };

  explicit RatioReporter(Statistic statistic = Statistic::kMedian) : statistic_(statistic) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred) continue;
      const std::string name = key(r);
      if (r.run_type == Run::RT_Iteration) {
        samples_[name].push_back(r.GetAdjustedRealTime());
      } else {
        aggregates_[name][r.aggregate_name] = r.GetAdjustedRealTime();
      }
    }
  }

  // The time per iteration of the named benchmark; 0 when it did not run.
  double time(const std::string &name) const {
    if (auto it = samples_.find(name); it != samples_.end() && !it->second.empty()) {
      std::vector<double> v = it->second;
      std::sort(v.begin(), v.end());
      switch (statistic_) {
        case Statistic::kFastest:
          return v.front();
        case Statistic::kMean: {
          double sum = 0;
          for (double t : v) sum += t;
          return sum / static_cast<double>(v.size());
        }
        case Statistic::kMedian:
          return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
      }
    }
    if (auto it = aggregates_.find(name); it != aggregates_.end()) {
      const char *wanted = statistic_ == Statistic::kMean ? "mean" : "median";
      if (auto a = it->second.find(wanted); a != it->second.end()) return a->second;
      if (auto a = it->second.find("mean"); a != it->second.end()) return a->second;
    }
    return 0;
  }

  // Peer time over our time: above 1 we are faster.  0 when either is missing.
  double ratio(const std::string &peer, const std::string &ours) const {
    const double p = time(peer), o = time(ours);
    return p > 0 && o > 0 ? p / o : 0;
  }

 private:
  static std::string key(const Run &r) {
    return r.run_name.args.empty() ? r.run_name.function_name
                                   : r.run_name.function_name + "/" + r.run_name.args;
  }

  Statistic statistic_;
  std::map<std::string, std::vector<double>> samples_;
  std::map<std::string, std::map<std::string, double>> aggregates_;
};

}  // namespace qo::bench

#endif  // QO_BENCH_RATIO_REPORTER_H_

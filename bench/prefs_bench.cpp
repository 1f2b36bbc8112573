// Preference files against two peers on the same entries, each in its own
// format: GLib's GKeyFile (groups per product, lists split at ";") and inih
// (sections per product, each value split at "," into a
// std::unordered_map<std::string, std::vector<std::string>>).
//
// The file has 100,000 entries: plain ones, ones of the reading product and
// ones of another product; a fifth of them are lists of three values.
//   load/*    reading the file into memory (qopopen; g_key_file_load_from_file;
//             ini_parse filling the map)
//   lookup/*  1,000,000 lookups, half of keys that are there and half of keys
//             that are not, each asking the product's entries first and then
//             the plain ones, as qopget with no flags does; the values are
//             handed out (qopget: a list of the record's handles; GKeyFile:
//             a copied string vector; the map: a reference)
// After the runs it prints each peer's time over ours (above 1: ours is
// faster) and the lookups per second.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <ini.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "qo20w32.h"
#include "ratio_reporter.h"

namespace {

constexpr int kEntries = 100000;
constexpr int kLookups = 1000000;

struct Data {
  std::string dir;
  std::string ours, gkey, ini;    // the three files
  std::vector<std::string> keys;  // what the lookups ask, present and absent in turn
};

Data &data() {
  static Data d;
  return d;
}

// Entry i: its kind (0 plain, 1 the product's, 2 another product's) and
// whether it is a list.
int kind_of(int i) { return i % 20 == 0 ? 2 : i % 3 == 0 ? 1 : 0; }
bool is_list(int i) { return i % 5 == 0; }

void generate() {
  Data &d = data();
  char tmpl[] = "/tmp/qo-prefs-bench-XXXXXX";
  d.dir = mkdtemp(tmpl);
  std::string ours, plain, own, other;
  for (int i = 0; i < kEntries; ++i) {
    const std::string key = "key" + std::to_string(i * 7919 % 1000003);
    const std::string v = "value" + std::to_string(i);
    const int kind = kind_of(i);
    ours += kind == 1 ? "P." : kind == 2 ? "Q." : "";
    ours += key + " = ";
    ours += is_list(i) ? "(" + v + "a, " + v + "b, " + v + "c)\n" : v + "\n";
    std::string &section = kind == 1 ? own : kind == 2 ? other : plain;
    section += key + "=" + (is_list(i) ? v + "a;" + v + "b;" + v + "c" : v) + "\n";
    d.keys.push_back(key);
    d.keys.push_back("absent" + std::to_string(i));
  }
  // Present and absent in turn, cycling through the file's keys.
  for (size_t i = 0; d.keys.size() < static_cast<size_t>(kLookups); ++i)
    d.keys.push_back(d.keys[i]);
  auto put = [](const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  d.ours = d.dir + "/qouprefs.xov";
  d.gkey = d.dir + "/prefs.keyfile";
  d.ini = d.dir + "/prefs.ini";
  put(d.ours, ours);
  const std::string groups = "[plain]\n" + plain + "[P]\n" + own + "[Q]\n" + other;
  put(d.gkey, groups);
  // inih's lists are comma-separated.
  std::string ini = groups;
  for (char &c : ini)
    if (c == ';') c = ',';
  put(d.ini, ini);
  setenv("QO_UPREFS", d.dir.c_str(), 1);
  setenv("QO_GPREFS", (d.dir + "/no-global").c_str(), 1);
}

// ---- ours ----

struct Ours {
  qoxctx *ctx = qoxcreate(nullptr);
  qopprefs *p = nullptr;
  Ours() { qopopen(ctx, "P", &p); }
  ~Ours() {
    qopclose(p);
    qoxdestroy(ctx);
  }
};

void load_ours(benchmark::State &state) {
  for (auto _ : state) {
    Ours o;
    benchmark::DoNotOptimize(o.p);
  }
}

void lookup_ours(benchmark::State &state) {
  Ours o;
  for (auto _ : state) {
    size_t found = 0;
    for (const std::string &k : data().keys) {
      qolp *out = nullptr;
      if (qopget(o.p, k.c_str(), 0, nullptr, &out) != QOP_NOTFOUND) {
        found += static_cast<size_t>(out->count_qolp);
        qolpdestroy(o.ctx, out);
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// ---- GKeyFile ----

GKeyFile *load_gkey() {
  GKeyFile *kf = g_key_file_new();
  g_key_file_set_list_separator(kf, ';');
  g_key_file_load_from_file(kf, data().gkey.c_str(), G_KEY_FILE_NONE, nullptr);
  return kf;
}

void load_gkeyfile(benchmark::State &state) {
  for (auto _ : state) {
    GKeyFile *kf = load_gkey();
    benchmark::DoNotOptimize(kf);
    g_key_file_free(kf);
  }
}

void lookup_gkeyfile(benchmark::State &state) {
  GKeyFile *kf = load_gkey();
  for (auto _ : state) {
    size_t found = 0;
    for (const std::string &k : data().keys) {
      gsize n = 0;
      gchar **v = g_key_file_get_string_list(kf, "P", k.c_str(), &n, nullptr);
      if (!v) v = g_key_file_get_string_list(kf, "plain", k.c_str(), &n, nullptr);
      if (v) {
        found += n;
        g_strfreev(v);
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
  g_key_file_free(kf);
}

// ---- inih ----

using Map = std::unordered_map<std::string, std::vector<std::string>>;

int ini_entry(void *user, const char *section, const char *name, const char *value) {
  auto *m = static_cast<Map *>(user);
  std::vector<std::string> &v = (*m)[std::string(section) + "." + name];
  std::string s = value;
  size_t start = 0;
  for (;;) {
    const size_t comma = s.find(',', start);
    v.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return 1;
}

void load_inih(benchmark::State &state) {
  for (auto _ : state) {
    Map m;
    ini_parse(data().ini.c_str(), ini_entry, &m);
    benchmark::DoNotOptimize(m.size());
  }
}

void lookup_inih(benchmark::State &state) {
  Map m;
  ini_parse(data().ini.c_str(), ini_entry, &m);
  std::string name;
  for (auto _ : state) {
    size_t found = 0;
    for (const std::string &k : data().keys) {
      name = "P." + k;
      auto it = m.find(name);
      if (it == m.end()) {
        name = "plain." + k;
        it = m.find(name);
      }
      if (it != m.end()) found += it->second.size();
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void print_ratio(const qo::bench::RatioReporter &r, const char *label, const std::string &peer,
                 const std::string &ours) {
  const double p = r.time(peer), o = r.time(ours);
  if (p > 0 && o > 0)
    std::printf("%-26s %.3f  (%s %.1f ms, %s %.1f ms)\n", label, p / o, peer.c_str(), p,
                ours.c_str(), o);
  if (o > 0) qo::bench::print_ratio_line(peer.substr(peer.find('/') + 1), label, p / o);
}

void print_rate(const qo::bench::RatioReporter &r, const std::string &name) {
  const double ms = r.time(name);
  if (ms > 0) std::printf("%-26s %.2f million lookups/s\n", name.c_str(), kLookups / ms / 1000.0);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  generate();
  for (auto *b : {benchmark::RegisterBenchmark("load/qopopen", load_ours),
                  benchmark::RegisterBenchmark("load/gkeyfile", load_gkeyfile),
                  benchmark::RegisterBenchmark("load/inih", load_inih),
                  benchmark::RegisterBenchmark("lookup/qopget", lookup_ours),
                  benchmark::RegisterBenchmark("lookup/gkeyfile", lookup_gkeyfile),
                  benchmark::RegisterBenchmark("lookup/inih", lookup_inih)})
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  qo::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio = peer time / our time (above 1.0: the preference files are faster)\n");
  print_ratio(reporter, "load vs GKeyFile", "load/gkeyfile", "load/qopopen");
  print_ratio(reporter, "load vs inih", "load/inih", "load/qopopen");
  print_ratio(reporter, "lookup vs GKeyFile", "lookup/gkeyfile", "lookup/qopget");
  print_ratio(reporter, "lookup vs inih", "lookup/inih", "lookup/qopget");
  for (const char *n : {"lookup/qopget", "lookup/gkeyfile", "lookup/inih"}) print_rate(reporter, n);
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(data().dir, ec);
  return 0;
}

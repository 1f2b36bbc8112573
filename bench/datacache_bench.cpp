// The data cache against SQLite temporary tables with an index (a cache of
// 15 pages and of 2 MB, temporary files, one transaction), LMDB (one
// write transaction, no syncing) and std::multimap, on the same rows.
//
// A row is an 8-byte key and a 4-byte identifier.  The key is split into 1,
// 2 or 3 levels (8, 4+4, 3+3+2 bytes); the keys are the big-endian numbers
// 0 .. rows-1, stored in sorted or in a shuffled order.  Each benchmark runs
// three phases once: storing every row, then as many point lookups (in a
// shuffled order) that each read the key's rows, then a full scan.  Its
// counters give rows per second of each phase, file bytes per row, (for
// the cache, whose every system call passes one table) reads and writes of
// the system per row, in all and of the store and lookup phases, and the
// growth of the process's resident memory while the engine lives (rss_MB,
// the larger of the figures after storing and after the lookups, counting
// the process's own memory; map_MB, likewise, the resident pages of files
// it maps, which are the kernel's page cache: the cache reads its files
// through read-only mappings).  A table
// of the cache's speed over each peer's ends the run; above 1 the cache is
// faster.
//
// Run: cmake --preset bench && cmake --build --preset bench -j4 &&
//      build/bench/bin/datacache_bench --rows=1000000
// (--rows sets the row count; the default is 200000.  --file-limit=BYTES
// lowers the size the cache's files may reach, 2147483647 bytes otherwise:
// a run that reaches it reports the row not stored and the code,
// 0x83862010, and reads back the rows stored before it.)
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "datacache/cache_internal.h"
#include "platform/os.h"
#include "qo20w32.h"
#include "ratio_reporter.h"

namespace {

uint32_t g_rows = 200000;
// --file-limit=BYTES lowers the size either cache file may reach (2 GiB
// less one byte), to show a full cache without writing gigabytes.
int64_t g_file_limit = 0;

using Key = std::array<uint8_t, 8>;

Key key_of(uint32_t i) {
  Key k{};
  const uint64_t v = i;
  for (int b = 0; b < 8; ++b) k[b] = static_cast<uint8_t>(v >> (56 - 8 * b));
  return k;
}

// Counts the reads and writes of the system made through the table.
long g_reads = 0, g_writes = 0;
const os_ops *g_sys = nullptr;
ssize_t count_pread(int fd, void *buf, size_t n, off_t off) {
  ++g_reads;
  return g_sys->pread(fd, buf, n, off);
}
ssize_t count_pwrite(int fd, const void *buf, size_t n, off_t off) {
  ++g_writes;
  return g_sys->pwrite(fd, buf, n, off);
}

struct Engine {
  virtual ~Engine() = default;
  // 0, or the code of a store the engine refused (the cache's files full).
  virtual uint32_t store(const Key &k, int32_t id) = 0;
  virtual long lookup(const Key &k) = 0;  // rows read
  virtual long scan() = 0;
  virtual double file_bytes() = 0;
  virtual void end_store() {}
};

const uint32_t kSplit[3][3] = {{8, 0, 0}, {4, 4, 0}, {3, 3, 2}};

class CacheEngine : public Engine {
 public:
  explicit CacheEngine(int levels) : levels_(levels) {
    ctx_ = qoxcreate(nullptr);
    set_ = sqofcreate(ctx_, 15);
    for (int l = 0; l < levels; ++l) {
      col_[l] = {};
      col_[l].type_qodccol = 11;
      col_[l].maxlen_qodccol = kSplit[levels - 1][l];
      col_[l].buf_qodccol = buf_[l];
      col_[l].len_qodccol = kSplit[levels - 1][l];
    }
    col_[levels] = {};
    col_[levels].type_qodccol = 3;
    col_[levels].maxlen_qodccol = 4;
    col_[levels].buf_qodccol = &id_;
    col_[levels].len_qodccol = 4;
    for (int l = 0; l <= levels; ++l) ptr_[l] = &col_[l];
    for (int l = 0; l < levels; ++l) {
      parts_[l] = {};
      parts_[l].col_qodcbva = &col_[l];
      parts_[l].dir_qodcbva = QODC_ASC;
      parts_[l].xovtyp_qodcbva = 11;
      parts_[l].level_qodcbva = static_cast<uint16_t>(l);
    }
    qodcidxd idx{};
    idx.nbva_qodcidxd = static_cast<uint16_t>(levels);
    idx.bva_qodcidxd = parts_;
    qodcthdd t{static_cast<uint16_t>(levels + 1), 1, ptr_, &idx};
    const std::string base = std::filesystem::temp_directory_path().string() + "/qdc";
    if (qodcftcreate(ctx_, ctx_, set_, base.c_str(), base.c_str(), 1, &t, &cache_)) std::abort();
    if (g_file_limit) cache_->limit = g_file_limit;
  }
  ~CacheEngine() override {
    if (cur_) qodcffrcurs(cache_, cur_);
    qodcfdestroy(cache_);
    sqofdestroy(ctx_, set_);
    qoxdestroy(ctx_);
  }
  void fill(const Key &k) {
    uint32_t off = 0;
    for (int l = 0; l < levels_; ++l) {
      std::memcpy(buf_[l], k.data() + off, kSplit[levels_ - 1][l]);
      off += kSplit[levels_ - 1][l];
    }
  }
  uint32_t store(const Key &k, int32_t id) override {
    fill(k);
    id_ = id;
    const uint16_t d = static_cast<uint16_t>(levels_);
    int32_t pos;
    const uint32_t rc = qodcmrstr(cache_, 0, &d, 1, &pos);
    if (rc && rc != QODC_FULL) std::abort();
    return rc;
  }
  long lookup(const Key &k) override {
    if (!cur_ && qodcfnwcurs(cache_, nullptr, 0, 0, 0, -1, &cur_)) std::abort();
    uint32_t off = 0;
    for (int l = 0; l < levels_; ++l) {
      qodcbva &p = cur_->key_qodccurs->bva_qodckey[l];
      std::memcpy(p.val_qodcbva, k.data() + off, kSplit[levels_ - 1][l]);
      p.len_qodcbva = kSplit[levels_ - 1][l];
      p.valnul_qodcbva = 0;
      p.set_qodcbva = 1;
      off += kSplit[levels_ - 1][l];
    }
    int32_t st;
    if (qodcmksrch(cache_, cur_, static_cast<uint16_t>(levels_ - 1), 2, &st)) std::abort();
    long n = 0;
    if (st != 0) return 0;
    for (;;) {
      uint8_t end;
      if (qodcmrnxt(cache_, cur_, static_cast<uint8_t>(levels_ - 1), &end)) std::abort();
      if (end) break;
      ++n;
    }
    return n;
  }
  long scan() override {
    qodccurs *c = nullptr;
    if (qodcfnwcurs(cache_, nullptr, 0, -1, 0, -1, &c)) std::abort();
    long n = 0;
    for (;;) {
      uint8_t end;
      if (qodcmrnxt(cache_, c, 0, &end)) std::abort();
      if (end) break;
      ++n;
    }
    qodcffrcurs(cache_, c);
    return n;
  }
  double file_bytes() override { return double(cache_->dend) + double(cache_->iend); }

 private:
  int levels_;
  qoxctx *ctx_;
  sqofset *set_;
  qodccache *cache_ = nullptr;
  qodccurs *cur_ = nullptr;
  qodccol col_[4];
  qodccol *ptr_[4];
  qodcbva parts_[3];
  uint8_t buf_[3][9];
  int32_t id_ = 0;
};

class SqliteEngine : public Engine {
 public:
  SqliteEngine(int levels, int cache_size) : levels_(levels) {
    sqlite3_open("", &db_);  // a private temporary database on disk
    exec("PRAGMA temp_store=FILE");
    exec(("PRAGMA cache_size=" + std::to_string(cache_size)).c_str());
    exec(("PRAGMA temp.cache_size=" + std::to_string(cache_size)).c_str());
    std::string cols, idx, where;
    for (int l = 0; l < levels; ++l) {
      cols += "k" + std::to_string(l) + " BLOB, ";
      idx += (l ? ", k" : "k") + std::to_string(l);
      where += (l ? " AND k" : "k") + std::to_string(l) + "=?" + std::to_string(l + 1);
    }
    exec(("CREATE TEMP TABLE t(" + cols + "id INTEGER)").c_str());
    exec(("CREATE INDEX temp.ti ON t(" + idx + ")").c_str());
    exec("BEGIN");
    std::string q = "INSERT INTO t VALUES(";
    for (int l = 0; l <= levels; ++l) q += l ? ",?" : "?";
    q += ")";
    sqlite3_prepare_v2(db_, q.c_str(), -1, &ins_, nullptr);
    sqlite3_prepare_v2(db_, ("SELECT id FROM t WHERE " + where).c_str(), -1, &sel_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT * FROM t", -1, &all_, nullptr);
  }
  ~SqliteEngine() override {
    sqlite3_finalize(ins_);
    sqlite3_finalize(sel_);
    sqlite3_finalize(all_);
    exec("COMMIT");
    sqlite3_close(db_);
  }
  void exec(const char *sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db_));
      std::abort();
    }
  }
  void bind(sqlite3_stmt *s, const Key &k) {
    uint32_t off = 0;
    for (int l = 0; l < levels_; ++l) {
      sqlite3_bind_blob(s, l + 1, k.data() + off, static_cast<int>(kSplit[levels_ - 1][l]),
                        SQLITE_STATIC);
      off += kSplit[levels_ - 1][l];
    }
  }
  uint32_t store(const Key &k, int32_t id) override {
    bind(ins_, k);
    sqlite3_bind_int(ins_, levels_ + 1, id);
    if (sqlite3_step(ins_) != SQLITE_DONE) std::abort();
    sqlite3_reset(ins_);
    return 0;
  }
  long lookup(const Key &k) override {
    bind(sel_, k);
    long n = 0;
    while (sqlite3_step(sel_) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(sel_, 0));
      ++n;
    }
    sqlite3_reset(sel_);
    return n;
  }
  long scan() override {
    long n = 0;
    while (sqlite3_step(all_) == SQLITE_ROW) ++n;
    sqlite3_reset(all_);
    return n;
  }
  double file_bytes() override {
    sqlite3_stmt *s;
    double pages = 0, size = 0;
    sqlite3_prepare_v2(db_, "PRAGMA temp.page_count", -1, &s, nullptr);
    if (sqlite3_step(s) == SQLITE_ROW) pages = sqlite3_column_double(s, 0);
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db_, "PRAGMA temp.page_size", -1, &s, nullptr);
    if (sqlite3_step(s) == SQLITE_ROW) size = sqlite3_column_double(s, 0);
    sqlite3_finalize(s);
    return pages * size;
  }

 private:
  int levels_;
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *ins_ = nullptr, *sel_ = nullptr, *all_ = nullptr;
};

class LmdbEngine : public Engine {
 public:
  LmdbEngine() {
    char tmpl[] = "/tmp/qdc-lmdb-XXXXXX";
    dir_ = mkdtemp(tmpl);
    mdb_env_create(&env_);
    mdb_env_set_mapsize(env_, size_t{8} << 30);
    if (mdb_env_open(env_, dir_.c_str(), MDB_NOSYNC | MDB_NOMETASYNC, 0600)) std::abort();
    mdb_txn_begin(env_, nullptr, 0, &txn_);
    mdb_dbi_open(txn_, nullptr, MDB_DUPSORT, &dbi_);
  }
  ~LmdbEngine() override {
    if (cur_) mdb_cursor_close(cur_);
    mdb_txn_abort(txn_);
    mdb_env_close(env_);
    std::filesystem::remove_all(dir_);
  }
  uint32_t store(const Key &k, int32_t id) override {
    MDB_val key{8, const_cast<uint8_t *>(k.data())}, val{4, &id};
    if (mdb_put(txn_, dbi_, &key, &val, 0)) std::abort();
    return 0;
  }
  void end_store() override {
    mdb_txn_commit(txn_);
    mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn_);
    mdb_cursor_open(txn_, dbi_, &cur_);
  }
  long lookup(const Key &k) override {
    MDB_val key{8, const_cast<uint8_t *>(k.data())}, val;
    long n = 0;
    if (mdb_cursor_get(cur_, &key, &val, MDB_SET_KEY) != 0) return 0;
    do {
      benchmark::DoNotOptimize(val.mv_data);
      ++n;
    } while (mdb_cursor_get(cur_, &key, &val, MDB_NEXT_DUP) == 0);
    return n;
  }
  long scan() override {
    MDB_val key, val;
    long n = 0;
    for (int rc = mdb_cursor_get(cur_, &key, &val, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cur_, &key, &val, MDB_NEXT))
      ++n;
    return n;
  }
  double file_bytes() override {
    MDB_envinfo info;
    MDB_stat st;
    mdb_env_info(env_, &info);
    mdb_env_stat(env_, &st);
    return double(info.me_last_pgno + 1) * st.ms_psize;
  }

 private:
  std::string dir_;
  MDB_env *env_ = nullptr;
  MDB_txn *txn_ = nullptr;
  MDB_dbi dbi_ = 0;
  MDB_cursor *cur_ = nullptr;
};

class MapEngine : public Engine {
 public:
  uint32_t store(const Key &k, int32_t id) override {
    map_.emplace(k, id);
    return 0;
  }
  long lookup(const Key &k) override {
    auto [a, b] = map_.equal_range(k);
    long n = 0;
    for (; a != b; ++a) {
      benchmark::DoNotOptimize(a->second);
      ++n;
    }
    return n;
  }
  long scan() override {
    long n = 0;
    for (auto &e : map_) {
      benchmark::DoNotOptimize(e.second);
      ++n;
    }
    return n;
  }
  double file_bytes() override { return 0; }

 private:
  std::multimap<Key, int32_t> map_;
};

enum Kind { kCache, kSqlite15, kSqlite2M, kLmdb, kMap };
const char *kNames[] = {"cache", "sqlite15", "sqlite2mb", "lmdb", "multimap"};

std::unique_ptr<Engine> make(Kind kind, int levels) {
  switch (kind) {
    case kCache:
      return std::make_unique<CacheEngine>(levels);
    case kSqlite15:
      return std::make_unique<SqliteEngine>(levels, 15);
    case kSqlite2M:
      return std::make_unique<SqliteEngine>(levels, -2000);
    case kLmdb:
      return std::make_unique<LmdbEngine>();
    case kMap:
      return std::make_unique<MapEngine>();
  }
  return nullptr;
}

struct Phases {
  double store = 0, lookup = 0, scan = 0;  // rows per second
};
std::map<std::string, Phases> g_results;

// Resident bytes of the process now, its own (anonymous) and of mapped
// files: the growth over the figures taken before an engine is made,
// sampled at the end of its store and lookup phases, is what the engine's
// caches and structures hold.
struct Resident {
  long own = 0, mapped = 0;
};
Resident rss_bytes() {
  long pages = 0, resident = 0, shared = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld %ld", &pages, &resident, &shared) != 3) resident = shared = 0;
    std::fclose(f);
  }
  const long page = sysconf(_SC_PAGESIZE);
  return {(resident - shared) * page, shared * page};
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_Rows(benchmark::State &state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const int levels = static_cast<int>(state.range(1));
  const bool sorted = state.range(2) != 0;
  const uint32_t n = g_rows;
  std::vector<uint32_t> order(n), probes(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = probes[i] = i;
  std::mt19937 rng(12345);
  if (!sorted) std::shuffle(order.begin(), order.end(), rng);
  std::shuffle(probes.begin(), probes.end(), rng);
  for (auto _ : state) {
    static os_ops counting;
    g_sys = os_get_ops();
    counting = *g_sys;
    counting.pread = count_pread;
    counting.pwrite = count_pwrite;
    os_set_ops(&counting);
    g_reads = g_writes = 0;
    malloc_trim(0);
    const Resident rss_before = rss_bytes();
    auto e = make(kind, levels);
    auto t = std::chrono::steady_clock::now();
    // A full cache ends the stores: the row and the code are reported, and
    // the rows stored before it must still read back.
    uint32_t stored = n, code = 0;
    for (uint32_t i = 0; i < n; ++i)
      if ((code = e->store(key_of(order[i]), static_cast<int32_t>(i))) != 0) {
        stored = i;
        std::fprintf(stderr, "%s/%d/%s: row %u (0-based) not stored: code 0x%08X\n",
                     kNames[kind], levels, sorted ? "sorted" : "random", i, code);
        state.counters["full_at_row"] = i;
        break;
      }
    e->end_store();
    const Resident rss_store = rss_bytes();
    const double ts = seconds_since(t);
    const long store_reads = g_reads, store_writes = g_writes;
    t = std::chrono::steady_clock::now();
    long found = 0;
    for (uint32_t i = 0; i < n; ++i) found += e->lookup(key_of(probes[i]));
    const double tl = seconds_since(t);
    const long lookup_reads = g_reads - store_reads;
    const Resident rss_lookup = rss_bytes();
    t = std::chrono::steady_clock::now();
    const long scanned = e->scan();
    const double tc = seconds_since(t);
    if (found != static_cast<long>(stored) || scanned != static_cast<long>(stored)) {
      state.SkipWithError("wrong row count");
      break;
    }
    state.counters["store_rows/s"] = stored / ts;
    state.counters["lookup_rows/s"] = n / tl;
    state.counters["scan_rows/s"] = stored / tc;
    state.counters["bytes/row"] = e->file_bytes() / stored;
    if (kind == kCache) {
      state.counters["reads/row"] = double(g_reads) / n;
      state.counters["writes/row"] = double(g_writes) / n;
      state.counters["store_reads/row"] = double(store_reads) / n;
      state.counters["store_writes/row"] = double(store_writes) / n;
      state.counters["lookup_reads/row"] = double(lookup_reads) / n;
    }
    state.counters["rss_MB"] =
        double(std::max(rss_store.own, rss_lookup.own) - rss_before.own) / (1 << 20);
    state.counters["map_MB"] =
        double(std::max(rss_store.mapped, rss_lookup.mapped) - rss_before.mapped) / (1 << 20);
    e.reset();
    os_set_ops(g_sys);
    g_results[std::string(kNames[kind]) + "/" + std::to_string(levels) + (sorted ? "/sorted" : "/random")] =
        {stored / ts, n / tl, stored / tc};
  }
}

void args(benchmark::internal::Benchmark *b) {
  for (int levels = 1; levels <= 3; ++levels)
    for (int sorted = 0; sorted <= 1; ++sorted)
      for (int kind = kCache; kind <= kMap; ++kind) b->Args({kind, levels, sorted});
}
BENCHMARK(BM_Rows)->Apply(args)->Iterations(1)->Unit(benchmark::kMillisecond);

void print_ratios() {
  std::printf("\nrows: %u; cache rows/s over peer rows/s (above 1 the cache is faster)\n", g_rows);
  std::printf("%-16s %-10s %8s %8s %8s\n", "case", "peer", "store", "lookup", "scan");
  for (int levels = 1; levels <= 3; ++levels)
    for (const char *order : {"random", "sorted"}) {
      const std::string tail = "/" + std::to_string(levels) + "/" + order;
      const auto c = g_results.find(std::string("cache") + tail);
      if (c == g_results.end()) continue;
      for (int kind = kSqlite15; kind <= kMap; ++kind) {
        const auto p = g_results.find(std::string(kNames[kind]) + tail);
        if (p == g_results.end()) continue;
        std::printf("%-16s %-10s %8.2f %8.2f %8.2f\n", tail.c_str() + 1, kNames[kind],
                    c->second.store / p->second.store, c->second.lookup / p->second.lookup,
                    c->second.scan / p->second.scan);
        for (const auto &[phase, ours, theirs] :
             {std::tuple{"store", c->second.store, p->second.store},
              std::tuple{"lookup", c->second.lookup, p->second.lookup},
              std::tuple{"scan", c->second.scan, p->second.scan}})
          qo::bench::print_ratio_line(kNames[kind], std::string(phase) + " " + (tail.c_str() + 1),
                                      theirs > 0 ? ours / theirs : 0);
      }
    }
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (const char *v = qo::bench::take_option(argc, argv, i, "--rows="))
      g_rows = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    else if (const char *w = qo::bench::take_option(argc, argv, i, "--file-limit="))
      g_file_limit = std::strtoll(w, nullptr, 10);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qo::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios();
  benchmark::Shutdown();
  return 0;
}

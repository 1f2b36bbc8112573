// Rows arriving in key order, stored and then walked group by group: the
// data cache's sequential, break and random indexes against SQLite (a
// temporary table with an index, scanned in key order, groups found by
// comparing keys), LMDB (a cursor walk) and std::multimap, in one run.
//
// A row is an 8-byte key and a 4-byte identifier; the keys are the
// big-endian numbers 0 .. rows-1 split into 1, 2 or 3 levels (8, 4+4,
// 3+3+2 bytes) and stored in that order.  After the store, every group of
// each level is walked: the cache's cursors step with mode 1 (moving up a
// level when a level has no next group) and read to the end of each group;
// the peers walk their rows in key order and count a group whenever the
// key's prefix changes.  Counters give rows per second of the store and of
// the walks (all levels together), and file bytes per row.  A table of the
// grouped indexes' speed over each peer's and over the random index's ends
// the run; above 1 the grouped index is faster.
//
// Run: cmake --preset bench && cmake --build --preset bench -j4 &&
//      build/bench/bin/datacache_groups_bench --rows=1000000
// (--rows sets the row count; the default is 200000.)
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datacache/cache_internal.h"
#include "qo20w32.h"
#include "ratio_reporter.h"

namespace {

// Times six engines at storing ascending keys and reading them back by key prefix, once for each
// count of key levels. BM_Groups makes a fresh engine, stores g_rows rows, calls end_store, then
// calls walk once for each level. A walk has to deliver all the rows whatever its level, which is
// how BM_Groups checks the result. The rates gather in g_results, which print_ratios reads once
// the benchmarks have run, so main sets g_rows first and prints the ratios last.
uint32_t g_rows = 200000;

using Key = std::array<uint8_t, 8>;

// Puts the high byte first, so that comparing keys byte by byte gives the order of the numbers:
// 255 ends in 00 FF and 256 in 01 00. Lmdb's append and the prefix comparisons of the walks depend
// on this. As i has 32 bits, the first four bytes stay zero.
Key key_of(uint32_t i) {
  Key k{};
  const uint64_t v = i;
  for (int b = 0; b < 8; ++b) k[b] = static_cast<uint8_t>(v >> (56 - 8 * b));
  return k;
}

// The byte ranges of each level.
struct Split {
  // Entries past the last level are zero and must not be used. from[W] + len[W] is the length of
  // the key prefix that identifies a group of level W; for three levels and W = 1 it is 3 + 3 = 6
  // bytes.
  int levels;
  int from[3], len[3];
};
// Any count other than 1 or 2 gets the three-level split. With 200000 rows and three levels, level
// 0 has one group, level 1 has four (65536 rows each, the last 3392) and level 2 has one for each
// row.
Split split_of(int levels) {
  if (levels == 1) return {1, {0}, {8}};
  if (levels == 2) return {2, {0, 4}, {4, 4}};
  return {3, {0, 3, 6}, {3, 3, 2}};
}

// The calls come in a fixed order: store with ascending keys, end_store once, then the walks. Lmdb
// needs the ascending order, and its walks see only what end_store has committed.
struct Engine {
  virtual ~Engine() = default;
  virtual void store(const Key &k, int32_t id) = 0;
  virtual void end_store() {}
  // Walks every group of level W; the rows delivered.
  virtual long walk(int W) = 0;
  virtual double file_bytes() = 0;
};

// An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, so it is given the
// string's own buffer, and d then holds the name of the new directory. The engine that asked for
// the directory removes it in its destructor.
std::string temp_dir() {
  const char *t = std::getenv("TMPDIR");
  std::string base = t && *t ? t : "/tmp";
  std::string d = base + "/qodcgb.XXXXXX";
  if (!mkdtemp(d.data())) std::abort();
  return d;
}

double dir_bytes(const std::string &dir) {
  double n = 0;
  for (auto &e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) n += static_cast<double>(e.file_size());
  return n;
}

// A row reaches the cache through bufs_: the column descriptors point at these buffers, store
// fills them, and qodcmrstr is passed no row data. The members point at one another, so an object
// must stay where it was built.
class Cache : public Engine {
 public:
  Cache(uint16_t kind, int levels) : split_(split_of(levels)), kind_(kind) {
    dir_ = temp_dir();
    // The setting holds for the whole process. The final 1 overwrites the value left by an earlier
    // Cache, whose directory is already gone.
    setenv("TMP", dir_.c_str(), 1);
    ctx_ = qoxcreate(nullptr);
    set_ = sqofcreate(ctx_, 256);
    for (int L = 0; L < levels; ++L) {
      qodccol &c = cols_[L];
      c.type_qodccol = 12;  // binary, compared byte for byte
      c.name_qodccol = "k";
      c.maxlen_qodccol = static_cast<uint32_t>(split_.len[L]);
      c.buf_qodccol = bufs_[L];
      qodcbva p{};
      p.col_qodcbva = &c;
      p.dir_qodcbva = QODC_ASC;
      p.xovtyp_qodcbva = 12;
      // Each level holds exactly one key column, so the level number is also the column's index.
      p.level_qodcbva = static_cast<uint16_t>(L);
      parts_[L] = p;
      ptrs_[L] = &c;
    }
    // The identifier keeps slot 3 of cols_ and bufs_ for any number of levels, while ptrs_ places
    // it directly after the key columns. With one level, ptrs_ begins with cols_[0] and cols_[3].
    qodccol &id = cols_[3];
    id.type_qodccol = 3;
    id.name_qodccol = "id";
    id.maxlen_qodccol = 4;
    id.buf_qodccol = bufs_[3];
    ptrs_[levels] = &id;
    qodcidxd d{};
    d.kind_qodcidxd = kind;
    d.nbva_qodcidxd = static_cast<uint16_t>(levels);
    d.bva_qodcidxd = parts_;
    qodcthdd t{static_cast<uint16_t>(levels + 1), 1, ptrs_, &d};
    if (qodcftcreate(ctx_, ctx_, set_, "gd", "gi", 1, &t, &cache_)) std::abort();
  }
  // Tears down in the reverse order of creation, and removes the directory only after the cache is
  // destroyed.
  ~Cache() override {
    qodcfdestroy(cache_);
    sqofdestroy(ctx_, set_);
    qoxdestroy(ctx_);
    std::filesystem::remove_all(dir_);
  }
  void store(const Key &k, int32_t id) override {
    for (int L = 0; L < split_.levels; ++L) {
      std::memcpy(bufs_[L], k.data() + split_.from[L], static_cast<size_t>(split_.len[L]));
      cols_[L].len_qodccol = static_cast<uint32_t>(split_.len[L]);
    }
    std::memcpy(bufs_[3], &id, 4);
    cols_[3].len_qodccol = 4;
    const uint16_t depth = static_cast<uint16_t>(split_.levels);
    int32_t pos;
    if (qodcmrstr(cache_, 0, &depth, 1, &pos)) std::abort();
  }
  // Alternates between reading the current group to its end and stepping to the next one. For the
  // sequential and random kinds W has no effect: top is the last level, so each of their walks
  // covers the same entries.
  long walk(int W) override {
    qodccurs *cur = nullptr;
    if (qodcfnwcurs(cache_, nullptr, 0, 0, 0, -1, &cur)) std::abort();
    // A break cursor reads the groups of W; the others stand on the last
    // level's entries, whose chains they read.
    const int top = kind_ == QODC_BREAK ? W : split_.levels - 1;
    long rows = 0;
    for (;;) {
      for (;;) {
        uint8_t end = 0;
        if (qodcmrnxt(cache_, cur, static_cast<uint8_t>(top), &end)) std::abort();
        if (end) break;
        ++rows;
      }
      bool moved = false;
      // Tries the deepest level first and climbs while there is no next group. With three levels,
      // rows 0 to 65535 share their first six bytes, so after row 65535 level 2 has nothing left
      // and the step is made at level 1. Reading then resumes at top, whichever level moved.
      for (int L = top; L >= 0 && !moved; --L) {
        int32_t st = 0;
        if (qodcmksrch(cache_, cur, static_cast<uint16_t>(L), 1, &st)) std::abort();
        if (st == 0) moved = true;
        // A status of -1 stops the climb without trying the levels above; as nothing moved, the
        // walk ends too.
        if (st == -1) break;
      }
      if (!moved) break;
    }
    qodcffrcurs(cache_, cur);
    return rows;
  }
  double file_bytes() override { return static_cast<double>(cache_->dend) + cache_->iend; }

 private:
  Split split_;
  uint16_t kind_;
  std::string dir_;
  qoxctx *ctx_ = nullptr;
  sqofset *set_ = nullptr;
  qodccache *cache_ = nullptr;
  qodccol cols_[4] = {};
  uint8_t bufs_[4][8] = {};
  qodccol *ptrs_[4] = {};
  qodcbva parts_[3] = {};
};

class Sqlite : public Engine {
 public:
  explicit Sqlite(int levels) : split_(split_of(levels)) {
    dir_ = temp_dir();
    setenv("SQLITE_TMPDIR", dir_.c_str(), 1);
    sqlite3_open("", &db_);
    exec("PRAGMA cache_size=-2048");
    // Comes before the table is created, because changing temp_store drops existing temporary
    // tables.
    exec("PRAGMA temp_store=FILE");
    std::string cols, key;
    for (int L = 0; L < levels; ++L) {
      cols += "k" + std::to_string(L) + " BLOB,";
      key += (L ? ",k" : "k") + std::to_string(L);
    }
    exec(("CREATE TEMP TABLE t(" + cols + "id INTEGER)").c_str());
    exec(("CREATE INDEX t_k ON t(" + key + ")").c_str());
    // One transaction spans all the inserts, so that they are not committed one by one; end_store
    // closes it.
    exec("BEGIN");
    std::string q = "INSERT INTO t VALUES(";
    for (int L = 0; L <= levels; ++L) q += L ? ",?" : "?";
    sqlite3_prepare_v2(db_, (q + ")").c_str(), -1, &ins_, nullptr);
    // For two levels this is "SELECT k0,k1,id FROM t ORDER BY k0,k1". The order matches the
    // columns of t_k, so SQLite can take it from the index instead of sorting.
    walk_sql_ = "SELECT " + key + ",id FROM t ORDER BY " + key;
  }
  // The statement is finalized first, since sqlite3_close refuses to close a connection that still
  // has one.
  ~Sqlite() override {
    sqlite3_finalize(ins_);
    sqlite3_close(db_);
    std::filesystem::remove_all(dir_);
  }
  void exec(const char *sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  void store(const Key &k, int32_t id) override {
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so k has to live until the step
    // is done. The pointers are stale after that, but the next store binds every parameter anew.
    // Parameters count from 1, hence L + 1.
    for (int L = 0; L < split_.levels; ++L)
      sqlite3_bind_blob(ins_, L + 1, k.data() + split_.from[L], split_.len[L], SQLITE_STATIC);
    sqlite3_bind_int(ins_, split_.levels + 1, id);
    sqlite3_step(ins_);
    // A statement that has been stepped must be reset before it can be bound again.
    sqlite3_reset(ins_);
  }
  void end_store() override { exec("COMMIT"); }
  long walk(int W) override {
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db_, walk_sql_.c_str(), -1, &s, nullptr);
    long rows = 0, groups = 0;
    uint8_t prev[8];
    // No prefix has length -1, so the first row counts as a new group before prev has been filled.
    int prevlen = -1;
    while (sqlite3_step(s) == SQLITE_ROW) {
      uint8_t cur[8];
      int len = 0;
      for (int L = 0; L <= W; ++L) {
        // The blob's memory is valid only until the next step, so the prefix is copied out to be
        // compared with the following row.
        std::memcpy(cur + len, sqlite3_column_blob(s, L), static_cast<size_t>(split_.len[L]));
        len += split_.len[L];
      }
      if (prevlen != len || std::memcmp(prev, cur, static_cast<size_t>(len)) != 0) ++groups;
      std::memcpy(prev, cur, static_cast<size_t>(len));
      prevlen = len;
      (void)sqlite3_column_int(s, split_.levels);
      ++rows;
    }
    sqlite3_finalize(s);
    // The group count is not reported; this keeps the compiler from dropping the comparisons whose
    // cost the walk is meant to include.
    benchmark::DoNotOptimize(groups);
    return rows;
  }
  double file_bytes() override { return dir_bytes(dir_); }

 private:
  Split split_;
  std::string dir_;
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *ins_ = nullptr;
  std::string walk_sql_;
};

// txn_ is the write transaction from the constructor until end_store, and null afterwards. Each
// walk opens a read transaction of its own.
class Lmdb : public Engine {
 public:
  explicit Lmdb(int levels) : split_(split_of(levels)) {
    dir_ = temp_dir();
    mdb_env_create(&env_);
    // The map size, 64 GiB, caps how much data the environment can hold. The shift is done in
    // size_t because it would overflow an int.
    mdb_env_set_mapsize(env_, size_t{1} << 36);
    mdb_env_open(env_, dir_.c_str(), MDB_NOSYNC | MDB_WRITEMAP, 0644);
    mdb_txn_begin(env_, nullptr, 0, &txn_);
    // Without MDB_DUPSORT a key holds a single value, which is enough here because the row numbers
    // are distinct.
    mdb_dbi_open(txn_, nullptr, 0, &dbi_);
  }
  ~Lmdb() override {
    if (txn_) mdb_txn_abort(txn_);
    mdb_env_close(env_);
    std::filesystem::remove_all(dir_);
  }
  void store(const Key &k, int32_t id) override {
    MDB_val key{8, const_cast<uint8_t *>(k.data())}, val{4, &id};
    // MDB_APPEND adds at the end of the tree without searching for the place, and refuses a key
    // that does not sort after the last one.
    mdb_put(txn_, dbi_, &key, &val, MDB_APPEND);
  }
  void end_store() override {
    mdb_txn_commit(txn_);
    // Committing frees the transaction, so the pointer is cleared to keep the destructor from
    // aborting it. dbi_ remains usable by later transactions.
    txn_ = nullptr;
  }
  long walk(int W) override {
    MDB_txn *t = nullptr;
    mdb_txn_begin(env_, nullptr, MDB_RDONLY, &t);
    MDB_cursor *c = nullptr;
    mdb_cursor_open(t, dbi_, &c);
    MDB_val k, v;
    long rows = 0, groups = 0;
    const int len = split_.from[W] + split_.len[W];
    uint8_t prev[8];
    bool have = false;
    for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
      if (!have || std::memcmp(prev, k.mv_data, static_cast<size_t>(len)) != 0) ++groups;
      std::memcpy(prev, k.mv_data, static_cast<size_t>(len));
      have = true;
      ++rows;
    }
    mdb_cursor_close(c);
    mdb_txn_abort(t);
    benchmark::DoNotOptimize(groups);
    return rows;
  }
  double file_bytes() override { return dir_bytes(dir_); }

 private:
  Split split_;
  std::string dir_;
  MDB_env *env_ = nullptr;
  MDB_txn *txn_ = nullptr;
  MDB_dbi dbi_ = 0;
};

class Map : public Engine {
 public:
  explicit Map(int levels) : split_(split_of(levels)) {}
  void store(const Key &k, int32_t id) override { m_.emplace(k, id); }
  long walk(int W) override {
    const int len = split_.from[W] + split_.len[W];
    long rows = 0, groups = 0;
    // Pointing at the previous key is enough, with no copy, because the map's nodes stay in place
    // while it is walked.
    const Key *prev = nullptr;
    for (const auto &e : m_) {
      if (!prev || std::memcmp(prev->data(), e.first.data(), static_cast<size_t>(len)) != 0) ++groups;
      prev = &e.first;
      ++rows;
    }
    benchmark::DoNotOptimize(groups);
    return rows;
  }
  double file_bytes() override { return 0; }

 private:
  Split split_;
  std::multimap<Key, int32_t> m_;
};

// The order matters: the values index kNames, args runs from the first to the last, and
// print_ratios takes kSequential and kBreak as the measured indexes and everything from kRandom on
// as peers.
enum Kind { kSequential, kBreak, kRandom, kSqlite, kLmdb, kMap };
const char *const kNames[] = {"sequential", "break", "random", "sqlite", "lmdb", "multimap"};

std::unique_ptr<Engine> make(Kind kind, int levels) {
  switch (kind) {
    case kSequential:
      return std::make_unique<Cache>(QODC_SEQUENTIAL, levels);
    case kBreak:
      return std::make_unique<Cache>(QODC_BREAK, levels);
    case kRandom:
      return std::make_unique<Cache>(QODC_RANDOM, levels);
    case kSqlite:
      return std::make_unique<Sqlite>(levels);
    case kLmdb:
      return std::make_unique<Lmdb>(levels);
    default:
      return std::make_unique<Map>(levels);
  }
}

struct Phases {
  double store = 0, walk = 0;  // rows per second
};
// Keyed by engine name and level count, such as "break/2". A case that was filtered out or failed
// has no entry.
std::map<std::string, Phases> g_results;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Building the engine is left out of the timings, while end_store is counted in the store time so
// that the commits of SQLite and LMDB are included.
void BM_Groups(benchmark::State &state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const int levels = static_cast<int>(state.range(1));
  const uint32_t n = g_rows;
  for (auto _ : state) {
    auto e = make(kind, levels);
    auto t = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < n; ++i) e->store(key_of(i), static_cast<int32_t>(i));
    e->end_store();
    const double ts = seconds_since(t);
    t = std::chrono::steady_clock::now();
    long walked = 0;
    for (int W = 0; W < levels; ++W) walked += e->walk(W);
    const double tw = seconds_since(t);
    // Three levels over 200000 rows must give 600000. The store methods of Sqlite and Lmdb report
    // no status, so a row that did not go in shows up here as a shortfall.
    if (walked != static_cast<long>(n) * levels) {
      state.SkipWithError("wrong row count");
      break;
    }
    state.counters["store_rows/s"] = n / ts;
    state.counters["walk_rows/s"] = walked / tw;
    state.counters["bytes/row"] = e->file_bytes() / n;
    g_results[std::string(kNames[kind]) + "/" + std::to_string(levels)] = {n / ts, walked / tw};
  }
}

void args(benchmark::internal::Benchmark *b) {
  for (int levels = 1; levels <= 3; ++levels)
    for (int kind = kSequential; kind <= kMap; ++kind) b->Args({kind, levels});
}
BENCHMARK(BM_Groups)->Apply(args)->Iterations(1)->Unit(benchmark::kMillisecond);

// Pairs that lack a result on either side are skipped, so a filtered run prints only the ratios it
// can form.
void print_ratios() {
  std::printf("\nrows: %u; grouped index rows/s over peer rows/s (above 1 the index is faster)\n",
              g_rows);
  std::printf("%-12s %-7s %-10s %8s %8s\n", "index", "levels", "peer", "store", "walk");
  for (int levels = 1; levels <= 3; ++levels)
    for (int ours = kSequential; ours <= kBreak; ++ours) {
      const std::string tail = "/" + std::to_string(levels);
      const auto c = g_results.find(std::string(kNames[ours]) + tail);
      if (c == g_results.end()) continue;
      for (int kind = kRandom; kind <= kMap; ++kind) {
        const auto p = g_results.find(std::string(kNames[kind]) + tail);
        if (p == g_results.end()) continue;
        std::printf("%-12s %-7d %-10s %8.2f %8.2f\n", kNames[ours], levels, kNames[kind],
                    c->second.store / p->second.store, c->second.walk / p->second.walk);
      }
    }
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (const char *v = qo::bench::take_option(argc, argv, i, "--rows="))
      g_rows = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
  benchmark::Initialize(&argc, argv);
  // Stops before any benchmark runs if an argument is left that the library does not know.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qo::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios();
  benchmark::Shutdown();
  return 0;
}

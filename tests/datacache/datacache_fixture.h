// A fixture for the data-cache tests: a context on the fault kit's hooks
// with a message environment (for long values), a private "TMP", a block
// cache, and helpers to describe columns and indexes and to store rows.
#ifndef QO_TESTS_DATACACHE_DATACACHE_FIXTURE_H_
#define QO_TESTS_DATACACHE_DATACACHE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "datacache/cache_internal.h"
#include "qo20w32.h"
#include "support/context.h"
#include "support/fault_hooks.h"
#include "support/os_faults.h"

namespace qo::test {

// A column with its own buffer.
struct Col {
  qodccol c{};
  std::vector<uint8_t> buf;
  Col(uint8_t type, uint32_t maxlen, const char *name = "c") : buf(maxlen + 8) {
    c.type_qodccol = type;
    c.name_qodccol = name;
    c.maxlen_qodccol = maxlen;
    c.buf_qodccol = buf.data();
  }
  void set(const std::string &v, int8_t ind = 0) {
    std::memcpy(buf.data(), v.data(), v.size());
    c.len_qodccol = static_cast<uint32_t>(v.size());
    c.ind_qodccol = ind;
  }
  void set_int(int32_t v) {
    std::memcpy(buf.data(), &v, 4);
    c.len_qodccol = 4;
    c.ind_qodccol = 0;
  }
  void null() {
    c.len_qodccol = 0;
    c.ind_qodccol = -1;
  }
  std::string value() const {
    return std::string(reinterpret_cast<const char *>(buf.data()), c.len_qodccol);
  }
};

// How a cache reaches its index file: through the page cache with both
// mappings failing (every read of the files a call), through the page cache
// beside a read-only mapping (the file system cannot allocate the index
// file's extent ahead), or in place in a writable mapping (where it can:
// the default on this machine's file systems).
enum class IndexRoad { kUnmapped, kReadMapped, kWritable };
inline const char *road_name(IndexRoad r) {
  return r == IndexRoad::kUnmapped ? "not mapped" : r == IndexRoad::kReadMapped ? "read-only mapping"
                                                                                : "writable mapping";
}
// Arms os so that a creation made next takes the road; disarm it after.
inline void pick_road(OsFaults &os, IndexRoad r) {
  if (r == IndexRoad::kUnmapped) os.fail_at(1, FaultMode::kFromThenOn, {OsCall::mmap}, ENOMEM);
  if (r == IndexRoad::kReadMapped)
    os.fail_at(1, FaultMode::kFromThenOn, {OsCall::fallocate}, EOPNOTSUPP);
}
// Whether the cache took the road.
inline bool on_road(const qodccache *c, IndexRoad r) {
  return (c->dmap != nullptr) == (r != IndexRoad::kUnmapped) &&
         (c->imap != nullptr) == (r != IndexRoad::kUnmapped) &&
         (c->iw != nullptr) == (r == IndexRoad::kWritable);
}

inline qodcbva part(Col &col, uint16_t level, uint16_t dir = QODC_ASC) {
  qodcbva p{};
  p.col_qodcbva = &col.c;
  p.dir_qodcbva = dir;
  p.xovtyp_qodcbva = col.c.type_qodccol;
  p.level_qodcbva = level;
  p.tag_qodcbva = 7;
  return p;
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qoxattr a = hooks_.attr();
    a.mask_qoxattr |= QOXATTR_MSGHDL;
    a.msghdl_qoxattr = 1;
    ctx_ = qoxcreate(&a);
    ASSERT_NE(ctx_, nullptr);
    set_ = sqofcreate(ctx_, 8);
    ASSERT_NE(set_, nullptr);
    base_blocks_ = hooks_.live_blocks();
  }
  void TearDown() override {
    free_keys();
    if (cache_) qodcfdestroy(cache_);
    cache_ = nullptr;
    EXPECT_EQ(hooks_.live_blocks(), base_blocks_) << "the cache left blocks behind";
    EXPECT_EQ(files(), 0u) << "the cache left files behind";
    sqofdestroy(ctx_, set_);
    EXPECT_EQ(hooks_.double_frees(), 0);
    qoxdestroy(ctx_);
  }

  size_t files() const {
    size_t n = 0;
    for (auto &e : std::filesystem::directory_iterator(tmp_.path())) {
      (void)e;
      ++n;
    }
    return n;
  }
  std::string base(const char *name) const { return tmp_.path().string() + "/" + name; }

  // Creates the cache over the given threads.
  uint32_t create(std::vector<qodcthdd> threads) {
    threads_ = std::move(threads);
    const std::string d = base("d"), i = base("i");
    return qodcftcreate(ctx_, ctx_, set_, d.c_str(), i.c_str(),
                        static_cast<uint16_t>(threads_.size()), threads_.data(), &cache_);
  }
  // One thread over cols with the given indexes, each of its own kind.
  uint32_t create_kinds(std::vector<Col *> cols,
                        std::vector<std::pair<uint16_t, std::vector<qodcbva>>> idx) {
    colptrs_.clear();
    for (Col *c : cols) colptrs_.push_back(&c->c);
    parts_.clear();
    for (auto &p : idx) parts_.push_back(std::move(p.second));
    idxd_.clear();
    for (size_t i = 0; i < idx.size(); ++i) {
      qodcidxd d{};
      d.kind_qodcidxd = idx[i].first;
      d.nbva_qodcidxd = static_cast<uint16_t>(parts_[i].size());
      d.bva_qodcidxd = parts_[i].data();
      idxd_.push_back(d);
    }
    qodcthdd t{};
    t.ncol_qodcthdd = static_cast<uint16_t>(colptrs_.size());
    t.nidx_qodcthdd = static_cast<uint16_t>(idxd_.size());
    t.col_qodcthdd = colptrs_.data();
    t.idx_qodcthdd = idxd_.data();
    return create({t});
  }
  // One thread over cols with the given indexes, all of one kind.
  uint32_t create1(std::vector<Col *> cols, std::vector<std::vector<qodcbva>> idx,
                   uint16_t kind = QODC_RANDOM) {
    std::vector<std::pair<uint16_t, std::vector<qodcbva>>> kinds;
    for (auto &p : idx) kinds.emplace_back(kind, std::move(p));
    return create_kinds(std::move(cols), std::move(kinds));
  }
  int32_t store(std::vector<uint16_t> depths, uint16_t thread = 0) {
    int32_t pos = -1;
    EXPECT_EQ(qodcmrstr(cache_, thread, depths.data(), 1, &pos), 0u) << std::hex
                                                                    << qoxercode(ctx_);
    return pos;
  }
  uint32_t newest() const { return qoxercode(ctx_); }
  // create1 on the given road.
  uint32_t create1_on(IndexRoad road, std::vector<Col *> cols, std::vector<std::vector<qodcbva>> idx) {
    uint32_t rc;
    {
      OsFaults os;
      pick_road(os, road);
      rc = create1(std::move(cols), std::move(idx));
    }
    if (rc == 0) {
      EXPECT_TRUE(on_road(cache_, road)) << road_name(road);
    }
    return rc;
  }

  // A key of the index's shape holding the given parts' values.
  qodckey *key_of(uint16_t thread, uint16_t index) {
    qodckey *k = nullptr;
    EXPECT_EQ(qodckncpy(cache_, cache_->thd[thread].idx[index].key_qodcidx, &k), 0u);
    keys_.push_back(k);
    return k;
  }

  FaultHooks hooks_;
  TempDir tmp_;
  ScopedEnv tmp_env_{"TMP", tmp_.path().c_str()};
  qoxctx *ctx_ = nullptr;
  sqofset *set_ = nullptr;
  qodccache *cache_ = nullptr;
  size_t base_blocks_ = 0;
  std::vector<qodcthdd> threads_;
  std::vector<qodccol *> colptrs_;
  std::vector<std::vector<qodcbva>> parts_;
  std::vector<qodcidxd> idxd_;
  std::vector<qodckey *> keys_;

  void free_keys() {
    for (qodckey *k : keys_) qodcfrky(cache_, k, 1);
    keys_.clear();
  }
};

// Sets a key part's value.
inline void set_part_value(qodcbva &p, const std::string &v, int8_t ind = 0) {
  std::memcpy(p.val_qodcbva, v.data(), v.size());
  p.len_qodcbva = static_cast<uint32_t>(v.size());
  p.valnul_qodcbva = ind;
  p.set_qodcbva = 1;
}

}  // namespace qo::test

#endif  // QO_TESTS_DATACACHE_DATACACHE_FIXTURE_H_

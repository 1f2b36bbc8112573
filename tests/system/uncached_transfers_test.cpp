// Virtual files opened with SQOF_O_UNCACHED: pieces of blocks that are in
// the file but not cached go straight to and from the file.  The tests pin
// which transfers take that way, run the same random work on a file with
// and without the flag (reads, disk contents and cached blocks must agree),
// and fail the straight transfers' calls.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/os_faults.h"
#include "system_fixture.h"

namespace {

using qo::test::FaultMode;
using qo::test::OsCall;
using qo::test::OsFaults;

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kKeep = SQOF_O_CREATE | SQOF_O_NEW;

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return b;
}

bool any_buffer_of(const sqofset *set, const sqofvfile *vf) {
  for (int i = 0; i < set->nbufs_sqofset; ++i)
    if (set->bufs_sqofset[i].owner_sqofbuf == vf) return true;
  return false;
}

class UncachedTransfers : public qo::test::SystemTest {
 protected:
  uint32_t put(sqofset *set, sqofvfile *vf, uint64_t pos, const Bytes &b) {
    vf->pos_sqofvfile = pos;
    return sqofvmove(ctx_, set, vf, const_cast<uint8_t *>(b.data()),
                     static_cast<uint32_t>(b.size()), SQOF_TOFILE);
  }
  Bytes get(sqofset *set, sqofvfile *vf, uint64_t pos, size_t n, uint32_t *rc = nullptr) {
    Bytes b(n, 0xEE);
    vf->pos_sqofvfile = pos;
    const uint32_t r = sqofvmove(ctx_, set, vf, b.data(), static_cast<uint32_t>(n), SQOF_TOBUF);
    if (rc) *rc = r;
    return b;
  }
  static Bytes disk(const std::string &p, uint64_t pos, size_t n) {
    const std::string all = read_file(p);
    Bytes b(n, 0);
    for (size_t i = 0; i < n && pos + i < all.size(); ++i)
      b[i] = static_cast<uint8_t>(all[pos + i]);
    return b;
  }
};

// Only blocks the file holds and the cache does not are moved straight; the
// cache keeps serving what it holds, and new blocks gather in it.
TEST_F(UncachedTransfers, ScatteredPiecesOfUncachedBlocksGoStraightToTheFile) {
  sqofset *set = sqofcreate(ctx_, 4);
  ASSERT_NE(set, nullptr);
  const Bytes initial = pattern(3 * SQOF_BLOCK, 1);
  write_file(path("f"), std::string(initial.begin(), initial.end()));
  sqofvfile *vf = sqofvopen(ctx_, set, path("f").c_str(), SQOF_O_UNCACHED);
  ASSERT_NE(vf, nullptr);
  {
    OsFaults os;
    // Ten bytes over the first block boundary: one call, at once on disk.
    ASSERT_EQ(put(set, vf, 4090, pattern(10, 9)), 0u);
    EXPECT_EQ(os.count(OsCall::pwrite), 1);
    EXPECT_EQ(disk(path("f"), 4090, 10), pattern(10, 9));
    Bytes want(initial.begin() + 4000, initial.begin() + 4200);
    std::memcpy(want.data() + 90, pattern(10, 9).data(), 10);
    EXPECT_EQ(get(set, vf, 4000, 200), want);
    EXPECT_EQ(os.count(OsCall::pread), 1);
    EXPECT_FALSE(any_buffer_of(set, vf));
  }
  // A cached block is read and written in the cache, and a transfer over a
  // cached and an uncached block sees both.
  ASSERT_NE(sqofvgptr(ctx_, set, vf, 1), nullptr);
  ASSERT_EQ(put(set, vf, 4100, pattern(5, 4)), 0u);
  EXPECT_NE(disk(path("f"), 4100, 5), pattern(5, 4));
  Bytes want = get(set, vf, 4000, 200);
  EXPECT_EQ(Bytes(want.begin() + 100, want.begin() + 105), pattern(5, 4));
  EXPECT_EQ(Bytes(want.begin() + 90, want.begin() + 100), pattern(10, 9));
  // Past the file's end the bytes read as zeros, as a cached block's do.
  EXPECT_EQ(get(set, vf, 3 * SQOF_BLOCK - 2, 6),
            Bytes({initial[3 * SQOF_BLOCK - 2], initial[3 * SQOF_BLOCK - 1], 0, 0, 0, 0}));
  ASSERT_EQ(sqofvclose(ctx_, set, vf), 0u);
  EXPECT_EQ(disk(path("f"), 4100, 5), pattern(5, 4));

  // A new file's blocks are new: appends gather in the cache.
  vf = sqofvopen(ctx_, set, path("g").c_str(), kKeep | SQOF_O_UNCACHED);
  ASSERT_NE(vf, nullptr);
  {
    OsFaults os;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(put(set, vf, 1 + 1024u * i, pattern(1024, 2)), 0u);
    EXPECT_EQ(os.count(OsCall::pwrite) + os.count(OsCall::pread), 0);
    EXPECT_TRUE(any_buffer_of(set, vf));
  }
  ASSERT_EQ(sqofvclose(ctx_, set, vf), 0u);
  sqofdestroy(ctx_, set);
  EXPECT_EQ(fds(), 0);
}

// The same random work on a file with the flag (switched off now and then,
// as a caller may) and on one without: every read, every block the cache
// hands out and the files' contents after each close agree.
class UncachedCrossCheck : public UncachedTransfers,
                           public testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(UncachedCrossCheck, AgreesWithTheCachedPath) {
  const auto [nbufs, direct] = GetParam();
  sqofset *set[2];
  for (sqofset *&s : set) {
    s = direct ? sqofdcreate(ctx_, nbufs) : sqofcreate(ctx_, nbufs);
    ASSERT_NE(s, nullptr);
  }
  std::mt19937 rng(static_cast<unsigned>(nbufs * 2 + direct));
  constexpr size_t kSpan = 10 * SQOF_BLOCK;
  // Kinds of file: emptied and kept; opened on existing contents (every
  // block read from the file); temporary.
  const uint32_t kinds[] = {kKeep, 0, SQOF_O_TEMP};
  for (int round = 0; round < 6; ++round) {
    const uint32_t flags = kinds[round % 3];
    sqofvfile *vf[2];
    std::string name[2];
    for (int k = 0; k < 2; ++k) {
      name[k] = path("x" + std::to_string(k));
      const Bytes initial = pattern(4 * SQOF_BLOCK + 300, static_cast<uint8_t>(round));
      write_file(name[k], std::string(initial.begin(), initial.end()));
      vf[k] = sqofvopen(ctx_, set[k], name[k].c_str(), flags | (k ? SQOF_O_UNCACHED : 0));
      ASSERT_NE(vf[k], nullptr);
    }
    for (int step = 0; step < 1500; ++step) {
      SCOPED_TRACE(testing::Message() << "round " << round << " step " << step);
      if (rng() % 50 == 0) vf[1]->flags_sqofvfile ^= SQOF_O_UNCACHED;
      const uint64_t pos = rng() % kSpan;
      const size_t len = rng() % 4 == 0 ? rng() % (3 * SQOF_BLOCK) : 1 + rng() % 1100;
      const unsigned what = rng() % 20;
      if (what == 0) {
        for (int k = 0; k < 2; ++k) ASSERT_EQ(sqofbfflush(ctx_, set[k], vf[k]), 0u);
      } else if (what == 1) {
        const auto block = static_cast<uint32_t>(pos / SQOF_BLOCK);
        const uint8_t *a = sqofvgptr(ctx_, set[0], vf[0], block);
        const uint8_t *b = sqofvgptr(ctx_, set[1], vf[1], block);
        ASSERT_TRUE(a && b);
        // A new block's bytes are unspecified until written; both sides
        // zero them, so they still agree.
        ASSERT_EQ(std::memcmp(a, b, SQOF_BLOCK), 0);
      } else if (what < 11) {
        uint32_t rc[2];
        const Bytes a = get(set[0], vf[0], pos, len, &rc[0]);
        const Bytes b = get(set[1], vf[1], pos, len, &rc[1]);
        ASSERT_EQ(rc[0], 0u);
        ASSERT_EQ(rc[1], 0u);
        ASSERT_EQ(a, b);
        ASSERT_EQ(vf[0]->pos_sqofvfile, vf[1]->pos_sqofvfile);
      } else {
        const Bytes b = pattern(len, static_cast<uint8_t>(step));
        for (int k = 0; k < 2; ++k) ASSERT_EQ(put(set[k], vf[k], pos, b), 0u);
        ASSERT_EQ(vf[0]->nblocks_sqofvfile, vf[1]->nblocks_sqofvfile);
      }
    }
    for (int k = 0; k < 2; ++k) ASSERT_EQ(sqofvclose(ctx_, set[k], vf[k]), 0u);
    if (flags & SQOF_O_DELETE) {
      EXPECT_NE(::access(name[0].c_str(), F_OK), 0);
      EXPECT_NE(::access(name[1].c_str(), F_OK), 0);
      continue;
    }
    // The cache writes whole blocks back; a straight write ends where its
    // bytes end.  Past the shorter file everything is zeros.
    const std::string a = read_file(name[0]), b = read_file(name[1]);
    const size_t n = std::min(a.size(), b.size());
    ASSERT_EQ(a.substr(0, n), b.substr(0, n)) << "round " << round;
    const std::string &longer = a.size() > b.size() ? a : b;
    for (size_t i = n; i < longer.size(); ++i) ASSERT_EQ(longer[i], '\0') << "round " << round;
  }
  for (sqofset *s : set) sqofdestroy(ctx_, s);
  EXPECT_EQ(fds(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UncachedCrossCheck,
                         testing::Combine(testing::Values(2, 5, 15), testing::Bool()));

// A straight transfer that fails reports the block transfers' codes and
// leaves the cache as it was; the bytes that were there stay readable.
TEST_F(UncachedTransfers, FailedStraightTransfersReportAndKeepWhatWasThere) {
  sqofset *set = sqofcreate(ctx_, 3);
  ASSERT_NE(set, nullptr);
  const Bytes initial = pattern(2 * SQOF_BLOCK, 5);
  write_file(path("f"), std::string(initial.begin(), initial.end()));
  sqofvfile *vf = sqofvopen(ctx_, set, path("f").c_str(), SQOF_O_UNCACHED);
  ASSERT_NE(vf, nullptr);
  {
    OsFaults os;
    os.fail_at(1, FaultMode::kOnce, {OsCall::pwrite}, EIO);
    EXPECT_EQ(put(set, vf, 100, pattern(50, 7)), SQOF_WRITEERR);
    EXPECT_EQ(newest(), SQOF_WRITEERR);
    EXPECT_EQ(vf->pos_sqofvfile, 100u);
    os.fail_at(1, FaultMode::kOnce, {OsCall::pread}, EIO);
    uint32_t rc = 0;
    get(set, vf, 4000, 200, &rc);
    EXPECT_EQ(rc, SQOF_READERR);
    EXPECT_EQ(newest(), SQOF_READERR);
    EXPECT_EQ(newest_arg(), path("f"));
    os.fail_at(1, FaultMode::kOnce, {OsCall::pwrite}, EINVAL);
    EXPECT_EQ(put(set, vf, 100, pattern(50, 7)), SQOF_SEEKERR);
    EXPECT_FALSE(any_buffer_of(set, vf));
  }
  EXPECT_EQ(get(set, vf, 0, 2 * SQOF_BLOCK), initial);
  ASSERT_EQ(put(set, vf, 100, pattern(50, 7)), 0u);
  EXPECT_EQ(disk(path("f"), 100, 50), pattern(50, 7));
  ASSERT_EQ(sqofvclose(ctx_, set, vf), 0u);
  sqofdestroy(ctx_, set);
  EXPECT_EQ(fds(), 0);
}

// Emptying goes by the file's size; a failure of either call fails the
// open and leaves no descriptor, and a file with contents is still emptied.
TEST_F(UncachedTransfers, EmptyingAtOpenOnlyTruncatesAFileWithContents) {
  sqofset *set = sqofcreate(ctx_, 2);
  ASSERT_NE(set, nullptr);
  write_file(path("e"), "");
  {
    OsFaults os;
    sqofvfile *vf = sqofvopen(ctx_, set, path("e").c_str(), kKeep);
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(os.count(OsCall::ftruncate), 0);
    ASSERT_EQ(sqofvclose(ctx_, set, vf), 0u);
  }
  const struct { OsCall call; } cases[] = {{OsCall::fstat}, {OsCall::ftruncate}};
  for (const auto &c : cases) {
    SCOPED_TRACE(qo::test::os_call_name(c.call));
    write_file(path("f"), "contents");
    OsFaults os;
    os.fail_at(1, FaultMode::kOnce, {c.call}, EIO);
    EXPECT_EQ(sqofvopen(ctx_, set, path("f").c_str(), kKeep), nullptr);
    EXPECT_EQ(newest(), SQOF_OPENERR);
    EXPECT_EQ(fds(), 0);
    EXPECT_EQ(read_file(path("f")), "contents");
    sqofvfile *vf = sqofvopen(ctx_, set, path("f").c_str(), kKeep);
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(os.count(OsCall::ftruncate), c.call == OsCall::ftruncate ? 2 : 1);
    ASSERT_EQ(sqofvclose(ctx_, set, vf), 0u);
    EXPECT_EQ(read_file(path("f")), "");
  }
  sqofdestroy(ctx_, set);
  EXPECT_EQ(fds(), 0);
}

}  // namespace

// Fault sweeps over the block cache.  Allocation: every create path fails
// at its Nth allocation, N = 1, 2, ... until it succeeds, and leaves no block
// behind.  I/O: the Nth platform file call of an open, of transfers that
// evict dirty blocks, and of a close fails, once or from then on; the right
// code comes back, no descriptor and no block is left, and every byte
// written before the fault reads back intact afterwards.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "system_fixture.h"

namespace {

using qo::test::FaultMode;
using qo::test::FileFaults;
using qo::test::kCallClose;
using qo::test::kCallLseek;
using qo::test::kCallOpen;
using qo::test::kCallPread;
using qo::test::kCallPwrite;
using qo::test::kCallUnlink;

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kKeep = SQOF_O_CREATE | SQOF_O_NEW;
constexpr FaultMode kModes[] = {FaultMode::kOnce, FaultMode::kFromThenOn};
constexpr long kMaxSweep = 200;

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 9));
  return b;
}

const char *mode_name(FaultMode m) { return m == FaultMode::kOnce ? "once" : "from then on"; }

class FaultSweep : public qo::test::SystemTest {
 protected:
  uint32_t move(sqofset *set, sqofvfile *vf, uint64_t pos, Bytes &b, int32_t dir) {
    vf->pos_sqofvfile = pos;
    return sqofvmove(ctx_, set, vf, b.data(), static_cast<uint32_t>(b.size()), dir);
  }
  size_t dir_entries() const {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(tmp_.path());
         it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  }
};

// ---- allocation ----

TEST_F(FaultSweep, SetCreationFreesWhatItMadeAtEveryFailure) {
  for (const bool direct : {false, true}) {
    long n = 1;
    for (; n < kMaxSweep; ++n) {
      hooks_.fail_at(n);
      sqofset *set = direct ? sqofdcreate(ctx_, 5) : sqofcreate(ctx_, 5);
      hooks_.disarm();
      if (set) {
        sqofdestroy(ctx_, set);
        break;
      }
      EXPECT_EQ(newest(), QOXNM_ALLOC) << n;
      EXPECT_EQ(blocks(), 0) << n;
    }
    EXPECT_GT(n, 2) << "the sweep reached every allocation";
    EXPECT_EQ(blocks(), 0);
  }
}

TEST_F(FaultSweep, OpenFreesWhatItMadeAtEveryFailure) {
  sqofset *set = sqofcreate(ctx_, 2);
  ASSERT_NE(set, nullptr);
  const long with_set = blocks();
  long n = 1;
  for (; n < kMaxSweep; ++n) {
    hooks_.fail_at(n);
    sqofvfile *vf = sqofvopen(ctx_, set, path("f").c_str(), SQOF_O_TEMP);
    hooks_.disarm();
    if (vf) {
      EXPECT_EQ(sqofvclose(ctx_, set, vf), 0u);
      break;
    }
    EXPECT_EQ(newest(), QOXNM_ALLOC) << n;
    EXPECT_EQ(blocks(), with_set) << n;
    EXPECT_EQ(fds(), 0) << n;
    // Memory is taken before the file is touched: a failure creates nothing.
    EXPECT_FALSE(std::filesystem::exists(path("f"))) << n;
  }
  EXPECT_EQ(n, 5);  // record, its name, the file object and its name, then success
  sqofdestroy(ctx_, set);
  EXPECT_EQ(blocks(), 0);
}

TEST_F(FaultSweep, NamesAndDirectoriesFreeWhatTheyMadeAtEveryFailure) {
  sqofset *set = sqofcreate(ctx_, 2);
  ASSERT_NE(set, nullptr);
  const long with_set = blocks();
  const size_t entries = dir_entries();
  long n = 1;
  for (; n < kMaxSweep; ++n) {
    hooks_.fail_at(n);
    char *name = sqofzname(ctx_, set, nullptr);
    hooks_.disarm();
    if (name) {
      ::unlink(name);
      ctx_->free_qoxctx(ctx_, name);
      break;
    }
    EXPECT_EQ(newest(), QOXNM_ALLOC);
    EXPECT_EQ(dir_entries(), entries);  // no file claimed for a name never returned
  }
  EXPECT_EQ(n, 2);
  for (n = 1; n < kMaxSweep; ++n) {
    char buf[512];
    hooks_.fail_at(n);
    const uint32_t rc = sqoftmpdir(ctx_, buf, sizeof buf);
    hooks_.disarm();
    if (rc == 0) break;
    EXPECT_EQ(rc, QOXNM_ALLOC);
    EXPECT_EQ(blocks(), with_set);
  }
  EXPECT_EQ(n, 3);  // the value, then the value with its separator
  EXPECT_EQ(blocks(), with_set);
  sqofdestroy(ctx_, set);
}

// A direct set allocates a buffer's bytes when the buffer is first used.
TEST_F(FaultSweep, DirectSetTransferStopsCleanlyWhenABufferCannotGetItsBytes) {
  for (long n = 1; n < kMaxSweep; ++n) {
    sqofset *set = sqofdcreate(ctx_, 3);
    ASSERT_NE(set, nullptr);
    sqofvfile *vf = sqofvopen(ctx_, set, path("d").c_str(), SQOF_O_TEMP);
    ASSERT_NE(vf, nullptr);
    const long with_file = blocks();
    Bytes data = pattern(3 * SQOF_BLOCK - 10, 1);
    hooks_.fail_at(n);
    const uint32_t rc = move(set, vf, 5, data, SQOF_TOFILE);
    hooks_.disarm();
    long holding = 0;
    for (int i = 0; i < set->nbufs_sqofset; ++i) {
      const sqofbuf &b = set->bufs_sqofset[i];
      if (b.data_sqofbuf) ++holding;
      EXPECT_EQ(b.data_sqofbuf != nullptr, b.owner_sqofbuf != nullptr);
    }
    EXPECT_EQ(blocks(), with_file + holding);
    const uint64_t done = vf->pos_sqofvfile - 5;
    Bytes back(done);
    EXPECT_EQ(move(set, vf, 5, back, SQOF_TOBUF), 0u);
    EXPECT_EQ(back, Bytes(data.begin(), data.begin() + static_cast<long>(done)));
    EXPECT_EQ(sqofvclose(ctx_, set, vf), 0u);
    sqofdestroy(ctx_, set);
    EXPECT_EQ(blocks(), 0);
    if (rc == 0) {
      EXPECT_EQ(n, 4) << "one allocation per block";
      break;
    }
    EXPECT_EQ(rc, QOXNM_ALLOC);
    EXPECT_EQ(newest(), QOXNM_ALLOC);
  }
}

// ---- I/O ----

TEST_F(FaultSweep, OpenFailsWithTheRightCodeAndLeavesNothingOpen) {
  write_file(path("f"), "contents");
  sqofset *set = sqofcreate(ctx_, 2);
  ASSERT_NE(set, nullptr);
  const long with_set = blocks();
  for (const FaultMode mode : kModes) {
    SCOPED_TRACE(mode_name(mode));
    const uint32_t expected[] = {SQOF_TOOMANY, SQOF_SEEKERR};  // open, then the seek to the end
    long n = 1;
    for (; n < kMaxSweep; ++n) {
      FileFaults io;
      io.fail_at(n, mode, kCallOpen | kCallLseek, EMFILE);
      sqofvfile *vf = sqofvopen(ctx_, set, path("f").c_str(), SQOF_O_CREATE | SQOF_O_END);
      if (!io.fired()) {
        ASSERT_NE(vf, nullptr);
        EXPECT_EQ(vf->pos_sqofvfile, 8u);
        EXPECT_EQ(sqofvclose(ctx_, set, vf), 0u);
        break;
      }
      EXPECT_EQ(vf, nullptr);
      EXPECT_EQ(newest(), expected[n - 1]);
      EXPECT_EQ(blocks(), with_set);
      EXPECT_EQ(fds(), 0);
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(read_file(path("f")), "contents");
  }
  // Claiming a generated name: a failed create pushes why; a failed close
  // of the new empty file loses nothing, so the name is still good.
  for (const FaultMode mode : kModes) {
    FileFaults io;
    io.fail_at(1, mode, kCallOpen | kCallClose, EIO);
    EXPECT_EQ(sqofzname(ctx_, set, nullptr), nullptr);
    EXPECT_EQ(newest(), SQOF_OPENERR);
    io.fail_at(2, mode, kCallOpen | kCallClose, EIO);
    char *name = sqofzname(ctx_, set, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(fds(), 0);
    ::unlink(name);
    ctx_->free_qoxctx(ctx_, name);
  }
  sqofdestroy(ctx_, set);
  EXPECT_EQ(blocks(), 0);
}

// Transfers through two buffers, so that almost every block brought in
// evicts a dirty one.  The position after a failed write tells how many
// bytes went in; everything else must read back exactly as the model says.
struct TransferCase {
  unsigned call;
  uint32_t code;
  bool direct;
};

// Named fields rather than GoogleTest's dump of the raw bytes, whose
// padding is uninitialised (valgrind reports reading it).
void PrintTo(const TransferCase &c, std::ostream *os) {
  *os << "{call " << c.call << ", code 0x" << std::hex << c.code << std::dec
      << (c.direct ? ", direct set}" : ", ordinary set}");
}

class TransferSweep : public FaultSweep, public testing::WithParamInterface<TransferCase> {};

TEST_P(TransferSweep, DataWrittenBeforeTheFaultReadsBackIntact) {
  const TransferCase tc = GetParam();
  for (const FaultMode mode : kModes) {
    SCOPED_TRACE(mode_name(mode));
    long n = 1;
    bool failed_once = false;
    for (; n < kMaxSweep; ++n) {
      SCOPED_TRACE(n);
      sqofset *set = tc.direct ? sqofdcreate(ctx_, 2) : sqofcreate(ctx_, 2);
      ASSERT_NE(set, nullptr);
      ::unlink(path("x").c_str());
      sqofvfile *vf = sqofvopen(ctx_, set, path("x").c_str(), kKeep);
      ASSERT_NE(vf, nullptr);
      Bytes model = pattern(4 * SQOF_BLOCK, 1);
      Bytes first = model;
      ASSERT_EQ(move(set, vf, 0, first, SQOF_TOFILE), 0u);

      struct Op {
        uint64_t pos;
        size_t len;
        int32_t dir;
      } ops[] = {
          {SQOF_BLOCK + 1000, 3 * SQOF_BLOCK, SQOF_TOFILE},  // partial, whole, whole, new
          {0, 5 * SQOF_BLOCK + 7, SQOF_TOBUF},
          {6 * SQOF_BLOCK + 20, 100, SQOF_TOFILE},
          {2 * SQOF_BLOCK - 50, 200, SQOF_TOFILE},
          {0, 7 * SQOF_BLOCK, SQOF_TOBUF},
      };
      FileFaults io;
      io.fail_at(n, mode, tc.call, EIO);
      int step = 0;
      for (const Op &op : ops) {
        Bytes b = op.dir == SQOF_TOFILE ? pattern(op.len, static_cast<uint8_t>(50 + step))
                                        : Bytes(op.len, 0);
        const uint32_t rc = move(set, vf, op.pos, b, op.dir);
        const uint64_t done = vf->pos_sqofvfile - op.pos;
        if (rc != 0) {
          failed_once = true;
          EXPECT_EQ(rc, tc.code) << "step " << step;
          EXPECT_EQ(newest(), tc.code);
          EXPECT_LT(done, op.len);
        } else {
          EXPECT_EQ(done, op.len);
        }
        if (op.dir == SQOF_TOFILE && done > 0) {
          if (model.size() < op.pos + done) model.resize(op.pos + done, 0);
          std::copy(b.begin(), b.begin() + static_cast<long>(done),
                    model.begin() + static_cast<long>(op.pos));
        } else if (rc == 0) {
          Bytes want(op.len, 0);
          for (size_t i = 0; i < op.len && op.pos + i < model.size(); ++i)
            want[i] = model[op.pos + i];
          EXPECT_EQ(b, want) << "step " << step;
        }
        ++step;
      }
      const bool fired = io.fired();
      io.disarm();

      Bytes all(model.size());
      ASSERT_EQ(move(set, vf, 0, all, SQOF_TOBUF), 0u);
      EXPECT_EQ(all, model);
      EXPECT_EQ(sqofvclose(ctx_, set, vf), 0u);
      const std::string disk = read_file(path("x"));
      ASSERT_GE(disk.size(), model.size());
      EXPECT_EQ(std::memcmp(disk.data(), model.data(), model.size()), 0);
      sqofdestroy(ctx_, set);
      EXPECT_EQ(blocks(), 0);
      EXPECT_EQ(fds(), 0);
      if (!fired) break;
    }
    EXPECT_TRUE(failed_once);
    EXPECT_GT(n, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, TransferSweep,
                         testing::Values(TransferCase{kCallPwrite, SQOF_WRITEERR, false},
                                         TransferCase{kCallPread, SQOF_READERR, false},
                                         TransferCase{kCallPwrite, SQOF_WRITEERR, true},
                                         TransferCase{kCallPread, SQOF_READERR, true}),
                         [](const testing::TestParamInfo<TransferCase> &info) {
                           return std::string(info.param.call == kCallPwrite ? "pwrite" : "pread") +
                                  (info.param.direct ? "_direct" : "_ordinary");
                         });

// Closing with dirty blocks: the code of the failing step comes back, the
// record and every buffer are released, no descriptor stays open, blocks
// flushed before the fault are intact and every block holds one whole
// version.
TEST_F(FaultSweep, CloseReportsTheFailureAndLosesNothingFlushedBefore) {
  const Bytes a = pattern(6 * SQOF_BLOCK, 1);
  const Bytes b = pattern(3 * SQOF_BLOCK, 99);
  for (const FaultMode mode : kModes) {
    SCOPED_TRACE(mode_name(mode));
    long n = 1;
    for (; n < kMaxSweep; ++n) {
      SCOPED_TRACE(n);
      sqofset *set = sqofcreate(ctx_, 4);
      ASSERT_NE(set, nullptr);
      const long with_set = blocks();
      sqofvfile *vf = sqofvopen(ctx_, set, path("c").c_str(), kKeep);
      ASSERT_NE(vf, nullptr);
      Bytes first = a, second = b;
      ASSERT_EQ(move(set, vf, 0, first, SQOF_TOFILE), 0u);
      ASSERT_EQ(sqofbfflush(ctx_, set, nullptr), 0u);
      ASSERT_EQ(move(set, vf, SQOF_BLOCK, second, SQOF_TOFILE), 0u);  // blocks 1 to 3
      FileFaults io;
      io.fail_at(n, mode, kCallPwrite | kCallClose, EIO);
      const uint32_t rc = sqofvclose(ctx_, set, vf);
      const bool fired = io.fired();
      io.disarm();
      if (fired) {
        EXPECT_TRUE(rc == SQOF_WRITEERR || rc == SQOF_CLOSEERR) << std::hex << rc;
        EXPECT_EQ(newest(), rc);
      } else {
        EXPECT_EQ(rc, 0u);
      }
      EXPECT_EQ(blocks(), with_set);
      EXPECT_EQ(fds(), 0);
      int free_bufs = 0;
      for (const sqofbuf *f = set->free_sqofset; f; f = f->link_sqofbuf) ++free_bufs;
      EXPECT_EQ(free_bufs, 4);
      const std::string disk = read_file(path("c"));
      ASSERT_EQ(disk.size(), a.size());
      for (uint32_t blk = 0; blk < 6; ++blk) {
        const uint8_t *got = reinterpret_cast<const uint8_t *>(disk.data()) + blk * SQOF_BLOCK;
        const bool is_a = std::memcmp(got, a.data() + blk * SQOF_BLOCK, SQOF_BLOCK) == 0;
        const bool is_b = blk >= 1 && blk <= 3 &&
                          std::memcmp(got, b.data() + (blk - 1) * SQOF_BLOCK, SQOF_BLOCK) == 0;
        EXPECT_TRUE(blk >= 1 && blk <= 3 ? is_a || is_b : is_a) << "block " << blk;
        if (!fired) {
          EXPECT_EQ(is_b, blk >= 1 && blk <= 3) << "block " << blk;
        }
      }
      sqofdestroy(ctx_, set);
      if (!fired) break;
    }
    EXPECT_GT(n, 2);
  }
  // A temporary file: nothing is written back; a failed close keeps the file
  // for whoever looks into the failure, a failed removal is reported.
  for (const FaultMode mode : kModes) {
    SCOPED_TRACE(mode_name(mode));
    const uint32_t expected[] = {SQOF_CLOSEERR, SQOF_DELETEERR};
    long n = 1;
    for (; n < kMaxSweep; ++n) {
      sqofset *set = sqofcreate(ctx_, 2);
      ASSERT_NE(set, nullptr);
      const long with_set = blocks();
      sqofvfile *vf = sqofvopen(ctx_, set, path("t").c_str(), SQOF_O_TEMP);
      ASSERT_NE(vf, nullptr);
      Bytes data = pattern(SQOF_BLOCK, 3);
      ASSERT_EQ(move(set, vf, 0, data, SQOF_TOFILE), 0u);
      FileFaults io;
      io.fail_at(n, mode, kCallPwrite | kCallClose | kCallUnlink, EIO);
      const uint32_t rc = sqofvclose(ctx_, set, vf);
      const bool fired = io.fired();
      io.disarm();
      EXPECT_EQ(io.count(kCallPwrite), 0);
      EXPECT_EQ(blocks(), with_set);
      EXPECT_EQ(fds(), 0);
      sqofdestroy(ctx_, set);
      if (!fired) {
        EXPECT_EQ(rc, 0u);
        EXPECT_FALSE(std::filesystem::exists(path("t")));
        break;
      }
      EXPECT_EQ(rc, expected[n - 1]);
      EXPECT_TRUE(std::filesystem::exists(path("t")));
      ::unlink(path("t").c_str());
    }
    EXPECT_EQ(n, 3);
  }
}

}  // namespace

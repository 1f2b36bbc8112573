// The block cache and virtual files: sets, lookups, transfers across block
// boundaries, write-back on reuse, flush, clear and free, open and close,
// and a long random run checked against a plain byte array.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "system_fixture.h"

namespace {

using qo::test::FaultMode;
using qo::test::FileFaults;
using qo::test::kCallClose;
using qo::test::kCallOpen;
using qo::test::kCallPread;
using qo::test::kCallPwrite;
using qo::test::kCallUnlink;

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kKeep = SQOF_O_CREATE | SQOF_O_NEW;  // emptied, kept after closing

// The records keep their fields in the documented order.
static_assert(offsetof(sqofset, last_sqofset) < offsetof(sqofset, bufs_sqofset) &&
              offsetof(sqofset, bufs_sqofset) < offsetof(sqofset, hash_sqofset) &&
              offsetof(sqofset, hash_sqofset) < offsetof(sqofset, free_sqofset) &&
              offsetof(sqofset, free_sqofset) < offsetof(sqofset, hand_sqofset) &&
              offsetof(sqofset, hand_sqofset) < offsetof(sqofset, nbufs_sqofset) &&
              offsetof(sqofset, nbufs_sqofset) < offsetof(sqofset, tmpdir_sqofset) &&
              offsetof(sqofset, tmpdir_sqofset) < offsetof(sqofset, data_sqofset) &&
              offsetof(sqofset, data_sqofset) < offsetof(sqofset, seq_sqofset) &&
              offsetof(sqofset, seq_sqofset) < offsetof(sqofset, direct_sqofset));
// offsetof compares positions at compile time, so moving a field in either record breaks the build
// here rather than a test at run time.
static_assert(offsetof(sqofvfile, file_sqofvfile) < offsetof(sqofvfile, name_sqofvfile) &&
              offsetof(sqofvfile, name_sqofvfile) < offsetof(sqofvfile, nblocks_sqofvfile) &&
              offsetof(sqofvfile, nblocks_sqofvfile) < offsetof(sqofvfile, pos_sqofvfile) &&
              offsetof(sqofvfile, pos_sqofvfile) < offsetof(sqofvfile, flags_sqofvfile));
// sizeof does not evaluate its operand, so the null pointer is not dereferenced.
static_assert(sizeof(((sqofvfile *)nullptr)->pos_sqofvfile) == 8, "positions are 64-bit");

// The step of 13 alone repeats every 256 bytes; adding i >> 8 makes each later stretch of 256
// differ. With 4096-byte blocks, the first byte of block 0 is seed and that of block 1 is seed +
// 16, so data landing in a neighbouring block does not compare equal by accident.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return b;
}

// Walks the links until null, so it counts what the free list really holds, independent of
// nbufs_sqofset. A buffer linked in twice would make the list circular and the walk would not end.
int free_count(const sqofset *set) {
  int n = 0;
  for (const sqofbuf *b = set->free_sqofset; b; b = b->link_sqofbuf) ++n;
  return n;
}

// Fixture for one set and the files opened through it. The helpers share set_, so make() comes
// before any open(), and files still in open_ when a test ends early through an ASSERT are closed
// in TearDown.
class BlockCache : public qo::test::SystemTest {
 protected:
  // The order matters: closing a file needs its set, destroying the set needs the context, so the
  // base class goes last. A test that did not call make() passes a null set here, which
  // sqofdestroy accepts.
  void TearDown() override {
    for (sqofvfile *vf : open_) sqofvclose(ctx_, set_, vf);
    sqofdestroy(ctx_, set_);
    SystemTest::TearDown();
  }
  // Replaces set_ without destroying an earlier set, so call it once per test.
  sqofset *make(int32_t n, bool direct = false) {
    set_ = direct ? sqofdcreate(ctx_, n) : sqofcreate(ctx_, n);
    return set_;
  }
  // A failed open is not recorded, which keeps null pointers out of the list TearDown closes.
  sqofvfile *open(const std::string &name, uint32_t flags) {
    sqofvfile *vf = sqofvopen(ctx_, set_, path(name).c_str(), flags);
    if (vf) open_.push_back(vf);
    return vf;
  }
  // The record leaves open_ before the close, because it is gone afterwards even when closing
  // returns an error; left in the list, TearDown would close it a second time.
  uint32_t close(sqofvfile *vf) {
    std::erase(open_, vf);
    return sqofvclose(ctx_, set_, vf);
  }
  // sqofvmove starts at the position stored in the record and advances it, so the position is set
  // before each call. The cast is needed because one buffer parameter serves both directions.
  uint32_t put(sqofvfile *vf, uint64_t pos, const Bytes &b) {
    vf->pos_sqofvfile = pos;
    return sqofvmove(ctx_, set_, vf, const_cast<uint8_t *>(b.data()),
                     static_cast<uint32_t>(b.size()), SQOF_TOFILE);
  }
  // The buffer starts as 0xEE, so a byte the transfer did not fill shows up as 0xEE and cannot
  // pass for an expected zero. A caller that passes rc takes over checking the result; without it,
  // success is expected here.
  Bytes get(sqofvfile *vf, uint64_t pos, size_t n, uint32_t *rc = nullptr) {
    Bytes b(n, 0xEE);
    vf->pos_sqofvfile = pos;
    const uint32_t r = sqofvmove(ctx_, set_, vf, b.data(), static_cast<uint32_t>(n), SQOF_TOBUF);
    if (rc)
      *rc = r;
    else
      EXPECT_EQ(r, 0u);
    return b;
  }

  sqofset *set_ = nullptr;
  std::vector<sqofvfile *> open_;
};

TEST_F(BlockCache, SetsHoldTwoToFifteenBuffers) {
  const struct {
    int32_t asked, made;
  } cases[] = {{-5, 2}, {0, 2}, {1, 2}, {2, 2}, {3, 3}, {14, 14}, {15, 15}, {40, 15}};
  // Requests are clamped to the range 2 to 15: -5, 0 and 1 all give 2, and 40 gives 15. Both kinds
  // of set follow the same limits.
  for (const auto &c : cases) {
    for (const bool direct : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.asked << (direct ? " direct" : ""));
      sqofset *s = direct ? sqofdcreate(ctx_, c.asked) : sqofcreate(ctx_, c.asked);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->nbufs_sqofset, c.made);
      EXPECT_EQ(s->direct_sqofset, direct ? 1 : 0);
      // An ordinary set has its data area from the start; a direct set has none, and its buffers
      // stay without bytes until they are used.
      EXPECT_EQ(s->data_sqofset == nullptr, direct);
      EXPECT_EQ(free_count(s), c.made);
      EXPECT_EQ(s->last_sqofset, nullptr);
      EXPECT_EQ(s->hand_sqofset, s->bufs_sqofset);
      EXPECT_EQ(s->seq_sqofset, 1);
      EXPECT_STREQ(s->tmpdir_sqofset, dir().c_str());
      for (int32_t i = 0; i < c.made; ++i) {
        EXPECT_EQ(s->hash_sqofset[i], nullptr);
        EXPECT_EQ(s->bufs_sqofset[i].owner_sqofbuf, nullptr);
        EXPECT_EQ(s->bufs_sqofset[i].flags_sqofbuf, 0u);
        EXPECT_EQ(s->bufs_sqofset[i].data_sqofbuf == nullptr, direct);
      }
      EXPECT_EQ(sqofdestroy(ctx_, s), 0u);
      // No block may remain after each pass, so a leak is pinned to the size and kind named in the
      // trace.
      EXPECT_EQ(blocks(), 0);
    }
  }
  EXPECT_EQ(sqofdestroy(ctx_, nullptr), 0u);
}

TEST_F(BlockCache, TenBytesAt4090TouchTwoBlocks) {
  make(4);
  sqofvfile *vf = open("f", SQOF_O_TEMP);
  ASSERT_NE(vf, nullptr);
  const Bytes ten = pattern(10, 1);
  // The write covers bytes 4090 to 4099. Block 0 ends at 4095, so it takes 6 bytes at offset 4090,
  // and the other 4 start block 1.
  ASSERT_EQ(put(vf, 4090, ten), 0u);
  EXPECT_EQ(vf->pos_sqofvfile, 4100u);
  EXPECT_EQ(vf->nblocks_sqofvfile, 2u);
  const uint8_t *b0 = sqofvgptr(ctx_, set_, vf, 0);
  ASSERT_NE(b0, nullptr);
  EXPECT_EQ(std::memcmp(b0 + 4090, ten.data(), 6), 0);
  const uint8_t *b1 = sqofvgptr(ctx_, set_, vf, 1);
  ASSERT_NE(b1, nullptr);
  EXPECT_EQ(std::memcmp(b1, ten.data() + 6, 4), 0);
  EXPECT_EQ(get(vf, 4090, 10), ten);
}

// A block nobody wrote reads without error; the cache gives zeros rather
// than whatever its buffer held before.
TEST_F(BlockCache, ReadingPastWhatWasWrittenGrowsTheBlockCount) {
  make(2);
  sqofvfile *vf = open("f", SQOF_O_TEMP);
  ASSERT_NE(vf, nullptr);
  // Three blocks through two buffers leave both holding pattern bytes, so zeros in the next read
  // cannot come from fresh memory.
  ASSERT_EQ(put(vf, 0, pattern(3 * SQOF_BLOCK, 9)), 0u);  // the buffers held other bytes
  EXPECT_EQ(get(vf, 7 * SQOF_BLOCK + 5, 100), Bytes(100, 0));
  // The read starts in block 7, and the count is the highest block touched plus one: 7 + 1 = 8.
  EXPECT_EQ(vf->nblocks_sqofvfile, 8u);
}

TEST_F(BlockCache, TwoBuffersAlternatingOverThreeBlocksWriteBackAndReadAgain) {
  make(2);
  sqofvfile *vf = open("f", SQOF_O_TEMP);
  ASSERT_NE(vf, nullptr);
  // No fault is armed; the object serves to count the file calls made from here on.
  FileFaults io;
  Bytes model(3 * SQOF_BLOCK, 0);
  // The rounds visit blocks 0, 1, 2, 0, 1, 2. Three dirty blocks cannot fit in two buffers, so one
  // must be written out and later read back. Round 0 fills bytes 0 to 99 of block 0 and round 3
  // bytes 150 to 249, so the second piece has to be merged with the first, not replace it.
  for (int round = 0; round < 6; ++round) {
    const uint32_t block = static_cast<uint32_t>(round % 3);
    const Bytes piece = pattern(100, static_cast<uint8_t>(round));
    const uint64_t pos = block * SQOF_BLOCK + 50 * round;
    ASSERT_EQ(put(vf, pos, piece), 0u);
    std::copy(piece.begin(), piece.end(), model.begin() + static_cast<long>(pos));
  }
  EXPECT_GT(io.count(kCallPwrite), 0);
  EXPECT_GT(io.count(kCallPread), 0);
  EXPECT_EQ(get(vf, 0, model.size()), model);
}

TEST_F(BlockCache, ClosingATemporaryFileRemovesItAndWritesNothing) {
  // Fifteen buffers hold the three blocks without any eviction, so a write counted later could
  // come just from the close.
  make(15);
  sqofvfile *vf = open("t", SQOF_O_TEMP);
  ASSERT_NE(vf, nullptr);
  ASSERT_EQ(put(vf, 0, pattern(3 * SQOF_BLOCK, 1)), 0u);
  FileFaults io;
  EXPECT_EQ(close(vf), 0u);
  EXPECT_EQ(io.count(kCallPwrite), 0);
  EXPECT_FALSE(std::filesystem::exists(path("t")));
  EXPECT_EQ(fds(), 0);
}

TEST_F(BlockCache, ClosingAKeptFileWritesItsDirtyBlocks) {
  make(3);
  sqofvfile *vf = open("k", kKeep);
  ASSERT_NE(vf, nullptr);
  const Bytes data = pattern(5 * SQOF_BLOCK + 123, 4);
  // The data spans six blocks but the set has three buffers, so some blocks go out through
  // eviction during the transfer and the rest at close.
  ASSERT_EQ(put(vf, 0, data), 0u);
  EXPECT_EQ(close(vf), 0u);
  const std::string disk = read_file(path("k"));
  // The last block is written whole: the file ends at a block boundary.
  ASSERT_EQ(disk.size(), 6u * SQOF_BLOCK);
  EXPECT_EQ(std::memcmp(disk.data(), data.data(), data.size()), 0);
  // The data ends at 5 * 4096 + 123 = 20603; the remainder of block 5 up to 24576 must be zeros,
  // not leftovers from a reused buffer.
  EXPECT_EQ(disk.find_first_not_of('\0', data.size()), std::string::npos);
  EXPECT_EQ(fds(), 0);
}

// A piece that covers a whole block replaces it: the old bytes are not read.
TEST_F(BlockCache, WholeBlockWritesAreNotReadFirst) {
  write_file(path("e"), std::string(3 * SQOF_BLOCK, 'o'));
  make(4);
  sqofvfile *vf = open("e", 0);
  ASSERT_NE(vf, nullptr);
  // Without SQOF_O_NEW the file keeps its contents and the block count is not known, so a partly
  // written block has to be fetched from the file.
  EXPECT_EQ(vf->nblocks_sqofvfile, SQOF_UNKNOWN);
  FileFaults io;
  ASSERT_EQ(put(vf, SQOF_BLOCK, Bytes(SQOF_BLOCK, 'n')), 0u);
  EXPECT_EQ(io.count(kCallPread), 0);
  // Five bytes cover part of block 2, so its other bytes must be read first, or the write at close
  // would lose them.
  ASSERT_EQ(put(vf, 2 * SQOF_BLOCK + 10, Bytes(5, 'p')), 0u);
  EXPECT_EQ(io.count(kCallPread), 1);
  EXPECT_EQ(close(vf), 0u);
  std::string want(3 * SQOF_BLOCK, 'o');
  want.replace(SQOF_BLOCK, SQOF_BLOCK, std::string(SQOF_BLOCK, 'n'));
  want.replace(2 * SQOF_BLOCK + 10, 5, "ppppp");
  EXPECT_EQ(read_file(path("e")), want);
}

TEST_F(BlockCache, LookupReturnsTheCachedBlock) {
  make(3);
  sqofvfile *vf = open("f", SQOF_O_TEMP);
  ASSERT_NE(vf, nullptr);
  uint8_t *p = sqofvgptr(ctx_, set_, vf, 4);
  ASSERT_NE(p, nullptr);
  // last_sqofset points to the buffer of the most recent lookup.
  EXPECT_EQ(set_->last_sqofset->data_sqofbuf, p);
  EXPECT_EQ(vf->nblocks_sqofvfile, 5u);
  // Block 9 takes another of the three buffers, so block 4 stays cached while last_sqofset moves
  // away from it. The next lookup of 4 can then not be answered from last_sqofset.
  uint8_t *q = sqofvgptr(ctx_, set_, vf, 9);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(sqofvgptr(ctx_, set_, vf, 4), p);  // from its hash chain
  EXPECT_EQ(set_->last_sqofset->data_sqofbuf, p);

  // The file object is detached for a moment to show which lookups need it. The checks in between
  // are EXPECT, not ASSERT, so the pointer is put back even when one fails; the close in TearDown
  // needs it.
  sqoffile *file = vf->file_sqofvfile;
  vf->file_sqofvfile = nullptr;
  EXPECT_EQ(sqofvgptr(ctx_, set_, vf, 4), p);  // cached blocks need no file
  EXPECT_EQ(sqofvgptr(ctx_, set_, vf, 20), nullptr);
  EXPECT_EQ(newest(), SQOF_NOTOPEN);
  vf->file_sqofvfile = file;

  EXPECT_EQ(sqofvgptr(ctx_, nullptr, vf, 0), nullptr);
  EXPECT_EQ(newest(), SQOF_NULLARG);
  EXPECT_EQ(sqofvgptr(ctx_, set_, nullptr, 0), nullptr);
  EXPECT_EQ(newest(), SQOF_NULLARG);
}

TEST_F(BlockCache, FlushWritesTheDirtyBlocksOfKeptFilesOnly) {
  // Six buffers hold all five blocks written below, so every pwrite counted comes from a flush and
  // not from an eviction.
  make(6);
  sqofvfile *a = open("a", kKeep);
  sqofvfile *b = open("b", kKeep);
  sqofvfile *t = open("t", SQOF_O_TEMP);
  ASSERT_TRUE(a && b && t);
  ASSERT_EQ(put(a, 0, pattern(2 * SQOF_BLOCK, 1)), 0u);
  ASSERT_EQ(put(b, 0, pattern(SQOF_BLOCK, 2)), 0u);
  ASSERT_EQ(put(t, 0, pattern(2 * SQOF_BLOCK, 3)), 0u);
  FileFaults io;
  EXPECT_EQ(sqofbfflush(ctx_, set_, a), 0u);
  EXPECT_EQ(io.count(kCallPwrite), 2);
  EXPECT_EQ(read_file(path("a")).size(), 2u * SQOF_BLOCK);
  EXPECT_EQ(read_file(path("b")).size(), 0u);
  // A null file means the whole set. The blocks of a are already clean and t is temporary, so the
  // count rises by one, from 2 to 3.
  EXPECT_EQ(sqofbfflush(ctx_, set_, nullptr), 0u);
  EXPECT_EQ(io.count(kCallPwrite), 3);  // b's block; never t's
  EXPECT_EQ(read_file(path("b")).size(), 1u * SQOF_BLOCK);
  EXPECT_EQ(read_file(path("t")).size(), 0u);
  EXPECT_EQ(sqofbfflush(ctx_, set_, nullptr), 0u);  // everything is clean now
  EXPECT_EQ(io.count(kCallPwrite), 3);
  EXPECT_EQ(sqofbfflush(ctx_, nullptr, nullptr), SQOF_NULLARG);
}

TEST_F(BlockCache, FlushGoesOnAfterAFailedWriteAndKeepsItsBlockDirty) {
  make(4);
  sqofvfile *vf = open("k", kKeep);
  ASSERT_NE(vf, nullptr);
  const Bytes data = pattern(2 * SQOF_BLOCK, 7);
  ASSERT_EQ(put(vf, 0, data), 0u);
  FileFaults io;
  io.fail_at(1, FaultMode::kOnce, kCallPwrite, EIO);
  EXPECT_EQ(sqofbfflush(ctx_, set_, vf), SQOF_WRITEERR);
  EXPECT_EQ(newest(), SQOF_WRITEERR);
  // The failed call counts too: the first attempt fails and the flush still tries the second
  // block. The next flush finds one block left dirty, which brings the total to 3.
  EXPECT_EQ(io.count(kCallPwrite), 2);
  EXPECT_EQ(sqofbfflush(ctx_, set_, vf), 0u);
  EXPECT_EQ(io.count(kCallPwrite), 3);
  const std::string disk = read_file(path("k"));
  EXPECT_EQ(Bytes(disk.begin(), disk.end()), data);
}

TEST_F(BlockCache, ClearDropsTheFilesBlocksWithoutWriting) {
  make(4);
  sqofvfile *a = open("a", kKeep);
  sqofvfile *b = open("b", kKeep);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(put(a, 0, pattern(3 * SQOF_BLOCK, 1)), 0u);
  ASSERT_EQ(put(b, 0, pattern(10, 2)), 0u);
  FileFaults io;
  EXPECT_EQ(sqofbdclear(ctx_, set_, a), 0u);
  EXPECT_EQ(io.count(kCallPwrite), 0);
  EXPECT_EQ(a->nblocks_sqofvfile, 0u);
  // Counted before the reads below, which take a buffer from the free list again. Of the four
  // buffers, only the one holding b's block stays in use.
  EXPECT_EQ(free_count(set_), 3);
  EXPECT_EQ(get(a, 0, 50), Bytes(50, 0));  // a new block again
  EXPECT_EQ(get(b, 0, 10), pattern(10, 2));
  EXPECT_EQ(sqofbdclear(ctx_, set_, nullptr), SQOF_NULLARG);
  EXPECT_EQ(sqofbdclear(ctx_, nullptr, a), SQOF_NULLARG);
}

TEST_F(BlockCache, FreeReleasesOneBufferWithoutWriting) {
  make(3);
  sqofvfile *vf = open("k", kKeep);
  ASSERT_NE(vf, nullptr);
  ASSERT_EQ(put(vf, 0, Bytes(SQOF_BLOCK, 'a')), 0u);
  ASSERT_EQ(sqofbfflush(ctx_, set_, vf), 0u);
  // The file holds 'a' after the flush, while the 'b' bytes exist in the buffer alone. Reading 'a'
  // after the free proves that the change was dropped and not written.
  ASSERT_EQ(put(vf, 0, Bytes(10, 'b')), 0u);
  sqofbuf *buf = set_->last_sqofset;
  FileFaults io;
  EXPECT_EQ(sqofbfree(ctx_, set_, buf), 0u);
  EXPECT_EQ(io.count(kCallPwrite), 0);
  // Had last_sqofset kept pointing to the freed buffer, a later lookup could find a block there
  // that no longer belongs to it.
  EXPECT_EQ(set_->last_sqofset, nullptr);
  EXPECT_EQ(free_count(set_), 3);
  EXPECT_EQ(get(vf, 0, 10), Bytes(10, 'a'));  // read again from the file
  // A buffer that is already free stays on the list once.
  EXPECT_EQ(sqofbfree(ctx_, set_, set_->free_sqofset), 0u);
  // The read above took one of the three free buffers, leaving two; freeing the head of the list
  // again must not change that.
  EXPECT_EQ(free_count(set_), 2);
  // A buffer that is not one of the set's own is refused with the same code as a null one.
  sqofbuf foreign = {};
  EXPECT_EQ(sqofbfree(ctx_, set_, &foreign), SQOF_NULLARG);
  EXPECT_EQ(sqofbfree(ctx_, set_, nullptr), SQOF_NULLARG);
  EXPECT_EQ(sqofbfree(ctx_, nullptr, buf), SQOF_NULLARG);
}

TEST_F(BlockCache, DirectSetsKeepNoMemoryForIdleBuffers) {
  make(4, true);
  // Two baselines are needed: with_file includes the open file's own allocations, so the
  // difference counts buffers alone, while closing must return to with_set.
  const long with_set = blocks();
  sqofvfile *vf = open("t", SQOF_O_TEMP);
  ASSERT_NE(vf, nullptr);
  const long with_file = blocks();
  ASSERT_EQ(put(vf, 0, pattern(3 * SQOF_BLOCK, 5)), 0u);
  EXPECT_EQ(blocks(), with_file + 3);
  ASSERT_EQ(sqofbfree(ctx_, set_, set_->last_sqofset), 0u);
  EXPECT_EQ(blocks(), with_file + 2);
  EXPECT_EQ(close(vf), 0u);
  EXPECT_EQ(blocks(), with_set);
}

TEST_F(BlockCache, OpenSetsPositionAndBlockCountFromTheFlags) {
  const struct {
    uint32_t flags;
    uint64_t pos;
    uint32_t nblocks;
  } cases[] = {
      {0, 0, SQOF_UNKNOWN},
      {SQOF_O_END, 5, SQOF_UNKNOWN},
      {SQOF_O_NEW, 0, 0},
      {SQOF_O_NEW | SQOF_O_END, 0, 0},
  };
  make(2);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    // Written afresh for each case because SQOF_O_NEW empties the file. That is also why NEW with
    // END starts at 0, whereas END alone starts at 5, the length of the contents.
    write_file(path("f"), "12345");
    sqofvfile *vf = open("f", c.flags);
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(vf->pos_sqofvfile, c.pos);
    EXPECT_EQ(vf->nblocks_sqofvfile, c.nblocks);
    EXPECT_EQ(vf->flags_sqofvfile, c.flags);
    EXPECT_STREQ(vf->name_sqofvfile, path("f").c_str());
    EXPECT_EQ(close(vf), 0u);
  }
  EXPECT_EQ(fds(), 0);
}

TEST_F(BlockCache, FailedOpenLeavesNothing) {
  make(2);
  // Sampled after the set exists, so the check at the end covers what the four failed opens might
  // leave behind.
  const long with_set = blocks();
  EXPECT_EQ(open("missing", 0), nullptr);
  EXPECT_EQ(newest(), SQOF_NOENT);
  EXPECT_EQ(sqofvopen(ctx_, set_, nullptr, SQOF_O_TEMP), nullptr);
  EXPECT_EQ(newest(), SQOF_NULLNAME);
  EXPECT_EQ(sqofvopen(ctx_, set_, "", SQOF_O_TEMP), nullptr);
  EXPECT_EQ(newest(), SQOF_EMPTYNAME);
  EXPECT_EQ(sqofvopen(ctx_, nullptr, path("f").c_str(), SQOF_O_TEMP), nullptr);
  EXPECT_EQ(newest(), SQOF_NULLARG);
  EXPECT_EQ(blocks(), with_set);
  EXPECT_EQ(fds(), 0);
}

TEST_F(BlockCache, MoveChecksItsArguments) {
  make(2);
  sqofvfile *vf = open("f", SQOF_O_TEMP);
  ASSERT_NE(vf, nullptr);
  uint8_t byte = 0;
  EXPECT_EQ(sqofvmove(ctx_, nullptr, vf, &byte, 1, SQOF_TOBUF), SQOF_NULLARG);
  EXPECT_EQ(sqofvmove(ctx_, set_, nullptr, &byte, 1, SQOF_TOBUF), SQOF_NULLARG);
  EXPECT_EQ(sqofvmove(ctx_, set_, vf, nullptr, 1, SQOF_TOBUF), SQOF_NULLARG);
  // With a length of zero there is nothing to move, so a null buffer is accepted.
  EXPECT_EQ(sqofvmove(ctx_, set_, vf, nullptr, 0, SQOF_TOFILE), 0u);
  // Past block 2^32 - 1 no block number can name the place.
  vf->pos_sqofvfile = uint64_t{1} << 44;
  // 2^44 / 4096 is 2^32, one more than the largest 32-bit block number.
  EXPECT_EQ(sqofvmove(ctx_, set_, vf, &byte, 1, SQOF_TOFILE), SQOF_SEEKERR);
  EXPECT_EQ(newest_arg(), path("f"));
}

TEST_F(BlockCache, PositionsBeyondFourGigabytesReachTheirPlace) {
  make(2);
  sqofvfile *vf = open("big", kKeep);
  ASSERT_NE(vf, nullptr);
  // 5 GiB + 100 is offset 100 in block 1310720. Cut to 32 bits, the position would become 1 GiB +
  // 100 and the data would land there instead.
  const uint64_t at = (uint64_t{5} << 30) + 100;
  ASSERT_EQ(put(vf, at, pattern(50, 3)), 0u);
  ASSERT_EQ(sqofbfflush(ctx_, set_, vf), 0u);
  Bytes disk(50);
  // Reads through the descriptor, past the cache, so the flush before it is what puts the bytes in
  // the file.
  ASSERT_EQ(::pread(vf->file_sqofvfile->fd_sqoffile, disk.data(), 50, static_cast<off_t>(at)), 50);
  EXPECT_EQ(disk, pattern(50, 3));
}

// The result of closing is the code of what went wrong, and the record
// goes in every case.
TEST_F(BlockCache, CloseReportsWhatFailed) {
  make(4);
  const long with_set = blocks();
  struct Case {
    const char *what;
    uint32_t flags;
    unsigned call;
    uint32_t code;
    bool file_left;
  } cases[] = {
      {"write-back", kKeep, kCallPwrite, SQOF_WRITEERR, true},
      {"close of a kept file", kKeep, kCallClose, SQOF_CLOSEERR, true},
      {"close of a temporary file", SQOF_O_TEMP, kCallClose, SQOF_CLOSEERR, true},
      {"removal", SQOF_O_TEMP, kCallUnlink, SQOF_DELETEERR, true},
  };
  // Each case dirties one block and then makes the first call of one kind fail. The file is
  // unlinked at the start of each pass because all the cases leave it on disk. Memory, descriptors
  // and all four buffers must be back even though the close reports an error.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(path("f").c_str());
    sqofvfile *vf = open("f", c.flags);
    ASSERT_NE(vf, nullptr);
    ASSERT_EQ(put(vf, 0, pattern(100, 1)), 0u);
    FileFaults io;
    io.fail_at(1, FaultMode::kOnce, c.call, EIO);
    EXPECT_EQ(close(vf), c.code);
    EXPECT_EQ(newest(), c.code);
    EXPECT_EQ(std::filesystem::exists(path("f")), c.file_left);
    EXPECT_EQ(blocks(), with_set);
    EXPECT_EQ(fds(), 0);
    EXPECT_EQ(free_count(set_), 4);
  }
  // A temporary file someone else removed is gone, as closing wanted.
  sqofvfile *vf = open("g", SQOF_O_TEMP);
  ASSERT_NE(vf, nullptr);
  ::unlink(path("g").c_str());
  EXPECT_EQ(close(vf), 0u);

  EXPECT_EQ(sqofvclose(ctx_, nullptr, nullptr), SQOF_NULLARG);
}

// A long random run of writes, reads and flushes over three files sharing
// one set, checked against plain byte arrays, then against the files.
class BlockCacheModel : public BlockCache,
                        public testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(BlockCacheModel, AgreesWithAPlainArray) {
  const auto [nbufs, direct] = GetParam();
  make(nbufs, direct);
  constexpr int kFiles = 3;
  // Three files of 12 blocks give 36 blocks to choose from, more than the 15 buffers of the
  // largest set, so evictions go on throughout the run.
  constexpr size_t kSpan = 12 * SQOF_BLOCK;
  // The seed follows from the parameters, 4 for (2, false) up to 31 for (15, true), so each
  // combination has its own sequence and a failing step can be repeated.
  std::mt19937 rng(static_cast<unsigned>(nbufs * 2 + direct));
  sqofvfile *vf[kFiles];
  Bytes model[kFiles];
  for (int f = 0; f < kFiles; ++f) {
    // One file starts with contents of its own, so reads come from the file.
    std::string initial;
    // The length ends 77 bytes into block 5, so a read there mixes file bytes with zeros. This
    // file is opened with flags 0 below, since kKeep would empty it.
    if (f == 2) initial = std::string(5 * SQOF_BLOCK + 77, 'i');
    write_file(path("m" + std::to_string(f)), initial);
    vf[f] = open("m" + std::to_string(f), f == 2 ? 0 : kKeep);
    ASSERT_NE(vf[f], nullptr);
    model[f].assign(initial.begin(), initial.end());
  }
  for (int step = 0; step < 3000; ++step) {
    const int f = static_cast<int>(rng() % kFiles);
    const uint64_t pos = rng() % kSpan;
    // About a third of the lengths reach up to almost three blocks; the others stay below 64
    // bytes, mostly inside one block.
    const size_t len = rng() % 3 == 0 ? rng() % (3 * SQOF_BLOCK) : rng() % 64;
    // Out of eight draws one flushes, three read and four write. The flush takes either the chosen
    // file or the whole set.
    switch (rng() % 8) {
      case 0:
        ASSERT_EQ(sqofbfflush(ctx_, set_, rng() % 2 ? vf[f] : nullptr), 0u);
        break;
      case 1:
      case 2:
      case 3: {
        const Bytes got = get(vf[f], pos, len);
        Bytes want(len, 0);
        // Bytes past the end of the model stay zero in want, since the cache gives zeros for what
        // nobody wrote.
        for (size_t i = 0; i < len && pos + i < model[f].size(); ++i) want[i] = model[f][pos + i];
        ASSERT_EQ(got, want) << "step " << step;
        break;
      }
      default: {
        const Bytes b = pattern(len, static_cast<uint8_t>(step));
        ASSERT_EQ(put(vf[f], pos, b), 0u);
        // A write beyond the end leaves a gap, which the model fills with zeros as the cache does.
        if (model[f].size() < pos + len) model[f].resize(pos + len, 0);
        std::copy(b.begin(), b.end(), model[f].begin() + static_cast<long>(pos));
        break;
      }
    }
  }
  for (int f = 0; f < kFiles; ++f) {
    // Closed before reading the file, because dirty blocks may still be in the cache alone until
    // then.
    ASSERT_EQ(close(vf[f]), 0u);
    const std::string disk = read_file(path("m" + std::to_string(f)));
    ASSERT_GE(disk.size(), model[f].size());
    EXPECT_EQ(Bytes(disk.begin(), disk.begin() + static_cast<long>(model[f].size())), model[f]);
    // Whole blocks reach the file; whatever follows the data is zeros.
    for (size_t i = model[f].size(); i < disk.size(); ++i) ASSERT_EQ(disk[i], '\0');
  }
  EXPECT_EQ(fds(), 0);
}

// Four sizes with both kinds of set give eight runs; 2 and 15 are the smallest and largest sets
// that can be made.
INSTANTIATE_TEST_SUITE_P(Sizes, BlockCacheModel,
                         testing::Combine(testing::Values(2, 3, 7, 15), testing::Bool()));

}  // namespace

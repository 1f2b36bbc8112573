// The paging heap's calls, one behaviour at a time: sizes, handles, locks,
// the helpers, the segment allocator's choices, and each paging step.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "memory/vheap_support.h"

namespace qo::test {
namespace {

using memory::vheap::Hdr;
using memory::vheap::hdr;

// Steps back from a handle's data to its 8-byte block header. It holds for a resident handle
// alone: while a block is paged out, the same field carries an offset in the page file, so the
// result would not be an address that can be read.
uint8_t *block_of(const qovhdl *h) { return reinterpret_cast<uint8_t *>(h->addr_qovhdl) - 8; }

// The records keep their fields in the documented order.
#define QO_IN_ORDER(rec, a, b) static_assert(offsetof(rec, a) < offsetof(rec, b), #a " before " #b)
// Each line compares one neighbouring pair, so the lines for one record chain into a full order:
// size before addr, addr before flags, and so on to seg. A field put between two others needs both
// of its pairs here. The checks fix order alone, not exact offsets, padding or field sizes.
QO_IN_ORDER(qovhdl, size_qovhdl, addr_qovhdl);
QO_IN_ORDER(qovhdl, addr_qovhdl, flags_qovhdl);
QO_IN_ORDER(qovhdl, flags_qovhdl, uses_qovhdl);
QO_IN_ORDER(qovhdl, uses_qovhdl, seg_qovhdl);
QO_IN_ORDER(qovseg, free_qovseg, base_qovseg);
QO_IN_ORDER(qovseg, base_qovseg, end_qovseg);
QO_IN_ORDER(qovseg, end_qovseg, nfree_qovseg);
QO_IN_ORDER(qovseg, nfree_qovseg, peak_qovseg);
QO_IN_ORDER(qovheap, magic_qovheap, ctx_qovheap);
QO_IN_ORDER(qovheap, ctx_qovheap, paging_qovheap);
QO_IN_ORDER(qovheap, paging_qovheap, slotoff_qovheap);
QO_IN_ORDER(qovheap, slotoff_qovheap, slotsz_qovheap);
QO_IN_ORDER(qovheap, slotsz_qovheap, pfend_qovheap);
QO_IN_ORDER(qovheap, pfend_qovheap, pflimit_qovheap);
QO_IN_ORDER(qovheap, pflimit_qovheap, pfile_qovheap);
QO_IN_ORDER(qovheap, pfile_qovheap, tmpdir_qovheap);
QO_IN_ORDER(qovheap, tmpdir_qovheap, maxblk_qovheap);
QO_IN_ORDER(qovheap, maxblk_qovheap, fdset_qovheap);
QO_IN_ORDER(qovheap, fdset_qovheap, ownfd_qovheap);
QO_IN_ORDER(qovheap, ownfd_qovheap, uword_qovheap);
QO_IN_ORDER(qovheap, uword_qovheap, scramble_qovheap);
QO_IN_ORDER(qovheap, scramble_qovheap, nfree_qovheap);
QO_IN_ORDER(qovheap, nfree_qovheap, peakfree_qovheap);
QO_IN_ORDER(qovheap, peakfree_qovheap, hblocks_qovheap);
QO_IN_ORDER(qovheap, hblocks_qovheap, hlast_qovheap);
QO_IN_ORDER(qovheap, hlast_qovheap, hfree_qovheap);
QO_IN_ORDER(qovheap, hfree_qovheap, purgepct_qovheap);
QO_IN_ORDER(qovheap, purgepct_qovheap, nhandles_qovheap);
QO_IN_ORDER(qovheap, nhandles_qovheap, limitfn_qovheap);
QO_IN_ORDER(qovheap, limitfn_qovheap, limitdata_qovheap);
QO_IN_ORDER(qovheap, limitdata_qovheap, nseg_qovheap);
QO_IN_ORDER(qovheap, nseg_qovheap, curseg_qovheap);
QO_IN_ORDER(qovheap, curseg_qovheap, segs_qovheap);
QO_IN_ORDER(qovattr, mask_qovattr, nhandles_qovattr);
QO_IN_ORDER(qovattr, nhandles_qovattr, fdsize_qovattr);
QO_IN_ORDER(qovattr, fdsize_qovattr, pflimit_qovattr);
QO_IN_ORDER(qovattr, pflimit_qovattr, paging_qovattr);
QO_IN_ORDER(qovattr, paging_qovattr, scramble_qovattr);
QO_IN_ORDER(qovattr, scramble_qovattr, tmpdir_qovattr);
QO_IN_ORDER(qovattr, tmpdir_qovattr, maxblk_qovattr);
QO_IN_ORDER(qovattr, maxblk_qovattr, nseg_qovattr);
QO_IN_ORDER(qovattr, nseg_qovattr, purgepct_qovattr);
QO_IN_ORDER(qovattr, purgepct_qovattr, fdset_qovattr);
QO_IN_ORDER(qovattr, fdset_qovattr, uword_qovattr);
QO_IN_ORDER(qovattr, uword_qovattr, limitfn_qovattr);
QO_IN_ORDER(qovattr, limitfn_qovattr, limitdata_qovattr);
#undef QO_IN_ORDER
// The field holds a memory address while the block is resident and a page-file offset while it is
// paged out, so it has to be as wide as a pointer. The casts in these tests rely on that.
static_assert(sizeof(qovhdl::addr_qovhdl) == sizeof(uintptr_t));

// ---------------------------------------------------------------- sizes

struct SizeCase {
  // The block is the request plus 7 for rounding plus an 8-byte header, cut down to a multiple of
  // 8; the usable size is that less the header. A request of 9 gives 9 + 15 = 24 and 16 usable;
  // 1001 gives 1016 and 1008; 0 gives a bare header with nothing usable.
  uint32_t request;
  uint32_t usable;
};
void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.request << " -> " << c.usable; }

class VheapSizeTest : public VheapTest, public ::testing::WithParamInterface<SizeCase> {};

// Both modes must obey the same size rule, although a resident heap takes its blocks one by one
// from the hooks and a paging heap cuts them out of segments. The maximum of 8000 leaves room for
// the largest case, a 1016-byte block.
TEST_P(VheapSizeTest, RequestTakesRoundedBlockAndZeroFilledData) {
  for (bool paging : {false, true}) {
    SCOPED_TRACE(paging ? "paging" : "resident");
    HeapSettings cfg;
    cfg.paging = paging;
    cfg.maxblk = 8000;
    ASSERT_NE(make(cfg), nullptr);
    qovhdl *h = qovalloc(heap_, GetParam().request);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->size_qovhdl, GetParam().usable);
    EXPECT_EQ(h->flags_qovhdl, QOVHDL_RESIDENT);
    EXPECT_EQ(h->uses_qovhdl, 1);
    EXPECT_EQ(h->addr_qovhdl % 8, 0u);
    // The hooks hand out 0xA5 bytes: the heap zeroes every new block.
    auto *p = static_cast<const uint8_t *>(qovderef(heap_, h));
    // Two dereferences in a row must give the same address, since nothing between them could page
    // the block out or move it.
    EXPECT_EQ(p, qovderef(heap_, h));
    for (uint32_t i = 0; i < h->size_qovhdl; ++i) ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(hdr(block_of(h))->size, static_cast<int32_t>(GetParam().usable + 8));
    // The fixture keeps one heap pointer and destroys just that one in TearDown, so the loop has
    // to destroy this heap before making the next. Clearing the pointer afterwards keeps TearDown
    // from destroying it a second time.
    EXPECT_EQ(qovdestroy(heap_), 0u);
    heap_ = nullptr;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, VheapSizeTest,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{1, 8}, SizeCase{8, 8},
                                           SizeCase{9, 16}, SizeCase{10, 16}, SizeCase{100, 104},
                                           SizeCase{1000, 1000}, SizeCase{1001, 1008}));

// The maximum becomes the next multiple of 8 above it, which leaves room for the header: 1000
// turns into 1008. A request of 1001 needs (1001 + 15) cut to 1016 bytes, already more than a
// segment, so the largest request that works is exactly 1000.
TEST_F(VheapTest, MaxBlockAttributeRoundsAndBoundsRequests) {
  HeapSettings cfg;
  cfg.maxblk = 1000;
  cfg.nseg = 2;
  ASSERT_NE(make(cfg), nullptr);
  EXPECT_EQ(heap_->maxblk_qovheap, 1008u);
  // The page-file limit is never below a block.
  EXPECT_EQ(heap_->pflimit_qovheap, 4096u);
  // 1001..1007 would take a 1016-byte block that no segment holds.
  for (uint32_t n : {1001u, 1007u, 1008u, 5000u}) {
    // The stack is emptied in each round so that the code read below belongs to this request and
    // not to the one before it.
    qoxerclear(ctx_);
    EXPECT_EQ(qovalloc(heap_, n), nullptr) << n;
    EXPECT_EQ(qoxercode(ctx_), QOV_TOOBIG) << n;
  }
  // An oversized request has to be turned away before any room is made for it; paging out blocks
  // could never help, and a write here would show that it was tried.
  EXPECT_EQ(stats().writes, 0u);
  qovhdl *h = qovalloc(heap_, 1000);
  ASSERT_NE(h, nullptr);
  // 1000 bytes fill a whole segment: no free block is left in it.
  EXPECT_EQ(heap_->segs_qovheap[0].nfree_qovseg, 0);
  EXPECT_EQ(hdr(heap_->segs_qovheap[0].base_qovseg)->size, 1008);
  // A resize is bounded the same way.
  qoxerclear(ctx_);
  EXPECT_EQ(qovrealloc(heap_, h, 1001), nullptr);
  EXPECT_EQ(qoxercode(ctx_), QOV_TOOBIG);
}

TEST_F(VheapTest, DefaultsOfCreate) {
  qovattr a = {};
  a.mask_qovattr = QOVATTR_PAGING | QOVATTR_TMPDIR;
  a.paging_qovattr = 1;
  a.tmpdir_qovattr = dir_.c_str();
  heap_ = qovcreate(ctx_, &a);
  ASSERT_NE(heap_, nullptr);
  EXPECT_EQ(heap_->magic_qovheap, QOV_MAGIC);
  EXPECT_EQ(heap_->maxblk_qovheap, 65520u);
  EXPECT_EQ(heap_->pflimit_qovheap, 262144u);
  // Offsets in the page file start at 1, which leaves 0 free to mean that there is no slot in the
  // free-slot list.
  EXPECT_EQ(heap_->pfend_qovheap, 1u);
  EXPECT_EQ(heap_->nseg_qovheap, 4);
  EXPECT_EQ(heap_->nhandles_qovheap, 4096);
  EXPECT_EQ(heap_->purgepct_qovheap, 10);
  EXPECT_EQ(heap_->uword_qovheap, 1u);
  EXPECT_EQ(heap_->ownfd_qovheap, 1);
  // No descriptor set is handed in, so the heap makes one of its own and must release it in
  // qovdestroy; the flag checked above records that ownership.
  EXPECT_EQ(heap_->fdset_qovheap->nbufs_sqofset, 15);
  EXPECT_EQ(heap_->ctx_qovheap, ctx_);
  // The page file exists as soon as the heap does, before any block has been allocated or written.
  EXPECT_EQ(files_in(dir_holder_.path()), 1u);
}

struct RefusedSize {
  const char *what;
  bool paging;
  uint32_t request;
  uint32_t code;
};
void PrintTo(const RefusedSize &c, std::ostream *os) { *os << c.what; }

class VheapRefusedSizeTest : public VheapTest, public ::testing::WithParamInterface<RefusedSize> {};

// A refused request must leave no trace in either call: no hook block, no handle taken off the
// free list, no change to the existing handle and no write. The free-list head is remembered
// because a handle taken and then lost would not show in the count of live blocks.
TEST_P(VheapRefusedSizeTest, RefusedAtOnceAndNothingChanges) {
  const RefusedSize &c = GetParam();
  HeapSettings cfg;
  cfg.paging = c.paging;
  ASSERT_NE(make(cfg), nullptr);
  qovhdl *keep = qovalloc(heap_, 100);
  ASSERT_NE(keep, nullptr);
  const size_t blocks = hooks_.live_blocks();
  qovhdl *next_free = heap_->hfree_qovheap;
  qoxerclear(ctx_);
  EXPECT_EQ(qovalloc(heap_, c.request), nullptr);
  EXPECT_EQ(qoxercode(ctx_), c.code);
  qoxerclear(ctx_);
  EXPECT_EQ(qovrealloc(heap_, keep, c.request), nullptr);
  EXPECT_EQ(qoxercode(ctx_), c.code);
  EXPECT_EQ(hooks_.live_blocks(), blocks);
  EXPECT_EQ(heap_->hfree_qovheap, next_free);
  EXPECT_EQ(keep->size_qovhdl, 104u);
  EXPECT_EQ(stats().writes, 0u);
}

// Adding 15 to 0xFFFFFFF1 gives exactly 2^32, so this is the first request whose rounding wraps to
// 0 and would pass for a tiny block. For the segment case, 2040 needs 2048 bytes and just fits the
// default segment, while 2041 needs 2056. The wrapping cases report a different code from the one
// that is too big for a segment.
INSTANTIATE_TEST_SUITE_P(
    Sizes, VheapRefusedSizeTest,
    ::testing::Values(RefusedSize{"wraps_resident", false, 0xFFFFFFF1u, QOV_FAILED},
                      RefusedSize{"wraps_max_resident", false, 0xFFFFFFFFu, QOV_FAILED},
                      RefusedSize{"wraps_paging", true, 0xFFFFFFF5u, QOV_FAILED},
                      RefusedSize{"above_segment", true, 2041, QOV_TOOBIG}),
    [](const auto &info) { return std::string(info.param.what); });

struct CreateRefusal {
  const char *what;
  uint32_t mask;
  uint32_t maxblk;
  int16_t nhandles;
};
void PrintTo(const CreateRefusal &c, std::ostream *os) { *os << c.what; }

class VheapCreateRefusalTest : public VheapTest,
                               public ::testing::WithParamInterface<CreateRefusal> {};

// The test fills in both value fields for every case, and the case's mask names the one under
// test. A refused create must give back whatever it had taken, so the counts of hook blocks and
// files are compared with those from before the call.
TEST_P(VheapCreateRefusalTest, RefusedWithNothingLeft) {
  const CreateRefusal &c = GetParam();
  qovattr a = {};
  a.mask_qovattr = c.mask | QOVATTR_PAGING | QOVATTR_TMPDIR;
  a.paging_qovattr = 1;
  a.tmpdir_qovattr = dir_.c_str();
  a.maxblk_qovattr = c.maxblk;
  a.nhandles_qovattr = c.nhandles;
  EXPECT_EQ(qovcreate(ctx_, &a), nullptr);
  EXPECT_EQ(qoxercode(ctx_), QOV_FAILED);
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
  EXPECT_EQ(files_in(dir_holder_.path()), 0u);
}

// 0xFFFFFFF0 rounds up to 0xFFFFFFF8, and the 8-byte end header then brings the segment to 2^32,
// one past what 32 bits hold. With 0xFFFFFFFF the rounding itself already wraps. A count of
// handles per block has to be at least 1, so both 0 and -3 are refused.
INSTANTIATE_TEST_SUITE_P(
    Attributes, VheapCreateRefusalTest,
    ::testing::Values(CreateRefusal{"segment_past_32_bits", QOVATTR_MAXBLK, 0xFFFFFFF0u, 1},
                      CreateRefusal{"largest_value", QOVATTR_MAXBLK, 0xFFFFFFFFu, 1},
                      CreateRefusal{"no_handles", QOVATTR_NHANDLES, 0, 0},
                      CreateRefusal{"negative_handles", QOVATTR_NHANDLES, 0, -3}),
    [](const auto &info) { return std::string(info.param.what); });

// One step below the refused sizes. Creating the heap succeeds because segments are allocated when
// first needed, so the huge size is not asked of the hooks until the first qovalloc. That call
// must then fail cleanly and leave the segment unmade.
TEST_F(VheapTest, LargestSegmentThatFits32BitsIsAccepted) {
  HeapSettings cfg;
  cfg.maxblk = 0xFFFFFFEFu;  // rounds to 0xFFFFFFF0; with its end header 0xFFFFFFF8
  ASSERT_NE(make(cfg), nullptr);
  EXPECT_EQ(heap_->maxblk_qovheap, 0xFFFFFFF0u);
  // No hook serves the segment and its index together: refused, not wrapped.
  qoxerclear(ctx_);
  EXPECT_EQ(qovalloc(heap_, 100), nullptr);
  EXPECT_EQ(qoxercode(ctx_), QOV_FAILED);
  EXPECT_EQ(heap_->segs_qovheap[0].base_qovseg, nullptr);
}

// Without a context there is nowhere to put a code, so the first call can just return null; with
// one, a missing attribute block is reported. The stack is cleared before qovset and qovget, and
// the count of 2 shows that each pushed one code.
TEST_F(VheapTest, NullArguments) {
  EXPECT_EQ(qovcreate(nullptr, nullptr), nullptr);
  EXPECT_EQ(qovcreate(ctx_, nullptr), nullptr);
  EXPECT_EQ(qoxercode(ctx_), QOV_FAILED);
  EXPECT_EQ(qovdestroy(nullptr), QOV_FAILED);
  ASSERT_NE(make(), nullptr);
  qoxerclear(ctx_);
  EXPECT_EQ(qovset(heap_, nullptr), QOV_FAILED);
  EXPECT_EQ(qovget(heap_, nullptr), QOV_FAILED);
  EXPECT_EQ(qoxernerrors(ctx_), 2);
}

// ---------------------------------------------------------------- handles

TEST_F(VheapTest, FreedHandlesComeBackLastFreedFirst) {
  HeapSettings cfg;
  cfg.paging = false;
  cfg.nhandles = 3;
  ASSERT_NE(make(cfg), nullptr);
  qovhdl *a = qovalloc(heap_, 10);
  qovhdl *b = qovalloc(heap_, 10);
  qovhdl *c = qovalloc(heap_, 10);
  // The fourth handle opens a second handle block.
  qovhdl *d = qovalloc(heap_, 10);
  ASSERT_TRUE(a && b && c && d);
  // Handles of one block lie next to each other in memory and are given out in address order while
  // the block is fresh.
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(heap_->hblocks_qovheap->next_qovhblk, heap_->hlast_qovheap);
  // A block's header names its owner by id: its place in the chain.
  EXPECT_EQ(hdr(block_of(a))->link, 1u);
  EXPECT_EQ(hdr(block_of(c))->link, 3u);
  EXPECT_EQ(hdr(block_of(d))->link, 4u);
  EXPECT_EQ(qovfree(heap_, b), 0u);
  EXPECT_EQ(qovfree(heap_, d), 0u);
  // A free handle links to the next free one by id.
  EXPECT_EQ(d->size_qovhdl, 2u);
  // A free handle reuses its size field as the link, here 2 for b, and has its address cleared.
  // Code that reads the size of a freed handle would therefore get an id, not a length.
  EXPECT_EQ(d->addr_qovhdl, 0u);
  EXPECT_EQ(qovalloc(heap_, 10), d);
  EXPECT_EQ(qovalloc(heap_, 10), b);
}

// The heap runs without paging so that each block is a hook allocation of its own and the live
// count shows when one goes back. With two uses the first qovfree must leave the block readable;
// the second releases one hook block, while the handle record stays in its handle block.
TEST_F(VheapTest, FreeWithSeveralUsesOnlyLowersTheCount) {
  HeapSettings cfg;
  cfg.paging = false;
  ASSERT_NE(make(cfg), nullptr);
  qovhdl *h = qovalloc(heap_, 10);
  ASSERT_NE(h, nullptr);
  // The count is raised by hand, since no call in this test does so.
  h->uses_qovhdl = 2;
  const size_t blocks = hooks_.live_blocks();
  EXPECT_EQ(qovfree(heap_, h), 0u);
  EXPECT_EQ(h->uses_qovhdl, 1);
  EXPECT_EQ(hooks_.live_blocks(), blocks);
  EXPECT_NE(qovderef(heap_, h), nullptr);
  EXPECT_EQ(qovfree(heap_, h), 0u);
  EXPECT_EQ(hooks_.live_blocks(), blocks - 1);
}

// Runs every call that takes a handle with a null one and with a freed one. The two-handle helpers
// get the bad handle on either side where the order matters, paired with a good handle that must
// come out unchanged.
TEST_F(VheapTest, BadHandlesAreRefusedByEveryCall) {
  ASSERT_NE(make(), nullptr);
  qovhdl *h = qovalloc(heap_, 40);
  qovhdl *other = qovalloc(heap_, 40);
  ASSERT_TRUE(h && other);
  ASSERT_EQ(qovfree(heap_, h), 0u);
  // A freed handle is part of the free list, with its size field as the link. The copy shows at
  // the end that none of the refused calls wrote to it, which would break that list.
  const qovhdl before = *h;
  for (qovhdl *bad : {static_cast<qovhdl *>(nullptr), h}) {
    SCOPED_TRACE(bad ? "freed" : "null");
    // Each call fails, and every one but the paging step says why.
    auto check = [&](const char *name, bool failed, bool pushes = true) {
      EXPECT_TRUE(failed) << name;
      if (pushes) {
        EXPECT_EQ(qoxercode(ctx_), QOV_FAILED) << name;
      }
      qoxerclear(ctx_);
    };
    qoxerclear(ctx_);
    check("deref", qovderef(heap_, bad) == nullptr);
    check("lock", qovlock(heap_, bad) == nullptr);
    check("unlock", qovunlock(heap_, bad) == QOV_FAILED);
    check("realloc", qovrealloc(heap_, bad, 8) == nullptr);
    check("hpurge", qovhpurge(heap_, bad) == QOV_FAILED);
    check("hdup", qovhdup(heap_, bad) == nullptr);
    // The comparisons answer 0 for a bad handle, the same as for equal contents, so a caller can
    // tell the two apart by the error stack alone. qovfree below likewise returns 0 and still
    // pushes a code.
    check("mcmp", qovmcmp(heap_, bad, other, 1) == 0);
    check("mcmp2", qovmcmp(heap_, other, bad, 1) == 0);
    check("scmp", qovscmp(heap_, bad, other) == 0);
    check("scat", qovscat(heap_, other, bad) == nullptr);
    check("free", qovfree(heap_, bad) == 0);
    check("pwrite", qovpwrite(heap_, bad) == nullptr, false);
    // The flags also hold the lock count in their low bits. Equality with the bare resident flag
    // shows that no helper left a lock on the good handle when it gave up on the bad one.
    EXPECT_EQ(other->flags_qovhdl, QOVHDL_RESIDENT);
  }
  EXPECT_EQ(std::memcmp(&before, h, sizeof before), 0);
  EXPECT_EQ(stats().reads, 0u);
}

// If the second free linked the handle in again, the two allocations that follow would both
// receive it and share one block. The second free returns 0 and tells of the mistake by its code.
TEST_F(VheapTest, DoubleFreePutsTheHandleOnTheListOnce) {
  ASSERT_NE(make(), nullptr);
  qovhdl *h = qovalloc(heap_, 16);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(qovfree(heap_, h), 0u);
  qoxerclear(ctx_);
  EXPECT_EQ(qovfree(heap_, h), 0u);
  EXPECT_EQ(qoxercode(ctx_), QOV_FAILED);
  qovhdl *a = qovalloc(heap_, 16);
  qovhdl *b = qovalloc(heap_, 16);
  EXPECT_EQ(a, h);
  EXPECT_NE(b, h);
}

// ---------------------------------------------------------------- locks

TEST_F(VheapTest, LockCountsUpTo127AndUnlockBelowZeroIsRefused) {
  ASSERT_NE(make(), nullptr);
  qovhdl *h = qovalloc(heap_, 10);
  ASSERT_NE(h, nullptr);
  void *addr = qovderef(heap_, h);
  for (int i = 0; i < 127; ++i) ASSERT_EQ(qovlock(heap_, h), addr);
  EXPECT_EQ(h->flags_qovhdl, QOVHDL_RESIDENT | 127);
  qoxerclear(ctx_);
  EXPECT_EQ(qovlock(heap_, h), nullptr);
  EXPECT_EQ(qoxercode(ctx_), QOV_LOCKMAX);
  EXPECT_EQ(h->flags_qovhdl, QOVHDL_RESIDENT | 127);
  qoxerclear(ctx_);
  EXPECT_EQ(qovrealloc(heap_, h, 20), nullptr);
  EXPECT_EQ(qoxercode(ctx_), QOV_LOCKED);
  for (int i = 0; i < 127; ++i) ASSERT_EQ(qovunlock(heap_, h), 0u);
  qoxerclear(ctx_);
  // An unlock at zero returns 0 as a good one does and differs by its code alone. The count must
  // stay at zero rather than wrap round to 127 or disturb the resident flag.
  EXPECT_EQ(qovunlock(heap_, h), 0u);
  EXPECT_EQ(qoxercode(ctx_), QOV_NOTLOCKED);
  EXPECT_EQ(h->flags_qovhdl, QOVHDL_RESIDENT);
}

TEST_F(VheapTest, ReadBackKeepsTheLockCount) {
  ASSERT_NE(make(), nullptr);
  qovhdl *h = qovalloc(heap_, 100);
  ASSERT_NE(h, nullptr);
  fill(heap_, h, 3);
  ASSERT_EQ(qovhpurge(heap_, h), 0u);
  ASSERT_TRUE(paged_out(h));
  // The first block in the file starts at offset 1 and its data follow the 8-byte header, hence 9.
  // The address field now means a file offset, not memory.
  EXPECT_EQ(h->addr_qovhdl, 9u);
  EXPECT_NE(qovlock(heap_, h), nullptr);
  EXPECT_EQ(h->flags_qovhdl, QOVHDL_RESIDENT | 1);
  EXPECT_TRUE(holds(heap_, h, 3));
  // A locked block is not written out.
  EXPECT_EQ(qovhpurge(heap_, h), 0u);
  EXPECT_FALSE(paged_out(h));
  EXPECT_EQ(qovpwrite(heap_, h), nullptr);
}

// Fills the segments with locked blocks, so that nothing can be made room for.
class VheapFullTest : public VheapTest {
 protected:
  // Every block is locked as soon as it exists, before the next one is requested. Otherwise a
  // later allocation could page out an earlier block to make room, and the segment would not end
  // up full of blocks that cannot move.
  void fill_locked(uint32_t size, int n) {
    for (int i = 0; i < n; ++i) {
      qovhdl *h = qovalloc(heap_, size);
      ASSERT_NE(h, nullptr);
      ASSERT_NE(qovlock(heap_, h), nullptr);
      locked_.push_back(h);
    }
  }
  std::vector<qovhdl *> locked_;
};

// The paged-out block needs 312 bytes, and three locked blocks of 336 fill the 1008-byte segment,
// so no room can be made. The inner step reports that no run was found and the outer call adds its
// own code on top. After one unlock, a 336-byte block can go out and the read-back succeeds.
TEST_F(VheapFullTest, LockUndoesItsCountWhenTheReadBackFails) {
  HeapSettings cfg;
  cfg.nseg = 1;
  cfg.maxblk = 1000;
  ASSERT_NE(make(cfg), nullptr);
  qovhdl *h = qovalloc(heap_, 304);
  ASSERT_NE(h, nullptr);
  fill(heap_, h, 9);
  ASSERT_EQ(qovhpurge(heap_, h), 0u);
  fill_locked(328, 3);  // 3 x 336 bytes: the segment is full and locked
  qoxerclear(ctx_);
  EXPECT_EQ(qovlock(heap_, h), nullptr);
  EXPECT_TRUE(has_code(ctx_, QOV_NORUN));
  EXPECT_EQ(qoxercode(ctx_), QOV_FAILED);
  // Zero means neither resident nor locked. A count left behind by the failed call would pin the
  // block as soon as it was read back, with no holder to release it.
  EXPECT_EQ(h->flags_qovhdl, 0);
  // It stays paged out and reads back intact once there is room.
  ASSERT_EQ(qovunlock(heap_, locked_[0]), 0u);
  EXPECT_NE(qovlock(heap_, h), nullptr);
  EXPECT_EQ(h->flags_qovhdl, QOVHDL_RESIDENT | 1);
  EXPECT_TRUE(holds(heap_, h, 9));
}

// A request of 300 needs 312 bytes, and each segment has 1008 - 4 x 208 = 176 left in one piece,
// with nothing around it that may be moved. The failure must cost no write and no memory. A
// request of 100 takes 112 and still fits a gap.
TEST_F(VheapFullTest, EveryBlockLockedRequestFailsWithNoRun) {
  HeapSettings cfg;
  cfg.nseg = 2;
  cfg.maxblk = 1000;
  ASSERT_NE(make(cfg), nullptr);
  fill_locked(200, 8);  // four 208-byte blocks per segment, 176 bytes left in each
  const size_t blocks = hooks_.live_blocks();
  qoxerclear(ctx_);
  EXPECT_EQ(qovalloc(heap_, 300), nullptr);
  EXPECT_TRUE(has_code(ctx_, QOV_NORUN));
  EXPECT_EQ(qoxercode(ctx_), QOV_FAILED);
  EXPECT_EQ(stats().writes, 0u);
  EXPECT_EQ(hooks_.live_blocks(), blocks);
  // What fits in a gap still works.
  EXPECT_NE(qovalloc(heap_, 100), nullptr);
}

// ---------------------------------------------------------------- resize

TEST_F(VheapTest, ResizeKeepsTheHandleAndZeroesWhatGrows) {
  for (bool paging : {false, true}) {
    SCOPED_TRACE(paging ? "paging" : "resident");
    HeapSettings cfg;
    cfg.paging = paging;
    ASSERT_NE(make(cfg), nullptr);
    qovhdl *h = qovalloc(heap_, 40);
    ASSERT_NE(h, nullptr);
    fill(heap_, h, 1);
    ASSERT_EQ(qovrealloc(heap_, h, 300), h);
    EXPECT_EQ(h->size_qovhdl, 304u);
    auto *p = static_cast<const uint8_t *>(qovderef(heap_, h));
    for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(p[i], static_cast<uint8_t>(1 + i * 7));
    for (uint32_t i = 40; i < 304; ++i) ASSERT_EQ(p[i], 0) << i;
    const uintptr_t addr = h->addr_qovhdl;
    ASSERT_EQ(qovrealloc(heap_, h, 20), h);
    EXPECT_EQ(h->size_qovhdl, 24u);
    // The place is checked for the paging heap alone. Without paging the block belongs to the
    // hooks, which always move a resized block, so its address may change.
    if (paging) {
      EXPECT_EQ(h->addr_qovhdl, addr);  // shrinks in place
    }
    p = static_cast<const uint8_t *>(qovderef(heap_, h));
    for (uint32_t i = 0; i < 24; ++i) ASSERT_EQ(p[i], static_cast<uint8_t>(1 + i * 7));
    // A shrink to the same block size keeps everything.
    ASSERT_EQ(qovrealloc(heap_, h, 17), h);
    EXPECT_EQ(h->size_qovhdl, 24u);
    EXPECT_EQ(qovdestroy(heap_), 0u);
    heap_ = nullptr;
  }
}

// The contents of a paged-out block must be fetched before it can be resized. Skipping that would
// leave the old 64 bytes behind in the file and hand back a grown block without them.
TEST_F(VheapTest, ResizeReadsAPagedOutBlockBack) {
  ASSERT_NE(make(), nullptr);
  qovhdl *h = qovalloc(heap_, 64);
  ASSERT_NE(h, nullptr);
  fill(heap_, h, 5);
  ASSERT_EQ(qovhpurge(heap_, h), 0u);
  ASSERT_EQ(qovrealloc(heap_, h, 128), h);
  EXPECT_FALSE(paged_out(h));
  auto *p = static_cast<const uint8_t *>(qovderef(heap_, h));
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(p[i], static_cast<uint8_t>(5 + i * 7));
  for (uint32_t i = 64; i < 128; ++i) ASSERT_EQ(p[i], 0);
}

// ---------------------------------------------------------------- helpers

TEST_F(VheapTest, DuplicatesCopyTheBytes) {
  ASSERT_NE(make(), nullptr);
  const char text[] = "paged text";
  qovhdl *s = qovsdup(heap_, text);
  ASSERT_NE(s, nullptr);
  // Ten characters and the NUL are 11 bytes, which round to 16 usable.
  EXPECT_EQ(s->size_qovhdl, 16u);
  EXPECT_STREQ(static_cast<const char *>(qovderef(heap_, s)), text);
  const uint8_t bytes[5] = {1, 2, 0, 4, 5};
  qovhdl *m = qovmdup(heap_, bytes, 5);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::memcmp(qovderef(heap_, m), bytes, 5), 0);
  // The source has a zero in the middle, so the copy must go by the given length and not stop at
  // it. The block has 8 usable bytes, and those past the fifth are zero from the allocation.
  EXPECT_EQ(static_cast<const uint8_t *>(qovderef(heap_, m))[5], 0);
  qovhdl *d = qovhdup(heap_, m);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->size_qovhdl, m->size_qovhdl);
  EXPECT_EQ(std::memcmp(qovderef(heap_, d), qovderef(heap_, m), m->size_qovhdl), 0);
  // qovhdup allocates while it still needs its source, so it holds a lock over that time. Equality
  // with the bare resident flag shows that the lock was given back.
  EXPECT_EQ(m->flags_qovhdl, QOVHDL_RESIDENT);  // unlocked again
  qoxerclear(ctx_);
  EXPECT_EQ(qovsdup(heap_, nullptr), nullptr);
  EXPECT_EQ(qovmdup(heap_, nullptr, 3), nullptr);
  EXPECT_EQ(qoxernerrors(ctx_), 2);
}

// In scramble mode every allocation pages out the unlocked blocks, so getting the copy's block
// would push the source out in the middle of the duplication. A lock on the source keeps its
// address valid until the bytes are copied. Each check below then pages out the other block.
TEST_F(VheapTest, DuplicateKeepsItsSourceWhileScrambling) {
  HeapSettings cfg;
  cfg.scramble = true;
  ASSERT_NE(make(cfg), nullptr);
  qovhdl *src = qovalloc(heap_, 300);
  ASSERT_NE(src, nullptr);
  fill(heap_, src, 11);
  qovhdl *copy = qovhdup(heap_, src);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(holds(heap_, copy, 11));
  EXPECT_TRUE(holds(heap_, src, 11));
}

struct CmpCase {
  const char *a;
  // This count decides whether the NUL of the literal is stored: 8 for an eight-letter text leaves
  // it out and fills the block completely, 9 includes it and takes a 16-byte block.
  uint32_t asize;  // bytes stored in the first block (its text and what follows)
  const char *b;
  uint32_t bsize;
  int32_t scmp;
};
void PrintTo(const CmpCase &c, std::ostream *os) { *os << c.a << " vs " << c.b; }

class VheapCompareTest : public VheapTest, public ::testing::WithParamInterface<CmpCase> {};

// A text without a NUL must end at the edge of its block, or the comparison would read into the
// next block's header. Swapping the two handles must turn the sign round exactly, and both have to
// be unlocked afterwards.
TEST_P(VheapCompareTest, TextsEndAtTheirNulOrTheirBlock) {
  const CmpCase &c = GetParam();
  ASSERT_NE(make(), nullptr);
  qovhdl *a = qovmdup(heap_, c.a, c.asize);
  qovhdl *b = qovmdup(heap_, c.b, c.bsize);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(qovscmp(heap_, a, b), c.scmp);
  EXPECT_EQ(qovscmp(heap_, b, a), -c.scmp);
  EXPECT_EQ(a->flags_qovhdl, QOVHDL_RESIDENT);
}

// In the last case the bytes 0xE9 and 0x65 give 1 because they are compared as unsigned; as signed
// characters 0xE9 would be negative and the answer would be -1.
INSTANTIATE_TEST_SUITE_P(Texts, VheapCompareTest,
                         ::testing::Values(CmpCase{"abc", 4, "abc", 4, 0},
                                           CmpCase{"abc", 4, "abd", 4, -1},
                                           CmpCase{"ab", 3, "abc", 4, -1},
                                           CmpCase{"", 1, "a", 2, -1}, CmpCase{"b", 2, "abc", 4, 1},
                                           // Eight bytes and no NUL: the text is the whole block.
                                           CmpCase{"abcdefgh", 8, "abcdefgh", 9, 0},
                                           CmpCase{"abcdefgh", 8, "abcdefg", 8, 1},
                                           CmpCase{"\xe9", 2, "e", 2, 1}));

TEST_F(VheapTest, MemoryCompareAnswersMinusOneZeroOrOne) {
  ASSERT_NE(make(), nullptr);
  const uint8_t x[] = {1, 2, 3, 200, 5, 6, 7, 8};
  const uint8_t y[] = {1, 2, 3, 4, 5, 6, 7, 9};
  qovhdl *a = qovmdup(heap_, x, 8);
  qovhdl *b = qovmdup(heap_, y, 8);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(qovmcmp(heap_, a, b, 3), 0);
  // The fourth byte is 200 against 4, so the result is 1 with unsigned bytes and would be -1 with
  // signed ones. A length of 3 stops before that byte and finds the blocks equal.
  EXPECT_EQ(qovmcmp(heap_, a, b, 4), 1);
  EXPECT_EQ(qovmcmp(heap_, b, a, 4), -1);
  EXPECT_EQ(qovmcmp(heap_, a, a, 8), 0);
  EXPECT_EQ(qovmcmp(heap_, a, b, 0), 0);
  qoxerclear(ctx_);
  // Nine bytes reach past the 8 usable ones. The call answers 0 and pushes a code, so a result of
  // 0 means equal just when the error stack is clean.
  EXPECT_EQ(qovmcmp(heap_, a, b, 9), 0);
  EXPECT_EQ(qoxercode(ctx_), QOV_FAILED);
  EXPECT_EQ(a->flags_qovhdl, QOVHDL_RESIDENT);
}

struct CatCase {
  const char *what;
  const char *first;
  uint32_t firstsize;  // bytes to reserve for the first block
  const char *second;
  const char *joined;  // null: no room
};
void PrintTo(const CatCase &c, std::ostream *os) { *os << c.what; }

// qovscat never enlarges the first block: it appends where it is or refuses and changes nothing.
class VheapCatTest : public VheapTest, public ::testing::WithParamInterface<CatCase> {};

TEST_P(VheapCatTest, AppendsInPlaceOnlyWhenThereIsRoom) {
  const CatCase &c = GetParam();
  ASSERT_NE(make(), nullptr);
  qovhdl *a = qovalloc(heap_, c.firstsize);
  ASSERT_NE(a, nullptr);
  std::memcpy(qovderef(heap_, a), c.first, std::strlen(c.first));  // NUL only if it fits
  qovhdl *b = qovsdup(heap_, c.second);
  ASSERT_NE(b, nullptr);
  // The whole usable block is kept, not just its text, so that a refused append which had already
  // written some bytes past the text would be noticed.
  std::vector<uint8_t> before(static_cast<const uint8_t *>(qovderef(heap_, a)),
                              static_cast<const uint8_t *>(qovderef(heap_, a)) + a->size_qovhdl);
  qoxerclear(ctx_);
  qovhdl *r = qovscat(heap_, a, b);
  if (c.joined) {
    EXPECT_EQ(r, a);
    EXPECT_STREQ(static_cast<const char *>(qovderef(heap_, a)), c.joined);
  } else {
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(qoxercode(ctx_), QOV_FAILED);
    EXPECT_EQ(std::memcmp(qovderef(heap_, a), before.data(), before.size()), 0);
  }
  EXPECT_EQ(a->flags_qovhdl, QOVHDL_RESIDENT);
}

// The room needed is both texts and one NUL. With 16 usable bytes, 8 + 7 + 1 fits exactly and 8 +
// 8 + 1 does not. A first text that fills its 8-byte block has no NUL at all, and its length is
// then the size of the block.
INSTANTIATE_TEST_SUITE_P(
    Texts, VheapCatTest,
    ::testing::Values(CatCase{"fits", "abc", 16, "defg", "abcdefg"},
                      CatCase{"fits_exactly", "abcdefgh", 16, "ijklmno", "abcdefghijklmno"},
                      CatCase{"one_byte_short", "abcdefgh", 16, "ijklmnop", nullptr},
                      CatCase{"first_fills_its_block", "abcdefgh", 8, "x", nullptr},
                      CatCase{"empty_second", "abc", 8, "", "abc"}),
    [](const auto &info) { return std::string(info.param.what); });

// Appending overwrites the NUL that also ends the source, so a copy that searched for it while
// writing would run on. The first append needs 4 + 4 + 1 = 9 of the 16 bytes; the second would
// need 17 and is refused.
TEST_F(VheapTest, CatOfAHandleWithItselfDoublesTheText) {
  ASSERT_NE(make(), nullptr);
  qovhdl *a = qovalloc(heap_, 16);
  ASSERT_NE(a, nullptr);
  std::strcpy(static_cast<char *>(qovderef(heap_, a)), "abcd");
  EXPECT_EQ(qovscat(heap_, a, a), a);
  EXPECT_STREQ(static_cast<const char *>(qovderef(heap_, a)), "abcdabcd");
  EXPECT_EQ(qovscat(heap_, a, a), nullptr);  // 16 + NUL would not fit
}

// ---------------------------------------------------------------- attributes

TEST_F(VheapTest, SetAndGetKeepTheirOwnDirectoryCopies) {
  ASSERT_NE(make(), nullptr);
  qovattr g = {};
  g.mask_qovattr = QOVATTR_TMPDIR | QOVATTR_NHANDLES | QOVATTR_FDSET | QOVATTR_UWORD |
                   QOVATTR_PFLIMIT | QOVATTR_PURGEPCT | QOVATTR_SCRAMBLE;
  ASSERT_EQ(qovget(heap_, &g), 0u);
  EXPECT_STREQ(g.tmpdir_qovattr, dir_.c_str());
  // The directory name comes back as a fresh copy that the caller owns, so it stays valid when the
  // heap changes its own, and it must be freed through the context's hook as below.
  EXPECT_NE(g.tmpdir_qovattr, heap_->tmpdir_qovheap);
  EXPECT_TRUE(hooks_.owns(g.tmpdir_qovattr));  // the caller frees it through the hook
  ctx_->free_qoxctx(ctx_, const_cast<char *>(g.tmpdir_qovattr));
  EXPECT_EQ(g.nhandles_qovattr, 4096);
  EXPECT_EQ(g.fdset_qovattr, heap_->fdset_qovheap);
  EXPECT_EQ(g.uword_qovattr, 1u);
  EXPECT_EQ(g.pflimit_qovattr, 4096u);
  EXPECT_EQ(g.purgepct_qovattr, 10);

  std::string other = dir_ + "/sub";
  std::filesystem::create_directory(other);
  char given[256];
  std::strcpy(given, other.c_str());
  qovattr s = {};
  s.mask_qovattr = QOVATTR_TMPDIR | QOVATTR_UWORD | QOVATTR_PFLIMIT | QOVATTR_PURGEPCT;
  s.tmpdir_qovattr = given;
  s.uword_qovattr = 77;
  s.pflimit_qovattr = 10;  // below a block: the block size holds
  s.purgepct_qovattr = 50;
  ASSERT_EQ(qovset(heap_, &s), 0u);
  // Spoiling the caller's buffer after the call shows that the heap took a copy of the name and
  // does not keep the pointer.
  given[0] = 'X';
  EXPECT_EQ(heap_->tmpdir_qovheap, other);
  EXPECT_EQ(heap_->uword_qovheap, 77u);
  EXPECT_EQ(heap_->pflimit_qovheap, 2048u);
  EXPECT_EQ(heap_->purgepct_qovheap, 50);
  // The next page file goes to the new directory, inside it.
  ASSERT_EQ(qovpfcompact(heap_), 0u);
  EXPECT_EQ(files_in(other), 1u);
  EXPECT_EQ(files_in(dir_holder_.path()), 1u);  // just "sub"
}

TEST_F(VheapTest, DirectoryWithoutFinalSlashHoldsThePageFile) {
  const std::filesystem::path sub = dir_holder_.path() / "pages";
  std::filesystem::create_directory(sub);
  dir_ = sub.string();
  ASSERT_NE(dir_.back(), '/');
  ASSERT_NE(make(), nullptr);
  EXPECT_EQ(files_in(sub), 1u);
  EXPECT_EQ(files_in(dir_holder_.path()), 1u);  // no "pages00101234" beside it
  EXPECT_EQ(std::string(heap_->tmpdir_qovheap), dir_);
}

// ---------------------------------------------------------------- destroy

TEST_F(VheapTest, DestroyWithoutPagingFreesEveryBlockAndReturnsZero) {
  HeapSettings cfg;
  cfg.paging = false;
  ASSERT_NE(make(cfg), nullptr);
  for (int i = 0; i < 20; ++i) ASSERT_NE(qovalloc(heap_, 10 + i * 50), nullptr);
  EXPECT_EQ(qovdestroy(heap_), 0u);
  heap_ = nullptr;
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
  EXPECT_EQ(qoxernerrors(ctx_), 0);
}

// Forty blocks of 208 bytes make 8320, more than the three segments of 2048, so some must have
// been written out before the destroy. The descriptor count is taken before the heap is made, so
// that it also covers the page file.
TEST_F(VheapTest, DestroyLeavesNothingBehind) {
  const size_t fds = open_fds();
  ASSERT_NE(make(), nullptr);
  std::vector<qovhdl *> hs;
  for (int i = 0; i < 40; ++i) {
    hs.push_back(qovalloc(heap_, 200));
    ASSERT_NE(hs.back(), nullptr);
  }
  EXPECT_GT(stats().writes, 0u);
  EXPECT_EQ(qovdestroy(heap_), 0u);
  heap_ = nullptr;
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
  EXPECT_EQ(files_in(dir_holder_.path()), 0u);
  EXPECT_EQ(open_fds(), fds);
}

// A context whose free hook keeps the bytes until the test ends, so that a
// destroyed record can still be looked at.
TEST(VheapDestroyTest, ClearsTheMagicAndRefusesASecondDestroy) {
  // It is static because the hook must be a plain function pointer, and a lambda that captured a
  // local could not be turned into one.
  static std::vector<void *> kept;
  qoxattr a = {};
  a.mask_qoxattr = QOXATTR_NMFREE;
  a.free_qoxattr = [](qoxctx *, void *p) -> int32_t {
    kept.push_back(p);
    return 0;
  };
  qoxctx *ctx = qoxcreate(&a);
  ASSERT_NE(ctx, nullptr);
  qovattr va = {};
  qovheap *heap = qovcreate(ctx, &va);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(qovdestroy(heap), 0u);
  EXPECT_EQ(heap->magic_qovheap, 0u);
  EXPECT_EQ(qovdestroy(heap), QOV_FAILED);
  uint32_t foreign[16] = {};
  EXPECT_EQ(qovdestroy(reinterpret_cast<qovheap *>(foreign)), QOV_FAILED);
  // The refused destroys leave no code: the way to the context leads through the record, and that
  // is just what was not accepted.
  EXPECT_EQ(qoxernerrors(ctx), 0);
  qoxdestroy(ctx);
  for (void *p : kept) std::free(p);
  kept.clear();
}

// ---------------------------------------------------------------- segments

// Walks a segment in address order: every block's size, negative when free.
std::vector<int32_t> layout(qovheap *heap, int s) {
  std::vector<int32_t> out;
  uint8_t *p = heap->segs_qovheap[s].base_qovseg;
  if (!p) return out;
  while (hdr(p)->size != 0) {
    out.push_back(hdr(p)->size);
    p += hdr(p)->size < 0 ? -hdr(p)->size : hdr(p)->size;
  }
  return out;
}

// Requests of 56, 24 and 40 make blocks of 64, 32 and 48 bytes, and the 8-byte ones between them
// take 16 each and keep the gaps from merging. The six add up to 192, which leaves 1856 of 2048 at
// the tail. First fit would put the 48-byte block into the 64 instead.
TEST_F(VheapTest, SmallestFreeBlockThatFitsIsTaken) {
  HeapSettings cfg;
  cfg.nseg = 1;
  cfg.maxblk = 2040;
  ASSERT_NE(make(cfg), nullptr);
  // Free blocks of 64, 32 and 48 bytes between blocks in use.
  const uint32_t sizes[] = {56, 8, 24, 8, 40, 8};
  std::vector<qovhdl *> hs;
  for (uint32_t n : sizes) hs.push_back(qovalloc(heap_, n));
  for (qovhdl *h : hs) ASSERT_NE(h, nullptr);
  qovfree(heap_, hs[0]);
  qovfree(heap_, hs[2]);
  qovfree(heap_, hs[4]);
  EXPECT_EQ(layout(heap_, 0), (std::vector<int32_t>{-64, 16, -32, 16, -48, 16, -1856}));
  qovhdl *h = qovalloc(heap_, 36);  // a 48-byte block: the 48 fits best
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(layout(heap_, 0), (std::vector<int32_t>{-64, 16, -32, 16, 48, 16, -1856}));
  // 40 bytes of 64 leave 24: split off as a free block.
  qovhdl *k = qovalloc(heap_, 30);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(layout(heap_, 0), (std::vector<int32_t>{40, -24, 16, -32, 16, 48, 16, -1856}));
  // 24 bytes: the 24 fits exactly.  The next 24 of the 32 leave 8, which
  // still is a free block of its own.
  ASSERT_NE(qovalloc(heap_, 16), nullptr);
  EXPECT_EQ(layout(heap_, 0), (std::vector<int32_t>{40, 24, 16, -32, 16, 48, 16, -1856}));
  ASSERT_NE(qovalloc(heap_, 16), nullptr);
  EXPECT_EQ(layout(heap_, 0), (std::vector<int32_t>{40, 24, 16, 24, -8, 16, 48, 16, -1856}));
  EXPECT_EQ(heap_->segs_qovheap[0].nfree_qovseg, 2);
  EXPECT_EQ(heap_->nfree_qovheap, 2);
}

// Free blocks never lie side by side, so each return must look both ways. Freeing hs[2] joins 16 +
// 16 + 16 into 48. Freeing hs[4] last of the upper blocks joins 48, 16 and the tail of 1968 into
// 2032.
TEST_F(VheapTest, ReturnedBlocksMergeWithBothNeighbours) {
  HeapSettings cfg;
  cfg.nseg = 1;
  ASSERT_NE(make(cfg), nullptr);
  std::vector<qovhdl *> hs;
  for (int i = 0; i < 6; ++i) hs.push_back(qovalloc(heap_, 8));
  qovfree(heap_, hs[1]);
  qovfree(heap_, hs[3]);
  EXPECT_EQ(layout(heap_, 0), (std::vector<int32_t>{16, -16, 16, -16, 16, 16, -1952}));
  qovfree(heap_, hs[2]);  // merges with both
  EXPECT_EQ(layout(heap_, 0), (std::vector<int32_t>{16, -48, 16, 16, -1952}));
  qovfree(heap_, hs[5]);  // merges with the tail
  qovfree(heap_, hs[4]);
  EXPECT_EQ(layout(heap_, 0), (std::vector<int32_t>{16, -2032}));
  qovfree(heap_, hs[0]);
  EXPECT_EQ(layout(heap_, 0), (std::vector<int32_t>{-2048}));
  EXPECT_EQ(heap_->nfree_qovheap, 1);
  EXPECT_GE(heap_->peakfree_qovheap, 2);
}

// The first block takes 608 of 1008 bytes and leaves 400. The second needs 608, so a new segment
// is made before anything is paged out. The third needs 312 and goes back to the gap in the first
// segment.
TEST_F(VheapTest, SegmentsAreTriedInOrderAndMadeWhenFirstNeeded) {
  HeapSettings cfg;
  cfg.nseg = 3;
  cfg.maxblk = 1000;
  ASSERT_NE(make(cfg), nullptr);
  EXPECT_EQ(heap_->segs_qovheap[0].base_qovseg, nullptr);
  qovhdl *a = qovalloc(heap_, 600);
  EXPECT_NE(heap_->segs_qovheap[0].base_qovseg, nullptr);
  EXPECT_EQ(heap_->segs_qovheap[1].base_qovseg, nullptr);
  qovhdl *b = qovalloc(heap_, 600);
  qovhdl *c = qovalloc(heap_, 300);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->seg_qovhdl, 0);
  EXPECT_EQ(b->seg_qovhdl, 1);
  EXPECT_EQ(c->seg_qovhdl, 0);  // the first segment with room, not the last used
  EXPECT_EQ(heap_->curseg_qovheap, 0);
  EXPECT_EQ(heap_->segs_qovheap[2].base_qovseg, nullptr);
  EXPECT_EQ(heap_->pfend_qovheap, 1u);
}

// ---------------------------------------------------------------- paging

TEST_F(VheapTest, PageOutAndBackPutsThePlaceOnTheFreeSlotList) {
  ASSERT_NE(make(), nullptr);
  qovhdl *a = qovalloc(heap_, 100);
  qovhdl *b = qovalloc(heap_, 60);
  ASSERT_TRUE(a && b);
  fill(heap_, a, 1);
  fill(heap_, b, 2);
  // The first block goes to offset 1; its data to 9.
  ASSERT_EQ(qovhpurge(heap_, a), 0u);
  EXPECT_EQ(a->addr_qovhdl, 9u);
  EXPECT_EQ(a->flags_qovhdl, 0);
  EXPECT_EQ(a->size_qovhdl, 104u);
  // The file now ends at 1 + 112, the block with its header.
  EXPECT_EQ(heap_->pfend_qovheap, 113u);
  EXPECT_EQ(heap_->slotoff_qovheap, 0u);
  EXPECT_TRUE(holds(heap_, a, 1));
  EXPECT_EQ(a->size_qovhdl, 104u);
  // The slot is the old data area, 104 bytes from offset 9; the old header in front is not part of
  // it. The slot is therefore 8 bytes too small for the same block to go back into it unchanged.
  EXPECT_EQ(heap_->slotoff_qovheap, 9u);
  EXPECT_EQ(heap_->slotsz_qovheap, 104u);
  // b's block (68 bytes) fits the slot: the end does not move.
  ASSERT_EQ(qovhpurge(heap_, b), 0u);
  // The new header goes to the start of the slot at 9, so the data begin at 17.
  EXPECT_EQ(b->addr_qovhdl, 17u);
  EXPECT_EQ(heap_->pfend_qovheap, 113u);
  EXPECT_EQ(heap_->slotoff_qovheap, 0u);  // the slot's link: the list was empty
  EXPECT_EQ(stats().slot_reuses, 1u);
  EXPECT_TRUE(holds(heap_, b, 2));
  // With the list empty again, the next write is appended.
  ASSERT_EQ(qovhpurge(heap_, a), 0u);
  // Appended at 113 with its header, the data start at 121 and the 112-byte block ends at 225.
  EXPECT_EQ(a->addr_qovhdl, 121u);
  EXPECT_EQ(heap_->pfend_qovheap, 225u);
  EXPECT_TRUE(holds(heap_, a, 1));
}

// Slots form a stack linked through the page file, and a write tests just the one on top. Looking
// further would mean reading links from disk. The price is that a large slot can stay hidden under
// a small one until a compaction clears the list.
TEST_F(VheapTest, OnlyTheHeadSlotIsReused) {
  ASSERT_NE(make(), nullptr);
  qovhdl *big = qovalloc(heap_, 200);
  qovhdl *small = qovalloc(heap_, 40);
  qovhdl *mid = qovalloc(heap_, 100);
  ASSERT_TRUE(big && small && mid);
  ASSERT_EQ(qovhpurge(heap_, big), 0u);
  ASSERT_EQ(qovhpurge(heap_, small), 0u);
  ASSERT_NE(qovderef(heap_, big), nullptr);    // slot (9, 200)
  ASSERT_NE(qovderef(heap_, small), nullptr);  // slot (217, 40) -> (9, 200)
  EXPECT_EQ(heap_->slotoff_qovheap, 217u);
  const uint32_t end = heap_->pfend_qovheap;
  // 108 bytes do not fit the 40-byte head; the 200-byte slot behind it is not searched.
  ASSERT_EQ(qovhpurge(heap_, mid), 0u);
  EXPECT_EQ(mid->addr_qovhdl, end + 8);
  EXPECT_EQ(heap_->slotoff_qovheap, 217u);
}

// Every hook call fails while the handle is freed, so the call must manage without new memory. The
// block's data are not wanted any more, so it is not read either; its place simply goes on the
// free-slot list.
TEST_F(VheapTest, FreeOfAPagedOutHandleNeedsNoMemoryAndNoReadBack) {
  ASSERT_NE(make(), nullptr);
  qovhdl *h = qovalloc(heap_, 100);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(qovhpurge(heap_, h), 0u);
  const size_t blocks = hooks_.live_blocks();
  hooks_.fail_at(1, FaultMode::kFromThenOn);
  EXPECT_EQ(qovfree(heap_, h), 0u);
  hooks_.disarm();
  EXPECT_EQ(stats().reads, 0u);
  EXPECT_EQ(hooks_.live_blocks(), blocks);
  EXPECT_EQ(h->uses_qovhdl, 0);
  EXPECT_EQ(heap_->slotoff_qovheap, 9u);
  EXPECT_EQ(heap_->slotsz_qovheap, 104u);
  EXPECT_EQ(qoxernerrors(ctx_), 0);
}

// The blocks take 200 x 512 = 102400 bytes, more than one segment, so a further segment has to be
// made. That must come before any paging: the file is there but nothing is written to it.
TEST_F(VheapTest, HeapThatNeverFillsNeverTouchesItsPageFile) {
  HeapSettings cfg;
  cfg.maxblk = 65520;
  ASSERT_NE(make(cfg), nullptr);
  for (int i = 0; i < 200; ++i) ASSERT_NE(qovalloc(heap_, 500), nullptr);
  EXPECT_EQ(heap_->pfend_qovheap, 1u);
  EXPECT_EQ(stats().writes, 0u);
}

// Each block takes 912 bytes and fills most of a 1008-byte segment, so three blocks share two
// places and at least one is always out. Going round them in turn keeps forcing a write and a
// read-back, and the contents must survive every pass.
TEST_F(VheapTest, ThreeBlocksInTwoSegmentsStayReadable) {
  HeapSettings cfg;
  cfg.nseg = 2;
  cfg.maxblk = 1000;
  ASSERT_NE(make(cfg), nullptr);
  qovhdl *h[3];
  for (int i = 0; i < 3; ++i) {
    h[i] = qovalloc(heap_, 900);
    ASSERT_NE(h[i], nullptr);
    fill(heap_, h[i], static_cast<uint8_t>(10 * i));
  }
  for (int round = 0; round < 4; ++round)
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(holds(heap_, h[i], static_cast<uint8_t>(10 * i)));
  EXPECT_GT(stats().reads, 3u);
}

TEST_F(VheapTest, WholeSegmentRequestIsServedByASwapOut) {
  HeapSettings cfg;
  cfg.nseg = 2;
  cfg.maxblk = 1000;
  ASSERT_NE(make(cfg), nullptr);
  qovhdl *a = qovalloc(heap_, 1000);
  qovhdl *b = qovalloc(heap_, 1000);
  ASSERT_TRUE(a && b);
  fill(heap_, a, 1);
  fill(heap_, b, 2);
  // The purge frees a whole segment; a run of 1008 bytes is then enough.
  qovhdl *c = qovalloc(heap_, 1000);
  ASSERT_NE(c, nullptr) << std::hex << qoxercode(ctx_);
  EXPECT_EQ(stats().swapouts, 1u);
  EXPECT_TRUE(holds(heap_, a, 1));
  EXPECT_TRUE(holds(heap_, b, 2));
}

// The request needs 512 bytes. Two neighbouring blocks give 400, so three are written out for 600,
// and the 88 bytes left over are split off as a free block. The locked block cannot be part of a
// run, so the search starts again behind it, and the last block need not be touched.
TEST_F(VheapTest, SwapOutGrowsARunAcrossBlocksInUse) {
  HeapSettings cfg;
  cfg.nseg = 1;
  cfg.maxblk = 1000;
  cfg.purgepct = 0;  // no purge: the run alone makes room
  ASSERT_NE(make(cfg), nullptr);
  std::vector<qovhdl *> hs;
  for (int i = 0; i < 5; ++i) {
    hs.push_back(qovalloc(heap_, 192));  // 200-byte blocks; 8 bytes stay free
    ASSERT_NE(hs.back(), nullptr);
    fill(heap_, hs.back(), static_cast<uint8_t>(i));
  }
  ASSERT_NE(qovlock(heap_, hs[0]), nullptr);
  qovhdl *big = qovalloc(heap_, 500);  // needs the three blocks after the locked one
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(stats().writes, 3u);
  EXPECT_TRUE(paged_out(hs[1]) && paged_out(hs[2]) && paged_out(hs[3]));
  EXPECT_FALSE(paged_out(hs[4]));
  EXPECT_EQ(layout(heap_, 0), (std::vector<int32_t>{200, 512, -88, 200, -8}));
  // The unlock and the free make room again, since the checks that follow read the written blocks
  // back into the same single segment.
  qovunlock(heap_, hs[0]);
  qovfree(heap_, big);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(holds(heap_, hs[i], static_cast<uint8_t>(i)));
}

// Calls the run search directly, outside an allocation. A run must lie within one segment: hs[1]
// and hs[2] are both free to go, but a segment end lies between them, so each offers 504 bytes and
// 600 cannot be had. Nothing is written until a long enough run is found.
TEST_F(VheapTest, ExportedRunCallsHandTheirBlockToTheCaller) {
  HeapSettings cfg;
  cfg.nseg = 2;
  cfg.maxblk = 1000;
  cfg.purgepct = 0;
  ASSERT_NE(make(cfg), nullptr);
  std::vector<qovhdl *> hs;
  for (int i = 0; i < 4; ++i) {
    hs.push_back(qovalloc(heap_, 496));  // two 504-byte blocks per segment
    ASSERT_NE(hs.back(), nullptr);
    fill(heap_, hs.back(), static_cast<uint8_t>(i));
  }
  ASSERT_NE(qovlock(heap_, hs[0]), nullptr);
  ASSERT_NE(qovlock(heap_, hs[3]), nullptr);
  // From the first segment's base: hs[0] is locked, hs[1] ends the segment
  // before 600 bytes; the run is hs[2] in the second segment, 504 bytes
  // short too; nothing is found.
  qoxerclear(ctx_);
  EXPECT_EQ(qovpsync(heap_, 600, nullptr, 0), nullptr);
  EXPECT_EQ(qoxercode(ctx_), QOV_NORUN);
  EXPECT_EQ(stats().writes, 0u);
  // 500 bytes: hs[1] is written out and its block handed over.
  auto *block = static_cast<uint8_t *>(qovpsync(heap_, 500, nullptr, 0));
  ASSERT_EQ(block, block_of(hs[0]) + 504);
  EXPECT_TRUE(paged_out(hs[1]));
  // The block comes back in use but without an owner, which the link of 0 shows. The caller must
  // give it to a handle or return it, as the next line does, or the space would stay taken.
  EXPECT_EQ(hdr(block)->link, 0u);
  memory::vheap::put_block(heap_, 0, block);
  // A start block skips what lies before it.
  uint8_t *second = heap_->segs_qovheap[1].base_qovseg;
  block = static_cast<uint8_t *>(qovpswapout(heap_, 504, second, 1));
  ASSERT_EQ(block, second);
  EXPECT_TRUE(paged_out(hs[2]));
  EXPECT_GE(hdr(block)->size, 504);
  memory::vheap::put_block(heap_, 1, block);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(holds(heap_, hs[i], static_cast<uint8_t>(i)));
}

// The budget counts usable bytes, 8 for each of these blocks, so 1200 bytes cover exactly the
// first 150 in chain order. Multiplying before dividing would give 1209 and take two more. All 180
// fit into memory at 16 bytes each, so none is out before the purge.
TEST_F(VheapTest, PurgeBudgetDividesFirstAndWalksTheChain) {
  HeapSettings cfg;
  cfg.nseg = 3;
  cfg.maxblk = 1000;  // 3 x 1008 / 100 = 30, times 40 = 1200 (not 1209)
  cfg.purgepct = 40;
  ASSERT_NE(make(cfg), nullptr);
  std::vector<qovhdl *> hs;
  for (int i = 0; i < 180; ++i) {
    hs.push_back(qovalloc(heap_, 8));
    ASSERT_NE(hs.back(), nullptr);
  }
  ASSERT_EQ(qovplpurge(heap_), 0u);
  for (int i = 0; i < 180; ++i) EXPECT_EQ(paged_out(hs[i]), i < 150) << i;
}

// 255 segments of 16843016 bytes make more than 32 bits; the budget is a
// tenth of that, far more than three small blocks.  In 32 bits it would
// wrap to 170 bytes and spare the third block.
TEST_F(VheapTest, PurgeBudgetIsTakenIn64Bits) {
  HeapSettings cfg;
  cfg.nseg = 255;
  cfg.maxblk = 16843008;
  cfg.pflimit = 0;
  ASSERT_NE(make(cfg), nullptr);
  ASSERT_EQ(heap_->maxblk_qovheap, 16843016u);
  qovhdl *h[3];
  for (auto &x : h) {
    x = qovalloc(heap_, 100);
    ASSERT_NE(x, nullptr);
  }
  ASSERT_EQ(qovplpurge(heap_), 0u);
  for (auto &x : h) EXPECT_TRUE(paged_out(x));
}

// After each allocation the new block must be the only resident one. Any pointer kept across a
// call is then stale at once, which is what this mode brings to light.
TEST_F(VheapTest, ScrambleModePagesOutEveryOtherBlock) {
  HeapSettings cfg;
  cfg.scramble = true;
  ASSERT_NE(make(cfg), nullptr);
  std::vector<qovhdl *> hs;
  for (int i = 0; i < 6; ++i) {
    hs.push_back(qovalloc(heap_, 50));
    ASSERT_NE(hs.back(), nullptr);
    fill(heap_, hs.back(), static_cast<uint8_t>(i));
    for (int j = 0; j < i; ++j) EXPECT_TRUE(paged_out(hs[j])) << i << " " << j;
    EXPECT_FALSE(paged_out(hs.back()));
  }
  ASSERT_NE(qovlock(heap_, hs[0]), nullptr);
  // A read-back pages out the others too, but never a locked block.
  EXPECT_TRUE(holds(heap_, hs[3], 3));
  EXPECT_FALSE(paged_out(hs[0]));
  EXPECT_TRUE(paged_out(hs[5]));
  EXPECT_EQ(heap_->scramble_qovheap, 1);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(holds(heap_, hs[i], static_cast<uint8_t>(i)));
}

// Writing b would bring the file to 905 + 112 = 1017, past the limit of 1008, and compaction gains
// nothing because a is still out. That leads to the callback, which refuses. Scrambling is an
// extra, so its failure must not fail the read that set it off.
TEST_F(VheapTest, ScrambleFailureSwitchesItOffAndTheCallStands) {
  HeapSettings cfg;
  cfg.scramble = true;
  cfg.limitfn = [](qoxctx *, uintptr_t, uint32_t, uint32_t *) -> uint32_t { return 1; };
  cfg.pflimit = 0;  // the block size, 1008
  cfg.maxblk = 1000;
  ASSERT_NE(make(cfg), nullptr);
  qovhdl *a = qovalloc(heap_, 896);
  ASSERT_NE(a, nullptr);
  fill(heap_, a, 8);
  qovhdl *b = qovalloc(heap_, 100);  // a is written: the file ends at 905
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(paged_out(a));
  EXPECT_EQ(heap_->scramble_qovheap, 1);
  // Reading a back first pages b out; that write compacts and the callback
  // refuses the limit.  Scramble mode goes off; the read-back still succeeds.
  EXPECT_TRUE(holds(heap_, a, 8));
  EXPECT_EQ(heap_->scramble_qovheap, 0);
  EXPECT_FALSE(paged_out(b));
  qovhdl *c = qovalloc(heap_, 8);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(paged_out(a));
}

// The limit adapts only after a write that needed a compaction.
TEST_F(VheapTest, LimitDoublesWhenTheCompactedFileStillPassesIt) {
  HeapSettings cfg;
  cfg.maxblk = 1000;
  cfg.pflimit = 0;  // becomes 1008
  ASSERT_NE(make(cfg), nullptr);
  EXPECT_EQ(heap_->pflimit_qovheap, 1008u);
  qovhdl *a = qovalloc(heap_, 896);
  qovhdl *b = qovalloc(heap_, 896);
  ASSERT_TRUE(a && b);
  fill(heap_, a, 1);
  fill(heap_, b, 2);
  ASSERT_EQ(qovhpurge(heap_, a), 0u);
  EXPECT_EQ(heap_->pfend_qovheap, 905u);
  EXPECT_EQ(heap_->pflimit_qovheap, 1008u);
  ASSERT_EQ(qovhpurge(heap_, b), 0u);
  EXPECT_EQ(stats().compactions, 1u);
  EXPECT_EQ(heap_->pfend_qovheap, 1809u);
  EXPECT_EQ(heap_->pflimit_qovheap, 2016u);
  EXPECT_TRUE(holds(heap_, a, 1));
  EXPECT_TRUE(holds(heap_, b, 2));
}

// The ninth write would end at 1 + 9 x 904 = 8137, past 8000, and so compacts. No other block is
// out, so the file starts afresh and ends at 905. That is below 8000 / 8 = 1000, and the limit is
// halved.
TEST_F(VheapTest, LimitHalvesWhenTheCompactedFileUsesLessThanAnEighth) {
  HeapSettings cfg;
  cfg.maxblk = 1000;
  cfg.pflimit = 8000;
  ASSERT_NE(make(cfg), nullptr);
  qovhdl *h = qovalloc(heap_, 896);
  ASSERT_NE(h, nullptr);
  fill(heap_, h, 4);
  // Each round leaves a 896-byte slot the 904-byte block never fits.
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(qovhpurge(heap_, h), 0u);
    ASSERT_NE(qovderef(heap_, h), nullptr);
  }
  EXPECT_EQ(heap_->pfend_qovheap, 1u + 8 * 904);
  EXPECT_EQ(stats().compactions, 0u);
  ASSERT_EQ(qovhpurge(heap_, h), 0u);
  EXPECT_EQ(stats().compactions, 1u);
  EXPECT_EQ(heap_->pfend_qovheap, 905u);
  EXPECT_EQ(heap_->pflimit_qovheap, 4000u);
  EXPECT_TRUE(holds(heap_, h, 4));
}

struct LimitCall {
  qoxctx *ctx = nullptr;
  uintptr_t data = 0;
  uint32_t limit = 0;
  int calls = 0;
  uint32_t answer = 0;
  uint32_t newlimit = 0;
};
// The callback is a plain function pointer, so the test leaves its answer here and finds the
// arguments here afterwards. It is reset for every round, or the call count would carry over.
LimitCall g_limit;

uint32_t limit_callback(qoxctx *ctx, uintptr_t data, uint32_t limit, uint32_t *newlimit) {
  g_limit.ctx = ctx;
  g_limit.data = data;
  g_limit.limit = limit;
  ++g_limit.calls;
  // A new limit is stored just with the answer 0; any other answer is a refusal, and the output is
  // left alone.
  if (g_limit.answer == 0) *newlimit = g_limit.newlimit;
  return g_limit.answer;
}

// The block takes 912 bytes, so eight rounds end at 7297 and the ninth write would pass 8000. The
// callback's value replaces the built-in halving and doubling and is taken as it is, 123456 here.
// The heap's own data word and the old limit must arrive unchanged.
TEST_F(VheapTest, LimitCallbackIsAskedAndItsAnswerTaken) {
  for (uint32_t answer : {0u, 7u}) {
    SCOPED_TRACE(answer);
    g_limit = LimitCall{};
    g_limit.answer = answer;
    g_limit.newlimit = 123456;
    HeapSettings cfg;
    cfg.maxblk = 1000;
    cfg.pflimit = 8000;
    cfg.limitfn = limit_callback;
    cfg.limitdata = 0xBEEF;
    ASSERT_NE(make(cfg), nullptr);
    qovhdl *h = qovalloc(heap_, 900);
    ASSERT_NE(h, nullptr);
    fill(heap_, h, 6);
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(qovhpurge(heap_, h), 0u);
      ASSERT_NE(qovderef(heap_, h), nullptr);
    }
    EXPECT_EQ(g_limit.calls, 0);  // no compaction yet
    qoxerclear(ctx_);
    const uint32_t rc = qovhpurge(heap_, h);
    EXPECT_EQ(g_limit.calls, 1);
    EXPECT_EQ(g_limit.ctx, ctx_);
    EXPECT_EQ(g_limit.data, 0xBEEFu);
    EXPECT_EQ(g_limit.limit, 8000u);
    if (answer == 0) {
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(heap_->pflimit_qovheap, 123456u);
      EXPECT_TRUE(paged_out(h));
    } else {
      // Refused: the write fails and the block stays resident and its own.
      EXPECT_EQ(rc, QOV_FAILED);
      EXPECT_EQ(qoxercode(ctx_), QOV_FAILED);
      EXPECT_EQ(heap_->pflimit_qovheap, 8000u);
      EXPECT_FALSE(paged_out(h));
      // The compaction had already happened when the callback refused. No block was out at that
      // time, so the new file is empty and ends at its start.
      EXPECT_EQ(heap_->pfend_qovheap, 1u);
      // The header must name its owner by id again, since a block without its owner could not be
      // paged out or traced back to the handle later.
      EXPECT_EQ(hdr(block_of(h))->link, memory::vheap::id_of(heap_, h));
    }
    EXPECT_TRUE(holds(heap_, h, 6));
    EXPECT_EQ(qovdestroy(heap_), 0u);
    heap_ = nullptr;
  }
}

// Each block takes 30008 bytes. Eight end at 240065, and the ninth would end at 270073, past the
// default limit. Nothing can be dropped, so the limit doubles to 524288, and all twelve end at
// 360097 below it without a second compaction. Purging each block at once lets one segment serve
// them all.
TEST_F(VheapTest, DefaultLimitCompactsPast262144AndThenDoubles) {
  qovattr a = {};
  a.mask_qovattr = QOVATTR_PAGING | QOVATTR_TMPDIR | QOVATTR_NSEG;
  a.paging_qovattr = 1;
  a.tmpdir_qovattr = dir_.c_str();
  a.nseg_qovattr = 1;
  heap_ = qovcreate(ctx_, &a);
  ASSERT_NE(heap_, nullptr);
  std::vector<qovhdl *> hs;
  for (int i = 0; i < 12; ++i) {
    hs.push_back(qovalloc(heap_, 30000));
    ASSERT_NE(hs.back(), nullptr);
    fill(heap_, hs.back(), static_cast<uint8_t>(i));
    ASSERT_EQ(qovhpurge(heap_, hs.back()), 0u);
  }
  EXPECT_EQ(stats().compactions, 1u);
  EXPECT_EQ(heap_->pflimit_qovheap, 524288u);
  EXPECT_GT(heap_->pfend_qovheap, 262144u);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(holds(heap_, hs[i], static_cast<uint8_t>(i)));
}

// The blocks go out in the order c, a, b, and a is read back, so the file holds gaps and a slot.
// Compaction follows the handle chain and not the file: b comes first at 9 and c after its 88
// bytes. The resident a takes no space, and the slot list starts empty.
TEST_F(VheapTest, CompactionPacksPagedOutBlocksInChainOrder) {
  ASSERT_NE(make(), nullptr);
  qovhdl *a = qovalloc(heap_, 40);
  qovhdl *b = qovalloc(heap_, 80);
  qovhdl *c = qovalloc(heap_, 16);
  ASSERT_TRUE(a && b && c);
  fill(heap_, a, 1);
  fill(heap_, b, 2);
  fill(heap_, c, 3);
  ASSERT_EQ(qovhpurge(heap_, c), 0u);
  ASSERT_EQ(qovhpurge(heap_, a), 0u);
  ASSERT_EQ(qovhpurge(heap_, b), 0u);
  ASSERT_NE(qovderef(heap_, a), nullptr);
  ASSERT_EQ(qovpfcompact(heap_), 0u);
  EXPECT_EQ(b->addr_qovhdl, 9u);
  EXPECT_EQ(c->addr_qovhdl, 9u + 88);
  EXPECT_EQ(heap_->pfend_qovheap, 1u + 88 + 24);
  EXPECT_EQ(heap_->slotoff_qovheap, 0u);
  EXPECT_EQ(files_in(dir_holder_.path()), 1u);
  EXPECT_TRUE(holds(heap_, a, 1));
  EXPECT_TRUE(holds(heap_, b, 2));
  EXPECT_TRUE(holds(heap_, c, 3));
}

// Getting the block for a read-back can compact the page file and so move
// the very block being read.
TEST_F(VheapTest, ReadBackTakesItsOffsetAfterMakingRoom) {
  HeapSettings cfg;
  cfg.nseg = 1;
  cfg.maxblk = 1000;
  cfg.pflimit = 0;
  ASSERT_NE(make(cfg), nullptr);
  qovhdl *a = qovalloc(heap_, 400);
  qovhdl *b = qovalloc(heap_, 400);
  ASSERT_TRUE(a && b);
  fill(heap_, a, 1);
  fill(heap_, b, 2);
  ASSERT_EQ(qovhpurge(heap_, a), 0u);
  ASSERT_EQ(qovhpurge(heap_, b), 0u);
  EXPECT_EQ(b->addr_qovhdl, 417u);
  ASSERT_NE(qovderef(heap_, a), nullptr);
  qovhdl *c = qovalloc(heap_, 500);
  ASSERT_NE(c, nullptr);
  // b needs room: a is purged, its write compacts, and b moves to 9.
  EXPECT_TRUE(holds(heap_, b, 2));
  EXPECT_EQ(stats().compactions, 1u);
  EXPECT_TRUE(holds(heap_, a, 1));
}

}  // namespace
}  // namespace qo::test

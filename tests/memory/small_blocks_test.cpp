// The default hooks' slabs of small blocks: what comes out of them is what
// the hooks promise (a zero-filled block of at least the size asked for, that
// the realloc and free hooks accept, apart from every other live block), a
// caller's free hook gets blocks of the C library, and under
// AddressSanitizer a freed block is still caught when it is used or freed
// again.
#include "memory/small_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "support/context.h"

namespace {

using qo::test::make_context;

bool all_zero(const void *p, size_t n) {
  const auto *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// Every size up to past the largest class, freed and asked for again in
// every other size: each block is zero-filled and may be written to its
// full size (AddressSanitizer would report a block that was too small).
TEST(SmallBlocks, ReusedBlocksAreZeroFilledAndLargeEnough) {
  auto ctx = make_context();
  constexpr uint32_t kLargest = 16 * qo::memory::SmallBlocks::kClasses + 40;
  for (uint32_t freed = 1; freed <= kLargest; freed += 3) {
    void *p = qoxdnalloc(ctx.get(), freed);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xA5, freed);
    qoxdnfree(ctx.get(), p);
    for (uint32_t asked = 1; asked <= kLargest; asked += 7) {
      auto *q = static_cast<unsigned char *>(qoxdnalloc(ctx.get(), asked));
      ASSERT_NE(q, nullptr);
      ASSERT_TRUE(all_zero(q, asked)) << "freed " << freed << ", asked " << asked;
      std::memset(q, 0x5A, asked);
      qoxdnfree(ctx.get(), q);
    }
  }
}

// A freed block is handed out again; the realloc hook moves a block that
// grows past its slab's size into one of the C library, which free then
// releases; and a record released by size serves the hook.
TEST(SmallBlocks, CachedBlocksStayOrdinaryBlocks) {
  auto ctx = make_context();
  void *a = qoxdnalloc(ctx.get(), 24);
  qoxdnfree(ctx.get(), a);
  void *b = qoxdnalloc(ctx.get(), 24);
  EXPECT_EQ(b, a);  // the cache handed it out again
  std::memset(b, 1, 24);
  void *grown = qoxdnrealloc(ctx.get(), b, 4000);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(static_cast<unsigned char *>(grown)[23], 1);
  std::free(grown);

  void *r = qo::memory::alloc_record(ctx.get(), 40);
  ASSERT_TRUE(all_zero(r, 40));
  std::memset(r, 7, 40);
  qo::memory::free_record(ctx.get(), r, 40);
  void *h = qoxdnalloc(ctx.get(), 40);
  EXPECT_EQ(h, r);
  EXPECT_TRUE(all_zero(h, 40));
  qoxdnfree(ctx.get(), h);
}

// More blocks than a class keeps: the rest go back to the C library, and
// the context releases what it kept when it goes (LeakSanitizer checks).
TEST(SmallBlocks, FullClassesAndDestroyReleaseTheBlocks) {
  auto ctx = make_context();
  std::vector<void *> blocks;
  for (int i = 0; i < 500; ++i) blocks.push_back(qoxdnalloc(ctx.get(), 24));
  for (void *p : blocks) qoxdnfree(ctx.get(), p);
  for (int i = 0; i < 500; ++i) {
    void *p = qoxdnalloc(ctx.get(), 24);
    ASSERT_TRUE(all_zero(p, 24));
    blocks[static_cast<size_t>(i)] = p;
  }
  for (void *p : blocks) qoxdnfree(ctx.get(), p);
}

// Without a context there is no cache; the hooks still work.
TEST(SmallBlocks, NullContextUsesTheCLibraryAlone) {
  void *p = qoxdnalloc(nullptr, 24);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(all_zero(p, 24));
  EXPECT_EQ(qoxdnfree(nullptr, p), 0);
  EXPECT_EQ(qoxdnfree(nullptr, nullptr), 0);
}

// Many live blocks of several sizes, over many slabs, freed in a random
// order and made again: no two live blocks overlap (each keeps the bytes
// written into it), every new block is zero-filled, and the slabs freed are
// used again rather than new ones made.
TEST(SmallBlocks, ManyLiveBlocksStayApartAndSlabsAreReused) {
  auto ctx = make_context();
  std::mt19937 rng(7);
  const uint32_t sizes[] = {24, 24, 24, 8, 40, 128, 256, 1};
  struct Live {
    unsigned char *p;
    uint32_t size;
    unsigned char mark;
  };
  std::vector<Live> live;
  auto make = [&](size_t i) {
    const uint32_t size = sizes[i % std::size(sizes)];
    auto *p = static_cast<unsigned char *>(qoxdnalloc(ctx.get(), size));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(all_zero(p, size));
    const auto mark = static_cast<unsigned char>(1 + i % 251);
    std::memset(p, mark, size);
    live.push_back({p, size, mark});
  };
  auto check_all = [&] {
    for (const Live &l : live)
      for (uint32_t k = 0; k < l.size; ++k) ASSERT_EQ(l.p[k], l.mark);
  };
  constexpr size_t kBlocks = 40000;  // about a score of slabs of 24-byte blocks
  for (size_t i = 0; i < kBlocks; ++i) make(i);
  check_all();
  std::shuffle(live.begin(), live.end(), rng);
  const size_t half = live.size() / 2;
  for (size_t i = half; i < live.size(); ++i) qoxdnfree(ctx.get(), live[i].p);
  live.resize(half);
  check_all();
  for (size_t i = 0; i < kBlocks / 2; ++i) make(i + 7);
  check_all();
  // Everything freed, then made again as at first: the slabs that served
  // (whatever class they had) serve again, and no new one is needed.
  constexpr uintptr_t kSlabMask = ~uintptr_t{qo::memory::SmallBlocks::kSlabBytes - 1};
  std::vector<uintptr_t> slabs;
  for (const Live &l : live) slabs.push_back(reinterpret_cast<uintptr_t>(l.p) & kSlabMask);
  std::sort(slabs.begin(), slabs.end());
  for (const Live &l : live) qoxdnfree(ctx.get(), l.p);
  live.clear();
  for (size_t i = 0; i < kBlocks; ++i) make(i);
  check_all();
  size_t reused = 0;
  for (const Live &l : live)
    reused += std::binary_search(slabs.begin(), slabs.end(),
                                 reinterpret_cast<uintptr_t>(l.p) & kSlabMask);
  EXPECT_EQ(reused, kBlocks);
  for (const Live &l : live) qoxdnfree(ctx.get(), l.p);
}

// The realloc hook on a block of a slab: within its size it stays, past it
// the contents move (into a slab or the C library) and the old block goes
// back; the result is released by the free hook.  Larger blocks are the C
// library's.
TEST(SmallBlocks, ReallocKeepsTheContentsAcrossSizes) {
  auto ctx = make_context();
  for (uint32_t from : {1u, 7u, 24u, 100u, 256u}) {
    for (uint32_t to : {1u, 8u, 24u, 25u, 200u, 257u, 5000u}) {
      auto *p = static_cast<unsigned char *>(qoxdnalloc(ctx.get(), from));
      ASSERT_NE(p, nullptr);
      for (uint32_t k = 0; k < from; ++k) p[k] = static_cast<unsigned char>(k + 1);
      auto *q = static_cast<unsigned char *>(qoxdnrealloc(ctx.get(), p, to));
      ASSERT_NE(q, nullptr);
      for (uint32_t k = 0; k < std::min(from, to); ++k)
        ASSERT_EQ(q[k], static_cast<unsigned char>(k + 1)) << from << " -> " << to;
      std::memset(q, 0x5A, to);  // the whole new size is the owner's
      qoxdnfree(ctx.get(), q);
    }
  }
}

// The largest large block freed serves the next large request: a list that
// grows again grows into it (the contents move along, and growing within
// its room keeps the address), an allocation from it is zero-filled, and
// growing past its room still works.
TEST(SmallBlocks, TheLargestLargeBlockFreedServesTheNext) {
  auto ctx = make_context();
  constexpr uint32_t kBig = 4u << 20;
  void *big = qoxdnalloc(ctx.get(), kBig);
  ASSERT_NE(big, nullptr);
  std::memset(big, 0x77, kBig);
  qoxdnfree(ctx.get(), big);
  // A list's items growing by half from 64 KiB.
  auto *items = static_cast<unsigned char *>(qoxdnalloc(ctx.get(), 64 << 10));
  ASSERT_NE(items, nullptr);
  uint32_t size = 64 << 10;
  for (uint32_t k = 0; k < size; ++k) items[k] = static_cast<unsigned char>(k * 7);
  bool moved_into_big = false;
  while (size < kBig) {
    const uint32_t next = std::min(kBig, size + size / 2);
    auto *grown = static_cast<unsigned char *>(qoxdnrealloc(ctx.get(), items, next));
    ASSERT_NE(grown, nullptr);
    if (grown == big) moved_into_big = true;
    if (moved_into_big) {
      EXPECT_EQ(grown, big);  // once in, it stays
    }
    for (uint32_t k = 0; k < size; k += 4093)
      ASSERT_EQ(grown[k], static_cast<unsigned char>(k * 7)) << size << " -> " << next;
    for (uint32_t k = size; k < next; ++k) grown[k] = static_cast<unsigned char>(k * 7);
    items = grown;
    size = next;
  }
  EXPECT_TRUE(moved_into_big);
  // Past its room: an ordinary move.
  auto *larger = static_cast<unsigned char *>(qoxdnrealloc(ctx.get(), items, 2 * kBig));
  ASSERT_NE(larger, nullptr);
  for (uint32_t k = 0; k < kBig; k += 4093) ASSERT_EQ(larger[k], static_cast<unsigned char>(k * 7));
  qoxdnfree(ctx.get(), larger);
  // The larger block is kept now; an allocation from it is zero-filled.
  auto *again = static_cast<unsigned char *>(qoxdnalloc(ctx.get(), kBig));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again, larger);
  EXPECT_TRUE(all_zero(again, kBig));
  qoxdnfree(ctx.get(), again);
}

// A caller who replaces the free hook (or the realloc hook, or the
// relocatable ones) gets blocks of the C library from the default allocate
// hook, which the caller's free may release.
TEST(SmallBlocks, ACallersFreeHookGetsBlocksOfTheCLibrary) {
  static int frees = 0;
  qoxattr a = {};
  a.mask_qoxattr = QOXATTR_NMFREE;
  a.free_qoxattr = [](qoxctx *, void *p) -> int32_t {
    ++frees;
    std::free(p);
    return 0;
  };
  qoxctx *ctx = qoxcreate(&a);
  ASSERT_NE(ctx, nullptr);
  void *p = qoxdnalloc(ctx, 24);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(all_zero(p, 24));
  EXPECT_EQ(qo::memory::small_blocks(ctx)->size_of(p), 0u);
  ctx->free_qoxctx(ctx, p);
  // The lexer's records go the same way.
  qokos *s = qokpcreate(ctx, "select a, b from t where x = 'y';", 1, 0, nullptr, 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qokosgnumtokens(ctx, s), 11);
  qokpdestroy(ctx, s);
  qoxdestroy(ctx);
  EXPECT_GT(frees, 10);
}

#ifdef QO_SMALL_BLOCKS_ASAN
TEST(SmallBlocksDeathTest, ReadingPastABlockIsReported) {
  auto ctx = make_context();
  auto *p = static_cast<volatile char *>(qoxdnalloc(ctx.get(), 20));
  EXPECT_DEATH(p[20] = 1, "use-after-poison");
  qoxdnfree(ctx.get(), const_cast<char *>(p));
}

TEST(SmallBlocksDeathTest, UseOfACachedBlockIsReported) {
  auto ctx = make_context();
  auto *p = static_cast<volatile char *>(qoxdnalloc(ctx.get(), 24));
  qoxdnfree(ctx.get(), const_cast<char *>(p));
  EXPECT_DEATH(p[3] = 1, "use-after-poison");
}

TEST(SmallBlocksDeathTest, SecondFreeIsReported) {
  auto ctx = make_context();
  void *p = qoxdnalloc(ctx.get(), 24);
  qoxdnfree(ctx.get(), p);
  EXPECT_DEATH(qoxdnfree(ctx.get(), p), "freed twice");
}
#endif

}  // namespace

namespace {

// A run of blocks put among the recent ones (stock) comes out, popped one by
// one, as the same blocks in the same order as takes alone would give: after
// a fresh slab, and after freed blocks wait in the slab's list.  Two
// contexts make the same calls, one of them stocking; their slabs are laid
// out alike, so the blocks are compared by their place in the slab.
TEST(SmallBlocks, StockedBlocksComeOutAsTakesWouldGiveThem) {
  using qo::memory::SmallBlocks;
  constexpr uintptr_t kInSlab = SmallBlocks::kSlabBytes - 1;
  for (uint32_t size : {8u, 24u, 40u, 256u}) {
    for (int freed : {0, 70, 200}) {
      auto plain = make_context();
      auto stocked = make_context();
      SmallBlocks *a = qo::memory::small_blocks(plain.get());
      SmallBlocks *b = qo::memory::small_blocks(stocked.get());
      // The same start in both: blocks out, some of them freed (beyond
      // what the recent blocks hold, the rest goes to the slab's list),
      // and the recent ones taken again.
      std::vector<void *> out_a, out_b;
      for (int i = 0; i < 300; ++i) {
        out_a.push_back(a->take(size));
        out_b.push_back(b->take(size));
        ASSERT_NE(out_a.back(), nullptr);
        ASSERT_NE(out_b.back(), nullptr);
      }
      std::vector<bool> gone(300);
      for (int i = 0; i < freed; ++i) {
        const auto k = static_cast<size_t>(i * 7 % 300);  // no index twice
        gone[k] = true;
        ASSERT_TRUE(a->keep(out_a[k]));
        ASSERT_TRUE(b->keep(out_b[k]));
      }
      std::vector<void *> taken_a, taken_b;
      for (int i = 0; i < 64 && freed; ++i) {
        taken_a.push_back(a->take(size));
        taken_b.push_back(b->take(size));
      }
      for (int round = 0; round < 3; ++round) {
        b->stock(size, 32);
        for (int i = 0; i < 40; ++i) {
          void *p = a->take(size);
          void *q = b->take(size);
          ASSERT_NE(p, nullptr);
          ASSERT_NE(q, nullptr);
          ASSERT_EQ(reinterpret_cast<uintptr_t>(p) & kInSlab,
                    reinterpret_cast<uintptr_t>(q) & kInSlab)
              << "size " << size << ", freed " << freed << ", round " << round << ", take " << i;
          std::memset(q, 0x5A, size);  // the whole block is the taker's
          taken_a.push_back(p);
          taken_b.push_back(q);
        }
      }
      for (void *p : taken_a) qoxdnfree(plain.get(), p);
      for (void *p : taken_b) qoxdnfree(stocked.get(), p);
      for (size_t i = 0; i < 300; ++i) {
        if (gone[i]) continue;
        qoxdnfree(plain.get(), out_a[i]);
        qoxdnfree(stocked.get(), out_b[i]);
      }
    }
  }
}

}  // namespace

// The default hooks' cache of small blocks: what comes out of it is what
// the hooks promise (a zero-filled block of at least the size asked for, that
// realloc and free accept), and under AddressSanitizer a cached block is
// still caught when it is used or freed again.
#include "memory/small_blocks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

// A cached block is an ordinary block of the C library: it may be resized
// with the realloc hook or released with free, and a record released into
// the cache by size serves the hook.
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

#ifdef QO_SMALL_BLOCKS_ASAN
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

// qoussb: marker rules, buffers of every size, exact sizing of the blocks it
// allocates, and allocation failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/fault_hooks.h"

namespace {

using qo::test::FaultHooks;

// Allocate hooks that remember the size of every block asked for.
struct SizeLog {
  // Shared by all tests in the process, so a count means something only relative to the last
  // clear; SetUp and build() both clear it.
  static inline std::vector<uint32_t> sizes;
  static void *alloc(qoxctx *, uint32_t size) {
    sizes.push_back(size);
    // malloc(0) may return null, which would look like a failed allocation, so at least one byte
    // is requested while the log keeps the size asked for.
    void *p = std::malloc(size ? size : 1);
    // The non-zero fill makes a missing NUL show up: the string read back would run on into 0xA5
    // bytes.
    std::memset(p, 0xA5, size ? size : 1);
    return p;
  }
  static int32_t free(qoxctx *, void *p) {
    std::free(p);
    return 0;
  }
};

class Template : public ::testing::Test {
 protected:
  void SetUp() override {
    qoxattr a = {};
    a.mask_qoxattr = QOXATTR_NMALLOC | QOXATTR_NMFREE;
    a.alloc_qoxattr = SizeLog::alloc;
    a.free_qoxattr = SizeLog::free;
    ctx_ = qo::test::make_context(&a);
    // Cleared only after the context exists, so that blocks requested while creating it do not
    // count towards a test's expectations.
    SizeLog::sizes.clear();
  }
  // Builds into a block of qoussb's own sizing; checks that the block is
  // exactly the result plus its NUL.
  std::string build(const char *tmpl, std::vector<const char *> args) {
    char *s = qoussb(ctx_.get(), 0, nullptr, tmpl, static_cast<int32_t>(args.size()),
                     args.data());
    EXPECT_NE(s, nullptr);
    if (!s) return "<null>";
    std::string out = s;
    // One allocation per call means the size checked below belongs to the returned block; "x-y",
    // for instance, must have asked for 4 bytes.
    EXPECT_EQ(SizeLog::sizes.size(), 1u);
    if (!SizeLog::sizes.empty()) {
      EXPECT_EQ(SizeLog::sizes.back(), out.size() + 1) << tmpl;
    }
    // Lets a test call build() repeatedly, as Markers does, and still expect one logged size each
    // time.
    SizeLog::sizes.clear();
    ctx_->free_qoxctx(ctx_.get(), s);
    return out;
  }
  qo::test::ContextPtr ctx_;
};

TEST_F(Template, Markers) {
  struct Case {
    const char *tmpl;
    std::vector<const char *> args;
    const char *result;
  };
  const Case cases[] = {
      {"$0-$1", {"x", "y"}, "x-y"},
      {"$5", {"x", "y"}, "$5"},           // beyond the argument count: copied
      {"$0$0$0", {"ab"}, "ababab"},       // a repeated marker counts each time
      {"$1", {"a", nullptr}, ""},         // a null argument gives nothing
      {"<$0>", {nullptr}, "<>"},
      {"$", {"x"}, "$"},
      {"a$", {"x"}, "a$"},
      {"$$0", {"x"}, "$x"},
      {"$x$0", {"y"}, "$xy"},
      {"$0", {"$1"}, "$1"},               // arguments are not expanded again
      {"no markers", {}, "no markers"},
      {"", {"x"}, ""},
      {"$9$0", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "nine"}, "nine0"},
      {"$9", {"0", "1", "2", "3", "4", "5", "6", "7", "8"}, "$9"},
      {"100$0", {"%"}, "100%"},
  };
  for (const Case &c : cases) EXPECT_EQ(build(c.tmpl, c.args), c.result) << c.tmpl;
}

TEST_F(Template, CallerBuffer) {
  const char *args[] = {"xyz", "w"};
  struct Case {
    int32_t size;
    const char *result;
  };
  // The full result "axyz-w" has 6 characters, so 7 is the first size that holds it with its NUL;
  // size 5 keeps 4 characters, "axyz".
  const Case cases[] = {
      {1, ""}, {2, "a"}, {3, "ax"}, {5, "axyz"}, {6, "axyz-"}, {7, "axyz-w"}, {40, "axyz-w"},
  };
  for (const Case &c : cases) {
    char buf[64];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(qoussb(ctx_.get(), c.size, buf, "a$0-$1", 2, args), buf);
    EXPECT_STREQ(buf, c.result) << c.size;
    // Nothing beyond the size is touched.
    for (size_t i = static_cast<size_t>(c.size); i < sizeof buf; ++i) ASSERT_EQ(buf[i], 'Z');
  }
  EXPECT_TRUE(SizeLog::sizes.empty());
}

TEST_F(Template, SizeZeroWritesNothing) {
  char buf[8];
  std::memset(buf, 'Z', sizeof buf);
  const char *args[] = {"x"};
  // It is the null pointer, not size 0, that requests a block: with a buffer given, not even a NUL
  // is written.
  EXPECT_EQ(qoussb(ctx_.get(), 0, buf, "$0", 1, args), buf);
  // Compared by explicit length, since the untouched buffer holds no NUL.
  EXPECT_EQ(std::string(buf, sizeof buf), std::string(8, 'Z'));
  EXPECT_EQ(qoussb(ctx_.get(), -3, buf, "$0", 1, args), buf);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string(8, 'Z'));
  EXPECT_TRUE(SizeLog::sizes.empty());
}

TEST_F(Template, AllocatedOfGivenSize) {
  const char *args[] = {"long argument"};
  // A positive size without a buffer fixes the block size: 6 bytes hold five characters and the
  // NUL.
  char *s = qoussb(ctx_.get(), 6, nullptr, "$0", 1, args);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "long ");
  ASSERT_EQ(SizeLog::sizes.size(), 1u);
  EXPECT_EQ(SizeLog::sizes[0], 6u);
  ctx_->free_qoxctx(ctx_.get(), s);
}

TEST_F(Template, NullTemplateAndArguments) {
  EXPECT_EQ(build(nullptr, {}), "");
  // Both markers are within the count of 2, so a null array makes them expand to nothing instead
  // of being copied literally.
  char *s = qoussb(ctx_.get(), 0, nullptr, "[$0$1]", 2, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "[]");
  ctx_->free_qoxctx(ctx_.get(), s);
}

TEST(TemplateFaults, AllocationFailure) {
  FaultHooks hooks;
  qoxattr a = hooks.attr();
  qoxctx *ctx = qoxcreate(&a);
  // Taken after creation, so blocks the context itself holds are part of the baseline.
  const size_t base = hooks.live_blocks();
  const char *args[] = {"x"};
  hooks.fail_at(1);
  EXPECT_EQ(qoussb(ctx, 0, nullptr, "$0", 1, args), nullptr);
  EXPECT_EQ(qoxercode(ctx), QOXNM_ALLOC);
  EXPECT_EQ(hooks.live_blocks(), base);
  // With the caller's buffer nothing is allocated.
  hooks.fail_at(1);
  char buf[4];
  EXPECT_EQ(qoussb(ctx, sizeof buf, buf, "$0", 1, args), buf);
  // The failure armed above is still pending, which shows that the call reached no hook.
  EXPECT_FALSE(hooks.fired());
  qoxdestroy(ctx);
}

}  // namespace

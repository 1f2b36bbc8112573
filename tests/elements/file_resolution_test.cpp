// File resolution over real directories: the order of the tries, the bound
// of the caller's buffer (with a canary after it), and results that are
// never the leftover of a failed try.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/fault_context.h"

namespace {

namespace fs = std::filesystem;
using qo::test::FaultMode;

constexpr size_t kOut = 4096;
constexpr unsigned char kCanary = 0x5A;

// The output buffer with a canary after it.
struct Output {
  char text[kOut];
  unsigned char canary[32];
  Output() {
    std::memset(text, '#', sizeof text);
    std::memset(canary, kCanary, sizeof canary);
  }
  bool canary_intact() const {
    for (unsigned char c : canary)
      if (c != kCanary) return false;
    return true;
  }
};

class Resolve : public qo::test::FaultContextTest {
 protected:
  void SetUp() override {
    FaultContextTest::SetUp();
    d1_ = dir_.path() / "d1";
    d2_ = dir_.path() / "d2";
    fs::create_directories(d1_);
    fs::create_directories(d2_);
    touch(d2_ / "prog.sql");
    elements_ = qolpcreate(ctx_, 0, nullptr);
    exts_ = qolpcreate(ctx_, 0, nullptr);
    add_dir(d1_.string());
    add_dir(d2_.string());
    add_ext("sql");
    base_blocks_ = hooks_.live_blocks();
  }
  void TearDown() override {
    qoelldestroy(ctx_, elements_);
    qolpdestroy(ctx_, exts_);
    FaultContextTest::TearDown();
  }
  static void touch(const fs::path &p) { std::ofstream(p) << "x"; }
  void add_dir(std::string dir, uint32_t kind = QOEL_KIND_DIR, int32_t at = QOLP_APPEND) {
    qoelattr a = {QOELATTR_KIND | QOELATTR_NAME, kind, 0, dir.data()};
    qoel *el = qoelcreate(ctx_, &a);
    ASSERT_NE(el, nullptr);
    qolpinsert(ctx_, elements_, at, reinterpret_cast<uintptr_t>(el));
  }
  void add_ext(const char *ext, int32_t at = QOLP_APPEND) {
    qolpinsert(ctx_, exts_, at, reinterpret_cast<uintptr_t>(ext));
  }
  // Resolves name with a buffer of size bytes; returns the result.
  std::string resolve(const char *name, uint32_t size = kOut, qolp *elements = nullptr,
                      qolp *exts = nullptr, bool lists = true) {
    // The buffer ends where the canary starts.
    Output out;
    char *dst = out.text + (kOut - size);
    uint32_t n = size;
    EXPECT_EQ(qoepnresolve(ctx_, lists ? elements_ : elements, name, dst, &n, lists ? exts_ : exts),
              0u);
    EXPECT_TRUE(out.canary_intact()) << name;
    EXPECT_LT(n, size) << name;
    const std::string result(dst, n);
    EXPECT_EQ(dst[n], '\0') << name;
    EXPECT_EQ(std::strlen(dst), n) << name;
    return result;
  }

  qo::test::TempDir dir_;
  fs::path d1_, d2_;
  qolp *elements_ = nullptr;
  qolp *exts_ = nullptr;
};

TEST_F(Resolve, TriesTheNameThenEachDirectoryWithTheExtensions) {
  const std::string found = (d2_ / "prog.sql").string();
  struct Case {
    std::string name;
    uint32_t size;
    std::string result;
  };
  const Case cases[] = {
      {"prog", kOut, found},
      {"prog.txt", kOut, "prog.txt"},  // has an extension: the list's are not tried
      {"sub/prog", kOut, "sub/prog"},  // has a directory: tried only as it stands
      {found, kOut, found},            // an existing path is copied as it is
      {"nothere", 5, "noth"},
      {"nothere", 1, ""},
      {found, 10, found.substr(0, 9)},  // an existing name is cut to the buffer too
      {"prog", static_cast<uint32_t>(found.size()) + 1, found},
      {"prog", static_cast<uint32_t>(found.size()), "prog"},  // the find does not fit
  };
  for (const Case &c : cases)
    EXPECT_EQ(resolve(c.name.c_str(), c.size), c.result) << c.name << " in " << c.size;
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
}

TEST_F(Resolve, ANameWithADirectoryPartIsFoundAsItStands) {
  fs::create_directories(d1_ / "sub");
  touch(d1_ / "sub" / "prog.sql");
  const std::string name = (d1_ / "sub" / "prog").string();
  EXPECT_EQ(resolve(name.c_str()), name + ".sql");
  const std::string with_ext = (d1_ / "sub" / "prog.sql").string();
  EXPECT_EQ(resolve(with_ext.c_str()), with_ext);
}

TEST_F(Resolve, ExtensionsAreTriedInTheirOrderAndTheSizeIsRestoredForEachTry) {
  touch(d2_ / "prog.tx");
  add_ext("tx", 0);
  EXPECT_EQ(resolve("prog"), (d2_ / "prog.tx").string());
  // A first extension that builds a shorter name must not shrink the room
  // of the next one: the buffer holds the sql name exactly.
  qolpdelete(ctx_, exts_, 0);
  add_ext("q", 0);
  const std::string found = (d2_ / "prog.sql").string();
  EXPECT_EQ(resolve("prog", static_cast<uint32_t>(found.size()) + 1), found);
}

TEST_F(Resolve, ElementsOfOtherKindsAreSkipped) {
  qoelldestroy(ctx_, elements_);
  elements_ = qolpcreate(ctx_, 0, nullptr);
  add_dir(d2_.string(), QOEL_KIND_DEFAULT);
  add_dir(d2_.string(), QOEL_KIND_WORD5);
  add_dir(d1_.string());
  EXPECT_EQ(resolve("prog"), "prog");
  add_dir(d2_.string());
  EXPECT_EQ(resolve("prog"), (d2_ / "prog.sql").string());
}

TEST_F(Resolve, WhatEndsTheWalkFallsThroughToTheName) {
  const auto drop_first = [this] {
    auto *el = reinterpret_cast<qoel *>(qolpitem(ctx_, elements_, 0));
    qolpdelete(ctx_, elements_, 0);
    qoeldestroy(ctx_, el);
  };
  // A directory name longer than a path ends the walk before the directory
  // that holds the file is reached.
  add_dir(std::string(5000, 'd'), QOEL_KIND_DIR, 0);
  EXPECT_EQ(resolve("prog"), "prog");
  drop_first();
  // So does a join that does not fit in a path.
  add_dir(std::string(4093, 'e'), QOEL_KIND_DIR, 0);
  qoxerclear(ctx_);
  EXPECT_EQ(resolve("prog"), "prog");
  EXPECT_EQ(qoxercode(ctx_), SQOB_TOOLONG);
  drop_first();
  // And an element that cannot be read.
  qolpinsert(ctx_, elements_, 0, 0);
  EXPECT_EQ(resolve("prog"), "prog");
  qolpdelete(ctx_, elements_, 0);
  EXPECT_EQ(resolve("prog"), (d2_ / "prog.sql").string());
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
}

TEST_F(Resolve, NullNamesAndListsAreHandled) {
  Output out;
  uint32_t n = 17;
  EXPECT_EQ(qoepnresolve(ctx_, elements_, nullptr, out.text, &n, exts_), 0u);
  EXPECT_EQ(n, 17u);
  EXPECT_EQ(out.text[0], '#');
  EXPECT_EQ(resolve("prog", kOut, nullptr, nullptr, false), "prog");
  EXPECT_EQ(resolve("prog", kOut, elements_, nullptr, false), "prog");
  EXPECT_EQ(resolve("prog", kOut, nullptr, exts_, false), "prog");
  EXPECT_EQ(qoepnresolve(ctx_, elements_, "prog", nullptr, &n, exts_), 0u);
  EXPECT_EQ(qoepnresolve(ctx_, elements_, "prog", out.text, nullptr, exts_), 0u);
}

// Names longer than the name functions keep on the stack make them allocate,
// so every step of the resolution meets failing hooks.  Whatever fails, the
// result is the file found or the name, and nothing is left behind.
TEST_F(Resolve, EveryAllocationFailureGivesTheFileOrTheName) {
  fs::path deep = d2_;
  for (int i = 0; i < 6; ++i) deep /= std::string(50, static_cast<char>('a' + i));
  fs::create_directories(deep);
  touch(deep / "prog.sql");
  qoelldestroy(ctx_, elements_);
  elements_ = qolpcreate(ctx_, 0, nullptr);
  add_dir(d1_.string());
  add_dir(deep.string());
  base_blocks_ = hooks_.live_blocks();
  const std::string found = (deep / "prog.sql").string();
  for (const std::string &name : {std::string("prog"), (deep / "prog").string()}) {
    bool clean = false;
    long n = 1;
    for (; !clean; ++n) {
      hooks_.fail_at(n, FaultMode::kOnce);
      const std::string result = resolve(name.c_str());
      clean = !hooks_.fired();
      hooks_.disarm();
      EXPECT_TRUE(result == found || result == name) << n << ": " << result;
      if (clean) {
        EXPECT_EQ(result, found);
      }
      EXPECT_EQ(hooks_.live_blocks(), base_blocks_) << n;
      ASSERT_LT(n, 200);
    }
    EXPECT_GT(n, 2) << "the sweep failed no allocation for " << name;
  }
}

}  // namespace

// File-name tests and builders under every character set.  Names hold
// characters whose second byte is 0x2F or 0x2E in X-SHIFT-TEST: they are
// neither a separator nor a dot, and a test that looked at bytes would take
// them for one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nls/liz_support.h"
#include "support/fault_hooks.h"

namespace qo::test {
namespace {

using FileNames = CharsetTest;

struct TestCase {
  std::u32string name;
  int32_t want;
};

TEST_P(FileNames, DirectorySpecified) {
  const TestCase kCases[] = {
      {U"a/b", 1},
      {U"/", 1},
      {U"ab", 0},
      {U"", 0},
      {U"c:\\dir\\x", 0},
      {{U'a', kSlashTrail, U'b'}, 0},
      {{kSlashTrail, U'/'}, 1},
  };
  for (const TestCase &k : kCases) {
    const std::string name = set().encode(k.name);
    EXPECT_EQ(sqobdspecified(set().ctx(), name.c_str()), k.want) << name;
  }
  EXPECT_EQ(sqobdspecified(set().ctx(), nullptr), 0);
}

TEST_P(FileNames, TypeSpecified) {
  const TestCase kCases[] = {
      {U"a.b/c", 0},
      {U"a/b.c", 1},
      {U"abc", 0},
      {U".x", 1},
      {U"a/b.", 1},
      {{U'a', kDotTrail, U'b'}, 0},
      {{U'd', U'/', kDotTrail}, 0},
      {{kDotTrail, U'.', kSlashTrail}, 1},
      {{U'a', U'.', kSlashTrail, U'b'}, 1},
  };
  for (const TestCase &k : kCases) {
    const std::string name = set().encode(k.name);
    EXPECT_EQ(sqobtspecified(set().ctx(), name.c_str()), k.want) << name;
  }
}

TEST_P(FileNames, EndsWithExtension) {
  const struct {
    std::u32string name, ext;
    int32_t want;
  } kCases[] = {
      {U"x.txt", U"txt", 1},
      {U"x.TXT", U"txt", 0},
      {U"txt", U"txt", 0},
      {U".txt", U"txt", 1},
      {U"xtxt", U"txt", 0},
      {U"x.", U"", 1},
      {U"x", U"", 0},
      {U"", U"", 0},
      {{U'x', kDotTrail, U't'}, U"t", 0},
      {{U'a', U'.', kWideUpper}, {kWideUpper}, 1},
      {{U'a', U'.', kWideUpper}, {kWideLower}, 0},
      {{U'a', U'.', kWideLetter, U'b'}, {kWideLetter, U'b'}, 1},
  };
  for (const auto &k : kCases) {
    const std::string name = set().encode(k.name);
    const std::string ext = set().encode(k.ext);
    EXPECT_EQ(sqobstspecified(set().ctx(), name.c_str(), ext.c_str()), k.want)
        << name << " " << ext;
  }
}

struct BuildCase {
  std::u32string a, b;
  std::u32string want;
};

// Builds into a buffer of exactly the size given, filled with a marker.
uint32_t build(const Charset &set, bool dir, const std::u32string &a, const std::u32string &b,
               int32_t size, std::string *out, int32_t *len) {
  const std::string ea = set.encode(a);
  const std::string eb = set.encode(b);
  Block buf(static_cast<size_t>(size));
  *len = size;
  const uint32_t r =
      dir ? sqobadir(set.ctx(), ea.c_str(), eb.c_str(), reinterpret_cast<char *>(buf.data()), len)
          : sqobatype(set.ctx(), ea.c_str(), eb.c_str(), reinterpret_cast<char *>(buf.data()), len);
  out->assign(reinterpret_cast<char *>(buf.data()), buf.size());
  return r;
}

TEST_P(FileNames, Builders) {
  const struct {
    bool dir;
    std::u32string a, b, want;
  } kCases[] = {
      {false, U"file", U"txt", U"file.txt"},
      {false, U"file", U"", U"file."},
      {false, {kWideUpper, U'f'}, {kWideLower}, {kWideUpper, U'f', U'.', kWideLower}},
      {true, U"x", U"/dir", U"/dir/x"},
      {true, U"x", U"/dir/", U"/dir/x"},
      {true, U"x", U"", U"x"},
      {true, U"x", U"c:\\dir", U"c:\\dir/x"},
      {true, {kWideLetter}, {U'd', kSlashTrail}, {U'd', kSlashTrail, U'/', kWideLetter}},
      {true, U"x", {kWideUpper, U'/'}, {kWideUpper, U'/', U'x'}},
  };
  for (const auto &k : kCases) {
    const std::string want = set().encode(k.want);
    const int32_t n = static_cast<int32_t>(want.size());
    std::string got;
    int32_t len = -1;
    // Room for the name and its NUL.
    EXPECT_EQ(build(set(), k.dir, k.a, k.b, n + 1, &got, &len), 0u) << want;
    EXPECT_EQ(len, n);
    EXPECT_EQ(got, want + '\0');
    // No room for the NUL: too long, and the buffer is untouched.
    qoxerclear(set().ctx());
    EXPECT_EQ(build(set(), k.dir, k.a, k.b, n, &got, &len), SQOB_TOOLONG) << want;
    EXPECT_EQ(qoxercode(set().ctx()), SQOB_TOOLONG);
    EXPECT_EQ(len, n) << "the length word is left alone";
    EXPECT_EQ(got, std::string(static_cast<size_t>(n), '\xA5'));
  }
}

// A long name takes its codes from the hooks: every failure of them leaves
// nothing behind, and the hook's code is the builder's result.
TEST_P(FileNames, LongNamesUnderFailingHooks) {
  FaultHooks hooks;
  const qoxattr a = hooks.attr();
  ScopedEnv charset("QO_CHARSET", GetParam());
  qoxctx *ctx = qoxcreate(&a);
  ASSERT_NE(ctx, nullptr);
  const size_t base = hooks.live_blocks();
  std::u32string dir(300, U'd');
  dir.push_back(kSlashTrail);
  std::u32string slashed = dir + U"/x";
  const std::string edir = set().encode(dir);
  const std::string eslashed = set().encode(slashed);
  const std::string want = set().encode(dir + U"/f");
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 10);
    hooks.fail_at(n);
    qoxerclear(ctx);
    const int32_t d1 = sqobdspecified(ctx, edir.c_str());  // no separator, a trail byte 0x2F
    const int32_t d2 = sqobdspecified(ctx, eslashed.c_str());
    std::string buf(want.size() + 1, '\xA5');
    int32_t len = static_cast<int32_t>(buf.size());
    const uint32_t r = sqobadir(ctx, "f", edir.c_str(), buf.data(), &len);
    EXPECT_EQ(hooks.live_blocks(), base) << "call " << n;
    if (!hooks.fired()) {
      EXPECT_EQ(d1, 0);
      EXPECT_EQ(d2, 1);
      EXPECT_EQ(r, 0u);
      EXPECT_EQ(buf, want + '\0');
      break;
    }
    if (n == 2) {
      EXPECT_EQ(d2, 0) << "a failure reads as no directory";
    }
    if (n == 3) {
      EXPECT_EQ(r, QOXNM_ALLOC);
      EXPECT_EQ(qoxercode(ctx), QOXNM_ALLOC);
    }
  }
  hooks.disarm();
  qoxdestroy(ctx);
}

QO_INSTANTIATE_CHARSETS(FileNames);

}  // namespace
}  // namespace qo::test

// LIKE patterns: the compiled layout, a table of cases, a random cross-check
// against a tiny backtracking matcher, the byte rule under each character
// set, and the allocation sweep.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/fault_hooks.h"

namespace {

using qo::test::FaultHooks;

// The reference: LIKE by plain backtracking over bytes.
bool like(const char *p, const char *t) {
  if (*p == '\0') return *t == '\0';
  if (*p == '%') return like(p + 1, t) || (*t != '\0' && like(p, t + 1));
  if (*t == '\0') return false;
  return (*p == '_' || *p == *t) && like(p + 1, t + 1);
}

class Like : public ::testing::Test {
 protected:
  int32_t match(const char *pattern, const char *text) {
    qoument *m = qoumcreate(ctx_.get(), pattern);
    EXPECT_NE(m, nullptr);
    const int32_t r = qoumatch(ctx_.get(), m, text);
    qoumfree(ctx_.get(), m);
    return r;
  }
  qo::test::ContextPtr ctx_ = qo::test::make_context();
};

TEST_F(Like, CompiledLayout) {
  const char *pattern = "ab%%_x__%";
  qoument *m = qoumcreate(ctx_.get(), pattern);
  ASSERT_NE(m, nullptr);
  struct Entry {
    int32_t kind, len, at;
  };
  const Entry expected[] = {
      {QOUM_HEADER, 6, 0},  {QOUM_LITERAL, 2, 0}, {QOUM_PERCENT, 0, 2}, {QOUM_ANY, 1, 4},
      {QOUM_LITERAL, 1, 5}, {QOUM_ANY, 2, 6},     {QOUM_PERCENT, 0, 8}, {QOUM_END, 0, 9},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(m[i].kind_qoument, expected[i].kind) << i;
    EXPECT_EQ(m[i].len_qoument, expected[i].len) << i;
    EXPECT_EQ(m[i].text_qoument, pattern + expected[i].at) << i;  // not copied
    EXPECT_EQ(m[i].resume_qoument, nullptr) << i;
  }
  qoumfree(ctx_.get(), m);
  m = qoumcreate(ctx_.get(), "");
  EXPECT_EQ(m[0].len_qoument, 0);
  EXPECT_EQ(m[1].kind_qoument, QOUM_END);
  qoumfree(ctx_.get(), m);
}

TEST_F(Like, Cases) {
  struct Case {
    const char *pattern;
    const char *text;
    int32_t result;
  };
  const Case cases[] = {
      {"a%c", "abc", 1},
      {"a%c", "ac", 1},
      {"a%c", "abxc", 1},
      {"a%c", "abcd", 0},
      {"%b%", "abc", 1},
      {"a_c", "abc", 1},
      {"a_c", "ac", 0},
      {"", "", 1},
      {"", "a", 0},
      {"%", "", 1},
      {"%", "anything", 1},
      {"%%", "", 1},
      {"_", "", 0},
      {"_", "a", 1},
      {"_", "ab", 0},
      {"___", "abc", 1},
      {"%_", "", 0},
      {"%_", "a", 1},
      {"_%_", "a", 0},
      {"_%_", "ab", 1},
      {"abc", "abc", 1},
      {"abc", "abcd", 0},
      {"abc", "ab", 0},
      {"%abc", "xxabcabc", 1},  // the run placed by the end of the text
      {"%abc", "abcx", 0},
      {"abc%", "abcx", 1},
      {"%a%b%", "ba", 0},
      {"%a%b%", "xaxbx", 1},
      {"a%b%c", "aXbYc", 1},
      {"a%b%c", "acb", 0},
      {"%aab", "aaab", 1},  // the first place of "aa" is one too early
      {"%ab_c%", "abxabyc", 1},
      {"%a_c", "abcabdc", 0},
      {"%a__c", "abcabdc", 1},
      {"%x%b_c%", "xxbzbxcb", 1},  // the second searched run must go on past its first place
      {"%ab%b_", "baabbabb", 1},
      {"%%a%%", "bab", 1},
      {"A%", "abc", 0},  // byte for byte: case counts
  };
  for (const Case &c : cases)
    EXPECT_EQ(match(c.pattern, c.text), c.result) << c.pattern << " ~ " << c.text;
}

TEST_F(Like, NullArguments) {
  EXPECT_EQ(qoumatch(ctx_.get(), nullptr, "a"), 0);
  EXPECT_EQ(match(nullptr, ""), 1);  // the empty pattern
  EXPECT_EQ(match(nullptr, "a"), 0);
  EXPECT_EQ(match("%", nullptr), 1);  // the empty text
  EXPECT_EQ(match("_", nullptr), 0);
  EXPECT_EQ(qoumfree(ctx_.get(), nullptr), 0);
}

// Random patterns and texts over a two-letter alphabet, so that runs, near
// misses and repeated letters are frequent; each compiled pattern is matched
// against many texts, so the state of one match must not leak into the next.
TEST_F(Like, AgreesWithBacktracking) {
  std::mt19937 rng(1234);
  const char pattern_bytes[] = "ab%_";
  for (int round = 0; round < 4000; ++round) {
    std::string pattern(rng() % 9, 'a');
    for (char &c : pattern) c = pattern_bytes[rng() % 4];
    qoument *m = qoumcreate(ctx_.get(), pattern.c_str());
    ASSERT_NE(m, nullptr);
    for (int k = 0; k < 25; ++k) {
      std::string text(rng() % 12, 'a');
      for (char &c : text) c = "ab"[rng() % 2];
      ASSERT_EQ(qoumatch(ctx_.get(), m, text.c_str()), like(pattern.c_str(), text.c_str()) ? 1 : 0)
          << "pattern " << pattern << " text " << text;
    }
    qoumfree(ctx_.get(), m);
  }
}

// Searched runs on both sides of the length where the search changes
// method (short runs are copied for the C library's substring search,
// long ones are walked byte by byte), over texts that hold near copies of
// the run, with bytes above 0x7F: every answer as the reference gives it.
TEST_F(Like, SearchedRunsOfEveryLengthAgreeWithBacktracking) {
  std::mt19937 rng(77);
  const char alphabet[] = "ab\xc3\xa9";
  auto pick = [&](size_t n) {
    std::string s(n, 'a');
    for (char &c : s) c = alphabet[rng() % 4];
    return s;
  };
  for (size_t n : {1ul, 2ul, 3ul, 17ul, 62ul, 63ul, 64ul, 65ul, 100ul}) {
    for (int round = 0; round < 40; ++round) {
      const std::string run = pick(n);
      const std::string shapes[] = {"%" + run + "%", "%" + run + "%" + run.substr(0, 2) + "%",
                                    "_%" + run + "%_", run.substr(0, 1) + "%" + run + "%"};
      std::string text = pick(rng() % 40);
      // A near copy (one byte changed), then maybe the run itself.
      std::string near = run;
      near[rng() % n] ^= 1;
      text += near + pick(rng() % 8);
      if (rng() % 2) text += run;
      text += pick(rng() % 8);
      for (const std::string &pattern : shapes) {
        SCOPED_TRACE(pattern + " / " + text);
        ASSERT_EQ(match(pattern.c_str(), text.c_str()), like(pattern.c_str(), text.c_str()) ? 1 : 0);
      }
    }
  }
}

TEST_F(Like, LongTexts) {
  std::string text(30000, 'a');
  text += "needle";
  text += std::string(30000, 'b');
  EXPECT_EQ(match("%needle%", text.c_str()), 1);
  EXPECT_EQ(match("%needlf%", text.c_str()), 0);
  EXPECT_EQ(match("a%needle%b", text.c_str()), 1);
  EXPECT_EQ(match("%a_e%b", text.c_str()), 1);  // "ane" where the needle starts
  EXPECT_EQ(match("%aaaab", text.c_str()), 0);
}

// Matching is byte for byte whatever the character set: _ takes one byte,
// so a two-byte character needs two.
class LikeCharset : public ::testing::TestWithParam<const char *> {
 protected:
  qo::test::ScopedEnv env_{"QO_CHARSET", GetParam()};
  qo::test::ContextPtr ctx_ = qo::test::make_context();
};

INSTANTIATE_TEST_SUITE_P(Sets, LikeCharset,
                         ::testing::Values(NLS_CSNAME_LATIN1, NLS_CSNAME_UTF8, NLS_CSNAME_SHIFT));

TEST_P(LikeCharset, BytesNotCharacters) {
  struct Case {
    const char *pattern;
    const char *text;
    int32_t result;
  };
  const Case cases[] = {
      {"caf_", "caf\xc3\xa9", 0},   // UTF-8 e acute is two bytes
      {"caf__", "caf\xc3\xa9", 1},
      {"%\xa9", "caf\xc3\xa9", 1},  // a literal may start inside a character
      {"\x0e%\x0f", "\x0e\x41\x42\x0f", 1},
      {"%A%", "\x0e\x41\x42\x0f", 1},
      {"CAF_", "caf\xe9", 0},       // no case folding
  };
  for (const Case &c : cases) {
    qoument *m = qoumcreate(ctx_.get(), c.pattern);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(qoumatch(ctx_.get(), m, c.text), c.result) << c.pattern;
    qoumfree(ctx_.get(), m);
  }
}

TEST(LikeFaults, Sweep) {
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 10);
    FaultHooks hooks;
    qoxattr a = hooks.attr();
    qoxctx *ctx = qoxcreate(&a);
    const size_t base = hooks.live_blocks();
    hooks.fail_at(n);
    qoument *m = qoumcreate(ctx, "a%b_c");
    if (!m) {
      EXPECT_EQ(qoxercode(ctx), QOXNM_ALLOC);
      EXPECT_EQ(hooks.live_blocks(), base);
      qoxdestroy(ctx);
      continue;
    }
    EXPECT_EQ(hooks.live_blocks(), base + 1);  // one block for the whole pattern
    EXPECT_EQ(qoumatch(ctx, m, "axxbyc"), 1);
    qoumfree(ctx, m);
    EXPECT_EQ(hooks.live_blocks(), base);
    qoxdestroy(ctx);
    break;
  }
}

}  // namespace

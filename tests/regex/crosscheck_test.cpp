// The library's compiler and scans held against the reference
// (tests/regex/reference.h) on a table of patterns and on random patterns,
// texts and callback answers: same trees, same sets, same callbacks, same
// fields and the same reads, by every route of reading the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/context.h"
#include "tests/regex/fixture.h"
#include "regex/state_cache.h"
#include "tests/regex/compare.h"

namespace qo::regex {
namespace {

using check::Case;

std::vector<uint32_t> codes_of(const std::string &s) {
  return std::vector<uint32_t>(s.begin(), s.end());
}

class CrossCheck : public RegexTest {
 protected:
  void expect_agree(const std::string &pattern, const std::string &text,
                    const std::vector<int32_t> &answers) {
    Case c{codes_of(pattern), codes_of(text), answers};
    EXPECT_EQ(check::check_case(ctx_.get(), env_, c), "");
    c.with_callback = false;
    EXPECT_EQ(check::check_case(ctx_.get(), env_, c), "");
  }
};

const char *const kPatterns[] = {
    "a", "ab", "ab*", "ab+", "(a)*", "(ab)*c", "a|b", "ab|cd", "a*|b", "(a|b)*abb", "[a-c]",
    "[a-c]+x", "[~a-c]", "[~ab]*", "[abc]", "[a-cx-z]*q", "^a", "^ab", "a$", "ab$", "^a$",
    "^(a|b)*$", "a^b", "a$b", ".", ".*", "a.c", "(.)*a", "\\w", "\\w*x", "\\n", "\\q", "a\\*b",
    "{a}", "{a}{b}", "{a}|{b}", "({a}|{b})*", "{a{b}}c", "(a*)*", "((a))", "(a*b*)*c", "[\\w]",
    "[\\b-\\n]", "[a-\\w]", "[a-]", "[-a]", "a]", "ab-c", "()", "a\\", "^", "$", "(", "[]",
    "a|", "|a", "a||b", "a**", "a*+", "(a)+*", "[z-a]", "[%-)]", "[ -~]", "[0-9][0-9]",
    "(a|b|c)", "a(b|c)*d", "x[ab]*y", "{x}*", "~", "a~", "\\~", "[~]", "[\\~a]", "aab",
    "(a)(b)(c)", "a(b(c(d)))", "((a|b)(c|d))*",
};

const char *const kTexts[] = {"", "a", "b", "ab", "abb", "abab", "aaab", "ba", "abc", "xaby",
                              "aabbabb", "abcabc", "zyx", "a\nb", "  a  ", "qqq", "cabd", "dcba"};

TEST_F(CrossCheck, TableOfPatternsAndTexts) {
  const std::vector<std::vector<int32_t>> answers = {{0}, {1}, {2}, {2, 0}, {0, 2, 1}, {2, 2, 0}};
  for (const char *p : kPatterns) {
    std::vector<check::Scan> scans;
    for (const char *t : kTexts) {
      for (const auto &a : answers) scans.push_back({codes_of(t), a, true});
      scans.push_back({codes_of(t), {}, false});
    }
    EXPECT_EQ(check::check_pattern(ctx_.get(), env_, codes_of(p), scans), "");
  }
}

TEST_F(CrossCheck, CaseBlindMatching) {
  qorxattr a{};
  a.mask_qorxattr = QORXATTR_MATCH;
  a.match_qorxattr = qorxicmatch;
  ASSERT_EQ(qorxset(ctx_.get(), env_, &a), 0u);
  for (const char *p : {"a", "[a-c]", "[~a-c]*", "Ab|cD", "[A-C]+x"})
    for (const char *t : {"A", "b", "B", "aBcX", "cAb", "xyz"}) expect_agree(p, t, {0, 2});
}

// Random patterns from the grammar's pieces (most of them parse), random
// strings over the special characters (most do not), random texts and
// callback answers.
class RandomCases {
 public:
  explicit RandomCases(uint32_t seed) : rng_(seed) {}

  std::string pattern(int depth = 0) {
    std::string out;
    const int units = 1 + pick(3);
    for (int i = 0; i < units; ++i) out += unit(depth);
    if (pick(8) == 0) out = "^" + out;
    if (pick(8) == 0) out += "$";
    return out;
  }
  std::string noise() {
    static const char kSet[] = "ab()[]*+~^$|.\\-{}w";
    std::string out;
    const int n = 1 + pick(10);
    for (int i = 0; i < n; ++i) out += kSet[pick(sizeof kSet - 1)];
    return out;
  }
  std::string text() {
    static const char kSet[] = "aabbcx \n";
    std::string out;
    const int n = pick(16);
    for (int i = 0; i < n; ++i) out += kSet[pick(sizeof kSet - 1)];
    return out;
  }
  std::vector<int32_t> answers() {
    std::vector<int32_t> out;
    const int n = 1 + pick(4);
    for (int i = 0; i < n; ++i) out.push_back(pick(3));
    return out;
  }
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

 private:
  std::string literal() {
    static const char *const kLits[] = {"a", "b", "c", "\\w", "\\b", "\\q", "\\*"};
    return kLits[pick(7)];
  }
  std::string basic(int depth) {
    switch (depth > 1 ? 3 + pick(2) : pick(6)) {
      case 0: return "(" + pattern_body(depth + 1) + ")";
      case 1: return "{" + pattern_body(depth + 1) + "}";
      case 2: {
        std::string b = pick(3) == 0 ? "[~" : "[";
        const int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) b += pick(3) == 0 ? literal() + "-" + literal() : literal();
        return b + "]";
      }
      case 3: return ".";
      default: {
        std::string run;
        const int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) run += literal();
        return run;
      }
    }
  }
  std::string pattern_body(int depth) {
    std::string out;
    const int units = 1 + pick(2);
    for (int i = 0; i < units; ++i) out += unit(depth);
    return out;
  }
  std::string unit(int depth) {
    std::string b = basic(depth);
    switch (pick(5)) {
      case 0: return b + "*";
      case 1: return b + "+";
      case 2: return b + "|" + unit(depth + 1);
      default: return b;
    }
  }
  std::mt19937 rng_;
};

TEST_F(CrossCheck, RandomPatternsTextsAndAnswers) {
  RandomCases r(12345);
  int compared = 0;
  for (int i = 0; i < 3000; ++i) {
    Case c{codes_of(i % 4 == 3 ? r.noise() : r.pattern()), codes_of(r.text()), r.answers()};
    bool skipped = false;
    const std::string diff = check::check_case(ctx_.get(), env_, c, &skipped);
    ASSERT_EQ(diff, "") << "case " << i;
    if (!skipped) ++compared;
  }
  EXPECT_GT(compared, 2500);
}

TEST_F(CrossCheck, RandomCasesUnderOtherSettings) {
  // Case-blind matching, and a syntax that swaps roles around: '#' ends
  // patterns, '%' is the escape and '(' is an ordinary character.
  qorxattr a{};
  a.mask_qorxattr = QORXATTR_MATCH;
  a.match_qorxattr = qorxicmatch;
  ASSERT_EQ(qorxset(ctx_.get(), env_, &a), 0u);
  RandomCases r(777);
  for (int i = 0; i < 800; ++i) {
    Case c{codes_of(r.pattern()), codes_of(r.text()), r.answers()};
    for (uint32_t &x : c.text)
      if (r.pick(3) == 0 && x >= 'a' && x <= 'z') x -= 0x20;
    ASSERT_EQ(check::check_case(ctx_.get(), env_, c), "") << "case " << i;
  }
  a.mask_qorxattr = QORXATTR_MATCH | QORXATTR_SPECIAL(QORX_ESCAPE) |
                    QORXATTR_SPECIAL(QORX_GROUPOPEN);
  a.match_qorxattr = qorxscmatch;
  a.special_qorxattr[QORX_ESCAPE] = '%';
  a.special_qorxattr[QORX_GROUPOPEN] = '<';
  ASSERT_EQ(qorxset(ctx_.get(), env_, &a), 0u);
  for (int i = 0; i < 800; ++i) {
    std::string p = r.pattern();
    for (char &ch : p) ch = ch == '\\' ? '%' : ch == '(' ? '<' : ch;
    Case c{codes_of(p), codes_of(r.text()), r.answers()};
    ASSERT_EQ(check::check_case(ctx_.get(), env_, c), "") << "case " << i;
  }
}

TEST_F(CrossCheck, WideCodesAboveTheByteRange) {
  // Codes of 256 and more take the store's slow route; 0x161 shares its
  // low byte with 'a'.
  for (const char *p : {"a", "a*b", ".", "[~a]", "(a|.)*"}) {
    Case c{codes_of(p), {0x161, 'a', 0x100, 'b', 0x2121, 'a'}, {2, 0}};
    EXPECT_EQ(check::check_case(ctx_.get(), env_, c), "") << p;
    Case d{codes_of(p), {'a', 0x161, 'a', 'b'}, {0}};
    EXPECT_EQ(check::check_case(ctx_.get(), env_, d), "") << p;
  }
  Case lit{{0x161, '*'}, {0x161, 0x161, 'a', 0x161}, {2}};
  EXPECT_EQ(check::check_case(ctx_.get(), env_, lit), "");
}

TEST_F(CrossCheck, ZeroCodeInsideTheTextEndsTheScan) {
  for (const char *p : {"a", "ab*", ".*", "(.)*a", "a$"}) {
    Case c{codes_of(p), {'a', 'b', 0, 'a', 'b'}, {2, 0}};
    EXPECT_EQ(check::check_case(ctx_.get(), env_, c), "") << p;
  }
}

}  // namespace
}  // namespace qo::regex

namespace qo::regex {
namespace {

int32_t exact_match(qoxctx *, uintptr_t, uint32_t a, uint32_t b) { return a == b; }

TEST_F(CrossCheck, PlainSimulationAgrees) {
  // A caller's match function keeps the automaton on the plain simulation.
  qorxattr a{};
  a.mask_qorxattr = QORXATTR_MATCH;
  a.match_qorxattr = exact_match;
  ASSERT_EQ(qorxset(ctx_.get(), env_, &a), 0u);
  RandomCases r(4242);
  for (int i = 0; i < 600; ++i) {
    Case c{codes_of(r.pattern()), codes_of(r.text()), r.answers()};
    ASSERT_EQ(check::check_case(ctx_.get(), env_, c), "") << "case " << i;
  }
}

TEST_F(CrossCheck, FullStoreHandsOverToThePlainSimulation) {
  RandomCases r(99);
  for (int32_t limit : {1, 2, 3, 5, 8}) {
    set_state_limit_for_testing(limit);
    for (int i = 0; i < 300; ++i) {
      const std::vector<uint32_t> p = codes_of(r.pattern());
      std::vector<check::Scan> scans;
      for (int k = 0; k < 4; ++k) scans.push_back({codes_of(r.text() + r.text()), r.answers(), true});
      const std::string diff = check::check_pattern(ctx_.get(), env_, p, scans);
      if (!diff.empty()) set_state_limit_for_testing(0);
      ASSERT_EQ(diff, "") << "limit " << limit << " case " << i;
    }
  }
  set_state_limit_for_testing(0);
}

}  // namespace
}  // namespace qo::regex

namespace qo::regex {
namespace {

TEST_F(CrossCheck, LongTextsThroughTheSkipLoops) {
  // Texts long enough for the vector loads and their overlapping last
  // load, with starting codes at every offset and zero codes inside.
  std::mt19937 rng(2024);
  const char *const patterns[] = {"q",        "qr",    "[0-9]+", "x|y|z",  "[a-c][x-z]",
                                  "(a|b|c|d)e", "[~a-y]", ".q",     "[a-cm-ot-v]q", "^q"};
  for (const char *p : patterns) {
    std::vector<check::Scan> scans;
    for (int k = 0; k < 40; ++k) {
      const size_t n = rng() % 200;
      std::vector<uint32_t> text(n, 'm');
      for (size_t i = 0; i < n; ++i) {
        const uint32_t r = rng() % 40;
        text[i] = r < 30 ? 'k' + (r % 3) : "abcqrxyz0123456789emtu"[rng() % 22];
      }
      if (k % 5 == 0 && n > 0) text[rng() % n] = 0;
      scans.push_back({text, {static_cast<int32_t>(rng() % 3), 0, 2}, true});
    }
    EXPECT_EQ(check::check_pattern(ctx_.get(), env_, codes_of(p), scans), "") << p;
  }
}

}  // namespace
}  // namespace qo::regex

namespace qo::regex {
namespace {

// Lines of words, numbers and punctuation, as the scans of real text see
// them: most attempts start at a letter or digit, run a few codes and
// fail, and the callback mostly answers 0, so the attempt loop carries
// nearly every code.
std::vector<uint32_t> word_line(std::mt19937 &rng) {
  static const char *const kWords[] = {"the",   "singing",   "Copyright", "ing",    "foo(",
                                       "bar_1", "2001-2005", "1.2.3",     "a@b.cd", "http://x",
                                       "ftp:",  "(c)",       "  ",        "Z",      "in",
                                       "x9(",   "@",         "--",        "q.",     "ringing"};
  std::vector<uint32_t> out;
  const int words = static_cast<int>(rng() % 30);
  for (int w = 0; w < words; ++w) {
    const char *s = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    for (; *s; ++s) out.push_back(static_cast<uint8_t>(*s));
    out.push_back(rng() % 4 == 0 ? ',' : ' ');
  }
  return out;
}

std::vector<int32_t> mostly_next(std::mt19937 &rng) {
  std::vector<int32_t> out;
  const int n = 1 + static_cast<int>(rng() % 12);
  for (int i = 0; i < n; ++i) {
    const uint32_t r = rng() % 10;
    out.push_back(r < 8 ? QORF_NEXT : r == 8 ? QORF_GOON : QORF_STOP);
  }
  return out;
}

TEST_F(CrossCheck, WordLinesThroughTheAttemptLoop) {
  std::mt19937 rng(8088);
  const char *const patterns[] = {
      "Software",
      "Copyright|License|Warranty",
      "[a-z]+ing",
      "[0-9][0-9][0-9][0-9]",
      "^ *Copyright",
      "[a-zA-Z_][a-zA-Z0-9_]*\\(",
      "[0-9]+\\-[0-9]+",
      "[0-9]+\\.[0-9]+\\.[0-9]+",
      "@[a-z0-9]+\\.[a-z]+",
      "(http|https|ftp)://[a-z]+",
      "in*g",
      "[a-z]*",
      "(ing)*x",
      "[~ ]+",
      "r*ing$",
      ".i",
  };
  for (const char *p : patterns) {
    std::vector<check::Scan> scans;
    for (int k = 0; k < 60; ++k) scans.push_back({word_line(rng), mostly_next(rng), true});
    EXPECT_EQ(check::check_pattern(ctx_.get(), env_, codes_of(p), scans), "") << p;
  }
}

TEST_F(CrossCheck, LongRunsOfALoopingState) {
  // Long words in a state that loops on their codes, ending at every
  // offset, some at the text's end and some at a zero code; the first texts
  // use part of the loop's codes, so that later ones step on transitions
  // not yet worked out in the middle of a run.
  std::mt19937 rng(4711);
  struct Loop {
    const char *pattern;
    const char *start;
    const char *inside;  // codes the loop runs on
    const char *enders;
  };
  const Loop loops[] = {
      {"[a-z]+ing", "abz", "abcdefghjklmnopqrstuvwxyz", " ,.i"},
      {"[a-zA-Z_][a-zA-Z0-9_]*\\(", "aZ_", "abyzABYZ0189_", " (-"},
      {"x[a-cx-z0-9_]*y", "x", "abcxz0123456789_", " yq"},
      {"p[aceg]*q", "p", "aceg", "bqp "},
      {"p[acegi]*q", "p", "acegi", "bqp "},
      {"q[~ ]*r", "q", "abcqxyz019(){}~\x7F\x80\xFF", " "},
  };
  for (const Loop &l : loops) {
    const std::string inside = l.inside;
    std::vector<check::Scan> scans;
    for (int k = 0; k < 48; ++k) {
      // The first twelve texts draw on the first half of the loop's codes.
      const size_t alphabet = k < 12 ? std::max<size_t>(1, inside.size() / 2) : inside.size();
      std::vector<uint32_t> text;
      const int words = 1 + static_cast<int>(rng() % 4);
      for (int w = 0; w < words; ++w) {
        for (size_t g = rng() % 3; g > 0; --g) text.push_back(' ');
        text.push_back(static_cast<uint8_t>(l.start[rng() % std::strlen(l.start)]));
        const size_t len = rng() % 80;
        for (size_t i = 0; i < len; ++i) text.push_back(static_cast<uint8_t>(inside[rng() % alphabet]));
        if (rng() % 5 != 0) text.push_back(static_cast<uint8_t>(l.enders[rng() % std::strlen(l.enders)]));
      }
      if (k % 7 == 3 && text.size() > 20) text[text.size() - 1 - rng() % 20] = 0;
      scans.push_back({text, mostly_next(rng), true});
    }
    EXPECT_EQ(check::check_pattern(ctx_.get(), env_, codes_of(l.pattern), scans), "") << l.pattern;
  }
}

TEST_F(CrossCheck, WideCodesInsideRunsOfTheAttemptLoop) {
  // Codes of 256 and more inside words, some sharing their low byte with
  // a letter: a run of self-loops and an attempt end at them.
  std::mt19937 rng(4711);
  for (const char *p : {"[a-z]+ing", "[a-zA-Z_][a-zA-Z0-9_]*\\(", "[~ ]+", ".i", "(a|.)*x"}) {
    std::vector<check::Scan> scans;
    for (int k = 0; k < 40; ++k) {
      std::vector<uint32_t> line = word_line(rng);
      for (uint32_t &x : line) {
        const uint32_t r = rng() % 16;
        if (r == 0) x += 0x100;
        if (r == 1) x = 0x2121;
      }
      scans.push_back({line, mostly_next(rng), true});
    }
    EXPECT_EQ(check::check_pattern(ctx_.get(), env_, codes_of(p), scans), "") << p;
  }
}

// Word attempts: patterns whose attempts start at one set of codes, run
// through a set that keeps them under way and fail at the first code that
// ends them, in byte lines long enough for the scan's vector blocks.
// Words cross the 64-code blocks and outrun them, run to the text's end,
// hold codes the states disagree on ('g' after "in", the call's '(') and
// zero codes; lines of 15, 16 and 17 codes sit at the vector's length.
TEST_F(CrossCheck, WordAttemptsAgreeWithTheSteps) {
  std::mt19937 rng(1212);
  struct Words {
    const char *pattern;
    const char *letters;  // drawn into words
    const char *gaps;     // drawn between them
    bool words;           // whether the store takes attempts as words
  };
  const Words kinds[] = {
      {"[a-z]+ing", "abcdefghijklmnopqrstuvwxyzingingGZ", " ,.-(0", true},
      {"[a-zA-Z_][a-zA-Z0-9_]*\\(", "abzAZ_09", " ,(.-", true},
      {"[a-z]+#", "abcxyz", " #,A", true},
      {"[0-9]+\\-[0-9]+", "0123456789", " -.a", true},
      {"[a-z][a-z]*", "abcxyz", " ,A", false},
      {"[a-z]+$", "abcxyz", " ,A", false},
      {"x[a-c0-9_]*y", "xabc09_y", " yq", true},
      {"x[a-cx-z0-9_]*y", "xabcz09_y", " yq", false},
      {"[~ ]+q", "abc(){}~\x7F\x80\xFFq", " ", true},
      {"(ab|cd)[a-d]*e", "abcde", " xa", false},
  };
  for (const Words &k : kinds) {
    const std::string letters = k.letters, gaps = k.gaps;
    std::vector<check::Scan> scans;
    for (int t = 0; t < 80; ++t) {
      std::vector<uint32_t> text;
      const size_t want = t < 6 ? 15 + t % 3 : rng() % 260;
      while (text.size() < want) {
        const size_t len = rng() % 8 == 0 ? 40 + rng() % 100 : 1 + rng() % 9;
        for (size_t i = 0; i < len; ++i) text.push_back(static_cast<uint8_t>(letters[rng() % letters.size()]));
        for (size_t g = 1 + rng() % 2; g > 0; --g) text.push_back(static_cast<uint8_t>(gaps[rng() % gaps.size()]));
      }
      text.resize(want);
      if (t % 9 == 4 && want > 20) text[rng() % want] = 0;
      scans.push_back({text, mostly_next(rng), true});
    }
    EXPECT_EQ(check::check_pattern(ctx_.get(), env_, codes_of(k.pattern), scans), "") << k.pattern;
    // The same scans took the word path (or, where expected, did not).
    qorf *fa = qorfcreate(ctx(), env_, k.pattern, static_cast<int32_t>(std::strlen(k.pattern)),
                          QORF_MBTEXT);
    ASSERT_NE(fa, nullptr) << k.pattern;
    const std::string line(40, 'a');
    qorfrun(ctx(), env_, fa, line.data(), static_cast<int32_t>(line.size()), QORF_MBTEXT, nullptr, 0);
    const auto *sc = static_cast<const StateCache *>(fa->cache_qorf);
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->word_attempts(), k.words) << k.pattern;
    qorfdestroy(ctx(), env_, fa);
  }
}

// A callback that moves the automaton's position now and then: the fast
// scan reads the fields back after every call, as the plain simulation,
// which works on them directly, sees them.
struct Mover {
  qorf *fa = nullptr;
  int calls = 0;
  std::vector<std::array<int32_t, 4>> seen;
  static int32_t callback(qoxctx *, int32_t kind, uintptr_t arg, int32_t start, int32_t end) {
    auto *m = reinterpret_cast<Mover *>(arg);
    m->seen.push_back({kind, start, end, m->fa->pos_qorf});
    if (++m->calls % 3 == 0) m->fa->pos_qorf += 5;
    return m->calls % 7 == 0 ? QORF_GOON : QORF_NEXT;
  }
};

TEST_F(CrossCheck, CallbackMovingThePositionSeesTheSameInBothScans) {
  std::mt19937 rng(31337);
  qorxenv *plain = qorxcreate(ctx(), nullptr);
  ASSERT_NE(plain, nullptr);
  qorxattr a{};
  a.mask_qorxattr = QORXATTR_MATCH;
  a.match_qorxattr = exact_match;
  ASSERT_EQ(qorxset(ctx(), plain, &a), 0u);
  for (const char *p : {"[a-z]+ing", "[a-zA-Z_][a-zA-Z0-9_]*\\(", "in*g", "[0-9]+\\-[0-9]+"}) {
    const std::vector<uint32_t> codes = codes_of(p);
    qorf *fast_fa =
        qorfcreate(ctx(), env_, codes.data(), static_cast<int32_t>(codes.size()), QORF_CODES);
    qorf *plain_fa =
        qorfcreate(ctx(), plain, codes.data(), static_cast<int32_t>(codes.size()), QORF_CODES);
    ASSERT_NE(fast_fa, nullptr);
    ASSERT_NE(plain_fa, nullptr);
    for (int k = 0; k < 40; ++k) {
      const std::vector<uint32_t> line = word_line(rng);
      const std::vector<uint8_t> bytes(line.begin(), line.end());
      Mover f{fast_fa}, s{plain_fa};
      const uint32_t rf =
          qorfrun(ctx(), env_, fast_fa, bytes.data(), static_cast<int32_t>(bytes.size()),
                  QORF_MBTEXT, Mover::callback, reinterpret_cast<uintptr_t>(&f));
      const uint32_t rs =
          qorfrun(ctx(), plain, plain_fa, bytes.data(), static_cast<int32_t>(bytes.size()),
                  QORF_MBTEXT, Mover::callback, reinterpret_cast<uintptr_t>(&s));
      ASSERT_EQ(rf, rs) << p << " line " << k;
      ASSERT_EQ(f.seen, s.seen) << p << " line " << k << ": " << check::show(line);
      EXPECT_EQ(fast_fa->pos_qorf, plain_fa->pos_qorf);
      EXPECT_EQ(fast_fa->mstart_qorf, plain_fa->mstart_qorf);
      EXPECT_EQ(fast_fa->mfinish_qorf, plain_fa->mfinish_qorf);
    }
    qorfdestroy(ctx(), env_, fast_fa);
    qorfdestroy(ctx(), plain, plain_fa);
  }
  qorxdestroy(ctx(), plain);
}

}  // namespace
}  // namespace qo::regex

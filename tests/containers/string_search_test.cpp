// The string searcher: a table of streams, the skip table, the window test,
// random cross-checks against std::search and a naive case-blind search
// (streams served in chunks of random size), qousget/qousset and the
// case-blind table under each character set, and the allocation sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/fault_hooks.h"

namespace {

using qo::test::FaultHooks;
using qo::test::ScopedEnv;

// A stream served from a list of chunks, the way a buffered source hands
// out its buffer one refill at a time.
struct ChunkedStream {
  std::vector<std::string> chunks;
  size_t chunk = 0;
  size_t pos = 0;
  long reads = 0;

  static int32_t read(qoxctx *, uintptr_t arg) {
    auto *s = reinterpret_cast<ChunkedStream *>(arg);
    ++s->reads;
    while (s->chunk < s->chunks.size() && s->pos == s->chunks[s->chunk].size()) {
      ++s->chunk;
      s->pos = 0;
    }
    if (s->chunk == s->chunks.size()) return 0;
    return static_cast<unsigned char>(s->chunks[s->chunk][s->pos++]);
  }
};

// Cuts text into chunks of 1 ... max_chunk bytes.
ChunkedStream chunked(const std::string &text, std::mt19937 &rng, size_t max_chunk) {
  ChunkedStream s;
  for (size_t i = 0; i < text.size();) {
    const size_t n = std::min(text.size() - i, 1 + rng() % max_chunk);
    s.chunks.push_back(text.substr(i, n));
    i += n;
  }
  return s;
}

ChunkedStream whole(const std::string &text) { return ChunkedStream{{text}}; }

struct Found {
  std::vector<uint32_t> offsets;
  size_t stop_after = 0;  // 0 = never stop

  static int32_t add(qoxctx *, uintptr_t arg, uint32_t offset, uint32_t) {
    auto *f = reinterpret_cast<Found *>(arg);
    f->offsets.push_back(offset);
    return f->stop_after != 0 && f->offsets.size() == f->stop_after;
  }
};

// Runs a whole search of pattern over stream; the searcher's match function
// is set first when fn is not null.
std::vector<uint32_t> search(qoxctx *ctx, const std::string &pattern, ChunkedStream &stream,
                             qousmatchfn fn = nullptr, uint32_t extra_mask = 0) {
  qous *s = qouscreate(ctx, pattern.data(), static_cast<uint32_t>(pattern.size()),
                       ChunkedStream::read, reinterpret_cast<uintptr_t>(&stream));
  EXPECT_NE(s, nullptr);
  if (!s) return {};
  if (fn || extra_mask) {
    qousattr a = {(fn ? QOUSATTR_MATCH : 0u) | extra_mask, fn, 0};
    EXPECT_EQ(qousset(ctx, s, &a), 0u);
  }
  Found f;
  const int32_t n = qoussearch(ctx, s, Found::add, reinterpret_cast<uintptr_t>(&f));
  EXPECT_EQ(static_cast<size_t>(n), f.offsets.size());
  qousdestroy(ctx, s);
  return f.offsets;
}

// Leftmost, non-overlapping matches under eq: what the searcher must find.
template <class Eq>
std::vector<uint32_t> naive(const std::string &text, const std::string &pattern, Eq eq) {
  std::vector<uint32_t> out;
  // The stream ends at its first NUL byte.
  const std::string t = text.substr(0, text.find('\0'));
  auto it = t.begin();
  for (;;) {
    it = std::search(it, t.end(), pattern.begin(), pattern.end(), eq);
    if (it == t.end()) return out;
    out.push_back(static_cast<uint32_t>(it - t.begin()));
    it += static_cast<std::ptrdiff_t>(pattern.size());
  }
}

std::vector<uint32_t> naive(const std::string &text, const std::string &pattern) {
  return naive(text, pattern, std::equal_to<char>());
}

// Byte equality through a caller's function.
int32_t exact_by_call(qoxctx *, uintptr_t, uint32_t a, uint32_t b) {
  return (a & 0xFF) == (b & 0xFF);
}

class Search : public ::testing::Test {
 protected:
  qo::test::ContextPtr ctx_ = qo::test::make_context();
};

TEST_F(Search, Streams) {
  struct Case {
    const char *pattern;
    std::string stream;
    std::vector<uint32_t> offsets;
  };
  const Case cases[] = {
      {"abc", "xabcabc", {1, 4}},
      {"aa", "aaaa", {0, 2}},           // matches never overlap
      {"aa", "aaa", {0}},
      {"abcd", "abc", {}},              // shorter than the pattern
      {"abc", "", {}},
      {"abc", "abc", {0}},              // the stream is the pattern
      {"x", "axbxxc", {1, 3, 4}},
      {"abab", "abababab", {0, 4}},
      {"aab", "aaab", {1}},             // a mismatch just before the match
      {"needle", "haystack with a needle and a needle", {16, 29}},
      {"ab", std::string("ab\0ab", 5), {0}},  // a NUL byte ends the stream
      {"\xff\x80", "\x7f\xff\x80\xff\x80", {1, 3}},
  };
  for (const Case &c : cases) {
    ChunkedStream s = whole(c.stream);
    EXPECT_EQ(search(ctx_.get(), c.pattern, s), c.offsets) << c.pattern << " in " << c.stream;
  }
}

TEST_F(Search, CallbackStopsTheSearch) {
  ChunkedStream stream = whole("abcabcabc");
  qous *s = qouscreate(ctx_.get(), "abc", 3, ChunkedStream::read,
                       reinterpret_cast<uintptr_t>(&stream));
  Found f;
  f.stop_after = 2;
  EXPECT_EQ(qoussearch(ctx_.get(), s, Found::add, reinterpret_cast<uintptr_t>(&f)), 2);
  EXPECT_EQ(f.offsets, (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(stream.reads, 6);  // nothing read past the match that stopped it
  qousdestroy(ctx_.get(), s);
}

TEST_F(Search, WithoutCallbackOrReaderCounts) {
  ChunkedStream stream = whole("xabcabc");
  qous *s = qouscreate(ctx_.get(), "abc", 3, ChunkedStream::read,
                       reinterpret_cast<uintptr_t>(&stream));
  EXPECT_EQ(qoussearch(ctx_.get(), s, nullptr, 0), 2);
  qousdestroy(ctx_.get(), s);
  // Without a reader the stream is empty.
  s = qouscreate(ctx_.get(), "abc", 3, nullptr, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qoussearch(ctx_.get(), s, nullptr, 0), 0);
  qousdestroy(ctx_.get(), s);
}

TEST_F(Search, EmptyPatternIsRefused) {
  FaultHooks hooks;
  qoxattr a = hooks.attr();
  auto ctx = qo::test::make_context(&a);
  const size_t base = hooks.live_blocks();
  EXPECT_EQ(qouscreate(ctx.get(), "abc", 0, ChunkedStream::read, 0), nullptr);
  EXPECT_EQ(qoxercode(ctx.get()), QOUS_EMPTY);
  qoxerclear(ctx.get());
  EXPECT_EQ(qouscreate(ctx.get(), nullptr, 3, ChunkedStream::read, 0), nullptr);
  EXPECT_EQ(qoxercode(ctx.get()), QOUS_EMPTY);
  EXPECT_EQ(hooks.live_blocks(), base);
}

TEST_F(Search, SkipTable) {
  qous *s = qouscreate(ctx_.get(), "abcab", 5, ChunkedStream::read, 0);
  ASSERT_NE(s, nullptr);
  for (int b = 0; b < 256; ++b) {
    const uint32_t expected = b == 'a' ? 1 : b == 'b' ? 0 : b == 'c' ? 2 : 5;
    EXPECT_EQ(s->skip_qous[b], expected) << b;
  }
  EXPECT_EQ(s->patlen_qous, 5u);
  EXPECT_EQ(s->reserved_qous, 0u);
  qousattr a = {QOUSATTR_MATCH, nullptr, 7};
  EXPECT_EQ(qousget(ctx_.get(), s, &a), 0u);
  EXPECT_EQ(a.match_qousattr, qousscmatch);
  EXPECT_EQ(a.matcharg_qousattr, 0u);
  qousdestroy(ctx_.get(), s);
}

TEST_F(Search, WindowTest) {
  qous *s = qouscreate(ctx_.get(), "abcd", 4, ChunkedStream::read, 0);
  ASSERT_NE(s, nullptr);
  struct Case {
    const char *window;
    uint32_t start;
    uint32_t shift;
  };
  const Case cases[] = {
      {"abcd", 0, 0},
      {"cdab", 2, 0},  // circular: the oldest byte is at the start
      {"dabc", 1, 0},
      {"abce", 0, 4},  // e is not in the pattern
      {"abcc", 0, 1},  // c lies one before the end of the pattern
      {"abca", 0, 3},
      {"xbcd", 0, 1},  // x differs at i = 0: 4 - 3
      {"dbcd", 0, 1},  // d differs at i = 0: 0 - 3 is below 1
      {"bcdx", 3, 1},  // the same window, wrapped
  };
  for (const Case &c : cases)
    EXPECT_EQ(qousmatch(ctx_.get(), s, c.window, c.start, 4), c.shift) << c.window;
  // A table that a caller spoiled gives a shift longer than the window:
  // reported on the standard-error stream, and 0 comes back.
  s->skip_qous[static_cast<unsigned char>('z')] = 9;
  EXPECT_EQ(qousmatch(ctx_.get(), s, "abcz", 0, 4), 0u);
  qousdestroy(ctx_.get(), s);
}

TEST_F(Search, MatchFunctions) {
  EXPECT_TRUE(qousscmatch(ctx_.get(), 0, 'a', 'a'));
  EXPECT_TRUE(qousscmatch(ctx_.get(), 0, 0x141, 'A'));  // only the low bytes count
  EXPECT_FALSE(qousscmatch(ctx_.get(), 0, 'a', 'A'));
  EXPECT_TRUE(qousicmatch(ctx_.get(), 0, 'a', 'A'));
  EXPECT_TRUE(qousicmatch(ctx_.get(), 0, 0xE9, 0xC9));  // e acute in ISO-8859-1
  EXPECT_FALSE(qousicmatch(ctx_.get(), 0, 'a', 'b'));
}

// Random patterns over random texts on small alphabets, so that matches,
// near-misses and repeats are common; the text arrives in chunks of random
// size, so matches lie across chunk boundaries and across the point where
// the circular window wraps.
TEST_F(Search, AgreesWithStdSearch) {
  std::mt19937 rng(20240401);
  const std::string alphabets[] = {"ab", "abc", "abcdefgh", "a\x01\xfe\x80"};
  for (int round = 0; round < 3000; ++round) {
    const std::string &abc = alphabets[round % 4];
    std::string pattern(1 + rng() % 9, 'a');
    for (char &c : pattern) c = abc[rng() % abc.size()];
    std::string text(rng() % 200, 'a');
    for (char &c : text) c = abc[rng() % abc.size()];
    const std::vector<uint32_t> expected = naive(text, pattern);
    ChunkedStream s = chunked(text, rng, 1 + round % 17);
    ASSERT_EQ(search(ctx_.get(), pattern, s), expected)
        << "pattern " << pattern << " text " << text;
    // A caller's function goes through the window tests one call at a time.
    ChunkedStream t = chunked(text, rng, 1 + round % 13);
    ASSERT_EQ(search(ctx_.get(), pattern, t, exact_by_call), expected)
        << "pattern " << pattern << " text " << text;
  }
}

TEST_F(Search, LongPatternsAndStreams) {
  std::mt19937 rng(7);
  std::string text(200000, 'a');
  for (char &c : text) c = "abcd"[rng() % 4];
  for (size_t len : {17u, 64u, 300u, 5000u}) {
    // Plant copies of a pattern taken from the text itself.
    const std::string pattern = text.substr(1000, len);
    std::string t = text;
    for (size_t at : {size_t{50000}, size_t{120000}, t.size() - len}) t.replace(at, len, pattern);
    ChunkedStream s = chunked(t, rng, 4096);
    EXPECT_EQ(search(ctx_.get(), pattern, s), naive(t, pattern)) << len;
  }
}

// Patterns around the 64 bytes a machine word follows, over texts made of
// pieces of the pattern, so that the last 64 bytes often match while the
// bytes before them do not, and matches overlap or touch.
TEST_F(Search, PatternsAroundAWordAgreeWithStdSearch) {
  std::mt19937 rng(64);
  for (int round = 0; round < 400; ++round) {
    const size_t lengths[] = {1, 2, 63, 64, 65, 66, 100, 129};
    std::string pattern(lengths[round % 8], 'a');
    for (char &c : pattern) c = "ab"[rng() % 5 == 0];
    std::string text;
    while (text.size() < 600) {
      const size_t from = rng() % pattern.size();
      text += pattern.substr(from, 1 + rng() % (pattern.size() - from));
      if (rng() % 4 == 0) text += "ab"[rng() % 2];
    }
    ChunkedStream s = chunked(text, rng, 1 + round % 29);
    ASSERT_EQ(search(ctx_.get(), pattern, s), naive(text, pattern))
        << "pattern " << pattern << " text " << text;
  }
}

// A callback that stops the search at any match has caused the reads of the
// bytes up to that match's end, and not one more.
TEST_F(Search, StoppingCallbackSawNoReadAhead) {
  std::mt19937 rng(11);
  for (size_t len : {1u, 3u, 8u, 64u, 65u, 90u}) {
    std::string pattern(len, 'a');
    for (char &c : pattern) c = "ab"[rng() % 2];
    std::string text;
    for (int i = 0; i < 40; ++i) text += pattern.substr(0, 1 + rng() % len) + "ba"[rng() % 2];
    const std::vector<uint32_t> all = naive(text, pattern);
    ASSERT_FALSE(all.empty() && len < 8) << len;
    for (size_t k = 1; k <= all.size(); ++k) {
      ChunkedStream stream = chunked(text, rng, 7);
      qous *s = qouscreate(ctx_.get(), pattern.data(), static_cast<uint32_t>(len),
                           ChunkedStream::read, reinterpret_cast<uintptr_t>(&stream));
      Found f;
      f.stop_after = k;
      EXPECT_EQ(qoussearch(ctx_.get(), s, Found::add, reinterpret_cast<uintptr_t>(&f)),
                static_cast<int32_t>(k));
      EXPECT_EQ(stream.reads, static_cast<long>(all[k - 1] + len)) << len << " stop at " << k;
      qousdestroy(ctx_.get(), s);
    }
  }
}

// Every pattern length the machine-word automaton serves, and a few past
// it, over random texts of small alphabets with copies of the pattern
// planted (touching, overlapping, cut short): the matches are those of
// std::search, and a callback that stops at a match chosen at random has
// caused the reads up to that match's end and no more.
TEST_F(Search, EveryLengthUpTo70AgreesWithStdSearchAndStops) {
  std::mt19937 rng(1970);
  const std::string alphabets[] = {"ab", "abc", "a b\xff"};
  for (size_t len = 1; len <= 70; ++len) {
    for (int round = 0; round < 6; ++round) {
      const std::string &abc = alphabets[round % 3];
      std::string pattern(len, 'a');
      for (char &c : pattern) c = abc[rng() % abc.size()];
      std::string text;
      while (text.size() < 4 * len + 200) {
        switch (rng() % 4) {
          case 0: text += pattern; break;
          case 1: text += pattern.substr(0, 1 + rng() % len); break;
          case 2: text += pattern.substr(rng() % len); break;
          default: text += abc[rng() % abc.size()]; break;
        }
      }
      const std::vector<uint32_t> all = naive(text, pattern);
      SCOPED_TRACE("length " + std::to_string(len) + " pattern " + pattern + " text " + text);
      ChunkedStream whole_stream = chunked(text, rng, 1 + rng() % 40);
      ASSERT_EQ(search(ctx_.get(), pattern, whole_stream), all);
      if (all.empty()) continue;
      const size_t k = 1 + rng() % all.size();
      ChunkedStream stream = chunked(text, rng, 1 + rng() % 40);
      qous *s = qouscreate(ctx_.get(), pattern.data(), static_cast<uint32_t>(len),
                           ChunkedStream::read, reinterpret_cast<uintptr_t>(&stream));
      ASSERT_NE(s, nullptr);
      Found f;
      f.stop_after = k;
      EXPECT_EQ(qoussearch(ctx_.get(), s, Found::add, reinterpret_cast<uintptr_t>(&f)),
                static_cast<int32_t>(k));
      EXPECT_EQ(f.offsets, std::vector<uint32_t>(all.begin(), all.begin() + k));
      EXPECT_EQ(stream.reads, static_cast<long>(all[k - 1] + len)) << "stop at " << k;
      qousdestroy(ctx_.get(), s);
    }
  }
}

// Lowered skip entries only test more windows: every match is still found.
// Raised ones skip windows, and the byte comparison then misses the same
// matches as a caller's function that compares the same bytes.
TEST_F(Search, AlteredSkipTables) {
  std::mt19937 rng(23);
  for (int round = 0; round < 600; ++round) {
    std::string pattern(1 + rng() % 8, 'a');
    for (char &c : pattern) c = "abc"[rng() % 3];
    std::string text(rng() % 150, 'a');
    for (char &c : text) c = "abcd"[rng() % 4];
    const bool raise = round % 2 != 0;
    auto run = [&](qousmatchfn fn) {
      ChunkedStream stream = chunked(text, rng, 1 + round % 11);
      qous *s = qouscreate(ctx_.get(), pattern.data(), static_cast<uint32_t>(pattern.size()),
                           ChunkedStream::read, reinterpret_cast<uintptr_t>(&stream));
      std::mt19937 table_rng(static_cast<unsigned>(round));  // the same table for both runs
      for (const char b : std::string("abcd")) {
        uint32_t &e = s->skip_qous[static_cast<uint8_t>(b)];
        if (raise)
          e += table_rng() % (pattern.size() + 1 - e);
        else
          e -= table_rng() % (e + 1);
      }
      qousattr a = {QOUSATTR_MATCH, fn, 0};
      EXPECT_EQ(qousset(ctx_.get(), s, &a), 0u);
      Found f;
      qoussearch(ctx_.get(), s, Found::add, reinterpret_cast<uintptr_t>(&f));
      qousdestroy(ctx_.get(), s);
      return f.offsets;
    };
    const std::vector<uint32_t> got = run(qousscmatch);
    ASSERT_EQ(got, raise ? run(exact_by_call) : naive(text, pattern))
        << "pattern " << pattern << " text " << text;
  }
}

// Case behaviour under each character set.
class SearchCharset : public ::testing::TestWithParam<const char *> {
 protected:
  ScopedEnv env_{"QO_CHARSET", GetParam()};
  qo::test::ContextPtr ctx_ = qo::test::make_context();
  const nlscs *cs() const { return ctx_->charset_qoxctx; }
};

INSTANTIATE_TEST_SUITE_P(Sets, SearchCharset,
                         ::testing::Values(NLS_CSNAME_LATIN1, NLS_CSNAME_UTF8, NLS_CSNAME_SHIFT));

// A caller's case-blind comparison of ASCII letters.
int32_t ascii_caseblind(qoxctx *, uintptr_t, uint32_t a, uint32_t b) {
  auto fold = [](uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  return fold(a & 0xFF) == fold(b & 0xFF);
}

TEST_P(SearchCharset, CaseBlindFunction) {
  ChunkedStream s = whole("xABCyabcz");
  const std::vector<uint32_t> found = search(ctx_.get(), "abc", s, qousicmatch);
  if (cs()->sbyte_nlscs)
    EXPECT_EQ(found, (std::vector<uint32_t>{1, 5}));
  else
    EXPECT_TRUE(found.empty());  // never equal in a multibyte set
  // The case-sensitive search is the same bytes in every set.
  ChunkedStream t = whole("xABCyabcz");
  EXPECT_EQ(search(ctx_.get(), "abc", t), (std::vector<uint32_t>{5}));
}

// Only the single-byte set has a case-blind qousicmatch: cross-check it
// against a naive search under the set's upper-case map over every byte.
TEST_P(SearchCharset, CaseBlindAgreesWithNaive) {
  std::mt19937 rng(99);
  const uint8_t *upper = cs()->upper_nlscs;
  const std::string letters = "aAbB\xe9\xc9\xff\xdf";
  for (int round = 0; round < 1500; ++round) {
    std::string pattern(1 + rng() % 6, 'a');
    for (char &c : pattern) c = letters[rng() % letters.size()];
    std::string text(rng() % 120, 'a');
    for (char &c : text)
      c = round % 2 ? letters[rng() % letters.size()] : static_cast<char>(1 + rng() % 255);
    ChunkedStream s = chunked(text, rng, 1 + round % 9);
    const std::vector<uint32_t> got = search(ctx_.get(), pattern, s, qousicmatch);
    if (!cs()->sbyte_nlscs) {
      ASSERT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got, naive(text, pattern, [&](char a, char b) {
                return upper[static_cast<uint8_t>(a)] == upper[static_cast<uint8_t>(b)];
              })) << "pattern " << pattern << " text " << text;
  }
}

// With QOUSATTR_CASEBLIND a caller's own case-blind function finds what a
// naive search finds, in every set.
TEST_P(SearchCharset, CaseBlindTableServesCallerFunction) {
  std::mt19937 rng(5);
  for (int round = 0; round < 1500; ++round) {
    std::string pattern(1 + rng() % 7, 'a');
    for (char &c : pattern) c = "abcABC"[rng() % 6];
    std::string text(rng() % 150, 'a');
    for (char &c : text) c = "abcABCx"[rng() % 7];
    ChunkedStream s = chunked(text, rng, 1 + round % 13);
    ASSERT_EQ(search(ctx_.get(), pattern, s, ascii_caseblind, QOUSATTR_CASEBLIND),
              naive(text, pattern, [](char a, char b) {
                return ascii_caseblind(nullptr, 0, static_cast<uint8_t>(a),
                                       static_cast<uint8_t>(b)) != 0;
              }))
        << "pattern " << pattern << " text " << text;
  }
}

TEST_P(SearchCharset, CaseBlindTableEntries) {
  // "a" then e acute in the set's own encoding.
  const bool utf8 = cs()->id_nlscs == NLS_CS_UTF8;
  const std::string pattern = utf8 ? "a\xc3\xa9" : "a\xe9";
  qous *s = qouscreate(ctx_.get(), pattern.data(), static_cast<uint32_t>(pattern.size()),
                       ChunkedStream::read, 0);
  ASSERT_NE(s, nullptr);
  const uint32_t before_A = s->skip_qous['A'];
  EXPECT_EQ(before_A, pattern.size());
  qousattr a = {QOUSATTR_CASEBLIND, nullptr, 0};
  ASSERT_EQ(qousset(ctx_.get(), s, &a), 0u);
  const uint32_t last = static_cast<uint32_t>(pattern.size()) - 1;
  EXPECT_EQ(s->skip_qous['a'], last);
  EXPECT_EQ(s->skip_qous['A'], last);
  if (utf8) {
    EXPECT_EQ(s->skip_qous[0xC3], 1u);
    EXPECT_EQ(s->skip_qous[0xA9], 0u);
    EXPECT_EQ(s->skip_qous[0x89], 0u);  // the last byte of E acute
  } else {
    EXPECT_EQ(s->skip_qous[0xE9], 0u);
    EXPECT_EQ(s->skip_qous[0xC9], 0u);
  }
  // The function was not part of the mask: it stays.
  qousattr g = {QOUSATTR_MATCH, nullptr, 0};
  qousget(ctx_.get(), s, &g);
  EXPECT_EQ(g.match_qousattr, qousscmatch);
  qousdestroy(ctx_.get(), s);
}

class SearchSet : public Search {
 protected:
  void SetUp() override {
    s_ = qouscreate(ctx_.get(), pattern_, sizeof pattern_ - 1, ChunkedStream::read, 0);
    ASSERT_NE(s_, nullptr);
    std::memcpy(table_, s_->skip_qous, sizeof table_);
  }
  void TearDown() override { qousdestroy(ctx_.get(), s_); }
  void expect_unchanged() {
    EXPECT_EQ(std::memcmp(table_, s_->skip_qous, sizeof table_), 0);
    EXPECT_EQ(s_->match_qous, qousscmatch);
    EXPECT_EQ(s_->matcharg_qous, 0u);
  }
  const char pattern_[4] = "aBc";
  qous *s_ = nullptr;
  uint32_t table_[256] = {};
};

TEST_F(SearchSet, NullSearcherAndFunction) {
  qousattr a = {QOUSATTR_MATCH, qousicmatch, 0};
  EXPECT_EQ(qousset(ctx_.get(), nullptr, &a), QOUS_NOSEARCHER);
  EXPECT_EQ(qousget(ctx_.get(), nullptr, &a), QOUS_NOSEARCHER);
  EXPECT_EQ(qoxercode(ctx_.get()), QOUS_NOSEARCHER);
  a.match_qousattr = nullptr;
  EXPECT_EQ(qousset(ctx_.get(), s_, &a), QOUS_NOFUNCTION);
  EXPECT_EQ(qoxercode(ctx_.get()), QOUS_NOFUNCTION);
  expect_unchanged();
  EXPECT_EQ(qousset(ctx_.get(), s_, nullptr), 0u);
  EXPECT_EQ(qousget(ctx_.get(), s_, nullptr), 0u);
}

TEST_F(SearchSet, StoresFunctionAndArgument) {
  qousattr a = {QOUSATTR_MATCH, ascii_caseblind, 42};
  ASSERT_EQ(qousset(ctx_.get(), s_, &a), 0u);
  qousattr g = {QOUSATTR_MATCH, nullptr, 0};
  qousget(ctx_.get(), s_, &g);
  EXPECT_EQ(g.match_qousattr, ascii_caseblind);
  EXPECT_EQ(g.matcharg_qousattr, 42u);
  // Another function without the case-blind bit leaves the table alone.
  EXPECT_EQ(std::memcmp(table_, s_->skip_qous, sizeof table_), 0);
  // qousicmatch brings the other-case entries; the pattern's own stay.
  a = {QOUSATTR_MATCH, qousicmatch, 0};
  ASSERT_EQ(qousset(ctx_.get(), s_, &a), 0u);
  EXPECT_EQ(s_->skip_qous['a'], 2u);
  EXPECT_EQ(s_->skip_qous['A'], 2u);
  EXPECT_EQ(s_->skip_qous['b'], 1u);
  EXPECT_EQ(s_->skip_qous['B'], 1u);
  EXPECT_EQ(s_->skip_qous['C'], 0u);
}

// A NUL byte stops the runtime's case copies short: the table cannot be
// made, and the searcher keeps its function and table.
TEST_F(Search, CaseTableWithNulByteIsRefused) {
  const char pattern[] = {'a', '\0', 'b'};
  qous *s = qouscreate(ctx_.get(), pattern, 3, ChunkedStream::read, 0);
  ASSERT_NE(s, nullptr);
  uint32_t table[256];
  std::memcpy(table, s->skip_qous, sizeof table);
  qousattr a = {QOUSATTR_MATCH, qousicmatch, 0};
  EXPECT_EQ(qousset(ctx_.get(), s, &a), QOUS_CASETABLE);
  EXPECT_EQ(qoxercode(ctx_.get()), QOUS_CASETABLE);
  EXPECT_EQ(s->match_qous, qousscmatch);
  EXPECT_EQ(std::memcmp(table, s->skip_qous, sizeof table), 0);
  a = {QOUSATTR_CASEBLIND, nullptr, 0};
  EXPECT_EQ(qousset(ctx_.get(), s, &a), QOUS_CASETABLE);
  qousdestroy(ctx_.get(), s);
}

// Every allocating path, failing its Nth allocation for N = 1, 2, ... until
// it succeeds: nothing leaks, the newest code says why, and a failed
// qousset leaves the searcher as it was.
TEST(SearchFaults, Sweep) {
  bool created = false, searched = false, set = false;
  for (long n = 1; !(created && searched && set); ++n) {
    ASSERT_LT(n, 20);
    FaultHooks hooks;
    qoxattr a = hooks.attr();
    qoxctx *ctx = qoxcreate(&a);
    ASSERT_NE(ctx, nullptr);
    const size_t base = hooks.live_blocks();
    ChunkedStream stream = whole("xaBcabc");
    hooks.fail_at(n);
    qous *s = qouscreate(ctx, "abc", 3, ChunkedStream::read, reinterpret_cast<uintptr_t>(&stream));
    if (!s) {
      EXPECT_EQ(qoxercode(ctx), QOXNM_ALLOC);
    } else {
      created = true;
      uint32_t table[256];
      std::memcpy(table, s->skip_qous, sizeof table);
      qousattr attr = {QOUSATTR_MATCH, qousicmatch, 0};
      const uint32_t rc = qousset(ctx, s, &attr);
      if (rc != 0) {
        EXPECT_EQ(rc, QOXNM_ALLOC);
        EXPECT_EQ(qoxercode(ctx), QOXNM_ALLOC);
        EXPECT_EQ(s->match_qous, qousscmatch);
        EXPECT_EQ(std::memcmp(table, s->skip_qous, sizeof table), 0);
      } else {
        set = true;
        const int32_t count = qoussearch(ctx, s, nullptr, 0);
        if (hooks.fired()) {
          EXPECT_EQ(count, 0);  // no window: nothing searched
          EXPECT_EQ(qoxercode(ctx), QOXNM_ALLOC);
        } else {
          searched = true;
          EXPECT_EQ(count, 2);
        }
      }
      qousdestroy(ctx, s);
    }
    EXPECT_EQ(hooks.live_blocks(), base) << "failing allocation " << n;
    qoxdestroy(ctx);
  }
}

// A caller's allocate hook need not report its failures; qousset still
// returns a code then.
TEST(SearchFaults, SilentHookStillGivesACode) {
  FaultHooks hooks;
  hooks.set_push_on_failure(false);
  qoxattr a = hooks.attr();
  qoxctx *ctx = qoxcreate(&a);
  qous *s = qouscreate(ctx, "abc", 3, ChunkedStream::read, 0);
  ASSERT_NE(s, nullptr);
  hooks.fail_at(1);
  qousattr attr = {QOUSATTR_CASEBLIND, nullptr, 0};
  EXPECT_EQ(qousset(ctx, s, &attr), QOXNM_ALLOC);
  qousdestroy(ctx, s);
  qoxdestroy(ctx);
}

}  // namespace

// The generic reader and the character-by-character comparison, in every
// form under every character set.  The reference for where characters end
// is the runtime's own iterator.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "nls/liz_support.h"

namespace qo::test {
namespace {

using GenericReader = CharsetTest;

// The reader's words keep their order: an iterator, then form, index, bytes
// consumed, text and limit.
static_assert(offsetof(lizgrd, it_lizgrd) == 0);
static_assert(offsetof(lizgrd, form_lizgrd) == sizeof(nlsiter));
static_assert(offsetof(lizgrd, index_lizgrd) > offsetof(lizgrd, form_lizgrd));
static_assert(offsetof(lizgrd, consumed_lizgrd) > offsetof(lizgrd, index_lizgrd));
static_assert(offsetof(lizgrd, text_lizgrd) > offsetof(lizgrd, consumed_lizgrd));
static_assert(offsetof(lizgrd, limit_lizgrd) > offsetof(lizgrd, text_lizgrd));

const std::u32string kTexts[] = {
    U"abc",
    std::u32string{U'a', kWideUpper, U'b'},
    std::u32string{kWideUpper, kWideLower},
    std::u32string{U'x', kWideLetter, kWideLetter, U'y', kWidePunct},
    std::u32string{kWideDigit},
    U"",
};

// Reads the whole text; the codes delivered.
std::vector<uint32_t> read_all(const Charset &set, lizgrd *rd) {
  std::vector<uint32_t> got;
  uint32_t c = 0;
  while (lizggnc(set.cs(), set.env(), rd, &c) == 0) {
    got.push_back(c);
    EXPECT_EQ(rd->index_lizgrd, static_cast<int32_t>(got.size()) - 1);
  }
  return got;
}

TEST_P(GenericReader, DeliversEveryCharacterAndCountsEveryByte) {
  for (const std::u32string &s : kTexts) {
    for (int32_t form : kForms) {
      const Text t(set(), s, form);
      lizgrd rd;
      ASSERT_EQ(lizginit(cs(), env(), &rd, t.ptr(), t.len(), form, 0), 0);
      EXPECT_EQ(rd.index_lizgrd, -1);
      EXPECT_EQ(read_all(set(), &rd), set().codes(s)) << "form " << form;
      // An iterator has already stepped over the shift bytes it started on.
      const int32_t before =
          form == LIZ_FORM_ITER ? static_cast<int32_t>(t.iter()->pos_nlsiter - t.bytes()) : 0;
      EXPECT_EQ(rd.consumed_lizgrd, t.len() - before) << "form " << form;
      uint32_t c = 7;
      EXPECT_EQ(lizggnc(cs(), env(), &rd, &c), 1) << "the end stays the end";
      EXPECT_EQ(c, 0u);
    }
  }
}

TEST_P(GenericReader, MeasuredTextsEndAtTheirZeroCharacter) {
  for (const std::u32string &s : kTexts) {
    for (int32_t form : kForms) {
      std::u32string z = s;
      z.push_back(0);  // a zero character, then more
      z += U"q";
      const Text t(set(), z, form, true);
      lizgrd rd;
      lizginit(cs(), env(), &rd, t.ptr(), LIZ_MEASURE, form, 0);
      EXPECT_EQ(read_all(set(), &rd), set().codes(s)) << "form " << form;
    }
  }
}

TEST_P(GenericReader, SkipsWholeCharacters) {
  const std::u32string s = {U'a', kWideUpper, kWideLower, U'b'};
  const std::vector<uint32_t> codes = set().codes(s);
  for (int32_t form : kForms) {
    const Text t(set(), s, form);
    for (int32_t skip = 0; skip <= 5; ++skip) {
      lizgrd rd;
      const int32_t r = lizginit(cs(), env(), &rd, t.ptr(), t.len(), form, skip);
      EXPECT_EQ(r, skip > 4 ? 1 : 0) << "skip " << skip;
      uint32_t c = 0;
      if (skip < 4) {
        ASSERT_EQ(lizggnc(cs(), env(), &rd, &c), 0);
        EXPECT_EQ(c, codes[static_cast<size_t>(skip)]) << "form " << form << " skip " << skip;
      }
    }
  }
}

// A limit inside one of an iterator's characters ends the text before it;
// the bytes consumed never pass the limit.  A character ends at its last
// byte, so a closing shift-in beyond the limit does not hold it back.  A
// byte string is the bytes its length gives: a character cut there is broken
// and reads as the runtime reads it.
TEST_P(GenericReader, LimitNeverCutsACharacter) {
  const std::u32string s = {U'a', kWideUpper, kWideLower, U'b', kWideLetter};
  const Text t(set(), s, LIZ_FORM_ITER);
  // Where each character ends, by the runtime's count.
  const int32_t lead = static_cast<int32_t>(t.iter()->pos_nlsiter - t.bytes());
  std::vector<int32_t> ends;
  for (int32_t n = 1; n <= static_cast<int32_t>(s.size()); ++n)
    ends.push_back(lead + nls_iter_bytes(t.iter(), n));
  for (int32_t limit = 0; limit <= t.len(); ++limit) {
    lizgrd rd;
    lizginit(cs(), env(), &rd, t.iter(), limit, LIZ_FORM_ITER, 0);
    const size_t got = read_all(set(), &rd).size();
    size_t want = 0;
    while (want < ends.size() && ends[want] - lead <= limit) ++want;
    EXPECT_EQ(got, want) << "limit " << limit;
    EXPECT_LE(rd.consumed_lizgrd, limit);

    lizginit(cs(), env(), &rd, t.bytes(), limit, LIZ_FORM_BYTES, 0);
    EXPECT_EQ(read_all(set(), &rd), set().decode(t.bytes(), limit)) << "limit " << limit;
    EXPECT_LE(rd.consumed_lizgrd, limit);
  }
}

TEST_P(GenericReader, ZeroCodeEndsACodeArray) {
  const Text t(set(), std::u32string{U'a', 0, U'b'}, LIZ_FORM_CODES);
  lizgrd rd;
  lizginit(cs(), env(), &rd, t.ptr(), t.len(), LIZ_FORM_CODES, 0);
  EXPECT_EQ(read_all(set(), &rd), std::vector<uint32_t>{'a'});
}

TEST_P(GenericReader, CodeArrayShorterThanAnElementHasEnded) {
  const Text t(set(), U"ab", LIZ_FORM_CODES);
  lizgrd rd;
  lizginit(cs(), env(), &rd, t.ptr(), t.len() - 1, LIZ_FORM_CODES, 0);
  EXPECT_EQ(read_all(set(), &rd).size(), 1u);
}

TEST_P(GenericReader, UnknownFormHasNoCharacters) {
  const Text t(set(), U"abc", LIZ_FORM_BYTES);
  for (int32_t form : {0, 4}) {
    lizgrd rd;
    EXPECT_EQ(lizginit(cs(), env(), &rd, t.ptr(), t.len(), form, 1), 1);
    uint32_t c = 9;
    EXPECT_EQ(lizggnc(cs(), env(), &rd, &c), 1);
    EXPECT_EQ(c, 0u);
  }
}

// An iterator is read from where it stands, through a copy.
TEST_P(GenericReader, IteratorIsReadThroughACopy) {
  const std::u32string s = {kWideUpper, U'b', kWideLower};
  const Text t(set(), s, LIZ_FORM_ITER);
  nls_iter_next(t.iter());
  const nlsiter before = *t.iter();
  lizgrd rd;
  lizginit(cs(), env(), &rd, t.iter(), LIZ_MEASURE, LIZ_FORM_ITER, 0);
  const std::vector<uint32_t> codes = set().codes(s);
  EXPECT_EQ(read_all(set(), &rd), std::vector<uint32_t>(codes.begin() + 1, codes.end()));
  EXPECT_EQ(std::memcmp(&before, t.iter(), sizeof before), 0);
}

TEST(GenericReaderMalformed, BrokenSequencesAreWholeCharacters) {
  Charset utf8(NLS_CSNAME_UTF8);
  const Block b(
      "\xE3\x81"
      "a\xFF",
      4);
  lizgrd rd;
  lizginit(utf8.cs(), utf8.env(), &rd, b.data(), 4, LIZ_FORM_BYTES, 0);
  EXPECT_EQ(read_all(utf8, &rd), (std::vector<uint32_t>{0xFFFD, 'a', 0xFFFD}));
  EXPECT_EQ(rd.consumed_lizgrd, 4);

  Charset shift(NLS_CSNAME_SHIFT);
  const Block s("\x0E\x23\x41\x23\x0F", 5);  // a first byte whose second byte is a shift byte
  lizginit(shift.cs(), shift.env(), &rd, s.data(), 5, LIZ_FORM_BYTES, 0);
  EXPECT_EQ(read_all(shift, &rd), (std::vector<uint32_t>{0x2341, 0xFFFD}));
  EXPECT_EQ(rd.consumed_lizgrd, 5);
}

struct MatchCase {
  std::u32string a, b;
  int32_t mode, result, prefix;
};

TEST_P(GenericReader, MatchInEveryPairOfForms) {
  const MatchCase kCases[] = {
      {U"ABC", U"abc", 4, LIZ_EQUAL, 1},
      {U"ABC", U"abc", LIZ_BYCODE, LIZ_LESS, 0},
      {U"abc", U"ab", 0, LIZ_GREATER, 1},
      {U"ab", U"abc", 0, LIZ_LESS, 0},
      {U"", U"", 0, LIZ_EQUAL, 1},
      {U"", U"a", 0, LIZ_LESS, 0},
      {{kWideUpper, U'x'}, {kWideLower, U'X'}, 0, LIZ_EQUAL, 1},
      {{kWideUpper}, {kWideLower}, LIZ_BYCODE, LIZ_LESS, 0},
      // A large code is folded by the runtime, never through its low byte.
      {{kWideLetter}, U"b", 0, LIZ_GREATER, 0},
      {U"b", {kWideLetter}, 0, LIZ_LESS, 0},
  };
  for (const MatchCase &k : kCases) {
    for (int32_t fa : kForms) {
      for (int32_t fb : kForms) {
        const Text a(set(), k.a, fa);
        const Text b(set(), k.b, fb);
        lizgrd ra;
        lizgrd rb;
        lizginit(cs(), env(), &ra, a.ptr(), a.len(), fa, 0);
        lizginit(cs(), env(), &rb, b.ptr(), b.len(), fb, 0);
        int32_t result = -1;
        int32_t prefix = -1;
        EXPECT_EQ(lizgmatch(cs(), env(), &ra, &rb, 1, k.mode, &result, &prefix), 0);
        EXPECT_EQ(result, k.result) << "forms " << fa << "," << fb << " case " << &k - kCases;
        EXPECT_EQ(prefix, k.prefix) << "forms " << fa << "," << fb << " case " << &k - kCases;
        EXPECT_EQ(ra.index_lizgrd, -1) << "compared on copies";
      }
    }
  }
}

TEST_P(GenericReader, MatchWithoutCopiesMovesTheReaders) {
  const Text a(set(), U"ab", LIZ_FORM_BYTES);
  const Text b(set(), U"abc", LIZ_FORM_BYTES);
  lizgrd ra;
  lizgrd rb;
  lizginit(cs(), env(), &ra, a.ptr(), a.len(), LIZ_FORM_BYTES, 0);
  lizginit(cs(), env(), &rb, b.ptr(), b.len(), LIZ_FORM_BYTES, 0);
  int32_t result = -1;
  lizgmatch(cs(), env(), &ra, &rb, 0, 0, &result, nullptr);
  EXPECT_EQ(result, LIZ_LESS);
  EXPECT_EQ(ra.index_lizgrd, 1);
  EXPECT_EQ(rb.index_lizgrd, 2);
}

QO_INSTANTIATE_CHARSETS(GenericReader);

}  // namespace
}  // namespace qo::test

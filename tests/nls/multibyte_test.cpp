// Measuring, comparing, searching, terminating and concatenating text in
// every form under every character set, with lizscat's allocations failed
// one by one through its allocator table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nls/liz_support.h"

namespace qo::test {
namespace {

using Multibyte = CharsetTest;

// Bytes before an iterator's position (the shift bytes its set-up stepped over).
int32_t lead_of(const Text &t, int32_t form) {
  // Only an iterator text owns an nlsiter; iter() is null for the other forms, so the form is
  // tested first. The answer holds only until the iterator is moved, so take it before any
  // nls_iter_next on the text.
  return form == LIZ_FORM_ITER ? static_cast<int32_t>(t.iter()->pos_nlsiter - t.bytes()) : 0;
}

TEST_P(Multibyte, LengthsInCharactersAndBytes) {
  const std::u32string kTexts[] = {
      U"", U"abc", {U'a', 0xE9, U'b'}, {kWideUpper, kWideLower, U'-', kWideLetter}, {kWideDigit},
  };
  for (const std::u32string &s : kTexts) {
    for (int32_t form : kForms) {
      for (bool measure : {false, true}) {
        const Text t(set(), s, form, measure);
        // LIZ_MEASURE goes only with a text built with its terminator. Without one the count would
        // run past the end of the exactly sized block.
        const int32_t limit = measure ? LIZ_MEASURE : t.len();
        // Starting at -1 shows up a call that leaves its output unwritten, which a start of 0
        // would hide for the empty text.
        int32_t chars = -1;
        int32_t bytes = -1;
        EXPECT_EQ(lizmllen(cs(), env(), t.ptr(), limit, form, &chars), 0);
        EXPECT_EQ(lizmblen(cs(), env(), t.ptr(), limit, form, &bytes), 0);
        EXPECT_EQ(chars, static_cast<int32_t>(s.size())) << "form " << form;
        // Bytes are counted in the form's own spelling and from where the reader stands. In UTF-8
        // "abc" is 3 bytes as a byte string but 12 as a code array; an iterator leaves out the
        // bytes already behind it.
        EXPECT_EQ(bytes, t.len() - lead_of(t, form)) << "form " << form;
      }
    }
  }
}

TEST(MultibyteUtf8, TwoByteMiddleCharacter) {
  Charset utf8(NLS_CSNAME_UTF8);
  int32_t chars = -1;
  int32_t bytes = -1;
  // The b is written as \x62 because a hex escape takes every hex digit after it, so a plain b
  // would join \xA9. The bytes add up as 1 + 2 + 1 = 4.
  const char *const text = "a\xC3\xA9\x62";  // a, e acute, b
  lizmllen(utf8.cs(), utf8.env(), text, LIZ_MEASURE, LIZ_FORM_BYTES, &chars);
  lizmblen(utf8.cs(), utf8.env(), text, LIZ_MEASURE, LIZ_FORM_BYTES, &bytes);
  EXPECT_EQ(chars, 3);
  EXPECT_EQ(bytes, 4);
}

// A limit counts whole characters of an iterator's text; a single-byte set
// counts bytes up to a NUL or the limit.
TEST_P(Multibyte, LengthsUnderALimit) {
  const Text t(set(), {U'a', kWideUpper, U'b'}, LIZ_FORM_ITER);
  const int32_t lead = lead_of(t, LIZ_FORM_ITER);
  // The bytes from the iterator's position to the end of the second character, which is the
  // smallest limit that lets the wide character count.
  const int32_t wide_end = nls_iter_bytes(t.iter(), 2);
  for (int32_t limit = 0; limit <= t.len() - lead; ++limit) {
    int32_t chars = -1;
    int32_t bytes = -1;
    lizmllen(cs(), env(), t.ptr(), limit, LIZ_FORM_ITER, &chars);
    lizmblen(cs(), env(), t.ptr(), limit, LIZ_FORM_ITER, &bytes);
    // In UTF-8 wide_end is 3 and the text has 4 bytes, so limits 0 to 4 give 0, 1, 1, 2 and 3
    // characters. Zero needs its own branch, since it is also below wide_end and would otherwise
    // expect 1.
    const int32_t want = limit == 0 ? 0 : (limit < wide_end ? 1 : (limit < t.len() - lead ? 2 : 3));
    EXPECT_EQ(chars, want) << "limit " << limit;
    // Only a bound is checked, because a limit inside the wide character leaves bytes that belong
    // to no counted character.
    EXPECT_LE(bytes, limit);
  }
}

// The expected result depends on the kind of set. For "abc" against "ab" a single-byte set stops
// after two equal bytes, while a multibyte set goes on and finds the first text longer. An empty
// text is the exception: it sorts below a non-empty one in both, though the common length is 0.
struct CompareCase {
  std::u32string a, b;
  int32_t mode, single, multi;
};

// The last case guards the folding of large codes. In UTF-8 kWideLetter is 0x3042, whose low byte
// 0x42 is 'B'; folding that byte alone would make it equal to 'b', where the whole code is
// greater.
TEST_P(Multibyte, CompareInEveryPairOfForms) {
  const CompareCase kCases[] = {
      // A single-byte set compares the common length only.
      {U"abc", U"ab", 0, LIZ_EQUAL, LIZ_GREATER},
      {U"ab", U"abc", 0, LIZ_EQUAL, LIZ_LESS},
      {U"", U"a", 0, LIZ_LESS, LIZ_LESS},
      {U"a", U"", 0, LIZ_GREATER, LIZ_GREATER},
      {U"", U"", 0, LIZ_EQUAL, LIZ_EQUAL},
      {U"abc", U"ABC", 0, LIZ_EQUAL, LIZ_EQUAL},
      {U"abc", U"ABC", LIZ_BYCODE, LIZ_GREATER, LIZ_GREATER},
      {U"abd", U"abc", 0, LIZ_GREATER, LIZ_GREATER},
      {{kWideUpper, U'z'}, {kWideLower, U'Z'}, 0, LIZ_EQUAL, LIZ_EQUAL},
      {{U'a', kWideLetter}, U"ab", 0, LIZ_GREATER, LIZ_GREATER},
  };
  for (const CompareCase &k : kCases) {
    for (int32_t fa : kForms) {
      for (int32_t fb : kForms) {
        for (bool measure : {false, true}) {
          const Text a(set(), k.a, fa, measure);
          const Text b(set(), k.b, fb, measure);
          int32_t r = -1;
          EXPECT_EQ(lizmcmp(cs(), env(), a.ptr(), measure ? LIZ_MEASURE : a.len(), fa, b.ptr(),
                            measure ? LIZ_MEASURE : b.len(), fb, k.mode, &r),
                    0);
          EXPECT_EQ(r, set().sbyte() ? k.single : k.multi)
              << "case " << &k - kCases << " forms " << fa << "," << fb;
        }
      }
    }
  }
}

// start and index both count characters from the beginning of the text, so a match found from a
// later start is not relative to it. When found is 0, index is not used as an expectation.
struct SearchCase {
  std::u32string text, pattern;
  int32_t start, mode, found, index;
};

// An empty pattern matches at the start itself, and a start that is negative or past the end finds
// nothing. The kWideLetter cases fail if a search looks at low bytes, since 'b' would then match
// too early.
const SearchCase kSearches[] = {
    {U"abcd", U"bc", 0, 0, 1, 1},
    {U"abcd", U"bc", 2, 0, 0, 0},
    {U"abcd", U"d", 0, 0, 1, 3},
    {U"ab", U"abc", 0, 0, 0, 0},
    {U"abcd", U"", 1, 0, 1, 1},
    {U"aBcd", U"bC", 0, 0, 1, 1},
    {U"aBcd", U"bC", 0, LIZ_BYCODE, 0, 0},
    {U"abcd", U"bc", 9, 0, 0, 0},
    {U"abcd", U"bc", -1, 0, 0, 0},
    {{kWideUpper, U'x', kWideLower, U'y'}, {kWideUpper, U'Y'}, 0, 0, 1, 2},
    {{kWideUpper, U'x', kWideLower, U'y'}, {kWideUpper, U'Y'}, 0, LIZ_BYCODE, 0, 0},
    {{kWideLetter, kWideLetter, U'b'}, U"b", 0, 0, 1, 2},
    {{kWideLetter, U'q'}, U"bq", 0, 0, 0, 0},
};

// The byte offset of a match is where its first character starts, as a
// reader counts: the shift bytes before it included.
int32_t offset_of(const Charset &set, const Text &t, int32_t form, int32_t index) {
  if (set.sbyte()) return index;
  if (form == LIZ_FORM_CODES) return index * 4;
  nlsiter it;
  // The walk uses a fresh iterator so that the text's own one stays put. Its set-up returns the
  // leading shift bytes and each step adds the bytes moved. Two kana before a 'b' in UTF-8 give 0
  // + 3 + 3 = 6, against 8 in a code array.
  int32_t off = nls_iter_init(t.bytes(), t.len(), &it, set.cs(), set.env(), 0);
  for (int32_t i = 0; i < index; ++i) off += nls_iter_next(&it);
  return off - lead_of(t, form);
}

TEST_P(Multibyte, SearchInEveryPairOfForms) {
  for (const SearchCase &k : kSearches) {
    for (int32_t ft : kForms) {
      for (int32_t fp : kForms) {
        const Text t(set(), k.text, ft);
        const Text p(set(), k.pattern, fp);
        int32_t found = -1;
        // index goes in as the start and comes out as the place of the match, so it must be set
        // again before each call.
        int32_t index = k.start;
        int32_t offset = -1;
        EXPECT_EQ(lizmsearch(cs(), env(), t.ptr(), t.len(), ft, p.ptr(), p.len(), fp, k.mode,
                             &found, &index, &offset),
                  0);
        const std::string where = "case " + std::to_string(&k - kSearches) + " forms " +
                                  std::to_string(ft) + "," + std::to_string(fp);
        // A single-byte set searches bytes, so its index is a byte index.
        const int32_t want_index =
            set().sbyte() ? static_cast<int32_t>(set().encode(k.text.substr(0, k.index)).size())
                          : k.index;
        EXPECT_EQ(found, k.found) << where;
        if (k.found) {
          EXPECT_EQ(index, want_index) << where;
          EXPECT_EQ(offset, offset_of(set(), t, ft, want_index)) << where;
        } else {
          EXPECT_EQ(index, k.start) << where << ": the start is left alone";
          // Unlike index, the offset is written on a miss: it goes from -1 to 0.
          EXPECT_EQ(offset, 0) << where;
        }
      }
    }
  }
}

TEST_P(Multibyte, Terminate) {
  if (set().sbyte()) {
    for (int32_t form : kForms) {
      Text t(set(), U"abcd", form);
      // The last two arguments are the position and the size, both in bytes. Position 4 of 4
      // leaves no room, so the call returns 1 and the 'd' must survive; position 3 fits and
      // overwrites it.
      EXPECT_EQ(lizmterminate(cs(), env(), t.mut(), form, 4, 4), 1);
      EXPECT_EQ(t.bytes()[3], 'd');
      Text u(set(), U"abcd", form);
      EXPECT_EQ(lizmterminate(cs(), env(), u.mut(), form, 3, 4), 0);
      EXPECT_EQ(u.bytes()[3], 0) << "form " << form;
    }
    return;
  }
  Block codes(8, 0x11);
  // A code array's terminator is a whole four-byte element: 4 + 4 fits in 8 bytes but not in 7.
  // The refused call must not write even part of it, which the 0x11 fill makes visible.
  EXPECT_EQ(lizmterminate(cs(), env(), codes.data(), LIZ_FORM_CODES, 4, 8), 0);
  const unsigned char zero[4] = {};
  EXPECT_EQ(std::memcmp(codes.data() + 4, zero, 4), 0);
  Block seven(7, 0x11);
  EXPECT_EQ(lizmterminate(cs(), env(), seven.data(), LIZ_FORM_CODES, 4, 7), 1);
  EXPECT_EQ(seven.data()[4], 0x11);
  // Multibyte byte strings and iterators are left alone.
  Block bytes(8, 0x11);
  // The status is 0 here too, so it does not tell a caller that a terminator was written.
  EXPECT_EQ(lizmterminate(cs(), env(), bytes.data(), LIZ_FORM_BYTES, 4, 8), 0);
  EXPECT_EQ(bytes.data()[4], 0x11);
}

// An allocator table that fails its nth call and counts live blocks.
struct TableFaults {
  // The counters are static because the table holds plain function pointers, with no argument to
  // carry state.
  static inline long calls = 0;
  static inline long fail_at = 0;
  static inline long live = 0;
  static void reset(long n) {
    // live is not cleared, so a block leaked by one call still shows in later checks. With n at 0
    // nothing fails, as calls is at least 1 when it is compared.
    calls = 0;
    fail_at = n;
  }
  static void *alloc(uint32_t n) {
    if (++calls == fail_at) return nullptr;
    ++live;
    // A request for 0 bytes gets one byte, so that null can only mean failure.
    return std::calloc(1, n ? n : 1);
  }
  static void *realloc(void *p, uint32_t n) {
    // A failed realloc leaves the old block valid and still counted in live; a successful one
    // replaces one block by another, so live does not change either way.
    if (++calls == fail_at) return nullptr;
    return std::realloc(p, n ? n : 1);
  }
  static int32_t free(void *p) {
    if (p) --live;
    std::free(p);
    return 0;
  }
};
const lizutab kFaultTable = {TableFaults::alloc, TableFaults::realloc, TableFaults::free};

// A destination buffer with room to spare: its text, terminated, in a form.
class Room {
 public:
  Room(const Charset &set, const std::u32string &s, int32_t form) : set_(set), form_(form) {
    std::string b;
    if (form == LIZ_FORM_CODES && !set.sbyte()) {
      std::vector<uint32_t> c = set.codes(s);
      b.assign(reinterpret_cast<const char *>(c.data()), c.size() * 4);
    } else {
      b = set.encode(s);
    }
    // The zero fill terminates the text in every form, including the four zero bytes that end a
    // code array, and the rest is space for the appended text.
    block_ = std::make_unique<Block>(size_t{256}, 0);
    std::memcpy(block_->data(), b.data(), b.size());
    len_ = static_cast<int32_t>(b.size());
    if (form == LIZ_FORM_ITER) nls_iter_init(block_->data(), len_, &it_, set.cs(), set.env(), 0);
  }
  void *ptr() { return form_ == LIZ_FORM_ITER ? static_cast<void *>(&it_) : block_->data(); }
  std::vector<uint32_t> codes() const {
    int32_t n = 0;
    // The length is measured afresh because lizscat changes the text and len_ keeps the old size.
    // An iterator's buffer is read as a byte string from its beginning, wherever the iterator
    // stands.
    lizmblen(set_.cs(), set_.env(), block_->data(), LIZ_MEASURE,
             form_ == LIZ_FORM_CODES ? LIZ_FORM_CODES : LIZ_FORM_BYTES, &n);
    if (form_ == LIZ_FORM_CODES && !set_.sbyte()) {
      std::vector<uint32_t> v(static_cast<size_t>(n / 4));
      if (!v.empty()) std::memcpy(v.data(), block_->data(), v.size() * 4);
      return v;
    }
    return set_.decode(block_->data(), n);
  }
  const unsigned char *bytes() const { return block_->data(); }
  const nlsiter &iter() const { return it_; }

 private:
  const Charset &set_;
  int32_t form_;
  std::unique_ptr<Block> block_;
  int32_t len_ = 0;
  nlsiter it_{};
};

// The mode applies to the appended text only: with LIZ_LOWER the destination's upper-case letter
// stays. With LIZ_INITCAP the first appended letter starts a word even when the destination ends
// in a letter.
struct CatCase {
  std::u32string dst, src;
  int32_t mode;
  std::u32string want;
};

TEST_P(Multibyte, ConcatenateInEveryPairOfForms) {
  const CatCase kCases[] = {
      {U"ab", U"cd", 0, U"abcd"},
      {U"", U"cd", LIZ_UPPER, U"CD"},
      {U"ab", U"", 0, U"ab"},
      {{U'x', kWideUpper},
       {kWideUpper, U' ', U'q'},
       LIZ_LOWER,
       {U'x', kWideUpper, kWideLower, U' ', U'q'}},
      {{kWideLower},
       {kWideLower, U'A', U' ', U'b'},
       LIZ_INITCAP,
       {kWideLower, kWideUpper, U'a', U' ', U'B'}},
  };
  for (const CatCase &k : kCases) {
    for (int32_t df : kForms) {
      for (int32_t sf : kForms) {
        Room dst(set(), k.dst, df);
        const Text src(set(), k.src, sf, true);
        TableFaults::reset(0);
        // Equal forms run on the default table and unequal ones on the counting table, so the
        // check of live below has force only for the unequal pairs.
        const lizutab *tab = df == sf ? nullptr : &kFaultTable;
        const std::string where = "case " + std::to_string(&k - kCases) + " forms " +
                                  std::to_string(df) + "<-" + std::to_string(sf);
        EXPECT_EQ(lizscat(cs(), env(), dst.ptr(), df, src.ptr(), sf, k.mode, tab), 0) << where;
        EXPECT_EQ(dst.codes(), set().codes(k.want)) << where;
        EXPECT_EQ(TableFaults::live, 0) << where;
        if (df == LIZ_FORM_ITER) {
          EXPECT_EQ(dst.iter().start_nlsiter, dst.bytes()) << where;
          EXPECT_EQ(dst.iter().len_nlsiter,
                    static_cast<int32_t>(std::strlen(reinterpret_cast<const char *>(dst.bytes()))))
              << where << ": set up again over the whole text";
          EXPECT_EQ(dst.iter().writer_nlsiter, 0) << where;
        }
      }
    }
  }
}

// A multibyte byte-string destination needs a temporary copy, which only a
// table can supply: the default table serves equal forms alone.
TEST_P(Multibyte, ConcatenateWithoutATable) {
  Room dst(set(), U"ab", LIZ_FORM_BYTES);
  const Text src(set(), U"cd", LIZ_FORM_CODES, true);
  const int32_t r =
      lizscat(cs(), env(), dst.ptr(), LIZ_FORM_BYTES, src.ptr(), LIZ_FORM_CODES, 0, nullptr);
  // The refusal must come before anything is written, so the multibyte destination still reads
  // "ab".
  EXPECT_EQ(r, set().sbyte() ? 0 : LIZ_NOALLOC);
  EXPECT_EQ(dst.codes(), set().codes(set().sbyte() ? U"abcd" : U"ab"));
}

// Every allocation of lizscat fails in turn: the status says so and the
// destination and the table's blocks are as they were.
TEST_P(Multibyte, ConcatenateAllocationFailures) {
  if (set().sbyte()) GTEST_SKIP() << "a single-byte set appends in place";
  // In UTF-8 stray bytes read as replacement characters of three bytes, so
  // the first estimate is too small and the buffer must grow.
  const std::string src =
      set().id() == NLS_CS_UTF8 ? "\xFF\xFF\xFFz" : set().encode({kWideUpper, U'z'});
  // Four source bytes turn into 3 * 3 + 1 = 10 bytes of UTF-8. 0xFFFD lies above the placeholder
  // range, so set_code passes it through unchanged.
  const std::u32string want_tail = set().id() == NLS_CS_UTF8
                                       ? std::u32string{0xFFFD, 0xFFFD, 0xFFFD, U'z'}
                                       : std::u32string{kWideUpper, U'z'};
  long n = 1;
  for (;; ++n) {
    // The loop has no end condition of its own; this stops it if lizscat never gets through with
    // fewer than n calls.
    ASSERT_LT(n, 10);
    Room dst(set(), U"ab", LIZ_FORM_BYTES);
    TableFaults::reset(n);
    const int32_t r = lizscat(cs(), env(), dst.ptr(), LIZ_FORM_BYTES, src.c_str(), LIZ_FORM_BYTES,
                              0, &kFaultTable);
    EXPECT_EQ(TableFaults::live, 0) << "call " << n;
    // Fewer calls than n means the planned failure was never reached, so this run had all its
    // memory and must succeed.
    if (TableFaults::calls < n) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(dst.codes(), set().codes(U"ab" + want_tail));
      break;
    }
    EXPECT_EQ(r, LIZ_NOALLOC) << "call " << n;
    EXPECT_EQ(dst.codes(), set().codes(U"ab")) << "call " << n;
  }
  // n ends one above the number of calls: two in UTF-8, where the buffer grows once, and one in
  // the shift set.
  EXPECT_EQ(n, set().id() == NLS_CS_UTF8 ? 3 : 2) << "allocations made";
}

TEST(DefaultAllocator, ZeroFilledBlocksThatGrow) {
  auto *p = static_cast<unsigned char *>(lizualloc(16));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
  p[15] = 7;
  p = static_cast<unsigned char *>(lizurealloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[15], 7);
  EXPECT_EQ(lizufree(p), 0);
  // A zero-size request still yields a block, which has to be freed like any other.
  void *z = lizualloc(0);
  EXPECT_NE(z, nullptr);
  lizufree(z);
}

// This covers the TEST_P cases alone; the plain TEST cases run once and choose their own set, if
// they need one.
QO_INSTANTIATE_CHARSETS(Multibyte);

}  // namespace
}  // namespace qo::test

// Conversions between the three text forms: one table of texts and case
// modes copied between every pair of forms under every character set, a
// sweep over destination sizes proving that a copy never cuts a character
// and always leaves a closed, terminated byte string, and the byte
// primitives, the size estimate and the streaming copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nls/liz_support.h"

namespace qo::test {
namespace {

using Conversions = CharsetTest;

// Bytes a text takes in a destination form.
int32_t bytes_in(const Charset &set, const std::u32string &s, int32_t form) {
  // The count leaves out any terminator. Four-byte codes make a three-letter text 12 bytes long;
  // for a byte string the length is that of the encoding, including any shift bytes.
  if (form == LIZ_FORM_CODES) return static_cast<int32_t>(s.size()) * set.esize();
  return static_cast<int32_t>(set.encode(s).size());
}

// Both texts are given as Unicode characters, so one row serves each character set: the tests
// encode src, and turn want into the set's own codes before comparing.
struct CopyCase {
  std::u32string src;
  int32_t mode;
  std::u32string want;
};

// The rows also fix where LIZ_INITCAP starts a word. An apostrophe and a digit both end one, so
// "o'neil 3rd" gives "O'Neil 3Rd", and capitals further inside a word are lowered. Failure
// messages work out the case number from the row's address, so loops must take the rows by
// reference.
const CopyCase kCopies[] = {
    {U"hello wORLD", LIZ_INITCAP, U"Hello World"},
    {U"hello wORLD", LIZ_LOWER, U"hello world"},
    {U"hello wORLD", LIZ_UPPER, U"HELLO WORLD"},
    {U"hello wORLD", LIZ_COPY, U"hello wORLD"},
    {U"o'neil 3rd", LIZ_INITCAP, U"O'Neil 3Rd"},
    {{kWideLower, U'x', U' ', kWideUpper, kWideUpper},
     LIZ_INITCAP,
     {kWideUpper, U'x', U' ', kWideUpper, kWideLower}},
    {{kWideLower, U'q', kWideUpper}, LIZ_UPPER, {kWideUpper, U'Q', kWideUpper}},
    {{kWideUpper, U'Q', kWideLower}, LIZ_LOWER, {kWideLower, U'q', kWideLower}},
    // A caseless letter keeps its code in every mode and continues a word.
    {{U'a', kWideLetter, U'B'}, LIZ_INITCAP, {U'A', kWideLetter, U'b'}},
    {{kWideLetter, kWideDigit, kWidePunct}, LIZ_UPPER, {kWideLetter, kWideDigit, kWidePunct}},
    {{kWideLetter, kWideDigit, kWidePunct}, LIZ_LOWER, {kWideLetter, kWideDigit, kWidePunct}},
    {U"", LIZ_UPPER, U""},
    {U"abc", 7, U""},  // an unknown mode converts nothing
};

// Destinations of 64 bytes are ample: the longest text has 11 characters, which with a zero code
// make 48 bytes as four-byte codes. The result therefore depends on the conversion alone, not on
// room.
TEST_P(Conversions, EveryPairOfForms) {
  for (const CopyCase &k : kCopies) {
    for (int32_t df : kForms) {
      for (int32_t sf : kForms) {
        const Text src(set(), k.src, sf);
        Out dst(set(), df, 64);
        int32_t out = -1;
        const int32_t r =
            lizmcpy(cs(), env(), dst.ptr(), dst.size(), df, src.ptr(), src.len(), sf, k.mode, &out);
        // Subtracting the array's start from the row's address gives the row's index.
        const std::string where = "case " + std::to_string(&k - kCopies) + " forms " +
                                  std::to_string(df) + "<-" + std::to_string(sf);
        EXPECT_EQ(r, LIZ_DONE) << where;
        // This check must stop the test when it fails, because out is then used as an index into
        // the destination.
        ASSERT_EQ(out, bytes_in(set(), k.want, df)) << where;
        EXPECT_EQ(dst.codes(out), set().codes(k.want)) << where;
        // The terminator is one element wide: a whole zero code in a code array, a single NUL in a
        // byte string. It lies at out, so out does not count it.
        for (int32_t i = 0; i < (df == LIZ_FORM_CODES ? set().esize() : 1); ++i)
          EXPECT_EQ(dst.bytes()[out + i], 0) << where << ": terminator";
      }
    }
  }
}

// The workers are lizmcpy for one pair of forms each.
TEST_P(Conversions, WorkersMatchTheirPairOfForms) {
  using Worker = int32_t (*)(const nlscs *, void *, int32_t, const void *, int32_t, int32_t,
                             int32_t *, nlsenv *);
  // The last two letters of each name follow the forms, destination first: liz2wc writes form 1
  // from form 2. The row has to keep that order, as the test builds its buffers from df and sf.
  const struct {
    Worker fn;
    int32_t df, sf;
  } kWorkers[] = {
      {liz2ww, 1, 1}, {liz2wc, 1, 2}, {liz2wo, 1, 3}, {liz2cw, 2, 1}, {liz2cc, 2, 2},
      {liz2co, 2, 3}, {liz2ow, 3, 1}, {liz2oc, 3, 2}, {liz2oo, 3, 3},
  };
  // The wide lower-case letter stands inside a word and the caseless one ends the text, so under
  // LIZ_INITCAP only the 'm' and the 'z' are raised.
  const std::u32string s = {U'm', kWideLower, U' ', U'z', kWideLetter};
  for (const auto &w : kWorkers) {
    const Text src(set(), s, w.sf);
    Out a(set(), w.df, 40);
    Out b(set(), w.df, 40);
    int32_t na = -1;
    int32_t nb = -1;
    EXPECT_EQ(w.fn(cs(), a.ptr(), 40, src.ptr(), src.len(), LIZ_INITCAP, &na, env()), LIZ_DONE);
    lizmcpy(cs(), env(), b.ptr(), 40, w.df, src.ptr(), src.len(), w.sf, LIZ_INITCAP, &nb);
    EXPECT_EQ(na, nb);
    // All 40 bytes are compared, also those past the terminator. This relies on both buffers
    // starting with the same fill, and it catches a worker that writes beyond its text.
    EXPECT_EQ(std::memcmp(a.bytes(), b.bytes(), 40), 0) << w.df << "<-" << w.sf;
  }
}

TEST_P(Conversions, MeasuredSourceEndsAtItsZeroCharacter) {
  const std::u32string s = {U'a', kWideUpper, U'b'};
  for (int32_t df : kForms) {
    for (int32_t sf : kForms) {
      // The source has to end in a zero character, since the call below passes LIZ_MEASURE in
      // place of a length and lizmcpy must find the end itself.
      const Text src(set(), s, sf, true);
      Out dst(set(), df, 32);
      int32_t out = -1;
      EXPECT_EQ(
          lizmcpy(cs(), env(), dst.ptr(), 32, df, src.ptr(), LIZ_MEASURE, sf, LIZ_UPPER, &out),
          LIZ_DONE);
      EXPECT_EQ(dst.codes(out), set().codes({U'A', kWideUpper, U'B'})) << df << "<-" << sf;
    }
  }
}

// For every destination size: a byte string holds the longest prefix of
// whole characters that fits with its closing shift-in and its NUL, and
// reports LIZ_NOFIT unless the whole text is there; a code array holds the
// codes that fit and a zero code when room remains.
TEST_P(Conversions, EveryDestinationSize) {
  // Two wide letters stand side by side and one stands alone, so the growing sizes cut the text
  // inside a shifted run, at its edges and between plain letters.
  const std::u32string s = {U'a', kWideUpper, kWideLower, U'b', kWideLetter, U'c'};
  for (int32_t df : kForms) {
    const int32_t full = bytes_in(set(), s, df);
    // The sizes run from nothing to a few bytes past the full text, which covers the exact fit,
    // the fit with a terminator and spare room.
    for (int32_t size = 0; size <= full + 6; ++size) {
      const Text src(set(), s, LIZ_FORM_BYTES);
      Out dst(set(), df, size);
      int32_t out = -1;
      const int32_t r = lizmcpy(cs(), env(), dst.ptr(), size, df, src.ptr(), src.len(),
                                LIZ_FORM_BYTES, LIZ_COPY, &out);
      const std::string where = "form " + std::to_string(df) + " size " + std::to_string(size);
      size_t k = s.size();
      // The expected prefix is found by dropping characters from the end until it fits. With
      // four-byte codes and size 10, k falls from 6 to 2, as 8 bytes fit and 12 do not. For byte
      // strings each prefix is encoded anew, because a shortened shifted run needs its own
      // shift-in, and one byte is added for the NUL.
      if (df == LIZ_FORM_CODES) {
        while (k > 0 && static_cast<int32_t>(k) * set().esize() > size) --k;
      } else {
        while (k > 0 && static_cast<int32_t>(set().encode(s.substr(0, k)).size()) + 1 > size) --k;
      }
      const std::u32string kept = s.substr(0, k);
      // A code array that is exactly full still counts as done, since its zero code is optional. A
      // byte string without room for its NUL is not done.
      EXPECT_EQ(r, k == s.size() && (df == LIZ_FORM_CODES || size > 0) ? LIZ_DONE : LIZ_NOFIT)
          << where;
      ASSERT_EQ(out, bytes_in(set(), kept, df)) << where;
      if (df == LIZ_FORM_CODES) {
        EXPECT_EQ(dst.codes(out), set().codes(kept)) << where;
        // A zero code is written only if a whole element is left. After two four-byte codes in 10
        // bytes the remaining 2 bytes are too few, so nothing is expected there.
        if (size - out >= set().esize()) {
          EXPECT_EQ(dst.bytes()[out], 0) << where;
        }
      } else if (size > 0) {
        EXPECT_EQ(
            std::string(reinterpret_cast<const char *>(dst.bytes()), static_cast<size_t>(out)),
            set().encode(kept))
            << where << ": whole characters, closed";
        EXPECT_EQ(dst.bytes()[out], 0) << where << ": terminated";
      }
    }
  }
}

TEST_P(Conversions, ExactFitOfAByteStringLeavesNoRoomForItsTerminator) {
  const Text src(set(), U"abcd", LIZ_FORM_BYTES);
  Out exact(set(), LIZ_FORM_BYTES, src.len());
  Out room(set(), LIZ_FORM_BYTES, src.len() + 1);
  int32_t out = -1;
  // Four letters in four bytes: one byte goes to the NUL, so only "abc" is kept and out is 3.
  EXPECT_EQ(liz2cc(cs(), exact.ptr(), src.len(), src.ptr(), src.len(), 0, &out, env()), LIZ_NOFIT);
  EXPECT_EQ(out, 3);
  // Comparing four bytes takes in the literal's own NUL, which proves the terminator as well as
  // the letters.
  EXPECT_EQ(std::memcmp(exact.bytes(), "abc", 4), 0);
  EXPECT_EQ(liz2cc(cs(), room.ptr(), src.len() + 1, src.ptr(), src.len(), 0, &out, env()),
            LIZ_DONE);
  EXPECT_EQ(std::memcmp(room.bytes(), "abcd", 5), 0);
  // Even an empty text needs its NUL.
  for (int32_t df : {LIZ_FORM_BYTES, LIZ_FORM_ITER}) {
    Out none(set(), df, 0);
    Out one(set(), df, 1);
    // With size 0 there is no byte to write, so the call must report LIZ_NOFIT though no character
    // was lost; a single byte is enough to turn that into LIZ_DONE.
    EXPECT_EQ(lizmcpy(cs(), env(), none.ptr(), 0, df, "", 0, LIZ_FORM_BYTES, 0, &out), LIZ_NOFIT);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(lizmcpy(cs(), env(), one.ptr(), 1, df, "", 0, LIZ_FORM_BYTES, 0, &out), LIZ_DONE);
    EXPECT_EQ(one.bytes()[0], 0);
  }
}

TEST_P(Conversions, CodeArrayOfTenBytesHoldsTwoCodes) {
  // In a single-byte set the three letters would take 3 of the 10 bytes and fit, so the numbers
  // below hold for four-byte codes only.
  if (set().sbyte()) GTEST_SKIP() << "code arrays are bytes in a single-byte set";
  const Text src(set(), U"xyz", LIZ_FORM_BYTES);
  Out dst(set(), LIZ_FORM_CODES, 10);
  int32_t out = -1;
  EXPECT_EQ(liz2wc(cs(), dst.ptr(), 10, src.ptr(), src.len(), 0, &out, env()), LIZ_NOFIT);
  // The length is given in bytes, not codes: two codes of 4 bytes. The 2 bytes left over hold
  // neither a third code nor a zero code.
  EXPECT_EQ(out, 8);
  EXPECT_EQ(dst.codes(out), (std::vector<uint32_t>{'x', 'y'}));
}

// A multibyte set writes at an iterator's position through a copy; a
// single-byte set writes its start buffer and sets the iterator up again
// over the copy, as the reader or writer it was.
TEST_P(Conversions, IteratorDestination) {
  const Text src(set(), {kWideLower, U'k'}, LIZ_FORM_BYTES);
  Out dst(set(), LIZ_FORM_ITER, 16);
  nlsiter *it = dst.iter();
  int32_t out = -1;
  if (set().sbyte()) {
    EXPECT_EQ(lizmcpy(cs(), env(), it, 16, LIZ_FORM_ITER, src.ptr(), src.len(), LIZ_FORM_BYTES,
                      LIZ_UPPER, &out),
              LIZ_DONE);
    // The iterator ends up at the beginning of the fresh text, not behind it: start and position
    // are equal and the length is that of the copy, while the writer flag stays set.
    EXPECT_EQ(it->start_nlsiter, dst.bytes());
    EXPECT_EQ(it->pos_nlsiter, dst.bytes());
    EXPECT_EQ(it->len_nlsiter, out);
    EXPECT_EQ(it->writer_nlsiter, 1);
    EXPECT_EQ(set().decode(it->start_nlsiter, it->len_nlsiter), set().codes({kWideUpper, U'K'}));
    return;
  }
  // One character is written first so that the iterator no longer stands at its start. A copy that
  // wrongly went to the start of the buffer would overwrite the '>'.
  nls_iter_putcode(it, '>');
  const nlsiter before = *it;
  // The size is what remains from the iterator's position: 16 bytes less the one taken by '>'.
  EXPECT_EQ(lizmcpy(cs(), env(), it, 15, LIZ_FORM_ITER, src.ptr(), src.len(), LIZ_FORM_BYTES,
                    LIZ_UPPER, &out),
            LIZ_DONE);
  EXPECT_EQ(std::memcmp(&before, it, sizeof before), 0) << "the caller's iterator moved";
  // out counts only the copied text, so the '>' is added to reach its end, both for decoding and
  // for finding the NUL.
  EXPECT_EQ(set().decode(dst.bytes(), 1 + out), set().codes({U'>', kWideUpper, U'K'}));
  EXPECT_EQ(dst.bytes()[1 + out], 0);
}

TEST_P(Conversions, UnknownFormsCopyNothing) {
  const Text src(set(), U"abc", LIZ_FORM_BYTES);
  Out dst(set(), LIZ_FORM_BYTES, 8);
  int32_t out = -1;
  // 0 and 4 lie just outside the known forms 1 to 3, and each is tried first as the destination
  // form and then as the source form.
  for (int32_t form : {0, 4}) {
    EXPECT_EQ(lizmcpy(cs(), env(), dst.ptr(), 8, form, src.ptr(), 3, LIZ_FORM_BYTES, 0, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(lizmcpy(cs(), env(), dst.ptr(), 8, LIZ_FORM_BYTES, src.ptr(), 3, form, 0, &out), 0);
    EXPECT_EQ(out, 0);
  }
  // 0xA5 is the fill the buffer started with; finding it unchanged shows that not even a
  // terminator was written.
  EXPECT_EQ(dst.bytes()[0], 0xA5);
}

// liz6copy in a single-byte set is a byte copy with a NUL; in a multibyte set
// it copies whole characters, as lizmcpy does.
TEST_P(Conversions, ByteStringCopy) {
  struct Case {
    const char *src;
    int32_t size, mode, result, out;
    const char *want;
  };
  // The size includes the NUL: "abc" needs 4, size 3 keeps "ab" and size 1 keeps only the NUL. The
  // unknown mode 9 yields an empty, terminated string and still reports LIZ_DONE.
  const Case kCases[] = {
      {"abc", 4, LIZ_COPY, LIZ_DONE, 3, "abc"},
      {"abc", 3, LIZ_COPY, LIZ_NOFIT, 2, "ab"},
      {"abc", 1, LIZ_COPY, LIZ_NOFIT, 0, ""},
      {"abc", 8, LIZ_UPPER, LIZ_DONE, 3, "ABC"},
      {"aBC d", 8, LIZ_INITCAP, LIZ_DONE, 5, "Abc D"},
      {"ABC", 8, LIZ_LOWER, LIZ_DONE, 3, "abc"},
      {"abc", 8, 9, LIZ_DONE, 0, ""},
  };
  for (const Case &k : kCases) {
    Block dst(static_cast<size_t>(k.size));
    int32_t out = -1;
    EXPECT_EQ(liz6copy(cs(), env(), reinterpret_cast<char *>(dst.data()), k.size, k.src,
                       static_cast<int32_t>(std::strlen(k.src)), k.mode, &out),
              k.result)
        << k.src << " " << k.size;
    EXPECT_EQ(out, k.out);
    EXPECT_STREQ(reinterpret_cast<char *>(dst.data()), k.want);
  }
  // A block of no bytes must not receive even a NUL, so the call can only report LIZ_NOFIT with
  // length 0.
  Block none(0);
  int32_t out = -1;
  EXPECT_EQ(liz6copy(cs(), env(), reinterpret_cast<char *>(none.data()), 0, "a", 1, 0, &out),
            LIZ_NOFIT);
  EXPECT_EQ(out, 0);
  // A multibyte character is never split.
  const Text wide(set(), {U'a', kWideUpper}, LIZ_FORM_BYTES);
  // The room equals the text's length without a NUL, so the last character has to go. That is the
  // wide letter, which must vanish whole and leave just 'a', with no stray shift or lead byte.
  Block dst(static_cast<size_t>(wide.len()));
  liz6copy(cs(), env(), reinterpret_cast<char *>(dst.data()), wide.len(),
           reinterpret_cast<const char *>(wide.bytes()), wide.len(), 0, &out);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(set().decode(dst.data(), out), set().codes(U"a"));
}

// Counts the runtime's comparisons, to prove which paths reach it.
int g_compares = 0;
// The table has static storage because nls_set_ops is given its address, which must remain valid
// while the table is installed.
nls_ops g_counting;
// The call is passed on to the default table, so results do not change. Going through g_counting
// instead would call this function again without end.
int32_t counting_strncmp(const char *a, const char *b, int32_t n, const nlscs *cs) {
  ++g_compares;
  return nls_default_ops()->strncmp(a, b, n, cs);
}
int32_t counting_strncasecmp(const char *a, const char *b, int32_t n, const nlscs *cs) {
  ++g_compares;
  return nls_default_ops()->strncasecmp(a, b, n, cs);
}

TEST_P(Conversions, ByteStringCompare) {
  // The default table is copied before the two entries are replaced, so the other operations keep
  // working while the counting table is installed.
  g_counting = *nls_default_ops();
  g_counting.strncmp = counting_strncmp;
  g_counting.strncasecmp = counting_strncasecmp;
  nls_set_ops(&g_counting);
  struct Case {
    const char *a, *b;
    int32_t n, mode, want;
  };
  // Mode 0 ignores case and LIZ_BYCODE does not. Only the first n bytes count: "abX" equals "abY"
  // for n = 2, and with n = 0 the texts are equal.
  const Case kCases[] = {
      {"abc", "ABC", 3, 0, LIZ_EQUAL}, {"abc", "ABC", 3, LIZ_BYCODE, LIZ_GREATER},
      {"abc", "ABD", 3, 0, LIZ_LESS},  {"abX", "abY", 2, LIZ_BYCODE, LIZ_EQUAL},
      {"b", "a", 1, 0, LIZ_GREATER},   {"abc", "abc", 0, LIZ_BYCODE, LIZ_EQUAL},
  };
  for (const Case &k : kCases) {
    int32_t r = -1;
    EXPECT_EQ(liz6comp(cs(), env(), k.a, k.b, k.n, k.mode, &r), 0);
    EXPECT_EQ(r, k.want) << k.a << " " << k.b << " " << k.mode;
  }
  // The comparisons in the loop may have raised the counter, so it is cleared here to count the
  // null cases alone. A null text sorts before a text that is present.
  g_compares = 0;
  int32_t r = -1;
  liz6comp(cs(), env(), nullptr, "a", 1, 0, &r);
  EXPECT_EQ(r, LIZ_LESS);
  liz6comp(cs(), env(), "a", nullptr, 1, 0, &r);
  EXPECT_EQ(r, LIZ_GREATER);
  EXPECT_EQ(g_compares, 0) << "a null text is decided without the runtime";
  // The installed table outlives the test, so it has to be taken out again or later tests would
  // run through the counting functions.
  nls_set_ops(nullptr);
}

TEST_P(Conversions, SizeEstimate) {
  struct Case {
    int32_t from, to, single, multi;  // multi: without shifts
  };
  // The source is ten bytes in each row. In a multibyte set each byte may become a four-byte code,
  // hence 40 when going to codes. Between byte strings the estimate is 11, the ten bytes and a
  // NUL.
  const Case kCases[] = {
      {1, 1, 10, 11}, {1, 2, 11, 11}, {1, 3, 11, 11}, {2, 1, 10, 40}, {3, 1, 10, 40},
      {2, 2, 11, 11}, {2, 3, 11, 11}, {3, 2, 11, 11}, {3, 3, 11, 11},
  };
  for (const Case &k : kCases) {
    int32_t size = -1;
    EXPECT_EQ(lizm2(cs(), env(), "0123456789", 10, k.from, k.to, &size), 0);
    int32_t want = set().sbyte() ? k.single : k.multi;
    // In the shift set a byte string copied to another one is therefore estimated at 12 instead of
    // 11.
    if (set().shift() && k.from != 1 && k.to != 1) ++want;  // an unclosed text gains its shift-in
    EXPECT_EQ(size, want) << k.from << "->" << k.to;
  }
  int32_t size = -1;
  lizm2(cs(), env(), "abc", LIZ_MEASURE, 2, 1, &size);
  // LIZ_MEASURE finds three bytes, which become three one-byte codes or three codes of four bytes.
  EXPECT_EQ(size, set().sbyte() ? 3 : 12);
}

// Whatever the text, a destination of the estimated size takes it whole.
TEST_P(Conversions, EstimatedSizeIsEnough) {
  for (const CopyCase &k : kCopies) {
    for (int32_t df : kForms) {
      for (int32_t sf : kForms) {
        const Text src(set(), k.src, sf);
        int32_t size = -1;
        // lizm2 takes the source form before the destination form, the reverse of their order in
        // lizmcpy below.
        lizm2(cs(), env(), src.ptr(), src.len(), sf, df, &size);
        Out dst(set(), df, size);
        int32_t out = -1;
        EXPECT_EQ(lizmcpy(cs(), env(), dst.ptr(), size, df, src.ptr(), src.len(), sf, k.mode, &out),
                  LIZ_DONE)
            << df << "<-" << sf << " case " << &k - kCopies;
      }
    }
  }
  // An unclosed shifted text gains its shift-in.
  const std::string open =
      set().encode(std::u32string{kWideUpper}).substr(0, set().shift() ? 3 : 99);
  int32_t size = -1;
  lizm2(cs(), env(), open.data(), static_cast<int32_t>(open.size()), 2, 2, &size);
  Out dst(set(), LIZ_FORM_BYTES, size);
  // The source was cut behind the shift-out and the two bytes of its letter in the shift set, so
  // the copy writes one byte more than it reads, plus the NUL. The null last argument shows that a
  // caller may leave out the length.
  EXPECT_EQ(lizmcpy(cs(), env(), dst.ptr(), size, 2, open.data(), static_cast<int32_t>(open.size()),
                    2, 0, nullptr),
            LIZ_DONE);
}

// Suppliers for the streaming copy: hand out the buffers of a list, then stop.
struct Supply {
  // bufs and lens run in parallel and need equal sizes. The supplier only lends these pointers, so
  // the buffers must outlive the copy.
  std::vector<void *> bufs;
  std::vector<int32_t> lens;
  size_t next = 0;
  static int32_t give(uintptr_t arg, void **buf, int32_t *len) {
    auto *s = reinterpret_cast<Supply *>(arg);
    // The end is signalled by a nonzero result, and buf and len are then left as they were.
    if (s->next == s->bufs.size()) return 1;
    *buf = s->bufs[s->next];
    *len = s->lens[s->next];
    // After a copy, next tells how many buffers were handed out, which the tests use to see what
    // was consumed.
    ++s->next;
    return 0;
  }
  // The object's own address travels through the copy as an integer, so the Supply must stay in
  // place until the copy returns.
  uintptr_t arg() { return reinterpret_cast<uintptr_t>(this); }
};

TEST_P(Conversions, StreamingCopyJoinsSourcesAndSplitsDestinations) {
  // The parts break inside words on purpose. The 'l' that opens the second part continues "hel"
  // and must stay small, as must the 'x' after the wide letters; the case state has to pass from
  // one source buffer to the next.
  const std::u32string parts[] = {
      U"hel", {U'l', U'o', U' ', kWideLower, kWideUpper}, U"x wor", U"ld"};
  const std::u32string want = {U'H', U'e', U'l', U'l', U'o', U' ', kWideUpper, kWideLower,
                               U'x', U' ', U'W', U'o', U'r', U'l', U'd'};
  for (int32_t df : kForms) {
    for (int32_t sf : kForms) {
      // Room 64 takes the text whole, while 7 and 5 force splits. Five bytes are just enough for
      // one wide letter in the shift set: shift-out, two bytes, shift-in and NUL.
      for (int32_t room : {64, 7, 5}) {
        std::vector<Text> texts;
        Supply src;
        for (const auto &p : parts) {
          texts.emplace_back(set(), p, sf);
          src.bufs.push_back(texts.back().mut());
          src.lens.push_back(texts.back().len());
        }
        // Each Out is allocated by itself, so its address does not change when the vector grows
        // and the pointers held by the supplier stay valid.
        std::vector<std::unique_ptr<Out>> outs;
        Supply dst;
        // Sixteen buffers suffice even if each takes a single character, since the text has 15.
        for (int i = 0; i < 16; ++i) {
          outs.push_back(std::make_unique<Out>(set(), df, room));
          dst.bufs.push_back(outs.back()->ptr());
          dst.lens.push_back(room);
        }
        int32_t total = -1;
        const std::string where =
            std::to_string(df) + "<-" + std::to_string(sf) + " room " + std::to_string(room);
        ASSERT_EQ(lizucopy(cs(), env(), Supply::give, dst.arg(), df, Supply::give, src.arg(), sf,
                           LIZ_INITCAP, &total),
                  LIZ_DONE)
            << where;
        // Each buffer holds whole characters and, as a byte string, is
        // terminated; together they hold the text.
        std::vector<uint32_t> got;
        int32_t sum = 0;
        for (size_t i = 0; i < dst.next; ++i) {
          const Out &o = *outs[i];
          int32_t n = 0;
          // A code buffer may be left without a zero code: with room 5, one four-byte code leaves
          // a single byte. Its length is therefore measured with the room as a limit, while a byte
          // string can be left to strlen.
          if (df == LIZ_FORM_CODES) {
            lizmblen(cs(), env(), o.bytes(), room, LIZ_FORM_CODES, &n);
          } else {
            n = static_cast<int32_t>(std::strlen(reinterpret_cast<const char *>(o.bytes())));
          }
          // Each buffer is decoded on its own, so a character split across two buffers, or a shift
          // state carried from one to the next, would show up as wrong codes.
          const std::vector<uint32_t> c = o.codes(n);
          got.insert(got.end(), c.begin(), c.end());
          sum += n;
        }
        EXPECT_EQ(got, set().codes(want)) << where;
        // The total adds up the bytes in all buffers without their NULs. It can exceed the length
        // of the text encoded in one piece, because each split inside a shifted run adds a pair of
        // shifts.
        EXPECT_EQ(total, sum) << where;
        EXPECT_EQ(src.next, 4u) << where;
      }
    }
  }
}

TEST_P(Conversions, StreamingCopyThatRunsOutOfRoom) {
  const Text text(set(), U"abcdef", LIZ_FORM_BYTES);
  Block b1(4);
  Block b2(1);
  {
    Supply src{{text.mut()}, {text.len()}};
    Supply dst{{b1.data()}, {4}};
    int32_t total = -1;
    EXPECT_EQ(lizucopy(cs(), env(), Supply::give, dst.arg(), LIZ_FORM_BYTES, Supply::give,
                       src.arg(), LIZ_FORM_BYTES, 0, &total),
              LIZ_NOFIT);
    // Three letters and the NUL fill the only buffer. The supplier then has no other to give while
    // text remains, so the copy reports LIZ_NOFIT and the total covers what was written.
    EXPECT_EQ(total, 3);
    EXPECT_STREQ(reinterpret_cast<char *>(b1.data()), "abc");
  }
  {
    // A buffer that takes no character at all ends the copy.
    Supply src{{text.mut()}, {text.len()}};
    // One byte has room for the NUL alone. The larger buffer behind it would take three letters,
    // but the total of 0 shows that the copy does not go on to it.
    Supply dst{{b2.data(), b1.data()}, {1, 4}};
    int32_t total = -1;
    EXPECT_EQ(lizucopy(cs(), env(), Supply::give, dst.arg(), LIZ_FORM_BYTES, Supply::give,
                       src.arg(), LIZ_FORM_BYTES, 0, &total),
              LIZ_NOFIT);
    EXPECT_EQ(total, 0);
  }
  {
    // Both lists are empty. With no source there is nothing to place, so the missing destination
    // does not matter and the result is LIZ_DONE.
    Supply src;
    Supply dst;
    int32_t total = -1;
    EXPECT_EQ(lizucopy(cs(), env(), Supply::give, dst.arg(), LIZ_FORM_BYTES, Supply::give,
                       src.arg(), LIZ_FORM_BYTES, 0, &total),
              LIZ_DONE);
    EXPECT_EQ(total, 0);
  }
}

// The TEST_P bodies above only run once the suite is instantiated with parameters, here the
// character sets.
QO_INSTANTIATE_CHARSETS(Conversions);

}  // namespace
}  // namespace qo::test

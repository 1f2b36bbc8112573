// Character-class predicates: one table of characters with their classes,
// checked for every predicate in every form under every character set.
// The wide letter of X-SHIFT-TEST has the low byte 'B' (an upper-case hex
// digit), so a predicate that indexes a map with a large code's low byte
// answers wrongly for it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nls/liz_support.h"
#include "platform/nls.h"

namespace qo::test {
namespace {

using Predicate = int32_t (*)(const nlscs *, nlsenv *, const void *, int32_t, int32_t);

enum Column {
  kLetter,
  kAlnum,
  kCntrl,
  kDigit,
  kGraph,
  kLower,
  kPrint,
  kPunct,
  kBlank,
  kSpace,
  kUpper,
  kXdigit,
  kColumns
};

struct Named {
  const char *name;
  Predicate fn;
  Column column;
};

const Named kPredicates[] = {
    {"lizcletter", lizcletter, kLetter}, {"lizcalpha", lizcalpha, kLetter},
    {"lizcalnum", lizcalnum, kAlnum},    {"lizccntrl", lizccntrl, kCntrl},
    {"lizcdigit", lizcdigit, kDigit},    {"lizcgraph", lizcgraph, kGraph},
    {"lizclower", lizclower, kLower},    {"lizcprint", lizcprint, kPrint},
    {"lizcpunct", lizcpunct, kPunct},    {"lizcblank", lizcblank, kBlank},
    {"lizcspace", lizcspace, kSpace},    {"lizcupper", lizcupper, kUpper},
    {"lizcxdigit", lizcxdigit, kXdigit},
};

// Expected answers; -1 where the answer depends on the set (tested apart).
struct ClassCase {
  char32_t c;
  // letter alnum cntrl digit graph lower print punct blank space upper xdigit
  int8_t want[kColumns];
};

const ClassCase kCases[] = {
    {U'a', {1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1}},
    {U'G', {1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0}},
    {U'5', {0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1}},
    {U' ', {0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0}},
    {U'\t', {0, 0, 1, 0, 0, 0, 0, 0, -1, 1, 0, 0}},
    {U'\n', {0, 0, 1, 0, 0, 0, 0, 0, -1, 1, 0, 0}},
    {U'!', {0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0}},
    {0x01, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0xA0, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},  // a printing blank alone: print, not graph
    {0xE9, {1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0}},
    {kWideUpper, {1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0}},
    {kWideLower, {1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0}},
    {kWideLetter, {1, 1, 0, 0, 1, -1, 1, 0, 0, 0, 0, 0}},
    {kWideDigit, {0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, -1}},
    {kWidePunct, {0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0}},
};

using CharClasses = CharsetTest;

TEST_P(CharClasses, EveryPredicateInEveryForm) {
  for (const ClassCase &k : kCases) {
    for (int32_t form : kForms) {
      const Text t(set(), std::u32string(1, k.c), form);
      for (const Named &p : kPredicates) {
        const int8_t want = k.want[p.column];
        if (want < 0) continue;
        EXPECT_EQ(p.fn(cs(), env(), t.ptr(), t.len(), form), want)
            << p.name << " of U+" << std::hex << static_cast<uint32_t>(k.c) << " in form " << form;
      }
    }
  }
}

// Blank is the space byte alone in a single-byte set; elsewhere the map path
// (codes of a direct-map set) takes the space mask, while the runtime counts
// the horizontal blanks only.
TEST_P(CharClasses, BlankByPathAndSet) {
  struct Want {
    char32_t c;
    int32_t form;
    int8_t latin1, utf8, shift;
  };
  const Want kWant[] = {
      {U'\t', LIZ_FORM_CODES, 0, 1, 1}, {U'\t', LIZ_FORM_BYTES, 0, 1, 1},
      {U'\t', LIZ_FORM_ITER, 0, 1, 1},  {U'\n', LIZ_FORM_CODES, 0, 0, 1},
      {U'\n', LIZ_FORM_BYTES, 0, 0, 0}, {U'\n', LIZ_FORM_ITER, 0, 0, 0},
  };
  for (const Want &w : kWant) {
    const Text t(set(), std::u32string(1, w.c), w.form);
    const int8_t want = set().id() == NLS_CS_UTF8    ? w.utf8
                        : set().id() == NLS_CS_SHIFT ? w.shift
                                                     : w.latin1;
    EXPECT_EQ(lizcblank(cs(), env(), t.ptr(), t.len(), w.form), want)
        << "U+" << std::hex << static_cast<uint32_t>(w.c) << " form " << w.form;
  }
}

TEST_P(CharClasses, LetterAndAlphaAgreeEverywhere) {
  for (uint32_t c = 1; c < 0x3100; c += (c < 0x100 ? 1 : 0x2F)) {
    for (int32_t form : kForms) {
      const Text t(set(), form, std::vector<uint32_t>{c});
      EXPECT_EQ(lizcletter(cs(), env(), t.ptr(), t.len(), form),
                lizcalpha(cs(), env(), t.ptr(), t.len(), form))
          << std::hex << c << " form " << form;
    }
  }
}

// Forms other than 1 to 3 answer 0 in a multibyte set; a single-byte set
// reads the byte the pointer addresses whatever the form says.
TEST_P(CharClasses, UnknownForms) {
  const Text t(set(), U"a", LIZ_FORM_BYTES);
  const uint32_t code = 'a';
  const void *arg = set().sbyte() ? t.ptr() : static_cast<const void *>(&code);
  for (int32_t form : {0, 4}) {
    for (const Named &p : kPredicates) {
      const int32_t want = set().sbyte() ? p.fn(cs(), env(), t.ptr(), t.len(), LIZ_FORM_BYTES) : 0;
      EXPECT_EQ(p.fn(cs(), env(), arg, 1, form), want) << p.name << " form " << form;
    }
  }
}

// The iterator form tests the current character, wherever the iterator
// stands, and does not move it; past the last character nothing is a member.
TEST_P(CharClasses, IteratorStaysPut) {
  const Text t(set(), std::u32string{U'1', kWideUpper, U' '}, LIZ_FORM_ITER);
  nlsiter *it = t.iter();
  const Column want_at[] = {kDigit, kUpper, kSpace};
  for (Column col : want_at) {
    const nlsiter before = *it;
    for (const Named &p : kPredicates) {
      if (p.column == kBlank) continue;
      const int32_t got = p.fn(cs(), env(), it, 0, LIZ_FORM_ITER);
      if (p.column == col) {
        EXPECT_EQ(got, 1) << p.name;
      }
      EXPECT_EQ(std::memcmp(&before, it, sizeof before), 0) << p.name << " moved the iterator";
    }
    nls_iter_next(it);
  }
  for (const Named &p : kPredicates)
    EXPECT_EQ(p.fn(cs(), env(), it, 0, LIZ_FORM_ITER), 0) << p.name << " at the end";
}

TEST_P(CharClasses, EmptyByteStringHasNoMembers) {
  const Text t(set(), U"", LIZ_FORM_BYTES, true);
  for (const Named &p : kPredicates) {
    EXPECT_EQ(p.fn(cs(), env(), t.ptr(), 0, LIZ_FORM_BYTES), 0) << p.name;
    EXPECT_EQ(p.fn(cs(), env(), nullptr, 0, LIZ_FORM_BYTES), 0) << p.name;
  }
}

// Codes, and byte strings answered without an iterator (ASCII, two-byte
// UTF-8), give what the runtime's tests give through its table: a copy of
// the runtime's table in place of its own turns the quick answers off, so
// the same calls then take the table's path.  Codes across the whole range;
// every lead byte with every kind of second byte, at every length that cuts
// the character or not, and up to a NUL.
TEST_P(CharClasses, QuickAnswersAgreeWithTheRuntimeTable) {
  struct Probe {
    unsigned char bytes[3];
    int32_t len;
  };
  std::vector<Probe> probes;
  for (int b0 = 1; b0 < 256; ++b0) {
    for (int b1 : {0x00, 0x41, 0x7F, 0x80, 0x9F, 0xA5, 0xBF, 0xC0, 0xFF}) {
      for (int32_t len : {1, 2, 3, 70000, static_cast<int32_t>(NLS_NUL)}) {
        probes.push_back(
            {{static_cast<unsigned char>(b0), static_cast<unsigned char>(b1), 0}, len});
      }
    }
  }
  std::vector<uint32_t> codes;
  for (uint32_t c = 0; c < 0x3000; ++c) codes.push_back(c);
  for (uint32_t c = 0x3000; c < 0x110000; c += 97) codes.push_back(c);
  std::vector<int32_t> quick;
  for (const uint32_t &c : codes)
    for (const Named &p : kPredicates) quick.push_back(p.fn(cs(), env(), &c, 0, LIZ_FORM_CODES));
  for (const Probe &pr : probes)
    for (const Named &p : kPredicates)
      quick.push_back(p.fn(cs(), env(), pr.bytes, pr.len, LIZ_FORM_BYTES));
  static nls_ops copy;
  copy = *nls_default_ops();
  nls_set_ops(&copy);
  size_t i = 0;
  for (const uint32_t &c : codes) {
    for (const Named &p : kPredicates) {
      EXPECT_EQ(p.fn(cs(), env(), &c, 0, LIZ_FORM_CODES), quick[i++])
          << p.name << " of U+" << std::hex << c;
    }
  }
  for (const Probe &pr : probes) {
    for (const Named &p : kPredicates) {
      // A length past the bytes is read only up to the NUL the probe ends in.
      EXPECT_EQ(p.fn(cs(), env(), pr.bytes, pr.len, LIZ_FORM_BYTES), quick[i++])
          << p.name << " of " << std::hex << int{pr.bytes[0]} << " " << int{pr.bytes[1]} << std::dec
          << " len " << pr.len;
    }
  }
  nls_set_ops(nullptr);
}

QO_INSTANTIATE_CHARSETS(CharClasses);

}  // namespace
}  // namespace qo::test

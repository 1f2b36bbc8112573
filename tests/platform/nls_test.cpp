// Tests of the NLS runtime stand-in: set-up from QO_CHARSET, class and case
// data, iterators over well-formed and malformed text, writers at the exact
// edge of their room, the string operations and the table of operations.
//
// Texts are copied into heap blocks of exactly their length, so that a read
// one byte past a text trips the address sanitizer.
#include "platform/nls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The order matters to CharsetInfoGivesBytesPerCharacter, whose expected values are matched to
// this array by index. The other loops over it do not depend on the order.
const char *const kSets[] = {NLS_CSNAME_LATIN1, NLS_CSNAME_UTF8, NLS_CSNAME_SHIFT};

// Sets QO_CHARSET (unsets it for null) while alive; restores the old value.
class ScopedCharset {
 public:
  explicit ScopedCharset(const char *value) {
    if (const char *old = std::getenv("QO_CHARSET"); old != nullptr) {
      had_ = true;
      // The text is copied because the pointer from getenv may no longer be valid after the setenv
      // or unsetenv below. had_ keeps a variable that was set to an empty text apart from one that
      // was not set at all.
      old_ = old;
    }
    if (value != nullptr) {
      setenv("QO_CHARSET", value, 1);
    } else {
      unsetenv("QO_CHARSET");
    }
  }
  ~ScopedCharset() {
    if (had_) {
      setenv("QO_CHARSET", old_.c_str(), 1);
    } else {
      unsetenv("QO_CHARSET");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

// A context's NLS state, made by the library's set-up sequence.
struct Nls {
  explicit Nls(const char *set) {
    // The variable is changed only while the constructor runs. That is enough because nls_language
    // turns its value into a definition, and the later calls work from that definition and not
    // from the variable.
    ScopedCharset scope(set);
    const uintptr_t h = nls_open(0, 0);
    int32_t status = -1;
    lang = nls_language(h, 1, &status);
    nls_env_init(&env, lang, 0, 0);
    // cs ends up pointing at buf in this same object, and iterators set up from it keep the
    // address of env. A copy would therefore still refer to the first object, which is why copying
    // is deleted and why the object must outlive its iterators.
    cs = nls_charset_init(&buf, &env);
  }
  Nls(const Nls &) = delete;
  Nls &operator=(const Nls &) = delete;

  const void *lang = nullptr;
  nlsenv env{};
  nlscs buf{};
  const nlscs *cs = nullptr;
};

// A text in a heap block of exactly its length.
class Bytes {
 public:
  // No terminating NUL is added, so a callee has to be given size() as the length; passing NLS_NUL
  // would make it read past the block. An empty text gives a zero-length block, where reading even
  // one byte is out of bounds.
  explicit Bytes(const std::string &s)
      : size_(static_cast<int32_t>(s.size())), data_(new unsigned char[s.size()]) {
    std::memcpy(data_.get(), s.data(), s.size());
  }
  const unsigned char *data() const { return data_.get(); }
  int32_t size() const { return size_; }

 private:
  int32_t size_;
  std::unique_ptr<unsigned char[]> data_;
};

// Gives byte values in a form that failure messages can show, for example 61 E9 for "a\xE9". The
// loop variable is unsigned so that bytes from 0x80 up do not become negative table indexes.
std::string hex(const std::string &s) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) {
      out += ' ';
    }
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// One step of a reader: where the character starts, its code, the bytes that
// nls_iter_next moved over.
struct Step {
  int32_t offset;
  uint32_t code;
  int32_t bytes;
  // Lets EXPECT_EQ compare whole vectors of steps. PrintTo below is picked up by GoogleTest to
  // print them when they differ.
  bool operator==(const Step &o) const {
    return offset == o.offset && code == o.code && bytes == o.bytes;
  }
};

void PrintTo(const Step &s, std::ostream *os) {
  *os << "{" << s.offset << ", 0x" << std::hex << s.code << std::dec << ", " << s.bytes << "}";
}

// Runs a reader to its end, checking on the way that it never leaves the text.
std::vector<Step> walk(nlsiter *it) {
  std::vector<Step> steps;
  // Each step before the end moves at least one byte, so len_nlsiter steps and one final call that
  // returns 0 are enough. The bound makes a reader that never reports its end finish here with a
  // wrong list instead of looping forever.
  for (int guard = 0; guard <= it->len_nlsiter; ++guard) {
    const int32_t offset = static_cast<int32_t>(it->pos_nlsiter - it->start_nlsiter);
    // The offset and the code are taken before nls_iter_next, since that call moves the position
    // to the following character.
    const uint32_t code = nls_iter_code(it);
    const int32_t n = nls_iter_next(it);
    EXPECT_LE(it->pos_nlsiter - it->start_nlsiter, it->len_nlsiter);
    if (n == 0) {
      EXPECT_EQ(code, 0u) << "a reader at its end reads 0";
      break;
    }
    steps.push_back({offset, code, n});
  }
  return steps;
}

// Rebuilds the full set of flags of a code by asking about one bit at a time, so that a test can
// compare the whole set and also notice a flag that should be absent. It relies on NLS_LETTER
// being the highest class flag; bits above it are not asked for.
uint16_t flags_of(uint32_t code, const nlscs *cs, nlsenv *env) {
  uint16_t flags = 0;
  // The test for 0 ends the loop even if NLS_LETTER were the top bit of the 16: the shift would
  // then wrap to 0, and 0 is still less than or equal to NLS_LETTER.
  for (uint16_t bit = 1; bit != 0 && bit <= NLS_LETTER; bit = static_cast<uint16_t>(bit << 1)) {
    if (nls_code_class(code, bit, cs, env)) {
      flags |= bit;
    }
  }
  return flags;
}

// Bytes that UTF-8 needs for a code: 0xE9 takes 2, 0x4E00 takes 3 and 0x1F600 takes 4. Surrogates
// are not singled out, so the caller has to leave them out.
int32_t utf8_length(uint32_t code) {
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// Restores the runtime's own table when a test swapped it.
struct OpsGuard {
  // The swapped table is shared state that would otherwise leak into later tests. Doing this in a
  // destructor covers the early return of a failed ASSERT as well.
  ~OpsGuard() { nls_set_ops(nullptr); }
};

// ---------------------------------------------------------------------------
// Set-up.

TEST(NlsSetupTest, CharsetComesFromQoCharset) {
  struct Case {
    const char *value;
    int32_t id;
    const char *name;
  };
  // Matching ignores case, as "utf-8" shows, and a set the runtime does not know, such as KOI8-R,
  // falls back to ISO-8859-1 with the status still NLS_OK.
  const Case cases[] = {
      {nullptr, NLS_CS_LATIN1, NLS_CSNAME_LATIN1},
      {"ISO-8859-1", NLS_CS_LATIN1, NLS_CSNAME_LATIN1},
      {"UTF-8", NLS_CS_UTF8, NLS_CSNAME_UTF8},
      {"utf-8", NLS_CS_UTF8, NLS_CSNAME_UTF8},
      {"X-SHIFT-TEST", NLS_CS_SHIFT, NLS_CSNAME_SHIFT},
      {"KOI8-R", NLS_CS_LATIN1, NLS_CSNAME_LATIN1},
      {"", NLS_CS_LATIN1, NLS_CSNAME_LATIN1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    Nls nls(c.value);
    EXPECT_EQ(nls.env.status_nlsenv, NLS_OK);
    EXPECT_EQ(nls.env.csid_nlsenv, c.id);
    EXPECT_EQ(nls.env.lang_nlsenv, nls.lang);
    // nls_charset_init has to hand back the caller's own buffer. This is an ASSERT because the
    // lines below read through the pointer.
    ASSERT_EQ(nls.cs, &nls.buf);
    EXPECT_EQ(nls.cs->id_nlscs, c.id);
    EXPECT_STREQ(nls.cs->name_nlscs, c.name);
  }
}

TEST(NlsSetupTest, LanguageReadsTheVariableAtEveryCall) {
  const uintptr_t h = nls_open(0, 0);
  EXPECT_NE(h, 0u);
  int32_t status = -1;
  const void *utf8 = nullptr;
  const void *shift = nullptr;
  {
    ScopedCharset scope("UTF-8");
    utf8 = nls_language(h, 1, &status);
    EXPECT_EQ(status, 0);
  }
  {
    ScopedCharset scope("X-SHIFT-TEST");
    shift = nls_language(h, 1, &status);
  }
  EXPECT_NE(utf8, shift);
  nlsenv env{};
  // Both scopes have ended by now, so the variable no longer holds either value. Getting the two
  // different ids proves that the set travels in the definition and that nls_env_init does not
  // read the environment again.
  nls_env_init(&env, utf8, 0, 0);
  EXPECT_EQ(env.csid_nlsenv, NLS_CS_UTF8);
  nls_env_init(&env, shift, 0, 0);
  EXPECT_EQ(env.csid_nlsenv, NLS_CS_SHIFT);
}

TEST(NlsSetupTest, UnknownSelectorOrDefinitionFallsBack) {
  // Starts at 0 so that the check for a non-zero status fails if nls_language leaves it alone.
  int32_t status = 0;
  EXPECT_EQ(nls_language(nls_open(0, 0), 2, &status), nullptr);
  EXPECT_NE(status, 0);
  nlsenv env{};
  // A stale status is planted so that the NLS_OK below proves that nls_env_init resets it and that
  // it was not simply right beforehand.
  env.status_nlsenv = NLS_FULL;
  EXPECT_EQ(nls_env_init(&env, nullptr, 0, 0), 1);
  EXPECT_EQ(env.csid_nlsenv, NLS_CS_LATIN1);
  EXPECT_EQ(env.status_nlsenv, NLS_OK);
  // The address of an unrelated variable must be recognised as not being a language definition. It
  // takes the same fallback as null, and the call still returns 1.
  int junk = 0;
  EXPECT_EQ(nls_env_init(&env, &junk, 0, 0), 1);
  EXPECT_EQ(env.csid_nlsenv, NLS_CS_LATIN1);
}

TEST(NlsSetupTest, DescriptorFlags) {
  struct Case {
    const char *set;
    // The widths count a character's own bytes. In the shift set maxbpc_nlscs is therefore 2,
    // although writing one such character to an unshifted text takes 3 bytes with its shift-out.
    int32_t sbyte, dmap, shiftsens, shiftbpc, maxbpc;
    uint8_t shiftin, shiftout;
  };
  const Case cases[] = {
      {NLS_CSNAME_LATIN1, 1, 1, 0, 1, 1, 0, 0},
      {NLS_CSNAME_UTF8, 0, 0, 0, 1, 4, 0, 0},
      {NLS_CSNAME_SHIFT, 0, 1, 1, 2, 2, 0x0F, 0x0E},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.set);
    Nls nls(c.set);
    EXPECT_EQ(nls.cs->sbyte_nlscs, c.sbyte);
    EXPECT_EQ(nls.cs->dmap_nlscs, c.dmap);
    EXPECT_EQ(nls.cs->shiftsens_nlscs, c.shiftsens);
    EXPECT_EQ(nls.cs->shiftbpc_nlscs, c.shiftbpc);
    EXPECT_EQ(nls.cs->maxbpc_nlscs, c.maxbpc);
    EXPECT_EQ(nls.cs->shiftin_nlscs, c.shiftin);
    EXPECT_EQ(nls.cs->shiftout_nlscs, c.shiftout);
  }
}

TEST(NlsSetupTest, CharsetInfoGivesBytesPerCharacter) {
  // Here the shift set gives 4 while its maxbpc_nlscs is 2. Four is what a lone two-byte character
  // takes with shift-out and shift-in around it: 1 + 2 + 1.
  const int32_t expected[] = {1, 4, 4};
  for (int i = 0; i < 3; ++i) {
    Nls nls(kSets[i]);
    EXPECT_EQ(nls_charset_info(nls.cs, NLS_INFO_BPC), expected[i]) << kSets[i];
    // A selector the runtime does not answer, here 1, yields 0.
    EXPECT_EQ(nls_charset_info(nls.cs, 1), 0) << kSets[i];
  }
}

// ---------------------------------------------------------------------------
// Classes and case.

constexpr uint16_t U = NLS_UPPER, L = NLS_LOWER, D = NLS_DIGIT, S = NLS_SPACE, P = NLS_PUNCT,
                   C = NLS_CNTRL, X = NLS_XDIGIT, B = NLS_PBLANK, A = NLS_LETTER;

// flags is the exact set expected, not a minimum. A value of 0 states that the code belongs to no
// class.
struct ClassCase {
  uint32_t code;
  uint16_t flags;
};

// Codes below 256 carry the same classes in every set.
const ClassCase kLatin1Classes[] = {
    {0x00, C},     {0x08, C},     {'\t', C | S},    {'\n', C | S},    {0x0D, C | S}, {0x0E, C},
    {0x1F, C},     {' ', S | B},  {'!', P},         {'/', P},         {'0', D | X},  {'9', D | X},
    {':', P},      {'@', P},      {'A', A | U | X}, {'F', A | U | X}, {'G', A | U},  {'Z', A | U},
    {'[', P},      {'`', P},      {'a', A | L | X}, {'f', A | L | X}, {'g', A | L},  {'z', A | L},
    {'~', P},      {0x7F, C},     {0x80, C},        {0x85, C},        {0x9F, C},     {0xA0, B},
    {0xA1, P},     {0xAA, A | L}, {0xAB, P},        {0xB5, A | L},    {0xBA, A | L}, {0xBF, P},
    {0xC0, A | U}, {0xD6, A | U}, {0xD7, P},        {0xD8, A | U},    {0xDE, A | U}, {0xDF, A | L},
    {0xE0, A | L}, {0xF7, P},     {0xFE, A | L},    {0xFF, A | L},
};

// Codes here must be 0x100 or above, because the test also expects ISO-8859-1 to give each of them
// no class. Many entries sit at the edges of a range or just outside one, such as 0x3A2, a gap
// among the Greek capitals. Full-width digits and letters (0xFF10, 0xFF21) do not carry the
// hexadecimal flag that '0' and 'A' have, and 0x3042 is a letter without case.
const ClassCase kUtf8Classes[] = {
    {0x100, A | U},  {0x101, A | L},  {0x12F, A | L},  {0x130, A | U},  {0x131, A | L},
    {0x138, A | L},  {0x139, A | U},  {0x13A, A | L},  {0x149, A | L},  {0x14A, A | U},
    {0x178, A | U},  {0x17E, A | L},  {0x17F, A | L},  {0x180, A | L},  {0x386, A | U},
    {0x387, P},      {0x391, A | U},  {0x3A2, 0},      {0x3A9, A | U},  {0x3B1, A | L},
    {0x3C2, A | L},  {0x3C9, A | L},  {0x400, A | U},  {0x410, A | U},  {0x42F, A | U},
    {0x430, A | L},  {0x45F, A | L},  {0x2000, S | B}, {0x200A, S | B}, {0x200B, C},
    {0x2014, P},     {0x2028, S},     {0x2029, S},     {0x202F, B},     {0x2030, P},
    {0x3000, S | B}, {0x3001, P},     {0x3042, A},     {0x30A2, A},     {0x4E00, A},
    {0x9FFF, A},     {0xA000, A},     {0xFF01, P},     {0xFF10, D},     {0xFF19, D},
    {0xFF21, A | U}, {0xFF3A, A | U}, {0xFF41, A | L}, {0xFF5A, A | L}, {0xFF5E, P},
    {0xFF5F, P},     {0xFFFD, P},     {0x10000, A},    {0x1F600, P},    {0x10FFFF, 0},
    {0x259, A | L},  {0x18F, A | U},  {0x219, A | L},  {0x1EA7, A | L}, {0x10D0, A | L},
    {0x0300, 0},     {0x0660, D},     {0x2160, P},     {0xE000, 0},     {0xD7FF, 0},
};

// A two-byte code is the first byte times 256 plus the second, with both bytes in 0x21 to 0x7E.
// 0x2420, 0x247F and 0x7F21 lie one step outside that square and have no class. 0x2340 and 0x237B
// are inside it but fall in the gaps beside the letters of row 0x23. The replacement code 0xFFFD
// counts as punctuation even though this set cannot encode it.
const ClassCase kShiftClasses[] = {
    {0x2121, S | B}, {0x2122, P}, {0x217E, P},     {0x2221, 0},     {0x2330, D},
    {0x2339, D},     {0x2340, 0}, {0x2341, A | U}, {0x235A, A | U}, {0x2361, A | L},
    {0x237A, A | L}, {0x237B, 0}, {0x2421, A},     {0x2F7E, A},     {0x3021, A},
    {0x7E7E, A},     {0x2420, 0}, {0x247F, 0},     {0x7F21, 0},     {0x4E00, 0},
    {0xFFFD, P},
};

TEST(NlsClassTest, FlagsOfRepresentativeCodes) {
  for (const char *set : kSets) {
    Nls nls(set);
    for (const ClassCase &c : kLatin1Classes) {
      EXPECT_EQ(flags_of(c.code, nls.cs, &nls.env), c.flags)
          << set << " code " << std::hex << c.code;
    }
  }
  Nls latin1(NLS_CSNAME_LATIN1);
  Nls utf8(NLS_CSNAME_UTF8);
  Nls shift(NLS_CSNAME_SHIFT);
  for (const ClassCase &c : kUtf8Classes) {
    EXPECT_EQ(flags_of(c.code, utf8.cs, &utf8.env), c.flags) << "UTF-8 " << std::hex << c.code;
    // The same codes are out of range for ISO-8859-1, which must report no class for them and must
    // not look them up by their low byte.
    EXPECT_EQ(flags_of(c.code, latin1.cs, &latin1.env), 0) << "ISO-8859-1 " << std::hex << c.code;
  }
  for (const ClassCase &c : kShiftClasses) {
    EXPECT_EQ(flags_of(c.code, shift.cs, &shift.env), c.flags) << "shift " << std::hex << c.code;
  }
}

TEST(NlsClassTest, NamedTestsAndPrintingBlank) {
  for (const char *set : kSets) {
    SCOPED_TRACE(set);
    Nls nls(set);
    nlsenv *env = &nls.env;
    // NBSP has only the printing-blank flag: printable, not graphic, not space.
    EXPECT_EQ(nls_code_isprint(0xA0, nls.cs, env), 1);
    EXPECT_EQ(nls_code_isgraph(0xA0, nls.cs, env), 0);
    EXPECT_EQ(nls_code_isspace(0xA0, nls.cs, env), 0);
    EXPECT_EQ(nls_code_isblank(0xA0, nls.cs, env), 0);
    EXPECT_EQ(nls_code_isprint(' ', nls.cs, env), 1);
    EXPECT_EQ(nls_code_isgraph(' ', nls.cs, env), 0);
    EXPECT_EQ(nls_code_isblank(' ', nls.cs, env), 1);
    // Blank is not a plain flag test. Tab is blank although its flags are only control and space,
    // newline has the same flags and is not, and NBSP has the printing-blank flag and is not. The
    // expected values fit this rule: space and printing-blank together, or the tab.
    EXPECT_EQ(nls_code_isblank('\t', nls.cs, env), 1);
    EXPECT_EQ(nls_code_isblank('\n', nls.cs, env), 0);
    EXPECT_EQ(nls_code_isspace('\n', nls.cs, env), 1);
    EXPECT_EQ(nls_code_isalnum('7', nls.cs, env), 1);
    EXPECT_EQ(nls_code_isalpha('7', nls.cs, env), 0);
    EXPECT_EQ(nls_code_isxdigit('e', nls.cs, env), 1);
    EXPECT_EQ(nls_code_isxdigit('g', nls.cs, env), 0);
    EXPECT_EQ(nls_code_iscntrl(0x85, nls.cs, env), 1);
    EXPECT_EQ(nls_code_isupper(0xDE, nls.cs, env), 1);
    EXPECT_EQ(nls_code_islower(0xDF, nls.cs, env), 1);
    EXPECT_EQ(nls_code_ispunct(0xD7, nls.cs, env), 1);
    EXPECT_EQ(nls_code_isdigit('0', nls.cs, env), 1);
  }
  Nls utf8(NLS_CSNAME_UTF8);
  EXPECT_EQ(nls_code_isblank(0x3000, utf8.cs, &utf8.env), 1);
  // The line separator 0x2028 has the space flag without the printing-blank flag, so it is white
  // space but not blank.
  EXPECT_EQ(nls_code_isblank(0x2028, utf8.cs, &utf8.env), 0);
  Nls shift(NLS_CSNAME_SHIFT);
  EXPECT_EQ(nls_code_isblank(0x2121, shift.cs, &shift.env), 1);
}

// Every class flag is reached through the descriptor's own maps.
TEST(NlsClassTest, ByteMapsReachEveryFlag) {
  Nls nls(NLS_CSNAME_LATIN1);
  uint16_t seen = 0;
  // Set when some byte has the printing-blank flag and nothing else. Byte 0xA0 is such a byte in
  // the table above, and it is what makes printable and graphic differ.
  bool pblank_only = false;
  for (int b = 0; b < 256; ++b) {
    const uint16_t f = nls_byte_flags(nls.cs, static_cast<uint8_t>(b));
    seen |= f;
    pblank_only |= f == NLS_PBLANK;
  }
  EXPECT_EQ(seen, U | L | D | S | P | C | X | B | A);
  EXPECT_TRUE(pblank_only);
}

// The byte maps agree with the code operations wherever the library may read
// them instead: every byte of a direct-map set, the ASCII bytes of UTF-8.
TEST(NlsClassTest, ByteMapsAgreeWithCodeOperations) {
  for (const char *set : kSets) {
    SCOPED_TRACE(set);
    Nls nls(set);
    const bool utf8 = nls.cs->id_nlscs == NLS_CS_UTF8;
    for (uint32_t b = 0; b < 256; ++b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      // In UTF-8 these bytes are only parts of characters, so the byte maps must give them no
      // class and leave their case alone. Comparing them with the code operations would be wrong:
      // code 0xFF has the upper case 0x178, which does not fit a byte map at all.
      if (utf8 && b >= 0x80) {
        EXPECT_EQ(nls_byte_flags(nls.cs, byte), 0) << b;
        EXPECT_EQ(nls.cs->upper_nlscs[b], b);
        EXPECT_EQ(nls.cs->lower_nlscs[b], b);
        // The low two bits hold the number of bytes that follow a lead byte: 0xE4 gives 2, so the
        // character is 3 bytes long. Trailing bytes, 0xC0, 0xC1 and 0xF5 to 0xFF cannot start a
        // valid character and give 0, so stepping by the map moves one byte over them.
        EXPECT_EQ(nls.cs->lenmap_nlscs[b] & 3, b >= 0xC2 && b <= 0xDF   ? 1
                                               : b >= 0xE0 && b <= 0xEF ? 2
                                               : b >= 0xF0 && b <= 0xF4 ? 3
                                                                        : 0)
            << b;
        continue;
      }
      EXPECT_EQ(nls_byte_flags(nls.cs, byte), flags_of(b, nls.cs, &nls.env)) << b;
      EXPECT_EQ(nls.cs->upper_nlscs[b], nls_code_toupper(b, nls.cs)) << b;
      EXPECT_EQ(nls.cs->lower_nlscs[b], nls_code_tolower(b, nls.cs)) << b;
      // Here the whole entry must be 0, not just its low two bits. This holds for the shift set
      // too, where the width of a character comes from the shift state and not from its first
      // byte.
      EXPECT_EQ(nls.cs->lenmap_nlscs[b], 0) << b;
    }
  }
}

TEST(NlsCaseTest, RepresentativePairs) {
  struct Case {
    const char *set;
    uint32_t code, upper, lower;
  };
  // The maps need not be inverses: 0x3C2 goes up to 0x3A3, but 0x3A3 comes down to 0x3C3. 0x130,
  // 0x131, 0x17F and 0x212A stay as they are because their plain partners are ASCII letters with a
  // shorter encoding, and a case map must keep the length. 0xFF changes only in UTF-8, as
  // ISO-8859-1 has no 0x178.
  const Case cases[] = {
      {NLS_CSNAME_LATIN1, 'a', 'A', 'a'},         {NLS_CSNAME_LATIN1, 'Z', 'Z', 'z'},
      {NLS_CSNAME_LATIN1, 0xE9, 0xC9, 0xE9},      {NLS_CSNAME_LATIN1, 0xC0, 0xC0, 0xE0},
      {NLS_CSNAME_LATIN1, 0xDF, 0xDF, 0xDF},      {NLS_CSNAME_LATIN1, 0xFF, 0xFF, 0xFF},
      {NLS_CSNAME_LATIN1, 0xD7, 0xD7, 0xD7},      {NLS_CSNAME_LATIN1, 0xF7, 0xF7, 0xF7},
      {NLS_CSNAME_LATIN1, 0xB5, 0xB5, 0xB5},      {NLS_CSNAME_LATIN1, 0x101, 0x101, 0x101},
      {NLS_CSNAME_UTF8, 0xE9, 0xC9, 0xE9},        {NLS_CSNAME_UTF8, 0xFF, 0x178, 0xFF},
      {NLS_CSNAME_UTF8, 0x178, 0x178, 0xFF},      {NLS_CSNAME_UTF8, 0xB5, 0x39C, 0xB5},
      {NLS_CSNAME_UTF8, 0x100, 0x100, 0x101},     {NLS_CSNAME_UTF8, 0x101, 0x100, 0x101},
      {NLS_CSNAME_UTF8, 0x139, 0x139, 0x13A},     {NLS_CSNAME_UTF8, 0x13A, 0x139, 0x13A},
      {NLS_CSNAME_UTF8, 0x130, 0x130, 0x130},     {NLS_CSNAME_UTF8, 0x131, 0x131, 0x131},
      {NLS_CSNAME_UTF8, 0x17F, 0x17F, 0x17F},     {NLS_CSNAME_UTF8, 0x391, 0x391, 0x3B1},
      {NLS_CSNAME_UTF8, 0x3C2, 0x3A3, 0x3C2},     {NLS_CSNAME_UTF8, 0x3A3, 0x3A3, 0x3C3},
      {NLS_CSNAME_UTF8, 0x386, 0x386, 0x3AC},     {NLS_CSNAME_UTF8, 0x401, 0x401, 0x451},
      {NLS_CSNAME_UTF8, 0x44F, 0x42F, 0x44F},     {NLS_CSNAME_UTF8, 0xFF41, 0xFF21, 0xFF41},
      {NLS_CSNAME_UTF8, 0x4E00, 0x4E00, 0x4E00},  {NLS_CSNAME_UTF8, 0x259, 0x18F, 0x259},
      {NLS_CSNAME_UTF8, 0x18F, 0x18F, 0x259},     {NLS_CSNAME_UTF8, 0x219, 0x218, 0x219},
      {NLS_CSNAME_UTF8, 0x1EA7, 0x1EA6, 0x1EA7},  {NLS_CSNAME_UTF8, 0x1ECD, 0x1ECC, 0x1ECD},
      {NLS_CSNAME_UTF8, 0x212A, 0x212A, 0x212A},  {NLS_CSNAME_UTF8, 0x10D0, 0x1C90, 0x10D0},
      {NLS_CSNAME_UTF8, 0x10A0, 0x10A0, 0x2D00},  {NLS_CSNAME_UTF8, 0x48A, 0x48A, 0x48B},
      {NLS_CSNAME_SHIFT, 'q', 'Q', 'q'},
      {NLS_CSNAME_SHIFT, 0xE9, 0xC9, 0xE9},       {NLS_CSNAME_SHIFT, 0xFF, 0xFF, 0xFF},
      {NLS_CSNAME_SHIFT, 0x2341, 0x2341, 0x2361}, {NLS_CSNAME_SHIFT, 0x237A, 0x235A, 0x237A},
      {NLS_CSNAME_SHIFT, 0x2421, 0x2421, 0x2421}, {NLS_CSNAME_SHIFT, 0x2330, 0x2330, 0x2330},
  };
  for (const Case &c : cases) {
    Nls nls(c.set);
    EXPECT_EQ(nls_code_toupper(c.code, nls.cs), c.upper) << c.set << " " << std::hex << c.code;
    EXPECT_EQ(nls_code_tolower(c.code, nls.cs), c.lower) << c.set << " " << std::hex << c.code;
    EXPECT_EQ(nls_code_icmp(c.code, c.lower, nls.cs), 0);
  }
  Nls latin1(NLS_CSNAME_LATIN1);
  EXPECT_LT(nls_code_icmp('a', 'B', latin1.cs), 0);
  // The result is the difference of the two folded codes, not just a sign: 'C' against 'a' gives
  // 2.
  EXPECT_EQ(nls_code_icmp('C', 'a', latin1.cs), 'C' - 'A');
}

// Over every code: a case map stays within the case classes and keeps the
// character's encoded length.
TEST(NlsCaseTest, CaseMapsKeepClassAndLength) {
  Nls utf8(NLS_CSNAME_UTF8);
  Nls shift(NLS_CSNAME_SHIFT);
  // len is the encoded length in the set under test. A constant length is what lets the case
  // conversions work in place and keep byte offsets. The ASSERT macros return from this lambda
  // only, so the loops below go on to the next code after a failure.
  auto check = [](const Nls &nls, uint32_t c, int32_t (*len)(uint32_t)) {
    const nlscs *cs = nls.cs;
    // The class operations take a non-const environment, while the lambda receives the state as
    // const.
    nlsenv *env = const_cast<nlsenv *>(&nls.env);
    const uint32_t up = nls_code_toupper(c, cs);
    const uint32_t lo = nls_code_tolower(c, cs);
    if (up != c) {
      ASSERT_TRUE(nls_code_islower(c, cs, env)) << std::hex << c;
      ASSERT_TRUE(nls_code_isupper(up, cs, env)) << std::hex << c;
      ASSERT_EQ(len(up), len(c)) << std::hex << c;
    }
    if (lo != c) {
      ASSERT_TRUE(nls_code_isupper(c, cs, env)) << std::hex << c;
      ASSERT_TRUE(nls_code_islower(lo, cs, env)) << std::hex << c;
      ASSERT_EQ(len(lo), len(c)) << std::hex << c;
    }
    const bool cased = nls_code_isupper(c, cs, env) || nls_code_islower(c, cs, env);
    if (cased) {
      ASSERT_TRUE(nls_code_isalpha(c, cs, env)) << std::hex << c;
    }
  };
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no UTF-8 form, so utf8_length would give a
    // meaningless width for them.
    if (c >= 0xD800 && c <= 0xDFFF) {
      continue;
    }
    check(utf8, c, utf8_length);
  }
  for (uint32_t c = 0; c <= 0xFFFF; ++c) {
    // Codes below 256 are one unshifted byte in this set and larger ones are two. Shift bytes are
    // left out, since a case change does not alter the shift state.
    check(shift, c, [](uint32_t code) -> int32_t { return code < 256 ? 1 : 2; });
  }
}

// ---------------------------------------------------------------------------
// Readers.

struct WalkCase {
  const char *set;
  std::string text;
  int32_t init;  // what nls_iter_init returns
  std::vector<Step> steps;
  int32_t shifted_at_end;
};

// Two tests walk these rows, and the one on the length rule holds only for well-formed text, so
// broken input belongs in kMalformed. For 0E 23 41 0F, init passes the shift-out (1) and the
// single step takes the character and the shift-in (3), 4 bytes in all. Literals are split before
// letters such as b because a hexadecimal escape would otherwise swallow them as further digits.
const WalkCase kWalks[] = {
    {NLS_CSNAME_LATIN1, "a\xE9Z", 0, {{0, 'a', 1}, {1, 0xE9, 1}, {2, 'Z', 1}}, 0},
    {NLS_CSNAME_LATIN1, "\x0E\x0F", 0, {{0, 0x0E, 1}, {1, 0x0F, 1}}, 0},
    {NLS_CSNAME_UTF8,
     "a\xC3\xA9\xE4\xB8\x80\xF0\x9F\x98\x80z",
     0,
     {{0, 'a', 1}, {1, 0xE9, 2}, {3, 0x4E00, 3}, {6, 0x1F600, 4}, {10, 'z', 1}},
     0},
    {NLS_CSNAME_UTF8, "\xEF\xBC\xA1\xE3\x80\x80", 0, {{0, 0xFF21, 3}, {3, 0x3000, 3}}, 0},
    // Shift bytes at the start, in the middle and at the end.
    {NLS_CSNAME_SHIFT, "\x0E\x23\x41\x0F", 1, {{1, 0x2341, 3}}, 0},
    {NLS_CSNAME_SHIFT,
     "a\x0E\x24\x21\x30\x21\x0F"
     "b",
     0,
     {{0, 'a', 2}, {2, 0x2421, 2}, {4, 0x3021, 3}, {7, 'b', 1}},
     0},
    {NLS_CSNAME_SHIFT, "ab\x0E\x23\x61", 0, {{0, 'a', 1}, {1, 'b', 2}, {3, 0x2361, 2}}, 1},
    {NLS_CSNAME_SHIFT, "x\x0E", 0, {{0, 'x', 2}}, 1},
    {NLS_CSNAME_SHIFT, "\x0E\x0F", 2, {}, 0},
    // Repeated shift bytes change nothing; an unshifted 0x80..0xFF is ISO-8859-1.
    {NLS_CSNAME_SHIFT, "\x0E\x0E\x23\x41\x0F\x0F\xE9", 2, {{2, 0x2341, 4}, {6, 0xE9, 1}}, 0},
};

TEST(NlsReaderTest, SteppingOverMixedTexts) {
  for (const WalkCase &c : kWalks) {
    SCOPED_TRACE(std::string(c.set) + ": " + hex(c.text));
    Nls nls(c.set);
    const Bytes text(c.text);
    nlsiter it;
    EXPECT_EQ(nls_iter_init(text.data(), text.size(), &it, nls.cs, &nls.env, 0), c.init);
    EXPECT_EQ(it.sbyte_nlsiter, nls.cs->sbyte_nlscs);
    EXPECT_EQ(it.shiftsens_nlsiter, nls.cs->shiftsens_nlscs);
    EXPECT_EQ(it.writer_nlsiter, 0);
    // The iterator keeps the address of the environment in its first private slot, so the
    // environment has to stay where it is for as long as the iterator is used.
    EXPECT_EQ(it.priv_nlsiter[0], reinterpret_cast<uintptr_t>(&nls.env));
    // Leading shift bytes are passed during set-up, so the position already stands on the first
    // character.
    EXPECT_EQ(it.pos_nlsiter - it.start_nlsiter, c.init);
    EXPECT_EQ(walk(&it), c.steps);
    EXPECT_EQ(it.pos_nlsiter, it.start_nlsiter + text.size());
    EXPECT_EQ(it.shifted_nlsiter, c.shifted_at_end);
    // At the end nothing moves.
    EXPECT_EQ(nls_iter_next(&it), 0);
    EXPECT_EQ(nls_iter_skip(&it, 3), 0);
    EXPECT_EQ(nls_iter_code(&it), 0u);
    EXPECT_EQ(it.pos_nlsiter, it.start_nlsiter + text.size());
    // skip agrees with next, and the steps add up to the text.
    nls_iter_init_read(text.data(), text.size(), &it, nls.cs, &nls.env);
    // Asking for more characters than there are returns the number actually stepped, which must
    // equal the number of steps found by the walk.
    EXPECT_EQ(nls_iter_skip(&it, 100), static_cast<int32_t>(c.steps.size()));
    int32_t total = c.init;
    for (const Step &s : c.steps) {
      total += s.bytes;
    }
    EXPECT_EQ(total, text.size());
  }
}

// A NUL-terminated text is measured; the NUL is not part of it.
TEST(NlsReaderTest, MeasuresNulTerminatedText) {
  Nls nls(NLS_CSNAME_UTF8);
  nlsiter it;
  nls_iter_init("h\xC3\xA9", NLS_NUL, &it, nls.cs, &nls.env, 0);
  // The length is in bytes, 1 for h and 2 for the accented letter. The skip below counts
  // characters and so gives 2.
  EXPECT_EQ(it.len_nlsiter, 3);
  EXPECT_EQ(nls_iter_skip(&it, 5), 2);
}

// The liz layer steps iterators itself by the length map and the shifted
// width; on well-formed text its rule must agree with nls_iter_next.
TEST(NlsReaderTest, LengthRuleOfTheLibraryAgrees) {
  for (const WalkCase &c : kWalks) {
    Nls nls(c.set);
    const Bytes text(c.text);
    nlsiter it;
    nls_iter_init(text.data(), text.size(), &it, nls.cs, &nls.env, 0);
    while (it.pos_nlsiter < it.start_nlsiter + it.len_nlsiter) {
      // The rule gives the width of the current character alone: 1 in a single-byte set, the
      // length map plus one without shift states, and otherwise shiftbpc_nlscs or 1 by the current
      // shift state.
      int32_t rule = 1;
      if (!it.sbyte_nlsiter) {
        rule = !it.shiftsens_nlsiter ? (it.cs_nlsiter->lenmap_nlscs[*it.pos_nlsiter] & 3) + 1
               : it.shifted_nlsiter  ? it.cs_nlsiter->shiftbpc_nlscs
                                     : 1;
      }
      // nls_iter_bytes is compared because it leaves out shift bytes that follow the character.
      // For 'a' before a shift-out the rule and nls_iter_bytes both say 1, while nls_iter_next
      // returns 2.
      EXPECT_EQ(nls_iter_bytes(&it, 1), rule) << c.set << ": " << hex(c.text);
      nls_iter_next(&it);
    }
  }
}

struct MalformedCase {
  const char *set;
  std::string text;
  std::vector<Step> steps;
};

// Broken UTF-8 gives one 0xFFFD for the longest run that could still begin a character. E2 82
// before 'A' is one step of 2 bytes, but in E0 80 80 the second byte is already not allowed after
// E0, so each byte is a step of its own. Surrogates (ED A0) and codes above 0x10FFFF (F4 90) split
// in the same way. In a shifted run a byte that cannot form a pair is a step too: 0E 41 20 reads
// 0xFFFD and then the space.
const MalformedCase kMalformed[] = {
    {NLS_CSNAME_UTF8, "\x80", {{0, 0xFFFD, 1}}},
    {NLS_CSNAME_UTF8, "\xC3", {{0, 0xFFFD, 1}}},
    {NLS_CSNAME_UTF8, "a\xC3", {{0, 'a', 1}, {1, 0xFFFD, 1}}},
    {NLS_CSNAME_UTF8, "\xC3\x41", {{0, 0xFFFD, 1}, {1, 'A', 1}}},
    {NLS_CSNAME_UTF8, "\xE2\x82", {{0, 0xFFFD, 2}}},
    {NLS_CSNAME_UTF8, "\xE2\x82\x41", {{0, 0xFFFD, 2}, {2, 'A', 1}}},
    {NLS_CSNAME_UTF8, "\xF0\x9F\x98", {{0, 0xFFFD, 3}}},
    {NLS_CSNAME_UTF8, "\xF0\x9F\x98\xC3\xA9", {{0, 0xFFFD, 3}, {3, 0xE9, 2}}},
    {NLS_CSNAME_UTF8, "\xC0\xAF", {{0, 0xFFFD, 1}, {1, 0xFFFD, 1}}},
    {NLS_CSNAME_UTF8, "\xE0\x80\x80", {{0, 0xFFFD, 1}, {1, 0xFFFD, 1}, {2, 0xFFFD, 1}}},
    {NLS_CSNAME_UTF8, "\xED\xA0\x80", {{0, 0xFFFD, 1}, {1, 0xFFFD, 1}, {2, 0xFFFD, 1}}},
    {NLS_CSNAME_UTF8, "\xF4\x90\x80", {{0, 0xFFFD, 1}, {1, 0xFFFD, 1}, {2, 0xFFFD, 1}}},
    {NLS_CSNAME_UTF8, "\xF5\xFF", {{0, 0xFFFD, 1}, {1, 0xFFFD, 1}}},
    {NLS_CSNAME_SHIFT, "\x0E\x41", {{1, 0xFFFD, 1}}},
    {NLS_CSNAME_SHIFT, "\x0E\x41\x0F", {{1, 0xFFFD, 2}}},
    {NLS_CSNAME_SHIFT, "\x0E\x41\x20", {{1, 0xFFFD, 1}, {2, ' ', 1}}},
    {NLS_CSNAME_SHIFT, "\x0E\x80\x41\x42", {{1, 0xFFFD, 1}, {2, 0x4142, 2}}},
    {NLS_CSNAME_SHIFT, "\x0E\x23\x41\x0A", {{1, 0x2341, 2}, {3, '\n', 1}}},
};

TEST(NlsReaderTest, MalformedInputIsReadSafely) {
  for (const MalformedCase &c : kMalformed) {
    SCOPED_TRACE(std::string(c.set) + ": " + hex(c.text));
    Nls nls(c.set);
    const Bytes text(c.text);
    nlsiter it;
    nls_iter_init(text.data(), text.size(), &it, nls.cs, &nls.env, 0);
    EXPECT_EQ(walk(&it), c.steps);
  }
}

// Random byte soup, heavy in lead, trailing and shift bytes: no operation
// reads outside the text, and the operations agree with each other.
TEST(NlsReaderTest, RandomBytesStayInsideTheText) {
  // Mixes both shift bytes, UTF-8 lead and trailing bytes, bytes usable in shifted pairs and plain
  // letters, so that short random texts often contain cut, stray and nested sequences. It has no
  // NUL, which the wide conversion further down relies on.
  const unsigned char kAlphabet[] = {0x0E, 0x0F, 0x80, 0xBF, 0xC3, 0xA9, 0xE2, 0x82, 0xF0,
                                     0x9F, 0x23, 0x41, 0x21, 0x7E, 0xFF, 0x20, 'a',  'Z'};
  // The fixed seed gives the same texts on each run, so a failure can be repeated from the trace.
  std::mt19937 rng(20240607);
  for (const char *set : kSets) {
    Nls nls(set);
    for (int round = 0; round < 3000; ++round) {
      std::string s(rng() % 12, '\0');
      for (char &ch : s) {
        ch = static_cast<char>(kAlphabet[rng() % sizeof kAlphabet]);
      }
      SCOPED_TRACE(std::string(set) + ": " + hex(s));
      const Bytes text(s);
      nlsiter it;
      const int32_t init = nls_iter_init(text.data(), text.size(), &it, nls.cs, &nls.env, 0);
      // A copy taken before the walk. The counting and peeking calls below work from the first
      // character, while it has been moved to the end.
      const nlsiter start = it;
      const std::vector<Step> steps = walk(&it);
      const int32_t n = static_cast<int32_t>(steps.size());
      int32_t total = init;
      for (const Step &st : steps) {
        total += st.bytes;
      }
      ASSERT_EQ(total, text.size());
      ASSERT_EQ(nls_iter_chars(&start, text.size()), n);
      for (int32_t k = 0; k <= n; ++k) {
        // Measuring k characters in bytes and counting the characters in that many bytes must lead
        // back to k, also where shift bytes or broken sequences lie between them.
        ASSERT_EQ(nls_iter_chars(&start, nls_iter_bytes(&start, k)), k);
        // Past the last character the expected code is 0, which is what peeking at the end
        // reports.
        const uint32_t code = k < n ? steps[static_cast<size_t>(k)].code : 0;
        ASSERT_EQ(nls_iter_peek(&start, k, code), 1) << k;
      }
      // The codes of towide are the reader's codes (there is no NUL here).
      std::vector<uint32_t> wide(static_cast<size_t>(text.size()) + 1);
      const char *chars = reinterpret_cast<const char *>(text.data());
      ASSERT_EQ(nls_str_towide(wide.data(), chars, nls.cs, text.size()), 4 * (n + 1));
      for (int32_t k = 0; k < n; ++k) {
        ASSERT_EQ(wide[static_cast<size_t>(k)], steps[k].code);
      }
      // The result is the offset of the last character plus one, which leaves 0 free to mean that
      // there is no character.
      ASSERT_EQ(nls_str_lastchar(chars, text.size(), nls.cs), n == 0 ? 0 : steps.back().offset + 1);
      // Case conversions keep every byte position.
      std::string out(s.size() + 1, '\x55');
      // The room is one byte more than the text, for the NUL, so nothing is cut and the result
      // must equal the input length, even when the text is malformed.
      ASSERT_EQ(nls_str_tolower(out.data(), text.size() + 1, chars, text.size(), nls.cs),
                text.size());
      std::unique_ptr<char[]> exact(new char[s.size() + 1]);
      nls_copy_upper(exact.get(), chars, text.size(), nls.cs);
      nls_iter_init(exact.get(), text.size(), &it, nls.cs, &nls.env, 0);
      std::vector<Step> upper_steps = walk(&it);
      ASSERT_EQ(upper_steps.size(), steps.size());
      for (size_t k = 0; k < steps.size(); ++k) {
        ASSERT_EQ(upper_steps[k].offset, steps[k].offset);
        // Equal offsets and mapped codes together show that the conversion changed characters in
        // place and did not touch the shift bytes or the structure of broken sequences.
        ASSERT_EQ(upper_steps[k].code, nls_code_toupper(steps[k].code, nls.cs));
      }
    }
  }
}

// A caller that moved the position onto shift bytes by hand, or past the end,
// still gets sensible answers.
TEST(NlsReaderTest, ToleratesPositionsSetByHand) {
  Nls nls(NLS_CSNAME_SHIFT);
  const Bytes text(
      "a\x0E\x23\x41\x0F"
      "b");
  nlsiter it;
  nls_iter_init(text.data(), text.size(), &it, nls.cs, &nls.env, 0);
  ++it.pos_nlsiter;  // onto the shift-out
  EXPECT_EQ(nls_iter_code(&it), 0x2341u);
  EXPECT_EQ(nls_iter_isupper(&it, &nls.env), 1);
  // The position stood on the shift-out, so the count is 1 for it, 2 for the character and 1 for
  // the shift-in, which leaves the reader on 'b'.
  EXPECT_EQ(nls_iter_next(&it), 4);  // shift-out, the character, shift-in
  EXPECT_EQ(nls_iter_code(&it), static_cast<uint32_t>('b'));
  it.pos_nlsiter = it.start_nlsiter + text.size() + 1;
  EXPECT_EQ(nls_iter_code(&it), 0u);
  EXPECT_EQ(nls_iter_next(&it), 0);
  EXPECT_EQ(nls_iter_chars(&it, 5), 0);
  EXPECT_EQ(nls_iter_bytes(&it, 5), 0);
}

TEST(NlsReaderTest, PeekLooksAhead) {
  Nls shift(NLS_CSNAME_SHIFT);
  nlsiter it;
  nls_iter_init(
      "a\x0E\x23\x41\x0F"
      "b",
      NLS_NUL, &it, shift.cs, &shift.env, 0);
  EXPECT_EQ(nls_iter_peek(&it, 0, 'a'), 1);
  EXPECT_EQ(nls_iter_peek(&it, 1, 0x2341), 1);
  // 0x41 is the second byte of the character and not a character of its own, so a comparison by
  // bytes would wrongly succeed here.
  EXPECT_EQ(nls_iter_peek(&it, 1, 0x41), 0);
  EXPECT_EQ(nls_iter_peek(&it, 2, 'b'), 1);
  // Positions at or beyond the end match code 0, however far ahead they are. A negative distance
  // matches nothing.
  EXPECT_EQ(nls_iter_peek(&it, 3, 0), 1);
  EXPECT_EQ(nls_iter_peek(&it, 30, 0), 1);
  EXPECT_EQ(nls_iter_peek(&it, -1, 'a'), 0);
  EXPECT_EQ(nls_iter_code(&it), static_cast<uint32_t>('a'));  // peek does not move
}

TEST(NlsReaderTest, CharsAndBytesAroundShiftBytes) {
  Nls nls(NLS_CSNAME_SHIFT);
  nlsiter it;
  nls_iter_init(
      "a\x0E\x23\x41\x23\x42\x0F"
      "b",
      NLS_NUL, &it, nls.cs, &nls.env, 0);
  // The text is 8 bytes: a, 0E, 23 41, 23 42, 0F, b. Shift bytes count only when a later character
  // needs them: one character is 1 byte, two are 4 because the shift-out now lies between them,
  // three are 6 without the shift-in, and four are 8. Asking for a fifth stays at 8.
  const int32_t bytes[] = {0, 1, 4, 6, 8, 8};
  for (int32_t n = 0; n < 6; ++n) {
    EXPECT_EQ(nls_iter_bytes(&it, n), bytes[n]) << n;
  }
  // The reverse question, indexed by a byte budget. A character counts once its last byte fits: 3
  // bytes reach only into the middle of 23 41 and still give 1, 4 bytes give 2. A budget beyond
  // the text gives the full count.
  const int32_t chars[] = {0, 1, 1, 1, 2, 2, 3, 3, 4, 4};
  for (int32_t nb = 0; nb < 10; ++nb) {
    EXPECT_EQ(nls_iter_chars(&it, nb), chars[nb]) << nb;
  }
}

TEST(NlsReaderTest, ClassTestsOfTheCurrentCharacter) {
  Nls utf8(NLS_CSNAME_UTF8);
  nlsiter it;
  nls_iter_init("\xCE\xA3\xE3\x80\x80\xC2\xA0", NLS_NUL, &it, utf8.cs, &utf8.env, 0);
  EXPECT_EQ(nls_iter_isupper(&it, &utf8.env), 1);
  EXPECT_EQ(nls_iter_isalpha(&it, &utf8.env), 1);
  nls_iter_next(&it);
  EXPECT_EQ(nls_iter_isspace(&it, &utf8.env), 1);
  EXPECT_EQ(nls_iter_isblank(&it, &utf8.env), 1);
  nls_iter_next(&it);
  EXPECT_EQ(nls_iter_isprint(&it, &utf8.env), 1);
  EXPECT_EQ(nls_iter_isgraph(&it, &utf8.env), 0);
  nls_iter_next(&it);
  // At the end the class tests answer 0, so a loop that runs while a class holds stops there
  // without its own check for the end.
  EXPECT_EQ(nls_iter_isprint(&it, &utf8.env), 0);  // at the end
  EXPECT_EQ(nls_iter_isblank(&it, &utf8.env), 0);
}

TEST(NlsReaderTest, NumberReadsDecimalDigits) {
  struct Case {
    const char *set;
    const char *text;
    int32_t maxlen;
    int32_t value;
    int32_t offset_after;
  };
  // maxlen is a limit in bytes, and a digit that crosses it is not read: with 5, '4' takes 1 byte
  // and the first full-width digit 3, so the value is 41 and the offset 4. A value too large stops
  // at INT32_MAX, yet all 11 digits are passed. In the shift set the offset 7 includes the
  // shift-in after the last digit.
  const Case cases[] = {
      {NLS_CSNAME_LATIN1, "123abc", NLS_NUL, 123, 3},
      {NLS_CSNAME_LATIN1, "abc", NLS_NUL, 0, 0},
      {NLS_CSNAME_LATIN1, "12345", 2, 12, 2},
      {NLS_CSNAME_LATIN1, "99999999999", NLS_NUL, INT32_MAX, 11},
      {NLS_CSNAME_UTF8, "4\xEF\xBC\x91\xEF\xBC\x92x", NLS_NUL, 412, 7},
      {NLS_CSNAME_UTF8, "4\xEF\xBC\x91\xEF\xBC\x92x", 5, 41, 4},
      {NLS_CSNAME_SHIFT,
       "7\x0E\x23\x31\x23\x32\x0F"
       "a",
       NLS_NUL, 712, 7},
      {NLS_CSNAME_SHIFT, "\x0E\x23\x39\x24\x21", NLS_NUL, 9, 3},
  };
  for (const Case &c : cases) {
    Nls nls(c.set);
    nlsiter it;
    nls_iter_init(c.text, NLS_NUL, &it, nls.cs, &nls.env, 0);
    EXPECT_EQ(nls_iter_number(&it, c.maxlen, 0), c.value) << c.set << " " << hex(c.text);
    EXPECT_EQ(it.pos_nlsiter - it.start_nlsiter, c.offset_after) << c.set << " " << hex(c.text);
  }
}

TEST(NlsReaderTest, CompareByCodeMovesBoth) {
  struct Case {
    const char *set;
    const char *a;
    int32_t la;
    const char *b;
    int32_t lb;
    int32_t sign, a_after, b_after;
  };
  // la and lb are byte budgets. Both readers stop on the first pair that differs, and a side that
  // runs out first is the smaller. A character cut by its budget is treated as absent, so one byte
  // of a two-byte letter equals an empty text. The order is by code, and shift bytes do not take
  // part: the texts in the row with 0E 0F 0E are equal, with offsets 4 and 5.
  const Case cases[] = {
      {NLS_CSNAME_LATIN1, "abc", 3, "abd", 3, -1, 2, 2},
      {NLS_CSNAME_LATIN1, "abc", 2, "abd", 2, 0, 2, 2},
      {NLS_CSNAME_LATIN1, "ab", 2, "abc", 3, -1, 2, 2},
      {NLS_CSNAME_LATIN1, "b", 1, "abc", 3, 1, 0, 0},
      {NLS_CSNAME_LATIN1, "", 0, "", 0, 0, 0, 0},
      {NLS_CSNAME_UTF8, "\xC3\xA9", 1, "", 0, 0, 0, 0},  // a character the budget cuts
      {NLS_CSNAME_UTF8, "\xC3\xA9z", 3, "\xC3\xA9y", 3, 1, 2, 2},
      {NLS_CSNAME_UTF8, "\xEF\xBC\xA1", 3, "\xC3\xA9", 2, 1, 0, 0},
      {NLS_CSNAME_SHIFT, "\x0E\x23\x41\x0F", 4, "\x0E\x0F\x0E\x23\x41", 5, 0, 4, 5},
      {NLS_CSNAME_SHIFT, "\x0E\x23\x41\x0F", 4, "A", 1, 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.set) + ": " + hex(c.a) + " / " + hex(c.b));
    Nls nls(c.set);
    const Bytes ta(c.a);
    const Bytes tb(c.b);
    nlsiter a;
    nlsiter b;
    nls_iter_init_read(ta.data(), ta.size(), &a, nls.cs, &nls.env);
    nls_iter_init_read(tb.data(), tb.size(), &b, nls.cs, &nls.env);
    EXPECT_EQ(nls_iter_compare(&a, c.la, &b, c.lb), c.sign);
    EXPECT_EQ(a.pos_nlsiter - a.start_nlsiter, c.a_after);
    EXPECT_EQ(b.pos_nlsiter - b.start_nlsiter, c.b_after);
  }
}

TEST(NlsReaderTest, MatchComparesWithAWholeText) {
  struct Case {
    const char *set;
    const char *text;
    int32_t n;
    const char *other;
    int32_t result;
  };
  // n counts characters of the reader's text, while the other text is taken whole. "sel" is
  // therefore greater than "se" and less than "selx". An n beyond the end of the text uses what is
  // there. In UTF-8 the 2 characters matched are 3 bytes long.
  const Case cases[] = {
      {NLS_CSNAME_LATIN1, "select", 3, "sel", 0},
      {NLS_CSNAME_LATIN1, "select", 3, "se", 1},
      {NLS_CSNAME_LATIN1, "select", 3, "selx", -1},
      {NLS_CSNAME_LATIN1, "select", 3, "sem", -1},
      {NLS_CSNAME_LATIN1, "ab", 5, "ab", 0},
      {NLS_CSNAME_LATIN1, "ab", 0, "", 0},
      {NLS_CSNAME_UTF8, "\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t", 0},
      {NLS_CSNAME_SHIFT,
       "\x0E\x23\x41\x0F"
       "b",
       2,
       "\x0E\x23\x41\x0F"
       "b",
       0},
      {NLS_CSNAME_SHIFT,
       "\x0E\x23\x41\x0F"
       "b",
       1, "A", 1},
  };
  for (const Case &c : cases) {
    Nls nls(c.set);
    nlsiter it;
    nls_iter_init(c.text, NLS_NUL, &it, nls.cs, &nls.env, 0);
    EXPECT_EQ(nls_iter_match(&it, c.n, c.other, NLS_NUL), c.result)
        << c.set << " " << hex(c.text) << " / " << hex(c.other);
  }
}

// ---------------------------------------------------------------------------
// Writers.

// A writer of size bytes over a larger block whose tail must stay untouched.
struct Writer {
  // The eight spare bytes and the 0xAA fill make stray writes visible. The iterator points into
  // block, whose bytes may lie inside this object when the string is short, so a Writer has to
  // stay where it was built. The last argument, 1, makes it a writer.
  Writer(const Nls &nls, int32_t size) : block(static_cast<size_t>(size) + 8, '\xAA'), size(size) {
    nls_iter_init(block.data(), size, &it, nls.cs, const_cast<nlsenv *>(&nls.env), 1);
  }
  std::string written() const {
    return std::string(block.data(), static_cast<size_t>(it.pos_nlsiter - it.start_nlsiter));
  }
  bool tail_untouched() const {
    // Two checks: nothing past size has changed, and nothing between the end of the written text
    // and size has changed either. The second catches an operation that reports failure after
    // storing part of a character. When no changed byte is found the result is npos, the largest
    // value, so the comparison holds. A stray write of 0xAA itself would go unnoticed.
    return block.find_first_not_of('\xAA', static_cast<size_t>(size)) == std::string::npos &&
           block.find_first_not_of('\xAA', written().size()) >= static_cast<size_t>(size);
  }
  std::string block;
  int32_t size;
  nlsiter it;
};

TEST(NlsWriterTest, PutcodeAtTheEdgeOfTheBuffer) {
  struct Put {
    uint32_t code;
    int32_t result;
  };
  struct Case {
    const char *set;
    int32_t size;
    std::vector<Put> puts;
    std::string bytes;
    int32_t shifted;
  };
  // Each result counts the bytes stored, with shift bytes included; 0 means that nothing was
  // stored. In a size of 2, 0x2341 needs 3, and no shift-out may be left behind, so 'a' still
  // lands at the start. Codes the set cannot encode become '?', and in the shift set that includes
  // 0x0E and 0x0F as characters, since stored as they are they would change the state of the text.
  const Case cases[] = {
      {NLS_CSNAME_LATIN1, 2, {{'a', 1}, {0xE9, 1}, {'b', 0}}, "a\xE9", 0},
      {NLS_CSNAME_LATIN1, 4, {{0x101, 1}, {0x0E, 1}}, "?\x0E", 0},
      // A character that does not fit is not written; a smaller one still is.
      {NLS_CSNAME_UTF8, 3, {{0xE9, 2}, {0xE9, 0}, {'x', 1}, {'y', 0}}, "\xC3\xA9x", 0},
      {NLS_CSNAME_UTF8, 4, {{0x1F600, 4}}, "\xF0\x9F\x98\x80", 0},
      {NLS_CSNAME_UTF8, 3, {{0x1F600, 0}, {0x4E00, 3}}, "\xE4\xB8\x80", 0},
      {NLS_CSNAME_UTF8, 4, {{0xD800, 1}, {0x110000, 1}}, "??", 0},
      // Shift bytes count: shift-out + 2 bytes fit exactly in 3.
      {NLS_CSNAME_SHIFT, 3, {{0x2341, 3}, {'a', 0}}, "\x0E\x23\x41", 1},
      {NLS_CSNAME_SHIFT, 2, {{0x2341, 0}, {'a', 1}}, "a", 0},
      {NLS_CSNAME_SHIFT, 5, {{'a', 1}, {0x2341, 3}, {'b', 0}}, "a\x0E\x23\x41", 1},
      {NLS_CSNAME_SHIFT,
       6,
       {{'a', 1}, {0x2341, 3}, {'b', 2}},
       "a\x0E\x23\x41\x0F"
       "b",
       0},
      {NLS_CSNAME_SHIFT, 5, {{0x2341, 3}, {0x2342, 2}}, "\x0E\x23\x41\x23\x42", 1},
      {NLS_CSNAME_SHIFT, 8, {{0x0E, 1}, {0x0F, 1}, {0x2420, 1}, {0xFFFD, 1}}, "????", 0},
      {NLS_CSNAME_SHIFT, 8, {{0x2341, 3}, {0xFFFD, 2}}, "\x0E\x23\x41\x0F?", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.set) + " size " + std::to_string(c.size));
    Nls nls(c.set);
    Writer w(nls, c.size);
    for (const Put &p : c.puts) {
      // Reset before each call, so the check below proves that this call set the status, on
      // success as well as on failure.
      nls.env.status_nlsenv = -1;
      EXPECT_EQ(nls_iter_putcode(&w.it, p.code), p.result) << std::hex << p.code;
      EXPECT_EQ(nls.env.status_nlsenv, p.result != 0 ? NLS_OK : NLS_FULL);
    }
    EXPECT_EQ(hex(w.written()), hex(c.bytes));
    EXPECT_EQ(w.it.shifted_nlsiter, c.shifted);
    EXPECT_TRUE(w.tail_untouched());
  }
}

TEST(NlsWriterTest, CopycharStepsBothOrNeither) {
  Nls nls(NLS_CSNAME_UTF8);
  const Bytes text(
      "a\xE2\x82"
      "b\xC3\xA9");  // a broken sequence is copied as it stands
  nlsiter r;
  nls_iter_init(text.data(), text.size(), &r, nls.cs, &nls.env, 0);
  Writer w(nls, 5);
  EXPECT_EQ(nls_iter_copychar(&w.it, &r), 1);
  // The bytes are copied as they are. Going through the code would lose them, because a reader
  // sees this sequence as 0xFFFD.
  EXPECT_EQ(nls_iter_copychar(&w.it, &r), 2);
  EXPECT_EQ(nls_iter_copychar(&w.it, &r), 1);
  EXPECT_EQ(nls_iter_copychar(&w.it, &r), 0);  // 2 bytes, 1 left
  EXPECT_EQ(nls.env.status_nlsenv, NLS_FULL);
  // The failed copy left the reader on the character, at 1 + 2 + 1 = 4, so the same reader can
  // continue into the larger writer below.
  EXPECT_EQ(r.pos_nlsiter - r.start_nlsiter, 4);
  EXPECT_EQ(hex(w.written()), hex("a\xE2\x82"
                                  "b"));
  EXPECT_TRUE(w.tail_untouched());
  Writer big(nls, 8);
  EXPECT_EQ(nls_iter_copychar(&big.it, &r), 2);
  EXPECT_EQ(nls_iter_copychar(&big.it, &r), 0);  // the reader is at its end
  // A result of 0 has two meanings, and the status tells them apart: NLS_FULL when the character
  // did not fit, NLS_OK when the reader had nothing left.
  EXPECT_EQ(nls.env.status_nlsenv, NLS_OK);
}

TEST(NlsWriterTest, CopyWithinRoomAndCount) {
  struct Case {
    const char *set;
    const char *src;
    int32_t skip;  // characters stepped before the copy
    int32_t size, room, n;
    std::string bytes;
    int32_t result, status, reader_after;
  };
  // Three limits apply: the bytes left in the writer, room for this one copy, and n characters.
  // Ending by n or by the end of the source is NLS_OK; ending by space is NLS_FULL. The writer
  // keeps its own shift state: starting inside a run it stores 0E 23 42 0F b, 5 bytes. With room 4
  // only 0E 23 41 goes in, as the next character would make 5.
  const Case cases[] = {
      {NLS_CSNAME_LATIN1, "abcdef", 0, 10, 3, 100, "abc", 3, NLS_FULL, 3},
      {NLS_CSNAME_LATIN1, "abcdef", 0, 2, 10, 100, "ab", 2, NLS_FULL, 2},
      {NLS_CSNAME_LATIN1, "abcdef", 1, 10, 10, 2, "bc", 2, NLS_OK, 3},
      {NLS_CSNAME_UTF8, "a\xC3\xA9\xC3\xA9", 0, 10, 4, 100, "a\xC3\xA9", 3, NLS_FULL, 3},
      {NLS_CSNAME_UTF8, "a\xC3\xA9\xC3\xA9", 0, 10, 5, 100, "a\xC3\xA9\xC3\xA9", 5, NLS_OK, 5},
      // A reader that stands inside a shifted run: the writer opens its own.
      {NLS_CSNAME_SHIFT,
       "a\x0E\x23\x41\x23\x42\x0F"
       "b",
       2, 10, 10, 100,
       "\x0E\x23\x42\x0F"
       "b",
       5, NLS_OK, 8},
      {NLS_CSNAME_SHIFT,
       "a\x0E\x23\x41\x23\x42\x0F"
       "b",
       1, 10, 5, 100, "\x0E\x23\x41\x23\x42", 5, NLS_FULL, 7},
      {NLS_CSNAME_SHIFT,
       "a\x0E\x23\x41\x23\x42\x0F"
       "b",
       1, 10, 4, 100, "\x0E\x23\x41", 3, NLS_FULL, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.set) + ": " + hex(c.src) + " room " + std::to_string(c.room));
    Nls nls(c.set);
    nlsiter r;
    nls_iter_init(c.src, NLS_NUL, &r, nls.cs, &nls.env, 0);
    nls_iter_skip(&r, c.skip);
    Writer w(nls, c.size);
    EXPECT_EQ(nls_iter_copy(&w.it, c.room, &r, c.n), c.result);
    EXPECT_EQ(hex(w.written()), hex(c.bytes));
    EXPECT_EQ(nls.env.status_nlsenv, c.status);
    EXPECT_EQ(r.pos_nlsiter - r.start_nlsiter, c.reader_after);
    EXPECT_TRUE(w.tail_untouched());
  }
}

TEST(NlsWriterTest, AppendText) {
  Nls nls(NLS_CSNAME_SHIFT);
  Writer w(nls, 12);
  EXPECT_EQ(nls_iter_putcode(&w.it, 0x2341), 3);
  // The writer is already shifted, so the shift-out of the appended text is not stored again: 23
  // 42 0F x y makes 5 bytes. By the second append the writer is unshifted, and one character needs
  // 1 + 2, which a limit of 2 refuses and a limit of 3 admits.
  EXPECT_EQ(nls_iter_append(&w.it, 100, "\x0E\x23\x42\x0Fxy", NLS_NUL), 5);
  EXPECT_EQ(nls_iter_append(&w.it, 2, "\x0E\x24\x21\x24\x22", 5), 0);  // needs 3
  EXPECT_EQ(nls.env.status_nlsenv, NLS_FULL);
  EXPECT_EQ(nls_iter_append(&w.it, 3, "\x0E\x24\x21\x24\x22", 5), 3);
  EXPECT_EQ(hex(w.written()), hex("\x0E\x23\x41\x23\x42\x0Fxy\x0E\x24\x21"));
  EXPECT_EQ(w.it.shifted_nlsiter, 1);
  EXPECT_TRUE(w.tail_untouched());
}

// A round trip through a writer and a reader gives back every code the set
// can encode, in the bytes the set prescribes.
TEST(NlsWriterTest, RoundTripOfEveryCode) {
  for (const char *set : kSets) {
    Nls nls(set);
    const uint32_t top = nls.cs->id_nlscs == NLS_CS_UTF8 ? 0x10FFFF : 0x7E7E;
    // Starts at 1 because 0 is also what a reader returns at its end, so a round trip of 0 would
    // prove nothing.
    for (uint32_t code = 1; code <= top; ++code) {
      if (nls.cs->id_nlscs == NLS_CS_UTF8 && code >= 0xD800 && code <= 0xDFFF) {
        continue;
      }
      if (nls.cs->id_nlscs == NLS_CS_LATIN1 && code > 0xFF) {
        break;
      }
      if (nls.cs->id_nlscs == NLS_CS_SHIFT) {
        // As codes these two are written as '?', so they cannot come back unchanged.
        if (code == 0x0E || code == 0x0F) {
          continue;
        }
        // Leaves out codes whose first byte is below 0x21 or whose second byte is outside 0x21 to
        // 0x7E. The upper limit of the first byte follows from top.
        if (code > 0xFF && ((code >> 8) < 0x21 || (code & 0xFF) < 0x21 || (code & 0xFF) > 0x7E)) {
          continue;
        }
      }
      unsigned char buf[8];
      nlsiter w;
      nls_iter_init(buf, 8, &w, nls.cs, &nls.env, 1);
      const int32_t n = nls_iter_putcode(&w, code);
      nlsiter r;
      const int32_t init = nls_iter_init(buf, n, &r, nls.cs, &nls.env, 0);
      ASSERT_EQ(nls_iter_code(&r), code) << set << " " << std::hex << code;
      // For 0x2341 the writer stores 0E 23 41. Set-up passes 1 byte and the step 2, which adds up
      // to the 3 that were written.
      ASSERT_EQ(init + nls_iter_next(&r), n) << set << " " << std::hex << code;
    }
  }
}

// ---------------------------------------------------------------------------
// Strings.

struct CopyCase {
  const char *set;
  std::string src;
  int32_t len;
  int32_t size;
  std::string bytes;  // what is written before the NUL
  int32_t result;
  bool nul;
};

// Runs one row against a copying function with the common signature, so that nls_strncpy and both
// case conversions are held to the same checks.
void check_copy(const CopyCase &c,
                int32_t (*fn)(char *, int32_t, const char *, int32_t, const nlscs *)) {
  SCOPED_TRACE(std::string(c.set) + ": " + hex(c.src) + " len " + std::to_string(c.len) + " size " +
               std::to_string(c.size));
  Nls nls(c.set);
  const Bytes src(c.src);
  std::string block(static_cast<size_t>(c.size) + 4, '\xAA');
  // The source block has no NUL, so the length is passed explicitly even where a row asks for the
  // whole text.
  const int32_t len = c.len == NLS_NUL ? src.size() : c.len;
  EXPECT_EQ(fn(block.data(), c.size, reinterpret_cast<const char *>(src.data()), len, nls.cs),
            c.result);
  EXPECT_EQ(hex(block.substr(0, c.bytes.size())), hex(c.bytes));
  const size_t after = c.bytes.size();
  if (c.nul) {
    EXPECT_EQ(block[after], '\0');
  }
  // Nothing is written past the size (a unit given back may stay below it).
  const size_t end = c.nul ? after + 1 : after;
  EXPECT_EQ(block.find_first_not_of('\xAA', std::max(end, static_cast<size_t>(c.size))),
            std::string::npos);
}

TEST(NlsStringTest, StrncpyCutsAtWholeCharactersAndTerminates) {
  // Room for the NUL is set aside first. In UTF-8 a size of 3 cannot take 1 + 2 + 1, so only "a"
  // is copied. In the shift set the closing shift-in is reserved as well: a 0E 23 41 0F and the
  // NUL need 6 bytes, and with 5 the result falls back to "a". A shift-out with no character after
  // it is dropped, and so is a character cut by len.
  const CopyCase cases[] = {
      {NLS_CSNAME_LATIN1, "hello", NLS_NUL, 3, "he", 2, true},
      {NLS_CSNAME_LATIN1, "hello", 4, 10, "hell", 4, true},
      {NLS_CSNAME_LATIN1, "hello", NLS_NUL, 1, "", 0, true},
      {NLS_CSNAME_LATIN1, "hello", NLS_NUL, 0, "", 0, false},
      {NLS_CSNAME_UTF8,
       "a\xC3\xA9"
       "b",
       NLS_NUL, 3, "a", 1, true},
      {NLS_CSNAME_UTF8,
       "a\xC3\xA9"
       "b",
       NLS_NUL, 4, "a\xC3\xA9", 3, true},
      {NLS_CSNAME_UTF8,
       "a\xC3\xA9"
       "b",
       2, 10, "a", 1, true},
      {NLS_CSNAME_UTF8,
       "a\xE2\x82"
       "b",
       NLS_NUL, 10,
       "a\xE2\x82"
       "b",
       4, true},
      // A copy never ends shifted: shift-in is added, room for it is kept.
      {NLS_CSNAME_SHIFT,
       "a\x0E\x23\x41\x23\x42\x0F"
       "b",
       NLS_NUL, 6, "a\x0E\x23\x41\x0F", 5, true},
      {NLS_CSNAME_SHIFT,
       "a\x0E\x23\x41\x23\x42\x0F"
       "b",
       NLS_NUL, 5, "a", 1, true},
      {NLS_CSNAME_SHIFT,
       "a\x0E\x23\x41\x23\x42\x0F"
       "b",
       5, 20, "a\x0E\x23\x41\x0F", 5, true},
      {NLS_CSNAME_SHIFT,
       "a\x0E\x23\x41\x23\x42\x0F"
       "b",
       7, 20, "a\x0E\x23\x41\x23\x42\x0F", 7, true},
      {NLS_CSNAME_SHIFT, "\x0E\x23\x41", NLS_NUL, 10, "\x0E\x23\x41\x0F", 4, true},
      {NLS_CSNAME_SHIFT, "ab\x0E", NLS_NUL, 10, "ab", 2, true},
  };
  for (const CopyCase &c : cases) {
    check_copy(c, nls_strncpy);
  }
}

TEST(NlsStringTest, CaseConversionsKeepBytesAndCutAtWholeCharacters) {
  // Unlike nls_strncpy, these fill the room with characters first and add the NUL only if a byte
  // is left: two bytes of room hold one accented letter and no terminator. A shifted run cut by
  // the room must still be closed, so 4 bytes take 0E 23 41 0F, while 3 bytes take nothing but the
  // NUL.
  const CopyCase upper[] = {
      {NLS_CSNAME_LATIN1, "Hello \xE9\xFF\xDF", NLS_NUL, 20, "HELLO \xC9\xFF\xDF", 9, true},
      {NLS_CSNAME_UTF8,
       "stra\xC3\x9F"
       "e \xC3\xBF \xCE\xB1\xCF\x82 \xD1\x8F",
       NLS_NUL, 30,
       "STRA\xC3\x9F"
       "E \xC5\xB8 \xCE\x91\xCE\xA3 \xD0\xAF",
       18, true},
      {NLS_CSNAME_UTF8, "\xC3\xA9\xC3\xA9", NLS_NUL, 3, "\xC3\x89", 2, true},
      {NLS_CSNAME_UTF8, "\xC3\xA9\xC3\xA9", NLS_NUL, 2, "\xC3\x89", 2, false},
      {NLS_CSNAME_UTF8,
       "\xC3"
       "a\x80",
       NLS_NUL, 10,
       "\xC3"
       "A\x80",
       3, true},
      {NLS_CSNAME_SHIFT, "a\x0E\x23\x61\x24\x21\x0F\xE9", NLS_NUL, 10,
       "A\x0E\x23\x41\x24\x21\x0F\xC9", 8, true},
      // Cut by the room inside a shifted run: closed with shift-in.
      {NLS_CSNAME_SHIFT, "\x0E\x23\x61\x23\x62\x0F", NLS_NUL, 4, "\x0E\x23\x41\x0F", 4, false},
      {NLS_CSNAME_SHIFT, "\x0E\x23\x61\x23\x62\x0F", NLS_NUL, 3, "", 0, true},
      // The source's own NUL ends it; the length counts what came before.
      {NLS_CSNAME_LATIN1, std::string("ab\0cd", 5), 5, 10, "AB", 2, true},
  };
  for (const CopyCase &c : upper) {
    check_copy(c, nls_str_toupper);
  }
  const CopyCase lower[] = {
      {NLS_CSNAME_LATIN1, "SELECT \xC9", NLS_NUL, 20, "select \xE9", 8, true},
      {NLS_CSNAME_UTF8, "\xC5\xB8\xCE\xA3\xEF\xBC\xA1", NLS_NUL, 20, "\xC3\xBF\xCF\x83\xEF\xBD\x81",
       7, true},
      {NLS_CSNAME_SHIFT,
       "\x0E\x23\x5A\x0F"
       "Q",
       NLS_NUL, 20,
       "\x0E\x23\x7A\x0F"
       "q",
       5, true},
  };
  for (const CopyCase &c : lower) {
    check_copy(c, nls_str_tolower);
  }
}

TEST(NlsStringTest, FoldAndInPlaceCopies) {
  Nls utf8(NLS_CSNAME_UTF8);
  char folded[32];
  // The result is the length without the NUL, 2 + 4 bytes. No size is passed, so the caller has to
  // provide enough room.
  EXPECT_EQ(nls_str_fold(folded,
                         "\xC3\x89"
                         "COLE",
                         utf8.cs),
            6);
  EXPECT_STREQ(folded,
               "\xC3\xA9"
               "cole");

  struct Case {
    const char *set;
    std::string src;
    std::string initcap;
  };
  // A letter becomes a capital when the character before it is not a letter, and small otherwise;
  // an apostrophe and a digit both start a new word, hence O'Neil and X2Y. A letter without case
  // still continues a word: after 0x2421, 0x2341 becomes small.
  const Case cases[] = {
      {NLS_CSNAME_LATIN1, "hello wORLD", "Hello World"},
      {NLS_CSNAME_LATIN1, "o'neil x2y", "O'Neil X2Y"},
      {NLS_CSNAME_UTF8,
       "\xC3\xA9lan \xC3\x89"
       "COLE",
       "\xC3\x89lan \xC3\x89"
       "cole"},
      {NLS_CSNAME_SHIFT,
       "\x0E\x23\x61\x23\x42\x0F"
       "x \x0E\x24\x21\x23\x41\x0F",
       "\x0E\x23\x41\x23\x62\x0F"
       "x \x0E\x24\x21\x23\x61\x0F"},
  };
  for (const Case &c : cases) {
    Nls nls(c.set);
    const Bytes src(c.src);
    std::string out(c.src.size() + 2, '\xAA');
    nls_copy_initcap(out.data(), reinterpret_cast<const char *>(src.data()), src.size(), nls.cs);
    EXPECT_EQ(hex(out.substr(0, c.src.size())), hex(c.initcap)) << c.set;
    // Both spare bytes keep their fill, so this copy writes exactly n bytes and no NUL.
    EXPECT_EQ(out.substr(c.src.size()), "\xAA\xAA");
    // In place, through the same bytes.
    std::string inplace = c.src;
    // Works on a single buffer because a case change keeps the number of bytes, so writing never
    // overtakes reading.
    nls_copy_initcap(inplace.data(), inplace.data(), static_cast<int32_t>(inplace.size()), nls.cs);
    EXPECT_EQ(hex(inplace), hex(c.initcap)) << c.set;
  }
  // A character that n cuts is copied as the bytes n leaves of it.
  char out[4] = {'\x55', '\x55', '\x55', '\x55'};
  nls_copy_upper(out, "a\xC3\xA9", 2, utf8.cs);
  // With n = 2 only the first byte of the accented letter is copied, unchanged, and the fill after
  // it remains.
  EXPECT_EQ(hex(std::string(out, 3)), hex("A\xC3\x55"));
  nls_copy_lower(out, "AB", 2, utf8.cs);
  EXPECT_EQ(std::string(out, 2), "ab");
}

TEST(NlsStringTest, ComparisonSigns) {
  enum Fn { kCmp, kNcmp, kNcase };
  struct Case {
    const char *set;
    Fn fn;
    const char *s1;
    const char *s2;
    int32_t n;
    int32_t sign;
  };
  // n is a number of bytes and is not used by kCmp. Two letters that differ in their last byte are
  // equal when n = 2 cuts both there and differ when n = 3. Ignoring case has to go through the
  // capitals: 0x3C2 and 0x3A3 compare equal because 0x3C2 maps up to 0x3A3, whereas mapping down
  // would give 0x3C2 and 0x3C3. An empty pair of shift bytes does not count.
  const Case cases[] = {
      {NLS_CSNAME_LATIN1, kCmp, "abc", "abd", 0, -1},
      {NLS_CSNAME_LATIN1, kCmp, "abc", "ab", 0, 1},
      {NLS_CSNAME_LATIN1, kCmp, "", "", 0, 0},
      {NLS_CSNAME_LATIN1, kCmp, "\xE9", "f", 0, 1},
      {NLS_CSNAME_LATIN1, kCmp, "a", "A", 0, 1},
      {NLS_CSNAME_UTF8, kCmp, "\xC3\xA9", "f", 0, 1},
      {NLS_CSNAME_UTF8, kCmp, "\xEF\xBC\xA1", "\xC3\xA9", 0, 1},
      {NLS_CSNAME_UTF8, kCmp, "\xC3\xA9", "\xC3\xA9", 0, 0},
      {NLS_CSNAME_SHIFT, kCmp, "\x0E\x23\x41\x0F", "A", 0, 1},
      {NLS_CSNAME_SHIFT, kCmp,
       "a\x0E\x0F"
       "b",
       "ab", 0, 0},
      {NLS_CSNAME_SHIFT, kCmp, "\x0E\x23\x41\x0F", "\x0E\x23\x42\x0F", 0, -1},
      {NLS_CSNAME_LATIN1, kNcmp, "abcX", "abcY", 3, 0},
      {NLS_CSNAME_LATIN1, kNcmp, "abcX", "abcY", 4, -1},
      {NLS_CSNAME_LATIN1, kNcmp, "ab", "abc", 10, -1},
      {NLS_CSNAME_LATIN1, kNcmp, "x", "y", 0, 0},
      {NLS_CSNAME_UTF8, kNcmp, "a\xC3\xA9", "a\xC3\xA8", 2, 0},
      {NLS_CSNAME_UTF8, kNcmp, "a\xC3\xA9", "a\xC3\xA8", 3, 1},
      {NLS_CSNAME_UTF8, kNcmp, "ab", "a\xC3\xA9", 2, -1},
      {NLS_CSNAME_LATIN1, kNcase, "HELLO", "hello", 5, 0},
      {NLS_CSNAME_LATIN1, kNcase, "\xC9", "\xE9", 1, 0},
      {NLS_CSNAME_LATIN1, kNcase, "ABC", "abd", 2, 0},
      {NLS_CSNAME_LATIN1, kNcase, "ABC", "abd", 3, -1},
      {NLS_CSNAME_LATIN1, kNcase, "b", "A", 1, 1},
      {NLS_CSNAME_UTF8, kNcase, "\xCE\x91\xCF\x82", "\xCE\xB1\xCE\xA3", 4, 0},
      {NLS_CSNAME_UTF8, kNcase, "\xC3\xBF", "\xC5\xB8", 2, 0},
      {NLS_CSNAME_SHIFT, kNcase, "\x0E\x23\x41\x0F", "\x0E\x23\x61\x0F", 4, 0},
  };
  for (const Case &c : cases) {
    Nls nls(c.set);
    int32_t r = 0;
    switch (c.fn) {
      case kCmp:
        r = nls_strcmp(c.s1, c.s2, nls.cs);
        break;
      case kNcmp:
        r = nls_strncmp(c.s1, c.s2, c.n, nls.cs);
        break;
      case kNcase:
        r = nls_strncasecmp(c.s1, c.s2, c.n, nls.cs);
        break;
    }
    // Reduced to a sign, since the table states the order of the two texts and not the size of the
    // result.
    EXPECT_EQ((r > 0) - (r < 0), c.sign)
        << c.set << " fn " << c.fn << ": " << hex(c.s1) << " / " << hex(c.s2) << " n " << c.n;
  }
}

TEST(NlsStringTest, CopyAndConcatenate) {
  Nls nls(NLS_CSNAME_UTF8);
  char buf[16];
  EXPECT_EQ(nls_strcpy(buf, "h\xC3\xA9", nls.cs), 3);
  // The result is the length of the joined text, 3 + 3, not of the part that was added.
  EXPECT_EQ(nls_strcat(buf, "llo", nls.cs), 6);
  EXPECT_STREQ(buf, "h\xC3\xA9llo");
}

TEST(NlsStringTest, TowideDeliversCodesAndTerminator) {
  struct Case {
    const char *set;
    const char *text;
    int32_t len;
    std::vector<uint32_t> codes;
  };
  // A length that cuts a character gives 0xFFFD for the rest of it: 4 bytes of the UTF-8 text hold
  // a, the accented letter and the first byte of a three-byte character. A text of shift bytes
  // alone gives no codes, only the terminator.
  const Case cases[] = {
      {NLS_CSNAME_LATIN1, "a\xE9", NLS_NUL, {'a', 0xE9}},
      {NLS_CSNAME_LATIN1, "", NLS_NUL, {}},
      {NLS_CSNAME_UTF8, "a\xC3\xA9\xE4\xB8\x80", NLS_NUL, {'a', 0xE9, 0x4E00}},
      {NLS_CSNAME_UTF8, "a\xC3\xA9\xE4\xB8\x80", 3, {'a', 0xE9}},
      {NLS_CSNAME_UTF8, "a\xC3\xA9\xE4\xB8\x80", 4, {'a', 0xE9, 0xFFFD}},
      {NLS_CSNAME_SHIFT,
       "a\x0E\x23\x41\x0F"
       "b",
       NLS_NUL,
       {'a', 0x2341, 'b'}},
      {NLS_CSNAME_SHIFT, "\x0E\x0F", NLS_NUL, {}},
  };
  for (const Case &c : cases) {
    Nls nls(c.set);
    const int32_t bytes = static_cast<int32_t>(4 * (c.codes.size() + 1));
    // A null destination asks for the size alone, in bytes with the terminator counted, so a
    // caller can allocate before converting.
    EXPECT_EQ(nls_str_towide(nullptr, c.text, nls.cs, c.len), bytes);
    // One element more than needed, filled with a marker, to show that nothing is stored after the
    // terminator.
    std::vector<uint32_t> out(c.codes.size() + 2, 0xAAAAAAAAu);
    EXPECT_EQ(nls_str_towide(out.data(), c.text, nls.cs, c.len), bytes);
    std::vector<uint32_t> expected = c.codes;
    expected.push_back(0);
    expected.push_back(0xAAAAAAAAu);
    EXPECT_EQ(out, expected) << c.set << " " << hex(c.text);
  }
  Nls latin1(NLS_CSNAME_LATIN1);
  uint32_t two[2];
  EXPECT_EQ(nls_str_towide(two, "x", latin1.cs), 8);  // the NUL-terminated form
  EXPECT_EQ(two[0], static_cast<uint32_t>('x'));
}

TEST(NlsStringTest, LastcharGivesOnePastTheLastCharactersOffset) {
  struct Case {
    const char *set;
    const char *text;
    int32_t len;
    int32_t result;
  };
  // The offset is that of the character's own first byte. In a 0E 23 41 0F the last character
  // starts at 2, so the result is 3, and the closing shift-in plays no part. Shift bytes without a
  // character give 0.
  const Case cases[] = {
      {NLS_CSNAME_LATIN1, "abc", NLS_NUL, 3},
      {NLS_CSNAME_LATIN1, "abc", 2, 2},
      {NLS_CSNAME_LATIN1, "", NLS_NUL, 0},
      {NLS_CSNAME_UTF8, "a\xC3\xA9", NLS_NUL, 2},
      {NLS_CSNAME_UTF8, "a\xE4\xB8\x80", NLS_NUL, 2},
      {NLS_CSNAME_UTF8, "\xF0\x9F\x98\x80", NLS_NUL, 1},
      {NLS_CSNAME_SHIFT, "a\x0E\x23\x41\x0F", NLS_NUL, 3},
      {NLS_CSNAME_SHIFT, "\x0E\x0F", NLS_NUL, 0},
  };
  for (const Case &c : cases) {
    Nls nls(c.set);
    EXPECT_EQ(nls_str_lastchar(c.text, c.len, nls.cs), c.result) << c.set << " " << hex(c.text);
  }
}

// ---------------------------------------------------------------------------
// The table of operations.

TEST(NlsOpsTest, SwappedOperationIsUsedUntilRestored) {
  // Declared before the table it protects against, so it also puts the default back when an ASSERT
  // or a failed step leaves the test early.
  OpsGuard guard;
  EXPECT_EQ(nls_get_ops(), nls_default_ops());
  nls_ops failing = *nls_default_ops();
  // Starting from a copy of the default table keeps the remaining operations working. A lambda
  // without captures converts to the plain function pointer that the table holds.
  failing.iter_putcode = [](nlsiter *, uint32_t) -> int32_t { return 0; };
  nls_set_ops(&failing);
  // The runtime keeps the pointer and does not copy the table, so the table must live for as long
  // as it is installed.
  EXPECT_EQ(nls_get_ops(), &failing);
  Nls nls(NLS_CSNAME_LATIN1);
  Writer w(nls, 4);
  EXPECT_EQ(nls_iter_putcode(&w.it, 'a'), 0);
  EXPECT_EQ(nls_strcmp("a", "b", nls.cs), -1);  // the other operations are untouched
  nls_set_ops(nullptr);
  EXPECT_EQ(nls_get_ops(), nls_default_ops());
  // The same writer works again at once, which shows that the operation is looked up at each call
  // and not stored in the iterator.
  EXPECT_EQ(nls_iter_putcode(&w.it, 'a'), 1);
}

}  // namespace

// Every code from 0x100 up, against the runs the table generator wrote
// beside its table: the table and its reference are two forms of the same
// data, so a table that is read wrongly, or edited by hand, shows here.
TEST(NlsClassTest, Utf8TableMatchesItsReferenceForEveryCode) {
  std::ifstream in(std::string(QO_TEST_DATA_DIR) + "/nls/utf8_classes.txt");
  ASSERT_TRUE(in) << "no reference";
  Nls utf8(NLS_CSNAME_UTF8);
  std::string line;
  // The first code not yet covered. Each run must begin exactly here, so a gap, an overlap or a
  // run out of order stops the test.
  uint32_t expected_next = 0x100;
  long mismatches = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string first, last, letters;
    long up = 0, low = 0;
    // A run is a first and last code in hexadecimal, its class letters, and the signed distances
    // to the upper and lower case, shared by the whole run. Neighbours that pair with each other
    // need runs of their own: 0x100 has 0 and +1, 0x101 has -1 and 0. The letters field cannot be
    // blank, or the numbers would shift into it.
    fields >> first >> last >> letters >> up >> low;
    const uint32_t lo = std::stoul(first, nullptr, 16);
    const uint32_t hi = std::stoul(last, nullptr, 16);
    ASSERT_EQ(lo, expected_next) << "the runs cover every code in order";
    expected_next = hi + 1;
    uint16_t flags = 0;
    for (char c : letters) {
      // There is no letter for the hexadecimal-digit flag. As flags_of does ask for it, a code
      // from 0x100 up that carried this flag would count as a mismatch.
      switch (c) {
        case 'A': flags |= NLS_LETTER; break;
        case 'U': flags |= NLS_UPPER; break;
        case 'L': flags |= NLS_LOWER; break;
        case 'D': flags |= NLS_DIGIT; break;
        case 'P': flags |= NLS_PUNCT; break;
        case 'S': flags |= NLS_SPACE; break;
        case 'B': flags |= NLS_PBLANK; break;
        case 'C': flags |= NLS_CNTRL; break;
        default: break;
      }
    }
    // Stops comparing after 20 mismatches so that a badly wrong table does not flood the log. The
    // remaining lines are still read, which keeps the coverage check at the end meaningful.
    for (uint32_t code = lo; code <= hi && mismatches < 20; ++code) {
      const bool ok = flags_of(code, utf8.cs, &utf8.env) == flags &&
                      nls_code_toupper(code, utf8.cs) == code + up &&
                      nls_code_tolower(code, utf8.cs) == code + low;
      if (!ok) {
        ++mismatches;
        ADD_FAILURE() << "code 0x" << std::hex << code;
      }
    }
  }
  // The last run must end at 0x10FFFF, so a reference that is cut short fails here even if all its
  // lines agree with the table.
  EXPECT_EQ(expected_next, 0x110000u);
}

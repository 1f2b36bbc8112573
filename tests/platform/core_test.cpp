// The core services stand-in: the trap, configuration variables, the stored
// number and date forms and their texts, and swapping the operations.
#include "platform/core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/context.h"

namespace {

using qo::test::ScopedEnv;

using Bytes = std::vector<uint8_t>;

// The check is EXPECT_GT because gtest's ASSERT macros need a void function. A rejected text is
// reported here, and the caller goes on with an empty Bytes instead of uninitialised buffer
// contents.
Bytes num(const char *text) {
  uint8_t buf[CORE_NUM_MAXLEN];
  const int32_t n = core_numfromtext(text, buf, sizeof buf);
  EXPECT_GT(n, 0) << text;
  return n > 0 ? Bytes(buf, buf + n) : Bytes();
}

// A picture with P '9's gives at most P + 2 characters and a NUL, hence the 3: "9999" gets 7
// bytes. The filler '\x7f' makes a missing NUL fail the check below. The returned length leaves
// the NUL out.
std::string text_of(const Bytes &b, const char *fmt) {
  std::string out(std::strlen(fmt) + 3, '\x7f');
  const int32_t n =
      core_numtotext(b.data(), static_cast<int32_t>(b.size()), fmt, out.data(), nullptr);
  EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
  return out.substr(0, static_cast<size_t>(n));
}

// Reduces a result to -1, 0 or 1, since the tests rely on its sign and not its size. A plain
// double would be ambiguous between the two overloads, so callers cast to long double.
int sign(long double x) { return (x > 0) - (x < 0); }
int sign(int32_t x) { return (x > 0) - (x < 0); }

int32_t cmp(const Bytes &a, const Bytes &b) {
  return core_numcmp(a.data(), static_cast<int32_t>(a.size()), b.data(),
                     static_cast<int32_t>(b.size()));
}

// Records the conditions raised through it and returns, so that the
// operation that raised goes on to its failure value.
struct TrapLog {
  std::vector<int32_t> conditions;
  void *record = nullptr;
  // Static, so that it converts to the plain function pointer core_context_init takes. It gets the
  // log back from the area, where SetUp stored its address as trap data.
  static void trap(void *record, int32_t condition) {
    auto *log = static_cast<TrapLog *>(core_trap_data(record));
    log->record = record;
    log->conditions.push_back(condition);
  }
};

class Core : public ::testing::Test {
 protected:
  void SetUp() override { core_context_init(&area_, nullptr, &TrapLog::trap, &log_); }
  // A null table brings the default operations back. The setting outlasts a test while the
  // installed tables are locals of the test bodies, so without this the next test would call
  // through a dangling pointer.
  void TearDown() override { core_set_ops(nullptr); }

  core_area area_{};
  TrapLog log_;
};

// ---------------------------------------------------------------------------
// Context area and trap

TEST_F(Core, RaiseHandsTheAreaAndTheTrapDataToTheTrap) {
  core_raise(&area_, 1234);
  ASSERT_EQ(log_.conditions, std::vector<int32_t>{1234});
  EXPECT_EQ(log_.record, &area_);
  EXPECT_EQ(area_.condition, 1234);
  // Trap routines find their data as the record's fifth member.
  static_assert(offsetof(core_area, trapdata) > offsetof(core_area, trap));
  static_assert(offsetof(core_area, trap) > offsetof(core_area, cs));
  static_assert(offsetof(core_area, cs) > offsetof(core_area, condition));
  static_assert(offsetof(core_area, condition) > offsetof(core_area, magic));
  EXPECT_EQ(core_trap_data(&area_), &log_);
}

TEST_F(Core, AnAreaNeverSetUpRaisesTheSetUpCondition) {
  // A swapped raise sees the condition the operations raise internally.
  static std::vector<int32_t> seen;
  // The lambda below must be captureless to become a function pointer, so it reports through a
  // static, which has to be emptied when gtest repeats the test.
  seen.clear();
  core_ops ops = *core_default_ops();
  ops.raise = [](void *, int32_t condition) { seen.push_back(condition); };
  core_set_ops(&ops);
  core_area fresh{};
  core_date d{};
  // A valid stored date: (120 - 100) * 100 + (124 - 100) = 2024, 15 March, midnight. Decoding it
  // would set the year to 2024, so the year 0 below shows that the call raised without decoding.
  const uint8_t date[7] = {120, 124, 3, 15, 1, 1, 1};
  EXPECT_EQ(core_datedecode(&fresh, date, &d), &d);
  EXPECT_EQ(d.year, 0);  // nothing decoded
  char out[10];
  EXPECT_EQ(core_datetotext(&fresh, out, 10, &d, nullptr), 0);
  core_context_init(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(seen, (std::vector<int32_t>{CORE_COND_NOSETUP, CORE_COND_NOSETUP, CORE_COND_NOSETUP}));
}

TEST(CoreDeath, AConditionWithoutATrapRoutineAborts) {
  core_area fresh{};
  // EXPECT_DEATH runs the statement in a child process and matches its stderr output, so the abort
  // does not end the test run.
  EXPECT_DEATH(core_raise(&fresh, CORE_COND_NOSETUP), "core services used before set-up");
  core_area no_trap{};
  core_context_init(&no_trap, nullptr, nullptr, nullptr);
  EXPECT_DEATH(core_raise(&no_trap, 77), "fatal condition 77");
}

// ---------------------------------------------------------------------------
// Configuration variables and texts

TEST_F(Core, GetvarTable) {
  ScopedEnv set("QO_CORE_TEST_VAR", "/some/dir");
  ScopedEnv empty("QO_CORE_TEST_EMPTY", "");
  ScopedEnv unset("QO_CORE_TEST_UNSET", nullptr);
  struct Case {
    const char *name;
    int32_t namelen;
    int32_t size;
    int32_t result;
    // 0 when the variable was found, 1 when there is none of that name, 2 when the name's length
    // is out of range (-1 and 256 here, while 0 gives 1).
    int32_t status0;
    int32_t full;  // status[1]: the value's whole length
    // The expected start of the buffer. With size 4 the value "/some/dir" gives result 4 and
    // "/som", while status[1] says 9, which is how a caller notices the cut.
    const char *copied;
  };
  const Case cases[] = {
      {"QO_CORE_TEST_VAR", 16, 511, 9, 0, 9, "/some/dir"},
      {"QO_CORE_TEST_VAR", 17, 511, 9, 0, 9, "/some/dir"},     // the NUL counted in the length
      {"QO_CORE_TEST_VARXYZ", 16, 511, 9, 0, 9, "/some/dir"},  // only namelen bytes count
      {"QO_CORE_TEST_VAR", 16, 9, 9, 0, 9, "/some/dir"},       // exact fit
      {"QO_CORE_TEST_VAR", 16, 4, 4, 0, 9, "/som"},            // long value: cut to size
      {"QO_CORE_TEST_VAR", 16, 0, 0, 0, 9, ""},
      {"QO_CORE_TEST_EMPTY", 18, 32, 0, 0, 0, ""},
      {"QO_CORE_TEST_UNSET", 18, 32, -1, 1, 0, ""},
      {"QO_CORE_TEST_VAR", 15, 32, -1, 1, 0, ""},  // "QO_CORE_TEST_VA"
      {"QO_CORE_TEST_VAR", 0, 32, -1, 1, 0, ""},
      {"QO_CORE_TEST_VAR", -1, 32, -1, 2, 0, ""},
      {"QO_CORE_TEST_VAR", 256, 32, -1, 2, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.namelen) + " " +
                 std::to_string(c.size));
    // One byte more than the largest size in the table, 511, so that a filler byte is left to
    // check behind the value.
    char buf[512];
    std::memset(buf, '#', sizeof buf);
    int32_t status[3] = {-7, -7, -7};
    EXPECT_EQ(core_getvar(status, c.name, c.namelen, buf, c.size, 0), c.result);
    EXPECT_EQ(status[0], c.status0);
    EXPECT_EQ(status[1], c.full);
    EXPECT_EQ(status[2], 0);
    const size_t n = std::strlen(c.copied);
    EXPECT_EQ(std::string(buf, n), c.copied);
    EXPECT_EQ(buf[n], '#');  // no NUL, nothing past the value
  }
}

TEST_F(Core, StrcmpIsExact) {
  EXPECT_EQ(core_strcmp("PVCS", "PVCS"), 0);
  EXPECT_NE(core_strcmp("PVCS", "pvcs"), 0);
  EXPECT_LT(core_strcmp("ab", "abc"), 0);
  EXPECT_GT(core_strcmp("b", "abc"), 0);
  EXPECT_LT(core_strcmp(nullptr, ""), 0);
  EXPECT_EQ(core_strcmp(nullptr, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Stored numbers

// Numbers in ascending order; texts in one group are equal numbers.
const std::vector<std::vector<const char *>> kOrdered = {
    {"-9.999999999999999999999999999999999999999e126"},
    {"-1e100"},
    {"-123456789012345678901234567890"},
    {"-1000", "-1e3", "-1000.000"},
    {"-999.99"},
    {"-123.45"},
    {"-10"},
    {"-9.5"},
    {"-1", "-1.0", "-.1e1"},
    {"-0.55"},
    {"-0.5", "-.5"},
    {"-0.05"},
    {"-1e-127"},
    {"0", "-0", "0.000", "0e99", "+0"},
    {"1e-128", "0.1e-127"},
    {"1.5e-100"},
    {"0.001", "1e-3"},
    {"0.009"},
    {"0.5"},
    {"0.55"},
    {"0.5500001"},
    {"1", "1.", "+1", "001", "10e-1"},
    {"1.05"},
    {"9.99"},
    {"10"},
    {"123.45", "12345e-2"},
    {"1000"},
    {"1000000000000000000000000000000000000001"},
    {"1e50"},
    {"9.999999999999999999999999999999999999999e126"},
};

TEST_F(Core, NumbersCompareInNumericOrderAsBytes) {
  // The group number serves as the rank of a number, so comparing two group numbers gives the
  // expected sign. Taking the pairs in both orders also checks that swapping the arguments flips
  // the sign.
  std::vector<std::pair<Bytes, size_t>> all;
  for (size_t g = 0; g < kOrdered.size(); ++g)
    for (const char *t : kOrdered[g]) all.emplace_back(num(t), g);
  for (const auto &[a, ga] : all) {
    for (const auto &[b, gb] : all) {
      const int want = (ga > gb) - (ga < gb);
      EXPECT_EQ(sign(cmp(a, b)), want) << ga << " vs " << gb;
      // One stored form per number: equal numbers have equal bytes.
      if (want == 0) {
        EXPECT_EQ(a, b);
      }
    }
  }
}

TEST_F(Core, RandomNumbersCompareLikeTheirValues) {
  std::mt19937_64 rng(20240315);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  // Exponents up to 110 with mantissas up to 10 keep magnitudes at or below 1e111, inside the
  // range num accepts.
  std::uniform_int_distribution<int> exponent(-110, 110);
  std::vector<std::pair<double, Bytes>> values;
  for (int i = 0; i < 300; ++i) {
    // Every tenth value a small integer, so that equal values occur.
    const double v =
        i % 10 == 0 ? std::round(mantissa(rng) * 5) : mantissa(rng) * std::pow(10.0, exponent(rng));
    char text[64];
    // 17 significant digits tell any two doubles apart.
    std::snprintf(text, sizeof text, "%.17g", v);
    values.emplace_back(v, num(text));
  }
  for (const auto &[x, bx] : values)
    for (const auto &[y, by] : values)
      ASSERT_EQ(sign(cmp(bx, by)), sign(static_cast<long double>(x) - y)) << x << " " << y;
}

// The first byte is 80 for zero, C0 for positive and 40 for negative numbers. The second is 0x80
// plus the exponent e of 0.ddd * 10^e: 123.45 is 0.12345 * 10^3, hence 83, and 0.001 has e = -2,
// hence 7E. Digits are stored plus one and trailing zeros dropped, so 1000 is C0 84 02. For
// negative numbers the second byte is 0x80 minus e and a digit d is stored as 10 - d, which turns
// the order around.
TEST_F(Core, StoredBytesOfTheDocumentedExamples) {
  // The end byte FF lies above the digit bytes, so a shorter negative number sorts higher: -1 is
  // 40 7F 09 FF, -1.5 is 40 7F 09 05 FF, and the fourth byte decides.
  const std::pair<const char *, Bytes> cases[] = {
      {"0", {0x80}},
      {"1", {0xC0, 0x81, 0x02}},
      {"-1", {0x40, 0x7F, 0x09, 0xFF}},
      {"123.45", {0xC0, 0x83, 0x02, 0x03, 0x04, 0x05, 0x06}},
      {"-123.45", {0x40, 0x7D, 0x09, 0x08, 0x07, 0x06, 0x05, 0xFF}},
      {"0.001", {0xC0, 0x7E, 0x02}},
      {"1000", {0xC0, 0x84, 0x02}},
      // More than 40 significant digits round half away from zero.
      {"12345678901234567890123456789012345678905",
       {0xC0, 0xA9, 2, 3, 4, 5, 6, 7, 8, 9,  10, 1, 2, 3, 4, 5, 6, 7, 8, 9,  10,
        1,    2,    3, 4, 5, 6, 7, 8, 9, 10, 1,  2, 3, 4, 5, 6, 7, 8, 9, 10, 2}},
      {"99999999999999999999999999999999999999999", {0xC0, 0xAA, 0x02}},  // 41 nines: 10^41
      {"-99999999999999999999999999999999999999999", {0x40, 0x56, 0x09, 0xFF}},
  };
  for (const auto &[t, bytes] : cases) EXPECT_EQ(num(t), bytes) << t;
}

TEST_F(Core, NumfromtextRejects) {
  const char *bad[] = {"",    "-",     "+",     ".",      "e5",     "1e",
                       "1e+", " 1",    "1 ",    "1.2.3",  "abc",    "1x",
                       "--1", "1e1.5", "1e127", "-1e127", "1e-129", "0.09e-127"};
  for (const char *t : bad) {
    uint8_t buf[CORE_NUM_MAXLEN];
    EXPECT_EQ(core_numfromtext(t, buf, sizeof buf), -1) << t;
  }
  uint8_t buf[8];
  // Two bytes for sign and exponent plus the digits: 123 takes 2 + 3 = 5. The end byte of a
  // negative number counts too, so -12 takes 2 + 2 + 1 = 5.
  EXPECT_EQ(core_numfromtext("123", buf, 4), -1);  // needs 5 bytes
  EXPECT_EQ(core_numfromtext("123", buf, 5), 5);
  EXPECT_EQ(core_numfromtext("-12", buf, 4), -1);  // needs 5 with the end byte
  EXPECT_EQ(core_numfromtext("0", buf, 0), -1);
  EXPECT_EQ(core_numfromtext(nullptr, buf, 8), -1);
  // The largest and smallest magnitudes.
  EXPECT_GT(core_numfromtext("9.9e126", buf, 8), 0);
  // In the stored form 9.9e126 has the exponent byte FF and 1e-128 has 01, so one decimal step
  // further out no longer fits the range 1 to 255.
  EXPECT_GT(core_numfromtext("1e-128", buf, 8), 0);
}

TEST_F(Core, NumtotextTable) {
  struct Case {
    const char *number;
    // The count P of '9's limits the digits shown. Digits before the point are served first and
    // the fraction is rounded to what is left. The zero before a pure fraction takes a position
    // too, so 0.0005 with "9999" keeps three decimals and becomes 0.001.
    const char *fmt;
    // If the integer part does not fit after rounding, the text is P + 1 '#' characters: 9999.5
    // with "9999" rounds to 10000, five digits for four positions, and gives "#####". 999.95
    // rounds to 1000, which fits.
    const char *text;
  };
  const Case cases[] = {
      {"123.45", "9999999999999", "123.45"},
      {"-123.45", "9999999999999", "-123.45"},
      {"0", "9999999999999", "0"},
      {"-0", "9", "0"},
      {"1.50", "9999999999999", "1.5"},
      {"1e3", "9999999999999", "1000"},
      {"0.00012", "9999999999999", "0.00012"},
      {"9999999999999", "9999999999999", "9999999999999"},
      {"-9999999999999", "9999999999999", "-9999999999999"},
      {"10000000000000", "9999999999999", "##############"},  // integer digits overflow
      {"1e20", "9999999999999", "##############"},
      {"12345", "9999", "#####"},
      {"9999.5", "9999", "#####"},  // rounding carries past the positions
      {"999.95", "9999", "1000"},
      {"0.0001", "9999", "0"},   // rounds away to nothing
      {"-0.0004", "9999", "0"},  // and shows no sign
      {"0.0005", "9999", "0.001"},
      {"2.5", "9", "3"},  // half away from zero
      {"-2.5", "9", "-3"},
      {"2.49", "9", "2"},
      {"0.96", "99", "1"},
      {"1.05", "99", "1.1"},
      {"3.14159", "9,999", "3.142"},  // only the '9's count
      {"1", "", "#"},
      {"123.456", "999999", "123.456"},
      {"1234567890123.4", "9999999999999", "1234567890123"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.number) + " " + c.fmt);
    EXPECT_EQ(text_of(num(c.number), c.fmt), c.text);
  }
}

TEST_F(Core, NumtotextStaysWithinThePictureAndMarksBadBytes) {
  const Bytes bad[] = {
      {},
      {0x12},
      {0x80, 0x00},              // zero has one byte
      {0xC0, 0x81},              // no digits
      {0xC0, 0x81, 0x01},        // leading zero digit
      {0xC0, 0x81, 0x02, 0x01},  // trailing zero digit
      {0xC0, 0x81, 0x0B},        // digit byte out of range
      {0xC0, 0x00, 0x02},        // exponent byte 0
      {0x40, 0x7F, 0x09},        // negative without its end byte
      {0x40, 0x7F, 0x0A, 0xFF},  // negative with a leading zero digit
  };
  for (const auto &b : bad) EXPECT_EQ(text_of(b, "9999"), "?");
  // The worst case of a picture of P '9's is P + 2 characters and the NUL.
  char out[16];
  std::memset(out, '@', sizeof out);
  const Bytes b = num("-0.123456789");
  // The digits 0, 1 and 2 fill the three positions; sign and point make it 5 characters. The NUL
  // goes to out[5], so out[6] must keep its filler.
  EXPECT_EQ(core_numtotext(b.data(), static_cast<int32_t>(b.size()), "999", out, nullptr), 5);
  EXPECT_STREQ(out, "-0.12");
  EXPECT_EQ(out[6], '@');
}

TEST_F(Core, NumbersRoundTripThroughTheirText) {
  std::mt19937 rng(7);
  // Wide enough that nothing is rounded away: the largest values have 127 digits before the point,
  // and the smallest can need 127 zeros and 40 digits behind it, 168 positions with the leading
  // zero.
  const std::string wide(300, '9');
  for (int i = 0; i < 500; ++i) {
    std::string text = rng() % 2 ? "-0." : "0.";
    const int ndigits = 1 + static_cast<int>(rng() % CORE_NUM_MAXDIGITS);
    // The first digit is not 0, which keeps the value at or above 0.1e-127 = 1e-128, the smallest
    // magnitude the parser accepts.
    for (int k = 0; k < ndigits; ++k)
      text += static_cast<char>('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
    text += "e" + std::to_string(static_cast<int>(rng() % 255) - 127);
    SCOPED_TRACE(text);
    const Bytes stored = num(text.c_str());
    const std::string shown = text_of(stored, wide.c_str());
    EXPECT_EQ(num(shown.c_str()), stored) << shown;
  }
}

// ---------------------------------------------------------------------------
// Stored dates

struct DateCase {
  core_date date;
  // The century and the year within it are stored plus 100, month and day as they are, and hour,
  // minute and second plus one. 2024 gives 120 and 124; 13:45:30 gives 14, 46, 31. Negative years
  // split towards zero: -4712 is -47 and -12, hence 53 and 88.
  Bytes bytes;
  const char *text;
};

const DateCase kDates[] = {
    {{-4712, 1, 1, 0, 0, 0}, {0x35, 0x58, 1, 1, 1, 1, 1}, "####-01-01"},
    {{-1, 12, 31, 23, 59, 59}, {100, 99, 12, 31, 24, 60, 60}, "####-12-31"},
    {{0, 1, 1, 0, 0, 0}, {100, 100, 1, 1, 1, 1, 1}, "0000-01-01"},
    {{1, 1, 1, 0, 0, 0}, {100, 101, 1, 1, 1, 1, 1}, "0001-01-01"},
    {{1999, 12, 31, 0, 0, 0}, {0x77, 0xC7, 0x0C, 0x1F, 1, 1, 1}, "1999-12-31"},
    {{2000, 2, 29, 12, 0, 0}, {120, 100, 2, 29, 13, 1, 1}, "2000-02-29"},
    {{2024, 3, 15, 13, 45, 30}, {0x78, 0x7C, 0x03, 0x0F, 0x0E, 0x2E, 0x1F}, "2024-03-15"},
    {{2024, 3, 15, 13, 45, 31}, {0x78, 0x7C, 0x03, 0x0F, 0x0E, 0x2E, 0x20}, "2024-03-15"},
    {{9999, 12, 31, 23, 59, 59}, {199, 199, 12, 31, 24, 60, 60}, "9999-12-31"},
};

TEST_F(Core, DatesEncodeDecodeAndShow) {
  for (const auto &c : kDates) {
    SCOPED_TRACE(c.text);
    uint8_t bytes[CORE_DATE_LEN];
    ASSERT_EQ(core_dateencode(&c.date, bytes), 0);
    EXPECT_EQ(Bytes(bytes, bytes + CORE_DATE_LEN), c.bytes);
    core_date back{};
    EXPECT_EQ(core_datedecode(&area_, bytes, &back), &back);
    EXPECT_EQ(std::memcmp(&back, &c.date, sizeof back), 0);
    char out[CORE_DATE_TEXTLEN + 1];
    out[CORE_DATE_TEXTLEN] = '@';
    char work[64];
    EXPECT_EQ(core_datetotext(&area_, out, CORE_DATE_TEXTLEN, &back, work), CORE_DATE_TEXTLEN);
    EXPECT_EQ(std::string(out, CORE_DATE_TEXTLEN), c.text);
    EXPECT_EQ(out[CORE_DATE_TEXTLEN], '@');  // no NUL
  }
  EXPECT_TRUE(log_.conditions.empty());
  static_assert(sizeof(core_date) == 12);
}

TEST_F(Core, StoredDatesCompareInTimeOrderAsBytes) {
  // kDates is in time order, and no byte of a valid date is 0, so a
  // comparison that stops at zero bytes agrees with memcmp.
  for (size_t i = 0; i + 1 < std::size(kDates); ++i) {
    SCOPED_TRACE(kDates[i].text);
    // The two dates of 15 March 2024 are one second apart, so their order rests on the last byte,
    // 1F against 20.
    EXPECT_LT(std::memcmp(kDates[i].bytes.data(), kDates[i + 1].bytes.data(), CORE_DATE_LEN), 0);
    for (uint8_t b : kDates[i].bytes) EXPECT_NE(b, 0);
  }
}

TEST_F(Core, DateencodeRejectsImpossibleDates) {
  const core_date bad[] = {
      {2023, 2, 29, 0, 0, 0}, {1900, 2, 29, 0, 0, 0}, {2024, 4, 31, 0, 0, 0},
      {2024, 13, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0},  {2024, 1, 0, 0, 0, 0},
      {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, 60},
      {2024, 1, 1, -1, 0, 0}, {10000, 1, 1, 0, 0, 0}, {-10000, 1, 1, 0, 0, 0},
  };
  for (const auto &d : bad) {
    uint8_t out[CORE_DATE_LEN] = {9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(core_dateencode(&d, out), -1) << d.year << "-" << d.month << "-" << d.day;
    EXPECT_EQ(out[0], 9);
  }
}

TEST_F(Core, MalformedDatesAndShortBuffers) {
  // Decoding does not judge the bytes; the text marks what cannot be shown.
  const uint8_t zeros[CORE_DATE_LEN] = {};
  core_date d{};
  core_datedecode(&area_, zeros, &d);
  // The offsets are taken off without a range check: (0 - 100) * 100 + (0 - 100) = -10100, and the
  // hour becomes 0 - 1.
  EXPECT_EQ(d.year, -10100);
  EXPECT_EQ(d.month, 0);
  EXPECT_EQ(d.hour, -1);
  char out[CORE_DATE_TEXTLEN];
  EXPECT_EQ(core_datetotext(&area_, out, CORE_DATE_TEXTLEN, &d, nullptr), CORE_DATE_TEXTLEN);
  EXPECT_EQ(std::string(out, CORE_DATE_TEXTLEN), "####-00-00");
  const core_date odd = {2024, 123, 7, 0, 0, 0};
  core_datetotext(&area_, out, CORE_DATE_TEXTLEN, &odd, nullptr);
  EXPECT_EQ(std::string(out, CORE_DATE_TEXTLEN), "2024-##-07");
  EXPECT_TRUE(log_.conditions.empty());

  std::memset(out, '@', sizeof out);
  // Nine bytes are one short of the text. The call raises, and since the trap returns, it goes on
  // to give 0 and leaves the buffer alone.
  EXPECT_EQ(core_datetotext(&area_, out, 9, &odd, nullptr), 0);
  EXPECT_EQ(out[0], '@');
  EXPECT_EQ(core_datetotext(&area_, out, 10, nullptr, nullptr), 0);
  // Null bytes raise too, but the result is still the destination pointer, so the return value
  // does not reveal the failure.
  EXPECT_EQ(core_datedecode(&area_, nullptr, &d), &d);
  EXPECT_EQ(log_.conditions,
            (std::vector<int32_t>{CORE_COND_BADARG, CORE_COND_BADARG, CORE_COND_BADARG}));
}

// ---------------------------------------------------------------------------
// The table of operations

TEST_F(Core, SwappedOperationsAndTheDefaultRestored) {
  EXPECT_EQ(core_get_ops(), core_default_ops());
  core_ops ops = *core_default_ops();
  ops.getvar = [](int32_t status[3], const char *, int32_t, char *buf, int32_t size,
                  int32_t) -> int32_t {
    status[0] = 0;
    std::memcpy(buf, "fake", 4);
    return 4;
  };
  ops.numcmp = [](const uint8_t *, int32_t, const uint8_t *, int32_t) -> int32_t { return 1; };
  core_set_ops(&ops);
  // The table is kept by address and not copied, so it has to stay alive while it is installed.
  EXPECT_EQ(core_get_ops(), &ops);
  int32_t status[3];
  char buf[8];
  EXPECT_EQ(core_getvar(status, "QO_CORE_TEST_UNSET", 18, buf, 8, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "fake");
  const Bytes one = num("1");
  EXPECT_EQ(cmp(one, one), 1);
  core_set_ops(nullptr);
  EXPECT_EQ(core_get_ops(), core_default_ops());
  EXPECT_EQ(cmp(one, one), 0);
}

}  // namespace

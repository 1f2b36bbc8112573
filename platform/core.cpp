// The core services' own operations and the table that routes the wrappers
// to them.
//
// Everything here is stateless apart from the caller's core_area and the
// pointer to the table in use.  Configuration variables come from the
// process environment; texts compare exactly.  The stored forms of numbers
// and dates are described in core.h; numbers are parsed into and printed
// from a small decoded form (sign, exponent, digits) so that the byte
// layout is known in one place each way.
#include "platform/core.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Supplies the default operations of the service table and keeps the pointer that selects the
// table in use. Text becomes a stored number in numfromtext_impl and returns through decode_number
// to numtotext_impl, while numcmp_impl orders the stored bytes without decoding them. Date
// encoding and decoding share one seven-byte layout. The date operations that take an area check
// it with ready, so context_init_impl must have run on it first; they report failures by raising a
// condition, whereas the number conversions answer bad input with a return value.
constexpr uint8_t kZeroByte = 0x80;
// The lead bytes rise from negative through zero to positive, so the first byte alone orders
// numbers of different sign.
constexpr uint8_t kPositiveByte = 0xC0;
constexpr uint8_t kNegativeByte = 0x40;
// Larger than a stored digit (1 to 10), so a shorter negative sorts above a longer one with the
// same leading digits: -1 above -1.5.
constexpr uint8_t kNegativeEnd = 0xFF;
// Keeps the exponent byte, 128 + e or 128 - e, between 1 and 255.
constexpr int32_t kMaxExponent = 127;
constexpr int32_t kMaxNameLen = 255;

// A stored number taken apart: sign * 0.d[0] d[1] ... d[n-1] * 10^e.
struct Decoded {
  int sign;  // -1, 0, 1
  int32_t e;
  int32_t n;
  uint8_t d[CORE_NUM_MAXDIGITS];
};

const char *condition_text(int32_t condition) {
#define QO_CORE_COND_TEXT(name, code, text) \
  if (condition == (code)) return text;
  QO_CORE_CONDITIONS(QO_CORE_COND_TEXT)
#undef QO_CORE_COND_TEXT
  return "unknown condition";
}

// True when area was set up; otherwise raises CORE_COND_NOSETUP.
bool ready(void *area) {
  if (area && static_cast<core_area *>(area)->magic == CORE_AREA_MAGIC) return true;
  core_raise(area, CORE_COND_NOSETUP);
  return false;
}

void context_init_impl(void *area, const nlscs *cs, core_trapfn trap, void *trapdata) {
  if (!area) {
    core_raise(area, CORE_COND_NOSETUP);
    return;
  }
  // The old contents are not read, so setting up an area again replaces its trap and clears its
  // condition.
  auto *a = static_cast<core_area *>(area);
  a->magic = CORE_AREA_MAGIC;
  a->condition = 0;
  a->cs = cs;
  a->trap = trap;
  a->trapdata = trapdata;
}

void raise_impl(void *area, int32_t condition) {
  auto *a = static_cast<core_area *>(area);
  // The trap pointer is used only once the magic matches; a null area or one never set up ends in
  // the abort below.
  if (a && a->magic == CORE_AREA_MAGIC && a->trap) {
    // Stored before the call so the trap can read it from the area. A trap may return, so code
    // that raises must still leave its own function properly.
    a->condition = condition;
    a->trap(a, condition);
    return;
  }
  // Without a trap routine there is nobody to hand the condition to, and
  // going on would run the caller past a failure it cannot see.
  std::fprintf(stderr, "core services: fatal condition %d (%s) and no trap routine to report it\n",
               static_cast<int>(condition), condition_text(condition));
  std::abort();
}

int32_t getvar_impl(int32_t status[3], const char *name, int32_t namelen, char *buf, int32_t size,
                    int32_t flags) {
  int32_t scratch[3];
  if (!status) status = scratch;
  // Status 2 means unusable arguments, 1 no such variable or an empty name, 0 found. It starts at
  // 2 so the early return needs no further store.
  status[0] = 2;
  status[1] = 0;
  status[2] = 0;
  if (size < 0) size = 0;
  if (!name || namelen < 0 || namelen > kMaxNameLen || (!buf && size > 0)) return -1;
  // Callers pass the name's length, some with its NUL counted.
  char key[kMaxNameLen + 1];
  const size_t keylen = strnlen(name, static_cast<size_t>(namelen));
  std::memcpy(key, name, keylen);
  key[keylen] = '\0';
  const char *value = keylen ? std::getenv(key) : nullptr;
  if (!value) {
    status[0] = 1;
    return -1;
  }
  const size_t full = std::strlen(value);
  // The copy gets no NUL, and a cut shows only by comparing lengths: a 10-byte value with size 4
  // returns 4 and sets status[1] to 10. A size of 0 asks for the length alone.
  const int32_t copied = full < static_cast<size_t>(size) ? static_cast<int32_t>(full) : size;
  if (copied) std::memcpy(buf, value, static_cast<size_t>(copied));
  status[0] = 0;
  status[1] = full > INT32_MAX ? INT32_MAX : static_cast<int32_t>(full);
  return copied;
}

int32_t strcmp_impl(const char *s1, const char *s2) {
  // A null string sorts before a non-null one, and two nulls are equal.
  if (!s1 || !s2) return (s1 != nullptr) - (s2 != nullptr);
  const int r = std::strcmp(s1, s2);
  return (r > 0) - (r < 0);
}

int32_t numcmp_impl(const uint8_t *b1, int32_t l1, const uint8_t *b2, int32_t l2) {
  if (l1 < 0) l1 = 0;
  if (l2 < 0) l2 = 0;
  const int32_t common = l1 < l2 ? l1 : l2;
  if (common > 0) {
    const int r = std::memcmp(b1, b2, static_cast<size_t>(common));
    if (r != 0) return (r > 0) - (r < 0);
  }
  // With equal leading bytes the longer number is greater: 1.2 is C0 81 02 03 and 1 is C0 81 02.
  // Negatives are settled earlier by their end byte.
  return (l1 > l2) - (l1 < l2);
}

// Takes stored bytes apart; false unless they are exactly a stored number.
bool decode_number(const uint8_t *b, int32_t len, Decoded *out) {
  if (!b || len < 1) return false;
  if (b[0] == kZeroByte) {
    out->sign = 0;
    out->e = 0;
    out->n = 0;
    return len == 1;
  }
  const bool negative = b[0] == kNegativeByte;
  if (!negative && b[0] != kPositiveByte) return false;
  const int32_t ndigits = len - 2 - (negative ? 1 : 0);
  // At least one digit also means len is 3 or more, which makes reading b[1] valid.
  if (ndigits < 1 || ndigits > CORE_NUM_MAXDIGITS || b[1] == 0) return false;
  if (negative && b[len - 1] != kNegativeEnd) return false;
  out->sign = negative ? -1 : 1;
  // Negatives store exponent and digits mirrored, so a larger magnitude gives smaller bytes.
  out->e = negative ? 128 - b[1] : b[1] - 128;
  out->n = ndigits;
  for (int32_t i = 0; i < ndigits; ++i) {
    const uint8_t byte = b[2 + i];
    if (byte < 1 || byte > 10) return false;
    out->d[i] = static_cast<uint8_t>(negative ? 10 - byte : byte - 1);
  }
  // Zeros at either end are refused, which leaves one stored form per value and lets byte equality
  // mean numeric equality.
  return out->d[0] != 0 && out->d[ndigits - 1] != 0;
}

int32_t numfromtext_impl(const char *text, uint8_t *out, int32_t size) {
  if (!text || !out) return -1;
  const char *p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';

  // One digit past the kept ones decides the rounding.
  uint8_t d[CORE_NUM_MAXDIGITS + 1];
  int32_t n = 0;
  int64_t e = 0;
  bool any_digit = false;
  bool started = false;
  auto take = [&](int digit) {
    // Digits beyond the rounding digit are dropped, but the caller still counts them in e, so the
    // magnitude stays right.
    if (n < CORE_NUM_MAXDIGITS + 1) d[n++] = static_cast<uint8_t>(digit);
  };
  for (; *p >= '0' && *p <= '9'; ++p) {
    any_digit = true;
    if (!started && *p == '0') continue;
    started = true;
    take(*p - '0');
    ++e;
  }
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9'; ++p) {
      any_digit = true;
      if (!started && *p == '0') {
        // Each zero between the point and the first significant digit lowers the exponent: 0.05
        // becomes 0.5 * 10^-1.
        --e;
        continue;
      }
      started = true;
      take(*p - '0');
    }
  }
  if (!any_digit) return -1;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool exp_negative = false;
    if (*p == '+' || *p == '-') exp_negative = *p++ == '-';
    if (*p < '0' || *p > '9') return -1;
    int64_t x = 0;
    // The cap holds x below 10^10 however many exponent digits follow.
    for (; *p >= '0' && *p <= '9'; ++p)
      if (x < 1000000000) x = x * 10 + (*p - '0');
    e += exp_negative ? -x : x;
  }
  if (*p != '\0') return -1;

  // Zero has no sign or exponent, so "-0" and "0.00e5" both give the single zero byte.
  if (!started) {
    if (size < 1) return -1;
    out[0] = kZeroByte;
    return 1;
  }
  if (n > CORE_NUM_MAXDIGITS) {
    const bool up = d[CORE_NUM_MAXDIGITS] >= 5;
    n = CORE_NUM_MAXDIGITS;
    if (up) {
      // The carry runs left through nines. If all are nines, the value becomes 0.1 * 10^(e+1).
      int32_t i = n - 1;
      while (i >= 0 && d[i] == 9) d[i--] = 0;
      if (i >= 0) {
        ++d[i];
      } else {
        d[0] = 1;
        n = 1;
        ++e;
      }
    }
  }
  while (d[n - 1] == 0) --n;
  // Tested after rounding, since a carry can push e from 127 to 128. Values too small are refused
  // too, not turned into zero.
  if (e < -kMaxExponent || e > kMaxExponent) return -1;

  const int32_t len = 2 + n + (negative ? 1 : 0);
  if (size < len) return -1;
  const int32_t ev = static_cast<int32_t>(e);
  // 12.5 is stored as C0 82 02 03 06, and -12.5 as 40 7E 09 08 05 FF.
  out[0] = negative ? kNegativeByte : kPositiveByte;
  out[1] = static_cast<uint8_t>(negative ? 128 - ev : 128 + ev);
  for (int32_t i = 0; i < n; ++i)
    out[2 + i] = static_cast<uint8_t>(negative ? 10 - d[i] : d[i] + 1);
  if (negative) out[len - 1] = kNegativeEnd;
  return len;
}

// Needs room for count + 1 bytes.
int32_t fill(char *out, char c, int32_t count) {
  std::memset(out, c, static_cast<size_t>(count));
  out[count] = '\0';
  return count;
}

int32_t numtotext_impl(const uint8_t *bytes, int32_t len, const char *fmt, char *out,
                       const nlscs *cs) {
  // Only the nines of fmt count, as the digits available on both sides of the point. The caller's
  // buffer must hold positions + 3 bytes: digits, sign, point and NUL.
  int32_t positions = 0;
  for (const char *f = fmt; f && *f; ++f)
    if (*f == '9') ++positions;
  Decoded num;
  if (!decode_number(bytes, len, &num)) return fill(out, '?', 1);
  if (positions < 1) return fill(out, '#', positions + 1);
  if (num.sign == 0) return fill(out, '0', 1);

  // The digits before and after the point, one digit per byte, with a
  // spare slot in front for a carry out of the rounding.
  const int32_t intlen = num.e > 0 ? num.e : 1;
  if (intlen > positions) return fill(out, '#', positions + 1);
  uint8_t all[1 + kMaxExponent + kMaxExponent + 1 + CORE_NUM_MAXDIGITS] = {};
  uint8_t *digits = all + 1;
  int32_t fraclen;
  if (num.e > 0) {
    for (int32_t i = 0; i < num.n; ++i) digits[i] = num.d[i];
    fraclen = num.n > num.e ? num.n - num.e : 0;
  } else {
    // "0", then -e zeros, then the digits.
    for (int32_t i = 0; i < num.n; ++i) digits[1 - num.e + i] = num.d[i];
    fraclen = -num.e + num.n;
  }
  int32_t start = 0;
  int32_t width = intlen;
  const int32_t room = positions - intlen;
  if (fraclen > room) {
    // Looks at the first digit that does not fit: 12.5 in two positions prints as 13.
    const bool up = digits[intlen + room] >= 5;
    fraclen = room;
    if (up) {
      int32_t i = intlen + fraclen - 1;
      while (i >= 0 && digits[i] == 9) digits[i--] = 0;
      if (i >= 0) {
        ++digits[i];
      } else {
        // 99.96 in three positions carries into the spare slot and prints as 100; the zeros left
        // in the fraction are stripped below.
        all[0] = 1;
        start = -1;
        ++width;
        if (width > positions) return fill(out, '#', positions + 1);
      }
    }
  }
  while (fraclen > 0 && digits[intlen + fraclen - 1] == 0) --fraclen;

  // A negative value that rounds away prints as "0", without a sign: -0.04 in two positions.
  bool nonzero = false;
  for (int32_t i = start; i < intlen + fraclen; ++i) nonzero |= digits[i] != 0;
  if (!nonzero) return fill(out, '0', 1);
  int32_t k = 0;
  if (num.sign < 0) out[k++] = '-';
  for (int32_t i = start; i < intlen; ++i) out[k++] = static_cast<char>('0' + digits[i]);
  if (fraclen > 0) {
    out[k++] = '.';
    for (int32_t i = 0; i < fraclen; ++i) out[k++] = static_cast<char>('0' + digits[intlen + i]);
  }
  out[k] = '\0';
  return k;
}

bool leap_year(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t days_in_month(int32_t y, int32_t m) {
  static constexpr int8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

int32_t dateencode_impl(const core_date *d, uint8_t *out) {
  if (!d || !out) return -1;
  // The month is checked before days_in_month uses it as a table index.
  if (d->year < -9999 || d->year > 9999 || d->month < 1 || d->month > 12 || d->day < 1 ||
      d->day > days_in_month(d->year, d->month) || d->hour < 0 || d->hour > 23 || d->minute < 0 ||
      d->minute > 59 || d->second < 0 || d->second > 59)
    return -1;
  // Division truncates toward zero, so both parts carry the sign: -123 gives 99 and 77, which
  // decode to -100 - 23. The offsets keep all seven bytes non-zero.
  out[0] = static_cast<uint8_t>(d->year / 100 + 100);
  out[1] = static_cast<uint8_t>(d->year % 100 + 100);
  out[2] = static_cast<uint8_t>(d->month);
  out[3] = static_cast<uint8_t>(d->day);
  out[4] = static_cast<uint8_t>(d->hour + 1);
  out[5] = static_cast<uint8_t>(d->minute + 1);
  out[6] = static_cast<uint8_t>(d->second + 1);
  return 0;
}

core_date *datedecode_impl(void *area, const uint8_t *date, core_date *out) {
  if (!ready(area)) {
    // If the raise returns, the caller gets a zeroed date instead of leftover contents.
    if (out) *out = core_date{};
    return out;
  }
  if (!date || !out) {
    core_raise(area, CORE_COND_BADARG);
    return out;
  }
  // Expects the seven bytes dateencode_impl writes; their ranges are not checked again here.
  out->year = static_cast<int16_t>((date[0] - 100) * 100 + (date[1] - 100));
  out->month = date[2];
  out->day = date[3];
  out->hour = static_cast<int16_t>(date[4] - 1);
  out->minute = static_cast<int16_t>(date[5] - 1);
  out->second = static_cast<int16_t>(date[6] - 1);
  return out;
}

// Writes value as width digits with leading zeros, or '#'s when it does not
// fit.
void put_field(char *out, int32_t value, int32_t width, int32_t limit) {
  // A negative value counts as not fitting, so a year before 0 prints as "####".
  const bool fits = value >= 0 && value <= limit;
  for (int32_t i = width - 1; i >= 0; --i) {
    out[i] = fits ? static_cast<char>('0' + value % 10) : '#';
    value /= 10;
  }
}

int32_t datetotext_impl(void *area, char *out, int32_t size, const core_date *d, void *work) {
  if (!ready(area)) return 0;
  if (!out || !d || size < CORE_DATE_TEXTLEN) {
    core_raise(area, CORE_COND_BADARG);
    return 0;
  }
  put_field(out, d->year, 4, 9999);
  out[4] = '-';
  put_field(out + 5, d->month, 2, 99);
  out[7] = '-';
  put_field(out + 8, d->day, 2, 99);
  // No NUL is written after the date.
  return CORE_DATE_TEXTLEN;
}

// Built from the same operation list as the table type, so an operation added there needs a
// function here named with the _impl suffix.
constexpr core_ops kDefaultOps = {
#define QO_CORE_DEFAULT(ret, name, params, args) name##_impl,
    QO_CORE_OPS(QO_CORE_DEFAULT)
#undef QO_CORE_DEFAULT
};

const core_ops *g_ops = &kDefaultOps;

}  // namespace

const core_ops *core_get_ops() { return g_ops; }
const core_ops *core_default_ops() { return &kDefaultOps; }
// Keeps the pointer, not a copy, so the table must outlive its use. Null restores the defaults,
// which keeps g_ops non-null.
void core_set_ops(const core_ops *ops) { g_ops = ops ? ops : &kDefaultOps; }

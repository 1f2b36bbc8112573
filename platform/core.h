// The core services the library and the source-control interface call:
// a context area with a fatal-condition trap, configuration variables, text
// comparison, and the stored forms of numbers and dates with their texts.
//
// Every operation goes through one table of function pointers, so a test can
// swap one operation to inject a fault (core_set_ops).  The wrappers below
// carry the core services' own names.  Operations that take an area call
// core_raise, through the table, when they cannot go on.
//
// Context area and trap
//   core_context_init fills a caller-owned core_area (the library allocates
//   sizeof(core_area) bytes, zero-filled).  A fatal condition calls the
//   registered trap routine with the area itself as its record and the
//   condition code; the record's fifth member is the trap data given at
//   set-up, read back with core_trap_data.  An area that was never set up
//   (its magic word is not CORE_AREA_MAGIC) makes every operation raise
//   CORE_COND_NOSETUP; since such an area has no trap routine, that raise
//   prints the condition to stderr and aborts.  A trap routine is expected
//   not to return (it jumps away); if it does return, the operation that
//   raised returns its failure value.
//
// Stored numbers
//   A number other than zero is 0.d1 d2 ... dn x 10^e with d1 != 0 and
//   dn != 0 (no trailing zero digits), 1 <= n <= CORE_NUM_MAXDIGITS and
//   -127 <= e <= 127.  Its bytes:
//     zero      80
//     positive  C0, 128 + e, d1 + 1, ..., dn + 1
//     negative  40, 128 - e, 10 - d1, ..., 10 - dn, FF
//   Digit bytes are 01..0A; the negative form inverts the exponent and the
//   digits and ends with FF, which is above every digit byte.  So a plain
//   byte comparison (memcmp over the common length, then the shorter string
//   first) orders stored numbers numerically, and equal numbers have equal
//   bytes.  Examples:
//     0        80
//     1        C0 81 02                  (0.1 x 10^1)
//     -1       40 7F 09 FF
//     123.45   C0 83 02 03 04 05 06      (0.12345 x 10^3)
//     -123.45  40 7D 09 08 07 06 05 FF
//     0.001    C0 7E 02                  (0.1 x 10^-2)
//     1000     C0 84 02
//   The longest stored number takes CORE_NUM_MAXLEN bytes.
//
// Stored dates
//   7 bytes, none of them 0 for a valid date:
//     century + 100, year-in-century + 100, month, day,
//     hour + 1, minute + 1, second + 1
//   where century = year / 100 and year-in-century = year % 100, both with
//   the sign of the year (so -4712 is century -47, year-in-century -12).
//   Valid stored dates compare in time order under a plain byte
//   comparison, with or without stopping at a zero byte.  Examples:
//     2024-03-15 13:45:30  78 7C 03 0F 0E 2E 1F
//     1999-12-31 00:00:00  77 C7 0C 1F 01 01 01
//     -4712-01-01 00:00:00 35 58 01 01 01 01 01
#ifndef QO_PLATFORM_CORE_H_
#define QO_PLATFORM_CORE_H_

#include <cstdint>

#include "qonls.h"

// The trap routine: called with the area of the context that raised and the
// condition code.
typedef void (*core_trapfn)(void *record, int32_t condition);

// The core services context.  The fifth member must stay the trap data:
// trap routines find their own data there.
struct core_area {
  uint32_t magic;     // CORE_AREA_MAGIC once set up; 0 in a fresh area
  int32_t condition;  // the last condition raised; 0 = none
  const nlscs *cs;    // the character-set descriptor given at set-up
  core_trapfn trap;   // the trap routine; null = abort on a condition
  void *trapdata;     // the trap routine's data
};

inline constexpr uint32_t CORE_AREA_MAGIC = 0x434F5245u;  // "CORE"

// The trap data of the record handed to a trap routine.
inline void *core_trap_data(void *record) { return static_cast<core_area *>(record)->trapdata; }

// Conditions the core services raise: constant, code, text.  The database
// client's error texts are made from this list.
#define QO_CORE_CONDITIONS(X)                                 \
  X(CORE_COND_NOSETUP, 1, "core services used before set-up") \
  X(CORE_COND_BADARG, 2, "invalid argument to a core services operation")
#define QO_CORE_COND_CONSTANT(name, code, text) inline constexpr int32_t name = code;
QO_CORE_CONDITIONS(QO_CORE_COND_CONSTANT)
#undef QO_CORE_COND_CONSTANT

inline constexpr int32_t CORE_NUM_MAXDIGITS = 40;
inline constexpr int32_t CORE_NUM_MAXLEN = CORE_NUM_MAXDIGITS + 3;
inline constexpr int32_t CORE_DATE_LEN = 7;
inline constexpr int32_t CORE_DATE_TEXTLEN = 10;

// A date taken apart (12 bytes).  dateencode accepts year -9999..9999 (year
// 0 exists), month 1..12, a day of that month, hour 0..23, minute and second
// 0..59; datedecode of malformed bytes may give anything.
struct core_date {
  int16_t year;
  int16_t month;
  int16_t day;
  int16_t hour;
  int16_t minute;
  int16_t second;
};

// The operations, in the order of the table.
//
// context_init(area, cs, trap, trapdata): sets up area (a zero-filled
//   core_area) with the character-set descriptor and the trap routine with
//   its data.  A null area raises CORE_COND_NOSETUP.
// raise(area, condition): records the condition in the area and calls the
//   trap routine with (area, condition).  With no trap routine, or for an
//   area never set up, prints the condition to stderr and aborts.
// getvar(status, name, namelen, buf, size, flags): the process environment
//   variable named by the first namelen bytes of name (up to a NUL among
//   them; at most 255 bytes).  Copies the value into buf without a NUL; a
//   value longer than size is cut to size bytes.  Returns the bytes copied,
//   or -1 when the variable is not set.  status[0]: 0 found, 1 not set,
//   2 bad arguments (null name, namelen below 0 or above 255, null buf with
//   size above 0); status[1]: the value's whole length when found, else 0;
//   status[2]: 0.  flags: callers pass 0; not used.
// strcmp(s1, s2): exact byte comparison, -1, 0 or 1.  A null text sorts
//   before every other; two nulls are equal.
// numcmp(b1, l1, b2, l2): plain byte comparison of two stored numbers
//   (memcmp over the common length, then the shorter first): below 0, 0 or
//   above 0.  A length below 0 counts as 0.
// numfromtext(text, out, size): stores the number of text: an optional
//   sign, digits with an optional fraction (at least one digit in all) and
//   an optional exponent (e or E, optional sign, digits); nothing else, not
//   even blanks.  More than CORE_NUM_MAXDIGITS significant digits are
//   rounded half away from zero.  Returns the bytes written, or -1 when the
//   text is not a number, its magnitude is out of range (10^127 or more, or
//   nonzero below 10^-128) or size is too small.
// numtotext(bytes, len, fmt, out, cs): plain decimal text of a stored
//   number: "-" before a negative one, "0" before a leading point, no
//   trailing fraction zeros, never "-0".  The count of '9's in fmt (other
//   characters are ignored) is the number of digit positions P: an integer
//   part of more than P digits gives P + 1 '#' characters instead; fraction
//   digits fill the positions the integer part leaves, the last one rounded
//   half away from zero.  Bytes that are not a stored number give "?".
//   Writes the text and a NUL into out, which must hold P + 3 bytes;
//   returns the characters before the NUL.  The digits, sign and point are
//   the same bytes in every character set the runtime knows, so cs is not
//   used.
// dateencode(d, out): the 7 stored bytes of d; 0, or -1 (out untouched)
//   when a field is out of range or the day is not in the month (Gregorian
//   rule for every year).
// datedecode(area, date, out): takes the 7 stored bytes apart into out and
//   returns out.  The bytes are not judged: a malformed date gives fields
//   out of range.
// datetotext(area, out, size, d, work): writes "YYYY-MM-DD" (10 characters,
//   no NUL) into out and returns 10.  A year outside 0..9999 shows as
//   "####", a month or day outside 0..99 as "##".  size below 10 or a null
//   out or d raises CORE_COND_BADARG.  work (64 bytes) may be null; it is
//   not used.
//
// X(return type, name, parameters, arguments)
#define QO_CORE_OPS(X)                                                                             \
  X(void, context_init, (void *area, const nlscs *cs, core_trapfn trap, void *trapdata),           \
    (area, cs, trap, trapdata))                                                                    \
  X(void, raise, (void *area, int32_t condition), (area, condition))                               \
  X(int32_t, getvar,                                                                               \
    (int32_t status[3], const char *name, int32_t namelen, char *buf, int32_t size,                \
     int32_t flags),                                                                               \
    (status, name, namelen, buf, size, flags))                                                     \
  X(int32_t, strcmp, (const char *s1, const char *s2), (s1, s2))                                   \
  X(int32_t, numcmp, (const uint8_t *b1, int32_t l1, const uint8_t *b2, int32_t l2),               \
    (b1, l1, b2, l2))                                                                              \
  X(int32_t, numfromtext, (const char *text, uint8_t *out, int32_t size), (text, out, size))       \
  X(int32_t, numtotext,                                                                            \
    (const uint8_t *bytes, int32_t len, const char *fmt, char *out, const nlscs *cs),              \
    (bytes, len, fmt, out, cs))                                                                    \
  X(int32_t, dateencode, (const core_date *d, uint8_t *out), (d, out))                             \
  X(core_date *, datedecode, (void *area, const uint8_t *date, core_date *out), (area, date, out)) \
  X(int32_t, datetotext, (void *area, char *out, int32_t size, const core_date *d, void *work),    \
    (area, out, size, d, work))

// The table of operations.
struct core_ops {
#define QO_CORE_FIELD(ret, name, params, args) ret(*name) params;
  QO_CORE_OPS(QO_CORE_FIELD)
#undef QO_CORE_FIELD
};

// The table in use; core_set_ops(nullptr) restores the core services' own
// table.
const core_ops *core_get_ops();
const core_ops *core_default_ops();
void core_set_ops(const core_ops *ops);

// The wrappers, named as the core services name their operations.
#define QO_CORE_WRAPPER(ret, name, params, args) \
  inline ret core_##name params { return core_get_ops()->name args; }
QO_CORE_OPS(QO_CORE_WRAPPER)
#undef QO_CORE_WRAPPER

#endif  // QO_PLATFORM_CORE_H_

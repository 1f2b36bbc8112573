// The national-language runtime the library calls for every text operation.
//
// The runtime knows three character sets, chosen per context by the
// environment variable QO_CHARSET:
//   ISO-8859-1   single-byte, direct-map (the default when QO_CHARSET is unset)
//   UTF-8        multibyte, not shift-sensitive, direct-map clear; codes are
//                Unicode scalar values
//   X-SHIFT-TEST shift-sensitive double-byte test set: outside a shifted
//                sequence every byte is one character (classes and case as
//                in ISO-8859-1); shift-out 0x0E enters the shifted state,
//                shift-in 0x0F leaves it; in the shifted state a character
//                is two bytes b1 b2 (each 0x21..0x7E) with code b1 << 8 | b2.
//                Direct-map is set: codes below 256 index the maps.
//
// Every operation goes through one table of function pointers, so a test can
// swap one operation to inject a fault (nls_set_ops).  The wrappers below
// carry the runtime's own names.
//
// Conventions shared by all operations:
//   - A length of 65535 (NLS_NUL) means a NUL-terminated text to be measured.
//   - An iterator's position always rests on the first byte of a character:
//     shift bytes are consumed when the iterator moves onto them (and by the
//     set-up), updating the shifted flag.  A reader never moves past
//     start + len; at the end its code is 0.  In X-SHIFT-TEST both 0x0E and
//     0x0F are always shift bytes, never characters (a repeated one changes
//     nothing).  A position that a caller moved onto shift bytes by hand, or
//     past start + len, is tolerated: the next operation consumes the shift
//     bytes first, and a position at or past the end reads as the end.
//   - iter_init returns the shift bytes at the start of a reader's text that
//     it consumed (0 for a writer and for sets without shifts).  iter_next
//     returns every byte it moved over: the character and the shift bytes
//     that follow it, so the set-up's bytes plus the steps' bytes add up to
//     the text's length.
//   - iter_bytes(n) is the span from the position to the last byte of the
//     n-th character (shift bytes between the characters included, those
//     after the last one not); iter_chars(nbytes) counts the characters that
//     lie wholly inside the next nbytes bytes, so chars(bytes(n)) == n.
//   - iter_peek(k): k = 0 is the current character, 1 the next one; places
//     at or past the end have the code 0.
//   - Malformed text reads safely: a UTF-8 sequence that is cut short or
//     broken is one character of the bytes up to the break (code 0xFFFD), a
//     stray byte is one character of its own (0xFFFD); in the shifted state a
//     byte 0x00..0x20 is itself, a first byte without a valid second byte
//     (or 0x7F..0xFF) is one character 0xFFFD.
//   - Direct-map means codes BELOW 256 index the maps; a shifted code of
//     X-SHIFT-TEST (0x2121..0x7E7E) must go through the code operations.
//   - Writers set the environment's status after every write: NLS_OK, or
//     NLS_FULL when something did not fit.  copychar and copy write a UTF-8
//     character into a UTF-8 writer byte for byte (a broken sequence keeps
//     its length); otherwise they write by code.
//   - match: 0 when the next n characters equal the text's characters and
//     the text has no more; places past an end read as ended, which sorts
//     first; the result is the sign.  compare: both iterators stop on the
//     first differing pair, or after the last characters that lie wholly in
//     their budgets.  number: digits of the set's digit classes (ASCII,
//     fullwidth, row 0x23), value saturated at INT32_MAX; maxlen NLS_NUL
//     means no limit; flags is reserved (0).
//   - strncmp and strncasecmp compare the first n bytes (up to a NUL) as
//     texts of their own: nothing past n is read and a character that n cuts
//     reads as 0xFFFD.  Case conversions (toupper, tolower, fold, copy_*)
//     keep the source's byte layout, shift bytes and broken bytes included;
//     when the room cuts a shifted copy (and for strncpy always) the copy is
//     closed with shift-in, giving back a character when needed.
//   - Writers store at most len_nlsiter bytes in all.  When a character does
//     not fit, nothing of it is written, 0 is returned and the environment's
//     status becomes NLS_FULL.  The library itself closes a shifted writer
//     with the shift-in byte.
//   - Case maps never change a character's byte length.
//   - Codes a set cannot encode are written as '?'.
#ifndef QO_PLATFORM_NLS_H_
#define QO_PLATFORM_NLS_H_

#include <cstdint>

#include "qonls.h"

inline constexpr int32_t NLS_NUL = 65535;
// nls_charset_info item: the most bytes one character of the set can take
// in a text (shift bytes included); sizing factor for converted copies.
inline constexpr int32_t NLS_INFO_BPC = 105;
// nls_charset_info item: 1 when the set is single-byte and its case and
// class maps are the runtime's ISO-8859-1 maps (nls_tables.h), 0 otherwise.
// Code that specialises on those maps at compile time asks this, and
// never recognises the maps by their addresses itself.
inline constexpr int32_t NLS_INFO_LATIN1MAPS = 106;

// The operations of the runtime: return type, name, parameters, arguments.
#define QO_NLS_OPS(X)                                                                          \
  /* Set-up: nls_open -> process handle; nls_language(h, 1, &status) -> the    */           \
  /* language definition of QO_CHARSET; nls_env_init fills env from it;        */           \
  /* nls_charset_init builds the descriptor in buf and returns buf.            */           \
  X(uintptr_t, open, (int32_t a, int32_t b), (a, b))                                          \
  X(const void *, language, (uintptr_t h, int32_t sel, int32_t *status), (h, sel, status))   \
  X(int32_t, env_init, (nlsenv * env, const void *lang, int32_t a, int32_t b),               \
    (env, lang, a, b))                                                                         \
  X(const nlscs *, charset_init, (nlscs * buf, nlsenv *env), (buf, env))                     \
  /* Iterators.  init: reader (writer 0) over len bytes or writer (writer 1)   */           \
  /* into a buffer of len bytes; returns the bytes the set-up consumed (shift  */           \
  /* bytes at the start of a reader's text).  next: steps one character,       */           \
  /* returns the bytes stepped (0 at the end).  skip: steps n characters,      */           \
  /* returns the characters stepped.  code: the current character's code,     */           \
  /* 0 at the end.  peek: 1 if the character k places ahead (0 = current) has */           \
  /* the code.  chars: characters in the next nbytes bytes.  bytes: bytes the  */           \
  /* next n characters take.  match: 0 if the next n characters equal the     */           \
  /* characters of the text (bytes, len).  compare: compares la bytes of a     */           \
  /* with lb bytes of b by code, moving both; returns the sign.  number: reads */           \
  /* decimal digits (at most maxlen bytes) and returns their value.            */           \
  X(int32_t, iter_init,                                                                        \
    (const void *bytes, int32_t len, nlsiter *it, const nlscs *cs, nlsenv *env, int32_t writer), \
    (bytes, len, it, cs, env, writer))                                                         \
  X(int32_t, iter_init_read,                                                                   \
    (const void *bytes, int32_t len, nlsiter *it, const nlscs *cs, nlsenv *env),             \
    (bytes, len, it, cs, env))                                                                 \
  X(int32_t, iter_next, (nlsiter * it), (it))                                                  \
  X(int32_t, iter_skip, (nlsiter * it, int32_t n), (it, n))                                    \
  X(uint32_t, iter_code, (const nlsiter *it), (it))                                            \
  X(int32_t, iter_peek, (const nlsiter *it, int32_t k, uint32_t code), (it, k, code))          \
  X(int32_t, iter_chars, (const nlsiter *it, int32_t nbytes), (it, nbytes))                    \
  X(int32_t, iter_bytes, (const nlsiter *it, int32_t n), (it, n))                              \
  X(int32_t, iter_match, (const nlsiter *it, int32_t n, const void *bytes, int32_t len),       \
    (it, n, bytes, len))                                                                       \
  X(int32_t, iter_compare, (nlsiter * a, int32_t la, nlsiter *b, int32_t lb), (a, la, b, lb))  \
  X(int32_t, iter_number, (nlsiter * it, int32_t maxlen, int32_t flags), (it, maxlen, flags)) \
  /* Writers.  copychar: copies r's current character to w and steps both;    */           \
  /* returns the bytes written.  copy: up to n characters of r within room     */           \
  /* bytes; append: the characters of (bytes, len) within room bytes; both     */           \
  /* return the bytes written.  putcode: writes one code; bytes written, 0 if  */           \
  /* full.  Shift bytes that a write needs count as written bytes.             */           \
  X(int32_t, iter_copychar, (nlsiter * w, nlsiter *r), (w, r))                                 \
  X(int32_t, iter_copy, (nlsiter * w, int32_t room, nlsiter *r, int32_t n), (w, room, r, n))   \
  X(int32_t, iter_append, (nlsiter * w, int32_t room, const void *bytes, int32_t len),         \
    (w, room, bytes, len))                                                                     \
  X(int32_t, iter_putcode, (nlsiter * w, uint32_t code), (w, code))                            \
  /* Class tests of the current character (iter_*) or of a code (code_*).      */           \
  /* alpha: letter; alnum: letter or digit; graph: letter, digit or punctuation;*/          \
  /* print: graph or printing blank; blank: space or tab (and the set's other  */           \
  /* horizontal blanks); space: white space.                                   */           \
  X(int32_t, iter_class, (const nlsiter *it, uint32_t mask, nlsenv *env), (it, mask, env))    \
  X(int32_t, code_class, (uint32_t code, uint32_t mask, const nlscs *cs, nlsenv *env),        \
    (code, mask, cs, env))                                                                     \
  X(int32_t, iter_isblank, (const nlsiter *it, nlsenv *env), (it, env))                        \
  X(int32_t, code_isblank, (uint32_t code, const nlscs *cs, nlsenv *env), (code, cs, env))    \
  /* Case of one code, and the case-blind difference upper(c1) - upper(c2).    */           \
  X(uint32_t, code_toupper, (uint32_t code, const nlscs *cs), (code, cs))                      \
  X(uint32_t, code_tolower, (uint32_t code, const nlscs *cs), (code, cs))                      \
  X(int32_t, code_icmp, (uint32_t c1, uint32_t c2, const nlscs *cs), (c1, c2, cs))             \
  /* Strings.  strcpy and strcat return the bytes of the result; strncpy       */           \
  /* copies whole characters of at most len bytes of src into size bytes with */            \
  /* a NUL and returns the bytes copied.  strcmp, strncmp (n bytes) compare    */           \
  /* by code, strncasecmp by upper-case code; all return the sign.  toupper,   */           \
  /* tolower convert len bytes of src (stopping after a NUL) into size bytes,  */           \
  /* NUL-terminated when room remains, and return the bytes written before    */           \
  /* the NUL.  fold: lower-case copy of a NUL-terminated text; its length.     */           \
  /* copy_*: n bytes converted in place of a plain copy (no NUL).  towide:     */           \
  /* 32-bit codes of a NUL-terminated text (or of at most len bytes when len   */           \
  /* is not NLS_NUL) and a zero code; returns the bytes stored including the   */           \
  /* zero code; dst may be null to measure.  lastchar: 1 + offset of the last  */           \
  /* character of (s, len), 0 when empty.  charset_info: NLS_INFO_*.          */           \
  X(int32_t, strcpy, (char *dst, const char *src, const nlscs *cs), (dst, src, cs))           \
  X(int32_t, strcat, (char *dst, const char *src, const nlscs *cs), (dst, src, cs))           \
  X(int32_t, strncpy, (char *dst, int32_t size, const char *src, int32_t len, const nlscs *cs), \
    (dst, size, src, len, cs))                                                                 \
  X(int32_t, strcmp, (const char *s1, const char *s2, const nlscs *cs), (s1, s2, cs))         \
  X(int32_t, strncmp, (const char *s1, const char *s2, int32_t n, const nlscs *cs),           \
    (s1, s2, n, cs))                                                                           \
  X(int32_t, strncasecmp, (const char *s1, const char *s2, int32_t n, const nlscs *cs),       \
    (s1, s2, n, cs))                                                                           \
  X(int32_t, str_toupper, (char *dst, int32_t size, const char *src, int32_t len, const nlscs *cs), \
    (dst, size, src, len, cs))                                                                 \
  X(int32_t, str_tolower, (char *dst, int32_t size, const char *src, int32_t len, const nlscs *cs), \
    (dst, size, src, len, cs))                                                                 \
  X(int32_t, str_fold, (char *dst, const char *src, const nlscs *cs), (dst, src, cs))         \
  X(void, copy_upper, (char *dst, const char *src, int32_t n, const nlscs *cs), (dst, src, n, cs)) \
  X(void, copy_lower, (char *dst, const char *src, int32_t n, const nlscs *cs), (dst, src, n, cs)) \
  X(void, copy_initcap, (char *dst, const char *src, int32_t n, const nlscs *cs),              \
    (dst, src, n, cs))                                                                         \
  X(int32_t, str_towide, (uint32_t * dst, const char *src, const nlscs *cs, int32_t len),      \
    (dst, src, cs, len))                                                                       \
  X(int32_t, str_lastchar, (const char *s, int32_t len, const nlscs *cs), (s, len, cs))        \
  X(int32_t, charset_info, (const nlscs *cs, int32_t item), (cs, item))                      \
  /* case_prefix: changes the case (upper when upper is non-zero, else lower) */           \
  /* of the longest prefix of the n bytes at src made of whole, well-formed   */           \
  /* characters other than NUL, into as many bytes at dst (which may be src), */           \
  /* each character as code_toupper or code_tolower gives it, and returns     */           \
  /* that length.  Sets without such a prefix copy (all but UTF-8) return 0.  */           \
  X(int32_t, case_prefix, (char *dst, const char *src, int32_t n, int32_t upper, const nlscs *cs), \
    (dst, src, n, upper, cs))

// The table of operations.
struct nls_ops {
#define QO_NLS_FIELD(ret, name, params, args) ret(*name) params;
  QO_NLS_OPS(QO_NLS_FIELD)
#undef QO_NLS_FIELD
};

// The table in use; nls_set_ops(nullptr) restores the runtime's own table.
// The pointer is read inline: every text operation of the library passes
// through it, often once per character.  Change it only with nls_set_ops.
extern const nls_ops *nls_current_ops;
inline const nls_ops *nls_get_ops() { return nls_current_ops; }
const nls_ops *nls_default_ops();
void nls_set_ops(const nls_ops *ops);
// nls_default_ops() as data, for a test inline whether the runtime's own
// table is installed.
extern const nls_ops *const nls_runtime_ops;

// The wrappers, named as the runtime names its operations.
#define QO_NLS_WRAPPER(ret, name, params, args) \
  inline ret nls_##name params { return nls_get_ops()->name args; }
QO_NLS_OPS(QO_NLS_WRAPPER)
#undef QO_NLS_WRAPPER

// Codes of a NUL-terminated text.
inline int32_t nls_str_towide(uint32_t *dst, const char *src, const nlscs *cs) {
  return nls_str_towide(dst, src, cs, NLS_NUL);
}

// The class tests as the runtime names them (nls_iter_isblank and
// nls_code_isblank are operations of their own).
#define QO_NLS_CLASS(X)                                \
  X(isalpha, NLS_LETTER)                               \
  X(isalnum, NLS_LETTER | NLS_DIGIT)                   \
  X(iscntrl, NLS_CNTRL)                                \
  X(isdigit, NLS_DIGIT)                                \
  X(isgraph, NLS_LETTER | NLS_DIGIT | NLS_PUNCT)       \
  X(islower, NLS_LOWER)                                \
  X(isprint, NLS_LETTER | NLS_DIGIT | NLS_PUNCT | NLS_PBLANK) \
  X(ispunct, NLS_PUNCT)                                \
  X(isspace, NLS_SPACE)                                \
  X(isupper, NLS_UPPER)                                \
  X(isxdigit, NLS_XDIGIT)
#define QO_NLS_CLASS_WRAPPER(name, mask)                                        \
  inline int32_t nls_iter_##name(const nlsiter *it, nlsenv *env) {             \
    return nls_iter_class(it, mask, env);                                       \
  }                                                                             \
  inline int32_t nls_code_##name(uint32_t code, const nlscs *cs, nlsenv *env) { \
    return nls_code_class(code, mask, cs, env);                                 \
  }
QO_NLS_CLASS(QO_NLS_CLASS_WRAPPER)
#undef QO_NLS_CLASS_WRAPPER

// Whether the iterator's current character is a single byte: always in a
// single-byte set; in a set without shifts when the length map gives no
// trailing bytes; in a shift-sensitive set outside the shifted state.  The
// iterator must not be at its end.
inline bool nls_iter_single(const nlsiter *it) {
  if (it->sbyte_nlsiter) return true;
  if (!it->shiftsens_nlsiter) return (it->cs_nlsiter->lenmap_nlscs[*it->pos_nlsiter] & 3) == 0;
  return !it->shifted_nlsiter;
}

// Flags of a byte under a descriptor's maps.
inline uint16_t nls_byte_flags(const nlscs *cs, uint8_t b) {
  return cs->clstab_nlscs[cs->clsidx_nlscs[b]];
}

// The class test of the first character of len bytes (NLS_NUL: up to the
// first NUL) under cs, as the runtime's own iterator test answers it: 1 or 0
// when the runtime's own table is in use and the character is ASCII or a
// well-formed two-byte UTF-8 character, answered from the class tables
// without an iterator; -1 otherwise, and the caller asks through the table.
// Per-character class tests over UTF-8 text spend most of their time in the
// iterator's set-up otherwise.
int32_t nls_quick_text_class(const void *text, int32_t len, uint32_t mask, const nlscs *cs);

// The class test of a code under cs as the runtime's own code test answers
// it: 1 or 0 when the runtime's own table is in use, else -1.
int32_t nls_quick_code_class(uint32_t code, uint32_t mask, const nlscs *cs);

#endif  // QO_PLATFORM_NLS_H_

// Character-class predicates over the three text forms.
//
// All thirteen predicates run one test that differs only in its class mask
// and its two runtime tests.  A single-byte set answers from the byte
// itself through the descriptor's class-index map.  A multibyte set answers
// a code from the maps only when the set is direct-map and the code is
// below 256, and asks the runtime otherwise; byte strings and iterators are
// always asked of the runtime, which knows where their first character ends.
#include <cstring>

#include "liz.h"
#include "nls/text_forms.h"
#include "platform/nls.h"

namespace qo::nls {
namespace {

struct ClassRule {
  uint16_t mask;
  uint32_t runtime_mask;  // the runtime's class flags of the iterator test; 0: none
  int32_t (*code_test)(uint32_t code, const nlscs *cs, nlsenv *env);
  int32_t (*iter_test)(const nlsiter *it, nlsenv *env);
  bool space_byte_only;  // single-byte sets: the byte 0x20 alone is a member
};

bool iter_at_end(const nlsiter *it) {
  const int32_t len = it->len_nlsiter > 0 ? it->len_nlsiter : 0;
  return it->pos_nlsiter == nullptr || it->pos_nlsiter >= it->start_nlsiter + len;
}

int32_t test_iterator(const nlscs *cs, nlsenv *env, const nlsiter *it, const ClassRule &rule) {
  if (it->sbyte_nlsiter != 0) {
    if (iter_at_end(it)) return 0;
    return (nls_byte_flags(cs, *it->pos_nlsiter) & rule.mask) != 0 ? 1 : 0;
  }
  return rule.iter_test(it, env) != 0 ? 1 : 0;
}

int32_t test_class(const nlscs *cs, nlsenv *env, const void *text, int32_t len, int32_t form,
                   const ClassRule &rule) {
  if (cs == nullptr || text == nullptr) return 0;
  if (single_byte(cs)) {
    const unsigned char *b = static_cast<const unsigned char *>(text);
    if (form == LIZ_FORM_ITER) {
      const auto *it = static_cast<const nlsiter *>(text);
      if (iter_at_end(it)) return 0;
      b = it->pos_nlsiter;
    } else if (form == LIZ_FORM_BYTES && len == 0) {
      return 0;  // an empty text has no first character
    }
    if (rule.space_byte_only) return *b == 0x20 ? 1 : 0;
    return (nls_byte_flags(cs, *b) & rule.mask) != 0 ? 1 : 0;
  }
  switch (form) {
    case LIZ_FORM_CODES: {
      uint32_t code;
      std::memcpy(&code, text, sizeof code);
      if (direct_map(cs, code))
        return (nls_byte_flags(cs, static_cast<uint8_t>(code)) & rule.mask) != 0 ? 1 : 0;
      if (rule.runtime_mask != 0) {
        const int32_t quick = nls_quick_code_class(code, rule.runtime_mask, cs);
        if (quick >= 0) return quick;
      }
      return rule.code_test(code, cs, env) != 0 ? 1 : 0;
    }
    case LIZ_FORM_BYTES: {
      if (rule.runtime_mask != 0) {
        const int32_t quick = nls_quick_text_class(text, len, rule.runtime_mask, cs);
        if (quick >= 0) return quick;
      }
      nlsiter it;
      nls_iter_init(text, len, &it, cs, env, 0);
      return test_iterator(cs, env, &it, rule);
    }
    case LIZ_FORM_ITER:
      return test_iterator(cs, env, static_cast<const nlsiter *>(text), rule);
    default:
      return 0;
  }
}

// The runtime's class tests as plain functions, so a rule can hold them.
#define QO_LIZ_TESTS(name)                                        \
  int32_t code_##name(uint32_t c, const nlscs *cs, nlsenv *env) { \
    return nls_code_##name(c, cs, env);                           \
  }                                                               \
  int32_t iter_##name(const nlsiter *it, nlsenv *env) { return nls_iter_##name(it, env); }
QO_LIZ_TESTS(isalpha)
QO_LIZ_TESTS(isalnum)
QO_LIZ_TESTS(iscntrl)
QO_LIZ_TESTS(isdigit)
QO_LIZ_TESTS(isgraph)
QO_LIZ_TESTS(islower)
QO_LIZ_TESTS(isprint)
QO_LIZ_TESTS(ispunct)
QO_LIZ_TESTS(isblank)
QO_LIZ_TESTS(isspace)
QO_LIZ_TESTS(isupper)
QO_LIZ_TESTS(isxdigit)
#undef QO_LIZ_TESTS

constexpr ClassRule kLetter = {0x0800, NLS_LETTER, code_isalpha, iter_isalpha, false};
constexpr ClassRule kAlnum = {0x0820, NLS_LETTER | NLS_DIGIT, code_isalnum, iter_isalnum, false};
constexpr ClassRule kCntrl = {0x0100, NLS_CNTRL, code_iscntrl, iter_iscntrl, false};
constexpr ClassRule kDigit = {0x0020, NLS_DIGIT, code_isdigit, iter_isdigit, false};
constexpr ClassRule kGraph = {0x08A0, NLS_LETTER | NLS_DIGIT | NLS_PUNCT, code_isgraph,
                              iter_isgraph, false};
constexpr ClassRule kLower = {0x0008, NLS_LOWER, code_islower, iter_islower, false};
constexpr ClassRule kPrint = {0x0CA0, NLS_LETTER | NLS_DIGIT | NLS_PUNCT | NLS_PBLANK, code_isprint,
                              iter_isprint, false};
constexpr ClassRule kPunct = {0x0080, NLS_PUNCT, code_ispunct, iter_ispunct, false};
// Blank shares the space mask on the map paths; a single-byte set counts the
// plain space alone, so a tab separates words there but is not blank.
constexpr ClassRule kBlank = {0x0040, 0, code_isblank, iter_isblank, true};
constexpr ClassRule kSpace = {0x0040, NLS_SPACE, code_isspace, iter_isspace, false};
constexpr ClassRule kUpper = {0x0004, NLS_UPPER, code_isupper, iter_isupper, false};
constexpr ClassRule kXdigit = {0x0200, NLS_XDIGIT, code_isxdigit, iter_isxdigit, false};

}  // namespace
}  // namespace qo::nls

extern "C" {

#define QO_LIZ_PREDICATE(name, rule)                                                               \
  QO_API int32_t name(const nlscs *cs, nlsenv *env, const void *text, int32_t len, int32_t form) { \
    return qo::nls::test_class(cs, env, text, len, form, qo::nls::rule);                           \
  }
QO_LIZ_PREDICATE(lizcletter, kLetter)
QO_LIZ_PREDICATE(lizcalpha, kLetter)
QO_LIZ_PREDICATE(lizcalnum, kAlnum)
QO_LIZ_PREDICATE(lizccntrl, kCntrl)
QO_LIZ_PREDICATE(lizcdigit, kDigit)
QO_LIZ_PREDICATE(lizcgraph, kGraph)
QO_LIZ_PREDICATE(lizclower, kLower)
QO_LIZ_PREDICATE(lizcprint, kPrint)
QO_LIZ_PREDICATE(lizcpunct, kPunct)
QO_LIZ_PREDICATE(lizcblank, kBlank)
QO_LIZ_PREDICATE(lizcspace, kSpace)
QO_LIZ_PREDICATE(lizcupper, kUpper)
QO_LIZ_PREDICATE(lizcxdigit, kXdigit)
#undef QO_LIZ_PREDICATE

}  // extern "C"

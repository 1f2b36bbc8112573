// Character classes and case of the NLS runtime stand-in, for an iterator's
// current character and for a code.  Codes below 256 are answered from the
// ISO-8859-1 tables inline; wider codes from platform/nls_tables.cpp.
#include <cstdint>

#include "platform/nls_ops.h"
#include "platform/nls_sets.h"

namespace qo::platform::nls {
namespace {

// White space that stays on its line.
constexpr bool is_blank(uint32_t code, uint16_t flags) {
  return (flags & NLS_SPACE) != 0 && !(code >= 0x0A && code <= 0x0D) && code != 0x2028 &&
         code != 0x2029;
}

// The current character's code and flags; false at the end.
inline bool current_flags(const nlsiter *it, uint32_t *code, uint16_t *flags) {
  return with_set(it->cs_nlsiter, [&](auto s) {
    using S = decltype(s);
    Cursor c = cursor_of(it);
    settle<S>(c);
    if (!(c.p < c.end)) {
      return false;
    }
    *code = current<S>(c).code;
    *flags = code_flags(S::kId, *code);
    return true;
  });
}

}  // namespace

int32_t op_iter_class(const nlsiter *it, uint32_t mask, nlsenv *) {
  if (it == nullptr) {
    return 0;
  }
  if (plain_byte_at(it, it->pos_nlsiter)) {
    return (kLatin1Flags[*it->pos_nlsiter] & mask) != 0;
  }
  uint32_t code = 0;
  uint16_t flags = 0;
  if (!current_flags(it, &code, &flags)) {
    return 0;
  }
  return (flags & mask) != 0 ? 1 : 0;
}

int32_t op_code_class(uint32_t code, uint32_t mask, const nlscs *cs, nlsenv *) {
  return (code_flags(set_id(cs), code) & mask) != 0 ? 1 : 0;
}

int32_t op_iter_isblank(const nlsiter *it, nlsenv *) {
  uint32_t code = 0;
  uint16_t flags = 0;
  if (it == nullptr || !current_flags(it, &code, &flags)) {
    return 0;
  }
  return is_blank(code, flags) ? 1 : 0;
}

int32_t op_code_isblank(uint32_t code, const nlscs *cs, nlsenv *) {
  return is_blank(code, code_flags(set_id(cs), code)) ? 1 : 0;
}

uint32_t op_code_toupper(uint32_t code, const nlscs *cs) { return code_upper(set_id(cs), code); }

uint32_t op_code_tolower(uint32_t code, const nlscs *cs) { return code_lower(set_id(cs), code); }

int32_t op_code_icmp(uint32_t c1, uint32_t c2, const nlscs *cs) {
  const int32_t id = set_id(cs);
  return static_cast<int32_t>(code_upper(id, c1)) - static_cast<int32_t>(code_upper(id, c2));
}

}  // namespace qo::platform::nls

// The NLS runtime stand-in's table of operations and the pointer through
// which the library calls it.
//
// The operations are written in files of one subject each (nls_setup.cpp,
// nls_iterators.cpp, nls_writers.cpp, nls_classes.cpp, nls_strings.cpp) over
// the character sets of nls_sets.h; they call each other directly, so a test
// that replaces one entry sees exactly the library's own calls of it.
#include "platform/nls.h"

#include "platform/nls_ops.h"
#include "platform/nls_tables.h"

namespace qo::platform::nls {
namespace {

constexpr nls_ops kDefaultOps = {
#define QO_NLS_DEFAULT(ret, name, params, args) .name = &op_##name,
    QO_NLS_OPS(QO_NLS_DEFAULT)
#undef QO_NLS_DEFAULT
};

}  // namespace
}  // namespace qo::platform::nls

const nls_ops *nls_current_ops = &qo::platform::nls::kDefaultOps;

const nls_ops *nls_default_ops() { return &qo::platform::nls::kDefaultOps; }
const nls_ops *const nls_runtime_ops = &qo::platform::nls::kDefaultOps;

void nls_set_ops(const nls_ops *ops) {
  nls_current_ops = ops != nullptr ? ops : &qo::platform::nls::kDefaultOps;
}

int32_t nls_quick_text_class(const void *text, int32_t len, uint32_t mask, const nlscs *cs) {
  if (nls_current_ops != &qo::platform::nls::kDefaultOps || text == nullptr || cs == nullptr ||
      cs->sbyte_nlscs != 0 || cs->shiftsens_nlscs != 0 || len <= 0) {
    return -1;
  }
  const auto *b = static_cast<const uint8_t *>(text);
  // NLS_NUL measures up to the first NUL: a byte other than NUL is inside
  // the text, and so is the byte after it when that is not NUL either.
  if (b[0] < 0x80) {
    if (len == NLS_NUL && b[0] == 0) return -1;
    return (qo::platform::nls::kLatin1Flags[b[0]] & mask) != 0 ? 1 : 0;
  }
  if (cs->id_nlscs != NLS_CS_UTF8 || b[0] < 0xC2 || b[0] > 0xDF || (len != NLS_NUL && len < 2) ||
      b[1] < 0x80 || b[1] > 0xBF) {
    return -1;
  }
  const uint32_t code = (b[0] & 0x1Fu) << 6 | (b[1] & 0x3Fu);
  return (qo::platform::nls::code_flags(NLS_CS_UTF8, code) & mask) != 0 ? 1 : 0;
}

int32_t nls_quick_code_class(uint32_t code, uint32_t mask, const nlscs *cs) {
  if (nls_current_ops != &qo::platform::nls::kDefaultOps) return -1;
  return qo::platform::nls::op_code_class(code, mask, cs, nullptr);
}

// The NLS runtime stand-in's table of operations and the pointer through
// which the library calls it.
//
// The operations are written in files of one subject each (nls_setup.cpp,
// nls_iterators.cpp, nls_writers.cpp, nls_classes.cpp, nls_strings.cpp) over
// the character sets of nls_sets.h; they call each other directly, so a test
// that replaces one entry sees exactly the library's own calls of it.
#include "platform/nls.h"

#include "platform/nls_ops.h"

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

void nls_set_ops(const nls_ops *ops) {
  nls_current_ops = ops != nullptr ? ops : &qo::platform::nls::kDefaultOps;
}

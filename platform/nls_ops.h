// The operations of the NLS runtime stand-in, one function per entry of the
// table in platform/nls.h.
//
// The operations live in files of one subject each (set-up, iterators,
// writers, classes and case, strings) and call each other directly, so a test
// that replaces one entry of the table sees exactly the library's own calls
// of it.  platform/nls.cpp gathers them into the default table.
#ifndef QO_PLATFORM_NLS_OPS_H_
#define QO_PLATFORM_NLS_OPS_H_

#include "platform/nls.h"

namespace qo::platform::nls {

#define QO_NLS_DECLARE(ret, name, params, args) ret op_##name params;
QO_NLS_OPS(QO_NLS_DECLARE)
#undef QO_NLS_DECLARE

}  // namespace qo::platform::nls

#endif  // QO_PLATFORM_NLS_OPS_H_

// The system's own calls behind the table of platform/os.h.
//
// Each entry is a forwarder generated from the table's list, so the table
// can never fall out of step with the list (open is variadic in the C
// library and dladdr takes a non-const pointer in some versions; the
// forwarders give every entry the table's exact type).
#include "platform/os.h"

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

#define QO_OS_FORWARDER(ret, name, params, args) \
  ret sys_##name params { return ::name args; }
QO_OS_OPS(QO_OS_FORWARDER)
#undef QO_OS_FORWARDER

constexpr os_ops kSystemOps = {
#define QO_OS_ENTRY(ret, name, params, args) sys_##name,
    QO_OS_OPS(QO_OS_ENTRY)
#undef QO_OS_ENTRY
};

}  // namespace

namespace qo::platform {
const os_ops *g_os_ops = &kSystemOps;
}

const os_ops *os_get_ops() { return qo::platform::g_os_ops; }
const os_ops *os_default_ops() { return &kSystemOps; }
void os_set_ops(const os_ops *ops) { qo::platform::g_os_ops = ops ? ops : &kSystemOps; }

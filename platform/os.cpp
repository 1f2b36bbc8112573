// The system's own calls behind the table of platform/os.h.
//
// Each entry is a forwarder generated from the table's list (os.h), so the
// table can never fall out of step with the list.
#include "platform/os.h"

namespace qo::platform {

constexpr os_ops kSystemOps = {
#define QO_OS_ENTRY(ret, name, params, args) sys::name,
    QO_OS_OPS(QO_OS_ENTRY)
#undef QO_OS_ENTRY
};

const os_ops *g_os_ops = &kSystemOps;

}  // namespace qo::platform

const os_ops *os_get_ops() { return qo::platform::g_os_ops; }
const os_ops *os_default_ops() { return &qo::platform::kSystemOps; }
void os_set_ops(const os_ops *ops) {
  qo::platform::g_os_ops = ops ? ops : &qo::platform::kSystemOps;
}

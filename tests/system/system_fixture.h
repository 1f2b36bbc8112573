// A fixture for the tests of the block cache and its neighbours: a context
// on the fault-injection hooks, a private temporary directory that "TMP"
// names, and the live blocks and open descriptors to come back to.
#ifndef QO_TESTS_SYSTEM_SYSTEM_FIXTURE_H_
#define QO_TESTS_SYSTEM_SYSTEM_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "qo20w32.h"
#include "support/context.h"
#include "support/fault_context.h"
#include "support/fault_hooks.h"
#include "support/file_faults.h"

namespace qo::test {

class SystemTest : public FaultContextTest {
 protected:
  void SetUp() override {
    FaultContextTest::SetUp();
    base_fds_ = open_fds();
  }

  // Blocks and descriptors beyond those of a fresh context.
  long blocks() const { return static_cast<long>(hooks_.live_blocks() - base_blocks_); }
  int fds() const { return open_fds() - base_fds_; }
  uint32_t newest() const { return qoxercode(ctx_); }
  int32_t nerrors() const { return qoxernerrors(ctx_); }
  // The newest entry's first argument, or "" when it has none.
  std::string newest_arg() const {
    const qoxerent *e = qoxerget(ctx_, -1);
    return e && e->nargs_qoxerent > 0 ? e->args_qoxerent[0] : "";
  }

  std::string path(const std::string &name) const { return tmp_.file(name); }
  std::string dir() const { return tmp_.path().string() + "/"; }

  static std::string read_file(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void write_file(const std::string &p, const std::string &bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  TempDir tmp_;
  ScopedEnv tmp_env_{"TMP", tmp_.path().c_str()};
  int base_fds_ = 0;
};

}  // namespace qo::test

#endif  // QO_TESTS_SYSTEM_SYSTEM_FIXTURE_H_

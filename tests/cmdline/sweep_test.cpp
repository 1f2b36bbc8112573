// Out of memory at every allocation of a parse: the Nth allocation fails,
// for N = 1, 2, ... until the call succeeds.  Each failure is error 9 in
// the record (never null, never success), and once the caller has released
// the values, the options the parser made and the record, nothing is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qo20w32.h"
#include "tests/cmdline/cmdline_fixture.h"

namespace qo::test {
namespace {

class SweepTest : public CmdlineTest {
 protected:
  void make_list() {
    add("p");
    add("y", QOCL_MULTI);
    add("pf", QOCL_PARFILE);
    add("d", 0, "seven");
    set_allowed(add("m", QOCL_ALLOWED | QOCL_FOLD), {"fast", "slow"});
    add("n", QOCL_NUMERIC | QOCL_RANGE)->max_qoclopt = 9;
  }
};

TEST_F(SweepTest, VectorWithParameterFile) {
  const std::string path = write_file("params", "k=v w='a\nb'\r\n q=(1,\n2)\n");
  const std::vector<std::string> args = {"pos",     "y=(1,2)", "pf=" + path,
                                         "z=c:\\x", "m=FAST",  "n=4"};
  long n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 10000) << "the sweep does not end";
    make_list();
    hooks_.fail_at(n, FaultMode::kOnce);
    qoclerr *e = parse_vector(args, 1);
    const bool fired = hooks_.fired();
    hooks_.disarm();
    if (!fired) {
      EXPECT_EQ(e, nullptr);
      EXPECT_EQ(vals("p"), "pos");
      EXPECT_EQ(vals("y"), "1,2");
      EXPECT_EQ(vals("z"), "c:\\x");
      EXPECT_EQ(vals("k"), "v");
      EXPECT_EQ(vals("q"), "1,2");
      EXPECT_EQ(vals("w"), "a\nb");
      EXPECT_EQ(vals("d"), "seven");
      EXPECT_EQ(vals("m"), "FAST");
      EXPECT_EQ(vals("n"), "4");
      qocledestroy(ctx_, e);
      release_all();
      opts_.clear();
      break;
    }
    ASSERT_NE(e, nullptr) << "allocation " << n << " failed and the parse reads as success";
    EXPECT_EQ(e->code_qoclerr, QOCL_E_NOMEM) << "allocation " << n;
    EXPECT_EQ(e->opt_qoclerr, nullptr);
    EXPECT_EQ(qocledestroy(ctx_, e), 0);
    release_all();
    opts_.clear();
    EXPECT_EQ(hooks_.live_blocks(), base_blocks_) << "allocation " << n;
  }
  EXPECT_GT(n, 20) << "the sweep passed the interesting allocations";
}

// From the Nth allocation on, every one fails: the record itself cannot be
// made, and the read-only stand-in reports the failure.
TEST_F(SweepTest, RecordThatCannotBeMade) {
  make_list();
  hooks_.fail_at(1, FaultMode::kFromThenOn);
  qoclerr *e = parse_vector({"y=(1,2)"}, 0);
  hooks_.disarm();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code_qoclerr, QOCL_E_NOMEM);
  EXPECT_EQ(e->src_qoclerr, QOCL_SRC_CMDLINE);
  EXPECT_FALSE(hooks_.owns(e));
  EXPECT_EQ(qocledestroy(ctx_, e), 0);
  EXPECT_EQ(qocledestroy(ctx_, e), 0);  // left alone each time
}

TEST_F(SweepTest, CommandString) {
  std::vector<std::string> args = {"prog", "a=1", "b", "(c,d)", "e='f g'", "  h"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 1000);
    hooks_.fail_at(n, FaultMode::kOnce);
    char *s = qoclmo(ctx_, static_cast<int32_t>(argv.size()), argv.data());
    const bool fired = hooks_.fired();
    hooks_.disarm();
    if (!fired) {
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s, " a='1' 'b' (c,d)  e='f g'  'h'");
      ctx_->free_qoxctx(ctx_, s);
      break;
    }
    EXPECT_EQ(s, nullptr) << "allocation " << n;
    EXPECT_EQ(hooks_.live_blocks(), base_blocks_) << "allocation " << n;
  }
}

}  // namespace
}  // namespace qo::test

// Parameter files: lines lexed with the state carried and joined into one
// stream, the quote flag's line quoting, and reading failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "qo20w32.h"
#include "support/os_faults.h"
#include "tests/cmdline/cmdline_fixture.h"

namespace qo::test {
namespace {

struct FileCase {
  const char *contents;
  int32_t quote;
  uint32_t code;  // with source 2 when not 0
  const char *a, *b;
};
void PrintTo(const FileCase &c, std::ostream *os) {
  *os << ::testing::PrintToString(std::string(c.contents));
}

class ParameterFileTest : public CmdlineTest {
 protected:
  qoclerr *parse_file(const std::string &contents, int32_t quote) {
    const std::string path = write_file("params", contents);
    add("pf", QOCL_PARFILE);
    add("a", QOCL_MULTI);
    add("b");
    return qoclpsq(ctx_, ("pf=" + path).c_str(), options_, 0, quote);
  }
};

TEST_F(ParameterFileTest, Lines) {
  const FileCase cases[] = {
      {"a=1 b=2\n", 0, 0, "1", "2"},
      {"a=1\nb=2", 0, 0, "1", "2"},
      {"a='x\ny' b=2\n", 0, 0, "x\ny", "2"},
      {"a=(1,\n2)\n", 0, 0, "1,2", "-"},
      {"a=1\n\nb\n", 0, QOCL_E_POSITIONAL, "1", "-"},
      {"", 0, 0, "-", "-"},
      // Under the quote flag a line's values are quoted as a vector's are;
      // a trailing blank, a CR or an empty line adds nothing.
      {"a=1 b=2\n", 1, 0, "1", "2"},
      {"a=1 \r\n\n   \nb=2\r\n", 1, 0, "1", "2"},
      {"a=x y\n", 1, QOCL_E_POSITIONAL, "x", "-"},
      {"a='x y' b=(2)\n", 1, 0, "x y", "2"},
      {"a=(1,2)b=3\n", 1, 0, "1,2", "3"},
      {"a=c:\\d\\e\n", 1, 0, "c:\\d\\e", "-"},
      {"a=1\tb=2\t\f\n", 1, 0, "1", "2"},
  };
  for (const FileCase &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    qoclerr *e = parse_file(c.contents, c.quote);
    EXPECT_EQ(e ? e->code_qoclerr : 0u, c.code);
    if (e) {
      EXPECT_EQ(e->src_qoclerr, QOCL_SRC_PARFILE);
    }
    EXPECT_EQ(vals("a"), c.a);
    EXPECT_EQ(vals("b"), c.b);
    qocledestroy(ctx_, e);
    release_all();
    opts_.clear();
  }
}

// Lines are read whole, however long.
TEST_F(ParameterFileTest, LongLinesAreReadWhole) {
  const std::string value(5000, 'v');
  for (int32_t quote = 0; quote <= 1; ++quote) {
    SCOPED_TRACE(quote);
    EXPECT_EQ(parse_file("a=" + value + " b=2\n", quote), nullptr);
    EXPECT_EQ(vals("a"), value);
    EXPECT_EQ(vals("b"), "2");
    release_all();
    opts_.clear();
  }
}

// A read that fails before the end of the file is error 8 from the file,
// not a shorter file.
TEST_F(ParameterFileTest, ReadErrorIsReported) {
  OsFaults os;
  os.fail_at(1, FaultMode::kOnce, {OsCall::read}, EIO);
  qoclerr *e = parse_file("a=1\n", 0);
  EXPECT_TRUE(os.fired());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code_qoclerr, QOCL_E_PARFILE);
  EXPECT_EQ(e->src_qoclerr, QOCL_SRC_PARFILE);
  EXPECT_EQ(e->opt_qoclerr, find("pf"));
  EXPECT_EQ(vals("a"), "-");
  EXPECT_EQ(os.count(OsCall::open), os.count(OsCall::close)) << "the file was left open";
  qocledestroy(ctx_, e);
}

// A file that cannot be opened is reported against the command line.
TEST_F(ParameterFileTest, OpenFailureComesFromTheCommandLine) {
  add("pf", QOCL_PARFILE, nullptr);
  add("d", 0, "7");
  qoclerr *e = qoclps(ctx_, ("pf=" + dir_.file("none")).c_str(), options_, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code_qoclerr, QOCL_E_PARFILE);
  EXPECT_EQ(e->src_qoclerr, QOCL_SRC_CMDLINE);
  EXPECT_EQ(vals("d"), "-");
  qocledestroy(ctx_, e);
}

}  // namespace
}  // namespace qo::test

namespace qo::test {
namespace {

// Joining the lines of a file costs allocations in proportion to its size:
// a file of twice the lines takes about twice the allocations, where
// joining stream by stream would copy every earlier token again per line.
TEST_F(ParameterFileTest, JoiningLinesIsLinear) {
  auto allocations = [&](int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "a=(" + std::to_string(i) + ",\n";
    text += "0)\n";
    hooks_.fail_at(0);
    const long before = hooks_.calls();
    qoclerr *e = parse_file(text, 0);
    const long used = hooks_.calls() - before;
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(find("a")->vals_qoclopt->count_qolp, lines + 1);
    release_all();
    opts_.clear();
    return used;
  };
  const long small = allocations(400);
  const long large = allocations(800);
  EXPECT_LT(large, small * 5 / 2) << small << " then " << large;
}

}  // namespace
}  // namespace qo::test

// The command-line parser: command strings, argument vectors, checks,
// defaults, and the table of bad inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qo20w32.h"
#include "tests/cmdline/cmdline_fixture.h"

namespace qo::test {
namespace {

class ParserTest : public CmdlineTest {
 protected:
  std::string command(std::vector<std::string> args) {
    args.insert(args.begin(), "prog");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    char *s = qoclmo(ctx_, static_cast<int32_t>(argv.size()), argv.data());
    EXPECT_NE(s, nullptr);
    std::string out = s ? s : "";
    ctx_->free_qoxctx(ctx_, s);
    return out;
  }
};

struct MoCase {
  std::vector<std::string> args;
  const char *expected;
};

TEST_F(ParserTest, CommandStringQuotesEveryValue) {
  const MoCase cases[] = {
      {{"a=1", "b"}, " a='1' 'b'"},
      {{"x", "y=(1,2)"}, "'x'  y=(1,2)"},
      {{"(a,b)", "k='v w'"}, "(a,b)  k='v w'"},
      {{"k=\"q\"", "'p'"}, " k=\"q\" 'p'"},
      {{"n=x' debug='1"}, " n='x' debug='1'"},
      {{"'a=b'=c"}, " 'a=b'='c'"},
      {{"y="}, " y=''"},
      {{""}, "''"},
      {{"  a=1"}, "  a='1'"},
      {{}, ""},
  };
  for (const MoCase &c : cases) EXPECT_EQ(command(c.args), c.expected);
  // The texts of the vector are not changed.
  std::string a = "k=v", b = "w";
  char *argv[] = {const_cast<char *>("prog"), a.data(), b.data()};
  char *s = qoclmo(ctx_, 3, argv);
  ctx_->free_qoxctx(ctx_, s);
  EXPECT_EQ(a, "k=v");
  EXPECT_EQ(b, "w");
}

TEST_F(ParserTest, PositionalAndKeywordValues) {
  add("x");
  add("y", QOCL_MULTI);
  EXPECT_EQ(parse_vector({"x", "y=(1,2)"}), nullptr);
  EXPECT_EQ(vals("x"), "x");
  EXPECT_EQ(vals("y"), "1,2");
}

// Each row parses one command string against a list of x and y (several)
// and checks what every option holds afterwards.
struct StringCase {
  const char *cmd;
  uint32_t code;
  const char *x, *y;
};

TEST_F(ParserTest, CommandStrings) {
  const StringCase cases[] = {
      {"y=", 0, "-", ""},
      {"y = 2", QOCL_E_POSITIONAL, "-", ""},
      {"y=(1,", 0, "-", "1"},
      {"y=(a, b)", 0, "-", "a,b"},
      {"x=c:\\dir\\file", 0, "c:\\dir\\file", "-"},
      {"x='a b' y=\"c d\"", 0, "a b", "c d"},
      {"X=1 Y=(2)", 0, "1", "2"},
      {"'p' (q,r)", 0, "p", "q,r"},
      {"x=1 y", QOCL_E_POSITIONAL, "1", "-"},
      {"x=a=b", 0, "a=b", "-"},
      {"x=-?", QOCL_E_HELP, "-", "-"},
      {"x=''", 0, "", "-"},
      {"x=", 0, "", "-"},
      {"", 0, "-", "-"},
  };
  for (const StringCase &c : cases) {
    SCOPED_TRACE(c.cmd);
    add("x");
    add("y", QOCL_MULTI);
    qoclerr *e = qoclps(ctx_, c.cmd, options_, 0);
    EXPECT_EQ(e ? e->code_qoclerr : 0u, c.code);
    EXPECT_EQ(vals("x"), c.x);
    EXPECT_EQ(vals("y"), c.y);
    qocledestroy(ctx_, e);
    release_all();
    opts_.clear();
  }
}

TEST_F(ParserTest, DefaultsOnlyWithoutError) {
  add("x", 0, "dx");
  add("y", 0, "dy");
  EXPECT_EQ(qoclps(ctx_, "y=1", options_, 0), nullptr);
  EXPECT_EQ(vals("x"), "dx");
  EXPECT_EQ(vals("y"), "1");
  // The default is a copy, not the caller's text.
  EXPECT_NE(reinterpret_cast<const char *>(find("x")->vals_qoclopt->items_qolp[0]),
            find("x")->dflt_qoclopt);
}

TEST_F(ParserTest, GetValuesComparesFoldedNames) {
  add("Alpha");
  EXPECT_EQ(qoclps(ctx_, "ALPHA=1", options_, 0), nullptr);
  EXPECT_EQ(qoclgv(ctx_, options_, "alpha"), find("Alpha")->vals_qoclopt);
  EXPECT_EQ(qoclgv(ctx_, options_, "alph"), nullptr);
  EXPECT_EQ(qoclgv(ctx_, options_, "alphaa"), nullptr);
}

// Names of any length are compared whole: two names alike in their first
// 300 bytes are different options.
TEST_F(ParserTest, LongNamesComparedWhole) {
  const std::string stem(300, 'k');
  names_.push_back(stem + "a");
  add(names_.back().c_str());
  EXPECT_EQ(qoclps(ctx_, (stem + "A=1").c_str(), options_, 0), nullptr);
  EXPECT_EQ(values_of(opt(0)), "1");
  qoclerr *e = qoclps(ctx_, (stem + "b=2").c_str(), options_, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code_qoclerr, QOCL_E_UNDECLARED);
  EXPECT_EQ(std::string(e->opt_qoclerr->name_qoclopt), stem + "b");
  qocledestroy(ctx_, e);
}

// One element of the vector is one argument: quotes, lists and comment
// openers inside an element never reach the elements after it.
struct ElementCase {
  std::vector<std::string> args;
  const char *n, *debug, *p;  // values of n, debug and the positional p
  uint32_t code;
};
void PrintTo(const ElementCase &c, std::ostream *os) {
  for (const auto &a : c.args) *os << "[" << a << "]";
}

TEST_F(ParserTest, OneElementIsOneArgument) {
  const ElementCase cases[] = {
      {{"n=x' debug='1"}, "x' debug='1", "-", "-", 0},
      {{"n=it's"}, "it's", "-", "-", 0},
      {{"n='a' debug='b'"}, "'a' debug='b'", "-", "-", 0},
      {{"n=(1,", "debug=2"}, "(1,", "2", "-", 0},
      {{"n=(1) debug=(2)"}, "(1) debug=(2)", "-", "-", 0},
      {{"n=(a/*)", "debug=1*/)"}, "(a/*)", "1*/)", "-", 0},
      {{"n=(a,'b)')"}, "a,b)", "-", "-", 0},
      {{"n='q'"}, "q", "-", "-", 0},
      {{"a b=1"}, "-", "-", "a b=1", 0},
      {{"n'=1 debug=2"}, "-", "-", "n'=1 debug=2", 0},
      {{"p/*=1", "debug=2*/"}, "-", "2*/", "p/*=1", 0},
      {{"--=1", "debug=2"}, "-", "2", "--=1", 0},
      {{"'it''s'"}, "-", "-", "'it''s'", 0},
      {{"(x"}, "-", "-", "(x", 0},
      {{"'n", "", "=1"}, "", "=1", "'n", 0},
      {{"n='x", "debug=1'"}, "'x", "1'", "-", 0},
      {{"a>=1", "n:=2"}, "n:=2", "-", "a>=1", 0},
      {{"n="}, "", "-", "-", 0},
      {{"n", "=1"}, "=1", "-", "n", 0},
  };
  for (const ElementCase &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    add("p");
    add("n", QOCL_MULTI);
    add("debug");
    qoclerr *e = parse_vector(c.args, 1);
    EXPECT_EQ(e ? e->code_qoclerr : 0u, c.code);
    EXPECT_EQ(vals("n"), c.n);
    EXPECT_EQ(vals("debug"), c.debug);
    EXPECT_EQ(vals("p"), c.p);
    EXPECT_EQ(count(), 3) << "no option was made";
    qocledestroy(ctx_, e);
    release_all();
    opts_.clear();
  }
}

// The same texts as command strings are read as written: the quote in the
// value ends it, and debug gets a value of its own.
TEST_F(ParserTest, CommandStringsAreReadAsWritten) {
  add("n");
  add("debug");
  EXPECT_EQ(qoclps(ctx_, " n='x' debug='1'", options_, 0), nullptr);
  EXPECT_EQ(vals("n"), "x");
  EXPECT_EQ(vals("debug"), "1");
}

// The caller owns its options: destroying the record leaves the option it
// names, whether the caller's own or one the parser made, in place.
TEST_F(ParserTest, DestroyLeavesTheNamedOption) {
  add("s");
  qoclerr *e = qoclps(ctx_, "s=(1,2)", options_, 0);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->opt_qoclerr, opt(0));
  EXPECT_EQ(qocledestroy(ctx_, e), 0);
  EXPECT_STREQ(opt(0)->name_qoclopt, "s");
  e = qoclps(ctx_, "z=1", options_, 0);
  ASSERT_NE(e, nullptr);
  qoclopt *made = e->opt_qoclerr;
  EXPECT_EQ(qocledestroy(ctx_, e), 0);
  ASSERT_EQ(count(), 2);
  EXPECT_EQ(opt(1), made);
  EXPECT_STREQ(made->name_qoclopt, "z");  // read after destroy: ASan would see a freed name
  EXPECT_EQ(qocledestroy(ctx_, nullptr), 0);
}

// ---------------------------------------------------------------------
// The bad-input table.  Each row's input is a command string for qoclps;
// an input without a blank is also one element of a vector for qoclpa,
// with the same result.  "after" lists what options hold afterwards
// ("name:values" or "name:-"); every row also checks that no default was
// applied when it ends with an error, and the fixture that nothing leaked.

struct BadRow {
  const char *input;  // "@" stands for the path of the row's parameter file
  uint32_t code;
  const char *option;  // name of the option the record names, or null
  int32_t src;
  const char *after;
  const char *file;  // contents of the parameter file, or null
  bool x_alone;      // the list is x alone
};
void PrintTo(const BadRow &r, std::ostream *os) { *os << r.input; }

const BadRow kBadRows[] = {
    {"s=(1,2)", QOCL_E_SEVERAL, "s", 1, "s:-", nullptr, false},
    {"y=()", QOCL_E_LIST, nullptr, 1, "y:-", nullptr, false},
    {"y=(1,)", QOCL_E_LIST, nullptr, 1, "y:-", nullptr, false},
    {"y=(1 2)", QOCL_E_LIST, nullptr, 1, "y:-", nullptr, false},
    {"x=1 b", QOCL_E_POSITIONAL, nullptr, 1, "x:1", nullptr, false},
    {"x=1 x=2", QOCL_E_TWICE, "x", 1, "x:1", nullptr, false},
    {"z=1", QOCL_E_UNDECLARED, "z", 1, "z:-", nullptr, false},
    {"a b", QOCL_E_POSITIONS, nullptr, 1, "x:a", nullptr, true},
    {"?", QOCL_E_HELP, nullptr, 1, "x:-", nullptr, false},
    {"-?", QOCL_E_HELP, nullptr, 1, "x:-", nullptr, false},
    {"x=?", QOCL_E_HELP, nullptr, 1, "x:-", nullptr, false},
    {"n=12x", QOCL_E_VALUE, "n", 1, "n:12x", nullptr, false},
    {"n=0", QOCL_E_VALUE, "n", 1, "n:0", nullptr, false},
    {"n=11", QOCL_E_VALUE, "n", 1, "n:11", nullptr, false},
    {"n=4294967297", QOCL_E_VALUE, "n", 1, "n:4294967297", nullptr, false},
    {"m=medium", QOCL_E_VALUE, "m", 1, "m:medium", nullptr, false},
    {"pf=missing-file", QOCL_E_PARFILE, "pf", 1, "pf:missing-file", nullptr, false},
    {"pf=@", QOCL_E_POSITIONAL, nullptr, 2, "", "stray\n", false},
    {"x=1 pf=@", QOCL_E_TWICE, "x", 2, "x:1", "x=2\n", false},
    {"#300=1", QOCL_E_UNDECLARED, "#300", 1, "#300:-", nullptr, false},
};

std::string expand(const std::string &text, const std::string &path) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 4, "#300") == 0) {
      out += std::string(300, 'k');
      i += 3;
    } else if (text[i] == '@') {
      out += path;
    } else {
      out += text[i];
    }
  }
  return out;
}

class BadInputTest : public CmdlineTest, public ::testing::WithParamInterface<BadRow> {
 protected:
  void check(const BadRow &r, qoclerr *e, const std::string &path) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code_qoclerr, r.code);
    EXPECT_EQ(e->src_qoclerr, r.src);
    if (r.option) {
      ASSERT_NE(e->opt_qoclerr, nullptr);
      EXPECT_EQ(std::string(e->opt_qoclerr->name_qoclopt), expand(r.option, path));
      EXPECT_EQ(e->opt_qoclerr, find(expand(r.option, path)));
    } else {
      EXPECT_EQ(e->opt_qoclerr, nullptr);
    }
    // What is left untouched.
    std::string after = r.after;
    for (size_t at = 0; at < after.size();) {
      size_t end = after.find(';', at);
      if (end == std::string::npos) end = after.size();
      const std::string item = after.substr(at, end - at);
      const size_t colon = item.find(':');
      const std::string name = expand(item.substr(0, colon), path);
      EXPECT_EQ(vals(name), expand(item.substr(colon + 1), path)) << name;
      at = end + 1;
    }
    if (find("d")) {
      EXPECT_EQ(vals("d"), "-") << "a default was applied after an error";
    }
    qocledestroy(ctx_, e);
  }
  void make_list(const BadRow &r) {
    if (r.x_alone) {
      add("x");
    } else {
      standard_list();
    }
  }
};

TEST_P(BadInputTest, GivesItsErrorAndLeavesTheRestUntouched) {
  const BadRow &r = GetParam();
  const std::string path = r.file ? write_file("params", r.file) : "";
  const std::string input = expand(r.input, path);
  {
    SCOPED_TRACE("command string");
    make_list(r);
    const int32_t depth = qoxernerrors(ctx_);
    check(r, qoclps(ctx_, input.c_str(), options_, 0), path);
    EXPECT_EQ(qoxernerrors(ctx_), depth) << "the parser reports through its record alone";
  }
  if (input.find(' ') == std::string::npos) {
    SCOPED_TRACE("one element of a vector");
    release_all();
    opts_.clear();
    make_list(r);
    check(r, parse_vector({input}), path);
  }
}

std::string RowName(const ::testing::TestParamInfo<BadRow> &info) {
  std::string n;
  for (const char *p = info.param.input; *p; ++p)
    n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInputTest, ::testing::ValuesIn(kBadRows), RowName);

// The rows' passing neighbours: undeclared keywords allowed, and the
// folded comparison of allowed values.
TEST_F(ParserTest, UndeclaredAllowedAndFoldedValuesPass) {
  standard_list();
  EXPECT_EQ(qoclps(ctx_, "z=1 m=FAST", options_, 1), nullptr);
  ASSERT_NE(find("z"), nullptr);
  EXPECT_EQ(find("z")->flags_qoclopt, QOCL_MADE | QOCL_UNDECLARED | QOCL_MULTI);
  EXPECT_EQ(vals("z"), "1");
  EXPECT_EQ(vals("m"), "FAST");
  EXPECT_EQ(vals("d"), "7");
}

TEST_F(ParserTest, AllowedValuesByteForByteWithoutFold) {
  qoclopt *m = add("m", QOCL_ALLOWED);
  set_allowed(m, {"fast", "slow"});
  qoclerr *e = qoclps(ctx_, "m=FAST", options_, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code_qoclerr, QOCL_E_VALUE);
  qocledestroy(ctx_, e);
  clear_values();
  EXPECT_EQ(qoclps(ctx_, "m=slow", options_, 0), nullptr);
  clear_values();
  e = qoclps(ctx_, "m=slo", options_, 0);
  ASSERT_NE(e, nullptr);
  qocledestroy(ctx_, e);
}

}  // namespace
}  // namespace qo::test

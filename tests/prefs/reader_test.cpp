// Reading preference files and looking keys up: the entry machine on small
// files, one case per construct, and the lookups' search order, merging and
// failure results.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "prefs/prefs_support.h"
#include "support/os_faults.h"

namespace {

using qo::test::PrefsDirs;

// The records' words, in the order callers rely on.
static_assert(offsetof(qopprefs, ctx_qopprefs) == 0);
static_assert(offsetof(qopprefs, prod_qopprefs) == 8);
static_assert(offsetof(qopprefs, uown_qopprefs) == 16);
static_assert(offsetof(qopprefs, uplain_qopprefs) == 24);
static_assert(offsetof(qopprefs, gown_qopprefs) == 32);
static_assert(offsetof(qopprefs, gplain_qopprefs) == 40);
static_assert(offsetof(qopprefs, uother_qopprefs) == 48);
static_assert(offsetof(qopprefs, uerr_qopprefs) == 56);
static_assert(offsetof(qopprefs, gerr_qopprefs) == 60);
static_assert(offsetof(qopprefs, self_qopprefs) == 64);
static_assert(offsetof(qopent, pfx_qopent) == 0);
static_assert(offsetof(qopent, key_qopent) == 8);
static_assert(offsetof(qopent, vals_qopent) == 16);

// The non-empty lists, one per line: "uplain: a=[1] b=[x][y]".
std::string compact(const qopprefs *p) {
  struct {
    const char *name;
    const qolp *l;
  } lists[] = {{"uown", p->uown_qopprefs},
               {"uplain", p->uplain_qopprefs},
               {"gown", p->gown_qopprefs},
               {"gplain", p->gplain_qopprefs},
               {"uother", p->uother_qopprefs}};
  std::string s;
  for (const auto &x : lists) {
    if (!x.l || x.l->count_qolp == 0) continue;
    s += x.name;
    s += ":";
    for (int32_t i = 0; i < x.l->count_qolp; ++i) {
      std::string line = qo::test::entry_line(p->ctx_qopprefs,
                                              reinterpret_cast<const qopent *>(x.l->items_qolp[i]));
      std::string packed;
      for (char c : line)
        if (c != ' ') packed += c;
      s += " " + packed;
    }
    s += "\n";
  }
  return s;
}

class PrefsReadTest : public testing::Test {
 protected:
  uint16_t open(const std::string &user, const std::string *global = nullptr) {
    files_.set_user(user);
    if (global) files_.set_global(*global);
    close();
    return qopopen(ctx_.get(), "P", &p_);
  }
  void close() {
    if (p_) qopclose(p_);
    p_ = nullptr;
  }
  void TearDown() override { close(); }

  PrefsDirs files_;
  qo::test::ContextPtr ctx_ = qo::test::make_context();
  qopprefs *p_ = nullptr;
};

struct ReadCase {
  const char *name;
  const char *user;
  uint16_t status;  // without the missing global file's flag
  int32_t uerr;
  const char *lists;
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class PrefsReadCases : public PrefsReadTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(PrefsReadCases, EntriesStatusAndErrorLine) {
  const ReadCase &c = GetParam();
  const uint16_t st = open(c.user);
  ASSERT_NE(p_, nullptr);
  EXPECT_EQ(st, c.status | QOP_GOPEN);
  EXPECT_EQ(qoperrlin(p_, QOP_USYNTAX), c.uerr);
  EXPECT_EQ(compact(p_), c.lists);
}

const ReadCase kReadCases[] = {
    {"plain", "width = 80\n", 0, 0, "uplain: width=[80]\n"},
    {"own", "P.width = 80\n", 0, 0, "uown: width=[80]\n"},
    {"other", "Q.width = 80\n", 0, 0, "uother: Q.width=[80]\n"},
    {"product_as_key", "P = 1\nok = 2\n", QOP_USYNTAX, 1, "uplain: ok=[2]\n"},
    {"three_values", "list = (a, b, c)\n", 0, 0, "uplain: list=[a][b][c]\n"},
    {"no_values", "list = ()\n", 0, 0, "uplain: list=-\n"},
    {"trailing_comma", "x = 1\nlist = (a,)\n", QOP_USYNTAX, 2, "uplain: x=[1]\n"},
    {"missing_comma", "list = (a b)\n", QOP_USYNTAX, 1, ""},
    {"glued", "path = a-b\n", 0, 0, "uplain: path=[a-b]\n"},
    {"dot_after_value", "path = a.b\nnext = 1\n", QOP_USYNTAX, 1, "uplain: next=[1] path=[a]\n"},
    {"quoted_dot", "path = \"a.b\"\n", 0, 0, "uplain: path=[a.b]\n"},
    {"quote_over_lines", "v = \"one\ntwo\"\n", 0, 0, "uplain: v=[one\\ntwo]\n"},
    // Every continuation line collapses doubled quotes of the opening kind
    // and drops the closing quote, as the first line does.
    {"doubled_quotes_continued", "v = \"a\"\"\nb\"\"c\nd\"\n", 0, 0,
     "uplain: v=[a\"\\nb\"c\\nd]\n"},
    {"single_quotes_continued", "v = 'it''s\nwe''re'\n", 0, 0, "uplain: v=[it's\\nwe're]\n"},
    {"quoted_list_over_lines", "v = (\"a\nb\", c)\n", 0, 0, "uplain: v=[a\\nb][c]\n"},
    {"open_at_end", "x = 1\nkey =", 0, 0, "uplain: x=[1]\n"},
    {"quote_open_at_end", "x = 1\nkey = \"abc", 0, 0, "uplain: x=[1]\n"},
    {"block_comment_three_lines", "/* a\nb = 2\nc */ a = 1\n", 0, 0, "uplain: a=[1]\n"},
    {"label_ignored", "<<here>> a = 1\n", 0, 0, "uplain: a=[1]\n"},
    {"hint_is_value", "a = /*+ x */\n", 0, 0, "uplain: a=[/*+x*/]\n"},
    {"error_token_glued", "a = c:\\dir\nb = what?now\n", 0, 0,
     "uplain: a=[c:\\\\dir] b=[what?now]\n"},
    {"number_glued", "a = 12ab\n", 0, 0, "uplain: a=[12ab]\n"},
    {"first_error_only", "a = = 1\nb = (,)\nc = 3\n", QOP_USYNTAX, 1, "uplain: c=[3]\n"},
    {"rest_of_line_skipped", "a = (x y) b = 2\nc = 3\n", QOP_USYNTAX, 1, "uplain: c=[3]\n"},
    // After an error the next line starts outside any construct, even when
    // the error line opened one.
    {"state_reset_after_error", "a = = \"open\nb = 2\n", QOP_USYNTAX, 1, "uplain: b=[2]\n"},
    // Nothing carries over from the line before: a token at the start of a
    // line glues to no value of an earlier one.
    {"value_at_line_start", "v = (x,\ny)\nw = 1\nz\n= 2\n", 0, 0, "uplain: v=[x][y] w=[1] z=[2]\n"},
    {"empty_quoted", "a = \"\"\n", 0, 0, "uplain: a=[]\n"},
    {"entry_over_lines", "P\n.\nk\n=\n(\nx\n,\ny\n)\n", 0, 0, "uown: k=[x][y]\n"},
    {"sorted_by_key", "c = 3\na = 1\nb = 2\n", 0, 0, "uplain: a=[1] b=[2] c=[3]\n"},
    {"other_keeps_file_order", "Z.c = 3\nA.a = 1\n", 0, 0, "uother: Z.c=[3] A.a=[1]\n"},
};

INSTANTIATE_TEST_SUITE_P(Constructs, PrefsReadCases, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase> &i) { return i.param.name; });

TEST_F(PrefsReadTest, KeyTwiceStaysTwice) {
  open("a = 1\na = 2\n");
  ASSERT_EQ(p_->uplain_qopprefs->count_qolp, 2);
  qolp *out = nullptr;
  EXPECT_EQ(qopget(p_, "a", 0, nullptr, &out), QOP_IN_UPLAIN);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->count_qolp, 1);  // a search finds one of them
  qolpdestroy(ctx_.get(), out);
}

// A line is taken whole however long, also across the reader's chunks, and
// line numbers count physical lines.
TEST_F(PrefsReadTest, LongLinesReadWhole) {
  for (size_t n : {1023u, 1024u, 4097u, 65535u, 65536u, 200000u}) {
    SCOPED_TRACE(n);
    const std::string v(n, 'v');
    open("a = " + v + "\nb = = 2\n");
    ASSERT_NE(p_, nullptr);
    EXPECT_EQ(qoperrlin(p_, QOP_USER), 2);
    qolp *out = nullptr;
    ASSERT_EQ(qopget(p_, "a", 0, nullptr, &out), QOP_IN_UPLAIN);
    ASSERT_EQ(out->count_qolp, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out->items_qolp[0])), v);
    qolpdestroy(ctx_.get(), out);
  }
}

TEST_F(PrefsReadTest, GlobalFileAndErrorLines) {
  const std::string global = "a = g\nP.b = gb\nQ.c = dropped\n\nbad = )\n";
  const uint16_t st = open("a = u\nx = = 1\n", &global);
  EXPECT_EQ(st, QOP_USYNTAX | QOP_GSYNTAX);
  EXPECT_EQ(compact(p_), "uplain: a=[u]\ngown: b=[gb]\ngplain: a=[g]\n");
  struct {
    uint16_t flags;
    int32_t line;
  } cases[] = {{QOP_USYNTAX, 2},           {QOP_USER, 2}, {QOP_GSYNTAX, 5}, {QOP_GLOBAL, 5},
               {QOP_USER | QOP_GLOBAL, 2}, {0, 0}};
  for (const auto &c : cases) EXPECT_EQ(qoperrlin(p_, c.flags), c.line) << c.flags;
}

TEST_F(PrefsReadTest, MissingFilesAreNotFatal) {
  qoxer0push(ctx_.get(), QOL_NOMEM);  // left by someone before: the failed open clears it
  {
    qo::test::ScopedEnv u("QO_UPREFS", nullptr);
    EXPECT_EQ(qopopen(ctx_.get(), "P", &p_), QOP_UOPEN | QOP_GOPEN);
    ASSERT_NE(p_, nullptr);
    close();
  }
  qoxer0push(ctx_.get(), QOL_NOMEM);
  EXPECT_EQ(qopopen(ctx_.get(), "P", &p_), QOP_UOPEN | QOP_GOPEN);  // no files in the directories
  EXPECT_EQ(qoxernerrors(ctx_.get()), 0);
  EXPECT_EQ(qopwrite(p_), 0);  // a user file that was not there may be made
}

// A user file that is there but cannot be read to its end is reported and
// never replaced: writing would drop what was not read.
TEST_F(PrefsReadTest, UnreadableUserFileIsNotReplaced) {
  // A directory where the file should be: it opens, and reading it fails.
  ASSERT_EQ(mkdir(files_.user_file().c_str(), 0700), 0);
  EXPECT_EQ(qopopen(ctx_.get(), "P", &p_), QOP_UOPEN | QOP_GOPEN);
  EXPECT_EQ(qopwrite(p_), QOP_UOPEN);
  close();
  rmdir(files_.user_file().c_str());

  // A read that fails part-way keeps the entries before it.
  std::string big;
  for (int i = 0; big.size() < 100000; ++i) big += "k" + std::to_string(i) + " = v\n";
  files_.set_user(big);
  {
    qo::test::OsFaults os;
    os.fail_at(2, qo::test::FaultMode::kOnce, {qo::test::OsCall::read}, EIO);
    EXPECT_EQ(qopopen(ctx_.get(), "P", &p_), QOP_UOPEN | QOP_GOPEN);
  }
  ASSERT_NE(p_, nullptr);
  EXPECT_GT(p_->uplain_qopprefs->count_qolp, 1000);
  qolp *out = nullptr;
  EXPECT_EQ(qopget(p_, "k0", 0, nullptr, &out), QOP_IN_UPLAIN);
  qolpdestroy(ctx_.get(), out);
  EXPECT_EQ(qopwrite(p_), QOP_UOPEN);
  EXPECT_EQ(files_.user(), big);
}

// ---- lookups ----

class PrefsGetTest : public PrefsReadTest {
 protected:
  void SetUp() override {
    const std::string global = "P.k = (go2, go1)\nk = (gp)\nonlyg = (b, a)\nP.gown = x\n";
    open("P.k = (uo2, uo1, uo2)\nk = (up, uo1)\nplain = (z, a, m)\nnovals = ()\n", &global);
  }
  std::string get(const char *key, uint16_t flags, uint16_t *res) {
    qolp *out = reinterpret_cast<qolp *>(1);
    *res = qopget(p_, key, flags, nullptr, &out);
    if (!out) return "null";
    std::string s;
    for (int32_t i = 0; i < out->count_qolp; ++i)
      s += std::string(i ? " " : "") + reinterpret_cast<const char *>(out->items_qolp[i]);
    qolpdestroy(ctx_.get(), out);
    return s;
  }
};

TEST_F(PrefsGetTest, SearchOrderAndMerging) {
  struct {
    const char *key;
    uint16_t flags;
    uint16_t result;
    const char *values;
  } cases[] = {
      // Own before plain, the user file before the global one.
      {"k", 0, QOP_IN_UOWN, "uo1 uo2"},
      // Found in the user file, the global one is not asked unless named.
      {"k", QOP_PLAIN, QOP_IN_UPLAIN, "uo1 up"},
      {"k", QOP_OWN | QOP_PLAIN, QOP_IN_UOWN | QOP_IN_UPLAIN, "uo1 uo2 up"},
      {"k", QOP_OWN | QOP_PLAIN | QOP_USER | QOP_GLOBAL,
       QOP_IN_UOWN | QOP_IN_UPLAIN | QOP_IN_GOWN | QOP_IN_GPLAIN, "go1 go2 gp uo1 uo2 up"},
      {"k", QOP_USER, QOP_IN_UOWN, "uo1 uo2"},
      {"k", QOP_GLOBAL, QOP_IN_GOWN, "go1 go2"},
      {"k", QOP_USER | QOP_GLOBAL, QOP_IN_UOWN | QOP_IN_GOWN, "go1 go2 uo1 uo2"},
      {"k", QOP_USER | QOP_PLAIN | QOP_STORED, QOP_IN_UPLAIN, "up uo1"},
      {"k", QOP_USER | QOP_OWN | QOP_STORED, QOP_IN_UOWN, "uo2 uo1 uo2"},
      {"onlyg", 0, QOP_IN_GPLAIN, "a b"},
      {"onlyg", QOP_STORED, QOP_IN_GPLAIN, "b a"},
      {"onlyg", QOP_USER, QOP_NOTFOUND, "null"},
      {"plain", QOP_GLOBAL, QOP_NOTFOUND, "null"},
      {"absent", 0, QOP_NOTFOUND, "null"},
      {"novals", 0, QOP_IN_UPLAIN, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " 0x" << std::hex << c.flags);
    uint16_t res = 0;
    EXPECT_EQ(get(c.key, c.flags, &res), c.values);
    EXPECT_EQ(res, c.result);
  }
}

// A lookup never reorders what the record holds: a stored-order lookup and
// the writer after a sorted lookup still see the file's order.
TEST_F(PrefsGetTest, LookupLeavesStoredOrder) {
  uint16_t res = 0;
  EXPECT_EQ(get("plain", 0, &res), "a m z");
  EXPECT_EQ(get("plain", QOP_STORED, &res), "z a m");
  ASSERT_EQ(qopwrite(p_), 0);
  EXPECT_NE(files_.user().find("plain = \n (z,\n  a,\n  m)\n"), std::string::npos);
}

TEST_F(PrefsGetTest, CallersListReceivesValues) {
  qolp *mine = qolpcreate(ctx_.get(), 0, nullptr);
  qolp *out = reinterpret_cast<qolp *>(1);
  EXPECT_EQ(qopget(p_, "plain", 0, mine, &out), QOP_IN_UPLAIN);
  EXPECT_EQ(out, reinterpret_cast<qolp *>(1));  // not touched when a list is given
  EXPECT_EQ(mine->count_qolp, 3);
  EXPECT_EQ(qopget(p_, "absent", 0, mine, &out), QOP_NOTFOUND);
  EXPECT_EQ(mine->count_qolp, 3);  // the caller's list survives a miss
  qolpdestroy(ctx_.get(), mine);
}

}  // namespace

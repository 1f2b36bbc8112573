// Golden token streams: every script under tests/data/lexer/ is lexed whole
// and compared with its .tokens file; then lexed line by line, each line
// starting in the state the line before ended in, joined and merged, which
// must give the same stream; and lexed in the two multibyte character sets,
// which must agree with the single-byte result on these ASCII scripts.
//
// The first line of a script says how to lex it:
//   -- lex: dialect=native|tsql|db2 mode=0|1 hints=0|1
// Set QO_UPDATE_GOLDEN=1 to rewrite the .tokens files from the lexer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sqllex/token_dump.h"
#include "support/context.h"

namespace {

namespace fs = std::filesystem;
using qo::test::dump;

struct Script {
  fs::path path;
  std::string text;
  int32_t dialect = QOKA_NATIVE;
  int32_t mode = 0;
  bool hints = false;
};

std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Script load(const fs::path &p) {
  Script s;
  s.path = p;
  s.text = read_file(p);
  const std::string first = s.text.substr(0, s.text.find('\n'));
  if (first.find("dialect=tsql") != std::string::npos) s.dialect = QOKA_TSQL;
  if (first.find("dialect=db2") != std::string::npos) s.dialect = QOKA_DB2;
  if (first.find("mode=1") != std::string::npos) s.mode = 1;
  if (first.find("hints=1") != std::string::npos) s.hints = true;
  return s;
}

std::vector<Script> scripts() {
  std::vector<Script> v;
  for (const auto &e : fs::directory_iterator(fs::path(QO_TEST_DATA_DIR) / "lexer"))
    if (e.path().extension() == ".sql") v.push_back(load(e.path()));
  std::sort(v.begin(), v.end(), [](const Script &a, const Script &b) { return a.path < b.path; });
  return v;
}

qokos *lex(qoxctx *ctx, const Script &s, const char *text, int32_t state) {
  qokaattr a = {};
  a.mask_qokaattr = QOKA_TEXT | QOKA_WEIGHT | QOKA_MODE | QOKA_STATE | QOKA_DIALECT;
  a.text_qokaattr = text;
  a.weight_qokaattr = 0;
  a.mode_qokaattr = s.mode;
  a.state_qokaattr = state;
  a.dialect_qokaattr = s.dialect;
  return qokacreate(ctx, &a);
}

std::string whole(qoxctx *ctx, const Script &s) {
  qokos *st = lex(ctx, s, s.text.c_str(), 0);
  if (st && s.hints) {
    EXPECT_EQ(qokphint(ctx, st), 0u);
  }
  std::string d = dump(st);
  qokpdestroy(ctx, st);
  return d;
}

std::string line_by_line(qoxctx *ctx, const Script &s) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (;;) {
    const size_t nl = s.text.find('\n', from);
    lines.push_back(s.text.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  int32_t state = 0;
  qokos *joined = nullptr;
  for (const std::string &line : lines) {
    qokos *one = lex(ctx, s, line.c_str(), state);
    if (!one) return "line could not be lexed: " + line;
    state = one->state_qokos >= 1 && one->state_qokos <= 5 ? one->state_qokos : 0;
    if (!joined) {
      joined = one;
      continue;
    }
    qokos *both = qokeconcat(ctx, joined, one, '\n');
    qokpdestroy(ctx, joined);
    qokpdestroy(ctx, one);
    joined = both;
    if (!joined) return "streams could not be joined";
  }
  EXPECT_EQ(qokemerge(ctx, joined), 0u);
  if (s.hints) {
    EXPECT_EQ(qokphint(ctx, joined), 0u);
  }
  std::string d = dump(joined);
  qokpdestroy(ctx, joined);
  return d;
}

TEST(GoldenTokens, EveryScriptHasItsStream) {
  auto ctx = qo::test::make_context();
  const bool update = std::getenv("QO_UPDATE_GOLDEN") != nullptr;
  const auto all = scripts();
  ASSERT_GE(all.size(), 6u);
  for (const Script &s : all) {
    SCOPED_TRACE(s.path.string());
    const std::string got = whole(ctx.get(), s);
    fs::path golden = s.path;
    golden.replace_extension(".tokens");
    if (update) {
      std::ofstream(golden, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(fs::exists(golden));
    EXPECT_EQ(got, read_file(golden));
    EXPECT_EQ(got.find("\tinvalid\t"), std::string::npos) << "golden scripts lex without errors";
  }
}

TEST(GoldenTokens, LineByLineGivesTheSameStream) {
  auto ctx = qo::test::make_context();
  for (const Script &s : scripts()) {
    SCOPED_TRACE(s.path.string());
    EXPECT_EQ(line_by_line(ctx.get(), s), whole(ctx.get(), s));
  }
}

// The dialects' word checks (browse, holdlock, concat, optimize) are made
// for single-byte sets only: elsewhere those words keep their native types.
std::string without_word_checks(std::string d) {
  const std::pair<const char *, const char *> kMap[] = {
      {"407\ttsql:browse\t", "403\tword\t"},
      {"408\ttsql:holdlock\t", "403\tword\t"},
      {"411\tdb2:optimize\t", "403\tword\t"},
  };
  for (const auto &[from, to] : kMap)
    for (size_t at; (at = d.find(from)) != std::string::npos;) d.replace(at, strlen(from), to);
  std::string out;
  std::istringstream in(d);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("371\t", 0) == 0 && line.size() > 6 &&
        line.substr(line.size() - 7) == "\tconcat")
      line.replace(0, line.find('\t', 4), "131\tkeyword:concat");
    out += line + "\n";
  }
  return out;
}

TEST(GoldenTokens, MultibyteSetsAgreeOnAsciiScripts) {
  std::vector<std::string> expected;
  {
    auto ctx = qo::test::make_context();
    for (const Script &s : scripts()) expected.push_back(without_word_checks(whole(ctx.get(), s)));
  }
  for (const char *set : {"UTF-8", "X-SHIFT-TEST"}) {
    qo::test::ScopedEnv env("QO_CHARSET", set);
    auto ctx = qo::test::make_context();
    ASSERT_EQ(ctx->charset_qoxctx->sbyte_nlscs, 0);
    size_t i = 0;
    for (const Script &s : scripts()) {
      SCOPED_TRACE(std::string(set) + " " + s.path.string());
      EXPECT_EQ(whole(ctx.get(), s), expected[i++]);
      EXPECT_EQ(line_by_line(ctx.get(), s), expected[i - 1]);
    }
  }
}

}  // namespace

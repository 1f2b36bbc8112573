// Message lookup and formatting through a catalogue file, and the
// fallbacks to the short form.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "frame/error_codes.h"
#include "support/context.h"

namespace {

using qo::test::ContextPtr;
using qo::test::ScopedEnv;
using qo::test::TempDir;

class Messages : public ::testing::Test {
 protected:
  // A context whose message handle reads a catalogue with these lines.
  ContextPtr with_catalogue(const std::string &body, const char *charset = "ISO-8859-1") {
    const std::string path = dir_.file("test.msg");
    std::ofstream(path) << body;
    handle_ = msgcat_open(path.c_str());
    EXPECT_NE(handle_, 0u);
    ScopedEnv env("QO_CHARSET", charset);
    qoxattr a = {};
    a.mask_qoxattr = QOXATTR_MSGHDL;
    a.msghdl_qoxattr = handle_;
    return qo::test::make_context(&a);
  }
  void TearDown() override { msgcat_close(handle_); }

  static std::string format(qoxctx *ctx, const qoxerent &e, int32_t size = 200) {
    std::string buf(static_cast<size_t>(size), '#');
    int32_t len = size;
    int32_t notfound = -1;
    qoxerfmtmsg(ctx, &e, 0, buf.data(), &len, &notfound);
    return std::string(buf.c_str());
  }

  TempDir dir_;
  uintptr_t handle_ = 0;
};

TEST_F(Messages, LookupByFamilyAndNumber) {
  auto ctx = with_catalogue("[QOXERROOT]\nqoxer3 = Nothing to restore\n[OTHER]\nqoxer2 = elsewhere\n");
  char buf[64];
  int32_t len = sizeof buf;
  int32_t notfound = -1;
  qoxergmsg(ctx.get(), QOXER_RESTORE, 7, buf, &len, &notfound);
  EXPECT_STREQ(buf, "Nothing to restore");
  EXPECT_EQ(len, 18);
  EXPECT_EQ(notfound, 0);
  // Only the root name of the library's own messages counts.
  len = sizeof buf;
  qoxergmsg(ctx.get(), QOXER_SAVE, 7, buf, &len, &notfound);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(notfound, 1);
}

TEST_F(Messages, LookupCutsToTheBufferAndLeavesTheStackAlone) {
  auto ctx = with_catalogue("[QOXERROOT]\nqoxer3 = Nothing to restore\n");
  qoxer0push(ctx.get(), 42);
  char buf[8];
  int32_t len = sizeof buf;
  int32_t notfound;
  qoxergmsg(ctx.get(), QOXER_RESTORE, 0, buf, &len, &notfound);
  EXPECT_EQ(len, 7);
  EXPECT_STREQ(buf, "Nothing");
  EXPECT_EQ(qoxernerrors(ctx.get()), 1);
  EXPECT_EQ(ctx->erdepth_qoxctx, 1);
  len = 0;
  qoxergmsg(ctx.get(), QOXER_RESTORE, 0, buf, &len, &notfound);
  EXPECT_EQ(len, 0);
}

TEST_F(Messages, SubstitutionTable) {
  struct Case {
    const char *text;
    std::vector<const char *> args;
    const char *expected;
  };
  const Case cases[] = {
      {"File %s not found (%[1]s)", {"x"}, "File x not found (x)"},
      {"%[2]s then %s then %s", {"a", "b"}, "b then a then b"},
      {"100%% sure", {}, "No text: qoxer 3"},  // bad reference: qoxer 1 around the short form
      {"value %d", {"x"}, "No text: qoxer 3  x"},
      {"%s and %s", {"only"}, "No text: qoxer 3  only"},  // missing argument
      {"%[0]s", {"x"}, "No text: qoxer 3  x"},
      {"%[1s", {"x"}, "No text: qoxer 3  x"},
      {"plain", {"x"}, "plain"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = with_catalogue(std::string("[QOXERROOT]\nqoxer3 = ") + c.text +
                              "\nqoxer1 = No text: %s\n");
    qoxerent e = {QOXER_RESTORE, static_cast<int32_t>(c.args.size()),
                  const_cast<char **>(c.args.data())};
    EXPECT_EQ(format(ctx.get(), e), c.expected);
    msgcat_close(handle_);
    handle_ = 0;
  }
}

TEST_F(Messages, FallsBackToTheShortFormWithoutACatalogue) {
  auto ctx = qo::test::make_context();
  const char *args[] = {"error stack size"};
  qoxerent e = {QOXRM_INIT, 1, const_cast<char **>(args)};
  char buf[40];
  int32_t len = sizeof buf;
  int32_t notfound;
  qoxerfmtmsg(ctx.get(), &e, 0, buf, &len, &notfound);
  EXPECT_STREQ(buf, "qoxrm 2  error stack size");
  EXPECT_EQ(len, static_cast<int32_t>(sizeof buf));  // the length word keeps its value
}

TEST_F(Messages, OutputThatDoesNotFitFallsBack) {
  auto ctx = with_catalogue("[QOXERROOT]\nqoxer3 = A rather long message %s\nqoxer1 = No text: %s\n");
  const char *args[] = {"arg"};
  qoxerent e = {QOXER_RESTORE, 1, const_cast<char **>(args)};
  EXPECT_EQ(format(ctx.get(), e, 200), "A rather long message arg");
  EXPECT_EQ(format(ctx.get(), e, 26), "A rather long message arg");  // exactly fits
  EXPECT_EQ(format(ctx.get(), e, 25), "No text: qoxer 3  arg");
  EXPECT_EQ(format(ctx.get(), e, 12), "qoxer 3  ar");  // last resort, cut
}

// Every code the library raises has a text in the shipped catalogue.
TEST(ShippedCatalogue, HasEveryCode) {
  const uintptr_t h = msgcat_open(QO_CATALOGUE_FILE);
  ASSERT_NE(h, 0u);
  qoxattr a = {};
  a.mask_qoxattr = QOXATTR_MSGHDL;
  a.msghdl_qoxattr = h;
  auto ctx = qo::test::make_context(&a);
  for (const auto &c : qo::kErrorCodes) {
    char buf[512];
    int32_t len = sizeof buf;
    int32_t notfound;
    qoxergmsg(ctx.get(), c.code, 0, buf, &len, &notfound);
    EXPECT_GT(len, 0) << c.name;
  }
  msgcat_close(h);
}

// Formatting in a shift-sensitive set closes the output with shift-in and
// counts that byte against the buffer.
TEST_F(Messages, ShiftedOutputIsClosed) {
  const std::string shifted = "\x0e\x30\x21\x30\x22";  // two double-byte characters, open
  auto ctx = with_catalogue("[QOXERROOT]\nqoxer3 = %s" + shifted + "\n", "X-SHIFT-TEST");
  const char *args[] = {"ab"};
  qoxerent e = {QOXER_RESTORE, 1, const_cast<char **>(args)};
  const std::string out = format(ctx.get(), e, 9);  // 2 + 5 + shift-in + NUL
  EXPECT_EQ(out, "ab" + shifted + "\x0f");
}

}  // namespace

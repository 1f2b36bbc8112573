// Message lookup and formatting through a catalogue file, and the
// fallbacks to the short form.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "frame/error_codes.h"
#include "platform/msg.h"
#include "support/fault_hooks.h"
#include "support/context.h"

namespace {

using qo::test::ContextPtr;
using qo::test::ScopedEnv;
using qo::test::TempDir;

// Fixture that writes a small catalogue, opens it and gives its handle to a context. The test
// keeps one open handle at a time in handle_, where 0 means that there is none.
class Messages : public ::testing::Test {
 protected:
  // A context whose message handle reads a catalogue with these lines.
  ContextPtr with_catalogue(const std::string &body, const char *charset = "ISO-8859-1") {
    const std::string path = dir_.file("test.msg");
    // The temporary stream is destroyed at the end of this statement, so the file is written out
    // and closed before msgcat_open reads it.
    std::ofstream(path) << body;
    handle_ = msgcat_open(path.c_str());
    EXPECT_NE(handle_, 0u);
    // The variable has to be set while the context is created. The returned context is built
    // before env goes out of scope.
    ScopedEnv env("QO_CHARSET", charset);
    qoxattr a = {};
    a.mask_qoxattr = QOXATTR_MSGHDL;
    a.msghdl_qoxattr = handle_;
    return qo::test::make_context(&a);
  }
  // Contexts are locals of the test bodies, so they are already destroyed when the handle is
  // closed here.
  void TearDown() override { msgcat_close(handle_); }

  static std::string format(qoxctx *ctx, const qoxerent &e, int32_t size = 200) {
    // The buffer starts full of '#', so a text that came back without its NUL would show extra
    // marks and fail the comparison.
    std::string buf(static_cast<size_t>(size), '#');
    int32_t len = size;
    int32_t notfound = -1;
    qoxerfmtmsg(ctx, &e, 0, buf.data(), &len, &notfound);
    return std::string(buf.c_str());
  }

  TempDir dir_;
  uintptr_t handle_ = 0;
};

// The length word is the buffer size on entry and the text length without the NUL on return, here
// 18. It therefore has to be set again before the next call.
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
  // An 8-byte buffer holds 7 characters and the NUL, and the returned length is that of the cut
  // text, not of the whole message.
  EXPECT_EQ(len, 7);
  EXPECT_STREQ(buf, "Nothing");
  // The lookup saves the caller's stack while it works and restores it, so both the entry and the
  // depth are as they were before the call.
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
  // A plain %s takes the next argument in order and %[n]s picks one by number, counted from 1,
  // without moving that order: with "a" and "b", "%[2]s then %s then %s" gives b, a, b. Unused
  // arguments are no error. When a text cannot be filled in, the qoxer1 text is used instead and
  // its %s receives the short form of the entry, such as "qoxer 3  x".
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
    // The same path is written again for this row, so the handle of the row before must be closed
    // first; the end of the loop body does that.
    auto ctx = with_catalogue(std::string("[QOXERROOT]\nqoxer3 = ") + c.text +
                              "\nqoxer1 = No text: %s\n");
    qoxerent e = {QOXER_RESTORE, static_cast<int32_t>(c.args.size()),
                  const_cast<char **>(c.args.data())};
    EXPECT_EQ(format(ctx.get(), e), c.expected);
    msgcat_close(handle_);
    // Setting the handle to 0 keeps TearDown from closing it a second time.
    handle_ = 0;
  }
}

// No catalogue means that the qoxer1 text is missing as well, so the result is the short form with
// no sentence around it.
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
  // The message has 25 characters and needs 26 bytes with its NUL. One byte less and the qoxer1
  // text is tried, which needs 22. At 12 bytes that does not fit either, and the short form is cut
  // to 11 characters.
  EXPECT_EQ(format(ctx.get(), e, 26), "A rather long message arg");  // exactly fits
  EXPECT_EQ(format(ctx.get(), e, 25), "No text: qoxer 3  arg");
  EXPECT_EQ(format(ctx.get(), e, 12), "qoxer 3  ar");  // last resort, cut
}

// The lookup runs the message library's seven steps in order, hands every
// step the caller's selector, and closes the scope whatever fails.
struct StepLog {
  // The step names in call order; two of them also carry a value, the root name for bind and the
  // length for read.
  std::vector<std::string> steps;
  // The selector is noted by the four steps that receive one: locate, bind, size and read.
  std::vector<uint32_t> selectors;
  std::string fail;  // the step that fails, if any
};
// The operations are plain function pointers with no place for user data, so they reach the
// current log through this global. It must point to a live StepLog while kRecording is installed.
StepLog *g_log = nullptr;

// These wrappers note the step and pass the call on to the default operation, unless the log names
// that step as the failing one. Failure is 0 for the steps that return a handle and 1 for those
// that return a status. Closing the scope cannot be made to fail.
const msg_ops kRecording = {
    [](uintptr_t h, const char *key, uint32_t sel) -> uintptr_t {
      g_log->steps.push_back("locate");
      g_log->selectors.push_back(sel);
      return g_log->fail == "locate" ? 0 : msg_default_ops()->locate(h, key, sel);
    },
    [](uintptr_t h) -> uintptr_t {
      g_log->steps.push_back("scope_open");
      return g_log->fail == "scope_open" ? 0 : msg_default_ops()->scope_open(h);
    },
    [](uintptr_t h, uintptr_t item, const char *key, uint32_t sel, uintptr_t scope,
       const char *root) -> int32_t {
      g_log->steps.push_back(std::string("bind ") + root);
      g_log->selectors.push_back(sel);
      return g_log->fail == "bind" ? 1 : msg_default_ops()->bind(h, item, key, sel, scope, root);
    },
    [](uintptr_t h, uintptr_t scope, const char *root) -> uintptr_t {
      g_log->steps.push_back("find");
      return g_log->fail == "find" ? 0 : msg_default_ops()->find(h, scope, root);
    },
    [](uintptr_t h, uintptr_t entry, uint32_t sel, int32_t *len) -> int32_t {
      g_log->steps.push_back("size");
      g_log->selectors.push_back(sel);
      return g_log->fail == "size" ? 1 : msg_default_ops()->size(h, entry, sel, len);
    },
    [](uintptr_t h, uintptr_t entry, uint32_t sel, int32_t len, msg_result *res) -> int32_t {
      g_log->steps.push_back("read " + std::to_string(len));
      g_log->selectors.push_back(sel);
      return g_log->fail == "read" ? 1 : msg_default_ops()->read(h, entry, sel, len, res);
    },
    [](uintptr_t h, uintptr_t scope, int32_t flags) -> int32_t {
      g_log->steps.push_back("scope_close");
      return msg_default_ops()->scope_close(h, scope, flags);
    },
};

TEST_F(Messages, SevenStepsInOrderWithTheSelector) {
  auto ctx = with_catalogue("[QOXERROOT]\nqoxer3 = Nothing to restore\n");
  // "read 9" comes from the 10-byte buffer below, less one byte for the NUL.
  const std::vector<std::string> all = {"locate", "scope_open", "bind QOXERROOT", "find",
                                        "size",   "read 9",     "scope_close"};
  struct Case {
    std::string fail;
    size_t steps;  // how many of `all` run (the close always runs once opened)
  };
  for (const Case &c : {Case{"", 7}, Case{"locate", 1}, Case{"scope_open", 2},
                        Case{"bind", 3}, Case{"find", 4}, Case{"size", 5}, Case{"read", 6}}) {
    SCOPED_TRACE(c.fail);
    StepLog log;
    log.fail = c.fail;
    g_log = &log;
    // The recording table replaces the default one for the whole process, so it is installed just
    // around the lookup and taken out with null before the checks.
    msg_set_ops(&kRecording);
    char buf[10];
    int32_t len = sizeof buf;
    int32_t notfound;
    qoxer0push(ctx.get(), 1);
    qoxergmsg(ctx.get(), QOXER_RESTORE, 0xC0FFEE, buf, &len, &notfound);
    msg_set_ops(nullptr);
    std::vector<std::string> expected(all.begin(), all.begin() + c.steps);
    // Once the scope is open it must be closed. If bind fails, three steps have run and
    // scope_close follows as the fourth. A failure in locate or scope_open leaves nothing to
    // close, and the full run already has the close in its seven.
    if (c.steps >= 3 && c.steps < 7) expected.push_back("scope_close");
    EXPECT_EQ(log.steps, expected);
    for (uint32_t sel : log.selectors) EXPECT_EQ(sel, 0xC0FFEEu);
    EXPECT_EQ(len, c.fail.empty() ? 9 : 0);
    if (c.fail.empty()) {
      EXPECT_STREQ(buf, "Nothing t");
    }
    // One entry was pushed before the lookup. Failing steps must not add to it or lose it.
    EXPECT_EQ(qoxernerrors(ctx.get()), 1);  // the caller's stack is untouched
    qoxerclear(ctx.get());
  }
}

TEST_F(Messages, FailedSaveOrTinyBufferGiveNoText) {
  auto ctx = with_catalogue("[QOXERROOT]\nqoxer3 = Nothing to restore\n");
  char buf[16];
  int32_t len = 0;
  int32_t notfound;
  qoxergmsg(ctx.get(), QOXER_RESTORE, 0, buf, &len, &notfound);
  EXPECT_EQ(len, 0);
  qo::test::SysAllocFaults faults;
  // Saving the error stack needs memory, so the lookup stops there. It returns length 0 and leaves
  // QOXER_SAVE on the caller's stack, since no other stack could be set up.
  faults.fail_at(1, qo::test::FaultMode::kFromThenOn);
  len = sizeof buf;
  qoxergmsg(ctx.get(), QOXER_RESTORE, 0, buf, &len, &notfound);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(qoxercode(ctx.get()), QOXER_SAVE);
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
    // A length of 0 stands for a missing text, and a text cut to 511 characters would still pass.
    EXPECT_GT(len, 0) << c.name;
  }
  msgcat_close(h);
}

// Formatting in a shift-sensitive set closes the output with shift-in and
// counts that byte against the buffer.
TEST_F(Messages, ShiftedOutputIsClosed) {
  // The shift-out byte and two bytes for each character make five bytes, and the shift-in is left
  // out on purpose so that the formatter has to add it.
  const std::string shifted = "\x0e\x30\x21\x30\x22";  // two double-byte characters, open
  auto ctx = with_catalogue("[QOXERROOT]\nqoxer3 = %s" + shifted + "\n", "X-SHIFT-TEST");
  const char *args[] = {"ab"};
  qoxerent e = {QOXER_RESTORE, 1, const_cast<char **>(args)};
  const std::string out = format(ctx.get(), e, 9);  // 2 + 5 + shift-in + NUL
  EXPECT_EQ(out, "ab" + shifted + "\x0f");
}

}  // namespace

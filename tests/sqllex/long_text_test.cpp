// Texts too long for 32-bit offsets and lengths: every entry point of the
// lexer and of the text copies that measures a text refuses one of 2 GiB or
// more with its family's code (QOK_TOOLONG, QOU_TOOLONG) instead of failing
// without a reason or wrapping the length.
//
// The long text costs 1 MiB of memory: one shared-memory chunk of 'a'
// bytes mapped 2048 times side by side, then a page of zeros, so that the
// text's NUL lies 2^31 bytes from its start.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "support/context.h"

namespace {

constexpr size_t kChunk = size_t{1} << 20;
constexpr size_t kLength = size_t{1} << 31;  // INT32_MAX + 1 bytes before the NUL

class LongText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const long page = sysconf(_SC_PAGESIZE);
    total_ = kLength + static_cast<size_t>(page);
    void *area = mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
    if (area == MAP_FAILED) return;
    const int fd = memfd_create("qo-long-text", 0);
    if (fd < 0 || ftruncate(fd, kChunk) != 0) {
      munmap(area, total_);
      return;
    }
    void *first = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    std::memset(first, 'a', kChunk);
    munmap(first, kChunk);
    auto *base = static_cast<char *>(area);
    bool mapped = true;
    for (size_t at = 0; at < kLength && mapped; at += kChunk)
      mapped = mmap(base + at, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
    close(fd);
    // The page after the text: zeros, so the text ends there.
    mapped = mapped && mmap(base + kLength, static_cast<size_t>(page), PROT_READ,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
    if (!mapped) {
      munmap(area, total_);
      return;
    }
    text_ = base;
  }
  static void TearDownTestSuite() {
    if (text_) munmap(const_cast<char *>(text_), total_);
    text_ = nullptr;
  }
  void SetUp() override {
    if (!text_) GTEST_SKIP() << "the long text could not be mapped";
    ASSERT_NE(ctx_, nullptr);
  }

  static const char *text_;
  static size_t total_;
  qo::test::ContextPtr ctx_ = qo::test::make_context();
};

const char *LongText::text_ = nullptr;
size_t LongText::total_ = 0;

TEST_F(LongText, EveryLexerEntryRefusesItWithTheCode) {
  qoxctx *ctx = ctx_.get();
  const char *text = text_;
  const struct {
    const char *name;
    std::function<qokos *()> lex;
  } kEntries[] = {
      {"qokpcreate, own copy", [&] { return qokpcreate(ctx, text, 0, 0, nullptr, 0, 0); }},
      {"qokpcreate, caller's text", [&] { return qokpcreate(ctx, text, 1, 1, nullptr, 0, 0); }},
      {"qokpxcreate", [&] { return qokpxcreate(ctx, text, 1, 0, nullptr, 0, 3, nullptr, 0); }},
      {"qokacreate",
       [&] {
         qokaattr a = {};
         a.mask_qokaattr = QOKA_TEXT | QOKA_WEIGHT | QOKA_DIALECT;
         a.text_qokaattr = text;
         a.weight_qokaattr = 1;
         a.dialect_qokaattr = QOKA_TSQL;
         return qokacreate(ctx, &a);
       }},
  };
  for (const auto &e : kEntries) {
    SCOPED_TRACE(e.name);
    qoxerclear(ctx);
    EXPECT_EQ(e.lex(), nullptr);
    EXPECT_EQ(qoxernerrors(ctx), 1);
    EXPECT_EQ(qoxercode(ctx), QOK_TOOLONG);
  }
}

TEST_F(LongText, ReplacingAStreamsTextKeepsTheOld) {
  qoxctx *ctx = ctx_.get();
  for (int32_t weight : {0, 1}) {
    SCOPED_TRACE(weight);
    static const char kShort[] = "select 1";
    qokos *s = qokpcreate(ctx, kShort, weight, 0, nullptr, 0, 0);
    ASSERT_NE(s, nullptr);
    char *before = s->text_qokos;
    qoxerclear(ctx);
    EXPECT_EQ(qokosset(ctx, s, text_), QOK_TOOLONG);
    EXPECT_EQ(qoxercode(ctx), QOK_TOOLONG);
    EXPECT_EQ(s->text_qokos, before);
    EXPECT_EQ(s->tlen_qokos, 8);
    EXPECT_STREQ(s->text_qokos, kShort);
    qokpdestroy(ctx, s);
  }
}

TEST_F(LongText, TextCopiesRefuseItWholeAndCopyAPrefix) {
  qoxctx *ctx = ctx_.get();
  const char *text = text_;
  char *buf = nullptr;
  int32_t len = 0;
  uintptr_t handle = 0;
  const struct {
    const char *name;
    std::function<uint32_t()> copy;
  } kWhole[] = {
      {"qou_copytext", [&] { return qou_copytext(ctx, &buf, &len, 0, text); }},
      {"qou_ntset", [&] { return qou_ntset(ctx, text, &len, 0, &buf); }},
      {"qou_rtset", [&] { return qou_rtset(ctx, text, &len, 0, &handle); }},
      {"qou_ntget", [&] { return qou_ntget(ctx, &buf, &len, 0, text); }},
      {"qou_rmcopytext",
       [&] { return qou_rmcopytext(ctx, text, -1) == 0 ? qoxercode(ctx) : 0u; }},
  };
  for (const auto &e : kWhole) {
    SCOPED_TRACE(e.name);
    qoxerclear(ctx);
    len = 0;
    EXPECT_EQ(e.copy(), QOU_TOOLONG);
    EXPECT_EQ(qoxercode(ctx), QOU_TOOLONG);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(handle, 0u);
  }
  // With a limit the text is never measured whole: its first bytes copy.
  qoxerclear(ctx);
  len = 5;
  ASSERT_EQ(qou_ntset(ctx, text, &len, 1, &buf), 0u);
  EXPECT_STREQ(buf, "aaaaa");
  EXPECT_EQ(len, 5);
  ctx->free_qoxctx(ctx, buf);
}

// Joining two streams whose lengths add up past the limit: the lengths are
// what the join goes by, so two short streams stand in for long ones.
TEST_F(LongText, JoiningPastTheLimitIsRefused) {
  qoxctx *ctx = ctx_.get();
  const struct {
    int32_t la, lb, sep;
    bool refused;
  } kCases[] = {
      {INT32_MAX - 8, 8, ' ', true},
      {INT32_MAX / 2 + 1, INT32_MAX / 2 + 1, 0, true},
      {INT32_MAX - 3, 0, 0, true},
      {1, 1, ' ', false},  // the real lengths: joined
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::to_string(c.la) + " + " + std::to_string(c.lb));
    qokos *a = qokpcreate(ctx, "a", 0, 0, nullptr, 0, 0);
    qokos *b = qokpcreate(ctx, "b", 0, 0, nullptr, 0, 0);
    ASSERT_TRUE(a && b);
    const int32_t real_a = a->tlen_qokos, real_b = b->tlen_qokos;
    a->tlen_qokos = c.la;
    b->tlen_qokos = c.lb;
    qoxerclear(ctx);
    qokos *j = qokeconcat(ctx, a, b, c.sep);
    EXPECT_EQ(j == nullptr, c.refused);
    if (c.refused) {
      EXPECT_EQ(qoxercode(ctx), QOK_TOOLONG);
    }
    a->tlen_qokos = real_a;
    b->tlen_qokos = real_b;
    qokpdestroy(ctx, j);
    qokpdestroy(ctx, a);
    qokpdestroy(ctx, b);
  }
}

}  // namespace

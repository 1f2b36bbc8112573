// Connect texts: the table of splits and replacements, whole characters of
// a double-byte set, and a password that never reaches a freed block or an
// error argument.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/context.h"

namespace {

using qo::test::ContextPtr;

// Hooks that see every block: the size each was asked with, and what each
// held when it was freed.  A block's bytes are scanned for the secrets of
// the test before it goes.
class SpyHooks {
 public:
  SpyHooks() { active_ = this; }
  ~SpyHooks() { active_ = nullptr; }
  qoxattr attr() const {
    qoxattr a = {};
    a.mask_qoxattr = QOXATTR_NMALL;
    a.alloc_qoxattr = alloc;
    a.free_qoxattr = free;
    a.realloc_qoxattr = realloc;
    return a;
  }

  std::vector<std::string> secrets;
  std::map<void *, size_t> live;
  std::vector<size_t> asked;
  std::vector<std::string> leaked;  // secrets found in freed blocks
  long fail_at = 0;                 // the nth allocation fails; 0 never
  long calls = 0;

 private:
  static void *alloc(qoxctx *ctx, uint32_t size) {
    SpyHooks *s = active_;
    if (++s->calls == s->fail_at) {
      qoxer0push(ctx, QOXNM_ALLOC);
      return nullptr;
    }
    void *p = std::calloc(1, size ? size : 1);
    s->live[p] = size;
    s->asked.push_back(size);
    return p;
  }
  static int32_t free(qoxctx *, void *p) {
    SpyHooks *s = active_;
    if (!p) return 0;
    const auto it = s->live.find(p);
    if (it != s->live.end()) {
      const std::string bytes(static_cast<const char *>(p), it->second);
      for (const std::string &secret : s->secrets)
        if (bytes.find(secret) != std::string::npos) s->leaked.push_back(secret);
      s->live.erase(it);
    }
    std::free(p);
    return 0;
  }
  static void *realloc(qoxctx *ctx, void *p, uint32_t size) {
    void *q = alloc(ctx, size);
    if (q && p) {
      std::memcpy(q, p, std::min<size_t>(active_->live[p], size));
      free(ctx, p);
    }
    return q;
  }
  static inline SpyHooks *active_ = nullptr;
};

struct Case {
  const char *text, *password, *database;
  uint32_t withpw;
  const char *result;  // null: no text
};

void PrintTo(const Case &c, std::ostream *os) {
  const auto show = [](const char *s) {
    return s ? "\"" + std::string(s) + "\"" : std::string("null");
  };
  *os << show(c.text) << " pw " << show(c.password) << " db " << show(c.database) << " with "
      << c.withpw;
}

const Case kCases[] = {
    {"ann/secret@prod", nullptr, nullptr, 1, "ann/secret@prod"},
    {"ann/secret@prod", nullptr, nullptr, 0, "ann@prod"},
    {"ann", nullptr, "prod", 1, "ann@prod"},
    {nullptr, nullptr, nullptr, 1, nullptr},
    {"", nullptr, nullptr, 1, nullptr},
    {"ann/secret", "newpw", nullptr, 0, "ann"},
    {"ann/secret", "newpw", nullptr, 1, "ann/newpw"},
    {"ann/secret@prod", nullptr, "test", 1, "ann/secret@test"},
    {"ann@prod", "pw", nullptr, 1, "ann/pw@prod"},
    {"a/b/c@d", nullptr, nullptr, 1, "a/b/c@d"},
    {"a/b/c@d", nullptr, nullptr, 0, "a@d"},
    {"u/p@d1@d2", nullptr, nullptr, 0, "u@d1@d2"},
    {"ann@db/x", nullptr, nullptr, 0, "ann@db"},
    {"ann@db/x", nullptr, nullptr, 1, "ann@db/x"},
    {"/pw@db", nullptr, nullptr, 1, "/pw@db"},
    {"@db", nullptr, nullptr, 1, "@db"},
    {"ann/", nullptr, nullptr, 1, "ann"},
    {"ann@", nullptr, nullptr, 1, "ann"},
    {"ann/secret@prod", "", nullptr, 1, "ann@prod"},
    {"ann/secret@prod", nullptr, "", 1, "ann/secret"},
    {nullptr, "pw", "db", 1, "/pw@db"},
    {nullptr, "pw", "db", 0, "@db"},
    {"", nullptr, "prod", 1, "@prod"},
    {"@", nullptr, nullptr, 1, ""},  // a database separator: an empty text, not none
    {"/", nullptr, nullptr, 1, nullptr},
    {"ann", nullptr, nullptr, 0, "ann"},
};

class ConnectText : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const qoxattr a = spy_.attr();
    ctx_.reset(qoxcreate(&a));
    ASSERT_NE(ctx_, nullptr);
    spy_.secrets = {"secret", "newpw", "pw", "b/c"};
    spy_.asked.clear();
  }
  SpyHooks spy_;
  ContextPtr ctx_;
};

TEST_P(ConnectText, BuildsTheTextInOneExactAllocation) {
  const Case &c = GetParam();
  char *out = qoelbuilddbspec(ctx_.get(), c.text, c.password, c.database, c.withpw);
  if (!c.result) {
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(spy_.asked.empty());
  } else {
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.result);
    EXPECT_EQ(spy_.asked, std::vector<size_t>{std::strlen(c.result) + 1});
    explicit_bzero(out, std::strlen(out));
    ctx_->free_qoxctx(ctx_.get(), out);
  }
  EXPECT_EQ(qoxernerrors(ctx_.get()), 0);
  EXPECT_TRUE(spy_.leaked.empty());
}

TEST_P(ConnectText, AFailedAllocationLeavesNoPasswordBehind) {
  const Case &c = GetParam();
  if (!c.result) return;
  spy_.fail_at = spy_.calls + 1;
  EXPECT_EQ(qoelbuilddbspec(ctx_.get(), c.text, c.password, c.database, c.withpw), nullptr);
  ASSERT_EQ(qoxernerrors(ctx_.get()), 1);
  const qoxerent *e = qoxerget(ctx_.get(), 0);
  EXPECT_EQ(e->code_qoxerent, QOXNM_ALLOC);
  EXPECT_EQ(e->nargs_qoxerent, 0) << "no part of a connect text becomes an argument";
  EXPECT_TRUE(spy_.leaked.empty());
  EXPECT_TRUE(spy_.live.size() > 0);  // the context's own blocks only
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectText, ::testing::ValuesIn(kCases));

// A caller's hook that fails without pushing is reported all the same.
TEST(ConnectTextFaults, ASilentHookFailureIsReported) {
  SpyHooks spy;
  const qoxattr a = spy.attr();
  ContextPtr ctx(qoxcreate(&a));
  struct Silent {
    static void *alloc(qoxctx *, uint32_t) { return nullptr; }
  };
  const qoxattr set = {QOXATTR_NMALLOC, 0, nullptr, Silent::alloc};
  qoxset(ctx.get(), &set);
  EXPECT_EQ(qoelbuilddbspec(ctx.get(), "ann/secret@prod", nullptr, nullptr, 1), nullptr);
  EXPECT_EQ(qoxercode(ctx.get()), QOXNM_ALLOC);
}

// In the double-byte test set a shifted character may hold the bytes of "/"
// and "@"; only whole characters separate.
TEST(ConnectTextCharacters, SeparatorsAreWholeCharacters) {
  qo::test::ScopedEnv env("QO_CHARSET", "X-SHIFT-TEST");
  ContextPtr ctx = qo::test::make_context();
  ASSERT_EQ(ctx->charset_qoxctx->id_nlscs, NLS_CS_SHIFT);
  struct Shifted {
    const char *text;
    uint32_t withpw;
    const char *result;
  };
  // \x0E enters the shifted state, \x0F leaves it; "\x2F\x40" inside is one
  // character.
  const Shifted cases[] = {
      {"u\x0E\x2F\x40\x0F/pw@db", 0, "u\x0E\x2F\x40\x0F@db"},
      {"u\x0E\x2F\x40\x0F/pw@db", 1, "u\x0E\x2F\x40\x0F/pw@db"},
      {"u/p\x0E\x21\x40\x0F@db", 0, "u@db"},
      {"u\x0E\x40\x2F\x0F@db", 0, "u\x0E\x40\x2F\x0F@db"},
      {"u/\x0E\x2F\x40\x40\x2F\x0F", 0, "u"},
  };
  for (const Shifted &c : cases) {
    char *out = qoelbuilddbspec(ctx.get(), c.text, nullptr, nullptr, c.withpw);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), std::string(c.result));
    ctx->free_qoxctx(ctx.get(), out);
  }
}

}  // namespace

// UTF-8 case copies between byte strings take a fast route (the runtime's
// case copy over the well-formed part, ASCII eight bytes at a time); these
// tests hold it against the character-by-character copy, which a reader
// source always takes, for every code and for texts that leave the fast
// route part-way (malformed and cut sequences, NULs, full buffers).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "liz.h"
#include "platform/nls.h"
#include "support/context.h"

namespace {

using qo::test::ContextPtr;
using qo::test::make_context;
using qo::test::ScopedEnv;

void append_utf8(std::string *s, uint32_t c) {
  if (c < 0x80) {
    s->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s->push_back(static_cast<char>(0xC0 | c >> 6));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s->push_back(static_cast<char>(0xE0 | c >> 12));
    s->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s->push_back(static_cast<char>(0xF0 | c >> 18));
    s->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

struct Copy {
  int32_t status;
  int32_t len;
  std::string bytes;  // what the destination holds, its terminator included
  bool operator==(const Copy &o) const {
    return status == o.status && len == o.len && bytes == o.bytes;
  }
};

class Utf8CaseCopy : public testing::Test {
 protected:
  void SetUp() override { ctx_ = make_context(); }

  // The copy from a byte string (the fast route where it applies), with
  // srclen as given.
  Copy from_bytes(const std::string &text, int32_t srclen, int32_t size, int32_t mode) {
    std::vector<char> dst(static_cast<size_t>(size) + 1, '\x7f');
    Copy c{};
    c.status = lizmcpy(cs(), env(), dst.data(), size, LIZ_FORM_BYTES, text.c_str(), srclen,
                       LIZ_FORM_BYTES, mode, &c.len);
    c.bytes.assign(dst.data(), static_cast<size_t>(size));
    return c;
  }

  // The same copy from a reader over the same bytes: character by character.
  Copy from_reader(const std::string &text, int32_t srclen, int32_t size, int32_t mode) {
    std::vector<char> dst(static_cast<size_t>(size) + 1, '\x7f');
    const int32_t len =
        srclen == LIZ_MEASURE ? static_cast<int32_t>(std::strlen(text.c_str())) : srclen;
    nlsiter it;
    nls_iter_init(const_cast<char *>(text.data()), len, &it, cs(), env(), 0);
    Copy c{};
    c.status = lizmcpy(cs(), env(), dst.data(), size, LIZ_FORM_BYTES, &it, len, LIZ_FORM_ITER,
                       mode, &c.len);
    c.bytes.assign(dst.data(), static_cast<size_t>(size));
    return c;
  }

  void expect_same(const std::string &text, int32_t srclen, int32_t size) {
    for (int32_t mode : {LIZ_UPPER, LIZ_LOWER}) {
      const Copy fast = from_bytes(text, srclen, size, mode);
      const Copy slow = from_reader(text, srclen, size, mode);
      ASSERT_TRUE(fast == slow) << "mode " << mode << " size " << size << " srclen " << srclen
                                << " status " << fast.status << "/" << slow.status << " len "
                                << fast.len << "/" << slow.len;
    }
  }

  const nlscs *cs() const { return ctx_->charset_qoxctx; }
  nlsenv *env() const { return &ctx_->nlsenv_qoxctx; }

  ScopedEnv charset_{"QO_CHARSET", NLS_CSNAME_UTF8};
  ContextPtr ctx_;
};

TEST_F(Utf8CaseCopy, EveryCodeAloneAndInsideTextMatchesTheCharacterCopy) {
  ASSERT_EQ(cs()->id_nlscs, NLS_CS_UTF8);
  std::string batch;
  auto flush = [&] {
    expect_same(batch, static_cast<int32_t>(batch.size()), static_cast<int32_t>(batch.size()) + 1);
    batch.clear();
  };
  for (uint32_t c = 1; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x800) {
      std::string alone;
      append_utf8(&alone, c);
      expect_same(alone, LIZ_MEASURE, static_cast<int32_t>(alone.size()) + 1);
    }
    append_utf8(&batch, c);
    batch += "aZ";
    if (batch.size() > 4000) flush();
    if (HasFatalFailure()) return;
  }
  flush();
}

TEST_F(Utf8CaseCopy, TextsThatLeaveTheFastRoutePartWay) {
  std::mt19937 rng(20261221);
  const std::vector<std::string> pieces = {
      "plain ascii words ", "\xC3\xA9t\xC3\xA9 ", "\xD0\x96\xD0\xB6", "\xCE\xA3\xCF\x82",
      "\xE2\x80\x94", "\xF0\x9F\x98\x80", "\xC3", "\x80", "\xED\xA0\x80", "\xE0\x80\xAF",
      "\xF4\x90\x80\x80", std::string(1, '\0'), "MiXeD CaSe 0123456789", "\xC8\x99\xC9\x99",
      "\xE1\xBB\x8D", "\xC2",
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    const auto len = static_cast<int32_t>(text.size());
    const int32_t size = 1 + static_cast<int32_t>(rng() % (text.size() + 4));
    expect_same(text, len, size);
    expect_same(text, LIZ_MEASURE, size);
    if (HasFatalFailure()) return;
  }
}

}  // namespace

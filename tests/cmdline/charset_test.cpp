// The command string in a shift-sensitive character set: bytes of shifted
// characters are never taken for "=", quotes or parentheses, and a value
// that ends shifted is closed with shift-in before its closing quote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qo20w32.h"
#include "support/context.h"

namespace qo::test {
namespace {

struct ShiftCase {
  std::string arg;
  std::string expected;
};

TEST(CmdlineCharset, ShiftedBytesAreNotSymbols) {
  ScopedEnv env("QO_CHARSET", NLS_CSNAME_SHIFT);
  ContextPtr ctx = make_context();
  ASSERT_NE(ctx, nullptr);
  const ShiftCase cases[] = {
      // A shifted character whose second byte is "=": a positional value.
      {"\x0e\x21\x3d\x0f", "'\x0e\x21\x3d\x0f'"},
      // ... whose first byte is a quote: still quoted.
      {"\x0e\x27\x21\x0f", "'\x0e\x27\x21\x0f'"},
      // A value that ends shifted gets shift-in before the quote.
      {"k=\x0e\x21\x21", " k='\x0e\x21\x21\x0f'"},
      // An "=" after shift-in is a keyword's.
      {"\x0e\x21\x21\x0f=v", " \x0e\x21\x21\x0f='v'"},
  };
  for (const ShiftCase &c : cases) {
    std::string arg = c.arg;
    char *argv[] = {const_cast<char *>("prog"), arg.data()};
    char *s = qoclmo(ctx.get(), 2, argv);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), c.expected) << ::testing::PrintToString(c.arg);
    ctx->free_qoxctx(ctx.get(), s);
  }
}

}  // namespace
}  // namespace qo::test

// The records keep their fields in the documented order, and the option
// record initialises from a C aggregate in that order.
#include <cstddef>

static_assert(offsetof(qoclopt, min_qoclopt) == 0);
static_assert(offsetof(qoclopt, max_qoclopt) < offsetof(qoclopt, name_qoclopt));
static_assert(offsetof(qoclopt, name_qoclopt) < offsetof(qoclopt, dflt_qoclopt));
static_assert(offsetof(qoclopt, dflt_qoclopt) < offsetof(qoclopt, allowed_qoclopt));
static_assert(offsetof(qoclopt, allowed_qoclopt) < offsetof(qoclopt, vals_qoclopt));
static_assert(offsetof(qoclopt, vals_qoclopt) < offsetof(qoclopt, flags_qoclopt));
static_assert(offsetof(qoclerr, opt_qoclerr) == 0);
static_assert(offsetof(qoclerr, opt_qoclerr) < offsetof(qoclerr, code_qoclerr));
static_assert(offsetof(qoclerr, code_qoclerr) < offsetof(qoclerr, src_qoclerr));
static_assert(sizeof(((qoclopt *)nullptr)->flags_qoclopt) == 2);

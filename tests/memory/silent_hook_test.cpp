// A caller's allocate hook may fail without pushing anything.  Every family
// then reports its own allocation code, on top of whatever was on the stack
// before, and never hands back that older, unrelated error as the failure's
// code.  Each case puts an unrelated error on the stack, makes the nth
// allocate-type hook call of one operation fail silently, and checks the
// code on top afterwards; the older entry stays beneath it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "qo20w32.h"
#include "support/context.h"
#include "support/fault_hooks.h"

namespace {

using qo::test::FaultHooks;
using qo::test::FaultMode;
using qo::test::TempDir;

// Any code no allocation reports.
constexpr uint32_t kUnrelated = QOUP_HASH;

struct SilentHookCase {
  const char *name;
  uint32_t code;  // the family's code on top after the failure
  // Runs the operation in dir; arm() makes the next allocate-type hook call
  // fail silently.  True when the operation reported a failure.
  std::function<bool(qoxctx *, const TempDir &, const std::function<void()> &arm)> run;
  long nth = 1;  // which hook call of the operation fails
};

void PrintTo(const SilentHookCase &c, std::ostream *os) { *os << c.name; }

using Arm = std::function<void()>;

// Lexes a statement whose text the stream copies: the stream's block, its
// list, the copy, then a record per token.  (A failed copy reports nothing
// of its own: the code the hook leaves on top decides whether the partial
// stream is kept.)
bool lex_one(qoxctx *ctx, const TempDir &, const Arm &arm) {
  arm();
  qokos *s = qokpcreate(ctx, "select a, b from t where x = 1", 0, 0, nullptr, 0, 0);
  if (s) qokpdestroy(ctx, s);
  return s == nullptr;
}

const SilentHookCase kCases[] = {
    {"list", QOL_NOMEM,
     [](qoxctx *ctx, const TempDir &, const Arm &arm) {
       arm();
       return qolpcreate(ctx, 4, nullptr) == nullptr;
     }},
    {"property list entry", QOXNM_ALLOC,
     [](qoxctx *ctx, const TempDir &, const Arm &arm) {
       qoupl *l = qouplcreate(ctx, 3, nullptr);
       if (!l) return false;
       arm();
       const bool failed = qouplxput(ctx, l, "name", 7) != 0;
       qoupldestroy(ctx, l);
       return failed;
     }},
    {"observer", QOXNM_ALLOC,
     [](qoxctx *ctx, const TempDir &, const Arm &arm) {
       const qoobattr a = {
           QOOBATTR_EVMASK | QOOBATTR_FN, 1,
           [](qoxctx *, uintptr_t, uint32_t, uintptr_t, uintptr_t) -> uint32_t { return 0; }, 0, 0};
       arm();
       qoob *ob = qoobcreate(ctx, &a);
       if (ob) qoobdestroy(ctx, ob);
       return ob == nullptr;
     }},
    {"like pattern", QOXNM_ALLOC,
     [](qoxctx *ctx, const TempDir &, const Arm &arm) {
       arm();
       qoument *p = qoumcreate(ctx, "a%b_");
       if (p) qoumfree(ctx, p);
       return p == nullptr;
     }},
    {"string template", QOXNM_ALLOC,
     [](qoxctx *ctx, const TempDir &, const Arm &arm) {
       const char *args[] = {"one"};
       arm();
       char *out = qoussb(ctx, 0, nullptr, "x %1 y", 1, args);
       if (out) ctx->free_qoxctx(ctx, out);
       return out == nullptr;
     }},
    {"text copy", QOXNM_ALLOC,
     [](qoxctx *ctx, const TempDir &, const Arm &arm) {
       char *buf = nullptr;
       int32_t len = 0;
       arm();
       return qou_copytext(ctx, &buf, &len, 0, "text") != 0 && buf == nullptr;
     }},
    {"string search", QOXNM_ALLOC,
     [](qoxctx *ctx, const TempDir &, const Arm &arm) {
       arm();
       return qouscreate(ctx, "abc", 3, nullptr, 0) == nullptr;
     }},
    {"regular expression environment", QOXNM_ALLOC,
     [](qoxctx *ctx, const TempDir &, const Arm &arm) {
       arm();
       return qorxcreate(ctx, nullptr) == nullptr;
     }},
    {"block cache", QOXNM_ALLOC,
     [](qoxctx *ctx, const TempDir &, const Arm &arm) {
       arm();
       return sqofcreate(ctx, 2) == nullptr;
     }},
    {"virtual file", QOXNM_ALLOC,
     [](qoxctx *ctx, const TempDir &d, const Arm &arm) {
       sqofset *set = sqofcreate(ctx, 2);
       if (!set) return false;
       arm();
       sqofvfile *vf = sqofvopen(ctx, set, d.file("v").c_str(), SQOF_O_NEW);
       if (vf) sqofvclose(ctx, set, vf);
       sqofdestroy(ctx, set);
       return vf == nullptr;
     }},
    {"platform file", QOXNM_ALLOC,
     [](qoxctx *ctx, const TempDir &d, const Arm &arm) {
       arm();
       sqoffile *f = sqofoopen(ctx, d.file("p").c_str(), SQOF_O_NEW);
       if (f) sqofoclose(ctx, f);
       return f == nullptr;
     }},
    {"temporary name", QOXNM_ALLOC,
     [](qoxctx *ctx, const TempDir &, const Arm &arm) {
       sqofset *set = sqofcreate(ctx, 2);
       if (!set) return false;
       arm();
       char *name = sqofzname(ctx, set, "pre");
       if (name) ctx->free_qoxctx(ctx, name);
       sqofdestroy(ctx, set);
       return name == nullptr;
     }},
    {"stream", QOXNM_ALLOC,
     [](qoxctx *ctx, const TempDir &d, const Arm &arm) {
       arm();
       sqobattr a = {SQOBATTR_FLAGS, SQOB_CREATE | SQOB_WRITE, 0, 0};
       sqobstream *s = sqobcreate(ctx, d.file("s").c_str(), &a);
       if (s) sqobdestroy(ctx, s);
       return s == nullptr;
     }},
    {"dialect symbols", QOXNM_ALLOC,
     [](qoxctx *ctx, const TempDir &, const Arm &arm) {
       qokaattr a = {};
       a.mask_qokaattr = QOKA_TEXT | QOKA_DIALECT;
       a.text_qokaattr = "select a from t";
       a.dialect_qokaattr = QOKA_TSQL;
       arm();
       qokos *s = qokacreate(ctx, &a);
       if (s) qokpdestroy(ctx, s);
       return s == nullptr;
     },
     3},  // the first two calls make the symbol list, which reports for itself
    {"lexer stream", QOXNM_ALLOC, lex_one, 1},
    {"lexer token", QOK_TOKEN, lex_one, 4},
};

class SilentHook : public testing::TestWithParam<SilentHookCase> {};

TEST_P(SilentHook, TheFamilysCodeIsOnTopNotAnOlderError) {
  const SilentHookCase &c = GetParam();
  TempDir dir;
  FaultHooks hooks;
  hooks.set_push_on_failure(false);
  qoxattr ha = hooks.attr();
  qoxctx *ctx = qoxcreate(&ha);
  ASSERT_NE(ctx, nullptr);
  const long nth = c.nth;
  qoxer0push(ctx, kUnrelated);
  const bool failed = c.run(ctx, dir, [&] { hooks.fail_at(nth, FaultMode::kOnce); });
  EXPECT_TRUE(hooks.fired());
  EXPECT_TRUE(failed);
  ASSERT_GE(qoxernerrors(ctx), 2);
  EXPECT_EQ(qoxercode(ctx), c.code);
  EXPECT_EQ(qoxerget(ctx, 0)->code_qoxerent, kUnrelated);
  qoxdestroy(ctx);
}

INSTANTIATE_TEST_SUITE_P(Families, SilentHook, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SilentHookCase> &info) {
                           std::string n;
                           for (const char *p = info.param.name; *p; ++p)
                             n += (*p >= 'a' && *p <= 'z') ? *p : '_';
                           return n;
                         });

}  // namespace

// Allocation sweeps: the Nth call of the context's allocating hooks
// (ordinary and relocatable, locks and dereferences included) fails, for
// N = 1, 2, ... until the operation goes through, once and from then on.
// Each time the result is the documented one, a failed update or lookup
// leaves the record as it was, and closing releases everything.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "prefs/prefs_support.h"
#include "support/fault_context.h"

namespace {

using qo::test::FaultMode;
using qo::test::PrefsDirs;

constexpr const char *kUser =
    "/* comment */ width = 80\nP.list = (a, \"b c\", a)\nQ.other = 1\nbad = = 1\n"
    "multi = \"one\ntwo\"\nglued = a-b\n";
constexpr const char *kGlobal = "width = 100\nP.list = (d, c)\n";

class PrefsSweepTest : public qo::test::FaultContextTest {
 protected:
  void SetUp() override {
    FaultContextTest::SetUp();
    files_.set_user(kUser);
    files_.set_global(kGlobal);
    base_handles_ = hooks_.live_handles();
  }
  void expect_clean() {
    EXPECT_EQ(hooks_.live_handles(), base_handles_);
    EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
    EXPECT_EQ(hooks_.live_locks(), 0);
  }
  uintptr_t text(const char *s) {
    const uintptr_t h = ctx_->ralloc_qoxctx(ctx_, static_cast<uint32_t>(std::strlen(s) + 1));
    char *p = static_cast<char *>(ctx_->rbegderef_qoxctx(ctx_, h));
    std::strcpy(p, s);
    ctx_->rendderef_qoxctx(ctx_, h);
    return h;
  }

  PrefsDirs files_;
  size_t base_handles_ = 0;
};

TEST_F(PrefsSweepTest, Open) {
  qopprefs *p = nullptr;
  const uint16_t ref = qopopen(ctx_, "P", &p);
  ASSERT_EQ(ref, QOP_USYNTAX);
  const std::string ref_dump = qo::test::dump(p);
  qopclose(p);
  for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn}) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(n);
      hooks_.fail_at(n, mode);
      p = reinterpret_cast<qopprefs *>(1);
      const uint16_t r = qopopen(ctx_, "P", &p);
      const bool fired = hooks_.fired();
      hooks_.disarm();
      if (!p) {
        EXPECT_EQ(r, QOP_FATAL);  // not even the record
        EXPECT_LE(n, 2);          // its block, then its lock
      } else {
        // Stored as soon as it exists.
        if (!(r & QOP_FATAL)) {
          EXPECT_EQ(r, ref);
          EXPECT_EQ(qo::test::dump(p), ref_dump);
        } else {
          EXPECT_EQ(r, QOP_FATAL);
        }
        qopclose(p);
      }
      expect_clean();
      if (!fired) {
        EXPECT_EQ(r, ref);
        break;
      }
    }
  }
}

TEST_F(PrefsSweepTest, Get) {
  qopprefs *p = nullptr;
  ASSERT_EQ(qopopen(ctx_, "P", &p), QOP_USYNTAX);
  const std::string before = qo::test::dump(p);
  for (uint16_t flags : {uint16_t{0}, uint16_t(QOP_USER | QOP_GLOBAL), uint16_t(QOP_STORED)}) {
    for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn}) {
      for (long n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << flags << " " << n);
        qolp *out = reinterpret_cast<qolp *>(1);
        hooks_.fail_at(n, mode);
        const uint16_t r = qopget(p, "list", flags, nullptr, &out);
        const bool fired = hooks_.fired();
        hooks_.disarm();
        if (r == QOP_NOLIST) {
          EXPECT_EQ(out, nullptr);
        } else {
          EXPECT_EQ(r, flags & QOP_GLOBAL ? QOP_IN_UOWN | QOP_IN_GOWN : QOP_IN_UOWN);
          ASSERT_NE(out, nullptr);
          EXPECT_EQ(out->count_qolp, flags & QOP_GLOBAL ? 4 : flags & QOP_STORED ? 3 : 2);
          qolpdestroy(ctx_, out);
        }
        EXPECT_EQ(qo::test::dump(p), before);  // a lookup never changes the record
        if (!fired) break;
      }
    }
  }
  qopclose(p);
  expect_clean();
}

TEST_F(PrefsSweepTest, Set) {
  struct {
    const char *key;
    uint16_t flags;
  } cases[] = {{"width", QOP_PLAIN},
               {"list", QOP_OWN},
               {"fresh", QOP_OWN | QOP_PLAIN},
               {"width", QOP_OWN | QOP_PLAIN}};
  for (const auto &c : cases) {
    for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn}) {
      for (long n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.flags << " " << n);
        qopprefs *p = nullptr;
        ASSERT_EQ(qopopen(ctx_, "P", &p), QOP_USYNTAX);
        // The caller's list: a handle of the record (a round trip), one of
        // the caller's own, and that one again.
        qolp *v = nullptr;
        ASSERT_EQ(qopget(p, "list", QOP_USER | QOP_STORED, nullptr, &v), QOP_IN_UOWN);
        const uintptr_t mine = text("mine");
        qolpinsert(ctx_, v, QOLP_APPEND, mine);
        qolpinsert(ctx_, v, QOLP_APPEND, mine);
        const std::string before = qo::test::dump(p);
        hooks_.fail_at(n, mode);
        const uint16_t r = qopset(p, c.key, v, c.flags);
        const bool fired = hooks_.fired();
        hooks_.disarm();
        if (r == 2) {
          EXPECT_EQ(qo::test::dump(p), before);
          ctx_->rfree_qoxctx(ctx_, mine);  // still the caller's
        } else {
          EXPECT_EQ(r, 0);
          EXPECT_NE(qo::test::dump(p).find("[mine] [mine]"), std::string::npos);
        }
        qolpdestroy(ctx_, v);
        qopclose(p);
        expect_clean();
        if (!fired) {
          EXPECT_EQ(r, 0);
          break;
        }
      }
    }
  }
}

}  // namespace

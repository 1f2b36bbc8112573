// Text copies into caller buffers, fresh blocks and relocatable handles.
//
// The relocatable tests run once with handles reached by dereference and
// once by lock (the handle state's bit 0), counting which hook opened each
// access and checking that its partner closed it.  The sweeps fail every
// hook call in turn and check that nothing leaks, nothing stays open, the
// caller's text survives, and the newest code names the hook that failed,
// also when the failing hook itself pushes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "support/context.h"
#include "support/fault_hooks.h"

namespace {

using qo::test::FaultHooks;

// Wraps the fault kit's hooks to see which call opened an access and which
// call failed.  The tests are single-threaded, so one record serves.
struct HookSpy {
  qoxallocfn alloc;
  qoxreallocfn realloc;
  qoxrallocfn ralloc;
  qoxrreallocfn rrealloc;
  qoxrlockfn lock;
  qoxrbegderefn deref;
  bool deref_state = true;
  long locks = 0;
  long derefs = 0;
  uint32_t failed = 0;  // code the default hook would push for the failed call
} spy;

void *spy_alloc(qoxctx *ctx, uint32_t size) {
  void *p = spy.alloc(ctx, size);
  if (!p) spy.failed = QOXNM_ALLOC;
  return p;
}
void *spy_realloc(qoxctx *ctx, void *ptr, uint32_t size) {
  void *p = spy.realloc(ctx, ptr, size);
  if (!p) spy.failed = QOXNM_REALLOC;
  return p;
}
uintptr_t spy_ralloc(qoxctx *ctx, uint32_t size) {
  const uintptr_t h = spy.ralloc(ctx, size);
  if (!h) spy.failed = QOXNM_ALLOC;
  return h;
}
uintptr_t spy_rrealloc(qoxctx *ctx, uintptr_t h, uint32_t size) {
  const uintptr_t g = spy.rrealloc(ctx, h, size);
  if (!g) spy.failed = QOXNM_REALLOC;
  return g;
}
void *spy_lock(qoxctx *ctx, uintptr_t h) {
  ++spy.locks;
  void *p = spy.lock(ctx, h);
  if (!p) spy.failed = QOXRM_LOCK;
  return p;
}
void *spy_deref(qoxctx *ctx, uintptr_t h) {
  ++spy.derefs;
  void *p = spy.deref(ctx, h);
  if (!p) spy.failed = QOXRM_DEREF;
  return p;
}
uint16_t spy_state(qoxctx *, uintptr_t) { return spy.deref_state ? 1 : 0; }

// A context on the fault kit with the spy in front of it.
struct SpiedContext {
  explicit SpiedContext(bool deref, bool push = true) {
    hooks.set_push_on_failure(push);
    qoxattr a = hooks.attr();
    ctx = qoxcreate(&a);
    spy = HookSpy{ctx->alloc_qoxctx,
                  ctx->realloc_qoxctx,
                  ctx->ralloc_qoxctx,
                  ctx->rrealloc_qoxctx,
                  ctx->rlock_qoxctx,
                  ctx->rbegderef_qoxctx,
                  deref};
    ctx->alloc_qoxctx = spy_alloc;
    ctx->realloc_qoxctx = spy_realloc;
    ctx->ralloc_qoxctx = spy_ralloc;
    ctx->rrealloc_qoxctx = spy_rrealloc;
    ctx->rlock_qoxctx = spy_lock;
    ctx->rbegderef_qoxctx = spy_deref;
    ctx->rgetstate_qoxctx = spy_state;
  }
  ~SpiedContext() { qoxdestroy(ctx); }
  SpiedContext(const SpiedContext &) = delete;
  SpiedContext &operator=(const SpiedContext &) = delete;

  // A block of the context holding text, as a record would own it.
  char *block(const char *text) {
    char *b = nullptr;
    int32_t len = 0;
    EXPECT_EQ(qou_copytext(ctx, &b, &len, 0, text), 0u);
    return b;
  }
  // Frees a handle the test owns; the kit forgets the locks of a freed
  // handle, so whether every access was closed is checked first.
  void release(uintptr_t h) {
    EXPECT_EQ(hooks.live_locks(), 0) << "an access was left open";
    ctx->rfree_qoxctx(ctx, h);
  }
  std::string read(uintptr_t h) {
    char *b = nullptr;
    int32_t len = 0;
    EXPECT_EQ(qou_rtget(ctx, &b, &len, 0, h), 0u);
    std::string s = b ? b : "(null)";
    ctx->free_qoxctx(ctx, b);
    return s;
  }

  // Runs f with the fault kit failing its fail_at-th call; notes whether
  // the failure fired and spies which hook failed.
  template <class F>
  auto armed(F f) {
    spy.failed = 0;
    hooks.fail_at(fail_at);
    auto r = f();
    fired = hooks.fired();
    hooks.disarm();
    return r;
  }

  FaultHooks hooks;
  qoxctx *ctx;
  long fail_at = 0;
  bool fired = false;
};

TEST(CopyText, IntoCallerBuffers) {
  struct Case {
    int32_t size;
    const char *text;
    const char *want;  // the bytes written, then whether a NUL follows
    bool nul;
    int32_t len;
  };
  const Case cases[] = {
      {4, "hello", "hell", false, 4},  {8, "hello", "hello", true, 5},
      {5, "hello", "hello", false, 5}, {3, nullptr, "", true, 0},
      {0, "hello", "", false, 0},      {-2, "hello", "", false, 0},
  };
  auto ctx = qo::test::make_context();
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " in " + std::to_string(c.size));
    char area[16];
    std::memset(area, 'X', sizeof area);
    char *buf = area;
    int32_t len = c.size;
    EXPECT_EQ(qou_copytext(ctx.get(), &buf, &len, 1, c.text), 0u);
    EXPECT_EQ(buf, area);
    EXPECT_EQ(len, c.len);
    const size_t n = std::strlen(c.want);
    EXPECT_EQ(std::string(area, n), c.want);
    EXPECT_EQ(area[n], c.nul ? '\0' : 'X');
    EXPECT_EQ(area[n + 1], 'X');
  }
}

TEST(CopyText, FreshCopies) {
  SpiedContext s(true);
  char *buf = reinterpret_cast<char *>(1);
  int32_t len = 99;
  EXPECT_EQ(qou_copytext(s.ctx, &buf, &len, 0, nullptr), 0u);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(qou_copytext(s.ctx, &buf, &len, 0, "hello"), 0u);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(len, 5);
  EXPECT_TRUE(s.hooks.owns(buf));
  s.ctx->free_qoxctx(s.ctx, buf);
}

TEST(NtSet, StoresIntoTheRecordsBuffer) {
  SpiedContext s(true);
  char *buf = nullptr;
  int32_t len = 3;
  EXPECT_EQ(qou_ntset(s.ctx, "hello", &len, 1, &buf), 0u);
  EXPECT_STREQ(buf, "hel");
  EXPECT_EQ(len, 3);

  // A longer text grows the buffer (the kit always moves a resized block).
  char *before = buf;
  EXPECT_EQ(qou_ntset(s.ctx, "hello world", &len, 0, &buf), 0u);
  EXPECT_NE(buf, before);
  EXPECT_STREQ(buf, "hello world");
  EXPECT_EQ(len, 11);

  // A shorter or equal one reuses it, also when it is the buffer itself.
  before = buf;
  EXPECT_EQ(qou_ntset(s.ctx, buf, &len, 0, &buf), 0u);
  EXPECT_EQ(qou_ntset(s.ctx, buf + 6, &len, 0, &buf), 0u);
  EXPECT_EQ(buf, before);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(len, 5);

  // A null text empties the field; the old buffer stays the caller's.
  const size_t live = s.hooks.live_blocks();
  EXPECT_EQ(qou_ntset(s.ctx, nullptr, &len, 0, &buf), 0u);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(s.hooks.live_blocks(), live);
  s.ctx->free_qoxctx(s.ctx, before);
}

TEST(NtGet, HandsOutTexts) {
  SpiedContext s(true);
  char area[8];
  std::memset(area, 'X', sizeof area);
  char *buf = area;
  int32_t len = 3;
  EXPECT_EQ(qou_ntget(s.ctx, &buf, &len, 1, "hello"), 0u);  // the caller's buffer
  EXPECT_EQ(buf, area);
  EXPECT_STREQ(area, "hel");
  EXPECT_EQ(len, 3);

  len = 5;
  EXPECT_EQ(qou_ntget(s.ctx, &buf, &len, 1, nullptr), 0u);  // empty string in it
  EXPECT_EQ(buf, area);
  EXPECT_STREQ(area, "");
  EXPECT_EQ(len, 0);
  EXPECT_EQ(qou_ntget(s.ctx, &buf, &len, 0, nullptr), 0u);
  EXPECT_EQ(buf, nullptr);

  buf = area;  // mode 0 always makes a fresh copy
  EXPECT_EQ(qou_ntget(s.ctx, &buf, &len, 0, "hello"), 0u);
  EXPECT_TRUE(s.hooks.owns(buf));
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(len, 5);
  s.ctx->free_qoxctx(s.ctx, buf);

  buf = nullptr;  // as does a limit without a buffer
  len = 2;
  EXPECT_EQ(qou_ntget(s.ctx, &buf, &len, 1, "hello"), 0u);
  EXPECT_STREQ(buf, "he");
  s.ctx->free_qoxctx(s.ctx, buf);
}

class Relocatable : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    EXPECT_EQ(s_.hooks.live_locks(), 0);
    if (GetParam()) {
      EXPECT_GT(spy.derefs, 0);
      EXPECT_EQ(spy.locks, 0);
    } else {
      EXPECT_GT(spy.locks, 0);
      EXPECT_EQ(spy.derefs, 0);
    }
  }
  SpiedContext s_{GetParam()};
};

TEST_P(Relocatable, CopyIntoAHandle) {
  const uintptr_t whole = qou_rmcopytext(s_.ctx, "hello", -1);
  const uintptr_t part = qou_rmcopytext(s_.ctx, "hello", 3);
  const uintptr_t empty = qou_rmcopytext(s_.ctx, nullptr, -1);
  ASSERT_NE(whole, 0u);
  ASSERT_NE(part, 0u);
  ASSERT_NE(empty, 0u);
  EXPECT_EQ(s_.read(whole), "hello");
  EXPECT_EQ(s_.read(part), "hel");
  EXPECT_EQ(s_.read(empty), "");
  for (uintptr_t h : {whole, part, empty}) s_.release(h);
}

TEST_P(Relocatable, SetGrowsTheHandleOnlyWhenNeeded) {
  uintptr_t h = 0;
  int32_t len = 0;
  ASSERT_EQ(qou_rtset(s_.ctx, "hi", &len, 0, &h), 0u);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(s_.read(h), "hi");

  const uintptr_t first = h;
  len = 4;
  ASSERT_EQ(qou_rtset(s_.ctx, "hello", &len, 1, &h), 0u);
  EXPECT_NE(h, first);  // the kit gives a resized block a new handle
  EXPECT_EQ(len, 4);
  EXPECT_EQ(s_.read(h), "hell");

  const uintptr_t grown = h;
  ASSERT_EQ(qou_rtset(s_.ctx, "abc", &len, 0, &h), 0u);
  EXPECT_EQ(h, grown);
  EXPECT_EQ(s_.read(h), "abc");
  EXPECT_EQ(s_.hooks.live_handles(), 1u);

  ASSERT_EQ(qou_rtset(s_.ctx, nullptr, &len, 0, &h), 0u);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(len, 0);
  s_.release(grown);
}

TEST_P(Relocatable, GetFromAHandle) {
  const uintptr_t h = qou_rmcopytext(s_.ctx, "hello", -1);
  char area[8];
  char *buf = area;
  int32_t len = 2;
  ASSERT_EQ(qou_rtget(s_.ctx, &buf, &len, 1, h), 0u);
  EXPECT_EQ(buf, area);
  EXPECT_STREQ(area, "he");
  len = 4;
  ASSERT_EQ(qou_rtget(s_.ctx, &buf, &len, 1, 0), 0u);  // handle 0 is the null text
  EXPECT_STREQ(area, "");
  EXPECT_EQ(len, 0);
  s_.release(h);
}

INSTANTIATE_TEST_SUITE_P(Access, Relocatable, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Deref" : "Lock"; });

// With the default hooks a handle is the block's address.
TEST(RelocatableDefaults, HandleIsTheAddress) {
  auto ctx = qo::test::make_context();
  const uintptr_t h = qou_rmcopytext(ctx.get(), "hello", -1);
  ASSERT_NE(h, 0u);
  EXPECT_STREQ(reinterpret_cast<const char *>(h), "hello");
  uintptr_t field = h;
  int32_t len = 0;
  ASSERT_EQ(qou_rtset(ctx.get(), "a longer text", &len, 0, &field), 0u);
  EXPECT_STREQ(reinterpret_cast<const char *>(field), "a longer text");
  char *out = nullptr;
  ASSERT_EQ(qou_rtget(ctx.get(), &out, &len, 0, field), 0u);
  EXPECT_STREQ(out, "a longer text");
  ctx->free_qoxctx(ctx.get(), out);
  ctx->rfree_qoxctx(ctx.get(), field);
}

// The sweep: each op sets up the caller's state unarmed, makes its call
// through s.armed() (which fails the sweep's nth hook call), checks what a
// failure must leave behind, and frees everything it owns.
using Op = void (*)(SpiedContext &s);

// Every hook call of these ops is needed: the call fails exactly when the
// injected failure fired, and its code is the one the failed hook stands for.
uint32_t check_failure(SpiedContext &s, uint32_t rc) {
  EXPECT_EQ(rc != 0, s.fired);
  if (rc != 0) {
    EXPECT_EQ(rc, spy.failed) << "the newest code names the failed hook";
  }
  return rc;
}

const struct {
  const char *name;
  Op op;
} kOps[] = {
    {"copytext",
     [](SpiedContext &s) {
       char *buf = nullptr;
       int32_t len = 0;
       if (check_failure(s, s.armed([&] { return qou_copytext(s.ctx, &buf, &len, 0, "hello"); }))) {
         EXPECT_EQ(buf, nullptr);
       }
       s.ctx->free_qoxctx(s.ctx, buf);
     }},
    {"rmcopytext",
     [](SpiedContext &s) {
       const uintptr_t h = s.armed([&] { return qou_rmcopytext(s.ctx, "hello", -1); });
       if (!check_failure(s, h ? 0 : qoxercode(s.ctx))) s.release(h);
     }},
    {"ntset new",
     [](SpiedContext &s) {
       char *buf = nullptr;
       int32_t len = 0;
       if (check_failure(s, s.armed([&] { return qou_ntset(s.ctx, "hello", &len, 0, &buf); }))) {
         EXPECT_EQ(buf, nullptr);
       }
       s.ctx->free_qoxctx(s.ctx, buf);
     }},
    {"ntset grow",
     [](SpiedContext &s) {
       char *buf = s.block("ab");
       char *const old = buf;
       int32_t len = 0;
       if (check_failure(s, s.armed([&] { return qou_ntset(s.ctx, "hello", &len, 0, &buf); }))) {
         EXPECT_EQ(buf, old);
         EXPECT_STREQ(buf, "ab");
       }
       s.ctx->free_qoxctx(s.ctx, buf);
     }},
    {"ntget",
     [](SpiedContext &s) {
       char *buf = nullptr;
       int32_t len = 0;
       check_failure(s, s.armed([&] { return qou_ntget(s.ctx, &buf, &len, 0, "hello"); }));
       s.ctx->free_qoxctx(s.ctx, buf);
     }},
    {"rtset new",
     [](SpiedContext &s) {
       uintptr_t h = 0;
       int32_t len = 0;
       if (check_failure(s, s.armed([&] { return qou_rtset(s.ctx, "hello", &len, 0, &h); }))) {
         EXPECT_EQ(h, 0u);
       }
       if (h) s.release(h);
     }},
    {"rtset grow",
     [](SpiedContext &s) {
       uintptr_t h = qou_rmcopytext(s.ctx, "ab", -1);
       int32_t len = 0;
       if (check_failure(s, s.armed([&] { return qou_rtset(s.ctx, "hello", &len, 0, &h); }))) {
         EXPECT_EQ(s.read(h), "ab");  // possibly under the grown handle
       } else {
         EXPECT_EQ(s.read(h), "hello");
       }
       s.release(h);
     }},
    {"rtset same size",
     [](SpiedContext &s) {
       uintptr_t h = qou_rmcopytext(s.ctx, "abcde", -1);
       const uintptr_t old = h;
       int32_t len = 0;
       if (check_failure(s, s.armed([&] { return qou_rtset(s.ctx, "hello", &len, 0, &h); }))) {
         EXPECT_EQ(s.read(h), "abcde");
       }
       EXPECT_EQ(h, old);
       s.release(h);
     }},
    {"rtget",
     [](SpiedContext &s) {
       const uintptr_t h = qou_rmcopytext(s.ctx, "hello", -1);
       char *buf = nullptr;
       int32_t len = 0;
       check_failure(s, s.armed([&] { return qou_rtget(s.ctx, &buf, &len, 0, h); }));
       s.ctx->free_qoxctx(s.ctx, buf);
       s.release(h);
     }},
};

class TextCopyFaults : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(TextCopyFaults, EveryFailureIsCleanAndReported) {
  const auto [deref, push] = GetParam();
  for (const auto &op : kOps) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(std::string(op.name) + ", failing call " + std::to_string(n));
      SpiedContext s(deref, push);
      const size_t blocks = s.hooks.live_blocks();
      const size_t handles = s.hooks.live_handles();
      s.fail_at = n;
      op.op(s);
      EXPECT_EQ(s.hooks.live_blocks(), blocks);
      EXPECT_EQ(s.hooks.live_handles(), handles);
      EXPECT_EQ(s.hooks.live_locks(), 0);
      EXPECT_EQ(s.hooks.double_frees(), 0);
      if (!s.fired) break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hooks, TextCopyFaults,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param) ? "Deref" : "Lock") +
                                  (std::get<1>(info.param) ? "Pushing" : "Silent");
                         });

}  // namespace

// The context: defaults, attribute blocks, destruction, creation under
// failing memory and the trap of fatal conditions.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/core.h"
#include "support/context.h"
#include "support/fault_hooks.h"

namespace {

using qo::test::make_context;

// The record's order is part of the interface.
static_assert(offsetof(qoxctx, ersize_qoxctx) == 0);
// Only relative order is checked in this group, so fields between the named ones may change
// without breaking the build.
static_assert(offsetof(qoxctx, erdepth_qoxctx) < offsetof(qoxctx, erstacks_qoxctx));
static_assert(offsetof(qoxctx, alloc_qoxctx) < offsetof(qoxctx, rgetstate_qoxctx));
static_assert(offsetof(qoxctx, prtab_qoxctx) < offsetof(qoxctx, csbuf_qoxctx));
static_assert(offsetof(qoxctx, nlsenv_qoxctx) < offsetof(qoxctx, stdin_qoxctx));
// The error stream pointer must end the record with no padding after it; a field added behind it
// stops the build.
static_assert(offsetof(qoxctx, stderr_qoxctx) + sizeof(void *) == sizeof(qoxctx));
static_assert(offsetof(qoxattr, mask_qoxattr) == 0);
static_assert(offsetof(qoxattr, ersize_qoxattr) == 4);
// The character set pointer likewise has to stay the last field of the attribute block.
static_assert(offsetof(qoxattr, charset_qoxattr) + sizeof(void *) == sizeof(qoxattr));

TEST(Context, DefaultsOfAnEmptyMask) {
  const qoxattr empty = {};
  // A null block and a block with an empty mask must give the same context.
  for (const qoxattr *attr : {static_cast<const qoxattr *>(nullptr), &empty}) {
    auto ctx = make_context(attr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->ersize_qoxctx, 5);
    EXPECT_EQ(ctx->erdepth_qoxctx, 1);
    EXPECT_EQ(ctx->ercap_qoxctx, 10);
    EXPECT_EQ(ctx->erfmt_qoxctx, qoxerdformat);
    EXPECT_EQ(ctx->alloc_qoxctx, qoxdnalloc);
    EXPECT_EQ(ctx->free_qoxctx, qoxdnfree);
    EXPECT_EQ(ctx->realloc_qoxctx, qoxdnrealloc);
    EXPECT_EQ(ctx->ralloc_qoxctx, qoxdralloc);
    EXPECT_EQ(ctx->rgetstate_qoxctx, qoxdrgetstate);
    EXPECT_EQ(ctx->nmdata_qoxctx, 0u);
    EXPECT_EQ(ctx->rmdata_qoxctx, 0u);
    EXPECT_EQ(ctx->msghdl_qoxctx, 0u);
    EXPECT_EQ(ctx->mloff_qoxctx, 0);
    EXPECT_EQ(ctx->nlcap_qoxctx, 50);
    EXPECT_EQ(ctx->rlcap_qoxctx, 100);
    EXPECT_EQ(ctx->prcap_qoxctx, 20);
    EXPECT_EQ(ctx->scratchsz_qoxctx, 0u);
    // The pointer refers to a record inside the context itself, so it is valid only as long as the
    // context is.
    EXPECT_EQ(ctx->charset_qoxctx, &ctx->csbuf_qoxctx);
    ASSERT_NE(ctx->stdin_qoxctx, nullptr);
    ASSERT_NE(ctx->stdout_qoxctx, nullptr);
    ASSERT_NE(ctx->stderr_qoxctx, nullptr);
    // The streams are numbered from 1, unlike the process descriptors, which start at 0.
    EXPECT_EQ(ctx->stdin_qoxctx->stdno_sqobstream, 1);
    EXPECT_EQ(ctx->stdout_qoxctx->stdno_sqobstream, 2);
    EXPECT_EQ(ctx->stderr_qoxctx->stdno_sqobstream, 3);
    EXPECT_EQ(ctx->stdout_qoxctx->name_sqobstream, nullptr);
    EXPECT_EQ(qoxernerrors(ctx.get()), 0);
  }
}

TEST(Context, CharacterSetComesFromTheEnvironment) {
  struct Case {
    const char *value;
    int32_t id;
    int32_t sbyte;
  };
  // A null value stands for an unset variable, which gives the same result as naming ISO-8859-1.
  for (const Case &c : {Case{nullptr, NLS_CS_LATIN1, 1}, Case{"ISO-8859-1", NLS_CS_LATIN1, 1},
                        Case{"UTF-8", NLS_CS_UTF8, 0}, Case{"X-SHIFT-TEST", NLS_CS_SHIFT, 0}}) {
    // The variable has to be in place before the context is made, because the character set is
    // chosen at creation.
    qo::test::ScopedEnv env("QO_CHARSET", c.value);
    auto ctx = make_context();
    EXPECT_EQ(ctx->charset_qoxctx->id_nlscs, c.id) << (c.value ? c.value : "unset");
    EXPECT_EQ(ctx->charset_qoxctx->sbyte_nlscs, c.sbyte);
    qoxattr a = {};
    a.mask_qoxattr = QOXATTR_CHARSET;
    qoxget(ctx.get(), &a);
    // The same pointer comes back, not a copy of the record.
    EXPECT_EQ(a.charset_qoxattr, ctx->charset_qoxctx);
  }
}

// Takes the hook data as the address of an int, so it may run only in a context whose nmdata
// points to a counter.
void *counting_alloc(qoxctx *ctx, uint32_t size) {
  ++*reinterpret_cast<int *>(ctx->nmdata_qoxctx);
  return qoxdnalloc(ctx, size);
}
// Behaves like the default hook but has its own address, which lets a test tell which of the two
// was installed.
int32_t other_free(qoxctx *ctx, void *p) { return qoxdnfree(ctx, p); }

TEST(Context, HookBitsSelectHooksAloneOrAllTogether) {
  // Declared before the context that keeps its address, so it is destroyed after it.
  int count = 0;
  qoxattr all = {};
  // One group bit installs allocate, free and reallocate together, while the hook data needs a bit
  // of its own.
  all.mask_qoxattr = QOXATTR_NMALL | QOXATTR_NMDATA;
  all.alloc_qoxattr = counting_alloc;
  all.free_qoxattr = other_free;
  all.realloc_qoxattr = qoxdnrealloc;
  all.nmdata_qoxattr = reinterpret_cast<uintptr_t>(&count);
  auto a = make_context(&all);
  EXPECT_EQ(a->alloc_qoxctx, counting_alloc);
  EXPECT_EQ(a->free_qoxctx, other_free);
  EXPECT_EQ(count, 3);  // the three standard stream records

  qoxattr one = {};
  // Only the free hook is selected, so the other two must keep their defaults. Taking
  // counting_alloc here would also make it count through null hook data.
  one.mask_qoxattr = QOXATTR_NMFREE;
  one.alloc_qoxattr = counting_alloc;  // bit clear: ignored
  one.free_qoxattr = other_free;
  auto b = make_context(&one);
  EXPECT_EQ(b->alloc_qoxctx, qoxdnalloc);
  EXPECT_EQ(b->free_qoxctx, other_free);
  EXPECT_EQ(b->realloc_qoxctx, qoxdnrealloc);
}

TEST(Context, GetReportsWhatTheMaskAsks) {
  auto ctx = make_context();
  qoxattr a = {};
  a.mask_qoxattr = QOXATTR_ERSIZE | QOXATTR_VERSION | QOXATTR_CHARSET | QOXATTR_COREAREA |
                   QOXATTR_RMALL | QOXATTR_MSGHDL;
  // A planted value: the context holds 0, so the field must be overwritten even when the answer is
  // zero.
  a.msghdl_qoxattr = 99;
  EXPECT_EQ(qoxget(ctx.get(), &a), 0u);
  EXPECT_EQ(a.ersize_qoxattr, 5);
  EXPECT_STREQ(a.version_qoxattr, "2.0.0.9.0");
  EXPECT_EQ(a.charset_qoxattr, ctx->charset_qoxctx);
  EXPECT_EQ(a.corearea_qoxattr, ctx->corearea_qoxctx);
  // The single bit for the group also brings back the lock hook.
  EXPECT_EQ(a.rlock_qoxattr, qoxdrlock);
  EXPECT_EQ(a.msghdl_qoxattr, 0u);
  EXPECT_EQ(a.alloc_qoxattr, nullptr);  // bit clear: left alone
}

TEST(Context, SetRefusesTheErrorStackSizeAndChangesNothing) {
  auto ctx = make_context();
  qoxattr a = {};
  // The formatter and the message handle could be set by themselves, but they share the call with
  // the refused size. Their unchanged values below show that nothing is applied before the
  // refusal.
  a.mask_qoxattr = QOXATTR_ERSIZE | QOXATTR_ERFMT | QOXATTR_MSGHDL;
  a.ersize_qoxattr = 9;
  a.erfmt_qoxattr = [](qoxctx *, const qoxerent *, char *, int32_t, int32_t *) { return 0; };
  a.msghdl_qoxattr = 5;
  EXPECT_EQ(qoxset(ctx.get(), &a), QOXRM_INIT);
  EXPECT_EQ(qoxernerrors(ctx.get()), 1);
  const qoxerent *e = qoxerget(ctx.get(), 0);
  EXPECT_EQ(e->code_qoxerent, QOXRM_INIT);
  ASSERT_EQ(e->nargs_qoxerent, 1);
  // The error's argument names the setting that was refused.
  EXPECT_STREQ(e->args_qoxerent[0], "error stack size");
  EXPECT_EQ(ctx->erfmt_qoxctx, qoxerdformat);
  EXPECT_EQ(ctx->msghdl_qoxctx, 0u);
  EXPECT_EQ(ctx->ersize_qoxctx, 5);

  // Without the size bit the same block is accepted: the handle 5 is stored, and the version,
  // character set and core area bits do not make the call fail.
  a.mask_qoxattr = QOXATTR_MSGHDL | QOXATTR_VERSION | QOXATTR_CHARSET | QOXATTR_COREAREA;
  a.version_qoxattr = "x";
  EXPECT_EQ(qoxset(ctx.get(), &a), 0u);
  EXPECT_EQ(ctx->msghdl_qoxctx, 5u);
}

TEST(Context, DestroyLeavesTheProcessStreamsOpen) {
  qoxdestroy(qoxcreate(nullptr));
  // F_GETFD gives -1 for a closed descriptor, so this detects a destroy that closed one of the
  // process's own streams.
  for (int fd : {0, 1, 2}) EXPECT_NE(fcntl(fd, F_GETFD), -1) << fd;
  EXPECT_EQ(std::fputs("", stdout) >= 0, true);
}

TEST(Context, StandardStreamsAreInert) {
  auto ctx = make_context();
  testing::internal::CaptureStdout();
  // The write reports success although its text goes nowhere.
  EXPECT_EQ(sqobsput(ctx.get(), ctx->stdout_qoxctx, "must not appear"), 0u);
  sqobflush(ctx.get(), ctx->stdout_qoxctx);
  // Fetching the text also ends the capture, so later output reaches the real stream again.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(qoxernerrors(ctx.get()), 0);
}

TEST(Context, DestroyFreesTheScratchBuffer) {
  qo::test::FaultHooks hooks;
  qoxattr a = hooks.attr();
  qoxctx *ctx = qoxcreate(&a);
  // The buffer comes from the context's own allocator, so the hooks count it and would report it
  // if destroy left it behind.
  ctx->scratch_qoxctx = static_cast<char *>(qoxnlalloc(ctx, 64));
  ctx->scratchsz_qoxctx = 64;
  qoxdestroy(ctx);
  // The hooks existed before the context and served nothing else, so the count must return to zero
  // and not to a baseline.
  EXPECT_EQ(hooks.live_blocks(), 0u);
}

// Creation under failing bootstrap memory: every failure returns null and
// leaves nothing behind; the sweep ends when creation succeeds.
TEST(ContextFaults, CreateSweepOverBootstrapMemory) {
  for (long n = 1;; ++n) {
    // A new object each round starts the count of calls afresh.
    qo::test::SysAllocFaults faults;
    faults.fail_at(n);
    qoxctx *ctx = qoxcreate(nullptr);
    // No fault fired, so creation made fewer than n calls and every one of them has already been
    // tried as the failing one.
    if (!faults.fired()) {
      ASSERT_NE(ctx, nullptr);
      qoxdestroy(ctx);
      EXPECT_EQ(faults.live_blocks(), 0u);
      // Shows that the sweep really failed at least five calls before creation succeeded.
      EXPECT_GT(n, 5);
      break;
    }
    EXPECT_EQ(ctx, nullptr) << "failing call " << n;
    EXPECT_EQ(faults.live_blocks(), 0u) << "failing call " << n;
  }
}

// A failing allocate hook only costs the standard streams.
TEST(ContextFaults, CreateSweepOverTheHooks) {
  // Calls 1 to 3 are the stream records in order; 4 is beyond them and serves as the round without
  // a failure.
  for (long n = 1; n <= 4; ++n) {
    qo::test::FaultHooks hooks;
    hooks.fail_at(n);
    qoxattr a = hooks.attr();
    qoxctx *ctx = qoxcreate(&a);
    ASSERT_NE(ctx, nullptr);
    sqobstream *streams[] = {ctx->stdin_qoxctx, ctx->stdout_qoxctx, ctx->stderr_qoxctx};
    // Only the stream whose allocation failed is missing. With n at 2 the output stream is null,
    // while the error stream after it is still created.
    for (long i = 1; i <= 3; ++i) EXPECT_EQ(streams[i - 1] == nullptr, i == n) << n << i;
    if (n <= 3) {
      EXPECT_EQ(qoxercode(ctx), QOXNM_ALLOC);
    }
    EXPECT_NE(sqobsput(ctx, nullptr, "x"), 0u);  // a missing stream fails, never crashes
    qoxdestroy(ctx);
    EXPECT_EQ(hooks.live_blocks(), 0u);
  }
}

TEST(ContextTrap, ArmedTrapReturnsToTheArmedPoint) {
  auto ctx = make_context();
  qoxtrapblk *volatile blk = qoxtrapblock(ctx.get());
  ASSERT_EQ(blk->ctx_qoxtrapblk, ctx.get());
  // Volatile, because a local changed after setjmp has no dependable value after the jump back
  // unless it is.
  volatile int reached = 0;
  if (setjmp(blk->jmp_qoxtrapblk) == 0) {
    // Armed only once setjmp has filled the buffer; a trap taken earlier would jump through an
    // unset one.
    blk->armed_qoxtrapblk = 1;
    core_raise(ctx->corearea_qoxctx, 1);
    // Reached only if the raise returns, which would leave 1 and fail the check below.
    reached = 1;
  } else {
    reached = 2;
  }
  EXPECT_EQ(reached, 2);
  // Taking the trap disarms it, so it has to be armed again before it can catch another condition.
  EXPECT_EQ(blk->armed_qoxtrapblk, 0);
  const qoxerent *e = qoxerget(ctx.get(), -1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code_qoxerent, QOX_TRAP);
  ASSERT_EQ(e->nargs_qoxerent, 1);
  EXPECT_GT(std::strlen(e->args_qoxerent[0]), 0u);
  EXPECT_LE(std::strlen(e->args_qoxerent[0]), 255u);
}

TEST(ContextTrapDeathTest, UnarmedTrapAbortsWithAMessage) {
  auto ctx = make_context();
  // The statement runs in a child process, so the abort does not end the test program; the text is
  // matched against what the child wrote to its error output.
  EXPECT_DEATH(core_raise(ctx->corearea_qoxctx, 1), "no armed trap");
}

}  // namespace

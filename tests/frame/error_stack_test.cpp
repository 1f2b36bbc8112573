// The error stack: bounded pushes, reads, the default formatter and the
// stack of stacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/fault_hooks.h"

namespace {

using qo::test::make_context;

// Index 0 is the oldest entry, so the result runs from oldest to newest. An empty stack gives an
// empty vector, and the loop bound keeps the index in range, where qoxerget returns an entry and
// not null.
std::vector<uint32_t> codes(qoxctx *ctx) {
  std::vector<uint32_t> out;
  for (int32_t i = 0; i < qoxernerrors(ctx); ++i) out.push_back(qoxerget(ctx, i)->code_qoxerent);
  return out;
}

// With a size of 5, seven pushes drop the two oldest entries. Codes ending in 81 to 87 go in, 81
// and 82 fall out, and index 0 then holds 83 while qoxercode reports 87.
TEST(ErrorStack, KeepsTheNewestEntriesOfItsSize) {
  auto ctx = make_context();
  for (uint32_t i = 1; i <= 7; ++i) qoxer0push(ctx.get(), 0x83AE4880u + i);
  EXPECT_EQ(qoxernerrors(ctx.get()), 5);
  EXPECT_EQ(qoxerget(ctx.get(), 0)->code_qoxerent, 0x83AE4883u);  // the third pushed
  EXPECT_EQ(qoxercode(ctx.get()), 0x83AE4887u);
}

// A negative index and an index equal to the count both give the newest entry, so a wrong index is
// not reported as an error. Null comes back from the empty stack, so a caller has to test for that
// before using the result.
TEST(ErrorStack, OutOfRangeIndexSelectsTheNewest) {
  auto ctx = make_context();
  EXPECT_EQ(qoxerget(ctx.get(), 0), nullptr);  // empty stack
  qoxer0push(ctx.get(), 1);
  qoxer0push(ctx.get(), 2);
  EXPECT_EQ(qoxerget(ctx.get(), -1)->code_qoxerent, 2u);
  EXPECT_EQ(qoxerget(ctx.get(), 2)->code_qoxerent, 2u);
  EXPECT_EQ(qoxerget(ctx.get(), 0)->code_qoxerent, 1u);
}

TEST(ErrorStack, PopClearSetOnEmptyAndFullStacks) {
  auto ctx = make_context();
  EXPECT_EQ(qoxercode(ctx.get()), 0u);
  qoxerpop(ctx.get());  // nothing to drop
  EXPECT_EQ(qoxernerrors(ctx.get()), 0);
  qoxer1push(ctx.get(), 1, "a");
  qoxer1push(ctx.get(), 2, "b");
  qoxerpop(ctx.get());
  EXPECT_EQ(codes(ctx.get()), std::vector<uint32_t>{1});
  const char *args[] = {"x", "y"};
  // qoxerset replaces what is on the stack: entry 1 is gone afterwards and 9 stands alone,
  // carrying the two arguments taken from the array.
  qoxerset(ctx.get(), 9, 2, args);
  EXPECT_EQ(codes(ctx.get()), std::vector<uint32_t>{9});
  EXPECT_STREQ(qoxerget(ctx.get(), 0)->args_qoxerent[1], "y");
  qoxerclear(ctx.get());
  EXPECT_EQ(qoxernerrors(ctx.get()), 0);
}

TEST(ErrorStack, ArgumentsAreCopiedAndNullBecomesText) {
  auto ctx = make_context();
  std::string text = "volatile";
  qoxer4push(ctx.get(), 3, text.c_str(), nullptr, "c", "d");
  // The new text is as long as the old one, eight characters, so it can land in the same storage.
  // An entry that had kept the pointer would then show the changed text.
  text = "changed!";
  const qoxerent *e = qoxerget(ctx.get(), 0);
  ASSERT_EQ(e->nargs_qoxerent, 4);
  EXPECT_STREQ(e->args_qoxerent[0], "volatile");
  EXPECT_STREQ(e->args_qoxerent[1], "(null)");
  qoxer0push(ctx.get(), 4);
  // An entry pushed without arguments has a null argument array, so readers must go by
  // nargs_qoxerent before they touch the array.
  EXPECT_EQ(qoxerget(ctx.get(), 1)->args_qoxerent, nullptr);
}

// The iteration order is the reverse of the index order used by qoxerget: codes pushed as 1, 2, 3
// arrive as 3, 2, 1.
TEST(ErrorStack, IterateVisitsNewestFirst) {
  auto ctx = make_context();
  for (uint32_t c : {1u, 2u, 3u}) qoxer0push(ctx.get(), c);
  std::vector<uint32_t> seen;
  qoxeriterate(
      ctx.get(),
      [](qoxctx *, const qoxerent *e, uintptr_t user) {
        // The callback is a plain function pointer and cannot capture, so the vector travels as an
        // integer in the user word and is cast back here.
        reinterpret_cast<std::vector<uint32_t> *>(user)->push_back(e->code_qoxerent);
      },
      reinterpret_cast<uintptr_t>(&seen));
  EXPECT_EQ(seen, (std::vector<uint32_t>{3, 2, 1}));
}

struct FormatCase {
  int32_t size;
  std::vector<const char *> args;
  const char *text;
  int32_t used;
  int32_t truncated;
};

TEST(ErrorStack, DefaultFormatterTable) {
  // Below 10 bytes the formatter gives up, returning 0 with the flag set. The code part "qoxer 1"
  // takes 7 bytes, two spaces lead to the arguments, and a comma and a space part them. With "abc"
  // the full need is 7 + 2 + 3 + 1 = 13, so size 13 fits and size 12 loses the "c". With "one" and
  // "two" it is 7 + 2 + 3 + 2 + 3 + 1 = 18.
  const FormatCase cases[] = {
      {9, {}, "", 0, 1},
      {10, {}, "qoxer 1", 8, 0},
      {10, {"abc"}, "qoxer 1  ", 10, 1},
      {12, {"abc"}, "qoxer 1  ab", 12, 1},
      {13, {"abc"}, "qoxer 1  abc", 13, 0},
      {80, {"one", "two"}, "qoxer 1  one, two", 18, 0},
      {14, {"one", "two"}, "qoxer 1  one,", 14, 1},
  };
  auto ctx = make_context();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    qoxerent e = {QOXER_INIT, static_cast<int32_t>(c.args.size()),
                  const_cast<char **>(c.args.data())};
    // data() of an empty vector may or may not be null, so the pointer is set to null here to
    // match an entry that was pushed without arguments.
    if (c.args.empty()) e.args_qoxerent = nullptr;
    char buf[100];
    // Zeroing the buffer lets the row that uses no bytes compare as an empty string.
    std::memset(buf, 0, sizeof buf);
    // The start value is neither 0 nor 1, so the comparison below also shows that the formatter
    // stored the flag.
    int32_t cut = -1;
    EXPECT_EQ(qoxerdformat(ctx.get(), &e, buf, c.size, &cut), c.used);
    EXPECT_EQ(cut, c.truncated);
    EXPECT_STREQ(buf, c.text);
  }
}

// A family name shorter than five letters is filled up with "a" when it is packed, and the
// formatter cannot tell those from real letters, so "qol" prints as "qolaa".
TEST(ErrorStack, FormatShowsShortFamiliesWithTrailingA) {
  auto ctx = make_context();
  qoxerent e = {0x83960001u, 0, nullptr};
  char buf[20];
  int32_t cut;
  qoxerformat(ctx.get(), &e, buf, sizeof buf, &cut);
  EXPECT_STREQ(buf, "qolaa 1");
  const char *args[] = {"error stack size"};
  qoxerent r = {QOXRM_INIT, 1, const_cast<char **>(args)};
  char line[40];
  // The count is 7 for "qoxrm 2", 2 spaces, 16 for the argument and 1 for the NUL, which makes 26.
  EXPECT_EQ(qoxerformat(ctx.get(), &r, line, sizeof line, &cut), 26);
  EXPECT_STREQ(line, "qoxrm 2  error stack size");
}

TEST(ErrorStack, SaveAndRestore) {
  auto ctx = make_context();
  qoxer0push(ctx.get(), 1);
  qoxer0push(ctx.get(), 2);
  ASSERT_EQ(qoxersavestack(ctx.get()), 0u);
  // Saving puts the current entries aside and starts an empty stack. The restore further down
  // throws away 7 and 8, which were pushed in between, and brings 1 and 2 back.
  EXPECT_EQ(qoxernerrors(ctx.get()), 0);
  qoxer0push(ctx.get(), 7);
  qoxer0push(ctx.get(), 8);
  ASSERT_EQ(qoxerrestorestack(ctx.get()), 0u);
  EXPECT_EQ(codes(ctx.get()), (std::vector<uint32_t>{1, 2}));
  // Restoring the only stack is refused and reported on it.
  EXPECT_EQ(qoxerrestorestack(ctx.get()), QOXER_RESTORE);
  EXPECT_EQ(codes(ctx.get()), (std::vector<uint32_t>{1, 2, QOXER_RESTORE}));
}

// The depth counts the stack in use, so 25 saves on top of the first stack give 26, and the array
// of stacks has grown to 40 places by then. Stack number i + 1 holds the single code i, so the way
// back must read 25 down to 1 and end on the empty first stack.
TEST(ErrorStack, SaveGrowsTheArrayOfStacks) {
  auto ctx = make_context();
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(qoxersavestack(ctx.get()), 0u);
    qoxer0push(ctx.get(), static_cast<uint32_t>(i + 1));
  }
  EXPECT_EQ(ctx->erdepth_qoxctx, 26);
  EXPECT_EQ(ctx->ercap_qoxctx, 40);
  for (int i = 25; i > 0; --i) {
    EXPECT_EQ(qoxercode(ctx.get()), static_cast<uint32_t>(i));
    ASSERT_EQ(qoxerrestorestack(ctx.get()), 0u);
  }
  EXPECT_EQ(qoxernerrors(ctx.get()), 0);
}

TEST(ErrorStack, SizeFromAttributesAndBelowOneTakenAsOne) {
  for (int32_t asked : {3, 1, 0, -4}) {
    qoxattr a = {QOXATTR_ERSIZE, asked};
    auto ctx = make_context(&a);
    ASSERT_NE(ctx, nullptr);
    const int32_t size = asked < 1 ? 1 : asked;
    EXPECT_EQ(ctx->ersize_qoxctx, size);
    // Six pushes are more than any of the sizes asked for, so the count must stop at the size
    // while the newest code is still kept.
    for (uint32_t i = 1; i <= 6; ++i) qoxer0push(ctx.get(), i);
    EXPECT_EQ(qoxernerrors(ctx.get()), size);
    EXPECT_EQ(qoxercode(ctx.get()), 6u);
  }
}

// Pushing under memory that fails at every step keeps the entry and the
// arguments copied so far, and leaks nothing.
TEST(ErrorStackFaults, PushWithArgumentsSweep) {
  // The sweep makes the nth allocation fail, starting from the first, and ends with the first n
  // that the push does not reach. The context is created before the faults are set up, so its own
  // allocations are not counted.
  for (long n = 1;; ++n) {
    auto ctx = make_context();
    qo::test::SysAllocFaults faults;
    faults.fail_at(n);
    qoxer3push(ctx.get(), QOXER_INIT, "first", "second", "third");
    const bool fired = faults.fired();
    ASSERT_EQ(qoxernerrors(ctx.get()), 1);
    const qoxerent *e = qoxerget(ctx.get(), 0);
    EXPECT_EQ(e->code_qoxerent, QOXER_INIT);
    // The first allocation holds the argument array and the next three hold the texts. Failing
    // call 1 or 2 leaves no argument, call 3 leaves "first", call 4 leaves "first" and "second",
    // and at n = 5 nothing fails and all three are there.
    const int32_t expected_args = !fired ? 3 : n == 1 ? 0 : static_cast<int32_t>(n - 2);
    EXPECT_EQ(e->nargs_qoxerent, expected_args) << "failing call " << n;
    const char *names[] = {"first", "second", "third"};
    for (int32_t i = 0; i < e->nargs_qoxerent; ++i) EXPECT_STREQ(e->args_qoxerent[i], names[i]);
    qoxerclear(ctx.get());
    EXPECT_EQ(faults.live_blocks(), 0u);
    if (!fired) break;
  }
}

TEST(ErrorStackFaults, SaveFailureLeavesEverythingAsItWas) {
  // A save makes two allocations. Failing the second must also release the first, which the count
  // of live blocks shows.
  for (long n = 1; n <= 2; ++n) {
    auto ctx = make_context();
    qoxer0push(ctx.get(), 5);
    qo::test::SysAllocFaults faults;
    faults.fail_at(n);
    EXPECT_EQ(qoxersavestack(ctx.get()), QOXER_SAVE);
    EXPECT_EQ(ctx->erdepth_qoxctx, 1);
    // The failure is reported on the stack that was to be saved, so the old entry stays and
    // QOXER_SAVE is added above it.
    EXPECT_EQ(codes(ctx.get()), (std::vector<uint32_t>{5, QOXER_SAVE}));
    EXPECT_EQ(faults.live_blocks(), 0u);
  }
}

}  // namespace

// Status objects and their routing: defaults, recording callbacks, the
// registration's lifetime, and the error stack shown line by line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/fault_context.h"
#include "support/fault_hooks.h"
#include "support/os_faults.h"

namespace {

using qo::test::ContextPtr;
using qo::test::make_context;

// What the recording callbacks received, and what they answer.
struct Recorder {
  std::vector<std::string> texts;
  // Kept to compare addresses, which shows whether the callback got the caller's own pointer or a
  // copy of the text.
  std::vector<const char *> pointers;
  int32_t answer = 0;
  // Run inside the callback, after recording.
  void (*during)(qoxctx *ctx, Recorder *r) = nullptr;
  int calls = 0;
};

// One function serves as both message and confirmation callback, since the two have the same
// signature. It finds its Recorder through the user word of the status object, so the Recorder has
// to live as long as calls can reach that object.
int32_t record(qoxctx *ctx, qoxst *st, const char *text) {
  auto *r = reinterpret_cast<Recorder *>(st->user_qoxst);
  // A std::string must not be built from a null pointer, so null is noted as a readable text.
  r->texts.emplace_back(text ? text : "(null)");
  r->pointers.push_back(text);
  ++r->calls;
  if (r->during) r->during(ctx, r);
  return r->answer;
}

// The caller owns the returned object and must destroy it; registering it later does not change
// that.
qoxst *make_recorder(qoxctx *ctx, Recorder *r) {
  const qoxstattr a = {QOXSTATTR_MSG | QOXSTATTR_CFM | QOXSTATTR_USER, record, record,
                       reinterpret_cast<uintptr_t>(r)};
  return qoxstcreate(ctx, &a);
}

// A failed assertion returns from this helper and not from the test that called it, so the test
// goes on.
void register_object(qoxctx *ctx, qoxst *st) {
  const qoxioattr io = {QOXIOATTR_ST, st};
  ASSERT_EQ(qoxioset(ctx, &io), 0u);
}

qoxst *registered(qoxctx *ctx) {
  qoxioattr io = {QOXIOATTR_ST, nullptr};
  // The result is ignored because it is the newest code on the error stack and says little about
  // this call. With nothing registered the field comes back null.
  qoxioget(ctx, &io);
  return io.st_qoxioattr;
}

class Status : public ::testing::Test {
 protected:
  ContextPtr ctx_ = make_context();
};

TEST_F(Status, CreationTakesTheSelectedFieldsAndDefaultsForTheRest) {
  struct Case {
    uint32_t mask;
    bool msg, cfm, user;
  };
  const Case cases[] = {
      {0, false, false, false},
      {QOXSTATTR_MSG, true, false, false},
      {QOXSTATTR_CFM | QOXSTATTR_USER, false, true, true},
      {QOXSTATTR_MSG | QOXSTATTR_CFM | QOXSTATTR_USER, true, true, true},
  };
  for (const Case &c : cases) {
    // The block holds both callbacks and 42 in each round, so the mask alone decides which of them
    // reach the object. Unselected fields get the default callbacks and a user word of 0.
    const qoxstattr a = {c.mask, record, record, 42};
    qoxst *st = qoxstcreate(ctx_.get(), &a);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->msg_qoxst, c.msg ? record : qoxstdmessage) << c.mask;
    EXPECT_EQ(st->cfm_qoxst, c.cfm ? record : qoxstdconfirm) << c.mask;
    EXPECT_EQ(st->user_qoxst, c.user ? 42u : 0u) << c.mask;
    qoxstdestroy(ctx_.get(), st);
  }
  qoxst *st = qoxstcreate(ctx_.get(), nullptr);  // a null block selects nothing
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->msg_qoxst, qoxstdmessage);
  EXPECT_EQ(st->cfm_qoxst, qoxstdconfirm);
  EXPECT_EQ(st->user_qoxst, 0u);
  qoxstdestroy(ctx_.get(), st);
}

TEST_F(Status, SetAndGetTouchOnlyTheSelectedFields) {
  Recorder r;
  qoxst *st = qoxstcreate(ctx_.get(), nullptr);
  // The block also names a message callback, but its bit is clear, so the object must keep the
  // default one.
  const qoxstattr set = {QOXSTATTR_CFM | QOXSTATTR_USER, record, record, 7};
  EXPECT_EQ(qoxstset(ctx_.get(), st, &set), 0u);
  EXPECT_EQ(st->msg_qoxst, qoxstdmessage);
  qoxstattr get = {QOXSTATTR_CFM | QOXSTATTR_USER, nullptr, nullptr, 0};
  EXPECT_EQ(qoxstget(ctx_.get(), st, &get), 0u);
  // The bit for the message callback is clear, so its field keeps the null it had before the call.
  EXPECT_EQ(get.msg_qoxstattr, nullptr);
  EXPECT_EQ(get.cfm_qoxstattr, record);
  EXPECT_EQ(get.user_qoxstattr, 7u);
  EXPECT_EQ(qoxstset(ctx_.get(), st, nullptr), 0u);
  EXPECT_EQ(qoxstget(ctx_.get(), st, nullptr), 0u);
  qoxstdestroy(ctx_.get(), st);
}

// With nothing registered, both routing calls fall through to the defaults. The defaults also
// accept a null status object, and none of these calls leaves an error behind.
TEST_F(Status, WithoutARegisteredObjectTheDefaultsShowNothingAndAnswerNo) {
  EXPECT_EQ(registered(ctx_.get()), nullptr);
  EXPECT_EQ(qoxiomessage(ctx_.get(), "hello"), 0);
  EXPECT_EQ(qoxioconfirm(ctx_.get(), "continue?"), 0);
  EXPECT_EQ(qoxstdmessage(ctx_.get(), nullptr, "x"), 0);
  EXPECT_EQ(qoxstdconfirm(ctx_.get(), nullptr, "x"), 0);
  EXPECT_EQ(qoxernerrors(ctx_.get()), 0);
}

TEST_F(Status, StandardStreamsThatCouldNotBeMadeShowNothingAndPushNothing) {
  // The real streams are set aside and put back at the end, so that the context still has them
  // when it is destroyed. The checks between are of the kind that lets the test continue, so the
  // restore is reached even if one fails.
  sqobstream *out = ctx_->stdout_qoxctx;
  sqobstream *in = ctx_->stdin_qoxctx;
  ctx_->stdout_qoxctx = nullptr;
  ctx_->stdin_qoxctx = nullptr;
  EXPECT_EQ(qoxiomessage(ctx_.get(), "hello"), 0);
  EXPECT_EQ(qoxioconfirm(ctx_.get(), "continue?"), 0);
  EXPECT_EQ(qoxernerrors(ctx_.get()), 0);
  ctx_->stdout_qoxctx = out;
  ctx_->stdin_qoxctx = in;
}

TEST_F(Status, RoutedCallbacksGetTheTextUnchangedAndTheirResultComesBack) {
  Recorder r;
  qoxst *st = make_recorder(ctx_.get(), &r);
  register_object(ctx_.get(), st);
  EXPECT_EQ(registered(ctx_.get()), st);
  // Texts are data: a format directive reaches the callback as it is.
  const char *text = "50% done %s %n %x";
  r.answer = 1;
  EXPECT_EQ(qoxioconfirm(ctx_.get(), text), 1);
  // The value 77 is neither yes nor no, which shows that the callback's answer is passed back as
  // it is.
  r.answer = 77;
  EXPECT_EQ(qoxiomessage(ctx_.get(), text), 77);
  EXPECT_EQ(r.texts, (std::vector<std::string>{text, text}));
  // Equal pointers mean that the text went through without being copied or formatted.
  EXPECT_EQ(r.pointers, (std::vector<const char *>{text, text}));
  qoxstdestroy(ctx_.get(), st);
}

TEST_F(Status, NullObjectsAndNullCallbacksBehaveAsTheDefaults) {
  EXPECT_EQ(qoxstmessage(ctx_.get(), nullptr, "m"), 0);
  EXPECT_EQ(qoxstconfirm(ctx_.get(), nullptr, "c"), 0);
  const qoxstattr a = {QOXSTATTR_MSG | QOXSTATTR_CFM, nullptr, nullptr, 0};
  qoxst *st = qoxstcreate(ctx_.get(), &a);
  ASSERT_NE(st, nullptr);
  // The null callback is stored as it was given, so the fall back to the default behaviour happens
  // at the call and not at creation.
  EXPECT_EQ(st->msg_qoxst, nullptr);
  register_object(ctx_.get(), st);
  EXPECT_EQ(qoxiomessage(ctx_.get(), "m"), 0);
  EXPECT_EQ(qoxioconfirm(ctx_.get(), "c"), 0);
  qoxstdestroy(ctx_.get(), st);
}

TEST_F(Status, SettingTwiceReplacesWithoutDestroyingAndNullRemoves) {
  // Declared before the context so that it is destroyed after it: the context allocates and frees
  // through these hooks to the very end.
  qo::test::FaultHooks hooks;
  const qoxattr ca = hooks.attr();
  ContextPtr ctx(qoxcreate(&ca));
  Recorder r1, r2;
  qoxst *a = make_recorder(ctx.get(), &r1);
  qoxst *b = make_recorder(ctx.get(), &r2);
  register_object(ctx.get(), a);
  register_object(ctx.get(), b);
  EXPECT_TRUE(hooks.owns(a));  // the first object is still the caller's
  qoxiomessage(ctx.get(), "to b");
  EXPECT_EQ(r1.calls, 0);
  EXPECT_EQ(r2.calls, 1);
  // A set bit with a null object removes the registration, and the key disappears from the
  // property registry as well.
  const qoxioattr none = {QOXIOATTR_ST, nullptr};
  EXPECT_EQ(qoxioset(ctx.get(), &none), 0u);
  EXPECT_EQ(registered(ctx.get()), nullptr);
  EXPECT_EQ(qoxprexists(ctx.get(), QOXIO_KEY), 0);
  qoxiomessage(ctx.get(), "to nobody");
  EXPECT_EQ(r2.calls, 1);
  // A clear bit, or no block, changes nothing.
  register_object(ctx.get(), a);
  // The block names b but selects nothing, so a must stay registered.
  const qoxioattr nothing = {0, b};
  EXPECT_EQ(qoxioset(ctx.get(), &nothing), 0u);
  EXPECT_EQ(qoxioset(ctx.get(), nullptr), 0u);
  EXPECT_EQ(registered(ctx.get()), a);
  qoxstdestroy(ctx.get(), a);
  qoxstdestroy(ctx.get(), b);
  EXPECT_EQ(hooks.double_frees(), 0);
}

// Destroying a status object also has to clear its registration, or the next message would be
// routed through freed memory. This holds for the registered object alone; destroying another one
// must not remove it.
TEST_F(Status, DestroyingTheRegisteredObjectRemovesTheRegistration) {
  Recorder r;
  qoxst *st = make_recorder(ctx_.get(), &r);
  register_object(ctx_.get(), st);
  qoxstdestroy(ctx_.get(), st);
  EXPECT_EQ(qoxprexists(ctx_.get(), QOXIO_KEY), 0);
  // Under the sanitizers a call through the freed object would be caught.
  EXPECT_EQ(qoxiomessage(ctx_.get(), "after"), 0);
  EXPECT_EQ(qoxioconfirm(ctx_.get(), "after"), 0);
  EXPECT_EQ(r.calls, 0);
  // An object that is not the registered one leaves the registration be.
  Recorder r2;
  qoxst *kept = make_recorder(ctx_.get(), &r2);
  qoxst *other = make_recorder(ctx_.get(), &r2);
  register_object(ctx_.get(), kept);
  qoxstdestroy(ctx_.get(), other);
  EXPECT_EQ(registered(ctx_.get()), kept);
  qoxstdestroy(ctx_.get(), kept);
}

// These calls return the newest code on the error stack, not a result of their own. With QOL_RANGE
// already there, a get or a destroy that succeeds returns QOL_RANGE too, so a caller who wants to
// judge one call has to start with an empty stack.
TEST_F(Status, DestroyAndGetReturnTheNewestCodeEvenWhenItIsOlder) {
  qoxst *st = qoxstcreate(ctx_.get(), nullptr);
  EXPECT_EQ(qoxstdestroy(ctx_.get(), nullptr), 0u);
  qoxioattr io = {QOXIOATTR_ST, nullptr};
  EXPECT_EQ(qoxioget(ctx_.get(), &io), 0u);
  qoxer0push(ctx_.get(), QOL_RANGE);
  EXPECT_EQ(qoxioget(ctx_.get(), &io), QOL_RANGE);
  EXPECT_EQ(qoxioget(ctx_.get(), nullptr), QOL_RANGE);
  EXPECT_EQ(qoxstdestroy(ctx_.get(), st), QOL_RANGE);
  EXPECT_EQ(qoxernerrors(ctx_.get()), 1);
}

// The context's standard streams swapped for files, so that the defaults'
// writes and reads can be seen.
class StatusOverFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    out_name_ = dir_.file("out");
    in_name_ = dir_.file("in");
    // Both original streams are remembered before anything is swapped, because TearDown compares
    // against them and puts them back.
    saved_out_ = ctx_->stdout_qoxctx;
    saved_in_ = ctx_->stdin_qoxctx;
    ctx_->stdout_qoxctx = sqobopen(ctx_.get(), out_name_.c_str(), "w");
    ASSERT_NE(ctx_->stdout_qoxctx, nullptr);
  }
  // The file streams are destroyed before the originals return. Input is replaced by answer_with
  // alone, so the comparison keeps a test without answers from destroying the context's own input
  // stream.
  void TearDown() override {
    sqobdestroy(ctx_.get(), ctx_->stdout_qoxctx);
    if (ctx_->stdin_qoxctx != saved_in_) sqobdestroy(ctx_.get(), ctx_->stdin_qoxctx);
    ctx_->stdout_qoxctx = saved_out_;
    ctx_->stdin_qoxctx = saved_in_;
  }
  void answer_with(const std::string &input) {
    if (ctx_->stdin_qoxctx != saved_in_) sqobdestroy(ctx_.get(), ctx_->stdin_qoxctx);
    // The file is closed at the end of this statement, before it is opened for reading, and binary
    // mode keeps line ends as they are written. Earlier input is overwritten, so a new answer
    // starts on a fresh file.
    std::ofstream(in_name_, std::ios::binary) << input;
    ctx_->stdin_qoxctx = sqobopen(ctx_.get(), in_name_.c_str(), "r");
    ASSERT_NE(ctx_->stdin_qoxctx, nullptr);
  }
  std::string written() {
    // The stream may still hold text in its buffer, and the file read below would miss that
    // without the flush.
    sqobflush(ctx_.get(), ctx_->stdout_qoxctx);
    std::ifstream f(out_name_, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  qo::test::TempDir dir_;
  ContextPtr ctx_ = make_context();
  std::string out_name_, in_name_;
  sqobstream *saved_out_ = nullptr;
  sqobstream *saved_in_ = nullptr;
};

TEST_F(StatusOverFiles, TheDefaultMessageWritesTheTextAsItStands) {
  EXPECT_EQ(qoxiomessage(ctx_.get(), "100% %s%n\n"), 0);
  // A null text adds nothing to the output, as the comparison below shows.
  EXPECT_EQ(qoxiomessage(ctx_.get(), nullptr), 0);
  EXPECT_EQ(written(), "100% %s%n\n");
}

TEST_F(StatusOverFiles, TheDefaultConfirmationReadsOneShortLine) {
  struct Case {
    const char *input;
    int32_t answer;
  };
  // The first character read decides, in either case: "Yes" counts, while a leading space, an
  // empty line and the end of the input are all a no. In the row of many n's the "y" at the end
  // changes nothing.
  const Case cases[] = {
      {"y\n", 1},
      {"Yes\n", 1},
      {"yes", 1},
      {"n\n", 0},
      {"\n", 0},
      {"", 0},
      {" y\n", 0},
      {"nnnnnnnnnnnnnnnnnnnnnnnnny\n", 0},
      {"yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\n", 1},
  };
  for (const Case &c : cases) {
    // The input is reopened for this row, so what a long line left unread cannot become the next
    // answer.
    answer_with(c.input);
    EXPECT_EQ(qoxioconfirm(ctx_.get(), "Go?"), c.answer) << '"' << c.input << '"';
  }
  std::string expected;
  // The prompt is the text followed by " [y/n]: " with no line end, written once for each question
  // whatever the answer was.
  for (size_t i = 0; i < std::size(cases); ++i) expected += "Go? [y/n]: ";
  EXPECT_EQ(written(), expected);
}

TEST_F(StatusOverFiles, AnAnswerReadsAtMostNineteenCharacters) {
  // The first read takes 19 characters; the rest of the line is the next
  // answer.
  answer_with(std::string(19, 'n') + "y\n");
  // The first read stops after the 19 n's and leaves "y" and the line end in the stream. The
  // second question finds them and takes them as a yes.
  EXPECT_EQ(qoxstdconfirm(ctx_.get(), nullptr, "a"), 0);
  EXPECT_EQ(qoxstdconfirm(ctx_.get(), nullptr, "b"), 1);
}

// qoxioperrors.

class ShowErrors : public ::testing::Test {
 protected:
  // The recorder is registered for all tests of this fixture, so the lines that qoxioperrors would
  // show arrive in r_.texts.
  void SetUp() override {
    st_ = make_recorder(ctx_.get(), &r_);
    register_object(ctx_.get(), st_);
  }
  void TearDown() override { qoxstdestroy(ctx_.get(), st_); }

  ContextPtr ctx_ = make_context();
  Recorder r_;
  qoxst *st_ = nullptr;
};

TEST_F(ShowErrors, EntriesGoOldestFirstOneLineEachAndClearEmptiesTheStack) {
  qoxer1push(ctx_.get(), QOXRM_INIT, "error stack size");
  qoxer0push(ctx_.get(), QOL_NOMEM);
  qoxioperrors(ctx_.get(), 0);
  const std::vector<std::string> lines = {"ERROR: qoxrm 2  error stack size\n", "ERROR: qolaa 1\n"};
  EXPECT_EQ(r_.texts, lines);
  EXPECT_EQ(qoxernerrors(ctx_.get()), 2);
  // The texts are emptied but the call counter is not, so the last check expects 2 + 2 + 0 = 4
  // calls.
  r_.texts.clear();
  qoxioperrors(ctx_.get(), 1);
  EXPECT_EQ(r_.texts, lines);
  EXPECT_EQ(qoxernerrors(ctx_.get()), 0);
  qoxioperrors(ctx_.get(), 1);  // an empty stack: no call
  EXPECT_EQ(r_.calls, 4);
}

TEST_F(ShowErrors, ArgumentsAreDataAndTheLongestLineIsEightyCharacters) {
  const std::string arg = "%s%n" + std::string(300, 'x');
  qoxer1push(ctx_.get(), QOXRM_INIT, arg.c_str());
  qoxioperrors(ctx_.get(), 0);
  ASSERT_EQ(r_.texts.size(), 1u);
  // The line is 7 characters of "ERROR: ", 9 of "qoxrm 2" with its two spaces, 63 of the argument
  // and a line end, 80 in all. The format directives at the start of the argument appear as plain
  // characters.
  const std::string expected = "ERROR: qoxrm 2  " + arg.substr(0, 63) + "\n";
  EXPECT_EQ(r_.texts[0], expected);
  EXPECT_EQ(r_.texts[0].size(), 80u);
}

// A formatter that fills its whole buffer and never terminates the text.
int32_t fill_everything(qoxctx *, const qoxerent *, char *buf, int32_t size, int32_t *truncated) {
  // Every byte is overwritten, so there is no NUL, and the returned size claims the whole buffer
  // as used.
  std::memset(buf, 'z', static_cast<size_t>(size));
  *truncated = 1;
  return size;
}

TEST_F(ShowErrors, AFormatterThatFillsItsBufferIsCutInsideTheLine) {
  // The error stack size of 0 in this block has no effect, since the mask selects the formatter
  // alone.
  const qoxattr set = {QOXATTR_ERFMT, 0, fill_everything};
  qoxset(ctx_.get(), &set);
  qoxer0push(ctx_.get(), QOL_NOMEM);
  qoxioperrors(ctx_.get(), 0);
  ASSERT_EQ(r_.texts.size(), 1u);
  // The prefix takes 7 characters and the line end 1, so 72 are left of the 80. The caller has to
  // end the text itself, as the formatter did not.
  EXPECT_EQ(r_.texts[0], "ERROR: " + std::string(72, 'z') + "\n");
}

TEST_F(ShowErrors, ACallbackThatPushesSeesOnlyTheEntriesPresentAtTheCall) {
  struct Case {
    int entries;  // before the call; the stack holds 5
    int calls;
  };
  // With 3 entries the two pushes of the first callback fill the stack of 5, and later pushes drop
  // the oldest. With 5 entries the first push already does so. The number of calls stays that of
  // the entries at the start, although the entries move during the walk, so just the first line is
  // checked by its text.
  const Case cases[] = {{3, 3}, {5, 5}, {1, 1}};
  for (const Case &c : cases) {
    qoxerclear(ctx_.get());
    // This resets the callback, the counter and the texts of the row before, so the callback has
    // to be set after it.
    r_ = Recorder{};
    for (int i = 0; i < c.entries; ++i) qoxer0push(ctx_.get(), qoxidencode("qotst", i + 1));
    r_.during = [](qoxctx *ctx, Recorder *) {
      qoxer0push(ctx, QOL_RANGE);
      qoxer0push(ctx, QOL_LOCKED);
    };
    qoxioperrors(ctx_.get(), 0);
    EXPECT_EQ(r_.calls, c.calls) << c.entries;
    EXPECT_EQ(r_.texts.front(), "ERROR: qotst 1\n") << c.entries;
  }
  // With the stack not full, the entries keep their places: all three lines
  // are the original ones.
  qoxerclear(ctx_.get());
  r_ = Recorder{};
  for (int i = 0; i < 2; ++i) qoxer0push(ctx_.get(), qoxidencode("qotst", i + 1));
  // Two entries and one push for each of the two callbacks make four, below the size of 5, so
  // nothing is dropped and the lines are the original ones.
  r_.during = [](qoxctx *ctx, Recorder *) { qoxer0push(ctx, QOL_RANGE); };
  qoxioperrors(ctx_.get(), 1);
  EXPECT_EQ(r_.texts, (std::vector<std::string>{"ERROR: qotst 1\n", "ERROR: qotst 2\n"}));
  // Clearing at the end also removes the entries that the callbacks pushed during the walk.
  EXPECT_EQ(qoxernerrors(ctx_.get()), 0);
}

TEST_F(ShowErrors, ACallbackThatClearsTheStackEndsTheWalk) {
  for (int i = 0; i < 4; ++i) qoxer0push(ctx_.get(), QOL_NOMEM);
  // Three of the four entries are still to be shown when the stack becomes empty, so the walk has
  // to notice that an entry is gone and stop.
  r_.during = [](qoxctx *ctx, Recorder *) { qoxerclear(ctx); };
  qoxioperrors(ctx_.get(), 1);
  EXPECT_EQ(r_.calls, 1);
}

// Allocation failure.

class StatusFaults : public qo::test::FaultContextTest {};

TEST_F(StatusFaults, CreationFailsCleanlyAtEveryAllocation) {
  // Allocation n fails in round n, until a creation succeeds because it needs fewer than n
  // allocations.
  for (long n = 1;; ++n) {
    // An empty stack makes sure that the code checked below comes from this round.
    qoxerclear(ctx_);
    hooks_.fail_at(n, qo::test::FaultMode::kOnce);
    qoxst *st = qoxstcreate(ctx_, nullptr);
    hooks_.disarm();
    if (st) {
      // Success in the first round would mean that no allocation went through the hooks and that
      // the test had checked nothing.
      ASSERT_GT(n, 1) << "the sweep never failed an allocation";
      qoxstdestroy(ctx_, st);
      break;
    }
    EXPECT_EQ(qoxercode(ctx_), QOXNM_ALLOC) << n;
    // A failed creation must have given back what it had already allocated, so the count returns
    // to its base value.
    EXPECT_EQ(hooks_.live_blocks(), base_blocks_) << n;
  }
  // A caller's hook that fails silently is reported all the same.
  hooks_.set_push_on_failure(false);
  qoxerclear(ctx_);
  // The hook now returns null without pushing an error, so the code found below must have been
  // pushed by the library itself.
  hooks_.fail_at(1, qo::test::FaultMode::kOnce);
  EXPECT_EQ(qoxstcreate(ctx_, nullptr), nullptr);
  hooks_.disarm();
  EXPECT_EQ(qoxercode(ctx_), QOXNM_ALLOC);
}

TEST_F(StatusFaults, RegisteringAllocatesNothingThroughTheHooks) {
  qoxst *st = qoxstcreate(ctx_, nullptr);
  // From here on an allocation through the hooks would fail and be noted, so fired() staying false
  // shows that registering, reading back and sending a message made none.
  hooks_.fail_at(1, qo::test::FaultMode::kFromThenOn);
  register_object(ctx_, st);
  EXPECT_EQ(registered(ctx_), st);
  EXPECT_EQ(qoxiomessage(ctx_, "m"), 0);
  EXPECT_FALSE(hooks_.fired());
  hooks_.disarm();
  qoxstdestroy(ctx_, st);
}

TEST_F(StatusFaults, ARegistryThatCannotGrowReturnsTheNewestCode) {
  // Fill the registry to its capacity, so that the status object's key
  // needs the array to grow.
  for (int32_t k = 1; ctx_->prcount_qoxctx < ctx_->prcap_qoxctx; ++k)
    ASSERT_EQ(qoxprset(ctx_, qoxidencode("qotst", static_cast<uint32_t>(k)), 1, nullptr), 0u);
  // Created before the faults start, so that the failure can come from the registry alone.
  qoxst *st = qoxstcreate(ctx_, nullptr);
  uint32_t code = 0;
  // Kept outside the block because the fault object is gone by the time of the check.
  bool fired = false;
  {
    qo::test::OsFaults os;
    // All three allocation calls fail with ENOMEM, so the test does not depend on which of them
    // the registry uses to grow.
    os.fail_at(1, qo::test::FaultMode::kFromThenOn,
               {qo::test::OsCall::realloc, qo::test::OsCall::malloc, qo::test::OsCall::calloc},
               ENOMEM);
    const qoxioattr io = {QOXIOATTR_ST, st};
    code = qoxioset(ctx_, &io);
    fired = os.fired();
  }
  ASSERT_TRUE(fired) << "the registry grows through the table of system calls";
  EXPECT_EQ(code, QOXPR_GROW);
  // The failed registration leaves nothing behind, and the object still belongs to the test, which
  // destroys it.
  EXPECT_EQ(registered(ctx_), nullptr);
  qoxstdestroy(ctx_, st);
}

}  // namespace

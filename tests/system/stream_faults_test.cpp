// Streams reach the file system only through the table of platform/os.h:
// stdio's own reads, writes, seeks and closes included.  Each case fails one
// entry of the table at the moment a stream call needs it and checks the
// code the call reports, that the stack names it, and that no descriptor or
// block is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "qo20w32.h"
#include "support/context.h"
#include "support/fault_hooks.h"
#include "support/file_faults.h"
#include "support/os_faults.h"

namespace {

using qo::test::FaultHooks;
using qo::test::FaultMode;
using qo::test::OsCall;
using qo::test::OsFaults;
using qo::test::TempDir;

// Runs a table of cases through one parameterised test. Each case prepares its file, calls arm()
// directly before the stream call that is to be hit, and hands back the result of that call. The
// test supplies arm() through OsFaults, then compares the result and the error stack with the
// expected code, and the descriptors and blocks with counts taken before the run. A case therefore
// has to destroy any stream it opened, even after the failure. A separate test mixes stdio and
// library output on one stream.
struct StreamFaultCase {
  const char *name;
  OsCall call;
  int err;
  uint32_t code;
  // Runs the stream calls in dir; arm() makes the next call of the entry
  // fail.  Returns what the call that met the failure returned.
  std::function<uint32_t(qoxctx *, const TempDir &, const std::function<void()> &arm)> run;
};

// googletest finds this overload when it prints a parameter; without it the output would be the
// raw bytes of the struct.
void PrintTo(const StreamFaultCase &c, std::ostream *os) { *os << c.name; }

void put_file(const std::string &path, const std::string &content) {
  // The temporary stream is destroyed at the end of the statement, so the content is written and
  // the descriptor closed before the caller arms a fault.
  std::ofstream(path, std::ios::binary) << content;
}

sqobattr flags_attr(uint32_t flags) { return {SQOBATTR_FLAGS, flags, 0, 0}; }

// Opens a stream, arms the fault, runs one call on it, and destroys it.
template <class F>
uint32_t on_stream(qoxctx *ctx, const std::string &name, uint32_t flags,
                   const std::function<void()> &arm, F call) {
  const sqobattr a = flags_attr(flags);
  sqobstream *s = sqobcreate(ctx, name.c_str(), &a);
  // With no stream, arm() has not run either, so the fired() check of the test fails along with
  // the code.
  if (!s) return 1;
  // Armed only now, so that the calls made while opening the stream cannot use up the fault.
  arm();
  const uint32_t rc = call(s);
  sqobdestroy(ctx, s);
  return rc;
}

const StreamFaultCase kCases[] = {
    {"open", OsCall::open, EACCES, SQOB_OPEN,
     [](qoxctx *ctx, const TempDir &d, const std::function<void()> &arm) -> uint32_t {
       // sqobopen returns a pointer, so a null is turned into the expected code by hand. That the
       // library really reported SQOB_OPEN is proved by the check of the error stack in the test.
       arm();
       return sqobopen(ctx, d.file("f").c_str(), "w") ? 0 : SQOB_OPEN;
     }},
    {"sharing lock", OsCall::flock, EWOULDBLOCK, SQOB_OPEN,
     [](qoxctx *ctx, const TempDir &d, const std::function<void()> &arm) -> uint32_t {
       // The lock is taken on a descriptor that is already open, so this failure has to close it
       // again.
       arm();
       return sqobopen(ctx, d.file("f").c_str(), "a") ? 0 : SQOB_OPEN;
     }},
    {"emptying", OsCall::ftruncate, EIO, SQOB_OPEN,
     [](qoxctx *ctx, const TempDir &d, const std::function<void()> &arm) -> uint32_t {
       // Opening with "w" empties the file through a separate ftruncate, which can fail after the
       // open itself has succeeded.
       put_file(d.file("f"), "kept");
       arm();
       return sqobopen(ctx, d.file("f").c_str(), "w") ? 0 : SQOB_OPEN;
     }},
    {"read", OsCall::read, EIO, SQOB_READ,
     [](qoxctx *ctx, const TempDir &d, const std::function<void()> &arm) {
       put_file(d.file("f"), "some bytes");
       return on_stream(ctx, d.file("f"), 0, arm, [&](sqobstream *s) {
         char buf[8];
         uint32_t n = 0;
         return sqobread(ctx, s, buf, sizeof buf, 1, &n);
       });
     }},
    {"character read", OsCall::read, EIO, SQOB_CGET,
     [](qoxctx *ctx, const TempDir &d, const std::function<void()> &arm) {
       put_file(d.file("f"), "x");
       return on_stream(ctx, d.file("f"), 0, arm, [&](sqobstream *s) {
         char c = 0;
         // The same failing read as in the case above, but reported as SQOB_CGET: the code names
         // the library call, not the table entry that failed.
         return sqobcget(ctx, s, &c);
       });
     }},
    {"write of the buffer before a size", OsCall::write, ENOSPC, SQOB_FSIZE,
     [](qoxctx *ctx, const TempDir &d, const std::function<void()> &arm) {
       return on_stream(ctx, d.file("f"), SQOB_CREATE | SQOB_WRITE, arm, [&](sqobstream *s) {
         // The text stays in the buffer, and sqobfsize has to write it out before it can ask for
         // the size. The failed write therefore surfaces as SQOB_FSIZE.
         sqobsput(ctx, s, "pending");
         uint32_t size = 0;
         return sqobfsize(ctx, s, &size);
       });
     }},
    {"size", OsCall::fstat, EIO, SQOB_FSIZE,
     [](qoxctx *ctx, const TempDir &d, const std::function<void()> &arm) {
       return on_stream(ctx, d.file("f"), SQOB_CREATE | SQOB_WRITE, arm, [&](sqobstream *s) {
         // Nothing is pending here, so the fault is left for fstat itself.
         uint32_t size = 0;
         return sqobfsize(ctx, s, &size);
       });
     }},
    {"position", OsCall::lseek, EIO, SQOB_POSITION,
     [](qoxctx *ctx, const TempDir &d, const std::function<void()> &arm) {
       put_file(d.file("f"), "0123456789");
       return on_stream(ctx, d.file("f"), 0, arm,
                        [&](sqobstream *s) { return sqobposition(ctx, s, 4); });
     }},
    {"close with output pending", OsCall::write, ENOSPC, SQOB_CLOSE,
     [](qoxctx *ctx, const TempDir &d, const std::function<void()> &arm) -> uint32_t {
       const sqobattr a = flags_attr(SQOB_CREATE | SQOB_WRITE);
       sqobstream *s = sqobcreate(ctx, d.file("f").c_str(), &a);
       if (!s || sqobsput(ctx, s, "pending") != 0) return 1;
       arm();
       sqobdestroy(ctx, s);
       // The failure of sqobdestroy is read from the error stack; the buffered text is first
       // written during that call.
       return qoxercode(ctx);
     }},
    {"close", OsCall::close, EIO, SQOB_CLOSE,
     [](qoxctx *ctx, const TempDir &d, const std::function<void()> &arm) -> uint32_t {
       const sqobattr a = flags_attr(SQOB_CREATE | SQOB_WRITE);
       sqobstream *s = sqobcreate(ctx, d.file("f").c_str(), &a);
       if (!s) return 1;
       arm();
       sqobdestroy(ctx, s);
       return qoxercode(ctx);
     }},
    {"existence", OsCall::stat, EACCES, SQOB_STAT,
     [](qoxctx *ctx, const TempDir &d, const std::function<void()> &arm) -> uint32_t {
       arm();
       // A failed stat reads as "does not exist", the same 0 as for a missing file. Only the stack
       // tells the two apart.
       return sqobfexist(ctx, d.file("f").c_str()) == 0 ? qoxercode(ctx) : 1;
     }},
    {"removal", OsCall::unlink, EPERM, SQOB_REMOVE,
     [](qoxctx *ctx, const TempDir &d, const std::function<void()> &arm) {
       put_file(d.file("f"), "x");
       arm();
       return sqobremove(ctx, d.file("f").c_str());
     }},
    {"rename", OsCall::rename, EPERM, SQOB_RENAME,
     [](qoxctx *ctx, const TempDir &d, const std::function<void()> &arm) {
       put_file(d.file("f"), "x");
       arm();
       return sqobrename(ctx, d.file("f").c_str(), d.file("g").c_str());
     }},
    {"copy's write", OsCall::write, ENOSPC, SQOB_SHORTCOPY,
     [](qoxctx *ctx, const TempDir &d, const std::function<void()> &arm) {
       put_file(d.file("f"), std::string(20000, 'c'));
       // Armed after put_file, so the fault is met by the copy and not by the preparation.
       arm();
       return sqobcopy(ctx, d.file("f").c_str(), d.file("g").c_str());
     }},
    {"copy's permissions", OsCall::fchmod, EPERM, SQOB_CHMOD,
     [](qoxctx *ctx, const TempDir &d, const std::function<void()> &arm) {
       put_file(d.file("f"), "x");
       arm();
       return sqobcopy(ctx, d.file("f").c_str(), d.file("g").c_str());
     }},
    {"temporary name", OsCall::mkostemp, EEXIST, SQOB_TMPNAM,
     [](qoxctx *ctx, const TempDir &, const std::function<void()> &arm) {
       // EEXIST is what mkostemp gives when it finds no unused name.
       char buf[SQOB_TMPNAM_SIZE];
       arm();
       return sqobtmpnam(ctx, buf);
     }},
};

class StreamFaults : public testing::TestWithParam<StreamFaultCase> {};

TEST_P(StreamFaults, TheFailingCallReportsItsCodeAndLeavesNothing) {
  const StreamFaultCase &c = GetParam();
  TempDir dir;
  FaultHooks hooks;
  qoxattr ha = hooks.attr();
  qoxctx *ctx = qoxcreate(&ha);
  ASSERT_NE(ctx, nullptr);
  // Both baselines are taken after qoxcreate, so the context's own blocks do not count as leaks.
  const size_t blocks = hooks.live_blocks();
  const int fds = qo::test::open_fds();
  {
    OsFaults os;
    // kOnce lets the clean-up after the failure, such as the close in sqobdestroy, go through
    // normally.
    const uint32_t rc = c.run(ctx, dir, [&] { os.fail_at(1, FaultMode::kOnce, {c.call}, c.err); });
    // Guards against a case that passes without its call ever reaching the armed entry.
    EXPECT_TRUE(os.fired());
    EXPECT_EQ(rc, c.code);
  }
  ASSERT_GT(qoxernerrors(ctx), 0);
  // Read after the case has cleaned up, so destroying the stream must not have pushed a different
  // code on top.
  EXPECT_EQ(qoxercode(ctx), c.code);
  EXPECT_EQ(qo::test::open_fds(), fds);
  EXPECT_EQ(hooks.live_blocks(), blocks);
  qoxdestroy(ctx);
}

// The record's FILE still answers its descriptor, and stdio on it reaches
// the file, while the library's own transfers go through the table.
TEST(StreamFile, TheRecordsFileKeepsItsDescriptor) {
  TempDir dir;
  qo::test::ContextPtr ctx = qo::test::make_context();
  const std::string name = dir.file("f");
  const sqobattr a = flags_attr(SQOB_CREATE | SQOB_WRITE);
  sqobstream *s = sqobcreate(ctx.get(), name.c_str(), &a);
  ASSERT_NE(s, nullptr);
  const int fd = fileno(s->fp_sqobstream);
  ASSERT_GE(fd, 0);
  struct stat by_fd {};
  struct stat by_name {};
  ASSERT_EQ(fstat(fd, &by_fd), 0);
  ASSERT_EQ(stat(name.c_str(), &by_name), 0);
  // Equal inode numbers show that the descriptor behind the FILE is the named file itself.
  EXPECT_EQ(by_fd.st_ino, by_name.st_ino);
  EXPECT_EQ(std::fputs("via stdio", s->fp_sqobstream), 1);
  {
    OsFaults os;
    EXPECT_EQ(sqobsput(ctx.get(), s, " and the library"), 0u);
    sqobdestroy(ctx.get(), s);
    // Both texts share one buffer: the 9 bytes from fputs and the 16 from sqobsput leave in a
    // single write when the stream is destroyed. Bypassing the buffer would raise the count or
    // swap the order of the texts.
    EXPECT_EQ(os.count(OsCall::write), 1);
    EXPECT_EQ(os.count(OsCall::close), 1);
  }
  std::ifstream in(name);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "via stdio and the library");
}

INSTANTIATE_TEST_SUITE_P(OsTable, StreamFaults, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StreamFaultCase> &info) {
                           // googletest accepts only letters, digits and underscores in a test
                           // name, so "copy's write" becomes "copy_s_write". Case names must still
                           // differ after this replacement.
                           std::string n;
                           for (const char *p = info.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

}  // namespace

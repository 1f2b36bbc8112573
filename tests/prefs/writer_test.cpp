// Writing the user file back: the output format, quoting that reads back,
// where and with which permissions the file is written, and a sweep that
// fails every system call of the writer in turn and proves the old file
// survives each one whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "prefs/prefs_support.h"
#include "support/os_faults.h"

namespace {

using qo::test::FaultMode;
using qo::test::OsCall;
using qo::test::OsFaults;
using qo::test::PrefsDirs;

class PrefsWriteTest : public testing::Test {
 protected:
  void TearDown() override { close(); }
  uint16_t open(const std::string &user) {
    files_.set_user(user);
    close();
    return qopopen(ctx_.get(), "P", &p_);
  }
  void close() {
    if (p_) qopclose(p_);
    p_ = nullptr;
  }
  uintptr_t text(const char *s) {
    qoxctx *ctx = ctx_.get();
    const uintptr_t h = ctx->ralloc_qoxctx(ctx, static_cast<uint32_t>(std::strlen(s) + 1));
    std::strcpy(reinterpret_cast<char *>(h), s);  // the default hooks: the handle is the address
    return h;
  }
  void set(const char *key, std::initializer_list<const char *> vs, uint16_t flags) {
    qolp *l = qolpcreate(ctx_.get(), 0, nullptr);
    for (const char *v : vs) qolpinsert(ctx_.get(), l, QOLP_APPEND, text(v));
    ASSERT_EQ(qopset(p_, key, l, flags), 0);
    qolpdestroy(ctx_.get(), l);
  }

  PrefsDirs files_;
  qo::test::ContextPtr ctx_ = qo::test::make_context();
  qopprefs *p_ = nullptr;
};

TEST_F(PrefsWriteTest, OutputFormat) {
  open("Q.z = (1)\n");
  set("a", {"1"}, QOP_PLAIN);
  set("b", {"x", "y z"}, QOP_OWN);
  set("n", {}, QOP_PLAIN);
  ASSERT_EQ(qopwrite(p_), 0);
  EXPECT_EQ(files_.user(), "a = 1\nn = ()\nP.b = \n (x,\n  \"y z\")\nQ.z = 1\n");
}

// Each value is written so that it reads back as itself.
TEST_F(PrefsWriteTest, QuotingReadsBack) {
  struct {
    const char *value;
    const char *written;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"it's", "\"it's\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a-b", "\"a-b\""},
      {"a.b", "\"a.b\""},
      {"a=b", "\"a=b\""},
      {"(a,b)", "\"(a,b)\""},
      {"tab\there", "\"tab\there\""},
      {"two\nlines", "\"two\nlines\""},
      {"a/*b", "\"a/*b\""},
      {"a<<b", "\"a<<b\""},
      {"/*+ hint */", "\"/*+ hint */\""},
      {"a*/b", "a*/b"},
      {"a>>b", "a>>b"},
      {"c:\\dir", "c:\\dir"},
      {"\"\"", "\"\"\"\"\"\""},
      {"end\"", "\"end\"\"\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    open("");
    set("k", {c.value}, QOP_PLAIN);
    set("after", {"1"}, QOP_PLAIN);  // a swallowing value would take it with it
    ASSERT_EQ(qopwrite(p_), 0);
    EXPECT_EQ(files_.user(), std::string("after = 1\nk = ") + c.written + "\n");
    close();
    ASSERT_EQ(qopopen(ctx_.get(), "P", &p_), QOP_GOPEN);
    qolp *out = nullptr;
    ASSERT_EQ(qopget(p_, "k", 0, nullptr, &out), QOP_IN_UPLAIN);
    ASSERT_EQ(out->count_qolp, 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(out->items_qolp[0]), c.value);
    qolpdestroy(ctx_.get(), out);
    EXPECT_EQ(qopget(p_, "after", 0, nullptr, &out), QOP_IN_UPLAIN);
    qolpdestroy(ctx_.get(), out);
  }
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(PrefsWriteTest, PermissionsAndLinks) {
  // A new file is the user's alone, whatever the umask.
  const mode_t old_mask = umask(0);
  open("");
  unlink(files_.user_file().c_str());
  set("a", {"1"}, QOP_PLAIN);
  ASSERT_EQ(qopwrite(p_), 0);
  umask(old_mask);
  EXPECT_EQ(mode_of(files_.user_file()), 0600u);
  // An existing file keeps its bits.
  ASSERT_EQ(chmod(files_.user_file().c_str(), 0640), 0);
  ASSERT_EQ(qopwrite(p_), 0);
  EXPECT_EQ(mode_of(files_.user_file()), 0640u);
  EXPECT_EQ(files_.strays(), 0);

  // A link is followed, relative or absolute, and stays a link.
  qo::test::TempDir elsewhere;
  const std::string real = elsewhere.file("real.xov");
  qo::test::spit(real, "old = 1\n");
  for (const std::string &to :
       {real, std::string("../") + elsewhere.path().filename().string() + "/real.xov"}) {
    SCOPED_TRACE(to);
    unlink(files_.user_file().c_str());
    ASSERT_EQ(symlink(to.c_str(), files_.user_file().c_str()), 0);
    close();
    ASSERT_EQ(qopopen(ctx_.get(), "P", &p_), QOP_GOPEN);
    set("b", {"2"}, QOP_PLAIN);
    ASSERT_EQ(qopwrite(p_), 0);
    struct stat st;
    ASSERT_EQ(lstat(files_.user_file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(qo::test::slurp(real), "b = 2\nold = 1\n");
    qo::test::spit(real, "old = 1\n");
  }
}

TEST_F(PrefsWriteTest, RefusesWhatCannotBeWritten) {
  open("a = 1\n");
  {
    // An existing file this process may not write (as root, access is the
    // only one to say so).
    OsFaults os;
    os.fail_at(1, FaultMode::kFromThenOn, {OsCall::access}, EACCES);
    EXPECT_EQ(qopwrite(p_), QOP_UOPEN);
  }
  EXPECT_EQ(files_.user(), "a = 1\n");
  {
    qo::test::ScopedEnv u("QO_UPREFS", nullptr);
    EXPECT_EQ(qopwrite(p_), QOP_UOPEN);
  }
  {
    qo::test::ScopedEnv u("QO_UPREFS", "/nonexistent-dir/for/prefs");
    EXPECT_EQ(qopwrite(p_), QOP_UOPEN);
  }
}

// The name is built in the same room for reading and writing: a directory
// long enough to pass a smaller writing buffer is read and written alike.
TEST_F(PrefsWriteTest, LongDirectoryReadAndWritten) {
  std::string dir = files_.user_dir();
  while (dir.size() < 480) {
    dir += "/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  }
  qo::test::spit(dir + "/qouprefs.xov", "a = 1\n");
  qo::test::ScopedEnv u("QO_UPREFS", dir.c_str());
  close();
  ASSERT_EQ(qopopen(ctx_.get(), "P", &p_), QOP_GOPEN);
  set("b", {"2"}, QOP_PLAIN);
  EXPECT_EQ(qopwrite(p_), 0);
  EXPECT_EQ(qo::test::slurp(dir + "/qouprefs.xov"), "a = 1\nb = 2\n");
}

int open_fds() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++n;
  return n;
}

// Every system call of the writer fails in turn, once and from then on
// (all but the unlink that cleans up after a failure, which nothing could
// make up for).
// Before the rename the old file must read back byte for byte; after it
// (the directory's open or sync) the new file must be whole.  Nothing is
// left behind: no temporary file, no descriptor.
TEST_F(PrefsWriteTest, IoSweepKeepsOldFile) {
  std::string old;
  for (int i = 0; old.size() < 150000; ++i) old += "key" + std::to_string(i) + " = (a, b)\n";
  open(old);
  set("changed", {"yes"}, QOP_PLAIN);
  const std::initializer_list<OsCall> calls = {
      OsCall::lstat,  OsCall::readlink, OsCall::access, OsCall::mkostemp, OsCall::write,
      OsCall::fchmod, OsCall::fsync,    OsCall::close,  OsCall::rename,   OsCall::open};
  // The new file, as a write that succeeds makes it.
  ASSERT_EQ(qopwrite(p_), 0);
  const std::string fresh = files_.user();
  ASSERT_NE(fresh, old);
  const int fds = open_fds();
  for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn}) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << (mode == FaultMode::kOnce ? "once " : "on ") << n);
      files_.set_user(old);
      uint16_t r;
      bool fired;
      {
        OsFaults os;
        os.fail_at(n, mode, calls, EIO);
        r = qopwrite(p_);
        fired = os.fired();
      }
      EXPECT_EQ(files_.strays(), 0);
      EXPECT_EQ(open_fds(), fds);
      const std::string now = files_.user();
      if (!fired) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(now, fresh);
        // lstat, access, mkostemp, three writes, fchmod, fsync, close,
        // rename, and the directory's open, fsync and close.
        if (mode == FaultMode::kOnce) {
          EXPECT_EQ(n, 14);
        }
        break;
      }
      if (now == old) {
        EXPECT_EQ(r, QOP_UOPEN);
      } else {
        // Only the directory's sync can fail once the new file is in place.
        EXPECT_EQ(now, fresh);
      }
      ASSERT_LT(n, 200);
    }
  }
}

}  // namespace

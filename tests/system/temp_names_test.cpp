// The temporary directory from "TMP" and generated names: the separator
// rule on whole characters, the buffer size rule, and names claimed by
// exclusive creation so that a planted file or link is skipped.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "system_fixture.h"

namespace {

using qo::test::FaultMode;
using qo::test::FileFaults;
using qo::test::kCallOpen;
using qo::test::ScopedEnv;

class TempNames : public qo::test::SystemTest {
 protected:
  void TearDown() override {
    sqofdestroy(ctx_, set_);
    SystemTest::TearDown();
  }
  std::string tmpdir(const char *tmp, const char *charset = "ISO-8859-1") {
    ScopedEnv cs("QO_CHARSET", charset);
    ScopedEnv env("TMP", tmp);
    auto ctx = qo::test::make_context();
    char buf[512];
    EXPECT_EQ(sqoftmpdir(ctx.get(), buf, sizeof buf), 0u);
    return buf;
  }
  // The eight digits of a name for counter value seq.
  static std::string digits(unsigned seq) {
    char d[9];
    std::snprintf(d, sizeof d, "%03u%05u", seq, static_cast<unsigned>(getpid()) & 0xFFFFu);
    return d;
  }
  sqofset *set_ = nullptr;
};

TEST_F(TempNames, DirectoryEndsWithTheSeparator) {
  EXPECT_EQ(tmpdir(nullptr), "");
  EXPECT_EQ(tmpdir(""), "");
  EXPECT_EQ(tmpdir("/tmp"), "/tmp/");
  EXPECT_EQ(tmpdir("/tmp/"), "/tmp/");
  EXPECT_EQ(tmpdir("rel"), "rel/");
  EXPECT_EQ(tmpdir("D:"), "D:/");            // a colon is an ordinary character here
  EXPECT_EQ(tmpdir("C:\\T\\"), "C:\\T\\/");  // and so is a backslash
  EXPECT_EQ(tmpdir("/t\xC3\xA9"), "/t\xC3\xA9/");
  EXPECT_EQ(tmpdir("/t\xC3\xA9", "UTF-8"), "/t\xC3\xA9/");
}

// In a shift-sensitive set the byte '/' can be the second byte of a
// double-byte character; only a whole '/' counts.
TEST_F(TempNames, OnlyAWholeCharacterCountsAsTheSeparator) {
  EXPECT_EQ(tmpdir("/a\x0E\x21\x2F", "X-SHIFT-TEST"), "/a\x0E\x21\x2F/");
  EXPECT_EQ(tmpdir("/a\x0E\x21\x22\x0F/", "X-SHIFT-TEST"), "/a\x0E\x21\x22\x0F/");
}

TEST_F(TempNames, DirectoryThatDoesNotFitIsReturnedNotPushed) {
  ScopedEnv env("TMP", "/abc");
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  const int32_t before = nerrors();
  EXPECT_EQ(sqoftmpdir(ctx_, buf, 5), SQOF_TMPDIRLEN);  // "/abc/" and its NUL need 6
  EXPECT_EQ(nerrors(), before);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(sqoftmpdir(ctx_, buf, 0), SQOF_TMPDIRLEN);
  EXPECT_EQ(sqoftmpdir(ctx_, buf, 6), 0u);
  EXPECT_STREQ(buf, "/abc/");
  EXPECT_EQ(sqoftmpdir(ctx_, nullptr, 6), SQOF_NULLARG);
  EXPECT_EQ(blocks(), 0);
}

TEST_F(TempNames, NameIsPrefixCounterAndProcess) {
  set_ = sqofcreate(ctx_, 2);
  ASSERT_NE(set_, nullptr);
  const long with_set = blocks();
  char *name = sqofzname(ctx_, set_, dir().c_str());
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name, dir() + digits(1));
  EXPECT_EQ(set_->seq_sqofset, 2);
  // The file is claimed: a regular, empty file only its owner can use.
  struct stat st;
  ASSERT_EQ(::lstat(name, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  // Opened as every user opens it: emptied, read-write, gone after closing.
  write_file(name, "stale");
  sqofvfile *vf = sqofvopen(ctx_, set_, name, SQOF_O_TEMP);
  ASSERT_NE(vf, nullptr);
  EXPECT_EQ(read_file(name), "");
  EXPECT_EQ(sqofvclose(ctx_, set_, vf), 0u);
  EXPECT_FALSE(std::filesystem::exists(name));
  ctx_->free_qoxctx(ctx_, name);

  // Without a prefix, the set's temporary directory is used.
  name = sqofzname(ctx_, set_, nullptr);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name, dir() + digits(2));
  ::unlink(name);
  ctx_->free_qoxctx(ctx_, name);
  EXPECT_EQ(blocks(), with_set);
  EXPECT_EQ(fds(), 0);
}

TEST_F(TempNames, TakenNamesAndPlantedLinksAreSkipped) {
  set_ = sqofcreate(ctx_, 2);
  ASSERT_NE(set_, nullptr);
  const std::string victim = path("victim");
  write_file(dir() + digits(1), "someone else's");
  ASSERT_EQ(::symlink(victim.c_str(), (dir() + digits(2)).c_str()), 0);  // dangling
  ASSERT_EQ(::mkdir((dir() + digits(3)).c_str(), 0700), 0);
  char *name = sqofzname(ctx_, set_, dir().c_str());
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name, dir() + digits(4));
  EXPECT_EQ(set_->seq_sqofset, 5);
  EXPECT_FALSE(std::filesystem::exists(victim));
  EXPECT_EQ(read_file(dir() + digits(1)), "someone else's");
  ctx_->free_qoxctx(ctx_, name);
}

TEST_F(TempNames, CounterWrapsAtAThousand) {
  set_ = sqofcreate(ctx_, 2);
  ASSERT_NE(set_, nullptr);
  set_->seq_sqofset = 999;
  char *name = sqofzname(ctx_, set_, dir().c_str());
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name, dir() + digits(999));
  EXPECT_EQ(set_->seq_sqofset, 0);
  ctx_->free_qoxctx(ctx_, name);
  name = sqofzname(ctx_, set_, dir().c_str());
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name, dir() + digits(0));
  ctx_->free_qoxctx(ctx_, name);
}

TEST_F(TempNames, AThousandTakenNamesGiveNullAndPushNothing) {
  set_ = sqofcreate(ctx_, 2);
  ASSERT_NE(set_, nullptr);
  set_->seq_sqofset = 17;
  FileFaults io;
  io.fail_at(1, FaultMode::kFromThenOn, kCallOpen, EEXIST);
  const int32_t before = nerrors();
  EXPECT_EQ(sqofzname(ctx_, set_, dir().c_str()), nullptr);
  EXPECT_EQ(io.count(kCallOpen), 1000);
  EXPECT_EQ(nerrors(), before);
  EXPECT_EQ(set_->seq_sqofset, 17);  // all the way round
  EXPECT_EQ(fds(), 0);
}

TEST_F(TempNames, AFileThatCannotBeCreatedPushesWhy) {
  set_ = sqofcreate(ctx_, 2);
  ASSERT_NE(set_, nullptr);
  const long with_set = blocks();
  EXPECT_EQ(sqofzname(ctx_, set_, (dir() + "missing/").c_str()), nullptr);
  EXPECT_EQ(newest(), SQOF_NOENT);
  EXPECT_EQ(set_->seq_sqofset, 2);  // one try: another number would not help
  EXPECT_EQ(blocks(), with_set);
  EXPECT_EQ(sqofzname(ctx_, nullptr, dir().c_str()), nullptr);
  EXPECT_EQ(newest(), SQOF_NULLARG);
}

}  // namespace

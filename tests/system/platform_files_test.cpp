// Platform files beneath the block cache: open flags and what they do to the
// file, the mapping of every open failure to its code, close, delete and the
// block transfers with their 64-bit offsets.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/msg.h"
#include "system_fixture.h"

namespace {

using qo::test::FaultMode;
using qo::test::FileFaults;
using qo::test::kCallAccess;
using qo::test::kCallClose;
using qo::test::kCallLseek;
using qo::test::kCallOpen;
using qo::test::kCallPread;
using qo::test::kCallPwrite;

// Drives the open, close, delete and block calls against files under the fixture's path() and
// checks three things: the result, the newest code on the context's error stack, and often that
// blocks() and fds() have returned to zero. Failures come from the real system or from a
// FileFaults object armed to fail one kind of call. BlockTransfer extends this fixture with a file
// that stays open for the whole test. A last test, outside the fixture, turns the codes into
// message text through a catalogue.
class PlatformFiles : public qo::test::SystemTest {};

TEST_F(PlatformFiles, OpenFlagsDecideWhatHappensToTheFile) {
  struct Case {
    const char *what;
    bool exists;
    uint32_t flags;
    uint32_t code;        // 0: opens
    const char *content;  // the file afterwards; null: no file
  } cases[] = {
      {"existing, plain", true, 0, 0, "old"},
      {"existing, read-write flag only", true, SQOF_O_RDWR, 0, "old"},
      {"existing, create", true, SQOF_O_CREATE, 0, "old"},
      {"existing, new empties it", true, SQOF_O_NEW, 0, ""},
      {"existing, temporary empties it", true, SQOF_O_TEMP, 0, ""},
      {"missing, plain", false, 0, SQOF_NOENT, nullptr},
      {"missing, create", false, SQOF_O_CREATE, 0, ""},
      {"missing, new", false, SQOF_O_NEW, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Every case reuses one name, so the file of the case before must go first. Without the
    // unlink, "missing, plain" would find the empty file that "existing, temporary empties it"
    // leaves behind.
    const std::string p = path("f");
    ::unlink(p.c_str());
    if (c.exists) write_file(p, "old");
    sqoffile *f = sqofoopen(ctx_, p.c_str(), c.flags);
    if (c.code) {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(newest(), c.code);
    } else {
      ASSERT_NE(f, nullptr);
      EXPECT_STREQ(f->name_sqoffile, p.c_str());
      EXPECT_EQ(sqofoclose(ctx_, f), 0u);
    }
    struct stat st;
    // Both sides are booleans. A null content demands that stat fails, so a refused open must not
    // create the file; the "" of the SQOF_O_TEMP case demands that the file is still there after
    // sqofoclose.
    EXPECT_EQ(::stat(p.c_str(), &st) == 0, c.content != nullptr);
    if (c.content) {
      EXPECT_EQ(read_file(p), c.content);
    }
    // Checked inside the loop, so that a leaked block or descriptor is reported under the case
    // that caused it.
    EXPECT_EQ(blocks(), 0);
    EXPECT_EQ(fds(), 0);
  }
}

TEST_F(PlatformFiles, CreatedFilesArePrivateAndClosedOnExec) {
  // With the mask cleared, the mode seen below is the one sqofoopen asked for. Under a mask of 077
  // even a request for 0666 would come out as 0600 and the check would prove nothing. The mask
  // belongs to the whole process, so it is restored before an assertion can leave the test.
  const mode_t old_mask = ::umask(0);
  sqoffile *f = sqofoopen(ctx_, path("new").c_str(), SQOF_O_NEW);
  ::umask(old_mask);
  ASSERT_NE(f, nullptr);
  struct stat st;
  ASSERT_EQ(::fstat(f->fd_sqoffile, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(::fcntl(f->fd_sqoffile, F_GETFD) & FD_CLOEXEC, 0);
  // The access mode is a number, not a set of bits: on Linux O_RDONLY is 0, O_WRONLY 1 and O_RDWR
  // 2, so this is nonzero only for a descriptor open both ways. SQOF_O_NEW alone has to give that,
  // as SQOF_O_RDWR is not passed.
  EXPECT_NE(::fcntl(f->fd_sqoffile, F_GETFL) & O_RDWR, 0);
  sqofoclose(ctx_, f);
}

// A temporary name swapped for a link must not let the open empty the
// link's target.
TEST_F(PlatformFiles, DeleteOnCloseOpenRefusesASymbolicLink) {
  const std::string target = path("precious");
  write_file(target, "keep me");
  ASSERT_EQ(::symlink(target.c_str(), path("link").c_str()), 0);
  EXPECT_EQ(sqofoopen(ctx_, path("link").c_str(), SQOF_O_TEMP), nullptr);
  // The same code that ELOOP gets in the error table further down.
  EXPECT_EQ(newest(), SQOF_OPENERR);
  EXPECT_EQ(read_file(target), "keep me");
  // Without delete-on-close a link is followed, as any caller's path may be.
  sqoffile *f = sqofoopen(ctx_, path("link").c_str(), SQOF_O_CREATE);
  ASSERT_NE(f, nullptr);
  sqofoclose(ctx_, f);
  EXPECT_EQ(fds(), 0);
}

TEST_F(PlatformFiles, MissingOrEmptyNameIsRefusedBeforeAnythingHappens) {
  EXPECT_EQ(sqofoopen(ctx_, nullptr, SQOF_O_NEW), nullptr);
  EXPECT_EQ(newest(), SQOF_NULLNAME);
  // An empty path given to open would fail with ENOENT and come back as SQOF_NOENT; the separate
  // code shows that the name is tested first.
  EXPECT_EQ(sqofoopen(ctx_, "", SQOF_O_NEW), nullptr);
  EXPECT_EQ(newest(), SQOF_EMPTYNAME);
  EXPECT_EQ(blocks(), 0);
}

// Answers of the access test for a file that exists and may not be written.
int exists_read_only(const char *, int mode) {
  // Existence is confirmed and any other mode is refused, so the caller can tell "there but not
  // writable" from "not there".
  if (mode == F_OK) return 0;
  errno = EACCES;
  return -1;
}
int exists_writable(const char *, int) { return 0; }
int missing(const char *, int) {
  errno = ENOENT;
  return -1;
}

// For EACCES and EROFS the errno alone does not settle the code; the access test does. A missing
// file gives SQOF_NOACCESS, one that exists but is not writable SQOF_READONLY, and one that looks
// writable SQOF_DENIED. In the other rows the errno decides by itself.
TEST_F(PlatformFiles, EveryOpenErrorMapsToItsCode) {
  struct Case {
    int err;
    int (*access)(const char *, int);
    uint32_t code;
  } cases[] = {
      {EACCES, exists_writable, SQOF_DENIED},
      {EACCES, exists_read_only, SQOF_READONLY},
      {EACCES, missing, SQOF_NOACCESS},
      {EROFS, exists_writable, SQOF_DENIED},
      {EROFS, exists_read_only, SQOF_READONLY},
      {EROFS, missing, SQOF_NOACCESS},
      {ENOENT, nullptr, SQOF_NOENT},
      {ENOTDIR, nullptr, SQOF_NOENT},
      {EISDIR, nullptr, SQOF_NOENT},
      {EMFILE, nullptr, SQOF_TOOMANY},
      {ENFILE, nullptr, SQOF_TOOMANY},
      {ELOOP, nullptr, SQOF_OPENERR},
      {EIO, nullptr, SQOF_OPENERR},
      {ENOSPC, nullptr, SQOF_OPENERR},
  };
  FileFaults io;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::strerror(c.err));
    io.set_access(c.access);
    // The count starts at the arming, so 1 is the next open, and kOnce spends the fault on it.
    // Each row therefore has to arm again.
    io.fail_at(1, FaultMode::kOnce, kCallOpen, c.err);
    EXPECT_EQ(sqofoopen(ctx_, path("f").c_str(), SQOF_O_CREATE), nullptr);
    EXPECT_EQ(newest(), c.code);
    EXPECT_EQ(blocks(), 0);
  }
  EXPECT_EQ(fds(), 0);
}

// The same mapping for refusals the platform really makes.
TEST_F(PlatformFiles, RealOpenErrorsMapToTheirCodes) {
  write_file(path("plain"), "x");
  ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
  // The two SQOF_O_CREATE rows show that creating a file does not create its parent directory. A
  // directory may be opened for reading on POSIX systems, and EISDIR answers a request to write,
  // yet the last row expects a refusal even with flags 0.
  struct Case {
    std::string name;
    uint32_t flags;
    uint32_t code;
  } cases[] = {
      {path("missing"), 0, SQOF_NOENT},
      {path("nodir/f"), SQOF_O_CREATE, SQOF_NOENT},
      {path("plain/f"), SQOF_O_CREATE, SQOF_NOENT},  // not a directory
      {path("dir"), 0, SQOF_NOENT},                  // is a directory
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sqofoopen(ctx_, c.name.c_str(), c.flags), nullptr);
    EXPECT_EQ(newest(), c.code);
  }
  EXPECT_EQ(blocks(), 0);
  EXPECT_EQ(fds(), 0);
}

TEST_F(PlatformFiles, RunningOutOfDescriptorsIsTooManyOpenFiles) {
  rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // Only the soft limit is lowered; the hard limit is copied unchanged, so the old value can be
  // put back without privilege.
  rlimit tight = old;
  const int lowest_free = ::dup(0);  // every number below it is in use
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  // The limit is one above the highest number a new descriptor may get. If dup returned 7, then 0
  // to 6 are taken and a limit of 7 leaves none free, so the next open fails with EMFILE.
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  sqoffile *f = sqofoopen(ctx_, path("f").c_str(), SQOF_O_NEW);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(newest(), SQOF_TOOMANY);
  EXPECT_EQ(blocks(), 0);
}

TEST_F(PlatformFiles, StartAtEndSeeksAndAFailedSeekLeavesNothingOpen) {
  write_file(path("f"), "12345");
  FileFaults io;
  // The seek comes after the open has succeeded, so on this path sqofoopen already holds a
  // descriptor and has to give it back.
  io.fail_at(1, FaultMode::kOnce, kCallLseek, ESPIPE);
  EXPECT_EQ(sqofoopen(ctx_, path("f").c_str(), SQOF_O_END), nullptr);
  EXPECT_EQ(newest(), SQOF_SEEKERR);
  EXPECT_EQ(fds(), 0);
  EXPECT_EQ(blocks(), 0);
  // The fault was spent on the first open, so this one seeks normally. The file has 5 bytes, and a
  // seek of 0 from the current position reports 5.
  sqoffile *f = sqofoopen(ctx_, path("f").c_str(), SQOF_O_END);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(::lseek(f->fd_sqoffile, 0, SEEK_CUR), 5);
  sqofoclose(ctx_, f);
}

TEST_F(PlatformFiles, CloseReportsFailureAndStillReleasesEverything) {
  // A null file is an error that is returned and pushed, not a silent no-op.
  EXPECT_EQ(sqofoclose(ctx_, nullptr), SQOF_CLOSEERR);
  EXPECT_EQ(newest(), SQOF_CLOSEERR);

  sqoffile *f = sqofoopen(ctx_, path("f").c_str(), SQOF_O_NEW);
  ASSERT_NE(f, nullptr);
  FileFaults io;
  io.fail_at(1, FaultMode::kOnce, kCallClose, EIO);
  EXPECT_EQ(sqofoclose(ctx_, f), SQOF_CLOSEERR);
  EXPECT_EQ(newest(), SQOF_CLOSEERR);
  // Read after sqofoclose has released the record, so the stack entry must not point into it.
  EXPECT_EQ(newest_arg(), path("f"));
  // A failed close still consumes f: the caller must neither use the record again nor retry the
  // close.
  EXPECT_EQ(blocks(), 0);
  EXPECT_EQ(fds(), 0);
}

TEST_F(PlatformFiles, DescriptorOneIsNeverClosed) {
  sqoffile *f = sqofoopen(ctx_, path("f").c_str(), SQOF_O_NEW);
  ASSERT_NE(f, nullptr);
  ::close(f->fd_sqoffile);
  // The real descriptor was closed by hand just before, since overwriting the field would
  // otherwise leak it.
  f->fd_sqoffile = 1;
  FileFaults io;
  EXPECT_EQ(sqofoclose(ctx_, f), 0u);
  EXPECT_EQ(io.count(kCallClose), 0);
  // F_GETFD fails with -1 on a closed descriptor, so any other answer proves that standard output
  // is still open.
  EXPECT_NE(::fcntl(1, F_GETFD), -1);
  EXPECT_EQ(blocks(), 0);
}

TEST_F(PlatformFiles, DeleteRemovesAndReportsWithoutPushing) {
  write_file(path("f"), "x");
  EXPECT_EQ(sqofodelete(ctx_, path("f").c_str()), 0u);
  EXPECT_FALSE(std::filesystem::exists(path("f")));
  // Taken after the successful delete. Both failures below must leave the depth unchanged, so
  // their return value is the only place where a caller learns of them.
  const int32_t before = nerrors();
  EXPECT_EQ(sqofodelete(ctx_, path("f").c_str()), SQOF_DELETEERR);
  EXPECT_EQ(sqofodelete(ctx_, nullptr), SQOF_DELETEERR);
  EXPECT_EQ(nerrors(), before);
}

class BlockTransfer : public PlatformFiles {
 protected:
  void SetUp() override {
    PlatformFiles::SetUp();
    file_ = sqofoopen(ctx_, path("blocks").c_str(), SQOF_O_NEW);
    // A fatal failure here skips the test body, but googletest still runs TearDown; sqofoclose
    // then gets the null file_ and answers with SQOF_CLOSEERR.
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    // Closed before the base fixture is torn down, because the call needs its ctx_.
    sqofoclose(ctx_, file_);
    PlatformFiles::TearDown();
  }
  sqoffile *file_ = nullptr;
};

TEST_F(BlockTransfer, BlockNumberTimesBlockSizeIsTheOffset) {
  std::vector<uint8_t> out(SQOF_BLOCK), in(SQOF_BLOCK);
  // The pattern starts 1, 8, 15 and repeats only after 256 bytes, as 7 is odd. A block of zeros or
  // one shifted by a few bytes would not compare equal.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_EQ(sqofbwrite(ctx_, nullptr, file_, 3, out.data()), 0u);
  const std::string bytes = read_file(path("blocks"));
  // Writing block 3 of an empty file leaves a hole for blocks 0 to 2. With 4096-byte blocks the
  // data starts at 12288 and the file ends at 16384.
  ASSERT_EQ(bytes.size(), 4u * SQOF_BLOCK);
  EXPECT_EQ(std::memcmp(bytes.data() + 3 * SQOF_BLOCK, out.data(), SQOF_BLOCK), 0);
  ASSERT_EQ(sqofbread(ctx_, nullptr, file_, 3, in.data()), 0u);
  EXPECT_EQ(in, out);
}

// Block 2^20 starts at 4 GiB, which a 32-bit offset cannot hold.
TEST_F(BlockTransfer, OffsetsDoNotWrapAtFourGigabytes) {
  std::vector<uint8_t> out(SQOF_BLOCK, 0x5A), in(SQOF_BLOCK, 0);
  ASSERT_EQ(sqofbwrite(ctx_, nullptr, file_, 1u << 20, out.data()), 0u);
  struct stat st;
  ASSERT_EQ(::fstat(file_->fd_sqoffile, &st), 0);
  EXPECT_EQ(st.st_size, (off_t{1} << 32) + SQOF_BLOCK);
  ASSERT_EQ(sqofbread(ctx_, nullptr, file_, 1u << 20, in.data()), 0u);
  EXPECT_EQ(in, out);
  // Had the offset been cut to 32 bits, 2^20 * 4096 would have become 0 and the 0x5A bytes would
  // be in this block.
  ASSERT_EQ(sqofbread(ctx_, nullptr, file_, 0, in.data()), 0u);  // a hole reads as zeros
  EXPECT_EQ(in, std::vector<uint8_t>(SQOF_BLOCK, 0));

  FileFaults io;
  io.set_dry_transfers(true);
  ASSERT_EQ(sqofbwrite(ctx_, nullptr, file_, UINT32_MAX, out.data()), 0u);
  // The cast comes before the multiplication, which would otherwise wrap in 32 bits. The expected
  // offset is 4294967295 * 4096 = 17592186040320, just under 16 TiB.
  EXPECT_EQ(io.last_offset(), off_t{UINT32_MAX} * SQOF_BLOCK);
}

TEST_F(BlockTransfer, ShortFileLeavesTheRestOfTheBuffer) {
  ASSERT_EQ(::pwrite(file_->fd_sqoffile, "abc", 3, 0), 3);
  std::vector<uint8_t> in(SQOF_BLOCK, 0xEE);
  // Reaching the end of the file early counts as success and nothing is padded: bytes 3 onwards
  // keep the caller's 0xEE. A caller that needs zeros there must set them before the read.
  ASSERT_EQ(sqofbread(ctx_, nullptr, file_, 0, in.data()), 0u);
  EXPECT_EQ(std::memcmp(in.data(), "abc", 3), 0);
  EXPECT_EQ(in[3], 0xEE);
  EXPECT_EQ(in[SQOF_BLOCK - 1], 0xEE);
}

TEST_F(BlockTransfer, FailuresPushTheirCodes) {
  std::vector<uint8_t> buf(SQOF_BLOCK);
  EXPECT_EQ(sqofbread(ctx_, nullptr, nullptr, 0, buf.data()), SQOF_NULLARG);
  EXPECT_EQ(sqofbread(ctx_, nullptr, file_, 0, nullptr), SQOF_NULLARG);
  EXPECT_EQ(sqofbwrite(ctx_, nullptr, nullptr, 0, buf.data()), SQOF_NULLARG);
  EXPECT_EQ(sqofbwrite(ctx_, nullptr, file_, 0, nullptr), SQOF_NULLARG);

  // pread and pwrite take the offset themselves, so a bad position shows only in their errno:
  // ESPIPE, and EINVAL for a read, become SQOF_SEEKERR. SQOF_WRITEERR is the one code here that
  // comes without the file name.
  struct Case {
    unsigned call;
    int err;
    uint32_t code;
    bool named;  // the file name is the entry's argument
  } cases[] = {
      {kCallPread, EIO, SQOF_READERR, true},       {kCallPread, ESPIPE, SQOF_SEEKERR, true},
      {kCallPread, EINVAL, SQOF_SEEKERR, true},    {kCallPwrite, EIO, SQOF_WRITEERR, false},
      {kCallPwrite, ENOSPC, SQOF_WRITEERR, false}, {kCallPwrite, ESPIPE, SQOF_SEEKERR, true},
  };
  FileFaults io;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::strerror(c.err));
    io.fail_at(1, FaultMode::kOnce, c.call, c.err);
    const uint32_t rc = c.call == kCallPread ? sqofbread(ctx_, nullptr, file_, 2, buf.data())
                                             : sqofbwrite(ctx_, nullptr, file_, 2, buf.data());
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(newest(), c.code);
    EXPECT_EQ(newest_arg(), c.named ? path("blocks") : "");
  }
}

// Interrupted and partial transfers go on until the block is done.
TEST_F(BlockTransfer, InterruptedTransfersAreResumed) {
  std::vector<uint8_t> out(SQOF_BLOCK, 0x33), in(SQOF_BLOCK, 0);
  FileFaults io;
  io.fail_at(1, FaultMode::kOnce, kCallPwrite, EINTR);
  ASSERT_EQ(sqofbwrite(ctx_, nullptr, file_, 1, out.data()), 0u);
  // The interrupted call is counted too: one that fails with EINTR and one that moves the block.
  EXPECT_EQ(io.count(kCallPwrite), 2);
  io.fail_at(1, FaultMode::kOnce, kCallPread, EINTR);
  ASSERT_EQ(sqofbread(ctx_, nullptr, file_, 1, in.data()), 0u);
  EXPECT_EQ(in, out);
}

// Codes that carry the file name format with it, through the shipped texts.
TEST(PlatformFileMessages, NameAppearsInTheText) {
  const uintptr_t h = msgcat_open(QO_CATALOGUE_FILE);
  ASSERT_NE(h, 0u);
  qoxattr a = {};
  a.mask_qoxattr = QOXATTR_MSGHDL;
  a.msghdl_qoxattr = h;
  auto ctx = qo::test::make_context(&a);
  qo::test::TempDir tmp;
  const std::string name = tmp.file("f");
  sqoffile *f = sqofoopen(ctx.get(), name.c_str(), SQOF_O_NEW);
  ASSERT_NE(f, nullptr);
  const auto text = [&] {
    char buf[512];
    // The length goes in as the buffer size and comes back as the text length, so it is set afresh
    // on each call.
    int32_t len = sizeof buf, notfound = 0;
    qoxerfmtmsg(ctx.get(), qoxerget(ctx.get(), -1), 0, buf, &len, &notfound);
    return std::string(buf, static_cast<size_t>(len));
  };
  {
    FileFaults io;
    io.fail_at(1, FaultMode::kOnce, kCallPread, EIO);
    char block[SQOF_BLOCK];
    ASSERT_EQ(sqofbread(ctx.get(), nullptr, f, 0, block), SQOF_READERR);
    EXPECT_EQ(text(), "A block of the file could not be read: " + name);
    io.fail_at(1, FaultMode::kOnce, kCallClose, EIO);
    ASSERT_EQ(sqofoclose(ctx.get(), f), SQOF_CLOSEERR);
    EXPECT_EQ(text(), "The file could not be closed, or there is no file to close: " + name);
  }
  ASSERT_EQ(sqofoclose(ctx.get(), nullptr), SQOF_CLOSEERR);
  // Without a file there is no name to insert, and the text ends after the colon and space.
  EXPECT_EQ(text(), "The file could not be closed, or there is no file to close: ");
  // The context was given the catalogue handle, so it goes before the catalogue is closed.
  ctx.reset();
  msgcat_close(h);
}

}  // namespace

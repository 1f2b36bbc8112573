// Tests of the buffered streams and the whole-file operations: open modes and
// flags, transfers and their codes, switching direction, positions, sizes,
// sharing locks, copy, rename and temporary names, names under the three
// character sets, allocation failures and descriptor leaks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os.h"
#include "qo20w32.h"
#include "support/context.h"
#include "support/fault_hooks.h"

namespace {

using qo::test::ContextPtr;
using qo::test::FaultHooks;
using qo::test::make_context;
using qo::test::ScopedEnv;
using qo::test::TempDir;

// Codes come out oldest first: the open of a missing file gives SQOB_NOFILE and then SQOB_OPEN.
// qoxercode, by contrast, gives just the newest, so it cannot show that an extra code was pushed.
std::vector<uint32_t> codes(qoxctx *ctx) {
  std::vector<uint32_t> out;
  for (int32_t i = 0; i < qoxernerrors(ctx); ++i) out.push_back(qoxerget(ctx, i)->code_qoxerent);
  return out;
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next call looks at it. An existing file is emptied first. Failures are not reported
// here.
void put_file(const std::string &path, const std::string &content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string get_file(const std::string &path) {
  // Binary mode keeps \r\n as it stands. A file that cannot be opened gives an empty string, the
  // same as an empty file, so tests that must tell the two apart also call exists.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string &path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as existing even when it leads nowhere.
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  // The mask keeps the set-id and sticky bits along with the permissions, which the copy test
  // needs to see that they are dropped. A failed stat gives 0.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

int open_fds() {
  int n = 0;
  DIR *d = ::opendir("/proc/self/fd");
  // The descriptor that opendir itself uses is counted too. It adds one to each result, so compare
  // two results of this function rather than reading one as an exact number.
  while (dirent *e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

// Names of the directory's entries, sorted.
std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = ::opendir(dir.c_str());
  // Skips just "." and "..": a name such as ".a" or "..a" passes the test. Hidden names have to
  // show up, because a left-over reserved name contains ".qo".
  while (dirent *e = ::readdir(d))
    if (e->d_name[0] != '.' || (e->d_name[1] && (e->d_name[1] != '.' || e->d_name[2])))
      out.push_back(e->d_name);
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The fields are the mask, the flags, the starting position and the number of a standard stream.
// The mask says which of the others count, so here the two zeros are ignored.
sqobattr flags_attr(uint32_t flags) { return {SQOBATTR_FLAGS, flags, 0, 0}; }

// Gives each test its own directory and its own context with an empty error record, so that names
// and codes of one test cannot reach another.
class Streams : public testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use ctx()
  // without checking it.
  void SetUp() override { ASSERT_NE(ctx_, nullptr); }
  qoxctx *ctx() { return ctx_.get(); }
  std::string path(const std::string &name) { return dir_.file(name); }

  // Reads the rest of a stream line by line.
  std::string rest(sqobstream *s) {
    // Stops at the first code that is not 0, so a read error looks like the end of the file here.
    // Lines longer than 255 bytes arrive in pieces and are joined again.
    std::string out;
    char buf[256];
    while (sqobsget(ctx(), s, buf, sizeof buf) == 0) out += buf;
    return out;
  }

  // Declared before the context and therefore destroyed after it, so the directory is still there
  // while the context goes away.
  TempDir dir_;
  ContextPtr ctx_ = make_context();
};

// --- open modes and flags ---------------------------------------------------

struct ModeCase {
  const char *mode;
  bool exists;          // the file holds "old\n" before the open
  // False means that sqobopen returns null and leaves SQOB_OPEN as the newest code.
  bool opens;
  const char *after;    // the file after writing "XY" and closing; null: missing
};

// Named fields rather than GoogleTest's dump of the raw bytes, whose
// padding is uninitialised.
void PrintTo(const ModeCase &c, std::ostream *os) {
  *os << "{mode \"" << c.mode << "\"" << (c.exists ? ", file exists" : ", no file")
      << (c.opens ? ", opens" : ", refused") << "}";
}

// Takes the directory and context from Streams and adds the table row, so the same test body runs
// once for each ModeCase.
class OpenModes : public Streams, public testing::WithParamInterface<ModeCase> {};

TEST_P(OpenModes, ContentAfterWriting) {
  const ModeCase &c = GetParam();
  const std::string f = path("f.txt");
  if (c.exists) put_file(f, "old\n");
  sqobstream *s = sqobopen(ctx(), f.c_str(), c.mode);
  // The result must agree with the table in both directions: a refusal where an open is due fails
  // the test, and so does an open where a refusal is due.
  ASSERT_EQ(s != nullptr, c.opens) << c.mode;
  if (s) {
    const uint32_t rc = sqobsput(ctx(), s, "XY");
    // Among the modes in the table "r" alone refuses writes. The write then fails with SQOB_SPUT,
    // and the flags word of the stream lacks SQOB_WRITE.
    const bool writable = std::strcmp(c.mode, "r") != 0;
    EXPECT_EQ(rc, writable ? 0u : SQOB_SPUT) << c.mode;
    EXPECT_EQ(s->flags_sqobstream & SQOB_WRITE, writable ? SQOB_WRITE : 0u);
    // The content is compared after this call, since the two bytes may still sit in the buffer
    // until the stream is closed.
    EXPECT_EQ(sqobdestroy(ctx(), s), nullptr);
  } else {
    EXPECT_EQ(qoxercode(ctx()), SQOB_OPEN);
  }
  // A null here is the case of "r" and "r+" on a missing file: the refused open must not have
  // created it.
  if (c.after)
    EXPECT_EQ(get_file(f), c.after) << c.mode;
  else
    EXPECT_FALSE(exists(f)) << c.mode;
}

// Each mode is tried with and without a file. "r+" writes from the start without emptying, so "XY"
// covers "ol" of "old\n" and leaves "XYd\n". The "w" modes drop the old text and the "a" modes
// write behind it.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenModes,
    testing::Values(ModeCase{"r", true, true, "old\n"}, ModeCase{"r", false, false, nullptr},
                    ModeCase{"w", true, true, "XY"}, ModeCase{"w", false, true, "XY"},
                    ModeCase{"a", true, true, "old\nXY"}, ModeCase{"a", false, true, "XY"},
                    ModeCase{"r+", true, true, "XYd\n"}, ModeCase{"r+", false, false, nullptr},
                    ModeCase{"w+", true, true, "XY"}, ModeCase{"w+", false, true, "XY"},
                    ModeCase{"a+", true, true, "old\nXY"}, ModeCase{"a+", false, true, "XY"}));

TEST_F(Streams, UnknownModesFailWithoutTouchingTheFile) {
  const std::string f = path("m.txt");
  // A mode has to match one of the six known strings exactly. Neither a "b" nor a different case
  // is tolerated, and a valid beginning such as "a+" in "a++" does not help.
  for (const char *mode : {"rb", "wb", "", "R", "rw", "w+b", "a++"}) {
    qoxerclear(ctx());
    EXPECT_EQ(sqobopen(ctx(), f.c_str(), mode), nullptr) << mode;
    EXPECT_EQ(codes(ctx()), std::vector<uint32_t>{SQOB_OPEN}) << mode;
  }
  qoxerclear(ctx());
  EXPECT_EQ(sqobopen(ctx(), f.c_str(), nullptr), nullptr);
  EXPECT_EQ(codes(ctx()), std::vector<uint32_t>{SQOB_OPEN});
  // One check at the end covers the whole loop, as the file did not exist before it and the
  // refused modes share its name.
  EXPECT_FALSE(exists(f));
}

TEST_F(Streams, OpenOfAMissingFileReportsBothSteps) {
  EXPECT_EQ(sqobopen(ctx(), path("none").c_str(), "r"), nullptr);
  // The inner create pushes SQOB_NOFILE, as it does on its own in CreateFlagsTable, and sqobopen
  // then adds SQOB_OPEN on top.
  EXPECT_EQ(codes(ctx()), (std::vector<uint32_t>{SQOB_NOFILE, SQOB_OPEN}));
}

// Outcomes of a create besides the codes it pushes.
constexpr uint32_t kOpens = 0;
// Both markers share a field with real error codes, so their values must stay different from the
// codes used in the table.
constexpr uint32_t kOpenFails = 1;  // the open itself failed: null, nothing pushed

struct FlagCase {
  uint32_t mask;
  uint32_t flags;
  bool exists;
  uint32_t code;  // kOpens, kOpenFails or the code pushed
};

// The rows show the order of the checks: first whether the mask supplies flags at all, then
// whether the file exists, then whether the flags fit together. SQOB_TRUNC without SQOB_WRITE is
// therefore SQOB_NOFILE for a missing file but SQOB_BADFLAGS for an existing one.
TEST_F(Streams, CreateFlagsTable) {
  const FlagCase cases[] = {
      {0, SQOB_CREATE | SQOB_WRITE, false, SQOB_EOF},  // no flags word
      {SQOBATTR_POS, 0, true, SQOB_EOF},
      {SQOBATTR_FLAGS, SQOB_TRUNC, true, SQOB_BADFLAGS},
      {SQOBATTR_FLAGS, SQOB_TRUNC | SQOB_CREATE, true, SQOB_BADFLAGS},
      {SQOBATTR_FLAGS, SQOB_TRUNC, false, SQOB_NOFILE},  // existence is checked first
      {SQOBATTR_FLAGS, 0, false, SQOB_NOFILE},
      {SQOBATTR_FLAGS, SQOB_WRITE, false, SQOB_NOFILE},
      {SQOBATTR_FLAGS, 0, true, kOpens},
      {SQOBATTR_FLAGS, SQOB_CREATE, true, kOpens},
      {SQOBATTR_FLAGS, SQOB_CREATE, false, kOpenFails},  // read-only opens create nothing
      {SQOBATTR_FLAGS, SQOB_WRITE, true, kOpens},
      {SQOBATTR_FLAGS, SQOB_TRUNC | SQOB_WRITE, true, kOpens},
      {SQOBATTR_FLAGS, SQOB_CREATE | SQOB_WRITE, false, kOpens},
      {SQOBATTR_FLAGS, SQOB_TRUNC | SQOB_CREATE | SQOB_WRITE | SQOB_DELETE, false, kOpens},
  };
  int i = 0;
  for (const FlagCase &c : cases) {
    // The counter moves on here, so the files are c0, c1 and so on, while the messages below count
    // rows from 1: a failure marked 3 belongs to file c2.
    const std::string f = path("c" + std::to_string(i++));
    if (c.exists) put_file(f, "abc");
    qoxerclear(ctx());
    const sqobattr a = {c.mask, c.flags, 0, 0};
    sqobstream *s = sqobcreate(ctx(), f.c_str(), &a);
    if (c.code != kOpens) {
      EXPECT_EQ(s, nullptr) << i;
      // A plain failure of the system's open leaves the error record empty at this level. It is
      // sqobopen that adds SQOB_OPEN for its callers.
      EXPECT_EQ(codes(ctx()), c.code == kOpenFails ? std::vector<uint32_t>{}
                                                   : std::vector<uint32_t>{c.code})
          << i;
      // A refused create neither makes a missing file nor removes an existing one.
      EXPECT_EQ(exists(f), c.exists) << i;
    } else {
      ASSERT_NE(s, nullptr) << i;
      // The flags are kept in the record as given. The close relies on them, since SQOB_DELETE has
      // its effect there.
      EXPECT_EQ(s->flags_sqobstream, c.flags);
      EXPECT_STREQ(s->name_sqobstream, f.c_str());
      EXPECT_EQ(s->stdno_sqobstream, 0);
      EXPECT_EQ(qoxernerrors(ctx()), 0);
      sqobdestroy(ctx(), s);
      // Delete-on-close applies whether the file was there before or was made by this create.
      // Without the flag the file stays.
      EXPECT_EQ(exists(f), !(c.flags & SQOB_DELETE)) << i;
    }
  }
  // A null name together with a null block is refused too, as the block does not ask for a
  // standard stream instead.
  EXPECT_EQ(sqobcreate(ctx(), nullptr, nullptr), nullptr);
}

// With no attribute block the flags are SQOB_CREATE and SQOB_WRITE. SQOB_TRUNC is not among them,
// so the second create keeps "one\n" and its output lands behind it.
TEST_F(Streams, NullBlockCreatesAndAppends) {
  const std::string f = path("n.txt");
  sqobstream *s = sqobcreate(ctx(), f.c_str(), nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags_sqobstream, SQOB_CREATE | SQOB_WRITE);
  EXPECT_EQ(sqobsput(ctx(), s, "one\n"), 0u);
  sqobdestroy(ctx(), s);
  s = sqobcreate(ctx(), f.c_str(), nullptr);
  EXPECT_EQ(sqobsput(ctx(), s, "two\n"), 0u);
  sqobdestroy(ctx(), s);
  EXPECT_EQ(get_file(f), "one\ntwo\n");
}

TEST_F(Streams, StartingPositionAndDeleteOnClose) {
  const std::string f = path("p.txt");
  put_file(f, "0123456789");
  // SQOB_DELETE without SQOB_WRITE gives a stream that just reads, yet the file still goes away at
  // the close. Position 4 skips "0123", so reading starts at "4".
  const sqobattr a = {SQOBATTR_FLAGS | SQOBATTR_POS, SQOB_DELETE, 4, 0};
  sqobstream *s = sqobcreate(ctx(), f.c_str(), &a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(rest(s), "456789");
  sqobdestroy(ctx(), s);
  EXPECT_FALSE(exists(f));
}

TEST_F(Streams, StartingPositionThatFailsClosesEverything) {
  // Declared before the context so that it outlives it: the context gets and returns its memory
  // through these hooks.
  FaultHooks hooks;
  qoxattr ha = hooks.attr();
  ContextPtr c(qoxcreate(&ha));
  // Both baselines are taken after the context exists, so what the context holds itself does not
  // count as a leak.
  const size_t base = hooks.live_blocks();
  const int fds = open_fds();
  put_file(path("q"), "abc");
  // The file can be opened and the flags are valid, so the failure comes from the position alone.
  // Of the negative values -1 stands for the end of the file; -7 has no meaning and is refused.
  const sqobattr a = {SQOBATTR_FLAGS | SQOBATTR_POS, SQOB_WRITE, -7, 0};
  EXPECT_EQ(sqobcreate(c.get(), path("q").c_str(), &a), nullptr);
  EXPECT_EQ(qoxercode(c.get()), SQOB_POSITION);
  EXPECT_EQ(hooks.live_blocks(), base);
  EXPECT_EQ(open_fds(), fds);
  // The sharing lock went with the descriptor.
  sqobstream *s = sqobopen(c.get(), path("q").c_str(), "r+");
  // Opening for writing would be refused if the failed create still held its lock on the file.
  EXPECT_NE(s, nullptr);
  sqobdestroy(c.get(), s);
}

// --- transfers ----------------------------------------------------------------

TEST_F(Streams, ReadAtTheEndReturnsEndWithoutPushing) {
  put_file(path("r"), "abcde");
  sqobstream *s = sqobopen(ctx(), path("r").c_str(), "r");
  char buf[8] = {};
  // 99 cannot result from these reads, so it shows whether the count was stored at all.
  uint32_t n = 99;
  // The arguments are the number of items and then the size of one: here three items of one byte.
  // The count that comes back is in items, not bytes.
  EXPECT_EQ(sqobread(ctx(), s, buf, 3, 1, &n), 0u);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(sqobread(ctx(), s, buf, 2, 2, &n), 0u);  // reaches the end: short, no error
  EXPECT_EQ(n, 1u);                                  // one whole item of two bytes
  n = 99;
  EXPECT_EQ(sqobread(ctx(), s, buf, 3, 1, &n), SQOB_EOF);
  EXPECT_EQ(n, 99u);  // nothing was read, the count is left alone
  // The count may be left out by passing null.
  EXPECT_EQ(sqobread(ctx(), s, buf, 3, 1, nullptr), SQOB_EOF);
  EXPECT_EQ(qoxernerrors(ctx()), 0);
  sqobdestroy(ctx(), s);
}

TEST_F(Streams, LinesKeepTheirEndsAndLongLinesSplit) {
  put_file(path("l"), "dos\r\nunix\n\nabcdefghij\nlast");
  sqobstream *s = sqobopen(ctx(), path("l").c_str(), "r");
  // Room for seven characters and the NUL. "abcdefghij\n" has eleven, so it arrives as "abcdefg"
  // and "hij\n"; the missing line end in the first piece is how a caller can tell that the line
  // goes on.
  char buf[8];
  std::vector<std::string> got;
  uint32_t rc;
  while ((rc = sqobsget(ctx(), s, buf, sizeof buf)) == 0) got.push_back(buf);
  // A last line without a line end still counts as a line and returns 0. The end is reported by
  // the call after it, and again by later calls.
  EXPECT_EQ(rc, SQOB_EOF);
  EXPECT_EQ(got, (std::vector<std::string>{"dos\r\n", "unix\n", "\n", "abcdefg", "hij\n", "last"}));
  EXPECT_EQ(sqobsget(ctx(), s, buf, sizeof buf), SQOB_EOF);
  EXPECT_EQ(qoxernerrors(ctx()), 0);
  sqobdestroy(ctx(), s);
}

TEST_F(Streams, LineBufferSizes) {
  put_file(path("s"), "ab\n");
  sqobstream *s = sqobopen(ctx(), path("s").c_str(), "r");
  char buf[4] = "zzz";
  // Nothing is consumed by this call: the read of four further down still finds the whole line.
  EXPECT_EQ(sqobsget(ctx(), s, buf, 1), 0u);  // room for the NUL only
  EXPECT_STREQ(buf, "");
  // Without room for the NUL there is no valid result to store, so a size of 0 is an error, unlike
  // a size of 1.
  EXPECT_EQ(sqobsget(ctx(), s, buf, 0), SQOB_SGET);
  EXPECT_EQ(sqobsget(ctx(), s, nullptr, 4), SQOB_SGET);
  EXPECT_EQ(codes(ctx()), (std::vector<uint32_t>{SQOB_SGET, SQOB_SGET}));
  // An exact fit: two letters, the line end and the NUL fill the four bytes.
  EXPECT_EQ(sqobsget(ctx(), s, buf, 4), 0u);
  EXPECT_STREQ(buf, "ab\n");
  sqobdestroy(ctx(), s);
}

TEST_F(Streams, CharactersInAndOut) {
  sqobstream *s = sqobopen(ctx(), path("c").c_str(), "w+");
  qoxer0push(ctx(), QOL_RANGE);  // an earlier failure does not make writes fail
  // 0x141 keeps its low byte 0x41, which is 'A'.
  EXPECT_EQ(sqobcput(ctx(), s, 0x141), 0u);  // the low byte
  EXPECT_EQ(sqobcput(ctx(), s, 0xFF), 0u);
  EXPECT_EQ(sqobcput(ctx(), s, -1), 0u);     // EOF's value is a byte like any other
  EXPECT_EQ(codes(ctx()), std::vector<uint32_t>{QOL_RANGE});
  // Rewinding also switches the stream from writing to reading. The three bytes just written must
  // be visible to the reads below.
  EXPECT_EQ(sqobposition(ctx(), s, 0), 0u);
  char ch = 0;
  EXPECT_EQ(sqobcget(ctx(), s, &ch), 0u);
  EXPECT_EQ(ch, 'A');
  EXPECT_EQ(sqobcget(ctx(), s, &ch), 0u);
  EXPECT_EQ(static_cast<unsigned char>(ch), 0xFFu);
  EXPECT_EQ(sqobcget(ctx(), s, &ch), 0u);
  EXPECT_EQ(static_cast<unsigned char>(ch), 0xFFu);
  ch = 'x';
  // The value of EOF is stored as its low byte 0xFF, which is also a valid character, as the two
  // reads above show. The return code alone tells the end from data.
  EXPECT_EQ(sqobcget(ctx(), s, &ch), SQOB_EOF);  // the read that hits the end
  EXPECT_EQ(static_cast<unsigned char>(ch), 0xFFu);
  ch = 'x';
  EXPECT_EQ(sqobcget(ctx(), s, &ch), SQOB_EOF);  // already at the end: nothing read
  EXPECT_EQ(ch, 'x');
  EXPECT_EQ(sqobcget(ctx(), s, nullptr), SQOB_CGET);
  // The two reads at the end pushed nothing. Just the null pointer added a code behind the earlier
  // QOL_RANGE.
  EXPECT_EQ(codes(ctx()), (std::vector<uint32_t>{QOL_RANGE, SQOB_CGET}));
  sqobdestroy(ctx(), s);
  EXPECT_EQ(get_file(path("c")), "A\xFF\xFF");
}

TEST_F(Streams, WriteItemsAndReadThemBack) {
  sqobstream *s = sqobopen(ctx(), path("w").c_str(), "w+");
  const uint32_t items[3] = {1, 0xDEADBEEF, 3};
  uint32_t n = 0;
  EXPECT_EQ(sqobwrite(ctx(), s, items, 3, sizeof(uint32_t), &n), 0u);
  EXPECT_EQ(n, 3u);
  // Nothing to write is a success, and the count may be null for writes as well.
  EXPECT_EQ(sqobwrite(ctx(), s, items, 0, 4, nullptr), 0u);
  EXPECT_EQ(sqobwrite(ctx(), s, items, 2, 0, nullptr), 0u);  // items of no size
  // A null buffer fails when there is something to transfer, with the code of the direction asked
  // for.
  EXPECT_EQ(sqobwrite(ctx(), s, nullptr, 2, 4, nullptr), SQOB_WRITEERR);
  EXPECT_EQ(sqobread(ctx(), s, nullptr, 2, 4, nullptr), SQOB_READ);
  uint32_t size = 0;
  EXPECT_EQ(sqobfsize(ctx(), s, &size), 0u);  // buffered output counts
  // Three items of four bytes. The failed and empty transfers in between added nothing.
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(sqobposition(ctx(), s, 0), 0u);
  uint32_t back[3] = {};
  EXPECT_EQ(sqobread(ctx(), s, back, 3, sizeof(uint32_t), &n), 0u);
  EXPECT_EQ(n, 3u);
  // The middle item has its high bit set and four different bytes, so a lost, swapped or converted
  // byte would show.
  EXPECT_EQ(back[1], 0xDEADBEEFu);
  sqobdestroy(ctx(), s);
}

TEST_F(Streams, OutputWaitsInA64KiBBuffer) {
  sqobstream *s = sqobopen(ctx(), path("buf").c_str(), "w");
  const std::string chunk(1000, 'b');
  // Sixty chunks of 1000 bytes make 60000, just below the 65536 of the buffer. A smaller buffer
  // would have spilled some of them into the file by now.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(sqobsput(ctx(), s, chunk.c_str()), 0u);
  EXPECT_EQ(get_file(path("buf")).size(), 0u);  // one system call per 64 KiB, not per 4 KiB
  sqobflush(ctx(), s);
  // get_file opens the file by itself and so sees what has reached the system, not what the stream
  // still holds. The flush must have moved all of it.
  EXPECT_EQ(get_file(path("buf")).size(), 60000u);
  sqobdestroy(ctx(), s);
}

// --- switching between reading and writing ------------------------------------

TEST_F(Streams, WriteAfterReadLandsWhereTheReadStopped) {
  put_file(path("rw"), "hello\n");
  sqobstream *s = sqobopen(ctx(), path("rw").c_str(), "r+");
  char buf[3] = {};
  // The C library reads ahead, so the descriptor may already stand at the end of the file. The
  // write that follows has to be moved back to offset 2, where the caller stopped reading.
  EXPECT_EQ(sqobread(ctx(), s, buf, 2, 1, nullptr), 0u);
  EXPECT_STREQ(buf, "he");
  EXPECT_EQ(sqobsput(ctx(), s, "XY"), 0u);
  EXPECT_EQ(sqobcput(ctx(), s, '!'), 0u);
  char line[16];
  EXPECT_EQ(sqobsget(ctx(), s, line, sizeof line), 0u);  // and read on after the write
  EXPECT_STREQ(line, "\n");
  sqobdestroy(ctx(), s);
  // Offsets 0 and 1 keep "he", "XY" covers 2 and 3, '!' covers 4, and the line end at 5 was left
  // for the read.
  EXPECT_EQ(get_file(path("rw")), "heXY!\n");
}

TEST_F(Streams, ReadAfterWriteContinuesAfterTheWrite) {
  put_file(path("wr"), "hello world\n");
  sqobstream *s = sqobopen(ctx(), path("wr").c_str(), "r+");
  EXPECT_EQ(sqobsput(ctx(), s, "HE"), 0u);
  char ch = 0;
  // "HE" covered offsets 0 and 1, so the next character is the first 'l' at offset 2. C requires a
  // flush or a seek between output and input on one stream, and the caller makes neither here.
  EXPECT_EQ(sqobcget(ctx(), s, &ch), 0u);
  EXPECT_EQ(ch, 'l');
  uint32_t n = 0;
  // Goes to offset 3, behind the 'l' just read. The line read next starts at offset 4 with "o
  // world\n".
  EXPECT_EQ(sqobwrite(ctx(), s, "L", 1, 1, &n), 0u);
  char line[16];
  EXPECT_EQ(sqobsget(ctx(), s, line, sizeof line), 0u);
  EXPECT_STREQ(line, "o world\n");
  sqobdestroy(ctx(), s);
  EXPECT_EQ(get_file(path("wr")), "HElLo world\n");
}

TEST_F(Streams, AppendThenReadBackThroughTheSameStream) {
  // Mode "a" can read as well as write, which the calls below depend on.
  sqobstream *s = sqobopen(ctx(), path("a").c_str(), "a");
  EXPECT_EQ(sqobsput(ctx(), s, "first\n"), 0u);
  char line[16];
  EXPECT_EQ(sqobsget(ctx(), s, line, sizeof line), SQOB_EOF);  // at the end after writing
  EXPECT_EQ(sqobposition(ctx(), s, 0), 0u);
  EXPECT_EQ(sqobsget(ctx(), s, line, sizeof line), 0u);
  EXPECT_STREQ(line, "first\n");
  EXPECT_EQ(sqobsput(ctx(), s, "second\n"), 0u);  // appends, wherever the stream stands
  // 6 is the length of "first\n", so the rest of the file is exactly the second line.
  EXPECT_EQ(sqobposition(ctx(), s, 6), 0u);
  EXPECT_EQ(rest(s), "second\n");
  EXPECT_EQ(qoxernerrors(ctx()), 0);
  sqobdestroy(ctx(), s);
}

// --- positions and sizes --------------------------------------------------------

TEST_F(Streams, PositionsCountBytesAndStopAtTheEnd) {
  put_file(path("p"), "abc");
  sqobstream *s = sqobopen(ctx(), path("p").c_str(), "r+");
  char ch;
  EXPECT_EQ(sqobposition(ctx(), s, 2), 0u);
  EXPECT_EQ(sqobcget(ctx(), s, &ch), 0u);
  EXPECT_EQ(ch, 'c');
  EXPECT_EQ(sqobposition(ctx(), s, 5), 0u);  // past the end: at the end, no error
  EXPECT_EQ(sqobcget(ctx(), s, &ch), SQOB_EOF);
  EXPECT_EQ(sqobposition(ctx(), s, 0), 0u);  // clears the end of file
  EXPECT_EQ(sqobcget(ctx(), s, &ch), 0u);
  EXPECT_EQ(ch, 'a');
  // -1 moves to the end of the file, so "d" goes behind "abc" and not over the 'b' that comes next
  // after the read.
  EXPECT_EQ(sqobposition(ctx(), s, -1), 0u);
  EXPECT_EQ(sqobsput(ctx(), s, "d"), 0u);
  EXPECT_EQ(qoxernerrors(ctx()), 0);
  // Negative positions other than -1 are refused, and the stream stays usable: the size below is
  // still found.
  EXPECT_EQ(sqobposition(ctx(), s, -2), SQOB_POSITION);
  EXPECT_EQ(codes(ctx()), std::vector<uint32_t>{SQOB_POSITION});
  uint32_t size = 0;
  EXPECT_EQ(sqobfsize(ctx(), s, &size), 0u);
  EXPECT_EQ(size, 4u);
  sqobdestroy(ctx(), s);
  EXPECT_EQ(get_file(path("p")), "abcd");
}

TEST_F(Streams, LargePositionReadsItsWayThere) {
  std::string big(100000, 'x');
  // A single different byte at the target shows a position that is off by one in either direction.
  // 70000 lies beyond the first 65536 bytes, so one full buffer is not enough to reach it.
  big[70000] = 'Y';
  put_file(path("big"), big);
  sqobstream *s = sqobopen(ctx(), path("big").c_str(), "r");
  EXPECT_EQ(sqobposition(ctx(), s, 70000), 0u);
  char ch;
  EXPECT_EQ(sqobcget(ctx(), s, &ch), 0u);
  EXPECT_EQ(ch, 'Y');
  sqobdestroy(ctx(), s);
}

TEST_F(Streams, SizeFailures) {
  sqobstream *s = sqobopen(ctx(), path("z").c_str(), "w");
  EXPECT_EQ(sqobfsize(ctx(), s, nullptr), SQOB_FSIZE);
  // A size beyond 32 bits cannot be reported.
  ASSERT_EQ(::truncate(path("z").c_str(), 5LL << 30), 0);
  uint32_t size = 7;
  // The file now has 5368709120 bytes, more than the 4294967295 that fit in the result. The call
  // fails instead of storing a cut-off number, and the caller's variable keeps its 7.
  EXPECT_EQ(sqobfsize(ctx(), s, &size), SQOB_FSIZE);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(codes(ctx()), (std::vector<uint32_t>{SQOB_FSIZE, SQOB_FSIZE}));
  sqobdestroy(ctx(), s);
}

// --- failures of the system calls -------------------------------------------------

// Writes to /dev/full fail as soon as they reach the device.
class DeviceFull : public Streams {
 protected:
  // Opening /dev/full works like any other file, so the stream is valid and the failures come
  // later, from the writes, the flush or the close.
  void SetUp() override {
    Streams::SetUp();
    sqobattr a = flags_attr(SQOB_CREATE | SQOB_WRITE);
    s_ = sqobcreate(ctx(), "/dev/full", &a);
    ASSERT_NE(s_, nullptr);
  }
  void TearDown() override {
    // GoogleTest calls this even after SetUp has failed, hence the check. Output still pending can
    // make this close fail too, which no longer matters as the codes have been compared by then.
    if (s_) sqobdestroy(ctx(), s_);
  }
  sqobstream *s_ = nullptr;
};

TEST_F(DeviceFull, UnbufferedWritesReportTheirCodes) {
  // setvbuf has to come before any other operation on the stream. Without a buffer the error
  // reaches the call that caused it rather than a later flush or close.
  ASSERT_EQ(std::setvbuf(s_->fp_sqobstream, nullptr, _IONBF, 0), 0);
  uint32_t n = 99;
  EXPECT_EQ(sqobwrite(ctx(), s_, "abcd", 2, 2, &n), SQOB_WRITEERR);
  // A failed write stores the number of whole items written, so 99 becomes 0.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(sqobsput(ctx(), s_, "line\n"), SQOB_SPUT);
  EXPECT_EQ(sqobcput(ctx(), s_, 'x'), SQOB_CPUT);
  EXPECT_EQ(codes(ctx()), (std::vector<uint32_t>{SQOB_WRITEERR, SQOB_SPUT, SQOB_CPUT}));
}

TEST_F(DeviceFull, FailedCloseStillFreesTheRecord) {
  // A context of its own, so that the blocks of this one stream can be counted. The stream of the
  // fixture belongs to the other context and does not disturb the count.
  FaultHooks hooks;
  qoxattr ha = hooks.attr();
  ContextPtr c(qoxcreate(&ha));
  const size_t base = hooks.live_blocks();
  sqobattr a = flags_attr(SQOB_CREATE | SQOB_WRITE);
  sqobstream *s = sqobcreate(c.get(), "/dev/full", &a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sqobsput(c.get(), s, "buffered"), 0u);  // held in the buffer until the close
  // The close has to flush "buffered" and fails. The result is null as after a good close, so the
  // pushed SQOB_CLOSE is the sign that output was lost.
  EXPECT_EQ(sqobdestroy(c.get(), s), nullptr);
  EXPECT_EQ(codes(c.get()), std::vector<uint32_t>{SQOB_CLOSE});
  EXPECT_EQ(hooks.live_blocks(), base);
}

TEST_F(DeviceFull, SizeFlushesPendingOutputFirst) {
  EXPECT_EQ(sqobsput(ctx(), s_, "buffered"), 0u);
  uint32_t size = 7;
  // The size has to include pending output, so the buffer is flushed before the size is taken. The
  // flush fails, and then no size is stored either.
  EXPECT_EQ(sqobfsize(ctx(), s_, &size), SQOB_FSIZE);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(codes(ctx()), std::vector<uint32_t>{SQOB_FSIZE});
}

TEST_F(Streams, ReadsOfADirectoryReportTheirCodes) {
  // A stream that may only read opens a directory; every read of it fails.
  sqobattr a = flags_attr(SQOB_CREATE);
  sqobstream *s = sqobcreate(ctx(), dir_.path().c_str(), &a);
  ASSERT_NE(s, nullptr);
  char buf[8];
  uint32_t n = 99;
  EXPECT_EQ(sqobread(ctx(), s, buf, 8, 1, &n), SQOB_READ);
  // A failed read stores 0, whereas a read at the end of the file leaves the count alone.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(sqobsget(ctx(), s, buf, sizeof buf), SQOB_SGET);
  char ch;
  EXPECT_EQ(sqobcget(ctx(), s, &ch), SQOB_CGET);
  // A positive position is reached by reading forward, so it fails here as the reads do.
  EXPECT_EQ(sqobposition(ctx(), s, 3), SQOB_POSITION);
  EXPECT_EQ(codes(ctx()),
            (std::vector<uint32_t>{SQOB_READ, SQOB_SGET, SQOB_CGET, SQOB_POSITION}));
  sqobdestroy(ctx(), s);
}

TEST_F(Streams, SeekOnAPipeFails) {
  const std::string f = path("fifo");
  ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
  sqobattr a = flags_attr(SQOB_CREATE | SQOB_WRITE);  // read and write: the open does not wait
  sqobstream *s = sqobcreate(ctx(), f.c_str(), &a);
  ASSERT_NE(s, nullptr);
  // A pipe has no position. Going to the end and going to the start both need a seek, and both
  // fail.
  EXPECT_EQ(sqobposition(ctx(), s, -1), SQOB_POSITION);
  EXPECT_EQ(sqobposition(ctx(), s, 0), SQOB_POSITION);
  sqobdestroy(ctx(), s);
}

// --- null and standard streams ------------------------------------------------------

TEST_F(Streams, NullStreamFailsWithTheOperationsCode) {
  char buf[4];
  uint32_t n;
  EXPECT_EQ(sqobread(ctx(), nullptr, buf, 1, 1, &n), SQOB_READ);
  EXPECT_EQ(sqobwrite(ctx(), nullptr, buf, 1, 1, &n), SQOB_WRITEERR);
  EXPECT_EQ(sqobcget(ctx(), nullptr, buf), SQOB_CGET);
  EXPECT_EQ(sqobcput(ctx(), nullptr, 'a'), SQOB_CPUT);
  EXPECT_EQ(sqobsget(ctx(), nullptr, buf, 4), SQOB_SGET);
  EXPECT_EQ(sqobsput(ctx(), nullptr, "a"), SQOB_SPUT);
  EXPECT_EQ(sqobposition(ctx(), nullptr, 0), SQOB_POSITION);
  EXPECT_EQ(sqobfsize(ctx(), nullptr, &n), SQOB_FSIZE);
  // Eight codes were pushed but the record holds five, so those of the read, the write and the
  // first sqobcget have dropped out.
  EXPECT_EQ(codes(ctx()), (std::vector<uint32_t>{SQOB_CPUT, SQOB_SGET, SQOB_SPUT,
                                                 SQOB_POSITION, SQOB_FSIZE}));  // newest five
  // Flushing, destroying and closing have nothing to do for a null stream and accept it, unlike
  // the transfers above.
  sqobflush(ctx(), nullptr);
  EXPECT_EQ(sqobdestroy(ctx(), nullptr), nullptr);
  EXPECT_EQ(sqobclose(ctx(), nullptr), 0u);
}

TEST_F(Streams, StandardStreamsTransferNothingAndLeaveOutputsAlone) {
  sqobstream *streams[] = {ctx()->stdin_qoxctx, ctx()->stdout_qoxctx, ctx()->stderr_qoxctx};
  // If descriptor 0 is a terminal or a pipe this gives -1, and so does the later call, so the
  // comparison holds wherever the tests run.
  const off_t in_pos = ::lseek(0, 0, SEEK_CUR);
  for (sqobstream *s : streams) {
    ASSERT_NE(s, nullptr);
    char buf[4] = "abc";
    // The calls succeed without doing anything, so 77 and "abc" must survive the whole round.
    uint32_t n = 77;
    EXPECT_EQ(sqobread(ctx(), s, buf, 3, 1, &n), 0u);
    EXPECT_EQ(n, 77u);
    EXPECT_EQ(sqobsget(ctx(), s, buf, 4), 0u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(sqobcget(ctx(), s, buf), 0u);
    // Succeeds even with a null pointer, which is SQOB_CGET on an ordinary stream: the arguments
    // are not looked at for a standard stream.
    EXPECT_EQ(sqobcget(ctx(), s, nullptr), 0u);
    EXPECT_EQ(sqobwrite(ctx(), s, "xyz", 3, 1, &n), 0u);
    EXPECT_EQ(n, 77u);
    EXPECT_EQ(sqobcput(ctx(), s, 'x'), 0u);
    EXPECT_EQ(sqobsput(ctx(), s, "x"), 0u);
    EXPECT_EQ(sqobposition(ctx(), s, -1), 0u);
    uint32_t size = 9;
    EXPECT_EQ(sqobfsize(ctx(), s, &size), 0u);
    // The size is the exception among the outputs: it is set to 0 rather than left alone.
    EXPECT_EQ(size, 0u);
    sqobflush(ctx(), s);
    EXPECT_STREQ(buf, "abc");
  }
  EXPECT_EQ(::lseek(0, 0, SEEK_CUR), in_pos);
  EXPECT_EQ(qoxernerrors(ctx()), 0);
  // 4 is not the number of a standard stream. With SQOBATTR_STD set the name may be null, so the
  // refusal comes from the number.
  const sqobattr bad = {SQOBATTR_STD, 0, 0, 4};
  EXPECT_EQ(sqobcreate(ctx(), nullptr, &bad), nullptr);
  EXPECT_EQ(qoxercode(ctx()), SQOB_OPEN);
}

// --- sharing -------------------------------------------------------------------------

TEST_F(Streams, WritersDenyWritersAndReadersDenyNothing) {
  const std::string f = path("shared");
  put_file(f, "keep me\n");
  // "r+" opens for writing and holds the lock until the stream is destroyed further down. The
  // opens for writing in between have to fail against it.
  sqobstream *w = sqobopen(ctx(), f.c_str(), "r+");
  ASSERT_NE(w, nullptr);
  for (const char *mode : {"r+", "w", "a", "w+", "a+"}) {
    qoxerclear(ctx());
    EXPECT_EQ(sqobopen(ctx(), f.c_str(), mode), nullptr) << mode;
    // A refused lock looks to the caller like any other failed open.
    EXPECT_EQ(qoxercode(ctx()), SQOB_OPEN);
  }
  EXPECT_EQ(get_file(f), "keep me\n");  // a refused "w" empties nothing
  // A second context is another opener all the same.
  ContextPtr other = make_context();
  EXPECT_EQ(sqobopen(other.get(), f.c_str(), "a"), nullptr);
  // Copying onto a file being written is refused as well.
  put_file(path("src"), "other");
  qoxerclear(ctx());
  EXPECT_EQ(sqobcopy(ctx(), path("src").c_str(), f.c_str()), SQOB_OPEN);
  EXPECT_EQ(get_file(f), "keep me\n");
  // Readers get in while the writer is still open, from the same context and from another one.
  sqobstream *r1 = sqobopen(ctx(), f.c_str(), "r");
  sqobstream *r2 = sqobopen(other.get(), f.c_str(), "r");
  EXPECT_NE(r1, nullptr);
  EXPECT_NE(r2, nullptr);
  sqobdestroy(ctx(), w);
  // With the writer gone a reader does not stand in a writer's way.
  sqobstream *w2 = sqobopen(ctx(), f.c_str(), "a");
  EXPECT_NE(w2, nullptr);
  sqobdestroy(ctx(), w2);
  // The readers were kept open until here on purpose: the append above had to succeed beside them.
  sqobdestroy(ctx(), r1);
  sqobdestroy(other.get(), r2);
}

// --- files by name ---------------------------------------------------------------------

TEST_F(Streams, ExistsAndRemove) {
  const std::string f = path("e"), loop = path("loop");
  put_file(f, "");
  // A link to itself makes stat fail with ELOOP. Unlike a missing name or a path below a plain
  // file, that does not answer whether the file exists, so it is pushed as SQOB_STAT while the
  // result is still 0.
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  EXPECT_EQ(sqobfexist(ctx(), f.c_str()), 1);
  // Only regular files count as existing; a directory and a device give 0 without an error.
  EXPECT_EQ(sqobfexist(ctx(), dir_.path().c_str()), 0);
  EXPECT_EQ(sqobfexist(ctx(), "/dev/null"), 0);
  EXPECT_EQ(sqobfexist(ctx(), path("missing").c_str()), 0);
  EXPECT_EQ(sqobfexist(ctx(), (f + "/below").c_str()), 0);
  EXPECT_EQ(qoxernerrors(ctx()), 0);
  EXPECT_EQ(sqobfexist(ctx(), loop.c_str()), 0);
  EXPECT_EQ(codes(ctx()), std::vector<uint32_t>{SQOB_STAT});
  qoxerclear(ctx());
  // What matters is that the file is gone afterwards, so removing a missing one is a success and
  // pushes nothing.
  EXPECT_EQ(sqobremove(ctx(), path("missing").c_str()), 0u);
  EXPECT_EQ(sqobremove(ctx(), dir_.path().c_str()), 0u);  // not a file: left alone
  EXPECT_TRUE(exists(dir_.path()));
  EXPECT_EQ(sqobremove(ctx(), f.c_str()), 0u);
  EXPECT_FALSE(exists(f));
  EXPECT_EQ(qoxernerrors(ctx()), 0);
}

// Replaces some of the file-system calls for the lifetime of the object.
class FakeStreamOps {
 public:
  // Starts from a copy of the default table, so calls that a test does not replace still reach the
  // system. The table in use is the member itself, so a test may change an entry after
  // construction.
  FakeStreamOps() : ops_(*os_default_ops()) { os_set_ops(&ops_); }
  // Takes the table out of use before ops_ is destroyed. Objects of this class must not overlap in
  // time, because the first to go would also switch off the other.
  ~FakeStreamOps() { os_set_ops(nullptr); }
  os_ops &ops() { return ops_; }

 private:
  os_ops ops_;
};

int fail_eperm_path(const char *) {
  errno = EPERM;
  return -1;
}
int fail_fchmod(int, mode_t) {
  errno = EPERM;
  return -1;
}
// Stands for the case that no unused name can be found.
int fail_mkostemp(char *, int) {
  errno = EEXIST;
  return -1;
}
// rename(2) as between two file systems whenever the source is not one of
// our reserved names.
int rename_across(const char *from, const char *to) {
  // The whole path is searched, not just its last part, so the test directory itself must not have
  // ".qo" in its name. The final step, from the reserved name to the target, has to get through to
  // the real call.
  if (!std::strstr(from, ".qo")) {
    errno = EXDEV;
    return -1;
  }
  return ::rename(from, to);
}
// Fails to remove everything but our reserved names.
int unlink_only_reserved(const char *path) {
  // Cleaning up a reserved name must keep working, so that the removal of the source is the one
  // step that fails.
  if (!std::strstr(path, ".qo")) return fail_eperm_path(path);
  return ::unlink(path);
}

TEST_F(Streams, RemoveFailure) {
  put_file(path("f"), "x");
  FakeStreamOps fake;
  fake.ops().unlink = fail_eperm_path;
  // The file exists and is a regular one, so a failed unlink is a real error, unlike the missing
  // name in ExistsAndRemove.
  EXPECT_EQ(sqobremove(ctx(), path("f").c_str()), SQOB_REMOVE);
  EXPECT_TRUE(exists(path("f")));
}

TEST_F(Streams, CopyBytesAndPermissionBits) {
  // Three blocks of 8192 bytes and 17 more, so the copy ends with a short block.
  std::string data(3 * 8192 + 17, '\0');
  // 8192 * 7 is a multiple of 256, so without the second term the blocks would be identical and a
  // repeated or swapped one would go unnoticed. With it, byte 0 is 0 and byte 8192 is 1.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 8192);
  // Line ends in the data show that the copy treats it as bytes and translates nothing.
  data.replace(5, 4, "\r\n\r\n");
  const std::string src = path("src"), dst = path("dst");
  put_file(src, data);
  ASSERT_EQ(::chmod(src.c_str(), 04751), 0);
  put_file(dst, std::string(100000, 'o'));  // longer than the source: emptied first
  EXPECT_EQ(sqobcopy(ctx(), src.c_str(), dst.c_str()), 0u);
  EXPECT_EQ(get_file(dst), data);
  EXPECT_EQ(mode_of(dst), 0751u);  // the set-id bit stays behind
  EXPECT_EQ(qoxernerrors(ctx()), 0);
  put_file(path("empty"), "");
  EXPECT_EQ(sqobcopy(ctx(), path("empty").c_str(), dst.c_str()), 0u);
  EXPECT_EQ(get_file(dst), "");
  // The target had 0751 from the copy before, so this shows that the bits are set again for an
  // existing target, and for an empty source too.
  EXPECT_EQ(mode_of(dst), mode_of(path("empty")));
}

TEST_F(Streams, CopyOntoItselfChangesNothing) {
  const std::string f = path("self"), link = path("link");
  put_file(f, "precious");
  // A second name for the same file. Comparing names would not notice it, and emptying the target
  // before copying would destroy the source.
  ASSERT_EQ(::link(f.c_str(), link.c_str()), 0);
  EXPECT_EQ(sqobcopy(ctx(), f.c_str(), f.c_str()), 0u);
  EXPECT_EQ(sqobcopy(ctx(), f.c_str(), link.c_str()), 0u);
  EXPECT_EQ(get_file(f), "precious");
  EXPECT_EQ(qoxernerrors(ctx()), 0);
}

TEST_F(Streams, CopyFailures) {
  put_file(path("src"), "data");
  // The rows follow the steps of a copy: look up the source, open the target, read, write. A
  // directory as the source can be opened and fails at the first read. Each failure must push
  // exactly one code.
  struct Case {
    std::string source, target;
    uint32_t code;
  } cases[] = {
      {path("missing"), path("t1"), SQOB_STAT},
      {path("src"), path("nodir/t2"), SQOB_OPEN},
      {path("src"), dir_.path().string(), SQOB_OPEN},
      {dir_.path().string(), path("t3"), SQOB_READ},
      {path("src"), "/dev/full", SQOB_SHORTCOPY},  // the last chunk, written at the flush
  };
  // Remembered because /dev/full outlives the test, and a copy that failed must not have changed
  // its permissions.
  const mode_t full_mode = mode_of("/dev/full");
  for (const Case &c : cases) {
    qoxerclear(ctx());
    EXPECT_EQ(sqobcopy(ctx(), c.source.c_str(), c.target.c_str()), c.code) << c.target;
    EXPECT_EQ(codes(ctx()), std::vector<uint32_t>{c.code}) << c.target;
  }
  // A chunk written short while copying.
  put_file(path("big"), std::string(5 * 8192, 'b'));
  qoxerclear(ctx());
  // At 40960 bytes this copy takes more than one chunk, while "data" in the table had just four
  // bytes.
  EXPECT_EQ(sqobcopy(ctx(), path("big").c_str(), "/dev/full"), SQOB_SHORTCOPY);
  EXPECT_EQ(mode_of("/dev/full"), full_mode);  // a failed copy sets no permissions
  FakeStreamOps fake;
  fake.ops().fchmod = fail_fchmod;
  qoxerclear(ctx());
  EXPECT_EQ(sqobcopy(ctx(), path("src").c_str(), path("t4").c_str()), SQOB_CHMOD);
  // The permissions come last, so the bytes are complete even though the copy reports SQOB_CHMOD,
  // and the target is not removed.
  EXPECT_EQ(get_file(path("t4")), "data");
  // A null name fails like a name that cannot be used: the source at the lookup, the target at the
  // open.
  EXPECT_EQ(sqobcopy(ctx(), nullptr, path("t5").c_str()), SQOB_STAT);
  EXPECT_EQ(sqobcopy(ctx(), path("src").c_str(), nullptr), SQOB_OPEN);
}

TEST_F(Streams, RenameReplacesTheTarget) {
  const std::string a = path("a"), b = path("b");
  put_file(a, "new");
  put_file(b, "old contents");
  EXPECT_EQ(sqobrename(ctx(), a.c_str(), b.c_str()), 0u);
  EXPECT_FALSE(exists(a));
  EXPECT_EQ(get_file(b), "new");
  // Onto itself, by the same name or by another link: nothing changes.
  EXPECT_EQ(sqobrename(ctx(), b.c_str(), b.c_str()), 0u);
  ASSERT_EQ(::link(b.c_str(), a.c_str()), 0);
  // When both names are links to one file, rename(2) reports success and removes neither, so the
  // source name is still there afterwards.
  EXPECT_EQ(sqobrename(ctx(), a.c_str(), b.c_str()), 0u);
  EXPECT_EQ(get_file(a), "new");
  EXPECT_EQ(get_file(b), "new");
  EXPECT_EQ(qoxernerrors(ctx()), 0);
}

TEST_F(Streams, RenameFailuresKeepTheSource) {
  put_file(path("a"), "a");
  put_file(path("b"), "b");
  const std::string missing = path("missing"), a = path("a");
  EXPECT_EQ(sqobrename(ctx(), missing.c_str(), path("b").c_str()), SQOB_RENAME);
  EXPECT_EQ(get_file(path("b")), "b");  // the target is not removed first
  EXPECT_EQ(sqobrename(ctx(), a.c_str(), path("nodir/b").c_str()), SQOB_RENAME);
  EXPECT_EQ(sqobrename(ctx(), a.c_str(), dir_.path().c_str()), SQOB_RENAME);
  EXPECT_EQ(sqobrename(ctx(), nullptr, a.c_str()), SQOB_RENAME);
  // One code for each of the four failures, whatever the reason was. The source must survive them
  // all.
  EXPECT_EQ(codes(ctx()), std::vector<uint32_t>(4, SQOB_RENAME));
  EXPECT_EQ(get_file(a), "a");
}

TEST_F(Streams, RenameAcrossFileSystemsCopiesAndRemoves) {
  FakeStreamOps fake;
  fake.ops().rename = rename_across;
  const std::string a = path("a"), b = path("b");
  put_file(a, "moved\r\n");
  // A temporary file made by mkostemp starts with 0600, so 0604 on the target shows that the bits
  // were copied from the source.
  ASSERT_EQ(::chmod(a.c_str(), 0604), 0);
  put_file(b, "replaced");
  // The direct rename fails with EXDEV. The data is then copied to a reserved name beside the
  // target, that name is renamed over the target, and the source is removed last, so the target
  // does not hold half a copy at any time.
  EXPECT_EQ(sqobrename(ctx(), a.c_str(), b.c_str()), 0u);
  EXPECT_FALSE(exists(a));
  EXPECT_EQ(get_file(b), "moved\r\n");
  EXPECT_EQ(mode_of(b), 0604u);
  // Lists hidden names as well, so a forgotten reserved file would appear here next to "b".
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"b"});
  EXPECT_EQ(qoxernerrors(ctx()), 0);
}

TEST_F(Streams, RenameAcrossFileSystemsThatFailsChangesNothing) {
  FakeStreamOps fake;
  fake.ops().rename = rename_across;
  const std::string a = path("a"), b = path("b");
  put_file(a, "source");
  put_file(b, "target");
  // The copy fails: the source stays, the target is untouched, the reserved
  // name is gone, and the rename's code replaces the copy's.
  fake.ops().fchmod = fail_fchmod;
  EXPECT_EQ(sqobrename(ctx(), a.c_str(), b.c_str()), SQOB_RENAME);
  // The failed copy would leave SQOB_CHMOD, as CopyFailures shows, but the caller of a rename sees
  // a single code of its own.
  EXPECT_EQ(codes(ctx()), std::vector<uint32_t>{SQOB_RENAME});
  EXPECT_EQ(get_file(a), "source");
  EXPECT_EQ(get_file(b), "target");
  EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"a", "b"}));
  // No reserved name can be had.
  fake.ops().fchmod = os_default_ops()->fchmod;
  fake.ops().mkostemp = fail_mkostemp;
  qoxerclear(ctx());
  EXPECT_EQ(sqobrename(ctx(), a.c_str(), b.c_str()), SQOB_RENAME);
  EXPECT_EQ(codes(ctx()), std::vector<uint32_t>{SQOB_RENAME});
  EXPECT_EQ(get_file(b), "target");
  // The copy is in place but the source cannot be removed: reported, and
  // nothing is lost.
  fake.ops().mkostemp = os_default_ops()->mkostemp;
  fake.ops().unlink = unlink_only_reserved;
  qoxerclear(ctx());
  EXPECT_EQ(sqobrename(ctx(), a.c_str(), b.c_str()), SQOB_RENAME);
  EXPECT_EQ(codes(ctx()), std::vector<uint32_t>{SQOB_RENAME});
  EXPECT_EQ(get_file(a), "source");
  // By now the copy has already replaced the target, so both names hold the source's content. A
  // caller who sees the error must not assume that the target is unchanged.
  EXPECT_EQ(get_file(b), "source");
}

TEST_F(Streams, TemporaryNamesAreFreshAndReserved) {
  // Two slashes at the end must not reach the result: the checks below expect exactly one between
  // the directory and the name.
  ScopedEnv tmp("TMPDIR", (dir_.path().string() + "//").c_str());
  char a[SQOB_TMPNAM_SIZE], b[SQOB_TMPNAM_SIZE];
  ASSERT_EQ(sqobtmpnam(ctx(), a), 0u);
  ASSERT_EQ(sqobtmpnam(ctx(), b), 0u);
  EXPECT_STRNE(a, b);
  for (const char *n : {a, b}) {
    // rfind with position 0 can match at the start only, which makes this a test of the prefix.
    EXPECT_EQ(std::string(n).rfind(dir_.path().string() + "/qo", 0), 0u) << n;
    EXPECT_EQ(std::strchr(n + dir_.path().string().size() + 1, '/'), nullptr) << n;
    // The file is really created, empty and for its owner alone. That keeps the name taken, so two
    // calls in a row cannot give the same one.
    EXPECT_EQ(sqobfexist(ctx(), n), 1);
    EXPECT_EQ(mode_of(n), 0600u);
    EXPECT_EQ(get_file(n), "");
  }
  EXPECT_EQ(qoxernerrors(ctx()), 0);
}

TEST_F(Streams, TemporaryNameFailures) {
  char buf[SQOB_TMPNAM_SIZE];
  // The four failures below must not write into the caller's buffer, not even part of a name.
  std::strcpy(buf, "untouched");
  {
    ScopedEnv tmp("TMPDIR", path("missing").c_str());
    EXPECT_EQ(sqobtmpnam(ctx(), buf), SQOB_TMPNAM);
  }
  {
    // The directory alone is already as long as the buffer, so no name below it could fit with its
    // NUL.
    const std::string longdir(SQOB_TMPNAM_SIZE, 'd');
    ScopedEnv tmp("TMPDIR", ("/" + longdir).c_str());
    EXPECT_EQ(sqobtmpnam(ctx(), buf), SQOB_TMPNAM);
  }
  {
    FakeStreamOps fake;
    fake.ops().mkostemp = fail_mkostemp;
    EXPECT_EQ(sqobtmpnam(ctx(), buf), SQOB_TMPNAM);
  }
  EXPECT_EQ(sqobtmpnam(ctx(), nullptr), SQOB_TMPNAM);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(codes(ctx()), std::vector<uint32_t>(4, SQOB_TMPNAM));
  // Null removes the variable for the rest of the test, and the names then go to /tmp.
  ScopedEnv unset("TMPDIR", nullptr);
  ASSERT_EQ(sqobtmpnam(ctx(), buf), 0u);
  EXPECT_EQ(std::string(buf).rfind("/tmp/qo", 0), 0u) << buf;
  // This file lies outside the test directory and would stay behind if it were not removed by
  // hand.
  EXPECT_EQ(::unlink(buf), 0);
}

// --- names under the three character sets -----------------------------------------------

struct CharsetCase {
  const char *charset;
  const char *name;  // a file name with characters beyond ASCII in that set
};

// Prints the charset alone, so that the raw bytes of the file names do not end up in the test
// output.
void PrintTo(const CharsetCase &c, std::ostream *os) { *os << c.charset; }

class StreamNames : public testing::TestWithParam<CharsetCase> {
 protected:
  void SetUp() override {
    // The variable is set just while the context is created. The context keeps its character set
    // after SetUp has restored the environment.
    ScopedEnv cs("QO_CHARSET", GetParam().charset);
    ctx_ = make_context();
    ASSERT_NE(ctx_, nullptr);
    // Makes sure the wanted set was really chosen. Otherwise the tests could pass under some other
    // set without anyone noticing.
    ASSERT_STREQ(ctx_->charset_qoxctx->name_nlscs, GetParam().charset);
  }
  qoxctx *ctx() { return ctx_.get(); }
  std::string path(const std::string &name) { return dir_.file(name); }

  TempDir dir_;
  ContextPtr ctx_;
};

TEST_P(StreamNames, NamesAreCopiedWholeAndServeDeleteOnClose) {
  const std::string f = path(GetParam().name);
  const sqobattr a = flags_attr(SQOB_CREATE | SQOB_WRITE | SQOB_DELETE);
  sqobstream *s = sqobcreate(ctx(), f.c_str(), &a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s->name_sqobstream), f);
  // The record has its own copy of the name. It is needed at the close, when the caller's string
  // may be long gone.
  EXPECT_NE(s->name_sqobstream, f.c_str());
  EXPECT_EQ(sqobsput(ctx(), s, "text\n"), 0u);
  EXPECT_EQ(sqobfexist(ctx(), f.c_str()), 1);
  sqobdestroy(ctx(), s);
  EXPECT_EQ(sqobfexist(ctx(), f.c_str()), 0);
  EXPECT_TRUE(entries(dir_.path()).empty());
  EXPECT_EQ(qoxernerrors(ctx()), 0);
}

TEST_P(StreamNames, CopyRenameAndRemoveByName) {
  const std::string a = path(std::string("a") + GetParam().name);
  const std::string b = path(std::string("b") + GetParam().name);
  sqobstream *s = sqobopen(ctx(), a.c_str(), "w");
  ASSERT_NE(s, nullptr);
  // The name also serves as the text, so the bytes beyond ASCII are checked in the content as
  // well.
  EXPECT_EQ(sqobsput(ctx(), s, GetParam().name), 0u);
  sqobdestroy(ctx(), s);
  EXPECT_EQ(sqobcopy(ctx(), a.c_str(), b.c_str()), 0u);
  EXPECT_EQ(get_file(b), GetParam().name);
  EXPECT_EQ(sqobremove(ctx(), b.c_str()), 0u);
  {
    // Forces the slower way of renaming, so that a reserved name has to be formed beside a target
    // whose name has such characters.
    FakeStreamOps fake;
    fake.ops().rename = rename_across;
    EXPECT_EQ(sqobrename(ctx(), a.c_str(), b.c_str()), 0u);
  }
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{std::string("b") + GetParam().name});
  EXPECT_EQ(get_file(b), GetParam().name);
  EXPECT_EQ(qoxernerrors(ctx()), 0);
}

// Names that end inside a character or inside a shifted run: the copy still
// holds every byte of the name, so delete-on-close removes the right file.
TEST_P(StreamNames, UnfinishedCharactersAreCopiedToo) {
  // The tails are run under each of the three sets, as bytes that are complete characters in one
  // may be unfinished in another. None contains a slash or a NUL, so they remain valid file names.
  for (const char *tail : {"\xE0", "\xF0\x9F", "\x0E\x30", "\x0E\x30\x21", "\x0E\x0F",
                           "\xC3\xA9\x0E", "\x0F\x0E\x21\x21\x0F"}) {
    const std::string f = path(std::string("n") + tail);
    const sqobattr a = flags_attr(SQOB_CREATE | SQOB_WRITE | SQOB_DELETE);
    sqobstream *s = sqobcreate(ctx(), f.c_str(), &a);
    ASSERT_NE(s, nullptr) << tail;
    EXPECT_EQ(std::string(s->name_sqobstream), f);
    sqobdestroy(ctx(), s);
    // A name cut short in the record would make the close remove a different name, and the file
    // would still be listed here.
    EXPECT_TRUE(entries(dir_.path()).empty()) << tail;
  }
}

INSTANTIATE_TEST_SUITE_P(Charsets, StreamNames,
                         testing::Values(CharsetCase{"ISO-8859-1", "caf\xE9 \xC4\xFF.txt"},
                                         CharsetCase{"UTF-8", "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80.txt"},
                                         CharsetCase{"X-SHIFT-TEST", "k\x0E\x30\x21\x4A\x7E\x0F.txt"}),
                         [](const testing::TestParamInfo<CharsetCase> &i) {
                           std::string n = i.param.charset;
                           // GoogleTest accepts letters, digits and underscores in these names, so
                           // "ISO-8859-1" becomes "ISO_8859_1". The names must also stay different
                           // from one another after the change.
                           for (char &c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// --- allocation failures and descriptors ---------------------------------------------

// Fails each allocation of a create in turn: the record, then the name copy.
// Nothing leaks, no descriptor stays open, the file is neither created nor
// emptied, and the newest error says why.
TEST(StreamFaults, CreateAndOpenSweep) {
  // Runs the sweep once through sqobcreate and once through sqobopen with "w", which asks for the
  // same flags.
  for (const bool via_open : {false, true}) {
    TempDir dir;
    const std::string existing = dir.file("existing"), fresh = dir.file("fresh");
    put_file(existing, "content");
    FaultHooks hooks;
    qoxattr ha = hooks.attr();
    ContextPtr ctx(qoxcreate(&ha));
    const size_t base = hooks.live_blocks();
    const int fds = open_fds();
    for (const std::string &name : {existing, fresh}) {
      long n = 1;
      for (;; ++n) {
        // Counts from here: the n-th allocation after this call fails. Raising n by one in each
        // round reaches the allocations one after the other.
        hooks.fail_at(n);
        qoxerclear(ctx.get());
        const sqobattr a = flags_attr(SQOB_TRUNC | SQOB_CREATE | SQOB_WRITE);
        sqobstream *s = via_open ? sqobopen(ctx.get(), name.c_str(), "w")
                                 : sqobcreate(ctx.get(), name.c_str(), &a);
        // The hook did not fire, so the call needed fewer than n allocations and there is none
        // left to fail. This ends the sweep, and the call must have succeeded.
        if (!hooks.fired()) {
          ASSERT_NE(s, nullptr);
          EXPECT_STREQ(s->name_sqobstream, name.c_str());
          sqobdestroy(ctx.get(), s);
          break;
        }
        EXPECT_EQ(s, nullptr) << n;
        const std::vector<uint32_t> want =
            via_open ? std::vector<uint32_t>{QOXNM_ALLOC, SQOB_OPEN}
                     : std::vector<uint32_t>{QOXNM_ALLOC};
        EXPECT_EQ(codes(ctx.get()), want) << n;
        EXPECT_EQ(hooks.live_blocks(), base) << n;
        EXPECT_EQ(open_fds(), fds) << n;
        // True in two cases: the existing file is still there, or the fresh one has not been made.
        // The allocations must therefore come before the file is opened.
        EXPECT_EQ(name == existing, exists(name)) << n;
        if (name == existing) {
          // The flags ask for truncation, so unchanged content shows that the failure came before
          // the file was touched.
          EXPECT_EQ(get_file(name), "content") << n;
        }
      }
      // Rounds 1 and 2 fail and round 3 succeeds. A new allocation in the create changes this
      // number, and it then has to be raised here.
      EXPECT_EQ(n, 3) << "the record and the name copy";
      // The last arming did not fire and would otherwise hit some later allocation.
      hooks.disarm();
    }
    EXPECT_EQ(hooks.live_blocks(), base);
    EXPECT_EQ(hooks.double_frees(), 0);
  }
}

TEST(StreamFaults, NoDescriptorOutlivesItsOperation) {
  TempDir dir;
  ContextPtr ctx = make_context();
  qoxctx *c = ctx.get();
  const std::string f = dir.file("f"), g = dir.file("g");
  put_file(f, "line one\nline two\n");
  // Taken with the context in place and no stream open. Successes and failures are mixed below,
  // since the paths that give up halfway are where a descriptor is easily forgotten.
  const int fds = open_fds();
  for (int round = 0; round < 3; ++round) {
    sqobstream *s = sqobopen(c, f.c_str(), "a+");
    // Refused by the lock of the "a+" stream, which is found after the file has been opened, so
    // there is a descriptor to give back.
    sqobstream *refused = sqobopen(c, f.c_str(), "r+");
    EXPECT_EQ(refused, nullptr);
    sqobstream *r = sqobopen(c, f.c_str(), "r");
    char line[64];
    sqobsget(c, r, line, sizeof line);
    sqobsput(c, s, "more\n");
    sqobdestroy(c, r);
    sqobdestroy(c, s);
    sqobopen(c, dir.file("missing").c_str(), "r");
    const sqobattr bad_pos = {SQOBATTR_FLAGS | SQOBATTR_POS, 0, -5, 0};
    // Fails at the position, with the file already open.
    sqobcreate(c, f.c_str(), &bad_pos);
    sqobcopy(c, f.c_str(), g.c_str());
    // From here on the copies fail at different steps: opening the target, writing to it, and
    // reading the source.
    sqobcopy(c, f.c_str(), dir.file("nodir/x").c_str());
    sqobcopy(c, f.c_str(), "/dev/full");
    sqobcopy(c, dir.path().c_str(), g.c_str());
    sqobrename(c, g.c_str(), dir.file("h").c_str());
    sqobrename(c, dir.file("h").c_str(), g.c_str());
    {
      FakeStreamOps fake;
      fake.ops().rename = rename_across;
      sqobrename(c, g.c_str(), dir.file("h").c_str());
      fake.ops().fchmod = fail_fchmod;
      // Fails in the copy, so "h" stays and "g" is missing at the end of the round. The next round
      // copies to "g" again and renames it over the old "h".
      sqobrename(c, dir.file("h").c_str(), g.c_str());
    }
    char tmp[SQOB_TMPNAM_SIZE];
    if (sqobtmpnam(c, tmp) == 0) ::unlink(tmp);
    // Compared with the count from before the loop, so a leak in one round also shows in the
    // rounds after it.
    EXPECT_EQ(open_fds(), fds) << round;
  }
}

}  // namespace

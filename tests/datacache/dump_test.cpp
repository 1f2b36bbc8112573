// The debug dump: golden dumps of a cache of each index kind (a random tree
// of three levels with splits on every level, sequential lists longer than
// a page), the value texts, the refusals that write a line and return a code
// without pushing it, bounded texts, caller positions that are no page, and
// a sequential list walked without a buffer per page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datacache/cache_internal.h"
#include "datacache_fixture.h"
#include "platform/core.h"

namespace qo::test {
namespace {

using namespace qo::datacache;

// Binary mode keeps line ends as written, so texts compare byte for byte. A file that cannot be
// opened gives an empty string and no error: a missing golden file therefore shows up as a
// mismatch with the dump, not as a failure to open.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compares with a golden file; QO_UPDATE_GOLDEN=1 rewrites it instead.
void golden(const std::string &got, const char *name) {
  const std::string path = std::string(QO_TEST_DATA_DIR) + "/datacache/" + name;
  // Only the first character is looked at. In update mode the comparison is skipped, so a test
  // then rests on its other expectations alone.
  if (const char *u = std::getenv("QO_UPDATE_GOLDEN"); u && *u == '1') {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  EXPECT_EQ(got, slurp(path)) << "golden file " << path;
}

class Dump : public CacheTest {
 protected:
  // Runs f with a stream on a fresh file and gives what it wrote.
  template <class F>
  std::string capture(F f, uint32_t *rc = nullptr) {
    // The running number gives each capture of a test its own file, so one dump cannot show text
    // left by the one before.
    const std::string path = tmp_.path().string() + "/out" + std::to_string(++files_);
    sqobstream *s = sqobopen(ctx_, path.c_str(), "w");
    EXPECT_NE(s, nullptr);
    const uint32_t r = f(s);
    if (rc) *rc = r;
    // The stream is closed before the file is read, so that text it may still hold is on disk by
    // then.
    EXPECT_EQ(sqobclose(ctx_, s), 0u);
    std::string out = slurp(path);
    std::remove(path.c_str());
    return out;
  }
  std::string val(const void *v, uint32_t len, uint16_t type, int8_t ind = 0) {
    char out[256];
    // The buffer is filled with a nonzero byte first, so a zero found afterwards must have been
    // written by qodcpval. With 256 bytes, the longest text that fits is 255 characters.
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(qodcpval(cache_, out, v, len, type, ind), 0u);
    EXPECT_NE(std::memchr(out, 0, sizeof out), nullptr);
    return out;
  }
  uint32_t make(std::vector<std::pair<uint16_t, std::vector<qodcbva>>> idx, std::vector<Col *> cols) {
    return create_kinds(std::move(cols), std::move(idx));
  }
  // Rows over three levels: 16 level-0 values (the level-0 page holds 14),
  // 8 level-1 values under the first (level-1 pages hold 6), and 8
  // level-2 values under the first pair.
  void three_level_rows(uint16_t nidx) {
    // The loops give 8 + 7 + 15 = 30 distinct rows. The second and third start at 1 because the
    // first has already stored a00, b0, c0.
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 8; ++i) rows.push_back({"a00", "b0", "c" + std::to_string(i)});
    for (int i = 1; i < 8; ++i) rows.push_back({"a00", "b" + std::to_string(i), "c0"});
    // The leading zero keeps text order equal to number order: a02 sorts before a10, where a2
    // would not.
    for (int i = 1; i < 16; ++i) rows.push_back({"a" + std::string(i < 10 ? "0" : "") + std::to_string(i), "b0", "c0"});
    int id = 0;
    for (auto &r : rows) {
      l0_.set(r[0]);
      l1_.set(r[1]);
      l2_.set(r[2]);
      n_.set_int(id++);
      // One depth of 3 goes to each index, for the three levels of key3(), so nidx must equal the
      // number of indexes the cache was made with.
      store(std::vector<uint16_t>(nidx, 3));
    }
  }
  // The last two parts share level 2, so a level-2 entry is told apart by its text and its number
  // together.
  std::vector<qodcbva> key3() { return {part(l0_, 0), part(l1_, 1), part(l2_, 2), part(n_, 2)}; }

  Col l0_{1, 4, "first"}, l1_{1, 4, "second"}, l2_{1, 4, "third"}, n_{3, 4, "number"};
  int files_ = 0;
};

TEST_F(Dump, RandomCacheOfThreeLevelsWithSplitsOnEveryLevel) {
  ASSERT_EQ(make({{QODC_RANDOM, key3()}}, {&l0_, &l1_, &l2_, &n_}), 0u);
  three_level_rows(1);
  const std::string all = capture([&](sqobstream *s) { return qodcpacmp(cache_, s); });
  uint32_t rc = 9;
  const std::string tree =
      capture([&](sqobstream *s) { return qodcpidx(cache_, 100, 0, 0, s); }, &rc);
  EXPECT_EQ(rc, 0u);
  // Each level split: leaves of each level lie one step below an internal
  // page of their tree.
  EXPECT_NE(tree.find("<Lvl: 0,Dpth: 1,"), std::string::npos);
  // Depth counts steps through all levels, not within one tree. With one internal page above the
  // leaves, level 0 has its root at 0 and leaves at 1, level 1 has them at 2 and 3, and level 2 at
  // 4 and 5. Without the splits the leaves would lie higher up.
  EXPECT_NE(tree.find("<Lvl: 1,Dpth: 3,"), std::string::npos);
  EXPECT_NE(tree.find("<Lvl: 2,Dpth: 5,"), std::string::npos);
  // The golden comparison comes after the depth checks, which still hold a rewritten file to the
  // intended tree shape.
  golden(all + tree, "random.txt");
  // A level limit of 1 stops below level 0.
  const std::string top = capture([&](sqobstream *s) { return qodcpidx(cache_, 1, 0, 0, s); });
  // The limit is the last level printed: with 1, pages of levels 0 and 1 appear and those of level
  // 2 do not.
  EXPECT_EQ(top.find("<Lvl: 2"), std::string::npos);
  EXPECT_NE(top.find("<Lvl: 1"), std::string::npos);
}

TEST_F(Dump, SequentialAndBreakCacheWithAListLongerThanAPage) {
  ASSERT_EQ(make({{QODC_SEQUENTIAL, key3()}, {QODC_BREAK, key3()}}, {&l0_, &l1_, &l2_, &n_}), 0u);
  three_level_rows(2);
  const std::string all = capture([&](sqobstream *s) { return qodcpacmp(cache_, s); });
  EXPECT_NE(all.find("Idxtype: SEQNTL\n"), std::string::npos);
  EXPECT_NE(all.find("Idxtype: DYNBRK\n"), std::string::npos);
  uint32_t rc = 9;
  const std::string tree =
      capture([&](sqobstream *s) { return qodcpidx(cache_, 100, 0, 0, s); }, &rc);
  EXPECT_EQ(rc, 0u);
  // Success and an empty text together tell this case from a refusal, which returns a nonzero
  // code, and from an empty sequential index, which still prints its heading.
  const std::string brk = capture([&](sqobstream *s) { return qodcpidx(cache_, 100, 0, 1, s); }, &rc);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(brk, "");  // a break index has nothing to dump
  golden(all + tree, "sequential.txt");
}

TEST_F(Dump, ValueTexts) {
  ASSERT_EQ(make({{QODC_RANDOM, {part(l0_, 0)}}}, {&l0_}), 0u);
  uint8_t num[64];
  const int32_t nlen = core_numfromtext("123.45", num, sizeof num);
  ASSERT_GT(nlen, 0);
  // The time of day is set on purpose: the expected text below holds only the day.
  const core_date d{2024, 3, 15, 10, 30, 0};
  uint8_t date[7];
  ASSERT_EQ(core_dateencode(&d, date), 0);
  const int32_t i = -42;
  const std::string longtext(300, 'x');
  struct Case {
    const void *v;
    uint32_t len;
    uint16_t type;
    int8_t ind;
    std::string want;
  };
  // Either an indicator of -1 or a length of 0 is enough for NULL, whatever the other says. The
  // 300 characters are cut to 255 plus the terminator. An unknown type gives a text rather than an
  // error, since val() expects code 0 in every case.
  const Case cases[] = {
      {"abc", 3, 1, 0, "abc"},
      {"abc", 0, 1, 0, "NULL"},
      {"abc", 3, 1, -1, "NULL"},
      {&i, 4, 3, -1, "NULL"},
      {longtext.data(), 300, 1, 0, std::string(255, 'x')},
      {num, static_cast<uint32_t>(nlen), 2, 0, "123.45"},
      {num, 0, 2, 0, "NULL"},
      {&i, 4, 3, 0, "-42"},
      {&i, 0, 3, 0, "NULL"},
      {date, 7, 12, 0, "2024-03-15"},
      {date, 0, 12, 0, "NULL"},
      {"abc", 3, 5, 0, "... bad type ..."},
      {"abc", 3, 8, 0, "... bad type ..."},
  };
  for (const Case &k : cases) {
    // The indicator is widened to int because an int8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << "type " << k.type << " len " << k.len << " ind " << int{k.ind});
    EXPECT_EQ(val(k.v, k.len, k.type, k.ind), k.want);
  }
}

TEST_F(Dump, IllegalThreadOrIndexWritesALineAndPushesNothing) {
  ASSERT_EQ(make({{QODC_RANDOM, {part(l0_, 0)}}}, {&l0_}), 0u);
  const int32_t depth = qoxernerrors(ctx_);
  uint32_t rc = 0;
  // The maximum in both messages is a count, not the highest valid number: with one thread and one
  // index, only number 0 is accepted, and 1 is already refused.
  EXPECT_EQ(capture([&](sqobstream *s) { return qodcpidx(cache_, 9, 1, 0, s); }, &rc),
            "Illegal thread number: 1. Max thread #: 1\n");
  EXPECT_EQ(rc, QODC_BADTHREAD);
  EXPECT_EQ(capture([&](sqobstream *s) { return qodcpidx(cache_, 9, 0, 1, s); }, &rc),
            "Illegal index (1) for thread (0). Max indexthread #: 1\n");
  EXPECT_EQ(rc, QODC_BADINDEX);
  EXPECT_EQ(qoxernerrors(ctx_), depth);
}

TEST_F(Dump, EmptyTreesAndSubtrees) {
  // The two kinds differ while empty: the random index already has a root page without keys and
  // dumps with code 0, while the sequential one has no page and returns QODC_EMPTYTREE.
  ASSERT_EQ(make({{QODC_RANDOM, {part(l0_, 0)}}, {QODC_SEQUENTIAL, {part(l0_, 0)}}}, {&l0_}), 0u);
  uint32_t rc = 9;
  EXPECT_EQ(capture([&](sqobstream *s) { return qodcpidx(cache_, 5, 0, 0, s); }, &rc),
            " \t<<< Printing BTREE Index: 0.  thread: 0 >>>\n\n"
            " <Lvl: 0,Dpth: 0,ID: 0,PPID: -1,PPOS: -1,Fp: 0,Rsib: -1, Lsib: -1>\n"
            "  # No Keys In Node #\n");
  EXPECT_EQ(rc, 0u);
  // A sequential index before its first row has no first page.
  EXPECT_EQ(capture([&](sqobstream *s) { return qodcpidx(cache_, 5, 0, 1, s); }, &rc),
            " \t<<< Printing SEQNTL Index: 1.  thread: 0 >>>\n\n"
            " <Lvl: 5,Dpth: 0,ID: 0,PPID: -1,PPOS: -1, Fp: -1>\n"
            "  # Subtree empty #\n");
  EXPECT_EQ(rc, QODC_EMPTYTREE);
  // Position -1 stands for a missing subtree. The line takes its ID from the counter, here 4, and
  // moves it on to 5, so an empty subtree uses up a number like a page does. Its Lvl is the limit
  // passed in, as the 5 in the case above shows.
  int32_t counter = 4;
  EXPECT_EQ(capture([&](sqobstream *s) {
              return qodcplvl(cache_, 2, -1, 2, &counter, 7, 3, QODC_RANDOM, s);
            }, &rc),
            "        <Lvl: 2,Dpth: 2,ID: 4,PPID: 7,PPOS: 3, Fp: -1>\n"
            "          # Subtree empty #\n");
  EXPECT_EQ(rc, QODC_EMPTYTREE);
  EXPECT_EQ(counter, 5);
}

TEST_F(Dump, CallerPositionsThatAreNoPageAreRefused) {
  ASSERT_EQ(make({{QODC_RANDOM, key3()}}, {&l0_, &l1_, &l2_, &n_}), 0u);
  three_level_rows(1);
  const int32_t end = cache_->iend;
  // These cover negative, unaligned, past-the-end and inside-the-last-page positions. -1 is left
  // out because it means an empty subtree, not a bad page.
  for (int32_t pos : {-2, 1, 100, end, end - 8, 0x7FFFFFFF}) {
    SCOPED_TRACE(pos);
    // Clearing on every turn makes the code read below belong to this position; otherwise the
    // previous one's error could satisfy the check.
    qoxerclear(ctx_);
    uint32_t rc = 0;
    EXPECT_EQ(capture([&](sqobstream *s) { return qodcpbrt(cache_, 9, pos, s); }, &rc), "");
    EXPECT_EQ(rc, QODC_BADPAGE);
    EXPECT_EQ(qoxercode(ctx_), QODC_BADPAGE);
  }
  // A sequential page asked for as a random one is refused after the lines
  // already written.
  qoxerclear(ctx_);
  uint32_t rc = 0;
  int32_t counter = 0;
  const std::string out = capture([&](sqobstream *s) {
    // The root belongs to a random index but is passed with the sequential kind; the call must
    // return QODC_BADPAGE with nothing written.
    return qodcplvl(cache_, 9, cache_->thd[0].idx[0].root_qodcidx, 0, &counter, -1, -1,
                    QODC_SEQUENTIAL, s);
  }, &rc);
  EXPECT_EQ(rc, QODC_BADPAGE);
  EXPECT_EQ(out, "");
  qoxerclear(ctx_);
}

TEST_F(Dump, TextsAreCutToTheirBuffers) {
  std::string name(1000, 'n');
  Col wide(1, 4, name.c_str());
  ASSERT_EQ(make({{QODC_RANDOM, {part(wide, 0)}}}, {&wide}), 0u);
  const std::string line = capture([&](sqobstream *s) { return qodcpcolh(cache_, &wide.c, s); });
  // The tab and "ColName: " take 10 characters, which leaves 245 of the 1000 for the name.
  EXPECT_EQ(line, "\tColName: " + std::string(245, 'n'));  // 255 characters
  wide.set("abcd");
  store({1});
  // A depth whose indentation passes the tree dump's 512 bytes.
  int32_t counter = 0;
  const std::string deep = capture([&](sqobstream *s) {
    return qodcplvl(cache_, 9, cache_->thd[0].idx[0].root_qodcidx, 200, &counter, -1, -1,
                    QODC_RANDOM, s);
  });
  // Two lines are written, each cut to 511 characters plus a terminator. The indentation alone
  // fills them, so the page's texts and even the line ends are gone.
  EXPECT_EQ(deep, std::string(511, ' ') + std::string(511, ' '));
}

TEST_F(Dump, PartsAndKeysShowWholeAddresses) {
  ASSERT_EQ(make({{QODC_RANDOM, {part(l0_, 0), part(n_, 1)}}}, {&l0_, &n_}), 0u);
  qodckey *k = key_of(0, 0);
  set_part_value(k->bva_qodckey[0], "ab");
  int32_t i = 7;
  // The integer is copied in as raw bytes, so its length has to be set by hand for the dump to
  // read it as a value and not as NULL.
  std::memcpy(k->bva_qodckey[1].val_qodcbva, &i, 4);
  k->bva_qodckey[1].len_qodcbva = 4;
  char a0[40], v0[40], a1[40], ak[40];
  std::snprintf(ak, sizeof ak, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(k)));
  std::snprintf(a0, sizeof a0, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&k->bva_qodckey[0])));
  std::snprintf(v0, sizeof v0, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(k->bva_qodckey[0].val_qodcbva)));
  std::snprintf(a1, sizeof a1, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&k->bva_qodckey[1])));
  const std::string out = capture([&](sqobstream *s) { return qodcpgoal(cache_, k, s); });
  const std::string want = std::string("\nqodckey struct at addr: ") + ak + " ....\n" +
                           "   numbva_qodckey: 2\n   numlevsize_qodckey: 2\n" +
                           "\nqodcbva struct at addr: " + a0 + " ....\n" + "   val_qodcbva: " + v0 +
                           "\n   len_qodcbva: 2\n   xovtyp_qodcbva: 1\n   valnul_qodcbva: 0\n"
                           "   set_qodcbva: 1\n   wildcard_qodcbva: 0\n\n   Val: #ab#\n"
                           "\nqodcbva struct at addr: " + a1 + " ....\n";
  // Only the start is compared exactly, up to the heading of the second part; that part's value is
  // looked for separately.
  EXPECT_EQ(out.substr(0, want.size()), want);
  EXPECT_NE(out.find("\n   Val: #7#\n"), std::string::npos);
  // A part without its value buffer.
  qodcbva bare = k->bva_qodckey[0];
  // Only the copy loses its buffer pointer; the part inside the key keeps its own.
  bare.val_qodcbva = nullptr;
  uint32_t rc = 0;
  const std::string b = capture([&](sqobstream *s) { return qodcpbva(cache_, &bare, s); }, &rc);
  EXPECT_EQ(rc, QODC_MISSING);
  EXPECT_EQ(qoxercode(ctx_), QODC_MISSING);
  EXPECT_NE(b.find("   val_qodcbva: 0x0\n"), std::string::npos);
  const std::string tail = "\n   Val: #Couldn't lock QODCBVA_VAL(bvap)\n";
  // This must stop the test when the text is too short, because the unsigned subtraction below
  // would wrap and substr would throw.
  ASSERT_GE(b.size(), tail.size());
  EXPECT_EQ(b.substr(b.size() - tail.size()), tail);
  qoxerclear(ctx_);
}

// A list of many pages is written page after page with one buffer: the
// dump's allocations do not grow with the list.
TEST_F(Dump, ALongSequentialListTakesNoBufferPerPage) {
  Col a(1, 4, "a");
  ASSERT_EQ(make({{QODC_SEQUENTIAL, {part(a, 0)}}}, {&a}), 0u);
  auto allocations = [&](int rows) {
    for (int r = 0; r < rows; ++r) {
      // Dropping the first two digits leaves four with leading zeros, which fits the column: row 0
      // gives 0000 and row 3999 gives 3999.
      a.set(std::to_string(100000 + r).substr(2));
      store({1});
    }
    // Counting starts after the stores, so only the dump and the opening and closing of its stream
    // are measured, the same for both sizes.
    const long before = hooks_.calls();
    uint32_t rc = 9;
    const std::string out = capture([&](sqobstream *s) { return qodcpidx(cache_, 9, 0, 0, s); }, &rc);
    EXPECT_EQ(rc, 0u);
    return std::make_pair(hooks_.calls() - before, out);
  };
  const auto few = allocations(3);
  // The cache is not emptied in between, so these rows join the first three: 4003 entries at 14 a
  // page make 286 pages.
  const auto many = allocations(4000);  // about 290 pages of 14 entries
  EXPECT_NE(many.second.find(",ID: 280,"), std::string::npos);
  // The slack of 4 is far below the 280 or so extra pages, so even one allocation per page would
  // fail here.
  EXPECT_LE(many.first, few.first + 4);
}

}  // namespace
}  // namespace qo::test

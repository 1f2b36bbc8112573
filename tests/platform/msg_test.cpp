// The message library stand-in: catalogue parsing, the seven steps of a
// lookup and their failures, the shipped catalogue, and swapping the steps.
#include "platform/msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "frame/error_codes.h"
#include "support/context.h"

namespace {

using qo::test::ScopedEnv;
using qo::test::TempDir;

constexpr const char *kRoot = "QOXERROOT";

// The text of key under root by the seven steps in order, or nothing when
// a step says there is none.  Every step that runs must succeed.
std::optional<std::string> lookup(uintptr_t h, const char *key, const char *root = kRoot,
                                  uint32_t sel = 0) {
  const uintptr_t item = msg_locate(h, key, sel);
  // Returning here leaves nothing to clean up, because no scope is open yet. Further down an early
  // return would leave the scope open.
  if (!item) return std::nullopt;
  const uintptr_t scope = msg_scope_open(h);
  EXPECT_NE(scope, 0u);
  EXPECT_EQ(msg_bind(h, item, key, sel, scope, root), MSG_OK);
  std::optional<std::string> text;
  // A key can be known and still have no text under this root. Then msg_find gives 0, text stays
  // without a value, and the scope is closed below as usual.
  if (const uintptr_t entry = msg_find(h, scope, root)) {
    int32_t len = -1;
    EXPECT_EQ(msg_size(h, entry, sel, &len), MSG_OK);
    // Exactly len bytes with no extra one for a NUL, since msg_read does not add one.
    std::string buf(static_cast<size_t>(len), '\0');
    msg_result res = {buf.data(), -1};
    EXPECT_EQ(msg_read(h, entry, sel, len, &res), MSG_OK);
    EXPECT_EQ(res.nread, len);
    text = buf;
  }
  EXPECT_EQ(msg_scope_close(h, scope, 0), MSG_OK);
  return text;
}

class Msg : public ::testing::Test {
 protected:
  uintptr_t open(const std::string &body, const char *name = "test.msg") {
    const std::string path = dir_.file(name);
    // Binary mode keeps "\r\n" and a missing last newline as the test wrote them. The stream is a
    // temporary that closes at the end of this statement, so the file is complete before
    // msgcat_open reads it.
    std::ofstream(path, std::ios::binary) << body;
    const uintptr_t h = msgcat_open(path.c_str());
    EXPECT_NE(h, 0u);
    handles_.push_back(h);
    return h;
  }
  void TearDown() override {
    // Comes before the catalogues are closed: a table installed by a test was a local of its body
    // and no longer exists by now.
    msg_set_ops(nullptr);
    for (uintptr_t h : handles_) msgcat_close(h);
  }

  TempDir dir_;
  std::vector<uintptr_t> handles_;
};

TEST_F(Msg, CatalogueParsingTable) {
  const uintptr_t h = open(
      "qoxer9 = before any section\n"
      "# a comment = not a text\n"
      "   # an indented comment\n"
      "\n"
      "[QOXERROOT]\n"
      "qoxer1 = No message text for: %s\n"
      "  qoxer2=tight   \t\r\n"
      "qoxer3 = line\\none, c:\\\\dir, \\t stays, ends with \\\n"
      "qoxer4 =\n"
      "qoxer5 = first\n"
      "qoxer5 = second wins\n"
      "no equals sign here\n"
      " = no key\n"
      "bad key = blank inside the key\n"
      "qo-x1 = odd character in the key\n"
      "qoxer6 = a = inside the text\n"
      "QOXER7 = upper case\n"
      "[OTHER]\n"
      "qoxer8 = elsewhere\n"
      "qoxer1 = other root\n"
      "[broken\n"
      "qoxer10 = under a broken section\n"
      "[ QOXERROOT ]\n"
      "qoxer11 = under a section with blanks\n"
      "[QOXERROOT]\n"
      "qoxer12 = the section continues\n"
      "qoxer13 = last line without a newline");
  struct Case {
    const char *key;
    const char *root;
    // No value means that there is no such text, while an empty string is a text of length 0, as
    // for qoxer4.
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"qoxer1", kRoot, "No message text for: %s"},
      {"qoxer1", "OTHER", "other root"},
      {"qoxer2", kRoot, "tight"},
      {"qoxer3", kRoot, "line\none, c:\\dir, \\t stays, ends with \\"},
      {"qoxer4", kRoot, ""},
      {"qoxer5", kRoot, "second wins"},
      {"qoxer6", kRoot, "a = inside the text"},
      {"QOXER7", kRoot, "upper case"},
      {"qoxer7", kRoot, std::nullopt},  // keys compare exactly
      {"qoxer8", kRoot, std::nullopt},  // only under another root
      {"qoxer8", "OTHER", "elsewhere"},
      {"qoxer8", "other", std::nullopt},
      {"qoxer9", kRoot, std::nullopt},
      {"qoxer10", kRoot, std::nullopt},
      {"qoxer10", "OTHER", std::nullopt},  // not filed under the section before
      {"qoxer11", kRoot, std::nullopt},
      {"qoxer11", "OTHER", std::nullopt},
      {"qoxer12", kRoot, "the section continues"},
      {"qoxer13", kRoot, "last line without a newline"},
      {"bad", kRoot, std::nullopt},
      {"key", kRoot, std::nullopt},
      {"", kRoot, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " under " + c.root);
    EXPECT_EQ(lookup(h, c.key, c.root), c.text);
  }
  // The key's item is found even where the root has no text for it.
  EXPECT_NE(msg_locate(h, "qoxer8", 0), 0u);
  EXPECT_EQ(msg_locate(h, "qoxer9", 0), 0u);
}

TEST_F(Msg, OpeningFailsWithoutAReadableFile) {
  EXPECT_EQ(msgcat_open(dir_.file("missing.msg").c_str()), 0u);
  EXPECT_EQ(msgcat_open(dir_.path().c_str()), 0u);  // a directory
  {
    // A null path asks for the catalogue named by QO_MSGFILE; unset and empty both count as no
    // name.
    ScopedEnv unset("QO_MSGFILE", nullptr);
    EXPECT_EQ(msgcat_open(nullptr), 0u);
  }
  {
    ScopedEnv empty("QO_MSGFILE", "");
    EXPECT_EQ(msgcat_open(nullptr), 0u);
  }
  // An empty catalogue opens and knows no key.
  const uintptr_t h = open("");
  EXPECT_EQ(msg_locate(h, "qoxer1", 0), 0u);
  // Closing the zero handle is allowed, so TearDown can pass on what a failed open returned.
  msgcat_close(0);
}

TEST_F(Msg, NullPathReadsTheCatalogueNamedByTheEnvironment) {
  // Called to write the file. The handle it returns can be dropped here because the fixture keeps
  // it for closing.
  open("[QOXERROOT]\nqoxer2 = from the environment\n", "env.msg");
  ScopedEnv env("QO_MSGFILE", dir_.file("env.msg").c_str());
  const uintptr_t h = msgcat_open(nullptr);
  ASSERT_NE(h, 0u);
  handles_.push_back(h);
  EXPECT_EQ(lookup(h, "qoxer2"), "from the environment");
}

TEST_F(Msg, TheSevenStepsInOrder) {
  const uintptr_t h =
      open("[OTHER]\nqoxer3 = not this one\n[QOXERROOT]\nqoxer3 = Nothing to restore\n");
  // The catalogue has one text for this key and root, so the selector must make no difference,
  // from zero up to the full 32 bits.
  for (uint32_t sel : {0u, 7u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(sel);
    const uintptr_t item = msg_locate(h, "qoxer3", sel);
    ASSERT_NE(item, 0u);
    const uintptr_t scope = msg_scope_open(h);
    ASSERT_NE(scope, 0u);
    ASSERT_EQ(msg_bind(h, item, "qoxer3", sel, scope, kRoot), MSG_OK);
    const uintptr_t entry = msg_find(h, scope, kRoot);
    ASSERT_NE(entry, 0u);
    int32_t len = 0;
    ASSERT_EQ(msg_size(h, entry, sel, &len), MSG_OK);
    EXPECT_EQ(len, 18);
    // The caller asks for at most its buffer size less one; no NUL is added.
    char buf[8];
    std::memset(buf, '@', sizeof buf);
    msg_result res = {buf, -1};
    // The size passed is 7, so the read stops after "Nothing" and the eighth byte keeps its '@',
    // which shows that no NUL was written.
    ASSERT_EQ(msg_read(h, entry, sel, static_cast<int32_t>(sizeof buf) - 1, &res), MSG_OK);
    EXPECT_EQ(res.nread, 7);
    EXPECT_EQ(std::string(buf, sizeof buf), "Nothing@");
    // Asking for more than the text gives the text.
    char whole[32];
    res = {whole, -1};
    // 31 is more than the 18 characters there are; nread, and not the size asked for, tells how
    // much of the buffer is valid.
    ASSERT_EQ(msg_read(h, entry, sel, 31, &res), MSG_OK);
    EXPECT_EQ(std::string(whole, static_cast<size_t>(res.nread)), "Nothing to restore");
    EXPECT_EQ(msg_scope_close(h, scope, 0), MSG_OK);
  }
}

TEST_F(Msg, FailingSteps) {
  const uintptr_t h = open("[QOXERROOT]\nqoxer1 = one\nqoxer2 = two\n");
  const uintptr_t item = msg_locate(h, "qoxer1", 0);
  ASSERT_NE(item, 0u);
  const uintptr_t scope = msg_scope_open(h);
  ASSERT_NE(scope, 0u);

  EXPECT_EQ(msg_find(h, scope, kRoot), 0u);                             // nothing bound yet
  EXPECT_EQ(msg_bind(h, item, "qoxer2", 0, scope, kRoot), MSG_BADARG);  // not the key's item
  EXPECT_EQ(msg_bind(h, 0, "qoxer1", 0, scope, kRoot), MSG_BADARG);
  EXPECT_EQ(msg_bind(h, 99, "qoxer1", 0, scope, kRoot), MSG_BADARG);
  EXPECT_EQ(msg_bind(h, item, "qoxer1", 0, scope, nullptr), MSG_BADARG);
  // A scope or catalogue handle that is not valid gives MSG_BADHANDLE, whereas an item that does
  // not belong to the key, or a null root, gives MSG_BADARG.
  EXPECT_EQ(msg_bind(h, item, "qoxer1", 0, scope + 8, kRoot), MSG_BADHANDLE);
  EXPECT_EQ(msg_bind(0, item, "qoxer1", 0, scope, kRoot), MSG_BADHANDLE);
  // The failed binds above must leave the scope usable, since this good one goes into it.
  ASSERT_EQ(msg_bind(h, item, "qoxer1", 0, scope, kRoot), MSG_OK);
  EXPECT_EQ(msg_find(h, scope, "NOROOT"), 0u);
  EXPECT_EQ(msg_find(h, scope, nullptr), 0u);
  const uintptr_t entry = msg_find(h, scope, kRoot);
  ASSERT_NE(entry, 0u);

  // The preset 42 shows that a failing msg_size leaves the caller's length alone; the -1 in nread
  // does the same for msg_read.
  int32_t len = 42;
  EXPECT_EQ(msg_size(h, 0, 0, &len), MSG_BADHANDLE);
  EXPECT_EQ(msg_size(h, 1000, 0, &len), MSG_BADHANDLE);
  EXPECT_EQ(msg_size(0, entry, 0, &len), MSG_BADHANDLE);
  EXPECT_EQ(len, 42);
  EXPECT_EQ(msg_size(h, entry, 0, nullptr), MSG_BADARG);

  char buf[8];
  msg_result res = {buf, -1};
  EXPECT_EQ(msg_read(h, entry, 0, -1, &res), MSG_BADARG);
  EXPECT_EQ(msg_read(h, entry, 0, 3, nullptr), MSG_BADARG);
  msg_result nobuf = {nullptr, -1};
  EXPECT_EQ(msg_read(h, entry, 0, 3, &nobuf), MSG_BADARG);
  EXPECT_EQ(msg_read(h, 0, 0, 3, &res), MSG_BADHANDLE);
  EXPECT_EQ(res.nread, -1);

  EXPECT_EQ(msg_locate(h, nullptr, 0), 0u);
  EXPECT_EQ(msg_locate(0, "qoxer1", 0), 0u);
  EXPECT_EQ(msg_scope_open(0), 0u);
  EXPECT_EQ(msg_scope_close(h, scope, 0), MSG_OK);
  EXPECT_EQ(msg_scope_close(h, scope, 0), MSG_BADHANDLE);  // already closed
  EXPECT_EQ(msg_find(h, scope, kRoot), 0u);
}

TEST_F(Msg, ScopesLeftOpenAreFreedWithTheCatalogue) {
  // The leak checker of the sanitizer build watches this one.
  const uintptr_t h = open("[QOXERROOT]\nqoxer1 = one\n");
  // The scope handles are dropped on purpose; closing the catalogue in TearDown is what has to
  // free them.
  for (int i = 0; i < 3; ++i) EXPECT_NE(msg_scope_open(h), 0u);
  const uintptr_t a = msg_scope_open(h);
  const uintptr_t b = msg_scope_open(h);
  EXPECT_NE(a, b);
  EXPECT_EQ(msg_scope_close(h, a, 0), MSG_OK);  // closing one keeps the others
  EXPECT_EQ(lookup(h, "qoxer1"), "one");
  EXPECT_EQ(msg_scope_close(h, b, 0), MSG_OK);
}

TEST_F(Msg, SwappedStepsAndTheDefaultRestored) {
  const uintptr_t h = open("[QOXERROOT]\nqoxer1 = one\n");
  EXPECT_EQ(msg_get_ops(), msg_default_ops());
  msg_ops ops = *msg_default_ops();
  // Makes lookup take its path without a text, after the default bind has succeeded and with a
  // scope still to close.
  ops.find = [](uintptr_t, uintptr_t, const char *) -> uintptr_t { return 0; };
  msg_set_ops(&ops);
  EXPECT_EQ(lookup(h, "qoxer1"), std::nullopt);
  // Writing into ops is enough, without another msg_set_ops, because the library holds its
  // address. The copy also brings the default find back.
  ops = *msg_default_ops();
  ops.read = [](uintptr_t, uintptr_t, uint32_t, int32_t len, msg_result *res) -> int32_t {
    // len comes from the default size step, 3 for "one", which is why three x's are expected.
    std::memset(res->buf, 'x', static_cast<size_t>(len));
    res->nread = len;
    return MSG_OK;
  };
  EXPECT_EQ(lookup(h, "qoxer1"), "xxx");
  msg_set_ops(nullptr);
  EXPECT_EQ(msg_get_ops(), msg_default_ops());
  EXPECT_EQ(lookup(h, "qoxer1"), "one");
}

// The shipped catalogue has a text for every code the library raises, under
// the five-letter key the lookup builds, with one "%s" for each argument the
// code's pushes carry and no other reference.
TEST(ShippedCatalogue, TextsMatchTheirCodes) {
#ifndef QO_CATALOGUE_FILE
  GTEST_SKIP() << "QO_CATALOGUE_FILE is not defined";
#else
  const uintptr_t h = msgcat_open(QO_CATALOGUE_FILE);
  ASSERT_NE(h, 0u);
  // Codes whose pushes carry one argument; all others carry none.
  const uint32_t with_argument[] = {QOX_TRAP, QOXER_INIT, QOXRM_INIT,
                                    SQOF_READERR, SQOF_CLOSEERR, SQOF_SEEKERR, SQOF_DELETEERR};
  for (const auto &c : qo::kErrorCodes) {
    std::string key;
    // The key is packed into the code: five letters of five bits each, at shifts 27, 22, 17, 12
    // and 7 with 0 for 'a', then a number in the low 7 bits. For qoxer1 the letters are 16, 14,
    // 23, 4 and 17, followed by 1.
    for (int i = 0; i < 5; ++i) key += static_cast<char>('a' + ((c.code >> (27 - 5 * i)) & 0x1F));
    key += std::to_string(c.code & 0x7F);
    SCOPED_TRACE(std::string(c.name) + " " + key);
    const auto text = lookup(h, key.c_str());
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(text->empty());
    int refs = 0;
    for (size_t p = text->find('%'); p != std::string::npos; p = text->find('%', p + 1)) {
      // A "%%" or a '%' at the end of the text fails here too, because the search looks at each
      // '%' by itself.
      EXPECT_EQ(text->compare(p, 2, "%s"), 0);
      ++refs;
    }
    const bool one = std::find(std::begin(with_argument), std::end(with_argument), c.code) !=
                     std::end(with_argument);
    EXPECT_EQ(refs, one ? 1 : 0);
  }
  msgcat_close(h);
#endif
}

}  // namespace

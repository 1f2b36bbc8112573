// The database client stand-in: error records and condition texts, the
// file-name builder, and swapping the operations.
#include "platform/dbclient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/core.h"

namespace {

class Dbclient : public ::testing::Test {
 protected:
  void TearDown() override { dbc_set_ops(nullptr); }

  // The text of n as the trap routine gets it: a record in a 256-byte
  // scratch area and a 256-byte text buffer.
  static std::string text_of(int16_t n, int32_t size = DBC_ERR_AREA) {
    alignas(16) unsigned char area[DBC_ERR_AREA];
    dbc_err *err = dbc_errinit(area, sizeof area);
    EXPECT_NE(err, nullptr);
    if (!err) return "";
    dbc_errdesc(err)->errnum = n;
    char buf[DBC_ERR_AREA + 1];
    // The '@' filler makes a text without its NUL fail the checks below; a returned length that
    // counts the NUL fails them too.
    std::memset(buf, '@', sizeof buf);
    const int32_t len = dbc_errtext(err, buf, size);
    EXPECT_EQ(buf[len], '\0');
    EXPECT_EQ(static_cast<int32_t>(std::strlen(buf)), len);
    return buf;
  }
};

TEST_F(Dbclient, ErrinitPlacesTheRecordInsideTheArea) {
  alignas(16) unsigned char area[DBC_ERR_AREA];
  // A misaligned start still gets an aligned record within the area.
  dbc_err *err = dbc_errinit(area + 1, DBC_ERR_AREA - 1);
  ASSERT_NE(err, nullptr);
  const auto at = reinterpret_cast<unsigned char *>(err);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(err) % alignof(dbc_err), 0u);
  EXPECT_GE(at, area + 1);
  EXPECT_LE(at + sizeof(dbc_err), area + DBC_ERR_AREA);
  EXPECT_EQ(dbc_errdesc(err)->errnum, 0);

  EXPECT_EQ(dbc_errinit(area, static_cast<int32_t>(sizeof(dbc_err)) - 1), nullptr);
  EXPECT_NE(dbc_errinit(area, static_cast<int32_t>(sizeof(dbc_err))), nullptr);
  // The size that just sufficed is too little here, because skipping to an aligned address uses up
  // some of it.
  EXPECT_EQ(dbc_errinit(area + 1, static_cast<int32_t>(sizeof(dbc_err))), nullptr);
  EXPECT_EQ(dbc_errinit(nullptr, DBC_ERR_AREA), nullptr);
  EXPECT_EQ(dbc_errinit(area, 0), nullptr);
}

TEST_F(Dbclient, ConditionTexts) {
  // Conditions without a text of their own fall back to a general one with the number in it,
  // negative numbers included.
  const std::pair<int16_t, const char *> cases[] = {
      {CORE_COND_NOSETUP, "core services used before set-up"},
      {CORE_COND_BADARG, "invalid argument to a core services operation"},
      {0, "no condition"},
      {1234, "core services condition 1234"},
      {-5, "core services condition -5"},
      {32767, "core services condition 32767"},
  };
  for (const auto &[n, text] : cases) EXPECT_EQ(text_of(n), text) << n;
}

TEST_F(Dbclient, EveryTextFitsTheTrapRoutinesBuffer) {
  // The counter is wider than int16_t, which could not go past INT16_MAX, so the loop condition
  // would stay true.
  for (int32_t n = INT16_MIN; n <= INT16_MAX; ++n) {
    const std::string t = text_of(static_cast<int16_t>(n));
    ASSERT_FALSE(t.empty()) << n;
    ASSERT_LE(t.size(), static_cast<size_t>(DBC_ERRTEXT_MAX)) << n;
  }
}

TEST_F(Dbclient, ErrtextCutsToTheBuffer) {
  // The size counts the NUL: 5 leaves room for "core", 1 for the NUL alone, and with 0 the buffer
  // stays as it was.
  EXPECT_EQ(text_of(CORE_COND_NOSETUP, 5), "core");
  EXPECT_EQ(text_of(CORE_COND_NOSETUP, 1), "");
  alignas(16) unsigned char area[DBC_ERR_AREA];
  dbc_err *err = dbc_errinit(area, sizeof area);
  char buf[4] = "@@@";
  EXPECT_EQ(dbc_errtext(err, buf, 0), 0);
  EXPECT_STREQ(buf, "@@@");
  // A handle errinit did not make has no description and the empty text.
  alignas(16) unsigned char other[DBC_ERR_AREA] = {};
  auto *bogus = reinterpret_cast<dbc_err *>(other);
  EXPECT_EQ(dbc_errdesc(bogus), nullptr);
  // Unlike size 0 above, a bad handle still leaves a terminated string, so the caller can print
  // the buffer.
  EXPECT_EQ(dbc_errtext(bogus, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(Dbclient, FilenameTable) {
  struct Case {
    const char *dir;
    const char *base;
    // A null or empty extension drops the dot as well, giving "d/x".
    const char *ext;
    // Appended as it stands, with no separator: "e" and ";1" give "d/x.e;1".
    const char *part4;
    const char *name;  // null: does not fit
    // Includes the NUL: "dir/base.ext" has 12 characters and needs 13.
    int32_t size;
  };
  const Case cases[] = {
      {"/etc/qo", "qogprefs", "xov", "", "/etc/qo/qogprefs.xov", 1024},
      {"/etc/qo/", "qogprefs", "xov", "", "/etc/qo/qogprefs.xov", 1024},
      {"", "qouprefs", "xov", "", "qouprefs.xov", 1024},
      {nullptr, "qouprefs", "xov", nullptr, "qouprefs.xov", 1024},
      {"/", "x", "xov", "", "/x.xov", 1024},
      {"d", "x", "", "", "d/x", 1024},
      {"d", "x", nullptr, "", "d/x", 1024},
      {"d", "x", "e", ";1", "d/x.e;1", 1024},
      {"dir", "base", "ext", "", "dir/base.ext", 13},  // exact fit with the NUL
      {"dir", "base", "ext", "", nullptr, 12},         // one byte short
      {"", "", "", "", "", 1},
      {"", "", "", "", nullptr, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.dir ? c.dir : "(null)") + " " + c.base + " " +
                 std::to_string(c.size));
    char out[1024];
    // Preset so that the failing cases can show that no partial name was written.
    std::strcpy(out, "unchanged");
    const int32_t status = dbc_filename(out, c.size, c.dir, c.base, c.ext, c.part4);
    if (c.name) {
      EXPECT_EQ(status, DBC_FN_OK);
      EXPECT_STREQ(out, c.name);
    } else {
      EXPECT_NE(status, DBC_FN_OK);
      EXPECT_STREQ(out, "unchanged");
    }
  }
  EXPECT_NE(dbc_filename(nullptr, 10, "d", "x", "e", ""), DBC_FN_OK);
}

TEST_F(Dbclient, FilenameIntoTheDirectorysOwnBuffer) {
  // Output and directory are the same memory. The builder must be done with the directory's text
  // before it writes over it, or the name would come out garbled.
  char buf[64] = "/tmp";
  EXPECT_EQ(dbc_filename(buf, sizeof buf, buf, "qouprefs", "xov", ""), DBC_FN_OK);
  EXPECT_STREQ(buf, "/tmp/qouprefs.xov");
}

TEST_F(Dbclient, SwappedOperationsAndTheDefaultRestored) {
  EXPECT_EQ(dbc_get_ops(), dbc_default_ops());
  dbc_ops ops = *dbc_default_ops();
  ops.filename = [](char *, int32_t, const char *, const char *, const char *,
                    const char *) -> int32_t { return 7; };
  ops.errinit = [](void *, int32_t) -> dbc_err * { return nullptr; };
  dbc_set_ops(&ops);
  char out[64];
  EXPECT_EQ(dbc_filename(out, sizeof out, "d", "x", "e", ""), 7);
  // No alignment is needed, as the replaced dbc_errinit ignores the area and returns null.
  unsigned char area[DBC_ERR_AREA];
  EXPECT_EQ(dbc_errinit(area, sizeof area), nullptr);
  dbc_set_ops(nullptr);
  EXPECT_EQ(dbc_get_ops(), dbc_default_ops());
  EXPECT_EQ(dbc_filename(out, sizeof out, "d", "x", "e", ""), DBC_FN_OK);
}

}  // namespace

// Environment variables copied into context memory, and the names of the
// preference files built from QO_GPREFS and QO_UPREFS.
#include <cstring>
#include <string>

#include "system_fixture.h"

namespace {

using qo::test::ScopedEnv;

class Environment : public qo::test::SystemTest {
 protected:
  // The value through sqo_gev, freed again through the hooks.
  std::string gev(const char *name) {
    char *v = sqo_gev(ctx_, name);
    EXPECT_NE(v, nullptr);
    if (!v) return "<null>";
    EXPECT_TRUE(hooks_.owns(v));
    std::string s = v;
    ctx_->free_qoxctx(ctx_, v);
    return s;
  }
};

TEST_F(Environment, ValueIsCopiedWholeOrEmpty) {
  ScopedEnv set("QO_TEST_VAR", "value");
  ScopedEnv unset("QO_TEST_UNSET", nullptr);
  const std::string long_value(600, 'v');
  ScopedEnv big("QO_TEST_LONG", long_value.c_str());
  ScopedEnv empty("QO_TEST_EMPTY", "");
  EXPECT_EQ(gev("QO_TEST_VAR"), "value");
  EXPECT_EQ(gev("QO_TEST_UNSET"), "");  // an allocated empty text, not null
  EXPECT_EQ(gev("QO_TEST_LONG"), long_value);
  EXPECT_EQ(gev("QO_TEST_EMPTY"), "");
  EXPECT_EQ(gev(nullptr), "");
  EXPECT_EQ(gev(""), "");
  EXPECT_EQ(blocks(), 0);
}

TEST_F(Environment, OutOfMemoryIsTheOnlyNull) {
  ScopedEnv set("QO_TEST_VAR", "value");
  hooks_.fail_at(1);
  EXPECT_EQ(sqo_gev(ctx_, "QO_TEST_VAR"), nullptr);
  EXPECT_EQ(newest(), QOXNM_ALLOC);
  EXPECT_EQ(blocks(), 0);
}

TEST(PreferenceFileName, IsBuiltFromTheDirectoryVariable) {
  struct Case {
    int32_t kind;
    const char *gprefs;  // null: unset
    const char *uprefs;
    int32_t size;
    uint16_t status;
    const char *name;  // what the buffer holds afterwards
  } cases[] = {
      {SQOPFN_GLOBAL, "/etc/qo", "/home/u", 1024, 0, "/etc/qo/qogprefs.xov"},
      {SQOPFN_GLOBAL, "/etc/qo/", nullptr, 1024, 0, "/etc/qo/qogprefs.xov"},
      {SQOPFN_USER, "/etc/qo", "/home/u", 1024, 0, "/home/u/qouprefs.xov"},
      {4097, "/etc/qo", "/home/u", 1024, 0, "/home/u/qouprefs.xov"},
      {0x11000, "/etc/qo", "/home/u", 1024, 0, "/etc/qo/qogprefs.xov"},  // low 16 bits
      {-1, "/etc/qo", "/home/u", 1024, 0, "/home/u/qouprefs.xov"},
      {SQOPFN_GLOBAL, "", nullptr, 1024, 0, "qogprefs.xov"},  // the bare name
      {SQOPFN_USER, nullptr, "", 1024, 0, "qouprefs.xov"},
      {SQOPFN_GLOBAL, nullptr, "/home/u", 1024, 1, "untouched"},
      {SQOPFN_USER, "/etc/qo", nullptr, 1024, 1, "untouched"},
      {SQOPFN_GLOBAL, "/e", nullptr, 16, 0, "/e/qogprefs.xov"},  // exactly fits
      {SQOPFN_GLOBAL, "/e", nullptr, 15, 1, "untouched"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << (c.gprefs ? c.gprefs : "-") << " "
                                    << (c.uprefs ? c.uprefs : "-") << " " << c.size);
    ScopedEnv g("QO_GPREFS", c.gprefs);
    ScopedEnv u("QO_UPREFS", c.uprefs);
    char buf[1024] = "untouched";
    EXPECT_EQ(sqopfn(buf, c.size, c.kind), c.status);
    EXPECT_STREQ(buf, c.name);
  }
}

// The directory has 511 bytes of room: one that fits gives a whole name,
// a longer one fails rather than name a file in the directory it was cut to.
TEST(PreferenceFileName, DirectoryFitsOrFails) {
  struct Case {
    size_t len;
    uint16_t status;
  } cases[] = {{510, 0}, {511, 0}, {512, 1}, {600, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.len);
    const std::string dir = "/" + std::string(c.len - 1, 'd');
    ScopedEnv g("QO_GPREFS", dir.c_str());
    char buf[1024] = "untouched";
    ASSERT_EQ(sqopfn(buf, sizeof buf, SQOPFN_GLOBAL), c.status);
    EXPECT_EQ(std::string(buf), c.status ? "untouched" : dir + "/qogprefs.xov");
  }
  sqopsi("untouched");  // nothing to do after writing on this platform
}

}  // namespace

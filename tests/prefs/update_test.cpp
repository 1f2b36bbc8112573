// Changing a record: qopset and qopremove, on a context whose hooks track
// every block and handle, so a handle stored twice or released while still
// held shows up as a double free or a leak at close.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "prefs/prefs_support.h"
#include "support/fault_context.h"

namespace {

using qo::test::PrefsDirs;

class PrefsUpdateTest : public qo::test::FaultContextTest {
 protected:
  void SetUp() override {
    FaultContextTest::SetUp();
    base_handles_ = hooks_.live_handles();
    files_.set_user("a = 1\nP.b = (x, y)\nc = (3, 4)\ndup = 1\ndup = 2\n");
    files_.set_global("g = (gv)\nP.go = 1\n");
    ASSERT_EQ(qopopen(ctx_, prod_, &p_), 0);
  }
  void TearDown() override {
    if (p_) qopclose(p_);
    EXPECT_EQ(hooks_.live_handles(), base_handles_);
    EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
    FaultContextTest::TearDown();
  }

  uintptr_t text(const char *s) {
    const uintptr_t h = ctx_->ralloc_qoxctx(ctx_, static_cast<uint32_t>(std::strlen(s) + 1));
    char *p = static_cast<char *>(ctx_->rbegderef_qoxctx(ctx_, h));
    std::strcpy(p, s);
    ctx_->rendderef_qoxctx(ctx_, h);
    return h;
  }
  qolp *values(std::initializer_list<const char *> vs) {
    qolp *l = qolpcreate(ctx_, 0, nullptr);
    for (const char *v : vs) qolpinsert(ctx_, l, QOLP_APPEND, text(v));
    return l;
  }
  void free_handles(qolp *l) {
    for (int32_t i = 0; i < l->count_qolp; ++i) ctx_->rfree_qoxctx(ctx_, l->items_qolp[i]);
    qolpdestroy(ctx_, l);
  }
  std::string all() const { return qo::test::dump(p_); }

  PrefsDirs files_;
  const char *prod_ = "P";
  qopprefs *p_ = nullptr;
  size_t base_handles_ = 0;
};

TEST_F(PrefsUpdateTest, SetNewAndExistingKeys) {
  qolp *v = values({"n1", "n0"});
  ASSERT_EQ(qopset(p_, "bb", v, QOP_PLAIN), 0);  // new: inserted in key order
  qolpdestroy(ctx_, v);
  v = values({"z"});
  ASSERT_EQ(qopset(p_, "b", v, QOP_OWN), 0);  // there: its values replaced
  qolpdestroy(ctx_, v);
  v = values({});
  ASSERT_EQ(qopset(p_, "dup", v, QOP_PLAIN), 0);  // every entry of the key is replaced
  qolpdestroy(ctx_, v);
  EXPECT_EQ(qo::test::dump_list(ctx_, "uown", p_->uown_qopprefs), "uown:\n  b = [z]\n");
  EXPECT_EQ(qo::test::dump_list(ctx_, "uplain", p_->uplain_qopprefs),
            "uplain:\n  a = [1]\n  bb = [n1] [n0]\n  c = [3] [4]\n  dup = ()\n");
}

// With both kinds the second list gets copies of its own: closing releases
// each handle once.
TEST_F(PrefsUpdateTest, SetBothKindsStoresCopies) {
  qolp *v = values({"v1", "v2"});
  ASSERT_EQ(qopset(p_, "k", v, QOP_OWN | QOP_PLAIN), 0);
  qolpdestroy(ctx_, v);
  qolp *own = nullptr;
  qolp *plain = nullptr;
  ASSERT_EQ(qopget(p_, "k", QOP_USER | QOP_OWN | QOP_STORED, nullptr, &own), QOP_IN_UOWN);
  ASSERT_EQ(qopget(p_, "k", QOP_USER | QOP_PLAIN | QOP_STORED, nullptr, &plain), QOP_IN_UPLAIN);
  ASSERT_EQ(own->count_qolp, 2);
  ASSERT_EQ(plain->count_qolp, 2);
  EXPECT_NE(own->items_qolp[0], plain->items_qolp[0]);
  EXPECT_NE(own->items_qolp[1], plain->items_qolp[1]);
  qolpdestroy(ctx_, own);
  qolpdestroy(ctx_, plain);
}

// A get, change, set round trip hands the record its own handles back:
// they are kept, not released and not stored twice.
TEST_F(PrefsUpdateTest, RoundTripKeepsHandlesOnce) {
  struct {
    const char *key;
    uint16_t get_flags;
    uint16_t set_flags;
    const char *expect;
  } cases[] = {
      {"c", QOP_USER | QOP_PLAIN | QOP_STORED, QOP_PLAIN, "c = [3] [4] [new]"},
      {"b", 0, QOP_OWN, "b = [x] [y] [new]"},
      // Handles of the global file's entry land in the user file as copies.
      {"g", QOP_GLOBAL, QOP_PLAIN, "g = [gv] [new]"},
      {"b", 0, QOP_PLAIN, "b = [x] [y] [new]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    qolp *v = nullptr;
    ASSERT_NE(qopget(p_, c.key, c.get_flags, nullptr, &v), QOP_NOTFOUND);
    qolpinsert(ctx_, v, QOLP_APPEND, text("new"));
    ASSERT_EQ(qopset(p_, c.key, v, c.set_flags), 0);
    qolpdestroy(ctx_, v);
    EXPECT_NE(all().find(c.expect), std::string::npos) << all();
  }
  EXPECT_NE(all().find("gplain:\n  g = [gv]\n"), std::string::npos);
}

// A handle the caller's list holds twice is stored the second time as a copy.
TEST_F(PrefsUpdateTest, RepeatedHandleStoredAsCopy) {
  const uintptr_t h = text("same");
  const uintptr_t items[] = {h, h};
  qolp *v = qolpcreate(ctx_, 2, items);
  ASSERT_EQ(qopset(p_, "k", v, QOP_PLAIN), 0);
  qolpdestroy(ctx_, v);
  EXPECT_NE(all().find("k = [same] [same]"), std::string::npos);
}

// A key that would not read back as the same entry is refused: nothing
// changes and the caller keeps its handles.
TEST_F(PrefsUpdateTest, RefusedKeys) {
  struct {
    const char *key;
    uint16_t flags;
  } cases[] = {{"", QOP_PLAIN},  {"1abc", QOP_PLAIN}, {"a b", QOP_PLAIN}, {"a.b", QOP_PLAIN},
               {"a=b", QOP_OWN}, {"P", QOP_PLAIN},    {"x/*", QOP_PLAIN}, {"_x", QOP_PLAIN}};
  const std::string before = all();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    qolp *v = values({"v"});
    EXPECT_EQ(qopset(p_, c.key, v, c.flags), 1);
    free_handles(v);
    EXPECT_EQ(all(), before);
  }
  // Words of every allowed character are taken.
  qolp *v = values({"v"});
  EXPECT_EQ(qopset(p_, "a1$_#", v, QOP_PLAIN), 0);
  qolpdestroy(ctx_, v);
}

TEST_F(PrefsUpdateTest, OwnNeedsAWordAsProductName) {
  qopclose(p_);
  prod_ = "my tool";
  ASSERT_EQ(qopopen(ctx_, prod_, &p_), 0);
  qolp *v = values({"v"});
  EXPECT_EQ(qopset(p_, "k", v, QOP_OWN), 1);
  EXPECT_EQ(qopset(p_, "k", v, QOP_OWN | QOP_PLAIN), 1);
  EXPECT_EQ(qopset(p_, "k", v, QOP_PLAIN), 0);
  qolpdestroy(ctx_, v);
}

TEST_F(PrefsUpdateTest, RemoveSelectsOneList) {
  struct {
    uint16_t flags;
    const char *key;
    uint16_t result;
    const char *gone;  // the entry no longer in the dump, or null
  } cases[] = {
      {QOP_USER, "a", 1, nullptr},
      {QOP_OWN, "b", 1, nullptr},
      {0, "a", 1, nullptr},
      {QOP_USER | QOP_PLAIN, "absent", 0, nullptr},
      {QOP_USER | QOP_OWN | QOP_PLAIN, "a", 0, nullptr},  // own first: not there
      {QOP_USER | QOP_OWN, "b", 0, "b = [x] [y]"},
      {QOP_USER | QOP_GLOBAL | QOP_PLAIN, "c", 0, "c = [3] [4]"},
      {QOP_GLOBAL | QOP_PLAIN, "g", 0, "g = [gv]"},
      {QOP_GLOBAL | QOP_OWN, "go", 0, "go = [1]"},
      {QOP_USER | QOP_PLAIN, "dup", 0, "dup ="},  // every entry of the key
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " 0x" << std::hex << c.flags);
    const std::string before = all();
    EXPECT_EQ(qopremove(p_, c.key, c.flags), c.result);
    if (!c.gone) {
      EXPECT_EQ(all(), before);
    } else {
      EXPECT_NE(before.find(c.gone), std::string::npos);
      EXPECT_EQ(all().find(c.gone), std::string::npos);
    }
  }
  EXPECT_NE(all().find("a = [1]"), std::string::npos);
}

}  // namespace

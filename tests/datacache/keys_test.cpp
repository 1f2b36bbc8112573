// Keys: packing, ordering against packed keys, change detection, value
// copies and key copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datacache/cache_internal.h"
#include "datacache_fixture.h"

namespace qo::test {
namespace {

using namespace qo::datacache;

// Index 0 has one part over a_. Index 1 has two parts, a_ then b_, both at level 0, so packing its
// level 0 puts two values into one packed key. Tests that need other columns or levels replace
// this cache with their own.
class Keys : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    ASSERT_EQ(create1({&a_, &b_}, {{part(a_, 0)}, {part(a_, 0), part(b_, 0)}}), 0u);
  }
  // A one-part key over column col, type and direction as given.
  qodckey *one(Col &col, uint16_t type, uint16_t dir, const std::string &v, int8_t ind = 0,
               uint32_t wildcard = 0) {
    // The key always comes from index 0; overwriting its part's column, type and direction lets
    // that one index stand in for every type the tests order.
    qodckey *k = key_of(0, 0);
    qodcbva &p = k->bva_qodckey[0];
    p.col_qodcbva = &col.c;
    p.xovtyp_qodcbva = type;
    p.dir_qodcbva = dir;
    p.wildcard_qodcbva = wildcard;
    set_part_value(p, v, ind);
    // A NULL carries length 0 whatever text was passed in v.
    if (ind == -1) p.len_qodcbva = 0;
    return k;
  }
  // The size call must come first, since its result sizes the buffer. The constant 0xEE fill makes
  // two packings of equal keys compare equal even if padding bytes are left unwritten.
  std::vector<uint8_t> packed(const qodckey *k) {
    uint32_t n = 0;
    qodckpsflk(k, 0, &n);
    std::vector<uint8_t> out(n + 8, 0xEE);
    EXPECT_EQ(qodckcflkval(cache_, k, 0, out.data()), 0u);
    out.resize(n);
    return out;
  }
  Col a_{1, 300, "a"}, b_{11, 300, "b"};
};

TEST_F(Keys, PackedForm) {
  qodckey *k = key_of(0, 1);
  set_part_value(k->bva_qodckey[0], "abc");
  set_part_value(k->bva_qodckey[1], "de");
  const auto p = packed(k);
  // Two 8-byte part headers, then 3 and 2 value bytes, make 21, rounded up to a multiple of 4: 24.
  ASSERT_EQ(p.size(), 24u);
  const void *v = nullptr;
  qodckcvp(p.data(), 1, 2, &v);
  // The second value follows the first without padding: 16 bytes of headers plus the 3 bytes of
  // "abc" give 19.
  EXPECT_EQ(static_cast<const uint8_t *>(v) - p.data(), 19);
  EXPECT_EQ(std::string(static_cast<const char *>(v), 2), "de");
  uint32_t sz = 0;
  // The size is worked out again from the packed bytes and the part count alone, and must agree
  // with the size computed from the key.
  qodckszflk(p.data(), 2, &sz);
  EXPECT_EQ(sz, 24u);
  // A NULL alone: 8 bytes, length 0, indicator -1.
  const auto n = packed(one(a_, 1, QODC_ASC, "", -1));
  ASSERT_EQ(n.size(), 8u);
  EXPECT_EQ(get32(n.data(), 0), 0u);
  EXPECT_EQ(static_cast<int8_t>(n[6]), -1);
  // Another indicator keeps its bytes where the offsets say.
  const auto o = packed(one(a_, 1, QODC_ASC, "xyz", 5));
  // Only indicator -1 drops the value; with 5 the three bytes stay, and 8 + 3 = 11 rounds up to
  // 12.
  ASSERT_EQ(o.size(), 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(o.data()) + 8, 3), "xyz");
  // A length-prefixed number is packed as the number itself.
  qodckey *num = one(a_, 2, QODC_ASC, std::string("\x02\xC1\x05", 3));
  // Length 0 without a NULL indicator means that the value's first byte holds its length, here 2.
  // Packing drops that byte, so the stored length is 2 and the size is 8 + 2, rounded up to 12.
  num->bva_qodckey[0].len_qodcbva = 0;
  const auto d = packed(num);
  ASSERT_EQ(d.size(), 12u);
  EXPECT_EQ(get32(d.data(), 0), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(d.data()) + 8, 2), "\xC1\x05");
}

TEST_F(Keys, OrderingAgainstPackedKeys) {
  auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
  struct Case {
    const char *what;
    uint16_t type, dir;
    std::string v;
    int8_t vind;
    std::string w;
    int8_t wind;
    int want;
  };
  // Values with a zero byte are built with an explicit length, because a plain literal would end
  // at that byte and make "a\0b" and "a\0c" equal. Each want is the sign of v against w: "ab"
  // against "abc" is -1 ascending and 1 with direction 20.
  const Case cases[] = {
      {"shorter text is smaller", 1, QODC_ASC, "ab", 0, "abc", 0, -1},
      {"descending reverses", 1, 20, "ab", 0, "abc", 0, 1},
      {"NULL after every value", 1, QODC_ASC, "", -1, "zz", 0, 1},
      {"value before NULL", 11, QODC_ASC, "zz", 0, "", -1, -1},
      {"two NULLs", 3, QODC_ASC, "", -1, "", -1, 0},
      {"NULL first descending", 1, 20, "", -1, "zz", 0, -1},
      {"integer extremes", 3, QODC_ASC, i32(INT32_MIN), 0, i32(INT32_MAX), 0, -1},
      {"binary past a zero byte", 11, QODC_ASC, std::string("a\0b", 3), 0, std::string("a\0c", 3), 0, -1},
      {"date bytes", 12, QODC_ASC, "\x78\x7C\x03\x0F\x01\x01\x01", 0, "\x78\x7C\x03\x0E\x01\x01\x01", 0, 1},
      {"long text by length only", 8, QODC_ASC, "zzz", 0, "aaa", 0, 0},
      {"long text: the shorter first", 8, QODC_ASC, "zz", 0, "aaa", 0, -1},
      {"uninterpreted by length only", 99, QODC_ASC, "q", 0, "a", 0, 0},
      {"numbers", 2, QODC_ASC, "\xC1\x02", 0, "\xC1\x03", 0, -1},
      {"a length-prefixed number equals its plain form", 2, QODC_ASC,
       std::string("\x02\xC1\x03", 3), 0, "\xC1\x03", 0, 0},
  };
  for (const Case &k : cases) {
    qodckey *kv = one(a_, k.type, k.dir, k.v, k.vind);
    // This picks out the length-prefixed case by its three bytes; the other numbers have two. A
    // plain three-byte number added to the table would be taken as length-prefixed as well.
    if (k.type == 2 && k.v.size() == 3) kv->bva_qodckey[0].len_qodcbva = 0;
    const auto e = packed(one(b_, k.type, k.dir, k.w, k.wind));
    int16_t r = 99;
    ASSERT_EQ(qodckcmp(cache_, kv, 0, 1, e.data(), &r), 0u) << k.what;
    // Only the sign of the result is fixed, so it is reduced to -1, 0 or 1 before the comparison.
    EXPECT_EQ((r > 0) - (r < 0), k.want) << k.what;
  }
  // A wildcard part never decides.
  qodckey *w = one(a_, 1, QODC_ASC, "aaa", 0, 1);
  const auto e = packed(one(a_, 1, QODC_ASC, "zzz"));
  // Starting from 99 shows that the call itself wrote the 0.
  int16_t r = 99;
  ASSERT_EQ(qodckcmp(cache_, w, 0, 1, e.data(), &r), 0u);
  EXPECT_EQ(r, 0);
  // Comparing leaves the key and the packed key as they were.
  qodckey *kv = one(a_, 1, QODC_ASC, "abc");
  const auto before = packed(kv);
  qodckcmp(cache_, kv, 0, 1, e.data(), &r);
  EXPECT_EQ(packed(kv), before);
}

TEST_F(Keys, ChangeDetectionAndValueCopy) {
  Col c(1, 4), d(11, 4), e(1, 4);
  // SetUp has already built a cache over a_ and b_. It is taken down first so that cache_ can hold
  // one whose single index has a level for each of its three parts.
  free_keys();
  qodcfdestroy(cache_);
  cache_ = nullptr;
  ASSERT_EQ(create1({&c, &d, &e}, {{part(c, 0), part(d, 1), part(e, 2)}}), 0u);
  qodckey *ka = key_of(0, 0), *kb = key_of(0, 0);
  auto set = [](qodckey *k, const char *x, const std::string &y, const char *z) {
    set_part_value(k->bva_qodckey[0], x);
    set_part_value(k->bva_qodckey[1], y);
    set_part_value(k->bva_qodckey[2], z);
  };
  const qodcidx &idx = cache_->thd[0].idx[0];
  struct Case {
    const char *what;
    std::string y2;
    const char *z2;
    uint16_t from, to;
    uint32_t changed;
    uint16_t level;
  };
  // The range from..to includes both ends. In the first row z2 differs at level 2, but the range
  // stops at 1, so changed is 0 and level keeps its starting 9: level is written only when a
  // change is found. In the second, "b1" against "b2" reports level 1.
  const Case cases[] = {
      {"a difference past the range", std::string("b1"), "zz", 0, 1, 0, 9},
      {"a difference inside it", std::string("b2"), "z", 0, 2, 1, 1},
      {"a length difference", std::string("b"), "z", 0, 2, 1, 1},
      {"binary values past a zero byte", std::string("\0x", 2), "z", 1, 2, 1, 1},
      {"equal", std::string("b1"), "z", 0, 2, 0, 9},
  };
  for (const Case &k : cases) {
    set(ka, "a", k.y2 == std::string("\0x", 2) ? std::string("\0y", 2) : std::string("b1"), "z");
    set(kb, "a", k.y2, k.z2);
    uint32_t changed = 7;
    uint16_t level = 9;
    ASSERT_EQ(qodckcbva(cache_, &idx, ka, kb, k.from, k.to, &changed, &level), 0u) << k.what;
    EXPECT_EQ(changed, k.changed) << k.what;
    EXPECT_EQ(level, k.level) << k.what;
  }
  // Against the columns' values.
  set(ka, "a", "b1", "z");
  c.set("a");
  d.set("b1");
  e.set("q");
  uint32_t changed = 7;
  uint16_t level = 9;
  // The columns hold a, b1, q and the key holds a, b1, z. Levels 0..1 therefore agree, and
  // widening the range to 2 finds the change at level 2.
  ASSERT_EQ(qodcbcbvcl(cache_, &idx, ka, 0, 1, &changed, &level), 0u);
  EXPECT_EQ(changed, 0u);
  ASSERT_EQ(qodcbcbvcl(cache_, &idx, ka, 0, 2, &changed, &level), 0u);
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(level, 2);
  // Value copy of levels 1..2.
  set(kb, "x", "yy", "w");
  ASSERT_EQ(qodcbbv2bv(cache_, &idx, ka, kb, 1, 2), 0u);
  // Level 0 lies outside the copied range and keeps the target's own "x", while level 1 goes from
  // "yy" to "b1".
  EXPECT_EQ(std::string(static_cast<char *>(kb->bva_qodckey[0].val_qodcbva), 1), "x");
  EXPECT_EQ(std::string(static_cast<char *>(kb->bva_qodckey[1].val_qodcbva), 2), "b1");
  // Both columns are 4 long, so the type alone makes the difference: 1 for type 1, 0 for type 2.
  EXPECT_EQ(qodxctrmlen(&c.c), 1u);
  Col num(2, 4);
  EXPECT_EQ(qodxctrmlen(&num.c), 0u);
}

TEST_F(Keys, CopiesRefuseValuesLongerThanTheirColumn) {
  qodckey *k = key_of(0, 1);
  set_part_value(k->bva_qodckey[0], "abc");
  set_part_value(k->bva_qodckey[1], "de");
  qodckey *copy = nullptr;
  ASSERT_EQ(qodckncpy(cache_, k, &copy), 0u);
  EXPECT_EQ(std::string(static_cast<char *>(copy->bva_qodckey[0].val_qodcbva), 3), "abc");
  // The copy has value storage of its own and is released separately from its source.
  EXPECT_NE(copy->bva_qodckey[0].val_qodcbva, k->bva_qodckey[0].val_qodcbva);
  qodcfrky(cache_, copy, 1);
  // The column holds 300 bytes, so 301 is the smallest length that must be refused. Only the
  // length changes; the value behind it is still "de".
  k->bva_qodckey[1].len_qodcbva = 301;
  // A non-null start value shows that the failing call sets the output to null.
  copy = reinterpret_cast<qodckey *>(0x1);
  EXPECT_EQ(qodckncpy(cache_, k, &copy), QODC_TOOLONG);
  EXPECT_EQ(copy, nullptr);
  // A null source is no error: the call succeeds and yields a null copy.
  EXPECT_EQ(qodckncpy(cache_, nullptr, &copy), 0u);
  EXPECT_EQ(copy, nullptr);
}

TEST_F(CacheTest, ASplitCutsWhereBothHalvesFit) {
  // Pages capped at 65280 bytes hold three 20000-byte keys; with small keys
  // beside them, a cut by entry count would overfill the half that takes a
  // fourth large key.
  Col a(11, 20000);
  ASSERT_EQ(create1({&a}, {{part(a, 0)}}), 0u);
  std::vector<std::string> keys;
  for (char c : {'\x01', '\x02', '\x03'}) keys.push_back(std::string(20000, c));
  for (int i = 0; i < 160; ++i) keys.push_back(std::string(1, static_cast<char>(0x10 + i)));
  // This key arrives last but sorts between the 0x03 and 0x10 keys, so the four large keys lead
  // the order. Cutting 164 entries after the 82nd would leave all four in the lower half, 80000
  // bytes against a cap of 65280.
  keys.push_back(std::string(20000, '\x04'));
  for (const std::string &k : keys) {
    a.set(k);
    store({1});
  }
  qodccurs *cur = nullptr;
  ASSERT_EQ(qodcfnwcurs(cache_, nullptr, 0, 0, 0, -1, &cur), 0u);
  int32_t count = 0;
  ASSERT_EQ(qodcmbcnt(cache_, cur, 0, &count), 0u);
  // The keys are all distinct, so the count at level 0 equals the number of rows stored; a split
  // that lost or doubled an entry would change it.
  EXPECT_EQ(count, static_cast<int32_t>(keys.size()));
  for (const std::string &k : keys) {
    qodckey *key = key_of(0, 0);
    set_part_value(key->bva_qodckey[0], k);
    int32_t found = 9;
    // Looking up each key from the top shows that it can still be reached after the splits, which
    // the count alone does not.
    ASSERT_EQ(qodcmpksrch(cache_, 0, 0, key, &found), 0u);
    EXPECT_EQ(found, 0) << k.size() << " " << int(k[0]);
    free_keys();
  }
  // A key whose entry cannot fit an empty page is refused before anything changes.
  Col big(11, 65400);
  qodcfdestroy(cache_);
  cache_ = nullptr;
  ASSERT_EQ(create1({&big}, {{part(big, 0)}}), 0u);
  big.set(std::string(65300, 'x'));
  uint16_t d = 1;
  int32_t pos;
  EXPECT_EQ(qodcmrstr(cache_, 0, &d, 1, &pos), QODC_KEYSIZE);
  // No row data was written either, so the refusal comes before the row is stored. The 100-byte
  // row that follows shows that the cache remains usable.
  EXPECT_EQ(cache_->dend, 0);
  big.set(std::string(100, 'x'));
  EXPECT_EQ(qodcmrstr(cache_, 0, &d, 1, &pos), 0u);
}

TEST_F(CacheTest, EveryIndexSizesItsLevelZeroPagesAlike) {
  Col a(1, 10), b(1, 10);
  ASSERT_EQ(create1({&a, &b}, {{part(a, 0)}, {part(b, 0), part(a, 1)}}), 0u);
  EXPECT_EQ(level_size(&cache_->thd[0].idx[0], 0), 512);
  EXPECT_EQ(level_size(&cache_->thd[0].idx[1], 0), 512);
  EXPECT_EQ(level_size(&cache_->thd[0].idx[1], 1), 256);
  // An index takes one chain slot more than it has levels: index 0 has one level and uses two
  // slots, so index 1 starts at 2.
  EXPECT_EQ(cache_->thd[0].idx[1].base_qodcidx, 2);
}

TEST_F(CacheTest, PartsOutOfLevelOrderAreRefused) {
  Col a(1, 10), b(1, 10);
  // The levels run 1, 0 here, while parts must come in rising level order. The refusal shares its
  // code with over-long values.
  EXPECT_EQ(create1({&a, &b}, {{part(a, 1), part(b, 0)}}), QODC_TOOLONG);
  EXPECT_EQ(files(), 0u);
}

TEST_F(CacheTest, AStoredLengthLongerThanTheBufferIsRefused) {
  Col a(1, 10);
  ASSERT_EQ(create1({&a}, {}), 0u);
  a.set("0123456789");
  store({1});
  // The row was stored with 10 bytes; lowering the maximum afterwards makes the stored length too
  // long for the column at read time.
  a.c.maxlen_qodccol = 4;
  a.buf.assign(a.buf.size(), 'k');
  EXPECT_EQ(qodcdrd(cache_, qodcfthread(cache_, 0), 0), QODC_TOOLONG);
  // Byte 4 is the first one past the lowered maximum, so the refused read must leave it as filled.
  EXPECT_EQ(a.buf[4], 'k');
}

}  // namespace
}  // namespace qo::test

namespace qo::test {
namespace {

// Under a shift-sensitive character set a text may end in the shifted
// state; ordering it must not write the shift-in byte anywhere.
class ShiftedKeys : public CacheTest {
 protected:
  // As a fixture member it is constructed before SetUp runs, so the character set is in place when
  // the test creates its cache.
  ScopedEnv charset_{"QO_CHARSET", "X-SHIFT-TEST"};
};

TEST_F(ShiftedKeys, ComparisonsWriteNothing) {
  Col a(1, 8), b(1, 8);
  ASSERT_EQ(create1({&a, &b}, {{part(a, 0)}}), 0u);
  qodckey *k = key_of(0, 0);
  qodcbva &p = k->bva_qodckey[0];
  // Nine bytes are the column's 8 plus the one extra byte of type 1. The fill makes a stray write
  // after the three-byte value visible.
  std::memset(p.val_qodcbva, 'Z', 9);
  set_part_value(p, "\x0E\x41\x42");  // shifted, never shifted back
  qodckey *e = key_of(0, 0);
  std::memset(e->bva_qodckey[0].val_qodcbva, 'Z', 9);
  set_part_value(e->bva_qodckey[0], "\x0E\x41\x43");
  // The packed key needs only 12 of the 64 bytes, so the later comparison of the whole buffer also
  // catches a write past its end.
  std::vector<uint8_t> flk(64, 'Y');
  ASSERT_EQ(qodckcflkval(cache_, e, 0, flk.data()), 0u);
  const std::vector<uint8_t> before = flk;
  int16_t r = 0;
  ASSERT_EQ(qodckcmp(cache_, k, 0, 1, flk.data(), &r), 0u);
  // The texts differ in their last byte, 0x42 against 0x43. A nonzero result shows that the bytes
  // were really compared, so the unchanged buffers mean something.
  EXPECT_NE(r, 0);
  EXPECT_EQ(flk, before);
  EXPECT_EQ(std::string(static_cast<char *>(p.val_qodcbva), 5), std::string("\x0E\x41\x42ZZ"));
}

}  // namespace
}  // namespace qo::test

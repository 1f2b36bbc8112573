// Blobs by position and by key, long values moved in pieces, saved value
// locations, and the piecewise transfer of a stored long value to a
// receiver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datacache/cache_internal.h"
#include "datacache_fixture.h"
#include "platform/longval.h"

namespace qo::test {
namespace {

using namespace qo::datacache;

// Each byte is seed + 7 * i cut to a char, so the pattern repeats only every 256 bytes: with seed
// 'a' (97) it runs 97, 104, 111. A block shifted by a few bytes therefore compares unequal.
std::string bytes(uint32_t n, char seed) {
  std::string s(n, '\0');
  for (uint32_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

// Returns a copy and gives the block back through the cache's own context, as the caller owns what
// qodcmrfpblb hands out. An empty string stands for an empty blob as well as for a failed read;
// pass code to tell the two apart.
std::string read_blob(qodccache *c, int32_t pos, uint32_t *code = nullptr) {
  void *data = nullptr;
  uint32_t len = 99;
  const uint32_t rc = qodcmrfpblb(c, pos, &data, &len);
  if (code) *code = rc;
  std::string out = data ? std::string(static_cast<char *>(data), len) : std::string();
  if (data) c->ctx->free_qoxctx(c->ctx, data);
  return out;
}

TEST_F(CacheTest, BlobsByPosition) {
  Col a(1, 4);
  ASSERT_EQ(create1({&a}, {}), 0u);
  int32_t empty = -1;
  // Position -1 asks for a new blob at the data end. Even an empty one takes 4 bytes, its length
  // word, which is why dend becomes 4.
  ASSERT_EQ(qodcmsfpblb(cache_, "", 0, &empty), 0u);
  EXPECT_EQ(empty, 0);
  EXPECT_EQ(cache_->dend, 4);
  // Starts as a non-null pointer, so that the null checked below must have been written by the
  // call.
  void *data = &data;
  uint32_t len = 9;
  ASSERT_EQ(qodcmrfpblb(cache_, empty, &data, &len), 0u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0u);

  const std::string first = bytes(100, 'a'), after = bytes(50, 'z');
  int32_t p = -1, q = -1;
  ASSERT_EQ(qodcmsfpblb(cache_, first.data(), 100, &p), 0u);
  ASSERT_EQ(qodcmsfpblb(cache_, after.data(), 50, &q), 0u);
  EXPECT_EQ(read_blob(cache_, p), first);
  // Not longer: in place.
  int32_t p2 = p;
  // The position goes in as well as out: p2 names the blob to rewrite, and it comes back changed
  // only if the blob had to move.
  ASSERT_EQ(qodcmsfpblb(cache_, "short", 5, &p2), 0u);
  EXPECT_EQ(p2, p);
  EXPECT_EQ(read_blob(cache_, p), "short");
  // Longer: to the data end, leaving what follows intact.
  const std::string big = bytes(300, 'k');
  ASSERT_EQ(qodcmsfpblb(cache_, big.data(), 300, &p2), 0u);
  EXPECT_NE(p2, p);
  EXPECT_EQ(read_blob(cache_, p2), big);
  EXPECT_EQ(read_blob(cache_, q), after);

  struct Case {
    int32_t pos;
    const char *what;
  };
  // Both ends of the valid range. At dend - 2 the position itself lies inside the file, but its
  // 4-byte length word would end 2 bytes past it.
  const Case bad[] = {{-1, "negative"}, {-7, "negative"}, {cache_->dend, "at the data end"},
                      {cache_->dend - 2, "a length word past the end"}};
  for (const Case &k : bad) {
    uint32_t code = 0;
    read_blob(cache_, k.pos, &code);
    EXPECT_EQ(code, QODC_BLOBPOS) << k.what;
    int32_t at = k.pos;
    // For a store, -1 is no error but the request for a new blob, so that case is tried with the
    // read only.
    if (at != -1) {
      EXPECT_EQ(qodcmsfpblb(cache_, "x", 1, &at), QODC_BLOBPOS) << k.what;
    }
  }
  // A length word naming more bytes than the file holds.
  uint8_t w[4];
  // Overwrites the length word at q directly in the data file. The position stays valid, so only a
  // check of the length against the file's size can refuse the read.
  put32(w, 0, 1000000);
  ASSERT_EQ(data_write(cache_, q, w, 4), 0u);
  uint32_t code = 0;
  read_blob(cache_, q, &code);
  EXPECT_EQ(code, QODC_BLOBPOS);
}

// One integer column under a one-part index. put and get pass the identifier beside the key parts,
// through a pointer to a local, so a test never sets the column's value itself.
class KeyedBlobs : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    ASSERT_EQ(create1({&id_}, {{part(id_, 0)}}), 0u);
    parts_[0][0].col_qodcbva = &id_.c;
    // set_int is not called here, so the length of the 4-byte identifier has to be set by hand.
    id_.c.len_qodccol = 4;
  }
  uint32_t put(qodccurs *cur, uint32_t ident, const std::string &data, qodccurs **out) {
    return qodcmsblb(cache_, cur, 0, 0, 1, parts_[0].data(), &ident, data.data(),
                     static_cast<uint32_t>(data.size()), out);
  }
  // Expects success for an unknown identifier too: absence shows as null data, which becomes
  // "<null>" and cannot be confused with a blob's text in these tests.
  std::string get(qodccurs *cur, uint32_t ident) {
    void *data = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(qodcmrblb(cache_, cur, 1, parts_[0].data(), &ident, &data, &len), 0u);
    std::string out = data ? std::string(static_cast<char *>(data), len) : "<null>";
    if (data) ctx_->free_qoxctx(ctx_, data);
    return out;
  }
  Col id_{3, 4, "id"};
};

TEST_F(KeyedBlobs, StoringTheSameIdentifiersAgainRewritesTheFirstBlob) {
  qodccurs *c1 = nullptr, *c2 = nullptr, *c3 = nullptr;
  ASSERT_EQ(put(nullptr, 5, "hello", &c1), 0u);
  ASSERT_NE(c1, nullptr);
  // "HELLO" is as long as "hello", so the second store has to reuse the bytes of the first and
  // leave the data end where it is.
  const int32_t dend = cache_->dend;
  ASSERT_EQ(put(nullptr, 5, "HELLO", &c2), 0u);
  EXPECT_EQ(cache_->dend, dend) << "the second blob must not be a new one";
  // Read through the first cursor although the second store ran on another one: both lead to the
  // same blob.
  EXPECT_EQ(get(c1, 5), "HELLO");
  ASSERT_EQ(put(nullptr, 6, "other", &c3), 0u);
  // Longer: it moves, and the index entry follows it.
  ASSERT_EQ(put(c1, 5, "a much longer blob", &c1), 0u);
  EXPECT_EQ(get(c1, 5), "a much longer blob");
  EXPECT_EQ(get(c1, 6), "other");
  EXPECT_EQ(get(c1, 7), "<null>");
  int32_t pos = 0;
  uint32_t ident = 5;
  // Without a cursor the lookup still succeeds, yet gives -1 even though identifier 5 is stored.
  // The same call with c1 finds a real position.
  ASSERT_EQ(qodckfblb(cache_, nullptr, 1, parts_[0].data(), &ident, &pos), 0u);
  EXPECT_EQ(pos, -1);
  ASSERT_EQ(qodckfblb(cache_, c1, 1, parts_[0].data(), &ident, &pos), 0u);
  EXPECT_GE(pos, 0);
}

// The long-value library with a record of every piece.
struct Piece {
  bool get;
  uint32_t offset, count;
  bool operator==(const Piece &o) const {
    return get == o.get && offset == o.offset && count == o.count;
  }
};
// File-level state, because the operations are plain functions that get no pointer to the test.
// SetUp resets it, and a test that counts again must clear it between steps.
std::vector<Piece> g_pieces;
// Counts from 1 over gets and puts together; 0 lets all pieces through.
int g_fail_piece = 0;
// Records the piece before it may fail, so the failing piece is in the list as well and
// g_fail_piece = 2 leaves two entries. Other pieces go on to the default operations, so real bytes
// are moved.
int32_t rec_get(uintptr_t env, uintptr_t v, void *buf, uint32_t off, uint32_t n) {
  g_pieces.push_back({true, off, n});
  if (g_fail_piece && static_cast<int>(g_pieces.size()) == g_fail_piece) return -1;
  return longval_default_ops()->getpiece(env, v, buf, off, n);
}
int32_t rec_put(uintptr_t env, uintptr_t v, const void *buf, uint32_t off, uint32_t n) {
  g_pieces.push_back({false, off, n});
  if (g_fail_piece && static_cast<int>(g_pieces.size()) == g_fail_piece) return -1;
  return longval_default_ops()->putpiece(env, v, buf, off, n);
}
const longval_ops kRecOps = {rec_get, rec_put};

// Puts the recording operations in place of the default ones for the length of a test. They are
// set without a context, so TearDown must take them out again or later tests would record too.
class LongValues : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    longval_set_ops(&kRecOps);
    g_pieces.clear();
    g_fail_piece = 0;
    // The column's buffer is the descriptor lv_, not the bytes. Both fields are set before
    // create1, so that the cache is made from a column already marked long.
    lc_.c.long_qodccol = 1;
    lc_.c.buf_qodccol = &lv_;
    ASSERT_EQ(create1({&key_, &lc_}, {}), 0u);
  }
  void TearDown() override {
    longval_set_ops(nullptr);
    CacheTest::TearDown();
  }
  // lv_ points into store_, so the resize has to come before data() is taken and store_ must stay
  // untouched while lv_ is in use. An empty value still gets one byte of room, with length 0.
  void value(const std::string &v) {
    store_ = v;
    store_.resize(std::max<size_t>(v.size(), 1));
    lv_ = {reinterpret_cast<uint8_t *>(store_.data()), static_cast<uint32_t>(v.size()),
           static_cast<uint32_t>(store_.size())};
    lc_.c.len_qodccol = static_cast<uint32_t>(v.size());
    lc_.c.ind_qodccol = 0;
  }
  Col key_{1, 4, "k"};
  Col lc_{8, 100, "long"};
  longval_value lv_{};
  std::string store_;
};

TEST_F(LongValues, MoveInPiecesOfTenKilobytes) {
  const std::string v = bytes(25000, 'q');
  value(v);
  key_.set("k1");
  const int32_t pos = store({1});
  // 25000 = 10240 + 10240 + 4520. The offsets matter: 10240 is a multiple of the test pattern's
  // 256-byte period, so two swapped full pieces would hold equal bytes.
  const std::vector<Piece> gets = {{true, 0, 10240}, {true, 10240, 10240}, {true, 20480, 4520}};
  EXPECT_EQ(g_pieces, gets);
  g_pieces.clear();
  std::string back(25000, '\0');
  // Points the descriptor at a fresh buffer with length 0 and room for 25000, so the bytes
  // compared below can only come from the cache.
  lv_ = {reinterpret_cast<uint8_t *>(back.data()), 0, 25000};
  ASSERT_EQ(qodcdrd(cache_, qodcfthread(cache_, 0), pos), 0u);
  const std::vector<Piece> puts = {{false, 0, 10240}, {false, 10240, 10240}, {false, 20480, 4520}};
  EXPECT_EQ(g_pieces, puts);
  EXPECT_EQ(back, v);
}

TEST_F(LongValues, AFailedPieceOrNoEnvironmentEndsTheCall) {
  value(bytes(25000, 'q'));
  key_.set("k1");
  // The first piece of 10240 bytes succeeds and the second returns -1. The store must then fail as
  // a whole, with the data end still at 0.
  g_fail_piece = 2;
  uint16_t d = 1;
  int32_t pos;
  EXPECT_EQ(qodcmrstr(cache_, 0, &d, 1, &pos), QODC_NOENV);
  EXPECT_EQ(cache_->dend, 0);
  g_fail_piece = 0;
  const uintptr_t env = ctx_->msghdl_qoxctx;
  ctx_->msghdl_qoxctx = 0;
  EXPECT_EQ(qodcmrstr(cache_, 0, &d, 1, &pos), QODC_NOENV);
  // Put back because the context is used again when the fixture is torn down.
  ctx_->msghdl_qoxctx = env;
}

// A receiver that records what it is given.
struct Receiver {
  // Has to stay the first member: the callbacks get only a pointer to it, and self() casts that
  // pointer back to the whole Receiver.
  sqodcrcv rcv;
  bool can_alloc = true;
  // The number of the write that fails, counted from 1; 0 means none does.
  uint32_t fail_write = 0;
  std::vector<uint32_t> writes;
  int advances = 0, allocs = 0, frees = 0;
  std::string got;
};
Receiver *self(const sqodcrcv *r) { return reinterpret_cast<Receiver *>(const_cast<sqodcrcv *>(r)); }
// A refusal is not counted, so allocs and frees can be compared whether or not a buffer was given.
void *r_alloc(qoxctx *, const sqodcrcv *r, uint32_t size) {
  if (!self(r)->can_alloc) return nullptr;
  self(r)->allocs++;
  return std::malloc(size);
}
void r_free(qoxctx *, const sqodcrcv *r, void *buf) {
  self(r)->frees++;
  std::free(buf);
}
// The cookie must equal the number of bytes received so far, which ties each write to the
// r_advance before it. The piece is recorded before the failure is returned, so a failed write
// counts too.
uint32_t r_write(qoxctx *, const sqodcrcv *r, uintptr_t cookie, const void *buf, uint32_t len) {
  Receiver *s = self(r);
  EXPECT_EQ(cookie, s->got.size());
  s->writes.push_back(len);
  s->got.append(static_cast<const char *>(buf), len);
  return s->fail_write && s->writes.size() == s->fail_write ? 77u : 0u;
}
uint32_t r_advance(qoxctx *, const sqodcrcv *r, uintptr_t cookie, uint32_t len, uintptr_t *next) {
  self(r)->advances++;
  *next = cookie + len;
  return 0;
}
Receiver make_receiver() {
  Receiver r;
  r.rcv = {r_alloc, r_free, r_write, r_advance};
  return r;
}

TEST_F(LongValues, TransferInPiecesToAReceiver) {
  const std::string v = bytes(70000, 'w');
  value(v);
  key_.set("k1");
  store({1});
  std::string back(70000, '\0');
  lv_ = {reinterpret_cast<uint8_t *>(back.data()), 0, 70000};
  ASSERT_EQ(qodcdrd(cache_, qodcfthread(cache_, 0), 0), 0u);
  qodccds cds{};
  // Takes the location from the record read last, so the qodcdrd above has to come first.
  ASSERT_EQ(qodcdscds(cache_, &lc_.c, &cds), 0u);

  Receiver r = make_receiver();
  ASSERT_EQ(sqodcdoleload(&cds, &r.rcv, 0, 0, 70000), 0u);
  // 70000 = 2 * 32768 + 4464. The cookie is advanced between pieces only, hence 2 advances for 3
  // writes.
  EXPECT_EQ(r.writes, (std::vector<uint32_t>{32768, 32768, 4464}));
  EXPECT_EQ(r.advances, 2);
  EXPECT_EQ(r.got, v);
  EXPECT_EQ(r.allocs, r.frees);

  Receiver small = make_receiver();
  small.can_alloc = false;
  // With no buffer from the receiver the transfer goes on in pieces of 1024: 5000 = 4 * 1024 +
  // 904, five writes, starting at byte 100 of the value.
  ASSERT_EQ(sqodcdoleload(&cds, &small.rcv, 0, 100, 5000), 0u);
  EXPECT_EQ(small.writes.size(), 5u);
  EXPECT_EQ(small.writes.front(), 1024u);
  EXPECT_EQ(small.writes.back(), 5000u - 4 * 1024);
  EXPECT_EQ(small.got, v.substr(100, 5000));

  Receiver failing = make_receiver();
  failing.fail_write = 2;
  // The receiver's own code comes back unchanged, and the one buffer is released although the
  // transfer stopped at the second write.
  EXPECT_EQ(sqodcdoleload(&cds, &failing.rcv, 0, 0, 70000), 77u);
  EXPECT_EQ(failing.allocs, 1);
  EXPECT_EQ(failing.frees, 1);

  struct Case {
    const char *what;
    qodccds loc;
    uint32_t start, length, code;
  };
  qodccds null_value = cds;
  null_value.ind_qodccds = -1;
  qodccds nowhere = cds;
  nowhere.fpos_qodccds = 0;
  // Only one byte is asked for, but the location claims 70000 bytes starting 10 before the data
  // end, so the whole value is what gets checked.
  qodccds past = cds;
  past.fpos_qodccds = static_cast<uint32_t>(cache_->dend) - 10;
  qodccds nocol = cds;
  nocol.col_qodccds = nullptr;
  // The value has 70000 bytes: 69999 + 2 ends one past it. 0xFFFFFFFF + 2 would be 1 in 32 bits
  // and look like a valid end.
  const Case cases[] = {
      {"length 0", cds, 5, 0, 0},
      {"a null value", null_value, 0, 1, SQODC_NULLVAL},
      {"a range past the value", cds, 69999, 2, SQODC_RANGE},
      {"a range that wraps in 32 bits", cds, 0xFFFFFFFFu, 2, SQODC_RANGE},
      {"position 0", nowhere, 0, 1, QODC_MISSING},
      {"a value passing the data end", past, 0, 1, QODC_MISSING},
      {"no column", nocol, 0, 1, QODC_MISSING},
  };
  for (const Case &k : cases) {
    Receiver x = make_receiver();
    EXPECT_EQ(sqodcdoleload(&k.loc, &x.rcv, 0, k.start, k.length), k.code) << k.what;
    EXPECT_TRUE(x.writes.empty()) << k.what;
    // Length 0 is a success and records no error, so only the other cases look at the newest code.
    if (k.code) {
      EXPECT_EQ(newest(), k.code) << k.what;
    }
  }
}

TEST_F(CacheTest, ASavedLocationReloadsAnEarlierValue) {
  Col a(1, 8), b(1, 8);
  ASSERT_EQ(create1({&a, &b}, {}), 0u);
  a.set("first");
  b.set("one");
  store({1});
  a.set("second");
  b.set("two");
  store({1});
  qodcthd *t = qodcfthread(cache_, 0);
  ASSERT_EQ(qodcdrd(cache_, t, 0), 0u);
  // Set before qodcdscds so that it is saved with the location. The next record read resets it to
  // 0, and the reload must bring 42 back.
  a.c.aux_qodccol = 42;
  qodccds saved{};
  ASSERT_EQ(qodcdscds(cache_, &a.c, &saved), 0u);
  ASSERT_EQ(qodcdrd(cache_, t, t->last), 0u);
  EXPECT_EQ(a.value(), "second");
  EXPECT_EQ(a.c.aux_qodccol, 0u);
  ASSERT_EQ(qodcdcload(&saved), 0u);
  EXPECT_EQ(a.value(), "first");
  EXPECT_EQ(a.c.aux_qodccol, 42u);
  // The reload touches the saved column alone; b keeps the value of the second record.
  EXPECT_EQ(b.value(), "two");
  EXPECT_EQ(qodcdscds(cache_, nullptr, &saved), QODC_NOBUF);
}

TEST_F(CacheTest, RecordLayoutOfAThreadWithATwoLevelIndex) {
  Col a(1, 4), b(1, 4);
  ASSERT_EQ(create1({&a, &b}, {{part(a, 0), part(b, 1)}}), 0u);
  a.set("ab");
  b.set("cde");
  const int32_t p0 = store({2});
  const int32_t p1 = store({2});
  // 45 bytes: a header of 16, three 4-byte slots (nslot is 3), a 2-byte depth for the one index, 5
  // bytes of overhead for each of the two columns, and the values "ab" and "cde".
  EXPECT_EQ(p1 - p0, 16 + 12 + 2 + 10 + 5);
  EXPECT_EQ(cache_->thd[0].nslot, 3);
}

}  // namespace
}  // namespace qo::test

// Property lists: hashing and bucket counts, puts that hide and removals
// that uncover, word and pointer entries, iteration and equality, the bulk
// operations on lexed text, a random cross-check against std::multimap, and
// the allocation-failure sweeps.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/fault_context.h"
#include "support/fault_hooks.h"

namespace {

using qo::test::FaultHooks;

// Release functions record what they were called with.
struct Released {
  // Names are copied into strings, so they can still be checked after the entry that held them has
  // been destroyed.
  std::vector<std::string> names;
  std::vector<uintptr_t> values;
};

// The argument registered with the entry is the address of the Released to write to. The value is
// recorded as a plain word and not dereferenced, so tests can store made-up values such as 5 or 7.
int32_t note_release(qoxctx *, const char *name, uintptr_t value, uintptr_t arg) {
  auto *r = reinterpret_cast<Released *>(arg);
  r->names.emplace_back(name);
  r->values.push_back(value);
  return 0;
}

// TearDown runs before the fixture's members are destroyed, so the context and the recorder r are
// both still alive when the tables release their entries.
class PropertyList : public ::testing::Test {
 protected:
  void TearDown() override {
    for (qoupl *l : made_) qoupldestroy(ctx(), l);
  }
  // The table is handed to TearDown, which destroys it once. A test that destroys a table itself
  // must call qouplcreate directly instead, as CopiesShareTheTable does.
  qoupl *make(int32_t size = 0, qouphashfn hash = nullptr) {
    qoupl *l = qouplcreate(ctx(), size, hash);
    made_.push_back(l);
    return l;
  }
  qoxctx *ctx() { return ctx_.get(); }
  Released r;  // outlives the tables, which TearDown destroys
  qo::test::ContextPtr ctx_ = qo::test::make_context();
  std::vector<qoupl *> made_;
};

TEST_F(PropertyList, HashAndBucketCounts) {
  // The count is the first prime from 2 * size + 1 upwards through odd numbers. For 16 that is 33
  // = 3 * 11, then 35 = 5 * 7, then 37.
  EXPECT_EQ(qoupzprime(ctx(), 16), 37);
  EXPECT_EQ(qoupzprime(ctx(), 4), 11);
  EXPECT_EQ(qoupzprime(ctx(), 1), 3);
  EXPECT_EQ(qoupzprime(ctx(), 10), 23);
  EXPECT_EQ(qoupzprime(ctx(), 7), 17);    // 15 fails
  EXPECT_EQ(qoupzprime(ctx(), 60), 127);  // 121 = 11 * 11 fails, 123, 125 too
  // Doubling this size would overflow an int32_t, so the largest value, itself a prime, comes
  // back.
  EXPECT_EQ(qoupzprime(ctx(), INT32_MAX), INT32_MAX);
  // Each step multiplies by 137 and adds the next byte: 97 * 137 + 98 = 13387, and 13387 - 361 *
  // 37 = 30.
  EXPECT_EQ(qoupzhash(ctx(), "ab", 37), 30);
  EXPECT_EQ(qoupzhash(ctx(), "", 37), 0);
  // A null name gives -1, which is outside the bucket range, so the table calls turn it into
  // QOUP_HASH.
  EXPECT_EQ(qoupzhash(ctx(), nullptr, 37), -1);
  // Bytes count as unsigned: 0xff adds 255, for a result of 190. Read as signed characters, the
  // sum would be negative.
  EXPECT_EQ(qoupzhash(ctx(), "\xff\xff", 1000), (255 * 137 + 255) % 1000);
  // A bucket count where 32-bit sums would overflow: computed in 64 bits.
  const int32_t big = 2000000011;
  // Reducing at every step keeps h below big, so h * 137 + 255 stays far inside 64 bits.
  int64_t h = 0;
  for (const char *p = "overflow"; *p; ++p) h = (h * 137 + static_cast<unsigned char>(*p)) % big;
  EXPECT_EQ(qoupzhash(ctx(), "overflow", big), h);
  // A size of zero or less gives the same 37 buckets as size 16.
  EXPECT_EQ(make(0)->nbuckets_qoupl, 37);
  EXPECT_EQ(make(-5)->nbuckets_qoupl, 37);
  auto mod = [](qoxctx *, const char *name, int32_t n) -> int32_t {
    return static_cast<int32_t>(strlen(name)) % n;
  };
  // With a hash function of the caller's the size is used as it is: 10 stays 10, where the
  // built-in hash would get 23.
  EXPECT_EQ(make(10, mod)->nbuckets_qoupl, 10);
}

TEST_F(PropertyList, PutHidesAndRemoveUncovers) {
  qoupl *l = make();
  int first = 1, second = 2;
  EXPECT_EQ(qouplsput(ctx(), l, note_release, reinterpret_cast<uintptr_t>(&r), "a",
                      reinterpret_cast<uintptr_t>(&first)),
            0u);
  EXPECT_EQ(qouplsput(ctx(), l, note_release, reinterpret_cast<uintptr_t>(&r), "a",
                      reinterpret_cast<uintptr_t>(&second)),
            0u);
  // The second put did not replace the first: both entries are stored and counted, and a lookup
  // finds the newer.
  EXPECT_EQ(l->count_qoupl, 2);
  EXPECT_EQ(qouplsget(ctx(), l, "a"), reinterpret_cast<uintptr_t>(&second));
  EXPECT_EQ(qouplsremove(ctx(), l, "a"), 0u);
  // Only the entry removed is released; the one it uncovers stays in the table.
  EXPECT_EQ(r.values, (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(&second)}));
  EXPECT_EQ(qouplsget(ctx(), l, "a"), reinterpret_cast<uintptr_t>(&first));
  EXPECT_EQ(l->count_qoupl, 1);
  // Removing a name that is not there counts as success and leaves the other entries alone.
  EXPECT_EQ(qouplsremove(ctx(), l, "absent"), 0u);
  EXPECT_TRUE(qouplsexists(ctx(), l, "a"));
  EXPECT_FALSE(qouplsexists(ctx(), l, "b"));
  EXPECT_EQ(qouplsget(ctx(), l, "b"), 0u);
}

TEST_F(PropertyList, WordEntries) {
  qoupl *l = make();
  EXPECT_EQ(qouplxput(ctx(), l, "n", 7), 0u);
  uint32_t w = 0;
  EXPECT_EQ(qouplxget(ctx(), l, "n", &w), 0);
  EXPECT_EQ(w, 7u);
  // For a word entry the lookup returns the address of the word inside the entry, not the word
  // itself. The pointer is therefore good only as long as the entry exists.
  const uintptr_t at = qouplsget(ctx(), l, "n");
  EXPECT_EQ(*reinterpret_cast<const uint32_t *>(at), 7u);
  qoupe *e = qoupzsearch(ctx(), l, "n");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(at, reinterpret_cast<uintptr_t>(&e->value_qoupe));
  w = 99;
  // The result is 0 for a missing name too, so a caller can tell a miss only by presetting the
  // output, as with 99 here.
  EXPECT_EQ(qouplxget(ctx(), l, "missing", &w), 0);
  EXPECT_EQ(w, 99u);  // untouched
  uint32_t word = 0xAABBCCDD;
  qouplsput(ctx(), l, nullptr, 0, "p", reinterpret_cast<uintptr_t>(&word));
  EXPECT_EQ(qouplxget(ctx(), l, "p", &w), 0);
  EXPECT_EQ(w, 0xAABBCCDDu);  // the word at a pointer entry's value
}

TEST_F(PropertyList, EntriesAndTheirGetters) {
  // The arguments after the kind are the pointer value and then the word; the kind decides which
  // of the two is kept.
  qoupe *e = qoupecreate(ctx(), "name", QOUPE_POINTER, 0x1234, 0, note_release,
                         reinterpret_cast<uintptr_t>(&r));
  const char *name = nullptr;
  uintptr_t value = 0;
  qoupfreefn fn = nullptr;
  EXPECT_EQ(qoupeget(ctx(), e, &name, &value, &fn), 0);
  EXPECT_STREQ(name, "name");
  EXPECT_EQ(name, e->name_qoupe);
  EXPECT_EQ(value, 0x1234u);
  EXPECT_EQ(fn, note_release);
  // Each output is optional: a null pointer skips that field.
  EXPECT_EQ(qoupeget(ctx(), e, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(qoupegname(ctx(), e), e->name_qoupe);
  EXPECT_EQ(qoupegvalue(ctx(), e), 0x1234u);
  EXPECT_EQ(qoupegfreefun(ctx(), e), note_release);
  EXPECT_EQ(qoupedestroy(ctx(), e), 0);
  EXPECT_EQ(r.names, (std::vector<std::string>{"name"}));
  // Kind 5 is stored as QOUPE_WORD, so the 42 is kept and the 0x1234 ignored.
  qoupe *w = qoupecreate(ctx(), "w", 5, 0x1234, 42, nullptr, 0);  // any other kind is a word
  EXPECT_EQ(w->kind_qoupe, QOUPE_WORD);
  EXPECT_EQ(*reinterpret_cast<const uint32_t *>(qoupegvalue(ctx(), w)), 42u);
  EXPECT_EQ(qoupedestroy(ctx(), w), 0);
  EXPECT_EQ(qoupedestroy(ctx(), nullptr), 0);
}

TEST_F(PropertyList, SearchSetsTheBucketsCursor) {
  auto zero = [](qoxctx *, const char *, int32_t) -> int32_t { return 0; };
  qoupl *l = make(3, zero);  // one crowded bucket
  qouplxput(ctx(), l, "a", 1);
  qouplxput(ctx(), l, "b", 2);
  qouplxput(ctx(), l, "c", 3);  // newest first: c b a
  // With the order c b a, b is at index 1. The search also leaves the list's cursor there, and the
  // later search for a moves it to 2.
  EXPECT_EQ(qoupzentry(ctx(), l->buckets_qoupl[0], "b"), 1);
  EXPECT_EQ(l->buckets_qoupl[0]->cur_qolp, 1);
  EXPECT_EQ(qoupzentry(ctx(), l->buckets_qoupl[0], "x"), -1);
  EXPECT_EQ(qoupzentry(ctx(), l->buckets_qoupl[0], nullptr), -1);  // a null name never matches
  EXPECT_EQ(qoupzsearch(ctx(), l, "a")->name_qoupe, std::string("a"));
  EXPECT_EQ(l->buckets_qoupl[0]->cur_qolp, 2);
}

TEST_F(PropertyList, BadBucketsAreTheHashError) {
  // The hash goes wrong on both sides of the range 0 to n - 1: -3 for names starting with n, and n
  // itself, one past the last bucket, for names starting with o.
  auto bad = [](qoxctx *, const char *name, int32_t n) -> int32_t {
    return name[0] == 'n' ? -3 : name[0] == 'o' ? n : 0;
  };
  qoupl *l = make(4, bad);
  for (const char *name : {"neg", "over"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(qouplsput(ctx(), l, note_release, reinterpret_cast<uintptr_t>(&r), name, 1),
              QOUP_HASH);
    EXPECT_EQ(qouplxput(ctx(), l, name, 1), QOUP_HASH);
    // A lookup returns 0 for an absent name as well, so the error stack is what tells a bad hash
    // from a miss.
    EXPECT_EQ(qouplsget(ctx(), l, name), 0u);
    EXPECT_EQ(qoxercode(ctx()), QOUP_HASH);
    EXPECT_EQ(qouplsremove(ctx(), l, name), QOUP_HASH);
  }
  EXPECT_TRUE(r.names.empty());  // a failed put does not release the caller's value
  EXPECT_EQ(l->count_qoupl, 0);
  qoupl *d = make();
  EXPECT_EQ(qouplxput(ctx(), d, nullptr, 1), QOUP_HASH);
  EXPECT_EQ(qouplsget(ctx(), d, nullptr), 0u);
}

TEST_F(PropertyList, IterateAndEqual) {
  // The sizes give 11 and 101 buckets, so the same names sit in different buckets of the two
  // tables. Equality has to look names up rather than compare bucket by bucket.
  qoupl *a = make(4);
  qoupl *b = make(50);
  std::vector<std::pair<std::string, uint32_t>> seen;
  auto visit = [](qoxctx *, const char *name, uintptr_t value, uintptr_t arg) -> int32_t {
    reinterpret_cast<std::vector<std::pair<std::string, uint32_t>> *>(arg)->emplace_back(
        name, *reinterpret_cast<const uint32_t *>(value));
    return 1;  // the result does not stop the walk
  };
  EXPECT_EQ(qouplequal(ctx(), a, b, nullptr, 0), 1);  // two empty tables
  for (uint32_t i = 0; i < 20; ++i) {
    const std::string name = "k" + std::to_string(i);
    qouplxput(ctx(), a, name.c_str(), i);
    qouplxput(ctx(), b, name.c_str(), i);
  }
  qoupliterate(ctx(), a, visit, reinterpret_cast<uintptr_t>(&seen));
  EXPECT_EQ(seen.size(), 20u);
  // Bucket 0 first, each bucket newest first.
  for (size_t i = 1; i < seen.size(); ++i) {
    const int32_t h0 = qoupzhash(ctx(), seen[i - 1].first.c_str(), a->nbuckets_qoupl);
    const int32_t h1 = qoupzhash(ctx(), seen[i].first.c_str(), a->nbuckets_qoupl);
    // Values rise in the order of insertion, so inside one bucket a newer entry shows as a larger
    // value coming first.
    EXPECT_TRUE(h0 < h1 || (h0 == h1 && seen[i - 1].second > seen[i].second));
  }
  // A null callback is accepted.
  qoupliterate(ctx(), a, nullptr, 0);
  auto same_word = [](qoxctx *, const char *, uintptr_t x, uintptr_t y,
                      uintptr_t calls) -> uint8_t {
    ++*reinterpret_cast<int *>(calls);
    return *reinterpret_cast<const uint32_t *>(x) == *reinterpret_cast<const uint32_t *>(y);
  };
  int calls = 0;
  EXPECT_EQ(qouplequal(ctx(), a, b, same_word, reinterpret_cast<uintptr_t>(&calls)), 1);
  EXPECT_EQ(calls, 20);
  // Now b has 19 entries against 20.
  qouplsremove(ctx(), b, "k3");
  EXPECT_EQ(qouplequal(ctx(), a, b, same_word, reinterpret_cast<uintptr_t>(&calls)), 0);
  qouplxput(ctx(), b, "other", 3);  // equal counts, one name missing from b
  calls = 0;
  EXPECT_EQ(qouplequal(ctx(), a, b, same_word, reinterpret_cast<uintptr_t>(&calls)), 0);
  // k3 has no partner in b, so the comparison can run for 19 names at most.
  EXPECT_LT(calls, 20);
  qouplsremove(ctx(), b, "other");
  // Names and counts match again, and k3 is 3 in a but 4 in b, so the result rests on the
  // comparison function.
  qouplxput(ctx(), b, "k3", 4);
  EXPECT_EQ(qouplequal(ctx(), a, b, same_word, reinterpret_cast<uintptr_t>(&calls)), 0);
}

TEST_F(PropertyList, CopiesShareTheTable) {
  // Created without make(), because the test itself gives up both references; TearDown would
  // destroy the table once more.
  qoupl *l = qouplcreate(ctx(), 0, nullptr);
  qouplsput(ctx(), l, note_release, reinterpret_cast<uintptr_t>(&r), "x", 5);
  EXPECT_EQ(qouplcopy(ctx(), l), l);
  EXPECT_EQ(l->refs_qoupl, 2);
  // The first destroy drops the count from 2 to 1 and releases nothing; the second takes the last
  // reference and releases the entry.
  EXPECT_EQ(qoupldestroy(ctx(), l), 0);
  EXPECT_TRUE(r.names.empty());
  EXPECT_EQ(qouplsget(ctx(), l, "x"), 5u);
  EXPECT_EQ(qoupldestroy(ctx(), l), 0);
  EXPECT_EQ(r.names, (std::vector<std::string>{"x"}));
  EXPECT_EQ(qoupldestroy(ctx(), nullptr), 0);
}

TEST_F(PropertyList, BulkOperations) {
  qoupl *l = make();
  // A full success returns the number of tokens, 3 here, though two entries are stored. The pairs
  // overlap: each token but the last is a name whose value is the token after it, so c gets no
  // entry.
  EXPECT_EQ(qouplmput(ctx(), l, "a b c"), 3);  // a -> b, b -> c
  EXPECT_STREQ(reinterpret_cast<const char *>(qouplsget(ctx(), l, "a")), "b");
  EXPECT_STREQ(reinterpret_cast<const char *>(qouplsget(ctx(), l, "b")), "c");
  EXPECT_EQ(qouplsget(ctx(), l, "c"), 0u);
  // Names not found, x and zz, are left out of the result, which lists name and value pairs in the
  // order asked.
  char *got = qouplmget(ctx(), l, "x a zz b");
  EXPECT_STREQ(got, "a b b c");
  // The result belongs to the caller and goes back through the context's free hook.
  ctx()->free_qoxctx(ctx(), got);
  EXPECT_EQ(qouplmget(ctx(), l, "x y"), nullptr);
  EXPECT_EQ(qouplmget(ctx(), l, ""), nullptr);
  EXPECT_EQ(qouplmget(ctx(), l, "a ?"), nullptr);  // the text does not lex
  EXPECT_EQ(qouplmget(ctx(), l, nullptr), nullptr);
  // Quoted tokens keep their quotes; values are whole tokens.
  EXPECT_EQ(qouplmput(ctx(), l, "'q k' 'v w'"), 2);
  got = qouplmget(ctx(), l, "'q k'");
  EXPECT_STREQ(got, "'q k' 'v w'");
  ctx()->free_qoxctx(ctx(), got);
  // The second a finds nothing left to remove, so the count is of entries removed, not of names
  // given.
  EXPECT_EQ(qouplmremove(ctx(), l, "a nothing b a"), 2);
  EXPECT_FALSE(qouplsexists(ctx(), l, "a"));
  EXPECT_EQ(qouplmremove(ctx(), l, "a ?"), 0);
  EXPECT_EQ(qouplmput(ctx(), l, "a ?"), 0);
  // A value longer than the buffer's first size makes it grow.
  qouplsput(ctx(), l, nullptr, 0, "k",
            reinterpret_cast<uintptr_t>("a value much longer than the text that asked for it"));
  got = qouplmget(ctx(), l, "k");
  EXPECT_STREQ(got, "k a value much longer than the text that asked for it");
  ctx()->free_qoxctx(ctx(), got);
}

// Each append writes the text and one space. "ab" takes 3 of the 4 bytes and leaves 1. The next 8
// characters need 9, so 12 bytes are used in all and the size goes from 4 to 16, leaving 4. The
// position must follow the buffer, which may move when it grows.
TEST_F(PropertyList, BufferAppend) {
  int32_t size = 4, room = 4;
  char *buf = static_cast<char *>(ctx()->alloc_qoxctx(ctx(), 4));
  char *pos = buf;
  EXPECT_EQ(qoupzbadd(ctx(), &buf, &size, &room, &pos, "ab", 2), 0u);
  EXPECT_EQ(room, 1);
  EXPECT_EQ(qoupzbadd(ctx(), &buf, &size, &room, &pos, "cdefghij", 8), 0u);
  EXPECT_EQ(size, 16);
  EXPECT_EQ(room, 4);
  EXPECT_EQ(pos, buf + 12);
  EXPECT_EQ(std::string(buf, 12), "ab cdefghij ");
  ctx()->free_qoxctx(ctx(), buf);
}

// Against std::multimap: puts in front, removals of the newest.
TEST_F(PropertyList, CrossCheckWithMultimap) {
  // Hashing by first character puts "a", "aa", "d" and "dd" together, since 97 and 100 both leave
  // 1 modulo 3. Searches must then pick the right name out of a mixed bucket.
  auto few = [](qoxctx *, const char *name, int32_t n) -> int32_t {
    return static_cast<int32_t>(static_cast<unsigned char>(name[0]) % n);
  };
  // The plus turns the lambda into a plain function pointer before the cast. Size 3 gives 7
  // buckets with the built-in hash and 3 with the other.
  for (qouphashfn hash : {static_cast<qouphashfn>(nullptr), static_cast<qouphashfn>(+few)}) {
    qoupl *l = make(3, hash);
    // One vector per name holds its values with the newest last, so back() is the visible entry
    // and pop_back() is a removal.
    std::map<std::string, std::vector<uint32_t>> model;
    std::mt19937 rng(43);
    for (int i = 0; i < 4000; ++i) {
      // One or two copies of a letter from a to f make just 12 names, so 4000 steps often hide and
      // uncover entries.
      const std::string name(1 + rng() % 2, static_cast<char>('a' + rng() % 6));
      const uint32_t v = rng();
      switch (rng() % 3) {
        case 0:
          ASSERT_EQ(qouplxput(ctx(), l, name.c_str(), v), 0u);
          model[name].push_back(v);
          break;
        case 1:
          ASSERT_EQ(qouplsremove(ctx(), l, name.c_str()), 0u);
          if (!model[name].empty()) model[name].pop_back();
          break;
        default: {
          uint32_t got = 0;
          qouplxget(ctx(), l, name.c_str(), &got);
          ASSERT_EQ(qouplsexists(ctx(), l, name.c_str()) != 0, !model[name].empty());
          if (!model[name].empty()) {
            ASSERT_EQ(got, model[name].back());
          }
        }
      }
    }
    size_t n = 0;
    // Looking a name up in the model may leave an empty vector behind, which adds nothing to the
    // sum.
    for (const auto &[k, v] : model) n += v.size();
    EXPECT_EQ(l->count_qoupl, static_cast<int32_t>(n));
  }
}

// ---------------------------------------------------------------------------
// Allocation failures.

class PropertyListFaults : public qo::test::FaultContextTest {};

TEST_F(PropertyListFaults, CreateSweep) {
  // Round n makes the nth allocation fail. The first round in which the fault does not fire has
  // gone past the last allocation, so the sweep is complete and the call must have succeeded.
  for (long n = 1;; ++n) {
    hooks_.fail_at(n);
    qoupl *l = qouplcreate(ctx_, 5, nullptr);
    const bool fired = hooks_.fired();
    hooks_.disarm();
    if (!fired) {
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->nbuckets_qoupl, 11);
      qoupldestroy(ctx_, l);
      break;
    }
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(hooks_.live_blocks(), base_blocks_) << n;
    EXPECT_TRUE(qoxercode(ctx_) == QOXNM_ALLOC || qoxercode(ctx_) == QOL_NOMEM);
    // The errors of this round must go, or the next round's check of the newest code could pass on
    // a stale one.
    qoxerclear(ctx_);
  }
  // An error already on the stack does not fail the creation.
  qoxer0push(ctx_, QOUP_HASH);
  qoupl *l = qouplcreate(ctx_, 5, nullptr);
  EXPECT_NE(l, nullptr);
  qoupldestroy(ctx_, l);
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
}

TEST_F(PropertyListFaults, PutSweep) {
  qoupl *l = qouplcreate(ctx_, 1, nullptr);
  Released r;
  // Fill one bucket past its first capacity, so that an insert must grow it.
  for (int i = 0; i < 16; ++i) qouplxput(ctx_, l, "same", i);
  const size_t before = hooks_.live_blocks();
  for (long n = 1;; ++n) {
    hooks_.fail_at(n);
    const uint32_t rc =
        qouplsput(ctx_, l, note_release, reinterpret_cast<uintptr_t>(&r), "same", 7);
    const bool fired = hooks_.fired();
    hooks_.disarm();
    if (!fired) {
      EXPECT_EQ(rc, 0u);
      break;
    }
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(hooks_.live_blocks(), before) << n;
    // A failed put leaves the table as it was, so the next round starts from the same 16 entries.
    EXPECT_EQ(l->count_qoupl, 16);
    qoxerclear(ctx_);
  }
  EXPECT_TRUE(r.names.empty());
  qoupldestroy(ctx_, l);
  // The 16 word entries have no release function; the single record comes from the one put that
  // succeeded.
  EXPECT_EQ(r.names.size(), 1u);
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
}

// A caller's allocate hook may fail without pushing anything: the put must
// still fail with a code, store nothing and release nothing, and a bulk put
// must not keep (or leak) the value it copied for the entry that failed.
TEST_F(PropertyListFaults, PutWithASilentHookReportsTheFailure) {
  hooks_.set_push_on_failure(false);
  qoupl *l = qouplcreate(ctx_, 0, nullptr);
  ASSERT_NE(l, nullptr);
  Released r;
  qoxerclear(ctx_);
  hooks_.fail_at(1);
  const uint32_t rc = qouplsput(ctx_, l, note_release, reinterpret_cast<uintptr_t>(&r), "k", 7);
  hooks_.disarm();
  EXPECT_EQ(rc, QOXNM_ALLOC);
  EXPECT_EQ(qoxercode(ctx_), QOXNM_ALLOC);
  EXPECT_EQ(qouplsexists(ctx_, l, "k"), 0);
  EXPECT_EQ(l->count_qoupl, 0);
  qoxerclear(ctx_);
  // The bound is fixed, so later rounds may run without a fault firing; both outcomes are checked
  // below.
  for (long n = 1; n <= 6; ++n) {
    const size_t base = hooks_.live_blocks();
    hooks_.fail_at(n);
    const int32_t put = qouplmput(ctx_, l, "a b");
    const bool fired = hooks_.fired();
    hooks_.disarm();
    qoxerclear(ctx_);
    // The table is empty when the round starts, and a stored pair owns two blocks, one of them its
    // copied value.
    EXPECT_EQ(hooks_.live_blocks(), base + 2 * static_cast<size_t>(l->count_qoupl)) << n;
    // A failure stops before the pair it was on: the count is the pairs stored.
    EXPECT_EQ(put, fired ? l->count_qoupl : 2) << n;
    // Empties the table for the next round; without it, entries from earlier rounds would upset
    // the block count.
    qouplmremove(ctx_, l, "a");
  }
  qoupldestroy(ctx_, l);
  EXPECT_TRUE(r.names.empty());
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
}

TEST_F(PropertyListFaults, BulkSweeps) {
  qoupl *l = qouplcreate(ctx_, 0, nullptr);
  // This stores x -> 1, 1 -> y and y -> 2, so asking for x and y gives back the same text.
  qouplmput(ctx_, l, "x 1 y 2");
  const size_t before = hooks_.live_blocks();
  for (long n = 1;; ++n) {
    hooks_.fail_at(n);
    char *got = qouplmget(ctx_, l, "x y z");
    const bool fired = hooks_.fired();
    hooks_.disarm();
    if (!fired) {
      EXPECT_STREQ(got, "x 1 y 2");
      ctx_->free_qoxctx(ctx_, got);
      break;
    }
    // A shrink that fails still hands out the (larger) result.
    if (got) ctx_->free_qoxctx(ctx_, got);
    EXPECT_EQ(hooks_.live_blocks(), before) << n;
    qoxerclear(ctx_);
  }
  for (long n = 1;; ++n) {
    // A fresh table for each round keeps the entry count free of pairs left from the round before.
    qoupl *t = qouplcreate(ctx_, 0, nullptr);
    const size_t base = hooks_.live_blocks();
    hooks_.fail_at(n);
    const int32_t put = qouplmput(ctx_, t, "a b c d");
    const bool fired = hooks_.fired();
    hooks_.disarm();
    // Whatever was put is whole: each value a fresh copy, released with the table.
    const size_t entries = static_cast<size_t>(t->count_qoupl);
    EXPECT_EQ(hooks_.live_blocks(), base + 2 * entries) << n;
    qoupldestroy(ctx_, t);
    qoxerclear(ctx_);
    if (!fired) {
      // Four tokens make three overlapping pairs: a -> b, b -> c and c -> d.
      EXPECT_EQ(put, 4);
      EXPECT_EQ(entries, 3u);
      break;
    }
    EXPECT_LT(put, 4);
  }
  for (long n = 1;; ++n) {
    // The three pairs go in before the fault is armed, so that it can only hit the removal.
    qouplmput(ctx_, l, "p q r s");
    hooks_.fail_at(n);
    const int32_t removed = qouplmremove(ctx_, l, "p q r");
    const bool fired = hooks_.fired();
    hooks_.disarm();
    qoxerclear(ctx_);
    if (!fired) {
      EXPECT_EQ(removed, 3);
      break;
    }
    EXPECT_LT(removed, 3);
    // A removal that failed may have left some pairs behind. They are cleared with the hooks
    // disarmed, or the next put would hide them and they would pile up.
    qouplmremove(ctx_, l, "p q r");
  }
  qoupldestroy(ctx_, l);
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
}

}  // namespace

// Element records: defaults, the attribute words, the name's copies, the
// reference count, and clean failure at every allocation.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "support/context.h"
#include "support/fault_context.h"

namespace {

using qo::test::FaultMode;

// Drives the element calls create, set, get and destroy on a context whose memory goes through
// counting hooks that can be told to fail. Tests build elements with make, which turns a mask and
// a few values into an attribute block, and then read the record's fields directly. Most leak
// checks compare the hooks' live block count with a baseline, so an element must be destroyed
// before that count is read. The failure sweeps arm the nth allocation, make one call, disarm, and
// repeat with a larger n until the call succeeds.
static_assert(offsetof(qoel, mr_qoel) == 0, "the reference header comes first");
// These checks fix only the relative order of the fields, not their exact offsets.
static_assert(offsetof(qoel, kind_qoel) < offsetof(qoel, subkind_qoel));
static_assert(offsetof(qoel, subkind_qoel) < offsetof(qoel, name_qoel));
static_assert(offsetof(qoel, name_qoel) < offsetof(qoel, word5_qoel));
static_assert(offsetof(qoel, word6_qoel) < offsetof(qoel, word7_qoel));
static_assert(offsetof(qoelattr, len_qoelattr) < offsetof(qoelattr, word5_qoelattr));

class Elements : public qo::test::FaultContextTest {
 protected:
  // Every field is filled whatever the mask says, so a value such as 0x1234 or 7 in the record
  // shows that its bit was honoured. A failed creation comes back as null.
  qoel *make(uint32_t mask, uint32_t kind = 0, const char *name = nullptr, int32_t len = 0) {
    qoelattr a = {mask, kind, 0x1234, const_cast<char *>(name), len, 5, 6, 7};
    return qoelcreate(ctx_, &a);
  }
  // A std::string must not be built from a null pointer, so an element without a name gets a
  // marker text instead.
  std::string name_of(qoel *el) { return el->name_qoel ? el->name_qoel : "(none)"; }
};

TEST_F(Elements, ANullBlockTakesEveryDefault) {
  // The second element has a zero mask but carries kind 99 and a name, which must be ignored just
  // as if no block had been passed.
  for (qoel *el : {qoelcreate(ctx_, nullptr), make(0, 99, "ignored")}) {
    ASSERT_NE(el, nullptr);
    EXPECT_EQ(el->kind_qoel, QOEL_KIND_DEFAULT);
    EXPECT_EQ(el->subkind_qoel, QOEL_SUBKIND_DEFAULT);
    EXPECT_EQ(el->name_qoel, nullptr);
    EXPECT_EQ(el->word5_qoel, 0u);
    EXPECT_EQ(el->word6_qoel, 0u);
    EXPECT_EQ(el->word7_qoel, 0u);
    // A new element belongs to its creator with one reference, so the single destroy below is
    // enough to free it.
    EXPECT_EQ(el->mr_qoel.refs_qomr, 1);
    EXPECT_NE(el->mr_qoel.destroy_qomr, nullptr);
    EXPECT_EQ(qoeldestroy(ctx_, el), 0u);
  }
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
}

TEST_F(Elements, WordFiveIsKeptOnlyForItsKind) {
  struct Case {
    uint32_t mask;
    uint32_t kind;
    uintptr_t word5;
  };
  const uint32_t all = QOELATTR_KIND | QOELATTR_WORD5;
  // Word 5 survives creation only when its bit is set and the resulting kind is QOEL_KIND_WORD5.
  // The fourth case lacks the word's bit; the last lacks the kind's bit, so the default kind
  // applies and the word stays 0.
  const Case cases[] = {
      {all, QOEL_KIND_WORD5, 5},           {all, QOEL_KIND_DEFAULT, 0}, {all, QOEL_KIND_DIR, 0},
      {QOELATTR_KIND, QOEL_KIND_WORD5, 0}, {QOELATTR_WORD5, 0, 0},
  };
  for (const Case &c : cases) {
    qoel *el = make(c.mask, c.kind);
    ASSERT_NE(el, nullptr);
    EXPECT_EQ(el->word5_qoel, c.word5) << std::hex << c.mask << " " << c.kind;
    // Setting never changes word 5, whatever the kind becomes.
    const qoelattr s = {QOELATTR_KIND | QOELATTR_WORD5, QOEL_KIND_WORD5, 0, nullptr, 0, 99};
    EXPECT_EQ(qoelset(ctx_, el, &s), 0u);
    EXPECT_EQ(el->word5_qoel, c.word5);
    // The kind does change, so after a set an element can have this kind and still hold 0 in word
    // 5.
    EXPECT_EQ(el->kind_qoel, QOEL_KIND_WORD5);
    qoeldestroy(ctx_, el);
  }
}

TEST_F(Elements, TheNameIsCopiedInWithTheLengthAsALimit) {
  char name[] = "hello";
  qoel *whole = make(QOELATTR_NAME, 0, name, 3);
  // The length counts only when its bit is set: the same 3 is ignored for whole, but cuts this
  // copy to "hel".
  qoel *cut = make(QOELATTR_NAME | QOELATTR_LEN, 0, name, 3);
  name[0] = 'j';  // the element owns a copy
  EXPECT_EQ(name_of(whole), "hello");
  EXPECT_EQ(name_of(cut), "hel");
  qoel *none = make(QOELATTR_LEN, 0, name, 3);  // a length without a name
  EXPECT_EQ(none->name_qoel, nullptr);
  qoeldestroy(ctx_, whole);
  qoeldestroy(ctx_, cut);
  qoeldestroy(ctx_, none);
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
}

TEST_F(Elements, GetWritesTheSelectedWordsAndHandsTheNameOut) {
  qoel *el = make(QOELATTR_KIND | QOELATTR_SUBKIND | QOELATTR_NAME | QOELATTR_WORD5 |
                      QOELATTR_WORD6 | QOELATTR_WORD7,
                  QOEL_KIND_WORD5, "directory");
  // Selects the low seven bits except the name's, so the length is asked for without a copy being
  // made.
  qoelattr a = {0x7F & ~QOELATTR_NAME};
  EXPECT_EQ(qoelget(ctx_, el, &a), 0u);
  EXPECT_EQ(a.kind_qoelattr, QOEL_KIND_WORD5);
  EXPECT_EQ(a.subkind_qoelattr, 0x1234u);
  EXPECT_EQ(a.len_qoelattr, 9);  // the length alone
  EXPECT_EQ(a.name_qoelattr, nullptr);
  EXPECT_EQ(a.word5_qoelattr, 5u);
  EXPECT_EQ(a.word6_qoelattr, 6u);
  EXPECT_EQ(a.word7_qoelattr, 7u);
  // A fresh copy in mode 0, which the caller frees.
  a = {QOELATTR_NAME};
  // Assigning the block zeroed its other fields, so the pointer and the length 9 checked below
  // come from this call.
  EXPECT_EQ(qoelget(ctx_, el, &a), 0u);
  ASSERT_NE(a.name_qoelattr, nullptr);
  EXPECT_NE(a.name_qoelattr, el->name_qoel);
  EXPECT_STREQ(a.name_qoelattr, "directory");
  EXPECT_EQ(a.len_qoelattr, 9);
  ctx_->free_qoxctx(ctx_, a.name_qoelattr);
  // Into the caller's buffer, at most len bytes and a NUL.
  char buf[8] = "xxxxxxx";
  // Five characters fill buf[0] to buf[4] and the NUL goes to buf[5]. Without that NUL the x
  // filling would show and the text would read "direcxx".
  a = {QOELATTR_NAME | QOELATTR_LEN, 0, 0, buf, 5};
  EXPECT_EQ(qoelget(ctx_, el, &a), 0u);
  EXPECT_EQ(a.name_qoelattr, buf);
  EXPECT_STREQ(buf, "direc");
  EXPECT_EQ(a.len_qoelattr, 5);
  // Nothing selected, or nothing to write into.
  a = {0};
  EXPECT_EQ(qoelget(ctx_, el, &a), 0u);
  // A null block or a null element counts as nothing to do, not as an error.
  EXPECT_EQ(qoelget(ctx_, el, nullptr), 0u);
  EXPECT_EQ(qoelget(ctx_, nullptr, &a), 0u);
  qoeldestroy(ctx_, el);
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
}

TEST_F(Elements, SetReplacesTheSelectedFieldsAndANullNameFreesTheOldOne) {
  qoel *el = make(QOELATTR_NAME, 0, "ab");
  // Counts the element together with its name, so later counts show whether a set added or dropped
  // a block.
  const size_t with_name = hooks_.live_blocks();
  qoelattr s = {QOELATTR_SUBKIND | QOELATTR_NAME | QOELATTR_WORD6 | QOELATTR_WORD7,
                0,
                77,
                const_cast<char *>("a much longer name"),
                0,
                0,
                66,
                76};
  EXPECT_EQ(qoelset(ctx_, el, &s), 0u);
  EXPECT_EQ(el->kind_qoel, QOEL_KIND_DEFAULT);
  EXPECT_EQ(el->subkind_qoel, 77u);
  EXPECT_EQ(name_of(el), "a much longer name");
  EXPECT_EQ(el->word6_qoel, 66u);
  EXPECT_EQ(el->word7_qoel, 76u);
  // The longer name took the place of the old one without leaving a second block. Its length field
  // was 0, but with the length bit clear the whole text was copied.
  EXPECT_EQ(hooks_.live_blocks(), with_name);
  s = {QOELATTR_NAME | QOELATTR_LEN, 0, 0, const_cast<char *>("limited"), 3};
  EXPECT_EQ(qoelset(ctx_, el, &s), 0u);
  EXPECT_EQ(name_of(el), "lim");
  // The name bit with a null pointer removes the name, whereas a clear bit would leave it alone.
  s = {QOELATTR_NAME};
  EXPECT_EQ(qoelset(ctx_, el, &s), 0u);
  EXPECT_EQ(el->name_qoel, nullptr);
  EXPECT_EQ(hooks_.live_blocks(), with_name - 1);  // the old name is not leaked
  // The element has no name at this point, so this set has to start from nothing instead of
  // replacing a block.
  s = {QOELATTR_NAME, 0, 0, const_cast<char *>("again")};
  EXPECT_EQ(qoelset(ctx_, el, &s), 0u);
  EXPECT_EQ(name_of(el), "again");
  EXPECT_EQ(qoelset(ctx_, el, nullptr), 0u);
  EXPECT_EQ(qoelset(ctx_, nullptr, &s), 0u);
  qoeldestroy(ctx_, el);
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
}

TEST_F(Elements, TheLastReferenceFrees) {
  qoel *el = make(QOELATTR_NAME, 0, "shared");
  // The count is now 2, so the first destroy only lowers it to 1 and the second one frees the
  // record.
  qomrref(ctx_, &el->mr_qoel);
  EXPECT_EQ(qoeldestroy(ctx_, el), 0u);
  EXPECT_TRUE(hooks_.owns(el));
  EXPECT_EQ(el->mr_qoel.refs_qomr, 1);
  EXPECT_EQ(qoeldestroy(ctx_, el), 0u);
  EXPECT_FALSE(hooks_.owns(el));
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
  // The header's own release frees as well.
  el = make(QOELATTR_NAME, 0, "by the header");
  // The name must go along with the record here, or the live count would stay above the baseline.
  EXPECT_EQ(qomrdref(ctx_, &el->mr_qoel), 0u);
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
  EXPECT_EQ(qoeldestroy(ctx_, nullptr), 0u);
}

TEST_F(Elements, DestroyingAListReleasesOneReferenceOfEach) {
  qoel *a = make(QOELATTR_NAME, 0, "a");
  qoel *b = make(QOELATTR_NAME, 0, "b");
  qomrref(ctx_, &b->mr_qoel);  // b is held elsewhere too
  // The list stores plain integers, so the element pointers are cast on the way in.
  const uintptr_t items[] = {reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b)};
  qolp *list = qolpcreate(ctx_, 2, items);
  ASSERT_NE(list, nullptr);
  // The element a had one reference and is freed, b drops from 2 to 1 and survives, and the list
  // itself is freed too.
  qoelldestroy(ctx_, list);
  EXPECT_FALSE(hooks_.owns(a));
  EXPECT_FALSE(hooks_.owns(list));
  ASSERT_TRUE(hooks_.owns(b));
  EXPECT_EQ(b->mr_qoel.refs_qomr, 1);
  qoeldestroy(ctx_, b);
  qoelldestroy(ctx_, nullptr);
  EXPECT_EQ(hooks_.live_blocks(), base_blocks_);
}

// Allocation failure: each call fails cleanly at every allocation it makes.
TEST_F(Elements, CreateFailsCleanlyAtEveryAllocation) {
  for (bool silent : {false, true}) {
    // The hooks either push an error of their own or fail silently; creation must end with the
    // same error code both ways.
    hooks_.set_push_on_failure(!silent);
    long n = 1;
    for (;; ++n) {
      qoxerclear(ctx_);
      hooks_.fail_at(n, FaultMode::kOnce);
      qoel *el = make(QOELATTR_NAME, 0, "name");
      // Disarmed before anything else runs, so that a leftover fault cannot hit the cleanup or the
      // next round.
      hooks_.disarm();
      if (el) {
        qoeldestroy(ctx_, el);
        break;
      }
      EXPECT_EQ(qoxercode(ctx_), QOXNM_ALLOC) << n;
      EXPECT_EQ(hooks_.live_blocks(), base_blocks_) << n;
    }
    // Failing call 1 loses the record and call 2 the name; with n at 3 no allocation is left to
    // fail, so creation succeeds.
    EXPECT_EQ(n, 3) << "a record and its name";
  }
}

TEST_F(Elements, SetFailsCleanlyAndKeepsTheOldElement) {
  struct Case {
    const char *before;  // null: no name yet
    const char *after;
    uint32_t code;
  };
  // The starting name decides the expected code: a first name is allocated, while growing "ab"
  // reallocates its block.
  const Case cases[] = {{nullptr, "new", QOXNM_ALLOC}, {"ab", "a longer name", QOXNM_REALLOC}};
  for (const Case &c : cases) {
    for (long n = 1;; ++n) {
      // Each round needs a fresh element, built before the fault is armed so that only the
      // allocations of the set are counted.
      qoel *el = make(c.before ? QOELATTR_NAME : 0, 0, c.before);
      qoxerclear(ctx_);
      const qoelattr s = {
          QOELATTR_NAME | QOELATTR_WORD6, 0, 0, const_cast<char *>(c.after), 0, 0, 66};
      hooks_.fail_at(n, FaultMode::kOnce);
      const uint32_t code = qoelset(ctx_, el, &s);
      hooks_.disarm();
      if (code == 0) {
        EXPECT_EQ(name_of(el), c.after);
        qoeldestroy(ctx_, el);
        break;
      }
      EXPECT_EQ(code, c.code) << n;
      EXPECT_EQ(qoxercode(ctx_), c.code) << n;
      EXPECT_EQ(name_of(el), c.before ? c.before : "(none)") << n;
      // The block also asks for word 6 to become 66, so a 0 here shows that the failure came
      // before that field was written.
      EXPECT_EQ(el->word6_qoel, 0u) << "a failed set changes nothing";
      qoeldestroy(ctx_, el);
      EXPECT_EQ(hooks_.live_blocks(), base_blocks_) << n;
    }
  }
}

TEST_F(Elements, GetFailsCleanlyAtEveryAllocation) {
  qoel *el = make(QOELATTR_NAME, 0, "name");
  // The element stays alive through the sweep, so the baseline includes it and its name.
  const size_t live = hooks_.live_blocks();
  for (long n = 1;; ++n) {
    qoxerclear(ctx_);
    qoelattr a = {QOELATTR_NAME | QOELATTR_KIND};
    hooks_.fail_at(n, FaultMode::kOnce);
    const uint32_t code = qoelget(ctx_, el, &a);
    hooks_.disarm();
    if (code == 0) {
      EXPECT_STREQ(a.name_qoelattr, "name");
      ctx_->free_qoxctx(ctx_, a.name_qoelattr);
      break;
    }
    EXPECT_EQ(code, QOXNM_ALLOC) << n;
    // After a failure the caller finds no pointer to free.
    EXPECT_EQ(a.name_qoelattr, nullptr) << n;
    EXPECT_EQ(hooks_.live_blocks(), live) << n;
  }
  qoeldestroy(ctx_, el);
}

}  // namespace

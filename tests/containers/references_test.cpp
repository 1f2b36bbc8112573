// Reference counts: the destroy callback runs once, on the drop of the last
// reference, and nothing touches the record after it (the sanitizer sees
// to that: the callback frees the record).
#include <gtest/gtest.h>

#include <cstddef>

#include "support/context.h"

// The header opens a caller's record: the callback, then the count.
static_assert(offsetof(qomr, destroy_qomr) == 0);
static_assert(offsetof(qomr, refs_qomr) == sizeof(qomrdestroyfn));
static_assert(offsetof(qomrattr, mask_qomrattr) == 0);
static_assert(offsetof(qomrattr, destroy_qomrattr) < offsetof(qomrattr, refs_qomrattr));

namespace {

struct Record {
  qomr hdr;  // first, so the header's address is the record's
  int *destroyed;
};

uint32_t destroy_record(qoxctx *, qomr *hdr) {
  auto *r = reinterpret_cast<Record *>(hdr);
  ++*r->destroyed;
  delete r;
  return 0x1234;
}

TEST(References, LastDropDestroysOnce) {
  auto ctx = qo::test::make_context();
  int destroyed = 0;
  auto *r = new Record{{nullptr, -7}, &destroyed};
  qomrattr a = {QOMRATTR_DESTROY, destroy_record, 0};
  ASSERT_EQ(qomrinit(ctx.get(), &r->hdr, &a), 0u);
  EXPECT_EQ(r->hdr.refs_qomr, 1);
  EXPECT_EQ(qomrref(ctx.get(), &r->hdr), 0u);
  EXPECT_EQ(qomrdref(ctx.get(), &r->hdr), 0u);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(qomrdref(ctx.get(), &r->hdr), 0x1234u);  // the callback's result
  EXPECT_EQ(destroyed, 1);
}

TEST(References, AttributesAndNoCallback) {
  auto ctx = qo::test::make_context();
  qomr h = {destroy_record, 99};
  qomrattr none = {0, destroy_record, 0};
  ASSERT_EQ(qomrinit(ctx.get(), &h, &none), 0u);  // bit clear: no callback
  EXPECT_EQ(h.destroy_qomr, nullptr);
  EXPECT_EQ(h.refs_qomr, 1);
  EXPECT_EQ(qomrinit(ctx.get(), &h, nullptr), 0u);
  EXPECT_EQ(h.destroy_qomr, nullptr);
  EXPECT_EQ(qomrdref(ctx.get(), &h), 0u);  // reaches 0 without a callback
  EXPECT_EQ(h.refs_qomr, 0);
  EXPECT_EQ(qomrdestroy(ctx.get(), &h), 0u);

  // Set changes the callback only; get reads what the mask selects.
  qomrattr set = {QOMRATTR_DESTROY | QOMRATTR_REFS, destroy_record, 50};
  EXPECT_EQ(qomrset(ctx.get(), &h, &set), 0u);
  EXPECT_EQ(h.destroy_qomr, destroy_record);
  EXPECT_EQ(h.refs_qomr, 0);
  qomrattr got = {QOMRATTR_REFS, nullptr, -1};
  EXPECT_EQ(qomrget(ctx.get(), &h, &got), 0u);
  EXPECT_EQ(got.refs_qomrattr, 0);
  EXPECT_EQ(got.destroy_qomrattr, nullptr);  // not selected, not written
  got.mask_qomrattr = QOMRATTR_DESTROY;
  qomrget(ctx.get(), &h, &got);
  EXPECT_EQ(got.destroy_qomrattr, destroy_record);
}

}  // namespace

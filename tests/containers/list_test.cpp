// Lists: cursor rules, insertion points, search, merge and lock, a random
// cross-check against std::vector, and the allocation-failure sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/context.h"
#include "support/fault_hooks.h"

namespace {

using qo::test::FaultHooks;

// Copies just the count_qolp used slots, leaving out spare capacity. The snapshot stays as it was
// when the list changes later, so tests can compare before and after.
std::vector<uintptr_t> items(const qolp *l) {
  return std::vector<uintptr_t>(l->items_qolp, l->items_qolp + l->count_qolp);
}

// Compares instead of subtracting: a difference of two uintptr_t values need not fit the int32_t
// result, and its sign would be lost.
int32_t by_value(qoxctx *, uintptr_t a, uintptr_t b, uintptr_t) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Lists put in made_ are destroyed in TearDown, which runs before the members go, so ctx_ is still
// there to free them.
class List : public ::testing::Test {
 protected:
  // The fixture owns the result; a test that destroyed it too would free it twice.
  qolp *make(std::vector<uintptr_t> v) {
    qolp *l = qolpcreate(ctx_.get(), static_cast<int32_t>(v.size()), v.data());
    made_.push_back(l);
    return l;
  }
  void TearDown() override {
    for (qolp *l : made_) qolpdestroy(ctx_.get(), l);
  }
  qo::test::ContextPtr ctx_ = qo::test::make_context();
  std::vector<qolp *> made_;
};

TEST_F(List, CapacityGrowsInSixteens) {
  qolp *l = qolpcreate(ctx_.get(), 0, nullptr);
  made_.push_back(l);
  EXPECT_EQ(l->max_qolp, 16);
  EXPECT_EQ(l->cur_qolp, -1);
  for (uintptr_t i = 1; i <= 16; ++i) ASSERT_EQ(qolpinsert(ctx_.get(), l, QOLP_APPEND, i), 0u);
  EXPECT_EQ(l->max_qolp, 16);
  ASSERT_EQ(qolpinsert(ctx_.get(), l, QOLP_APPEND, 17), 0u);
  EXPECT_EQ(l->max_qolp, 32);
  EXPECT_EQ(make({1, 2})->max_qolp, 16);
  // A list made from items gets room beyond them: 2 items give 16, but exactly 16 give 32.
  // Inserting the 16th item one by one, as above, leaves 16.
  EXPECT_EQ(make(std::vector<uintptr_t>(16, 1))->max_qolp, 32);
}

TEST_F(List, InsertionIndexes) {
  qolp *l = make({});
  // -1 stands for the last item, so an empty list has nothing for it to name.
  EXPECT_EQ(qolpinsert(ctx_.get(), l, -1, 9), QOL_RANGE);
  EXPECT_EQ(qolpinsert(ctx_.get(), l, 1, 9), QOL_RANGE);
  EXPECT_EQ(qolpinsert(ctx_.get(), l, QOLP_APPEND, 1), 0u);
  EXPECT_EQ(qolpinsert(ctx_.get(), l, QOLP_APPEND, 2), 0u);
  EXPECT_EQ(qolpinsert(ctx_.get(), l, -1, 5), 0u);  // before the last item
  EXPECT_EQ(items(l), (std::vector<uintptr_t>{1, 5, 2}));
  EXPECT_EQ(qolpinsert(ctx_.get(), l, 3, 7), 0u);  // at count: append
  EXPECT_EQ(items(l), (std::vector<uintptr_t>{1, 5, 2, 7}));
}

TEST_F(List, CursorFollowsItsItem) {
  qolp *l = make({'a', 'b', 'c'});
  EXPECT_EQ(qolpitem(ctx_.get(), l, 1), 'b');
  // The cursor is an index, so it has to shift to stay on 'b': the insert in front moves it from 1
  // to 2, and the delete in front moves it back to 1. Deleting 'b' itself leaves no cursor, -1.
  qolpinsert(ctx_.get(), l, 0, 'x');
  EXPECT_EQ(l->cur_qolp, 2);
  EXPECT_EQ(qolpcurrent(ctx_.get(), l, 0), 'b');
  qolpdelete(ctx_.get(), l, 0);
  EXPECT_EQ(l->cur_qolp, 1);
  qolpdelete(ctx_.get(), l, 1);
  EXPECT_EQ(l->cur_qolp, -1);
}

TEST_F(List, CursorMoves) {
  // The stored 0 at the end looks the same as the 0 returned for "no item", which is why cur_qolp
  // is checked beside the return values.
  qolp *l = make({1, 2, 0});
  EXPECT_EQ(qolpnext(ctx_.get(), l), 0u);  // no cursor yet
  EXPECT_EQ(qolpfirst(ctx_.get(), l), 1u);
  EXPECT_EQ(qolpnext(ctx_.get(), l), 2u);
  EXPECT_EQ(qolpcurrent(ctx_.get(), l, 1), 2u);  // then advances onto the last item
  EXPECT_EQ(l->cur_qolp, 2);
  EXPECT_EQ(qolpnext(ctx_.get(), l), 0u);
  EXPECT_EQ(l->cur_qolp, 2);
  EXPECT_EQ(qolpcurrent(ctx_.get(), l, 1), 0u);  // the stored 0
  EXPECT_EQ(l->cur_qolp, 2);
  EXPECT_EQ(qolpprev(ctx_.get(), l), 2u);
  EXPECT_EQ(qolpprev(ctx_.get(), l), 1u);
  // Stepping back from the first item returns 0 and leaves the cursor at 0; it does not clear it.
  EXPECT_EQ(qolpprev(ctx_.get(), l), 0u);
  EXPECT_EQ(l->cur_qolp, 0);
  EXPECT_EQ(qolplast(ctx_.get(), l), 0u);  // an item of 0 clears the cursor
  EXPECT_EQ(l->cur_qolp, -1);
  EXPECT_EQ(qolpitem(ctx_.get(), l, 3), 0u);
  // The error code tells a bad index from a stored 0.
  EXPECT_EQ(qoxercode(ctx_.get()), QOL_RANGE);
  EXPECT_EQ(qolpfirst(ctx_.get(), make({})), 0u);
}

TEST_F(List, FindAndDelete) {
  qolp *l = make({4, 5, 4});
  EXPECT_EQ(qolpfind(ctx_.get(), l, 4), 0);
  EXPECT_EQ(qolpismember(ctx_.get(), l, 6), 0);
  // Neither lookup moved the cursor, unlike qolpsearch, which sets it on a hit.
  EXPECT_EQ(l->cur_qolp, -1);
  // Returns the index the item had, or -1 when it is absent.
  EXPECT_EQ(qolpfdelete(ctx_.get(), l, 5), 1);
  EXPECT_EQ(qolpfdelete(ctx_.get(), l, 5), -1);
  EXPECT_EQ(items(l), (std::vector<uintptr_t>{4, 4}));
  EXPECT_EQ(qolpreplace(ctx_.get(), l, -1, 8), 0u);
  EXPECT_EQ(items(l), (std::vector<uintptr_t>{4, 8}));
  // The index equal to the count is refused here, while qolpinsert takes it as an append.
  EXPECT_EQ(qolpreplace(ctx_.get(), l, 2, 8), QOL_RANGE);
}

TEST_F(List, BinarySearchTable) {
  struct Case {
    std::vector<uintptr_t> list;
    uintptr_t key;
    int32_t found, pos;
  };
  // On a miss pos is the insertion point: for 5 in {1, 3, 7} two items are smaller, so pos is 2.
  const Case cases[] = {
      {{1, 3, 7}, 5, 0, 2}, {{1, 3, 7}, 7, 1, 2}, {{1, 3, 7}, 9, 0, 3}, {{1, 3, 7}, 0, 0, 0},
      {{1, 3, 7}, 1, 1, 0}, {{}, 4, 0, 0},        {{2}, 1, 0, 0},        {{2}, 3, 0, 1},
  };
  for (const auto &c : cases) {
    qolp *l = make(c.list);
    for (int usecursor : {0, 1}) {
      l->cur_qolp = usecursor && !c.list.empty() ? 0 : -1;
      const int32_t before = l->cur_qolp;
      // No search can give -9, so a position left unwritten shows up.
      int32_t pos = -9;
      EXPECT_EQ(qolpsearch(ctx_.get(), l, c.key, by_value, 0, usecursor, &pos), c.found);
      EXPECT_EQ(pos, c.pos) << c.key;
      EXPECT_EQ(l->cur_qolp, c.found ? c.pos : before);
    }
  }
}

TEST_F(List, SearchFindsInsertionPointsOfLongLists) {
  std::vector<uintptr_t> v;
  // The list holds the odd numbers 1 to 399, so even keys fall before, between or after items and
  // odd keys below 400 are hits.
  for (uintptr_t i = 0; i < 200; ++i) v.push_back(i * 2 + 1);
  qolp *l = make(v);
  for (uintptr_t key = 0; key <= 401; ++key) {
    for (int usecursor : {0, 1}) {
      // Starts the cursor on either side of the answer: key 150 starts at 150 and belongs at 75,
      // key 250 starts at 50 and belongs at 125.
      l->cur_qolp = usecursor ? static_cast<int32_t>(key % 200) : -1;
      int32_t pos;
      const int32_t found = qolpsearch(ctx_.get(), l, key, by_value, 0, usecursor, &pos);
      const auto lb = std::lower_bound(v.begin(), v.end(), key) - v.begin();
      // The bound is needed for 401, which is odd but past the last item.
      EXPECT_EQ(found, key % 2 == 1 && key < 400) << key;
      EXPECT_EQ(pos, lb) << key << " cursor " << usecursor;
    }
  }
}

TEST_F(List, MergeAndConcat) {
  qolp *a = make({1, 3, 5});
  qolp *b = make({3, 4});
  EXPECT_EQ(qolpmerge(ctx_.get(), a, b, by_value, 0), 0u);
  EXPECT_EQ(items(a), (std::vector<uintptr_t>{1, 3, 4, 5}));
  EXPECT_EQ(items(b), (std::vector<uintptr_t>{3, 4}));
  qolp *empty = make({});
  EXPECT_EQ(qolpmerge(ctx_.get(), empty, b, by_value, 0), 0u);
  EXPECT_EQ(items(empty), items(b));
  EXPECT_EQ(qolpmerge(ctx_.get(), a, make({}), by_value, 0), 0u);
  EXPECT_EQ(items(a).size(), 4u);
  // Repeats within one list survive; only an item already in the target is skipped. Both 1s come
  // over, the 2 does not.
  qolp *dup = make({2, 2});
  EXPECT_EQ(qolpmerge(ctx_.get(), dup, make({1, 1, 2}), by_value, 0), 0u);
  EXPECT_EQ(items(dup), (std::vector<uintptr_t>{1, 1, 2, 2}));
  // The source grows while it is being appended, so only the two items present at the start may be
  // copied.
  EXPECT_EQ(qolpconcat(ctx_.get(), b, b), 0u);  // a list onto itself
  EXPECT_EQ(items(b), (std::vector<uintptr_t>{3, 4, 3, 4}));
}

TEST_F(List, LockRefusesChangesButNotConcat) {
  qolp *l = make({1, 2});
  qolplock(ctx_.get(), l);
  // Locks are counted: after two locks, the first unlock below still leaves the list refusing
  // changes.
  qolplock(ctx_.get(), l);
  EXPECT_EQ(qolpinsert(ctx_.get(), l, 0, 9), QOL_LOCKED);
  EXPECT_EQ(qolpdelete(ctx_.get(), l, 0), QOL_LOCKED);
  EXPECT_EQ(qolpreplace(ctx_.get(), l, 0, 9), QOL_LOCKED);
  EXPECT_EQ(qolpclear(ctx_.get(), l), QOL_LOCKED);
  EXPECT_EQ(qolpconcat(ctx_.get(), l, make({3})), 0u);
  EXPECT_EQ(items(l), (std::vector<uintptr_t>{1, 2, 3}));
  qolpunlock(ctx_.get(), l);
  EXPECT_EQ(qolpclear(ctx_.get(), l), QOL_LOCKED);
  qolpunlock(ctx_.get(), l);
  qolpunlock(ctx_.get(), l);  // extra unlock: nothing
  EXPECT_EQ(l->locks_qolp, 0);
  EXPECT_EQ(qolpclear(ctx_.get(), l), 0u);
  EXPECT_EQ(l->count_qolp, 0);
}

TEST_F(List, IterateStopsUnlessAll) {
  qolp *l = make({1, 2, 3});
  auto stop_at_two = [](qoxctx *, uintptr_t item, uintptr_t user) -> int32_t {
    ++*reinterpret_cast<int *>(user);
    return item == 2 ? 7 : 0;
  };
  int calls = 0;
  EXPECT_EQ(qolpitrate(ctx_.get(), l, stop_at_two, reinterpret_cast<uintptr_t>(&calls), 0), 7);
  EXPECT_EQ(calls, 2);
  calls = 0;
  // With the last argument 1, the 7 returned for item 2 neither stops the walk nor becomes the
  // result.
  EXPECT_EQ(qolpitrate(ctx_.get(), l, stop_at_two, reinterpret_cast<uintptr_t>(&calls), 1), 0);
  EXPECT_EQ(calls, 3);
}

TEST_F(List, RandomOperationsMatchAVector) {
  std::mt19937 rng(7);
  qolp *l = make({});
  std::vector<uintptr_t> ref;
  for (int step = 0; step < 5000; ++step) {
    const int op = static_cast<int>(rng() % 4);
    const int32_t n = static_cast<int32_t>(ref.size());
    const uintptr_t v = rng() % 50;
    if (op <= 1) {
      // The + 1 lets an insert land at the end and keeps the modulus from being zero on an empty
      // list.
      const int32_t at = static_cast<int32_t>(rng() % (n + 1));
      ASSERT_EQ(qolpinsert(ctx_.get(), l, at, v), 0u);
      ref.insert(ref.begin() + at, v);
    } else if (op == 2 && n) {
      const int32_t at = static_cast<int32_t>(rng() % n);
      ASSERT_EQ(qolpdelete(ctx_.get(), l, at), 0u);
      ref.erase(ref.begin() + at);
    } else if (n) {
      const int32_t at = static_cast<int32_t>(rng() % n);
      // Reading an item also sets the cursor, so later inserts and deletes run with one in place.
      EXPECT_EQ(qolpitem(ctx_.get(), l, at), ref[at]);
    }
    ASSERT_EQ(items(l), ref);
    ASSERT_EQ(l->max_qolp % 16, 0);
    ASSERT_GE(l->max_qolp, l->count_qolp);
  }
  qolpqsort(ctx_.get(), l, by_value, 0);
  std::sort(ref.begin(), ref.end());
  EXPECT_EQ(items(l), ref);
}

// Every allocating operation fails cleanly at each allocation it makes.
TEST(ListFaults, AllocatingOperationsSweep) {
  for (long n = 1;; ++n) {
    FaultHooks hooks;
    qoxattr a = hooks.attr();
    qoxctx *ctx = qoxcreate(&a);
    const size_t base = hooks.live_blocks();
    // Armed once the context exists, so the failure falls on a list operation and base already
    // counts the context's blocks.
    hooks.fail_at(n);
    qolp *l = qolpcreate(ctx, 3, std::vector<uintptr_t>{5, 1, 3}.data());
    if (!l) {
      EXPECT_EQ(qoxercode(ctx), QOL_NOMEM);
    } else {
      std::vector<uintptr_t> ref = items(l);
      // Three items and twenty more pass the capacity of 16, so the appends must allocate too.
      for (uintptr_t i = 0; i < 20; ++i) {
        if (qolpinsert(ctx, l, QOLP_APPEND, 100 + i) != 0) {
          EXPECT_EQ(qoxercode(ctx), QOL_NOMEM);
          break;
        }
        ref.push_back(100 + i);
      }
      EXPECT_EQ(items(l), ref);  // a failed insert changed nothing
      qolp *other = qolpcreate(ctx, 2, std::vector<uintptr_t>{2, 4}.data());
      qolp *copy = qolpcpy(ctx, l);
      if (other) {
        const std::vector<uintptr_t> before = items(l);
        if (qolpmerge(ctx, l, other, by_value, 0) != 0) {
          EXPECT_EQ(qoxercode(ctx), QOL_NOMEM);
          EXPECT_EQ(items(l), before);
        }
        if (copy && qolpconcat(ctx, copy, other) != 0) {
          EXPECT_EQ(qoxercode(ctx), QOL_NOMEM);
        }
      }
      // Either list may be null here if its own creation was the call that failed.
      qolpdestroy(ctx, copy);
      qolpdestroy(ctx, other);
      qolpdestroy(ctx, l);
    }
    EXPECT_EQ(hooks.live_blocks(), base) << "failing call " << n;
    const bool fired = hooks.fired();
    qoxdestroy(ctx);
    // When nothing fired, n is past the last allocation and each earlier one has had its turn to
    // fail.
    if (!fired) break;
  }
}

}  // namespace

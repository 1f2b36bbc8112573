// Observers and list notification.
//
// Each observer of the fixture records its call and may run a scripted
// action: remove or add observers, destroy the list, notify again, push an
// error or stop the walk.  The notification must call exactly the observers
// of the list as it stood when it began, minus those removed or destroyed
// meanwhile, also when the allocator hands a new observer the address of a
// destroyed one.  The sweeps fail every allocation in turn.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "support/context.h"
#include "support/fault_hooks.h"

static_assert(offsetof(qoob, mask_qoob) == 0);
static_assert(offsetof(qoob, mask_qoob) < offsetof(qoob, fn_qoob));
static_assert(offsetof(qoob, fn_qoob) < offsetof(qoob, user_qoob));
static_assert(offsetof(qoob, user_qoob) < offsetof(qoob, tag_qoob));
static_assert(offsetof(qoobattr, mask_qoobattr) == 0);
static_assert(offsetof(qoobattr, evmask_qoobattr) < offsetof(qoobattr, fn_qoobattr));
static_assert(offsetof(qoobattr, fn_qoobattr) < offsetof(qoobattr, user_qoobattr));
static_assert(offsetof(qoobattr, user_qoobattr) < offsetof(qoobattr, tag_qoobattr));

namespace {

using qo::test::FaultHooks;

struct Call {
  uintptr_t user;
  uint32_t event;
  uintptr_t data;
};

class Observers;
using Action = std::function<uint32_t(Observers &, uint32_t event)>;

uint32_t observe(qoxctx *ctx, uintptr_t user, uint32_t event, uintptr_t data, uintptr_t tag);

constexpr uint32_t kAll = QOOBATTR_EVMASK | QOOBATTR_FN | QOOBATTR_USER | QOOBATTR_TAG;

class Observers : public ::testing::Test {
 public:
  // Runs on the fault kit unless a fixture passes hooks of its own.
  explicit Observers(const qoxattr *attr = nullptr) : custom_(attr) {}

  void SetUp() override {
    const qoxattr a = custom_ ? *custom_ : hooks_.attr();
    ctx = qoxcreate(&a);
    base_ = hooks_.live_blocks();
    list = qolpcreate(ctx, 0, nullptr);
  }
  void TearDown() override {
    if (list) {
      EXPECT_EQ(qoobldestroy(ctx, list), 0u);
    }
    EXPECT_EQ(hooks_.live_blocks(), base_);
    qoxdestroy(ctx);
  }

  qoobattr attr(uintptr_t user, uint32_t mask) {
    return {kAll, mask, observe, user, reinterpret_cast<uintptr_t>(this)};
  }
  qoob *add(uintptr_t user, uint32_t mask = 0x1) {
    const qoobattr a = attr(user, mask);
    EXPECT_EQ(qoobappend(ctx, list, &a), 0u);
    return reinterpret_cast<qoob *>(qolplast(ctx, list));
  }
  std::vector<uintptr_t> called() const {
    std::vector<uintptr_t> users;
    for (const Call &c : calls) users.push_back(c.user);
    return users;
  }
  std::vector<uintptr_t> members() const {
    std::vector<uintptr_t> users;
    for (int32_t i = 0; i < list->count_qolp; ++i)
      users.push_back(reinterpret_cast<qoob *>(list->items_qolp[i])->user_qoob);
    return users;
  }

  FaultHooks hooks_;
  const qoxattr *custom_;
  size_t base_ = 0;
  qoxctx *ctx = nullptr;
  qolp *list = nullptr;
  std::vector<Call> calls;
  std::map<uintptr_t, Action> actions;
};

uint32_t observe(qoxctx *, uintptr_t user, uint32_t event, uintptr_t data, uintptr_t tag) {
  Observers &t = *reinterpret_cast<Observers *>(tag);
  t.calls.push_back({user, event, data});
  auto it = t.actions.find(user);
  return it == t.actions.end() ? 0 : it->second(t, event);
}

uint32_t plain(qoxctx *, uintptr_t, uint32_t, uintptr_t, uintptr_t) { return 0; }

TEST_F(Observers, CreateNeedsEventMaskAndCallback) {
  qoobattr a = {QOOBATTR_EVMASK, 0x1, observe, 0, 0};
  EXPECT_EQ(qoobcreate(ctx, &a), nullptr);
  EXPECT_EQ(qoxercode(ctx), DEPOB_INCOMPLETE);
  EXPECT_EQ(qoobcreate(ctx, nullptr), nullptr);
  a.mask_qoobattr = QOOBATTR_FN | QOOBATTR_TAG;
  EXPECT_EQ(qoobappend(ctx, list, &a), DEPOB_INCOMPLETE);
  EXPECT_EQ(list->count_qolp, 0);

  // The fault kit's blocks are not zeroed: defaults must be stored.
  a = {QOOBATTR_EVMASK | QOOBATTR_FN, 0x6, plain, 5, 7};
  qoob *ob = qoobcreate(ctx, &a);
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(ob->mask_qoob, 0x6u);
  EXPECT_EQ(ob->fn_qoob, plain);
  EXPECT_EQ(ob->user_qoob, 0u);
  EXPECT_EQ(ob->tag_qoob, 0u);
  EXPECT_EQ(qoobdestroy(ctx, ob), 0u);
}

TEST_F(Observers, GetAndSetSelectedFields) {
  qoob *ob = add(3, 0x1);
  qoobattr s = {QOOBATTR_USER | QOOBATTR_TAG, 0xFF, nullptr, 8, 9};
  EXPECT_EQ(qoobset(ctx, ob, &s), 0u);
  EXPECT_EQ(ob->mask_qoob, 0x1u);
  EXPECT_EQ(ob->fn_qoob, observe);
  EXPECT_EQ(ob->user_qoob, 8u);
  EXPECT_EQ(ob->tag_qoob, 9u);
  qoobattr g = {QOOBATTR_EVMASK | QOOBATTR_FN, 0, nullptr, 77, 77};
  EXPECT_EQ(qoobget(ctx, ob, &g), 0u);
  EXPECT_EQ(g.evmask_qoobattr, 0x1u);
  EXPECT_EQ(g.fn_qoobattr, observe);
  EXPECT_EQ(g.user_qoobattr, 77u);  // not selected: left alone
  EXPECT_EQ(g.tag_qoobattr, 77u);
}

TEST_F(Observers, NotifyPassesTheWords) {
  qoob *ob = add(4, 0x2);
  EXPECT_EQ(qoobnotify(ctx, ob, 0xDA7A, 0x1), 0u);  // direct: the mask is not consulted
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].user, 4u);
  EXPECT_EQ(calls[0].event, 0x1u);
  EXPECT_EQ(calls[0].data, 0xDA7Au);
  actions[4] = [](Observers &, uint32_t) -> uint32_t { return 0x55; };
  EXPECT_EQ(qoobnotify(ctx, ob, 0, 0), 0x55u);
}

TEST_F(Observers, EventMaskSelectsInListOrder) {
  add(1, 0x6);
  add(2, 0x1);
  add(3, 0x2);
  add(4, 0x7);
  EXPECT_EQ(qooblnotify(ctx, list, 0x10, 0x2), 0u);
  EXPECT_EQ(called(), (std::vector<uintptr_t>{1, 3, 4}));
  calls.clear();
  EXPECT_EQ(qooblnotify(ctx, list, 0x10, 0x1), 0u);
  EXPECT_EQ(called(), (std::vector<uintptr_t>{2, 4}));
  calls.clear();
  EXPECT_EQ(qooblnotify(ctx, list, 0x10, 0x8), 0u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(Observers, RemovedDuringNotificationAreSkipped) {
  add(1);
  add(2);
  add(3);
  add(2);
  actions[1] = [](Observers &t, uint32_t) { return qoobremove(t.ctx, t.list, 2); };
  EXPECT_EQ(qooblnotify(ctx, list, 0, 0x1), 0u);
  EXPECT_EQ(called(), (std::vector<uintptr_t>{1, 3}));
  EXPECT_EQ(members(), (std::vector<uintptr_t>{1, 3}));
}

TEST_F(Observers, AddedDuringNotificationWaitForTheNext) {
  add(1);
  add(2);
  bool added = false;
  actions[1] = [&added](Observers &t, uint32_t) -> uint32_t {
    if (added) return 0;
    added = true;
    const qoobattr a = t.attr(9, 0x1);
    return qoobappend(t.ctx, t.list, &a);
  };
  EXPECT_EQ(qooblnotify(ctx, list, 0, 0x1), 0u);
  EXPECT_EQ(called(), (std::vector<uintptr_t>{1, 2}));
  calls.clear();
  EXPECT_EQ(qooblnotify(ctx, list, 0, 0x1), 0u);
  EXPECT_EQ(called(), (std::vector<uintptr_t>{1, 2, 9}));
}

TEST_F(Observers, StopEndsTheWalkWithTheNewestCode) {
  add(1);
  add(2);
  add(3);
  actions[2] = [](Observers &t, uint32_t) {
    qoxer0push(t.ctx, QOL_RANGE);
    return DEPOB_STOP;
  };
  EXPECT_EQ(qooblnotify(ctx, list, 0, 0x1), QOL_RANGE);
  EXPECT_EQ(called(), (std::vector<uintptr_t>{1, 2}));
}

TEST_F(Observers, PushedErrorsAreReportedAfterTheWalk) {
  add(1);
  add(2);
  actions[1] = [](Observers &t, uint32_t) {
    qoxer0push(t.ctx, QOL_RANGE);
    return 0x77u;  // any other result goes unnoticed
  };
  EXPECT_EQ(qooblnotify(ctx, list, 0, 0x1), DEPOB_ERRORS);
  EXPECT_EQ(qoxercode(ctx), DEPOB_ERRORS);
  EXPECT_EQ(called(), (std::vector<uintptr_t>{1, 2}));
  qoxerclear(ctx);
  actions.clear();
  qoxer0push(ctx, QOL_LOCKED);  // errors from before do not count
  EXPECT_EQ(qooblnotify(ctx, list, 0, 0x1), 0u);
}

TEST_F(Observers, CallbackMayDestroyTheList) {
  add(1);
  add(2);
  qoob *kept = add(3);
  actions[1] = [kept](Observers &t, uint32_t) {
    // The observer taken out of the list survives the list, and the walk
    // must not look for it in the list destroyed.
    qolpfdelete(t.ctx, t.list, reinterpret_cast<uintptr_t>(kept));
    qoobldestroy(t.ctx, t.list);
    t.list = nullptr;
    return 0u;
  };
  EXPECT_EQ(qooblnotify(ctx, list, 0, 0x1), 0u);
  EXPECT_EQ(called(), (std::vector<uintptr_t>{1}));
  qoobdestroy(ctx, kept);
}

// A notification inside a notification: what the inner one's callbacks
// destroy, the outer one skips, and both unregister.
TEST_F(Observers, NestedNotifications) {
  qolp *other = qolpcreate(ctx, 0, nullptr);
  add(1, 0x3);
  add(2, 0x1);
  qoob *three = add(3, 0x1);
  const qoobattr a = attr(20, 0x1);
  ASSERT_EQ(qoobappend(ctx, other, &a), 0u);
  const int32_t props = ctx->prcount_qoxctx;
  actions[1] = [](Observers &t, uint32_t event) -> uint32_t {
    return event == 0x1 ? qooblnotify(t.ctx, t.list, 0, 0x2) : 0;
  };
  actions[20] = [three](Observers &t, uint32_t) {
    // qoobremove would do; destroy directly to show the snapshot is cleared.
    qolpfdelete(t.ctx, t.list, reinterpret_cast<uintptr_t>(three));
    return qoobdestroy(t.ctx, three);
  };
  actions[2] = [other](Observers &t, uint32_t) { return qooblnotify(t.ctx, other, 0, 0x1); };
  EXPECT_EQ(qooblnotify(ctx, list, 0, 0x1), 0u);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(called(), (std::vector<uintptr_t>{1, 1, 2, 20}));
  EXPECT_EQ(calls[1].event, 0x2u);
  EXPECT_EQ(ctx->prcount_qoxctx, props);  // nothing left registered
  qoobldestroy(ctx, other);
}

TEST_F(Observers, FindMatchesEverySelectedField) {
  add(1, 0x1);
  qoob *second = add(2, 0x3);
  qoob *third = add(2, 0x4);
  qoob *found = reinterpret_cast<qoob *>(1);
  qoobattr p = {QOOBATTR_USER, 0, nullptr, 2, 0};
  EXPECT_EQ(qoobfind(ctx, list, &p, &found), 0u);
  EXPECT_EQ(found, second);
  p = {QOOBATTR_USER | QOOBATTR_EVMASK, 0x4, nullptr, 2, 0};
  qoobfind(ctx, list, &p, &found);
  EXPECT_EQ(found, third);
  p = {QOOBATTR_FN | QOOBATTR_TAG, 0, observe, 0, reinterpret_cast<uintptr_t>(this)};
  qoobfind(ctx, list, &p, &found);
  EXPECT_EQ(found->user_qoob, 1u);
  p = {QOOBATTR_USER, 0, nullptr, 5, 0};
  qoobfind(ctx, list, &p, &found);
  EXPECT_EQ(found, nullptr);
  p.mask_qoobattr = 0;  // matches the first
  qoobfind(ctx, list, &p, &found);
  EXPECT_EQ(found->user_qoob, 1u);
}

TEST_F(Observers, LockedListRefusesChanges) {
  add(1);
  add(2);
  qolplock(ctx, list);
  const qoobattr a = attr(3, 0x1);
  EXPECT_EQ(qoobappend(ctx, list, &a), QOL_LOCKED);  // and the new observer is freed
  EXPECT_EQ(qoobremove(ctx, list, 2), QOL_LOCKED);
  EXPECT_EQ(members(), (std::vector<uintptr_t>{1, 2}));
  EXPECT_EQ(qooblnotify(ctx, list, 0, 0x1), 0u);  // notifying only reads it
  EXPECT_EQ(called(), (std::vector<uintptr_t>{1, 2}));
  qolpunlock(ctx, list);
}

// A caller's hooks that hand out the block freed last, as many allocators
// do: a new observer then takes the address of one just destroyed.
struct Reuse {
  static Reuse &of(qoxctx *ctx) { return *reinterpret_cast<Reuse *>(ctx->nmdata_qoxctx); }
  static void *alloc(qoxctx *ctx, uint32_t size) {
    Reuse &r = of(ctx);
    void *p = nullptr;
    if (!r.freed.empty() && r.sizes[r.freed.back()] == size) {
      p = r.freed.back();
      r.freed.pop_back();
    } else {
      p = std::malloc(size ? size : 1);
    }
    r.sizes[p] = size;
    return p;
  }
  static int32_t free(qoxctx *ctx, void *p) {
    if (p) of(ctx).freed.push_back(p);
    return 0;
  }
  static void *realloc(qoxctx *ctx, void *p, uint32_t size) {
    Reuse &r = of(ctx);
    void *q = std::realloc(p, size ? size : 1);
    r.sizes.erase(p);
    r.sizes[q] = size;
    return q;
  }
  ~Reuse() {
    for (void *p : freed) std::free(p);
  }
  std::vector<void *> freed;  // the last one is handed out next
  std::map<void *, uint32_t> sizes;
};

class ObserversReusingMemory : public Observers {
 protected:
  ObserversReusingMemory() : Observers(&reuse_attr_) {
    reuse_attr_.mask_qoxattr = QOXATTR_NMALL | QOXATTR_NMDATA;
    reuse_attr_.alloc_qoxattr = Reuse::alloc;
    reuse_attr_.free_qoxattr = Reuse::free;
    reuse_attr_.realloc_qoxattr = Reuse::realloc;
    reuse_attr_.nmdata_qoxattr = reinterpret_cast<uintptr_t>(&reuse_);
  }
  Reuse reuse_;
  qoxattr reuse_attr_ = {};
};

TEST_F(ObserversReusingMemory, NewObserverAtADestroyedOnesAddressIsNotCalled) {
  add(1);
  qoob *two = add(2);
  add(3);
  qoob *nine = nullptr;
  actions[1] = [&nine, two](Observers &t, uint32_t) {
    qolpfdelete(t.ctx, t.list, reinterpret_cast<uintptr_t>(two));
    qoobdestroy(t.ctx, two);
    const qoobattr a = t.attr(9, 0x1);
    qoobappend(t.ctx, t.list, &a);
    nine = reinterpret_cast<qoob *>(qolplast(t.ctx, t.list));
    return 0u;
  };
  EXPECT_EQ(qooblnotify(ctx, list, 0, 0x1), 0u);
  ASSERT_EQ(nine, two) << "the hooks did not reuse the block; the test shows nothing";
  EXPECT_EQ(called(), (std::vector<uintptr_t>{1, 3}));
}

// Every allocating call, failing at each of its allocations: the call
// reports why, the list is as it was, no callback ran, nothing leaks.
TEST(ObserverFaults, AllocatingCallsSweep) {
  struct Op {
    const char *name;
    uint32_t (*run)(qoxctx *ctx, qolp *list);
    uint32_t code;  // newest code on failure
  };
  static int ran = 0;
  auto count = [](qoxctx *, uintptr_t, uint32_t, uintptr_t, uintptr_t) -> uint32_t {
    ++ran;
    return 0;
  };
  static qoobfn counting = count;
  const Op ops[] = {
      {"append",
       [](qoxctx *ctx, qolp *list) {
         const qoobattr a = {QOOBATTR_EVMASK | QOOBATTR_FN, 0x1, counting, 99, 0};
         return qoobappend(ctx, list, &a);
       },
       0},
      {"remove", [](qoxctx *ctx, qolp *list) { return qoobremove(ctx, list, 3); }, QOL_NOMEM},
      {"notify", [](qoxctx *ctx, qolp *list) { return qooblnotify(ctx, list, 0, 0x1); }, QOL_NOMEM},
  };
  for (const Op &op : ops) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(std::string(op.name) + ", failing call " + std::to_string(n));
      FaultHooks hooks;
      qoxattr a = hooks.attr();
      qoxctx *ctx = qoxcreate(&a);
      const size_t base = hooks.live_blocks();
      qolp *list = qolpcreate(ctx, 0, nullptr);
      // Sixteen observers fill the list's first array, so appending grows it.
      for (uintptr_t u = 0; u < 16; ++u) {
        const qoobattr oa = {QOOBATTR_EVMASK | QOOBATTR_FN | QOOBATTR_USER, 0x1, counting, u, 0};
        ASSERT_EQ(qoobappend(ctx, list, &oa), 0u);
      }
      std::vector<uintptr_t> before(list->items_qolp, list->items_qolp + list->count_qolp);
      ran = 0;
      hooks.fail_at(n);
      const uint32_t rc = op.run(ctx, list);
      const bool fired = hooks.fired();
      hooks.disarm();
      EXPECT_EQ(rc != 0, fired);
      if (rc != 0) {
        EXPECT_EQ(rc, qoxercode(ctx));
        // Appending fails either making the observer or growing the list.
        if (op.code) {
          EXPECT_EQ(rc, op.code);
        } else {
          EXPECT_TRUE(rc == QOXNM_ALLOC || rc == QOL_NOMEM) << std::hex << rc;
        }
        EXPECT_EQ(std::vector<uintptr_t>(list->items_qolp, list->items_qolp + list->count_qolp),
                  before);
        EXPECT_EQ(ran, 0);
      }
      qoobldestroy(ctx, list);
      EXPECT_EQ(hooks.live_blocks(), base);
      qoxdestroy(ctx);
      if (!fired) break;
    }
  }
}

// The registry that holds notifications in progress may have to grow, with
// the C library; when it cannot, nothing is called and nothing leaks.
TEST(ObserverFaults, RegistryCannotGrow) {
  FaultHooks hooks;
  qoxattr a = hooks.attr();
  qoxctx *ctx = qoxcreate(&a);
  qolp *list = qolpcreate(ctx, 0, nullptr);
  const qoobattr oa = {QOOBATTR_EVMASK | QOOBATTR_FN, 0x1, plain, 0, 0};
  ASSERT_EQ(qoobappend(ctx, list, &oa), 0u);
  for (uint32_t key = 1; ctx->prcount_qoxctx < ctx->prcap_qoxctx; ++key)
    ASSERT_EQ(qoxprset(ctx, 0x7000 + key, 1, nullptr), 0u);
  const size_t blocks = hooks.live_blocks();
  {
    qo::test::SysAllocFaults sys;
    sys.fail_at(1, qo::test::FaultMode::kOnce);
    EXPECT_EQ(qooblnotify(ctx, list, 0, 0x1), QOXPR_GROW);
    EXPECT_TRUE(sys.fired());
  }
  EXPECT_EQ(hooks.live_blocks(), blocks);
  EXPECT_EQ(qooblnotify(ctx, list, 0, 0x1), 0u);
  qoobldestroy(ctx, list);
  qoxdestroy(ctx);
}

}  // namespace

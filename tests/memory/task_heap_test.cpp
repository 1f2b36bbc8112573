// The task-memory heap object: its table and private part, block sizes,
// foreign pointers, the pointer checks over real mappings, and the failure
// paths through the platform layer's table.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/os.h"
#include "platform/taskmem.h"
#include "support/context.h"
#include "support/os_faults.h"

namespace {

using qo::test::ContextPtr;
using qo::test::make_context;

// Static storage serves as one of the foreign pointers. The test passes the address 16 bytes in,
// so the bytes just before it are still inside the array and readable, and the pointer has to be
// refused without the help of an unreadable page.
alignas(16) unsigned char global[64];

// These offsets pin the layout word by word: the context pointer, the pointer to the private part,
// eleven function pointers in words 2 to 12, then the private part from word 13. With 8-byte
// pointers the private part starts at byte 104 and the object takes 144 bytes. Moving or adding a
// member breaks the build here before any test runs.
static_assert(offsetof(sqohmobj, ctx_sqohmobj) == 0);
static_assert(offsetof(sqohmobj, priv_sqohmobj) == sizeof(void *));
static_assert(offsetof(sqohmobj, i_sqohmobj) == 2 * sizeof(void *));
static_assert(offsetof(sqohmobj, or_sqohmobj) == 12 * sizeof(void *));
static_assert(offsetof(sqohmobj, part_sqohmobj) == 13 * sizeof(void *));
static_assert(sizeof(sqohmobj) == 18 * sizeof(void *), "13 words and a private part of 5");

// The counters of the platform layer at one moment.
struct Counters {
  // The member initialisers read the live counters at construction, so a temporary Counters{} is a
  // fresh snapshot. Comparing it with an earlier one shows whether everything acquired in between
  // was given back.
  long loads = taskmem_loads();
  long inits = taskmem_initializations();
  long refs = taskmem_references();
  bool operator==(const Counters &) const = default;
};

// A copy of the platform layer's table installed for the object's lifetime,
// with a few entries a test may replace and counts of their calls.
class TaskOps {
 public:
  // The whole previous table is copied first, so entries that are not replaced keep working. The
  // replacements are lambdas without captures, because the table holds plain function pointers;
  // they reach this object through active_, which is therefore set before the table is installed.
  // Since there is one active_, only one TaskOps may be alive at a time.
  TaskOps() : previous_(taskmem_get_ops()) {
    ops_ = *previous_;
    active_ = this;
    ops_.initialize = [](void *r) {
      // Refused attempts are counted too, but they never reach the real initialisation, so they
      // leave nothing to undo.
      ++active_->initialize_calls;
      return active_->refuse_init ? -1 : active_->previous_->initialize(r);
    };
    ops_.uninitialize = [] {
      ++active_->uninitialize_calls;
      active_->previous_->uninitialize();
    };
    ops_.get_malloc = [](uint32_t memctx, sqohmtask **out) {
      // The requested context number is recorded before the allocator may be withheld, so failed
      // requests also appear in the list.
      active_->memctxs.push_back(memctx);
      if (active_->withhold_allocator) {
        *out = nullptr;
        return -1;
      }
      return active_->previous_->get_malloc(memctx, out);
    };
    ops_.load = [] { return active_->no_module ? uintptr_t{0} : active_->previous_->load(); };
    ops_.block_alloc = [](size_t n) -> void * {
      if (active_->fail_alloc) return nullptr;
      return active_->previous_->block_alloc(n);
    };
    ops_.block_realloc = [](void *p, size_t n) -> void * {
      if (active_->fail_realloc) return nullptr;
      return active_->previous_->block_realloc(p, n);
    };
    ops_.block_free = [](void *p) {
      // Freed memory is scribbled over first, so that any later read of it
      // finds garbage even without the sanitizers.
      if (active_->poison_frees && p) std::memset(p, 0xA5, malloc_usable_size(p));
      ++active_->frees;
      active_->previous_->block_free(p);
    };
    // Trimming is counted and not passed on to the previous table.
    ops_.block_trim = [] { ++active_->trims; };
    taskmem_set_ops(&ops_);
  }
  // The previous table goes back before active_ is cleared. In the other order, the installed
  // entries would for a moment dereference a null active_.
  ~TaskOps() {
    taskmem_set_ops(previous_);
    active_ = nullptr;
  }
  // The platform layer and active_ both hold the address of this object, and the destructor
  // restores a global table, so a copy would restore it a second time.
  TaskOps(const TaskOps &) = delete;
  TaskOps &operator=(const TaskOps &) = delete;

  // The switches are read at each call, not at installation, so a test can allocate normally first
  // and turn on a failure halfway through.
  bool refuse_init = false, withhold_allocator = false, no_module = false;
  bool fail_alloc = false, fail_realloc = false, poison_frees = false;
  int initialize_calls = 0, uninitialize_calls = 0, frees = 0, trims = 0;
  std::vector<uint32_t> memctxs;

 private:
  static inline TaskOps *active_ = nullptr;
  const taskmem_ops *previous_;
  taskmem_ops ops_;
};

// Fixture that gives each test a context and one object made with context number 0. Every test
// ends with a comparison of the platform counters, so a load, initialisation or reference that is
// not given back fails the test that caused it.
class TaskHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    obj_ = sqohmi(ctx_.get(), 0);
    ASSERT_NE(obj_, nullptr);
  }
  void TearDown() override {
    // sqohmf sets the caller's pointer to null on success, so a test that has already freed obj_
    // passes through here without a second free.
    if (obj_) sqohmf(ctx_.get(), &obj_);
    EXPECT_EQ(Counters{}, before_);
  }
  qoxctx *ctx() { return ctx_.get(); }

  ContextPtr ctx_ = make_context();
  // Initialised during construction of the fixture, hence before SetUp creates the object. Its
  // values are the baseline that must hold again after the object is freed.
  Counters before_;
  sqohmobj *obj_ = nullptr;
};

TEST_F(TaskHeap, TheObjectCarriesItsTableAndItsPrivatePart) {
  EXPECT_EQ(obj_->ctx_sqohmobj, ctx());
  EXPECT_EQ(obj_->priv_sqohmobj, &obj_->part_sqohmobj);
  EXPECT_EQ(obj_->i_sqohmobj, sqohmi);
  EXPECT_EQ(obj_->f_sqohmobj, sqohmf);
  EXPECT_EQ(obj_->al_sqohmobj, sqohmal);
  EXPECT_EQ(obj_->ra_sqohmobj, sqohmra);
  EXPECT_EQ(obj_->fr_sqohmobj, sqohmfr);
  EXPECT_EQ(obj_->gs_sqohmobj, sqohmgs);
  EXPECT_EQ(obj_->hm_sqohmobj, sqohmhm);
  EXPECT_EQ(obj_->cp_sqohmobj, sqohmcp);
  EXPECT_EQ(obj_->gp_sqohmobj, sqohmgp);
  EXPECT_EQ(obj_->ow_sqohmobj, sqohmow);
  EXPECT_EQ(obj_->or_sqohmobj, sqohmor);
  const sqohmpriv &p = obj_->part_sqohmobj;
  EXPECT_NE(p.alloc_sqohmpriv, nullptr);
  EXPECT_EQ(p.init_sqohmpriv, taskmem_initialize);
  EXPECT_EQ(p.uninit_sqohmpriv, taskmem_uninitialize);
  EXPECT_EQ(p.getalloc_sqohmpriv, taskmem_get_malloc);
  EXPECT_NE(p.lib_sqohmpriv, 0u);
  // The object itself is a block of its allocator.
  uint32_t size = 0;
  EXPECT_EQ(sqohmgs(ctx(), obj_, obj_, &size), 0u);
  EXPECT_EQ(size, sizeof(sqohmobj));
  // Creating the object in SetUp accounts for exactly one load and one reference above the
  // baseline.
  EXPECT_EQ(Counters{}.loads, before_.loads + 1);
  EXPECT_EQ(Counters{}.refs, before_.refs + 1);
  // Through the table.
  void *b = obj_->al_sqohmobj(ctx(), obj_, 8);
  ASSERT_NE(b, nullptr);
  obj_->fr_sqohmobj(ctx(), obj_, b);
  EXPECT_EQ(qoxernerrors(ctx()), 0);
}

TEST_F(TaskHeap, FreeingReleasesEverythingAndReadsNothingFromTheFreedObject) {
  TaskOps ops;
  // The pointers needed for the release, the uninitialise function and the library handle, live in
  // the object itself. With the freed memory overwritten, reading them after the free would yield
  // garbage, so they have to be taken out beforehand.
  ops.poison_frees = true;
  sqohmf(ctx(), &obj_);
  EXPECT_EQ(obj_, nullptr);
  // One free is enough because the private part is embedded in the object and is no block of its
  // own.
  EXPECT_EQ(ops.frees, 1);
  // The object was created before ops was installed, yet its release is counted here:
  // taskmem_uninitialize looks up the table in force at the time of the call.
  EXPECT_EQ(ops.uninitialize_calls, 1);
  EXPECT_EQ(Counters{}, before_);
  EXPECT_EQ(qoxernerrors(ctx()), 0);
}

TEST_F(TaskHeap, NullObjectsAndPointersAreRefused) {
  sqohmobj *none = nullptr;
  sqohmf(ctx(), nullptr);
  EXPECT_EQ(qoxercode(ctx()), SQOHM_NULLARG);
  qoxerclear(ctx());
  sqohmf(ctx(), &none);
  EXPECT_EQ(qoxercode(ctx()), SQOHM_NULLARG);
  // An object without its private part.
  sqohmobj empty = {};
  sqohmobj *bare = &empty;
  uint32_t size = 0;
  // Starts out non-null, so that the later check for null proves that sqohmgp wrote the result
  // even though it refused the call.
  void *out = &size;
  char byte = 0;
  for (sqohmobj *o : {none, bare}) {
    qoxerclear(ctx());
    EXPECT_EQ(sqohmal(ctx(), o, 8), nullptr);
    EXPECT_EQ(sqohmra(ctx(), o, &byte, 8), nullptr);
    sqohmfr(ctx(), o, &byte);
    EXPECT_EQ(sqohmgs(ctx(), o, &byte, &size), SQOHM_NULLARG);
    sqohmhm(ctx(), o);
    EXPECT_EQ(sqohmcp(ctx(), o, &byte, &byte, 1), SQOHM_NULLARG);
    EXPECT_EQ(sqohmgp(ctx(), o, &byte, 0, &out), SQOHM_NULLARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sqohmow(ctx(), o, &byte, 1), 0);
    EXPECT_EQ(sqohmor(ctx(), o, &byte, 1), 0);
    // Nine calls are made in each round, more than the stack holds, which is why the expected
    // count is 5 and not 9.
    EXPECT_EQ(qoxernerrors(ctx()), 5);  // the stack keeps the newest five
    const qoxerent *e = qoxerget(ctx(), 0);
    EXPECT_EQ(e->code_qoxerent, SQOHM_NULLARG);
  }
  // A refused sqohmf leaves the caller's pointer alone, unlike a successful one. The object here
  // is a local variable and must never reach the allocator's free.
  sqohmf(ctx(), &bare);
  EXPECT_EQ(bare, &empty);
  qoxerclear(ctx());
  EXPECT_EQ(sqohmra(ctx(), obj_, nullptr, 8), nullptr);
  EXPECT_EQ(qoxercode(ctx()), SQOHM_NULLARG);
  EXPECT_EQ(sqohmgs(ctx(), obj_, nullptr, &size), SQOHM_NULLARG);
  sqohmfr(ctx(), obj_, nullptr);  // freeing nothing is no failure
  // The two entries come from sqohmra and sqohmgs; the free of a null pointer adds none.
  EXPECT_EQ(qoxernerrors(ctx()), 2);
}

TEST_F(TaskHeap, BlocksReportExactlyTheSizeTheyWereAskedWith) {
  auto *p = static_cast<unsigned char *>(sqohmal(ctx(), obj_, 100));
  ASSERT_NE(p, nullptr);
  uint32_t size = 0;
  EXPECT_EQ(sqohmgs(ctx(), obj_, p, &size), 0u);
  // The size is the one requested, not one rounded up to what the allocator really set aside.
  EXPECT_EQ(size, 100u);
  for (int i = 0; i < 100; ++i) p[i] = static_cast<unsigned char>(i);
  p = static_cast<unsigned char *>(sqohmra(ctx(), obj_, p, 5000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(sqohmgs(ctx(), obj_, p, &size), 0u);
  EXPECT_EQ(size, 5000u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], i);
  // Writes the last byte of the grown block, so that a block shorter than its reported size can
  // show up under a memory checker.
  p[4999] = 1;
  // A reallocation to 0 keeps a valid block of size 0.
  p = static_cast<unsigned char *>(sqohmra(ctx(), obj_, p, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(sqohmgs(ctx(), obj_, p, &size), 0u);
  EXPECT_EQ(size, 0u);
  sqohmfr(ctx(), obj_, p);
  void *empty = sqohmal(ctx(), obj_, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(sqohmgs(ctx(), obj_, empty, &size), 0u);
  EXPECT_EQ(size, 0u);
  sqohmfr(ctx(), obj_, empty);
  EXPECT_EQ(qoxernerrors(ctx()), 0);
}

TEST_F(TaskHeap, TheSharedContextIsTheSameAllocatorAndAnyObjectFreesAnyBlock) {
  TaskOps ops;
  sqohmobj *shared = sqohmi(ctx(), SQOHM_SHARED);
  ASSERT_NE(shared, nullptr);
  sqohmobj *task = sqohmi(ctx(), 0);
  ASSERT_NE(task, nullptr);
  // SQOHM_SHARED asks the platform for context 2 and 0 asks for context 1, listed in order of
  // creation. The fixture's own object is absent because it was made before ops was installed.
  EXPECT_EQ(ops.memctxs, (std::vector<uint32_t>{2, 1}));
  void *a = sqohmal(ctx(), shared, 10);
  void *b = sqohmal(ctx(), task, 10);
  sqohmfr(ctx(), task, a);
  sqohmfr(ctx(), shared, b);
  // Counted before the two objects are freed, since each of them is a block too and would add to
  // the number.
  EXPECT_EQ(ops.frees, 2);
  sqohmhm(ctx(), shared);
  EXPECT_EQ(ops.trims, 1);
  sqohmf(ctx(), &shared);
  sqohmf(ctx(), &task);
  EXPECT_EQ(qoxernerrors(ctx()), 0);
}

TEST_F(TaskHeap, AForeignPointerIsNoBlockAndNeverReachesFree) {
  TaskOps ops;
  void *heap = std::malloc(64);
  alignas(16) unsigned char stack[64] = {};
  auto *mine = static_cast<unsigned char *>(sqohmal(ctx(), obj_, 64));
  void *page = mmap(nullptr, 2 * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  // Only the second page becomes accessible. Its first byte is therefore readable itself while
  // everything just before it is not, so a check that read the header without testing it first
  // would crash.
  ASSERT_EQ(mprotect(static_cast<char *>(page) + 4096, 4096, PROT_READ | PROT_WRITE), 0);
  // A pointer whose header would lie in an inaccessible page.
  void *after_hole = static_cast<char *>(page) + 4096;
  // The seven pointers fail in different ways: memory from plain malloc, stack and static storage,
  // a misaligned address and an aligned one inside a live block, a block start behind an
  // inaccessible page, and an address so low that little or nothing can precede it.
  const std::vector<void *> foreign = {
      heap, stack + 16, global + 16, mine + 1, mine + 16, after_hole, reinterpret_cast<void *>(16)};
  for (void *p : foreign) {
    qoxerclear(ctx());
    uint32_t size = 7;
    EXPECT_EQ(sqohmgs(ctx(), obj_, p, &size), SQOHM_BADPTR) << p;
    // The size keeps its earlier value of 7, so a refused query does not write its output.
    EXPECT_EQ(size, 7u);
    sqohmfr(ctx(), obj_, p);
    EXPECT_EQ(qoxercode(ctx()), SQOHM_BADPTR) << p;
    EXPECT_EQ(sqohmra(ctx(), obj_, p, 128), nullptr) << p;
    EXPECT_EQ(qoxercode(ctx()), SQOHM_BADPTR) << p;
  }
  EXPECT_EQ(ops.frees, 0);
  // A freed block is no block either.
  sqohmfr(ctx(), obj_, mine);
  EXPECT_EQ(ops.frees, 1);
  munmap(page, 2 * 4096);
  std::free(heap);
}

TEST_F(TaskHeap, AFailedReallocationKeepsTheOldBlock) {
  TaskOps ops;
  auto *p = static_cast<char *>(sqohmal(ctx(), obj_, 32));
  ASSERT_NE(p, nullptr);
  // Five bytes include the terminating zero, which the string comparison further down relies on.
  std::memcpy(p, "kept", 5);
  ops.fail_realloc = true;
  EXPECT_EQ(sqohmra(ctx(), obj_, p, 1 << 20), nullptr);
  // A failed resize has its own code, distinct from SQOHM_NOMEM for a failed new allocation. The
  // caller still owns the old block and has to free it.
  EXPECT_EQ(qoxercode(ctx()), SQOHM_NORESIZE);
  uint32_t size = 0;
  EXPECT_EQ(sqohmgs(ctx(), obj_, p, &size), 0u);
  EXPECT_EQ(size, 32u);
  EXPECT_STREQ(p, "kept");
  ops.fail_alloc = true;
  EXPECT_EQ(sqohmal(ctx(), obj_, 8), nullptr);
  EXPECT_EQ(qoxercode(ctx()), SQOHM_NOMEM);
  sqohmfr(ctx(), obj_, p);
  // The only free is the explicit one above, so the failed reallocation released nothing.
  EXPECT_EQ(ops.frees, 1);
}

TEST_F(TaskHeap, FailuresArePushedOnTheContextOfTheCall) {
  ContextPtr other = make_context();
  // The object was created on the fixture's context, but the call names another one, and the error
  // lands there. The null size argument causes the failure; &other merely supplies a non-null
  // pointer.
  EXPECT_EQ(sqohmgs(other.get(), obj_, &other, nullptr), SQOHM_NULLARG);
  EXPECT_EQ(qoxernerrors(other.get()), 1);
  EXPECT_EQ(qoxernerrors(ctx()), 0);
}

// Creation's failure paths, each undone completely.
TEST(TaskHeapCreation, EveryFailedStepIsUndone) {
  struct Case {
    const char *what;
    void (*arm)(TaskOps &);
    uint32_t code;
    // How far creation got decides this number: 0 if there was no module or the initialisation was
    // refused, 1 once the initialisation succeeded and a later step failed.
    int uninitialize_calls;
  };
  const Case cases[] = {
      {"no module", [](TaskOps &o) { o.no_module = true; }, SQOHM_NOTASK, 0},
      {"initialisation refused", [](TaskOps &o) { o.refuse_init = true; }, SQOHM_NOTASK, 0},
      {"no allocator", [](TaskOps &o) { o.withhold_allocator = true; }, SQOHM_NOTASK, 1},
      {"object not allocated", [](TaskOps &o) { o.fail_alloc = true; }, SQOHM_NOMEM, 1},
  };
  ContextPtr ctx = make_context();
  for (const Case &c : cases) {
    // Taken anew for each case, so a leak in one case is reported under its own name. The ops
    // object below ends with the iteration, which puts the real table back before the next case.
    const Counters before;
    TaskOps ops;
    c.arm(ops);
    qoxerclear(ctx.get());
    EXPECT_EQ(sqohmi(ctx.get(), 0), nullptr) << c.what;
    EXPECT_EQ(qoxercode(ctx.get()), c.code) << c.what;
    EXPECT_EQ(qoxernerrors(ctx.get()), 1) << c.what;
    EXPECT_EQ(ops.uninitialize_calls, c.uninitialize_calls) << c.what;
    EXPECT_EQ(Counters{}, before) << c.what;
  }
}

// Pointer checks over pages mapped read-write, read-only and inaccessible.
class PointerChecks : public TaskHeap {
 protected:
  // All four pages come from a single mmap, which guarantees that they are adjacent; protections
  // are changed and the last page removed afterwards. With 4096-byte pages, the read-write page is
  // at offset 0, the read-only one at 4096, the inaccessible one at 8192 and the hole at 12288.
  void SetUp() override {
    TaskHeap::SetUp();
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *m = mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    base_ = static_cast<unsigned char *>(m);
    ASSERT_EQ(mprotect(rw() + page_, page_, PROT_READ), 0);
    ASSERT_EQ(mprotect(rw() + 2 * page_, page_, PROT_NONE), 0);
    ASSERT_EQ(munmap(rw() + 3 * page_, page_), 0);  // nothing mapped after
  }
  void TearDown() override {
    // Three pages, not four: the last was unmapped in SetUp, and its address may since have been
    // given to some other mapping.
    munmap(base_, 3 * page_);
    TaskHeap::TearDown();
  }
  unsigned char *rw() { return base_; }
  unsigned char *ro() { return base_ + page_; }
  unsigned char *none() { return base_ + 2 * page_; }
  unsigned char *unmapped() { return base_ + 3 * page_; }

  size_t page_ = 0;
  unsigned char *base_ = nullptr;
};

TEST_F(PointerChecks, RangesAreJudgedByTheMappingsThatCoverThem) {
  struct Case {
    const char *what;
    const void *p;
    size_t n;
    int32_t readable, writable;
  };
  // A range is as good as its weakest byte. Sixteen bytes from 8 before the page boundary put 8 in
  // the read-write page and 8 in the read-only one: readable, not writable. An empty range is
  // accepted at any non-null address, even an inaccessible one, while null is refused at every
  // length. A range whose end passes the top of the address space is refused.
  const Case cases[] = {
      {"read-write page", rw(), page_, 1, 1},
      {"read-only page", ro(), page_, 1, 0},
      {"inaccessible page", none(), 1, 0, 0},
      {"unmapped page", unmapped(), 1, 0, 0},
      {"across read-write and read-only", rw() + page_ - 8, 16, 1, 0},
      {"last byte before read-only", rw() + page_ - 1, 1, 1, 1},
      {"across read-only and inaccessible", ro() + page_ - 8, 16, 0, 0},
      {"two whole pages", rw(), 2 * page_, 1, 0},
      {"null", nullptr, 1, 0, 0},
      {"null, no bytes", nullptr, 0, 0, 0},
      {"no bytes of an inaccessible page", none(), 0, 1, 1},
      {"wraps", reinterpret_cast<void *>(UINTPTR_MAX - 10), 100, 0, 0},
      {"a stack variable", &page_, sizeof page_, 1, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sqohmor(ctx(), obj_, c.p, static_cast<uint32_t>(c.n)), c.readable) << c.what;
    EXPECT_EQ(sqohmow(ctx(), obj_, c.p, static_cast<uint32_t>(c.n)), c.writable) << c.what;
    EXPECT_EQ(taskmem_readable(c.p, c.n), c.readable != 0) << c.what;
  }
  // Tested on the platform function directly, because its length is a size_t; the object's
  // functions take 32 bits and cannot express this length.
  EXPECT_FALSE(taskmem_readable(rw(), SIZE_MAX));  // wraps
  // A negative answer is a result and not a failure, so none of the refused ranges above leaves an
  // entry on the error stack.
  EXPECT_EQ(qoxernerrors(ctx()), 0);
}

TEST_F(PointerChecks, ACopyChecksBothRangesBeforeCopyingAnything) {
  std::memset(rw(), 'a', page_);
  struct Case {
    const char *what;
    void *dst;
    const void *src;
    uint32_t n;
    uint32_t code;
  };
  // A length of 0 does not excuse a null destination, although the same empty copy between two
  // valid addresses succeeds.
  const Case cases[] = {
      {"null destination", nullptr, rw(), 4, SQOHM_BADPTR},
      {"null destination, no bytes", nullptr, rw(), 0, SQOHM_BADPTR},
      {"read-only destination", ro(), rw(), 4, SQOHM_BADPTR},
      {"destination runs into read-only", rw() + page_ - 8, rw(), 16, SQOHM_BADPTR},
      {"source runs into inaccessible", rw(), ro() + page_ - 8, 16, SQOHM_BADPTR},
      {"null source", rw(), nullptr, 4, SQOHM_BADPTR},
      {"from read-only to read-write", rw() + 64, ro(), 16, 0},
      {"no bytes", rw(), ro(), 0, 0},
  };
  for (const Case &c : cases) {
    qoxerclear(ctx());
    std::memset(rw() + page_ - 8, 'a', 8);
    EXPECT_EQ(sqohmcp(ctx(), obj_, c.dst, c.src, c.n), c.code) << c.what;
    EXPECT_EQ(qoxercode(ctx()), c.code) << c.what;
    // A refused copy wrote nothing, not even the part that was writable.
    EXPECT_EQ(std::memcmp(rw() + page_ - 8, "aaaaaaaa", 8), 0) << c.what;
  }
  // Byte 64 was filled with 'a' at the start, so the zero can only come from the copy out of the
  // read-only page, an anonymous page that was never written.
  EXPECT_EQ(rw()[64], 0);  // the read-only page holds zeros
  // Overlapping ranges copy as if through a temporary.
  for (int i = 0; i < 100; ++i) rw()[i] = static_cast<unsigned char>(i);
  // Source and destination overlap by 90 bytes. A plain ascending byte copy would overwrite byte
  // 10 with 0 before reading it, so byte 20 would end up 0 instead of 10.
  EXPECT_EQ(sqohmcp(ctx(), obj_, rw() + 10, rw(), 100), 0u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(rw()[10 + i], i);
}

TEST_F(PointerChecks, AddressArithmeticChecksTheBaseAndTheResult) {
  struct Case {
    const char *what;
    const void *base;
    intptr_t offset;
    uint32_t code;
    const void *out;
  };
  const intptr_t page = static_cast<intptr_t>(page_);
  // Two kinds of refusal differ in their output. When the base is valid but the result is not, the
  // computed address is still stored along with SQOHM_BADPTR; when the base is bad or the sum
  // wraps to null, null is stored. The null base is given an offset equal to a valid address, so
  // checking the result alone would wrongly accept it.
  const Case cases[] = {
      {"inside the page", rw(), 100, 0, rw() + 100},
      {"into the read-only page", rw(), page + 1, 0, ro() + 1},
      {"back from read-only", ro(), -page, 0, rw()},
      {"into the inaccessible page", rw(), 2 * page, SQOHM_BADPTR, none()},
      {"into the unmapped page", ro(), 2 * page, SQOHM_BADPTR, unmapped()},
      {"base inaccessible", none(), -page, SQOHM_BADPTR, nullptr},
      {"null base", nullptr, reinterpret_cast<intptr_t>(rw()), SQOHM_BADPTR, nullptr},
      {"wraps to null", rw(), -reinterpret_cast<intptr_t>(rw()), SQOHM_BADPTR, nullptr},
  };
  for (const Case &c : cases) {
    qoxerclear(ctx());
    void *out = rw();
    EXPECT_EQ(sqohmgp(ctx(), obj_, c.base, c.offset, &out), c.code) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(qoxercode(ctx()), c.code) << c.what;
  }
  EXPECT_EQ(sqohmgp(ctx(), obj_, rw(), 0, nullptr), SQOHM_NULLARG);
}

// The mappings are read in small pieces when the system hands them out so:
// a line split across reads parses as one.
TEST_F(PointerChecks, MappingsReadInPiecesGiveTheSameAnswers) {
  // Static, because the lambda must convert to a plain function pointer and so cannot capture a
  // local variable.
  static const os_ops *previous = nullptr;
  previous = os_get_ops();
  os_ops dribble = *previous;
  // Returns at most 5 bytes per call, so practically every line of the mappings arrives in several
  // pieces.
  dribble.read = [](int fd, void *buf, size_t n) { return previous->read(fd, buf, n < 5 ? n : 5); };
  os_set_ops(&dribble);
  const bool answers[] = {taskmem_readable(rw(), 2 * page_), taskmem_writable(rw(), 2 * page_),
                          taskmem_readable(none(), 1), taskmem_readable(&page_, sizeof page_)};
  // The real table is restored before the first expectation, so a failing one cannot leave the
  // local table installed.
  os_set_ops(previous);
  EXPECT_TRUE(answers[0]);
  EXPECT_FALSE(answers[1]);
  EXPECT_FALSE(answers[2]);
  EXPECT_TRUE(answers[3]);
}

// Mappings that cannot be read make no range valid, and nothing is left
// open.
TEST_F(PointerChecks, UnreadableMappingsMakeNoRangeValid) {
  using qo::test::OsCall;
  for (OsCall call : {OsCall::open, OsCall::read}) {
    qo::test::OsFaults os;
    // Every call of the chosen kind fails from the first one on, so a retry cannot succeed either.
    os.fail_at(1, qo::test::FaultMode::kFromThenOn, {call}, EIO);
    EXPECT_EQ(sqohmor(ctx(), obj_, rw(), 1), 0) << qo::test::os_call_name(call);
    EXPECT_EQ(sqohmcp(ctx(), obj_, rw(), rw() + 8, 4), SQOHM_BADPTR);
    // When reading fails, each open is matched by a close. When opening fails, the attempts are
    // counted but there is nothing to close: one attempt for sqohmor and one for sqohmcp, which
    // gives up at the first range it cannot confirm.
    EXPECT_EQ(os.count(OsCall::open), os.count(OsCall::close) + (call == OsCall::open ? 2 : 0));
    qoxerclear(ctx());
  }
}

}  // namespace

// Shared by the paging-heap tests: a fixture with a context on the fault
// kit's hooks (which never zero what they hand out and always move a
// resized block), a private page-file directory, and probes of what a heap
// left behind: files in its directory and descriptors of the process.
#ifndef QO_TESTS_MEMORY_VHEAP_SUPPORT_H_
#define QO_TESTS_MEMORY_VHEAP_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "memory/vheap_internal.h"
#include "qo20w32.h"
#include "support/context.h"
#include "support/fault_context.h"

namespace qo::test {

inline size_t files_in(const std::filesystem::path &dir) {
  size_t n = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

inline size_t open_fds() {
  size_t n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// The codes on the context's error stack, newest last.
inline std::vector<uint32_t> codes(qoxctx *ctx) {
  std::vector<uint32_t> out;
  for (int32_t i = 0; i < qoxernerrors(ctx); ++i) out.push_back(qoxerget(ctx, i)->code_qoxerent);
  return out;
}
inline bool has_code(qoxctx *ctx, uint32_t code) {
  for (uint32_t c : codes(ctx))
    if (c == code) return true;
  return false;
}

// Heap settings of a test, turned into an attribute block.
struct HeapSettings {
  bool paging = true;
  uint8_t nseg = 3;
  uint32_t maxblk = 2040;  // a 2048-byte segment
  uint32_t pflimit = 4096;
  bool scramble = false;
  int8_t purgepct = 10;
  int16_t nhandles = 0;  // 0: the default
  int16_t fdsize = 0;    // buffers of the page file's set; 0: the default
  sqofset *fdset = nullptr;
  qovlimitfn limitfn = nullptr;
  uintptr_t limitdata = 0;
};

class VheapTest : public FaultContextTest {
 protected:
  void SetUp() override {
    FaultContextTest::SetUp();
    dir_ = dir_holder_.path().string();
  }
  void TearDown() override {
    if (heap_) {
      EXPECT_EQ(qovdestroy(heap_), 0u);
    }
    heap_ = nullptr;
    FaultContextTest::TearDown();
  }

  qovattr attr_of(const HeapSettings &s) const {
    qovattr a = {};
    a.mask_qovattr = QOVATTR_PAGING | QOVATTR_TMPDIR | QOVATTR_NSEG | QOVATTR_MAXBLK |
                     QOVATTR_PFLIMIT | QOVATTR_SCRAMBLE | QOVATTR_PURGEPCT;
    a.paging_qovattr = s.paging;
    a.tmpdir_qovattr = dir_.c_str();
    a.nseg_qovattr = s.nseg;
    a.maxblk_qovattr = s.maxblk;
    a.pflimit_qovattr = s.pflimit;
    a.scramble_qovattr = s.scramble;
    a.purgepct_qovattr = s.purgepct;
    if (s.nhandles) {
      a.mask_qovattr |= QOVATTR_NHANDLES;
      a.nhandles_qovattr = s.nhandles;
    }
    if (s.fdsize) {
      a.mask_qovattr |= QOVATTR_FDSIZE;
      a.fdsize_qovattr = s.fdsize;
    }
    if (s.fdset) {
      a.mask_qovattr |= QOVATTR_FDSET;
      a.fdset_qovattr = s.fdset;
    }
    if (s.limitfn) {
      a.mask_qovattr |= QOVATTR_LIMITFN | QOVATTR_LIMITDATA;
      a.limitfn_qovattr = s.limitfn;
      a.limitdata_qovattr = s.limitdata;
    }
    return a;
  }

  qovheap *make(const HeapSettings &s = {}) {
    const qovattr a = attr_of(s);
    heap_ = qovcreate(ctx_, &a);
    return heap_;
  }

  static void fill(qovheap *heap, qovhdl *h, uint8_t seed) {
    auto *p = static_cast<uint8_t *>(qovderef(heap, h));
    ASSERT_NE(p, nullptr);
    for (uint32_t i = 0; i < h->size_qovhdl; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
  }
  static bool holds(qovheap *heap, qovhdl *h, uint8_t seed) {
    auto *p = static_cast<const uint8_t *>(qovderef(heap, h));
    if (!p) return false;
    for (uint32_t i = 0; i < h->size_qovhdl; ++i)
      if (p[i] != static_cast<uint8_t>(seed + i * 7)) return false;
    return true;
  }
  // n blocks of size bytes, each filled from its index and paged out.
  std::vector<qovhdl *> paged_out_blocks(int n, uint32_t size) {
    std::vector<qovhdl *> hs;
    for (int i = 0; i < n; ++i) {
      qovhdl *h = qovalloc(heap_, size);
      EXPECT_NE(h, nullptr);
      if (!h) break;
      hs.push_back(h);
      fill(heap_, h, static_cast<uint8_t>(i));
      EXPECT_EQ(qovhpurge(heap_, h), 0u);
    }
    return hs;
  }
  static bool paged_out(const qovhdl *h) { return (h->flags_qovhdl & QOVHDL_RESIDENT) == 0; }
  const memory::vheap::Stats &stats() const { return memory::vheap::stats(heap_); }

  TempDir dir_holder_;
  std::string dir_;
  qovheap *heap_ = nullptr;
};

}  // namespace qo::test

#endif  // QO_TESTS_MEMORY_VHEAP_SUPPORT_H_

// The slabs of small blocks of the default hooks (see small_blocks.h): how
// a class finds a slab when its current one is used up, what becomes of a
// slab whose blocks come back, and the set of slab addresses.
#include "memory/small_blocks.h"

#include <cstdio>
#include <cstdlib>

#ifdef QO_SMALL_BLOCKS_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qo::memory {

#ifdef QO_SMALL_BLOCKS_ASAN
void *SmallBlocks::next_of(void *p, uint32_t) {
  void *n;
  ASAN_UNPOISON_MEMORY_REGION(p, sizeof n);
  std::memcpy(&n, p, sizeof n);
  return n;
}

void SmallBlocks::set_next(void *p, void *next) {
  ASAN_UNPOISON_MEMORY_REGION(p, sizeof next);
  std::memcpy(p, &next, sizeof next);
  ASAN_POISON_MEMORY_REGION(p, sizeof next);
}

void SmallBlocks::on_take(void *p, uint32_t block, uint32_t size) {
  ASAN_POISON_MEMORY_REGION(p, block);
  ASAN_UNPOISON_MEMORY_REGION(p, size ? size : 1);
}

uint32_t SmallBlocks::usable(const void *p, uint32_t block) {
  const void *poisoned = __asan_region_is_poisoned(const_cast<void *>(p), block);
  return poisoned ? static_cast<uint32_t>(static_cast<const char *>(poisoned) -
                                          static_cast<const char *>(p))
                  : block;
}

void SmallBlocks::resize(void *p, uint32_t block, uint32_t n) {
  ASAN_POISON_MEMORY_REGION(p, block);
  ASAN_UNPOISON_MEMORY_REGION(p, n);
}

void SmallBlocks::hide(const void *p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }

void SmallBlocks::show(const void *p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }

void SmallBlocks::on_keep(void *p, uint32_t block) {
  // A block whose first byte is poisoned is not out: a second free.
  if (__asan_address_is_poisoned(p)) {
    std::fprintf(stderr, "qo20w32: block %p freed twice through the default hooks\n", p);
    __sanitizer_print_stack_trace();
    std::abort();
  }
  ASAN_POISON_MEMORY_REGION(p, block);
}
#endif

void SmallBlocks::detach(Slab *&head, Slab *s) {
  if (s->prev) s->prev->next = s->next;
  else head = s->next;
  if (s->next) s->next->prev = s->prev;
  s->prev = s->next = nullptr;
}

void SmallBlocks::push(Slab *&head, Slab *s) {
  s->prev = nullptr;
  s->next = head;
  if (head) head->prev = s;
  head = s;
}

void *SmallBlocks::take_slow(uint32_t c, uint32_t size) {
  if (c == 0) c = 1;
  // The current slab is used up: it waits for a block to come back.
  if (Slab *s = current_[c]) {
    if (s->free || s->bump != s->end) return take(size ? size : 1);
    s->state = kFull;
    current_[c] = nullptr;
  }
  Slab *s = partial_[c];
  if (s) {
    detach(partial_[c], s);
  } else {
    if (spares_) {
      s = spares_;
      detach(spares_, s);
    } else {
      s = new_slab();
      if (!s) return nullptr;
    }
    // A slab with no block out starts afresh in this class.
    char *base = reinterpret_cast<char *>(s);
    s->free = nullptr;
    s->size = 8 * c;
    s->cls = static_cast<uint8_t>(c);
    s->live = 0;
    s->bump = base + kHeader;
    s->end = s->bump + (kSlabBytes - kHeader) / s->size * s->size;
  }
  s->state = kCurrent;
  current_[c] = s;
  return take(size ? size : 1);
}

void SmallBlocks::settle(Slab *s) {
  if (s->live != 0) {
    // A full slab has a free block again.
    s->state = kPartial;
    push(partial_[s->cls], s);
    return;
  }
  // No block out (never the current slab, which keeps its blocks).
  if (s->state == kPartial) detach(partial_[s->cls], s);
  // A slab with no block out is kept for the next class that needs one, so
  // the context never holds more slabs than it once had blocks in; they go
  // back to the C library with the context.
  s->state = kSpare;
  push(spares_, s);
}

SmallBlocks::Slab *SmallBlocks::new_slab() {
  void *p = os_aligned_alloc(kSlabBytes, kSlabBytes);
  if (!p) return nullptr;
  const auto base = reinterpret_cast<uintptr_t>(p);
  if (!insert(base)) {
    os_free(p);
    return nullptr;
  }
  auto *s = static_cast<Slab *>(p);
  std::memset(s, 0, sizeof *s);
#ifdef QO_SMALL_BLOCKS_ASAN
  ASAN_POISON_MEMORY_REGION(static_cast<char *>(p) + kHeader, kSlabBytes - kHeader);
#endif
  return s;
}

bool SmallBlocks::insert(uintptr_t base) {
  // At most half full, so that a probe for a block of the C library ends
  // at an empty entry soon.
  if (2 * (used_ + 1) > mask_ + 1 || mask_ == 0) {
    const size_t size = mask_ == 0 ? 64 : 2 * (mask_ + 1);
    auto *grown = static_cast<uintptr_t *>(os_malloc(size * sizeof(uintptr_t)));
    if (!grown) return false;
    std::memset(grown, 0, size * sizeof(uintptr_t));
    uintptr_t *old = set_;
    const size_t old_size = mask_ == 0 ? 0 : mask_ + 1;
    set_ = grown;
    mask_ = size - 1;
    for (size_t i = 0; i < old_size; ++i) {
      if (old[i] == 0) continue;
      size_t j = hash(old[i]) & mask_;
      while (set_[j] != 0) j = (j + 1) & mask_;
      set_[j] = old[i];
    }
    os_free(old);
  }
  size_t i = hash(base) & mask_;
  while (set_[i] != 0) i = (i + 1) & mask_;
  set_[i] = base;
  ++used_;
  return true;
}

bool SmallBlocks::keep_large(void *p) {
  forget_lent(p);
  const size_t usable = os_malloc_usable_size(p);
  if (usable < kLarge) return false;
  if (large_ && large_size_ >= usable) {
    os_free(p);
    return true;
  }
  os_free(large_);
  large_ = p;
  large_size_ = usable;
  return true;
}

void SmallBlocks::stock(uint32_t size, uint32_t n) {
  const uint32_t c = (size + 7) >> 3;
  if (c == 0 || c > kClasses || count_[c] != 0) return;
  if (n > kDepthOf[c]) n = kDepthOf[c];
  // The common case, a current slab with no freed block: a run of blocks
  // never used, in address order, with no test per block (their bytes are
  // still poisoned under AddressSanitizer, as recent blocks are).
  if (Slab *s = current_[c]; s && !s->free && s->bump != s->end) {
    const uint32_t left = static_cast<uint32_t>((s->end - s->bump) / s->size);
    const uint32_t m = n < left ? n : left;
    for (uint32_t i = 0; i < m; ++i) recent_[c][m - 1 - i] = s->bump + i * s->size;
    s->bump += m * s->size;
    s->live += m;
    count_[c] = static_cast<uint16_t>(m);
    return;
  }
  void *got[kDepth];
  uint32_t k = 0;
  while (k < n) {
    void *p = take(size);
    if (!p) break;
    got[k++] = p;
  }
  for (uint32_t i = 0; i < k; ++i) {
    on_keep(got[i], 8 * c);
    recent_[c][k - 1 - i] = got[i];
  }
  count_[c] = static_cast<uint16_t>(k);
}

void SmallBlocks::drain() {
  // The parked object's blocks join the recent ones, which go below.
  if (void *p = unpark()) parked_release_(*this, p);
  os_free(large_);
  large_ = nullptr;
  large_size_ = 0;
  // The recent blocks go back to their slabs, or to the C library.
  for (uint32_t c = 1; c <= kClasses; ++c) {
    while (count_[c] != 0) {
      void *p = recent_[c][--count_[c]];
      on_take(p, 8 * c, 8 * c);
      if (Slab *s = slab_of(p)) give_back(s, p);
      else os_free(p);
    }
  }
  if (mask_ == 0) return;
  for (size_t i = 0; i <= mask_; ++i) {
    auto *s = reinterpret_cast<Slab *>(set_[i]);
    if (!s || s->live != 0) continue;
#ifdef QO_SMALL_BLOCKS_ASAN
    ASAN_UNPOISON_MEMORY_REGION(s, kSlabBytes);
#endif
    os_free(s);
  }
  os_free(set_);
  set_ = nullptr;
  mask_ = used_ = 0;
}

}  // namespace qo::memory

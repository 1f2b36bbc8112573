// The small-block cache of the default hooks (see small_blocks.h).
#include "memory/small_blocks.h"

#include <cstdio>
#include <cstdlib>

#ifdef QO_SMALL_BLOCKS_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qo::memory {

#ifdef QO_SMALL_BLOCKS_ASAN
void SmallBlocks::on_take(void *p) { ASAN_UNPOISON_MEMORY_REGION(p, os_malloc_usable_size(p)); }

void SmallBlocks::on_keep(void *p) {
  // A poisoned block is in the cache already: this is a second free.
  if (__asan_address_is_poisoned(p)) {
    std::fprintf(stderr, "qo20w32: block %p freed twice through the default hooks\n", p);
    __sanitizer_print_stack_trace();
    std::abort();
  }
  ASAN_POISON_MEMORY_REGION(p, os_malloc_usable_size(p));
}
#endif

void SmallBlocks::drain() {
  for (uint32_t c = 0; c <= kClasses; ++c) {
    while (count_[c] != 0) {
      void *p = blocks_[c][--count_[c]];
      on_take(p);
      os_free(p);
    }
  }
}

}  // namespace qo::memory

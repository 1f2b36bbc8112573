// The host toolkit stand-in: a context that hands out blocks and knows its
// root value.
//
// Blocks carry a small header linking them into their context's list, so
// that hosttk_destroy can free what the host never returned and a test can
// count what is still out.  The root handle is the root value's bits
// inverted: distinct from the value, as the host's handles are, and
// convertible back without a table.  This is a library of its own, linked
// by the source-control library and by hosts; it takes memory from the C
// library directly, as the toolkit it stands for does.
#include "hosttk.h"

#include <cstdlib>

struct hosttk {
  struct Block *blocks;
  int32_t live;
  int32_t failat;  // allocations until one fails; 0 = none
  int32_t rootset;
  uintptr_t root;
};

struct Block {
  Block *prev;
  Block *next;
  hosttk *owner;
  uint64_t pad;  // keeps the data 16-byte aligned, as malloc's is
};

namespace {

Block *block_of(void *data) { return static_cast<Block *>(data) - 1; }

void unlink_block(hosttk *tk, Block *b) {
  if (b->prev)
    b->prev->next = b->next;
  else
    tk->blocks = b->next;
  if (b->next) b->next->prev = b->prev;
  --tk->live;
}

}  // namespace

extern "C" {

QO_API hosttk *hosttk_create(void) {
  return static_cast<hosttk *>(std::calloc(1, sizeof(hosttk)));
}

QO_API void hosttk_destroy(hosttk *tk) {
  if (!tk) return;
  for (Block *b = tk->blocks; b;) {
    Block *next = b->next;
    std::free(b);
    b = next;
  }
  std::free(tk);
}

QO_API void *hosttk_alloc(hosttk *tk, uint32_t size) {
  if (!tk) return nullptr;
  if (tk->failat > 0 && --tk->failat == 0) return nullptr;
  auto *b = static_cast<Block *>(std::malloc(sizeof(Block) + (size ? size : 1)));
  if (!b) return nullptr;
  b->prev = nullptr;
  b->next = tk->blocks;
  b->owner = tk;
  if (tk->blocks) tk->blocks->prev = b;
  tk->blocks = b;
  ++tk->live;
  return b + 1;
}

QO_API void hosttk_free(hosttk *tk, void *block) {
  if (!tk || !block) return;
  Block *b = block_of(block);
  if (b->owner != tk) std::abort();  // a block of another context: the host's own fault
  unlink_block(tk, b);
  std::free(b);
}

QO_API int32_t hosttk_lookup(hosttk *tk, uintptr_t *out) {
  if (!tk || !out || !tk->rootset) return 1;
  *out = ~tk->root;
  return 0;
}

QO_API uintptr_t hosttk_convert(hosttk *tk, uintptr_t handle) {
  if (!tk || !tk->rootset || handle != ~tk->root) return 0;
  return tk->root;
}

QO_API void hosttk_setroot(hosttk *tk, uintptr_t value) {
  if (!tk) return;
  tk->root = value;
  tk->rootset = 1;
}

QO_API int32_t hosttk_live(const hosttk *tk) { return tk ? tk->live : 0; }

QO_API void hosttk_failat(hosttk *tk, int32_t n) {
  if (tk) tk->failat = n > 0 ? n : 0;
}

}  // extern "C"

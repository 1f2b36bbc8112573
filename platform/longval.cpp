// The in-memory stand-in of the long-value library (see longval.h).
#include "platform/longval.h"

#include <cstring>

namespace {

int32_t get_piece(uintptr_t env, uintptr_t value, void *buf, uint32_t offset, uint32_t count) {
  const auto *v = reinterpret_cast<const longval_value *>(value);
  // Summed in 64 bits since a 32-bit sum could wrap: offset 0xFFFFFFFF with count 2 would give 1
  // and pass.
  if (!env || !v || uint64_t{offset} + count > v->len) return -1;
  if (count) std::memcpy(buf, v->bytes + offset, count);
  return 0;
}

int32_t put_piece(uintptr_t env, uintptr_t value, const void *buf, uint32_t offset,
                  uint32_t count) {
  auto *v = reinterpret_cast<longval_value *>(value);
  if (!env || !v || uint64_t{offset} + count > v->cap) return -1;
  if (count) std::memcpy(v->bytes + offset, buf, count);
  // The capacity check keeps this 32-bit sum from wrapping. Rewriting inside the value never
  // shortens it: with len 10, 4 bytes at 2 leave 10, at 8 give 12.
  if (offset + count > v->len) v->len = offset + count;
  return 0;
}

constexpr longval_ops kDefaultOps = {get_piece, put_piece};
const longval_ops *g_ops = &kDefaultOps;

}  // namespace

const longval_ops *longval_get_ops() { return g_ops; }
const longval_ops *longval_default_ops() { return &kDefaultOps; }
// Keeps the pointer, not a copy, so ops must outlive its use.
void longval_set_ops(const longval_ops *ops) { g_ops = ops ? ops : &kDefaultOps; }

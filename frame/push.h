// Small helpers that library code uses to report failures in one statement:
// `return qo::push(ctx, CODE);` pushes the code onto the context's error
// stack and hands back the code of the newest entry.
#ifndef QO_FRAME_PUSH_H_
#define QO_FRAME_PUSH_H_

#include <cstdint>

#include "qoxer.h"

namespace qo {

inline uint32_t push(qoxctx *ctx, uint32_t code) {
  qoxer0push(ctx, code);
  return qoxercode(ctx);
}
inline uint32_t push(qoxctx *ctx, uint32_t code, const char *a1) {
  qoxer1push(ctx, code, a1);
  return qoxercode(ctx);
}
inline uint32_t push(qoxctx *ctx, uint32_t code, const char *a1, const char *a2) {
  qoxer2push(ctx, code, a1, a2);
  return qoxercode(ctx);
}

}  // namespace qo

#endif  // QO_FRAME_PUSH_H_

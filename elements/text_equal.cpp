// Text equality, the name comparison of the property lists: exact bytes,
// and a missing text equals nothing, not even another missing one.
#include <cstring>

#include "qoel.h"

extern "C" {

QO_API int32_t qoisequal(qoxctx *, const char *a, const char *b) {
  return a && b && std::strcmp(a, b) == 0 ? 1 : 0;
}

}  // extern "C"

// The long-value library: piecewise transfer of long column values held by
// the caller's message and resource environment.
//
// Every operation goes through one table of function pointers, so a test
// can swap one to fail a piece (longval_set_ops).  Both operations take the
// environment handle first and return 0 on success.
//
// The stand-in keeps each long value in memory: a long value's handle is the
// address of a longval_value the caller owns.  getpiece copies bytes out of
// it and fails when the range passes its length; putpiece copies bytes into
// it, fails when the range passes its capacity, and extends its length to
// the end of the piece.  A zero environment handle fails both.
#ifndef QO_PLATFORM_LONGVAL_H_
#define QO_PLATFORM_LONGVAL_H_

#include <cstdint>

struct longval_value {
  uint8_t *bytes;   // capacity bytes of storage
  uint32_t len;     // bytes of the value
  uint32_t cap;     // bytes of storage
};

// X(return type, name, parameters, arguments)
#define QO_LONGVAL_OPS(X)                                                                    \
  X(int32_t, getpiece,                                                                       \
    (uintptr_t env, uintptr_t value, void *buf, uint32_t offset, uint32_t count),            \
    (env, value, buf, offset, count))                                                        \
  X(int32_t, putpiece,                                                                       \
    (uintptr_t env, uintptr_t value, const void *buf, uint32_t offset, uint32_t count),      \
    (env, value, buf, offset, count))

struct longval_ops {
#define QO_LONGVAL_FIELD(ret, name, params, args) ret(*name) params;
  QO_LONGVAL_OPS(QO_LONGVAL_FIELD)
#undef QO_LONGVAL_FIELD
};

// The table in use; longval_set_ops(nullptr) restores the stand-in's own.
const longval_ops *longval_get_ops();
const longval_ops *longval_default_ops();
void longval_set_ops(const longval_ops *ops);

#define QO_LONGVAL_WRAPPER(ret, name, params, args) \
  inline ret longval_##name params { return longval_get_ops()->name args; }
QO_LONGVAL_OPS(QO_LONGVAL_WRAPPER)
#undef QO_LONGVAL_WRAPPER

#endif  // QO_PLATFORM_LONGVAL_H_

// The message library: texts looked up by key under a root name, in a
// catalogue opened with msgcat_open (include/qomsg.h, which also gives the
// file format).
//
// A lookup is seven steps, each an operation of its own: locate the key's
// item, open a scope, bind the item into the scope under a root name, find
// the entry of the key under the root, size the entry's text, read it, close
// the scope.  Every operation takes the catalogue handle first; the selector
// is accepted and passed along but does not change what is found.  Item
// references and entries are small non-zero numbers valid while the
// catalogue is open; a scope is a small record that remembers the bound
// item, freed when it is closed or, at the latest, with the catalogue.
//
// Every operation goes through one table of function pointers, so a test can
// swap one step to inject a fault (msg_set_ops).  The wrappers below carry
// the library's own names.
#ifndef QO_PLATFORM_MSG_H_
#define QO_PLATFORM_MSG_H_

#include <cstdint>

#include "qomsg.h"

// Where msg_read delivers: the caller's buffer and the bytes read into it.
struct msg_result {
  char *buf;
  int32_t nread;
};

// Status words of the steps that return one.
inline constexpr int32_t MSG_OK = 0;
inline constexpr int32_t MSG_BADHANDLE = 1;  // not an open catalogue, scope or entry
inline constexpr int32_t MSG_BADARG = 2;     // an argument the step cannot use

// The steps, in the order of the table.
//
// locate(h, key, sel): the item of key, from whichever section holds it
//   first; 0 when no section of the catalogue has the key.
// scope_open(h): a new, unbound scope; 0 when h is not an open catalogue or
//   memory runs out.
// bind(h, item, key, sel, scope, root): binds item, which must be the item
//   of key, into scope (replacing an earlier binding); root must be given.
//   MSG_OK, MSG_BADHANDLE or MSG_BADARG.
// find(h, scope, root): the entry of the bound key in the section named
//   root (the last line for the key wins); 0 when that section has none or
//   the scope is not bound.
// size(h, entry, sel, len): *len := the entry's text length in bytes.
//   MSG_OK, or MSG_BADHANDLE / MSG_BADARG with *len unchanged.
// read(h, entry, sel, len, res): copies the first len bytes of the entry's
//   text (all of it when it is shorter) to res->buf, adds no NUL, and sets
//   res->nread.  MSG_OK, or MSG_BADHANDLE / MSG_BADARG (len below 0, no
//   result or no buffer) with nothing copied.
// scope_close(h, scope, flags): frees the scope; flags (callers pass 0) are
//   not used.  MSG_OK, or MSG_BADHANDLE for a scope that is not open.
//
// X(return type, name, parameters, arguments)
#define QO_MSG_OPS(X)                                                                           \
  X(uintptr_t, locate, (uintptr_t h, const char *key, uint32_t sel), (h, key, sel))             \
  X(uintptr_t, scope_open, (uintptr_t h), (h))                                                  \
  X(int32_t, bind,                                                                              \
    (uintptr_t h, uintptr_t item, const char *key, uint32_t sel, uintptr_t scope,               \
     const char *root),                                                                         \
    (h, item, key, sel, scope, root))                                                           \
  X(uintptr_t, find, (uintptr_t h, uintptr_t scope, const char *root), (h, scope, root))        \
  X(int32_t, size, (uintptr_t h, uintptr_t entry, uint32_t sel, int32_t * len),                 \
    (h, entry, sel, len))                                                                       \
  X(int32_t, read, (uintptr_t h, uintptr_t entry, uint32_t sel, int32_t len, msg_result * res), \
    (h, entry, sel, len, res))                                                                  \
  X(int32_t, scope_close, (uintptr_t h, uintptr_t scope, int32_t flags), (h, scope, flags))

// The table of operations.
struct msg_ops {
#define QO_MSG_FIELD(ret, name, params, args) ret(*name) params;
  QO_MSG_OPS(QO_MSG_FIELD)
#undef QO_MSG_FIELD
};

// The table in use; msg_set_ops(nullptr) restores the library's own table.
const msg_ops *msg_get_ops();
const msg_ops *msg_default_ops();
void msg_set_ops(const msg_ops *ops);

// The wrappers, named as the library names its operations.
#define QO_MSG_WRAPPER(ret, name, params, args) \
  inline ret msg_##name params { return msg_get_ops()->name args; }
QO_MSG_OPS(QO_MSG_WRAPPER)
#undef QO_MSG_WRAPPER

#endif  // QO_PLATFORM_MSG_H_

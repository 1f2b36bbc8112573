// The two services of the database client the library calls: the text of a
// numeric condition of the core services, read through an error record, and
// the builder of full file names.
//
// Every operation goes through one table of function pointers, so a test can
// swap one operation to inject a fault (dbc_set_ops).  The wrappers below
// carry the client's own names.
//
// An error record lives inside a caller's scratch area (256 bytes are
// always enough): dbc_errinit sets it up and returns its handle,
// dbc_errdesc gives its description, whose errnum the caller sets, and
// dbc_errtext writes the text of that number.  The record owns nothing, so
// there is nothing to release; the caller's area may simply go away.
#ifndef QO_PLATFORM_DBCLIENT_H_
#define QO_PLATFORM_DBCLIENT_H_

#include <cstdint>

// The description of an error record.
struct dbc_errdescr {
  int16_t errnum;  // the condition code whose text is wanted; 0 = none
};

// An error record; only its handle is handed out.
struct dbc_err {
  uint32_t magic;
  dbc_errdescr desc;
};

inline constexpr int32_t DBC_ERR_AREA = 256;
// The longest condition text, without its NUL.
inline constexpr int32_t DBC_ERRTEXT_MAX = 255;

// dbc_filename status words.
inline constexpr int32_t DBC_FN_OK = 0;
inline constexpr int32_t DBC_FN_TOOLONG = 1;

// The operations, in the order of the table.
//
// errinit(area, size): sets up an error record (errnum 0) at the first
//   suitably aligned address of area and returns its handle; null when area
//   is null or its size bytes do not hold the record.
// errdesc(err): the record's description; null for a handle errinit did not
//   make.
// errtext(err, buf, size): the text of the record's errnum: the core
//   services' own text of a condition they raise, "core services condition
//   N" for any other N, "no condition" for 0.  Writes at most size - 1
//   bytes (never more than DBC_ERRTEXT_MAX) and a NUL; returns the bytes
//   written before the NUL.  Nothing is written when size is below 1 or buf
//   is null; an unknown handle gives the empty text.
// filename(out, size, dir, base, ext, part4): dir, "/", base, ".", ext,
//   then part4, NUL-terminated in out.  No "/" when dir is empty or already
//   ends with one; no "." when ext is empty; part4 is appended as it stands
//   (callers pass "").  A null part counts as empty.  out may be dir's own
//   buffer.  Returns DBC_FN_OK, or DBC_FN_TOOLONG with out unchanged when
//   the name and its NUL do not fit in size bytes (or out is null).
//
// X(return type, name, parameters, arguments)
#define QO_DBC_OPS(X)                                                             \
  X(dbc_err *, errinit, (void *area, int32_t size), (area, size))                 \
  X(dbc_errdescr *, errdesc, (dbc_err * err), (err))                              \
  X(int32_t, errtext, (dbc_err * err, char *buf, int32_t size), (err, buf, size)) \
  X(int32_t, filename,                                                            \
    (char *out, int32_t size, const char *dir, const char *base, const char *ext, \
     const char *part4),                                                          \
    (out, size, dir, base, ext, part4))

// The table of operations.
struct dbc_ops {
#define QO_DBC_FIELD(ret, name, params, args) ret(*name) params;
  QO_DBC_OPS(QO_DBC_FIELD)
#undef QO_DBC_FIELD
};

// The table in use; dbc_set_ops(nullptr) restores the client's own table.
const dbc_ops *dbc_get_ops();
const dbc_ops *dbc_default_ops();
void dbc_set_ops(const dbc_ops *ops);

// The wrappers, named as the client names its operations.
#define QO_DBC_WRAPPER(ret, name, params, args) \
  inline ret dbc_##name params { return dbc_get_ops()->name args; }
QO_DBC_OPS(QO_DBC_WRAPPER)
#undef QO_DBC_WRAPPER

#endif  // QO_PLATFORM_DBCLIENT_H_

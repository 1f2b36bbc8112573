// Internal interface of the platform files beneath the block cache: open,
// close and block transfers that report through the context, shared by the
// exported sqofo* and sqofb* calls, the virtual files and the name
// generator.
#ifndef QO_SYSTEM_PLATFORM_FILES_H_
#define QO_SYSTEM_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>

#include "qox.h"
#include "sqof.h"

namespace qo::system {

// A copy of text through the allocate hook; null when memory runs out, with
// the hook's code or QOXNM_ALLOC on top of the stack.
char *copy_text(qoxctx *ctx, const char *text);

// The code an open that failed with errno err reports.  A refusal
// (EACCES, EROFS) is told apart by whether the file exists and is writable.
uint32_t open_error_code(const char *name, int err);

// Opens name with the open flags.  On success stores the object in *out
// and, with SQOF_O_END, the file's length in *end (else 0), and returns 0;
// on failure pushes the code, leaves *out null and leaves no descriptor and
// no memory behind.
uint32_t open_file(qoxctx *ctx, const char *name, uint32_t flags, sqoffile **out, uint64_t *end);

// Closes the descriptor (never descriptor 1) and frees the object in every
// case: once close has been called the descriptor is gone, whatever close
// said.  Returns 0, or pushes SQOF_CLOSEERR with the name and returns it.
uint32_t close_file(qoxctx *ctx, sqoffile *file);

// Reads one block into buf, looping until SQOF_BLOCK bytes or the end of
// the file; *got receives the bytes read.  Returns 0 or the pushed code.
uint32_t read_block(qoxctx *ctx, const sqoffile *file, uint32_t block, void *buf, size_t *got);
// Writes one block.  Returns 0 or the pushed code.
uint32_t write_block(qoxctx *ctx, const sqoffile *file, uint32_t block, const void *buf);

// Reads len bytes at byte offset off into buf, looping until they are all
// read or the file ends; the bytes past the end read as zeros.  Writes len
// bytes at off, looping until they are all written.  Both report as the
// block transfers do and return 0 or the pushed code.
uint32_t read_at(qoxctx *ctx, const sqoffile *file, uint64_t off, void *buf, size_t len);
uint32_t write_at(qoxctx *ctx, const sqoffile *file, uint64_t off, const void *buf, size_t len);

// Outcome of create_exclusive.
enum class CreateResult { kCreated, kTaken, kFailed };
// Creates name as a new empty file (exclusive, no symbolic link followed,
// mode 0600, close-on-exec) and closes it again.  kTaken when something of
// that name exists already; kFailed with the open code in *code otherwise.
CreateResult create_exclusive(const char *name, uint32_t *code);

}  // namespace qo::system

#endif  // QO_SYSTEM_PLATFORM_FILES_H_

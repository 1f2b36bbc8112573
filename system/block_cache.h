// Internal interface of the block cache, for the virtual files: finding a
// block in a set's buffers (reading it or making it new) and releasing a
// buffer.
#ifndef QO_SYSTEM_BLOCK_CACHE_H_
#define QO_SYSTEM_BLOCK_CACHE_H_

#include <cstdint>

#include "qox.h"
#include "sqof.h"

namespace qo::system {

// Finds block `block` of vf in the set, or binds a buffer to it: a free one,
// else the clock hand's next buffer other than the last-used one, written
// back first when dirty.  A block below the file's block count is read from
// the file, unless `overwrite` says the caller replaces all its bytes; a
// block at or past it is new and the block count grows to include it.
// Bytes of a new block or past the end of the file read as zeros (unless
// `overwrite`).  On success the buffer becomes the last-used one, is stored
// in *out, and 0 is returned; on failure the code pushed is returned and the
// buffers hold what they held (a failed write-back leaves its block dirty).
uint32_t get_block(qoxctx *ctx, sqofset *set, sqofvfile *vf, uint32_t block, bool overwrite,
                   sqofbuf **out);

// The buffer holding block `block` of vf, or null when the cache does not
// hold it.  Changes nothing: not the last-used buffer, not the clock hand.
sqofbuf *find_block(const sqofset *set, const sqofvfile *vf, uint32_t block);

// Returns a buffer to the free list without writing it; a direct set gives
// its bytes back.
void release_buffer(qoxctx *ctx, sqofset *set, sqofbuf *buf);

// Writes a dirty buffer back to its owner's file and marks it clean.
// Returns 0 or the pushed code (the buffer stays dirty then).
uint32_t write_back(qoxctx *ctx, sqofbuf *buf);

// The temporary directory from "TMP", through the allocate hook: the empty
// text when unset, else the value with a "/" added unless its last whole
// character is one.  Null when memory runs out.
char *temp_directory(qoxctx *ctx);

}  // namespace qo::system

#endif  // QO_SYSTEM_BLOCK_CACHE_H_

// Virtual files: platform files read and written at any byte offset through
// the block cache of a descriptor set.
//
// A transfer walks the request block by block; each piece runs to the end
// of its block or of the request and is copied to or from the block's
// buffer, which a write marks dirty.  Dirty blocks reach the file when their
// buffer is reused, on a flush, or when the file is closed, except for a
// delete-on-close file, whose blocks are never written back at closing (the
// file is about to go).  A piece that replaces a whole block is not read
// first.
//
// A file opened with SQOF_O_UNCACHED keeps the cache for the blocks it
// already holds and for new blocks (appends gather there into whole
// blocks), but a piece of a block that exists in the file and is not cached
// moves straight to or from the file, with the neighbouring pieces of such
// blocks in one call.  The bytes read and the bytes the file ends up
// holding are the same as through the cache: the file is the only copy of
// a block the cache does not hold, and a piece past the file's end reads as
// zeros either way.
#include <cerrno>
#include <cstring>

#include "frame/push.h"
#include "memory/hooks.h"
#include "platform/os.h"
#include "qoxer.h"
#include "sqof.h"
#include "system/block_cache.h"
#include "system/platform_files.h"

using namespace qo::system;

namespace {

// A block whose only copy is in the file: below the block count and not
// cached.
bool straight(const sqofset *set, const sqofvfile *vf, uint64_t block) {
  return block < vf->nblocks_sqofvfile && !find_block(set, vf, static_cast<uint32_t>(block));
}

}  // namespace

extern "C" {

QO_API sqofvfile *sqofvopen(qoxctx *ctx, sqofset *set, const char *name, uint32_t flags) {
  if (!set) {
    qo::push(ctx, SQOF_NULLARG);
    return nullptr;
  }
  if (!name || !*name) {
    qo::push(ctx, name ? SQOF_EMPTYNAME : SQOF_NULLNAME);
    return nullptr;
  }
  auto *vf = static_cast<sqofvfile *>(qo::memory::hook_alloc(ctx, sizeof(sqofvfile), QOXNM_ALLOC));
  if (!vf) {
    return nullptr;
  }
  std::memset(vf, 0, sizeof *vf);
  vf->name_sqofvfile = copy_text(ctx, name);
  if (!vf->name_sqofvfile) {
    qo::memory::hook_free(ctx, vf);
    return nullptr;
  }
  uint64_t end = 0;
  if (open_file(ctx, name, flags, &vf->file_sqofvfile, &end) != 0) {
    qo::memory::hook_free(ctx, vf->name_sqofvfile);
    qo::memory::hook_free(ctx, vf);
    return nullptr;
  }
  vf->flags_sqofvfile = static_cast<uint16_t>(flags);
  vf->nblocks_sqofvfile = (flags & SQOF_O_NEW) ? 0 : SQOF_UNKNOWN;
  vf->pos_sqofvfile = (flags & SQOF_O_END) ? end : 0;
  return vf;
}

QO_API uint32_t sqofvclose(qoxctx *ctx, sqofset *set, sqofvfile *vf) {
  if (!set || !vf) return qo::push(ctx, SQOF_NULLARG);
  const bool delete_on_close = (vf->flags_sqofvfile & SQOF_O_DELETE) != 0;
  uint32_t failed = 0;
  for (int32_t i = 0; i < set->nbufs_sqofset; ++i) {
    sqofbuf *buf = &set->bufs_sqofset[i];
    if (buf->owner_sqofbuf != vf) continue;
    // The record goes away below, so a buffer whose write-back failed is
    // released all the same; the failure is reported.
    if ((buf->flags_sqofbuf & SQOFBUF_DIRTY) && !delete_on_close) {
      if (const uint32_t rc = write_back(ctx, buf)) failed = rc;
    }
    release_buffer(ctx, set, buf);
  }
  if (vf->file_sqofvfile) {
    if (const uint32_t rc = close_file(ctx, vf->file_sqofvfile)) failed = rc;
    vf->file_sqofvfile = nullptr;
  }
  // After a failure the file may hold the only copy of what could not be
  // handled; it is left for the caller to look at.
  if (delete_on_close && !failed) {
    if (!vf->name_sqofvfile) {
      failed = qo::push(ctx, SQOF_CLOSEERR, "");
    } else if (os_unlink(vf->name_sqofvfile) != 0 && errno != ENOENT) {
      // A temporary file left behind is a failure worth reporting; one that
      // is gone already is what was wanted.
      failed = qo::push(ctx, SQOF_DELETEERR, vf->name_sqofvfile);
    }
  }
  qo::memory::hook_free(ctx, vf->name_sqofvfile);
  qo::memory::hook_free(ctx, vf);
  return failed;
}

QO_API uint32_t sqofvmove(qoxctx *ctx, sqofset *set, sqofvfile *vf, void *buf, uint32_t len,
                          int32_t direction) {
  if (!set || !vf || (len && !buf)) return qo::push(ctx, SQOF_NULLARG);
  const bool writing = direction != SQOF_TOBUF;
  const bool uncached = (vf->flags_sqofvfile & SQOF_O_UNCACHED) != 0;
  auto *p = static_cast<uint8_t *>(buf);
  while (len > 0) {
    const uint64_t pos = vf->pos_sqofvfile;
    const uint64_t block = pos / SQOF_BLOCK;
    if (block > UINT32_MAX) return qo::push(ctx, SQOF_SEEKERR, vf->name_sqofvfile);
    const uint32_t at = static_cast<uint32_t>(pos % SQOF_BLOCK);
    const uint32_t piece = len < SQOF_BLOCK - at ? len : SQOF_BLOCK - at;
    if (uncached && vf->file_sqofvfile && straight(set, vf, block)) {
      uint32_t run = piece;
      while (run < len) {
        const uint64_t next = (pos + run) / SQOF_BLOCK;
        if (next > UINT32_MAX || !straight(set, vf, next)) break;
        run += len - run < SQOF_BLOCK ? len - run : SQOF_BLOCK;
      }
      if (const uint32_t rc = writing ? write_at(ctx, vf->file_sqofvfile, pos, p, run)
                                      : read_at(ctx, vf->file_sqofvfile, pos, p, run))
        return rc;
      p += run;
      vf->pos_sqofvfile = pos + run;
      len -= run;
      continue;
    }
    sqofbuf *b;
    if (const uint32_t rc = get_block(ctx, set, vf, static_cast<uint32_t>(block),
                                      writing && piece == SQOF_BLOCK, &b))
      return rc;
    if (writing) {
      std::memcpy(b->data_sqofbuf + at, p, piece);
      b->flags_sqofbuf |= SQOFBUF_DIRTY;
    } else {
      std::memcpy(p, b->data_sqofbuf + at, piece);
    }
    p += piece;
    vf->pos_sqofvfile = pos + piece;
    len -= piece;
  }
  return 0;
}

}  // extern "C"

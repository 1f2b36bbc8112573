// The block cache: descriptor sets of 2 to 15 buffers of 4096 bytes shared
// by the virtual files opened through them.
//
// A lookup checks the last-used buffer first, so sequential access to one
// file costs one comparison per piece; then the hash chain (block mod n).  A
// miss takes a free buffer, or the clock hand's next buffer that is not the
// last-used one, writing it back first when it is dirty.  An ordinary set
// carves its buffers out of one data area; a direct set gives each buffer
// its bytes on first use and takes them back when the buffer is released,
// so idle buffers cost no memory.
//
// The set record, its descriptors and its hash chains share one block of
// memory; the data area (ordinary sets) and the temporary directory are
// blocks of their own.
#include "system/block_cache.h"

#include <cstring>

#include "frame/push.h"
#include "memory/hooks.h"
#include "qoxer.h"
#include "system/platform_files.h"

namespace qo::system {
namespace {

int32_t clamp_buffers(int32_t n) {
  if (n < SQOF_MINBUFS) return SQOF_MINBUFS;
  if (n > SQOF_MAXBUFS) return SQOF_MAXBUFS;
  return n;
}

sqofbuf **chain_of(sqofset *set, uint32_t block) {
  return &set->hash_sqofset[block % set->nbufs_sqofset];
}

void unchain(sqofset *set, sqofbuf *buf) {
  sqofbuf **at = chain_of(set, buf->block_sqofbuf);
  while (*at && *at != buf) at = &(*at)->link_sqofbuf;
  if (*at) *at = buf->link_sqofbuf;
  buf->link_sqofbuf = nullptr;
}

bool owns_buffer(const sqofset *set, const sqofbuf *buf) {
  return buf >= set->bufs_sqofset && buf < set->bufs_sqofset + set->nbufs_sqofset;
}

// A buffer for a block that is not in the cache, unbound and clean.
uint32_t take_buffer(qoxctx *ctx, sqofset *set, sqofbuf **out) {
  sqofbuf *buf = set->free_sqofset;
  if (buf) {
    set->free_sqofset = buf->link_sqofbuf;
    buf->link_sqofbuf = nullptr;
    *out = buf;
    return 0;
  }
  // Every buffer is bound; a set has at least two, so the loop ends.
  sqofbuf *const first = set->bufs_sqofset;
  sqofbuf *const end = first + set->nbufs_sqofset;
  do {
    buf = set->hand_sqofset;
    set->hand_sqofset = buf + 1 == end ? first : buf + 1;
  } while (buf == set->last_sqofset);
  if (buf->flags_sqofbuf & SQOFBUF_DIRTY) {
    if (const uint32_t rc = write_back(ctx, buf)) return rc;
  }
  unchain(set, buf);
  buf->owner_sqofbuf = nullptr;
  buf->flags_sqofbuf = 0;
  *out = buf;
  return 0;
}

// Back on the free list after a lookup that could not complete.
void give_back(qoxctx *ctx, sqofset *set, sqofbuf *buf) {
  buf->owner_sqofbuf = nullptr;
  buf->flags_sqofbuf = 0;
  if (set->direct_sqofset && buf->data_sqofbuf) {
    qo::memory::hook_free(ctx, buf->data_sqofbuf);
    buf->data_sqofbuf = nullptr;
  }
  buf->link_sqofbuf = set->free_sqofset;
  set->free_sqofset = buf;
}

sqofset *make_set(qoxctx *ctx, int32_t n, bool direct) {
  n = clamp_buffers(n);
  const size_t count = static_cast<size_t>(n);
  const size_t size = sizeof(sqofset) + count * sizeof(sqofbuf) + count * sizeof(sqofbuf *);
  auto *block =
      static_cast<uint8_t *>(qo::memory::hook_alloc(ctx, static_cast<uint32_t>(size), QOXNM_ALLOC));
  if (!block) {
    return nullptr;
  }
  auto *set = reinterpret_cast<sqofset *>(block);
  auto *bufs = reinterpret_cast<sqofbuf *>(block + sizeof(sqofset));
  auto **hash = reinterpret_cast<sqofbuf **>(block + sizeof(sqofset) + count * sizeof(sqofbuf));
  std::memset(block, 0, size);
  set->bufs_sqofset = bufs;
  set->hash_sqofset = hash;
  set->hand_sqofset = bufs;
  set->nbufs_sqofset = static_cast<uint16_t>(n);
  set->seq_sqofset = 1;
  set->direct_sqofset = direct ? 1 : 0;
  set->tmpdir_sqofset = temp_directory(ctx);
  if (!set->tmpdir_sqofset) {
    qo::memory::hook_free(ctx, block);
    return nullptr;
  }
  if (!direct) {
    set->data_sqofset = static_cast<uint8_t *>(
        qo::memory::hook_alloc(ctx, static_cast<uint32_t>(count * SQOF_BLOCK), QOXNM_ALLOC));
    if (!set->data_sqofset) {
      qo::memory::hook_free(ctx, set->tmpdir_sqofset);
      qo::memory::hook_free(ctx, block);
      return nullptr;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    bufs[i].data_sqofbuf = direct ? nullptr : set->data_sqofset + i * SQOF_BLOCK;
    bufs[i].link_sqofbuf = i + 1 < count ? &bufs[i + 1] : nullptr;
  }
  set->free_sqofset = bufs;
  return set;
}

}  // namespace

uint32_t write_back(qoxctx *ctx, sqofbuf *buf) {
  const sqofvfile *owner = buf->owner_sqofbuf;
  if (!owner || !owner->file_sqofvfile) return qo::push(ctx, SQOF_NOTOPEN);
  if (const uint32_t rc =
          write_block(ctx, owner->file_sqofvfile, buf->block_sqofbuf, buf->data_sqofbuf))
    return rc;
  buf->flags_sqofbuf &= ~SQOFBUF_DIRTY;
  return 0;
}

sqofbuf *find_block(const sqofset *set, const sqofvfile *vf, uint32_t block) {
  sqofbuf *buf = set->last_sqofset;
  if (buf && buf->owner_sqofbuf == vf && buf->block_sqofbuf == block) return buf;
  for (buf = set->hash_sqofset[block % set->nbufs_sqofset]; buf; buf = buf->link_sqofbuf)
    if (buf->owner_sqofbuf == vf && buf->block_sqofbuf == block) return buf;
  return nullptr;
}

void release_buffer(qoxctx *ctx, sqofset *set, sqofbuf *buf) {
  if (buf->owner_sqofbuf) unchain(set, buf);
  if (set->last_sqofset == buf) set->last_sqofset = nullptr;
  give_back(ctx, set, buf);
}

uint32_t get_block(qoxctx *ctx, sqofset *set, sqofvfile *vf, uint32_t block, bool overwrite,
                   sqofbuf **out) {
  sqofbuf *buf = set->last_sqofset;
  if (buf && buf->owner_sqofbuf == vf && buf->block_sqofbuf == block) {
    *out = buf;
    return 0;
  }
  for (buf = *chain_of(set, block); buf; buf = buf->link_sqofbuf) {
    if (buf->owner_sqofbuf == vf && buf->block_sqofbuf == block) {
      set->last_sqofset = buf;
      *out = buf;
      return 0;
    }
  }
  if (!vf->file_sqofvfile) return qo::push(ctx, SQOF_NOTOPEN);
  if (const uint32_t rc = take_buffer(ctx, set, &buf)) return rc;
  if (!buf->data_sqofbuf) {
    buf->data_sqofbuf =
        static_cast<uint8_t *>(qo::memory::hook_alloc(ctx, SQOF_BLOCK, QOXNM_ALLOC));
    if (!buf->data_sqofbuf) {
      const uint32_t rc = qoxercode(ctx);
      give_back(ctx, set, buf);
      return rc;
    }
  }
  if (block < vf->nblocks_sqofvfile) {
    if (!overwrite) {
      size_t got = 0;
      if (const uint32_t rc = read_block(ctx, vf->file_sqofvfile, block, buf->data_sqofbuf, &got)) {
        give_back(ctx, set, buf);
        return rc;
      }
      // Past the end of the file: zeros rather than another file's bytes.
      std::memset(buf->data_sqofbuf + got, 0, SQOF_BLOCK - got);
    }
  } else {
    vf->nblocks_sqofvfile = block == UINT32_MAX ? UINT32_MAX : block + 1;
    if (!overwrite) std::memset(buf->data_sqofbuf, 0, SQOF_BLOCK);
  }
  buf->owner_sqofbuf = vf;
  buf->block_sqofbuf = block;
  buf->flags_sqofbuf = 0;
  sqofbuf **chain = chain_of(set, block);
  buf->link_sqofbuf = *chain;
  *chain = buf;
  set->last_sqofset = buf;
  *out = buf;
  return 0;
}

}  // namespace qo::system

using namespace qo::system;

extern "C" {

QO_API sqofset *sqofcreate(qoxctx *ctx, int32_t n) { return make_set(ctx, n, false); }

QO_API sqofset *sqofdcreate(qoxctx *ctx, int32_t n) { return make_set(ctx, n, true); }

QO_API uint32_t sqofdestroy(qoxctx *ctx, sqofset *set) {
  if (!set) return 0;
  if (set->direct_sqofset) {
    for (int32_t i = 0; i < set->nbufs_sqofset; ++i)
      qo::memory::hook_free(ctx, set->bufs_sqofset[i].data_sqofbuf);
  }
  qo::memory::hook_free(ctx, set->data_sqofset);
  qo::memory::hook_free(ctx, set->tmpdir_sqofset);
  qo::memory::hook_free(ctx, set);
  return 0;
}

QO_API uint8_t *sqofvgptr(qoxctx *ctx, sqofset *set, sqofvfile *vf, uint32_t block) {
  if (!set || !vf) {
    qo::push(ctx, SQOF_NULLARG);
    return nullptr;
  }
  sqofbuf *buf;
  if (get_block(ctx, set, vf, block, false, &buf) != 0) return nullptr;
  return buf->data_sqofbuf;
}

QO_API uint32_t sqofbfflush(qoxctx *ctx, sqofset *set, sqofvfile *vf) {
  if (!set) return qo::push(ctx, SQOF_NULLARG);
  // Every dirty buffer gets its chance: one failed write does not keep the
  // others' data from reaching their files.
  uint32_t failed = 0;
  for (int32_t i = 0; i < set->nbufs_sqofset; ++i) {
    sqofbuf *buf = &set->bufs_sqofset[i];
    const sqofvfile *owner = buf->owner_sqofbuf;
    if (!owner || !(buf->flags_sqofbuf & SQOFBUF_DIRTY)) continue;
    if (vf && owner != vf) continue;
    if (owner->flags_sqofvfile & SQOF_O_DELETE) continue;
    if (const uint32_t rc = write_back(ctx, buf)) failed = rc;
  }
  return failed;
}

QO_API uint32_t sqofbdclear(qoxctx *ctx, sqofset *set, sqofvfile *vf) {
  if (!set || !vf) return qo::push(ctx, SQOF_NULLARG);
  for (int32_t i = 0; i < set->nbufs_sqofset; ++i) {
    sqofbuf *buf = &set->bufs_sqofset[i];
    if (buf->owner_sqofbuf == vf) release_buffer(ctx, set, buf);
  }
  vf->nblocks_sqofvfile = 0;
  return 0;
}

QO_API uint32_t sqofbfree(qoxctx *ctx, sqofset *set, sqofbuf *buf) {
  if (!set || !buf || !owns_buffer(set, buf)) return qo::push(ctx, SQOF_NULLARG);
  // A buffer already on the free list must not be linked in twice.
  if (!buf->owner_sqofbuf) return 0;
  release_buffer(ctx, set, buf);
  return 0;
}

}  // extern "C"

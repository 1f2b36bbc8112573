// Read-only mappings of the cache's two files, the road of every read of
// bytes that are on disk and nowhere newer.
//
// A lookup in a cache far larger than its page cache and block cache reads
// two or three blocks from the files, and as a system call each read costs
// more than the walk around it.  A shared mapping is coherent with the
// writes of the same file on Linux, so bytes whose only copy is in the file
// read the same through it as through a read of the file, without the call
// and without a copy into a cache.  Bytes that are newer in memory (a dirty
// block of the block cache, a block of the page cache) are still taken from
// there: the mapping is consulted only for blocks that neither cache holds.
//
// Each mapping reserves the largest size a file may reach, so a file never
// needs a second one as it grows; only bytes known to be in the file are
// touched (a mapped byte past a file's end faults).  For the data file that
// is the size the last fstat gave, asked again when a read passes it; for
// the index file, the blocks the page cache has written out whole.  When
// mapping fails the cache reads with the block cache as it always did.
#include <cstring>

#include "datacache/cache_internal.h"
#include "platform/os.h"

namespace qo::datacache {
namespace {

const uint8_t *map_file(const sqofvfile *vf) {
  if (!vf || !vf->file_sqofvfile) return nullptr;
  void *p = os_mmap(nullptr, kMapBytes, PROT_READ, MAP_SHARED, vf->file_sqofvfile->fd_sqoffile, 0);
  if (p == MAP_FAILED || p == nullptr) return nullptr;
  return static_cast<const uint8_t *>(p);
}

// Whether the set holds block b of vf: the chain of a block is block mod n.
bool cached(const sqofset *set, const sqofvfile *vf, uint32_t b) {
  for (const sqofbuf *x = set->hash_sqofset[b % set->nbufs_sqofset]; x; x = x->link_sqofbuf)
    if (x->owner_sqofbuf == vf && x->block_sqofbuf == b) return true;
  return false;
}

}  // namespace

uint32_t map_files(qodccache *c) {
  c->dmap = map_file(c->data);
  c->imap = map_file(c->index);
  c->dsize = 0;
  // One bit per place a page may start in the largest index file: 1 MB of
  // address space, resident only where pages were checked.
  c->checked = static_cast<uint64_t *>(
      memory::hook_zalloc(c->ctx, kMapBytes / kUnit / 8, QODC_NOMEM));
  return c->checked ? 0 : qoxercode(c->ctx);
}

void unmap_files(qodccache *c) {
  if (c->dmap) os_munmap(const_cast<uint8_t *>(c->dmap), kMapBytes);
  if (c->imap) os_munmap(const_cast<uint8_t *>(c->imap), kMapBytes);
  c->dmap = c->imap = nullptr;
  memory::hook_free(c->rctx, c->checked);
  c->checked = nullptr;
}

const uint8_t *mapped_data(qodccache *c, int64_t pos, uint32_t len) {
  if (!c->dmap || pos < 0 || len == 0) return nullptr;
  const int64_t end = pos + len;
  const uint64_t last = static_cast<uint64_t>(end - 1) / SQOF_BLOCK;
  if (last >= c->data->nblocks_sqofvfile) return nullptr;
  for (uint64_t b = static_cast<uint64_t>(pos) / SQOF_BLOCK; b <= last; ++b)
    if (cached(c->set, c->data, static_cast<uint32_t>(b))) return nullptr;
  // The size is asked again only for blocks that left the block cache since
  // the last time: the newest records are still there.
  if (end > c->dsize) {
    struct stat st;
    if (os_fstat(c->data->file_sqofvfile->fd_sqoffile, &st) != 0) return nullptr;
    c->dsize = st.st_size;
    if (end > c->dsize) return nullptr;
  }
  return c->dmap + pos;
}

}  // namespace qo::datacache

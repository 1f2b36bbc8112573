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
//
// The index file's mapping is writable where the file system can allocate
// the file's extent ahead (fallocate): pages are then read and changed in
// place and the page cache is not used at all, so a random store neither
// copies a block in nor writes one out, and the kernel's page cache holds
// the file's pages as it does for the read-only mapping.  A store through a
// mapping into bytes the file does not hold, or into a hole the file
// system cannot fill, would fault (SIGBUS) instead of failing; so no byte
// of the mapping is touched past the extent allocated so far, and a store
// allocates what it may need before it changes anything (store_row): a
// disk too full for it fails the store as a failed write would, with
// nothing changed.  The extent grows in large steps, and makes the file
// larger than its pages; settle_index cuts it back where a reader around
// the cache may look.  Where the extent cannot be allocated at creation
// (a file system without fallocate), or the mapping cannot be writable,
// the mapping is only read and the page cache works as before.
#include <cerrno>
#include <cstring>

#include "datacache/cache_internal.h"
#include "platform/os.h"

namespace qo::datacache {
namespace {

uint8_t *map_file(const sqofvfile *vf, int prot) {
  if (!vf || !vf->file_sqofvfile) return nullptr;
  void *p = os_mmap(nullptr, kMapBytes, prot, MAP_SHARED, vf->file_sqofvfile->fd_sqoffile, 0);
  if (p == MAP_FAILED || p == nullptr) return nullptr;
  return static_cast<uint8_t *>(p);
}

// The extent is allocated ahead by a quarter of what the file holds, at
// least this much, so a growing index asks the file system rarely.
constexpr int64_t kReserveStep = int64_t{1} << 20;

// Allocates the index file's extent up to at least `end` bytes (the file's
// size becomes at least that); false with nothing changed when it cannot.
bool allocate(qodccache *c, int64_t end) {
  int64_t want = end + (end / 4 > kReserveStep ? end / 4 : kReserveStep);
  want = (want + kReserveStep - 1) / kReserveStep * kReserveStep;
  if (want > static_cast<int64_t>(kMapBytes)) want = static_cast<int64_t>(kMapBytes);
  if (want < end) return false;
  const int fd = c->index->file_sqofvfile->fd_sqoffile;
  int rc;
  do {
    rc = os_fallocate(fd, 0, c->ireserved, want - c->ireserved);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  c->ireserved = want;
  return true;
}

// Whether the set holds block b of vf: the chain of a block is block mod n.
bool cached(const sqofset *set, const sqofvfile *vf, uint32_t b) {
  for (const sqofbuf *x = set->hash_sqofset[b % set->nbufs_sqofset]; x; x = x->link_sqofbuf)
    if (x->owner_sqofbuf == vf && x->block_sqofbuf == b) return true;
  return false;
}

}  // namespace

uint32_t map_files(qodccache *c) {
  c->dmap = map_file(c->data, PROT_READ);
  c->iw = map_file(c->index, PROT_READ | PROT_WRITE);
  c->imap = c->iw ? c->iw : map_file(c->index, PROT_READ);
  c->ireserved = 0;
  if (c->iw && !allocate(c, c->iend)) c->iw = nullptr;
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
  c->iw = nullptr;
  memory::hook_free(c->rctx, c->checked);
  c->checked = nullptr;
}

uint32_t reserve_index(qodccache *c, int64_t end) {
  if (!c->iw || end <= c->ireserved) return 0;
  return allocate(c, end) ? 0 : push(c->ctx, SQOF_WRITEERR);
}

uint32_t settle_index(qodccache *c) {
  if (!c->iw) return 0;
  const int64_t blocks = (int64_t{c->iend} + SQOF_BLOCK - 1) / SQOF_BLOCK;
  // The block cache may hold blocks a reader took before the mapping
  // changed them; it never holds a newer copy (nothing writes the index
  // through it in this mode).
  if (const uint32_t rc = sqofbdclear(c->ctx, c->set, c->index)) return rc;
  c->index->nblocks_sqofvfile = static_cast<uint32_t>(blocks);
  // Only ever shortened: bytes past the extent stay out of the file.
  if (c->ireserved <= blocks * SQOF_BLOCK) return 0;
  if (os_ftruncate(c->index->file_sqofvfile->fd_sqoffile, blocks * SQOF_BLOCK) != 0)
    return push(c->ctx, SQOF_WRITEERR);
  c->ireserved = blocks * SQOF_BLOCK;
  return 0;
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

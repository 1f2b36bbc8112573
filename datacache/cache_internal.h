// The data cache's own records and the helpers its files share.
//
// The public header leaves the cache, its threads and the cursors' position
// state opaque; they are laid out here.  Everything on disk is little-endian
// and read and written through the byte helpers below, so the page and
// record formats do not depend on the host.  Files of this folder:
//   keys.cpp          key parts, packed keys, ordering and change detection
//   pages.cpp         page reads, writes and checks; the entry operations
//   random_index.cpp  nested B-trees: insertion with splits, the walks
//   sequential_index.cpp  group lists in arrival order
//   break_index.cpp   group boundaries found while reading
//   record_file.cpp   records, long values, saved value locations
//   blobs.cpp         blobs by position and by key
//   cache.cpp         creation, destruction, storing rows
//   cursors.cpp       cursors and the reads through them
//   long_transfer.cpp the piecewise transfer of a stored long value
#ifndef QO_DATACACHE_CACHE_INTERNAL_H_
#define QO_DATACACHE_CACHE_INTERNAL_H_

#include <bit>
#include <cstdint>
#include <cstring>

#include "frame/push.h"
#include "memory/hooks.h"
#include "qodc.h"
#include "qox.h"
#include "qoxer.h"
#include "sqof.h"

// One thread (result set) of a cache.
struct qodcthd {
  int32_t first;       // first record in storage order, -1 none
  int32_t last;        // last record in storage order, -1 none
  uint16_t ncol;
  uint16_t nidx;
  uint16_t nslot;      // chain slots per record: sum of (levels + 1)
  uint16_t *depth;     // per index: the current record's depth
  qodcidx *idx;
  uint8_t hdr[QODC_RECHDR];  // header of the record read or stored last
  uint32_t rowlen;
  int32_t *chain;      // nslot chain slots of the current record
  qodccol **col;
  uint32_t blob;       // 1 once a blob was stored through the thread
  int32_t nrec;        // records stored
  uint32_t maxrec;     // sum over the columns of (maxlen + extra + 5)
  uint32_t fixed;      // 1: the column part moves in one piece
  uint32_t haslong;    // 1: a column is long
};

// Position state of an indexed cursor.  The two words and the pointer pair
// belong to the index kind: a break index keeps its last record read and
// next record, a sequential index its working key and per-level arrays.
struct qodcpos {
  int32_t first;       // first record of the positioned chain or group, -1 none
  int32_t word1;
  int32_t word2;
  void *ptr1;
  void *ptr2;
  uint16_t nlvl;
};

// A bounded cache of index pages in front of the index file.  Slots hold
// whole blocks of the file (SQOF_BLOCK bytes, block-aligned), written back
// whole when a block leaves it; a clock chooses the block to let go once
// every slot is in use.  It is the index file's only road to the disk: its
// blocks move with sqofbread and sqofbwrite, never through the caller's
// block cache, so they are not copied twice and never crowd out the data
// file's blocks there.
struct qodcpcache {
  uint32_t nslots;
  uint32_t disk;       // blocks of the index file written to it (whole) so far
  uint8_t **chunk;     // nchunks areas of block memory, each made on first use
  uint32_t nchunks;
  uint32_t used;       // slots handed out so far; the clock runs once all are
  int32_t *pos;        // per slot: the block's number in the index file, -1 free
  uint8_t *flags;      // per slot: 1 dirty, 2 referenced, 4 pinned by the access under way
  int32_t *next;       // per slot: next slot of its hash chain
  int32_t *head;       // nbuckets chains
  uint32_t nbuckets;   // a power of two
  uint32_t hand;
};

// Where the last store into one tree of an index level ended.
struct qodcleafhint {
  static constexpr uint16_t kPath = 72;  // deeper than any tree a descent accepts
  const qodcidx *idx;  // null: unused
  int32_t root;        // the tree's root
  int32_t leaf;        // the leaf that took or held the key, -1 none
  uint16_t level;
  // The leaf's ancestors, root first (npath of them; none when the root is
  // the leaf), kept as splits change them; valid only when `path` is 1.
  uint16_t path;
  uint16_t npath;
  int32_t up[kPath];
  // Above an index's last level: the packed value (memolen bytes, 0 none)
  // whose entry the last store found or made, and the next level's root
  // that entry names.
  static constexpr uint16_t kMemo = 64;
  uint16_t memolen;
  int32_t next;
  uint8_t memo[kMemo];
};

struct qodccache {
  qoxctx *ctx;         // allocations and errors
  qoxctx *rctx;        // releases
  sqofset *set;        // the block cache of both files
  sqofvfile *data;
  sqofvfile *index;
  int32_t dend;        // data end: where the next record or blob goes
  int32_t iend;        // index end: where the next page goes
  qodcthd *thd;
  uint8_t *bufa;       // current page of every tree operation
  uint8_t *bufb;       // scratch of splits and removals
  uint16_t nthd;
  uint16_t pgsize;     // the largest page size of all levels, at least 512
  qodccurs *curs;      // open cursors
  uint8_t *rec;        // record buffer of fixed records
  uint32_t recsz;
  uint8_t *bufc;       // a new next-level root or a sibling being relinked
  uint8_t *bufk;       // the packed key being entered
  int64_t limit;       // the largest byte count either file may reach
  qodcpcache *pages;   // the page cache; made before the first page is written
  uint8_t *memo;       // kMemoBytes: the bytes of the last short read
  int64_t memopos;     // where they lie in the data file
  uint32_t memolen;    // how many; 0 none (every data write empties it)
  const uint8_t *dmap; // read-only shared mapping of the data file, or null
  const uint8_t *imap; // of the index file, or null
  int64_t dsize;       // bytes of the data file known to be in it (last fstat)
  uint64_t *checked;   // one bit per kUnit bytes of the index file: the page
                       // starting there passed its entry checks since it was
                       // last written
  qodcleafhint hints[8];  // per index level, by hint_slot
  uint64_t hinted;        // stores that went straight to a hinted leaf
  uint8_t *iw;         // imap, writable: index pages are read and changed in
                       // it, the page cache unused; null when they take the
                       // page cache (file_maps.cpp)
  int64_t ireserved;   // with iw: bytes of the index file whose extent is
                       // allocated, so a store through iw below them is safe
  // The headers of the two records written last, as the data file holds
  // them, so that linking a record to its predecessor need not read the
  // predecessor's back (a store writes its own record before the link);
  // headat is a header's position + 1 (0: none), headnext the slot the next
  // record takes.  A data write over a kept header drops it.
  uint8_t head[2][QODC_RECHDR];
  int64_t headat[2];
  uint32_t headnext;
};

namespace qo::datacache {

inline uint32_t hint_slot(const qodcidx *idx, uint16_t level) {
  return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(idx) >> 4) + level) & 7u;
}

// Pushes QODC_NOMEM on top of what a failed hook pushed and returns the
// newest code: the cache's callers read "out of memory" in its own family.
inline uint32_t nomem(qoxctx *ctx) {
  if (qoxercode(ctx) != QODC_NOMEM) qoxer0push(ctx, QODC_NOMEM);
  return qoxercode(ctx);
}

// A view of an index whose level base is 0, for the change detections and
// value copies, which take level numbers relative to the base: the
// sequential and break indexes number their levels from 0.
inline qodcidx level_view(const qodcidx *idx) {
  qodcidx v{};
  v.base_qodcidx = 0;
  v.nlvl_qodcidx = idx->nlvl_qodcidx;
  return v;
}

inline constexpr int64_t kFileLimit = 2147483647;
inline constexpr uint32_t kMaxPage = 65280;
// Bytes of index pages a cache keeps in memory at most.  The index of a
// million short keys takes some 80 MB in small pages; a few MB would make
// nearly every random store and lookup go to the file.
inline constexpr uint32_t kPageCacheBytes = 32u << 20;

// The largest data-file read that the memo keeps (records of short rows,
// their prefixes, values), and the most bytes one such read takes ahead
// for a walk in storage order.
inline constexpr uint32_t kDirectBytes = 1024;
inline constexpr uint32_t kMemoBytes = 16384;

// Little-endian fields.
inline uint16_t get16(const uint8_t *p, uint32_t off) {
  uint16_t v;
  std::memcpy(&v, p + off, 2);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
  return v;
}
inline uint32_t get32(const uint8_t *p, uint32_t off) {
  uint32_t v;
  std::memcpy(&v, p + off, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
inline int32_t gets32(const uint8_t *p, uint32_t off) { return static_cast<int32_t>(get32(p, off)); }
inline void put16(uint8_t *p, uint32_t off, uint16_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
  std::memcpy(p + off, &v, 2);
}
inline void put32(uint8_t *p, uint32_t off, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p + off, &v, 4);
}
inline void puts32(uint8_t *p, uint32_t off, int32_t v) { put32(p, off, static_cast<uint32_t>(v)); }

// Page header offsets.
namespace pg {
inline constexpr uint32_t kKind = 0, kPos = 4, kLsib = 8, kRsib = 12, kCount = 16, kSize = 20,
                          kFree = 22, kEntries = 24, kRoom = 26, kCap = 28, kParts = 30,
                          kLevel = 32, kLast = 36, kParent = 40, kTag = 44, kLeaf = 48,
                          kLeft = 52;
inline uint32_t slot(uint32_t i) { return QODC_PAGEHDR + QODC_SLOT * i; }
inline uint16_t entries(const uint8_t *p) { return get16(p, kEntries); }
inline uint16_t size(const uint8_t *p) { return get16(p, kSize); }
inline int32_t word(const uint8_t *p, uint32_t i, uint32_t w) { return gets32(p, slot(i) + w); }
inline void set_word(uint8_t *p, uint32_t i, uint32_t w, int32_t v) { puts32(p, slot(i) + w, v); }
inline const uint8_t *key(const uint8_t *p, uint32_t i) { return p + get16(p, slot(i) + 16); }
}  // namespace pg

// ---- keys.cpp ----

// The first part of the key at or past `level` (parts are ordered by level)
// and the count of parts whose level equals it.
struct LevelParts {
  uint16_t first;
  uint16_t n;
};
// Inline: every search, packing and comparison asks for it.
inline LevelParts level_parts(const qodckey *key, uint16_t level) {
  LevelParts lp{0, 0};
  if (!key || !key->bva_qodckey) return lp;
  uint16_t i = 0;
  const uint16_t n = key->numbva_qodckey;
  while (i < n && key->bva_qodckey[i].level_qodcbva < level) ++i;
  lp.first = i;
  while (i < n && key->bva_qodckey[i].level_qodcbva == level) {
    ++i;
    ++lp.n;
  }
  return lp;
}
// Size of a packed key of the level computed from the key's parts.
uint32_t packed_size(const qodckey *key, uint16_t level);
// Size of a stored packed key of n parts from its descriptors; 0 when the
// descriptors pass `room` bytes.  Inline: every page check runs it per entry.
inline uint32_t stored_size(const uint8_t *flk, uint16_t n, uint32_t room) {
  if (n == 0) return 0;
  if (uint64_t{n} * 8 > room) return 0;
  uint64_t sum = 0;
  for (uint16_t j = 0; j < n; ++j) sum += 8 + uint64_t{get32(flk, 8u * j)};
  sum = (sum + 3) & ~uint64_t{3};
  return sum > room ? 0 : static_cast<uint32_t>(sum);
}
// Writes the packed key of the level; QODC_NOBUF when a present part has no
// value buffer.
uint32_t pack(qodccache *c, const qodckey *key, uint16_t level, uint8_t *out);
// Orders the key's level parts against a packed key of n parts.
uint32_t compare(qodccache *c, const qodckey *key, uint16_t level, uint16_t n, const uint8_t *flk,
                 int *result);
// A new deep copy of src, its parts with buffers of maxlen + 1 bytes.
uint32_t copy_key(qodccache *c, const qodckey *src, qodckey **out);
// Copies src into dst, which has src's shape, without allocating.
uint32_t copy_key_into(qodccache *c, const qodckey *src, qodckey *dst);
// When every part of the key's level is a byte value (types 11 and 12, no
// wildcard) with its bytes at hand and the packed key takes at most room
// bytes: packs it into out and returns its size; else returns 0.
uint32_t pack_byte_values(const qodckey *key, uint16_t level, uint8_t *out, uint32_t room);
// True when every part of the key's level is a byte value (types 11 and
// 12, no wildcard) and pack would write exactly the len bytes at flk.
bool packs_as_bytes(const qodckey *key, uint16_t level, const uint8_t *flk, uint32_t len);
// True when the two keys have the same parts over the same columns and levels.
bool same_shape(const qodckey *a, const qodckey *b);
// Frees a key made by copy_key (and the record itself when `release`).
void free_key(qodccache *c, qodckey *key, bool release);
// Bytes a part's value takes in its buffer: none for a NULL, the length
// byte and the number for a length-prefixed number, else its length.
inline uint32_t value_bytes(const qodcbva *p) {
  if (p->valnul_qodcbva == -1) return 0;
  if (p->xovtyp_qodcbva == 2 && p->len_qodcbva == 0)
    return p->val_qodcbva ? 1u + *static_cast<const uint8_t *>(p->val_qodcbva) : 0;
  return p->len_qodcbva;
}
// Copies the parts' values: each part's value buffer receives `len` bytes.
// QODC_TOOLONG when a length passes the part's column maximum.
uint32_t set_part(qodcbva *part, const void *val, uint32_t len, int8_t ind);

// ---- pages.cpp ----

// Reads the page of index level `level` at pos into buf and checks it: its
// own position, its size, its level, its entries and key offsets within
// it, and (when `root`) that it is a tree's root.  QODC_BADPAGE otherwise.
uint32_t read_page(qodccache *c, const qodcidx *idx, uint16_t level, int32_t pos, uint8_t *buf,
                   bool root);
// As read_page, but leaves the page where the page cache holds it and
// stores its address in *out, valid until the next page-cache call; a page
// lying across blocks is copied into spare (of the cache page size).
uint32_t view_page(qodccache *c, const qodcidx *idx, uint16_t level, int32_t pos, uint8_t *spare,
                   bool root, const uint8_t **out);
// Makes the page cache with room for about `bytes` bytes of the index
// file, or for about `pages` pages of the largest size when pages is
// non-zero; never fewer blocks than the largest page may lie across.
uint32_t make_page_cache(qodccache *c, uint32_t bytes, uint32_t pages);
void free_page_cache(qodccache *c);
// Reads size bytes at pos through the page cache, unchecked, for readers
// that check a page themselves (the dump).
uint32_t fetch_page(qodccache *c, int32_t pos, uint8_t *buf, uint16_t size);
// Writes every dirty page of the page cache to the index file.
uint32_t flush_pages(qodccache *c);
// Writes the page in buf at its own position.
uint32_t write_page(qodccache *c, const uint8_t *buf);
// The bytes of the page at pos where the page cache holds it, resident,
// marked dirty and ready to be changed in place (as write_page would write
// them), when the page lies in one block; `entries` false when only header
// words outside the entry checks change.  Null with *rc 0 when the page
// must be changed in a copy and written (no page cache, or it lies across
// blocks); null with *rc set when its block could not be made resident.
// The address is valid until the next page-cache call.
uint8_t *edit_page(qodccache *c, int32_t pos, uint16_t size, bool entries, uint32_t *rc);
// Appends the record at rpos to the chain of entry e of the last-level page
// in a (chain slot `slot` of each record) and writes the page.
uint32_t append_to_chain(qodccache *c, qodcthd *t, uint8_t *a, uint32_t e, uint32_t slot,
                         int32_t rpos);
// Binary search of a page: >= 0 the entry equal to the key, else
// -(insertion point + 1).
uint32_t search_page(qodccache *c, const qodckey *key, const uint8_t *page, int *result);
// A key's level prepared for searching pages of that level (with `parts`
// parts), so that a walk through several pages does the preparation once.
// When every compared part is a byte value (types 11 and 12, no wildcard)
// with its bytes at hand, the order of such values is memcmp over the
// shorter length, then the length: a page search needs none of the general
// comparison's setup per entry.
struct KeySearch {
  struct ByteParts {
    static constexpr uint16_t kMax = 8;
    uint16_t n;
    const uint8_t *bytes[kMax];
    uint32_t len[kMax];
    bool null[kMax];
    bool desc[kMax];
  };
  const qodckey *key;
  uint16_t level;
  uint16_t parts;
  bool bytes;     // the byte-value path applies
  bool small;     // one part of 1 to 8 bytes: `number` orders it
  uint64_t number;
  ByteParts bp;
};
// Prepares the key's parts of `level` for pages of `parts` parts; the key
// must not change while the preparation is in use.
void prepare_search(const qodckey *key, uint16_t level, uint16_t parts, KeySearch *ks);
// search_page with a prepared key; a page of another level or part count
// is searched as search_page would search it.
uint32_t search_prepared(qodccache *c, const KeySearch &ks, const uint8_t *page, int *result);
// search_page through the general comparison of every entry, which
// search_page's byte-value path must agree with.
uint32_t search_page_general(qodccache *c, const qodckey *key, const uint8_t *page, int *result);
// Appends an entry to the page: the slot words and the packed key of k bytes.
void append_entry(uint8_t *page, int32_t w0, int32_t w4, int32_t w8, uint32_t w12,
                  const uint8_t *flk, uint32_t k);
// Unpacks entry e's packed key into the parts (the page's part count of them).
uint32_t unpack(qodccache *c, const uint8_t *page, uint32_t e, qodcbva *parts);
// Rebuilds dst as src without entry e.
void rebuild_without(uint8_t *dst, const uint8_t *src, uint32_t e);
// A fresh page of the level at pos, from the level's descriptor.
void new_page(const qodcidx *idx, uint16_t level, int32_t pos, uint8_t *buf);
// Page size of a level of the index.
inline uint16_t level_size(const qodcidx *idx, uint16_t level) {
  return get16(idx->lvl_qodcidx + QODC_PAGEHDR * level, pg::kSize);
}

// ---- file_maps.cpp ----

// Bytes either mapping reserves: the most either file may hold.
inline constexpr uint64_t kMapBytes = uint64_t{kFileLimit} + 1;
// Page positions are sums of page sizes, which are multiples of kUnit.
inline constexpr uint32_t kUnit = 256;
// Maps both files read-only and shared, and makes the entry-check bits; a
// file that cannot be mapped is read through the block cache and the page
// cache as before.  Fails only when the bits cannot be allocated.
uint32_t map_files(qodccache *c);
// Drops the mappings and the bits (before the files close).
void unmap_files(qodccache *c);
// With the writable mapping: makes sure the index file's extent covers its
// first `end` bytes, allocating it ahead in large steps; SQOF_WRITEERR when
// the file system cannot allocate it (as for a failed write; nothing
// changed).  0 at once without the writable mapping or when it is covered.
uint32_t reserve_index(qodccache *c, int64_t end);
inline uint32_t index_room(qodccache *c, int64_t end) {
  return !c->iw || end <= c->ireserved ? 0 : reserve_index(c, end);
}
// With the writable mapping: the index file as a reader around the cache
// (the block cache, a test) expects it: cut back to the blocks under the
// index end, as a flushed page cache leaves it, with the block cache
// holding none of its blocks and knowing their count.
uint32_t settle_index(qodccache *c);
// The data file's bytes [pos, pos + len) where the mapping can give them:
// every block of the range is one the block cache does not hold and below
// the file's block count (so the file holds their only copy, what a read
// of the file would give) and the file holds every byte of it.  Null when
// the read must go through the block cache.
const uint8_t *mapped_data(qodccache *c, int64_t pos, uint32_t len);

// ---- random_index.cpp ----

// Builds the level descriptors of a random index (page-size rule) and the
// template key's level sizes; QODC_KEYSIZE when a level's entry cannot fit.
uint32_t build_levels(qodccache *c, qodcidx *idx);
// Checks a caller's key against the index: every covered level (capped at
// the index's level count) has the index's parts over the same columns.
// Stores the covered level count in *levels.  QODC_TOOLONG otherwise.
uint32_t check_key(qodccache *c, const qodcidx *idx, const qodckey *key, uint16_t *levels);
// Bytes a store of one record may add to the index file at most.
int64_t store_growth(const qodcidx *idx, uint16_t levels);
// Enters the record at rpos into the index over `levels` levels, the key's
// parts refilled from the index's parts at every level.
uint32_t store_keys(qodccache *c, qodcthd *t, qodcidx *idx, uint16_t levels, int32_t rpos);
// Follows the key from the level-0 root: the chain's first record and count.
uint32_t find_chain(qodccache *c, const qodcidx *idx, const qodckey *key, uint32_t mode,
                    int32_t *count, int32_t *record);
// Positions the key at level T in mode M.  *status: -1 not found, -2 no
// next entry, 0 positioned; *first and *count from the last covered level.
uint32_t position(qodccache *c, const qodcidx *idx, qodckey *key, uint16_t T, uint32_t M,
                  int32_t *status, int32_t *first, int32_t *count);
// The first key of every level into the key: *count of its last entry.
uint32_t first_key(qodccache *c, const qodcidx *idx, qodckey *key, int32_t *first,
                   int32_t *count);
// Removes the key at level T; *moved whether it moved to a preceding entry,
// *count the record count of the entry it then designates.
uint32_t remove_key(qodccache *c, const qodcidx *idx, qodckey *key, uint16_t T, uint32_t *moved,
                    int32_t *count);
// The counting walk.
uint32_t count_keys(qodccache *c, const qodcidx *idx, const qodckey *key, uint16_t T,
                    int32_t *count);
// The full scan of the level-0 tree's leaf entries: *found 0 or -1.
uint32_t full_scan(qodccache *c, const qodcidx *idx, const qodckey *key, int32_t *found);
// Points the last-level entry of the key's complete key at pos (first and
// last record), for a keyed blob that moved.
uint32_t repoint_chain(qodccache *c, const qodcidx *idx, const qodckey *key, int32_t pos);
// The index whose level-0 root is at pos, or null.
qodcidx *index_of_root(qodccache *c, int32_t pos);

// ---- record_file.cpp ----

uint32_t data_read(qodccache *c, int64_t pos, void *buf, uint32_t len);
uint32_t data_write(qodccache *c, int64_t pos, const void *buf, uint32_t len);
// Logical length of the thread's current row as a record.
uint64_t record_length(const qodcthd *t);
// Writes the thread's current row at pos, without linking it to the
// thread's storage order.
uint32_t write_record(qodccache *c, qodcthd *t, int32_t pos);
// Links the record at pos after the thread's last record.
uint32_t link_record(qodccache *c, qodcthd *t, int32_t pos);
// Reads only the 16-byte header, chain array and depth array.
uint32_t read_record_head(qodccache *c, qodcthd *t, int32_t pos);
// Moves a long value between the data file and the long-value library.
uint32_t long_to_file(qodccache *c, qodccol *col, int64_t pos, uint32_t len);
uint32_t long_from_file(qodccache *c, qodccol *col, int64_t pos, uint32_t len);

// ---- cache.cpp ----

// The thread, or null after pushing QODC_MISSING.
qodcthd *thread_of(qodccache *c, uint16_t thread);
// Stores the thread's current row with the given depths; rpos is where the
// record goes (the data end for an ordinary store).
uint32_t store_row(qodccache *c, uint16_t thread, const uint16_t *depths, bool write,
                   int32_t rpos, int32_t *pos);

// ---- cursors.cpp ----

uint32_t new_cursor(qodccache *c, const qodckey *key, uint16_t thread, int16_t index,
                    int32_t start, int32_t next, qodccurs **out);
void destroy_cursor(qodccache *c, qodccurs *cur);

// ---- sequential_index.cpp ----

// What a sequential index keeps beyond the common fields (ext_qodcidx).
struct SeqIndex {
  qodckey *first;   // the very first row's values
  qodckey *last;    // the last row's values, for the change level
  int32_t *arrays;  // the four per-level arrays below, in one block
  int32_t *fpage;   // per level: the first group's page and entry
  int32_t *fentry;
  int32_t *cpage;   // per level: the newest entry's page and entry
  int32_t *centry;
};
uint32_t seq_build(qodccache *c, qodcidx *idx);
void seq_free(qodccache *c, qodcidx *idx);
// Bytes a store may add to the index file at most.
int64_t seq_growth(const qodcidx *idx);
uint32_t seq_current(qodccache *c, const qodcidx *idx, uint16_t L, int32_t *result);
uint32_t seq_new_list(qodccache *c, qodcidx *idx, uint16_t L);
uint32_t seq_append(qodccache *c, qodcidx *idx, uint16_t L);
// Inserts the row loaded in the index's parts, its record at rpos.
uint32_t seq_store(qodccache *c, qodcthd *t, qodcidx *idx, int32_t rpos);
// Positions the cursor: target level T, start level S, mode M, list head P.
// On status 0 the cursor is reset on the last level's entry.
uint32_t seq_search(qodccache *c, qodccurs *cur, uint16_t T, uint16_t S, uint32_t M, int32_t P,
                    int32_t *status);
// Gives the cursor's state its per-level page and entry arrays, all unset.
uint32_t seq_prepare(qodccache *c, const qodcidx *idx, qodccurs *cur);

// ---- break_index.cpp ----

// What a break index keeps beyond the common fields (ext_qodcidx).
struct BreakIndex {
  qodckey *rec;     // the values of the record the search looks at
  qodcbva **map;    // per thread column: the record key's part over it, or null
  int32_t *colof;   // per record-key part: its thread column, -1 none
};
uint32_t brk_build(qodccache *c, const qodcthd *t, qodcidx *idx);
void brk_free(qodccache *c, qodcidx *idx);
// The break search at level L in mode M; on status 0 the cursor is reset
// on the record found.
uint32_t brk_search(qodccache *c, qodccurs *cur, uint16_t L, uint32_t M, int32_t *status);
// Whether the loaded row's values differ from the key on levels 0..L.
uint32_t brk_changed(qodccache *c, const qodcidx *idx, const qodckey *key, uint16_t L,
                     bool *changed);

// Whether a file may grow to end + add bytes.
inline bool fits(const qodccache *c, int64_t end, int64_t add) { return end + add <= c->limit; }

}  // namespace qo::datacache

#endif  // QO_DATACACHE_CACHE_INTERNAL_H_

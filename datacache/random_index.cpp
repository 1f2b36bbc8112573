// The random index: a tree of B-trees in the index file.
//
// Level 0 has one B-tree of the distinct level-0 values; each leaf entry of
// a level that is not the last names the root of the next level's tree for
// its value (slot word 8), and the leaf entries of the last level hold the
// chain of records with the complete key (first, last, count).  Pages are
// appended and never reclaimed; roots never move.
//
// Every walk reads its pages with the index's own page sizes and checks
// each page (read_page); a caller's key is checked against the index's
// parts first (check_key).  Insertion follows four rules that keep the
// trees sound:
//  - the next level's root handed down from a level is word 8 of the leaf
//    entry found or made there, whatever separators and splits happen above;
//  - a new next-level root is built in a buffer of its own (bufc), written
//    before the entry that names it;
//  - a split reserves its new pages at the index end before anything is
//    entered, so a root made meanwhile lands after them;
//  - a split cuts by entry count when the half taking the new entry has
//    room, else at the nearest cut where both halves fit.
#include <cstring>
#include <initializer_list>

#include "datacache/cache_internal.h"

namespace qo::datacache {
namespace {

bool is_leaf(const uint8_t *p) { return get32(p, pg::kLeaf) != 0; }
uint16_t entry_size(const uint8_t *p, uint32_t e) {
  const uint32_t off = get16(p, pg::slot(e) + 16);
  const uint16_t parts = get16(p, pg::kParts);
  return static_cast<uint16_t>((parts ? stored_size(p + off, parts, pg::size(p) - off) : 0) +
                               QODC_SLOT);
}

// Bound on page steps along a sibling chain: no chain is longer than the
// pages the file can hold, so a damaged chain cannot loop for ever.
int64_t step_bound(const qodccache *c) { return c->iend / 256 + 2; }

// Reads the tree root at pos into buf and descends by the key to the leaf;
// *r is the leaf's search result.
// The pages above the leaf are only looked at where the page cache holds
// them; the leaf is copied into buf.
uint32_t find_leaf(qodccache *c, const qodcidx *idx, uint16_t L, const qodckey *key, int32_t pos,
                   uint8_t *buf, int *r) {
  const uint8_t *p = nullptr;
  uint32_t rc = view_page(c, idx, L, pos, buf, true, &p);
  KeySearch ks;
  prepare_search(key, L, idx->nparts_qodcidx[L], &ks);
  for (int64_t steps = 0; !rc; ++steps) {
    rc = search_prepared(c, ks, p, r);
    if (rc) return rc;
    if (is_leaf(p)) {
      if (p != buf) std::memcpy(buf, p, pg::size(p));
      return 0;
    }
    if (steps > step_bound(c)) return push(c->ctx, QODC_BADPAGE);
    const int d = *r >= 0 ? *r : -(*r + 2);
    const int32_t child = d < 0 ? gets32(p, pg::kLeft) : pg::word(p, d, 0);
    rc = view_page(c, idx, L, child, buf, false, &p);
  }
  return rc;
}

// Reads the tree root at pos, descends through leftmost children and moves
// right past empty leaves; the leaf reached is copied into buf.  *found is
// false when the tree holds no entry.
uint32_t first_leaf(qodccache *c, const qodcidx *idx, uint16_t L, int32_t pos, uint8_t *buf,
                    bool *found) {
  *found = false;
  const uint8_t *p = nullptr;
  uint32_t rc = view_page(c, idx, L, pos, buf, true, &p);
  int64_t steps = 0;
  while (!rc && !is_leaf(p)) {
    if (++steps > step_bound(c)) return push(c->ctx, QODC_BADPAGE);
    rc = view_page(c, idx, L, gets32(p, pg::kLeft), buf, false, &p);
  }
  while (!rc && pg::entries(p) == 0) {
    const int32_t right = gets32(p, pg::kRsib);
    if (right <= 0) break;
    if (++steps > step_bound(c)) return push(c->ctx, QODC_BADPAGE);
    rc = view_page(c, idx, L, right, buf, false, &p);
  }
  if (rc) return rc;
  if (p != buf) std::memcpy(buf, p, pg::size(p));
  if (pg::entries(buf) > 0) *found = true;
  return 0;
}

void clear_from(qodckey *key, uint16_t L) {
  for (uint16_t k = level_parts(key, L).first; k < key->numbva_qodckey; ++k)
    key->bva_qodckey[k].set_qodcbva = 0;
}

uint32_t unpack_into(qodccache *c, const uint8_t *page, uint32_t e, qodckey *key, uint16_t L) {
  const LevelParts lp = level_parts(key, L);
  if (lp.n != get16(page, pg::kParts)) return push(c->ctx, QODC_BADPAGE);
  return unpack(c, page, e, key->bva_qodckey + lp.first);
}

// Makes an empty root page of level L at the index end, written from bufc.
uint32_t make_root(qodccache *c, const qodcidx *idx, uint16_t L, int32_t *pos) {
  *pos = c->iend;
  c->iend += level_size(idx, L);
  new_page(idx, L, *pos, c->bufc);
  return write_page(c, c->bufc);
}

struct Insert {
  qodccache *c;
  qodcthd *t;
  const qodcidx *idx;
  qodckey *key;
  uint16_t L;
  int32_t rpos;
  int32_t nextroot;
  // True when A must hold the starting page again when the insertion ends
  // (the page a caller of qodckins handed in).  A store only needs the page
  // back where a split below adds an entry to it, and reads the root again
  // itself for its key count.
  bool restore;
  // The leaf that took the key or holds it, for the next store's hint.
  int32_t leaf = -1;
  // The leaf's ancestors, root first: those the descent passed, changed as
  // splits move the leaf or one of them to a new page or add a root level.
  // `at` is the depth of the page insert_at works on (the leaf's is npath);
  // `right` tells the level above that the page below that holds the leaf
  // now is the split's new right half.
  uint16_t npath = 0;
  uint16_t at = 0;
  bool path = true;
  bool right = false;
  int32_t *up = nullptr;  // qodcleafhint::kPath places: the hint's own
  // Packed size of the key's level parts and the key prepared for page
  // searches; 0 and false when not known (a split puts its separator into
  // the key).
  uint32_t ksize = 0;
  bool searchable = false;
  KeySearch *ks = nullptr;  // the caller's room for the preparation
};

uint32_t key_size(Insert &in) {
  if (!in.ksize) in.ksize = packed_size(in.key, in.L);
  return in.ksize;
}

uint32_t search(Insert &in, const uint8_t *page, int *r) {
  if (!in.searchable) {
    prepare_search(in.key, in.L, in.idx->nparts_qodcidx[in.L], in.ks);
    in.searchable = true;
  }
  return search_prepared(in.c, *in.ks, page, r);
}

// After page P at depth in.at split into the halves at lpos and rpos (the
// first cut entries of the merged sequence on the left), where the leaf of
// the insertion lies: the leaf itself when P is the leaf, else the page
// below P that holds it, the new entry's child (merged index i) when it
// went right there, else the child before it.  A root keeps its position
// and becomes the parent of both halves: the path gains a level.
void follow_split(Insert &in, bool leaf, bool root, uint32_t i, uint32_t cut, int32_t ppos,
                  int32_t lpos, int32_t rpos) {
  const int64_t m = leaf || in.right ? int64_t{i} : int64_t{i} - 1;
  const bool right = m >= int64_t{cut};
  const int32_t half = right ? rpos : lpos;
  if (leaf) in.leaf = half;
  in.right = right;
  if (!in.path) return;
  if (root) {
    if (in.at != 0 || in.npath + 1u > qodcleafhint::kPath) {
      in.path = false;
      return;
    }
    std::memmove(in.up + 2, in.up + 1, sizeof(int32_t) * (in.npath > 0 ? in.npath - 1u : 0u));
    if (in.npath == 0) in.up[0] = ppos;
    if (!leaf) in.up[1] = half;
    ++in.npath;
  } else if (!leaf) {
    in.up[in.at] = half;
  }
}

// Sizes of the merged sequence of old entries with the new one at i.
uint32_t merged_size(const uint8_t *b, uint32_t i, uint32_t k, uint32_t from, uint32_t to) {
  uint32_t sum = 0;
  for (uint32_t m = from; m < to; ++m) {
    if (m == i)
      sum += k + QODC_SLOT;
    else
      sum += entry_size(b, m < i ? m : m - 1);
  }
  return sum;
}

void append_merged(uint8_t *dst, const uint8_t *b, uint32_t i, const uint32_t w[4],
                   const uint8_t *flk, uint32_t k, uint32_t from, uint32_t to) {
  for (uint32_t m = from; m < to; ++m) {
    if (m == i) {
      append_entry(dst, static_cast<int32_t>(w[0]), static_cast<int32_t>(w[1]),
                   static_cast<int32_t>(w[2]), w[3], flk, k);
    } else {
      const uint32_t e = m < i ? m : m - 1;
      append_entry(dst, pg::word(b, e, 0), pg::word(b, e, 4), pg::word(b, e, 8),
                   get32(b, pg::slot(e) + 12), pg::key(b, e), entry_size(b, e) - QODC_SLOT);
    }
  }
}

void reset_page(uint8_t *p) {
  put16(p, pg::kEntries, 0);
  put16(p, pg::kFree, static_cast<uint16_t>(pg::size(p) - QODC_PAGEHDR));
}

// Puts a new entry at slot i of page a, which has room for it: its packed
// key (k bytes) at the low end of the key area, its four words w, and the
// slots from i on moved up one.  Appending the key and then moving the
// slots gives the same key area layout as any other order.
void place_entry(uint8_t *a, uint32_t i, const uint8_t *key, uint32_t k, const uint32_t w[4]) {
  const uint16_t n = pg::entries(a);
  std::memmove(a + pg::slot(i + 1), a + pg::slot(i), QODC_SLOT * (n - i));
  const uint16_t free = static_cast<uint16_t>(get16(a, pg::kFree) - (k + QODC_SLOT));
  put16(a, pg::kEntries, static_cast<uint16_t>(n + 1));
  put16(a, pg::kFree, free);
  const uint32_t off = pg::slot(n + 1u) + free;
  std::memcpy(a + off, key, k);
  pg::set_word(a, i, 0, static_cast<int32_t>(w[0]));
  pg::set_word(a, i, 4, static_cast<int32_t>(w[1]));
  pg::set_word(a, i, 8, static_cast<int32_t>(w[2]));
  put32(a, pg::slot(i) + 12, w[3]);
  put16(a, pg::slot(i) + 16, static_cast<uint16_t>(off));
  put16(a, pg::slot(i) + 18, 0);
}

// Enters the key's parts of level L at position i of the page in A, with
// `child` as word 0 when the page is internal.  Splits a full page.
uint32_t insert_at(Insert &in, uint32_t i, int32_t child, int32_t *newchild, int *status) {
  qodccache *c = in.c;
  uint8_t *a = c->bufa;
  const uint16_t L = in.L;
  const bool leaf = is_leaf(a);
  const bool last = L + 1u == in.idx->nlvl_qodcidx;
  const uint32_t k = key_size(in);
  if (k + QODC_SLOT + QODC_PAGEHDR > uint32_t{pg::size(a)}) return push(c->ctx, QODC_KEYSIZE);
  uint32_t rc = pack(c, in.key, L, c->bufk);
  if (rc) return rc;
  uint32_t w[4];
  if (!leaf) {
    w[0] = static_cast<uint32_t>(child);
    w[1] = w[2] = UINT32_MAX;
    w[3] = 0;
  } else {
    w[0] = w[1] = static_cast<uint32_t>(in.rpos);
    w[2] = UINT32_MAX;
    w[3] = last ? 1 : 0;
  }
  const uint16_t size = pg::size(a), n = pg::entries(a);
  const bool needs_root = leaf && !last;

  if (get16(a, pg::kFree) >= k + QODC_SLOT) {
    if (needs_root) {
      int32_t root;
      rc = make_root(c, in.idx, static_cast<uint16_t>(L + 1), &root);
      if (rc) return rc;
      w[2] = static_cast<uint32_t>(root);
    }
    place_entry(a, i, c->bufk, k, w);
    rc = write_page(c, a);
    if (rc) return rc;
    if (leaf) in.nextroot = static_cast<int32_t>(w[2]);
    *status = -1;
    return 0;
  }

  // Split.  Choose the cut among the n + 1 entries of the merged sequence.
  uint8_t *b = c->bufb;
  if (!b) return push(c->ctx, QODC_MISSING);
  std::memcpy(b, a, size);
  uint8_t head[QODC_PAGEHDR];  // the page's own header: B is scratch again below
  std::memcpy(head, a, QODC_PAGEHDR);
  const uint32_t room = size - QODC_PAGEHDR;
  const uint32_t h = n / 2;
  const int64_t preferred = h + (i <= h ? 1 : 0);
  int64_t cut = -1;
  for (int64_t d = 0; d <= n && cut < 0; ++d) {
    for (int64_t cand : {preferred - d, preferred + d}) {
      if (cand < 1 || cand > n) continue;
      const auto cc = static_cast<uint32_t>(cand);
      if (merged_size(b, i, k, 0, cc) <= room && merged_size(b, i, k, cc, n + 1u) <= room) {
        cut = cand;
        break;
      }
    }
  }
  if (cut < 0) return push(c->ctx, QODC_KEYSIZE);
  const auto cc = static_cast<uint32_t>(cut);
  const int32_t ppos = gets32(b, pg::kPos), prsib = gets32(b, pg::kRsib);
  const int32_t pparent = gets32(b, pg::kParent), pleft = gets32(b, pg::kLeft);
  const bool root = pparent == -1;
  int32_t lpos, rpos;
  if (root) {
    lpos = c->iend;
    rpos = c->iend + size;
    c->iend += 2 * size;
  } else {
    lpos = ppos;
    rpos = c->iend;
    c->iend += size;
  }
  if (needs_root) {
    int32_t nr;
    rc = make_root(c, in.idx, static_cast<uint16_t>(L + 1), &nr);
    if (rc) return rc;
    w[2] = static_cast<uint32_t>(nr);
  }
  // Left half.
  reset_page(a);
  puts32(a, pg::kPos, lpos);
  puts32(a, pg::kCount, 0);
  if (root) {
    puts32(a, pg::kLsib, -1);
    puts32(a, pg::kParent, ppos);
  }
  puts32(a, pg::kRsib, rpos);
  puts32(a, pg::kLeft, leaf ? -1 : pleft);
  append_merged(a, b, i, w, c->bufk, k, 0, cc);
  rc = write_page(c, a);
  if (rc) return rc;
  // Right half.
  reset_page(a);
  puts32(a, pg::kPos, rpos);
  puts32(a, pg::kLsib, lpos);
  puts32(a, pg::kRsib, root ? -1 : prsib);
  puts32(a, pg::kParent, root ? ppos : pparent);
  put32(a, pg::kCount, 0);
  puts32(a, pg::kLeft, -1);
  append_merged(a, b, i, w, c->bufk, k, cc, n + 1u);
  follow_split(in, leaf, root, i, cc, ppos, lpos, rpos);
  rc = unpack_into(c, a, 0, in.key, L);
  in.ksize = 0;
  in.searchable = false;
  if (rc) return rc;
  if (!leaf) {
    const int32_t sepchild = pg::word(a, 0, 0);
    rebuild_without(b, a, 0);
    std::memcpy(a, b, size);
    puts32(a, pg::kLeft, sepchild);
  }
  rc = write_page(c, a);
  if (rc) return rc;
  if (leaf) in.nextroot = static_cast<int32_t>(w[2]);
  if (!root) {
    if (prsib >= 0) {
      rc = read_page(c, in.idx, L, prsib, c->bufc, false);
      if (rc) return rc;
      puts32(c->bufc, pg::kLsib, rpos);
      rc = write_page(c, c->bufc);
      if (rc) return rc;
    }
    *newchild = rpos;
    *status = -2;
    return 0;
  }
  // The root keeps its position and becomes the parent of both halves.
  const uint32_t keys = get32(head, pg::kCount);
  std::memcpy(a, head, QODC_PAGEHDR);
  reset_page(a);
  puts32(a, pg::kLsib, -1);
  puts32(a, pg::kRsib, -1);
  puts32(a, pg::kParent, -1);
  put32(a, pg::kLeaf, 0);
  puts32(a, pg::kLeft, lpos);
  put32(a, pg::kCount, keys);
  const uint32_t ks = key_size(in);
  rc = pack(c, in.key, L, c->bufk);
  if (rc) return rc;
  append_entry(a, rpos, -1, -1, 0, c->bufk, ks);
  rc = write_page(c, a);
  if (rc) return rc;
  *status = -2;
  return 0;
}

// insert_at's insertion without a split, into a leaf changed where the page
// cache holds it instead of in A and written back: the same bytes, two
// copies of the page fewer.  *done false: nothing changed (no room, the
// page is not in one block, or a caller of qodckins wants the page in A).
uint32_t insert_leaf_in_place(Insert &in, int32_t pos, const uint8_t *view, uint32_t i,
                              int *status, bool *done) {
  qodccache *c = in.c;
  *done = false;
  const uint16_t size = pg::size(view);
  const uint32_t k = key_size(in);
  if (in.restore || (!c->pages && !c->iw) || k + QODC_SLOT + QODC_PAGEHDR > size ||
      get16(view, pg::kFree) < k + QODC_SLOT ||
      (!c->iw && static_cast<uint32_t>(pos) / SQOF_BLOCK !=
                     (static_cast<uint32_t>(pos) + size - 1) / SQOF_BLOCK))
    return 0;
  uint32_t rc = pack(c, in.key, in.L, c->bufk);
  if (rc) return rc;
  const bool last = in.L + 1u == in.idx->nlvl_qodcidx;
  uint32_t w2 = UINT32_MAX;
  if (!last) {
    int32_t root;
    rc = make_root(c, in.idx, static_cast<uint16_t>(in.L + 1), &root);
    if (rc) return rc;
    w2 = static_cast<uint32_t>(root);
  }
  // The view may be gone with the root's write: the page is found again.
  uint8_t *a = edit_page(c, pos, size, true, &rc);
  if (!a) return rc ? rc : push(c->ctx, QODC_BADPAGE);
  const uint32_t w[4] = {static_cast<uint32_t>(in.rpos), static_cast<uint32_t>(in.rpos), w2,
                         last ? 1u : 0u};
  place_entry(a, i, c->bufk, k, w);
  in.nextroot = static_cast<int32_t>(w2);
  *status = -1;
  *done = true;
  return 0;
}

// The leaf at pos, whose page is `page` (A, or where the page cache holds
// it) and where the key's search gave r, takes the key: an equal key joins
// its entry's chain at the last level; a new one goes in place when it
// fits, else through insert_at, which splits.
uint32_t insert_into_leaf(Insert &in, int32_t pos, const uint8_t *page, int r, int32_t *newchild,
                          int *status) {
  qodccache *c = in.c;
  in.leaf = pos;
  if (r < 0) {
    bool done;
    const uint32_t rc =
        insert_leaf_in_place(in, pos, page, static_cast<uint32_t>(-(r + 1)), status, &done);
    if (rc || done) return rc;
  }
  if (page != c->bufa) std::memcpy(c->bufa, page, pg::size(page));
  if (r >= 0) {
    if (in.L + 1u == in.idx->nlvl_qodcidx) {
      const uint32_t rc =
          append_to_chain(c, in.t, c->bufa, static_cast<uint32_t>(r),
                          static_cast<uint16_t>(in.idx->base_qodcidx + in.L), in.rpos);
      if (rc) return rc;
    }
    in.nextroot = pg::word(c->bufa, r, 8);
    *status = 0;
    return 0;
  }
  return insert_at(in, static_cast<uint32_t>(-(r + 1)), -1, newchild, status);
}

// Inserts the key's level parts into the subtree whose page (at pos) is
// `page`: A, or where the page cache holds it.  The pages of the descent
// are only looked at; the leaf is copied into A, and a page above it is
// read into A again only when a split below adds an entry to it.
uint32_t insert(Insert &in, int32_t pos, const uint8_t *page, int32_t *newchild, int *status,
                int depth) {
  qodccache *c = in.c;
  if (depth > 64) return push(c->ctx, QODC_BADPAGE);
  int r;
  uint32_t rc = search(in, page, &r);
  if (rc) return rc;
  if (!is_leaf(page)) {
    const int d = r >= 0 ? r : -(r + 2);
    const int32_t child = d < 0 ? gets32(page, pg::kLeft) : pg::word(page, d, 0);
    if (depth < qodcleafhint::kPath)
      in.up[depth] = pos;
    else
      in.path = false;
    const uint8_t *cp = nullptr;
    rc = view_page(c, in.idx, in.L, child, c->bufa, false, &cp);
    if (rc) return rc;
    int32_t sub = -1;
    int st = 0;
    rc = insert(in, child, cp, &sub, &st, depth + 1);
    if (rc) return rc;
    if (st != -2 && !in.restore) {
      *status = st;
      return 0;
    }
    rc = read_page(c, in.idx, in.L, pos, c->bufa, false);
    if (rc) return rc;
    in.at = static_cast<uint16_t>(depth);
    if (st == -2) return insert_at(in, static_cast<uint32_t>(d + 1), sub, newchild, status);
    *status = st;
    return 0;
  }
  in.npath = in.at = static_cast<uint16_t>(depth);
  return insert_into_leaf(in, pos, page, r, newchild, status);
}

// A store goes first to the leaf where the last store of the same tree
// ended, when that leaf is certain to be the one the descent from the root
// would reach: in sorted order nearly every store lands next to the one
// before.  Keys in a level's leaves are ordered across siblings, and no key
// of a leaf is below the separator that leads to it or at or above the next
// leaf's, so a key that is at or past the leaf's first entry and not past
// its last (or the leaf is the last of its level) belongs there.  Pages
// never move and a leaf stays a leaf of its tree unless it is the root,
// which is read and checked again.
// A leaf without room for the key splits as under the descent; the pages
// above it that take the new halves' separators are its ancestors, which
// the hint keeps (each page has one parent, so the descent to this leaf
// passes exactly them, and only splits change them: follow_split).  Each is
// read as the descent's way back reads it, and the entry leading to the
// page below found by its child position, the one the descent's search
// took.  *done false: nothing changed, take the descent.
uint32_t insert_at_hint(Insert &in, const qodcleafhint &hint, int *status, bool *done) {
  qodccache *c = in.c;
  *done = false;
  const int32_t leafpos = hint.leaf;
  if (leafpos < 0) return 0;
  const uint8_t *p = nullptr;
  uint32_t rc = view_page(c, in.idx, in.L, leafpos, c->bufa, false, &p);
  if (rc) return rc;
  if (!is_leaf(p) || pg::entries(p) == 0) return 0;
  int r;
  rc = search_page(c, in.key, p, &r);  // one page: nothing to prepare for
  if (rc) return rc;
  if (r < 0) {
    const int ins = -(r + 1);
    if (ins == 0 || (ins == pg::entries(p) && gets32(p, pg::kRsib) != -1)) return 0;
    if (get16(p, pg::kFree) < key_size(in) + QODC_SLOT &&
        (!hint.path || (hint.npath > 0 ? hint.up[0] != hint.root : leafpos != hint.root)))
      return 0;
  }
  *done = true;
  ++c->hinted;
  in.npath = in.at = hint.npath;
  if (in.up != hint.up) std::memcpy(in.up, hint.up, sizeof(int32_t) * hint.npath);
  int32_t sub = -1;
  rc = insert_into_leaf(in, leafpos, p, r, &sub, status);
  int32_t below = leafpos;
  for (int k = static_cast<int>(hint.npath) - 1; !rc && *status == -2 && k >= 0; --k) {
    const int32_t at = in.up[k];
    rc = read_page(c, in.idx, in.L, at, c->bufa, false);
    if (rc) return rc;
    const uint8_t *a = c->bufa;
    int d = -2;
    if (!is_leaf(a)) {
      if (gets32(a, pg::kLeft) == below) d = -1;
      for (int e = 0; d == -2 && e < pg::entries(a); ++e)
        if (pg::word(a, static_cast<uint32_t>(e), 0) == below) d = e;
    }
    if (d == -2) return push(c->ctx, QODC_BADPAGE);
    below = at;
    in.at = static_cast<uint16_t>(k);
    int32_t next = -1;
    rc = insert_at(in, static_cast<uint32_t>(d + 1), sub, &next, status);
    sub = next;
  }
  return rc;
}

// Copies the index parts' values of level L (the stored record's) into the
// template key, undoing a separator left there by a split.
void refill(qodcidx *idx, qodckey *key, uint16_t L) {
  const LevelParts lp = level_parts(key, L);
  for (uint16_t j = 0; j < lp.n; ++j) {
    const qodcbva &s = idx->bva_qodcidx[lp.first + j];
    qodcbva &d = key->bva_qodckey[lp.first + j];
    const uint32_t n = value_bytes(&s);
    if (n <= 16) {
      // Key values are short: a loop beats a call.
      auto *to = static_cast<uint8_t *>(d.val_qodcbva);
      const auto *from = static_cast<const uint8_t *>(s.val_qodcbva);
      for (uint32_t b = 0; b < n; ++b) to[b] = from[b];
    } else {
      std::memcpy(d.val_qodcbva, s.val_qodcbva, n);
    }
    d.len_qodcbva = s.len_qodcbva;
    d.valnul_qodcbva = s.valnul_qodcbva;
  }
}

}  // namespace

uint32_t append_to_chain(qodccache *c, qodcthd *t, uint8_t *a, uint32_t e, uint32_t slot,
                         int32_t rpos) {
  const int32_t first = pg::word(a, e, 0);
  if (first < 0) {
    pg::set_word(a, e, 0, rpos);
    pg::set_word(a, e, 4, rpos);
    put32(a, pg::slot(e) + 12, 1);
  } else if (!t->blob) {
    const int32_t last = pg::word(a, e, 4);
    const int64_t at = int64_t{last} + QODC_RECHDR + 4 * int64_t{slot};
    if (last < 0 || at + 4 > c->dend || slot >= t->nslot) return push(c->ctx, QODC_BADPAGE);
    uint8_t w[4];
    put32(w, 0, static_cast<uint32_t>(rpos));
    const uint32_t rc = data_write(c, at, w, 4);
    if (rc) return rc;
    pg::set_word(a, e, 4, rpos);
    put32(a, pg::slot(e) + 12, get32(a, pg::slot(e) + 12) + 1);
  } else {
    return 0;
  }
  return write_page(c, a);
}


uint32_t build_levels(qodccache *c, qodcidx *idx) {
  for (uint16_t L = 0; L < idx->nlvl_qodcidx; ++L) {
    uint64_t bytes = 0;
    uint16_t n = 0, tag = 0;
    for (uint16_t k = 0; k < idx->nbva_qodcidx; ++k) {
      const qodcbva &p = idx->bva_qodcidx[k];
      if (p.level_qodcbva != L) continue;
      bytes += p.col_qodcbva->maxlen_qodccol;
      ++n;
      tag = p.tag_qodcbva;
    }
    const uint64_t room = (bytes + 8u * n + 3) & ~uint64_t{3};
    const uint64_t E = room + QODC_SLOT;
    if (E + QODC_PAGEHDR > 65535) return push(c->ctx, QODC_KEYSIZE);
    const uint64_t F = L == 0 ? 8 : 4;
    uint64_t size = (F * E + QODC_PAGEHDR + 255) & ~uint64_t{255};
    if (size > 65535) size = kMaxPage;
    idx->keyb_qodcidx[L] = static_cast<uint16_t>(bytes > 65535 ? 65535 : bytes);
    idx->nparts_qodcidx[L] = n;
    idx->tags_qodcidx[L] = tag;
    uint8_t *d = idx->lvl_qodcidx + QODC_PAGEHDR * L;
    std::memset(d, 0, QODC_PAGEHDR);
    put16(d, pg::kKind, idx->kind_qodcidx);
    puts32(d, pg::kPos, 0);
    puts32(d, pg::kLsib, -1);
    puts32(d, pg::kRsib, -1);
    put16(d, pg::kSize, static_cast<uint16_t>(size));
    put16(d, pg::kFree, static_cast<uint16_t>(size - QODC_PAGEHDR));
    put16(d, pg::kRoom, static_cast<uint16_t>(room));
    put16(d, pg::kCap, static_cast<uint16_t>((size - QODC_PAGEHDR) / E));
    put16(d, pg::kParts, n);
    put16(d, pg::kLevel, L);
    put32(d, pg::kLast, L + 1u == idx->nlvl_qodcidx ? 1 : 0);
    puts32(d, pg::kParent, -1);
    put32(d, pg::kTag, idx->kind_qodcidx == QODC_RANDOM ? tag : 1);
    put32(d, pg::kLeaf, 1);
    puts32(d, pg::kLeft, -1);
    idx->key_qodcidx->levsize_qodckey[L] = static_cast<uint16_t>(size);
  }
  return 0;
}

uint32_t check_key(qodccache *c, const qodcidx *idx, const qodckey *key, uint16_t *levels) {
  if (!key || (key->numbva_qodckey && !key->bva_qodckey)) return push(c->ctx, QODC_MISSING);
  for (uint16_t k = 1; k < key->numbva_qodckey; ++k)
    if (key->bva_qodckey[k].level_qodcbva < key->bva_qodckey[k - 1].level_qodcbva)
      return push(c->ctx, QODC_TOOLONG);
  const uint16_t m = key->numlevsize_qodckey < idx->nlvl_qodcidx ? key->numlevsize_qodckey
                                                                 : idx->nlvl_qodcidx;
  for (uint16_t L = 0; L < m; ++L) {
    const LevelParts a = level_parts(key, L), b = level_parts(idx->key_qodcidx, L);
    if (a.n != b.n) return push(c->ctx, QODC_TOOLONG);
    for (uint16_t j = 0; j < a.n; ++j)
      if (key->bva_qodckey[a.first + j].col_qodcbva !=
          idx->key_qodcidx->bva_qodckey[b.first + j].col_qodcbva)
        return push(c->ctx, QODC_TOOLONG);
  }
  *levels = m;
  return 0;
}

int64_t store_growth(const qodcidx *idx, uint16_t levels) {
  // Per level: a split on every level of a tree at most 32 deep (two pages
  // each when the root splits), and one next-level root.
  int64_t sum = 0;
  for (uint16_t L = 0; L < levels && L < idx->nlvl_qodcidx; ++L)
    sum += 67 * int64_t{level_size(idx, L)};
  return sum;
}

namespace {

uint32_t store_levels(qodccache *c, qodcthd *t, qodcidx *idx, uint16_t levels, int32_t rpos) {
  qodckey *key = idx->key_qodcidx;
  int32_t pos = idx->root_qodcidx;
  for (uint16_t L = 0; L < levels; ++L) {
    refill(idx, key, L);
    Insert in{c, t, idx, key, L, rpos, -1, false};
    int32_t child = -1;
    int status = 0;
    qodcleafhint &hint = c->hints[hint_slot(idx, L)];
    // The insertion keeps the ancestors where the next store finds them; a
    // failed store drops every hint.
    in.up = hint.up;
    KeySearch ks;
    in.ks = &ks;
    bool done = false;
    uint32_t rc = 0;
    const bool above = L + 1u < idx->nlvl_qodcidx;
    const bool same_tree = hint.idx == idx && hint.level == L && hint.root == pos;
    if (same_tree && above && hint.memolen &&
        packs_as_bytes(key, L, hint.memo, hint.memolen)) {
      // The value of the last store into this tree above the last level:
      // its entry is still there (only a split moves an entry, and only a
      // store of another value into this tree splits; key removals drop
      // the memo), and byte values equal to it compare equal to nothing
      // else, so the descent would find it and hand down its next root.
      // The leaf is read and copied into A as the descent leaves it there.
      const uint8_t *p = nullptr;
      rc = view_page(c, idx, L, hint.leaf, c->bufa, false, &p);
      if (rc) return rc;
      if (p != c->bufa) std::memcpy(c->bufa, p, pg::size(p));
      ++c->hinted;
      in.leaf = hint.leaf;
      in.path = hint.path != 0;
      in.npath = hint.npath;
      in.nextroot = hint.next;
      done = true;
    }
    const bool memoed = done;
    uint8_t memo[qodcleafhint::kMemo];
    uint32_t memolen = 0;
    // Packed before the insertion, which may leave a separator in the key.
    if (!done && above) memolen = pack_byte_values(key, L, memo, qodcleafhint::kMemo);
    if (!done && same_tree) {
      rc = insert_at_hint(in, hint, &status, &done);
      if (rc) return rc;
    }
    if (!done) {
      const uint8_t *root = nullptr;
      rc = view_page(c, idx, L, pos, c->bufa, true, &root);
      if (rc) return rc;
      rc = insert(in, pos, root, &child, &status, 0);
      if (rc) return rc;
    }
    if (!memoed) {
      hint.memolen = static_cast<uint16_t>(memolen);
      if (memolen) std::memcpy(hint.memo, memo, memolen);
      hint.next = in.nextroot;
    }
    hint.idx = idx;
    hint.root = pos;
    hint.leaf = in.leaf;
    hint.level = L;
    hint.path = in.path;
    hint.npath = in.npath;
    // The root again, for its key count; A is left holding the last level's.
    if (status < 0 || L + 1u == levels) {
      rc = read_page(c, idx, L, pos, c->bufa, true);
      if (rc) return rc;
    }
    if (status < 0) {
      // The key count is no part of the entry checks: only it changes.
      put32(c->bufa, pg::kCount, get32(c->bufa, pg::kCount) + 1);
      uint8_t *a = edit_page(c, pos, pg::size(c->bufa), false, &rc);
      if (rc) return rc;
      if (a) {
        put32(a, pg::kCount, get32(c->bufa, pg::kCount));
      } else {
        rc = write_page(c, c->bufa);
        if (rc) return rc;
      }
    }
    pos = in.nextroot;
  }
  return 0;
}

}  // namespace

uint32_t store_keys(qodccache *c, qodcthd *t, qodcidx *idx, uint16_t levels, int32_t rpos) {
  const uint32_t rc = store_levels(c, t, idx, levels, rpos);
  // A store that failed may have left a split half made: no hint is trusted.
  if (rc) std::memset(c->hints, 0, sizeof c->hints);
  return rc;
}

uint32_t find_chain(qodccache *c, const qodcidx *idx, const qodckey *key, uint32_t mode,
                    int32_t *count, int32_t *record) {
  uint16_t levels;
  uint32_t rc = check_key(c, idx, key, &levels);
  if (rc) return rc;
  *record = -1;
  *count = -1;
  int32_t pos = idx->root_qodcidx, rem0 = -1, rem12 = -1;
  for (uint16_t L = 0; L < levels; ++L) {
    int r = -1;
    rc = find_leaf(c, idx, L, key, pos, c->bufa, &r);
    if (rc) return rc;
    if (pg::entries(c->bufa) > 0 || mode != 0) {
      if (r < 0 || pg::word(c->bufa, r, 0) < 0) {
        *record = -1;
        *count = 0;
        return 0;
      }
      if (L + 1u < levels) {
        rem0 = pg::word(c->bufa, r, 0);
        rem12 = static_cast<int32_t>(get32(c->bufa, pg::slot(r) + 12));
        pos = pg::word(c->bufa, r, 8);
        continue;
      }
      *record = pg::word(c->bufa, r, 0);
      *count = static_cast<int32_t>(get32(c->bufa, pg::slot(r) + 12));
      return 0;
    }
    *record = rem0;
    *count = rem12;
    return 0;
  }
  return 0;
}

uint32_t position(qodccache *c, const qodcidx *idx, qodckey *key, uint16_t T, uint32_t M,
                  int32_t *status, int32_t *first, int32_t *count) {
  uint16_t levels;
  uint32_t rc = check_key(c, idx, key, &levels);
  if (rc) return rc;
  *status = 0;
  *first = -1;
  *count = 0;
  uint8_t *a = c->bufa;
  int32_t pos = idx->root_qodcidx;
  for (uint16_t L = 0; L < levels; ++L) {
    const LevelParts lp = level_parts(key, L);
    const bool set = lp.n && key->bva_qodckey[lp.first].set_qodcbva;
    const bool take_first = !set || (M == 0 && L >= T) || M > 2 || L > T;
    uint32_t e = 0;
    if (take_first) {
      bool found;
      rc = first_leaf(c, idx, L, pos, a, &found);
      if (rc) return rc;
      if (!found) {
        clear_from(key, L);
        *first = -1;
        *count = 0;
        return 0;
      }
    } else {
      int r;
      rc = find_leaf(c, idx, L, key, pos, a, &r);
      if (rc) return rc;
      if (r < 0) {
        *status = -1;
        return 0;
      }
      e = static_cast<uint32_t>(r);
      if (L == T && M == 1) {
        ++e;
        int64_t steps = 0;
        while (e >= pg::entries(a)) {
          const int32_t right = gets32(a, pg::kRsib);
          if (right <= 0) {
            *status = -2;
            return 0;
          }
          if (++steps > step_bound(c)) return push(c->ctx, QODC_BADPAGE);
          rc = read_page(c, idx, L, right, a, false);
          if (rc) return rc;
          e = 0;
        }
      }
    }
    if (take_first || L == T) {
      rc = unpack_into(c, a, e, key, L);
      if (rc) return rc;
    }
    *first = pg::word(a, e, 0);
    *count = static_cast<int32_t>(get32(a, pg::slot(e) + 12));
    pos = pg::word(a, e, 8);
  }
  return 0;
}

uint32_t first_key(qodccache *c, const qodcidx *idx, qodckey *key, int32_t *first,
                   int32_t *count) {
  int32_t status;
  return position(c, idx, key, 0, 3, &status, first, count);
}

uint32_t remove_key(qodccache *c, const qodcidx *idx, qodckey *key, uint16_t T, uint32_t *moved,
                    int32_t *count) {
  *moved = 0;
  *count = 0;
  uint16_t levels;
  uint32_t rc = check_key(c, idx, key, &levels);
  if (rc) return rc;
  if (T >= levels) return 0;
  uint8_t *a = c->bufa, *b = c->bufb;
  if (!b) return push(c->ctx, QODC_MISSING);
  int32_t pos = idx->root_qodcidx;
  int r;
  for (uint16_t L = 0; L < T; ++L) {
    rc = find_leaf(c, idx, L, key, pos, a, &r);
    if (rc) return rc;
    if (r < 0) return 0;
    pos = pg::word(a, r, 8);
  }
  const int32_t tree = pos;
  rc = find_leaf(c, idx, T, key, pos, a, &r);
  if (rc) return rc;
  if (r < 0) return 0;
  const int32_t leafpos = gets32(a, pg::kPos);
  // A store of the removed value must make its entry anew.
  for (qodcleafhint &h : c->hints) h.memolen = 0;
  rebuild_without(b, a, static_cast<uint32_t>(r));
  if (leafpos == tree) {
    const uint32_t keys = get32(b, pg::kCount);
    put32(b, pg::kCount, keys ? keys - 1 : 0);
    rc = write_page(c, b);
    if (rc) return rc;
  } else {
    rc = write_page(c, b);
    if (rc) return rc;
    rc = read_page(c, idx, T, tree, c->bufc, true);
    if (rc) return rc;
    const uint32_t keys = get32(c->bufc, pg::kCount);
    put32(c->bufc, pg::kCount, keys ? keys - 1 : 0);
    rc = write_page(c, c->bufc);
    if (rc) return rc;
  }
  // Move the key to the preceding entry.
  const uint8_t *page = nullptr;
  uint32_t e = 0;
  if (r >= 1 && pg::entries(b) > 0) {
    page = b;
    e = static_cast<uint32_t>(r - 1);
  } else {
    int32_t left = gets32(b, pg::kLsib);
    int64_t steps = 0;
    while (left >= 0) {
      if (++steps > step_bound(c)) return push(c->ctx, QODC_BADPAGE);
      rc = read_page(c, idx, T, left, a, false);
      if (rc) return rc;
      if (pg::entries(a) > 0) {
        page = a;
        e = pg::entries(a) - 1u;
        break;
      }
      left = gets32(a, pg::kLsib);
    }
  }
  if (!page) return 0;
  rc = unpack_into(c, page, e, key, T);
  if (rc) return rc;
  *moved = 1;
  int32_t cnt = static_cast<int32_t>(get32(page, pg::slot(e) + 12));
  pos = pg::word(page, e, 8);
  for (uint16_t L = static_cast<uint16_t>(T + 1); L < levels; ++L) {
    bool found;
    rc = first_leaf(c, idx, L, pos, a, &found);
    if (rc) return rc;
    if (!found) {
      clear_from(key, L);
      cnt = 0;
      break;
    }
    rc = unpack_into(c, a, 0, key, L);
    if (rc) return rc;
    cnt = static_cast<int32_t>(get32(a, pg::slot(0) + 12));
    pos = pg::word(a, 0, 8);
  }
  *count = cnt;
  return 0;
}

uint32_t count_keys(qodccache *c, const qodcidx *idx, const qodckey *key, uint16_t T,
                    int32_t *count) {
  uint16_t levels;
  uint32_t rc = check_key(c, idx, key, &levels);
  if (rc) return rc;
  int32_t pos = idx->root_qodcidx;
  for (uint16_t L = 0; L < idx->nlvl_qodcidx; ++L) {
    rc = read_page(c, idx, L, pos, c->bufa, true);
    if (rc) return rc;
    const auto keys = static_cast<int32_t>(get32(c->bufa, pg::kCount));
    if (L == T || L >= levels) {
      *count = keys;
      return 0;
    }
    int r;
    rc = find_leaf(c, idx, L, key, pos, c->bufa, &r);
    if (rc) return rc;
    if (r < 0) {
      *count = -1;
      return 0;
    }
    if (L + 1u == idx->nlvl_qodcidx) {
      *count = static_cast<int32_t>(get32(c->bufa, pg::slot(r) + 12));
      return 0;
    }
    pos = pg::word(c->bufa, r, 8);
  }
  *count = -1;
  return 0;
}

uint32_t full_scan(qodccache *c, const qodcidx *idx, const qodckey *key, int32_t *found) {
  *found = -1;
  if (idx->root_qodcidx < 0) return 0;
  memory::HookPtr<uint8_t> buf(
      c->ctx, static_cast<uint8_t *>(memory::hook_alloc(c->ctx, c->pgsize, QODC_NOMEM)));
  if (!buf) return qoxercode(c->ctx);
  bool any;
  // Every leaf entry lies on the level's sibling chain, left to right.
  uint32_t rc = first_leaf(c, idx, 0, idx->root_qodcidx, buf.get(), &any);
  if (rc || !any) return rc;
  const uint16_t parts = idx->nparts_qodcidx[0];
  for (int64_t steps = 0;; ++steps) {
    for (uint32_t e = 0; e < pg::entries(buf.get()); ++e) {
      int r;
      rc = compare(c, key, 0, parts, pg::key(buf.get(), e), &r);
      if (rc) return rc;
      if (r == 0) {
        *found = 0;
        return 0;
      }
    }
    const int32_t right = gets32(buf.get(), pg::kRsib);
    if (right <= 0) return 0;
    if (steps > step_bound(c)) return push(c->ctx, QODC_BADPAGE);
    rc = read_page(c, idx, 0, right, buf.get(), false);
    if (rc) return rc;
  }
}

uint32_t repoint_chain(qodccache *c, const qodcidx *idx, const qodckey *key, int32_t pos) {
  int32_t at = idx->root_qodcidx;
  for (uint16_t L = 0; L < idx->nlvl_qodcidx; ++L) {
    int r;
    const uint32_t rc = find_leaf(c, idx, L, key, at, c->bufa, &r);
    if (rc) return rc;
    if (r < 0) return push(c->ctx, QODC_BADPAGE);
    if (L + 1u == idx->nlvl_qodcidx) {
      pg::set_word(c->bufa, r, 0, pos);
      pg::set_word(c->bufa, r, 4, pos);
      return write_page(c, c->bufa);
    }
    at = pg::word(c->bufa, r, 8);
  }
  return 0;
}

qodcidx *index_of_root(qodccache *c, int32_t pos) {
  for (uint16_t t = 0; t < c->nthd; ++t)
    for (uint16_t i = 0; i < c->thd[t].nidx; ++i) {
      qodcidx *idx = &c->thd[t].idx[i];
      if (idx->kind_qodcidx == QODC_RANDOM && idx->root_qodcidx == pos) return idx;
    }
  return nullptr;
}

}  // namespace qo::datacache

using namespace qo::datacache;

extern "C" {

QO_API uint32_t qodckins(qodccache *cache, const qodckey *key, uint16_t thread, int16_t index,
                         int32_t *child, int32_t *pagepos, int32_t *status) {
  qodcthd *t = thread_of(cache, thread);
  if (!t) return qoxercode(cache->ctx);
  if (index < 0 || index >= t->nidx || !cache->bufa || !key)
    return qo::push(cache->ctx, QODC_MISSING);
  qodcidx *idx = &t->idx[index];
  const uint16_t L = get16(cache->bufa, pg::kLevel);
  uint16_t levels;
  uint32_t rc = check_key(cache, idx, key, &levels);
  if (rc) return rc;
  if (L >= idx->nlvl_qodcidx) return qo::push(cache->ctx, QODC_BADPAGE);
  if (uint64_t{packed_size(key, L)} + QODC_SLOT + QODC_PAGEHDR > level_size(idx, L))
    return qo::push(cache->ctx, QODC_KEYSIZE);
  // A caller inserting into a page of its choice may leave a split for it
  // to finish: stores take the descent until then.
  std::memset(cache->hints, 0, sizeof cache->hints);
  Insert in{cache, t, idx, const_cast<qodckey *>(key), L, cache->dend, -1, true};
  int32_t up[qodcleafhint::kPath];
  in.up = up;
  KeySearch ks;
  in.ks = &ks;
  int st = 0;
  rc = insert(in, gets32(cache->bufa, pg::kPos), cache->bufa, child, &st, 0);
  if (rc) return rc;
  *pagepos = in.nextroot;
  *status = st;
  return 0;
}

QO_API uint32_t qodckzdrc(qodccache *cache, uint16_t thread, void *page, int16_t entry,
                          uint16_t slot) {
  qodcthd *t = thread_of(cache, thread);
  if (!t) return qoxercode(cache->ctx);
  auto *p = static_cast<uint8_t *>(page);
  if (entry < 0 || entry >= pg::entries(p)) return qo::push(cache->ctx, QODC_BADPAGE);
  // The caller's page is written as it stands, which may be any page of
  // the caller's making: stores take the descent again.
  std::memset(cache->hints, 0, sizeof cache->hints);
  return append_to_chain(cache, t, p, static_cast<uint32_t>(entry), slot, cache->dend);
}

QO_API uint32_t qodckfnd(qodccache *cache, const qodckey *key, uint32_t root, uint32_t mode,
                         int32_t *count, int32_t *record) {
  const qodcidx *idx = index_of_root(cache, static_cast<int32_t>(root));
  if (!idx) return qo::push(cache->ctx, QODC_BADPAGE);
  return find_chain(cache, idx, key, mode, count, record);
}

}  // extern "C"

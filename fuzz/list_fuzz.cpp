// Fuzz target of the lists and the sort: every list call against a
// std::vector model of its items and cursor, with allocation failures
// injected, and qouqsort against std::sort.
//
// Input: a sequence of operations, one byte each followed by its operands;
// an operation's top bit arms the allocate hook to fail one of its calls
// (which one the next byte says).  Two lists, A and B, live through the
// input.  Checks:
//   - after every call the items, count, cursor and lock of each list are
//     those of the model; a call that failed for memory pushed QOL_NOMEM
//     and left the list as it was;
//   - range and lock refusals push their codes and change nothing;
//   - a sort is a permutation that is ordered by the comparison, within a
//     bound on comparisons; under a comparison that is not transitive it
//     stays inside the range and still permutes;
//   - a binary search of a sorted list finds what is there and otherwise
//     gives the insertion point;
//   - every block the lists took came back by the end of the input.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/fault_alloc.h"
#include "fuzz/fuzz_target.h"
#include "qo20w32.h"

namespace {

using qo::fuzz::Bytes;
using qo::fuzz::fault_alloc;

struct Model {
  std::vector<uintptr_t> items;
  int32_t cur = -1;
  int32_t locks = 0;
};

struct SortStats {
  int mode = 0;  // 0 by value, 1 by value / 4 (ties), 2 not transitive
  long compares = 0;
  uintptr_t low = 0, high = 0;  // bounds every compared item must lie in
  bool out_of_range = false;
};

int32_t compare_items(uintptr_t a, uintptr_t b, int mode) {
  switch (mode) {
    case 0:
      return a < b ? -1 : a > b ? 1 : 0;
    case 1:
      return a / 4 < b / 4 ? -1 : a / 4 > b / 4 ? 1 : 0;
    default: {
      // Rock, paper, scissors on value mod 3: every item beats one class
      // and loses to the other, so no order exists.
      const int d = static_cast<int>((a % 3 + 3 - b % 3) % 3);
      return d == 0 ? 0 : d == 1 ? 1 : -1;
    }
  }
}

int32_t list_cmp(qoxctx *, uintptr_t a, uintptr_t b, uintptr_t user) {
  auto *st = reinterpret_cast<SortStats *>(user);
  ++st->compares;
  return compare_items(a, b, st->mode);
}

// A comparison for qouqsort: the sorted words are indexes into a table of
// keys, so a comparison of a word outside the range shows up.
struct KeyTable {
  std::vector<uintptr_t> keys;
  SortStats stats;
};

int32_t key_cmp(qoxctx *, uintptr_t a, uintptr_t b, uintptr_t user) {
  auto *t = reinterpret_cast<KeyTable *>(user);
  ++t->stats.compares;
  if (a >= t->keys.size() || b >= t->keys.size()) {
    t->stats.out_of_range = true;
    return 0;
  }
  return compare_items(t->keys[a], t->keys[b], t->stats.mode);
}

struct IterLog {
  std::vector<uintptr_t> seen;
  uintptr_t stop = 0;  // the item whose visit returns nonzero
};

int32_t iter_fn(qoxctx *, uintptr_t item, uintptr_t user) {
  auto *log = reinterpret_cast<IterLog *>(user);
  log->seen.push_back(item);
  return item == log->stop ? 7 : 0;
}

void check_same(const qolp *l, const Model &m) {
  QO_FUZZ_CHECK(l->count_qolp == static_cast<int32_t>(m.items.size()));
  QO_FUZZ_CHECK(l->count_qolp <= l->max_qolp && l->max_qolp % 16 == 0);
  QO_FUZZ_CHECK(std::equal(m.items.begin(), m.items.end(), l->items_qolp));
  QO_FUZZ_CHECK(l->cur_qolp == m.cur);
  QO_FUZZ_CHECK(l->locks_qolp == m.locks);
  QO_FUZZ_CHECK((l->lkitems_qolp != nullptr) == (m.locks > 0));
}

// The bound of a sort of n items under a consistent comparison: a small
// multiple of n log n, as the sort falls back to heapsort when its
// partitions go wrong.
long compare_bound(size_t n) {
  long lg = 1;
  while ((size_t{1} << lg) < n) ++lg;
  return 6 * static_cast<long>(n) * lg + 8 * static_cast<long>(n) + 8;
}

bool ordered(const std::vector<uintptr_t> &v, int mode) {
  for (size_t i = 1; i < v.size(); ++i)
    if (compare_items(v[i - 1], v[i], mode) > 0) return false;
  return true;
}

// The index an operand names: any value, so that out-of-range indexes,
// -1 and -2 come up too.
int32_t index_operand(Bytes &in, const Model &m) {
  const uint8_t b = in.byte();
  if (b >= 0xF0) return static_cast<int32_t>(b) - 0x100;  // -16 .. -1
  if (b >= 0xE0) return static_cast<int32_t>(m.items.size()) + (b - 0xE0);
  return m.items.empty() ? b : static_cast<int32_t>(b % (m.items.size() + 1));
}

uintptr_t item_operand(Bytes &in) { return in.byte() % 64; }

void sort_array(qoxctx *ctx, Bytes &in) {
  const size_t n = in.byte() % 200;
  KeyTable t;
  t.stats.mode = in.byte() % 3;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in.byte();
    // Runs of the input byte 0xFF repeat the previous key: sorted and
    // reverse-sorted stretches come up often.
    t.keys.push_back(b == 0xFF && i ? t.keys[i - 1] + 1 : b);
  }
  std::vector<uintptr_t> words(n);
  for (size_t i = 0; i < n; ++i) words[i] = i;
  const int32_t low = n ? static_cast<int32_t>(in.byte() % n) : 0;
  const int32_t high = n ? static_cast<int32_t>(in.byte() % n) : -1;
  std::vector<uintptr_t> before = words;
  qouqsort(ctx, words.data(), low, high, key_cmp, reinterpret_cast<uintptr_t>(&t));
  QO_FUZZ_CHECK(!t.stats.out_of_range);
  if (low >= high) {
    QO_FUZZ_CHECK(words == before);
    return;
  }
  // Outside the range nothing moves; inside it a permutation.
  for (int32_t i = 0; i < static_cast<int32_t>(n); ++i)
    if (i < low || i > high) QO_FUZZ_CHECK(words[i] == before[i]);
  std::vector<uintptr_t> part(words.begin() + low, words.begin() + high + 1);
  std::vector<uintptr_t> sorted_part = part;
  std::sort(sorted_part.begin(), sorted_part.end());
  for (size_t i = 0; i < sorted_part.size(); ++i)
    QO_FUZZ_CHECK(sorted_part[i] == static_cast<uintptr_t>(low) + i);
  if (t.stats.mode == 2) return;
  std::vector<uintptr_t> got_keys, want_keys;
  for (uintptr_t w : part) got_keys.push_back(t.keys[w]);
  want_keys = got_keys;
  std::stable_sort(want_keys.begin(), want_keys.end(), [&](uintptr_t a, uintptr_t b) {
    return compare_items(a, b, t.stats.mode) < 0;
  });
  QO_FUZZ_CHECK(ordered(got_keys, t.stats.mode));
  if (t.stats.mode == 0) QO_FUZZ_CHECK(got_keys == want_keys);
  QO_FUZZ_CHECK(t.stats.compares <= compare_bound(part.size()));
}

// One list operation on list l (model m); other and om are the second
// list, for merge and concatenation.
void list_op(qoxctx *ctx, uint8_t op, Bytes &in, qolp *l, Model &m, qolp *other, Model &om) {
  const int32_t depth0 = qoxernerrors(ctx);
  const int32_t n = static_cast<int32_t>(m.items.size());
  auto refused = [&](uint32_t rc, uint32_t code) {
    QO_FUZZ_CHECK(rc == code && qoxercode(ctx) == code && qoxernerrors(ctx) == depth0 + 1);
  };
  auto in_range = [&](int32_t i) { return i >= 0 && i < n; };
  switch (op % 18) {
    case 0: {  // insert
      int32_t idx = index_operand(in, m);
      const uintptr_t item = item_operand(in);
      const uint32_t rc = qolpinsert(ctx, l, idx, item);
      if (m.locks) return refused(rc, QOL_LOCKED);
      if (idx == QOLP_APPEND) idx = n;
      else if (idx == QOLP_LAST) idx = n - 1;
      if (idx < 0 || idx > n) return refused(rc, QOL_RANGE);
      if (rc != 0) return refused(rc, QOL_NOMEM);
      m.items.insert(m.items.begin() + idx, item);
      if (m.cur >= idx) ++m.cur;
      return;
    }
    case 1: {  // delete
      int32_t idx = index_operand(in, m);
      const uint32_t rc = qolpdelete(ctx, l, idx);
      if (m.locks) return refused(rc, QOL_LOCKED);
      if (idx == QOLP_LAST) idx = n - 1;
      if (!in_range(idx)) return refused(rc, QOL_RANGE);
      QO_FUZZ_CHECK(rc == 0);
      m.items.erase(m.items.begin() + idx);
      if (m.cur == idx) m.cur = -1;
      else if (m.cur > idx) --m.cur;
      return;
    }
    case 2: {  // replace
      int32_t idx = index_operand(in, m);
      const uintptr_t item = item_operand(in);
      const uint32_t rc = qolpreplace(ctx, l, idx, item);
      if (m.locks) return refused(rc, QOL_LOCKED);
      if (idx == QOLP_LAST) idx = n - 1;
      if (!in_range(idx)) return refused(rc, QOL_RANGE);
      QO_FUZZ_CHECK(rc == 0);
      m.items[idx] = item;
      return;
    }
    case 3: {  // clear
      const uint32_t rc = qolpclear(ctx, l);
      if (m.locks) return refused(rc, QOL_LOCKED);
      QO_FUZZ_CHECK(rc == 0);
      m.items.clear();
      m.cur = -1;
      return;
    }
    case 4: {  // item, first, last
      const int how = in.byte() % 3;
      int32_t idx = how == 0 ? index_operand(in, m) : how == 1 ? 0 : QOLP_LAST;
      const uintptr_t got = how == 0 ? qolpitem(ctx, l, idx)
                            : how == 1 ? qolpfirst(ctx, l)
                                       : qolplast(ctx, l);
      if (how != 0 && n == 0) {
        QO_FUZZ_CHECK(got == 0 && qoxernerrors(ctx) == depth0);
        return;
      }
      if (idx == QOLP_LAST) idx = n - 1;
      if (!in_range(idx)) {
        QO_FUZZ_CHECK(got == 0);
        return refused(QOL_RANGE, QOL_RANGE);
      }
      QO_FUZZ_CHECK(got == m.items[idx]);
      m.cur = got ? idx : -1;
      return;
    }
    case 5: {  // find, is-member, find-and-delete
      const uintptr_t item = item_operand(in);
      const int how = in.byte() % 3;
      const auto it = std::find(m.items.begin(), m.items.end(), item);
      const int32_t at = it == m.items.end() ? -1 : static_cast<int32_t>(it - m.items.begin());
      if (how == 0) {
        QO_FUZZ_CHECK(qolpfind(ctx, l, item) == at);
        m.cur = at;
      } else if (how == 1) {
        QO_FUZZ_CHECK(qolpismember(ctx, l, item) == (at >= 0));
        m.cur = at;
      } else {
        const int32_t got = qolpfdelete(ctx, l, item);
        m.cur = at;
        if (at < 0) {
          QO_FUZZ_CHECK(got == -1);
        } else if (m.locks) {
          QO_FUZZ_CHECK(got == -1);
          refused(QOL_LOCKED, QOL_LOCKED);
        } else {
          QO_FUZZ_CHECK(got == at);
          m.items.erase(m.items.begin() + at);
          m.cur = -1;
        }
      }
      return;
    }
    case 6: {  // cursor walks
      const int how = in.byte() % 4;
      const int32_t c = m.cur;
      if (how <= 1) {
        const uintptr_t got = qolpcurrent(ctx, l, how);
        if (!in_range(c)) {
          QO_FUZZ_CHECK(got == 0);
          return;
        }
        QO_FUZZ_CHECK(got == m.items[c]);
        if (how && c < n - 1) ++m.cur;
      } else if (how == 2) {
        const uintptr_t got = qolpnext(ctx, l);
        if (c < 0 || c >= n - 1) {
          QO_FUZZ_CHECK(got == 0);
          return;
        }
        QO_FUZZ_CHECK(got == m.items[++m.cur]);
      } else {
        const uintptr_t got = qolpprev(ctx, l);
        if (c <= 0 || c > n) {
          QO_FUZZ_CHECK(got == 0);
          return;
        }
        QO_FUZZ_CHECK(got == m.items[--m.cur]);
      }
      return;
    }
    case 7: {  // lock, unlock
      if (in.byte() & 1) {
        QO_FUZZ_CHECK(qolplock(ctx, l) == l);
        ++m.locks;
      } else {
        QO_FUZZ_CHECK(qolpunlock(ctx, l) == 0);
        if (m.locks > 0) --m.locks;
      }
      return;
    }
    case 8: {  // sort
      SortStats st;
      st.mode = in.byte() % 3;
      const std::vector<uintptr_t> before = m.items;
      QO_FUZZ_CHECK(qolpqsort(ctx, l, list_cmp, reinterpret_cast<uintptr_t>(&st)) == 0);
      std::vector<uintptr_t> got(l->items_qolp, l->items_qolp + l->count_qolp);
      std::vector<uintptr_t> a = got, b = before;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      QO_FUZZ_CHECK(a == b);
      if (st.mode != 2) {
        QO_FUZZ_CHECK(ordered(got, st.mode));
        QO_FUZZ_CHECK(st.compares <= compare_bound(got.size()));
      }
      if (st.mode == 0) QO_FUZZ_CHECK(got == a);
      m.items = got;  // ties and the cyclic order leave the arrangement open
      return;
    }
    case 9: {  // binary search of a sorted list
      if (!ordered(m.items, 0)) return;
      const uintptr_t key = item_operand(in);
      const int32_t usecursor = in.byte() & 1;
      int32_t pos = -5;
      SortStats st;
      const int32_t found =
          qolpsearch(ctx, l, key, list_cmp, reinterpret_cast<uintptr_t>(&st), usecursor, &pos);
      const auto lb = std::lower_bound(m.items.begin(), m.items.end(), key);
      const bool there = lb != m.items.end() && *lb == key;
      QO_FUZZ_CHECK(found == (there ? 1 : 0));
      if (there) {
        QO_FUZZ_CHECK(pos >= 0 && pos < n && m.items[pos] == key);
        m.cur = pos;
      } else {
        QO_FUZZ_CHECK(pos == static_cast<int32_t>(lb - m.items.begin()));
      }
      return;
    }
    case 10: {  // merge the other list in (as the list calls do, equal items of
                // the other list are dropped)
      SortStats st;
      st.mode = in.byte() % 2;
      if (m.items.size() + om.items.size() > 2000) return;  // merging back and forth would run away
      const uint32_t rc = qolpmerge(ctx, l, other, list_cmp, reinterpret_cast<uintptr_t>(&st));
      if (rc != 0) return refused(rc, QOL_NOMEM);
      std::vector<uintptr_t> out;
      if (m.items.empty()) {
        out = om.items;
      } else {
        size_t i = 0, j = 0;
        while (i < m.items.size() && j < om.items.size()) {
          const int32_t c = compare_items(m.items[i], om.items[j], st.mode);
          if (c < 0) out.push_back(m.items[i++]);
          else if (c > 0) out.push_back(om.items[j++]);
          else ++j;
        }
        out.insert(out.end(), m.items.begin() + i, m.items.end());
        out.insert(out.end(), om.items.begin() + j, om.items.end());
      }
      m.items = out;
      return;
    }
    case 11: {  // concatenate the other list, or the list itself
      const bool self = in.byte() & 1;
      const std::vector<uintptr_t> tail = self ? m.items : om.items;
      if (m.items.size() + tail.size() > 2000) return;  // repeated doubling would run away
      const uint32_t rc = qolpconcat(ctx, l, self ? l : other);
      if (rc != 0) return refused(rc, QOL_NOMEM);
      m.items.insert(m.items.end(), tail.begin(), tail.end());
      return;
    }
    case 12: {  // iterate
      IterLog log;
      log.stop = item_operand(in);
      const int32_t all = in.byte() & 1;
      const int32_t rc = qolpitrate(ctx, l, iter_fn, reinterpret_cast<uintptr_t>(&log), all);
      std::vector<uintptr_t> want;
      int32_t want_rc = 0;
      for (uintptr_t it : m.items) {
        want.push_back(it);
        if (it == log.stop && !all) {
          want_rc = 7;
          break;
        }
      }
      QO_FUZZ_CHECK(log.seen == want && rc == want_rc);
      return;
    }
    case 13: {  // count
      QO_FUZZ_CHECK(qolpnitems(ctx, l) == n);
      return;
    }
    case 14: {  // copy: a new list with the same items, cursor -1, unlocked
      qolp *c = qolpcpy(ctx, l);
      if (!c) return refused(qoxercode(ctx), QOL_NOMEM);
      Model cm;
      cm.items = m.items;
      check_same(c, cm);
      qolpdestroy(ctx, c);
      return;
    }
    case 15: {  // create from an array
      const size_t k = in.byte() % 40;
      std::vector<uintptr_t> src;
      for (size_t i = 0; i < k; ++i) src.push_back(item_operand(in));
      const bool with_items = in.byte() & 1;
      qolp *c = qolpcreate(ctx, static_cast<int32_t>(k), with_items ? src.data() : nullptr);
      if (!c) return refused(qoxercode(ctx), QOL_NOMEM);
      Model cm;
      if (with_items) cm.items = src;
      check_same(c, cm);
      QO_FUZZ_CHECK(c->max_qolp == (static_cast<int32_t>(k) / 16 + 1) * 16);
      qolpdestroy(ctx, c);
      return;
    }
    default:
      return sort_array(ctx, in);
  }
}

}  // namespace

QO_FUZZ_TARGET(list) {
  qoxctx *ctx = qo::fuzz::fault_context(0);
  qoxerclear(ctx);
  auto &fa = fault_alloc();
  fa.arm(0);
  const long live0 = fa.live;
  Bytes in(data, size);
  qolp *lists[2] = {qolpcreate(ctx, in.byte() % 40, nullptr), qolpcreate(ctx, 0, nullptr)};
  QO_FUZZ_CHECK(lists[0] && lists[1]);
  Model models[2];
  for (int steps = 0; in.more() && steps < 400; ++steps) {
    const uint8_t op = in.byte();
    const int which = (op >> 5) & 1;
    if (op & 0x80) fa.arm(1 + in.byte() % 3);
    list_op(ctx, op & 0x1F, in, lists[which], models[which], lists[1 - which],
            models[1 - which]);
    fa.arm(0);
    check_same(lists[0], models[0]);
    check_same(lists[1], models[1]);
    qoxerclear(ctx);
  }
  qolpdestroy(ctx, lists[0]);
  qolpdestroy(ctx, lists[1]);
  QO_FUZZ_CHECK(fa.live == live0);
  qoxerclear(ctx);
  return 0;
}

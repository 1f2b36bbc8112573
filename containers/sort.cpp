// qouqsort: an introspective quicksort of pointer-sized words.
//
// A range already in order, or in reverse order, is recognised in one
// linear pass and needs no sorting.  Otherwise: quicksort with a
// median-of-three (ninther for large ranges) pivot and a partition without
// branches on the comparisons; a range whose pivot equals the pivot before
// it gathers the equal items and drops them, so runs of equal keys cost
// linear time, and a range whose pivot sample shows ties is split three
// ways; insertion sort below 24 items; heapsort once the recursion is deeper than twice the logarithm of
// the range, so the worst case stays O(n log n).  The loop always recurses
// into the smaller part and iterates on the larger, so the stack stays
// within O(log n) frames whatever the input.
#include <cstdint>
#include <utility>

#include "qou.h"

namespace {

struct Sorter {
  qoxctx *ctx;
  qoucmpfn cmp;
  uintptr_t arg;

  int32_t compare(uintptr_t a, uintptr_t b) const { return cmp(ctx, a, b, arg); }

  void insertion(uintptr_t *a, int64_t lo, int64_t hi) const {
    qoxctx *const c = ctx;
    const qoucmpfn f = cmp;
    const uintptr_t w = arg;
    for (int64_t i = lo + 1; i <= hi; ++i) {
      const uintptr_t v = a[i];
      int64_t j = i - 1;
      while (j >= lo && f(c, v, a[j], w) < 0) {
        a[j + 1] = a[j];
        --j;
      }
      a[j + 1] = v;
    }
  }

  void sift_down(uintptr_t *a, int64_t base, int64_t root, int64_t n) const {
    for (;;) {
      int64_t child = 2 * root + 1;
      if (child >= n) return;
      if (child + 1 < n && compare(a[base + child], a[base + child + 1]) < 0) ++child;
      if (compare(a[base + root], a[base + child]) >= 0) return;
      std::swap(a[base + root], a[base + child]);
      root = child;
    }
  }

  void heapsort(uintptr_t *a, int64_t lo, int64_t hi) const {
    const int64_t n = hi - lo + 1;
    for (int64_t i = n / 2 - 1; i >= 0; --i) sift_down(a, lo, i, n);
    for (int64_t end = n - 1; end > 0; --end) {
      std::swap(a[lo], a[lo + end]);
      sift_down(a, lo, 0, end);
    }
  }

  int64_t median3(const uintptr_t *a, int64_t i, int64_t j, int64_t k) const {
    if (compare(a[i], a[j]) < 0) {
      if (compare(a[j], a[k]) < 0) return j;
      return compare(a[i], a[k]) < 0 ? k : i;
    }
    if (compare(a[i], a[k]) < 0) return i;
    return compare(a[j], a[k]) < 0 ? k : j;
  }

  // True when a[lo .. hi] is already in order, after reversing it if it
  // was in reverse order.  Gives up at the first item out of the order the
  // first pair set, so an unordered range costs a few comparisons and an
  // almost ordered one at most n: linear either way.
  bool presorted(uintptr_t *a, int64_t lo, int64_t hi) const {
    int64_t i = lo + 1;
    if (compare(a[lo], a[i]) <= 0) {
      while (i < hi && compare(a[i], a[i + 1]) <= 0) ++i;
      return i == hi;
    }
    while (i < hi && compare(a[i], a[i + 1]) >= 0) ++i;
    if (i != hi) return false;
    // Reversing a non-increasing range sorts it; equal items may swap,
    // which the sort allows.
    for (int64_t l = lo, h = hi; l < h; ++l, --h) std::swap(a[l], a[h]);
    return true;
  }

  void sort(uintptr_t *a, int64_t lo, int64_t hi) const {
    if (presorted(a, lo, hi)) return;
    int depth = 0;
    for (int64_t n = hi - lo + 1; n > 1; n >>= 1) depth += 2;
    sort(a, lo, hi, depth);
  }

  // Partitions a[lo .. hi] around the pivot at a[lo]: afterwards the
  // pivot sits at the returned position, every item before it compares
  // below it and every item after it does not.  One comparison per item,
  // and its outcome only moves an index instead of taking a branch, so a
  // random order costs no mispredicted jumps: with the comparison out of
  // line, those jumps, not the comparisons, are what a branchy partition
  // pays for.  The loop visits each position once whatever the comparison
  // answers, so even a comparison that is not a consistent order keeps
  // every access in bounds.  The comparison's function, context and word
  // are copied into locals: read through this, they are loaded again after
  // every call, which the call could have changed them for all the
  // compiler knows, and those loads measured a tenth of the sort's time.
  //
  // With kNotAbove, the items that do not compare above the pivot go in
  // front instead: used when the pivot equals the item just before the
  // range, which no item of the range is below, so everything in front
  // equals the pivot and needs no more sorting.  Runs of equal keys so
  // cost linear time.
  template <bool kNotAbove>
  int64_t partition(uintptr_t *a, int64_t lo, int64_t hi) const {
    const uintptr_t pivot = a[lo];
    qoxctx *const c = ctx;
    const qoucmpfn f = cmp;
    const uintptr_t w = arg;
    uintptr_t *store = a + lo + 1;
    for (uintptr_t *p = a + lo + 1, *const end = a + hi + 1; p < end; ++p) {
      const uintptr_t x = *p;
      bool front;
      if constexpr (kNotAbove)
        front = f(c, pivot, x, w) >= 0;
      else
        front = f(c, x, pivot, w) < 0;
      *p = *store;
      *store = x;
      store += front;
    }
    std::swap(a[lo], store[-1]);
    return store - 1 - a;
  }


  // Moves the chosen pivot to a[lo].  Returns true when a large range's
  // sample holds another item equal to the pivot: a sign of many equal
  // keys, which a three-way partition then takes out in one pass.  Keys
  // that are all different never tie, and pay 8 comparisons per range.
  bool place_pivot(uintptr_t *a, int64_t lo, int64_t hi) const {
    const int64_t mid = lo + (hi - lo) / 2;
    int64_t m;
    bool ties = false;
    if (hi - lo > 128) {
      const int64_t s = (hi - lo) / 8;
      const int64_t m1 = median3(a, lo, lo + s, lo + 2 * s);
      const int64_t m2 = median3(a, mid - s, mid, mid + s);
      const int64_t m3 = median3(a, hi - 2 * s, hi - s, hi);
      m = median3(a, m1, m2, m3);
      const int64_t sample[] = {lo, lo + s, lo + 2 * s, mid - s, mid, mid + s, hi - 2 * s, hi - s, hi};
      for (const int64_t i : sample) {
        if (i != m && compare(a[i], a[m]) == 0) {
          ties = true;
          break;
        }
      }
    } else {
      m = median3(a, lo, mid, hi);
    }
    std::swap(a[lo], a[m]);
    return ties;
  }

  // Three-way partition around the pivot at a[lo]: afterwards a[lo .. *lt)
  // compares below it, a[*lt .. *gt] equal to it and a(*gt .. hi] above it.
  // Each step moves i on or gt back, so the loop ends in bounds whatever
  // the comparison answers.
  void partition_three(uintptr_t *a, int64_t lo, int64_t hi, int64_t *lt_out,
                       int64_t *gt_out) const {
    const uintptr_t pivot = a[lo];
    int64_t lt = lo, i = lo + 1, gt = hi;
    while (i <= gt) {
      const int32_t c = compare(a[i], pivot);
      if (c < 0) {
        std::swap(a[lt++], a[i++]);
      } else if (c > 0) {
        std::swap(a[i], a[gt--]);
      } else {
        ++i;
      }
    }
    *lt_out = lt;
    *gt_out = gt;
  }

  // leftmost: no item precedes a[lo] in the array being sorted.  Otherwise
  // a[lo - 1] is an earlier pivot, not above any item of the range.
  void sort(uintptr_t *a, int64_t lo, int64_t hi, int depth, bool leftmost = true) const {
    while (hi - lo >= kInsertionLimit) {
      if (depth-- == 0) {
        heapsort(a, lo, hi);
        return;
      }
      const bool ties = place_pivot(a, lo, hi);
      if (!leftmost && compare(a[lo - 1], a[lo]) >= 0) {
        lo = partition<true>(a, lo, hi) + 1;
        continue;
      }
      if (ties) {
        int64_t lt, gt;
        partition_three(a, lo, hi, &lt, &gt);
        // The items above the pivot follow one equal to it.
        if (lt - lo < hi - gt) {
          sort(a, lo, lt - 1, depth, leftmost);
          lo = gt + 1;
          leftmost = false;
        } else {
          sort(a, gt + 1, hi, depth, false);
          hi = lt - 1;
        }
        continue;
      }
      const int64_t p = partition<false>(a, lo, hi);
      // The smaller part by recursion, the larger by the loop: O(log n)
      // frames whatever the input.
      if (p - lo < hi - p) {
        sort(a, lo, p - 1, depth, leftmost);
        lo = p + 1;
        leftmost = false;
      } else {
        sort(a, p + 1, hi, depth, false);
        hi = p - 1;
      }
    }
    if (hi > lo) insertion(a, lo, hi);
  }

  // Below this many items insertion sort is cheaper than partitioning.
  static constexpr int64_t kInsertionLimit = 24;
};

}  // namespace

extern "C" {

QO_API void qouqsort(qoxctx *ctx, uintptr_t *array, int32_t low, int32_t high, qoucmpfn cmp,
                     uintptr_t arg) {
  if (!array || !cmp || low >= high) return;
  Sorter{ctx, cmp, arg}.sort(array, low, high);
}

}  // extern "C"

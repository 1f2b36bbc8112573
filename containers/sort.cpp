// qouqsort: an introspective quicksort of pointer-sized words.
//
// A range already in order, or in reverse order, is recognised in one
// linear pass and needs no sorting.  Otherwise: quicksort with a
// median-of-three (ninther for large ranges) pivot and a three-way
// partition, so runs of equal keys cost linear time; insertion sort below 16
// items; heapsort once the recursion is deeper than twice the logarithm of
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
    for (int64_t i = lo + 1; i <= hi; ++i) {
      const uintptr_t v = a[i];
      int64_t j = i - 1;
      while (j >= lo && compare(v, a[j]) < 0) {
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

  uintptr_t choose_pivot(const uintptr_t *a, int64_t lo, int64_t hi) const {
    const int64_t mid = lo + (hi - lo) / 2;
    if (hi - lo > 128) {
      const int64_t s = (hi - lo) / 8;
      const int64_t m1 = median3(a, lo, lo + s, lo + 2 * s);
      const int64_t m2 = median3(a, mid - s, mid, mid + s);
      const int64_t m3 = median3(a, hi - 2 * s, hi - s, hi);
      return a[median3(a, m1, m2, m3)];
    }
    return a[median3(a, lo, mid, hi)];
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

  void sort(uintptr_t *a, int64_t lo, int64_t hi, int depth) const {
    while (hi - lo >= 16) {
      if (depth-- == 0) {
        heapsort(a, lo, hi);
        return;
      }
      // Three-way partition: [lo, lt) < pivot, [lt, gt] == pivot, (gt, hi] > pivot.
      const uintptr_t pivot = choose_pivot(a, lo, hi);
      int64_t lt = lo, i = lo, gt = hi;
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
      if (lt - lo < hi - gt) {
        sort(a, lo, lt - 1, depth);
        lo = gt + 1;
      } else {
        sort(a, gt + 1, hi, depth);
        hi = lt - 1;
      }
    }
    if (hi > lo) insertion(a, lo, hi);
  }
};

}  // namespace

extern "C" {

QO_API void qouqsort(qoxctx *ctx, uintptr_t *array, int32_t low, int32_t high, qoucmpfn cmp,
                     uintptr_t arg) {
  if (!array || !cmp || low >= high) return;
  Sorter{ctx, cmp, arg}.sort(array, low, high);
}

}  // extern "C"

// qouqsort: an introspective quicksort of pointer-sized words.
//
// A range already in order, or in reverse order, is recognised in one
// linear pass and needs no sorting.  A large range otherwise sorts an
// eighth of its items first, taken in runs spread evenly over it, and
// keeps that sample in order in front of it: the pivot is the sample item
// at a chosen rank, only the other items are compared with it, and the two
// parts of the sample go with the two parts of the range, so every part
// down the recursion starts with a sorted sample of its own and finds its
// pivot without a comparison.  Two things follow.  The comparison calls
// stay near n log2 n (1.09 n log2 n for a million different keys; pivots
// from nine items took 1.11: the sample's comparisons are part of the
// sort, not spent on choosing pivots); and the pivot's rank is what was
// chosen, not a guess.  Ranges of 65,536 items or more
// split at the median, so that the passes over most of the data are as
// few as can be; smaller ones split at 19/64 of the way up: the branch in
// a comparison function such as `a < b ? -1 : a > b` then goes one way
// seven times in ten, which the processor predicts, where against a
// median it misses every second call (measured: 1M items partitioned at
// rank 0.5 take 5.1 ns an item, at 0.3 3.1 ns), and the extra
// comparisons of the lopsided split cost less than those misses.  Below
// the sample, or when the sample shows equal keys: quicksort with a
// median-of-three (ninther for large ranges) pivot and a partition without
// branches on the comparisons; a range whose pivot equals the pivot before
// it gathers the equal items and drops them, so runs of equal keys cost
// linear time, and a range whose pivot sample shows ties is split three
// ways; insertion sort below 16 items; heapsort once the recursion is
// deeper than three times the logarithm of the range, so the worst case
// stays O(n log n).  The loop always recurses into the smaller part and
// iterates on the larger, so the stack stays within O(log n) frames
// whatever the input.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "qou.h"

namespace {

struct Sorter {
  qoxctx *ctx;
  qoucmpfn cmp;
  uintptr_t arg;

  int32_t compare(uintptr_t a, uintptr_t b) const { return cmp(ctx, a, b, arg); }

  // Sorts a[lo .. hi] whose first `sorted` items are already in order.
  void insertion(uintptr_t *a, int64_t lo, int64_t hi, int64_t sorted = 1) const {
    qoxctx *const c = ctx;
    const qoucmpfn f = cmp;
    const uintptr_t w = arg;
    for (int64_t i = lo + (sorted > 1 ? sorted : 1); i <= hi; ++i) {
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
    // Three levels per halving: a split at 19/64 takes about twice as many
    // levels as one at the median.
    int depth = 0;
    for (int64_t n = hi - lo + 1; n > 1; n >>= 1) depth += 3;
    sort_sampled(a, lo, hi, 0, depth, true);
  }

  // Partitions a[from .. hi] around pivot, a value from outside the range:
  // afterwards the items before the returned position compare below it and
  // the others do not.  The same branch-free loop as partition() below.
  int64_t partition_around(uintptr_t *a, int64_t from, int64_t hi, uintptr_t pivot) const {
    qoxctx *const c = ctx;
    const qoucmpfn f = cmp;
    const uintptr_t w = arg;
    uintptr_t *store = a + from;
    for (uintptr_t *p = a + from, *const end = a + hi + 1; p < end; ++p) {
      const uintptr_t x = *p;
      const bool front = f(c, x, pivot, w) < 0;
      *p = *store;
      *store = x;
      store += front;
    }
    return store - a;
  }

  // Sorts a[lo .. hi], whose first s items are a sorted sample of it (s may
  // be 0).  See the top of the file.  leftmost as for sort() below.
  void sort_sampled(uintptr_t *a, int64_t lo, int64_t hi, int64_t s, int depth,
                    bool leftmost) const {
    for (;;) {
      const int64_t n = hi - lo + 1;
      if (n < kInsertionLimit) {
        if (n > 1) insertion(a, lo, hi, s);
        return;
      }
      if (s < kMinSample) {
        // A sample is drawn for large ranges only (the top one, or a part
        // that an uneven split left with too few), and not when a small
        // sample already shows equal keys: those go the three-way way.
        if (n < kResampleFrom || place_pivot(a, lo, hi)) {
          sort(a, lo, hi, depth, leftmost);
          return;
        }
        // The sample comes in runs of kSampleRun neighbours spread evenly
        // over the range: a comparison that follows the items to their
        // data (texts, records) then reads neighbouring items' data in
        // turn, which measured 5% faster with strcmp on a million words
        // than single items an eighth of a range apart.  Each run starts at
        // least kSampleRun items after the one before (the range is eight
        // times the sample), so every item is taken from at or after the
        // place it goes to, and the runs stay inside the range.
        s = n / kSampleShare | 1;
        const int64_t runs = (s + kSampleRun - 1) / kSampleRun;
        const int64_t spacing = n / runs;
        for (int64_t i = s - 1; i >= 1; --i)
          std::swap(a[lo + i], a[lo + i / kSampleRun * spacing + i % kSampleRun]);
        sort_sampled(a, lo, lo + s - 1, 0, depth, leftmost);
      }
      if (depth-- == 0) {
        heapsort(a, lo, hi);
        return;
      }
      const int64_t r = n >= kMedianFrom ? s / 2 : s * kRank / 64;
      const uintptr_t pivot = a[lo + r];
      // Equal keys beside the pivot in the sample, or a pivot equal to the
      // one before the range: the plain steps deal with ties.
      if ((r > 0 && compare(a[lo + r - 1], pivot) == 0) ||
          (r + 1 < s && compare(pivot, a[lo + r + 1]) == 0) ||
          (!leftmost && compare(a[lo - 1], pivot) >= 0)) {
        std::swap(a[lo], a[lo + r]);
        sort_with_pivot(a, lo, hi, depth, leftmost);
        return;
      }
      // [sample below | pivot | sample above | below | not below]: the
      // pivot and the sample above it change places with as many items
      // below, which keeps both halves of the sample in order and in front
      // of their parts.
      const int64_t m = partition_around(a, lo + s, hi, pivot);
      const int64_t t = s - r;  // the pivot and the sample above it
      const int64_t below = m - (lo + s);
      int64_t p;  // the pivot's final place
      if (below >= t) {
        std::swap_ranges(a + lo + r, a + lo + s, a + m - t);
        p = m - t;
      } else {
        std::rotate(a + lo + r, a + lo + s, a + m);
        p = lo + r + below;
      }
      if (p - lo < hi - p) {
        sort_sampled(a, lo, p - 1, r, depth, leftmost);
        lo = p + 1;
        s = t - 1;
        leftmost = false;
      } else {
        sort_sampled(a, p + 1, hi, t - 1, depth, false);
        hi = p - 1;
        s = r;
      }
    }
  }

  // The sampled sort's way out for ties: one step of sort() below with the
  // pivot already at a[lo], then sort() for the parts.
  void sort_with_pivot(uintptr_t *a, int64_t lo, int64_t hi, int depth, bool leftmost) const {
    if (!leftmost && compare(a[lo - 1], a[lo]) >= 0) {
      sort(a, partition<true>(a, lo, hi) + 1, hi, depth, false);
      return;
    }
    int64_t lt, gt;
    partition_three(a, lo, hi, &lt, &gt);
    sort(a, lo, lt - 1, depth, leftmost);
    sort(a, gt + 1, hi, depth, false);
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
  static constexpr int64_t kInsertionLimit = 16;
  // The sampled sort: a range of kResampleFrom items or more without a
  // sample of at least kMinSample sorts one of n / kSampleShare items;
  // ranges of kMedianFrom items or more split at the median, smaller ones
  // at kRank / 64.
  static constexpr int64_t kMinSample = 5;
  static constexpr int64_t kResampleFrom = 4096;
  static constexpr int64_t kSampleShare = 8;
  static constexpr int64_t kSampleRun = 64;
  static constexpr int64_t kMedianFrom = 65536;
  static constexpr int64_t kRank = 19;
};

}  // namespace

extern "C" {

QO_API void qouqsort(qoxctx *ctx, uintptr_t *array, int32_t low, int32_t high, qoucmpfn cmp,
                     uintptr_t arg) {
  if (!array || !cmp || low >= high) return;
  Sorter{ctx, cmp, arg}.sort(array, low, high);
}

}  // extern "C"

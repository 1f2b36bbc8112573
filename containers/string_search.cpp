// Fixed-string search over a caller's byte reader.
//
// A searcher keeps the caller's pattern and a Boyer-Moore bad-character
// table; the search slides a circular window of pattern-length bytes along
// the stream, comparing from the window's last byte backwards and moving on
// by the table's shift for the first byte that differs.  Every byte of the
// stream passes through the reader once, so the window is refilled in place
// and the stream is never held in memory.  With the library's own
// comparisons and a table as qouscreate and qousset build it, a shift-or
// automaton finds the same matches at the same reads for less work per byte.
//
// The match function decides when a text byte equals a pattern byte.  The
// two that the library supplies, byte equality and the single-byte
// upper-case map, are recognised and compared inline; any other goes
// through its pointer.  A case-blind function is only correct with a table
// that also holds the pattern's other-case bytes, which qousset adds.
#include <cstdint>
#include <type_traits>

#include "frame/push.h"
#include "memory/hooks.h"
#include "platform/nls.h"
#include "qous.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxmem.h"
#include "sqob.h"

namespace qo::containers {
namespace {

// Byte comparisons for the window test, one per kind of match function.
// Each library comparison is equality of a key of the two bytes.
struct ExactBytes {
  bool operator()(uint8_t t, uint8_t p) const { return t == p; }
  uint8_t key(uint8_t b) const { return b; }
};

struct UpperMapBytes {
  const uint8_t *upper;
  bool operator()(uint8_t t, uint8_t p) const { return upper[t] == upper[p]; }
  uint8_t key(uint8_t b) const { return upper[b]; }
};

struct CallerBytes {
  qoxctx *ctx;
  qousmatchfn fn;
  uintptr_t arg;
  bool operator()(uint8_t t, uint8_t p) const { return fn(ctx, arg, t, p) != 0; }
};

// A shift longer than the window would skip text unseen.  The table that
// qouscreate and qousset build never gives one, so this only reports a table
// that a caller has overwritten.
uint32_t report_bad_shift(qoxctx *ctx) {
  sqobsput(ctx, ctx->stderr_qoxctx, "Error in qousmatch():");
  sqobsput(ctx, ctx->stderr_qoxctx, "Unexpected sign conversion.\n");
  return 0;
}

// The shift for a byte t that differs from the pattern k bytes before the
// window's end.
inline uint32_t shift_for(qoxctx *ctx, const qous *s, uint8_t t, uint32_t k, uint32_t len) {
  const int64_t shift = static_cast<int64_t>(s->skip_qous[t]) - static_cast<int64_t>(k);
  if (shift < 1) return 1;
  if (shift > static_cast<int64_t>(len)) return report_bad_shift(ctx);
  return static_cast<uint32_t>(shift);
}

// The window test from the k0-th byte before the window's end on (the
// bytes after it are known to be equal): the window holds len bytes, the
// oldest at w[start].  Returns 0 when they equal the pattern, else the
// shift (1 ... len).
template <class Eq>
inline uint32_t window_shift(qoxctx *ctx, const qous *s, const uint8_t *w, uint32_t start,
                             uint32_t len, uint32_t k0, Eq eq) {
  const auto *p = reinterpret_cast<const uint8_t *>(s->pattern_qous);
  // The byte under pattern[i] is w[(i + start) mod len]; walk both down
  // from i = len - 1 - k0 without dividing.  k = len - 1 - i is how far the
  // byte lies from the window's end.
  uint32_t j = start >= k0 + 1 ? start - k0 - 1 : start + len - k0 - 1;
  for (uint32_t k = k0; k < len; ++k) {
    const uint8_t t = w[j];
    if (!eq(t, p[len - 1 - k])) return shift_for(ctx, s, t, k, len);
    j = j == 0 ? len - 1 : j - 1;
  }
  return 0;
}

// Fills the window with the stream's first len bytes; false when the stream
// is shorter.
inline bool fill_window(qoxctx *ctx, const qous *s, uint8_t *w) {
  for (uint8_t *q = w, *const end = w + s->patlen_qous; q < end; ++q) {
    const int32_t b = s->reader_qous(ctx, s->readarg_qous);
    if (b == 0) return false;
    *q = static_cast<uint8_t>(b);
  }
  return true;
}

// The search loop for a caller's match function, step by step as the
// window moves: read the shift's bytes, then test the window, so that the
// function sees exactly the comparisons of the window test.
template <class Eq>
int32_t search_steps(qoxctx *ctx, const qous *s, uint8_t *w, qousfoundfn found,
                     uintptr_t foundarg, Eq eq) {
  const uint32_t len = s->patlen_qous;
  const qousreadfn read = s->reader_qous;
  const uintptr_t readarg = s->readarg_qous;
  if (!fill_window(ctx, s, w)) return 0;
  uint8_t *const wend = w + len;
  uint8_t *q = w;  // the oldest byte: where the next one goes
  uint32_t offset = 0;
  int32_t count = 0;
  for (;;) {
    uint32_t shift = window_shift(ctx, s, w, static_cast<uint32_t>(q - w), len, 0, eq);
    if (shift == 0) {
      ++count;
      if (found && found(ctx, foundarg, offset, len) != 0) return count;
      shift = len;  // matches never overlap
    }
    offset += shift;
    while (shift-- != 0) {
      const int32_t b = read(ctx, readarg);
      if (b == 0) return count;
      *q = static_cast<uint8_t>(b);
      if (++q == wend) q = w;
    }
  }
}

// The search loop for the library's own comparisons, which have no side
// effects: the same windows are tested, with the same shifts, but the loop
// goes byte by byte.  Each byte read counts down to the next test; at a
// test the byte just read is the window's last one, and only when it
// equals the pattern's last byte does the rest of the window need
// comparing.  One flat loop measured faster than a shift-long inner loop
// per window, whose exit the branch predictor misses at every window.
template <class Eq>
int32_t search_bytes(qoxctx *ctx, const qous *s, uint8_t *w, qousfoundfn found,
                     uintptr_t foundarg, Eq eq) {
  const uint32_t len = s->patlen_qous;
  const uint8_t plast = static_cast<uint8_t>(s->pattern_qous[len - 1]);
  const uint32_t *const skip = s->skip_qous;
  const qousreadfn read = s->reader_qous;
  const uintptr_t readarg = s->readarg_qous;
  if (!fill_window(ctx, s, w)) return 0;
  uint8_t *const wend = w + len;
  uint8_t *q = w;         // the oldest byte: where the next one goes
  uint32_t offset = 0;    // where the window of the next test begins
  uint32_t until = 1;     // bytes to read before the next test; the first is due now
  uint8_t b = wend[-1];   // the byte read last
  int32_t count = 0;
  for (;;) {
    if (until == 1) {
      // A test: the window ends with b.
      uint32_t shift = skip[b];
      const bool hit = eq(b, plast);
      if (__builtin_expect(hit || shift > len, 0)) {
        shift = hit ? window_shift(ctx, s, w, static_cast<uint32_t>(q - w), len, 1, eq)
                    : report_bad_shift(ctx);
        if (shift == 0) {
          ++count;
          if (found && found(ctx, foundarg, offset, len) != 0) return count;
          shift = len;  // matches never overlap
        }
      }
      until = shift < 1 ? 1 : shift;
      offset += until;  // the window moves on by until bytes
    } else {
      --until;
    }
    const int32_t r = read(ctx, readarg);
    if (__builtin_expect(r == 0, 0)) return count;
    b = static_cast<uint8_t>(r);
    *q = b;
    q = q + 1 == wend ? w : q + 1;
  }
}

// The bit-parallel search for the library's own comparisons.  The window
// test above finds the leftmost matches that do not overlap, and reports
// each as soon as its last byte has been read, whenever the skip table is
// one that qouscreate and qousset build or lowers their entries: shorter
// shifts only test more windows.  Then the same matches can be found with
// a shift-or automaton over the last (up to) 64 pattern bytes: one table
// load, a shift and an or per byte and no branch that the text decides,
// where the window test mispredicts a jump at nearly every window.  The
// bytes are read one at a time and a match is reported right after its
// last byte, so a callback that stops the search has caused exactly the
// reader calls it would have otherwise.

// The shift-or state: bit 63 - (tail - 1 - j) is clear when the tail's
// first j + 1 bytes equal the text's last j + 1 bytes.  The tail sits at the
// top of the word so that a whole tail shows in the sign bit, and the bits
// below it stay clear, so that the empty prefix always matches.
struct ShiftOr {
  uint64_t mask[256];
  uint64_t reset;  // no prefix matched
  uint32_t tail;   // pattern bytes the automaton follows: the last ones
};

// True when every skip entry is at most the shift that is safe under eq:
// len - 1 - the last index of a pattern byte equal to b, or len.
template <class Eq>
bool skip_table_is_safe(const qous *s, Eq eq) {
  const uint32_t len = s->patlen_qous;
  const auto *p = reinterpret_cast<const uint8_t *>(s->pattern_qous);
  uint32_t safe[256];  // by key
  for (uint32_t &e : safe) e = len;
  for (uint32_t i = 0; i < len; ++i) safe[eq.key(p[i])] = len - 1 - i;
  for (uint32_t b = 0; b < 256; ++b)
    if (s->skip_qous[b] > safe[eq.key(static_cast<uint8_t>(b))]) return false;
  return true;
}

template <class Eq>
void build_shift_or(const qous *s, Eq eq, ShiftOr *so) {
  const uint32_t len = s->patlen_qous;
  const auto *p = reinterpret_cast<const uint8_t *>(s->pattern_qous);
  const uint32_t tail = len < 64 ? len : 64;
  const uint32_t low = 64 - tail;  // bits below the tail
  so->tail = tail;
  so->reset = ~uint64_t{0} << low;
  uint64_t by_key[256];
  for (uint64_t &m : by_key) m = so->reset;
  for (uint32_t j = 0; j < tail; ++j)
    by_key[eq.key(p[len - tail + j])] &= ~(uint64_t{1} << (low + j));
  for (uint32_t b = 0; b < 256; ++b) so->mask[b] = by_key[eq.key(static_cast<uint8_t>(b))];
}

// The pattern bytes before the tail against the window's bytes before it:
// the window holds the last len bytes read, the oldest at w[start].
template <class Eq>
bool head_matches(const qous *s, const uint8_t *w, uint32_t start, uint32_t head, Eq eq) {
  const auto *p = reinterpret_cast<const uint8_t *>(s->pattern_qous);
  const uint32_t len = s->patlen_qous;
  uint32_t j = start;
  for (uint32_t i = 0; i < head; ++i) {
    if (!eq(w[j], p[i])) return false;
    j = j + 1 == len ? 0 : j + 1;
  }
  return true;
}

// Patterns of up to 64 bytes need no window: the automaton holds all that
// matters of the text.
template <class Eq>
int32_t search_shift_or(qoxctx *ctx, const qous *s, const ShiftOr &so, qousfoundfn found,
                        uintptr_t foundarg) {
  const qousreadfn read = s->reader_qous;
  const uintptr_t readarg = s->readarg_qous;
  const uint32_t len = s->patlen_qous;
  const uint64_t *const mask = so.mask;
  uint64_t d = so.reset;
  uint32_t end = 0;  // bytes read, modulo 2^32 as the offsets are
  int32_t count = 0;
  // One byte: false when the stream has ended or the callback stops.
  const auto step = [&]() __attribute__((always_inline)) {
    const int32_t r = read(ctx, readarg);
    if (__builtin_expect(r == 0, 0)) return false;
    ++end;
    d = (d << 1) | mask[static_cast<uint8_t>(r)];
    if (__builtin_expect(static_cast<int64_t>(d) >= 0, 0)) {
      ++count;
      if (found && found(ctx, foundarg, end - len, len) != 0) return false;
      d = so.reset;  // matches never overlap
    }
    return true;
  };
  // Four bytes to a turn: the loop is a few instructions around the
  // reader's call, and how its one jump back fell against the fetch blocks
  // measured up to a third of the search's time.
  while (step() && step() && step() && step()) {
  }
  return count;
}

// Longer patterns: the automaton follows the last 64 bytes, and the window
// of the last len bytes read settles each of its hits.
template <class Eq>
int32_t search_shift_or_window(qoxctx *ctx, const qous *s, const ShiftOr &so, uint8_t *w,
                               qousfoundfn found, uintptr_t foundarg, Eq eq) {
  const qousreadfn read = s->reader_qous;
  const uintptr_t readarg = s->readarg_qous;
  const uint32_t len = s->patlen_qous;
  const uint64_t *const mask = so.mask;
  uint8_t *const wend = w + len;
  uint8_t *q = w;  // the oldest byte: where the next one goes
  uint64_t d = so.reset;
  uint64_t end = 0;         // bytes read
  uint64_t earliest = len;  // the first end a match may have: after the last match
  int32_t count = 0;
  for (;;) {
    const int32_t r = read(ctx, readarg);
    if (__builtin_expect(r == 0, 0)) return count;
    ++end;
    *q = static_cast<uint8_t>(r);
    q = q + 1 == wend ? w : q + 1;
    d = (d << 1) | mask[static_cast<uint8_t>(r)];
    if (__builtin_expect(static_cast<int64_t>(d) >= 0, 0) && end >= earliest &&
        head_matches(s, w, static_cast<uint32_t>(q - w), len - so.tail, eq)) {
      ++count;
      if (found && found(ctx, foundarg, static_cast<uint32_t>(end - len), len) != 0)
        return count;
      d = so.reset;
      earliest = end + len;
    }
  }
}

// The search for the library's comparisons: the automaton where the table
// allows it, the window test otherwise (a table a caller has raised keeps
// the windows, and the misses, it has always had).
template <class Eq>
int32_t search_library(qoxctx *ctx, const qous *s, uint8_t *w, qousfoundfn found,
                       uintptr_t foundarg, Eq eq) {
  if (!skip_table_is_safe(s, eq)) return search_bytes(ctx, s, w, found, foundarg, eq);
  ShiftOr so;
  build_shift_or(s, eq, &so);
  if (s->patlen_qous <= 64) return search_shift_or<Eq>(ctx, s, so, found, foundarg);
  return search_shift_or_window(ctx, s, so, w, found, foundarg, eq);
}

// Runs f with the comparison that the searcher's match function stands for.
template <class F>
auto with_comparison(qoxctx *ctx, const qous *s, F f) {
  if (s->match_qous == qousscmatch) return f(ExactBytes{});
  if (s->match_qous == qousicmatch && ctx->charset_qoxctx->sbyte_nlscs)
    return f(UpperMapBytes{ctx->charset_qoxctx->upper_nlscs});
  return f(CallerBytes{ctx, s->match_qous, s->matcharg_qous});
}

// Lowers the skip entries of the pattern's upper- and lower-case bytes, so
// that the table's shifts stay safe for a case-blind comparison.  The table
// is changed only when both copies could be made; returns 0 or the code.
uint32_t add_case_entries(qoxctx *ctx, qous *s) {
  const uint32_t len = s->patlen_qous;
  // The runtime measures in 32-bit signed sizes, with room for a NUL.
  if (len >= static_cast<uint32_t>(INT32_MAX)) return push(ctx, QOUS_CASETABLE);
  auto *upper = static_cast<uint8_t *>(qo::memory::hook_alloc(ctx, len + 1, QOXNM_ALLOC));
  auto *lower =
      upper ? static_cast<uint8_t *>(qo::memory::hook_alloc(ctx, len + 1, QOXNM_ALLOC)) : nullptr;
  if (!upper || !lower) {
    if (upper) qo::memory::hook_free(ctx, upper);
    // The failed call left the hook's code or QOXNM_ALLOC on top.
    return qoxercode(ctx);
  }
  const auto n = static_cast<int32_t>(len);
  const nlscs *cs = ctx->charset_qoxctx;
  // A copy stops at a NUL byte in the pattern and then comes out short: its
  // bytes no longer line up with the pattern's.
  const bool whole =
      nls_str_toupper(reinterpret_cast<char *>(upper), n + 1, s->pattern_qous, n, cs) >= n &&
      nls_str_tolower(reinterpret_cast<char *>(lower), n + 1, s->pattern_qous, n, cs) >= n;
  if (whole) {
    for (uint32_t i = 0; i < len; ++i) {
      s->skip_qous[upper[i]] = len - 1 - i;
      s->skip_qous[lower[i]] = len - 1 - i;
    }
  }
  qo::memory::hook_free(ctx, lower);
  qo::memory::hook_free(ctx, upper);
  return whole ? 0 : push(ctx, QOUS_CASETABLE);
}

}  // namespace
}  // namespace qo::containers

using qo::containers::add_case_entries;
using qo::containers::CallerBytes;
using qo::containers::search_library;
using qo::containers::search_steps;
using qo::containers::window_shift;
using qo::containers::with_comparison;

extern "C" {

QO_API qous *qouscreate(qoxctx *ctx, const char *pattern, uint32_t len, qousreadfn reader,
                        uintptr_t readarg) {
  // An empty pattern matches everywhere and never moves the window on.
  if (!pattern || len == 0) {
    qo::push(ctx, QOUS_EMPTY);
    return nullptr;
  }
  auto *s = static_cast<qous *>(qo::memory::hook_alloc(ctx, sizeof(qous), QOXNM_ALLOC));
  if (!s) return nullptr;
  s->pattern_qous = pattern;
  s->patlen_qous = len;
  for (uint32_t &e : s->skip_qous) e = len;
  const auto *p = reinterpret_cast<const uint8_t *>(pattern);
  for (uint32_t i = 0; i < len; ++i) s->skip_qous[p[i]] = len - 1 - i;
  s->reader_qous = reader;
  s->readarg_qous = readarg;
  s->reserved_qous = 0;
  s->match_qous = qousscmatch;
  s->matcharg_qous = 0;
  return s;
}

QO_API int32_t qousdestroy(qoxctx *ctx, qous *s) {
  if (s) qo::memory::hook_free(ctx, s);
  return 0;
}

QO_API int32_t qoussearch(qoxctx *ctx, qous *s, qousfoundfn found, uintptr_t foundarg) {
  // Without a reader the stream is empty.
  if (!s || !s->reader_qous) return 0;
  auto *w = static_cast<uint8_t *>(qo::memory::hook_alloc(ctx, s->patlen_qous, QOXNM_ALLOC));
  if (!w) return 0;
  const int32_t count = with_comparison(ctx, s, [&](auto eq) {
    if constexpr (std::is_same_v<decltype(eq), CallerBytes>)
      return search_steps(ctx, s, w, found, foundarg, eq);
    else
      return search_library(ctx, s, w, found, foundarg, eq);
  });
  qo::memory::hook_free(ctx, w);
  return count;
}

QO_API uint32_t qousmatch(qoxctx *ctx, qous *s, const char *window, uint32_t start,
                          uint32_t len) {
  if (!s || !window || len == 0) return 1;
  const auto *w = reinterpret_cast<const uint8_t *>(window);
  return with_comparison(
      ctx, s, [&](auto eq) { return window_shift(ctx, s, w, start % len, len, 0, eq); });
}

QO_API int32_t qousscmatch(qoxctx *, uintptr_t, uint32_t a, uint32_t b) {
  return (a & 0xFFu) == (b & 0xFFu);
}

QO_API int32_t qousicmatch(qoxctx *ctx, uintptr_t, uint32_t a, uint32_t b) {
  const nlscs *cs = ctx->charset_qoxctx;
  if (!cs->sbyte_nlscs) return 0;
  return cs->upper_nlscs[a & 0xFFu] == cs->upper_nlscs[b & 0xFFu];
}

QO_API uint32_t qousget(qoxctx *ctx, qous *s, qousattr *attr) {
  if (!s) return qo::push(ctx, QOUS_NOSEARCHER);
  if (attr && (attr->mask_qousattr & QOUSATTR_MATCH)) {
    attr->match_qousattr = s->match_qous;
    attr->matcharg_qousattr = s->matcharg_qous;
  }
  return 0;
}

QO_API uint32_t qousset(qoxctx *ctx, qous *s, const qousattr *attr) {
  if (!s) return qo::push(ctx, QOUS_NOSEARCHER);
  if (!attr) return 0;
  const bool set_match = (attr->mask_qousattr & QOUSATTR_MATCH) != 0;
  if (set_match && !attr->match_qousattr) return qo::push(ctx, QOUS_NOFUNCTION);
  // The table first: when it cannot be made, the searcher stays as it was.
  if ((set_match && attr->match_qousattr == qousicmatch) ||
      (attr->mask_qousattr & QOUSATTR_CASEBLIND)) {
    if (const uint32_t code = add_case_entries(ctx, s)) return code;
  }
  if (set_match) {
    s->match_qous = attr->match_qousattr;
    s->matcharg_qous = attr->matcharg_qousattr;
  }
  return 0;
}

}  // extern "C"

// SQL LIKE patterns: compiling into segments and matching whole texts.
//
// A pattern compiles into runs: a run of % (any bytes), a run of _ (that
// many bytes) and a literal run up to the next % or _.  Matching walks the
// runs along the text.  A literal run that follows a % is searched for, and
// its search is the one place a failed attempt can go back to: the entry
// remembers where its search goes on.  Only the latest such entry is kept.
// An earlier one never needs to be resumed: the runs between two % have
// been placed as early as they can be, and placing them later only leaves
// less text for the rest of the pattern.  So a match is found in at most
// one pass of each searched run over the text, and when a searched run
// cannot be found at all, nothing can match.
//
// When no % follows a searched run, the rest of the pattern has a fixed
// length, so the run's place is fixed by the end of the text and needs no
// search.
#include <cstdint>
#include <cstring>

#include "frame/push.h"
#include "memory/hooks.h"
#include "qoum.h"
#include "qox.h"
#include "qoxmem.h"

namespace qo::containers {
namespace {

// Scans the pattern into runs.  Counts them, and stores them into out when
// it is not null (which then has room for them all).
int32_t qoumscan(const char *pattern, qoument *out) {
  int32_t n = 0;
  const char *p = pattern;
  while (*p) {
    qoument e = {QOUM_LITERAL, 0, p, nullptr, 0};
    if (*p == '%') {
      e.kind_qoument = QOUM_PERCENT;
      while (*p == '%') ++p;
    } else if (*p == '_') {
      e.kind_qoument = QOUM_ANY;
      while (*p == '_') ++p;
      e.len_qoument = static_cast<int32_t>(p - e.text_qoument);
    } else {
      p += std::strcspn(p, "%_");
      e.len_qoument = static_cast<int32_t>(p - e.text_qoument);
    }
    if (out) out[n] = e;
    ++n;
  }
  return n;
}

// Searched runs shorter than this are copied to the stack for strstr.
constexpr size_t kStackRun = 64;

// How many of the n bytes of run stand at t before the first difference; a
// run holds no NUL, so the text's end is a difference too.
inline size_t run_prefix(const char *t, const char *run, size_t n) {
  size_t i = 0;
  while (i < n && t[i] == run[i]) ++i;
  return i;
}

// The first place at or after t where the n bytes of run begin; null when
// there is none before the text's NUL.  The C library's substring search
// screens many places at once and is much faster than a byte loop over a
// text of a few dozen bytes, but wants a NUL-terminated needle, which the
// run inside the pattern is not: a short run is copied to the stack with
// a NUL.  A run of one byte needs only strchr.
const char *find_run(const char *t, const char *run, size_t n) {
  if (n > 1 && n < kStackRun) {
    char needle[kStackRun];
    std::memcpy(needle, run, n);
    needle[n] = '\0';
    return std::strstr(t, needle);
  }
  for (;;) {
    t = std::strchr(t, run[0]);
    if (!t || run_prefix(t + 1, run + 1, n - 1) == n - 1) return t;
    ++t;
  }
}

// The text bytes the entries from e up to the end take, or -1 when a %
// comes first and they have no fixed length.
int64_t fixed_length(const qoument *e) {
  int64_t n = 0;
  for (; e->kind_qoument != QOUM_END; ++e) {
    if (e->kind_qoument == QOUM_PERCENT) return -1;
    n += e->len_qoument;
  }
  return n;
}

// Matches the NUL-terminated text from entry seg on, t being where that
// entry's run begins and no % before it.  The text is never measured up
// front: most texts fail within their first bytes, and only a run placed
// by the text's end needs its length.  Kept out of line, so that the
// quick walk in match() needs no registers saved.
__attribute__((noinline)) int32_t match_from(qoument *pat, int32_t seg, const char *t) {
  bool after_percent = false;
  int32_t back = 0;  // the entry whose search can go on; 0 = none
  for (;;) {
    qoument &e = pat[seg];
    const auto n = static_cast<size_t>(e.len_qoument);
    bool failed = false;
    switch (e.kind_qoument) {
      case QOUM_END:
        if (*t == '\0' || after_percent) return 1;
        failed = true;
        break;
      case QOUM_PERCENT:
        after_percent = true;
        ++seg;
        continue;
      case QOUM_ANY:
        // Too short a text: going back would place this run later still.
        for (size_t i = 0; i < n; ++i)
          if (t[i] == '\0') return 0;
        t += n;
        ++seg;
        continue;
      default: {  // QOUM_LITERAL
        if (after_percent) {
          if (const int64_t tail = fixed_length(&e); tail >= 0) {
            // No % follows: the rest of the pattern ends with the text, so
            // this run's place is fixed and there is nothing to go back to.
            const size_t left = std::strlen(t);
            if (left < static_cast<size_t>(tail)) return 0;
            t += left - static_cast<size_t>(tail);
            if (back) pat[back].resume_qoument = nullptr;
            back = 0;
            if (std::memcmp(t, e.text_qoument, n) != 0) return 0;
          } else {
            const char *at = find_run(t, e.text_qoument, n);
            if (!at) return 0;
            if (back) pat[back].resume_qoument = nullptr;
            back = seg;
            e.resume_qoument = at + 1;
            t = at;
          }
        } else if (const size_t same = run_prefix(t, e.text_qoument, n); same < n) {
          // Where the text ended, going back cannot help either.
          if (t[same] == '\0') return 0;
          failed = true;
          break;
        }
        t += n;
        after_percent = false;
        ++seg;
        continue;
      }
    }
    if (!failed) continue;
    if (!back) return 0;
    qoument &b = pat[back];
    t = b.resume_qoument;
    b.resume_qoument = nullptr;
    back = 0;
    seg = static_cast<int32_t>(&b - pat);
    after_percent = true;
  }
}

// Matches the NUL-terminated text.  The runs before the first % have
// fixed places and nothing to go back to, and many patterns are only such
// runs with at most a % at the end ("abc", "ab%", "___ x%").  They are
// checked here in a loop lean enough to keep its state in scratch
// registers, as most texts fail within their first bytes; what follows
// the first % goes to the full walk, which the runs before it would have
// reached in the same state.
int32_t match(qoument *pat, const char *text) {
  const auto *t = reinterpret_cast<const unsigned char *>(text);
  const qoument *e = pat + 1;
  for (;; ++e) {
    const auto n = static_cast<size_t>(e->len_qoument);
    if (e->kind_qoument == QOUM_LITERAL) {
      // A run holds no NUL, so the text's end is a difference too.
      const auto *r = reinterpret_cast<const unsigned char *>(e->text_qoument);
      for (size_t i = 0; i < n; ++i)
        if (t[i] != r[i]) return 0;
    } else if (e->kind_qoument == QOUM_ANY) {
      for (size_t i = 0; i < n; ++i)
        if (t[i] == '\0') return 0;
    } else {
      break;
    }
    t += n;
  }
  if (e->kind_qoument == QOUM_END) return *t == '\0';
  if (e->kind_qoument == QOUM_PERCENT && e[1].kind_qoument == QOUM_END) return 1;  // any rest
  return match_from(pat, static_cast<int32_t>(e - pat), reinterpret_cast<const char *>(t));
}

}  // namespace
}  // namespace qo::containers

extern "C" {

QO_API qoument *qoumcreate(qoxctx *ctx, const char *pattern) {
  if (!pattern) pattern = "";
  const int32_t n = qo::containers::qoumscan(pattern, nullptr);
  const uint64_t size = sizeof(qoument) * (static_cast<uint64_t>(n) + 2);
  if (size > UINT32_MAX) {
    qo::push(ctx, QOXNM_ALLOC);
    return nullptr;
  }
  auto *e =
      static_cast<qoument *>(qo::memory::hook_alloc(ctx, static_cast<uint32_t>(size), QOXNM_ALLOC));
  if (!e) return nullptr;
  e[0] = {QOUM_HEADER, n, pattern, nullptr, 0};
  qo::containers::qoumscan(pattern, e + 1);
  e[n + 1] = {QOUM_END, 0, pattern + std::strlen(pattern), nullptr, 0};
  return e;
}

QO_API int32_t qoumatch(qoxctx *, qoument *pattern, const char *text) {
  if (!pattern) return 0;
  return qo::containers::match(pattern, text ? text : "");
}

QO_API int32_t qoumfree(qoxctx *ctx, qoument *pattern) {
  if (pattern) qo::memory::hook_free(ctx, pattern);
  return 0;
}

}  // extern "C"

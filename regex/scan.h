// The scan of a text with an automaton, in two forms that give the same
// callbacks in the same order with the same arguments, and leave the
// automaton the same:
//   plain_loop  simulates the automaton on position lists, one character at
//               a time (qorfdelta, qorfcall), exactly as the protocol reads;
//   fast_loop   runs the same protocol on the numbered states of a
//               StateCache.  While no attempt is under way it skips codes
//               that cannot start one, and inside an attempt it runs
//               through codes that lead to a live, non-accepting state; at
//               such codes the protocol does nothing but step.  Over arrays
//               with a callback, whole attempts that start, step and fail
//               run one after another in one loop, which makes the kind-2
//               report and the restart at the failing code itself.
//               When attempts are words (StateCache::word_attempts), a
//               scan of bytes finds them in blocks of 64 codes with vector
//               compares, the starts and the ends of many words from the
//               bits of one block, and steps only the attempts that are
//               not plain words.
// fast_loop hands over to plain_loop, at the top of a step, when the store
// is full.
//
// Codes come through a Reader: the current code c and the one after it,
// la, read in the protocol's order (la only while c is not 0).  Readers
// over arrays also let the fast loop look at the codes ahead directly.
#ifndef QO_REGEX_SCAN_H_
#define QO_REGEX_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/nls.h"
#include "qor.h"
#include "regex/state_cache.h"

namespace qo::regex {

// The next character of qorfrun's text reader (qorfgetc).
inline uint32_t read_text_char(qorfrdr *r) {
  if (r->count_qorfrdr >= r->len_qorfrdr) return 0;
  if (r->form_qorfrdr != QORF_MBTEXT) {
    const uint32_t code = qorfelem(r->text_qorfrdr, r->form_qorfrdr, r->count_qorfrdr);
    ++r->count_qorfrdr;
    return code;
  }
  nlsiter *it = &r->it_qorfrdr;
  if (it->pos_nlsiter >= it->start_nlsiter + it->len_nlsiter) return 0;
  const uint8_t b = *it->pos_nlsiter;
  const bool one_byte = nls_iter_single(it);
  const uint32_t code = one_byte ? b : nls_iter_code(it);
  // One byte at a time only where no shift bytes can follow; otherwise the
  // runtime steps over the character and the shift bytes after it.
  if (one_byte && !it->shiftsens_nlsiter) {
    ++it->pos_nlsiter;
    ++r->count_qorfrdr;
  } else {
    const int32_t n = nls_iter_next(it);
    r->count_qorfrdr = n > 0 ? r->count_qorfrdr + n : r->len_qorfrdr;
  }
  return code;
}

// A caller's read function.
struct FnSource {
  static constexpr bool kRandom = false;
  qoxctx *ctx;
  qorfreadfn fn;
  uintptr_t arg;
  uint32_t read() { return fn ? fn(ctx, arg) : 0; }
};

// qorfrun's text reader over a multibyte text.
struct TextSource {
  static constexpr bool kRandom = false;
  qorfrdr *r;
  uint32_t read() { return read_text_char(r); }
};

// An array of codes (single bytes of a single-byte set, or 16- or 32-bit
// codes); past its end every code is 0.
template <class E>
struct ArraySource {
  static constexpr bool kRandom = true;
  using Elem = E;
  const E *data;
  size_t n;
  uint32_t at(size_t i) const { return i < n ? static_cast<uint32_t>(data[i]) : 0; }
};

template <class Src, bool = Src::kRandom>
struct Reader;

template <class Src>
struct Reader<Src, false> {
  static constexpr bool kRandom = false;
  Src src;
  uint32_t c = 0;
  uint32_t la = 0;
  void start() {
    c = src.read();
    la = c ? src.read() : 0;
  }
  void advance() {
    c = la;
    if (la) la = src.read();
  }
};

template <class Src>
struct Reader<Src, true> {
  static constexpr bool kRandom = true;
  Src src;
  size_t idx = 0;  // index of c
  uint32_t c = 0;
  uint32_t la = 0;
  void start() {
    idx = 0;
    c = src.at(0);
    la = c ? src.at(1) : 0;
  }
  void advance() {
    ++idx;
    c = la;
    la = la ? src.at(idx + 1) : 0;
  }
  // Moves k codes on; only over codes that are not 0.
  void skip(size_t k) {
    idx += k;
    c = src.at(idx);
    la = c ? src.at(idx + 1) : 0;
  }
};

// What qorfgstate answers, inline: the exported function is called through
// the library's symbol table, which a scan of many short texts feels.
inline uint32_t state_code(const qorf *fa) {
  if (!fa->state_qorf) return 2;
  return fa->state_qorf->accept_qorl ? 0 : 1;
}

// What qorfreset does, inline for the same reason; first is the root's
// firstpos list (the store keeps it, saving the walk to it per scan).
inline void reset_scan(qoxctx *ctx, qorf *fa, qorl *first) {
  if (fa->state_qorf && fa->state_qorf != first) qorldestroy(ctx, fa->state_qorf);
  fa->state_qorf = first;
  fa->fresh_qorf = 1;
  fa->inmatch_qorf = 0;
  fa->result_qorf = QORF_GOON;
  fa->pos_qorf = 0;
}

inline void reset_scan(qoxctx *ctx, qorf *fa) {
  reset_scan(ctx, fa, fa->tree_qorf->root_qorn->first_qornode);
}

// The end of a scan: the last kind-2 report, the match finish, the state
// cleared.
inline uint32_t finish_scan(qoxctx *ctx, qorxenv *env, qorf *fa, bool accepting, qorfcbfn cb,
                            uintptr_t arg, qorl *root_first) {
  if (cb) cb(ctx, QORF_FAILED, arg, fa->mstart_qorf, fa->pos_qorf);
  if (accepting) fa->mfinish_qorf = fa->pos_qorf;
  if (fa->state_qorf && fa->state_qorf != root_first) qorldestroy(ctx, fa->state_qorf);
  fa->state_qorf = nullptr;
  return 2;  // the state is null
}

inline uint32_t finish_scan(qoxctx *ctx, qorxenv *env, qorf *fa, bool accepting, qorfcbfn cb,
                            uintptr_t arg) {
  return finish_scan(ctx, env, fa, accepting, cb, arg, fa->tree_qorf->root_qorn->first_qornode);
}

// The scan on position lists from the top of a step, with S the current
// state (owned: one reference).
template <class Rd>
uint32_t plain_loop(qoxctx *ctx, qorxenv *env, qorf *fa, qorl *S, Rd &rd, qorfcbfn cb,
                    uintptr_t arg) {
  qorl *start = fa->tree_qorf->root_qorn->first_qornode;
  for (;;) {
    bool advance = true;
    const uint32_t c = rd.c;
    S = qorfdelta(ctx, env, fa, S, c);
    if (fa->fresh_qorf && !fa->sanchor_qorf && !S) {
      S = qorlcopy(ctx, start);  // the attempt slides on
    } else {
      if (fa->fresh_qorf && fa->sanchor_qorf && !S) break;
      if (fa->fresh_qorf) {
        fa->fresh_qorf = 0;
        fa->mstart_qorf = fa->pos_qorf;
      }
    }
    if (!fa->fresh_qorf) {
      int32_t kind = 0;
      if (!qorfcall(S, &fa->inmatch_qorf, cb, &kind, fa, c, rd.la)) {
        if (!S) fa->result_qorf = QORF_STOP;
      } else {
        fa->result_qorf = cb(ctx, kind, arg, fa->mstart_qorf,
                             kind == QORF_ENDED ? fa->pos_qorf - 1 : fa->pos_qorf);
        if ((fa->result_qorf == QORF_GOON && !S) || c == 0)
          fa->result_qorf = cb(ctx, QORF_FAILED, arg, fa->mstart_qorf, fa->pos_qorf);
        if (fa->result_qorf == QORF_NEXT) {
          qorldestroy(ctx, S);
          S = qorlcopy(ctx, start);
          fa->fresh_qorf = 1;
          fa->inmatch_qorf = 0;
          fa->result_qorf = QORF_GOON;
          if (kind == QORF_REACHED) {
            fa->mstart_qorf = fa->pos_qorf + 1;
          } else if (kind == QORF_ENDED || !fa->sanchor_qorf) {
            // The current character is read again by the new attempt.
            fa->mstart_qorf = fa->pos_qorf;
            advance = false;
          } else {
            qorldestroy(ctx, S);
            S = nullptr;
            fa->result_qorf = QORF_STOP;
          }
        }
      }
      if (fa->result_qorf == QORF_STOP) break;
    }
    if (advance) {
      if (c == 0) break;
      ++fa->pos_qorf;
      rd.advance();
    }
  }
  const bool accepting = S && S->accept_qorl;
  qorldestroy(ctx, S);
  return finish_scan(ctx, env, fa, accepting, cb, arg);
}

#if defined(__SSE2__)
// The vector part of skip_fresh over bytes, for R runs of start codes (1
// or 3; two runs are looked at as three, the unused one repeating the
// first): the first index at or after i whose byte is 0 or in a run, or n.
// One run (a literal's first letter, the digits, the letters) needs a
// third of the compares of three, and most patterns start so.
template <int R>
[[gnu::always_inline]] inline size_t skip_runs(const StateCache &sc, const uint8_t *d, size_t i,
                                               size_t n) {
  // A code is in a run when code - first <= span, unsigned; unused runs
  // repeat the first.
  __m128i lo[R], width[R];
  for (int r = 0; r < R; ++r) {
    lo[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sc.start_run_lo(r)));
    width[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sc.start_run_width(r)));
  }
  const __m128i zero = _mm_setzero_si128();
  auto in_run = [&](__m128i v, int r) {
    const __m128i x = _mm_sub_epi8(v, lo[r]);
    return _mm_cmpeq_epi8(_mm_min_epu8(x, width[r]), x);
  };
  auto hits = [&](size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + at));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, zero), in_run(v, 0));
    for (int r = 1; r < R; ++r) hit = _mm_or_si128(hit, in_run(v, r));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  while (i + 16 <= n) {
    if (const unsigned bits = hits(i)) return i + static_cast<size_t>(__builtin_ctz(bits));
    i += 16;
  }
  // The last few codes: one more load that ends at the end, with the codes
  // already looked at masked off.
  if (i < n && n >= 16) {
    const size_t at = n - 16;
    const unsigned bits = hits(at) >> (i - at);
    return bits ? i + static_cast<size_t>(__builtin_ctz(bits)) : n;
  }
  const uint8_t *stop = sc.fresh_stops();
  while (i < n && !stop[d[i]]) ++i;
  return i;
}
#endif

// A block of up to 64 codes of a byte array for word attempts (see
// StateCache::word_attempts): bit k stands for the code at index at + k.
struct WordBlock {
  size_t at = 0;
  size_t len = 0;       // 0: none made yet
  uint64_t starts = 0;  // codes that start an attempt, and codes 0
  uint64_t stays = 0;   // codes that keep an attempt under way
  int32_t credit = 0;   // words found less blocks made
};

#if defined(__SSE2__)
// Bits of v's bytes that lie in one of R runs (unused runs repeat the
// first).
template <int R>
[[gnu::always_inline]] inline uint32_t run_bits(__m128i v, const uint8_t (*lo)[16],
                                                const uint8_t (*width)[16]) {
  __m128i hit = _mm_setzero_si128();
  for (int r = 0; r < R; ++r) {
    const __m128i x = _mm_sub_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(lo[r])));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(width[r]));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(x, w), x));
  }
  return static_cast<uint32_t>(_mm_movemask_epi8(hit));
}

// Makes the block of the codes from index i (i < n, and n >= 16, so that
// every load lies inside the array: the last one ends at its end), for S
// runs of start codes and Y runs of stays.
template <int S, int Y>
[[gnu::always_inline]] inline void make_word_block(const StateCache &sc, const uint8_t *d,
                                                   size_t i, size_t n, WordBlock *w) {
  const size_t len = n - i < 64 ? n - i : 64;
  const __m128i zero = _mm_setzero_si128();
  uint64_t starts = 0, stays = 0;
  for (size_t k = 0; k < len; k += 16) {
    size_t from = i + k;
    unsigned shift = 0;
    if (from + 16 > n) {
      shift = static_cast<unsigned>(from + 16 - n);
      from = n - 16;
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + from));
    const uint32_t a = run_bits<S>(v, sc.word_start_lo(), sc.word_start_width()) |
                       static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    const uint32_t b = run_bits<Y>(v, sc.word_stay_lo(), sc.word_stay_width());
    starts |= static_cast<uint64_t>(a >> shift) << k;
    stays |= static_cast<uint64_t>(b >> shift) << k;
  }
  if (len < 64) {
    const uint64_t m = (uint64_t{1} << len) - 1;
    starts &= m;
    stays &= m;
  }
  w->at = i;
  w->len = len;
  w->starts = starts;
  w->stays = stays;
  --w->credit;
}

// Out of line: a block serves several attempts.  One run of each (a class
// of letters) is the common case; anything else takes four.
[[gnu::noinline]] inline void make_word_block(const StateCache &sc, const uint8_t *d, size_t i,
                                              size_t n, WordBlock *w) {
  if (sc.word_start_runs() == 1 && sc.word_stay_runs() == 1)
    make_word_block<1, 1>(sc, d, i, n, w);
  else
    make_word_block<StateCache::kMaxWordRuns, StateCache::kMaxWordRuns>(sc, d, i, n, w);
}

// What next_word found.
enum class Word {
  kSteps,  // the steps take over at *at: a code 0, the end of the text, or
           // an attempt that meets a code its states disagree on or is
           // longer than a block
  kFails,  // an attempt from *at fails at *fail
  kToEnd,  // an attempt from *at runs to the end of the text, where the
           // step at the code 0 is the same from each of its states
};

// From index i with no attempt under way: the next word attempt.
[[gnu::always_inline]] inline Word next_word(const StateCache &sc, const uint8_t *d, size_t i,
                                             size_t n, WordBlock *w, size_t *at, size_t *fail) {
  for (;;) {
    if (i >= n) {
      *at = i;
      return Word::kSteps;
    }
    if (i - w->at >= w->len) make_word_block(sc, d, i, n, w);
    const unsigned p = static_cast<unsigned>(i - w->at);
    const uint64_t t = w->starts >> p << p;
    if (!t) {
      i = w->at + w->len;
      continue;
    }
    const unsigned a = static_cast<unsigned>(__builtin_ctzll(t));
    const size_t ai = w->at + a;
    *at = ai;
    if (d[ai] == 0) return Word::kSteps;
    // Bits past the block's codes are clear in stays, so a word that
    // reaches the block's end ends "at" len.
    const uint64_t ends = ~w->stays & (~uint64_t{0} << a << 1);
    const unsigned e = ends ? static_cast<unsigned>(__builtin_ctzll(ends)) : 64;
    if (e >= w->len) {
      if (w->at + w->len >= n) return sc.word_steps_alike_at_end() ? Word::kToEnd : Word::kSteps;
      if (a == 0) return Word::kSteps;
      // The word goes on past the block: a block from its start.
      make_word_block(sc, d, ai, n, w);
      i = ai;
      continue;
    }
    const size_t fi = w->at + e;
    if (!sc.word_end(d[fi])) return Word::kSteps;
    *fail = fi;
    ++w->credit;
    return Word::kFails;
  }
}
#endif

// First index at or after i whose code is 0 or can start an attempt.
template <class E>
[[gnu::always_inline]] inline size_t skip_fresh(const StateCache &sc, const E *d, size_t i,
                                                size_t n) {
  const uint8_t *stop = sc.fresh_stops();
  if constexpr (sizeof(E) == 1) {
#if defined(__SSE2__)
    // Gaps between attempts are often a code or two: look at those first.
    for (int lead = 0; lead < 4; ++lead, ++i)
      if (i >= n || stop[d[i]]) return i;
    const int k = sc.start_run_count();
    if (k == 0 || k == 1) return skip_runs<1>(sc, d, i, n);
    if (k > 0) return skip_runs<3>(sc, d, i, n);
#endif
    while (i < n && !stop[d[i]]) ++i;
    return i;
  } else {
    while (i < n) {
      const uint32_t c = d[i];
      if (c >= 256 || stop[c]) break;
      ++i;
    }
    return i;
  }
}

// Runs from state *s through the codes at i... while each leads to a live
// state that is not accepting; returns the index of the first code that
// needs attention.
template <class E>
size_t run_live(const uint32_t *table, int32_t *s, const E *d, size_t i, size_t n) {
  uint32_t row = StateCache::word(*s, false);
  while (i < n) {
    const uint32_t c = d[i];
    if constexpr (sizeof(E) > 1) {
      if (c >= 256) break;
    }
    const uint32_t t = table[row + c];
    if (t & StateCache::kAccept) break;
    row = t;
    ++i;
  }
  *s = StateCache::state_of(row);
  return i;
}

// The scan on the numbered states of a StateCache, from the state after a
// reset.  The loop takes, for each code, the first step that applies:
//   run_attempts   (arrays, with a callback) no attempt under way: skip,
//                  start, run and fail attempts one after another for as
//                  long as the callback asks for the next match;
//   start_attempt  (arrays) no attempt under way: skip the codes that start
//                  none, and start one that steps into a live state;
//   run_attempt    (arrays) inside an attempt: run through the codes that
//                  lead to live, non-accepting states, and end the attempt
//                  at a code that leads nowhere;
//   step           the protocol's step, for every other code.
// The callback protocol (what a report's result does to the scan) is in
// report alone.  The automaton's fields are kept in members, which stay in
// registers as the scan is inlined into its caller and nothing takes its
// address; they are written back before every callback and read again after
// it, because a callback may look at them or change them.
template <class Rd, bool kWords = false>
class FastScan {
  using SC = StateCache;

 public:
  FastScan(qoxctx *ctx, qorxenv *env, qorf *fa, StateCache &sc, Rd &rd, qorfcbfn cb,
           uintptr_t arg)
      : ctx_(ctx),
        env_(env),
        fa_(fa),
        sc_(sc),
        rd_(rd),
        cb_(cb),
        arg_(arg),
        sanchor_(fa->sanchor_qorf != 0),
        eanchor_(fa->eanchor_qorf != 0),
        pos_(fa->pos_qorf),
        mstart_(fa->mstart_qorf),
        tag_(fa->tag_qorf),
        result_(fa->result_qorf),
        fresh_(fa->fresh_qorf),
        inmatch_(fa->inmatch_qorf) {}

  [[gnu::always_inline]] uint32_t run() {
    sc_.set_busy(true);
    for (;;) {
      Go g = Go::kGeneral;
      if constexpr (Rd::kRandom) {
        if (fresh_)
          g = cb_ ? run_attempts() : start_attempt();
        else if (!inmatch_ && s_ >= 0 && rd_.c != 0)
          g = run_attempt();
      }
      if (g == Go::kGeneral) g = step();
      if (g == Go::kOn) continue;
      if (g == Go::kFull) {
        // No room for the next state: the plain simulation takes over at
        // this very step.
        store();
        qorl *S = sc_.to_list(ctx_, s_);
        sc_.set_busy(false);
        return plain_loop(ctx_, env_, fa_, S, rd_, cb_, arg_);
      }
      break;
    }
    store();
    sc_.set_busy(false);
    return finish_scan(ctx_, env_, fa_, s_ != SC::kStart && sc_.accepting(s_), cb_, arg_,
                       sc_.start_list());
  }

 private:
  // What a step leaves to the loop: the next code, the end of the scan, the
  // general step (a fast step that does not apply), or the hand-over.
  enum class Go { kOn, kStop, kGeneral, kFull };

  void store() {
    fa_->pos_qorf = pos_;
    fa_->mstart_qorf = mstart_;
    fa_->tag_qorf = tag_;
    fa_->result_qorf = result_;
    fa_->fresh_qorf = fresh_;
    fa_->inmatch_qorf = inmatch_;
  }
  void load() {
    pos_ = fa_->pos_qorf;
    mstart_ = fa_->mstart_qorf;
    tag_ = fa_->tag_qorf;
    fresh_ = fa_->fresh_qorf;
    inmatch_ = fa_->inmatch_qorf;
  }

  // The callback, with the fields written back around it.
  int32_t call(int32_t kind, int32_t end) {
    store();
    const int32_t r = cb_(ctx_, kind, arg_, mstart_, end);
    load();
    return r;
  }

  // Reports kind at the code c, with s_ the state that c led to, and does
  // what the result asks.  Returns whether the scan moves past c (false:
  // a new attempt reads it again); result_ says whether the scan stops.
  [[gnu::always_inline]] bool report(int32_t kind, uint32_t c) {
    result_ = call(kind, kind == QORF_ENDED ? pos_ - 1 : pos_);
    if ((result_ == QORF_GOON && s_ < 0) || c == 0) result_ = call(QORF_FAILED, pos_);
    if (result_ != QORF_NEXT) return true;
    s_ = SC::kStart;
    fresh_ = 1;
    inmatch_ = 0;
    result_ = QORF_GOON;
    if (kind == QORF_REACHED) {
      mstart_ = pos_ + 1;
      return true;
    }
    if (kind == QORF_ENDED || !sanchor_) {
      mstart_ = pos_;
      return false;
    }
    s_ = SC::kNone;
    result_ = QORF_STOP;
    return true;
  }

  // What the code c, which led from an attempt's state to s_ (accepting or
  // not), has to report; false when nothing.
  [[gnu::always_inline]] bool report_due(bool accepting, uint32_t c, int32_t *kind) {
    if (s_ < 0) {
      *kind = inmatch_ ? QORF_ENDED : QORF_FAILED;
      inmatch_ = 0;
      return true;
    }
    if (!inmatch_) {
      if (!accepting || c == 0 || (eanchor_ && rd_.la != 0)) return false;
      *kind = QORF_REACHED;
      inmatch_ = 1;
      return true;
    }
    if (!accepting) {
      *kind = QORF_ENDED;
      inmatch_ = 0;
      return true;
    }
    if (c != 0) return false;
    *kind = QORF_ENDED;
    return true;
  }

  // Moves past the current code, which is not 0.
  void advance() {
    ++pos_;
    rd_.advance();
  }

  // No attempt under way (arrays only).
  [[gnu::always_inline]] Go start_attempt() {
    if (sanchor_ || s_ != SC::kStart || rd_.c == 0) return Go::kGeneral;
    const size_t to = skip_fresh(sc_, rd_.src.data, rd_.idx, rd_.src.n);
    if (to > rd_.idx) {
      pos_ += static_cast<int32_t>(to - rd_.idx);
      rd_.skip(to - rd_.idx);
    }
    // An attempt that starts into a live state that is not accepting does
    // nothing but step: start it here.
    if (rd_.c == 0 || rd_.c >= 256) return Go::kGeneral;
    const uint32_t t = sc_.table()[rd_.c];
    if (t & SC::kAccept) return Go::kGeneral;
    s_ = SC::state_of(t);
    fresh_ = 0;
    mstart_ = pos_;
    advance();
    return Go::kOn;
  }

  // No attempt under way, with a callback (arrays only): attempts one
  // after another in one loop that keeps the index in a register, as long
  // as each starts into a live state that is not accepting, steps through
  // such states and fails at a code that leads nowhere.  That is the
  // common life of an attempt, and the protocol has nothing to do for it
  // but the kind-2 report and, when the callback answers 0, the restart at
  // the failing code.  Anything else is left to the other steps at the
  // code it happens at.
  [[gnu::always_inline]] Go run_attempts() {
    if (sanchor_ || s_ != SC::kStart || rd_.c == 0) return Go::kGeneral;
    using E = std::remove_cvref_t<decltype(*rd_.src.data)>;
    const E *d = rd_.src.data;
    const size_t n = rd_.src.n;
#if defined(__SSE2__)
    if constexpr (kWords && sizeof(E) == 1) return run_word_attempts();
#endif
    const uint32_t *table = sc_.table();
    size_t i = rd_.idx;
    // The position of index i is base + i, so only the index moves.
    int32_t base = pos_ - static_cast<int32_t>(i);
    Go g = Go::kGeneral;
    for (;;) {
      i = skip_fresh(sc_, d, i, n);
      if (i >= n || d[i] == 0) {
        // The end of the text with no attempt under way.  When the code 0
        // leads the start state nowhere, its step only slides the attempt
        // on and ends the scan: no report, no field but the position.
        if (!sc_.start_dies_at_end()) break;
        pos_ = base + static_cast<int32_t>(i);
        to_index(i);
        return Go::kStop;
      }
      uint32_t c = d[i];
      if constexpr (sizeof(E) > 1) {
        if (c >= 256) break;
      }
      uint32_t t = table[c];
      if (t & SC::kAccept) break;
      const size_t at = i;
      uint32_t row = t;
      for (++i; i < n; ++i) {
        c = d[i];
        if constexpr (sizeof(E) > 1) {
          if (c >= 256) break;
        }
        t = table[row + c];
        if (t == row) {
          // A run of codes that lead the state back to itself (the letters
          // of a word in a state that loops on letters).  The test of each
          // code's transition leaves row as it is, so the loads do not wait
          // for one another as the steps from state to state do.
          do {
            ++i;
          } while (i < n && (sizeof(E) == 1 || d[i] < 256) && table[row + d[i]] == row);
          if (i >= n) break;
          // The code that left the run, which does not lead back.
          c = d[i];
          if constexpr (sizeof(E) > 1) {
            if (c >= 256) break;
          }
          t = table[row + c];
        }
        if (t & SC::kAccept) break;
        row = t;
      }
      fresh_ = 0;
      mstart_ = base + static_cast<int32_t>(at);
      bool inside = i >= n || t != SC::kDead || c == 0;
      if constexpr (sizeof(E) > 1) inside = inside || c >= 256;
      if (inside) {
        // Still inside the attempt: the other steps go on from here.
        s_ = SC::state_of(row);
        pos_ = base + static_cast<int32_t>(i);
        g = Go::kOn;
        break;
      }
      // The attempt failed at index i.
      pos_ = base + static_cast<int32_t>(i);
      s_ = SC::kNone;
      inmatch_ = 0;
      const bool moves = report(QORF_FAILED, c);
      if (result_ == QORF_STOP) {
        g = Go::kStop;
        break;
      }
      if (moves) {
        // The callback did not ask for the next match: the general steps
        // go on after the failing code.
        to_index(i);
        advance();
        return Go::kOn;
      }
      // A new attempt reads the failing code again.
      base = pos_ - static_cast<int32_t>(i);
    }
    if (g != Go::kGeneral) {
      to_index(i);
      return g;
    }
    pos_ = base + static_cast<int32_t>(i);
    to_index(i);
    return Go::kGeneral;
  }

#if defined(__SSE2__)
  // run_attempts over bytes when attempts are words (see
  // StateCache::word_attempts): the next word is found in a block of vector
  // compares, and only attempts that are not plain words are stepped, as
  // run_attempts steps them.  A scan of its own (kWords), so that the loop
  // of run_attempts is compiled as it is without this path.
  [[gnu::always_inline]] Go run_word_attempts() {
    WordBlock wb;
    const Go g = run_word_attempts(&wb);
    sc_.note_word_credit(wb.credit);
    return g;
  }

  [[gnu::always_inline]] Go run_word_attempts(WordBlock *wp) {
    const uint8_t *d = reinterpret_cast<const uint8_t *>(rd_.src.data);
    const size_t n = rd_.src.n;
    const uint32_t *table = sc_.table();
    size_t i = rd_.idx;
    // The position of index i is base + i, so only the index moves.
    int32_t base = pos_ - static_cast<int32_t>(i);
    Go g = Go::kGeneral;
    for (;;) {
      size_t at = i;
      size_t fi = 0;
      const Word got = next_word(sc_, d, i, n, wp, &at, &fi);
      if (got == Word::kToEnd) {
        // The step at the code 0 does the rest, from any of the word's
        // states: it is the same from each.
        fresh_ = 0;
        mstart_ = base + static_cast<int32_t>(at);
        s_ = sc_.word_state();
        i = n;
        pos_ = base + static_cast<int32_t>(i);
        g = Go::kOn;
        break;
      }
      uint32_t c = 0;
      if (got == Word::kFails) {
        i = fi;
        c = d[fi];
      } else {
        // Not a plain word: the attempt from at is stepped as run_attempts
        // steps it (at is a start code, a code 0 or the end).
        i = skip_fresh(sc_, d, at, n);
        if (i >= n || d[i] == 0) {
          if (!sc_.start_dies_at_end()) break;
          pos_ = base + static_cast<int32_t>(i);
          to_index(i);
          return Go::kStop;
        }
        c = d[i];
        uint32_t t = table[c];
        if (t & SC::kAccept) break;
        at = i;
        uint32_t row = t;
        for (++i; i < n; ++i) {
          c = d[i];
          t = table[row + c];
          if (t & SC::kAccept) break;
          row = t;
        }
        if (i >= n || t != SC::kDead || c == 0) {
          // Still inside the attempt: the other steps go on from here.
          fresh_ = 0;
          mstart_ = base + static_cast<int32_t>(at);
          s_ = SC::state_of(row);
          pos_ = base + static_cast<int32_t>(i);
          g = Go::kOn;
          break;
        }
      }
      // The attempt that started at index at failed at index i.
      fresh_ = 0;
      mstart_ = base + static_cast<int32_t>(at);
      pos_ = base + static_cast<int32_t>(i);
      s_ = SC::kNone;
      inmatch_ = 0;
      const bool moves = report(QORF_FAILED, c);
      if (result_ == QORF_STOP) {
        g = Go::kStop;
        break;
      }
      if (moves) {
        // The callback did not ask for the next match: the general steps
        // go on after the failing code.
        to_index(i);
        advance();
        return Go::kOn;
      }
      // A new attempt reads the failing code again.
      base = pos_ - static_cast<int32_t>(i);
    }
    if (g != Go::kGeneral) {
      to_index(i);
      return g;
    }
    pos_ = base + static_cast<int32_t>(i);
    to_index(i);
    return Go::kGeneral;
  }
#endif

  // Moves the reader on to index i (at or after the current one); pos_ is
  // the caller's to set.
  void to_index(size_t i) {
    if (i > rd_.idx) rd_.skip(i - rd_.idx);
  }

  // Inside an attempt, outside a match, at a code that is not 0 (arrays
  // only).
  [[gnu::always_inline]] Go run_attempt() {
    int32_t cur = s_;
    const size_t to = run_live(sc_.table(), &cur, rd_.src.data, rd_.idx, rd_.src.n);
    if (to > rd_.idx) {
      s_ = cur;
      pos_ += static_cast<int32_t>(to - rd_.idx);
      rd_.skip(to - rd_.idx);
    }
    // The usual end of an attempt: a code that leads nowhere.  This is the
    // general step for a dead next state outside a match, without asking
    // the cache for it.
    if (!cb_ || rd_.c == 0 || rd_.c >= 256 ||
        sc_.table()[StateCache::word(s_, false) + rd_.c] != SC::kDead)
      return Go::kGeneral;
    s_ = SC::kNone;
    inmatch_ = 0;
    const bool moves = report(QORF_FAILED, rd_.c);
    if (result_ == QORF_STOP) return Go::kStop;
    if (moves) advance();
    return Go::kOn;
  }

  // The protocol's step for the current code.
  [[gnu::always_inline]] Go step() {
    const uint32_t c = rd_.c;
    int32_t next = SC::kNone;
    bool accepting = false;
    if (s_ >= 0) {
      int32_t t_tag = 0;
      const uint32_t t = sc_.next(ctx_, env_, s_, c, &t_tag);
      if (t == SC::kFull) return Go::kFull;
      if (t != SC::kDead) {
        next = SC::state_of(t);
        accepting = (t & SC::kAccept) != 0;
        if (accepting) tag_ = t_tag;
      }
    }
    if (fresh_ && next < 0) {
      if (sanchor_) {
        s_ = SC::kNone;
        return Go::kStop;
      }
      next = SC::kStart;  // the attempt slides on
    } else if (fresh_) {
      fresh_ = 0;
      mstart_ = pos_;
    }
    s_ = next;
    bool moves = true;
    if (!fresh_) {
      int32_t kind = 0;
      if (cb_ && report_due(accepting, c, &kind))
        moves = report(kind, c);
      else if (s_ < 0)
        result_ = QORF_STOP;
      if (result_ == QORF_STOP) return Go::kStop;
    }
    if (!moves) return Go::kOn;
    if (c == 0) return Go::kStop;
    advance();
    return Go::kOn;
  }

  qoxctx *const ctx_;
  qorxenv *const env_;
  qorf *const fa_;
  StateCache &sc_;
  Rd &rd_;
  const qorfcbfn cb_;
  const uintptr_t arg_;
  const bool sanchor_;
  const bool eanchor_;
  int32_t s_ = StateCache::kStart;
  int32_t pos_;
  int32_t mstart_;
  int32_t tag_;
  int32_t result_;
  uint8_t fresh_;
  uint8_t inmatch_;
};

template <class Rd>
[[gnu::always_inline]] inline uint32_t fast_loop(qoxctx *ctx, qorxenv *env, qorf *fa, StateCache &sc, Rd &rd, qorfcbfn cb,
                   uintptr_t arg) {
  FastScan<Rd> scan(ctx, env, fa, sc, rd, cb, arg);
  return scan.run();
}

#if defined(__SSE2__)
// Whether a scan of bytes takes word attempts (see
// StateCache::word_attempts): with a callback, without a start anchor, in
// a text of at least a vector's length, while they pay.
inline bool scan_words(const StateCache &sc, const qorf *fa, qorfcbfn cb, size_t n) {
  return sc.word_attempts() && cb && !fa->sanchor_qorf && n >= 16;
}

// The fast loop with word attempts, out of line: the scan without them is
// compiled as it is without this path.
template <class Rd>
[[gnu::noinline]] uint32_t fast_word_loop(qoxctx *ctx, qorxenv *env, qorf *fa, StateCache &sc,
                                          Rd &rd, qorfcbfn cb, uintptr_t arg) {
  FastScan<Rd, true> scan(ctx, env, fa, sc, rd, cb, arg);
  return scan.run();
}
#endif

}  // namespace qo::regex

#endif  // QO_REGEX_SCAN_H_

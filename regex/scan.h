// The scan of a text with an automaton, in two forms that give the same
// callbacks in the same order with the same arguments, and leave the
// automaton the same:
//   plain_loop  simulates the automaton on position lists, one character at
//               a time (qorfdelta, qorfcall), exactly as the protocol reads;
//   fast_loop   runs the same protocol on the numbered states of a
//               StateCache.  While no attempt is under way it skips codes
//               that cannot start one, and inside an attempt it runs
//               through codes that lead to a live, non-accepting state; at
//               such codes the protocol does nothing but step.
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

// The end of a scan: the last kind-2 report, the match finish, the state
// cleared.
inline uint32_t finish_scan(qoxctx *ctx, qorxenv *env, qorf *fa, bool accepting, qorfcbfn cb,
                            uintptr_t arg) {
  if (cb) cb(ctx, QORF_FAILED, arg, fa->mstart_qorf, fa->pos_qorf);
  if (accepting) fa->mfinish_qorf = fa->pos_qorf;
  qorl *root_first = fa->tree_qorf->root_qorn->first_qornode;
  if (fa->state_qorf && fa->state_qorf != root_first) qorldestroy(ctx, fa->state_qorf);
  fa->state_qorf = nullptr;
  return static_cast<uint32_t>(qorfgstate(ctx, env, fa));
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

// First index at or after i whose code is 0 or can start an attempt.
template <class E>
size_t skip_fresh(const StateCache &sc, const E *d, size_t i, size_t n) {
  const uint8_t *stop = sc.fresh_stops();
  if constexpr (sizeof(E) == 1) {
#if defined(__SSE2__)
    // Gaps between attempts are often a code or two: look at those first.
    for (int lead = 0; lead < 4; ++lead, ++i)
      if (i >= n || stop[d[i]]) return i;
    const int k = sc.start_run_count();
    if (k >= 0) {
      // A code is in a run when code - first <= span, unsigned; unused
      // runs repeat the first.
      const uint8_t *first = sc.start_run_first();
      const uint8_t *span = sc.start_run_span();
      __m128i lo[3], width[3];
      for (int r = 0; r < 3; ++r) {
        const int from = r < k ? r : 0;
        lo[r] = _mm_set1_epi8(static_cast<char>(k ? first[from] : 0));
        width[r] = _mm_set1_epi8(static_cast<char>(k ? span[from] : 0));
      }
      const __m128i zero = _mm_setzero_si128();
      auto in_run = [&](__m128i v, int r) {
        const __m128i x = _mm_sub_epi8(v, lo[r]);
        return _mm_cmpeq_epi8(_mm_min_epu8(x, width[r]), x);
      };
      auto hits = [&](size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + at));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, zero), in_run(v, 0)),
                                         _mm_or_si128(in_run(v, 1), in_run(v, 2)));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
      };
      while (i + 16 <= n) {
        if (const unsigned bits = hits(i)) return i + static_cast<size_t>(__builtin_ctz(bits));
        i += 16;
      }
      // The last few codes: one more load that ends at the end, with the
      // codes already looked at masked off.
      if (i < n && n >= 16) {
        const size_t at = n - 16;
        const unsigned bits = hits(at) >> (i - at);
        return bits ? i + static_cast<size_t>(__builtin_ctz(bits)) : n;
      }
    }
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

// The scan on the numbered states of sc, from the state after a reset.
template <class Rd>
uint32_t fast_loop(qoxctx *ctx, qorxenv *env, qorf *fa, StateCache &sc, Rd &rd, qorfcbfn cb,
                   uintptr_t arg) {
  using SC = StateCache;
  sc.set_busy(true);
  const bool sanchor = fa->sanchor_qorf != 0;
  const bool eanchor = fa->eanchor_qorf != 0;
  int32_t s = SC::kStart;
  // The automaton's fields, kept in locals; written back before every
  // callback and read again after it, because a callback may look at them
  // or change them.
  int32_t pos = fa->pos_qorf;
  int32_t mstart = fa->mstart_qorf;
  int32_t tag = fa->tag_qorf;
  int32_t result = fa->result_qorf;
  uint8_t fresh = fa->fresh_qorf;
  uint8_t inmatch = fa->inmatch_qorf;
  auto store = [&] {
    fa->pos_qorf = pos;
    fa->mstart_qorf = mstart;
    fa->tag_qorf = tag;
    fa->result_qorf = result;
    fa->fresh_qorf = fresh;
    fa->inmatch_qorf = inmatch;
  };
  auto load = [&] {
    pos = fa->pos_qorf;
    mstart = fa->mstart_qorf;
    tag = fa->tag_qorf;
    fresh = fa->fresh_qorf;
    inmatch = fa->inmatch_qorf;
  };
  for (;;) {
    if constexpr (Rd::kRandom) {
      const auto *d = rd.src.data;
      const size_t n = rd.src.n;
      if (fresh) {
        if (!sanchor && s == SC::kStart && rd.c != 0) {
          const size_t to = skip_fresh(sc, d, rd.idx, n);
          if (to > rd.idx) {
            pos += static_cast<int32_t>(to - rd.idx);
            rd.skip(to - rd.idx);
          }
          // An attempt that starts into a live state that is not accepting
          // does nothing but step: start it here.
          if (rd.c != 0 && rd.c < 256) {
            const uint32_t t = sc.table()[rd.c];
            if (!(t & SC::kAccept)) {
              s = SC::state_of(t);
              fresh = 0;
              mstart = pos;
              ++pos;
              rd.advance();
              continue;
            }
          }
        }
      } else if (!inmatch && s >= 0 && rd.c != 0) {
        int32_t cur = s;
        const size_t to = run_live(sc.table(), &cur, d, rd.idx, n);
        if (to > rd.idx) {
          s = cur;
          pos += static_cast<int32_t>(to - rd.idx);
          rd.skip(to - rd.idx);
        }
        // The usual end of an attempt: a code that leads nowhere.  This is
        // the general step below for a null next state outside a match
        // (kind 2), written out for this one case.
        if (cb && rd.c != 0 && rd.c < 256 &&
            sc.table()[StateCache::word(s, false) + rd.c] == SC::kDead) {
          s = SC::kNone;
          inmatch = 0;
          store();
          int32_t r = cb(ctx, QORF_FAILED, arg, mstart, pos);
          load();
          result = r;
          if (result == QORF_GOON) {
            store();
            r = cb(ctx, QORF_FAILED, arg, mstart, pos);
            load();
            result = r;
          }
          if (result == QORF_NEXT) {
            s = SC::kStart;
            fresh = 1;
            inmatch = 0;
            result = QORF_GOON;
            if (!sanchor) {
              mstart = pos;
              continue;  // the new attempt reads this code again
            }
            s = SC::kNone;
            result = QORF_STOP;
          }
          if (result == QORF_STOP) break;
          ++pos;
          rd.advance();
          continue;
        }
      }
    }
    bool advance = true;
    const uint32_t c = rd.c;
    int32_t next = SC::kNone;
    bool accepting = false;
    if (s >= 0) {
      int32_t t_tag = 0;
      const uint32_t t = sc.next(ctx, env, s, c, &t_tag);
      if (t == SC::kFull) {
        // No room for the next state: the plain simulation takes over at
        // this very step.
        store();
        qorl *S = sc.to_list(ctx, s);
        sc.set_busy(false);
        return plain_loop(ctx, env, fa, S, rd, cb, arg);
      }
      if (t != SC::kDead) {
        next = SC::state_of(t);
        accepting = (t & SC::kAccept) != 0;
        if (accepting) tag = t_tag;
      }
    }
    if (fresh && !sanchor && next < 0) {
      next = SC::kStart;
      accepting = false;
    } else {
      if (fresh && sanchor && next < 0) {
        s = SC::kNone;
        break;
      }
      if (fresh) {
        fresh = 0;
        mstart = pos;
      }
    }
    s = next;
    if (!fresh) {
      bool report = false;
      int32_t kind = 0;
      if (cb) {
        if (s < 0) {
          report = true;
          kind = inmatch ? QORF_ENDED : QORF_FAILED;
          inmatch = 0;
        } else if (!inmatch) {
          if (accepting && c != 0 && (!eanchor || rd.la == 0)) {
            report = true;
            kind = QORF_REACHED;
            inmatch = 1;
          }
        } else if (!accepting) {
          report = true;
          kind = QORF_ENDED;
          inmatch = 0;
        } else if (c == 0) {
          report = true;
          kind = QORF_ENDED;
        }
      }
      if (!report) {
        if (s < 0) result = QORF_STOP;
      } else {
        store();
        const int32_t r1 = cb(ctx, kind, arg, mstart, kind == QORF_ENDED ? pos - 1 : pos);
        load();
        result = r1;
        if ((result == QORF_GOON && s < 0) || c == 0) {
          store();
          const int32_t r2 = cb(ctx, QORF_FAILED, arg, mstart, pos);
          load();
          result = r2;
        }
        if (result == QORF_NEXT) {
          s = SC::kStart;
          accepting = false;
          fresh = 1;
          inmatch = 0;
          result = QORF_GOON;
          if (kind == QORF_REACHED) {
            mstart = pos + 1;
          } else if (kind == QORF_ENDED || !sanchor) {
            mstart = pos;
            advance = false;
          } else {
            s = SC::kNone;
            result = QORF_STOP;
          }
        }
      }
      if (result == QORF_STOP) break;
    }
    if (advance) {
      if (c == 0) break;
      ++pos;
      rd.advance();
    }
  }
  store();
  sc.set_busy(false);
  return finish_scan(ctx, env, fa, sc.accepting(s) && s != SC::kStart, cb, arg);
}

}  // namespace qo::regex

#endif  // QO_REGEX_SCAN_H_

// The automaton: compiling a pattern, matching positions against codes,
// the next-state function and the scan of a text with its callback
// protocol.
//
// qorfcreate converts the pattern to codes, tokenizes, parses and annotates
// it.  A scan reports through the caller's callback (kinds 0, 1, 2) and
// the callback steers it (results 0, 1, 2); regex/scan.h holds the loop,
// in a plain form on position lists and a fast form on the automaton's
// store of states (regex/state_cache.h), which give the same callbacks.
#include <cstring>
#include <type_traits>

#include "frame/push.h"
#include "platform/nls.h"
#include "qor.h"
#include "regex/memory.h"
#include "regex/scan.h"
#include "regex/state_cache.h"

namespace qo::regex {
namespace {

qorl *root_first(const qorf *fa) { return fa->tree_qorf->root_qorn->first_qornode; }

bool matches(qoxctx *ctx, const qorxenv *env, uint32_t a, uint32_t b) {
  return env->match_qorxenv(ctx, env->matcharg_qorxenv, a, b) != 0;
}

const qortok *literal_token(const qornode *lit) {
  if (!lit || lit->nkids_qornode < 1 || !lit->kids_qornode[0]->tok_qornode) return nullptr;
  return lit->kids_qornode[0]->tok_qornode;
}

// The automaton's store of states, made at its first run; null when
// memory runs out.
[[gnu::noinline]] StateCache *make_cache(qoxctx *ctx, qorf *fa) {
  auto *sc = StateCache::create(ctx, fa);
  if (sc) fa->cache_qorf = sc;
  return sc;
}

// The store of states for this run, or null when the run must use the
// plain simulation.
inline StateCache *cache_for_run(qoxctx *ctx, qorxenv *env, qorf *fa) {
  auto *sc = static_cast<StateCache *>(fa->cache_qorf);
  if (!sc && !(sc = make_cache(ctx, fa))) return nullptr;
  return sc->prepare(ctx, env) ? sc : nullptr;
}

// One function per source: the fast loop is inlined here, so that a scan
// of a short text makes one call, not two, under qorfrun.
template <class Src>
[[gnu::noinline]] uint32_t scan(qoxctx *ctx, qorxenv *env, qorf *fa, Src src, qorfcbfn cb,
                                uintptr_t arg) {
  Reader<Src> rd{src};
  // The store is readied before the reset, which frees nothing it uses.
  StateCache *sc = cache_for_run(ctx, env, fa);
  if (sc) {
    reset_scan(ctx, fa, sc->start_list());
    rd.start();
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Src, ArraySource<uint8_t>>) {
      if (scan_words(*sc, fa, cb, src.n) && sc->word_attempts_pay())
        return fast_word_loop(ctx, env, fa, *sc, rd, cb, arg);
    }
#endif
    return fast_loop(ctx, env, fa, *sc, rd, cb, arg);
  }
  reset_scan(ctx, fa);
  qorl *S = qorlcopy(ctx, fa->state_qorf);
  rd.start();
  return plain_loop(ctx, env, fa, S, rd, cb, arg);
}

// A multibyte text through the runtime's reader.  Out of line, so that
// qorfrun does not carry the reader's frame into the scans of byte arrays.
[[gnu::noinline]] uint32_t scan_text(qoxctx *ctx, qorxenv *env, qorf *fa, const void *text,
                                     int32_t length, qorfcbfn cb, uintptr_t arg) {
  qorfrdr rdr;
  std::memset(&rdr, 0, sizeof rdr);
  rdr.text_qorfrdr = text;
  rdr.form_qorfrdr = QORF_MBTEXT;
  rdr.env_qorfrdr = &ctx->nlsenv_qoxctx;
  if (text) {
    rdr.count_qorfrdr =
        nls_iter_init(text, length, &rdr.it_qorfrdr, ctx->charset_qoxctx, &ctx->nlsenv_qoxctx, 0);
    rdr.len_qorfrdr = rdr.it_qorfrdr.len_nlsiter;
  }
  return scan(ctx, env, fa, TextSource{&rdr}, cb, arg);
}

}  // namespace
}  // namespace qo::regex

using qo::regex::release;

extern "C" {

QO_API uint32_t qorfelem(const void *text, int32_t form, int32_t index) {
  switch (form) {
    case QORF_MBTEXT:
      return static_cast<const uint8_t *>(text)[index];
    case QORF_CODES:
    case QORF_CODES3:
      return static_cast<const uint32_t *>(text)[index];
    case QORF_WIDE:
      return static_cast<const uint16_t *>(text)[index];
    default:
      return 0;
  }
}

QO_API void qorfreset(qoxctx *ctx, qorxenv *, qorf *fa) {
  if (fa) qo::regex::reset_scan(ctx, fa);
}

QO_API qorf *qorfcreate(qoxctx *ctx, qorxenv *env, const void *pattern, int32_t length,
                        int32_t form) {
  if (length <= 0 || !pattern) return nullptr;
  if (!env) {
    qo::push(ctx, QORX_NOENV);
    return nullptr;
  }
  if (form < QORF_MBTEXT || form > QORF_CODES3) return nullptr;
  auto *fa = qo::regex::alloc_zeroed<qorf>(ctx, 1);
  if (!fa) return nullptr;
  // A multibyte text of length bytes has at most length characters.  The
  // length 65535 asks the runtime to measure a NUL-terminated text, which
  // may be longer: then the buffer is sized from the measurement.
  size_t room = static_cast<size_t>(length);
  if (form == QORF_MBTEXT && length == NLS_NUL) {
    const int32_t bytes =
        nls_str_towide(nullptr, static_cast<const char *>(pattern), ctx->charset_qoxctx, length);
    if (bytes / 4 - 1 > length) room = static_cast<size_t>(bytes / 4 - 1);
  }
  auto *codes = qo::regex::alloc_zeroed<uint32_t>(ctx, room + 1);
  int32_t n = 0;
  if (codes) {
    if (form == QORF_MBTEXT) {
      const int32_t bytes =
          nls_str_towide(codes, static_cast<const char *>(pattern), ctx->charset_qoxctx, length);
      // The runtime gives bytes stored, the zero code included.
      n = bytes / 4 - 1;
      if (n < 0) n = 0;
      if (static_cast<size_t>(n) > room) n = static_cast<int32_t>(room);
    } else {
      for (int32_t i = 0; i < length; ++i) codes[i] = qorfelem(pattern, form, i);
      n = length;
    }
    codes[n] = 0;
    fa->tokens_qorf = qortcreate(ctx, env, codes, n);
  }
  // The tokens hold the codes: their memory is there for the tree.
  release(ctx, codes);
  if (fa->tokens_qorf) fa->tree_qorf = qorncreate(ctx, env, fa->tokens_qorf);
  uint32_t rc = fa->tree_qorf ? qormcreate(ctx, fa->tree_qorf) : 1;
  if (fa->tokens_qorf) {
    fa->sanchor_qorf = fa->tokens_qorf->sanchor_qortarr;
    fa->eanchor_qorf = fa->tokens_qorf->eanchor_qortarr;
  }
  if (rc == 0 && qoxercode(ctx) == 0) {
    qorfreset(ctx, env, fa);
    return fa;
  }
  if (rc == 0) qormdestroy(ctx, fa->tree_qorf, fa->tree_qorf->root_qorn);
  qorndestroy(ctx, fa->tree_qorf);
  qortdestroy(ctx, fa->tokens_qorf);
  release(ctx, fa);
  return nullptr;
}

QO_API int32_t qorfdestroy(qoxctx *ctx, qorxenv *, qorf *fa) {
  if (!fa) return 0;
  if (auto *sc = static_cast<qo::regex::StateCache *>(fa->cache_qorf)) sc->destroy(ctx);
  qorl *first = qo::regex::root_first(fa);
  if (fa->state_qorf && fa->state_qorf != first) qorldestroy(ctx, fa->state_qorf);
  qormdestroy(ctx, fa->tree_qorf, fa->tree_qorf->root_qorn);
  qorndestroy(ctx, fa->tree_qorf);
  qortdestroy(ctx, fa->tokens_qorf);
  release(ctx, fa);
  return 0;
}

QO_API int32_t qorfgstate(qoxctx *, qorxenv *, const qorf *fa) {
  return fa ? static_cast<int32_t>(qo::regex::state_code(fa)) : 2;
}

QO_API int32_t qorfgmstart(qoxctx *, qorxenv *, const qorf *fa) { return fa->mstart_qorf; }

QO_API int32_t qorfgmfinish(qoxctx *, qorxenv *, const qorf *fa) { return fa->mfinish_qorf; }

QO_API int32_t qorfgtagged(qoxctx *, qorxenv *, const qorf *fa, int32_t *tag) {
  if (tag) *tag = fa->tag_qorf;
  return fa->tag_qorf != 0 ? 1 : 0;
}

QO_API uint8_t qorfrange(qoxctx *ctx, qorxenv *env, const qornode *range, uint32_t code) {
  const qortok *lo = range && range->nkids_qornode > 0
                         ? qo::regex::literal_token(range->kids_qornode[0])
                         : nullptr;
  const qortok *hi =
      lo ? qo::regex::literal_token(range->kids_qornode[range->nkids_qornode - 1]) : nullptr;
  if (!lo || !hi || lo->type_qortok != hi->type_qortok) {
    qo::push(ctx, QORF_NODE);
    return 0;
  }
  const bool escape = lo->type_qortok == QORT_ESCAPE;
  // The default successor yields one of the alphabet's characters or 0, so
  // a walk with it that has not ended after that many steps is going round
  // a caller's order table.
  const bool bounded = env->succ_qorxenv == qorxsucc;
  int32_t steps = 0;
  uint32_t cur = lo->code_qortok;
  for (;;) {
    const bool final_pass = qo::regex::matches(ctx, env, cur, hi->code_qortok) ||
                            qo::regex::matches(ctx, env, cur, env->last_qorxenv);
    if (escape ? qorxematch(ctx, env, cur, code) != 0 : qo::regex::matches(ctx, env, cur, code))
      return 1;
    cur = env->succ_qorxenv(ctx, env->order_qorxenv, cur);
    if (final_pass || cur == 0) return 0;
    if (bounded && ++steps > QORX_ALPHABET_SIZE + 1) return 0;
  }
}

QO_API uint8_t qorfrlis(qoxctx *ctx, qorxenv *env, const qornode *rlist, uint32_t code) {
  for (const qornode *n = rlist; n && n->nkids_qornode > 0;) {
    if (qorfrange(ctx, env, n->kids_qornode[0], code)) return 1;
    if (n->nkids_qornode < 2) return 0;
    n = n->kids_qornode[1];
  }
  return 0;
}

QO_API uint8_t qorfmatch(qoxctx *ctx, qorxenv *env, const qornode *p, uint32_t code) {
  switch (p->type_qornode) {
    case QORN_TOKEN:
      if (p->tok_qornode) {
        switch (p->tok_qornode->type_qortok) {
          case QORT_ESCAPE:
            return qorxematch(ctx, env, p->tok_qornode->code_qortok, code);
          case QORT_LITERAL:
          case QORT_ENDPATTERN:
            return qo::regex::matches(ctx, env, p->tok_qornode->code_qortok, code) ? 1 : 0;
          case QORT_ANY:
            return 1;
          default:
            break;
        }
      }
      break;
    case QORN_RANGELIST:
      return qorfrlis(ctx, env, p, code);
    case QORN_NEGATED:
      if (p->nkids_qornode > 1) return qorfrlis(ctx, env, p->kids_qornode[1], code) ? 0 : 1;
      break;
    default:
      break;
  }
  qo::push(ctx, QORF_NODE);
  return 0;
}

QO_API uint32_t qorffpadd(qoxctx *ctx, qorl **state, const qornode *position) {
  if (!*state) {
    qorl *next = qorlcreate(ctx, 10, nullptr);
    if (!next) return qoxercode(ctx);
    if (const uint32_t rc = qorlconcat(ctx, next, position->follow_qornode)) {
      qorldestroy(ctx, next);
      return rc;
    }
    *state = next;
    return 0;
  }
  return qorlmerge(ctx, *state, position->follow_qornode);
}

QO_API qorl *qorfdelta(qoxctx *ctx, qorxenv *env, qorf *fa, qorl *state, uint32_t code) {
  qorl *next = nullptr;
  if (state && state->list_qorl) {
    const qolp *items = state->list_qorl;
    for (int32_t i = 0; i < items->count_qolp; ++i) {
      const auto *p = reinterpret_cast<const qornode *>(items->items_qolp[i]);
      if (!qorfmatch(ctx, env, p, code)) continue;
      if (qorffpadd(ctx, &next, p) != 0) {
        qorldestroy(ctx, next);
        qorldestroy(ctx, state);
        return nullptr;
      }
      // Only a position that matched the code marks the next state.
      if (next && p->accadj_qornode) {
        fa->tag_qorf = p->tag_qornode;
        next->accept_qorl = 1;
      }
    }
  }
  qorldestroy(ctx, state);
  return next;
}

QO_API uint8_t qorfcall(qorl *state, uint8_t *inmatch, qorfcbfn cb, int32_t *kind, qorf *fa,
                        uint32_t code, uint32_t lookahead) {
  if (!cb) return 0;
  if (!state) {
    *kind = *inmatch ? QORF_ENDED : QORF_FAILED;
    *inmatch = 0;
    return 1;
  }
  if (!*inmatch) {
    if (state->accept_qorl && code != 0 && (!fa->eanchor_qorf || lookahead == 0)) {
      *kind = QORF_REACHED;
      *inmatch = 1;
      return 1;
    }
    return 0;
  }
  if (!state->accept_qorl) {
    *kind = QORF_ENDED;
    *inmatch = 0;
    return 1;
  }
  if (code == 0) {
    *kind = QORF_ENDED;
    return 1;
  }
  return 0;
}

QO_API void qorfmaccept(qoxctx *ctx, qorxenv *, qorf *fa, qorl *list) {
  if (!fa || !fa->state_qorf || !list || !list->list_qorl) return;
  // The key is the state record's first word read as a position number.
  qornode key;
  std::memset(&key, 0, sizeof key);
  key.pos_qornode = static_cast<int32_t>(fa->state_qorf->unused_qorl);
  int32_t at = 0;
  if (qolpsearch(
          ctx, list->list_qorl, reinterpret_cast<uintptr_t>(&key),
          [](qoxctx *c, uintptr_t l, uintptr_t r, uintptr_t) {
            return qorlcomp(c, reinterpret_cast<const qornode *>(l),
                            reinterpret_cast<const qornode *>(r));
          },
          0, 0, &at))
    list->accept_qorl = 1;
}

QO_API uint32_t qorfgetc(qoxctx *, uintptr_t reader) {
  return qo::regex::read_text_char(reinterpret_cast<qorfrdr *>(reader));
}

QO_API uint32_t qorfcrun(qoxctx *ctx, qorxenv *env, qorf *fa, qorfreadfn read, uintptr_t readarg,
                         qorfcbfn cb, uintptr_t arg) {
  if (!fa) return 2;
  if (!env) {
    qo::push(ctx, QORX_NOENV);
    return 2;
  }
  return qo::regex::scan(ctx, env, fa, qo::regex::FnSource{ctx, read, readarg}, cb, arg);
}

QO_API uint32_t qorfrun(qoxctx *ctx, qorxenv *env, qorf *fa, const void *text, int32_t length,
                        int32_t form, qorfcbfn cb, uintptr_t arg) {
  using qo::regex::ArraySource;
  if (!fa) return 2;
  if (!env) {
    qo::push(ctx, QORX_NOENV);
    return 2;
  }
  if (!text || length < 0) length = 0;
  switch (form) {
    case QORF_MBTEXT: {
      const nlscs *cs = ctx->charset_qoxctx;
      if (cs->sbyte_nlscs && !cs->shiftsens_nlscs) {
        // Every byte is a character and its own code.
        size_t n = static_cast<size_t>(length);
        if (text && length == NLS_NUL) n = std::strlen(static_cast<const char *>(text));
        return qo::regex::scan(ctx, env, fa,
                               ArraySource<uint8_t>{static_cast<const uint8_t *>(text), n}, cb, arg);
      }
      return qo::regex::scan_text(ctx, env, fa, text, length, cb, arg);
    }
    case QORF_CODES:
    case QORF_CODES3:
      return qo::regex::scan(
          ctx, env, fa,
          ArraySource<uint32_t>{static_cast<const uint32_t *>(text), static_cast<size_t>(length)},
          cb, arg);
    case QORF_WIDE:
      return qo::regex::scan(
          ctx, env, fa,
          ArraySource<uint16_t>{static_cast<const uint16_t *>(text), static_cast<size_t>(length)},
          cb, arg);
    default:
      return qo::regex::scan(ctx, env, fa, ArraySource<uint8_t>{nullptr, 0}, cb, arg);
  }
}

}  // extern "C"

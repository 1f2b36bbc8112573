// The lexer: creation and release of streams, the walk over a text, the
// exported recognisers and the attachment of hints.
//
// Two walks produce the same streams.  The general walk, here, makes a
// case-folded copy of the text and applies the transition function of
// scanner.h once per character, through an NLS reader for sets that are not
// single-byte; it is the rule as written and serves every character set.
// The fast walk (fast_walk.cpp) serves the runtime's ISO-8859-1 set without
// a copy, one loop per construct.  Tests and the fuzz target hold the two
// walks to the same streams.
//
// A stream and its list are one allocation and the list's items another;
// each token is a record of its own, as callers free tokens one by one.
// With the default hooks a released stream leaves its block and items to
// the context and its records to the cache's recent blocks
// (park_stream), so that an editor lexing one line after another makes
// neither again: the common lexing of a line (lex_plain) takes them up.
// qokpcreate sends that lexing straight to lex_plain, which asks for what
// it needs once.
#include "sqllex/lexer.h"

#include <cstring>

#include "frame/push.h"
#include "qok.h"
#include "memory/hooks.h"
#include "qoxmem.h"
#include "sqllex/keywords.h"
#include "sqllex/lex_internal.h"
#include "sqllex/scanner.h"
#include "sqllex/stream_internal.h"

namespace qo::sqllex {

uint32_t emit(qoxctx *ctx, qokos *s, const LexArgs &a, int32_t off, int32_t len, int32_t type,
              uint8_t deflt, int32_t start_shifted, int32_t end_shifted, uint8_t *result) {
  uint8_t res = deflt;
  if (a.action) {
    const char *text = s->text_qokos + off;
    int32_t tlen = len;
    // A token that begins or ends in the shifted state is not a text of its
    // own; the action gets a closed copy.
    if (len > 0 && (start_shifted || end_shifted) && shift_sensitive(ctx)) {
      tlen = scratch_closed_copy(ctx, text, len, start_shifted);
      if (tlen < 0) return qoxercode(ctx);
      text = ctx->scratch_qoxctx;
    }
    int32_t t = type;
    res = a.action(a.word, text, tlen, type, &t);
    type = t;
  }
  if (res == 0 || res == 1) {
    if (qokptadd(ctx, s, off, len, type) != 0) return qo::push(ctx, QOK_TOKEN);
  }
  *result = res;
  return 0;
}

namespace {

// The type of a word that ended without a pending type, by mode.
inline int32_t word_type(int32_t mode, const uint8_t *folded, int32_t len, const nlscs *cs) {
  if (mode == 1) return QOK_T_WORD;
  if (mode != 0) return 0;
  if (len <= 0 || !(nls_byte_flags(cs, folded[0]) & NLS_LETTER) || folded[0] >= 0x80)
    return QOK_T_WORD;
  return keyword_type(folded, len);
}

// The general walk.  Returns 0 when the stream is complete (or an action
// stopped it), else the code of the failure.
template <class View>
uint32_t walk_general(qoxctx *ctx, qokos *s, View &v, const uint8_t *folded, int32_t state,
                      const LexArgs &a) {
  const nlscs *cs = ctx->charset_qoxctx;
  int32_t tok = -1;
  int32_t k = 0;
  int32_t tok_shifted = v.shifted();
  if (state != kOutside) {
    tok = v.pos();
    k = state_type(state);
  }
  s->state_qokos = state;
  int32_t prev_end = v.pos();
  int32_t prev_shifted = v.shifted();
  auto step = [&] {
    prev_end = v.pos() + v.char_len();
    prev_shifted = v.shifted();
    v.advance();
  };
  auto begin_token = [&] {
    if (tok == -1) {
      tok = v.pos();
      tok_shifted = v.shifted();
    }
  };
  auto reset = [&] {
    s->state_qokos = kOutside;
    state = kOutside;
    tok = -1;
    k = 0;
  };
  uint8_t res = 0;
  for (;;) {
    const bool end = v.at_end();
    const int32_t r = transition(state, v, &k, a.xs);
    s->state_qokos = r;
    switch (r) {
      case kOutside:
      case kInExponent:
      case kAfterE:
      case kAfterSuffix:
        state = r;
        if (end) return 0;
        step();
        break;
      case kOpenComment:
      case kOpenLine:
      case kOpenString:
      case kOpenQuoted:
      case kOpenLabel:
        if (uint32_t rc = emit(ctx, s, a, tok, prev_end - tok, state_type(r), 0, tok_shifted,
                               prev_shifted, &res))
          return rc;
        return 0;
      case kInString:
      case kInQuoted:
      case kInLabel:
      case kInComment:
      case kInHint:
      case kInLine:
      case kInLineHint:
      case kInInteger:
      case kInFraction:
        if (k == 0) k = state_type(r);
        [[fallthrough]];
      case kInWord:
        begin_token();
        state = r;
        step();
        break;
      case kEndThird:
      case kEndNext:
      case kEndHere:
      case kEndBefore: {
        if (r == kEndThird) {
          tok = v.pos();
          tok_shifted = v.shifted();
        } else if (r != kEndBefore) {
          begin_token();
        }
        for (int32_t i = kEndBefore - r; i > 0; --i) step();
        const int32_t len = prev_end - tok;
        const int32_t type = k != 0 ? k : word_type(a.mode, folded + tok, len, cs);
        if (uint32_t rc = emit(ctx, s, a, tok, len, type, 1, tok_shifted, prev_shifted, &res))
          return rc;
        if (stops(res)) return 0;
        reset();
        break;
      }
      case kQuotedPair:
      case kStringPair:
        step();
        step();
        state = r == kQuotedPair ? kInQuoted : kInString;
        break;
      default: {  // kInvalid
        begin_token();
        step();
        if (uint32_t rc = emit(ctx, s, a, tok, prev_end - tok, QOK_T_INVALID, 0, tok_shifted,
                               prev_shifted, &res))
          return rc;
        if (stops(res)) return 0;
        reset();
        break;
      }
    }
  }
}

// Sets the stream's fields (the list is attached) with no text yet.
qokos *empty_stream(StreamBlock *b, int32_t weight, int32_t mode) {
  qokos *s = &b->stream;
  s->state_qokos = 0;
  s->mode_qokos = mode;
  s->text_qokos = nullptr;
  s->tlen_qokos = 0;
  s->weight_qokos = weight;
  return s;
}

// Gives the stream its text, a copy when the stream owns it; the text stays
// null when the copy could not be made.
[[gnu::always_inline]] inline void set_text(qoxctx *ctx, qokos *s, const char *text,
                                            size_t n) {
  if (s->weight_qokos == 0) {
    // No code of its own: what the hook left on top decides whether the
    // stream is kept (the keep codes).
    s->text_qokos = static_cast<char *>(
        qo::memory::hook_alloc(ctx, static_cast<uint32_t>(n + 1), qo::memory::kNoCode));
    if (!s->text_qokos) return;
    std::memcpy(s->text_qokos, text, n + 1);
  } else {
    s->text_qokos = const_cast<char *>(text);
  }
  s->tlen_qokos = static_cast<int32_t>(n);
}

// The stream block and items that a released stream left to the context
// (park_stream), set up as new_stream sets up a new block; null when none
// waits.  Only while the default hooks serve from the slabs.
[[gnu::always_inline]] inline qokos *take_parked(qoxctx *ctx, const char *text, size_t n,
                                                 int32_t weight, int32_t mode) {
  void *parked = qo::memory::small_blocks(ctx)->unpark();
  if (!parked) return nullptr;
  auto *b = static_cast<StreamBlock *>(parked);
  using qo::memory::SmallBlocks;
  SmallBlocks::show(b, sizeof *b);
  SmallBlocks::show(b->list.items_qolp, sizeof(uintptr_t) * kStreamSlots);
  // A block waits only with the stream's own list over its kStreamSlots
  // items, unlocked and without locked items (park_stream), and nothing
  // touches it while it waits: only the count and the cursor may differ
  // from what attach_list gives a new block.
  b->list.count_qolp = 0;
  b->list.cur_qolp = -1;
  qokos *s = empty_stream(b, weight, mode);
  set_text(ctx, s, text, n);
  return s;
}

// Everything the walk needs besides the stream; released by the creator.
// reuse: the default hooks serve from the slabs, so a waiting block is
// taken up when there is one (take_parked).
qokos *new_stream(qoxctx *ctx, const char *text, size_t n, int32_t weight, int32_t mode,
                  bool reuse) {
  if (reuse) {
    if (qokos *s = take_parked(ctx, text, n, weight, mode)) return s;
  }
  // Every field of the block is set below, and the items are read only up
  // to the count.
  auto *b = static_cast<StreamBlock *>(qo::memory::alloc_record_unread(ctx, sizeof(StreamBlock)));
  if (!b) return nullptr;
  auto *items = static_cast<uintptr_t *>(
      qo::memory::alloc_record_unread(ctx, kStreamSlots * sizeof(uintptr_t)));
  attach_list(b, items, kStreamSlots);
  qokos *s = empty_stream(b, weight, mode);
  if (!items) {
    qo::push(ctx, QOK_LIST);
    return s;
  }
  set_text(ctx, s, text, n);
  return s;
}

}  // namespace

void release_parked_stream(qo::memory::SmallBlocks &cache, void *object) {
  using qo::memory::SmallBlocks;
  auto *b = static_cast<StreamBlock *>(object);
  SmallBlocks::show(b, sizeof *b);
  uintptr_t *items = b->list.items_qolp;
  SmallBlocks::show(items, sizeof(uintptr_t) * b->list.max_qolp);
  if (!cache.keep(items)) os_free(items);
  if (!cache.keep_sized(b, sizeof *b)) os_free(b);
}

int32_t clean_records(qo::memory::SmallBlocks &cache, uintptr_t *items, int32_t from, int32_t n) {
  int32_t kept = from;
  for (int32_t i = from; i < n; ++i) {
    auto *t = reinterpret_cast<qokon *>(items[i]);
    if (!t) continue;
    if (qokon *h = t->hint_qokon; h && h != t && !cache.keep_sized(h, sizeof(qokon))) os_free(h);
    items[kept++] = reinterpret_cast<uintptr_t>(t);
  }
  return kept;
}

[[gnu::noinline]] void return_unclean_records(qo::memory::SmallBlocks &cache, uintptr_t *items,
                                              int32_t n) {
  n = clean_records(cache, items, 0, n);
  cache.keep_run(items, static_cast<uint32_t>(n), sizeof(qokon));
}

[[gnu::noinline]] void free_owned_text(qoxctx *ctx, qokos *s) {
  qo::memory::free_block(ctx, s->text_qokos);
}

namespace {

// qokpdestroy when the stream cannot wait for the next one.
[[gnu::noinline]] void release_stream_out_of_line(qoxctx *ctx, qokos *s) {
  release_stream(ctx, s);
}

// The failure path: a stream is kept only after the two codes that say so.
qokos *fail(qoxctx *ctx, qokos *s) {
  if (!s) return nullptr;
  s->state_qokos = kInvalid;
  const uint32_t code = qoxercode(ctx);
  if (code == QOK_KEEP1 || code == QOK_KEEP2) return s;
  qokpdestroy(ctx, s);
  return nullptr;
}

}  // namespace

namespace {
qokos *lex_text(qoxctx *ctx, const char *text, size_t n, int32_t weight, int32_t mode,
                qokpactfn action, uintptr_t word, int32_t internal, Extras xs, Walk walk);

// The state's internal form and the text's length, or false after pushing
// why.  Offsets and lengths of a stream are 32-bit: a longer text is
// refused with a reason rather than lexed with wrapped offsets.
[[gnu::always_inline]] inline bool checked_start(qoxctx *ctx, const char *text, int32_t state,
                                                 int32_t *internal, size_t *n) {
  *internal = internal_state(state);
  if (*internal == kInvalid) {
    qo::push(ctx, QOK_STATE);
    return false;
  }
  *n = std::strlen(text);
  if (*n > static_cast<size_t>(INT32_MAX) - 1) {
    qo::push(ctx, QOK_TOOLONG);
    return false;
  }
  return true;
}
}  // namespace

qokos *lex(qoxctx *ctx, const char *text, int32_t weight, int32_t mode, qokpactfn action,
           uintptr_t word, int32_t state, qolp *xsyms, Walk walk) {
  if (!text) text = "";
  const Extras xs = extras_of(xsyms);
  // An extra symbol the transition function cannot step over is refused
  // before anything is made.
  for (int32_t i = 0; i < xs.n; ++i)
    if (!valid_extra(extra_at(xs, i))) {
      qo::push(ctx, QOK_XSYMLEN);
      return nullptr;
    }
  int32_t internal;
  size_t n;
  if (!checked_start(ctx, text, state, &internal, &n)) return nullptr;
  return lex_text(ctx, text, n, weight, mode, action, word, internal, xs, walk);
}

namespace {

// lex once the arguments are checked: the text's length is n, the state
// internal.
[[gnu::noinline]] qokos *lex_text(qoxctx *ctx, const char *text, size_t n, int32_t weight,
                                  int32_t mode, qokpactfn action, uintptr_t word, int32_t internal,
                                  Extras xs, Walk walk) {
  const LexArgs args{mode, action, word, xs};
  const nlscs *cs = ctx->charset_qoxctx;
  const bool fast = walk == Walk::kFast && fast_walk_fits(cs);
  // Whether the default hooks serve small blocks from the slabs, asked once
  // for the stream and its records.
  const bool served = qo::memory::slabs_serve_all(ctx);
  qokos *s = new_stream(ctx, text, n, weight, mode, served);
  if (!s) return nullptr;
  if (!s->toks_qokos || !s->text_qokos) return fail(ctx, s);
  s->state_qokos = internal;
  const auto len = static_cast<int32_t>(n);
  if (fast) {
    if (fast_walk(ctx, s, reinterpret_cast<const uint8_t *>(s->text_qokos), len, args, internal,
                  served) != 0)
      return fail(ctx, s);
    return s;
  }
  const int64_t size = static_cast<int64_t>(nls_charset_info(cs, NLS_INFO_BPC)) * len + 1;
  if (size > UINT32_MAX) return fail(ctx, s);
  auto *folded = static_cast<uint8_t *>(
      qo::memory::hook_alloc(ctx, static_cast<uint32_t>(size), qo::memory::kNoCode));
  if (!folded) return fail(ctx, s);
  const int32_t stored = nls_str_tolower(reinterpret_cast<char *>(folded),
                                         static_cast<int32_t>(size), s->text_qokos, len + 1, cs);
  uint32_t rc = 0;
  if (cs->sbyte_nlscs) {
    ByteView v(cs, folded, 0, stored);
    rc = walk_general(ctx, s, v, folded, internal, args);
  } else {
    nlsiter it;
    nls_iter_init_read(folded, stored, &it, cs, &ctx->nlsenv_qoxctx);
    ReaderView v(it, &ctx->nlsenv_qoxctx);
    rc = walk_general(ctx, s, v, folded, internal, args);
  }
  qo::memory::hook_free(ctx, folded);
  if (rc != 0) return fail(ctx, s);
  return s;
}

}  // namespace

qokos *lex_plain(qoxctx *ctx, const char *text, int32_t weight, int32_t state) {
  if (!text) text = "";
  int32_t internal;
  size_t n;
  if (!checked_start(ctx, text, state, &internal, &n)) return nullptr;
  // A caller's hooks, or a set the fast walk does not serve: the general
  // path (which asks the runtime itself, so it is asked here only when the
  // hooks are the default ones).
  if (!qo::memory::slabs_serve_all(ctx) || !fast_walk_fits(ctx->charset_qoxctx))
    return lex_text(ctx, text, n, weight, 0, nullptr, 0, internal, Extras{}, Walk::kFast);
  qokos *s = take_parked(ctx, text, n, weight, 0);
  if (!s) s = new_stream(ctx, text, n, weight, 0, false);
  if (!s) return nullptr;
  if (!s->toks_qokos || !s->text_qokos) return fail(ctx, s);
  s->state_qokos = internal;
  if (fast_walk_plain(ctx, s, reinterpret_cast<const uint8_t *>(s->text_qokos),
                      static_cast<int32_t>(n), internal) != 0)
    return fail(ctx, s);
  return s;
}

}  // namespace qo::sqllex

using qo::sqllex::ByteView;
using qo::sqllex::Extras;
using qo::sqllex::ReaderView;

namespace {

// Runs f with the view the arguments describe: the bytes of text for a
// single-byte set, a copy of the reader otherwise (a null reader reads an
// empty text).
template <class F>
auto with_view(qoxctx *ctx, int32_t sbyte, const char *text, int32_t pos, int32_t len,
               const nlsiter *reader, F &&f) {
  if (sbyte || !reader) {
    ByteView v(ctx->charset_qoxctx, reinterpret_cast<const uint8_t *>(text ? text : ""),
               text ? pos : 0, text ? len : 0);
    return f(v);
  }
  ReaderView v(*reader, &ctx->nlsenv_qoxctx);
  return f(v);
}

int32_t sbyte_of(const qoxctx *ctx) { return ctx->charset_qoxctx->sbyte_nlscs; }

// qokpcreate's lexing with a mode or an action.  Out of line, so that
// qokpcreate itself saves no register: the common lexing (lex_plain) is
// then a test and a jump away.
[[gnu::noinline]] qokos *create_general(qoxctx *ctx, const char *text, int32_t weight,
                                        int32_t mode, qokpactfn action, uintptr_t word,
                                        int32_t state) {
  return qo::sqllex::lex(ctx, text, weight, mode, action, word, state, nullptr,
                         qo::sqllex::Walk::kFast);
}

}  // namespace

extern "C" {

QO_API qokos *qokpcreate(qoxctx *ctx, const char *text, int32_t weight, int32_t mode,
                         qokpactfn action, uintptr_t word, int32_t state) {
  if (mode == 0 && !action) return qo::sqllex::lex_plain(ctx, text, weight, state);
  return create_general(ctx, text, weight, mode, action, word, state);
}

QO_API qokos *qokpxcreate(qoxctx *ctx, const char *text, int32_t weight, int32_t mode,
                          qokpactfn action, uintptr_t word, int32_t state, qolp *xsyms,
                          int32_t usex) {
  return qo::sqllex::lex(ctx, text, weight, mode, action, word, state, usex ? xsyms : nullptr,
                         qo::sqllex::Walk::kFast);
}

QO_API int32_t qokpdestroy(qoxctx *ctx, qokos *s) {
  if (!s) return 0;
  if (ctx->free_qoxctx == qoxdnfree && qo::sqllex::park_stream(ctx, s)) return 0;
  qo::sqllex::release_stream_out_of_line(ctx, s);
  return 0;
}

QO_API int32_t qokpdelta(qoxctx *ctx, int32_t state, const char *text, int32_t pos, int32_t len,
                         int32_t *type, nlsiter *reader, int32_t sbyte, int32_t, qolp *xsyms) {
  int32_t scratch = 0;
  int32_t *out = type ? type : &scratch;
  const Extras xs = qo::sqllex::extras_of(xsyms);
  return with_view(ctx, sbyte, text, pos, len, reader,
                   [&](const auto &v) { return qo::sqllex::transition(state, v, out, xs); });
}

QO_API int32_t qokpisp(qoxctx *ctx, int32_t pos, const char *text, int32_t len, int32_t *type,
                       nlsiter *reader, qolp *xsyms) {
  int32_t t = 0;
  const Extras xs = qo::sqllex::extras_of(xsyms);
  const int32_t n = with_view(ctx, sbyte_of(ctx), text, pos, len, reader,
                              [&](const auto &v) { return qo::sqllex::symbol_at(v, xs, &t); });
  if (type && n) *type = t;
  return n;
}

QO_API int32_t qokpikw(qoxctx *ctx, const char *text, int32_t start, int32_t len, nlsiter *) {
  if (!text || start < 0 || len <= 0) return QOK_T_WORD;
  return qo::sqllex::word_type(0, reinterpret_cast<const uint8_t *>(text) + start, len,
                               ctx->charset_qoxctx);
}

QO_API int32_t qokplookahead(qoxctx *ctx, int32_t pos, const char *text, int32_t len,
                             nlsiter *reader, char *next, nlsiter *copy) {
  if (sbyte_of(ctx)) {
    if (next) *next = text && pos + 1 < len && pos + 1 >= 0 ? text[pos + 1] : '\0';
    return 0;
  }
  if (!reader || !copy) return 0;
  *copy = *reader;
  nls_iter_next(copy);
  if (next) {
    const uint32_t code = nls_iter_code(copy);
    *next = code < 0x80 ? static_cast<char>(code) : '\0';
  }
  return 0;
}

QO_API int32_t qokpmkywrhs(qoxctx *ctx, int32_t pos, const char *text, int32_t len, int32_t *type,
                           nlsiter *reader, qolp *xsyms) {
  const Extras xs = qo::sqllex::extras_of(xsyms);
  int32_t t = 0;
  const bool yes = with_view(ctx, sbyte_of(ctx), text, pos, len, reader,
                             [&](const auto &v) { return qo::sqllex::follows_word(v, xs, &t); });
  if (type && t) *type = t;
  return yes ? 1 : 0;
}

QO_API int32_t qokpmnumrhs(qoxctx *ctx, int32_t pos, const char *text, int32_t len, int32_t *type,
                           nlsiter *reader, qolp *xsyms) {
  const Extras xs = qo::sqllex::extras_of(xsyms);
  int32_t t = 0;
  const bool yes = with_view(ctx, sbyte_of(ctx), text, pos, len, reader,
                             [&](const auto &v) { return qo::sqllex::follows_number(v, xs, &t); });
  if (type && t) *type = t;
  return yes ? 1 : 0;
}

QO_API uint32_t qokpaction(qoxctx *ctx, qokos *s, int32_t type, uint8_t *result, qokpactfn action,
                           uintptr_t word, const char *text, int32_t start, int32_t len,
                           nlsiter *reader) {
  uint8_t res = result ? *result : 1;
  if (action) {
    const char *at = text + start;
    int32_t n = len;
    // In a shift-sensitive set the action gets a closed copy when the bytes
    // are not one; the reader stands at the token's start.
    if (len > 0 && qo::sqllex::shift_sensitive(ctx)) {
      const int32_t copied =
          qo::sqllex::scratch_closed_copy(ctx, at, len, reader ? reader->shifted_nlsiter : 0);
      if (copied < 0) return qoxercode(ctx);
      if (copied != len || std::memcmp(ctx->scratch_qoxctx, at, static_cast<size_t>(len)) != 0) {
        at = ctx->scratch_qoxctx;
        n = copied;
      }
    }
    int32_t t = type;
    res = action(word, at, n, type, &t);
    type = t;
  }
  if (result) *result = res;
  if (res == 0 || res == 1) {
    if (qokptadd(ctx, s, start, len, type) != 0) return qo::push(ctx, QOK_TOKEN);
  }
  return 0;
}

QO_API uint32_t qokptadd(qoxctx *ctx, qokos *s, int32_t off, int32_t len, int32_t type) {
  qokon *t = qo::sqllex::new_token(ctx, type, off, len);
  if (!t) return QOK_TOKEN;
  if (!qo::sqllex::append_item(ctx, s->toks_qokos, reinterpret_cast<uintptr_t>(t))) {
    qo::memory::hook_free(ctx, t);
    return QOK_TOKEN;
  }
  return 0;
}

QO_API int32_t qokptfree(qoxctx *ctx, qokon *token) {
  qo::sqllex::free_token(ctx, token);
  return 0;
}

QO_API int32_t qokpq2t(int32_t state) { return qo::sqllex::state_type(state); }

QO_API int32_t qokpqconvert(int32_t state) { return qo::sqllex::internal_state(state); }

QO_API uint32_t qokphint(qoxctx *ctx, qokos *s) {
  qolp *l = s ? s->toks_qokos : nullptr;
  if (!l) return 0;
  // The statements a hint may follow, by their keywords' types.
  using qo::sqllex::keyword_named;
  static const int32_t select = keyword_named("select");
  static const int32_t del = keyword_named("delete");
  static const int32_t update = keyword_named("update");
  for (int32_t i = 0; i + 1 < l->count_qolp; ++i) {
    qokon *t = qo::sqllex::item_token(l, i);
    qokon *h = qo::sqllex::item_token(l, i + 1);
    const int32_t kw = t->type_qokon;
    if ((kw == select || kw == del || kw == update) &&
        (h->type_qokon == QOK_T_HINT || h->type_qokon == QOK_T_LINEHINT)) {
      if (t->hint_qokon && t->hint_qokon != t) continue;  // attached by an earlier pass
      t->hint_qokon = h;
      t->len_qokon = h->off_qokon + h->len_qokon - t->off_qokon;
      h->hint_qokon = h;
    }
  }
  for (int32_t i = l->count_qolp - 1; i >= 0; --i) {
    qokon *t = qo::sqllex::item_token(l, i);
    if (t->hint_qokon == t) {
      if (uint32_t rc = qolpdelete(ctx, l, i)) return rc;
    } else if (t->type_qokon == QOK_T_HINT) {
      t->type_qokon = QOK_T_COMMENT;
    } else if (t->type_qokon == QOK_T_LINEHINT) {
      t->type_qokon = QOK_T_LINECMT;
    }
  }
  return 0;
}

}  // extern "C"

// Token streams: the stream and token getters and setters, the gaps between
// tokens, and the operations on a range of tokens.
//
// Every access by index moves the list's cursor to the token.  For a single-
// byte character set (and for UTF-8, which has no shifted state) a token's
// text is the bytes at its offset; for a shift-sensitive set a token or range
// that starts or ends in the shifted state is handed out, and measured, as a
// closed copy, so that what a caller gets is always a text of its own.
#include <cstring>

#include "frame/push.h"
#include "qok.h"
#include "memory/hooks.h"
#include "qoxmem.h"
#include "sqllex/stream_internal.h"

namespace qo::sqllex {

qokon *token_at(qoxctx *ctx, qokos *s, int32_t index) {
  qolp *l = s ? s->toks_qokos : nullptr;
  if (!l || index < 0 || index >= l->count_qolp) {
    qo::push(ctx, QOL_RANGE);
    return nullptr;
  }
  l->cur_qolp = index;
  return item_token(l, index);
}

bool reserve_scratch(qoxctx *ctx, uint32_t size) {
  if (ctx->scratchsz_qoxctx >= size && ctx->scratch_qoxctx) return true;
  void *p = ctx->scratchsz_qoxctx == 0
                ? qo::memory::hook_alloc(ctx, size, qo::memory::kNoCode)
                : qo::memory::hook_realloc(ctx, ctx->scratch_qoxctx, size, qo::memory::kNoCode);
  if (!p) return false;
  ctx->scratch_qoxctx = static_cast<char *>(p);
  ctx->scratchsz_qoxctx = size;
  return true;
}

int32_t shifted_at(qoxctx *ctx, const char *text, int32_t tlen, int32_t off) {
  nlsiter r;
  // A length of exactly NLS_NUL would be measured: the NUL after the text
  // gives the same answer.
  nls_iter_init_read(text, tlen == NLS_NUL ? tlen + 1 : tlen, &r, ctx->charset_qoxctx,
                     &ctx->nlsenv_qoxctx);
  const unsigned char *stop = reinterpret_cast<const unsigned char *>(text) + off;
  while (r.pos_nlsiter < stop && nls_iter_next(&r) > 0) {
  }
  return r.shifted_nlsiter;
}

int32_t closed_copy(qoxctx *ctx, const char *p, int32_t len, int32_t shifted, char *buf,
                    int32_t size) {
  const nlscs *cs = ctx->charset_qoxctx;
  const int32_t reserve = cs->shiftsens_nlscs ? 1 : 0;
  if (!buf || size <= reserve || len <= 0) return 0;
  nlsiter r;
  const auto *begin = reinterpret_cast<const unsigned char *>(p);
  nls_iter_init_read(p, len == NLS_NUL ? len + 1 : len, &r, cs, &ctx->nlsenv_qoxctx);
  // Shift bytes at the start decide the state themselves; otherwise the
  // characters start in the state the caller found.
  if (r.pos_nlsiter == begin) r.shifted_nlsiter = shifted;
  nlsiter w;
  nls_iter_init(buf, size - reserve, &w, cs, &ctx->nlsenv_qoxctx, 1);
  while (r.pos_nlsiter < begin + len) {
    if (nls_iter_copychar(&w, &r) == 0) break;
  }
  if (w.shifted_nlsiter) *w.pos_nlsiter++ = static_cast<unsigned char>(cs->shiftin_nlscs);
  return static_cast<int32_t>(w.pos_nlsiter - w.start_nlsiter);
}

int32_t scratch_closed_copy(qoxctx *ctx, const char *p, int32_t len, int32_t shifted) {
  if (len <= 0) return 0;
  // Each byte of the source can need a shift byte on either side of it.
  const uint32_t need = 3u * static_cast<uint32_t>(len) + 4u;
  if (!reserve_scratch(ctx, need)) return -1;
  return closed_copy(ctx, p, len, shifted, ctx->scratch_qoxctx, static_cast<int32_t>(need));
}

namespace {

// The closed length of [off, off + len) of a stream's text in a shift-
// sensitive set; the raw length when the scratch buffer cannot grow.
int32_t closed_length(qoxctx *ctx, const qokos *s, int32_t off, int32_t len) {
  if (len <= 0) return 0;
  const int32_t n = scratch_closed_copy(ctx, s->text_qokos + off, len,
                                        shifted_at(ctx, s->text_qokos, s->tlen_qokos, off));
  return n < 0 ? len : n;
}

// The byte range of tokens a .. b under how; false when a token is missing.
// An empty or reversed range is empty.
bool range_of(qoxctx *ctx, qokos *s, int32_t a, int32_t b, int32_t how, int32_t *start,
              int32_t *span) {
  qokon *ta = token_at(ctx, s, a);
  if (!ta) return false;
  const int32_t first = ta->off_qokon + ((how & 2) ? 0 : ta->len_qokon);
  qokon *tb = token_at(ctx, s, b);
  if (!tb) return false;
  const int64_t end = static_cast<int64_t>(tb->off_qokon) + ((how & 1) ? tb->len_qokon : 0);
  *start = first;
  *span = end > first ? static_cast<int32_t>(end - first) : 0;
  return true;
}

// Clamps [start, start + span) to the stream's text; false when nothing of
// it lies inside.
bool clamp_to_text(const qokos *s, int32_t start, int32_t *span) {
  if (!s->text_qokos || start < 0 || start >= s->tlen_qokos || *span <= 0) return false;
  if (*span > s->tlen_qokos - start) *span = s->tlen_qokos - start;
  return true;
}

bool is_space_byte(const nlscs *cs, uint8_t b) { return (nls_byte_flags(cs, b) & NLS_SPACE) != 0; }

}  // namespace
}  // namespace qo::sqllex

using qo::sqllex::item_token;
using qo::sqllex::token_at;
using qo::sqllex::token_count;

extern "C" {

QO_API void qokosget(qoxctx *, qokos *s, int32_t *state, int32_t *mode, int32_t *weight,
                     char **text, int32_t *ntokens) {
  if (!s) return;
  if (state) *state = s->state_qokos;
  if (mode) *mode = s->mode_qokos;
  if (weight) *weight = s->weight_qokos;
  if (text) *text = s->text_qokos;
  if (ntokens && s->toks_qokos) *ntokens = s->toks_qokos->count_qolp;
}

QO_API int32_t qokosgstate(qoxctx *, qokos *s) { return s ? s->state_qokos : 0; }
QO_API int32_t qokosgmode(qoxctx *, qokos *s) { return s ? s->mode_qokos : 0; }
QO_API int32_t qokosgweight(qoxctx *, qokos *s) { return s ? s->weight_qokos : 0; }
QO_API char *qokosgtext(qoxctx *, qokos *s) { return s ? s->text_qokos : nullptr; }
QO_API int32_t qokosgnumtokens(qoxctx *, qokos *s) { return token_count(s); }

QO_API uint32_t qokosset(qoxctx *ctx, qokos *s, const char *text) {
  if (!s) return 0;
  const size_t n = text ? std::strlen(text) : 0;
  // The stream's length is 32-bit; the stream keeps its text.
  if (n > static_cast<size_t>(INT32_MAX) - 1) return qo::push(ctx, QOK_TOOLONG);
  if (s->weight_qokos != 0) {
    s->text_qokos = const_cast<char *>(text);
    s->tlen_qokos = static_cast<int32_t>(n);
    return 0;
  }
  char *copy = nullptr;
  if (text) {
    // QOK_TEXT is returned without a push, as the hook's own report stands.
    copy = static_cast<char *>(
        qo::memory::hook_alloc(ctx, static_cast<uint32_t>(n + 1), qo::memory::kNoCode));
    if (!copy) return QOK_TEXT;
    std::memcpy(copy, text, n + 1);
  }
  qo::memory::hook_free(ctx, s->text_qokos);
  s->text_qokos = copy;
  s->tlen_qokos = static_cast<int32_t>(n);
  return 0;
}

QO_API uint32_t qokonget(qoxctx *ctx, qokos *s, int32_t index, int32_t *type, int32_t *off,
                         int32_t *len, char **contents) {
  qokon *t = token_at(ctx, s, index);
  if (!t) return qoxercode(ctx);
  int32_t length = t->len_qokon;
  char *at = s->text_qokos ? s->text_qokos + t->off_qokon : nullptr;
  if (at && (len || contents) && qo::sqllex::shift_sensitive(ctx) && length > 0) {
    const int32_t shifted = qo::sqllex::shifted_at(ctx, s->text_qokos, s->tlen_qokos, t->off_qokon);
    const int32_t n = qo::sqllex::scratch_closed_copy(ctx, at, length, shifted);
    if (n < 0) return qoxercode(ctx);
    if (n != length || std::memcmp(ctx->scratch_qoxctx, at, static_cast<size_t>(n)) != 0) {
      at = ctx->scratch_qoxctx;
      length = n;
    }
  }
  if (type) *type = t->type_qokon;
  if (off) *off = t->off_qokon;
  if (len) *len = length;
  if (contents) *contents = at;
  return 0;
}

QO_API int32_t qokongtype(qoxctx *ctx, qokos *s, int32_t index) {
  qokon *t = token_at(ctx, s, index);
  return t ? t->type_qokon : 0;
}

QO_API int32_t qokongoffset(qoxctx *ctx, qokos *s, int32_t index) {
  qokon *t = token_at(ctx, s, index);
  return t ? t->off_qokon : 0;
}

QO_API int32_t qokonglength(qoxctx *ctx, qokos *s, int32_t index) {
  int32_t len = 0;
  return qokonget(ctx, s, index, nullptr, nullptr, &len, nullptr) == 0 ? len : 0;
}

QO_API char *qokongcontents(qoxctx *ctx, qokos *s, int32_t index) {
  char *at = nullptr;
  return qokonget(ctx, s, index, nullptr, nullptr, nullptr, &at) == 0 ? at : nullptr;
}

QO_API qokon *qokonghint(qoxctx *ctx, qokos *s, int32_t index) {
  if (index < 0 || index >= token_count(s)) return nullptr;
  return token_at(ctx, s, index)->hint_qokon;
}

QO_API int32_t qokongvalue(qoxctx *, const char *text, int32_t len, int32_t, char *buf,
                           int32_t size, int32_t unquote) {
  // An empty token has no first or last byte to look at.
  if (!text || len <= 0 || !buf || size <= 0) return 0;
  int32_t n = len;
  int32_t i = 0;
  int q = -1;
  auto is_quote = [](char c) { return c == '\'' || c == '"'; };
  if (unquote && is_quote(text[0])) {
    q = static_cast<unsigned char>(text[0]);
    i = 1;
  }
  if (unquote && is_quote(text[n - 1])) --n;
  const int32_t limit = n < size ? n : size;
  int32_t out = 0;
  while (i < limit) {
    buf[out++] = text[i];
    if (unquote && q >= 0 && i < limit - 1 && static_cast<unsigned char>(text[i]) == q &&
        static_cast<unsigned char>(text[i + 1]) == q)
      i += 2;
    else
      i += 1;
  }
  return out;
}

QO_API void qokonset(qoxctx *ctx, qokos *s, int32_t index, int32_t type) {
  if (qoxmlbegin(ctx) != 0) return;
  qokon *t = token_at(ctx, s, index);
  if (!t) {
    qoxmlrollback(ctx);
    return;
  }
  t->type_qokon = type;
  qoxmlend(ctx);
}

QO_API int32_t qokonfind(qoxctx *ctx, qokos *s, int32_t start, int32_t type) {
  if (start < 0) return -1;
  const int32_t n = token_count(s);
  for (int32_t i = start; i < n; ++i) {
    if (token_at(ctx, s, i)->type_qokon == type) return i;
  }
  return -1;
}

QO_API int32_t qokonwhite(qoxctx *ctx, qokos *s, int32_t index, char *buf, int32_t size) {
  if (!s || !s->text_qokos) return 0;
  const int32_t last = token_count(s) - 1;
  const int32_t i = index < last ? index : last;
  int32_t start = 0;
  if (i >= 0) {
    qokon *t = token_at(ctx, s, i);
    start = t->off_qokon + t->len_qokon;
  }
  if (start < 0 || start >= s->tlen_qokos) return 0;
  const char *text = s->text_qokos;
  const nlscs *cs = ctx->charset_qoxctx;
  if (cs->sbyte_nlscs) {
    int32_t count = 0;
    int32_t room = buf ? size : 0;
    for (int32_t p = start; p < s->tlen_qokos; ++p) {
      const auto b = static_cast<uint8_t>(text[p]);
      if (b == 0 || !qo::sqllex::is_space_byte(cs, b)) break;
      if (room > 0) {
        buf[count] = static_cast<char>(b);
        --room;
      }
      ++count;
    }
    return count;
  }
  // Other sets: whole characters, tested by the runtime where they are not
  // single bytes; a copy goes through a writer and is closed.
  const int32_t shifted = qo::sqllex::shift_sensitive(ctx)
                              ? qo::sqllex::shifted_at(ctx, text, s->tlen_qokos, start)
                              : 0;
  nlsiter r;
  nls_iter_init_read(text + start, s->tlen_qokos - start, &r, cs, &ctx->nlsenv_qoxctx);
  if (r.pos_nlsiter == reinterpret_cast<const unsigned char *>(text + start))
    r.shifted_nlsiter = shifted;
  const auto *begin = reinterpret_cast<const unsigned char *>(text + start);
  const unsigned char *end = begin;  // after the last space character's own bytes
  for (;;) {
    const uint32_t code = nls_iter_code(&r);
    if (code == 0) break;
    const bool space = code < 0x80 ? qo::sqllex::is_space_byte(cs, static_cast<uint8_t>(code))
                                   : nls_iter_isspace(&r, &ctx->nlsenv_qoxctx) != 0;
    if (!space) break;
    end = r.pos_nlsiter + nls_iter_bytes(&r, 1);
    if (nls_iter_next(&r) == 0) break;
  }
  const auto count = static_cast<int32_t>(end - begin);
  if (!buf || size <= 0) return count;
  return qo::sqllex::closed_copy(ctx, text + start, count, shifted, buf, size);
}

QO_API int32_t qokonwlen(qoxctx *ctx, qokos *s, int32_t index) {
  if (!s) return 0;
  const int32_t n = token_count(s);
  if (n == 0) return s->tlen_qokos;
  int32_t from = 0;
  int32_t to = 0;
  if (index < 0) {
    to = token_at(ctx, s, 0)->off_qokon;
  } else {
    const int32_t i = index < n - 1 ? index : n - 1;
    qokon *t = token_at(ctx, s, i);
    from = t->off_qokon + t->len_qokon;
    to = i < n - 1 ? token_at(ctx, s, i + 1)->off_qokon : s->tlen_qokos;
  }
  int32_t gap = to > from ? to - from : 0;
  if (gap > 0 && s->text_qokos && qo::sqllex::shift_sensitive(ctx) && from >= 0 &&
      to <= s->tlen_qokos)
    gap = qo::sqllex::closed_length(ctx, s, from, gap);
  return gap;
}

QO_API int32_t qokorlen(qoxctx *ctx, qokos *s, int32_t a, int32_t b, int32_t how) {
  int32_t start = 0;
  int32_t span = 0;
  if (!qo::sqllex::range_of(ctx, s, a, b, how, &start, &span)) return 0;
  if (span > 0 && qo::sqllex::shift_sensitive(ctx) && qo::sqllex::clamp_to_text(s, start, &span))
    return qo::sqllex::closed_length(ctx, s, start, span);
  return span;
}

QO_API int32_t qokorassemble(qoxctx *ctx, qokos *s, int32_t a, int32_t b, int32_t how, char *buf,
                             int32_t size) {
  if (!s || !s->text_qokos || !buf || size <= 0) return 0;
  int32_t start = 0;
  int32_t span = 0;
  if (!qo::sqllex::range_of(ctx, s, a, b, how, &start, &span)) return 0;
  if (!qo::sqllex::clamp_to_text(s, start, &span)) return 0;
  if (ctx->charset_qoxctx->sbyte_nlscs) {
    const int32_t n = span < size ? span : size;
    std::memcpy(buf, s->text_qokos + start, static_cast<size_t>(n));
    return n;
  }
  const int32_t shifted = qo::sqllex::shift_sensitive(ctx)
                              ? qo::sqllex::shifted_at(ctx, s->text_qokos, s->tlen_qokos, start)
                              : 0;
  return qo::sqllex::closed_copy(ctx, s->text_qokos + start, span, shifted, buf, size);
}

QO_API uint32_t qokordelete(qoxctx *ctx, qokos *s, int32_t a, int32_t b, int32_t how) {
  const int32_t from = a + ((how & 2) ? 0 : 1);
  const int32_t to = b - ((how & 1) ? 0 : 1);
  const int32_t n = token_count(s);
  if (to >= n || from > to) return 0;
  if (from < 0) return qo::push(ctx, QOL_RANGE);
  qolp *l = s->toks_qokos;
  for (int32_t i = from; i <= to; ++i) {
    qokon *t = item_token(l, from);
    // Off the list first: a failure leaves no released record in it.
    if (uint32_t rc = qolpdelete(ctx, l, from)) return rc;
    qo::sqllex::free_token(ctx, t);
  }
  return 0;
}

}  // extern "C"

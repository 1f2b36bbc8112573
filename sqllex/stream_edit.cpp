// Stream editing: joining two streams, copying and shifting token records,
// and merging the pieces of a construct that was split across texts.
//
// An editor lexes line by line, each line starting in the state the line
// before ended in; joining the lines' streams and merging gives the stream
// of the whole text.  The joined stream owns copies of every token, and of
// every hint token, so each stream can be released on its own.
#include <cstring>

#include "frame/push.h"
#include "qok.h"
#include "memory/hooks.h"
#include "qoxmem.h"
#include "sqllex/stream_internal.h"

namespace qo::sqllex {
namespace {

// A copy of t with its offset moved by shift; a hint it owns is copied too.
qokon *copy_token(qoxctx *ctx, const qokon *t, int32_t shift) {
  qokon *c = new_token(ctx, t->type_qokon, t->off_qokon + shift, t->len_qokon);
  if (!c) return nullptr;
  if (t->hint_qokon == t) {
    c->hint_qokon = c;
  } else if (const qokon *h = t->hint_qokon) {
    qokon *hc = new_token(ctx, h->type_qokon, h->off_qokon + shift, h->len_qokon);
    if (!hc) {
      qo::memory::hook_free(ctx, c);
      return nullptr;
    }
    hc->hint_qokon = hc;
    c->hint_qokon = hc;
  }
  return c;
}

// Replaces items 0 .. counta + countb - 1 by copies, shifting those from
// counta on.  *done gets the number of items replaced; on failure returns
// the newest code.
uint32_t copy_tokens(qoxctx *ctx, qolp *l, int32_t shift, int32_t counta, int32_t countb,
                     int32_t *done) {
  *done = 0;
  const int64_t total = static_cast<int64_t>(counta) + countb;
  for (int32_t i = 0; i < total; ++i) {
    const auto *t = reinterpret_cast<const qokon *>(qolpitem(ctx, l, i));
    if (!t) return qoxercode(ctx);
    qokon *c = copy_token(ctx, t, i >= counta ? shift : 0);
    if (!c) return qoxercode(ctx);
    if (qolpreplace(ctx, l, i, reinterpret_cast<uintptr_t>(c)) != 0) {
      free_token(ctx, c);
      return qoxercode(ctx);
    }
    ++*done;
  }
  return 0;
}

int32_t text_length(const qokos *s) { return s->text_qokos ? s->tlen_qokos : 0; }

}  // namespace
}  // namespace qo::sqllex

extern "C" {

QO_API int32_t qokemmatch(qoxctx *, int32_t type) {
  switch (type) {
    case QOK_T_COMMENTNC:
      return QOK_T_COMMENT;
    case QOK_T_LINECMTNC:
      return QOK_T_LINECMT;
    case QOK_T_STRINGNC:
      return QOK_T_STRING;
    case QOK_T_LABELNC:
      return QOK_T_LABEL;
    case QOK_T_QUOTEDNC:
      return QOK_T_QUOTED;
    default:
      return 0;
  }
}

QO_API uint32_t qokecfilter(qoxctx *ctx, qolp *toks, int32_t shift, int32_t counta,
                            int32_t countb) {
  int32_t done = 0;
  return qo::sqllex::copy_tokens(ctx, toks, shift, counta, countb, &done);
}

QO_API qokos *qokeconcat(qoxctx *ctx, qokos *a, qokos *b, int32_t sep) {
  if (!a || !b || !a->toks_qokos || !b->toks_qokos) {
    qo::push(ctx, QOK_JOIN);
    return nullptr;
  }
  if (qoxmlbegin(ctx) != 0) return nullptr;
  if (a->mode_qokos != b->mode_qokos) {
    qo::push(ctx, QOK_MODES);
    qoxmlrollback(ctx);
    return nullptr;
  }
  if (a->weight_qokos != b->weight_qokos) {
    qo::push(ctx, QOK_WEIGHTS);
    qoxmlrollback(ctx);
    return nullptr;
  }
  const int32_t la = qo::sqllex::text_length(a);
  const int32_t lb = qo::sqllex::text_length(b);
  const int32_t gap = sep != 0 ? 1 : 0;
  char *text = nullptr;
  qokos *s = nullptr;
  // Logged blocks are also freed by hand on failure: with logging
  // suspended the rollback would not release them.
  auto failed = [&]() -> qokos * {
    if (s) qoxnlfree(ctx, s);
    qoxnlfree(ctx, text);
    qoxmlrollback(ctx);
    return nullptr;
  };
  const int64_t joined = static_cast<int64_t>(la) + lb + gap;
  if (joined > INT32_MAX - 4) {
    qo::push(ctx, QOK_TOOLONG);
    return failed();
  }
  if (a->weight_qokos == 0) {
    text = static_cast<char *>(qoxnlalloc(ctx, static_cast<uint32_t>(joined + 4)));
    if (!text) return failed();
    if (la) std::memcpy(text, a->text_qokos, static_cast<size_t>(la));
    if (gap) text[la] = static_cast<char>(sep);
    if (lb) std::memcpy(text + la + gap, b->text_qokos, static_cast<size_t>(lb));
    text[joined] = '\0';
  }
  auto *block =
      static_cast<qo::sqllex::StreamBlock *>(qoxnlalloc(ctx, sizeof(qo::sqllex::StreamBlock)));
  if (!block) return failed();
  s = &block->stream;
  s->state_qokos = b->state_qokos;
  s->mode_qokos = a->mode_qokos;
  s->text_qokos = text;
  s->tlen_qokos = text ? static_cast<int32_t>(joined) : 0;
  s->weight_qokos = 0;
  const int32_t na = a->toks_qokos->count_qolp;
  const int32_t nb = b->toks_qokos->count_qolp;
  // Room for both lists, in slots of 16, as a list made for them would have.
  const int64_t slots = (static_cast<int64_t>(na) + nb) / 16 * 16 + 16;
  if (slots * sizeof(uintptr_t) > UINT32_MAX) return failed();
  auto *items =
      static_cast<uintptr_t *>(qoxnlalloc(ctx, static_cast<uint32_t>(slots * sizeof(uintptr_t))));
  if (!items) return failed();
  qo::sqllex::attach_list(block, items, static_cast<int32_t>(slots));
  int32_t done = 0;
  uint32_t rc = qolpconcat(ctx, s->toks_qokos, a->toks_qokos);
  if (rc == 0) rc = qolpconcat(ctx, s->toks_qokos, b->toks_qokos);
  if (rc == 0 && qo::sqllex::copy_tokens(ctx, s->toks_qokos, la + gap, na, nb, &done) != 0) {
    qo::push(ctx, QOK_JOIN);
    rc = QOK_JOIN;
  }
  if (rc != 0) {
    // The copies are ordinary blocks, outside the transaction.
    for (int32_t i = 0; i < done; ++i)
      qo::sqllex::free_token(ctx, qo::sqllex::item_token(s->toks_qokos, i));
    qoxnlfree(ctx, s->toks_qokos->items_qolp);
    return failed();
  }
  qoxmlend(ctx);
  return s;
}

QO_API uint32_t qokemerge(qoxctx *ctx, qokos *s) {
  if (!s || !s->toks_qokos) return 0;
  if (qoxmlbegin(ctx) != 0) return qoxercode(ctx);
  for (int32_t i = 0; i < s->toks_qokos->count_qolp; ++i) {
    const int32_t m = qokemmatch(ctx, qo::sqllex::item_token(s->toks_qokos, i)->type_qokon);
    if (m == 0) continue;
    const int32_t j = qokonfind(ctx, s, i + 1, m);
    if (j <= i) continue;
    qokon *ti = qo::sqllex::item_token(s->toks_qokos, i);
    qokon *tj = qo::sqllex::item_token(s->toks_qokos, j);
    tj->len_qokon += tj->off_qokon - ti->off_qokon;
    tj->off_qokon = ti->off_qokon;
    if (uint32_t rc = qokordelete(ctx, s, i, j, QOKOR_A)) {
      qoxmlrollback(ctx);
      return rc;
    }
  }
  qoxmlend(ctx);
  return 0;
}

}  // extern "C"

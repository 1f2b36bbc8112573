// Lexing through an attribute block, and as a statement of another dialect.
//
// The conversion is an action wrapped around the caller's: it sees every
// token first, retypes it for the dialect, and then hands it on with the
// converted type.  Dialect 1 (Transact-SQL) also lexes its outer-join
// operators as extra symbols, after any the caller gave.
#include <cstring>

#include "frame/push.h"
#include "memory/hooks.h"
#include "platform/nls.h"
#include "qok.h"
#include "sqllex/keywords.h"
#include "sqllex/scanner.h"

namespace qo::sqllex {
namespace {

// Types from 1 to this value are checked against a dialect's own word list; a higher type skips
// that check.
constexpr int32_t kLastReserved = 112;

// The case-folded copy of a token's text, in a block of size bytes.
char *fold(qoxctx *ctx, const char *text, int32_t len, int32_t size) {
  // The caller owns the block and gives it back with hook_free; a failed allocation returns null.
  auto *buf =
      static_cast<char *>(qo::memory::hook_alloc(ctx, static_cast<uint32_t>(size), QOXNM_ALLOC));
  if (buf) nls_str_tolower(buf, size, text, len, ctx->charset_qoxctx);
  return buf;
}

// Hands the converted type to the caller's action, or adds the token.
uint8_t pass_on(const qokawrap *w, const char *text, int32_t len, int32_t t, int32_t *newtype) {
  uint8_t result = 1;
  // The type goes in by value and its address as the output, so the action sees the converted type
  // and may replace it; if it writes nothing, the conversion stands.
  if (w->action_qokawrap) result = w->action_qokawrap(w->word_qokawrap, text, len, t, &t);
  *newtype = t;
  return result;
}

// Retypes in both directions: a plain word found in qokaid2kw gets that entry's type, and a
// reserved type whose text is not in qokakwss becomes a plain word. When the folded copy cannot be
// allocated it returns 2, with the caller's action not called and *newtype not set.
uint8_t tsql_action(uintptr_t word, const char *text, int32_t len, int32_t type, int32_t *newtype) {
  const auto *w = reinterpret_cast<const qokawrap *>(word);
  qoxctx *ctx = w->ctx_qokawrap;
  int32_t t = type;
  const bool sbyte = ctx->charset_qoxctx->sbyte_nlscs != 0;
  if (len > 0 && ((t == QOK_T_WORD && sbyte) || (t >= 1 && t <= kLastReserved))) {
    char *folded = fold(ctx, text, len, len);
    if (!folded) return 2;
    if (t == QOK_T_WORD) {
      // The lengths are compared first, so memcmp stays inside the folded block, which is just len
      // bytes. The loop runs on after a match, so a later equal entry would win.
      for (const qokpkw &k : qokaid2kw)
        if (k.len_qokpkw == len &&
            std::memcmp(folded, k.name_qokpkw, static_cast<size_t>(len)) == 0)
          t = k.type_qokpkw;
    } else if (!in_word_list(qokakwss, QOKA_NKWSS, folded, len)) {
      t = QOK_T_WORD;
    }
    qo::memory::hook_free(ctx, folded);
  }
  return pass_on(w, text, len, t, newtype);
}

// Works as tsql_action does, but plain words are compared with "optimize" alone, and the concat
// keyword gets the operator type QOK_T_CONCAT. Both of these need a single-byte character set; the
// reserved word check does not.
uint8_t db2_action(uintptr_t word, const char *text, int32_t len, int32_t type, int32_t *newtype) {
  const auto *w = reinterpret_cast<const qokawrap *>(word);
  qoxctx *ctx = w->ctx_qokawrap;
  const nlscs *cs = ctx->charset_qoxctx;
  int32_t t = type;
  const bool sbyte = cs->sbyte_nlscs != 0;
  // Looked up on the first call and kept for the life of the process.
  static const int32_t kConcat = keyword_named("concat");
  const bool concat = t == kConcat && sbyte;
  const bool word_check = t == QOK_T_WORD && sbyte;
  if (len > 0 && (concat || word_check || (t >= 1 && t <= kLastReserved))) {
    // One byte more than the text, because nls_strcmp is given no length.
    char *folded = fold(ctx, text, len, len + 1);
    if (!folded) return 2;
    // Tested ahead of the word list, so in a single-byte set concat is never turned into a plain
    // word.
    if (concat) {
      if (nls_strcmp(folded, "concat", cs) == 0) t = QOK_T_CONCAT;
    } else if (word_check) {
      if (nls_strcmp(folded, "optimize", cs) == 0) t = QOK_T_OPTIMIZE;
    } else if (!in_word_list(qokakwdb2, QOKA_NKWDB2, folded, len)) {
      t = QOK_T_WORD;
    }
    qo::memory::hook_free(ctx, folded);
  }
  return pass_on(w, text, len, t, newtype);
}

// Frees each symbol's text, then its record, and the list last, since each pointer is read from
// the block freed after it. A null list is accepted.
void release_symbols(qoxctx *ctx, qolp *l) {
  if (!l) return;
  for (int32_t i = 0; i < l->count_qolp; ++i) {
    auto *x = reinterpret_cast<qokpxsym *>(l->items_qolp[i]);
    qo::memory::hook_free(ctx, const_cast<char *>(x->text_qokpxsym));
    qo::memory::hook_free(ctx, x);
  }
  qolpdestroy(ctx, l);
}

// Copies the text, so the list never points into the caller's symbols. On failure both blocks are
// freed and nothing is left half built for release_symbols to meet.
bool add_symbol(qoxctx *ctx, qolp *l, const char *text, int32_t len, int32_t type) {
  auto *x = static_cast<qokpxsym *>(qo::memory::hook_alloc(ctx, sizeof(qokpxsym), QOXNM_ALLOC));
  if (!x) return false;
  auto *bytes =
      static_cast<char *>(qo::memory::hook_alloc(ctx, static_cast<uint32_t>(len), QOXNM_ALLOC));
  if (!bytes) {
    qo::memory::hook_free(ctx, x);
    return false;
  }
  std::memcpy(bytes, text, static_cast<size_t>(len));
  x->text_qokpxsym = bytes;
  x->len_qokpxsym = len;
  x->type_qokpxsym = type;
  if (qolpinsert(ctx, l, QOLP_APPEND, reinterpret_cast<uintptr_t>(x)) != 0) {
    qo::memory::hook_free(ctx, bytes);
    qo::memory::hook_free(ctx, x);
    return false;
  }
  return true;
}

// The caller's extra symbols followed by the two outer-join operators;
// null when it cannot be made (or a caller's symbol has a bad length,
// which is pushed).
qolp *tsql_symbols(qoxctx *ctx, const qolp *given) {
  const Extras xs = extras_of(given);
  // All symbols are checked before anything is allocated, so a bad one needs no cleanup.
  for (int32_t i = 0; i < xs.n; ++i)
    if (!valid_extra(extra_at(xs, i))) {
      qo::push(ctx, QOK_XSYMLEN);
      return nullptr;
    }
  qolp *l = qolpcreate(ctx, xs.n + 2, nullptr);
  if (!l) return nullptr;
  bool ok = true;
  // The first failure ends the loop and also skips both operators below.
  for (int32_t i = 0; ok && i < xs.n; ++i) {
    const qokpxsym *x = extra_at(xs, i);
    ok = add_symbol(ctx, l, x->text_qokpxsym, x->len_qokpxsym, x->type_qokpxsym);
  }
  ok = ok && add_symbol(ctx, l, "*=", 2, QOK_T_ROUTER) && add_symbol(ctx, l, "=*", 2, QOK_T_LOUTER);
  if (!ok) {
    release_symbols(ctx, l);
    return nullptr;
  }
  return l;
}

}  // namespace
}  // namespace qo::sqllex

extern "C" {

// Returns null without a block or its QOKA_TEXT bit. Defaults are written back into the caller's
// block and their mask bits set, so a second call with the same block finds them as given values.
QO_API qokos *qokacreate(qoxctx *ctx, qokaattr *attr) {
  if (!attr || !(attr->mask_qokaattr & QOKA_TEXT)) return nullptr;
  uint32_t &mask = attr->mask_qokaattr;
  if (!(mask & QOKA_WEIGHT)) attr->weight_qokaattr = 1;
  if (!(mask & QOKA_MODE)) attr->mode_qokaattr = 1;
  if (!(mask & QOKA_ACTION)) attr->action_qokaattr = nullptr;
  if (!(mask & QOKA_WORD)) attr->word_qokaattr = 0;
  if (!(mask & QOKA_STATE)) attr->state_qokaattr = 0;
  mask |= QOKA_WEIGHT | QOKA_MODE | QOKA_ACTION | QOKA_WORD | QOKA_STATE;
  // The dialect's action and symbols go into this copy, so the caller's block keeps its own.
  qokaattr use = *attr;
  // Holds the caller's action and word for pass_on. It lives on this stack frame, so the dialect
  // actions may run only until this function returns.
  qokawrap wrap = {attr->action_qokaattr, attr->word_qokaattr, ctx};
  // A dialect value other than the two tested below lexes as native, with the caller's action
  // called directly.
  const int32_t dialect = (mask & QOKA_DIALECT) ? attr->dialect_qokaattr : QOKA_NATIVE;
  qolp *own = nullptr;
  if (dialect == QOKA_TSQL) {
    own = qo::sqllex::tsql_symbols(ctx, attr->xsyms_qokaattr);
    if (!own) return nullptr;
    use.action_qokaattr = qo::sqllex::tsql_action;
    use.word_qokaattr = reinterpret_cast<uintptr_t>(&wrap);
    use.xsyms_qokaattr = own;
  } else if (dialect == QOKA_DB2) {
    use.action_qokaattr = qo::sqllex::db2_action;
    use.word_qokaattr = reinterpret_cast<uintptr_t>(&wrap);
  }
  qokos *s = qokpxcreate(ctx, use.text_qokaattr, use.weight_qokaattr, use.mode_qokaattr,
                         use.action_qokaattr, use.word_qokaattr, use.state_qokaattr,
                         use.xsyms_qokaattr, 1);
  // Runs whether or not a stream was made; own is still null unless the dialect is Transact-SQL.
  qo::sqllex::release_symbols(ctx, own);
  return s;
}

}  // extern "C"

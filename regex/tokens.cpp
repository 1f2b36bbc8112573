// The tokenizer of regular expressions: pattern codes to typed tokens.
//
// Each code's type comes from the syntax environment's special characters;
// an escape character is never a token of its own but changes the type of
// the code after it (a class escape when that code is an escape letter, a
// literal otherwise).  The start anchor is special only as the first code
// and the end anchor only as the last one before the end of the pattern.
#include "frame/push.h"
#include "qor.h"
#include "regex/memory.h"

extern "C" {

QO_API uint32_t qorttype(qoxctx *, const qorxenv *env, uint32_t code, int32_t index, int32_t n) {
  const uint32_t *sp = env->special_qorxenv;
  for (int i = QORX_GROUPOPEN; i <= QORX_NEGATION; ++i)
    if (code == sp[i]) return QORT_GROUPOPEN + static_cast<uint32_t>(i);
  if (code == sp[QORX_STARTANCHOR] && index == 0) return QORT_STARTANCHOR;
  if (code == sp[QORX_ENDANCHOR] && index == n - 1) return QORT_ENDANCHOR;
  if (code == sp[QORX_ALTERNATION]) return QORT_ALTERNATION;
  if (code == sp[QORX_ANY]) return QORT_ANY;
  if (code == sp[QORX_ESCAPE]) return QORT_ESCAPE;
  if (code == sp[QORX_RANGEDASH]) return QORT_RANGEDASH;
  if (code == sp[QORX_ENDPATTERN]) return QORT_ENDPATTERN;
  if (code == sp[QORX_TAGOPEN]) return QORT_TAGOPEN;
  if (code == sp[QORX_TAGCLOSE]) return QORT_TAGCLOSE;
  return QORT_LITERAL;
}

QO_API int32_t qortdelta(qoxctx *, int32_t state, uint32_t type) {
  switch (state) {
    case 0:
      return type == QORT_ESCAPE ? 1 : 2;
    case 1:
      return 2;
    case 2:
    case 3:
      return 3;
    default:
      return 0;
  }
}

QO_API qortarr *qortcreate(qoxctx *ctx, const qorxenv *env, const uint32_t *codes, int32_t n) {
  if (!env) {
    qo::push(ctx, QORX_NOENV);
    return nullptr;
  }
  if (n < 0 || !codes) n = 0;
  // Room for n codes and the end-of-pattern code: 8 x n + 16 bytes.
  auto *toks = static_cast<qortarr *>(
      static_cast<void *>(qo::regex::alloc_zeroed<uint8_t>(ctx, 8 * static_cast<size_t>(n) + 16)));
  if (!toks) return nullptr;
  bool escaped = false;
  int32_t count = 0;
  for (int32_t i = 0; i <= n; ++i) {
    const uint32_t code = codes ? codes[i] : 0;
    uint32_t type = qorttype(ctx, env, code, i, n);
    if (qortdelta(ctx, 0, type) == 1) {
      // Two escapes in a row stay one pending escape.
      escaped = true;
      continue;
    }
    if (escaped) {
      type = qorxefind(ctx, env, code, nullptr) ? QORT_ESCAPE : QORT_LITERAL;
      escaped = false;
    }
    toks->toks_qortarr[count].type_qortok = type;
    toks->toks_qortarr[count].code_qortok = code;
    ++count;
  }
  toks->count_qortarr = count;
  toks->sanchor_qortarr = count > 0 && toks->toks_qortarr[0].type_qortok == QORT_STARTANCHOR;
  // Never read before the first token.
  toks->eanchor_qortarr = count >= 2 && toks->toks_qortarr[count - 2].type_qortok == QORT_ENDANCHOR;
  return toks;
}

QO_API int32_t qortdestroy(qoxctx *ctx, qortarr *toks) {
  qo::regex::release(ctx, toks);
  return 0;
}

}  // extern "C"

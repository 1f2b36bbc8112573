// What the lexer's two walks share: the arguments of one lexing, and the
// emission of a token through the caller's action.
#ifndef QO_SQLLEX_LEX_INTERNAL_H_
#define QO_SQLLEX_LEX_INTERNAL_H_

#include <cstdint>

#include "platform/nls.h"
#include "platform/nls_tables.h"
#include "qok.h"
#include "sqllex/scanner.h"

namespace qo::sqllex {

struct LexArgs {
  int32_t mode;
  qokpactfn action;
  uintptr_t word;
  Extras xs;
};

// Hands one token to the action and adds it when the result says so.  On
// success stores the result in *result and returns 0; a token that cannot
// be added pushes QOK_TOKEN, whose code is returned.  The shifted flags say
// whether the token starts or ends in the shifted state (then the action
// gets a closed copy).
uint32_t emit(qoxctx *ctx, qokos *s, const LexArgs &a, int32_t off, int32_t len, int32_t type,
              uint8_t deflt, int32_t start_shifted, int32_t end_shifted, uint8_t *result);

inline bool stops(uint8_t result) { return result == 0 || result == 2; }

// Whether the fast walk serves a character set: its tables are made at
// compile time from the runtime's ISO-8859-1 maps, so the runtime is asked
// whether the set uses them.  Asked once per text; while the runtime's own
// table is installed its answer is read inline (a line of an editor is
// short enough for the call to weigh).
inline bool fast_walk_fits(const nlscs *cs) {
  if (nls_get_ops() == nls_runtime_ops) return qo::platform::nls::uses_latin1_maps(cs);
  return nls_charset_info(cs, NLS_INFO_LATIN1MAPS) == 1;
}

// The common lexing: mode 0, no action, no extra symbols.
inline bool plain(const LexArgs &a) { return !a.action && !a.xs.n && a.mode == 0; }

// The fast walk over the n bytes of a single-byte stream's text (see
// fast_walk.cpp), from an internal state.  served: the default hooks serve
// small blocks from the context's slabs (records are then taken from there
// inline).  Returns 0 when the stream is complete or an action stopped it,
// else the failure's code.
uint32_t fast_walk(qoxctx *ctx, qokos *s, const uint8_t *text, int32_t n, const LexArgs &a,
                   int32_t state, bool served);

// fast_walk of a plain lexing while the default hooks serve from the slabs.
uint32_t fast_walk_plain(qoxctx *ctx, qokos *s, const uint8_t *text, int32_t n, int32_t state);

}  // namespace qo::sqllex

#endif  // QO_SQLLEX_LEX_INTERNAL_H_

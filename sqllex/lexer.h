// Internal entry of the lexer, for the library's other users of it and for
// tests that check the two walks against each other.
#ifndef QO_SQLLEX_LEXER_H_
#define QO_SQLLEX_LEXER_H_

#include <cstdint>

#include "qok.h"

namespace qo::sqllex {

// kFast takes the single-byte walk when the character set allows it;
// kReference always takes the general walk over a case-folded copy, one
// transition per character.  Both give the same streams.
enum class Walk { kFast, kReference };

qokos *lex(qoxctx *ctx, const char *text, int32_t weight, int32_t mode, qokpactfn action,
           uintptr_t word, int32_t state, qolp *xsyms, Walk walk);

// lex of the common kind (mode 0, no action, no extra symbols, the fast
// walk), with less to ask on the way: the stream of a line of an editor.
qokos *lex_plain(qoxctx *ctx, const char *text, int32_t weight, int32_t state);

}  // namespace qo::sqllex

#endif  // QO_SQLLEX_LEXER_H_

// The command string: argument vectors and parameter-file lines turned into
// one text in which every value is quoted, ready for the lexer.
//
// Three forms share one routine.  The plain form is what qoclmo returns.
// The line form converts one line of a parameter file, cutting it into
// further arguments at space characters.  The strict form serves qoclpa: it
// makes sure one element of the vector can only ever be one argument, so a
// quote, a list or a comment opener inside a value cannot reach into the
// elements that follow (see build_command for the rules).
#ifndef QO_CMDLINE_COMMAND_STRING_H_
#define QO_CMDLINE_COMMAND_STRING_H_

#include <cstdint>

#include "qo20w32.h"

namespace qo::cmdline {

enum class Form { kPlain, kLine, kStrict };

// The command string of the n texts of args (each NUL-terminated), through
// the context's hooks, or null when out of memory (nothing pushed).  The
// texts are not changed.  In the line form n is 1 and the text is one line
// without its newline.
char *build_command(qoxctx *ctx, int32_t n, const char *const *args, Form form);

}  // namespace qo::cmdline

#endif  // QO_CMDLINE_COMMAND_STRING_H_

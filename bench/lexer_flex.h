// Interface of the benchmark's flex scanner (lexer_flex.l).
#ifndef QO_BENCH_LEXER_FLEX_H_
#define QO_BENCH_LEXER_FLEX_H_

#include <cstdint>
#include <vector>

namespace qofx {

struct Tok {
  int32_t type;
  int32_t off;
  int32_t len;
};

// Where the scanner stores its tokens: a vector the caller reuses, and the
// state the text ended in (the library's external states, 26 for an error).
struct Sink {
  std::vector<Tok> toks;
  int end_state = 0;
  void add(int type, int off, int len) { toks.push_back({type, off, len}); }
};

// Lexes len bytes at buf, which must be followed by two NUL bytes, starting
// in an external state 0 to 5.
void lex(const char *buf, int len, int state, Sink *sink);

}  // namespace qofx

#endif  // QO_BENCH_LEXER_FLEX_H_

// The lexer's special symbols, written once.
//
// QO_SQLLEX_SYMBOLS lists every built-in symbol as (text, type, length) in
// the order of the exported table qokptbsp, which is made from it.  The
// recognisers do not spell the symbols out again: kSymbolStart, built from
// the same list at compile time, tells for each byte which symbols start
// with it (the one-byte symbol, up to two two-byte ones and the one
// three-byte one), and match_symbol reads it.  The fast walk's tables of the
// bytes that start or follow a token are built from kSymbolStart as well,
// so a symbol added to the list is recognised the same way everywhere.
#ifndef QO_SQLLEX_SYMBOLS_H_
#define QO_SQLLEX_SYMBOLS_H_

#include <array>
#include <cstdint>

#include "qok.h"

// X(text, type, length), in the order of qokptbsp.
#define QO_SQLLEX_SYMBOLS(X)   \
  X("(+)", QOK_T_OUTERJOIN, 3) \
  X("<=", QOK_T_LE, 2)         \
  X(">=", QOK_T_GE, 2)         \
  X("!=", QOK_T_NE, 2)         \
  X("<>", QOK_T_NE, 2)         \
  X("^=", QOK_T_NE, 2)         \
  X("~=", QOK_T_NE, 2)         \
  X("||", QOK_T_CONCAT, 2)     \
  X(":=", QOK_T_ASSIGN, 2)     \
  X("..", QOK_T_RANGE, 2)      \
  X("**", QOK_T_POWER, 2)      \
  X("<", QOK_T_LT, 1)          \
  X(">", QOK_T_GT, 1)          \
  X("=", QOK_T_EQ, 1)          \
  X(",", QOK_T_COMMA, 1)       \
  X("(", QOK_T_LPAREN, 1)      \
  X(")", QOK_T_RPAREN, 1)      \
  X("-", QOK_T_MINUS, 1)       \
  X("+", QOK_T_PLUS, 1)        \
  X("*", QOK_T_STAR, 1)        \
  X("/", QOK_T_SLASH, 1)       \
  X(":", QOK_T_COLON, 1)       \
  X("&", QOK_T_AMPERSAND, 1)   \
  X("@", QOK_T_AT, 1)          \
  X(";", QOK_T_SEMICOLON, 1)   \
  X(".", QOK_T_DOT, 1)         \
  X("%", QOK_T_PERCENT, 1)     \
  X("[", QOK_T_LBRACKET, 1)    \
  X("]", QOK_T_RBRACKET, 1)

namespace qo::sqllex {

// The symbols that start with one byte.  A type of 0 marks an unused place:
// no symbol has type 0.
struct SymbolStart {
  int16_t one;          // the one-byte symbol
  int16_t two[2];       // the two-byte symbols, by their second byte
  uint8_t second[2];
  int16_t three;        // the three-byte symbol, by its second and third bytes
  uint8_t three_at[2];
};

namespace symbols_detail {

struct Entry {
  const char *text;
  int32_t type;
  int32_t len;
};

inline constexpr Entry kEntries[] = {
#define QO_SQLLEX_SYMBOL_ENTRY(text, type, len) {text, type, len},
    QO_SQLLEX_SYMBOLS(QO_SQLLEX_SYMBOL_ENTRY)
#undef QO_SQLLEX_SYMBOL_ENTRY
};
static_assert(sizeof kEntries / sizeof kEntries[0] == QOKP_NSP);

struct Built {
  std::array<SymbolStart, 256> start;
  bool fits;  // every symbol found its place, none twice
};

constexpr Built build() {
  Built b{};
  for (const Entry &e : kEntries) {
    SymbolStart &s = b.start[static_cast<uint8_t>(e.text[0])];
    if (e.type <= 0 || e.type > INT16_MAX || e.text[0] == 0) return b;
    if (e.len == 1) {
      if (s.one) return b;
      s.one = static_cast<int16_t>(e.type);
    } else if (e.len == 2) {
      const int i = s.two[0] ? 1 : 0;
      if (s.two[i]) return b;  // a third two-byte symbol on one byte
      s.two[i] = static_cast<int16_t>(e.type);
      s.second[i] = static_cast<uint8_t>(e.text[1]);
    } else if (e.len == 3) {
      if (s.three) return b;
      s.three = static_cast<int16_t>(e.type);
      s.three_at[0] = static_cast<uint8_t>(e.text[1]);
      s.three_at[1] = static_cast<uint8_t>(e.text[2]);
    } else {
      return b;
    }
  }
  b.fits = true;
  return b;
}

}  // namespace symbols_detail

inline constexpr std::array<SymbolStart, 256> kSymbolStart = symbols_detail::build().start;
static_assert(symbols_detail::build().fits, "the symbols do not fit the table by first byte");

// The built-in symbol that starts with c0, given the characters after it as
// c(1) and c(2) (read only when a symbol may need them; a character that is
// not a byte, such as a multibyte one, is any value above 0xFF): its length
// (0: none) and, in *type, its type.  The longest symbol wins.
template <class Next>
[[gnu::always_inline]] inline int32_t match_symbol(uint32_t c0, const Next &c, int32_t *type) {
  if (c0 > 0xFF) return 0;
  const SymbolStart &s = kSymbolStart[c0];
  if (s.two[0] | s.three) {
    const uint32_t c1 = c(1);
    if (s.three && c1 == s.three_at[0] && c(2) == s.three_at[1]) {
      *type = s.three;
      return 3;
    }
    if (s.two[0] && c1 == s.second[0]) {
      *type = s.two[0];
      return 2;
    }
    if (s.two[1] && c1 == s.second[1]) {
      *type = s.two[1];
      return 2;
    }
  }
  if (s.one) {
    *type = s.one;
    return 1;
  }
  return 0;
}

// Whether the byte b is followed by c1 in a two-byte symbol.
constexpr bool starts_pair(uint8_t b, uint32_t c1) {
  const SymbolStart &s = kSymbolStart[b];
  return (s.two[0] && c1 == s.second[0]) || (s.two[1] && c1 == s.second[1]);
}

}  // namespace qo::sqllex

#endif  // QO_SQLLEX_SYMBOLS_H_

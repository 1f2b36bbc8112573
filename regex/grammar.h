// The grammar of regular expressions as data: for every rule (named by the
// node type it makes) its alternatives in the order they are tried, each a
// sequence of terminals (token types), rules and optional rules.
//
// The parser reads these tables twice: once to find out what each rule
// gives at each token (remembering every answer, so nothing is parsed
// twice), and once to build the one tree that the ordered choice selects.
#ifndef QO_REGEX_GRAMMAR_H_
#define QO_REGEX_GRAMMAR_H_

#include <cstdint>

#include "qor.h"

namespace qo::regex {

// A symbol: a token type (0..16), a rule (kRule + node type) or an
// optional rule (kOptional + node type; only the two anchors are).
inline constexpr int8_t kRule = 32;
inline constexpr int8_t kOptional = 64;

constexpr bool is_terminal(int8_t s) { return s < kRule; }
constexpr bool is_optional(int8_t s) { return s >= kOptional; }
constexpr int rule_of(int8_t s) { return s >= kOptional ? s - kOptional : s - kRule; }

struct Alternative {
  int8_t n;
  int8_t sym[4];
};

struct RuleDef {
  int8_t nalts;
  Alternative alts[6];
};

inline constexpr int kRuleCount = 16;  // indexed by node type; QORN_TOKEN has none

namespace grammar_detail {
constexpr int8_t T(int t) { return static_cast<int8_t>(t); }
constexpr int8_t R(int r) { return static_cast<int8_t>(kRule + r); }
constexpr int8_t O(int r) { return static_cast<int8_t>(kOptional + r); }

constexpr RuleDef make_rule(int node) {
  switch (node) {
    case QORN_PATTERN:
      return {1, {{4, {O(QORN_STARTANCHOR), R(QORN_CONCAT), O(QORN_ENDANCHOR), T(QORT_ENDPATTERN)}}}};
    case QORN_STARTANCHOR:
      return {1, {{1, {T(QORT_STARTANCHOR)}}}};
    case QORN_ENDANCHOR:
      return {1, {{1, {T(QORT_ENDANCHOR)}}}};
    case QORN_CONCAT:
      return {2, {{2, {R(QORN_UNIT), R(QORN_CONCAT)}}, {1, {R(QORN_UNIT)}}}};
    case QORN_UNIT:
      return {4,
              {{1, {R(QORN_ALTERNATION)}},
               {1, {R(QORN_STAR)}},
               {1, {R(QORN_PLUS)}},
               {1, {R(QORN_BASIC)}}}};
    case QORN_ALTERNATION:
      return {3,
              {{3, {R(QORN_STAR), T(QORT_ALTERNATION), R(QORN_UNIT)}},
               {3, {R(QORN_PLUS), T(QORT_ALTERNATION), R(QORN_UNIT)}},
               {3, {R(QORN_BASIC), T(QORT_ALTERNATION), R(QORN_UNIT)}}}};
    case QORN_STAR:
      return {1, {{2, {R(QORN_BASIC), T(QORT_STAR)}}}};
    case QORN_PLUS:
      return {1, {{2, {R(QORN_BASIC), T(QORT_PLUS)}}}};
    case QORN_BASIC:
      return {6,
              {{3, {T(QORT_TAGOPEN), R(QORN_TAGGED), T(QORT_TAGCLOSE)}},
               {3, {T(QORT_GROUPOPEN), R(QORN_CONCAT), T(QORT_GROUPCLOSE)}},
               {3, {T(QORT_BRACKETOPEN), R(QORN_NEGATED), T(QORT_BRACKETCLOSE)}},
               {3, {T(QORT_BRACKETOPEN), R(QORN_RANGELIST), T(QORT_BRACKETCLOSE)}},
               {1, {R(QORN_LITRUN)}},
               {1, {T(QORT_ANY)}}}};
    case QORN_TAGGED:
      return {1, {{1, {R(QORN_CONCAT)}}}};
    case QORN_NEGATED:
      return {1, {{2, {T(QORT_NEGATION), R(QORN_RANGELIST)}}}};
    case QORN_RANGELIST:
      return {2, {{2, {R(QORN_RANGE), R(QORN_RANGELIST)}}, {1, {R(QORN_RANGE)}}}};
    case QORN_RANGE:
      return {2,
              {{3, {R(QORN_LITERAL), T(QORT_RANGEDASH), R(QORN_LITERAL)}}, {1, {R(QORN_LITERAL)}}}};
    case QORN_LITRUN:
      return {2, {{2, {R(QORN_LITERAL), R(QORN_LITRUN)}}, {1, {R(QORN_LITERAL)}}}};
    case QORN_LITERAL:
      return {2, {{1, {T(QORT_LITERAL)}}, {1, {T(QORT_ESCAPE)}}}};
    default:
      return {0, {}};
  }
}

constexpr auto make_rules() {
  struct Table {
    RuleDef r[kRuleCount];
  } t{};
  for (int i = 0; i < kRuleCount; ++i) t.r[i] = make_rule(i);
  return t;
}
}  // namespace grammar_detail

inline constexpr auto kGrammar = grammar_detail::make_rules();

// The terminal an optional (anchor) rule consists of.
constexpr uint32_t anchor_token(int rule) {
  return rule == QORN_STARTANCHOR ? QORT_STARTANCHOR : QORT_ENDANCHOR;
}

}  // namespace qo::regex

#endif  // QO_REGEX_GRAMMAR_H_

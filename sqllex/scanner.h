// The lexer's transition function and recognisers, written once over a
// character view so that the same rules serve a byte string of a single-
// byte character set and an NLS reader over any other set.
//
// A view offers the case-folded character k places ahead (k = 0, 1, 2) as
// ch(k): its byte value when it is a single-byte character (and for the
// bytes 0x00..0x20 in any state, which keep their one-byte meaning), kWide
// for any other character, 0 at the end of the text; flags(k) gives its
// class flags (k = 0, 1); extra(x) tells how many characters of the text
// match the extra symbol x (0: none).  A character that is not a single
// byte therefore never equals a symbol, a quote or a bracket.
//
// ByteView reads a byte string and folds each byte through the character
// set's lower-case map as it reads it, which is what reading a folded copy
// gives (folding is idempotent, so a folded text may be given as well).
// ReaderView reads through an NLS reader; the lexer gives it a reader over
// its folded copy.
#ifndef QO_SQLLEX_SCANNER_H_
#define QO_SQLLEX_SCANNER_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "liz.h"
#include "platform/nls.h"
#include "qok.h"
#include "qolp.h"
#include "sqllex/symbols.h"

namespace qo::sqllex {

// Internal states of the scanner, and the other results of a transition.
enum : int32_t {
  kOutside = QOK_OUTSIDE,  // between tokens
  // The text ended inside a construct: the result is the external state
  // that the stream records.
  kOpenComment = QOK_INCOMMENT,
  kOpenLine = QOK_INLINECMT,
  kOpenString = QOK_INSTRING,
  kOpenQuoted = QOK_INQUOTED,
  kOpenLabel = QOK_INLABEL,
  kInString = 6,
  kInQuoted = 7,
  kInLabel = 8,
  kInComment = 9,
  kInHint = 10,
  kInLine = 11,
  kInLineHint = 12,
  kInWord = 13,
  kEndThird = 14,   // a three-character symbol starts here
  kEndNext = 15,    // the token ends with the next character
  kEndHere = 16,    // the token ends with this character
  kEndBefore = 17,  // the token ended before this character
  kInInteger = 18,
  kInFraction = 19,
  kInExponent = 20,
  kAfterE = 21,
  kAfterSuffix = 22,
  kQuotedPair = 24,  // a doubled double quote inside a quoted identifier
  kStringPair = 25,  // a doubled single quote inside a string literal
  kInvalid = QOK_ERROR,
  kStateLimit,  // one past the highest state or result
};
static_assert(kInvalid == 26 && kOpenLabel < kInString);

// What the states give: the type of the token a state or result ends, and
// for the states a lexing may start in, the external state that names them
// (0: none).  Every other state or result gives a word.
struct StateInfo {
  int32_t state;
  int32_t type;
  int32_t external;
};
inline constexpr StateInfo kStates[] = {
    {kOpenComment, QOK_T_COMMENTNC, 0},
    {kOpenLine, QOK_T_LINECMTNC, 0},
    {kOpenString, QOK_T_STRINGNC, 0},
    {kOpenQuoted, QOK_T_QUOTEDNC, 0},
    {kOpenLabel, QOK_T_LABELNC, 0},
    {kInString, QOK_T_STRING, QOK_INSTRING},
    {kInQuoted, QOK_T_QUOTED, QOK_INQUOTED},
    {kInLabel, QOK_T_LABEL, QOK_INLABEL},
    {kInComment, QOK_T_COMMENT, QOK_INCOMMENT},
    {kInHint, QOK_T_HINT, 0},
    {kInLine, QOK_T_LINECMT, QOK_INLINECMT},
    {kInLineHint, QOK_T_LINEHINT, 0},
    {kInInteger, QOK_T_NUMBER, 0},
    {kInFraction, QOK_T_NUMBER, 0},
};

inline constexpr std::array<int32_t, kStateLimit> kStateType = [] {
  std::array<int32_t, kStateLimit> t{};
  for (int32_t &x : t) x = QOK_T_WORD;
  for (const StateInfo &i : kStates) t[static_cast<size_t>(i.state)] = i.type;
  return t;
}();

// External state -> internal state (kInvalid for anything else).
inline constexpr std::array<int32_t, QOK_INLABEL + 1> kInternalOf = [] {
  std::array<int32_t, QOK_INLABEL + 1> t{};
  for (int32_t &x : t) x = kInvalid;
  t[QOK_OUTSIDE] = kOutside;
  for (const StateInfo &i : kStates)
    if (i.external) t[static_cast<size_t>(i.external)] = i.state;
  return t;
}();
static_assert([] {
  for (int32_t x : kInternalOf)
    if (x == kInvalid) return false;
  return true;
}(), "every external state resumes in one internal state");

constexpr int32_t internal_state(int32_t external) {
  return external >= 0 && external <= QOK_INLABEL ? kInternalOf[static_cast<size_t>(external)]
                                                  : kInvalid;
}

// The type given to the token of a state or end result.
constexpr int32_t state_type(int32_t state) {
  return state >= 0 && state < kStateLimit ? kStateType[static_cast<size_t>(state)] : QOK_T_WORD;
}

inline constexpr int32_t kWide = 0x100;

// The extra symbols of one lexing: the items of a list of qokpxsym pointers.
struct Extras {
  const uintptr_t *items = nullptr;
  int32_t n = 0;
};

inline Extras extras_of(const qolp *l) {
  return l ? Extras{l->items_qolp, l->count_qolp} : Extras{};
}

inline const qokpxsym *extra_at(const Extras &xs, int32_t i) {
  return reinterpret_cast<const qokpxsym *>(xs.items[i]);
}

inline bool valid_extra(const qokpxsym *x) {
  return x && x->text_qokpxsym && x->len_qokpxsym >= 1 && x->len_qokpxsym <= 3;
}

// ---------------------------------------------------------------------------
// Views.

class ByteView {
 public:
  ByteView(const nlscs *cs, const uint8_t *text, int32_t pos, int32_t len)
      : cs_(cs), text_(text), pos_(pos), len_(len) {}

  int32_t ch(int32_t k) const {
    const int32_t p = pos_ + k;
    return p >= 0 && p < len_ ? cs_->lower_nlscs[text_[p]] : 0;
  }
  uint16_t flags(int32_t k) const { return nls_byte_flags(cs_, static_cast<uint8_t>(ch(k))); }
  int32_t extra(const qokpxsym *x) const {
    const int32_t n = x->len_qokpxsym;
    if (n > len_ - pos_) return 0;
    for (int32_t i = 0; i < n; ++i)
      if (ch(i) != static_cast<uint8_t>(x->text_qokpxsym[i])) return 0;
    return n;
  }

  // Movement, for the lexer's walk.
  bool at_end() const { return pos_ >= len_; }
  int32_t pos() const { return pos_; }
  int32_t char_len() const { return at_end() ? 0 : 1; }
  int32_t shifted() const { return 0; }
  void advance() {
    if (pos_ < len_) ++pos_;
  }

 private:
  const nlscs *cs_;
  const uint8_t *text_;
  int32_t pos_;
  int32_t len_;
};

class ReaderView {
 public:
  ReaderView(const nlsiter &it, nlsenv *env) : it_(it), env_(env) { base_ = it.start_nlsiter; }

  int32_t ch(int32_t k) const {
    load(k);
    return ch_[k];
  }
  uint16_t flags(int32_t k) const {
    load(k);
    return flags_[k];
  }
  int32_t extra(const qokpxsym *x) const {
    // The symbol's characters must be the next ones: the reader's text, as
    // long as the symbol, compared with it as text of the set.
    const nlscs *cs = it_.cs_nlsiter;
    int32_t chars = 0;
    lizmllen(cs, env_, x->text_qokpxsym, x->len_qokpxsym, LIZ_FORM_BYTES, &chars);
    if (chars <= 0) return 0;
    int32_t result = LIZ_LESS;
    lizmcmp(cs, env_, &it_, x->len_qokpxsym, LIZ_FORM_ITER, x->text_qokpxsym, x->len_qokpxsym,
            LIZ_FORM_BYTES, LIZ_COPY, &result);
    return result == LIZ_EQUAL ? chars : 0;
  }

  bool at_end() const { return it_.pos_nlsiter >= it_.start_nlsiter + it_.len_nlsiter; }
  int32_t pos() const { return static_cast<int32_t>(it_.pos_nlsiter - base_); }
  int32_t char_len() const { return at_end() ? 0 : nls_iter_bytes(&it_, 1); }
  int32_t shifted() const { return it_.shifted_nlsiter; }
  void advance() {
    nls_iter_next(&it_);
    loaded_ = 0;
  }
  const nlsiter &reader() const { return it_; }

 private:
  // Reads the characters up to k places ahead once per position.
  void load(int32_t k) const {
    if (loaded_ > k) return;
    nlsiter r = it_;
    for (int32_t i = 0; i < loaded_; ++i) nls_iter_next(&r);
    for (int32_t i = loaded_; i <= k; ++i) {
      read_one(r, i);
      nls_iter_next(&r);
    }
    loaded_ = k + 1;
  }

  void read_one(const nlsiter &r, int32_t i) const {
    const bool end = r.pos_nlsiter >= r.start_nlsiter + r.len_nlsiter;
    const uint32_t code = end ? 0 : nls_iter_code(&r);
    const nlscs *cs = r.cs_nlsiter;
    bool single = true;
    // Outside the shifted state a byte of a set without shifts counts as a
    // single character only below 0x80.
    if (!end && !r.sbyte_nlsiter) {
      single = nls_iter_single(&r) && (r.shiftsens_nlsiter || code < 0x80);
    }
    ch_[i] = (single && code < 0x100) || code <= 0x20 ? static_cast<int32_t>(code) : kWide;
    if (code < 0x80 || (cs->dmap_nlscs && code < 0x100)) {
      flags_[i] = nls_byte_flags(cs, static_cast<uint8_t>(code));
    } else {
      flags_[i] = static_cast<uint16_t>((nls_code_isalpha(code, cs, env_) ? NLS_LETTER : 0) |
                                        (nls_code_isdigit(code, cs, env_) ? NLS_DIGIT : 0) |
                                        (nls_code_isspace(code, cs, env_) ? NLS_SPACE : 0));
    }
  }

  nlsiter it_;
  nlsenv *env_;
  const unsigned char *base_;
  mutable int32_t loaded_ = 0;
  mutable int32_t ch_[3] = {0, 0, 0};
  mutable uint16_t flags_[3] = {0, 0, 0};
};

// ---------------------------------------------------------------------------
// Recognisers.

inline bool is_blank(int32_t c, uint16_t flags) { return c == 0 || (flags & NLS_SPACE) != 0; }

// The symbol at the view's position: its length in characters (0: none)
// and its type.  Extra symbols come first, in list order.
template <class View>
int32_t symbol_at(const View &v, const Extras &xs, int32_t *type) {
  for (int32_t i = 0; i < xs.n; ++i) {
    const qokpxsym *x = extra_at(xs, i);
    if (!valid_extra(x)) continue;
    if (const int32_t n = v.extra(x)) {
      *type = x->type_qokpxsym;
      return n;
    }
  }
  // A character that is not a single byte reads as kWide, above every byte.
  return match_symbol(
      static_cast<uint32_t>(v.ch(0)),
      [&v](int32_t k) __attribute__((always_inline)) { return static_cast<uint32_t>(v.ch(k)); },
      type);
}

// Whether the character at the view may follow a word; *type gets the
// type of the symbol found there, 0 when the answer did not need one.
template <class View>
bool follows_word(const View &v, const Extras &xs, int32_t *type = nullptr) {
  int32_t t = 0;
  bool yes = false;
  const int32_t c = v.ch(0);
  const int32_t c1 = v.ch(1);
  if (is_blank(c, v.flags(0)) || (c == '/' && c1 == '*') || (c == '-' && c1 == '-') ||
      (c == '<' && c1 == '<') || c == '\'' || c == '"')
    yes = true;
  else
    yes = symbol_at(v, xs, &t) != 0;
  if (type) *type = t;
  return yes;
}

// Whether it may follow a number: the same without "<<", and a lone "."
// continues the number instead.
template <class View>
bool follows_number(const View &v, const Extras &xs, int32_t *type = nullptr) {
  int32_t t = 0;
  bool yes = false;
  const int32_t c = v.ch(0);
  const int32_t c1 = v.ch(1);
  if (is_blank(c, v.flags(0)) || (c == '/' && c1 == '*') || (c == '-' && c1 == '-') || c == '\'' ||
      c == '"') {
    yes = true;
  } else {
    const int32_t n = symbol_at(v, xs, &t);
    yes = n != 0 && !(n == 1 && t == QOK_T_DOT);
  }
  if (type) *type = t;
  return yes;
}

// One transition: the next state or result for the character at the view
// in state.  In state 0 a symbol's type goes to *type.
template <class View>
int32_t transition(int32_t state, const View &v, int32_t *type, const Extras &xs) {
  const int32_t c = v.ch(0);
  switch (state) {
    case kOutside: {
      const int32_t c1 = v.ch(1);
      if (c == '\'') return kInString;
      if (c == '"') return kInQuoted;
      if (c == '/' && c1 == '*') return v.ch(2) == '+' ? kInHint : kInComment;
      if (c == '-' && c1 == '-') return v.ch(2) == '+' ? kInLineHint : kInLine;
      if (c == '<' && c1 == '<') return kInLabel;
      const uint16_t f = v.flags(0);
      if (is_blank(c, f)) return kOutside;
      if (f & NLS_LETTER) return kInWord;
      if (f & NLS_DIGIT) return kInInteger;
      int32_t t = 0;
      const int32_t n = symbol_at(v, xs, &t);
      if (n == 0) return kInvalid;
      *type = t;
      if (n == 1 && t == QOK_T_DOT && (v.flags(1) & NLS_DIGIT)) {
        *type = 0;
        return kInFraction;
      }
      return n == 3 ? kEndThird : n == 2 ? kEndNext : kEndHere;
    }
    case kInString:
      if (c == '\'') return v.ch(1) == '\'' ? kStringPair : kEndHere;
      return c == 0 ? kOpenString : kInString;
    case kInQuoted:
      if (c == '"') return v.ch(1) == '"' ? kQuotedPair : kEndHere;
      return c == 0 ? kOpenQuoted : kInQuoted;
    case kInLabel:
      if (c == '>' && v.ch(1) == '>') return kEndNext;
      return c == 0 ? kOpenLabel : kInLabel;
    case kInComment:
    case kInHint:
      if (c == '*' && v.ch(1) == '/') return kEndNext;
      return c == 0 ? kOpenComment : state;
    case kInLine:
    case kInLineHint:
      return c == '\n' || c == 0 ? kEndBefore : state;
    case kInWord:
      if ((v.flags(0) & (NLS_LETTER | NLS_DIGIT)) || c == '$' || c == '_' || c == '#')
        return kInWord;
      return follows_word(v, xs) ? kEndBefore : kInvalid;
    case kInInteger:
      if (v.flags(0) & NLS_DIGIT) return kInInteger;
      if (follows_number(v, xs)) return kEndBefore;
      if (c == '.') return kInFraction;
      if (c == 'e') return kAfterE;
      if (c == 'k' || c == 'm') return kAfterSuffix;
      return kInvalid;
    case kInFraction:
      if (v.flags(0) & NLS_DIGIT) return kInFraction;
      if (c == 'e') return kAfterE;
      return follows_number(v, xs) ? kEndBefore : kInvalid;
    case kInExponent:
      if (v.flags(0) & NLS_DIGIT) return kInExponent;
      return follows_number(v, xs) ? kEndBefore : kInvalid;
    case kAfterE:
      if ((v.flags(0) & NLS_DIGIT) || c == '+' || c == '-') return kInExponent;
      return follows_number(v, xs) ? kEndBefore : kInvalid;
    case kAfterSuffix:
      return follows_number(v, xs) ? kEndBefore : kInvalid;
    default:
      return kInvalid;
  }
}

}  // namespace qo::sqllex

#endif  // QO_SQLLEX_SCANNER_H_

// The lexer's fast walk, for texts in the runtime's ISO-8859-1 set.
//
// The general walk applies the transition function once per character.
// This one runs each construct in a loop of its own (blanks, a word, a
// string, a comment) and leaves the loop exactly where the transition
// function would leave the construct; the tests and the fuzz target hold the
// two walks to the same streams.  What makes it fast:
//   - the classes of every byte come from one table made at compile time
//     from the runtime's ISO-8859-1 maps (the walk is taken only when the
//     context's descriptor uses those maps);
//   - those maps fold no byte outside ASCII into ASCII and change no ASCII
//     byte but the capitals, so quotes, stars and line ends are found by
//     memchr on the text itself, with no folded copy;
//   - a word's hash for the keyword table is accumulated while it is read;
//   - the characters that may end a word or a number are a table too.
#include <array>
#include <cstring>
#include <string_view>

#include "frame/push.h"
#include "platform/nls_tables.h"
#include "sqllex/keywords.h"
#include "sqllex/lex_internal.h"
#include "sqllex/stream_internal.h"

namespace qo::sqllex {
namespace {

namespace nls = qo::nls;

// Classes of a byte, from the flags of its folded form.
enum : uint8_t {
  kSpace = 0x01,
  kLetter = 0x02,
  kDigit = 0x04,
  kWordChar = 0x08,  // continues a word: letter, digit, "$", "_" or "#"
};

constexpr uint8_t fold(uint8_t b) { return nls::kLatin1Lower[b]; }

constexpr std::array<uint8_t, 256> make_bits() {
  std::array<uint8_t, 256> bits{};
  for (uint32_t b = 0; b < 256; ++b) {
    const uint8_t f = fold(static_cast<uint8_t>(b));
    const uint16_t flags = nls::kClassTable[nls::kLatin1ClassIndex[f]];
    uint8_t v = 0;
    if (flags & NLS_SPACE) v |= kSpace;
    if (flags & NLS_LETTER) v |= kLetter | kWordChar;
    if (flags & NLS_DIGIT) v |= kDigit | kWordChar;
    if (f == '$' || f == '_' || f == '#') v |= kWordChar;
    bits[b] = v;
  }
  return bits;
}
constexpr std::array<uint8_t, 256> kBits = make_bits();

// What the walk relies on in the maps: ASCII other than the capitals folds
// to itself, nothing else folds into ASCII, and the characters the
// constructs test for are not blanks or word characters.
constexpr bool maps_fit() {
  for (uint32_t b = 0; b < 256; ++b) {
    const uint8_t f = fold(static_cast<uint8_t>(b));
    if (b < 0x80 && !(b >= 'A' && b <= 'Z') && f != b) return false;
    if (b >= 0x80 && f < 0x80) return false;
  }
  for (char c : std::string_view("'\"/*-<>.!^~|=(),+:&@;%[]\n"))
    if (kBits[static_cast<uint8_t>(c)] & (kLetter | kDigit | kWordChar | (c == '\n' ? 0 : kSpace)))
      return false;
  return fold(0) == 0 && (kBits['e'] & kLetter) && fold('E') == 'e' && fold('K') == 'k' &&
         fold('M') == 'm';
}
static_assert(maps_fit(), "the fast walk's assumptions about the ISO-8859-1 maps");

// Which folded characters may follow a word or a number (blanks and the end
// of the text aside), when no extra symbols are given.
enum : uint8_t {
  kAfterWord = 0x01,
  kAfterNumber = 0x02,
  kIfEquals = 0x04,  // "!", "^", "~": a symbol only before "="
  kIfBar = 0x08,     // "|": a symbol only before another
  kIfDot = 0x10,     // ".": ends a number only as ".."
};

constexpr std::array<uint8_t, 256> make_follow() {
  std::array<uint8_t, 256> f{};
  for (char c : std::string_view("'\"(<>*:=,)-+/&@;%[]"))
    f[static_cast<uint8_t>(c)] = kAfterWord | kAfterNumber;
  f['.'] = kAfterWord | kIfDot;
  f['!'] = f['^'] = f['~'] = kIfEquals;
  f['|'] = kIfBar;
  f[0] = kAfterWord | kAfterNumber;
  return f;
}
constexpr std::array<uint8_t, 256> kFollow = make_follow();

// The one-byte symbols that start no longer one, by byte.
constexpr std::array<int16_t, 256> make_single() {
  std::array<int16_t, 256> t{};
  t['='] = 384;
  t[','] = 375;
  t[')'] = 377;
  t['-'] = 378;
  t['+'] = 379;
  t['/'] = 381;
  t['&'] = 392;
  t['@'] = 385;
  t[';'] = 386;
  t['%'] = 388;
  t['['] = 389;
  t[']'] = 390;
  return t;
}
constexpr std::array<int16_t, 256> kSingle = make_single();

class FastWalk {
 public:
  FastWalk(qoxctx *ctx, qokos *s, const uint8_t *text, int32_t n, const LexArgs &a)
      : ctx_(ctx), s_(s), t_(text), n_(n), a_(a), cs_(ctx->charset_qoxctx) {}

  uint32_t run(int32_t state);

 private:
  // The byte at p, 0 at and past the end.
  uint8_t at(int32_t p) const { return p < n_ ? t_[p] : 0; }

  template <bool kNumber>
  bool follows(int32_t p) const {
    if (a_.xs.n) {
      const ByteView v(cs_, t_, p, n_);
      return kNumber ? follows_number(v, a_.xs) : follows_word(v, a_.xs);
    }
    if (p >= n_) return true;
    const uint8_t b = t_[p];
    if (kBits[b] & kSpace) return true;
    const uint8_t f = kFollow[b];
    if (f & (kNumber ? kAfterNumber : kAfterWord)) return true;
    if (f & kIfEquals) return at(p + 1) == '=';
    if (f & kIfBar) return at(p + 1) == '|';
    if (kNumber && (f & kIfDot)) return at(p + 1) == '.';
    return false;
  }

  // Adds [tok, end) and tells whether the walk goes on; *rc gets a
  // failure's code.  r is the transition result the token ended with.
  bool token(int32_t tok, int32_t end, int32_t type, uint8_t deflt, int32_t r, uint32_t *rc) {
    uint8_t res = deflt;
    if (a_.action) {
      *rc = emit(ctx_, s_, a_, tok, end - tok, type, deflt, 0, 0, &res);
      if (*rc != 0) return false;
    } else {
      qokon *t = new_token(ctx_, type, tok, end - tok);
      if (!t || !append_item(ctx_, s_->toks_qokos, reinterpret_cast<uintptr_t>(t))) {
        if (t) ctx_->free_qoxctx(ctx_, t);
        *rc = qo::push(ctx_, QOK_TOKEN);
        return false;
      }
    }
    if (!stops(res)) return true;
    s_->state_qokos = deflt == 1 ? r : kInvalid;
    *rc = 0;
    return false;
  }

  // The text ends inside a construct.
  uint32_t unclosed(int32_t tok, int32_t external) {
    uint8_t res = 0;
    s_->state_qokos = external;
    return emit(ctx_, s_, a_, tok, n_ - tok, state_type(external), 0, 0, 0, &res);
  }

  // The position of the first c at or after p, or the end.
  int32_t find(int32_t p, uint8_t c) const {
    if (p >= n_) return n_;
    const void *q = std::memchr(t_ + p, c, static_cast<size_t>(n_ - p));
    return q ? static_cast<int32_t>(static_cast<const uint8_t *>(q) - t_) : n_;
  }

  bool number(int32_t tok, int32_t p, int32_t st, int32_t *next, uint32_t *rc);

  // The built-in symbol at p (no extra symbols): its length and type.
  int32_t symbol(int32_t p, int32_t *type) const {
    const uint8_t c1 = at(p + 1);
    auto give = [type](int32_t t, int32_t n) {
      *type = t;
      return n;
    };
    switch (t_[p]) {
      case '(':
        return c1 == '+' && at(p + 2) == ')' ? give(367, 3) : give(376, 1);
      case '<':
        return c1 == '>' ? give(370, 2) : c1 == '=' ? give(368, 2) : give(382, 1);
      case '.':
        return c1 == '.' ? give(373, 2) : give(387, 1);
      case '>':
        return c1 == '=' ? give(369, 2) : give(383, 1);
      case '*':
        return c1 == '*' ? give(374, 2) : give(380, 1);
      case ':':
        return c1 == '=' ? give(372, 2) : give(391, 1);
      case '!':
      case '^':
      case '~':
        return c1 == '=' ? give(370, 2) : 0;
      case '|':
        return c1 == '|' ? give(371, 2) : 0;
      default: {
        const int32_t t = kSingle[t_[p]];
        return t ? give(t, 1) : 0;
      }
    }
  }

  qoxctx *ctx_;
  qokos *s_;
  const uint8_t *t_;
  int32_t n_;
  const LexArgs &a_;
  const nlscs *cs_;
};

bool FastWalk::number(int32_t tok, int32_t p, int32_t st, int32_t *next, uint32_t *rc) {
  int32_t dummy = 0;
  for (;;) {
    if (st == kInInteger || st == kInFraction || st == kInExponent)
      while (p < n_ && (kBits[t_[p]] & kDigit)) ++p;
    int32_t r = 0;
    // After the exponent letter a sign continues the number; in every other
    // number state a follower ends it.
    if (st != kAfterE && a_.xs.n == 0 && follows<true>(p)) {
      r = kEndBefore;
    } else {
      r = transition(st, ByteView(cs_, t_, p, n_), &dummy, a_.xs);
    }
    if (r == kEndBefore) {
      *next = p;
      return token(tok, p, QOK_T_NUMBER, 1, r, rc);
    }
    if (r == kInvalid) {
      *next = p + 1;
      return token(tok, p + 1, QOK_T_INVALID, 0, r, rc);
    }
    st = r;
    ++p;
  }
}

uint32_t FastWalk::run(int32_t state) {
  uint32_t rc = 0;
  int32_t p = 0;
  int32_t tok = 0;
  int32_t type = 0;
  // A continued construct resumes in its loop below, its token from 0, and
  // a continued comment is a plain one.
  switch (state) {
    case kInString:
      goto in_string;
    case kInQuoted:
      goto in_quoted;
    case kInLabel:
      goto in_label;
    case kInComment:
      type = QOK_T_COMMENT;
      goto in_comment;
    case kInLine:
      type = QOK_T_LINECMT;
      goto in_line;
    default:
      break;
  }
  for (;;) {
    while (p < n_ && (kBits[t_[p]] & kSpace)) ++p;
    if (p >= n_) {
      s_->state_qokos = kOutside;
      return 0;
    }
    tok = p;
    switch (t_[p]) {
      case '\'':
        ++p;
        goto in_string;
      case '"':
        ++p;
        goto in_quoted;
      case '/':
        if (at(p + 1) == '*') {
          ++p;  // the star is read inside: "/*/" is a whole comment
          type = at(p + 1) == '+' ? QOK_T_HINT : QOK_T_COMMENT;
          goto in_comment;
        }
        break;
      case '-':
        if (at(p + 1) == '-') {
          ++p;
          type = at(p + 1) == '+' ? QOK_T_LINEHINT : QOK_T_LINECMT;
          goto in_line;
        }
        break;
      case '<':
        if (at(p + 1) == '<') {
          ++p;
          goto in_label;
        }
        break;
      default:
        break;
    }
    {
      const uint8_t bits = kBits[t_[p]];
      if (bits & kLetter) {
        // The folded bytes go into two registers, for the keyword table.
        uint64_t lo = 0;
        uint64_t hi = 0;
        uint32_t h = 0;
        int32_t len = 0;
        do {
          const uint8_t b = fold(t_[p]);
          if (len < 8)
            lo |= static_cast<uint64_t>(b) << (8 * len);
          else if (len < 16)
            hi |= static_cast<uint64_t>(b) << (8 * (len - 8));
          h = keyword_hash_step(h, b);
          ++len;
          ++p;
        } while (p < n_ && (kBits[t_[p]] & kWordChar));
        if (!follows<false>(p)) {
          if (!token(tok, p + 1, QOK_T_INVALID, 0, kInvalid, &rc)) return rc;
          ++p;
          continue;
        }
        int32_t wt = QOK_T_WORD;
        if (a_.mode == 0) {
          if (len <= kLongestKeyword) wt = keyword_type_padded(PaddedWord{{lo, hi}}, h);
        } else if (a_.mode != 1) {
          wt = 0;
        }
        if (!token(tok, p, wt, 1, kEndBefore, &rc)) return rc;
        continue;
      }
      if (bits & kDigit) {
        if (!number(tok, p + 1, kInInteger, &p, &rc)) return rc;
        continue;
      }
    }
    {
      int32_t st = 0;
      const int32_t len =
          a_.xs.n ? symbol_at(ByteView(cs_, t_, p, n_), a_.xs, &st) : symbol(p, &st);
      if (len == 0) {
        if (!token(tok, p + 1, QOK_T_INVALID, 0, kInvalid, &rc)) return rc;
        ++p;
        continue;
      }
      if (len == 1 && st == 387 && (kBits[at(p + 1)] & kDigit)) {
        if (!number(tok, p + 1, kInFraction, &p, &rc)) return rc;
        continue;
      }
      p += len;
      // An extra symbol of type 0 is typed as a word would be; it cannot
      // start with a letter, so it is no keyword.
      if (st == 0) st = a_.mode == 0 || a_.mode == 1 ? QOK_T_WORD : 0;
      if (!token(tok, p, st, 1, kEndBefore - len, &rc)) return rc;
      continue;
    }

  in_string:
    for (;;) {
      p = find(p, '\'');
      if (p >= n_) return unclosed(tok, 3);
      if (at(p + 1) != '\'') break;
      p += 2;
    }
    ++p;
    if (!token(tok, p, QOK_T_STRING, 1, kEndHere, &rc)) return rc;
    continue;

  in_quoted:
    for (;;) {
      p = find(p, '"');
      if (p >= n_) return unclosed(tok, 4);
      if (at(p + 1) != '"') break;
      p += 2;
    }
    ++p;
    if (!token(tok, p, QOK_T_QUOTED, 1, kEndHere, &rc)) return rc;
    continue;

  in_label:
    for (;;) {
      p = find(p, '>');
      if (p >= n_) return unclosed(tok, 5);
      if (at(p + 1) == '>') break;
      ++p;
    }
    p += 2;
    if (!token(tok, p, QOK_T_LABEL, 1, kEndNext, &rc)) return rc;
    continue;

  in_comment:
    for (;;) {
      p = find(p, '*');
      if (p >= n_) return unclosed(tok, 1);
      if (at(p + 1) == '/') break;
      ++p;
    }
    p += 2;
    if (!token(tok, p, type, 1, kEndNext, &rc)) return rc;
    continue;

  in_line:
    p = find(p, '\n');
    if (!token(tok, p, type, 1, kEndBefore, &rc)) return rc;
    continue;
  }
}

}  // namespace

bool fast_walk_fits(const nlscs *cs) {
  return cs->sbyte_nlscs && cs->lower_nlscs == nls::kLatin1Lower.data() &&
         cs->clsidx_nlscs == nls::kLatin1ClassIndex.data() &&
         cs->clstab_nlscs == nls::kClassTable.data();
}

uint32_t fast_walk(qoxctx *ctx, qokos *s, const uint8_t *text, int32_t n, const LexArgs &a,
                   int32_t state) {
  return FastWalk(ctx, s, text, n, a).run(state);
}

}  // namespace qo::sqllex

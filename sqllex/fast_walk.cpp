// The lexer's fast walk, for texts in the runtime's ISO-8859-1 set.
//
// The general walk applies the transition function once per character.
// This one runs each construct in a loop of its own (blanks, a word, a
// string, a comment) and leaves the loop exactly where the transition
// function would leave the construct; the tests and the fuzz target hold the
// two walks to the same streams.  What makes it fast:
//   - the classes of every byte come from one table made at compile time
//     from the runtime's ISO-8859-1 maps (the walk is taken only when the
//     runtime says that the context's set uses those maps);
//   - those maps fold no byte outside ASCII into ASCII and change no ASCII
//     byte but the capitals, so quotes, stars and line ends are found by
//     memchr on the text itself, with no folded copy;
//   - a word's end is found 16 bytes at a time, and its keyword key is read
//     from the text in two loads;
//   - the characters that may end a word or a number are a table too;
//   - the common lexing (no action, no extra symbols) hands its tokens to a
//     sink that keeps the token list in registers and, with the default
//     hooks, takes the records from the context's slabs (TokenSink<true>).
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "frame/push.h"
#include "platform/nls_tables.h"
#include "sqllex/keywords.h"
#include "sqllex/lex_internal.h"
#include "sqllex/stream_internal.h"
#include "sqllex/symbols.h"
#include "sqllex/token_sink.h"

namespace qo::sqllex {
namespace {

namespace nls = qo::platform::nls;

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
    // The word characters of ASCII, as word_end classifies them.
    const bool ascii_word = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                            (b >= '0' && b <= '9') || b == '#' || b == '$' || b == '_';
    if (b < 0x80 && ascii_word != ((kBits[b] & kWordChar) != 0)) return false;
  }
  for (char c : std::string_view("'\"/*-<\n"))
    if (kBits[static_cast<uint8_t>(c)] & (kLetter | kDigit | kWordChar | (c == '\n' ? 0 : kSpace)))
      return false;
  // Symbols are compared with the text's own bytes: their bytes are ASCII
  // that folds to itself, and none is a blank or a word character.
  auto plain = [](uint8_t c) {
    return c < 0x80 && fold(c) == c && !(kBits[c] & (kLetter | kDigit | kWordChar | kSpace));
  };
  for (uint32_t b = 0; b < 256; ++b) {
    const SymbolStart &s = kSymbolStart[b];
    if (!(s.one | s.two[0] | s.three)) continue;
    if (!plain(static_cast<uint8_t>(b))) return false;
    if (s.two[0] && !plain(s.second[0])) return false;
    if (s.two[1] && !plain(s.second[1])) return false;
    if (s.three && (!s.one || !plain(s.three_at[0]) || !plain(s.three_at[1]))) return false;
  }
  return fold(0) == 0 && (kBits['e'] & kLetter) && fold('E') == 'e' && fold('K') == 'k' &&
         fold('M') == 'm';
}
static_assert(maps_fit(), "the fast walk's assumptions about the ISO-8859-1 maps");

// Which folded characters may follow a word or a number, when no extra
// symbols are given.  Blanks and the text's NUL end both, so that the
// common case is one test.
enum : uint8_t {
  kAfterWord = 0x01,
  kAfterNumber = 0x02,
  kIfPair = 0x04,  // only as the first byte of a two-byte symbol
};

constexpr std::array<uint8_t, 256> make_follow() {
  std::array<uint8_t, 256> f{};
  for (uint32_t b = 0; b < 256; ++b) {
    if (kBits[b] & kSpace) f[b] = kAfterWord | kAfterNumber;
    const SymbolStart &s = kSymbolStart[b];
    // A lone "." goes on with a number, so it ends one only as "..".
    if (s.one) f[b] = s.one == QOK_T_DOT ? kAfterWord | kIfPair : kAfterWord | kAfterNumber;
    else if (s.two[0]) f[b] = kIfPair;
  }
  f['\''] = f['"'] = kAfterWord | kAfterNumber;
  f[0] = kAfterWord | kAfterNumber;
  return f;
}
constexpr std::array<uint8_t, 256> kFollow = make_follow();

// The one-byte symbols that start no longer one, by byte.
constexpr std::array<int16_t, 256> make_single() {
  std::array<int16_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    const SymbolStart &s = kSymbolStart[b];
    if (!s.two[0] && !s.three) t[b] = s.one;
  }
  return t;
}
constexpr std::array<int16_t, 256> kSingle = make_single();

// What a byte starts when it is read between tokens.
enum : uint8_t {
  kStartOther = 0,  // a symbol, or a character that starts no token
  kStartEnd,        // the NUL that ends the text
  kStartBlank,
  kStartLetter,
  kStartDigit,
  kStartQuote,
  kStartDoubleQuote,
  kStartSlash,
  kStartDash,
  kStartLess,
  kStartSingle,  // a one-byte symbol that starts no longer one
};

constexpr std::array<uint8_t, 256> make_start() {
  std::array<uint8_t, 256> st{};
  for (uint32_t b = 0; b < 256; ++b) {
    const uint8_t bits = kBits[b];
    st[b] = (bits & kSpace)    ? kStartBlank
            : (bits & kLetter) ? kStartLetter
            : (bits & kDigit)  ? kStartDigit
                               : kStartOther;
  }
  st[0] = kStartEnd;
  st['\''] = kStartQuote;
  st['"'] = kStartDoubleQuote;
  st['/'] = kStartSlash;
  st['-'] = kStartDash;
  st['<'] = kStartLess;
  for (uint32_t b = 0; b < 256; ++b)
    if (kSingle[b] && st[b] == kStartOther) st[b] = kStartSingle;
  return st;
}
constexpr std::array<uint8_t, 256> kStart = make_start();
static_assert([] {
  for (uint8_t c : kStart)
    if (c > kStartSingle) return false;
  return true;
}());
// The walk stops at the text's NUL without a bounds check.
static_assert(kBits[0] == 0 && kFollow[0] == (kAfterWord | kAfterNumber));

// The walk over one text.  The text ends in a NUL at t[n] (its length is
// that of a C string), so every loop stops there by itself, and a byte
// after one that is not the NUL may always be read.
//
// The walk is a loop of two steps, blanks and then one token, and a token is
// a step of its own per construct; each step says whether the walk goes on,
// and when it does not, rc_ holds the outcome.  Every step is inlined into
// fast_walk, so that the walk object is a local whose address nothing takes
// and its fields stay in registers.
//
// kPlain is the common lexing, made without a test of it per token: mode 0,
// no action and no extra symbols.  No caller's code but the memory hooks
// runs during such a walk, so its tokens go to a sink that holds the list
// in registers (TokenSink<true>).
// Positions in the text are as wide as its addresses, so that reading a
// byte at one takes no widening first.
using Pos = intptr_t;

template <bool kPlain, bool kCached = false>
class FastWalk {
 public:
  FastWalk(qoxctx *ctx, qokos *s, const uint8_t *text, int32_t n, const LexArgs &a)
      : ctx_(ctx), s_(s), t_(text), n_(n), a_(a), cs_(ctx->charset_qoxctx), sink_(ctx, s) {}

  // Walks the text from an internal state; returns 0 when the stream is
  // complete or an action stopped it, else the failure's code.
  [[gnu::always_inline]] uint32_t run(int32_t state) {
    Pos p = 0;
    bool more = resume(state, p);
    while (more) {
      p = skip_blanks(p);
      more = next_token(p);
    }
    sink_.finish();
    return rc_;
  }

 private:
  bool extras() const { return !kPlain && a_.xs.n; }
  int32_t mode() const { return kPlain ? 0 : a_.mode; }

  // ---- The token protocol, written once.

  // Hands the token [tok, end) to the action, when there is one, and adds
  // it as the result says; *res gets the result (deflt without an action).
  // False when it cannot be added, with the code in rc_.
  [[gnu::always_inline]] bool add(Pos tok, Pos end, int32_t type, uint8_t deflt,
                                  uint8_t *res) {
    *res = deflt;
    if (!kPlain && a_.action) {
      rc_ = emit(ctx_, s_, a_, tok, end - tok, type, deflt, 0, 0, res);
      return rc_ == 0;
    }
    if (sink_.add(type, tok, end - tok)) return true;
    rc_ = QOK_TOKEN;
    return false;
  }

  // A token that ends a construct, r the transition result it ended with:
  // whether the walk goes on.  A result that stops the lexing leaves the
  // state the transition function would.
  [[gnu::always_inline]] bool token(Pos tok, Pos end, int32_t type, uint8_t deflt,
                                    int32_t r) {
    uint8_t res;
    if (!add(tok, end, type, deflt, &res)) return false;
    if (!stops(res)) return true;
    s_->state_qokos = deflt == 1 ? r : kInvalid;
    rc_ = 0;
    return false;
  }

  // The text ends inside a construct opened at tok: its token, and the
  // external state the stream records.
  bool unclosed(Pos tok, int32_t open) {
    s_->state_qokos = open;
    uint8_t res;
    if (add(tok, n_, state_type(open), 0, &res)) rc_ = 0;
    return false;
  }

  // ---- Steps between tokens.

  // A continued construct resumes in its step, its token from 0; a
  // continued comment is a plain one.
  [[gnu::always_inline]] bool resume(int32_t state, Pos &p) {
    switch (state) {
      case kInString:
        return paired(0, p, '\'', kOpenString, QOK_T_STRING);
      case kInQuoted:
        return paired(0, p, '"', kOpenQuoted, QOK_T_QUOTED);
      case kInLabel:
        return label(0, p);
      case kInComment:
        return comment(0, p, QOK_T_COMMENT);
      case kInLine:
        return line(0, p, QOK_T_LINECMT);
      default:
        return true;
    }
  }

  // The position of the first byte at or after p that is not a blank.
  // Between tokens there is mostly one space or none: it is stepped over
  // without a branch that the text would decide, and only a second blank
  // (an indentation, an alignment, a tab) leads into the run.
  [[gnu::always_inline]] Pos skip_blanks(Pos p) const {
    p += t_[p] == ' ';
    if (__builtin_expect(kBits[t_[p]] & kSpace, 0)) p = skip_run(p);
    return p;
  }

  // The same from a blank at p: a run of spaces (an indentation) in one
  // step, the spaces that lead the next 8 bytes, up to 7 of them, and any
  // other blanks one by one.  Near the end the 8 bytes that end with the
  // NUL are read, shifted to start at p (the bytes shifted in are no
  // spaces): chosen without a branch, as a line's indentation comes at
  // every line.
  [[gnu::always_inline]] Pos skip_run(Pos p) const {
    static_assert(kSpace == 1 && (kBits[' '] & kSpace));
    if (n_ >= 7) {
      const Pos base = p < n_ - 7 ? p : n_ - 7;
      uint64_t v;
      std::memcpy(&v, t_ + base, 8);
      v >>= 8 * (p - base);
      p += __builtin_ctzll((v ^ 0x2020202020202020ull) | (uint64_t{1} << 63)) >> 3;
    } else {
      p += kBits[t_[p]] & kSpace;
    }
    while (kBits[t_[p]] & kSpace) ++p;
    return p;
  }

  // The token that starts at p, which is no blank; p goes past it.
  [[gnu::always_inline]] bool next_token(Pos &p) {
    const Pos tok = p;
    const uint8_t start = kStart[t_[p]];
    // Words are half the tokens: a test of their own, which the history of
    // the tokens before predicts, ahead of the jump on the other classes.
    if (start == kStartLetter) return word(tok, p);
    switch (start) {
      case kStartEnd:
        s_->state_qokos = kOutside;
        rc_ = 0;
        return false;
      case kStartLetter:
        return word(tok, p);
      case kStartDigit:
        return number(tok, p + 1, kInInteger, p);
      case kStartQuote:
        ++p;
        return paired(tok, p, '\'', kOpenString, QOK_T_STRING);
      case kStartDoubleQuote:
        ++p;
        return paired(tok, p, '"', kOpenQuoted, QOK_T_QUOTED);
      case kStartSlash:
        if (t_[p + 1] != '*') break;
        ++p;  // the star is read inside: "/*/" is a whole comment
        return comment(tok, p, t_[p + 1] == '+' ? QOK_T_HINT : QOK_T_COMMENT);
      case kStartDash:
        if (t_[p + 1] != '-') break;
        ++p;
        return line(tok, p, t_[p + 1] == '+' ? QOK_T_LINEHINT : QOK_T_LINECMT);
      case kStartLess:
        if (t_[p + 1] != '<') break;
        ++p;
        return label(tok, p);
      case kStartSingle:
        if (extras()) break;  // an extra symbol may start here
        ++p;
        return token(tok, p, kSingle[t_[tok]], 1, kEndHere);
      case kStartOther:
      case kStartBlank:  // not after the blanks were stepped over
        break;
      default:  // kStart holds no other class: no range check
        __builtin_unreachable();
    }
    return symbol_token(tok, p);
  }

  // ---- The constructs.  Each starts with p inside it (past the bytes
  // that open it) and leaves p past its end.

  // A word: its end, whether it may end there, and its keyword type.
  [[gnu::always_inline]] bool word(Pos tok, Pos &p) {
    p = word_end(p + 1);
    if (!follows<false>(p)) {
      ++p;
      return token(tok, p, QOK_T_INVALID, 0, kInvalid);
    }
    const Pos len = p - tok;
    int32_t wt = QOK_T_WORD;
    if (mode() == 0) {
      if (len <= kLongestKeyword) wt = keyword_type_padded(key_at(tok, len));
    } else if (mode() != 1) {
      wt = 0;
    }
    return token(tok, p, wt, 1, kEndBefore);
  }

  // A symbol at p, or a byte that starts no token.
  [[gnu::always_inline]] bool symbol_token(Pos tok, Pos &p) {
    int32_t st = 0;
    const int32_t len = extras() ? symbol_at(ByteView(cs_, t_, static_cast<int32_t>(p), static_cast<int32_t>(n_)), a_.xs, &st) : symbol(p, &st);
    if (len == 0) {
      ++p;
      return token(tok, p, QOK_T_INVALID, 0, kInvalid);
    }
    if (len == 1 && st == QOK_T_DOT && (kBits[t_[p + 1]] & kDigit))
      return number(tok, p + 1, kInFraction, p);
    p += len;
    // An extra symbol of type 0 is typed as a word would be; it cannot
    // start with a letter, so it is no keyword.
    if (st == 0) st = mode() == 0 || mode() == 1 ? QOK_T_WORD : 0;
    return token(tok, p, st, 1, kEndBefore - len);
  }

  // A string literal or quoted identifier, closed by quote; a doubled quote
  // stands for one.
  [[gnu::always_inline]] bool paired(Pos tok, Pos &p, uint8_t quote, int32_t open,
                                     int32_t type) {
    for (;;) {
      p = find(p, quote);
      if (p >= n_) return unclosed(tok, open);
      if (t_[p + 1] != quote) break;
      p += 2;
    }
    ++p;
    return token(tok, p, type, 1, kEndHere);
  }

  [[gnu::always_inline]] bool label(Pos tok, Pos &p) {
    for (;;) {
      p = find(p, '>');
      if (p >= n_) return unclosed(tok, kOpenLabel);
      if (t_[p + 1] == '>') break;
      ++p;
    }
    p += 2;
    return token(tok, p, QOK_T_LABEL, 1, kEndNext);
  }

  [[gnu::always_inline]] bool comment(Pos tok, Pos &p, int32_t type) {
    for (;;) {
      p = find(p, '*');
      if (p >= n_) return unclosed(tok, kOpenComment);
      if (t_[p + 1] == '/') break;
      ++p;
    }
    p += 2;
    return token(tok, p, type, 1, kEndNext);
  }

  [[gnu::always_inline]] bool line(Pos tok, Pos &p, int32_t type) {
    p = find(p, '\n');
    return token(tok, p, type, 1, kEndBefore);
  }

  // A number from p, in number state st, its token from tok; *next gets the
  // position after it.
  [[gnu::always_inline]] bool number(Pos tok, Pos p, int32_t st, Pos &next);

  // ---- Reading the text.

  template <bool kNumber>
  [[gnu::always_inline]] bool follows(Pos p) const {
    if (extras()) {
      const ByteView v(cs_, t_, p, n_);
      return kNumber ? follows_number(v, a_.xs) : follows_word(v, a_.xs);
    }
    const uint8_t f = kFollow[t_[p]];
    if (f & (kNumber ? kAfterNumber : kAfterWord)) return true;
    return (f & kIfPair) && starts_pair(t_[p], t_[p + 1]);
  }

  // The position of the first c at or after p, or the end.
  Pos find(Pos p, uint8_t c) const {
    if (p >= n_) return n_;
    const void *q = std::memchr(t_ + p, c, static_cast<size_t>(n_ - p));
    return q ? static_cast<Pos>(static_cast<const uint8_t *>(q) - t_) : n_;
  }

  // The end of the word whose characters continue at p.  A byte loop ends
  // on a branch that the word's length decides, which no predictor
  // foresees; 16 bytes are classified at once instead, so a word of up to
  // 16 bytes (every keyword, most names) takes no branch on its length.
  [[gnu::always_inline]] Pos word_end(Pos p) const {
#ifdef __SSE2__
    if (n_ >= 15) {
      for (;;) {
        // The 16 bytes from p, or near the end the last 16 (the NUL among
        // them) shifted to start at p: chosen without a branch, as a word
        // near the end of a line is common.
        const Pos base = p < n_ - 15 ? p : n_ - 15;
        const uint32_t stop = not_word(t_ + base) >> (p - base);
        if (stop == 0) {
          p += 16;
          continue;
        }
        p += __builtin_ctz(stop);
        // A byte beyond ASCII may be a letter: the table decides from here.
        if (t_[p] < 0x80) return p;
        break;
      }
    }
#endif
    while (kBits[t_[p]] & kWordChar) ++p;
    return p;
  }

#ifdef __SSE2__
  // A bit for each of the 16 bytes at p that is not an ASCII word character
  // (so also for each byte beyond ASCII).
  [[gnu::always_inline]] static uint32_t not_word(const uint8_t *p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // x in [lo, hi] (unsigned) exactly when x + 0x80 - lo, read signed, is
    // below hi - lo + 1 - 0x80: one add and one compare.
    auto within = [](__m128i x, char lo, char hi) __attribute__((always_inline)) {
      const __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
      return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(hi - lo + 1 - 0x80)));
    };
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i word =
        _mm_or_si128(_mm_or_si128(within(folded, 'a', 'z'), within(v, '0', '9')),
                     _mm_or_si128(within(v, '#', '$'), _mm_cmpeq_epi8(v, _mm_set1_epi8('_'))));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(word)) & 0xFFFF;
  }
#endif

  // The keyword key of the word of len bytes (1 to 14) at p, read with
  // 8-byte loads that stay inside the text: one that ends with the word
  // (the bytes before it shifted out), and for a word of more than 8 bytes
  // one that starts with it.  Only a word that ends in the text's first 8
  // bytes is read otherwise.
  [[gnu::always_inline]] PaddedWord key_at(Pos p, Pos len) const {
    auto load = [this](Pos at) __attribute__((always_inline)) {
      uint64_t v;
      std::memcpy(&v, t_ + at, 8);
      return v | kKeyBits;
    };
    if (p + len >= 8) {
      const uint64_t end = load(p + len - 8);
      if (len <= 8) return PaddedWord{{end >> (8 * (8 - len)), 0}};
      return PaddedWord{{load(p), end >> (8 * (16 - len))}};
    }
    if (n_ - p >= 7) return PaddedWord{{load(p) & ((uint64_t{1} << (8 * len)) - 1), 0}};
    return key_of(t_ + p, len);
  }

  // The built-in symbol at p (no extra symbols): its length and type.  The
  // bytes after p are read only while they may belong to a symbol, so never
  // past the NUL.
  [[gnu::always_inline]] int32_t symbol(Pos p, int32_t *type) const {
    return match_symbol(
        t_[p], [this, p](int32_t k) __attribute__((always_inline)) { return uint32_t{t_[p + k]}; },
        type);
  }

  qoxctx *const ctx_;
  qokos *const s_;
  const uint8_t *const t_;
  const Pos n_;
  const LexArgs &a_;
  const nlscs *const cs_;
  TokenSink<kPlain, kPlain && kCached> sink_;
  uint32_t rc_ = 0;
};

// A number from p, in number state st, its token from tok.  The states
// follow the transition function: digits; a follower ends the number; in
// the integer part "." starts the fraction, "e" the exponent and "k" or
// "m" a size suffix; after "e" a sign or digit starts the exponent's digits.
template <bool kPlain, bool kCached>
inline bool FastWalk<kPlain, kCached>::number(Pos tok, Pos p, int32_t st, Pos &next) {
  if (extras()) {
    int32_t dummy = 0;
    for (;;) {
      const int32_t r = transition(st, ByteView(cs_, t_, static_cast<int32_t>(p), static_cast<int32_t>(n_)), &dummy, a_.xs);
      if (r == kEndBefore) {
        next = p;
        return token(tok, p, QOK_T_NUMBER, 1, r);
      }
      if (r == kInvalid) {
        next = p + 1;
        return token(tok, p + 1, QOK_T_INVALID, 0, r);
      }
      st = r;
      ++p;
    }
  }
  for (;;) {
    if (st != kAfterE && st != kAfterSuffix) {
      while (kBits[t_[p]] & kDigit) ++p;
    }
    if (st != kAfterE && follows<true>(p)) break;
    const uint8_t c = fold(t_[p]);
    if (st == kInInteger && c == '.') {
      st = kInFraction;
    } else if ((st == kInInteger || st == kInFraction) && c == 'e') {
      st = kAfterE;
    } else if (st == kInInteger && (c == 'k' || c == 'm')) {
      st = kAfterSuffix;
    } else if (st == kAfterE && ((kBits[c] & kDigit) || c == '+' || c == '-')) {
      st = kInExponent;
    } else if (st == kAfterE && follows<true>(p)) {
      break;
    } else {
      next = p + 1;
      return token(tok, p + 1, QOK_T_INVALID, 0, kInvalid);
    }
    ++p;
  }
  next = p;
  return token(tok, p, QOK_T_NUMBER, 1, kEndBefore);
}

}  // namespace

uint32_t fast_walk_plain(qoxctx *ctx, qokos *s, const uint8_t *text, int32_t n, int32_t state) {
  static constexpr LexArgs kPlain{0, nullptr, 0, Extras{}};
  FastWalk<true, true> w(ctx, s, text, n, kPlain);
  return w.run(state);
}

uint32_t fast_walk(qoxctx *ctx, qokos *s, const uint8_t *text, int32_t n, const LexArgs &a,
                   int32_t state, bool served) {
  if (plain(a)) {
    // The slabs hold blocks of the default hooks: they serve records
    // inline only while the default hooks would serve them from there.
    if (served) return fast_walk_plain(ctx, s, text, n, state);
    FastWalk<true, false> w(ctx, s, text, n, a);
    return w.run(state);
  }
  FastWalk<false> w(ctx, s, text, n, a);
  return w.run(state);
}

}  // namespace qo::sqllex

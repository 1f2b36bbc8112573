// Building the command string.
//
// Each argument is scanned once for the bytes that matter: "=", "(", ")",
// the two quote characters and the space characters.  They are recognised
// only as whole single-byte characters (a byte of a multibyte character, or
// of the shifted state of a shift-sensitive set, is never one of them), so
// the scan first marks which bytes start such a character.  Everything else
// is copied byte for byte: the text keeps its own encoding, and when a copy
// ends in the shifted state the shift-in byte is written before the next
// byte of our own.
//
// The text is built in a growable buffer and measured as it grows, rather
// than sized up front: line mode cuts at any space character and the strict
// form doubles quotes, so no formula over the input fits every case.
#include "cmdline/command_string.h"

#include <algorithm>
#include <cstring>

#include "memory/hooks.h"
#include "platform/nls.h"

namespace qo::cmdline {
namespace {

using memory::HookVec;
using memory::kNoCode;

// One argument with the single-byte characters marked.
class Arg {
 public:
  Arg(qoxctx *ctx, const char *p, size_t n) : p_(p), n_(n), marks_(ctx, kNoCode) {}

  // Marks the characters; false when out of memory.
  bool scan(qoxctx *ctx) {
    const nlscs *cs = ctx->charset_qoxctx;
    if (cs->sbyte_nlscs) return true;
    if (!marks_.resize(n_)) return false;
    nlsiter it;
    nls_iter_init_read(p_, static_cast<int32_t>(n_), &it, cs, &ctx->nlsenv_qoxctx);
    const auto *start = reinterpret_cast<const unsigned char *>(p_);
    while (it.pos_nlsiter < start + n_) {
      if (nls_iter_single(&it)) marks_[static_cast<uint32_t>(it.pos_nlsiter - start)] = 1;
      if (nls_iter_next(&it) == 0) break;
    }
    end_shifted_ = it.shifted_nlsiter != 0;
    all_single_ = false;
    return true;
  }

  size_t size() const { return n_; }
  const char *data() const { return p_; }
  bool ends_shifted() const { return end_shifted_; }
  // The byte at i when it is a whole single-byte character, else 0.
  char at(size_t i) const {
    if (i >= n_) return 0;
    if (!all_single_ && !marks_[static_cast<uint32_t>(i)]) return 0;
    return p_[i];
  }
  bool is(size_t i, char c) const { return at(i) == c; }
  bool is_quote(size_t i) const { return is(i, '\'') || is(i, '"'); }
  bool is_space(size_t i) const {
    const char c = at(i);
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  }
  // Whether a comment or a label opens at i: the lexer would read past the
  // end of this argument into the next.
  bool opens_construct(size_t i) const {
    return (is(i, '/') && is(i + 1, '*')) || (is(i, '-') && is(i + 1, '-')) ||
           (is(i, '<') && is(i + 1, '<'));
  }

 private:
  const char *p_;
  size_t n_;
  HookVec<uint8_t> marks_;
  bool end_shifted_ = false;
  bool all_single_ = true;
};

// The growing command string.
class Writer {
 public:
  explicit Writer(qoxctx *ctx) : out_(ctx, kNoCode), shiftin_(ctx->charset_qoxctx->shiftin_nlscs) {}

  bool ok() const { return ok_; }
  // One byte of our own (a blank, a quote, a parenthesis).
  void put(char c) {
    if (shifted_) raw(static_cast<char>(shiftin_));
    shifted_ = false;
    raw(c);
  }
  // Bytes [from, to) of the argument.
  void copy(const Arg &a, size_t from, size_t to) {
    if (to <= from) return;
    for (size_t i = from; i < to; ++i) raw(a.data()[i]);
    // Cuts fall on single-byte characters, where a shift-sensitive text is
    // unshifted; only a copy that runs to the argument's end may end shifted.
    shifted_ = to == a.size() && a.ends_shifted();
  }
  // Bytes [from, to) of the argument with every single-byte quote of kind q
  // doubled, so that the lexer reads them as part of the quoted value.
  void copy_doubled(const Arg &a, size_t from, size_t to, char q) {
    for (size_t i = from; i < to; ++i) {
      raw(a.data()[i]);
      if (a.is(i, q)) raw(q);
    }
    shifted_ = to > from && to == a.size() && a.ends_shifted();
  }
  // Ends the text; null when out of memory.
  char *finish(qoxctx *ctx) {
    if (shifted_) raw(static_cast<char>(shiftin_));
    raw('\0');
    if (!ok_) return nullptr;
    char *p = static_cast<char *>(memory::hook_alloc(ctx, out_.size(), kNoCode));
    if (p) std::memcpy(p, out_.data(), out_.size());
    return p;
  }
  int32_t args = 0;  // arguments written so far

 private:
  void raw(char c) {
    if (ok_ && !out_.push_back(c)) ok_ = false;
  }
  HookVec<char> out_;
  bool ok_ = true;
  bool shifted_ = false;
  uint8_t shiftin_;
};

// The index just past the character that closes the construct opening at i
// (the same quote, or the first ")" outside quotes), or n + 1 when it does
// not close.  With strict set, a comment or label opener outside quotes inside
// a list also counts as not closing.
size_t closing(const Arg &a, size_t i, bool strict) {
  const size_t n = a.size();
  if (a.is_quote(i)) {
    const char q = a.at(i);
    for (size_t k = i + 1; k < n; ++k)
      if (a.is(k, q)) return k + 1;
    return n + 1;
  }
  char q = 0;
  for (size_t k = i + 1; k < n; ++k) {
    if (q) {
      if (a.is(k, q)) q = 0;
    } else if (a.is_quote(k)) {
      q = a.at(k);
    } else if (a.is(k, ')')) {
      return k + 1;
    } else if (strict && a.opens_construct(k)) {
      return n + 1;
    }
  }
  return n + 1;
}

// Whether the quoted text or list opening at i closes exactly at the end.
bool closes_at_end(const Arg &a, size_t i) { return closing(a, i, true) == a.size(); }

void separator(Writer &w, bool keyword, bool sep) {
  if (sep) {
    if (keyword) w.put(' ');
    if (w.args > 0) w.put(' ');
  }
  ++w.args;
}

// Writes [i, n) quoted between single quotes, its own quotes doubled.
void quoted_whole(Writer &w, const Arg &a, size_t i, bool sep) {
  separator(w, false, sep);
  w.put('\'');
  w.copy_doubled(a, i, a.size(), '\'');
  w.put('\'');
}

// Writes the argument that starts at i (not at a blank).  Returns where a
// further argument starts (line form), or the end.
size_t one_argument(Writer &w, const Arg &a, size_t i, Form form, bool sep) {
  const size_t n = a.size();
  const bool strict = form == Form::kStrict;
  const bool line = form == Form::kLine;
  if (a.is(i, '(')) {
    if (strict && !closes_at_end(a, i)) {
      quoted_whole(w, a, i, sep);
      return n;
    }
    separator(w, false, sep);
    w.copy(a, i, n);
    return n;
  }
  // The name part: up to an "=" outside quotes.
  size_t j = i;
  char q = 0;
  for (; j < n; ++j) {
    if (q) {
      if (a.is(j, q)) q = 0;
    } else if (a.is_quote(j)) {
      q = a.at(j);
    } else if (a.is(j, '=')) {
      break;
    }
  }
  const bool keyword = j < n;
  if (keyword && strict) {
    // A name that a blank, a quote or a comment could split or extend is
    // not a keyword: the element is one positional value.  So is an empty
    // name (the "=" would end the word of the element before it), and a
    // name whose last character makes one symbol with the "=" (">=", ":=").
    if (j == i || std::strchr("<>!^~:", a.at(j - 1) ? a.at(j - 1) : ' ')) {
      quoted_whole(w, a, i, sep);
      return n;
    }
    for (size_t k = i; k < j; ++k) {
      if (a.is_space(k) || a.is_quote(k) || a.opens_construct(k)) {
        quoted_whole(w, a, i, sep);
        return n;
      }
    }
  }
  size_t r = i;  // where the value starts
  if (keyword) {
    separator(w, true, sep);
    w.copy(a, i, j + 1);
    r = j + 1;
  } else {
    separator(w, false, sep);
  }
  if (a.is_quote(r) || (keyword && a.is(r, '('))) {
    if (strict && !closes_at_end(a, r)) {
      w.put('\'');
      w.copy_doubled(a, r, n, '\'');
      w.put('\'');
      return n;
    }
    const size_t end = line && keyword ? std::min(closing(a, r, false), n) : n;
    w.copy(a, r, end);
    return end;
  }
  size_t end = n;
  if (line)
    for (end = r; end < n && !a.is_space(end);) ++end;
  w.put('\'');
  if (strict) {
    w.copy_doubled(a, r, end, '\'');
  } else {
    w.copy(a, r, end);
  }
  w.put('\'');
  return end;
}

// Writes one element of the vector, or all the arguments of one line.
void element(Writer &w, const Arg &a, Form form) {
  if (form == Form::kStrict) {
    one_argument(w, a, 0, form, true);
    return;
  }
  const size_t n = a.size();
  size_t i = 0;
  bool sep = true;
  do {
    // Leading blanks are copied; what follows is a further argument written
    // directly after them.
    const size_t blanks = i;
    while (i < n && a.is_space(i)) ++i;
    if (i > blanks) {
      w.copy(a, blanks, i);
      sep = false;
    }
    // A rest of a line that is only space characters (a trailing blank, the
    // CR of a CRLF line, an empty line) adds no argument.  An element of
    // the vector that is empty or only blanks is an empty positional value.
    if (i == n && form == Form::kLine) return;
    i = one_argument(w, a, i, form, sep);
    sep = true;
  } while (form == Form::kLine && i < n);
}

}  // namespace

char *build_command(qoxctx *ctx, int32_t n, const char *const *args, Form form) {
  Writer w(ctx);
  for (int32_t k = 0; k < n && w.ok(); ++k) {
    const char *p = args[k] ? args[k] : "";
    Arg a(ctx, p, std::strlen(p));
    if (!a.scan(ctx)) return nullptr;
    element(w, a, form);
  }
  return w.finish(ctx);
}

}  // namespace qo::cmdline

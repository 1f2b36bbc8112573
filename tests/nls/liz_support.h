// Shared pieces of the national-language text tests: a fixture that runs a
// test under each of the three character sets, texts written once as codes
// and spelt in each set, and the three forms of a text.
//
// Texts are written as UTF-32 literals.  Codes from U+E000 on are
// placeholders for characters that each set spells its own way, so that one
// table of cases reaches the multibyte characters of every set: in UTF-8 a
// Cyrillic letter or a kana, in X-SHIFT-TEST a shifted double-byte
// character, in ISO-8859-1 an accented letter.
//
// Every buffer is a heap block of exactly its size, so that reading or
// writing one byte past a text trips the address sanitizer.
#ifndef QO_TESTS_NLS_LIZ_SUPPORT_H_
#define QO_TESTS_NLS_LIZ_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "liz.h"
#include "platform/nls.h"
#include "support/context.h"

namespace qo::test {

inline const char *const kCharsets[] = {NLS_CSNAME_LATIN1, NLS_CSNAME_UTF8, NLS_CSNAME_SHIFT};

// Placeholders.
inline constexpr char32_t kWideUpper = 0xE000;   // upper-case letter of more than one byte
inline constexpr char32_t kWideLower = 0xE001;   // its lower case
inline constexpr char32_t kWideLetter = 0xE002;  // a letter without case whose low byte is 'B'
inline constexpr char32_t kWideDigit = 0xE003;   // a digit that is not ASCII (ISO-8859-1: '7')
inline constexpr char32_t kWidePunct = 0xE004;   // punctuation of more than one byte
inline constexpr char32_t kSlashTrail = 0xE005;  // a character with a byte 0x2F that is not '/'
inline constexpr char32_t kDotTrail = 0xE006;    // a character with a byte 0x2E that is not '.'

// The set's code for a placeholder; other codes stand for themselves.
inline uint32_t set_code(int32_t id, char32_t c) {
  if (c < 0xE000 || c > 0xE0FF) return c;
  switch (id) {
    case NLS_CS_UTF8: {
      static constexpr uint32_t k[] = {0x0416, 0x0436, 0x3042, 0xFF13, 0x2014, 0x00E9, 0x00E8};
      return k[c - 0xE000];
    }
    case NLS_CS_SHIFT: {
      static constexpr uint32_t k[] = {0x2341, 0x2361, 0x2442, 0x2333, 0x2122, 0x242F, 0x242E};
      return k[c - 0xE000];
    }
    default: {
      static constexpr uint32_t k[] = {0xC9, 0xE9, 0xAA, '7', 0xA7, 0xE0, 0xE1};
      return k[c - 0xE000];
    }
  }
}

// A heap block of exactly n bytes (n may be 0), filled with a byte that no
// terminator or character of the tests uses.
class Block {
 public:
  explicit Block(size_t n, unsigned char fill = 0xA5) : n_(n), p_(new unsigned char[n]) {
    std::memset(p_.get(), fill, n);
  }
  Block(const void *bytes, size_t n) : Block(n) {
    if (n) std::memcpy(p_.get(), bytes, n);
  }
  unsigned char *data() const { return p_.get(); }
  size_t size() const { return n_; }

 private:
  size_t n_;
  std::unique_ptr<unsigned char[]> p_;
};

// A context under one character set.
class Charset {
 public:
  explicit Charset(const char *name) {
    ScopedEnv env("QO_CHARSET", name);
    ctx_ = make_context();
  }
  bool ok() const { return ctx_ != nullptr; }
  qoxctx *ctx() const { return ctx_.get(); }
  const nlscs *cs() const { return ctx_->charset_qoxctx; }
  nlsenv *env() const { return &ctx_->nlsenv_qoxctx; }
  int32_t id() const { return cs()->id_nlscs; }
  bool sbyte() const { return cs()->sbyte_nlscs != 0; }
  bool shift() const { return cs()->shiftsens_nlscs != 0; }
  // Bytes of one element of a code array.
  int32_t esize() const { return sbyte() ? 1 : 4; }

  std::vector<uint32_t> codes(const std::u32string &s) const {
    std::vector<uint32_t> v;
    for (char32_t c : s) v.push_back(set_code(id(), c));
    return v;
  }
  // The text spelt as a closed byte string of the set.
  std::string encode_codes(const std::vector<uint32_t> &codes) const {
    std::vector<unsigned char> buf(codes.size() * 4 + 2);
    nlsiter w;
    nls_iter_init(buf.data(), static_cast<int32_t>(buf.size()), &w, cs(), env(), 1);
    for (uint32_t c : codes) nls_iter_putcode(&w, c);
    if (w.shifted_nlsiter) *w.pos_nlsiter++ = cs()->shiftin_nlscs;
    return std::string(reinterpret_cast<char *>(buf.data()),
                       static_cast<size_t>(w.pos_nlsiter - buf.data()));
  }
  std::string encode(const std::u32string &s) const { return encode_codes(codes(s)); }
  // The codes of len bytes of text, as the runtime reads them.
  std::vector<uint32_t> decode(const void *bytes, int32_t len) const {
    std::vector<uint32_t> v;
    nlsiter r;
    nls_iter_init(bytes, len, &r, cs(), env(), 0);
    while (r.pos_nlsiter < r.start_nlsiter + r.len_nlsiter) {
      v.push_back(nls_iter_code(&r));
      if (nls_iter_next(&r) == 0) break;
    }
    return v;
  }

 private:
  ContextPtr ctx_;
};

// A source text in one form.  With terminated set, a zero character follows
// the text (and len() is still its own length).
class Text {
 public:
  Text(const Charset &set, const std::u32string &s, int32_t form, bool terminated = false)
      : Text(set, form, set.codes(s), terminated) {}
  // A text of raw codes, placeholders not replaced.
  Text(const Charset &set, int32_t form, const std::vector<uint32_t> &codes,
       bool terminated = false)
      : form_(form) {
    if (form == LIZ_FORM_CODES && !set.sbyte()) {
      std::vector<uint32_t> v = codes;
      if (terminated) v.push_back(0);
      len_ = static_cast<int32_t>(codes.size() * 4);
      block_ = std::make_unique<Block>(v.data(), v.size() * 4);
    } else {
      std::string b = set.encode_codes(codes);
      len_ = static_cast<int32_t>(b.size());
      if (terminated) b.push_back('\0');
      block_ = std::make_unique<Block>(b.data(), b.size());
    }
    if (form == LIZ_FORM_ITER) {
      it_ = std::make_unique<nlsiter>();
      nls_iter_init(block_->data(), len_, it_.get(), set.cs(), set.env(), 0);
    }
  }
  const void *ptr() const {
    return form_ == LIZ_FORM_ITER ? static_cast<const void *>(it_.get()) : block_->data();
  }
  void *mut() const { return const_cast<void *>(ptr()); }
  int32_t len() const { return len_; }
  const unsigned char *bytes() const { return block_->data(); }
  nlsiter *iter() const { return it_.get(); }

 private:
  int32_t form_;
  int32_t len_ = 0;
  std::unique_ptr<Block> block_;
  std::unique_ptr<nlsiter> it_;
};

// A destination of size bytes in one form; an iterator destination is a
// writer over a buffer of that size.
class Out {
 public:
  Out(const Charset &set, int32_t form, int32_t size)
      : set_(set), form_(form), block_(std::make_unique<Block>(static_cast<size_t>(size))) {
    if (form == LIZ_FORM_ITER) {
      it_ = std::make_unique<nlsiter>();
      nls_iter_init(block_->data(), size, it_.get(), set.cs(), set.env(), 1);
    }
  }
  void *ptr() const {
    return form_ == LIZ_FORM_ITER ? static_cast<void *>(it_.get()) : block_->data();
  }
  int32_t size() const { return static_cast<int32_t>(block_->size()); }
  const unsigned char *bytes() const { return block_->data(); }
  nlsiter *iter() const { return it_.get(); }
  // The codes of the first n bytes written.
  std::vector<uint32_t> codes(int32_t n) const {
    if (form_ == LIZ_FORM_CODES && !set_.sbyte()) {
      std::vector<uint32_t> v(static_cast<size_t>(n / 4));
      if (!v.empty()) std::memcpy(v.data(), block_->data(), v.size() * 4);
      return v;
    }
    return set_.decode(block_->data(), n);
  }

 private:
  const Charset &set_;
  int32_t form_;
  std::unique_ptr<Block> block_;
  std::unique_ptr<nlsiter> it_;
};

// Fixture: GetParam() names the character set.
class CharsetTest : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override { ASSERT_TRUE(set_.ok()); }
  const Charset &set() const { return set_; }
  const nlscs *cs() const { return set_.cs(); }
  nlsenv *env() const { return set_.env(); }

 private:
  Charset set_{GetParam()};
};

inline std::string charset_name(const ::testing::TestParamInfo<const char *> &info) {
  std::string s = info.param;
  for (char &c : s)
    if (c == '-') c = '_';
  return s;
}

#define QO_INSTANTIATE_CHARSETS(suite)                                                  \
  INSTANTIATE_TEST_SUITE_P(Charsets, suite, ::testing::ValuesIn(::qo::test::kCharsets), \
                           ::qo::test::charset_name)

inline const int32_t kForms[] = {LIZ_FORM_CODES, LIZ_FORM_BYTES, LIZ_FORM_ITER};

}  // namespace qo::test

#endif  // QO_TESTS_NLS_LIZ_SUPPORT_H_

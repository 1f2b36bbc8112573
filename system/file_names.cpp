// File-name tests and builders of the stream family.
//
// Names are text in the context's character set, so every test works on
// whole characters: a name is measured and converted to an array of codes
// first, and only a code can be the separator "/" or the dot.  In a
// double-byte set the second byte of a character may well be 0x2F or 0x2E;
// looking at bytes would split such a name in the middle of a character.
// The builders copy each piece with the text conversion, which keeps every
// piece a closed text, so their concatenation is one.
#include <cstring>

#include "frame/push.h"
#include "liz.h"
#include "memory/hooks.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxmem.h"
#include "sqob.h"

namespace qo::system {
namespace {

constexpr uint32_t kSeparator = '/';
constexpr uint32_t kDot = '.';

// The characters of a name as codes.  Short names stay on the stack; longer
// ones take a block from the context's hooks.
class NameCodes {
 public:
  NameCodes(qoxctx *ctx, const char *name) : ctx_(ctx) {
    if (name == nullptr) return;
    const nlscs *cs = ctx->charset_qoxctx;
    nlsenv *env = &ctx->nlsenv_qoxctx;
    esize_ = cs->sbyte_nlscs != 0 ? 1 : 4;
    int32_t n = 0;
    lizmllen(cs, env, name, LIZ_MEASURE, LIZ_FORM_BYTES, &n);
    const int64_t bytes = (int64_t{n} + 1) * esize_;
    if (bytes > static_cast<int64_t>(sizeof inline_)) {
      if (bytes > INT32_MAX) {
        ok_ = false;
        return;
      }
      heap_ = static_cast<unsigned char *>(
          qo::memory::hook_alloc(ctx, static_cast<uint32_t>(bytes), QOXNM_ALLOC));
      if (heap_ == nullptr) {
        ok_ = false;
        return;
      }
    }
    int32_t out = 0;
    lizmcpy(cs, env, codes(), static_cast<int32_t>(bytes), LIZ_FORM_CODES, name, LIZ_MEASURE,
            LIZ_FORM_BYTES, LIZ_COPY, &out);
    count_ = out / esize_;
  }
  ~NameCodes() {
    if (heap_ != nullptr) qo::memory::hook_free(ctx_, heap_);
  }
  NameCodes(const NameCodes &) = delete;
  NameCodes &operator=(const NameCodes &) = delete;

  // False when the codes could not be made; the hook has said why.
  bool ok() const { return ok_; }
  int32_t size() const { return count_; }
  uint32_t operator[](int32_t i) const {
    if (esize_ == 1) return codes()[i];
    uint32_t c;
    std::memcpy(&c, codes() + static_cast<size_t>(i) * 4, sizeof c);
    return c;
  }
  // Index of the last code c, or -1.
  int32_t last(uint32_t c) const {
    for (int32_t i = count_ - 1; i >= 0; --i)
      if ((*this)[i] == c) return i;
    return -1;
  }

 private:
  unsigned char *codes() const {
    return heap_ != nullptr ? heap_ : const_cast<unsigned char *>(inline_);
  }

  qoxctx *ctx_;
  int32_t esize_ = 1;
  int32_t count_ = 0;
  bool ok_ = true;
  unsigned char *heap_ = nullptr;
  unsigned char inline_[256] = {};
};

// The code of a failure that the hooks reported: the newest one, or the
// allocation code when a caller's hook reported nothing.
uint32_t hook_failure(qoxctx *ctx) {
  const uint32_t code = qoxercode(ctx);
  return code != 0 ? code : qo::push(ctx, QOXNM_ALLOC);
}

// Writes the pieces one after another into buf.  The result must fit with
// its NUL: a name that fills the buffer exactly could not be used as one.
uint32_t build(qoxctx *ctx, const char *const *pieces, int count, char *buf, int32_t *len) {
  if (buf == nullptr || len == nullptr) return qo::push(ctx, SQOB_TOOLONG);
  const nlscs *cs = ctx->charset_qoxctx;
  nlsenv *env = &ctx->nlsenv_qoxctx;
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    int32_t n = 0;
    lizmblen(cs, env, pieces[i], LIZ_MEASURE, LIZ_FORM_BYTES, &n);
    total += n;
  }
  if (total >= *len) return qo::push(ctx, SQOB_TOOLONG);
  int32_t at = 0;
  for (int i = 0; i < count; ++i) {
    int32_t out = 0;
    if (lizmcpy(cs, env, buf + at, *len - at, LIZ_FORM_BYTES, pieces[i], LIZ_MEASURE,
                LIZ_FORM_BYTES, LIZ_COPY, &out) != LIZ_DONE)
      return qo::push(ctx, SQOB_TOOLONG);
    at += out;
  }
  *len = at;
  return 0;
}

}  // namespace
}  // namespace qo::system

extern "C" {

QO_API int32_t sqobdspecified(qoxctx *ctx, const char *name) {
  const qo::system::NameCodes n(ctx, name);
  return n.ok() && n.last(qo::system::kSeparator) >= 0 ? 1 : 0;
}

QO_API int32_t sqobtspecified(qoxctx *ctx, const char *name) {
  const qo::system::NameCodes n(ctx, name);
  return n.ok() && n.last(qo::system::kDot) > n.last(qo::system::kSeparator) ? 1 : 0;
}

QO_API int32_t sqobstspecified(qoxctx *ctx, const char *name, const char *ext) {
  const qo::system::NameCodes n(ctx, name);
  const qo::system::NameCodes e(ctx, ext);
  if (!n.ok() || !e.ok() || n.size() <= e.size()) return 0;
  const int32_t base = n.size() - e.size();
  if (n[base - 1] != qo::system::kDot) return 0;
  for (int32_t i = 0; i < e.size(); ++i)
    if (n[base + i] != e[i]) return 0;
  return 1;
}

QO_API uint32_t sqobatype(qoxctx *ctx, const char *name, const char *ext, char *buf, int32_t *len) {
  const char *const pieces[] = {name != nullptr ? name : "", ".", ext != nullptr ? ext : ""};
  return qo::system::build(ctx, pieces, 3, buf, len);
}

QO_API uint32_t sqobadir(qoxctx *ctx, const char *name, const char *dir, char *buf, int32_t *len) {
  if (dir == nullptr) dir = "";
  const qo::system::NameCodes d(ctx, dir);
  if (!d.ok()) return qo::system::hook_failure(ctx);
  const bool separate = d.size() > 0 && d[d.size() - 1] != qo::system::kSeparator;
  const char *const pieces[] = {dir, separate ? "/" : "", name != nullptr ? name : ""};
  return qo::system::build(ctx, pieces, 3, buf, len);
}

}  // extern "C"

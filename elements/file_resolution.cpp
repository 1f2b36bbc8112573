// File-name resolution over the directory elements of a list: the name as
// an existing file, then as it stands, then in each directory, each try
// with the list's extensions unless the name has one of its own.
//
// The output buffer is the caller's, so every write into it is bounded by
// the size it came with, the terminating NUL included, and that size is
// restored before every try: a try that fails must not shrink the room of
// the next one.  Element names and joined candidates live in path-sized
// buffers and are never cut (a cut directory would name another one); a
// name or join that does not fit ends the walk.  Whatever ends the walk, the
// result is a found file or the name itself, never the leftover of a try.
#include <cstring>

#include "liz.h"
#include "platform/nls.h"
#include "qoel.h"
#include "qolp.h"
#include "qox.h"
#include "sqob.h"

namespace qo::elements {
namespace {

// Room for the longest path name with its NUL.
constexpr int32_t kPathSize = 4096;

class Resolver {
 public:
  Resolver(qoxctx *ctx, const char *name, char *out, uint32_t room, qolp *exts)
      : ctx_(ctx), name_(name), out_(out), room_(room), exts_(exts) {}

  // The length of the text now in the output buffer.
  uint32_t written() const { return written_; }

  // Copies text into the output, cut on a whole character to the room.
  void put(const char *text) {
    if (room_ == 0) {
      written_ = 0;  // not even the NUL fits
      return;
    }
    const int32_t room =
        room_ > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(room_);
    written_ = static_cast<uint32_t>(nls_strncpy(out_, room, text, NLS_NUL, ctx_->charset_qoxctx));
  }

  // Tries one candidate; true when the output now holds the file found.
  bool try_candidate(const char *candidate) {
    if (sqobtspecified(ctx_, candidate)) {
      if (sqobfexist(ctx_, candidate) != 1) return false;
      put(candidate);
      return true;
    }
    const int32_t nexts = exts_ ? qolpnitems(ctx_, exts_) : 0;
    for (int32_t i = 0; i < nexts; ++i) {
      const auto *ext = reinterpret_cast<const char *>(exts_->items_qolp[i]);
      if (!ext) continue;
      int32_t len =
          room_ > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(room_);
      if (sqobatype(ctx_, candidate, ext, out_, &len) != 0) return false;
      if (sqobfexist(ctx_, out_) == 1) {
        written_ = static_cast<uint32_t>(len);
        return true;
      }
    }
    return false;
  }

  // Tries the name in the directory of every directory element, in order.
  bool walk(qolp *elements) {
    const int32_t n = elements ? qolpnitems(ctx_, elements) : 0;
    const bool has_dir = n > 0 && sqobdspecified(ctx_, name_) == 1;
    for (int32_t i = 0; i < n; ++i) {
      auto *el = reinterpret_cast<qoel *>(elements->items_qolp[i]);
      if (!el) return false;  // an element that cannot be read ends the walk
      if (el->kind_qoel != QOEL_KIND_DIR) continue;
      char dir[kPathSize];
      qoelattr a = {QOELATTR_LEN};
      if (qoelget(ctx_, el, &a) != 0 || a.len_qoelattr >= kPathSize) return false;
      a = {QOELATTR_NAME | QOELATTR_LEN};
      a.name_qoelattr = dir;
      a.len_qoelattr = kPathSize - 1;
      if (qoelget(ctx_, el, &a) != 0) return false;
      if (has_dir) {
        if (try_candidate(name_)) return true;
        continue;
      }
      char joined[kPathSize];
      int32_t len = kPathSize;
      if (sqobadir(ctx_, name_, dir, joined, &len) != 0) return false;
      if (try_candidate(joined)) return true;
    }
    return false;
  }

 private:
  qoxctx *ctx_;
  const char *name_;
  char *out_;
  const uint32_t room_;
  qolp *exts_;
  uint32_t written_ = 0;
};

}  // namespace
}  // namespace qo::elements

extern "C" {

QO_API uint32_t qoepnresolve(qoxctx *ctx, qolp *elements, const char *name, char *out,
                             uint32_t *size, qolp *exts) {
  if (!name || !out || !size) return 0;
  int32_t bytes = 0;
  if (lizmblen(ctx->charset_qoxctx, &ctx->nlsenv_qoxctx, name, LIZ_MEASURE, LIZ_FORM_BYTES,
               &bytes) != 0)
    return 0;
  qo::elements::Resolver r(ctx, name, out, *size, exts);
  if (sqobfexist(ctx, name) == 1) {
    r.put(name);
  } else if (!r.try_candidate(name) && !r.walk(elements)) {
    r.put(name);
  }
  *size = r.written();
  return 0;
}

}  // extern "C"

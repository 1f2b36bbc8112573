// Text copies: the routines that families build their get and set calls on.
//
// A text is a NUL-terminated byte string; every buffer made here is one byte
// longer than the text it holds.  The qou_nt pair keeps a text in ordinary
// memory, the qou_rt pair behind a relocatable handle, reached by lock or by
// dereference as the handle's state says.  A mode of 0 makes the length an
// output only; any other mode makes the length passed in a limit on the
// bytes copied, and lets the getters reuse the caller's buffer.  Failures
// return the newest code of the error stack and leave the caller's buffer
// or handle (and the text in it) as it was.
#include <cstdint>
#include <cstring>

#include "frame/push.h"
#include "memory/hooks.h"
#include "qou.h"
#include "qox.h"
#include "qoxer.h"

namespace {

using qo::memory::RelocAccess;

// Lengths are measured in 64 bits: a text of 2 GiB or more would wrap a
// 32-bit length (to a negative one that writes before the buffer, or to a
// short one that truncates), so it is refused with QOU_TOOLONG instead.
constexpr int64_t kLongestText = INT32_MAX - 1;  // with its NUL, the most a size holds

int64_t text_length(const char *text) { return text ? static_cast<int64_t>(std::strlen(text)) : 0; }

uint32_t too_long(qoxctx *ctx) { return qo::push(ctx, QOU_TOOLONG); }

// The bytes to copy of a text: all of it in mode 0, else at most *len.
int64_t copy_length(const char *text, const int32_t *len, int32_t mode) {
  const int64_t n = text_length(text);
  if (mode == 0) return n;
  const int64_t limit = *len < 0 ? 0 : *len;
  return n < limit ? n : limit;
}

// Stores n bytes of text and a NUL at dst.  The text may lie in dst itself
// (a record set to its own value), hence memmove.
void store(char *dst, const char *text, int32_t n) {
  if (n > 0) std::memmove(dst, text, static_cast<size_t>(n));
  dst[n] = '\0';
}

// The getters' common part once the text is at hand (text non-null).
uint32_t get_text(qoxctx *ctx, char **buf, int32_t *len, int32_t mode, const char *text) {
  const int64_t whole = copy_length(text, len, mode);
  if (whole > kLongestText) return too_long(ctx);
  const auto n = static_cast<int32_t>(whole);
  char *dst = *buf;
  if (mode == 0 || !dst) {
    dst =
        static_cast<char *>(qo::memory::hook_alloc(ctx, static_cast<uint32_t>(n) + 1, QOXNM_ALLOC));
    if (!dst) return qoxercode(ctx);
  }
  store(dst, text, n);
  *buf = dst;
  *len = n;
  return 0;
}

// The getters' answer for a null text.
uint32_t get_null(char **buf, int32_t *len, int32_t mode) {
  if (mode == 0 || !*buf)
    *buf = nullptr;
  else
    (*buf)[0] = '\0';
  *len = 0;
  return 0;
}

}  // namespace

extern "C" {

QO_API uint32_t qou_copytext(qoxctx *ctx, char **buf, int32_t *len, int32_t mode,
                             const char *text) {
  const int64_t whole = mode == 0 ? text_length(text) : copy_length(text, len, mode);
  if (whole > kLongestText) return too_long(ctx);
  const auto n = static_cast<int32_t>(whole);
  if (mode == 0) {
    if (!text) {
      *buf = nullptr;
      *len = 0;
      return 0;
    }
    char *copy =
        static_cast<char *>(qo::memory::hook_alloc(ctx, static_cast<uint32_t>(n) + 1, QOXNM_ALLOC));
    if (!copy) return qoxercode(ctx);
    store(copy, text, n);
    *buf = copy;
    *len = n;
    return 0;
  }
  // The caller's buffer holds *len bytes; the NUL goes in only if it fits.
  const int32_t room = *len < 0 || !*buf ? 0 : *len;
  const int32_t m = n < room ? n : room;
  if (m > 0) std::memmove(*buf, text, static_cast<size_t>(m));
  if (m < room) (*buf)[m] = '\0';
  *len = m;
  return 0;
}

QO_API uintptr_t qou_rmcopytext(qoxctx *ctx, const char *text, int32_t len) {
  if (!text)
    len = 0;
  else if (len < 0) {
    const int64_t whole = text_length(text);
    if (whole > kLongestText) {
      too_long(ctx);
      return 0;
    }
    len = static_cast<int32_t>(whole);
  }
  const uintptr_t h = qo::memory::hook_ralloc(ctx, static_cast<uint32_t>(len) + 1, QOXNM_ALLOC);
  if (!h) return 0;
  RelocAccess access(ctx, h);
  if (!access.addr()) {
    qo::memory::hook_rfree(ctx, h);
    return 0;
  }
  store(access.addr(), text, len);
  return h;
}

QO_API uint32_t qou_ntset(qoxctx *ctx, const char *text, int32_t *len, int32_t mode, char **buf) {
  if (!text) {
    // The old buffer belongs to the caller's record, which keeps track of it.
    *buf = nullptr;
    *len = 0;
    return 0;
  }
  const int64_t whole = copy_length(text, len, mode);
  if (whole > kLongestText) return too_long(ctx);
  const auto n = static_cast<int32_t>(whole);
  char *dst = *buf;
  if (!dst) {
    dst =
        static_cast<char *>(qo::memory::hook_alloc(ctx, static_cast<uint32_t>(n) + 1, QOXNM_ALLOC));
    if (!dst) return qoxercode(ctx);
  } else if (text_length(dst) < n) {
    // A buffer is exactly as long as the text it holds, so only a shorter
    // one must grow.
    dst = static_cast<char *>(
        qo::memory::hook_realloc(ctx, dst, static_cast<uint32_t>(n) + 1, QOXNM_REALLOC));
    if (!dst) return qoxercode(ctx);
  }
  store(dst, text, n);
  *buf = dst;
  *len = n;
  return 0;
}

QO_API uint32_t qou_rtset(qoxctx *ctx, const char *text, int32_t *len, int32_t mode,
                          uintptr_t *handle) {
  if (!text) {
    *handle = 0;
    *len = 0;
    return 0;
  }
  const int64_t whole = copy_length(text, len, mode);
  if (whole > kLongestText) return too_long(ctx);
  const auto n = static_cast<int32_t>(whole);
  const uint32_t size = static_cast<uint32_t>(n) + 1;
  uintptr_t h = *handle;
  if (!h) {
    h = qo::memory::hook_ralloc(ctx, size, QOXNM_ALLOC);
    if (!h) return qoxercode(ctx);
    RelocAccess access(ctx, h);
    if (!access.addr()) {
      qo::memory::hook_rfree(ctx, h);
      return qoxercode(ctx);
    }
    store(access.addr(), text, n);
  } else {
    RelocAccess access(ctx, h);
    if (!access.addr()) return qoxercode(ctx);
    if (text_length(access.addr()) < n) {
      // A block may move when resized: release it first, open it again after.
      access.close();
      const uintptr_t grown = qo::memory::hook_rrealloc(ctx, h, size, QOXNM_REALLOC);
      if (!grown) return qoxercode(ctx);
      // The caller's old handle is gone now; the grown one, holding the old
      // text, is the record's even if it cannot be opened.
      *handle = grown;
      RelocAccess again(ctx, grown);
      if (!again.addr()) return qoxercode(ctx);
      store(again.addr(), text, n);
      h = grown;
    } else {
      store(access.addr(), text, n);
    }
  }
  *handle = h;
  *len = n;
  return 0;
}

QO_API uint32_t qou_ntget(qoxctx *ctx, char **buf, int32_t *len, int32_t mode, const char *text) {
  if (!text) return get_null(buf, len, mode);
  return get_text(ctx, buf, len, mode, text);
}

QO_API uint32_t qou_rtget(qoxctx *ctx, char **buf, int32_t *len, int32_t mode, uintptr_t handle) {
  if (!handle) return get_null(buf, len, mode);
  RelocAccess access(ctx, handle);
  if (!access.addr()) return qoxercode(ctx);
  return get_text(ctx, buf, len, mode, access.addr());
}

}  // extern "C"

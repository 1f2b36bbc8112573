// Writers of the NLS runtime stand-in: copying characters from a reader,
// appending a text and putting a code.  A writer emits the shift bytes its
// set needs, so a copy into X-SHIFT-TEST is always a well-formed text.
#include <climits>
#include <cstring>
#include <type_traits>

#include "platform/nls_ops.h"
#include "platform/nls_sets.h"

namespace qo::platform::nls {
namespace {

// Appends n bytes when they fit both the writer and the room of this call.
inline bool emit(nlsiter *w, const uint8_t *bytes, int32_t n, int64_t room) {
  const int64_t used = w->pos_nlsiter - w->start_nlsiter;
  const int64_t left = w->len_nlsiter - used;
  if (n > left || n > room) {
    return false;
  }
  std::memcpy(w->pos_nlsiter, bytes, static_cast<std::size_t>(n));
  w->pos_nlsiter += n;
  return true;
}

// Writes one code with the shift byte it needs; returns the bytes written, 0
// when they do not fit.
template <class S>
int32_t put_code(nlsiter *w, uint32_t code, int64_t room) {
  uint8_t buf[6];
  int32_t k = 0;
  uint8_t ch[4];
  int32_t n = S::char_bytes(code, ch);
  if (n == 0) {
    ch[0] = '?';
    n = 1;
  }
  int32_t shifted = 0;
  if constexpr (S::kShift) {
    shifted = n == 2 ? 1 : 0;
    if (shifted != w->shifted_nlsiter) {
      buf[k++] = shifted ? kShiftOut : kShiftIn;
    }
  }
  std::memcpy(buf + k, ch, static_cast<std::size_t>(n));
  k += n;
  if (!emit(w, buf, k, room)) {
    return 0;
  }
  w->shifted_nlsiter = shifted;
  return k;
}

// Writes the character at the reader's settled position before its end.  A
// UTF-8 character goes into a UTF-8 writer byte for byte, so a broken
// sequence keeps its length; everything else is written by code.
template <class SW, class SR>
int32_t put_char(nlsiter *w, const Cursor &r, int64_t room) {
  const Unit u = current<SR>(r);
  if constexpr (std::is_same_v<SW, Utf8> && std::is_same_v<SR, Utf8>) {
    return emit(w, r.p, u.len, room) ? u.len : 0;
  } else {
    return put_code<SW>(w, u.code, room);
  }
}

int32_t copy_chars(nlsiter *w, int32_t room, nlsiter *r, int32_t n) {
  return with_set(w->cs_nlsiter, [&](auto sw) {
    return with_set(r->cs_nlsiter, [&](auto sr) {
      using SW = decltype(sw);
      using SR = decltype(sr);
      Cursor c = cursor_of(r);
      settle<SR>(c);
      int32_t total = 0;
      int32_t status = NLS_OK;
      for (int32_t i = 0; i < n && c.p < c.end; ++i) {
        const int32_t k = put_char<SW, SR>(w, c, static_cast<int64_t>(room) - total);
        if (k == 0) {
          status = NLS_FULL;
          break;
        }
        total += k;
        step<SR>(c);
      }
      store(r, c);
      set_status(w, status);
      return total;
    });
  });
}

}  // namespace

int32_t op_iter_copychar(nlsiter *w, nlsiter *r) {
  if (w == nullptr || r == nullptr) {
    return 0;
  }
  return with_set(w->cs_nlsiter, [&](auto sw) {
    return with_set(r->cs_nlsiter, [&](auto sr) {
      using SW = decltype(sw);
      using SR = decltype(sr);
      Cursor c = cursor_of(r);
      settle<SR>(c);
      int32_t n = 0;
      int32_t status = NLS_OK;
      if (c.p < c.end) {
        n = put_char<SW, SR>(w, c, INT64_MAX);
        if (n == 0) {
          status = NLS_FULL;
        } else {
          step<SR>(c);
        }
      }
      store(r, c);
      set_status(w, status);
      return n;
    });
  });
}

int32_t op_iter_copy(nlsiter *w, int32_t room, nlsiter *r, int32_t n) {
  if (w == nullptr || r == nullptr) {
    return 0;
  }
  return copy_chars(w, room, r, n);
}

int32_t op_iter_append(nlsiter *w, int32_t room, const void *bytes, int32_t len) {
  if (w == nullptr) {
    return 0;
  }
  nlsiter r;
  op_iter_init(bytes, len, &r, w->cs_nlsiter, nullptr, 0);
  return copy_chars(w, room, &r, INT32_MAX);
}

int32_t op_iter_putcode(nlsiter *w, uint32_t code) {
  if (w == nullptr) {
    return 0;
  }
  return with_set(w->cs_nlsiter, [&](auto s) {
    using S = decltype(s);
    const int32_t n = put_code<S>(w, code, INT64_MAX);
    set_status(w, n != 0 ? NLS_OK : NLS_FULL);
    return n;
  });
}

}  // namespace qo::platform::nls

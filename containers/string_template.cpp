// qoussb: strings built from a template with $0 ... $9 argument markers.
//
// The same walk over the template measures the result and writes it, so a
// buffer that qoussb sizes itself is exactly as long as what it receives:
// a marker used twice counts its argument twice, and a marker without an
// argument counts as the two bytes it stays.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/push.h"
#include "memory/hooks.h"
#include "qous.h"
#include "qox.h"
#include "qoxmem.h"

namespace qo::containers {
namespace {

// The argument that marker digit c stands for, counted from 1; 0 when c is
// not a digit or names an argument beyond the count.
int32_t qoussbarg(char c, int32_t argc) {
  if (c < '0' || c > '9') return 0;
  const int32_t n = c - '0' + 1;
  return n <= argc ? n : 0;
}

// Walks the template, handing each piece of the result to put(bytes, n);
// put returns false to stop the walk.
template <class Put>
void expand(const char *tmpl, int32_t argc, const char *const *args, Put put) {
  for (const char *q = tmpl; *q;) {
    if (q[0] == '$') {
      if (const int32_t a = qoussbarg(q[1], argc)) {
        const char *v = args ? args[a - 1] : nullptr;
        if (v && !put(v, std::strlen(v))) return;
        q += 2;
        continue;
      }
    }
    // Everything up to the next marker candidate is copied as it stands.
    const char *next = std::strchr(q + 1, '$');
    const size_t n = next ? static_cast<size_t>(next - q) : std::strlen(q);
    if (!put(q, n)) return;
    q += n;
  }
}

}  // namespace
}  // namespace qo::containers

extern "C" {

QO_API char *qoussb(qoxctx *ctx, int32_t size, char *buf, const char *tmpl, int32_t argc,
                    const char *const *args) {
  using qo::containers::expand;
  if (!tmpl) tmpl = "";
  if (size < 0) size = 0;
  uint64_t room = static_cast<uint64_t>(size);
  if (!buf) {
    if (room == 0) {
      expand(tmpl, argc, args, [&](const char *, size_t n) {
        room += n;
        return true;
      });
      ++room;  // the NUL
      if (room > UINT32_MAX) {
        qo::push(ctx, QOXNM_ALLOC);
        return nullptr;
      }
    }
    buf =
        static_cast<char *>(qo::memory::hook_alloc(ctx, static_cast<uint32_t>(room), QOXNM_ALLOC));
    if (!buf) return nullptr;
  }
  if (room == 0) return buf;  // not even the NUL fits
  char *out = buf;
  uint64_t left = room - 1;
  expand(tmpl, argc, args, [&](const char *bytes, size_t n) {
    const size_t take = n < left ? n : static_cast<size_t>(left);
    std::memcpy(out, bytes, take);
    out += take;
    left -= take;
    return left != 0;
  });
  *out = '\0';
  return buf;
}

}  // extern "C"

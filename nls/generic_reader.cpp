// The generic character reader and the character-by-character comparison.
//
// A reader delivers the codes of a code array, a byte string or an
// iterator's text one at a time and counts the bytes it consumed, so callers
// can measure, compare and search every form with one loop.  A byte-string
// reader always moves by whole characters: a plain byte of a set without
// shifts is one character, anything else is stepped by the runtime, which
// knows multibyte lengths, broken sequences and the shift bytes around a
// shifted run.  The bytes consumed include those shift bytes, so a reader
// run to the end reports the text's byte length.
#include <cstring>

#include "liz.h"
#include "nls/text_forms.h"
#include "platform/nls.h"

namespace qo::nls {
namespace {

// Codes of a code array: one byte per character in a single-byte set.
int32_t next_element(const nlscs *cs, lizgrd *rd, uint32_t *code) {
  const auto *base = static_cast<const unsigned char *>(rd->text_lizgrd);
  const int32_t esize = single_byte(cs) ? 1 : 4;
  const int32_t limit = limit_of(rd->limit_lizgrd);
  if (base == nullptr || rd->consumed_lizgrd > limit - esize) return 1;
  uint32_t c;
  if (esize == 1) {
    c = base[rd->consumed_lizgrd];
  } else {
    std::memcpy(&c, base + rd->consumed_lizgrd, sizeof c);
  }
  if (c == 0) return 1;
  rd->consumed_lizgrd += esize;
  ++rd->index_lizgrd;
  *code = c;
  return 0;
}

int32_t next_character(const nlscs *cs, lizgrd *rd, uint32_t *code) {
  nlsiter *it = &rd->it_lizgrd;
  const unsigned char *p = it->pos_nlsiter;
  const int32_t len = it->len_nlsiter > 0 ? it->len_nlsiter : 0;
  if (p == nullptr || p >= it->start_nlsiter + len) return 1;
  const int32_t limit = limit_of(rd->limit_lizgrd);
  // A byte that is a whole character on its own, with no shift bytes that
  // could follow it.
  if (it->sbyte_nlsiter != 0 ||
      (it->shiftsens_nlsiter == 0 && *p < 0x80 && (cs->lenmap_nlscs[*p] & 3) == 0)) {
    if (*p == 0) return 1;
    *code = *p;
    if (rd->consumed_lizgrd >= limit) return 1;
    ++it->pos_nlsiter;
    ++rd->consumed_lizgrd;
    ++rd->index_lizgrd;
    return 0;
  }
  const uint32_t c = nls_iter_code(it);
  if (c == 0) return 1;
  *code = c;
  int32_t stepped;
  if (it->shiftsens_nlsiter == 0) {
    // Without shifts the step is exactly the character, and only the
    // position moves: a step past the limit is taken back.
    unsigned char *const at = it->pos_nlsiter;
    stepped = nls_iter_next(it);
    if (stepped > limit - rd->consumed_lizgrd) {
      it->pos_nlsiter = at;
      return 1;
    }
  } else {
    // The step also covers the shift bytes after the character; only the
    // character itself must lie inside the limit.
    if (nls_iter_bytes(it, 1) > limit - rd->consumed_lizgrd) return 1;
    stepped = nls_iter_next(it);
    if (stepped > limit - rd->consumed_lizgrd) stepped = limit - rd->consumed_lizgrd;
  }
  rd->consumed_lizgrd += stepped;
  ++rd->index_lizgrd;
  return 0;
}

}  // namespace

int32_t compare_folded(const nlscs *cs, uint32_t a, uint32_t b) {
  if (direct_map(cs, a) && direct_map(cs, b))
    return static_cast<int32_t>(cs->upper_nlscs[a]) - static_cast<int32_t>(cs->upper_nlscs[b]);
  return nls_code_icmp(a, b, cs);
}

}  // namespace qo::nls

extern "C" {

QO_API int32_t lizginit(const nlscs *cs, nlsenv *env, lizgrd *rd, const void *text, int32_t len,
                        int32_t form, int32_t skip) {
  if (rd == nullptr) return 1;
  std::memset(rd, 0, sizeof *rd);
  rd->form_lizgrd = form;
  rd->index_lizgrd = -1;
  if (form == LIZ_FORM_BYTES) {
    // The shift bytes the set-up steps over belong to the text's bytes.
    const int32_t lead = nls_iter_init(text, len, &rd->it_lizgrd, cs, env, 0);
    rd->consumed_lizgrd = lead < qo::nls::limit_of(len) ? lead : qo::nls::limit_of(len);
  } else if (form == LIZ_FORM_ITER && text != nullptr) {
    rd->it_lizgrd = *static_cast<const nlsiter *>(text);
  }
  rd->text_lizgrd = text;
  rd->limit_lizgrd = len;
  for (int32_t i = 0; i < skip; ++i)
    if (lizggnc(cs, env, rd, nullptr) != 0) return 1;
  return 0;
}

QO_API int32_t lizggnc(const nlscs *cs, nlsenv *, lizgrd *rd, uint32_t *code) {
  uint32_t c = 0;
  int32_t ended = 1;
  if (rd != nullptr && cs != nullptr) {
    switch (rd->form_lizgrd) {
      case LIZ_FORM_CODES:
        ended = qo::nls::next_element(cs, rd, &c);
        break;
      case LIZ_FORM_BYTES:
      case LIZ_FORM_ITER:
        ended = qo::nls::next_character(cs, rd, &c);
        break;
      default:
        break;
    }
  }
  if (code != nullptr) *code = c;
  return ended;
}

QO_API int32_t lizgmatch(const nlscs *cs, nlsenv *env, lizgrd *r1, lizgrd *r2, int32_t oncopies,
                         int32_t mode, int32_t *result, int32_t *prefix) {
  if (r1 == nullptr || r2 == nullptr) return 0;
  lizgrd copy1;
  lizgrd copy2;
  if (oncopies == 1) {
    copy1 = *r1;
    copy2 = *r2;
    r1 = &copy1;
    r2 = &copy2;
  }
  int32_t res = LIZ_EQUAL;
  int32_t pre = 0;
  for (;;) {
    uint32_t c1 = 0;
    uint32_t c2 = 0;
    const bool end1 = lizggnc(cs, env, r1, &c1) != 0;
    const bool end2 = lizggnc(cs, env, r2, &c2) != 0;
    if (end1 || end2) {
      if (end2) pre = 1;
      if (!end1) res = LIZ_GREATER;
      if (end1 && !end2) res = LIZ_LESS;
      break;
    }
    const int32_t d = mode == LIZ_BYCODE ? (c1 < c2 ? -1 : (c1 > c2 ? 1 : 0))
                                         : qo::nls::compare_folded(cs, c1, c2);
    if (d != 0) {
      res = d < 0 ? LIZ_LESS : LIZ_GREATER;
      break;
    }
  }
  if (result != nullptr) *result = res;
  if (prefix != nullptr) *prefix = pre;
  return 0;
}

}  // extern "C"

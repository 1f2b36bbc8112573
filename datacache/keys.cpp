// Keys of the data cache: parts bound to columns and grouped by level, the
// packed form in which one level's values sit in an index entry, the order
// the trees keep, and the change detection that tells where a group ends.
//
// A value is seen through one rule everywhere (ordering, change detection,
// sizing, packing, copying): a NULL has no bytes; a decimal number stored
// with length 0 carries its length in its first byte; every other value is
// its len bytes.  Packed values are never length-prefixed, so a value read
// back out of a page compares equal to the one that went in.  Byte
// comparisons are memcmp over the shorter length (a zero byte inside a
// binary value does not end it), and nothing here writes into a key or a
// page while comparing.
#include <cstring>

#include "datacache/cache_internal.h"
#include "platform/core.h"
#include "platform/nls.h"

namespace qo::datacache {
namespace {

using memory::hook_free;
using memory::hook_new;
using memory::hook_new_array;
using memory::hook_alloc;

// A borrowed view into a part, a column buffer or a page: it owns nothing and holds only while
// that memory stays unchanged. For a length-prefixed number, bytes already points past the length
// byte.
struct Value {
  const uint8_t *bytes;
  uint32_t len;
  // Test this before bytes, which may well be non-null for a NULL value, since the buffer stays
  // attached to the part.
  bool null;
};

// The part's value as every rule sees it; false when its bytes are missing.
bool part_value(const qodcbva *p, Value *v) {
  v->null = p->valnul_qodcbva == -1;
  v->bytes = static_cast<const uint8_t *>(p->val_qodcbva);
  v->len = v->null ? 0 : p->len_qodcbva;
  if (v->null) return true;
  // Length 0 in type 2 means the length travels in the buffer: bytes 02 C1 06 become len 2 with
  // bytes at C1. The part itself is left as it was.
  if (p->xovtyp_qodcbva == 2 && p->len_qodcbva == 0) {
    if (!v->bytes) return false;
    v->len = v->bytes[0];
    v->bytes += 1;
  }
  // An empty value needs no buffer, so a null pointer is an error only when there are bytes to
  // read.
  return v->len == 0 || v->bytes != nullptr;
}

// A column's current value under the same rule.
bool column_value(const qodccol *col, uint16_t type, Value *v) {
  // The type is the caller's, taken from the key part and not from the column, so both sides of a
  // comparison are read in the same way.
  v->null = col->ind_qodccol == -1;
  v->bytes = static_cast<const uint8_t *>(col->buf_qodccol);
  v->len = v->null ? 0 : col->len_qodccol;
  if (v->null) return true;
  if (type == 2 && col->len_qodccol == 0) {
    if (!v->bytes) return false;
    v->len = v->bytes[0];
    v->bytes += 1;
  }
  return v->len == 0 || v->bytes != nullptr;
}

// Brings any comparison result to -1, 0 or 1. compare can then negate it, and qodckcmp can narrow
// it to 16 bits, without changing its meaning; a raw 65536 would narrow to 0.
int sign(int r) { return (r > 0) - (r < 0); }

// Copies instead of casting, since a value inside a page may sit at any alignment. Shorter values
// are filled up with zero bytes and not sign-extended: on a little-endian machine the two bytes FF
// FF read as 65535, not -1. Bytes after the fourth are ignored.
int32_t read_int(const uint8_t *b, uint32_t len) {
  uint8_t tmp[4] = {0, 0, 0, 0};
  std::memcpy(tmp, b, len < 4 ? len : 4);
  int32_t v;
  std::memcpy(&v, tmp, 4);
  return v;
}

// Compares by the rules of the context's character set and language settings, so different bytes
// may compare equal here; order then falls back on the lengths.
int text_order(qoxctx *ctx, const Value &a, const Value &b) {
  nlsiter ia, ib;
  nls_iter_init_read(a.bytes, static_cast<int32_t>(a.len), &ia, ctx->charset_qoxctx,
                     &ctx->nlsenv_qoxctx);
  nls_iter_init_read(b.bytes, static_cast<int32_t>(b.len), &ib, ctx->charset_qoxctx,
                     &ctx->nlsenv_qoxctx);
  return sign(nls_iter_compare(&ia, static_cast<int32_t>(a.len), &ib, static_cast<int32_t>(b.len)));
}

// Looks only at the common prefix and leaves the tie to order. The test of n keeps memcmp away
// from the null pointer an empty value may have.
int bytes_order(const Value &a, const Value &b) {
  const uint32_t n = a.len < b.len ? a.len : b.len;
  return n ? sign(std::memcmp(a.bytes, b.bytes, n)) : 0;
}

// Ordering of two present values of a type, the length rule included.
int order(qoxctx *ctx, uint16_t type, const Value &v, const Value &w) {
  int r = 0;
  switch (type) {
    case 3: {
      const int32_t x = read_int(v.bytes, v.len), y = read_int(w.bytes, w.len);
      r = (x > y) - (x < y);
      break;
    }
    case 1:
    case 5:
      r = text_order(ctx, v, w);
      break;
    case 2:
      r = sign(core_numcmp(v.bytes, static_cast<int32_t>(v.len), w.bytes,
                           static_cast<int32_t>(w.len)));
      break;
    case 11:
    case 12:
      r = bytes_order(v, w);
      break;
    default:
      r = 0;  // long and uninterpreted values order by length only
      break;
  }
  // The tie-break holds for every type: "ab" sorts before "abc", and two equal integers stored in
  // 2 and 4 bytes are still not equal. A result of 0 therefore implies equal lengths.
  if (r == 0) r = (v.len > w.len) - (v.len < w.len);
  return r;
}

// True when two values of a type differ for change detection.
bool differ(qoxctx *ctx, uint16_t type, const Value &a, const Value &b) {
  if (a.null && b.null) return false;
  // Unequal lengths count as a change before the content is looked at, even for numbers of equal
  // value. The comparisons below rely on this, as some of them take one length for both sides.
  if (a.null != b.null || a.len != b.len) return true;
  // Two empty values are equal, and either may have a null pointer, so the byte comparisons must
  // not be reached.
  if (a.len == 0) return false;
  switch (type) {
    case 1:
    case 5:
      return nls_strncmp(reinterpret_cast<const char *>(a.bytes),
                         reinterpret_cast<const char *>(b.bytes), static_cast<int32_t>(a.len),
                         ctx->charset_qoxctx) != 0;
    case 2:
      return core_numcmp(a.bytes, static_cast<int32_t>(a.len), b.bytes,
                         static_cast<int32_t>(b.len)) != 0;
    case 3:
      return read_int(a.bytes, a.len) != read_int(b.bytes, b.len);
    // Unlike order, which ranks such values by length alone, this looks at the bytes: two long
    // values of equal length and different content tie in order but differ here.
    default:
      return std::memcmp(a.bytes, b.bytes, a.len) != 0;
  }
}

// Positions i..j of the parts from the first of level F to the last of
// level at most T; false when there are none.
bool part_range(const qodckey *key, uint16_t F, uint16_t T, uint16_t *i, uint16_t *j) {
  // Relies on the parts being stored by ascending level. With levels 0, 0, 1, 2, the range F=0,
  // T=1 gives i=0, j=2. When level F itself has no parts the answer is false, even if deeper
  // levels up to T have some.
  const LevelParts lp = level_parts(key, F);
  if (lp.n == 0) return false;
  uint16_t k = lp.first;
  while (k + 1u < key->numbva_qodckey && key->bva_qodckey[k + 1].level_qodcbva <= T) ++k;
  *i = lp.first;
  *j = k;
  return true;
}

// Copies one part's fields and value bytes into d, whose buffer holds its
// column's maxlen + 1 bytes.
uint32_t copy_part(qoxctx *ctx, const qodcbva *s, qodcbva *d) {
  // The column is required because its maxlen is the only record of how large the destination
  // buffer is. Every check comes before the first write, so a failure leaves d as it was.
  if (!s->col_qodcbva) return push(ctx, QODC_NOBUF);
  Value v;
  if (!part_value(s, &v)) return push(ctx, QODC_NOBUF);
  uint32_t n = v.len;
  const uint8_t *src = v.bytes;
  // A number of 3 bytes with a prefix copies as 4, which is why buffers have one byte more than
  // maxlen. The limit below is tested against v.len, without the prefix.
  if (!v.null && s->xovtyp_qodcbva == 2 && s->len_qodcbva == 0) {
    --src;
    ++n;  // the length byte travels with the number
  }
  if (v.len > s->col_qodcbva->maxlen_qodccol) return push(ctx, QODC_TOOLONG);
  if (n && !d->val_qodcbva) return push(ctx, QODC_NOBUF);
  // The struct assignment overwrites d's pointer with the source's, so d's own buffer is saved
  // first and put back after. Otherwise two keys would share one buffer, free_key would free it
  // twice, and d's old buffer would leak.
  void *buf = d->val_qodcbva;
  *d = *s;
  d->val_qodcbva = buf;
  // memmove, because the source and destination buffers may be the same one.
  if (n) std::memmove(buf, src, n);
  return 0;
}

}  // namespace


// Each part costs an 8-byte descriptor plus its value, and the total is rounded up to 4. Two
// values of 5 and 2 bytes take 16 + 7 = 23, so 24. The sum is 64-bit and ends at UINT32_MAX
// instead of wrapping to a small size.
uint32_t packed_size(const qodckey *key, uint16_t level) {
  const LevelParts lp = level_parts(key, level);
  uint64_t sum = 0;
  for (uint16_t k = 0; k < lp.n; ++k) {
    Value v;
    const qodcbva *p = &key->bva_qodckey[lp.first + k];
    // There is no way to report an error from here, so a part without its bytes is counted at its
    // stated length; write_packed is where it fails.
    if (!part_value(p, &v)) v.len = p->valnul_qodcbva == -1 ? 0 : p->len_qodcbva;
    sum += 8 + v.len;
  }
  sum = (sum + 3) & ~uint64_t{3};
  return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

namespace {

// pack's work: false, nothing complete written, when a present part has no
// value bytes.
bool write_packed(const qodckey *key, LevelParts lp, uint8_t *out) {
  // All descriptors come first and the values follow back to back, so the first value starts at 8
  // times the number of parts. The caller must provide packed_size bytes in out.
  uint32_t off = 8u * lp.n;
  for (uint16_t k = 0; k < lp.n; ++k) {
    const qodcbva *p = &key->bva_qodckey[lp.first + k];
    Value v;
    if (!part_value(p, &v)) return false;
    // The descriptor holds the length at 0, the type at 4, the null indicator at 6 and a zero at
    // 7. The length is the resolved one, so a number's prefix byte is not stored. packs_as_bytes
    // checks this same layout and must change with it.
    put32(out, 8u * k, v.len);
    put16(out, 8u * k + 4, p->xovtyp_qodcbva);
    out[8u * k + 6] = static_cast<uint8_t>(p->valnul_qodcbva);
    out[8u * k + 7] = 0;
    if (!v.null && v.len) std::memcpy(out + off, v.bytes, v.len);
    off += v.len;
  }
  while (off & 3u) out[off++] = 0;
  return true;
}

}  // namespace

// On failure the parts before the bad one may already be in out, so its content must not be used.
uint32_t pack(qodccache *c, const qodckey *key, uint16_t level, uint8_t *out) {
  return write_packed(key, level_parts(key, level), out) ? 0 : push(c->ctx, QODC_NOBUF);
}

uint32_t compare(qodccache *c, const qodckey *key, uint16_t level, uint16_t n, const uint8_t *flk,
                 int *result) {
  *result = 0;
  const LevelParts lp = level_parts(key, level);
  // Values start after all n descriptors of the entry, even when the key has fewer parts and only
  // a prefix is compared.
  uint32_t off = 8u * n;
  // Only parts present on both sides are compared, so a key that matches on a shorter prefix gives
  // 0.
  const uint16_t m = lp.n < n ? lp.n : n;
  for (uint16_t j = 0; j < m; ++j) {
    const qodcbva *p = &key->bva_qodckey[lp.first + j];
    Value w;
    w.len = get32(flk, 8u * j);
    w.null = static_cast<int8_t>(flk[8u * j + 6]) == -1;
    w.bytes = flk + off;
    // Advance before the wildcard test: a skipped part still occupies its bytes, and the next
    // value would otherwise be read from the wrong place.
    off += w.len;
    if (p->wildcard_qodcbva == 1) continue;
    Value v;
    if (!part_value(p, &v)) return push(c->ctx, QODC_NOBUF);
    int r;
    if (v.null && w.null) continue;
    // A NULL ranks above any present value in ascending order, and the direction below turns that
    // round too: with a descending part NULLs come first.
    if (v.null) {
      r = 1;
    } else if (w.null) {
      r = -1;
    } else {
      r = order(c->ctx, p->xovtyp_qodcbva, v, w);
    }
    // The first differing part decides. For integers 5 in the key and 7 in the entry, r is -1; the
    // result is -1 when ascending and 1 when descending.
    if (r) {
      *result = p->dir_qodcbva == QODC_ASC ? r : -r;
      return 0;
    }
  }
  return 0;
}

// Offers the packed form only where equal order means identical bytes, which holds for types 11
// and 12 without wildcards. Text and numbers are refused, as their order is not a byte comparison.
// A return of 0 tells the caller to use compare instead.
uint32_t pack_byte_values(const qodckey *key, uint16_t level, uint8_t *out, uint32_t room) {
  const LevelParts lp = level_parts(key, level);
  if (lp.n == 0) return 0;
  for (uint16_t k = 0; k < lp.n; ++k) {
    const qodcbva *p = &key->bva_qodckey[lp.first + k];
    if ((p->xovtyp_qodcbva != 11 && p->xovtyp_qodcbva != 12) || p->wildcard_qodcbva == 1)
      return 0;
  }
  // The size is checked before anything is written, so out is never overrun.
  const uint32_t n = packed_size(key, level);
  return n <= room && write_packed(key, lp, out) ? n : 0;
}

// Answers whether pack would produce this entry, without building it, under the same type and
// wildcard limits as pack_byte_values. False does not mean that the key and the entry are unequal
// in order.
bool packs_as_bytes(const qodckey *key, uint16_t level, const uint8_t *flk, uint32_t len) {
  const LevelParts lp = level_parts(key, level);
  uint32_t off = 8u * lp.n;
  if (lp.n == 0 || off > len) return false;
  for (uint16_t k = 0; k < lp.n; ++k) {
    const qodcbva *p = &key->bva_qodckey[lp.first + k];
    if ((p->xovtyp_qodcbva != 11 && p->xovtyp_qodcbva != 12) || p->wildcard_qodcbva == 1)
      return false;
    Value v;
    if (!part_value(p, &v)) return false;
    const uint8_t *d = flk + 8u * k;
    if (get32(d, 0) != v.len || get16(d, 4) != p->xovtyp_qodcbva ||
        d[6] != static_cast<uint8_t>(p->valnul_qodcbva) || d[7] != 0)
      return false;
    // off never exceeds len at this point, so the subtraction cannot wrap, while off + v.len could
    // for a damaged or huge length.
    if (v.len > len - off) return false;
    // Values above the last level are short: a loop beats a call.
    if (v.len <= 16) {
      for (uint32_t b = 0; b < v.len; ++b)
        if (flk[off + b] != v.bytes[b]) return false;
    } else if (std::memcmp(flk + off, v.bytes, v.len) != 0) {
      return false;
    }
    off += v.len;
  }
  // The entry must end where the padded values end: one value of 5 bytes reaches 13, so len must
  // be 16. The padding bytes themselves are not compared.
  return ((off + 3) & ~3u) == len;
}

// Columns are compared by pointer, which a copied key shares with its source. A match means that
// destination buffers sized from those columns also fit the source's values.
bool same_shape(const qodckey *a, const qodckey *b) {
  if (a->numbva_qodckey != b->numbva_qodckey || a->numlevsize_qodckey != b->numlevsize_qodckey)
    return false;
  for (uint16_t k = 0; k < a->numbva_qodckey; ++k) {
    const qodcbva &x = a->bva_qodckey[k], &y = b->bva_qodckey[k];
    if (x.col_qodcbva != y.col_qodcbva || x.level_qodcbva != y.level_qodcbva) return false;
  }
  return true;
}

// Value buffers are freed before the array that holds their pointers. Both pointers are then
// cleared, so a key kept with release false can be passed here again. Columns are not freed, as
// keys only point to them.
void free_key(qodccache *c, qodckey *key, bool release) {
  if (!key) return;
  if (key->bva_qodckey) {
    for (uint16_t k = 0; k < key->numbva_qodckey; ++k)
      hook_free(c->rctx, key->bva_qodckey[k].val_qodcbva);
    hook_free(c->ctx, key->bva_qodckey);
  }
  hook_free(c->ctx, key->levsize_qodckey);
  key->bva_qodckey = nullptr;
  key->levsize_qodckey = nullptr;
  if (release) hook_free(c->ctx, key);
}

// A null source is not an error and gives a null copy. The caller's pointer is set only once the
// whole copy has succeeded.
uint32_t copy_key(qodccache *c, const qodckey *src, qodckey **out) {
  *out = nullptr;
  if (!src) return 0;
  qoxctx *ctx = c->ctx;
  qodckey *k = hook_new<qodckey>(ctx, QODC_NOMEM);
  if (!k) return qoxercode(ctx);
  // The count is set before the parts exist so that free_key can clean up at any stage. That needs
  // a fresh array to have null value pointers in the slots not reached yet.
  k->numbva_qodckey = src->numbva_qodckey;
  k->numlevsize_qodckey = src->numlevsize_qodckey;
  if (src->levsize_qodckey && src->numlevsize_qodckey) {
    k->levsize_qodckey = hook_new_array<uint16_t>(ctx, src->numlevsize_qodckey, QODC_NOMEM);
    if (!k->levsize_qodckey) {
      free_key(c, k, true);
      return qoxercode(ctx);
    }
    std::memcpy(k->levsize_qodckey, src->levsize_qodckey, 2u * src->numlevsize_qodckey);
  }
  if (src->numbva_qodckey) {
    k->bva_qodckey = hook_new_array<qodcbva>(ctx, src->numbva_qodckey, QODC_NOMEM);
    if (!k->bva_qodckey) {
      free_key(c, k, true);
      return qoxercode(ctx);
    }
    for (uint16_t i = 0; i < src->numbva_qodckey; ++i) {
      const qodcbva *s = &src->bva_qodckey[i];
      if (!s->col_qodcbva) {
        free_key(c, k, true);
        return push(ctx, QODC_NOBUF);
      }
      // Computed in 64 bits: a maxlen of UINT32_MAX would wrap to a size of 0, and is refused here
      // as out of memory.
      const uint64_t cap = uint64_t{s->col_qodcbva->maxlen_qodccol} + 1;
      void *buf = cap > UINT32_MAX ? nullptr : hook_alloc(ctx, static_cast<uint32_t>(cap), QODC_NOMEM);
      if (!buf) {
        qoxer0push(ctx, QODC_NOMEM);
        free_key(c, k, true);
        return qoxercode(ctx);
      }
      // Attached before the copy, since copy_part writes into it and keeps it, and free_key
      // releases it if the copy fails.
      k->bva_qodckey[i].val_qodcbva = buf;
      const uint32_t rc = copy_part(ctx, s, &k->bva_qodckey[i]);
      if (rc) {
        free_key(c, k, true);
        return rc;
      }
    }
  }
  *out = k;
  return 0;
}

// Reuses the buffers dst already has and allocates nothing. If a part fails, the parts before it
// hold the new values, so dst is then a mixture.
uint32_t copy_key_into(qodccache *c, const qodckey *src, qodckey *dst) {
  if (!same_shape(src, dst)) return push(c->ctx, QODC_TOOLONG);
  for (uint16_t i = 0; i < src->numbva_qodckey; ++i) {
    const uint32_t rc = copy_part(c->ctx, &src->bva_qodckey[i], &dst->bva_qodckey[i]);
    if (rc) return rc;
  }
  if (src->levsize_qodckey && dst->levsize_qodckey)
    std::memcpy(dst->levsize_qodckey, src->levsize_qodckey, 2u * src->numlevsize_qodckey);
  return 0;
}

// Returns its codes without pushing them, having no context to push to. A NULL drops whatever
// length was given.
uint32_t set_part(qodcbva *part, const void *val, uint32_t len, int8_t ind) {
  if (ind == -1) len = 0;
  if (len > part->col_qodcbva->maxlen_qodccol) return QODC_TOOLONG;
  uint32_t n = len;
  if (ind != -1 && len == 0 && part->xovtyp_qodcbva == 2) {
    // A length-prefixed number: its length byte and the number.
    if (!val) return QODC_NOBUF;
    // A prefix of 3 gives n = 4, and all 4 bytes are stored. len_qodcbva stays 0, which is what
    // makes part_value look for the prefix again.
    n = 1u + *static_cast<const uint8_t *>(val);
    if (n - 1 > part->col_qodcbva->maxlen_qodccol) return QODC_TOOLONG;
  }
  if (n) {
    if (!part->val_qodcbva) return QODC_MISSING;
    std::memcpy(part->val_qodcbva, val, n);
  }
  // Set last, so a refused value leaves the part's old length and indicator in place.
  part->len_qodcbva = len;
  part->valnul_qodcbva = ind;
  return 0;
}

}  // namespace qo::datacache

using namespace qo::datacache;

extern "C" {

QO_API uint32_t qodckncpy(qodccache *cache, const qodckey *src, qodckey **out) {
  if (!cache || !out) return 0;
  return copy_key(cache, src, out);
}

QO_API uint32_t qodcfrbv(qoxctx *rctx, qoxctx *ctx, qodcbva *parts, uint16_t count) {
  if (!parts) return 0;
  for (uint16_t k = 0; k < count; ++k) qo::memory::hook_free(rctx, parts[k].val_qodcbva);
  qo::memory::hook_free(ctx, parts);
  return 0;
}

// Only the value 1 frees the key itself; otherwise its contents go and the struct stays with the
// caller.
QO_API uint32_t qodcfrky(qodccache *cache, qodckey *key, uint32_t release) {
  if (!cache || !key) return 0;
  free_key(cache, key, release == 1);
  return 0;
}

QO_API uint32_t qodckcmp(qodccache *cache, const qodckey *key, uint16_t level, uint16_t nparts,
                         const void *flk, int16_t *result) {
  int r = 0;
  // compare sets the result to 0 before it can fail, so after an error the caller sees 0 and must
  // look at the return code to tell it from a match.
  const uint32_t rc = compare(cache, key, level, nparts, static_cast<const uint8_t *>(flk), &r);
  if (result) *result = static_cast<int16_t>(r);
  return rc;
}

QO_API uint32_t qodckcflkval(qodccache *cache, const qodckey *key, uint16_t level, void *out) {
  return pack(cache, key, level, static_cast<uint8_t *>(out));
}

QO_API uint32_t qodckpsflk(const qodckey *key, uint16_t level, uint32_t *size) {
  *size = level_parts(key, level).n ? packed_size(key, level) : 0;
  return 0;
}

// Finds the size from the entry's own descriptors, with the same sum and rounding as packed_size,
// so no key is needed.
QO_API uint32_t qodckszflk(const void *flk, uint16_t n, uint32_t *size) {
  uint64_t sum = 0;
  for (uint16_t j = 0; j < n; ++j) sum += 8 + uint64_t{get32(static_cast<const uint8_t *>(flk), 8u * j)};
  *size = static_cast<uint32_t>((sum + 3) & ~uint64_t{3});
  return 0;
}

QO_API uint32_t qodckcvp(const void *flk, uint16_t j, uint16_t n, const void **out) {
  const auto *p = static_cast<const uint8_t *>(flk);
  // Values have no stored offsets, so the lengths before part j are added up. With n = 2 and
  // lengths 5 and 2, part 1 starts at 16 + 5 = 21.
  uint32_t off = 8u * n;
  for (uint16_t k = 0; k < j; ++k) off += get32(p, 8u * k);
  *out = p + off;
  return 0;
}

QO_API uint32_t qodckgls(qodccache *cache, const qodckey *key, uint16_t level, uint32_t *set) {
  const LevelParts lp = level_parts(key, level);
  if (!key || lp.first >= key->numbva_qodckey) return qo::push(cache->ctx, QODC_MISSING);
  *set = key->bva_qodckey[lp.first].set_qodcbva;
  return 0;
}

// Reports the first differing part in position order, which is the outermost changed level. level
// is written only when changed becomes 1.
QO_API uint32_t qodckcbva(qodccache *cache, const qodcidx *idx, const qodckey *a,
                          const qodckey *b, uint16_t from, uint16_t to, uint32_t *changed,
                          uint16_t *level) {
  *changed = 0;
  if (idx->nlvl_qodcidx < from || to < from) return 0;
  const bool ea = !a || !a->numbva_qodckey, eb = !b || !b->numbva_qodckey;
  if (ea || eb) {
    // A key with parts against one without is a change at the outermost level asked about; two
    // empty keys are no change.
    if (ea != eb) {
      *changed = 1;
      *level = from;
    }
    return 0;
  }
  uint16_t i, j;
  if (!part_range(a, from, to, &i, &j)) return 0;
  // Parts are paired by position, so both keys must list their parts in the same order. Positions
  // that b lacks are not compared.
  for (uint16_t k = i; k <= j && k < b->numbva_qodckey; ++k) {
    const qodcbva *pa = &a->bva_qodckey[k], *pb = &b->bva_qodckey[k];
    Value va, vb;
    if (!part_value(pa, &va) || !part_value(pb, &vb)) return qo::push(cache->ctx, QODC_MISSING);
    if (differ(cache->ctx, pa->xovtyp_qodcbva, va, vb)) {
      *changed = 1;
      *level = pa->level_qodcbva;
      return 0;
    }
  }
  return 0;
}

// Compares the key with what its columns hold now, so it must run after the new row is in the
// column buffers and before the key is refreshed from them.
QO_API uint32_t qodcbcbvcl(qodccache *cache, const qodcidx *idx, const qodckey *key,
                           uint16_t from, uint16_t to, uint32_t *changed, uint16_t *level) {
  *changed = 0;
  if (from >= idx->nlvl_qodcidx || from < idx->base_qodcidx || to < from || !key ||
      !key->numbva_qodckey)
    return 0;
  uint16_t i, j;
  if (!part_range(key, from, to, &i, &j)) return 0;
  for (uint16_t k = i; k <= j; ++k) {
    const qodcbva *p = &key->bva_qodckey[k];
    if (!p->col_qodcbva) return qo::push(cache->ctx, QODC_MISSING);
    Value va, vb;
    if (!part_value(p, &va) || !column_value(p->col_qodcbva, p->xovtyp_qodcbva, &vb))
      return qo::push(cache->ctx, QODC_MISSING);
    if (differ(cache->ctx, p->xovtyp_qodcbva, va, vb)) {
      *changed = 1;
      *level = p->level_qodcbva;
      return 0;
    }
  }
  return 0;
}

// Moves values by position into buffers b already has. Only bytes, length and indicator are
// copied; b keeps its own columns, types and levels. An error part way leaves the earlier parts
// copied.
QO_API uint32_t qodcbbv2bv(qodccache *cache, const qodcidx *idx, const qodckey *a, qodckey *b,
                           uint16_t from, uint16_t to) {
  if (!(idx->base_qodcidx <= from && from <= to && to < idx->nlvl_qodcidx) || !a || !b ||
      !a->numbva_qodckey || !b->numbva_qodckey)
    return 0;
  uint16_t i, j;
  if (!part_range(a, from, to, &i, &j)) return 0;
  for (uint16_t k = i; k <= j && k < b->numbva_qodckey; ++k) {
    const qodcbva *pa = &a->bva_qodckey[k];
    qodcbva *pb = &b->bva_qodckey[k];
    const uint32_t len = pa->len_qodcbva;
    // Checked before value_bytes, because the size of such a number can only be learned from its
    // first byte.
    if (pa->xovtyp_qodcbva == 2 && len == 0 && pa->valnul_qodcbva != -1 && !pa->val_qodcbva)
      return qo::push(cache->ctx, QODC_MISSING);
    const uint32_t n = value_bytes(pa);
    if (n) {
      if (!pa->val_qodcbva || !pb->val_qodcbva) return qo::push(cache->ctx, QODC_MISSING);
      // A length of 0 with bytes to copy means a prefixed number, which may use the extra byte of
      // the buffer: with maxlen 22, n may be 23.
      if (!pb->col_qodcbva || n > pb->col_qodcbva->maxlen_qodccol + (len ? 0u : 1u))
        return qo::push(cache->ctx, QODC_TOOLONG);
      std::memmove(pb->val_qodcbva, pa->val_qodcbva, n);
    }
    pb->valnul_qodcbva = pa->valnul_qodcbva;
    // The length is copied as stored, so a prefixed number keeps its 0 and is still read through
    // its prefix in b.
    pb->len_qodcbva = len;
  }
  return 0;
}

QO_API uint32_t qodxctrmlen(const qodccol *col) {
  return col && (col->type_qodccol == 1 || col->type_qodccol == 8) ? 1 : 0;
}

}  // extern "C"

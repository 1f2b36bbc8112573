// Property lists: reference-counted hash tables from names to values.
//
// Separate chaining: each bucket is a list of entries, newest first, and
// the bucket count is fixed when the table is made (a prime by default, so
// that the multiplicative hash spreads names over all buckets).  A put never
// replaces: a second put of a name hides the first until it is removed.
// The bulk operations cut a text into tokens with the SQL lexer, the
// library's general tokenizer, without keyword lookup.
#include <cstring>

#include "frame/push.h"
#include "memory/hooks.h"
#include "qoel.h"
#include "qok.h"
#include "qoup.h"
#include "qoxmem.h"

namespace qo::containers {
namespace {

constexpr int32_t kDefaultSize = 16;
constexpr int32_t kBucketRoom = 10;

qoupe *entry_at(const qolp *bucket, int32_t i) {
  return reinterpret_cast<qoupe *>(bucket->items_qolp[i]);
}

// The value as callers see it: the pointer, or where the word is kept.
uintptr_t seen_value(const qoupe *e) {
  return e->kind_qoupe == QOUPE_POINTER ? e->value_qoupe
                                        : reinterpret_cast<uintptr_t>(&e->value_qoupe);
}

// The bucket of a name, or -1 with QOUP_HASH pushed when the hash function
// gives none inside the table.
int32_t bucket_of(qoxctx *ctx, const qoupl *l, const char *name) {
  const int32_t b = l->hash_qoupl(ctx, name, l->nbuckets_qoupl);
  if (b < 0 || b >= l->nbuckets_qoupl) {
    qo::push(ctx, QOUP_HASH);
    return -1;
  }
  return b;
}

// Frees an entry that never entered a table: its release function is not
// called, the caller still owns the value.
void discard(qoxctx *ctx, qoupe *e) { qo::memory::hook_free(ctx, e); }

// The bucket comes from the caller's name, so that a null name reaches the
// hash function as null.
uint32_t put(qoxctx *ctx, qoupl *l, const char *name, qoupe *e) {
  if (!e) return qoxercode(ctx);
  const int32_t b = bucket_of(ctx, l, name);
  if (b < 0 || qolpinsert(ctx, l->buckets_qoupl[b], 0, reinterpret_cast<uintptr_t>(e)) != 0) {
    discard(ctx, e);
    return qoxercode(ctx);
  }
  ++l->count_qoupl;
  return 0;
}

// A NUL-terminated copy of token i of a stream, or null.
char *token_copy(qoxctx *ctx, qokos *s, int32_t i) {
  int32_t len = 0;
  char *at = nullptr;
  if (qokonget(ctx, s, i, nullptr, nullptr, &len, &at) != 0 || !at) return nullptr;
  auto *copy =
      static_cast<char *>(qo::memory::hook_alloc(ctx, static_cast<uint32_t>(len) + 1, QOXNM_ALLOC));
  if (!copy) return nullptr;
  std::memcpy(copy, at, static_cast<size_t>(len));
  copy[len] = '\0';
  return copy;
}

// The token stream of a bulk operation's text, or null when the text does
// not lex.
qokos *lex_names(qoxctx *ctx, const char *text) {
  if (!text) return nullptr;
  qokos *s = qokpcreate(ctx, text, 0, 1, nullptr, 0, 0);
  if (s && s->state_qokos == QOK_ERROR) {
    qokpdestroy(ctx, s);
    return nullptr;
  }
  return s;
}

}  // namespace
}  // namespace qo::containers

using qo::containers::entry_at;
using qo::containers::seen_value;

extern "C" {

QO_API int32_t qoupzhash(qoxctx *, const char *name, int32_t nbuckets) {
  if (!name || nbuckets <= 0) return -1;
  // 64 bits before the modulo: the sum cannot overflow for any bucket count.
  int64_t h = 0;
  for (const auto *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
    h = (h * 137 + *p) % nbuckets;
  return static_cast<int32_t>(h);
}

QO_API int32_t qoupzprime(qoxctx *, int32_t n) {
  int64_t m = 2 * static_cast<int64_t>(n) + 1;
  if (m >= INT32_MAX) return INT32_MAX;  // itself a prime
  // Trial division by odd numbers up to the square root decides the same
  // as dividing by every odd number below m / 2 + 1.
  for (;; m += 2) {
    bool prime = true;
    for (int64_t d = 3; d * d <= m; d += 2) {
      if (m % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) return static_cast<int32_t>(m);
  }
}

QO_API qoupl *qouplcreate(qoxctx *ctx, int32_t size, qouphashfn hash) {
  if (size < 1) size = qo::containers::kDefaultSize;
  const int32_t nb = hash ? size : qoupzprime(ctx, size);
  const uint64_t bytes = sizeof(qoupl) + sizeof(qolp *) * static_cast<uint64_t>(nb);
  if (bytes > UINT32_MAX) {
    qo::push(ctx, QOXNM_ALLOC);
    return nullptr;
  }
  auto *l =
      static_cast<qoupl *>(qo::memory::hook_alloc(ctx, static_cast<uint32_t>(bytes), QOXNM_ALLOC));
  if (!l) return nullptr;
  l->hash_qoupl = hash ? hash : qoupzhash;
  l->refs_qoupl = 1;
  l->nbuckets_qoupl = nb;
  l->count_qoupl = 0;
  l->buckets_qoupl = reinterpret_cast<qolp **>(l + 1);
  for (int32_t i = 0; i < nb; ++i) {
    // The list's own result tells whether it was made; an entry already on
    // the error stack says nothing about this call.
    l->buckets_qoupl[i] = qolpcreate(ctx, qo::containers::kBucketRoom, nullptr);
    if (!l->buckets_qoupl[i]) {
      for (int32_t j = i - 1; j >= 0; --j) qolpdestroy(ctx, l->buckets_qoupl[j]);
      qo::memory::hook_free(ctx, l);
      return nullptr;
    }
  }
  return l;
}

QO_API qoupl *qouplcopy(qoxctx *, qoupl *list) {
  if (list) ++list->refs_qoupl;
  return list;
}

QO_API int32_t qoupldestroy(qoxctx *ctx, qoupl *list) {
  if (!list || --list->refs_qoupl > 0) return 0;
  for (int32_t i = 0; i < list->nbuckets_qoupl; ++i) {
    qolp *b = list->buckets_qoupl[i];
    if (!b) continue;
    for (int32_t j = 0; j < b->count_qolp; ++j) qoupedestroy(ctx, entry_at(b, j));
    qolpdestroy(ctx, b);
  }
  qo::memory::hook_free(ctx, list);
  return 0;
}

QO_API uint32_t qouplsput(qoxctx *ctx, qoupl *list, qoupfreefn release, uintptr_t arg,
                          const char *name, uintptr_t value) {
  return qo::containers::put(ctx, list, name,
                             qoupecreate(ctx, name, QOUPE_POINTER, value, 0, release, arg));
}

QO_API uint32_t qouplxput(qoxctx *ctx, qoupl *list, const char *name, uint32_t word) {
  return qo::containers::put(ctx, list, name,
                             qoupecreate(ctx, name, QOUPE_WORD, 0, word, nullptr, 0));
}

QO_API qoupe *qoupzsearch(qoxctx *ctx, qoupl *list, const char *name) {
  const int32_t b = qo::containers::bucket_of(ctx, list, name);
  if (b < 0) return nullptr;
  qolp *bucket = list->buckets_qoupl[b];
  const int32_t i = qoupzentry(ctx, bucket, name);
  return i < 0 ? nullptr : entry_at(bucket, i);
}

QO_API int32_t qoupzentry(qoxctx *ctx, qolp *bucket, const char *name) {
  for (int32_t i = 0; i < bucket->count_qolp; ++i) {
    bucket->cur_qolp = i;
    if (qoisequal(ctx, entry_at(bucket, i)->name_qoupe, name)) return i;
  }
  return -1;
}

QO_API uintptr_t qouplsget(qoxctx *ctx, qoupl *list, const char *name) {
  const qoupe *e = qoupzsearch(ctx, list, name);
  return e ? seen_value(e) : 0;
}

QO_API int32_t qouplxget(qoxctx *ctx, qoupl *list, const char *name, uint32_t *word) {
  const qoupe *e = qoupzsearch(ctx, list, name);
  if (e && word && seen_value(e))
    std::memcpy(word, reinterpret_cast<const void *>(seen_value(e)), 4);
  return 0;
}

QO_API int32_t qouplsexists(qoxctx *ctx, qoupl *list, const char *name) {
  return qoupzsearch(ctx, list, name) ? 1 : 0;
}

QO_API uint32_t qouplsremove(qoxctx *ctx, qoupl *list, const char *name) {
  const int32_t b = qo::containers::bucket_of(ctx, list, name);
  if (b < 0) return qoxercode(ctx);
  qolp *bucket = list->buckets_qoupl[b];
  const int32_t i = qoupzentry(ctx, bucket, name);
  if (i < 0) return 0;
  qoupe *e = entry_at(bucket, i);
  // Off the bucket first: a failure leaves the table as it was.
  if (qolpdelete(ctx, bucket, i) != 0) return qoxercode(ctx);
  --list->count_qoupl;
  if (e->kind_qoupe == QOUPE_POINTER && e->free_qoupe)
    e->free_qoupe(ctx, e->name_qoupe, e->value_qoupe, e->arg_qoupe);
  qo::memory::hook_free(ctx, e);
  return 0;
}

QO_API int32_t qoupliterate(qoxctx *ctx, qoupl *list, qoupiterfn fn, uintptr_t arg) {
  if (!list || !fn) return 0;
  for (int32_t i = 0; i < list->nbuckets_qoupl; ++i) {
    const qolp *b = list->buckets_qoupl[i];
    for (int32_t j = 0; j < b->count_qolp; ++j) {
      const qoupe *e = entry_at(b, j);
      fn(ctx, e->name_qoupe, seen_value(e), arg);
    }
  }
  return 0;
}

QO_API uint8_t qouplequal(qoxctx *ctx, qoupl *a, qoupl *b, qoupcmpfn cmp, uintptr_t arg) {
  if (a->count_qoupl != b->count_qoupl) return 0;
  uint8_t result = 1;
  for (int32_t i = 0; result == 1 && i < a->nbuckets_qoupl; ++i) {
    const qolp *bucket = a->buckets_qoupl[i];
    for (int32_t j = 0; result == 1 && j < bucket->count_qolp; ++j) {
      const qoupe *ea = entry_at(bucket, j);
      const size_t n = std::strlen(ea->name_qoupe);
      auto *name = static_cast<char *>(
          qo::memory::hook_alloc(ctx, static_cast<uint32_t>(n + 1), QOXNM_ALLOC));
      if (!name) return 0;
      std::memcpy(name, ea->name_qoupe, n + 1);
      const qoupe *eb = qoupzsearch(ctx, b, name);
      if (!eb) {
        result = 0;
      } else if (cmp) {
        result = cmp(ctx, name, seen_value(ea), seen_value(eb), arg);
      } else {
        // Without a compare function the stored values must be the same.
        result = ea->kind_qoupe == eb->kind_qoupe && ea->value_qoupe == eb->value_qoupe ? 1 : 0;
      }
      qo::memory::hook_free(ctx, name);
    }
  }
  return result;
}

QO_API uint32_t qoupzbadd(qoxctx *ctx, char **buf, int32_t *size, int32_t *room, char **pos,
                          const char *bytes, int32_t len) {
  if (len < 0) len = 0;
  while (static_cast<int64_t>(len) + 1 > *room) {
    const int32_t step = *size > 0 ? *size : 16;
    if (*size > INT32_MAX - step) return qo::push(ctx, QOXNM_REALLOC);
    *room += step;
    *size += step;
    void *p = qo::memory::hook_realloc(ctx, *buf, static_cast<uint32_t>(*size), QOXNM_REALLOC);
    if (!p) {
      // The buffer is unchanged: undo the bookkeeping with it.
      *room -= step;
      *size -= step;
      return qoxercode(ctx);
    }
    *buf = static_cast<char *>(p);
    *pos = *buf + (*size - *room);
  }
  if (len) std::memcpy(*pos, bytes, static_cast<size_t>(len));
  *pos += len;
  *room -= len;
  **pos = ' ';
  ++*pos;
  --*room;
  return 0;
}

QO_API char *qouplmget(qoxctx *ctx, qoupl *list, const char *text) {
  if (!text) return nullptr;
  const size_t tl = std::strlen(text);
  if (tl > (INT32_MAX - 2) / 2) return nullptr;
  int32_t size = static_cast<int32_t>(2 * tl + 2);
  int32_t room = size;
  char *buf =
      static_cast<char *>(qo::memory::hook_alloc(ctx, static_cast<uint32_t>(size), QOXNM_ALLOC));
  if (!buf) return nullptr;
  char *pos = buf;
  qokos *s = qo::containers::lex_names(ctx, text);
  if (!s) {
    qo::memory::hook_free(ctx, buf);
    return nullptr;
  }
  bool appended = false;
  bool failed = false;
  const int32_t n = qokosgnumtokens(ctx, s);
  for (int32_t i = 0; i < n && !failed; ++i) {
    char *name = qo::containers::token_copy(ctx, s, i);
    if (!name) {
      failed = true;
      break;
    }
    const auto *value = reinterpret_cast<const char *>(qouplsget(ctx, list, name));
    if (value) {
      failed = qoupzbadd(ctx, &buf, &size, &room, &pos, name,
                         static_cast<int32_t>(std::strlen(name))) != 0 ||
               qoupzbadd(ctx, &buf, &size, &room, &pos, value,
                         static_cast<int32_t>(std::strlen(value))) != 0;
      appended = true;
    }
    qo::memory::hook_free(ctx, name);
  }
  qokpdestroy(ctx, s);
  if (failed || !appended) {
    qo::memory::hook_free(ctx, buf);
    return nullptr;
  }
  const int32_t used = size - room;
  buf[used - 1] = '\0';
  // A shrink that fails leaves the larger block, which is just as good.
  if (void *p =
          qo::memory::hook_realloc(ctx, buf, static_cast<uint32_t>(used), qo::memory::kNoCode))
    buf = static_cast<char *>(p);
  return buf;
}

QO_API int32_t qouplmput(qoxctx *ctx, qoupl *list, const char *text) {
  qokos *s = qo::containers::lex_names(ctx, text);
  if (!s) return 0;
  const int32_t n = qokosgnumtokens(ctx, s);
  for (int32_t i = 0; i < n; ++i) {
    char *name = qo::containers::token_copy(ctx, s, i);
    if (!name) {
      qokpdestroy(ctx, s);
      return i;
    }
    if (i + 1 < n) {
      char *value = qo::containers::token_copy(ctx, s, i + 1);
      if (!value ||
          qouplsput(ctx, list, qoupefree, 0, name, reinterpret_cast<uintptr_t>(value)) != 0) {
        qo::memory::hook_free(ctx, value);
        qo::memory::hook_free(ctx, name);
        qokpdestroy(ctx, s);
        return i;
      }
    }
    qo::memory::hook_free(ctx, name);
  }
  qokpdestroy(ctx, s);
  return n;
}

QO_API int32_t qouplmremove(qoxctx *ctx, qoupl *list, const char *text) {
  qokos *s = qo::containers::lex_names(ctx, text);
  if (!s) return 0;
  int32_t removed = 0;
  const int32_t n = qokosgnumtokens(ctx, s);
  for (int32_t i = 0; i < n; ++i) {
    char *name = qo::containers::token_copy(ctx, s, i);
    if (!name) break;
    if (qouplsexists(ctx, list, name)) {
      if (qouplsremove(ctx, list, name) != 0) {
        qo::memory::hook_free(ctx, name);
        break;
      }
      ++removed;
    }
    qo::memory::hook_free(ctx, name);
  }
  qokpdestroy(ctx, s);
  return removed;
}

QO_API qoupe *qoupecreate(qoxctx *ctx, const char *name, int32_t kind, uintptr_t pointer,
                          uint32_t word, qoupfreefn release, uintptr_t arg) {
  if (!name) name = "";
  const size_t n = std::strlen(name);
  const uint64_t bytes = offsetof(qoupe, name_qoupe) + static_cast<uint64_t>(n) + 1;
  // A put reports the newest code when the entry cannot be made, so the
  // failure must leave one even when the caller's hook pushes nothing;
  // otherwise the put would read as a success that stored nothing.
  if (bytes > UINT32_MAX) {
    qo::push(ctx, QOXNM_ALLOC);
    return nullptr;
  }
  auto *e =
      static_cast<qoupe *>(qo::memory::hook_alloc(ctx, static_cast<uint32_t>(bytes), QOXNM_ALLOC));
  if (!e) return nullptr;
  e->kind_qoupe = kind == QOUPE_POINTER ? QOUPE_POINTER : QOUPE_WORD;
  e->value_qoupe = 0;
  if (kind == QOUPE_POINTER)
    e->value_qoupe = pointer;
  else
    std::memcpy(&e->value_qoupe, &word, sizeof word);  // read back where callers look
  e->free_qoupe = release;
  e->arg_qoupe = arg;
  std::memcpy(e->name_qoupe, name, n + 1);
  return e;
}

QO_API int32_t qoupedestroy(qoxctx *ctx, qoupe *entry) {
  if (!entry) return 0;
  if (entry->free_qoupe)
    entry->free_qoupe(ctx, entry->name_qoupe, seen_value(entry), entry->arg_qoupe);
  qo::memory::hook_free(ctx, entry);
  return 0;
}

QO_API int32_t qoupeget(qoxctx *, qoupe *entry, const char **name, uintptr_t *value,
                        qoupfreefn *release) {
  if (name) *name = entry->name_qoupe;
  if (value) *value = seen_value(entry);
  if (release) *release = entry->free_qoupe;
  return 0;
}

QO_API const char *qoupegname(qoxctx *ctx, qoupe *entry) {
  const char *name = nullptr;
  qoupeget(ctx, entry, &name, nullptr, nullptr);
  return name;
}

QO_API uintptr_t qoupegvalue(qoxctx *ctx, qoupe *entry) {
  uintptr_t value = 0;
  qoupeget(ctx, entry, nullptr, &value, nullptr);
  return value;
}

QO_API qoupfreefn qoupegfreefun(qoxctx *ctx, qoupe *entry) {
  qoupfreefn release = nullptr;
  qoupeget(ctx, entry, nullptr, nullptr, &release);
  return release;
}

QO_API int32_t qoupefree(qoxctx *ctx, const char *, uintptr_t value, uintptr_t) {
  qo::memory::hook_free(ctx, reinterpret_cast<void *>(value));
  return 0;
}

}  // extern "C"

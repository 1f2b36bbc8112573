// Texts, entries and comparisons shared by the preference operations, and
// the release of a whole record.
//
// Every text is dereferenced only for as long as one comparison or copy
// needs it, so the caller's relocatable memory may move it between calls;
// the entries themselves stay locked, as their addresses are the items of
// the record's lists.
#include <algorithm>
#include <cstring>

#include "memory/hooks.h"
#include "platform/nls.h"
#include "prefs/prefs_internal.h"
#include "qok.h"

namespace qo::prefs {

using memory::kNoCode;

TextRef::TextRef(qoxctx *ctx, uintptr_t h) : ctx_(ctx), h_(h), p_(nullptr) {
  if (h) p_ = static_cast<char *>(ctx->rbegderef_qoxctx(ctx, h));
}

TextRef::~TextRef() {
  if (p_) ctx_->rendderef_qoxctx(ctx_, h_);
}

uintptr_t new_text(qoxctx *ctx, const char *s, size_t n) {
  if (n >= UINT32_MAX) return 0;
  const uintptr_t h = memory::hook_ralloc(ctx, static_cast<uint32_t>(n + 1), kNoCode);
  if (!h) return 0;
  {
    TextRef t(ctx, h);
    if (t.get()) {
      if (n) std::memcpy(t.get(), s, n);
      t.get()[n] = '\0';
      return h;
    }
  }
  memory::hook_rfree(ctx, h);
  return 0;
}

bool append_text(qoxctx *ctx, uintptr_t *h, size_t *len, const char *s, size_t n) {
  if (!*h) {
    const uintptr_t t = new_text(ctx, s, n);
    if (!t) return false;
    *h = t;
    *len = n;
    return true;
  }
  if (n == 0) return true;
  // The new length and its NUL must fit the hooks' 32-bit sizes.
  if (*len >= UINT32_MAX - 1 || n >= UINT32_MAX - 1 - *len) return false;
  const uintptr_t moved =
      memory::hook_rrealloc(ctx, *h, static_cast<uint32_t>(*len + n + 1), kNoCode);
  if (!moved) return false;
  *h = moved;
  TextRef t(ctx, moved);
  if (!t.get()) {
    // The block grew but cannot be written: keep the old text, terminated
    // where it was (the extra room is harmless).
    return false;
  }
  std::memcpy(t.get() + *len, s, n);
  t.get()[*len + n] = '\0';
  *len += n;
  return true;
}

void free_values(qoxctx *ctx, qolp *values) {
  if (!values) return;
  for (int32_t i = values->count_qolp; i-- > 0;) memory::hook_rfree(ctx, values->items_qolp[i]);
  qolpdestroy(ctx, values);
}

qopent *new_entry(qoxctx *ctx, uintptr_t pfx, uintptr_t key, qolp *values) {
  const uintptr_t h = memory::hook_ralloc(ctx, sizeof(Entry), kNoCode);
  if (!h) return nullptr;
  auto *e = static_cast<Entry *>(ctx->rlock_qoxctx(ctx, h));
  if (!e) {
    memory::hook_rfree(ctx, h);
    return nullptr;
  }
  e->pub.pfx_qopent = pfx;
  e->pub.key_qopent = key;
  e->pub.vals_qopent = values;
  e->self = h;
  return &e->pub;
}

void free_entry(qoxctx *ctx, qopent *pub) {
  if (!pub) return;
  Entry *e = reinterpret_cast<Entry *>(pub);
  free_values(ctx, e->pub.vals_qopent);
  memory::hook_rfree(ctx, e->pub.pfx_qopent);
  memory::hook_rfree(ctx, e->pub.key_qopent);
  const uintptr_t self = e->self;
  ctx->runlock_qoxctx(ctx, self);
  memory::hook_rfree(ctx, self);
}

namespace {

int32_t compare_texts(qoxctx *ctx, const char *a, const char *b) {
  const int32_t c = nls_strcmp(a, b, ctx->charset_qoxctx);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

Compare *state_of(uintptr_t user) { return reinterpret_cast<Compare *>(user); }

}  // namespace

int32_t compare_key(qoxctx *ctx, uintptr_t key, uintptr_t entry, uintptr_t user) {
  TextRef k(ctx, entry_of(entry)->pub.key_qopent);
  if (!k.get()) {
    state_of(user)->failed = true;
    return 0;
  }
  return compare_texts(ctx, reinterpret_cast<const char *>(key), k.get());
}

int32_t compare_values(qoxctx *ctx, uintptr_t a, uintptr_t b, uintptr_t user) {
  TextRef va(ctx, a);
  TextRef vb(ctx, b);
  if (!va.get() || !vb.get()) {
    state_of(user)->failed = true;
    return 0;
  }
  return compare_texts(ctx, va.get(), vb.get());
}

bool sort_entries(qoxctx *ctx, qolp *list) {
  // Each key is dereferenced once for the whole sort rather than twice per
  // comparison, and a list already in order (as the writer leaves a file)
  // is only checked.
  const int32_t n = list->count_qolp;
  if (n < 2) return true;
  struct Item {
    const char *key;
    uintptr_t entry;
  };
  memory::HookVec<Item> items(ctx, kNoCode);
  if (!items.resize(static_cast<uint64_t>(n))) return false;
  uint32_t held = 0;
  bool ok = true;
  for (; held < static_cast<uint32_t>(n); ++held) {
    const uintptr_t e = list->items_qolp[held];
    const auto *k =
        static_cast<const char *>(ctx->rbegderef_qoxctx(ctx, entry_of(e)->pub.key_qopent));
    if (!k) {
      ok = false;
      break;
    }
    items[held] = {k, e};
  }
  if (ok) {
    const nlscs *cs = ctx->charset_qoxctx;
    auto less = [cs](const Item &a, const Item &b) { return nls_strcmp(a.key, b.key, cs) < 0; };
    if (!std::is_sorted(items.begin(), items.end(), less)) {
      std::sort(items.begin(), items.end(), less);
      for (uint32_t i = 0; i < held; ++i) list->items_qolp[i] = items[i].entry;
    }
  }
  for (uint32_t i = 0; i < held; ++i)
    ctx->rendderef_qoxctx(ctx, entry_of(items[i].entry)->pub.key_qopent);
  return ok;
}

int32_t search(qoxctx *ctx, qolp *list, const char *key, int32_t *pos) {
  Compare cmp;
  const int32_t cursor = list->cur_qolp;
  const int32_t found = qolpsearch(ctx, list, reinterpret_cast<uintptr_t>(key), compare_key,
                                   reinterpret_cast<uintptr_t>(&cmp), 0, pos);
  list->cur_qolp = cursor;  // a search is a question, not a move
  return cmp.failed ? -1 : found;
}

namespace {

// Counts the tokens of a text lexed as a name would be read from a file.
struct WordProbe {
  int32_t tokens = 0;
  int32_t type = 0;
  int32_t len = 0;
};

uint8_t probe_token(uintptr_t word, const char *, int32_t len, int32_t type, int32_t *) {
  auto *p = reinterpret_cast<WordProbe *>(word);
  if (p->tokens++ == 0) {
    p->type = type;
    p->len = len;
  }
  return 3;
}

}  // namespace

int32_t is_word(qoxctx *ctx, const char *text) {
  // The reader decides what a name is; asking its lexer keeps the two from
  // drifting apart, whatever the character set.
  if (!text || !*text) return 0;
  WordProbe p;
  qokos *s = qokpcreate(ctx, text, 1, 1, probe_token, reinterpret_cast<uintptr_t>(&p), 0);
  if (!s) return -1;
  const bool word = s->state_qokos == QOK_OUTSIDE && p.tokens == 1 && p.type == QOK_T_WORD &&
                    static_cast<size_t>(p.len) == std::strlen(text);
  qokpdestroy(ctx, s);
  return word ? 1 : 0;
}

bool is_product(qoxctx *ctx, const char *prod, const char *text, size_t n) {
  if (!prod || std::strlen(prod) != n) return false;
  return nls_strncmp(prod, text, static_cast<int32_t>(n), ctx->charset_qoxctx) == 0;
}

}  // namespace qo::prefs

extern "C" {

QO_API int32_t qopclose(qopprefs *p) {
  if (!p) return 0;
  qoxctx *ctx = p->ctx_qopprefs;
  qolp *lists[] = {p->uown_qopprefs, p->uplain_qopprefs, p->gown_qopprefs, p->gplain_qopprefs,
                   p->uother_qopprefs};
  for (qolp *l : lists) {
    if (!l) continue;  // a record left half-built by a failed open
    for (int32_t i = l->count_qolp; i-- > 0;)
      qo::prefs::free_entry(ctx, reinterpret_cast<qopent *>(l->items_qolp[i]));
    qolpdestroy(ctx, l);
  }
  const uintptr_t self = p->self_qopprefs;
  ctx->runlock_qoxctx(ctx, self);
  qo::memory::hook_rfree(ctx, self);
  return 0;
}

QO_API int32_t qoperrlin(qopprefs *p, uint16_t flags) {
  if (!p) return 0;
  if (flags & (QOP_USYNTAX | QOP_USER)) return p->uerr_qopprefs;
  if (flags & (QOP_GSYNTAX | QOP_GLOBAL)) return p->gerr_qopprefs;
  return 0;
}

}  // extern "C"

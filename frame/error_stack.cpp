// The error stack of a context.
//
// The context holds a stack of error stacks; the last one is current and
// every operation works on it.  Each stack keeps at most error-stack-size
// entries and drops its oldest one to make room, so the newest failures
// always survive.  Saving pushes a fresh empty stack (for a nested piece of
// work), restoring discards it.
//
// All memory here comes from the bootstrap allocator and the C library, not
// from the context's hooks: a failing hook must still be reportable.
#include <cstdio>
#include <cstring>

#include "frame/ids.h"
#include "platform/os.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxid.h"
#include "qoxmem.h"


namespace {

constexpr int32_t kDefaultSize = 5;
constexpr int32_t kInitialStacks = 10;

qoxerstk *current(qoxctx *ctx) { return ctx->erstacks_qoxctx[ctx->erdepth_qoxctx - 1]; }

void free_entry(qoxerent &e) {
  for (int32_t i = 0; i < e.nargs_qoxerent; ++i) qoxbmfree(e.args_qoxerent[i]);
  qoxbmfree(e.args_qoxerent);
  e.args_qoxerent = nullptr;
  e.nargs_qoxerent = 0;
  e.code_qoxerent = 0;
}

qoxerstk *new_stack(int32_t size) {
  auto *s = static_cast<qoxerstk *>(qoxbmalloc(sizeof(qoxerstk)));
  if (!s) return nullptr;
  s->ents_qoxerstk =
      static_cast<qoxerent *>(qoxbmalloc(static_cast<uint32_t>(sizeof(qoxerent) * size)));
  if (!s->ents_qoxerstk) {
    qoxbmfree(s);
    return nullptr;
  }
  return s;
}

void free_stack(qoxerstk *s) {
  for (int32_t i = 0; i < s->count_qoxerstk; ++i) free_entry(s->ents_qoxerstk[i]);
  qoxbmfree(s->ents_qoxerstk);
  qoxbmfree(s);
}

char *copy_text(const char *text) {
  if (!text) text = "(null)";
  const size_t n = std::strlen(text);
  auto *copy = static_cast<char *>(qoxbmalloc(static_cast<uint32_t>(n + 1)));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

// Appends as much of text as fits before the buffer's last byte; returns
// false when it did not fit whole.
bool append_piece(char *buf, int32_t size, int32_t &used, const char *text) {
  const size_t n = std::strlen(text);
  const size_t room = static_cast<size_t>(size - 1 - used);
  const size_t take = n < room ? n : room;
  std::memcpy(buf + used, text, take);
  used += static_cast<int32_t>(take);
  buf[used] = '\0';
  return take == n;
}

}  // namespace

extern "C" {

QO_API uint32_t qoxerinit(qoxctx *ctx, const qoxattr *attr) {
  const uint32_t mask = attr ? attr->mask_qoxattr : 0;
  int32_t size = (mask & QOXATTR_ERSIZE) ? attr->ersize_qoxattr : kDefaultSize;
  // A stack must hold at least the entry being pushed.
  if (size < 1) size = 1;
  auto **stacks =
      static_cast<qoxerstk **>(qoxbmalloc(sizeof(qoxerstk *) * kInitialStacks));
  if (!stacks) return QOXER_INIT;
  qoxerstk *first = new_stack(size);
  if (!first) {
    qoxbmfree(stacks);
    return QOXER_INIT;
  }
  stacks[0] = first;
  ctx->ersize_qoxctx = size;
  ctx->erdepth_qoxctx = 1;
  ctx->ercap_qoxctx = kInitialStacks;
  ctx->erstacks_qoxctx = stacks;
  ctx->erfmt_qoxctx = (mask & QOXATTR_ERFMT) ? attr->erfmt_qoxattr : qoxerdformat;
  return 0;
}

QO_API void qoxerdestroy(qoxctx *ctx) {
  if (!ctx->erstacks_qoxctx) return;
  for (int32_t i = 0; i < ctx->erdepth_qoxctx; ++i) free_stack(ctx->erstacks_qoxctx[i]);
  qoxbmfree(ctx->erstacks_qoxctx);
  ctx->erstacks_qoxctx = nullptr;
  ctx->erdepth_qoxctx = 0;
  ctx->ercap_qoxctx = 0;
}

QO_API void qoxerpush(qoxctx *ctx, uint32_t code, int32_t nargs, const char *const *args) {
  qoxerstk *s = current(ctx);
  if (s->count_qoxerstk >= ctx->ersize_qoxctx) {
    free_entry(s->ents_qoxerstk[0]);
    std::memmove(s->ents_qoxerstk, s->ents_qoxerstk + 1,
                 sizeof(qoxerent) * static_cast<size_t>(s->count_qoxerstk - 1));
    --s->count_qoxerstk;
  }
  qoxerent &e = s->ents_qoxerstk[s->count_qoxerstk];
  e.code_qoxerent = code;
  e.nargs_qoxerent = 0;
  e.args_qoxerent = nullptr;
  if (nargs > 0 && args) {
    e.args_qoxerent =
        static_cast<char **>(qoxbmalloc(static_cast<uint32_t>(sizeof(char *) * nargs)));
    if (e.args_qoxerent) {
      for (int32_t i = 0; i < nargs; ++i) {
        char *copy = copy_text(args[i]);
        if (!copy) break;  // keep the arguments copied so far
        e.args_qoxerent[e.nargs_qoxerent++] = copy;
      }
    }
  }
  ++s->count_qoxerstk;
}

QO_API void qoxer0push(qoxctx *ctx, uint32_t code) { qoxerpush(ctx, code, 0, nullptr); }

QO_API void qoxer1push(qoxctx *ctx, uint32_t code, const char *a1) {
  const char *args[] = {a1};
  qoxerpush(ctx, code, 1, args);
}

QO_API void qoxer2push(qoxctx *ctx, uint32_t code, const char *a1, const char *a2) {
  const char *args[] = {a1, a2};
  qoxerpush(ctx, code, 2, args);
}

QO_API void qoxer3push(qoxctx *ctx, uint32_t code, const char *a1, const char *a2,
                       const char *a3) {
  const char *args[] = {a1, a2, a3};
  qoxerpush(ctx, code, 3, args);
}

QO_API void qoxer4push(qoxctx *ctx, uint32_t code, const char *a1, const char *a2,
                       const char *a3, const char *a4) {
  const char *args[] = {a1, a2, a3, a4};
  qoxerpush(ctx, code, 4, args);
}

QO_API void qoxerset(qoxctx *ctx, uint32_t code, int32_t nargs, const char *const *args) {
  qoxerclear(ctx);
  qoxerpush(ctx, code, nargs, args);
}

QO_API void qoxerpop(qoxctx *ctx) {
  qoxerstk *s = current(ctx);
  if (s->count_qoxerstk == 0) return;
  free_entry(s->ents_qoxerstk[--s->count_qoxerstk]);
}

QO_API void qoxerclear(qoxctx *ctx) {
  qoxerstk *s = current(ctx);
  for (int32_t i = 0; i < s->count_qoxerstk; ++i) free_entry(s->ents_qoxerstk[i]);
  s->count_qoxerstk = 0;
}

QO_API int32_t qoxernerrors(qoxctx *ctx) { return current(ctx)->count_qoxerstk; }

QO_API const qoxerent *qoxerget(qoxctx *ctx, int32_t index) {
  qoxerstk *s = current(ctx);
  if (s->count_qoxerstk == 0) return nullptr;
  if (index < 0 || index >= s->count_qoxerstk) index = s->count_qoxerstk - 1;
  return &s->ents_qoxerstk[index];
}

QO_API uint32_t qoxercode(qoxctx *ctx) {
  qoxerstk *s = current(ctx);
  return s->count_qoxerstk ? s->ents_qoxerstk[s->count_qoxerstk - 1].code_qoxerent : 0;
}

QO_API void qoxeriterate(qoxctx *ctx, qoxeriterfn fn, uintptr_t user) {
  qoxerstk *s = current(ctx);
  for (int32_t i = s->count_qoxerstk - 1; i >= 0; --i) fn(ctx, &s->ents_qoxerstk[i], user);
}

QO_API int32_t qoxerformat(qoxctx *ctx, const qoxerent *ent, char *buf, int32_t size,
                           int32_t *truncated) {
  return ctx->erfmt_qoxctx(ctx, ent, buf, size, truncated);
}

QO_API int32_t qoxerdformat(qoxctx *, const qoxerent *ent, char *buf, int32_t size,
                            int32_t *truncated) {
  int32_t cut = 0;
  if (size < 10 || !buf || !ent) {
    if (truncated) *truncated = 1;
    return 0;
  }
  char letters[6] = {};
  const uint32_t number = qoxiddecode(ent->code_qoxerent, letters);
  // The head, five letters, a blank and at most three digits, always fits
  // in the ten bytes guaranteed above.
  int32_t used = std::snprintf(buf, static_cast<size_t>(size), "%s %u", letters, number);
  for (int32_t i = 0; i < ent->nargs_qoxerent && !cut; ++i) {
    if (!append_piece(buf, size, used, i == 0 ? "  " : ", ") ||
        !append_piece(buf, size, used, ent->args_qoxerent[i])) {
      cut = 1;
    }
  }
  if (truncated) *truncated = cut;
  return cut ? size : used + 1;
}

QO_API uint32_t qoxersavestack(qoxctx *ctx) {
  // Make the new stack first, so that a failure leaves everything as it was.
  qoxerstk *fresh = new_stack(ctx->ersize_qoxctx);
  if (!fresh) {
    qoxer0push(ctx, QOXER_SAVE);
    return QOXER_SAVE;
  }
  if (ctx->erdepth_qoxctx == ctx->ercap_qoxctx) {
    const int32_t cap = ctx->ercap_qoxctx * 2;
    void *grown =
        os_realloc(ctx->erstacks_qoxctx, sizeof(qoxerstk *) * static_cast<size_t>(cap));
    if (!grown) {
      free_stack(fresh);
      qoxer0push(ctx, QOXER_SAVE);
      return QOXER_SAVE;
    }
    ctx->erstacks_qoxctx = static_cast<qoxerstk **>(grown);
    ctx->ercap_qoxctx = cap;
  }
  ctx->erstacks_qoxctx[ctx->erdepth_qoxctx++] = fresh;
  return 0;
}

QO_API uint32_t qoxerrestorestack(qoxctx *ctx) {
  if (ctx->erdepth_qoxctx <= 1) {
    qoxer0push(ctx, QOXER_RESTORE);
    return QOXER_RESTORE;
  }
  free_stack(current(ctx));
  ctx->erstacks_qoxctx[--ctx->erdepth_qoxctx] = nullptr;
  return 0;
}

}  // extern "C"

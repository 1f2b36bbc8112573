// Status objects and their routing: how the library's messages and yes/no
// questions reach a user.
//
// A status object is a pair of callbacks and a user word; a context keeps at
// most one in its property registry and routes every message and question
// to it, or to the defaults over the context's standard streams when none is
// registered.  The registration has no destructor: the object belongs to the
// caller.  So that a message never calls freed memory, destroying the
// registered object also removes the registration, and a null object or a
// null callback falls back to the defaults instead of being called.
//
// Texts are data everywhere here: they are written with sqobsput and handed
// to callbacks as they are, never used as a format.
#include <cstring>

#include "frame/ids.h"
#include "memory/hooks.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxmem.h"
#include "qoxpr.h"
#include "qoxst.h"
#include "sqob.h"

namespace qo::frame {
namespace {

static_assert(QOXIO_KEY == ids::encode("qoxio", 0), "the routing's property key");

// The longest answer qoxstdconfirm reads: 19 characters and the NUL.
constexpr int32_t kAnswerSize = 20;
// Room for the formatted entry in a line of qoxioperrors: the line less
// "ERROR: " (7 bytes) and the newline.
constexpr char kErrorPrefix[] = "ERROR: ";
constexpr int32_t kPrefixLen = sizeof kErrorPrefix - 1;
constexpr int32_t kEntryRoom = QOXIO_LINE - kPrefixLen - 1;
static_assert(kEntryRoom == 73, "72 characters of an entry and its NUL");

qoxst *registered(qoxctx *ctx) { return reinterpret_cast<qoxst *>(qoxprget(ctx, QOXIO_KEY)); }

// A standard stream that could not be made is null; the defaults then show
// nothing rather than push a stream error for every message.
void write_out(qoxctx *ctx, const char *text) {
  if (text && *text && ctx->stdout_qoxctx) sqobsput(ctx, ctx->stdout_qoxctx, text);
}

// Builds the line of one entry into line (QOXIO_LINE bytes) and returns it.
// The formatter gets exactly its 73 bytes; one that does not terminate its
// text is cut at the end of them all the same.
const char *error_line(qoxctx *ctx, const qoxerent *ent, char (&line)[QOXIO_LINE]) {
  std::memcpy(line, kErrorPrefix, kPrefixLen);
  char *text = line + kPrefixLen;
  text[0] = '\0';
  int32_t truncated = 0;
  qoxerformat(ctx, ent, text, kEntryRoom, &truncated);
  text[kEntryRoom - 1] = '\0';
  const size_t n = std::strlen(text);
  text[n] = '\n';
  text[n + 1] = '\0';
  return line;
}

}  // namespace
}  // namespace qo::frame

extern "C" {

QO_API qoxst *qoxstcreate(qoxctx *ctx, const qoxstattr *attr) {
  auto *st = qo::memory::hook_new<qoxst>(ctx, QOXNM_ALLOC);
  if (!st) return nullptr;
  const uint32_t mask = attr ? attr->mask_qoxstattr : 0;
  st->msg_qoxst = (mask & QOXSTATTR_MSG) ? attr->msg_qoxstattr : qoxstdmessage;
  st->cfm_qoxst = (mask & QOXSTATTR_CFM) ? attr->cfm_qoxstattr : qoxstdconfirm;
  st->user_qoxst = (mask & QOXSTATTR_USER) ? attr->user_qoxstattr : 0;
  return st;
}

QO_API uint32_t qoxstdestroy(qoxctx *ctx, qoxst *st) {
  if (st) {
    if (qo::frame::registered(ctx) == st) qoxprremove(ctx, QOXIO_KEY);
    qo::memory::hook_free(ctx, st);
  }
  return qoxercode(ctx);
}

QO_API uint32_t qoxstset(qoxctx *, qoxst *st, const qoxstattr *attr) {
  if (!st || !attr) return 0;
  const uint32_t mask = attr->mask_qoxstattr;
  if (mask & QOXSTATTR_MSG) st->msg_qoxst = attr->msg_qoxstattr;
  if (mask & QOXSTATTR_CFM) st->cfm_qoxst = attr->cfm_qoxstattr;
  if (mask & QOXSTATTR_USER) st->user_qoxst = attr->user_qoxstattr;
  return 0;
}

QO_API uint32_t qoxstget(qoxctx *, qoxst *st, qoxstattr *attr) {
  if (!st || !attr) return 0;
  const uint32_t mask = attr->mask_qoxstattr;
  if (mask & QOXSTATTR_MSG) attr->msg_qoxstattr = st->msg_qoxst;
  if (mask & QOXSTATTR_CFM) attr->cfm_qoxstattr = st->cfm_qoxst;
  if (mask & QOXSTATTR_USER) attr->user_qoxstattr = st->user_qoxst;
  return 0;
}

QO_API int32_t qoxstmessage(qoxctx *ctx, qoxst *st, const char *text) {
  const qoxstfn fn = st && st->msg_qoxst ? st->msg_qoxst : qoxstdmessage;
  return fn(ctx, st, text);
}

QO_API int32_t qoxstconfirm(qoxctx *ctx, qoxst *st, const char *text) {
  const qoxstfn fn = st && st->cfm_qoxst ? st->cfm_qoxst : qoxstdconfirm;
  return fn(ctx, st, text);
}

QO_API int32_t qoxstdmessage(qoxctx *ctx, qoxst *, const char *text) {
  qo::frame::write_out(ctx, text);
  sqobflush(ctx, ctx->stdout_qoxctx);
  return 0;
}

QO_API int32_t qoxstdconfirm(qoxctx *ctx, qoxst *, const char *text) {
  qo::frame::write_out(ctx, text);
  qo::frame::write_out(ctx, " [y/n]: ");
  sqobflush(ctx, ctx->stdout_qoxctx);
  // The answer starts empty: an inert stream, the end of the input or a
  // failed read all leave it so, and an empty answer is no.
  char answer[qo::frame::kAnswerSize] = {};
  if (!ctx->stdin_qoxctx || sqobsget(ctx, ctx->stdin_qoxctx, answer, qo::frame::kAnswerSize) != 0)
    return 0;
  return answer[0] == 'y' || answer[0] == 'Y' ? 1 : 0;
}

QO_API uint32_t qoxioset(qoxctx *ctx, const qoxioattr *attr) {
  if (!attr || !(attr->mask_qoxioattr & QOXIOATTR_ST)) return 0;
  if (!attr->st_qoxioattr) {
    qoxprremove(ctx, QOXIO_KEY);
    return 0;
  }
  if (qoxprset(ctx, QOXIO_KEY, reinterpret_cast<uintptr_t>(attr->st_qoxioattr), nullptr) != 0)
    return qoxercode(ctx);
  return 0;
}

QO_API uint32_t qoxioget(qoxctx *ctx, qoxioattr *attr) {
  if (attr && (attr->mask_qoxioattr & QOXIOATTR_ST))
    attr->st_qoxioattr = qo::frame::registered(ctx);
  return qoxercode(ctx);
}

QO_API int32_t qoxiomessage(qoxctx *ctx, const char *text) {
  return qoxstmessage(ctx, qo::frame::registered(ctx), text);
}

QO_API int32_t qoxioconfirm(qoxctx *ctx, const char *text) {
  return qoxstconfirm(ctx, qo::frame::registered(ctx), text);
}

QO_API void qoxioperrors(qoxctx *ctx, int32_t clear) {
  // The count is taken once: a callback that pushes errors adds entries
  // that are not shown, and one that pops or clears ends the walk early.
  // Each entry is fetched only after the previous callback has returned,
  // since a push may drop or move the entries of a full stack.
  const int32_t count = qoxernerrors(ctx);
  for (int32_t i = 0; i < count && i < qoxernerrors(ctx); ++i) {
    char line[QOXIO_LINE];
    qoxiomessage(ctx, qo::frame::error_line(ctx, qoxerget(ctx, i), line));
  }
  if (clear && count > 0) qoxerclear(ctx);
}

}  // extern "C"

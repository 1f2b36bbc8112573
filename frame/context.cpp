// The library context: creation, destruction, attributes and the trap.
//
// A context is made complete or not at all.  Its record, the error stack,
// the allocation logs, the property registry, the trap block and the core
// services area come from the bootstrap allocator; when any of them cannot
// be had, everything made so far is undone in reverse order and creation
// returns null (there is no error stack yet to report on).  The national-
// language state and the three standard streams are set up without checks:
// a stream that could not be made stays null and fails every operation.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory/small_blocks.h"
#include "platform/core.h"
#include "platform/dbclient.h"
#include "platform/nls.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxmem.h"
#include "qoxpr.h"
#include "sqob.h"

namespace {

constexpr char kVersion[] = QOX_VERSION;
constexpr int32_t kTextArea = 256;

void free_core(qoxctx *ctx) {
  if (ctx->corearea_qoxctx) qoxbmfree(ctx->corearea_qoxctx);
  if (ctx->trapblk_qoxctx) qoxbmfree(ctx->trapblk_qoxctx);
  ctx->corearea_qoxctx = nullptr;
  ctx->trapblk_qoxctx = nullptr;
}

sqobstream *make_std_stream(qoxctx *ctx, int32_t number) {
  sqobattr attr = {SQOBATTR_STD, 0, 0, number};
  return sqobcreate(ctx, nullptr, &attr);
}

}  // namespace

extern "C" {

QO_API qoxctx *qoxcreate(const qoxattr *attr) {
  static const qoxattr kDefaults = {};
  if (!attr) attr = &kDefaults;
  const uintptr_t nls = nls_open(0, 0);

  auto *block =
      static_cast<qo::memory::ContextBlock *>(qoxbmalloc(sizeof(qo::memory::ContextBlock)));
  if (!block) return nullptr;
  qoxctx *ctx = &block->ctx;
  int32_t status = 0;
  const void *lang = nullptr;
  qoxnminit(ctx, attr);
  qoxrminit(ctx, attr);
  if (qoxerinit(ctx, attr) != 0) goto fail_record;
  if (qoxmlinit(ctx) != 0) goto fail_error_stack;
  if (qoxprinit(ctx) != 0) goto fail_logs;

  lang = nls_language(nls, 1, &status);
  nls_env_init(&ctx->nlsenv_qoxctx, lang, 0, 0);
  ctx->charset_qoxctx = nls_charset_init(&ctx->csbuf_qoxctx, &ctx->nlsenv_qoxctx);
  ctx->scratchsz_qoxctx = 0;

  ctx->trapblk_qoxctx = static_cast<qoxtrapblk *>(qoxbmalloc(sizeof(qoxtrapblk)));
  ctx->corearea_qoxctx = qoxbmalloc(sizeof(core_area));
  if (!ctx->trapblk_qoxctx || !ctx->corearea_qoxctx) goto fail_core;
  ctx->trapblk_qoxctx->ctx_qoxtrapblk = ctx;
  core_context_init(ctx->corearea_qoxctx, ctx->charset_qoxctx, qoxtrap, ctx->trapblk_qoxctx);

  ctx->msghdl_qoxctx = (attr->mask_qoxattr & QOXATTR_MSGHDL) ? attr->msghdl_qoxattr : 0;
  ctx->stdin_qoxctx = make_std_stream(ctx, SQOB_STDIN);
  ctx->stdout_qoxctx = make_std_stream(ctx, SQOB_STDOUT);
  ctx->stderr_qoxctx = make_std_stream(ctx, SQOB_STDERR);
  return ctx;

  // What was made is undone in the reverse order of its making.
fail_core:
  free_core(ctx);
  qoxprdestroy(ctx);
fail_logs:
  qoxmldestroy(ctx);
fail_error_stack:
  qoxerdestroy(ctx);
fail_record:
  qoxbmfree(ctx);
  return nullptr;
}

QO_API void qoxdestroy(qoxctx *ctx) {
  if (!ctx) return;
  if (ctx->scratchsz_qoxctx != 0) {
    qoxnlfree(ctx, ctx->scratch_qoxctx);
    ctx->scratch_qoxctx = nullptr;
    ctx->scratchsz_qoxctx = 0;
  }
  // Property destructors run while the error stack, the logs and the
  // streams still exist, so that they may report and release memory.
  qoxprdestroy(ctx);
  ctx->stdin_qoxctx = sqobdestroy(ctx, ctx->stdin_qoxctx);
  ctx->stdout_qoxctx = sqobdestroy(ctx, ctx->stdout_qoxctx);
  ctx->stderr_qoxctx = sqobdestroy(ctx, ctx->stderr_qoxctx);
  qoxerdestroy(ctx);
  qoxmldestroy(ctx);
  free_core(ctx);
  // Last: everything above may free small blocks through the default hooks.
  qo::memory::small_blocks(ctx)->drain();
  qoxbmfree(ctx);
}

QO_API uint32_t qoxget(qoxctx *ctx, qoxattr *attr) {
  if (!attr) return 0;
  const uint32_t m = attr->mask_qoxattr;
  auto has = [m](uint32_t all, uint32_t bit) { return (m & (all | bit)) != 0; };
  if (m & QOXATTR_ERSIZE) attr->ersize_qoxattr = ctx->ersize_qoxctx;
  if (m & QOXATTR_ERFMT) attr->erfmt_qoxattr = ctx->erfmt_qoxctx;
  if (has(QOXATTR_NMALL, QOXATTR_NMALLOC)) attr->alloc_qoxattr = ctx->alloc_qoxctx;
  if (has(QOXATTR_NMALL, QOXATTR_NMFREE)) attr->free_qoxattr = ctx->free_qoxctx;
  if (has(QOXATTR_NMALL, QOXATTR_NMREALLOC)) attr->realloc_qoxattr = ctx->realloc_qoxctx;
  if (m & QOXATTR_NMDATA) attr->nmdata_qoxattr = ctx->nmdata_qoxctx;
  if (has(QOXATTR_RMALL, QOXATTR_RMALLOC)) attr->ralloc_qoxattr = ctx->ralloc_qoxctx;
  if (has(QOXATTR_RMALL, QOXATTR_RMFREE)) attr->rfree_qoxattr = ctx->rfree_qoxctx;
  if (has(QOXATTR_RMALL, QOXATTR_RMREALLOC)) attr->rrealloc_qoxattr = ctx->rrealloc_qoxctx;
  if (has(QOXATTR_RMALL, QOXATTR_RMLOCK)) attr->rlock_qoxattr = ctx->rlock_qoxctx;
  if (has(QOXATTR_RMALL, QOXATTR_RMUNLOCK)) attr->runlock_qoxattr = ctx->runlock_qoxctx;
  if (has(QOXATTR_RMALL, QOXATTR_RMBEGDEREF)) attr->rbegderef_qoxattr = ctx->rbegderef_qoxctx;
  if (has(QOXATTR_RMALL, QOXATTR_RMENDDEREF)) attr->rendderef_qoxattr = ctx->rendderef_qoxctx;
  if (has(QOXATTR_RMALL, QOXATTR_RMGETSTATE)) attr->rgetstate_qoxattr = ctx->rgetstate_qoxctx;
  if (m & QOXATTR_RMDATA) attr->rmdata_qoxattr = ctx->rmdata_qoxctx;
  if (m & QOXATTR_MSGHDL) attr->msghdl_qoxattr = ctx->msghdl_qoxctx;
  if (m & QOXATTR_CHARSET) attr->charset_qoxattr = ctx->charset_qoxctx;
  if (m & QOXATTR_COREAREA) attr->corearea_qoxattr = ctx->corearea_qoxctx;
  if (m & QOXATTR_VERSION) attr->version_qoxattr = kVersion;
  return 0;
}

QO_API uint32_t qoxset(qoxctx *ctx, const qoxattr *attr) {
  if (!attr) return 0;
  const uint32_t m = attr->mask_qoxattr;
  if (m & QOXATTR_ERSIZE) {
    qoxer1push(ctx, QOXRM_INIT, "error stack size");
    return QOXRM_INIT;
  }
  auto has = [m](uint32_t all, uint32_t bit) { return (m & (all | bit)) != 0; };
  if (m & QOXATTR_ERFMT) ctx->erfmt_qoxctx = attr->erfmt_qoxattr;
  if (has(QOXATTR_NMALL, QOXATTR_NMALLOC)) ctx->alloc_qoxctx = attr->alloc_qoxattr;
  if (has(QOXATTR_NMALL, QOXATTR_NMFREE)) ctx->free_qoxctx = attr->free_qoxattr;
  if (has(QOXATTR_NMALL, QOXATTR_NMREALLOC)) ctx->realloc_qoxctx = attr->realloc_qoxattr;
  if (m & QOXATTR_NMDATA) ctx->nmdata_qoxctx = attr->nmdata_qoxattr;
  if (has(QOXATTR_RMALL, QOXATTR_RMALLOC)) ctx->ralloc_qoxctx = attr->ralloc_qoxattr;
  if (has(QOXATTR_RMALL, QOXATTR_RMFREE)) ctx->rfree_qoxctx = attr->rfree_qoxattr;
  if (has(QOXATTR_RMALL, QOXATTR_RMREALLOC)) ctx->rrealloc_qoxctx = attr->rrealloc_qoxattr;
  if (has(QOXATTR_RMALL, QOXATTR_RMLOCK)) ctx->rlock_qoxctx = attr->rlock_qoxattr;
  if (has(QOXATTR_RMALL, QOXATTR_RMUNLOCK)) ctx->runlock_qoxctx = attr->runlock_qoxattr;
  if (has(QOXATTR_RMALL, QOXATTR_RMBEGDEREF)) ctx->rbegderef_qoxctx = attr->rbegderef_qoxattr;
  if (has(QOXATTR_RMALL, QOXATTR_RMENDDEREF)) ctx->rendderef_qoxctx = attr->rendderef_qoxattr;
  if (has(QOXATTR_RMALL, QOXATTR_RMGETSTATE)) ctx->rgetstate_qoxctx = attr->rgetstate_qoxattr;
  if (m & QOXATTR_RMDATA) ctx->rmdata_qoxctx = attr->rmdata_qoxattr;
  if (m & QOXATTR_MSGHDL) ctx->msghdl_qoxctx = attr->msghdl_qoxattr;
  return 0;
}

QO_API qoxtrapblk *qoxtrapblock(qoxctx *ctx) { return ctx ? ctx->trapblk_qoxctx : nullptr; }

QO_API void qoxtrap(void *record, int32_t condition) {
  auto *blk = static_cast<qoxtrapblk *>(core_trap_data(record));
  qoxctx *ctx = blk->ctx_qoxtrapblk;

  // The condition's text, from the database client's error record.
  alignas(16) unsigned char area[kTextArea];
  char text[kTextArea] = {};
  if (auto *err = dbc_errinit(area, kTextArea)) {
    dbc_errdesc(err)->errnum = static_cast<int16_t>(condition);
    dbc_errtext(err, text, kTextArea);
  }
  qoxer1push(ctx, QOX_TRAP, text);

  if (!blk->armed_qoxtrapblk) {
    // Jumping through a buffer nobody armed would land anywhere.
    std::fprintf(stderr,
                 "qo20w32: fatal condition %d of the core services with no armed trap: %s\n",
                 static_cast<int>(condition), text);
    std::abort();
  }
  blk->armed_qoxtrapblk = 0;
  std::longjmp(blk->jmp_qoxtrapblk, 1);
}

}  // extern "C"

// Buffered streams over the C library's stdio.
//
// A stream record wraps one FILE.  The context's three standard streams are
// inert: they can be made and destroyed, and reading, writing and flushing
// on them succeed without transferring anything, so the library never shows
// output a caller did not ask for.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame/push.h"
#include "qox.h"
#include "qoxer.h"
#include "sqob.h"

extern "C" {

QO_API sqobstream *sqobcreate(qoxctx *ctx, const char *name, const sqobattr *attr) {
  auto *s = static_cast<sqobstream *>(ctx->alloc_qoxctx(ctx, sizeof(sqobstream)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  if (attr && (attr->mask_sqobattr & SQOBATTR_STD)) {
    switch (attr->stdno_sqobattr) {
      case SQOB_STDIN:
        s->fp_sqobstream = stdin;
        break;
      case SQOB_STDOUT:
        s->fp_sqobstream = stdout;
        break;
      case SQOB_STDERR:
        s->fp_sqobstream = stderr;
        break;
      default:
        ctx->free_qoxctx(ctx, s);
        qoxer0push(ctx, SQOB_OPEN);
        return nullptr;
    }
    s->stdno_sqobstream = attr->stdno_sqobattr;
    return s;
  }
  // Named files open with the rest of the stream family.
  (void)name;
  ctx->free_qoxctx(ctx, s);
  qoxer0push(ctx, SQOB_OPEN);
  return nullptr;
}

QO_API sqobstream *sqobdestroy(qoxctx *ctx, sqobstream *s) {
  if (!s) return nullptr;
  if (s->stdno_sqobstream == 0 && s->fp_sqobstream) {
    if (std::fclose(s->fp_sqobstream) != 0) {
      qoxer0push(ctx, SQOB_CLOSE);
      return nullptr;
    }
    if ((s->flags_sqobstream & SQOB_DELETE) && s->name_sqobstream)
      std::remove(s->name_sqobstream);
  }
  if (s->name_sqobstream) ctx->free_qoxctx(ctx, s->name_sqobstream);
  ctx->free_qoxctx(ctx, s);
  return nullptr;
}

QO_API uint32_t sqobsput(qoxctx *ctx, sqobstream *s, const char *text) {
  if (!s) return qo::push(ctx, SQOB_SPUT);
  if (s->stdno_sqobstream != 0) return 0;
  std::fputs(text, s->fp_sqobstream);
  if (std::ferror(s->fp_sqobstream)) return qo::push(ctx, SQOB_SPUT);
  return 0;
}

QO_API void sqobflush(qoxctx *, sqobstream *s) {
  if (!s || s->stdno_sqobstream != 0) return;
  std::fflush(s->fp_sqobstream);
}

QO_API int32_t sqobfexist(qoxctx *ctx, const char *name) {
  struct stat st;
  if (!name || ::stat(name, &st) != 0) {
    // A missing file is an answer, not a failure.
    if (name && errno != ENOENT && errno != ENOTDIR) qoxer0push(ctx, SQOB_STAT);
    return 0;
  }
  return S_ISREG(st.st_mode) ? 1 : 0;
}

QO_API uint32_t sqobremove(qoxctx *ctx, const char *name) {
  if (sqobfexist(ctx, name) != 1) return 0;
  if (std::remove(name) != 0) return qo::push(ctx, SQOB_REMOVE);
  return 0;
}

}  // extern "C"

// Message texts of error codes, and entries formatted with their arguments.
//
// A lookup asks the message library, through the context's message handle,
// for the text of a key made of the code's five family letters and its
// number ("qoxer3") under the root name "QOXERROOT".  The lookup runs on a
// saved error stack, so whatever goes wrong inside it never disturbs the
// caller's entries.
//
// Formatting copies the text character by character in the context's
// character set and replaces argument references: "%s" takes the next
// argument, "%[n]s" argument n without moving the sequence.  When the text
// cannot be had or does not fit, the entry's short form is shown instead,
// first wrapped in the message of qoxer 1, then bare.
#include <cstdio>
#include <cstring>

#include "platform/msg.h"
#include "platform/nls.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxid.h"
#include "sqob.h"

namespace {

constexpr int32_t kMessageBuffer = 512;
constexpr int32_t kReportLine = 80;

// Runs the message library's steps for one key.  Returns 0 and the text's
// length in *len, or QOXER_LOOKUP.  *absent is set when the catalogue was
// asked and has no text for the key.
uint32_t lookup(qoxctx *ctx, const char *key, uint32_t sel, char *buf, int32_t size,
                int32_t *len, int32_t *absent) {
  const uintptr_t h = ctx->msghdl_qoxctx;
  if (!h) return QOXER_LOOKUP;
  const uintptr_t item = msg_locate(h, key, sel);
  if (!item) {
    *absent = 1;
    return QOXER_LOOKUP;
  }
  const uintptr_t scope = msg_scope_open(h);
  if (!scope) return QOXER_LOOKUP;
  uint32_t rc = QOXER_LOOKUP;
  if (msg_bind(h, item, key, sel, scope, QOXER_ROOT) == 0) {
    const uintptr_t entry = msg_find(h, scope, QOXER_ROOT);
    int32_t textlen = 0;
    if (!entry) {
      *absent = 1;
    } else if (msg_size(h, entry, sel, &textlen) == 0 && textlen > 0) {
      // Leave room for the NUL placed after the bytes read.
      const int32_t want = textlen < size - 1 ? textlen : size - 1;
      msg_result res = {buf, 0};
      if (msg_read(h, entry, sel, want, &res) == 0 && res.nread >= 0 && res.nread <= want) {
        buf[res.nread] = '\0';
        *len = res.nread;
        rc = 0;
      }
    }
  }
  msg_scope_close(h, scope, 0);
  return rc;
}

// Shows the entries raised during a failed lookup on the context's
// standard-error stream.
void report_lookup_errors(qoxctx *ctx) {
  const int32_t n = qoxernerrors(ctx);
  for (int32_t i = 0; i < n; ++i) {
    char line[kReportLine + 2];
    int32_t cut = 0;
    qoxerdformat(ctx, qoxerget(ctx, i), line, kReportLine, &cut);
    std::strcat(line, "\n");
    sqobsput(ctx, ctx->stderr_qoxctx, line);
  }
  if (n) sqobflush(ctx, ctx->stderr_qoxctx);
}

bool at_end(const nlsiter &r) {
  return r.pos_nlsiter >= r.start_nlsiter + r.len_nlsiter || *r.pos_nlsiter == 0;
}

bool is_byte(const nlsiter &r, char c) {
  return !at_end(r) && nls_iter_single(&r) && *r.pos_nlsiter == static_cast<unsigned char>(c);
}

bool is_digit(const nlsiter &r) {
  return !at_end(r) && nls_iter_single(&r) && *r.pos_nlsiter >= '0' && *r.pos_nlsiter <= '9';
}

// Writer into the caller's buffer that keeps room for the terminator: a
// NUL, preceded by the shift-in byte when the output ends shifted.
class Output {
 public:
  Output(qoxctx *ctx, char *buf, int32_t size) : ctx_(ctx), buf_(buf), size_(size) {
    nls_iter_init(buf, size - 1, &w_, ctx->charset_qoxctx, &ctx->nlsenv_qoxctx, 1);
  }

  // Copies the reader's current character and steps the reader.
  bool copy_char(nlsiter &r) {
    if (nls_iter_copychar(&w_, &r) == 0) return false;
    return fits();
  }

  bool copy_text(const char *text) {
    nlsiter r;
    nls_iter_init_read(text, NLS_NUL, &r, ctx_->charset_qoxctx, &ctx_->nlsenv_qoxctx);
    while (!at_end(r)) {
      if (!copy_char(r)) return false;
    }
    return true;
  }

  // Terminates the output; returns its length before the terminator.
  int32_t finish() {
    int32_t used = this->used();
    if (w_.shifted_nlsiter) buf_[used++] = static_cast<char>(ctx_->charset_qoxctx->shiftin_nlscs);
    buf_[used] = '\0';
    return used;
  }

 private:
  int32_t used() const { return static_cast<int32_t>(w_.pos_nlsiter - w_.start_nlsiter); }
  bool fits() const { return used() + (w_.shifted_nlsiter ? 1 : 0) + 1 <= size_; }

  qoxctx *ctx_;
  char *buf_;
  int32_t size_;
  nlsiter w_;
};

// Substitutes the entry's arguments into text; 0 or QOXER_RESTORE (the
// internal signal of a failed formatting).
uint32_t substitute(qoxctx *ctx, const qoxerent *ent, const char *text, char *buf, int32_t size,
                    int32_t *len) {
  if (size < 1) return QOXER_RESTORE;
  Output out(ctx, buf, size);
  nlsiter r;
  nls_iter_init_read(text, NLS_NUL, &r, ctx->charset_qoxctx, &ctx->nlsenv_qoxctx);
  int32_t next_arg = 0;
  while (!at_end(r)) {
    if (!is_byte(r, '%')) {
      if (!out.copy_char(r)) return QOXER_RESTORE;
      continue;
    }
    nls_iter_next(&r);
    int32_t arg = -1;
    if (is_byte(r, 's')) {
      arg = next_arg++;
      nls_iter_next(&r);
    } else if (is_byte(r, '[')) {
      nls_iter_next(&r);
      int32_t n = 0;
      bool digits = false;
      while (is_digit(r)) {
        digits = true;
        if (n < 100000) n = n * 10 + (*r.pos_nlsiter - '0');
        nls_iter_next(&r);
      }
      if (!digits || n < 1 || !is_byte(r, ']')) return QOXER_RESTORE;
      nls_iter_next(&r);
      if (!is_byte(r, 's')) return QOXER_RESTORE;
      nls_iter_next(&r);
      arg = n - 1;
    } else {
      return QOXER_RESTORE;
    }
    if (arg < 0 || arg >= ent->nargs_qoxerent) return QOXER_RESTORE;
    if (!out.copy_text(ent->args_qoxerent[arg])) return QOXER_RESTORE;
  }
  *len = out.finish();
  return 0;
}

// Looks up the entry's message and substitutes its arguments.
uint32_t format_entry(qoxctx *ctx, const qoxerent *ent, uint32_t sel, char *buf, int32_t size,
                      int32_t *len, int32_t *notfound) {
  char text[kMessageBuffer];
  int32_t textlen = kMessageBuffer;
  qoxergmsg(ctx, ent->code_qoxerent, sel, text, &textlen, notfound);
  if (textlen == 0) return QOXER_RESTORE;
  return substitute(ctx, ent, text, buf, size, len);
}

}  // namespace

extern "C" {

QO_API void qoxergmsg(qoxctx *ctx, uint32_t code, uint32_t sel, char *buf, int32_t *len,
                      int32_t *notfound) {
  int32_t absent = 0;
  if (notfound) *notfound = 0;
  const int32_t size = *len;
  *len = 0;
  if (size < 1 || !buf) return;
  if (qoxersavestack(ctx) != 0) return;
  char key[16];
  char letters[6] = {};
  const uint32_t number = qoxiddecode(code, letters);
  std::snprintf(key, sizeof key, "%s%u", letters, number);
  int32_t textlen = 0;
  if (lookup(ctx, key, sel, buf, size, &textlen, &absent) == 0) {
    *len = textlen;
  } else {
    report_lookup_errors(ctx);
    if (notfound) *notfound = absent;
  }
  qoxerrestorestack(ctx);
}

QO_API void qoxerfmtmsg(qoxctx *ctx, const qoxerent *ent, uint32_t sel, char *buf, int32_t *len,
                        int32_t *notfound) {
  const int32_t size = *len;
  int32_t out = 0;
  if (format_entry(ctx, ent, sel, buf, size, &out, notfound) == 0) {
    *len = out;
    return;
  }
  // Second try: the message of qoxer 1 around the entry's short form.
  char shortform[kMessageBuffer];
  int32_t cut = 0;
  ctx->erfmt_qoxctx(ctx, ent, shortform, kMessageBuffer, &cut);
  char *args[] = {shortform};
  const qoxerent substitute_entry = {QOXER_INIT, 1, args};
  int32_t ignored = 0;
  if (format_entry(ctx, &substitute_entry, sel, buf, size, &out, &ignored) == 0) {
    *len = out;
    return;
  }
  // Last resort: the short form itself; the length word keeps its value.
  ctx->erfmt_qoxctx(ctx, ent, buf, size, &cut);
}

}  // extern "C"

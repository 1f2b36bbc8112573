// Writing the user preference file back: qopwrite.
//
// The new contents are built in memory, written to a temporary file beside
// the target, forced to disk and renamed over the target, and the rename
// itself is forced to disk through the directory.  Until the rename the old
// file is untouched, so a full disk, a failing write or a crash can cost the
// change but never the preferences already there.  A target that is a
// symbolic link is replaced at the file the link names, so the link stays.
//
// Values are quoted wherever reading them back unquoted would give
// something else: the characters of the file format's structure, blanks,
// and the openings of comments and labels, which would swallow what
// follows; the empty value is two double quotes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "memory/hooks.h"
#include "platform/nls.h"
#include "platform/os.h"
#include "prefs/prefs_internal.h"
#include "sqo.h"

namespace qo::prefs {
namespace {

using memory::kNoCode;

constexpr size_t kNameSize = 1024;  // the same room the reader names the file in
constexpr size_t kPathSize = 4096;  // a link's target may be longer than the name
constexpr int kMaxLinks = 40;       // as the kernel allows when it resolves a path
constexpr size_t kWriteChunk = 64 * 1024;
constexpr mode_t kNewFileMode = 0600;  // a user's preferences may hold connect texts

class Output {
 public:
  explicit Output(qoxctx *ctx) : buf_(ctx, kNoCode) {}
  bool put(const char *s, size_t n) {
    if (!ok_ || n == 0) return ok_;
    const uint64_t had = buf_.size();
    if (had + n > UINT32_MAX || !buf_.resize(had + n)) return ok_ = false;
    std::memcpy(buf_.data() + had, s, n);
    return true;
  }
  bool put(const char *s) { return put(s, std::strlen(s)); }
  bool put(char c) { return put(&c, 1); }
  bool ok() const { return ok_; }
  const char *data() const { return buf_.data(); }
  size_t size() const { return buf_.size(); }

 private:
  memory::HookVec<char> buf_;
  bool ok_ = true;
};

bool needs_quotes(qoxctx *ctx, const char *v) {
  if (!*v) return true;
  const nlscs *cs = ctx->charset_qoxctx;
  for (const char *c = v; *c; ++c) {
    const auto b = static_cast<uint8_t>(*c);
    if (std::strchr("=(),\"'-.", b) || (nls_byte_flags(cs, b) & NLS_SPACE)) return true;
    if ((c[0] == '/' && c[1] == '*') || (c[0] == '<' && c[1] == '<')) return true;
  }
  return false;
}

bool put_value(qoxctx *ctx, Output &out, uintptr_t h) {
  TextRef t(ctx, h);
  if (!t.get()) return false;
  const char *v = t.get();
  if (!needs_quotes(ctx, v)) return out.put(v);
  out.put('"');
  for (const char *c = v; *c; ++c) {
    const char *q = std::strchr(c, '"');
    const size_t n = q ? static_cast<size_t>(q - c) : std::strlen(c);
    out.put(c, n);
    if (!q) break;
    out.put("\"\"", 2);
    c = q;
  }
  return out.put('"');
}

bool put_entry(qoxctx *ctx, Output &out, const char *prod, const qopent *e) {
  if (prod) {
    out.put(prod);
    out.put('.');
  }
  if (e->pfx_qopent) {
    TextRef pfx(ctx, e->pfx_qopent);
    if (!pfx.get()) return false;
    out.put(pfx.get());
    out.put('.');
  }
  {
    TextRef key(ctx, e->key_qopent);
    if (!key.get()) return false;
    out.put(key.get());
  }
  out.put(" = ");
  const qolp *v = e->vals_qopent;
  const int32_t n = v ? v->count_qolp : 0;
  if (n == 0) {
    out.put("()");
  } else if (n == 1) {
    if (!put_value(ctx, out, v->items_qolp[0])) return false;
  } else {
    out.put("\n (");
    for (int32_t i = 0; i < n; ++i) {
      if (i) out.put(",\n  ");
      if (!put_value(ctx, out, v->items_qolp[i])) return false;
    }
    out.put(')');
  }
  return out.put('\n');
}

bool build(qopprefs *p, Output &out) {
  qoxctx *ctx = p->ctx_qopprefs;
  struct {
    const qolp *list;
    const char *prod;
  } parts[] = {{p->uplain_qopprefs, nullptr},
               {p->uown_qopprefs, p->prod_qopprefs ? p->prod_qopprefs : ""},
               {p->uother_qopprefs, nullptr}};
  for (const auto &part : parts) {
    if (!part.list) continue;
    for (int32_t i = 0; i < part.list->count_qolp; ++i)
      if (!put_entry(ctx, out, part.prod,
                     reinterpret_cast<const qopent *>(part.list->items_qolp[i])))
        return false;
  }
  return out.ok();
}

bool copy_path(char *dst, size_t size, const char *a, size_t an, const char *b) {
  const size_t bn = std::strlen(b);
  if (an + bn + 1 > size) return false;
  std::memmove(dst, a, an);
  std::memcpy(dst + an, b, bn + 1);
  return true;
}

// Follows symbolic links from name to the file that is to be replaced.
// Fills *mode with the permission bits it must get.  False when it cannot
// be written (a loop, a name too long, not a regular file, no right to
// write it, or an error other than its absence).
bool resolve_target(const char *name, char *target, mode_t *mode) {
  if (!copy_path(target, kPathSize, "", 0, name)) return false;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st;
    if (os_lstat(target, &st) != 0) {
      if (errno != ENOENT) return false;
      *mode = kNewFileMode;
      return true;
    }
    if (S_ISREG(st.st_mode)) {
      // Replacing a file this process may not write would do what opening
      // it for writing refuses.
      if (os_access(target, W_OK) != 0) return false;
      *mode = st.st_mode & 07777;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) return false;
    char link[kPathSize];
    const ssize_t n = os_readlink(target, link, sizeof link - 1);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link - 1) return false;
    link[n] = '\0';
    if (link[0] == '/') {
      if (!copy_path(target, kPathSize, "", 0, link)) return false;
    } else {
      const char *slash = std::strrchr(target, '/');
      const size_t dirlen = slash ? static_cast<size_t>(slash - target) + 1 : 0;
      if (!copy_path(target, kPathSize, target, dirlen, link)) return false;
    }
  }
  return false;
}

bool write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    const size_t want = size < kWriteChunk ? size : kWriteChunk;
    const ssize_t put = os_write(fd, data, want);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Forces the directory holding path to disk, so the rename survives a crash.
bool sync_directory(const char *path) {
  char dir[kPathSize];
  const char *slash = std::strrchr(path, '/');
  if (!slash) {
    std::strcpy(dir, ".");
  } else {
    const size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
    std::memcpy(dir, path, n);
    dir[n] = '\0';
  }
  const int fd = os_open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool synced = os_fsync(fd) == 0;
  return os_close(fd) == 0 && synced;
}

// Replaces target by the contents, crash-safely.  False when the old file
// may still be in place (nothing then is left behind), or when the rename
// could not be forced to disk (the new file is then complete).
bool replace(const char *target, mode_t mode, const Output &out) {
  char tmp[kPathSize];
  if (!copy_path(tmp, kPathSize, target, std::strlen(target), ".XXXXXX")) return false;
  const int fd = os_mkostemp(tmp, O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write_all(fd, out.data(), out.size()) && os_fchmod(fd, mode) == 0 && os_fsync(fd) == 0;
  // A failing close may be the write-back error of a network file system.
  if (os_close(fd) != 0) ok = false;
  if (ok && os_rename(tmp, target) == 0) return sync_directory(target);
  os_unlink(tmp);
  return false;
}

}  // namespace
}  // namespace qo::prefs

extern "C" {

QO_API uint16_t qopwrite(qopprefs *p) {
  using namespace qo::prefs;
  if (!p) return QOP_UOPEN;
  // Writing what was read of a file not read whole would drop the rest.
  if (record_of(p)->user_unread) return QOP_UOPEN;
  char name[kNameSize];
  if (sqopfn(name, sizeof name, SQOPFN_USER) != 0) return QOP_UOPEN;
  char target[kPathSize];
  mode_t mode = kNewFileMode;
  if (!resolve_target(name, target, &mode)) return QOP_UOPEN;
  Output out(p->ctx_qopprefs);
  if (!build(p, out)) return QOP_UOPEN;
  if (!replace(target, mode, out)) return QOP_UOPEN;
  sqopsi(name);
  return 0;
}

}  // extern "C"

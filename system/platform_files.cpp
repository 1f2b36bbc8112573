// Platform files: the low-level open, close, delete and block transfers the
// virtual files stand on, with the mapping of the platform's errors to the
// family's codes.
//
// Every call goes through the table of platform/os.h.  Blocks move with
// positioned reads and writes, so a block's offset (block x 4096, computed
// in 64 bits) travels with the transfer and no separate seek can fail; a
// transfer the platform refuses because of its offset reports the seek
// code, as a failed seek would.
//
// Files are opened for reading and writing and closed on exec, and created
// with mode 0600: everything this family creates is private to the process.
// A delete-on-close open does not follow a symbolic link, so a temporary
// name swapped for a link cannot make it empty someone else's file.
#include "system/platform_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frame/push.h"
#include "memory/hooks.h"
#include "platform/os.h"
#include "qoxer.h"
#include "qoxmem.h"

namespace qo::system {
namespace {

constexpr mode_t kCreateMode = 0600;

int posix_flags(uint32_t flags) {
  int f = O_RDWR | O_CLOEXEC;
  // Emptying is done by open_file, by the file's size.
  if (flags & SQOF_O_NEW) f |= O_CREAT;
  if (flags & SQOF_O_CREATE) f |= O_CREAT;
  if (flags & SQOF_O_DELETE) f |= O_NOFOLLOW;
  return f;
}

off_t block_offset(uint32_t block) { return static_cast<off_t>(block) * SQOF_BLOCK; }

// The platform refuses the offset itself: the equivalent of a failed seek.
bool is_offset_error(int err) { return err == ESPIPE || err == EINVAL || err == EOVERFLOW; }

}  // namespace

char *copy_text(qoxctx *ctx, const char *text) {
  return qo::memory::hook_strdup(ctx, text, QOXNM_ALLOC);
}

uint32_t open_error_code(const char *name, int err) {
  switch (err) {
    case EACCES:
    case EROFS: {
      if (os_access(name, F_OK) != 0) return SQOF_NOACCESS;
      return os_access(name, W_OK) == 0 ? SQOF_DENIED : SQOF_READONLY;
    }
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
      return SQOF_NOENT;
    case EMFILE:
    case ENFILE:
      return SQOF_TOOMANY;
    default:
      return SQOF_OPENERR;
  }
}

uint32_t open_file(qoxctx *ctx, const char *name, uint32_t flags, sqoffile **out, uint64_t *end) {
  *out = nullptr;
  if (end) *end = 0;
  if (!name) return qo::push(ctx, SQOF_NULLNAME);
  if (!*name) return qo::push(ctx, SQOF_EMPTYNAME);
  // Memory first: a failure then leaves the file untouched, not created or
  // emptied and closed again.
  auto *file = static_cast<sqoffile *>(qo::memory::hook_alloc(ctx, sizeof(sqoffile), QOXNM_ALLOC));
  if (!file) return qoxercode(ctx);
  file->fd_sqoffile = -1;
  file->name_sqoffile = copy_text(ctx, name);
  if (!file->name_sqoffile) {
    qo::memory::hook_free(ctx, file);
    return qoxercode(ctx);
  }
  const int fd = os_open(name, posix_flags(flags), kCreateMode);
  if (fd < 0) {
    const uint32_t code = open_error_code(name, errno);
    qo::memory::hook_free(ctx, file->name_sqoffile);
    qo::memory::hook_free(ctx, file);
    return qo::push(ctx, code);
  }
  file->fd_sqoffile = fd;
  // A file is emptied only when it holds something.  Truncating a file that
  // is empty already (every generated temporary name is created empty
  // first) is not free: ext4 takes it for a file being replaced and writes
  // its data to disk when it is closed, then discards the blocks at the
  // removal, which costs a short-lived temporary file milliseconds.
  if (flags & SQOF_O_NEW) {
    struct stat st;
    if (os_fstat(fd, &st) != 0 ||
        (S_ISREG(st.st_mode) && st.st_size > 0 && os_ftruncate(fd, 0) != 0)) {
      const uint32_t code = open_error_code(name, errno);
      // Nothing was written: a failing close has nothing to lose.
      os_close(fd);
      qo::memory::hook_free(ctx, file->name_sqoffile);
      qo::memory::hook_free(ctx, file);
      return qo::push(ctx, code);
    }
  }
  if (flags & SQOF_O_END) {
    const off_t at = os_lseek(fd, 0, SEEK_END);
    if (at < 0) {
      // Nothing was written: a failing close has nothing to lose.
      os_close(fd);
      qo::memory::hook_free(ctx, file->name_sqoffile);
      qo::memory::hook_free(ctx, file);
      return qo::push(ctx, SQOF_SEEKERR, name);
    }
    if (end) *end = static_cast<uint64_t>(at);
  }
  *out = file;
  return 0;
}

uint32_t close_file(qoxctx *ctx, sqoffile *file) {
  // The code always carries a name, so its message can always be formatted.
  if (!file) return qo::push(ctx, SQOF_CLOSEERR, "");
  uint32_t rc = 0;
  if (file->fd_sqoffile >= 0 && file->fd_sqoffile != 1 &&
      os_close(file->fd_sqoffile) != 0) {
    rc = qo::push(ctx, SQOF_CLOSEERR, file->name_sqoffile ? file->name_sqoffile : "");
  }
  qo::memory::hook_free(ctx, file->name_sqoffile);
  qo::memory::hook_free(ctx, file);
  return rc;
}

namespace {

uint32_t read_into(qoxctx *ctx, const sqoffile *file, off_t base, uint8_t *p, size_t len,
                   size_t *got) {
  *got = 0;
  while (*got < len) {
    const ssize_t n =
        os_pread(file->fd_sqoffile, p + *got, len - *got, base + static_cast<off_t>(*got));
    if (n < 0) {
      if (errno == EINTR) continue;
      const uint32_t code = is_offset_error(errno) ? SQOF_SEEKERR : SQOF_READERR;
      return qo::push(ctx, code, file->name_sqoffile);
    }
    if (n == 0) break;  // the end of the file
    *got += static_cast<size_t>(n);
  }
  return 0;
}

uint32_t write_from(qoxctx *ctx, const sqoffile *file, off_t base, const uint8_t *p, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n =
        os_pwrite(file->fd_sqoffile, p + done, len - done, base + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && is_offset_error(errno)) return qo::push(ctx, SQOF_SEEKERR, file->name_sqoffile);
    // A write that makes no progress would loop for ever: the device is full.
    if (n <= 0) return qo::push(ctx, SQOF_WRITEERR);
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

uint32_t read_block(qoxctx *ctx, const sqoffile *file, uint32_t block, void *buf, size_t *got) {
  return read_into(ctx, file, block_offset(block), static_cast<uint8_t *>(buf), SQOF_BLOCK, got);
}

uint32_t write_block(qoxctx *ctx, const sqoffile *file, uint32_t block, const void *buf) {
  return write_from(ctx, file, block_offset(block), static_cast<const uint8_t *>(buf), SQOF_BLOCK);
}

uint32_t read_at(qoxctx *ctx, const sqoffile *file, uint64_t off, void *buf, size_t len) {
  auto *p = static_cast<uint8_t *>(buf);
  size_t got = 0;
  if (const uint32_t rc = read_into(ctx, file, static_cast<off_t>(off), p, len, &got)) return rc;
  std::memset(p + got, 0, len - got);
  return 0;
}

uint32_t write_at(qoxctx *ctx, const sqoffile *file, uint64_t off, const void *buf, size_t len) {
  return write_from(ctx, file, static_cast<off_t>(off), static_cast<const uint8_t *>(buf), len);
}

CreateResult create_exclusive(const char *name, uint32_t *code) {
  const int fd = os_open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCreateMode);
  if (fd < 0) {
    const int err = errno;
    if (err == EEXIST || err == ELOOP) return CreateResult::kTaken;
    *code = open_error_code(name, err);
    return CreateResult::kFailed;
  }
  // The file is empty and nothing was written: a failing close loses nothing,
  // and the descriptor is released either way.
  os_close(fd);
  return CreateResult::kCreated;
}

}  // namespace qo::system

using namespace qo::system;

extern "C" {

QO_API sqoffile *sqofoopen(qoxctx *ctx, const char *name, uint32_t flags) {
  sqoffile *file = nullptr;
  open_file(ctx, name, flags, &file, nullptr);
  return file;
}

QO_API uint32_t sqofoclose(qoxctx *ctx, sqoffile *file) { return close_file(ctx, file); }

QO_API uint32_t sqofodelete(qoxctx *, const char *name) {
  if (!name || os_unlink(name) != 0) return SQOF_DELETEERR;
  return 0;
}

QO_API uint32_t sqofbread(qoxctx *ctx, sqofset *, sqoffile *file, uint32_t block, void *buf) {
  if (!file || !buf) return qo::push(ctx, SQOF_NULLARG);
  size_t got;
  return read_block(ctx, file, block, buf, &got);
}

QO_API uint32_t sqofbwrite(qoxctx *ctx, sqofset *, sqoffile *file, uint32_t block,
                           const void *buf) {
  if (!file || !buf) return qo::push(ctx, SQOF_NULLARG);
  return write_block(ctx, file, block, buf);
}

}  // extern "C"

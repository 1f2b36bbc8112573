// Buffered streams over the C library's stdio, and whole-file operations.
//
// A stream record wraps one FILE opened on a descriptor of our own, so that
// the open can take the file's sharing lock before anything changes on disk:
// writable opens take an exclusive flock, which denies every other writable
// open (in this process or another) while readers open freely.  Files are
// opened without line-end translation; readers of the library's files accept
// "\r\n" as well as "\n".
//
// The context's three standard streams are inert: they can be made and
// destroyed, and reading, writing, flushing and positioning on them succeed
// without touching the process's streams, so the library never shows output
// a caller did not ask for.
//
// The C library requires a positioning call between output and input on one
// stream.  It also knows which way a stream went last (__fwriting and
// __freading), so the record needs no field of its own for it: a transfer
// against the last direction first positions the stream where it stands.
//
// Streams belong to one thread at a time, like everything reached through a
// context, so stdio's own locking is switched off and the unlocked calls are
// used; the end-of-file and error indicators are read only when a call came
// up short.  A file stream's record and its 64 KiB stdio buffer are one
// allocation through the context's hooks: the buffer lives exactly as long
// as the FILE that uses it, and a pass over a large file makes a sixteenth
// of the system calls that stdio's default buffer (one file-system block)
// would.
//
// Every call that reaches the file system goes through the table of
// platform/os.h, stdio's own transfers included: a stream's FILE is made with
// fopencookie over a descriptor, and its read, write, seek and close
// functions call the table.  stdio keeps the buffering; the table sees one
// read or write per 64 KiB, so the indirection costs nothing measurable, and
// a test can fail the nth read, write or close of any stream.  The cookie is
// a StreamFile placed after the buffer in the same allocation (on the stack
// for the two streams of a copy), so it lives exactly as long as the FILE.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/push.h"
#include "liz.h"
#include "memory/hooks.h"
#include "platform/os.h"
#include "qox.h"
#include "qoxer.h"
#include "sqob.h"

namespace qo::system {
namespace {

// Copies move this much per read and write.
constexpr uint32_t kCopyChunk = 8192;

// The stdio buffer of a file stream, allocated right after its record.
constexpr size_t kStreamBuffer = 64 * 1024;

// The cookie of a stream's FILE: the descriptor its functions work on.
struct StreamFile {
  int fd;
};

// What a null attribute block asks for: create if missing, write, start.
constexpr sqobattr kDefaultAttr = {SQOBATTR_FLAGS | SQOBATTR_POS, SQOB_CREATE | SQOB_WRITE, 0, 0};

struct Mode {
  const char *text;
  uint32_t flags;
  int32_t pos;
};

constexpr Mode kModes[] = {
    {"r", 0, 0},
    {"w", SQOB_TRUNC | SQOB_CREATE | SQOB_WRITE, 0},
    {"a", SQOB_CREATE | SQOB_WRITE, -1},
    {"r+", SQOB_WRITE, 0},
    {"w+", SQOB_TRUNC | SQOB_CREATE | SQOB_WRITE, 0},
    {"a+", SQOB_CREATE | SQOB_WRITE, -1},
};

bool is_std(const sqobstream *s) { return s->stdno_sqobstream != 0; }

// True when the stream holds input it has read ahead (it is reading) or has
// room for output in its buffer (it is writing).  These are the tests the C
// library's own getc and putc macros make on the FILE's public pointers:
// they answer the common case without a call, and when they say no, the
// library's __fwriting or __freading decides.
#if defined(__GLIBC__)
inline bool has_input(const FILE *fp) { return fp->_IO_read_ptr < fp->_IO_read_end; }
inline bool has_output_room(const FILE *fp) { return fp->_IO_write_ptr < fp->_IO_write_end; }
#else
inline bool has_input(const FILE *) { return false; }
inline bool has_output_room(const FILE *) { return false; }
#endif

// Before a read: a stream whose last transfer was a write is positioned
// first.  Read-only streams never write, so they skip the question.
inline void before_read(sqobstream *s) {
  FILE *fp = s->fp_sqobstream;
  if ((s->flags_sqobstream & SQOB_WRITE) && !has_input(fp) && __fwriting(fp))
    std::fseek(fp, 0, SEEK_CUR);
}

// Before a write: the same for a stream whose last transfer was a read.
inline void before_write(sqobstream *s) {
  FILE *fp = s->fp_sqobstream;
  if ((s->flags_sqobstream & SQOB_WRITE) && !has_output_room(fp) && __freading(fp))
    std::fseek(fp, 0, SEEK_CUR);
}

// The byte length of a name, measured in the context's character set: a
// name's last character is never cut, and the shift bytes that close a
// shifted run belong to it.  False when the measure failed.
bool measure_name(qoxctx *ctx, const char *name, uint32_t *len) {
  int32_t bytes = 0;
  if (lizmblen(ctx->charset_qoxctx, &ctx->nlsenv_qoxctx, name, LIZ_MEASURE, LIZ_FORM_BYTES,
               &bytes) != 0 ||
      bytes < 0)
    return false;
  *len = static_cast<uint32_t>(bytes);
  return true;
}

// Opens a descriptor with the sharing of the platform's shared open: when
// `deny_writers` is set the open takes an exclusive lock first and fails if
// another writable open holds one; only then is the file emptied, so a
// refused open never destroys a file someone else is writing.  Only regular
// files are locked and emptied: a device or a pipe is no shared document,
// and a lock on /dev/null would stop every other process writing there.
// Returns the descriptor or -1.
int open_shared(const char *name, int oflags, bool deny_writers, bool truncate) {
  const int fd = os_open(name, oflags | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  const bool regular = os_fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && ((deny_writers && os_flock(fd, LOCK_EX | LOCK_NB) != 0) ||
                  (truncate && os_ftruncate(fd, 0) != 0))) {
    os_close(fd);
    return -1;
  }
  return fd;
}

// The FILE's functions.  stdio takes a write that comes up short for an
// error, so a write goes on until everything is out or the table fails, and
// then answers the bytes it wrote: a cookie's write must never return a
// negative count.
ssize_t cookie_read(void *cookie, char *buf, size_t size) {
  const int fd = static_cast<StreamFile *>(cookie)->fd;
  for (;;) {
    const ssize_t n = os_read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t cookie_write(void *cookie, const char *buf, size_t size) {
  const int fd = static_cast<StreamFile *>(cookie)->fd;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = os_write(fd, buf + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int cookie_seek(void *cookie, off64_t *pos, int whence) {
  const off_t at = os_lseek(static_cast<StreamFile *>(cookie)->fd, *pos, whence);
  if (at < 0) return -1;
  *pos = at;
  return 0;
}

int cookie_close(void *cookie) { return os_close(static_cast<StreamFile *>(cookie)->fd); }

constexpr cookie_io_functions_t kCookieFunctions = {cookie_read, cookie_write, cookie_seek,
                                                    cookie_close};

// Wraps a descriptor in a FILE that the caller locks (we never share one
// between threads), buffered in `buffer` (kStreamBuffer bytes) when one is
// given.  `file` receives the descriptor and must outlive the FILE.  Closes
// the descriptor when that fails.
FILE *wrap(int fd, const char *mode, StreamFile *file, char *buffer = nullptr) {
  file->fd = fd;
  FILE *fp = ::fopencookie(file, mode, kCookieFunctions);
  if (!fp) {
    os_close(fd);
    return nullptr;
  }
  __fsetlocking(fp, FSETLOCKING_BYCALLER);
  if (buffer) std::setvbuf(fp, buffer, _IOFBF, kStreamBuffer);
#if defined(__GLIBC__)
  // A caller may ask the record's FILE for its descriptor, as it could of a
  // stream opened on one.  The C library marks a cookie stream with a
  // negative number there and reads the field only to tell an open stream
  // from a closed one, which a descriptor tells as well.
  fp->_fileno = fd;
#endif
  return fp;
}

// Opens a named file for a stream with the given open flags, choosing the
// C library's mode from them; null when the open fails.  `file` and `buffer`
// are the cookie and the buffer of the FILE.
FILE *open_stream_file(const char *name, uint32_t flags, StreamFile *file, char *buffer) {
  const bool write = flags & SQOB_WRITE;
  const bool create = flags & SQOB_CREATE;
  const bool trunc = flags & SQOB_TRUNC;
  int oflags = O_RDONLY;
  const char *mode = "r";
  if (write && trunc) {
    oflags = O_RDWR | O_CREAT;
    mode = "w+";
  } else if (write && create) {
    oflags = O_RDWR | O_CREAT | O_APPEND;
    mode = "a+";
  } else if (write) {
    oflags = O_RDWR;
    mode = "r+";
  }
  const int fd = open_shared(name, oflags, write, write && trunc);
  return fd < 0 ? nullptr : wrap(fd, mode, file, buffer);
}

// A file stream's buffer and cookie, which follow its record.
char *buffer_of(sqobstream *s) { return reinterpret_cast<char *>(s + 1); }
StreamFile *file_of(sqobstream *s) {
  return reinterpret_cast<StreamFile *>(buffer_of(s) + kStreamBuffer);
}

void free_stream(qoxctx *ctx, sqobstream *s) {
  if (s->name_sqobstream) qo::memory::hook_free(ctx, s->name_sqobstream);
  qo::memory::hook_free(ctx, s);
}

sqobstream *create(qoxctx *ctx, const char *name, const sqobattr *attr) {
  if (!attr) attr = &kDefaultAttr;
  const bool standard = attr->mask_sqobattr & SQOBATTR_STD;
  auto *s = static_cast<sqobstream *>(qo::memory::hook_alloc(
      ctx, sizeof(sqobstream) + (standard ? 0 : kStreamBuffer + sizeof(StreamFile)), QOXNM_ALLOC));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);

  if (standard) {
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
        free_stream(ctx, s);
        qoxer0push(ctx, SQOB_OPEN);
        return nullptr;
    }
    s->stdno_sqobstream = attr->stdno_sqobattr;
    return s;
  }

  uint32_t code = 0;
  const uint32_t flags = attr->flags_sqobattr;
  if (!(attr->mask_sqobattr & SQOBATTR_FLAGS))
    code = SQOB_EOF;
  else if (!(flags & SQOB_CREATE) && sqobfexist(ctx, name) != 1)
    code = SQOB_NOFILE;
  else if ((flags & SQOB_TRUNC) && !(flags & SQOB_WRITE))
    code = SQOB_BADFLAGS;
  if (code != 0 || !name) {
    // A missing name fails like an open that failed: nothing is pushed.
    if (code) qoxer0push(ctx, code);
    free_stream(ctx, s);
    return nullptr;
  }

  // The name is copied before the open, so that running out of memory
  // leaves the file system as it was (no file created, none emptied).
  uint32_t len = 0;
  if (!measure_name(ctx, name, &len)) {
    free_stream(ctx, s);
    return nullptr;
  }
  s->name_sqobstream = static_cast<char *>(qo::memory::hook_alloc(ctx, len + 1, QOXNM_ALLOC));
  if (!s->name_sqobstream) {
    free_stream(ctx, s);
    return nullptr;
  }
  std::memcpy(s->name_sqobstream, name, len);
  s->name_sqobstream[len] = '\0';

  // The open's own failure pushes nothing: sqobopen reports it.
  s->fp_sqobstream = open_stream_file(name, flags, file_of(s), buffer_of(s));
  if (!s->fp_sqobstream) {
    free_stream(ctx, s);
    return nullptr;
  }
  s->flags_sqobstream = flags;
  if ((attr->mask_sqobattr & SQOBATTR_POS) && sqobposition(ctx, s, attr->pos_sqobattr) != 0) {
    std::fclose(s->fp_sqobstream);
    free_stream(ctx, s);
    return nullptr;
  }
  return s;
}

uint32_t position(qoxctx *ctx, sqobstream *s, int32_t pos) {
  FILE *fp = s->fp_sqobstream;
  if (pos < -1) return qo::push(ctx, SQOB_POSITION);
  if (std::fseek(fp, 0, pos == -1 ? SEEK_END : SEEK_SET) != 0) return qo::push(ctx, SQOB_POSITION);
  // A position counts bytes as read through the stream, so the stream reads
  // its way there; the end of the file stops it early, without an error.
  char buf[4096];
  uint32_t left = pos > 0 ? static_cast<uint32_t>(pos) : 0;
  while (left > 0) {
    const size_t want = std::min<size_t>(left, sizeof buf);
    const size_t got = fread_unlocked(buf, 1, want, fp);
    left -= static_cast<uint32_t>(got);
    if (got < want) {
      if (ferror_unlocked(fp)) return qo::push(ctx, SQOB_POSITION);
      break;
    }
  }
  return 0;
}

// Replaces the entry a failing step of a rename pushed with the rename's own.
uint32_t rename_failed(qoxctx *ctx, bool step_pushed) {
  if (step_pushed) qoxerpop(ctx);
  return qo::push(ctx, SQOB_RENAME);
}

uint32_t copy(qoxctx *ctx, const char *source, const char *target) {
  struct stat st;
  if (os_stat(source, &st) != 0) return qo::push(ctx, SQOB_STAT);

  // The source is read through a stream record of its own, held on the
  // stack for the copy; readers deny nothing.
  StreamFile sfile, tfile;
  const int sfd = open_shared(source, O_RDONLY, false, false);
  sqobstream src = {sfd < 0 ? nullptr : wrap(sfd, "r", &sfile), nullptr, 0, 0};
  if (!src.fp_sqobstream) return qo::push(ctx, SQOB_OPEN);

  // Copying a file onto itself would empty it before reading it.
  struct stat sst, tst;
  if (os_fstat(sfd, &sst) == 0 && os_stat(target, &tst) == 0 && sst.st_dev == tst.st_dev &&
      sst.st_ino == tst.st_ino) {
    std::fclose(src.fp_sqobstream);
    return 0;
  }

  const int tfd = open_shared(target, O_WRONLY | O_CREAT, true, true);
  FILE *tfp = tfd < 0 ? nullptr : wrap(tfd, "w", &tfile);
  if (!tfp) {
    std::fclose(src.fp_sqobstream);
    return qo::push(ctx, SQOB_OPEN);
  }

  uint32_t code = 0;
  char buf[kCopyChunk];
  for (;;) {
    uint32_t got = 0;
    const uint32_t rc = sqobread(ctx, &src, buf, kCopyChunk, 1, &got);
    if (rc == SQOB_EOF) break;
    if (rc != 0) {
      code = rc;
      break;
    }
    if (got > 0 && fwrite_unlocked(buf, 1, got, tfp) != got) {
      code = qo::push(ctx, SQOB_SHORTCOPY);
      break;
    }
  }
  // The last chunk may still sit in the buffer; a failure to write it is a
  // short copy too.
  if (code == 0 && std::fflush(tfp) != 0) code = qo::push(ctx, SQOB_SHORTCOPY);
  // Only the permission bits travel: owner, set-id and sticky bits stay the
  // target's own.
  if (code == 0 && os_fchmod(tfd, st.st_mode & 0777) != 0)
    code = qo::push(ctx, SQOB_CHMOD);
  if (std::fclose(tfp) != 0 && code == 0) code = qo::push(ctx, SQOB_CLOSE);
  std::fclose(src.fp_sqobstream);
  return code;
}

uint32_t rename(qoxctx *ctx, const char *oldname, const char *newname) {
  // rename(2) replaces the target atomically, and renaming a file onto
  // itself (the same name or another link to it) changes nothing.
  if (os_rename(oldname, newname) == 0) return 0;
  if (errno != EXDEV) return rename_failed(ctx, false);

  // Across file systems the file is copied into a reserved name beside the
  // target and renamed over it there, so the target is replaced whole or
  // not at all; the source goes only once its copy is in place.
  char tmp[PATH_MAX];
  const int n = std::snprintf(tmp, sizeof tmp, "%s.qoXXXXXX", newname);
  if (n < 0 || static_cast<size_t>(n) >= sizeof tmp) return rename_failed(ctx, false);
  const int fd = os_mkostemp(tmp, O_CLOEXEC);
  if (fd < 0) return rename_failed(ctx, false);
  os_close(fd);
  if (copy(ctx, oldname, tmp) != 0) {
    os_unlink(tmp);
    return rename_failed(ctx, true);
  }
  if (os_rename(tmp, newname) != 0) {
    os_unlink(tmp);
    return rename_failed(ctx, false);
  }
  if (sqobremove(ctx, oldname) != 0) return rename_failed(ctx, true);
  return 0;
}

uint32_t tmpnam(qoxctx *ctx, char *buf) {
  const char *dir = ::secure_getenv("TMPDIR");
  if (!dir || !*dir) dir = P_tmpdir;
  size_t len = std::strlen(dir);
  while (len > 0 && dir[len - 1] == '/') --len;
  char name[SQOB_TMPNAM_SIZE];
  const int n = std::snprintf(name, sizeof name, "%.*s/qoXXXXXX", static_cast<int>(len), dir);
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) return qo::push(ctx, SQOB_TMPNAM);
  // Creating the file (empty, mode 0600, failing if the name exists)
  // reserves the name: nobody can slip a file or a link in under it.
  const int fd = os_mkostemp(name, O_CLOEXEC);
  if (fd < 0) return qo::push(ctx, SQOB_TMPNAM);
  os_close(fd);
  std::memcpy(buf, name, static_cast<size_t>(n) + 1);
  return 0;
}

}  // namespace
}  // namespace qo::system

extern "C" {

QO_API sqobstream *sqobcreate(qoxctx *ctx, const char *name, const sqobattr *attr) {
  return qo::system::create(ctx, name, attr);
}

QO_API sqobstream *sqobopen(qoxctx *ctx, const char *name, const char *mode) {
  if (mode) {
    for (const auto &m : qo::system::kModes) {
      if (std::strcmp(mode, m.text) != 0) continue;
      const sqobattr attr = {SQOBATTR_FLAGS | SQOBATTR_POS, m.flags, m.pos, 0};
      sqobstream *s = sqobcreate(ctx, name, &attr);
      if (!s) qoxer0push(ctx, SQOB_OPEN);
      return s;
    }
  }
  qoxer0push(ctx, SQOB_OPEN);
  return nullptr;
}

QO_API sqobstream *sqobdestroy(qoxctx *ctx, sqobstream *s) {
  if (!s) return nullptr;
  if (!qo::system::is_std(s) && s->fp_sqobstream) {
    // fclose releases the FILE and the sharing lock even when it fails, so
    // the record goes too: keeping it would leave the caller a handle on a
    // closed file.  A delete-on-close file is removed all the same, since
    // nobody can reach it any more.
    if (std::fclose(s->fp_sqobstream) != 0) qoxer0push(ctx, SQOB_CLOSE);
    if ((s->flags_sqobstream & SQOB_DELETE) && s->name_sqobstream)
      os_unlink(s->name_sqobstream);
  }
  qo::system::free_stream(ctx, s);
  return nullptr;
}

QO_API uint32_t sqobclose(qoxctx *ctx, sqobstream *s) {
  sqobdestroy(ctx, s);
  return 0;
}

QO_API uint32_t sqobread(qoxctx *ctx, sqobstream *s, void *buf, uint32_t count, uint32_t size,
                         uint32_t *nread) {
  if (!s) return qo::push(ctx, SQOB_READ);
  if (qo::system::is_std(s)) return 0;
  if (!buf && count && size) return qo::push(ctx, SQOB_READ);
  FILE *fp = s->fp_sqobstream;
  if (feof_unlocked(fp)) return SQOB_EOF;
  qo::system::before_read(s);
  const size_t n = fread_unlocked(buf, size, count, fp);
  if (nread) *nread = static_cast<uint32_t>(n);
  if (n < count && ferror_unlocked(fp)) return qo::push(ctx, SQOB_READ);
  return 0;
}

QO_API uint32_t sqobwrite(qoxctx *ctx, sqobstream *s, const void *buf, uint32_t count,
                          uint32_t size, uint32_t *nwritten) {
  if (!s) return qo::push(ctx, SQOB_WRITEERR);
  if (qo::system::is_std(s)) return 0;
  if (!buf && count && size) return qo::push(ctx, SQOB_WRITEERR);
  FILE *fp = s->fp_sqobstream;
  qo::system::before_write(s);
  const size_t n = fwrite_unlocked(buf, size, count, fp);
  if (nwritten) *nwritten = static_cast<uint32_t>(n);
  if (n < count && ferror_unlocked(fp)) return qo::push(ctx, SQOB_WRITEERR);
  return 0;
}

QO_API uint32_t sqobcget(qoxctx *ctx, sqobstream *s, char *ch) {
  if (!s) return qo::push(ctx, SQOB_CGET);
  if (qo::system::is_std(s)) return 0;
  if (!ch) return qo::push(ctx, SQOB_CGET);
  FILE *fp = s->fp_sqobstream;
  if (feof_unlocked(fp)) return SQOB_EOF;
  qo::system::before_read(s);
  const int c = getc_unlocked(fp);
  if (c != EOF) {
    *ch = static_cast<char>(c);
    return 0;
  }
  *ch = static_cast<char>(0xFF);
  if (ferror_unlocked(fp)) return qo::push(ctx, SQOB_CGET);
  return SQOB_EOF;
}

QO_API uint32_t sqobcput(qoxctx *ctx, sqobstream *s, int ch) {
  if (!s) return qo::push(ctx, SQOB_CPUT);
  if (qo::system::is_std(s)) return 0;
  qo::system::before_write(s);
  if (putc_unlocked(static_cast<unsigned char>(ch), s->fp_sqobstream) == EOF)
    return qo::push(ctx, SQOB_CPUT);
  return 0;
}

QO_API uint32_t sqobsget(qoxctx *ctx, sqobstream *s, char *buf, int32_t size) {
  if (!s) return qo::push(ctx, SQOB_SGET);
  if (qo::system::is_std(s)) return 0;
  if (!buf || size <= 0) return qo::push(ctx, SQOB_SGET);
  FILE *fp = s->fp_sqobstream;
  if (feof_unlocked(fp)) return SQOB_EOF;
  qo::system::before_read(s);
  if (fgets_unlocked(buf, size, fp)) return 0;
  if (ferror_unlocked(fp)) return qo::push(ctx, SQOB_SGET);
  return SQOB_EOF;
}

QO_API uint32_t sqobsput(qoxctx *ctx, sqobstream *s, const char *text) {
  if (!s) return qo::push(ctx, SQOB_SPUT);
  if (qo::system::is_std(s)) return 0;
  if (!text) return qo::push(ctx, SQOB_SPUT);
  qo::system::before_write(s);
  if (fputs_unlocked(text, s->fp_sqobstream) == EOF) return qo::push(ctx, SQOB_SPUT);
  return 0;
}

QO_API void sqobflush(qoxctx *, sqobstream *s) {
  if (!s || qo::system::is_std(s)) return;
  std::fflush(s->fp_sqobstream);
}

QO_API uint32_t sqobposition(qoxctx *ctx, sqobstream *s, int32_t pos) {
  if (!s) return qo::push(ctx, SQOB_POSITION);
  if (qo::system::is_std(s)) return 0;
  return qo::system::position(ctx, s, pos);
}

QO_API uint32_t sqobfsize(qoxctx *ctx, sqobstream *s, uint32_t *size) {
  if (!s || !size) return qo::push(ctx, SQOB_FSIZE);
  if (qo::system::is_std(s)) {
    *size = 0;
    return 0;
  }
  FILE *fp = s->fp_sqobstream;
  // Output still in the buffer belongs to the file's size.
  if ((s->flags_sqobstream & SQOB_WRITE) && __fwriting(fp) && std::fflush(fp) != 0)
    return qo::push(ctx, SQOB_FSIZE);
  struct stat st;
  if (os_fstat(qo::system::file_of(s)->fd, &st) != 0 || st.st_size < 0 || st.st_size > UINT32_MAX)
    return qo::push(ctx, SQOB_FSIZE);
  *size = static_cast<uint32_t>(st.st_size);
  return 0;
}

QO_API int32_t sqobfexist(qoxctx *ctx, const char *name) {
  struct stat st;
  if (!name || os_stat(name, &st) != 0) {
    // A missing file is an answer, not a failure.
    if (name && errno != ENOENT && errno != ENOTDIR) qoxer0push(ctx, SQOB_STAT);
    return 0;
  }
  return S_ISREG(st.st_mode) ? 1 : 0;
}

QO_API uint32_t sqobremove(qoxctx *ctx, const char *name) {
  if (sqobfexist(ctx, name) != 1) return 0;
  if (os_unlink(name) != 0) return qo::push(ctx, SQOB_REMOVE);
  return 0;
}

QO_API uint32_t sqobcopy(qoxctx *ctx, const char *source, const char *target) {
  if (!source) return qo::push(ctx, SQOB_STAT);
  if (!target) return qo::push(ctx, SQOB_OPEN);
  return qo::system::copy(ctx, source, target);
}

QO_API uint32_t sqobrename(qoxctx *ctx, const char *oldname, const char *newname) {
  if (!oldname || !newname) return qo::push(ctx, SQOB_RENAME);
  return qo::system::rename(ctx, oldname, newname);
}

QO_API uint32_t sqobtmpnam(qoxctx *ctx, char *buf) {
  if (!buf) return qo::push(ctx, SQOB_TMPNAM);
  return qo::system::tmpnam(ctx, buf);
}

}  // extern "C"

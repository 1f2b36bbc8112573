// The Linux task allocator and the pointer checks behind the heap object
// (see taskmem.h for the shape and the reasons).
//
// A block is a raw block of the C library with a header in front:
//   bytes 0..7   the size asked for
//   bytes 8..11  kTag
//   bytes 12..15 kTag ^ the size's low and high words, so that a stray
//                kTag in foreign memory is not enough
// The user pointer follows the header, 16-byte aligned like malloc's.  A
// freed block loses its tag first, and so does the old place of a block
// that a reallocation moved, so a stale pointer reads as "no block" unless
// its memory has been handed out again.
#include "platform/taskmem.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/os.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define QO_MEMCHECK_QUIET_BEGIN() VALGRIND_DISABLE_ERROR_REPORTING
#define QO_MEMCHECK_QUIET_END() VALGRIND_ENABLE_ERROR_REPORTING
#define QO_MEMCHECK_DEFINED(p, n) VALGRIND_MAKE_MEM_DEFINED(p, n)
#else
#define QO_MEMCHECK_QUIET_BEGIN() ((void)0)
#define QO_MEMCHECK_QUIET_END() ((void)0)
#define QO_MEMCHECK_DEFINED(p, n) ((void)0)
#endif

namespace {

constexpr size_t kHeader = 16;
constexpr uint32_t kTag = 0x4D4B5354u;  // "TSKM"

std::atomic<long> g_loads{0};
std::atomic<long> g_inits{0};
std::atomic<long> g_refs{0};

// The module token: the address of something of this layer's own.
const char kModule = 0;

struct Header {
  uint64_t size;
  uint32_t tag;
  uint32_t check;
};
static_assert(sizeof(Header) == kHeader, "the header keeps blocks 16-byte aligned");

uint32_t check_of(uint64_t size) {
  return kTag ^ static_cast<uint32_t>(size) ^ static_cast<uint32_t>(size >> 32);
}

// The header of a pointer that may be foreign memory.  Its bytes were shown
// readable by the mappings, but under AddressSanitizer a foreign block's
// header is its red zone, and under valgrind's memcheck the bytes in front
// of another allocator's block, so the read is kept out of both: it is the
// one read of this layer that may look at memory it does not own, and
// what it finds is only compared with the tag.
__attribute__((no_sanitize_address, noinline)) Header read_header(const void *p) {
  const volatile unsigned char *src = static_cast<const unsigned char *>(p) - kHeader;
  unsigned char bytes[kHeader];
  QO_MEMCHECK_QUIET_BEGIN();
  for (size_t i = 0; i < kHeader; ++i) bytes[i] = src[i];
  QO_MEMCHECK_QUIET_END();
  QO_MEMCHECK_DEFINED(bytes, sizeof bytes);
  Header h;
  std::memcpy(&h, bytes, sizeof h);
  return h;
}

// The header of ptr when it is a block of the allocator, else null.
Header *header_of(const void *ptr) {
  const auto at = reinterpret_cast<uintptr_t>(ptr);
  if (at < kHeader || at % kHeader != 0) return nullptr;
  if (!taskmem_readable(reinterpret_cast<const void *>(at - kHeader), kHeader)) return nullptr;
  const Header h = read_header(ptr);
  if (h.tag != kTag || h.check != check_of(h.size)) return nullptr;
  return reinterpret_cast<Header *>(at - kHeader);
}

void *user_of(void *raw, size_t size) {
  auto *h = static_cast<Header *>(raw);
  h->size = size;
  h->tag = kTag;
  h->check = check_of(size);
  return static_cast<unsigned char *>(raw) + kHeader;
}

void *task_alloc(sqohmtask *, size_t size) {
  if (size > SIZE_MAX - kHeader) return nullptr;
  void *raw = taskmem_get_ops()->block_alloc(kHeader + size);
  return raw ? user_of(raw, size) : nullptr;
}

void *task_realloc(sqohmtask *, void *ptr, size_t size) {
  Header *h = header_of(ptr);
  if (!h || size > SIZE_MAX - kHeader) return nullptr;
  const Header old = *h;
  h->tag = 0;
  void *raw = taskmem_get_ops()->block_realloc(h, kHeader + size);
  if (!raw) {
    *h = old;
    return nullptr;
  }
  return user_of(raw, size);
}

void task_free(sqohmtask *, void *ptr) {
  Header *h = header_of(ptr);
  if (!h) return;
  h->tag = 0;
  taskmem_get_ops()->block_free(h);
}

size_t task_get_size(sqohmtask *, const void *ptr) {
  const Header *h = header_of(ptr);
  return h ? static_cast<size_t>(h->size) : TASKMEM_NOBLOCK;
}

void task_heap_minimize(sqohmtask *) { taskmem_get_ops()->block_trim(); }

uint32_t task_release(sqohmtask *) {
  long left = g_refs.fetch_sub(1) - 1;
  if (left < 0) {
    g_refs.fetch_add(1);
    left = 0;
  }
  return static_cast<uint32_t>(left);
}

constexpr taskmem_methods kMethods = {task_alloc,    task_realloc,       task_free,
                                      task_get_size, task_heap_minimize, task_release};
sqohmtask g_allocator = {&kMethods};

// The layer's own operations.

uintptr_t sys_load() {
  g_loads.fetch_add(1);
  return reinterpret_cast<uintptr_t>(&kModule);
}

void sys_unload(uintptr_t token) {
  if (token == reinterpret_cast<uintptr_t>(&kModule)) g_loads.fetch_sub(1);
}

int32_t sys_initialize(void *) { return g_inits.fetch_add(1) == 0 ? 0 : 1; }

void sys_uninitialize() {
  if (g_inits.fetch_sub(1) <= 0) g_inits.fetch_add(1);
}

int32_t sys_get_malloc(uint32_t memctx, sqohmtask **out) {
  if (!out) return -1;
  *out = nullptr;
  if (memctx != TASKMEM_TASK && memctx != TASKMEM_SHARED) return -1;
  g_refs.fetch_add(1);
  *out = &g_allocator;
  return 0;
}

void *sys_block_alloc(size_t size) { return os_malloc(size); }
void *sys_block_realloc(void *ptr, size_t size) { return os_realloc(ptr, size); }
void sys_block_free(void *ptr) { os_free(ptr); }
void sys_block_trim() { os_malloc_trim(0); }

constexpr taskmem_ops kDefaultOps = {
#define QO_TASKMEM_ENTRY(ret, name, params, args) sys_##name,
    QO_TASKMEM_OPS(QO_TASKMEM_ENTRY)
#undef QO_TASKMEM_ENTRY
};

const taskmem_ops *g_ops = &kDefaultOps;

// Mappings.  /proc/self/maps lists them in ascending order, one a line:
//   start-end perms offset dev inode [path]
// Only the first three fields matter; the rest of a line is skipped, so a
// line of any length parses from a fixed buffer.
class MapsWalk {
 public:
  MapsWalk(uintptr_t lo, uintptr_t hi, int perm) : cursor_(lo), hi_(hi), perm_(perm) {}

  // Feeds bytes; false once the answer is known.
  bool feed(const char *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (!step(p[i])) return false;
    return true;
  }
  bool covered() const { return covered_; }

 private:
  enum State { kStart, kEnd, kPerms, kSkip };

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool step(char c) {
    switch (state_) {
      case kStart:
        if (c == '-') {
          state_ = kEnd;
        } else if (hex(c) >= 0) {
          start_ = start_ << 4 | static_cast<uintptr_t>(hex(c));
        } else {
          state_ = kSkip;
        }
        break;
      case kEnd:
        if (c == ' ') {
          state_ = kPerms;
          nperms_ = 0;
        } else if (hex(c) >= 0) {
          end_ = end_ << 4 | static_cast<uintptr_t>(hex(c));
        } else {
          state_ = kSkip;
        }
        break;
      case kPerms:
        if (c == ' ' || c == '\n') {
          const bool more = line();
          state_ = c == '\n' ? kStart : kSkip;
          reset();
          return more;
        }
        if (nperms_ < sizeof perms_) perms_[nperms_++] = c;
        break;
      case kSkip:
        break;
    }
    if (c == '\n') {
      state_ = kStart;
      reset();
    }
    return true;
  }

  void reset() {
    start_ = end_ = 0;
    nperms_ = 0;
  }

  // One mapping [start_, end_) with its permissions; false once decided.
  bool line() {
    if (end_ <= cursor_) return true;
    if (start_ > cursor_ || nperms_ <= static_cast<size_t>(perm_) || perms_[perm_] == '-') {
      return false;  // a gap, or a mapping without the permission
    }
    cursor_ = end_;
    if (cursor_ >= hi_) {
      covered_ = true;
      return false;
    }
    return true;
  }

  uintptr_t cursor_;
  const uintptr_t hi_;
  const int perm_;  // 0 read, 1 write
  State state_ = kStart;
  uintptr_t start_ = 0;
  uintptr_t end_ = 0;
  char perms_[4] = {};
  size_t nperms_ = 0;
  bool covered_ = false;
};

bool range_has(const void *p, size_t n, int perm) {
  if (!p) return false;
  if (n == 0) return true;
  const auto lo = reinterpret_cast<uintptr_t>(p);
  uintptr_t hi = 0;
  if (__builtin_add_overflow(lo, n, &hi)) return false;
  const int fd = os_open("/proc/self/maps", O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  MapsWalk walk(lo, hi, perm);
  char buf[4096];
  for (;;) {
    const ssize_t got = os_read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !walk.feed(buf, static_cast<size_t>(got))) break;
  }
  os_close(fd);
  return walk.covered();
}

}  // namespace

const taskmem_ops *taskmem_get_ops() { return g_ops; }
const taskmem_ops *taskmem_default_ops() { return &kDefaultOps; }
void taskmem_set_ops(const taskmem_ops *ops) { g_ops = ops ? ops : &kDefaultOps; }

uintptr_t taskmem_load() { return g_ops->load(); }
void taskmem_unload(uintptr_t token) { g_ops->unload(token); }
int32_t taskmem_initialize(void *reserved) { return g_ops->initialize(reserved); }
void taskmem_uninitialize() { g_ops->uninitialize(); }
int32_t taskmem_get_malloc(uint32_t memctx, sqohmtask **out) {
  return g_ops->get_malloc(memctx, out);
}

bool taskmem_readable(const void *p, size_t n) { return range_has(p, n, 0); }
bool taskmem_writable(const void *p, size_t n) { return range_has(p, n, 1); }

long taskmem_loads() { return g_loads.load(); }
long taskmem_initializations() { return g_inits.load(); }
long taskmem_references() { return g_refs.load(); }

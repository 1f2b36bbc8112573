// The message library's catalogues and the seven steps of a lookup, plus the
// table that routes the wrappers to the steps.
//
// msgcat_open reads the whole file into one block and parses it in place:
// section names, keys and texts become NUL-terminated strings inside that
// block, and an array of entries (section, key, text) points into it.  A
// lookup is then a linear search, which is plenty for catalogues of a few
// hundred lines.  Item references and entries are indexes into the array
// plus one; scopes are malloc'd records on a list of the catalogue, so that
// closing the catalogue frees any scope a caller forgot to close.
#include "platform/msg.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os.h"

namespace {

constexpr uint32_t kCatalogueMagic = 0x4D534743u;  // "MSGC"
constexpr uint32_t kScopeMagic = 0x4D534753u;      // "MSGS"
constexpr size_t kReadChunk = 4096;

struct Entry {
  const char *section;
  const char *key;
  const char *text;
  int32_t len;
};

struct Scope {
  uint32_t magic;
  int32_t item;  // the bound item; 0 = not bound
  Scope *next;
};

struct Catalogue {
  uint32_t magic;
  char *data;  // the file's bytes, parsed in place
  Entry *entries;
  int32_t count;
  Scope *scopes;  // open scopes
};

Catalogue *catalogue(uintptr_t h) {
  auto *cat = reinterpret_cast<Catalogue *>(h);
  return cat && cat->magic == kCatalogueMagic ? cat : nullptr;
}

// The open scope s of cat, found by address so that a stale or made-up
// value is never dereferenced.
Scope *open_scope(Catalogue *cat, uintptr_t s) {
  for (Scope *p = cat->scopes; p; p = p->next)
    if (reinterpret_cast<uintptr_t>(p) == s) return p;
  return nullptr;
}

const Entry *entry_of(Catalogue *cat, uintptr_t ref) {
  return ref >= 1 && ref <= static_cast<uintptr_t>(cat->count) ? &cat->entries[ref - 1] : nullptr;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Reads the whole file into a malloc'd block with one spare byte; null on
// failure.
char *read_file(const char *path, size_t *size) {
  const int fd = os_open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  size_t cap = kReadChunk;
  size_t len = 0;
  bool failed = false;
  char *data = static_cast<char *>(os_malloc(cap + 1));
  while (data) {
    const ssize_t n = os_read(fd, data + len, cap - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    len += static_cast<size_t>(n);
    if (len < cap) continue;
    char *grown = static_cast<char *>(os_realloc(data, 2 * cap + 1));
    if (!grown) {
      os_free(data);
      data = nullptr;
      break;
    }
    data = grown;
    cap *= 2;
  }
  os_close(fd);
  if (failed) {
    os_free(data);
    return nullptr;
  }
  if (data) data[len] = '\0';
  *size = len;
  return data;
}

// Replaces the escapes of [s, e) in place and NUL-terminates the result;
// returns its length.
int32_t unescape(char *s, char *e) {
  char *w = s;
  for (char *r = s; r < e; ++r) {
    if (*r == '\\' && r + 1 < e && (r[1] == 'n' || r[1] == '\\')) {
      *w++ = r[1] == 'n' ? '\n' : '\\';
      ++r;
    } else {
      *w++ = *r;
    }
  }
  *w = '\0';
  return static_cast<int32_t>(w - s);
}

// Parses one line [s, e) of cat; *section is the current section (null
// after a malformed section line, so that its texts are not filed under
// the section before it).
void parse_line(Catalogue *cat, char *s, char *e, const char **section) {
  while (s < e && blank(*s)) ++s;
  while (e > s && blank(e[-1])) --e;
  if (s == e || *s == '#') return;
  if (*s == '[') {
    *section = nullptr;
    if (e - s < 3 || e[-1] != ']') return;
    for (char *p = s + 1; p < e - 1; ++p)
      if (*p == '[' || *p == ']' || blank(*p)) return;
    e[-1] = '\0';
    *section = s + 1;
    return;
  }
  char *eq = static_cast<char *>(std::memchr(s, '=', static_cast<size_t>(e - s)));
  if (!eq || !*section) return;
  char *kend = eq;
  while (kend > s && blank(kend[-1])) --kend;
  if (kend == s) return;
  for (char *p = s; p < kend; ++p)
    if (!key_char(*p)) return;
  char *text = eq + 1;
  while (text < e && blank(*text)) ++text;
  *kend = '\0';
  Entry &entry = cat->entries[cat->count++];
  entry.section = *section;
  entry.key = s;
  entry.text = text;
  entry.len = unescape(text, e);
}

void free_catalogue(Catalogue *cat) {
  while (Scope *s = cat->scopes) {
    cat->scopes = s->next;
    s->magic = 0;
    os_free(s);
  }
  cat->magic = 0;
  os_free(cat->entries);
  os_free(cat->data);
  os_free(cat);
}

uintptr_t locate_impl(uintptr_t h, const char *key, uint32_t sel) {
  Catalogue *cat = catalogue(h);
  if (!cat || !key) return 0;
  for (int32_t i = 0; i < cat->count; ++i)
    if (std::strcmp(cat->entries[i].key, key) == 0) return static_cast<uintptr_t>(i) + 1;
  return 0;
}

uintptr_t scope_open_impl(uintptr_t h) {
  Catalogue *cat = catalogue(h);
  if (!cat) return 0;
  auto *s = static_cast<Scope *>(os_malloc(sizeof(Scope)));
  if (!s) return 0;
  s->magic = kScopeMagic;
  s->item = 0;
  s->next = cat->scopes;
  cat->scopes = s;
  return reinterpret_cast<uintptr_t>(s);
}

int32_t bind_impl(uintptr_t h, uintptr_t item, const char *key, uint32_t sel, uintptr_t scope,
                  const char *root) {
  Catalogue *cat = catalogue(h);
  if (!cat) return MSG_BADHANDLE;
  Scope *s = open_scope(cat, scope);
  if (!s) return MSG_BADHANDLE;
  const Entry *it = entry_of(cat, item);
  if (!it || !key || !root || std::strcmp(it->key, key) != 0) return MSG_BADARG;
  s->item = static_cast<int32_t>(item);
  return MSG_OK;
}

uintptr_t find_impl(uintptr_t h, uintptr_t scope, const char *root) {
  Catalogue *cat = catalogue(h);
  if (!cat || !root) return 0;
  const Scope *s = open_scope(cat, scope);
  if (!s || !s->item) return 0;
  const char *key = cat->entries[s->item - 1].key;
  for (int32_t i = cat->count - 1; i >= 0; --i) {
    const Entry &e = cat->entries[i];
    if (std::strcmp(e.section, root) == 0 && std::strcmp(e.key, key) == 0)
      return static_cast<uintptr_t>(i) + 1;
  }
  return 0;
}

int32_t size_impl(uintptr_t h, uintptr_t entry, uint32_t sel, int32_t *len) {
  Catalogue *cat = catalogue(h);
  const Entry *e = cat ? entry_of(cat, entry) : nullptr;
  if (!e) return MSG_BADHANDLE;
  if (!len) return MSG_BADARG;
  *len = e->len;
  return MSG_OK;
}

int32_t read_impl(uintptr_t h, uintptr_t entry, uint32_t sel, int32_t len, msg_result *res) {
  Catalogue *cat = catalogue(h);
  const Entry *e = cat ? entry_of(cat, entry) : nullptr;
  if (!e) return MSG_BADHANDLE;
  if (len < 0 || !res || !res->buf) return MSG_BADARG;
  const int32_t n = len < e->len ? len : e->len;
  std::memcpy(res->buf, e->text, static_cast<size_t>(n));
  res->nread = n;
  return MSG_OK;
}

int32_t scope_close_impl(uintptr_t h, uintptr_t scope, int32_t flags) {
  Catalogue *cat = catalogue(h);
  if (!cat) return MSG_BADHANDLE;
  for (Scope **p = &cat->scopes; *p; p = &(*p)->next) {
    if (reinterpret_cast<uintptr_t>(*p) != scope) continue;
    Scope *s = *p;
    *p = s->next;
    s->magic = 0;
    os_free(s);
    return MSG_OK;
  }
  return MSG_BADHANDLE;
}

constexpr msg_ops kDefaultOps = {
#define QO_MSG_DEFAULT(ret, name, params, args) name##_impl,
    QO_MSG_OPS(QO_MSG_DEFAULT)
#undef QO_MSG_DEFAULT
};

const msg_ops *g_ops = &kDefaultOps;

}  // namespace

const msg_ops *msg_get_ops() { return g_ops; }
const msg_ops *msg_default_ops() { return &kDefaultOps; }
void msg_set_ops(const msg_ops *ops) { g_ops = ops ? ops : &kDefaultOps; }

extern "C" {

QO_API uintptr_t msgcat_open(const char *path) {
  if (!path) path = std::getenv("QO_MSGFILE");
  if (!path || !*path) return 0;
  size_t size = 0;
  char *data = read_file(path, &size);
  if (!data) return 0;
  // One entry per line at most.
  size_t lines = 1;
  for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
  auto *cat = static_cast<Catalogue *>(os_calloc(1, sizeof(Catalogue)));
  Entry *entries = static_cast<Entry *>(os_calloc(lines, sizeof(Entry)));
  if (!cat || !entries || lines > INT32_MAX) {
    os_free(entries);
    os_free(cat);
    os_free(data);
    return 0;
  }
  cat->magic = kCatalogueMagic;
  cat->data = data;
  cat->entries = entries;
  const char *section = nullptr;
  char *end = data + size;
  for (char *s = data; s <= end;) {
    char *e = static_cast<char *>(std::memchr(s, '\n', static_cast<size_t>(end - s)));
    if (!e) e = end;
    parse_line(cat, s, e, &section);
    s = e + 1;
  }
  return reinterpret_cast<uintptr_t>(cat);
}

QO_API void msgcat_close(uintptr_t handle) {
  if (Catalogue *cat = catalogue(handle)) free_catalogue(cat);
}

}  // extern "C"

// Fuzz target of the preference files: an arbitrary user file (and global
// file) is read, every key read is looked up, the record is written to a
// second directory and that file read back.
//
// Input: byte 0 picks the product name (bits 0-1) and whether the rest
// holds a global file after its first NUL (bit 2); the rest is the user
// file.
// Checks:
//   - every entry of the user and global lists is found by a lookup of its
//     list's file and kind, and a lookup of it leaves the record as it was;
//   - the write succeeds, and reading the written file gives the same
//     user-file entries with the same values, without a syntax error
//     (entries of one key compared as a multiset, their order not being
//     fixed; the global lists are not written).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "qo20w32.h"

namespace {

// Two private directories for the life of the process.
struct Dirs {
  std::string read_dir, write_dir;
  Dirs() {
    char a[] = "/tmp/qo-prefs-fuzz-XXXXXX";
    char b[] = "/tmp/qo-prefs-fuzz-XXXXXX";
    read_dir = mkdtemp(a);
    write_dir = mkdtemp(b);
  }
  ~Dirs() {
    for (const std::string &d : {read_dir, write_dir}) {
      std::remove((d + "/qouprefs.xov").c_str());
      std::remove((d + "/qogprefs.xov").c_str());
      rmdir(d.c_str());
    }
  }
};

void put(const std::string &path, const std::string &text) {
  FILE *f = std::fopen(path.c_str(), "wb");
  QO_FUZZ_CHECK(f != nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::string text_of(uintptr_t h) { return h ? reinterpret_cast<const char *>(h) : "<null>"; }

std::string entry_text(const qopent *e) {
  std::string s = text_of(e->pfx_qopent) + "." + text_of(e->key_qopent) + " =";
  if (!e->vals_qopent) return s + " -";
  for (int32_t i = 0; i < e->vals_qopent->count_qolp; ++i)
    s += " [" + text_of(e->vals_qopent->items_qolp[i]) + "]";
  return s;
}

std::vector<std::string> entries(const qolp *l) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < l->count_qolp; ++i)
    v.push_back(entry_text(reinterpret_cast<const qopent *>(l->items_qolp[i])));
  std::sort(v.begin(), v.end());
  return v;
}

struct Snapshot {
  std::vector<std::string> lists[5];
  bool operator==(const Snapshot &o) const {
    return std::equal(std::begin(lists), std::end(lists), std::begin(o.lists));
  }
};

Snapshot snapshot(const qopprefs *p) {
  Snapshot s;
  const qolp *ls[5] = {p->uown_qopprefs, p->uplain_qopprefs, p->uother_qopprefs, p->gown_qopprefs,
                       p->gplain_qopprefs};
  for (int i = 0; i < 5; ++i) s.lists[i] = entries(ls[i]);
  return s;
}

// Looks up every key of list as its file and kind.
void look_up_all(qopprefs *p, const qolp *list, uint16_t flags, uint16_t found) {
  for (int32_t i = 0; i < list->count_qolp; ++i) {
    const auto *e = reinterpret_cast<const qopent *>(list->items_qolp[i]);
    const char *key = reinterpret_cast<const char *>(e->key_qopent);
    for (uint16_t extra : {uint16_t{0}, uint16_t{QOP_STORED}}) {
      qolp *out = nullptr;
      const uint16_t r = qopget(p, key, static_cast<uint16_t>(flags | extra), nullptr, &out);
      QO_FUZZ_CHECK(r == found && out != nullptr);
      qolpdestroy(p->ctx_qopprefs, out);
    }
    qolp *out = nullptr;
    QO_FUZZ_CHECK(qopget(p, key, 0, nullptr, &out) != QOP_NOTFOUND && out);
    qolpdestroy(p->ctx_qopprefs, out);
  }
}

}  // namespace

QO_FUZZ_TARGET(prefs) {
  static Dirs dirs;
  static const char *const kProducts[4] = {"P", "tool", "X1", "p"};
  if (size < 1) return 0;
  const char *prod = kProducts[data[0] & 3];
  std::string user(reinterpret_cast<const char *>(data + 1), size - 1);
  std::string global;
  if (data[0] & 4) {
    const size_t nul = user.find('\0');
    if (nul != std::string::npos) {
      global = user.substr(nul + 1);
      user.resize(nul);
    }
  }
  put(dirs.read_dir + "/qouprefs.xov", user);
  put(dirs.read_dir + "/qogprefs.xov", global);
  setenv("QO_UPREFS", dirs.read_dir.c_str(), 1);
  setenv("QO_GPREFS", dirs.read_dir.c_str(), 1);
  qoxctx *ctx = qo::fuzz::context_for(0);

  qopprefs *p = nullptr;
  const uint16_t st = qopopen(ctx, prod, &p);
  QO_FUZZ_CHECK(p && !(st & (QOP_FATAL | QOP_UOPEN | QOP_GOPEN)));
  const Snapshot before = snapshot(p);
  look_up_all(p, p->uown_qopprefs, QOP_USER | QOP_OWN, QOP_IN_UOWN);
  look_up_all(p, p->uplain_qopprefs, QOP_USER | QOP_PLAIN, QOP_IN_UPLAIN);
  look_up_all(p, p->gown_qopprefs, QOP_GLOBAL | QOP_OWN, QOP_IN_GOWN);
  look_up_all(p, p->gplain_qopprefs, QOP_GLOBAL | QOP_PLAIN, QOP_IN_GPLAIN);
  QO_FUZZ_CHECK(snapshot(p) == before);

  setenv("QO_UPREFS", dirs.write_dir.c_str(), 1);
  QO_FUZZ_CHECK(qopwrite(p) == 0);
  qopprefs *q = nullptr;
  const uint16_t st2 = qopopen(ctx, prod, &q);
  QO_FUZZ_CHECK(q && !(st2 & (QOP_FATAL | QOP_UOPEN | QOP_USYNTAX)));
  const Snapshot after = snapshot(q);
  for (int i = 0; i < 3; ++i) QO_FUZZ_CHECK(after.lists[i] == before.lists[i]);
  qopclose(q);
  qopclose(p);
  qoxerclear(ctx);
  return 0;
}

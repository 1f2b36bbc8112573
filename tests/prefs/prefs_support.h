// Helpers of the preference tests: files in two private directories that
// QO_UPREFS and QO_GPREFS name, and a text dump of a record's five lists
// that golden files and cross-checks compare.
#ifndef QO_TESTS_PREFS_PREFS_SUPPORT_H_
#define QO_TESTS_PREFS_PREFS_SUPPORT_H_

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "qo20w32.h"
#include "support/context.h"

namespace qo::test {

inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A text with its control bytes escaped, between brackets.
inline std::string shown(const char *v) {
  std::string s = "[";
  for (const char *c = v; *c; ++c) {
    if (*c == '\n')
      s += "\\n";
    else if (*c == '\r')
      s += "\\r";
    else if (*c == '\t')
      s += "\\t";
    else if (*c == '\\')
      s += "\\\\";
    else
      s += *c;
  }
  return s + "]";
}

// One entry as "prefix.key = [v1] [v2]", "key = ()" for an empty value
// list and "key = -" for none.  Texts are read through the context's
// dereference hooks, as the library does.
inline std::string entry_line(qoxctx *ctx, const qopent *e) {
  auto text = [ctx](uintptr_t h) {
    void *p = ctx->rbegderef_qoxctx(ctx, h);
    std::string s = p ? static_cast<const char *>(p) : "<unreadable>";
    if (p) ctx->rendderef_qoxctx(ctx, h);
    return s;
  };
  std::string s;
  if (e->pfx_qopent) s += text(e->pfx_qopent) + ".";
  s += text(e->key_qopent) + " =";
  if (!e->vals_qopent) return s + " -";
  if (e->vals_qopent->count_qolp == 0) return s + " ()";
  for (int32_t i = 0; i < e->vals_qopent->count_qolp; ++i)
    s += " " + shown(text(e->vals_qopent->items_qolp[i]).c_str());
  return s;
}

inline std::string dump_list(qoxctx *ctx, const char *name, const qolp *l) {
  std::string s = std::string(name) + ":\n";
  if (!l) return s + "  (no list)\n";
  for (int32_t i = 0; i < l->count_qolp; ++i)
    s += "  " + entry_line(ctx, reinterpret_cast<const qopent *>(l->items_qolp[i])) + "\n";
  return s;
}

inline std::string dump(const qopprefs *p) {
  qoxctx *ctx = p->ctx_qopprefs;
  return dump_list(ctx, "uown", p->uown_qopprefs) + dump_list(ctx, "uplain", p->uplain_qopprefs) +
         dump_list(ctx, "gown", p->gown_qopprefs) + dump_list(ctx, "gplain", p->gplain_qopprefs) +
         dump_list(ctx, "uother", p->uother_qopprefs);
}

inline std::string status_line(uint16_t st, const qopprefs *p) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "status 0x%04x uerr %d gerr %d\n", st,
                p ? static_cast<int>(p->uerr_qopprefs) : -1,
                p ? static_cast<int>(p->gerr_qopprefs) : -1);
  return buf;
}

// Two private directories named by QO_UPREFS and QO_GPREFS.
class PrefsDirs {
 public:
  PrefsDirs()
      : uenv_("QO_UPREFS", user_.path().c_str()), genv_("QO_GPREFS", global_.path().c_str()) {}
  std::string user_file() const { return user_.file("qouprefs.xov"); }
  std::string global_file() const { return global_.file("qogprefs.xov"); }
  std::string user_dir() const { return user_.path().string(); }
  void set_user(const std::string &text) const { spit(user_file(), text); }
  void set_global(const std::string &text) const { spit(global_file(), text); }
  std::string user() const { return slurp(user_file()); }
  // Names in the user directory other than the file itself.
  int strays() const {
    int n = 0;
    if (DIR *d = opendir(user_dir().c_str())) {
      while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != "qouprefs.xov") ++n;
      }
      closedir(d);
    }
    return n;
  }

 private:
  TempDir user_;
  TempDir global_;
  ScopedEnv uenv_;
  ScopedEnv genv_;
};

}  // namespace qo::test

#endif  // QO_TESTS_PREFS_PREFS_SUPPORT_H_

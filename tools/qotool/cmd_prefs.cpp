// qotool prefs: list, look up and change the preference files that
// QO_UPREFS and QO_GPREFS name, through the library's public calls.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qotool.h"

namespace qotool {
namespace {

// Carries out one verb on the preferences per run. cmd_prefs takes the product, the verb and the
// verb's options in that order, opens the files through a Prefs object and calls its check before
// using the pointer, which may be null. Then list walks the lists held in the opened preferences,
// get asks the library for one key, and set and remove change them in memory and finish through
// write_back. A syntax error found in reading does not stop list or get, but it turns their exit
// status into kUsage.
const char kDefaultProduct[] = "qotool";

void usage(std::FILE *to) {
  std::fprintf(
      to,
      "usage: qotool prefs [--product NAME] list\n"
      "       qotool prefs [--product NAME] get [--user|--global] [--own|--plain] "
      "[--stored-order] KEY\n"
      "       qotool prefs [--product NAME] set [--own] KEY [VALUE...]\n"
      "       qotool prefs [--product NAME] remove [--own] KEY\n"
      "\n"
      "The user file is $QO_UPREFS/qouprefs.xov, the global one $QO_GPREFS/qogprefs.xov;\n"
      "set and remove change and rewrite the user file only.  The format:\n"
      "  key = value                 one value; blanks and line breaks are free\n"
      "  key = (v1, v2, ...)         several values; key = () for none\n"
      "  PRODUCT.key = value         an entry of one product (--product, default qotool)\n"
      "  \"a value\" or 'a value'      quoted, with the quote doubled inside; may span lines\n"
      "  a-b, c:\\dir                 tokens written without blanks make one value\n"
      "  -- to the end of the line, /* ... */ and <<label>>  are ignored\n"
      "  /*+ ... */ and --+ ...      hint comments are values\n"
      "  names are words: a letter, then letters, digits, $, _ or #\n"
      "  an entry with a syntax error is dropped with the rest of its line\n"
      "  lookups take own entries before plain ones, the user file before the global\n");
}

// Gives an empty string when the library cannot form the name; check tests for that before it
// calls stat.
std::string user_file_name() {
  char name[1024];
  return sqopfn(name, sizeof name, SQOPFN_USER) == 0 ? name : "";
}

std::string text(uintptr_t h) { return h ? reinterpret_cast<const char *>(h) : ""; }

// Prints one line per entry, in list order. The name is built from prod, the entry's own prefix
// and its key, each followed by a dot except the last: with prod "qotool", key "color" and the
// values red and blue, the line ends in "qotool.color = (red, blue)". A missing value list prints
// like an empty one, as "()".
void print_entries(const char *file, const char *kind, const char *prod, const qolp *l) {
  for (int32_t i = 0; i < l->count_qolp; ++i) {
    const auto *e = reinterpret_cast<const qopent *>(l->items_qolp[i]);
    std::string name = prod ? std::string(prod) + "." : "";
    if (e->pfx_qopent) name += text(e->pfx_qopent) + ".";
    name += text(e->key_qopent);
    std::printf("%-6s %-6s %s =", file, kind, name.c_str());
    const qolp *v = e->vals_qopent;
    if (!v || v->count_qolp == 0) {
      std::printf(" ()\n");
      continue;
    }
    if (v->count_qolp == 1) {
      std::printf(" %s\n", text(v->items_qolp[0]).c_str());
      continue;
    }
    for (int32_t j = 0; j < v->count_qolp; ++j)
      std::printf("%s%s", j ? ", " : " (", text(v->items_qolp[j]).c_str());
    std::printf(")\n");
  }
}

// The open preferences of one run; reports what reading found.
class Prefs {
 public:
  // The status is kept for check, as p_ alone does not tell what went wrong; p_ may still be null
  // afterwards.
  Prefs(qoxctx *ctx, const char *prod) { status_ = qopopen(ctx, prod, &p_); }
  ~Prefs() {
    if (p_) qopclose(p_);
  }
  // The destructor closes p_, so a copy would close the same preferences twice.
  Prefs(const Prefs &) = delete;
  Prefs &operator=(const Prefs &) = delete;
  qopprefs *get() const { return p_; }
  // Prints what went wrong in reading.  Returns kUsage when the command
  // cannot go on, else kOk; *syntax tells whether a file had an error.
  int check(bool *syntax) const {
    *syntax = false;
    if (!p_ || (status_ & QOP_FATAL)) {
      std::fprintf(stderr, "qotool: out of memory reading the preference files\n");
      return kUsage;
    }
    if (status_ & QOP_UOPEN) {
      // A user file that does not exist is no error, as set may be about to create it. Only when
      // stat finds the file was it there but unreadable, and then the command ends, since going on
      // would treat its entries as absent.
      const std::string name = user_file_name();
      struct stat st;
      if (!name.empty() && stat(name.c_str(), &st) == 0) {
        std::fprintf(stderr, "qotool: cannot read the user file %s\n", name.c_str());
        return kUsage;
      }
    }
    if (status_ & QOP_USYNTAX) {
      std::fprintf(stderr, "qotool: user file line %d: syntax error\n",
                   static_cast<int>(qoperrlin(p_, QOP_USYNTAX)));
      *syntax = true;
    }
    if (status_ & QOP_GSYNTAX) {
      std::fprintf(stderr, "qotool: global file line %d: syntax error\n",
                   static_cast<int>(qoperrlin(p_, QOP_GSYNTAX)));
      *syntax = true;
    }
    return kOk;
  }
  bool user_syntax() const { return (status_ & QOP_USYNTAX) != 0; }

 private:
  qopprefs *p_ = nullptr;
  uint16_t status_ = 0;
};

// Writes the changes made in memory to the user file; until this call set and remove have altered
// nothing on disk.
int write_back(Prefs &prefs) {
  if (qopwrite(prefs.get()) != 0) {
    std::fprintf(stderr, "qotool: cannot write the user file %s\n", user_file_name().c_str());
    return kUsage;
  }
  return kOk;
}

}  // namespace

int cmd_prefs(int argc, char **argv) {
  const char *prod = kDefaultProduct;
  int i = 0;
  if (i < argc && (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h"))) {
    usage(stdout);
    return kOk;
  }
  // A "--product" without a name after it is not taken here; it becomes the verb below and ends in
  // the usage text.
  if (i + 1 < argc && !std::strcmp(argv[i], "--product")) {
    prod = argv[i + 1];
    i += 2;
  }
  if (i >= argc) {
    usage(stderr);
    return kUsage;
  }
  const std::string verb = argv[i++];
  uint16_t flags = 0;
  // Stops at the first argument without "--", so options must come before the key. In "set KEY
  // --own" the last word is therefore a value, not an option.
  for (; i < argc && !std::strncmp(argv[i], "--", 2); ++i) {
    const std::string o = argv[i];
    if (o == "--user" && verb == "get")
      flags |= QOP_USER;
    else if (o == "--global" && verb == "get")
      flags |= QOP_GLOBAL;
    else if (o == "--own")
      flags |= QOP_OWN;
    else if (o == "--plain" && verb == "get")
      flags |= QOP_PLAIN;
    else if (o == "--stored-order" && verb == "get")
      flags |= QOP_STORED;
    else {
      std::fprintf(stderr, "qotool: unknown option '%s' of prefs %s\n", o.c_str(), verb.c_str());
      return kUsage;
    }
  }
  const bool wants_key = verb == "get" || verb == "set" || verb == "remove";
  // At this point i is at the key. get and remove need exactly one argument from here, list none,
  // and set a key with any number of values, none giving an empty list.
  if ((verb != "list" && !wants_key) || (wants_key && i >= argc) ||
      ((verb == "get" || verb == "remove") && i + 1 != argc) || (verb == "list" && i != argc)) {
    usage(stderr);
    return kUsage;
  }
  if (!std::getenv("QO_UPREFS")) {
    std::fprintf(stderr, "qotool: QO_UPREFS is not set\n");
    return kUsage;
  }
  Session session;
  qoxctx *ctx = session.get();
  if (!ctx) return kUsage;
  // Declared after session, so it is destroyed first and the preferences close while the session
  // still exists.
  Prefs prefs(ctx, prod);
  bool syntax = false;
  if (const int rc = prefs.check(&syntax)) return rc;
  qopprefs *p = prefs.get();
  // The status of a command that otherwise succeeded. An error in the global file counts too,
  // although it does not keep set or remove from writing the user file.
  const int after = syntax ? kUsage : kOk;

  if (verb == "list") {
    // The own lists get prod as their prefix, while entries of other products bring theirs in
    // pfx_qopent.
    print_entries("user", "plain", nullptr, p->uplain_qopprefs);
    print_entries("user", "own", prod, p->uown_qopprefs);
    print_entries("user", "other", nullptr, p->uother_qopprefs);
    print_entries("global", "plain", nullptr, p->gplain_qopprefs);
    print_entries("global", "own", prod, p->gown_qopprefs);
    return after;
  }
  const char *key = argv[i++];
  if (verb == "get") {
    qolp *out = nullptr;
    const uint16_t r = qopget(p, key, flags, nullptr, &out);
    if (r == QOP_NOLIST) {
      std::fprintf(stderr, "qotool: out of memory looking up %s\n", key);
      return kUsage;
    }
    // With a syntax error the key may have been in a dropped entry, so "not found" (kFailed)
    // cannot be claimed.
    if (r == QOP_NOTFOUND) return syntax ? kUsage : kFailed;
    for (int32_t j = 0; j < out->count_qolp; ++j)
      std::printf("%s\n", text(out->items_qolp[j]).c_str());
    qolpdestroy(ctx, out);
    return after;
  }
  // Rewriting a file with a syntax error would drop the entries it could
  // not read.
  if (prefs.user_syntax()) {
    std::fprintf(stderr, "qotool: the user file is not rewritten while it has a syntax error\n");
    return kUsage;
  }
  // The option loop lets set and remove have no flag but QOP_OWN, so without --own they work on
  // the plain entry.
  const uint16_t kind = (flags & QOP_OWN) ? QOP_OWN : QOP_PLAIN;
  if (verb == "remove") {
    // The result is not looked at: the file is rewritten and the status is the same whether or not
    // the key was there.
    qopremove(p, key, static_cast<uint16_t>(QOP_USER | kind));
    const int rc = write_back(prefs);
    return rc ? rc : after;
  }
  qolp *values = qolpcreate(ctx, 0, nullptr);
  bool ok = values != nullptr;
  for (; ok && i < argc; ++i) {
    const size_t n = std::strlen(argv[i]);
    // Each value gets its own block from the context's allocator, NUL included, so "abc" takes 4
    // bytes. The blocks must come from there because they are released through the same context.
    const uintptr_t h = ctx->ralloc_qoxctx(ctx, static_cast<uint32_t>(n + 1));
    if (!h) {
      ok = false;
      break;
    }
    std::memcpy(reinterpret_cast<char *>(h), argv[i],
                n + 1);  // default hooks: the handle is the address
    if (qolpinsert(ctx, values, QOLP_APPEND, h) != 0) {
      // A text that did not get into the list is missed by the clean-up loop below, so it is freed
      // here.
      ctx->rfree_qoxctx(ctx, h);
      ok = false;
    }
  }
  // The 2 stands for a list that could not be built; any result but 0 and 1 ends in the
  // out-of-memory message.
  const uint16_t r = ok ? qopset(p, key, values, kind) : 2;
  if (r != 0) {
    // The values are still ours.
    for (int32_t j = 0; values && j < values->count_qolp; ++j)
      ctx->rfree_qoxctx(ctx, values->items_qolp[j]);
    qolpdestroy(ctx, values);
    if (r == 1)
      std::fprintf(stderr,
                   "qotool: '%s' cannot be a key (a letter, then letters, digits, $, _ or #"
                   ", and not the product name)\n",
                   key);
    else
      std::fprintf(stderr, "qotool: out of memory setting %s\n", key);
    return kUsage;
  }
  // After a successful qopset the texts are no longer ours, so just the list goes and its items
  // are not freed.
  qolpdestroy(ctx, values);
  const int rc = write_back(prefs);
  return rc ? rc : after;
}

}  // namespace qotool

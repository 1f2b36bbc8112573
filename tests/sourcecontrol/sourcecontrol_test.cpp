// Tests of the source-control library, through its public calls only:
// a fake driver (fake_driver.cpp) is copied into a private driver directory
// with the modes each case needs, and every call it receives is read back
// from its log.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os.h"
#include "sourcecontrol/driver_choice.h"
#include "vxscw32.h"

namespace {

// SetUp saves and unsets these, and TearDown unsets them again before putting the saved values
// back. A test that sets a further variable needs it listed here, or the value leaks into the next
// test of the same process. FAKE_SC_LOG is handled apart, since SetUp gives it a new path each
// time.
const char *const kVariables[] = {"TALVIX_SOURCECONTROL", "TALVIX_SCDRIVER", "TALVIX_PROJECT",
                                  "TVCCFG",  "FAKE_SC_HANDLE",  "FAKE_SC_ANSWER",
                                  "FAKE_SC_LEN", "FAKE_SC_FLAG"};

// A file that cannot be opened yields an empty string rather than an error; copy_file turns that
// into a test failure.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The ASSERT macros return from this helper alone, so a caller carries on after a failed copy,
// with the test already marked as failed.
void copy_file(const char *from, const std::string &to, mode_t mode) {
  const std::string bytes = slurp(from);
  ASSERT_FALSE(bytes.empty()) << from;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the mode is set and before a loader opens the file.
  std::ofstream(to, std::ios::binary) << bytes;
  // chmod sets the exact bits, untouched by the umask. The refusal rows depend on that: 0775 must
  // still be group-writable under a umask of 022.
  ASSERT_EQ(chmod(to.c_str(), mode), 0);
}

// The secure-mode seam: the platform table with getauxval(AT_SECURE) = 1.
os_ops g_secure_ops;
// Other types go on to the platform's own table, so code that asks for anything but AT_SECURE sees
// the real values.
unsigned long secure_getauxval(unsigned long type) {
  return type == AT_SECURE ? 1 : os_default_ops()->getauxval(type);
}

// Gives each test its own temporary root, driver directory, call log and toolkit context. The
// members are public because the setup lambdas of the refusal table reach them through a
// SourceControl reference, which protected access would not allow from a derived test class.
class SourceControl : public testing::Test {
 public:
  // The environment is cleared before anything else, so settings of the developer's shell cannot
  // choose a provider or a project for the test.
  void SetUp() override {
    for (const char *v : kVariables) {
      // The value is copied into a std::string before unsetenv, because the pointer from getenv
      // need not stay valid after it.
      if (const char *old = std::getenv(v)) saved_[v] = old;
      unsetenv(v);
    }
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vxsc-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/drivers";
    // Neither group nor others get write permission: a driver in a directory they can write to is
    // refused with VXSC_UNSAFE, and then no test could open one.
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    log_ = root_ + "/calls.log";
    setenv("FAKE_SC_LOG", log_.c_str(), 1);
    // dir_ is not changed again before TearDown passes null here, so the pointer stays valid for
    // the whole test.
    qo::sourcecontrol::set_driver_directory(dir_.c_str());
    tk_ = hosttk_create();
    ASSERT_NE(tk_, nullptr);
  }

  // Undoes the process-wide settings as well as the files: the driver directory and the platform
  // table return to their defaults, which also ends the secure mode one test switches on.
  void TearDown() override {
    // The count has to be read before hosttk_destroy, which frees the blocks still out along with
    // the context.
    EXPECT_EQ(hosttk_live(tk_), 0) << "toolkit blocks left out";
    hosttk_destroy(tk_);
    qo::sourcecontrol::set_driver_directory(nullptr);
    os_set_ops(nullptr);
    unsetenv("FAKE_SC_LOG");
    // Unsetting the whole list first means that a variable the test set, but that was absent
    // before it, ends up absent again.
    for (const char *v : kVariables) unsetenv(v);
    for (auto &[k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
    // The owner's permissions are restored first, since rm cannot empty a directory that its owner
    // may not write to or search.
    std::string cmd = "chmod -R u+rwx '" + root_ + "' && rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Copies a fake driver into the driver directory; its path.
  std::string install(const char *variant, const char *name, mode_t mode = 0755) {
    // The mode defaults to 0755, which passes the permission check; rows that want a refusal give
    // another one.
    const std::string path = dir_ + "/" + name;
    copy_file(variant, path, mode);
    return path;
  }

  // Chooses the CUSTOM provider with the given driver value.
  void custom(const std::string &driver) {
    // The value goes through unchanged, so a test can pass an absolute path, a bare file name, a
    // relative path or an empty string.
    setenv("TALVIX_SOURCECONTROL", "CUSTOM", 1);
    setenv("TALVIX_SCDRIVER", driver.c_str(), 1);
  }

  // The driver creates the log with its first line, so a missing file reads as no calls.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Truncating between calls works because the driver opens the log afresh, in append mode, for
  // each line it writes.
  void clear_calls() const { std::ofstream(log_, std::ios::trunc); }

  static bool loaded(const std::string &path) {
    // Asking the loader opens the file: never ask about a FIFO.
    struct stat st;
    // stat follows links and does not open the file, so the question is settled before the loader
    // is involved. A path that does not exist counts as not loaded.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // RTLD_NOLOAD gives a handle only when the library is already resident, but that handle adds a
    // reference. Without the dlclose below, asking would itself keep the driver loaded and later
    // checks for unloading would fail.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
    dlclose(h);
    return true;
  }

  // vxscwhich reports resolved paths, so expected values pass through realpath too; otherwise a
  // symbolic link on the way to the temporary directory would break the comparisons. A path that
  // does not exist gives an empty string, so expect a missing file as canonical(dir_) plus its
  // name.
  static std::string canonical(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : "";
  }

  struct Which {
    uint32_t code;
    int32_t provider;
    std::string path;
  };
  static Which which() {
    char path[PATH_MAX];
    // 99 is a marker: if it turns up in a result, vxscwhich did not write the provider.
    int32_t provider = 99;
    const uint32_t code = vxscwhich(&provider, path, sizeof path);
    return {code, provider, path};
  }

  // Opens a connection to the full fake driver as CUSTOM.
  vxscconn *open_full() {
    // The log is cleared after the open, so the vxscInit2 line is gone and a test's expected list
    // starts with its own first call.
    custom(install(QO_FAKE_SC_FULL, "libfull.so"));
    vxscconn *c = vxscini(tk_);
    EXPECT_NE(c, nullptr);
    clear_calls();
    return c;
  }

  // Holds just the variables that were set when the test began.
  std::map<std::string, std::string> saved_;
  std::string root_, dir_, log_;
  hosttk *tk_ = nullptr;
};

TEST_F(SourceControl, WithoutTheVariableOpensThePvcsDriverAndClosesIt) {
  // This is the file name that belongs to PVCS, the provider used when TALVIX_SOURCECONTROL is
  // unset. An empty value is another matter and chooses nothing.
  const std::string path = install(QO_FAKE_SC_FULL, "libvxscpw32.so");
  const Which w = which();
  EXPECT_EQ(w.code, 0u);
  EXPECT_EQ(w.provider, VXSC_PVCS);
  EXPECT_EQ(w.path, canonical(path));
  EXPECT_FALSE(loaded(path)) << "vxscwhich loads nothing";

  vxscconn *c = vxscini(tk_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->tk_vxscconn, tk_);
  EXPECT_EQ(c->loaded_vxscconn, 1);
  EXPECT_EQ(c->provider_vxscconn, VXSC_PVCS);
  // 7 is the fake driver's handle when FAKE_SC_HANDLE is unset.
  EXPECT_EQ(c->handle_vxscconn, 7u);
  EXPECT_NE(c->init_vxscconn, nullptr);
  EXPECT_NE(c->options2_vxscconn, nullptr);
  EXPECT_TRUE(loaded(path));
  // Both initialisers exported: only the one with the project is called.
  EXPECT_EQ(calls(), std::vector<std::string>{"vxscInit2 len=0 project="});
  vxsccls(c);
  // The shutdown call must carry the handle that the initialiser returned, and the library must be
  // gone once the close returns.
  EXPECT_EQ(calls().back(), "vxscShutdown h=7");
  EXPECT_FALSE(loaded(path));
}

// Each name is tried twice. Before the file exists, the provider and the full path are already
// reported, with VXSC_NOTFOUND; after it is installed the verdict is 0 and the open succeeds.
TEST_F(SourceControl, EachProviderNameChoosesItsCodeAndFile) {
  struct Row {
    const char *value;
    int32_t code;
    const char *file;
  };
  const Row rows[] = {
      {"PVCS", VXSC_PVCS, "libvxscpw32.so"},          {"CLEARCASE", VXSC_CLEARCASE, "libvxsccw32.so"},
      {"CCCHARVEST", VXSC_CCCHARVEST, "libvxschw32.so"}, {"SYNTOS", VXSC_SYNTOS, "libvxscsw32.so"},
      {"SI", VXSC_SI, "libvxsciw32.so"},              {"SOURCESAFE", VXSC_SOURCESAFE, "libvxscfw32.so"},
      {"OPTIMUM", VXSC_OPTIMUM, "libvxscow32.so"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.value);
    setenv("TALVIX_SOURCECONTROL", r.value, 1);
    Which w = which();
    EXPECT_EQ(w.code, VXSC_NOTFOUND);
    EXPECT_EQ(w.provider, r.code);
    // The directory is resolved by itself because realpath fails on the driver file, which is not
    // there yet.
    EXPECT_EQ(w.path, canonical(dir_) + "/" + r.file);
    const std::string path = install(QO_FAKE_SC_FULL, r.file);
    w = which();
    EXPECT_EQ(w.code, 0u);
    vxscconn *c = vxscini(tk_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->provider_vxscconn, r.code);
    vxsccls(c);
    EXPECT_FALSE(loaded(path));
  }
}

// Every driver that must not be loaded: its verdict, a null open, no call
// into it and nothing left loaded.
TEST_F(SourceControl, BadDriversAreRefusedWithoutRunningThem) {
  // One row changes the current directory, so the loop goes back to this one after each row.
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct Row {
    const char *name;
    // What vxscwhich says, which judges the file without loading it. A verdict of 0 can therefore
    // go with a failed open: a file without an initialiser, one whose initialiser returns 0, and a
    // text file all pass the file checks and fail later.
    uint32_t verdict;
    const char *first_call;  // the only call the driver may see, or ""
    std::function<std::string(SourceControl &)> setup;  // the file to check for loading
  };
  const std::vector<Row> rows = {
      {"missing", VXSC_NOTFOUND, "", [](SourceControl &t) {
         t.custom(t.dir_ + "/absent.so");
         return t.dir_ + "/absent.so";
       }},
      {"directory", VXSC_NOTREGULAR, "", [](SourceControl &t) {
         const std::string p = t.dir_ + "/adir.so";
         mkdir(p.c_str(), 0755);
         t.custom(p);
         return p;
       }},
      {"fifo", VXSC_NOTREGULAR, "", [](SourceControl &t) {
         const std::string p = t.dir_ + "/fifo.so";
         mkfifo(p.c_str(), 0644);
         t.custom(p);
         return p;
       }},
      {"group-writable file", VXSC_UNSAFE, "", [](SourceControl &t) {
         // 0775 carries the group's write bit (020), which is enough for a refusal although others
         // cannot write.
         const std::string p = t.install(QO_FAKE_SC_FULL, "gw.so", 0775);
         t.custom(p);
         return p;
       }},
      {"world-writable file", VXSC_UNSAFE, "", [](SourceControl &t) {
         // 0757 carries the write bit of others (002) and not the group's, so this row tests that
         // bit alone.
         const std::string p = t.install(QO_FAKE_SC_FULL, "ww.so", 0757);
         t.custom(p);
         return p;
       }},
      {"file in a writable directory", VXSC_UNSAFE, "", [](SourceControl &t) {
         const std::string d = t.root_ + "/open";
         mkdir(d.c_str(), 0755);
         // mkdir's mode is reduced by the umask (0777 under 022 becomes 0755), so the write bits
         // have to be added with chmod. The file itself is 0755, which leaves the directory as the
         // reason for the refusal.
         chmod(d.c_str(), 0777);
         const std::string p = d + "/lib.so";
         copy_file(QO_FAKE_SC_FULL, p, 0755);
         t.custom(p);
         return p;
       }},
      {"no initialiser", 0, "", [](SourceControl &t) {
         const std::string p = t.install(QO_FAKE_SC_NOINIT, "noinit.so");
         t.custom(p);
         return p;
       }},
      {"initialiser returning 0", 0, "vxscInit2 len=0 project=", [](SourceControl &t) {
         const std::string p = t.install(QO_FAKE_SC_FULL, "zero.so");
         // The initialiser does run here, but a handle of 0 means failure. The exact comparison
         // with one call also shows that no shutdown follows a start that failed.
         setenv("FAKE_SC_HANDLE", "0", 1);
         t.custom(p);
         return p;
       }},
      {"relative CUSTOM", VXSC_RELATIVE, "", [](SourceControl &t) {
         t.install(QO_FAKE_SC_FULL, "rel.so");
         // The value has a slash but does not start with one. It is refused as relative, while a
         // name without a slash is looked up in the driver directory.
         t.custom("drivers/rel.so");
         return t.dir_ + "/rel.so";
       }},
      {"bare name only in the current directory", VXSC_NOTFOUND, "", [](SourceControl &t) {
         copy_file(QO_FAKE_SC_FULL, t.root_ + "/here.so", 0755);
         // root_ becomes the current directory and holds the file, while the driver directory
         // below it does not. A search that tried the current directory would find the driver and
         // fail the row.
         EXPECT_EQ(chdir(t.root_.c_str()), 0);
         t.custom("here.so");
         return t.root_ + "/here.so";
       }},
      {"too long", VXSC_TOOLONG, "", [](SourceControl &t) {
         // The slash makes this PATH_MAX + 1 characters before the terminator, so it cannot fit a
         // PATH_MAX buffer. No file is made; the returned path merely gives loaded() something
         // that does not exist.
         t.custom("/" + std::string(PATH_MAX, 'a'));
         return std::string("/nonexistent");
       }},
      {"not a library", 0, "", [](SourceControl &t) {
         const std::string p = t.dir_ + "/text.so";
         // A regular file with acceptable permissions, so the verdict is 0 and it is the loader
         // that turns it down.
         std::ofstream(p) << "not a library\n";
         chmod(p.c_str(), 0755);
         t.custom(p);
         return p;
       }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    clear_calls();
    const std::string file = r.setup(*this);
    const Which w = which();
    EXPECT_EQ(w.code, r.verdict);
    EXPECT_EQ(vxscini(tk_), nullptr);
    const auto seen = calls();
    // An empty first_call stands for no call at all. The message's seen.front() is evaluated only
    // when the expectation fails, which means that seen has an entry.
    if (*r.first_call)
      EXPECT_EQ(seen, std::vector<std::string>{r.first_call});
    else
      EXPECT_TRUE(seen.empty()) << seen.front();
    EXPECT_FALSE(loaded(file));
    // A failed open must give back its connection record too.
    EXPECT_EQ(hosttk_live(tk_), 0);
    EXPECT_EQ(chdir(cwd), 0);
    // Only one row sets the handle to 0; left in place, it would make later rows fail for the
    // wrong reason.
    unsetenv("FAKE_SC_HANDLE");
  }
}

TEST_F(SourceControl, ProviderValuesThatChooseNothing) {
  struct Row {
    const char *name;
    // For the driver, nullopt leaves the variable unset and "" sets it to empty; both must end in
    // VXSC_NODRIVER. Each row gives a provider, so the loop dereferences it unchecked.
    std::optional<std::string> provider, driver;
    uint32_t verdict;
    int32_t code;
  };
  const Row rows[] = {
      {"empty value", "", std::nullopt, VXSC_NOPROVIDER, VXSC_NONE},
      {"unknown name", "GIT", std::nullopt, VXSC_NOPROVIDER, VXSC_NONE},
      {"case differs", "pvcs", std::nullopt, VXSC_NOPROVIDER, VXSC_NONE},
      {"fills the buffer", std::string(256, 'P'), std::nullopt, VXSC_NOPROVIDER, VXSC_NONE},
      {"CUSTOM without a driver", "CUSTOM", std::nullopt, VXSC_NODRIVER, VXSC_CUSTOM},
      {"CUSTOM with an empty driver", "CUSTOM", "", VXSC_NODRIVER, VXSC_CUSTOM},
  };
  // The default provider's driver is present on purpose: if one of these values fell back to PVCS,
  // the open would succeed and leave a call in the log.
  install(QO_FAKE_SC_FULL, "libvxscpw32.so");
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    setenv("TALVIX_SOURCECONTROL", r.provider->c_str(), 1);
    if (r.driver)
      setenv("TALVIX_SCDRIVER", r.driver->c_str(), 1);
    else
      unsetenv("TALVIX_SCDRIVER");
    const Which w = which();
    EXPECT_EQ(w.code, r.verdict);
    EXPECT_EQ(w.provider, r.code);
    EXPECT_EQ(w.path, "");
    EXPECT_EQ(vxscini(tk_), nullptr);
    EXPECT_TRUE(calls().empty());
  }
}

TEST_F(SourceControl, BareCustomNameIsTakenFromTheDriverDirectory) {
  const std::string path = install(QO_FAKE_SC_FULL, "libmine.so");
  custom("libmine.so");
  EXPECT_EQ(which().path, canonical(path));
  vxscconn *c = vxscini(tk_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->provider_vxscconn, VXSC_CUSTOM);
  vxsccls(c);
}

TEST_F(SourceControl, WhichCutsThePathToTheBuffer) {
  install(QO_FAKE_SC_FULL, "libvxscpw32.so");
  const std::string full = which().path;
  // Size 5 leaves room for four characters and the terminator at index 4, so index 5 must still
  // hold the fill byte. The null provider pointer shows that this output is optional.
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(vxscwhich(nullptr, buf, 5), 0u);
  EXPECT_EQ(std::string(buf), full.substr(0, 4));
  EXPECT_EQ(buf[5], 'x');
  EXPECT_EQ(vxscwhich(nullptr, buf, 0), 0u);
  EXPECT_EQ(std::string(buf), full.substr(0, 4)) << "size 0 writes nothing";
}

TEST_F(SourceControl, ProjectTextReachesTheInitialiser) {
  struct Row {
    const char *name;
    // TVCCFG is consulted only when TALVIX_PROJECT is unset; a project set to the empty string
    // still counts and is passed on with length 0.
    std::optional<std::string> project, cfg;
    const char *call;  // null: the open fails before any call
  };
  // 255 bytes is the longest project accepted, and one byte more makes the open fail before the
  // driver is started.
  const std::string p255(255, 'p');
  const Row rows[] = {
      {"project", "alpha", "beta", "vxscInit2 len=5 project=alpha"},
      {"only the configuration", std::nullopt, "beta", "vxscInit2 len=4 project=beta"},
      {"neither", std::nullopt, std::nullopt, "vxscInit2 len=0 project="},
      {"empty project, no fallback", "", "beta", "vxscInit2 len=0 project="},
      {"255 bytes", p255, std::nullopt, nullptr},
      {"256 bytes", std::string(256, 'p'), std::nullopt, nullptr},
      {"configuration of 300 bytes", std::nullopt, std::string(300, 'c'), nullptr},
  };
  custom(install(QO_FAKE_SC_FULL, "libfull.so"));
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    clear_calls();
    if (r.project) setenv("TALVIX_PROJECT", r.project->c_str(), 1); else unsetenv("TALVIX_PROJECT");
    if (r.cfg) setenv("TVCCFG", r.cfg->c_str(), 1); else unsetenv("TVCCFG");
    vxscconn *c = vxscini(tk_);
    // The 255-byte row has a null call because its expected line is built from p255 here, so this
    // flag tells it from the rows that must fail.
    const bool is255 = r.project && r.project->size() == 255;
    if (r.call || is255) {
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(calls().front(), r.call ? r.call : "vxscInit2 len=255 project=" + p255);
      vxsccls(c);
    } else {
      EXPECT_EQ(c, nullptr);
      EXPECT_TRUE(calls().empty()) << "nothing started";
    }
    EXPECT_FALSE(loaded(dir_ + "/libfull.so"));
  }
}

TEST_F(SourceControl, PlainDriverIsStartedWithoutArgumentsAndServedByThePlainCalls) {
  custom(install(QO_FAKE_SC_PLAIN, "libplain.so"));
  vxscconn *c = vxscini(tk_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->init2_vxscconn, nullptr);
  vxsctext in = {const_cast<char *>("req"), -1, 0};
  // -5 and 9 are markers. The plain get call has no buffer or length to answer through, so the
  // output must come back unchanged.
  vxsctext out = {nullptr, -5, 9};
  vxscput(c, 1, &in, 2);
  vxscget(c, 3, &in, &out, 4);
  vxscopt(c, &in);
  EXPECT_EQ(calls(), (std::vector<std::string>{"vxscInit", "vxscPut h=7 item=1 mode=2",
                                               "vxscGet h=7 item=3 mode=4", "vxscOptions h=7"}));
  EXPECT_EQ(out.text_vxsctext, nullptr);
  EXPECT_EQ(out.len_vxsctext, -5);
  vxsccls(c);
}

TEST_F(SourceControl, PutAndOptionsPassTheirTexts) {
  vxscconn *c = open_full();
  ASSERT_NE(c, nullptr);
  char text[] = "hello world";
  // A length of -1 asks the library to measure the text, which gives 11 for "hello world".
  const vxsctext measured = {text, -1, 0};
  const vxsctext given = {text, 5, 0};
  // With a null text the given length is dropped: the driver sees null and 0, not 7.
  const vxsctext notext = {nullptr, 7, 0};
  // -2 is refused and the driver is not called. The eight calls below therefore leave six lines in
  // the log.
  const vxsctext refused = {text, -2, 0};
  vxscput(c, 11, &measured, 12);
  vxscput(c, 11, &given, 12);
  vxscput(c, 11, nullptr, 12);
  vxscput(c, 11, &notext, 12);
  vxscput(c, 11, &refused, 12);
  vxscopt(c, &given);
  vxscopt(c, nullptr);
  vxscopt(c, &refused);
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "vxscPut2 h=7 item=11 mode=12 len=11 text=hello world",
                         "vxscPut2 h=7 item=11 mode=12 len=5 text=hello",
                         "vxscPut2 h=7 item=11 mode=12 len=0 text=(null)",
                         "vxscPut2 h=7 item=11 mode=12 len=0 text=(null)",
                         "vxscOptions2 h=7 len=5 text=hello",
                         "vxscOptions2 h=7 len=0 text=(null)",
                     }));
  vxsccls(c);
}

// What vxscget hands back for each answer of the driver.
TEST_F(SourceControl, GetHandsBackOnlyBoundedAnswers) {
  struct Row {
    const char *name;
    const char *answer;
    const char *len;   // reported length, or null for the answer's own
    const char *flag;  // null for 1
    int32_t expect;    // the length handed back; -1 = out untouched
  };
  const std::string a256(256, 'z');
  // The limit is the 256-byte buffer offered to the driver: a reported 256 is handed back and 257
  // is not. The fake copies at most the buffer's size whatever length it reports, so the last two
  // rows test the library's check of the number alone.
  const Row rows[] = {
      {"answer", "ANSWER", nullptr, nullptr, 6},
      {"flag left 0", "ANSWER", nullptr, "0", -1},
      {"length 0", "ANSWER", "0", nullptr, -1},
      {"negative length", "ANSWER", "-3", nullptr, -1},
      {"one byte", "ANSWER", "1", nullptr, 1},
      {"256 bytes", a256.c_str(), nullptr, nullptr, 256},
      {"length past the buffer", "ANSWER", "257", nullptr, -1},
      {"huge length", "ANSWER", "2147483647", nullptr, -1},
  };
  vxscconn *c = open_full();
  ASSERT_NE(c, nullptr);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // The driver runs in this process and reads the environment on each call, so one connection
    // can serve every row.
    setenv("FAKE_SC_ANSWER", r.answer, 1);
    if (r.len) setenv("FAKE_SC_LEN", r.len, 1); else unsetenv("FAKE_SC_LEN");
    if (r.flag) setenv("FAKE_SC_FLAG", r.flag, 1); else unsetenv("FAKE_SC_FLAG");
    vxsctext out = {nullptr, -9, 9};
    vxscget(c, 1, nullptr, &out, 2);
    if (r.expect < 0) {
      EXPECT_EQ(out.text_vxsctext, nullptr);
      EXPECT_EQ(out.len_vxsctext, -9);
      EXPECT_EQ(out.spare_vxsctext, 9);
    } else {
      ASSERT_NE(out.text_vxsctext, nullptr);
      EXPECT_EQ(out.len_vxsctext, r.expect);
      EXPECT_EQ(out.spare_vxsctext, 0);
      // Building a string from the bare pointer needs a terminator after the answer, so even 256
      // bytes must come in a block with room for one more. The "one byte" row expects "A".
      EXPECT_EQ(std::string(out.text_vxsctext), std::string(r.answer).substr(0, r.expect));
      // The block belongs to the caller and goes back through the toolkit; otherwise TearDown
      // would report it as still out.
      hosttk_free(tk_, out.text_vxsctext);
    }
  }
  vxsccls(c);
}

TEST_F(SourceControl, GetRequestTexts) {
  vxscconn *c = open_full();
  ASSERT_NE(c, nullptr);
  setenv("FAKE_SC_ANSWER", "ok", 1);
  const std::string t256(256, 'r');
  const std::string t257(257, 'r');
  vxsctext out = {nullptr, 0, 0};
  // Measured as 256, this just fills the request buffer. The expected terminated=1 means that a
  // null byte follows all 256, beyond the capacity told to the driver. The 257-byte text below is
  // refused.
  const vxsctext in256 = {const_cast<char *>(t256.c_str()), -1, 0};
  const vxsctext in257 = {const_cast<char *>(t257.c_str()), -1, 0};
  // Three of the six bytes are used. The expected terminated=1 shows that the request is cut with
  // a null byte after "abc" and does not merely carry a shorter length.
  const vxsctext given = {const_cast<char *>("abcdef"), 3, 0};
  const vxsctext refused = {const_cast<char *>("abc"), -2, 0};
  vxscget(c, 1, &in256, nullptr, 2);
  vxscget(c, 1, &given, nullptr, 2);
  vxscget(c, 1, &in257, &out, 2);
  vxscget(c, 1, &refused, &out, 2);
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "vxscGet2 h=7 item=1 mode=2 len=256 cap=256 flag=null terminated=1 text=" +
                             t256,
                         "vxscGet2 h=7 item=1 mode=2 len=3 cap=256 flag=null terminated=1 text=abc",
                     }));
  EXPECT_EQ(out.text_vxsctext, nullptr) << "refused requests leave the output alone";
  vxsccls(c);
}

TEST_F(SourceControl, TwoConnectionsShareOneDriver) {
  const std::string path = install(QO_FAKE_SC_FULL, "libfull.so");
  custom(path);
  vxscconn *a = vxscini(tk_);
  // The driver reads this at each initialisation, so the second connection gets 8 while the first
  // keeps 7.
  setenv("FAKE_SC_HANDLE", "8", 1);
  vxscconn *b = vxscini(tk_);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->handle_vxscconn, 7u);
  EXPECT_EQ(b->handle_vxscconn, 8u);
  vxsccls(a);
  // Each open holds its own reference to the library, so closing one connection must not unload
  // the code the other still uses.
  EXPECT_TRUE(loaded(path));
  clear_calls();
  vxscput(b, 1, nullptr, 1);
  EXPECT_EQ(calls(), std::vector<std::string>{"vxscPut2 h=8 item=1 mode=1 len=0 text=(null)"});
  vxsccls(b);
  EXPECT_FALSE(loaded(path));
}

TEST_F(SourceControl, EachToolkitAllocationFailingInTurn) {
  const std::string path = install(QO_FAKE_SC_FULL, "libfull.so");
  custom(path);
  // The first allocation of an open is its record.
  hosttk_failat(tk_, 1);
  EXPECT_EQ(vxscini(tk_), nullptr);
  // The record is allocated before the driver is started, so this failure leaves nothing to shut
  // down.
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(loaded(path));
  // The first allocation of a get is the answer's block.
  vxscconn *c = vxscini(tk_);
  ASSERT_NE(c, nullptr);
  setenv("FAKE_SC_ANSWER", "ANSWER", 1);
  // The count starts anew from here and the failure happens once, so the get below loses its
  // answer and the next one succeeds on the same connection.
  hosttk_failat(tk_, 1);
  vxsctext out = {nullptr, -9, 9};
  vxscget(c, 1, nullptr, &out, 2);
  EXPECT_EQ(out.text_vxsctext, nullptr);
  EXPECT_EQ(out.len_vxsctext, -9);
  EXPECT_EQ(hosttk_live(tk_), 1) << "only the connection is out";
  vxscget(c, 1, nullptr, &out, 2);
  ASSERT_NE(out.text_vxsctext, nullptr);
  hosttk_free(tk_, out.text_vxsctext);
  vxsccls(c);
}

TEST_F(SourceControl, SecureModeIgnoresTheVariables) {
  install(QO_FAKE_SC_FULL, "libvxscpw32.so");
  const std::string custom_path = install(QO_FAKE_SC_FULL, "libother.so");
  custom(custom_path);
  setenv("TALVIX_PROJECT", "alpha", 1);
  // Checks first that the variables do take effect in normal mode; without this, the result below
  // could come from a mistake in the setup.
  EXPECT_EQ(which().provider, VXSC_CUSTOM);
  // The platform's table is copied and a single entry replaced. The copy has static storage
  // because the library goes on using it until TearDown resets the table.
  g_secure_ops = *os_default_ops();
  g_secure_ops.getauxval = secure_getauxval;
  os_set_ops(&g_secure_ops);
  const Which w = which();
  EXPECT_EQ(w.provider, VXSC_PVCS);
  EXPECT_EQ(w.code, 0u);
  vxscconn *c = vxscini(tk_);
  ASSERT_NE(c, nullptr);
  // The project variable is ignored as well, so the driver gets an empty project and not "alpha".
  EXPECT_EQ(calls(), std::vector<std::string>{"vxscInit2 len=0 project="});
  EXPECT_FALSE(loaded(custom_path));
  vxsccls(c);
}

TEST_F(SourceControl, ClosingWithoutShutdownStillUnloadsAndFrees) {
  const std::string path = install(QO_FAKE_SC_NOSHUTDOWN, "libnoshut.so");
  custom(path);
  vxscconn *c = vxscini(tk_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->shutdown_vxscconn, nullptr);
  vxsccls(c);
  EXPECT_FALSE(loaded(path));
  // A null connection must be accepted by each of these calls and do nothing.
  vxsccls(nullptr);
  vxscput(nullptr, 1, nullptr, 1);
  vxscget(nullptr, 1, nullptr, nullptr, 1);
  vxscopt(nullptr, nullptr);
}

TEST_F(SourceControl, RootComesFromTheToolkit) {
  EXPECT_EQ(vxscroot(tk_), 0u);
  EXPECT_EQ(vxscroot(nullptr), 0u);
  hosttk_setroot(tk_, 0x1234);
  uintptr_t h = 0;
  ASSERT_EQ(hosttk_lookup(tk_, &h), 0);
  // The lookup yields a handle that differs from the root itself, and vxscroot must still arrive
  // at the 0x1234 that was set.
  EXPECT_NE(h, 0x1234u);
  EXPECT_EQ(vxscroot(tk_), 0x1234u);
}

TEST(HostToolkit, BlocksAreCountedAndFreedWithTheContext) {
  hosttk *tk = hosttk_create();
  EXPECT_EQ(hosttk_alloc(nullptr, 4), nullptr);
  void *a = hosttk_alloc(tk, 10);
  // A request for 0 bytes still yields a block of its own, which is counted and has to be freed.
  void *b = hosttk_alloc(tk, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(hosttk_live(tk), 2);
  hosttk_free(tk, a);
  hosttk_free(tk, nullptr);
  EXPECT_EQ(hosttk_live(tk), 1);
  // The second allocation from here fails: the next succeeds, the one after returns null, and the
  // third succeeds again.
  hosttk_failat(tk, 2);
  void *c = hosttk_alloc(tk, 1);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(hosttk_alloc(tk, 1), nullptr);
  EXPECT_NE(hosttk_alloc(tk, 1), nullptr) << "fails once";
  // With no root set the lookup fails and must leave the caller's variable at 5.
  uintptr_t out = 5;
  EXPECT_NE(hosttk_lookup(tk, &out), 0);
  EXPECT_EQ(out, 5u);
  EXPECT_EQ(hosttk_convert(tk, 5), 0u);
  hosttk_destroy(tk);  // frees the three blocks still out
}

}  // namespace

// Small helpers shared by the tests: an owning context pointer and a
// temporary directory that removes itself.
#ifndef QO_TESTS_SUPPORT_CONTEXT_H_
#define QO_TESTS_SUPPORT_CONTEXT_H_

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "qo20w32.h"

namespace qo::test {

struct ContextDeleter {
  void operator()(qoxctx *ctx) const { qoxdestroy(ctx); }
};
using ContextPtr = std::unique_ptr<qoxctx, ContextDeleter>;

inline ContextPtr make_context(const qoxattr *attr = nullptr) {
  return ContextPtr(qoxcreate(attr));
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qo-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path &path() const { return path_; }
  std::string file(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace qo::test

#endif  // QO_TESTS_SUPPORT_CONTEXT_H_

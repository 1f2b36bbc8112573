// Declares a fuzz target once for two builds: under libFuzzer (clang,
// fuzz/build.sh defines QO_FUZZ_MAIN) it becomes LLVMFuzzerTestOneInput;
// in the test binary it registers itself so that a test can replay the
// committed corpus fuzz/corpus/<name>/ under the GCC sanitizer build.
//
//   QO_FUZZ_TARGET(lexer) { ...use data, size...; return 0; }
#ifndef QO_FUZZ_FUZZ_TARGET_H_
#define QO_FUZZ_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qo20w32.h"

namespace qo::fuzz {

using TargetFn = int (*)(const uint8_t *data, size_t size);

struct Target {
  const char *name;
  TargetFn fn;
  const Target *next;
};

// The registered targets, newest first.
const Target *targets();
void register_target(Target *t);

struct Registrar {
  explicit Registrar(Target *t) { register_target(t); }
};

// The number of character sets a target can choose from.
inline constexpr int kCharsets = 3;

// A context of character set `set` (0 ISO-8859-1, 1 UTF-8, 2 X-SHIFT-TEST),
// made once and kept for the life of the process, as a fuzzer calls its
// target millions of times.  QO_CHARSET is left as it was.
inline qoxctx *context_for(int set) {
  static const char *const kNames[kCharsets] = {NLS_CSNAME_LATIN1, NLS_CSNAME_UTF8,
                                                NLS_CSNAME_SHIFT};
  static qoxctx *contexts[kCharsets] = {};
  if (!contexts[set]) {
    const char *old = std::getenv("QO_CHARSET");
    const std::string saved = old ? old : "";
    setenv("QO_CHARSET", kNames[set], 1);
    contexts[set] = qoxcreate(nullptr);
    if (old) {
      setenv("QO_CHARSET", saved.c_str(), 1);
    } else {
      unsetenv("QO_CHARSET");
    }
  }
  return contexts[set];
}

}  // namespace qo::fuzz

// Stops the run (libFuzzer reports it as a crash) when cond is false.
#define QO_FUZZ_CHECK(cond)    \
  do {                         \
    if (!(cond)) std::abort(); \
  } while (0)

#ifdef QO_FUZZ_MAIN
#define QO_FUZZ_TARGET(name)                                                        \
  static int qo_fuzz_##name(const uint8_t *data, size_t size);                      \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {         \
    return qo_fuzz_##name(data, size);                                              \
  }                                                                                 \
  static int qo_fuzz_##name(const uint8_t *data, size_t size)
#else
#define QO_FUZZ_TARGET(name)                                                        \
  static int qo_fuzz_##name(const uint8_t *data, size_t size);                      \
  static ::qo::fuzz::Target qo_fuzz_target_##name = {#name, qo_fuzz_##name, nullptr}; \
  static ::qo::fuzz::Registrar qo_fuzz_registrar_##name(&qo_fuzz_target_##name);    \
  static int qo_fuzz_##name(const uint8_t *data, size_t size)
#endif

#endif  // QO_FUZZ_FUZZ_TARGET_H_

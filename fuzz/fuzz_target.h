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

}  // namespace qo::fuzz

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

// Fuzz target of the regular-expression engine: compiles a pattern and
// scans a text with it, answering the callbacks from the input, and holds
// the tree, the callbacks and the automaton's fields against the reference
// simulation (tests/regex/reference.h).
//
// Input: a flags byte, the pattern's length, the pattern, four callback
// answers, then the text.  Flags: bit 0 case-blind matching, bit 1 no
// callback, bit 2 a caller's match function (the plain simulation only),
// bits 3..5 a small limit on the store of states (its hand-over to the
// plain simulation).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "qo20w32.h"
#include "regex/state_cache.h"
#include "tests/regex/compare.h"

namespace {

int32_t exact(qoxctx *, uintptr_t, uint32_t a, uint32_t b) { return a == b; }

struct Limit {
  explicit Limit(int32_t n) { qo::regex::set_state_limit_for_testing(n); }
  ~Limit() { qo::regex::set_state_limit_for_testing(0); }
};

}  // namespace

QO_FUZZ_TARGET(regex) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  size_t len = data[1] % 64;
  size_t at = 2;
  if (len > size - at) len = size - at;
  std::vector<uint32_t> pattern(data + at, data + at + len);
  at += len;
  std::vector<int32_t> answers;
  for (int i = 0; i < 4 && at < size; ++i) answers.push_back(data[at++] % 3);
  std::vector<uint32_t> text(data + at, data + size);
  if (pattern.empty()) return 0;

  static const int32_t kLimits[] = {0, 1, 2, 3, 5, 8, 16, 64};
  Limit limit(kLimits[(flags >> 3) & 7]);
  qoxctx *ctx = qoxcreate(nullptr);
  qorxenv *env = qorxcreate(ctx, nullptr);
  if (flags & 5) {
    qorxattr a{};
    a.mask_qorxattr = QORXATTR_MATCH;
    a.match_qorxattr = (flags & 4) ? exact : qorxicmatch;
    qorxset(ctx, env, &a);
  }
  // Two scans of the text on one automaton: fields carry over.
  std::vector<qo::regex::check::Scan> scans = {{text, answers, !(flags & 2)},
                                               {text, {2, 0}, true}};
  const std::string diff = qo::regex::check::check_pattern(ctx, env, pattern, scans);
  qorxdestroy(ctx, env);
  qoxdestroy(ctx);
  if (!diff.empty()) {
    std::fprintf(stderr, "regex: library and reference disagree: %s\n", diff.c_str());
#ifdef QO_FUZZ_MAIN
    std::abort();
#else
    return 1;
#endif
  }
  return 0;
}

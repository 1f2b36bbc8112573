// Set-up of the NLS runtime stand-in: the descriptors of the three character
// sets, the language definitions that name them, and the operations that open
// the runtime, pick the language of QO_CHARSET and build an environment and a
// descriptor from it.
#include <cstdlib>

#include "platform/nls_ops.h"
#include "platform/nls_sets.h"

namespace qo::platform::nls {

constexpr nlscs kLatin1Charset = {
    1, 1, kZeroLenMap.data(), kLatin1Upper.data(), kLatin1Lower.data(), kLatin1ClassIndex.data(),
    kClassTable.data(),
    // A set without a shifted state reports 1 byte per shifted character, so
    // sizes that callers compute from it leave room for added single bytes.
    1, 0, 0, 0, 1, NLS_CS_LATIN1, NLS_CSNAME_LATIN1};

namespace {

constexpr nlscs kUtf8Charset = {0,
                                0,
                                kUtf8Trail.data(),
                                kAsciiUpper.data(),
                                kAsciiLower.data(),
                                kUtf8ClassIndex.data(),
                                kClassTable.data(),
                                1,
                                0,
                                0,
                                0,
                                4,
                                NLS_CS_UTF8,
                                NLS_CSNAME_UTF8};

constexpr nlscs kShiftCharset = {0,
                                 1,
                                 kZeroLenMap.data(),
                                 kLatin1Upper.data(),
                                 kLatin1Lower.data(),
                                 kLatin1ClassIndex.data(),
                                 kClassTable.data(),
                                 2,
                                 kShiftIn,
                                 kShiftOut,
                                 1,
                                 2,
                                 NLS_CS_SHIFT,
                                 NLS_CSNAME_SHIFT};

// A language definition names the character set of an environment.
struct Language {
  int32_t id;
  const char *name;
  const nlscs *charset;
};

constexpr Language kLanguages[] = {
    {NLS_CS_LATIN1, NLS_CSNAME_LATIN1, &kLatin1Charset},
    {NLS_CS_UTF8, NLS_CSNAME_UTF8, &kUtf8Charset},
    {NLS_CS_SHIFT, NLS_CSNAME_SHIFT, &kShiftCharset},
};

const Language *language_of_id(int32_t id) {
  for (const Language &l : kLanguages) {
    if (l.id == id) {
      return &l;
    }
  }
  return &kLanguages[0];
}

bool same_name(const char *a, const char *b) {
  for (;; ++a, ++b) {
    char ca = *a;
    char cb = *b;
    if (ca >= 'a' && ca <= 'z') {
      ca = static_cast<char>(ca - 0x20);
    }
    if (cb >= 'a' && cb <= 'z') {
      cb = static_cast<char>(cb - 0x20);
    }
    if (ca != cb) {
      return false;
    }
    if (ca == 0) {
      return true;
    }
  }
}

const int kProcessHandle = 0;

}  // namespace

uintptr_t op_open(int32_t, int32_t) { return reinterpret_cast<uintptr_t>(&kProcessHandle); }

// Reads QO_CHARSET at every call: contexts made at different times may see
// different values.  The name is matched without regard to ASCII case.
const void *op_language(uintptr_t, int32_t sel, int32_t *status) {
  if (sel != 1) {
    if (status != nullptr) {
      *status = 1;
    }
    return nullptr;
  }
  const Language *lang = &kLanguages[0];
  if (const char *name = std::getenv("QO_CHARSET"); name != nullptr) {
    for (const Language &l : kLanguages) {
      if (same_name(name, l.name)) {
        lang = &l;
      }
    }
  }
  if (status != nullptr) {
    *status = 0;
  }
  return lang;
}

// An unknown or null definition gives an ISO-8859-1 environment and 1.
int32_t op_env_init(nlsenv *env, const void *lang, int32_t, int32_t) {
  if (env == nullptr) {
    return -1;
  }
  const Language *found = nullptr;
  for (const Language &l : kLanguages) {
    if (lang == &l) {
      found = &l;
    }
  }
  const Language *use = found != nullptr ? found : &kLanguages[0];
  env->status_nlsenv = NLS_OK;
  env->csid_nlsenv = use->id;
  env->lang_nlsenv = use;
  for (uintptr_t &w : env->priv_nlsenv) {
    w = 0;
  }
  return found != nullptr ? 0 : 1;
}

const nlscs *op_charset_init(nlscs *buf, nlsenv *env) {
  if (buf == nullptr) {
    return nullptr;
  }
  *buf = *language_of_id(env != nullptr ? env->csid_nlsenv : NLS_CS_LATIN1)->charset;
  return buf;
}

}  // namespace qo::platform::nls

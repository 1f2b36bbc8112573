// Connect texts: user[/password][@database], split into its parts and built
// again with a replaced password or database.
//
// A connect text holds a password, so the building is shaped to leave no
// copy of it anywhere but in the result: the parts are spans of the inputs,
// found by one walk over the text's characters, and the result is made in
// one allocation of its exact length and filled straight from the spans.
// No temporary ever holds a part, so no freed block ever held one, and
// nothing of a text becomes an error argument (a failed allocation pushes
// only its code).
//
// The separators are whole characters of the context's character set: in
// a double-byte set the second byte of a character may be 0x2F or 0x40, and
// splitting there would cut a character in two.
#include <cstring>
#include <string_view>

#include "memory/hooks.h"
#include "platform/nls.h"
#include "qoel.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxmem.h"

namespace qo::elements {
namespace {

// A part of a connect text; absent differs from empty only for the
// database, whose separator counts towards the length that decides whether
// there is anything to build.
struct Part {
  std::string_view text;
  bool present = false;
};

struct ConnectParts {
  std::string_view user;
  Part password;
  Part database;
};

// Splits text by its characters.  The user runs to the first "/", or to the
// first "@" when there is none; the password runs from that "/" to the next
// "@"; the database is the rest.
ConnectParts split(qoxctx *ctx, const char *text) {
  ConnectParts parts;
  if (!text) return parts;
  const size_t len = std::strlen(text);
  if (len > static_cast<size_t>(INT32_MAX)) return parts;
  size_t slash = len, at_before = len, at_after = len;
  nlsiter it;
  const auto *start = reinterpret_cast<const unsigned char *>(text);
  nls_iter_init_read(text, static_cast<int32_t>(len), &it, ctx->charset_qoxctx,
                     &ctx->nlsenv_qoxctx);
  while (it.pos_nlsiter < start + len) {
    const uint32_t code = nls_iter_code(&it);
    const auto off = static_cast<size_t>(it.pos_nlsiter - start);
    if (code == '/' && slash == len) {
      slash = off;
    } else if (code == '@') {
      if (slash == len && at_before == len) at_before = off;
      if (slash != len && at_after == len) {
        at_after = off;
        break;  // everything after it is the database
      }
    }
    if (nls_iter_next(&it) == 0) break;
  }
  const std::string_view all(text, len);
  if (slash != len) {
    parts.user = all.substr(0, slash);
    parts.password = {all.substr(slash + 1, at_after - slash - 1), true};
    if (at_after != len) parts.database = {all.substr(at_after + 1), true};
  } else if (at_before != len) {
    parts.user = all.substr(0, at_before);
    parts.database = {all.substr(at_before + 1), true};
  } else {
    parts.user = all;
  }
  return parts;
}

char *append(char *at, std::string_view s) {
  if (!s.empty()) std::memcpy(at, s.data(), s.size());
  return at + s.size();
}

}  // namespace
}  // namespace qo::elements

extern "C" {

QO_API char *qoelbuilddbspec(qoxctx *ctx, const char *text, const char *password,
                             const char *database, uint32_t withpw) {
  qo::elements::ConnectParts parts = qo::elements::split(ctx, text);
  if (!withpw)
    parts.password = {};
  else if (password)
    parts.password = {password, true};
  if (database) parts.database = {database, true};
  const std::string_view user = parts.user;
  const std::string_view pw = parts.password.text;
  const std::string_view db = parts.database.text;
  // Nothing to build: no user, no password and no database separator.
  const uint64_t wanted =
      user.size() + (pw.empty() ? 0 : pw.size() + 1) + (parts.database.present ? db.size() + 1 : 0);
  if (wanted == 0) return nullptr;
  // The result itself: empty parts are left out with their separators.
  const uint64_t exact =
      user.size() + (pw.empty() ? 0 : pw.size() + 1) + (db.empty() ? 0 : db.size() + 1);
  if (exact >= UINT32_MAX) {
    qoxer0push(ctx, QOXNM_ALLOC);
    return nullptr;
  }
  auto *out = static_cast<char *>(
      qo::memory::hook_alloc(ctx, static_cast<uint32_t>(exact + 1), QOXNM_ALLOC));
  if (!out) return nullptr;
  char *at = qo::elements::append(out, user);
  if (!pw.empty()) {
    *at++ = '/';
    at = qo::elements::append(at, pw);
  }
  if (!db.empty()) {
    *at++ = '@';
    at = qo::elements::append(at, db);
  }
  *at = '\0';
  return out;
}

}  // extern "C"

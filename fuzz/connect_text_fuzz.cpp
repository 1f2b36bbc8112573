// Fuzz target of the connect texts: arbitrary bytes as the text, the
// replacement password and the replacement database, in one of the three
// character sets.
//
// Input: byte 0 picks the set; byte 1 holds the password flag (bit 0) and
// whether a password (bit 1) and a database (bit 2) replace the text's; the
// rest is the text, the password and the database, separated by NUL bytes.
// In ISO-8859-1 and UTF-8 the bytes "/" and "@" are always whole
// characters, so the result is held against a plain byte-wise split and
// build; in the shifted set it must at least be no longer than its inputs
// and two separators.
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/fuzz_target.h"
#include "qo20w32.h"

namespace {

// The rules of a connect text on bytes.
std::optional<std::string> reference(const char *text, const char *pw, const char *db,
                                     bool withpw) {
  const std::string t = text ? text : "";
  std::string user = t, password, database;
  bool has_db = false;
  const size_t slash = t.find('/');
  if (slash != std::string::npos) {
    user = t.substr(0, slash);
    const size_t at = t.find('@', slash + 1);
    password = t.substr(slash + 1, at == std::string::npos ? std::string::npos : at - slash - 1);
    if (at != std::string::npos) {
      database = t.substr(at + 1);
      has_db = true;
    }
  } else if (const size_t at = t.find('@'); at != std::string::npos) {
    user = t.substr(0, at);
    database = t.substr(at + 1);
    has_db = true;
  }
  if (!withpw)
    password.clear();
  else if (pw)
    password = pw;
  if (db) {
    database = db;
    has_db = true;
  }
  if (user.empty() && password.empty() && !has_db) return std::nullopt;
  std::string out = user;
  if (!password.empty()) out += "/" + password;
  if (!database.empty()) out += "@" + database;
  return out;
}

}  // namespace

QO_FUZZ_TARGET(connect_text) {
  if (size < 2 || size > 4096) return 0;
  const int set = data[0] % qo::fuzz::kCharsets;
  qoxctx *ctx = qo::fuzz::context_for(set);
  if (!ctx) return 0;
  const bool withpw = data[1] & 1;
  const std::string rest(reinterpret_cast<const char *>(data + 2), size - 2);
  const size_t a = rest.find('\0');
  const size_t b = a == std::string::npos ? a : rest.find('\0', a + 1);
  const std::string text = rest.substr(0, a);
  const std::string password = a == std::string::npos ? "" : rest.substr(a + 1, b - a - 1);
  const std::string database = b == std::string::npos ? "" : rest.substr(b + 1);
  const char *pw = (data[1] & 2) ? password.c_str() : nullptr;
  const char *db = (data[1] & 4) ? database.c_str() : nullptr;
  char *out = qoelbuilddbspec(ctx, text.c_str(), pw, db, withpw ? 1 : 0);
  if (set != 2) {
    const std::optional<std::string> want = reference(text.c_str(), pw, db, withpw);
    if (want.has_value() != (out != nullptr)) std::abort();
    if (out && *want != out) std::abort();
  } else if (out &&
             std::strlen(out) > text.size() + password.size() + std::strlen(database.c_str()) + 2) {
    std::abort();
  }
  if (out) ctx->free_qoxctx(ctx, out);
  qoxerclear(ctx);
  return 0;
}

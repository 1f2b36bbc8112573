// Readable names of the lexer's token types and escaped token texts, shared
// by qotool lex and the lexer's golden-file tests, so that both show tokens
// the same way.  Header-only, over the public interface.
#ifndef QO_TOOLS_QOTOOL_TOKEN_NAMES_H_
#define QO_TOOLS_QOTOOL_TOKEN_NAMES_H_

#include <cstdio>
#include <string>

#include "qo20w32.h"

namespace qotool {

// A readable name of a token type.
inline std::string token_type_name(int32_t type) {
  switch (type) {
    case 0:
      return "invalid";
    case 393:
      return "comment";
    case 394:
      return "comment-open";
    case 395:
      return "line-comment";
    case 396:
      return "line-comment-open";
    case 397:
      return "string";
    case 398:
      return "string-open";
    case 399:
      return "label";
    case 400:
      return "label-open";
    case 401:
      return "quoted";
    case 402:
      return "quoted-open";
    case 403:
      return "word";
    case 404:
      return "number";
    case 405:
      return "hint";
    case 406:
      return "line-hint";
    case 407:
      return "tsql:browse";
    case 408:
      return "tsql:holdlock";
    case 409:
      return "tsql:=*";
    case 410:
      return "tsql:*=";
    case 411:
      return "db2:optimize";
    default:
      break;
  }
  for (const qokpkw &k : qokptbkw)
    if (k.type_qokpkw == type) return std::string("keyword:") + k.name_qokpkw;
  for (const qokpkw &k : qokptbsp)
    if (k.type_qokpkw == type) return std::string("symbol:") + k.name_qokpkw;
  return "type";
}

// Appends the n bytes at p with backslash, newline, tab and control bytes
// escaped; with escape_high, bytes from 0x7F up are escaped too (golden
// files stay plain ASCII), otherwise they pass through so that multibyte
// text stays readable.
inline void append_escaped(std::string &out, const char *p, size_t n, bool escape_high) {
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || (escape_high && c > 0x7F)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace qotool

#endif  // QO_TOOLS_QOTOOL_TOKEN_NAMES_H_

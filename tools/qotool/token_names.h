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
    case QOK_T_INVALID:
      return "invalid";
    case QOK_T_COMMENT:
      return "comment";
    case QOK_T_COMMENTNC:
      return "comment-open";
    case QOK_T_LINECMT:
      return "line-comment";
    case QOK_T_LINECMTNC:
      return "line-comment-open";
    case QOK_T_STRING:
      return "string";
    case QOK_T_STRINGNC:
      return "string-open";
    case QOK_T_LABEL:
      return "label";
    case QOK_T_LABELNC:
      return "label-open";
    case QOK_T_QUOTED:
      return "quoted";
    case QOK_T_QUOTEDNC:
      return "quoted-open";
    case QOK_T_WORD:
      return "word";
    case QOK_T_NUMBER:
      return "number";
    case QOK_T_HINT:
      return "hint";
    case QOK_T_LINEHINT:
      return "line-hint";
    case QOK_T_BROWSE:
      return "tsql:browse";
    case QOK_T_HOLDLOCK:
      return "tsql:holdlock";
    case QOK_T_LOUTER:
      return "tsql:=*";
    case QOK_T_ROUTER:
      return "tsql:*=";
    case QOK_T_OPTIMIZE:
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

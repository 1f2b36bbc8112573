// Token streams as text, for golden files and readable test failures: one
// line per token (type, name, offset, length, escaped text) and a last line
// with the stream's state.
#ifndef QO_TESTS_SQLLEX_TOKEN_DUMP_H_
#define QO_TESTS_SQLLEX_TOKEN_DUMP_H_

#include <cstdio>
#include <string>
#include <vector>

#include "qo20w32.h"

namespace qo::test {

struct Tok {
  int32_t type;
  int32_t off;
  int32_t len;
  bool operator==(const Tok &o) const { return type == o.type && off == o.off && len == o.len; }
};

inline std::vector<Tok> tokens_of(const qokos *s) {
  std::vector<Tok> v;
  if (!s || !s->toks_qokos) return v;
  for (int32_t i = 0; i < s->toks_qokos->count_qolp; ++i) {
    const auto *t = reinterpret_cast<const qokon *>(s->toks_qokos->items_qolp[i]);
    v.push_back({t->type_qokon, t->off_qokon, t->len_qokon});
  }
  return v;
}

// A readable name of a token type.
inline std::string type_name(int32_t type) {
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

inline std::string escaped(const char *p, int32_t n) {
  std::string out;
  for (int32_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The dump of a stream whose text is text (the stream's own, or the text
// it was lexed from when it keeps none).
inline std::string dump(const qokos *s, const char *text) {
  std::string out;
  if (!s) return "null\n";
  for (const Tok &t : tokens_of(s)) {
    char head[64];
    std::snprintf(head, sizeof head, "%d\t", t.type);
    out += head;
    out += type_name(t.type);
    std::snprintf(head, sizeof head, "\t%d\t%d\t", t.off, t.len);
    out += head;
    out += escaped(text + t.off, t.len);
    out += "\n";
  }
  out += "state " + std::to_string(s->state_qokos) + "\n";
  return out;
}

inline std::string dump(const qokos *s) { return dump(s, s ? s->text_qokos : nullptr); }

}  // namespace qo::test

#endif  // QO_TESTS_SQLLEX_TOKEN_DUMP_H_

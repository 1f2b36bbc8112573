// Token streams as text, for golden files and readable test failures: one
// line per token (type, name, offset, length, escaped text) and a last line
// with the stream's state.
#ifndef QO_TESTS_SQLLEX_TOKEN_DUMP_H_
#define QO_TESTS_SQLLEX_TOKEN_DUMP_H_

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "qo20w32.h"
#include "tools/qotool/token_names.h"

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

// A token as (type, text).
struct Want {
  int32_t type;
  std::string text;
  bool operator==(const Want &o) const { return type == o.type && text == o.text; }
};

inline std::ostream &operator<<(std::ostream &os, const Want &w) {
  return os << "{" << w.type << ", \"" << w.text << "\"}";
}

// The tokens of a stream as (type, text) over the text it was lexed from.
inline std::vector<Want> wants(const qokos *s, const char *text) {
  std::vector<Want> v;
  for (const Tok &t : tokens_of(s)) v.push_back({t.type, std::string(text + t.off, t.len)});
  return v;
}

inline std::string escaped(const char *p, int32_t n) {
  std::string out;
  qotool::append_escaped(out, p, n > 0 ? static_cast<size_t>(n) : 0, true);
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
    out += qotool::token_type_name(t.type);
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

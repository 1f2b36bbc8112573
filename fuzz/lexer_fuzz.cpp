// Fuzz target of the SQL lexer: arbitrary text in one of the three
// character sets, lexed from any starting state, in any mode, as any
// dialect, with or without extra symbols.
//
// Input: byte 0 picks the starting state (0 to 5), byte 1 the mode (0, 1,
// 2) and the dialect (native, Transact-SQL, DB2), byte 2 the character set
// and whether extra symbols are given; the rest, up to a NUL, is the text.
// Checks:
//   - tokens are in text order, inside the text, and the end state is one a
//     stream can end in;
//   - in ISO-8859-1 the fast walk and the general walk give the same stream;
//   - every accessor and range operation stays inside its buffers;
//   - outside the shifted set, lexing line by line with the state carried,
//     joining and merging gives the stream of the whole text, when that ends
//     outside any construct, has no error token and no hint comment that
//     spans lines (a continued comment is a plain one).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "qo20w32.h"
#include "sqllex/lexer.h"

namespace {

using qo::fuzz::context_for;

struct Tok {
  int32_t type, off, len;
  bool operator==(const Tok &o) const { return type == o.type && off == o.off && len == o.len; }
};

std::vector<Tok> tokens(const qokos *s) {
  std::vector<Tok> v;
  for (int32_t i = 0; i < s->toks_qokos->count_qolp; ++i) {
    const auto *t = reinterpret_cast<const qokon *>(s->toks_qokos->items_qolp[i]);
    v.push_back({t->type_qokon, t->off_qokon, t->len_qokon});
  }
  return v;
}

void check_shape(const qokos *s, int32_t n) {
  const int32_t st = s->state_qokos;
  QO_FUZZ_CHECK((st >= 0 && st <= 5) || (st >= 14 && st <= 17) || st == 26);
  int32_t end = 0;
  for (const Tok &t : tokens(s)) {
    QO_FUZZ_CHECK(t.off >= end && t.len >= 0 && t.off + t.len <= n);
    end = t.off + t.len;
  }
}

qokos *lex_as(qoxctx *ctx, const char *text, int32_t state, int32_t mode, int32_t dialect,
              qolp *xs) {
  qokaattr a = {};
  a.mask_qokaattr =
      QOKA_TEXT | QOKA_WEIGHT | QOKA_MODE | QOKA_STATE | QOKA_DIALECT | QOKA_XSYMS;
  a.text_qokaattr = text;
  a.weight_qokaattr = 0;
  a.mode_qokaattr = mode;
  a.state_qokaattr = state;
  a.dialect_qokaattr = dialect;
  a.xsyms_qokaattr = xs;
  return qokacreate(ctx, &a);
}

void exercise_accessors(qoxctx *ctx, qokos *s) {
  const int32_t n = qokosgnumtokens(ctx, s);
  char buf[64];
  for (int32_t i = -1; i <= n; ++i) {
    int32_t type = 0, off = 0, len = 0;
    char *at = nullptr;
    if (i >= 0 && i < n) {
      QO_FUZZ_CHECK(qokonget(ctx, s, i, &type, &off, &len, &at) == 0);
      QO_FUZZ_CHECK(at && len >= 0);
      QO_FUZZ_CHECK(qokongvalue(ctx, at, len, type, buf, sizeof buf, 1) <= len);
      QO_FUZZ_CHECK(qokongvalue(ctx, at, len, type, buf, 3, 0) <= 3);
    }
    QO_FUZZ_CHECK(qokonwhite(ctx, s, i, buf, 5) >= 0);
    QO_FUZZ_CHECK(qokonwlen(ctx, s, i) >= 0);
    for (int32_t how = 0; how < 4; ++how) {
      QO_FUZZ_CHECK(qokorlen(ctx, s, i, n - 1 - i, how) >= 0);
      QO_FUZZ_CHECK(qokorassemble(ctx, s, i, n - 1 - i, how, buf, sizeof buf) <= 64);
    }
  }
  qoxerclear(ctx);
}

// The stream of the text lexed line by line and joined, or null.
qokos *by_lines(qoxctx *ctx, const std::string &text, int32_t mode, int32_t dialect, qolp *xs) {
  qokos *joined = nullptr;
  int32_t state = 0;
  size_t from = 0;
  for (;;) {
    const size_t nl = text.find('\n', from);
    const std::string line =
        text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    qokos *one = lex_as(ctx, line.c_str(), state, mode, dialect, xs);
    QO_FUZZ_CHECK(one != nullptr);
    state = one->state_qokos >= 1 && one->state_qokos <= 5 ? one->state_qokos : 0;
    if (joined) {
      qokos *both = qokeconcat(ctx, joined, one, '\n');
      qokpdestroy(ctx, joined);
      qokpdestroy(ctx, one);
      QO_FUZZ_CHECK(both != nullptr);
      joined = both;
    } else {
      joined = one;
    }
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  QO_FUZZ_CHECK(qokemerge(ctx, joined) == 0);
  return joined;
}

bool splits_well(const qokos *s, const std::string &text) {
  if (s->state_qokos != 0) return false;
  for (const Tok &t : tokens(s)) {
    if (t.type == 0) return false;
    if (t.type == QOK_T_HINT && std::memchr(text.data() + t.off, '\n', t.len)) return false;
  }
  return true;
}

const qokpxsym kExtras[] = {{"?", 1, 950}, {"=>", 2, 951}, {"$$$", 3, 952}, {"#", 1, 0}};

}  // namespace

QO_FUZZ_TARGET(lexer) {
  if (size < 3) return 0;
  const int32_t state = data[0] % 6;
  const int32_t mode = data[1] % 3;
  const int32_t dialect = (data[1] / 3) % 3;
  const int set = data[2] % 3;
  const bool extras = (data[2] / 3) % 2;
  const std::string text(reinterpret_cast<const char *>(data) + 3,
                         strnlen(reinterpret_cast<const char *>(data) + 3, size - 3));
  qoxctx *ctx = context_for(set);
  qolp *xs = nullptr;
  if (extras) {
    xs = qolpcreate(ctx, 4, nullptr);
    for (const qokpxsym &x : kExtras)
      qolpinsert(ctx, xs, QOLP_APPEND, reinterpret_cast<uintptr_t>(&x));
  }
  const auto n = static_cast<int32_t>(text.size());

  qokos *s = lex_as(ctx, text.c_str(), state, mode, dialect, xs);
  QO_FUZZ_CHECK(s != nullptr);
  check_shape(s, n);
  if (set == 0 && dialect == 0) {
    qokos *ref = qo::sqllex::lex(ctx, text.c_str(), 0, mode, nullptr, 0, state, xs,
                                 qo::sqllex::Walk::kReference);
    QO_FUZZ_CHECK(ref && tokens(ref) == tokens(s) && ref->state_qokos == s->state_qokos);
    qokpdestroy(ctx, ref);
  }
  exercise_accessors(ctx, s);

  if (state == 0 && set != 2 && splits_well(s, text)) {
    qokos *joined = by_lines(ctx, text, mode, dialect, xs);
    QO_FUZZ_CHECK(joined->tlen_qokos == n && std::memcmp(joined->text_qokos, text.data(), n) == 0);
    std::vector<Tok> want = tokens(s);
    QO_FUZZ_CHECK(tokens(joined) == want);
    qokpdestroy(ctx, joined);
  }

  QO_FUZZ_CHECK(qokphint(ctx, s) == 0);
  exercise_accessors(ctx, s);
  qokpdestroy(ctx, s);
  qolpdestroy(ctx, xs);
  qoxerclear(ctx);
  return 0;
}

// Fuzz target of the text matchers: LIKE patterns against a dynamic-
// programming matcher, the fixed-string search against a naive scan (exact,
// case-blind and through a caller's match function), and qoussb against a
// plain expansion of its template.
//
// Input: byte 0 picks the character set and what the allocate hook fails;
// then three texts separated by 0xFF bytes: a pattern, a subject and a
// template with its arguments (separated by 0xFE).  Checks:
//   - qoumatch gives the matcher's answer, and the same again on a second
//     call (the compiled pattern keeps at most one resume position);
//   - qoussearch reports exactly the leftmost non-overlapping matches of
//     the naive scan, in order, and stops when asked; qousmatch gives 0
//     exactly for a window that holds the pattern and otherwise a shift of
//     1 to the pattern length;
//   - qoussb gives the expansion, cut to the room it has and terminated;
//   - a failed allocation returns null (or the old searcher) and every
//     block comes back.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fault_alloc.h"
#include "fuzz/fuzz_target.h"
#include "qo20w32.h"

namespace {

using qo::fuzz::fault_alloc;

// LIKE by dynamic programming: % any run, _ one byte, other bytes exact.
bool like_model(const std::string &p, const std::string &t) {
  std::vector<char> row(t.size() + 1, 0), next(t.size() + 1, 0);
  row[0] = 1;
  for (char pc : p) {
    std::fill(next.begin(), next.end(), 0);
    for (size_t j = 0; j <= t.size(); ++j) {
      if (pc == '%') {
        next[j] = row[j] || (j > 0 && next[j - 1]);
      } else if (j > 0 && row[j - 1] && (pc == '_' || pc == t[j - 1])) {
        next[j] = 1;
      }
    }
    row.swap(next);
  }
  return row[t.size()] != 0;
}

struct Reader {
  const std::string *text;
  size_t pos = 0;
};

int32_t read_byte(qoxctx *, uintptr_t arg) {
  auto *r = reinterpret_cast<Reader *>(arg);
  if (r->pos >= r->text->size()) return 0;
  // The stream may hold NUL bytes: a bit above the byte keeps them apart
  // from the end.
  return 0x100 | static_cast<uint8_t>((*r->text)[r->pos++]);
}

struct Found {
  std::vector<uint32_t> offsets;
  size_t stop_after = 0;  // 0: never stop
};

int32_t on_found(qoxctx *, uintptr_t arg, uint32_t offset, uint32_t) {
  auto *f = reinterpret_cast<Found *>(arg);
  f->offsets.push_back(offset);
  return f->stop_after && f->offsets.size() >= f->stop_after ? 1 : 0;
}

// Byte equality through a caller's function, so the search takes the path
// that calls it for every comparison.
int32_t caller_exact(qoxctx *, uintptr_t arg, uint32_t a, uint32_t b) {
  ++*reinterpret_cast<long *>(arg);
  return (a & 0xFF) == (b & 0xFF);
}

using Eq = bool (*)(qoxctx *, uint8_t, uint8_t);
bool eq_exact(qoxctx *, uint8_t a, uint8_t b) { return a == b; }
bool eq_blind(qoxctx *ctx, uint8_t a, uint8_t b) { return qousicmatch(ctx, 0, a, b) != 0; }

std::vector<uint32_t> scan_model(qoxctx *ctx, const std::string &pat, const std::string &t,
                                 Eq eq) {
  std::vector<uint32_t> out;
  const size_t n = pat.size();
  for (size_t i = 0; i + n <= t.size();) {
    bool hit = true;
    for (size_t k = 0; k < n && hit; ++k)
      hit = eq(ctx, static_cast<uint8_t>(t[i + k]), static_cast<uint8_t>(pat[k]));
    if (hit) {
      out.push_back(static_cast<uint32_t>(i));
      i += n;
    } else {
      ++i;
    }
  }
  return out;
}

void check_like(qoxctx *ctx, const std::string &pat, const std::string &text, bool faults) {
  // Both texts end at their first NUL, as the matcher reads them.
  const std::string p(pat.c_str()), t(text.c_str());
  const long live0 = fault_alloc().live;
  if (faults) fault_alloc().arm(1);
  qoument *c = qoumcreate(ctx, p.c_str());
  fault_alloc().arm(0);
  if (!c) {
    QO_FUZZ_CHECK(faults && fault_alloc().live == live0);
    return;
  }
  const bool want = like_model(p, t);
  QO_FUZZ_CHECK((qoumatch(ctx, c, t.c_str()) == 1) == want);
  QO_FUZZ_CHECK((qoumatch(ctx, c, t.c_str()) == 1) == want);
  // A second subject through the same compiled pattern: the pattern itself.
  QO_FUZZ_CHECK((qoumatch(ctx, c, p.c_str()) == 1) == like_model(p, p));
  int resumes = 0;
  for (const qoument *e = c + 1; e->kind_qoument != QOUM_END; ++e) {
    resumes += e->resume_qoument != nullptr;
    QO_FUZZ_CHECK(e->resumelen_qoument == 0);
  }
  QO_FUZZ_CHECK(resumes <= 1);
  qoumfree(ctx, c);
  QO_FUZZ_CHECK(fault_alloc().live == live0);
}

void check_search(qoxctx *ctx, int set, const std::string &pat, const std::string &text,
                  int how, size_t stop_after, bool faults) {
  const long live0 = fault_alloc().live;
  Reader r{&text};
  // Without a table to build, the failure goes to the searcher or its window.
  const bool fail_create = faults && how == 0 && text.size() % 2 == 0;
  const bool fail_search = faults && how == 0 && !fail_create;
  if (fail_create) fault_alloc().arm(1);
  qous *s = qouscreate(ctx, pat.data(), static_cast<uint32_t>(pat.size()), read_byte,
                       reinterpret_cast<uintptr_t>(&r));
  fault_alloc().arm(0);
  if (pat.empty()) {
    QO_FUZZ_CHECK(!s && qoxercode(ctx) == QOUS_EMPTY);
    return;
  }
  if (!s) {
    QO_FUZZ_CHECK(fail_create && fault_alloc().live == live0);
    return;
  }
  Eq eq = eq_exact;
  long calls = 0;
  if (how == 1) {  // case-blind
    qous before = *s;
    qousattr a = {QOUSATTR_MATCH, qousicmatch, 0};
    if (faults) fault_alloc().arm(1 + text.size() % 2);
    const uint32_t rc = qousset(ctx, s, &a);
    fault_alloc().arm(0);
    if (rc != 0) {
      // The searcher is as it was: a NUL in the pattern, or no memory.
      // Field by field: the record's padding is never written.
      QO_FUZZ_CHECK(std::memcmp(before.skip_qous, s->skip_qous, sizeof before.skip_qous) == 0);
      QO_FUZZ_CHECK(before.match_qous == s->match_qous &&
                    before.matcharg_qous == s->matcharg_qous &&
                    before.pattern_qous == s->pattern_qous && before.patlen_qous == s->patlen_qous);
      QO_FUZZ_CHECK(faults || pat.find('\0') != std::string::npos);
      QO_FUZZ_CHECK(rc == qoxercode(ctx));
    } else {
      eq = eq_blind;
    }
  } else if (how == 2) {  // a caller's function
    qousattr a = {QOUSATTR_MATCH, caller_exact, reinterpret_cast<uintptr_t>(&calls)};
    QO_FUZZ_CHECK(qousset(ctx, s, &a) == 0);
    qousattr got = {QOUSATTR_MATCH, nullptr, 0};
    QO_FUZZ_CHECK(qousget(ctx, s, &got) == 0 && got.match_qousattr == caller_exact);
  }
  (void)set;
  std::vector<uint32_t> want = scan_model(ctx, pat, text, eq);
  if (stop_after && want.size() > stop_after) want.resize(stop_after);
  Found f;
  f.stop_after = stop_after;
  if (fail_search) fault_alloc().arm(1);
  const int32_t count = qoussearch(ctx, s, on_found, reinterpret_cast<uintptr_t>(&f));
  const bool search_failed = fault_alloc().failed != 0;
  fault_alloc().arm(0);
  if (search_failed) {
    QO_FUZZ_CHECK(count == 0 && f.offsets.empty());
  } else {
    QO_FUZZ_CHECK(f.offsets == want);
    QO_FUZZ_CHECK(count == static_cast<int32_t>(want.size()));
  }
  // The window test at every rotation of a window taken from the text.
  const uint32_t len = static_cast<uint32_t>(pat.size());
  if (text.size() >= len && len <= 64) {
    for (uint32_t start = 0; start < len; ++start) {
      std::string w(len, '\0');
      // The window's oldest byte at w[start]: text[k] sits at (start + k) mod len.
      for (uint32_t k = 0; k < len; ++k) w[(start + k) % len] = text[k];
      const uint32_t shift = qousmatch(ctx, s, w.data(), start, len);
      bool hit = true;
      for (uint32_t k = 0; k < len && hit; ++k)
        hit = eq(ctx, static_cast<uint8_t>(text[k]), static_cast<uint8_t>(pat[k]));
      QO_FUZZ_CHECK(hit ? shift == 0 : shift >= 1 && shift <= len);
    }
  }
  qousdestroy(ctx, s);
  QO_FUZZ_CHECK(fault_alloc().live == live0);
}

std::string expand_model(const std::string &tmpl, const std::vector<std::string> &args,
                         int32_t argc) {
  std::string out;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '$' && i + 1 < tmpl.size() && tmpl[i + 1] >= '0' && tmpl[i + 1] <= '9' &&
        tmpl[i + 1] - '0' < argc) {
      const size_t a = static_cast<size_t>(tmpl[i + 1] - '0');
      if (a < args.size()) out += args[a];
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

void check_template(qoxctx *ctx, const std::string &tmpl, const std::vector<std::string> &args,
                    int32_t argc, int32_t size, int where, bool faults) {
  const std::string t(tmpl.c_str());
  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  // A missing argument is a null pointer: argc may exceed what is given.
  while (argv.size() < 10) argv.push_back(nullptr);
  const std::string full = expand_model(t, args, argc);
  const long live0 = fault_alloc().live;
  if (where == 0) {  // the caller's buffer
    std::vector<char> buf(static_cast<size_t>(size) + 8, '#');
    char *got = qoussb(ctx, size, buf.data(), t.c_str(), argc, argv.data());
    QO_FUZZ_CHECK(got == buf.data());
    if (size == 0) {
      QO_FUZZ_CHECK(buf[0] == '#');
    } else {
      const size_t n = std::min(full.size(), static_cast<size_t>(size) - 1);
      QO_FUZZ_CHECK(std::memcmp(buf.data(), full.data(), n) == 0 && buf[n] == '\0');
    }
    for (size_t i = static_cast<size_t>(size); i < buf.size(); ++i) QO_FUZZ_CHECK(buf[i] == '#');
    return;
  }
  if (faults) fault_alloc().arm(1);
  const int32_t asked = where == 1 ? 0 : size;
  char *got = qoussb(ctx, asked, nullptr, t.c_str(), argc, argv.data());
  fault_alloc().arm(0);
  if (!got) {
    QO_FUZZ_CHECK(faults && fault_alloc().live == live0);
    return;
  }
  const std::string want =
      asked == 0 ? full : full.substr(0, std::min(full.size(), static_cast<size_t>(asked) - 1));
  QO_FUZZ_CHECK(std::strlen(got) == want.size() && std::memcmp(got, want.data(), want.size()) == 0);
  ctx->free_qoxctx(ctx, got);
  QO_FUZZ_CHECK(fault_alloc().live == live0);
}

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

}  // namespace

QO_FUZZ_TARGET(text_match) {
  if (size < 2) return 0;
  const int set = data[0] & 1;
  const bool faults = (data[0] & 2) != 0;
  const int how = (data[0] >> 2) % 3;
  const size_t stop_after = (data[0] >> 4) % 4;
  const int32_t tsize = data[1] % 48;
  qoxctx *ctx = qo::fuzz::fault_context(set);
  qoxerclear(ctx);
  fault_alloc().arm(0);
  const long live0 = fault_alloc().live;
  const std::string rest(reinterpret_cast<const char *>(data) + 2, size - 2);
  std::vector<std::string> parts = split(rest, '\xFF');
  parts.resize(std::max<size_t>(parts.size(), 3));
  const std::string &pat = parts[0];
  const std::string &subject = parts[1];
  check_like(ctx, pat, subject, faults);
  if (pat.size() <= 300) check_search(ctx, set, pat, subject, how, stop_after, faults);
  qoxerclear(ctx);
  std::vector<std::string> targs = split(parts[2], '\xFE');
  const std::string tmpl = targs[0];
  targs.erase(targs.begin());
  if (targs.size() > 10) targs.resize(10);
  for (std::string &a : targs) a = std::string(a.c_str());  // arguments end at a NUL
  const int32_t argc = static_cast<int32_t>(targs.size()) + (data[1] >> 6) - 1;
  check_template(ctx, tmpl, targs, argc, tsize, (data[1] >> 4) % 3, faults);
  QO_FUZZ_CHECK(fault_alloc().live == live0);
  qoxerclear(ctx);
  return 0;
}

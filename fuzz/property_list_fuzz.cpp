// Fuzz target of the property lists: single and bulk operations on two
// tables against a model that keeps, per name, the entries newest first,
// with allocation failures injected and every call of a release function
// accounted for.
//
// Input: a few bytes of set-up (bucket count, hash function), then
// operations of one byte each with their operands; an operation's top bit
// makes one of its allocate calls fail.  Names come from a small alphabet
// so that they collide, share buckets and hide one another.  Checks:
//   - gets, exists and iteration see exactly the model's entries, the
//     newest of a name hiding the older ones;
//   - a put that reports success stored its entry; one that fails stored
//     nothing and returned a code;
//   - a release function runs exactly once per pointer entry that leaves a
//     table, with the value and argument it was put with, and never for an
//     entry that was not stored;
//   - the bulk operations agree with the model of the token stream, and
//     the values that qouplmput copies are released by the table;
//   - a copy shares the table until the last reference goes; every block
//     comes back at the end.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <cstdio>
#include <vector>

#include "fuzz/fault_alloc.h"
#include "fuzz/fuzz_target.h"
#include "qo20w32.h"

namespace {

using qo::fuzz::Bytes;
using qo::fuzz::fault_alloc;

// The pointer values: NUL-terminated texts, so that every operation that
// reads a value as a text or as a word may.
char g_values[64][8];

void init_values() {
  for (int i = 0; i < 64; ++i) std::snprintf(g_values[i], sizeof g_values[i], "v%02d", i);
}

struct Entry {
  int kind;          // QOUPE_POINTER or QOUPE_WORD
  uintptr_t value;   // the pointer
  uint32_t word;     // the word
  bool released;     // has a counted release function
  uintptr_t arg;     // its argument
  bool copied;       // a value qouplmput copied: compare by text
  std::string text;  // that text
};

using Model = std::map<std::string, std::vector<Entry>>;  // newest last

struct Release {
  std::string name;
  uintptr_t value, arg;
  bool operator<(const Release &o) const {
    return std::tie(name, value, arg) < std::tie(o.name, o.value, o.arg);
  }
  bool operator==(const Release &o) const {
    return name == o.name && value == o.value && arg == o.arg;
  }
};

std::vector<Release> g_released;

int32_t count_release(qoxctx *, const char *name, uintptr_t value, uintptr_t arg) {
  g_released.push_back({name ? name : "", value, arg});
  return 0;
}

int32_t hash_first(qoxctx *, const char *name, int32_t nbuckets) {
  if (!name) return -1;
  return static_cast<uint8_t>(name[0]) % nbuckets;
}

struct Table {
  qoupl *list = nullptr;
  Model model;
  int refs = 0;
};

void expect_releases(std::vector<Release> want) {
  std::sort(want.begin(), want.end());
  std::sort(g_released.begin(), g_released.end());
  QO_FUZZ_CHECK(g_released == want);
  g_released.clear();
}

Release release_of(const std::string &name, const Entry &e) {
  return {name, e.value, e.arg};
}

bool value_is(const Entry &e, uintptr_t seen) {
  if (e.kind == QOUPE_WORD) {
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const void *>(seen), 4);
    return seen != 0 && w == e.word;
  }
  if (e.copied) return seen && std::strcmp(reinterpret_cast<const char *>(seen), e.text.c_str()) == 0;
  return seen == e.value;
}

// The text a value reads as in qouplmget.
std::string text_of(const Entry &e) {
  if (e.copied) return e.text;
  if (e.kind == QOUPE_POINTER) return reinterpret_cast<const char *>(e.value);
  char w[5] = {};
  std::memcpy(w, &e.word, 4);
  return w;
}

std::string name_operand(Bytes &in) {
  static const char *const kNames[] = {"a", "b", "ab", "ba", "abc", "x1", "y", "z_z", "aa", "q"};
  return kNames[in.byte() % 10];
}

void check_table(qoxctx *ctx, const Table &t) {
  size_t total = 0;
  for (const auto &[name, stack] : t.model) {
    total += stack.size();
    const uintptr_t got = qouplsget(ctx, t.list, name.c_str());
    QO_FUZZ_CHECK(qouplsexists(ctx, t.list, name.c_str()) == (stack.empty() ? 0 : 1));
    if (stack.empty()) {
      QO_FUZZ_CHECK(got == 0);
    } else {
      QO_FUZZ_CHECK(value_is(stack.back(), got));
    }
  }
  QO_FUZZ_CHECK(t.list->count_qoupl == static_cast<int32_t>(total));
}

struct Seen {
  std::vector<std::pair<std::string, uintptr_t>> items;
};

int32_t collect(qoxctx *, const char *name, uintptr_t value, uintptr_t arg) {
  reinterpret_cast<Seen *>(arg)->items.push_back({name, value});
  return 0;
}

// The token texts the bulk operations see in text.
std::vector<std::string> tokens_of(qoxctx *ctx, const std::string &text, bool *ok) {
  std::vector<std::string> out;
  qokos *s = qokpcreate(ctx, text.c_str(), 0, 1, nullptr, 0, 0);
  *ok = s && s->state_qokos != QOK_ERROR;
  if (*ok) {
    for (int32_t i = 0; i < qokosgnumtokens(ctx, s); ++i) {
      int32_t len = 0;
      char *at = nullptr;
      QO_FUZZ_CHECK(qokonget(ctx, s, i, nullptr, nullptr, &len, &at) == 0);
      out.emplace_back(at, static_cast<size_t>(len));
    }
  }
  qokpdestroy(ctx, s);
  return out;
}

std::string bulk_text(Bytes &in) {
  std::string text;
  const size_t n = in.byte() % 8;
  for (size_t i = 0; i < n; ++i) {
    text += name_operand(in);
    const uint8_t sep = in.byte() % 4;
    text += sep == 0 ? " " : sep == 1 ? "  " : sep == 2 ? "," : "\n";
  }
  return text;
}

void table_op(qoxctx *ctx, uint8_t op, Bytes &in, Table &t, Table &other, bool faults) {
  const int32_t depth0 = qoxernerrors(ctx);
  auto arm = [&] {
    if (faults) fault_alloc().arm(1 + in.byte() % 4);
  };
  switch (op % 9) {
    case 0: {  // put a pointer, with or without a release function
      const std::string name = name_operand(in);
      const uint8_t v = in.byte();
      const bool rel = v & 0x40;
      Entry e{QOUPE_POINTER, reinterpret_cast<uintptr_t>(g_values[v % 64]), 0, rel, v, false, {}};
      arm();
      const uint32_t rc = qouplsput(ctx, t.list, rel ? count_release : nullptr, e.arg,
                                    name.c_str(), e.value);
      fault_alloc().arm(0);
      if (rc == 0) {
        t.model[name].push_back(e);
      } else {
        QO_FUZZ_CHECK(qoxernerrors(ctx) > depth0 && rc == qoxercode(ctx));
      }
      expect_releases({});
      return;
    }
    case 1: {  // put a word
      const std::string name = name_operand(in);
      const uint32_t w = in.u16() * 0x10001u;
      arm();
      const uint32_t rc = qouplxput(ctx, t.list, name.c_str(), w);
      fault_alloc().arm(0);
      if (rc == 0) {
        t.model[name].push_back({QOUPE_WORD, 0, w, false, 0, false, {}});
      } else {
        QO_FUZZ_CHECK(qoxernerrors(ctx) > depth0 && rc == qoxercode(ctx));
      }
      return;
    }
    case 2: {  // word get
      const std::string name = name_operand(in);
      uint32_t w = 0xDEADBEEF;
      const auto &stack = t.model[name];
      // A word get reads four bytes where a pointer points: a copied text
      // may be shorter.
      if (!stack.empty() && stack.back().copied) return;
      QO_FUZZ_CHECK(qouplxget(ctx, t.list, name.c_str(), &w) == 0);
      if (stack.empty()) {
        QO_FUZZ_CHECK(w == 0xDEADBEEF);
      } else {
        const Entry &e = stack.back();
        uint32_t want;
        if (e.kind == QOUPE_WORD) {
          want = e.word;
        } else {
          // A pointer entry's word is read from where the pointer points.
          const char *p = e.copied ? nullptr : reinterpret_cast<const char *>(e.value);
          if (!p) return;
          std::memcpy(&want, p, 4);
        }
        QO_FUZZ_CHECK(w == want);
      }
      return;
    }
    case 3: {  // remove
      const std::string name = name_operand(in);
      arm();
      const uint32_t rc = qouplsremove(ctx, t.list, name.c_str());
      fault_alloc().arm(0);
      QO_FUZZ_CHECK(rc == 0);  // removal allocates nothing
      auto &stack = t.model[name];
      if (!stack.empty()) {
        const Entry e = stack.back();
        stack.pop_back();
        if (e.released) return expect_releases({release_of(name, e)});
      }
      expect_releases({});
      return;
    }
    case 4: {  // iterate
      Seen seen;
      QO_FUZZ_CHECK(qoupliterate(ctx, t.list, collect, reinterpret_cast<uintptr_t>(&seen)) == 0);
      size_t total = 0;
      for (const auto &[name, stack] : t.model) {
        total += stack.size();
        // The entries of one name come newest first.
        std::vector<uintptr_t> got;
        for (const auto &[n, v] : seen.items)
          if (n == name) got.push_back(v);
        QO_FUZZ_CHECK(got.size() == stack.size());
        for (size_t i = 0; i < got.size(); ++i)
          QO_FUZZ_CHECK(value_is(stack[stack.size() - 1 - i], got[i]));
      }
      QO_FUZZ_CHECK(seen.items.size() == total);
      return;
    }
    case 5: {  // bulk put
      const std::string text = bulk_text(in);
      bool ok = false;
      const std::vector<std::string> toks = tokens_of(ctx, text, &ok);
      arm();
      const int32_t got = qouplmput(ctx, t.list, text.c_str());
      const bool failed = fault_alloc().failed != 0;
      fault_alloc().arm(0);
      if (!ok) {
        QO_FUZZ_CHECK(got == 0);
        return;
      }
      // Token i names token i + 1; a failure stops before the pair it was
      // on, so the count returned is the pairs stored.
      const int32_t n = static_cast<int32_t>(toks.size());
      QO_FUZZ_CHECK(failed ? got >= 0 && got <= n : got == n);
      for (int32_t i = 0; i + 1 < n && i < got; ++i)
        t.model[toks[i]].push_back({QOUPE_POINTER, 0, 0, false, 0, true, toks[i + 1]});
      expect_releases({});
      return;
    }
    case 6: {  // bulk get
      const std::string text = bulk_text(in);
      bool ok = false;
      const std::vector<std::string> toks = tokens_of(ctx, text, &ok);
      arm();
      char *got = qouplmget(ctx, t.list, text.c_str());
      const bool failed = fault_alloc().failed != 0;
      fault_alloc().arm(0);
      std::string want;
      for (const std::string &tok : toks) {
        const auto it = t.model.find(tok);
        if (it == t.model.end() || it->second.empty()) continue;
        want += tok + " " + text_of(it->second.back()) + " ";
      }
      if (!want.empty()) want.pop_back();
      if (!got) {
        QO_FUZZ_CHECK(failed || !ok || want.empty());
        return;
      }
      QO_FUZZ_CHECK(ok && want == got);
      ctx->free_qoxctx(ctx, got);
      return;
    }
    case 7: {  // bulk remove
      const std::string text = bulk_text(in);
      bool ok = false;
      const std::vector<std::string> toks = tokens_of(ctx, text, &ok);
      arm();
      const int32_t got = qouplmremove(ctx, t.list, text.c_str());
      const bool failed = fault_alloc().failed != 0;
      fault_alloc().arm(0);
      if (!ok) {
        QO_FUZZ_CHECK(got == 0);
        return;
      }
      // Without a failure every token that names a property removes its
      // newest entry; a failure stops the walk at a token.
      int32_t expected = 0;
      {
        Model dry = t.model;
        for (const std::string &tok : toks) {
          auto &stack = dry[tok];
          if (!stack.empty()) {
            stack.pop_back();
            ++expected;
          }
        }
      }
      QO_FUZZ_CHECK(failed ? got <= expected : got == expected);
      std::vector<Release> want;
      int32_t removed = 0;
      for (const std::string &tok : toks) {
        if (removed == got) break;
        auto &stack = t.model[tok];
        if (stack.empty()) continue;
        const Entry e = stack.back();
        stack.pop_back();
        if (e.released) want.push_back(release_of(tok, e));
        ++removed;
      }
      expect_releases(want);
      return;
    }
    default: {  // compare with the other table
      bool equal = true;
      size_t na = 0, nb = 0;
      for (const auto &kv : t.model) na += kv.second.size();
      for (const auto &kv : other.model) nb += kv.second.size();
      if (na != nb) equal = false;
      for (const auto &[name, stack] : t.model) {
        if (!equal) break;
        for (const Entry &e : stack) {
          const auto it = other.model.find(name);
          if (it == other.model.end() || it->second.empty()) {
            equal = false;
            break;
          }
          const Entry &o = it->second.back();
          if (e.kind != o.kind || e.copied || o.copied ||
              (e.kind == QOUPE_POINTER ? e.value != o.value : e.word != o.word)) {
            // Copied texts are distinct blocks: never the same value.
            equal = false;
            break;
          }
        }
      }
      arm();
      const uint8_t got = qouplequal(ctx, t.list, other.list, nullptr, 0);
      const bool failed = fault_alloc().failed != 0;
      fault_alloc().arm(0);
      QO_FUZZ_CHECK(failed ? got == 0 : got == (equal ? 1 : 0));
      return;
    }
  }
}

void destroy_table(qoxctx *ctx, Table &t) {
  std::vector<Release> want;
  for (const auto &[name, stack] : t.model)
    for (const Entry &e : stack)
      if (e.released) want.push_back(release_of(name, e));
  // Every reference but the last leaves the table alone.
  for (int i = 1; i < t.refs; ++i) {
    QO_FUZZ_CHECK(qoupldestroy(ctx, t.list) == 0);
    expect_releases({});
  }
  QO_FUZZ_CHECK(qoupldestroy(ctx, t.list) == 0);
  expect_releases(want);
  t = Table{};
}

}  // namespace

QO_FUZZ_TARGET(property_list) {
  static const bool once = (init_values(), true);
  (void)once;
  qoxctx *ctx = qo::fuzz::fault_context(0);
  qoxerclear(ctx);
  g_released.clear();
  auto &fa = fault_alloc();
  fa.arm(0);
  const long live0 = fa.live;
  Bytes in(data, size);
  Table tables[2];
  for (Table &t : tables) {
    const uint8_t b = in.byte();
    const int32_t sz = static_cast<int32_t>(b % 20) - 2;
    t.list = qouplcreate(ctx, sz, b & 0x80 ? hash_first : nullptr);
    QO_FUZZ_CHECK(t.list != nullptr);
    t.refs = 1;
  }
  for (int steps = 0; in.more() && steps < 300; ++steps) {
    const uint8_t op = in.byte();
    qoxerclear(ctx);
    Table &t = tables[(op >> 4) & 1];
    Table &other = tables[1 - ((op >> 4) & 1)];
    if ((op & 0x0F) == 0x0F) {
      // Another reference, dropped when the table goes.
      QO_FUZZ_CHECK(qouplcopy(ctx, t.list) == t.list);
      ++t.refs;
      continue;
    }
    if ((op & 0x0F) == 0x0E) {
      // A create that fails cleans up after itself.
      const uint8_t b = in.byte();
      fa.arm(1 + b % 24);
      qoupl *l = qouplcreate(ctx, b % 20, nullptr);
      fa.arm(0);
      if (l) qoupldestroy(ctx, l);
      continue;
    }
    table_op(ctx, op & 0x0F, in, t, other, (op & 0x80) != 0);
    check_table(ctx, tables[0]);
    check_table(ctx, tables[1]);
    qoxerclear(ctx);
  }
  destroy_table(ctx, tables[0]);
  destroy_table(ctx, tables[1]);
  QO_FUZZ_CHECK(fa.live == live0);
  qoxerclear(ctx);
  return 0;
}

// Holds the library's regular-expression engine against the reference
// (tests/regex/reference.h): the parse tree with its numbering and sets,
// and every scan's callbacks, fields and reads.  Used by the tests and by
// the fuzz target; header-only.
#ifndef QO_TESTS_REGEX_COMPARE_H_
#define QO_TESTS_REGEX_COMPARE_H_

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "qo20w32.h"
#include "tests/regex/reference.h"

namespace qo::regex::check {

using ref::Event;

// One pattern with one text. The answers go round in a circle: with {0, 2} the third callback gets
// 0 again.
struct Case {
  std::vector<uint32_t> pattern;     // codes, without the end-of-pattern code
  std::vector<uint32_t> text;        // codes of the text (a 0 ends it early)
  std::vector<int32_t> answers;      // callback results, used in turn; empty = always 0
  bool with_callback = true;
};

// Makes codes readable in failure messages: printable ASCII stands as it is, anything else as hex
// in angle brackets, so 'a', 0xE9 gives a<E9>.
inline std::string show(const std::vector<uint32_t> &codes) {
  std::string s;
  for (uint32_t c : codes) {
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      // Eight hex digits, two brackets and the closing NUL need 11 bytes at most, so no code is
      // cut short.
      char buf[16];
      std::snprintf(buf, sizeof buf, "<%X>", c);
      s += buf;
    }
  }
  return s;
}

// Gives the form (kind,start,end) for each call, run together without separators; no events give
// an empty string. The automaton tests compare these strings, so a change of format breaks their
// expectations.
inline std::string show(const std::vector<Event> &ev) {
  std::ostringstream o;
  for (const Event &e : ev) o << "(" << e.kind << "," << e.start << "," << e.end << ")";
  return o.str();
}

// Turns a set of the library into position numbers, in stored order. A null set and an empty one
// both give an empty vector, so a comparison treats them as equal, while the same positions in
// another order count as a difference.
inline std::vector<int> positions_of(const qorl *l) {
  std::vector<int> out;
  if (!l || !l->list_qorl) return out;
  for (int32_t i = 0; i < l->list_qorl->count_qolp; ++i)
    out.push_back(reinterpret_cast<const qornode *>(l->list_qorl->items_qolp[i])->pos_qornode);
  return out;
}

// Compares the library's annotated tree with the reference's, node by node
// in pre-order.  Empty when they agree.
inline std::string compare_trees(const qorn *lib, const ref::Tree &rt) {
  std::ostringstream why;
  const auto &nodes = rt.nodes();
  // The two stacks are pushed and popped together, so their tops are the same place in both trees.
  std::vector<const qornode *> stack{lib->root_qorn};
  std::vector<int> rstack{rt.root()};
  // The library's nodes point at tokens while the reference holds indexes; subtracting the start
  // of the array makes the two comparable.
  const qortok *tok0 = lib->tokens_qorn->toks_qortarr;
  size_t visited = 0;
  while (!stack.empty()) {
    const qornode *n = stack.back();
    stack.pop_back();
    const int ri = rstack.back();
    rstack.pop_back();
    const ref::Node &r = nodes[ri];
    ++visited;
    // Equal kid counts must be settled here, before the loop below uses one count to index the
    // kids of both nodes.
    if (n->type_qornode != r.type || n->nkids_qornode != static_cast<int32_t>(r.kids.size())) {
      why << "node " << ri << ": type " << n->type_qornode << " vs " << r.type << ", kids "
          << n->nkids_qornode << " vs " << r.kids.size();
      return why.str();
    }
    if (n->type_qornode == QORN_TOKEN && n->tok_qornode - tok0 != r.tok) {
      why << "node " << ri << ": token " << (n->tok_qornode - tok0) << " vs " << r.tok;
      return why.str();
    }
    // Position and tag are compared for every node, including those below a position, whose other
    // annotations are left out further down.
    if (n->pos_qornode != r.pos || n->tag_qornode != r.tag) {
      why << "node " << ri << ": pos/tag " << n->pos_qornode << "/" << n->tag_qornode << " vs "
          << r.pos << "/" << r.tag;
      return why.str();
    }
    // Nodes below a position are not annotated.
    bool below = false;
    // The walk starts at the parent, so a position itself still has its sets compared; only a node
    // with a position somewhere above it is left out.
    for (const qornode *a = n->parent_qornode; a; a = a->parent_qornode)
      below = below || qormlogleaf(nullptr, a);
    if (!below) {
      if (n->nullable_qornode != r.nullable || n->accadj_qornode != r.accadj) {
        why << "node " << ri << ": nullable/accadj " << int(n->nullable_qornode) << "/"
            << int(n->accadj_qornode) << " vs " << r.nullable << "/" << r.accadj;
        return why.str();
      }
      if (positions_of(n->first_qornode) != r.first || positions_of(n->last_qornode) != r.last ||
          positions_of(n->follow_qornode) != r.follow) {
        why << "node " << ri << " (type " << r.type << "): sets differ";
        return why.str();
      }
    }
    // Pushed from last to first so that the leftmost kid is popped next, which keeps the walk in
    // pre-order.
    for (int k = n->nkids_qornode - 1; k >= 0; --k) {
      stack.push_back(n->kids_qornode[k]);
      rstack.push_back(r.kids[k]);
    }
  }
  // The walk reaches only what hangs from the root. A differing count means that the reference
  // holds nodes which were never compared.
  if (visited != nodes.size()) {
    why << "tree sizes " << visited << " vs " << nodes.size();
    return why.str();
  }
  return {};
}

// What one run leaves behind: the callbacks, then the automaton's fields as they stand after the
// run. The count of reads is filled only when the text comes through the read function.
struct LibRun {
  std::vector<Event> events;
  int32_t mstart = 0, mfinish = 0, tag = 0, pos = 0;
  uint32_t status = 0;
  long reads = 0;
};

// Passed to the callback as an integer; it owns nothing, so both vectors must outlive the run.
struct CallbackData {
  const std::vector<int32_t> *answers;
  std::vector<Event> *events;
};

// The number of events before the push is the index of this call, so the first call gets the first
// answer. The choice of answer must match the one given to the reference in check_pattern, or the
// two scans part ways for no fault of the engine.
inline int32_t record_callback(qoxctx *, int32_t kind, uintptr_t arg, int32_t start, int32_t end) {
  auto *d = reinterpret_cast<CallbackData *>(arg);
  const size_t i = d->events->size();
  d->events->push_back({kind, start, end});
  if (d->answers->empty()) return 0;
  return (*d->answers)[i % d->answers->size()];
}

struct ReadData {
  const std::vector<uint32_t> *text;
  size_t next = 0;
  long reads = 0;
};

// Past the end it goes on returning 0 and still counts each call: reading a two-code text three
// times leaves next at 2 and reads at 3. This makes a needless read at the end show up in the
// comparison.
inline uint32_t read_codes(qoxctx *, uintptr_t arg) {
  auto *r = reinterpret_cast<ReadData *>(arg);
  ++r->reads;
  return r->next < r->text->size() ? (*r->text)[r->next++] : 0;
}

// How the library is made to read the text.
enum class Via { kCodes, kWide, kBytes, kReadFn };

// Runs the text once by the chosen route and collects the results. The automaton must be non-null
// and stays the caller's.
inline LibRun run_library(qoxctx *ctx, qorxenv *env, qorf *fa, const Case &c, Via via) {
  LibRun out;
  CallbackData cd{&c.answers, &out.events};
  qorfcbfn cb = c.with_callback ? record_callback : nullptr;
  const auto arg = reinterpret_cast<uintptr_t>(&cd);
  const int32_t n = static_cast<int32_t>(c.text.size());
  switch (via) {
    case Via::kCodes:
      out.status = qorfrun(ctx, env, fa, c.text.data(), n, QORF_CODES, cb, arg);
      break;
    case Via::kWide: {
      // Copying narrows each code to 16 bits, so the caller must rule out codes from 65536 up;
      // 0x10041 would become 0x41. The byte route below has the same rule from 256 up.
      std::vector<uint16_t> w(c.text.begin(), c.text.end());
      out.status = qorfrun(ctx, env, fa, w.data(), n, QORF_WIDE, cb, arg);
      break;
    }
    case Via::kBytes: {
      std::vector<uint8_t> b(c.text.begin(), c.text.end());
      out.status = qorfrun(ctx, env, fa, b.data(), n, QORF_MBTEXT, cb, arg);
      break;
    }
    case Via::kReadFn: {
      ReadData rd{&c.text};
      out.status = qorfcrun(ctx, env, fa, read_codes, reinterpret_cast<uintptr_t>(&rd), cb, arg);
      out.reads = rd.reads;
      break;
    }
  }
  // Read after the run, since a run may leave some of these fields at their values from an earlier
  // one.
  out.mstart = qorfgmstart(ctx, env, fa);
  out.mfinish = qorfgmfinish(ctx, env, fa);
  qorfgtagged(ctx, env, fa, &out.tag);
  out.pos = fa->pos_qorf;
  return out;
}

// A Case without its pattern, so that many texts can share one compiled automaton.
struct Scan {
  std::vector<uint32_t> text;
  std::vector<int32_t> answers;
  bool with_callback = true;
};

// Compiles the pattern with both and compares the trees, then runs every
// scan in turn on the one automaton (which keeps fields between runs), by
// every route of reading the text.  Empty when everything agrees.
inline std::string check_pattern(qoxctx *ctx, qorxenv *env, const std::vector<uint32_t> &pattern,
                                 const std::vector<Scan> &scans, bool *skipped = nullptr) {
  if (skipped) *skipped = false;
  // Compiling fails while the error stack is not empty, so an error left by earlier work would
  // look like a refused pattern.
  qoxerclear(ctx);
  std::vector<uint32_t> codes = pattern;
  // The reference wants the end-of-pattern code in its input; the library gets the pattern without
  // it.
  codes.push_back(0);
  const ref::Tokens toks = ref::tokenize(env, codes);
  ref::Tree tree(toks);
  const bool ref_ok = tree.parse();
  // The reference gives no verdict on such a pattern. The empty result looks like agreement, so a
  // caller that must tell them apart needs the skipped flag.
  if (tree.complex()) {
    if (skipped) *skipped = true;
    return {};
  }
  qorf *fa = pattern.empty() ? nullptr
                             : qorfcreate(ctx, env, pattern.data(),
                                          static_cast<int32_t>(pattern.size()), QORF_CODES);
  std::ostringstream why;
  why << "pattern «" << show(pattern) << "»: ";
  // The library is not asked about an empty pattern; here only the reference is held to refusing
  // it.
  if (pattern.empty()) return ref_ok ? why.str() + "reference parses an empty pattern" : "";
  if (!fa || !ref_ok) {
    // Both refusing is agreement, and then there is no automaton to release.
    if (!!fa != ref_ok) {
      why << (fa ? "library" : "reference") << " parses, the other does not";
      if (fa) qorfdestroy(ctx, env, fa);
      return why.str();
    }
    return {};
  }
  // Releases the automaton as it builds the message, so it must be called once and returned from
  // directly. Every exit from here on goes through it or through the release at the end.
  auto fail = [&](const std::string &what) {
    qorfdestroy(ctx, env, fa);
    return why.str() + what;
  };
  if (fa->sanchor_qorf != toks.sanchor || fa->eanchor_qorf != toks.eanchor)
    return fail("anchor flags differ");
  if (std::string t = compare_trees(fa->tree_qorf, tree); !t.empty()) return fail(t);
  ref::Scanner rs(ctx, env, tree);
  // Plays the part of the fields the automaton keeps between runs. It is shared by all scans and
  // routes, so each library run must be matched by exactly one reference run in the same order.
  ref::Carry carry;
  for (const Scan &sc : scans) {
    Case c{pattern, sc.text, sc.answers, sc.with_callback};
    std::function<int32_t(size_t, int32_t, int32_t, int32_t)> answer =
        [&](size_t i, int32_t, int32_t, int32_t) -> int32_t {
      return c.answers.empty() ? 0 : c.answers[i % c.answers.size()];
    };
    bool bytes_ok = true, wide_ok = true;
    for (uint32_t x : c.text) {
      bytes_ok = bytes_ok && x < 256;
      wide_ok = wide_ok && x < 65536;
    }
    for (Via via : {Via::kCodes, Via::kReadFn, Via::kWide, Via::kBytes}) {
      // Skips the route for both sides, which keeps the carried fields in step.
      if ((via == Via::kBytes && !bytes_ok) || (via == Via::kWide && !wide_ok)) continue;
      // A byte text is read by the context's character set; only a
      // single-byte set reads every byte as its own code.
      if (via == Via::kBytes && !ctx->charset_qoxctx->sbyte_nlscs) continue;
      // Starts at 0 for each route, because the reference reads the whole text anew every time.
      size_t next = 0;
      const ref::ScanResult want =
          rs.run([&]() -> uint32_t { return next < c.text.size() ? c.text[next++] : 0; },
                 c.with_callback ? &answer : nullptr, &carry);
      const LibRun got = run_library(ctx, env, fa, c, via);
      const char *route = via == Via::kCodes  ? "codes"
                          : via == Via::kWide ? "wide"
                          : via == Via::kBytes ? "bytes"
                                               : "read function";
      std::ostringstream d;
      d << "text «" << show(c.text) << "» " << route << ": ";
      // In each message the library's value comes first and the reference's second.
      if (got.events != want.events) {
        d << "callbacks " << show(got.events) << " vs " << show(want.events);
        return fail(d.str());
      }
      if (got.mstart != want.mstart || got.mfinish != want.mfinish || got.tag != want.tag ||
          got.pos != want.pos || got.status != 2) {
        d << "fields start/finish/tag/pos/status " << got.mstart << "/" << got.mfinish << "/"
          << got.tag << "/" << got.pos << "/" << got.status << " vs " << want.mstart << "/"
          << want.mfinish << "/" << want.tag << "/" << want.pos << "/2";
        return fail(d.str());
      }
      // Only this route lets the number of reads be seen; the others leave it at 0.
      if (via == Via::kReadFn && got.reads != want.reads) {
        d << "reads " << got.reads << " vs " << want.reads;
        return fail(d.str());
      }
    }
  }
  qorfdestroy(ctx, env, fa);
  return {};
}

// Checks a single scan on a freshly compiled automaton, so no fields are carried in from earlier
// texts.
inline std::string check_case(qoxctx *ctx, qorxenv *env, const Case &c, bool *skipped = nullptr) {
  return check_pattern(ctx, env, c.pattern, {Scan{c.text, c.answers, c.with_callback}}, skipped);
}

}  // namespace qo::regex::check

#endif  // QO_TESTS_REGEX_COMPARE_H_

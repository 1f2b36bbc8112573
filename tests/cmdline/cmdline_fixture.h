// An option list for the parser tests, on a context of the fault
// kit's hooks: the options are the test's own records, and tear-down
// releases what the parser handed over (value lists, value texts, the
// options it made) so that a test can prove nothing else was left behind.
#ifndef QO_TESTS_CMDLINE_CMDLINE_FIXTURE_H_
#define QO_TESTS_CMDLINE_CMDLINE_FIXTURE_H_

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "qo20w32.h"
#include "support/context.h"
#include "support/fault_context.h"

namespace qo::test {

// The values of an option as "a,b,c", or "-" when it has none.
inline std::string values_of(const qoclopt *o) {
  if (!o || !o->vals_qoclopt) return "-";
  std::string s;
  for (int32_t i = 0; i < o->vals_qoclopt->count_qolp; ++i) {
    if (i) s += ",";
    s += reinterpret_cast<const char *>(o->vals_qoclopt->items_qolp[i]);
  }
  return s;
}

class CmdlineTest : public FaultContextTest {
 protected:
  void TearDown() override {
    release_all();
    EXPECT_EQ(hooks_.live_blocks(), base_blocks_) << "the parser left blocks behind";
    FaultContextTest::TearDown();
  }

  // Adds an option to the list (made on first use).
  qoclopt *add(const char *name, uint16_t flags = 0, const char *dflt = nullptr) {
    opts_.push_back(qoclopt{});
    qoclopt *o = &opts_.back();
    names_.emplace_back(name);
    o->name_qoclopt = names_.back().c_str();
    o->flags_qoclopt = flags;
    o->dflt_qoclopt = dflt;
    if (!options_) options_ = qolpcreate(ctx_, 0, nullptr);
    EXPECT_EQ(qolpinsert(ctx_, options_, QOLP_APPEND, reinterpret_cast<uintptr_t>(o)), 0u);
    return o;
  }
  void set_allowed(qoclopt *o, std::initializer_list<const char *> words) {
    std::vector<uintptr_t> items;
    for (const char *w : words) items.push_back(reinterpret_cast<uintptr_t>(w));
    o->allowed_qoclopt = qolpcreate(ctx_, static_cast<int32_t>(items.size()), items.data());
  }

  // The list of the bad-input table: x, y (several), s, n (1 to 10), m
  // (fast or slow, folded), d (default 7), pf (parameter file).
  void standard_list() {
    add("x");
    add("y", QOCL_MULTI);
    add("s");
    qoclopt *n = add("n", QOCL_NUMERIC | QOCL_RANGE);
    n->min_qoclopt = 1;
    n->max_qoclopt = 10;
    qoclopt *m = add("m", QOCL_ALLOWED | QOCL_FOLD);
    set_allowed(m, {"fast", "slow"});
    add("d", 0, "7");
    add("pf", QOCL_PARFILE);
  }

  qoclopt *opt(int32_t i) const { return reinterpret_cast<qoclopt *>(options_->items_qolp[i]); }
  qoclopt *find(const std::string &name) const {
    for (int32_t i = 0; options_ && i < options_->count_qolp; ++i)
      if (name == opt(i)->name_qoclopt) return opt(i);
    return nullptr;
  }
  std::string vals(const std::string &name) const { return values_of(find(name)); }
  int32_t count() const { return options_ ? options_->count_qolp : 0; }

  // Parses a vector whose first element is a program name.
  qoclerr *parse_vector(std::vector<std::string> args, int32_t undeclared = 0) {
    args.insert(args.begin(), "prog");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    return qoclpa(ctx_, static_cast<int32_t>(argv.size()), argv.data(), options_, undeclared);
  }

  // Releases every option's values, and the options the parser made.
  void clear_values() {
    for (int32_t i = 0; options_ && i < options_->count_qolp; ++i) {
      qoclopt *o = opt(i);
      if (o->vals_qoclopt) {
        for (int32_t k = 0; k < o->vals_qoclopt->count_qolp; ++k)
          ctx_->free_qoxctx(ctx_, reinterpret_cast<void *>(o->vals_qoclopt->items_qolp[k]));
        qolpdestroy(ctx_, o->vals_qoclopt);
        o->vals_qoclopt = nullptr;
      }
    }
    for (int32_t i = options_ ? options_->count_qolp - 1 : -1; i >= 0; --i) {
      qoclopt *o = opt(i);
      if (o->flags_qoclopt & QOCL_MADE) {
        ctx_->free_qoxctx(ctx_, const_cast<char *>(o->name_qoclopt));
        ctx_->free_qoxctx(ctx_, o);
        qolpdelete(ctx_, options_, i);
      }
    }
  }
  void release_all() {
    clear_values();
    for (auto &o : opts_)
      if (o.allowed_qoclopt) o.allowed_qoclopt = (qolpdestroy(ctx_, o.allowed_qoclopt), nullptr);
    if (options_) qolpdestroy(ctx_, options_);
    options_ = nullptr;
  }

  std::string write_file(const std::string &name, const std::string &text) {
    const std::string path = dir_.file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  qolp *options_ = nullptr;
  std::deque<qoclopt> opts_;
  std::deque<std::string> names_;
  TempDir dir_;
};

}  // namespace qo::test

#endif  // QO_TESTS_CMDLINE_CMDLINE_FIXTURE_H_

// The automaton's store of states met before.
//
// The scan's state is a set of positions, and the next set depends only on
// the set and the code read, so a scan can remember every set it has met
// (a state) and, per state, where each code below 256 leads (a
// transition).  Each transition is worked out once, by matching the
// state's positions exactly as the plain simulation does, and then read
// from a table.  The results are the plain simulation's: the same sets, the
// same accepting flags and the same tags.
//
// A transition word is a state's row in the table (its number times 256,
// so that the scan adds the code and loads), with kAccept set when the state
// is accepting; kDead stands for the null state and kUnknown for a
// transition not worked out yet.  Every word that needs the scan's attention
// (accepting, dead, unknown) has the top bit set, so the scan's inner loop
// tests one bit per character.  The code 0 (the end of the text) always
// needs attention; its transitions are kept beside the table.
//
// The store is bounded (kMaxStates states, kMaxBytes bytes).  When it is
// full the scan goes on with the plain simulation, and the next run starts
// with an empty store.  It is only used when matching is a pure function of
// the pattern and of settings the store can compare before each run: the
// library's own match and successor functions, and an environment whose
// order table and class escapes are as they were when the states were made.
#ifndef QO_REGEX_STATE_CACHE_H_
#define QO_REGEX_STATE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qor.h"
#include "qox.h"

namespace qo::regex {

class StateCache {
 public:
  static constexpr uint32_t kAccept = 0x80000000u;
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
  static constexpr uint32_t kDead = 0xFFFFFFFEu;
  static constexpr uint32_t kFull = 0xFFFFFFFDu;
  static constexpr int32_t kStart = 0;   // the state after a reset: the root's firstpos
  static constexpr int32_t kNone = -1;   // the null state
  static constexpr int32_t kMaxStates = 4096;
  static constexpr size_t kMaxBytes = size_t{8} << 20;

  // Analyses the automaton's tree; null when memory runs out.
  static StateCache *create(qoxctx *ctx, const qorf *fa);
  void destroy(qoxctx *ctx);

  static constexpr uint32_t word(int32_t s, bool accepting) {
    return (static_cast<uint32_t>(s) << 8) | (accepting ? kAccept : 0);
  }
  static constexpr int32_t state_of(uint32_t word) {
    return static_cast<int32_t>((word & ~kAccept) >> 8);
  }

  // Whether this run may use the store; brings it in line with the
  // environment first (emptying it when a setting changed or it is full).
  bool prepare(qoxctx *ctx, qorxenv *env) {
    // The common case costs a few compares: exact matching of a pattern
    // without escapes depends on nothing else but, for ranges, the
    // successor function, the last character and the order table.  What
    // does not depend on the environment is one flag (quick_), so that a
    // scan of a short text pays one test for it.
    if (quick_ && !busy_ && env->match_qorxenv == snap_match_ &&
        (!has_ranges_ || ranges_unchanged(env)))
      return true;
    return prepare_slow(ctx, env);
  }

  // The transition from state s on code c, worked out when unknown; kFull
  // when a new state is needed and the store is full.  For an accepting
  // transition *tag receives the tag it sets.
  uint32_t next(qoxctx *ctx, qorxenv *env, int32_t s, uint32_t c, int32_t *tag) {
    if (c != 0 && c < 256) {
      const size_t at = static_cast<size_t>(s) * 256 + c;
      uint32_t t = trans_[at];
      if (t == kUnknown) {
        t = compute(ctx, env, s, c, tag);
        if (t == kFull) return t;
        trans_[at] = t;
        if (tags_) tags_[at] = *tag;
      } else if (tags_) {
        *tag = tags_[at];
      }
      return t;
    }
    // The end of every text asks for the code 0: known after the first.
    if (c == 0 && states_[s].zero != kUnknown) {
      *tag = states_[s].zero_tag;
      return states_[s].zero;
    }
    return next_slow(ctx, env, s, c, tag);
  }

  bool accepting(int32_t s) const { return s >= 0 && states_[s].accepting; }
  // Whether the code 0 is known to lead the start state nowhere.
  bool start_dies_at_end() const { return start_dies_; }
  // The root's firstpos list: the automaton's state after a reset.
  qorl *start_list() const { return start_list_; }
  const uint32_t *table() const { return trans_; }
  // Codes below 256 after which a fresh attempt does not simply slide on:
  // the code 0 and every code that starts an attempt.
  const uint8_t *fresh_stops() const { return fresh_stop_; }
  // When the nonzero codes that start an attempt form at most three runs
  // of consecutive codes: how many runs (else -1).
  int start_run_count() const { return nstart_runs_; }
  // The same runs as sixteen copies of each first code and of each length
  // less one, for the skip loop's vector compares to load rather than make
  // at every gap between attempts.
  const uint8_t *start_run_lo(int r) const { return start_lo_[r]; }
  const uint8_t *start_run_width(int r) const { return start_width_[r]; }

  // Word attempts.  When every code that starts an attempt leads to one
  // state, and the states reached from it through live, non-accepting
  // transitions (at most kMaxWordStates) agree on every code but a few, an
  // attempt is a word: it starts at a start code, runs through codes that
  // keep it among those states (stays), and fails at the first code that
  // leads each of them nowhere (an end).  The scan finds such words with
  // vector compares over a block of codes, without stepping; any other
  // code after the start (one the states disagree on, or the code 0)
  // leaves the attempt to the steps.  Both sets are runs of consecutive
  // codes, kept as sixteen copies of each first code and length less one.
  static constexpr int kMaxWordStates = 8;
  static constexpr int kMaxWordRuns = 4;
  bool word_attempts() const { return words_; }
  int word_start_runs() const { return nword_start_runs_; }
  int word_stay_runs() const { return nword_stay_runs_; }
  const uint8_t (*word_start_lo() const)[16] { return word_start_lo_; }
  const uint8_t (*word_start_width() const)[16] { return word_start_width_; }
  const uint8_t (*word_stay_lo() const)[16] { return word_stay_lo_; }
  const uint8_t (*word_stay_width() const)[16] { return word_stay_width_; }
  // Whether the step at the code 0 after a word is the same from each of
  // its states (there is one, or each dies there), and one of them.
  bool word_steps_alike_at_end() const { return word_dies_; }
  int32_t word_state() const { return word_state_; }
  // Whether finding words is worth its blocks of vector compares in this
  // scan: it is when starts are common (letters in text), not when they are
  // rare (digits in text), where the skip to the next start is cheaper.  The
  // scans keep a credit of words found less blocks made; while it is below
  // zero one scan in 64 still finds words, so that it can recover.
  bool word_attempts_pay() {
    return word_credit_ >= 0 || (++word_probe_ & 63) == 0;
  }
  void note_word_credit(int32_t c) {
    const int32_t v = word_credit_ + c;
    word_credit_ = v > kWordCreditCap ? kWordCreditCap : v < -kWordCreditCap ? -kWordCreditCap : v;
  }
  // Whether the code c (below 256) ends a word attempt.
  bool word_end(uint32_t c) const { return word_end_[c] != 0; }

  // The state as a position list for the plain simulation; null for the
  // null state or when memory runs out.
  qorl *to_list(qoxctx *ctx, int32_t s);

  void set_busy(bool b) { busy_ = b; }

 private:
  struct PosInfo {
    const qornode *node;
    int32_t follow_off;
    int32_t follow_n;
    int32_t tag;
    uint8_t accadj;
    uint8_t bits_ready;
    uint8_t bits[32];  // codes 0..255 this position matches
  };
  struct State {
    int32_t off;       // its positions in pool_
    int32_t n;
    uint32_t hash;
    uint32_t zero;     // transition on the code 0
    int32_t zero_tag;
    uint8_t accepting;
  };

  bool prepare_slow(qoxctx *ctx, qorxenv *env);
  bool prepare_slow_steps(qoxctx *ctx, qorxenv *env);
  // Whether what ranges depend on is as in the snapshot, for the library's
  // own successor function.  Every run makes this check, and the caller may
  // change its order table in place between runs, so the table is compared;
  // but only the sixteen-byte blocks holding an entry that a range's walk
  // reads (order_blocks_): the walk from a range's first code goes from
  // entry to entry, so while those entries are as they were it visits the
  // same codes and every range covers what it covered.  [a-z] reads two
  // blocks of the sixteen.
  bool ranges_unchanged(const qorxenv *env) const {
    if (mixed_range_ || env->succ_qorxenv != qorxsucc || env->last_qorxenv != snap_last_)
      return false;
    const uint8_t *order = env->order_qorxenv;
    if (!order || snap_no_order_) return !order && snap_no_order_;
    for (unsigned m = order_blocks_; m; m &= m - 1) {
      const int i = __builtin_ctz(m) * 16;
#if defined(__SSE2__)
      const __m128i eq =
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(order + i)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(snap_order_ + i)));
      if (_mm_movemask_epi8(eq) != 0xFFFF) return false;
#else
      if (std::memcmp(order + i, snap_order_ + i, 16) != 0) return false;
#endif
    }
    return true;
  }
  uint32_t next_slow(qoxctx *ctx, qorxenv *env, int32_t s, uint32_t c, int32_t *tag);
  uint32_t compute(qoxctx *ctx, qorxenv *env, int32_t s, uint32_t c, int32_t *tag);
  bool matches(qoxctx *ctx, qorxenv *env, int32_t p, uint32_t c);
  int32_t find(const int32_t *set, int32_t n, uint32_t hash) const;
  int32_t add(qoxctx *ctx, const int32_t *set, int32_t n, uint32_t hash, bool accepting);
  bool grow_hash(qoxctx *ctx);
  bool reset_states(qoxctx *ctx, qorxenv *env);
  void note_word_attempts(qoxctx *ctx, qorxenv *env);
  bool snapshot_matches(qoxctx *ctx, const qorxenv *env) const;
  bool take_snapshot(qoxctx *ctx, const qorxenv *env);
  void note_order_blocks(qoxctx *ctx, const qorxenv *env);
  size_t bytes_per_state() const;

  const qorf *fa_ = nullptr;
  qorl *start_list_ = nullptr;
  int32_t npos_ = 0;              // positions 1..npos_
  PosInfo *pos_ = nullptr;        // npos_ + 1 entries
  int32_t *follow_ = nullptr;     // follow sets, by PosInfo offsets
  int32_t *start_set_ = nullptr;  // the root's firstpos
  int32_t start_n_ = 0;
  uint32_t *mark_ = nullptr;      // npos_ + 1 marks for merging sets
  uint32_t gen_ = 0;
  int32_t *scratch_ = nullptr;    // npos_ + 1 positions of a set being made

  bool has_tags_ = false;
  bool has_ranges_ = false;
  bool has_escapes_ = false;
  bool mixed_range_ = false;      // a range whose ends differ in kind reports an error per match

  State *states_ = nullptr;
  int32_t nstates_ = 0;
  int32_t cap_states_ = 0;
  uint32_t *trans_ = nullptr;     // 256 words per state
  int32_t *tags_ = nullptr;       // 256 tags per state, for tagged patterns
  int32_t *pool_ = nullptr;       // the states' position sets
  size_t pool_n_ = 0;
  size_t pool_cap_ = 0;
  int32_t *hash_ = nullptr;       // state numbers by set hash; -1 = empty
  size_t hash_cap_ = 0;
  size_t bytes_ = 0;
  bool full_ = false;
  bool ready_ = false;
  bool busy_ = false;
  // ready_ && !full_ && snap_valid_ && !has_escapes_ && the snapshot's
  // match function is qorxscmatch; set as prepare_slow returns, cleared
  // wherever one of them may change.
  bool quick_ = false;
  // states_[kStart].zero == kDead, kept apart for the end of every scan.
  bool start_dies_ = false;

  uint8_t fresh_stop_[256] = {};
  uint8_t start_first_[3] = {};
  uint8_t start_span_[3] = {};
  int nstart_runs_ = 0;
  uint8_t start_lo_[3][16] = {};
  uint8_t start_width_[3][16] = {};

  bool words_ = false;
  static constexpr int32_t kWordCreditCap = 4096;
  int32_t word_credit_ = 0;
  uint32_t word_probe_ = 0;
  bool word_dies_ = false;       // word_steps_alike_at_end
  int32_t word_state_ = 0;
  int nword_start_runs_ = 0;
  int nword_stay_runs_ = 0;
  uint8_t word_end_[256] = {};
  uint8_t word_start_lo_[kMaxWordRuns][16] = {};
  uint8_t word_start_width_[kMaxWordRuns][16] = {};
  uint8_t word_stay_lo_[kMaxWordRuns][16] = {};
  uint8_t word_stay_width_[kMaxWordRuns][16] = {};

  // The settings the states were made under.
  bool snap_valid_ = false;
  qorxmatchfn snap_match_ = nullptr;
  const nlscs *snap_cs_ = nullptr;
  const uint8_t *snap_upper_ = nullptr;
  int32_t snap_dmap_ = 0;
  const void *snap_ops_ = nullptr;
  uint32_t snap_last_ = 0;
  uint8_t snap_order_[256] = {};
  bool snap_no_order_ = false;    // the snapshot was taken without an order table
  uint16_t order_blocks_ = 0xFFFF;  // blocks of the order table the ranges' walks read
  uint32_t *snap_esc_ = nullptr;  // per escape: letter, count, members...
  size_t snap_esc_n_ = 0;
};

// Lowers the number of states one store may hold (at most kMaxStates), so
// that tests can fill a store with small patterns; 0 restores the default.
void set_state_limit_for_testing(int32_t limit);

}  // namespace qo::regex

#endif  // QO_REGEX_STATE_CACHE_H_

// The regular-expression records keep their fields in the documented
// order; callers read them directly.
#include <gtest/gtest.h>

#include <cstddef>

#include "qo20w32.h"

namespace {

// Pins at compile time where the fields of the regular-expression records stand, so a changed
// struct stops the build instead of misleading callers. Many of the checks ask only that one field
// comes after another, which leaves pointer sizes and padding free to differ; exact offsets are
// kept for a few fields, such as the token array's. The one run-time test ties the error codes to
// the numbers that qoxidencode gives for their families.
static_assert(offsetof(qorxenv, special_qorxenv) == 0);
static_assert(offsetof(qorxenv, esc_qorxenv) > offsetof(qorxenv, special_qorxenv));
static_assert(offsetof(qorxenv, first_qorxenv) > offsetof(qorxenv, esc_qorxenv));
static_assert(offsetof(qorxenv, succ_qorxenv) > offsetof(qorxenv, last_qorxenv));
static_assert(offsetof(qorxenv, order_qorxenv) > offsetof(qorxenv, ownorder_qorxenv));
static_assert(offsetof(qorxenv, escw_qorxenv) > offsetof(qorxenv, escb_qorxenv));
static_assert(offsetof(qorxenv, match_qorxenv) > offsetof(qorxenv, escw_qorxenv));
static_assert(offsetof(qorxenv, matcharg_qorxenv) > offsetof(qorxenv, match_qorxenv));
static_assert(offsetof(qorxattr, special_qorxattr) == sizeof(uint32_t));
static_assert(offsetof(qortarr, count_qortarr) == 4);
// Tokens start at byte 8 and take 8 bytes each, with at most one token more than the pattern has
// codes: 3 codes need up to 8 + 4 x 8 = 40 bytes, which is 8 x 3 + 16.
static_assert(offsetof(qortarr, toks_qortarr) == 8, "8 x length + 16 bytes hold the tokens");
static_assert(sizeof(qortok) == 8);
static_assert(offsetof(qornode, pos_qornode) == 0);
static_assert(offsetof(qornode, kids_qornode) > offsetof(qornode, tok_qornode));
static_assert(offsetof(qornode, parent_qornode) > offsetof(qornode, nkids_qornode));
static_assert(offsetof(qornode, first_qornode) > offsetof(qornode, nullable_qornode));
static_assert(offsetof(qornode, last_qornode) > offsetof(qornode, follow_qornode));
static_assert(offsetof(qorl, unused_qorl) == 0);
static_assert(offsetof(qorl, refs_qorl) > offsetof(qorl, list_qorl));
static_assert(offsetof(qorf, state_qorf) == 0);
static_assert(offsetof(qorf, mfinish_qorf) > offsetof(qorf, mstart_qorf));
static_assert(offsetof(qorf, tokens_qorf) > offsetof(qorf, tree_qorf));
static_assert(offsetof(qorf, result_qorf) > offsetof(qorf, inmatch_qorf));

TEST(RegexLayout, CodesAreTheirFamiliesFirstNumbers) {
  EXPECT_EQ(qoxidencode("qorx", 1), QORX_NOENV);
  EXPECT_EQ(qoxidencode("qorx", 2), QORX_NOMATCH);
  EXPECT_EQ(qoxidencode("qorf", 1), QORF_NODE);
}

}  // namespace

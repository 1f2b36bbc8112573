// The annotation of a parse tree in either of its two forms, for the
// tests that hold one against the other.
//
// The shared form (what qormcreate makes) keeps every set of a walk in one
// store whose joined sets lie over their parts (regex/set_store.h); the
// copying form gives every joined set a list of its own.  Both give every
// node the same sets: the same items in the same order, the same counts,
// capacities, cursors and reference counts.
#ifndef QO_REGEX_POSITIONS_H_
#define QO_REGEX_POSITIONS_H_

#include <cstdint>

#include "qor.h"

namespace qo::regex {

enum class SetForm { kShared, kCopying };

// qormcreate in the given form: 0, or the error on top of the stack after
// every list made so far has been freed.
uint32_t annotate(qoxctx *ctx, qorn *parser, SetForm form);

}  // namespace qo::regex

#endif  // QO_REGEX_POSITIONS_H_

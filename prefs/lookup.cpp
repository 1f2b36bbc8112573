// Lookups: qopget.
//
// A lookup collects into a list of its own, made on the first entry found,
// and hands the result to the caller's list only at the end, so a failure part-way leaves the
// caller's list as it was.  Values are sorted from a copy: the entry keeps the order of its file,
// which a later stored-order lookup and the writer rely on.
#include "memory/hooks.h"
#include "prefs/prefs_internal.h"

namespace qo::prefs {
namespace {

// Adds the values of the entry of key in list to *result, making *result
// when it is still null.  Returns 1 found, 0 not found, -1 when memory ran
// out.
int32_t collect(qoxctx *ctx, qolp *list, const char *key, bool sorting, qolp **result) {
  int32_t pos = 0;
  const int32_t found = search(ctx, list, key, &pos);
  if (found <= 0) return found;
  qolp *values = reinterpret_cast<qopent *>(list->items_qolp[pos])->vals_qopent;
  if (!values || values->count_qolp == 0) return 1;
  if (!sorting && *result) return qolpconcat(ctx, *result, values) == 0 ? 1 : -1;
  qolp *copy = qolpcpy(ctx, values);
  if (!copy) return -1;
  if (!sorting) {
    *result = copy;
    return 1;
  }
  Compare cmp;
  const auto user = reinterpret_cast<uintptr_t>(&cmp);
  qolpqsort(ctx, copy, compare_values, user);
  // A value the entry holds twice is given once, as the merge does across
  // entries.
  int32_t kept = 1;
  for (int32_t i = 1; i < copy->count_qolp && !cmp.failed; ++i)
    if (compare_values(ctx, copy->items_qolp[kept - 1], copy->items_qolp[i], user) != 0)
      copy->items_qolp[kept++] = copy->items_qolp[i];
  copy->count_qolp = kept;
  if (!cmp.failed && !*result) {
    *result = copy;
    return 1;
  }
  const bool ok =
      !cmp.failed && qolpmerge(ctx, *result, copy, compare_values, user) == 0 && !cmp.failed;
  qolpdestroy(ctx, copy);
  return ok ? 1 : -1;
}

}  // namespace
}  // namespace qo::prefs

extern "C" {

QO_API uint16_t qopget(qopprefs *p, const char *key, uint16_t flags, qolp *list, qolp **out) {
  using qo::prefs::collect;
  if (out && !list) *out = nullptr;
  if (!p || !key) return QOP_NOTFOUND;
  qoxctx *ctx = p->ctx_qopprefs;
  const bool both_kinds = !(flags & (QOP_OWN | QOP_PLAIN));
  const bool both_files = !(flags & (QOP_USER | QOP_GLOBAL));
  const bool sorting = !(flags & QOP_STORED);
  // The result is made only when something is found: most lookups of a
  // tool ask for settings nobody made.
  qolp *result = nullptr;
  uint16_t where = 0;
  bool failed = false;
  auto look = [&](qolp *l, uint16_t code) {
    if (failed || !l) return false;
    const int32_t r = collect(ctx, l, key, sorting, &result);
    if (r < 0) failed = true;
    if (r > 0) where = static_cast<uint16_t>(where | code);
    return r > 0;
  };
  bool in_user = false;
  if (both_files || (flags & QOP_USER)) {
    bool own = false;
    if (both_kinds || (flags & QOP_OWN)) own = look(p->uown_qopprefs, QOP_IN_UOWN);
    if ((both_kinds && !own) || (flags & QOP_PLAIN)) look(p->uplain_qopprefs, QOP_IN_UPLAIN);
    in_user = (where & QOP_USER) != 0;
  }
  if ((both_files && !in_user) || (flags & QOP_GLOBAL)) {
    bool own = false;
    if (both_kinds || (flags & QOP_OWN)) own = look(p->gown_qopprefs, QOP_IN_GOWN);
    if ((both_kinds && !own) || (flags & QOP_PLAIN)) look(p->gplain_qopprefs, QOP_IN_GPLAIN);
  }
  if (!failed && !(where & (QOP_USER | QOP_GLOBAL))) return QOP_NOTFOUND;
  if (!failed && !list) {
    // Found, perhaps without values: the caller still gets a list.
    if (!result) result = qolpcreate(ctx, 0, nullptr);
    if (!result) return QOP_NOLIST;
    if (out) {
      *out = result;
    } else {
      qolpdestroy(ctx, result);
    }
    return where;
  }
  if (!failed && result) {
    qo::prefs::Compare cmp;
    failed = (sorting ? qolpmerge(ctx, list, result, qo::prefs::compare_values,
                                  reinterpret_cast<uintptr_t>(&cmp))
                      : qolpconcat(ctx, list, result)) != 0 ||
             cmp.failed;
  }
  qolpdestroy(ctx, result);
  if (failed) {
    if (out) *out = nullptr;
    return QOP_NOLIST;
  }
  return where;
}

}  // extern "C"

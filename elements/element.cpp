// Element records: a kind, a subkind, a name and three caller words behind
// a reference header, so that several lists can share one element.
//
// The name is kept and handed out with the text copies of qou.h, whose
// length word doubles as the limit mode (QOELATTR_LEN).  Those copies leave
// a buffer they no longer point at to the record that owns it, so the
// element frees its old name itself when it is set to none.
//
// Destruction runs through the reference header: qoeldestroy drops one
// reference, and the header calls back into qoeldestroy when the count
// reaches 0, which then frees.
#include <cstring>

#include "memory/hooks.h"
#include "qoel.h"
#include "qolp.h"
#include "qomr.h"
#include "qou.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxmem.h"

namespace qo::elements {
namespace {

// The header's destroy routine: qoeldestroy under the header's type.
uint32_t destroy_record(qoxctx *ctx, qomr *record) {
  return qoeldestroy(ctx, reinterpret_cast<qoel *>(record));
}

void free_element(qoxctx *ctx, qoel *el) {
  memory::hook_free(ctx, el->name_qoel);
  memory::hook_free(ctx, el);
}

}  // namespace
}  // namespace qo::elements

extern "C" {

QO_API qoel *qoelcreate(qoxctx *ctx, const qoelattr *attr) {
  static const qoelattr kNone = {};
  if (!attr) attr = &kNone;
  const uint32_t mask = attr->mask_qoelattr;
  auto *el = qo::memory::hook_new<qoel>(ctx, QOXNM_ALLOC);
  if (!el) return nullptr;
  const qomrattr mr = {QOMRATTR_DESTROY, qo::elements::destroy_record, 0};
  qomrinit(ctx, &el->mr_qoel, &mr);
  el->kind_qoel = (mask & QOELATTR_KIND) ? attr->kind_qoelattr : QOEL_KIND_DEFAULT;
  el->subkind_qoel = (mask & QOELATTR_SUBKIND) ? attr->subkind_qoelattr : QOEL_SUBKIND_DEFAULT;
  el->word5_qoel =
      (mask & QOELATTR_WORD5) && el->kind_qoel == QOEL_KIND_WORD5 ? attr->word5_qoelattr : 0;
  el->word6_qoel = (mask & QOELATTR_WORD6) ? attr->word6_qoelattr : 0;
  el->word7_qoel = (mask & QOELATTR_WORD7) ? attr->word7_qoelattr : 0;
  int32_t len = attr->len_qoelattr;
  const char *name = (mask & QOELATTR_NAME) ? attr->name_qoelattr : nullptr;
  if (qou_ntset(ctx, name, &len, static_cast<int32_t>(mask & QOELATTR_LEN), &el->name_qoel) != 0) {
    qo::elements::free_element(ctx, el);
    return nullptr;
  }
  return el;
}

QO_API uint32_t qoelget(qoxctx *ctx, qoel *el, qoelattr *attr) {
  if (!el || !attr) return 0;
  const uint32_t mask = attr->mask_qoelattr;
  if (mask & QOELATTR_KIND) attr->kind_qoelattr = el->kind_qoel;
  if (mask & QOELATTR_SUBKIND) attr->subkind_qoelattr = el->subkind_qoel;
  if (mask & QOELATTR_NAME) {
    if (qou_ntget(ctx, &attr->name_qoelattr, &attr->len_qoelattr,
                  static_cast<int32_t>(mask & QOELATTR_LEN), el->name_qoel) != 0)
      return qoxercode(ctx);
  } else if (mask & QOELATTR_LEN) {
    attr->len_qoelattr = el->name_qoel ? static_cast<int32_t>(std::strlen(el->name_qoel)) : 0;
  }
  if (mask & QOELATTR_WORD5) attr->word5_qoelattr = el->word5_qoel;
  if (mask & QOELATTR_WORD6) attr->word6_qoelattr = el->word6_qoel;
  if (mask & QOELATTR_WORD7) attr->word7_qoelattr = el->word7_qoel;
  return 0;
}

QO_API uint32_t qoelset(qoxctx *ctx, qoel *el, const qoelattr *attr) {
  if (!el || !attr) return 0;
  const uint32_t mask = attr->mask_qoelattr;
  if (mask & QOELATTR_NAME) {
    if (!attr->name_qoelattr) {
      qo::memory::hook_free(ctx, el->name_qoel);
      el->name_qoel = nullptr;
    } else {
      int32_t len = attr->len_qoelattr;
      if (qou_ntset(ctx, attr->name_qoelattr, &len, static_cast<int32_t>(mask & QOELATTR_LEN),
                    &el->name_qoel) != 0)
        return qoxercode(ctx);
    }
  }
  // Word 5 is fixed at creation: only there does the kind decide whether it
  // is kept.
  if (mask & QOELATTR_KIND) el->kind_qoel = attr->kind_qoelattr;
  if (mask & QOELATTR_SUBKIND) el->subkind_qoel = attr->subkind_qoelattr;
  if (mask & QOELATTR_WORD6) el->word6_qoel = attr->word6_qoelattr;
  if (mask & QOELATTR_WORD7) el->word7_qoel = attr->word7_qoelattr;
  return 0;
}

QO_API uint32_t qoeldestroy(qoxctx *ctx, qoel *el) {
  if (!el) return 0;
  if (el->mr_qoel.refs_qomr == 0) {
    qo::elements::free_element(ctx, el);
    return 0;
  }
  return qomrdref(ctx, &el->mr_qoel);
}

QO_API void qoelldestroy(qoxctx *ctx, qolp *list) {
  if (!list) return;
  const int32_t n = qolpnitems(ctx, list);
  for (int32_t i = 0; i < n; ++i) qoeldestroy(ctx, reinterpret_cast<qoel *>(list->items_qolp[i]));
  qolpdestroy(ctx, list);
}

}  // extern "C"

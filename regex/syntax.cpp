// The syntax environment of regular expressions: which codes are special,
// the class escapes, the alphabet whose order ranges walk, the successor
// function over it and the character match functions.
//
// Every special character is a setting, so a caller can give any code any
// role.  The class-escape table does not copy member arrays: the default
// escapes keep theirs inside the environment record, a caller's must live as
// long as the table.
#include <array>
#include <cstring>

#include "frame/push.h"
#include "platform/nls.h"
#include "qor.h"
#include "qox.h"
#include "regex/memory.h"

using qo::regex::alloc_zeroed;
using qo::regex::grow_zeroed;
using qo::regex::release;

extern "C" {

// Index: character.  The apostrophe is listed twice (6 and 11), so the
// default order gives it 11; '%', '`', '{' and '}' are not in it.
#define QO_REGEX_ALPHABET                                            \
  " !\"#$&'()*+'-./0123456789:;,<>=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_" \
  "abcdefghijklmnopqrstuvwxyz|~\n\t"
const char qorxtbl[QORX_ALPHABET_SIZE + 1] = QO_REGEX_ALPHABET;  // exported by its declaration

}  // extern "C"

namespace qo::regex {
namespace {

static_assert(sizeof(qorxtbl) == QORX_ALPHABET_SIZE + 1);

constexpr uint32_t kDefaultSpecials[QORX_NSPECIAL] = {
    '(', ')', '[', ']', '*', '+', '~', '^', '$', 0x7C, '.', '\\', '-', 0, '{', '}'};

// order[alphabet[i]] = i over a zero-filled table: later entries win, and
// bytes outside the alphabet share index 0 with the space.
void fill_default_order(uint8_t *order) {
  std::memset(order, 0, 256);
  for (int i = 0; i < QORX_ALPHABET_SIZE; ++i)
    order[static_cast<uint8_t>(qorxtbl[i])] = static_cast<uint8_t>(i);
}

constexpr char kAlphabet[] = QO_REGEX_ALPHABET;
static_assert(sizeof(kAlphabet) == QORX_ALPHABET_SIZE + 1);

constexpr std::array<uint8_t, 256> make_default_order() {
  std::array<uint8_t, 256> order{};
  for (int i = 0; i < QORX_ALPHABET_SIZE; ++i)
    order[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return order;
}

// Stands in for a missing order table, so that a caller who hands none
// still gets the default walk instead of a crash.
constexpr std::array<uint8_t, 256> kDefaultOrder = make_default_order();

// The case map of a code: the descriptor's map only below 256 and only when
// the set maps codes directly; every other code asks the runtime.
uint32_t upper_of(const nlscs *cs, uint32_t code) {
  if (cs->dmap_nlscs && code < 256) return cs->upper_nlscs[code];
  return nls_code_toupper(code, cs);
}

}  // namespace
}  // namespace qo::regex

extern "C" {

QO_API qorxetab *qorxecreate(qoxctx *ctx, int32_t capacity) {
  // A table of capacity 0 would never grow by doubling.
  if (capacity < 1) capacity = 1;
  auto *tab = alloc_zeroed<qorxetab>(ctx, 1);
  if (!tab) return nullptr;
  tab->ents_qorxetab = alloc_zeroed<qorxesc>(ctx, static_cast<size_t>(capacity));
  if (!tab->ents_qorxetab) {
    release(ctx, tab);
    return nullptr;
  }
  tab->cap_qorxetab = capacity;
  tab->count_qorxetab = 0;
  return tab;
}

QO_API int32_t qorxedestroy(qoxctx *ctx, qorxetab *tab) {
  if (!tab) return 0;
  release(ctx, tab->ents_qorxetab);
  release(ctx, tab);
  return 0;
}

QO_API uint32_t qorxeadd(qoxctx *ctx, qorxenv *env, uint32_t letter, const uint32_t *members,
                         int32_t count) {
  if (!env || !env->esc_qorxenv) return qo::push(ctx, QORX_NOENV);
  qorxetab *tab = env->esc_qorxenv;
  if (tab->count_qorxetab >= tab->cap_qorxetab) {
    const int32_t cap = tab->cap_qorxetab * 2;
    qorxesc *grown = grow_zeroed(ctx, tab->ents_qorxetab, static_cast<size_t>(tab->cap_qorxetab),
                                 static_cast<size_t>(cap));
    if (!grown) return qoxercode(ctx);
    tab->ents_qorxetab = grown;
    tab->cap_qorxetab = cap;
  }
  qorxesc &e = tab->ents_qorxetab[tab->count_qorxetab++];
  e.letter_qorxesc = letter;
  e.members_qorxesc = members;
  e.count_qorxesc = count < 0 ? 0 : count;
  return 0;
}

QO_API int32_t qorxefind(qoxctx *ctx, const qorxenv *env, uint32_t letter, qorxesc **entry) {
  if (!env) {
    qo::push(ctx, QORX_NOENV);
    return 0;
  }
  const qorxetab *tab = env->esc_qorxenv;
  if (tab) {
    for (int32_t i = 0; i < tab->count_qorxetab; ++i) {
      if (tab->ents_qorxetab[i].letter_qorxesc == letter) {
        if (entry) *entry = &tab->ents_qorxetab[i];
        return 1;
      }
    }
  }
  return 0;
}

QO_API uint32_t qorxedrop(qoxctx *ctx, qorxenv *env, uint32_t letter) {
  if (!env) return qo::push(ctx, QORX_NOENV);
  qorxetab *tab = env->esc_qorxenv;
  if (!tab) return 0;
  for (int32_t i = 0; i < tab->count_qorxetab; ++i) {
    if (tab->ents_qorxetab[i].letter_qorxesc == letter) {
      std::memmove(tab->ents_qorxetab + i, tab->ents_qorxetab + i + 1,
                   sizeof(qorxesc) * static_cast<size_t>(tab->count_qorxetab - i - 1));
      --tab->count_qorxetab;
      break;
    }
  }
  return 0;
}

QO_API uint8_t qorxematch(qoxctx *ctx, const qorxenv *env, uint32_t letter, uint32_t code) {
  qorxesc *e = nullptr;
  if (!qorxefind(ctx, env, letter, &e)) return 0;
  for (int32_t i = 0; i < e->count_qorxesc; ++i)
    if (env->match_qorxenv(ctx, env->matcharg_qorxenv, e->members_qorxesc[i], code)) return 1;
  return 0;
}

QO_API uint32_t qorxset(qoxctx *ctx, qorxenv *env, const qorxattr *attr) {
  if (!env) return qo::push(ctx, QORX_NOENV);
  if (!attr) return 0;
  const uint32_t mask = attr->mask_qorxattr;
  if ((mask & QORXATTR_MATCH) && !attr->match_qorxattr) return qo::push(ctx, QORX_NOMATCH);
  for (int i = 0; i < QORX_NSPECIAL; ++i)
    if (mask & QORXATTR_SPECIAL(i)) env->special_qorxenv[i] = attr->special_qorxattr[i];
  if (mask & QORXATTR_FIRST) env->first_qorxenv = attr->first_qorxattr;
  if (mask & QORXATTR_LAST) env->last_qorxenv = attr->last_qorxattr;
  if (mask & QORXATTR_SUCC) env->succ_qorxenv = attr->succ_qorxattr;
  if (mask & QORXATTR_ORDER) {
    // A table handed in stays the caller's; one made here goes now.
    if (env->ownorder_qorxenv && env->order_qorxenv != attr->order_qorxattr)
      release(ctx, env->order_qorxenv);
    env->order_qorxenv = attr->order_qorxattr;
    env->ownorder_qorxenv = 0;
  }
  if (mask & QORXATTR_MATCH) {
    env->match_qorxenv = attr->match_qorxattr;
    env->matcharg_qorxenv = attr->matcharg_qorxattr;
  }
  return 0;
}

QO_API uint32_t qorxget(qoxctx *, const qorxenv *env, qorxattr *attr) {
  if (!env) return QORX_NOENV;
  if (!attr) return 0;
  const uint32_t mask = attr->mask_qorxattr;
  for (int i = 0; i < QORX_NSPECIAL; ++i)
    if (mask & QORXATTR_SPECIAL(i)) attr->special_qorxattr[i] = env->special_qorxenv[i];
  if (mask & QORXATTR_FIRST) attr->first_qorxattr = env->first_qorxenv;
  if (mask & QORXATTR_LAST) attr->last_qorxattr = env->last_qorxenv;
  if (mask & QORXATTR_SUCC) attr->succ_qorxattr = env->succ_qorxenv;
  if (mask & QORXATTR_ORDER) attr->order_qorxattr = env->order_qorxenv;
  if (mask & QORXATTR_MATCH) {
    attr->match_qorxattr = env->match_qorxenv;
    attr->matcharg_qorxattr = env->matcharg_qorxenv;
  }
  return 0;
}

QO_API qorxenv *qorxcreate(qoxctx *ctx, qorxattr *attr) {
  auto *env = alloc_zeroed<qorxenv>(ctx, 1);
  if (!env) return nullptr;
  std::memcpy(env->special_qorxenv, qo::regex::kDefaultSpecials, sizeof env->special_qorxenv);
  env->first_qorxenv = 0x20;
  env->last_qorxenv = 0x09;
  env->succ_qorxenv = qorxsucc;
  env->match_qorxenv = qorxscmatch;
  env->matcharg_qorxenv = 0;
  env->esc_qorxenv = qorxecreate(ctx, 16);
  if (!env->esc_qorxenv) {
    release(ctx, env);
    return nullptr;
  }
  if (attr) {
    attr->mask_qorxattr = QORXATTR_ALL;
    if (qorxset(ctx, env, attr) != 0) {
      qorxedestroy(ctx, env->esc_qorxenv);
      release(ctx, env);
      return nullptr;
    }
  } else {
    env->order_qorxenv = alloc_zeroed<uint8_t>(ctx, 256);
    if (!env->order_qorxenv) {
      qorxedestroy(ctx, env->esc_qorxenv);
      release(ctx, env);
      return nullptr;
    }
    qo::regex::fill_default_order(env->order_qorxenv);
    env->ownorder_qorxenv = 1;
  }
  env->escb_qorxenv[0] = 0x20;
  env->escn_qorxenv[0] = 0x0A;
  env->esct_qorxenv[0] = 0x09;
  env->escw_qorxenv[0] = 0x20;
  env->escw_qorxenv[1] = 0x09;
  env->escw_qorxenv[2] = 0x0A;
  env->escw_qorxenv[3] = 0x00;
  // The table starts with room for sixteen, so these four never grow it.
  qorxeadd(ctx, env, 'b', env->escb_qorxenv, 1);
  qorxeadd(ctx, env, 'n', env->escn_qorxenv, 1);
  qorxeadd(ctx, env, 't', env->esct_qorxenv, 1);
  qorxeadd(ctx, env, 'w', env->escw_qorxenv, 4);
  return env;
}

QO_API int32_t qorxdestroy(qoxctx *ctx, qorxenv *env) {
  if (!env) return 0;
  if (env->ownorder_qorxenv) release(ctx, env->order_qorxenv);
  qorxedestroy(ctx, env->esc_qorxenv);
  release(ctx, env);
  return 0;
}

QO_API uint8_t qorxispecial(qoxctx *ctx, const qorxenv *env, uint32_t code) {
  if (!env) {
    qo::push(ctx, QORX_NOENV);
    return 0;
  }
  for (uint32_t s : env->special_qorxenv)
    if (s == code) return 1;
  return 0;
}

QO_API uint32_t qorxsucc(qoxctx *, const uint8_t *order, uint32_t code) {
  if (!order) order = qo::regex::kDefaultOrder.data();
  // A caller's order table may hold any index; past the last character
  // there is no successor (and nothing to read).
  const unsigned next = order[code & 0xFFu] + 1u;
  return next < QORX_ALPHABET_SIZE ? static_cast<uint8_t>(qorxtbl[next]) : 0;
}

QO_API uint32_t qorxgsucc(qoxctx *ctx, const qorxenv *env, uint32_t code) {
  if (!env) {
    qo::push(ctx, QORX_NOENV);
    return 0;
  }
  return env->succ_qorxenv(ctx, env->order_qorxenv, code);
}

QO_API int32_t qorxscmatch(qoxctx *, uintptr_t, uint32_t a, uint32_t b) { return a == b; }

QO_API int32_t qorxicmatch(qoxctx *ctx, uintptr_t, uint32_t a, uint32_t b) {
  if (a == b) return 1;
  const nlscs *cs = ctx->charset_qoxctx;
  return qo::regex::upper_of(cs, a) == qo::regex::upper_of(cs, b);
}

}  // extern "C"

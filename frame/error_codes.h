// Every code the library raises, in one list: its constant, family and
// number.  The list is checked at compile time against the constants of the
// public headers, and qotool and the tests read it to name codes.
#ifndef QO_FRAME_ERROR_CODES_H_
#define QO_FRAME_ERROR_CODES_H_

#include <cstdint>

#include "frame/ids.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxmem.h"
#include "qolp.h"
#include "qoxpr.h"
#include "qor.h"
#include "sqob.h"
#include "qoob.h"
#include "sqof.h"
#include "qous.h"
#include "qok.h"
#include "qoup.h"
#include "sqohm.h"
#include "qodc.h"
#include "qov.h"
#include "qou.h"

// QO_ERROR(constant, family, number)
#define QO_ERROR_LIST(QO_ERROR)      \
  QO_ERROR(QOX_TRAP, "qox", 2)       \
  QO_ERROR(QOXER_INIT, "qoxer", 1)   \
  QO_ERROR(QOXER_SAVE, "qoxer", 2)   \
  QO_ERROR(QOXER_RESTORE, "qoxer", 3) \
  QO_ERROR(QOXER_LOOKUP, "qoxer", 5) \
  QO_ERROR(QOXNM_ALLOC, "qoxnm", 1)  \
  QO_ERROR(QOXNM_REALLOC, "qoxnm", 2) \
  QO_ERROR(QOXRM_DEREF, "qoxrm", 1)  \
  QO_ERROR(QOXRM_INIT, "qoxrm", 2)   \
  QO_ERROR(QOXRM_LOCK, "qoxrm", 4)   \
  QO_ERROR(QOXML_GROW, "qoxml", 1)   \
  QO_ERROR(QOXPR_GROW, "qoxpr", 1)   \
  QO_ERROR(QOL_NOMEM, "qol", 1)      \
  QO_ERROR(QOL_LOCKED, "qol", 2)     \
  QO_ERROR(QOL_RANGE, "qol", 3)      \
  QO_ERROR(SQOB_EOF, "sqob", 1)      \
  QO_ERROR(SQOB_NOFILE, "sqob", 2)   \
  QO_ERROR(SQOB_BADFLAGS, "sqob", 3) \
  QO_ERROR(SQOB_POSITION, "sqob", 4) \
  QO_ERROR(SQOB_CLOSE, "sqob", 5)    \
  QO_ERROR(SQOB_CGET, "sqob", 6)     \
  QO_ERROR(SQOB_CPUT, "sqob", 7)     \
  QO_ERROR(SQOB_READ, "sqob", 8)     \
  QO_ERROR(SQOB_SGET, "sqob", 9)     \
  QO_ERROR(SQOB_SPUT, "sqob", 10)    \
  QO_ERROR(SQOB_WRITEERR, "sqob", 11) \
  QO_ERROR(SQOB_STAT, "sqob", 12)    \
  QO_ERROR(SQOB_TOOLONG, "sqob", 13) \
  QO_ERROR(SQOB_OPEN, "sqob", 14)    \
  QO_ERROR(SQOB_FSIZE, "sqob", 16)   \
  QO_ERROR(SQOB_SHORTCOPY, "sqob", 17) \
  QO_ERROR(SQOB_REMOVE, "sqob", 18)  \
  QO_ERROR(SQOB_RENAME, "sqob", 19)  \
  QO_ERROR(SQOB_TMPNAM, "sqob", 20)  \
  QO_ERROR(SQOB_CHMOD, "sqob", 21)  \
  QO_ERROR(DEPOB_INCOMPLETE, "depob", 1) \
  QO_ERROR(DEPOB_STOP, "depob", 2)   \
  QO_ERROR(DEPOB_ERRORS, "depob", 3) \
  QO_ERROR(SQOF_READERR, "sqof", 2) \
  QO_ERROR(SQOF_WRITEERR, "sqof", 3) \
  QO_ERROR(SQOF_CLOSEERR, "sqof", 4) \
  QO_ERROR(SQOF_TOOMANY, "sqof", 5) \
  QO_ERROR(SQOF_SEEKERR, "sqof", 6) \
  QO_ERROR(SQOF_READONLY, "sqof", 9) \
  QO_ERROR(SQOF_EMPTYNAME, "sqof", 10) \
  QO_ERROR(SQOF_NOTOPEN, "sqof", 11) \
  QO_ERROR(SQOF_NOACCESS, "sqof", 12) \
  QO_ERROR(SQOF_DENIED, "sqof", 13) \
  QO_ERROR(SQOF_OPENERR, "sqof", 14) \
  QO_ERROR(SQOF_NOENT, "sqof", 17) \
  QO_ERROR(SQOF_NULLNAME, "sqof", 18) \
  QO_ERROR(SQOF_DELETEERR, "sqof", 20) \
  QO_ERROR(SQOF_NULLARG, "sqof", 21) \
  QO_ERROR(SQOF_TMPDIRLEN, "sqof", 22) \
  QO_ERROR(QOUS_NOSEARCHER, "qous", 1) \
  QO_ERROR(QOUS_NOFUNCTION, "qous", 2) \
  QO_ERROR(QOUS_EMPTY, "qous", 3)    \
  QO_ERROR(QOUS_CASETABLE, "qous", 4) \
  QO_ERROR(QOK_STATE, "qok", 2)      \
  QO_ERROR(QOK_LIST, "qok", 3)       \
  QO_ERROR(QOK_TOKEN, "qok", 4)      \
  QO_ERROR(QOK_KEEP1, "qok", 5)      \
  QO_ERROR(QOK_KEEP2, "qok", 6)      \
  QO_ERROR(QOK_TEXT, "qok", 7)       \
  QO_ERROR(QOK_JOIN, "qok", 8)       \
  QO_ERROR(QOK_MODES, "qok", 10)     \
  QO_ERROR(QOK_WEIGHTS, "qok", 11)   \
  QO_ERROR(QOK_XSYMLEN, "qok", 12)   \
  QO_ERROR(QOUP_HASH, "qoup", 1)     \
  QO_ERROR(QORX_NOENV, "qorx", 1)    \
  QO_ERROR(QORX_NOMATCH, "qorx", 2)  \
  QO_ERROR(QORF_NODE, "qorf", 1)     \
  QO_ERROR(SQOHM_NULLARG, "sqohm", 1) \
  QO_ERROR(SQOHM_NOTASK, "sqohm", 2) \
  QO_ERROR(SQOHM_NOMEM, "sqohm", 4)  \
  QO_ERROR(SQOHM_NORESIZE, "sqohm", 5) \
  QO_ERROR(SQOHM_BADPTR, "sqohm", 6) \
  QO_ERROR(QODC_BADTHREAD, "qodc", 6) \
  QO_ERROR(QODC_BADINDEX, "qodc", 7) \
  QO_ERROR(QODC_EMPTYTREE, "qodc", 8) \
  QO_ERROR(QODC_KEYSIZE, "qodc", 9) \
  QO_ERROR(QODC_KIND, "qodc", 10)   \
  QO_ERROR(QODC_KEYDEL, "qodc", 11) \
  QO_ERROR(QODC_BADPAGE, "qodc", 12) \
  QO_ERROR(QODC_NOENV, "qodc", 14)  \
  QO_ERROR(QODC_BLOBPOS, "qodc", 15) \
  QO_ERROR(QODC_FULL, "qodc", 16)   \
  QO_ERROR(QODC_TOOLONG, "qodc", 17) \
  QO_ERROR(QODC_NOMEM, "qov", 16)   \
  QO_ERROR(QODC_NOBUF, "qov", 22)   \
  QO_ERROR(SQODC_NULLVAL, "sqodc", 1) \
  QO_ERROR(SQODC_RANGE, "sqodc", 2) \
  QO_ERROR(QOV_NOTLOCKED, "qov", 2)  \
  QO_ERROR(QOV_LOCKMAX, "qov", 10)   \
  QO_ERROR(QOV_LOCKED, "qov", 11)    \
  QO_ERROR(QOV_TOOBIG, "qov", 13)    \
  QO_ERROR(QOV_FAILED, "qov", 18)    \
  QO_ERROR(QOV_NORUN, "qov", 21)     \
  QO_ERROR(QOK_TOOLONG, "qok", 13)   \
  QO_ERROR(QOU_TOOLONG, "qou", 1)    \
  /* every entry ends with a backslash; append new families above this line */

namespace qo {

// One row of the table built from the list above. Rows stand in the order of the list, which is
// not sorted by code: the qol codes come after the qox ones although they are smaller numbers. A
// search by code therefore has to walk the rows. Family and number are not kept as fields, because
// both can be read back from the code.
struct ErrorCodeInfo {
  // The packed identifier: five bits per family letter from the top, the number in the low seven
  // bits. A family shorter than five letters is filled up with 'a', whose value is 0, so "qox"
  // with number 2 gives 0x83AE0002 and decodes as "qoxaa" and 2. No row has code 0, the value
  // qoxercode returns for an empty stack.
  uint32_t code;
  // A string literal made from the spelling in the list, so it is never null and must not be
  // freed.
  const char *name;  // the constant's name
};

// Compares a constant with the value packed from its family and number. For "qoxer" and 3 the
// letters are 16, 14, 23, 4 and 17, which gives 0x83AE4883. The family is the one inside the code,
// not the prefix of the constant: QODC_NOMEM is listed under "qov". Numbers must stay within 0 to
// 127, since encode keeps seven bits and 130 would count as 2.
#define QO_ERROR_CHECK(constant, family, number) \
  static_assert((constant) == ids::encode(family, number), #constant);
// Expands to one static_assert per entry, each ending in its own semicolon because the list has no
// separators. A mismatch stops the build with the constant's name as the message. Entries are not
// compared with each other, so a new one needs a family and number not yet in the list.
QO_ERROR_LIST(QO_ERROR_CHECK)
#undef QO_ERROR_CHECK

inline constexpr ErrorCodeInfo kErrorCodes[] = {
#define QO_ERROR_ENTRY(constant, family, number) {constant, #constant},
    QO_ERROR_LIST(QO_ERROR_ENTRY)
#undef QO_ERROR_ENTRY
};

}  // namespace qo

#endif  // QO_FRAME_ERROR_CODES_H_

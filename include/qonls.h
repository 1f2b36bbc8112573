/** @file
 * Records of the national-language runtime: character-set descriptor, environment and character iterator. */
#ifndef QONLS_H
#define QONLS_H

#include <stdint.h>

#include "qoexport.h"

QO_BEGIN_DECLS

/** Class flags of the runtime's class table.  The flags of a byte b of a
 * character set cs are clstab_nlscs[clsidx_nlscs[b]]. */
#define NLS_UPPER 0x0004u
#define NLS_LOWER 0x0008u
#define NLS_DIGIT 0x0020u
#define NLS_SPACE 0x0040u
#define NLS_PUNCT 0x0080u
#define NLS_CNTRL 0x0100u
#define NLS_XDIGIT 0x0200u
#define NLS_PBLANK 0x0400u
#define NLS_LETTER 0x0800u

/** Character-set identifiers. */
#define NLS_CS_LATIN1 1
#define NLS_CS_UTF8 2
#define NLS_CS_SHIFT 3

/** Names of the character sets, as the QO_CHARSET variable spells them. */
#define NLS_CSNAME_LATIN1 "ISO-8859-1"
#define NLS_CSNAME_UTF8 "UTF-8"
#define NLS_CSNAME_SHIFT "X-SHIFT-TEST"

/** Status words of the environment record. */
#define NLS_OK 0
#define NLS_FULL 14

/** Character-set descriptor.  The library reads its flags and maps directly;
 * everything else goes through the runtime's operations. */
typedef struct nlscs {
  int32_t sbyte_nlscs;            /**< 1: every character is one byte */
  int32_t dmap_nlscs;             /**< 1: codes below 256 index the maps */
  const uint16_t *lenmap_nlscs;   /**< 256 entries; low two bits = trailing bytes */
  const uint8_t *upper_nlscs;     /**< 256 entries: upper-case byte */
  const uint8_t *lower_nlscs;     /**< 256 entries: lower-case byte */
  const uint16_t *clsidx_nlscs;   /**< 256 entries: index into clstab_nlscs */
  const uint16_t *clstab_nlscs;   /**< the runtime's class table of flag words */
  int32_t shiftbpc_nlscs;         /**< bytes per character in the shifted state */
  uint8_t shiftin_nlscs;          /**< shift-in byte (leaves the shifted state) */
  uint8_t shiftout_nlscs;         /**< shift-out byte (enters the shifted state) */
  int32_t shiftsens_nlscs;        /**< 1: the set has a shifted state */
  int32_t maxbpc_nlscs;           /**< most bytes one character takes */
  int32_t id_nlscs;               /**< NLS_CS_LATIN1, NLS_CS_UTF8 or NLS_CS_SHIFT */
  const char *name_nlscs;         /**< the set's name, as QO_CHARSET spells it */
} nlscs;

/** Environment record, filled in place by the runtime. */
typedef struct nlsenv {
  int32_t status_nlsenv;          /**< last status: NLS_OK or NLS_FULL */
  int32_t csid_nlsenv;            /**< character set of this environment */
  const void *lang_nlsenv;        /**< language definition it was made from */
  uintptr_t priv_nlsenv[4];
} nlsenv;

/** Character iterator, owned by the caller.  A reader steps through a text; a
 * writer appends characters to a buffer of len_nlsiter bytes.  The current
 * character is one byte when the iterator is single-byte, or when the set is
 * not shift-sensitive and the length map gives 0 trailing bytes for the byte
 * at pos, or when the set is shift-sensitive and the iterator is not in the
 * shifted state. */
typedef struct nlsiter {
  int32_t sbyte_nlsiter;          /**< copy of the descriptor's single-byte flag */
  int32_t shiftsens_nlsiter;      /**< copy of the descriptor's shift flag */
  unsigned char *pos_nlsiter;     /**< the current character */
  const nlscs *cs_nlsiter;        /**< the character set */
  unsigned char *start_nlsiter;   /**< start of the text or buffer */
  int32_t shifted_nlsiter;        /**< 1: inside a shifted sequence */
  int32_t len_nlsiter;            /**< length of the text, or size of the buffer */
  int32_t writer_nlsiter;         /**< 1: writer, 0: reader */
  uintptr_t priv_nlsiter[3];      /**< the runtime's own words */
} nlsiter;

QO_END_DECLS

#endif /* QONLS_H */

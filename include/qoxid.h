/** @file
 * Identifiers that pack a family name of up to five letters and a number 0..127 into 32 bits. */
#ifndef QOXID_H
#define QOXID_H

#include <stdint.h>

#include "qoexport.h"

QO_BEGIN_DECLS

/** The decoding alphabet, "abcdefghijklmnopqrstuvwxyz". */
QO_API extern const char qoxidalphabet[27];

/** Value 0..25 of a letter of either case; 0 for anything else. */
QO_API uint32_t qoxidcharval(int ch);
/** Packs the first five characters of name; the number part is 0. */
QO_API uint32_t qoxidbase(const char *name);
/** qoxidbase(name) with number (0..127) in bits 6-0. */
QO_API uint32_t qoxidencode(const char *name, uint32_t number);
/** Part 0..4: the letter (lower case); part 5: the number; else 'a'. */
QO_API int qoxidextract(uint32_t id, int32_t part);
/** Writes the five letters into buf[0..4] (no NUL) and returns the number. */
QO_API uint32_t qoxiddecode(uint32_t id, char *buf);

QO_END_DECLS

#endif /* QOXID_H */

/** @file
 * Parsing of keyword=value command lines, positional values and parameter files. */
#ifndef QOCL_H
#define QOCL_H

#include <stdint.h>

#include "qoexport.h"
#include "qolp.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/* Option flags. */
#define QOCL_NUMERIC 0x0002u    /**< every non-empty value is a whole decimal number */
#define QOCL_PARFILE 0x0020u    /**< the first value names a parameter file */
#define QOCL_RANGE 0x0100u      /**< with QOCL_NUMERIC: min <= value <= max */
#define QOCL_MULTI 0x0200u      /**< the option takes several values */
#define QOCL_ALLOWED 0x0400u    /**< every value is one of allowed_qoclopt */
#define QOCL_FOLD 0x0800u       /**< with QOCL_ALLOWED: compared on folded forms */
#define QOCL_UNDECLARED 0x1000u /**< made for a keyword that no option declares */
#define QOCL_MADE 0x2000u       /**< made by the parser (with 0x1000 and 0x0200) */

/* Error numbers of an error record. */
#define QOCL_E_POSITIONS 1  /**< more positional values than options declared */
#define QOCL_E_TWICE 2      /**< the option received values twice */
#define QOCL_E_UNDECLARED 3 /**< keyword not declared, undeclared keywords not allowed */
#define QOCL_E_POSITIONAL 4 /**< positional value after a keyword, or in the parameter file */
#define QOCL_E_VALUE 5      /**< not allowed, not a whole decimal number, or out of range */
#define QOCL_E_LIST 6       /**< malformed parenthesised list */
#define QOCL_E_SEVERAL 7    /**< several values for an option that takes one */
#define QOCL_E_PARFILE 8    /**< the parameter file cannot be opened or read */
#define QOCL_E_NOMEM 9      /**< out of memory */
#define QOCL_E_HELP 50      /**< help requested: a value "?" or "-?" */

/** Sources of an error. */
#define QOCL_SRC_CMDLINE 1
#define QOCL_SRC_PARFILE 2

/** An option of an option list.  The caller makes the records of its
 * list and owns them; the parser appends records of its own (flags
 * QOCL_MADE | QOCL_UNDECLARED | QOCL_MULTI, name copied) for undeclared
 * keywords.  Those records and their names, every option's value texts
 * (free_qoxctx) and value lists (qolpdestroy) belong to the caller, who
 * releases them when done with the list. */
typedef struct qoclopt {
  int32_t min_qoclopt;        /**< smallest value (QOCL_RANGE) */
  int32_t max_qoclopt;        /**< largest value (QOCL_RANGE) */
  const char *name_qoclopt;   /**< the keyword */
  const char *dflt_qoclopt;   /**< default value text, or null */
  qolp *allowed_qoclopt;      /**< items const char *: the allowed values (QOCL_ALLOWED) */
  qolp *vals_qoclopt;         /**< items char * made through alloc_qoxctx; null until given */
  uint16_t flags_qoclopt;
} qoclopt;

/** The first problem a parse met.  Released with qocledestroy, which never
 * releases the option it names. */
typedef struct qoclerr {
  qoclopt *opt_qoclerr;       /**< the option concerned, or null */
  uint32_t code_qoclerr;      /**< QOCL_E_* */
  int32_t src_qoclerr;        /**< QOCL_SRC_CMDLINE or QOCL_SRC_PARFILE */
} qoclerr;

/** Parses an argument vector (argv[0], the program name, is skipped; the
 * texts are not changed).  Every element is one argument.  Null when every
 * value was accepted, else the error record. */
QO_API qoclerr *qoclpa(qoxctx *ctx, int32_t argc, char *const *argv, qolp *options,
                       int32_t undeclared);
/** The command string of an argument vector, values quoted; freed with
 * free_qoxctx.  Null when out of memory. */
QO_API char *qoclmo(qoxctx *ctx, int32_t argc, char *const *argv);
/** Parses a command string; qoclps is qoclpsq with the quote flag 0.  The
 * quote flag passes the lines of the parameter file through the quoting of
 * qoclmo. */
QO_API qoclerr *qoclps(qoxctx *ctx, const char *cmd, qolp *options, int32_t undeclared);
QO_API qoclerr *qoclpsq(qoxctx *ctx, const char *cmd, qolp *options, int32_t undeclared,
                        int32_t quote);
/** The value list of the option named keyword (compared on folded forms), or
 * null when no option has that name or it has no values. */
QO_API qolp *qoclgv(qoxctx *ctx, qolp *options, const char *keyword);
/** Releases an error record (null does nothing); the option it names is
 * left alone.  Returns 0. */
QO_API int32_t qocledestroy(qoxctx *ctx, qoclerr *err);

QO_END_DECLS

#endif /* QOCL_H */

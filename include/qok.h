/** @file
 * SQL lexing: token streams, the lexer of SQL and procedural SQL, keyword tables, lexing as another dialect and editing streams. */
#ifndef QOK_H
#define QOK_H

#include <stdint.h>

#include "qoexport.h"
#include "qolp.h"
#include "qonls.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/* Codes of the lexing family. */
#define QOK_STATE 0x83940002u   /**< qok 2: a starting state other than 0 to 5 */
#define QOK_LIST 0x83940003u    /**< qok 3: the token list could not be made */
#define QOK_TOKEN 0x83940004u   /**< qok 4: a token could not be added */
#define QOK_KEEP1 0x83940005u   /**< qok 5: never raised; a lexing that fails with it keeps its stream */
#define QOK_KEEP2 0x83940006u   /**< qok 6: never raised; a lexing that fails with it keeps its stream */
#define QOK_TEXT 0x83940007u    /**< qok 7: no memory for the text of a stream (returned, not pushed) */
#define QOK_JOIN 0x83940008u    /**< qok 8: a stream to join is null, or its tokens could not be copied */
#define QOK_MODES 0x8394000Au   /**< qok 10: the streams to join differ in mode */
#define QOK_WEIGHTS 0x8394000Bu /**< qok 11: the streams to join differ in weight */
#define QOK_XSYMLEN 0x8394000Cu /**< qok 12: an extra symbol is not 1 to 3 bytes long */
#define QOK_TOOLONG 0x8394000Du /**< qok 13: a text, or two joined, longer than a 32-bit length holds */

/* External lexer states: what a stream records about the end of its text. */
#define QOK_OUTSIDE 0  /**< outside any construct */
#define QOK_INCOMMENT 1 /**< inside a block or hint comment */
#define QOK_INLINECMT 2 /**< inside a line comment (accepted, never produced) */
#define QOK_INSTRING 3 /**< inside a string literal */
#define QOK_INQUOTED 4 /**< inside a quoted identifier */
#define QOK_INLABEL 5  /**< inside a label */
#define QOK_ERROR 26   /**< lexing stopped at an invalid character, or failed */

/* Token types.  2 to 111 are reserved words and 114 to 365 and 413 to 416
 * the other keywords (see qokptbkw); 367 to 392 special symbols (see
 * qokptbsp); the classes follow.  A construct that is not closed has the
 * type of the closed one plus one. */
#define QOK_T_INVALID 0     /**< a character that starts no token */
#define QOK_T_COMMENT 393   /**< from slash-star to star-slash */
#define QOK_T_COMMENTNC 394 /**< a block comment (or hint comment) not closed */
#define QOK_T_LINECMT 395   /**< from "--" to the end of the line */
#define QOK_T_LINECMTNC 396 /**< class of external state 2; not produced */
#define QOK_T_STRING 397    /**< between single quotes */
#define QOK_T_STRINGNC 398  /**< a string literal not closed */
#define QOK_T_LABEL 399     /**< from "<<" to ">>" */
#define QOK_T_LABELNC 400   /**< a label not closed */
#define QOK_T_QUOTED 401    /**< a quoted identifier */
#define QOK_T_QUOTEDNC 402  /**< a quoted identifier not closed */
#define QOK_T_WORD 403      /**< a word that is not a keyword */
#define QOK_T_NUMBER 404    /**< a number */
#define QOK_T_HINT 405      /**< a hint comment, slash-star-plus to star-slash */
#define QOK_T_LINEHINT 406  /**< a hint line comment, "--+" to the end of the line */
#define QOK_T_BROWSE 407    /**< dialect 1: "browse" */
#define QOK_T_HOLDLOCK 408  /**< dialect 1: "holdlock" */
#define QOK_T_LOUTER 409    /**< dialect 1: "=*" */
#define QOK_T_ROUTER 410    /**< dialect 1: "*=" */
#define QOK_T_OPTIMIZE 411  /**< dialect 2: "optimize" */
#define QOK_T_CONCAT 371    /**< the concatenation operator (two vertical bars) */

/* Special symbols (qokptbsp gives their texts). */
#define QOK_T_OUTERJOIN 367 /**< "(+)" */
#define QOK_T_LE 368        /**< "<=" */
#define QOK_T_GE 369        /**< ">=" */
#define QOK_T_NE 370        /**< "!=", "<>", "^=" and "~=" */
#define QOK_T_ASSIGN 372    /**< ":=" */
#define QOK_T_RANGE 373     /**< ".." */
#define QOK_T_POWER 374     /**< "**" */
#define QOK_T_COMMA 375     /**< "," */
#define QOK_T_LPAREN 376    /**< "(" */
#define QOK_T_RPAREN 377    /**< ")" */
#define QOK_T_MINUS 378     /**< "-" */
#define QOK_T_PLUS 379      /**< "+" */
#define QOK_T_STAR 380      /**< "*" */
#define QOK_T_SLASH 381     /**< "/" */
#define QOK_T_LT 382        /**< "<" */
#define QOK_T_GT 383        /**< ">" */
#define QOK_T_EQ 384        /**< "=" */
#define QOK_T_AT 385        /**< "@" */
#define QOK_T_SEMICOLON 386 /**< ";" */
#define QOK_T_DOT 387       /**< "." */
#define QOK_T_PERCENT 388   /**< "%" */
#define QOK_T_LBRACKET 389  /**< "[" */
#define QOK_T_RBRACKET 390  /**< "]" */
#define QOK_T_COLON 391     /**< ":" */
#define QOK_T_AMPERSAND 392 /**< "&" */

/** Sizes of the exported tables. */
#define QOKP_NKW 366
#define QOKP_NSP 29
#define QOKA_NKWSS 123
#define QOKA_NKWDB2 82
#define QOKA_NID2KW 2

/** A token: its type, the offset of its first byte in the stream's text, its
 * length in bytes, and the hint token attached to it (a hint token attached
 * to a keyword points to itself). */
typedef struct qokon {
  int32_t type_qokon;
  int32_t off_qokon;
  int32_t len_qokon;
  struct qokon *hint_qokon;
} qokon;

/** A token stream.  It owns its list, every token in it and, when weight is
 * 0, its text; a light stream (weight non-zero) keeps the caller's text,
 * which must outlive it. */
typedef struct qokos {
  int32_t state_qokos;   /**< external state at the end of the text, or 26 */
  int32_t mode_qokos;    /**< 0: keywords looked up; 1: every word is 403 */
  char *text_qokos;      /**< the NUL-terminated text, or null */
  int32_t tlen_qokos;    /**< its length in bytes */
  qolp *toks_qokos;      /**< list of qokon pointers, in text order */
  int32_t weight_qokos;  /**< 0: the stream owns a copy of its text */
} qokos;

/** One entry of the keyword and symbol tables. */
typedef struct qokpkw {
  const char *name_qokpkw; /**< lower case, NUL-terminated */
  int32_t type_qokpkw;
  int32_t len_qokpkw;      /**< bytes of the name */
} qokpkw;

/** An extra symbol for one lexing: its bytes (no NUL needed), their number
 * (1 to 3) and its type.  A list of pointers to these records goes to
 * qokpxcreate; they are tried before the built-in symbols, in list order. */
typedef struct qokpxsym {
  const char *text_qokpxsym;
  int32_t len_qokpxsym;
  int32_t type_qokpxsym;
} qokpxsym;

/** The action called for every token: caller word, the token's text in the
 * stream's own text (not NUL-terminated), its length, its type and where to
 * store a new type.  Results: 0 add and stop, 1 add and continue, 2 drop and
 * stop, anything else drop and continue. */
typedef uint8_t (*qokpactfn)(uintptr_t word, const char *text, int32_t len, int32_t type,
                             int32_t *newtype);

/** The exported tables.  qokptbkw is sorted by bytes, a keyword that begins
 * another first; qokakwss and qokakwdb2 are sorted lists of lower-case
 * words. */
QO_API extern const qokpkw qokptbkw[QOKP_NKW];
QO_API extern const qokpkw qokptbsp[QOKP_NSP];
QO_API extern const char *const qokakwss[QOKA_NKWSS];
QO_API extern const char *const qokakwdb2[QOKA_NKWDB2];
QO_API extern const qokpkw qokaid2kw[QOKA_NID2KW];

/* Range modes of the qokor operations: which of the tokens a and b belong
 * to the range. */
#define QOKOR_NONE 0  /**< a excluded, b excluded */
#define QOKOR_B 1     /**< a excluded, b included */
#define QOKOR_A 2     /**< a included, b excluded */
#define QOKOR_BOTH 3  /**< a included, b included */

/** Streams.  The getters write nothing (or return 0) for a null stream. */
QO_API void qokosget(qoxctx *ctx, qokos *s, int32_t *state, int32_t *mode, int32_t *weight,
                     char **text, int32_t *ntokens);
QO_API int32_t qokosgstate(qoxctx *ctx, qokos *s);
QO_API int32_t qokosgmode(qoxctx *ctx, qokos *s);
QO_API int32_t qokosgweight(qoxctx *ctx, qokos *s);
QO_API char *qokosgtext(qoxctx *ctx, qokos *s);
QO_API int32_t qokosgnumtokens(qoxctx *ctx, qokos *s);
/** Replaces the text (tokens are left as they are).  Returns 0, or QOK_TEXT
 * without pushing when an owning stream cannot copy it; a text of 2 GiB or
 * more pushes QOK_TOOLONG and leaves the stream as it was. */
QO_API uint32_t qokosset(qoxctx *ctx, qokos *s, const char *text);

/** Tokens.  An index outside 0 .. n-1 pushes 0x83960003 (qol 3); the getters
 * built on qokonget then return 0 or null.  The contents are the token's
 * bytes, not NUL-terminated; for a shift-sensitive character set a token
 * that starts or ends in the shifted state is handed out as a closed copy in
 * the context's scratch buffer, valid until the next call that uses it. */
QO_API uint32_t qokonget(qoxctx *ctx, qokos *s, int32_t index, int32_t *type, int32_t *off,
                         int32_t *len, char **contents);
QO_API int32_t qokongtype(qoxctx *ctx, qokos *s, int32_t index);
QO_API int32_t qokongoffset(qoxctx *ctx, qokos *s, int32_t index);
QO_API int32_t qokonglength(qoxctx *ctx, qokos *s, int32_t index);
QO_API char *qokongcontents(qoxctx *ctx, qokos *s, int32_t index);
QO_API qokon *qokonghint(qoxctx *ctx, qokos *s, int32_t index);
/** The value of a token's text: with unquote set, the quotes around it are
 * dropped and doubled quotes collapsed.  Returns the bytes written (no
 * NUL); the type is not consulted. */
QO_API int32_t qokongvalue(qoxctx *ctx, const char *text, int32_t len, int32_t type, char *buf,
                           int32_t size, int32_t unquote);
QO_API void qokonset(qoxctx *ctx, qokos *s, int32_t index, int32_t type);
QO_API int32_t qokonfind(qoxctx *ctx, qokos *s, int32_t start, int32_t type);
QO_API int32_t qokonwhite(qoxctx *ctx, qokos *s, int32_t index, char *buf, int32_t size);
QO_API int32_t qokonwlen(qoxctx *ctx, qokos *s, int32_t index);

/** Ranges of tokens a .. b (how: QOKOR_*).  An empty or reversed range has
 * length 0. */
QO_API int32_t qokorlen(qoxctx *ctx, qokos *s, int32_t a, int32_t b, int32_t how);
QO_API int32_t qokorassemble(qoxctx *ctx, qokos *s, int32_t a, int32_t b, int32_t how, char *buf,
                             int32_t size);
QO_API uint32_t qokordelete(qoxctx *ctx, qokos *s, int32_t a, int32_t b, int32_t how);

/** The lexer.  The text must not be null; the state is an external state 0
 * to 5.  A text of 2 GiB or more pushes QOK_TOOLONG and gives null.  qokpxcreate uses the extra symbols when both xsyms and usex are
 * non-zero. */
QO_API qokos *qokpcreate(qoxctx *ctx, const char *text, int32_t weight, int32_t mode,
                         qokpactfn action, uintptr_t word, int32_t state);
QO_API qokos *qokpxcreate(qoxctx *ctx, const char *text, int32_t weight, int32_t mode,
                          qokpactfn action, uintptr_t word, int32_t state, qolp *xsyms,
                          int32_t usex);
QO_API int32_t qokpdestroy(qoxctx *ctx, qokos *s);
/** The transition function over the case-folded text: the next state or
 * result of lexing the character at pos in state.  Reads reader instead of
 * text + pos when sbyte is 0. */
QO_API int32_t qokpdelta(qoxctx *ctx, int32_t state, const char *text, int32_t pos, int32_t len,
                         int32_t *type, nlsiter *reader, int32_t sbyte, int32_t prevtype,
                         qolp *xsyms);
QO_API int32_t qokpisp(qoxctx *ctx, int32_t pos, const char *text, int32_t len, int32_t *type,
                       nlsiter *reader, qolp *xsyms);
QO_API int32_t qokpikw(qoxctx *ctx, const char *text, int32_t start, int32_t len,
                       nlsiter *reader);
QO_API int32_t qokplookahead(qoxctx *ctx, int32_t pos, const char *text, int32_t len,
                             nlsiter *reader, char *next, nlsiter *copy);
QO_API int32_t qokpmkywrhs(qoxctx *ctx, int32_t pos, const char *text, int32_t len,
                           int32_t *type, nlsiter *reader, qolp *xsyms);
QO_API int32_t qokpmnumrhs(qoxctx *ctx, int32_t pos, const char *text, int32_t len,
                           int32_t *type, nlsiter *reader, qolp *xsyms);
QO_API uint32_t qokpaction(qoxctx *ctx, qokos *s, int32_t type, uint8_t *result,
                           qokpactfn action, uintptr_t word, const char *text, int32_t start,
                           int32_t len, nlsiter *reader);
QO_API uint32_t qokptadd(qoxctx *ctx, qokos *s, int32_t off, int32_t len, int32_t type);
QO_API int32_t qokptfree(qoxctx *ctx, qokon *token);
QO_API int32_t qokpq2t(int32_t state);
QO_API int32_t qokpqconvert(int32_t state);
QO_API uint32_t qokphint(qoxctx *ctx, qokos *s);

/** Lexing through an attribute block, optionally as another dialect. */
#define QOKA_TEXT 0x002u
#define QOKA_WEIGHT 0x004u
#define QOKA_MODE 0x008u
#define QOKA_ACTION 0x010u
#define QOKA_WORD 0x020u
#define QOKA_STATE 0x040u
#define QOKA_XSYMS 0x080u
#define QOKA_DIALECT 0x100u

/** Dialects. */
#define QOKA_NATIVE 0
#define QOKA_TSQL 1 /**< Transact-SQL: qokakwss and qokaid2kw */
#define QOKA_DB2 2  /**< DB2: qokakwdb2 */

typedef struct qokaattr {
  uint32_t mask_qokaattr;
  const char *text_qokaattr;
  int32_t weight_qokaattr;
  int32_t mode_qokaattr;
  qokpactfn action_qokaattr;
  uintptr_t word_qokaattr;
  int32_t state_qokaattr;
  qolp *xsyms_qokaattr;
  int32_t dialect_qokaattr;
} qokaattr;

/** The caller word of the dialect actions: the caller's action and word, and
 * the context.  Lives for one qokacreate. */
typedef struct qokawrap {
  qokpactfn action_qokawrap;
  uintptr_t word_qokawrap;
  qoxctx *ctx_qokawrap;
} qokawrap;

/** Lexes attr's text.  Writes the defaults of the clear bits QOKA_WEIGHT to
 * QOKA_STATE into the block and sets them.  Null without QOKA_TEXT. */
QO_API qokos *qokacreate(qoxctx *ctx, qokaattr *attr);

/** Stream editing. */
QO_API qokos *qokeconcat(qoxctx *ctx, qokos *a, qokos *b, int32_t sep);
QO_API uint32_t qokemerge(qoxctx *ctx, qokos *s);
QO_API uint32_t qokecfilter(qoxctx *ctx, qolp *toks, int32_t shift, int32_t counta,
                            int32_t countb);
QO_API int32_t qokemmatch(qoxctx *ctx, int32_t type);

QO_END_DECLS

#endif /* QOK_H */

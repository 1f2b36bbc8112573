/** @file
 * Regular expressions: syntax environments, tokens, parse trees, position sets and matching automata. */
#ifndef QOR_H
#define QOR_H

#include <stdint.h>

#include "qoexport.h"
#include "qolp.h"
#include "qonls.h"
#include "qotypes.h"

QO_BEGIN_DECLS

/* Codes of the regular-expression families. */
#define QORX_NOENV 0x83A37001u   /**< qorx 1: no syntax environment */
#define QORX_NOMATCH 0x83A37002u /**< qorx 2: no character match function */
#define QORF_NODE 0x83A25001u    /**< qorf 1: a position that cannot be matched */

/* ------------------------------------------------------------------------
 * Syntax environment */

/** Indexes of the sixteen special characters; the attribute bit of special
 * i is 1 << i. */
#define QORX_GROUPOPEN 0
#define QORX_GROUPCLOSE 1
#define QORX_BRACKETOPEN 2
#define QORX_BRACKETCLOSE 3
#define QORX_STAR 4
#define QORX_PLUS 5
#define QORX_NEGATION 6
#define QORX_STARTANCHOR 7
#define QORX_ENDANCHOR 8
#define QORX_ALTERNATION 9
#define QORX_ANY 10
#define QORX_ESCAPE 11
#define QORX_RANGEDASH 12
#define QORX_ENDPATTERN 13
#define QORX_TAGOPEN 14
#define QORX_TAGCLOSE 15
#define QORX_NSPECIAL 16

/** Mask bits of the attribute block. */
#define QORXATTR_SPECIAL(i) (1u << (i))
#define QORXATTR_SPECIALS 0xFFFFu
#define QORXATTR_FIRST 0x10000u
#define QORXATTR_LAST 0x20000u
#define QORXATTR_SUCC 0x40000u
#define QORXATTR_ORDER 0x80000u
#define QORXATTR_MATCH 0x100000u
#define QORXATTR_ALL 0xFFFFFFFFu

/** Number of characters of the alphabet qorxtbl (the NUL not counted). */
#define QORX_ALPHABET_SIZE 94

/** Successor of a code in the alphabet order; 0 after the last character. */
typedef uint32_t (*qorxsuccfn)(qoxctx *ctx, const uint8_t *order, uint32_t code);
/** Nonzero when a and b are the same character. */
typedef int32_t (*qorxmatchfn)(qoxctx *ctx, uintptr_t arg, uint32_t a, uint32_t b);

/** One class escape: its letter and its members (the members are not
 * copied; they must live as long as the table). */
typedef struct qorxesc {
  uint32_t letter_qorxesc;
  const uint32_t *members_qorxesc;
  int32_t count_qorxesc;
} qorxesc;

/** The class-escape table: a growable array of entries. */
typedef struct qorxetab {
  qorxesc *ents_qorxetab;
  int32_t cap_qorxetab;
  int32_t count_qorxetab;
} qorxetab;

/** The syntax environment. */
typedef struct qorxenv {
  uint32_t special_qorxenv[QORX_NSPECIAL]; /**< by QORX_GROUPOPEN ... QORX_TAGCLOSE */
  qorxetab *esc_qorxenv;                   /**< class escapes */
  uint32_t first_qorxenv;                  /**< first alphabet character */
  uint32_t last_qorxenv;                   /**< last alphabet character */
  qorxsuccfn succ_qorxenv;                 /**< successor function */
  uint8_t ownorder_qorxenv;                /**< 1: order_qorxenv is freed with the record */
  uint8_t *order_qorxenv;                  /**< 256 bytes: alphabet index of every byte */
  uint32_t escb_qorxenv[1];                /**< members of the default escapes */
  uint32_t escn_qorxenv[1];
  uint32_t esct_qorxenv[1];
  uint32_t escw_qorxenv[4];
  qorxmatchfn match_qorxenv;               /**< character match function */
  uintptr_t matcharg_qorxenv;              /**< its argument */
} qorxenv;

/** Attribute block of qorxcreate, qorxget and qorxset. */
typedef struct qorxattr {
  uint32_t mask_qorxattr;
  uint32_t special_qorxattr[QORX_NSPECIAL];
  uint32_t first_qorxattr;
  uint32_t last_qorxattr;
  qorxsuccfn succ_qorxattr;
  uint8_t *order_qorxattr;
  qorxmatchfn match_qorxattr;
  uintptr_t matcharg_qorxattr;
} qorxattr;

/** The alphabet: the order in which ranges are walked. */
QO_API extern const char qorxtbl[QORX_ALPHABET_SIZE + 1];

/** Makes an environment: the defaults with a null block; with a block, its
 * mask is set to all ones and every field of the block is taken (the caller
 * keeps its order table).  Null when memory runs out or qorxset refuses the
 * block. */
QO_API qorxenv *qorxcreate(qoxctx *ctx, qorxattr *attr);
QO_API int32_t qorxdestroy(qoxctx *ctx, qorxenv *env);
/** Copies the fields the mask selects into the block.  A null environment
 * gives QORX_NOENV, not pushed. */
QO_API uint32_t qorxget(qoxctx *ctx, const qorxenv *env, qorxattr *attr);
/** Takes the fields the mask selects.  Pushes QORX_NOENV for a null
 * environment and QORX_NOMATCH for a null match function (then nothing
 * changes). */
QO_API uint32_t qorxset(qoxctx *ctx, qorxenv *env, const qorxattr *attr);
/** 1 when the code is one of the sixteen special characters. */
QO_API uint8_t qorxispecial(qoxctx *ctx, const qorxenv *env, uint32_t code);
/** The environment's successor of a code. */
QO_API uint32_t qorxgsucc(qoxctx *ctx, const qorxenv *env, uint32_t code);
/** The default successor: the alphabet character after the code's. */
QO_API uint32_t qorxsucc(qoxctx *ctx, const uint8_t *order, uint32_t code);
/** Match functions: exact, and case-blind through the context's character set. */
QO_API int32_t qorxscmatch(qoxctx *ctx, uintptr_t arg, uint32_t a, uint32_t b);
QO_API int32_t qorxicmatch(qoxctx *ctx, uintptr_t arg, uint32_t a, uint32_t b);

/** Class escapes. */
QO_API qorxetab *qorxecreate(qoxctx *ctx, int32_t capacity);
QO_API int32_t qorxedestroy(qoxctx *ctx, qorxetab *tab);
QO_API uint32_t qorxeadd(qoxctx *ctx, qorxenv *env, uint32_t letter, const uint32_t *members,
                         int32_t count);
/** 1 and *entry the first entry for the letter; 0 when there is none. */
QO_API int32_t qorxefind(qoxctx *ctx, const qorxenv *env, uint32_t letter, qorxesc **entry);
QO_API uint32_t qorxedrop(qoxctx *ctx, qorxenv *env, uint32_t letter);
/** 1 when the letter is an escape and the code matches one of its members. */
QO_API uint8_t qorxematch(qoxctx *ctx, const qorxenv *env, uint32_t letter, uint32_t code);

/* ------------------------------------------------------------------------
 * Tokens */

/** Token types. */
#define QORT_ESCAPE 0
#define QORT_LITERAL 1
#define QORT_GROUPOPEN 2
#define QORT_GROUPCLOSE 3
#define QORT_BRACKETOPEN 4
#define QORT_BRACKETCLOSE 5
#define QORT_STAR 6
#define QORT_PLUS 7
#define QORT_NEGATION 8
#define QORT_STARTANCHOR 9
#define QORT_ENDANCHOR 10
#define QORT_ALTERNATION 11
#define QORT_ANY 12
#define QORT_RANGEDASH 13
#define QORT_ENDPATTERN 14
#define QORT_TAGOPEN 15
#define QORT_TAGCLOSE 16

typedef struct qortok {
  uint32_t type_qortok;
  uint32_t code_qortok;
} qortok;

/** The token array: one allocation of 8 x pattern length + 16 bytes. */
typedef struct qortarr {
  uint8_t sanchor_qortarr; /**< 1: the pattern starts with a start anchor */
  uint8_t eanchor_qortarr; /**< 1: the pattern ends with an end anchor */
  int32_t count_qortarr;
  qortok toks_qortarr[];
} qortarr;

/** Tokens of n codes followed by the end-of-pattern code; null when memory
 * runs out. */
QO_API qortarr *qortcreate(qoxctx *ctx, const qorxenv *env, const uint32_t *codes, int32_t n);
QO_API int32_t qortdestroy(qoxctx *ctx, qortarr *toks);
QO_API uint32_t qorttype(qoxctx *ctx, const qorxenv *env, uint32_t code, int32_t index, int32_t n);
/** The tokenizer's action for a state and a token type. */
QO_API int32_t qortdelta(qoxctx *ctx, int32_t state, uint32_t type);

/* ------------------------------------------------------------------------
 * Parse tree */

/** Node types. */
#define QORN_BASIC 0
#define QORN_PATTERN 1
#define QORN_STARTANCHOR 2
#define QORN_LITERAL 3
#define QORN_CONCAT 4
#define QORN_ENDANCHOR 5
#define QORN_TOKEN 6
#define QORN_LITRUN 7
#define QORN_ALTERNATION 8
#define QORN_PLUS 9
#define QORN_UNIT 10
#define QORN_RANGE 11
#define QORN_RANGELIST 12
#define QORN_STAR 13
#define QORN_NEGATED 14
#define QORN_TAGGED 15

/** Nodes per arena block, and the first size of the block array. */
#define QORN_BLOCKNODES 128
#define QORN_BLOCKS 32

typedef struct qorl qorl;

typedef struct qornode {
  int32_t pos_qornode;              /**< position number; 0 for other nodes */
  int32_t tag_qornode;              /**< innermost enclosing tagged group */
  int32_t type_qornode;             /**< QORN_... */
  qortok *tok_qornode;              /**< token leaves: the token */
  struct qornode *kids_qornode[4];
  int32_t nkids_qornode;
  struct qornode *parent_qornode;
  uint8_t accadj_qornode;           /**< positions: followpos holds the end of pattern */
  uint8_t nullable_qornode;
  qorl *first_qornode;
  qorl *follow_qornode;
  qorl *last_qornode;
} qornode;

/** The parser: tokens, current token, tree and node arena.  memo_qornode is
 * the parser's own record of what each rule gives at each token. */
typedef struct qorn {
  qortarr *tokens_qorn;
  int32_t cur_qorn;           /**< index of the current token */
  qortok *tok_qorn;           /**< the current token; null when none is left */
  qornode *root_qorn;
  qornode *end_qorn;          /**< the end-of-pattern leaf, after a parse */
  qornode **blocks_qorn;      /**< the arena's blocks */
  int32_t nblocks_qorn;       /**< entries of blocks_qorn */
  int32_t block_qorn;         /**< block of the next free node */
  int32_t slot_qorn;          /**< next free node in it */
  const qorxenv *env_qorn;
  void *memo_qorn;
} qorn;

/** Parses the tokens; null when they do not form a pattern (nothing pushed)
 * or memory runs out. */
QO_API qorn *qorncreate(qoxctx *ctx, const qorxenv *env, qortarr *toks);
QO_API int32_t qorndestroy(qoxctx *ctx, qorn *parser);
/** Parses the whole pattern from the first token; the root or null. */
QO_API qornode *qornocreate(qoxctx *ctx, qorn *parser);
/** Rule functions: each parses its rule at the current token, links the
 * node under parent and moves past what it took; null (and nothing
 * changed) when the rule does not hold there. */
QO_API qornode *qornobeg(qoxctx *ctx, qorn *parser, qornode *parent);
QO_API qornode *qornocaret(qoxctx *ctx, qorn *parser, qornode *parent);
QO_API qornode *qornodollar(qoxctx *ctx, qorn *parser, qornode *parent);
QO_API qornode *qornoconcat(qoxctx *ctx, qorn *parser, qornode *parent);
QO_API qornode *qornore(qoxctx *ctx, qorn *parser, qornode *parent);
QO_API qornode *qornoor(qoxctx *ctx, qorn *parser, qornode *parent);
QO_API qornode *qornostar(qoxctx *ctx, qorn *parser, qornode *parent);
QO_API qornode *qornoplus(qoxctx *ctx, qorn *parser, qornode *parent);
QO_API qornode *qornobasic(qoxctx *ctx, qorn *parser, qornode *parent);
QO_API qornode *qornotagged(qoxctx *ctx, qorn *parser, qornode *parent);
QO_API qornode *qornotwiddle(qoxctx *ctx, qorn *parser, qornode *parent);
QO_API qornode *qornorlis(qoxctx *ctx, qorn *parser, qornode *parent);
QO_API qornode *qornorg(qoxctx *ctx, qorn *parser, qornode *parent);
QO_API qornode *qornolitlis(qoxctx *ctx, qorn *parser, qornode *parent);
QO_API qornode *qornoclit(qoxctx *ctx, qorn *parser, qornode *parent);
/** A new zeroed node of the type, linked under parent (which may be null). */
QO_API qornode *qornozget(qoxctx *ctx, qorn *parser, int32_t type, qornode *parent);
/** A token leaf for the current token when it has the type, else null. */
QO_API qornode *qornomatch(qoxctx *ctx, qorn *parser, qornode *parent, uint32_t type);
/** Unlinks a failed node and gives back the arena from (block, slot) on. */
QO_API void qornozunwind(qoxctx *ctx, qorn *parser, qornode *node, int32_t slot, int32_t block);

/* ------------------------------------------------------------------------
 * Position lists and annotations */

/** A shared, reference-counted, sorted set of positions (parse-tree nodes).
 * held_qorl is the library's own record of where the items are kept (the
 * sets of a parse tree share one store); callers leave it alone and treat
 * the sets of a tree as read-only. */
struct qorl {
  uintptr_t unused_qorl;
  uint8_t accept_qorl;  /**< the automaton's accepting flag */
  qolp *list_qorl;      /**< items: qornode pointers */
  int32_t refs_qorl;
  uint32_t held_qorl;
};

/** Which set qormconcat joins. */
#define QORM_FIRSTPOS 0
#define QORM_LASTPOS 1
#define QORM_FOLLOWPOS 2

QO_API uint32_t qormcreate(qoxctx *ctx, qorn *parser);
QO_API uint32_t qormdestroy(qoxctx *ctx, qorn *parser, qornode *node);
QO_API uint32_t qormprep(qoxctx *ctx, qorn *parser, qornode *node, int32_t *nextpos,
                         int32_t *nexttag);
QO_API uint8_t qormlogleaf(qoxctx *ctx, const qornode *node);
QO_API uint32_t qormnullable(qoxctx *ctx, qorn *parser, qornode *node);
QO_API uint32_t qormfirstpos(qoxctx *ctx, qorn *parser, qornode *node);
QO_API uint32_t qormlastpos(qoxctx *ctx, qorn *parser, qornode *node);
QO_API uint32_t qormfollowpos(qoxctx *ctx, qorn *parser, qornode *node);
QO_API uint32_t qormaccepting(qoxctx *ctx, qorn *parser, qornode *node);
QO_API uint8_t qormcnull(qoxctx *ctx, qorn *parser, qorl *list);
QO_API uint8_t qormor(const qornode *node);
QO_API uint8_t qormand(const qornode *node);
/** A new list joining the chosen sets of children first ... last. */
QO_API qorl *qormconcat(qoxctx *ctx, const qornode *node, int32_t first, int32_t last,
                        int32_t which);
QO_API uint32_t qormfpadd(qoxctx *ctx, qorl *lastpos, qorl *firstpos);

QO_API qorl *qorlcreate(qoxctx *ctx, int32_t capacity, const uintptr_t *items);
QO_API qorl *qorlcopy(qoxctx *ctx, qorl *list);
QO_API int32_t qorldestroy(qoxctx *ctx, qorl *list);
QO_API uint32_t qorlconcat(qoxctx *ctx, qorl *a, qorl *b);
QO_API uint32_t qorlmerge(qoxctx *ctx, qorl *a, qorl *b);
QO_API int32_t qorlcomp(qoxctx *ctx, const qornode *p, const qornode *q);
QO_API uint8_t qorlequiv(qoxctx *ctx, const qorl *a, const qorl *b);
QO_API int32_t qorlstrip(qoxctx *ctx, qorl *list);

/* ------------------------------------------------------------------------
 * Automaton and matching */

/* Text forms. */
#define QORF_MBTEXT 0 /**< multibyte text; length and positions of the reader in bytes */
#define QORF_CODES 1  /**< 32-bit codes */
#define QORF_WIDE 2   /**< 16-bit codes */
#define QORF_CODES3 3 /**< 32-bit codes */

/* Callback kinds. */
#define QORF_REACHED 0 /**< a match has been reached; end = its last character */
#define QORF_ENDED 1   /**< the reported match has ended; end = its last character */
#define QORF_FAILED 2  /**< the attempt failed or the scan is over; end = the position */

/* Callback results. */
#define QORF_NEXT 0 /**< look for the next match */
#define QORF_STOP 1 /**< stop */
#define QORF_GOON 2 /**< go on extending the match */

typedef int32_t (*qorfcbfn)(qoxctx *ctx, int32_t kind, uintptr_t arg, int32_t start, int32_t end);
/** The next code of the text, 0 at its end. */
typedef uint32_t (*qorfreadfn)(qoxctx *ctx, uintptr_t arg);

/** The automaton.  cache_qorf is the automaton's own store of states met
 * before; callers leave it alone. */
typedef struct qorf {
  qorl *state_qorf;
  int32_t pos_qorf;      /**< index of the current character */
  int32_t tag_qorf;      /**< tag of the last accepting-adjacent position matched */
  int32_t mstart_qorf;   /**< where the current attempt began */
  int32_t mfinish_qorf;  /**< end of the last run whose final state was accepting */
  uint8_t sanchor_qorf;
  uint8_t eanchor_qorf;
  qorn *tree_qorf;
  qortarr *tokens_qorf;
  uint8_t fresh_qorf;    /**< 1 while no attempt is under way */
  uint8_t inmatch_qorf;  /**< 1 while in a reported accepting stretch */
  int32_t result_qorf;   /**< last callback result */
  void *cache_qorf;
} qorf;

/** The text reader of qorfrun. */
typedef struct qorfrdr {
  const void *text_qorfrdr;
  int32_t len_qorfrdr;
  nlsiter it_qorfrdr;
  int32_t form_qorfrdr;
  nlsenv *env_qorfrdr;
  int32_t count_qorfrdr;
} qorfrdr;

/** Compiles a pattern of length units of the form; null when the length is
 * 0, the pattern does not parse or memory runs out. */
QO_API qorf *qorfcreate(qoxctx *ctx, qorxenv *env, const void *pattern, int32_t length,
                        int32_t form);
QO_API int32_t qorfdestroy(qoxctx *ctx, qorxenv *env, qorf *fa);
QO_API void qorfreset(qoxctx *ctx, qorxenv *env, qorf *fa);
QO_API uint32_t qorfrun(qoxctx *ctx, qorxenv *env, qorf *fa, const void *text, int32_t length,
                        int32_t form, qorfcbfn cb, uintptr_t arg);
QO_API uint32_t qorfcrun(qoxctx *ctx, qorxenv *env, qorf *fa, qorfreadfn read, uintptr_t readarg,
                         qorfcbfn cb, uintptr_t arg);
QO_API uint32_t qorfgetc(qoxctx *ctx, uintptr_t reader);
QO_API uint32_t qorfelem(const void *text, int32_t form, int32_t index);
QO_API int32_t qorfgstate(qoxctx *ctx, qorxenv *env, const qorf *fa);
QO_API int32_t qorfgmstart(qoxctx *ctx, qorxenv *env, const qorf *fa);
QO_API int32_t qorfgmfinish(qoxctx *ctx, qorxenv *env, const qorf *fa);
QO_API int32_t qorfgtagged(qoxctx *ctx, qorxenv *env, const qorf *fa, int32_t *tag);
QO_API qorl *qorfdelta(qoxctx *ctx, qorxenv *env, qorf *fa, qorl *state, uint32_t code);
QO_API uint32_t qorffpadd(qoxctx *ctx, qorl **state, const qornode *position);
QO_API uint8_t qorfmatch(qoxctx *ctx, qorxenv *env, const qornode *position, uint32_t code);
QO_API uint8_t qorfrlis(qoxctx *ctx, qorxenv *env, const qornode *rlist, uint32_t code);
QO_API uint8_t qorfrange(qoxctx *ctx, qorxenv *env, const qornode *range, uint32_t code);
QO_API uint8_t qorfcall(qorl *state, uint8_t *inmatch, qorfcbfn cb, int32_t *kind, qorf *fa,
                        uint32_t code, uint32_t lookahead);
QO_API void qorfmaccept(qoxctx *ctx, qorxenv *env, qorf *fa, qorl *list);

QO_END_DECLS

#endif /* QOR_H */

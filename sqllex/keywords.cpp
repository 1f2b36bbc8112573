// The vocabulary of the lexer: the keyword table of the native dialect, the
// special symbols, the reserved words of the two other dialects and the two
// words that dialect 1 adds, all exported as constant data.
//
// The keyword table is sorted by bytes, so callers may binary-search it; the
// lexer itself finds keywords through a perfect hash table built from it at
// compile time (one slot per key, see keywords.h), which answers exactly as
// the binary search would.
#include "sqllex/keywords.h"

#include <cstring>

#include "qok.h"
#include "sqllex/symbols.h"

// The declarations in qok.h give these definitions external linkage.
extern "C" {

// Each record is a name, its type and its length in bytes. The types follow no table order ("abs"
// is 146, "access" is 4), so a record's index and its type are different numbers. Place a new name
// by byte value: "_" sorts before the small letters, hence "char_base" before "character", and a
// prefix comes before the longer name, hence "dec" before "decimal". QOKP_NKW must grow with the
// table: too many records do not compile, and too large a count leaves blank records at the end,
// which sorted_keywords cannot pass.
constexpr qokpkw qokptbkw[QOKP_NKW] = {
    {"abort", 145, 5},
    {"abs", 146, 3},
    {"accept", 147, 6},
    {"access", 4, 6},
    {"acos", 413, 4},
    {"add", 5, 3},
    {"add_months", 148, 10},
    {"all", 6, 3},
    {"alter", 7, 5},
    {"analyze", 122, 7},
    {"and", 8, 3},
    {"any", 9, 3},
    {"archivelog", 149, 10},
    {"array", 150, 5},
    {"as", 10, 2},
    {"asc", 11, 3},
    {"ascii", 151, 5},
    {"asin", 414, 4},
    {"assert", 152, 6},
    {"assign", 153, 6},
    {"at", 154, 2},
    {"atan", 415, 4},
    {"atan2", 416, 5},
    {"audit", 12, 5},
    {"authorization", 155, 13},
    {"avg", 156, 3},
    {"backup", 157, 6},
    {"begin", 158, 5},
    {"between", 13, 7},
    {"body", 159, 4},
    {"by", 14, 2},
    {"cache", 160, 5},
    {"ceil", 161, 4},
    {"char", 15, 4},
    {"char_base", 164, 9},
    {"character", 162, 9},
    {"chartorowid", 163, 11},
    {"check", 16, 5},
    {"chr", 165, 3},
    {"close", 166, 5},
    {"cluster", 17, 7},
    {"clusters", 167, 8},
    {"cobol", 168, 5},
    {"colauth", 169, 7},
    {"column", 18, 6},
    {"columns", 170, 7},
    {"comment", 19, 7},
    {"commit", 171, 6},
    {"compress", 20, 8},
    {"concat", 131, 6},
    {"connect", 21, 7},
    {"constant", 172, 8},
    {"constraint", 173, 10},
    {"contents", 174, 8},
    {"continue", 175, 8},
    {"controlfile", 176, 11},
    {"convert", 177, 7},
    {"cos", 124, 3},
    {"cosh", 127, 4},
    {"cost", 118, 4},
    {"count", 178, 5},
    {"crash", 179, 5},
    {"create", 22, 6},
    {"current", 23, 7},
    {"cursor", 180, 6},
    {"cycle", 181, 5},
    {"data_base", 184, 9},
    {"database", 182, 8},
    {"datafile", 183, 8},
    {"date", 24, 4},
    {"dba", 25, 3},
    {"debugoff", 185, 8},
    {"debugon", 186, 7},
    {"dec", 187, 3},
    {"decimal", 26, 7},
    {"declare", 188, 7},
    {"decode", 189, 6},
    {"default", 27, 7},
    {"definition", 190, 10},
    {"delay", 191, 5},
    {"delete", 28, 6},
    {"delta", 192, 5},
    {"desc", 29, 4},
    {"digits", 194, 6},
    {"disconnect", 195, 10},
    {"dismount", 196, 8},
    {"dispose", 197, 7},
    {"distinct", 30, 8},
    {"do", 198, 2},
    {"double", 199, 6},
    {"drop", 31, 4},
    {"dsc", 193, 3},
    {"dump", 200, 4},
    {"else", 32, 4},
    {"elsif", 201, 5},
    {"end", 202, 3},
    {"entry", 203, 5},
    {"escape", 204, 6},
    {"events", 205, 6},
    {"exception", 206, 9},
    {"exception_unit", 207, 14},
    {"exclusive", 33, 9},
    {"exec", 208, 4},
    {"execute", 209, 7},
    {"exists", 34, 6},
    {"exit", 210, 4},
    {"exp", 129, 3},
    {"expand", 211, 6},
    {"false", 212, 5},
    {"fetch", 213, 5},
    {"file", 35, 4},
    {"float", 36, 5},
    {"floor", 214, 5},
    {"for", 37, 3},
    {"foreign", 215, 7},
    {"form", 216, 4},
    {"fortran", 217, 7},
    {"found", 218, 5},
    {"from", 38, 4},
    {"function", 219, 8},
    {"generic", 220, 7},
    {"glb", 140, 3},
    {"go", 221, 2},
    {"goto", 222, 4},
    {"grant", 39, 5},
    {"graphic", 114, 7},
    {"greatest", 223, 8},
    {"greatest_lb", 143, 11},
    {"group", 40, 5},
    {"having", 41, 6},
    {"hextoraw", 224, 8},
    {"identified", 42, 10},
    {"if", 115, 2},
    {"immediate", 43, 9},
    {"in", 44, 2},
    {"including", 225, 9},
    {"increment", 45, 9},
    {"index", 46, 5},
    {"indexes", 226, 7},
    {"indicator", 227, 9},
    {"initcap", 228, 7},
    {"initial", 47, 7},
    {"initrans", 229, 8},
    {"insert", 48, 6},
    {"instr", 230, 5},
    {"instrb", 132, 6},
    {"int", 231, 3},
    {"integer", 49, 7},
    {"intersect", 50, 9},
    {"into", 51, 4},
    {"is", 52, 2},
    {"isopen", 232, 6},
    {"key", 233, 3},
    {"language", 234, 8},
    {"last_day", 235, 8},
    {"least", 236, 5},
    {"least_ub", 144, 8},
    {"length", 237, 6},
    {"lengthb", 133, 7},
    {"level", 53, 5},
    {"like", 54, 4},
    {"limited", 238, 7},
    {"link", 239, 4},
    {"ln", 130, 2},
    {"lock", 55, 4},
    {"log", 121, 3},
    {"logfile", 240, 7},
    {"long", 56, 4},
    {"loop", 241, 4},
    {"lower", 242, 5},
    {"lpad", 243, 4},
    {"ltrim", 244, 5},
    {"lub", 141, 3},
    {"max", 245, 3},
    {"maxdatafiles", 246, 12},
    {"maxextents", 57, 10},
    {"maxinstances", 247, 12},
    {"maxlogfiles", 248, 11},
    {"maxtrans", 249, 8},
    {"maxvalue", 250, 8},
    {"min", 251, 3},
    {"minextents", 252, 10},
    {"minus", 58, 5},
    {"minvalue", 253, 8},
    {"mod", 254, 3},
    {"mode", 59, 4},
    {"modify", 60, 6},
    {"module", 255, 6},
    {"momaxvalue", 256, 10},
    {"months_between", 257, 14},
    {"mount", 258, 5},
    {"new", 259, 3},
    {"new_time", 260, 8},
    {"next", 261, 4},
    {"next_day", 262, 8},
    {"nls_initcap", 135, 11},
    {"nls_lower", 136, 9},
    {"nls_upper", 137, 9},
    {"nlssort", 263, 7},
    {"noarchivelog", 264, 12},
    {"noaudit", 61, 7},
    {"nocache", 265, 7},
    {"nocompress", 62, 10},
    {"nominvalue", 266, 10},
    {"noorder", 267, 7},
    {"normal", 268, 6},
    {"nosort", 269, 6},
    {"not", 63, 3},
    {"notfound", 270, 8},
    {"nowait", 64, 6},
    {"null", 65, 4},
    {"number", 66, 6},
    {"number_base", 271, 11},
    {"numeric", 272, 7},
    {"nvl", 273, 3},
    {"of", 67, 2},
    {"offline", 68, 7},
    {"on", 69, 2},
    {"online", 70, 6},
    {"only", 274, 4},
    {"open", 275, 4},
    {"option", 71, 6},
    {"or", 72, 2},
    {"order", 73, 5},
    {"others", 276, 6},
    {"out", 277, 3},
    {"package", 278, 7},
    {"partition", 279, 9},
    {"pascal", 280, 6},
    {"pctfree", 74, 7},
    {"pctincrease", 281, 11},
    {"pctused", 282, 7},
    {"pl1", 283, 3},
    {"power", 284, 5},
    {"pragma", 285, 6},
    {"precision", 287, 9},
    {"prepare", 286, 7},
    {"primary", 288, 7},
    {"prior", 75, 5},
    {"private", 289, 7},
    {"privileges", 76, 10},
    {"procedure", 290, 9},
    {"profile", 117, 7},
    {"public", 77, 6},
    {"quit", 291, 4},
    {"raise", 292, 5},
    {"range", 293, 5},
    {"raw", 78, 3},
    {"rawtohex", 309, 8},
    {"read", 294, 4},
    {"real", 295, 4},
    {"record", 296, 6},
    {"references", 297, 10},
    {"release", 298, 7},
    {"rem", 299, 3},
    {"rename", 79, 6},
    {"replace", 300, 7},
    {"resetlogs", 301, 9},
    {"resource", 80, 8},
    {"return", 302, 6},
    {"reuse", 303, 5},
    {"reverse", 304, 7},
    {"revoke", 81, 6},
    {"role", 119, 4},
    {"rollback", 305, 8},
    {"round", 306, 5},
    {"row", 82, 3},
    {"rowcount", 307, 8},
    {"rowid", 83, 5},
    {"rowidtochar", 308, 11},
    {"rowlabel", 2, 8},
    {"rownum", 84, 6},
    {"rows", 85, 4},
    {"rpad", 310, 4},
    {"rtrim", 311, 5},
    {"run", 312, 3},
    {"save", 313, 4},
    {"savepoint", 314, 9},
    {"schema", 315, 6},
    {"section", 316, 7},
    {"segment", 317, 7},
    {"select", 86, 6},
    {"separate", 318, 8},
    {"sequence", 319, 8},
    {"session", 87, 7},
    {"set", 88, 3},
    {"share", 89, 5},
    {"shared", 320, 6},
    {"sign", 321, 4},
    {"sin", 123, 3},
    {"sinh", 126, 4},
    {"size", 90, 4},
    {"smallint", 91, 8},
    {"snapshot", 120, 8},
    {"some", 322, 4},
    {"sort", 323, 4},
    {"soundex", 324, 7},
    {"space", 325, 5},
    {"specified", 326, 9},
    {"sql", 327, 3},
    {"sqlcode", 328, 7},
    {"sqlerrm", 329, 7},
    {"sqlerror", 330, 8},
    {"sqrt", 331, 4},
    {"start", 92, 5},
    {"statement", 332, 9},
    {"stddev", 333, 6},
    {"storage", 334, 7},
    {"substr", 335, 6},
    {"substrb", 134, 7},
    {"subtype", 336, 7},
    {"successful", 93, 10},
    {"sum", 337, 3},
    {"switch", 338, 6},
    {"synonym", 94, 7},
    {"sysdate", 95, 7},
    {"system", 339, 6},
    {"tabauth", 340, 7},
    {"table", 96, 5},
    {"tables", 341, 6},
    {"tablespace", 342, 10},
    {"tan", 125, 3},
    {"tanh", 128, 4},
    {"task", 343, 4},
    {"temporary", 344, 9},
    {"terminate", 345, 9},
    {"then", 97, 4},
    {"to", 98, 2},
    {"to_char", 346, 7},
    {"to_date", 347, 7},
    {"to_label", 142, 8},
    {"to_multi_byte", 138, 13},
    {"to_number", 348, 9},
    {"to_single_byte", 139, 14},
    {"transaction", 349, 11},
    {"translate", 350, 9},
    {"trigger", 99, 7},
    {"true", 351, 4},
    {"trunc", 352, 5},
    {"type", 353, 4},
    {"uid", 100, 3},
    {"union", 101, 5},
    {"unique", 102, 6},
    {"update", 103, 6},
    {"upper", 354, 5},
    {"use", 355, 3},
    {"user", 104, 4},
    {"userenv", 356, 7},
    {"using", 357, 5},
    {"validate", 105, 8},
    {"values", 106, 6},
    {"varchar", 107, 7},
    {"varchar2", 3, 8},
    {"vargraphic", 116, 10},
    {"variance", 358, 8},
    {"view", 108, 4},
    {"views", 359, 5},
    {"vsize", 360, 5},
    {"when", 361, 4},
    {"whenever", 109, 8},
    {"where", 110, 5},
    {"while", 362, 5},
    {"with", 111, 4},
    {"work", 363, 4},
    {"write", 364, 5},
    {"xor", 365, 3},
};

// The records come from the list in symbols.h, one for each entry and in its order, so a symbol is
// changed there and not here. The helper macro is undefined again right after its one use.
constexpr qokpkw qokptbsp[QOKP_NSP] = {
#define QO_SQLLEX_SYMBOL_RECORD(text, type, len) {text, type, len},
    QO_SQLLEX_SYMBOLS(QO_SQLLEX_SYMBOL_RECORD)
#undef QO_SQLLEX_SYMBOL_RECORD
};

// Bare words without types, in the form in_word_list searches. If QOKA_NKWSS is larger than the
// number of words, the tail holds null pointers, and the sorted_words check then fails to compile
// because it would have to read through them.
constexpr const char *qokakwss[QOKA_NKWSS] = {
    "add",         "all",         "alter",        "and",        "any",       "as",
    "asc",         "avg",         "begin",        "between",    "break",     "browse",
    "bulk",        "by",          "checkpoint",   "clustered",  "commit",    "compute",
    "confirm",     "continue",    "controlrow",   "convert",    "count",     "create",
    "database",    "dbcc",        "debug",        "declare",    "default",   "delete",
    "desc",        "disk",        "distinct",     "drop",       "dummy",     "dump",
    "else",        "end",         "errlvl",       "errorexit",  "except",    "exec",
    "execute",     "exists",      "exit",         "fillfactor", "for",       "from",
    "getdefault",  "goto",        "grant",        "group",      "having",    "holdlock",
    "if",          "in",          "index",        "insert",     "intersect", "into",
    "is",          "kill",        "like",         "lineno",     "load",      "max",
    "min",         "mirrorexit",  "nonclustered", "not",        "null",      "off",
    "offsets",     "on",          "once",         "or",         "order",     "over",
    "perm",        "permanent",   "plan",         "prepare",    "print",     "proc",
    "procedure",   "processexit", "public",       "raiserror",  "readtext",  "reconfigure",
    "return",      "revoke",      "rollback",     "rowcount",   "rule",      "save",
    "select",      "set",         "setuser",      "statistics", "sum",       "table",
    "tape",        "temp",        "temporary",    "textsize",   "to",        "tran",
    "transaction", "trigger",     "truncate",     "tsequal",    "union",     "unique",
    "update",      "use",         "values",       "view",       "waitfor",   "where",
    "while",       "with",        "writetext",
};

// These words never go through the key hash, so they need not keep to the bytes names_fit_keys
// allows: "end-exec" with its hyphen is fine here but would be refused in qokptbkw.
constexpr const char *qokakwdb2[QOKA_NKWDB2] = {
    "add",        "all",      "alter",      "and",       "any",        "as",         "asc",
    "audit",      "between",  "bufferpool", "by",        "cluster",    "collection", "column",
    "concat",     "count",    "current",    "cursor",    "database",   "delete",     "desc",
    "descriptor", "distinct", "drop",       "editproc",  "end-exec",   "erase",      "escape",
    "except",     "execute",  "exists",     "fieldproc", "for",        "from",       "go",
    "grant",      "group",    "having",     "immediate", "in",         "index",      "insert",
    "into",       "is",       "key",        "like",      "locksize",   "not",        "null",
    "numparts",   "obid",     "of",         "on",        "optimize",   "or",         "order",
    "package",    "part",     "plan",       "priqty",    "privileges", "program",    "secqty",
    "select",     "set",      "some",       "stogroup",  "synonym",    "table",      "tablespace",
    "to",         "union",    "update",     "user",      "using",      "validproc",  "values",
    "vcat",       "view",     "volumes",    "where",     "with",
};

// These two stay out of qokptbkw, and build_table reads only that table, so keyword_type answers
// QOK_T_WORD for both. Code that wants their types has to consult this table itself.
constexpr qokpkw qokaid2kw[QOKA_NID2KW] = {{"browse", QOK_T_BROWSE, 6}, {"holdlock", QOK_T_HOLDLOCK, 8}};

}  // extern "C"

namespace qo::sqllex {
namespace {

// A length that can be taken during constant evaluation, which the standard does not promise for
// std::strlen; the checks below run entirely in the compiler.
constexpr size_t cstr_len(const char *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Byte order of two texts, the shorter first on equal bytes.
constexpr int byte_order(const char *a, size_t na, const char *b, size_t nb) {
  const size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; ++i) {
    // Plain char may be signed, and a byte of 0x80 or more would then sort before the ASCII
    // letters. The casts give the same order on every platform, the one memcmp uses.
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // Reached only when the common part is equal. "dec" against "decimal" agrees on three bytes, and
  // 3 < 7 gives -1.
  return na < nb ? -1 : na > nb ? 1 : 0;
}

// N comes from the array type, so the whole list is checked without passing a count. Comparing
// neighbours is enough because the order is transitive, and since equal neighbours fail too, a
// list that passes holds no duplicates.
template <size_t N>
constexpr bool sorted_words(const char *const (&words)[N]) {
  for (size_t i = 1; i < N; ++i)
    if (byte_order(words[i - 1], cstr_len(words[i - 1]), words[i], cstr_len(words[i])) >= 0)
      return false;
  return true;
}

// The same strict neighbour test as sorted_words, on records instead of bare words: a name entered
// twice fails just as a misplaced one does.
constexpr bool sorted_keywords() {
  for (int i = 1; i < QOKP_NKW; ++i) {
    const qokpkw &a = qokptbkw[i - 1];
    const qokpkw &b = qokptbkw[i];
    if (byte_order(a.name_qokpkw, cstr_len(a.name_qokpkw), b.name_qokpkw,
                   cstr_len(b.name_qokpkw)) >= 0)
      return false;
    if (static_cast<size_t>(a.len_qokpkw) != cstr_len(a.name_qokpkw)) return false;
  }
  return true;
}

// Types are not in table order, so equal ones need not be neighbours and each pair has to be
// compared. Starting j at i + 1 visits a pair once and never compares a record with itself.
constexpr bool unique_types() {
  for (int i = 0; i < QOKP_NKW; ++i)
    for (int j = i + 1; j < QOKP_NKW; ++j)
      if (qokptbkw[i].type_qokpkw == qokptbkw[j].type_qokpkw) return false;
  return true;
}

// The binary search relies on these orders.
static_assert(sorted_keywords(), "qokptbkw must be sorted by bytes");
// Not a matter of order: with no type used twice, a type stands for exactly one keyword, so
// whoever holds the type knows which name was matched.
static_assert(unique_types(), "no type occurs twice in qokptbkw");
static_assert(sorted_words(qokakwss), "qokakwss must be sorted");
static_assert(sorted_words(qokakwdb2), "qokakwdb2 must be sorted");

// The key of a name; its bytes must be those a keyword may hold.
constexpr PaddedWord key_of_name(const char *name) {
  // The name must have at most 16 bytes, since key_of has only two words to fill; names_fit_keys
  // holds the table's names to kLongestKeyword, which is less.
  int32_t len = 0;
  while (name[len]) ++len;
  return key_of(name, len);
}

// What makes a key exact: every byte of every name is a small letter, a
// digit, "$", "_" or "#", and the longest name fits.
constexpr bool names_fit_keys() {
  // A capital must not get into the table: its key would equal that of the small letter, so "Abs"
  // and "abs" would be two names with one key, and no displacement could part them.
  for (const qokpkw &k : qokptbkw) {
    // The length is tested first because it bounds the loop below and because key_of leaves a key
    // of zeros for an empty name.
    if (k.len_qokpkw < 1 || k.len_qokpkw > kLongestKeyword) return false;
    for (int32_t j = 0; j < k.len_qokpkw; ++j) {
      const char c = k.name_qokpkw[j];
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' || c == '_' || c == '#'))
        return false;
    }
  }
  return true;
}
static_assert(names_fit_keys(), "a keyword holds a byte the keys do not keep apart");

// The perfect hash: buckets with the most names are placed first, each at
// the smallest displacement that gives its names slots still free.
constexpr KeywordTable build_table() {
  // The "none" value is one past the last index, so it can never be taken for a real one. As
  // kNoKeyword is a uint16_t, equality also proves that the count was not cut off, which makes the
  // casts of i to uint16_t below lossless.
  static_assert(kNoKeyword == QOKP_NKW);
  // With more names than slots no placement could exist, whatever the displacements.
  static_assert(QOKP_NKW <= kKeywordSlots);
  // Everything starts at zero, so fits is false until the last name is placed, and a bucket
  // without names keeps displacement 0.
  KeywordTable t{};
  for (uint32_t s = 0; s < kKeywordSlots; ++s) {
    // No name can match this filler by accident: its first eight bytes are 0xFF, while the largest
    // key byte of a name is 0x7F, from "_". A text word that does match it reads QOK_T_WORD as its
    // type, the same answer as a mismatch.
    t.slot[s] = PaddedWord{{~0ull, uint64_t{QOK_T_WORD} << kTypeShift}};
    t.index[s] = kNoKeyword;
  }
  constexpr uint32_t kBuckets = 1u << kBucketBits;
  uint64_t hash[QOKP_NKW] = {};
  uint32_t size[kBuckets] = {};
  uint32_t largest = 0;
  for (int i = 0; i < QOKP_NKW; ++i) {
    // Hashes are kept because the counting, the grouping and the search for displacements all use
    // them; computing them anew in the inner loops would cost many more compile-time steps.
    hash[i] = keyword_hash(key_of_name(qokptbkw[i].name_qokpkw));
    const uint32_t n = ++size[keyword_bucket(hash[i])];
    if (n > largest) largest = n;
  }
  // The names of bucket b, in name order, are member[first[b] ..
  // first[b + 1]): the search below looks at a bucket's own names only,
  // which keeps it within what a compiler evaluates at compile time.
  uint32_t first[kBuckets + 1] = {};
  // Running sums of the sizes: sizes 2, 0, 3 give starts 0, 2, 2, 5, so the empty bucket 1 is the
  // empty range from 2 to 2.
  for (uint32_t b = 0; b < kBuckets; ++b) first[b + 1] = first[b] + size[b];
  uint32_t fill[kBuckets] = {};
  uint16_t member[QOKP_NKW] = {};
  for (int i = 0; i < QOKP_NKW; ++i) {
    const uint32_t b = keyword_bucket(hash[i]);
    // fill[b] counts the names of b stored so far. Because i rises, each bucket's names stay in
    // table order, which makes the result the same on every build.
    member[first[b] + fill[b]++] = static_cast<uint16_t>(i);
  }
  bool used[kKeywordSlots] = {};
  // A large bucket needs several free slots under one displacement, which is easiest to find while
  // the table is still empty; buckets of one name fit into whatever is left. Empty buckets are
  // never visited, as n stops at 1.
  for (uint32_t n = largest; n > 0; --n) {
    for (uint32_t b = 0; b < kBuckets; ++b) {
      if (size[b] != n) continue;
      // Two names of the bucket on one slot: every displacement fails.
      for (uint32_t x = first[b]; x < first[b + 1]; ++x)
        for (uint32_t y = first[b]; y < x; ++y)
          if (keyword_slot_bits(hash[member[x]]) == keyword_slot_bits(hash[member[y]])) return t;
      // Exclusive-or with d maps different slot bits to different slots and stays below
      // kKeywordSlots: bits 5 and 9 with d = 3 give 6 and 10. Names of one bucket therefore cannot
      // collide with each other once the test above has passed, and only slots used by earlier
      // buckets matter. Equal bits stay equal for every d, which is why that test gives up at
      // once.
      uint32_t d = 0;
      for (; d < kKeywordSlots; ++d) {
        bool free = true;
        for (uint32_t x = first[b]; x < first[b + 1] && free; ++x)
          if (used[keyword_slot_bits(hash[member[x]]) ^ d]) free = false;
        if (free) break;
      }
      // No displacement was free for the whole bucket. Like the return above, this leaves fits
      // false, and the static_assert after the table turns that into a build error, so a
      // half-filled table is never used.
      if (d == kKeywordSlots) return t;
      t.displacement[b] = static_cast<uint16_t>(d);
      for (uint32_t x = first[b]; x < first[b + 1]; ++x) {
        const int i = member[x];
        // This must stay the same computation as in keyword_slot_of, or lookups would go to slots
        // other than the ones filled here.
        const uint32_t s = keyword_slot_bits(hash[i]) ^ d;
        used[s] = true;
        PaddedWord key = key_of_name(qokptbkw[i].name_qokpkw);
        // The OR loses nothing: a name of 14 bytes reaches only bit 47 of the second word, and the
        // type starts at bit 48. "abort" has five bytes, so its second word is just 145 << 48, and
        // keyword_type_padded shifts the 145 back out.
        key.word[1] |= static_cast<uint64_t>(qokptbkw[i].type_qokpkw) << kTypeShift;
        t.slot[s] = key;
        // The slot alone answers a case-folded lookup; the index leads back to the record for
        // keyword_type, which has to see the name's real bytes.
        t.index[s] = static_cast<uint16_t>(i);
      }
    }
  }
  // Set only after every bucket has been placed, since both failure paths return earlier.
  t.fits = true;
  return t;
}

}  // namespace

// Defined outside the unnamed namespace so that it is the object declared extern in keywords.h,
// whose inline functions read it; that declaration also gives the constexpr external linkage.
// Being a constant, it is ready before any run-time initialization that might look up a keyword.
constexpr KeywordTable kKeywordTable = build_table();
static_assert(kKeywordTable.fits,
              "two keywords of a bucket share a slot: the hash needs another multiplier");

namespace {

// names_fit_keys only sets an upper limit. This finds the exact maximum, so the assertion below
// also fails when the last of the longest names, such as "exception_unit" with 14 bytes, is
// removed and the constant is left too high.
constexpr int longest_keyword() {
  int n = 0;
  for (const qokpkw &k : qokptbkw)
    if (k.len_qokpkw > n) n = k.len_qokpkw;
  return n;
}
static_assert(longest_keyword() == kLongestKeyword);

}  // namespace

int32_t keyword_type(const uint8_t *word, int32_t len) {
  // The bounds come before key_of: beyond 16 bytes it would write past the key, and bytes 15 and
  // 16 would fall where the slot keeps the type. For an empty or negative length the word is not
  // read at all.
  if (len <= 0 || len > kLongestKeyword) return QOK_T_WORD;
  // The key finds the one keyword the word may be; the bytes must then be
  // the keyword's as they stand.
  const PaddedWord key = key_of(word, len);
  const uint32_t slot = keyword_slot_of(key);
  // The key match ignores case, so "ABS" gets the index of "abs" here and is turned down only by
  // the byte comparison that follows.
  const uint32_t i = keyword_matches(key, slot) ? kKeywordTable.index[slot] : kNoKeyword;
  // The test for kNoKeyword has to stay first, because that value is one past the end of qokptbkw.
  // The length is compared before the bytes, so memcmp never runs beyond the name.
  if (i == kNoKeyword || qokptbkw[i].len_qokpkw != len ||
      std::memcmp(qokptbkw[i].name_qokpkw, word, static_cast<size_t>(len)) != 0)
    return QOK_T_WORD;
  return qokptbkw[i].type_qokpkw;
}

// The list must be in the order of byte_order, as the assertions above ensure for the two dialect
// lists. Case is not folded, so against those lists of small letters the caller has to pass small
// letters. The text needs no terminating NUL; the listed words do.
bool in_word_list(const char *const *words, int32_t n, const char *text, int32_t len) {
  int32_t lo = 0;
  // With n at 0 this is -1 and the loop does not run, so an empty list contains nothing.
  int32_t hi = n - 1;
  // A negative length counts as empty text instead of becoming a huge size_t.
  const size_t tl = len > 0 ? static_cast<size_t>(len) : 0;
  // If the text is in the list, its index lies within lo..hi. Looking for "alter" in "add", "all",
  // "alter" starts at index 1; "t" is greater than the second "l" of "all", so lo becomes 2 and
  // the next step matches.
  while (lo <= hi) {
    // Written this way because lo + hi could overflow for a very long list.
    const int32_t mid = lo + (hi - lo) / 2;
    const char *w = words[mid];
    const int c = byte_order(text, tl, w, std::strlen(w));
    if (c == 0) return true;
    // Both branches leave mid out, so the range shrinks each time and the loop ends.
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return false;
}

}  // namespace qo::sqllex

// qotool cache: loads a CSV file into a data cache and answers questions
// about it: the rows under given key values, the groups of a level, or a
// dump of the cache's threads and index tree.
//
// The file is read whole first (RFC 4180: commas, fields in double quotes
// with doubled quotes inside, LF or CRLF line ends), so that every column's
// longest value is known before the cache is made: that length is the
// column's maximum.  Every question walks the index's groups from the
// first, the way a sequential or break index can only be read, and for a
// random index too, so the three kinds answer alike; rows print in storage
// order.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qotool.h"

namespace qotool {
namespace {

// Runs one command from its arguments to its answers: run reads the options, parse turns the input
// into rows of strings, load copies those rows into a keyed data cache, and find, groups and dump
// print from it. find and groups share one walk, each_group, and group_rows turns the record
// positions met there back into row numbers, so find prints the text kept in Csv and not the
// cached bytes. Loaded carries the handles, column buffers, key parts and row positions from load
// to the questions. Errors are thrown by fail and become a message and a status in cmd_cache.
const char kUsageText[] =
    "usage: qotool cache [options] FILE\n"
    "  loads a CSV file (RFC 4180; FILE - reads standard input) into a data cache\n"
    "  --no-header          the first line is a row, not the column names\n"
    "  --key COLS           key columns, 1-based, comma-separated, in key order\n"
    "  --levels L,...       the level of each key column (default all 0)\n"
    "  --index KIND         random (default), sequential or break\n"
    "  --int COLS           store these columns as 32-bit integers\n"
    "  --find V[,V...]      print the rows whose key starts with these values\n"
    "                       (repeatable); \"no rows\" and status 1 when none match\n"
    "  --groups L           print each group of level L: its key and row count\n"
    "  --dump               print the threads, the index and its tree\n"
    "  --help               show this text\n"
    "errors go to stderr as \"qotool cache: \" and a reason, with status 2\n";

// Thrown by fail and caught in cmd_cache, so the unwinding runs the destructors in run: the input
// is closed and the cache, block set and session are released on an error too.
struct Fail {
  std::string why;
};

[[noreturn]] void fail(const std::string &why) { throw Fail{why}; }

// Splits "a,b,c" (no quoting) into its items.
std::vector<std::string> split(const std::string &s) {
  std::vector<std::string> out;
  size_t from = 0;
  // There is always at least one item: an empty string gives one empty item, "a,,b" gives three
  // and "a," ends with an empty one. An empty --find value therefore asks for an empty first key
  // value.
  for (;;) {
    const size_t comma = s.find(',', from);
    out.push_back(s.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

// Accepts a whole decimal number within lo and hi, both included. On failure *out is left as it
// was, so callers must test the result before using it.
bool to_long(const std::string &s, long lo, long hi, long *out) {
  if (s.empty()) return false;
  // strtol reports overflow only through errno and never clears it, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

std::vector<int> numbers(const std::string &s, const char *what) {
  std::vector<int> out;
  for (const std::string &item : split(s)) {
    long v;
    // Levels are later narrowed to uint16_t, so the upper limit keeps that cast exact. An empty
    // item is refused too, which is why run skips empty --int and --levels strings before coming
    // here.
    if (!to_long(item, 0, 65535, &v)) fail(std::string("bad ") + what + " list: " + s);
    out.push_back(static_cast<int>(v));
  }
  return out;
}

// Each entry of lines belongs to the row at the same index in rows; names has one entry per
// column, so its size is the column count used everywhere else.
struct Csv {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
  std::vector<long> lines;  // the line each row starts on
};

// Reads RFC 4180 CSV.
Csv parse(std::FILE *in, bool header) {
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.append(buf, n);
  Csv csv;
  std::vector<std::string> row;
  std::string field;
  // line is the line being read and row_line the one where the current row began. They differ once
  // a quoted field holds a line feed, and messages about a whole row use row_line.
  long line = 1, row_line = 1;
  size_t i = 0;
  bool any = false;  // the current row has begun
  size_t width = 0;
  bool first = true;
  auto end_row = [&]() {
    row.push_back(field);
    field.clear();
    if (first) {
      width = row.size();
    } else if (row.size() != width) {
      fail("line " + std::to_string(row_line) + ": " + std::to_string(row.size()) +
           " fields where the first row has " + std::to_string(width));
    }
    if (first && header) {
      csv.names = row;
    } else {
      csv.rows.push_back(row);
      csv.lines.push_back(row_line);
    }
    first = false;
    row.clear();
    any = false;
  };
  while (i < data.size()) {
    const char ch = data[i];
    if (!any) row_line = line;
    any = true;
    // A quote opens a quoted field only at the field's start; one met later in unquoted text is an
    // error below.
    if (ch == '"' && field.empty()) {
      // A quoted field, to its closing quote.
      const long opened = line;
      ++i;
      for (;;) {
        if (i >= data.size()) fail("line " + std::to_string(opened) + ": a quoted field is not closed");
        if (data[i] == '"') {
          // A doubled quote stands for one quote and the field goes on; a single one ends it. For
          // "a""b" in the input, the field becomes a"b.
          if (i + 1 < data.size() && data[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        // Line feeds inside quotes belong to the field but still count, so that later messages
        // name the right line of the file.
        if (data[i] == '\n') ++line;
        field.push_back(data[i++]);
      }
      // Only a comma, a line end or the end of the data may follow the closing quote. The
      // separator is left unread for the next pass of the outer loop, which ends the field or row
      // there.
      if (i < data.size() && data[i] != ',' && data[i] != '\n' &&
          !(data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n'))
        fail("line " + std::to_string(line) + ": text after a quoted field");
      continue;
    }
    if (ch == '"') fail("line " + std::to_string(line) + ": a quote inside an unquoted field");
    if (ch == ',') {
      row.push_back(field);
      field.clear();
      ++i;
      continue;
    }
    if (ch == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    // Tests data[i] and not ch, because for CRLF the index has just moved past the carriage return
    // while ch still holds it. A carriage return without a line feed falls through and is kept as
    // data.
    if (data[i] == '\n') {
      ++i;
      end_row();
      ++line;
      continue;
    }
    field.push_back(ch);
    ++i;
  }
  // Ends a last row that has no line feed. After a final line feed any is false, so no extra empty
  // row appears.
  if (any) end_row();
  // Without a header the columns are named c1, c2 and so on, up to the width of the first row.
  // Empty input has width 0 and gets no names.
  if (!header || csv.names.empty()) {
    for (size_t k = 0; k < width; ++k) {
      std::string name = "c";
      name += std::to_string(k + 1);
      csv.names.push_back(name);
    }
  }
  return csv;
}

struct Options {
  bool header = true;
  std::vector<int> key;     // 0-based columns in key order
  std::vector<int> levels;  // per key column
  uint16_t kind = QODC_RANDOM;
  std::vector<int> ints;
  std::vector<std::vector<std::string>> finds;
  // -1 means that no groups were asked for, since 0 is a real level.
  long groups = -1;
  bool dump = false;
  const char *file = nullptr;
};

struct Part {
  int col;
  int level;
};

// The loaded cache.
struct Loaded {
  qoxctx *ctx = nullptr;
  sqofset *set = nullptr;
  qodccache *cache = nullptr;
  std::vector<qodccol> cols;
  std::vector<qodccol *> colptrs;
  std::vector<std::vector<char>> bufs;
  std::vector<qodcbva> parts;
  std::vector<Part> order;  // parts by level
  // load adds one position per row, in row order, so an index here is also an index into Csv's
  // rows.
  std::vector<int32_t> pos; // record position of each row
  int nlvl = 1;
  ~Loaded() {
    // The cache was created on the block set, so it goes first. run declares Loaded after the
    // session and the Csv, so both are still alive when this runs.
    if (cache) qodcfdestroy(cache);
    if (set) sqofdestroy(ctx, set);
  }
};

std::string code_text(uint32_t code) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", code);
  return b;
}

void load(const Options &o, const Csv &csv, Loaded &l, bool progress) {
  const size_t ncol = csv.names.size();
  std::vector<bool> is_int(ncol, false);
  for (int c : o.ints) is_int[static_cast<size_t>(c)] = true;
  // Starts at 1 so that a column whose values are all empty still gets a maximum length above
  // zero. Lengths are counted in bytes.
  std::vector<uint32_t> maxlen(ncol, 1);
  for (size_t r = 0; r < csv.rows.size(); ++r)
    for (size_t c = 0; c < ncol; ++c) {
      const std::string &v = csv.rows[r][c];
      if (is_int[c]) {
        long x;
        if (!to_long(v, INT32_MIN, INT32_MAX, &x))
          fail("line " + std::to_string(csv.lines[r]) + ", column " + std::to_string(c + 1) +
               ": not a 32-bit integer: " + v);
      } else {
        maxlen[c] = std::max<uint32_t>(maxlen[c], static_cast<uint32_t>(v.size()));
      }
    }
  // Both vectors get their full size before any address is taken: colptrs and the key parts point
  // at elements of cols, and growing it later would leave those pointers dangling.
  l.cols.resize(ncol);
  l.bufs.resize(ncol);
  for (size_t c = 0; c < ncol; ++c) {
    qodccol &col = l.cols[c];
    col.type_qodccol = is_int[c] ? 3 : 1;
    col.name_qodccol = csv.names[c].c_str();
    col.maxlen_qodccol = is_int[c] ? 4 : maxlen[c];
    l.bufs[c].resize(col.maxlen_qodccol + 1);
    col.buf_qodccol = l.bufs[c].data();
    l.colptrs.push_back(&col);
  }
  for (size_t k = 0; k < o.key.size(); ++k)
    l.order.push_back({o.key[k], k < o.levels.size() ? o.levels[k] : 0});
  // Orders the key by level; the stable sort keeps the --key order within a level. "--key 3,1
  // --levels 1,0" puts column 1 (level 0) before column 3 (level 1), and --find values are
  // compared in that order.
  std::stable_sort(l.order.begin(), l.order.end(),
                   [](const Part &a, const Part &b) { return a.level < b.level; });
  for (const Part &p : l.order) {
    qodcbva b{};
    b.col_qodcbva = &l.cols[static_cast<size_t>(p.col)];
    b.dir_qodcbva = QODC_ASC;
    b.xovtyp_qodcbva = l.cols[static_cast<size_t>(p.col)].type_qodccol;
    b.level_qodcbva = static_cast<uint16_t>(p.level);
    l.parts.push_back(b);
    // The number of levels is the highest level plus one: levels 0, 0 and 1 give 2. run has
    // already checked that no level in between is missing.
    l.nlvl = std::max(l.nlvl, p.level + 1);
  }
  qodcidxd idx{};
  idx.kind_qodcidxd = o.kind;
  idx.nbva_qodcidxd = static_cast<uint16_t>(l.parts.size());
  idx.bva_qodcidxd = l.parts.data();
  qodcthdd t{};
  t.ncol_qodcthdd = static_cast<uint16_t>(ncol);
  t.nidx_qodcthdd = 1;
  t.col_qodcthdd = l.colptrs.data();
  t.idx_qodcthdd = &idx;
  l.set = sqofcreate(l.ctx, 64);
  if (!l.set) fail("the block cache cannot be made");
  uint32_t rc = qodcftcreate(l.ctx, l.ctx, l.set, "qotoold", "qotooli", 1, &t, &l.cache);
  if (rc) fail("the cache cannot be made: " + code_text(rc));
  const uint16_t depth = static_cast<uint16_t>(l.nlvl);
  auto last = std::chrono::steady_clock::now();
  bool shown = false;
  for (size_t r = 0; r < csv.rows.size(); ++r) {
    for (size_t c = 0; c < ncol; ++c) {
      const std::string &v = csv.rows[r][c];
      qodccol &col = l.cols[c];
      if (is_int[c]) {
        // Needs no check here: the first pass over the rows has already refused any value that
        // does not fit 32 bits.
        const int32_t x = static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 10));
        std::memcpy(col.buf_qodccol, &x, 4);
        col.len_qodccol = 4;
      } else {
        std::memcpy(col.buf_qodccol, v.data(), v.size());
        col.len_qodccol = static_cast<uint32_t>(v.size());
      }
      col.ind_qodccol = 0;
    }
    int32_t pos = -1;
    rc = qodcmrstr(l.cache, 0, &depth, 1, &pos);
    if (rc == QODC_KEYSIZE)
      fail("line " + std::to_string(csv.lines[r]) + ": the key is too long for a page (" +
           code_text(rc) + ")");
    if (rc == QODC_FULL)
      fail("line " + std::to_string(csv.lines[r]) + ": the cache passes 2 GiB (" + code_text(rc) +
           "); " + std::to_string(r) + " rows were loaded");
    if (rc) fail("line " + std::to_string(csv.lines[r]) + ": the row cannot be stored: " + code_text(rc));
    l.pos.push_back(pos);
    if (progress) {
      const auto now = std::chrono::steady_clock::now();
      // Redraws the progress line at most every 100 ms. With 50 of 200 rows stored, it shows 25%.
      if (now - last >= std::chrono::milliseconds(100)) {
        std::fprintf(stderr, "\rloaded %zu rows (%zu%%)", r + 1, (r + 1) * 100 / csv.rows.size());
        last = now;
        shown = true;
      }
    }
  }
  // Prints the closing line only if a progress line was drawn, so a quick load stays silent.
  if (shown) std::fprintf(stderr, "\rloaded %zu rows (100%%)\n", csv.rows.size());
}

// Quotes a value only when it holds a comma, a quote or a line-end character, so plain values
// print unchanged. The value a"b prints as "a""b".
std::string csv_field(const std::string &v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char ch : v) {
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  return out + "\"";
}

std::string part_text(const qodcbva &p) {
  // A null and an empty text both give an empty string, so they match the same --find value and
  // print alike.
  if (p.valnul_qodcbva == -1) return "";
  // Integers are compared and printed as to_string writes them. A field 007 in an --int column
  // gives 7 here, so --find 7 matches it and --find 007 does not.
  if (p.xovtyp_qodcbva == 3 && p.len_qodcbva >= 4) {
    int32_t x;
    std::memcpy(&x, p.val_qodcbva, 4);
    return std::to_string(x);
  }
  return std::string(static_cast<const char *>(p.val_qodcbva), p.len_qodcbva);
}

// Walks every last-level group of the index from the first; f gets the
// cursor standing on each group and reads it.
template <class F>
void each_group(Loaded &l, F f) {
  qodccurs *cur = nullptr;
  uint32_t rc = qodcfnwcurs(l.cache, nullptr, 0, 0, 0, -1, &cur);
  if (rc) fail("no cursor: " + code_text(rc));
  // With no rows there is no group to stand on, so the cursor is released without calling f.
  if (l.pos.empty()) {
    qodcffrcurs(l.cache, cur);
    return;
  }
  const int last = l.nlvl - 1;
  for (;;) {
    f(cur);
    bool moved = false;
    // Looks for the next group at the innermost level first, then one level further out each time.
    // With three levels it tries 2, 1 and 0. Status 0 means the cursor moved and -1 stops the
    // search; if no level moved it, the walk is over.
    for (int L = last; L >= 0 && !moved; --L) {
      int32_t st = 0;
      rc = qodcmksrch(l.cache, cur, static_cast<uint16_t>(L), 1, &st);
      if (rc) fail("the walk failed: " + code_text(rc));
      if (st == 0) moved = true;
      if (st == -1) break;
    }
    if (!moved) break;
  }
  qodcffrcurs(l.cache, cur);
}

// The rows of the group the cursor stands on, as row numbers.
std::vector<size_t> group_rows(Loaded &l, qodccurs *cur) {
  // Reads the group to its end, which moves the cursor; both callers rely on this before the walk
  // goes on.
  std::vector<size_t> rows;
  for (;;) {
    uint8_t end = 0;
    const uint32_t rc = qodcmrnxt(l.cache, cur, static_cast<uint8_t>(l.nlvl - 1), &end);
    if (rc) fail("a read failed: " + code_text(rc));
    if (end) break;
    // The binary search needs l.pos in ascending order, so it depends on each row being stored at
    // a higher position than the one before. A position that is not in l.pos is skipped.
    const auto it = std::lower_bound(l.pos.begin(), l.pos.end(), cur->cur_qodccurs);
    if (it != l.pos.end() && *it == cur->cur_qodccurs) rows.push_back(static_cast<size_t>(it - l.pos.begin()));
  }
  return rows;
}

int find(Loaded &l, const Csv &csv, const std::vector<std::string> &values) {
  std::vector<size_t> hits;
  each_group(l, [&](qodccurs *cur) {
    // Every group is read: a break cursor finds the next group from the
    // last record it delivered.
    const std::vector<size_t> rows = group_rows(l, cur);
    const qodckey *k = cur->key_qodccurs;
    // Compares only as many leading key parts as there are values, so one value on a two-part key
    // matches every group that begins with it. run has checked that there are no more values than
    // parts.
    for (size_t j = 0; j < values.size(); ++j)
      if (part_text(k->bva_qodckey[j]) != values[j]) return;
    hits.insert(hits.end(), rows.begin(), rows.end());
  });
  // Groups arrive in index order; sorting the row numbers restores the order of the input, and
  // unique keeps a row from printing twice.
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  if (hits.empty()) {
    std::fprintf(stderr, "no rows\n");
    return kFailed;
  }
  for (size_t r : hits) {
    const auto &row = csv.rows[r];
    for (size_t c = 0; c < row.size(); ++c)
      std::printf("%s%s", c ? "," : "", csv_field(row[c]).c_str());
    std::printf("\n");
  }
  return kOk;
}

void groups(Loaded &l, int level) {
  // Consecutive last-level groups with the same values down to the level
  // make one group of the level.
  size_t upto = 0;
  while (upto < l.order.size() && l.order[upto].level <= level) ++upto;
  std::vector<std::string> key;
  size_t count = 0;
  bool have = false;
  auto flush = [&]() {
    if (!have) return;
    for (const std::string &v : key) std::printf("%s,", csv_field(v).c_str());
    std::printf("%zu\n", count);
  };
  // With two levels and groups (x,1) of 2 rows, (x,2) of 3 and (y,1) of 1, level 0 prints "x,5"
  // and "y,1". A group is printed only when the key changes, so the last one needs the flush after
  // the walk.
  each_group(l, [&](qodccurs *cur) {
    std::vector<std::string> k;
    // The key is copied into strings before group_rows moves the cursor, so the comparison does
    // not depend on what the cursor holds afterwards.
    for (size_t j = 0; j < upto; ++j) k.push_back(part_text(cur->key_qodccurs->bva_qodckey[j]));
    const size_t n = group_rows(l, cur).size();
    if (have && k == key) {
      count += n;
      return;
    }
    flush();
    key = k;
    count = n;
    have = true;
  });
  flush();
}

void dump(Loaded &l) {
  char path[] = "/tmp/qotool-cache-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) fail(std::string("no file for the dump: ") + std::strerror(errno));
  // mkstemp is used only to create a file with a unique name; the stream below opens it again by
  // path, so this descriptor is not needed.
  close(fd);
  sqobstream *s = sqobopen(l.ctx, path, "w");
  if (!s) {
    std::remove(path);
    fail("no stream for the dump");
  }
  qodcpacmp(l.cache, s);
  qodcpidx(l.cache, 0xFFFFFFFFu, 0, 0, s);
  // The stream must be closed before the file is read back, so that everything written to it has
  // reached the file.
  sqobclose(l.ctx, s);
  std::FILE *in = std::fopen(path, "rb");
  if (in) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) std::fwrite(buf, 1, n, stdout);
    std::fclose(in);
  }
  std::remove(path);
}

int run(int argc, char **argv) {
  Options o;
  std::vector<std::string> key_arg, levels_arg, int_arg;
  std::string key_s, levels_s, int_s;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not see it as an option. It is
    // taken as it stands, even when it starts with a dash.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help") {
      std::fputs(kUsageText, stdout);
      return kOk;
    } else if (a == "--no-header") {
      o.header = false;
    } else if (a == "--key") {
      key_s = value();
    } else if (a == "--levels") {
      levels_s = value();
    } else if (a == "--index") {
      const std::string k = value();
      if (k == "random") o.kind = QODC_RANDOM;
      else if (k == "sequential") o.kind = QODC_SEQUENTIAL;
      else if (k == "break") o.kind = QODC_BREAK;
      else fail("unknown index kind: " + k);
    } else if (a == "--int") {
      int_s = value();
    } else if (a == "--find") {
      o.finds.push_back(split(value()));
    } else if (a == "--groups") {
      if (!to_long(value(), 0, 65534, &o.groups)) fail("bad level for --groups");
    } else if (a == "--dump") {
      o.dump = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      fail("unknown option: " + a);
    } else if (!o.file) {
      o.file = argv[i];
    } else {
      fail("more than one file");
    }
  }
  if (!o.file) fail("no file (see --help)");
  if (key_s.empty()) fail("no key columns (--key)");
  const bool from_stdin = std::strcmp(o.file, "-") == 0;
  std::FILE *in = from_stdin ? stdin : std::fopen(o.file, "rb");
  if (!in) fail(std::string("cannot open ") + o.file + ": " + std::strerror(errno));
  // Closes the input on every way out, including a thrown Fail, but leaves standard input open
  // because run did not open it.
  struct Closer {
    std::FILE *f;
    bool own;
    ~Closer() {
      if (own) std::fclose(f);
    }
  } closer{in, !from_stdin};
  bool big_tty = false;
  // Seeking to the end measures the file, and the position must be reset before parse reads it.
  // Progress is shown only above 1 MiB and when stderr is a terminal; input that cannot seek, such
  // as a pipe, gets none.
  if (!from_stdin && std::fseek(in, 0, SEEK_END) == 0) {
    big_tty = std::ftell(in) > (1L << 20) && isatty(2);
    std::fseek(in, 0, SEEK_SET);
  }
  const Csv csv = parse(in, o.header);
  // fread ends the loop in parse in the same way for an error as for the end of the file, so this
  // check keeps a partly read file from being loaded.
  if (std::ferror(in)) fail(std::string("cannot read ") + o.file + ": " + std::strerror(errno));
  const long ncol = static_cast<long>(csv.names.size());
  // Turns 1-based columns from the command line into 0-based indexes. numbers lets 0 through, so
  // the lower bound is checked here, before load uses the results as indexes.
  auto columns = [&](const std::string &s, const char *what) {
    std::vector<int> out;
    for (int c : numbers(s, what)) {
      if (c < 1 || c > ncol)
        fail(std::string(what) + " column " + std::to_string(c) + " is outside 1 to " +
             std::to_string(ncol));
      out.push_back(c - 1);
    }
    return out;
  };
  o.key = columns(key_s, "key");
  if (!int_s.empty()) o.ints = columns(int_s, "integer");
  if (!levels_s.empty()) {
    o.levels = numbers(levels_s, "level");
    if (o.levels.size() > o.key.size()) fail("more levels than key columns");
    // Key columns without a level count as level 0, as in load. Every level from 0 to the top must
    // then be in use: "--levels 0,2" with three key columns gives 0, 2, 0 and fails because level
    // 1 is missing.
    std::vector<int> used = o.levels;
    while (used.size() < o.key.size()) used.push_back(0);
    const int top = *std::max_element(used.begin(), used.end());
    for (int L = 0; L <= top; ++L)
      if (std::find(used.begin(), used.end(), L) == used.end())
        fail("level " + std::to_string(L) + " is missing below level " + std::to_string(top));
  }
  Session session;
  Loaded l;
  l.ctx = session.get();
  if (!l.ctx) return kUsage;
  load(o, csv, l, big_tty);
  int status = kOk;
  // Each --find is answered in turn. One without rows sets the status but does not stop the
  // others, nor --groups and --dump.
  for (const auto &f : o.finds) {
    if (f.size() > l.order.size()) fail("more --find values than key columns");
    if (find(l, csv, f) != kOk) status = kFailed;
  }
  if (o.groups >= 0) {
    if (o.groups >= l.nlvl) fail("no level " + std::to_string(o.groups) + " in the key");
    groups(l, static_cast<int>(o.groups));
  }
  if (o.dump) dump(l);
  return status;
}

}  // namespace

int cmd_cache(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const Fail &f) {
    // Sends out the answers already printed before the message, so that they come first when both
    // streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "qotool cache: %s\n", f.why.c_str());
    return kUsage;
  }
}

}  // namespace qotool

// Fuzz target of the block cache and the virtual files: operation
// sequences over up to three files and /dev/full on an ordinary or a direct
// set of 2 to 15 buffers, against a model of what each file holds on disk
// and what each cached block holds.
//
// The model keeps, per file, the bytes the disk must hold and the block
// count the cache goes by, and per cached block its bytes and whether it is
// dirty.  Which buffer the cache reuses is its own business: after every
// call the model reads the descriptors (they are public) and accounts for
// each block that left the cache (a dirty one must have been written back)
// and each that came in (it must hold what the disk or the rule for blocks
// past the count says).  Checks:
//   - every read gives the model's bytes; every cached block holds the
//     model's bytes and dirty flag;
//   - after a flush and after a close, the file on disk holds exactly the
//     model's bytes; a delete-on-close file is gone after its close;
//   - /dev/full fails every write-back with SQOF_WRITEERR and keeps the
//     block dirty, and a failure pushes the code it returns;
//   - with allocation failures injected, failed calls change nothing the
//     model cannot account for, and every block comes back at the end;
//   - a file opened with SQOF_O_UNCACHED moves the pieces of blocks it
//     holds and the cache does not straight to and from the disk, which
//     the model applies byte by byte.
//
// Input: byte 0 picks the buffer count, the kind of set, whether
// allocations may fail and whether /dev/full takes part; bytes 1 to 3 the
// first contents of the files; then operations of one byte each with their
// operands.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fault_alloc.h"
#include "fuzz/fuzz_target.h"
#include "qo20w32.h"

namespace {

using qo::fuzz::Bytes;
using qo::fuzz::fault_alloc;

constexpr int kFiles = 4;  // three ordinary files and /dev/full
constexpr int kDevFull = 3;
constexpr uint32_t kBlock = SQOF_BLOCK;

using Block = std::array<uint8_t, kBlock>;

struct Cached {
  Block data;
  bool dirty;
};

struct File {
  std::string name;
  sqofvfile *vf = nullptr;
  std::vector<uint8_t> disk;  // what the file must hold
  uint32_t nblocks = 0;
  uint32_t flags = 0;
  bool cleared = false;  // block count reset while the disk keeps its bytes
};

struct State {
  qoxctx *ctx;
  sqofset *set;
  File files[kFiles];
  std::map<std::pair<int, uint32_t>, Cached> cache;
};

const std::string &temp_dir() {
  static const std::string dir = [] {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qo_cache_fuzz_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    QO_FUZZ_CHECK(mkdtemp(buf.data()) != nullptr);
    return std::string(buf.data());
  }();
  return dir;
}

std::vector<uint8_t> read_disk(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

bool exists(const std::string &name) { return access(name.c_str(), F_OK) == 0; }

int file_of(const State &st, const sqofvfile *vf) {
  for (int i = 0; i < kFiles; ++i)
    if (st.files[i].vf && st.files[i].vf == vf) return i;
  return -1;
}

// The bytes a block gets when the cache brings it in.
Block fetched(File &f, uint32_t b) {
  Block blk{};
  if (b < f.nblocks) {
    const uint64_t from = static_cast<uint64_t>(b) * kBlock;
    for (uint64_t i = 0; i < kBlock && from + i < f.disk.size(); ++i) blk[i] = f.disk[from + i];
  } else {
    f.nblocks = b + 1;
  }
  return blk;
}

void write_disk(File &f, uint32_t b, const Block &data) {
  const uint64_t from = static_cast<uint64_t>(b) * kBlock;
  if (f.disk.size() < from + kBlock) f.disk.resize(from + kBlock, 0);
  std::memcpy(f.disk.data() + from, data.data(), kBlock);
}

// Accounts for blocks that left the cache and came into it during a call;
// `fetch_order` lists the blocks of file `fi` the call touched, in order,
// for the block count of those it brought in.
void reconcile(State &st, int fi, const std::vector<uint32_t> &fetch_order) {
  std::map<std::pair<int, uint32_t>, const sqofbuf *> real;
  for (int i = 0; i < st.set->nbufs_sqofset; ++i) {
    const sqofbuf *b = &st.set->bufs_sqofset[i];
    if (!b->owner_sqofbuf) continue;
    const int owner = file_of(st, b->owner_sqofbuf);
    QO_FUZZ_CHECK(owner >= 0);
    QO_FUZZ_CHECK(real.emplace(std::make_pair(owner, b->block_sqofbuf), b).second);
  }
  // Blocks that left: a dirty one went to the disk.
  for (auto it = st.cache.begin(); it != st.cache.end();) {
    if (real.count(it->first)) {
      ++it;
      continue;
    }
    QO_FUZZ_CHECK(it->first.first != kDevFull || !it->second.dirty);
    if (it->second.dirty) write_disk(st.files[it->first.first], it->first.second, it->second.data);
    it = st.cache.erase(it);
  }
  // Blocks that came in, in the order the call asked for them.
  for (uint32_t b : fetch_order) {
    const auto key = std::make_pair(fi, b);
    if (!real.count(key) || st.cache.count(key)) continue;
    st.cache[key] = {fetched(st.files[fi], b), false};
  }
  for (const auto &[key, buf] : real) QO_FUZZ_CHECK(st.cache.count(key));
}

// After the model applied the call's own changes: the cache holds them.
void check_cache(State &st) {
  for (int i = 0; i < st.set->nbufs_sqofset; ++i) {
    const sqofbuf *b = &st.set->bufs_sqofset[i];
    if (!b->owner_sqofbuf) continue;
    auto &c = st.cache.at({file_of(st, b->owner_sqofbuf), b->block_sqofbuf});
    const bool dirty = (b->flags_sqofbuf & SQOFBUF_DIRTY) != 0;
    QO_FUZZ_CHECK(b->data_sqofbuf && std::memcmp(b->data_sqofbuf, c.data.data(), kBlock) == 0);
    if (c.dirty && !dirty) {
      // Written back and brought in again within the call: the disk check
      // at the next flush or close confirms it.
      write_disk(st.files[file_of(st, b->owner_sqofbuf)], b->block_sqofbuf, c.data);
      c.dirty = false;
    }
    QO_FUZZ_CHECK(c.dirty == dirty);
  }
}

void check_disk(const State &st, int fi) {
  const File &f = st.files[fi];
  if (fi == kDevFull) return;
  QO_FUZZ_CHECK(read_disk(f.name) == f.disk);
}

void check_failure(qoxctx *ctx, uint32_t rc) {
  QO_FUZZ_CHECK(rc != 0 && qoxernerrors(ctx) > 0);
}

void open_file(State &st, int fi, uint32_t flags) {
  File &f = st.files[fi];
  if (fi == kDevFull) flags = SQOF_O_RDWR;
  sqofvfile *vf = sqofvopen(st.ctx, st.set, f.name.c_str(), flags);
  if (!vf) {
    QO_FUZZ_CHECK(fault_alloc().failed && qoxernerrors(st.ctx) > 0);
    return;
  }
  f.vf = vf;
  f.flags = flags;
  f.cleared = false;
  if (flags & SQOF_O_NEW) f.disk.clear();
  f.nblocks = (flags & SQOF_O_NEW) ? 0 : SQOF_UNKNOWN;
  QO_FUZZ_CHECK(vf->nblocks_sqofvfile == f.nblocks);
  QO_FUZZ_CHECK(vf->pos_sqofvfile == ((flags & SQOF_O_END) && fi != kDevFull ? f.disk.size() : 0));
  if (fi != kDevFull) check_disk(st, fi);
}

void close_file(State &st, int fi) {
  File &f = st.files[fi];
  const bool del = (f.flags & SQOF_O_DELETE) != 0;
  bool dirty_full = false;
  for (auto it = st.cache.begin(); it != st.cache.end();) {
    if (it->first.first != fi) {
      ++it;
      continue;
    }
    if (it->second.dirty && !del) {
      if (fi == kDevFull) dirty_full = true;
      else write_disk(f, it->first.second, it->second.data);
    }
    it = st.cache.erase(it);
  }
  const uint32_t rc = sqofvclose(st.ctx, st.set, f.vf);
  f.vf = nullptr;
  for (int i = 0; i < st.set->nbufs_sqofset; ++i)
    QO_FUZZ_CHECK(file_of(st, st.set->bufs_sqofset[i].owner_sqofbuf) != fi ||
                  !st.set->bufs_sqofset[i].owner_sqofbuf);
  if (dirty_full) {
    QO_FUZZ_CHECK(rc == SQOF_WRITEERR);
    check_failure(st.ctx, rc);
    return;
  }
  QO_FUZZ_CHECK(rc == 0);
  if (fi == kDevFull) return;
  if (del) {
    QO_FUZZ_CHECK(!exists(f.name));
    f.disk.clear();
  } else {
    check_disk(st, fi);
  }
}

// A transfer of len bytes at pos of file fi; `single` keeps it inside one
// block.
void transfer(State &st, int fi, Bytes &in, bool writing, bool bulk) {
  File &f = st.files[fi];
  const uint64_t pos = in.byte() % 7 * uint64_t{kBlock} + in.u16() % kBlock;
  uint32_t len;
  if (bulk) {
    len = in.u16() % (3 * kBlock + 1);
    if (in.byte() & 1) {  // a whole block, which is not read first
      len = kBlock;
    }
  } else {
    len = in.byte() % (kBlock - pos % kBlock + 1);
    if (len > kBlock - pos % kBlock) len = kBlock - static_cast<uint32_t>(pos % kBlock);
  }
  const uint64_t start = bulk && (in.byte() & 1) ? pos - pos % kBlock : pos;
  std::vector<uint8_t> buf(len);
  const uint8_t seed = in.byte();
  for (uint32_t i = 0; i < len; ++i) buf[i] = static_cast<uint8_t>(seed + i * 7);
  // Blocks an uncached file moves straight: known to the file and not
  // cached before the call (a block the call brings in comes after them).
  std::vector<uint32_t> straight;
  if (f.flags & SQOF_O_UNCACHED)
    for (uint64_t b = start / kBlock; len && b <= (start + len - 1) / kBlock; ++b)
      if (b < f.nblocks && !st.cache.count({fi, static_cast<uint32_t>(b)}))
        straight.push_back(static_cast<uint32_t>(b));
  f.vf->pos_sqofvfile = start;
  const uint32_t rc =
      sqofvmove(st.ctx, st.set, f.vf, buf.data(), len, writing ? SQOF_TOFILE : SQOF_TOBUF);
  const uint64_t done = f.vf->pos_sqofvfile - start;
  QO_FUZZ_CHECK(done <= len);
  if (rc == 0) QO_FUZZ_CHECK(done == len);
  else check_failure(st.ctx, rc);
  std::vector<uint32_t> order;
  for (uint64_t b = start / kBlock; len && b <= (start + len - 1) / kBlock; ++b)
    order.push_back(static_cast<uint32_t>(b));
  reconcile(st, fi, order);
  // The completed pieces: a failure stops at a block boundary.
  QO_FUZZ_CHECK(done == 0 || done == len || (start + done) % kBlock == 0);
  for (uint64_t i = 0; i < done;) {
    const uint64_t at = start + i;
    const uint32_t b = static_cast<uint32_t>(at / kBlock);
    const uint32_t off = static_cast<uint32_t>(at % kBlock);
    const uint64_t piece = std::min<uint64_t>(done - i, kBlock - off);
    if (std::find(straight.begin(), straight.end(), b) != straight.end()) {
      QO_FUZZ_CHECK(!st.cache.count({fi, b}));
      if (writing) {
        if (f.disk.size() < at + piece) f.disk.resize(at + piece, 0);
        std::memcpy(f.disk.data() + at, buf.data() + i, piece);
      } else {
        for (uint64_t k = 0; k < piece; ++k)
          QO_FUZZ_CHECK(buf[i + k] == (at + k < f.disk.size() ? f.disk[at + k] : 0));
      }
      i += piece;
      continue;
    }
    auto it = st.cache.find({fi, b});
    if (it == st.cache.end()) {
      // Brought in and sent out again within the call (bulk only): the
      // bytes of a read still came from the model's view.
      QO_FUZZ_CHECK(bulk);
      Block blk = fetched(f, b);
      if (writing) {
        std::memcpy(blk.data() + off, buf.data() + i, piece);
        write_disk(f, b, blk);
      } else {
        QO_FUZZ_CHECK(std::memcmp(buf.data() + i, blk.data() + off, piece) == 0);
      }
    } else if (writing) {
      std::memcpy(it->second.data.data() + off, buf.data() + i, piece);
      it->second.dirty = true;
    } else {
      QO_FUZZ_CHECK(std::memcmp(buf.data() + i, it->second.data.data() + off, piece) == 0);
    }
    i += piece;
  }
  check_cache(st);
}

// Flushes file fi, or every file, and checks the disks.
void flush(State &st, int fi, bool all) {
  File &f = st.files[fi];
  bool full_dirty = false;
  for (const auto &[key, c] : st.cache)
    if (c.dirty && key.first == kDevFull && (all || fi == kDevFull)) full_dirty = true;
  const uint32_t rc = sqofbfflush(st.ctx, st.set, all ? nullptr : f.vf);
  if (full_dirty) {
    QO_FUZZ_CHECK(rc == SQOF_WRITEERR);
    check_failure(st.ctx, rc);
  } else {
    QO_FUZZ_CHECK(rc == 0);
  }
  for (auto &[key, c] : st.cache) {
    if (!c.dirty || key.first == kDevFull || (!all && key.first != fi)) continue;
    if (st.files[key.first].flags & SQOF_O_DELETE) continue;
    write_disk(st.files[key.first], key.second, c.data);
    c.dirty = false;
  }
  check_cache(st);
  for (int i = 0; i < kDevFull; ++i)
    if (st.files[i].vf && (all || i == fi)) check_disk(st, i);
}

void op(State &st, uint8_t code, Bytes &in) {
  const int fi = in.byte() % kFiles;
  File &f = st.files[fi];
  if (f.name.empty()) return;  // /dev/full is not in this run
  const int what = code % 10;
  if (!f.vf) {
    uint32_t flags = SQOF_O_CREATE;
    const uint8_t b = in.byte();
    if (b & 1) flags |= SQOF_O_NEW;
    if (b & 2) flags |= SQOF_O_END;
    if ((b & 0x1C) == 0x1C) flags |= SQOF_O_DELETE;
    if (b & 0x20) flags |= SQOF_O_UNCACHED;
    return open_file(st, fi, flags);
  }
  qoxctx *ctx = st.ctx;
  switch (what) {
    case 0:
    case 1:
      return transfer(st, fi, in, what == 1, false);
    case 2:
    case 3:
      // A transfer over several blocks.  The model cannot see a block of
      // the file that is sent out and brought in again within the call; it
      // makes no difference when the file has no dirty blocks (the disk
      // then holds what the cache held) and its block count still tells
      // which blocks the disk supplies.
      if (f.cleared || fi == kDevFull || (f.flags & SQOF_O_DELETE))
        return transfer(st, fi, in, what == 3, false);
      flush(st, fi, false);
      return transfer(st, fi, in, what == 3, true);
    case 4: {  // a block's bytes through a pointer, changed by the caller
      const uint32_t b = in.byte() % 7;
      const uint8_t change = in.byte();
      uint8_t *p = sqofvgptr(ctx, st.set, f.vf, b);
      if (!p) check_failure(ctx, qoxercode(ctx));
      reconcile(st, fi, {b});
      if (p) {
        auto &c = st.cache.at({fi, b});
        QO_FUZZ_CHECK(std::memcmp(p, c.data.data(), kBlock) == 0);
        if (change & 1) {
          p[change] ^= 0x5A;
          c.data[change] ^= 0x5A;
          st.set->last_sqofset->flags_sqofbuf |= SQOFBUF_DIRTY;
          c.dirty = true;
        }
      }
      return check_cache(st);
    }
    case 5:  // flush one file or all
      return flush(st, fi, in.byte() & 1);
    case 6: {  // drop the file's buffers unwritten
      QO_FUZZ_CHECK(sqofbdclear(ctx, st.set, f.vf) == 0);
      for (auto it = st.cache.begin(); it != st.cache.end();)
        it = it->first.first == fi ? st.cache.erase(it) : std::next(it);
      f.nblocks = 0;
      f.cleared = true;
      QO_FUZZ_CHECK(f.vf->nblocks_sqofvfile == 0);
      return check_cache(st);
    }
    case 7: {  // release one buffer unwritten
      sqofbuf *b = &st.set->bufs_sqofset[in.byte() % st.set->nbufs_sqofset];
      if (b->owner_sqofbuf) st.cache.erase({file_of(st, b->owner_sqofbuf), b->block_sqofbuf});
      QO_FUZZ_CHECK(sqofbfree(ctx, st.set, b) == 0);
      QO_FUZZ_CHECK(b->owner_sqofbuf == nullptr);
      return check_cache(st);
    }
    case 8:
      return close_file(st, fi);
    default: {  // refusals
      QO_FUZZ_CHECK(sqofvmove(ctx, st.set, nullptr, nullptr, 0, 0) == SQOF_NULLARG);
      QO_FUZZ_CHECK(sqofvmove(ctx, st.set, f.vf, nullptr, 1, 0) == SQOF_NULLARG);
      QO_FUZZ_CHECK(sqofbdclear(ctx, nullptr, f.vf) == SQOF_NULLARG);
      sqofbuf stray = {};
      QO_FUZZ_CHECK(sqofbfree(ctx, st.set, &stray) == SQOF_NULLARG);
      QO_FUZZ_CHECK(qoxercode(ctx) == SQOF_NULLARG);
      return;
    }
  }
}

}  // namespace

QO_FUZZ_TARGET(block_cache) {
  if (size < 4) return 0;
  qoxctx *ctx = qo::fuzz::fault_context(0);
  qoxerclear(ctx);
  auto &fa = fault_alloc();
  fa.arm(0);
  const long live0 = fa.live;
  const int32_t nbufs = 2 + data[0] % 14;
  const bool direct = data[0] & 0x10;
  const bool faults = data[0] & 0x20;
  const bool devfull = data[0] & 0x40;
  State st{ctx, direct ? sqofdcreate(ctx, nbufs) : sqofcreate(ctx, nbufs), {}, {}};
  QO_FUZZ_CHECK(st.set && st.set->nbufs_sqofset == nbufs);
  for (int i = 0; i < kDevFull; ++i) {
    File &f = st.files[i];
    f.name = temp_dir() + "/f" + std::to_string(i);
    // First contents: up to three blocks and a bit of a pattern.
    const size_t n = data[1 + i] * 61u;
    f.disk.resize(n);
    for (size_t k = 0; k < n; ++k) f.disk[k] = static_cast<uint8_t>(k * 13 + i);
    std::ofstream(f.name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(f.disk.data()), static_cast<std::streamsize>(n));
  }
  if (devfull) st.files[kDevFull].name = "/dev/full";
  Bytes in(data + 4, size - 4);
  for (int steps = 0; in.more() && steps < 200; ++steps) {
    const uint8_t code = in.byte();
    qoxerclear(ctx);
    if (faults && (code & 0x80)) fa.arm(1 + in.byte() % 4);
    op(st, code & 0x7F, in);
    fa.arm(0);
  }
  qoxerclear(ctx);
  for (int i = 0; i < kFiles; ++i)
    if (st.files[i].vf) close_file(st, i);
  QO_FUZZ_CHECK(st.cache.empty());
  QO_FUZZ_CHECK(sqofdestroy(ctx, st.set) == 0);
  for (int i = 0; i < kDevFull; ++i) unlink(st.files[i].name.c_str());
  QO_FUZZ_CHECK(fa.live == live0);
  qoxerclear(ctx);
  return 0;
}

// The file analyser and verifier of a native file pair. The analyser reads
// commands ("VEV> ") that dump the headers, index pages, records, free
// record blocks and raw bytes, verify keys and free lists, find the index
// entries of a record and lock single bytes. The verifier checks silently
// that both names are files, that the header agrees with the records (flags,
// record length, each record's status and, in a fixed-length file, its
// place), that the records are well formed as their version lays them out,
// that the free lists lead only to free record blocks and to deleted records
// of their lengths, that the index is not marked in use, and that every key
// holds one entry for each active record, leaving out only records whose key
// is null, in key order through pages that name their parents; it reports
// only a failure. A data file without index that has no header of its own
// is a flat file (or one from before the version field): nothing to check.
//
// The file is input that may be damaged: every position and length read is
// checked against the file, a tree walk visits each page once and goes no
// deeper than kBtMaxDepth, and a chain walk takes no more steps than the
// file could hold links.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "native/vev_flat.h"

namespace {

using velt::vev::read_at;

// ---- Tool state ----

struct ref {
  i32 seek;
  u16 keys;  // one bit per key number with an entry that points here
};

// A record of the data file as the record walk met it.
struct place {
  i32 pos;
  u8 status;
  u16 len;
  i32 link;
};

bool actv = false;
std::FILE *out = stderr;
std::FILE *dump = stdout;
std::FILE *in = stdin;
vev_file *vf = nullptr;
int last_cmd = 0;
i32 last_num = 0;
int cur_key = 0;
i32 last_dpos = 0;
i32 last_ipos = 0;
int file_selected = 0;
i32 page_size = 256;
i32 page_len = 0;
i32 record_count = 0;
// Version 0 keeps a record's data length at offset 4 of its header, and its
// records run to the file's end (its header's end of data means nothing).
bool v0 = false;

enum cmd : int {
  kDumpHeader = 0,
  kDumpKey = 1,
  kDumpIndex = 2,
  kDumpRecNo = 3,
  kDumpRec = 4,
  kDumpFree = 5,
  kVerifyFree = 6,
  kSetKey = 7,
  kVerifyKey = 8,
  kFindPtrs = 9,
  kHelp = 10,
  kExit = 11,
  kAgain = 12,
  kNext = 13,
  kCountRec = 14,
  kSetPageLen = 15,
  kDumpPage = 16,
  kFileData = 17,
  kFileIndex = 18,
  kLock = 19,
  kUnlock = 20,
  kSetBufSize = 21,
  kCheckRefs = 22,
};

struct parse_row {
  int code;
  const char *name;
  bool number;
};

const parse_row parse_tbl[] = {
    {kDumpHeader, "DUMP HEADER", false},
    {kDumpKey, "DUMP KEY", true},
    {kDumpIndex, "DUMP INDEX @", true},
    {kDumpRecNo, "DUMP REC #", true},
    {kDumpRec, "DUMP REC @", true},
    {kDumpFree, "DUMP FREE", false},
    {kVerifyFree, "VERIFY FREE", false},
    {kVerifyFree, "VERIFY FREELIST", false},
    {kSetKey, "SET KEY #", true},
    {kVerifyKey, "VERIFY KEY #", true},
    {kFindPtrs, "FIND POINTERS", false},
    {kHelp, "HELP", false},
    {kExit, "EXIT", false},
    {kExit, "QUIT", false},
    {kAgain, "AGAIN", false},
    {kNext, "NEXT", false},
    {kCountRec, "COUNT REC", false},
    {kSetPageLen, "SET PAGE LEN", true},
    {kSetBufSize, "SET BUF SIZE", true},
    {kAgain, ";", false},
    {kNext, ".", false},
    {kDumpPage, "DUMP PAGE @", true},
    {kFileData, "SET FILE DATA", false},
    {kFileIndex, "SET FILE INDEX", false},
    {kLock, "LOCK BYTE @", true},
    {kUnlock, "UNLOCK BYTE @", true},
    {kCheckRefs, "CHECK REFS", false},
};

bool remembers(int code) {
  switch (code) {
    case kDumpHeader:
    case kDumpIndex:
    case kDumpRec:
    case kDumpFree:
    case kVerifyFree:
    case kVerifyKey:
    case kFindPtrs:
    case kCountRec:
    case kDumpPage:
    case kCheckRefs:
      return true;
    default:
      return false;
  }
}

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(out, fmt, ap);
  va_end(ap);
}

// The first finding of the verifier: named after its failure.
std::string cause;

// A finding of a walk: written in the interactive mode; the verifier keeps
// the first as the cause of its failure.
void note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (actv) {
    std::vfprintf(out, fmt, ap);
  } else if (cause.empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    cause = text;
  }
  va_end(ap);
}

// A finding that makes the file damaged: noted; false.
bool damage(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
bool damage(const char *fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  note("%s", text);
  return false;
}

// A count or other news of a walk: the interactive mode's alone.
void tell(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void tell(const char *fmt, ...) {
  if (!actv) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(out, fmt, ap);
  va_end(ap);
}

// ---- File access ----

int data_slot() { return vf->slot; }
bt_file *index_file() { return vf->index; }
int index_slot() { return vf->index != nullptr ? vf->index->handle : -1; }

// The slot's file length; its position is kept.
i32 length_of(int slot) {
  const i32 here = velt_seek(slot, 0, 1);
  const i32 end = velt_seek(slot, 0, 2);
  if (here >= 0) velt_seek(slot, here, 0);
  return end;
}

bool chk_seek(int slot, i32 pos) { return pos >= 0 && pos <= length_of(slot); }

// A record header as the file's version lays it out.
void decode(const u8 *b, vev_rec *r) {
  velt::vev::decode_rec(b, r);
  if (v0) r->len = velt::get_u16le(b + 4);
}

// Where the records end.
i32 data_end() { return v0 ? length_of(data_slot()) : vf->hdr.eod; }

// Whether n bytes at pos were read whole.
bool read_full(int slot, i32 pos, void *buf, u32 n) { return pos >= 0 && read_at(slot, pos, buf, n) == kVevOk; }

// Reads up to n bytes at pos; the bytes read (the rest zeroed).
u32 read_some(int slot, i32 pos, u8 *buf, u32 n) {
  std::memset(buf, 0, n);
  if (pos < 0 || velt_seek(slot, pos, 0) != pos) return 0;
  const i32 got = velt_read(slot, buf, static_cast<i32>(n));
  return got > 0 ? static_cast<u32>(got) : 0;
}

// A record's data with room for every segment offset past its end, zeroed
// beyond the data (as keys are built from records).
struct record_buf {
  static constexpr u32 kRoom = 0x10000 + 0x200;
  std::vector<u8> bytes = std::vector<u8>(kRoom);
  u32 used = 0;  // the bytes from here on are zero
};

// ---- Index geometry ----

struct key_geom {
  i32 root;
  u32 K, E;
  int M;
  int segs;
};

bool index_valid() {
  bt_file *f = index_file();
  return f != nullptr && static_cast<i16>(velt::get_u16le(f->hdr + kHdrVersion)) == 1 &&
         velt::bt::key_count(f) <= kBtMaxKeys;
}

int key_total() { return index_valid() ? velt::bt::key_count(index_file()) : 0; }

// The geometry of key k; false when its entry cannot describe a tree.
bool geometry_of(int k, key_geom *g) {
  const u8 *e = velt::bt::key_entry(index_file(), k);
  g->root = velt::bt::get_i32(e + kKeyRoot);
  g->K = velt::get_u16le(e + kKeyLen);
  g->segs = e[kKeySegCnt];
  g->E = g->K + 8;
  g->M = bt_page_capacity(g->K);
  u32 sum = 0;
  bool kinds_ok = true;
  for (int s = 0; s < g->segs && s < kBtMaxSegs; ++s) {
    const u8 *seg = e + kKeySegs + s * kBtSegEntry;
    sum += seg[kSegLen];
    // A binary segment compares as an integer of 1, 2 or 4 bytes.
    if ((seg[kSegType] & kSegKindMask) == kSegBinary && seg[kSegLen] != 1 && seg[kSegLen] != 2 && seg[kSegLen] != 4)
      kinds_ok = false;
  }
  return kinds_ok && g->K >= 1 && g->K <= kBtMaxKeyLen && g->segs >= 1 && g->segs <= kBtMaxSegs && sum == g->K;
}

// The bytes of key k's own segments: a key with duplicates carries the
// segments of another key after its own, and only its own decide whether a
// record's key is null. The longest other key whose segments end key k's
// marks where its own end.
u32 own_len(int k) {
  const u8 *e = velt::bt::key_entry(index_file(), k);
  const int n = e[kKeySegCnt];
  int own = n;
  for (int p = 0; p < key_total(); ++p) {
    if (p == k) continue;
    const u8 *q = velt::bt::key_entry(index_file(), p);
    const int m = q[kKeySegCnt];
    if (m < 1 || m >= n || n - m >= own) continue;
    if (std::memcmp(e + kKeySegs + (n - m) * kBtSegEntry, q + kKeySegs, m * kBtSegEntry) == 0) own = n - m;
  }
  u32 len = 0;
  for (int s = 0; s < own && s < kBtMaxSegs; ++s) len += e[kKeySegs + s * kBtSegEntry + kSegLen];
  return len;
}

// ---- Records ----

// Reads the record at pos: its header and data into rb; a message and
// false when it cannot be read whole.
bool read_record(i32 pos, vev_rec *r, record_buf *rb, const char *hdr_msg, const char *data_msg,
                 const char *trailer_msg) {
  const int slot = data_slot();
  u8 h[kRecHdrLen];
  if (!read_full(slot, pos, h, kRecHdrLen)) {
    note(hdr_msg, pos);
    return false;
  }
  decode(h, r);
  // Zero but for the record: as far as this one or the last one reached
  // (clearing the whole room at every record was most of a verify).
  const u32 len = std::min<u32>(r->len, record_buf::kRoom);
  std::fill(rb->bytes.begin(), rb->bytes.begin() + std::max(rb->used, len), 0);
  rb->used = len;
  if (!read_full(slot, pos + static_cast<i32>(kRecHdrLen), rb->bytes.data(), r->len)) {
    note(data_msg, pos);
    return false;
  }
  u8 t[4];
  if (!read_full(slot, pos + static_cast<i32>(kRecHdrLen) + r->len, t, 4) || velt::get_u32le(t) != r->len) {
    note(trailer_msg, pos);
    return false;
  }
  return true;
}

// The active records (their positions into refs when given, every record
// into all): their count, or -1. Besides the record frames the walk checks
// what the header says of them: a status with no bits but deleted and
// being written, and in a fixed-length file each record on its place of the
// file, active and deleted ones of the header's length, each (deleted ones
// and free space too, which later writes reuse by it) with its place's
// number; in a variable-length file each record numbered by its place in
// file order. A version 0 file's records carry no numbers.
i32 count_rec(std::vector<ref> *refs, std::vector<place> *all = nullptr) {
  brfgethdr(vf);
  const int slot = data_slot();
  const vev_hdr &h = vf->hdr;
  if (index_file() == nullptr && (h.flags & kDatFixed) != 0 && h.rec_len > 0) {
    const i32 n = length_of(slot) / h.rec_len;
    tell("  %d active records; %d deleted records\n", n, 0);
    return n;
  }
  if (velt_seek(slot, kDatHdrLen, 0) != kDatHdrLen) {
    tell("  Empty File\n");
    return 0;
  }
  i32 active = 0, deleted = 0;
  const i32 eod = data_end();
  const bool fixed = (h.flags & kDatFixed) != 0 && h.rec_len > 0;
  const i64 place_len = static_cast<i64>(h.rec_len) + kRecOverhead;
  // A finding past the frames: the verifier stops, the analyser goes on.
  auto bad = [](const char *fmt, i32 pos) {
    note(fmt, pos);
    return !actv;
  };
  i32 order = 0;  // the record's place in file order
  for (i32 pos = kDatHdrLen; pos < eod;) {
    u8 b[kRecHdrLen];
    if (!read_full(slot, pos, b, kRecHdrLen)) {
      note("Incomplete record header at seek position %d\n", pos);
      return -1;
    }
    vev_rec r;
    decode(b, &r);
    if (!velt::vev::status_known(r) && bad("Bad record status at seek position %d\n", pos)) return -1;
    if (!velt::vev::on_its_place(h, pos, r) &&
        bad("Record does not have the file's record length at seek position %d\n", pos))
      return -1;
    if (!v0 && !velt::vev::numbered_by_place(h, pos, r, order) &&
        bad("Record number is not its place's at seek position %d\n", pos))
      return -1;
    ++order;
    if (all != nullptr) all->push_back({pos, r.status, r.len, r.link});
    const i64 next = static_cast<i64>(pos) + kRecOverhead + r.len;
    if (next > eod) {
      note("Bad record length in header at seek position %d\n", pos);
      return -1;
    }
    u8 t[4];
    if (static_cast<i64>(length_of(slot)) < next - 4) {
      note("Can't read record at seek position %d\n", pos);
      return -1;
    }
    if (!read_full(slot, pos + static_cast<i32>(kRecHdrLen) + r.len, t, 4) || velt::get_u32le(t) != r.len) {
      note("Can't read trailer related to header at seek position %d\n", pos);
      return -1;
    }
    if ((r.status & kRecWriting) != 0) {
    } else if ((r.status & kRecDeleted) != 0) {
      ++deleted;
    } else {
      ++active;
      if (refs != nullptr) refs->push_back({pos, 0});
    }
    pos = static_cast<i32>(next);
  }
  // The header's end of data is read from the file: the difference is taken
  // in 64 bits.
  if (fixed && (static_cast<i64>(eod) - kDatHdrLen) % place_len != 0 &&
      bad("Record does not have the file's record length at seek position %d\n", eod))
    return -1;
  tell("  %d active records; %d deleted records\n", active, deleted);
  return active;
}

// Whether the index entry (data seek, key value) of key k is right.
bool chk_key_val(int k, i32 dseek, const u8 *key) {
  if (!chk_seek(data_slot(), dseek) || dseek < kDatHdrLen) {
    note("Invalid data pointer (%d)\n", dseek);
    return false;
  }
  static record_buf rb;
  vev_rec r;
  if (!read_record(dseek, &r, &rb, "Can't read record header at %d\n", "Can't read record at %d\n",
                   "Can't read record trailer at %d\n"))
    return false;
  if ((r.status & kRecDeleted) != 0) {
    note("Index points to a deleted record at %d\n", dseek);
    return false;
  }
  bool ok = true;
  const u8 *e = velt::bt::key_entry(index_file(), k);
  u32 at = 0;
  for (int s = 0; s < e[kKeySegCnt] && s < kBtMaxSegs; ++s) {
    const u8 *seg = e + kKeySegs + s * kBtSegEntry;
    const u32 len = seg[kSegLen];
    if (std::memcmp(key + at, rb.bytes.data() + velt::get_u16le(seg + kSegOffset), len) != 0) {
      note("Index points to wrong record at %d\n", dseek);
      ok = false;
    }
    at += len;
  }
  return ok;
}

// The file's NULL record image from the dictionary, empty for none.
std::vector<u8> null_rec;

// Whether the record at pos has a null key k: its own segments equal to
// those of the NULL record, or all zero without one.
bool null_key(int k, i32 pos) {
  static record_buf rb;
  vev_rec r;
  if (!read_record(pos, &r, &rb, "Can't read record header at %d\n", "Can't read record at %d\n",
                   "Can't read record trailer at %d\n"))
    return false;
  u8 key[kBtMaxKeyLen + 1] = {};
  getlkey(index_file(), k, rb.bytes.data(), kBtWholeRecord, key, false);
  if (null_rec.empty() || null_rec.size() < static_cast<size_t>(r.len)) return ut_is_all(key, 0, own_len(k));
  u8 nk[kBtMaxKeyLen + 1] = {};
  getlkey(index_file(), k, null_rec.data(), kBtWholeRecord, nk, false);
  return std::memcmp(key, nk, own_len(k)) == 0;
}

// ---- Key walks ----

struct walk {
  int k;
  key_geom g;
  std::vector<ref> *refs;
  std::vector<bool> seen;  // pages visited, by page number
  bool failed = false;
  bfid cmp{};            // compares key values of key k
  std::vector<u8> last;  // the last key value met in key order
  bool have_last = false;
};

// The entries of the subtree at seek, whose page names parent as its
// parent (0 for the root), in key order: their number, or -1 in the
// verifying mode once something is wrong.
i32 verify_tree(walk &w, i32 seek, i32 parent, int depth) {
  if (seek == 0) return 0;
  const int slot = index_slot();
  const i64 page_no = (static_cast<i64>(seek) - kBtHdrArea) / kBtPageSize;
  if (!velt::bt::page_seek_ok(seek) || seek > length_of(slot) - kBtPageSize) {
    note("Unable to read page at %d\n", seek);
    w.failed = true;
    return actv ? 0 : -1;
  }
  if (depth > kBtMaxDepth || static_cast<size_t>(page_no) >= w.seen.size() || w.seen[page_no]) {
    note("Page at %d is reached again\n", seek);
    w.failed = true;
    return actv ? 0 : -1;
  }
  w.seen[page_no] = true;
  std::vector<u8> pg(kBtPageSize);
  if (read_some(slot, seek, pg.data(), kBtPageSize) < static_cast<u32>(kBtPageSize)) {
    note("Unable to read page at %d\n", seek);
    w.failed = true;
    if (!actv) return -1;
  }
  int n = velt::bt::count(pg.data());
  if (n >= w.g.M) {
    note("Invalid key count in page %d\n", seek);
    w.failed = true;
    if (!actv) return -1;
    n = w.g.M - 1;
  }
  if (velt::bt::parent(pg.data()) != parent) {
    note("Page at %d names %d as its parent, not %d\n", seek, velt::bt::parent(pg.data()), parent);
    w.failed = true;
    if (!actv) return -1;
  }
  const velt::bt::geom g{w.g.K, w.g.E, w.g.M};
  i32 total = 0;
  for (int i = 0; i <= n; ++i) {
    // The subtree before entry i holds the keys below it.
    const i32 sub = verify_tree(w, velt::bt::down(pg.data(), i, g), seek, depth + 1);
    if (sub < 0) return -1;
    total += sub;
    if (i < n) {
      const i32 dseek = velt::bt::dseek_of(pg.data(), i, g);
      const u8 *key = velt::bt::key_of(pg.data(), i, g);
      if (w.have_last && bkeycmp(&w.cmp, w.last.data(), w.g.segs, key) >= 0) {
        note("Key out of order in page %d, slot %d\n", seek, i);
        w.failed = true;
        if (!actv) return -1;
      }
      std::memcpy(w.last.data(), key, w.g.K);
      w.have_last = true;
      bool right = chk_key_val(w.k, dseek, key);
      if (right && w.refs != nullptr) {
        auto it = std::lower_bound(w.refs->begin(), w.refs->end(), dseek,
                                   [](const ref &r, i32 s) { return static_cast<u32>(r.seek) < static_cast<u32>(s); });
        // An entry must point at an active record, and at each only once.
        if (it == w.refs->end() || it->seek != dseek || (it->keys & (1u << w.k)) != 0) {
          note("Index points again or at no active record at %d\n", dseek);
          right = false;
        } else {
          it->keys = static_cast<u16>(it->keys | (1u << w.k));
        }
      }
      if (!right) {
        w.failed = true;
        if (!actv) return -1;
        note("Invalid key in page %d, slot %d\n", seek, i);
      }
      ++total;
    }
  }
  return total;
}

// The entries of key k, or -1; refs get their flags for k.
i32 verify_key(int k, std::vector<ref> *refs) {
  walk w{k, {}, refs, {}, false, {}, {}, false};
  if (!geometry_of(k, &w.g)) {
    note("  Sorry, bad key number - use DUMP HEADER\n");
    return -1;
  }
  w.cmp.file = index_file();
  w.cmp.key_idx = k;
  w.last.assign(kBtMaxKeyLen + 1, 0);
  const i32 len = length_of(index_slot());
  w.seen.assign(len > kBtHdrArea ? static_cast<size_t>((len - kBtHdrArea) / kBtPageSize) + 1 : 1, false);
  const i32 n = verify_tree(w, w.g.root, 0, 1);
  return w.failed && !actv ? -1 : n;
}

// ---- Verification ----

// The index's in-use marker: a file closed in the middle of a change, which
// every open refuses.
bool index_in_use() { return index_file() != nullptr && index_file()->hdr[kHdrInUse] != 0; }

// The data file header agrees with itself: no flags but fixed length and
// versioned, a record length exactly when the records have a fixed length
// (0 in a variable-length file), and records that begin after the header.
bool header_sound() {
  const vev_hdr &h = vf->hdr;
  switch (velt::vev::header_fault(h, v0)) {
    case velt::vev::hdr_fault::flags:
      return damage("Unknown flags 0x%x in the header\n", h.flags);
    case velt::vev::hdr_fault::length:
      return damage("The header's record length %d does not fit its flags 0x%x\n", h.rec_len, h.flags);
    case velt::vev::hdr_fault::end:
      return damage("The header's end of data %d lies inside the header\n", h.eod);
    case velt::vev::hdr_fault::none:
      break;
  }
  return true;
}

// The free lists as the space layer walks them: every block a record of
// status 2 that names itself, its body inside it; every chained record a
// deleted one of its slot's length; nothing reached twice (so no walk
// loops).
bool verify_free(const std::vector<place> &all) {
  std::vector<bool> reached(all.size(), false);
  auto index_of = [&](i32 pos) -> i64 {
    auto it = std::lower_bound(all.begin(), all.end(), pos, [](const place &p, i32 v) { return p.pos < v; });
    if (it == all.end() || it->pos != pos) return -1;
    const i64 i = it - all.begin();
    if (reached[static_cast<size_t>(i)]) return -1;
    reached[static_cast<size_t>(i)] = true;
    return i;
  };
  for (i32 blk = vf->hdr.free_list; blk != 0;) {
    const i64 b = index_of(blk);
    if (b < 0) return damage("Invalid free block pointer (%010d)\n", blk);
    const place &p = all[static_cast<size_t>(b)];
    u8 body[kFrbBodyLen];
    if (p.status != kRecWriting || p.link != blk || p.len < kFrbBodyLen ||
        !read_full(data_slot(), blk + static_cast<i32>(kRecHdrLen), body, kFrbBodyLen))
      return damage("Invalid free block at %d\n", blk);
    for (int s = 0; s < kFrbSlots; ++s) {
      const u16 len = velt::get_u16le(body + kFrbLens + s * 2);
      for (i32 at = velt::bt::get_i32(body + kFrbHeads + s * 4); at != 0;) {
        const i64 c = index_of(at);
        if (c < 0) return damage("Invalid free chain pointer (%010d)\n", at);
        const place &q = all[static_cast<size_t>(c)];
        if ((q.status & kRecDeleted) == 0 || q.len != len)
          return damage("Record at %d on the free list of length %d is no deleted record of it\n", at, len);
        at = q.link;
      }
    }
    blk = velt::bt::get_i32(body);
  }
  return true;
}

bool index_sound() {
  if (index_in_use()) return damage("The index file is marked in use: a change of it was cut short\n");
  return index_valid() || damage("The index file has no valid header\n");
}

// An empty data file: sound unless its index holds entries (they lead
// nowhere) or is marked in use. An index without a readable header is made
// anew with the data file's header.
bool empty_pair_sound() {
  if (index_file() == nullptr) return true;
  if (index_in_use()) return index_sound();
  if (!index_valid()) return true;
  std::vector<ref> none;
  for (int k = 0; k < key_total(); ++k)
    if (verify_key(k, &none) != 0) return damage("Key %d holds entries for an empty data file\n", k);
  return true;
}

bool verify_file() {
  if (index_file() != nullptr && !index_sound()) return false;
  if (!header_sound()) return false;
  std::vector<ref> refs;
  std::vector<place> all;
  const i32 n = count_rec(&refs, &all);
  if (n < 0) return false;
  // A fixed-length file without its index is counted by its length: nothing
  // of it is walked. The upgrade of an older version builds the free lists
  // anew.
  const bool walked = index_file() != nullptr || (vf->hdr.flags & kDatFixed) == 0;
  if (walked && vf->hdr.version == kDatVersion && !verify_free(all)) return false;
  std::sort(refs.begin(), refs.end(),
            [](const ref &a, const ref &b) { return static_cast<u32>(a.seek) < static_cast<u32>(b.seek); });
  for (int k = 0; k < key_total(); ++k) {
    if (verify_key(k, &refs) < 0) return false;
    // Records without an entry: only those whose key is null.
    for (const ref &r : refs)
      if ((r.keys & (1u << k)) == 0 && !null_key(k, r.seek))
        return damage("  Data record at %d not referenced by key %d\n", r.seek, k);
  }
  return true;
}

// ---- Dumps ----

void dump_ndx_hdr() {
  bt_file *f = index_file();
  if (f == nullptr) {
    say("No index file\n");
    return;
  }
  const u8 *h = f->hdr;
  say("Btree file header\n");
  say("  Version: %d  Page size: %d  Free Page header: %d\n", static_cast<i16>(velt::get_u16le(h + kHdrVersion)),
      velt::get_u16le(h + kHdrPageSize), velt::bt::get_i32(h + kHdrFree));
  say("  Eofseek: %d  Key Count: %d\n", velt::bt::get_i32(h + kHdrEof), h[kHdrKeyCount]);
  for (int k = 0; k < std::min<int>(h[kHdrKeyCount], kBtMaxKeys); ++k) {
    const u8 *e = velt::bt::key_entry(f, k);
    say("    %02d) Key #%d root (%d) length (%d) segments (%d)\n", k, e[kKeyNum], velt::bt::get_i32(e + kKeyRoot),
        velt::get_u16le(e + kKeyLen), e[kKeySegCnt]);
    for (int s = 0; s < e[kKeySegCnt] && s < kBtMaxSegs; ++s) {
      const u8 *seg = e + kKeySegs + s * kBtSegEntry;
      say("           %d) type (%d) poffs (%d) len (%d)\n", s, seg[kSegType], velt::get_u16le(seg + kSegOffset),
          seg[kSegLen]);
    }
  }
}

void dump_data_hdr() {
  brfgethdr(vf);
  const vev_hdr &h = vf->hdr;
  say("VEV File Header\n\n");
  say("  Version: %d\n", h.version);
  say("  Flags: 0x%x (%s", h.flags, (h.flags & kDatFixed) != 0 ? " FIXED LENGTH )\n" : " VARIABLE LENGTH )\n");
  say("  Record length: %d\n", h.rec_len);
  say("  freelist(%d)  eofseek(%d)\n", h.free_list, h.eod);
  dump_ndx_hdr();
}

// Reads one character of an answer; false at "q" or the end of the input.
bool more() {
  say("more...");
  std::fflush(out);
  const int c = std::getc(in);
  if (c != '\n' && c != EOF)
    for (int d = c; d != '\n' && d != EOF;) d = std::getc(in);
  return c != 'q' && c != 'Q' && c != EOF;
}

void dump_ndx_page(i32 n) {
  if (n == 0) return;
  if (index_file() == nullptr || !index_valid() || cur_key < 0 || cur_key >= key_total()) {
    say("  Sorry, bad key number - use DUMP HEADER\n");
    return;
  }
  key_geom kg;
  if (!geometry_of(cur_key, &kg)) {
    say("  Sorry, bad key number - use DUMP HEADER\n");
    return;
  }
  std::vector<u8> pg(kBtPageSize);
  if (read_some(index_slot(), n, pg.data(), kBtPageSize) < static_cast<u32>(kBtPageSize))
    say("Can't read page at %d\n", n);
  const int count = velt::bt::count(pg.data());
  const int shown = std::min(count, kg.M);
  const velt::bt::geom g{kg.K, kg.E, kg.M};
  say("\n------- PAGE_HDR(%d): %08d parent = %08d - %d keys (age %d)\n", cur_key, n, velt::bt::parent(pg.data()), count,
      velt::get_u16le(pg.data() + kPgAge));
  int lines = 1;
  int i = 0;
  for (; i < shown; ++i) {
    say("  %03d: DOWN(%08d) - DSEEK(%08d)\n", i, velt::bt::down(pg.data(), i, g), velt::bt::dseek_of(pg.data(), i, g));
    std::fflush(out);
    ut_hex_dump(dump, velt::bt::key_of(pg.data(), i, g), kg.K);
    std::fflush(dump);
    lines += 3 + static_cast<int>(kg.K / 16);
    if (page_len != 0 && lines >= page_len) {
      if (!more()) {
        ++i;
        break;
      }
      lines = 0;
    }
  }
  say(" Next: DOWN(%08d)\n", velt::bt::down(pg.data(), i, g));
}

void fmt_rec(i32 pos, const vev_rec &r, const u8 *data) {
  say("Seek (%d)\tLen (%d)  Age (%d)\n", pos, r.len, r.age);
  if ((r.status & kRecDeleted) != 0) say("    *** DELETED **** \n\n");
  for (u32 at = 0; at < r.len; at += 16) {
    std::string line(11, ' ');
    char hex[8];
    for (u32 j = 0; j < 16; ++j) {
      if (at + j < r.len) {
        std::snprintf(hex, sizeof hex, "%02x ", data[at + j]);
        line += hex;
      } else {
        line += "   ";
      }
    }
    line += " |";
    for (u32 j = 0; j < 16; ++j) {
      const u8 c = at + j < r.len ? data[at + j] : ' ';
      line += c >= 0x20 && c <= 0x7D ? static_cast<char>(c) : '.';
    }
    line += "|\n";
    say("%s", line.c_str());
  }
}

void dump_frb(i32 pos, const vev_rec &r, const u8 *body) {
  say("FREE_BLOCK ( seek = %d, len = %d, next = %d )\n", pos, r.len, velt::bt::get_i32(body));
  for (int s = 0; s < kFrbSlots; ++s)
    say("    (%02d) len = %d, seek = %08d\n", s, velt::get_u16le(body + kFrbLens + s * 2),
        velt::bt::get_i32(body + kFrbHeads + s * 4));
}

void dump_rec(i32 pos) {
  const int slot = data_slot();
  u8 h[kRecHdrLen];
  if (!read_full(slot, pos, h, kRecHdrLen)) {
    say("can't read record header at %d\n", pos);
    return;
  }
  vev_rec r;
  decode(h, &r);
  std::vector<u8> data(std::max<u32>(r.len, kFrbBodyLen));
  if (!read_full(slot, pos + static_cast<i32>(kRecHdrLen), data.data(), r.len)) {
    say("can't read record at %d\n", pos);
    return;
  }
  u8 t[4];
  if (!read_full(slot, pos + static_cast<i32>(kRecHdrLen) + r.len, t, 4)) {
    say("can't read trailer at %d\n", pos);
    return;
  }
  if ((r.status & kRecWriting) != 0 && r.len >= kFrbBodyLen)
    dump_frb(pos, r, data.data());
  else
    fmt_rec(pos, r, data.data());
}

// The records one chain of the free lists links, from pos: their number.
int dump_free_chain(i32 pos, bool listing) {
  const int slot = data_slot();
  const i32 len = length_of(slot);
  int n = 0;
  // Each record of a chain takes at least 16 bytes of the file.
  for (i64 steps = len / kRecOverhead + 1; pos != 0 && steps > 0; --steps) {
    if (listing) say("\ndseek = %d ", pos);
    if (pos < kDatHdrLen || pos > len) {
      say("Invalid free chain pointer (%010d)\n", pos);
      return n;
    }
    u8 h[kRecHdrLen];
    if (!read_full(slot, pos, h, kRecHdrLen)) {
      say("Can't read a record header at dseek %d\n", pos);
      return n;
    }
    vev_rec r;
    decode(h, &r);
    ++n;
    if (r.status == 0) say("Found active record in freelist at dseek %d\n", pos);
    pos = r.link;
  }
  if (pos != 0) say("Invalid free chain pointer (%010d)\n", pos);
  return n;
}

void dump_free(bool listing) {
  brfgethdr(vf);
  const int slot = data_slot();
  const i32 len = length_of(slot);
  i32 frb = vf->hdr.free_list;
  for (i64 steps = len / static_cast<i32>(kFrbBodyLen + kRecOverhead) + 1; frb != 0 && steps > 0; --steps) {
    if (frb < kDatHdrLen || frb > len) {
      say("Invalid free block pointer (%010d)\n", frb);
      return;
    }
    u8 body[kFrbBodyLen] = {};
    if (!read_full(slot, frb + static_cast<i32>(kRecHdrLen), body, kFrbBodyLen)) say("Can't read frb at %010d\n", frb);
    const i32 next = velt::bt::get_i32(body);
    say("This FRB is at %010d, next one at %010d\n", frb, next);
    say("\t ## - Length Seek\n");
    for (int s = 0; s < kFrbSlots; ++s) {
      const u16 l = velt::get_u16le(body + kFrbLens + s * 2);
      if (l == 0) continue;
      const i32 head = velt::bt::get_i32(body + kFrbHeads + s * 4);
      say("\t %02d - %06d %010d ", s, l, head);
      if (!chk_seek(slot, head)) say("Invalid free seek value\n");
      say("%d entries\n", dump_free_chain(head, listing));
    }
    frb = next;
  }
  if (frb != 0) say("Invalid free block pointer (%010d)\n", frb);
}

void find_ptr_in_key(int k, const key_geom &kg, i32 seek, std::vector<bool> &seen, int depth) {
  if (seek == 0) return;
  const int slot = index_slot();
  const i64 page_no = (static_cast<i64>(seek) - kBtHdrArea) / kBtPageSize;
  if (!velt::bt::page_seek_ok(seek) || depth > kBtMaxDepth || static_cast<size_t>(page_no) >= seen.size() ||
      seen[page_no]) {
    say("Unable to read page at %d\n", seek);
    return;
  }
  seen[page_no] = true;
  std::vector<u8> pg(kBtPageSize);
  if (read_some(slot, seek, pg.data(), kBtPageSize) < static_cast<u32>(kBtPageSize))
    say("Unable to read page at %d\n", seek);
  const int n = std::min(velt::bt::count(pg.data()), kg.M - 1);
  const velt::bt::geom g{kg.K, kg.E, kg.M};
  for (int i = 0; i <= n; ++i) {
    if (i < n && velt::bt::dseek_of(pg.data(), i, g) == last_dpos)
      say("Dseek found in key %d page %d slot %d\n", k, seek, i);
    find_ptr_in_key(k, kg, velt::bt::down(pg.data(), i, g), seen, depth + 1);
  }
}

void find_ptrs() {
  for (int k = 0; k < key_total(); ++k) {
    key_geom kg;
    if (!geometry_of(k, &kg)) continue;
    const i32 len = length_of(index_slot());
    std::vector<bool> seen(len > kBtHdrArea ? static_cast<size_t>((len - kBtHdrArea) / kBtPageSize) + 1 : 1);
    find_ptr_in_key(k, kg, kg.root, seen, 1);
  }
}

void dump_raw(i32 n) {
  const int slot = file_selected == 0 ? data_slot() : index_slot();
  (file_selected == 0 ? last_dpos : last_ipos) = n;
  if (slot < 0) {
    say("No index file\n");
    return;
  }
  u8 buf[256];
  if (read_some(slot, n, buf, sizeof buf) < sizeof buf) say("Can't read %d bytes at %d\n", 256, n);
  say("Dump of %d bytes at %d\n", 256, n);
  std::fflush(out);
  ut_hex_dump(dump, buf, sizeof buf);
  std::fflush(dump);
}

void lock_byte(i32 n, bool lock) {
  const int slot = file_selected == 0 ? data_slot() : index_slot();
  (file_selected == 0 ? last_dpos : last_ipos) = n;
  if (slot >= 0 && n >= 0 && velt_seek(slot, n, 0) == n && bt_share(slot, false, lock, kLockAnalyser))
    say(lock ? "Byte %d locked\n" : "Byte %d unlocked\n", n);
  else
    say("** LOCK REQUEST FAILED **\n");
}

void verify_all(std::vector<ref> *refs, i32 n) {
  for (int k = 0; k < key_total(); ++k) {
    say("Verifying key #%d - ", k);
    const i32 c = verify_key(k, refs);
    say("%d key values\n", c);
    if (c != n) say("  Invalid key count on key %d\n", k);
  }
}

void check_refs() {
  record_count = count_rec(nullptr);
  std::vector<ref> refs;
  refs.reserve(static_cast<size_t>(std::max(record_count, 0)) + 1);
  count_rec(&refs);
  std::sort(refs.begin(), refs.end(),
            [](const ref &a, const ref &b) { return static_cast<u32>(a.seek) < static_cast<u32>(b.seek); });
  verify_all(&refs, record_count);
  for (int k = 0; k < key_total(); ++k)
    for (const ref &r : refs)
      if ((r.keys & (1u << k)) == 0) say("  Data record at %d not referenced by key %d\n", r.seek, k);
}

// The verifier's failure, and its cause when it has one.
void failed(const char *path) {
  say("%s failed verification\n", path);
  size_t from = cause.find_first_not_of(' ');
  if (from == std::string::npos) return;
  std::string text = cause.substr(from);
  if (text.back() != '\n') text += '\n';
  say("  %s", text.c_str());
}

// ---- Commands ----

// Reads lines until one names a command: its row, or null at the end of
// the input.
const parse_row *get_verb(i32 *number) {
  for (;;) {
    say("VEV> ");
    std::fflush(out);
    char line[1024];
    if (std::fgets(line, sizeof line, in) == nullptr) return nullptr;
    if (std::strchr(line, '\n') == nullptr)
      for (int c = 0; c != '\n' && c != EOF;) c = std::getc(in);
    for (char *p = line; *p != 0; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    const char *s = line;
    while (*s == ' ' || *s == '\t') ++s;
    for (const parse_row &row : parse_tbl) {
      const size_t n = std::strlen(row.name);
      if (std::strncmp(s, row.name, n) != 0) continue;
      *number = 0;
      if (row.number) {
        const char *v = s + n;
        while (*v == ' ' || *v == '\t') ++v;
        *number = std::strncmp(v, "ALL", 3) == 0 ? -1 : static_cast<i32>(std::strtol(v, nullptr, 10));
      }
      return &row;
    }
    say("huh?\a\n");
  }
}

void run(int code, i32 n) {
  switch (code) {
    case kDumpHeader:
      dump_data_hdr();
      break;
    case kDumpIndex:
      last_ipos = n;
      dump_ndx_page(n);
      break;
    case kDumpRec:
      last_dpos = n;
      dump_rec(n);
      break;
    case kDumpFree:
      dump_free(true);
      break;
    case kVerifyFree:
      dump_free(false);
      break;
    case kSetKey:
      cur_key = n;
      break;
    case kVerifyKey:
      if (n == -1) {
        const i32 count = count_rec(nullptr);
        say("Looking for %d key values\n", count);
        verify_all(nullptr, count);
      } else if (n >= 0 && n < key_total()) {
        say("  Total number of key values:  %d\n", verify_key(n, nullptr));
      } else {
        say("  Sorry, bad key number - use DUMP HEADER\n");
      }
      break;
    case kFindPtrs:
      find_ptrs();
      break;
    case kHelp:
      // DUMP KEY and DUMP REC # are taken but do nothing: not offered.
      for (const parse_row &row : parse_tbl)
        if (row.code != kDumpKey && row.code != kDumpRecNo) say("    %s %s\n", row.name, row.number ? "<n>" : " ");
      break;
    case kCountRec:
      count_rec(nullptr);
      break;
    case kSetPageLen:
      page_len = n;
      break;
    case kSetBufSize:
      page_size = n;
      break;
    case kDumpPage:
      dump_raw(n);
      break;
    case kFileData:
      file_selected = 0;
      break;
    case kFileIndex:
      file_selected = 1;
      break;
    case kLock:
    case kUnlock:
      lock_byte(n, code == kLock);
      break;
    case kCheckRefs:
      check_refs();
      break;
    default:  // DUMP KEY, DUMP REC #: accepted
      break;
  }
}

// Reads and runs one command: false after EXIT, QUIT or the end of input.
bool do_cmd() {
  i32 n = 0;
  const parse_row *row = get_verb(&n);
  if (row == nullptr || row->code == kExit) return false;
  int code = row->code;
  if (code == kAgain) {
    code = last_cmd;
    n = last_num;
  } else if (code == kNext) {
    if (last_cmd == kDumpRec && (vf->hdr.flags & kDatFixed) != 0) {
      code = kDumpRec;
      n = last_dpos + kRecOverhead + vf->hdr.rec_len;
    } else if (last_cmd == kDumpPage) {
      code = kDumpPage;
      n = (file_selected == 0 ? last_dpos : last_ipos) + page_size;
    } else {
      std::fflush(out);
      velt::sys_err("BRFANAL", __LINE__, "do_cmd() unexpected case in switch()");
      return true;
    }
  }
  if (remembers(code)) {
    last_cmd = code;
    last_num = n;
  }
  run(code, n);
  return true;
}

bool command_loop() {
  while (do_cmd()) {
  }
  return true;
}

}  // namespace

int analyze(const char *path, bool interactive, bool any) {
  actv = interactive;
  cause.clear();
  char *base = vev_strip_ext(path);
  if (base == nullptr) {
    say("Error:  Missing file name\n");
    return 0;
  }
  // Something other than a file in place of either file is damage.
  const std::string name(base);
  if (!interactive) {
    for (const char *ext : {".dat", ".key"}) {
      const std::string file = name + ext;
      if (vev_plain_or_missing(file.c_str())) continue;
      mm_free(base);
      struct stat sb {};
      const bool dir = stat(file.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
      damage(dir ? "%s is a directory\n" : "%s is not a plain file\n", file.c_str());
      failed(path);
      return 0;
    }
  }
  int st = kVevOk;
  vf = brfopen(&st, base, 0, 0, false);
  // The data file alone when there is no index; an index that is there but
  // cannot be opened leaves the pair unverified.
  const bool index_refused = vf == nullptr && st != kBtNoFile;
  if (index_refused && !interactive) damage("The index file %s.key cannot be opened (status %d)\n", base, st);
  if (vf == nullptr) vf = brfopen(&st, base, kBrfNoIndex, 0, false);
  mm_free(base);
  if (vf == nullptr) {
    if (st == kVevNoFile)
      say("%s:  File could not be opened(the file does not exist)\n", path);
    else
      say("%s:  File could not be opened(status %d), check file ownerships\n", path, st);
    return 0;
  }
  null_rec.clear();
  if (velt::vev_null_rec_point != nullptr) {
    std::vector<u8> img(0x10000);
    u32 n = 0;
    if (velt::vev_null_rec_point(path, img.data(), static_cast<u32>(img.size()), &n))
      null_rec.assign(img.begin(), img.begin() + n);
  }
  int result = 1;
  // A data file of no bytes is empty; one shorter than the header's fields
  // is a file cut short.
  const i32 size = length_of(data_slot());
  const bool headed = size >= static_cast<i32>(kDatHdrFields);
  const bool cut = size > 0 && !headed;
  if (cut && !interactive) damage("The header is cut short: the file holds %d bytes\n", size);
  const u16 version = vf->hdr.version;
  v0 = headed && version == 0;
  // The analyser's commands run on a file of the current format; on any
  // other (flat, empty, old, cut short, of a later version) it ends after
  // its message, unless asked to run them on whatever the file holds. The
  // program ends with 0 after EXIT, QUIT or the end of the input.
  const bool flat = index_file() == nullptr && !index_refused && vev_flat_data(name.c_str(), vf);
  if (interactive && (flat || !headed || version != kDatVersion)) {
    if (flat)
      say("%s:  File has no header of its own (a flat file)\n", path);
    else if (cut)
      say("%s failed verification\n", path);
    else if (!headed)
      say("%s:  File is empty\n", path);
    else if (version > 2)
      say("%s:  Invalid internal file format\n", path);
    else
      say("%s:  Internal file format needs to be upgraded\n", path);
    result = cut || (headed && version > 2) ? 0 : 1;
    if (any) {
      command_loop();
      result = 0;
    }
  } else if (flat) {
    // Nothing of a flat file can be checked.
  } else if (headed && version > 2) {
    say("%s:  Invalid internal file format\n", path);
    result = 0;
  } else if (interactive) {
    command_loop();
    result = 0;
  } else if (index_refused || cut || !(headed ? verify_file() : empty_pair_sound())) {
    failed(path);
    result = 0;
  }
  brfclose(vf);
  vf = nullptr;
  v0 = false;
  return result;
}

int brfanal(const char *path, bool interactive, bool any) {
  out = velt::anal_output != nullptr ? velt::anal_output : stderr;
  dump = velt::anal_dump != nullptr ? velt::anal_dump : stdout;
  in = velt::anal_input != nullptr ? velt::anal_input : stdin;
  brfinit();
  const int r = analyze(path, interactive, any);
  std::fflush(out);
  std::fflush(dump);
  return r;
}

void velt::vev_tools_bind() {
  velt::brfanal_point = [](const char *file, int mode, int, int) { return brfanal(file, mode != 0, mode == 2); };
  velt::vev2flat_point = vev2flat;
  velt::flat2vev_point = flat2vev;
}

// The data file of a native file pair: opening and closing the pair, the
// header, record numbers and the walk to a record, record space with its
// free record blocks, the upgrade of versions 0 and 1, and the repair of
// what a stopped writer left.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/mark.h"
#include "core/mm.h"
#include "core/ss_path.h"
#include "native/brf.h"

using namespace velt::vev;

u32 vev_preload_max = UINT32_MAX;

namespace velt::vev {

void decode_rec(const u8 *p, vev_rec *r) {
  r->status = p[0];
  r->age = p[1];
  r->len = get_u16le(p + 2);
  r->link = static_cast<i32>(get_u32le(p + 4));
  r->number = static_cast<i32>(get_u32le(p + 8));
}

void encode_rec(const vev_rec &r, u8 *p) {
  p[0] = r.status;
  p[1] = r.age;
  put_u16le(p + 2, r.len);
  put_u32le(p + 4, static_cast<u32>(r.link));
  put_u32le(p + 8, static_cast<u32>(r.number));
}

void decode_hdr(const u8 *p, vev_hdr *h) {
  h->flags = get_u16le(p);
  h->version = get_u16le(p + 2);
  h->rec_len = static_cast<i32>(get_u32le(p + 4));
  h->free_list = static_cast<i32>(get_u32le(p + 8));
  h->eod = static_cast<i32>(get_u32le(p + 12));
}

void encode_hdr(const vev_hdr &h, u8 *p) {
  put_u16le(p, h.flags);
  put_u16le(p + 2, h.version);
  put_u32le(p + 4, static_cast<u32>(h.rec_len));
  put_u32le(p + 8, static_cast<u32>(h.free_list));
  put_u32le(p + 12, static_cast<u32>(h.eod));
}

void record_errno(const char *path, int err) {
  char text[kVevPathMax + 200];
  std::snprintf(text, sizeof text, "%s - %s", path, std::strerror(err));
  velt::bt::record_sys_err(text);
}

bool disk_full(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

int write_failure(int slot, int err, int status) {
  if (disk_full(err)) return kVevDiskFull;
  if (status == kVevSysErr) record_errno(vev_handle_nam(slot), err);
  return status;
}

int read_at(int slot, i32 pos, void *buf, u32 n) {
  if (pos < 0 || velt_seek(slot, pos, 0) != pos) return kVevSeek;
  if (n == 0) return kVevOk;
  // Through the file's mapping, else by a read: the same bytes.
  i32 got = vev_map_read(slot, pos, buf, static_cast<i32>(n));
  if (got < 0) got = velt_read(slot, buf, static_cast<i32>(n));
  return got == static_cast<i32>(n) ? kVevOk : kVevShort;
}

int write_at(int slot, i32 pos, const void *buf, u32 n, int short_status) {
  if (pos < 0 || velt_seek(slot, pos, 0) != pos) return kVevSeek;
  if (n == 0) return kVevOk;
  errno = 0;
  if (velt_write(slot, buf, static_cast<i32>(n)) == static_cast<i32>(n)) return kVevOk;
  return write_failure(slot, errno != 0 ? errno : ENOSPC, short_status);
}

int damaged(int slot, i32 pos, const char *what) {
  char text[kVevPathMax + 80];
  std::snprintf(text, sizeof text, "%s - %s damaged at %d", vev_handle_nam(slot), what, pos);
  velt::bt::record_sys_err(text);
  return kBtDamaged;
}

}  // namespace velt::vev

namespace {

int hdr_status(vev_access *a, int st) { return fail(a, st); }

work_buf g_append;  // a new record's header, data and trailer

// The header's fields alone: the rest of its area stays as the full write
// of brfputhdr left it (zeros).
int put_hdr_fields(vev_file *file) {
  if (file->flat) return kVevOk;
  u8 h[kDatHdrFields];
  encode_hdr(file->hdr, h);
  return write_at(file->slot, 0, h, kDatHdrFields, kVevSysErr);
}

// A free record block's body in memory.
struct frb {
  i32 next;
  i32 head[kFrbSlots];
  u16 len[kFrbSlots];
};

void decode_frb(const u8 *p, frb *f) {
  f->next = static_cast<i32>(velt::get_u32le(p));
  for (int i = 0; i < kFrbSlots; ++i) {
    f->head[i] = static_cast<i32>(velt::get_u32le(p + kFrbHeads + 4 * i));
    f->len[i] = velt::get_u16le(p + kFrbLens + 2 * i);
  }
}

void encode_frb(const frb &f, u8 *p) {
  velt::put_u32le(p, static_cast<u32>(f.next));
  for (int i = 0; i < kFrbSlots; ++i) {
    velt::put_u32le(p + kFrbHeads + 4 * i, static_cast<u32>(f.head[i]));
    velt::put_u16le(p + kFrbLens + 2 * i, f.len[i]);
  }
}

int read_frb(int slot, i32 blk, frb *f) {
  u8 body[kFrbBodyLen];
  int st = read_at(slot, blk + static_cast<i32>(kRecHdrLen), body, kFrbBodyLen);
  if (st == kVevOk) decode_frb(body, f);
  return st;
}

int write_frb(int slot, i32 blk, const frb &f) {
  u8 body[kFrbBodyLen];
  encode_frb(f, body);
  return write_at(slot, blk + static_cast<i32>(kRecHdrLen), body, kFrbBodyLen, kVevShortWrite);
}

int read_rec(int slot, i32 pos, vev_rec *r) {
  u8 h[kRecHdrLen];
  int st = read_at(slot, pos, h, kRecHdrLen);
  if (st == kVevOk) decode_rec(h, r);
  return st;
}

int write_rec(int slot, i32 pos, const vev_rec &r, int short_status) {
  u8 h[kRecHdrLen];
  encode_rec(r, h);
  return write_at(slot, pos, h, kRecHdrLen, short_status);
}

// A record's header and data (given bytes of it, zeros up to its length)
// and, for appended space, its trailer, in one write.
int write_whole(int slot, i32 pos, const vev_rec &r, const u8 *data, u32 given, bool trailer) {
  const u32 len = r.len;
  u8 *w = g_append.get(kRecOverhead + len);
  if (w == nullptr) return kVevNoMemory;
  encode_rec(r, w);
  const u32 n = given < len ? given : len;
  if (n != 0) std::memcpy(w + kRecHdrLen, data, n);
  std::memset(w + kRecHdrLen + n, 0, len - n);
  velt::put_u32le(w + kRecHdrLen + len, len);
  return write_at(slot, pos, w, kRecHdrLen + len + (trailer ? 4 : 0), trailer ? kVevSysErr : kVevShortWrite);
}

// A block position that can hold a free record block inside the data.
bool block_pos_ok(const vev_file *f, i32 blk) {
  return blk >= kDatHdrLen && static_cast<i64>(blk) + kRecOverhead + kFrbBodyLen <= f->hdr.eod;
}

// Whether the free list's link blk leads to a free record block: status 2
// and nothing else, its own position in its link, and its body inside the
// data. A body is only ever written where this holds, so a damaged link
// never lets a block body land on a record.
int check_block(const vev_file *f, i32 blk) {
  const int slot = f->slot;
  if (!block_pos_ok(f, blk)) return damaged(slot, blk);
  vev_rec r;
  if (read_rec(slot, blk, &r) != kVevOk) return damaged(slot, blk);
  if (r.status != kRecWriting || r.link != blk || r.len < kFrbBodyLen ||
      static_cast<i64>(blk) + kRecOverhead + r.len > f->hdr.eod)
    return damaged(slot, blk);
  return kVevOk;
}

// The most free record blocks a chain can have: a longer walk is a loop.
i32 block_limit(const vev_file *f) { return f->hdr.eod / static_cast<i32>(kFrbBodyLen + kRecOverhead) + 1; }

// The data length of a new free record block.
u16 frb_len(const vev_file *f) {
  const i32 r = f->rec_len;
  if (r <= 0 || r >= static_cast<i32>(kFrbBodyLen)) return r <= 0 ? kFrbBodyLen : static_cast<u16>(r);
  const i32 place = r + kRecOverhead;
  const i32 k = (static_cast<i32>(kFrbBodyLen) - r + place - 1) / place;
  return static_cast<u16>(r + k * place);
}

int map_open_errno(int err, const char *path) {
  switch (err) {
    case ENOENT:
      return kVevNoFile;
    case EAGAIN:
      return kVevBusy;
    case EACCES:
      return kVevDenied;
    case ENFILE:
    case EMFILE:
      return kVevTooManyFiles;
    case ENOSPC:
    case EDQUOT:
      return kVevDiskFull;
    default:
      record_errno(path, err);
      return kVevSysErr;
  }
}

}  // namespace

void brfinit() {
  const char *max = std::getenv("VELT_PRELOAD_MAX");
  vev_preload_max = max != nullptr && *max != 0 ? static_cast<u32>(std::strtoul(max, nullptr, 10)) : UINT32_MAX;
  suppress_verify_eof = std::getenv("VELT_VERIFY_EOF") == nullptr;
  const char *sync = std::getenv("VELT_SYNC");
  vev_sync = sync != nullptr && *sync != 0 && std::strcmp(sync, "0") != 0;
  binit();
}

void brfinithdr(vev_hdr *hdr, i32 rec_len) {
  hdr->flags = static_cast<u16>(kDatVersioned | (rec_len > 0 ? kDatFixed : 0));
  hdr->version = kDatVersion;
  hdr->rec_len = rec_len;
  hdr->free_list = 0;
  hdr->eod = kDatHdrLen;
}

vev_file *brfopen(int *status, const char *path, int options, i32 rec_len, bool hdr_lock) {
  char name[kVevPathMax + 8];
  if (std::strlen(path) + 5 > static_cast<size_t>(kVevPathMax)) {
    *status = kVevSysErr;
    record_errno(path, ENAMETOOLONG);
    return nullptr;
  }
  bt_file *index = nullptr;
  bool new_index = false;
  if ((options & kBrfNoIndex) == 0) {
    std::snprintf(name, sizeof name, "%s.key", path);
    int st;
    index = bopen(&st, name, options & kBtCreate);
    if (index == nullptr) {
      *status = st;
      return nullptr;
    }
    new_index = st == kBtNoFile;
  }
  auto *f = static_cast<vev_file *>(MM_ALLOC(mm_generic_pool(), sizeof(vev_file)));
  if (f == nullptr) {
    if (index != nullptr) bclose(index);
    *status = kVevNoMemory;
    return nullptr;
  }
  std::memset(f, 0, sizeof *f);
  f->slot = -1;
  f->jnl_slot = -1;
  f->rec_len = rec_len;
  f->flat = rec_len > 0 && index == nullptr;
  brfinithdr(&f->hdr, rec_len);
  std::snprintf(name, sizeof name, "%s.dat", path);
  *status = kVevOk;
  int slot = velt_open(name, kVevRdWr);
  if (slot < 0 && errno == ENOENT && (options & kBrfCreate) != 0 && (index == nullptr || new_index)) {
    // Of processes creating the pair at once, one creates the data file;
    // the others open the file it made and are told it existed.
    *status = kVevNoFile;
    slot = velt_open(name, kVevRdWr | kVevCreate | kVevExcl);
    if (slot < 0 && errno == EEXIST) {
      *status = kVevOk;
      slot = velt_open(name, kVevRdWr);
    }
  }
  if (slot < 0) {
    *status = map_open_errno(errno, name);
    if (index != nullptr) bclose(index);
    mm_free(f);
    return nullptr;
  }
  lock_hdr(slot);
  (void)hdr_lock;
  // Other processes see this open (a rebuild of the index waits for none).
  vev_open_mark(slot);
  f->slot = slot;
  f->index = index;
  brfgethdr(f);
  // A data file made here begins a new pair: a journal beside it is one a
  // removed pair left (its data file's identity may be the new one's, as a
  // file system gives a removed file's inode number again).
  if (*status == kVevNoFile) {
    char jnl[kVevPathMax + 8];
    vev_jnl_name(path, jnl, sizeof jnl);
    vev_remove(jnl);
  }
  // A change a writer left part way goes back before anything is read.
  if (!f->flat) vev_jnl_open(f, path);
  return f;
}

void brfrunend(vev_file *file) {
  if (file == nullptr) return;
  bt_run_end(file->index);
  if (!file->run_held) return;
  file->run_held = false;
  if (velt_seek(file->slot, 0, 0) == 0) bt_share(file->slot, false, false, kLockDataHdr);
}

void brfrunhold(vev_file *file, bool on) {
  if (file == nullptr) return;
  file->run_hold = on;
  // Nobody else writes the pair either: its writes inside the files go
  // into their mappings.
  vev_put_mapped(file->slot, on);
  bt_run_hold(file->index, on);
  if (!on) brfrunend(file);
}

void brfclose(vev_file *file) {
  if (file == nullptr || file->access_cnt != 0) return;
  brfrunend(file);
  vev_jnl_close(file);
  if (file->index != nullptr) bclose(file->index);
  if (file->slot >= 0) velt_close(file->slot);
  file->slot = -1;
  for (u8 *&k : file->null_key) {
    if (k != nullptr) mm_free(k);
    k = nullptr;
  }
  mm_free(file);
}

int brfgethdr(vev_file *file) {
  if (file->flat) return kVevOk;
  u8 h[kDatHdrFields];
  if (read_at(file->slot, 0, h, kDatHdrFields) != kVevOk) {
    brfinithdr(&file->hdr, file->rec_len);
    file->hdr.version = kDatNoHeader;
    return kVevShort;
  }
  decode_hdr(h, &file->hdr);
  if ((file->hdr.flags & kDatVersioned) == 0) file->hdr.version = 0;
  return kVevOk;
}

int brfputhdr(vev_file *file) {
  if (file->flat) return kVevOk;
  u8 h[kDatHdrLen] = {};
  encode_hdr(file->hdr, h);
  return write_at(file->slot, 0, h, kDatHdrLen, kVevSysErr);
}

i32 brfrcdcnt(vev_access *a) {
  vev_file *f = a->file;
  const int slot = f->slot;
  if (f->flat) {
    const i32 size = velt_seek(slot, 0, 2);
    if (size < 0) {
      fail(a, kVevSeek);
      return -1;
    }
    const i32 count = size / f->rec_len;
    f->hdr.eod = count * f->rec_len;
    verify_eof(slot, f->hdr.eod);
    return count;
  }
  verify_eof(slot, f->hdr.eod);
  if (f->rec_len > 0) return f->hdr.eod < kDatHdrLen ? 0 : (f->hdr.eod - kDatHdrLen) / (f->rec_len + kRecOverhead);
  if (f->hdr.eod < kDatHdrLen + 4) return 0;
  u8 t[4];
  int st = read_at(slot, f->hdr.eod - 4, t, 4);
  if (st != kVevOk) return fail(a, st), -1;
  if (velt::get_u32le(t) > 0xFFFF) return fail(a, kVevShort), -1;
  const i32 last = f->hdr.eod - kRecOverhead - static_cast<i32>(velt::get_u32le(t));
  vev_rec r;
  if (last < kDatHdrLen) return fail(a, kVevShort), -1;
  st = read_rec(slot, last, &r);
  if (st != kVevOk) return fail(a, st), -1;
  return r.number + 1;
}

namespace {

// The records of the file (of version 2, with a header) whose status is
// status, counted in file order; -1 when the file cannot be read to its end.
i64 count_status(vev_file *f, u8 status) {
  i64 n = 0;
  for (i64 pos = kDatHdrLen; pos < f->hdr.eod;) {
    vev_rec r;
    if (pos + kRecOverhead > f->hdr.eod || read_rec(f->slot, static_cast<i32>(pos), &r) != kVevOk) return -1;
    if (r.status == status) ++n;
    pos += kRecOverhead + r.len;
  }
  return n;
}

}  // namespace

i64 vev_live(vev_file *f) {
  if (f->flat) {
    const i32 size = velt_seek(f->slot, 0, 2);
    return size < 0 || f->rec_len <= 0 ? -1 : size / f->rec_len;
  }
  // No header: nothing written yet; an earlier format: not counted here.
  if (f->hdr.version == kDatNoHeader) return 0;
  if (f->hdr.version != kDatVersion) return -1;
  // Deleted records, free record blocks and copies not yet committed are
  // no records of the file.
  return count_status(f, 0);
}

i64 vev_deleted(vev_file *f) {
  if (f->flat || f->hdr.version == kDatNoHeader) return 0;
  if (f->hdr.version != kDatVersion) return -1;
  return count_status(f, kRecDeleted);
}

i64 brflive(const char *path) {
  int st = kVevOk;
  vev_file *f = brfopen(&st, path, kBrfNoIndex, 0, false);
  if (f == nullptr) return -1;
  const i64 n = vev_live(f);
  brfclose(f);
  return n;
}

namespace {

// Whether the data file's end of data lies past the one held: another
// process may have added records since the header was last read. The held
// header is current while this process holds the data header lock, and
// stays as it is when the file's cannot be read.
bool end_moved_on(vev_file *f) {
  if (f->flat || get_lock(f->slot, 0) != nullptr) return false;
  u8 h[kDatHdrFields];
  if (read_at(f->slot, 0, h, kDatHdrFields) != kVevOk) return false;
  vev_hdr now;
  decode_hdr(h, &now);
  if ((now.flags & kDatVersioned) == 0) now.version = 0;
  if (now.eod <= f->hdr.eod) return false;
  f->hdr = now;
  return true;
}

i32 find_rcd(vev_access *a, i32 n);

}  // namespace

i32 brffindrcd(vev_access *a, i32 n) {
  const i32 pos = find_rcd(a, n);
  return pos < 0 && a->status == kVevEnd && n >= 0 && end_moved_on(a->file) ? find_rcd(a, n) : pos;
}

void brfhint(const vev_access *a, const u8 *ids, u32 count) {
  const vev_file *f = a->file;
  if (f == nullptr || f->rec_len <= 0) return;
  // A record's header, data and trailer, which its read looks at (as far
  // as a hint reaches: the first 512 bytes of a longer record).
  const i64 len = f->flat ? f->rec_len : f->rec_len + kRecOverhead;
  const i64 first = f->flat ? 0 : kDatHdrLen;
  const i64 step = len;
  const i64 end = f->flat ? INT32_MAX : f->hdr.eod;
  // All in one short loop: the processor walks the page tables of the
  // records at once, where a hint at a time would hold it up on each walk.
  for (u32 i = 0; i < count; ++i) {
    i32 n;
    std::memcpy(&n, ids + 4 * i, 4);
    const i64 pos = first + static_cast<i64>(n) * step;
    if (n >= 0 && pos + len <= end) vev_map_prefetch(f->slot, static_cast<i32>(pos), static_cast<i32>(len));
  }
}

u32 brfpeek(const vev_access *a, u32 ahead, u32 count, u32 off, u8 *out, u32 len) {
  const vev_file *f = a->file;
  if (f == nullptr || f->rec_len <= 0 || a->preload != nullptr || len == 0 ||
      static_cast<u64>(off) + len > static_cast<u64>(f->rec_len))
    return 0;
  // A flat file's records follow one another without headers; the mapping
  // ends with the file.
  const i64 first = f->flat ? 0 : kDatHdrLen;
  if (a->cur_pos < first) return 0;
  const i64 step = f->flat ? f->rec_len : f->rec_len + kRecOverhead;
  const i64 pos = a->cur_pos + static_cast<i64>(ahead) * step + (f->flat ? 0 : kRecHdrLen) + off;
  const i64 end = f->flat ? INT32_MAX : f->hdr.eod;
  u32 n = 0;
  while (n < count && pos + static_cast<i64>(n) * step + len <= end) ++n;
  if (n == 0) return 0;
  // The records' bytes in one look where they lie close together and
  // mapped, else a look at each (a flat file's mapping may end among them).
  constexpr i64 kSpanMost = 512;
  const i64 span = static_cast<i64>(n - 1) * step + len;
  if (u8 at[kSpanMost]; span <= kSpanMost && vev_map_peek(f->slot, static_cast<i32>(pos), at, static_cast<i32>(span))) {
    for (u32 i = 0; i < n; ++i) std::memcpy(out + static_cast<size_t>(i) * len, at + i * step, len);
    return n;
  }
  for (u32 i = 0; i < n; ++i)
    if (!vev_map_peek(f->slot, static_cast<i32>(pos + static_cast<i64>(i) * step), out + static_cast<size_t>(i) * len,
                      static_cast<i32>(len)))
      return i;
  return n;
}

namespace {

i32 find_rcd(vev_access *a, i32 n) {
  vev_file *f = a->file;
  const int slot = f->slot;
  if (n < 0) return fail(a, kVevEnd), -1;
  if (f->flat) {
    if (n > INT32_MAX / f->rec_len) return fail(a, kVevEnd), -1;
    return n * f->rec_len;
  }
  if (f->rec_len > 0) {
    const i64 pos = kDatHdrLen + static_cast<i64>(n) * (f->rec_len + kRecOverhead);
    if (pos > INT32_MAX - kRecOverhead || pos >= f->hdr.eod) return fail(a, kVevEnd), -1;
    vev_rec r;
    int st = read_rec(slot, static_cast<i32>(pos), &r);
    if (st != kVevOk) return fail(a, st), -1;
    return static_cast<i32>(pos);
  }
  // Variable length: walk from the nearest known record.
  i32 num = 0, pos = kDatHdrLen;
  auto dist = [](i32 x, i32 y) { return x > y ? static_cast<i64>(x) - y : static_cast<i64>(y) - x; };
  if (a->last_rcd > 0 && a->cur_pos >= kDatHdrLen && dist(n, a->last_rcd) < n) {
    num = a->last_rcd;
    pos = a->cur_pos;
  }
  if (num < n && n - num > 200) {
    const i32 last = brfrcdcnt(a) - 1;
    if (last >= n && dist(last, n) < dist(num, n)) {
      u8 t[4];
      if (read_at(slot, f->hdr.eod - 4, t, 4) == kVevOk) {
        num = last;
        pos = f->hdr.eod - kRecOverhead - static_cast<i32>(velt::get_u32le(t));
      }
    }
  }
  // The walk keeps one direction: a number passed over in both directions
  // is not in the file (numbers out of order in a damaged file walked
  // back and forth for ever).
  int dir = 0;
  for (;;) {
    if (pos < kDatHdrLen || pos >= f->hdr.eod) return fail(a, kVevEnd), -1;
    vev_rec r;
    int st = read_rec(slot, pos, &r);
    if (st != kVevOk) return fail(a, st), -1;
    num = r.number;
    if (num == n) return pos;
    const int want = num < n ? 1 : -1;
    if (dir != 0 && want != dir) return fail(a, kVevEnd), -1;
    dir = want;
    if (num < n) {
      if (pos > INT32_MAX - kRecOverhead - r.len) return fail(a, kVevEnd), -1;
      pos += kRecOverhead + r.len;
    } else {
      u8 t[4];
      if (pos - 4 < kDatHdrLen) return fail(a, kVevEnd), -1;
      st = read_at(slot, pos - 4, t, 4);
      if (st != kVevOk) return fail(a, st), -1;
      pos -= kRecOverhead + static_cast<i32>(velt::get_u32le(t) & 0xFFFF);
    }
  }
}

}  // namespace

namespace {

// Whether a deleted record's header checks before its place is given to a
// new record (which keeps the number and follows the link): its number is
// its place's (the one after the record before it, in a variable-length
// file), its trailer its length, and its link 0 or a place inside the data.
bool reusable(const vev_file *f, i32 at, const vev_rec &r) {
  const int slot = f->slot;
  if (r.link != 0 && (r.link < kDatHdrLen || r.link >= f->hdr.eod)) return false;
  if (f->rec_len > 0) {
    const i32 place = f->rec_len + kRecOverhead;
    return (at - kDatHdrLen) % place == 0 && r.number == (at - kDatHdrLen) / place &&
           (r.link == 0 || (r.link - kDatHdrLen) % place == 0);
  }
  u8 t[4];
  if (read_at(slot, at + static_cast<i32>(kRecHdrLen) + r.len, t, 4) != kVevOk || velt::get_u32le(t) != r.len)
    return false;
  if (at == kDatHdrLen) return r.number == 0;
  if (read_at(slot, at - 4, t, 4) != kVevOk) return false;
  const i32 prev = at - kRecOverhead - static_cast<i32>(velt::get_u32le(t));
  vev_rec p;
  return prev >= kDatHdrLen && read_rec(slot, prev, &p) == kVevOk && p.number != INT32_MAX && r.number == p.number + 1;
}

}  // namespace

int vev_rcd_alloc(vev_access *a, u16 len, vev_rec *out, bool reuse, bool keep_hdr, const u8 *data, u32 given,
                  bool *data_written, i32 replaces) {
  vev_file *f = a->file;
  const int slot = f->slot;
  if (data_written != nullptr) *data_written = false;
  if (!keep_hdr) {
    int st = brfgethdr(f);
    if (st != kVevOk) return fail(a, st);
  }
  if (reuse && !f->flat) {
    i32 blk = f->hdr.free_list;
    for (i32 seen = 0; blk != 0 && seen <= block_limit(f); ++seen) {
      int st = check_block(f, blk);
      if (st != kVevOk) return fail(a, st);
      frb b;
      st = read_frb(slot, blk, &b);
      if (st != kVevOk) return fail(a, st);
      for (int i = 0; i < kFrbSlots; ++i) {
        if (b.len[i] != len || b.head[i] == 0) continue;
        vev_rec r;
        const i32 at = b.head[i];
        st = at >= kDatHdrLen && static_cast<i64>(at) + kRecOverhead <= f->hdr.eod ? read_rec(slot, at, &r) : kVevShort;
        if (st == kVevOk && ((r.status & kRecDeleted) == 0 || r.len != len || !reusable(f, at, r))) {
          // Only a deleted record of the slot's length is given away; the
          // chain that leads anywhere else is dropped.
          if (r.status == 0)
            velt::sys_err("VEV", __LINE__, "Found active record on free list at %d", at);
          else
            damaged(slot, at);
          st = kVevShort;
        }
        if (st != kVevOk) {
          b.head[i] = 0;
          if ((st = write_frb(slot, blk, b)) != kVevOk) return fail(a, st);
          break;
        }
        b.head[i] = r.link;
        if ((st = write_frb(slot, blk, b)) != kVevOk) return fail(a, st);
        r.status = kRecWriting;
        r.link = replaces != 0 ? replaces : at;
        ++r.age;
        st = data != nullptr ? write_whole(slot, at, r, data, given, false) : write_rec(slot, at, r, kVevShortWrite);
        if (st != kVevOk) {
          // The space goes back to the head of its chain.
          b.head[i] = at;
          write_frb(slot, blk, b);
          return fail(a, st);
        }
        if (data != nullptr && data_written != nullptr) *data_written = true;
        r.link = at;
        *out = r;
        return fail(a, kVevOk);
      }
      blk = b.next;
    }
  }
  const i32 number = brfrcdcnt(a);
  if (number < 0) return a->status;
  verify_eof(slot, f->hdr.eod);
  const i32 end = f->hdr.eod;
  vev_rec r{kRecWriting, 0, len, replaces != 0 ? replaces : end, number};
  if (!f->flat) {
    if (static_cast<i64>(end) + kRecOverhead + len > INT32_MAX) return fail(a, kVevDiskFull);
    int st;
    if (data != nullptr) {
      // Header, data and trailer in one write: the space is past the end
      // of data until the header says otherwise, and the record stays
      // marked as being written until its keys are in.
      st = write_whole(slot, end, r, data, given, true);
      if (st == kVevOk && data_written != nullptr) *data_written = true;
    } else {
      st = write_rec(slot, end, r, kVevSysErr);
      u8 t[4];
      velt::put_u32le(t, len);
      if (st == kVevOk) st = write_at(slot, end + static_cast<i32>(kRecHdrLen) + len, t, 4, kVevSysErr);
    }
    if (st != kVevOk) return fail(a, st);
    f->hdr.eod = end + kRecOverhead + len;
    verify_eof(slot, f->hdr.eod);
    if (!keep_hdr && (st = put_hdr_fields(f)) != kVevOk) return fail(a, st);
  }
  r.link = end;
  *out = r;
  return fail(a, kVevOk);
}

int vev_append_run(vev_access *a, const u8 *recs, const u32 *lens, u32 count, u32 *added) {
  vev_file *f = a->file;
  const int slot = f->slot;
  *added = 0;
  int st = brfgethdr(f);
  if (st != kVevOk) return fail(a, st);
  const i32 number = brfrcdcnt(a);
  if (number < 0) return a->status;
  verify_eof(slot, f->hdr.eod);
  const i32 end = f->hdr.eod;
  // The records as single appends leave them (done, each naming its own
  // place), back to back from the end of data; one too long, or past the
  // largest file, ends the run before it.
  int stop = kVevOk;
  u64 total = 0;
  u32 take = 0;
  for (; take < count; ++take) {
    if (lens[take] > 0xFFFF) {
      stop = kVevShort;
      break;
    }
    if (static_cast<u64>(end) + total + kRecOverhead + lens[take] > INT32_MAX) {
      stop = kVevDiskFull;
      break;
    }
    total += kRecOverhead + lens[take];
  }
  u8 *w = g_append.get(static_cast<u32>(total));
  if (w == nullptr && total != 0) return fail(a, kVevNoMemory);
  u64 at = 0;
  for (u32 i = 0; i < take; recs += lens[i], ++i) {
    const vev_rec r{0, 0, static_cast<u16>(lens[i]), static_cast<i32>(end + at), number + static_cast<i32>(i)};
    encode_rec(r, w + at);
    if (lens[i] != 0) std::memcpy(w + at + kRecHdrLen, recs, lens[i]);
    velt::put_u32le(w + at + kRecHdrLen + lens[i], lens[i]);
    at += kRecOverhead + lens[i];
  }
  // One write for the records, then one for the header's new end of data,
  // which covers the whole records the write took: past the end of data
  // they are no records of the file, and a short write keeps those before
  // the first it cut.
  i32 wrote = 0;
  int err = 0;
  if (total != 0) {
    if (velt_seek(slot, end, 0) != end) return fail(a, kVevSeek);
    errno = 0;
    wrote = velt_write(slot, w, static_cast<i32>(total));
    err = errno != 0 ? errno : ENOSPC;
    if (wrote < 0) wrote = 0;
  }
  u32 whole = 0;
  u64 covered = 0;
  while (whole < take && covered + kRecOverhead + lens[whole] <= static_cast<u64>(wrote))
    covered += kRecOverhead + lens[whole++];
  if (static_cast<u64>(wrote) != total) stop = write_failure(slot, err, kVevSysErr);
  if (whole != 0) {
    f->hdr.eod = end + static_cast<i32>(covered);
    verify_eof(slot, f->hdr.eod);
    if ((st = put_hdr_fields(f)) != kVevOk) {
      f->hdr.eod = end;
      return fail(a, st);
    }
    *added = whole;
    a->cur_rcd = a->last_rcd = number + static_cast<i32>(whole) - 1;
    a->cur_pos = end + static_cast<i32>(covered - kRecOverhead - lens[whole - 1]);
  }
  return fail(a, stop);
}

namespace {

// Where space of length len goes on the free lists: the block (*blk, its
// body in *b) and its slot (*use), or -1 with *prev the chain's last block
// when a new block must be made. 12 on a damaged chain.
int find_slot(vev_access *a, u16 len, i32 *blk_out, i32 *prev_out, frb *b, int *use_out) {
  const vev_file *f = a->file;
  const int slot = f->slot;
  i32 prev = 0, blk = f->hdr.free_list;
  int use = -1, st;
  for (i32 seen = 0; blk != 0; ++seen) {
    if ((st = seen > block_limit(f) ? damaged(slot, blk) : check_block(f, blk)) != kVevOk) return st;
    if ((st = read_frb(slot, blk, b)) != kVevOk) return st;
    for (int i = 0; i < kFrbSlots && use < 0; ++i)
      if (b->len[i] == len) use = i;
    if (use < 0 && b->next == 0 && b->head[kFrbSlots - 1] == 0) {
      int high = -1;
      for (int i = 0; i < kFrbSlots; ++i)
        if (b->head[i] != 0) high = i;
      use = high + 1;
    }
    if (use >= 0) break;
    prev = blk;
    blk = b->next;
  }
  *blk_out = blk;
  *prev_out = prev;
  *use_out = use;
  return kVevOk;
}

// A new, empty free record block at the end of the chain (after prev).
int new_block(vev_access *a, i32 prev, bool keep_hdr, i32 *blk) {
  vev_file *f = a->file;
  const int slot = f->slot;
  const u16 dlen = frb_len(f);
  vev_rec nb;
  int st;
  if ((st = vev_rcd_alloc(a, dlen, &nb, false, keep_hdr)) != kVevOk) return st;
  auto *zero = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), dlen));
  if (zero == nullptr) return kVevNoMemory;
  std::memset(zero, 0, dlen);
  st = write_at(slot, nb.link + static_cast<i32>(kRecHdrLen), zero, dlen, kVevSysErr);
  mm_free(zero);
  if (st != kVevOk) return st;
  *blk = nb.link;
  if (prev == 0) {
    f->hdr.free_list = nb.link;
    return keep_hdr ? kVevOk : put_hdr_fields(f);
  }
  frb p;
  if ((st = read_frb(slot, prev, &p)) != kVevOk) return st;
  p.next = nb.link;
  return write_frb(slot, prev, p);
}

}  // namespace

int vev_rcd_room(vev_access *a, u16 len) {
  vev_file *f = a->file;
  if (f->flat) return fail(a, kVevShort);
  int st = brfgethdr(f);
  if (st != kVevOk) return fail(a, st);
  i32 blk, prev;
  frb b{};
  int use;
  if ((st = find_slot(a, len, &blk, &prev, &b, &use)) != kVevOk || use >= 0) return fail(a, st);
  return fail(a, new_block(a, prev, false, &blk));
}

int vev_rcd_free(vev_access *a, i32 pos, bool keep_hdr) {
  vev_file *f = a->file;
  const int slot = f->slot;
  if (f->flat) return fail(a, kVevShort);
  vev_rec r;
  int st = read_rec(slot, pos, &r);
  if (st != kVevOk) return fail(a, st);
  if (!keep_hdr && (st = brfgethdr(f)) != kVevOk) return fail(a, st);
  i32 blk, prev;
  frb b{};
  int use;
  if ((st = find_slot(a, r.len, &blk, &prev, &b, &use)) != kVevOk) {
    // The record is deleted all the same (on no chain, as a stopped
    // writer may leave one): its keys are already gone.
    if (st == kBtDamaged) {
      r.status |= kRecDeleted;
      r.link = 0;
      write_rec(slot, pos, r, kVevShortWrite);
    }
    return fail(a, st);
  }
  if (use < 0) {
    if ((st = new_block(a, prev, keep_hdr, &blk)) != kVevOk) return fail(a, st);
    b = frb{};
    use = 0;
  }
  r.status |= kRecDeleted;
  r.link = b.head[use];
  if ((st = write_rec(slot, pos, r, kVevShortWrite)) != kVevOk) return fail(a, st);
  b.head[use] = pos;
  b.len[use] = r.len;
  return fail(a, write_frb(slot, blk, b));
}

int vev_repair(vev_access *a) {
  vev_file *f = a->file;
  if (f->flat) return fail(a, kVevOk);
  int st = brfgethdr(f);
  if (st != kVevOk) return fail(a, st);
  const int slot = f->slot;
  const i32 eod = f->hdr.eod;
  // The free record blocks, and every record their chains reach. A damaged
  // chain ends where it leaves the records; the walks together take no
  // more steps than the file has record places.
  std::vector<i32> blocks, chained;
  i32 budget = eod / kRecOverhead + 1;
  for (i32 blk = f->hdr.free_list, seen = 0; blk != 0 && seen <= block_limit(f); ++seen) {
    if (check_block(f, blk) != kVevOk) break;
    frb b;
    if (read_frb(slot, blk, &b) != kVevOk) break;
    blocks.push_back(blk);
    for (int i = 0; i < kFrbSlots; ++i) {
      for (i32 at = b.head[i]; at != 0 && budget > 0; --budget) {
        vev_rec r;
        if (at < kDatHdrLen || static_cast<i64>(at) + kRecOverhead > eod || read_rec(slot, at, &r) != kVevOk ||
            (r.status & kRecDeleted) == 0 || r.len != b.len[i])
          break;
        chained.push_back(at);
        at = r.link;
      }
    }
    blk = b.next;
  }
  std::sort(blocks.begin(), blocks.end());
  std::sort(chained.begin(), chained.end());
  struct place {
    i32 pos;
    vev_rec r;
  };
  std::vector<place> recs;
  for (i64 s = kDatHdrLen; s + kRecOverhead <= eod;) {
    vev_rec r;
    if ((st = read_rec(slot, static_cast<i32>(s), &r)) != kVevOk) return fail(a, st);
    recs.push_back({static_cast<i32>(s), r});
    s += kRecOverhead + r.len;
  }
  auto at = [&](i32 pos) -> const vev_rec * {
    auto it = std::lower_bound(recs.begin(), recs.end(), pos, [](const place &p, i32 v) { return p.pos < v; });
    return it != recs.end() && it->pos == pos ? &it->r : nullptr;
  };
  auto has = [](const std::vector<i32> &v, i32 pos) { return std::binary_search(v.begin(), v.end(), pos); };
  std::vector<i32> reclaim;
  for (const place &p : recs) {
    if (p.r.status == 0) continue;
    if ((p.r.status & kRecDeleted) != 0) {
      if (!has(chained, p.pos)) reclaim.push_back(p.pos);
      continue;
    }
    if (has(blocks, p.pos)) continue;
    // Being written. The new copy of a moved record whose old copy was
    // already deleted (the two name each other) is the record: committed.
    const vev_rec *old = p.r.link != p.pos ? at(p.r.link) : nullptr;
    if (old != nullptr && (old->status & kRecDeleted) != 0 && old->link == p.pos) {
      vev_rec r = p.r;
      r.status = 0;
      r.link = p.pos;
      if ((st = write_rec(slot, p.pos, r, kVevShortWrite)) != kVevOk) return fail(a, st);
    } else {
      reclaim.push_back(p.pos);
    }
  }
  for (i32 pos : reclaim)
    if ((st = vev_rcd_free(a, pos, false)) != kVevOk) return st;
  return fail(a, kVevOk);
}

bool vev_is_block(vev_access *a, i32 pos) {
  const vev_file *f = a->file;
  frb b;
  for (i32 blk = f->hdr.free_list, seen = 0; blk != 0 && seen <= block_limit(f); ++seen) {
    if (blk == pos) return true;
    if (check_block(f, blk) != kVevOk || read_frb(f->slot, blk, &b) != kVevOk) return false;
    blk = b.next;
  }
  return false;
}

int vev_data_walk(vev_access *a) {
  vev_file *f = a->file;
  if (f->flat) return fail(a, kVevOk);
  int st = brfgethdr(f);
  if (st != kVevOk) return fail(a, st);
  const int slot = f->slot;
  const i32 size = velt_seek(slot, 0, 2);
  if (size < 0) return fail(a, kVevSeek);
  const i32 eod = f->hdr.eod;
  if (eod < kDatHdrLen) return fail(a, damaged(slot, 12, "end of data"));
  // Cut short: the records end with the last whole one the file holds.
  const bool cut = eod > size;
  const i32 limit = cut ? size : eod;
  i64 s = kDatHdrLen;
  while (s + kRecOverhead <= limit) {
    vev_rec r;
    if ((st = read_rec(slot, static_cast<i32>(s), &r)) != kVevOk) return fail(a, st);
    const i64 next = s + kRecOverhead + r.len;
    if (next > limit && cut) break;
    u8 t[4];
    if (r.status > (kRecDeleted | kRecWriting) || next > limit ||
        read_at(slot, static_cast<i32>(next - 4), t, 4) != kVevOk || velt::get_u32le(t) != r.len ||
        (f->rec_len > 0 && r.status != kRecWriting && r.len != f->rec_len))
      return fail(a, damaged(slot, static_cast<i32>(s), "record"));
    s = next;
  }
  if (!cut) return fail(a, s == eod ? kVevOk : damaged(slot, static_cast<i32>(s), "record"));
  // The free lists are built again from what is left, as an upgrade does.
  const i32 end = static_cast<i32>(s);
  f->hdr.eod = end;
  f->hdr.free_list = 0;
  if ((st = brfputhdr(f)) != kVevOk) return fail(a, st);
  for (i32 p = kDatHdrLen; p < end;) {
    vev_rec r;
    if ((st = read_rec(slot, p, &r)) != kVevOk) return fail(a, st);
    if ((r.status & (kRecDeleted | kRecWriting)) != 0 && (st = vev_rcd_free(a, p, true)) != kVevOk) return st;
    p += kRecOverhead + r.len;
  }
  return fail(a, brfputhdr(f));
}

bool vev_upd_ver(vev_access *a) {
  vev_file *f = a->file;
  const int slot = f->slot;
  if (f->hdr.version == kDatVersion) return true;
  // Nothing is written into a file that is not a sound earlier version.
  if (vev_check_old(a) != kVevOk) return false;
  if (f->hdr.version == kDatNoHeader) {
    brfinithdr(&f->hdr, f->rec_len);
  } else if (f->hdr.version == 0) {
    // Version 0 keeps the data length at offset 4.
    i32 s = kDatHdrLen;
    for (;;) {
      u8 h[kRecHdrLen];
      if (read_at(slot, s, h, kRecHdrLen) != kVevOk) break;
      std::memcpy(h + 2, h + 4, 2);
      int st = write_at(slot, s, h, kRecHdrLen, kVevShortWrite);
      if (st != kVevOk) return fail(a, st), false;
      if (s > INT32_MAX - kRecOverhead - velt::get_u16le(h + 2)) break;
      s += kRecOverhead + velt::get_u16le(h + 2);
    }
    f->hdr.version = 1;
    f->hdr.flags |= kDatVersioned;
    f->hdr.eod = s;
    verify_eof(slot, f->hdr.eod);
    if (hdr_status(a, brfputhdr(f)) != kVevOk) return false;
  }
  // Versions 1 and 0 after the step above, and a new header: free lists
  // rebuilt from the record statuses.
  const i32 old_eod = f->hdr.eod;
  f->hdr.free_list = 0;
  if (hdr_status(a, brfputhdr(f)) != kVevOk) return false;
  verify_eof(slot, f->hdr.eod);
  for (i32 s = kDatHdrLen; s < old_eod;) {
    vev_rec r;
    int st = read_rec(slot, s, &r);
    if (st != kVevOk) return fail(a, st), false;
    if ((r.status & (kRecDeleted | kRecWriting)) != 0 && vev_rcd_free(a, s, true) != kVevOk) return false;
    if (s > INT32_MAX - kRecOverhead - r.len) break;
    s += kRecOverhead + r.len;
  }
  f->hdr.version = kDatVersion;
  f->hdr.flags |= kDatVersioned;
  return hdr_status(a, brfputhdr(f)) == kVevOk;
}

int vev_check_old(vev_access *a) {
  vev_file *f = a->file;
  const vev_hdr &h = f->hdr;
  if (f->flat || h.version == kDatVersion) return fail(a, kVevOk);
  const int slot = f->slot;
  const i32 size = velt_seek(slot, 0, 2);
  if (size < 0) return fail(a, kVevSeek);
  // Without a readable header only an empty file, which has nothing to
  // lose, gets a new one.
  if (h.version == kDatNoHeader) return fail(a, size == 0 ? kVevOk : damaged(slot, 0, "header"));
  // Version 0 has no end of data: its records run to the file's end. A
  // version 1 header's end lies inside the file and its free list, which
  // the upgrade drops, inside the data.
  const bool v0 = h.version == 0;
  const i32 end = v0 ? size : h.eod;
  const bool fixed = (h.flags & kDatFixed) != 0;
  if ((h.flags & ~(kDatFixed | kDatVersioned)) != 0 || h.version > 1 || h.rec_len < 0 || h.rec_len > kRecMaxLen ||
      fixed != (h.rec_len > 0) || end < kDatHdrLen || end > size ||
      (!v0 && h.free_list != 0 && (h.free_list < kDatHdrLen || h.free_list >= end)))
    return fail(a, damaged(slot, 0, "header"));
  // Every record inside the end: its length (at offset 4 in version 0) in
  // its trailer, a status of the four known, and the file's length for an
  // active or deleted record of a fixed-length file.
  for (i64 s = kDatHdrLen; s < end;) {
    u8 hd[kRecHdrLen], t[4];
    const i32 at = static_cast<i32>(s);
    if (s + kRecOverhead > end || read_at(slot, at, hd, kRecHdrLen) != kVevOk)
      return fail(a, damaged(slot, at, "record"));
    const u16 len = velt::get_u16le(hd + (v0 ? 4 : 2));
    const u8 status = hd[0];
    if ((status & ~(kRecDeleted | kRecWriting)) != 0 || len > kRecMaxLen || s + kRecOverhead + len > end ||
        read_at(slot, at + static_cast<i32>(kRecHdrLen) + len, t, 4) != kVevOk || velt::get_u32le(t) != len ||
        (fixed && status <= kRecDeleted && len != h.rec_len))
      return fail(a, damaged(slot, at, "record"));
    s += kRecOverhead + len;
  }
  return fail(a, kVevOk);
}

// Page input and output with the age check, page verification, the index
// header, opening and access blocks, key definitions, key building and
// comparison, the header lock with the locker field, and the lock wait with
// its status line.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ss_path.h"
#include "native/bt.h"
#include "types/pd.h"

using namespace velt::bt;

bool pad_partial_keys = true;
bool vfy_io = true;
u32 bt_hdr_changes = 0;

namespace {

// The header is written through this buffer: its tail beyond the fields
// stays zero.
u8 fake_hdr[kBtHdrArea];

// The most entries a page can hold (a key of no bytes).
constexpr int kMostEntries = bt_page_capacity(0);

// The values of one kind of a page's links met more than once, found in
// one pass through a small open-addressed table twice the page's
// entries: each slot holds a value and how often it was met (0: free).
struct repeats {
  static constexpr u32 kSlots = 512;
  static_assert(kSlots >= 2 * kMostEntries, "the table keeps free slots");
  u64 slot[kSlots];
  u32 mask = 0;

  bool repeated = false;

  // Counts the n values; zero: whether the value 0 counts.
  void count(const u32 *v, int n, bool zero) {
    u32 size = 8;
    while (size < 2u * static_cast<u32>(n)) size <<= 1;
    mask = size - 1;
    repeated = false;
    std::memset(slot, 0, size * sizeof slot[0]);
    for (int i = 0; i < n; ++i) {
      if (v[i] == 0 && !zero) continue;
      u32 h = ((v[i] * 0x9E3779B1u) >> 7) & mask;
      while (slot[h] != 0 && static_cast<u32>(slot[h] >> 32) != v[i]) h = (h + 1) & mask;
      repeated |= slot[h] != 0;
      slot[h] = (static_cast<u64>(v[i]) << 32) | (static_cast<u32>(slot[h]) + 1);
    }
  }
  // Nothing counted: no value met at all.
  void clear() {
    mask = 0;
    slot[0] = 0;
    repeated = false;
  }
  // Whether some value was met more than once.
  bool any() const { return repeated; }
};

// A report of chk_page at its place in the links taken in value order:
// the place of a value's later copies, and the kind (0: down links).
struct dup_report {
  int at;
  int kind;
};

// The places, in the n values taken in ascending order, of the later
// copies of each value met more than once; the value's first copy lies
// after every smaller value.
int later_copies(const repeats &r, const u32 *v, int n, dup_report *out, int kind) {
  int k = 0;
  for (u32 h = 0; h <= r.mask; ++h) {
    const u32 times = static_cast<u32>(r.slot[h]);
    if (times < 2) continue;
    const u32 value = static_cast<u32>(r.slot[h] >> 32);
    int below = 0;
    for (int i = 0; i < n; ++i) below += v[i] < value;
    for (u32 j = 1; j < times; ++j) out[k++] = {below + static_cast<int>(j), kind};
  }
  return k;
}

bool too_many_files(int err) { return err == EMFILE || err == ENFILE; }

void record_errno(const char *path, int err) {
  char text[kVevPathMax + 200];
  std::snprintf(text, sizeof text, "%s - %s", path, std::strerror(err));
  record_sys_err(text);
}

// A header image this layer can work with.
bool header_valid(const u8 *h) {
  if (static_cast<i16>(velt::get_u16le(h + kHdrVersion)) != 1) return false;
  if (velt::get_u16le(h + kHdrPageSize) != kBtPageSize) return false;
  i32 eof = get_i32(h + kHdrEof);
  i32 free_page = get_i32(h + kHdrFree);
  if (!page_seek_ok(eof) || (free_page != 0 && (!page_seek_ok(free_page) || free_page >= eof))) return false;
  int keys = h[kHdrKeyCount];
  if (keys > kBtMaxKeys) return false;
  for (int k = 0; k < keys; ++k) {
    const u8 *e = h + kHdrKeys + k * kBtKeyEntry;
    int segs = e[kKeySegCnt];
    if (segs < 1 || segs > kBtMaxSegs || !page_seek_ok(get_i32(e + kKeyRoot))) return false;
    u32 total = 0;
    for (int s = 0; s < segs; ++s) {
      u8 len = e[kKeySegs + s * kBtSegEntry + kSegLen];
      if (len == 0) return false;
      total += len;
    }
    if (total > kBtMaxKeyLen || total != velt::get_u16le(e + kKeyLen)) return false;
  }
  return true;
}

// Where a reference of a kind keeps its age.
u32 age_offset(u8 kind) { return kind == kRefHeader ? kHdrAge : kPgAge; }

i32 seek_to(int slot, i32 seek) { return velt_seek(slot, seek, 0); }

// Builds the text shown while a lock wait goes on.
u32 copy_cut(char *out, u32 size, const char *text) {
  u32 n = static_cast<u32>(std::strlen(text));
  if (n >= size) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = 0;
  return n;
}

}  // namespace

// ---- Shared helpers ----

bool velt::bt::read_page(bfid *b, page_ref *ref, i32 seek, bool *changed) {
  bool ch = false;
  if (!biread(b, ref, seek, &ch)) return false;
  if (changed != nullptr) *changed = ch;
  if (count(ref->buf) > geometry(b).M) {
    ref->age = 0;
    return stop(b, kBtDamaged);
  }
  return true;
}

bool velt::bt::work_on(bfid *b, i32 seek) {
  b->last_seek = seek;
  return read_page(b, &b->work, seek);
}

bool velt::bt::holds_header_lock(const bfid *b) { return get_lock(b->file->handle, 0) != nullptr; }

void velt::bt::record_sys_err(const char *text) {
  if (velt::la_sys_err_point != nullptr)
    velt::la_sys_err_point(text, 0);
  else
    std::fprintf(stderr, "*%s\n", text);
}

velt::bt::temp_page::temp_page(bool zeroed) : p(static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kBtPageSize))) {
  if (p != nullptr && zeroed) std::memset(p, 0, kBtPageSize);
}

velt::bt::temp_page::~temp_page() {
  if (p != nullptr) mm_free(p);
}

// ---- Page input and output ----

bool biread(bfid *b, page_ref *ref, i32 seek, bool *changed) {
  switch (ref->kind) {
    case kRefHeader:
      if (ref->len != kBtHdrLen) velt::sys_err("BT", __LINE__, "bad hdr len");
      break;
    case kRefPage:
      if (ref->len != static_cast<u32>(kBtPageSize)) velt::sys_err("BT", __LINE__, "bad idx len");
      break;
    case kRefHead:
      if (ref->len != kBtPageHead) velt::sys_err("BT", __LINE__, "bad idx hdr len");
      break;
    default:
      velt::sys_err("BT", __LINE__, "bt biread, invalid switch case");
  }
  if (ref == &b->work && ref->kind != kRefPage) velt::sys_err("BT", __LINE__, "bwork type");
  // A failed read leaves the buffer holding nothing.
  const u16 held = ref->age;
  ref->age = 0;
  if (ref->kind != kRefHeader && !page_seek_ok(seek)) return stop(b, kBtDamaged);
  const int slot = b->file->handle;
  const u32 age_at = age_offset(ref->kind);
  const auto len = static_cast<i32>(ref->len);
  *changed = true;
  if (seek_to(slot, seek) != seek) return stop(b, kBtSeekFailed);
  // One read of the whole area: its age tells whether it changed since it
  // was held.
  if (ref == &b->work) b->work_whole = false;
  // Through the file's mapping when it can be had: what a read would give,
  // without a system call.
  i32 got = vev_map_read(slot, seek, ref->buf, len);
  if (got < 0) got = velt_read(slot, ref->buf, len);
  if (got != len) return stop(b, kBtShortRead);
  if (ref == &b->work) b->work_whole = holds_header_lock(b);
  if (held != 0 && ref->cur == seek && velt::get_u16le(ref->buf + age_at) == held) *changed = false;
  ref->age = velt::get_u16le(ref->buf + age_at);
  ref->cur = seek;
  fail(b, kBtOk);
  return true;
}

bool biwrite(bfid *b, i32 seek, u8 *buffer, u32 length, int kind) {
  bt_file *f = b->file;
  // The work page changed in memory, or is about to change on disk.
  if (seek == b->last_seek || buffer == b->work.buf) b->work_whole = false;
  if (kind == kRefPage) chk_page(b, buffer, seek);
  switch (kind) {
    case kRefHeader:
      ++bt_hdr_changes;
      velt::put_u16le(buffer + kHdrAge, static_cast<u16>(velt::get_u16le(buffer + kHdrAge) + 1));
      break;
    case kRefPage:
    case kRefHead:
      // A page is written only where pages lie, never past the end.
      if (!page_seek_ok(seek) || seek > get_i32(f->hdr + kHdrEof)) return stop(b, kBtDamaged);
      velt::put_u16le(buffer + kPgAge, static_cast<u16>(velt::get_u16le(buffer + kPgAge) + 1));
      break;
    default:
      velt::sys_err("BT", __LINE__, "bt biwrite, invalid switch case");
  }
  if (active_journal != nullptr && !journal_keep(b, seek)) return stop(b, kBtNoMemory);
  if (seek_to(f->handle, seek) != seek) return stop(b, kBtSeekFailed);
  const auto len = static_cast<i32>(length);
  errno = 0;
  i32 n = velt_write(f->handle, buffer, len);
  if (n != len) {
    // As for the data file: a write that stopped short, or a file the
    // system will not let grow, means a full disk.
    const int err = n >= 0 && errno == 0 ? ENOSPC : errno;
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) return stop(b, kBtDiskFull);
    record_errno(vev_handle_nam(f->handle), err);
    return stop(b, kBtSysErr);
  }
  // The access block's copy of its current page follows the write; its
  // remembered age stays, so the next read takes the page again.
  if (seek == b->last_seek && buffer != b->work.buf)
    std::memcpy(b->work.buf, buffer, length < static_cast<u32>(kBtPageSize) ? length : kBtPageSize);
  fail(b, kBtOk);
  return true;
}

i32 get_fi_len(bfid *b) {
  const int slot = b->file->handle;
  i32 at = velt_seek(slot, 0, 1);
  i32 len = velt_seek(slot, 0, 2);
  if (at >= 0) velt_seek(slot, at, 0);
  return len;
}

void chk_page(bfid *b, const u8 *page, i32 seek) {
  if (!vfy_io) return;
  const geom g = geometry(b);
  int n = count(page);
  if (n > g.M) n = g.M;
  if (n <= 0) return;
  u32 downs[kMostEntries], dseeks[kMostEntries];
  // A down link lies below the end of the pages the header gives (the
  // writer holds the header lock); only one at or past it asks the system
  // for the file's length. A leaf has no down links.
  bool links = false;
  const i64 pages_end = get_i32(b->file->hdr + kHdrEof);
  i64 file_len = -1;
  const char *path = vev_handle_nam(b->file->handle);
  for (int i = 0; i < n; ++i) {
    downs[i] = static_cast<u32>(down(page, i, g));
    dseeks[i] = static_cast<u32>(dseek_of(page, i, g));
    if (downs[i] == 0) continue;
    links = true;
    if (downs[i] >= pages_end && file_len < 0) file_len = static_cast<u32>(get_fi_len(b));
    if (downs[i] >= pages_end && downs[i] >= file_len) velt::sys_err("BT", __LINE__, "bad downlink");
    if (downs[i] == static_cast<u32>(seek)) velt::sys_err("BT", __LINE__, "recursive index structure");
  }
  // Equal down links (other than none) are reported each, and equal data
  // seeks from the second pair on; a sound page has neither.
  static repeats down_set, dseek_set;
  // A leaf's down links are all none: nothing to count.
  if (!links)
    down_set.clear();
  else
    down_set.count(downs, n, false);
  dseek_set.count(dseeks, n, true);
  const bool down_dups = down_set.any(), dseek_dups = dseek_set.any();
  if (!down_dups && !dseek_dups) return;
  // The reports in the order of the links taken in ascending order, the
  // down links' before the data seeks' at one place.
  static dup_report reports[2 * kMostEntries];
  int k = down_dups ? later_copies(down_set, downs, n, reports, 0) : 0;
  const int first_dseek = k;
  k += dseek_dups ? later_copies(dseek_set, dseeks, n, reports + k, 1) : 0;
  auto earlier = [](const dup_report &x, const dup_report &y) { return x.at != y.at ? x.at < y.at : x.kind < y.kind; };
  // The first pair of equal data seeks is accepted.
  std::sort(reports + first_dseek, reports + k, earlier);
  if (k > first_dseek) {
    std::copy(reports + first_dseek + 1, reports + k, reports + first_dseek);
    --k;
  }
  std::sort(reports, reports + k, earlier);
  for (int i = 0; i < k; ++i) {
    if (reports[i].kind == 0)
      velt::sys_err("BT", __LINE__, "Duplicate downlinks at %d (%s)", seek, path);
    else
      velt::sys_err("BT", __LINE__, "Duplicate dseeks at %d (%s)", seek, path);
  }
}

// ---- Header ----

void bhdrinit(bfid *b) {
  ++bt_hdr_changes;
  u8 *h = b->file->hdr;
  std::memset(h, 0, kBtHdrLen);
  velt::put_u16le(h + kHdrVersion, 1);
  velt::put_u16le(h + kHdrPageSize, kBtPageSize);
  put_i32(h + kHdrEof, kBtHdrArea);
}

bool bhdrread(bfid *b) {
  u8 image[kBtHdrLen];
  page_ref ref{image, kBtHdrLen, 0, 0, kRefHeader};
  bool changed;
  if (biread(b, &ref, 0, &changed) && header_valid(image)) {
    std::memcpy(b->file->hdr, image, kBtHdrLen);
    return true;
  }
  bhdrinit(b);
  velt::put_u16le(b->file->hdr + kHdrVersion, 0xFFFF);
  return false;
}

// The header as the lock just taken read it, else read again.
bool bhdrcheck(bfid *b) {
  bt_file *f = b->file;
  if (f->hdr_fresh) {
    f->hdr_fresh = false;
    return true;
  }
  return bhdrread(b);
}

bool bhdrwrite(bfid *b) {
  std::memcpy(fake_hdr, b->file->hdr, kBtHdrLen);
  if (!biwrite(b, 0, fake_hdr, kBtHdrArea, kRefHeader)) return false;
  std::memcpy(b->file->hdr, fake_hdr, kBtHdrLen);
  return true;
}

// ---- Opening and access ----

bool binit() {
  pad_partial_keys = std::getenv("VELT_PART_SEG") == nullptr;
  const char *v = std::getenv("VELT_VERIFY_IO");
  vfy_io = v == nullptr || v[0] != '0';
  return true;
}

bt_file *bopen(int *status, const char *path, int flags) {
  int slot = velt_open(path, kVevRdWr);
  if (slot < 0) {
    int err = errno;
    if ((flags & kBtCreate) == 0) {
      *status = err == ENOENT ? kBtNoFile : too_many_files(err) ? kBtTooManyFiles : kBtSysErr;
      if (*status == kBtSysErr) record_errno(path, err);
      return nullptr;
    }
    slot = velt_open(path, kVevRdWr | kVevCreate);
    if (slot < 0) {
      err = errno;
      // No directory yet: the caller makes it and creates again, as it
      // does for the data file.
      if (err == ENOENT) {
        *status = kBtNoFile;
        return nullptr;
      }
      *status = too_many_files(err) ? kBtTooManyFiles : err == ENOSPC || err == EDQUOT ? kBtDiskFull : kBtSysErr;
      if (*status == kBtSysErr) record_errno(path, err);
      return nullptr;
    }
  }
  auto *f = static_cast<bt_file *>(MM_ALLOC(mm_generic_pool(), sizeof(bt_file)));
  if (f == nullptr) {
    velt_close(slot);
    *status = kBtNoMemory;
    return nullptr;
  }
  std::memset(f, 0, sizeof *f);
  f->handle = slot;
  velt::put_u16le(f->hdr + kHdrPageSize, kBtPageSize);
  int st;
  bfid *probe = baccess(&st, f, 0);
  if (probe == nullptr) {
    velt_close(slot);
    mm_free(f);
    *status = st;
    return nullptr;
  }
  *status = bhdrread(probe) ? kBtOk : kBtNoFile;
  bdeaccess(probe);
  return f;
}

void bclose(bt_file *file) {
  if (file == nullptr || file->access_cnt != 0) return;
  bt_run_end(file);
  velt_close(file->handle);
  mm_free(file);
}

bfid *baccess(int *status, bt_file *file, u16 options) {
  auto *b = static_cast<bfid *>(MM_ALLOC(mm_generic_pool(), sizeof(bfid)));
  auto *work = b != nullptr ? static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 2 * kBtPageSize)) : nullptr;
  if (work == nullptr) {
    if (b != nullptr) mm_free(b);
    *status = kBtNoMemory;
    return nullptr;
  }
  std::memset(b, 0, sizeof *b);
  b->file = file;
  b->key_idx = b->pos_key = b->last_seek = b->dseek = -1;
  b->place = -1;
  // One allocation for the work page and the page ahead, which trade
  // places: the first of the two is freed.
  b->work = page_ref{work, static_cast<u32>(kBtPageSize), 0, 0, kRefPage};
  b->ahead = page_ref{work + kBtPageSize, static_cast<u32>(kBtPageSize), 0, 0, kRefPage};
  b->options = static_cast<u16>(options | kBfidValid);
  ++file->access_cnt;
  *status = kBtOk;
  return b;
}

int bdeaccess(bfid *b) {
  if (b == nullptr || (b->options & kBfidValid) == 0) return -1;
  --b->file->access_cnt;
  b->options = 0;
  mm_free(b->work.buf < b->ahead.buf ? b->work.buf : b->ahead.buf);
  if (b->run != nullptr) mm_free(b->run);
  mm_free(b);
  return 0;
}

// ---- Key definitions ----

namespace {

int find_or_define(bfid *b, bt_keydesc *desc, bool create);

}  // namespace

int bsetkey(bfid *b, bt_keydesc *desc, bool create) {
  if ((b->options & kBfidValid) == 0) return fail(b, kBtInvalid);
  if (!create || holds_header_lock(b)) return find_or_define(b, desc, create);
  const int st = find_or_define(b, desc, false);
  if (st != kBtNoKey) return st;
  // A key is defined under the header lock, looked for again there: another
  // process may have defined it meanwhile.
  return under_lock(b, true, [&] { return find_or_define(b, desc, true); });
}

namespace {

int find_or_define(bfid *b, bt_keydesc *desc, bool create) {
  if (!bhdrcheck(b)) return fail(b, kBtDamaged);
  if (desc->seg_cnt < 1 || desc->seg_cnt > kBtMaxSegs) return fail(b, kBtNoKey);
  u32 total = 0;
  for (int s = 0; s < desc->seg_cnt; ++s) {
    if (desc->segs[s].len == 0) return fail(b, kBtNoKey);
    total += desc->segs[s].len;
  }
  if (total > kBtMaxKeyLen) return fail(b, kBtNoKey);
  desc->key_len = static_cast<u16>(total);
  bt_file *f = b->file;
  const int keys = key_count(f);
  for (int k = 0; k < keys; ++k) {
    const u8 *e = key_entry(f, k);
    if (e[kKeySegCnt] != desc->seg_cnt) continue;
    bool same = true;
    for (int s = 0; s < desc->seg_cnt && same; ++s) {
      const u8 *seg = e + kKeySegs + s * kBtSegEntry;
      same = seg[kSegType] == desc->segs[s].type && seg[kSegLen] == desc->segs[s].len &&
             velt::get_u16le(seg + kSegOffset) == desc->segs[s].poffs;
    }
    if (same) {
      desc->key_num = static_cast<u8>(k);
      return bsetkeyN(b, k);
    }
  }
  if (!create || keys >= kBtMaxKeys) return fail(b, kBtNoKey);
  b->place = -1;
  desc->key_num = static_cast<u8>(keys);
  i32 root = bpage_alloc(b);
  if (root == 0) return b->status;
  u8 *e = f->hdr + kHdrKeys + keys * kBtKeyEntry;
  std::memset(e, 0, kBtKeyEntry);
  put_i32(e + kKeyRoot, root);
  e[kKeyNum] = desc->key_num;
  e[kKeySegCnt] = desc->seg_cnt;
  velt::put_u16le(e + kKeyLen, desc->key_len);
  for (int s = 0; s < desc->seg_cnt; ++s) {
    u8 *seg = e + kKeySegs + s * kBtSegEntry;
    seg[kSegType] = desc->segs[s].type;
    seg[kSegLen] = desc->segs[s].len;
    velt::put_u16le(seg + kSegOffset, desc->segs[s].poffs);
  }
  // The root is an empty leaf, written over the allocation's image.
  temp_page leaf(true);
  if (leaf.p == nullptr) return fail(b, kBtNoMemory);
  if (!biwrite(b, root, leaf.p, kBtPageSize, kRefPage)) return b->status;
  f->hdr[kHdrKeyCount] = static_cast<u8>(keys + 1);
  if (!bhdrwrite(b)) return b->status;
  b->key_idx = keys;
  return fail(b, kBtKeyCreated);
}

}  // namespace

// ---- Key values ----

int getlkey(const bt_file *file, int key, const void *source, u32 length, u8 *out, bool packed) {
  if (key < 0 || key >= key_count(file)) return 0;
  const u8 *e = key_entry(file, key);
  const auto *src = static_cast<const u8 *>(source);
  const int segs = e[kKeySegCnt];
  u32 pos = 0;
  int filled = 0;
  for (int s = 0; s < segs && s < kBtMaxSegs; ++s) {
    const u8 *seg = e + kKeySegs + s * kBtSegEntry;
    const u32 len = seg[kSegLen];
    if (pos >= length || pos + len > kBtMaxKeyLen) break;
    const u32 from = packed ? pos : velt::get_u16le(seg + kSegOffset);
    if (pad_partial_keys && length - pos < len) {
      // The length cuts the segment (lengths count the key's own bytes).
      std::memset(out + pos, 0, len);
      std::memcpy(out + pos, src + from, length - pos);
    } else {
      std::memcpy(out + pos, src + from, len);
    }
    pos += len;
    ++filled;
  }
  return filled;
}

int bkeycmp(const bfid *b, const u8 *a, int n, const u8 *bkey) {
  const int segs = seg_count(b);
  if (n > segs) n = segs;
  const u8 *e = key_entry(b->file, b->key_idx);
  u32 off = 0;
  for (int s = 0; s < n; ++s) {
    const u8 *seg = e + kKeySegs + s * kBtSegEntry;
    const u8 type = seg[kSegType];
    const u32 len = seg[kSegLen];
    if (off + len > kBtMaxKeyLen) break;
    const u8 *x = a + off;
    const u8 *y = bkey + off;
    int c = 0;
    switch (type & kSegKindMask) {
      case kSegAlpha:
        c = std::memcmp(x, y, len);
        break;
      case kSegBinary: {
        const bool uns = (type & kSegUnsigned) != 0;
        i64 vx, vy;
        if (len == 1) {
          vx = uns ? x[0] : static_cast<i8>(x[0]);
          vy = uns ? y[0] : static_cast<i8>(y[0]);
        } else if (len == 2) {
          vx = uns ? velt::get_u16le(x) : static_cast<i16>(velt::get_u16le(x));
          vy = uns ? velt::get_u16le(y) : static_cast<i16>(velt::get_u16le(y));
        } else if (len == 4) {
          vx = uns ? static_cast<i64>(velt::get_u32le(x)) : static_cast<i32>(velt::get_u32le(x));
          vy = uns ? static_cast<i64>(velt::get_u32le(y)) : static_cast<i32>(velt::get_u32le(y));
        } else {
          velt::sys_err("BT", __LINE__, "bt bkeycmp, invalid switch case");
          vx = vy = 0;
        }
        c = vx < vy ? -1 : vx > vy ? 1 : 0;
        break;
      }
      case kSegPacked:
        c = pd_cmp(x, len, y, len);
        break;
      default:
        break;
    }
    if ((type & kSegDescending) != 0) c = -c;
    if (c != 0) return c;
    off += len;
  }
  return 0;
}

// ---- The header lock ----

bool chk_in_use(bfid *b) { return bhdrread(b) && b->file->hdr[kHdrInUse] != 0; }

void upd_in_use(bfid *b) {
  bt_file *f = b->file;
  if ((f->flags & kBtTrackLocks) == 0) return;
  const u32 session = vev_session_no();
  if (session == 0) return;
  vev_session_register();
  const u16 saved = b->status;
  if (bhdrread(b)) {
    putaddr(f->hdr + kHdrLocker, session | kLockerBit);
    bhdrwrite(b);
  }
  b->status = saved;
}

namespace {

constexpr const char *kInUseText = "File closed while a transaction was in progress - please check integrity";

// Takes the header lock (waiting for it) with no header read yet; a lock
// kept from a run of changes is let go first.
bool lock_header(bt_file *f) {
  bt_run_end(f);
  const int slot = f->handle;
  if (seek_to(slot, 0) != 0) return false;
  if (!bt_share(slot, true, true, kLockIndexHdr)) {
    int err = errno;
    velt::sys_err("BT", __LINE__, "unable to lock header for %s - errno = %d", vev_handle_nam(slot), err);
    return false;
  }
  f->hdr_fresh = false;
  f->hdr_due = false;
  return true;
}

}  // namespace

void bt_run_end(bt_file *f) {
  if (f == nullptr || !f->run_held) return;
  f->run_held = false;
  f->hdr_fresh = false;
  if (seek_to(f->handle, 0) == 0) bt_share(f->handle, false, false, kLockIndexHdr);
}

void bt_run_hold(bt_file *f, bool on) {
  if (f == nullptr) return;
  f->run_hold = on;
  vev_put_mapped(f->handle, on);
  if (!on) bt_run_end(f);
}

bool block(bfid *b, bool write) {
  bt_file *f = b->file;
  // The lock of the last change, kept: nobody else has changed the file
  // since, and the header held is the file's.
  if (f->run_held && write) {
    f->hdr_fresh = true;
    f->hdr_due = false;
    return true;
  }
  const int slot = f->handle;
  if (!lock_header(b->file)) return false;
  const bool read = vfy_io && bhdrread(b);
  if (read && b->file->hdr[kHdrInUse] != 0) {
    fail(b, kBtSysErr);
    record_sys_err(kInUseText);
    seek_to(slot, 0);
    bt_share(slot, false, false, kLockIndexHdr);
    return false;
  }
  upd_in_use(b);
  // The next header check under this lock takes what was just read.
  b->file->hdr_fresh = read;
  return true;
}

// The step from a position reads the page it stands on under the lock, and
// that page's age tells whether anything under the position changed; a
// changed page means a new search from the root, which reads the header
// (the root, the key table) first. Nothing else a step uses comes from the
// header: the selected key's definition is never rewritten once made. So
// the header is read at the step's first need of it, and the in-use check
// the lock would have made runs there. A step that stays on its page does
// not look at the marker: this system never sets it, and a file that comes
// with it set is refused by the first, by every change and by every step
// that searches again. With lock tracking the lock writes the locker into
// the header, and the whole of block runs.
bool block_step(bfid *b) {
  bt_file *f = b->file;
  if ((f->flags & kBtTrackLocks) != 0 && vev_session_no() != 0) return block(b, false);
  if (!lock_header(f)) return false;
  f->hdr_due = vfy_io;
  return true;
}

bool block_search(bfid *b) { return lock_header(b->file); }

bool chk_step_in_use(bfid *b) {
  bt_file *f = b->file;
  if (!f->hdr_due) return true;
  f->hdr_due = false;
  if (f->hdr[kHdrInUse] == 0) return true;
  record_sys_err(kInUseText);
  return stop(b, kBtSysErr);
}

void bunlock(bfid *b, bool write, bool keep) {
  bt_file *f = b->file;
  f->hdr_fresh = false;
  f->hdr_due = false;
  if (keep && write && f->run_hold && (f->flags & kBtTrackLocks) == 0 && holds_header_lock(b)) {
    f->run_held = true;
    return;
  }
  f->run_held = false;
  if (write) upd_in_use(b);
  const int slot = b->file->handle;
  seek_to(slot, 0);
  bt_share(slot, false, false, kLockIndexHdr);
}

// ---- The lock wait ----

bool bt_share(int slot, bool wait, bool lock, int kind) {
  const i32 pos = velt_seek(slot, 0, 1);
  if (pos < 0) return false;
  if (lock && get_lock(slot, pos) != nullptr) return false;
  bt_lock_timed_out = false;
  bool shown = false;
  auto end_wait = [&shown] {
    if (!shown) return;
    int saved = errno;
    bt_upd_stat(nullptr);
    errno = saved;
  };
  for (;;) {
    if (dosio_lock(slot, wait, lock)) {
      if (lock)
        add_lock(slot, pos);
      else
        del_lock(slot, pos);
      end_wait();
      return true;
    }
    if (errno != EINTR) {
      end_wait();
      return false;
    }
    // One full waiting sequence ran out. The yield step takes the keys
    // typed meanwhile (CANCEL raises the break request) before it is
    // looked at; a quit request ends the wait as a break does.
    ss_yield();
    u32 ctl = velt::dbg_ctl_bits_point != nullptr ? velt::dbg_ctl_bits_point() : 0;
    if ((ctl & velt::kDbgBreakBit) != 0 || ss_quit_requested()) {
      end_wait();
      errno = EINTR;
      return false;
    }
    char text[257];
    get_locker(slot, text, sizeof text, kind);
    bt_upd_stat(text);
    shown = true;
  }
}

bool get_locker(int slot, char *text, u32 size, int kind) {
  const i32 at = velt_seek(slot, 0, 1);
  u32 session = 0;
  if (kind == kLockRecord) {
    u8 rec[12];
    if (velt_read(slot, rec, sizeof rec) == static_cast<i32>(sizeof rec) && (getaddr(rec + 4) & kLockerBit) != 0)
      session = getaddr(rec + 4) & ~kLockerBit;
  } else if (kind == kLockIndexHdr) {
    u8 hdr[kBtHdrLen];
    if (velt_seek(slot, 0, 0) == 0 && velt_read(slot, hdr, kBtHdrLen) == static_cast<i32>(kBtHdrLen) &&
        (getaddr(hdr + kHdrLocker) & kLockerBit) != 0)
      session = getaddr(hdr + kHdrLocker) & ~kLockerBit;
  }
  if (at >= 0) velt_seek(slot, at, 0);
  char line[kVevPathMax + 64];
  const char *path = vev_handle_nam(slot);
  char uid[3];
  if (session != 0 && vev_session_user(session, uid))
    std::snprintf(line, sizeof line, "Waiting for lock held by %*.*s in %s", 3, 3, uid, path);
  else if (session != 0)
    std::snprintf(line, sizeof line, "Waiting for lock held by session %d in %s", static_cast<int>(session), path);
  else
    std::snprintf(line, sizeof line, "Waiting for a lock in %s...", path);
  if (size > 0) copy_cut(text, size, line);
  return true;
}

void bt_upd_stat(const char *text) {
  if (text == nullptr) {
    if (velt::bt_stat_line_point != nullptr) velt::bt_stat_line_point(nullptr);
    return;
  }
  // A text wider than the terminal keeps a path's first and last parts.
  const u32 width = com != nullptr ? com->trm_cols : 0;
  char line[600];
  u32 n = copy_cut(line, sizeof line, text);
  if (width > 0 && n > width - 1) {
    const char *first = std::strchr(text, '/');
    const char *last = std::strrchr(text, '/');
    if (first != nullptr && first < last) {
      std::snprintf(line, sizeof line, "%.*s...%s", static_cast<int>(first - text + 1), text, last);
      n = static_cast<u32>(std::strlen(line));
    }
  }
  if (width > 0 && n > width) line[width] = 0;
  if (velt::bt_stat_line_point != nullptr)
    velt::bt_stat_line_point(line);
  else
    std::fprintf(stderr, "%s\n", line);
}

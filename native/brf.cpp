// Record accesses on a native file pair: record locks with lock tracking,
// reads by record number and in key order, adds, rewrites and deletes with
// every key of the index kept in step (and undone when a step fails), null
// keys, the declaration of keys with the building of a new key's entries,
// and the preload of small files without index.
#include "native/brf.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"

using namespace velt::vev;

namespace {

work_buf g_old;   // the record as it is on disk
work_buf g_new;   // the caller's record, padded for key building
work_buf g_scan;  // records read while a key is built
work_buf g_get;   // a record's header and data as one read
work_buf g_pad;   // a short record and its padding, written as one

int data_slot(const vev_access *a) { return a->file->slot; }
bool has_index(const vev_access *a) { return a->ix != nullptr; }
int cur_key(const vev_access *a) { return a->ix != nullptr ? a->ix->key_idx : -1; }
int key_total(const vev_access *a) { return a->ix != nullptr ? velt::bt::key_count(a->file->index) : 0; }

// The highest byte any key reads of a record.
u32 key_extent(const vev_file *f) {
  if (f->index == nullptr) return 0;
  u32 ext = 0;
  for (int k = 0; k < velt::bt::key_count(f->index); ++k) {
    const u8 *e = velt::bt::key_entry(f->index, k);
    for (int s = 0; s < e[kKeySegCnt] && s < kBtMaxSegs; ++s) {
      const u8 *seg = e + kKeySegs + s * kBtSegEntry;
      const u32 end = velt::get_u16le(seg + kSegOffset) + seg[kSegLen];
      if (end > ext) ext = end;
    }
  }
  return ext;
}

// The record in a buffer at least as long as every key reads, the bytes
// beyond its length zero.
const u8 *padded(work_buf &w, const vev_file *f, const u8 *rec, u32 len) {
  static const u8 empty[1] = {};
  const u32 ext = key_extent(f);
  if (len >= ext) return rec != nullptr ? rec : empty;
  u8 *p = w.get(ext);
  if (p == nullptr) return nullptr;
  if (len != 0) std::memmove(p, rec, len);
  std::memset(p + len, 0, ext - len);
  return p;
}

// Writes the data of a record of length L, of which the caller gives
// `given` bytes; a short record of a fixed-length file is padded with zeros.
// One write either way: a kill between the data and its padding would leave
// a rewritten record's old tail behind the new data.
int write_data(int slot, i32 at, const u8 *rec, u32 given, u32 L, int short_status) {
  if (given >= L) return write_at(slot, at, rec, given, short_status);
  u8 *whole = g_pad.get(L);
  if (whole == nullptr) return kVevNoMemory;
  if (given != 0) std::memcpy(whole, rec, given);
  std::memset(whole + given, 0, L - given);
  return write_at(slot, at, whole, L, short_status);
}

int lock_kind(const vev_access *a) { return a->file->flat ? kLockFlatRecord : kLockRecord; }

// The data file header lock around a change of the file's structure; in a
// run of changes to a file no other process can open, the lock of the last
// one, kept (brfrunhold).
int lock_data_hdr(vev_access *a) {
  const int slot = data_slot(a);
  if (velt_seek(slot, 0, 0) != 0) return kVevSeek;
  if (a->file->run_held) return kVevOk;
  return bt_share(slot, true, true, kLockDataHdr) ? kVevOk : kVevLocked;
}

void unlock_data_hdr(vev_access *a) {
  vev_file *f = a->file;
  if (f->run_hold) {
    f->run_held = true;
    return;
  }
  const int slot = data_slot(a);
  if (velt_seek(slot, 0, 0) == 0) bt_share(slot, false, false, kLockDataHdr);
}

// One change of the pair under its journal (vev_jnl_begin .. vev_jnl_end),
// the data file header lock held throughout; left by an unwind, the journal
// stays for the next change, which puts it back.
class change {
 public:
  explicit change(vev_access *a) : a_(a) {}
  ~change() {
    if (on_) vev_jnl_abandon(a_->file);
  }
  change(const change &) = delete;
  change &operator=(const change &) = delete;
  int begin() { return vev_jnl_begin(a_, &on_); }
  int end(int st) {
    if (!on_) return st;
    on_ = false;
    return vev_jnl_end(a_, st);
  }

 private:
  vev_access *a_;
  bool on_ = false;
};

// Reads the whole record at pos (header and data) into the old-record
// buffer; flat files have data only.
int read_whole(vev_access *a, i32 pos, vev_rec *r, const u8 **data, work_buf &into = g_old) {
  vev_file *f = a->file;
  if (f->flat) {
    *r = vev_rec{0, 0, static_cast<u16>(f->rec_len), pos, pos / f->rec_len};
  } else {
    u8 h[kRecHdrLen];
    int st = read_at(f->slot, pos, h, kRecHdrLen);
    if (st != kVevOk) return st;
    decode_rec(h, r);
  }
  u8 *p = into.get(r->len > key_extent(f) ? r->len : key_extent(f));
  if (p == nullptr) return kVevNoMemory;
  std::memset(p, 0, into.room);
  int st = read_at(f->slot, f->flat ? pos : pos + static_cast<i32>(kRecHdrLen), p, r->len);
  if (st != kVevOk) return st;
  *data = p;
  return kVevOk;
}

// The position of the record a rewrite or delete works on.
i32 target_pos(vev_access *a) {
  if ((a->lock_flags & kLkHeld) != 0 && a->lock_pos >= 0) return a->lock_pos;
  if (cur_key(a) >= 0) return a->cur_pos;
  return brffindrcd(a, a->cur_rcd);
}

// ---- Key entries ----

bool null_under(const vev_access *a, int k, const u8 *rec) {
  const vev_file *f = a->file;
  if (k < 0 || k >= kBtMaxKeys || f->null_key[k] == nullptr) return false;
  u8 key[256] = {};
  getlkey(f->index, k, rec, kBtWholeRecord, key, false);
  return std::memcmp(key, f->null_key[k], f->null_len[k]) == 0;
}

// Sets key k current for one key's change; the position stays with the
// current key.
void select(vev_access *a, int k) { a->ix->key_idx = k; }

// Keeps the index position across a change of the keys: the key value and
// data seek come back, the place is looked up again.
struct keep_pos {
  bfid *b;
  int key;
  vev_pos saved;
  explicit keep_pos(bfid *ix) : b(ix), key(ix->key_idx) { vev_save_pos(ix, &saved); }
  ~keep_pos() {
    vev_restore_pos(b, &saved);
    b->key_idx = key;
    b->place = -1;
  }
  keep_pos(const keep_pos &) = delete;
  keep_pos &operator=(const keep_pos &) = delete;
};

// The keys of one record change in one take of the index header lock: the
// one-key steps below run under it.
template <class Op>
int keys_locked(vev_access *a, Op op) {
  return velt::bt::under_lock(a->ix, true, op);
}

int insert_one(vev_access *a, int k, const u8 *rec, i32 pos) {
  select(a, k);
  if (null_under(a, k, rec)) return kVevOk;
  int st = buinsert(a->ix, rec, pos);
  return st == kBtKeyCreated ? kVevOk : st;
}

int delete_one(vev_access *a, int k, const u8 *rec, i32 pos) {
  select(a, k);
  if (null_under(a, k, rec)) return kVevOk;
  return budelete(a->ix, rec, pos);
}

// Keys in the order they are handled: the others in number order, the
// current key last.
int key_order(const vev_access *a, int *out) {
  const int cur = cur_key(a);
  int n = 0;
  for (int k = 0; k < key_total(a); ++k)
    if (k != cur) out[n++] = k;
  if (cur >= 0 && cur < key_total(a)) out[n++] = cur;
  return n;
}

int insert_all(vev_access *a, const u8 *rec, i32 pos) {
  if (!has_index(a)) return kVevOk;
  keep_pos keep(a->ix);
  int order[kBtMaxKeys];
  const int n = key_order(a, order);
  return keys_locked(a, [&] {
    int st = kVevOk;
    for (int i = 0; i < n; ++i) {
      st = insert_one(a, order[i], rec, pos);
      if (st == kVevOk) continue;
      for (int j = i - 1; j >= 0; --j) delete_one(a, order[j], rec, pos);
      break;
    }
    return st;
  });
}

// Whether every key of a new record is free: kBtDuplicate when a key
// already holds its value. Asked before the record takes its space, so
// that a refused add leaves the data file as it was.
// Whether each segment of key j is one of key k's, of the same type,
// length and place: a record with key k's value has key j's as well.
bool holds_key(const bt_file *f, int k, int j) {
  const u8 *ek = velt::bt::key_entry(f, k), *ej = velt::bt::key_entry(f, j);
  const int nk = std::min<int>(ek[kKeySegCnt], kBtMaxSegs), nj = std::min<int>(ej[kKeySegCnt], kBtMaxSegs);
  if (nj == 0) return false;
  for (int s = 0; s < nj; ++s) {
    const u8 *seg = ej + kKeySegs + s * kBtSegEntry;
    bool found = false;
    for (int t = 0; t < nk && !found; ++t) found = std::memcmp(seg, ek + kKeySegs + t * kBtSegEntry, kBtSegEntry) == 0;
    if (!found) return false;
  }
  return true;
}

int keys_free(vev_access *a, const u8 *rec) {
  if (!has_index(a)) return kVevOk;
  keep_pos keep(a->ix);
  return keys_locked(a, [&] {
    // A key holding every segment of a key whose value no record has is
    // free as well (a key with duplicates holds the unique key's): its
    // search is spared. The insert refuses a taken value all the same.
    u32 free_keys = 0;
    for (int k = 0; k < key_total(a); ++k) {
      select(a, k);
      if (null_under(a, k, rec)) continue;
      bool implied = false;
      for (int j = 0; j < k && !implied; ++j) implied = (free_keys >> j & 1) != 0 && holds_key(a->file->index, k, j);
      if (!implied) {
        const int st = buhas(a->ix, rec);
        if (st != kBtOk) return st;
      }
      free_keys |= 1u << k;
    }
    return static_cast<int>(kVevOk);
  });
}

int delete_all(vev_access *a, const u8 *rec, i32 pos) {
  if (!has_index(a)) return kVevOk;
  const int cur = cur_key(a);
  keep_pos keep(a->ix);
  int order[kBtMaxKeys];
  const int n = key_order(a, order);
  int failed_key = -1;
  const int st = keys_locked(a, [&] {
    int s = kVevOk;
    for (int i = 0; i < n; ++i) {
      s = delete_one(a, order[i], rec, pos);
      if (s == kVevOk) continue;
      failed_key = order[i];
      // The entries already removed go back, and the failed key's own too
      // (a removal may fail after its entry left the page): the keys stay
      // in step. An entry still there is refused as a duplicate.
      for (int j = i; j >= 0; --j) insert_one(a, order[j], rec, pos);
      break;
    }
    return s;
  });
  // Told once the header lock is let go.
  if (failed_key >= 0) velt::sys_err("VEV", __LINE__, failed_key == cur ? "key delete failed." : "key delete failed");
  return st;
}

// One key's move from the old record to the new; undo swaps the roles.
int move_one(vev_access *a, int k, const u8 *from, const u8 *to, i32 from_pos, i32 to_pos) {
  select(a, k);
  const bool old_null = null_under(a, k, from);
  const bool new_null = null_under(a, k, to);
  int st = kVevOk;
  if (!old_null && !new_null)
    st = bureinsert(a->ix, from, to, from_pos, to_pos);
  else if (!old_null)
    st = budelete(a->ix, from, from_pos);
  else if (!new_null)
    st = buinsert(a->ix, to, to_pos);
  return st == kBtKeyCreated ? kVevOk : st;
}

// Whether a record rewritten in place keeps every key value: nothing in
// the index changes then.
bool keys_kept(const vev_access *a, const u8 *old_rec, const u8 *new_rec) {
  const bt_file *f = a->file->index;
  for (int k = 0; k < key_total(a); ++k) {
    u8 was[256] = {};
    u8 now[256] = {};
    getlkey(f, k, old_rec, kBtWholeRecord, was, false);
    getlkey(f, k, new_rec, kBtWholeRecord, now, false);
    if (std::memcmp(was, now, sizeof was) != 0) return false;
  }
  return true;
}

int reinsert_all(vev_access *a, const u8 *old_rec, const u8 *new_rec, i32 old_pos, i32 new_pos) {
  if (!has_index(a) || (old_pos == new_pos && keys_kept(a, old_rec, new_rec))) return kVevOk;
  keep_pos keep(a->ix);
  return keys_locked(a, [&] {
    int st = kVevOk;
    for (int k = 0; k < key_total(a); ++k) {
      st = move_one(a, k, old_rec, new_rec, old_pos, new_pos);
      if (st == kVevOk) continue;
      for (int j = k - 1; j >= 0; --j) move_one(a, j, new_rec, old_rec, new_pos, old_pos);
      break;
    }
    return st;
  });
}

int preload_nxt(vev_access *a, u8 *buf, u32 size, u32 *len) {
  if (a->preload_pos + kRecHdrLen > a->preload_size) return fail(a, kVevEnd);
  vev_rec r;
  decode_rec(a->preload + a->preload_pos, &r);
  const u32 at = a->preload_pos + kRecHdrLen;
  if (at + r.len > a->preload_size) return fail(a, kVevEnd);
  const u32 n = r.len < size ? r.len : size;
  std::memcpy(buf, a->preload + at, n);
  *len = n;
  a->cur_rcd = a->last_rcd = r.number;
  a->cur_pos = static_cast<i32>(a->preload_pos);
  a->preload_pos += kRecOverhead + r.len;
  return fail(a, (r.status & (kRecDeleted | kRecWriting)) != 0 ? kVevDeleted : kVevOk);
}

}  // namespace

// ---- Accesses ----

vev_access *brfaccess(int *status, vev_file *file, int mode, bool track) {
  bfid *ix = nullptr;
  if (file->index != nullptr) {
    int st;
    ix = baccess(&st, file->index, 0);
    if (ix == nullptr) {
      *status = st;
      return nullptr;
    }
    if (track) file->index->flags |= kBtTrackLocks;
  }
  auto *a = static_cast<vev_access *>(MM_ALLOC(mm_generic_pool(), sizeof(vev_access)));
  if (a == nullptr) {
    if (ix != nullptr) bdeaccess(ix);
    *status = kVevNoMemory;
    return nullptr;
  }
  std::memset(a, 0, sizeof *a);
  a->file = file;
  a->ix = ix;
  a->mode = mode;
  a->cur_rcd = a->last_rcd = a->cur_pos = -1;
  a->lock_pos = -1;
  ++file->access_cnt;
  *status = kVevOk;
  return a;
}

void brfdeaccess(vev_access *a) {
  if (a == nullptr) return;
  brfunlock(a);
  if (a->ix != nullptr) bdeaccess(a->ix);
  --a->file->access_cnt;
  if (a->preload != nullptr) mm_free(a->preload);
  mm_free(a);
}

int brflock(vev_access *a, i32 pos) {
  if ((a->lock_flags & kLkAsk) == 0) return kVevOk;
  if ((a->lock_flags & kLkHeld) != 0) return kVevLockHeld;
  // The lock of the header's place is the data file header lock.
  if (pos == 0) brfrunend(a->file);
  const int slot = data_slot(a);
  const i32 at = velt_seek(slot, 0, 1);
  if (velt_seek(slot, pos, 0) != pos) return kVevSeek;
  const bool ok = bt_share(slot, (a->lock_flags & kLkWait) != 0, true, lock_kind(a));
  if (at >= 0) velt_seek(slot, at, 0);
  if (!ok) return kVevLocked;
  a->lock_flags = (a->lock_flags | kLkHeld) & ~(kLkAsk | kLkWait | kLkExempt);
  a->lock_pos = pos;
  return kVevOk;
}

void brfunlock_held(vev_access *a) {
  const int slot = data_slot(a);
  if (velt_seek(slot, a->lock_pos, 0) == a->lock_pos) bt_share(slot, false, false, lock_kind(a));
  a->lock_flags &= ~(kLkHeld | kLkExempt);
  a->lock_pos = -1;
}

// ---- Keys ----

void brfnullkey(vev_file *file, int key, bool flag, const u8 *null_rec, u16 own_len) {
  if (file->index == nullptr || key < 0 || key >= kBtMaxKeys) return;
  // Only a key that asks for it leaves its null values out: any other key
  // indexes every record, so that a record whose key bytes are all zero is
  // still found by that key (on the primary key it would otherwise vanish
  // from every read in key order, and escape the duplicate check).
  if (!flag) {
    if (file->null_key[key] != nullptr) mm_free(file->null_key[key]);
    file->null_key[key] = nullptr;
    file->null_len[key] = 0;
    return;
  }
  const u8 *e = velt::bt::key_entry(file->index, key);
  const u16 klen = velt::get_u16le(e + kKeyLen);
  if (file->null_key[key] == nullptr) file->null_key[key] = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 256));
  u8 *img = file->null_key[key];
  if (img == nullptr) return;
  std::memset(img, 0, 256);
  if (null_rec != nullptr) getlkey(file->index, key, null_rec, kBtWholeRecord, img, false);
  file->null_len[key] = own_len != 0 && own_len < klen ? own_len : klen;
}

namespace {

// While key k is built from the data: the record at s has the key value
// of an earlier active record. Both are reported and the later copy is
// kept: the earlier one leaves every key and is deleted (its bytes stay in
// the file until its space is reused). The scan's status, or kVevDupKey
// when the earlier copy cannot be found or taken out.
int keep_later(vev_access *a, int k, const u8 *rec, i32 s) {
  bfid *b = a->ix;
  std::memset(b->key, 0, sizeof b->key);
  getlkey(b->file, k, rec, kBtWholeRecord, b->key, false);
  b->dseek = 0;
  b->place = -1;
  if (bsync(b, kSeekAtOrAfter) != kVevOk) return kVevDupKey;
  u8 want[256] = {};
  getlkey(b->file, k, rec, kBtWholeRecord, want, false);
  if (std::memcmp(want, b->key, velt::bt::geometry(b).K) != 0) return kVevDupKey;
  const i32 earlier = b->dseek;
  vev_rec r;
  const u8 *old;
  if (read_whole(a, earlier, &r, &old, g_new) != kVevOk) return kVevDupKey;
  char text[kVevPathMax + 120];
  std::snprintf(text, sizeof text, "%s - records at %d and %d have one value of key %d: the later kept",
                vev_handle_nam(data_slot(a)), earlier, s, k);
  velt::bt::record_sys_err(text);
  for (int j = 0; j < key_total(a); ++j) {
    select(a, j);
    if (!null_under(a, j, old)) budelete(b, old, earlier);
  }
  select(a, k);
  if (buinsert(b, rec, s) != kVevOk || vev_rcd_free(a, earlier, false) != kVevOk) return kVevDupKey;
  return kBtKeyCreated;
}

int set_key(vev_access *a, bt_keydesc *desc, bool create, bool null_flag, const u8 *null_rec, u16 own_len) {
  const int st = bsetkey(a->ix, desc, create);
  if (st != kVevOk && st != kBtKeyCreated) return fail(a, st);
  const int k = a->ix->key_idx;
  brfnullkey(a->file, k, null_flag, null_rec, own_len);
  if (st == kVevOk) return fail(a, kVevOk);
  // A new key: its entries from the records (null keys left out, so that
  // the index holds exactly the entries later updates expect).
  vev_file *f = a->file;
  int scan = kBtKeyCreated;
  const u32 ext = key_extent(f);
  for (i32 s = kDatHdrLen; s < f->hdr.eod;) {
    u8 h[kRecHdrLen];
    if (read_at(f->slot, s, h, kRecHdrLen) != kVevOk) return fail(a, kVevShort);
    vev_rec r;
    decode_rec(h, &r);
    const u32 need = r.len + 4u;
    u8 *p = g_scan.get(need > ext ? need : ext);
    if (p == nullptr) return fail(a, kVevNoMemory);
    std::memset(p, 0, g_scan.room);
    if (read_at(f->slot, s + static_cast<i32>(kRecHdrLen), p, r.len + 4u) != kVevOk) return fail(a, kVevShort);
    if (velt::get_u32le(p + r.len) != r.len) return fail(a, kVevShort);
    std::memset(p + r.len, 0, 4);
    if (r.status == 0 && !null_under(a, k, p))
      if (const int ins = buinsert(a->ix, p, s); ins != kVevOk)
        scan = ins == kBtDuplicate ? keep_later(a, k, p, s) : kVevDupKey;
    if (s > INT32_MAX - kRecOverhead - r.len) return fail(a, kVevShort);
    s += kRecOverhead + r.len;
  }
  return fail(a, scan);
}

}  // namespace

int brfsetkey(vev_access *a, bt_keydesc *desc, bool create, bool null_flag, const u8 *null_rec, u16 own_len) {
  if (a->ix == nullptr) return fail(a, kBtNoKey);
  // Creating a key and building its entries runs under the index header
  // lock; the caller may hold it already.
  bfid *b = a->ix;
  const bool take = create && !velt::bt::holds_header_lock(b);
  if (take && !block(b, true)) return fail(a, kBtSysErr);
  const int st = set_key(a, desc, create, null_flag, null_rec, own_len);
  if (take) bunlock(b, true);
  return fail(a, st);
}

// ---- Reading ----

namespace {

// What a read by key found instead of the entry's record; never returned.
constexpr int kStale = -1;    // another record, a deleted one, or none
constexpr int kUnready = -2;  // space still being written

// Whether the record (L bytes, zeros beyond) has the key value (by default
// the index position's). Each segment of the key is looked at where the
// record holds it, as the key built from the record would be compared;
// only loads, so that a guarded look at a mapping may run it.
bool own_entry(const vev_access *a, const u8 *data, const u8 *key = nullptr) {
  const bfid *b = a->ix;
  const bt_file *f = a->file->index;
  if (key == nullptr) key = b->key;
  const u32 K = velt::bt::geometry(b).K;
  const bool known = b->key_idx >= 0 && b->key_idx < velt::bt::key_count(f);
  const u8 *e = known ? velt::bt::key_entry(f, b->key_idx) : nullptr;
  u32 pos = 0;
  for (int s = 0; known && s < e[kKeySegCnt] && s < kBtMaxSegs; ++s) {
    const u8 *seg = e + kKeySegs + s * kBtSegEntry;
    const u32 len = seg[kSegLen];
    if (pos + len > kBtMaxKeyLen) break;
    const u32 n = pos + len <= K ? len : pos < K ? K - pos : 0;
    if (n != 0 && !velt::bt::same_bytes(data + velt::get_u16le(seg + kSegOffset), key + pos, n)) return false;
    pos += len;
  }
  // Bytes of the key beyond its segments are zero in a built key.
  for (u32 i = pos; i < K; ++i)
    if (key[i] != 0) return false;
  return true;
}

// The plan of the key the access reads by, made again when the index
// header's definition of it is not the one it was made from.
const vev_key_plan *key_plan(vev_access *a) {
  const bt_file *f = a->file->index;
  const int k = a->ix->key_idx;
  if (k < 0 || k >= velt::bt::key_count(f) || k >= kBtMaxKeys) return nullptr;
  const u8 *def = velt::bt::key_entry(f, k) + kKeyNum;
  vev_key_plan &p = a->plan;
  // The key number, segment count and key length, then the segments.
  if (p.made && velt::get_u32le(p.def) == velt::get_u32le(def) &&
      velt::bt::same_bytes(p.def + 4, def + 4, kBtSegEntry * std::min<u32>(def[kKeySegCnt - kKeyNum], kBtMaxSegs)))
    return &p;
  std::memcpy(p.def, def, sizeof p.def);
  p.made = true;
  p.g = velt::bt::geometry(a->ix);
  const u32 K = p.g.K;
  p.ext = 0;
  p.span = -1;
  u32 at = 0;  // the key bytes the segments before fill
  bool back_to_back = true;
  p.bytewise = true;
  for (int s = 0; s < def[kKeySegCnt - kKeyNum] && s < kBtMaxSegs; ++s) {
    const u8 *seg = def + kKeySegs - kKeyNum + s * kBtSegEntry;
    const u32 off = velt::get_u16le(seg + kSegOffset);
    if (s == 0) p.span = static_cast<i32>(off);
    back_to_back = back_to_back && off == static_cast<u32>(p.span) + at;
    p.bytewise = p.bytewise && seg[kSegType] == kSegAlpha;
    at += seg[kSegLen];
    p.ext = std::max(p.ext, off + seg[kSegLen]);
  }
  p.bytewise = p.bytewise && at == K;
  if (!back_to_back || at != K) p.span = -1;
  return &p;
}

// own_entry by a plan of the access's key.
bool own_by_plan(const vev_access *a, const vev_key_plan &p, const u8 *data, const u8 *key) {
  if (p.span < 0) return own_entry(a, data, key);
  return velt::bt::same_bytes(data + p.span, key, velt::bt::geometry(a->ix).K);
}

// Whether the header of a record read at pos holds only what a sound file
// holds there: no status bit but deleted and being written, and in a
// fixed-length file an active record of the file's length with the number
// of its place.
bool header_sound(const vev_file *f, i32 pos, const vev_rec &r) {
  if ((r.status & ~(kRecDeleted | kRecWriting)) != 0) return false;
  if (f->rec_len <= 0 || r.status != 0) return true;
  return r.len == f->rec_len && r.number == (pos - kDatHdrLen) / (f->rec_len + kRecOverhead);
}

// The last record number the space at pos takes: in a file of fixed-length
// records (so its header says, also where it is opened without a length) a
// free record block fills whole record places, several of them where the
// records are short, and a walk by number goes on after the last. Opened
// with its length, a fixed-length file numbers its places by position, and
// the number field of a deleted record is not taken on trust (a damaged one
// made a walk skip records or go back); opened without, the header's
// length may be damaged too, and the space's own number is the least.
i32 last_number(const vev_file *f, i32 pos, const vev_rec &r) {
  const i32 rec_len = f->rec_len > 0 ? f->rec_len : (f->hdr.flags & kDatFixed) != 0 ? f->hdr.rec_len : 0;
  if (f->flat || rec_len <= 0) return r.number;
  const i64 place = static_cast<i64>(rec_len) + kRecOverhead;
  const i64 first = (static_cast<i64>(pos) - kDatHdrLen) / place;
  const i64 last = std::max(first, (static_cast<i64>(pos) - kDatHdrLen + kRecOverhead + r.len) / place - 1);
  const i64 least = f->rec_len > 0 ? last : std::max<i64>(last, r.number);
  return static_cast<i32>(std::min<i64>(least, INT32_MAX));
}

// Whether the active record at pos ends in the trailer that repeats its
// length; the trailer is taken from the bytes read (have of them, from
// the record's start) when they hold it.
bool trailer_sound(int slot, i32 pos, u16 len, const u8 *p, i32 have) {
  const i32 at = static_cast<i32>(kRecHdrLen) + len;
  u8 t[4];
  if (have >= at + 4)
    std::memcpy(t, p + at, 4);
  else if (vev_map_read(slot, pos + at, t, 4) != 4 && read_at(slot, pos + at, t, 4) != kVevOk)
    return false;
  return velt::get_u32le(t) == len;
}

// The status of a record at pos that cannot be trusted; by key the place
// is named in a soft error (a walk by record number names it itself).
int record_damaged(int slot, i32 pos, bool by_key) { return by_key ? damaged(slot, pos, "record") : kBtDamaged; }

// Reads the record at pos (header and at least size bytes, by key also the
// bytes the keys read, zeros beyond its length) into g_get: 0, a status,
// or by key kStale or kUnready when it is not the entry's own complete
// record. A record cut short or whose header no sound file holds is
// damage. *got: the bytes read.
int look(vev_access *a, i32 pos, u32 size, bool by_key, vev_rec *r, i32 *got) {
  const int slot = a->file->slot;
  const u32 ext = by_key ? key_extent(a->file) : 0;
  const u32 want = size > ext ? size : ext;
  u8 *w = g_get.get(kRecHdrLen + want);
  if (w == nullptr) return kVevNoMemory;
  // Through the mapping, which reads what a read would, without a call.
  *got = vev_map_read(slot, pos, w, static_cast<i32>(kRecHdrLen + want));
  if (*got < 0) {
    if (velt_seek(slot, pos, 0) != pos) return kVevSeek;
    *got = velt_read(slot, w, static_cast<i32>(kRecHdrLen + want));
  }
  if (*got < static_cast<i32>(kRecHdrLen)) return record_damaged(slot, pos, by_key);
  decode_rec(w, r);
  if (!header_sound(a->file, pos, *r) || (r->status == 0 && !trailer_sound(slot, pos, r->len, w, *got)))
    return record_damaged(slot, pos, by_key);
  if (!by_key) return kVevOk;
  if ((r->status & kRecDeleted) != 0) return kStale;
  if ((r->status & kRecWriting) != 0) return kUnready;
  if (*got < static_cast<i32>(kRecHdrLen + (r->len < ext ? r->len : ext))) return damaged(slot, pos, "record");
  if (want > r->len) std::memset(w + kRecHdrLen + r->len, 0, want - r->len);
  return own_entry(a, w + kRecHdrLen) ? kVevOk : kStale;
}

// A read by key of the record at pos straight out of the file's mapping
// into the caller's buffer: the record's header and key looked at where
// they lie, and its data copied once, only when it is the entry's own
// complete record (the buffer untouched otherwise). Taken where the record
// holds every byte the keys read; else, or without a mapping, kTryRead:
// the caller reads the record as look does.
constexpr int kTryRead = -3;
// A read under a guard (the leaf's age, for a scan's step) whose guard did
// not hold or could not be looked at: nothing read.
constexpr int kGuardMoved = -4;

// What a read of the record of a scan's next entry goes by: the page's age
// in the file to confirm in the same look, the entry's key value, the plan
// of the key.
struct step_guard {
  vev_map_guard age;
  const u8 *key;
  const vev_key_plan *plan;
};

struct direct_read {
  const vev_access *a;
  i32 pos;
  u8 *buf;
  u32 size;
  u32 ext;
  const step_guard *guard;
  vev_rec r;
  u32 n;
  bool trailer_seen;
};

int look_direct(const u8 *p, i32 have, void *ctx) {
  auto *d = static_cast<direct_read *>(ctx);
  if (have < static_cast<i32>(kRecHdrLen)) return kVevShort;
  decode_rec(p, &d->r);
  if (!header_sound(d->a->file, d->pos, d->r)) return kBtDamaged;
  if ((d->r.status & kRecDeleted) != 0) return -kStale;
  if ((d->r.status & kRecWriting) != 0) return -kUnready;
  if (d->r.len < d->ext) return -kTryRead;
  d->n = d->r.len < d->size ? d->r.len : d->size;
  const u32 need = d->n > d->ext ? d->n : d->ext;
  if (have < static_cast<i32>(kRecHdrLen + need)) return kVevShort;
  // The trailer where the bytes looked at hold it; else read after.
  d->trailer_seen = have >= static_cast<i32>(kRecHdrLen + d->r.len + 4);
  if (d->trailer_seen && velt::get_u32le(p + kRecHdrLen + d->r.len) != d->r.len) return kBtDamaged;
  const bool own = d->guard != nullptr ? own_by_plan(d->a, *d->guard->plan, p + kRecHdrLen, d->guard->key)
                                       : own_entry(d->a, p + kRecHdrLen);
  if (!own) return -kStale;
  if (d->n != 0) std::memcpy(d->buf, p + kRecHdrLen, d->n);
  return kVevOk;
}

// kVevOk with the record in buf, kStale, kUnready, kTryRead or a status.
// With a guard, the record of the guard's entry, looked at only while the
// page's age holds: kGuardMoved when it did not; past it, anything but
// kVevOk is kTryRead, left to the read that follows (which reports it).
int read_direct(vev_access *a, i32 pos, u8 *buf, u32 size, vev_rec *r, u32 *n, const step_guard *guard = nullptr) {
  const u32 ext = guard != nullptr ? guard->plan->ext : key_extent(a->file);
  const u32 want = size > ext ? size : ext;
  const int slot = a->file->slot;
  direct_read d{a, pos, buf, size, ext, guard, {}, 0, false};
  // With the trailer of a record that fills the bytes asked for.
  const auto count = static_cast<i32>(kRecHdrLen + want + 4);
  int got = guard != nullptr ? vev_map_visit_if(guard->age, slot, pos, count, look_direct, &d)
                             : vev_map_visit(slot, pos, count, look_direct, &d);
  if (got < 0) return guard != nullptr ? kGuardMoved : kTryRead;
  *r = d.r;
  *n = d.n;
  if (got == kVevOk && !d.trailer_seen && !trailer_sound(slot, pos, d.r.len, nullptr, 0)) got = kBtDamaged;
  if (guard != nullptr && got != kVevOk) return kTryRead;
  if (got == kVevShort || got == kBtDamaged) return damaged(slot, pos, "record");
  return got == kVevOk ? got : -got;
}

// A read by number of a record of a fixed-length file straight out of the
// file's mapping into the caller's buffer: the record's place from its
// number, its header and trailer looked at where they lie, its data copied
// once. kVevOk with the record in buf, kVevDeleted for a deleted record or
// one being written, kBtDamaged for one no sound file holds there; kTryRead
// where the place lies past the end of data held or the mapping does not
// hold the record: the caller reads it as get_once does.
struct number_read {
  const vev_file *f;
  i32 pos;
  u8 *buf;
  u32 size;
  vev_rec r;
  u32 n;
};

// The record at p, its header, trailer and data all there, its data
// copied by copy.
template <class Copy>
int number_at(const u8 *p, number_read *d, Copy copy) {
  const u32 len = static_cast<u32>(d->f->rec_len);
  decode_rec(p, &d->r);
  if (!header_sound(d->f, d->pos, d->r)) return kBtDamaged;
  if ((d->r.status & (kRecDeleted | kRecWriting)) != 0) return kVevDeleted;
  // A sound active record is of the file's length: its trailer follows.
  if (velt::get_u32le(p + kRecHdrLen + len) != len) return kBtDamaged;
  d->n = len < d->size ? len : d->size;
  if (d->n != 0) copy(d->buf, p + kRecHdrLen, d->n);
  return kVevOk;
}

int look_number(const u8 *p, i32 have, void *ctx) {
  auto *d = static_cast<number_read *>(ctx);
  if (have < static_cast<i32>(kRecHdrLen + static_cast<u32>(d->f->rec_len) + 4)) return -kTryRead;
  return number_at(p, d, [](u8 *to, const u8 *from, u32 n) { std::memcpy(to, from, n); });
}

// The same look inline at the mapping (vev_map_look), which holds the whole
// record: its data copied by the mapping's copy routine.
struct number_look {
  number_read *d;
  int operator()(const u8 *p) const {
    return number_at(p, d, [](u8 *to, const u8 *from, u32 n) { vev_map_copy(to, from, n); });
  }
};

int read_number_direct(vev_access *a, u8 *buf, u32 size, u32 *len) {
  const vev_file *f = a->file;
  const i64 pos = kDatHdrLen + static_cast<i64>(a->cur_rcd) * (f->rec_len + kRecOverhead);
  if (pos + kRecOverhead + f->rec_len > f->hdr.eod) return kTryRead;
  number_read d{f, static_cast<i32>(pos), buf, size, {}, 0};
  const auto count = static_cast<i32>(kRecOverhead + f->rec_len);
  number_look look{&d};
  int got = vev_map_look(f->slot, d.pos, count, look);
  if (got == kVevMapAway) got = vev_map_visit(f->slot, d.pos, count, look_number, &d);
  if (got < 0 || got == -kTryRead) return kTryRead;
  if (got == kBtDamaged) return fail(a, kBtDamaged);
  a->cur_rcd = a->last_rcd = d.r.number;
  a->cur_pos = d.pos;
  if (got == kVevDeleted) {
    a->last_rcd = last_number(f, d.pos, d.r);
    return fail(a, kVevDeleted);
  }
  *len = d.n;
  return fail(a, kVevOk);
}

// A read by number of a record of a flat file (fixed length, no headers)
// straight out of the file's mapping into the caller's buffer, its place
// from its number. kTryRead where the mapping does not hold the whole
// record (past the end, or no mapping): the caller reads it as get_once
// does.
struct flat_look {
  u8 *buf;
  u32 n;
  int operator()(const u8 *p) const {
    vev_map_copy(buf, p, n);
    return kVevOk;
  }
};

int read_flat_direct(vev_access *a, u8 *buf, u32 size, u32 *len) {
  const vev_file *f = a->file;
  const i64 pos = static_cast<i64>(a->cur_rcd) * f->rec_len;
  if (pos + f->rec_len > INT32_MAX) return kTryRead;
  const u32 n = static_cast<u32>(f->rec_len) < size ? static_cast<u32>(f->rec_len) : size;
  if (n == 0) return kTryRead;
  // Inline where the mapping holds the record already, else by a call
  // that maps what the file has grown by.
  flat_look look{buf, n};
  int got = vev_map_look(f->slot, static_cast<i32>(pos), static_cast<i32>(n), look);
  if (got == kVevMapAway)
    got = vev_map_read(f->slot, static_cast<i32>(pos), buf, static_cast<i32>(n)) == static_cast<i32>(n) ? kVevOk : -1;
  if (got != kVevOk) return kTryRead;
  a->last_rcd = a->cur_rcd;
  a->cur_pos = static_cast<i32>(pos);
  *len = n;
  return fail(a, kVevOk);
}

// The read of a fixed-length record by its number straight out of the
// mapping, for a read that neither holds nor asks for a lock: kTryRead
// where it is not taken (the record read as get_once reads it then).
inline int number_direct(vev_access *a, u8 *buf, u32 size, u32 *len) {
  const vev_file *f = a->file;
  if (a->cur_rcd < 0 || f->rec_len <= 0 || (a->lock_flags & (kLkAsk | kLkHeld)) != 0) return kTryRead;
  return f->flat ? read_flat_direct(a, buf, size, len) : read_number_direct(a, buf, size, len);
}

// One read of the current record, by the index position or by record
// number, as brfget describes; by key, kStale or kUnready (see look), the
// lock, if one was taken, let go again.
int get_once(vev_access *a, u8 *buf, u32 size, u32 *len) {
  vev_file *f = a->file;
  const int slot = f->slot;
  const bool by_key = cur_key(a) >= 0;
  i32 pos;
  if (by_key) {
    pos = a->ix->dseek;
  } else {
    if (a->cur_rcd < 0) return fail(a, kVevEnd);
    const int st = number_direct(a, buf, size, len);
    if (st != kTryRead) return st;
    pos = brffindrcd(a, a->cur_rcd);
    if (pos < 0 && a->status == kVevEnd) return kVevEnd;
  }
  if (pos < 0) return fail(a, kVevNoPos);
  if (by_key && !f->flat && (a->lock_flags & (kLkAsk | kLkHeld)) == 0) {
    // A read that neither holds nor asks for a record lock: the record
    // once, out of the mapping.
    vev_rec r;
    u32 n = 0;
    const int st = read_direct(a, pos, buf, size, &r, &n);
    if (st != kTryRead) {
      if (st == kStale || st == kUnready) return st;
      if (st != kVevOk) return fail(a, st);
      *len = n;
      a->cur_rcd = a->last_rcd = r.number;
      a->cur_pos = pos;
      return fail(a, kVevOk);
    }
  }
  if (velt_seek(slot, pos, 0) != pos) return fail(a, kVevSeek);
  const int lock_st = brflock(a, pos);
  auto let_go = [&](int st) {
    if (lock_st == kVevOk) brfunlock(a);
    return st < 0 ? st : fail(a, st);
  };
  vev_rec r;
  i32 got_len = 0;
  if (f->flat) {
    r = vev_rec{0, 0, static_cast<u16>(f->rec_len), pos, pos / f->rec_len};
  } else {
    const int st = look(a, pos, size, by_key, &r, &got_len);
    if (st != kVevOk) return let_go(st);
    if ((r.status & (kRecDeleted | kRecWriting)) != 0) {
      let_go(kVevOk);
      a->cur_rcd = r.number;
      a->last_rcd = last_number(f, pos, r);
      a->cur_pos = pos;
      return fail(a, kVevDeleted);
    }
    if (f->index != nullptr && (f->index->flags & kBtTrackLocks) != 0 && lock_st == kVevOk &&
        (a->lock_flags & kLkHeld) != 0 && vev_session_no() != 0) {
      vev_session_register();
      vev_rec t = r;
      t.link = static_cast<i32>(vev_session_no() | kLockerBit);
      u8 th[kRecHdrLen];
      encode_rec(t, th);
      const int wst = write_at(slot, pos, th, kRecHdrLen, kVevShortWrite);
      if (wst != kVevOk) return fail(a, wst);
    }
  }
  const u32 n = r.len < size ? r.len : size;
  const bool ok = !f->flat ? got_len >= static_cast<i32>(kRecHdrLen + n) : read_at(slot, pos, buf, n) == kVevOk;
  if (!ok) return let_go(f->flat ? kVevShort : record_damaged(slot, pos, by_key));
  if (!f->flat && n != 0) std::memcpy(buf, g_get.p + kRecHdrLen, n);
  *len = n;
  a->cur_rcd = a->last_rcd = r.number;
  a->cur_pos = pos;
  return fail(a, lock_st);
}

// Reads the record of the index position until it is the entry's own,
// complete record. When it is not, the entry is looked up again under the
// data file header lock, where no record is half added or half moved (a
// writer holds that lock throughout), and its record looked at there
// without a lock, after a change a writer left part way has gone back
// (its journal): still not the entry's own, the index or the record is
// damaged, which the read says (12 and a soft error naming the place). A
// read that cannot take the lock (this process holds it) skips one such
// entry (skip) or finds nothing. Else the read goes on as before: a record
// that keeps moving under other processes is followed for as long as it
// moves.
int refind_here(vev_access *a);

bool held_elsewhere(vev_access *a, i32 pos);

// The most entries of one read, made without the data file header lock,
// that may lead elsewhere than their own record.
constexpr int kMostSkips = 1;

template <class Refind>
int read_entry(vev_access *a, u8 *buf, u32 size, u32 *len, bool skip, Refind refind) {
  const u32 asked = a->lock_flags & (kLkAsk | kLkWait);
  bfid *b = a->ix;
  bool skipped = false;  // past an entry left half way: refound from here
  int skips = 0;
  for (;;) {
    int st = get_once(a, buf, size, len);
    if (st != kStale && st != kUnready) return st;
    a->lock_flags |= asked;
    // This process may hold the header lock already (taking it again fails).
    const bool took = lock_data_hdr(a) == kVevOk;
    if (took) vev_jnl_settle(a);
    st = skipped ? refind_here(a) : refind();
    bool left = false;
    if (st == kVevOk) {
      vev_rec r;
      i32 got;
      const int seen = look(a, b->dseek, 0, true, &r, &got);
      if (seen > 0) st = seen;
      left = seen < 0;
    }
    if (took) unlock_data_hdr(a);
    // Without the lock, an entry whose record another process holds may be
    // an update in place half way: it does not count.
    if (st == kVevOk && left && (took || (!held_elsewhere(a, b->dseek) && ++skips > kMostSkips))) {
      char text[kVevPathMax + 80];
      std::snprintf(text, sizeof text, "%s - index entries lead to other records at %d", vev_handle_nam(data_slot(a)),
                    b->dseek);
      velt::bt::record_sys_err(text);
      return fail(a, kBtDamaged);
    }
    if (st == kVevOk && left) {
      if (!skip) return fail(a, kVevDeleted);
      // Each step must go on in key order; one that does not is a damaged
      // index (whose entries could otherwise be skipped round for ever).
      u8 prev[256];
      std::memcpy(prev, b->key, sizeof prev);
      st = bnext(b);
      if (st == kVevOk && bkeycmp(b, prev, velt::bt::seg_count(b), b->key) >= 0) st = kBtDamaged;
      skipped = true;
    }
    if (st == kBtNotFound && skip) st = kBtEnd;
    if (st != kVevOk) return fail(a, st);
  }
}

// The entry of the current key value again (or the one after it): where a
// record that moved is found now.
int refind_here(vev_access *a) {
  bfid *b = a->ix;
  return velt::bt::under_lock(b, false, [b] {
    b->place = -1;
    return bsync(b, kSeekAtOrAfter);
  });
}

// A scan reads the records of a leaf's entries one after the other, and
// they may lie anywhere in the data file: the records of the entries some
// steps ahead are asked into the processor's cache, so that their fetches
// overlap with the copies of the ones before them. They are asked for
// kFetchBatch at a time (on entering a leaf, the first two batches; at every
// kFetchBatch-th step, the batch after the next), as each may first need
// the system's page tables walked to find the record's page, and walks
// asked for together run side by side instead of one after the other.
// Near a leaf's end the batch goes on into the page above and the next
// leaf, as far as the run of leaves read under the last lock tells. Only
// what lies within the file's mapping is asked for.
//
// The records of a leaf that lie close together (as in a file loaded in
// key order) are asked of the system, on entering the leaf, a stretch
// beyond them at a time: the reads of a data file that is not all in
// memory then overlap with the scan. The stretch asked for before enters
// the mapping as the next is asked for, so that the scan's looks at it
// take no page fault.
constexpr int kFetchBatch = 8;
constexpr i64 kAdviseSpan = 1 << 20;

// Asks the records of entries [from, to) of the leaf pg (of n entries)
// into the cache, those from n on past the leaf (bt_seek_beyond); ext: the
// bytes the keys read of a record of a variable-length file.
inline void fetch_ahead(const vev_access *a, const u8 *pg, const velt::bt::geom &g, int n, int from, int to, u32 ext) {
  const vev_file *f = a->file;
  const i32 len = static_cast<i32>(kRecHdrLen + (f->rec_len > 0 ? static_cast<u32>(f->rec_len) : ext));
  for (int i = from; i < to; ++i) {
    const i32 at = i < n ? velt::bt::dseek_of(pg, i, g) : bt_seek_beyond(a->ix, i - n);
    if (at > 0) vev_map_prefetch(f->slot, at, len);
  }
}

// The records of a leaf that lie far apart are read where they are, and a
// data file not in memory then gives one disk read after another. A scan
// whose records come slowly from the disk asks the system for the pages of
// each leaf's records as it enters the leaf, sorted and the neighbours
// joined, so that their reads run together. Slowly: kSlowRecordNs a record
// on average over a leaf by the clock (the caller's work between the steps
// and any wait for the processor included: what a read from the disk
// takes, far beyond a copy out of memory), and then, to tell the disk from
// a busy machine, more than one page read from the disk for every eight
// records since the last look at the count (which only a slow leaf costs).
// Every kProbeLeaves-th leaf goes without asking, its reads counted from
// its start, and when it comes quickly the scan stops asking. The records
// themselves are still read at their own steps.
constexpr i64 kSlowRecordNs = 20000;
constexpr u8 kProbeLeaves = 16;

i64 now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<i64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The pages this thread has read from the disk on faults so far.
i64 disk_faults() {
  rusage u;
  return getrusage(RUSAGE_THREAD, &u) == 0 ? static_cast<i64>(u.ru_majflt) : -1;
}

// Asks the system for the pages under the records of the leaf's entries
// (n of them, len bytes each).
void advise_records(const vev_access *a, const u8 *pg, const velt::bt::geom &g, int n, i32 len) {
  constexpr int kMost = 512;
  static const i64 page = sysconf(_SC_PAGESIZE);
  i64 at[kMost];
  int m = 0;
  for (int i = 0; i < n && m + 2 <= kMost; ++i) {
    const i64 d = velt::bt::dseek_of(pg, i, g);
    at[m++] = d / page;
    if ((d + len - 1) / page != d / page) at[m++] = (d + len - 1) / page;
  }
  std::sort(at, at + m);
  for (int i = 0; i < m;) {
    int j = i + 1;
    while (j < m && at[j] <= at[j - 1] + 1) ++j;
    const i64 from = at[i] * page, to = (at[j - 1] + 1) * page;
    if (to <= INT32_MAX) vev_map_advise(a->file->slot, static_cast<i32>(from), static_cast<i32>(to - from));
    i = j;
  }
}

void prefetch_leaf(vev_access *a) {
  const bfid *b = a->ix;
  if (!b->work_whole || b->place < 0) return;
  const velt::bt::geom g = velt::bt::geometry(b);
  const u8 *pg = b->work.buf;
  const int n = velt::bt::count(pg);
  if (n > g.M || b->place >= n || velt::bt::down(pg, 0, g) != 0) return;
  const vev_file *f = a->file;
  const u32 ext = f->rec_len > 0 ? 0 : key_extent(f);
  if (b->place == 0 && n > 0) {
    i64 lo = INT64_MAX, hi = 0;
    for (int i = 0; i < n; ++i) {
      const i64 d = velt::bt::dseek_of(pg, i, g);
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    const bool near = hi - lo <= kAdviseSpan / 4;
    const i64 now = near ? 0 : now_ns();
    if (near) {
      a->leaf_ahead = false;
    } else if (a->leaf_at != 0 && a->leaf_recs > 0 && (!a->leaf_ahead || a->leaves_ahead % kProbeLeaves == 0)) {
      // The pace of the last leaf, which went without asking.
      bool slow = (now - a->leaf_at) / a->leaf_recs >= kSlowRecordNs;
      if (slow) {
        const i64 faults = disk_faults();
        slow = a->leaf_faults >= 0 && faults - a->leaf_faults > a->leaf_recs / 8;
        a->leaf_faults = faults;
      }
      a->leaf_ahead = slow;
    }
    a->leaf_at = now;
    a->leaf_recs = n;
    if (a->leaf_ahead) {
      if (++a->leaves_ahead % kProbeLeaves != 0)
        advise_records(a, pg, g, n,
                       static_cast<i32>(kRecHdrLen + (f->rec_len > 0 ? static_cast<u32>(f->rec_len) : ext)));
      else
        a->leaf_faults = disk_faults();
    }
    if (near && hi + kAdviseSpan / 2 > a->advised_to) {
      const i64 from = std::max(lo, a->advised_to);
      // What was asked for before (and this leaf's records) goes into the
      // mapping now, the stretch beyond is asked for.
      const i64 ready = std::max(from, hi + kRecHdrLen + std::max<i64>(f->rec_len, 0));
      vev_map_populate(f->slot, static_cast<i32>(lo), static_cast<i32>(ready - lo));
      a->advised_to = hi + kAdviseSpan;
      vev_map_advise(f->slot, static_cast<i32>(from), static_cast<i32>(a->advised_to - from));
    }
  }
  fetch_ahead(a, pg, g, n, b->place + 1, b->place + 2 * kFetchBatch, ext);
}

// The look of a scan's step at its next entry's record, inline, where the
// mapping holds the bytes asked for: read_direct's look under the leaf's
// age, whose every answer but the record is left to the read that follows
// (kTryRead). kVevMapAway where the mapping does not hold them: the step
// reads by read_direct.
struct step_look {
  const vev_access *a;
  const vev_key_plan *plan;
  const u8 *key;  // the entry's key value
  u32 K;
  u8 *buf;
  u32 size;
  u32 have;  // the bytes looked at from the record's start
  i32 pos;
  i32 number = 0;  // the record's, once found
  u32 n = 0;       // the bytes copied into buf
  u16 len = 0;     // its data length
  bool trailer_seen = false;
  // kVevOk with the record copied, kNotTaken for anything else.
  static constexpr int kNotTaken = 1;
  int operator()(const u8 *p) {
    const vev_file *f = a->file;
    const u32 ext = plan->ext;
    len = velt::get_u16le(p + 2);
    number = static_cast<i32>(velt::get_u32le(p + 8));
    // Active, and in a fixed-length file of the file's length with the
    // number of its place (as header_sound asks).
    if (p[0] != 0) return kNotTaken;
    if (f->rec_len > 0) {
      const i64 place = static_cast<i64>(number) * (f->rec_len + kRecOverhead) + kDatHdrLen;
      if (len != f->rec_len || pos < kDatHdrLen || pos < place || pos >= place + f->rec_len + kRecOverhead)
        return kNotTaken;
    }
    if (len < ext) return kNotTaken;
    n = len < size ? len : size;
    trailer_seen = have >= kRecHdrLen + len + 4;
    if (trailer_seen && velt::get_u32le(p + kRecHdrLen + len) != len) return kNotTaken;
    const bool own =
        plan->span >= 0 ? velt::bt::same_bytes(p + kRecHdrLen + plan->span, key, K) : own_entry(a, p + kRecHdrLen, key);
    if (!own) return kNotTaken;
    if (n != 0) vev_map_copy(buf, p + kRecHdrLen, n);
    return kVevOk;
  }
};

// A scan's step to the next entry of the leaf it stands on and the read of
// that entry's record, in one look at the mapping that confirms the leaf's
// age in the file first: bnext's step without the lock, then get_once's
// read straight out of the mapping. kVevOk with the record; kTryRead once
// stepped, the record left to read_entry; kGuardMoved when the step is left
// to bnext (the position as it was).
int step_and_read(vev_access *a, u8 *buf, u32 size, u32 *len) {
  const vev_file *f = a->file;
  bfid *b = a->ix;
  if (f->flat || (a->lock_flags & (kLkAsk | kLkHeld)) != 0) return kGuardMoved;
  const vev_key_plan *plan = key_plan(a);
  bt_leaf_step step;
  if (plan == nullptr || !bt_leaf_peek(b, plan->g, plan->bytewise, &step)) return kGuardMoved;
  if (step.next % kFetchBatch == 0)
    fetch_ahead(a, b->work.buf, step.g, step.count, step.next + kFetchBatch, step.next + 2 * kFetchBatch, plan->ext);
  const u32 want = size > plan->ext ? size : plan->ext;
  // With the trailer of a record that fills the bytes asked for.
  const u32 count = kRecHdrLen + want + 4;
  step_look look{a, plan, step.key, step.g.K, buf, size, count, step.dseek};
  int st = vev_map_look_if(step.age, f->slot, step.dseek, static_cast<i32>(count), look);
  i32 number = look.number;
  u32 n = look.n;
  if (st == kVevMapAway) {
    vev_rec r{};
    const step_guard guard{step.age, step.key, plan};
    st = read_direct(a, step.dseek, buf, size, &r, &n, &guard);
    number = r.number;
  } else if (st < 0) {
    st = kGuardMoved;
  } else if (st == kVevOk && !look.trailer_seen && !trailer_sound(f->slot, step.dseek, look.len, nullptr, 0)) {
    st = kTryRead;
  }
  if (st == kGuardMoved) return st;
  bt_leaf_take(b, step);
  if (st != kVevOk) return kTryRead;
  *len = n;
  a->cur_rcd = a->last_rcd = number;
  a->cur_pos = step.dseek;
  return fail(a, kVevOk);
}

}  // namespace

int brfget(vev_access *a, u8 *buf, u32 size, u32 *len) {
  if (a->preload != nullptr) return preload_nxt(a, buf, size, len);
  const int st = get_once(a, buf, size, len);
  return st >= 0 ? st : fail(a, kVevDeleted);
}

bool brfget_direct(vev_access *a, i32 n, u8 *buf, u32 size, u32 *len) {
  const vev_file *f = a->file;
  if (n < 0 || f->flat || f->rec_len <= 0 || a->preload != nullptr || (a->lock_flags & (kLkAsk | kLkHeld)) != 0)
    return false;
  a->cur_rcd = n;
  return read_number_direct(a, buf, size, len) == kVevOk;
}

namespace {

// The look of a run of a flat file's records: each record's bytes to its
// place in out, stride bytes apart. The mapped bytes come by the mapping's
// copy routine a few hundred at a time, the records from there to their
// places by plain copies.
struct run_look {
  u8 *out;
  u32 count;
  u32 stride;
  u32 len;
  int operator()(const u8 *p) const {
    constexpr u32 kRoom = 512;
    u8 at[kRoom];
    const u32 most = len <= kRoom ? kRoom / len : 0;
    for (u32 i = 0; i < count;) {
      if (most == 0) {
        vev_map_copy(out + static_cast<size_t>(i) * stride, p + static_cast<size_t>(i) * len, len);
        ++i;
        continue;
      }
      const u32 n = count - i < most ? count - i : most;
      vev_map_copy(at, p + static_cast<size_t>(i) * len, n * len);
      for (u32 j = 0; j < n; ++j, ++i) {
        u8 *to = out + static_cast<size_t>(i) * stride;
        const u8 *from = at + j * len;
        // A short record (a pointer record is ten bytes) in two moves
        // without a call.
        if (len >= 8 && len <= 16) {
          std::memcpy(to, from, 8);
          std::memcpy(to + len - 8, from + len - 8, 8);
        } else {
          std::memcpy(to, from, len);
        }
      }
    }
    return kVevOk;
  }
};

}  // namespace

u32 brfnext_flat_run(vev_access *a, u8 *out, u32 count, u32 stride) {
  const vev_file *f = a->file;
  if (count == 0 || !f->flat || f->rec_len <= 0 || static_cast<u32>(f->rec_len) > stride || a->preload != nullptr ||
      cur_key(a) >= 0 || (a->lock_flags & (kLkAsk | kLkHeld)) != 0)
    return 0;
  const i64 first = static_cast<i64>(a->last_rcd) + 1;
  const i64 pos = first * f->rec_len;
  const i64 span = static_cast<i64>(count) * f->rec_len;
  if (first < 0 || pos + span > INT32_MAX) return 0;
  run_look look{out, count, stride, static_cast<u32>(f->rec_len)};
  if (vev_map_look(f->slot, static_cast<i32>(pos), static_cast<i32>(span), look) != kVevOk) return 0;
  a->cur_rcd = a->last_rcd = static_cast<i32>(first + count - 1);
  a->cur_pos = static_cast<i32>(pos + span - f->rec_len);
  fail(a, kVevOk);
  return count;
}

int brffirst(vev_access *a, u8 *buf, u32 size, u32 *len) {
  if (a->preload != nullptr) {
    a->cur_rcd = 0;
    a->last_rcd = -1;
    a->preload_pos = kDatHdrLen;
    return fail(a, kVevOk);
  }
  if (cur_key(a) < 0) {
    a->cur_rcd = 0;
    return brfget(a, buf, size, len);
  }
  int st = bfirst(a->ix);
  if (st != kVevOk) return fail(a, st);
  a->advised_to = 0;
  a->leaf_at = 0;
  a->leaf_faults = -1;
  a->leaf_ahead = false;
  prefetch_leaf(a);
  return read_entry(a, buf, size, len, true, [a] { return refind_here(a); });
}

namespace {

// brfnext by key but for a scan's step that read its record: st is what
// the step gave (kTryRead, kGuardMoved), or kNotStepped for a read next by
// another key than the position's. Out of line, so that the step's own way stays short.
constexpr int kNotStepped = -5;
[[gnu::noinline]] int next_general(vev_access *a, u8 *buf, u32 size, u32 *len, int st) {
  if (st == kNotStepped) {
    // By another key than the position's: the position by this one first.
    st = brfsetcur(a);
    return st == kVevOk ? brfnext(a, buf, size, len) : st;
  }
  if (st == kGuardMoved) {
    st = bnext(a->ix);
    if (st != kVevOk) return fail(a, st);
    prefetch_leaf(a);
  }
  return read_entry(a, buf, size, len, true, [a] { return refind_here(a); });
}

}  // namespace

int brfnext(vev_access *a, u8 *buf, u32 size, u32 *len) {
  const bfid *b = a->ix;
  if (b == nullptr || b->key_idx < 0) {
    for (;;) {
      int st = kTryRead;
      // Each step asks for a higher number than the one before, whatever a
      // damaged record says of itself: the walk ends.
      const i32 want = a->last_rcd + 1;
      if (a->preload == nullptr) {
        if (a->last_rcd == INT32_MAX) return fail(a, kVevEnd);
        a->cur_rcd = want;
        st = number_direct(a, buf, size, len);
      }
      if (st == kTryRead) st = brfget(a, buf, size, len);
      if (st != kVevDeleted) return st;
      if (a->preload == nullptr && a->last_rcd < want) a->last_rcd = want;
    }
  }
  if (b->key_idx != b->pos_key) return next_general(a, buf, size, len, kNotStepped);
  const int st = step_and_read(a, buf, size, len);
  return st == kVevOk ? st : next_general(a, buf, size, len, st);
}

int brfsetcur(vev_access *a) {
  bfid *b = a->ix;
  if (b == nullptr || b->key_idx == b->pos_key) return fail(a, kVevOk);
  if (a->cur_pos < 0) return fail(a, kVevEnd);
  vev_rec r;
  const u8 *data;
  int st = read_whole(a, a->cur_pos, &r, &data);
  if (st != kVevOk) return fail(a, st);
  std::memset(b->key, 0, sizeof b->key);
  getlkey(b->file, b->key_idx, data, kBtWholeRecord, b->key, false);
  b->dseek = a->cur_pos;
  b->place = -1;
  st = velt::bt::under_lock(b, false, [b] { return bsync(b, kSeekEqual); });
  if (st != kVevOk) return fail(a, st);
  b->pos_key = b->key_idx;
  return fail(a, kVevOk);
}

int brfseek(vev_access *a, const void *key, u32 key_len, int mode, u8 *buf, u32 size, u32 *len) {
  if (a->ix == nullptr) return fail(a, kBtNoKey);
  // A scan from here starts its pace anew.
  a->leaf_at = 0;
  a->leaf_faults = -1;
  a->leaf_ahead = false;
  // The key is gathered once: a search made again after a read into buf
  // (which may hold the key's own record) looks for the same key.
  bt_sought sought;
  bt_gather(a->ix, key, key_len, a->packed, &sought);
  auto search = [&] { return bseek_key(a->ix, mode, sought); };
  int st = search();
  if (st != kVevOk) return fail(a, st);
  // An exact search finds its record or nothing; one that may go on to
  // greater keys skips an entry a stopped writer left.
  return read_entry(a, buf, size, len, (mode & kSeekGreater) != 0, search);
}

// ---- Changing ----

int brfput(vev_access *a, const u8 *rec, u32 len) {
  vev_file *f = a->file;
  const int slot = f->slot;
  const u16 L = f->rec_len > 0 ? static_cast<u16>(f->rec_len) : static_cast<u16>(len);
  if (f->rec_len <= 0 && len > 0xFFFF) return fail(a, kVevShort);
  if (f->flat && f->run_held) {
    // A flat file whose header lock this process keeps from the last add
    // (no other process has it open): the record at the file's end, with
    // no keys and no header to keep.
    const i32 size = velt_seek(slot, 0, 2);
    if (size < 0) return fail(a, kVevSeek);
    const i32 number = size / L;
    const i32 pos = number * L;
    f->hdr.eod = pos;
    verify_eof(slot, pos);
    const int st = write_data(slot, pos, rec, len < L ? len : L, L, kVevSysErr);
    if (st != kVevOk) return fail(a, st);
    a->cur_rcd = a->last_rcd = number;
    a->cur_pos = pos;
    return fail(a, kVevOk);
  }
  const u8 *keyed = padded(g_new, f, rec, len < L ? len : L);
  if (keyed == nullptr) return fail(a, kVevNoMemory);
  int st = lock_data_hdr(a);
  if (st != kVevOk) return fail(a, st);
  change ch(a);
  auto done = [&](int status) {
    status = ch.end(status);
    unlock_data_hdr(a);
    return fail(a, status);
  };
  if ((st = ch.begin()) != kVevOk) return done(st);
  // Under the header lock no other add takes a key value before this one's
  // insert; a change that does all the same is refused by the insert,
  // which frees the space again.
  st = keys_free(a, keyed);
  if (st != kVevOk) return done(st);
  vev_rec r;
  bool written = false;
  st = vev_rcd_alloc(a, L, &r, true, false, rec, len < L ? len : L, &written);
  if (st != kVevOk) return done(st);
  const i32 pos = r.link;
  const i32 at = f->flat ? pos : pos + static_cast<i32>(kRecHdrLen);
  if (!written) st = write_data(slot, at, rec, len < L ? len : L, L, kVevSysErr);
  if (st != kVevOk) {
    vev_rcd_free(a, pos, false);
    return done(st);
  }
  st = insert_all(a, keyed, pos);
  if (st != kVevOk) {
    if (!f->flat) vev_rcd_free(a, pos, false);
    return done(st);
  }
  if (!f->flat) {
    r.status &= static_cast<u8>(~kRecWriting);
    u8 h[kRecHdrLen];
    encode_rec(r, h);
    st = write_at(slot, pos, h, kRecHdrLen, kVevSysErr);
    if (st != kVevOk) {
      delete_all(a, keyed, pos);
      vev_rcd_free(a, pos, false);
      return done(st);
    }
  }
  a->cur_rcd = a->last_rcd = r.number;
  a->cur_pos = pos;
  return done(kVevOk);
}

int brfput_run(vev_access *a, const u8 *recs, const u32 *lens, u32 count, u32 *added) {
  const vev_file *f = a->file;
  *added = 0;
  if (f->index != nullptr || f->rec_len > 0 || f->flat) {
    for (u32 i = 0; i < count; recs += lens[i], ++i) {
      const int st = brfput(a, recs, lens[i]);
      if (st != kVevOk) return st;
      ++*added;
    }
    return fail(a, kVevOk);
  }
  int st = lock_data_hdr(a);
  if (st != kVevOk) return fail(a, st);
  st = vev_append_run(a, recs, lens, count, added);
  unlock_data_hdr(a);
  return fail(a, st);
}

int brfput_fixed(vev_access *a, const u8 *recs, u32 count, u32 *added) {
  vev_file *f = a->file;
  *added = 0;
  if (f->rec_len <= 0 || f->index != nullptr) return fail(a, kVevShort);
  const u32 L = static_cast<u32>(f->rec_len);
  while (*added < count && !(f->flat && f->run_held)) {
    const int st = brfput(a, recs + static_cast<size_t>(*added) * L, L);
    if (st != kVevOk) return st;
    ++*added;
  }
  if (*added == count) return fail(a, kVevOk);
  // brfput's own path for such a file, the records at its end in one write.
  const int slot = f->slot;
  const i32 size = velt_seek(slot, 0, 2);
  if (size < 0) return fail(a, kVevSeek);
  const u32 rest = count - *added;
  const i32 number = size / static_cast<i32>(L);
  const i32 pos = number * static_cast<i32>(L);
  const i32 last = pos + static_cast<i32>((rest - 1) * L);
  verify_eof(slot, pos);
  const int st = write_at(slot, pos, recs + static_cast<size_t>(*added) * L, rest * L, kVevSysErr);
  if (st != kVevOk) return fail(a, st);
  f->hdr.eod = last;
  a->cur_rcd = a->last_rcd = number + static_cast<i32>(rest) - 1;
  a->cur_pos = last;
  *added = count;
  return fail(a, kVevOk);
}

int brfrewrite(vev_access *a, const u8 *rec, u32 len) {
  vev_file *f = a->file;
  const int slot = f->slot;
  const u16 L = f->rec_len > 0 ? static_cast<u16>(f->rec_len) : static_cast<u16>(len);
  if (f->rec_len <= 0 && len > 0xFFFF) return fail(a, kVevShort);
  const u32 given = len < L ? len : L;
  const i32 old_pos = target_pos(a);
  if (old_pos < 0) return fail(a, kVevNoPos);
  bool hdr_locked = false;
  change ch(a);
  auto finish = [&](int st) {
    st = ch.end(st);
    brfunlock(a);
    if (hdr_locked) unlock_data_hdr(a);
    return fail(a, st);
  };
  // A change of a record's keys and data runs under the data file header
  // lock and its journal, in place or moved.
  if (!f->flat) {
    int st = lock_data_hdr(a);
    if (st != kVevOk) return finish(st);
    hdr_locked = true;
    if ((st = ch.begin()) != kVevOk) return finish(st);
  }
  vev_rec old;
  const u8 *old_data;
  int st = read_whole(a, old_pos, &old, &old_data);
  if (st != kVevOk) return finish(st);
  if (!f->flat && (old.status & kRecDeleted) != 0) return finish(kVevDeleted);
  const u8 *new_keyed = padded(g_new, f, rec, given);
  if (new_keyed == nullptr) return finish(kVevNoMemory);
  if (f->flat || L == old.len) {
    // In place: one write of the data, by the system call (nothing marks
    // the record as being written, so a kill must leave it old or new).
    if ((st = reinsert_all(a, old_data, new_keyed, old_pos, old_pos)) != kVevOk) return finish(st);
    const i32 at = f->flat ? old_pos : old_pos + static_cast<i32>(kRecHdrLen);
    vev_put_by_call by_call(slot);
    st = write_data(slot, at, rec, given, L, kVevShortWrite);
    if (st != kVevOk) {
      // The keys and the data go back.
      reinsert_all(a, new_keyed, old_data, old_pos, old_pos);
      write_at(slot, at, old_data, old.len, kVevShortWrite);
    }
    return finish(st);
  }
  if (f->rec_len > 0) return finish(kVevShort);
  // The record moves: its new copy is written whole, being written and
  // naming the old copy, before a key leads to it.
  vev_rec nr{};
  bool written = false;
  if ((st = vev_rcd_alloc(a, L, &nr, true, false, rec, given, &written, old_pos)) != kVevOk) return finish(st);
  const i32 new_pos = nr.link;
  auto free_new = [&] { vev_rcd_free(a, new_pos, false); };
  if (!written || (st = reinsert_all(a, old_data, new_keyed, old_pos, new_pos)) != kVevOk) {
    free_new();
    return finish(written ? st : kVevShortWrite);
  }
  // The switch, one write: the old copy is deleted and names the new one,
  // which a stop from here on leaves to the key rebuild to commit. Then the
  // new copy is committed and the old space freed.
  u8 h[kRecHdrLen];
  vev_rec gone = old;
  gone.status |= kRecDeleted;
  gone.link = new_pos;
  encode_rec(gone, h);
  st = write_at(slot, old_pos, h, kRecHdrLen, kVevShortWrite);
  if (st == kVevOk) {
    nr.status &= static_cast<u8>(~kRecWriting);
    encode_rec(nr, h);
    st = write_at(slot, new_pos, h, kRecHdrLen, kVevShortWrite);
    if (st != kVevOk) {
      encode_rec(old, h);
      write_at(slot, old_pos, h, kRecHdrLen, kVevShortWrite);
    }
  }
  if (st != kVevOk) {
    // The keys go back to the old copy, which is active again.
    const int failed = st;
    reinsert_all(a, new_keyed, old_data, new_pos, old_pos);
    free_new();
    return finish(failed);
  }
  st = vev_rcd_free(a, old_pos, false);
  a->cur_rcd = a->last_rcd = nr.number;
  a->cur_pos = new_pos;
  if (a->ix != nullptr && a->ix->dseek == old_pos) a->ix->dseek = new_pos;
  return finish(st);
}

int brfdelete(vev_access *a) {
  vev_file *f = a->file;
  if (f->flat) return fail(a, kVevShort);
  const i32 pos = target_pos(a);
  if (pos < 0) return fail(a, kVevNoPos);
  vev_rec r;
  const u8 *data;
  int st = read_whole(a, pos, &r, &data);
  if (st == kVevOk && (r.status & kRecDeleted) != 0) st = kVevDeleted;
  if (st != kVevOk) {
    brfunlock(a);
    return fail(a, st);
  }
  if ((st = lock_data_hdr(a)) != kVevOk) {
    brfunlock(a);
    return fail(a, st);
  }
  change ch(a);
  if ((st = ch.begin()) != kVevOk) {
    brfunlock(a);
    unlock_data_hdr(a);
    return fail(a, st);
  }
  // The space the freeing needs is made first, so that a full disk or a
  // damaged free list stops the delete before anything is changed. Then
  // the record is marked deleted in place before its keys go: a writer
  // stopped from there on leaves entries that lead to a deleted record of
  // their own key, which a read that meets them removes. A key removal
  // that fails puts the removed entries back and the record stays active;
  // once the keys are gone the record stays deleted whatever the freeing
  // of its space ends with.
  st = vev_rcd_room(a, r.len);
  u8 h[kRecHdrLen];
  if (st == kVevOk) {
    vev_rec gone = r;
    gone.status |= kRecDeleted;
    encode_rec(gone, h);
    st = write_at(f->slot, pos, h, kRecHdrLen, kVevShortWrite);
  }
  if (st == kVevOk && (st = delete_all(a, data, pos)) != kVevOk) {
    encode_rec(r, h);
    write_at(f->slot, pos, h, kRecHdrLen, kVevShortWrite);
    fail(a, st);
  }
  if (st == kVevOk) st = vev_rcd_free(a, pos, false);
  st = ch.end(st);
  brfunlock(a);
  unlock_data_hdr(a);
  return fail(a, st);
}

// ---- Preload and positions ----

void vev_preload(vev_access *a) {
  vev_file *f = a->file;
  if (f->index != nullptr || f->rec_len > 0) return;
  const i32 size = velt_seek(f->slot, 0, 2);
  if (size < kDatHdrLen || static_cast<u32>(size) > vev_preload_max) return;
  auto *p = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(size)));
  if (p == nullptr) return;
  if (read_at(f->slot, 0, p, static_cast<u32>(size)) != kVevOk) {
    mm_free(p);
    return;
  }
  a->preload = p;
  a->preload_size = static_cast<u32>(size);
  a->preload_pos = kDatHdrLen;
}

void vev_save_pos(const bfid *b, vev_pos *out) {
  out->last_seek = b->last_seek;
  out->dseek = b->dseek;
  out->place = b->place;
  out->pos_key = b->pos_key;
  out->state = b->state;
  std::memcpy(out->key, b->key, sizeof out->key);
}

void vev_restore_pos(bfid *b, const vev_pos *in) {
  b->last_seek = in->last_seek;
  b->dseek = in->dseek;
  b->place = in->place;
  b->pos_key = in->pos_key;
  b->state = in->state;
  std::memcpy(b->key, in->key, sizeof in->key);
}

// ---- Whether the index belongs to the data ----

namespace {

// Whether another process holds the record lock at pos (an update of the
// record in place may be half way there).
bool held_elsewhere(vev_access *a, i32 pos) {
  const int slot = data_slot(a);
  if (get_lock(slot, pos) != nullptr || velt_seek(slot, pos, 0) != pos) return false;
  if (!bt_share(slot, false, true, lock_kind(a))) return true;
  bt_share(slot, false, false, lock_kind(a));
  return false;
}

// Whether the index position's entry leads to its own active record, which
// lies whole inside the end of data at the place its number gives.
bool leads_home(vev_access *a) {
  const vev_file *f = a->file;
  const i32 pos = a->ix->dseek;
  if (pos < kDatHdrLen || static_cast<i64>(pos) + kRecOverhead > f->hdr.eod) return false;
  vev_rec r;
  i32 got;
  const int st = look(a, pos, 0, true, &r, &got);
  if (st == kStale && held_elsewhere(a, pos)) return true;
  if (st != kVevOk || r.status != 0) return false;
  if (r.link != pos && (static_cast<u32>(r.link) & kLockerBit) == 0) return false;
  if (static_cast<i64>(pos) + kRecOverhead + r.len > f->hdr.eod) return false;
  if (f->rec_len > 0)
    return r.len == f->rec_len &&
           static_cast<i64>(pos) == kDatHdrLen + static_cast<i64>(r.number) * (f->rec_len + kRecOverhead);
  return true;
}

// The record before the one at pos, through the trailer before it.
int back_one(const vev_file *f, i32 pos, i32 *prev, vev_rec *r) {
  u8 t[4];
  if (pos - 4 < kDatHdrLen || read_at(f->slot, pos - 4, t, 4) != kVevOk) return kVevShort;
  const u32 len = velt::get_u32le(t);
  const i64 at = static_cast<i64>(pos) - kRecOverhead - len;
  if (len > 0xFFFF || at < kDatHdrLen) return kVevShort;
  u8 h[kRecHdrLen];
  if (read_at(f->slot, static_cast<i32>(at), h, kRecHdrLen) != kVevOk) return kVevShort;
  decode_rec(h, r);
  if (r->len != len || r->status > (kRecDeleted | kRecWriting)) return kVevShort;
  *prev = static_cast<i32>(at);
  return kVevOk;
}

// The records at the end of the data looked at for the last active one.
constexpr int kBackSteps = 4;

bool sample_agrees(vev_access *a) {
  vev_file *f = a->file;
  const i32 size = velt_seek(f->slot, 0, 2);
  if (brfgethdr(f) != kVevOk || f->hdr.eod < kDatHdrLen || size < f->hdr.eod) return false;
  bfid *b = a->ix;
  // The data's last record, and the last active one among the last few:
  // each key that indexes it finds it at its position.
  if (f->hdr.eod > kDatHdrLen) {
    i32 pos;
    vev_rec r;
    if (back_one(f, f->hdr.eod, &pos, &r) != kVevOk) return false;
    for (int i = 0; i < kBackSteps && r.status != 0 && pos > kDatHdrLen; ++i)
      if (back_one(f, pos, &pos, &r) != kVevOk) return false;
    if (r.status == 0) {
      const u8 *data;
      if (read_whole(a, pos, &r, &data) != kVevOk) return false;
      for (int k = 0; k < key_total(a); ++k) {
        if (null_under(a, k, data)) continue;
        select(a, k);
        std::memset(b->key, 0, sizeof b->key);
        getlkey(b->file, k, data, kBtWholeRecord, b->key, false);
        b->dseek = pos;
        b->place = -1;
        if (bsync(b, kSeekEqual) != kVevOk && !held_elsewhere(a, pos)) return false;
      }
    }
  }
  // The first and last entries of each key.
  for (int k = 0; k < key_total(a); ++k) {
    select(a, k);
    for (int (*end)(bfid *) : {bufirst, bulast}) {
      const int st = end(b);
      if (st == kBtEnd) break;
      if (st != kVevOk || !leads_home(a)) return false;
    }
  }
  return true;
}

}  // namespace

bool brfagrees(vev_access *a) {
  if (a->ix == nullptr || a->file->flat) return true;
  keep_pos keep(a->ix);
  // Under the data file header lock no record is half added, moved or
  // deleted; this process may hold it already.
  const bool took = get_lock(data_slot(a), 0) == nullptr && lock_data_hdr(a) == kVevOk;
  // The index header lock too, unless this process holds it already.
  bfid *b = a->ix;
  bool agrees = true;
  if (velt::bt::holds_header_lock(b))
    agrees = sample_agrees(a);
  else
    velt::bt::under_lock(b, false, [&] { return (agrees = sample_agrees(a)) ? kVevOk : kBtDamaged; });
  if (took) unlock_data_hdr(a);
  return agrees;
}

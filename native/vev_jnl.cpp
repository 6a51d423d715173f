// The change journal of a native file pair: the bytes a change writes over
// are kept in "<path>.jnl" before they change, so that a change that stops
// part way (a killed writer) or fails goes back whole. See brf.h.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "core/mark.h"
#include "native/brf.h"

bool vev_sync = false;

namespace {
namespace jnl {

constexpr u32 kJnlHead = 40;
constexpr u32 kHeadChecked = 32;  // the head's bytes under its check
constexpr u32 kEntryHead = 24;
constexpr u8 kMagic[4] = {'V', 'J', 'N', 'L'};
// An entry longer than this is no entry of a change (a change writes a
// record or a page at a time).
constexpr u32 kMostEntry = 1u << 24;

// A check of bytes under a nonce: torn or stale entries do not hold it.
struct mix {
  u64 h;
  explicit mix(u32 nonce) : h(0x9E3779B97F4A7C15ull ^ nonce) {}
  void add(const u8 *p, u32 n) {
    u32 i = 0;
    for (; i + 8 <= n; i += 8) {
      u64 w;
      std::memcpy(&w, p + i, 8);
      h = (h ^ w) * 0x100000001B3ull;
      h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  }
  u32 done() const { return static_cast<u32>(h ^ (h >> 32)); }
};

struct range {
  int file;
  i64 lo;
  i64 hi;
};

// The change that runs now (one at a time: the engine is single-threaded
// and changes do not nest).
// The index file's size in a head whose change did not ask for it at its
// start: a change that writes the data file alone (a rewrite in place)
// needs none, and one that writes the index asks at its first write there.
// A roll back then puts the index's bytes back but cuts nothing off it:
// what the change appended lies past the end the index header gives.
constexpr i64 kSizeLater = -2;

struct active {
  vev_file *f = nullptr;
  int slot[2] = {-1, -1};  // data file, index file
  int jnl = -1;
  u32 nonce = 0;
  bool head_due = false;  // the head is still to be written (with the first entry)
  bool written = false;   // the head is in the journal
  i64 size[2] = {0, -1};
  u64 id = 0;  // the data file's identity
  i64 end = 0;
  std::vector<range> kept;
  std::vector<u8> buf;
};
active g_jnl;
u32 g_nonces = 0;

// A nonce no earlier change of the journal used: the process's own start
// (its number and the clock, once) and a count.
u32 next_nonce() {
  static const u64 seed = [] {
    const auto t = static_cast<u64>(std::chrono::steady_clock::now().time_since_epoch().count());
    return t * 0x9E3779B97F4A7C15ull ^ vev_session_no();
  }();
  mix m(++g_nonces);
  m.add(reinterpret_cast<const u8 *>(&seed), sizeof seed);
  const u32 n = m.done();
  return n != 0 ? n : 1;
}

// The count bytes at pos of the slot's file, through its mapping where it
// holds them (no call to the system), else by a read: true when all came.
bool read_bytes(int slot, i64 pos, u8 *out, u32 count) {
  if (vev_map_peek(slot, static_cast<i32>(pos), out, static_cast<i32>(count))) return true;
  return vev_pread(slot, pos, out, static_cast<i32>(count)) == static_cast<i32>(count);
}

void put_i64(u8 *p, i64 v) {
  velt::put_u32le(p, static_cast<u32>(static_cast<u64>(v)));
  velt::put_u32le(p + 4, static_cast<u32>(static_cast<u64>(v) >> 32));
}
i64 get_i64(const u8 *p) {
  return static_cast<i64>(static_cast<u64>(velt::get_u32le(p)) | static_cast<u64>(velt::get_u32le(p + 4)) << 32);
}

int write_jnl(int slot, i64 pos, const u8 *p, u32 n) {
  errno = 0;
  if (velt_seek(slot, static_cast<i32>(pos), 0) != pos) return errno != 0 ? errno : EIO;
  if (velt_write(slot, p, static_cast<i32>(n)) != static_cast<i32>(n)) return errno != 0 ? errno : ENOSPC;
  return 0;
}

void build_head(u8 *h, const active &j) {
  std::memset(h, 0, kJnlHead);
  std::memcpy(h, kMagic, 4);
  velt::put_u32le(h + 4, j.nonce);
  put_i64(h + 8, j.size[0]);
  put_i64(h + 16, j.size[1]);
  put_i64(h + 24, static_cast<i64>(j.id));
  mix m(j.nonce);
  m.add(h, kHeadChecked);
  velt::put_u32le(h + kHeadChecked, m.done());
}

// The head of the journal at slot when it holds a change: its nonce,
// sizes and the data file's identity; false when empty, unreadable or torn.
bool read_head(int slot, u32 *nonce, i64 *size, u64 *id = nullptr) {
  u8 h[kJnlHead];
  if (slot < 0 || (vev_map_read(slot, 0, h, kJnlHead) != static_cast<i32>(kJnlHead) &&
                   vev_pread(slot, 0, h, kJnlHead) != static_cast<i32>(kJnlHead)))
    return false;
  if (std::memcmp(h, kMagic, 4) != 0 || velt::get_u32le(h + 4) == 0) return false;
  *nonce = velt::get_u32le(h + 4);
  mix m(*nonce);
  m.add(h, kHeadChecked);
  if (m.done() != velt::get_u32le(h + kHeadChecked)) return false;
  size[0] = get_i64(h + 8);
  size[1] = get_i64(h + 16);
  if (id != nullptr) *id = static_cast<u64>(get_i64(h + 24));
  return true;
}

bool hot(int slot) {
  u32 nonce;
  i64 size[2];
  return read_head(slot, &nonce, size);
}

int clear_head(int slot) {
  const u8 zero[4] = {};
  if (int err = write_jnl(slot, 4, zero, 4); err != 0) return err;
  return vev_sync ? vev_datasync(slot) : 0;
}

// The write point while a change runs: the bytes the write replaces that
// the file held at the change's start go into the journal first.
int keep(int slot, i64 pos, i32 count) {
  active &j = g_jnl;
  const int which = slot == j.slot[0] ? 0 : slot == j.slot[1] && slot >= 0 ? 1 : -1;
  if (which < 0) return 0;
  if (j.head_due && !j.written && j.end == 0) {
    // The sizes at the change's start, before its first write.
    if (j.f->dat_id == 0 && vev_size(j.slot[0], &j.f->dat_id) < 0) return errno != 0 ? errno : EIO;
    j.id = j.f->dat_id;
    j.size[0] = vev_size(j.slot[0]);
    j.size[1] = j.slot[1] >= 0 ? kSizeLater : -1;
    if (j.size[0] < 0) return errno != 0 ? errno : EIO;
    j.end = kJnlHead;
  }
  if (which == 1 && j.size[1] == kSizeLater) {
    // The index as it stands before this change's first write to it.
    errno = 0;
    const i64 now = vev_size(j.slot[1]);
    if (now < 0) return errno != 0 ? errno : EIO;
    j.size[1] = now;
  }
  const i64 lo = pos;
  const i64 hi = std::min<i64>(pos + count, j.size[which]);
  if (lo >= hi) {
    // An append: the head alone first, so that the sizes it keeps cut the
    // appended bytes off again.
    if (!j.head_due) return 0;
    u8 h[kJnlHead];
    build_head(h, j);
    if (int err = write_jnl(j.jnl, 0, h, kJnlHead); err != 0) return err;
    j.head_due = false;
    j.written = true;
    return vev_sync ? vev_datasync(j.jnl) : 0;
  }
  for (const range &r : j.kept)
    if (r.file == which && r.lo <= lo && hi <= r.hi) return 0;
  const auto n = static_cast<u32>(hi - lo);
  const u32 head = j.head_due ? kJnlHead : 0;
  j.buf.resize(head + kEntryHead + n);
  u8 *e = j.buf.data() + head;
  errno = 0;
  if (!read_bytes(slot, lo, e + kEntryHead, n)) return errno != 0 ? errno : EIO;
  velt::put_u32le(e, j.nonce);
  velt::put_u32le(e + 4, static_cast<u32>(which));
  put_i64(e + 8, lo);
  velt::put_u32le(e + 16, n);
  mix m(j.nonce);
  m.add(e, 20);
  m.add(e + kEntryHead, n);
  velt::put_u32le(e + 20, m.done());
  if (j.head_due) build_head(j.buf.data(), j);
  const i64 at = j.head_due ? 0 : j.end;
  if (int err = write_jnl(j.jnl, at, j.buf.data(), static_cast<u32>(j.buf.size())); err != 0) return err;
  j.end = at + static_cast<i64>(j.buf.size());
  j.head_due = false;
  j.written = true;
  j.kept.push_back({which, lo, hi});
  return vev_sync ? vev_datasync(j.jnl) : 0;
}

// The journal's name from the data file's ("<path>.dat"), in room bytes
// (kVevPathMax + 8 at least).
void journal_path(const vev_file *f, char *out) {
  const char *dat = vev_handle_nam(f->slot);
  size_t n = std::strlen(dat);
  if (n >= 4 && std::strcmp(dat + n - 4, ".dat") == 0) n -= 4;
  n = std::min<size_t>(n, kVevPathMax);
  std::memcpy(out, dat, n);
  std::memcpy(out + n, ".jnl", 5);
}

struct entry {
  int file;
  i64 pos;
  std::vector<u8> bytes;
};

// Puts back the change the journal holds, the data file header lock held;
// stopped: it was left by a writer that stopped (the soft error names the
// file). True when the journal is empty afterwards.
bool roll_back(vev_file *f, bool stopped) {
  const int js = f->jnl_slot;
  u32 nonce;
  i64 size[2];
  u64 id = 0, now = 0;
  if (!read_head(js, &nonce, size, &id) || vev_size(f->slot, &now) < 0 || now != id) {
    // A head torn or left with a nonce but no check (nothing it covers was
    // written), or the journal of a pair since removed and made again.
    u8 h[8];
    if (vev_pread(js, 0, h, 8) == 8 && velt::get_u32le(h + 4) != 0) clear_head(js);
    return true;
  }
  int slot[2] = {f->slot, -1};
  int own_key = -1;
  if (size[1] >= 0 || size[1] == kSizeLater) {
    if (f->index != nullptr) {
      slot[1] = f->index->handle;
    } else {
      char name[kVevPathMax + 8];
      journal_path(f, name);
      std::strcpy(name + std::strlen(name) - 4, ".key");
      slot[1] = own_key = velt_open(name, kVevRdWr);
    }
  }
  if (f->index != nullptr) bt_run_end(f->index);
  const bool key_locked = slot[1] >= 0 && velt_seek(slot[1], 0, 0) == 0 && bt_share(slot[1], true, true, kLockIndexHdr);
  std::vector<entry> list;
  std::vector<u8> h(kEntryHead);
  for (i64 at = kJnlHead;;) {
    if (vev_pread(js, at, h.data(), static_cast<i32>(kEntryHead)) != static_cast<i32>(kEntryHead)) break;
    const u32 n = velt::get_u32le(h.data() + 16);
    const u32 which = velt::get_u32le(h.data() + 4);
    if (velt::get_u32le(h.data()) != nonce || which > 1 || n > kMostEntry) break;
    entry e{static_cast<int>(which), get_i64(h.data() + 8), std::vector<u8>(n)};
    if (vev_pread(js, at + kEntryHead, e.bytes.data(), static_cast<i32>(n)) != static_cast<i32>(n)) break;
    mix m(nonce);
    m.add(h.data(), 20);
    m.add(e.bytes.data(), n);
    if (m.done() != velt::get_u32le(h.data() + 20) || e.pos < 0 ||
        (size[which] != kSizeLater && e.pos + n > size[which]))
      break;
    at += kEntryHead + n;
    list.push_back(std::move(e));
  }
  // Index pages and the header come back with an age beyond the one they
  // have now, so that a process holding any image of them, the stopped
  // change's included, reads them again.
  std::map<i64, u16> ages;
  for (const entry &e : list) {
    if (e.file != 1) continue;
    const i64 end = e.pos + static_cast<i64>(e.bytes.size());
    if (e.pos <= kHdrAge && end >= kHdrAge + 2) ages[kHdrAge] = 0;
    for (i64 p = e.pos; p + kPgAge + 2 <= end; ++p) {
      if (p >= kBtHdrArea && (p - kBtHdrArea) % kBtPageSize == 0) {
        ages[p + kPgAge] = 0;
        p += kBtPageSize - 1;
      }
    }
  }
  for (auto &[at, age] : ages) {
    u8 b[2] = {};
    if (slot[1] >= 0 && vev_pread(slot[1], at, b, 2) == 2) age = velt::get_u16le(b);
  }
  bool ok = slot[1] >= 0 || (size[1] < 0 && size[1] != kSizeLater);
  for (auto it = list.rbegin(); ok && it != list.rend(); ++it) {
    const int s = slot[it->file];
    ok = s >= 0 && write_jnl(s, it->pos, it->bytes.data(), static_cast<u32>(it->bytes.size())) == 0;
  }
  for (auto it = ages.begin(); ok && it != ages.end(); ++it) {
    u8 b[2];
    velt::put_u16le(b, static_cast<u16>(it->second + 1));
    ok = write_jnl(slot[1], it->first, b, 2) == 0;
  }
  // What the change appended is cut off where no other process can have
  // the file mapped; elsewhere it lies past the ends the headers give.
  if (ok && vev_open_alone(f->slot)) {
    for (int k = 0; k < 2; ++k)
      if (slot[k] >= 0 && size[k] >= 0 && vev_size(slot[k]) > size[k]) vev_truncate(slot[k], static_cast<i32>(size[k]));
  }
  if (ok && vev_sync) {
    for (int s : slot)
      if (s >= 0 && vev_datasync(s) != 0) ok = false;
  }
  if (ok) ok = clear_head(js) == 0;
  if (key_locked && velt_seek(slot[1], 0, 0) == 0) bt_share(slot[1], false, false, kLockIndexHdr);
  if (own_key >= 0) velt_close(own_key);
  brfgethdr(f);
  if (f->index != nullptr) {
    vev_pread(f->index->handle, 0, f->index->hdr, static_cast<i32>(kBtHdrLen));
    f->index->hdr_fresh = false;
  }
  if (stopped) {
    char text[kVevPathMax + 100];
    std::snprintf(text, sizeof text, "%s - a change stopped part way was undone from its journal%s",
                  vev_handle_nam(f->slot), ok ? "" : "; the undo failed and is tried again");
    velt::bt::record_sys_err(text);
  }
  return ok;
}

// The pairs whose journal this process holds open. A program that ends
// with pairs still open closes their journals as the last close does, so
// that an empty journal no other process holds goes with it.
std::vector<vev_file *> &holding() {
  static std::vector<vev_file *> &files = *new std::vector<vev_file *>;
  return files;
}
void close_held_journals() {
  const std::vector<vev_file *> files = holding();
  for (vev_file *f : files) vev_jnl_close(f);
}

// The journal's slot, opened (made with create) under the data file
// header lock.
bool open_slot(vev_file *f, bool create) {
  if (f->jnl_slot >= 0) return true;
  char name[kVevPathMax + 8];
  journal_path(f, name);
  f->jnl_slot = velt_open(name, kVevRdWr | (create ? kVevCreate : 0));
  if (f->jnl_slot < 0) return false;
  // Its writes inside the file go into its mapping: a kill leaves them as
  // a write's, and an entry or head cut short does not check.
  vev_put_mapped(f->jnl_slot, true);
  static bool at_exit = false;
  if (!at_exit) {
    // Registered after the descriptor cache's own end, so run before it.
    at_exit = true;
    std::atexit(close_held_journals);
  }
  holding().push_back(f);
  return true;
}

bool lock_data(vev_file *f) { return velt_seek(f->slot, 0, 0) == 0 && bt_share(f->slot, true, true, kLockDataHdr); }
void unlock_data(vev_file *f) {
  if (velt_seek(f->slot, 0, 0) == 0) bt_share(f->slot, false, false, kLockDataHdr);
}

}  // namespace jnl
}  // namespace

using namespace jnl;

void vev_jnl_name(const char *path, char *out, u32 room) { std::snprintf(out, room, "%s.jnl", path); }

int vev_jnl_begin(vev_access *a, bool *started) {
  vev_file *f = a->file;
  if (started != nullptr) *started = false;
  if (f->flat || g_jnl.f != nullptr || vev_seq_is_on(f->slot)) return kVevOk;
  // A pair whose journal cannot be made (a directory this process cannot
  // write) is changed as without one.
  if (!open_slot(f, true)) return kVevOk;
  if (hot(f->jnl_slot) && !roll_back(f, true)) return kBtDamaged;
  if (started != nullptr) *started = true;
  active &j = g_jnl;
  j.f = f;
  j.slot[0] = f->slot;
  j.slot[1] = f->index != nullptr ? f->index->handle : -1;
  j.jnl = f->jnl_slot;
  j.nonce = next_nonce();
  j.head_due = true;
  j.written = false;
  j.end = 0;
  j.kept.clear();
  velt::vev_jnl_keep_point = keep;
  return kVevOk;
}

int vev_jnl_end(vev_access *a, int st) {
  vev_file *f = a->file;
  if (g_jnl.f != f) return st;
  velt::vev_jnl_keep_point = nullptr;
  active &j = g_jnl;
  j.f = nullptr;
  if (!j.written) return st;
  if (st != kVevOk) {
    roll_back(f, false);
    return st;
  }
  if (vev_sync) {
    for (int s : j.slot)
      if (s >= 0) vev_datasync(s);
  }
  // A journal that cannot be emptied is put back by the next change: the
  // change is refused now rather than undone later.
  if (const int err = clear_head(j.jnl); err != 0) {
    roll_back(f, false);
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) return kVevDiskFull;
    char text[kVevPathMax + 200];
    std::snprintf(text, sizeof text, "%s - %s", vev_handle_nam(j.jnl), std::strerror(err));
    velt::bt::record_sys_err(text);
    return kVevSysErr;
  }
  return st;
}

void vev_jnl_settle(vev_access *a) {
  vev_file *f = a->file;
  if (f->flat || g_jnl.f == f || !open_slot(f, false)) return;
  if (hot(f->jnl_slot)) roll_back(f, true);
}

void vev_jnl_abandon(vev_file *f) {
  if (g_jnl.f != f) return;
  velt::vev_jnl_keep_point = nullptr;
  g_jnl.f = nullptr;
}

void vev_jnl_open(vev_file *f, const char *path) {
  char name[kVevPathMax + 8];
  vev_jnl_name(path, name, sizeof name);
  const int peek = velt_open(name, kVevRdWr);
  if (peek < 0) return;
  const bool left = hot(peek);
  velt_close(peek);
  if (!left || !lock_data(f)) return;
  if (open_slot(f, false) && hot(f->jnl_slot)) roll_back(f, true);
  unlock_data(f);
}

void vev_jnl_close(vev_file *f) {
  if (f->jnl_slot < 0) return;
  std::vector<vev_file *> &held = jnl::holding();
  held.erase(std::remove(held.begin(), held.end(), f), held.end());
  if (velt_seek(f->slot, 0, 0) == 0 && bt_share(f->slot, false, true, kLockDataHdr)) {
    char name[kVevPathMax + 8];
    journal_path(f, name);
    const bool drop = !hot(f->jnl_slot) && vev_open_alone(f->slot);
    velt_close(f->jnl_slot);
    f->jnl_slot = -1;
    if (drop) vev_remove(name);
    unlock_data(f);
  }
  if (f->jnl_slot >= 0) velt_close(f->jnl_slot);
  f->jnl_slot = -1;
}

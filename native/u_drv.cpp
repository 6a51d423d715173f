// The native driver's slots: physical-file entries and stream blocks,
// create, open with the format check and key setup, close, scratch and
// rename, reads, starts and read-next with holds and the take-over of a
// lock between streams, writes, rewrites and deletes, commit checks, the
// status translation and the statistics; the table of the slots, which
// unix_fm_init binds as type 1.
#include "native/u_drv.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/ss_path.h"
#include "fms/fm.h"
#include "fms/fms_damage.h"

namespace {

// Operation counters of the statistics, in this order.
constexpr int kStatOpen = 0;
constexpr int kStatRead = 1;
constexpr int kStatRdnxt = 2;
constexpr int kStatStart = 3;
constexpr int kStatWrite = 4;
constexpr int kStatRewrite = 5;
constexpr int kStatOps = 6;

struct u_strm;

// Physical-file entry (generic pool, base scope level).
struct u_entry {
  u_entry *prev, *next;    // Idlist
  vev_file *file;          // the open pair, or null
  u32 lf_cnt;              // logical files using the entry
  u32 key_cnt;             // index keys declared
  u8 key_map[256];         // file-manager key number -> index key, 0xFF none
  char path[kVevPathMax];  // without extension
  bool tmp;
  u32 opens;
  u32 flags;  // kEntryTrack
  // The masks of this process's open logical files on the pair, whose share
  // bytes the data file's slot holds: the union of their access masks, the
  // union of the complements of their share masks.
  u8 sh_acc, sh_deny;
  struct {
    u32 times[4];  // nothing fills them
    u32 count;
  } stats[kStatOps];
  u_strm *strms;  // the native stream blocks on the file
};
constexpr u32 kEntryTrack = 1;
// The pair was created by this process (u_create).
constexpr u32 kEntryMade = 2;
// The identity word of a native physical file.
constexpr u16 kUIdent = 524;

// Position states and hold states of a native stream block.
constexpr u8 kPosNone = 0;
constexpr u8 kPosOn = 1;
constexpr u8 kPosReread = 2;
constexpr u8 kPosEnd = 3;  // a start found no record at or after its key
constexpr u8 kHoldNone = 0;
constexpr u8 kHoldHeld = 1;
constexpr u8 kHoldLost = 2;   // lost, but recoverable
constexpr u8 kHoldWatch = 3;  // held and recoverable

struct u_strm {
  u_strm *prev, *next;
  STRM *strm;
  u_entry *entry;
  u8 pos_state;
  u8 hold;
  vev_access *acc;  // null while the file is not open
  const u8 *key;    // the key of a key search
  u32 key_len;
  u8 *xfer;  // the transfer buffer of the current operation
  u32 xfer_len;
  i32 held_rcd;
  u8 *img;  // saved image: the held record, or the record a start found
  u32 img_len;
  u32 cap;   // capacity of img and fast
  u8 *fast;  // the fast-read buffer
  bool preload;
  bool shares;  // open here: its logical file's masks count for the entry's
};

u_entry *Idlist = nullptr;  // every physical-file entry

constexpr const char *kModule = "UDRV";

std::FILE *g_stats = nullptr;  // VELT_UNIXIO_STATS
bool g_stats_procs = false;    // VELT_UNIXIO_PROCS
bool g_short_tmp = false;      // VELT_SHORT_TMP_NAMES
char g_last_proc[30];          // the process named last in the statistics
u8 *g_recover = nullptr;       // recover_hold's work buffer
u32 g_recover_room = 0;

constexpr u16 kAoReread = 0x8000;  // u_rdnxt's re-read of the current record
constexpr u32 kLfbCreateOpen = 0x02;
constexpr u32 kLfbPreload = 0x18;
constexpr u32 kLfbNotRequired = 0x100;
constexpr u32 kLfbDefer = 0x400;
constexpr u32 kSysdirCtlOff = 308;

void *zalloc(u32 n) {
  void *p = MM_ALLOC(mm_generic_pool(), n);
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

u_entry *entry_of_pfb(const PFB *pfb) {
  if (pfb == nullptr || pfb->id16 != kUIdent) return nullptr;
  return ref32<u_entry>::from_raw(pfb->id32).get();
}
u_entry *entry_of_lfb(const LFB *lfb) {
  if (lfb == nullptr || lfb->drv[0] != kUIdent) return entry_of_pfb(lfb != nullptr ? lfb->pfb.get() : nullptr);
  return ref32<u_entry>::from_raw(lfb->drv[1]).get();
}
u_strm *ustrm(const STRM *s) { return s != nullptr ? static_cast<u_strm *>(s->drv.get()) : nullptr; }
u_entry *entry_of(const STRM *s) {
  u_strm *u = ustrm(s);
  if (u != nullptr) return u->entry;
  return s != nullptr ? entry_of_lfb(s->lfb.get()) : nullptr;
}
PFB *pfb_of(const STRM *s) { return s->lfb->pfb.get(); }

void count(u_entry *e, int op) {
  if (g_stats != nullptr && e != nullptr) ++e->stats[op].count;
}

u32 set_status(arb *a, u32 status, u32 sub = 0) {
  a->status = status;
  a->sub_status = sub;
  return status;
}

u8 fail_with(arb *a, int code) {
  convert_btree_error(a, code);
  return 0;
}

bool has_controls(const u8 *rec, u32 off) {
  if (rec == nullptr) return false;
  static const char kText[] = "track_locks";
  const char *t = reinterpret_cast<const char *>(rec + off);
  for (u32 i = 0; i + sizeof kText - 1 <= kCatPathLen; ++i)
    if (std::memcmp(t + i, kText, sizeof kText - 1) == 0) return true;
  return false;
}

// "<path><ext>".
struct file_name {
  char text[kVevPathMax + 8];
  file_name(const char *path, const char *ext) { std::snprintf(text, sizeof text, "%s%s", path, ext); }
};

bool exists(const char *path, const char *ext) { return vev_exists(file_name(path, ext).text); }

// Removes "<path><ext>": 0, or the platform error (not found is no error).
int remove_file(const char *path, const char *ext) {
  const int err = vev_remove(file_name(path, ext).text);
  return err == ENOENT ? 0 : err;
}

// A failed open of the pair: its status, and a file refused as damaged
// noted for those who name it (the start-up).
u8 open_failed(arb *a, const u_entry *e, int code) {
  fail_with(a, code);
  if (code == kBtDamaged) velt::fms_note_damaged(file_name(e->path, ".dat").text, a->status);
  return 0;
}

void stat_text(const char *text) {
  if (velt::wm_add_stat_point != nullptr) velt::wm_add_stat_point(text);
}
void stat_done(bool shown) {
  if (shown && velt::wm_del_stat_point != nullptr) velt::wm_del_stat_point();
}

// ---- Stream blocks ----

// Out of line: the buffers grow once, while every transfer asks.
[[gnu::noinline]] bool grow_to(u_strm *u, u32 size) {
  auto *img = static_cast<u8 *>(zalloc(size));
  auto *fast = static_cast<u8 *>(zalloc(size));
  if (img == nullptr || fast == nullptr) {
    if (img != nullptr) mm_free(img);
    if (fast != nullptr) mm_free(fast);
    return false;
  }
  if (u->img != nullptr) {
    std::memcpy(img, u->img, u->img_len);
    mm_free(u->img);
  }
  if (u->fast != nullptr) mm_free(u->fast);
  u->img = img;
  u->fast = fast;
  u->cap = size;
  return true;
}
inline bool grow(u_strm *u, u32 size) { return size <= u->cap || grow_to(u, size); }

void point_rec_id(arb *a, u_strm *u) {
  a->rec_id.len = 4;
  a->rec_id.str = reinterpret_cast<char *>(&u->acc->cur_rcd);
}

int open_access(u_strm *u) {
  int st;
  u->acc = brfaccess(&st, u->entry->file, 0, (u->entry->flags & kEntryTrack) != 0);
  return u->acc != nullptr ? kVevOk : st;
}

void close_access(u_strm *u) {
  if (u->acc != nullptr) brfdeaccess(u->acc);
  u->acc = nullptr;
  u->hold = kHoldNone;
  u->pos_state = kPosNone;
}

// ---- Share masks between processes ----

// The masks of the logical files of the entry's open streams and of extra
// (one being opened, or null); a logical file without data access counts
// for nothing.
void share_masks(const u_entry *e, const LFB *extra, u8 *acc, u8 *deny) {
  *acc = *deny = 0;
  auto add = [&](const LFB *l) {
    if (l == nullptr || (l->access & 0x0F) == 0) return;
    *acc = static_cast<u8>(*acc | (l->access & 0x0F));
    *deny = static_cast<u8>(*deny | (~l->share & 0x0F));
  };
  for (const u_strm *t = e->strms; t != nullptr; t = t->next)
    if (t->shares) add(t->strm->lfb.get());
  add(extra);
}

// The masks the open pair announces: while they deny others every access,
// no other process has the file open, and a run of changes keeps the index
// header lock from one change to the next.
void set_masks(u_entry *e, u8 acc, u8 deny) {
  e->sh_acc = acc;
  e->sh_deny = deny;
  brfrunhold(e->file, deny == 0x0F);
}

// Adds the masks of lfb to those the open pair announces: kVevOk, or
// kVevBusy when an open of another process conflicts (the masks stay).
int share_take(u_entry *e, const LFB *lfb) {
  u8 acc, deny;
  share_masks(e, lfb, &acc, &deny);
  if (acc == e->sh_acc && deny == e->sh_deny) return kVevOk;
  if (!vev_share_set(e->file->slot, acc, deny)) return errno == EAGAIN ? kVevBusy : kVevSysErr;
  set_masks(e, acc, deny);
  return kVevOk;
}

// After a stream stopped counting: the masks of the opens left (fewer or
// the same, so the change cannot fail).
void share_recount(u_entry *e) {
  if (e->file == nullptr) return;
  u8 acc, deny;
  share_masks(e, nullptr, &acc, &deny);
  if (acc == e->sh_acc && deny == e->sh_deny) return;
  vev_share_set(e->file->slot, acc, deny);
  set_masks(e, acc, deny);
}

void drop_hold(u_strm *u) {
  if (u->acc != nullptr) brfunlock(u->acc);
  u->hold = kHoldNone;
}

// What an operation asks for: the options and record id of the caller's
// access block, or those of a read the driver makes on its own (the re-read
// of a record another stream held, of a lost hold), which travel here so
// that the caller's block is never scratch space. A read into the driver's
// own buffer leaves the access block's record, its length, number and id,
// and the stream's saved image as they are.
struct op_ask {
  u16 options;
  const len_str *rec_id;  // by record id: the id, or null for the current record
  u8 *into = nullptr;     // with got: the driver's own buffer
  u32 room = 0;           // its size
  u32 *got = nullptr;     // null, or where the length read goes
};
op_ask caller_ask(const arb *a) { return op_ask{a->options, &a->rec_id}; }

// The lock the transfer asks for: a wait forever with the caller's, a hold
// when the options ask one.
[[gnu::always_inline]] inline void ask_lock(vev_access *acc, const arb *a, u16 options) {
  acc->lock_flags &= ~(kLkAsk | kLkWait);
  if (a->lock_wait == kWaitForever) acc->lock_flags |= kLkWait;
  if (options & kAoHold) acc->lock_flags |= kLkAsk;
}

// The caller's record as the transfer's buffer (the driver's own for a
// fast read), of the given length.
[[gnu::always_inline]] inline void xfer_caller(arb *a, u_strm *u, u16 options, u32 len) {
  if (options & kAoFast) a->rec = u->fast;
  u->xfer = a->rec.get();
  u->xfer_len = len;
}

// Prepares the stream for a transfer (with_key: one that searches by key,
// whose search key it sets); false with the status set.
// Inline: a read next makes it at every step, for the most part stores.
[[gnu::always_inline]] inline bool set_stream_info(arb *a, STRM *s, bool reading, const op_ask &ask,
                                                   bool with_key = true) {
  const u16 options = ask.options;
  u_strm *u = ustrm(s);
  vev_access *acc = u->acc;
  if (!grow(u, a->max_len > 0 ? a->max_len : 1)) {
    set_status(a, convert_btree_error(a, kVevNoMemory));
    return false;
  }
  // The search key: the key area, or the record buffer's key, which the
  // index layer gathers once for its search; a read by record id searches
  // no key.
  const PFB *pfb = pfb_of(s);
  const int fk = with_key && !(options & kAoById) ? velt::pfb_key(pfb, a->key_num) : -1;
  fm_key_value v{nullptr, 1, 0};
  if (fk >= 0 && pfb->pkb) {
    const PKB &p = pfb->pkb.get()[fk];
    u16 full = 0;
    for (u16 j = 0; j < p.cnt; ++j) full = static_cast<u16>(full + p.ssb.get()[j].length);
    v = fm_search_key(a, options & kAoKeyArea, p.ssb.get(), p.cnt, full);
  }
  u->key = v.val;
  u->key_len = v.len;
  acc->packed = v.stored != 0;
  if (ask.got != nullptr) {
    u->xfer = ask.into;
    u->xfer_len = ask.room;
  } else {
    xfer_caller(a, u, options, reading ? a->max_len : a->rec_len);
  }
  if (!reading) point_rec_id(a, u);
  if (options & kAoById) {
    if (ask.rec_id == nullptr) {
      // The current record.
    } else if (ask.rec_id->len != 4 || !ask.rec_id->str) {
      velt::sys_err(kModule, __LINE__, "set_stream_info() - invalid record length");
    } else {
      std::memcpy(&acc->cur_rcd, ask.rec_id->str.get(), 4);
    }
    if (acc->ix != nullptr) acc->ix->key_idx = -1;
  } else if (acc->ix != nullptr) {
    const u8 k = u->entry->key_map[a->key_num];
    if (k == 0xFF || brfsetkeyN(acc, k) != kVevOk) {
      convert_btree_error(a, kBtNoKey);
      return false;
    }
  } else if (options & kAoFirst) {
    acc->cur_rcd = 0;
    a->rrn = 1;
  } else if (options & kAoAfter) {
    acc->cur_rcd = static_cast<i32>(a->rrn);
    ++a->rrn;
  } else {
    acc->cur_rcd = static_cast<i32>(a->rrn) - 1;
  }
  ask_lock(acc, a, options);
  return true;
}

void retrieve_rec(arb *a, u_strm *u, u32 len) {
  a->rec_len = static_cast<u16>(len);
  a->rrn = static_cast<u32>(u->acc->cur_rcd + 1);
  point_rec_id(a, u);
}

bool save_hold(u16 options, u_strm *u, u32 len) {
  const u16 h = options & (kAoHold | kAoHoldMode);
  if (h == kAoHold)
    u->hold = kHoldHeld;
  else if (h == (kAoHold | kAoHoldMode))
    u->hold = kHoldWatch;
  else {
    velt::sys_err(kModule, __LINE__, "save_hold() - invalid hold type");
    return false;
  }
  u->held_rcd = u->acc->cur_rcd;
  std::memcpy(u->img, u->xfer, len < u->cap ? len : u->cap);
  u->img_len = len;
  return true;
}

// The read of the prepared record: by record id, first, by number for a
// file without index, or by key search.
int read_prepared(u16 options, u_strm *u, u32 *len) {
  vev_access *acc = u->acc;
  const u32 size = u->xfer_len;
  if (options & kAoById) return brfget(acc, u->xfer, size, len);
  if (options & kAoFirst) return brffirst(acc, u->xfer, size, len);
  if (acc->ix == nullptr) return brfget(acc, u->xfer, size, len);
  const int mode = (options & kAoEqual) ? 0 : (options & kAoAfter) ? kSeekGreater : kSeekAtOrAfter;
  return brfseek(acc, u->key, u->key_len, mode == 0 ? kSeekEqual : mode, u->xfer, size, len);
}

u8 read_rec(arb *a, STRM *s, const op_ask &ask);
u8 retry_locked_read(arb *a, STRM *s, const op_ask &ask);
u8 u_scratch(arb *a, STRM *s);

// Runs a change of the file with the index position kept as it was (the
// place is looked up again by key value and data seek).
template <class Op>
int keeping_position(vev_access *acc, Op op) {
  if (acc->ix == nullptr) return op();
  vev_pos saved{};
  const int key = acc->ix->key_idx;
  vev_save_pos(acc->ix, &saved);
  const int st = op();
  vev_restore_pos(acc->ix, &saved);
  acc->ix->key_idx = key;
  acc->ix->place = -1;
  return st;
}

// ---- Status translation ----

// Codes of the shared space that neither layer returns; each keeps the
// status it has always given.
constexpr int kCodeNotKeyed = 2;
constexpr int kCodeKeyLen = 13;
constexpr int kCodeEnd = 14;
constexpr int kCodeSpare = 21;

// The file manager's status of each code of the data layer (brf.h) and of
// the index layer (bt.h), which share one space of numbers: a code of
// either layer gives the status of its row, a number no row names gives
// kFsUnexpected.
struct code_status {
  int code;
  u32 status;
};
constexpr code_status kCodeStatus[] = {
    {kVevOk, 0},
    {kBtOk, 0},
    {kBtInvalid, kFsNoDatabase},
    {kCodeNotKeyed, kFsNotKeyed},
    {kVevNoFile, kFsNoFile},
    {kBtNoFile, kFsNoFile},
    {kVevShortWrite, kFsNoSpace},
    {kVevDenied, kFsDenied},
    {kBtShortRead, kFsDenied},
    {kVevSeek, kFsUnexpected},
    {kBtSeekFailed, kFsUnexpected},
    {kVevBusy, kFsBusy},
    {kVevEnd, kFsEof},
    {kBtEnd, kFsEof},
    {kVevNoPos, kFsNotFound},
    {kBtNotFound, kFsNotFound},
    {kVevDupKey, kFsDupKey},
    {kBtDuplicate, kFsDupKey},
    {kVevNoMemory, kFsUnexpected},
    {kBtNoMemory, kFsUnexpected},
    {kVevFormat, kFsOrg},
    {kBtDamaged, kFsOrg},
    {kCodeKeyLen, kFsKeyLen},
    {kCodeEnd, kFsEof},
    {kVevLockHeld, kFsNotAttached},
    {kVevDeleted, kFsNotFound},
    {kVevShort, kFsEof},
    {kBtKeyCreated, kFsKeyNum},
    {kBtNoKey, kFsKeyNum},
    {kVevLocked, kFsBusy},
    {kCodeSpare, kFsUnexpected},
    {kVevDiskFull, kFsNoSpace},
    {kBtDiskFull, kFsNoSpace},
    {kVevTooManyFiles, kFsUnexpected},
    {kBtTooManyFiles, kFsUnexpected},
    {kVevSysErr, kFsUnexpected},
    {kBtSysErr, kFsUnexpected},
};

// The rows by code; two rows of one code must give one status.
constexpr int kCodeCount = kVevSysErr + 1;
struct code_table {
  u32 status[kCodeCount];
  bool agree;
};
constexpr code_table by_code() {
  code_table t{};
  t.agree = true;
  bool seen[kCodeCount] = {};
  for (u32 &s : t.status) s = kFsUnexpected;
  for (const code_status &r : kCodeStatus) {
    if (r.code < 0 || r.code >= kCodeCount || (seen[r.code] && t.status[r.code] != r.status)) t.agree = false;
    if (r.code < 0 || r.code >= kCodeCount) continue;
    seen[r.code] = true;
    t.status[r.code] = r.status;
  }
  return t;
}
constexpr code_table kByCode = by_code();
static_assert(kByCode.agree, "a code of both layers gives one status");

// Before the program ends for a full disk or too many open files: a pair
// this process created whose data file has no header yet (the create
// itself failed) is no file of anyone's, and goes.
void drop_headless_made() {
  for (const u_entry *e = Idlist; e != nullptr; e = e->next) {
    if ((e->flags & kEntryMade) == 0) continue;
    struct stat sb {};
    const bool dat = stat(file_name(e->path, ".dat").text, &sb) == 0;
    if (dat && (!S_ISREG(sb.st_mode) || sb.st_size >= kDatHdrLen)) continue;
    remove_file(e->path, ".key");
    remove_file(e->path, ".dat");
  }
}

}  // namespace

u32 convert_btree_error(arb *a, int code) {
  const u32 status = code >= 0 && code < kCodeCount ? kByCode.status[code] : kFsUnexpected;
  if (code == kVevDiskFull || code == kVevTooManyFiles) {
    drop_headless_made();
    const u_entry *e = nullptr;
    if (a != nullptr && a->owner && a->owner->cur) e = entry_of(a->owner->cur.get());
    char text[kVevPathMax + 64];
    if (code == kVevDiskFull)
      std::snprintf(text, sizeof text, "OUT OF SPACE while writing %s", e != nullptr ? e->path : "<uknown>");
    else
      std::snprintf(text, sizeof text, "TOO MANY OPEN FILES, exiting");
    try {
      velt::sys_err(kModule, __LINE__, "%s", text);
    } catch (...) {
      // The program ends whatever the answer.
    }
    velt::os_end_program(255);
  }
  if (a != nullptr) set_status(a, status, a->sub_status);
  return status;
}

int fill_bkey_from_kdb(const KDB *kdb, const KDB *primary, bt_keydesc *out) {
  *out = bt_keydesc{};
  auto add = [out](const KDB *k) {
    const SDB *s = k->sdb.get();
    for (u8 i = 0; i < k->seg_cnt; ++i) {
      if (out->seg_cnt >= kBtMaxSegs) return false;
      u8 order = s[i].order;
      if (!(k->dir == '+' || k->dir == ' ')) order = order == '-' ? '+' : '-';
      u8 type = s[i].type;
      const bool high = (type & 0x80) != 0;
      type &= 0x7F;
      u8 bt = type == 1 || type == 2 ? kSegAlpha : type == 8 ? kSegBinary : type == 4 ? kSegPacked : 0;
      // The file manager's signed flag: binary and packed compare as they
      // are; its absence on a binary segment makes it unsigned.
      if (bt == kSegBinary && !high && s[i].length != 4) bt |= kSegUnsigned;
      if (order == '-') bt |= kSegDescending;
      out->segs[out->seg_cnt++] = bt_seg{bt, static_cast<u8>(s[i].length & 0xFF), s[i].offset};
    }
    return true;
  };
  if (kdb->seg_cnt > kBtMaxSegs || !add(kdb)) return kBtNoKey;
  if ((kdb->flags & kKeyDups) && primary != nullptr && primary != kdb && !add(primary)) return kBtNoKey;
  return kVevOk;
}

// ---- Format check and key setup ----

namespace {

// The sum of a key descriptor's own segment lengths.
u16 own_len(const KDB *k) {
  u32 n = 0;
  for (u8 i = 0; i < k->seg_cnt; ++i) n += k->sdb.get()[i].length & 0xFF;
  return static_cast<u16>(n > kBtMaxKeyLen ? kBtMaxKeyLen : n);
}

int vfy_ver(u_entry *e, LFB *lfb, bool upgrade) {
  vev_file *f = e->file;
  int st;
  vev_access *acc = brfaccess(&st, f, 0, false);
  if (acc == nullptr) return st;
  PFB *pfb = lfb->pfb.get();
  bool index_locked = false;
  bool shown = false;
  auto release = [&] {
    brfunlock(acc);
    if (index_locked) bunlock(acc->ix, true);
    index_locked = false;
  };
  auto done = [&](int status) {
    release();
    brfdeaccess(acc);
    stat_done(shown);
    return status;
  };
  const bool data_kind = lfb->lfn->path.kind == kPathData;
  if (upgrade && (f->hdr.version != kDatVersion || acc->ix != nullptr)) {
    if (velt_seek(f->slot, 0, 0) != 0) return done(kVevSeek);
    acc->lock_flags = kLkAsk | kLkWait;
    if ((st = brflock(acc, 0)) != kVevOk) return done(st);
    if (acc->ix != nullptr) {
      if (!block(acc->ix, true)) return done(kBtSysErr);
      index_locked = true;
    }
    if (f->hdr.version != kDatVersion) brfgethdr(f);
    if (f->hdr.version != kDatVersion) {
      const bool had_header = f->hdr.version != kDatNoHeader;
      if (had_header && data_kind) {
        stat_text("Performing Some Routine Maintenance (Upgrading File Format) ... Please Wait");
        shown = true;
      }
      // A damaged file is no earlier version: it is refused before the
      // guard, which ends the program (the upgrade checks it again).
      if (had_header && !velt::u_first_checked) {
        if ((st = vev_check_old(acc)) != kVevOk) return done(st);
        velt::os_end_program(1, "Attempting to run 2.0.0 against 1.8.40-Apps and Sys Admin files");
      }
      if (!vev_upd_ver(acc)) return done(acc->status);
    }
    if (acc->ix == nullptr) brfunlock(acc);
    if (acc->ix != nullptr && static_cast<i16>(velt::get_u16le(f->index->hdr + kHdrVersion)) != 1 &&
        !bhdrread(acc->ix)) {
      bhdrinit(acc->ix);
      if (!bhdrwrite(acc->ix)) return done(acc->ix->status);
    }
  }
  const bool index_ok = acc->ix == nullptr || static_cast<i16>(velt::get_u16le(f->index->hdr + kHdrVersion)) == 1;
  if (f->hdr.version != kDatVersion || !index_ok) return done(kVevFormat);
  // Keys built from the data in this open need no look at their agreement.
  const bool built = acc->ix != nullptr && velt::bt::key_count(f->index) == 0;
  if (built && f->hdr.eod > kDatHdrLen && pfb->key_cnt > 0) {
    stat_text("Performing Some Routine Maintenance (Rebuilding Data Index) ... Please Wait");
    shown = true;
    // Keys built from the data: first what a stopped writer left is settled
    // (the data file header is locked here).
    if (upgrade && (st = vev_repair(acc)) != kVevOk) return done(st);
  }
  const KDB *kdbs = pfb->kdb.get();
  const int pk = velt::pfb_key(pfb, 0);
  const KDB *primary = pk >= 0 ? &kdbs[pk] : (pfb->key_cnt > 0 ? &kdbs[0] : nullptr);
  auto declare_keys = [&] {
    std::memset(e->key_map, 0xFF, sizeof e->key_map);
    int s = kVevOk;
    for (u16 i = 0; acc->ix != nullptr && i < pfb->key_cnt && (s == kVevOk || s == kBtKeyCreated); ++i) {
      bt_keydesc d;
      s = fill_bkey_from_kdb(&kdbs[i], primary, &d);
      if (s != kVevOk) break;
      const bool nul = (kdbs[i].flags & kKeyNoNull) != 0;
      s = brfsetkey(acc, &d, upgrade, nul, nul ? pfb->null_rec.get() : nullptr, own_len(&kdbs[i]));
      if (s == kVevOk || s == kBtKeyCreated) e->key_map[kdbs[i].key_num] = d.key_num;
    }
    return s == kBtKeyCreated ? kVevOk : s;
  };
  st = declare_keys();
  if (st == kVevOk && acc->ix != nullptr && !built && pfb->key_cnt > 0 && !brfagrees(acc)) {
    // An index that is not the data's own (restored apart from it, left
    // behind by added records, another file's, or beside data cut short) is
    // built again from the data, when no other process has the file open.
    char text[kVevPathMax + 120];
    if (!upgrade || !index_locked || !vev_open_alone(f->slot)) {
      std::snprintf(text, sizeof text, "%s - index does not match its data file; not rebuilt while %s", e->path,
                    upgrade && index_locked ? "another process has the file open" : "it cannot be rebuilt here");
      velt::bt::record_sys_err(text);
      return done(kBtDamaged);
    }
    std::snprintf(text, sizeof text, "%s - index does not match its data file: rebuilt from the data", e->path);
    velt::bt::record_sys_err(text);
    velt::fms_note_mended(file_name(e->path, ".dat").text);
    stat_text("Performing Some Routine Maintenance (Rebuilding Data Index) ... Please Wait");
    shown = true;
    if ((st = vev_data_walk(acc)) != kVevOk) return done(st);
    bhdrinit(acc->ix);
    acc->ix->work.age = 0;
    acc->ix->ahead.age = 0;
    acc->ix->run_n = 0;
    if (!bhdrwrite(acc->ix)) return done(acc->ix->status);
    if (vev_truncate(f->index->handle, kBtHdrArea) != 0) return done(kBtSysErr);
    for (int k = 0; k < kBtMaxKeys; ++k) brfnullkey(f, k, false, nullptr, 0);
    if ((st = vev_repair(acc)) != kVevOk) return done(st);
    st = declare_keys();
  }
  if (st == kVevOk) {
    e->key_cnt = pfb->key_cnt;
    velt::u_first_checked = true;
  }
  return done(st);
}

// Opens the stream's record access after the pair is open.
int activate(u_strm *u, LFB *lfb, arb *a, STRM *s) {
  int st = open_access(u);
  if (st != kVevOk) return st;
  if ((lfb->options & kLfbPreload) == kLfbPreload) {
    vev_preload(u->acc);
    u->preload = u->acc->preload != nullptr;
  }
  ++u->entry->opens;
  lfb->pfb->open = 1;
  s->state = kStrmOpen;
  point_rec_id(a, u);
  return kVevOk;
}

bool upgrade_allowed(const LFB *lfb) {
  const log_path &p = lfb->lfn->path;
  return !(p.kind == kPathData && !IS_ZOZ_AP(p.app));
}

int open_pair(u_entry *e, const PFB *pfb, int extra) {
  int st;
  const int options = (pfb->org == kOrgKeyed ? 0 : kBrfNoIndex) | extra;
  const i32 r = pfb->var_len ? 0 : pfb->rec_len;
  e->file = brfopen(&st, e->path, options, r, true);
  if (e->file == nullptr && st == kVevNoFile && extra == 0 && pfb->org == kOrgKeyed && exists(e->path, ".dat")) {
    // The data is there but its index is not: a new one is made and its
    // keys are built from the data.
    e->file = brfopen(&st, e->path, options | kBrfCreate, r, true);
  }
  return st;
}

void close_pair(u_entry *e, PFB *pfb) {
  for (u_strm *u = e->strms; u != nullptr; u = u->next) {
    close_access(u);
    u->strm->state = kStrmIdle;
    u->shares = false;
  }
  // The share bytes end with the data file's slot.
  if (e->file != nullptr) brfclose(e->file);
  e->file = nullptr;
  e->sh_acc = e->sh_deny = 0;
  e->opens = 0;
  if (pfb != nullptr) pfb->open = 0;
}

void write_stats(u_entry *e) {
  if (g_stats == nullptr) return;
  static const char *names[kStatOps] = {"OPEN   ", "READ   ", "RDNXT  ", "START  ", "WRITE  ", "REWRITE"};
  std::fprintf(g_stats, "Stats for %s\n", e->path);
  for (int i = 0; i < kStatOps; ++i)
    std::fprintf(g_stats, " %s - %07d.%07d %07d.%07d %05d\n", names[i], 0, 0, 0, 0,
                 static_cast<int>(e->stats[i].count));
  std::fflush(g_stats);
}

// ---- Entries ----

u8 u_alloc_id(LFB *lfb, const len_str *, const len_str *root, const u8 *sysdir, const u8 *sysdflt) {
  PFB *pfb = lfb->pfb.get();
  const len_str *p = ss_bld_path(&lfb->lfn->path, nullptr, root, sysdir, sysdflt);
  if (p == nullptr || p->len == 0 || p->len > kVevPathMax - 5) {
    lfb->status = kFsNoFile;
    lfb->sub_status = 0;
    return 0;
  }
  const char *path = p->str.get();
  u_entry *e = Idlist;
  while (e != nullptr && std::strcmp(e->path, path) != 0) e = e->next;
  if (e == nullptr) {
    e = static_cast<u_entry *>(zalloc(sizeof(u_entry)));
    if (e == nullptr) {
      lfb->status = kFsUnexpected;
      return 0;
    }
    std::snprintf(e->path, sizeof e->path, "%s", path);
    std::memset(e->key_map, 0xFF, sizeof e->key_map);
    e->tmp = (lfb->options & kFoScopedTmp) != 0;
    e->next = Idlist;
    if (Idlist != nullptr) Idlist->prev = e;
    Idlist = e;
  }
  if (has_controls(sysdir, kSysdirCtlOff) || has_controls(sysdflt, kSysdfltCtlOff)) e->flags |= kEntryTrack;
  pfb->id16 = kUIdent;
  pfb->id32 = velt::to_off(e);
  return 1;
}

u8 u_alloc_fi(LFB *lfb, const u8 *, const u8 *) {
  u_entry *e = entry_of_pfb(lfb->pfb.get());
  if (e == nullptr) return 0;
  lfb->drv[0] = kUIdent;
  lfb->drv[1] = velt::to_off(e);
  ++e->lf_cnt;
  return 1;
}

u8 u_free_fi(LFB *lfb) {
  u_entry *e = entry_of_lfb(lfb);
  if (e != nullptr && e->lf_cnt > 0) --e->lf_cnt;
  lfb->drv[0] = lfb->drv[1] = 0;
  return 1;
}

u8 u_free_id(PFB *pfb) {
  u_entry *e = entry_of_pfb(pfb);
  pfb->id16 = 0;
  pfb->id32 = 0;
  if (e == nullptr) return 1;
  if (g_stats != nullptr) {
    if (g_stats_procs && std::memcmp(g_last_proc, os_invoc + 6, 30) != 0) {
      std::memcpy(g_last_proc, os_invoc + 6, 30);
      std::fprintf(g_stats, "\n***--> Currently executing: %-*.*s\n\n", 30, 30, g_last_proc);
    }
    write_stats(e);
  }
  if (e->file != nullptr) close_pair(e, nullptr);
  if (e->prev != nullptr) e->prev->next = e->next;
  if (e->next != nullptr) e->next->prev = e->prev;
  if (Idlist == e) Idlist = e->next;
  mm_free(e);
  return 1;
}

// ---- Streams ----

u8 u_detach(arb *, STRM *s);

u8 u_attach(arb *a, STRM *s) {
  u_entry *e = entry_of_lfb(s->lfb.get());
  if (e == nullptr) return set_status(a, kFsNotAttached), 0;
  auto *u = static_cast<u_strm *>(zalloc(sizeof(u_strm)));
  if (u == nullptr) return fail_with(a, kVevNoMemory);
  u->strm = s;
  u->entry = e;
  u->next = e->strms;
  if (e->strms != nullptr) e->strms->prev = u;
  e->strms = u;
  s->drv = u;
  s->state = kStrmIdle;
  if (e->file != nullptr) {
    // A further logical file of a pair open here: its masks join the
    // entry's first.
    int st = share_take(e, s->lfb.get());
    if (st == kVevOk) st = open_access(u);
    if (st != kVevOk) {
      // The file manager frees the stream: its block goes with it.
      u_detach(a, s);
      share_recount(e);
      return fail_with(a, st);
    }
    u->shares = true;
    s->state = kStrmOpen;
    point_rec_id(a, u);
  }
  return 1;
}

u8 u_detach(arb *, STRM *s) {
  u_strm *u = ustrm(s);
  if (u == nullptr) return 1;
  u_entry *e = u->entry;
  if (u->prev != nullptr) u->prev->next = u->next;
  if (u->next != nullptr) u->next->prev = u->prev;
  if (e->strms == u) e->strms = u->next;
  if (u->shares) share_recount(e);
  close_access(u);
  if (u->img != nullptr) mm_free(u->img);
  if (u->fast != nullptr) mm_free(u->fast);
  s->drv = nullptr;
  mm_free(u);
  return 1;
}

// ---- Files ----

// A file whose writes gather below (kFoSequential) writes them out before
// anything else is done with it; a write that fails there fails this
// operation as the write would have.
bool flush_failed(arb *a, const u_entry *e, int err) {
  fail_with(a, velt::vev::write_failure(e->file->slot, err, kVevSysErr));
  return false;
}
inline bool flushed(arb *a, const u_entry *e) {
  if (e == nullptr || e->file == nullptr) return true;
  const int err = vev_flush(e->file->slot);
  return err == 0 || flush_failed(a, e, err);
}

// The gathering of a file opened as a sort's work file; without it (no
// memory for the buffer) the writes go one by one.
void gather_if_sequential(const u_entry *e, const LFB *lfb) {
  if (e->file != nullptr && (lfb->options & kFoSequential)) (void)vev_seq_on(e->file->slot);
}

u8 u_open(arb *a, STRM *s) {
  u_entry *e = entry_of(s);
  u_strm *u = ustrm(s);
  if (e == nullptr || u == nullptr) return set_status(a, kFsNotAttached), 0;
  count(e, kStatOpen);
  LFB *lfb = s->lfb.get();
  PFB *pfb = lfb->pfb.get();
  const bool not_required = (lfb->options & kLfbNotRequired) != 0;
  const bool defer = (lfb->options & kLfbDefer) != 0;
  lfb->options &= ~(kLfbNotRequired | kLfbDefer);
  const bool master = !lfb->lf_arb || lfb->lf_arb->owner.get() == s->sarb.get();
  set_status(a, 0);
  if (e->file == nullptr) {
    if (defer) {
      if (!master) velt::sys_err(kModule, __LINE__, "u_open() - defer requested for non-master STRM");
      return 1;
    }
    velt::fms_note_damaged(nullptr, 0);
    int st = open_pair(e, pfb, 0);
    if (e->file == nullptr) {
      if (not_required) {
        if (!master) velt::sys_err(kModule, __LINE__, "u_open() - 'not required' for non-master STRM");
        return 1;
      }
      return open_failed(a, e, st);
    }
    // Another process's open may forbid this one before the file is
    // touched (its format check may rewrite it).
    st = share_take(e, lfb);
    if (st == kVevOk) st = vfy_ver(e, lfb, upgrade_allowed(lfb));
    if (st != kVevOk) {
      close_pair(e, pfb);
      return open_failed(a, e, st);
    }
    gather_if_sequential(e, lfb);
  } else if (int st = share_take(e, lfb); st != kVevOk) {
    return fail_with(a, st);
  }
  for (u_strm *t = e->strms; t != nullptr; t = t->next) {
    if (t == u || t->acc != nullptr || t->strm->lfb.get() != lfb) continue;
    if (open_access(t) == kVevOk) {
      t->strm->state = kStrmOpen;
      t->shares = true;
    }
  }
  if (u->acc == nullptr) {
    int st = activate(u, lfb, a, s);
    if (st != kVevOk) {
      share_recount(e);
      return fail_with(a, st);
    }
    u->shares = true;
  } else {
    u->shares = true;
    ++e->opens;
    pfb->open = 1;
    s->state = kStrmOpen;
    point_rec_id(a, u);
  }
  return 1;
}

u8 u_create(arb *a, STRM *s) {
  u_entry *e = entry_of(s);
  u_strm *u = ustrm(s);
  if (e == nullptr || u == nullptr) return set_status(a, kFsNotAttached), 0;
  LFB *lfb = s->lfb.get();
  PFB *pfb = lfb->pfb.get();
  if (g_short_tmp && e->tmp && lfb->lfn->path.kind != kPathSess) {
    char shorter[kVevPathMax];
    ss_tmp_1st(shorter, e->path);
    std::snprintf(e->path, sizeof e->path, "%s", shorter);
  }
  velt::fms_note_damaged(nullptr, 0);
  // Until the open says whether it created the pair: made here when
  // neither file was there.
  if (!exists(e->path, ".dat") && !exists(e->path, ".key"))
    e->flags |= kEntryMade;
  else
    e->flags &= ~kEntryMade;
  int st = open_pair(e, pfb, kBrfCreate);
  if (e->file == nullptr && st != kVevBusy) {
    if (!ss_make_path(file_name(e->path, ".dat").text)) return set_status(a, kFsNoStream), 0;
    st = open_pair(e, pfb, kBrfCreate);
  }
  if (e->file == nullptr) return open_failed(a, e, st);
  set_status(a, st == kVevNoFile ? 0 : kFsExisted);
  // A session file's name is its id, which another run may have taken
  // since it was found free: that run's file stays, and the caller, told
  // it existed, takes the next id.
  const bool sess = lfb->lfn->path.kind == kPathSess;
  for (int tries = 0; st != kVevNoFile && e->tmp && !sess && tries < 1000; ++tries) {
    // An existing temporary file: the next name.
    brfclose(e->file);
    e->file = nullptr;
    char before[kVevPathMax];
    std::snprintf(before, sizeof before, "%s", e->path);
    if (g_short_tmp) ss_tmp_nxt(e->path);
    if (std::strcmp(before, e->path) == 0) {
      for (const char *ext : {".key", ".dat"}) {
        const int err = remove_file(e->path, ext);
        if (err == EACCES || err == EPERM) return set_status(a, kFsDenied, static_cast<u32>(err)), 0;
        if (err != 0) {
          velt::vev::record_errno(e->path, err);
          return set_status(a, kFsUnexpected, static_cast<u32>(err)), 0;
        }
      }
    }
    st = open_pair(e, pfb, kBrfCreate);
    if (e->file == nullptr) return fail_with(a, st);
    set_status(a, 0);
  }
  e->tmp = false;
  if (st == kVevNoFile)
    e->flags |= kEntryMade;
  else
    e->flags &= ~kEntryMade;
  // A file left open announces its masks before its format check; one that
  // is closed again takes nothing.
  st = (lfb->options & kLfbCreateOpen) ? share_take(e, lfb) : kVevOk;
  if (st == kVevOk) st = vfy_ver(e, lfb, true);
  if (st != kVevOk) {
    close_pair(e, pfb);
    return open_failed(a, e, st);
  }
  if (!(lfb->options & kLfbCreateOpen)) {
    const u32 status = a->status;
    close_pair(e, pfb);
    a->status = status;
    return 1;
  }
  const u32 status = a->status;
  st = activate(u, lfb, a, s);
  if (st != kVevOk) {
    share_recount(e);
    return fail_with(a, st);
  }
  gather_if_sequential(e, lfb);
  u->shares = true;
  lfb->options &= ~(kLfbNotRequired | kLfbDefer);
  a->status = status;
  return 1;
}

u8 u_close(arb *a, STRM *s) {
  u_entry *e = entry_of(s);
  u_strm *u = ustrm(s);
  if (e == nullptr) return 1;
  PFB *pfb = pfb_of(s);
  const u16 options = a->options;
  // While another logical file of this process has the pair open, the pair
  // stays open for it (and its masks stay announced), unless the close asks
  // for the file itself to be closed.
  bool others = false;
  for (const u_strm *t = e->strms; t != nullptr && !others; t = t->next)
    others = t != u && t->shares && t->strm->lfb.get() != s->lfb.get();
  if (e->file == nullptr || (!(options & kAoKeepId) && (others || e->opens > 1 || (options & kAoCloseOnly)))) {
    if (u != nullptr && u->acc != nullptr) drop_hold(u);
    if (e->opens > 0) --e->opens;
    if (u != nullptr && u->shares) {
      // The pair stays open for the others: their masks may be fewer.
      u->shares = false;
      share_recount(e);
    }
  } else {
    // Gathered writes go out first, unless the file goes with the close.
    if (options & kAoCloseDel) vev_seq_drop(e->file->slot);
    if (!flushed(a, e)) {
      const u32 status = a->status, sub = a->sub_status;
      close_pair(e, pfb);
      a->status = status;
      a->sub_status = sub;
      return 0;
    }
    close_pair(e, pfb);
  }
  if ((options & kAoCloseDel) && !pfb->open) return u_scratch(a, s);
  set_status(a, 0);
  return 1;
}

u8 u_locate(arb *a, STRM *s) {
  u_entry *e = entry_of(s);
  if (e != nullptr && (e->file != nullptr || exists(e->path, ".dat"))) return 1;
  set_status(a, kFsNoFile);
  return 0;
}

u8 u_nam(arb *a, STRM *copy) {
  u_entry *e = entry_of(copy);
  len_str name{};
  if (e == nullptr) {
    std::memcpy(&copy->name_word, &name, sizeof name);
    set_status(a, kFsNoFile);
    return 0;
  }
  name.len = static_cast<u16>(std::strlen(e->path));
  name.str = e->path;
  std::memcpy(&copy->name_word, &name, sizeof name);
  return 1;
}

u8 u_relocate(arb *a, STRM *s) {
  const u_entry *e = entry_of(s);
  if (e == nullptr) return set_status(a, kFsNoFile), 0;
  return fm_put_driver_text(a, e->path, std::strlen(e->path));
}

// The new file's data and index files take the old file's names. With
// free_only (any non-null word), the data file moves only onto a name that
// has no file: a swap that another process ends for a stopped one never
// undoes a swap its own process finished meanwhile; the index follows the
// data file, and where it cannot, the next open rebuilds it.
u8 u_rename(LFB *old_lfb, LFB *new_lfb, void *free_only) {
  u_entry *from = entry_of_lfb(new_lfb);
  u_entry *to = entry_of_lfb(old_lfb);
  if (from == nullptr || to == nullptr) return 0;
  const file_name from_key(from->path, ".key"), to_key(to->path, ".key");
  const bool key = vev_exists(from_key.text);
  if (free_only != nullptr) {
    const int err = vev_rename_free(file_name(from->path, ".dat").text, file_name(to->path, ".dat").text);
    if (err != 0) {
      old_lfb->status = new_lfb->status = kFsUnexpected;
      old_lfb->sub_status = new_lfb->sub_status = static_cast<u32>(err);
      return 0;
    }
    if (key && vev_rename(from_key.text, to_key.text) != 0) vev_remove(to_key.text);
    if (!key) vev_remove(to_key.text);
    return 1;
  }
  if (key) {
    if (const int err = vev_rename(from_key.text, to_key.text); err != 0) {
      // The index could not move: the data stays too, with a status.
      const u32 status = err == EXDEV ? kFsCopyOnly : kFsUnexpected;
      old_lfb->status = new_lfb->status = status;
      old_lfb->sub_status = new_lfb->sub_status = static_cast<u32>(err);
      if (status == kFsUnexpected) velt::vev::record_errno(from_key.text, err);
      return 0;
    }
  }
  const int err = vev_rename(file_name(from->path, ".dat").text, file_name(to->path, ".dat").text);
  if (err == 0) return 1;
  if (key && vev_rename(to_key.text, from_key.text) != 0) vev_remove(to_key.text);
  const u32 status = err == EXDEV ? kFsCopyOnly : kFsUnexpected;
  old_lfb->status = new_lfb->status = status;
  old_lfb->sub_status = new_lfb->sub_status = static_cast<u32>(err);
  return 0;
}

u8 u_scratch(arb *a, STRM *s) {
  u_entry *e = entry_of(s);
  if (e == nullptr) return set_status(a, kFsNoFile), 0;
  if (e->file != nullptr) return set_status(a, kFsIsOpen), 0;
  remove_file(e->path, ".key");
  remove_file(e->path, ".jnl");
  const file_name dat(e->path, ".dat");
  const int err = vev_remove(dat.text);
  if (err == 0) return set_status(a, 0), 1;
  if (err == ENOENT) return set_status(a, kFsNoFile), 1;
  if (err == EACCES || err == EPERM) return set_status(a, kFsDenied, static_cast<u32>(err)), 0;
  velt::vev::record_errno(dat.text, err);
  return set_status(a, kFsUnexpected, static_cast<u32>(err)), 0;
}

// ---- Records ----

u8 u_read(arb *a, STRM *s) { return read_rec(a, s, caller_ask(a)); }

// A read by record id into the caller's block without a hold or a re-read:
// the record straight out of the file's mapping where it is there, sound
// and active (brfget_direct), the stream as the full read leaves it. False
// for anything else: the full read follows, and gives every status.
bool read_id_direct(arb *a, u_strm *u, const op_ask &ask) {
  if ((ask.options & (kAoById | kAoHold | kAoReread)) != kAoById || ask.got != nullptr || ask.rec_id == nullptr ||
      ask.rec_id->len != 4 || !ask.rec_id->str || !grow(u, a->max_len > 0 ? a->max_len : 1))
    return false;
  vev_access *acc = u->acc;
  if (ask.options & kAoFast) a->rec = u->fast;
  i32 n;
  std::memcpy(&n, ask.rec_id->str.get(), 4);
  brfunlock(acc);
  u->hold = kHoldNone;
  acc->lock_flags &= ~(kLkAsk | kLkWait);
  if (a->lock_wait == kWaitForever) acc->lock_flags |= kLkWait;
  u32 len = 0;
  if (!brfget_direct(acc, n, a->rec.get(), a->max_len, &len)) return false;
  retrieve_rec(a, u, len);
  set_status(a, 0);
  return true;
}

u8 read_rec(arb *a, STRM *s, const op_ask &ask) {
  u_strm *u = ustrm(s);
  if (u == nullptr || u->acc == nullptr) return set_status(a, kFsNotAttached), 0;
  count(u->entry, kStatRead);
  if (!flushed(a, u->entry)) return 0;
  if (read_id_direct(a, u, ask)) return 1;
  vev_access *acc = u->acc;
  const u16 options = ask.options;
  const bool by_id = (options & kAoById) != 0;
  const bool own = ask.got != nullptr;
  vev_pos saved{};
  if (by_id && acc->ix != nullptr) vev_save_pos(acc->ix, &saved);
  const int saved_key = acc->ix != nullptr ? acc->ix->key_idx : -1;
  if (!set_stream_info(a, s, true, ask)) return 0;
  brfunlock(acc);
  if (u->hold != kHoldNone) u->hold = kHoldNone;
  u32 len = 0;
  const int st = read_prepared(options, u, &len);
  auto restore = [&] {
    if (by_id && acc->ix != nullptr) {
      vev_restore_pos(acc->ix, &saved);
      acc->ix->key_idx = saved_key;
    }
  };
  // The record read goes to the access block, or to the driver's own use.
  auto took = [&] {
    if (own)
      *ask.got = len;
    else
      retrieve_rec(a, u, len);
  };
  if (st == kVevOk) {
    took();
    if (!own && (options & kAoHold) && !save_hold(options, u, len)) {
      restore();
      return 0;
    }
    restore();
    if (!by_id || (options & kAoReread)) u->pos_state = kPosOn;
    set_status(a, 0);
    return 1;
  }
  if (st == kVevLocked) {
    restore();
    const u8 r = retry_locked_read(a, s, ask);
    if (r) return 1;
    if (a->status == kFsHeldElsewhere || a->status == kFsHeldHere) {
      took();
      u->pos_state = kPosOn;
    } else {
      u->pos_state = kPosNone;
    }
    return 0;
  }
  restore();
  u32 status = convert_btree_error(a, st);
  if (status == kFsEof) status = kFsNotFound;
  set_status(a, status);
  if (!by_id) u->pos_state = kPosNone;
  return 0;
}

// A record another stream of this process holds is taken from it and read
// again by its record number, with the options of the read that met it.
u8 retry_locked_read(arb *a, STRM *s, const op_ask &ask) {
  u_strm *u = ustrm(s);
  u_strm *holder = nullptr;
  for (u_strm *t = u->entry->strms; t != nullptr; t = t->next)
    if (t != u && t->acc != nullptr && (t->acc->lock_flags & kLkHeld) && t->acc->last_rcd == u->acc->last_rcd &&
        t->acc->lock_pos == u->acc->cur_pos)
      holder = t;
  if (holder == nullptr) return set_status(a, kFsHeldElsewhere), 0;
  if (ask.options & kAoInRange) return set_status(a, kFsHeldHere), 0;
  brfunlock(holder->acc);
  holder->hold &= static_cast<u8>(~1u);
  op_ask again = ask;
  again.options = static_cast<u16>((ask.options & (kAoHold | kAoHoldMode | kAoFast | kAoReread)) | kAoById);
  again.rec_id = nullptr;  // the record just met
  return read_rec(a, s, again);
}

// Before a rewrite or delete of a hold that another stream took: the
// record is read again with a lock and must be as it was.
u8 recover_hold(arb *a, STRM *s) {
  u_strm *u = ustrm(s);
  if (u->hold != kHoldLost) {
    velt::sys_err(kModule, __LINE__, "asked to recover_hold() without UIO_RCVR");
    return 0;
  }
  if (u->img_len > g_recover_room) {
    auto *p = static_cast<u8 *>(zalloc(u->img_len));
    if (p == nullptr) return fail_with(a, kVevNoMemory);
    if (g_recover != nullptr) mm_free(g_recover);
    g_recover = p;
    g_recover_room = u->img_len;
  }
  // The held record, read with a lock into the driver's own buffer: the
  // caller's record buffer holds the image to write.
  u32 len = 0;
  const op_ask ask{kAoHold | kAoById, nullptr, g_recover, g_recover_room, &len};
  u->acc->cur_rcd = u->held_rcd;
  if (!set_stream_info(a, s, true, ask)) return 0;
  int st = brfget(u->acc, g_recover, g_recover_room, &len);
  if (st == kVevLocked) {
    // Another stream of this process holds it now: taken back, compared.
    if (!retry_locked_read(a, s, ask)) return 0;
    st = kVevOk;
  }
  if (st != kVevOk) return fail_with(a, st);
  if (len != u->img_len || std::memcmp(g_recover, u->img, len) != 0) {
    brfunlock(u->acc);
    u->hold = kHoldNone;
    return set_status(a, kFsChanged), 0;
  }
  u->hold = kHoldWatch;
  return 1;
}

// A rewrite or delete needs a hold, recovered first when it was lost.
bool need_hold(arb *a, STRM *s) {
  u_strm *u = ustrm(s);
  if (u == nullptr || u->acc == nullptr) return set_status(a, kFsNotAttached), false;
  if (u->hold == kHoldNone || (u->hold != kHoldLost && !(u->acc->lock_flags & kLkHeld))) {
    u->hold = kHoldNone;
    return set_status(a, kFsNoHold), false;
  }
  if (u->hold == kHoldLost && !recover_hold(a, s)) return false;
  return true;
}

// A read next of a stream on a record, by the key its position stands on
// or in a file without index by record number, that asks for no hold and
// keeps none: the stream set up for the step as set_stream_info (without a
// search key) and the let-go of a hold leave it, the key selected already.
// False, nothing changed, for any other read next.
[[gnu::always_inline]] inline bool plain_step(arb *a, u_strm *u, vev_access *acc) {
  const u16 options = a->options;
  const bfid *ix = acc->ix;
  if ((options & (kAoById | kAoHold)) != 0 || u->pos_state != kPosOn || (acc->lock_flags & kLkHeld) != 0 ||
      (a->max_len > 0 ? a->max_len : 1u) > u->cap)
    return false;
  if (ix == nullptr) {
    // The record number set_stream_info gives a read that asks neither the
    // first record nor the one after a number.
    if ((options & (kAoFirst | kAoAfter)) != 0) return false;
    u->key = nullptr;
    u->key_len = 0;
    acc->packed = true;
    xfer_caller(a, u, options, a->max_len);
    acc->cur_rcd = static_cast<i32>(a->rrn) - 1;
    ask_lock(acc, a, options);
    u->hold = kHoldNone;
    return true;
  }
  const u8 k = u->entry->key_map[a->key_num];
  if (k == 0xFF || static_cast<i32>(k) != ix->key_idx || ix->key_idx != ix->pos_key ||
      k >= velt::bt::key_count(acc->file->index))
    return false;
  u->key = nullptr;
  u->key_len = 0;
  acc->packed = true;
  xfer_caller(a, u, options, a->max_len);
  acc->ix->status = kBtOk;
  acc->status = kBtOk;
  ask_lock(acc, a, options);
  u->hold = kHoldNone;
  return true;
}

// The steps of a read next from the first one's answer (st, the length it
// read): the record taken, or the record another stream of this process
// holds taken over and read again, a step on past a record gone meanwhile.
[[gnu::noinline]] u8 next_from(arb *a, STRM *s, int st, u32 len) {
  u_strm *u = ustrm(s);
  vev_access *acc = u->acc;
  for (;; st = brfnext(acc, u->xfer, u->xfer_len, &len)) {
    if (st == kVevOk) {
      retrieve_rec(a, u, len);
      if ((a->options & kAoHold) && !save_hold(a->options, u, len)) return 0;
      u->pos_state = kPosOn;
      set_status(a, 0);
      return 1;
    }
    if (st != kVevLocked) {
      convert_btree_error(a, st);
      u->pos_state = kPosNone;
      return 0;
    }
    if (retry_locked_read(a, s, caller_ask(a))) {
      u->pos_state = kPosOn;
      return 1;
    }
    if (a->status == kFsNotFound) {
      len = 0;
      continue;
    }
    if (a->status == kFsHeldHere) {
      retrieve_rec(a, u, len);
      u->pos_state = kPosReread;
    } else if (a->status == kFsHeldElsewhere) {
      retrieve_rec(a, u, len);
      u->pos_state = kPosOn;
    } else {
      u->pos_state = kPosNone;
    }
    return 0;
  }
}

// A read next that plain_step does not take: the stream set up, and a
// stream that a start or a held read left to read its record again first.
[[gnu::noinline]] u8 rdnxt_general(arb *a, STRM *s) {
  u_strm *u = ustrm(s);
  vev_access *acc = u->acc;
  // A position stands on the key it was taken on: a read next by another
  // key has none until a start or a read by that key.
  if (const bfid *ix = acc->ix; ix != nullptr && ix->pos_key >= 0 && (a->options & kAoById) == 0) {
    const u8 k = u->entry->key_map[a->key_num];
    if (k != 0xFF && static_cast<i32>(k) != ix->pos_key) return set_status(a, kFsNoPosition), 0;
  }
  // A step to the next record searches no key.
  if (!set_stream_info(a, s, true, caller_ask(a), false)) return 0;
  brfunlock(acc);
  u->hold = kHoldNone;
  if (u->pos_state == kPosNone) return set_status(a, kFsNoPosition), 0;
  if (u->pos_state == kPosEnd) return set_status(a, kFsEof), 0;
  while (u->pos_state == kPosReread) {
    if (acc->cur_rcd < 0) return set_status(a, kFsEof), 0;
    op_ask reread = caller_ask(a);
    reread.options = static_cast<u16>(reread.options | kAoById | kAoReread);
    // The stream's current record, whatever the access block's record id
    // points at (an access block attached to a file another one activated
    // has none yet).
    reread.rec_id = nullptr;
    const u8 got = read_rec(a, s, reread);
    if (!set_stream_info(a, s, true, caller_ask(a), false)) return 0;
    const u32 status = a->status;
    if (!got && status != kFsHeldHere && status != kFsHeldElsewhere && status != kFsNotFound) {
      u->pos_state = kPosNone;
      return 0;
    }
    if (!got && status == kFsNotFound) {
      u->pos_state = kPosOn;
      break;
    }
    const u32 n = a->rec_len < u->img_len ? a->rec_len : u->img_len;
    if (std::memcmp(u->xfer, u->img, n) == 0) {
      if (got) {
        u->pos_state = kPosOn;
        return 1;
      }
      u->pos_state = kPosReread;
      return 0;
    }
    brfunlock(acc);
    u->hold = kHoldNone;
    u->pos_state = kPosOn;
  }
  u32 len = 0;
  const int st = brfnext(acc, u->xfer, u->xfer_len, &len);
  return next_from(a, s, st, len);
}

u8 u_rdnxt(arb *a, STRM *s) {
  u_strm *u = ustrm(s);
  if (u == nullptr || u->acc == nullptr) return set_status(a, kFsNotAttached), 0;
  count(u->entry, kStatRdnxt);
  if (!flushed(a, u->entry)) return 0;
  if (!plain_step(a, u, u->acc)) return rdnxt_general(a, s);
  // On its record, asking no hold: the step, whose record comes as it is.
  u32 len = 0;
  const int st = brfnext(u->acc, u->xfer, u->xfer_len, &len);
  if (st != kVevOk) return next_from(a, s, st, len);
  retrieve_rec(a, u, len);
  set_status(a, 0);
  return 1;
}

// The records after the one read next last of a flat file, as u_rdnxt of
// each in turn with kAoFast alone reads them: each entry stride bytes
// apart, the record's bytes, its record number (4 bytes), its record id's
// length (2) and the record id; the stream and the access block as after
// the read of the last, the counts as after each. -1 for a read it does not
// take this way (see fm_rdnxt_run): nothing changed, but for a mapping
// found broken, dropped as a read one at a time would drop it.
int u_rdnxt_run(arb *a, STRM *s, u8 *out, u32 n, u32 stride) {
  u_strm *u = ustrm(s);
  if (u == nullptr || u->acc == nullptr || u->entry == nullptr || u->entry->file == nullptr || n == 0) return -1;
  vev_access *acc = u->acc;
  const i32 r = u->entry->file->rec_len;
  if (a->options != kAoFast || u->pos_state != kPosOn || u->hold != kHoldNone || r <= 0 ||
      a->max_len != static_cast<u32>(r) || a->max_len > u->cap || stride < static_cast<u32>(r) + 10u ||
      (acc->lock_flags & kLkHeld) != 0)
    return -1;
  // A file written through its sequential buffer has no mapping: the run
  // declines it, and the read next one at a time writes the buffer out.
  if (brfnext_flat_run(acc, out, n, stride) != n) return -1;
  // The stream set up as set_stream_info sets it for a step without a
  // search key into the driver's own buffer.
  u->key = nullptr;
  u->key_len = 1;
  acc->packed = false;
  xfer_caller(a, u, kAoFast, a->max_len);
  ask_lock(acc, a, kAoFast);
  const i32 first = acc->cur_rcd - static_cast<i32>(n - 1);
  for (u32 i = 0; i < n; ++i) {
    u8 *e = out + static_cast<size_t>(i) * stride + r;
    const i32 rcd = first + static_cast<i32>(i);
    velt::put_u32le(e, static_cast<u32>(rcd + 1));
    velt::put_u16le(e + 4, 4);
    std::memcpy(e + 6, &rcd, 4);
    count(u->entry, kStatRdnxt);
  }
  std::memcpy(u->xfer, out + static_cast<size_t>(n - 1) * stride, static_cast<size_t>(r));
  retrieve_rec(a, u, static_cast<u32>(r));
  set_status(a, 0);
  return static_cast<int>(n);
}

u8 u_start(arb *a, STRM *s) {
  u_strm *u = ustrm(s);
  if (u == nullptr || u->acc == nullptr) return set_status(a, kFsNotAttached), 0;
  count(u->entry, kStatStart);
  if (!flushed(a, u->entry)) return 0;
  op_ask ask = caller_ask(a);
  ask.options &= static_cast<u16>(~(kAoHold | kAoHoldMode));
  if (!set_stream_info(a, s, true, ask)) return 0;
  u->acc->lock_flags &= ~(kLkAsk | kLkWait);
  bool found = true;
  int st = kVevOk;
  if (!(u->preload && (a->options & kAoFirst))) {
    u32 len = 0;
    u8 *keep = u->xfer;
    u->xfer = u->img;
    st = read_prepared(a->options, u, &len);
    // An exact start that missed stands before the next greater key.
    const bool missed = st == kBtNotFound || st == kBtEnd;
    if (missed && (a->options & kAoEqual) && !(a->options & kAoMustFind) && u->acc->ix != nullptr)
      st = read_prepared(static_cast<u16>(a->options & ~kAoEqual), u, &len);
    u->xfer = keep;
    found = st == kVevOk || st == kVevLocked;
    if (found) u->img_len = len;
  }
  if (!(a->options & kAoMustFind)) {
    // With nothing found the saved image is an earlier record's: the next
    // read meets the end instead of taking it again.
    const bool none = !found && (st == kBtNotFound || st == kBtEnd);
    u->pos_state = none ? kPosEnd : kPosReread;
    set_status(a, 0);
    return 1;
  }
  u->pos_state = found ? kPosReread : kPosNone;
  if (found) return set_status(a, 0), 1;
  convert_btree_error(a, st);
  return 0;
}

u8 u_write(arb *a, STRM *s) {
  u_strm *u = ustrm(s);
  if (u == nullptr || u->acc == nullptr) return set_status(a, kFsNotAttached), 0;
  count(u->entry, kStatWrite);
  drop_hold(u);
  vev_access *acc = u->acc;
  const int key = acc->ix != nullptr ? acc->ix->key_idx : -1;
  if (!set_stream_info(a, s, false, caller_ask(a))) return 0;
  if (acc->ix != nullptr) acc->ix->key_idx = key;
  // A fixed-length record is written at the file's length.
  const i32 r = u->entry->file->rec_len;
  const u32 len = r > 0 && a->rec_len > r ? static_cast<u32>(r) : a->rec_len;
  const int st = keeping_position(acc, [&] { return brfput(acc, a->rec.get(), len); });
  if (st != kVevOk) return fail_with(a, st);
  point_rec_id(a, u);
  a->rrn = static_cast<u32>(acc->cur_rcd + 1);
  return set_status(a, 0), 1;
}

// A run of n records written as u_write writes each, in one call to the
// data layer (fm_write_run_point); -1, nothing done, for a path it does
// not take: one with keys, or records of another length than the file's.
int u_write_run(arb *a, STRM *s, const u8 *recs, u32 n) {
  u_strm *u = ustrm(s);
  if (u == nullptr || u->acc == nullptr || u->entry == nullptr || u->entry->file == nullptr) return -1;
  vev_access *acc = u->acc;
  const i32 r = u->entry->file->rec_len;
  if (acc->ix != nullptr || r <= 0 || a->rec_len != static_cast<u32>(r)) return -1;
  for (u32 i = 0; i < n; ++i) count(u->entry, kStatWrite);
  drop_hold(u);
  if (!set_stream_info(a, s, false, caller_ask(a))) return 0;
  u32 added = 0;
  const int st = brfput_fixed(acc, recs, n, &added);
  if (st != kVevOk) return fail_with(a, st);
  point_rec_id(a, u);
  a->rrn = static_cast<u32>(acc->cur_rcd + 1);
  return set_status(a, 0), 1;
}

u8 u_rewrite(arb *a, STRM *s) {
  u_strm *u = ustrm(s);
  if (u != nullptr) count(u->entry, kStatRewrite);
  if (u != nullptr && !flushed(a, u->entry)) return 0;
  if (!need_hold(a, s)) return 0;
  const u32 len = u->entry->file->rec_len > 0 ? a->max_len : a->rec_len;
  const int st = keeping_position(u->acc, [&] { return brfrewrite(u->acc, a->rec.get(), len); });
  u->hold = kHoldNone;
  if (st != kVevOk) return fail_with(a, st);
  return set_status(a, 0), 1;
}

u8 u_del(arb *a, STRM *s) {
  if (!flushed(a, entry_of(s))) return 0;
  if (!need_hold(a, s)) return 0;
  u_strm *u = ustrm(s);
  const int st = keeping_position(u->acc, [&] { return brfdelete(u->acc); });
  u->hold = kHoldNone;
  if (st != kVevOk) return fail_with(a, st);
  return set_status(a, 0), 1;
}

u8 u_release(arb *a, STRM *s) {
  if (a == nullptr && s == nullptr) {
    for (u_entry *e = Idlist; e != nullptr; e = e->next)
      for (u_strm *u = e->strms; u != nullptr; u = u->next)
        if (u->acc != nullptr && (u->acc->lock_flags & kLkHeld) && !(u->acc->lock_flags & kLkExempt)) {
          brfunlock(u->acc);
          u->hold &= static_cast<u8>(~1u);
        }
    return 1;
  }
  if (u_strm *u = ustrm(s); u != nullptr && u->acc != nullptr) {
    brfunlock(u->acc);
    u->hold = kHoldNone;
  }
  fm_commit(2);
  if (a != nullptr) set_status(a, 0);
  return 1;
}

// A sort's work file emptied in place (kCtlSeqRestart): a flat file whose
// writes gather below, open on this stream alone, so that no index, header
// or other reader has to agree with its new size.
u8 seq_restart(arb *a, u_strm *u) {
  u_entry *e = u->entry;
  vev_file *f = e->file;
  if (f == nullptr || !f->flat || e->strms != u || u->next != nullptr || e->opens != 1) return 0;
  if (vev_seq_restart(f->slot) != 0) return 0;
  f->hdr.eod = 0;
  u->acc->cur_rcd = u->acc->last_rcd = -1;
  u->acc->cur_pos = 0;
  u->pos_state = kPosNone;
  u->hold = kHoldNone;
  if (a != nullptr) set_status(a, 0);
  return 1;
}

u8 u_ctl_arb(arb *a, STRM *s, u32 code) {
  u_strm *u = ustrm(s);
  if (u == nullptr || u->acc == nullptr) return 0;
  if (code == kCtlSeqRestart) return seq_restart(a, u);
  if (code == kCtlOpenAlone) {
    const u_entry *e = entry_of(s);
    return e != nullptr && e->file != nullptr && vev_open_alone(e->file->slot) ? 1 : 0;
  }
  if (code != kCtlHoldExempt) return 0;
  if (u->acc->lock_flags & kLkHeld) u->acc->lock_flags |= kLkExempt;
  if (a != nullptr) set_status(a, 0);
  return 1;
}

u8 u_transact(u32 kind, u32 mode, void *) {
  if (kind != 1) return 0;
  if (mode == 1) return 1;
  if (mode != 0) return 0;
  for (u_entry *e = Idlist; e != nullptr; e = e->next)
    for (u_strm *u = e->strms; u != nullptr; u = u->next)
      if (u->acc != nullptr && (u->acc->lock_flags & kLkHeld) && !(u->acc->lock_flags & kLkExempt)) return 0;
  return 1;
}

// ---- Start-up and exit ----

void dump_all_stats() {
  if (g_stats == nullptr) return;
  if (g_stats_procs) std::fprintf(g_stats, "\n***--> Closing files at exit \n\n");
  for (u_entry *e = Idlist; e != nullptr; e = e->next) write_stats(e);
  std::fclose(g_stats);
  g_stats = nullptr;
}

static_assert(kFmsSlots == 25, "the table names every slot of the driver vector");
const fms_fn kDriver = {
    .type = kDrvNative,
    .alloc_fi = u_alloc_fi,
    .alloc_id = u_alloc_id,
    .attach = u_attach,
    .create = u_create,
    .close = u_close,
    .slot6 = nullptr,
    .del = u_del,
    .detach = u_detach,
    .slot9 = nullptr,
    .free_fi = u_free_fi,
    .free_id = u_free_id,
    .locate = u_locate,
    .nam = u_nam,
    .open = u_open,
    .rdnxt = u_rdnxt,
    .read = u_read,
    .release = u_release,
    .relocate = u_relocate,
    .rename = u_rename,
    .rewrite = u_rewrite,
    .scratch = u_scratch,
    .start = u_start,
    .write = u_write,
    .ctl_arb = u_ctl_arb,
    .transact = u_transact,
};

}  // namespace

void velt::u_forget_files() {
  for (u_entry *e = Idlist; e != nullptr; e = e->next) e->file = nullptr;
  Idlist = nullptr;
  vev_close_files();
}

u8 unix_fm_init() {
  static bool at_exit = false;
  if (!at_exit) {
    at_exit = true;
    std::atexit(vev_close_all_files);
  }
  if (const char *path = std::getenv("VELT_UNIXIO_STATS"); path != nullptr && *path != 0 && g_stats == nullptr) {
    g_stats = ss_open_log(path, true);
    g_stats_procs = std::getenv("VELT_UNIXIO_PROCS") != nullptr;
    static bool stats_at_exit = false;
    if (g_stats != nullptr && !stats_at_exit) {
      stats_at_exit = true;
      std::atexit(dump_all_stats);
    }
  }
  g_short_tmp = std::getenv("VELT_SHORT_TMP_NAMES") != nullptr;
  fms_bind(kDrvNative, &kDriver);
  brfinit();
  return 1;
}

void velt::u_bind() {
  unix_fm_init_point = unix_fm_init;
  velt::fm_read_hint_point = [](const arb *a, const u8 *ids, u32 len, u32 count) {
    const STRM *s = fm_cur_strm(a);
    if (s == nullptr || len != 4 || !s->fn || s->fn->type != kDrvNative) return;
    const u_strm *u = ustrm(s);
    if (u == nullptr || u->acc == nullptr) return;
    brfhint(u->acc, ids, count);
  };
  velt::fm_peek_ahead_point = [](const arb *a, u32 ahead, u32 count, u32 off, u8 *out, u32 len) -> u32 {
    const STRM *s = fm_cur_strm(a);
    if (s == nullptr || !s->fn || s->fn->type != kDrvNative) return 0;
    const u_strm *u = ustrm(s);
    return u != nullptr && u->acc != nullptr ? brfpeek(u->acc, ahead, count, off, out, len) : 0;
  };
  velt::fm_rdnxt_run_point = [](arb *a, STRM *s, u8 *out, u32 n, u32 stride) {
    return s->fn && s->fn->type == kDrvNative ? u_rdnxt_run(a, s, out, n, stride) : -1;
  };
  velt::fm_write_run_point = [](arb *a, STRM *s, const u8 *recs, u32 n) {
    return s->fn && s->fn->type == kDrvNative ? u_write_run(a, s, recs, n) : -1;
  };
  velt::fm_no_rec_check_point = [](arb *a) -> u32 {
    const STRM *s = fm_cur_strm(a);
    const u_entry *e = s != nullptr ? entry_of_lfb(s->lfb.get()) : nullptr;
    if (e == nullptr || e->file == nullptr) return 0;
    if (brfgethdr(e->file) == kVevOk && vev_live(e->file) == 0) return 0;
    velt::fms_note_damaged(file_name(e->path, ".dat").text, kFsOrg);
    return kFsOrg;
  };
  velt::fm_held_recs_point = [](arb *a) {
    const STRM *s = fm_cur_strm(a);
    const u_entry *e = s != nullptr ? entry_of_lfb(s->lfb.get()) : nullptr;
    return e != nullptr && e->file != nullptr && brfgethdr(e->file) == kVevOk && vev_deleted(e->file) > 0;
  };
}

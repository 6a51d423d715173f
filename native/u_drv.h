// The native file driver: the file manager's type-1 vector unix_fms_fn over
// native file pairs. One physical-file entry per operating-system path (the
// list Idlist), one native stream block per attached stream, record holds
// with saved images (a recoverable hold is re-checked before an update),
// the take-over of a lock from another stream of the process, the format
// check with its upgrade and key rebuild at open, the translation of the
// data and index layers' statuses, and the operation statistics.
//
// unix_fm_init fills the vector; the file manager's start-up reaches it
// through velt::unix_fm_init_point, which this driver sets when it is part
// of the program (u_bind).
#pragma once

#include "fms/fms.h"
#include "fms/fms_int.h"
#include "native/brf.h"

// Operation counters of the statistics, in this order.
inline constexpr int kStatOpen = 0;
inline constexpr int kStatRead = 1;
inline constexpr int kStatRdnxt = 2;
inline constexpr int kStatStart = 3;
inline constexpr int kStatWrite = 4;
inline constexpr int kStatRewrite = 5;
inline constexpr int kStatOps = 6;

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
  struct {
    u32 times[4];  // nothing fills them
    u32 count;
  } stats[kStatOps];
  u_strm *strms;  // the native stream blocks on the file
};
inline constexpr u32 kEntryTrack = 1;
// The identity word of a native physical file.
inline constexpr u16 kUIdent = 524;

// Position states and hold states of a native stream block.
inline constexpr u8 kPosNone = 0;
inline constexpr u8 kPosOn = 1;
inline constexpr u8 kPosReread = 2;
inline constexpr u8 kHoldNone = 0;
inline constexpr u8 kHoldHeld = 1;
inline constexpr u8 kHoldLost = 2;   // lost, but recoverable
inline constexpr u8 kHoldWatch = 3;  // held and recoverable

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
};

extern fms_fn unix_fms_fn;
extern u_entry *Idlist;

// Fills unix_fms_fn and starts the data layer; registers the release of
// every lock and handle at exit, and the statistics file when asked for.
u8 unix_fm_init();

// The slots.
u8 u_alloc_fi(LFB *lfb, const u8 *sysdir, const u8 *sysdflt);
u8 u_alloc_id(LFB *lfb, const len_str *host, const len_str *root, const u8 *sysdir, const u8 *sysdflt);
u8 u_attach(arb *a, STRM *s);
u8 u_create(arb *a, STRM *s);
u8 u_close(arb *a, STRM *s);
u8 u_del(arb *a, STRM *s);
u8 u_detach(arb *a, STRM *s);
u8 u_free_fi(LFB *lfb);
u8 u_free_id(PFB *pfb);
u8 u_locate(arb *a, STRM *s);
u8 u_nam(arb *a, STRM *copy);
u8 u_open(arb *a, STRM *s);
u8 u_rdnxt(arb *a, STRM *s);
u8 u_read(arb *a, STRM *s);
u8 u_release(arb *a, STRM *s);
u8 u_relocate(arb *a, STRM *s);
u8 u_rename(LFB *old_lfb, LFB *new_lfb, void *unused);
u8 u_rewrite(arb *a, STRM *s);
u8 u_scratch(arb *a, STRM *s);
u8 u_start(arb *a, STRM *s);
u8 u_write(arb *a, STRM *s);
u8 u_ctl_arb(arb *a, STRM *s, u32 code);
u8 u_transact(u32 kind, u32 mode, void *unused);

// The file-manager status of a data or index layer code; 22 and 23 are
// fatal (reported, then the program ends with exit code 255).
u32 convert_btree_error(arb *a, int code);
// The index key description of a key descriptor: 0, or 19 when it has too
// many segments (a key with duplicates carries the primary key's after its
// own).
int fill_bkey_from_kdb(const KDB *kdb, const KDB *primary, bt_keydesc *out);
// Writes the statistics of every entry and closes the statistics file.
void dump_all_stats();

namespace velt {

// Registration points of the window manager's status line: the text shown
// while a file is upgraded or its keys rebuilt, and its removal. Unset,
// nothing is shown.
inline void (*wm_add_stat_point)(const char *text) = nullptr;
inline void (*wm_del_stat_point)() = nullptr;

// Sets velt::unix_fm_init_point, so that the file manager's start-up binds
// this driver.
void u_bind();

// Whether a file has completed its format check in this process (the
// version guard stops an old format before that).
inline bool u_first_checked = false;

}  // namespace velt

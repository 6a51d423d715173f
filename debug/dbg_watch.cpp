// Watches: adding, checking, listing and removing them, and the three
// internal routines DRL reaches them by.
#include <cstring>

#include "core/invoc.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ut.h"
#include "debug/dbg.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "interp/ii.h"
#include "interp/ii_call.h"
#include "native/vev.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "runtime/pi_addr.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_types.h"
#include "types/delem.h"

namespace velt {
namespace {

// Each watch pairs the live address of one field occurrence with a saved copy of its bytes, and
// sits on the shared list at watch_head. Adding a watch resolves the field, takes the copy and
// switches checking on. A check compares the two, and for each difference writes ENTRY, refreshes
// the copy and runs the trigger program. Removal goes by owning process and switches checking off
// once the list is empty. dbg_register must run before the hooks and internal routines lead here.
constexpr const char *kModule = "DBG";
// Names are held blank-padded to this length without a terminator, so text buffers for them add
// one byte.
constexpr u32 kNameLen = 22;

dbg_watch *first_watch() { return static_cast<dbg_watch *>(watch_head.first.get()); }
dbg_watch *next_watch(dbg_watch *w) { return static_cast<dbg_watch *>(w->link.next.get()); }

// Record 1 of ENTRY with the fired watch's occurrence, application and
// field; the record's other bytes as they were (blanks when it is added).
void note_entry(const dbg_watch *w) {
  arb *a = fp_entry_arb;
  if (a == nullptr) return;
  // Allocated on first use and kept for later calls, so firing a watch does not allocate each
  // time.
  static u8 *rec = nullptr;
  if (rec == nullptr) rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kEntryLen));
  a->rrn = 1;
  // Read with hold because the result picks the path below: a record found is rewritten, a missing
  // one is added.
  const u8 *held = fm_read_fast(a, kAoHold);
  if (held != nullptr) {
    std::memcpy(rec, held, kEntryLen);
  } else {
    std::memset(rec, ' ', kEntryLen);
  }
  rec[entry_watch::kOcc] = static_cast<u8>(w->occ);
  std::memcpy(rec + entry_watch::kAp, w->ap, 3);
  std::memcpy(rec + entry_watch::kName, w->name, kNameLen);
  a->rec = rec;
  a->rec_len = kEntryLen;
  a->rrn = 1;
  a->options = 0;
  if (held != nullptr) {
    if (!fm_rewrite(a)) checkstat(a->status, "can't upd ENTRY", kModule, __LINE__);
  } else if (!fm_write(a)) {
    checkstat(a->status, "can't add ENTRY", kModule, __LINE__);
  }
}

// WATCH TRIGGER as a child of the executing process, with the watches
// off while it runs.
void run_trigger(PCB *pcb) {
  // Starts as a copy of the current invocation, so whatever is not set below carries over from it.
  invoc inv = pi_invoc;
  std::memcpy(inv.ap, "0LA", 3);
  std::memcpy(inv.ver, "00", 2);
  inv.type = kTypeInput;
  ut_cpy_fill(inv.name, "WATCH TRIGGER", sizeof inv.name);
  inv.kind = 0;
  inv.parent = pcb;
  inv.surface1 = pcb->inv.surface1;
  inv.surface2 = pcb->inv.surface2;
  dbg_ctl(15);
  // The hook, when set, runs the trigger in place of pi_exec_chld.
  if (dbg_trigger_run_point != nullptr) {
    dbg_trigger_run_point(&inv);
  } else {
    pi_exec_chld(&inv);
  }
  dbg_ctl(14);
}

// The internal routines act for the program that called theirs, so watches belong to the parent
// process; null when there is none.
PCB *parent_of(const ii_args &a) { return a.pcb != nullptr ? a.pcb->inv.parent.get() : nullptr; }

// Yields 0 when there is no parent, the application is not exactly three characters, or add_watch
// refuses the field.
u32 ifn_dbg_watch(const ii_args &a) {
  PCB *owner = parent_of(a);
  char ap[4] = {};
  char name[kNameLen + 1] = {};
  if (owner == nullptr || a.text(0, ap, sizeof ap) != 3) return 0;
  a.text(1, name, sizeof name);
  return add_watch(owner, ap, name, a.num(2)) ? 1 : 0;
}

u32 ifn_dbg_populate_watch(const ii_args &a) {
  arb *f = a.file(0);
  if (f == nullptr) return 0;
  dbg_populate_watch(f);
  return 1;
}

u32 ifn_dbg_cleanup_watches(const ii_args &a) {
  if (PCB *owner = parent_of(a); owner != nullptr) cleanup_watches(owner);
  return 1;
}

}  // namespace

// Every check comes before the first allocation, so a refusal leaves nothing to free and the list
// unchanged.
bool add_watch(PCB *owner, const char *ap, const char *name, u32 occ) {
  const char ver[3] = {owner->inv.ver[0], owner->inv.ver[1], 0};
  const char app[4] = {ap[0], ap[1], ap[2], 0};
  arb *el = ii_open_delem_fi(app, ver);
  if (el == nullptr) return false;
  DELEM e;
  // The key is blank-filled first so that a name shorter than 22 characters matches its padded
  // form on file.
  std::memset(static_cast<void *>(&e), ' ', sizeof e);
  std::memcpy(e.elem_name, name, strnlen(name, kNameLen));
  const bool found = pc_read_key(el, 0, reinterpret_cast<u8 *>(&e), sizeof e);
  FM_CLOSE(el, 0);
  if (!found) return false;
  if (occ == 0) occ = 1;
  // The occurrence comes from the caller: it must be one of the field's,
  // and all its bytes inside the field's area.
  if (occ > (e.occurs == 0 ? 1u : e.occurs) || e.elem_len == 0) return false;
  // Worked in 64 bits so a large occurrence cannot wrap before the range check. With offset 10,
  // length 4 and occurrence 3, off is 10 + 2 * 4 = 18 and last is 21.
  const i64 off = static_cast<i64>(e.elem_off) + static_cast<i64>(occ - 1) * e.elem_len;
  const i64 last = off + e.elem_len - 1;
  if (last > INT32_MAX) return false;
  u8 *value = pi_find_addr(owner, app, e.elem_no, kLocArea, static_cast<i32>(off));
  // Both ends must resolve and lie exactly last - off bytes apart (3 in the example above), since
  // later compares read the value as one run.
  if (value == nullptr || pi_find_addr(owner, app, e.elem_no, kLocArea, static_cast<i32>(last)) != value + (last - off))
    return false;
  auto *w = static_cast<dbg_watch *>(MM_ALLOC(ii_pool, sizeof(dbg_watch)));
  std::memset(static_cast<void *>(w), 0, sizeof *w);
  auto *saved = static_cast<u8 *>(MM_ALLOC(ii_pool, e.elem_len));
  // The copy starts equal to the field, so the watch fires only once the value differs from what
  // it was when added.
  std::memcpy(saved, value, e.elem_len);
  w->len = e.elem_len;
  w->value = value;
  w->saved = saved;
  w->owner = owner;
  std::memcpy(w->ap, ap, 3);
  std::memcpy(w->name, e.elem_name, kNameLen);
  w->occ = occ;
  ut_add_to_lst(w, &w->link, &watch_head);
  dbg_ctl(14);
  return true;
}

void dbg_populate_watch(arb *a) {
  for (dbg_watch *w = first_watch(); w != nullptr; w = next_watch(w)) {
    u8 rec[watch_rec::kLen] = {};
    std::memcpy(rec + watch_rec::kAp, w->ap, 3);
    std::memcpy(rec + watch_rec::kName, w->name, kNameLen);
    put_u16le(rec + watch_rec::kOcc, static_cast<u16>(w->occ));
    a->rec = rec;
    a->rec_len = watch_rec::kLen;
    if (!fm_write(a)) checkstat(a->status, "bad watch list write", kModule, __LINE__);
  }
}

void cleanup_watches(PCB *owner) {
  for (dbg_watch *w = first_watch(); w != nullptr;) {
    // Taken before the entry is freed, as its link goes with it.
    dbg_watch *next = next_watch(w);
    if (w->owner.get() == owner) {
      ut_remove_from_lst(w, &w->link, &watch_head);
      mm_free(w->saved.get());
      mm_free(w);
    }
    w = next;
  }
  // Watches of other owners keep checking on.
  if (watch_head.first.get() == nullptr && (dbg_ctl_word & kDbgWatches) != 0) dbg_ctl(15);
}

bool dbg_chk_watches(PCB *pcb) {
  if ((dbg_ctl_word & kDbgWatches) == 0) return false;
  bool fired = false;
  for (dbg_watch *w = first_watch(); w != nullptr; w = next_watch(w)) {
    // A plain byte compare, so a change made and undone between two checks goes unnoticed.
    if (std::memcmp(w->value.get(), w->saved.get(), w->len) == 0) continue;
    note_entry(w);
    // Refreshed before the trigger runs, so one change fires once. ENTRY is already written by
    // then for the trigger to read, and the next watch that fires overwrites it.
    std::memcpy(w->saved.get(), w->value.get(), w->len);
    run_trigger(pcb);
    fired = true;
  }
  return fired;
}

void dbg_register() {
  dbg_ctl_point = dbg_ctl;
  // Reads the word at each call, so callers see its current value.
  dbg_ctl_bits_point = [] { return dbg_ctl_word; };
  dbg_chk_watches_point = dbg_chk_watches;
  dbg_init_point = dbg_init;
  dbg_stmt_point = [](ii_call *c, ii_regs *r, u32 *cmd) -> u8 { return dbg_stmt(c, r, cmd) ? 1 : 0; };
  dbg_cleanup_point = [](void *pcb) { dbg_cleanup(static_cast<PCB *>(pcb)); };
  ii_ifn_point(IFN_DBG_WATCH) = ifn_dbg_watch;
  ii_ifn_point(IFN_DBG_POPULATE_WATCH) = ifn_dbg_populate_watch;
  ii_ifn_point(IFN_DBG_CLEANUP_WATCHES) = ifn_dbg_cleanup_watches;
}

}  // namespace velt

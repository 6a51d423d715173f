// The stop screen: the listing of the event point's statements with the
// current one marked, the header, the field lines, and the keys by which
// the user goes on.
//
// Invariants:
//   1. A listing cache holds one entry per statement of one TOC index
//      inside that TOC's range of trap records, in file order; the listing
//      start and the current statement are entry indexes, so statements of
//      other TOC indexes are never counted as rows.
//   2. The main cache belongs to the event point listed last; a change of
//      event point discards both caches, a second TOC index of the same
//      event point takes the second cache and leaves the main one.
//   3. A value typed on a field line reaches its field only through
//      cnv_fld_val, which writes nothing for an occurrence outside the
//      field.
#include <algorithm>
#include <cstring>
#include <string>

#include "compile/sc.h"
#include "core/com.h"
#include "core/invoc.h"
#include "core/mark.h"
#include "core/mm.h"
#include "debug/dbg.h"
#include "debug/dbg_int.h"
#include "dict/pdf.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "interp/ii.h"
#include "interp/ii_int.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pl_int.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_types.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

namespace velt {
namespace {

// Runs the stop screen. dbg_stmt repeats dbg_stmt_guts while the user moves the execution point;
// each pass finds the trap record of the current instruction, lists its group and handles keys
// until one ends the stop. A statement is reached by the group key from bld_key plus the trap's
// sequence number, and bld_key also switches the block's statement file, so it must run before
// read_stmt. asm_dbg_scr delivers the current statement, which the header and field lines are then
// filled from. Value changes take two turns of the loop: one key opens the inputs, and the next
// one stores them.
constexpr const char *kModule = "DBG";
constexpr u8 kShowStop = kShowRedraw | kShowInput;
constexpr u32 kAttrCur = 0x40;
constexpr u32 kAttrStop = 0x200;
constexpr u32 kAttrErrLine = 0x240;
constexpr u32 kAttrField = 0x200a;
constexpr u32 kAttrInput = 0x304f;
constexpr u32 kAttrInquire = 0x401;
constexpr u32 kMsgErrRow2 = 300180;
constexpr u32 kSeqFirst = 100;
constexpr i32 kValueCol = 33;
constexpr u16 kVSet = 69, kVIf = 38, kVAnd = 3, kVOr = 52;

u8 *inst_at(u32 addr) { return static_cast<u8 *>(from_off_nn(addr)); }

// The opcode and its successor count as the same instruction here, as with GOSUB and COPY under
// ENTER.
bool is_trap_op(u16 op) { return op == static_cast<u16>(op::TRAP) || op == static_cast<u16>(op::TRAP) + 1; }

dbg_entry *entries(dbg_blk *d, int k) { return reinterpret_cast<dbg_entry *>(d->cache[k]); }

// The cache of the TOC, built when it is not the one kept (invariant 2).
int cache_for(dbg_blk *d, const dbg_toc *toc, show_blk *sb) {
  // Returns which cache holds the TOC: 0 for the main one, 1 for the second. A pointer previously
  // taken from entries() may be dead after this call, since a rebuild frees the old cache.
  int k;
  if (toc->ep != d->cache_ep) {
    for (int i = 0; i < 2; ++i) {
      if (d->cache[i] != nullptr) mm_free(d->cache[i]);
      d->cache[i] = nullptr;
      d->cache_cnt[i] = 0;
    }
    d->cache_ep = toc->ep;
    d->cache_idx = toc->idx;
    // Marks the second cache as belonging to no TOC index.
    d->cache2_idx = 0xFFFF;
    d->cache_toc = *toc;
    k = 0;
  } else if (toc->idx == d->cache_idx && d->cache[0] != nullptr) {
    return 0;
  } else if (toc->idx == d->cache2_idx && d->cache[1] != nullptr) {
    return 1;
  } else {
    k = toc->idx == d->cache_idx ? 0 : 1;
    if (k == 1) d->cache2_idx = toc->idx;
    if (d->cache[k] != nullptr) mm_free(d->cache[k]);
    d->cache[k] = nullptr;
    d->cache_cnt[k] = 0;
  }
  u32 n = 0;
  // The range is walked twice with the same test, first to count and then to fill, so the
  // allocation matches the entries stored.
  for (u32 i = toc->first; i <= toc->last && i < d->trap_cnt; ++i)
    if (d->traps[i].toc == toc->idx) ++n;
  // At least one entry is allocated, so a TOC without statements still gets a non-null cache and
  // is not rebuilt on each call.
  auto *e =
      static_cast<dbg_entry *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(sizeof(dbg_entry) * std::max(n, 1u))));
  // Zeroed text is the sign that a statement's line has not been generated yet; asm_dbg_scr tests
  // the first byte.
  std::memset(static_cast<void *>(e), 0, sizeof(dbg_entry) * std::max(n, 1u));
  n = 0;
  for (u32 i = toc->first; i <= toc->last && i < d->trap_cnt; ++i)
    if (d->traps[i].toc == toc->idx) e[n++].trap = i;
  d->cache[k] = reinterpret_cast<u8 *>(e);
  d->cache_cnt[k] = n;
  // Row 2 is the first statement row, so a new listing starts with the cursor at its top.
  sb->phy_pos.row = 2;
  return k;
}

// The entry of the trap record in the cache; cnt when it has none.
u32 entry_of(dbg_blk *d, int k, u32 trap) {
  for (u32 i = 0; i < d->cache_cnt[k]; ++i)
    if (entries(d, k)[i].trap == trap) return i;
  // The count is one past the last index, so callers must check or clamp it before using it as an
  // entry.
  return d->cache_cnt[k];
}

// From entry i, n entries earlier at most, stopping at the first entry or
// at a group's first line.
u32 back(dbg_blk *d, int k, u32 i, u32 n) {
  // Sequence 100 marks a group's first line. Going back 5 from entry 12 when entry 10 has that
  // sequence ends at 10. i must be a valid entry, or 0.
  for (u32 step = 0; step < n && i > 0; ++step) {
    if (d->traps[entries(d, k)[i].trap].seq == kSeqFirst) break;
    --i;
  }
  return i;
}

// The statement file's record by the group key and sequence, into out,
// the file's record buffer settings kept.
bool read_stmt(dbg_blk *d, const u8 *key, u32 seq, u8 *out) {
  arb *a = d->stmt;
  if (a == nullptr) return false;
  u8 *rec = a->rec;
  const u16 max = a->max_len;
  std::memset(out, ' ', dstmt::kLen);
  std::memcpy(out, key, dstmt::kKeyLen);
  put_u32le(out + dstmt::kSeq, seq);
  const bool ok = pc_read_key(a, 0, out, dstmt::kLen);
  // The read uses out as the file's buffer, and callers pass local arrays. The former settings are
  // restored on success and failure alike, so that the file does not keep pointing at memory that
  // is gone.
  a->rec = rec;
  a->max_len = max;
  return ok;
}

bool token_verb(const u8 *stmt) {
  const u16 v = get_u16le(stmt + dstmt::kVerb);
  return v == kVSet || v == kVIf || v == kVAnd || v == kVOr;
}

// A work record of the compiled layout read by its key fields.
const u8 *sub_read(arb *a, u32 off, u32 value, u8 *proto, u16 len) {
  if (a == nullptr) return nullptr;
  // Only one 32-bit key field is set and the rest of the prototype is zero. proto must be as long
  // as the record layout read.
  std::memset(proto, 0, len);
  put_u32le(proto + off, value);
  return pc_read_at(a, 0, proto);
}

// The frame of a compiled frame sequence into the key; false when it
// cannot be read.
bool frame_into(em *m, u32 seq, u8 *key) {
  u8 proto[cfrm_rec::kLen];
  const u8 *f = sub_read(m->sub[kEmCfrm].get(), cfrm_rec::kSeq, seq, proto, sizeof proto);
  if (f == nullptr) return false;
  // Type and number together identify the frame in the statement key.
  key[dstmt::kCtx31] = f[cfrm_rec::kType];
  std::memcpy(key + dstmt::kCtx32, f + cfrm_rec::kNum, 4);
  return true;
}

bool image_into(em *m, u32 seq, u8 *key) {
  u8 proto[cimg_rec::kLen];
  const u8 *i = sub_read(m->sub[kEmCimg].get(), cimg_rec::kSeq, seq, proto, sizeof proto);
  if (i == nullptr) return false;
  // An image is known by its number within a frame, so its frame is looked up and added to the key
  // as well.
  key[dstmt::kCtx36] = i[cimg_rec::kNum];
  return frame_into(m, get_u32le(i + cimg_rec::kFrmSeq), key);
}

// Switches the statement file to the application's (invariant of the
// block: stmt_ap names the file open, blank the module's).
void switch_stmt(PCB *pcb, dbg_blk *d, const char *ap) {
  em *m = pcb->module.get();
  // A blank stmt_ap stands for the module's own application, so that case compares with the
  // module's name.
  const char *open = d->stmt_ap[0] == ' ' ? m->ap : d->stmt_ap;
  if (std::memcmp(open, ap, 3) == 0 && d->stmt != nullptr) return;
  u8 *rec = nullptr;
  u16 max = 0;
  if (d->stmt != nullptr) {
    // The record buffer and its length are carried from the old file to the new one. With no file
    // open before, the new one gets null and 0.
    rec = d->stmt->rec;
    max = d->stmt->max_len;
    if (!FM_CLOSE(d->stmt, 0)) checkstat(d->stmt->status, "bld_key() - Can't close statement file", kModule, __LINE__);
    d->stmt = nullptr;
  }
  // The name is recorded before the open. If that fails, d->stmt stays null, and the next call
  // tries again even for the same application.
  std::memcpy(d->stmt_ap, ap, 3);
  const char a[4] = {ap[0], ap[1], ap[2], 0};
  const char v[3] = {m->ver[0], m->ver[1], 0};
  // System applications are opened under version "00", others under the module's version.
  cat_file f(INIT_DSTMT_FDB, a, ii_sys_app(a) ? "00" : v);
  if (f.open(dbg_level(pcb), kFoNoDict | kFoSysdirOpt, 1, 0x0F) != 1) return;
  // release() hands the open file to the block, so that it outlives the local opener.
  d->stmt = f.release();
  d->stmt->rec = rec;
  d->stmt->max_len = max;
}

// The statement under the cursor: its trap record, or null.
const trap_blk *under_cursor(dbg_blk *d, int k, const show_blk &sb, u32 *entry) {
  if (sb.curs_mode != kSrfPhysical) return nullptr;
  // Statements start at screen row 2. With page_beg 10, a cursor on row 5 gives 5 - 2 = 3 and so
  // entry 13. Rows below a short listing have no entry and give null.
  const i32 row = sb.phy_pos.row - 2;
  if (row < 0 || static_cast<u32>(row) >= d->stmt_rows) return nullptr;
  const u32 i = d->page_beg + static_cast<u32>(row);
  if (i >= d->cache_cnt[k]) return nullptr;
  if (entry != nullptr) *entry = i;
  return &d->traps[entries(d, k)[i].trap];
}

// The invocation of a debugger's child on its screen: the debug block's
// first surface is the child's first, so that its image shows over the
// debugger's windows.
void run_child(PCB *pcb, dbg_blk *d, const char *name) {
  // The invocation starts as a copy of the current one; only the identity, parent and surfaces are
  // replaced.
  invoc inv = pi_invoc;
  std::memcpy(inv.ap, "0LA", 3);
  std::memcpy(inv.ver, "00", 2);
  inv.type = kTypeInput;
  ut_cpy_fill(inv.name, name, sizeof inv.name);
  inv.kind = 0;
  inv.parent = pcb;
  inv.surface1 = d->srf1;
  inv.surface2 = d->srf2;
  // The child shares the stopped process's default mode: the mode the
  // child's start sets there is not the stopped process's.
  u8 *mode = pi_slot(pcb, kSlotDefaultMode, pdf::kPdfDefaultModeLen);
  const u8 kept = mode != nullptr ? *mode : 0;
  // When a hook is set, it runs the child in place of the normal call.
  if (dbg_child_run_point != nullptr) {
    dbg_child_run_point(&inv);
  } else {
    pi_exec_chld(&inv);
  }
  if (mode != nullptr) *mode = kept;
}

// The error stop's option window: the error's text centred in row 1 with
// its own characteristic, message 300180 in row 2.
bool error_rows(PCB *pcb, dbg_blk *d) {
  // The characteristic file exists only during this call: one full-width record is written, the
  // rows are written with it, and it is deleted whether or not that worked.
  const i32 W = wm_cols();
  FDB f = *pc_fdb(kPdCchr);
  INIT_UNIQUE_PATH(&f, "DB", "EC", 1);
  if (!FM_CREATE(&f, dbg_level(pcb), 0, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) return false;
  arb *chrs = f.fi_arb.get();
  auto *c = reinterpret_cast<chr *>(d->chr_rec);
  CHR_PREP(c);
  c->row = 1;
  SET_CCHR_PTR(d->chr_rec, 1, W);
  c->attr = kAttrErrLine;
  c->item_row = 0;
  c->item_col = 0;
  chrs->rec = d->chr_rec;
  chrs->rec_len = sizeof d->chr_rec;
  chrs->options = 0;
  bool ok = fm_write(chrs) != 0;
  const std::string err = dbg_msg_text(d->head.err_msg, static_cast<u32>(W));
  std::string row1(static_cast<size_t>(W), ' ');
  // The message text is padded to the screen width, so trailing blanks are taken off before
  // centring; otherwise it would stay at the left. An all-blank message has length 0.
  const size_t len = err.find_last_not_of(' ') == std::string::npos ? 0 : err.find_last_not_of(' ') + 1;
  ut_center(row1.data(), static_cast<u32>(W), err.data(), static_cast<u32>(len));
  ok = ok && dbg_opt_rows(d, row1 + dbg_msg_text(kMsgErrRow2, static_cast<u32>(W)), chrs);
  if (!FM_CLOSE(chrs, kAoCloseDel)) checkstat(chrs->status, "dbg_stmt() - Can't scratch chr file", kModule, __LINE__);
  // Tells the next stop that is not an error to put the legend back.
  d->opt_err = 1;
  return ok;
}

// The input attribute, or none for a plain field; a raw field stays.
void value_input(dbg_blk *d, int n, u8 flags) {
  // Group fields are shown through a printable copy and stay display-only. For the others the
  // region is selected first, because upd_chr works on the window's current region.
  if (flags & kFldRaw) return;
  d->fld_w->reg_no = static_cast<u16>(n + 2);
  upd_chr(d, d->fld_chr[n], 1, kValueCol, (flags & kFldPlain) ? 0 : kAttrInput);
}

void reset_line(dbg_blk *d, int n) {
  d->fld_w->reg_no = static_cast<u16>(n + 2);
  // These are the columns at which field_line created its items; a column without a characteristic
  // would be ignored by upd_chr.
  for (i32 col : {1, 6, 29, kValueCol}) upd_chr(d, d->fld_chr[n], 1, col, kAttrField);
}

// The state of one stop screen.
struct stop {
  ii_call *c;
  ii_regs *r;
  PCB *pcb;
  dbg_blk *d;
  dbg_toc toc;
  int k;      // the cache listed
  u32 start;  // the listing start
  u32 cur;    // the current statement's entry
  u8 stmt[dstmt::kLen];
  // Kept apart from stmt, because the user may edit a statement other than the current one and
  // listing again overwrites stmt.
  u8 edited[dstmt::kLen];  // the statement whose values are typed
  show_blk sb;
  bool beep = false;
  bool change = false;   // a value change is pending
  bool inquiry = false;  // a field inquiry is pending
  // The cursor position on the listing, restored after the user has been moved to the field lines.
  ut_point saved{};
  u8 flags[2] = {0, 0};

  // Besides drawing the page, this may lower start to the last full page, reload stmt and move the
  // cursor row, so callers that want the cursor left alone save it.
  bool list() {
    if (!asm_dbg_scr(c, &toc, &start, cur, stmt, &sb)) return false;
    return true;
  }
  // The highest start that still fills the window: 40 entries on 15 rows give 25, and a listing
  // that fits gives 0.
  u32 last_start() const {
    const u32 n = d->cache_cnt[k];
    return n > d->stmt_rows ? n - d->stmt_rows : 0;
  }
  void scroll(u16 key) {
    const u32 n = d->cache_cnt[k], rows = d->stmt_rows;
    switch (key) {
      case kKeyScrollFirst:
        start = 0;
        break;
      case kKeyScrollLast:
        // With 40 entries on 15 rows this goes from entry 39 back 14 to entry 25, which puts the
        // last statement on the bottom row.
        start = back(d, k, n == 0 ? 0 : n - 1, rows - 1);
        break;
      case kKeyScrollPrev:
        start = back(d, k, start, rows - 1);
        break;
      case kKeyScrollDown:
        start = back(d, k, start, 1);
        break;
      case kKeyScrollNext:
        // A page step moves rows - 1 entries so that one row is repeated. With 15 rows, start 0
        // becomes 14; the step is taken only if the new start does not pass last_start.
        if (start + rows - 1 < n && start + rows - 1 <= last_start()) start += rows - 1;
        break;
      case kKeyScrollUp:
        if (start + 1 <= last_start()) ++start;
        break;
      default:
        break;
    }
    const ut_point at = sb.phy_pos;
    list();
    sb.phy_pos = at;
  }
  // The typed values into their fields; the lines then show the fields of
  // the statement edited as they now are, a line that failed "?".
  void store_values() {
    // Both lines are stored before anything is redrawn, since set_data_val blanks the buffers
    // holding the typed text. Failures are remembered and marked after the refresh, which would
    // otherwise overwrite the marks.
    bool failed[2] = {false, false};
    for (int n = 0; n < 2; ++n) {
      const dbg_fld_line &f = d->fl[n];
      if (f.name[0] == ' ' && f.ap[0] == ' ') continue;
      u8 fl = 0;
      failed[n] = !cnv_fld_val(c, n + 1, 0, &fl);
    }
    for (int n = 0; n < 2; ++n) reset_line(d, n);
    // Reading the fields again shows what was really stored, in its converted form.
    set_data_val(c, edited, &flags[0], &flags[1]);
    for (int n = 0; n < 2; ++n) {
      if (!failed[n]) continue;
      std::memset(d->fl[n].value, '?', sizeof d->fl[n].value);
      d->fld_w->reg_no = static_cast<u16>(n + 2);
      if (!wm_upd_reg(d->fld_w, d->fld_itm[n], nullptr)) sys_err(kModule, __LINE__, "dbg_stmt() - wm_upd_reg");
    }
    sb.curs_mode = kSrfPhysical;
    sb.phy_pos = saved;
  }
  void inquire_value() {
    u8 rec[dstmt::kLen];
    std::memset(rec, ' ', sizeof rec);
    // The typed field is dressed up as the first operand of a SET statement, so set_data_val can
    // show it by the normal path. The second operand is blank, which leaves the second line empty.
    put_u16le(rec + dstmt::kVerb, kVSet);
    u8 *op1 = rec + dstmt::kOps;
    put_u16le(op1 + fref::kOcc, 0);
    put_u16le(op1 + fref::kOccKind, 2);
    const dbg_fld_line &f = d->fl[0];
    // The line shows 0LA as "---", so the real name is put back for the lookup.
    std::memcpy(op1 + fref::kAp, std::memcmp(f.ap, "---", 3) == 0 ? "0LA" : f.ap, 3);
    std::memcpy(op1 + fref::kName, f.name, sizeof f.name);
    reset_line(d, 0);
    // store_values redraws from this record, so a value typed next is shown for the same field.
    std::memcpy(edited, rec, sizeof edited);
    set_data_val(c, rec, &flags[0], &flags[1]);
    sb.curs_mode = kSrfPhysical;
    // The header takes 1 row, the statements stmt_rows and the title 1, which puts the first field
    // line on row stmt_rows + 3: row 18 with 15 statement rows.
    sb.phy_pos = ut_point{static_cast<i32>(d->stmt_rows) + 3, kValueCol};
    value_input(d, 0, flags[0]);
    value_input(d, 1, flags[1]);
  }
  // CHANGE: the fields of the statement under the cursor become inputs.
  bool change_values() {
    const trap_blk *t = under_cursor(d, k, sb, nullptr);
    if (t == nullptr) return false;
    saved = sb.phy_pos;
    u8 key[dstmt::kKeyLen];
    // Besides making the key, this selects the statement file that read_stmt uses next.
    if (!bld_key(c, &toc, key)) return false;
    u8 rec[dstmt::kLen];
    if (!read_stmt(d, key, t->seq, rec)) return false;
    if (token_verb(rec)) cv_token(c, rec);
    std::memcpy(edited, rec, sizeof edited);
    // A verb that has no field lines cannot be changed; the cursor goes back and the caller beeps.
    if (!set_data_val(c, rec, &flags[0], &flags[1])) {
      sb.phy_pos = saved;
      return false;
    }
    sb.curs_mode = kSrfPhysical;
    sb.phy_pos = ut_point{static_cast<i32>(d->stmt_rows) + 3, kValueCol};
    for (int n = 0; n < 2; ++n)
      if (d->fl[n].name[0] != ' ') value_input(d, n, flags[n]);
    return true;
  }
};

// At an error stop other keys merely show the screen again. ENTER is not in the list, so execution
// cannot go on from the failed statement: the stop ends by CANCEL, or by moving to another
// statement with ADD.
bool allowed_in_error(u16 key) {
  switch (key) {
    case kKeyCancel:
    case kKeyHelpItem:
    case kKeyScrollFirst:
    case kKeyScrollLast:
    case kKeyScrollPrev:
    case kKeyScrollNext:
    case kKeyScrollUp:
    case kKeyScrollDown:
    case kKeyInquireMode:
    case kKeyAddMode:
    case kKeyChangeMode:
    case kKeySelect:
      return true;
    default:
      return false;
  }
}

}  // namespace

// False tells the caller that the debugger did not handle the stop. The loop runs again after the
// user has chosen a new statement, so that the screen is built anew for it.
bool dbg_stmt(ii_call *c, ii_regs *r, u32 *cmd) {
  dbg_blk *d = dbg_of(c->pcb);
  if (d == nullptr) return false;
  do {
    if (!dbg_stmt_guts(c, r, cmd)) return false;
  } while (*cmd == kDbgAgain);
  // An error stop that cannot be shown ends as without the debugger: the
  // error handler would otherwise ask again for ever.
  if (*cmd == kDbgNoShow && d->head.err_stop != 0) return false;
  return true;
}

// The result is true for each way a stop ends, and cmd says which: kDbgNoShow if nothing could be
// shown, kDbgAgain after a move, otherwise the user's choice.
bool dbg_stmt_guts(ii_call *c, ii_regs *r, u32 *cmd) {
  PCB *pcb = c->pcb;
  dbg_blk *d = dbg_of(pcb);
  em *m = pcb->module.get();
  const u32 at = to_off(r->pc);
  u32 idx = 0;
  const trap_blk *t = find_trap(d, at, &idx);
  // When the instruction has no trap record of its own, the one found before it stands for its
  // statement.
  if (t == nullptr) t = find_prev_trap(m, d, at, &idx);
  if (t == nullptr || t->toc >= d->toc_cnt) {
    sys_err(kModule, __LINE__, "Missing trap_blk for this instruction");
    *cmd = kDbgNoShow;
    return true;
  }
  const bool err = d->head.err_stop != 0;
  stop s{};
  s.c = c;
  s.r = r;
  s.pcb = pcb;
  s.d = d;
  s.toc = d->toc[t->toc];
  d->head.cur[0] = static_cast<i32>(s.toc.first);
  d->head.cur[1] = static_cast<i32>(s.toc.last);
  std::memcpy(s.sb.keymap, "DATA ENTRY", 10);
  s.sb.phy = d->srf2;
  s.sb.log = d->srf1;
  s.sb.curs_mode = kSrfPhysical;
  s.sb.phy_pos = ut_point{2, 1};
  s.k = cache_for(d, &s.toc, &s.sb);
  s.cur = entry_of(d, s.k, idx);
  // The current statement is placed just above the middle: with 15 rows it gets 7 - 1 = 6 entries
  // above it, so entry 20 starts the page at 14. The index is clamped first because entry_of may
  // return the count.
  s.start = back(d, s.k, std::min(s.cur, d->cache_cnt[s.k] == 0 ? 0 : d->cache_cnt[s.k] - 1), (d->stmt_rows >> 1) - 1);
  // A normal stop is given up when the listing fails, but an error stop goes on so that the error
  // message can still be shown.
  if (!s.list() && !err) {
    *cmd = kDbgNoShow;
    return true;
  }
  // This must follow the listing, which fills stmt and, while generating text, overwrites the
  // frame, image and child numbers the header shows.
  upd_stat_reg(pcb, r, s.stmt);
  set_data_val(c, s.stmt, &s.flags[0], &s.flags[1]);
  if (err) {
    if (!error_rows(pcb, d)) sys_err(kModule, __LINE__, "dbg_stmt() - error rows");
    s.beep = true;
  } else if (d->opt_err != 0 && !dbg_legend(d)) {
    sys_err(kModule, __LINE__, "dbg_stmt() - legend");
  }
  const u16 op = ii_opcode(r->pc);
  for (;;) {
    s.sb.mode = static_cast<u8>(s.beep ? kShowStop | kShowBeep : kShowStop);
    // The beep lasts for one showing of the screen.
    s.beep = false;
    if (!wm_show(&s.sb, nullptr)) {
      sys_err(kModule, __LINE__, "dbg_stmt() - wm_show");
      *cmd = kDbgNoShow;
      return true;
    }
    const u16 key = static_cast<u16>(s.sb.key);
    // After values have been opened for input, whichever key is pressed next stores them and does
    // nothing else. This comes before the error-stop filter, so that the filter cannot drop the
    // input.
    if (s.change) {
      s.change = false;
      s.store_values();
      continue;
    }
    if (s.inquiry) {
      s.inquiry = false;
      s.inquire_value();
      // The field just looked up is already open for input, so the next key must store it.
      s.change = true;
      continue;
    }
    if (err && !allowed_in_error(key)) continue;
    switch (key) {
      case 0:
        *cmd = 0;
        return true;
      case 1:
        dbg_ctl(11);
        *cmd = 1;
        return true;
      case 2:
        dbg_ctl(9);
        *cmd = 2;
        return true;
      case 3:
        dbg_ctl(7);
        *cmd = 3;
        return true;
      case kKeySelect: {
        // Switches the break bit in the instruction's third byte. A statement with address 0 has
        // no instruction to mark and gives a beep.
        const trap_blk *u = under_cursor(d, s.k, s.sb, nullptr);
        if (u == nullptr || u->addr == 0) {
          s.beep = true;
        } else {
          inst_at(u->addr)[2] ^= kIiBreak;
        }
        const ut_point keep = s.sb.phy_pos;
        // Listing again works out the stop marks from the instructions, and the cursor is then put
        // back on the statement chosen.
        s.list();
        s.sb.phy_pos = keep;
        break;
      }
      case kKeyAddMode: {
        if (is_trap_op(op)) {
          s.beep = true;
          break;
        }
        const trap_blk *u = under_cursor(d, s.k, s.sb, nullptr);
        if (u != nullptr && u->addr != 0) {
          // Execution will go on at the chosen statement. Clearing the error state lets the
          // repeated pass treat it as a normal stop, with the legend instead of the message.
          r->pc = inst_at(u->addr);
          d->head.err_stop = 0;
          *cmd = kDbgAgain;
          return true;
        }
        s.beep = true;
        s.list();
        break;
      }
      case kKeyDeleteMode:
        run_child(pcb, d, "WATCH FIELD");
        break;
      case kKeyInquireMode:
        s.saved = s.sb.phy_pos;
        d->fld_w->reg_no = 2;
        // Opens application, name and occurrence on the first line; the value column stays closed
        // until the field has been looked up.
        for (i32 col : {1, 6, 29}) upd_chr(d, d->fld_chr[0], 1, col, kAttrInquire | kAttrInput);
        s.sb.curs_mode = kSrfPhysical;
        s.sb.phy_pos = ut_point{static_cast<i32>(d->stmt_rows) + 3, 1};
        s.inquiry = true;
        break;
      case kKeyChangeMode:
        if (!s.change_values()) {
          s.beep = true;
        } else {
          s.change = true;
        }
        break;
      case kKeyDirect1:
        run_child(pcb, d, "STACK (EDIT)");
        break;
      case kKeyCancel:
        *cmd = kKeyCancel;
        return true;
      case kKeyEnter: {
        // For GOSUB and COPY, ENTER goes over the body by marking the instruction where execution
        // resumes to stop once. For other instructions it leaves the stepping to dbg_ctl.
        const u16 o = ii_opcode(r->pc);
        arb *inst = m->sub[kEmInst].get();
        const u16 gosub = static_cast<u16>(op::GOSUB), copy = static_cast<u16>(op::COPY);
        if (o == gosub || o == gosub + 1) {
          // Execution goes on at the second address after the subroutine.
          if (o == gosub) {
            // The plain opcode still has unresolved addresses. They are resolved in place, and the
            // opcode is raised by 1 so that they are not resolved a second time.
            if (!INST_RLOC(r->pc + 4, inst) || !INST_RLOC(r->pc + 8, inst)) ii_damage(c, r, "GOSUB address");
            put_u16le(r->pc, gosub + 1);
          }
          inst_at(get_u32le(r->pc + 8))[2] |= kIiOnce;
        } else if (o == copy || o == copy + 1) {
          // The END COPY that closes the copied statements.
          if (o == copy) {
            if (!INST_RLOC(r->pc + 4, inst)) ii_damage(c, r, "COPY address");
            put_u16le(r->pc, copy + 1);
          }
          inst_at(get_u32le(r->pc + 4))[2] |= kIiOnce;
        } else {
          dbg_ctl(11);
        }
        *cmd = kKeyEnter;
        return true;
      }
      case kKeyScrollFirst:
      case kKeyScrollLast:
      case kKeyScrollPrev:
      case kKeyScrollDown:
      case kKeyScrollNext:
      case kKeyScrollUp:
        s.scroll(key);
        break;
      default:
        break;
    }
  }
}

// Draws one page and returns the current statement's record in stmt_out. If that statement is off
// the page, the page's first statement is returned instead, or blanks when there is none to read.
bool asm_dbg_scr(ii_call *c, const dbg_toc *toc, u32 *start, u32 cur, u8 *stmt_out, show_blk *sb) {
  PCB *pcb = c->pcb;
  dbg_blk *d = dbg_of(pcb);
  const int k = cache_for(d, toc, sb);
  dbg_entry *e = entries(d, k);
  const u32 n = d->cache_cnt[k];
  const u32 last = n > d->stmt_rows ? n - d->stmt_rows : 0;
  // The caller's start is corrected as well, so that later scrolling begins from what is really
  // shown.
  if (*start > last) *start = last;
  d->page_beg = *start;
  d->page_end = std::min(n, *start + d->stmt_rows);
  const bool err = d->head.err_stop != 0;
  for (u32 i = d->page_beg; i < d->page_end; ++i) {
    const trap_blk &t = d->traps[e[i].trap];
    e[i].attr = 0;
    if (t.addr == 0) continue;
    const u8 *pc = inst_at(t.addr);
    const bool trap = is_trap_op(ii_opcode(pc)), brk = (pc[2] & kIiBreak) != 0;
    // The break bit reverses what the instruction does by itself: a TRAP stops unless the bit is
    // set, and another instruction stops only if it is. So exactly one of the two must hold for a
    // stop mark.
    if (trap != brk) e[i].attr = kAttrStop;
  }
  reg *w = d->stmt_w;
  // All rows are removed first, which gives back the free rows the loop below depends on.
  w->reg_no = 0;
  if (!wm_del_reg(w, 0xFFFF)) return false;
  const bool on_page = cur >= d->page_beg && cur < d->page_end;
  // Counted from 1; 0 means the current statement is not on the page.
  d->cur_row = on_page ? cur - d->page_beg + 1 : 0;
  u8 key[dstmt::kKeyLen];
  const bool have_key = bld_key(c, toc, key);
  se_ctx ctx{};
  const i32 W = wm_cols();
  std::string line(static_cast<size_t>(W), ' ');
  for (u32 i = d->page_beg; i < d->page_end && w->free_rows != 0; ++i) {
    // Text is generated when a row is first shown and then kept in the entry, so scrolling back
    // needs no further file reads for it.
    if (e[i].text[0] == 0) {
      if (!get_trap_dstmt(c, d, toc, &d->traps[e[i].trap], &ctx)) return false;
      std::memcpy(e[i].text, d->line, std::min<size_t>(sizeof e[i].text, static_cast<size_t>(W)));
    }
    std::fill(line.begin(), line.end(), ' ');
    line.replace(0, std::min<size_t>(sizeof e[i].text, line.size()), e[i].text,
                 std::min<size_t>(sizeof e[i].text, line.size()));
    u32 attr = e[i].attr;
    if (i == cur) {
      // A current statement with a stop gives 0x40 | 0x200 = 0x240, the error-line attribute. An
      // error stop adds the same bit, so both use err_chr.
      attr |= kAttrCur | (err ? kAttrStop : 0);
      if (!have_key || !read_stmt(d, key, d->traps[e[i].trap].seq, stmt_out)) std::memset(stmt_out, ' ', dstmt::kLen);
      sb->phy_pos.row = static_cast<i32>(i - d->page_beg) + 2;
    }
    arb *chrs = attr == kAttrCur       ? d->cur_chr
                : attr == kAttrStop    ? d->stop_chr
                : attr == kAttrErrLine ? d->err_chr
                                       : nullptr;
    if (!wm_write_reg(w, line.data(), nullptr, chrs)) return false;
  }
  if (!on_page) {
    if (d->page_beg >= n || !have_key || !read_stmt(d, key, d->traps[e[d->page_beg].trap].seq, stmt_out))
      std::memset(stmt_out, ' ', dstmt::kLen);
  }
  return true;
}

// The header items point at these block fields, so storing the values and refreshing region 1 is
// enough to show them.
void upd_stat_reg(PCB *pcb, ii_regs *r, const u8 *stmt) {
  dbg_blk *d = dbg_of(pcb);
  const em *m = pcb->module.get();
  // At an error stop the condition flags already shown are left as they are.
  if (d->head.err_stop == 0) std::memcpy(d->tf, tf_msk_to_str(r->tf_msk), sizeof d->tf);
  std::memset(d->ep_name, '?', sizeof d->ep_name);
  if (const u32 msg = se_ep_name_msg(stmt[dstmt::kEp], m->type); msg != 0)
    std::memcpy(d->ep_name, dbg_msg_text(msg, sizeof d->ep_name).data(), sizeof d->ep_name);
  d->frame = get_u32le(stmt + dstmt::kCtx32);
  d->image = stmt[dstmt::kCtx36];
  d->child = get_u32le(stmt + dstmt::kCtx40);
  d->hdr_w->reg_no = 1;
  if (!wm_upd_reg(d->hdr_w, d->hdr_itm, d->hdr_chr)) sys_err(kModule, __LINE__, "upd_stat_reg() - wm_upd_reg");
}

bool get_trap_dstmt(ii_call *c, dbg_blk *d, const dbg_toc *toc, const trap_blk *t, se_ctx *ctx) {
  const i32 W = wm_cols();
  std::memset(d->line, ' ', static_cast<size_t>(W));
  if (t == nullptr) return true;
  const em *m = c->pcb->module.get();
  ctx->line_len = static_cast<u16>(W);
  ctx->line_text = d->line;
  ctx->bold_names = m->type == 3 ? 1 : 0;
  ctx->upcase = 1;
  ctx->mode = 0;
  u8 key[dstmt::kKeyLen];
  u8 rec[dstmt::kLen];
  // An unreadable statement shows as a row of question marks and counts as success, so the rest of
  // the page is still listed.
  if (!bld_key(c, toc, key) || !read_stmt(d, key, t->seq, rec)) {
    std::memset(d->line, '?', static_cast<size_t>(W));
    return true;
  }
  // Has to come before the text is generated, so that the listing shows the token and not its
  // number.
  if (token_verb(rec)) cv_token(c, rec);
  d->frame = get_u32le(rec + dstmt::kCtx32);
  d->image = rec[dstmt::kCtx36];
  d->child = get_u32le(rec + dstmt::kCtx40);
  return se_gen_stmt(ctx, rec, 0, false);
}

// Fills the key from the TOC: the event point's range decides which compiled record its reference
// leads to. The result is true even when that record is missing; the statement file is then not
// switched, and it is left to the read that follows to find nothing.
bool bld_key(ii_call *c, const dbg_toc *toc, u8 *key) {
  PCB *pcb = c->pcb;
  dbg_blk *d = dbg_of(pcb);
  em *m = pcb->module.get();
  // Blanks suit the name parts, but the numeric parts must be zero where a group does not use
  // them, so these are set singly.
  std::memset(key, ' ', dstmt::kKeyLen);
  key[dstmt::kOwnerType] = proc_type_match(d->type_name);
  std::memcpy(key + dstmt::kOwnerName, d->name, sizeof d->name);
  key[dstmt::kEp] = toc->ep;
  key[dstmt::kCtx31] = 0;
  put_u32le(key + dstmt::kCtx32, 0);
  key[dstmt::kCtx36] = 0;
  key[dstmt::kCtx37] = 0;
  put_u32le(key + dstmt::kCtx40, 0);
  char ap[3];
  // Starting from the module's application means that a stop back in its own code, after one in a
  // library, switches the file back.
  std::memcpy(ap, m->ap, 3);
  const u16 ep = toc->ep;
  bool ok = true;
  if (ep >= 21 && ep <= 25) {
    ok = frame_into(m, toc->ref, key);
  } else if (ep >= 41 && ep <= 44) {
    ok = image_into(m, toc->ref, key);
  } else if (ep == 61 || ep == 62) {
    u8 proto[cchld_rec::kLen];
    const u8 *ch = sub_read(m->sub[kEmCchld].get(), cchld_rec::kNum, toc->ref, proto, sizeof proto);
    if (ch == nullptr) {
      // Image sequence 0 marks a child attached to a frame, which goes under its own id; otherwise
      // its number within the image is used, together with that image's frame.
      ok = false;
    } else if (get_u32le(ch + cchld_rec::kImgSeq) == 0) {
      std::memcpy(key + dstmt::kCtx40, ch + cchld_rec::kId, 4);
      ok = frame_into(m, get_u32le(ch + cchld_rec::kFrmSeq), key);
    } else {
      key[dstmt::kCtx37] = ch[cchld_rec::kImgChld];
      ok = image_into(m, get_u32le(ch + cchld_rec::kImgSeq), key);
    }
  } else if (ep == 81) {
    u8 proto[48];
    const u8 *lib = sub_read(m->sub[kEmClib].get(), clib_rec::kSeq, toc->ref, proto, sizeof proto);
    if (lib == nullptr) {
      ok = false;
    } else {
      // Library statements belong to the subroutine, not to the running process, so owner, event
      // point and application are all replaced.
      key[dstmt::kOwnerType] = kTypeSubr;
      std::memcpy(key + dstmt::kOwnerName, lib + clib_rec::kName, 30);
      key[dstmt::kEp] = 1;
      std::memcpy(ap, lib + clib_rec::kAp, 3);
    }
  }
  if (!ok) return true;
  switch_stmt(pcb, d, ap);
  return true;
}

// name must have 6 readable bytes. Each type's text is cut or blank-padded to 6 before comparing,
// so short names match only if name is padded too. 0 means no type matched.
u8 proc_type_match(const char *name) {
  for (u8 t = 1; t <= 12; ++t) {
    const len_str &s = com->proc_types[t];
    if (!s.str || s.len == 0) continue;
    char buf[6];
    std::memset(buf, ' ', sizeof buf);
    std::memcpy(buf, s.str.get(), std::min<size_t>(s.len, sizeof buf));
    if (std::memcmp(buf, name, sizeof buf) == 0) return t;
  }
  return 0;
}

// Changes the field window's current region, so the caller must set reg_no first. A position
// without a characteristic is skipped without an error.
void upd_chr(dbg_blk *d, arb *chrs, i32 row, i32 col, u32 attr) {
  auto *c = reinterpret_cast<chr *>(d->chr_rec);
  std::memset(d->chr_rec, 0, sizeof d->chr_rec);
  c->region = 0;
  c->row = row;
  c->col = col;
  if (!pc_read_key(chrs, 0, d->chr_rec, sizeof d->chr_rec)) return;
  // Bit 0 asks for an input: 0x401 becomes 0x401 | 0x304f = 0x344f, whereas 0x200a has the bit
  // clear and is stored unchanged.
  c->attr = (attr & 1) != 0 ? attr | kAttrInput : attr;
  if (!wm_upd_chr(d->fld_w, c, 0xFFFFFFFF)) sys_err(kModule, __LINE__, "upd_chr() - wm_upd_chr");
}

}  // namespace velt

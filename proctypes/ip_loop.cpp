// The input process's loop: the starting mode, the passes of frame 1 and
// what each frame result does, the mode keys, the read options of a key
// read, the automatic run and the work around a child.
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "interp/ii.h"
#include "interp/ii_fi.h"
#include "interp/ii_rtprt.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/im.h"
#include "proctypes/ip.h"
#include "runtime/pi_dyna.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_mlog.h"
#include "runtime/pi_open.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_types.h"

using namespace velt;

namespace {

constexpr char kModule[] = "ip_exec";
constexpr u8 kModeAdd = 1, kModeDel = 2, kModeInq = 3, kModeChg = 4;
// Modes and phases share the numbers 1 to 3 but part at change: mode 4 works in phase 7. A mode
// therefore goes through MODE_TO_PHASE before it is stored as a phase.
constexpr u8 kPhAdd = 1, kPhDel = 2, kPhInq = 3, kPhScroll = 5, kPhKey = 6, kPhChg = 7;
// The compiled frame's key-frame flag.
constexpr u32 kCfrmKeyFrame = cfrm_rec::kFlags60;

u8 mode(PCB *pcb) { return fp::byte_of(pcb, pdf::PDF6, pdf::kPdfMode); }
void set_mode(PCB *pcb, u8 v) { fp::set_byte(pcb, pdf::PDF6, pdf::kPdfMode, v); }
u8 phase(PCB *pcb) { return fp::phase(pcb); }
void set_phase(PCB *pcb, u8 v) { fp::set_byte(pcb, pdf::PDF6, pdf::kPdfInteractivePhase, v); }
// A field that cannot be found reads as blank. AUTO_RDNXT takes a blank as "read on" outside
// delete mode, while read_or_next takes it as "exact key not required".
char pdf7(PCB *pcb, u16 off) {
  const u8 *p = fp::field(pcb, pdf::PDF7, off, 1);
  return p != nullptr ? static_cast<char>(*p) : ' ';
}
u8 *read_status(PCB *pcb) { return fp::field(pcb, pdf::PDF6, pdf::kPdfReadStatus, 4); }

void add_msg(PCB *pcb, u32 number) { im_add_msg(pcb, number); }
bool held(u32 status) { return status == kFsHeldHere || status == kFsHeldElsewhere; }
u32 pcf_status(PCB *pcb) { return pcb->pcf_arb.get() != nullptr ? pcb->pcf_arb->status : 0; }

// The area an IRA reference of the header names (its slot's value).
u8 *area_of(u32 ref) {
  // Two steps: the reference leads to a slot, and the slot's value leads to the area. Null when
  // the first step finds no slot.
  const auto *slot = static_cast<const u32 *>(from_off(ref));
  return slot != nullptr ? static_cast<u8 *>(from_off(*slot)) : nullptr;
}
u8 *pcf_area(PCB *pcb) {
  const arb *a = pcb->pcf_arb.get();
  return a != nullptr ? a->rec.get() : nullptr;
}
u16 pcf_len(PCB *pcb) {
  const FDB *f = im_pcf_fdb(pcb);
  return f != nullptr ? f->rec_len : 0;
}
bool keyed(const FDB *f) { return f != nullptr && f->org == kOrgKeyed; }
bool passes(PCB *pcb, i32 cls) { return pi_chk_secr(cls, pcb) != 0; }

iscroll *scroll_of(PCB *pcb) { return pcb_scroll(pcb); }
// Follows the scroll block to its frame, the frame's holder to the window-control record and that
// to the window. The record gives 0 while its window is detached, so callers must be ready for
// null even when the process has a scroll block.
reg *scroll_window(iscroll *sc) {
  frm_ent *e = sc != nullptr ? sc->frame.get() : nullptr;
  auto *h = static_cast<ip_wcb *>(e != nullptr ? e->holder.get() : nullptr);
  return h != nullptr ? h->wnd.get() : nullptr;
}

// The first record of the stream, the phase meanwhile the one given:
// 1 read, 2 held by another user, 0 none.
int read_first(PCB *pcb, u8 reading) {
  // The phase stays at the one given whatever the read brings. A caller that passes the scroll
  // phase has to set the working phase itself afterwards.
  set_phase(pcb, reading);
  if (pi_read(pcb, kAoFirst) != 0) return 1;
  return held(pcf_status(pcb)) ? 2 : 0;
}

// The modification log this process writes: its input parent's, one of
// its own, or none.
void choose_log(PCB *pcb, bool automatic) {
  // Cleared first, so that the early returns leave the process without a log: an application id
  // starting with 0, or no parent.
  pcb->mlog_owner = nullptr;
  PCB *parent = pcb->inv.parent.get();
  if (pcb->inv.ap[0] == '0' || parent == nullptr) return;
  // A child of kind 0 under an input process shares its parent's log, even when the parent has
  // none. It never falls through to starting its own.
  if (parent->inv.type == kTypeInput && pcb->inv.kind == 0) {
    pcb->mlog_owner = parent->mlog_owner;
    if (pcb->mlog_owner.get() != nullptr && pcb->elem_arb.get() == nullptr) pcf_delem(pcb);
    return;
  }
  // An automatic run can only inherit a log. Starting one is left to interactive processes.
  if (automatic) return;
  const em *m = pcb->module.get();
  const u8 op = fp::op_phase(pcb);
  const bool named = m != nullptr && !ut_is_all(m->text1096, ' ', sizeof m->text1096);
  if (op == 3 || (op == 2 && named)) {
    pcb->mlog_owner = pcb;
    mod_start(pcb);
    if (pcb->elem_arb.get() == nullptr) pcf_delem(pcb);
  }
}

// The constraint values of the invocation into the record area.
void put_constraints(PCB *pcb) {
  if (pcb->inv.cns_count == 0) return;
  const auto *b = static_cast<const pcf_scb *>(pcb->pcf_scb.get());
  // Only the first two blocks of the chain are considered: when the first is not the constraint
  // block, the second is taken for it. Constraints counted in the invocation without a block to
  // hold them are an internal error.
  if (b != nullptr && b->type != kPcfScbCns) b = b->next.get();
  if (b == nullptr) return sys_err(kModule, __LINE__, "NULL pcf_scb");
  if (u8 *rec = pcf_area(pcb)) pi_set_cns(pcb, rec);
}

// The last record of the scrolling window current again after the end of
// the file; false when none is left.
bool stay_on_last(PCB *pcb, iscroll *sc) {
  const reg *w = scroll_window(sc);
  // The last tag belongs to the window's last image, so row and tag are set as a pair. get_tag
  // drops tags whose records are gone, and the loop repeats until a record is re-read or the list
  // is empty.
  sc->cur_row = w != nullptr ? w->reg_cnt : 0;
  sc->tag = sc->last.get();
  while (sc->tag.get() != nullptr && !get_tag(pcb)) {
  }
  return sc->tag.get() != nullptr;
}

// State carried from one pass of ip_exec to the next. next_record clears may_fill at the end of
// the file so that the following pass does not try to fill the window again; ip_exec sets it back
// after that one pass.
struct loop_state {
  bool may_fill = true;
};

// Result 23, or 22, 31 and 36 outside key entry.
void next_record(PCB *pcb, i32 r, loop_state &st) {
  // Has to come before the test below, because AUTO_RDNXT looks at the phase as well as the mode.
  // For example, in change mode the phase becomes 7, and a blank or '1' in the auto-read field
  // then lets the reading go on.
  set_phase(pcb, MODE_TO_PHASE(mode(pcb)));
  if (r != kFrNextRecord && mode(pcb) != kModeAdd && !AUTO_RDNXT(pcb)) return set_phase(pcb, kPhKey);
  const u16 opt = r == kFrNextRecord ? kAoSkipHeld : 0;
  // A tag that already follows in the window is used before the file is read any further. Result
  // 23 passes over held records; the other results stop on them.
  if (nxt_tag(pcb, opt)) return;
  iscroll *sc = scroll_of(pcb);
  if (mode(pcb) == kModeAdd) {
    set_phase(pcb, kPhAdd);
    if (sc != nullptr) {
      // With no current tag and row 0, the next new record does not take the place of one already
      // shown.
      sc->tag = nullptr;
      sc->cur_row = 0;
    }
    return;
  }
  if (pi_rdnxt(pcb, opt) != 0) return add_tag(pcb, false);
  const u32 s = pcf_status(pcb);
  // A held record still gets its place in the window, tagged as locked, but is only shown: the
  // phase drops to inquiry while the mode stays.
  if (held(s)) {
    add_tag(pcb, true);
    return set_phase(pcb, kPhInq);
  }
  if (s == kFsEof || s == kFsNoPosition) {
    st.may_fill = false;
    add_msg(pcb, kMsgIpLastRecord);
  }
  if (sc != nullptr && phase(pcb) != kPhKey && stay_on_last(pcb, sc)) return;
  set_phase(pcb, kPhKey);
}

// One segment of the current key: where its bytes stand in the record.
struct key_seg {
  u16 off;
  u16 len;
};

// The segments of the primary file's current key, in the key's order, as
// the process's key segment records give them; those that do not fit a
// record of len bytes are left out. False when the records cannot be read.
bool key_segs(arb *pk, u16 key_num, u16 len, std::vector<key_seg> *out) {
  // Reads the segment records from the first one on and keeps those of the wanted key number. A
  // segment at offset 10 with length 4 needs 14 bytes, so it is dropped for a record of 12. The
  // sum is computed as an int and cannot wrap at 16 bits. An empty result with true means that no
  // segment matched.
  pk->key_num = 0;
  pk->key_end = nullptr;
  pk->options = kAoFirst;
  if (!fm_start(pk)) return false;
  while (const u8 *r = fm_rdnxt_fast(pk, 0)) {
    if (get_u16le(r + pk_rec::kKeyNum) != key_num) continue;
    const u16 off = get_u16le(r + pk_rec::kOffset), n = get_u16le(r + pk_rec::kLength);
    if (n != 0 && off + n <= len) out->push_back(key_seg{off, n});
  }
  return true;
}

// One part of the key a read asks for: where its bytes stand in the
// record, and the bytes the user typed there.
struct key_part {
  u16 off;
  std::vector<u8> bytes;
};

// The parts of the current key up to the last one the user changed from
// the empty record, in the order of the key's segments: what a read that
// need not find the key compares first. Nothing where the process has no
// key segment records (a dynamic key) or the user changed nothing.
std::vector<key_part> typed_key(PCB *pcb) {
  // The bytes are copied because the coming read overwrites the record area they stand in. This
  // has to run before pi_read.
  std::vector<key_part> parts;
  arb *a = pcb->pcf_arb.get();
  const em *m = pcb->module.get();
  arb *pk = m != nullptr ? m->pk.get() : nullptr;
  const u8 *empty = m != nullptr && m->pcf_save != 0 ? area_of(m->pcf_save) : nullptr;
  if (a == nullptr || pk == nullptr || empty == nullptr || a->rec.get() == nullptr || pcb->dynakey.get() != nullptr)
    return parts;
  const u8 *rec = a->rec.get();
  std::vector<key_seg> segs;
  if (!key_segs(pk, a->key_num, pcf_len(pcb), &segs)) return parts;
  size_t changed = 0;
  for (const key_seg &g : segs) {
    parts.push_back(key_part{g.off, std::vector<u8>(rec + g.off, rec + g.off + g.len)});
    // Remembers how many parts reach up to the last changed one. With three segments of which only
    // the second was changed, this ends at 2: the untouched first part is kept for the comparison
    // and the third is cut off.
    if (std::memcmp(rec + g.off, empty + g.off, g.len) != 0) changed = parts.size();
  }
  parts.resize(changed);
  return parts;
}

// Whether the record read holds the key's parts as they were typed.
bool shows_key(PCB *pcb, const std::vector<key_part> &typed) {
  const arb *a = pcb->pcf_arb.get();
  const u8 *rec = a != nullptr ? a->rec.get() : nullptr;
  // Without a record area there is nothing to compare, and the answer is true so that no message
  // about another key appears.
  if (rec == nullptr) return true;
  for (const key_part &p : typed)
    if (std::memcmp(rec + p.off, p.bytes.data(), p.bytes.size()) != 0) return false;
  return true;
}

// Results 22 and 36, and 31 after the deletion.
void read_or_next(PCB *pcb, i32 r, loop_state &st) {
  // A process that works on a single record ends here once that record is done. Otherwise only key
  // entry reads by key; the other phases go on to the next record.
  if (pcb->single_rec != 0) unwind_to_frame(kEndEnd);
  if (phase(pcb) != kPhKey) return next_record(pcb, r, st);
  set_phase(pcb, MODE_TO_PHASE(mode(pcb)));
  // Before the read options are worked out, so that the key searched for holds the constraint
  // values whatever the user left in those fields.
  put_constraints(pcb);
  u16 opt = 0;
  if (pdf7(pcb, pdf::kPdfExactKeyRequired) == '1')
    opt = kAoEqual;
  else
    set_pcf_lsb(pcb, &opt);
  arb *a = pcb->pcf_arb.get();
  // A picked record is identified by its id, not by the key fields, so the id is handed to the
  // access block and the option added to whatever the key gave.
  if (r == kFrScanPick && a != nullptr) {
    opt |= kAoKeepId;
    if (pcb->rid.get() != nullptr) a->rec_id.str = reinterpret_cast<char *>(pcb->rid.get());
  }
  iscroll *sc = scroll_of(pcb);
  // A read that need not find the key typed may show a record of another
  // key: the key's parts as typed, to say so after it.
  const bool near = (opt & (kAoEqual | kAoFirst | kAoKeepId)) == 0;
  const std::vector<key_part> typed = near ? typed_key(pcb) : std::vector<key_part>{};
  if (pi_read(pcb, opt) != 0) {
    add_tag(pcb, false);
    // The read has moved the position in the file, so an end reached earlier no longer holds and
    // the window may be filled again.
    if (sc != nullptr) sc->end_reached = 0;
    if (!typed.empty() && !shows_key(pcb, typed)) add_msg(pcb, kMsgIpOtherKey);
    return;
  }
  const u32 s = pcf_status(pcb);
  if (held(s)) {
    set_phase(pcb, kPhInq);
    add_tag(pcb, true);
    if (sc != nullptr) sc->end_reached = 0;
    return add_msg(pcb, s);
  }
  set_phase(pcb, kPhKey);
  // A failure without a file status, such as a refusal on the way, is reported by the end status
  // instead.
  add_msg(pcb, s != 0 ? s : pcb->inv.end_status);
}

// The top of a pass in the add and key-entry phases.
void prepare_new(PCB *pcb) {
  arb *a = pcb->pcf_arb.get();
  // No record is being worked on in these phases, so one still held from the pass before is given
  // up before the user is kept waiting.
  if (a != nullptr) fm_release(a);
  const u8 *rs = read_status(pcb);
  // When a read at once is asked for, the record area already holds the key to read with.
  // Restoring the defaults would wipe it, so that step and the procedure are skipped.
  if (rs == nullptr || get_u32le(rs) != kIpReadAtOnce) {
    restore_dflt(pcb);
    ii_call c{};
    II_EXEC_PROC(pcb, 2, &c);
  }
  const em *m = pcb->module.get();
  if (u8 *dflt = m != nullptr && m->pcf_save != 0 ? area_of(m->pcf_save) : nullptr) {
    // The constraint values go into the empty record as well as the record area. set_pcf_lsb and
    // typed_key compare the two, and so do not mistake a constraint value for something the user
    // typed.
    pi_set_cns(pcb, dflt);
    if (u8 *rec = pcf_area(pcb)) pi_set_cns(pcb, rec);
  }
  if (phase(pcb) == kPhAdd && !find_nxt_sno(pcb, true)) add_msg(pcb, kMsgIpSeqOverflow);
}

// The segments of the key the user changed from the empty record: the
// read starts at the key up to the last of them.
struct seg {
  u8 *at;
  u16 len;
};

}  // namespace

u8 velt::OPT_TO_MODE(i32 r) { return r == kFrAddMode ? 1 : r == kFrDelMode ? 2 : r == kFrChgMode ? 4 : 3; }
// Result 30 gives mode 4 and phase 7. Whatever is not add, delete or change counts as inquiry, so
// 29 needs no test of its own.
u8 velt::OPT_TO_PHASE(i32 r) { return r == kFrAddMode ? 1 : r == kFrDelMode ? 2 : r == kFrChgMode ? 7 : 3; }
u8 velt::MODE_TO_PHASE(u8 m) { return ip_mode_to_phase(m); }

// '1' reads on in every mode but add; a blank does so in inquiry and change only, so that a
// deletion is not followed by the next record unless asked for. Key entry, add and scroll phases
// always answer false.
bool velt::AUTO_RDNXT(PCB *pcb) {
  const u8 m = mode(pcb), p = phase(pcb);
  const char ar = pdf7(pcb, pdf::kPdfAutoReadnext);
  return m != kModeAdd && (p == kPhChg || p == kPhDel || p == kPhInq) && (ar == '1' || (ar == ' ' && m != kModeDel));
}

void restore_dflt(PCB *pcb) {
  const em *m = pcb->module.get();
  u8 *dflt = m != nullptr && m->pcf_save != 0 ? area_of(m->pcf_save) : nullptr;
  u8 *rec = pcf_area(pcb);
  if (dflt != nullptr && rec != nullptr) std::memcpy(rec, dflt, pcf_len(pcb));
}

// Does nothing when save is false, so callers can pass their condition straight through. It is the
// reverse copy of restore_dflt, over the same length.
void save_dflt(PCB *pcb, bool save) {
  const em *m = pcb->module.get();
  u8 *dflt = m != nullptr && m->pcf_save != 0 ? area_of(m->pcf_save) : nullptr;
  const u8 *rec = pcf_area(pcb);
  if (save && dflt != nullptr && rec != nullptr) std::memcpy(dflt, rec, pcf_len(pcb));
}

// Compares each key segment with the empty record. If none differs, the read starts at the first
// record; otherwise the options become 0 and key_end marks the last byte of the last changed
// segment, so later segments do not take part. Without a keyed primary file the options are left
// as the caller set them.
void set_pcf_lsb(PCB *pcb, u16 *options) {
  const FDB *f = im_pcf_fdb(pcb);
  arb *a = pcb->pcf_arb.get();
  const em *m = pcb->module.get();
  if (f == nullptr || f->fi_class == 0 || !keyed(f) || a == nullptr || m == nullptr) return;
  u8 *rec = a->rec.get();
  // The empty record: the default-record area, which restore_dflt copied
  // over the record area before the user keyed in.
  const u8 *empty = m->pcf_save != 0 ? area_of(m->pcf_save) : nullptr;
  *options = kAoFirst;
  a->key_end = nullptr;
  if (rec == nullptr || empty == nullptr) return;
  const u16 len = pcf_len(pcb);
  if (auto *dk = static_cast<dyna_blk *>(pcb->dynakey.get()); dk != nullptr && dk->first.get() != nullptr) {
    u16 pos = 0;
    for (dyna_fld *d = dk->first.get(); d != nullptr; d = d->next.get()) {
      const u8 *data = d->data.get();
      const auto off = static_cast<size_t>(data - rec);
      // The position counts skipped fields too, since they also take up room in the assembled key.
      // With fields of 3, 5 and 2 bytes and the second one changed, pos is 8 and the key ends at
      // byte 7 of dk->rec.
      pos = static_cast<u16>(pos + d->len);
      if (data < rec || off + d->len > len) continue;
      if (std::memcmp(data, empty + off, d->len) != 0) {
        *options = 0;
        a->key_end = dk->rec.get() != nullptr ? dk->rec.get() + pos - 1 : nullptr;
      }
    }
    return;
  }
  arb *pk = m->pk.get();
  if (pk == nullptr) return;
  std::vector<key_seg> segs;
  if (!key_segs(pk, a->key_num, len, &segs)) return checkstat(pk->status, "can't start seg", kModule, __LINE__);
  for (const key_seg &g : segs)
    if (std::memcmp(rec + g.off, empty + g.off, g.len) != 0) {
      *options = 0;
      // Later changed segments overwrite this, so the last one wins. Unlike the dynamic key, the
      // end is given as a place in the record area itself.
      a->key_end = rec + g.off + g.len - 1;
    }
}

void init_mode(PCB *pcb) {
  const em *m = pcb->module.get();
  const FDB *f = im_pcf_fdb(pcb);
  bool key_frame = false;
  frm_ent *frames = pcb_frames(pcb);
  for (u32 n = 1; m != nullptr && frames != nullptr && n <= m->frm_cnt; ++n)
    if (const u8 *frm = frames[n].frm.get(); frm != nullptr && frm[kCfrmKeyFrame] != 0) key_frame = true;
  // Without a primary file, with a relative one, or with no key frame, the user has no way to ask
  // for another record, so the process handles just one.
  if (pcb->pcf_arb.get() == nullptr || (f != nullptr && f->org == kOrgRelative) || !key_frame) pcb->single_rec = 1;
  const u8 *dm = pi_slot(pcb, kSlotDefaultMode, pdf::kPdfDefaultModeLen);
  u8 md = dm != nullptr ? *dm : kModeInq;
  // Without a usable primary file the default mode is taken as it stands: there are no permissions
  // to check and no record to read.
  if (f == nullptr || f->fi_class == 0 || m == nullptr) {
    set_mode(pcb, md);
    return set_phase(pcb, MODE_TO_PHASE(md));
  }
  const bool single = pcb->single_rec != 0;
  const bool add_ok = m->add_ok != 0 && passes(pcb, m->add_secr);
  const bool chg_ok = m->chg_ok != 0 && passes(pcb, m->chg_secr);
  switch (md) {
    case kModeAdd:
      if (m->add_ok == 0) md = m->chg_ok != 0 ? kModeChg : kModeInq;
      if (md == kModeAdd && !passes(pcb, m->add_secr)) md = kModeInq;
      break;
    case kModeDel:
      // Deleting needs a keyed file. Changing is also allowed on others as long as their records
      // have a fixed length. A refused default mode falls back to inquiry without a message.
      if (m->del_ok == 0 || !keyed(f) || !passes(pcb, m->del_secr)) md = kModeInq;
      break;
    case kModeChg:
      if (m->chg_ok == 0 || !(keyed(f) || f->var_len == 0) || !passes(pcb, m->chg_secr)) md = kModeInq;
      break;
    default:
      md = kModeInq;
  }
  set_mode(pcb, md);
  iscroll *sc = scroll_of(pcb);
  // With a scrolling window the first read runs in the scroll phase, and each branch below sets
  // the working phase once the outcome is known.
  const u8 reading = sc != nullptr ? kPhScroll : 0;
  const char ar = pdf7(pcb, pdf::kPdfAutoReadnext);
  switch (md) {
    case kModeAdd:
      if (single) {
        // A single-record process in add mode first looks for an existing record. If there is one
        // it is changed, or only shown when changing is not allowed; if it is held it is shown;
        // only when none is found does the process really add.
        set_mode(pcb, chg_ok ? kModeChg : kModeInq);
        const int got = read_first(pcb, chg_ok ? kPhChg : kPhInq);
        if (got == 1) break;
        if (got == 2) {
          set_mode(pcb, kModeInq);
          set_phase(pcb, kPhInq);
          break;
        }
        set_mode(pcb, kModeAdd);
      }
      set_phase(pcb, kPhAdd);
      break;
    case kModeDel:
      if (ar == '1') {
        const int got = read_first(pcb, reading != 0 ? reading : kPhDel);
        if (got == 1) {
          set_phase(pcb, kPhDel);
          break;
        }
        if (got == 2) {
          set_mode(pcb, kModeInq);
          set_phase(pcb, kPhInq);
          break;
        }
      }
      // No record to delete: the user enters a key.
      set_phase(pcb, kPhKey);
      break;
    case kModeInq:
      if (single || ar == '1') {
        if (read_first(pcb, reading != 0 ? reading : kPhInq) != 0) {
          set_phase(pcb, kPhInq);
          break;
        }
      }
      if (single && add_ok) {
        set_mode(pcb, kModeAdd);
        set_phase(pcb, kPhAdd);
      } else {
        set_phase(pcb, kPhKey);
      }
      break;
    case kModeChg:
      if (single || ar == '1') {
        const int got = read_first(pcb, reading != 0 ? reading : kPhChg);
        if (got == 1) {
          set_phase(pcb, kPhChg);
          break;
        }
        if (got == 2) {
          // The mode stays change; only this held record is limited to inquiry.
          set_phase(pcb, kPhInq);
          break;
        }
        // No record to change, so the process offers to create one instead of asking for a key.
        if (single || add_ok) {
          set_mode(pcb, kModeAdd);
          set_phase(pcb, kPhAdd);
          break;
        }
      }
      set_phase(pcb, kPhKey);
      break;
    default:
      sys_err(kModule, __LINE__, "init_mode() - unexpected case switch");
  }
  if (sc == nullptr) return;
  arb *a = pcb->pcf_arb.get();
  a->key_end = nullptr;
  // A pending browse positions the stream once, by the bytes handed over as key 0, and clears its
  // flag so that later starts begin at the first record. The copy is cut to the record length.
  if (rt_browse_pending) {
    a->key_num = 0;
    std::memcpy(a->rec.get(), rt_browse_buf, std::min<size_t>(sizeof rt_browse_buf, pcf_len(pcb)));
    a->options = kAoKeyArea | kAoEqual;
    rt_browse_pending = false;
  } else {
    a->options = kAoFirst;
  }
  if (!fm_start(a)) checkstat(a->status, "init_mode() - fm_start failed", kModule, __LINE__);
}

// Reads the frame result from the end status, which ip_exec stores just before the call. Without a
// scrolling window, add goes to its phase and the other modes to key entry. With one, the key acts
// on the row the cursor stands in, which need not be the current record.
void slct_mode(PCB *pcb) {
  const auto r = static_cast<i32>(pcb->inv.end_status);
  const u8 nm = OPT_TO_MODE(r), np = OPT_TO_PHASE(r);
  const em *m = pcb->module.get();
  const i32 cls = m == nullptr ? -1 : nm == kModeAdd ? m->add_secr : nm == kModeDel ? m->del_secr : m->chg_secr;
  if (nm != kModeInq && !passes(pcb, cls))
    return add_msg(pcb, nm == kModeAdd ? kMsgIpAddRefused : nm == kModeDel ? kMsgIpDelRefused : kMsgIpChgRefused);
  iscroll *sc = scroll_of(pcb);
  if (sc == nullptr) {
    if (nm == kModeAdd) {
      set_phase(pcb, kPhAdd);
      return set_mode(pcb, kModeAdd);
    }
    set_phase(pcb, kPhKey);
    return set_mode(pcb, nm);
  }
  reg *w = scroll_window(sc);
  const u8 p = phase(pcb);
  if (r == kFrAddMode) {
    // Already in add mode but standing on an existing record: the window keeps its images and only
    // the current mark is given up. Coming from elsewhere, the window is emptied.
    if (mode(pcb) == kModeAdd && (p == kPhChg || p == kPhDel || p == kPhInq)) {
      deactv_reg(pcb);
      sc->tag = nullptr;
      sc->cur_row = 0;
      sc->locked = 0;
    } else {
      free_all_tags(sc);
    }
    set_mode(pcb, kModeAdd);
    return set_phase(pcb, kPhAdd);
  }
  const reg *shown = pcb_show(pcb)->curs.curs_reg.get();
  if (w != nullptr && shown == w && w->reg_no != 0 && w->reg_no != sc->cur_row) {
    u16 t = w->reg_no;
    auto *tag = static_cast<iscroll_tag *>(sc->tag.get());
    if (p == kPhAdd || p == kPhKey) {
      const u16 row = sc->cur_row;
      // In these phases the current row is an entry row without a tag, below the last record. Its
      // image is deleted and the target is counted back from the last tag. With records in rows 1
      // to 4, entry in row 5 and the cursor in row 2, 5 - 2 - 1 = 2 steps lead from row 4 to row
      // 2.
      w->reg_no = row;
      if (row != 0 && w->reg_cnt != 0 && !ip_del_reg_fn(w, 0))
        sys_err(kModule, __LINE__, "ip_eof() - wm_del_reg failed");
      tag = sc->last.get();
      for (i32 k = static_cast<i32>(row) - t - 1; k > 0 && tag != nullptr; --k) tag = tag->prev.get();
    } else {
      const u16 row = sc->cur_row;
      const bool gone = deactv_reg(pcb);
      if (t > row) {
        if (gone) {
          fill_wnd(pcb);
          if (t > w->reg_cnt) t = w->reg_cnt;
        }
        tag = static_cast<iscroll_tag *>(sc->tag.get());
        // One step for each row between the two: from current row 2 to cursor row 4 takes two
        // steps forward.
        for (i32 k = t - row; k > 0 && tag != nullptr; --k) tag = tag->next.get();
      } else {
        for (i32 k = row - t; k > 0 && tag != nullptr; --k) tag = tag->prev.get();
      }
    }
    sc->tag = tag;
    sc->cur_row = t;
    if (nm != kModeAdd) set_mode(pcb, nm);
    // Set before get_tag, so that the record is read again in the phase it will be worked on in.
    set_phase(pcb, np);
    while (sc->tag.get() != nullptr && !get_tag(pcb)) {
    }
    if (sc->tag.get() == nullptr) set_phase(pcb, mode(pcb) == kModeAdd ? kPhAdd : kPhKey);
    return;
  }
  // The cursor is on the current row here. Choosing the mode already in force, or any of these
  // modes while adding, empties the window and asks for a new key. In key entry another mode only
  // removes the entry image, and otherwise the shown record stays and changes phase.
  if (mode(pcb) == nm || p == np || p == kPhAdd) {
    free_all_tags(sc);
    set_phase(pcb, kPhKey);
  } else if (p == kPhKey) {
    if (w != nullptr && sc->cur_row != 0 && w->reg_cnt != 0) {
      w->reg_no = sc->cur_row;
      if (!ip_del_reg_fn(w, 0)) sys_err(kModule, __LINE__, "ip_eof() - wm_del_reg failed");
    }
    sc->cur_row = 0;
  } else {
    set_phase(pcb, np);
  }
  if (nm != kModeAdd || phase(pcb) == kPhKey) set_mode(pcb, nm);
}

void ip_exec(PCB *pcb) {
  choose_log(pcb, false);
  init_mode(pcb);
  const em *m = pcb->module.get();
  bool first = true;
  loop_state st;
  for (;;) {
    // Windows left from children of the pass before are detached at the start of each pass;
    // scrolling windows are forced out on the first pass only, because later passes still use
    // them.
    ip_detach(pcb->family, pcb->inv.ap, pcb->inv.name, pcb->instance, false, first);
    if (first) {
      if (u8 *b = fp::field(pcb, pdf::PDF7, pdf::kPdfBufferScrollingImg, 1); b != nullptr && *b == '1') {
        scroll_to_end(pcb);
        *b = '0';
      }
      first = false;
    }
    frm_ent *frames = pcb_frames(pcb);
    // Frame entries count from 1. Each pass starts the frames afresh, from image 0 and entry level
    // 1.
    for (u32 n = m != nullptr ? m->frm_cnt : 0; frames != nullptr && n >= 1; --n) {
      frames[n].img = 0;
      frames[n].entry_level = 1;
    }
    const u8 p = phase(pcb);
    if (p == kPhAdd || p == kPhKey) {
      prepare_new(pcb);
    } else if (scroll_of(pcb) != nullptr && AUTO_RDNXT(pcb) && st.may_fill) {
      fill_wnd(pcb);
    }
    st.may_fill = true;
    i32 r;
    u8 *rs = read_status(pcb);
    // Acts as if the user had confirmed the key, without showing the frame. The status is zeroed
    // so that this happens once and a failed read returns to the user.
    if (phase(pcb) == kPhKey && rs != nullptr && get_u32le(rs) == kIpReadAtOnce) {
      r = kFrNext;
      put_u32le(rs, 0);
    } else {
      r = fp_exec(pcb, 1);
    }
    // slct_mode takes the result from here, not as an argument.
    pcb->inv.end_status = static_cast<u32>(r);
    switch (r) {
      case kFrPrev:
        // The unwind leaves the loop, so the case needs no break.
        unwind_to_frame(kEndPrevious);
      case kFrNext:
      case kFrScanPick:
        read_or_next(pcb, r, st);
        break;
      case kFrNextRecord:
        next_record(pcb, r, st);
        break;
      case kFrAddMode:
      case kFrDelMode:
      case kFrInqMode:
      case kFrChgMode:
        slct_mode(pcb);
        break;
      case kFrAckDel:
        // After a failed deletion the record stays current and the next pass shows it with the
        // message. After a successful one the loop moves on as for a finished record.
        if (pi_del(pcb) == 0) {
          add_msg(pcb, pcf_status(pcb));
          break;
        }
        read_or_next(pcb, r, st);
        break;
      case kFrScroll:
        ip_scroll(pcb);
        break;
      default:
        sys_err(kModule, __LINE__, "ip_exec - unexpected fp_exec status : %d", r);
    }
  }
}

void ip_auto(PCB *pcb) {
  arb *a = pcb->pcf_arb.get();
  if (a == nullptr) unwind_to_frame(kEndEnd);
  choose_log(pcb, true);
  const bool del = pcb->inv.auto_mode == 2;
  set_mode(pcb, del ? kModeDel : kModeChg);
  set_phase(pcb, del ? kPhDel : kPhChg);
  // A record left behind is reported and ends the run with 37, so that a
  // cascade does not take the run for done (an event point's refusal
  // leaves no file status: its end status is reported).
  auto failed = [&](const char *text) {
    checkstat(a->status != 0 ? a->status : pcb->inv.end_status, text, kModule, __LINE__);
    unwind_to_frame(kEndFatal);
  };
  for (;;) {
    if (pi_rdnxt(pcb, 0) == 0) {
      // The end of the file is the one normal way out; any other failed read ends the run as an
      // error.
      if (a->status == kFsEof) break;
      failed("ip_auto() - read failed");
    }
    if ((del ? pi_del(pcb) : pi_rewrite(pcb)) == 0)
      failed(del ? "ip_auto() - delete failed" : "ip_auto() - rewrite failed");
  }
  unwind_to_frame(kEndEnd);
}

// Saves the record before a child runs, so that the child finds it in the file. A new record is
// written and the phase becomes change, since it now exists. A changed one is rewritten, and an
// unchanged one is just released. If any of these fails, the child is refused.
bool ip_pre_invoc(PCB *pcb, u8 *child) {
  if (child == nullptr) return true;
  // A child of this sort only receives the current mode as its default mode; the record is neither
  // written nor released.
  if (get_u32le(child + cchld_rec::kImgSeq) != 0 && child[cchld_rec::kMode] == 0) {
    if (u8 *dm = pi_slot(pcb, kSlotDefaultMode, pdf::kPdfDefaultModeLen)) *dm = mode(pcb);
    return true;
  }
  arb *a = pcb->pcf_arb.get();
  if (a == nullptr) return true;
  if (phase(pcb) == kPhAdd) {
    if (pi_write(pcb) == 0) {
      if (pcb->inv.end_status == kPcfFileFailed) add_msg(pcb, a->status);
      return false;
    }
    set_phase(pcb, kPhChg);
  } else if (phase(pcb) == kPhChg) {
    const u8 *copy = pcb->before_img.get();
    const u16 len = pcf_len(pcb);
    // The copy made before editing tells whether the user changed anything. If the bytes are
    // equal, releasing the record avoids a needless rewrite.
    if (copy != nullptr && std::memcmp(a->rec.get(), copy, len) == 0) {
      if (!fm_release(a)) {
        add_msg(pcb, a->status);
        return false;
      }
    } else if (pi_rewrite(pcb) == 0) {
      if (pcb->inv.end_status == kPcfFileFailed) add_msg(pcb, a->status);
      return false;
    }
    ii_call c{};
    II_EXEC_CHLD(pcb, child, 61, &c);
  }
  return true;
}

void ip_post_invoc(PCB *pcb, u8 *) {
  arb *a = pcb->pcf_arb.get();
  // Only a record in the change phase was saved or released by ip_pre_invoc, so only that one has
  // to be read again.
  if (a == nullptr || phase(pcb) != kPhChg) return;
  if (pcb->rid.get() != nullptr) {
    a->rec_id.str = reinterpret_cast<char *>(pcb->rid.get());
  }
  // Read by id, so that changes made meanwhile are seen and the record can be worked on again. If
  // this fails, the phase falls back to inquiry so that the stale copy is not written back; a
  // record held by someone is not reported here.
  if (pi_read(pcb, kAoById) != 0) return;
  set_phase(pcb, kPhInq);
  if (pcb->inv.end_status == kPcfFileFailed && !held(a->status)) add_msg(pcb, a->status);
}

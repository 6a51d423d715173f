// The output process's run: the report owned or joined, the record loop
// over the primary file through the detail frame, the end of the run; the
// automatic run of a child output process, the inquiry loop, the clean-up
// after the main routine, the browse records and OP_UPD_CHR.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/la.h"
#include "interp/ii_call.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/ip.h"
#include "proctypes/op.h"
#include "query/pb.h"
#include "query/pb_drv.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_open.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_types.h"

using namespace velt;

namespace {

// Runs a process that writes a report, either one it owns or its parent's. op_exec settles which
// report that is, prepares the range arrays, runs the detail frame for each record read through
// pcf_arb, and normally leaves through unwind_to_frame instead of returning. op_inquire reads the
// record itself and runs op_exec for a single pass. The shared state is the process's op_state and
// the rpt_blk it points to: rpt_start names the owner, rpt_buf_no the buffer being written.
// op_cleanup gives back the borrowed message list and, for the owner, prints pending messages and
// closes the report.
constexpr char kModule[] = "op_exec";
constexpr u32 kMsgAborted = 104250;

bool is_report_type(u8 t) { return t == kTypeOutput || t == kTypeInquiry; }

// Compares identity, not PCB addresses, so a second running instance of the same process and
// version also matches. op_auto relies on this to detect recursion.
bool same_process(const PCB *a, const PCB *b) {
  return std::memcmp(a->inv.ap, b->inv.ap, 3) == 0 && std::memcmp(a->inv.ver, b->inv.ver, 2) == 0 &&
         a->inv.type == b->inv.type && std::memcmp(a->inv.name, b->inv.name, 30) == 0;
}

// The owner's module names this process as its report process.
bool is_rpt_proc(const PCB *owner, const PCB *pcb) {
  // Neither version nor type is compared here, unlike in same_process, so any version of the named
  // process counts. An owner without a module has no report process.
  const em *m = owner->module.get();
  return m != nullptr && HAS_RPT_PROC(m) && std::memcmp(m->rpt_ap, pcb->inv.ap, 3) == 0 &&
         std::memcmp(m->rpt_name, pcb->inv.name, 30) == 0;
}

void set_pdf_u32(PCB *pcb, u16 off, u32 v) {
  if (u8 *f = fp::field(pcb, pdf::PDF6, off, 4)) put_u32le(f, v);
}

// Steps 7 and 8: the buffer a detail frame left current emptied back into
// the one it began with.
void back_to(PCB *pcb, op_state *s, u16 was) {
  rpt_blk *r = s->rpt.get();
  // Nothing is done when the frame left the buffer as it found it. Otherwise, say from buffer 2
  // back to 0, the contents are moved down and rpt_buf_no is lowered before op_prt_buf runs. Only
  // buffer 0 is printed here; a higher one waits for its own group or frame to end.
  if (r == nullptr || s->rpt_buf_no == was) return;
  rm_empty(r, was, 0, 1);
  s->rpt_buf_no = was;
  if (was == 0 && !op_prt_buf(pcb, 0, 0)) sys_err(kModule, __LINE__, "op_exec, print buffer failed");
}

// The return to a group's buffer at the group's end: none while the
// buffer above it has a window attached, whose cells go on filling.
void back_to_group(PCB *pcb, op_state *s, u16 was) {
  rpt_blk *r = s->rpt.get();
  if (r == nullptr || s->rpt_buf_no == was) return;
  // Looks for the buffer directly above the group's own, so for was = 1 it looks for id 2. If the
  // chain holds no such buffer, the search falls through and back_to decides.
  for (const rpt_buf *b = r->cur.get(); b != nullptr; b = b->next.get())
    if (b->id == was + 1u) {
      if (b->next_wnd != 1) return;
      break;
    }
  back_to(pcb, s, was);
}

void run_detail(PCB *pcb, op_state *s, u32 detail) {
  const u16 was = s->rpt_buf_no;
  if (detail != 0) fp_exec(pcb, detail);
  // cur_frame is read after fp_exec because the test concerns the frame that ran last. A frame
  // with a nonzero kScroll keeps its buffer current, so the images of the following records go on
  // into the same window.
  const u8 *last = static_cast<const u8 *>(pcb->cur_frame.get());
  if (last == nullptr || last[cfrm::kScroll] == 0) back_to(pcb, s, was);
}

void free_windows(PCB *pcb) {
  frm_ent *t = pcb_frames(pcb);
  const op_state *s = op_st_if(pcb);
  if (t == nullptr || s == nullptr) return;
  for (u32 n = 0; n < s->frm_entries; ++n)
    if (void *w = t[n].holder.get()) {
      mm_free(w);
      // op_sof attaches a new window only when holder is null, so a pointer left here would make
      // the next run write into freed memory.
      t[n].holder = nullptr;
    }
}

// A process that writes into the report of another writes its messages
// into the report owner's list while it runs; its own list is kept aside
// and comes back at its end (give_back_msgs), so that no PCB keeps a
// pointer to a list it does not own once its run is over.
void borrow_msgs(PCB *pcb, op_state *s) {
  arb *theirs = s->rpt_msg_arb.get();
  // op_exec calls this again after join has already done so. The equality test makes that second
  // call do nothing, and the own_msgs test below keeps a saved list from being overwritten.
  if (theirs == nullptr || pcb->msg_lists[0].get() == theirs) return;
  if (!s->own_msgs) s->own_msgs = pcb->msg_lists[0];
  pcb->msg_lists[0] = theirs;
}

void give_back_msgs(PCB *pcb, op_state *s) {
  if (!s->own_msgs) return;
  pcb->msg_lists[0] = s->own_msgs;
  s->own_msgs = nullptr;
}

// Whether the process already writes into its parent's current report.
bool in_report(const op_state *s, const op_state *ps) {
  const rpt_blk *pr = ps->rpt.get();
  // The block's address alone does not identify a report: rpt_no was copied from seq when the
  // process joined, so a block with another seq counts as a new report and is joined afresh.
  return pr != nullptr && s->rpt_start.get() != nullptr && s->rpt.get() == pr && s->rpt_no == pr->seq;
}

// Before the start event: a process run again in the report it joined
// writes into the owner's list from its first statement, as in its first
// run after the join.
void op_setup(PCB *pcb, void **) {
  op_state *s = op_st_if(pcb);
  const PCB *parent = pcb->inv.parent.get();
  if (s == nullptr || parent == nullptr || !is_report_type(parent->inv.type)) return;
  // On a first run in_report is still false, so nothing happens here and join does the borrowing.
  if (const op_state *ps = op_st_if(parent); ps != nullptr && in_report(s, ps)) borrow_msgs(pcb, s);
}

void join(PCB *pcb, op_state *s, PCB *parent, op_state *ps) {
  s->gen_frm_cnt = 0;
  s->rpt = ps->rpt;
  s->rpt_start = ps->rpt_start;
  // Must be set before borrow_msgs, which takes the list from this field. Likewise rpt_no is what
  // in_report compares on the next run.
  s->rpt_msg_arb = ps->rpt_msg_arb;
  borrow_msgs(pcb, s);
  s->rpt_no = ps->rpt->seq;
  cmpl_img(pcb);
  s->rpt_level = static_cast<u8>(ps->rpt_level + 1);
  if (op_sum_fns.bld_sum != nullptr) op_sum_fns.bld_sum(pcb);
  SETUP_INVOC_ARRAYS(pcb);
  // Page frames are loaded only when the direct parent owns the report and names this process.
  // op_exec later picks one of the two by the report's status.
  if (ps->rpt_start.get() == parent && is_rpt_proc(parent, pcb)) {
    s->pg_hdg_frm = load_frm_no(pcb, kFcPageHdg);
    s->pg_ftg_frm = load_frm_no(pcb, kFcPageFtg);
  }
}

const u8 *frame_rec(PCB *pcb, u32 f) {
  const frm_ent *t = pcb_frames(pcb);
  const op_state *s = op_st_if(pcb);
  return t != nullptr && s != nullptr && f < s->frm_entries ? t[f].frm.get() : nullptr;
}
u8 heading_kind(PCB *pcb, u32 f) {
  const u8 *r = frame_rec(pcb, f);
  return r != nullptr ? r[cfrm_rec::kHdgKind] : 0;
}
// Ordinals from 1 to frm_cnt are the designer's; with frm_cnt = 3, frame 4 is the first generated
// one.
bool generated(PCB *pcb, u32 f) { return f > pcb->module->frm_cnt; }

// A generated frame, or a designer's whose chain reaches a frame of
// standard-heading kind 1, gets its subheading (heading) or subtotal file
// filled: the frame the chain walk stopped at.
u32 fill_sub_for(PCB *pcb, u32 f, bool heading) {
  u32 at = f;
  bool fill = generated(pcb, f);
  if (!fill) {
    const op_state *s = op_st(pcb);
    std::vector<bool> seen(s->frm_entries);
    // The seen table stops a chain that loops back on itself. With a chain 5, 7, 2 where only
    // frame 2 has kind 1, the walk fills and returns 2. If no frame has kind 1, nothing is filled
    // and the last frame reached is returned, whose kind read_groups still checks.
    for (u32 c = f; c != 0 && c < s->frm_entries && !seen[c];) {
      seen[c] = true;
      const u8 *r = frame_rec(pcb, c);
      if (r == nullptr) break;
      at = c;
      if (r[cfrm_rec::kHdgKind] == 1) {
        fill = true;
        break;
      }
      c = get_u32le(r + cfrm_rec::kNext);
    }
  }
  if (fill) {
    const auto fn = heading ? op_sum_fns.fill_osub : op_sum_fns.fill_osum;
    if (fn != nullptr) fn(pcb);
  }
  return at;
}

void new_page(PCB *pcb) {
  // The buffer is printed first so that pending lines land on the page being closed. prt_pg_end
  // then marks the report as having no page, and the next print opens one with its headings.
  if (!op_prt_buf(pcb, 0, 0)) sys_err(kModule, __LINE__, "op_exec, print buffer failed");
  prt_pg_end(pcb);
}

void set_subs(rpt_blk *r, char first, char last) {
  if (u8 *std = r != nullptr ? r->std_rec.get() : nullptr) {
    std[std_rec::kFirstSub] = static_cast<u8>(first);
    std[std_rec::kLastSub] = static_cast<u8>(last);
  }
}

// Reads the PCF through its group starts and ends, running each level's
// heading and footing frames: true at a record.
bool read_groups(PCB *pcb, op_state *s) {
  const auto *tbl = static_cast<const rng_ent *>(pcb->rng.get());
  const u32 levels = pcb->rng_cnt;
  arb *a = pcb->pcf_arb.get();
  bool first_start = true, paged = false;
  u32 outer = 0;
  for (;;) {
    pi_rdnxt(pcb, 0);
    const u32 st = a->status;
    if (st != kPbGroupStart && st != kPbGroupEnd) return st == kPbRecord;
    const u32 l = pb_level(a);
    // A level beyond the range table has no entry in the per-level arrays either, so its event is
    // passed over.
    if (l >= levels) continue;
    const rng_ent &e = tbl[l];
    rpt_blk *r = s->rpt.get();
    if (st == kPbGroupStart) {
      // Several groups can open before one record; outer keeps the level of the first of them in
      // this call and bounds the search for earlier headings below.
      if (first_start) outer = l;
      first_start = false;
      // Remembered per level so that the group's end can return to the buffer that was current
      // when it started.
      s->rng_buf_nos.get()[l] = s->rpt_buf_no;
      u32 f = s->rng_hdg_frms.get()[l];
      // A conditional frame is dropped when the range does not ask for it. An unconditional one
      // runs regardless of the flag.
      if (f != 0 && e.flags[1] == 0 && frame_rec(pcb, f) != nullptr && frame_rec(pcb, f)[ofrm::kCond] != 0) f = 0;
      if (f != 0) {
        if (generated(pcb, f)) {
          bool before = false, after = false;
          // Example with three levels, flags[1] set only for level 0, and groups opening from
          // level 0: at level 1 a heading came before and none follows, so the marks become '0'
          // and '1'.
          for (u32 k = outer; k < l; ++k) before = before || tbl[k].flags[1] != 0;
          for (u32 k = l + 1; k < levels; ++k) after = after || tbl[k].flags[1] != 0;
          set_subs(r, before ? '0' : '1', after ? '0' : '1');
        }
        const u32 at = fill_sub_for(pcb, f, true);
        if (heading_kind(pcb, at) == 2 && op_sum_fns.fill_rng_colh != nullptr) op_sum_fns.fill_rng_colh(pcb);
      }
      if (!paged) {
        bool want = false;
        // Deeper levels are examined too, since they open with this one. If only level 2 asks for
        // a new page, the break already happens at the start of level 0, so the outer headings
        // stand on the same page as the inner ones; paged prevents a second break before the
        // record.
        for (u32 k = l; k < levels; ++k) want = want || tbl[k].flags[0] != 0;
        if (want) {
          new_page(pcb);
          paged = true;
        }
      }
      s->rng_level = static_cast<u16>(l);
      if (f != 0) fp_exec(pcb, f);
      set_subs(r, '0', '0');
    } else {
      u32 f = s->rng_ftg_frms.get()[l];
      if (f != 0 && e.flags[2] == 0 && frame_rec(pcb, f) != nullptr && frame_rec(pcb, f)[ofrm::kCond] != 0) f = 0;
      if (f != 0) fill_sub_for(pcb, f, false);
      if (e.flags[4] != 0) new_page(pcb);
      s->rng_level = static_cast<u16>(l);
      if (f != 0) fp_exec(pcb, f);
      set_subs(r, '0', '0');
      // The roll-up needs rng_level to still name the group that is ending. Only afterwards is it
      // set to the innermost level, where the next records belong.
      if (op_sum_fns.sum_roll != nullptr) op_sum_fns.sum_roll(pcb);
      s->rng_level = static_cast<u16>(levels - 1);
      back_to_group(pcb, s, s->rng_buf_nos.get()[l]);
    }
  }
}

// The next record of a PCF read without ranges: false at its end. A
// query's stream reports where its groups start and end as well, which
// are no records.
bool read_record(PCB *pcb) {
  const arb *a = pcb->pcf_arb.get();
  for (;;) {
    if (!pi_rdnxt(pcb, 0)) return pcb->inv.end_status != kPcfFileFailed;
    if (a->status != kPbGroupStart && a->status != kPbGroupEnd) return true;
  }
}
}  // namespace

void add_browse(PCB *pcb, rpt_blk *r, u16 col) {
  const em *m = pcb->module.get();
  arb *b = r->browse_arb.get();
  arb *pcf = pcb->pcf_arb.get();
  if (b == nullptr || pcf == nullptr || pcf->rec.get() == nullptr) return;
  u8 rec[kBrowseLen] = {};
  put_u32le(rec + browse_rec::kPage, r->page_num);
  // Lines used on the page so far: 60 lines with 12 left give 48. The result is clamped at 0 for
  // when lines_left exceeds page_len.
  const i32 line = static_cast<i32>(r->page_len) - r->lines_left;
  put_u16le(rec + browse_rec::kLine, static_cast<u16>(std::max(line, 0)));
  put_u16le(rec + browse_rec::kThird, col);
  std::memcpy(rec + browse_rec::kAp, m->pcf_ap, 3);
  std::memcpy(rec + browse_rec::kFile, m->pcf_file, 8);
  put_u32le(rec + browse_rec::kKeyLen, kBrowseKeyLen);
  // Taken from the report's pool because the browse record keeps only an offset to it. Zeroing
  // fills the part no segment reaches, as the stored length is the full kBrowseKeyLen.
  auto *key = static_cast<u8 *>(MM_ALLOC(r->pool.get(), kBrowseKeyLen));
  std::memset(key, 0, kBrowseKeyLen);
  // Key 0's segments one after another, at most the block's 82 bytes.
  u32 at = 0;
  const u8 *data = pcf->rec.get();
  const u32 len = pcf->max_len;
  if (arb *pk = m->pk.get()) {
    pk->key_num = 0;
    pk->key_end = nullptr;
    pk->options = kAoFirst;
    if (fm_start(pk))
      while (const u8 *seg = fm_rdnxt_fast(pk, 0)) {
        if (get_u16le(seg + pk_rec::kKeyNum) != 0) continue;
        const u32 off = get_u16le(seg + pk_rec::kOffset), n = get_u16le(seg + pk_rec::kLength);
        if (off >= len || at >= kBrowseKeyLen) continue;
        // Cut to the segment, to the rest of the record and to the room left in the key. With 78
        // of 82 bytes filled, a 10-byte segment contributes 4.
        const u32 take = std::min({n, len - off, kBrowseKeyLen - at});
        std::memcpy(key + at, data + off, take);
        at += take;
      }
  }
  put_u32le(rec + browse_rec::kKey, to_off(key));
  b->rec = rec;
  b->rec_len = b->max_len = kBrowseLen;
  b->options = 0;
  fm_write(b);
}

void op_exec(PCB *pcb) {
  em *m = pcb->module.get();
  // No frames: the invoker sees 6 (a plain return would read as 1).
  if (m->frm_cnt == 0) unwind_to_frame(6);
  op_state *s = op_st(pcb);
  PCB *parent = pcb->inv.parent.get();
  bool build = false;
  if (parent == nullptr || !is_report_type(parent->inv.type)) {
    s->rpt_start = pcb;
    rpt_start(pcb);
    SETUP_INVOC_ARRAYS(pcb);
    // Copied only after the rpt_start call, which supplies s->rpt.
    s->rpt_no = s->rpt->seq;
    build = true;
  } else {
    op_state *ps = op_st(parent);
    // Taken anew on every run, because the parent's current buffer may have changed since the last
    // one.
    s->rpt_buf_no = ps->rpt_buf_no;
    rpt_blk *pr = ps->rpt.get();
    if (pr == nullptr) pi_fail(kModule, __LINE__, "op_exec, parent has no report", 4);
    if (!in_report(s, ps)) {
      join(pcb, s, parent, ps);
      build = true;
    } else if (op_sum_fns.chk_rng != nullptr) {
      build = op_sum_fns.chk_rng(pcb) != 0;
    }
    borrow_msgs(pcb, s);
    set_pdf_u32(pcb, pdf::kPdfPageNumber, pr->page_num);
  }
  // Step 5: the range table.
  if (s->rng_tbl_copy.get() != nullptr) mm_free(s->rng_tbl_copy.get());
  s->rng_tbl_copy = nullptr;
  s->rng_cnt_prev = pcb->rng_cnt;
  if (pcb->rng_cnt != 0 && pcb->rng.get() != nullptr) {
    const u32 n = pcb->rng_cnt * sizeof(rng_ent);
    auto *c = static_cast<u8 *>(MM_ALLOC(pcb->pool.get(), n));
    std::memcpy(c, pcb->rng.get(), n);
    s->rng_tbl_copy = c;
    // The code the query keeps becomes this process's.
    u8 info[8];
    arb *a = pcb->pcf_arb.get();
    if (a != nullptr && pb_get_info_point != nullptr && pb_get_info_point(a, info) &&
        !ut_is_all(reinterpret_cast<const char *>(info + 4), ' ', 4))
      if (u8 *code = pi_slot(pcb, kSlotProcessCode, 4)) std::memcpy(code, info + 4, 4);
  }
  // Step 6: the report process of the owner.
  PCB *owner = s->rpt_start.get();
  // The report process only prints the page heading or footing the report's status calls for. It
  // never reaches the record loop and returns plainly.
  if (parent != nullptr && owner == parent && is_rpt_proc(parent, pcb)) {
    rpt_blk *r = s->rpt.get();
    if (r->status == kRmNoPage && s->pg_hdg_frm != 0) fp_exec(pcb, s->pg_hdg_frm);
    if (r->status == kRmNoFit && s->pg_ftg_frm != 0) fp_exec(pcb, s->pg_ftg_frm);
    return;
  }
  const bool pcf = pcb->pcf_arb.get() != nullptr;
  const bool ranged = pcf && pcb->rng_cnt != 0 && pcb->rng.get() != nullptr;
  if (build && pcf) {
    // At least one level is allocated, so a run without ranges can treat the whole file as a
    // single group at level 0.
    const u32 levels = std::max<u32>(pcb->rng_cnt, 1);
    CLEAR_PCB(pcb);
    s->rng_buf_nos = static_cast<u16 *>(MM_ALLOC(pcb->pool.get(), 2 * levels));
    s->rng_hdg_frms = static_cast<u32 *>(MM_ALLOC(pcb->pool.get(), 4 * levels));
    s->rng_ftg_frms = static_cast<u32 *>(MM_ALLOC(pcb->pool.get(), 4 * levels));
    ALLOC_NEW_ARRAYS(pcb, 2 * levels);
    RESTORE_INVOC_ARRAYS(pcb);
    for (u32 l = 0; l < levels; ++l) {
      s->rng_buf_nos.get()[l] = s->rpt_buf_no;
      const auto load = op_sum_fns.load_rng_frm_no;
      s->rng_hdg_frms.get()[l] = load != nullptr ? load(pcb, static_cast<u16>(l), kFcRngHdg) : 0;
      s->rng_ftg_frms.get()[l] = load != nullptr ? load(pcb, static_cast<u16>(l), kFcRngFtg) : 0;
    }
  }
  // The array may come from an earlier run, as it is rebuilt only when build is set. The buffer
  // number is therefore refreshed here, for back_to after the loop.
  if (pcf && !ranged && s->rng_buf_nos.get() != nullptr) {
    s->rng_buf_nos.get()[0] = s->rpt_buf_no;
    if (const u32 h = s->rng_hdg_frms.get()[0]) {
      s->rng_level = 0;
      if (heading_kind(pcb, h) == 2 && op_sum_fns.fill_rng_colh != nullptr) op_sum_fns.fill_rng_colh(pcb);
      fp_exec(pcb, h);
    }
  }
  // The record loop.
  const u32 detail = load_frm_no(pcb, kFcDetail);
  const u8 *cancel_ok = fp::field(pcb, pdf::PDF2, pdf::kPdfCancelOk, 1);
  u32 count = 0;
  for (;;) {
    ss_yield();
    // The first pass always completes before a cancel is honoured. Status 4 is the value
    // op_cleanup tests for before it adds kMsgAborted.
    if (count > 0 && pi_loop_break(cancel_ok) && pcb->inv.can_cancel != 0) unwind_to_frame(4);
    // In auto mode 3 the record was already read by op_inquire, so nothing is read and the loop
    // ends after one pass.
    if (pcf && pcb->inv.auto_mode != 3) {
      if (ranged) {
        if (!read_groups(pcb, s)) break;
      } else if (!read_record(pcb)) {
        break;
      }
    }
    ++count;
    run_detail(pcb, s, detail);
    rpt_blk *r = s->rpt.get();
    if (owner == pcb && r != nullptr && r->browse_arb.get() != nullptr) add_browse(pcb, r);
    if (!pcf || pcb->inv.auto_mode == 3) break;
  }
  // The end of the run.
  if (pcf && !ranged && s->rng_buf_nos.get() != nullptr) {
    s->rng_level = 0;
    if (const u32 f = s->rng_ftg_frms.get()[0]) {
      fill_sub_for(pcb, f, false);
      fp_exec(pcb, f);
    }
    if (op_sum_fns.sum_roll != nullptr) op_sum_fns.sum_roll(pcb);
    back_to(pcb, s, s->rng_buf_nos.get()[0]);
  }
  if (pcf) fm_release(pcb->pcf_arb.get());
  // A joined process leaves the report open for its owner and ends with 2. For the owner, a 0 from
  // rpt_end is turned into 1 below.
  u32 status = owner == pcb ? rpt_end(pcb) : 2;
  free_windows(pcb);
  unwind_to_frame(status == 0 ? 1 : status);
}

void op_auto(PCB *pcb) {
  PCB *parent = pcb->inv.parent.get();
  if (parent == nullptr) {
    sys_err(kModule, __LINE__, "op_auto, null parent");
    return;
  }
  op_state *s = op_st(pcb);
  op_state *ps = op_st(parent);
  PCB *was = s->rpt_start.get();
  s->rpt_start = ps->rpt_start;
  for (PCB *a = parent; a != nullptr; a = a->inv.parent.get()) {
    // Tested before the owner check, so a process already running anywhere up to and including the
    // owner does not join the report again.
    if (same_process(a, pcb)) return;
    if (a == ps->rpt_start.get()) {
      s->rpt = ps->rpt;
      s->rpt_level = static_cast<u8>(ps->rpt_level + 1);
      if (pcb->inv.auto_mode == 1) {
        s->oitm_arb = ps->oitm_arb;
        if (op_sum_fns.oitm_rec != nullptr) op_sum_fns.oitm_rec(pcb);
      }
      // Putting the old value back matters for op_exec: while it is null, in_report stays false
      // and the full join still takes place.
      s->rpt_start = was;
      return;
    }
  }
}

u32 op_cleanup(PCB *pcb, void *) {
  op_state *s = op_st_if(pcb);
  // Done before the early return, because joined processes are the ones that borrow a list.
  if (s != nullptr) give_back_msgs(pcb, s);
  if (s == nullptr || s->rpt_start.get() != pcb || pcb->inv.auto_mode == 3) return 2;
  rpt_blk *r = s->rpt.get();
  u32 result = 2;
  const u32 end = pcb->inv.end_status;
  arb *msgs = s->rpt_msg_arb.get();
  if (end == 4 && msgs != nullptr) la_add_msg(0, msgs, kMsgAborted, 0);
  if (msgs != nullptr && r != nullptr) {
    msgs->key_num = 0;
    msgs->key_end = nullptr;
    msgs->options = kAoFirst;
    if (!fm_start(msgs)) checkstat(msgs->status, "can't start message arb", kModule, __LINE__);
    // One successful read proves the list is not empty; without messages no heading image is
    // printed.
    if (fm_rdnxt_fast(msgs, 0) != nullptr && r->head_img.get() != nullptr) {
      const u16 num = r->head_img->num;
      // After the report's end the page chain is current: the messages go
      // below its last line, as the report end frame does, not through a
      // page heading of their own.
      if (r->cur.get() == r->page.get()) r->no_page = 0;
      rm_exec_img(r, num);
      rm_write_img(r, num, op_report_msgs(pcb), s->rpt_buf_no, nullptr);
      if (!op_prt_buf(pcb, 0, 0)) sys_err(kModule, __LINE__, "op_cleanup, print buffer failed");
    }
  }
  if (end != kRmNoFile && r != nullptr) {
    // Must precede rm_cleanup, since it still stores the dispatch choice in r->popt.
    if (const u32 st = op_screen_report(pcb, r)) result = st;
    rm_cleanup(r);
  }
  op_clear_report(pcb);
  return result == 2 ? 1 : result;
}

namespace {

void cleanup(u32) {}

void add_status(PCB *pcb, u32 status) {
  if (arb *l = pcb->msg_lists[0].get()) la_add_msg(0, l, status, 0);
}

}  // namespace

void op_inquire(PCB *pcb) {
  const u32 key_frm = load_frm_no(pcb, cfrm::kClassKeyEntry);
  arb *a = pcb->pcf_arb.get();
  if (key_frm == 0 || a == nullptr) return;
  // Makes the nested op_exec use the record read here instead of reading the file itself. The loop
  // below has no exit of its own; it ends only when something it calls unwinds past it.
  pcb->inv.auto_mode = 3;
  a->options = 4;
  if (!fm_start(a)) checkstat(a->status, "Unable to Position PCF", kModule, __LINE__);
  bool keep = false;
  for (;;) {
    fp::set_byte(pcb, pdf::PDF6, pdf::kPdfInteractivePhase, 6);
    fp::set_byte(pcb, pdf::PDF6, pdf::kPdfMode, 3);
    fp::set_byte(pcb, pdf::PDF4, pdf::kPdfAlternateImageNumber, static_cast<u8>(a->key_num + 1));
    if (frm_ent *t = pcb_frames(pcb)) t[key_frm].entry_level = 1;
    // After a failed read keep is true, so the user's entries survive for correction instead of
    // being reset to defaults.
    if (!keep) restore_dflt(pcb);
    keep = false;
    const i32 res = fp_exec(pcb, key_frm);
    const u8 *readnext = fp::field(pcb, pdf::PDF7, pdf::kPdfAutoReadnext, 1);
    bool next = res == 23;
    if (res == kFrNext || res == 36) {
      fp::set_byte(pcb, pdf::PDF6, pdf::kPdfInteractivePhase, 0);
      const u8 *exact = fp::field(pcb, pdf::PDF7, pdf::kPdfExactKeyRequired, 1);
      u16 opts = exact != nullptr && exact[0] == '1' ? 8 : 0;
      // Result 36 reads by record id: the exact-key option is replaced and the process's rid is
      // copied in, cut to the shorter of the two lengths.
      if (res == 36) {
        opts = 1024;
        if (pcb->rid.get() != nullptr && a->rec_id.str.get() != nullptr)
          std::memcpy(a->rec_id.str.get(), pcb->rid.get(), std::min(pcb->rid_cap, a->rec_id.len));
      }
      if (!pi_read(pcb, opts)) {
        add_status(pcb, a->status);
        keep = true;
        continue;
      }
      if (a->status == 200360) a->status = 1;
      // op_exec ends by unwinding, so it runs under a nested mark that catches this and hands its
      // status back to the loop.
      pcb->inv.end_status = MARK(kMarkNested, op_exec, pcb, cleanup);
      DELETE_GENERATED_FRAMES(pcb);
      next = readnext != nullptr && readnext[0] != '0';
      if (!next) continue;
    }
    if (next) {
      keep = true;
      if (!pi_rdnxt(pcb, 0)) {
        if (a->status == 200360) {
          add_status(pcb, 300670);
          keep = false;
        } else {
          add_status(pcb, a->status);
        }
      }
      continue;
    }
    switch (res) {
      case 5:
      case 21:
      case 27:
      case 28:
      case 29:
      case 30:
      case 31:
      case 33:
      case 35:
        break;
      default:
        sys_err(kModule, __LINE__, "op_inquire() - unexpected case switch");
    }
  }
}

bool op_upd_chr(PCB *pcb, const u8 *args) {
  const op_state *s = op_st_if(pcb);
  rpt_blk *r = s != nullptr ? s->rpt.get() : nullptr;
  const u8 *img = static_cast<const u8 *>(pcb->cur_image.get());
  if (r == nullptr || img == nullptr) return false;
  const u16 num = op_img_num(pcb, get_u32le(img + cimg_rec::kSeq));
  img_blk *b = num != 0 ? rm_find_img(r, num) : nullptr;
  if (b == nullptr) return false;
  const u32 bits = get_u32le(args), row = get_u32le(args + 4), col = get_u32le(args + 8);
  const u32 rows = get_u32le(args + 12), cols = get_u32le(args + 16);
  // Computed in 64 bits because a 32-bit sum could wrap: row 4294967295 with 2 rows would end at 0
  // and pass. In a 10-row image, row 8 with 3 rows ends at 10 and is accepted, with 4 rows it is
  // refused. A zero makes the difference meaningless, so zeros are refused first.
  const u64 bottom = static_cast<u64>(row) + rows - 1, right = static_cast<u64>(col) + cols - 1;
  if (row == 0 || col == 0 || rows == 0 || cols == 0 || bottom > static_cast<u64>(std::max(b->rows, 0)) ||
      right > static_cast<u64>(std::max(b->cols, 0)))
    return false;
  const u32 area[5] = {num, row, col, rows, cols};
  return rm_upd_chr(r, area, bits, bits) != 0;
}

namespace {

u32 ifn_op_upd_chr(const ii_args &a) {
  if (a.pcb == nullptr || a.count < 5) return 0;
  // Each argument must fit the 4-byte slot it is packed into; a longer one passed by address makes
  // the call return 0.
  for (u32 i = 0; i < 5; ++i)
    if (a.rec[i].by_addr != 0 && a.rec[i].len > 4) return 0;
  u8 args[20];
  for (u32 i = 0; i < 5; ++i) put_u32le(args + 4 * i, a.num(i));
  return op_upd_chr(a.pcb, args) ? 1 : 0;
}

}  // namespace

u32 velt::op_print_on_screen(PCB *pcb) {
  // The current invocation serves as a template, so fields not set below carry over. Setting
  // parent to this process makes the screen process its child.
  invoc v = pi_invoc;
  ut_cpy_fill(v.ap, op_screen_proc.ap, 3);
  std::memcpy(v.ver, "00", 2);
  v.type = op_screen_proc.type;
  ut_cpy_fill(v.name, op_screen_proc.name, sizeof v.name);
  v.kind = 0;
  v.surface1 = pcb->inv.surface1;
  v.surface2 = pcb->inv.surface2;
  v.parent = pcb;
  v.end_status = 0;
  pi_exec(&v);
  return v.end_status;
}

u32 velt::op_screen_report(PCB *pcb, rpt_blk *r) {
  u8 *popt = fp::field(pcb, pdf::PDF0, 0, pdf::rec_len(pdf::PDF0));
  if (popt == nullptr) return 0;
  u32 result = 0;
  if (popt[pdf::kPdfPrintOnScreen] == '1' && op_print_on_screen_point != nullptr) {
    const u32 st = op_print_on_screen_point(pcb);
    // Only 4 and 37 reach the caller; other statuses count as success. Status 4 also switches the
    // dispatch off, and the setting is copied into the report whether or not a screen process ran.
    if (st == 4 || st == 37) result = st;
    if (st == 4) popt[pdf::kPdfPrintDispatch] = '0';
  }
  r->popt[rpt_popt::kDispatch] = popt[pdf::kPdfPrintDispatch];
  return result;
}

void velt::op_register_exec() {
  op_print_on_screen_point = op_print_on_screen;
  // Both types share op_cleanup, while setup and auto_exec are registered for output processes
  // alone.
  for (u8 t : {kTypeOutput, kTypeInquiry}) {
    pi_types[t].exec = t == kTypeOutput ? op_exec : op_inquire;
    pi_types[t].cleanup = op_cleanup;
  }
  pi_types[kTypeOutput].setup = op_setup;
  pi_types[kTypeOutput].auto_exec = op_auto;
  ii_ifn_point(IFN_OP_UPD_CHR) = ifn_op_upd_chr;
}

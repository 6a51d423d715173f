// The frame processor: one call per frame of the chain, each waiting for
// the next; the chain's end writes the input process's primary record.
#include <cstring>

#include "core/mark.h"
#include "core/ut.h"
#include "fms/la.h"
#include "interp/ii_int.h"
#include "interp/ii_trace.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_types.h"

using namespace velt;

// The compiled frame's fields as the frame compile writes them.
static_assert(cfrm::kSeq == cfrm_rec::kSeq && cfrm::kImgMode == cfrm_rec::kImgMode);
static_assert(cfrm::kInput == cfrm_rec::kFlagA && cfrm::kSkip == cfrm_rec::kFlag53 && cfrm::kNext == cfrm_rec::kNext);
static_assert(cfrm::kFirstImg == cfrm_rec::kFirstImg && cfrm::kLastImg == cfrm_rec::kLastImg);
static_assert(cfrm::kFirstChld == cfrm_rec::kFirstChld && cfrm::kLastChld == cfrm_rec::kLastChld);
static_assert(cfrm::kEp == cfrm_rec::kEp && cfrm::kClass == cfrm_rec::kType);
static_assert(cfrm::kWnd + offsetof(wnd, row) == cfrm_rec::kRow && cfrm::kWnd + offsetof(wnd, cols) == cfrm_rec::kCols);
static_assert(cfrm::kWnd + offsetof(wnd, scroll) == cfrm::kScroll && cfrm::kScroll == kCfrmScroll);
static_assert(cfrm::kWnd + offsetof(wnd, frame) == cfrm::kBorder && cfrm::kWnd + offsetof(wnd, status) == 0x30);
static_assert(cfrm::kWnd + sizeof(wnd) < cfrm::kSkip);

namespace {

constexpr char kModule[] = "fp_exec";
constexpr u32 kMsgFrame = 602400;
constexpr u32 kMsgSkipped = 600400;
constexpr u32 kMsgSkippedEnd = 600500;
constexpr u8 kPhaseAdd = 1, kPhaseInquire = 3, kPhaseChange = 7;

bool has_kids(const u8 *frm) { return get_u16le(frm + cfrm::kFirstChld) != 0; }
bool has_input(const u8 *frm) { return frm[cfrm::kInput] != 0; }
bool backup_allowed(const PCB *pcb) { return pcb->inv.query_opt != 0; }

// Whether the current frame has code for the event point (its entry's page
// is not 0xFFFF): one without runs nothing through the interpreter.
bool has_code(const PCB *pcb, u16 ep) {
  const auto *frm = static_cast<const u8 *>(pcb->cur_frame.get());
  return frm != nullptr && get_u16le(frm + cfrm::kEp + 4u * (ep - 21u)) != kNoPage;
}

// A frame event point through the interpreter's frame entry. The end of
// the frame removes the run-time items its DEFINEs made, with or without
// code there.
void run_frm(PCB *pcb, u16 ep) {
  ii_call c{};
  if ((has_code(pcb, ep) && II_EXEC_FRM(pcb, ep, &c)) || ep != 25) return;
  c.pcb = pcb;
  ut_list *items = ii_itm_list(pcb);
  while (auto *i = static_cast<def_itm *>(items->first.get())) undef_itm(&c, i);
}

i32 op_img(PCB *pcb) {
  if (op_img_exec_point == nullptr) pi_fail(kModule, __LINE__, "op_img_exec() - no output image routine", 4);
  return op_img_exec_point(pcb);
}

bool is_report(u8 type) { return type == kTypeOutput || type == kTypeInquiry; }
bool is_batch(u8 type) { return type == kTypeAction || type == kTypeUpdate || type == kTypeJob || type == kTypeStatus; }

// Steps 3 to 6: one pass over the frame's event points and images.
i32 pass(PCB *pcb, frm_ent *e, u8 *frm, i32 *prev) {
  const u8 type = pcb->inv.type;
  fp::set_byte(pcb, pdf::PDF6, pdf::kPdfEntryLevel, e->entry_level);
  const u32 tr = type != kTypeMenu ? fp::trace(kTraceTime | kTracePush | 2, 0, kMsgFrame, pcb) : 0;
  const u16 first = get_u16le(frm + cfrm::kFirstImg), last = get_u16le(frm + cfrm::kLastImg);
  if (first != 0) fp::check_images(pcb, frm);
  if (first != 0)
    for (u32 i = last; i >= first; --i) pcb_images(pcb)[i].reset = 1;
  run_frm(pcb, 21);
  if (type == kTypeMenu && mp_sof_point != nullptr) mp_sof_point(pcb, e);
  if (type == kTypeInput && ip_sof_point != nullptr) ip_sof_point(pcb, e);
  if (is_report(type) && op_sof_point != nullptr) op_sof_point(pcb, e);
  i32 res = kFrNext;
  if (type == kTypeMenu || type == kTypeInput || is_report(type)) {
    if (first != 0) {
      i32 (*routine)(PCB *) = is_report(type) && frm[cfrm::kClass] != cfrm::kClassKeyEntry ? op_img : fp_img_fn;
      bool later = false;
      do {
        pcb->cur_image = nullptr;
        res = routine(pcb);
        pcb->cur_image = nullptr;
        pcb->cur_frame = frm;
        if (later) *prev = res;
        later = true;
      } while (res == kFrAgain);
    }
    pcb->inv.end_status = static_cast<u32>(res);
  }
  if (type == kTypeInput && ip_eof_point != nullptr) ip_eof_point(pcb, e);
  if (is_report(type)) {
    if (op_eof_point != nullptr) op_eof_point(pcb, e);
    if (frm[cfrm::kClass] != cfrm::kClassKeyEntry) res = kFrNext;
  }
  if (is_batch(type)) res = kFrNext;
  run_frm(pcb, 25);
  if (tr != 0) fp::trace_close(tr, pcb);
  if (res == kFrNotShown) {
    res = *prev == kFrPrev ? kFrPrev : kFrNext;
    pcb->inv.end_status = static_cast<u32>(res);
  }
  return res;
}

// The write step at the chain's end, for input processes whose module
// names a primary file. A failure always sets the error flag; its message
// joins the list when the file is open and (outside a skipped frame) the
// end status says file error.
void write_step(PCB *pcb, bool skipped, bool *err) {
  const em *m = pcb->module.get();
  if (pcb->inv.type != kTypeInput || m == nullptr || ut_is_all(m->pcf_file, ' ', sizeof m->pcf_file)) return;
  auto failed = [&] {
    const arb *a = pcb->pcf_arb.get();
    if (a != nullptr && (skipped || pcb->inv.end_status == static_cast<u32>(kFrFileErr)))
      la_add_msg(3, pcb->msg_lists[0].get(), a->status, 0);
    *err = true;
  };
  auto rewrite = [&] {
    if (pi_rewrite(pcb) != 0)
      *err = false;
    else
      failed();
  };
  switch (fp::phase(pcb)) {
    case kPhaseAdd:
      if (pi_write(pcb) != 0) {
        fp::set_byte(pcb, pdf::PDF6, pdf::kPdfInteractivePhase, kPhaseChange);
        *err = false;
      } else {
        failed();
      }
      return;
    case kPhaseChange: {
      const arb *a = pcb->pcf_arb.get();
      if (a == nullptr) {
        rewrite();
        return;
      }
      const u8 *rec = a->rec.get();
      const u8 *before = pcb->before_img.get();
      const u32 len = a->rec_len != 0 ? a->rec_len : a->max_len;
      if (rec == nullptr || before == nullptr || std::memcmp(rec, before, len) != 0) rewrite();
      return;
    }
    default:
      return;
  }
}

// A frame skipped in operational phase 2: no event points, hooks or
// images; its children, then the chain or the write step.
i32 skipped(PCB *pcb, u8 *frm) {
  const u32 tr = fp::trace(kTracePush | 2, 0, kMsgSkipped, pcb);
  if (tr != 0) fp::trace(kTracePopBefore | 2, tr, kMsgSkippedEnd, pcb);
  if (has_kids(frm)) {
    const i32 r = invoc_auto_chld(pcb);
    pcb->cur_frame = frm;
    if (r != kFrNext) return r;
  }
  if (const u32 next = get_u32le(frm + cfrm::kNext); next != 0) {
    const i32 r = fp_exec(pcb, next);
    pcb->cur_frame = frm;
    return r;
  }
  bool err = false;
  write_step(pcb, true, &err);
  return err ? kFrPrev : kFrNext;
}

// Step 8: the automatic children and the rest of the chain, then the
// write step. 22 with the error flag clear when the chain was finished;
// otherwise the result step 9 takes.
i32 chain(PCB *pcb, frm_ent *e, u8 *frm, bool *err) {
  const bool input = has_input(frm), kids = has_kids(frm);
  const u32 next = get_u32le(frm + cfrm::kNext);
  for (;;) {
    if (kids) {
      i32 r = invoc_auto_chld(pcb);
      pcb->cur_frame = frm;
      if (r == kFrFileErr && !input) r = kFrPrev;
      if (r == kFrPrev) {
        if (e->entry_level != 0) --e->entry_level;
        if (pcb->inv.type == kTypeInput && !input && ip_clr_frm_point != nullptr) ip_clr_frm_point(pcb, frm);
        return kFrPrev;
      }
      if (r != kFrNext) {
        *err = true;
        return r;
      }
    }
    if (next == 0) break;
    const i32 r = fp_exec(pcb, next);
    pcb->cur_frame = frm;
    if (r == kFrPrev && kids) continue;
    return r;
  }
  write_step(pcb, false, err);
  return kFrNext;
}

}  // namespace

i32 fp_exec(PCB *pcb, u32 ordinal) {
  frm_ent *e = fp::frame(pcb, ordinal, "fp_exec() - no frame");
  u8 *frm = e->frm.get();
  pcb->cur_frame = frm;
  pcb_show(pcb)->curs_mode = kCursNone;
  i32 prev = kFrNext;
  bool err = false;
  if (frm[cfrm::kSkip] == 1 && fp::op_phase(pcb) == 2) return skipped(pcb, frm);
  const bool input = has_input(frm);
  for (;;) {
    i32 res = pass(pcb, e, frm, &prev);
    if (res != kFrNext) return res;
    if (input) {
      const u8 ph = fp::phase(pcb);
      if (ph != kPhaseAdd && ph != kPhaseChange && ph != kPhaseInquire) return kFrNext;
    }
    res = chain(pcb, e, frm, &err);
    if (res == kFrNext && !err) return kFrNext;
    // Step 9: a back-out from the children or the later frames.
    if (res == kFrPrev && !input && (ordinal != 1 || backup_allowed(pcb))) return kFrPrev;
    prev = res;
    if (res != kFrPrev && !err) return res;
  }
}

bool is_output_frame(const PCB *pcb, const u8 *frm) {
  const u8 type = pcb->inv.type;
  return type == kTypeOutput || (type == kTypeInquiry && frm != nullptr && frm[cfrm::kClass] != cfrm::kClassKeyEntry);
}

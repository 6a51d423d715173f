// Child invocation: one child with its event points 61 and 62 and the
// mapping of its end status onto the parent, and the walk over a frame's
// automatic children that NEXT CHILD ID steers.
#include <cstddef>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ut.h"
#include "fms/la.h"
#include "interp/ii_err.h"
#include "interp/ii_trace.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_types.h"

using namespace velt;

// The compiled child's fields and its invocation's bytes this file reads.
static_assert(cchld_rec::kImgChld == 0x10 && cchld_rec::kMode == 0xa4 && cchld_rec::kEp == 0xa8);
static_assert(offsetof(invoc, chain) == 38 && offsetof(invoc, can_cancel) == 39 && offsetof(invoc, query_opt) == 41);
static_assert(offsetof(invoc, invoc_code) == 42 && offsetof(invoc, flag64) == 64);

namespace {

constexpr char kModule[] = "fp_chld";
constexpr u32 kMsgInvoked = 600600;
constexpr u32 kMsgAutoChld = 601400;
constexpr u32 kMsgAutoLeftOut = 601500;
constexpr u32 kMsgLeftOut = 601600;
constexpr u32 kMsgAbortEnds = 601700;
constexpr u32 kMsgAbortAborts = 601800;
constexpr u32 kMsgCancelled = 601900;
constexpr u32 kMsgLogout = 602000;
constexpr u32 kMsgChained = 602100;
constexpr u32 kMsgNoChild = 100830;
constexpr u32 kMsgChildFatal = 200860;
constexpr u8 kPhaseKeyEntry = 6;
constexpr u8 kChainEnds = 3;

bool is_batch(u8 type) { return type == kTypeAction || type == kTypeUpdate || type == kTypeJob || type == kTypeStatus; }

invoc *invoc_of(u8 *child) { return reinterpret_cast<invoc *>(child + cchld_rec::kInvoc); }

// A null field counts as forward, as do "+" and four blanks, so a walk without any steering goes
// to the next child. Ids are four bytes, padded with blanks.
bool is_forward(const u8 *id) { return id == nullptr || std::memcmp(id, "+   ", 4) == 0 || ut_is_all(id, ' ', 4); }
bool is_back(const u8 *id) { return id != nullptr && std::memcmp(id, "-   ", 4) == 0; }

// A child event point (61 or 62) from the compiled child's own entries.
void run_chld(PCB *pcb, const u8 *child, u16 ep) {
  ii_call c{};
  II_EXEC_CHLD(pcb, child, ep, &c);
}

// INCLUDE CHILDREN is "0": traced, "1" put back.
bool left_out(PCB *pcb, u32 serial, u32 msg) {
  u8 *inc = fp::include_children(pcb);
  // Without the field the child is kept. The trace comes before the reset so that it is handed the
  // field while it still holds "0"; the reset makes the request count once.
  if (inc == nullptr || *inc != '0') return false;
  fp::trace(kTracePopAfter | 9, serial, msg, pcb, inc);
  *inc = '1';
  return true;
}

// The message record of the status, the child's level closed, and the
// parent's scope unwound.
[[noreturn]] void leave(PCB *pcb, u32 serial, u32 msg, u32 status) {
  // Control does not come back from here, so the calls in invoc_chld's switch need no break. The
  // trace level has to be closed first, because the trace_close at the end of invoc_chld is
  // skipped.
  fp::trace(kTracePopAfter, serial, msg, pcb);
  unwind_to_frame(status);
}

// The option names no process: process type 0xFF, blank application and
// name.
bool no_process(const invoc *inv) {
  return inv->type == 0xFF && ut_is_all(inv->ap, ' ', 3) && ut_is_all(inv->name, ' ', 30);
}

// The child of a number in the child table, null when there is none.
u8 *child_at(PCB *pcb, u32 n, u32 count) {
  chld_ent *kids = pcb_children(pcb);
  // The table is used from index 1: a number of 0 or one above count gives null, as does a process
  // without a table.
  return kids != nullptr && n != 0 && n <= count ? kids[n].chld.get() : nullptr;
}

}  // namespace

void fp::zobterm_hook(PCB *pcb, invoc *h) {
  const auto *frm = static_cast<const u8 *>(pcb->cur_frame.get());
  if (com->zobterm == 0 || fp_inv == nullptr || h == nullptr || frm == nullptr || frm[cfrm::kInput] == 0 ||
      pcb->cur_image.get() == nullptr)
    return;
  u8 *db = fp::field(pcb, pdf::PDF5, pdf::kPdfProcessDatabase, 3);
  char saved[3] = {' ', ' ', ' '};
  // The process database field is lent to the hook: its three bytes are saved, replaced by the
  // hook's database for the run, and put back afterwards.
  if (db != nullptr) {
    std::memcpy(saved, db, 3);
    std::memcpy(db, fp_inv->hook_db, 3);
  }
  h->parent = pcb;
  pi_exec(h);
  if (db != nullptr) std::memcpy(db, saved, 3);
}

bool invoc_chld(PCB *pcb, u8 *child) {
  invoc *inv = invoc_of(child);
  // A nonzero image ordinal marks an option chosen on an image; 0 marks an automatic child.
  const bool option = get_u32le(child + cchld_rec::kImgSeq) != 0;
  if (option) {
    const u8 level = child[cchld_rec::kMode];
    // Level 2 at entry level 1 is refused, and so is level 1 in key entry; level 0 passes both
    // tests. Nothing has been traced or made current yet, so this return has nothing to undo.
    if (level > fp::entry_level(pcb) || (level != 0 && fp::phase(pcb) == kPhaseKeyEntry)) return false;
  }
  pcb->cur_child = child;
  const u32 tr = fp::trace(kTracePush | (option ? 4u : 5u), 0, kMsgInvoked, pcb);
  // The mode a starting child reads.
  if (u8 *dflt = pi_slot(pcb, kSlotDefaultMode, 1)) {
    *dflt = fp::byte_of(pcb, pdf::PDF6, pdf::kPdfMode);
    // 0 and 0xFF both keep the parent's mode set just above; another value replaces it.
    if (inv->flag64 != 0xFF && inv->flag64 != 0) *dflt = inv->flag64;
  }
  run_chld(pcb, child, 61);
  // Leaving a child out counts as success, so a walk goes on. Event point 62 is skipped too, and
  // left_out has already closed the trace level.
  if (left_out(pcb, tr, kMsgLeftOut)) {
    pcb->cur_child = nullptr;
    return true;
  }
  if (pcb->inv.type == kTypeInput) {
    if (ip_pre_invoc_point != nullptr && !ip_pre_invoc_point(pcb, child)) {
      fp::trace_close(tr, pcb);
      pcb->cur_child = nullptr;
      return false;
    }
    // Tested a second time because the input process's point has run since the first test and may
    // have set the field to "0".
    if (left_out(pcb, tr, kMsgLeftOut)) {
      pcb->cur_child = nullptr;
      return true;
    }
  }
  // The invocation lies inside the compiled child and is used again on the next run, so both
  // branches set the surfaces, and none remain from an earlier run.
  if (inv->kind == 0 && inv->submit == 0) {
    inv->surface1 = pcb->inv.surface1;
    inv->surface2 = pcb->inv.surface2;
  } else {
    inv->surface1 = nullptr;
    inv->surface2 = nullptr;
  }
  inv->auto_mode = 0;
  inv->parent = pcb;
  u8 *nci = fp::next_child_id(pcb);
  // Blanked so that a blank after the run means no direction was chosen. An id stored by event
  // point 61 is therefore lost, while one stored by event point 62 survives.
  if (nci != nullptr) std::memset(nci, ' ', 4);
  // This status stands when the option names no process: the rest then runs as if a child had
  // ended normally.
  u32 status = kEndEnd;
  if (!no_process(inv)) {
    // A child may run on this very PCB: its frame, image and child are made
    // current again.
    void *frm = pcb->cur_frame.get(), *img = pcb->cur_image.get();
    // 24 and 25 come back here: the switch below traces and passes them
    // on.
    pi_exec_chld(inv);
    status = inv->end_status;
    pcb->cur_frame = frm;
    pcb->cur_image = img;
    pcb->cur_child = child;
  }
  switch (status) {
    case 0:
    case 1:
    case kEndEnd:
    case kEndPrevious:
    case kEndChained:
    case kEndRefused:
      break;
    case 3:
      // A parent of kind 0 passes the cancel on as its own status 3; a parent of another kind ends
      // normally.
      leave(pcb, tr, kMsgCancelled, pcb->inv.kind == 0 ? 3 : kEndEnd);
    case kEndLogout:
    case kEndLogoutExit:
      leave(pcb, tr, kMsgLogout, status);
    case kEndAbort:
      // The child's abort option decides: with 0 or 1 the parent goes on, with 2 it ends normally,
      // with 3 it aborts as well.
      switch (inv->can_cancel) {
        case 0:
        case 1:
          break;
        case 2:
          leave(pcb, tr, kMsgAbortEnds, kEndEnd);
        case 3:
          leave(pcb, tr, kMsgAbortAborts, kEndAbort);
        default:
          sys_err(kModule, __LINE__, "fp, invoc_chld entered default in switch");
      }
      break;
    case kEndFatal:
      // The result can be ignored: the status is known to be fatal, so the call either unwinds the
      // parent or returns with a message added.
      was_chld_corrupt(inv, pcb);
      break;
    default:
      // A status without a case of its own is taken as a message number: 200450 puts that message
      // on the parent's list, and the parent goes on.
      la_add_msg(3, pcb->msg_lists[0].get(), status, 0);
  }
  nci = fp::next_child_id(pcb);
  // Filled in before event point 62, so that the event point sees the default direction and can
  // overrule it. A child that ended with 5 gives "-", one that ended with 0 gives "+".
  if (nci != nullptr && ut_is_all(nci, ' ', 4)) std::memcpy(nci, status == kEndPrevious ? "-   " : "+   ", 4);
  if (pcb->inv.type == kTypeInput && ip_post_invoc_point != nullptr) ip_post_invoc_point(pcb, child);
  if (is_batch(pcb->inv.type) && ap_post_invoc_point != nullptr) ap_post_invoc_point(pcb, child);
  if (fp_inv != nullptr) fp::zobterm_hook(pcb, &fp_inv->after);
  run_chld(pcb, child, 62);
  // Tested last, so the hooks and event point 62 have run before the parent is ended.
  if (inv->chain == kChainEnds) leave(pcb, tr, kMsgChained, kEndEnd);
  pcb->cur_child = nullptr;
  fp::trace_close(tr, pcb);
  return true;
}

i32 invoc_auto_chld(PCB *pcb) {
  const em *m = pcb->module.get();
  auto *frm = static_cast<u8 *>(pcb->cur_frame.get());
  const u32 fno = get_u32le(frm + cfrm::kSeq);
  const u32 frames = fp::frame_count(pcb);
  // Each frame beyond the module's own count has one child, placed after the module's children.
  // With 3 frames and 4 children in the module and 5 frames in all, count is 6 and frame 5 runs
  // child 4 + 5 - 3 = 6.
  const u32 count = m->chld_cnt + (frames > m->frm_cnt ? frames - m->frm_cnt : 0u);
  const u8 type = pcb->inv.type;
  if ((type == kTypeOutput || type == kTypeInquiry) && fno > m->frm_cnt) {
    const u32 n = m->chld_cnt + fno - m->frm_cnt;
    u8 *child = child_at(pcb, n, count);
    if (child == nullptr) fp::damaged(pcb, "invoc_auto_chld() - no child", n);
    invoc_chld(pcb, child);
    return kFrNext;
  }
  const u32 tr = fp::trace(kTracePush | 2, 0, kMsgAutoChld, pcb);
  ii_call c{};
  II_EXEC_PROC(pcb, 11, &c);
  const u32 first = get_u16le(frm + cfrm::kFirstChld), last = get_u16le(frm + cfrm::kLastChld);
  const u8 *nci = fp::next_child_id(pcb);
  // The position starts one step outside the range because the loop moves before it runs a child.
  // For children 3 to 5, forward starts at 2 and back at 6. With a child id the start does not
  // matter, as the search sets the position.
  u32 pos = is_forward(nci) ? first - 1 : is_back(nci) ? last + 1 : 0;
  for (;;) {
    // Reached before the first child and again after each one, so a "0" set in event point 62
    // stops the walk here. NEXT CHILD ID then chooses between backing out and finishing the frame.
    if (left_out(pcb, tr, kMsgAutoLeftOut)) return is_back(fp::next_child_id(pcb)) ? kFrPrev : kFrNext;
    nci = fp::next_child_id(pcb);
    if (is_forward(nci)) {
      if (pos >= last) {
        fp::trace_close(tr, pcb);
        return kFrNext;
      }
      ++pos;
    } else if (is_back(nci)) {
      if (pos <= first) {
        fp::trace_close(tr, pcb);
        return kFrPrev;
      }
      --pos;
    } else {
      fp::trace(9, 0, 0, pcb, nci);
      pos = 0;
      // The search covers the whole table and accepts an automatic child of this frame with the
      // same four-byte code. The walk continues from there: a jump from the first child to the
      // third does not return to the second.
      for (u32 n = 1; n <= count && pos == 0; ++n) {
        const u8 *k = child_at(pcb, n, count);
        if (k != nullptr && get_u32le(k + cchld_rec::kFrmSeq) == fno && get_u32le(k + cchld_rec::kImgSeq) == 0 &&
            std::memcmp(k + cchld_rec::kCode, nci, 4) == 0)
          pos = n;
      }
      if (pos == 0) dsgn_err(pcb, kMsgNoChild);
    }
    u8 *child = child_at(pcb, pos, count);
    if (child == nullptr) dsgn_err(pcb, kMsgNoChild);
    const bool ran = invoc_chld(pcb, child);
    // The hooks and event point 62 run after invoc_chld has restored the frame, so it is made
    // current once more for the next turn.
    pcb->cur_frame = frm;
    if (!ran) break;
  }
  fp::trace_close(tr, pcb);
  // Reached when a child was refused: the parent's own end status is returned in place of a frame
  // result.
  return static_cast<i32>(pcb->inv.end_status);
}

bool was_chld_corrupt(invoc *inv, PCB *pcb) {
  if (inv->end_status != kEndFatal) return false;
  const u8 type = pcb->inv.type;
  // Menu, input and inquiry parents survive a child's fatal end; other types are unwound with the
  // same status.
  if (type != kTypeMenu && type != kTypeInput && type != kTypeInquiry) unwind_to_frame(kEndFatal);
  la_add_msg(3, pcb->msg_lists[0].get(), kMsgChildFatal, 0);
  ss_reset_sig_handler();
  return true;
}

void dsgn_err(PCB *pcb, u32 msg) {
  struct rec_buf {
    u8 *p = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kErrRecLen));
    rec_buf() = default;
    rec_buf(const rec_buf &) = delete;
    rec_buf &operator=(const rec_buf &) = delete;
    ~rec_buf() { mm_free(p); }
  } b;
  u8 *rec = b.p;
  std::memset(rec, ' ', kErrRecLen);
  std::memcpy(rec + kDsgnErrAp, pcb->inv.ap, 3);
  std::memcpy(rec + kDsgnErrName, pcb->inv.name, 30);
  rec[kErrRecKind] = pcb->inv.type;
  // The text is written straight into the record, limited to its text field; the blanks set above
  // remain behind a shorter text.
  len_str out{static_cast<u16>(kErrRecTextMax), 0, reinterpret_cast<char *>(rec + kErrRecText)};
  i32 cls = 0;
  la_xlate(msg, &out, &cls);
  rec[kDsgnErrClass] = static_cast<u8>(cls);
  // The display is called on the parent's PCB, while the record names the failing process. With no
  // display set, the process still ends with the abort status.
  if (rt_err_point != nullptr) rt_err_point(pcb->inv.parent.get(), rec, kErrRecLen);
  pcb->inv.end_status = kEndAbort;
  unwind_to_frame(kEndAbort);
}

// Image execution: one image of the current frame of an interactive
// process chosen and placed in its window, its event points run around
// the show, the entered fields checked, the messages kept or cleared, and
// the key turned into a frame result or acted on.
#include "proctypes/im_exec.h"

#include <algorithm>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss.h"
#include "dict/pdf.h"
#include "fms/la.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_trace.h"
#include "process/pc_int.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/im.h"
#include "runtime/pi_types.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

using namespace velt;

namespace {

constexpr const char *kModule = "FP";
// Written before each wait for a key, so that a key left from an earlier pass is not read again.
// It lies above 0x100, so dispatch cannot take it for a child's selection character.
constexpr u16 kNoOption = 0xFFFF;
constexpr u8 kPhaseAdd = 1, kPhaseDelete = 2, kPhaseInquire = 3, kPhaseScroll = 5, kPhaseKey = 6, kPhaseChange = 7;
constexpr u8 kModeAdd = 1, kModeDelete = 2, kModeChange = 4;
constexpr u32 kMsgDeletePrompt = 300650, kMsgKeyPrompt = 300700;
constexpr u32 kMsgShown = 600700, kMsgEntered = 600800, kMsgSkipped = 600900, kMsgNoInput = 601000;
constexpr u32 kMsgScrollShown = 601100;
constexpr u32 kMsgLevel = 601200;
constexpr u32 kScrollCleared = 0x1245;
constexpr u32 kScrollMark = 0x0c;
constexpr u16 kEpSelect = 22, kEpDisplay = 23, kEpSetExtended = 11;
constexpr u16 kEpPreVerify = 41, kEpPreDisplay = 42, kEpVerify = 44;

// The state of one call.
struct run {
  PCB *pcb;
  u8 *frm;
  u8 *img = nullptr;
  // The entry's holder is the window itself for a menu or key-entry frame, and whatever
  // ip_attach_point returned otherwise. im_ent_window turns either into a window.
  img_ent *e = nullptr;
  // Its img field is the sequence number of the image whose fixed window this frame holds, 0 when
  // it holds none.
  frm_ent *fe = nullptr;
  reg *w = nullptr;
  ref32<arb> cur0 = nullptr, prev0 = nullptr;  // the lists the call began with
  arb *to_show = nullptr;                      // the list a validation examined, shown next
  bool redisplay = false;
  // Set when a validation found something to correct. The next ENTER then validates again even if
  // no field was changed, so an error cannot be passed by pressing ENTER twice.
  bool revalidate = false;
  u32 trace = 0;
};

u8 *pdf_at(PCB *pcb, pdf::rec r, u16 off, u16 width) { return fp::field(pcb, r, off, width); }
u8 pdf_byte(PCB *pcb, pdf::rec r, u16 off) { return fp::byte_of(pcb, r, off); }

bool menu(const run &r) { return r.pcb->inv.type == kTypeMenu; }
bool key_frame(const run &r) { return r.frm[cfrm::kClass] == cfrm::kClassKeyEntry; }
bool input_frame(const run &r) { return r.frm[cfrm::kInput] != 0; }
// The number of the image's first item, 0 when it has none. Loops over the items must test for 0
// first: an unsigned count down to 0 would not end.
u16 items_of(const u8 *img) { return get_u16le(img + cimg_rec::kFirstItm); }
u8 hi_level(const run &r) { return r.img[cimg_rec::kHiMode]; }

void set_text(PCB *pcb, pdf::rec rec, u16 off, const char *text, u16 width) {
  if (u8 *p = pdf_at(pcb, rec, off, width)) ut_cpy_fill(p, text, width);
}

void close_trace(run &r) {
  if (r.trace != 0) fp::trace_close(r.trace, r.pcb);
  r.trace = 0;
}

// A step that ends the image: its record closes the nested entry, when
// one is open (a menu has none).
i32 leave_step(run &r, u32 msg, i32 result) {
  fp::trace(r.trace != 0 ? kTracePopAfter : 0, r.trace, msg, r.pcb);
  r.trace = 0;
  return result;
}

// A predefined field the routine set or chose, as a field change.
void trace_field(PCB *pcb, pdf::rec rec, u16 off, u16 width, u32 msg = 0) {
  if (const u8 *f = pdf_at(pcb, rec, off, width)) fp::trace(9, 0, msg, pcb, f);
}

i32 leave(run &r, i32 result) {
  close_trace(r);
  return result;
}

// The window the image-table entry holds now.
reg *window(run &r) {
  r.w = im_ent_window(r.pcb, r.e);
  return r.w;
}

// A failed detach is reported, but the entry is cleared all the same, so the next place_fixed
// attaches afresh. r.w is left as it was; the callers either leave the image or go on to attach
// another window.
void detach(run &r, img_ent *e, const char *what) {
  if (reg *w = im_ent_window(r.pcb, e); w != nullptr && !wm_detach(w, 1)) sys_err(kModule, __LINE__, "%s", what);
  e->holder = nullptr;
  r.fe->img = 0;
}

// B1: the image's window attached, or the one still attached reattached;
// false when there is none.
bool place_fixed(run &r) {
  PCB *pcb = r.pcb;
  const u16 seq = static_cast<u16>(get_u32le(r.img + cimg_rec::kSeq));
  // A frame holds one fixed window at a time. If image 2 is attached and image 3 is chosen, 2 is
  // detached first; that sets fe->img to 0, so the test below goes straight to the attach.
  if (r.fe->img != 0 && r.fe->img != seq) {
    img_ent *other = &pcb_images(pcb)[r.fe->img];
    detach(r, other, "exec_img() - wm_detach failed");
  }
  show_blk *sb = pcb_show(pcb);
  // window() also sets r.w, which the reattach further down relies on. It is called here only when
  // the frame already holds this image, and a null answer means the window has gone and must be
  // attached again.
  if (r.fe->img == 0 || window(r) == nullptr) {
    // Set before the attach, so both failure paths below have to put it back to 0. Otherwise the
    // frame would claim a window it does not have.
    r.fe->img = seq;
    wnd d;
    std::memcpy(&d, r.img + cimg_rec::kWnd, sizeof d);
    if (menu(r) || key_frame(r)) {
      reg *w = WM__ATTACH(&d, sb->log.get(), com->mark_scope);
      if (w == nullptr) {
        checkstat(d.status, "exec_img() - wm_attach failed", kModule, __LINE__);
        r.fe->img = 0;
        return false;
      }
      r.e->holder = w;
    } else {
      void *h = ip_attach_point != nullptr
                    ? ip_attach_point(pcb, &d, r.e->holder.get(), get_u32le(r.frm + cfrm::kSeq), seq)
                    : nullptr;
      if (h == nullptr) {
        // The input process's cache reported its own failure.
        if (ip_attach_point == nullptr)
          checkstat(d.status != 0 ? d.status : kWmNoRegion, "exec_img() - wm_attach failed", kModule, __LINE__);
        r.fe->img = 0;
        return false;
      }
      r.e->holder = h;
    }
    r.redisplay = false;
    return window(r) != nullptr;
  }
  srf *s = r.img[kCimgSurface] == '1' ? sb->phy.get() : sb->log.get();
  const ut_point at{static_cast<i32>(get_u32le(r.img + cimg_rec::kRow)),
                    static_cast<i32>(get_u32le(r.img + cimg_rec::kCol))};
  if (!wm_reattach(r.w, s, at)) checkstat(r.w->status, "wm_reattach failed", kModule, __LINE__);
  wm_actv(r.w);
  r.redisplay = true;
  return true;
}

// B2: the scrolling window of an input frame.
bool place_scroll(run &r) {
  r.w = frm_ent_window(r.fe);
  if (r.w == nullptr) return false;
  iscroll *sc = pcb_scroll(r.pcb);
  // With cur_row 3, region 3 is deleted and reg_no becomes 2, the region the new image goes after,
  // so the image takes the old one's place. place() stores the resulting region in cur_row for the
  // next call.
  if (sc != nullptr && sc->cur_row != 0) {
    r.w->reg_no = sc->cur_row;
    wm_del_reg(r.w, 0);
    r.w->reg_no = static_cast<u16>(sc->cur_row - 1);
  } else if (sc != nullptr) {
    // Row 0: the image goes after the last one.
    r.w->reg_no = r.w->reg_cnt;
  }
  r.w->txt_rows = static_cast<i32>(get_u32le(r.img + cimg_rec::kRows));
  const bool filling = im_phase(r.pcb) == kPhaseScroll;
  // During a fill, the text rows are kept only for the first region of an empty window or for the
  // region draw_row names. reg_no already holds the insertion position here, so this test must
  // stay after the block that sets it.
  if (filling && r.w->reg_cnt != 0 && (sc == nullptr || sc->draw_row == 0 || sc->draw_row != r.w->reg_no))
    r.w->txt_rows = 0;
  // The current record's image must show whole: written past the last
  // row on view, it scrolls the window up to it. The images of a fill may
  // lie beyond the rows on view.
  r.w->min_rows =
      filling ? 0 : static_cast<u16>(std::max<i32>(r.w->txt_rows != 0 ? r.w->txt_rows : r.w->d.reg_rows, 1));
  wm_actv(r.w);
  return true;
}

// B: the image placed and written into its window. Only input processes
// have a scroll block: a menu's or a key-entry frame's image is placed as
// a fixed one.
bool place(run &r) {
  PCB *pcb = r.pcb;
  const bool scrolls = r.frm[cfrm::kScroll] != 0 && !menu(r) && !key_frame(r);
  if (!(scrolls ? place_scroll(r) : place_fixed(r))) return false;
  pcb->cur_image = r.img;
  // The entry can ask for its item signals to be reset before the items are prepared. The request
  // is cleared once served, while the reset after the write is done each time.
  if (r.e->reset != 0) {
    reset_itm_sig(pcb, r.img);
    r.e->reset = 0;
  }
  if (items_of(r.img) != 0) prep_itm(pcb, r.img);
  upd_scr(pcb, r.w, r.redisplay);
  reset_itm_sig(pcb, r.img);
  if (scrolls && im_phase(pcb) != kPhaseScroll) {
    if (iscroll *sc = pcb_scroll(pcb)) sc->cur_row = r.w->reg_no;
  }
  return true;
}

// After a child or a dialog: this frame and image current again, the
// window taken from the image-table entry again, the image placed anew
// when its window is gone.
void back_from_child(run &r) {
  PCB *pcb = r.pcb;
  pcb->cur_frame = r.frm;
  pcb->cur_image = r.img;
  const u16 seq = static_cast<u16>(get_u32le(r.img + cimg_rec::kSeq));
  // Clearing both img and holder makes place_fixed take its attach path instead of looking up a
  // window that has gone. place() may fail, which is why r.w is tested before it is activated.
  if (r.fe->img != seq || window(r) == nullptr) {
    r.fe->img = 0;
    r.e->holder = nullptr;
    place(r);
  }
  if (r.w != nullptr) wm_actv(r.w);
}

// Appends the messages of one list to another. A null list or an empty source counts as success;
// false means the source could not be started. A failed write is reported and the copy goes on.
bool list_copy(arb *from, arb *to) {
  if (from == nullptr || to == nullptr) return true;
  u8 *const was = from->rec.get();
  const u16 was_max = from->max_len;
  from->key_num = 0;
  from->key_end = nullptr;
  from->options = kAoFirst;
  if (!fm_start(from)) {
    from->rec = was;
    if (from->status == kFsEof || from->status == kFsNotFound) return true;
    checkstat(from->status, "can't start msg_cur", kModule, __LINE__);
    return false;
  }
  // The target's record pointer is aimed at each message in turn, so no buffer is needed between
  // read and write. Pointer and length must be restored afterwards, or the target would keep
  // pointing into the source's last record.
  u8 *const to_was = to->rec.get();
  const u16 to_len = to->rec_len;
  while (u8 *m = fm_rdnxt_fast(from, 0)) {
    to->rec = m;
    // A message is an 8-byte head plus the text, whose length stands at offset 6: a text of 20
    // bytes makes a record of 28.
    to->rec_len = static_cast<u16>(8 + get_u16le(m + 6));
    to->options = 0;
    if (!fm_write(to)) checkstat(to->status, "can't add msg_prev", kModule, __LINE__);
  }
  to->rec = to_was;
  to->rec_len = to_len;
  from->rec = was;
  from->max_len = was_max;
  return true;
}

void empty(arb *a, const char *what) {
  // Deleting from a list that is already empty ends in one of these two statuses, which is not a
  // failure.
  if (a != nullptr && !fm_del_all(a) && a->status != kFsEof && a->status != kFsNotFound)
    checkstat(a->status, what, kModule, __LINE__);
}

// D7: the display of phase 5.
i32 scroll_display(run &r) {
  PCB *pcb = r.pcb;
  chr c{};
  // One update covers the whole image, rows by width, in the current region. The same block is
  // then cut to one cell, so the mark lands at row 1, column 1.
  c.region = r.w->reg_no;
  c.row = 1;
  c.col = 1;
  c.rows = static_cast<i32>(get_u32le(r.img + cimg_rec::kRows));
  c.cols = static_cast<i32>(get_u32le(r.img + cimg_rec::kWidth));
  c.attr = 0;
  if (!wm_upd_chr(r.w, &c, kScrollCleared)) sys_err(kModule, __LINE__, "exec_img() - wm_upd_chr failed");
  c.rows = c.cols = 1;
  c.attr = kScrollMark;
  if (!wm_upd_chr(r.w, &c, kScrollMark)) sys_err(kModule, __LINE__, "exec_img() - wm_upd_chr failed");
  if (pdf_byte(pcb, pdf::PDF7, pdf::kPdfBufferScrollingImg) == '1') {
    // A fill does not wait for a key here, so a break is looked for before the show. It needs the
    // same two permissions as the cancel key in dispatch and unwinds with the same status, 4.
    if ((dbg_ctl_word & kDbgCtlBreak) != 0 && pdf_byte(pcb, pdf::PDF2, pdf::kPdfCancelOk) == '1' &&
        pcb->inv.can_cancel != 0)
      unwind_to_frame(4);
    show_scr(pcb, r.e, 0, nullptr);
  }
  pcb->msg_lists[0] = r.cur0;
  pcb->msg_lists[1] = r.prev0;
  empty(r.cur0.get(), "can't clear cur msg");
  empty(r.prev0.get(), "can't clear prv msg");
  return leave_step(r, kMsgScrollShown, 23);
}

// E: validation of the entered fields. True when the cycle starts again.
bool validate(run &r, bool *keep) {
  // Returns true to show the image again and wait for another key, false to let the key through to
  // dispatch. keep is set when the messages must outlive this image pass.
  PCB *pcb = r.pcb;
  const u16 first = items_of(r.img), last = get_u16le(r.img + cimg_rec::kLastItm);
  bool changed = false;
  for (u32 n = last; first != 0 && n >= first; --n) {
    itm_state *s = im_state(pcb, n);
    u8 *it = s != nullptr ? s->itm.get() : nullptr;
    if (it == nullptr || s->chg_sig == 0) continue;
    changed = true;
    if (it[im_itm::kRedspl] != 0) {
      pcb_img_changed(pcb) = 1;
      it[im_itm::kForce] = 1;
      if (r.w != nullptr) wm_upd_itm(r.w, reinterpret_cast<itm *>(it), 0, 0, 0);
    }
  }
  // With no changed field and no earlier error there is nothing to check. keep stays false, so the
  // caller clears the messages.
  if (!changed && !r.revalidate) return false;
  r.revalidate = false;
  *keep = false;
  bool stay = false, lookups = false;
  const bool edit_err = !strong_edit(pcb);
  if (edit_err) stay = true;
  if (!edit_err && fp_dlu_exec_point != nullptr) lookups = fp_dlu_exec_point(pcb, 0);
  // The signals are cleared after the field check and lookups but before the event points, so a
  // change the event code marks is still there at the next ENTER.
  for (u32 n = first; first != 0 && n <= last; ++n) {
    if (itm_state *s = im_state(pcb, n)) s->dspl_sig = s->chg_sig = 0;
  }
  if (!edit_err) {
    // Verify runs before pre-verify, and an error in the first does not stop the second, so the
    // user sees the messages of both. Neither runs over fields that failed their own check.
    for (u16 ep : {kEpVerify, kEpPreVerify}) {
      ii_call c{};
      if (II_EXEC_IMG(pcb, ep, &c) && c.errs != 0) stay = true;
    }
  }
  // Taken before new_msg, which gets the addresses of both list pointers and may exchange them.
  r.to_show = pcb->msg_lists[0].get();
  u16 cls = 0;
  const u8 phase = im_phase(pcb), level = im_entry_level(pcb);
  // An add that has not reached the image's highest level, such as level 1 of 2. Messages of class
  // 0 or 1 then do not hold the user back: they are kept for the next level's show.
  const bool partial = phase == kPhaseAdd && level != hi_level(r);
  if (new_msg(&pcb->msg_lists[0], &pcb->msg_lists[1], &cls)) {
    if ((cls == 0 || cls == 1) && partial)
      *keep = true;
    else
      stay = true;
  }
  if (stay) r.revalidate = true;
  // Lookups or event code may have changed what the user sees, so the image is shown again even
  // without errors. revalidate is then false, and a second ENTER with nothing changed goes
  // through.
  if ((lookups || pcb_img_changed(pcb) != 0) && !partial) {
    show_blk *sb = pcb_show(pcb);
    sb->mode = ' ';
    if (wm_show(sb, nullptr)) return true;
  }
  return r.revalidate;
}

// G1: ENTER.
i32 enter(run &r) {
  PCB *pcb = r.pcb;
  set_text(pcb, pdf::PDF4, pdf::kPdfNextChildId, "+", 4);
  if (r.w != nullptr && !wm_deactv(r.w)) sys_err(kModule, __LINE__, "exec_img() - wm_deactv failed");
  const u8 phase = im_phase(pcb), level = im_entry_level(pcb);
  // At level 1 of 2 the level becomes 2 and the frame runs again. The steps below are reached in
  // an add only once the last level has been entered, or when the level is 0.
  if (phase == kPhaseAdd && level > 0 && level < hi_level(r)) {
    fp::set_byte(pcb, pdf::PDF6, pdf::kPdfEntryLevel, static_cast<u8>(level + 1));
    trace_field(pcb, pdf::PDF6, pdf::kPdfEntryLevel, 1, kMsgLevel);
    return leave(r, kFrAgain);
  }
  if (pdf_byte(pcb, pdf::PDF6, pdf::kPdfMode) == kModeAdd) {
    const u16 first = items_of(r.img), last = get_u16le(r.img + cimg_rec::kLastItm);
    for (u32 n = last; first != 0 && n >= first; --n) {
      itm_state *s = im_state(pcb, n);
      u8 *it = s != nullptr ? s->itm.get() : nullptr;
      if (it == nullptr || s->dup == 0) continue;
      u8 *v = im_field_value(it), *saved = im_saved_value(it);
      // Saves the value of items marked for duplication. Field and saved value can be the same
      // storage, in which case there is nothing to copy.
      if (v != nullptr && saved != nullptr && v != saved)
        std::memmove(saved, v, reinterpret_cast<itm *>(it)->cnv.int_len);
    }
  }
  if (menu(r)) {
    fp::set_byte(pcb, pdf::PDF6, pdf::kPdfEntryLevel, 0);
    trace_field(pcb, pdf::PDF6, pdf::kPdfEntryLevel, 1);
    r.fe->entry_level = 0;
    return leave(r, kFrAgain);
  }
  if (r.frm[cfrm::kImgMode] == 3 && phase != kPhaseDelete && phase != kPhaseKey) return leave(r, kFrAgain);
  const u8 kind = r.img[cimg_rec::kMode];
  // Images of these two kinds give up their window on ENTER. Others stay attached, and place_fixed
  // reattaches them when the frame comes back to them.
  if (kind == 2 || kind == 3) detach(r, r.e, "wm_detach failed");
  return leave(r, kFrNext);
}

// Does not return. The unwind passes over leave(), so the window, the input process's end hook and
// the open trace entry must be dealt with first.
[[noreturn]] void end_with(run &r, u32 status) {
  PCB *pcb = r.pcb;
  if (r.w != nullptr && !wm_deactv(r.w)) sys_err(kModule, __LINE__, "exec_img() - wm_deactv failed");
  if (pcb->inv.type == kTypeInput && pcb->mlog_owner.get() == pcb && ip_mod_end_point != nullptr) ip_mod_end_point(pcb);
  close_trace(r);
  unwind_to_frame(status);
}

// G: the key. A result, or -1 to show the image again.
i32 dispatch(run &r, u16 key) {
  PCB *pcb = r.pcb;
  if (key < 0x100) {
    arb *cchld = pcb->module.get()->sub[kEmCchld].get();
    u8 proto[cchld_rec::kLen] = {};
    // The child is looked up by image sequence and typed character. If none matches, the key is
    // ignored and the image shown again.
    std::memcpy(proto + cchld_rec::kImgSeq, r.img + cimg_rec::kSeq, 4);
    proto[cchld_rec::kImgChld] = static_cast<u8>(key);
    u8 *child = cchld != nullptr ? pc_read_at(cchld, 2, proto) : nullptr;
    if (child == nullptr) return -1;
    if (r.w != nullptr) wm_deactv(r.w);
    ii_call c{};
    II_EXEC_PROC(pcb, kEpSetExtended, &c);
    invoc_chld(pcb, child);
    back_from_child(r);
    set_curs_pos(kCursPhy, ut_point{0, 0}, pcb);
    return -1;
  }
  switch (key) {
    case kKeyEnter:
      return enter(r);
    case kKeyPrevImage:
      // The first frame has no previous image to go to, so without a query option the key is
      // ignored.
      if (get_u32le(r.frm + cfrm::kSeq) == 1 && pcb->inv.query_opt == 0) return -1;
      detach(r, r.e, "exec_img() - wm_detach failed");
      set_text(pcb, pdf::PDF4, pdf::kPdfNextChildId, "-", 4);
      return leave(r, kFrPrev);
    case kKeyNextRecord:
      return leave(r, 23);
    case kKeyAddMode:
    case kKeyDeleteMode:
    case kKeyInquireMode:
    case kKeyChangeMode:
      // Maps the four mode keys to results 27 to 30, which needs their key codes to be consecutive
      // and in this order.
      return leave(r, 27 + (key - kKeyAddMode));
    case kKeyAckDel:
      return leave(r, 31);
    case kKeyEnd:
      end_with(r, 2);
    case ::kKeyCancel:
      if (pdf_byte(pcb, pdf::PDF2, pdf::kPdfCancelOk) != '1' || pcb->inv.can_cancel == 0) return -1;
      end_with(r, 4);
    case kKeySelect:
    case kKeySetAttribs:
    case kKeyHelpItem:
    case kKeyHelpOpt:
    case kKeyScan:
    case kKeyDirect1:
    case kKeyDirect2: {
      // Without a service hook the result is 0, and the image is simply shown again.
      const i32 res = fp_key_svc_point != nullptr ? fp_key_svc_point(pcb, key) : 0;
      if (key == kKeyScan && res != 0) {
        // A scan that picked a record has put the image's window away.
        pcb->cur_frame = r.frm;
        pcb->cur_image = r.img;
        return leave(r, res);
      }
      back_from_child(r);
      return res != 0 ? leave(r, res) : -1;
    }
    default:
      if (key >= kKeyScrollFirst && key <= kKeyScrollDown) return leave(r, 33);
      sys_err(kModule, __LINE__, "exec_img() - option not yet implemented");
      return -1;
  }
}

}  // namespace

// Returns a frame result, unless an end or cancel key unwinds past the caller. Each pass of the
// loop prepares, shows, reads a key, validates and dispatches; a dispatch result of -1 starts
// another pass.
i32 exec_img(PCB *pcb) {
  run r{.pcb = pcb, .frm = static_cast<u8 *>(pcb->cur_frame.get())};
  if (r.frm == nullptr) return kFrNotShown;
  // A.
  im_set_option(pcb, kNoOption);
  set_text(pcb, pdf::PDF6, pdf::kPdfKeymapName, im_entry_level(pcb) != 0 ? "DATA ENTRY" : "MENU ENTRY", 10);
  ii_call c{};
  II_EXEC_FRM(pcb, kEpSelect, &c);
  // Kept because the number may differ once fp_get_cimg has chosen the image; a second trace
  // record is written below only if it does.
  const u8 alt = pdf_byte(pcb, pdf::PDF4, pdf::kPdfAlternateImageNumber);
  trace_field(pcb, pdf::PDF4, pdf::kPdfAlternateImageNumber, 1);
  fp::trace(2, 0, kMsgShown, pcb);
  if (alt == 0 && r.frm[cfrm::kImgMode] != 1) return kFrNotShown;
  r.img = fp_get_cimg(pcb);
  if (r.img == nullptr) return kFrNotShown;
  r.e = &pcb_images(pcb)[get_u32le(r.img + cimg_rec::kSeq)];
  r.fe = fp::frame(pcb, get_u32le(r.frm + cfrm::kSeq), "exec_img");
  if (r.img[kCimgSkip] != 0 && im_op_phase(pcb) == 2) {
    r.trace = fp::trace(kTracePush | 3, 0, kMsgEntered, pcb);
    return leave_step(r, kMsgSkipped, kFrNotShown);
  }
  if (!menu(r)) {
    if (pdf_byte(pcb, pdf::PDF4, pdf::kPdfAlternateImageNumber) != alt)
      trace_field(pcb, pdf::PDF4, pdf::kPdfAlternateImageNumber, 1);
    r.trace = fp::trace(kTracePush | 3, 0, kMsgEntered, pcb);
  }
  // B.
  if (!place(r)) return leave(r, kFrNotShown);
  // C.
  r.cur0 = pcb->msg_lists[0];
  r.prev0 = pcb->msg_lists[1];
  // What the last image kept for this one (a warning of its Verify) waits
  // in the previous list: it joins the current list, so that the first show
  // has it; the copy below marks it shown, and the first rotation keeps it
  // as shown for one more show only.
  if (list_copy(r.prev0.get(), r.cur0.get())) empty(r.prev0.get(), "can't clear prv msg");
  list_copy(r.cur0.get(), r.prev0.get());
  bool first = true;
  for (;;) {
    // D.
    const u8 phase = im_phase(pcb);
    if (input_frame(r) && phase == kPhaseDelete) im_add_keys_msg(pcb, kMsgDeletePrompt, kKeyAckDel);
    const u8 mode = pdf_byte(pcb, pdf::PDF6, pdf::kPdfMode);
    if (input_frame(r) && phase == kPhaseInquire && (mode == kModeDelete || mode == kModeChange))
      im_add_keys_msg(pcb, kMsgKeyPrompt, kKeyEnter);
    if (fp_dlu_exec_point != nullptr) fp_dlu_exec_point(pcb, 1);
    if (first) {
      if (phase != kPhaseAdd && phase != kPhaseKey) II_EXEC_IMG(pcb, kEpPreVerify, &c);
      // The terminal emulator's start-of-image hook.
      if (fp_inv != nullptr && phase != kPhaseScroll) fp::zobterm_hook(pcb, &fp_inv->soi);
      II_EXEC_IMG(pcb, kEpPreDisplay, &c);
      II_EXEC_FRM(pcb, kEpDisplay, &c);
    } else {
      im_set_option(pcb, kNoOption);
    }
    if (items_of(r.img) != 0) dspl_itm(pcb, r.img);
    if (!input_frame(r)) {
      pcb_show(pcb)->curs_mode = kCursNone;
      return leave_step(r, kMsgNoInput, kFrNext);
    }
    if (phase == kPhaseScroll) return scroll_display(r);
    // After a validation the messages examined may be in either list of the pair, so the list
    // saved by validate is shown instead of the one the call began with.
    arb *caller = r.to_show != nullptr ? r.to_show : r.cur0.get();
    show_scr(pcb, r.e, 1, caller);
    // Noted right after the show and put back before dispatch, since the steps between may move
    // the window to another region.
    const u16 region = r.w != nullptr ? r.w->reg_no : 0;
    if (first) {
      new_msg(&pcb->msg_lists[0], &pcb->msg_lists[1], nullptr);
      first = false;
    }
    const u8 level = im_entry_level(pcb);
    r.fe->entry_level = static_cast<u8>(level + 1);
    const u16 key = im_option(pcb);
    // E.
    bool keep = false;
    if (items_of(r.img) != 0 && level > 0 && (key == kKeyEnter || key < 0x100) &&
        (phase == kPhaseAdd || phase == kPhaseChange || key_frame(r))) {
      if (validate(r, &keep)) continue;
    }
    // F.
    if (!keep) {
      empty(pcb->msg_lists[1].get(), "can't clear prev. msg");
      empty(pcb->msg_lists[0].get(), "can't clear cur. msg");
      // The lists may have changed places during the loop. Putting back the pair the call began
      // with leaves the process's pointers as the caller had them.
      pcb->msg_lists[0] = r.cur0;
      pcb->msg_lists[1] = r.prev0;
    } else {
      // The current list holds the kept messages and may be either one of the pair, so the
      // previous list is set to the other.
      pcb->msg_lists[1] = pcb->msg_lists[0] == r.cur0 ? r.prev0 : r.cur0;
    }
    r.to_show = nullptr;
    if (r.w != nullptr) r.w->reg_no = region;
    // G.
    const i32 res = dispatch(r, key);
    if (res >= 0) return res;
  }
}

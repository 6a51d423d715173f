// The cursor and the show of an image: the cursor request of the next
// show, the item the cursor is on, and the show that repeats until the
// post-display event points leave no new message and the key is accepted.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_img.h"
#include "interp/ii_int.h"
#include "process/pc_int.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/im.h"
#include "runtime/pi_open.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

using namespace velt;

namespace {

// Shows an image and repeats the show while the event points leave new messages or the key is
// refused. Each pass gathers the caller's and the process's messages into the display list, calls
// the window manager, then stores the key and cursor in PDF4 and looks up the item under the
// cursor. The show block carries the cursor request into a show and the cursor position out of it.
// Two message lists change places between passes, so the order of display, event points, new_msg()
// and key check matters.
constexpr const char *kModule = "FP";
constexpr u16 kNoOption = 0xFFFF;
constexpr u16 kEpPostDisplay = 43;
constexpr u16 kEpIntercept = 24;
constexpr u32 kMsgShowWait = 602200, kMsgShow = 602300;

// The item fields of PDF4: number and occurrence.
void put_item(PCB *pcb, u16 num, u16 occ) {
  if (u8 *p = pcb_pdf(pcb, pdf::PDF4, pdf::kPdfItemOccurrence + 2)) {
    put_u16le(p + pdf::kPdfItemNumber, num);
    put_u16le(p + pdf::kPdfItemOccurrence, occ);
  }
}

// Appends every record of from to the display list; a message of a
// non-zero class rings the bell.
void append(PCB *pcb, arb *from, arb *to, const char *start_text, const char *add_text) {
  if (from == nullptr || to == nullptr) return;
  // Reading moves the list's record pointer, so the caller's own is kept here and put back
  // afterwards.
  u8 *const was = from->rec.get();
  const u16 was_max = from->max_len;
  from->key_num = 0;
  from->key_end = nullptr;
  from->options = kAoFirst;
  if (!fm_start(from)) {
    // An empty list is normal: end of file and not found go by without a report.
    if (from->status != kFsEof && from->status != kFsNotFound) checkstat(from->status, start_text, kModule, __LINE__);
    from->rec = was;
    return;
  }
  show_blk *sb = pcb_show(pcb);
  u8 *const to_was = to->rec.get();
  const u16 to_len = to->rec_len;
  while (u8 *r = fm_rdnxt_fast(from, 0)) {
    if (get_u16le(r + 4) != 0) sb->mode |= kShowBeep;
    // The target borrows the source record in place, with no copy between. The length is the
    // 8-byte head plus the text length at offset 6, so a 20-byte text writes 28 bytes.
    to->rec = r;
    to->rec_len = static_cast<u16>(8 + get_u16le(r + 6));
    to->options = 0;
    if (!fm_write(to)) checkstat(to->status, add_text, kModule, __LINE__);
  }
  // Until this is put back, the target still points into the source list's record.
  to->rec = to_was;
  to->rec_len = to_len;
  from->rec = was;
  from->max_len = was_max;
}

// The group-order count of the item: its place among the image's items of
// the same field occurrence (key 1: image, application, field,
// occurrence), from 1; 0 when the count runs out.
u16 occurrence(PCB *pcb, const u8 *it) {
  // The key prefix limits the path to one group, and the item number picks the place: in a group
  // of items 7, 9 and 12, item 9 gives 2.
  arb *citm = pcb->module.get()->sub[kEmCitm].get();
  u8 key[kItmKeyLen];
  ii_itm_key(key, get_u32le(it + citm_rec::kImgSeq), reinterpret_cast<const char *>(it + citm_rec::kAp),
             reinterpret_cast<const char *>(it + citm_rec::kName), get_u16le(it + citm_rec::kOcc));
  arb *path = pc_attach_prefix(citm, 1, key, sizeof key, com->level);
  if (path == nullptr) {
    checkstat(citm->status, "curs_to_itm_pos() - bad citm start", kModule, __LINE__);
    return 0;
  }
  path->key_num = 1;
  path->key_end = nullptr;
  path->options = kAoFirst;
  u16 n = 0, found = 0;
  if (fm_start(path)) {
    while (const u8 *r = fm_rdnxt_fast(path, 0)) {
      ++n;
      if (get_u16le(r + citm_rec::kNum) == get_u16le(it + citm_rec::kNum)) {
        found = n;
        // Leaves the loop and not the function, so that the path is detached below.
        break;
      }
    }
  } else if (path->status != kFsEof && path->status != kFsNotFound) {
    checkstat(path->status, "curs_to_itm_pos() - bad citm start", kModule, __LINE__);
  }
  fm_detach(path);
  return found;
}

}  // namespace

// Where pos goes depends on the request; kCursNone and kCursPhy ignore it and set just the mode.
void set_curs_pos(u8 request, ut_point pos, PCB *pcb) {
  show_blk *sb = pcb_show(pcb);
  switch (request) {
    case kCursNone:
      break;
    case kCursItem:
      sb->curs.ipos = pos;
      // Without a window of the image, the region from an earlier request stays.
      if (reg *w = im_window(pcb)) sb->curs.curs_reg = w;
      break;
    case kCursSaved:
      sb->curs.tpos = pos;
      break;
    case kCursPhy:
      break;
    case kCursDefault:
      sb->base_pos = pos;
      break;
    default:
      sys_err(kModule, __LINE__, "set_curs_pos() - bad type %d", request);
      // A bad type leaves the earlier request in force.
      return;
  }
  sb->curs_mode = request;
}

// Looks for the item at the show block's item position, first among the compiled items of this
// image, then in the list of items defined at run time. On success PDF4 gets the item's number and
// occurrence and frm_word its offset; on failure frm_word stays 0.
bool curs_to_itm_pos(PCB *pcb, img_ent *e) {
  const u8 *cimg = e != nullptr ? e->img.get() : nullptr;
  arb *citm = pcb->module.get()->sub[kEmCitm].get();
  const ut_point at = pcb_show(pcb)->curs.ipos;
  pcb->frm_word = 0;
  if (cimg != nullptr && citm != nullptr) {
    // A prototype for the lookup by key 0: image, row and column are filled in and the rest stays
    // zero.
    u8 proto[citm_rec::kLen] = {};
    std::memcpy(proto + citm_rec::kImgSeq, cimg + cimg_rec::kSeq, 4);
    put_u32le(proto + citm_rec::kRow, static_cast<u32>(at.row));
    put_u32le(proto + citm_rec::kCol, static_cast<u32>(at.col));
    if (u8 *it = pc_read_at(citm, 0, proto)) {
      const u16 occ = occurrence(pcb, it);
      if (occ == 0) {
        sys_err(kModule, __LINE__, "curs_to_itm_pos() - we should never get here");
        return false;
      }
      put_item(pcb, get_u16le(it + citm_rec::kNum), occ);
      pcb->frm_word = to_off(it);
      return true;
    }
  }
  // These are matched by row and column alone, and their occurrence is taken from the item instead
  // of being counted.
  for (auto *d = static_cast<def_itm *>(ii_itm_list(pcb)->first.get()); d != nullptr;
       d = static_cast<def_itm *>(d->link.next.get())) {
    if (static_cast<i32>(get_u32le(d->itm + citm_rec::kRow)) == at.row &&
        static_cast<i32>(get_u32le(d->itm + citm_rec::kCol)) == at.col) {
      put_item(pcb, get_u16le(d->itm + citm_rec::kNum), get_u16le(d->itm + citm_rec::kOcc));
      pcb->frm_word = to_off(d->itm);
      return true;
    }
  }
  return false;
}

namespace {
// The window of the image shown: its own, or the scrolling window of the
// current frame, where every record has an image.
reg *image_window(PCB *pcb, const img_ent *e) {
  if (reg *w = im_ent_window(pcb, e)) return w;
  const iscroll *sc = pcb_scroll(pcb);
  const frm_ent *f = sc != nullptr ? sc->frame.get() : nullptr;
  // The scrolling window counts only while its frame is the current one; otherwise the image has
  // no window.
  return e != nullptr && f != nullptr && f->frm.get() == pcb->cur_frame.get() ? frm_ent_window(f) : nullptr;
}
}  // namespace

void show_scr(PCB *pcb, img_ent *e, u8 wait, arb *caller) {
  show_blk *sb = pcb_show(pcb);
  // The current list is swapped for the show's own during the loop and put back at the end.
  const ref32<arb> saved = pcb->msg_lists[0];
  if (const u8 *p = pcb_pdf(pcb, pdf::PDF6, pdf::kPdfKeymapName + 10))
    std::memcpy(sb->keymap, p + pdf::kPdfKeymapName, sizeof sb->keymap);
  reg *w = image_window(pcb, e);
  u16 region = w != nullptr ? w->reg_no : 0;
  pcb_img_changed(pcb) = 0;
  const u8 *cimg = e != nullptr ? e->img.get() : nullptr;
  // These point at the slots, not the lists, so they still mean slots 2 and 3 after new_msg()
  // swaps the contents.
  ref32<arb> *active = &pcb->msg_lists[2], *shown = &pcb->msg_lists[3];
  for (int rep = 0;; ++rep) {
    // Needed on every pass, because the swap puts another list in the active slot. Messages added
    // by the event points then land there.
    pcb->msg_lists[0] = *active;
    // An option already set skips the first show, but the event points and the key check still
    // run. Later passes always show.
    if (rep != 0 || im_option(pcb) == kNoOption) {
      pi_upd_stat(pcb);
      // The bell is cleared first, so that it rings only for messages appended below.
      sb->mode = static_cast<u8>((sb->mode | kShowRedraw | kShowKeep) & ~kShowBeep);
      sb->mode = static_cast<u8>(wait != 0 ? sb->mode | kShowInput : sb->mode & ~kShowInput);
      fp::trace(0, 0, wait != 0 ? kMsgShowWait : kMsgShow, pcb);
      arb *dspl = pcb->msg_lists[4].get();
      if (dspl != nullptr && !fm_del_all(dspl) && dspl->status != kFsEof && dspl->status != kFsNotFound)
        checkstat(dspl->status, "can't empty dspl_msg", kModule, __LINE__);
      append(pcb, caller, dspl, "can't start caller msg", "can't add caller");
      // After the first pass the messages to show have moved to the other slot, since new_msg()
      // swapped the two.
      append(pcb, (rep == 0 ? active : shown)->get(), dspl, "can't start show_msg", "can't add message");
      if (!wm_show(sb, dspl)) sys_err(kModule, __LINE__, "exec_img() - wm_show failed");
      // The image the cursor ended on stays current in the window.
      if (w != nullptr && w->reg_no != 0) region = w->reg_no;
      sb->mode = static_cast<u8>(sb->mode & ~(kShowBeep | kShowKeep));
      // A show that does not wait has no key, so it answers as if NEXT RECORD had been pressed.
      im_set_option(pcb, wait != 0 ? static_cast<u16>(sb->key) : kKeyNextRecord);
      if (const u8 *opt = pcb_pdf(pcb, pdf::PDF4, pdf::kPdfOption + 2)) fp::trace(9, 0, 0, pcb, opt + pdf::kPdfOption);
      if (u8 *p = pcb_pdf(pcb, pdf::PDF4, pdf::kPdfCursorColumn + 4)) {
        put_u32le(p + pdf::kPdfCursorRow, static_cast<u32>(sb->curs.tpos.row));
        put_u32le(p + pdf::kPdfCursorColumn, static_cast<u32>(sb->curs.tpos.col));
      }
      // The item is looked up only when the cursor has a position inside this image's window.
      // Otherwise, or when no item lies there, the item fields are zeroed so that none from an
      // earlier show remains.
      if (sb->curs.tpos.row == 0 || sb->curs.tpos.col == 0 || sb->curs.curs_reg.get() != w ||
          !curs_to_itm_pos(pcb, e)) {
        put_item(pcb, 0, 0);
        pcb->frm_word = 0;
      }
      if (w != nullptr) w->reg_no = region;
      // A request serves one show. Clearing it before the event points run lets a request they
      // make reach the next show.
      sb->curs_mode = kCursNone;
    }
    ii_call c{};
    II_EXEC_IMG(pcb, kEpPostDisplay, &c);
    II_EXEC_FRM(pcb, kEpIntercept, &c);
    // Runs before the key check, so a new message brings the image back without the key being
    // checked at all.
    const bool again = new_msg(active, shown, nullptr);
    // A show that does not wait gives no key of the user's to refuse:
    // asking again would only loop.
    if (!again && (wait == 0 || cimg == nullptr || verify_opt(pcb, cimg))) break;
  }
  pcb->msg_lists[0] = saved;
  if (w != nullptr) w->reg_no = region;
}

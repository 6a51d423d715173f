// What the image routines share: the predefined fields they read and
// write, the primary file's descriptor, the item-state entries, the
// window of the image shown and the messages they add.
#include "proctypes/im.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/region.h"
#include "dict/pdf.h"
#include "fms/la.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/ii_img.h"
#include "runtime/pi_types.h"
#include "term/tm_keydef.h"
#include "wm/wm_scr.h"

using namespace velt;

namespace {

// Turns the PCB's raw state into values the image routines can use, with a fallback where a
// record, table or list is absent: 0 for a byte field, 0xFFFF for the option, null for a pointer.
// The setters and message routines do nothing in that case. Item values and windows are found by
// following the references held in the item or the image entry, directly or through one more step.
u8 pdf_byte(PCB *pcb, u32 rec, u32 off) {
  const u8 *p = pcb_pdf(pcb, rec, off + 1);
  return p != nullptr ? p[off] : 0;
}

}  // namespace

// 0xFFFF stands for no option, the value show_scr() tests before its first show.
u16 velt::im_option(PCB *pcb) {
  const u8 *p = pcb_pdf(pcb, pdf::PDF4, pdf::kPdfOption + 2);
  return p != nullptr ? get_u16le(p + pdf::kPdfOption) : 0xFFFF;
}

void velt::im_set_option(PCB *pcb, u16 key) {
  if (u8 *p = pcb_pdf(pcb, pdf::PDF4, pdf::kPdfOption + 2)) put_u16le(p + pdf::kPdfOption, key);
}

u8 velt::im_entry_level(PCB *pcb) { return pdf_byte(pcb, pdf::PDF6, pdf::kPdfEntryLevel); }
u8 velt::im_phase(PCB *pcb) { return pdf_byte(pcb, pdf::PDF6, pdf::kPdfInteractivePhase); }
u8 velt::im_op_phase(PCB *pcb) { return pdf_byte(pcb, pdf::PDF5, pdf::kPdfOperationalPhase); }

// A process whose module has no primary file (pcf_num 0) gets null even when a file block is
// attached.
const FDB *velt::im_pcf_fdb(PCB *pcb) {
  const em *m = pcb->module.get();
  const auto *fi = static_cast<const fi_blk *>(pcb->pcf_blk.get());
  if (m == nullptr || m->pcf_num == 0 || fi == nullptr) return nullptr;
  return reinterpret_cast<const FDB *>(fi->cfi.get());
}

// Ordinals start at 1 and slots at 0: with itm_cnt 5, n = 5 gives slot 4 and n = 6 gives null. An
// itm_cnt of 0 sets no upper limit.
itm_state *velt::im_state(PCB *pcb, u32 n) {
  itm_state *t = pcb_itm_states(pcb);
  const em *m = pcb->module.get();
  if (t == nullptr || n == 0 || (m != nullptr && m->itm_cnt != 0 && n > m->itm_cnt)) return nullptr;
  return &t[n - 1];
}

reg *velt::im_window(PCB *pcb) { return ii_img_window(pcb, 1); }

void velt::im_add_msg(PCB *pcb, u32 number) {
  if (arb *list = pcb->msg_lists[0].get()) la_add_msg(3, list, number, 0);
}

std::string velt::im_keys_text(u16 key) { return kd_keys_of(data_entry_keys(), key); }

void velt::im_add_keys_msg(PCB *pcb, u32 number, u16 key) {
  arb *list = pcb->msg_lists[0].get();
  if (list == nullptr) return;
  static constexpr u16 kRoom = 80;
  // One parameter block is allocated at the first call and used again by later ones, so its text
  // holds only until the next call.
  static len_str *keys = nullptr;
  if (keys == nullptr) {
    keys = static_cast<len_str *>(region_static_alloc(sizeof(len_str)));
    keys->str = static_cast<char *>(region_static_alloc(kRoom));
  }
  std::string text = im_keys_text(key);
  if (text.empty()) text = "no key of the keymap";
  // The text carries its length and no terminating zero; beyond 80 bytes it is cut.
  keys->len = static_cast<u16>(std::min<size_t>(text.size(), kRoom));
  std::memcpy(keys->str.get(), text.data(), keys->len);
  la_add_msg(4, list, number, 0, keys);
}

u8 *velt::im_field_value(u8 *citm) { return static_cast<u8 *>(cv_field_addr(&reinterpret_cast<itm *>(citm)->cnv)); }

u8 *velt::im_saved_value(u8 *citm) {
  const cnv_blk &b = reinterpret_cast<itm *>(citm)->cnv;
  if (!b.alt_addr) return nullptr;
  // With alt_ind set, alt_addr names a reference to the value and not the value itself, so it
  // takes one more step to reach it.
  return b.alt_ind != 0 ? static_cast<u8 *>(static_cast<ref32<void> *>(b.alt_addr.get())->get())
                        : static_cast<u8 *>(b.alt_addr.get());
}

reg *velt::im_ent_window(PCB *pcb, const img_ent *e) {
  if (e == nullptr || !e->holder) return nullptr;
  const auto *frm = static_cast<const u8 *>(pcb->cur_frame.get());
  // Without a current frame only the process type decides, and a process that is not a menu takes
  // the indirect way below.
  if (pcb->inv.type == kTypeMenu || (frm != nullptr && frm[cfrm_rec::kType] == kFrmClassKeyEntry))
    return static_cast<reg *>(e->holder.get());
  return static_cast<const ref32<reg> *>(e->holder.get())->get();
}

// The image services beside the frame processor: the image of the current
// frame to show, the window of the image on screen, and FP_UPD_CHR over a
// rectangle of it.
#include <cstring>

#include "core/mark.h"
#include "interp/ii_call.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "runtime/pi_types.h"
#include "runtime/start.h"
#include "wm/wm.h"

using namespace velt;

namespace {

constexpr char kModule[] = "fp_img";

// The image-table entry of a compiled image, null when its sequence is
// outside the table.
img_ent *entry_of(PCB *pcb, const u8 *img) {
  const em *m = pcb->module.get();
  const u32 seq = get_u32le(img + cimg_rec::kSeq);
  img_ent *tbl = pcb_images(pcb);
  if (m == nullptr || tbl == nullptr || seq == 0 || seq >= m->img_seq) return nullptr;
  return &tbl[seq];
}

// The window a holder names, null for none.
reg *window_of(void *holder) { return holder != nullptr ? static_cast<ref32<reg> *>(holder)->get() : nullptr; }

// The interpreter's point: the window itself.
void *reg_point(PCB *pcb, u8 flag) { return window_of(fp_get_reg(pcb, flag != 0)); }

u32 ifn_fp_upd_chr(const ii_args &a) {
  // Five values of at most 32 bits each.
  if (a.pcb == nullptr || a.count < 5) return 0;
  for (u32 i = 0; i < 5; ++i)
    if (a.rec[i].by_addr != 0 && a.rec[i].len > 4) return 0;
  u8 args[20];
  for (u32 i = 0; i < 5; ++i) put_u32le(args + 4 * i, a.num(i));
  return fp_upd_chr(a.pcb, args) ? 1 : 0;
}

}  // namespace

u8 *fp_get_cimg(PCB *pcb) {
  const auto *frm = static_cast<const u8 *>(pcb->cur_frame.get());
  const u16 first = frm != nullptr ? get_u16le(frm + cfrm::kFirstImg) : 0;
  const u16 last = frm != nullptr ? get_u16le(frm + cfrm::kLastImg) : 0;
  if (first == 0) {
    sys_err(kModule, __LINE__, "fp_get_cimg() - frame has no images");
    return nullptr;
  }
  fp::check_images(pcb, frm);
  u8 *img = pcb_images(pcb)[first].img.get();
  const u8 alt = fp::byte_of(pcb, pdf::PDF4, pdf::kPdfAlternateImageNumber);
  if (first != last && alt >= 2) {
    em *m = pcb->module.get();
    u8 key[cimg_rec::kLen] = {};
    std::memcpy(key + cimg_rec::kFrmSeq, frm + cfrm::kSeq, 4);
    key[cimg_rec::kNum] = alt;
    if (arb *imgs = m->sub[kEmCimg].get())
      if (u8 *found = pc_read_at(imgs, 1, key)) img = found;
  }
  pcb->cur_image = img;
  return img;
}

void *fp_get_reg(PCB *pcb, bool position) {
  const auto *frm = static_cast<const u8 *>(pcb->cur_frame.get());
  const u8 *img = static_cast<const u8 *>(pcb->cur_image.get());
  if (frm == nullptr || img == nullptr) return nullptr;
  img_ent *e = entry_of(pcb, img);
  if (e == nullptr) return nullptr;
  if (pcb->inv.type == kTypeMenu || frm[cfrm::kClass] == cfrm::kClassKeyEntry) return &e->holder;
  if (frm[cfrm::kScroll] == 0) return e->holder.get();
  // A scrolling frame: the window of the frame the scroll block names
  // (only input processes have one).
  const iscroll *sc = pcb_scroll(pcb);
  const frm_ent *fe = sc != nullptr ? sc->frame.get() : nullptr;
  void *holder = fe != nullptr ? fe->holder.get() : nullptr;
  if (holder == nullptr) return nullptr;
  if (reg *w = window_of(holder); w != nullptr && position) {
    const u16 line = ip_first_line_point != nullptr ? ip_first_line_point(pcb) : 0;
    w->reg_no = line != 0 ? line : static_cast<u16>(w->reg_cnt != 0 ? 1 : 0);
  }
  return holder;
}

bool fp_upd_chr(PCB *pcb, const u8 *args) {
  reg *w = window_of(fp_get_reg(pcb, true));
  if (w == nullptr) return false;
  const u32 bits = get_u32le(args), row = get_u32le(args + 4), col = get_u32le(args + 8);
  const u32 rows = get_u32le(args + 12), cols = get_u32le(args + 16);
  // DRL values: a rectangle of at least one cell, inside the window's
  // region.
  const u64 bottom = static_cast<u64>(row) + rows - 1, right = static_cast<u64>(col) + cols - 1;
  const u64 height = w->d.reg_rows > 0 ? static_cast<u64>(w->d.reg_rows) : 0;
  const u64 width = w->d.reg_cols > 0 ? static_cast<u64>(w->d.reg_cols) : 0;
  if (row == 0 || col == 0 || rows == 0 || cols == 0 || bottom > height || right > width) return false;
  chr c{};
  c.region = w->reg_no;
  c.row = static_cast<i32>(row);
  c.col = static_cast<i32>(col);
  c.rows = static_cast<i32>(rows);
  c.cols = static_cast<i32>(cols);
  c.attr = bits;
  c.colour = 0;
  return wm_upd_chr(w, &c, bits) != 0;
}

void velt::fp_register() {
  fp_get_reg_point = reg_point;
  ii_ifn_point(IFN_FP_UPD_CHR) = ifn_fp_upd_chr;
  fp_svc_register();
  start_init_points[kInitFrames] = fp_init;
}

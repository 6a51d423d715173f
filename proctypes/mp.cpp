// The menu process: its start-up, set-up, main routine, start-of-frame
// hook, status line and clean-up.
#include "proctypes/mp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/im.h"
#include "runtime/pi_types.h"
#include "runtime/start.h"
#include "types/cnv.h"
#include "types/delem.h"

using namespace velt;

namespace {

constexpr char kModule[] = "mp";
constexpr u32 kEndPrevious = 5;
constexpr u32 kEndAbort = 4;
constexpr u32 kMsgBuf = 132;

// The keymap item pointed at the process's keymap name field (a blank
// name for a process without one).
itm *keymap_of(PCB *pcb) {
  u8 *name = fp::field(pcb, pdf::PDF6, pdf::kPdfKeymapName, kMpKeymapLen);
  mp_s->keymap.cnv.int_addr = name != nullptr ? static_cast<void *>(name) : static_cast<void *>(mp_s->blank_name);
  mp_s->keymap.needs_cnv = 1;
  return &mp_s->keymap;
}

reg *status_window(PCB *pcb) { return static_cast<reg *>(pcb->status_line.get()); }

// The window a frame-table entry holds, detached and its holder given
// back.
void detach_frame_window(frm_ent *e) {
  auto *h = static_cast<ref32<reg> *>(e->holder.get());
  if (h == nullptr) return;
  if (reg *w = h->get(); w != nullptr && !wm_detach(w, 1))
    sys_err(kModule, __LINE__, "mp_cleanup() - wm_detach failed");
  e->holder = nullptr;
  mm_free(h);
}

}  // namespace

void mp_init() {
  // Made again when the start-up runs again (the terminal may have
  // another width).
  if (mp_s != nullptr) mm_destroy_pool(mp_s->pool);
  mm_pool_rec *pool = mm_create_pool(" MPPOOL    ", com->base_scope);
  mp_s = static_cast<mp_state *>(MM_ALLOC(pool, sizeof(mp_state)));
  std::memset(static_cast<void *>(mp_s), 0, sizeof(mp_state));
  mp_state &s = *mp_s;
  s.pool = pool;
  s.cols = wm_cols();
  const auto cols = static_cast<u32>(s.cols);
  INIT_WND(&s.stat_wnd, 3, 1, 1, s.cols, 0);
  s.stat_text = fp::status_text(pool, cols);
  std::memset(s.blank_name, ' ', sizeof s.blank_name);
  char input[kMsgBuf], keymap[kMsgBuf];
  const u32 b = fp::msg_text(kMsgInputLabel, input, sizeof input);
  const u32 a = fp::msg_text(kMsgKeymapLabel, keymap, sizeof keymap);
  const i32 room = s.cols - static_cast<i32>(a + kMpLabelRoom + b);
  s.label = room >= 1 && room <= s.cols;
  if (s.label) std::memcpy(s.stat_text, keymap, a);
  DELEM d;
  std::memset(static_cast<void *>(&d), 0, sizeof d);
  INIT_ALP_DELEM(&d, kMpKeymapLen);
  sitm si;
  cv_bld_sitm(&si, &d, nullptr, "0LA", "00");
  itm &i = s.keymap;
  std::memset(&i, 0, sizeof i);
  if (!cv_cmpl(&i.cnv, &si, nullptr)) sys_err(kModule, __LINE__, "mp_init() - cv_cmpl failed");
  i.row = 1;
  i.col = s.label ? static_cast<i32>(a + 2) : 1;
  i.cnv.int_ind = 0;
  i.cnv.int_addr = s.blank_name;
  i.needs_cnv = 1;
}

void mp_setup(PCB *pcb) {
  pcb->status_line = nullptr;
  auto *base = static_cast<srf *>(com->base_srf.get());
  if (mp_s == nullptr || base == nullptr) return;
  wnd d = mp_s->stat_wnd;
  reg *w = WM__ATTACH(&d, base, com->mark_scope);
  if (w == nullptr) {
    checkstat(d.status, "mp_setup() - wm_attach failed", kModule, __LINE__);
    return;
  }
  pcb->status_line = w;
  if (!wm_write_reg(w, mp_s->stat_text, nullptr, nullptr)) {
    sys_err(kModule, __LINE__, "mp_setup() - wm_write_reg failed");
    return;
  }
  if (!wm_insert_itm(w, keymap_of(pcb), 0, 0, 0)) sys_err(kModule, __LINE__, "mp_setup() - wm_insert_itm failed");
}

void mp_exec(PCB *pcb) {
  // The menu starts in the "DATA ENTRY" keymap when the module's first
  // image has options of an entry level. A menu without frames is left to
  // the frame processor, which reports the damaged module.
  const em *m = pcb->module.get();
  frm_ent *frames = pcb_frames(pcb);
  img_ent *images = pcb_images(pcb);
  if (m != nullptr && m->frm_cnt >= 1 && frames != nullptr && frames[1].frm.get() != nullptr) {
    const u8 *img = m->img_seq > 1 && images != nullptr ? images[1].img.get() : nullptr;
    frames[1].entry_level = img != nullptr && img[cimg_rec::kHiMode] != 0 ? 1 : 0;
  }
  if (fp_exec(pcb, 1) == kFrPrev) unwind_to_frame(kEndPrevious);
  pi_fail(kModule, __LINE__, "mp_exec() - unexpected completion of frame", kEndAbort);
}

void mp_sof(PCB *pcb, frm_ent *e) {
  const u8 *frm = e->frm.get();
  if (frm == nullptr) return;
  const u8 *border = frm + cfrm::kBorder;
  if (border[0] == 0 && border[1] == 0 && border[2] == 0) return;
  // A frame started again (after a back-out, or after its children) keeps
  // the window it has.
  if (frm_ent_window(e) != nullptr) return;
  // At the process's (the family's) level: the clean-up detaches it.
  wnd d;
  std::memcpy(&d, frm + cfrm::kWnd, sizeof d);
  reg *w = WM__ATTACH(&d, pcb_show(pcb)->log.get(), com->proc_scope);
  if (w == nullptr) {
    checkstat(d.status, "attach_wnd() - wm_attach failed", kModule, __LINE__);
    return;
  }
  auto *h = static_cast<ref32<reg> *>(MM_ALLOC(mp_s != nullptr ? mp_s->pool : mm_generic_pool(), sizeof(ref32<reg>)));
  *h = w;
  e->holder = h;
}

void mp_upd_stat(PCB *pcb) {
  reg *w = status_window(pcb);
  if (mp_s == nullptr || w == nullptr) return;
  if (!wm_upd_itm(w, keymap_of(pcb), 0, 0, 0)) sys_err(kModule, __LINE__, "mp_upd_stat() - wm_upd_itm failed");
}

void mp_cleanup(PCB *pcb) {
  // Every frame's windows: they were attached at the process's level and
  // would stay on the surfaces a child menu shares with its parent.
  const em *m = pcb->module.get();
  frm_ent *frames = pcb_frames(pcb);
  img_ent *images = pcb_images(pcb);
  const u32 count = m != nullptr ? m->frm_cnt : 0;
  const u32 img_count = m != nullptr && m->img_seq > 0 ? m->img_seq - 1u : 0u;
  for (u32 n = 1; frames != nullptr && n <= count; ++n) {
    frm_ent *e = &frames[n];
    if (e->img != 0 && images != nullptr && e->img <= img_count) {
      img_ent *ie = &images[e->img];
      if (reg *w = im_ent_window(pcb, ie); w != nullptr && !wm_detach(w, 1))
        sys_err(kModule, __LINE__, "mp_cleanup() - wm_detach failed");
      ie->holder = nullptr;
    }
    e->img = 0;
    detach_frame_window(e);
  }
  // The status window goes with the process's scope.
  pcb->status_line = nullptr;
}

void velt::mp_register() {
  pi_types[kTypeMenu].setup = [](PCB *pcb, void **) { mp_setup(pcb); };
  pi_types[kTypeMenu].exec = mp_exec;
  pi_types[kTypeMenu].cleanup = [](PCB *pcb, void *) -> u32 {
    mp_cleanup(pcb);
    return 0;
  };
  pi_types[kTypeMenu].upd_stat = mp_upd_stat;
  mp_sof_point = mp_sof;
  start_init_points[kInitMenus] = mp_init;
}

// The input process's start-up, set-up and clean-up, its status line and
// the start and printing of its modification log.
#include "proctypes/ip.h"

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
#include "interp/ii_fi.h"
#include "process/em.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/im.h"
#include "proctypes/mp.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_mlog.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_types.h"
#include "runtime/start.h"
#include "types/cnv.h"
#include "types/delem.h"

using namespace velt;

namespace {

constexpr char kModule[] = "ip";
constexpr u32 kDisHint = 50;
// The compiled frame's window option: 1 keeps the windows at the end, 2
// detaches the image window, 3 the image and the frame window.
constexpr u32 kCfrmWndOpt = 0x34;
constexpr u8 kWndOptKeep = 1, kWndOptBoth = 3;

// An alpha item of the width on row 1 at the column, showing field.
void build_item(itm *i, u16 width, i32 col, void *field) {
  DELEM d;
  std::memset(static_cast<void *>(&d), 0, sizeof d);
  INIT_ALP_DELEM(&d, width);
  sitm si;
  cv_bld_sitm(&si, &d, nullptr, "0LA", "00");
  std::memset(static_cast<void *>(i), 0, sizeof *i);
  if (!cv_cmpl(&i->cnv, &si, nullptr)) sys_err(kModule, __LINE__, "ip_init() - cv_cmpl failed");
  i->row = 1;
  i->col = col;
  i->cnv.int_ind = 0;
  i->cnv.int_addr = field;
  i->needs_cnv = 1;
}

itm *keymap_of(PCB *pcb) {
  u8 *name = fp::field(pcb, pdf::PDF6, pdf::kPdfKeymapName, kIpKeymapLen);
  ip_s->keymap_itm.cnv.int_addr = name != nullptr ? static_cast<void *>(name) : static_cast<void *>(ip_s->blank_name);
  ip_s->keymap_itm.needs_cnv = 1;
  return &ip_s->keymap_itm;
}

arb *create(void (*init)(FDB *, KDB *, SDB *), const char *fail) {
  FDB fdb{};
  KDB kdb{};
  SDB sdb[kIpDisSegs]{};
  init(&fdb, &kdb, sdb);
  if (FM_CREATE(&fdb, com->base_scope, kDisHint, kFoCreateOpen, 0x0F, 0x0F) && fdb.fi_arb.get() != nullptr)
    return fdb.fi_arb.get();
  checkstat(fdb.status, fail, kModule, __LINE__);
  return nullptr;
}

void set_ctx(ip_ctx *c, const PCB *pcb) {
  std::memcpy(c->ap, pcb->inv.ap, 3);
  std::memcpy(c->name, pcb->inv.name, 30);
  c->rsv33 = ' ';
  c->recursion = pcb->instance;
  c->scope = pcb->pool.get() != nullptr ? pcb->pool->scope : com->mark_scope;
}

bool ctx_set(const ip_ctx &c) { return !ut_is_all(reinterpret_cast<const u8 *>(c.ap), ' ', 3); }

// The display-history record of P shown over the current input context.
void note_shown_over(PCB *pcb) {
  arb *a = ip_dis_arb;
  if (a == nullptr) return;
  ip_dis r{};
  r.family = pcb->family;
  r.under = ip_inp_info;
  std::memcpy(r.over_ap, pcb->inv.ap, 3);
  std::memcpy(r.over_name, pcb->inv.name, 30);
  r.rsv77 = ' ';
  r.over_recursion = pcb->instance;
  r.over_pcb = pcb;
  // Shown over it again before its next pass: the record it has names
  // this run.
  PROTO_FULL(a, 0, reinterpret_cast<u8 *>(&r));
  if (auto *old = reinterpret_cast<ip_dis *>(fm_read_fast(a, kAoEqual))) {
    old->over_pcb = pcb;
    return;
  }
  a->rec = reinterpret_cast<u8 *>(&r);
  a->rec_len = sizeof r;
  a->options = 0;
  if (!fm_write(a)) checkstat(a->status, "ip_setup() - dis write failed", kModule, __LINE__);
}

// The display-history records that name the ending process as the one
// shown over forget its PCB.
void forget_pcb(PCB *pcb) {
  if (ip_dis_arb == nullptr) return;
  arb *s = FM_ATTACH(ip_dis_arb, fm_fad, com->level);
  if (s == nullptr) return checkstat(ip_dis_arb->status, "ip_cleanup() - bad fm_attach", kModule, __LINE__);
  s->key_num = 0;
  s->key_end = nullptr;
  s->options = kAoFirst;
  if (fm_start(s)) {
    while (auto *r = reinterpret_cast<ip_dis *>(fm_rdnxt_fast(s, 0)))
      if (r->over_pcb.get() == pcb) r->over_pcb = nullptr;
  }
  if (!fm_detach(s)) checkstat(ip_dis_arb->status, "ip_cleanup() - bad fm_detach", kModule, __LINE__);
}

// P's windows go with its family: P, or a parent above it that is not an
// input process, heads the family.
bool family_goes(const PCB *pcb) {
  if (pcb->owner != 0) return true;
  for (const PCB *q = pcb->inv.parent.get(); q != nullptr && q->inv.type != kTypeInput; q = q->inv.parent.get())
    if (q->owner != 0) return true;
  return false;
}

bool detaching_end(u32 status) {
  return status == 2 || status == 3 || status == 4 || status == 5 || status == 19 || status == 37;
}

void detach_holder(void *holder) {
  auto *h = static_cast<ip_wcb *>(holder);
  if (h == nullptr || h->wnd.get() == nullptr) return;
  if (!wm_detach(h->wnd.get(), 1)) sys_err(kModule, __LINE__, "mp_cleanup() - wm_detach failed");
  h->wnd = nullptr;
}

}  // namespace

u8 velt::ip_mode_to_phase(u8 mode) { return mode == 1 ? 1 : mode == 2 ? 2 : mode == 4 ? 7 : 3; }

void velt::ip_mode_text(u8 mode, u8 phase, char *out) {
  std::memset(out, ' ', kIpModeStatLen);
  if (ip_s == nullptr) return;
  // Values outside the tables (DRL may put any) show blanks.
  if (mode >= 1 && mode <= kIpModesLen / 3) std::memcpy(out, ip_s->modes + 3 * (mode - 1), 3);
  if (phase != ip_mode_to_phase(mode)) {
    out[3] = '/';
    if (phase >= 1 && phase <= kIpPhasesLen / 3) std::memcpy(out + 4, ip_s->phases + 3 * (phase - 1), 3);
  }
}

void ip_init() {
  // Made again when the start-up runs again (the terminal may have
  // another width).
  if (ip_pool != nullptr) {
    for (arb *a : {ip_wcb_arb, ip_dis_arb})
      if (a != nullptr) FM_CLOSE(a, kAoCloseDel);
    mm_destroy_pool(ip_pool);
  }
  ip_wcb_arb = ip_dis_arb = nullptr;
  ip_s = nullptr;
  ip_pool = mm_create_pool(" IPPOOL    ", com->base_scope);
  ip_wcb_arb = create(INIT_WCB_FDB, "ip_init() - wcb file create failed");
  ip_dis_arb = create(INIT_DIS_FDB, "ip_init() - dis file create failed");
  std::memset(&ip_inp_info, 0, sizeof ip_inp_info);
  std::memset(ip_inp_info.ap, ' ', 3);
  std::memset(ip_inp_info.name, ' ', 30);

  ip_s = static_cast<ip_state *>(MM_ALLOC(ip_pool, sizeof(ip_state)));
  std::memset(static_cast<void *>(ip_s), 0, sizeof(ip_state));
  ip_state &s = *ip_s;
  s.cols = wm_cols();
  const auto cols = static_cast<u32>(s.cols);
  INIT_WND(&s.stat_wnd, 3, 1, 1, s.cols, 0);
  s.stat_text = fp::status_text(ip_pool, cols);
  std::memset(s.blank_name, ' ', sizeof s.blank_name);
  std::memset(s.mode_stat, ' ', sizeof s.mode_stat);
  char a_text[kIpKeymapLen], b_text[kIpModeStatLen];
  const u32 a = fp::msg_text(kMsgKeymapLabel, a_text, sizeof a_text);
  const u32 b = fp::msg_text(kMsgInputLabel, b_text, sizeof b_text);
  const i32 room = s.cols - static_cast<i32>(a + kMpLabelRoom + b);
  const bool roomy = room >= 1 && room <= s.cols;
  if (roomy) {
    std::memcpy(s.stat_text, a_text, a);
    std::memcpy(s.stat_text + cols - b - 10, b_text, b);
  }
  build_item(&s.keymap_itm, kIpKeymapLen, roomy ? static_cast<i32>(a + 2) : 1, s.blank_name);
  build_item(&s.mode_itm, kIpModeStatLen, roomy ? s.cols - 8 : s.cols - 7, s.mode_stat);
  fp::msg_text(kMsgIpModes, s.modes, sizeof s.modes);
  fp::msg_text(kMsgIpPhases, s.phases, sizeof s.phases);

  s.mlog = pi_invoc;
  std::memcpy(s.mlog.ap, "0LA", 3);
  std::memcpy(s.mlog.ver, "00", 2);
  s.mlog.type = kTypeOutput;
  ut_cpy_fill(s.mlog.name, "STANDARD MOD LOG", 30);
  s.mlog.kind = 0;
}

void ip_setup(PCB *pcb, void **saved) {
  if (iscroll *sc = pcb_scroll(pcb)) {
    // The tags of an earlier run went with its pool.
    sc->tag = nullptr;
    sc->cur_row = 0;
    sc->locked = sc->end_reached = 0;
    sc->first = sc->last = nullptr;
  }
  if (ctx_set(ip_inp_info) && pcb->pool.get() != nullptr && ip_inp_info.scope == pcb->pool->scope && pcb->inv.kind == 0)
    note_shown_over(pcb);
  auto *save = static_cast<ip_ctx *>(MM_ALLOC(ip_pool != nullptr ? ip_pool : mm_generic_pool(), sizeof(ip_ctx)));
  *save = ip_inp_info;
  *saved = save;
  set_ctx(&ip_inp_info, pcb);

  if (u8 *mode = pi_slot(pcb, kSlotDefaultMode, pdf::kPdfDefaultModeLen)) {
    const em *m = pcb->module.get();
    // The module's default mode character, when it names a mode.
    const char dflt = m != nullptr ? m->dflt_mode[0] : ' ';
    if ((*mode == 0xFF || *mode == 0) && dflt >= '1' && dflt <= '4') *mode = static_cast<u8>(dflt - '0');
    const PCB *parent = pcb->inv.parent.get();
    if (parent != nullptr && parent->inv.type == kTypeSubr) {
      char scan[30];
      ut_cpy_fill(scan, "SCAN", 30);
      if (std::memcmp(parent->inv.name, scan, 30) == 0)
        if (const u8 *pm = pi_slot(const_cast<PCB *>(parent), kSlotDefaultMode, pdf::kPdfDefaultModeLen)) *mode = *pm;
    }
  }
  if (const em *m = pcb->module.get()) {
    if (u8 *pdf7 = pi_pdf(pcb, pdf::PDF7, pdf::kPdfExactKeyRequired + 1)) {
      if (m->dflt_mode[0] != ' ') pdf7[pdf::kPdfAutoReadnext] = static_cast<u8>(m->dflt_mode[0]);
      pdf7[pdf::kPdfExactKeyRequired] = static_cast<u8>(m->dflt_mode[1]);
    }
  }

  pcb->status_line = nullptr;
  auto *base = static_cast<srf *>(com->base_srf.get());
  if (ip_s == nullptr || base == nullptr) return;
  wnd d = ip_s->stat_wnd;
  reg *w = WM__ATTACH(&d, base, com->mark_scope);
  if (w == nullptr) return checkstat(d.status, "ip_setup() - wm_attach failed", kModule, __LINE__);
  pcb->status_line = w;
  if (!wm_write_reg(w, ip_s->stat_text, nullptr, nullptr))
    return sys_err(kModule, __LINE__, "ip_setup() - wm_write_reg failed");
  std::memset(ip_s->mode_stat, ' ', sizeof ip_s->mode_stat);
  ip_s->mode_itm.needs_cnv = 1;
  if (!wm_insert_itm(w, &ip_s->mode_itm, 0, 0, 0) || !wm_insert_itm(w, keymap_of(pcb), 0, 0, 0))
    sys_err(kModule, __LINE__, "ip_setup() - wm_insert_itm failed");
}

void ip_upd_stat(PCB *pcb) {
  auto *w = static_cast<reg *>(pcb->status_line.get());
  if (ip_s == nullptr || w == nullptr) return;
  ip_mode_text(fp::byte_of(pcb, pdf::PDF6, pdf::kPdfMode), fp::phase(pcb), ip_s->mode_stat);
  ip_s->mode_itm.needs_cnv = 1;
  if (!wm_upd_itm(w, &ip_s->mode_itm, 0, 0, 0) || !wm_upd_itm(w, keymap_of(pcb), 0, 0, 0))
    sys_err(kModule, __LINE__, "ip_upd_stat() - wm_upd_itm failed");
}

void ip_cleanup(PCB *pcb, void *saved) {
  if (auto *pf = static_cast<fi_blk *>(pcb->pcf_blk.get()); pf != nullptr && pf->held.get() == pcb->pcf_arb.get())
    pf->held = nullptr;
  if (auto *save = static_cast<ip_ctx *>(saved)) {
    ip_inp_info = *save;
    mm_free(save);
  }
  if (auto *w = static_cast<reg *>(pcb->status_line.get())) {
    if (!wm_detach(w, 1)) sys_err(kModule, __LINE__, "ip_cleanup() - wm_detach failed");
    pcb->status_line = nullptr;
  }
  // Display-history records that name this process as the one shown over
  // must not lead to its PCB once it has ended.
  forget_pcb(pcb);
  const em *m = pcb->module.get();
  frm_ent *frames = pcb_frames(pcb);
  img_ent *images = pcb_images(pcb);
  const u32 count = m != nullptr ? fp::frame_count(pcb) : 0;
  const u32 img_count = m != nullptr && m->img_seq > 0 ? m->img_seq - 1u : 0u;
  if (!family_goes(pcb)) {
    for (u32 n = count; frames != nullptr && n >= 1 && detaching_end(pcb->inv.end_status); --n) {
      frm_ent *e = &frames[n];
      const u8 *frm = e->frm.get();
      if (frm == nullptr || frm[kCfrmWndOpt] == kWndOptKeep) continue;
      if (e->img != 0 && images != nullptr && e->img <= img_count) {
        detach_holder(images[e->img].holder.get());
        e->img = 0;
      }
      if (frm[kCfrmWndOpt] == kWndOptBoth) detach_holder(e->holder.get());
    }
  } else {
    ip_detach(pcb->family, pcb->inv.ap, pcb->inv.name, pcb->instance, true, true);
  }
  // The windows a kept window-control record holds are found by its key
  // when the process runs again; the PCB, which the family keeps, holds
  // none of the records, which the family's end deletes.
  for (u32 n = count; frames != nullptr && n >= 1; --n) {
    frm_ent *e = &frames[n];
    e->holder = nullptr;
    e->img = 0;
  }
  for (u32 i = img_count; images != nullptr && i >= 1; --i) images[i].holder = nullptr;
}

void mod_start(PCB *pcb) {
  if (arb *old = pcb->mlog_arb.get()) {
    FM_CLOSE(old, kAoCloseDel);
    pcb->mlog_arb = nullptr;
  }
  // Named by, and made at, the scope level of the owner's pool: the level
  // a child of the owner names for a file kept at the owner's share
  // category (the printing process reads it so).
  const u32 level = pcb->pool.get() != nullptr ? pcb->pool->scope : com->level;
  FDB fdb{};
  INIT_MLOG_FDB(&fdb, level);
  if (!FM_CREATE(&fdb, level, 0, kFoSysdirOpt | kFoNoDict | kFoCreateOpen | kFoScopedTmp, 0x0F, 0x0F) ||
      fdb.fi_arb.get() == nullptr)
    return checkstat(fdb.status, "runtime STDMLOG file create failed", kModule, __LINE__);
  pcb->mlog_arb = fdb.fi_arb.get();
}

void ip_mod_end(PCB *pcb) {
  arb *a = pcb->mlog_arb.get();
  if (a == nullptr || ip_s == nullptr) return;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a) || fm_rdnxt_fast(a, 0) == nullptr) return;
  invoc v = ip_s->mlog;
  v.surface1 = pcb->inv.surface1;
  v.surface2 = pcb->inv.surface2;
  v.parent = pcb;
  v.end_status = 0;
  pi_exec(&v);
  if (v.end_status == kEndFatal) unwind_to_frame(kEndFatal);
}

void velt::ip_register() {
  pi_types[kTypeInput].setup = ip_setup;
  pi_types[kTypeInput].cleanup = [](PCB *pcb, void *saved) -> u32 {
    ip_cleanup(pcb, saved);
    return 0;
  };
  pi_types[kTypeInput].upd_stat = ip_upd_stat;
  pi_types[kTypeInput].exec = ip_exec;
  pi_types[kTypeInput].auto_exec = ip_auto;
  ip_pre_invoc_point = ip_pre_invoc;
  ip_post_invoc_point = ip_post_invoc;
  ip_single_rec_point = [](PCB *pcb) { return pcb->single_rec != 0; };
  ip_sof_point = ip_sof;
  ip_eof_point = ip_eof;
  ip_clr_frm_point = ip_clr_frm;
  ip_attach_point = [](PCB *pcb, wnd *d, void *, u32 frame, u32 image) -> void * {
    return ip_attach(pcb, d, static_cast<u16>(frame), static_cast<u8>(image));
  };
  ip_mod_end_point = ip_mod_end;
  ip_first_line_point = ip_first_line;
  pi_add_tag_point = pi_add_tag;
  pi_cur_tag_point = pi_cur_tag;
  start_init_points[kInitInput] = ip_init;
}

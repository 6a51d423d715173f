// The characteristic statements (BLINK to BROWSE) on one item or on every
// item of the image, and DISPLAY and BLANK, on the window of the image
// shown or on the report image an output process fills.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "interp/ii_err.h"
#include "interp/ii_img.h"
#include "process/pc_int.h"
#include "process/pc_pcb_scr.h"
#include "process/pc_rec.h"
#include "types/delem.h"

using namespace velt;

namespace {

constexpr const char *kModule = "II";

// Verbs the handlers tell apart.
constexpr u16 kVBlink = 10;
constexpr u16 kVNoInput = 46;
constexpr u16 kVOkInput = 50;
constexpr u16 kVColor = 93;
constexpr u16 kVBrowse = 95;

constexpr u32 kAttrInput = 0x1;
constexpr u32 kAttrHidden = 0x10;
constexpr u8 kPhaseInquire = 3;
constexpr u8 kPhaseKey = 6;
constexpr u8 kFrmKeyEntry = 14;
constexpr u8 kTypeOutput = 3;
constexpr u8 kTypeInquiry = 9;

// Security classes of an item: code 1 the input and update class, code 2
// the display class; -1 none.
constexpr u32 kSecrInput = citm_rec::kSecr;
constexpr u32 kSecrDisplay = citm_rec::kSecr + 4;

// Where a statement's changes go, fixed once per statement.
struct target {
  PCB *pcb;
  bool report;  // the report image of an output process
  reg *w;       // else the image's window (null: none)
  u16 region;   // the image's region
  u32 itm_hi;   // the item-state table's entries
};

u8 *cur_image(PCB *pcb) { return static_cast<u8 *>(pcb->cur_image.get()); }

bool ready(PCB *pcb) {
  const em *m = pcb->module.get();
  return m != nullptr && m->sub[kEmCitm].get() != nullptr && cur_image(pcb) != nullptr;
}

u32 itm_table_len(em *m);

target target_of(PCB *pcb) {
  target t{pcb, false, nullptr, 1, itm_table_len(pcb->module.get())};
  const auto *frm = static_cast<const u8 *>(pcb->cur_frame.get());
  t.report = pcb->inv.type == kTypeOutput ||
             (pcb->inv.type == kTypeInquiry && (frm == nullptr || frm[cfrm_rec::kType] != kFrmKeyEntry));
  t.w = ii_img_window(pcb, 1);
  if (t.w != nullptr) t.region = t.w->reg_no;
  return t;
}

bool allowed(PCB *pcb, const u8 *it, u32 off) {
  const i32 cls = static_cast<i32>(get_u32le(it + off));
  return cls == -1 || (pi_chk_secr_point != nullptr && pi_chk_secr_point(pcb, cls) != 0);
}

// Item numbers run from 1 to the highest any image of the module names.
u32 itm_table_len(em *m) {
  u32 hi = 0;
  arb *cimg = m->sub[kEmCimg].get();
  if (cimg == nullptr) return 0;
  cimg->key_num = 0;
  cimg->key_end = nullptr;
  cimg->options = kAoFirst;
  if (!fm_start(cimg)) return 0;
  while (const u8 *img = fm_rdnxt_fast(cimg, 0)) hi = std::max<u32>(hi, get_u16le(img + cimg_rec::kLastItm));
  return hi;
}

// The item-state entry of item number n (null without a table); a number
// the table cannot hold is a damaged module.
itm_state *state_of(ii_call *c, ii_regs *r, const target &t, u32 n) {
  itm_state *tbl = pcb_itm_states(c->pcb);
  if (tbl == nullptr) return nullptr;
  if (n == 0 || n > t.itm_hi) ii_damage(c, r, "item number outside the item table");
  return &tbl[n - 1];
}

// Applies the window call's region first: the region of the image.
reg *at_region(const target &t) {
  if (t.w != nullptr) t.w->reg_no = t.region;
  return t.w;
}

// The item's characteristics (the CCHR records bound to its first cell),
// each a copy with value v and the colour, applied under the mask: the
// number applied.
u32 apply_chrs(ii_call *c, const target &t, const u8 *it, u32 v, u8 colour, u32 mask) {
  arb *cchr = c->pcb->module.get()->sub[kEmCchr].get();
  if (cchr == nullptr) return 0;
  u8 key[12];
  std::memcpy(key, it + citm_rec::kImgSeq, 4);
  std::memcpy(key + 4, it + citm_rec::kRow, 4);
  std::memcpy(key + 8, it + citm_rec::kCol, 4);
  arb *path = pc_attach_prefix(cchr, 1, key, sizeof key, com->level);
  if (path == nullptr) {
    sys_err(kModule, __LINE__, "upd_itm_chr() - attach failed");
    return 0;
  }
  path->key_num = 1;
  path->key_end = nullptr;
  path->options = kAoFirst;
  u32 n = 0;
  if (fm_start(path)) {
    while (const u8 *rec = fm_rdnxt_fast(path, 0)) {
      chr one;
      std::memcpy(&one, rec, sizeof one);
      one.attr = v;
      one.colour = colour;
      ++n;
      if (t.report) {
        one.region = t.region;
        if (rm_upd_chr_point != nullptr) rm_upd_chr_point(t.pcb, &one, mask);
      } else if (reg *w = at_region(t)) {
        wm_upd_chr(w, &one, mask);
      }
    }
  }
  fm_detach(path);
  return n;
}

// Puts an item into the window or the report: in the window, true when
// its displayed text changed.
bool upd_item(const target &t, u8 *it, u32 attr, u32 mask) {
  auto *i = reinterpret_cast<itm *>(it);
  if (t.report) {
    u8 copy[citm_rec::kLen];
    std::memcpy(copy, it, sizeof copy);
    put_u32le(copy + citm_rec::kImgSeq, t.region);
    if (rm_upd_itm_point != nullptr) rm_upd_itm_point(t.pcb, copy, attr, mask);
    return false;
  }
  reg *w = at_region(t);
  if (w == nullptr) return false;
  i->cnv.chg_flag = kChgAsk;
  wm_upd_itm(w, i, attr, mask, 0);
  return i->cnv.chg_flag == kChgDiff;
}

struct chr_op {
  u16 verb;
  u32 v, m, o;
};

chr_op op_at(const ii_regs *r, u32 v_at, u32 verb_at) {
  return chr_op{ii_u16(r, verb_at), ii_u32(r, v_at), ii_u32(r, v_at + 20), ii_u32(r, v_at + 24)};
}

// The characteristic change of one item.
void upd_itm_chr(ii_call *c, ii_regs *r, const target &t, u8 *it, const chr_op &op) {
  PCB *pcb = c->pcb;
  if (op.verb == kVBrowse && t.report && rm_browse_point != nullptr) rm_browse_point(pcb, it);
  if (!ii_level_ok(pcb, it)) return;
  const u8 phase = ii_phase(pcb);
  if (op.verb == kVOkInput &&
      ((get_u32le(it + citm_rec::kAttr) & kAttrInput) == 0 || !allowed(pcb, it, kSecrInput) || phase == kPhaseInquire))
    return;
  if (op.verb == kVNoInput && phase == kPhaseKey) return;
  if (op.verb == kVBlink) {
    show_blk *sb = pcb_show(pcb);
    const ut_point at{static_cast<i32>(get_u32le(it + citm_rec::kRow)),
                      static_cast<i32>(get_u32le(it + citm_rec::kCol))};
    sb->curs.tpos = at;
    sb->curs.ipos = at;
    if (t.w != nullptr) sb->curs.curs_reg = t.w;
    sb->curs_mode = kCursItem;
  }
  u8 colour = 0;
  if (op.verb == kVColor) {
    if (const u8 *pdf4 = pcb_pdf(pcb, pdf::PDF4, pdf::kPdfSecondColour + 1))
      colour = static_cast<u8>(pdf4[pdf::kPdfFirstColour] * 16 | pdf4[pdf::kPdfSecondColour]);
  }
  itm_state *e = state_of(c, r, t, get_u16le(it + citm_rec::kNum));
  const u32 m2 = op.m | (op.o & (e != nullptr ? e->mask : ~0u));
  if (e != nullptr) {
    e->mask = op.verb == kVOkInput ? e->mask | m2 : e->mask & ~m2;
    if (m2 & kAttrInput) e->input = static_cast<u8>(op.v & kAttrInput);
  }
  const u32 applied = apply_chrs(c, t, it, op.v, colour, m2);
  if ((op.verb == kVOkInput || op.verb == kVNoInput) && applied != 0 &&
      IS_ELEM_DATE(static_cast<cnv_type>(it[citm_rec::kElemType]))) {
    auto *i = reinterpret_cast<itm *>(it);
    const u8 was = i->cnv.sec.dat.input;
    i->needs_cnv = 1;
    i->cnv.sec.dat.input = op.verb == kVOkInput ? 1 : 0;
    upd_item(t, it, 0, 0);
    i->cnv.sec.dat.input = was;
  }
}

void chr_one(ii_call *c, ii_regs *r, const char *ap, const char *name, u32 occ, u32 app, const chr_op &op, u32 size) {
  if (ready(c->pcb)) {
    if (u8 *it = find_citm(c, ap, name, occ, app)) upd_itm_chr(c, r, target_of(c->pcb), it, op);
  }
  PC_ADJUST(size, r);
}

// DISPLAY (blank 0) or BLANK of one item, its display mode left as the
// statement sets it.
void dspl_one(ii_call *c, ii_regs *r, const target &t, u8 *it, bool blank) {
  PCB *pcb = c->pcb;
  u32 v = blank ? 0 : ~kAttrHidden, m = blank ? 0 : kAttrHidden;
  if (!allowed(pcb, it, kSecrDisplay)) v = m = kAttrHidden;
  auto *i = reinterpret_cast<itm *>(it);
  i->cnv.dspl_src = blank ? 2 : 0;
  i->needs_cnv = 1;
  if (upd_item(t, it, v, m)) pcb_img_changed(pcb) = 1;
  if (itm_state *e = state_of(c, r, t, get_u16le(it + citm_rec::kNum))) e->dspl_sig = 0;
}

void dspl_item(ii_call *c, ii_regs *r, const char *ap, const char *name, u32 occ, u32 app, bool blank, bool keep,
               u32 size) {
  if (ready(c->pcb)) {
    if (u8 *it = find_citm(c, ap, name, occ, app)) {
      const u8 was = reinterpret_cast<itm *>(it)->cnv.dspl_src;
      dspl_one(c, r, target_of(c->pcb), it, blank);
      if (keep) reinterpret_cast<itm *>(it)->cnv.dspl_src = was;
    }
  }
  PC_ADJUST(size, r);
}

const char *text(const ii_regs *r, u32 off) { return reinterpret_cast<const char *>(r->pc + off); }

}  // namespace

// ---- The characteristic statements ----

void inst_chr_var(ii_call *c, ii_regs *r) {
  chr_one(c, r, text(r, 52), text(r, 55), r->r[0], r->r[1], op_at(r, 24, 78), 80);
}

void inst_chr_def(ii_call *c, ii_regs *r) {
  chr_one(c, r, text(r, 4), text(r, 7), ii_u32(r, 32), ii_u32(r, 36), op_at(r, 60, 90), 92);
}

void inst_chr_all(ii_call *c, ii_regs *r) {
  PCB *pcb = c->pcb;
  if (ready(pcb)) {
    const chr_op op = op_at(r, 24, 54);
    const target t = target_of(pcb);
    const u8 *img = cur_image(pcb);
    const u16 first = get_u16le(img + cimg_rec::kFirstItm), last = get_u16le(img + cimg_rec::kLastItm);
    for (u32 n = last; first != 0 && n >= first; --n) {
      const itm_state *e = state_of(c, r, t, n);
      if (u8 *it = e != nullptr ? e->itm.get() : nullptr) upd_itm_chr(c, r, t, it, op);
    }
  }
  PC_ADJUST(56, r);
}

// ---- DISPLAY and BLANK ----

void inst_dspl_var(ii_call *c, ii_regs *r) {
  dspl_item(c, r, text(r, 5), text(r, 8), r->r[0], r->r[1], ii_u8(r, 4) == 1, false, 32);
}

void inst_dspl_def(ii_call *c, ii_regs *r) {
  dspl_item(c, r, text(r, 4), text(r, 7), ii_u32(r, 32), ii_u32(r, 36), ii_u8(r, 40) == 1, true, 44);
}

void inst_dspl_all(ii_call *c, ii_regs *r) {
  PCB *pcb = c->pcb;
  if (ready(pcb)) {
    const target t = target_of(pcb);
    u8 key[kItmKeyLen];
    put_u32le(key, get_u32le(cur_image(pcb) + cimg_rec::kSeq));
    if (arb *path = ii_itm_path(c, key, 4, "Attach failed")) {
      while (u8 *it = fm_rdnxt_fast(path, 0)) {
        const u8 was = reinterpret_cast<itm *>(it)->cnv.dspl_src;
        dspl_one(c, r, t, it, ii_u8(r, 4) == 1);
        reinterpret_cast<itm *>(it)->cnv.dspl_src = was;
      }
      fm_detach(path);
    }
  }
  PC_ADJUST(8, r);
}

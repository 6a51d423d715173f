// DEF_ATTACH: the run-time item itself. The DEFINE record and the field's
// data element give an item record like the ones the process compiler
// builds, which goes into the window of the image the process shows and
// into the PCB's list of run-time items.
//
// Everything is checked before anything changes: a DEF_ATTACH that fails
// leaves the window, the PCB and the field's data as they were; only the
// flags of the DEFINE record stay rewritten.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "interp/ii_def.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_img.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pc_scr.h"
#include "runtime/pi_addr.h"
#include "runtime/pi_ver.h"
#include "types/cnv.h"
#include "types/num.h"

using namespace velt;

namespace {

constexpr u32 kElemOpts = 0x880;
// The bits every run-time item's characteristic carries.
constexpr u32 kChrValue = 0x200a, kChrMask = 0x3c3f;
constexpr u32 kUnspec = 0x1000;
// The application's and the system parameters' default date masks.
constexpr u32 kApplDateMsk = 188, kSysparmDateMsk = 248;

bool flag_ok(u8 c) { return c == ' ' || c == '0' || c == '1'; }
bool blank(const void *p, u32 n) { return ut_is_all(p, ' ', n); }
i32 i32_at(const u8 *p, u32 off) { return static_cast<i32>(get_u32le(p + off)); }

// The flags the record may hold; others are put back to their defaults.
void validate(u8 *d) {
  using namespace def_rec;
  for (u32 off : {kInput, kNumDspl})
    if (!flag_ok(d[off])) d[off] = ' ';
  for (u32 off : {kNumMask, kBit4, kHidden, kUline, kBright, kInverse, kBlankOk, kRsv})
    if (!flag_ok(d[off])) d[off] = '0';
  if (d[kNumOpt] > 4) d[kNumOpt] = 0;
}

struct name3 {
  char s[4];
};
name3 z3(const void *p) {
  name3 n{};
  std::memcpy(n.s, p, 3);
  return n;
}

// The field's ELEMENT record, read under the application's version for
// the process: 0, or the message.
u32 read_elem(PCB *pcb, const void *ap, const void *name, DELEM *e, char *ver) {
  const name3 a = z3(ap);
  std::memcpy(ver, pi_get_ver(pcb, a.s), 2);
  const char v[3] = {ver[0], ver[1], 0};
  cat_file f(INIT_DELEM_FDB, a.s, v);
  if (f.open(com->base_scope, kElemOpts, 0x0F, 0x0F) != 1) return kErrDefOpen;
  std::memset(static_cast<void *>(e), ' ', sizeof *e);
  std::memcpy(e->elem_name, name, sizeof e->elem_name);
  const bool found = pc_read_key(f.file(), 0, reinterpret_cast<u8 *>(e), sizeof *e);
  f.close();
  return found ? 0 : kErrDefElem;
}

// What the item accepts and how it shows, gathered as DEF_ATTACH goes.
struct build {
  PCB *pcb;
  u8 *def;  // the DEFINE record
  const u8 *ap, *name;
  u8 *cimg;
  DELEM e;   // the statement's field
  DELEM de;  // the display field, when named
  char ver[2], dver[2];
  bool dspl;          // a display field is named
  bool lower = true;  // lower case is accepted
  u32 occ = 1;
  u8 *data = nullptr;  // occurrence occ of the field
  u32 data_ira = 0;
  sitm s;
  cnv_blk b{};
  u8 ditm[ditm::kLen];
};

bool num_type(u8 t) { return IS_ELEM_NUM(static_cast<cnv_type>(t)) != 0; }
bool date_type(u8 t) { return IS_ELEM_DATE(static_cast<cnv_type>(t)) != 0; }
bool alpha_type(u8 t) { return t == ET_ALP || t == ET_ALP_ITEM; }

// The DEFINE record's mask, unless all NUL: what a date or a number takes.
void define_mask(build *x, u8 *to) {
  const u8 *m = x->def + def_rec::kMask;
  if (!ut_is_all(m, 0, kMaskLen)) std::memcpy(to, m, kMaskLen);
}

// The image-item design record the field would have on an image.
void design(build *x) {
  using namespace def_rec;
  u8 *d = x->ditm;
  const u8 *f = x->def;
  std::memset(d, 0, ditm::kLen);
  d[0] = 2;
  SET_BLANK(d + 1, 30);
  std::memcpy(d + item::kApp, x->ap, 3);
  std::memcpy(d + 64, x->e.elem_name, 22);
  SET_BLANK(d + 96, 33);
  SET_BLANK(d + item::kMsk, kMaskLen);
  d[item::kBlankOk] = '1';
  d[58] = '0';
  d[88] = '1';
  SET_BLANK(d + 89, 4);
  d[93] = '0';
  std::memset(d + 129, '0', 3);
  std::memset(d + item::kMskFixed, '0', 3);
  d[item::kBlankZero] = '0';
  // The position bounds the size the field takes when none is given.
  std::memcpy(d + item::kRow, f + kRow, 4);
  std::memcpy(d + item::kCol, f + kCol, 4);
  if (!x->dspl) {
    std::memcpy(d + item::kRows, f + kRows, 4);
    std::memcpy(d + item::kCols, f + kCols, 4);
  }
  const u8 t = x->e.elem_type;
  if (alpha_type(t)) {
    x->lower = x->e.alp_cnv_flag == '1';
  } else if (date_type(t)) {
    d[88] = f[kInput];
    define_mask(x, d + item::kMsk);
  } else if (num_type(t)) {
    d[item::kBlankOk] = f[kBlankOk];
    d[item::kMskFixed] = f[kNumMask];
    d[item::kBlankZero] = f[kNumDspl];
    d[item::kAlign2] = f[kNumOpt] == 2 ? '1' : '0';
    define_mask(x, d + item::kMsk);
  } else if (t == ET_LOG) {
    d[item::kBlankOk] = f[kBlankOk];
    x->lower = false;
  } else {
    x->lower = x->e.alp_cnv_flag != '0';
  }
}

void copy_mask(char *to, const char *from) { std::memcpy(to, from, kMaskLen); }

// The descriptor as the display field describes the item, the statement's
// field staying the storage.
void describe_by_display(build *x, u32 *hold) {
  sitm &s = x->s;
  const DELEM &de = x->de;
  const u8 *f = x->def;
  const bool token = de.token_len != 0;
  s.type = de.elem_type;
  if (token) {
    s.token_kind = 0;
    s.token_width = de.token_len;
    s.token_text = de.elem_type != ET_BIN;
    std::memcpy(s.token_ap, f + def_rec::kDsplAp, 3);
    std::memcpy(s.token_name, de.base_name, sizeof s.token_name);
    if (de.elem_type == ET_BIN) s.type = ET_ALP;
  }
  if (num_type(s.type)) {
    if (de.elem_len < x->e.elem_len) {
      s.len = de.elem_len;
      *hold = x->e.elem_len;
    }
    s.hi = de.hi_digits;
    s.lo = de.lo_digits;
    s.is_signed = de.signed_flag == '1';
    if (f[def_rec::kNumMask] == '1') {
      copy_mask(s.dspl_msk, reinterpret_cast<const char *>(f + def_rec::kMask));
    } else {
      copy_mask(s.dspl_msk, BLANK_MSK(de.elem_dspl_msk) ? de.elem_msk : de.elem_dspl_msk);
      s.msk_fixed = 1;
    }
    return;
  }
  if (date_type(s.type)) {
    s.hi = de.hi_digits;
    s.lo = de.lo_digits;
    // A blank storage mask compiles as the language's (text 760).
    SET_BLANK(s.msk, kMaskLen);
    const name3 a = z3(f + def_rec::kDsplAp);
    const char v[3] = {x->dver[0], x->dver[1], 0};
    const u8 *appl = pi_get_dap_point != nullptr ? pi_get_dap_point(a.s, v) : nullptr;
    const u8 *sys = pi_get_dsysparm_point != nullptr ? pi_get_dsysparm_point() : nullptr;
    s.msk_fixed = 0;
    if (!BLANK_MSK(de.elem_dspl_msk)) {
      copy_mask(s.dspl_msk, de.elem_dspl_msk);
    } else if (appl != nullptr && !BLANK_MSK(reinterpret_cast<const char *>(appl + kApplDateMsk))) {
      copy_mask(s.dspl_msk, reinterpret_cast<const char *>(appl + kApplDateMsk));
    } else if (sys != nullptr && !BLANK_MSK(reinterpret_cast<const char *>(sys + kSysparmDateMsk))) {
      copy_mask(s.dspl_msk, reinterpret_cast<const char *>(sys + kSysparmDateMsk));
    } else {
      copy_mask(s.dspl_msk, de.elem_msk);
      s.msk_fixed = 1;
    }
    // The record's own mask, when given, is the one shown.
    const u8 *m = f + def_rec::kMask;
    if (!BLANK_MSK(reinterpret_cast<const char *>(m)) && !ut_is_all(m, 0, kMaskLen))
      copy_mask(s.dspl_msk, reinterpret_cast<const char *>(m));
    return;
  }
  if (de.elem_len < s.len) s.len = de.elem_len;
  x->lower = de.alp_cnv_flag == '1';
  if (s.type == ET_LOG) {
    s.blank_ok = f[def_rec::kBlankOk] == '1';
    x->lower = false;
    return;
  }
  s.alp_opt = de.alp_cnv_code;
  s.align = de.alignment;
  s.fill = de.fill_char;
  copy_mask(s.msk, de.elem_msk);
}

// The literal text of the display field at the "*" positions of its mask,
// into the holding field's data.
void fill_literals(build *x) {
  if (!x->dspl || !alpha_type(x->b.cnv_type)) return;
  const u32 n = x->e.elem_len < kMaskLen ? x->e.elem_len : kMaskLen;
  for (u32 i = 0; i < n; ++i)
    if (x->de.elem_msk[i] == '*') x->data[i] = static_cast<u8>(x->de.init_val[i]);
}

// The conversion block of the item: 0, or the message.
u32 compile(build *x) {
  const em *m = x->pcb->module.get();
  const char mod_ap[4] = {m->ap[0], m->ap[1], m->ap[2], 0};
  const char mod_ver[3] = {m->ver[0], m->ver[1], 0};
  x->s.row = x->s.col = 0;
  cv_bld_sitm(&x->s, &x->e, x->ditm, mod_ap, mod_ver);
  const cv_area area{i32_at(x->cimg, cimg_rec::kRows), i32_at(x->cimg, cimg_rec::kWidth)};
  const u8 *f = x->def;
  u32 hold = 0;
  if (x->dspl) describe_by_display(x, &hold);
  const char *msk = reinterpret_cast<const char *>(f + def_rec::kMask);
  const bool own_mask = !BLANK_MSK(msk) && !ut_is_all(msk, 0, kMaskLen);
  if (!cv_cmpl(&x->b, &x->s, &area)) {
    // A numeric mask that does not compile is the record's.
    return x->b.status == kCvNumMsk && own_mask ? kErrDefMask : x->b.status;
  }
  cnv_blk &b = x->b;
  if (num_type(b.cnv_type)) num_sec(&b)->blank_zero = f[def_rec::kNumDspl] == '1';
  if (x->dspl) {
    if (alpha_type(b.cnv_type) && b.sec.alp.token_grp != 0) {
      if (cv_load_token_point != nullptr) {
        const name3 a = z3(f + def_rec::kDsplAp);
        const char v[3] = {x->dver[0], x->dver[1], 0};
        char tname[23] = {};
        std::memcpy(tname, b.sec.alp.token_name, 22);
        b.sec.alp.token_grp = cv_load_token_point(a.s, v, static_cast<u8>(b.sec.alp.token_kind), tname);
      }
      if (x->de.elem_type != ET_BIN) b.token_as_text = 1;
    }
    b.dfld = 1;
    if (num_type(b.cnv_type)) {
      b.num_holder = 1;
      b.hold_len = static_cast<u16>(hold);
    }
    if (date_type(b.cnv_type)) {
      b.cnv_type = ET_DATE_UNIV;
      b.sec.dat.input = f[def_rec::kInput] == '1';
    }
  }
  // The record's mask over the compiled one.
  if (own_mask) {
    if (alpha_type(b.cnv_type)) {
      copy_mask(b.sec.alp.msk, msk);
    } else if (num_type(b.cnv_type) && f[def_rec::kNumMask] == '1') {
      copy_mask(num_sec(&b)->msk, msk);
      if (!cv_num_msk(&b)) return kErrDefMask;
    }
  }
  b.pitch = static_cast<u32>(area.cols);
  return 0;
}

// Occurrence occ of the field in the process's data: 0, or the message.
u32 locate(build *x, u32 r1) {
  const DELEM &e = x->e;
  const i32 occ = static_cast<i32>(r1);
  x->occ = occ == 0 ? 1 : static_cast<u32>(occ);
  if (occ < 0 || x->occ > e.occurs) return kErrDefOcc;
  const char *ap = reinterpret_cast<const char *>(x->ap);
  // The area the process compiler keeps a copy of the field in, when there
  // is one.
  (void)pi_find_addr(x->pcb, ap, e.elem_no, kLocCopy, e.elem_off, &x->data_ira);
  const i64 off = static_cast<i64>(e.elem_off) + static_cast<i64>(x->occ - 1) * e.elem_len;
  const i64 last = off + (e.elem_len > 0 ? e.elem_len - 1 : 0);
  if (last > INT32_MAX) return kErrDefData;
  // The whole occurrence must lie in the area.
  x->data = pi_find_addr(x->pcb, ap, e.elem_no, kLocArea, static_cast<i32>(off));
  if (x->data == nullptr || pi_find_addr(x->pcb, ap, e.elem_no, kLocArea, static_cast<i32>(last)) == nullptr)
    return kErrDefData;
  return 0;
}

struct rect {
  i32 row, col, last_row, last_col;
};
bool meets(const rect &a, const rect &b) {
  ut_subdiv_rec out;
  return ut_subdiv({a.row, a.col}, {a.last_row, a.last_col}, {b.row, b.col}, {b.last_row, b.last_col}, &out);
}
rect rect_of(const u8 *it) {
  return {i32_at(it, citm_rec::kRow), i32_at(it, citm_rec::kCol), i32_at(it, citm_rec::kLastRow),
          i32_at(it, citm_rec::kLastCol)};
}

// A compiled item of the image under the new one, or a run-time item
// starting on its first cell (the window keys its items by first cell).
bool overlaps(ii_call *c, const build &x, const rect &n) {
  const u32 img = get_u32le(x.cimg + cimg_rec::kSeq);
  const em *m = c->pcb->module.get();
  if (m->sub[kEmCitm].get() != nullptr) {
    u8 key[4];
    put_u32le(key, img);
    if (arb *path = ii_itm_path(c, key, 4, "DEF_ATTACH - attach of the item file failed")) {
      bool hit = false;
      while (const u8 *it = fm_rdnxt_fast(path, 0))
        if (meets(rect_of(it), n)) {
          hit = true;
          break;
        }
      fm_detach(path);
      if (hit) return true;
    }
  }
  for (auto *d = static_cast<def_itm *>(ii_itm_list(c->pcb)->first.get()); d != nullptr;
       d = static_cast<def_itm *>(d->link.next.get())) {
    const rect o = rect_of(d->itm);
    if (get_u32le(d->itm + citm_rec::kImgSeq) == img && o.row == n.row && o.col == n.col) return true;
  }
  return false;
}

// The value bits, the unspecified bits and the characteristic's pair.
struct bits {
  u32 value = 0, unspec = kUnspec, v = kChrValue, m = kChrMask;
};
bits attributes(const u8 *f, bool lower) {
  using namespace def_rec;
  bits a;
  const auto on = [&a](u32 bit) {
    a.value |= bit;
    a.v |= bit;
  };
  if (f[kInput] == ' ') a.unspec |= 0x1;
  if (f[kInput] == '1') {
    a.value |= 0x1;
    a.v = 0x200b;
  }
  if (f[kBit4] == ' ') a.unspec |= 0x4;
  if (f[kBit4] == '1') on(0x4);
  if (f[kBright] == ' ') {
    a.unspec |= 0x40;
  } else {
    a.m = 0x3c7f;
    if (f[kBright] == '1') on(0x40);
  }
  if (f[kHidden] == '1') on(0x30);
  if (f[kInverse] != ' ') {
    a.m |= 0x80;
    if (f[kInverse] == '1') on(0x80);
  }
  if (f[kUline] != ' ') {
    a.m |= 0x100;
    if (f[kUline] == '1') on(0x100);
  }
  if (!lower) on(0x400);
  return a;
}

// Everything up to the window: the item record and its bits, or the
// message.
u32 prepare(ii_call *c, ii_regs *r, build *x, u8 *rec, bits *a) {
  using namespace def_rec;
  PCB *pcb = c->pcb;
  u8 *f = x->def;
  validate(f);
  const i32 row = i32_at(f, kRow), col = i32_at(f, kCol), rows = i32_at(f, kRows), cols = i32_at(f, kCols);
  if (row < 1 || col < 1 || rows < 1 || cols < 1 || rows > wm_rows() || cols > wm_cols()) return kErrDefPlace;
  if (u32 msg = read_elem(pcb, x->ap, x->name, &x->e, x->ver)) return msg;
  x->dspl = !blank(f + kDsplName, 22);
  if (x->dspl && !alpha_type(x->e.elem_type)) return kErrDefAlpha;
  if (u32 msg = locate(x, r->r[0])) return msg;
  if (x->dspl) {
    if (u32 msg = read_elem(pcb, f + kDsplAp, f + kDsplName, &x->de, x->dver)) return msg;
  }
  design(x);
  if (u32 msg = compile(x)) return msg;

  // The rectangle the window will keep: the block's rows and columns.
  const i64 last_row = static_cast<i64>(row) + x->b.rows - 1, last_col = static_cast<i64>(col) + x->b.cols - 1;
  if (last_row > i32_at(x->cimg, cimg_rec::kRows) || last_col > i32_at(x->cimg, cimg_rec::kWidth) ||
      row > i32_at(x->cimg, cimg_rec::kRows) || col > i32_at(x->cimg, cimg_rec::kWidth))
    return kErrDefItem;
  const rect n{row, col, static_cast<i32>(last_row), static_cast<i32>(last_col)};
  if (overlaps(c, *x, n)) return kErrDefOverlap;
  *a = attributes(f, x->lower);

  using namespace citm_rec;
  std::memset(rec, 0, citm_rec::kLen);
  put_u32le(rec + kImgSeq, get_u32le(x->cimg + cimg_rec::kSeq));
  put_u32le(rec + citm_rec::kRow, static_cast<u32>(row));
  put_u32le(rec + citm_rec::kCol, static_cast<u32>(col));
  x->b.int_addr = x->data;
  x->b.int_ind = 0;
  std::memcpy(rec + kCnv, &x->b, sizeof x->b);
  rec[offsetof(itm, needs_cnv)] = 1;
  put_u32le(rec + kLastRow, static_cast<u32>(n.last_row));
  put_u32le(rec + kLastCol, static_cast<u32>(n.last_col));
  put_u32le(rec + kAttr, a->value);
  put_u32le(rec + kDflt, a->unspec);
  put_u16le(rec + kNum, static_cast<u16>(get_u16le(x->cimg + cimg_rec::kLastItm) + 1));
  rec[kMode] = 1;
  rec[kFlagF9] = f[kBlankOk] == '1' ? 1 : 0;
  std::memcpy(rec + kAp, x->ap, 3);
  std::memcpy(rec + kName, x->name, 22);
  put_u16le(rec + kOcc, static_cast<u16>(x->occ));
  put_u32le(rec + kIra, x->data_ira);
  put_u32le(rec + kAno, x->e.elem_no);
  put_u32le(rec + kOff, x->e.elem_off);
  rec[kTok] = x->e.alp_cnv_code;
  rec[kTok + 1] = x->e.alp_sub_type;
  rec[citm_rec::kInput] = f[def_rec::kInput] == ' ' ? 0 : 1;
  return 0;
}

void attach(ii_call *c, ii_regs *r) {
  PCB *pcb = c->pcb;
  u8 *def = ii_ira_data(r, kDefIra);
  if (ii_img_window(pcb, 1) == nullptr || pcb->cur_image.get() == nullptr || def == nullptr) {
    err_handler(r, c, kErrDefItem);
    return;
  }
  // On the engine's stack: the file manager keeps the buffers it is given.
  build work{};
  build *x = &work;
  x->pcb = pcb;
  x->def = def;
  x->ap = r->pc + kDefAp;
  x->name = r->pc + kDefName;
  x->cimg = static_cast<u8 *>(pcb->cur_image.get());
  u8 rec[citm_rec::kLen];
  bits a;
  if (u32 msg = prepare(c, r, x, rec, &a)) {
    err_handler(r, c, msg);
    return;
  }
  fill_literals(x);
  reg *w = ii_img_window(pcb, 1);
  if (w == nullptr || !wm_insert_itm(w, reinterpret_cast<itm *>(rec), a.value, 0xFFFFFFFF, 0)) {
    err_handler(r, c, kErrDefItem);
    return;
  }
  // The entry pieces of an input item leave the unspecified bits to what
  // lies beneath.
  const bool input = def[def_rec::kInput] == '1';
  if ((w = ii_img_window(pcb, 1)) != nullptr)
    pc_itm_chr(rec, nullptr, w, a.v, a.m, input ? a.v | a.unspec : a.v, input ? a.m | a.unspec : a.m);

  auto *d = static_cast<def_itm *>(MM_ALLOC(ii_pool, sizeof(def_itm)));
  std::memset(static_cast<void *>(d), 0, sizeof *d);
  std::memcpy(d->itm, rec, sizeof d->itm);
  // The copy names the display field, blank when there is none.
  SET_BLANK(d->itm + citm_rec::kAp, 25);
  SET_BLANK(d->ver, 2);
  if (x->dspl) {
    std::memcpy(d->itm + citm_rec::kAp, def + def_rec::kDsplAp, 3);
    std::memcpy(d->itm + citm_rec::kName, def + def_rec::kDsplName, 22);
    std::memcpy(d->ver, x->dver, 2);
  }
  std::memcpy(d->ap, x->ap, 3);
  std::memcpy(d->name, x->name, 22);
  d->num = static_cast<u16>(r->r[1]);
  d->bits = a.value;
  ut_add_to_lst(d, &d->link, ii_itm_list(pcb));

  if (u8 *pdf4 = pcb_pdf4(pcb, pdf::kPdfItemNumber + 2)) put_u16le(pdf4 + pdf::kPdfItemNumber, d->num);
  if (!SET_TF(kTfTrue, ii_u8(r, kDefLevel), r)) ii_damage(c, r, "T/F level outside the mask");
  PC_ADJUST(kDefSize, r);
}

}  // namespace

void rloc_def_attach(ii_call *c, ii_regs *r) {
  if (r->itm_flag == 0) {
    PC_ADJUST(kDefSize, r);
    return;
  }
  ii_rloc_ira(c, r, kDefIra);
  ii_rloc_done(c, r);
}

void inst_def_attach(ii_call *c, ii_regs *r) {
  if (r->itm_flag == 0) {
    PC_ADJUST(kDefSize, r);
    return;
  }
  attach(c, r);
}

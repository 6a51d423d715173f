// The report's start and end, its work files, the look-up of frames by
// class, the compile of a process's images into its report, and the frame
// and child tables that range levels enlarge.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "process/em.h"
#include "process/pc_pcb_scr.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/op.h"
#include "runtime/pi_pcb.h"
#include "wm/wm.h"

using namespace velt;

namespace {

constexpr char kModule[] = "op_rpt";
constexpr u32 kMsgProgress = 1300, kMsgActionLog = 501000, kMsgPageWord = 517000, kMsgModLog = 519090;
constexpr u32 kWorkOptions = kFoSysdirOpt | kFoNoDict | kFoCreateOpen | kFoScopedTmp;

void *zalloc(mm_pool_rec *pool, u32 n) {
  void *p = MM_ALLOC(pool, n);
  std::memset(p, 0, n);
  return p;
}

void work_fdb(FDB *fdb, u16 len, KDB *kdb, u8 keys, const char *name, u8 org) {
  INIT_FDB(fdb, kClassMemory, len, 0, kdb, keys);
  fdb->org = org;
  INIT_TMP_PATH(fdb, "0LA", "00", name, com->level);
}

// A work file made at the scope level, left open: its access block (a
// failure is fatal with the text).
arb *make_work(FDB *fdb, u32 scope, u32 hint, const char *fail) {
  fdb->path.scope = scope;
  if (FM_CREATE(fdb, scope, hint, kWorkOptions, 0x0F, 0x00) && fdb->fi_arb.get() != nullptr) return fdb->fi_arb.get();
  checkstat(fdb->status, fail, kModule, __LINE__);
  return nullptr;
}

u8 *pdf_field(PCB *pcb, pdf::rec r, u16 off, u16 len) { return fp::field(pcb, r, off, len); }

void put_pdf_u32(PCB *pcb, u16 off, u32 v) {
  if (u8 *f = pdf_field(pcb, pdf::PDF6, off, 4)) put_u32le(f, v);
}
void put_pdf_u16(PCB *pcb, u16 off, u16 v) {
  if (u8 *f = pdf_field(pcb, pdf::PDF6, off, 2)) put_u16le(f, v);
}

// Reads the design record of the catalogue file whose key 0 (10
// characters) is id: false when there is none.
bool read_design(void (*init)(FDB *, KDB *, SDB *), const u8 *id, u8 *rec, u16 len) {
  if (ut_is_all(id, ' ', 10)) return false;
  cat_file f(init);
  if (!f.open(com->level, kFoSysdirOpt, 1, 0x0F)) return false;
  arb *a = f.file();
  std::memset(rec, ' ', len);
  std::memcpy(rec, id, 10);
  a->rec = rec;
  a->max_len = len;
  a->rec_len = len;
  PROTO_FULL(a, 0, rec);
  a->options = static_cast<u16>(kAoEqual | 8);
  const bool found = fm_read(a) != 0;
  f.close();
  return found;
}

bool named(const PCB *pcb, const char *name) {
  char n[30];
  ut_cpy_fill(n, name, 30);
  return std::memcmp(pcb->inv.name, n, 30) == 0;
}

std::string msg_str(u32 number) {
  char buf[80];
  const u32 n = fp::msg_text(number, buf, sizeof buf);
  return std::string(buf, n);
}

// The report manager's copy of the print options, from the process's
// print-option record (PDF0): the fields it reads at the places it reads
// them.
void copy_popt(rpt_blk *r, const u8 *o) {
  u8 *d = r->popt;
  std::memset(d, ' ', rpt_popt::kLen);
  if (o == nullptr) return;
  using namespace pdf;
  std::memcpy(d + rpt_popt::kCopies, o + kPdfPrintCopies, 2);
  d[rpt_popt::kNotify] = o[kPdfPrintNotify];
  std::memcpy(d + rpt_popt::kFormat, o + kPdfPrintFormat, 10);
  d[rpt_popt::kMode] = o[kPdfPrintMode];
  std::memcpy(d + rpt_popt::kPriority, o + kPdfPrintPriority, 10);
  d[rpt_popt::kDisp] = o[kPdfPrintDisposition];
  d[rpt_popt::kDispatch] = o[kPdfPrintDispatch];
  std::memcpy(d + rpt_popt::kPath, o + kPdfPrintFilePath, 255);
  d[rpt_popt::kBanner] = o[kPdfPrintBanner];
  std::memcpy(d + rpt_popt::kOptions, o + kPdfReportOptions, 256);
  std::memcpy(d + rpt_popt::kHeading, o + kPdfPrintHeadingText, 79);
  std::memcpy(d + rpt_popt::kDate, o + kPdfPrintDate, 8);
}

// Step 12 of the start and step 3 of the end: a report start or end frame
// on the page chain.
void edge_frame(PCB *pcb, op_state *s, u32 frm, const char *eject_fail, const char *print_fail) {
  rpt_blk *r = s->rpt.get();
  r->no_page = 0;
  if (eject_fail != nullptr && !rm_print(r, 0, -1)) sys_err(kModule, __LINE__, "%s", eject_fail);
  op_run_frame(pcb, frm);
  if (!rm_print(r, 1, 0)) sys_err(kModule, __LINE__, "%s", print_fail);
}

void close_work(ref32<arb> &a) {
  if (a.get() != nullptr) FM_CLOSE(a.get(), 0x600);
  a = nullptr;
}

}  // namespace

// ---- The state block ----

op_state *velt::op_st_if(const PCB *pcb) {
  u32 off = 0;
  std::memcpy(&off, pcb->out_rsv, 4);
  return static_cast<op_state *>(from_off(off));
}

op_state *velt::op_st(PCB *pcb) {
  if (op_state *s = op_st_if(pcb)) return s;
  auto *s = static_cast<op_state *>(zalloc(pcb->pool.get(), sizeof(op_state)));
  const u32 off = to_off(s);
  std::memcpy(pcb->out_rsv, &off, 4);
  return s;
}

// ---- Work files ----

arb *velt::op_report_msgs(PCB *pcb) {
  op_state *s = op_st(pcb);
  PCB *own = s->rpt_start.get();
  op_state *os = own != nullptr ? op_st(own) : s;
  rpt_blk *r = os->rpt.get();
  arb *from = os->rpt_msg_arb.get();
  if (r == nullptr) return nullptr;
  if (os->rpt_msgs.get() == nullptr) {
    FDB fdb{};
    KDB kdb{};
    SDB sdb{};
    INIT_FDB(&fdb, kClassMemory, sizeof(rpt_msg), 0, &kdb, 1);
    fdb.org = kOrgKeyed;
    INIT_UNIQUE_PATH(&fdb, "OP", "RM", kPathData);
    INIT_KDB(&kdb, 0, kAscending, 0, &sdb, 1);
    init_sdb_func(&sdb, 1, 0, 6, kStBinary, kAscending);
    os->rpt_msgs = make_work(&fdb, r->scope, 0, "report message list create failed");
  }
  arb *to = os->rpt_msgs.get();
  if (to == nullptr || from == nullptr) return to;
  // The list's records: u32 sequence, u16 class, u16 text length, text.
  from->key_num = 0;
  from->key_end = nullptr;
  from->options = kAoFirst;
  if (!fm_start(from)) return to;
  static u32 seq = 0;
  while (u8 *p = fm_rdnxt_fast(from, 0)) {
    rpt_msg m{};
    ++seq;
    std::memcpy(m.key, &seq, 4);
    const u16 len = std::min<u16>(get_u16le(p + 6), static_cast<u16>(sizeof m.text));
    std::memset(m.text, ' ', sizeof m.text);
    std::memcpy(m.text, p + 8, std::min<u32>(len, from->max_len > 8 ? from->max_len - 8u : 0u));
    m.len = len;
    auto *rec = static_cast<u8 *>(MM_ALLOC(r->pool.get(), sizeof m));
    std::memcpy(rec, &m, sizeof m);
    to->rec = rec;
    to->rec_len = to->max_len = sizeof m;
    to->options = 0;
    if (!fm_write(to)) checkstat(to->status, "report message write failed", kModule, __LINE__);
    mm_free(rec);
  }
  fm_del_all(from);
  return to;
}

void velt::INIT_OSTD_FDB(FDB *fdb) { work_fdb(fdb, kStdLen, nullptr, 0, "STD     ", kOrgRelative); }
void velt::INIT_OITM_FDB(FDB *fdb) { work_fdb(fdb, kStdhitmLen, nullptr, 0, "STDHITM ", kOrgSequential); }
void velt::INIT_OSUB_FDB(FDB *fdb) { work_fdb(fdb, kStdhsubLen, nullptr, 0, "STDHSUB ", kOrgSequential); }
void velt::INIT_OSUM_FDB(FDB *fdb) { work_fdb(fdb, kStdtsumLen, nullptr, 0, "STDTSUM ", kOrgSequential); }
void velt::INIT_TOT_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  INIT_FDB(fdb, kClassMemory, kTbLen, 0, kdb, 1);
  fdb->org = kOrgKeyed;
  INIT_UNIQUE_PATH(fdb, "OP", "TB", kPathData);
  INIT_KDB(kdb, 0, kAscending, kKeyDups, sdb, 1);
  init_sdb_func(sdb, 1, tb_rec::kLevel, 1, kStBinary, kAscending);
}
void velt::INIT_BROWSE_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  work_fdb(fdb, kBrowseLen, kdb, 1, "BROWSE  ", kOrgKeyed);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 3);
  init_sdb_func(&sdb[0], 1, browse_rec::kPage, 4, kStBinary, kAscending);
  init_sdb_func(&sdb[1], 2, browse_rec::kLine, 2, kStBinary, kAscending);
  init_sdb_func(&sdb[2], 3, browse_rec::kThird, 2, kStBinary, kAscending);
}

// ---- Frames by class ----

u32 load_frm_no(PCB *pcb, u8 cls) {
  const em *m = pcb->module.get();
  if (m == nullptr || m->frm_cnt == 0) return 0;
  arb *cfrm = m->sub[kEmCfrm].get();
  if (cfrm == nullptr) return 0;
  frm_ent *t = pcb_frames(pcb);
  u32 best = 0;
  // The frame subfile's class order: key 2 begins with the class, then
  // the range field; the first in that order is the lowest such key.
  const u8 *best_frm = nullptr;
  for (u32 n = 1; n <= m->frm_cnt; ++n) {
    const u8 *f = t != nullptr ? t[n].frm.get() : nullptr;
    if (f == nullptr || f[cfrm_rec::kType] != cls) continue;
    if (best_frm == nullptr || std::memcmp(f + cfrm_rec::kBrkAp, best_frm + cfrm_rec::kBrkAp, 3 + 22 + 2) < 0) {
      best = n;
      best_frm = f;
    }
  }
  return best;
}

// ---- Frame and child tables ----

void SETUP_INVOC_ARRAYS(PCB *pcb) {
  op_state *s = op_st(pcb);
  const em *m = pcb->module.get();
  if (s->frm_save.get() != nullptr) mm_free(s->frm_save.get());
  if (s->chld_save.get() != nullptr) mm_free(s->chld_save.get());
  s->frm_save = nullptr;
  s->chld_save = nullptr;
  const u32 frames = m->frm_cnt + 1u, kids = m->chld_cnt + 1u;
  if (s->frm_entries == 0) s->frm_entries = frames;
  if (s->chld_entries == 0) s->chld_entries = kids;
  if (frm_ent *t = pcb_frames(pcb)) {
    auto *c = static_cast<frm_ent *>(MM_ALLOC(pcb->pool.get(), frames * sizeof(frm_ent)));
    std::memcpy(c, t, frames * sizeof(frm_ent));
    s->frm_save = c;
  }
  if (m->chld_cnt != 0 && pcb_children(pcb) != nullptr) {
    auto *c = static_cast<chld_ent *>(MM_ALLOC(pcb->pool.get(), kids * sizeof(chld_ent)));
    std::memcpy(c, pcb_children(pcb), kids * sizeof(chld_ent));
    s->chld_save = c;
  }
}

void RESTORE_INVOC_ARRAYS(PCB *pcb) {
  op_state *s = op_st(pcb);
  const em *m = pcb->module.get();
  if (s->frm_save.get() != nullptr && pcb_frames(pcb) != nullptr)
    std::memcpy(pcb_frames(pcb), s->frm_save.get(), (m->frm_cnt + 1u) * sizeof(frm_ent));
  if (s->chld_save.get() != nullptr && pcb_children(pcb) != nullptr)
    std::memcpy(pcb_children(pcb), s->chld_save.get(), (m->chld_cnt + 1u) * sizeof(chld_ent));
}

void ALLOC_NEW_ARRAYS(PCB *pcb, u32 n) {
  op_state *s = op_st(pcb);
  const em *m = pcb->module.get();
  const u32 frames = m->frm_cnt + 1u + n;
  // The runtime's own child table holds one entry more than its count
  // needs; a grown table keeps at least as many.
  const u32 kids = std::max<u32>(m->chld_cnt + 1u + n, m->chld_cnt + 2u);
  if (void *old = from_off(pcb->arrays[kArrFrames])) mm_free(old);
  if (void *old = from_off(pcb->arrays[kArrChildren])) mm_free(old);
  pcb->arrays[kArrFrames] = to_off(zalloc(pcb->pool.get(), frames * sizeof(frm_ent)));
  pcb->arrays[kArrChildren] = to_off(zalloc(pcb->pool.get(), kids * sizeof(chld_ent)));
  s->frm_entries = frames;
  s->chld_entries = m->chld_cnt + 1u + n;
}

void CLEAR_PCB(PCB *pcb) {
  op_state *s = op_st(pcb);
  s->gen_frm_cnt = 0;
  for (void *p : {static_cast<void *>(s->rng_buf_nos.get()), static_cast<void *>(s->rng_hdg_frms.get()),
                  static_cast<void *>(s->rng_ftg_frms.get())})
    if (p != nullptr) mm_free(p);
  s->rng_buf_nos = nullptr;
  s->rng_hdg_frms = nullptr;
  s->rng_ftg_frms = nullptr;
}

void DELETE_GENERATED_CHILDREN(PCB *pcb) {
  op_state *s = op_st(pcb);
  const em *m = pcb->module.get();
  if (chld_ent *t = pcb_children(pcb)) {
    for (u32 n = m->chld_cnt + 1u; n < s->chld_entries; ++n)
      if (u8 *c = t[n].chld.get()) {
        mm_free(c);
        t[n].chld = nullptr;
      }
  }
  ALLOC_NEW_ARRAYS(pcb, 0);
  RESTORE_INVOC_ARRAYS(pcb);
  CLEAR_PCB(pcb);
}

void DELETE_GENERATED_FRAMES(PCB *pcb) {
  op_state *s = op_st(pcb);
  const em *m = pcb->module.get();
  if (frm_ent *t = pcb_frames(pcb)) {
    const u32 end = std::min<u32>(m->frm_cnt + 1u + s->gen_frm_cnt, s->frm_entries);
    for (u32 n = m->frm_cnt + 1u; n < end; ++n)
      if (u8 *f = t[n].frm.get()) {
        mm_free(f);
        t[n].frm = nullptr;
      }
  }
  DELETE_GENERATED_CHILDREN(pcb);
}

// ---- Images into the report ----

void cmpl_img(PCB *pcb) {
  em *m = pcb->module.get();
  op_state *s = op_st(pcb);
  rpt_blk *r = s->rpt.get();
  arb *cimg = m->sub[kEmCimg].get();
  if (r == nullptr || m->img_seq == 0 || cimg == nullptr) return;
  img_ent *imgs = pcb_images(pcb);
  frm_ent *frms = pcb_frames(pcb);
  cimg->key_num = 0;
  cimg->key_end = nullptr;
  cimg->options = kAoFirst;
  if (!fm_start(cimg)) {
    sys_err(kModule, __LINE__, "cmpl_img, Start cimg failed");
    return;
  }
  while (u8 *ci = fm_rdnxt_fast(cimg, 0)) {
    const u32 fseq = get_u32le(ci + cimg_rec::kFrmSeq);
    const u8 *frm = frms != nullptr && fseq <= m->frm_cnt ? frms[fseq].frm.get() : nullptr;
    if (frm == nullptr || frm[cfrm_rec::kType] == cfrm::kClassKeyEntry) continue;
    const bool wnd = frm[cfrm::kScroll] != 0;
    const i32 rows = static_cast<i32>(get_u32le(ci + cimg_rec::kRows));
    const i32 cols = static_cast<i32>(get_u32le(ci + cimg_rec::kWidth));
    const i32 row_sp = static_cast<i32>(get_u32le(ci + cimg_rec::kRowSp));
    const i32 col_sp = static_cast<i32>(get_u32le(ci + cimg_rec::kColSp));
    const i32 all_rows = std::clamp(rows + (wnd ? row_sp : 0), 0, kImgMaxRows);
    const i32 all_cols = std::clamp(cols + (wnd ? col_sp : 0), 0, kImgMaxCols);
    const u32 text_len = static_cast<u32>(all_rows) * static_cast<u32>(all_cols);
    auto *b = static_cast<img_blk *>(zalloc(r->pool.get(), text_len + kImgExtra));
    b->start_col = static_cast<u16>(std::max<u32>(get_u32le(ci + cimg_rec::kCol), 1));
    b->rows = all_rows;
    b->cols = all_cols;
    b->compress = ci[oimg::kCompress];
    // No separator character: a blank, which writes no separator line.
    b->separator = ci[oimg::kSeparator] != 0 ? ci[oimg::kSeparator] : ' ';
    b->before = ci[oimg::kBefore];
    b->after = ci[oimg::kAfter];
    b->reserve = wnd ? 0 : static_cast<u8>(row_sp & 0xFF);
    std::memset(b->text, ' ', text_len);
    if (const u8 *src = static_cast<const u8 *>(from_off(get_u32le(ci + cimg_rec::kBuf)))) {
      const i32 rr = std::min(rows, all_rows), cc = std::min(cols, all_cols);
      for (i32 y = 0; y < rr; ++y)
        std::memcpy(b->text + static_cast<size_t>(y) * all_cols, src + static_cast<size_t>(y) * cols,
                    static_cast<size_t>(cc));
    }
    arb *itm = static_cast<arb *>(from_off(get_u32le(ci + cimg_rec::kItmArb)));
    arb *chr = static_cast<arb *>(from_off(get_u32le(ci + cimg_rec::kChrArb)));
    img_blk *got = rm_cmpl_img(r, b, itm, chr);
    if (got == nullptr) sys_err(kModule, __LINE__, "cmpl_img, compile image failed");
    const u32 seq = get_u32le(ci + cimg_rec::kSeq);
    if (got != nullptr && imgs != nullptr && seq <= m->img_seq) {
      u16 *nums = s->img_nums.get();
      if (nums == nullptr) {
        nums = static_cast<u16 *>(zalloc(pcb->pool.get(), (m->img_seq + 1u) * 2u));
        s->img_nums = nums;
      }
      nums[seq] = got->num;
    }
    mm_free(b);
  }
}

u16 velt::op_img_num(PCB *pcb, u32 img_seq) {
  const op_state *s = op_st_if(pcb);
  const em *m = pcb->module.get();
  if (s == nullptr || s->img_nums.get() == nullptr || m == nullptr || img_seq > m->img_seq) return 0;
  return s->img_nums.get()[img_seq];
}

// ---- The report's start ----

std::string rpt_progress_text(PCB *pcb) {
  const em *m = pcb->module.get();
  const char *msg = m->text973;
  if (msg[0] == '"' && msg[1] == '"') return {};
  std::string t;
  if (named(pcb, "STANDARD MOD LOG")) {
    t = msg_str(kMsgModLog) + " " + msg_str(kMsgProgress);
  } else if (ut_is_all(msg, ' ', 60)) {
    t = msg_str(kMsgProgress);
  } else {
    t.assign(msg, ut_buflen(msg, 60));
  }
  return t.substr(0, 60);
}

namespace {

// The progress line: a window of one row, as wide as the text, in the
// middle of the screen on the process's surface (or on one made for it
// and destroyed after the show), shown once without waiting; the window
// goes with the current scope (an inquiry's record, or the process).
// Nothing without a screen.
void show_progress(PCB *pcb, const std::string &text) {
  if (text.empty() || !wm_started() || !com->base_srf || com->background != 0) return;
  const i32 len = static_cast<i32>(text.size());
  const show_blk *own = pcb_show(pcb);
  show_blk sb{};
  sb.mode = 2;
  sb.curs_mode = 7;
  sb.base_pos = ut_point{-1, 1};
  srf *made = nullptr;
  if (own != nullptr && own->phy.get() != nullptr && own->log.get() != nullptr) {
    sb.phy = own->phy;
    sb.log = own->log;
  } else {
    srf_desc d{nullptr, 0, 0};
    made = WM__CREATE_SRF(&d, com->level);
    if (made == nullptr) return sys_err(kModule, __LINE__, "rpt_start, progress surface failed");
    sb.phy = made;
  }
  wnd d{};
  INIT_WND(&d, std::max(1, (wm_rows() - 3) / 2 - 2), std::max(1, (wm_cols() - len) / 2), 1, len, 0);
  if (reg *w = WM__ATTACH(&d, sb.log.get() != nullptr ? sb.log.get() : sb.phy.get(), com->level)) {
    wm_write_reg(w, text.c_str(), nullptr, nullptr);
    if (!wm_show(&sb, nullptr)) sys_err(kModule, __LINE__, "rpt_start, progress show failed");
    if (made != nullptr) wm_detach(w, 1);
  } else {
    checkstat(d.status != 0 ? d.status : kWmNoRegion, "rpt_start, progress window failed", kModule, __LINE__);
  }
  if (made != nullptr) wm_destroy_srf(made);
}

}  // namespace

void rpt_start(PCB *pcb) {
  em *m = pcb->module.get();
  op_state *s = op_st(pcb);
  // 1. The progress line.
  show_progress(pcb, rpt_progress_text(pcb));
  // 2. The form and the printer of the print options.
  const u8 *popt = pdf_field(pcb, pdf::PDF0, 0, pdf::rec_len(pdf::PDF0));
  u8 form[cat_rec_len("FORM")] = {}, prtr[cat_rec_len("PRINTER")] = {};
  const bool has_form =
      popt != nullptr && read_design(INIT_DFORM_FDB, popt + pdf::kPdfPrintFormId, form, cat_rec_len("FORM"));
  const bool has_prtr =
      popt != nullptr && read_design(INIT_DPRTR_FDB, popt + pdf::kPdfPrintPrinterId, prtr, cat_rec_len("PRINTER"));
  // 3. Width and page length.
  u16 width = m->u1034;
  if (width == 0 && has_form) width = get_u16le(form + form_rec::kWidth);
  if (width == 0) width = 80;
  width = std::min<u16>(width, kImgMaxCols);
  const u16 page_len = has_form ? get_u16le(form + form_rec::kLines) : 60;
  put_pdf_u16(pcb, pdf::kPdfReportWidth, width);
  put_pdf_u16(pcb, pdf::kPdfPageLength, page_len);
  // 4. The report.
  char name[60], file[8];
  std::memcpy(name, m->heading, 60);
  std::memcpy(file, m->text1096, 8);
  PCB *parent = pcb->inv.parent.get();
  const bool alog = named(pcb, "STANDARD ACTION LOG"), mlog = named(pcb, "STANDARD MOD LOG");
  if ((alog || mlog) && parent != nullptr) {
    PCB *src = alog && parent->inv.parent.get() != nullptr ? parent->inv.parent.get() : parent;
    em *pm = src->module.get();
    std::string t = msg_str(alog ? kMsgActionLog : kMsgModLog) + ": ";
    const char *title = pm != nullptr && !ut_is_all(pm->heading, ' ', 30) ? pm->heading : src->inv.name;
    t.append(title, ut_buflen(title, 30));
    ut_cpy_fill(name, t.c_str(), 60);
    // The log's report takes "MODLOG  " for a blank print name as its own
    // and leaves the parent's module as it is: a print name there would
    // make the parent log its updates from then on, in phase 2 too.
    if (pm != nullptr) std::memcpy(file, mlog && ut_is_all(pm->text1096, ' ', 8) ? "MODLOG  " : pm->text1096, 8);
    // A run that shows its reports on the screen shows its action log
    // there too: the log's report takes the run's print-on-screen option
    // over the one its own new invocation was given.
    if (alog) {
      const u8 *from = pdf_field(src, pdf::PDF0, 0, pdf::rec_len(pdf::PDF0));
      u8 *to = pdf_field(pcb, pdf::PDF0, 0, pdf::rec_len(pdf::PDF0));
      if (from != nullptr && to != nullptr && from[pdf::kPdfPrintOnScreen] == '1') to[pdf::kPdfPrintOnScreen] = '1';
    }
  }
  char path[256] = {};
  if (popt != nullptr) std::memcpy(path, popt + pdf::kPdfPrintFilePath, 255);
  for (i32 i = 254; i >= 0 && (path[i] == ' ' || path[i] == 0); --i) path[i] = 0;
  // The report lives as long as the process, past its main routine's
  // scope, until the clean-up after it.
  const u32 level = com->level;
  if (mm_pool_rec *pool = pcb->pool.get()) com->level = std::min<u32>(level, pool->scope);
  rpt_blk *r = rm_create(name, file, width, path);
  com->level = level;
  if (r == nullptr) {
    sys_err(kModule, __LINE__, "rpt_start, report create failure");
    unwind_to_frame(kRmNoFile);
  }
  if (r->status != kRmGood) unwind_to_frame(kRmNoFile);
  // 5. The print options, the form and the printer.
  copy_popt(r, popt);
  prt_blk *pb = r->prt.get();
  r->page_len = page_len;
  r->eject_first = has_form ? form[form_rec::kEjectFirst] : 1;
  r->eject_end = has_form ? form[form_rec::kEjectEnd] : 1;
  if (has_form) {
    std::memcpy(pb->form_name, form + form_rec::kId, 10);
    std::memcpy(pb->form_id, form + form_rec::kText, 80);
    std::memcpy(pb->form_control, form + form_rec::kControl, 100);
  } else {
    SET_BLANK(pb->form_name, 10);
    SET_BLANK(pb->form_id, 80);
    SET_BLANK(pb->form_control, 100);
  }
  r->lines_left = 0;
  r->page_num = 0;
  r->flag = 0;
  r->counter = 0;
  std::memcpy(r->heading, r->popt + rpt_popt::kHeading, 79);
  r->foot_lines = m->u1106;
  SET_BLANK(r->text, 60);
  if (has_prtr) {
    pb->printer_flag = prtr[printer_rec::kFlag];
    std::memcpy(pb->printer_name, prtr + printer_rec::kId, 10);
    std::memcpy(pb->printer_id, prtr + printer_rec::kText, 80);
    std::memcpy(pb->printer_queue, prtr + printer_rec::kQueue, 30);
    std::memcpy(pb->printer_control, prtr + printer_rec::kControl, 100);
  } else {
    pb->printer_flag = 0;
    SET_BLANK(pb->printer_name, 10);
    SET_BLANK(pb->printer_id, 80);
    SET_BLANK(pb->printer_queue, 30);
    SET_BLANK(pb->printer_control, 100);
  }
  // 6. The browse file.
  if (popt != nullptr && popt[pdf::kPdfPrintBrowse] == '1') {
    FDB fdb{};
    KDB kdb{};
    SDB sdb[3]{};
    INIT_BROWSE_FDB(&fdb, &kdb, sdb);
    r->browse_arb = make_work(&fdb, r->scope, 1, "runtime STD file create failed");
  }
  // 7. The process's report fields.
  s->rpt = r;
  s->rpt_buf_no = r->body->id;
  s->rpt_msg_arb = pcb->msg_lists[0].get();
  s->rpt_no = r->seq;
  // 8. The heading image, then the process's images.
  auto *h = static_cast<img_blk *>(zalloc(r->pool.get(), kImgExtra + 1));
  h->start_col = 1;
  h->cols = width;
  h->separator = ' ';
  h->text[0] = ' ';
  img_blk *hi = rm_cmpl_img(r, h, nullptr, nullptr);
  mm_free(h);
  if (hi == nullptr) sys_err(kModule, __LINE__, "rpt_start, compile image failed");
  r->head_img = hi;
  cmpl_img(pcb);
  // 9. The standard record.
  {
    FDB fdb{};
    INIT_OSTD_FDB(&fdb);
    arb *a = make_work(&fdb, r->scope, 1, "runtime STD file create failed");
    if (a != nullptr) {
      auto *rec = static_cast<u8 *>(zalloc(r->pool.get(), kStdLen));
      using namespace std_rec;
      put_u16le(rec + kWidth, width);
      put_u16le(rec + kImgCounter, 1);
      std::memcpy(rec + kTitle, name, 60);
      rec[kUnderline] = static_cast<u8>(m->hdg_opt);
      rec[kHdgMode] = kHdgStdPage;
      rec[kRebuild] = '1';
      rec[kFirstSub] = '0';
      rec[kLastSub] = '1';
      std::memset(rec + kPageHdg, ' ', kAreaLen);
      std::memset(rec + kColHdg, ' ', 510);
      std::memset(rec + kColHdg + 510, static_cast<u8>(m->hdg_opt), 255);
      std::memset(rec + kDate, ' ', 30);
      char word[30];
      ut_cpy_fill(word, msg_str(kMsgPageWord).c_str(), 30);
      std::memcpy(rec + kPageWord, word, 30);
      a->rec = rec;
      a->rec_len = a->max_len = kStdLen;
      a->rrn = 1;
      a->options = 0;
      if (!fm_write(a)) checkstat(a->status, "runtime STD write failed", kModule, __LINE__);
      // The stored record itself: the headings built into it later reach
      // the standard heading processes, which read the file.
      u8 *stored = MADDR(a, 1);
      if (stored == nullptr) checkstat(a->status, "runtime STD rdnxt fast failed", kModule, __LINE__);
      r->std_rec = stored != nullptr ? stored : rec;
    }
  }
  // 10. The totals and column-heading files.
  if (s->tot_arb.get() == nullptr) {
    FDB fdb{};
    KDB kdb{};
    SDB sdb{};
    INIT_TOT_FDB(&fdb, &kdb, &sdb);
    s->tot_arb = make_work(&fdb, r->scope, 0, "auto total items file create failed");
  }
  if (s->oitm_arb.get() == nullptr) {
    FDB fdb{};
    INIT_OITM_FDB(&fdb);
    s->oitm_arb = make_work(&fdb, r->scope, 0, "runtime STDHITM file create failed");
    if (op_sum_fns.oitm_rec != nullptr) op_sum_fns.oitm_rec(pcb);
  }
  // 11. The summary table and the standard page heading.
  s->rpt_level = 0;
  if (op_sum_fns.bld_sum != nullptr) op_sum_fns.bld_sum(pcb);
  if (op_sum_fns.gen_std_pgh != nullptr) op_sum_fns.gen_std_pgh(pcb);
  // 14 (before 12, whose frame may print): the page frames.
  if (HAS_RPT_PROC(m)) {
    s->pg_hdg_frm = s->pg_ftg_frm = load_frm_no(pcb, kFcRptProc);
  } else {
    s->pg_hdg_frm = load_frm_no(pcb, kFcPageHdg);
    s->pg_ftg_frm = load_frm_no(pcb, kFcPageFtg);
  }
  s->std_pgh_frm = load_frm_no(pcb, kFcStdPgh);
  s->std_colh_frm = load_frm_no(pcb, kFcStdColh);
  s->rpt_start = pcb;
  // 12. The report start frame.
  if (const u32 f = load_frm_no(pcb, kFcRptStart)) {
    rpt_buf *was_cur = r->cur.get();
    const u16 was_buf = s->rpt_buf_no;
    void *was_frm = pcb->cur_frame.get();
    r->cur = r->page;
    s->rpt_buf_no = r->page->id;
    edge_frame(pcb, s, f, r->eject_first ? "rpt_start, print new page failed" : nullptr,
               "rpt_start, page buf print failed");
    r->no_page = 1;
    r->cur = was_cur;
    s->rpt_buf_no = was_buf;
    pcb->cur_frame = was_frm;
  }
  // 13.
  put_pdf_u32(pcb, pdf::kPdfPageNumber, r->page_num);
  put_pdf_u32(pcb, pdf::kPdfLinesRemaining, static_cast<u32>(std::max(r->lines_left, 0)));
}

// ---- The report's end ----

void velt::op_clear_report(PCB *pcb) {
  op_state *s = op_st(pcb);
  close_work(s->oitm_arb);
  close_work(s->osub_arb);
  close_work(s->osum_arb);
  close_work(s->tot_arb);
  s->rpt_msgs = nullptr;
  s->rpt_start = nullptr;
  s->rpt = nullptr;
  s->rpt_buf_no = 0;
  s->rpt_msg_arb = nullptr;
  s->pg_hdg_frm = s->pg_ftg_frm = 0;
}

u32 rpt_end(PCB *pcb) {
  op_state *s = op_st(pcb);
  rpt_blk *r = s->rpt.get();
  u32 status = 2;
  if (r == nullptr) return status;
  if (!op_prt_buf(pcb, 0, 0)) sys_err(kModule, __LINE__, "rpt_end, print buffer failed");
  if (!r->no_page) prt_pg_end(pcb);
  r->cur = r->page;
  s->rpt_buf_no = r->page->id;
  if (const u32 f = load_frm_no(pcb, kFcRptEnd)) {
    // A report that started no page (its details held back) has only its
    // start frame's lines on the first sheet: the file's first eject writes
    // no form feed, so the end frame takes a second one to start its own.
    if (const prt_blk *p = r->prt.get(); p != nullptr && p->page == 0 && p->line > 0 && !rm_print(r, 0, -1))
      sys_err(kModule, __LINE__, "rpt_end, print new page failed");
    edge_frame(pcb, s, f, "rpt_end, print new page failed", "rpt_end, page buf print failed");
  }
  if (r->eject_end && !rm_print(r, 0, -1)) sys_err(kModule, __LINE__, "rpt_end, print new page failed");
  if (pcb->inv.auto_mode == 3) {
    if (const u32 st = op_screen_report(pcb, r)) status = st;
    rm_cleanup(r);
    op_clear_report(pcb);
  }
  return status;
}

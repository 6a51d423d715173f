// Report pages and frame output: the page buffer printed with the owner's
// page headings and footings whenever the report manager asks for them,
// the page's end, and the frame and image handling of report frames.
#include <algorithm>
#include <cstring>

#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "interp/ii.h"
#include "interp/ii_img.h"
#include "interp/ii_print.h"
#include "interp/ii_rtprt.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/im.h"
#include "proctypes/lu.h"
#include "proctypes/op.h"
#include "proctypes/op_sum.h"
#include "runtime/pi_exec.h"

using namespace velt;

namespace {

constexpr char kModule[] = "op_page";

u32 pdf_u32(PCB *pcb, u16 off) {
  const u8 *f = fp::field(pcb, pdf::PDF6, off, 4);
  return f != nullptr ? get_u32le(f) : 0;
}
void set_pdf_u32(PCB *pcb, u16 off, u32 v) {
  if (u8 *f = fp::field(pcb, pdf::PDF6, off, 4)) put_u32le(f, v);
}

// What a heading or footing changes in the owner, put back afterwards.
struct on_page_chain {
  rpt_blk *r;
  op_state *os;
  PCB *own;
  rpt_buf *cur;
  u16 buf;
  void *frm;
  on_page_chain(rpt_blk *rr, PCB *o)
      : r(rr), os(op_st(o)), own(o), cur(rr->cur.get()), buf(os->rpt_buf_no), frm(o->cur_frame.get()) {
    r->cur = r->page;
    os->rpt_buf_no = r->page->id;
  }
  ~on_page_chain() {
    r->cur = cur;
    os->rpt_buf_no = buf;
    own->cur_frame = frm;
  }
  on_page_chain(const on_page_chain &) = delete;
  on_page_chain &operator=(const on_page_chain &) = delete;
};

void set_hdg_mode(rpt_blk *r, u8 mode) {
  if (u8 *std = r->std_rec.get()) std[std_rec::kHdgMode] = mode;
}

// Step 4 of op_prt_buf: a new page with the owner's headings.
void new_page(rpt_blk *r, PCB *own) {
  on_page_chain keep(r, own);
  op_state *os = keep.os;
  if (!rm_print(r, 0, -1)) sys_err(kModule, __LINE__, "op_prt_buf, print new page failed");
  const u32 page =
      (fp::field(own, pdf::PDF6, pdf::kPdfPageNumber, 4) != nullptr ? pdf_u32(own, pdf::kPdfPageNumber) : r->page_num) +
      1;
  set_pdf_u32(own, pdf::kPdfPageNumber, page);
  r->page_num = page;
  if (u8 *std = r->std_rec.get()) put_u32le(std + std_rec::kPage, page);
  // A page is headed with its own column headings, not a range's.
  put_back_page_colh(r);
  // The standard page heading shows this page's number.
  if (op_sum_fns.gen_std_pgh != nullptr) op_sum_fns.gen_std_pgh(own);
  // The page is open from here on: a heading frame that prints the page
  // buffer itself prints onto this page and asks for no further heading.
  r->no_page = 0;
  r->lines_left = r->page_len - (r->page_len != 0 ? r->foot_lines : 0);
  const em *m = own->module.get();
  const u8 col_mode = m->std_col_hdg ? kHdgStdCol : kHdgStdColUnasked;
  if (os->pg_hdg_frm == 0) {
    set_hdg_mode(r, col_mode);
    if (os->std_pgh_frm != 0 && m->std_page_hdg)
      op_run_frame(own, os->std_pgh_frm);
    else if (os->std_colh_frm != 0)
      op_run_frame(own, os->std_colh_frm);
  } else {
    if (os->std_pgh_frm != 0 && m->std_page_hdg) {
      set_hdg_mode(r, kHdgStdPage);
      op_run_frame(own, os->std_pgh_frm);
    }
    op_run_frame(own, os->pg_hdg_frm);
    if (os->std_colh_frm != 0) {
      set_hdg_mode(r, col_mode);
      op_run_frame(own, os->std_colh_frm);
    }
  }
  if (u8 *std = r->std_rec.get()) std[std_rec::kRebuild] = '0';
  if (!rm_print(r, 1, 0)) sys_err(kModule, __LINE__, "op_prt_buf, page buf print failed");
}

// The heading image written with n blank lines before or after it.
void blank_lines(op_state *s, u8 n, bool before) {
  rpt_blk *r = s->rpt.get();
  img_blk *h = r != nullptr ? r->head_img.get() : nullptr;
  if (n == 0 || h == nullptr) return;
  (before ? h->before : h->after) = n;
  if (!rm_exec_img(r, h->num) || !rm_write_img(r, h->num, nullptr, s->rpt_buf_no, nullptr))
    sys_err(kModule, __LINE__, "op_sof, blank lines failed");
  (before ? h->before : h->after) = 0;
}

bool body_current(const rpt_blk *r) { return r->cur.get() == r->body.get(); }

// Step 2 of op_sof and step 3 of op_eof.
void print_or_empty(PCB *pcb, op_state *s, bool print, bool empty) {
  rpt_blk *r = s->rpt.get();
  if (print) {
    if (!op_prt_buf(pcb, 0, 0)) sys_err(kModule, __LINE__, "op_sof, print buffer failed");
    return;
  }
  if (!empty) return;
  if (s->rpt_buf_no != 0) rm_empty(r, static_cast<u16>(s->rpt_buf_no - 1), 0, 0);
  if (s->rpt_buf_no == 0 && body_current(r) && !op_prt_buf(pcb, 0, 0))
    sys_err(kModule, __LINE__, "op_sof, print buffer failed");
}

bool breaks_page(u8 cls) { return cls != kFcPageHdg && cls != kFcPageFtg; }

// A frame window's buffer emptied into the one below it, which is printed
// when it is the body chain's first.
void window_down(PCB *pcb, op_state *s) {
  rpt_blk *r = s->rpt.get();
  if (s->rpt_buf_no == 0) return;
  rm_empty(r, static_cast<u16>(s->rpt_buf_no - 1), 0, 0);
  if (s->rpt_buf_no == 1 && body_current(r) && !op_prt_buf(pcb, 0, 0))
    sys_err(kModule, __LINE__, "op_img_exec, print buffer failed");
}

}  // namespace

void op_run_frame(PCB *pcb, u32 ordinal) {
  if (ordinal == 0) return;
  void *was = pcb->cur_frame.get();
  fp_exec(pcb, ordinal);
  pcb->cur_frame = was;
}

u8 op_prt_buf(PCB *pcb, u8 detach, i32 pos) {
  op_state *s = op_st(pcb);
  PCB *own = s->rpt_start.get();
  rpt_blk *r = s->rpt.get();
  if (own == nullptr || r == nullptr) {
    sys_err(kModule, __LINE__, "rpt_start is NULL, can't update pdfs");
    return 0;
  }
  for (;;) {
    if (rm_print(r, detach, pos)) {
      set_pdf_u32(pcb, pdf::kPdfLinesRemaining, static_cast<u32>(std::max(r->lines_left, 0)));
      return 1;
    }
    if (r->status == kRmNoFit) {
      prt_pg_end(pcb);
    } else if (r->status == kRmNoPage) {
      new_page(r, own);
    } else {
      return 0;
    }
  }
}

void prt_pg_end(PCB *pcb) {
  op_state *s = op_st(pcb);
  rpt_blk *r = s->rpt.get();
  PCB *own = s->rpt_start.get();
  if (r == nullptr || own == nullptr || r->no_page) return;
  r->status = kRmNoFit;
  {
    on_page_chain keep(r, own);
    if (keep.os->pg_ftg_frm != 0) {
      const i32 at = static_cast<i32>(r->page_len) - static_cast<i32>(r->foot_lines);
      if (at > 0 && !rm_print(r, 0, at)) sys_err(kModule, __LINE__, "prt_pg_end, page footer failed");
      op_run_frame(own, keep.os->pg_ftg_frm);
    }
    if (!rm_print(r, 1, 0)) sys_err(kModule, __LINE__, "prt_pg_end, page buf print failed");
    r->no_page = 1;
  }
}

void op_finish_pg(PCB *pcb, u8 cls) {
  op_state *s = op_st(pcb);
  if (!op_prt_buf(pcb, 0, 0)) sys_err(kModule, __LINE__, "op_finish_pg, print buffer failed");
  if (cls == kFcRptStart || cls == kFcRptEnd) {
    if (!rm_print(s->rpt.get(), 0, -1)) sys_err(kModule, __LINE__, "op_finish_pg, print new page failed");
  } else {
    prt_pg_end(pcb);
  }
}

void op_sof(PCB *pcb, frm_ent *e) {
  u8 *frm = e->frm.get();
  pcb->cur_frame = frm;
  if (frm[cfrm_rec::kType] == cfrm::kClassKeyEntry) return;
  op_state *s = op_st(pcb);
  rpt_blk *r = s->rpt.get();
  if (r == nullptr) return;
  print_or_empty(pcb, s, frm[ofrm::kPrintStart] != 0, frm[ofrm::kEmptyStart] != 0);
  const u8 scroll = frm[cfrm::kScroll];
  if (frm[ofrm::kNewBuf] != 0 && scroll == 0 && rm_start(r)) {
    r->cur = r->body;
    s->rpt_buf_no = r->cur->prev->id;
  }
  if (scroll != 0 && e->holder.get() == nullptr && rm_start(r)) {
    rpt_buf *b = r->cur->prev.get();
    s->rpt_buf_no = b->id;
    auto *w = static_cast<rpt_wnd *>(MM_ALLOC(pcb->pool.get(), sizeof(rpt_wnd)));
    std::memset(w, 0, sizeof *w);
    w->scroll = scroll;
    w->rows = static_cast<i32>(get_u32le(frm + cfrm_rec::kRows));
    w->cols = static_cast<i32>(get_u32le(frm + cfrm_rec::kCols));
    w->cell_rows = static_cast<i32>(get_u32le(frm + cfrm_rec::kStkRows));
    w->cell_cols = static_cast<i32>(get_u32le(frm + cfrm_rec::kStkCols));
    if (rm_attach(r, b->id, w) == nullptr) {
      mm_free(w);
    } else {
      e->holder = w;
    }
  }
  if (frm[ofrm::kNewPageBefore] != 0 && breaks_page(frm[cfrm_rec::kType])) op_finish_pg(pcb, frm[cfrm_rec::kType]);
  blank_lines(s, frm[ofrm::kBlankBefore], true);
}

void op_eof(PCB *pcb, frm_ent *e) {
  u8 *frm = e->frm.get();
  pcb->cur_frame = frm;
  if (frm[cfrm_rec::kType] == cfrm::kClassKeyEntry) return;
  op_state *s = op_st(pcb);
  if (s->rpt.get() == nullptr) return;
  // The standard heading frames carry 0xFF there as their mark, not a
  // count of blank lines.
  const u8 cls = frm[cfrm_rec::kType];
  if (cls != kFcStdPgh && cls != kFcStdColh) blank_lines(s, frm[ofrm::kBlankAfter], false);
  print_or_empty(pcb, s, frm[ofrm::kPrintEnd] != 0, frm[ofrm::kEmptyEnd] != 0);
  if (frm[ofrm::kNewPageAfter] != 0 && breaks_page(frm[cfrm_rec::kType])) op_finish_pg(pcb, frm[cfrm_rec::kType]);
}

i32 op_img_exec(PCB *pcb) {
  ii_call c{};
  II_EXEC_FRM(pcb, 22, &c);
  u8 *frm = static_cast<u8 *>(pcb->cur_frame.get());
  if (frm == nullptr) return kFrNext;
  const u8 alt = fp::byte_of(pcb, pdf::PDF4, pdf::kPdfAlternateImageNumber);
  if (alt == 0 && frm[cfrm::kImgMode] != 1) return kFrNext;
  u8 *img = fp_get_cimg(pcb);
  if (img == nullptr) return kFrNext;
  const u8 cls = frm[cfrm_rec::kType];
  if (img[oimg::kNewPageBefore] != 0 && breaks_page(cls)) op_finish_pg(pcb, cls);
  op_state *s = op_st(pcb);
  rpt_blk *r = s->rpt.get();
  const u16 num = op_img_num(pcb, get_u32le(img + cimg_rec::kSeq));
  if (r == nullptr || num == 0) return kFrNext;
  rm_exec_img(r, num);
  itm_state *items = pcb_itm_states(pcb);
  const u16 first = get_u16le(img + cimg_rec::kFirstItm), last = get_u16le(img + cimg_rec::kLastItm);
  pcb->cur_image = img;
  bool ok = true;
  fp_dlu_exec(pcb, false, &ok);
  c = ii_call{};
  II_EXEC_IMG(pcb, 42, &c);
  c = ii_call{};
  II_EXEC_FRM(pcb, 23, &c);
  inst_addr own{};
  std::memcpy(&own, img + cimg_rec::kTotEp, sizeof own);
  if (own.page != kNoPage) {
    c = ii_call{};
    II_EXEC_MISC(pcb, 45, &c, own);
  }
  if (first != 0 && items != nullptr)
    for (u32 n = last; n >= first; --n) {
      u8 *itm = items[n - 1].itm.get();
      if (itm == nullptr) continue;
      // A field of the primary file (compiled kind 1), of another file or
      // a work field (kind 0) and a summary (kind 4): its value is
      // converted into the image on every pass. A look-up's item (2, 3)
      // is converted with its look-up's record.
      const u8 kind = itm[citm_rec::kCkind];
      const bool again = kind == 0 || kind == 1 || kind == 4;
      const i32 cls_itm = static_cast<i32>(get_u32le(itm + citm_rec::kSecr));
      const bool hidden = pi_chk_secr(cls_itm, pcb) == 0;
      if (again) {
        u8 copy[rpt_itm::kLen];
        std::memcpy(copy, itm, rpt_itm::kLen);
        put_u32le(copy + rpt_itm::kImg, num);
        copy[rpt_itm::kValue] = 1;
        // A summary item shows its bucket, a packed work variable.
        if (itm[citm_rec::kKind] == 4) {
          const pd_var *b = op_sum_item_bucket(pcb, itm);
          put_u32le(copy + rpt_itm::kCnvWord, to_off(b));
          if (b == nullptr) copy[rpt_itm::kValue] = 0;
        }
        rm_upd_itm(r, copy, hidden ? 16u : ~16u, 16u);
      } else if (hidden) {
        const u32 area[5] = {num, get_u32le(itm + citm_rec::kRow), get_u32le(itm + citm_rec::kCol),
                             get_u32le(itm + rpt_itm::kRows), get_u32le(itm + rpt_itm::kCols)};
        rm_upd_chr(r, area, 16, 16);
      }
    }
  const u8 *popt = fp::field(pcb, pdf::PDF0, pdf::kPdfPrintDetailSuppress, 1);
  const bool suppress = cls == kFcDetail && popt != nullptr && popt[0] == '1';
  frm_ent *e = nullptr;
  if (frm_ent *t = pcb_frames(pcb)) e = &t[get_u32le(frm + cfrm_rec::kSeq)];
  auto *w = e != nullptr ? static_cast<rpt_wnd *>(e->holder.get()) : nullptr;
  const u16 cells_before = w != nullptr ? w->count : 0;
  if (!suppress) rm_write_img(r, num, op_report_msgs(pcb), s->rpt_buf_no, w);
  if (w != nullptr && !suppress) {
    // An across or down window that was full started afresh without room
    // for the image: its content goes into the buffer below, and the image
    // into the fresh window. A matrix window whose cells were merged when
    // it filled goes below as it is.
    const bool afresh = w->scroll != kWndMatrix && w->count == 0;
    if (afresh || (w->scroll == kWndMatrix && w->count <= cells_before)) {
      window_down(pcb, s);
      if (afresh) rm_write_img(r, num, op_report_msgs(pcb), s->rpt_buf_no, w);
    }
  }
  if (s->rpt_buf_no == 0 && body_current(r) && !op_prt_buf(pcb, 0, 0))
    sys_err(kModule, __LINE__, "op_img_exec, print buffer failed");
  if (img[oimg::kNewPageAfter] != 0 && breaks_page(cls)) op_finish_pg(pcb, cls);
  return frm[cfrm::kImgMode] == 3 ? kFrAgain : kFrNext;
}

namespace {

// The report image of the process's current image, or 0.
u16 cur_rpt_img(PCB *pcb, rpt_blk **r) {
  op_state *s = op_st_if(pcb);
  *r = s != nullptr ? s->rpt.get() : nullptr;
  const u8 *img = static_cast<const u8 *>(pcb->cur_image.get());
  return *r != nullptr && img != nullptr ? op_img_num(pcb, get_u32le(img + cimg_rec::kSeq)) : 0;
}

// The screen statements on a report: the characteristic or the item goes
// into the current image's report image.
u8 report_upd_chr(PCB *pcb, chr *c, u32 mask) {
  rpt_blk *r = nullptr;
  const u16 num = cur_rpt_img(pcb, &r);
  const img_blk *b = num != 0 ? rm_find_img(r, num) : nullptr;
  if (b == nullptr || c->row <= 0 || c->col <= 0 || c->rows <= 0 || c->cols <= 0 ||
      static_cast<i64>(c->row) + c->rows - 1 > b->rows || static_cast<i64>(c->col) + c->cols - 1 > b->cols)
    return 0;
  const u32 area[5] = {num, static_cast<u32>(c->row), static_cast<u32>(c->col), static_cast<u32>(c->rows),
                       static_cast<u32>(c->cols)};
  return rm_upd_chr(r, area, c->attr, mask);
}

u8 report_upd_itm(PCB *pcb, u8 *itm, u32 attr, u32 mask) {
  rpt_blk *r = nullptr;
  const u16 num = cur_rpt_img(pcb, &r);
  if (num == 0) return 0;
  u8 copy[rpt_itm::kLen];
  std::memcpy(copy, itm, sizeof copy);
  put_u32le(copy + rpt_itm::kImg, num);
  return rm_upd_itm(r, copy, attr, mask);
}

void report_browse(PCB *pcb, const u8 *itm) {
  op_state *s = op_st_if(pcb);
  rpt_blk *r = s != nullptr ? s->rpt.get() : nullptr;
  if (r == nullptr || r->browse_arb.get() == nullptr) return;
  add_browse(pcb, r, static_cast<u16>(get_u32le(itm + citm_rec::kCol)));
}

bool report_of(PCB *pcb, rm_report *out) {
  op_state *s = op_st_if(pcb);
  rpt_blk *r = s != nullptr ? s->rpt.get() : nullptr;
  if (r == nullptr || r->prt.get() == nullptr) return false;
  out->prt = r->prt.get();
  out->width = r->width;
  out->browse = r->browse_arb.get();
  return true;
}

}  // namespace

void velt::op_register() {
  rm_upd_chr_point = report_upd_chr;
  rm_upd_itm_point = report_upd_itm;
  rm_browse_point = report_browse;
  rm_report_point = report_of;
  op_sof_point = op_sof;
  op_eof_point = op_eof;
  op_img_exec_point = op_img_exec;
  op_register_exec();
  op_register_print();
  fp_frame_count_point = [](PCB *pcb) -> u32 {
    const op_state *s = op_st_if(pcb);
    const em *m = pcb->module.get();
    const u32 own = m != nullptr ? m->frm_cnt : 0;
    return s != nullptr && s->frm_entries > own + 1 ? s->frm_entries - 1 : own;
  };
}

namespace {

// PRINT: the text as an image of its own in the report, written into the
// current buffer and printed as a frame's image is.
u8 op_print(PCB *pcb, const u8 *text, u32 len, u16 col, u16 rows, u16 cols) {
  op_state *s = op_st_if(pcb);
  rpt_blk *r = s != nullptr ? s->rpt.get() : nullptr;
  if (r == nullptr || s->rpt_start.get() == nullptr) return 0;
  const u32 n = static_cast<u32>(rows) * cols;
  auto *b = static_cast<img_blk *>(MM_ALLOC(r->pool.get(), n + kImgExtra));
  std::memset(b, 0, sizeof(img_blk));
  b->start_col = col;
  b->rows = rows;
  b->cols = cols;
  b->separator = ' ';
  std::memset(b->text, ' ', n);
  std::memcpy(b->text, text, std::min(len, n));
  img_blk *img = rm_cmpl_img(r, b, nullptr, nullptr);
  mm_free(b);
  if (img == nullptr) {
    sys_err(kModule, __LINE__, "op_print, compile image failed");
    return 0;
  }
  if (!rm_exec_img(r, img->num) || !rm_write_img(r, img->num, op_report_msgs(pcb), s->rpt_buf_no, nullptr)) return 0;
  if (s->rpt_buf_no == 0 && body_current(r) && !op_prt_buf(pcb, 0, 0))
    sys_err(kModule, __LINE__, "op_print, print buffer failed");
  return 1;
}

}  // namespace

void velt::op_register_print() { op_print_point = op_print; }

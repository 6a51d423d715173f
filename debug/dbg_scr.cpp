// The debugger's screen: two surfaces, the second carrying four windows
// over the H - 3 rows above the status lines (W columns, H rows):
//   row 1          header: T/F, process, frame.image.child, type, event point
//   rows 2..H-8    statements (H - 9 rows), one region a row
//   rows H-7..H-5  field title and the two field lines
//   rows H-4..H-3  legend (messages 300120 at column 9 and 300130)
// Items and characteristics are built in the block's record buffers (the
// compiled item and characteristic layouts) and kept in work files of
// those layouts, one file per region that needs them.
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "debug/dbg.h"
#include "debug/dbg_int.h"
#include "editor/se.h"
#include "fms/la.h"
#include "process/em.h"
#include "process/pc.h"
#include "types/delem.h"

namespace velt {
namespace {

// Creates the debugger's surfaces, windows and work files, and releases them again. dbg_scr_build
// makes the header, statement, field and legend windows in that order and stops at the first
// failure; the block's pointers then tell dbg_scr_free what exists. Items hold the addresses of
// fields in the block, so later code changes the field and refreshes the region instead of
// building a new item. The item and characteristic buffers are shared scratch space: a record has
// to be written to its file before the next one is prepared.
constexpr const char *kModule = "DBG";
constexpr u32 kWorkOptions = kFoCreateOpen | kFoNoDict | kFoSysdirOpt;
constexpr u32 kAttrHeader = 0x80;
constexpr u32 kAttrTitle = 0x100;
constexpr u32 kAttrCurLine = 0x40;
constexpr u32 kAttrStopLine = 0x200;
// This is kAttrCurLine | kAttrStopLine (0x40 | 0x200), so the same file also marks a current
// statement that has a stop on it.
constexpr u32 kAttrErrLine = 0x240;
constexpr u32 kAttrField = 0x200a;
constexpr u32 kMsgLegend1 = 300120;
constexpr u32 kMsgLegend2 = 300130;
constexpr i32 kLegendCol = 9;
constexpr char kTitle[] = "Appl Field Name             Occ Field Value";

// The name messages of the process types 1 to 12 (11 has none).
constexpr u32 kTypeMsg[] = {0, 930, 940, 950, 960, 970, 980, 1310, 1320, 1330, 1340, 0, 1350};

// A memory work file of the compiled item or characteristic layout.
arb *work_file(pc_desc desc, const char *code, u32 scope) {
  // The file description is copied first because the unique path is written into it. The caller
  // stores the returned file in the block, where dbg_scr_free finds it.
  FDB f = *pc_fdb(desc);
  INIT_UNIQUE_PATH(&f, "DB", code, 1);
  if (!FM_CREATE(&f, scope, 0, kWorkOptions, 0x0F, 0x0F)) return nullptr;
  return f.fi_arb.get();
}

bool put(arb *a, u8 *rec, u16 len) {
  // A file that was not created counts as a failed write. The file is pointed at the caller's
  // buffer, which is the block's shared one in the calls here.
  if (a == nullptr) return false;
  a->rec = rec;
  a->rec_len = len;
  a->options = 0;
  return fm_write(a) != 0;
}

// The message's text, cut or blank-padded to width.
std::string msg_text(u32 number, u32 width) {
  // The result has exactly width characters, which callers rely on when they copy a whole
  // fixed-size field from it: "MENU" gives "MEN" at width 3 and "MENU  " at width 6. Number 0
  // gives blanks.
  std::string out(width, ' ');
  if (number == 0) return out;
  char buf[512];
  len_str s{static_cast<u16>(sizeof buf), 0, buf};
  const u32 n = ut_buflen(buf, la_xlate(number, &s, nullptr));
  out.replace(0, std::min(n, width), buf, std::min(n, width));
  return out;
}

// Windows span the full width of the second surface. With grid, each region is one row of W
// columns, which lets the statement and field rows be replaced singly.
reg *window(dbg_blk *d, i32 row, i32 rows, bool grid, u8 scroll, u8 rule, u32 scope) {
  const i32 W = wm_cols();
  wnd w{};
  INIT_WND(&w, row, 1, rows, W, 0);
  w.reg_rows = grid ? 1 : 0;
  w.reg_cols = grid ? W : 0;
  w.scroll = scroll;
  w.top_rule = rule;
  return WM__ATTACH(&w, d->srf2, scope);
}

// A characteristic of row 1 over width columns from col, bound to the
// item there or to nothing.
bool row_chr(dbg_blk *d, arb *chrs, i32 col, i32 width, u32 attr, bool bound) {
  // A computed gap can shrink to nothing on a narrow screen. The header's gap at column 57 is W -
  // 79 wide: 1 at 80 columns and 0 at 79, where it is skipped without failing the build.
  if (width < 1) return true;
  auto *c = reinterpret_cast<chr *>(d->chr_rec);
  CHR_PREP(c);
  c->row = 1;
  SET_CCHR_PTR(d->chr_rec, col, width);
  c->attr = attr;
  c->item_row = bound ? 1 : 0;
  if (!bound) c->item_col = 0;
  return put(chrs, d->chr_rec, sizeof d->chr_rec);
}

bool plain_chr(dbg_blk *d, arb *chrs, i32 col, i32 width, u32 attr) {
  return row_chr(d, chrs, col, width, attr, false);
}

// An alpha item of row 1 at col over data, and its characteristic.
bool alpha_item(dbg_blk *d, arb *items, arb *chrs, i32 col, u16 width, void *data, u32 attr) {
  // The item refers to data by address, so data must live as long as the item file; the callers
  // pass fields of the debug block.
  auto *i = reinterpret_cast<itm *>(d->itm_rec);
  std::memset(d->itm_rec, 0, sizeof d->itm_rec);
  ALPHA_PREP(i);
  i->row = 1;
  SET_CITM_PTR(d->itm_rec, width, col, data);
  i->needs_cnv = 1;
  return put(items, d->itm_rec, sizeof d->itm_rec) && row_chr(d, chrs, col, width, attr, true);
}

// A number of len bytes shown as digits with leading zeros.
bool number_item(dbg_blk *d, arb *items, arb *chrs, i32 col, u8 digits, u16 len, void *data) {
  // A temporary element describes the number so that the ordinary conversion compiler can be used.
  // Its mask is one '0' per digit: with 3 digits, the value 5 shows as "005".
  DELEM e;
  std::memset(static_cast<void *>(&e), 0, sizeof e);
  INIT_NUM_DELEM(&e, len, digits);
  e.signed_flag = '0';
  std::memset(e.elem_dspl_msk, ' ', kMaskLen);
  std::memset(e.elem_dspl_msk, '0', digits);
  std::memcpy(e.elem_msk, e.elem_dspl_msk, kMaskLen);
  sitm s;
  auto *i = reinterpret_cast<itm *>(d->itm_rec);
  std::memset(d->itm_rec, 0, sizeof d->itm_rec);
  // The conversion is compiled straight into the item's own block, so the value's address can be
  // filled in only afterwards.
  if (!cv_bld_sitm(&s, &e, nullptr, "0LA", "00") || !cv_cmpl(&i->cnv, &s, nullptr)) return false;
  i->row = 1;
  i->col = col;
  // The value is the block's own field, reached directly.
  i->cnv.int_addr = data;
  i->cnv.int_ind = 0;
  i->cnv.dspl_src = 0;
  i->needs_cnv = 1;
  return put(items, d->itm_rec, sizeof d->itm_rec) && row_chr(d, chrs, col, digits, kAttrHeader, true);
}

bool header(PCB *pcb, dbg_blk *d, u32 scope) {
  const em *m = pcb->module.get();
  const i32 W = wm_cols();
  if ((d->hdr_w = window(d, 1, 1, false, 0, 0, scope)) == nullptr) return false;
  std::memcpy(d->name, m->name, sizeof d->name);
  // Types beyond the table, and type 11, end up with message 0 and make the build fail.
  const u32 type_msg = m->type < std::size(kTypeMsg) ? kTypeMsg[m->type] : 0;
  if (type_msg == 0) {
    sys_err(kModule, __LINE__, "dbg_init() - invalid proc type");
    return false;
  }
  std::memcpy(d->type_name, msg_text(type_msg, sizeof d->type_name).data(), sizeof d->type_name);
  // The name starts as question marks, which remain if the event point has no message.
  std::memcpy(d->ep_name, std::string(sizeof d->ep_name, '?').data(), sizeof d->ep_name);
  if (const u32 ep_msg = se_ep_name_msg(m->cur_ep, m->type); ep_msg != 0)
    std::memcpy(d->ep_name, msg_text(ep_msg, sizeof d->ep_name).data(), sizeof d->ep_name);
  std::memset(d->tf, ' ', sizeof d->tf);
  arb *items = d->hdr_itm = work_file(kPdCitm, "HI", scope);
  arb *chrs = d->hdr_chr = work_file(kPdCchr, "HC", scope);
  if (items == nullptr || chrs == nullptr) return false;
  const bool ok =
      alpha_item(d, items, chrs, 1, 5, d->tf, kAttrHeader) && alpha_item(d, items, chrs, 7, 30, d->name, kAttrHeader) &&
      number_item(d, items, chrs, 38, 7, 4, &d->frame) && number_item(d, items, chrs, 46, 3, 1, &d->image) &&
      number_item(d, items, chrs, 50, 7, 4, &d->child) &&
      alpha_item(d, items, chrs, W - 22, 3, d->type_name, kAttrHeader) &&
      alpha_item(d, items, chrs, W - 18, 18, d->ep_name, kAttrHeader);
  if (!ok) return false;
  // These unbound stretches cover the columns between the items, so the header attribute runs
  // without a break from column 1 to W - 1.
  for (const auto &[col, width] :
       {std::pair<i32, i32>{6, 1}, {37, 1}, {45, 1}, {49, 1}, {57, W - 23 - 57 + 1}, {W - 19, 1}})
    if (!plain_chr(d, chrs, col, width, kAttrHeader)) return false;
  std::string text(static_cast<size_t>(W), ' ');
  // Indexes 44 and 48 are columns 45 and 49, the gaps between the frame, image and child numbers.
  text[44] = text[48] = '.';
  return wm_write_reg(d->hdr_w, text.data(), items, chrs) != 0;
}

bool statements(dbg_blk *d, u32 scope) {
  const i32 W = wm_cols();
  // Nine rows go to the other windows and the status lines: 24 screen rows leave 15 statements.
  d->stmt_rows = static_cast<u32>(wm_rows() - 9);
  if ((d->stmt_w = window(d, 2, static_cast<i32>(d->stmt_rows), true, 1, 1, scope)) == nullptr) return false;
  arb **files[] = {&d->cur_chr, &d->stop_chr, &d->err_chr};
  const u32 attrs[] = {kAttrCurLine, kAttrStopLine, kAttrErrLine};
  const char *codes[] = {"LC", "LS", "LE"};
  // Each mark has its own one-row characteristic file, and asm_dbg_scr chooses among them as it
  // writes a row.
  for (int i = 0; i < 3; ++i) {
    if ((*files[i] = work_file(kPdCchr, codes[i], scope)) == nullptr) return false;
    if (!plain_chr(d, *files[i], 1, W, attrs[i])) return false;
  }
  const std::string blank(static_cast<size_t>(W), ' ');
  // The window is filled with blank rows now; asm_dbg_scr deletes these regions before it writes
  // the first listing.
  for (u32 n = 0; n < d->stmt_rows && d->stmt_w->free_rows != 0; ++n)
    if (!wm_write_reg(d->stmt_w, blank.data(), nullptr, nullptr)) return false;
  return true;
}

bool field_line(dbg_blk *d, int n, u32 scope) {
  const i32 W = wm_cols();
  dbg_fld_line &f = d->fl[n];
  // Line n becomes region n + 2 because the title is written first. The four item columns 1, 6, 29
  // and 33 are also used as keys by cnv_fld_val, reset_line and upd_chr, so they have to change
  // together.
  std::memset(&f, ' ', sizeof f);
  arb *items = d->fld_itm[n] = work_file(kPdCitm, n == 0 ? "I1" : "I2", scope);
  arb *chrs = d->fld_chr[n] = work_file(kPdCchr, n == 0 ? "C1" : "C2", scope);
  if (items == nullptr || chrs == nullptr) return false;
  const bool ok = alpha_item(d, items, chrs, 1, 3, f.ap, kAttrField) &&
                  alpha_item(d, items, chrs, 6, 22, f.name, kAttrField) &&
                  alpha_item(d, items, chrs, 29, 3, f.occ, kAttrField) &&
                  alpha_item(d, items, chrs, 33, static_cast<u16>(W - 32), f.value, kAttrField);
  const std::string blank(static_cast<size_t>(W), ' ');
  return ok && wm_write_reg(d->fld_w, blank.data(), items, chrs) != 0;
}

bool fields(dbg_blk *d, u32 scope) {
  const i32 W = wm_cols(), H = wm_rows();
  if ((d->fld_w = window(d, H - 7, 3, true, 1, 1, scope)) == nullptr) return false;
  if ((d->title_chr = work_file(kPdCchr, "TC", scope)) == nullptr) return false;
  for (const auto &[col, width] : {std::pair<i32, i32>{1, 4}, {6, 22}, {29, 3}, {33, W - 32}})
    if (!plain_chr(d, d->title_chr, col, width, kAttrTitle)) return false;
  std::string title(static_cast<size_t>(W), ' ');
  // The title is cut to the screen width and not wrapped.
  title.replace(0, std::min<size_t>(sizeof kTitle - 1, title.size()), kTitle,
                std::min<size_t>(sizeof kTitle - 1, title.size()));
  if (!wm_write_reg(d->fld_w, title.data(), nullptr, d->title_chr)) return false;
  return field_line(d, 0, scope) && field_line(d, 1, scope);
}

bool legend(dbg_blk *d, u32 scope) {
  const i32 H = wm_rows();
  if ((d->opt_w = window(d, H - 4, 2, false, 0, 1, scope)) == nullptr) return false;
  return dbg_legend(d);
}

// A null pointer is skipped and the pointer is cleared afterwards, so the cleanup works on a
// partly built screen and can be repeated. The close option also deletes the work file.
void close_work(arb *&a, const char *text) {
  if (a != nullptr && !FM_CLOSE(a, kAoCloseDel)) checkstat(a->status, text, kModule, __LINE__);
  a = nullptr;
}

void detach(reg *&w, const char *text) {
  if (w != nullptr && !wm_detach(w, 1)) sys_err(kModule, __LINE__, "%s", text);
  w = nullptr;
}

void destroy(srf *&s) {
  if (s != nullptr && !wm_destroy_srf(s)) sys_err(kModule, __LINE__, "dbg_cleanup() - Can't destroy debugger surface");
  s = nullptr;
}

}  // namespace

std::string dbg_msg_text(u32 number, u32 width) { return msg_text(number, width); }

// text must hold both rows, 2 * W characters, because only its address is passed on. Old regions
// are deleted first so that the new one has room.
bool dbg_opt_rows(dbg_blk *d, const std::string &text, arb *chrs) {
  reg *w = d->opt_w;
  w->reg_no = 0;
  if (!wm_del_reg(w, 0xFFFF)) return false;
  return wm_write_reg(w, text.data(), nullptr, chrs) != 0;
}

bool dbg_legend(dbg_blk *d) {
  const i32 W = wm_cols();
  // Cleared so that the next normal stop knows the legend is showing and does not write it again.
  d->opt_err = 0;
  // The first row is 8 blanks plus W - 8 characters of text and the second is W characters, which
  // makes exactly the two rows dbg_opt_rows needs.
  return dbg_opt_rows(d,
                      std::string(kLegendCol - 1, ' ') + msg_text(kMsgLegend1, static_cast<u32>(W - kLegendCol + 1)) +
                          msg_text(kMsgLegend2, static_cast<u32>(W)),
                      nullptr);
}

// On failure nothing is undone here; the caller passes the block to dbg_scr_free. The work files,
// windows and surfaces all get the invocation's scope.
bool dbg_scr_build(PCB *pcb, dbg_blk *d) {
  const u32 scope = dbg_level(pcb);
  srf_desc d1{nullptr, 0, 0}, d2{nullptr, 0, 0};
  if ((d->srf1 = WM__CREATE_SRF(&d1, scope)) == nullptr || (d->srf2 = WM__CREATE_SRF(&d2, scope)) == nullptr)
    return false;
  if (!header(pcb, d, scope) || !statements(d, scope) || !fields(d, scope) || !legend(d, scope)) return false;
  // One row of text, into which get_trap_dstmt generates each statement. It comes from the
  // module's pool.
  d->line = static_cast<char *>(MM_ALLOC(pcb->module->pool.get(), static_cast<u32>(wm_cols())));
  return true;
}

// Windows are detached before the surfaces are destroyed, and the second surface, which carries
// them, goes before the first.
void dbg_scr_free(dbg_blk *d) {
  close_work(d->hdr_itm, "dbg_cleanup() - Can't close item file");
  for (arb *&a : d->fld_itm) close_work(a, "dbg_cleanup() - Can't close item file");
  for (arb **a : {&d->hdr_chr, &d->cur_chr, &d->stop_chr, &d->err_chr, &d->title_chr, &d->fld_chr[0], &d->fld_chr[1]})
    close_work(*a, "dbg_cleanup() - Can't close characteristic file");
  detach(d->hdr_w, "dbg_cleanup() - Can't detach header region");
  detach(d->stmt_w, "dbg_cleanup() - Can't detach statement region");
  detach(d->fld_w, "dbg_cleanup() - Can't detach field region");
  detach(d->opt_w, "dbg_cleanup() - Can't detach option region");
  destroy(d->srf2);
  destroy(d->srf1);
}

}  // namespace velt

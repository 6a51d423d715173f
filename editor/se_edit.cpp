// SE_EDIT: an editing run's screen, work files and files, the loading of
// its statement group, the command loop and the clean-up.
#include <algorithm>
#include <cstring>
#include <vector>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "editor/se.h"
#include "editor/se_audit.h"
#include "editor/se_int.h"
#include "editor/se_search.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "interp/ii_call.h"
#include "process/pc.h"
#include "process/pc_pcb_scr.h"
#include "process/pc_rec.h"
#include "runtime/pi_pcb.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

PCB *the_pcb = nullptr;
u8 clean_slate = 0;
srf *phy_srf = nullptr;
reg *unknown_ap_reg = nullptr;
reg *unknown_fi_reg = nullptr;
char *help_msg = nullptr;
char prompt[80];
u8 old_version = 0;

namespace {

using namespace sei;
using velt::wm_cols;
using velt::wm_rows;

constexpr u32 kAttrCtx = 0x80;
constexpr u32 kAttrHelpLine = 0x40;
constexpr u32 kAttrWarning = 0x240;
constexpr u32 kAttrEntry = 0x340f;
constexpr u32 kWorkOptions = kFoCreateOpen | kFoNoDict | kFoSysdirOpt;

constexpr i32 kHelpRows[] = {3, 6, 8, 9, 10, 11, 12, 13, 15, 16};
constexpr const char *kHelpTexts[] = {
    "                   STATEMENT EDITOR OPTION KEY DEFINITIONS                      ",
    "  RETURN  -  RETURN           End     -  END             Cancel   -  CANCEL     ",
    "  First   -  SCROLL FIRST     Add     -  ADD MODE        Search   -  USER 4     ",
    "  Last    -  SCROLL LAST      Delete  -  DELETE MODE     Replace  -  USER 5     ",
    "  Prev    -  SCROLL PREV      Change  -  CHANGE MODE     Clear    -  USER 10    ",
    "  Next    -  SCROLL NEXT      Move    -  USER 1          Restore  -  USER 11    ",
    "  Up      -  SCROLL UP        Copy    -  USER 2          Errors   -  USER 12    ",
    "  Down    -  SCROLL DOWN      Xcopy   -  USER 3          Help     -  HELP       ",
    "  Save    -  USER 0      Upper/Lower  -  USER 6  Skip Replacement -  USER 8     ",
    "  Print   -  PRT SCREEN    Repsecify  -  USER 7      Replace All  -  USER 9     ",
};
constexpr i32 kEpRows[] = {3, 6, 7, 8, 9, 10, 11, 12, 13, 14};
constexpr const char *kEpTexts[] = {
    "                       EVENT POINT DESCRIPTION MAPPING                          ",
    " 01 - Start of Process      21 - Start of Frame         41 - Pre-display/Verify ",
    " 02 - Set Default Values    22 - Select Image           42 - Pre-display        ",
    " 03 - Post PCF Read         23 - Display                43 - Post Display       ",
    " 04 - Pre-PCF Update        24 - Option Intercept       44 - Verify             ",
    " 05 - Post PCF Update       25 - End of Frame           61 - Pre-invocation     ",
    " 06 - End of Process                                    62 - Post Invocation    ",
    "                            09 - Query Pre-execute                              ",
    " 07 - Query Pre-select      10 - Query Post Execute     01 - Subroutine         ",
    " 08 - Query Post Select     11 - Set Extended Values                            ",
};
constexpr char kApWarning[] = "            WARNING - Application not found in application file              ";
constexpr char kFiWarning[] = "                        WARNING - File not found                             ";
constexpr char kLoading1[] = "                               Accessing Statements                             ";
constexpr char kLoading2[] = "                                   Please Wait                                  ";

void *alloc(u32 n) { return MM_ALLOC(se_pool, n); }

char *blank_text(u32 n) {
  auto *t = static_cast<char *>(alloc(n));
  SET_BLANK(t, n);
  return t;
}

void release(char *&p) {
  if (p != nullptr) mm_free(p);
  p = nullptr;
}

// A text of rows lines of width W, the given lines placed on their rows.
char *screen_text(i32 rows, i32 W, const i32 *at, const char *const *texts, size_t n) {
  char *t = blank_text(static_cast<u32>(rows * W));
  for (size_t i = 0; i < n; ++i)
    if (at[i] <= rows) put_text(t + (at[i] - 1) * W, texts[i], static_cast<u32>(W));
  return t;
}

// Writes a text into a window and detaches it, kept for later shows.
bool prepare(reg *r, const char *text, arb *items, arb *chrs) {
  return wm_write_reg(r, text, items, chrs) != 0 && wm_detach(r, 0) != 0;
}

// The group key of a request into rec (52 bytes, sequence 0).
void group_key(u8 *rec, const se_request *req) {
  std::memset(rec, 0, dstmt::kKeyLen);
  rec[dstmt::kOwnerType] = req->owner_type;
  std::memcpy(rec + dstmt::kOwnerName, req->owner, 30);
  rec[dstmt::kCtx31] = req->key1;
  velt::put_u32le(rec + dstmt::kCtx32, req->key2);
  rec[dstmt::kCtx36] = req->key3;
  rec[dstmt::kCtx37] = req->key4;
  SET_BLANK(rec + dstmt::kKey38, 2);
  velt::put_u32le(rec + dstmt::kCtx40, req->key5);
  rec[dstmt::kEp] = req->ep;
  SET_BLANK(rec + dstmt::kKey45, 3);
}

// The error byte of a file's failure: the status's low byte, which is 0
// for some statuses (and for a failure that left none); a failure must
// never read as a start, so those give 255.
u8 status_byte(u32 status) {
  const u8 low = static_cast<u8>(status);
  return low != 0 ? low : 255;
}

// 3 to 10: the surfaces, windows, work files and buffers, the screen texts
// and the show block. 0, or the error code.
u8 build_screen(se_ctx *c, const se_request *req) {
  const i32 R = wm_rows(), W = wm_cols();
  const i32 H = std::max(R, 24);
  const u32 base = com->base_scope;
  c->rows = static_cast<u16>(H - 6);
  srf_desc d1{nullptr, H - 3, std::max(W, 80)};
  if ((c->srf = WM__CREATE_SRF(&d1, base)) == nullptr) return 1;
  srf_desc d2{nullptr, R - 3, W};
  if ((c->srf2 = WM__CREATE_SRF(&d2, base)) == nullptr) return 1;
  wnd *d = c->wnd_desc;
  d[kSeWndStmt].reg_rows = 1;
  d[kSeWndStmt].reg_cols = W;
  d[kSeWndStmt].scroll = 1;
  struct place {
    reg **r;
    wnd *desc;
    i32 row, rows;
  } const places[] = {
      {&c->ctx_wnd, &d[kSeWndCtx], 1, 1},     {&c->stmt_wnd, &d[kSeWndStmt], 2, c->rows},
      {&c->opt_wnd, &d[kSeWndOpt], H - 4, 2}, {&c->help_wnd_k, &d[kSeWndHelp], 2, c->rows},
      {&c->ep_wnd, &d[kSeWndEp], 2, c->rows}, {&c->blank_wnd, &d[kSeWndBlank], 2, c->rows},
      {&c->srch_wnd, &d[kSeWndSrch], 2, 1},   {&c->repl_wnd, &d[kSeWndRepl], 2, 1},
  };
  for (const place &p : places)
    if ((*p.r = make_window(p.desc, p.row, 1, p.rows, W, c->srf)) == nullptr) return 2;
  wnd warn{};
  if ((unknown_ap_reg = make_window(&warn, 2, 1, 1, W, c->srf)) == nullptr) return 2;
  wnd warn2{};
  if ((unknown_fi_reg = make_window(&warn2, 2, 1, 1, W, c->srf)) == nullptr) return 2;

  // 4.
  struct work {
    arb **a;
    velt::pc_desc desc;
  } const works[] = {
      {&c->ctx_itm, velt::kPdCitm},  {&c->stmt_itm, velt::kPdCitm}, {&c->opt_itm, velt::kPdCitm},
      {&c->srch_itm, velt::kPdCitm}, {&c->repl_itm, velt::kPdCitm}, {&c->help_itm, velt::kPdCitm},
      {&c->ctx_chr, velt::kPdCchr},  {&c->stmt_chr, velt::kPdCchr}, {&c->opt_chr, velt::kPdCchr},
      {&c->srch_chr, velt::kPdCchr}, {&c->repl_chr, velt::kPdCchr}, {&c->help_chr, velt::kPdCchr},
  };
  for (const work &w : works) {
    FDB f = *velt::pc_fdb(w.desc);
    if ((*w.a = make_work_file(&f, nullptr)) == nullptr) return status_byte(f.status);
  }

  // 5.
  const u32 text_len = static_cast<u32>(H * W);
  c->text_buf = blank_text(text_len);
  set_context_line(c->text_buf, text_len, req, static_cast<u16>(W));
  if (!put_chr(c->ctx_chr, 1, 1, W, kAttrCtx, false) || !wm_write_reg(c->ctx_wnd, c->text_buf, nullptr, c->ctx_chr))
    return 4;
  std::memcpy(se_scan.ap, req->app, 3);
  std::memcpy(se_scan.ver, req->ver, 2);

  // 6.
  c->cond_buf = blank_text(c->rows * 5u);
  c->verb_buf = blank_text(c->rows * 8u);
  c->oper_buf = blank_text(c->rows * 64u);
  c->opt_text1 = blank_text(static_cast<u32>(W));
  c->opt_text2 = blank_text(static_cast<u32>(W));
  if (!put_alpha(c->opt_itm, 1, 1, static_cast<u16>(W), c->opt_text1) ||
      !put_alpha(c->opt_itm, 2, 1, static_cast<u16>(W), c->opt_text2))
    return 4;
  opt_standard(c);
  opt_texts(c, kMenu1, kMenu2);
  if (!wm_write_reg(c->opt_wnd, nullptr, c->opt_itm, c->opt_chr)) return 4;

  // 7 and 8: the key-help window with the help line on its first row.
  help_msg = blank_text(static_cast<u32>(W));
  char *t = screen_text(c->rows, W, kHelpRows, kHelpTexts, std::size(kHelpTexts));
  bool ok = put_alpha(c->help_itm, 1, 1, static_cast<u16>(W), help_msg) &&
            put_chr(c->help_chr, 1, 1, W, kAttrHelpLine, true) && prepare(c->help_wnd_k, t, c->help_itm, c->help_chr);
  release(t);
  if (!ok) return 3;
  t = screen_text(c->rows, W, kEpRows, kEpTexts, std::size(kEpTexts));
  ok = prepare(c->ep_wnd, t, nullptr, nullptr);
  release(t);
  if (!ok || !prepare(c->blank_wnd, nullptr, nullptr, nullptr)) return 3;
  for (const auto &[r, text] :
       {std::pair<reg *, const char *>{unknown_ap_reg, kApWarning}, {unknown_fi_reg, kFiWarning}}) {
    t = blank_text(static_cast<u32>(W));
    put_text(t, text, static_cast<u32>(W));
    ok = fm_del_all(c->stmt_chr) && put_chr(c->stmt_chr, 1, 1, W, kAttrWarning, false) &&
         prepare(r, t, nullptr, c->stmt_chr);
    release(t);
    if (!ok) return 3;
  }
  if (!fm_del_all(c->stmt_chr)) return 3;
  SET_BLANK(c->srch_text, sizeof c->srch_text);
  SET_BLANK(c->repl_text, sizeof c->repl_text);
  t = blank_text(static_cast<u32>(W));
  put_text(t, kSeSearchFor, static_cast<u32>(W));
  ok = put_alpha(c->srch_itm, 1, 31, 30, c->srch_text) && put_chr(c->srch_chr, 1, 31, 30, kAttrEntry, true) &&
       prepare(c->srch_wnd, t, c->srch_itm, c->srch_chr);
  put_text(t, kSeOldNew, static_cast<u32>(W));
  if (!ok) {
    release(t);
    return 3;
  }
  ok = put_alpha(c->repl_itm, 1, 8, 30, c->srch_text) && put_chr(c->repl_chr, 1, 8, 30, kAttrEntry, true) &&
       put_alpha(c->repl_itm, 1, 48, 30, c->repl_text) && put_chr(c->repl_chr, 1, 48, 30, kAttrEntry, true) &&
       prepare(c->repl_wnd, t, c->repl_itm, c->repl_chr);
  release(t);
  if (!ok) return 3;

  // 9.
  c->audit.surface = c->srf;
  c->audit.show = &c->show;
  c->audit.mode = &c->mode;
  c->audit.pcb = the_pcb;
  c->audit.redraw = [](void *arg) { asm_scr(static_cast<se_ctx *>(arg)); };
  c->audit.redraw_arg = c;
  audit_init(&c->audit);
  audit_menu_init(&c->audit);

  // 10.
  c->show.mode = kShowRedraw | kShowInput;
  std::memcpy(c->show.keymap, "DATA ENTRY", 10);
  c->show.phy = c->srf;
  c->show.log = c->srf2;
  c->show.curs_mode = kSrfPhysical;
  c->show.phy_pos = ut_point{2, 1};
  return 0;
}

// 11 to 15: the statement file, the paste buffer, the dictionary files,
// the empty statement and the first option line. 0, or the error code.
// A nested run (the toolbox's, the browse's) makes its paste buffer under
// a name of its own: the calling run's buffer must keep its range.
u8 open_files(se_ctx *c, const se_request *req, bool nested) {
  const u32 base = com->base_scope;
  FDB f{};
  KDB kdb[kCatKeys]{};
  SDB sdb[kCatSegs]{};
  INIT_SE_STMT_FDB(&f, kdb, sdb, req->app, req->ver, req->memory_file == 1);
  if (!FM_OPEN(&f, base, kFoSysdirOpt, 0x0F, 0x0F) || f.fi_arb.get() == nullptr) return status_byte(f.status);
  c->stmt_arb = f.fi_arb.get();
  std::memcpy(se_app, req->app, 3);
  std::memcpy(se_ver, req->ver, 2);
  // 12.
  FDB b = f;
  b.fi_arb = nullptr;
  b.fi_class = kClassMemory;
  if (nested)
    SET_BLANK(b.path.file, sizeof b.path.file);
  else
    b.path.file[7] = xcopy_opt != 0 ? '2' : '1';
  if (!FM_CREATE(&b, base, 0, kWorkOptions, 0x0F, 0x0F) || b.fi_arb.get() == nullptr) return status_byte(b.status);
  c->buf_arb = b.fi_arb.get();
  auto *rec = static_cast<u8 *>(alloc(dstmt::kLen));
  std::memset(rec, 0, dstmt::kLen);
  c->stmt_arb->rec = c->buf_arb->rec = rec;
  // 13. A source editor checks nothing: it keeps the calling editor's files.
  if (xcopy_opt == 0)
    if (const u8 e = velt::se_text_begin(req->app, req->ver); e != 0) return e;
  // 14.
  c->new_stmt = static_cast<u8 *>(alloc(dstmt::kLen));
  SET_BLANK(c->new_stmt, dstmt::kLen);
  group_key(c->new_stmt, req);
  velt::put_u16le(c->new_stmt + dstmt::kVerb, kNoVerb);
  // 15.
  c->ctx_wnd->reg_no = 1;
  opt_inverse(c);
  opt_texts(c, kLoading1, kLoading2);
  if (!opt_update(c)) return 5;
  if (xcopy_opt != 0) {
    opt_texts(c, kXcopyStart, kXcopyCancel);
  } else {
    opt_standard(c);
    opt_texts(c, kMenu1, kMenu2);
  }
  if (!opt_update(c)) return 5;
  c->line_len = static_cast<u16>(wm_cols());
  c->line_text = blank_text(c->line_len);
  return 0;
}

// The calling process's DEFAULT MODE says inquire.
bool read_only(PCB *pcb) {
  const u8 *m = pcb != nullptr ? velt::pi_slot(pcb, velt::kSlotDefaultMode, 1) : nullptr;
  return m != nullptr && *m == 3;
}

bool is_scroll(u32 key) { return key >= kKeyScrollFirst && key <= kKeyScrollDown; }
bool range_mode(u16 m) {
  return m == kSeDelRange || m == kSeMoveRange || m == kSeMoveTarget || m == kSeCopyRange || m == kSeCopyTarget;
}

void free_lines(se_ctx *c) {
  while (c->lines.head) OLD_LINE(c->lines.head.get(), &c->lines);
  c->top_line = c->last_line = nullptr;
  c->line_count = 0;
}

// The end of a run by END or CANCEL: the lines, the line buffer and the
// paste buffer given back.
void end_run(se_ctx *c) {
  release(c->line_text);
  if (c->buf_arb != nullptr) FM_CLOSE(c->buf_arb, kAoCloseDel);
  c->buf_arb = nullptr;
  free_lines(c);
}

// The ADD command: one new line after the other, the window moved on five
// lines before a line on its last row, until an add ends with CANCEL.
void add_lines(se_ctx *c) {
  do {
    if (c->cur_row >= c->rows + 1)
      for (int i = 0; i < 5; ++i) scroll_down(c);
    insert(c);
    ++c->cur_row;
  } while (c->show.key != kKeyCancel);
  c->cur_row = static_cast<u16>(c->cur_row - 1);
  cancel(c);
  c->upcase = 1;
}

// 17. The command loop: true at END or CANCEL.
bool command_loop(se_ctx *c, se_request *req, PCB *pcb, arb *&first_msgs) {
  const bool ro = read_only(pcb);
  bool unchanged = true;
  show_blk &sb = c->show;
  for (;;) {
    if (velt::se_loop_seam != nullptr && velt::se_loop_seam(c)) unchanged = false;
    hilight_range(c);
    sb.phy_pos = ut_point{c->cur_row, c->cur_col};
    if (!wm_show(&sb, first_msgs)) {
      velt::sys_err(kModule, __LINE__, "se_edit() - wm_show");
      return true;
    }
    sb.mode = static_cast<u8>(sb.mode & ~kShowBeep);
    if (first_msgs != nullptr) {
      FM_CLOSE(first_msgs, kAoCloseDel);
      first_msgs = nullptr;
    }
    if (!(sb.result & kResKey)) continue;
    sane_cursor(c);
    option_override(c);
    // A source editor on a group without lines takes CANCEL alone.
    if (xcopy_opt != 0 && clean_slate && sb.key != kKeyCancel) sb.key = kSeIgnore;
    const u32 key = sb.key;
    if ((c->mode == kSeAuditAdd || c->mode == kSeAuditChg) && !is_scroll(key)) {
      c->mode = kSeBrowse;
      asm_scr(c);
    }
    const auto beep = [&] { sb.mode |= kShowBeep; };
    if (is_scroll(key)) {
      scroll(c);
    } else if ((key == kKeyEnd || key == kKeyCancel) && !range_mode(c->mode) && xcopy_opt == 0) {
      req->changed = unchanged ? 0 : 1;
      if (!save(c, unchanged || key == kKeyCancel, pcb)) continue;
      end_run(c);
      return true;
    } else if (key == kKeyHelpOpt) {
      help(c, pcb);
    } else if (key == 98) {
      audit_menu_show(&c->audit);
    } else if (key == 1 && !ro) {
      toolbox(c, pcb);
    } else if (key == 10 && !ro) {
      clear(c);
      unchanged = false;
    } else if (key == 11 && !ro) {
      restore(c);
      unchanged = true;
    } else if (key == kSeCmdRange && ro) {
      // Inquire mode marks no range: the mapping's mode is taken back.
      c->mode = kSeBrowse;
      beep();
    } else if (key == kSeCmdRange) {
      del_move_copy(c);
    } else if (key == kSeCmdExecute) {
      exec(c);
      unchanged = false;
    } else if (key == kSePasteCopy || key == kSePasteMove) {
      use_buf(c);
      unchanged = false;
    } else if (key == kSeCmdRespecify) {
      respecify(c);
    } else if (key == 4 || (key == 5 && !ro)) {
      // A range mode keeps its range: the search puts its prompt back.
      c->cur_col = 1;
      search(c, key == 5);
      if (key == 5) unchanged = false;
    } else if (key == kSeCmdXcopy) {
      xcopy(c);
      if (xcopy_opt == 3) {
        // The range goes to the external copy with the paste buffer.
        xcopy_buf_arb = c->buf_arb;
        xcopy_buf_arb->rec = nullptr;
        xcopy_buf_rec_cnt = c->buf_count;
        c->buf_arb = nullptr;
        return true;
      }
    } else if (key == kKeyCancel && xcopy_opt != 0) {
      return false;
    } else if (key == 6 && !ro) {
      external_copy(c, pcb, req);
      unchanged = false;
    } else if (key == kKeyCancel) {
      cancel(c);
    } else if (key == 94) {
      browse_drl(c, pcb, req);
    } else if (key == kKeyPrevImage) {
      browse_pop(c);
    } else if (key == kSeCmdChange && !ro) {
      edit(c);
      unchanged = false;
    } else if (key == kSeCmdAdd && !ro) {
      add_lines(c);
      unchanged = false;
    } else {
      // Any other key is refused.
      beep();
    }
  }
}

}  // namespace

namespace sei {

void put_text(char *to, const char *text, u32 width) {
  SET_BLANK(to, width);
  const size_t n = std::min<size_t>(std::strlen(text), width);
  std::memcpy(to, text, n);
}

bool put_rec(arb *a, void *rec, u16 len) {
  if (a == nullptr) return false;
  a->rec = static_cast<u8 *>(rec);
  a->rec_len = len;
  a->options = 0;
  return fm_write(a) != 0;
}

bool read_chrs(arb *a, std::vector<chr> *out) {
  alignas(8) u8 buf[sizeof(chr)] = {};
  a->rec = buf;
  a->max_len = sizeof buf;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = 0;
  if (!fm_start(a)) return a->status == kFsEof || a->status == kFsNotFound;
  for (;;) {
    a->rec = buf;
    a->max_len = sizeof buf;
    a->options = 0;
    if (!fm_rdnxt(a)) return a->status == kFsEof || a->status == kFsNotFound;
    chr c;
    std::memcpy(&c, buf, sizeof c);
    out->push_back(c);
  }
}

bool put_chr(arb *a, i32 row, i32 col, i32 cols, u32 attr, bool bound) {
  chr c;
  CHR_PREP(&c);
  c.row = row;
  SET_CHR(&c, col, cols);
  c.attr = attr;
  c.item_row = bound ? row : 0;
  if (!bound) c.item_col = 0;
  return put_rec(a, &c, sizeof c);
}

bool put_alpha(arb *a, i32 row, i32 col, u16 width, char *data) {
  // A record of the compiled item layout, the item at its start.
  alignas(8) u8 rec[velt::citm_rec::kLen] = {};
  auto *i = reinterpret_cast<itm *>(rec);
  ALPHA_PREP(i);
  i->row = row;
  SET_ITM(i, width, col, data);
  i->needs_cnv = 1;
  return put_rec(a, rec, sizeof rec);
}

void opt_texts(se_ctx *c, const char *t1, const char *t2) {
  const u32 W = static_cast<u32>(wm_cols());
  put_text(c->opt_text1, t1, W);
  put_text(c->opt_text2, t2, W);
}

bool opt_update(se_ctx *c) {
  c->opt_wnd->reg_no = 1;
  return wm_upd_reg(c->opt_wnd, c->opt_itm, c->opt_chr) != 0;
}

}  // namespace sei

void INIT_SE_STMT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver, bool memory) {
  char a[4] = {app[0], app[1], app[2], 0};
  char v[3] = {ver[0], ver[1], 0};
  INIT_DSTMT_FDB(fdb, kdb, sdb, a, v);
  if (!memory) return;
  fdb->fi_class = kClassMemory;
  std::memcpy(fdb->path.file, "MSTMT   ", 8);
}

reg *make_window(wnd *desc, i32 row, i32 col, i32 rows, i32 cols, srf *surface) {
  const i32 reg_rows = desc->reg_rows, reg_cols = desc->reg_cols;
  const u8 type = desc->scroll;
  INIT_WND(desc, row, col, rows, cols, 0);
  if (reg_rows != 0) desc->reg_rows = reg_rows;
  if (reg_cols != 0) desc->reg_cols = reg_cols;
  desc->scroll = type;
  return WM__ATTACH(desc, surface, com->base_scope);
}

arb *make_work_file(FDB *fdb, u8 *rec) {
  INIT_UNIQUE_PATH(fdb, "SE", "IT", 1);
  if (!FM_CREATE(fdb, com->base_scope, 0, kWorkOptions, 0x0F, 0x0F)) return nullptr;
  arb *a = fdb->fi_arb.get();
  if (a != nullptr) a->rec = rec;
  return a;
}

namespace {
void opt_attr(se_ctx *c, u32 attr) {
  if (!fm_del_all(c->opt_chr) || !put_chr(c->opt_chr, 1, 1, wm_cols(), attr, true) ||
      !put_chr(c->opt_chr, 2, 1, wm_cols(), attr, true))
    velt::sys_err(kModule, __LINE__, "opt_standard() - fm_write");
}
}  // namespace

void opt_standard(se_ctx *ctx) { opt_attr(ctx, kAttrOptStandard); }
void opt_inverse(se_ctx *ctx) { opt_attr(ctx, kAttrOptInverse); }

void process_stmts(se_ctx *c) {
  c->cur_row = 2;
  c->cur_col = 1;
  c->top_line = c->last_line = nullptr;
  c->end_shown = 0;
  c->upcase = 1;
  c->clear_marks = 0;
  c->mode = kSeBrowse;
  c->line_count = 0;
  const u32 start = se_context != nullptr ? se_context->start_seq : 0;
  arb *a = c->stmt_arb;
  alignas(8) u8 rec[dstmt::kLen];
  std::memcpy(rec, c->new_stmt, dstmt::kKeyLen);
  velt::put_u32le(rec + dstmt::kSeq, 0);
  a->rec = rec;
  a->max_len = dstmt::kLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = 0;
  se_line *start_line = nullptr;
  if (fm_start(a)) {
    for (;;) {
      a->rec = rec;
      a->max_len = dstmt::kLen;
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      if (std::memcmp(rec, c->new_stmt, kGroupLen) != 0) break;
      const u16 verb = velt::get_u16le(rec + dstmt::kVerb);
      if (verb == kVerbHeader) continue;
      if (is_token_verb(verb)) cnv_token(rec, se_ver, 1, true);
      se_line *l = nullptr;
      NEW_LINE(&l, rec, &c->lines);
      if (start != 0 && velt::get_u32le(rec + dstmt::kSeq) == start) start_line = l;
      velt::put_u32le(l->rec.get() + dstmt::kSeq, ++c->line_count);
    }
  }
  if (a->status != 0 && a->status != kFsEof && a->status != kFsNotFound)
    velt::sys_err(kModule, __LINE__, "process_stmts() - dstmt read failed");
  a->rec = c->buf_arb != nullptr ? c->buf_arb->rec.get() : nullptr;
  if (c->line_count != 0) clean_slate = 0;
  c->top_line = c->lines.head.get();
  if (start_line != nullptr) {
    c->top_line = start_line;
    for (u16 i = 0; i < c->rows / 2 && c->top_line->prev; ++i) {
      c->top_line = c->top_line->prev.get();
      ++c->cur_row;
    }
  }
}

void clear(se_ctx *c) {
  free_lines(c);
  asm_scr(c);
  c->cur_row = 2;
  c->cur_col = 1;
}

void restore(se_ctx *c) {
  free_lines(c);
  const u32 start = se_context != nullptr ? se_context->start_seq : 0;
  if (se_context != nullptr) se_context->start_seq = 0;
  process_stmts(c);
  if (se_context != nullptr) se_context->start_seq = start;
  asm_scr(c);
}

void cleanup(se_ctx *c) {
  audit_menu_clr(&c->audit);
  velt::se_browse_end(c);
  for (reg **r : {&c->ctx_wnd, &c->stmt_wnd, &c->opt_wnd, &c->help_wnd_k, &c->ep_wnd, &c->blank_wnd, &c->srch_wnd,
                  &c->repl_wnd, &unknown_ap_reg, &unknown_fi_reg}) {
    if (*r != nullptr) wm_detach(*r, 1);
    *r = nullptr;
  }
  for (srf **s : {&c->srf, &c->srf2}) {
    if (*s != nullptr) wm_destroy_srf(*s);
    *s = nullptr;
  }
  for (char **p :
       {&c->text_buf, &c->cond_buf, &c->verb_buf, &c->oper_buf, &c->opt_text1, &c->opt_text2, &c->line_text, &help_msg})
    release(*p);
  if (c->stmt_arb != nullptr) {
    u8 *rec = c->stmt_arb->rec.get();
    FM_CLOSE(c->stmt_arb, 0);
    c->stmt_arb = nullptr;
    if (c->buf_arb != nullptr) c->buf_arb->rec = nullptr;
    if (rec != nullptr) mm_free(rec);
  }
  if (c->buf_arb != nullptr) FM_CLOSE(c->buf_arb, kAoCloseDel);
  c->buf_arb = nullptr;
  if (c->new_stmt != nullptr) mm_free(c->new_stmt);
  c->new_stmt = nullptr;
  for (arb **a : {&c->ctx_itm, &c->stmt_itm, &c->opt_itm, &c->srch_itm, &c->repl_itm, &c->help_itm, &c->ctx_chr,
                  &c->stmt_chr, &c->opt_chr, &c->srch_chr, &c->repl_chr, &c->help_chr}) {
    if (*a != nullptr) FM_CLOSE(*a, kAoCloseDel);
    *a = nullptr;
  }
  free_lines(c);
  velt::se_text_end();
}

namespace {

// 16 and 17: the group loaded and shown, then the command loop.
bool load_and_loop(se_ctx *c, PCB *pcb, se_request *req, arb *&msgs) {
  // An OUTPUT process's lines say BOLD and NO BOLD for BRIGHT and DIM.
  c->bold_names = req->owner_type == 3 ? 1 : 0;
  process_stmts(c);
  asm_scr(c);
  if (req->start_msg != 0 && (msgs = la_create_fi(256, com->base_scope)) != nullptr)
    la_add_msg(3, msgs, req->start_msg, 0);
  return command_loop(c, req, pcb, msgs);
}

// The run from its step 2 on: true at END or CANCEL, false (error set) when
// it does not start.
bool run(se_ctx *c, PCB *pcb, se_request *req, arb *&msgs, bool nested) {
  // 2.
  unknown_ap_reg = unknown_fi_reg = nullptr;
  old_version = 0;
  the_pcb = nullptr;
  cur_delem_arb = lang_delem_arb = nullptr;
  SET_BLANK(prompt, sizeof prompt);
  SET_BLANK(se_ver, sizeof se_ver);
  SET_BLANK(se_app, sizeof se_app);
  clean_slate = 1;
  req->error = 0;
  the_pcb = pcb;
  phy_srf = nullptr;
  u8 error = build_screen(c, req);
  if (error == 0) {
    phy_srf = c->srf;
    error = open_files(c, req, nested);
  }
  if (error != 0) {
    req->error = error;
    return false;
  }
  return load_and_loop(c, pcb, req, msgs);
}

// An external copy's source editor from its step 2 on: the calling
// editor's screen, windows and work files with a line list, statement file
// and paste buffer of its own; true when its range is handed over, false at
// CANCEL or when it does not start.
bool run_source(se_ctx *c, PCB *pcb, se_request *req, arb *&msgs) {
  std::memcpy(static_cast<void *>(c), &xcopy_ed, sizeof *c);
  std::memset(static_cast<void *>(&c->browse_stack), 0, sizeof c->browse_stack);
  c->lines = se_lines{};
  c->top_line = c->last_line = nullptr;
  c->line_count = 0;
  c->range_beg = c->range_end = c->buf_count = 0;
  c->mode = kSeBrowse;
  c->stmt_arb = c->buf_arb = nullptr;
  c->new_stmt = nullptr;
  c->line_text = nullptr;
  req->error = 0;
  // Whether this group proves not empty.
  clean_slate = 1;
  if (const u8 error = open_files(c, req, false); error != 0) {
    req->error = error;
    return false;
  }
  return load_and_loop(c, pcb, req, msgs);
}

// What a source editor made of its own; the calling editor's stay.
void source_end(se_ctx *c) {
  free_lines(c);
  release(c->line_text);
  if (c->stmt_arb != nullptr) {
    u8 *rec = c->stmt_arb->rec.get();
    if (!FM_CLOSE(c->stmt_arb, 0)) velt::sys_err(kModule, __LINE__, "se_edit() - mem stmt close");
    c->stmt_arb = nullptr;
    if (c->buf_arb != nullptr) c->buf_arb->rec = nullptr;
    if (rec != nullptr) mm_free(rec);
  }
  // Not handed over: the range was never marked.
  if (c->buf_arb != nullptr && !FM_CLOSE(c->buf_arb, kAoCloseDel))
    velt::sys_err(kModule, __LINE__, "se_edit() - mem stmt scratch");
  c->buf_arb = nullptr;
  if (c->new_stmt != nullptr) mm_free(c->new_stmt);
  c->new_stmt = nullptr;
}

}  // namespace

bool se_edit(PCB *pcb, se_request *req) {
  // An external copy in progress: this run is its source editor, in the
  // calling editor's context block, to which the windows' items are bound.
  const bool source = xcopy_opt != 0 && velt::xcopy_ctx != nullptr;
  // Another run's request still set: this run is nested in that one.
  const bool nested = !source && se_context != nullptr;
  // 1.
  auto *c = source ? velt::xcopy_ctx : static_cast<se_ctx *>(alloc(sizeof(se_ctx)));
  std::memset(static_cast<void *>(c), 0, sizeof *c);
  load_drl_spellings();
  se_context = req;
  arb *msgs = nullptr;
  const auto end = [&] {
    if (msgs != nullptr) FM_CLOSE(msgs, kAoCloseDel);
    if (source) {
      source_end(c);
    } else {
      cleanup(c);
      mm_free(c);
    }
    // The run is over: nothing may follow its request any more.
    if (velt::se_end_point != nullptr) velt::se_end_point(req);
    se_context = nullptr;
  };
  bool ok;
  // A system error the user cancels unwinds the caller's scope, past a run
  // whose windows and files belong to the base level.
  try {
    ok = source ? run_source(c, pcb, req, msgs) : run(c, pcb, req, msgs, nested);
  } catch (const velt::unwind &) {
    end();
    throw;
  }
  end();
  return ok;
}

namespace {

u32 ifn_se_edit(const velt::ii_args &a) {
  u32 room = 0;
  u8 *area = a.out(0, &room);
  if (area == nullptr || room < sizeof(se_request)) return 0;
  // The caller's area need not be aligned for the request's numbers.
  se_request req;
  std::memcpy(&req, area, sizeof req);
  // The editor's screens move the terminal's cursor; the caller's next
  // show puts it back where the caller's last show left it, on the field
  // the user left, unless the caller asked for a place of its own.
  show_blk *caller = velt::pcb_show(a.pcb);
  const ut_point left = caller->curs.tpos;
  const bool ok = se_edit(a.pcb, &req);
  if (caller->curs_mode == velt::kCursNone && caller->curs.curs_reg.get() != nullptr) {
    caller->curs.tpos = left;
    caller->curs_mode = velt::kCursSaved;
  }
  std::memcpy(area, &req, sizeof req);
  return ok ? 1 : 0;
}

}  // namespace

void velt::se_edit_register() { ii_ifn_point(velt::IFN_SE_EDIT) = ifn_se_edit; }

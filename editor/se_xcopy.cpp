// External copy (OPTION 6): a group chosen through the design application's
// chooser, a range of it marked in a source editor that runs over this
// editor's screen, and the range pasted where the user says, stamped as
// added under this group's key.
//
// Invariants:
//   1. xcopy_opt is 0 outside the source editor: 1 while it waits for its
//      start mark, 2 for its end mark, 3 once its range is in its paste
//      buffer (handed over in xcopy_buf_arb, xcopy_buf_rec_cnt records).
//   2. Whatever the source editor did, the paste buffer it made is gone
//      when external_copy returns, and the calling editor's context block,
//      edited application and version are as before but for the lines
//      pasted.
#include <algorithm>
#include <cstring>
#include <vector>

#include "compile/sc.h"
#include "core/com.h"
#include "core/ut.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "editor/se_search.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "runtime/pi_pcb.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

se_ctx xcopy_ed;
arb *xcopy_buf_arb = nullptr;
u32 xcopy_buf_rec_cnt = 0;

namespace {

using namespace sei;

constexpr u32 kAttrSourceCtx = 0xc0;
constexpr char kTarget1[] = " XCopy To Where?          RETURN (Current Line)               4)Search          ";
constexpr char kTarget2[] = "                          CANCEL (Cancel XCopy)               7)Respecify Range ";

void fail(u32 line, const char *text) { velt::sys_err(kModule, line, "%s", text); }

bool is_scroll(u32 key) { return key >= kKeyScrollFirst && key <= kKeyScrollDown; }

// The source group's context line over row 1, in a window of its own on the
// editor's surface; null when it cannot be made.
reg *source_context(const se_request *chosen) {
  const i32 W = velt::wm_cols();
  wnd desc{};
  reg *r = make_window(&desc, 1, 1, 1, W, phy_srf);
  if (r == nullptr) {
    fail(__LINE__, "external_copy() - wm_attach");
    return nullptr;
  }
  FDB f = *velt::pc_fdb(velt::kPdCchr);
  arb *chrs = make_work_file(&f, nullptr);
  if (chrs == nullptr) {
    fail(__LINE__, "external_copy() - chr file creation");
    return r;
  }
  std::vector<char> text(static_cast<size_t>(2 * W), ' ');
  set_context_line(text.data(), static_cast<u32>(text.size()), chosen, static_cast<u16>(W));
  if (!put_chr(chrs, 1, 1, W, kAttrSourceCtx, false)) fail(__LINE__, "external_copy() - error writing record");
  if (!wm_write_reg(r, text.data(), nullptr, chrs)) fail(__LINE__, "external_copy() - wm_write_reg failed");
  if (!FM_CLOSE(chrs, kAoCloseDel)) checkstat(chrs->status, "external_copy() - fm__close", kModule, __LINE__);
  return r;
}

// The chooser's answer: the chosen group's request, or false when the
// exchange failed.
bool choose(PCB *pcb, const se_request *req, se_request *chosen) {
  velt::se_pass p;
  if (!velt::se_pass_open(&p, req)) return false;
  if (!velt::se_pass_write(&p)) {
    fail(__LINE__, "external_copy() - error writing record");
    velt::se_pass_close(&p);
    return false;
  }
  velt::se_run_child(pcb, "DRL EDITOR (XCOPY)", pcb != nullptr ? pcb->inv.surface1.get() : nullptr,
                     pcb != nullptr ? pcb->inv.surface2.get() : nullptr, 0, "0AD", 2);
  const bool read = velt::se_pass_read(&p);
  const bool closed = velt::se_pass_close(&p);
  *chosen = p.rec;
  return read && closed;
}

// " XCopy To Where?": ENTER (true) or CANCEL (false), scrolling, searching
// and help meanwhile.
bool target_chosen(se_ctx *c, PCB *pcb) {
  opt_inverse(c);
  opt_texts(c, kTarget1, kTarget2);
  if (!opt_update(c)) fail(__LINE__, "external_copy() - wm_upd_reg");
  show_blk &sb = c->show;
  for (;;) {
    hilight_range(c);
    sb.phy_pos = ut_point{c->cur_row, c->cur_col};
    if (!wm_show(&sb, nullptr)) {
      fail(__LINE__, "special() - wm_show");
      return false;
    }
    sb.mode = static_cast<u8>(sb.mode & ~kShowBeep);
    if (!(sb.result & kResKey)) continue;
    sane_cursor(c);
    // The mapping would start a range on some keys: none starts here.
    const u16 mode = c->mode;
    option_override(c);
    c->mode = mode;
    const u32 key = sb.key;
    if (key == kKeyEnter) return true;
    if (key == kKeyCancel) return false;
    if (key == kKeyHelpOpt) {
      help(c, pcb);
    } else if (is_scroll(key)) {
      scroll(c);
    } else if (key == 4) {
      c->cur_col = 1;
      search(c, false);
    }
  }
}

// The handed-over range before the line at the cursor, or after the last
// line, under this group's key.
void paste(se_ctx *c) {
  se_line *target = se_get_cur_line(c);
  velt::se_paste(c, xcopy_buf_arb, xcopy_buf_rec_cnt, target, c->new_stmt, "xcopy() - fm_start");
  if (!fm_del_all(xcopy_buf_arb)) fail(__LINE__, "xcopy() - fm_del_all");
  xcopy_buf_rec_cnt = 0;
}

// The source editor's paste buffer file by its name: gone whether or not it
// was handed over.
void scratch_source_buffer(const se_request *chosen) {
  if (xcopy_buf_arb != nullptr) FM_CLOSE(xcopy_buf_arb, kAoCloseDel);
  xcopy_buf_arb = nullptr;
  xcopy_buf_rec_cnt = 0;
  FDB f{};
  KDB kdb[kCatKeys]{};
  SDB sdb[kCatSegs]{};
  INIT_SE_STMT_FDB(&f, kdb, sdb, chosen->app, chosen->ver, chosen->memory_file == 1);
  f.fi_class = kClassMemory;
  f.path.file[7] = '2';
  if (!FM_SCRATCH(&f, kFoNoDict | kFoSysdirOpt) && f.status != kFsNoFile)
    fail(__LINE__, "external_copy() - fm__scratch");
}

}  // namespace

bool external_copy(se_ctx *c, PCB *pcb, se_request *req) {
  // 1.
  const u8 curs_mode = c->show.curs_mode;
  const ut_point pos = c->show.phy_pos;
  const auto put_cursor_back = [&] {
    c->show.curs_mode = curs_mode;
    c->show.phy_pos = pos;
  };
  // 2, 3.
  se_request chosen;
  if (!choose(pcb, req, &chosen)) return false;
  // 4. The user left the chooser.
  if (chosen.error != 'E') {
    // 5.
    std::memcpy(static_cast<void *>(&xcopy_ed), c, sizeof *c);
    xcopy_opt = 1;
    reg *ctx_line = source_context(&chosen);
    if (ctx_line != nullptr) c->ctx_wnd = ctx_line;
    // 6. The source editor sets the edited application and version and
    // whether its group is empty; they are this editor's again after it.
    char app[3], ver[2];
    std::memcpy(app, se_app, 3);
    std::memcpy(ver, se_ver, 2);
    const u8 slate = clean_slate;
    const bool marked = se_edit(pcb, &chosen) && xcopy_buf_arb != nullptr;
    se_context = req;
    std::memcpy(se_app, app, 3);
    std::memcpy(se_ver, ver, 2);
    clean_slate = slate;
    // 7.
    if (ctx_line != nullptr && !wm_detach(ctx_line, 1)) fail(__LINE__, "external_copy() - wm_detach");
    std::memcpy(static_cast<void *>(c), &xcopy_ed, sizeof *c);
    xcopy_opt = 0;
    put_cursor_back();
    c->mode = kSeBrowse;
    if (!asm_scr(c)) fail(__LINE__, "edit() - asm_scr");
    // 8.
    if (marked && target_chosen(c, pcb)) {
      paste(c);
      c->mode = kSeBrowse;
      asm_scr(c);
    }
    // 9.
    scratch_source_buffer(&chosen);
  } else {
    put_cursor_back();
  }
  // 10.
  opt_standard(c);
  opt_texts(c, kMenu1, kMenu2);
  if (!opt_update(c)) fail(__LINE__, "external_copy() - wm_upd_reg");
  return true;
}

// SCAN while statements are typed: which element lies under the cursor,
// the keyword and area choosers, and the request that runs the language
// application's scan process on the element.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "core/ut.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "process/pc.h"
#include "runtime/pi_pcb.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

// Serves a scan request for the place under the cursor. Over the keyword columns drl_scan offers a
// chooser of statement keywords, over an area element a chooser of area types, and over other
// scannable elements it fills se_scan and runs the SCAN child process. get_xme_type finds the
// element and composes the typed row into line_text, which drl_scan reads afterwards. The choice
// comes back in se_scan.value with its length in scan_len; a return of 0 means there is none.
u16 scan_len = 0;
const char area_tbl[7][15] = {"FIELD         ", "RECORD        ", "DEFAULT FIELD ", "DEFAULT RECORD",
                              "STORE FIELD   ", "STORE RECORD  ", "FILE          "};

namespace {

using namespace sei;

constexpr u32 kAttrTitle = 0xC0;
constexpr u32 kAttrHeading = 0x100;
constexpr u32 kAttrPrompt = 0x80;
constexpr u32 kAttrStop = 0xC;

void err(u32 line, const char *text) { velt::sys_err(kModule, line, "%s", text); }

// Verb numbers left out of the keyword chooser, so that entry index and verb number part from 17
// on: entry 17 stands for verb 18, entry 18 for verb 20.
bool never_offered(u16 v) { return v == 17 || v == 19 || v == 47 || v == 79; }

// An entry of a chooser: its first cell and its text.
struct entry {
  i32 row, col;
  std::string text;
};

void centre(std::string &text, i32 m, i32 row, const char *what) {
  const std::string t(what);
  // A text longer than the row is cut to m, which keeps the subtraction from wrapping below zero.
  // SCAN in an 80-column row gets offset (80 - 4) / 2 = 38, which is column 39.
  const size_t at = (static_cast<size_t>(m) - std::min(t.size(), static_cast<size_t>(m))) / 2;
  text.replace(static_cast<size_t>((row - 1) * m) + at, std::min(t.size(), static_cast<size_t>(m)), t);
}

// The chooser's window over the editor's surface, its entries at their tab
// stops; the index of the entry ENTER chose, -1 when the user left it.
i8 choose(se_ctx *c, const char *title, const char *heading, const std::vector<entry> &entries, const char *prompt_text,
          const char *what) {
  // 1.
  const i32 n = std::max(velt::wm_rows(), 24), m = std::max(velt::wm_cols(), 80);
  wnd d{};
  reg *w = make_window(&d, 1, 1, n - 3, m, c->srf);
  if (w == nullptr) return -1;
  // 2.
  FDB f = *velt::pc_fdb(velt::kPdCchr);
  arb *chrs = make_work_file(&f, nullptr);
  if (chrs == nullptr) {
    wm_detach(w, 1);
    return -1;
  }
  // 3 and 4.
  bool ok = put_chr(chrs, 1, 1, m, kAttrTitle, false);
  if (heading != nullptr) ok = ok && put_chr(chrs, 3, 1, m, kAttrHeading, false);
  ok = ok && put_chr(chrs, n - 3, 1, m, kAttrPrompt, false) && put_chr(chrs, n - 4, 1, m, kAttrPrompt, false);
  std::string text(static_cast<size_t>((n - 3) * m), ' ');
  centre(text, m, 1, title);
  if (heading != nullptr) text.replace(static_cast<size_t>(2 * m), std::strlen(heading), heading);
  for (const entry &e : entries) {
    ok = ok && put_chr(chrs, e.row, e.col, 1, kAttrStop, false);
    text.replace(static_cast<size_t>((e.row - 1) * m + e.col - 1), e.text.size(), e.text);
  }
  centre(text, m, n - 3, prompt_text);
  // 5.
  ok = ok && wm_write_reg(w, text.data(), nullptr, chrs) != 0;
  fm_del_all(chrs);
  FM_CLOSE(chrs, kAoCloseDel);
  if (!ok) {
    wm_detach(w, 1);
    return -1;
  }
  // 6.
  show_blk sb = c->show;
  sb.curs_mode = kSrfPhysical;
  sb.phy_pos = ut_point{entries.empty() ? 1 : entries[0].row, 1};
  i8 chosen = -1;
  for (;;) {
    sb.mode = static_cast<u8>((sb.mode | kShowInput) & ~kShowBeep);
    if (!wm_show(&sb, nullptr)) {
      err(__LINE__, what);
      break;
    }
    if (!(sb.result & kResKey)) break;
    if (sb.key == kKeyCancel || sb.key == kKeyEnd) break;
    if (sb.key != kKeyEnter || sb.curs_mode != kSrfPhysical) continue;
    // ENTER counts only on an entry's own cells. With a length of 5 at column 15, columns 15 to 19
    // hit; a miss shows the window again.
    for (size_t i = 0; i < entries.size() && chosen < 0; ++i) {
      const entry &e = entries[i];
      const i32 len = static_cast<i32>(ut_buflen(e.text.data(), static_cast<u32>(e.text.size())));
      if (sb.phy_pos.row == e.row && sb.phy_pos.col >= e.col && sb.phy_pos.col < e.col + len)
        chosen = static_cast<i8>(i);
    }
    if (chosen >= 0) break;
  }
  // 7.
  wm_detach(w, 1);
  return chosen;
}

// The cursor's place in the show block, kept around a chooser or the scan.
struct cursor {
  explicit cursor(show_blk &sb) : sb_(sb), mode_(sb.curs_mode), pos_(sb.phy_pos) {}
  ~cursor() {
    sb_.curs_mode = mode_;
    sb_.phy_pos = pos_;
  }
  cursor(const cursor &) = delete;
  cursor &operator=(const cursor &) = delete;

 private:
  show_blk &sb_;
  u8 mode_;
  ut_point pos_;
};

// The editor's windows set aside from its physical surface while the scan
// runs: the scan's images lie on the logical surface, which shows only
// where no window of the physical one covers it. Put back in their order.
class set_aside {
 public:
  explicit set_aside(srf *s) : s_(s) {
    if (s == nullptr) return;
    // The list is collected before the first detach, because detaching can change the chain this
    // loop follows.
    for (auto *r = static_cast<reg *>(s->wnds.first.get()); r != nullptr; r = static_cast<reg *>(r->slink.next.get()))
      kept_.push_back(kept{r, ut_point{r->d.row, r->d.col}});
    for (const kept &k : kept_) wm_detach(k.r, 0);
  }
  ~set_aside() {
    for (const kept &k : kept_)
      if (!wm_reattach(k.r, s_, k.at)) err(__LINE__, "run_scan() - wm_reattach");
  }
  set_aside(const set_aside &) = delete;
  set_aside &operator=(const set_aside &) = delete;

 private:
  struct kept {
    reg *r;
    ut_point at;
  };
  srf *s_;
  std::vector<kept> kept_;
};

void run_scan(se_ctx *c) {
  // Declared first, so that its destructor runs last: the windows return only after the child has
  // ended and the copied block is freed.
  const set_aside aside(c->srf);
  PCB *pcb = the_pcb;
  // The scan gets its own copy of the calling process's block as parent.
  PCB *copy = nullptr;
  if (pcb != nullptr) {
    copy = static_cast<PCB *>(MM_ALLOC(se_pool, sizeof(PCB)));
    std::memcpy(static_cast<void *>(copy), pcb, sizeof(PCB));
  }
  velt::se_run_child(copy, "SCAN", c->srf, pcb != nullptr ? pcb->inv.surface2.get() : nullptr, '1', "0LA", 6);
  if (copy != nullptr) mm_free(copy);
}

}  // namespace

// Maps the cursor to an element through the verb's row table, which a type of 0 ends. Returns the
// element's type, or 0 when none covers the column; app and pos then stay unset.
u8 get_xme_type(se_ctx *c, u8 *stmt, char *app, u16 *pos) {
  show_blk &sb = c->show;
  // 1.
  const i32 col = sb.phy_pos.col;
  u16 verb = velt::get_u16le(stmt + dstmt::kVerb);
  if (verb >= kNoVerb) verb = kVerbLabel;
  const xme_row *rows = xme_stmt_desc[verb];
  int found = -1;
  // The first row covering the column wins. Column 0 with width 3 covers screen columns 16 to 18.
  for (int i = 0; rows[i].type != 0 && found < 0; ++i)
    if (16 + rows[i].column <= col && col <= 15 + rows[i].column + rows[i].width) found = i;
  if (found < 0) return 0;
  // 2.
  show_blk paint = sb;
  paint.mode = static_cast<u8>(paint.mode & ~kShowInput);
  if (!wm_show(&paint, nullptr)) err(__LINE__, "get_xme_type() - wm_show");
  // 3.
  if (sb.phy_pos.row >= 2) compose_row(c, static_cast<u16>(sb.phy_pos.row - 2));
  // 4.
  if (app != nullptr) {
    SET_BLANK(app, 3);
    // Walks back to the nearest application element, the found one included. With none, app stays
    // blank, and drl_scan then looks through the whole statement.
    for (int i = found; i >= 0; --i)
      if (rows[i].type == kEtAppl) {
        std::memcpy(app, c->line_text + kOperCol + rows[i].column, 3);
        break;
      }
  }
  if (pos != nullptr) *pos = static_cast<u16>(rows[found].column + 1);
  return static_cast<u8>(rows[found].type);
}

i8 scan_for_area(se_ctx *c, u8 interprocess) {
  const u32 count = interprocess != 0 ? 7 : 4;
  std::vector<entry> entries;
  for (u32 i = 0; i < count; ++i) entries.push_back(entry{static_cast<i32>(4 + i), 1, area_tbl[i]});
  return choose(c, "SCAN", interprocess != 0 ? "Interprocess Communication Area Types" : "Store Area Types", entries,
                "Tab To Desired Type Then Press RETURN", "scan_for_area() - wm_show");
}

i8 scan_for_opc(se_ctx *c) {
  // Keeps the title and prompt rows free: a screen of 24 rows gives 18 entries a column, on rows 2
  // to 19, above the prompt area on 20 and 21. Entry 20 lands on row 4, column 15.
  const i32 per = std::max(velt::wm_rows(), 24) - 6;
  std::vector<entry> entries;
  std::vector<u16> verbs;
  for (u16 v = 0; v < kNoVerb; ++v) {
    if (never_offered(v)) continue;
    const i32 i = static_cast<i32>(verbs.size());
    entries.push_back(entry{2 + i % per, 1 + 14 * (i / per), std::string(opcode_tbl[v], 8)});
    verbs.push_back(v);
  }
  const i8 k = choose(c, "Statement Keywords", nullptr, entries, "Tab To Desired Statement Then Press RETURN",
                      "scan_for_opc() - wm_show");
  // The index goes through verbs because skipped verbs shift it. Both travel as i8 with negatives
  // meaning no choice, so neither may exceed 127.
  return k < 0 ? k : static_cast<i8>(verbs[static_cast<size_t>(k)]);
}

u8 drl_scan(u8 phase, se_ctx *c) {
  show_blk &sb = c->show;
  char ap[3], ver[2];
  std::memcpy(ap, se_scan.ap, 3);
  std::memcpy(ver, se_scan.ver, 2);
  const cursor kept(sb);
  const i32 row = sb.phy_pos.row, col = sb.phy_pos.col;
  // 1.
  if (phase == 0 && col >= 7 && col <= 14) {
    SET_BLANK(se_scan.value, sizeof se_scan.value);
    const i8 v = scan_for_opc(c);
    if (v < 0) return 0;
    std::memcpy(se_scan.value, opcode_tbl[v], 8);
    scan_len = 8;
    return 1;
  }
  // 2.
  se_line *l = c->top_line;
  // Row 2 shows top_line, so row 4 takes two steps. Going past last_line gives null, so the [END]
  // row has no statement to scan.
  for (i32 r = 2; l != nullptr && r < row; ++r) l = l == c->last_line ? nullptr : l->next.get();
  if (l == nullptr || row < 2) return 0;
  u8 *stmt = l->rec.get();
  char app[3];
  u16 pos = 0;
  const u8 type = get_xme_type(c, stmt, app, &pos);
  // 3.
  if (type == kEtArea || type == kEtPassArea) {
    const i8 a = scan_for_area(c, type == kEtPassArea ? 1 : 0);
    if (a < 0) return 0;
    std::memcpy(se_scan.value, area_tbl[a], 14);
    scan_len = 14;
    return static_cast<u8>(pos);
  }
  // 4.
  if (type != kEtAppl && type != kEtField && type != kEtProc && type != kEtFile) return 0;
  u8 kind = type == kEtAppl ? 1 : type == kEtField ? 2 : type == kEtFile ? 3 : 4;
  if (type == kEtAppl) {
    SET_BLANK(app, 3);
  } else if (ut_is_all(app, ' ', 3)) {
    u16 verb = velt::get_u16le(stmt + dstmt::kVerb);
    if (verb >= kNoVerb) verb = kVerbLabel;
    const xme_row *a = nullptr, *f = nullptr;
    for (const xme_row *e = xme_stmt_desc[verb]; e->type != 0; ++e) {
      if (a == nullptr && e->type == kEtAppl) a = e;
      if (f == nullptr && e->type == kEtField) f = e;
    }
    // With no application before the element, the statement's first application and first field
    // stand in, read from the row get_xme_type composed. If either is absent or blank there is no
    // scan, and se_scan is still unchanged.
    if (a == nullptr || f == nullptr) return 0;
    const char *at = c->line_text + kOperCol;
    std::memcpy(app, at + a->column, 3);
    if (ut_is_all(app, ' ', 3) || ut_is_all(at + f->column, ' ', 22)) return 0;
    std::memcpy(se_scan.elem, at + f->column, 22);
    if (type == kEtField) kind = 5;
  }
  // 5.
  if (std::memcmp(app, "---", 3) == 0) std::memcpy(app, "0LA", 3);
  // A typed --- has just become 0LA, so it gets version 00 too. ap and ver are lent to the request
  // and put back after the run; the returns above leave them untouched.
  if (app[0] == '0') std::memcpy(se_scan.ver, "00", 2);
  std::memcpy(se_scan.ap, app, 3);
  // 6.
  se_scan.active = 1;
  velt::put_u16le(se_scan.verb, velt::get_u16le(stmt + dstmt::kVerb));
  velt::put_u32le(se_scan.srf1, velt::to_off(sb.phy.get()));
  velt::put_u32le(se_scan.srf2, velt::to_off(sb.log.get()));
  se_scan.kind = kind;
  scan_len = type == kEtAppl ? 3 : type == kEtField ? 22 : type == kEtFile ? 8 : 30;
  // 7.
  SET_BLANK(se_scan.value, sizeof se_scan.value);
  const u32 from = static_cast<u32>(row - 2) * 64 + pos - 1;
  // oper_buf holds 64 characters a row: row 4 with pos 5 starts at 2 * 64 + 4 = 132. The copy
  // stops at the row's end, so a 30-character element at pos 50 takes 15 and keeps blanks behind
  // them.
  std::memcpy(se_scan.value, c->oper_buf + from, std::min<u32>(scan_len, 64 - (pos - 1u)));
  // 8.
  wm_deactv(c->stmt_wnd);
  run_scan(c);
  // 9.
  wm_actv(c->stmt_wnd);
  se_scan.active = 0;
  std::memcpy(se_scan.ap, ap, 3);
  std::memcpy(se_scan.ver, ver, 2);
  // value carries both the request and the answer, so text the scan leaves unchanged still counts
  // as a result; only an all-blank value returns 0.
  return ut_is_all(se_scan.value, ' ', sizeof se_scan.value) ? 0 : static_cast<u8>(pos);
}

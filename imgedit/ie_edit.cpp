// IE_EDIT: the editor's key loop, the items the user places, changes,
// deletes and moves, the Row/Col pop-up and the cursor-position command.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "imgedit/ie_int.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_types.h"
#include "wm/tm.h"
#include "wm/wm.h"
#include "wm/wm_keys.h"

namespace velt {
namespace {

using ief::fatal;

constexpr u16 kKeyPaste = 101;
constexpr u32 kMsgItemOut = 101890;
constexpr u32 kMsgChrOut = 101950;
// The next-language field of the calling process's PDF4.
constexpr u32 kPreviewLang = 664;

i32 get_i32(const u8 *p) { return static_cast<i32>(get_u32le(p)); }
void put_i32(u8 *p, i32 v) { put_u32le(p, static_cast<u32>(v)); }

bool blank(const u8 *p, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

// The key of row r's records: image key, three blanks, row.
void row_key(const u8 *image, i32 r, u8 *key) {
  std::memcpy(key, image, ie_img::kKeyLen);
  SET_BLANK(key + ie_key::kLang, 3);
  put_i32(key + ie_key::kRow, r);
}

void redisplay(ie_state *ie) {
  populate_chr(ie, ie->image, true);
  wm_upd_reg(ie->img_wnd, ie->litm, ie->lchr);
}

// The first record of row r of the file, in column order, whose span
// (its column to its column plus the count at cnt, one past its last)
// holds c, copied into out (len bytes); fail names a failed reading.
bool span_at(arb *a, const u8 *image, i32 r, i32 c, u32 cnt, u16 len, u8 *out, const char *fail) {
  u8 key[ie_key::kCol];
  row_key(image, r, key);
  bool found = false;
  const u32 st = ief::each(a, key, ie_key::kCol, len, [&](u8 *rec, u16) {
    const i32 k = get_i32(rec + ie_key::kCol);
    if (c < k || static_cast<i64>(c) > static_cast<i64>(k) + get_i32(rec + cnt)) return true;
    std::memcpy(out, rec, len);
    found = true;
    return false;
  });
  if (!found && st != kFsEof) fatal(st, fail, __LINE__);
  return found;
}

// The item of row r whose span holds c, copied into out; with remove,
// deleted from the ITEM work file.
bool item_at(ie_state *ie, i32 r, i32 c, u8 *out, bool remove) {
  if (!span_at(ie->itm_work, ie->image, r, c, ie_itm::kDsplCols, ie_itm::kLen, out, "Bad item read ")) return false;
  if (remove) {
    auto *held = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), ie_itm::kLen));
    std::memcpy(held, out, ie_itm::kLen);
    if (!ief::get(ie->itm_work, 0, held, ie_itm::kLen, kAoHold)) fatal(ie->itm_work->status, "Bad fm_del ", __LINE__);
    ie->itm_work->rec = held;
    ie->itm_work->options = 0;
    if (!fm_del(ie->itm_work)) fatal(ie->itm_work->status, "Bad fm_del ", __LINE__);
    mm_free(held);
  }
  return true;
}

void store_cursor(ie_blk *blk, const show_blk &sb) {
  blk->row = sb.log_pos.row;
  blk->col = sb.log_pos.col;
}

// The pop-up window w at (row, col) of the first surface, its items and
// characteristics written again.
void attach_popup(ie_state *ie, u32 w, i32 row, i32 col) {
  reg *p = ie->popup[w - 1];
  if (p == nullptr) return;
  if (!wm_reattach(p, ie->srf1, ut_point{row, col})) sys_err(ief::kModule, __LINE__, "Bad wm_attach ");
  arb *items = get_citms(ie, w);
  arb *chrs = get_cchrs(ie, w);
  wm_upd_reg(p, items, chrs);
  fm_detach(items);
  fm_detach(chrs);
}

// OPTION 3.
void scr_rc(ie_state *ie, const show_blk &sb) {
  u8 *rc = ie_rowcol();
  rc[0] = static_cast<u8>(sb.log_pos.row);
  rc[1] = static_cast<u8>(sb.log_pos.col);
  const i32 col = sb.log_pos.col > ie->cols / 2 ? 5 : wm_cols() / 2 + 5;
  attach_popup(ie, 1, wm_rows() / 2, col);
  ie->popup_rm = ie->popup[0];
}

// OPTION 4: the CURS_POS record of the item whose first cell is under the
// cursor into the buffer, created with ten blank flags when missing.
bool scr_img_rc(ie_state *ie, const show_blk &sb, u8 *curs) {
  u8 w[ie_itm::kLen];
  row_key(ie->image, sb.log_pos.row, w);
  put_i32(w + ie_key::kCol, sb.log_pos.col);
  if (!ief::get(ie->itm_work, 0, w, ie_itm::kLen)) {
    if (ie->itm_work->status == kFsNotFound) return false;
    fatal(ie->itm_work->status, "Bad item read ", __LINE__);
  }
  SET_BLANK(curs, ie_curs::kLen);
  std::memcpy(curs + ie_curs::kAp, w + ie_itm::kAp, 3);
  std::memcpy(curs + ie_curs::kName, w + ie_itm::kName, 22);
  std::memcpy(curs + ie_curs::kOcc, w + ie_itm::kOcc, 2);
  // The ordinal among the items of the same field and occurrence, in
  // row and column order, as loading counts it.
  u16 ord = 0;
  const u32 st = ief::each(
      ie->itm_work, w + ie_itm::kAp, 27, ie_itm::kLen,
      [&](u8 *rec, u16) {
        ++ord;
        return !(get_i32(rec + ie_key::kRow) == sb.log_pos.row && get_i32(rec + ie_key::kCol) == sb.log_pos.col);
      },
      1);
  if (st != 0 && st != kFsEof) fatal(st, "Bad start ", __LINE__);
  put_u16le(curs + ie_curs::kOrd, ord);
  if (ief::get(ie->curs, 0, curs, ie_curs::kLen)) return true;
  if (!ief::put(ie->curs, curs, ie_curs::kLen)) fatal(ie->curs->status, "Bad write ", __LINE__);
  if (!ief::get(ie->curs, 0, curs, ie_curs::kLen)) fatal(ie->curs->status, "Bad read ", __LINE__);
  return true;
}

// Command 6: the CURS_POS record in the buffer written over its own.
void rewrite_curs(ie_state *ie, const u8 *curs) {
  u8 held[ie_curs::kLen];
  std::memcpy(held, curs, sizeof held);
  if (!ief::get(ie->curs, 0, held, ie_curs::kLen, kAoHold)) fatal(ie->curs->status, "Bad rewrite curs ", __LINE__);
  std::memcpy(held, curs, sizeof held);
  ie->curs->rec = held;
  ie->curs->rec_len = ie_curs::kLen;
  ie->curs->options = 0;
  if (!fm_rewrite(ie->curs)) fatal(ie->curs->status, "Bad rewrite curs ", __LINE__);
}

// Shows the prompt pop-up w, at column col of the first surface and in
// *prow (moved between rows 5 and 15 by OPTION 12), until CANCEL, END,
// ENTER or NEXT RECORD, which it answers; any other key beeps. 0 when the
// show failed.
u16 prompt_key(ie_state *ie, show_blk &sb, u32 w, i32 col, i32 *prow) {
  for (;;) {
    sb.mode |= 0x10;
    if (!wm_show(&sb, nullptr)) return 0;
    sb.mode &= static_cast<u8>(~(kShowBeep | 0x10));
    // A show that ends without a key (the terminal gave none) has no
    // answer: taken as CANCEL.
    if (!(sb.result & kResKey)) return kKeyCancel;
    const u16 key = static_cast<u16>(sb.key);
    if (key == kKeyCancel || key == kKeyEnd || key == kKeyEnter || key == kKeyNextRecord) return key;
    if (key == 12) {
      *prow = *prow == 5 ? 15 : 5;
      if (reg *p = ie->popup[w - 1]; p != nullptr) wm_reattach(p, ie->srf1, ut_point{*prow, col});
      continue;
    }
    sb.mode |= kShowBeep;
  }
}

// The prompt pop-up w attached in the row away from the cursor's; with
// recompute, the image's characteristics without typing while it stands.
i32 open_prompt(ie_state *ie, const show_blk &sb, u32 w, i32 col, bool recompute = true) {
  const i32 prow = sb.log_pos.row < 11 ? 15 : 5;
  attach_popup(ie, w, prow, col);
  if (recompute) {
    populate_chr(ie, ie->image, false);
    wm_upd_reg(ie->img_wnd, ie->litm, ie->lchr);
  }
  return prow;
}

void close_prompt(ie_state *ie, u32 w) {
  if (reg *p = ie->popup[w - 1]; p != nullptr) wm_detach(p, 0);
}

// OPTION 9, after del_itm took the item into the buffer: true when the
// user placed it at a free cell of the image.
bool move_itm(ie_state *ie, u8 *item_buf, show_blk &sb) {
  const i32 col = wm_cols() / 2 - 16;
  i32 prow = open_prompt(ie, sb, 2, col);
  const i32 nr = get_i32(item_buf + ie_itm::kDsplRows), nc = get_i32(item_buf + ie_itm::kDsplCols);
  bool placed = false;
  for (;;) {
    const u16 key = prompt_key(ie, sb, 2, col, &prow);
    if (key != kKeyEnter && key != kKeyNextRecord) break;
    const i32 r = sb.log_pos.row, c = sb.log_pos.col;
    if (r < 1 || r > ie->rows || c < 1 || c > ie->cols) break;
    // The item's whole rectangle must fit, its first row's cells blank
    // and outside any other item's span.
    u8 other[ie_itm::kLen];
    bool free = check_bounds(ie->rows, ie->cols, r, c, nr, nc) && !item_at(ie, r, c, other, false);
    const char *b = ief::row_buf(ie, r);
    for (i32 x = c; free && b != nullptr && x < c + nc; ++x) free = b[x - 1] == ' ';
    if (!free) {
      sb.mode |= kShowBeep;
      continue;
    }
    put_i32(item_buf + ie_key::kRow, r);
    put_i32(item_buf + ie_key::kCol, c);
    put_i32(item_buf + ie_itm::kDsplRows, 0);
    put_i32(item_buf + ie_itm::kDsplCols, 0);
    placed = true;
    break;
  }
  close_prompt(ie, 2);
  if (placed) add_itm(ie, ie->image, item_buf);
  return placed;
}

// The characteristic buffer's key and size: the image key, three blanks,
// the rectangle's corner; its rows and columns.
void put_rect(const u8 *image, const ie_rect &rc, u8 *cbuf) {
  row_key(image, rc.row, cbuf);
  put_i32(cbuf + ie_key::kCol, rc.col);
  put_i32(cbuf + ie_chr::kRows, rc.rows);
  put_i32(cbuf + ie_chr::kCols, rc.cols);
}

// A characteristic buffer of no characteristic: flags blank, colour 0.
void new_chr(u8 *cbuf, char box) {
  SET_BLANK(cbuf, ie_chr::kLen);
  cbuf[ie_chr::kColour] = 0;
  cbuf[ie_chr::kBox] = static_cast<u8>(box);
}

// OPTION 15: an output process's image (process type 3) whose frame class
// is not 14 asks for the field's display message; any other image returns
// to the design process.
bool output_image(const u8 *image) { return image[0] == 3 && image[31] != 14; }

// The work files' record buffers as the design process passed them.
struct kept_recs {
  arb *files[3];
  ref32<u8> recs[3];
  kept_recs(arb *a, arb *b, arb *c) : files{a, b, c} {
    for (int i = 0; i < 3; ++i)
      if (files[i] != nullptr) recs[i] = files[i]->rec;
  }
  void restore() {
    for (int i = 0; i < 3; ++i)
      if (files[i] != nullptr) files[i]->rec = recs[i];
  }
};

}  // namespace

bool add_itm(ie_state *ie, const u8 *image, u8 *witm) {
  if (blank(witm + ie_itm::kName, 22)) return true;
  get_itm_dspl_size(ie, witm, image);
  const i32 r = get_i32(witm + ie_key::kRow), c = get_i32(witm + ie_key::kCol);
  const i32 nr = get_i32(witm + ie_itm::kDsplRows), nc = get_i32(witm + ie_itm::kDsplCols);
  if (std::memcmp(witm, image, ie_img::kKeyLen) != 0 || !check_bounds(ie->rows, ie->cols, r, c, nr, nc)) {
    if (ie->msgs != nullptr) la_add_msg(3, ie->msgs, kMsgItemOut, 0);
    return false;
  }
  for (i32 y = r; y < r + nr; ++y) {
    char *b = ief::row_buf(ie, y);
    if (b != nullptr) SET_BLANK(b + (c - 1), static_cast<u32>(nc));
  }
  if (!ief::put(ie->itm_work, witm, ie_itm::kLen)) fatal(ie->itm_work->status, "Bad itm write ", __LINE__);
  redisplay(ie);
  return true;
}

namespace {

// The CHR work copy's record whose key the buffer holds, held, then
// deleted or replaced by rec.
void chr_replace(ie_state *ie, const u8 *key, const u8 *rec) {
  u8 held[ie_chr::kLen];
  std::memcpy(held, key, sizeof held);
  arb *a = ie->chr_work;
  if (!ief::get(a, 0, held, ie_chr::kLen, kAoHold)) fatal(a->status, "Bad CHR write ", __LINE__);
  if (rec != nullptr) std::memcpy(held, rec, sizeof held);
  a->rec = held;
  a->rec_len = ie_chr::kLen;
  a->options = 0;
  if (!(rec != nullptr ? fm_rewrite(a) : fm_del(a))) fatal(a->status, "Bad CHR write ", __LINE__);
}

void chr_write(ie_state *ie, const u8 *rec) {
  if (!ief::put(ie->chr_work, rec, ie_chr::kLen)) fatal(ie->chr_work->status, "Bad CHR write ", __LINE__);
}

}  // namespace

bool add_chr(ie_state *ie, const u8 *image, const u8 *cbuf) {
  const i32 r = get_i32(cbuf + ie_key::kRow), c = get_i32(cbuf + ie_key::kCol);
  const i32 nr = get_i32(cbuf + ie_chr::kRows), nc = get_i32(cbuf + ie_chr::kCols);
  if (std::memcmp(cbuf, image, ie_img::kKeyLen) != 0 || !check_bounds(ie->rows, ie->cols, r, c, nr, nc)) {
    if (ie->msgs != nullptr) la_add_msg(3, ie->msgs, kMsgChrOut, 0);
    return false;
  }
  if (cbuf[ie_chr::kBox] == '1') {
    u8 held[ie_chr::kLen];
    std::memcpy(held, cbuf, sizeof held);
    if (ief::get(ie->chr_work, 0, held, ie_chr::kLen))
      chr_replace(ie, cbuf, cbuf);
    else
      chr_write(ie, cbuf);
    redisplay(ie);
    return true;
  }
  const i32 cols = ie->cols;
  for (i32 y = r; y < r + nr; ++y) {
    // Per column: bit 2f the flag's attribute, bit 2f + 1 its explicit
    // clearing; the colour.
    std::vector<u8> word(static_cast<size_t>(cols) + 1, 0), colour(static_cast<size_t>(cols) + 1, 0);
    u8 key[ie_key::kCol];
    row_key(image, y, key);
    u32 st = 0;
    const std::vector<std::vector<u8>> recs = ief::all(ie->chr_work, key, ie_key::kCol, ie_chr::kLen, &st);
    if (st != kFsEof) fatal(st, "Bad start ", __LINE__);
    u8 rec[ie_chr::kLen];
    if (recs.empty()) {
      std::memcpy(rec, cbuf, sizeof rec);
      put_i32(rec + ie_key::kRow, y);
      put_i32(rec + ie_chr::kRows, 1);
      chr_write(ie, rec);
      continue;
    }
    for (const std::vector<u8> &old : recs) {
      if (old.size() < ie_chr::kLen || old[ie_chr::kBox] == '1') continue;
      chr_replace(ie, old.data(), nullptr);
      // A range of several rows keeps its other rows as one-row records.
      const i32 rows = get_i32(old.data() + ie_chr::kRows);
      std::memcpy(rec, old.data(), sizeof rec);
      put_i32(rec + ie_chr::kRows, 1);
      for (i32 z = y + 1; z < y + rows && z <= ie->rows; ++z) {
        put_i32(rec + ie_key::kRow, z);
        chr_write(ie, rec);
      }
      const i32 k = get_i32(old.data() + ie_key::kCol), n = get_i32(old.data() + ie_chr::kCols);
      for (i32 x = std::max(k, 1); x <= cols && x < static_cast<i64>(k) + n; ++x) {
        for (u32 f = 0; f < 4; ++f) {
          const u8 v = old[ie_chr::kFlag56 + f];
          if (v == '1') word[x] |= static_cast<u8>(1u << (2 * f));
          if (v == '0') word[x] |= static_cast<u8>(2u << (2 * f));
        }
        colour[x] = old[ie_chr::kColour];
      }
    }
    for (i32 x = c; x < c + nc; ++x) {
      for (u32 f = 0; f < 4; ++f) {
        const u8 v = cbuf[ie_chr::kFlag56 + f];
        if (v == '1') word[x] |= static_cast<u8>(1u << (2 * f));
        if (v == '0') word[x] &= static_cast<u8>(~(1u << (2 * f)));
      }
      colour[x] = cbuf[ie_chr::kColour];
    }
    for (i32 x = 1; x <= cols;) {
      i32 e = x;
      while (e + 1 <= cols && word[e + 1] == word[x] && colour[e + 1] == colour[x]) ++e;
      bool any = colour[x] != 0;
      std::memcpy(rec, key, ie_key::kCol);
      put_i32(rec + ie_key::kCol, x);
      put_i32(rec + ie_chr::kRows, 1);
      put_i32(rec + ie_chr::kCols, e - x + 1);
      for (u32 f = 0; f < 4; ++f) {
        const bool set = word[x] & (1u << (2 * f));
        rec[ie_chr::kFlag56 + f] = set ? '1' : (word[x] & (2u << (2 * f))) ? '0' : ' ';
        any = any || set;
      }
      rec[ie_chr::kColour] = colour[x];
      rec[ie_chr::kBox] = '0';
      SET_BLANK(rec + 62, 2);
      if (any) chr_write(ie, rec);
      x = e + 1;
    }
  }
  redisplay(ie);
  return true;
}

bool del_itm(ie_state *ie, u8 *item_buf, i32 r, i32 c) {
  if (r < 1 || r > ie->rows) return false;
  if (!item_at(ie, r, c, item_buf, true)) return false;
  redisplay(ie);
  return true;
}

bool mark_rect(ie_state *ie, show_blk &sb, u32 window, ie_rect *rc, bool recompute) {
  const i32 r0 = sb.log_pos.row, c0 = sb.log_pos.col;
  const i32 col = wm_cols() / 2 - 17;
  i32 prow = open_prompt(ie, sb, window, col, recompute);
  const u16 key = prompt_key(ie, sb, window, col, &prow);
  close_prompt(ie, window);
  if (key != kKeyEnter && key != kKeyNextRecord) {
    // Typing goes on in the image as before the prompt.
    if (recompute) redisplay(ie);
    return false;
  }
  const i32 r1 = std::min(sb.log_pos.row, ie->rows), c1 = std::min(sb.log_pos.col, ie->cols);
  rc->row = std::min(r0, r1);
  rc->col = std::min(c0, c1);
  rc->rows = std::abs(r1 - r0) + 1;
  rc->cols = std::abs(c1 - c0) + 1;
  return true;
}

bool scr_def_chr(ie_state *ie, show_blk &sb, const u8 *image, u8 *cbuf) {
  const i32 r0 = sb.log_pos.row, c0 = sb.log_pos.col;
  ie_rect rc{};
  if (!mark_rect(ie, sb, 5, &rc)) return true;
  // The characteristic of the start corner's row whose span holds its
  // column gives its flags, colour and kind.
  if (!span_at(ie->chr_work, image, r0, c0, ie_chr::kCols, ie_chr::kLen, cbuf, "Bad start ")) new_chr(cbuf, '0');
  put_rect(image, rc, cbuf);
  ie->blk->cmd = 2;
  return true;
}

bool scr_def_box(ie_state *ie, show_blk &sb, const u8 *image, u8 *cbuf) {
  if (sb.log_pos.col == 1) {
    la_sys_err("You cannot define a box or line which begins in column 1", kMsgLastSysErr);
    if (ie->msgs != nullptr) la_add_msg(3, ie->msgs, kMsgLastSysErr, 0);
    return false;
  }
  ie_rect rc{};
  if (!mark_rect(ie, sb, 7, &rc)) return true;
  // A box of the same corner comes back as it is, its own size with it.
  u8 held[ie_chr::kLen];
  put_rect(image, rc, held);
  if (ief::get(ie->chr_work, 0, held, ie_chr::kLen)) {
    std::memcpy(cbuf, held, ie_chr::kLen);
  } else {
    new_chr(cbuf, '1');
    put_rect(image, rc, cbuf);
  }
  ie->blk->cmd = 10;
  return true;
}

// ADD MODE, CHANGE MODE and the paste key: the command for the design
// process, or 0.
u8 scr_def_itm(ie_state *ie, const show_blk &sb, u16 key, u8 *item_buf) {
  const i32 r = sb.log_pos.row, c = sb.log_pos.col;
  if (r < 1 || r > ie->rows || c < 1 || c > ie->cols) return 0;
  const char *b = ief::row_buf(ie, r);
  if (b != nullptr && b[c - 1] != ' ') return 0;
  ie->blk->row = r;
  ie->blk->col = c;
  u8 keep[25];
  std::memcpy(keep, item_buf + ie_itm::kAp, sizeof keep);
  SET_BLANK(item_buf, ie_itm::kLen);
  // The paste key's item is the dropped field's first occurrence.
  if (key == kKeyPaste) {
    std::memcpy(item_buf + ie_itm::kAp, keep, sizeof keep);
    put_u16le(item_buf + ie_itm::kOcc, 0);
  }
  row_key(ie->image, r, item_buf);
  put_i32(item_buf + ie_key::kCol, c);
  u8 found[ie_itm::kLen];
  if (!item_at(ie, r, c, found, false)) return key == kKeyAddMode ? 1 : key == kKeyPaste ? 7 : 0;
  if (key == kKeyAddMode) return 0;
  item_at(ie, r, c, item_buf, true);
  redisplay(ie);
  return 1;
}

void scr_preview(ie_state *ie, PCB *pcb, u8 *image, u8 *item_buf, u8 *curs_buf, u8 *chr_buf) {
  if (recurs_lvl >= kIeLevels || pi_exec_point == nullptr) return;
  invoc inv = pi_invoc;
  std::memcpy(inv.ap, "0AD", 3);
  std::memcpy(inv.ver, "00", 2);
  inv.type = kTypeInput;
  ut_cpy_fill(inv.name, "SELECT PREVIEW LANGUAGE", sizeof inv.name);
  inv.kind = 0;
  inv.parent = pcb;
  inv.surface1 = pcb->inv.surface1;
  inv.surface2 = pcb->inv.surface2;
  inv.end_status = 0;
  wm_deactv(ie->img_wnd);
  pi_exec_point(&inv);
  wm_actv(ie->img_wnd);
  // The language the child left in the next-language field, taken as
  // every reader of that field takes it: blanked, so that the calling
  // process's next child or OPEN does not take the preview's language for
  // its own.
  u8 *pdf4 = pcb_pdf4(pcb, kPreviewLang + 3);
  if (pdf4 == nullptr) return;
  char lang[3];
  std::memcpy(lang, pdf4 + kPreviewLang, 3);
  std::memset(pdf4 + kPreviewLang, ' ', 3);
  if (inv.end_status == kEndAbort) return;
  auto *blk = static_cast<ie_blk *>(MM_ALLOC(mm_generic_pool(), sizeof(ie_blk)));
  std::memset(blk, 0, sizeof *blk);
  std::memcpy(blk->ap, ie->blk->ap, 3);
  std::memcpy(blk->ver, ie->blk->ver, 2);
  std::memcpy(blk->lang, lang, 3);
  blk->edit = '0';
  const u32 scope = com->proc_scope;
  const u8 level = static_cast<u8>(recurs_lvl + 1);
  arb *rows = ief::mem_file(INIT_IE_ROW_FDB, "ROW", scope, level);
  arb *items = rows != nullptr ? ief::mem_file(INIT_IE_ITM_FDB, "ITEM", scope, level) : nullptr;
  if (items == nullptr) fatal(ief::mem_status, "Bad memory file create ", __LINE__);
  if (ie_init(pcb, image, items, blk, rows, ie->except) == 1 && ie_state_of(blk) != nullptr)
    ie_edit(pcb, image, item_buf, curs_buf, items, chr_buf, blk, rows, ie->except);
  FM_CLOSE(items, kAoCloseDel);
  FM_CLOSE(rows, kAoCloseDel);
  mm_free(blk);
  last_ie = ie->blk;
}

void ief::show_init(const ie_state *ie, show_blk *sb, u8 mode, i32 row, i32 col) {
  sb->mode = mode;
  std::memcpy(sb->keymap, "DATA ENTRY", 10);
  sb->phy = ie->srf1;
  sb->log = ie->srf2;
  sb->view_top = sb->view_left = sb->view_bottom = sb->view_right = 1;
  sb->sec_top = sb->sec_left = sb->sec_bottom = sb->sec_right = 1;
  sb->curs_mode = kSrfLogical;
  sb->log_pos = ut_point{row, col};
}

u32 ie_edit(PCB *pcb, u8 *image, u8 *item_buf, u8 *curs_buf, arb *itm_work, u8 *chr_buf, ie_blk *blk, arb *row_work,
            arb *except) {
  ie_state *ie = ie_state_of(blk);
  if (ie == nullptr) {
    blk->cmd = kIeCancelled;
    return 1;
  }
  kept_recs kept(itm_work, row_work, except);
  // Entry.
  last_ie = blk;
  ie->image = image;
  ie->item_buf = item_buf;
  switch (blk->cmd) {
    case 1:
    case 7:
      add_itm(ie, image, item_buf);
      break;
    case 2:
    case 10:
      add_chr(ie, image, chr_buf);
      break;
    case 4:
    case 9:
      redisplay(ie);
      break;
    case 6:
      rewrite_curs(ie, curs_buf);
      break;
    default:
      break;
  }
  if (!wm_reattach(ie->bg_wnd, ie->srf2, ut_point{1, 1}) || !wm_reattach(ie->img_wnd, ie->srf2, ut_point{1, 1}))
    sys_err(ief::kModule, __LINE__, "Bad wm_attach ");
  wm_actv(ie->img_wnd);
  if (blk->msg != 0) {
    if (ie->msgs != nullptr) la_add_msg(3, ie->msgs, blk->msg, 0);
    blk->msg = 0;
  }
  show_blk sb{};
  ief::show_init(ie, &sb, kShowRedraw | kShowInput, blk->row, blk->col);

  auto give_back = [&](u8 command) {
    blk->cmd = command;
    wm_deactv(ie->img_wnd);
    kept.restore();
    last_ie = nullptr;
    return 1u;
  };
  auto leave = [&](u8 command) {
    ie_leave(ie, image, command);
    kept.restore();
    last_ie = nullptr;
    return 1u;
  };
  for (;;) {
    if (!wm_show(&sb, ie->msgs)) {
      sys_err(ief::kModule, __LINE__, "Bad wm_show call ");
      return leave(kIeCancelled);
    }
    sb.mode &= static_cast<u8>(~kShowBeep);
    u32 st = 0;
    if (ie->msgs != nullptr && !ief::del_all(ie->msgs, nullptr, 0, 264, &st))
      fatal(st, "Can't del all msg arb ", __LINE__);
    const bool removed = ie->popup_rm != nullptr;
    if (removed) {
      wm_detach(ie->popup_rm, 0);
      ie->popup_rm = nullptr;
    }
    // A show that ends without a key (the input ended, the terminal is
    // gone) has nobody to answer: the editor ends as with CANCEL.
    if (!(sb.result & kResKey)) return leave(kIeCancelled);
    const u16 key = static_cast<u16>(sb.key);
    const bool edit = blk->edit == '1';
    const bool items = edit && !ie->view_flag;
    const i32 r = sb.log_pos.row;
    switch (key) {
      case 0:
        if (edit) {
          store_cursor(blk, sb);
          return give_back(8);
        }
        break;
      case 3:
        scr_rc(ie, sb);
        break;
      case 4:
        if (!items) break;
        blk->cmd = 6;
        if (scr_img_rc(ie, sb, curs_buf)) {
          store_cursor(blk, sb);
          return give_back(6);
        }
        sb.mode |= kShowBeep;
        break;
      case 1:
      case 2:
        if (edit && scr_mv_char_point != nullptr && !scr_mv_char_point(ie, sb, image, key)) sb.mode |= kShowBeep;
        break;
      case 5:
        if (edit && scr_center_point != nullptr) scr_center_point(ie, sb, image);
        break;
      case 6:
        if (edit && scr_delete_line_point != nullptr) scr_delete_line_point(ie, sb, image);
        break;
      case 7:
        if (!edit) break;
        upd_row(ie, image);
        if (scr_insert_line_point != nullptr) scr_insert_line_point(ie, sb, image);
        break;
      case 8:
        if (edit && scr_mv_lines_point != nullptr) scr_mv_lines_point(ie, sb, image);
        break;
      case 9:
        if (items && del_itm(ie, item_buf, r, sb.log_pos.col) && !move_itm(ie, item_buf, sb))
          add_itm(ie, image, item_buf);
        break;
      case 11:
        return leave(kIeOption11);
      case 13:
      case 14:
        if (items && (key == 13 ? scr_def_chr(ie, sb, image, chr_buf) : scr_def_box(ie, sb, image, chr_buf))) {
          store_cursor(blk, sb);
          return give_back(blk->cmd);
        }
        break;
      case 15:
        if (!edit) break;
        if (!output_image(image)) return give_back(3);
        {
          char text[26];
          std::memset(text, ' ', sizeof text);
          std::memcpy(text, item_buf + ie_itm::kAp, 3);
          text[3] = '/';
          std::memcpy(text + 4, item_buf + ie_itm::kName, 22);
          len_str p{sizeof text, 0, text};
          if (ie->msgs != nullptr) la_add_msg(4, ie->msgs, 101860, 0, &p);
        }
        break;
      case 16:
        if (edit) scr_save(ie, image);
        break;
      case 17:
        ie->view_flag = !ie->view_flag;
        redisplay(ie);
        break;
      case 94:
        scr_preview(ie, pcb, image, item_buf, curs_buf, chr_buf);
        break;
      case 95:
        if (blk->edit == '0') break;
        upd_row(ie, image);
        if (scr_def_except_point != nullptr && scr_def_except_point(ie, sb, image, chr_buf)) {
          store_cursor(blk, sb);
          return give_back(blk->cmd);
        }
        break;
      case kKeyAddMode:
      case kKeyChangeMode:
      case kKeyPaste:
        if (items) {
          const u8 cmd = scr_def_itm(ie, sb, key, item_buf);
          if (cmd != 0) return give_back(cmd);
        }
        break;
      case kKeyDeleteMode:
        if (items) del_itm(ie, item_buf, r, sb.log_pos.col);
        break;
      case kKeyInquireMode:
        if (items) return give_back(4);
        break;
      case kKeyHelpItem:
        if (edit) {
          store_cursor(blk, sb);
          return give_back(5);
        }
        break;
      case kKeyEnd:
        if (edit) scr_save(ie, image);
        return leave(kIeSaved);
      case kKeyCancel:
        return leave(kIeCancelled);
      case kKeyNextRecord:
      case kKeyEnter:
        if (!removed) sb.log_pos = ut_point{r < ie->rows ? r + 1 : r, 1};
        break;
      default:
        break;
    }
  }
}

namespace {

u32 ifn_ie_edit(const ii_args &a) {
  // (PCB apart; IMAGE record, item buffer, cursor-position buffer, ITEM
  // work file, three ignored, characteristic buffer, IE block, ROW work
  // file, EXCEPT work file).
  u32 room = 0;
  u8 *image = a.out(0, &room);
  if (image == nullptr || room < ie_img::kCurs + 8 * ie_img::kCursCnt) return 0;
  u8 *item = a.out(1, &room);
  if (item == nullptr || room < ie_itm::kLen) return 0;
  u8 *curs = a.out(2, &room);
  if (curs == nullptr || room < ie_curs::kLen) return 0;
  u8 *chr = a.out(7, &room);
  if (chr == nullptr || room < ie_chr::kLen) return 0;
  u8 *blk = a.out(8, &room);
  if (blk == nullptr || room < sizeof(ie_blk)) return 0;
  arb *itm_work = a.file(3, ie_itm::kLen);
  arb *row_work = a.file(9, ie_row::kLen);
  arb *except = a.file(10);
  if (itm_work == nullptr || row_work == nullptr) return 0;
  return ie_edit(a.pcb, image, item, curs, itm_work, chr, reinterpret_cast<ie_blk *>(blk), row_work, except);
}

}  // namespace

void ie_edit_register() { ii_ifn_point(IFN_IE_EDIT) = ifn_ie_edit; }

void ief::attach_popup(ie_state *ie, u32 w, i32 row, i32 col) { velt::attach_popup(ie, w, row, col); }
i32 ief::open_prompt(ie_state *ie, const show_blk &sb, u32 w, i32 col, bool recompute) {
  return velt::open_prompt(ie, sb, w, col, recompute);
}
u16 ief::prompt_key(ie_state *ie, show_blk &sb, u32 w, i32 col, i32 *prow) {
  return velt::prompt_key(ie, sb, w, col, prow);
}
void ief::close_prompt(ie_state *ie, u32 w) { velt::close_prompt(ie, w); }

}  // namespace velt

// The image's line and character moves: a row deleted or inserted, a
// character inserted or deleted within a row, a block of rows moved. Each
// carries along what is anchored to the rows and columns it moves: the
// row texts, items, characteristics and boxes and the row texts'
// translation exceptions.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "imgedit/ie_int.h"
#include "wm/tm.h"
#include "wm/wm.h"
#include "wm/wm_keys.h"

namespace velt {

using ief::fatal;

namespace ief {

std::vector<std::vector<u8>> row_recs(arb *a, const u8 *image, i32 r, u16 len, const char *fail) {
  u8 key[ie_key::kCol];
  std::memcpy(key, image, ie_img::kKeyLen);
  SET_BLANK(key + ie_key::kLang, 3);
  put_u32le(key + ie_key::kRow, static_cast<u32>(r));
  u32 st = 0;
  std::vector<std::vector<u8>> out = all(a, key, ie_key::kCol, len, &st);
  if (st != kFsEof) fatal(st, fail, __LINE__);
  return out;
}

void drop(arb *a, const u8 *rec, u16 len, const char *fail, const char *gone) {
  auto *held = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), len));
  std::memcpy(held, rec, len);
  if (!get(a, 0, held, len, kAoHold)) fatal(a->status, fail, __LINE__);
  a->rec = held;
  a->options = 0;
  if (!fm_del(a)) fatal(a->status, gone, __LINE__);
  mm_free(held);
}

void write(arb *a, const u8 *rec, u16 len, const char *fail) {
  if (!put(a, rec, len)) fatal(a->status, fail, __LINE__);
}

holding::holding(ie_state *ie, void (*init)(FDB *, KDB *, SDB *), const char *name, u16 n)
    : file(mem_file(init, name, com->proc_scope, ie->level)), len(n) {
  if (file == nullptr) fatal(mem_status, "Bad memory file create ", __LINE__);
}

holding::~holding() {
  if (file != nullptr) FM_CLOSE(file, kAoCloseDel);
}

std::vector<std::vector<u8>> holding::take() {
  u32 st = 0;
  std::vector<std::vector<u8>> out = all(file, nullptr, 0, len, &st);
  if (st != kFsEof || !del_all(file, nullptr, 0, len, &st)) fatal(st, "Bad read ", __LINE__);
  return out;
}

}  // namespace ief

namespace {

i32 get_i32(const u8 *p) { return static_cast<i32>(get_u32le(p)); }
void put_i32(u8 *p, i32 v) { put_u32le(p, static_cast<u32>(v)); }

// The failure texts of moving one kind of record from a row to another.
struct texts {
  const char *start, *del, *write;
};

// The records of row k of a work file written again as row d.
void move_row(arb *a, const u8 *image, i32 k, i32 d, u16 len, const texts &t) {
  for (std::vector<u8> &rec : ief::row_recs(a, image, k, len, t.start)) {
    if (rec.size() < ie_key::kCol) continue;
    rec.resize(len, ' ');
    ief::drop(a, rec.data(), len, t.del, t.del);
    put_i32(rec.data() + ie_key::kRow, d);
    ief::write(a, rec.data(), len, t.write);
  }
}

// The rebuild every move ends with: row buffers and row items, the
// characteristics with typing, the image window.
void rebuild(ie_state *ie, const u8 *image) {
  populate_itm(ie, image);
  populate_chr(ie, image, true);
  wm_upd_reg(ie->img_wnd, ie->litm, ie->lchr);
}

bool row_in_use(ie_state *ie, const u8 *image, i32 r) {
  if (const char *b = ief::row_buf(ie, r))
    for (i32 x = 0; x < ie->cols; ++x)
      if (b[x] != ' ') return true;
  return !ief::row_recs(ie->itm_work, image, r, ie_itm::kLen, "Bad start on item file ").empty() ||
         !ief::row_recs(ie->chr_work, image, r, ie_chr::kLen, "Bad start on CHR file ").empty();
}

// Rows r to the last but one move down by one; row r is left without
// records. The last row is empty but for text the editor does not keep.
void insert_rows(ie_state *ie, const u8 *image, i32 r) {
  const i32 last = ie->rows;
  for (std::vector<u8> &rec : ief::row_recs(ie->row_work, image, last, ie_row::kLen, "Bad del row "))
    ief::drop(ie->row_work, rec.data(), ie_row::kLen, "Bad del row ", "Bad del row ");
  delete_except_row(ie, image, last);
  for (i32 k = last - 1; k >= r; --k)
    move_row(ie->row_work, image, k, k + 1, ie_row::kLen, {"Bad del row ", "Bad del row ", "Bad write "});
  for (i32 k = last - 1; k >= r; --k)
    move_row(ie->itm_work, image, k, k + 1, ie_itm::kLen,
             {"Bad start on item file ", "Bad itm del ", "Bad fm_write to itm"});
  for (i32 k = last - 1; k >= r; --k)
    move_row(ie->chr_work, image, k, k + 1, ie_chr::kLen,
             {"Bad start on CHR file ", "Bad chr del ", "Bad fm_write to chr"});
  for (i32 k = last - 1; k >= r; --k) move_except_row(ie, image, k, ie_xc::kNoCol, 1, 0);
}

// Rows from..last moved up to to..: ROW records, items, characteristics
// and exceptions.
void close_gap(ie_state *ie, const u8 *image, i32 from, i32 to) {
  const i32 delta = to - from;
  for (i32 k = from, d = to; k <= ie->rows; ++k, ++d) {
    move_row(ie->row_work, image, k, d, ie_row::kLen, {"Bad read ", "Bad delete", "Bad write "});
    move_row(ie->itm_work, image, k, d, ie_itm::kLen, {"Bad start ", "Bad del itm ", "Bad write "});
    move_row(ie->chr_work, image, k, d, ie_chr::kLen, {"Bad start ", "Bad del chr", "Bad chr write "});
    move_except_row(ie, image, k, ie_xc::kNoCol, delta, 0);
  }
}

// The row's EXCEPT records, copied.
std::vector<std::vector<u8>> except_recs(ie_state *ie, const u8 *image, i32 r) {
  if (ie->except == nullptr) return {};
  u8 key[ie_xc::kCol + 4];
  prep_dxcept(key, image, &r, nullptr, nullptr);
  u32 st = 0;
  return ief::all(ie->except, key, ie_xc::kRowKey, ie_xc::kLen, &st);
}

}  // namespace

u32 scr_delete_line(ie_state *ie, show_blk &sb, u8 *image) {
  const i32 r = sb.log_pos.row;
  if (r < 1 || r > ie->rows) return 1;
  upd_row(ie, image);
  for (std::vector<u8> &rec : ief::row_recs(ie->row_work, image, r, ie_row::kLen, "Bad row read "))
    ief::drop(ie->row_work, rec.data(), ie_row::kLen, "Bad row read ", "Bad del row ");
  for (std::vector<u8> &rec : ief::row_recs(ie->itm_work, image, r, ie_itm::kLen, "Bad start"))
    ief::drop(ie->itm_work, rec.data(), ie_itm::kLen, "Bad itm del all ", "Bad itm del all ");
  for (std::vector<u8> &rec : ief::row_recs(ie->chr_work, image, r, ie_chr::kLen, "Bad start "))
    ief::drop(ie->chr_work, rec.data(), ie_chr::kLen, "Bad del chr ", "Bad del chr ");
  delete_except_row(ie, image, r);
  close_gap(ie, image, r + 1, r);
  rebuild(ie, image);
  return 1;
}

void scr_insert_line(ie_state *ie, show_blk &sb, u8 *image) {
  const i32 r = sb.log_pos.row;
  if (r < 1 || r > ie->rows || row_in_use(ie, image, ie->rows)) {
    sb.mode |= kShowBeep;
    return;
  }
  insert_rows(ie, image, r);
  rebuild(ie, image);
}

u32 scr_mv_char(ie_state *ie, show_blk &sb, u8 *image, u16 key) {
  const i32 r = sb.log_pos.row, c = sb.log_pos.col, w = ie->cols;
  if (r < 1 || r > ie->rows || c < 1 || c > w) return 0;
  const bool ins = key == 1;
  // An item under the cursor, or just left of it, stays where it is; an
  // inserted blank may push none past the last column.
  for (const std::vector<u8> &it : ief::row_recs(ie->itm_work, image, r, ie_itm::kLen, "Bad start ")) {
    const i64 k = get_i32(it.data() + ie_key::kCol), end = k + get_i32(it.data() + ie_itm::kDsplCols);
    if (c >= k && c <= end) return 0;
    if (ins && end > w) return 0;
  }
  ief::holding chrs(ie, ief::INIT_IE_CHR_FDB, "CHR", ie_chr::kLen);
  ief::holding items(ie, INIT_IE_ITM_FDB, "ITEM", ie_itm::kLen);
  upd_row(ie, image);
  // The row text.
  for (std::vector<u8> &rec : ief::row_recs(ie->row_work, image, r, ie_row::kLen, "Bad row read ")) {
    rec.resize(ie_row::kLen, ' ');
    ief::drop(ie->row_work, rec.data(), ie_row::kLen, "Bad row read ", "Bad row write ");
    char *t = reinterpret_cast<char *>(rec.data() + ie_row::kText);
    const i32 n = std::min(w, static_cast<i32>(ie_row::kTextLen));
    if (ins) {
      if (c <= n) {
        std::memmove(t + c, t + c - 1, static_cast<size_t>(n - c));
        t[c - 1] = ' ';
      }
    } else if (c <= n) {
      std::memmove(t + c - 1, t + c, static_cast<size_t>(n - c));
      t[n - 1] = ' ';
    }
    ief::write(ie->row_work, rec.data(), ie_row::kLen, "Bad row write ");
  }
  const i32 d = ins ? 1 : -1;
  // The items right of the cursor.
  for (std::vector<u8> &it : ief::row_recs(ie->itm_work, image, r, ie_itm::kLen, "Bad start ")) {
    if (get_i32(it.data() + ie_key::kCol) <= c) continue;
    ief::drop(ie->itm_work, it.data(), ie_itm::kLen, "Bad delete ", "Bad delete ");
    put_i32(it.data() + ie_key::kCol, get_i32(it.data() + ie_key::kCol) + d);
    items.add(it.data(), "Bad itm write ");
  }
  for (const std::vector<u8> &it : items.take()) ief::write(ie->itm_work, it.data(), ie_itm::kLen, "Bad write ");
  // The characteristics that start right of the cursor, but for one in the
  // last column; pushed past it, one loses its last column.
  for (std::vector<u8> &ch : ief::row_recs(ie->chr_work, image, r, ie_chr::kLen, "Bad start ")) {
    const i32 k = get_i32(ch.data() + ie_key::kCol);
    if (k <= c || k >= w) continue;
    ief::drop(ie->chr_work, ch.data(), ie_chr::kLen, "Bad delete ", "Bad delete ");
    put_i32(ch.data() + ie_key::kCol, k + d);
    const i32 n = get_i32(ch.data() + ie_chr::kCols);
    if (static_cast<i64>(k + d) + n - 1 > w) put_i32(ch.data() + ie_chr::kCols, n - 1);
    chrs.add(ch.data(), "Bad chr write ");
  }
  for (const std::vector<u8> &ch : chrs.take()) ief::write(ie->chr_work, ch.data(), ie_chr::kLen, "Bad write ");
  // The exceptions: toward the row's start first when they move left.
  if (ins)
    for (i32 k = w - 1; k >= c; --k) move_except_row(ie, image, r, k, 1, 32767);
  else
    for (i32 k = c; k <= w - 1; ++k) move_except_row(ie, image, r, k, -1, c);
  rebuild(ie, image);
  return 1;
}

u32 scr_mv_lines(ie_state *ie, show_blk &sb, u8 *image) {
  upd_row(ie, image);
  ief::holding rows(ie, INIT_IE_ROW_FDB, "ROW", ie_row::kLen);
  ief::holding items(ie, INIT_IE_ITM_FDB, "ITEM", ie_itm::kLen);
  ief::holding chrs(ie, ief::INIT_IE_CHR_FDB, "CHR", ie_chr::kLen);
  arb *held_x = create_tmp_xcept(ie);
  if (held_x == nullptr) fatal(ief::mem_status, "Bad memory file create ", __LINE__);
  const i32 col = wm_cols() / 2 - 17;
  // The first mark is the cursor row; the command cannot be left once
  // started: only ENTER or NEXT RECORD go on.
  auto await = [&](u32 w, i32 *prow, auto accept) {
    for (;;) {
      const u16 key = ief::prompt_key(ie, sb, w, col, prow);
      if (key == 0) {
        // Without a terminal the block goes where the cursor is.
        sys_err(ief::kModule, __LINE__, "Bad wm_show call ");
        return;
      }
      if ((key == kKeyEnter || key == kKeyNextRecord) && accept()) return;
      sb.mode |= kShowBeep;
    }
  };
  i32 f = std::min(sb.log_pos.row, ie->rows);
  i32 prow = ief::open_prompt(ie, sb, 3, col, true);
  await(3, &prow, [] { return true; });
  i32 l = std::min(sb.log_pos.row, ie->rows);
  if (l < f) std::swap(f, l);
  const i32 n = l - f + 1;
  // The block into the holding files.
  for (i32 k = f; k <= l; ++k) {
    for (std::vector<u8> &rec : ief::row_recs(ie->row_work, image, k, ie_row::kLen, "Bad start ")) {
      rec.resize(ie_row::kLen, ' ');
      ief::drop(ie->row_work, rec.data(), ie_row::kLen, "Bad read ", "Bad del row");
      rows.add(rec.data(), "Bad write ");
    }
    for (std::vector<u8> &rec : ief::row_recs(ie->itm_work, image, k, ie_itm::kLen, "Bad start ")) {
      ief::drop(ie->itm_work, rec.data(), ie_itm::kLen, "Bad del itm ", "Bad del itm ");
      items.add(rec.data(), "Bad itm write ");
    }
    for (std::vector<u8> &rec : ief::row_recs(ie->chr_work, image, k, ie_chr::kLen, "Bad start ")) {
      ief::drop(ie->chr_work, rec.data(), ie_chr::kLen, "Bad del chr ", "Bad del chr ");
      chrs.add(rec.data(), "Bad chr write ");
    }
    for (std::vector<u8> &rec : except_recs(ie, image, k)) {
      u32 st = 0;
      ief::del_all(ie->except, rec.data(), ie_xc::kCol + 2, ie_xc::kLen, &st);
      ief::put(held_x, rec.data(), ie_xc::kLen);
    }
  }
  close_gap(ie, image, l + 1, f);
  ief::close_prompt(ie, 3);
  populate_itm(ie, image);
  populate_chr(ie, image, false);
  wm_upd_reg(ie->img_wnd, ie->litm, ie->lchr);
  // The target row, with room below it for the block.
  ief::attach_popup(ie, 4, prow, col);
  await(4, &prow, [&] {
    const i32 t = sb.log_pos.row;
    return t >= 1 && static_cast<i64>(t) - 1 + n <= ie->rows;
  });
  const i32 t = std::clamp(sb.log_pos.row, 1, ie->rows - n + 1);
  for (i32 i = 0; i < n; ++i) insert_rows(ie, image, t);
  auto put_back = [&](ief::holding &h, arb *a, u32 at, const char *fail) {
    for (std::vector<u8> &rec : h.take()) {
      put_i32(rec.data() + at, t + get_i32(rec.data() + at) - f);
      ief::write(a, rec.data(), h.len, fail);
    }
  };
  put_back(rows, ie->row_work, ie_key::kRow, "Bad row read ");
  put_back(items, ie->itm_work, ie_key::kRow, "Bad itm read ");
  put_back(chrs, ie->chr_work, ie_key::kRow, "Bad dchr read ");
  u32 st = 0;
  for (std::vector<u8> &rec : ief::all(held_x, nullptr, 0, ie_xc::kLen, &st)) {
    put_i32(rec.data() + ie_xc::kRow, t + get_i32(rec.data() + ie_xc::kRow) - f);
    if (!ief::put(ie->except, rec.data(), ie_xc::kLen)) fatal(ie->except->status, "Bad xcept move", __LINE__);
  }
  FM_CLOSE(held_x, kAoCloseDel);
  ief::close_prompt(ie, 4);
  rebuild(ie, image);
  return 1;
}

void ie_move_register() {
  scr_delete_line_point = scr_delete_line;
  scr_insert_line_point = scr_insert_line;
  scr_mv_char_point = scr_mv_char;
  scr_mv_lines_point = scr_mv_lines;
  scr_center_point = scr_center;
  scr_def_except_point = scr_def_except;
  populate_echr_point = populate_echr;
}

}  // namespace velt

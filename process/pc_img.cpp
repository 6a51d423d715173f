// Compiled images: one CIMG record per IMAGE design record of the process,
// placed inside its frame, with a buffer of the image's text from its ROW
// records; then the characteristics, the items and each image's own
// statements.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pc_scr.h"
#include "wm/wm.h"

// The window description inside the record is the window manager's.
static_assert(velt::cimg_rec::kWnd + offsetof(wnd, row) == velt::cimg_rec::kRow);
static_assert(velt::cimg_rec::kWnd + offsetof(wnd, col) == velt::cimg_rec::kCol);
static_assert(velt::cimg_rec::kWnd + offsetof(wnd, rows) == velt::cimg_rec::kRows);
static_assert(velt::cimg_rec::kWnd + offsetof(wnd, cols) == velt::cimg_rec::kWidth);
static_assert(velt::cimg_rec::kWnd + offsetof(wnd, reg_rows) == velt::cimg_rec::kRegRows);
static_assert(velt::cimg_rec::kWnd + offsetof(wnd, reg_cols) == velt::cimg_rec::kRegCols);
static_assert(velt::cimg_rec::kWnd + offsetof(wnd, frame) == velt::cimg_rec::kFlags);
static_assert(velt::cimg_rec::kWnd + sizeof(wnd) == velt::cimg_rec::kMode);

namespace velt {
namespace {

constexpr const char *kModule = "PCIMG";
constexpr i32 kStatusPlace = 102000;
// The largest image buffer: one record of the EM file.
constexpr i64 kMaxBuf = 32767;

// Event points of an image: 41 to 46.
constexpr u32 kFirstEp = 41;
constexpr u32 kEps = 6;

u8 yes(const u8 *d, u32 off) { return d[off] == '1' ? 1 : 0; }
i32 i32_at(const u8 *p, u32 off) { return static_cast<i32>(get_u32le(p + off)); }

arb *slot(pc_blk *pc, cap_slot s) {
  return pc->cap != nullptr ? static_cast<arb *>(from_off(get_u32le(pc->cap + cap_rec::kSlots + 4 * s))) : nullptr;
}

void no_code(u8 *at, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    put_u16le(at + 4 * i, kNoPage);
    put_u16le(at + 4 * i + 2, 0);
  }
}

// 1.2 The fields copied from the design record.
void fill(u8 *r, const u8 *d, const u8 *cfrm, u32 seq) {
  using namespace cimg_rec;
  std::memset(r, 0, kLen);
  std::memcpy(r + kFrmSeq, cfrm + cfrm_rec::kSeq, 4);
  r[kNum] = d[dimg::kNum];
  for (u32 i = 0; i < 3; ++i) r[kFlags + i] = yes(d, dimg::kFlags + i);
  r[kMode] = cfrm[cfrm_rec::kStack] != 0 ? 1 : d[dimg::kMode];
  auto spacing = [&](u32 off) { return i32_at(d, off) == dimg::kNotCoded ? 0 : get_u32le(d + off); };
  put_u32le(r + kRowSp, spacing(dimg::kRowSp));
  put_u32le(r + kColSp, spacing(dimg::kColSp));
  std::memcpy(r + kOpt38, d + dimg::kOpt60, 3);
  r[kFlags3b] = yes(d, dimg::kFlags63);
  r[kFlags3b + 1] = yes(d, dimg::kFlags63 + 1);
  r[kOpt3d] = d[dimg::kOpt65];
  std::memcpy(r + kText, d + dimg::kText, 80);
  put_u32le(r + kSeq, seq);
  no_code(r + kEp, kEps);
  no_code(r + kTotEp, 1);
  r[kOptC6] = d[dimg::kOpt47];
  r[kFlagC7] = yes(d, dimg::kFlag66);
}

// 1.3 to 1.6 The image's place and size inside its frame: false when it
// does not fit (the frame keeps stacked sizes raised).
bool place(u8 *r, const u8 *d, u8 *cfrm, u8 proc_type) {
  using namespace cimg_rec;
  const bool stack = cfrm[cfrm_rec::kStack] != 0;
  const i64 frow = i32_at(cfrm, cfrm_rec::kRow), fcol = i32_at(cfrm, cfrm_rec::kCol);
  const i64 frows = i32_at(cfrm, cfrm_rec::kRows), fcols = i32_at(cfrm, cfrm_rec::kCols);
  const i64 rel_row = stack ? dimg::kNotCoded : i32_at(d, dimg::kRow);
  const i64 rel_col = stack ? dimg::kNotCoded : i32_at(d, dimg::kCol);
  // A design value below 1 is a placement fault of the design.
  if (rel_row < 1 || rel_col < 1) return false;
  const i64 row = rel_row == dimg::kNotCoded ? frow : frow + rel_row - 1;
  const i64 col = rel_col == dimg::kNotCoded ? fcol : fcol + rel_col - 1;
  i64 rows = i32_at(d, dimg::kRows), cols = i32_at(d, dimg::kCols);
  if (rows == dimg::kNotCoded) {
    if (stack) return false;
    rows = frow + frows - row;
  }
  if (cols == dimg::kNotCoded) {
    if (stack) return false;
    cols = fcol + fcols - col;
  }
  // The buffer must be one record of the EM file, and of no negative size.
  if (rows < 0 || cols < 0 || rows * cols > kMaxBuf) return false;
  if (frow > 0 && fcol > 0 && frows > 0 && fcols > 0 &&
      (row < frow || col < fcol || row + rows > frow + frows || col + cols > fcol + fcols))
    return false;
  put_u32le(r + kRow, static_cast<u32>(row));
  put_u32le(r + kCol, static_cast<u32>(col));
  put_u32le(r + kRows, static_cast<u32>(rows));
  put_u32le(r + kWidth, static_cast<u32>(cols));
  put_u32le(r + kRegRows, static_cast<u32>(rows));
  put_u32le(r + kRegCols, static_cast<u32>(cols));
  if (!stack) return true;
  i64 srows = rows, scols = cols;
  if (proc_type == 3) {
    srows += i32_at(r, kRowSp);
    scols += i32_at(r, kColSp);
  }
  const i64 stk_rows = std::max<i64>(i32_at(cfrm, cfrm_rec::kStkRows), srows);
  const i64 stk_cols = std::max<i64>(i32_at(cfrm, cfrm_rec::kStkCols), scols);
  put_u32le(cfrm + cfrm_rec::kStkRows, static_cast<u32>(stk_rows));
  put_u32le(cfrm + cfrm_rec::kStkCols, static_cast<u32>(stk_cols));
  return !((frows > 0 && frows < stk_rows) || (fcols > 0 && fcols < stk_cols));
}

// 1.7 The image's text from its ROW records; a row given twice keeps its
// first text, rows past the image are ignored.
void text(pc_blk *pc, arb *rows_file, const u8 *d, u8 *r) {
  const u32 rows = get_u32le(r + cimg_rec::kRows), cols = get_u32le(r + cimg_rec::kWidth);
  if (rows == 0 || cols == 0) return;
  auto *buf = static_cast<u8 *>(MM_ALLOC(pc->m->pool.get(), rows * cols));
  std::memset(buf, ' ', static_cast<size_t>(rows) * cols);
  put_u32le(r + cimg_rec::kBuf, to_off(buf));
  if (rows_file == nullptr) return;
  u8 key[drow::kRow] = {};
  std::memcpy(key, d, dimg::kNum + 1);
  arb *path = pc_attach_prefix(rows_file, 0, key, dimg::kNum + 1, pc->level);
  if (path == nullptr) {
    checkstat(rows_file->status, "bad drow attach", kModule, __LINE__);
    return;
  }
  std::vector<bool> filled(rows, false);
  if (pc_first(pc, path, drow::kMax)) {
    do {
      const u8 *row = path->rec.get();
      // A record too short for its row number is no row.
      const i32 n = path->rec_len >= drow::kText ? i32_at(row, drow::kRow) : 0;
      const u32 len = path->rec_len > drow::kText ? path->rec_len - drow::kText : 0;
      if (n >= 1 && static_cast<u32>(n) <= rows && !filled[n - 1]) {
        filled[n - 1] = true;
        std::memcpy(buf + static_cast<size_t>(n - 1) * cols, row + drow::kText, std::min(len, cols));
      }
      path->options = 0;
    } while (fm_rdnxt(path));
  }
  fm_detach(path);
}

// 3. The image's own statements, event points 41 to 46.
bool statements(pc_blk *pc, arb *st, u8 *r, const u8 *cfrm) {
  u8 lo[dstmt::kLen] = {};
  std::memcpy(lo, pc->dproc, 31);
  lo[dstmt::kCtx31] = cfrm[cfrm_rec::kType];
  std::memcpy(lo + dstmt::kCtx32, cfrm + cfrm_rec::kNum, 4);
  lo[dstmt::kCtx36] = r[cimg_rec::kNum];
  lo[dstmt::kKey38] = lo[dstmt::kKey38 + 1] = ' ';
  u8 hi[dstmt::kLen];
  std::memcpy(hi, lo, sizeof hi);
  lo[dstmt::kEp] = kFirstEp;
  hi[dstmt::kEp] = kFirstEp + kEps - 1;
  arb *path = pc_attach_range(st, 0, lo, hi, dstmt::kEp + 1, pc->level);
  if (path == nullptr) {
    sys_err(kModule, __LINE__, "bad dstmt attach");
    return false;
  }
  bool ok = true;
  if (pc_first(pc, path, dstmt::kLen)) {
    if (pc_stmt_cmpl(pc, path, get_u32le(r + cimg_rec::kSeq)))
      std::memcpy(r + cimg_rec::kEp, pc_stmt_ep(pc) + kFirstEp, 4 * kEps);
    else
      ok = false;
  }
  fm_detach(path);
  return ok;
}

}  // namespace
}  // namespace velt

using namespace velt;

bool pc_img(pc_blk *pc) {
  arb *dimg_file = slot(pc, kSlotImage);
  if (dimg_file == nullptr) return true;
  em *m = pc->m;
  arb *cimg = m->sub[kEmCimg].get();
  if (cimg == nullptr) {
    sys_err(kModule, __LINE__, "pc_img() - attach failed");
    return false;
  }
  const u8 type = pc->dproc[dproc::kType];
  // Faults listed before the images (a primary file's validation) do not
  // fail the compile here.
  const u32 errs_before = pc->err_cnt;
  u32 seq = 0;
  // 1. The image pass.
  if (pc_first(pc, dimg_file, dimg::kLen)) {
    do {
      const u8 *d = dimg_file->rec.get();
      u8 *cfrm = pc_find_cfrm(pc, d[dimg::kFrmType], get_u32le(d + dimg::kFrmNum));
      if (cfrm != nullptr) {
        u8 r[cimg_rec::kLen];
        fill(r, d, cfrm, ++seq);
        if (!place(r, d, cfrm, type)) {
          m->status = kStatusPlace;
          pc_add_cmpl_err(pc, kCeImage, d, kStatusPlace, nullptr, 0);
        } else {
          text(pc, slot(pc, kSlotRow), d, r);
          if (get_u16le(cfrm + cfrm_rec::kFirstImg) == 0) put_u16le(cfrm + cfrm_rec::kFirstImg, static_cast<u16>(seq));
          put_u16le(cfrm + cfrm_rec::kLastImg, static_cast<u16>(seq));
          if (!pc_write(cimg, r, cimg_rec::kLen)) checkstat(cimg->status, "cimage write failed", kModule, __LINE__);
        }
      }
      dimg_file->rec = const_cast<u8 *>(d);
      dimg_file->max_len = dimg::kLen;
      dimg_file->options = 0;
    } while (fm_rdnxt(dimg_file));
  }
  // 2.
  m->img_seq = static_cast<u16>(seq + 1);
  if (slot(pc, kSlotChr) != nullptr) pc_chr(pc);
  if (slot(pc, kSlotItem) != nullptr) pc_itm(pc);
  // 3. The statement pass, over the records as they stand (the statement
  // compile reads the file itself).
  bool ok = true;
  arb *st = slot(pc, kSlotStmt);
  std::vector<u8 *> recs;
  cimg->key_num = 0;
  cimg->key_end = nullptr;
  cimg->options = kAoFirst;
  if (fm_start(cimg))
    while (u8 *r = fm_rdnxt_fast(cimg, 0)) recs.push_back(r);
  const u8 *cfrm = nullptr;
  for (u8 *r : recs) {
    no_code(r + cimg_rec::kEp, kEps);
    if (st == nullptr) continue;
    if (cfrm == nullptr || get_u32le(cfrm + cfrm_rec::kSeq) != get_u32le(r + cimg_rec::kFrmSeq)) {
      u8 proto[cfrm_rec::kLen] = {};
      std::memcpy(proto + cfrm_rec::kSeq, r + cimg_rec::kFrmSeq, 4);
      cfrm = pc_read_at(m->sub[kEmCfrm].get(), 0, proto);
      if (cfrm == nullptr) {
        sys_err(kModule, __LINE__, "pc_img() - frame not found");
        return false;
      }
    }
    if (!statements(pc, st, r, cfrm)) ok = false;
  }
  // 4.
  return pc->err_cnt == errs_before && ok;
}

void pc_add_scan(pc_blk *, const u8 *, const u8 *) {}

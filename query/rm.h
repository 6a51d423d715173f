// The report manager: a report's content held in memory while frames write
// into it. A report owns two chains of numbered buffers (body and page),
// each buffer its lines, line characteristics and windows in memory files;
// a buffer later in the chain is a nesting level that is merged into the
// one before it when the level ends. Content floats: a buffer keeps, per
// column, the deepest line holding content, and new content lands on the
// line after the deepest content in the columns it covers. Images are
// compiled into the report (their text, items and characteristics copied),
// executed into a working copy before each write and changed by item and
// characteristic updates.
//
// The folder's other parts it calls: the print manager (pm_bld,
// pm_cleanup) and the conversions (cv_itoe).
//
// Every record below is a memory-file record kept byte for byte; 4-byte
// address fields are ref32s.
#pragma once

#include <cstddef>

#include "core/base.h"
#include "core/ref32.h"
#include "fms/fms.h"
#include "query/pm_prt.h"

struct mm_pool_rec;

// ---- Statuses ----
inline constexpr i32 kRmGood = 1;
inline constexpr i32 kRmNotExecuted = 200790;  // image not executed
inline constexpr i32 kRmNoBuffer = 200800;     // buffer id beyond the last buffer
inline constexpr i32 kRmNotFound = 200810;     // image or item not found
inline constexpr i32 kRmNoFile = 300580;       // print file or buffer file not made
inline constexpr i32 kRmNoPage = 200820;       // no page open: the page heading is due
inline constexpr i32 kRmNoFit = 200830;        // the group does not fit on the rest of the page

// ---- Report buffer, 48 bytes + 4 a column (its pool) ----
//   0  u16   id within its chain: 0 the chain's first, then one more
//   4  ref32 "BL" line file         8 ref32 "BC" characteristic file
//  12  ref32 "SC" window file      16 u16   next window id
//  18  u16   width                 20 u32   last line in use (0 empty)
//  24  ref32 work line (width + 11 bytes)
//  28  ref32 prev (the first's: the last)  32 ref32 next (the last's: the first)
//  36  ref32 spare: the buffer once added after this one
//  48  u32   column depth, columns 1 to width: last line with content, 0 none
struct rpt_buf {
  u16 id;
  u8 unused2[2];
  ref32<arb> line_arb;
  ref32<arb> chr_arb;
  ref32<arb> wnd_arb;
  u16 next_wnd;
  u16 width;
  u32 lines;
  ref32<u8> work;
  ref32<rpt_buf> prev;
  ref32<rpt_buf> next;
  ref32<rpt_buf> spare;
  u8 unused40[8];
  u32 *depth() { return reinterpret_cast<u32 *>(this + 1); }
  const u32 *depth() const { return reinterpret_cast<const u32 *>(this + 1); }
};
static_assert(sizeof(rpt_buf) == 48);
static_assert(offsetof(rpt_buf, line_arb) == 4 && offsetof(rpt_buf, next_wnd) == 16 && offsetof(rpt_buf, lines) == 20);
static_assert(offsetof(rpt_buf, work) == 24 && offsetof(rpt_buf, spare) == 36);
inline constexpr u32 rpt_buf_len(u32 width) { return sizeof(rpt_buf) + 4 * width; }

// ---- Line record ("BL"), width + 11 bytes ----
//   0 u32 line number, from 1     4 u32 line characteristics of the line
//   8 u8  printed                 9 u8  group start (first line of an image)
//  10 width characters of text   10 + width: 1 byte not used
struct rpt_line {
  u32 line;
  u32 chr_cnt;
  u8 printed;
  u8 group;
  char text[2];  // width characters from here
};
static_assert(offsetof(rpt_line, chr_cnt) == 4 && offsetof(rpt_line, printed) == 8 && offsetof(rpt_line, text) == 10);
inline constexpr u32 kRptLineExtra = 11;

// ---- Line characteristic ("BC"), 16 bytes ----
struct rpt_lchr {
  u32 line;
  u32 bits;
  u16 first;  // column, from 1
  u16 len;
  u8 colour;
  u8 unused[3];
};
static_assert(sizeof(rpt_lchr) == 16 && offsetof(rpt_lchr, first) == 8 && offsetof(rpt_lchr, colour) == 12);

// ---- Window ("SC"), 56 bytes ----
inline constexpr u8 kWndMatrix = 1;
inline constexpr u8 kWndAcross = 2;
inline constexpr u8 kWndDown = 3;
struct rpt_wnd {
  u16 id;
  u8 scroll;  // kWndMatrix, kWndAcross, kWndDown
  u8 unused3;
  i32 rows;
  i32 cols;
  i32 cell_rows;
  i32 cell_cols;
  i32 across;  // cols / cell_cols
  i32 down;    // rows / cell_rows
  i32 cells;   // across x down
  u16 count;   // cells in use; 0: the next image starts afresh
  u8 unused34[2];
  i32 first_line;
  i32 first_col;
  i32 cur_line;
  i32 cur_col;
  ref32<arb> cell_arb;  // "SR" of a matrix window, else null
};
static_assert(sizeof(rpt_wnd) == 56);
static_assert(offsetof(rpt_wnd, rows) == 4 && offsetof(rpt_wnd, cells) == 28 && offsetof(rpt_wnd, count) == 32);
static_assert(offsetof(rpt_wnd, first_line) == 36 && offsetof(rpt_wnd, cell_arb) == 52);

// ---- Image record ("IL"), rows x columns + 31 bytes ----
//   0 u16 number from 1      2 u16 start column     4 i32 rows (0-21)
//   8 i32 columns (0-255)   12 u8 compress mode    13 u8 separator
//  14 u8 lines before       15 u8 lines after      16 u8 reserve lines
//  20 ref32 ximg            24 u32 0               28 u8 executed
//  29 text, row after row, then 2 bytes not used
struct ximg;
struct rm_img_ent;
struct img_blk {
  u16 num;
  u16 start_col;
  i32 rows;
  i32 cols;
  u8 compress;
  u8 separator;
  u8 before;
  u8 after;
  u8 reserve;
  u8 unused17[3];
  ref32<ximg> x;
  u32 zero;
  u8 executed;
  char text[3];  // rows x columns characters from here
};
static_assert(sizeof(img_blk) == 32);
static_assert(offsetof(img_blk, rows) == 4 && offsetof(img_blk, compress) == 12 && offsetof(img_blk, reserve) == 16);
static_assert(offsetof(img_blk, x) == 20 && offsetof(img_blk, executed) == 28 && offsetof(img_blk, text) == 29);
inline constexpr u32 kImgExtra = 31;
inline constexpr i32 kImgMaxRows = 21;
inline constexpr i32 kImgMaxCols = 255;

// One cell of a working image: attribute bits and colour.
struct img_cell {
  u32 bits;
  u8 colour;
  u8 unused[3];
};
static_assert(sizeof(img_cell) == 8);

// The working copy of an image, 32 bytes (the report's pool).
struct ximg {
  ref32<char> text;       // rows x columns; null for 0 rows
  ref32<img_cell> cells;  // one a character; null for 0 rows
  u8 row_flags[22];       // [r] 1: row r has underline or 0x8000
  u8 unused30[2];
};
static_assert(sizeof(ximg) == 32 && offsetof(ximg, row_flags) == 8);

// ---- Report item ("RI"), 228 bytes: a compiled item's first 228 bytes ----
namespace rpt_itm {
inline constexpr u32 kLen = 228;
inline constexpr u32 kImg = 0;         // u32 image number
inline constexpr u32 kRow = 4;         // u32 row in the image, from 1
inline constexpr u32 kCol = 8;         // u32 column, from 1
inline constexpr u32 kCnv = 12;        // 204 conversion block
inline constexpr u32 kCnvWord = 12;    // u32 its first word (the value's place)
inline constexpr u32 kIntLen = 28;     // u16
inline constexpr u32 kOut = 32;        // ref32 output: the item's place in the working text
inline constexpr u32 kRows = 36;       // u32
inline constexpr u32 kCols = 40;       // u32
inline constexpr u32 kSec = 48;        // u8 first byte of the conversion's own section
inline constexpr u32 kValue = 216;     // u8 1: convert the value into the text
inline constexpr u32 kFloatGap = 224;  // i8 -1 no float, else blank columns kept
}  // namespace rpt_itm

// ---- Report characteristic ("RC"), 40 bytes ----
struct rpt_chr {
  u32 img;
  u32 row;
  u32 col;
  u32 rows;  // 1 in the file
  u32 cols;
  u32 bits;
  u32 colour;  // low byte used
  u8 unused[12];
};
static_assert(sizeof(rpt_chr) == 40 && offsetof(rpt_chr, bits) == 20 && offsetof(rpt_chr, colour) == 24);
// The bits of a compiled characteristic that reach the report.
inline constexpr u32 kRptChrBits = 0xC170;

// The print-option record copied into the report, 1512 bytes: the fields
// the report manager reads.
namespace rpt_popt {
inline constexpr u32 kLen = 1512;
inline constexpr u32 kDate = 0;       // 2 x u32: day, time; first -1 none
inline constexpr u32 kCopies = 8;     // u16
inline constexpr u32 kNotify = 10;    // '1' yes
inline constexpr u32 kFormat = 11;    // 10
inline constexpr u32 kMode = 21;      // u8 1 to 4
inline constexpr u32 kPriority = 22;  // 10
inline constexpr u32 kDisp = 32;      // u8 1 to 3
inline constexpr u32 kDispatch = 33;  // '1' hand the file on
inline constexpr u32 kPath = 34;      // 255 print file path (pm_bld)
inline constexpr u32 kBanner = 289;   // '1' yes
inline constexpr u32 kOptions = 290;  // 256 report options
inline constexpr u32 kHeading = 546;  // 79 heading text
}  // namespace rpt_popt

// ---- Report block, 1792 bytes: also the report file's ("RF") record ----
struct rpt_blk {
  char name[30];  // key, with seq
  u16 seq;
  ref32<rpt_buf> body;
  ref32<rpt_buf> page;
  ref32<rpt_buf> cur;
  ref32<arb> img_arb;
  ref32<arb> itm_arb;
  ref32<arb> chr_arb;
  ref32<prt_blk> prt;
  u16 img_cnt;
  u8 unused62[2];
  ref32<mm_pool_rec> pool;
  u32 scope;
  u8 popt[rpt_popt::kLen];
  u16 page_len;
  u16 width;
  i32 lines_left;
  u8 flag;
  u8 unused1593[3];
  u32 page_num;
  char heading[79];
  char text[60];
  u8 no_page;
  u16 foot_lines;
  u8 eject_first;
  u8 eject_end;
  ref32<u8> std_rec;
  ref32<img_blk> head_img;
  ref32<u8> copy_area;
  u32 copy_cap;
  ref32<u8> stmt_area;
  u32 stmt_cap;
  u32 counter;
  i32 status;
  ref32<arb> browse_arb;
  u32 body_page;  // the print block's page count when a body line was last printed
  // The page's column headings (the STD record's image counter, column
  // owners, heading line count and column heading area) while range column
  // headings hold the record; null until a range column heading keeps them.
  ref32<u8> page_colh;
  // The compiled images by number with their item and characteristic
  // records (entry 0 holds the count); null before the first.
  ref32<rm_img_ent> img_tab;
};
static_assert(sizeof(rpt_blk) == 1792);
static_assert(offsetof(rpt_blk, seq) == 30 && offsetof(rpt_blk, img_arb) == 44 && offsetof(rpt_blk, img_cnt) == 60);
static_assert(offsetof(rpt_blk, pool) == 64 && offsetof(rpt_blk, popt) == 72 && offsetof(rpt_blk, page_len) == 1584);
static_assert(offsetof(rpt_blk, width) == 1586 && offsetof(rpt_blk, page_num) == 1596 &&
              offsetof(rpt_blk, heading) == 1600);
static_assert(offsetof(rpt_blk, no_page) == 1739 && offsetof(rpt_blk, foot_lines) == 1740);
static_assert(offsetof(rpt_blk, std_rec) == 1744 && offsetof(rpt_blk, head_img) == 1748);
static_assert(offsetof(rpt_blk, copy_area) == 1752 && offsetof(rpt_blk, stmt_area) == 1760);
static_assert(offsetof(rpt_blk, status) == 1772 && offsetof(rpt_blk, browse_arb) == 1776);
static_assert(offsetof(rpt_blk, body_page) == 1780);

// ---- Message list record, 208 bytes: the output process's messages ----
//   0 6 bytes its key       6 u16 text length      8 200 characters of text
struct rpt_msg {
  u8 key[6];
  u16 len;
  char text[200];
};
static_assert(sizeof(rpt_msg) == 208 && offsetof(rpt_msg, len) == 6 && offsetof(rpt_msg, text) == 8);

// The report pool, " RM        ", made by rm_init at the start-up scope.
extern mm_pool_rec *rm_pool;

// ---- Reports and buffers ----
void rm_init();
rpt_blk *rm_create(const char *name, const char *prt_name, u16 width, char *path);
u8 rm_start(rpt_blk *r);
rpt_wnd *rm_attach(rpt_blk *r, u16 buf_id, rpt_wnd *w);
rpt_wnd *wnd_fill(rpt_blk *r, rpt_buf *b, rpt_wnd *w);
u8 rm_detach(rpt_blk *r, u16 buf_id, u16 wnd_id);
u8 rm_flush_reg(rpt_buf *b, rpt_wnd *w, u8 *work);
u8 merge_buf(rpt_buf *s, rpt_buf *t, u32 start_col, u32 first_line, u8 *work, u8 clr_wnd);
u8 rm_reset_buf(rpt_buf *b, u8 clr_content, u8 clr_wnd);
u8 rm_destroy_buf(rpt_buf *b);
u8 rm_empty(rpt_blk *r, u16 buf_id, u8 flush, u8 detach);
u8 rm_cleanup(rpt_blk *r);

// ---- Images ----
img_blk *rm_cmpl_img(rpt_blk *r, img_blk *img, arb *itm_src, arb *chr_src);
u8 rm_exec_img(rpt_blk *r, u16 num);
u8 rm_upd_itm(rpt_blk *r, const u8 *itm, u32 values, u32 mask);
// area: image number, row, column, rows, columns.
u8 rm_upd_chr(rpt_blk *r, const u32 *area, u32 values, u32 mask);

// ---- Writing images into buffers ----
// The routines below the first return the last line written, or -1 after
// reporting a failure; s is the image's first text index in a line.
u8 rm_write_img(rpt_blk *r, u16 num, arb *msgs, u16 buf_id, rpt_wnd *w);
void invis_chr(img_blk *img);
u8 float_item(rpt_blk *r, img_blk *img);
void cmprs_img(img_blk *copy);
u8 scroll_pos(img_blk *img, rpt_buf *b, rpt_wnd *w, arb *msgs);
u32 msg_line_cnt(arb *msgs, u32 width);
i64 fill_buffer(img_blk *img, rpt_buf *b, u32 last, u32 off, u8 *work, u8 &g);
i64 add_msg(img_blk *img, rpt_buf *b, arb *msgs, u32 last, u32 off, u8 *work, u8 &g);
i64 add_separator(img_blk *img, rpt_buf *b, u32 last, u32 off, u8 *work, u8 &g);

// ---- Printing ----
// Prints the current chain (merged into its first buffer) at the position:
// -1 a new sheet, 0 none, n skip to line n. 1, or 0 with the status set.
u8 rm_print(rpt_blk *r, u8 detach, i32 pos);

namespace velt {

// Fills start_init_points[kInitReports] with rm_init.
void rm_register();

// A cleared buffer of the width (at most the report's; its record is as
// long as a report-width buffer's, as a matrix cell's is) with its three
// files at the report's scope: null with status 300580.
rpt_buf *rm_new_buf(rpt_blk *r, u16 width);
// The buffer of the current chain with the id, or null.
rpt_buf *rm_find_buf(rpt_blk *r, u16 id);
// The image of the report by number (1: the heading image), or null.
img_blk *rm_find_img(rpt_blk *r, u16 num);

}  // namespace velt

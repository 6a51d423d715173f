// Reports and their buffers: the report file, creating and ending a report,
// the buffer chains, windows and their cells, merging and emptying.
//
// Invariants of a buffer b:
// 1. b->lines is the last line number in its line file (0: none), and every
//    column depth is at most b->lines.
// 2. A column's depth is the deepest line holding content in that column;
//    a merge never lowers a target column's depth.
// 3. Each line's characteristic count is the number of its records in the
//    characteristic file.
// 4. In a chain, ids run 0, 1, ... along the next links; the first's prev
//    is the last and the last's next the first.
// 5. The cells of a matrix window are numbered r + (j - 1) x down (cell row
//    r, cell column j); after a flush the kept cells of each cell column
//    are numbered from cell row 1 on, so the next flush reads them.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "query/pm.h"
#include "query/rm_int.h"
#include "runtime/start.h"

using namespace velt::rmf;

// Holds the report blocks themselves. What belongs to one report comes from that report's own
// pool, so rm_cleanup can drop it in one step and free the block last.
mm_pool_rec *rm_pool = nullptr;

namespace {

constexpr seg kU32Key[] = {{0, 4, kStBinary}};
constexpr seg kU16Key[] = {{0, 2, kStBinary}};
// The 30-byte name followed by the two-byte seq: reports of the same name have separate records as
// long as their seq differs.
constexpr seg kRfKey[] = {{0, 30, kStAlpha}, {30, 2, kStBinary}};

mm_pool_rec *pool_of(const rpt_blk *r) { return r->pool.get(); }

// Length of a line record: the text plus kRptLineExtra. A work area given to merge_buf must be
// this long for the target's width, because a whole target line is built in it.
u16 line_len(u32 width) { return static_cast<u16>(width + kRptLineExtra); }

// The largest depth of b over columns from..to (1-based, cut to b's width).
u32 max_depth(const rpt_buf *b, i64 from, i64 to) {
  u32 m = 0;
  // Callers may pass a range that runs past the buffer, such as a window wider than it. A range
  // wholly outside leaves the loop empty and gives 0.
  if (from < 1) from = 1;
  if (to > b->width) to = b->width;
  for (i64 i = from; i <= to; ++i) m = std::max(m, b->depth()[i - 1]);
  return m;
}

}  // namespace

namespace velt {

// Makes a buffer that is in no chain yet; the caller links it or destroys it. The block is sized
// by the report's width, not by the argument, so width must not exceed r->width or the depths
// would run past the block.
rpt_buf *rm_new_buf(rpt_blk *r, u16 width) {
  auto *b = static_cast<rpt_buf *>(MM_ALLOC(pool_of(r), rpt_buf_len(r->width)));
  std::memset(b, 0, rpt_buf_len(r->width));
  b->width = width;
  b->next_wnd = 1;
  b->work = static_cast<u8 *>(MM_ALLOC(pool_of(r), line_len(width)));
  u32 st = 0;
  b->chr_arb = create("BC", sizeof(rpt_lchr), 0, kU32Key, 1, 1, r->scope, kHint, &st);
  if (b->chr_arb) b->line_arb = create("BL", line_len(width), 1, kU32Key, 1, 0, r->scope, kHint, &st);
  if (b->line_arb) b->wnd_arb = create("SC", sizeof(rpt_wnd), 0, kU16Key, 1, 0, r->scope, kHint, &st);
  // Each create is tried only when the one before it worked, so a window file here means that all
  // three exist. Otherwise the files made so far are closed and both blocks freed before the null
  // return.
  if (!b->wnd_arb) {
    if (b->chr_arb) FM_CLOSE(b->chr_arb.get(), kAoCloseDel);
    if (b->line_arb) FM_CLOSE(b->line_arb.get(), kAoCloseDel);
    mm_free(b->work.get());
    mm_free(b);
    r->status = kRmNoFile;
    return nullptr;
  }
  return b;
}

}  // namespace velt

namespace {

// The ids of a buffer's windows in id order.
std::vector<u16> window_ids(rpt_buf *b) {
  // The ids are gathered before the caller acts on them, because rm_detach deletes records from
  // the very file that is walked here.
  std::vector<u16> ids;
  if (velt::fm_holds_none(b->wnd_arb.get())) return ids;
  rpt_wnd key{};
  for (u8 *p = first(b->wnd_arb.get(), &key, sizeof key); p != nullptr; p = next(b->wnd_arb.get()))
    ids.push_back(reinterpret_cast<rpt_wnd *>(p)->id);
  if (!is_end(b->wnd_arb->status)) checkstat(b->wnd_arb->status, "empty", kModule, __LINE__);
  return ids;
}

// Null when the id has no record. Callers change the window through the returned pointer, as a
// flush does with count, so it is more than a copy to read from.
rpt_wnd *read_wnd(rpt_buf *b, u16 id) {
  rpt_wnd key{};
  key.id = id;
  return reinterpret_cast<rpt_wnd *>(get(b->wnd_arb.get(), &key, sizeof key));
}

// Repeats the flush of a matrix window until no cell is left.
void flush_all(rpt_buf *b, rpt_wnd *w, u8 *work) {
  // A pass that returns 0 has merged at least one cell, so the loop ends. A failed pass returns 1
  // just like a finished one, so cells can be left over after a failure.
  while (rm_flush_reg(b, w, work) == 0) {
  }
}

// A cell record of the window by number, or null.
rpt_buf *read_cell(rpt_wnd *w, u32 num) {
  rpt_buf key{};
  key.id = static_cast<u16>(num);
  return reinterpret_cast<rpt_buf *>(get(w->cell_arb.get(), &key, sizeof key));
}

// Merges the stored cell into b at (col, line), closes its files and
// deletes its record: false after the report of a failure.
bool place_cell(rpt_buf *b, rpt_wnd *w, rpt_buf *cell, u32 col, u32 line, u8 *work, const char *del_fail) {
  const u16 id = cell->id;
  if (!merge_buf(cell, b, col, line, work, 1)) return false;
  // The files are closed while the record still exists, since the references to them are in the
  // record.
  rm_destroy_buf(cell);
  rpt_buf key{};
  key.id = id;
  if (!del(w->cell_arb.get(), &key, sizeof key)) {
    checkstat(w->cell_arb->status, del_fail, kModule, __LINE__);
    return false;
  }
  return true;
}

}  // namespace

namespace velt {

void rm_register() { start_init_points[kInitReports] = rm_init; }

// Walks the ring once from the current chain's first buffer. Buffers that were detached and hang
// only on a spare link are not found.
rpt_buf *rm_find_buf(rpt_blk *r, u16 id) {
  rpt_buf *head = r->cur.get();
  if (head == nullptr) return nullptr;
  rpt_buf *b = head;
  do {
    if (b->id == id) return b;
    b = b->next.get();
  } while (b != head);
  return nullptr;
}

}  // namespace velt

// The pool is made once, but each call creates the report file anew and restarts the count.
// rm_create calls this itself when the pool or the file is not there yet.
void rm_init() {
  if (rm_pool == nullptr) rm_pool = mm_create_pool(" RM        ", com->base_scope);
  com->rpt_count = 0;
  u32 st = 0;
  arb *a = create("RF", sizeof(rpt_blk), 0, kRfKey, 2, 0, com->base_scope, 10, &st);
  com->rpt_arb = a;
  com->rpt_file = a;
  if (a == nullptr) velt::sys_err(kModule, __LINE__, "init - Failed to create report file");
}

// Builds the report from the inside out: block, own pool, print block, files, the two chains, the
// record in the report file and last the print file. Both names are copied at full field length,
// so they must be padded by the caller. A null path means that the path area within popt is used.
rpt_blk *rm_create(const char *name, const char *prt_name, u16 width, char *path) {
  if (rm_pool == nullptr || !com->rpt_arb) rm_init();
  auto *r = static_cast<rpt_blk *>(MM_ALLOC(rm_pool, sizeof(rpt_blk)));
  std::memset(r, 0, sizeof *r);
  r->scope = com->level;
  r->pool = mm_create_pool(nullptr, r->scope);
  auto *p = static_cast<prt_blk *>(MM_ALLOC(r->pool.get(), sizeof(prt_blk)));
  std::memset(p, 0, sizeof *p);
  std::memcpy(p->name, prt_name, sizeof p->name);
  r->prt = p;
  // Only the low 16 bits of the count are kept, so report 65536 gets seq 0 again.
  r->seq = static_cast<u16>(com->rpt_count & 0xFFFF);
  ++com->rpt_count;
  r->no_page = 1;
  r->width = width;
  r->status = kRmGood;
  std::memcpy(r->name, name, sizeof r->name);
  r->copy_area = static_cast<u8 *>(MM_ALLOC(r->pool.get(), 32));
  r->stmt_area = static_cast<u8 *>(MM_ALLOC(r->pool.get(), 32));

  constexpr seg kItmKey[] = {{0, 4, kStBinary}, {8, 4, kStBinary}, {4, 4, kStBinary}};
  constexpr seg kChrKey[] = {{0, 4, kStBinary}, {4, 4, kStBinary}, {8, 4, kStBinary}};
  constexpr seg kImgKey[] = {{0, 2, kStBinary}};
  u32 st = 0;
  const char *fail = nullptr;
  if (!(r->itm_arb = create("RI", rpt_itm::kLen, 0, kItmKey, 3, 0, r->scope, kHint, &st)))
    fail = "create - create of report item file failed";
  else if (!(r->chr_arb = create("RC", sizeof(rpt_chr), 0, kChrKey, 3, 0, r->scope, kHint, &st)))
    fail = "create - create of report char file failed";
  else if (!(r->img_arb = create("IL", kImgMaxRows * kImgMaxCols + kImgExtra, 1, kImgKey, 1, 0, r->scope, kHint, &st)))
    fail = "create - create of image line file failed";
  // The report is returned without chains and without a record in the report file; the caller has
  // to look at the status before using body or page.
  if (fail != nullptr) {
    velt::sys_err(kModule, __LINE__, "%s", fail);
    r->status = kRmNoFile;
    return r;
  }

  // The page chain first, then the body chain, which stays current.
  if (rm_start(r)) {
    r->page = r->cur;
    // With cur empty, rm_start begins a second ring with its own buffer 0 instead of adding buffer
    // 1 to the page chain.
    r->cur = nullptr;
    if (rm_start(r)) r->body = r->cur;
  }
  if (!r->body) velt::unwind_to_frame(r->status != 0 ? static_cast<u32>(r->status) : 1);

  if (!put(com->rpt_arb.get(), r, sizeof *r))
    velt::sys_err(kModule, __LINE__, "create - write to report record failed");
  char *area = path != nullptr ? path : reinterpret_cast<char *>(r->popt + rpt_popt::kPath);
  // A print file that can't be made undoes nothing: the report comes back with its chains and its
  // record, and still has to go through rm_cleanup.
  r->status = pm_bld(p, area) ? kRmGood : kRmNoFile;
  return r;
}

// Adds one level to the current chain. A buffer that rm_empty detached earlier is taken back
// through the last buffer's spare link; a new one is made only when there is none. Returns 0 when
// the new buffer can't be created.
u8 rm_start(rpt_blk *r) {
  rpt_buf *head = r->cur.get();
  rpt_buf *last = head != nullptr ? head->prev.get() : nullptr;
  if (head == nullptr || !last->spare) {
    rpt_buf *b = velt::rm_new_buf(r, r->width);
    if (b == nullptr) return 0;
    if (head == nullptr) {
      b->id = 0;
      b->prev = b->next = b;
      r->cur = b;
    } else {
      b->id = static_cast<u16>(last->id + 1);
      b->prev = last;
      b->next = head;
      // next changes when levels come and go, while spare stays for the life of the report. It
      // lets a detached buffer be reused, and rm_cleanup reach it.
      last->next = last->spare = b;
      head->prev = b;
    }
    return 1;
  }
  // The reused buffer still has the right id, because it was numbered as the successor of this
  // same last buffer. After levels 0, 1, 2 are emptied down to 0, the next two calls bring back 1
  // and then 2.
  rpt_buf *s = last->spare.get();
  last->next = s;
  head->prev = s;
  s->prev = last;
  s->next = head;
  return 1;
}

rpt_wnd *rm_attach(rpt_blk *r, u16 buf_id, rpt_wnd *w) {
  rpt_buf *b = velt::rm_find_buf(r, buf_id);
  if (b == nullptr) {
    r->status = kRmNoBuffer;
    return nullptr;
  }
  // The number is written into the caller's window and is used up even if wnd_fill then refuses
  // the window.
  w->id = b->next_wnd++;
  return wnd_fill(r, b, w);
}

rpt_wnd *wnd_fill(rpt_blk *r, rpt_buf *b, rpt_wnd *w) {
  // The first failing check decides the message. The zero checks for cell_rows and cell_cols also
  // protect the divisions below.
  const char *bad = w->id == 0                                         ? "wnd_fill - bad window id"
                    : w->rows == 0                                     ? "wnd_fill - bad row size "
                    : w->cols == 0                                     ? "wnd_fill - bad col size "
                    : w->cell_rows == 0                                ? "wnd_fill - bad max row  "
                    : w->cell_cols == 0                                ? "wnd_fill - bad max col  "
                    : (w->scroll < kWndMatrix || w->scroll > kWndDown) ? "wnd_fill - bad scroll type"
                                                                       : nullptr;
  if (bad != nullptr) {
    velt::sys_err(kModule, __LINE__, "%s", bad);
    return nullptr;
  }
  // Whole cells only: 10 columns with 5-column cells give 2 across, and 11 columns give 2 as well.
  // A cell larger than the window gives 0, which rm_flush_reg treats as nothing to do.
  w->across = w->cols / w->cell_cols;
  w->down = w->rows / w->cell_rows;
  w->cells = w->across * w->down;
  w->count = 0;
  w->first_line = w->first_col = w->cur_line = w->cur_col = 0;
  w->cell_arb = nullptr;
  if (w->scroll == kWndMatrix) {
    u32 st = 0;
    w->cell_arb = create("SR", static_cast<u16>(rpt_buf_len(r->width)), 0, kU16Key, 1, 0, r->scope, kHint, &st);
    if (!w->cell_arb) {
      velt::sys_err(kModule, __LINE__, "wnd_fill - create failed");
      return nullptr;
    }
  }
  if (!put(b->wnd_arb.get(), w, sizeof *w)) {
    velt::sys_err(kModule, __LINE__, "wnd_fill - buf write failed");
    return nullptr;
  }
  return read_wnd(b, w->id);
}

// Removes a window from its buffer. For a matrix window the order matters: the cells are first
// merged into the buffer, then their file is closed, and only then does the record that refers to
// it go.
u8 rm_detach(rpt_blk *r, u16 buf_id, u16 wnd_id) {
  rpt_buf *b = velt::rm_find_buf(r, buf_id);
  if (b == nullptr) {
    r->status = kRmNoBuffer;
    return 0;
  }
  rpt_wnd *w = read_wnd(b, wnd_id);
  if (w == nullptr) {
    velt::sys_err(kModule, __LINE__, "attach - Window read failed");
    return 0;
  }
  if (w->scroll == kWndMatrix && w->cell_arb) {
    auto *work = static_cast<u8 *>(MM_ALLOC(pool_of(r), line_len(b->width)));
    flush_all(b, w, work);
    mm_free(work);
    arb *cells = w->cell_arb.get();
    w->cell_arb = nullptr;
    if (!FM_CLOSE(cells, kAoCloseDel)) checkstat(cells->status, "detach", kModule, __LINE__);
  }
  rpt_wnd key{};
  key.id = wnd_id;
  if (!del(b->wnd_arb.get(), &key, sizeof key)) {
    checkstat(b->wnd_arb->status, "detach", kModule, __LINE__);
    return 0;
  }
  return 1;
}

// One pass over the cells of a matrix window, cell row by cell row, merging into b those that fit.
// Returns 0 when cells were held back and another pass is needed, 1 when none is left and also
// after a failure.
u8 rm_flush_reg(rpt_buf *b, rpt_wnd *w, u8 *work) {
  if (!w->cell_arb || w->down <= 0 || w->across <= 0) {
    w->count = 0;
    return 1;
  }
  const i64 down = w->down, across = w->across, cw = w->cell_cols;
  // Cells that stay, by cell column (0-based), in cell row order. Once a
  // cell of a column stays, so do the later cells of that column, so that
  // a column's cells keep their order.
  std::vector<std::vector<u16>> kept(static_cast<size_t>(across));
  u32 left = 0;
  const auto keep = [&](i64 j, u32 num) {
    kept[static_cast<size_t>(j - 1)].push_back(static_cast<u16>(num));
    ++left;
  };
  for (i64 r = 1; r <= down; ++r) {
    // The first cell of the row in a column that is not held back is always
    // placed: every pass merges at least one cell.
    i64 j0 = 0;
    bool any = false;
    for (i64 j = 1; j <= across; ++j) {
      const u32 num = static_cast<u32>(r + (j - 1) * down);
      if (read_cell(w, num) == nullptr) continue;
      any = true;
      if (!kept[static_cast<size_t>(j - 1)].empty())
        keep(j, num);
      else if (j0 == 0)
        j0 = j;
    }
    // The first cell row without a cell ends the pass, so cells must fill their columns from row 1
    // without gaps. The renumbering at the end keeps it so for the next pass.
    if (!any) break;
    if (j0 == 0) continue;
    // First column of the cell: with 5-column cells, cell column 2 starts at 1 + 1 x 5 = 6.
    i64 c = 1 + (j0 - 1) * cw;
    u32 line;
    // In cell row 1 the cell goes right below the content of its own columns. Later rows start
    // below the deepest column of the whole window, so that cells of one row share their first
    // line.
    if (r == 1)
      line = b->lines != 0 ? max_depth(b, c, c + cw - 1) : 0;
    else
      line = max_depth(b, 1, across * cw);
    ++line;
    rpt_buf *cell = read_cell(w, static_cast<u32>(r + (j0 - 1) * down));
    if (!place_cell(b, w, cell, static_cast<u32>(c), line, work, "flush delete")) return 1;
    for (i64 j = j0 + 1; j <= across; ++j) {
      c += cw;
      const u32 num = static_cast<u32>(r + (j - 1) * down);
      if (!kept[static_cast<size_t>(j - 1)].empty()) continue;  // counted above
      rpt_buf *next_cell = read_cell(w, num);
      if (next_cell == nullptr) continue;
      // Content already reaches the row's line in these columns, so merging now would overwrite
      // it. The cell waits for the next pass, where it can be the first of its row and get a line
      // of its own.
      if (max_depth(b, c, c + cw - 1) >= line) {
        keep(j, num);
        continue;
      }
      if (!place_cell(b, w, next_cell, static_cast<u32>(c), line, work, "flush - buffer delete")) return 1;
    }
  }
  // Kept cells move up to the first cell rows of their cell columns.
  alignas(8) u8 rec[rpt_buf_len(kPrtCols)];
  for (i64 j = 1; j <= across; ++j) {
    i64 to = 1;
    // Targets can't collide: the list is in row order, and the cell formerly at a target was
    // merged or has just moved up. With down 3, if cell 4 was merged while 5 and 6 stay, 5 becomes
    // 4 and then 6 becomes 5.
    for (u16 num : kept[static_cast<size_t>(j - 1)]) {
      const u32 target = static_cast<u32>(to++ + (j - 1) * down);
      if (target == num) continue;
      rpt_buf *cell = read_cell(w, num);
      const u16 len = w->cell_arb->rec_len;
      // The record is copied out before its old key is deleted. It carries the references to the
      // cell's files, so these move along untouched.
      std::memcpy(rec, cell, std::min<size_t>(len, sizeof rec));
      rpt_buf key{};
      key.id = num;
      reinterpret_cast<rpt_buf *>(rec)->id = static_cast<u16>(target);
      if (!del(w->cell_arb.get(), &key, sizeof key) || !put(w->cell_arb.get(), rec, len)) {
        checkstat(w->cell_arb->status, "flush", kModule, __LINE__);
        return 1;
      }
    }
  }
  w->count = static_cast<u16>(left);
  return left == 0 ? 1 : 0;
}

u8 merge_buf(rpt_buf *s, rpt_buf *t, u32 start_col, u32 first_line, u8 *work, u8 clr_wnd) {
  if (start_col == 0) {
    velt::sys_err(kModule, __LINE__, "merge_buf() - invalid start_col");
    return 0;
  }
  const i64 c = start_col, tw = t->width, sw = s->width;
  // Source column i lands in target column i - 1 + c, which is text index i + c - 2. Once this is
  // false it stays false for larger i, so the loops may stop there.
  const auto lands = [&](i64 i) { return i <= sw && i - 1 + c <= tw; };
  // The characteristics first: those that land, counted per target line.
  std::map<u32, u32> chr_cnt;
  rpt_lchr key{};
  for (u8 *p = first(s->chr_arb.get(), &key, sizeof key); p != nullptr; p = next(s->chr_arb.get())) {
    rpt_lchr ch = *reinterpret_cast<rpt_lchr *>(p);
    if (ch.line > s->lines) continue;
    const i64 col = ch.first + c - 1;
    if (col > tw || ch.len == 0) continue;
    ch.line = ch.line + first_line - 1;
    ch.first = static_cast<u16>(col);
    // Cut at the target's right edge: a run at column 4 with length 9, merged at column 4 into
    // width 10, starts at 7 and keeps 10 - 7 + 1 = 4.
    if (col + ch.len - 1 > tw) ch.len = static_cast<u16>(tw - col + 1);
    if (!put(t->chr_arb.get(), &ch, sizeof ch)) {
      checkstat(t->chr_arb->status, "merge", kModule, __LINE__);
      return 0;
    }
    ++chr_cnt[ch.line];
  }
  if (!is_end(s->chr_arb->status)) {
    checkstat(s->chr_arb->status, "merge", kModule, __LINE__);
    return 0;
  }

  const u16 tlen = line_len(t->width);
  rpt_line lkey{};
  lkey.line = 1;
  // Tells the two ways out of the loop apart: only when the lines ran out does the file status
  // have to be an end status.
  bool ended = false;
  for (u8 *p = first(s->line_arb.get(), &lkey, sizeof lkey);; p = next(s->line_arb.get())) {
    if (p == nullptr) {
      ended = true;
      break;
    }
    const auto *sl = reinterpret_cast<const rpt_line *>(p);
    if (sl->line > s->lines) break;
    const u32 tl = sl->line - 1 + first_line;
    auto *out = reinterpret_cast<rpt_line *>(work);
    rpt_line tkey{};
    tkey.line = tl;
    const u8 *have = get(t->line_arb.get(), &tkey, sizeof tkey);
    // The target has no such line yet: it starts blank and takes all landing characters. Source
    // lines without a record create none here either.
    if (have == nullptr) {
      std::memset(work, ' ', tlen);
      out->line = tl;
      out->chr_cnt = chr_cnt[tl];
      out->printed = 0;
      out->group = sl->group;
      for (i64 i = 1; lands(i); ++i) out->text[i + c - 2] = sl->text[i - 1];
      if (!put(t->line_arb.get(), work, tlen)) {
        checkstat(t->line_arb->status, "merge_buf - line write failed", kModule, __LINE__);
        return 0;
      }
    } else {
      std::memcpy(work, have, tlen);
      out->chr_cnt += chr_cnt[tl];
      out->printed = 0;
      out->group = out->group == 1 && sl->group == 1 ? 1 : 0;
      // On an existing line a source column counts only down to its depth. Blanks above that depth
      // do overwrite the target; below it the target's text shows through.
      for (i64 i = 1; lands(i); ++i)
        if (sl->line <= s->depth()[i - 1]) out->text[i + c - 2] = sl->text[i - 1];
      if (!rewrite(t->line_arb.get(), work, tlen)) {
        checkstat(t->line_arb->status, "merge_buf - line rewrite failed", kModule, __LINE__);
        return 0;
      }
    }
  }
  if (ended && !is_end(s->line_arb->status)) {
    checkstat(s->line_arb->status, "merge", kModule, __LINE__);
    return 0;
  }

  if (s->lines != 0) {
    // Columns with content get the last line of the whole source, not their own depth. Three
    // source lines at first_line 8 give 10, even for a column that ended on the source's first
    // line.
    const u32 last = s->lines - 1 + first_line;
    for (i64 i = 1; lands(i); ++i)
      if (s->depth()[i - 1] != 0) {
        u32 &d = t->depth()[i + c - 2];
        d = std::max(d, last);
      }
    t->lines = std::max(t->lines, last);
  }
  return rm_reset_buf(s, 1, clr_wnd);
}

// Sets lines and depths to zero, and on request deletes the content and the windows. Windows can't
// be cleared without the content. Clearing deletes only the window records, so matrix windows
// should be detached first, as rm_empty does, to have their cells merged and cell files closed.
u8 rm_reset_buf(rpt_buf *b, u8 clr_content, u8 clr_wnd) {
  if (clr_wnd && !clr_content) {
    velt::sys_err(kModule, __LINE__, "rm_reset_buf - invalid parameters");
    return 0;
  }
  if (clr_content) {
    if (!fm_del_all(b->line_arb.get())) {
      checkstat(b->line_arb->status, "reset_buf - can't delete all lines", kModule, __LINE__);
      return 0;
    }
    if (!fm_del_all(b->chr_arb.get())) {
      checkstat(b->chr_arb->status, "reset_buf - can't delete all chrs", kModule, __LINE__);
      return 0;
    }
  }
  if (clr_wnd) {
    if (!fm_del_all(b->wnd_arb.get())) {
      checkstat(b->wnd_arb->status, "reset_buf - can't delete all windows", kModule, __LINE__);
      return 0;
    }
    b->next_wnd = 1;
  }
  b->lines = 0;
  std::memset(b->depth(), 0, 4u * b->width);
  return 1;
}

// Closes the files and frees the work area, but not the block, which may be a record of a cell
// file. The references are cleared, so a second call does nothing.
u8 rm_destroy_buf(rpt_buf *b) {
  for (ref32<arb> *f : {&b->line_arb, &b->chr_arb, &b->wnd_arb}) {
    if (*f) FM_CLOSE(f->get(), kAoCloseDel);
    *f = nullptr;
  }
  if (b->work) mm_free(b->work.get());
  b->work = nullptr;
  return 1;
}

// Merges the levels above buf_id downwards, starting with the last, each into the one before it.
// With detach the emptied levels leave the chain; without it they stay, cleared but with their
// windows. flush also empties the matrix windows of buf_id itself.
u8 rm_empty(rpt_blk *r, u16 buf_id, u8 flush, u8 detach) {
  rpt_buf *head = r->cur.get();
  if (buf_id > head->prev->id) {
    r->status = kRmNoBuffer;
    return 0;
  }
  rpt_buf *cur = head->prev.get();
  while (cur->id != buf_id) {
    // Cells still waiting in matrix windows must reach this buffer before it is merged, or their
    // content would stay behind.
    for (u16 id : window_ids(cur)) {
      rpt_wnd *w = read_wnd(cur, id);
      if (w == nullptr || w->scroll != kWndMatrix) continue;
      if (detach)
        rm_detach(r, cur->id, id);
      else
        flush_all(cur, w, cur->work.get());
    }
    rpt_buf *prev = cur->prev.get();
    u32 offset = 0;
    if (cur->lines != 0) {
      const u16 n = std::min(cur->width, prev->width);
      for (u16 i = 1; i <= n; ++i)
        if (cur->depth()[i - 1] != 0) offset = std::max(offset, prev->depth()[i - 1]);
    }
    if (!merge_buf(cur, prev, 1, offset + 1, prev->work.get(), 0)) return 0;
    if (detach) {
      rm_reset_buf(cur, 1, 1);
      // Only the ring is closed without cur; prev->spare still points to it, so rm_start can take
      // it back.
      head->prev = prev;
      prev->next = head;
    }
    cur = prev;
  }
  if (flush)
    for (u16 id : window_ids(cur)) {
      rpt_wnd *w = read_wnd(cur, id);
      if (w != nullptr && w->scroll == kWndMatrix) flush_all(cur, w, cur->work.get());
    }
  return 1;
}

// Hands the print options to the print block, ends the print file and releases the report.
// Failures on the way are reported but don't stop the release. r is gone afterwards.
u8 rm_cleanup(rpt_blk *r) {
  prt_blk *p = r->prt.get();
  const u8 *o = r->popt;
  p->mode = o[rpt_popt::kMode];
  p->disposition = o[rpt_popt::kDisp];
  u16 copies;
  std::memcpy(&copies, o + rpt_popt::kCopies, 2);
  p->copies = copies;
  p->notify = o[rpt_popt::kNotify] == '1';
  p->banner = o[rpt_popt::kBanner] == '1';
  p->dispatch = o[rpt_popt::kDispatch] == '1';
  std::memcpy(p->date, o + rpt_popt::kDate, sizeof p->date);
  std::memcpy(p->priority, o + rpt_popt::kPriority, sizeof p->priority);
  std::memcpy(p->format, o + rpt_popt::kFormat, sizeof p->format);
  std::memcpy(p->report_options, o + rpt_popt::kOptions, sizeof p->report_options);
  if (!pm_cleanup(p)) velt::sys_err(kModule, __LINE__, "rm_cleanup - pm cleanup failed(0x%x)", p->status);

  if (del(com->rpt_arb.get(), r, sizeof *r) == 0)
    velt::sys_err(kModule, __LINE__, "%s",
                  is_end(com->rpt_arb->status) ? "rm_cleanup - read report record failed"
                                               : "rm_cleanup - delete report record failed");

  // Following spare instead of next also reaches the buffers that are detached at this moment, and
  // ends at null rather than going round. It must come before the pool goes, since the buffers
  // live in it.
  for (rpt_buf *chain : {r->body.get(), r->page.get()})
    for (rpt_buf *b = chain; b != nullptr; b = b->spare.get()) rm_destroy_buf(b);
  mm_destroy_pool(r->pool.get());
  const char *texts[] = {"can't close itm_arb", "can't close chr_arb", "can't close img_arb"};
  ref32<arb> *files[] = {&r->itm_arb, &r->chr_arb, &r->img_arb};
  // These references can still be read after the pool is gone, because the report block itself
  // came from rm_pool.
  for (int i = 0; i < 3; ++i)
    if (*files[i] && !FM_CLOSE(files[i]->get(), kAoCloseDel))
      checkstat((*files[i])->status, texts[i], kModule, __LINE__);
  mm_free(r);
  return 1;
}

// Writing an executed image into a report buffer: blanking, floating and
// compression of the working image, the line the image lands on (below the
// content of its columns or in the next cell of a window), its rows with
// their runs, the pending messages, the separator, and the lines it keeps.
//
// Counts of characters copied from a start index s into a buffer of width W
// are at most W - s and never below 0: nothing lands past the width, and a
// line is still written when s is at or past it.
#include <algorithm>
#include <cstring>

#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "query/rm_int.h"

using namespace velt::rmf;

namespace {

// invis_chr blanks the text under this bit unless kVisible is set as well, and fill_buffer writes
// no run for a cell that has nothing but this bit.
constexpr u32 kInvisible = 0x10;
constexpr u32 kVisible = 0x20;

u32 get_u32(const u8 *p, u32 off) {
  u32 v;
  std::memcpy(&v, p + off, 4);
  return v;
}

u32 one_if_zero(u32 n) { return n == 0 ? 1 : n; }

// The largest depth of b over columns from..to (1-based, cut to b's width).
u32 deepest(const rpt_buf *b, i64 from, i64 to) {
  u32 m = 0;
  from = std::max<i64>(from, 1);
  to = std::min<i64>(to, b->width);
  for (i64 i = from; i <= to; ++i) m = std::max(m, b->depth()[i - 1]);
  return m;
}

// The image's first text index in a line of the buffer.
u32 first_index(const img_blk *img, u32 off) { return (img->start_col > 0 ? img->start_col - 1u : 0u) + off; }

// Characters of n that fit from index s in a line of width w.
u32 room(u32 w, u32 s, u32 n) { return s >= w ? 0 : std::min(n, w - s); }

// The width messages are cut to under the image: the image's, or for an
// image without columns the room right of its start in the buffer (the
// whole width when there is none).
u32 msg_width(const img_blk *img, u32 buf_width, u32 s) {
  // The result is at least 1: add_msg steps through a message by this width, and a step of 0 would
  // not end. With a buffer of 10 and s = 4 the room is 6.
  if (img->cols > 0) return static_cast<u32>(img->cols);
  return s < buf_width ? buf_width - s : std::max<u32>(buf_width, 1);
}

// The next message of the list, its length in *len; the list's record
// length limit stays as it was.
u8 *read_msg(arb *msgs, u16 options, u16 *len) {
  const u16 keep = msgs->max_len;
  u8 *p = fm_rdnxt_fast(msgs, options);
  *len = msgs->max_len;
  msgs->max_len = keep;
  return p;
}

// How a failed write is reported.
enum class kind { internal, file };

// One line of a buffer being changed in its work line.
struct line_edit {
  // The order is load, change, store: load sets existed, which decides whether store adds a record
  // or replaces one. work belongs to the caller and must hold len() bytes.
  rpt_buf *b;
  u8 *work;
  bool existed = false;
  u16 len() const { return static_cast<u16>(b->width + kRptLineExtra); }
  rpt_line *line() { return reinterpret_cast<rpt_line *>(work); }
  // Loads line n, or a blank one (no runs, not printed, no group start).
  void load(u32 n) {
    rpt_line key{};
    key.line = n;
    const u8 *have = get(b->line_arb.get(), &key, sizeof key);
    existed = have != nullptr;
    if (existed) {
      std::memcpy(work, have, len());
      return;
    }
    std::memset(work, ' ', len());
    line()->line = n;
    line()->chr_cnt = 0;
    line()->printed = 0;
    line()->group = 0;
  }
  // Blanks are copied like other characters and overwrite what the line held in these columns; the
  // columns outside keep the text of neighbouring images.
  void copy(u32 s, const char *from, u32 n) {
    n = room(b->width, s, n);
    if (n != 0) std::memcpy(line()->text + s, from, n);
  }
  void fill(u32 s, char c, u32 n) {
    n = room(b->width, s, n);
    if (n != 0) std::memset(line()->text + s, c, n);
  }
  // Writes the line back: false after reporting the failure.
  bool store(kind put_kind, const char *put_fail, kind rw_kind, const char *rw_fail) {
    arb *a = b->line_arb.get();
    const bool ok = existed ? rewrite(a, work, len()) != 0 : put(a, work, len()) != 0;
    if (ok) return true;
    const kind k = existed ? rw_kind : put_kind;
    const char *text = existed ? rw_fail : put_fail;
    if (k == kind::internal)
      velt::sys_err(kModule, __LINE__, "%s", text);
    else
      checkstat(a->status, text, kModule, __LINE__);
    return false;
  }
};

}  // namespace

// Has to run before float_item and cmprs_img, which judge blanks by the text alone: hidden
// characters then count as blank for both.
void invis_chr(img_blk *img) {
  ximg *x = img->x.get();
  if (x == nullptr || !x->text || !x->cells) return;
  char *text = x->text.get();
  const img_cell *cells = x->cells.get();
  const u32 n = static_cast<u32>(img->rows * img->cols);
  for (u32 i = 0; i < n; ++i)
    if ((cells[i].bits & (kInvisible | kVisible)) == kInvisible) text[i] = ' ';
}

// Moves each floating item left across the columns that are blank in all its rows, up to its gap
// from the text found there. Returns 0 only when the item file can't be started; an image without
// text or items is a success.
u8 float_item(rpt_blk *r, img_blk *img) {
  ximg *x = img->x.get();
  if (x == nullptr || !x->text) return 1;
  char *text = x->text.get();
  img_cell *cells = x->cells.get();
  const i64 cols = img->cols;
  const u32 num = img->num;
  // Items come in column order: one further right sees the columns an item
  // to its left has just freed.
  const auto on_itm = [&](const u8 *p) {
    const i64 gap = static_cast<i8>(p[rpt_itm::kFloatGap]);
    if (gap == -1) return;
    const i64 y = get_u32(p, rpt_itm::kRow), x0 = get_u32(p, rpt_itm::kCol);
    const i64 h = one_if_zero(get_u32(p, rpt_itm::kRows)), c = one_if_zero(get_u32(p, rpt_itm::kCols));
    if (y < 1 || x0 < 1 || y + h - 1 > img->rows || x0 + c - 1 > cols) return;
    // For an item in column 10 with text ending in column 4 and a gap of 1, columns 5 to 9 are
    // blank: a shift of 5 - 1 = 4 puts it in column 6. A gap of -2 would give 7, which the cap
    // below holds to 5.
    i64 blank = 0;
    for (i64 k = x0 - 1; k >= 1; --k) {
      bool all = true;
      for (i64 yy = y; yy < y + h && all; ++yy) all = text[(yy - 1) * cols + k - 1] == ' ';
      if (!all) break;
      ++blank;
    }
    // A gap below -1 never takes the item over a character.
    const i64 shift = std::min(blank - gap, blank);
    if (shift <= 0) return;
    for (i64 yy = y; yy < y + h; ++yy) {
      const i64 from = (yy - 1) * cols + x0 - 1, to = from - shift;
      // Old and new place overlap when the shift is less than the item's width, hence memmove. The
      // blanks then run from the end of the new place to the old right end.
      std::memmove(text + to, text + from, static_cast<size_t>(c));
      std::memset(text + to + c, ' ', static_cast<size_t>(shift));
      if (cells != nullptr) {
        std::memmove(cells + to, cells + from, static_cast<size_t>(c) * sizeof(img_cell));
        std::memset(cells + to + c, 0, static_cast<size_t>(shift) * sizeof(img_cell));
      }
    }
  };
  if (const rm_img_ent *e = img_entry(r, num)) {
    if (e->floats)
      for (u32 i = 0; i < e->n_itm; ++i) on_itm(e->itms.get()[i].get());
    return 1;
  }
  u8 key[rpt_itm::kLen] = {};
  // Only the image number is set: the zero rest positions the read at the image's first item, and
  // the loop ends at the first record of another image.
  std::memcpy(key + rpt_itm::kImg, &num, 4);
  arb *ia = r->itm_arb.get();
  u8 *p = first(ia, key, sizeof key);
  if (p == nullptr && !is_end(ia->status)) {
    checkstat(ia->status, "can't start item file", kModule, __LINE__);
    return 0;
  }
  for (; p != nullptr && get_u32(p, rpt_itm::kImg) == num; p = next(ia)) on_itm(p);
  return 1;
}

// Mode 2 drops blank rows at the bottom, mode 1 closes the holes without changing the row count,
// mode 3 does both. Rows A, blank, C, blank become A, C and two blank rows in mode 1, A, blank, C
// in mode 2, and A, C in mode 3.
void cmprs_img(img_blk *copy) {
  ximg *x = copy->x.get();
  if (x == nullptr || !x->text || copy->rows <= 0) return;
  char *text = x->text.get();
  img_cell *cells = x->cells.get();
  const i32 cols = copy->cols, mode = copy->compress;
  const auto row_text = [&](i32 r) { return text + static_cast<i64>(r - 1) * cols; };
  const auto blank = [&](i32 r) {
    return std::all_of(row_text(r), row_text(r) + cols, [](char ch) { return ch == ' '; });
  };
  // A row flag of 1 keeps a row though it is blank. The flags are indexed by the row number
  // itself, text and cells by the row less one.
  const auto kept = [&](i32 r) { return !blank(r) || x->row_flags[r] == 1; };
  const auto clear_cells = [&](i32 r) {
    if (cells != nullptr) std::memset(cells + static_cast<i64>(r - 1) * cols, 0, sizeof(img_cell) * cols);
  };
  const auto drop_trailing = [&] {
    while (copy->rows > 0 && !kept(copy->rows)) --copy->rows;
  };
  if (mode == 2 || mode == 3) drop_trailing();
  if (mode == 1 || mode == 3) {
    // Kept rows move up in order into the holes; blank rows end at the bottom.
    i32 to = 1;
    for (i32 r = 1; r <= copy->rows; ++r) {
      if (!kept(r)) {
        // A dropped row may still hold characteristics, which fill_buffer would write as runs on a
        // blank line.
        clear_cells(r);
        continue;
      }
      if (to != r) {
        std::memcpy(row_text(to), row_text(r), static_cast<size_t>(cols));
        std::memset(row_text(r), ' ', static_cast<size_t>(cols));
        x->row_flags[to] = x->row_flags[r];
        x->row_flags[r] = 0;
        if (cells != nullptr) {
          std::memcpy(cells + static_cast<i64>(to - 1) * cols, cells + static_cast<i64>(r - 1) * cols,
                      sizeof(img_cell) * cols);
          clear_cells(r);
        }
      }
      ++to;
    }
  }
  if (mode == 3) drop_trailing();
}

// Expects the caller to have positioned the list on its first message. Each length without
// trailing blanks is stored in the message record itself, where add_msg reads it later. 25
// characters at width 10 count (25 + 9) / 10 = 3 lines.
u32 msg_line_cnt(arb *msgs, u32 width) {
  u32 total = 0;
  u16 len = 0;
  for (u8 *p = read_msg(msgs, 0, &len); p != nullptr; p = read_msg(msgs, 0, &len)) {
    if (len < sizeof(rpt_msg)) continue;
    auto *m = reinterpret_cast<rpt_msg *>(p);
    u16 n = sizeof m->text;
    while (n > 0 && m->text[n - 1] == ' ') --n;
    m->len = n;
    total += width != 0 && n > width ? (n + width - 1) / width : 1;
  }
  return total;
}

// Moves the window on to the cell for the next image. Success with a count of 0 means the window
// is full: rm_write_img then starts it anew below the content of the image's columns.
u8 scroll_pos(img_blk *img, rpt_buf *b, rpt_wnd *w, arb *msgs) {
  const auto restart = [w] {
    w->count = 0;
    w->cur_line = w->cur_col = 0;
  };
  switch (w->scroll) {
    case kWndMatrix:
      ++w->count;
      if (w->count > w->cells) {
        velt::sys_err(kModule, __LINE__, "scroll_pos - matrix down scrolling didn't flush");
        return 0;
      }
      b->id = w->count;
      return 1;
    case kWndAcross:
      for (;;) {
        ++w->count;
        if (w->count > w->cells) {
          restart();
          return 1;
        }
        // The cell's place in its row of cells, 1 to across: with 3 across, count 4 gives 1, a new
        // row, and count 6 gives 0, taken as 3.
        i64 p = w->count % w->across;
        if (p == 0) p = w->across;
        const i64 c = w->first_col + (p - 1) * w->cell_cols;
        const u32 d = deepest(b, c, c + w->cell_cols - 1);
        if (p == 1) {
          w->cur_line = static_cast<i32>(d + 1);
          w->cur_col = static_cast<i32>(c);
          return 1;
        }
        // A cell whose columns are already filled down to the row's line is passed over, and the
        // loop tries the next.
        if (static_cast<i64>(d) < w->cur_line) {
          w->cur_col = static_cast<i32>(c);
          return 1;
        }
      }
    case kWndDown:
      for (;;) {
        // Here the count is the column of cells in use, not the cell: images stack in one column
        // until the next no longer fits.
        w->cur_line = static_cast<i32>(1 + deepest(b, w->cur_col, static_cast<i64>(w->cur_col) + w->cell_cols - 1));
        u32 m = 0;
        if (msgs != nullptr) {
          msgs->options = kAoFirst;
          if (fm_start(msgs)) m = msg_line_cnt(msgs, msg_width(img, b->width, 0));
        }
        const i64 need =
            static_cast<i64>(w->cur_line) + w->cell_rows + m + (img->separator != ' ' ? 1 : 0) + img->after;
        if (need <= static_cast<i64>(w->first_line) + w->rows) return 1;
        ++w->count;
        if (w->count > w->across) {
          restart();
          return 1;
        }
        w->cur_col += w->cell_cols;
        w->cur_line = w->first_line;
      }
    default:
      velt::sys_err(kModule, __LINE__, "scroll_pos() - unexpected case switch");
      return 0;
  }
}

// Puts the rows on the lines from last + 1 and returns the last one, or -1 after reporting. A
// row's runs are written first, because the line record counts them and rm_print fails a line with
// fewer stored runs than its count.
i64 fill_buffer(img_blk *img, rpt_buf *b, u32 last, u32 off, u8 *work, u8 &g) {
  ximg *x = img->x.get();
  const char *text = x->text.get();
  const img_cell *cells = x->cells.get();
  const u32 s = first_index(img, off), w = static_cast<u32>(img->cols), width = b->width;
  line_edit e{b, work};
  for (u32 i = 1; i <= static_cast<u32>(img->rows); ++i) {
    const u32 l = last + i;
    const char *row = text + static_cast<u64>(i - 1) * w;
    u32 written = 0;
    if (cells != nullptr) {
      const img_cell *rc = cells + static_cast<u64>(i - 1) * w;
      for (u32 j = 0; j < w;) {
        u32 k = j + 1;
        while (k < w && rc[k].bits == rc[j].bits && rc[k].colour == rc[j].colour) ++k;
        const u32 first_col = s + 1 + j;
        // In a buffer of width 10 a run of 5 cells from column 9 is stored with length 2; one that
        // starts past the width is neither stored nor counted.
        if ((rc[j].bits & ~kInvisible) != 0 && first_col <= width) {
          rpt_lchr ch{};
          ch.line = l;
          ch.bits = rc[j].bits;
          ch.first = static_cast<u16>(first_col);
          ch.len = static_cast<u16>(std::min(k - j, width - first_col + 1));
          ch.colour = rc[j].colour;
          if (!put(b->chr_arb.get(), &ch, sizeof ch)) {
            checkstat(b->chr_arb->status, "bad chr write", kModule, __LINE__);
            return -1;
          }
          ++written;
        }
        j = k;
      }
    }
    e.load(l);
    rpt_line *out = e.line();
    // Added, not set: images side by side share the line and its count.
    out->chr_cnt += written;
    // The line may be one an earlier image reserved and marked as printed; now that it takes a row
    // it has to go out.
    out->printed = 0;
    // A line shared with another image starts a group only if both do, or a page break could come
    // between the neighbour's rows.
    if (!e.existed)
      out->group = i == 1 ? g : 0;
    else
      out->group = i == 1 && out->group == 1 && g == 1 ? 1 : 0;
    e.copy(s, row, w);
    if (!e.store(kind::internal, "write_img - Buf write", kind::internal, "write_img - Buf rewrite")) return -1;
  }
  return static_cast<i64>(last) + img->rows;
}

i64 add_msg(img_blk *img, rpt_buf *b, arb *msgs, u32 last, u32 off, u8 *work, u8 &g) {
  const u32 s = first_index(img, off), w = msg_width(img, b->width, s);
  line_edit e{b, work};
  bool first_line = true;
  for (;;) {
    // Every message read is deleted: the list's first is the next one.
    msgs->options = kAoFirst;
    u16 len = 0;
    u8 *p = fm_start(msgs) ? read_msg(msgs, kAoHold, &len) : nullptr;
    if (p == nullptr) {
      if (is_end(msgs->status)) return last;
      checkstat(msgs->status, "add_msg() - msg start failed", kModule, __LINE__);
      return -1;
    }
    // p points at the stored record, which fm_del removes, so the text is copied out first.
    char text[sizeof(rpt_msg::text)];
    u32 n = 0;
    if (len >= sizeof(rpt_msg)) {
      const auto *m = reinterpret_cast<const rpt_msg *>(p);
      n = std::min<u32>(m->len, sizeof text);
      std::memcpy(text, m->text, n);
    }
    if (!fm_del(msgs)) {
      checkstat(msgs->status, "add_msg() - message delete failed", kModule, __LINE__);
      return -1;
    }
    while (n > 1 && text[n - 1] == ' ') --n;
    for (u32 at = 0; at < n; at += w) {
      const u32 piece = std::min(w, n - at);
      e.load(++last);
      rpt_line *out = e.line();
      out->printed = 0;
      // A line already there keeps its mark for the first message line; the lines after it must
      // not start a group, or the message could be torn from its image.
      if (!e.existed || !first_line) out->group = first_line ? g : 0;
      first_line = false;
      g = 0;
      e.copy(s, text + at, piece);
      if (!e.store(kind::file, "add_msg() - buffer write failed", kind::file, "add_msg() - buffer rewrite failed"))
        return -1;
    }
  }
}

i64 add_separator(img_blk *img, rpt_buf *b, u32 last, u32 off, u8 *work, u8 &g) {
  const u32 s = first_index(img, off);
  line_edit e{b, work};
  e.load(last + 1);
  rpt_line *out = e.line();
  out->printed = 0;
  if (!e.existed || out->group == 1) out->group = g;
  g = 0;
  e.fill(s, static_cast<char>(img->separator), static_cast<u32>(img->cols));
  if (!e.store(kind::internal, "write_img - Write of lines", kind::file, "add_separator() - buffer rewrite failed"))
    return -1;
  return static_cast<i64>(last) + 1;
}

u8 rm_write_img(rpt_blk *r, u16 num, arb *msgs, u16 buf_id, rpt_wnd *w) {
  img_blk *img = velt::rm_find_img(r, num);
  if (img == nullptr) {
    velt::sys_err(kModule, __LINE__, "rm_write_img - image read failed");
    return 0;
  }
  // Taken before cmprs_img lowers the rows, since the cells of all the original rows are cleared
  // at the end.
  const u32 n = static_cast<u32>(img->rows * img->cols);
  if (r->copy_cap < n) {
    mm_free(r->copy_area.get());
    r->copy_area = static_cast<u8 *>(MM_ALLOC(r->pool.get(), n + kImgExtra));
    r->copy_cap = n;
  }
  auto *c = reinterpret_cast<img_blk *>(r->copy_area.get());
  std::memcpy(c, img, n + kImgExtra);

  rpt_buf *head = r->cur.get();
  if (head == nullptr || buf_id > head->prev->id) {
    velt::sys_err(kModule, __LINE__, "write_img - invalid buffer id");
    r->status = kRmNoBuffer;
    return 0;
  }
  rpt_buf *real = velt::rm_find_buf(r, buf_id);
  rpt_buf *b = real;
  u8 *work = real->work.get();
  ximg *x = c->x.get();
  if (c->rows > 0) {
    if (x == nullptr || !x->text) {
      velt::sys_err(kModule, __LINE__, "write_img - No ximg provided");
      return 0;
    }
    if (x->cells) invis_chr(c);
    if (!float_item(r, c)) return 0;
    if (c->compress != 0) cmprs_img(c);
  }

  // A matrix window's image goes into a cell buffer of its own.
  rpt_buf *cell = nullptr;
  const auto drop_cell = [&] {
    if (cell == nullptr) return;
    rm_destroy_buf(cell);
    mm_free(cell);
    cell = nullptr;
  };
  u32 last = 0, off = 0;
  if (w != nullptr) {
    if (w->scroll == kWndMatrix) {
      cell = w->cell_arb ? velt::rm_new_buf(r, static_cast<u16>(std::clamp<i32>(w->cell_cols, 1, r->width))) : nullptr;
      if (cell == nullptr) {
        velt::sys_err(kModule, __LINE__, "write_img - scroll down buf");
        return 0;
      }
      b = cell;
    }
    if (w->count != 0) {
      if (!scroll_pos(c, b, w, msgs)) {
        drop_cell();
        return 0;
      }
      if (w->count != 0) {
        // A cell at column 13 of a window that begins at column 3 gives off = 10; with a start
        // column of 3 the text then begins at index 12.
        last = w->cur_line > 1 ? static_cast<u32>(w->cur_line - 1) : 0;
        off = w->cur_col > w->first_col ? static_cast<u32>(w->cur_col - w->first_col) : 0;
      }
    }
  }
  const u32 start = std::max<u32>(c->start_col, 1);
  const i64 right = std::min<i64>(static_cast<i64>(start) + off - 1 + c->cols, b->width);
  if (w == nullptr || w->count == 0) {
    off = 0;
    last = b->lines != 0 ? deepest(b, start, right) : 0;
  }
  if (w != nullptr && w->count == 0) {
    if (static_cast<i64>(last) + 1 > w->rows) {
      drop_cell();
      return 1;
    }
    w->count = 1;
    w->first_line = w->cur_line = static_cast<i32>(last + 1);
    w->first_col = w->cur_col = static_cast<i32>(c->start_col);
    if (cell != nullptr) cell->id = 1;
  }

  // Stays 1 until a part of the image has been written, so that just the first line of rows,
  // messages and separator can start a group.
  u8 g = 1;
  const u32 s = first_index(c, off);
  line_edit e{b, work};
  bool ok = true;
  for (u32 k = 0; k < c->before && ok; ++k) {
    g = 0;
    e.load(++last);
    rpt_line *out = e.line();
    if (!e.existed) {
      out->group = k == 0 ? 1 : 0;
    } else {
      out->printed = 0;
      if (k > 0) out->group = 0;
      e.fill(s, ' ', static_cast<u32>(c->cols));
    }
    ok = e.store(kind::internal, "write_img - Buf write", kind::file, "write_img() - buffer rewrite failed");
  }
  const auto step = [&](i64 got) {
    if (got < 0) ok = false;
    if (ok) last = static_cast<u32>(got);
  };
  if (ok && c->rows > 0) {
    step(fill_buffer(c, b, last, off, work, g));
    g = 0;
  }
  if (ok && msgs != nullptr) step(add_msg(c, b, msgs, last, off, work, g));
  if (ok && c->separator != ' ') step(add_separator(c, b, last, off, work, g));
  if (!ok) {
    drop_cell();
    return 0;
  }
  // Without a reserve these lines are not stored: they count in the depth and the lines in use,
  // and rm_print makes line feeds of them.
  last += c->after;
  for (i64 col = static_cast<i64>(start) + off; col <= right; ++col) b->depth()[col - 1] = last;
  if (x != nullptr && x->cells) std::memset(x->cells.get(), 0, sizeof(img_cell) * n);

  const u32 reserve = c->reserve, after = c->after;
  if (reserve == 0) {
    b->lines = std::max(b->lines, last);
  } else {
    // The lines after are real; the reserve lines keep room without output
    // unless the buffer is merged into another first.
    const auto mark = [&](u32 from, u32 to, bool reserving) {
      for (u32 l = from; l <= to && ok; ++l) {
        e.load(l);
        rpt_line *out = e.line();
        out->printed = reserving && (!e.existed || l > b->lines) ? 1 : 0;
        out->group = 0;
        ok = e.store(kind::file, "buf line write failed", kind::file, "write_img() - buffer rewrite failed");
      }
    };
    if (after > 0) mark(last - after + 1, last, false);
    mark(last + 1, last + reserve, true);
    if (!ok) {
      drop_cell();
      return 0;
    }
    b->lines = std::max(b->lines, last + reserve);
  }

  if (cell != nullptr) {
    if (!put(w->cell_arb.get(), cell, static_cast<u16>(rpt_buf_len(r->width)))) {
      checkstat(w->cell_arb->status, "write_img()", kModule, __LINE__);
      drop_cell();
      return 0;
    }
    mm_free(cell);  // the stored record is the cell from now on
    // A full matrix is flushed at once, because scroll_pos fails an image that finds no cell left.
    if (w->count == w->cells) {
      auto *flush_work = static_cast<u8 *>(MM_ALLOC(r->pool.get(), r->width + kRptLineExtra));
      rm_flush_reg(real, w, flush_work);
      mm_free(flush_work);
    }
  }
  return 1;
}

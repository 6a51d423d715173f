// Test kit of the report manager, for its own tests and those of the image
// writer and the output process: a report made under a private print
// folder, images compiled from in-memory item and characteristic files,
// buffers filled line by line, message lists, the print file's bytes, and a buffer dumped as text (lines, depths,
// runs, windows and their cells), which tests compare with expected text.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/mark.h"
#include "core/testing/test_files.h"
#include "fms/fm.h"
#include "process/pc_rec.h"
#include "query/pm.h"
#include "query/rm.h"
#include "query/rm_int.h"
#include "types/cnv.h"

namespace rm_testing {

// System errors are answered "continue" and their texts collected.
inline std::string &sys_errs() {
  static std::string s;
  return s;
}
inline bool note_sys_err(const char *, u32) {
  sys_errs() += ut_dbg;
  sys_errs() += "\n";
  return false;
}
// Soft-error log lines, collected.
inline std::string &logged() {
  static std::string s;
  return s;
}

inline std::string pad(const std::string &s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}

// A report of the width under a private print folder; ended (and the
// folder removed) with the object.
struct report {
  explicit report(u16 width, const std::string &name = "REPORT") {
    // The file manager's tables, once a program, unless another fixture of
    // the program started the file manager already: starting its tables
    // again would drop the files that fixture keeps open for its tests.
    if (fm_pfb_arb == nullptr) {
      velt::mm_bind();
      EXPECT_TRUE(velt::fm_book_init());
    }
    velt::sys_err_box_cancel_point = note_sys_err;
    velt::la_sys_err_point = [](const char *text, u32) { logged() += std::string(text) + "\n"; };
    sys_errs().clear();
    logged().clear();
    dir = velt_test::make_temp_dir("velt_rm");
    setenv("VELT_PRT_FI_DIR", (dir + "/").c_str(), 1);
    char path[255];
    r = rm_create(pad(name, 30).c_str(), "RPT     ", width, path);
  }
  report(const report &) = delete;
  report &operator=(const report &) = delete;
  ~report() {
    if (r != nullptr) rm_cleanup(r);
    unsetenv("VELT_PRT_FI_DIR");
    velt::sys_err_box_cancel_point = nullptr;
    velt::la_sys_err_point = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  rpt_buf *buf(u16 id) { return velt::rm_find_buf(r, id); }
  std::string dir;
  rpt_blk *r = nullptr;
};

// ---- Filling buffers ----

// Writes text (blank padded to the buffer's width) as line n; every column
// holding a non-blank gets depth n at least, and the buffer's lines grow
// to n.
inline void put_line(rpt_buf *b, u32 n, const std::string &text, u8 group = 0) {
  // Records pass through the engine region: the engine stack.
  alignas(8) u8 rec[kPrtCols + kRptLineExtra];
  const u16 len = static_cast<u16>(b->width + kRptLineExtra);
  std::memset(rec, ' ', len);
  auto *l = reinterpret_cast<rpt_line *>(rec);
  rpt_line key{};
  key.line = n;
  const u8 *have = velt::rmf::get(b->line_arb.get(), &key, sizeof key);
  l->line = n;
  l->chr_cnt = have != nullptr ? reinterpret_cast<const rpt_line *>(have)->chr_cnt : 0;
  l->printed = 0;
  l->group = group;
  const std::string t = pad(text, b->width);
  std::memcpy(l->text, t.data(), b->width);
  if (have != nullptr)
    velt::rmf::rewrite(b->line_arb.get(), rec, len);
  else
    velt::rmf::put(b->line_arb.get(), rec, len);
  for (u16 i = 0; i < b->width; ++i)
    if (t[i] != ' ' && b->depth()[i] < n) b->depth()[i] = n;
  if (b->lines < n) b->lines = n;
}

// Adds a run to line n (which must exist) and counts it on the line.
inline void put_run(rpt_buf *b, u32 n, u16 first, u16 len, u32 bits, u8 colour = 0) {
  rpt_lchr c{};
  c.line = n;
  c.bits = bits;
  c.first = first;
  c.len = len;
  c.colour = colour;
  velt::rmf::put(b->chr_arb.get(), &c, sizeof c);
  rpt_line key{};
  key.line = n;
  const u8 *have = velt::rmf::get(b->line_arb.get(), &key, sizeof key);
  if (have == nullptr) return;
  alignas(8) u8 rec[kPrtCols + kRptLineExtra];
  const u16 rec_len = static_cast<u16>(b->width + kRptLineExtra);
  std::memcpy(rec, have, rec_len);
  reinterpret_cast<rpt_line *>(rec)->chr_cnt++;
  velt::rmf::rewrite(b->line_arb.get(), rec, rec_len);
}

// A window of the scroll type and geometry, not yet attached.
inline rpt_wnd window(u8 scroll, i32 rows, i32 cols, i32 cell_rows, i32 cell_cols) {
  rpt_wnd w{};
  w.scroll = scroll;
  w.rows = rows;
  w.cols = cols;
  w.cell_rows = cell_rows;
  w.cell_cols = cell_cols;
  return w;
}

// A cell of the matrix window: a buffer of the cell width holding the
// lines, stored under the number in the window's cell file.
inline void put_cell(rpt_blk *r, rpt_wnd *w, u16 num, const std::vector<std::string> &lines) {
  rpt_buf *c = velt::rm_new_buf(r, static_cast<u16>(w->cell_cols));
  c->id = num;
  for (size_t i = 0; i < lines.size(); ++i) put_line(c, static_cast<u32>(i + 1), lines[i]);
  velt::rmf::put(w->cell_arb.get(), c, static_cast<u16>(rpt_buf_len(r->width)));
}

// ---- The dump ----

// Depths as runs of columns: "1-5:3 6-10:0".
inline std::string depths(const rpt_buf *b) {
  std::ostringstream o;
  for (u32 i = 0; i < b->width;) {
    u32 j = i;
    while (j + 1 < b->width && b->depth()[j + 1] == b->depth()[i]) ++j;
    if (i != 0) o << ' ';
    o << i + 1 << '-' << j + 1 << ':' << b->depth()[i];
    i = j + 1;
  }
  return o.str();
}

// Lines as "n g c |text|" (group start, characteristic count), then runs as
// "run n first+len bits colour" in line order, then the depths.
inline std::string dump(rpt_buf *b) {
  std::ostringstream o;
  o << "lines " << b->lines << " next window " << b->next_wnd << "\n";
  rpt_line lk{};
  for (u8 *p = velt::rmf::first(b->line_arb.get(), &lk, sizeof lk); p != nullptr;
       p = velt::rmf::next(b->line_arb.get())) {
    const auto *l = reinterpret_cast<const rpt_line *>(p);
    o << l->line << ' ' << int(l->group) << ' ' << l->chr_cnt << " |" << std::string(l->text, b->width) << "|\n";
  }
  rpt_lchr ck{};
  for (u8 *p = velt::rmf::first(b->chr_arb.get(), &ck, sizeof ck); p != nullptr;
       p = velt::rmf::next(b->chr_arb.get())) {
    const auto *c = reinterpret_cast<const rpt_lchr *>(p);
    o << "run " << c->line << ' ' << c->first << '+' << c->len << ' ' << std::hex << c->bits << std::dec << ' '
      << int(c->colour) << "\n";
  }
  o << "depth " << depths(b) << "\n";
  return o.str();
}

// Windows as "window id type rows x cols cells cell_rows x cell_cols count"
// and the numbers of the cells each matrix window keeps.
inline std::string windows(rpt_buf *b) {
  std::ostringstream o;
  rpt_wnd wk{};
  for (u8 *p = velt::rmf::first(b->wnd_arb.get(), &wk, sizeof wk); p != nullptr;
       p = velt::rmf::next(b->wnd_arb.get())) {
    const auto *w = reinterpret_cast<const rpt_wnd *>(p);
    o << "window " << w->id << ' ' << int(w->scroll) << ' ' << w->rows << 'x' << w->cols << " cells " << w->cell_rows
      << 'x' << w->cell_cols << " count " << w->count;
    if (w->cell_arb) {
      o << " keeps";
      rpt_buf ck{};
      arb *ca = w->cell_arb.get();
      for (u8 *c = velt::rmf::first(ca, &ck, sizeof ck); c != nullptr; c = velt::rmf::next(ca))
        o << ' ' << reinterpret_cast<rpt_buf *>(c)->id;
    }
    o << "\n";
  }
  return o.str();
}

// ---- Images from in-memory item and characteristic files ----

// A compiled item of the image: row, column, rows and columns; the rest of
// the record zero.
struct item {
  u32 row, col, rows, cols;
  const cnv_blk *cnv = nullptr;  // the conversion block (rows and columns laid over it), or zeros
  i8 float_gap = -1;             // blank columns kept when it floats; -1 it stays
};
// A compiled characteristic: row, column, rows, columns, bits, colour.
struct chr {
  u32 row, col, rows, cols, bits, colour;
};

// A sequential memory file of the records (len bytes each), open at the
// current scope.
inline arb *source(u16 len, const std::vector<std::vector<u8>> &recs) {
  static u32 n = 0;
  char code[3];
  std::snprintf(code, sizeof code, "%02u", n++ % 100);
  const velt::rmf::seg k[] = {{0, 12, kStAlpha}};
  u32 st = 0;
  // Keyed by the record number in the first word so that reads keep the order given.
  arb *a = velt::rmf::create(code, len, 0, k, 1, 0, com->level, 10, &st);
  alignas(8) u8 rec[velt::citm_rec::kLen];
  for (const auto &r : recs) {
    std::memcpy(rec, r.data(), std::min<size_t>(r.size(), sizeof rec));
    velt::rmf::put(a, rec, len);
  }
  return a;
}

// Compiles an image of the size with the items and characteristics into
// the report: the stored image, or null.
inline img_blk *compile(rpt_blk *r, i32 rows, i32 cols, const std::string &text, const std::vector<item> &items = {},
                        const std::vector<chr> &chrs = {}) {
  // The image record on the engine stack, as large as any.
  alignas(8) u8 img[sizeof(img_blk) + kImgMaxRows * kImgMaxCols + 16] = {};
  auto *b = reinterpret_cast<img_blk *>(img);
  b->start_col = 1;
  b->rows = rows;
  b->cols = cols;
  b->separator = ' ';
  if (rows > 0 && cols > 0 && rows <= kImgMaxRows && cols <= kImgMaxCols) {
    const std::string t = pad(text, static_cast<size_t>(rows * cols));
    std::memcpy(b->text, t.data(), t.size());
  }
  std::vector<std::vector<u8>> irecs, crecs;
  u32 seq = 0;
  for (const item &i : items) {
    std::vector<u8> rec(velt::citm_rec::kLen, 0);
    if (i.cnv != nullptr) std::memcpy(rec.data() + rpt_itm::kCnv, i.cnv, sizeof(cnv_blk));
    const u32 w[] = {++seq, i.row, i.col};
    std::memcpy(rec.data(), w, sizeof w);
    std::memcpy(rec.data() + rpt_itm::kRows, &i.rows, 4);
    std::memcpy(rec.data() + rpt_itm::kCols, &i.cols, 4);
    rec[rpt_itm::kFloatGap] = static_cast<u8>(i.float_gap);
    irecs.push_back(rec);
  }
  for (const chr &c : chrs) {
    std::vector<u8> rec(velt::cchr_rec::kLen, 0);
    const u32 w[] = {++seq, c.row, c.col, c.rows, c.cols, c.bits, c.colour};
    std::memcpy(rec.data(), w, sizeof w);
    crecs.push_back(rec);
  }
  arb *ia = source(velt::citm_rec::kLen, irecs), *ca = source(velt::cchr_rec::kLen, crecs);
  img_blk *out = rm_cmpl_img(r, b, ia, ca);
  FM_CLOSE(ia, kAoCloseDel);
  FM_CLOSE(ca, kAoCloseDel);
  return out;
}

// The working text of an image, row after row.
inline std::string working(const img_blk *img) {
  if (!img->x || !img->x->text) return "";
  return std::string(img->x->text.get(), static_cast<size_t>(img->rows * img->cols));
}

// ---- Message lists and print files ----

// A message list holding the texts in order, open at the current scope.
inline arb *messages(const std::vector<std::string> &texts) {
  static u32 n = 0;
  char code[3];
  std::snprintf(code, sizeof code, "%c%c", 'M', static_cast<char>('A' + n++ % 26));
  const velt::rmf::seg k[] = {{0, 4, kStBinary}};
  u32 st = 0;
  arb *a = velt::rmf::create(code, sizeof(rpt_msg), 0, k, 1, 0, com->level, 10, &st);
  alignas(8) u8 rec[sizeof(rpt_msg)];
  u32 seq = 0;
  for (const std::string &t : texts) {
    auto *m = reinterpret_cast<rpt_msg *>(rec);
    std::memset(rec, 0, sizeof rec);
    ++seq;
    std::memcpy(m->key, &seq, 4);
    const std::string text = pad(t, sizeof m->text);
    std::memcpy(m->text, text.data(), sizeof m->text);
    m->len = static_cast<u16>(std::min(t.size(), sizeof m->text));
    velt::rmf::put(a, rec, sizeof rec);
  }
  return a;
}

// The messages left in a list.
inline u32 messages_left(arb *a) {
  u32 n = 0;
  rpt_msg key{};
  for (u8 *p = velt::rmf::first(a, &key, sizeof key); p != nullptr; p = velt::rmf::next(a)) ++n;
  return n;
}

// The bytes of the report's print file written so far.
inline std::string print_bytes(rpt_blk *r) {
  prt_blk *p = r->prt.get();
  if (prt_file *f = p->file.get()) buf_write(f, nullptr, 0);
  char path[4096];
  if (!velt::pm_path(p, path, sizeof path)) return "";
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace rm_testing

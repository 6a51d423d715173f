// Report images: the compile into the report's image, item and
// characteristic files, the execute into the working copy, and the item
// and characteristic updates of one write.
//
// Every area written in a working image is checked against the image in
// 64-bit sums first: a record from a damaged module or an area from a
// statement never reaches a cell or character outside it.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "query/rm_int.h"
#include "types/cnv.h"

using namespace velt::rmf;

namespace {

// Items may carry 0 for their rows or columns, which counts as one: 0 x 6 is handled as 1 x 6.
u32 one_if_zero(u32 n) { return n == 0 ? 1 : n; }

u32 get_u32(const u8 *p, u32 off) {
  // Copied rather than read through a cast, since the offset need not be aligned for a u32.
  u32 v;
  std::memcpy(&v, p + off, 4);
  return v;
}

// The area (row, column, rows, columns) lies inside an image of the size.
bool inside(const img_blk *img, i64 row, i64 col, i64 rows, i64 cols) {
  // Both ends are included: in 10 columns, column 8 with 3 columns ends at 10 and fits, with 4 it
  // ends at 11 and fails. Row 4294967295 with 2 rows ends at 4294967296 here, where 32 bits would
  // wrap to 0. Empty areas fail too.
  return row >= 1 && col >= 1 && rows >= 1 && cols >= 1 && row + rows - 1 <= img->rows && col + cols - 1 <= img->cols;
}

// Takes the image from the report's table when it has an entry, otherwise reads it from the image
// file by number. Null when the file has no such image.
img_blk *read_img(rpt_blk *r, u16 num) {
  if (const rm_img_ent *e = img_entry(r, num)) return e->img.get();
  img_blk key{};
  key.num = num;
  return reinterpret_cast<img_blk *>(get(r->img_arb.get(), &key, sizeof key));
}

// The stored records of the file from the key whose u32 at img_off is num,
// in key order, into a block of the pool: their count, or 0 (null list).
u32 records_of(mm_pool_rec *pool, arb *a, const void *key, u16 len, u32 num, u32 img_off, ref32<ref32<u8>> *list) {
  std::vector<u8 *> found;
  // The pointers are kept beyond the loop, so the records must stay where they are for as long as
  // the list is used.
  for (u8 *p = first(a, key, len); p != nullptr && get_u32(p, img_off) == num; p = next(a)) found.push_back(p);
  *list = nullptr;
  if (found.empty()) return 0;
  // Each list entry is a 4-byte ref32, not a full pointer.
  auto *out = static_cast<ref32<u8> *>(MM_ALLOC(pool, 4 * found.size()));
  for (size_t i = 0; i < found.size(); ++i) out[i] = found[i];
  *list = out;
  return static_cast<u32>(found.size());
}

// Enters the compiled image with its item and characteristic records.
void enter_img(rpt_blk *r, img_blk *img) {
  mm_pool_rec *pool = r->pool.get();
  const u32 num = img->num;
  rm_img_ent *old = r->img_tab.get();
  // Entry 0 belongs to no image, since numbers start at 1; its n_itm holds the highest image
  // number the table has room for.
  const u32 had = old != nullptr ? old[0].n_itm : 0;
  rm_img_ent *t = old;
  if (num > had) {
    // The table grows just far enough for this number. With had 2 and num 3, four entries are
    // allocated and cleared, three are copied, and entry 0 is then set to 3.
    t = static_cast<rm_img_ent *>(MM_ALLOC(pool, sizeof(rm_img_ent) * (num + 1)));
    std::memset(t, 0, sizeof(rm_img_ent) * (num + 1));
    if (old != nullptr) {
      std::memcpy(t, old, sizeof(rm_img_ent) * (had + 1));
      mm_free(old);
    }
    t[0].n_itm = num;
    r->img_tab = t;
  }
  rm_img_ent &e = t[num];
  // Row and column stay zero in the key, so the start lies before the image's first item.
  u8 ik[rpt_itm::kLen] = {};
  std::memcpy(ik + rpt_itm::kImg, &num, 4);
  e.n_itm = records_of(pool, r->itm_arb.get(), ik, sizeof ik, num, rpt_itm::kImg, &e.itms);
  // item_at searches by column and then row, so the list must be in that order. Items at the same
  // place keep their key order.
  std::stable_sort(e.itms.get(), e.itms.get() + e.n_itm, [](const ref32<u8> &a, const ref32<u8> &b) {
    return std::pair{get_u32(a.get(), rpt_itm::kCol), get_u32(a.get(), rpt_itm::kRow)} <
           std::pair{get_u32(b.get(), rpt_itm::kCol), get_u32(b.get(), rpt_itm::kRow)};
  });
  rpt_chr ck{};
  ck.img = num;
  e.n_chr = records_of(pool, r->chr_arb.get(), &ck, sizeof ck, num, 0, &e.chrs);
  e.floats = 0;
  // One item with a gap other than -1 is enough to set floats. The byte is read as signed, so 0xFF
  // is the value that means none.
  for (u32 i = 0; i < e.n_itm; ++i)
    if (static_cast<i8>(e.itms.get()[i].get()[rpt_itm::kFloatGap]) != -1) e.floats = 1;
  e.img = img;
}

// The stored item of the image at the row and column, or null.
u8 *item_at(const rm_img_ent *e, u32 row, u32 col) {
  const ref32<u8> *b = e->itms.get(), *end = b + e->n_itm;
  // The search key is (column, row), matching the sort in enter_img: an item at row 2, column 7 is
  // sought as (7, 2). The result is only the first item not below the key, so its position is
  // compared again before it is returned.
  const auto *p = std::lower_bound(b, end, std::pair{col, row}, [](const ref32<u8> &i, std::pair<u32, u32> k) {
    return std::pair{get_u32(i.get(), rpt_itm::kCol), get_u32(i.get(), rpt_itm::kRow)} < k;
  });
  return p != end && get_u32(p->get(), rpt_itm::kCol) == col && get_u32(p->get(), rpt_itm::kRow) == row ? p->get()
                                                                                                        : nullptr;
}

// Reads every record of a caller's source from its first.
template <typename F>
void each(arb *src, F &&fn) {
  // A null source counts as empty, and so does one whose start fails: fn is then not called.
  if (src == nullptr) return;
  src->options = kAoFirst;
  if (!fm_start(src)) return;
  for (u8 *p = fm_rdnxt_fast(src, 0); p != nullptr; p = fm_rdnxt_fast(src, 0)) fn(p);
}

}  // namespace

namespace velt {

// Image 1 is answered from head_img once that is set; other numbers go through read_img.
img_blk *rm_find_img(rpt_blk *r, u16 num) { return num == 1 && r->head_img ? r->head_img.get() : read_img(r, num); }

}  // namespace velt

// Stores the image first, then its items and characteristics under the new number, and enters them
// in the table last. Returns the stored record, not the caller's block, whose num, x, zero and
// executed are overwritten on the way. Null means a bad argument or a failed write or read.
img_blk *rm_cmpl_img(rpt_blk *r, img_blk *img, arb *itm_src, arb *chr_src) {
  const char *bad = r == nullptr                               ? "cmpl_img - Bad rpt_blk pointer"
                    : img == nullptr                           ? "cmpl_img - Bad img_blk pointer"
                    : img->rows < 0 || img->rows > kImgMaxRows ? "cmpl_img - image rows exceeds maximum size"
                    : img->cols < 0 || img->cols > kImgMaxCols ? "cmpl_img - image columns exceeds maximum size"
                                                               : nullptr;
  if (bad != nullptr) {
    velt::sys_err(kModule, __LINE__, "%s", bad);
    return nullptr;
  }
  mm_pool_rec *pool = r->pool.get();
  // The number is taken after the checks, so a refused image doesn't use one up.
  const u16 num = ++r->img_cnt;
  img->num = num;
  auto *x = static_cast<ximg *>(MM_ALLOC(pool, sizeof(ximg)));
  std::memset(x, 0, sizeof *x);
  // The working part is attached before the write, so that the stored record carries the pointer
  // that the execute and the updates follow.
  img->x = x;
  img->zero = 0;
  img->executed = 0;
  const u32 n = static_cast<u32>(img->rows * img->cols);
  // The record is only as long as this image's text plus the fixed extra, so its length varies
  // with the size.
  if (!put(r->img_arb.get(), img, static_cast<u16>(n + kImgExtra))) {
    checkstat(r->img_arb->status, "cmpl_img - write", kModule, __LINE__);
    return nullptr;
  }
  img_blk *stored = read_img(r, num);
  if (stored == nullptr) {
    velt::sys_err(kModule, __LINE__, "cmpl_img - Image fast read failed");
    return nullptr;
  }
  // An image without rows or columns keeps null text and cells; the execute and the updates test
  // for that.
  if (n != 0) {
    x->text = static_cast<char *>(MM_ALLOC(pool, n));
    x->cells = static_cast<img_cell *>(MM_ALLOC(pool, 8 * n));
    std::memset(x->cells.get(), 0, 8 * n);
  }
  // One copy area serves the whole report and is replaced only when an image is larger than those
  // before. copy_cap counts the text alone, without kImgExtra.
  if (r->copy_cap < n) {
    mm_free(r->copy_area.get());
    r->copy_area = static_cast<u8 *>(MM_ALLOC(pool, n + kImgExtra));
    r->copy_cap = n;
  }
  if (num == 1 && !r->head_img) r->head_img = stored;

  u8 itm[rpt_itm::kLen];
  bool ok = true;
  each(itm_src, [&](const u8 *p) {
    // each can't be stopped early, so after a failed write the remaining records are read and
    // passed over.
    if (!ok) return;
    // The image number is set in a copy, which leaves the caller's source record unchanged.
    std::memcpy(itm, p, sizeof itm);
    const u32 n32 = num;
    std::memcpy(itm + rpt_itm::kImg, &n32, 4);
    if (!put(r->itm_arb.get(), itm, sizeof itm)) {
      checkstat(r->itm_arb->status, "cmpl_img - write", kModule, __LINE__);
      ok = false;
    }
  });
  each(chr_src, [&](const u8 *p) {
    if (!ok) return;
    rpt_chr c;
    std::memcpy(&c, p, sizeof c);
    // Bits outside kRptChrBits are dropped, and a characteristic with none left isn't stored.
    c.bits &= kRptChrBits;
    if (c.bits == 0) return;
    c.img = num;
    if (c.rows == 1) {
      if (!put(r->chr_arb.get(), &c, sizeof c)) {
        checkstat(r->chr_arb->status, "cmpl_img - write chr", kModule, __LINE__);
        ok = false;
      }
      return;
    }
    // A characteristic over several rows is stored as one record per row: row 2 with 3 rows
    // becomes rows 2, 3 and 4, each with rows 1. The execute relies on this and treats each record
    // as one row high. With 0 rows nothing is stored.
    const u32 rows = c.rows;
    c.rows = 1;
    for (u32 k = 0; k < rows && ok; ++k, ++c.row)
      if (!put(r->chr_arb.get(), &c, sizeof c)) {
        velt::sys_err(kModule, __LINE__, "cmpl_img - Write failed");
        ok = false;
      }
  });
  if (!ok) return nullptr;
  // The lists are built from the files, so this must follow the writes above.
  enter_img(r, stored);
  return stored;
}

// Brings the compiled text into the working copy, applies the characteristics and gives each item
// its place in the text. rm_upd_itm refuses an image until this has run.
u8 rm_exec_img(rpt_blk *r, u16 num) {
  const rm_img_ent *e = img_entry(r, num);
  img_blk *img = e != nullptr ? e->img.get() : num == 1 && r->head_img ? r->head_img.get() : read_img(r, num);
  if (img == nullptr) {
    checkstat(r->img_arb->status, "Image read failed", kModule, __LINE__);
    return 0;
  }
  ximg *x = img->x.get();
  if (img->rows > 0 && img->cols > 0 && x != nullptr && x->text) {
    // Values are written to x->text only, so img->text keeps the compiled text for the next
    // execute.
    std::memcpy(x->text.get(), img->text, static_cast<size_t>(img->rows * img->cols));
    std::memset(x->row_flags, 0, sizeof x->row_flags);
    img_cell *cells = x->cells.get();

    const auto on_chr = [&](const u8 *p) {
      const auto *c = reinterpret_cast<const rpt_chr *>(p);
      if (!inside(img, c->row, c->col, 1, c->cols)) {
        log("report %.30s image %u: characteristic at row %u column %u (%u columns) lies outside the image", r->name,
            num, c->row, c->col, c->cols);
        return;
      }
      // row_flags is indexed by the row number itself, from 1; the check above keeps the index
      // within the image.
      if (c->bits & 0x8100) x->row_flags[c->row] = 1;
      for (u32 k = 0; k < c->cols; ++k) {
        // Cells run row by row from 0: in 10 columns, row 4 column 2 is cell 3 * 10 + 1 = 31.
        img_cell &cell = cells[(c->row - 1) * static_cast<u32>(img->cols) + c->col - 1 + k];
        // Bits of overlapping characteristics add up, while the colour is that of the last one
        // applied.
        cell.bits |= c->bits;
        cell.colour = static_cast<u8>(c->colour);
      }
    };
    if (e != nullptr) {
      for (u32 i = 0; i < e->n_chr; ++i) on_chr(e->chrs.get()[i].get());
    } else {
      rpt_chr ck{};
      ck.img = num;
      arb *ca = r->chr_arb.get();
      u8 *p = first(ca, &ck, sizeof ck);
      // Reaching the end or finding nothing just means no characteristics. Another status is
      // reported, and the execute still goes on.
      if (p == nullptr && !is_end(ca->status)) checkstat(ca->status, "can't start rpt_chr_arb", kModule, __LINE__);
      for (; p != nullptr && get_u32(p, 0) == num; p = next(ca)) on_chr(p);
    }
  }

  const auto on_itm = [&](u8 *p) {
    const u32 row = get_u32(p, rpt_itm::kRow), col = get_u32(p, rpt_itm::kCol);
    const u32 rows = one_if_zero(get_u32(p, rpt_itm::kRows));
    const u32 cols = one_if_zero(get_u32(p, rpt_itm::kCols));
    // An item that doesn't fit gets a null place, which replaces whatever its record held before.
    ref32<char> out = nullptr;
    if (x != nullptr && x->text && inside(img, row, col, rows, cols))
      out = x->text.get() + (row - 1) * static_cast<u32>(img->cols) + col - 1;
    else
      log("report %.30s image %u: item at row %u column %u (%u x %u) lies outside the image", r->name, num, row, col,
          rows, cols);
    std::memcpy(p + rpt_itm::kOut, &out, 4);
  };
  if (e != nullptr) {
    for (u32 i = 0; i < e->n_itm; ++i) on_itm(e->itms.get()[i].get());
  } else {
    u8 ik[rpt_itm::kLen] = {};
    std::memcpy(ik + rpt_itm::kImg, &img->num, 2);
    arb *ia = r->itm_arb.get();
    u8 *p = first(ia, ik, sizeof ik);
    if (p == nullptr && !is_end(ia->status)) checkstat(ia->status, "can't start rpt_itm_arb", kModule, __LINE__);
    for (; p != nullptr && get_u32(p, rpt_itm::kImg) == num; p = next(ia)) on_itm(p);
  }
  img->executed = 1;
  return 1;
}

u8 rm_upd_itm(rpt_blk *r, const u8 *itm, u32 values, u32 mask) {
  // The caller's item stays unchanged; the copy is aligned because its conversion block is used in
  // place further down.
  alignas(8) u8 work[rpt_itm::kLen];
  std::memcpy(work, itm, sizeof work);
  const u32 num32 = get_u32(work, rpt_itm::kImg);
  const u16 num = static_cast<u16>(num32);
  // A number above 16 bits must not be cut down to another image's: 65537 would become 1. It is
  // treated as not found.
  const rm_img_ent *e = num32 == num ? img_entry(r, num) : nullptr;
  img_blk *img = e != nullptr ? e->img.get() : num32 == num ? read_img(r, num) : nullptr;
  u8 *stored = e != nullptr     ? item_at(e, get_u32(work, rpt_itm::kRow), get_u32(work, rpt_itm::kCol))
               : img != nullptr ? get(r->itm_arb.get(), work, rpt_itm::kLen)
                                : nullptr;
  if (stored == nullptr) {
    r->status = kRmNotFound;
    return 0;
  }
  // The value's place is the caller's when it gives one: a look-up's
  // display item carries the look-up's record, which the item compiled
  // into the report never points at.
  if (get_u32(work, rpt_itm::kCnvWord) == 0) std::memcpy(work + rpt_itm::kCnvWord, stored + rpt_itm::kCnvWord, 4);
  // The internal length and the section are taken from the stored item, whatever the caller
  // passed.
  std::memcpy(work + rpt_itm::kIntLen, stored + rpt_itm::kIntLen, 2);
  work[rpt_itm::kSec] = stored[rpt_itm::kSec];
  if (!img->executed) {
    r->status = kRmNotExecuted;
    return 0;
  }
  const u32 row = get_u32(work, rpt_itm::kRow), col = get_u32(work, rpt_itm::kCol);
  const u32 rows = get_u32(work, rpt_itm::kRows), cols = get_u32(work, rpt_itm::kCols);
  // The position matched a stored item, but rows and columns are the caller's and may still run
  // past the image.
  if (!inside(img, row, col, one_if_zero(rows), one_if_zero(cols))) {
    r->status = kRmNotFound;
    return 0;
  }
  // Characteristics go first, so a failure here leaves the text as it was.
  if (mask != 0) {
    const u32 area[5] = {num, row, col, one_if_zero(rows), one_if_zero(cols)};
    if (!rm_upd_chr(r, area, values, mask)) return 0;
  }
  if (work[rpt_itm::kValue] == 1) {
    auto *cnv = reinterpret_cast<cnv_blk *>(work + rpt_itm::kCnv);
    // The place counts from 0: in 20 columns, row 2 column 7 gives 20 * 1 - 1 + 7 = 26.
    cnv->dspl = img->x->text.get() + static_cast<u32>(img->cols) * (row - 1) - 1 + col;
    // The converter writes the checked area of the working text only.
    cnv->rows = one_if_zero(rows);
    cnv->cols = one_if_zero(cols);
    cnv->dspl_len = static_cast<u16>(cnv->rows * cnv->cols);
    // The pitch is the image's width, so that the item's second row lands directly below its
    // first.
    cnv->pitch = static_cast<u32>(img->cols);
    cv_itoe(cnv);
  }
  r->status = kRmGood;
  return 1;
}

// area holds image number, row, column, rows and columns, in that order. It is checked as a whole
// before the first cell changes, so a refused area leaves the image untouched.
u8 rm_upd_chr(rpt_blk *r, const u32 *area, u32 values, u32 mask) {
  img_blk *img = read_img(r, static_cast<u16>(area[0]));
  if (img == nullptr) {
    velt::sys_err(kModule, __LINE__, "upd_chr - can't find image block");
    return 0;
  }
  const u32 row = area[1], col = area[2], rows = area[3], cols = area[4];
  if (!inside(img, row, col, rows, cols) || !img->x || !img->x->cells) {
    velt::sys_err(kModule, __LINE__, "upd_chr - characteristic doesn't fit on image");
    return 0;
  }
  img_cell *cells = img->x->cells.get();
  for (u32 i = 0; i < rows; ++i)
    for (u32 j = 0; j < cols; ++j) {
      u32 &b = cells[(row - 1 + i) * static_cast<u32>(img->cols) + col - 1 + j].bits;
      // Only bits in mask change, and value bits outside it are ignored: 0x100 with values and
      // mask 0x40 becomes 0x140.
      b = (b & ~mask) | (values & mask);
    }
  return 1;
}

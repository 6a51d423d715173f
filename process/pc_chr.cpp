// Compiled characteristics: the rectangles of an image with display
// attributes, drawn in the design (CHR records) or derived from the items,
// in the CCHR subfile, which never holds two over one cell with different
// owners.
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
#include "types/date.h"
#include "wm/wm.h"

// Attribute rectangles reach the CCHR subfile by two ways. pc_chr takes the drawn ones from the
// design, checks each against the image's size and the ones it accepted before, and reports those
// that fail. pc_itm_chr cuts a compiled item into rectangles by its mask and hands each to
// subdiv_cchr, which splits and merges where a drawn one already covers the cells, and to a window
// if one is given. A chr is written as the record itself, so its size must equal the record
// length.
static_assert(sizeof(chr) == velt::cchr_rec::kLen);

namespace velt {
namespace {

constexpr const char *kChrModule = "PCCHR";
constexpr const char *kItmModule = "PCITM";
constexpr i32 kStatusChr = 101950;
// Mask characters looked at per alpha item; columns beyond this many are treated as if they had no
// "*".
constexpr u32 kAlphaMaskMax = 60;

u8 yes(const u8 *d, u32 off) { return d[off] == '1' ? 1 : 0; }
i32 i32_at(const u8 *p, u32 off) { return static_cast<i32>(get_u32le(p + off)); }

// Last row and column are inclusive: row 3 with 2 rows ends at row 4.
i32 last_row(const chr &c) { return c.row + c.rows - 1; }
i32 last_col(const chr &c) { return c.col + c.cols - 1; }
bool is_box(const chr &c) { return (c.attr & kAttrBox) != 0; }

// Two characteristics of one image that the window manager cannot hold
// together: overlapping rectangles, or, where one is a box (kept as its
// first cell), that cell the first cell of the other on one of its rows.
bool conflict(const chr &a, const chr &b) {
  // A box at row 5, column 10 conflicts with a rectangle of rows 4 to 6 that starts at column 10,
  // but not with one that starts at column 9 and merely runs across that cell.
  if (is_box(a) || is_box(b)) {
    const chr &box = is_box(a) ? a : b;
    const chr &other = is_box(a) ? b : a;
    if (is_box(other)) return box.row == other.row && box.col == other.col;
    return box.col == other.col && box.row >= other.row && box.row <= last_row(other);
  }
  // Bounds are inclusive, so columns 1 to 5 and 6 to 9 lie side by side without conflict, while 1
  // to 5 and 5 to 9 share a column.
  return a.row <= last_row(b) && b.row <= last_row(a) && a.col <= last_col(b) && b.col <= last_col(a);
}

// The attribute bits of a CHR design record.
u32 design_bits(const u8 *d) {
  // The flags are independent and add up: 0x38 and 0x3a together give 0x4040. The flag at 0x3d
  // sets two bits at once.
  u32 bits = 0;
  if (yes(d, 0x3d)) bits |= 0x88000000u;
  if (yes(d, 0x38)) bits |= 0x4000;
  if (yes(d, 0x39)) bits |= 0x100;
  if (yes(d, 0x3a)) bits |= 0x40;
  if (yes(d, 0x3b)) bits |= 0x80;
  return bits;
}

void write_chr(arb *a, const chr &c, const char *fail, const char *module, u32 line) {
  if (!pc_write(a, reinterpret_cast<const u8 *>(&c), sizeof c)) checkstat(a->status, fail, module, line);
}

bool delete_chr(arb *a, const chr &c) {
  // The record is read with hold before it is deleted. A failure of either step ends in the same
  // checkstat call and a false return.
  chr key = c;
  a->rec = reinterpret_cast<u8 *>(&key);
  a->max_len = sizeof key;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual | kAoHold;
  if (fm_read(a)) {
    a->options = 0;
    if (fm_del(a)) return true;
  }
  checkstat(a->status, "subdiv_cchr() - cchr delete failed", kItmModule, __LINE__);
  return false;
}

// A piece of c over the rectangle from (tl) to (br), inclusive.
chr piece_of(const chr &c, ut_point tl, ut_point br) {
  // Everything but the rectangle is kept from c: image, attributes, colour and the item it belongs
  // to. Corners are inclusive, so rows 3 to 5 make 3 rows.
  chr p = c;
  p.row = tl.row;
  p.col = tl.col;
  p.rows = br.row - tl.row + 1;
  p.cols = br.col - tl.col + 1;
  return p;
}

// The first characteristic of the file that overlaps c, not a box; false
// when there is none.
bool first_overlap(arb *a, const chr &c, chr *out) {
  // With only the image filled in, the key has row and column 0 and so starts ahead of the image's
  // records, whose rows and columns begin at 1.
  chr key{};
  key.region = c.region;
  a->rec = reinterpret_cast<u8 *>(&key);
  a->max_len = sizeof key;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = 0;
  if (!fm_start(a)) return false;
  while (const u8 *r = fm_rdnxt_fast(a, 0)) {
    chr o;
    std::memcpy(&o, r, sizeof o);
    if (o.region != c.region) break;
    // Stopping here relies on the order by image, row and column: a record that starts after c's
    // last cell cannot overlap, nor can those behind it. If c ends at row 5, column 20, a record
    // at row 5, column 21 ends the scan, but one at row 4, column 30 does not.
    if (o.row > last_row(c) || (o.row == last_row(c) && o.col > last_col(c))) break;
    if (is_box(o)) continue;
    if (o.row <= last_row(c) && c.row <= last_row(o) && o.col <= last_col(c) && c.col <= last_col(o)) {
      *out = o;
      return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace velt

using namespace velt;

void pc_chr(pc_blk *pc) {
  arb *dchr_file =
      pc->cap != nullptr ? static_cast<arb *>(from_off(get_u32le(pc->cap + cap_rec::kSlots + 4 * kSlotChr))) : nullptr;
  arb *cchr = pc->m->sub[kEmCchr].get();
  if (dchr_file == nullptr || cchr == nullptr || !pc_first(pc, dchr_file, dchr::kLen)) return;
  // The characteristics written so far for the current image.
  std::vector<chr> seen;
  // The list of accepted rectangles is emptied when the sequence changes, so the records of one
  // image must come one after another; otherwise earlier ones would be forgotten and conflicts
  // missed.
  u32 image = 0;
  do {
    const u8 *d = dchr_file->rec.get();
    u8 *cfrm = pc_find_cfrm(pc, d[dchr::kFrmType], get_u32le(d + dchr::kFrmNum));
    const u8 *cimg = cfrm != nullptr ? pc_find_cimg(pc, cfrm, d[dchr::kImg]) : nullptr;
    if (cimg != nullptr) {
      const u32 seq = get_u32le(cimg + cimg_rec::kSeq);
      if (seq != image) seen.clear();
      image = seq;
      chr c{};
      c.region = seq;
      c.row = i32_at(d, dchr::kRow);
      c.col = i32_at(d, dchr::kCol);
      c.rows = i32_at(d, dchr::kRows);
      c.cols = i32_at(d, dchr::kCols);
      c.attr = design_bits(d);
      c.colour = d[dchr::kColour];
      // The sums are made in 64 bits so that huge design values cannot overflow and pass. In an
      // image of 20 rows, row 18 with 3 rows ends at 20 and fits; with 4 rows it is refused.
      const i64 rows = i32_at(cimg, cimg_rec::kRows), cols = i32_at(cimg, cimg_rec::kWidth);
      bool bad = c.row < 1 || c.col < 1 || c.rows < 1 || c.cols < 1 || static_cast<i64>(c.row) + c.rows - 1 > rows ||
                 static_cast<i64>(c.col) + c.cols - 1 > cols;
      // Refused records never enter the list, so one bad rectangle does not cause errors for later
      // ones that overlap it.
      for (const chr &o : seen) bad = bad || conflict(o, c);
      if (bad) {
        pc->m->status = kStatusChr;
        pc_add_cmpl_err(pc, kCeChr, d, kStatusChr, nullptr, 0);
      } else {
        seen.push_back(c);
        write_chr(cchr, c, "pc_chr() - write failed", kChrModule, __LINE__);
      }
    }
    dchr_file->rec = const_cast<u8 *>(d);
    dchr_file->max_len = dchr::kLen;
    dchr_file->options = 0;
  } while (fm_rdnxt(dchr_file));
}

// Puts c into the file so that no cell ends up in two rectangles, boxes aside. False means that
// the cells belong to an item already or that a delete failed.
bool subdiv_cchr(const chr *c, arb *cchr, u32 mask) {
  const chr n = *c;
  chr o;
  if (!first_overlap(cchr, n, &o)) {
    write_chr(cchr, n, "subdiv_cchr() - cchr write failed", kItmModule, __LINE__);
    return true;
  }
  // A non-zero item row marks a rectangle made from an item; drawn ones have 0. Only drawn ones
  // may be split and merged.
  if (o.item_row != 0) return false;
  // The old record must go first, as one of the pieces written below can start at the same row and
  // column.
  if (!delete_chr(cchr, o)) return false;
  const ut_point n_tl{n.row, n.col}, n_br{last_row(n), last_col(n)};
  const ut_point o_tl{o.row, o.col}, o_br{last_row(o), last_col(o)};
  // The parts of the old one outside the new keep its attributes.
  ut_subdiv_rec old_parts{};
  // Entry 0 is the shared part, entries 1 to count the rest of the old one. An old rectangle of
  // columns 1 to 10 on one row, with a new one over 4 to 6, leaves 1 to 3 and 7 to 10 outside.
  ut_subdiv(n_tl, n_br, o_tl, o_br, &old_parts);
  for (i32 i = 1; i <= old_parts.count; ++i)
    write_chr(cchr, piece_of(o, old_parts.tl[i], old_parts.br[i]), "subdiv_cchr() - cchr write failed", kItmModule,
              __LINE__);
  // The shared part is the new one's, with the bits under the mask.
  chr both = piece_of(n, old_parts.tl[0], old_parts.br[0]);
  // Old bits 0x4100, new bits 0x40 and mask 0x140 give 0x4040: 0x100 is under the mask and unset
  // in the new one, 0x4000 is outside the mask and stays. Colour 0 means none given, so the old
  // colour holds.
  both.attr = (o.attr & ~mask) | (n.attr & mask);
  both.colour = n.colour != 0 ? n.colour : o.colour;
  write_chr(cchr, both, "subdiv_cchr() - cchr write failed", kItmModule, __LINE__);
  // The parts of the new one outside the old, each merged the same way.
  ut_subdiv_rec new_parts{};
  // With the arguments exchanged the result is what the new one covers beyond the old. Those
  // pieces may meet further drawn rectangles, hence the recursion, which ends because each piece
  // is smaller than the one it was cut from.
  ut_subdiv(o_tl, o_br, n_tl, n_br, &new_parts);
  for (i32 i = 1; i <= new_parts.count; ++i) {
    const chr p = piece_of(n, new_parts.tl[i], new_parts.br[i]);
    if (!subdiv_cchr(&p, cchr, mask)) return false;
  }
  return true;
}

// The a pair goes to "*" mask positions and to date chunks D, L, S and d, the b pair to the rest.
// Either cchr or w may be null, and that target is then left out.
void pc_itm_chr(const u8 *citm, arb *cchr, reg *w, u32 bits_a, u32 mask_a, u32 bits_b, u32 mask_b) {
  chr base{};
  base.region = get_u32le(citm + citm_rec::kImgSeq);
  base.row = i32_at(citm, citm_rec::kRow);
  base.col = i32_at(citm, citm_rec::kCol);
  base.rows = i32_at(citm, citm_rec::kRows);
  base.cols = i32_at(citm, citm_rec::kCols);
  base.colour = citm[citm_rec::kColour];
  // Each piece carries the origin of the whole item, wherever the piece itself starts; subdiv_cchr
  // tells item pieces from drawn ones by it.
  base.item_row = base.row;
  base.item_col = base.col;
  auto apply = [&](i32 row, i32 col, i32 rows, i32 cols, u32 bits, u32 mask) {
    if (rows < 1 || cols < 1) return;
    chr p = base;
    p.row = row;
    p.col = col;
    p.rows = rows;
    p.cols = cols;
    p.attr = bits;
    if (cchr != nullptr) subdiv_cchr(&p, cchr, mask);
    if (w != nullptr) wm_upd_chr(w, &p, mask);
  };
  const i32 row = base.row, col = base.col, rows = base.rows, cols = base.cols;
  const u8 type = citm[citm_rec::kElemType];
  const bool alpha = type == 1 || type == 2 || type == 13;
  const bool date = type == 3 || type == 4 || type == 6 || type == 7 || type == 9 || type == 10 || type == 15;
  if (alpha) {
    const i32 n = cols < static_cast<i32>(kAlphaMaskMax) ? cols : static_cast<i32>(kAlphaMaskMax);
    const char *msk = reinterpret_cast<const char *>(citm + citm_rec::kMsk);
    if (n <= 0 || ut_is_all(msk, ' ', static_cast<u32>(n))) {
      apply(row, col, rows, cols, bits_b, mask_b);
      return;
    }
    // The mask describes the first row only. An item at column 5 with 80 columns gets a plain
    // rectangle of 20 columns from column 65, and its further rows are plain over the full width.
    if (cols > static_cast<i32>(kAlphaMaskMax))
      apply(row, col + static_cast<i32>(kAlphaMaskMax), 1, cols - static_cast<i32>(kAlphaMaskMax), bits_b, mask_b);
    if (rows > 1) apply(row + 1, col, rows - 1, cols, bits_b, mask_b);
    // Equal neighbours are joined into one rectangle: the mask "**--*" gives runs of 2, 2 and 1
    // columns.
    for (i32 i = 0; i < n;) {
      const bool star = msk[i] == '*';
      i32 j = i;
      while (j < n && (msk[j] == '*') == star) ++j;
      if (star)
        apply(row, col + i, 1, j - i, bits_a & 0xffffcfb0u, mask_a | 0x40);
      else
        apply(row, col + i, 1, j - i, bits_b, mask_b);
      i = j;
    }
    return;
  }
  if (date) {
    const char *pos = reinterpret_cast<const char *>(citm + citm_rec::kDatMsk);
    u32 left = citm[citm_rec::kDatMskLen];
    const i32 end = i32_at(citm, citm_rec::kLastCol);
    i32 at = col;
    while (left > 0 && at <= end) {
      const chunk *c = cv_get_chunk(pos, left, 1);
      // A chunk of no source length would leave pos where it is, so it ends the loop like a null.
      if (c == nullptr || c->src_len == 0) break;
      const i32 width = static_cast<i32>(c->width);
      // A chunk that runs past the item's last column is cut: at column 18 with width 4 and last
      // column 20, 3 columns remain.
      const i32 w_cut = at + width - 1 > end ? end - at + 1 : width;
      // strchr also finds the terminating zero of the string, so a code of 0 has to be excluded
      // separately.
      if (std::strchr("12345678AJMm", c->code) != nullptr && c->code != 0) {
        apply(row, at, rows, w_cut, bits_b, mask_b);
      } else if (std::strchr("DLSd", c->code) != nullptr && c->code != 0) {
        apply(row, at, rows, w_cut, bits_a & 0xffffcff0u, mask_a);
      } else {
        sys_err(kItmModule, __LINE__, "pc_itm() - bad chunk type");
        return;
      }
      at += width;
      pos += c->src_len;
      // left is unsigned; the test keeps it from wrapping round when a chunk claims more than what
      // remains.
      left = c->src_len < left ? left - c->src_len : 0;
    }
    return;
  }
  apply(row, col, rows, cols, bits_b, mask_b);
}

// AT FIELD and POSITION: the test of the item the cursor is on and the
// cursor request of the next show; the item look-up by field, occurrence
// and appearance the characteristic and DISPLAY statements share.
#include <algorithm>
#include <cstring>

#include "core/mark.h"
#include "dict/pdf.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_img.h"
#include "process/pc_int.h"
#include "process/pc_pcb_scr.h"
#include "process/pc_rec.h"

using namespace velt;

namespace {

constexpr const char *kModule = "II";
constexpr u32 kSize = 32;
// The operands sit back to back: the application takes 3 bytes at 4, the field name 22 bytes at 7,
// so the T/F level byte falls at 7 + 22 = 29. AT FIELD and POSITION both advance by the same 32
// bytes.
constexpr u32 kAp = 4, kName = 7, kLevel = 29;

const char *ap_of(const ii_regs *r) { return reinterpret_cast<const char *>(r->pc + kAp); }
const char *name_of(const ii_regs *r) { return reinterpret_cast<const char *>(r->pc + kName); }

u8 *cur_image(PCB *pcb) { return static_cast<u8 *>(pcb->cur_image.get()); }
// Reads through the current image without a test, so callers check cur_image first.
u32 img_seq(PCB *pcb) { return get_u32le(cur_image(pcb) + cimg_rec::kSeq); }
arb *citm_of(PCB *pcb) {
  em *m = pcb->module.get();
  return m != nullptr ? m->sub[kEmCitm].get() : nullptr;
}

// Both corners belong to the item: one on columns 10 to 14 contains column 14 but not 15.
bool inside(const u8 *it, ut_point at) {
  return at.row >= static_cast<i32>(get_u32le(it + citm_rec::kRow)) &&
         at.row <= static_cast<i32>(get_u32le(it + citm_rec::kLastRow)) &&
         at.col >= static_cast<i32>(get_u32le(it + citm_rec::kCol)) &&
         at.col <= static_cast<i32>(get_u32le(it + citm_rec::kLastCol));
}

bool same(const u8 *a, const u8 *b, u32 off, u32 len) { return std::memcmp(a + off, b + off, len) == 0; }

// Where the current event point runs against the scroll block: on the
// scroll frame at all, and for the scroll row the cursor is on.
struct scroll_pos {
  bool frame = false;
  bool on_row = false;
};
scroll_pos scroll_of(PCB *pcb) {
  scroll_pos s;
  const iscroll *sc = pcb_scroll(pcb);
  const frm_ent *e = sc != nullptr ? sc->frame.get() : nullptr;
  // Frames are compared by address. Off the scroll frame both flags stay false, and at_field then
  // runs its search as for an ordinary frame.
  if (e == nullptr || e->frm.get() == nullptr || e->frm.get() != pcb->cur_frame.get()) return s;
  s.frame = true;
  const reg *w = frm_ent_window(e);
  // The scroll window must hold the cursor and also have the current scroll row as its region
  // number.
  s.on_row = w != nullptr && w == pcb_show(pcb)->curs.curs_reg.get() && w->reg_no == sc->cur_row;
  return s;
}

// The search of AT FIELD member n: the item found, its appearance in *app.
const u8 *at_search(ii_call *c, ii_regs *r, int member, u16 *app) {
  PCB *pcb = c->pcb;
  const show_blk *sb = pcb_show(pcb);
  const ut_point at = sb->curs.tpos;
  // A cursor row of 0 means no item holds the cursor; the POSITION handlers store {0, 0} for that.
  if (citm_of(pcb) == nullptr || at.row == 0 || cur_image(pcb) == nullptr) return nullptr;
  // Without the frame processor's window there is nothing the cursor is on.
  const reg *w = ii_img_window(pcb, 0);
  if (w == nullptr || w != sb->curs.curs_reg.get()) return nullptr;
  // The key is built whole and cut to the member's length: 4 bytes match the image, 7 add the
  // application, 29 the field name, 31 the occurrence. Members 3 and 4 share a prefix and differ
  // in how the loop tests appearances.
  static constexpr u16 kPrefix[] = {4, 7, 29, kItmKeyLen, kItmKeyLen};
  u8 key[kItmKeyLen];
  ii_itm_key(key, img_seq(pcb), ap_of(r), name_of(r), static_cast<u16>(ii_one_if_zero(r->l[0])));
  arb *path = ii_itm_path(c, key, kPrefix[member], "Attach failed");
  if (path == nullptr) return nullptr;
  const u32 want = ii_one_if_zero(r->l[1]);
  const u8 *prev = nullptr;
  const u8 *found = nullptr;
  u16 n = 0;
  while (const u8 *it = fm_rdnxt_fast(path, 0)) {
    if (!ii_level_ok(pcb, it)) break;
    // The appearance count restarts with each new field occurrence, so records with occurrences 1,
    // 1, 2 of one field count 1, 2, 1. Name and application are compared only where the prefix
    // leaves them open.
    const bool restart = prev == nullptr || !same(it, prev, citm_rec::kOcc, 2) ||
                         (member <= 1 && !same(it, prev, citm_rec::kName, 22)) ||
                         (member == 0 && !same(it, prev, citm_rec::kAp, 3));
    n = restart ? 1 : static_cast<u16>(n + 1);
    prev = it;
    if (member < 4 && inside(it, at)) {
      found = it;
      break;
    }
    // Member 4 tests just the wanted appearance and stops there, whether or not the cursor is
    // inside it.
    if (member == 4 && n == want) {
      if (inside(it, at)) found = it;
      break;
    }
  }
  fm_detach(path);
  *app = n;
  return found;
}

void at_field(ii_call *c, ii_regs *r, int member) {
  PCB *pcb = c->pcb;
  const scroll_pos s = scroll_of(pcb);
  u16 app = 0;
  // On the scroll frame but off the current scroll row the answer is false without a search. On
  // that row member 0 is true even when no item is found, and the item fields below are then set
  // to 0.
  const u8 *it = s.frame && !s.on_row ? nullptr : at_search(c, r, member, &app);
  const bool yes = it != nullptr || (member == 0 && s.frame && s.on_row);
  if (u8 *pdf4 = pcb_pdf(pcb, pdf::PDF4, pdf::kPdfItemOccurrence + 2)) {
    put_u16le(pdf4 + pdf::kPdfItemNumber, it != nullptr ? app : 0);
    put_u16le(pdf4 + pdf::kPdfItemOccurrence, it != nullptr ? get_u16le(it + citm_rec::kOcc) : 0);
  }
  if (!SET_TF(yes ? kTfTrue : kTfFalse, ii_u8(r, kLevel), r)) ii_damage(c, r, "T/F level outside the mask");
  PC_ADJUST(kSize, r);
}

// The cursor field of PDF4 at off, clamped to 1 .. limit and written back.
i32 clamp_field(u8 *pdf4, u32 off, i32 limit) {
  // The stored value is read as signed, so with a limit of 24 both 0 and 0xFFFFFFFF become 1, and
  // 30 becomes 24. The limit must be at least 1, as std::clamp needs ordered bounds.
  const i32 v = std::clamp(static_cast<i32>(get_u32le(pdf4 + off)), 1, limit);
  put_u32le(pdf4 + off, static_cast<u32>(v));
  return v;
}

// A found item (compiled or run-time) at (row, col) of its image: the
// cursor fields take it, within the terminal; the PCB's cursor only when
// it lies inside.
void take_item(PCB *pcb, u8 *pdf4, const u8 *it) {
  const i32 rows = wm_rows(), cols = wm_cols();
  const i32 row = static_cast<i32>(get_u32le(it + citm_rec::kRow));
  const i32 col = static_cast<i32>(get_u32le(it + citm_rec::kCol));
  if (pdf4 != nullptr) {
    put_u32le(pdf4 + pdf::kPdfCursorRow, static_cast<u32>(std::min(row, rows)));
    put_u32le(pdf4 + pdf::kPdfCursorColumn, static_cast<u32>(std::min(col, cols)));
  }
  // Each axis is tested alone. An item at row 30, column 10 on a 24 by 80 terminal puts 24 and 10
  // in the fields, but here only the column is stored; the row keeps the 0 set by inst_position_4.
  ut_point &at = pcb_show(pcb)->curs.tpos;
  if (row <= rows) at.row = row;
  if (col <= cols) at.col = col;
}

// The first run-time item of the field occurrence whose appearance would
// be compiled + 1.
const def_itm *run_time_item(ii_call *c, ii_regs *r, u16 occ, u32 app, u32 compiled) {
  // With 2 compiled appearances only a request for the 3rd looks at the run-time list; a request
  // for the 4th gives null.
  if (app != compiled + 1) return nullptr;
  for (auto *d = static_cast<def_itm *>(ii_itm_list(c->pcb)->first.get()); d != nullptr;
       d = static_cast<def_itm *>(d->link.next.get())) {
    if (std::memcmp(d->ap, ap_of(r), 3) == 0 && std::memcmp(d->name, name_of(r), 22) == 0 &&
        get_u16le(d->itm + citm_rec::kOcc) == occ && ii_level_ok(c->pcb, d->itm))
      return d;
  }
  return nullptr;
}

}  // namespace

// ---- Shared ----

void velt::ii_itm_key(u8 *key, u32 img, const char *ap, const char *name, u16 occ) {
  // Application and name are copied at fixed lengths with no terminator, so the caller must supply
  // 3 and 22 readable bytes. The parts fill 4 + 3 + 22 + 2 = 31 bytes.
  put_u32le(key, img);
  std::memcpy(key + 4, ap, 3);
  std::memcpy(key + 7, name, 22);
  put_u16le(key + 29, occ);
}

// Null has two causes: a missing CITM subfile or failed attach is reported, while a prefix without
// records is silent and its path is detached here. A path that is returned belongs to the caller,
// who must detach it.
arb *velt::ii_itm_path(ii_call *c, const u8 *key, u16 len, const char *what) {
  arb *citm = citm_of(c->pcb);
  arb *path = citm != nullptr ? pc_attach_prefix(citm, 1, key, len, com->level) : nullptr;
  if (path == nullptr) {
    sys_err(kModule, __LINE__, "%s", what);
    return nullptr;
  }
  path->key_num = 1;
  path->key_end = nullptr;
  path->options = kAoFirst;
  if (!fm_start(path)) {
    fm_detach(path);
    return nullptr;
  }
  return path;
}

// Counts records under the full 31-byte prefix, so asking for appearance 3 of two gives null.
// Entry levels are not tested here; upd_itm_chr does that itself. The result is writable, and
// callers change its conversion fields in place.
u8 *find_citm(ii_call *c, const char *ap, const char *name, u32 occ, u32 app) {
  PCB *pcb = c->pcb;
  if (cur_image(pcb) == nullptr || citm_of(pcb) == nullptr) return nullptr;
  u8 key[kItmKeyLen];
  ii_itm_key(key, img_seq(pcb), ap, name, static_cast<u16>(ii_one_if_zero(occ)));
  arb *path = ii_itm_path(c, key, kItmKeyLen, "find_citm() - attach failed");
  if (path == nullptr) return nullptr;
  const u32 want = ii_one_if_zero(app);
  u8 *found = nullptr;
  u32 n = 0;
  while (u8 *it = fm_rdnxt_fast(path, 0)) {
    if (++n == want) {
      found = it;
      break;
    }
  }
  fm_detach(path);
  return found;
}

// ---- AT FIELD ----

void inst_at_field_0(ii_call *c, ii_regs *r) { at_field(c, r, 0); }
void inst_at_field_1(ii_call *c, ii_regs *r) { at_field(c, r, 1); }
void inst_at_field_2(ii_call *c, ii_regs *r) { at_field(c, r, 2); }
void inst_at_field_3(ii_call *c, ii_regs *r) { at_field(c, r, 3); }
void inst_at_field_4(ii_call *c, ii_regs *r) { at_field(c, r, 4); }

// ---- POSITION ----

void inst_position_0(ii_call *c, ii_regs *r) {
  PCB *pcb = c->pcb;
  u8 *pdf4 = pcb_pdf(pcb, pdf::PDF4, pdf::kPdfCursorColumn + 4);
  if (citm_of(pcb) != nullptr && pdf4 != nullptr) {
    show_blk *sb = pcb_show(pcb);
    // Clamping also writes the values back, so the program sees the position really used.
    const ut_point at{clamp_field(pdf4, pdf::kPdfCursorRow, wm_rows()),
                      clamp_field(pdf4, pdf::kPdfCursorColumn, wm_cols())};
    sb->phy_pos = at;
    sb->curs_mode = kCursPhy;
    // Only image, row and column are filled in, as the look-up's search values; the rest of the
    // record stays zero.
    u8 proto[citm_rec::kLen] = {};
    const u8 *it = nullptr;
    if (cur_image(pcb) != nullptr) {
      put_u32le(proto + citm_rec::kImgSeq, img_seq(pcb));
      put_u32le(proto + citm_rec::kRow, static_cast<u32>(at.row));
      put_u32le(proto + citm_rec::kCol, static_cast<u32>(at.col));
      it = pc_read_at(citm_of(pcb), 0, proto);
    }
    // Without an item at the position the stored cursor is cleared, which makes a later AT FIELD
    // search find nothing.
    sb->curs.tpos = it != nullptr ? at : ut_point{0, 0};
  }
  PC_ADJUST(kSize, r);
}

void inst_position_4(ii_call *c, ii_regs *r) {
  PCB *pcb = c->pcb;
  // With neither compiled nor run-time items the cursor state is left alone, but the instruction
  // must still be stepped over.
  if (citm_of(pcb) == nullptr && ii_itm_list(pcb)->first.get() == nullptr) return PC_ADJUST(kSize, r);
  show_blk *sb = pcb_show(pcb);
  // Cleared before the search so that a failed one does not leave the previous item's position
  // behind.
  sb->curs.tpos = ut_point{0, 0};
  u8 *pdf4 = pcb_pdf(pcb, pdf::PDF4, pdf::kPdfCursorColumn + 4);
  const u16 occ = static_cast<u16>(ii_one_if_zero(r->l[0]));
  const u32 want = ii_one_if_zero(r->l[1]);
  const u8 *found = nullptr;
  u32 n = 0;
  if (citm_of(pcb) != nullptr && cur_image(pcb) != nullptr) {
    u8 key[kItmKeyLen];
    ii_itm_key(key, img_seq(pcb), ap_of(r), name_of(r), occ);
    if (arb *path = ii_itm_path(c, key, kItmKeyLen, "Attach failed")) {
      while (const u8 *it = fm_rdnxt_fast(path, 0)) {
        if (!ii_level_ok(pcb, it)) break;
        if (++n == want) {
          found = it;
          break;
        }
      }
      fm_detach(path);
    }
  }
  // n holds the compiled appearances counted so far; without a CITM subfile or current image it is
  // 0, so only appearance 1 can come from the run-time list.
  if (found == nullptr) {
    if (const def_itm *d = run_time_item(c, r, occ, want, n)) found = d->itm;
  }
  if (found != nullptr) take_item(pcb, pdf4, found);
  if (pdf4 != nullptr) {
    // Taken from the cursor fields even when no item was found, so it then repeats what they
    // already held.
    sb->curs.ipos = ut_point{static_cast<i32>(get_u32le(pdf4 + pdf::kPdfCursorRow)),
                             static_cast<i32>(get_u32le(pdf4 + pdf::kPdfCursorColumn))};
  }
  if (reg *w = ii_img_window(pcb, 0)) sb->curs.curs_reg = w;
  sb->curs_mode = kCursItem;
  PC_ADJUST(kSize, r);
}

void inst_position_3(ii_call *c, ii_regs *r) {
  // An even opcode is rewritten in the instruction itself with its low bit set, 40 becoming 41, so
  // this test fails on the next pass. It has to precede inst_position_4, which moves the program
  // counter on.
  if (ii_opcode(r->pc) % 2 == 0) put_u16le(r->pc, static_cast<u16>(ii_opcode(r->pc) | 1));
  // The occurrence in l[0] is kept; only the appearance is fixed at the first.
  r->l[1] = 1;
  inst_position_4(c, r);
}

void inst_position_2(ii_call *c, ii_regs *r) {
  if (ii_opcode(r->pc) % 2 == 0) put_u16le(r->pc, static_cast<u16>(ii_opcode(r->pc) | 1));
  // Both registers are overwritten, so the shared handler looks for the first appearance of
  // occurrence 1.
  r->l[0] = 1;
  r->l[1] = 1;
  inst_position_4(c, r);
}

// An image's items for the current mode and phase: hidden, opened,
// enterable or protected through their characteristics; the image written
// into its window with the cursor chosen; pending display signals applied.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "interp/ii_img.h"
#include "interp/ii_int.h"
#include "process/pc_int.h"
#include "proctypes/im.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_types.h"

using namespace velt;

namespace {

constexpr const char *kModule = "FP";
constexpr u8 kPhaseAdd = 1;
constexpr u8 kPhaseKey = 6;
constexpr u8 kPhaseChange = 7;
constexpr u8 kOpPhaseProtect = 2;
// prep_chr clears these bits in each record first, so 0x1000, 0x0010 or 0x0001 in the result come
// from this pass and not from an earlier phase.
constexpr u32 kChrCleared = 0x1011;
constexpr u32 kNoProtectBits = 0x1000;
constexpr u8 kLastLevelSlot = 8;
constexpr u8 kChangeSlot = 9;

u32 get_i(const u8 *p, u32 off) { return get_u32le(p + off); }
i32 row_of(const u8 *it) { return static_cast<i32>(get_i(it, citm_rec::kRow)); }
i32 col_of(const u8 *it) { return static_cast<i32>(get_i(it, citm_rec::kCol)); }
u16 key_seg(const u8 *it) { return get_u16le(it + citm_rec::kPcfFld); }

struct img_items {
  u16 first, last;
};
// Both ends are inclusive, and a first of 0 means the image has no items. The descending loops
// must test for that: with an unsigned n, n >= 0 holds forever and --n would wrap past 0.
img_items items_of(const u8 *cimg) {
  return img_items{get_u16le(cimg + cimg_rec::kFirstItm), get_u16le(cimg + cimg_rec::kLastItm)};
}

// Class -1 means the item has no restriction, so the user's profile is not consulted.
bool secr_ok(PCB *pcb, const u8 *it, u32 off) {
  const i32 cls = static_cast<i32>(get_i(it, off));
  return cls == -1 || pi_chk_secr(cls, pcb) != 0;
}

// The key segment belongs to key number key of the primary file.
bool in_key(PCB *pcb, u16 key, u16 seg) {
  arb *pk = pcb->module.get()->pk.get();
  if (pk == nullptr || seg == 0) return false;
  u8 proto[pk_rec::kLen] = {};
  put_u16le(proto + pk_rec::kKeyNum, key);
  put_u16le(proto + pk_rec::kFldNum, seg);
  return pc_read_at(pk, 0, proto, kAoFast | kAoEqual) != nullptr;
}

// Clearing dspl_sig makes dspl_itm pass over the item, so its value is not sent to the window
// while it is hidden.
void hide(PCB *pcb, itm_state *e) {
  u8 *it = e->itm.get();
  upd_chr(pcb, it, kAttrHide, false);
  it[im_itm::kForce] = 0;
  e->dspl_sig = 0;
  e->chg_sig = 0;
}

// Every opened item gets its change signal, but only display options 1 and 4 raise the display
// signal. For other options a signal raised earlier stays pending.
void open(itm_state *e) {
  u8 *it = e->itm.get();
  it[im_itm::kForce] = 0;
  e->chg_sig = 1;
  const u8 opt = it[im_itm::kDsplOpt];
  if (opt == 1 || opt == 4) e->dspl_sig = 1;
}

// Mode 0 leaves the field value alone; mode 2 makes dspl_itm copy the item's constant over it. So
// option 1 shows the present value, while option 4 shows and stores the constant.
u8 shown_mode(const u8 *it) { return it[im_itm::kDsplOpt] == 1 ? 0 : 2; }

// The characteristic records of the item, each handed to fn; false when
// they cannot be read.
template <class F>
bool each_chr(PCB *pcb, const u8 *it, F fn) {
  // A module without characteristics is no error: fn is simply not called.
  arb *cchr = pcb->module.get()->sub[kEmCchr].get();
  if (cchr == nullptr) return true;
  u8 key[12];
  // The 12-byte prefix is image sequence, row and column, which selects the records of this one
  // item.
  std::memcpy(key, it + citm_rec::kImgSeq, 4);
  std::memcpy(key + 4, it + citm_rec::kRow, 4);
  std::memcpy(key + 8, it + citm_rec::kCol, 4);
  arb *path = pc_attach_prefix(cchr, 1, key, sizeof key, com->level);
  if (path == nullptr) return false;
  path->key_num = 1;
  path->key_end = nullptr;
  path->options = kAoFirst;
  bool ok = true;
  // fn gets the record itself, and prep_chr writes its attributes through that pointer. Finding no
  // record counts as success; another failure to start answers false.
  if (fm_start(path)) {
    while (u8 *rec = fm_rdnxt_fast(path, 0)) fn(rec);
  } else if (path->status != kFsEof && path->status != kFsNotFound) {
    ok = false;
  }
  fm_detach(path);
  return ok;
}

}  // namespace

bool cns_seg(PCB *pcb, const u8 *citm) {
  arb *cdb = pcb->cns_arb.get();
  const u16 seg = key_seg(citm);
  if (seg == 0 || cdb == nullptr) return false;
  // The constraint table is keyed by the two-byte field number.
  u8 proto[6] = {};
  // Both bytes take part: field 300 is stored as 2C 01 and so does not match field 44, stored as
  // 2C 00.
  put_u16le(proto, seg);
  return pc_read_at(cdb, 0, proto, kAoFast | kAoEqual) != nullptr;
}

// Rewrites the attributes of the item's characteristics and recomputes its input flag. The flag is
// cleared first and set again if at least one characteristic ends up enterable, so strong_edit
// checks just the fields the user could type in.
void prep_chr(PCB *pcb, u8 *citm, u32 bits, bool protect, bool allow) {
  itm_state *e = im_state(pcb, get_u16le(citm + citm_rec::kNum));
  if (e != nullptr) e->input = 0;
  const u32 in_bits = get_i(citm, citm_rec::kDflt);
  bool enterable = false;
  const bool ok = each_chr(pcb, citm, [&](u8 *rec) {
    u32 a = get_u32le(rec + offsetof(chr, attr)) & ~kChrCleared;
    if (!protect) {
      a |= bits;
      if ((a & kAttrInputCell) == kAttrInputCell) {
        a |= in_bits;
        enterable = true;
      } else {
        a &= ~in_bits;
      }
    } else if (((a | bits) & kAttrInputCell) == kAttrInputCell && allow) {
      a |= in_bits & ~kNoProtectBits;
      enterable = true;
    } else {
      a &= ~in_bits;
    }
    put_u32le(rec + offsetof(chr, attr), a);
  });
  // Reached only when the table exists, because each_chr answers true for a null one.
  if (!ok) checkstat(pcb->module.get()->sub[kEmCchr].get()->status, "upd_chr() - can't find cchr", kModule, __LINE__);
  if (e != nullptr && enterable) e->input = 1;
}

void upd_chr(PCB *pcb, u8 *citm, u32 bits, bool protect) {
  bool allow = true;
  const u8 op = im_op_phase(pcb);
  // An exempt item skips both steps: operational phase 2 does not lock it, and its default input
  // bit does not add the input cell.
  if (citm[im_itm::kExempt] == 0) {
    if (op == kOpPhaseProtect) {
      allow = false;
      protect = true;
    } else if (get_i(citm, citm_rec::kDflt) & kAttrIn) {
      bits |= kAttrInputCell;
    }
  }
  const em *m = pcb->module.get();
  const arb *pcf = pcb->pcf_arb.get();
  // Items that are not exempt are already protected in operational phase 2, so this matters for
  // exempt fields of key 0. allow stays true for them, so they can remain enterable without
  // 0x1000. The guard is called last, once a current record is known to exist.
  if (pcf != nullptr && pcf->rec && op == kOpPhaseProtect && m->pk && im_phase(pcb) == kPhaseChange &&
      in_key(pcb, 0, key_seg(citm)) && pcf_del_guard(pcb, pcf->rec.get()) != 0)
    protect = true;
  if (im_phase(pcb) != kPhaseKey && (!secr_ok(pcb, citm, im_itm::kUpdSecr) || !secr_ok(pcb, citm, im_itm::kDsplSecr)))
    protect = true;
  prep_chr(pcb, citm, bits, protect, allow);
}

void prep_itm(PCB *pcb, const u8 *cimg) {
  const img_items r = items_of(cimg);
  const u8 level = im_entry_level(pcb), phase = im_phase(pcb);
  const FDB *pcf = im_pcf_fdb(pcb);
  // Leaves before any item is touched, so signals and chg_ind keep their former values.
  if (pcb->inv.type != kTypeMenu && phase == kPhaseKey && (pcf == nullptr || pcf->org != kOrgKeyed)) return;
  const arb *pcf_arb = pcb->pcf_arb.get();
  const u16 cur_key = pcf_arb != nullptr ? pcf_arb->key_num : 0;
  for (u32 n = r.last; r.first != 0 && n >= r.first; --n) {
    itm_state *e = im_state(pcb, n);
    u8 *it = e != nullptr ? e->itm.get() : nullptr;
    if (it == nullptr) continue;
    // Set before the hiding branches, so hidden items have their change indicator connected too.
    reinterpret_cast<itm *>(it)->chg_ind = &e->chg_sig;
    const u8 seq = it[im_itm::kSeq];
    const u32 attr = get_i(it, citm_rec::kAttr);
    const bool in = (attr & kAttrIn) != 0;
    if (pcb->inv.type == kTypeMenu) {
      // Level 0 hides nothing in a menu: an item of sequence 2 is hidden at level 1 but shown at
      // level 0. Phase 1 below has no such exception and hides it at level 0 as well.
      if (seq > level && level != 0) {
        hide(pcb, e);
        continue;
      }
      upd_chr(pcb, it, seq == 0 || (level != 0 && in) ? attr : 0, false);
      e->dspl_mode = shown_mode(it);
    } else if (phase == kPhaseAdd) {
      const bool cns = cns_seg(pcb, it);
      if (seq > level) {
        hide(pcb, e);
        continue;
      }
      upd_chr(pcb, it, in ? attr : 0, cns);
      e->dspl_mode = 0;
    } else if (phase == kPhaseKey) {
      const u16 seg = key_seg(it);
      bool key = false;
      if (seg != 0) {
        // A dynamic key is asked through an optional hook; without the hook no field counts as
        // part of the key.
        key = pcb->dynakey ? pi_dyna_has_fld_point != nullptr && pi_dyna_has_fld_point(pcb, seg)
                           : in_key(pcb, cur_key, seg);
      }
      if (!key && seq != 0) {
        hide(pcb, e);
        continue;
      }
      // A key field gets the input bit even if its own attributes lack it, since the user must be
      // able to type the key.
      upd_chr(pcb, it, key ? attr | kAttrIn : (in ? attr : 0), cns_seg(pcb, it));
      e->dspl_mode = 0;
    } else {
      // Entry levels hide nothing here. Phase 7 protects just the constrained fields; the
      // remaining phases protect every item.
      upd_chr(pcb, it, in ? attr : 0, phase == kPhaseChange ? cns_seg(pcb, it) : true);
      e->dspl_mode = shown_mode(it);
    }
    open(e);
  }
}

// A full mask lets all attribute bits of the item's characteristics through when upd_scr applies
// them, cursor start included.
void reset_itm_sig(PCB *pcb, const u8 *cimg) {
  const img_items r = items_of(cimg);
  for (u32 n = r.first; r.first != 0 && n <= r.last; ++n) {
    if (itm_state *e = im_state(pcb, n)) e->mask = ~0u;
  }
}

void dspl_itm(PCB *pcb, const u8 *cimg) {
  const img_items r = items_of(cimg);
  reg *w = im_window(pcb);
  for (u32 n = r.last; r.first != 0 && n >= r.first; --n) {
    itm_state *e = im_state(pcb, n);
    u8 *it = e != nullptr ? e->itm.get() : nullptr;
    if (it == nullptr || e->dspl_sig == 0) continue;
    auto *i = reinterpret_cast<itm *>(it);
    i->needs_cnv = 1;
    i->cnv.dspl_src = e->dspl_mode;
    u32 attr = 0, mask = 0;
    // Without the display class the item is hidden in the window and its conversion is switched
    // off.
    if (!secr_ok(pcb, it, im_itm::kDsplSecr)) {
      i->needs_cnv = 0;
      attr = mask = kAttrHide;
    }
    if (w != nullptr && !wm_upd_itm(w, i, attr, mask, 0)) sys_err(kModule, __LINE__, "dspl_itm() - wm_upd_itm failed");
    u8 *v = im_field_value(it);
    const u8 *from = nullptr;
    // The value is replaced after the window call, over the internal length. Mode 2 takes the
    // constant, mode 1 the saved value, and mode 0 leaves from null so nothing is copied.
    if (e->dspl_mode == 2) from = static_cast<const u8 *>(i->cnv.cnst_addr.get());
    if (e->dspl_mode == 1) from = im_saved_value(it);
    if (v != nullptr && from != nullptr) std::memmove(v, from, i->cnv.int_len);
  }
}

void upd_scr(PCB *pcb, reg *w, bool redisplay) {
  const auto *cimg = static_cast<const u8 *>(pcb->cur_image.get());
  if (cimg == nullptr || w == nullptr) return;
  w->txt_rows = static_cast<i32>(get_i(cimg, cimg_rec::kRows));
  w->txt_cols = static_cast<i32>(get_i(cimg, cimg_rec::kWidth));
  auto *items = static_cast<arb *>(from_off(get_i(cimg, cimg_rec::kItmArb)));
  auto *chrs = static_cast<arb *>(from_off(get_i(cimg, cimg_rec::kChrArb)));
  if (redisplay) {
    wm_upd_reg(w, items, nullptr);
  } else {
    wm_write_reg(w, static_cast<const char *>(from_off(get_i(cimg, cimg_rec::kBuf))), items, chrs);
  }
  const img_items r = items_of(cimg);
  // Without numbered items the cursor comes from the interpreter's item list: the first entry with
  // the run-cursor bit wins, and the slots are not consulted.
  if (r.first == 0) {
    for (auto *d = static_cast<def_itm *>(ii_itm_list(pcb)->first.get()); d != nullptr;
         d = static_cast<def_itm *>(d->link.next.get())) {
      if (get_u32le(d->itm + citm_rec::kAttr) & kAttrRunCursor) {
        set_curs_pos(kCursItem, ut_point{row_of(d->itm), col_of(d->itm)}, pcb);
        break;
      }
    }
    return;
  }
  u8 request = kCursDefault;
  ut_point at{-1, 1};
  const u16 region = w->reg_no;
  // Walking from last to first lets the earliest item in image order overwrite the cursor position
  // found for later ones.
  for (u32 n = r.last; n >= r.first; --n) {
    itm_state *e = im_state(pcb, n);
    const u8 *it = e != nullptr ? e->itm.get() : nullptr;
    if (it == nullptr) continue;
    const bool ok = each_chr(pcb, it, [&](u8 *rec) {
      chr one;
      // The window works on a copy, so the stored characteristic stays as prep_chr left it. reg_no
      // is put back before each call and after the loop, so no call's change to it carries over.
      std::memcpy(&one, rec, sizeof one);
      w->reg_no = region;
      wm_upd_chr(w, &one, e->mask);
      if ((one.attr & e->mask & kAttrCursorStart) == kAttrCursorStart) {
        request = kCursItem;
        at = ut_point{row_of(it), col_of(it)};
      }
    });
    if (!ok) checkstat(pcb->module.get()->sub[kEmCchr].get()->status, "can't find cchr", kModule, __LINE__);
  }
  w->reg_no = region;
  // A cursor already requested takes precedence, such as the field in error that strong_edit
  // chose.
  if (pcb_show(pcb)->curs_mode != kCursNone) return;
  // The image's cursor slot: ENTRY LEVEL in a menu or in phase 1 (levels
  // above the last slot have none), 0 in key entry, the change slot in
  // phase 7.
  const u8 phase = im_phase(pcb), level = im_entry_level(pcb);
  int slot = -1;
  if (pcb->inv.type == kTypeMenu || phase == kPhaseAdd) {
    // Level 9 must not get through, because slot 9 belongs to phase 7.
    if (level <= kLastLevelSlot) slot = level;
  } else if (phase == kPhaseKey) {
    slot = 0;
  } else if (phase == kPhaseChange) {
    slot = kChangeSlot;
  }
  if (slot >= 0) {
    // Each slot is 8 bytes, row then column: slot 9 has its row at offset 72 and its column at 76.
    const u8 *s = cimg + kCimgSlots + 8 * static_cast<u32>(slot);
    const i32 srow = static_cast<i32>(get_u32le(s)), scol = static_cast<i32>(get_u32le(s + 4));
    // A slot the design left blank (its text field holds blanks) names no
    // cell of the image: like an uncoded one, it is no slot.
    const bool inside = srow >= 1 && scol >= 1 && srow <= w->txt_rows && scol <= w->txt_cols;
    if (srow != kNoSlot && scol != kNoSlot && inside) {
      request = kCursItem;
      at = ut_point{srow, scol};
    }
  }
  set_curs_pos(request, at, pcb);
}

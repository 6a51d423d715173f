// The checks of an image the user leaves: the key check after every show
// and the field checks of the enterable fields with their messages, the
// error highlight and the cursor on the first field in error.
#include <algorithm>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "fms/la.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_img.h"
#include "process/pc_int.h"
#include "proctypes/im.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_types.h"
#include "types/delem.h"
#include "wm/wm_keys.h"

using namespace velt;

namespace {

constexpr const char *kModule = "FP";
constexpr const char *kBadSwitch = "fp, edit_alp entered default in switch";
constexpr u8 kFrmKeyEntry = 14;
constexpr u8 kPhaseAdd = 1;
constexpr u8 kPhaseDelete = 2;
constexpr u8 kPhaseKey = 6;
constexpr u16 kNoOption = 0xFFFF;
constexpr u16 kEpCheck = 82;
// Only the first 60 positions of a field are compared with its mask; the rest of a longer value is
// not.
constexpr u32 kMaskMax = 60;
constexpr u32 kTfFalse = 2;

bool has_code(const u8 *rec, u32 at) { return get_u16le(rec + at) != kNoPage; }

// The child of option n on the image: its record, or null.
const u8 *child_of(PCB *pcb, const u8 *cimg, u16 n) {
  // The record is found by image sequence and option number. The option is stored in one byte,
  // which suffices because verify_opt sends only values below 0x100 here.
  arb *cchld = pcb->module.get()->sub[kEmCchld].get();
  if (cchld == nullptr) return nullptr;
  u8 proto[cchld_rec::kLen] = {};
  std::memcpy(proto + cchld_rec::kImgSeq, cimg + cimg_rec::kSeq, 4);
  proto[cchld_rec::kImgChld] = static_cast<u8>(n);
  return pc_read_at(cchld, 2, proto);
}

bool option_ok(PCB *pcb, const u8 *cimg, u16 n) {
  const auto *frm = static_cast<const u8 *>(pcb->cur_frame.get());
  // With code at one of these entry points of the image or frame, the option is accepted even if
  // no child is defined for it.
  if (has_code(cimg, cimg_rec::kEp) || has_code(cimg, cimg_rec::kEp + 8) || has_code(cimg, cimg_rec::kEp + 12) ||
      (frm != nullptr && has_code(frm, cfrm_rec::kEp + 12)))
    return true;
  const u8 *c = child_of(pcb, cimg, n);
  if (c == nullptr) return false;
  // A child above the entry level is refused, except at level 0 outside key entry. A child of mode
  // 3 is refused at level 2, accepted at level 0 in phase 1 and refused at level 0 in phase 6.
  if (c[cchld_rec::kMode] > im_entry_level(pcb)) return im_entry_level(pcb) == 0 && im_phase(pcb) != kPhaseKey;
  return true;
}

// A mode key: refused with 300590 when the process or its file cannot take
// it, silently without a primary file.
bool mode_ok(PCB *pcb, const FDB *pcf, u8 allowed, bool keyed_only) {
  if (pcf == nullptr) return false;
  const bool single = ip_single_rec_point != nullptr && ip_single_rec_point(pcb);
  if (allowed != 0 && pcf->fi_class != 0 && !single && (!keyed_only || pcf->org == kOrgKeyed)) return true;
  im_add_msg(pcb, kMsgModeRefused);
  return false;
}

// Decides on keys that depend on the primary file, the phase or the scroll state. verify_opt has
// already turned menus away, so only the other process types get here.
bool other_key_ok(PCB *pcb, u16 key) {
  const FDB *pcf = im_pcf_fdb(pcb);
  const em *m = pcb->module.get();
  const u8 phase = im_phase(pcb);
  const bool single = ip_single_rec_point != nullptr && ip_single_rec_point(pcb);
  const auto *frm = static_cast<const u8 *>(pcb->cur_frame.get());
  switch (key) {
    case kKeySelect:
      return pcf != nullptr;
    case kKeyNextRecord: {
      // A key-entry frame allows the key in any phase; other frames refuse it in phases 1 and 6.
      const bool ok =
          pcf != nullptr && !single &&
          ((frm != nullptr && frm[cfrm_rec::kType] == kFrmKeyEntry) || (phase != kPhaseAdd && phase != kPhaseKey));
      // Refused in key entry (an empty file offers nothing else): the
      // message line says why.
      if (!ok && pcf != nullptr && !single && phase == kPhaseKey)
        im_add_keys_msg(pcb, kMsgNextNeedsRecord, kKeyNextRecord);
      return ok;
    }
    case kKeyAddMode:
      return mode_ok(pcb, pcf, m->add_ok, false);
    case kKeyDeleteMode:
      return mode_ok(pcb, pcf, m->del_ok, true);
    case kKeyChangeMode:
      return mode_ok(pcb, pcf, m->chg_ok, false);
    case kKeyInquireMode:
      // Tested here because mode_ok refuses silently without a file, while this key is to give the
      // message. The module has no flag of its own for inquiry, hence the constant 1 below.
      if (pcf == nullptr) {
        im_add_msg(pcb, kMsgModeRefused);
        return false;
      }
      return mode_ok(pcb, pcf, 1, false);
    case kKeySetAttribs:
      return true;
    case kKeyAckDel:
      return phase == kPhaseDelete;
    default:
      return key >= kKeyScrollFirst && key <= kKeyScrollDown && pcb_scroll(pcb) != nullptr && phase != kPhaseAdd;
  }
}

// ---- The alpha check ----

// Where each character class first and last occurs (1-based, 0 none).
struct classes {
  // Positions count from 1 so that the zero fill can mean the class does not occur.
  u32 first[256] = {};
  u32 last[256] = {};
  bool has(u8 c) const { return first[c] != 0; }
};

bool letter(u8 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(u8 c) { return c >= '0' && c <= '9'; }

// Mask position check: 1 match, 0 mismatch.
bool mask_match(char m, u8 c, const u8 *saved, u32 i) {
  switch (m) {
    case ' ':
    case '!':
      return true;
    case '#':
      return digit(c);
    case '&':
      return letter(c) || digit(c) || (c >= 0xC0 && c <= 0xDD) || (c >= 0xE0 && c <= 0xFD);
    case '@':
      return letter(c) || (c >= 0xCD && c <= 0xDD) || (c >= 0xE0 && c <= 0xFD);
    // A fixed position must equal the saved value; without a saved value there is nothing to
    // compare and any character passes.
    case '*':
      return saved == nullptr || saved[i] == c;
    default:
      sys_err(kModule, __LINE__, "%s", kBadSwitch);
      return false;
  }
}

bool blanks_from(const u8 *v, u32 from, u32 len) {
  for (u32 i = from; i < len; ++i)
    if (v[i] != ' ') return false;
  return true;
}

u8 *value_of(u8 *citm) { return im_field_value(citm); }
u8 *saved_of(u8 *citm) { return im_saved_value(citm); }
u16 len_of(const u8 *citm) { return reinterpret_cast<const itm *>(citm)->cnv.int_len; }

// The field holds its empty value over its length (alpha without one:
// blanks; numeric without one: zeros).
bool empty(u8 *citm) {
  // A field without a value address is not reported as empty, so it does not raise the required
  // message.
  const u8 *v = value_of(citm);
  const u16 n = len_of(citm);
  if (v == nullptr) return false;
  const auto *e = static_cast<const u8 *>(reinterpret_cast<itm *>(citm)->cnv.cnst_addr.get());
  // A defined empty value replaces the default test entirely: a numeric field whose constant is 5
  // is empty at 5, not at 0.
  if (e != nullptr) return std::memcmp(v, e, n) == 0;
  const bool num = IS_ELEM_NUM(static_cast<cnv_type>(citm[citm_rec::kElemType]));
  for (u16 i = 0; i < n; ++i) {
    if (num ? v[i] != 0 : v[i] != ' ') return false;
  }
  return true;
}

// One enterable field: required and empty, its check code false, or the
// alpha check failed adds the message and answers false.
// A token field that stores the token's number holds the blank token for
// a text typed that names none of its group: that text is refused, not
// stored blank.
bool no_token_typed(reg *w, u8 *it) {
  const auto *i = reinterpret_cast<const itm *>(it);
  const cnv_blk &b = i->cnv;
  if (w == nullptr || !IS_ELEM_ALP(b.cnv_type) || b.sec.alp.token_grp == 0 || b.sec.alp.token_text != 0 ||
      b.token_as_text != 0)
    return false;
  const u8 *v = value_of(it);
  const u32 len = len_of(it);
  // The blank token is 0xFF in every byte, so a single different byte means a token was
  // recognised.
  if (v == nullptr || len == 0 || std::any_of(v, v + len, [](u8 c) { return c != 0xFF; })) return false;
  std::string typed;
  // The stored value is the same for a blank field and an unknown text, so the window's text has
  // to tell them apart. Spaces alone count as blank.
  return wm_itm_text(w, i, &typed) != 0 && typed.find_first_not_of(' ') != std::string::npos;
}

// The order matters. The token test comes first because it alone looks at the typed text;
// emptiness is settled next, so an optional field left empty skips its check code and the alpha
// check. Only one of these failures is reported per field, but edit_alp may add several messages.
bool item_passes(PCB *pcb, reg *w, u8 *it) {
  const auto type = static_cast<cnv_type>(it[citm_rec::kElemType]);
  if (no_token_typed(w, it)) {
    im_add_msg(pcb, kMsgCheckFalse);
    return false;
  }
  // Zero in a numeric field is a valid entry unless the item says that zero means empty.
  if ((!IS_ELEM_NUM(type) || it[im_itm::kZeroEmpty] != 0) && empty(it)) {
    if (it[im_itm::kOptional] != 0) return true;
    im_add_msg(pcb, kMsgRequired);
    return false;
  }
  const inst_addr entry{get_u16le(it + citm_rec::kCnstEp), get_u16le(it + citm_rec::kCnstEp + 2)};
  ii_call call{};
  // The answer is in bits 8 and 9 of tf: 0x0200 gives 2, which is false and refuses the field.
  if (entry.page != kNoPage && II_EXEC_MISC(pcb, kEpCheck, &call, entry) && ((call.tf >> 8) & 3) == kTfFalse) {
    im_add_msg(pcb, kMsgCheckFalse);
    return false;
  }
  return !IS_ELEM_ALP(type) || edit_alp(pcb, it);
}

}  // namespace

// Tells whether the option or key the user left the image with can be taken. Values below 0x100
// are options of the image, larger ones are keys; the keys listed here are accepted in every phase
// and process type.
bool verify_opt(PCB *pcb, const u8 *cimg) {
  const u16 key = im_option(pcb);
  if (key == kNoOption) return false;
  if (key < 0x100) return option_ok(pcb, cimg, key);
  switch (key) {
    case kKeyScan:
    case kKeyPrevImage:
    case kKeyDirect1:
    case kKeyDirect2:
    case kKeyEnd:
    case kKeyHelpItem:
    case kKeyPrint:
    case kKeyCancel:
    case kKeyShowMsg:
    case kKeyHelpOpt:
    case kKeyEnter:
      return true;
    default:
      break;
  }
  if (pcb->inv.type == kTypeMenu) return false;
  return other_key_ok(pcb, key);
}

// Applies the blank rule, the character rule and the mask in turn. ok remembers an earlier failure
// so that the later checks still run and add their messages. A failed mask can also change the
// field's value.
bool edit_alp(PCB *pcb, u8 *citm) {
  u8 *v = value_of(citm);
  const u32 len = len_of(citm);
  if (v == nullptr) return true;
  classes cl;
  for (u32 i = 0; i < len; ++i) {
    // Characters are judged by their class from the common table. Classes 1, 1, 3 give first[1] =
    // 1, last[1] = 2 and first[3] = 3.
    const u8 c = com->char_class[v[i]];
    if (cl.first[c] == 0) cl.first[c] = i + 1;
    cl.last[c] = i + 1;
  }
  const u8 blank_rule = citm[im_itm::kBlankRule];
  bool ok = true;
  if (cl.has(1)) {
    switch (blank_rule) {
      case 0:
        im_add_msg(pcb, kMsgRequired);
        ok = false;
        break;
      case 1:
        // Refused when the first blank stands before the first character of one of the classes 2
        // to 5. With classes 1, 1, 3 position 1 is below 3, so the message is added, once only
        // because the loop stops there.
        for (u8 c = 2; c <= 5; ++c) {
          if (cl.has(c) && cl.first[1] < cl.first[c]) {
            im_add_msg(pcb, kMsgLeadBlank);
            ok = false;
            break;
          }
        }
        break;
      case 2:
        break;
      default:
        sys_err(kModule, __LINE__, "%s", kBadSwitch);
        break;
    }
  }
  const bool class5_ok = (citm[im_itm::kAlpFlags] & im_itm::kClass5Ok) != 0;
  const u8 rule = citm[im_itm::kChrRule];
  u32 msg = 0;
  switch (rule) {
    case 0:
    case 3:
      break;
    case 1:
    case 4:
      // The class 5 flag has no effect under this rule; it is consulted only for rules 2, 5 and 6.
      if (cl.has(2) || cl.has(4) || cl.has(5)) msg = kMsgDigitsOnly;
      break;
    case 2:
    case 6:
      // One message per rule: a refused class 5 character hides the class 4 message.
      if (cl.has(5) && !class5_ok)
        msg = kMsgClass5;
      else if (cl.has(4))
        msg = kMsgClass4;
      break;
    case 5:
      if (cl.has(5) && !class5_ok)
        msg = kMsgClass5;
      else if (cl.has(3) || cl.has(4))
        msg = kMsgNoDigits;
      break;
    default:
      sys_err(kModule, __LINE__, "%s", kBadSwitch);
      break;
  }
  if (msg != 0) {
    im_add_msg(pcb, msg);
    ok = false;
  }
  // Every failing rule adds its message; the mask is compared all the same.
  const char *mask = reinterpret_cast<const char *>(citm + citm_rec::kMsk);
  const u8 *saved = saved_of(citm);
  const u32 n = std::min(len, kMaskMax);
  bool match = true;
  for (u32 i = 0; i < n && match; ++i) {
    if (mask_match(mask[i], v[i], saved, i)) continue;
    // Under blank rule 1 a short entry may end before its mask does: "12 " against "###" differs
    // at the third position, but only blanks follow. ok is returned rather than true because a
    // character rule may already have failed.
    if (blank_rule == 1 && blanks_from(v, i, len)) return ok;
    // Blank rule 2 lets a blank stand at any position, with more characters after it.
    if (blank_rule == 2 && v[i] == ' ') continue;
    match = false;
  }
  if (match) return ok;
  im_add_msg(pcb, kMsgMask);
  // Trailing blanks of the mask are cut: "##*" followed by 57 blanks gives an end of 3.
  u32 end = kMaskMax;
  while (end > 0 && mask[end - 1] == ' ') --end;
  for (u32 i = 0; i < std::min(end, len); ++i) {
    // Fixed positions get their saved characters back, so the field shown again holds them as they
    // were. The other positions keep what the user typed.
    if (mask[i] == '*' && saved != nullptr) v[i] = saved[i];
  }
  return false;
}

// Checks the fields without stopping at the first failure, so all those in error are highlighted
// and have their messages when the image is shown again.
bool strong_edit(PCB *pcb) {
  const auto *cimg = static_cast<const u8 *>(pcb->cur_image.get());
  if (cimg == nullptr) return true;
  const u16 first = get_u16le(cimg + cimg_rec::kFirstItm), last = get_u16le(cimg + cimg_rec::kLastItm);
  const u8 level = im_entry_level(pcb);
  reg *w = im_window(pcb);
  u8 *target = nullptr;
  for (u32 n = last; first != 0 && n >= first; --n) {
    itm_state *e = im_state(pcb, n);
    u8 *it = e != nullptr ? e->itm.get() : nullptr;
    // Items above the entry level, and those prep_chr left without input, are passed over: the
    // user could not have corrected them.
    if (it == nullptr || it[im_itm::kSeq] > level || e->input == 0) continue;
    auto *i = reinterpret_cast<itm *>(it);
    if (item_passes(pcb, w, it)) {
      i->needs_cnv = 0;
      // Value 0 under the mask kAttrError removes just the highlight left by an earlier check.
      if (w != nullptr) wm_upd_itm(w, i, 0, kAttrError, 0);
      continue;
    }
    if (w != nullptr) wm_upd_itm(w, i, kAttrError, kAttrError, 0);
    i->needs_cnv = 1;
    // The walk goes from last to first, so the final assignment is the first failing field in
    // image order.
    target = it;
  }
  if (target == nullptr) return true;
  // This request stays in force because upd_scr leaves a cursor that is already set.
  set_curs_pos(kCursItem,
               ut_point{static_cast<i32>(get_u32le(target + citm_rec::kRow)),
                        static_cast<i32>(get_u32le(target + citm_rec::kCol))},
               pcb);
  return false;
}

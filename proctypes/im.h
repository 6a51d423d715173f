// The image routines of the interactive processes: the key check and the
// field checks of an image the user leaves, the message rotation between
// shows, and the preparation, display and cursor of an image's items in
// its window.
//
// Every routine works on the PCB's screen state (process/pc_pcb_scr.h):
// the item-state table (one entry per compiled item, by the item's number),
// the show block with its cursor request, the message lists (msg_lists[0]
// the current, [1] the previous, [2] and [3] the show lists, [4] the
// display list) and the window of the image shown, which the frame
// processor gives (fp_get_reg_point).
#pragma once

#include <string>

#include "core/base.h"
#include "core/ref32.h"
#include "fms/fm.h"
#include "process/pc_pcb_scr.h"
#include "process/pc_rec.h"
#include "runtime/pi_pcb.h"
#include "types/cnv.h"
#include "types/num.h"
#include "wm/wm.h"

namespace velt {

// ---- The item fields these routines read beyond pc_rec.h's names ----

namespace im_itm {
// The alpha section's blank rule (0 no blanks, 1 no blank before the first
// character of another class, 2 blanks allowed) and the item's character
// rule (0 to 6).
inline constexpr u32 kBlankRule = citm_rec::kCnv + offsetof(cnv_blk, sec.alp.alp_opt);
inline constexpr u32 kChrRule = citm_rec::kTok + 1;
// The alpha flag byte whose bit 0x80 lets class-5 characters in.
inline constexpr u32 kAlpFlags = citm_rec::kCnv + offsetof(cnv_blk, sec.alp.rsv_100);
inline constexpr u8 kClass5Ok = 0x80;
// A numeric item's zero-is-empty byte.
inline constexpr u32 kZeroEmpty = citm_rec::kCnv + offsetof(cnv_blk, sec) + offsetof(cv_num_sec, blank_zero);
// The force-display flag: the window manager converts the value again.
inline constexpr u32 kForce = offsetof(itm, needs_cnv);
// Entry sequence, optional flag (0: required), duplicate, display option,
// redisplay after change.
inline constexpr u32 kSeq = citm_rec::kMode;
inline constexpr u32 kOptional = citm_rec::kFlagF9;
inline constexpr u32 kDup = citm_rec::kFlagFa;
inline constexpr u32 kDsplOpt = citm_rec::kCkind;
inline constexpr u32 kRedspl = citm_rec::kFlagFc;
// The security classes: update (input) and display; -1 none.
inline constexpr u32 kUpdSecr = citm_rec::kSecr;
inline constexpr u32 kDsplSecr = citm_rec::kSecr + 4;
// The protection exemption flag.
inline constexpr u32 kExempt = citm_rec::kOpt139;
}  // namespace im_itm

// The key-entry frame's class.
inline constexpr u8 kFrmClassKeyEntry = 14;

// Attribute bits of items and characteristics the routines set.
inline constexpr u32 kAttrIn = 0x01;
inline constexpr u32 kAttrInputCell = 0x03;
inline constexpr u32 kAttrRunCursor = 0x04;
inline constexpr u32 kAttrCursorStart = 0x0c;
inline constexpr u32 kAttrHide = 0x10;
inline constexpr u32 kAttrError = 0x200;

// Image cursor slots: ten {i32 row, i32 column} from 0x40 of the CIMG
// record; 0x7fff none.
inline constexpr u32 kCimgSlots = 0x40;
inline constexpr u32 kCimgSlotCnt = 10;
inline constexpr i32 kNoSlot = 0x7fff;
// The image's surface flag ('1': the first surface) and skip flag.
inline constexpr u32 kCimgSurface = cimg_rec::kOptC6;
inline constexpr u32 kCimgSkip = cimg_rec::kFlagC7;

// The cursor requests of set_curs_pos beyond pc_pcb_scr.h's.
inline constexpr u8 kCursDefault = 7;

// Messages of the checks.
inline constexpr u32 kMsgCheckFalse = 300000;
inline constexpr u32 kMsgClass5 = 300010;
inline constexpr u32 kMsgLeadBlank = 300020;
inline constexpr u32 kMsgClass4 = 300030;
inline constexpr u32 kMsgNoDigits = 300040;
inline constexpr u32 kMsgDigitsOnly = 300050;
inline constexpr u32 kMsgRequired = 300070;
inline constexpr u32 kMsgMask = 300080;
inline constexpr u32 kMsgModeRefused = 300590;
// NEXT RECORD in key entry, where no record is shown to read on from.
inline constexpr u32 kMsgNextNeedsRecord = 309170;

// The window of an image-table entry: the holder itself for menus and
// key-entry frames, else the first word of the record it names.
reg *im_ent_window(PCB *pcb, const img_ent *e);

// ---- Points of later subsystems. Unset, each gives what is said. ----

// The input process works on one record without key entry. Unset: clear.
inline bool (*ip_single_rec_point)(PCB *pcb) = nullptr;
// The input process's window of a frame's image: the window description,
// the entry's previous holder, the frame and image ordinals; the holder of
// the window (a record whose first word is it), or null when none was
// attached. Unset: none.
inline void *(*ip_attach_point)(PCB *pcb, wnd *d, void *prev, u32 frame, u32 image) = nullptr;
// The modification log printed at END. Unset: nothing.
inline void (*ip_mod_end_point)(PCB *pcb) = nullptr;
// The display (mode 1) and validating (mode 0) lookups: true when they
// changed data. Unset: no change.
inline bool (*fp_dlu_exec_point)(PCB *pcb, u8 mode) = nullptr;
// The image key services (SELECT KEY, SET ATTRIBS, HELP ON ITEM, HELP ON
// OPT, SCAN, DIRECT PROC1, DIRECT PROC2): a frame result, or 0 to show the
// image again. Unset: 0.
inline i32 (*fp_key_svc_point)(PCB *pcb, u16 key) = nullptr;
// The active dynakey holds the primary file's field. Unset: it does not.
inline bool (*pi_dyna_has_fld_point)(PCB *pcb, u16 fld) = nullptr;

// ---- Shared by the routines ----

// The PDF fields they read and write.
u16 im_option(PCB *pcb);
void im_set_option(PCB *pcb, u16 key);
u8 im_entry_level(PCB *pcb);
u8 im_phase(PCB *pcb);
u8 im_op_phase(PCB *pcb);
// The primary file's descriptor (its CFI record), or null without one.
const FDB *im_pcf_fdb(PCB *pcb);
// The item-state entry of the item ordinal n (from 1), or null.
itm_state *im_state(PCB *pcb, u32 n);
// The window of the image shown (its region the image's), or null.
reg *im_window(PCB *pcb);
// The item's field value and saved value (null: none).
u8 *im_field_value(u8 *citm);
u8 *im_saved_value(u8 *citm);
// Adds message number to the current list.
void im_add_msg(PCB *pcb, u32 number);
// The keys the keymap in use binds to a logical key ("F1 Alt-2"), "" for
// none.
std::string im_keys_text(u16 key);
// A message that names a logical key: its parameter ~1 is the keys the
// keymap in use binds to the key ("F1 Alt-2").
void im_add_keys_msg(PCB *pcb, u32 number, u16 key);

}  // namespace velt

// ---- Field entry checks ----

// The key in OPTION may be acted on: true; false when it must be refused.
bool verify_opt(PCB *pcb, const u8 *cimg);
// Every enterable field of the current image up to ENTRY LEVEL passed.
bool strong_edit(PCB *pcb);
// The alpha field passes its blank rule, character rule and edit mask.
bool edit_alp(PCB *pcb, u8 *citm);

// ---- Message rotation ----

// The current list holds a message to show: an error, or one the previous
// list (null: none) does not hold. *cls the class of the last examined.
bool chk_msg(arb *cur, arb *prev, u16 *cls);
// chk_msg, then the previous list emptied and the two slots swapped.
bool new_msg(ref32<arb> *cur, ref32<arb> *prev, u16 *cls);

// ---- Display and cursor ----

void prep_itm(PCB *pcb, const u8 *cimg);
bool cns_seg(PCB *pcb, const u8 *citm);
void upd_chr(PCB *pcb, u8 *citm, u32 bits, bool protect);
void prep_chr(PCB *pcb, u8 *citm, u32 bits, bool protect, bool allow);
void upd_scr(PCB *pcb, reg *w, bool redisplay);
void reset_itm_sig(PCB *pcb, const u8 *cimg);
void dspl_itm(PCB *pcb, const u8 *cimg);
void set_curs_pos(u8 request, ut_point pos, PCB *pcb);
bool curs_to_itm_pos(PCB *pcb, velt::img_ent *e);
void show_scr(PCB *pcb, velt::img_ent *e, u8 wait, arb *caller);

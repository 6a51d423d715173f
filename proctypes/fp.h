// The frame processor: runs a process's chain of frames (event points 21
// and 25, the images through image execution or the output image routine,
// the automatic children, the primary-file write at the chain's end), the
// child invocation with its event points 61 and 62, and the start-up that
// prepares the runtime's own service processes (ENTRY, HELP and HELPOPT,
// their invocations, the terminal emulator's hooks, the dynamic-key
// switch).
#pragma once

#include "core/base.h"
#include "core/invoc.h"
#include "fms/fm.h"
#include "process/pc_pcb_scr.h"
#include "proctypes/im_exec.h"
#include "runtime/pi_pcb.h"

namespace velt {

// ---- Frame results ----
inline constexpr i32 kFrPrev = 5;       // backed out
inline constexpr i32 kFrAgain = 21;     // run the image step again
inline constexpr i32 kFrNext = 22;      // the frame is finished
inline constexpr i32 kFrFileErr = 32;   // a primary-file access failed
inline constexpr i32 kFrNotShown = 35;  // no image shown

// ---- Compiled frame (CFRM) fields the frame processor reads ----
namespace cfrm {
inline constexpr u32 kClass = 0x00;      // u8 frame class; 14 the key-entry frame of an inquiry
inline constexpr u32 kSeq = 0x08;        // u32 ordinal, from 1
inline constexpr u32 kImgMode = 0x0c;    // u8 image-sequencing mode
inline constexpr u32 kInput = 0x0d;      // u8 1: the frame waits for the user
inline constexpr u32 kWnd = 0x10;        // 36 the frame window's description (wm's wnd)
inline constexpr u32 kScroll = 0x2c;     // u8 scroll kind of the window, 0 not scrolling
inline constexpr u32 kBorder = 0x2d;     // 3 u8 frame, top rule, bottom rule
inline constexpr u32 kSkip = 0x35;       // u8 1: skipped while OPERATIONAL PHASE is 2
inline constexpr u32 kNext = 0x38;       // u32 next ordinal of the chain, 0 at its end
inline constexpr u32 kFirstImg = 0x64;   // u16, 0 no image
inline constexpr u32 kLastImg = 0x66;    // u16
inline constexpr u32 kFirstChld = 0x68;  // u16, 0 no automatic child
inline constexpr u32 kLastChld = 0x6a;   // u16
inline constexpr u32 kEp = 0x6c;         // five instruction addresses, event points 21 to 25
inline constexpr u8 kClassKeyEntry = 14;
}  // namespace cfrm

// ---- Points of the process types built later. Unset, each does what is
// said. ----

// Start-of-frame hooks: menu, input, output and inquiry. Unset: nothing.
inline void (*mp_sof_point)(PCB *pcb, frm_ent *e) = nullptr;
inline void (*ip_sof_point)(PCB *pcb, frm_ent *e) = nullptr;
inline void (*op_sof_point)(PCB *pcb, frm_ent *e) = nullptr;
// End-of-frame hooks: input, output and inquiry. Unset: nothing.
inline void (*ip_eof_point)(PCB *pcb, frm_ent *e) = nullptr;
inline void (*op_eof_point)(PCB *pcb, frm_ent *e) = nullptr;
// An input frame without the input flag backed out of. Unset: nothing.
inline void (*ip_clr_frm_point)(PCB *pcb, u8 *frm) = nullptr;
// The output image routine of report frames. Unset: a system error, and
// the process ends with 4.
inline i32 (*op_img_exec_point)(PCB *pcb) = nullptr;
// Around a child of an input process: before it (false refuses it; unset:
// true) and after it (unset: nothing); after a child of a batch process
// (unset: nothing).
inline bool (*ip_pre_invoc_point)(PCB *pcb, u8 *child) = nullptr;
inline void (*ip_post_invoc_point)(PCB *pcb, u8 *child) = nullptr;
inline void (*ap_post_invoc_point)(PCB *pcb, u8 *child) = nullptr;
// The line of the input process's scroll block, its current record's
// image. Unset: 0, the window's first line.
inline u16 (*ip_first_line_point)(PCB *pcb) = nullptr;

// The size of the frame table an output process replaced with a larger
// one. Unset: the module's frame count.
inline u32 (*fp_frame_count_point)(PCB *pcb) = nullptr;

// The image routine of interactive frames: exec_img (tests replace it).
inline i32 (*fp_img_fn)(PCB *pcb) = exec_img;

// ---- Start-up state (fp_init) ----

// The dynamic-key switch: VELT_DISABLE_DYNAKEYS was set.
inline bool fp_no_dynakeys = false;
// The runtime application's service invocations and the terminal
// emulator's hooks, built once.
struct fp_invocs {
  invoc entry;    // SET ENTRY ATTRIBUTES
  invoc select;   // SELECT ACCESS PATH
  invoc help;     // HELP
  invoc helpopt;  // HELP OPTION
  invoc scan;     // SCAN, or VELT_SCAN_PROC
  invoc soi;      // the start-of-image hook
  invoc after;    // the after-child hook
  char hook_db[3];
};
// In the engine region (the runtime keeps references to invocations);
// null before fp_init.
inline fp_invocs *fp_inv = nullptr;
// The access blocks of ENTRY, HELP and HELPOPT; null when the file could
// not be created (every user checks).
inline arb *fp_entry_arb = nullptr;
inline arb *fp_help_arb = nullptr;
inline arb *fp_helpopt_arb = nullptr;

// Record lengths of the three files.
using ::kEntryLen;
inline constexpr u16 kHelpLen = 1424;
inline constexpr u16 kHelpOptLen = 35;
// HELPOPT: option number (the key), application, process type and name.
namespace helpopt_rec {
inline constexpr u32 kOpt = 0, kAp = 1, kType = 4, kName = 5;
}  // namespace helpopt_rec
// ENTRY's layouts (entry_rec) are the file manager's, beside the file
// (fms/fms.h): the query room's scan reads them too.
// HELP: the item's description.
namespace help_rec {
inline constexpr u32 kFour = 0, kAp = 1, kFF = 4, kField = 5, kBlanks = 35, kEntryLevel = 1299, kOpt1300 = 1300,
                     kDup = 1301, kKind = 1302, kDsplAfter = 1303, kAttr4 = 1304, kOpt1306 = 1306, kOpt1308 = 1308,
                     kOpt1309 = 1309, kVer = 1310, kNumSet = 1312, kMaskOpt = 1316, kDateOpt = 1317, kMask = 1318,
                     kLkp = 1378, kLkpAp = 1379, kLkpFile = 1382, kLkpBlanks = 1390, kLkpExact = 1413, kLkpFail = 1414,
                     kRows = 1416, kCols = 1420;
// Within the blanks after the field's name: the lines of words that say
// what the field takes (blank when there is nothing to say).
inline constexpr u32 kWords1 = kBlanks, kWordsLen = 78, kWords = 3;
static_assert(kWords1 + kWords * kWordsLen <= kEntryLevel);
}  // namespace help_rec

// The design error's record for the run-time error display: the message
// class, the process's application, name and type, the text from 49.
inline constexpr u32 kDsgnErrClass = 0, kDsgnErrAp = 15, kDsgnErrName = 18;

// Fills the points the frame processor serves: the window of the current
// image for the interpreter, the FP_UPD_CHR row, the image key services,
// and the frame processor's initialiser among the start-up's.
void fp_register();
// The image key services as image execution's point, and the dynakey
// list's fields for the key-entry display.
void fp_svc_register();

}  // namespace velt

// ---- Frame processor ----

// Runs the frame of the ordinal and the chain after it: a frame result.
i32 fp_exec(PCB *pcb, u32 ordinal);
// True for the frames of an output process and the frames of an inquiry
// process other than its key-entry frame (class 14).
bool is_output_frame(const PCB *pcb, const u8 *frm);
// Selects the image of the current frame (the alternate image number's,
// else the first) and makes it the current image; null after the system
// error of a frame without images.
u8 *fp_get_cimg(PCB *pcb);
// The holder of the current image's window (a record whose first word is
// the window), null without a current frame or image. position: a
// scrolling frame's window is set to its first visible line first.
void *fp_get_reg(PCB *pcb, bool position);
// FP_UPD_CHR: attribute bits over a rectangle of the current window (five
// u32: bits, row, column, rows, columns).
bool fp_upd_chr(PCB *pcb, const u8 *args);

// ---- Child invocation ----

// Runs one child of the process: true when it ran or its event point left
// it out, false when it was refused.
bool invoc_chld(PCB *pcb, u8 *child);
// Runs the automatic children of the current frame: 22, 5, or the end
// status when a child was refused.
i32 invoc_auto_chld(PCB *pcb);
// True when the invocation ended with 37 and the parent goes on.
bool was_chld_corrupt(invoc *inv, PCB *pcb);
// A design error of the running process: shown with the message's text,
// then the process ends with 4.
[[noreturn]] void dsgn_err(PCB *pcb, u32 msg);

// ---- Start-up ----

void fp_init();
// The descriptors of HELP and HELPOPT (ENTRY's is the file manager's,
// INIT_ENTRY_FDB).
void INIT_HELP_ITM_FDB(FDB *fdb);
void INIT_HELP_OPT_FDB(FDB *fdb, KDB *kdb, SDB *sdb);

// ---- Image key services ----

// Fills a HELP record (help_rec) from the compiled item: its field, entry
// and display settings, mask and look-up; the other bytes stay as they
// are.
void bld_help_itm(PCB *pcb, u8 *rec, const u8 *citm);

// The input process's surroundings: the window cache (IP/WC) that keeps
// each process's frame and image windows between the passes of its loop,
// the display history (IP/DI) of which input process was shown over which,
// the current input context, the set-up and clean-up around every input
// process, its status line (mode, phase and keymap name) and the start and
// printing of its modification log.
#pragma once

#include <cstddef>

#include "core/base.h"
#include "core/invoc.h"
#include "core/ref32.h"
#include "fms/fm.h"
#include "process/pc_pcb_scr.h"
#include "wm/wm.h"

namespace velt {

// ---- The current input context ----

// Application id (blank: none), process name, recursion number and pool
// scope level of an input process; 40 bytes as the display history keeps
// them at its offset 4.
struct ip_ctx {
  char ap[3];
  char name[30];
  u8 rsv33;
  u16 recursion;
  u32 scope;
};
static_assert(sizeof(ip_ctx) == 40 && offsetof(ip_ctx, name) == 3 && offsetof(ip_ctx, recursion) == 34 &&
              offsetof(ip_ctx, scope) == 36);

// ---- IP/WC: one record per window of an input process, 52 bytes ----
//
//   0  4  the window; 0 while detached
//   4  4  family number              key segment 1 (field 2)
//   8  3  application id             segment 2 (field 3)
//  11 30  process name               segment 3 (field 4)
//  41  1  reserved
//  42  2  recursion number           segment 4 (field 5)
//  44  4  the process pool's scope level when the record was made
//  48  2  frame ordinal              segment 5 (field 7)
//  50  1  image ordinal, 0 a frame window   segment 6 (field 8)
//  51  1  scroll kind of the window description
struct ip_wcb {
  ref32<reg> wnd;
  u32 family;
  char ap[3];
  char name[30];
  u8 rsv41;
  u16 recursion;
  u32 scope;
  u16 frame;
  u8 image;
  u8 scroll;
};
static_assert(sizeof(ip_wcb) == 52);
static_assert(offsetof(ip_wcb, family) == 4 && offsetof(ip_wcb, ap) == 8 && offsetof(ip_wcb, name) == 11);
static_assert(offsetof(ip_wcb, recursion) == 42 && offsetof(ip_wcb, scope) == 44 && offsetof(ip_wcb, frame) == 48);
static_assert(offsetof(ip_wcb, image) == 50 && offsetof(ip_wcb, scroll) == 51);

// ---- IP/DI: one record per input process started as a child over the
// current input context, 88 bytes ----
//
//   0  4  family number                           segment 1 +
//   4 40  the process underneath (an ip_ctx):
//         4 application id 3                      segment 2 +
//         7 process name 30                       segment 3 +
//        38 recursion number 2                    segment 4 -
//        40 pool scope level 4
//  44  3  application id of the process shown over it   segment 5 +
//  47 30  its process name                        segment 6 +
//  77  1  reserved
//  78  2  its recursion number                    segment 7 -
//  80  4  reserved
//  84  4  its PCB; 0 once it has ended
struct ip_dis {
  u32 family;
  ip_ctx under;
  char over_ap[3];
  char over_name[30];
  u8 rsv77;
  u16 over_recursion;
  u32 rsv80;
  ref32<PCB> over_pcb;
};
static_assert(sizeof(ip_dis) == 88);
static_assert(offsetof(ip_dis, under) == 4 && offsetof(ip_dis, over_ap) == 44 && offsetof(ip_dis, over_name) == 47);
static_assert(offsetof(ip_dis, over_recursion) == 78 && offsetof(ip_dis, over_pcb) == 84);

inline constexpr u8 kIpWcbSegs = 6;
inline constexpr u8 kIpDisSegs = 7;

// ---- The component's state, made by ip_init ----

// Status-line messages: the phases 1 to 7 and the modes 1 to 4, three
// characters each.
inline constexpr u32 kMsgIpPhases = 300500;
inline constexpr u32 kMsgIpModes = 300510;
inline constexpr u32 kIpPhasesLen = 21;
inline constexpr u32 kIpModesLen = 12;
inline constexpr u32 kIpModeStatLen = 7;
inline constexpr u16 kIpKeymapLen = 10;

struct ip_state {
  wnd stat_wnd;     // row 3 of the base area, one row, the terminal's width
  char *stat_text;  // the status line's text, cols characters
  i32 cols;
  itm keymap_itm;                  // the keymap name, pointed at each process's field in turn
  itm mode_itm;                    // shows mode_stat
  char mode_stat[kIpModeStatLen];  // mode, "/" and the phase when it is not the mode's own
  char modes[kIpModesLen];         // message 300510
  char phases[kIpPhasesLen];       // message 300500
  char blank_name[kIpKeymapLen];   // shown by a process without a keymap name field
  invoc mlog;                      // STANDARD MOD LOG of 0LA (tests point it elsewhere)
};

// The pool " IPPOOL    " at the start-up's scope level; the cache files'
// access blocks; the status line's state. Null before ip_init.
inline mm_pool_rec *ip_pool = nullptr;
inline arb *ip_wcb_arb = nullptr;
inline arb *ip_dis_arb = nullptr;
inline ip_state *ip_s = nullptr;
// The input process set up last (blank application id: none).
inline ip_ctx ip_inp_info = {};

// Fills the input row of the process types (set-up, clean-up, status
// line), the frame processor's and image execution's points of input
// processes and the input processes' initialiser among the start-up's.
void ip_register();

// Messages of the input loop.
// A mode the user's security profile refuses: adding, deleting, changing.
inline constexpr u32 kMsgIpAddRefused = 309060, kMsgIpDelRefused = 309070, kMsgIpChgRefused = 309080;
inline constexpr u32 kMsgIpSeqOverflow = 300540;
inline constexpr u32 kMsgIpLastRecord = 300670;
// A read that need not find the key typed showed a record of another key.
inline constexpr u32 kMsgIpOtherKey = 309900;
// READ STATUS asking for a read at once in key entry.
inline constexpr u32 kIpReadAtOnce = 200350;

// The frame results of the mode keys (ADD, DELETE, INQUIRE, CHANGE MODE),
// of ACK DEL, the scroll keys and a record picked by SCAN.
inline constexpr i32 kFrNextRecord = 23;
inline constexpr i32 kFrAddMode = 27, kFrDelMode = 28, kFrInqMode = 29, kFrChgMode = 30;
inline constexpr i32 kFrAckDel = 31, kFrScroll = 33, kFrScanPick = 36;

// The mode a mode key's result selects, and its phase; the phase a mode
// works in.
u8 OPT_TO_MODE(i32 result);
u8 OPT_TO_PHASE(i32 result);
u8 MODE_TO_PHASE(u8 mode);
// True when a finished record is followed by the next one.
bool AUTO_RDNXT(PCB *pcb);

// The mode abbreviation of the status line for MODE and INTERACTIVE PHASE:
// 7 characters, blanks for values outside the tables.
void ip_mode_text(u8 mode, u8 phase, char *out);
// The phase a mode works in: 1 for 1, 2 for 2, 7 for 4, else 3.
u8 ip_mode_to_phase(u8 mode);

}  // namespace velt

// ---- Window cache and display history ----

void INIT_WCB_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_DIS_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
// The window-control record of the process's frame and image with its
// window attached (made, or attached again); null after the report of a
// failure.
velt::ip_wcb *ip_attach(PCB *pcb, wnd *d, u16 frame, u8 image);
// Detaches the windows of the input processes shown over the given one
// (their display-history records deleted) and its own; all: every record
// of the family goes; force: scrolling windows go too.
void ip_detach(u32 family, const char *ap, const char *name, u16 recursion, bool all, bool force);
// Detaches the windows the process's current scope level attached for the
// frame.
void ip_clr_frm(PCB *pcb, u8 *frm);
// Start and end of a frame of an input process.
void ip_sof(PCB *pcb, velt::frm_ent *e);
void ip_eof(PCB *pcb, velt::frm_ent *e);

// ---- Set-up, status line, modification log ----

void ip_init();
// Before the start event: *saved the context to give back to ip_cleanup.
void ip_setup(PCB *pcb, void **saved);
// After the main routine, with the end status in the PCB.
void ip_cleanup(PCB *pcb, void *saved);
void ip_upd_stat(PCB *pcb);
// A new, empty modification log owned by the PCB (an old one replaced).
void mod_start(PCB *pcb);
// Prints the owner's log when it holds a line.
void ip_mod_end(PCB *pcb);

// ---- The input loop ----

// The main routine of an interactive input process: never returns, ends
// by unwinding with 2 (END) or 5.
void ip_exec(PCB *pcb);
// The main routine of an automatic run (auto_mode 1 changes, 2 deletes
// every record): ends with 2, or with 37 after a failed read, rewrite or
// deletion.
void ip_auto(PCB *pcb);
// single_rec, MODE and INTERACTIVE PHASE at the start, the first record
// read when the mode needs one.
void init_mode(PCB *pcb);
// Acts on the mode key whose result the end status holds (27 to 30).
void slct_mode(PCB *pcb);
// The read options of a key read from the key the user entered.
void set_pcf_lsb(PCB *pcb, u16 *options);
// The default-record area over the record area, and back when save.
void restore_dflt(PCB *pcb);
void save_dflt(PCB *pcb, bool save);
// Before a child of an input process (false refuses it) and after it.
bool ip_pre_invoc(PCB *pcb, u8 *child);
void ip_post_invoc(PCB *pcb, u8 *child);

// ---- Sequence numbers of new records ----

// The next sequence number of the constraint range into the record area's
// sequence field: false on overflow. True at once without a primary file
// or a sequence field.
bool find_nxt_sno(PCB *pcb, bool search);
// A decimal digit of a packed value of digits digits (31 for 16 bytes):
// position 1 the units, 0 the sign nibble.
u8 GET_PD_DIG(const u8 *pd, u8 pos, u8 digits);
void SET_PD_DIG(u8 *pd, u8 pos, u8 digits, u8 digit);

// ---- The scrolling window and its record tags ----

// Appends a tag for the record just read (the PCB's current record id)
// and makes it current, with the locked flag. Nothing without a scroll
// block.
void add_tag(PCB *pcb, bool locked);
// Re-reads the current tag's record; tags of records that are gone leave
// the list and their images the window. False when none is left.
bool get_tag(PCB *pcb);
// Moves to the next tag (read options: 0x2000 passes a locked record)
// and re-reads it.
bool nxt_tag(PCB *pcb, u16 options);
// Every image of the window deleted, every tag freed.
void free_all_tags(velt::iscroll *sc);
// Redraws the current record as not current: true when it is gone and
// its tag was removed.
bool deactv_reg(PCB *pcb);
// Fills the window from the current record on.
void fill_wnd(PCB *pcb);
// Reads every remaining record into the window.
void scroll_to_end(PCB *pcb);
// Acts on the scroll key in OPTION.
void ip_scroll(PCB *pcb);
// The tag shown in the window's first row and the one in its last row on
// view; null when the list ends first.
// How the scrolling window's images are deleted: wm_del_reg (tests put a
// failing deletion in its place).
inline u8 (*ip_del_reg_fn)(reg *w, u16 n) = wm_del_reg;
velt::iscroll_tag *first_vis(PCB *pcb);
velt::iscroll_tag *last_vis(PCB *pcb);
// The image of the current record (0: none), where fp_get_reg positions the
// scrolling window.
u16 ip_first_line(PCB *pcb);
// The record writers' part: an add makes the new record's id the current
// tag, in the image it was drawn in; a rewrite gives the current tag the
// record's id.
void pi_add_tag(PCB *pcb);
void pi_cur_tag(PCB *pcb);

// The output and inquiry processes: the report state of a process, the
// report's start and end with their work files, the frame and child tables
// that range levels enlarge, and the page machinery through which report
// frames reach the report manager.
#pragma once

#include <cstddef>
#include <string>

#include "core/base.h"
#include "core/ref32.h"
#include "fms/fm.h"
#include "process/pc_pcb_scr.h"
#include "query/rm.h"
#include "runtime/pi_pcb.h"

namespace velt {

// ---- The report state of an output process ----
//
// One block a process, from its pool, referred to by the first word of the
// PCB's output reserve (out_rsv). Frame numbers are frame ordinals (the
// frame table's index); 0 none.
struct op_state {
  ref32<rpt_blk> rpt;      // the report this process writes to
  u16 rpt_buf_no;          // the buffer frames write into now
  u16 rpt_no;              // the report's number when the process joined it
  ref32<arb> rpt_msg_arb;  // the report owner's message list
  ref32<PCB> rpt_start;    // the report owner (this PCB in the owner)
  u32 pg_hdg_frm;
  u32 pg_ftg_frm;
  u32 std_pgh_frm;
  u32 std_colh_frm;
  u32 gen_frm_cnt;  // frames and children generated for ranges
  ref32<u16> rng_buf_nos;
  ref32<u32> rng_hdg_frms;
  ref32<u32> rng_ftg_frms;
  ref32<arb> osub_arb;  // STDHSUB
  ref32<arb> osum_arb;  // STDTSUM
  ref32<arb> oitm_arb;  // STDHITM
  ref32<arb> tot_arb;   // TB
  ref32<u8> rng_tbl_copy;
  u8 rng_cnt_prev;
  u8 rpt_level;
  u16 rng_level;
  ref32<void> sum_tbl;
  u16 auto_tot_cnt;
  u8 pad78[2];
  // The module's own frame and child entries, kept by SETUP_INVOC_ARRAYS,
  // and the entries the current tables hold.
  ref32<frm_ent> frm_save;
  ref32<chld_ent> chld_save;
  u32 frm_entries;
  u32 chld_entries;
  // The report's number of each image, by the image's sequence.
  ref32<u16> img_nums;
  // The messages waiting to be printed, in the report's record form.
  ref32<arb> rpt_msgs;
  // The process's own current message list while it runs in the report of
  // another (whose list, rpt_msg_arb, is then its current one); null else.
  ref32<arb> own_msgs;
};
static_assert(sizeof(op_state) == 108);
static_assert(offsetof(op_state, rpt_buf_no) == 4 && offsetof(op_state, rpt_start) == 12);
static_assert(offsetof(op_state, gen_frm_cnt) == 32 && offsetof(op_state, tot_arb) == 60);
static_assert(offsetof(op_state, sum_tbl) == 72 && offsetof(op_state, frm_save) == 80);

// The process's report state, made (zeroed, in its pool) at the first call.
op_state *op_st(PCB *pcb);
// The state when the process has one, else null.
op_state *op_st_if(const PCB *pcb);

// ---- Work files: memory files of 0LA, version "00" ----
inline constexpr u16 kStdLen = 2176;
inline constexpr u16 kStdhitmLen = 68;
inline constexpr u16 kStdhsubLen = 255;
inline constexpr u16 kStdtsumLen = 34;
inline constexpr u16 kTbLen = 20;
inline constexpr u16 kBrowseLen = 28;
inline constexpr u32 kBrowseKeyLen = 82;

// The standard record ("STD").
namespace std_rec {
inline constexpr u32 kPage = 0;         // u32
inline constexpr u32 kWidth = 4;        // u16
inline constexpr u32 kImgCounter = 6;   // u16, from 1
inline constexpr u32 kOwners = 8;       // 255 x u16
inline constexpr u32 kHdgLines = 518;   // u8
inline constexpr u32 kTitle = 519;      // 60
inline constexpr u32 kUnderline = 579;  // 1
inline constexpr u32 kHdgMode = 580;    // u8
inline constexpr u32 kRebuild = 581;    // "1" until the page headings ran once
inline constexpr u32 kFirstSub = 582;   // "1" or "0"
inline constexpr u32 kLastSub = 583;    // "1" or "0"
inline constexpr u32 kPageHdg = 584;    // 765: line k at 584 + (k - 1) x width
inline constexpr u32 kColHdg = 1349;    // 765
inline constexpr u32 kDate = 2114;      // 30
inline constexpr u32 kPageWord = 2144;  // 30
inline constexpr u32 kAreaLen = 765;
static_assert(kOwners + 255 * 2 == kHdgLines && kPageHdg + kAreaLen == kColHdg && kColHdg + kAreaLen == kDate);
static_assert(kPageWord + 30 + 2 == kStdLen);
}  // namespace std_rec
// Heading modes.
inline constexpr u8 kHdgStdPage = 0, kHdgStdCol = 1, kHdgRngCol = 2, kHdgStdColUnasked = 3;

// A column heading item ("STDHITM").
namespace stdhitm_rec {
inline constexpr u32 kCol = 0, kLen = 2, kImg = 4, kAlign = 6, kHdg1 = 7, kHdg2 = 37, kReserved = 67;
static_assert(kReserved + 1 == kStdhitmLen);
}  // namespace stdhitm_rec
// A subtotal ("STDTSUM"); a subheading ("STDHSUB") is 255 characters.
namespace stdtsum_rec {
inline constexpr u32 kCol = 0, kLen = 2, kText = 4;
static_assert(kText + 30 == kStdtsumLen);
}  // namespace stdtsum_rec
// A total item ("TB"), key 0 the level byte.
namespace tb_rec {
inline constexpr u32 kLevel = 0, kPcb = 4, kSumRef = 8, kItm = 12, kImg = 16;
static_assert(kImg + 4 == kTbLen);
}  // namespace tb_rec
// A browse record ("BROWSE"), key 0 page, line, third field.
namespace browse_rec {
inline constexpr u32 kPage = 0, kLine = 4, kThird = 6, kAp = 8, kFile = 11, kReserved = 19, kKeyLen = 20, kKey = 24;
static_assert(kKey + 4 == kBrowseLen);
}  // namespace browse_rec

// FORM and PRINTER records of the design files (0SA), as read here.
namespace form_rec {
inline constexpr u32 kId = 0, kText = 10, kControl = 90, kLines = 190, kWidth = 192, kEjectFirst = 194, kEjectEnd = 195;
}  // namespace form_rec
namespace printer_rec {
inline constexpr u32 kId = 0, kText = 10, kQueue = 90, kControl = 120, kFlag = 220;
}  // namespace printer_rec

// Compiled frame fields of report frames (CFRM).
namespace ofrm {
inline constexpr u32 kNewBuf = 60, kEmptyStart = 61, kEmptyEnd = 62, kPrintStart = 63, kPrintEnd = 64;
inline constexpr u32 kBlankBefore = 65, kBlankAfter = 66, kNewPageBefore = 67, kNewPageAfter = 68;
inline constexpr u32 kHdgKind = 69, kCond = 70;
}  // namespace ofrm
// Compiled image fields of report images (CIMG).
namespace oimg {
inline constexpr u32 kCompress = 0x38, kSeparator = 0x39, kBefore = 0x3a, kNewPageBefore = 0x3b, kNewPageAfter = 0x3c,
                     kAfter = 0x3d;
}  // namespace oimg

// Frame classes of output and inquiry processes.
inline constexpr u8 kFcDetail = 0, kFcRngHdg = 1, kFcRngFtg = 2, kFcPageHdg = 3, kFcPageFtg = 4, kFcRptStart = 5,
                    kFcRptEnd = 6, kFcStdPgh = 10, kFcStdColh = 11, kFcRptProc = 13;

// Descriptors of the work files.
void INIT_OSTD_FDB(FDB *fdb);
void INIT_OITM_FDB(FDB *fdb);
void INIT_OSUB_FDB(FDB *fdb);
void INIT_OSUM_FDB(FDB *fdb);
void INIT_TOT_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_BROWSE_FDB(FDB *fdb, KDB *kdb, SDB *sdb);

// The image number the report gave the image of the sequence, 0 none.
u16 op_img_num(PCB *pcb, u32 img_seq);
// The owner's pending messages moved from its message list into the
// report's form of message list (made once, in the report's scope): the
// list the report's image writes print, or null without a report.
arb *op_report_msgs(PCB *pcb);
// Closes the work files of the process and clears its report fields.
void op_clear_report(PCB *pcb);

// The summary and range routines of the output processes, which their own
// sources fill. Unset: no summary table, no total items or column
// headings, no standard heading lines, no range check of a rerun.
struct op_sum_table {
  void (*bld_sum)(PCB *pcb) = nullptr;
  void (*oitm_rec)(PCB *pcb) = nullptr;
  void (*gen_std_pgh)(PCB *pcb) = nullptr;
  void (*sum_roll)(PCB *pcb) = nullptr;
  // A process that joined the report before, run again: 1 when the range
  // layout changed since its previous run (the range arrays are built
  // again). Unset: the arrays of the first run stay.
  u8 (*chk_rng)(PCB *pcb) = nullptr;
  // The range frames and their work files. Unset: no range frames.
  u32 (*load_rng_frm_no)(PCB *pcb, u16 level, u8 kind) = nullptr;
  void (*fill_osub)(PCB *pcb) = nullptr;
  void (*fill_osum)(PCB *pcb) = nullptr;
  void (*fill_rng_colh)(PCB *pcb) = nullptr;
};
inline op_sum_table op_sum_fns;

// PRINT ON SCREEN over the report's print file: its end status. Unset: 2.
// op_register fills it with op_print_on_screen, which invokes the process
// op_screen_proc names as a child of the report's owner.
inline u32 (*op_print_on_screen_point)(PCB *pcb) = nullptr;
struct op_screen_name {
  const char *ap = "0LA";
  u8 type = 2;  // input
  const char *name = "PRINT ON SCREEN";
};
// The process PRINT ON SCREEN runs (tests point it elsewhere).
inline op_screen_name op_screen_proc;
u32 op_print_on_screen(PCB *pcb);
// When the print options ask for it ("1"), runs PRINT ON SCREEN over the
// owner's report: its end status when 4 or 37, else 0. After 4 the
// dispatch option is "0" (the print file is discarded); the report takes
// the dispatch option either way.
u32 op_screen_report(PCB *pcb, rpt_blk *r);

// Fills the output processes' points.
void op_register();
// The main routines' rows and OP_UPD_CHR (op_register calls it).
void op_register_exec();
// PRINT's point (op_register calls it).
void op_register_print();

}  // namespace velt

// ---- Report start and end ----
void rpt_start(PCB *pcb);
u32 rpt_end(PCB *pcb);
// The first compiled frame of the class in class order: its ordinal, 0 none.
u32 load_frm_no(PCB *pcb, u8 cls);
void cmpl_img(PCB *pcb);
// The progress line rpt_start shows; empty when the report message begins
// with two double quotes.
std::string rpt_progress_text(PCB *pcb);

// ---- Frame and child tables ----
void SETUP_INVOC_ARRAYS(PCB *pcb);
void RESTORE_INVOC_ARRAYS(PCB *pcb);
void ALLOC_NEW_ARRAYS(PCB *pcb, u32 n);
void DELETE_GENERATED_FRAMES(PCB *pcb);
void DELETE_GENERATED_CHILDREN(PCB *pcb);
void CLEAR_PCB(PCB *pcb);

// ---- The run ----
void op_exec(PCB *pcb);
void op_auto(PCB *pcb);
void op_inquire(PCB *pcb);
// 1, 2 (not the owner, or an inquiry record), or PRINT ON SCREEN's 4 or 37.
u32 op_cleanup(PCB *pcb, void *work);
// One browse record of the current primary record; col is its third key
// field (BROWSE's item column, 0 for the record itself).
void add_browse(PCB *pcb, rpt_blk *r, u16 col = 0);
// OP_UPD_CHR: attribute bits over a rectangle of the current image's report
// image (five u32: bits, row, column, rows, columns).
bool op_upd_chr(PCB *pcb, const u8 *args);

// ---- Pages ----
u8 op_prt_buf(PCB *pcb, u8 detach, i32 pos);
void prt_pg_end(PCB *pcb);
void op_finish_pg(PCB *pcb, u8 cls);
void op_sof(PCB *pcb, velt::frm_ent *e);
void op_eof(PCB *pcb, velt::frm_ent *e);
i32 op_img_exec(PCB *pcb);
// Runs the frame of the ordinal in the process (the frame processor), the
// current frame record kept around it.
void op_run_frame(PCB *pcb, u32 ordinal);

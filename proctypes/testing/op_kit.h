// The output processes' test kit: output processes of the test application
// TST over FST's PCFA (the process types' kit, pt_kit), each frame with one
// image whose rows are given as text, run through the runtime's real
// invocation with the output routines registered, and the print file they
// leave under a private VELT_PRT_FI_DIR read back by page and line.
//
//   ASSERT_NO_FATAL_FAILURE(op_kit::start());
//   op_kit::define("OPA", {{kFcDetail, 1, {"DETAIL"}}}, op_kit::footing(2));
//   const op_kit::result r = op_kit::run("OPA", 200);
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/base.h"
#include "fms/fm.h"
#include "interp/testing/ii_testing_prt.h"
#include "process/testing/pc_procs.h"

namespace op_kit {

// A frame of the class and number with one image of these rows (40
// columns); a detail frame's first row shows PA CODE from column 20, a
// page footing frame's first row PAGE NUMBER from column 30.
struct frame {
  u8 cls;
  i32 num;
  std::vector<std::string> rows;
  pc_procs::patch p = {};
};
// FRAME design record patches: the five buffer flags, blank lines, new
// page flags.
namespace dfrm_out {
inline constexpr u32 kNewBuf = 0x5a, kEmptyStart = 0x5b, kEmptyEnd = 0x5c, kPrintStart = 0x5d, kPrintEnd = 0x5e;
inline constexpr u32 kBlankBefore = 0x5f, kBlankAfter = 0x60, kNewPageBefore = 0x61, kNewPageAfter = 0x62;
}  // namespace dfrm_out
inline pc_procs::patch yes(u32 off) { return {{off, "1"}}; }
inline pc_procs::patch count(u32 off, u8 n) { return {{off, std::string(1, static_cast<char>(n))}}; }

// FRAME design record patches: the image mode (1 once, 2 once while
// ALTERNATE IMAGE NUMBER is not 0, 3 again while it is not 0), and a
// report window of the scroll type (1 matrix, 2 across, 3 down) at row 1,
// column 1 with the rows and columns, whose cells are the frame's image
// (1 row of 40 columns for the kit's detail frame).
pc_procs::patch image_mode(u8 mode);
pc_procs::patch window(u8 scroll, i32 rows, i32 cols);
// When not empty, each detail image of the next run first sets ALTERNATE
// IMAGE NUMBER to the next value, 0 once they are used up: what the
// detail frame's event points would set.
inline std::vector<u8> alternates;

// PROCESS design record patches: footing lines, report width, report
// message.
pc_procs::patch footing(u16 lines);
pc_procs::patch width(u16 columns);
pc_procs::patch message(const std::string &text);

// Starts the process types' kit and registers the output routines; the
// FORM records FORM20 (20 lines, 80 columns, no eject first or at end) and
// FORM0 (the same with page length 0) are written into the design file.
void start();
// Writes the FORM record of the id into the design file: pages of the
// lines, 80 columns, no eject first or at the end. False when it cannot.
bool put_form(const char *id, u16 lines);
// Runs before and after each report image with the process and its frame.
inline void (*on_image)(PCB *pcb, const u8 *frm) = nullptr;
inline void (*after_image)(PCB *pcb, const u8 *frm) = nullptr;
// The browse option, CANCEL OK and the invocation's cancel setting of the
// next run.
inline bool browse = false;
inline char cancel_ok = '0';
inline bool can_cancel = false;
// The invoking process of the next run (null: none).
inline PCB *run_parent = nullptr;

// AUTO READNEXT of the next inquiry run.
inline char auto_readnext = '0';
// Runs the inquiry process over records 1 to n of PCFA (the key-entry
// frame's answers are pt_kit's image script; when it runs out the process
// ends with 2): its end status.
u32 run_inquiry(const char *name, u32 records);

// Writes the output process on PCFA (no PCF: without_pcf) with the frames.
void define(const char *name, const std::vector<frame> &frames, const pc_procs::patch &proc = {},
            bool without_pcf = false, std::vector<sc_testing::stmt> stmts = {}, u8 type = 3);

// The look-up fixture (define_lookup, which defines pt_kit's look-up
// fixtures first): an output process on PCFL whose detail frame's image,
// one row of 80 columns, shows PL CODE at column 1, the key item (level 1)
// of an exact look-up of PCFA by PA KEY into a buffer of its own with
// failure action 2, and PA TEXT at column 10, its display item. A run
// writes PCFL's records, in PCFL's own layout, from lookup_codes (PL LINE
// their place in the list, from 1; its record count is not used), and
// PCFA's as pt_kit::lookup_records does ("AB1" FIRST A, "123" ONE TWO
// THREE).
inline std::vector<std::string> lookup_codes;
void define_lookup(const char *name, std::vector<sc_testing::stmt> stmts = {});

// The child fixture (define_joined): the output process OPJ on PCFA, whose
// detail frame (frame 1, DETAIL with PA CODE) has an automatic child,
// the output process OPJC without a primary file, whose detail frame
// prints one row "CHILD": run over n records, OPJC is invoked n times in
// OPJ's family and joins OPJ's report.
inline constexpr const char *kJoinOwner = "OPJ", *kJoinChild = "OPJC";
void define_joined();

// The summed fixture (define_summed): an output process on PCFA whose
// detail frame (frame 1, one row of 80 columns: PA CODE at column 20)
// totals PA AMOUNT at column 30 and PA COUNT at column 50, with a range
// footing frame (frame 2) showing their totals at the same columns; a run
// gives record n PA AMOUNT n x amount_step and PA COUNT n. With a child
// (the process's name with "C" added) the detail frame has that output
// process as its automatic child, without a primary file, totalling PA
// AMOUNT at column 30 of its one row "CHILD"; the child's range footing
// frame only when child_per_level; with child_pcf the child reads PCFA
// (the kit writes its records anew at each of its runs, PA AMOUNT 0).
inline i32 amount_step = 1;
// Without footing_frame the range footing frame is PA TEXT's, not level
// 0's; without summary_items it shows only "TOTAL".
void define_summed(const char *name, bool with_child = false, bool child_per_level = false,
                   const pc_procs::patch &proc = {}, bool footing_frame = true, bool summary_items = true,
                   bool child_pcf = false);

struct result {
  u32 status = 0;                         // the invocation's end status
  bool printed = false;                   // a print file was left
  u64 bytes = 0;                          // its size
  std::vector<ii_testing::prt_rec> recs;  // its records
  std::vector<u32> footing_pages;         // PAGE NUMBER at each page footing frame
  u32 width = 0, page_len = 0;            // REPORT WIDTH and PAGE LENGTH at the first image
  std::string sys_errors;                 // the system errors reported
};
// Runs the process over records 1 to n of PCFA with the form id (blank: no
// FORM record) and the detail-suppression option; the print file kept.
result run(const char *name, u32 records, const char *form = "", bool suppress = false);

// The text lines of page p (from 1), trailing blanks dropped, blank lines
// kept as "" at their advances.
std::vector<std::string> page_lines(const result &r, i32 page);
// The number of pages (form feeds + 1, or 0 without records), and of form
// feeds.
i32 pages(const result &r);
i32 form_feeds(const result &r);

// ---- Reports the program runs on a copy of the installed root ----
//
// For tests started with rt_testing::start_on_installed_root, whose runs
// of velt_runprobe read the copy's design files.

// Writes the records into 0AD's design file of the constructor (made
// when the copy has none).
void put_0ad(void (*init)(FDB *, KDB *, SDB *, const char *, const char *), const std::vector<std::vector<u8>> &recs);
// Writes 0SA's FORM record of the id, text, lines and width, ejecting
// neither first nor at the end.
void put_form(const char *id, u16 lines, u16 width, const char *text = "");
// The STMT records of event point 1 of the output process that set the
// 0LA fields to the literals, in order.
std::vector<std::vector<u8>> start_sets(const char *name,
                                        const std::vector<std::pair<const char *, const char *>> &sets);

}  // namespace op_kit

// ---- Breaks ----
//
// Reports through a query with breaks (the query kit, qp_kit, started by
// start_breaks): the query process runs first as a child of the query
// kit's host and writes PCFA's records, then the output process reads
// PCFA through it. Record i of n (from 1) has PA CODE "C1", "C2", "C3" for
// i mod 3 = 1, 2, 0, PA NUMBER i, PA GROUP "G1" or "G2" alternately over
// the records of each code, PA AMOUNT i x amount_step and PA COUNT i. The
// generated frames' children, the runtime application's STANDARD
// SUBHEADING and STANDARD SUBTOTAL, and the STANDARD COLUMN HEADING of a
// range heading frame asking for it, run as the kit children of those
// names.
namespace op_kit {

void start_breaks();
// The code (4 characters) the next break run's query process keeps in its
// process code, data area 17, the output process's own being "OWN";
// empty: none set.
inline std::string query_code;
// Runs the output process over n records through the query: what run
// gives (the end status the process's own).
result run_breaks(const char *name, const char *query, u32 records);
// When set, a break run's query process writes PCFA's records through
// this instead of the break fixture's writer: one that writes none leaves
// the records of an earlier run.
inline std::function<void(PCB *)> break_records;
// When false, a run notes that it left a print file but does not read it
// (its records stay empty).
inline bool read_print = true;
// Writes the output process on PCFA with the frames and the items (the
// kit's own PA CODE item left out), its images of the columns, and
// compiles it: a design that does not compile fails the caller.
void define_items(const char *name, const std::vector<frame> &frames, const std::vector<std::vector<u8>> &items,
                  const pc_procs::patch &proc = {}, i32 cols = 80);
// Runs at the start of every report frame, after the work files of its
// range level are filled: the process and its frame record.
inline std::function<void(PCB *, const u8 *frm)> on_frame;
// The records of the process's STDHSUB file and its report owner's STDTSUM
// file, trailing blanks dropped; STDTSUM's as "column/length/text".
std::vector<std::string> stdhsub_lines(PCB *pcb);
std::vector<std::string> stdtsum_lines(PCB *pcb);

// The look-up fixture of the breaks (define_break_lookup, after the
// look-up fixtures of pt_kit): PA GROUP's element looks PCFK up by PK
// KEY, and PK TEXT is PCFK's descriptive field (field option 2); PCFK
// holds pt_kit's records ("G1" KIND ONE, "G1"/"S2" G1 AND S2). Processes
// compiled afterwards take them.
void define_break_lookup();
// FST's field given the label, for processes compiled afterwards.
void label_field(const char *field, const char *label);
}  // namespace op_kit

// ---- Batch processes ----
//
// Action, update, job and status processes of TST (start_batch registers
// their routines over the kit's main, which writes PCFA's records 1 to n
// as run does, then runs the batch routine; type 10 stays the process
// types' kit children but for the status processes define_batch gives). Their detail frame 1 raises,
// at event point 21, a WARNING "TENTH" when the record's PA TEXT reads
// "W" and an ERROR "BAD" when it reads "E" (messages 1), or a WARNING
// with the process's name on every pass (messages 2). The log is shown by
// the kit's process APSHOW, which records the lines of ALOGID's log.
namespace op_kit {

inline constexpr const char *kShowLog = "APSHOW";
struct batch_def {
  u8 type = 4;  // action, update, job or status
  bool pcf = true;
  // The primary file of FST: PCFA, or PCFR (records R1 to Rn by number,
  // made by the first define_batch over it).
  std::string file = "PCFA";
  u8 messages = 1;
  char alog = '0';       // the action-log option
  char abort = '0';      // the abort-on-errors flag
  std::string progress;  // the progress text
  // An automatic child of the detail frame: the type, name and kind.
  u8 child_type = 0;
  std::string child;
  u8 child_kind = 0;
  std::vector<frame> more;             // further frames
  std::vector<sc_testing::stmt> code;  // further statements
};
// A WARNING with the text at event point 21 of the frame of the class and
// number.
sc_testing::stmt warning_at(u8 cls, i32 frame, const char *text);
// Run just before the batch routine, in the process.
inline std::function<void(PCB *)> before_batch;
// With breaks, over start_breaks.
void start_batch(bool breaks = false);
void define_batch(const char *name, const batch_def &d = {});
// Record n's PA TEXT in the next batch run (default: "W" for every tenth).
inline std::function<std::string(u32 n)> batch_text;
// The status APSHOW ends with (2 unless set).
inline u32 show_end = 2;

struct batch_result {
  u32 status = 0;
  // Each show of a log: its id and lines "label|process|file|record|text|first".
  std::vector<u32> shown_ids;
  std::vector<std::vector<std::string>> shown;
  std::vector<std::string> show_codes;  // the invocation code of each show
  // Records left in STDALOG and ALOGFAM after the run.
  u32 log_left = 0, fam_left = 0;
  // ALOGFAM's records after the run, "process:log id".
  std::vector<std::string> families;
  std::string sys_errors;
};
// Runs the batch process of the type over records 1 to n of PCFA (through
// the query when query is given: run_breaks' records).
batch_result run_batch(const char *name, u32 records, u8 type = 4, const char *query = nullptr);
// ALOGFAM's records as they stand, "process:log id".
std::vector<std::string> alog_families();

}  // namespace op_kit

// The process types' test kit: fixture processes of the test application
// TST written as the designer's files hold them (PROCESS, FRAME, IMAGE,
// CHILD and STMT records) and compiled by the loader, run through the
// runtime's real invocation on the record operations' kit (FST's PCFA and
// PCFL, the run's user USR in database DB1).
//
// A process type under test gets a main routine of the kit that calls
// fp_exec for frame 1 and records its answer; the image routine is the
// kit's (a script of frame results, each call recorded); children are
// processes of type 10 whose main routine ends with the status a script
// gives their name. The trace point records each call.
//
//   ASSERT_NO_FATAL_FAILURE(pt_kit::start());
//   pt_kit::define(kTypeMenu, "M1", {{1}, {2, {.input = false}}}, {pt_kit::child(2, 1, "C1")});
//   pt_kit::ends["C1"] = {5};
//   EXPECT_EQ(pt_kit::run(kTypeMenu, "M1"), ...);
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/base.h"
#include "core/invoc.h"
#include "fms/fm.h"
#include "interp/ii_fi.h"
#include "process/testing/pc_procs.h"

struct DELEM;

namespace pt_kit {

// The type of the kit's children, whose main routine follows the script.
inline constexpr u8 kChildType = 10;

// ---- Design ----

struct frame_opts {
  bool input = true;       // the input flag ("1")
  bool skip = false;       // skipped in operational phase 2
  u8 images = 0;           // images 1 to n
  bool border = false;     // the frame border flag
  i32 row = 1;             // the window's first row
  i32 rows = 24;           // its row count; below 1 counted from the bottom
  u8 wnd_opt = 0;          // the window option (what an input process's end detaches)
  u8 stack = 0;            // the stacking mode: the window's scroll kind
  i32 img_rows = 5;        // each image's row count
  i32 img_cols = 40;       // and column count
  bool code_item = false;  // row 1 of each image shows FST's PA CODE at column 1
  bool text_item = false;  // and FST's PA TEXT at column 20
  bool key = false;        // a key frame: its process has key entry
  // Row 2 of each image shows this FST field as the key-value item with
  // the increment: the process's sequence field.
  const char *seq = nullptr;
  i32 incr = 0;
};
struct frame_def {
  i32 num;
  frame_opts o = {};
};

// A CHILD record: the frame (number), the image (0 an automatic child),
// its identifier, the process it invokes; then the patch (CHILD offsets).
struct child_def {
  i32 frame;
  u8 img;
  i32 id;
  u8 ptype;
  std::string ap, name;
  pc_procs::patch p;
};
// An automatic child of the frame invoking the kit's child of the name
// (kind 0, chain 1, abort option 0).
child_def child(i32 frame, i32 id, const char *name, const pc_procs::patch &p = {});
// An option of an image.
child_def option(i32 frame, u8 img, i32 id, const char *name, const pc_procs::patch &p = {});
// CHILD design record fields for the patches.
namespace dchld {
inline constexpr u32 kOption = 0x25;  // 1 the option number of an image's option
inline constexpr u32 kCode = 0x4e;    // 4 the child id NEXT CHILD ID names
inline constexpr u32 kLevel = 0x52;   // 1 entry level of an option
inline constexpr u32 kKind = 0x53;    // 1
inline constexpr u32 kAbort = 0x54;   // 1 abort option
inline constexpr u32 kChain = 0x55;   // 1 chain option
inline constexpr u32 kSubmit = 0x56;  // "1"
inline constexpr u32 kBackup = 0x57;  // "1" backup allowed
inline constexpr u32 kQuery = 0x74;   // 33 the query's application and name
}  // namespace dchld
inline pc_procs::patch code(const char *id) { return {{dchld::kCode, std::string(id).substr(0, 4)}}; }

// Statements at a frame's event point (21 to 25), at a child's (61, 62),
// and SET of a predefined field from a literal.
sc_testing::stmt at_frame(i32 frame, u8 ep, sc_testing::stmt s);
sc_testing::stmt at_child(i32 frame, i32 id, u8 ep, sc_testing::stmt s);
sc_testing::stmt set_pdf(const char *field, const char *literal);
// A MESSAGE statement (its text traced into the message list).
sc_testing::stmt note(const char *text);

// Writes the process's PROCESS record (the patch applied), its frames
// (frame type 1, window at row 1, column 1, 24 by 80), images (at screen
// row 2, 5 rows of 40 columns, row 1 "IMAGE n"), children
// and statements (each given its owner).
void define(u8 type, const char *name, const std::vector<frame_def> &frames,
            const std::vector<child_def> &children = {}, std::vector<sc_testing::stmt> stmts = {},
            const pc_procs::patch &p = {});
// A child process of the kit (type kChildType) without frames.
void define_child(const char *name);

// ---- Input processes ----
//
// The input fixtures (define_input), each with a bordered frame 1:
//   IPA   on PCFA; images 1 and 2; image 1's option 1 starts IPB
//   IPB   on PCFL; one image whose option 1 starts IPC
//   IPC   on PCFL; one image
//   IPW1, IPW2, IPW3  on PCFA; one image; window option 1, 2 and 3
//   IPR0, IPR2        on PCFA; one image; designed row count 0 and -2
// Until the input loop is built, use_input_main() gives input processes
// the kit's main routine: passes of frame 1 while it answers 22, each
// begun as the loop begins one (the windows of the processes shown over
// this one and its own detached, every window on the first pass), with
// "fp NAME -> R" in the log for each. With input_logs an input process
// takes its input parent's log, or owns one of its own (mod_start).
inline constexpr const char *kIpA = "IPA", *kIpB = "IPB", *kIpC = "IPC";
inline constexpr u16 kIpOption = 1;
void define_input();
// FST's PCFN (dd_testing::pcf_seq_files) with its record images, made in
// DB1; PCFR (dd_testing::pcf_rel_files) alike.
void define_seq_file();
void define_rel_file();
void use_input_main();
// The input loop itself (ip_exec, ip_auto) as the input processes' main
// routines, on_main run first.
void use_input_loop();

// The scrolling fixture (define_scroll): IPS on PCFA, whose frame 1
// scrolls (stacking 1) in a window 10 rows high, with one image of one row
// showing PA CODE; PCFA holds kScrollRecords records "R01" to "R25" (PA
// NUMBER their number). use_scroll_main() gives input processes a main
// routine that plays the input loop's calls around the scrolling window
// (with BUFFER SCROLLING IMG '1' at the start a scroll_to_end in place of
// the first read and fill):
// the stream started at the first record, the first record read next in
// MODE 3 (which on_main may change) and tagged, the phase the mode's; then
// passes, each a fill_wnd (none in the add phase,
// whose frame 1 adds the record new_record put in the area) and frame 1, after
// which 33 runs ip_scroll, 23 and 22 the mode's phase and nxt_tag (with 0x2000 for NEXT
// RECORD) or, past the last tag, a read next that is tagged (at the end
// of the file the last tag still there stays current); any other answer
// ends the process.
// IPSK is IPS with a key frame, as the input loop runs a process of many
// records; IPSE is IPSK whose image also shows PA TEXT, enterable where
// the record is changed.
inline constexpr const char *kIpS = "IPS", *kIpSk = "IPSK", *kIpSe = "IPSE";
inline constexpr u32 kScrollRecords = 25;
void define_scroll();
void use_scroll_main();
// PCFA's records made anew through the process's stream: "Rnn" for each
// number, PA NUMBER the number.
void put_records(PCB *pcb, const std::vector<u32> &numbers);
// Record n ("Rnn") put in the record area, as the user enters a new
// record; added through the process's record writer (pi_write).
void new_record(PCB *pcb, u32 n);
void add_record(PCB *pcb, u32 n);
// Record n read by its key through the process's stream and held, its PA
// TEXT set to the text, and rewritten through the record writer
// (pi_rewrite).
void rewrite_record(PCB *pcb, u32 n, const char *text);
// The code of the record of a record id put_records wrote ("?" for
// another).
std::string code_of(const u8 *rid, u16 len);
inline bool input_logs = false;
// Run at the start of every pass, and after each fp_exec of a pass.
inline std::function<void(PCB *, int pass)> on_pass;
inline std::function<void(PCB *, int pass, i32 result)> after_pass;

// ---- Running ----

// The kit, FST's files, DB1 (PCFA made there), the frame processor's
// registration (not its start-up, fp_init) and the
// kit's routines (once per test process).
void start();
// Runs the invocation of TST's process (kind 2 unless said) under a scope
// frame: its end status, or "unwound N" turned into N + 1000.
u32 run(u8 type, const char *name, const std::function<void(invoc &)> &tweak = {});

// What happened, in order: "fp NAME -> R" for each main routine's fp_exec
// answer, "img F" for each image call on frame F, "child NAME" for each
// run of a kit child, and whatever the hooks add; blank-separated.
std::string &log();
void note_log(const std::string &what);
// The image routine's answers, in order (22 once they are used up); a
// hook that runs before each answer is taken. Like image execution, an
// answer of 5 leaves NEXT CHILD ID "-   " and 22 leaves "+   ".
inline std::vector<i32> images;
inline std::function<void(PCB *)> on_image;
// The end statuses of the kit's children by name, in order (2 once used
// up; 0: the main routine returns); a hook that runs in each.
inline std::map<std::string, std::vector<u32>> ends;
inline std::function<void(PCB *)> on_child;
// Run in the main routine before and after fp_exec.
inline std::function<void(PCB *)> on_main;
inline std::function<void(PCB *)> on_end;
// The trace calls: code, handle, message.
struct trace_call {
  u32 code, handle, msg;
  u16 ep;  // the event point of an event point's record
};
inline std::vector<trace_call> traces;
// Runs at each trace call with its message and process.
inline std::function<void(u32 msg, PCB *pcb)> on_trace;
// The trace messages of the frame processor, in order, as "MSG/TYPE".
std::string frame_traces();
// The event points that ran code, in order.
std::string event_points();
// The records the run-time error display was given.
inline std::vector<std::string> errors;
// The texts of the system errors reported (each answered "continue").
inline std::vector<std::string> sys_errors;
// Texts of the process's message list at the main routine's end.
inline std::string messages;
// Clears the log, the scripts, the traces and the hooks.
void reset();

// The message's text as the messages give it.
std::string message(u32 number);
// The texts of a PCB's current message list, "|" after each.
std::string message_lines(PCB *pcb);

// ---- Look-ups ----
//
// The look-up fixtures (define_lookups): input processes of TST with one
// frame and one image of 5 rows by 80 columns at screen row 2 (image row
// r on screen row r + 1), compiled from their design records; PCFL and
// the kit's FST file PCFK made in DB1. PCFK (keyed, 38 bytes, title
// "Kinds"): key 0 the group PK KEY of PK CODE (alpha 4 at 0) and PK SUB
// (alpha 4 at 4); PK TEXT (20 at 8); PK SECRET (10 at 28) of display
// class 13, which the profile PCFPROF refuses. The record images of PCFA,
// PCFL and PCFK are blank, and PL CODE, PA CLASS and PA GROUP take blanks
// anywhere, as keys typed shorter than their fields need.
//   LU EXACT0, LU EXACT1, LU EXACT2, LU NEAR  on PCFL: the key item PL
//       CODE (image row 2, column 1, level 1) looks up PCFA by PA KEY
//       into a buffer of its own, exactly (NEAR: the first record at or
//       after the key), failure action 0, 1, 2 (NEAR: 2); display items
//       PA TEXT (row 3) and PA GROUP (row 4)
//   LU REPORT  an output process on PCFL with LU EXACT2's image
//   LU LEVEL2  LU EXACT2's look-up with PL QTY at level 1 (row 2), PL CODE
//       at level 2 (row 3) and PA TEXT (row 4)
//   LU CHAIN   on PCFL: PL CODE (row 2) looks up PCFA directly (into the
//       file's own record), exactly, action 0; PA TEXT (row 3); PA GROUP
//       (row 4), its display item, is the key item of an exact look-up of
//       PCFK by PK KEY, action 0, which PK TEXT (row 5) shows
//   LU GROUP   on PCFA: PA CLASS (row 2, column 1) and PA GROUP (row 2,
//       column 11) the two key items of an exact look-up of PCFK by PK
//       KEY, action 1; PK TEXT (row 3) and PK SECRET (row 4) show it
// The compiler keeps no display-after-read flag or missing option from
// the design: a test sets them in the loaded items (item_of).
inline constexpr const char *kLuExact0 = "LU EXACT0", *kLuExact1 = "LU EXACT1", *kLuExact2 = "LU EXACT2",
                            *kLuNear = "LU NEAR", *kLuLevel2 = "LU LEVEL2", *kLuChain = "LU CHAIN",
                            *kLuGroup = "LU GROUP", *kLuReport = "LU REPORT";
void define_lookups();
// FST's ELEMENT record of the field, changed by fn and written back: for
// processes compiled afterwards.
void change_elem(const char *field, const std::function<void(DELEM *)> &fn);
// The records the look-ups find, written anew into the process's open
// PCFA and PCFK (each record's PA NUMBER and PK SUB blank, as the look-up's
// key area leaves the part of the key no item gives):
//   PCFA  "AB1" (PA TEXT "FIRST A", PA GROUP "G1"), "123" ("ONE TWO
//         THREE", "G7", no PCFK record)
//   PCFK  "G1" ("KIND ONE", PK SECRET "HUSH"), "G1" with PK SUB "S2"
//         ("G1 AND S2", "HIDDEN")
void lookup_records(PCB *pcb);
// The loaded item of the process's current image (the first in item
// order) that shows the field; null without one.
u8 *item_of(PCB *pcb, const char *field);
// The file block of compiled look-up n: its description and access block.
fi_blk *lookup_file(PCB *pcb, u16 n);

}  // namespace pt_kit

// ---- Image key services ----
namespace pt_kit {

// The recording dialogs (use_dialogs, after fp_init and after every
// reset): kit children named as the runtime's five dialogs, SET ENTRY
// ATTRIBUTES, SELECT ACCESS PATH, HELP, HELP OPTION and SCAN, which the
// start-up's invocations are pointed at. Each run keeps what it found in
// dialog_runs, writes dialog_bytes over ENTRY's record at their offsets,
// and ends with the status ends gives its name (2 once used up). The SCAN
// dialog with scan_pick set picks a record: the text into the scanned
// process's primary record at 0, and OPTION 22.
struct dialog_run {
  std::string name;
  std::string entry, help;           // ENTRY's and HELP's record 1
  std::vector<std::string> helpopt;  // HELPOPT's records, in key order
  u16 parent_option;                 // the scanned process's OPTION
};
inline std::vector<dialog_run> dialog_runs;
inline std::vector<std::pair<u32, std::string>> dialog_bytes;
inline std::string scan_pick;
void use_dialogs();
// The records of the three work files as they stand.
std::string entry_bytes();
std::string help_bytes();
std::vector<std::string> helpopt_bytes();
// The loaded module's access paths, in key order: a name (blank ends the
// list) and its selectable flag; the other names blank.
void set_paths(PCB *pcb, const std::vector<std::pair<std::string, u8>> &paths);
// The option fixture (define_options): "SVC OPTS" on PCFA with one image
// whose options 1, 2 and 3 start the kit children O1, O2 and O3; "SVC
// NONE" the same without options.
inline constexpr const char *kSvcOpts = "SVC OPTS", *kSvcNone = "SVC NONE";
void define_options();
// The application's PARAM file (version "00") made, as its installation
// makes it, for rt_testing::put_param.
void make_param(const char *app);

}  // namespace pt_kit

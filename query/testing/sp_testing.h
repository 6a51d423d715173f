// The scans' test kit: the query kit with TST's work fields a scan dialog
// passes (its state area, its scan block, a row), and a chain of three
// processes as a scan runs them: the scanned process, the SCAN process
// its child, and the dialog, the SCAN process's child, whose statements
// call the scan routines. The scanned process's current field is a
// compiled item record of the kit's own.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/base.h"
#include "interp/testing/ii_testing.h"
#include "process/pc_pcb_scr.h"

struct PCB;
struct arb;

namespace sp_testing {

// pb_testing::start and TST's work fields SP STATE (20 bytes), SP BLK
// (500), SP ROW (70) and SP START (876, a start-value record); once per
// process the scan files below.
void start();

// FST's scan files, their dictionary records as the compile leaves them
// and their data files under the data root, holding the records below:
//   SPKEYED (keyed, 158 bytes, record area 2000311): key 0 SK CODE (4 at
//     0, heading "Code"); key 1 SK NAME (12 at 4, scannable, "Name"); key
//     2 SK ALT (6 at 96, not scannable). Display fields (field option 2 =
//     1) in element order: SK CLASS (4 at 16, the file's security-class
//     field, heading "Security class"); the group SK ADDR of SK TOWN (6 at
//     20, "Town") and SK ZIP (4 at 26, "Zip", second heading "Post");
//     its end SK END (class 3, flagged too); SK SECRET (6 at 30, of
//     security class 7); SK DESC (60 at 36); SK NOTE (50 at 108). SK LOOK
//     (6 at 102) is related to SPLOOK's SL KEY.
//   SPLOOK (keyed, 16 bytes, 2000313): key 0 the group SL KEY of SL K1 (3
//     at 0) and SL K2 (3 at 3); SL TEXT (10 at 6) displayed.
inline constexpr u16 kKeyedLen = 158, kLookLen = 16;
namespace keyed {
inline constexpr u16 kCode = 0, kName = 4, kClass = 16, kTown = 20, kZip = 26, kSecret = 30, kDesc = 36, kAlt = 96,
                     kLook = 102, kNote = 108;
}  // namespace keyed
// SPKEYED's records: code, name, class; the rest blank but the town
// ("T" and the code), the description ("D" and the code), the note ("N"
// and the code, then '-' to its end) and SK LOOK.
struct keyed_rec {
  const char *code, *name, *cls, *look = "";
};
inline const keyed_rec kKeyedRecs[] = {{"A001", "ALPHA", "    ", "AB1CD1"},
                                       {"A002", "BRAVO", "0003"},
                                       {"A003", "CHARLIE", "0005"},
                                       {"A004", "DELTA", "    "}};
std::string keyed_text(const keyed_rec &r);
// FST's work field SP HUE (binary 2) of the token group SP HUES, and the
// TOKEN records of that group and of another.
struct token {
  const char *group;
  u32 id;
  const char *text;
};
inline const token kTokens[] = {{"SP HUES", 2, "GREEN"}, {"SP HUES", 1, "RED"}, {"SP ODD", 7, "ODD"}};
// SPLOOK's records: key (6) and text.
inline const std::pair<const char *, const char *> kLookRecs[] = {{"AB1CD1", "FIRST"}, {"AB2CD2", "SECOND"}};

struct chain {
  std::unique_ptr<ii_testing::process> scanned, scan, dialog;
  // The dialog's fields.
  u8 *state() const;
  u8 *blk() const;
  u8 *row() const;
  // Runs the dialog's statements: the call's result.
  u32 call() const;
};
// A chain whose dialog runs the statements (a name of its own from the
// prefix); the scanned process its own foundation, its module holding
// TST's file SCFILE.
chain make_chain(const char *prefix, std::vector<sc_testing::stmt> dialog);
// The dialog of another chain over the same scanned and SCAN processes.
std::unique_ptr<ii_testing::process> other_dialog(const chain &c, const char *prefix,
                                                  std::vector<sc_testing::stmt> dialog);
// A chain as make_chain's whose scanned process opens SPKEYED and SPLOOK
// and runs two SCAN statements at its event point 1 (run by the chain's
// making): A12 from SK NAME and A10 from SL TEXT. Its module's SCAN
// subfile holds both files' scannable elements.
chain make_scan_chain(const char *prefix, std::vector<sc_testing::stmt> dialog);
// Makes SPKEYED the scanned process's primary file, read by the key.
void primary_keyed(const chain &c, u8 key);
// Gives the process a security profile granting the classes, in force.
void secure(PCB *pcb, const std::vector<u16> &classes);
// The open access block of the scanned process's file, and the module's
// compiled record of it.
arb *file_of(const chain &c, const char *file);
const u8 *cfi_of(const chain &c, const char *file);

// A scan armed over a keyed memory file of 14-byte records (or longer) (a 4-digit
// key, a 4-character security class code, a 6-character text) as the
// file's scan leaves it: the block's handles name the file started at
// its first record, its compiled file record (class code at offset 4,
// or none), the tag file and a scan control file that shows 6 bytes of
// the record at each of the columns: from offset 8 (the text) at the
// first, from 4 at the second, from 0 at the third.
inline constexpr u16 kSrcLen = 14;
struct scan_src {
  arb *file = nullptr;
  arb *att = nullptr;  // the block attached to it for the scan
  u8 *cfi = nullptr;
  arb *tag = nullptr;
  arb *ctl = nullptr;
};
scan_src arm_scan(const chain &c, const std::vector<std::string> &recs, bool classed, std::vector<u16> cols,
                  u16 rec_len = kSrcLen);
// A display work file (keyed by the line number) passed to the dialog as
// its first file.
arb *display_file(const chain &c);
// The dialog of a chain that populates: the block, the display file and
// SP ROW's first four bytes as the line count.
chain populating_chain();

// The text blank-padded to n characters.
std::string pad(const char *text, size_t n);

// Puts the process's cursor on a field of item number n (0: on no field).
// With a field, the item stores its value there in len bytes, its
// attribute word is attr (bit 0: an input field) and the process's
// item-state table holds n items.
void set_current_item(PCB *pcb, u16 n, u8 *field = nullptr, u16 len = 0, u32 attr = 1);
// Gives the process's image the items 1, 2, ... in order, each a CITM
// record whose storage is a buffer of its own (filled with 'z'), of the
// look-up (0: none), the last marking the last item of its look-up, in
// the item-state table; the cursor on item cur with the attribute word.
// The buffers in item order.
struct item_def {
  u16 lkp;
  u16 len;
  bool last = false;
};
std::vector<u8 *> set_items(PCB *pcb, const std::vector<item_def> &items, u16 cur, u32 attr = 1);
// The item-state entry of item n.
velt::itm_state *item_state(PCB *pcb, u16 n);
// Gives the process's module the key table of its primary file: each
// segment's key number, key-field number, offset and length.
struct key_seg {
  u16 key, fld, off = 0, len = 0;
};
void key_table(PCB *pcb, const std::vector<key_seg> &segs);
// Gives the process's module the key table of its primary file (key
// number, key-field number of a segment) and reads the file by the key.
void keyed_primary(PCB *pcb, const std::vector<std::pair<u16, u16>> &segs, u8 key);
// Writes the module's compiled look-up of the number over its file of
// the application and name, by key 0, its first item first.
void lookup_on(PCB *pcb, u16 lkp, const char *file, const char *ap = "TST", u32 first = 0);
// Gives the process a scan-statement list of TST's SCFILE under each of
// the names in turn (a name of no FILE record names no design).
void scan_stmts(PCB *pcb, const std::vector<const char *> &names);
// Sets the process's interactive phase.
void set_phase(PCB *pcb, u8 phase);

}  // namespace sp_testing

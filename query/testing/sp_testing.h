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
// (500), SP ROW (70) and SP START (876, a start-value record).
void start();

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
// The item-state entry of item n.
velt::itm_state *item_state(PCB *pcb, u16 n);
// Gives the process's module the key table of its primary file (key
// number, key-field number of a segment) and reads the file by the key.
void keyed_primary(PCB *pcb, const std::vector<std::pair<u16, u16>> &segs, u8 key);
// Writes the module's compiled look-up of the number over its file of
// the name (TST's).
void lookup_on(PCB *pcb, u16 lkp, const char *file);
// Gives the process a scan-statement list of TST's SCFILE under each of
// the names in turn (a name of no FILE record names no design).
void scan_stmts(PCB *pcb, const std::vector<const char *> &names);
// Sets the process's interactive phase.
void set_phase(PCB *pcb, u8 phase);

}  // namespace sp_testing

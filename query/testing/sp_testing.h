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
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/base.h"
#include "interp/testing/ii_testing.h"

struct PCB;

namespace sp_testing {

// pb_testing::start and TST's work fields SP STATE (20 bytes), SP BLK
// (500) and SP ROW (70).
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
// prefix); the scanned process its own foundation.
chain make_chain(const char *prefix, std::vector<sc_testing::stmt> dialog);
// The dialog of another chain over the same scanned and SCAN processes.
std::unique_ptr<ii_testing::process> other_dialog(const chain &c, const char *prefix,
                                                  std::vector<sc_testing::stmt> dialog);

// The text blank-padded to n characters.
std::string pad(const char *text, size_t n);

// Puts the process's cursor on a field of item number n (0: on no field).
void set_current_item(PCB *pcb, u16 n);

}  // namespace sp_testing

// The process types as the invocation reaches them: one row of routines per
// type (1 menu .. 10 status), filled by each process type when it starts.
// An unset set-up, clean-up or status line does nothing; an unset main
// routine is a system error and ends the process with 4, never as if it
// had run.
#pragma once

#include "core/base.h"

struct PCB;

namespace velt {

inline constexpr u8 kTypeMenu = 1;
inline constexpr u8 kTypeInput = 2;
inline constexpr u8 kTypeOutput = 3;
inline constexpr u8 kTypeAction = 4;
inline constexpr u8 kTypeQuery = 5;
inline constexpr u8 kTypeSubr = 6;
inline constexpr u8 kTypeUpdate = 7;
inline constexpr u8 kTypeJob = 8;
inline constexpr u8 kTypeInquiry = 9;
inline constexpr u8 kTypeStatus = 10;
inline constexpr u8 kTypeLast = kTypeStatus;

struct pi_type_fns {
  // Before event point 1; *work is the invocation's work value, kept for
  // the clean-up.
  void (*setup)(PCB *pcb, void **work);
  // The main routine, run under its own scope frame.
  void (*exec)(PCB *pcb);
  // The main routine of an automatic run (auto_mode not 0) of an input,
  // output or query process.
  void (*auto_exec)(PCB *pcb);
  // After event point 6: 4 or 37 replace the end status, any other answer
  // leaves it.
  u32 (*cleanup)(PCB *pcb, void *work);
  // Refreshes the status line for the process.
  void (*upd_stat)(PCB *pcb);
};

// The rows by process type; row 0 is never used.
inline pi_type_fns pi_types[kTypeLast + 1] = {};

// True for the types 1 to 10.
inline bool pi_known_type(u8 type) { return type >= kTypeMenu && type <= kTypeLast; }
// True for the types whose automatic run has a routine of its own.
inline bool pi_has_auto(u8 type) { return type == kTypeInput || type == kTypeOutput || type == kTypeQuery; }

// True for the types whose record loops test the break request
// themselves, between records (output, batch and query processes).
inline bool pi_loop_type(u8 type) {
  return type == kTypeOutput || type == kTypeAction || type == kTypeQuery || type == kTypeUpdate || type == kTypeJob ||
         type == kTypeStatus;
}

}  // namespace velt

// Whether a break request is the record loop's to take: the process, or
// for a subroutine process the nearest process above it that is not one,
// is of a type whose loop tests it (it then acts on it only when CANCEL OK
// is "1"). Elsewhere, an interactive process, the interpreter ends the
// event point with 4.
bool pi_break_is_loops(const PCB *pcb);
// A record loop's test of the break request: a pending one is cleared;
// true when it was pending and the loop's CANCEL OK field (one character,
// null: none) is "1".
bool pi_loop_break(const u8 *cancel_ok);

// The routines of the process's type. A type outside 1 to 10 is the system
// error "invoc_proc() - bad proc. type" (the routine is skipped).
void pi_type_setup(PCB *pcb, void **work);
// The clean-up's answer (0 when there is none).
u32 pi_type_cleanup(PCB *pcb, void *work);
void pi_type_upd_stat(PCB *pcb);
// The main routine by type and auto_mode, run under the caller's scope
// frame. A subroutine process (6) has none and ends with 2; a missing
// routine or an unknown type is the system error
// "invoc_proc() - bad proc type" and ends with 4.
void pi_type_main(PCB *pcb);

namespace velt {
// Reports the system error of the text and then unwinds with the status,
// whatever the answer to the report (a cancel does not turn it into 3).
[[noreturn]] void pi_fail(const char *module, u32 line, const char *text, u32 status);
}  // namespace velt

// Process invocation: pi_exec, the one way a process starts. It completes
// the invocation from defaults and hooks, places the process in a family,
// finds or makes its PCB, has the loader supply the module, checks execution
// security and runs invoc_proc one scope level deeper; invoc_proc prepares
// the data and files, runs the event points and the main routine of the
// process type, merges the end statuses and discards the family that the
// process heads. The end status comes back in the invocation record.
#pragma once

#include "core/base.h"
#include "core/invoc.h"
#include "fms/fm.h"

struct FDB;

namespace velt {

// End statuses besides those of core/mark.h.
inline constexpr u32 kEndEnd = 2;          // END, or a subroutine process
inline constexpr u32 kEndAbort = 4;        // abort: no module, a file failure
inline constexpr u32 kEndPrevious = 5;     // the PREVIOUS ACTIVITY key
inline constexpr u32 kEndChained = 19;     // replaced by a chained invocation
inline constexpr u32 kEndNoProc = 20;      // no default process
inline constexpr u32 kEndLogout = 24;      // LOGOUT
inline constexpr u32 kEndLogoutExit = 25;  // LOGOUT and leave the program
inline constexpr u32 kEndRefused = 34;     // execution refused by security
// Added to the parent's message list when security refuses a process.
inline constexpr u32 kMsgRefused = 309050;

// The status after event point 6 ran with result ep6: 37 over 4 over 3
// over 24 over 25; otherwise the status stays.
u32 pi_merge_end(u32 status, u32 ep6);

// The menu of an application's PARAM record for the operational phase: 1
// and 3 have menus of their own, any other phase (and a blank one of 1 or
// 3) the default menu; null when that is blank too.
const u8 *pi_dflt_menu(const u8 *parm, u8 phase);

// ---- Points of later subsystems ----
// Suspends a submitted process to a session file and starts the background
// run; the invocation's end status (2 started, 4 not). Unset: a system
// error, and the process ends with 4 (it never runs in the foreground
// instead).
inline u32 (*pi_suspend_point)(PCB *pcb) = nullptr;

// Fills the points through which other subsystems start a process, report
// a starting process's file failure, test a security class, and reach the
// process types' main routines and status lines.
void pi_exec_set_points();
// A stream over the PCB table restricted to the family's PCBs, set to
// start at the first; its key (the family number) in *key, which the caller
// frees once the stream is detached. Null when it cannot be attached (the
// status in pi_pcb_arb).
arb *pi_family_stream(u32 family, u32 **key);
// Forgets the languages dflt_lang keeps for the run (tests).
void dflt_lang_forget();

}  // namespace velt

// Runs the invocation to its end; the end status is left in end_status.
// A chained invocation unwinds the caller's scope with 19, and end statuses
// 24 and 25 unwind it with the same value.
void pi_exec(invoc *inv);
// pi_exec for a caller that answers a child's end statuses itself (the
// child invocation): 24 and 25 stay in end_status and nothing unwinds for
// them.
void pi_exec_chld(invoc *inv);
// Runs the PCB's process; only under a scope frame (pi_exec's): it always
// unwinds with the end status.
void invoc_proc(PCB *pcb);
// Completes the PCB image's process identity (from the parent's fields, the
// user record, the database and application records, the hooks), the run's
// current database and the language. False when no default process exists.
bool dflt_proc(PCB *img, invoc *inv, PCB *parent);
// False for the system's own applications and 0DN.
bool db_required(const char *app);
// Chooses the language of the PCB image and makes it the run's current one.
// db: the invocation's database (3 characters) or null.
void dflt_lang(PCB *img, PCB *parent, const char *db);
// Applies the first hook of the process (lookup kind 3 only), by database
// and user, then any user, then any database, then both. db: where the
// invocation's database lives (a hook's target database replaces it), or
// null when it has none.
bool hook_proc(PCB *img, u8 kind, char *db);
bool use_hook(PCB *img, const u8 *hook, char *db);
// Nonzero when the new PCB may run its module; attaches the security
// profile to it.
u8 chk_exec_secr(PCB *pcb, PCB *parent);
// Nonzero when the process may use something of the security class (-1:
// unrestricted).
u8 pi_chk_secr(i32 cls, PCB *pcb);
namespace velt {
// Nonzero when the security profile grants the class; a class outside the
// profile's map is refused.
u8 class_allowed(const u8 *prof, i32 cls);
}  // namespace velt
// Removes every PCB of the family from the PCB table, its data released
// (release 1 also frees the storage); the PCBs are freed.
void discard_family(u32 family, u32 release);
// Reports a file failure of a starting process through the run-time error
// display (to its parent) and aborts the process with 4; never returns. The
// family is discarded by the invocation's end.
[[noreturn]] void pi_fi_err(PCB *pcb, const FDB *fdb, u32 msg, u32 msg2);

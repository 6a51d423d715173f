// The debugger's control word and its watches.
//
// dbg_ctl changes the control word (dbg_ctl_word, core/ss.h) by operation;
// every invocation runs with its own step state: the runner pushes the
// caller's word before the process's first event point and pops it after
// its last, one saved word per level of nesting.
//
// A watch keeps a saved copy of one occurrence of a field of its owner's
// data; while the watch bit is set the interpreter compares every watch
// before each instruction (dbg_chk_watches), and a change records the field
// in ENTRY record 1, runs "WATCH TRIGGER" and stops the interpreter there.
#pragma once

#include "core/base.h"
#include "core/ref32.h"
#include "core/ut.h"

struct PCB;
struct arb;
struct invoc;

namespace velt {

// The bits of the control word.
inline constexpr u32 kDbgStepping = 0x1;
inline constexpr u32 kDbgActive = 0x10000;
inline constexpr u32 kDbgWatches = 0x1000000;
// What a push keeps, and operation 3.
inline constexpr u32 kDbgInherited = 0x1ff0000;
inline constexpr u32 kDbgEntryKeeps = 0x1ffff00;

// The operations 1 to 15; any other is a system error, the word unchanged.
void dbg_ctl(int op);
// The stack pointer: the number of words the pushes saved.
u32 dbg_ctl_sp();
// Back to the word 0 and an empty stack (tests).
void dbg_ctl_reset();

// A watch, from the interpreter's pool; the list watch_head in the order
// the watches were added.
struct dbg_watch {
  u32 len;           // bytes of one occurrence
  ref32<u8> value;   // the occurrence in the owner's data
  ref32<u8> saved;   // its copy
  ref32<PCB> owner;  // the process the watch belongs to
  ut_link link;      // in watch_head
  char ap[3];        // the field's application
  char name[22];     // its name, blank-padded
  u32 occ;           // 1-based
};
inline ut_list watch_head{};

// A watch on occurrence occ (0 counts as 1) of the field of application
// ap (3 characters) named name (up to 22, blank-padded) in owner's data:
// false, nothing added, when the ELEMENT file, the field, its data in the
// owner or the occurrence's bytes inside the field's area are missing.
bool add_watch(PCB *owner, const char *ap, const char *name, u32 occ);
// Writes one 28-byte watch list record per watch to the open file.
void dbg_populate_watch(arb *a);
// Removes the owner's watches; the watch bit goes with the last watch.
void cleanup_watches(PCB *owner);
// Compares every watch with its copy; true when one changed.
bool dbg_chk_watches(PCB *pcb);

// The watch list record.
namespace watch_rec {
inline constexpr u32 kLen = 28, kAp = 0, kName = 3, kOcc = 26;
}  // namespace watch_rec
// The ENTRY record 1 fields a fired watch sets.
namespace entry_watch {
inline constexpr u32 kOcc = 3, kAp = 531, kName = 534;
}  // namespace entry_watch

// Runs a fired watch's WATCH TRIGGER invocation; tests record it here
// instead. Unset: the process runtime runs it as a child.
inline void (*dbg_trigger_run_point)(invoc *inv) = nullptr;

// Fills the debugger's points: dbg_ctl, the watch check, the clean-up of
// an ending process and the three internal routines.
void dbg_register();

}  // namespace velt

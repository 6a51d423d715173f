// A process's reads and updates of its primary file: the reads by key, by
// record id, first and next with the hold rule, read security, the record
// id and before image kept in the PCB and event points 3 and 11; the add,
// change and delete with event points 4, 5 and 11, the user and date
// stamps, the delete guard, the modification log and the cascades of a
// change or a deletion to the children marked for them.
//
// Every call answers 1 or 0 and leaves its reason in the PCB's end status:
//   10 event point 3 raised an error     11 event point 4 did
//   12 event point 5 did                 26 event point 11 did
//   32 the file step failed (the stream keeps the file manager's status;
//      300550 a refused deletion, 200860 a cascaded child that ended with 37)
//   200450 pi_read without a primary file
#pragma once

#include "core/base.h"
#include "fms/fm.h"
#include "types/date.h"

u8 pi_read(PCB *pcb, u16 options);
u8 pi_rdnxt(PCB *pcb, u16 options);
// The stream's record id into the PCB's (its buffer grows, never shrinks).
void CPY_RID(PCB *pcb, const arb *a);
u8 pi_write(PCB *pcb);
u8 pi_rewrite(PCB *pcb);
u8 pi_del(PCB *pcb);

namespace velt {

// End statuses of the record operations.
inline constexpr u32 kPcfEp3Failed = 10;
inline constexpr u32 kPcfEp4Failed = 11;
inline constexpr u32 kPcfEp5Failed = 12;
inline constexpr u32 kPcfEp11Failed = 26;
inline constexpr u32 kPcfFileFailed = 32;
// Stream statuses of the refusals.
inline constexpr u32 kPcfDelRefused = 300550;
inline constexpr u32 kPcfChildFatal = 200860;

// The options and lock wait a read uses.
struct pcf_hold {
  u16 options;
  u32 lock_wait;
};
// The hold rule of the reads: the caller's options and the stream's lock
// wait, the process's access bits for its primary file and its INTERACTIVE
// PHASE; next: the rule of pi_rdnxt.
pcf_hold pcf_hold_rule(const PCB *pcb, u16 options, u32 lock_wait, u8 access, u8 phase, bool next);

// 1 when the delete guard refuses the deletion of rec (OPERATIONAL PHASE
// is the caller's test).
u8 pcf_del_guard(const PCB *pcb, const u8 *rec);

// The date block of a stamp field of rec from a module's date-stamp
// descriptor (76 bytes).
void STAMP_DATE(date_blk *b, const u8 *desc, u8 *rec);
// The user and date stamps of rec: both roles on an add, the change roles
// otherwise; a date that does not convert is a system error.
void pcf_stamp(PCB *pcb, u8 *rec, bool add);

// The input scroll block's part of an add (the new record id becomes its
// current tag, the position reset) and of a rewrite (the current tag takes
// the record id). Unset: nothing.
inline void (*pi_add_tag_point)(PCB *pcb) = nullptr;
inline void (*pi_cur_tag_point)(PCB *pcb) = nullptr;

}  // namespace velt

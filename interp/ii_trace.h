// The run-time trace: while DRL code has handed a file to RT_START_TRACE,
// every trace point of the engine writes one 136-byte record into it that
// names the record which opened its level, so that a viewer can rebuild the
// nesting of processes, frames, images, children and event points. While no
// trace is open a trace point costs one test.
//
// Engine code reaches TRACE_VELT through velt::trace_velt_point (interp/ii.h),
// which RT_START_TRACE fills. The record (little-endian):
//   0   4  serial of the record that opened the current level (0: outermost)
//   4   4  serial of this record, from 1
//   8   4  time of day in hundredths (code bit kTraceTime), else 0xFFFFFFFF
//  12   1  record type
//  13   3  application: the process's (1 to 7), the file's (8), "---" (9)
//  16   8  file name (8)
//  24  22  predefined field's name (9)
//  46  34  its value (9), blank otherwise
//  80   4  message number, or a file status (8)
//  84   1  process type        85  30  process name (1 to 7)
// 115   1  frame class        116   4  frame sequence (levels 2 to 5)
// 120   1  alternate image number (levels 3 and 4)
// 121   1  child option number 124   4  child sequence (levels 4 and 5)
// 122   2  blanks             128   1  event point (6 and 7)
// 129   3  blanks             132   4  zero
// Record types 1 to 5 and 6, 7 (event points) name the process; 0 carries
// the message only.
//
// The trace stops by itself, as RT_STOP_TRACE stops it, when its file is
// closed or the scope level that opened it ends, and after the first write
// that fails (reported once). A pop never takes the outermost level: only
// RT_STOP_TRACE removes it.
#pragma once

#include "core/base.h"

struct arb;
struct PCB;

namespace velt {

// ---- The record ----

inline constexpr u32 kTraceRecLen = 136;
namespace trace_rec {
inline constexpr u32 kParent = 0;
inline constexpr u32 kSerial = 4;
inline constexpr u32 kTime = 8;
inline constexpr u32 kType = 12;
inline constexpr u32 kAp = 13;
inline constexpr u32 kFile = 16;
inline constexpr u32 kField = 24;
inline constexpr u32 kFieldLen = 22;
inline constexpr u32 kValue = 46;
inline constexpr u32 kValueLen = 34;
inline constexpr u32 kMsg = 80;
inline constexpr u32 kProcType = 84;
inline constexpr u32 kProcName = 85;
inline constexpr u32 kFrmClass = 115;
inline constexpr u32 kFrmSeq = 116;
inline constexpr u32 kAltImg = 120;
inline constexpr u32 kChldOpt = 121;
inline constexpr u32 kBlank122 = 122;
inline constexpr u32 kChldSeq = 124;
inline constexpr u32 kEp = 128;
inline constexpr u32 kBlank129 = 129;
inline constexpr u32 kZero = 132;
}  // namespace trace_rec
static_assert(trace_rec::kZero + 4 == kTraceRecLen);
static_assert(trace_rec::kValue + trace_rec::kValueLen == trace_rec::kMsg);

// The trace code: the record type in the low byte and these bits.
inline constexpr u32 kTracePopAfter = 0x100;
inline constexpr u32 kTracePopBefore = 0x200;
inline constexpr u32 kTracePush = 0x400;
inline constexpr u32 kTraceTime = 0x800;
// No time asked for.
inline constexpr u32 kTraceNoTime = 0xFFFFFFFF;
// The highest event point a record may carry.
inline constexpr u16 kTraceLastEp = 62;

// ---- The trace state ----

// A level of the stack, 16 bytes: the serial of the record that opened it,
// the type of the process that pushed it and the bytes of the eight watched
// fields as they were then (CANCEL OK, OPERATIONAL PHASE, SUBMIT PROCESS,
// BUFFER SCROLLING IMG, INTERACTIVE PHASE, MODE, AUTO READNEXT, EXACT KEY
// REQUIRED; 0 for a field the process has no record of).
inline constexpr u32 kTraceWatched = 8;
struct trace_level {
  u32 serial;
  u8 type;
  u8 watched[kTraceWatched];
  u8 unused[3];
};
static_assert(sizeof(trace_level) == 16);
// Entries the stack grows by.
inline constexpr u32 kTraceStep = 100;

// The trace file, null while no trace is open.
inline arb *rt_trace_arb = nullptr;
// The serial the next record gets.
inline u32 rt_trace_sno = 0;
// The stack: its base (generic pool, base level), its top entry, its
// capacity in entries.
inline trace_level *rt_tstk_ptr = nullptr;
inline trace_level *rt_tstk = nullptr;
inline u32 rt_tstk_cnt = 0;

// ---- The entries ----

// The one entry of engine code: the serial of the record written, 0 when
// none was. The datum: type 6 the ii_call of the event point, type 8 the
// file's 28-byte logical path, type 9 the changed predefined field.
// Processes of the system's own applications are traced only while
// VELT_TRACE_0APPS is set (read once, at the first trace point of a run
// that finds a trace open).
u32 TRACE_VELT(u32 code, u32 serial, u32 msg, PCB *pcb, void *datum);
// The next TRACE_VELT reads VELT_TRACE_0APPS again, as the first of a run
// does (for a test kit's fresh start).
void rt_trace_reread_switch();
// Writes the record; TRACE_VELT's filter is passed.
u32 rt_trace(u32 code, u32 serial, u32 msg, PCB *pcb, void *datum);
// A level for the process on top of the stack.
void push_trace(PCB *pcb);
// Drops every level from the top down to the one a serial opened (0: the
// top one), a type-9 record first for each watched field the process
// changed meanwhile. The outermost level stays.
void pop_trace(u32 serial, PCB *pcb);

// RT_START_TRACE: the file (open) becomes the trace file, serials start at
// 1, a stack an earlier start left is freed and the first level is pushed
// for the PCB's parent (the PCB when it has none). 1; 0 and nothing
// changed without a PCB or an open file.
u32 rt_start_trace(PCB *pcb, arb *file);
// RT_STOP_TRACE: the file is forgotten (not closed) and the stack freed.
// 1; nothing is freed when there is no stack.
u32 rt_stop_trace(PCB *pcb);

// The address in the process of a field the trace knows, by its name
// ("MODE"); null when the process has no such field.
u8 *trace_field(PCB *pcb, const char *name);

// The levels on the stack (0 while there is none).
u32 trace_depth();

struct ii_args;
// The rows of the internal function table: RT_START_TRACE (the PCB and one
// passed file) and RT_STOP_TRACE (the PCB).
u32 ifn_rt_start_trace(const ii_args &a);
u32 ifn_rt_stop_trace(const ii_args &a);

}  // namespace velt

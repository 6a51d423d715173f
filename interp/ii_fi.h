// The file statements, the record statements with their key ranges, the
// read loops and SCAN: the run-time block of each file a process names
// (fi_blk), the loop marker of a file's read loop (loop_blk), the process's
// scan-statement record, the completion of a file's logical path and the
// failure report every file and record statement shares.
//
// fi_blk, 44 bytes, the value of a file's control-area IRA slot (made with
// the process's data areas, completed when the process opens its files):
//   0  4  compiled-file key: the file's CFI record (pi_get_cfi reads by it)
//   4  4  primary arb: the open file; null until the first OPEN or CREATE,
//         kept (detached) after CLOSE so that OPEN attaches it again
//   8  4  held arb: the stream whose current record a read held; null none
//  12  4  open scope level (FM_OPEN and FM_CREATE)
//  16  4  own scope level of a file kept at its share category (option 0x1)
//  20  2  pending BEGIN AT length   24  4  its 255-byte key buffer
//  28  2  pending END AT length     32  4  its 255-byte key buffer
//  36  1  start option (0 or 0x10)  37  1  end condition (0 or 0x10)
//  38  1  start-up open mode        39  1  current key number
//  40  2  active END AT length      42  1  active end condition
// Pointers are ref32s.
//
// Invariants:
//   1. A held arb is the file's primary arb or the loop arb of a loop_blk
//      of the file; it is cleared when that loop arb is detached, and when
//      the scope it was attached at ends before the fi_blk's own.
//   2. The key buffers come from the pool of the fi_blk's own scope level,
//      so that they live as long as the block, whoever set them.
//   3. A pending length is never above 255; an active length never above
//      the end key's.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "core/base.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "fms/fms.h"

struct PCB;
struct ii_call;
struct ii_regs;

struct fi_blk {
  ref32<u8> cfi;
  ref32<arb> fi_arb;
  ref32<arb> held;
  u32 open_scope;
  u32 own_scope;
  u16 beg_len;
  u8 pad22[2];
  ref32<u8> beg_key;
  u16 end_len;
  u8 pad30[2];
  ref32<u8> end_key;
  u8 beg_opt;
  u8 end_cond;
  u8 open_mode;
  u8 cur_key;
  u16 act_end_len;
  u8 act_end_cond;
  u8 pad43;
};
static_assert(sizeof(fi_blk) == 44);
static_assert(offsetof(fi_blk, held) == 8 && offsetof(fi_blk, beg_len) == 20 && offsetof(fi_blk, end_key) == 32);
static_assert(offsetof(fi_blk, beg_opt) == 36 && offsetof(fi_blk, cur_key) == 39 &&
              offsetof(fi_blk, act_end_len) == 40);

// loop_blk, 16 bytes, the value of a file's read-loop IRA slot: the loop's
// own stream (null while none is attached) and the loop top, the ref32 of
// the BEGIN READ instruction (0 while the loop does not run; the open-loop
// list of the execution zeroes it when the event point ends).
struct loop_blk {
  ref32<arb> loop_arb;
  u32 top;
  u8 pad[8];
};
static_assert(sizeof(loop_blk) == 16 && offsetof(loop_blk, top) == 4);

// The process's scan-statement record: scan_stmt (interp/ii_ld.h).

// The process's scan-statement file: a memory file of path {"PI", "SC"}
// unique to the process, 80-byte records keyed by the file number.
void INIT_SCAN_STMT_FDB(FDB *fdb, KDB *kdb, SDB *sdb);

// Failure actions of the statements.
inline constexpr u8 kFailNone = 0;
inline constexpr u8 kFailWarn = 1;
inline constexpr u8 kFailError = 2;
inline constexpr u8 kFailCancel = 3;

// Statuses of the file and record statements.
inline constexpr u32 kIiLockBox = 300290;   // the text of the lock-wait box
inline constexpr u32 kIiNotOpen = 300300;   // the file (or the loop) has no access path
inline constexpr u32 kIiNoFile = 300310;    // IF EXIST: the file does not exist
inline constexpr u32 kIiLoopIdle = 300380;  // END READ outside a running loop
inline constexpr u32 kIiKeyMax = 255;       // bytes of a BEGIN AT or END AT key

// The translated text of the last failure, 79 characters, blank-padded.
inline char ii_fi_msg[79];

// Completes, in place, the logical path of an FDB copied from the CFI record
// of a file for the process: the NEXT DATABASE, NEXT APPLICATION and NEXT
// VERSION fields are consumed, the next path blanked.
void prep_path(PCB *pcb, FDB *fdb);

namespace velt {

// Relocates the IRA operands at iras and the instruction addresses at
// addrs, then makes the opcode odd and runs the INST handler.
void ii_rloc_ops(ii_call *c, ii_regs *r, std::initializer_list<u32> iras, std::initializer_list<u32> addrs = {});

// The fi_blk of a relocated file operand, the CFI record it names (null
// when the module has none of that key).
fi_blk *ii_fi_of(const ii_regs *r, u32 off);
const u8 *ii_fi_cfi(const ii_call *c, const fi_blk *fi);
// The CFI's FDB image copied, its path completed, the holder scope level in
// its first word when the compiled file is kept at its share category.
void ii_fi_fdb(ii_call *c, const fi_blk *fi, const u8 *cfi, FDB *out);

// The failure report: F at the level, the status in the status field, the
// text translated into ii_fi_msg, then the action (3 shows the box about
// the file, puts CANCEL in OPTION and unwinds with 3). Moves the program
// counter by nothing: the caller has.
void ii_fi_fail(ii_call *c, ii_regs *r, u32 level, u32 status, u8 action, const u8 *cfi);
// The end of a file statement: past it (size bytes), then T at the level
// (operand +4) when ok, else the failure report with the action byte at
// action_off.
void ii_fi_done(ii_call *c, ii_regs *r, bool ok, u32 size, u32 action_off, u32 status, const u8 *cfi);
// The same without the T/F level.
void ii_fi_report(ii_call *c, ii_regs *r, u32 status, u8 action, const u8 *cfi);
// The record offset of the file's security-class field, -1 for none.
i32 ii_fi_secr(const u8 *cfi);
// A lock status that sends a read to the TIMEOUT target.
inline bool ii_lock_status(u32 s) { return s == kFsHeldHere || s == kFsHeldElsewhere || s == kFsLockFail; }
// The read's lock jump: the TIMEOUT target for a lock status when one is
// set, else the instruction after (size bytes).
void ii_lock_jump(ii_regs *r, u32 status, u32 size);

// CREATE's size hint: the SYSDIR record's of the file's completed path
// (design files by their source application and version, other files but
// 0LA's by a blank version), 0 without one.
u32 ii_size_hint(const FDB *fdb);

// The pool of the fi_blk's scope level, where its key buffers live.
mm_pool_rec *ii_fi_pool(ii_call *c, const fi_blk *fi);
// The scope level of the running process's pool (made when missing).
u32 ii_proc_scope(ii_call *c);

}  // namespace velt

// CALL, PASS, RUN and INVOKE: the internal function table, the argument
// list an internal routine receives and the accessor it reads it through,
// the PASS list of a process, and what the four instructions share.
//
// Internal routines: every row of ii_ifns.def has one routine of the type
// ii_ifn, reached through its point (ii_ifn_point). The IFNS memory file
// (" II  I", 32-byte records: name 22, 2 zero bytes, the row's index, 4
// zero bytes) is keyed by the name; its routine word is the row index.
// A row whose point is unset answers as an unknown name: the CALL fails,
// the result field keeps its value, no library is looked up.
//
// A row of the "system applications only" column (ii_ifn_zoz) serves only
// a caller whose application IS_ZOZ_AP accepts; any other caller's CALL
// fails, nothing is called, and a system-log line names routine and
// application.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base.h"
#include "interp/ii_int.h"

struct arb;
struct FDB;
struct KDB;
struct SDB;

namespace velt {

// ---- The PASS list ----

// A PASS record, 32 bytes: the PASS instruction's bytes 4 to 35.
namespace pass_rec {
inline constexpr u32 kLen = 32;
inline constexpr u32 kSeq = 0;      // u32 the key
inline constexpr u32 kType = 16;    // u8 element type
inline constexpr u32 kLength = 20;  // u32 (read as 16 bits)
inline constexpr u32 kData = 24;    // ref32 of the field's IRA slot
inline constexpr u32 kKind = 28;    // u8 1, 5, 7 typed data; 3, 4, 6 untyped; 2 a file
inline constexpr u32 kByAddr = 29;  // u8 1: the data's address goes to CALL
}  // namespace pass_rec

// Kinds of a passed value.
inline constexpr u8 kPassFile = 2;
inline bool pass_is_data(u8 kind) { return kind == 1 || kind == 3 || kind == 4 || kind == 5 || kind == 6 || kind == 7; }
inline bool pass_is_typed(u8 kind) { return kind == 1 || kind == 5 || kind == 7; }

// One queued value, as read at CALL or RUN time.
struct ii_passed {
  u8 kind = 0;
  u8 type = 0;
  u8 by_addr = 0;
  u16 len = 0;
  u8 *data = nullptr;  // the field's data now (a file: its fi_blk); null while unset
};

// The process's PASS records in key order (at most max of them): their
// number. Nothing when the process has no list.
u32 ii_pass_list(PCB *pcb, ii_passed *out, u32 max);
// Empties the process's PASS list ("Bad pif del all" through checkstat).
void ii_pass_clear(PCB *pcb);
// The access block of a passed file (its fi_blk's primary arb): null when
// it was never opened or is closed now.
arb *ii_passed_file(const ii_passed &p);

// ---- The argument list of an internal routine ----

inline constexpr u32 kIiMaxArgs = 16;

// What a routine receives: the calling PCB apart (null for a "." CALL),
// the values in PASS order (unpassed ones 0) and their count, and each
// value's PASS record for the accessor.
struct ii_args {
  PCB *pcb = nullptr;
  u32 count = 0;
  uintptr_t v[kIiMaxArgs] = {};
  ii_passed rec[kIiMaxArgs] = {};

  // Value i as read: its data (by address or not, length at least need),
  // else null. A file has none.
  const u8 *in(u32 i, u32 need = 1) const;
  // A field the routine writes: passed by address, data kind; its data and
  // in *room its PASS length. Null, nothing to write, otherwise.
  u8 *out(u32 i, u32 *room) const;
  // Writes n bytes into value i (out), no further than its PASS length:
  // the bytes written, 0 when it may not be written.
  u32 write(u32 i, const void *src, u32 n) const;
  // Value i as a number: a binary or logic value passed by value (or an
  // untyped length) the value itself, any other field the 1, 2 or 4 bytes
  // it holds; 0 when there is none.
  u32 num(u32 i) const;
  // Value i as a text of at most room - 1 characters, NUL-ended, trailing
  // blanks kept: its length. An empty text when there is no data.
  u32 text(u32 i, char *out, u32 room) const;
  // A passed file that is open and whose record is at least need bytes.
  arb *file(u32 i, u32 need = 0) const;
};

// The routine of a row: its 32-bit result, non-zero for success.
using ii_ifn = u32 (*)(const ii_args &a);

// ---- The internal function table ----

enum ifn_row : u16 {
#define IFN(name, zoz, bound) IFN_##name,
#include "interp/ii_ifns.def"
#undef IFN
  kIfnRows
};

// The rows: the table's, then the external calls "get_addr" and "atol".
u16 ii_ifn_rows();
// The row's name ("RT_SLEEP"), its column, its point.
const char *ii_ifn_name(u16 row);
bool ii_ifn_zoz(u16 row);
ii_ifn &ii_ifn_point(u16 row);
// The point the table gives the row (its bound routine, or null).
ii_ifn ii_ifn_bound(u16 row);
// The row of a name (22 characters, blank-padded) in the IFNS file; false
// when there is none. The file is made by ii_init.
bool ii_ifns_find(const char name[22], u16 *row);
// Creates and fills the IFNS file (once; ii_init).
void ii_ifns_init();
// Forgets the IFNS file without a close, for a start of the file manager
// after the memory files of an earlier one were dropped: the next
// ii_ifns_init makes it again.
void ii_ifns_forget();

// ---- Shared by CALL, RUN and INVOKE ----

// Level L false and the failure action with the text: 1 a warning, 2 an
// error, 3 CANCEL in OPTION, the event point ended and the scope unwound
// with 3.
void ii_fail_action(ii_call *c, ii_regs *r, u32 L, u8 action, const char *text);
// The process's call-result field (PDF2 4), null when it has none.
u8 *pcb_call_result(PCB *pcb);

// The caller ii_caller_point reports: the PCB of the innermost CALL that
// is running a routine (null outside one).
PCB *ii_current_caller();
// Fills ii_caller_point (ii_init).
void ii_call_init();

}  // namespace velt

// Describes the PASS list file: a memory file of 32-byte records, one key
// of one segment (field 1, offset 0, 4 bytes, binary, ascending).
void INIT_PIF_FDB(FDB *fdb, KDB *kdb, SDB *sdb);

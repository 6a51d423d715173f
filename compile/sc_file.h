// The file statements (OPEN, CLOSE, CREATE, SCRATCH, IF EXIST, READ,
// READNEXT, WRITE, REWRITE, DELETE), the ranges and read loops (BEG AT,
// END AT, BEG READ, END READ) and SCAN, with their builders.
//
// Every file statement names its file by application id (3) and file name
// (8) at the start of its operand area. Compiling it registers the file
// with the module (its CFI record, whose access bits tell the process
// start how to open it) and names the file's control area as a data
// location of the instruction.
#pragma once

#include "compile/sc.h"
#include "core/base.h"

// Operand area of the file statements.
namespace fops {
inline constexpr u32 kAp = 0;    // 3
inline constexpr u32 kFile = 3;  // 8
inline constexpr u32 kOpt1 = 11;
inline constexpr u32 kOpt2 = 12;
inline constexpr u32 kKey = 13;      // READ, READNEXT: KEY IS, 22 characters
inline constexpr u32 kReadKey = 12;  // BEG READ: KEY IS
inline constexpr u32 kRngOp = 11;    // BEG AT, END AT: range operator
inline constexpr u32 kRngVal = 12;   // the value, a field reference
}  // namespace fops

// CFI record fields the file statements change or read.
namespace cfi_use {
inline constexpr u32 kVarLen = 42;
inline constexpr u32 kClass = 44;
inline constexpr u32 kOrg = 45;
inline constexpr u32 kAccess = 46;
inline constexpr u32 kOpen = 48;     // u32 open options
inline constexpr u32 kReport = 116;  // 1: report a failure to open the file
}  // namespace cfi_use

// Access bits and the open option of WRITE, REWRITE and DELETE.
inline constexpr u8 kAccRead = 1;
inline constexpr u8 kAccWrite = 2;
inline constexpr u8 kAccRewrite = 4;
inline constexpr u8 kAccDelete = 8;
inline constexpr u32 kOpenUpdate = 0x4000;

// An open BEG READ of one file: its exits wait for END READ.
struct sc_read_exit {
  sc_read_exit *next;
  inst_addr at;  // the BEG_READ instruction
};
struct sc_read_open {
  ut_link link;
  sc_read_exit *first;
  sc_read_exit *last;
  char ap[3];
  char file[8];
  u8 stmt[dstmt::kLen];  // the first BEG READ statement
};

// The record options of a HOLD option: 0x40 for 1, 0xC0 for 2, else 0.
void SET_GFH_HOLD(u16 *options, u8 hold);

// ---- Builders ----
//
// Each emits one instruction; false with sc->msg the statement's message
// when a data location cannot be had.
bool bld_open(sc_blk *sc, const u8 *ops, u32 ctl, u32 old_ctl, u8 share, u8 fail);
bool bld_create(sc_blk *sc, const u8 *ops, u32 ctl, u8 share, u8 fail);
bool bld_if_exist(sc_blk *sc, const u8 *ops, u32 ctl, u8 fail, u8 unknown);
bool bld_close(sc_blk *sc, const u8 *ops, u32 ctl, u8 physical);
bool bld_scratch(sc_blk *sc, const u8 *ops, u32 ctl, u8 fail);
bool bld_write(sc_blk *sc, const u8 *ops, u32 ctl, u8 fail);
bool bld_rewrite(sc_blk *sc, const u8 *ops, u32 ctl, u8 fail);
bool bld_delete(sc_blk *sc, const u8 *ops, u32 ctl);
// key: the key field's celem (all zero for none).
bool bld_read(sc_blk *sc, const u8 *ops, u32 ctl, const u8 *key, u16 hold, u8 fail);
bool bld_readnext(sc_blk *sc, const u8 *ops, u32 ctl, const u8 *key, u16 hold, u8 fail);

// BEG_AT or END_AT: single builds one segment {0, the value's length};
// otherwise the segments of the group value (segs, n of them, total bytes).
bool bld_beg_at(sc_blk *sc, const u8 *ops, u32 ctl, const u8 *val, u8 single, u8 option, const SDB *segs, u16 n,
                u16 total);
bool bld_end_at(sc_blk *sc, const u8 *ops, u32 ctl, const u8 *val, u8 single, u8 option, const SDB *segs, u16 n,
                u16 total);
// The segments of the group's storage-holding members, in record order,
// into out (room entries; null: counted only): their count, or -1 when
// the group's last member does not follow it in its file (the module's
// status 102070 when the application's ELEMENT file is not open). *total
// receives their bytes.
i32 bld_fld_sdb(pc_blk *pc, const char *ap, const u8 *group, SDB *out, u16 room, u32 *total);
bool bld_beg_read_start(sc_blk *sc, const u8 *ops, u32 ctl, const u8 *key);
bool bld_beg_read(sc_blk *sc, const u8 *ops, const char *file, u32 ctl, u16 hold);
bool bld_end_read(sc_blk *sc, const u8 *ops, const char *file, u32 ctl);
// SCAN; *exit receives its exit operand.
bool bld_scan(sc_blk *sc, const char *ap, u32 ctl, u8 **exit);
// SCAN_TST; *target receives its target operand.
bool bld_scan_tst(sc_blk *sc, u32 len, u8 **target);

// The generated statements of a SCAN's routine: the scan move (verb 66),
// the DISPLAY of the target (28) and the END (29).
void scan_stmts(const u8 *scan, u8 out[3][dstmt::kLen]);
// The routine after SCAN; false when one of its statements failed (each
// reported under its own record).
bool write_scan_stmt(sc_blk *sc, u8 *stmt, const char *file, const u8 *scanned, const u8 *target);

// Reports each BEG READ still open at the end of a module's statements
// (101020 on its statement) and empties the list: true when none was left.
bool sc_read_left(sc_blk *sc);

// ---- Compile routines ----

bool cmpl_open(sc_blk *sc, u8 *stmt);
bool cmpl_close(sc_blk *sc, u8 *stmt);
bool cmpl_create(sc_blk *sc, u8 *stmt);
bool cmpl_scratch(sc_blk *sc, u8 *stmt);
bool cmpl_if_exist(sc_blk *sc, u8 *stmt);
bool cmpl_read(sc_blk *sc, u8 *stmt);
bool cmpl_readnext(sc_blk *sc, u8 *stmt);
bool cmpl_write(sc_blk *sc, u8 *stmt);
bool cmpl_rewrite(sc_blk *sc, u8 *stmt);
bool cmpl_delete(sc_blk *sc, u8 *stmt);
bool cmpl_beg_at(sc_blk *sc, u8 *stmt);
bool cmpl_end_at(sc_blk *sc, u8 *stmt);
bool cmpl_beg_read(sc_blk *sc, u8 *stmt);
bool cmpl_end_read(sc_blk *sc, u8 *stmt);
bool cmpl_scan(sc_blk *sc, u8 *stmt);

// The executable module (em): the compiled form of one process. A fixed
// 1348-byte header, which is also record 1 of the module's EM file and the
// record of the module cache, and a set of memory subfiles (compiled files,
// fields, frames, images, items, children, lookups, constants, instruction
// pages and the rest), each reached through a handle in the header.
//
// This folder (process/) owns the module's shape and the compile
// preparation; the statement compiler (compile/) builds the instruction
// pages. The two call each other and are linked as one pair.
//
// Addresses. A 4-byte field that holds an address once the module is
// relocated is a ref32: the run-time fields of the header (1140, the handles
// 1144-1219, the decoded forms 1220, 1268-1276, 1284-1292, 1300-1308, 1332), the PCF record and
// saved-record fields 1320 and 1324 (an IRA index, then the ref32 of its
// slot), the references of the subfile records, and each IRA slot (its data
// area, 0 while unset). The rules every writer, the loader and the
// interpreter keep:
//   1. Relocation rewrites a number in place: an IRA index becomes the ref32
//      of its slot, a constant number that of the constant, an instruction
//      address that of the instruction. It never rewrites bytes a subfile
//      key covers.
//   2. A number that names nothing (IRA index 0 or above the count; constant
//      0, above the CNST count below 65000, or past the common area; page 0
//      or past the last page; an offset not a multiple of 4 or above 2016)
//      stays as it is: em_ira_slot, CNST_RLOC and INST_RLOC answer false
//      and the caller takes the module as damaged.
//   3. EM files hold numbers and zeros only: only an unrelocated module is
//      saved, addresses a compile leaves in records are written as 0, new
//      pages start zeroed, so two compiles of one design give the same bytes.
//   4. A handler takes a pointer from an operand with one load (get_u32le,
//      never a cast of page bytes) and an add (velt::from_off_nn).
#pragma once

#include <bit>
#include <cstddef>

#include "core/base.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "fms/fms.h"

struct PCB;

// Instruction address: the page (record number of the INST subfile, from 1)
// and the byte offset inside it; page 0xFFFF means no address. Stored
// little-endian, page first.
struct inst_addr {
  u16 page;
  u16 off;
};
static_assert(sizeof(inst_addr) == 4);
inline constexpr u16 kNoPage = 0xFFFF;

// ---- The em header ----
//
// Offsets are pinned below; fields marked run-time are meaningful only in
// memory and are 0 in the file form. Integers are little-endian.
struct em {
  u8 format;  // 0: 'Q'
  u8 pad1[3];
  i32 status;  // 4: 0 normal, 1 re-save, 6 purged, 7 in use, 8 resident, else a message
  char ap[3];  // 8
  char ver[2];
  u8 type;  // 13: process type
  char name[30];
  char lang[3];  // 44: language compiled for
  u8 shr_data;   // 47
  u8 residency;  // 48
  u8 pad49[3];
  u32 file_stamp[2];  // 52: day, hundredths
  u32 mod_stamp[2];   // 60
  char proc_opt;      // 68
  u8 pad69[3];
  i32 exec_secr;  // 72: -1 unrestricted
  i32 add_secr;
  i32 del_secr;
  i32 chg_secr;
  u8 add_ok;  // 88
  u8 del_ok;
  u8 chg_ok;
  char opt91;
  u32 pcf_num;             // 92: file number of the PCF's CFI record, 0 none
  char pcf_ap[3];          // 96
  char pcf_file[8];        // 99
  char fi2_ap[3];          // 107: second file reference
  char fi2_file[8];        // 110
  char fld_name[22];       // 118
  i32 user_add_off;        // 140
  i32 user_chg_off;        // 144
  u8 date_add[76];         // 148: date-stamp block for adds
  u8 date_chg[76];         // 224: for adds and changes
  i32 spec_off1;           // 300
  i32 spec_off2;           // 304
  u8 spec3[8];             // 308
  u8 spec4[8];             // 316
  char scan_flds[17][30];  // 324
  u8 path_flags[17];       // 834
  u8 reserved851[25];
  // 876: the automatic key-value item block, which the item compiler fills
  // from a PCF item marked as the key value: the sequence-field descriptor
  // by which an input process numbers its new records (em_seq offsets).
  u8 auto_key[27];
  u8 pcf_upd;         // 903: primary-file update flag
  char dflt_mode[2];  // 904
  char next_opt;      // 906
  char next_ap[3];    // 907: a further process
  char next_name[30];
  char rpt_ap[3];  // 940: report process
  char rpt_name[30];
  char text973[60];
  u8 pad1033;
  u16 u1034;
  char heading[60];  // 1036
  char text1096[8];  // the 8-character print name
  u8 alog1;          // 1104
  u8 alog2;
  u16 u1106;
  u8 std_page_hdg;  // 1108
  u8 std_col_hdg;
  char hdg_opt;
  u8 acc_secr;  // 1111
  char qry_opt;
  char qry_hold;  // 1113: '1': a query's scan holds the records it reads until the sort ends
  u8 pad1114[2];
  u16 cnst_cnt;  // 1116: CNST records written
  u16 chld_cnt;
  u16 res1120;
  u16 fi_cnt;   // 1122
  u16 itm_cnt;  // 1124
  u16 frm_cnt;  // 1126
  u16 img_seq;  // 1128
  u16 kdb_cnt;  // 1130
  u16 sdb_cnt;  // 1132
  u16 pad1134;
  u32 dlf_cnt;         // 1136: data locations (dlf records minus one)
  ref32<u32> ira;      // 1140 run-time: the IRA table, dlf_cnt + 1 slots
  ref32<arb> sub[19];  // 1144 run-time: the subfile handles (em_sub order)
  ref32<u8> forms;     // 1220 run-time: the interpreter's decoded forms of the pages
  inst_addr ep[11];    // 1224: the process's event-point entries
  ref32<u8> dlf;       // 1268 run-time: the dlf array
  ref32<arb> pk;       // 1272 run-time
  ref32<arb> sum_ref;  // 1276 run-time
  u16 sum_cnt;         // 1280
  u8 tot_itm;          // 1282
  u8 pad1283;
  ref32<arb> cnv;    // 1284 run-time
  ref32<arb> scan;   // 1288 run-time
  ref32<arb> scanb;  // 1292 run-time
  u32 use_cnt;       // 1296 run-time
  ref32<PCB> pcb;    // 1300 run-time: the PCB running the module
  ref32<arb> toc;    // 1304 run-time, compile time only
  ref32<arb> trap;   // 1308 run-time, compile time only
  u32 toc_cnt;       // 1312
  u32 trap_cnt;      // 1316
  u32 pcf_rec;       // 1320: IRA index, after relocation the ref32 of its slot
  u32 pcf_save;      // 1324: the same for the PCF's saved record
  u8 pcf_key;        // 1328
  u8 pad1329[3];
  ref32<mm_pool_rec> pool;  // 1332 run-time: the module's own pool
  u32 pool_level;           // 1336 run-time: that pool's scope level
  u16 cur_ep;               // 1340 run-time: event point being executed
  u8 save;                  // 1342: save flag
  // 1343 run-time: 1 once the module is relocated (padding in the file)
  u8 relocated;
  u8 pad1344[4];
};
inline constexpr u32 kEmSize = 1348;
static_assert(std::endian::native == std::endian::little, "the header's file form is its memory bytes");
static_assert(sizeof(em) == kEmSize);
static_assert(offsetof(em, status) == 4 && offsetof(em, ap) == 8 && offsetof(em, ver) == 11);
static_assert(offsetof(em, type) == 13 && offsetof(em, name) == 14 && offsetof(em, lang) == 44);
static_assert(offsetof(em, shr_data) == 47 && offsetof(em, residency) == 48 && offsetof(em, file_stamp) == 52);
static_assert(offsetof(em, mod_stamp) == 60 && offsetof(em, proc_opt) == 68 && offsetof(em, exec_secr) == 72);
static_assert(offsetof(em, add_secr) == 76 && offsetof(em, del_secr) == 80 && offsetof(em, chg_secr) == 84);
static_assert(offsetof(em, add_ok) == 88 && offsetof(em, opt91) == 91 && offsetof(em, pcf_num) == 92);
static_assert(offsetof(em, pcf_ap) == 96 && offsetof(em, pcf_file) == 99 && offsetof(em, fi2_ap) == 107);
static_assert(offsetof(em, fi2_file) == 110 && offsetof(em, fld_name) == 118 && offsetof(em, user_add_off) == 140);
static_assert(offsetof(em, user_chg_off) == 144 && offsetof(em, date_add) == 148 && offsetof(em, date_chg) == 224);
static_assert(offsetof(em, spec_off1) == 300 && offsetof(em, spec_off2) == 304 && offsetof(em, spec3) == 308);
static_assert(offsetof(em, spec4) == 316 && offsetof(em, scan_flds) == 324 && offsetof(em, path_flags) == 834);
static_assert(offsetof(em, reserved851) == 851 && offsetof(em, auto_key) == 876 && offsetof(em, pcf_upd) == 903);
static_assert(offsetof(em, dflt_mode) == 904 && offsetof(em, next_opt) == 906 && offsetof(em, next_ap) == 907);
static_assert(offsetof(em, next_name) == 910 && offsetof(em, rpt_ap) == 940 && offsetof(em, rpt_name) == 943);
static_assert(offsetof(em, text973) == 973 && offsetof(em, u1034) == 1034 && offsetof(em, heading) == 1036);
static_assert(offsetof(em, text1096) == 1096 && offsetof(em, alog1) == 1104 && offsetof(em, u1106) == 1106);
static_assert(offsetof(em, std_page_hdg) == 1108 && offsetof(em, acc_secr) == 1111 && offsetof(em, qry_opt) == 1112);
static_assert(offsetof(em, cnst_cnt) == 1116 && offsetof(em, chld_cnt) == 1118 && offsetof(em, fi_cnt) == 1122);
static_assert(offsetof(em, itm_cnt) == 1124 && offsetof(em, frm_cnt) == 1126 && offsetof(em, img_seq) == 1128);
static_assert(offsetof(em, kdb_cnt) == 1130 && offsetof(em, sdb_cnt) == 1132 && offsetof(em, dlf_cnt) == 1136);
static_assert(offsetof(em, ira) == 1140 && offsetof(em, sub) == 1144 && offsetof(em, forms) == 1220);
static_assert(offsetof(em, ep) == 1224 && offsetof(em, dlf) == 1268 && offsetof(em, pk) == 1272);
static_assert(offsetof(em, sum_ref) == 1276 && offsetof(em, sum_cnt) == 1280 && offsetof(em, tot_itm) == 1282);
static_assert(offsetof(em, cnv) == 1284 && offsetof(em, scan) == 1288 && offsetof(em, scanb) == 1292);
static_assert(offsetof(em, use_cnt) == 1296 && offsetof(em, pcb) == 1300 && offsetof(em, toc) == 1304);
static_assert(offsetof(em, trap) == 1308 && offsetof(em, toc_cnt) == 1312 && offsetof(em, trap_cnt) == 1316);
static_assert(offsetof(em, pcf_rec) == 1320 && offsetof(em, pcf_save) == 1324 && offsetof(em, pcf_key) == 1328);
static_assert(offsetof(em, pool) == 1332 && offsetof(em, pool_level) == 1336 && offsetof(em, cur_ep) == 1340);
static_assert(offsetof(em, save) == 1342 && offsetof(em, relocated) == 1343);

// The automatic key-value item block (em auto_key), by offset: the field's
// record offset (u32); its increment (start value), an i32 for a binary
// field and a 16-byte packed value for packed ones; its storage type (5
// binary, 8 or 12 packed); its width in bytes (u16, 0 for a type that
// takes no increment: no sequence field); its integer and decimal digits
// (the two date-part bytes of the element); the PCF key whose segments
// hold it (0xFF none).
namespace em_seq {
inline constexpr u32 kOff = 0, kIncr = 4, kType = 21, kWidth = 22, kInt = 24, kDec = 25, kKey = 26;
}  // namespace em_seq

// The 19 handles at offset 1144, in order. The LOC slot is never filled.
enum em_sub : u8 {
  kEmCap,
  kEmCfi,
  kEmCfld,
  kEmInst,
  kEmCimg,
  kEmCfrm,
  kEmCchr,
  kEmCchld,
  kEmCitm,
  kEmCtok,
  kEmClib,
  kEmRecurse,
  kEmLoc,
  kEmCnst,
  kEmKdb,
  kEmSdb,
  kEmCdlu,
  kEmQslct,
  kEmQsort,
  kEmSubs
};
static_assert(kEmSubs == 19);

// Raised whenever a module's CFI records may have moved or gone (a module
// freed, an invocation's files opened): what keeps a CFI record found
// earlier checks it against this first.
inline u32 em_cfi_epoch = 0;

// The em format byte.
inline constexpr u8 kEmFormat = 'Q';
// Constant numbers from this one up address the common area.
inline constexpr u32 kCnstCom = 65000;
// An instruction page: 2024 bytes, ordinary instructions in 0 to 2015.
inline constexpr u16 kPageLen = 2024;
inline constexpr u16 kPageUse = 2016;

// ---- Subfile descriptors ----
//
// One constructor per subfile, filling a caller's descriptors: a memory
// file of the process with its record length, keys and the unique path
// "EM" plus the subfile's code. Arrays of kEmKeys keys and kEmSegs
// segments serve every one of them. No failure path.
inline constexpr u8 kEmKeys = 4;
inline constexpr u8 kEmSegs = 13;

void em_ca_fdb(FDB *fdb, KDB *kdb, SDB *sdb);  // the module cache (the loader's)
void em_cap_fdb(FDB *fdb, KDB *kdb, SDB *sdb);
void em_cfi_fdb(FDB *fdb, KDB *kdb, SDB *sdb);
void em_cfld_fdb(FDB *fdb, KDB *kdb, SDB *sdb);
void em_dlf_fdb(FDB *fdb, KDB *kdb, SDB *sdb);  // the compile's data locations
void em_cchld_fdb(FDB *fdb, KDB *kdb, SDB *sdb);
void em_cchr_fdb(FDB *fdb, KDB *kdb, SDB *sdb);
void em_cdlu_fdb(FDB *fdb, KDB *kdb, SDB *sdb);
void em_cfrm_fdb(FDB *fdb, KDB *kdb, SDB *sdb);
void em_cimg_fdb(FDB *fdb, KDB *kdb, SDB *sdb);
void em_citm_fdb(FDB *fdb, KDB *kdb, SDB *sdb);
void em_clib_fdb(FDB *fdb, KDB *kdb, SDB *sdb);
void em_recurse_fdb(FDB *fdb, KDB *kdb, SDB *sdb);
void em_ctok_fdb(FDB *fdb, KDB *kdb, SDB *sdb);
void em_pk_fdb(FDB *fdb, KDB *kdb, SDB *sdb);
void em_scan_fdb(FDB *fdb, KDB *kdb, SDB *sdb);
void em_sum_ref_fdb(FDB *fdb, KDB *kdb, SDB *sdb);
void em_cnst_fdb(FDB *fdb);
void em_cnv_fdb(FDB *fdb);
void em_kdb_fdb(FDB *fdb);
void em_sdb_fdb(FDB *fdb);
void em_qslct_fdb(FDB *fdb);
void em_qsort_fdb(FDB *fdb);
void em_scanb_fdb(FDB *fdb);

// ---- Compiled references ----

// Relocates a 32-bit constant operand in place: below 65000 a CNST record
// number (1 to the count) becomes the ref32 of that record, read in place;
// from 65000 the ref32 of the common area's byte (number - 65000). False,
// and the operand untouched, when the number names nothing.
bool CNST_RLOC(const em *m, u8 *operand);
// Relocates an instruction address operand {page, offset} in place into the
// ref32 of the page record plus the offset. False, untouched, for page 0, a
// page the INST subfile lacks, or an offset not a multiple of 4 or above
// 2016.
bool INST_RLOC(u8 *operand, arb *inst);
// True when the header names a report process other than the module's own.
bool HAS_RPT_PROC(const em *m);

namespace velt {

// Relocates an IRA index field in place into the ref32 of its slot. False,
// untouched, for index 0, an index above the count, or a module without a
// table.
bool em_ira_slot(const em *m, u8 *field);

// The run-time fields of the header, as {offset, length}.
struct em_range {
  u16 off;
  u16 len;
};
inline constexpr em_range kEmRunTime[] = {
    {1140, 84},  // IRA table, the 19 handles and the decoded forms
    {1268, 12},  // dlf array, PK, SUM_REF
    {1284, 28},  // CNV, SCAN, SCANB, use count, PCB, TOC, TRAP
    {1332, 10},  // pool, level, event point
    {1343, 1},   // relocated flag
};

// The header's file form: its 1348 bytes with every run-time field 0. Only
// an unrelocated module is saved.
void em_to_file(const em *m, u8 *out);
// The loader's reverse step: the header from its file form, the run-time
// fields cleared and the module's pool and its level put in.
void em_from_file(em *m, const u8 *rec, mm_pool_rec *pool, u32 level);

}  // namespace velt

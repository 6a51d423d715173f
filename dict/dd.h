// The dictionary compile: the compile block every routine of a compile
// receives, the working memory files of one compile call, the design files
// opened once per call, the findings in the caller's MESSAGE1 and MESSAGE2
// memory files, and the element numbers kept unique through the BITMAP
// design file.
//
// A compile call runs dd_begin, its dispatch, then dd_end. Findings are
// six-digit message numbers recorded through dd_err; a finding never stops
// the compile, only its object fails. Failed file operations the compile
// cannot survive are fatal reports (checkstat), which continue or unwind.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "core/ss.h"
#include "fms/fms.h"

struct dd_elem;

// ---- Compile block ---------------------------------------------------------

// Built on the caller's stack for one compile call; never stored.
struct dd_blk {
  char app[3];   // application id   } the 13-byte name key
  char ver[2];   // version          }
  char name[8];  // compile name: a file name, 8 blanks (the domains), "*       " (the work fields)
  arb *elem;     // design files of the application, null while not open
  arb *fi;
  arb *dom;
  arb *fld;
  arb *rec;
  arb *init;  // filled by the FILE writer when it first needs it
  arb *bitmap;
  arb *token;  // null: the application has no TOKEN file
  arb *msg1;   // the caller's MESSAGE1 and MESSAGE2 memory files
  arb *msg2;
  u8 *init_img;  // the initial and null record images of the file being compiled
  u8 *null_img;
  mm_pool_rec *pool;
};

inline constexpr u32 kDdKeyLen = 13;  // application, version, compile name

namespace velt::dd {

// Module state, one copy for the process.
inline u8 standalone = 0;  // the compile has no calling process
inline arb *open_arb = nullptr;
inline arb *melem_arb = nullptr;
inline arb *group_arb = nullptr;
inline u16 group_lvl = 0;
inline u16 key_tbl[17] = {};  // key numbers 0 to 16

}  // namespace velt::dd

// ---- Records of the working and message files ------------------------------

// OPEN record, 20 bytes: one per design file opened during a call.
struct dd_open_rec {
  char app[3];
  char ver[2];
  char file[8];
  u8 unused[3];
  ref32<arb> fi_arb;
};
static_assert(sizeof(dd_open_rec) == 20 && offsetof(dd_open_rec, ver) == 3 && offsetof(dd_open_rec, file) == 5 &&
              offsetof(dd_open_rec, fi_arb) == 16);

inline constexpr u16 kMelemLen = 600;
inline constexpr u16 kGroupLen = 62;

// MESSAGE1 record, 24 bytes: one per compile call.
struct dd_msg1 {
  char app[3];
  char ver[2];
  char name[8];
  u8 unset[3];
  u32 count;      // messages reported by this call
  u32 max_class;  // highest class reported: 1 warning, 2 and 3 error, 0 none
};
static_assert(sizeof(dd_msg1) == 24 && offsetof(dd_msg1, ver) == 3 && offsetof(dd_msg1, name) == 5 &&
              offsetof(dd_msg1, count) == 16 && offsetof(dd_msg1, max_class) == 20);

// MESSAGE2 record, 556 bytes: one per message.
inline constexpr u16 kMsg2TextLen = 500;
struct dd_msg2 {
  char app[3];
  char ver[2];
  char name[8];
  char blanks[3];
  u32 seq;     // the MESSAGE1 count after this message
  char db[3];  // blanks in compile messages
  u8 kind;     // 1 file, 2 domain, 3 field or element
  char obj[22];
  u8 unset[2];
  u32 number;
  u16 cls;
  u16 text_len;
  char text[kMsg2TextLen];
};
static_assert(sizeof(dd_msg2) == 556 && offsetof(dd_msg2, blanks) == 13 && offsetof(dd_msg2, seq) == 16 &&
              offsetof(dd_msg2, db) == 20 && offsetof(dd_msg2, kind) == 23 && offsetof(dd_msg2, obj) == 24 &&
              offsetof(dd_msg2, number) == 48 && offsetof(dd_msg2, cls) == 52 && offsetof(dd_msg2, text_len) == 54 &&
              offsetof(dd_msg2, text) == 56);

// Kinds of the object a message is about.
inline constexpr u8 kDdFile = 1;
inline constexpr u8 kDdDomain = 2;
inline constexpr u8 kDdField = 3;

// BITMAP record, 212 bytes; block k covers numbers 400 (k - 1) + 1 to 400 k.
inline constexpr u32 kBitsPerBlock = 400;
struct dd_bitmap {
  u32 area_kind;
  u32 block;     // from 1
  u32 hwm;       // highest number handed out in the area kind (block 1 only)
  u8 bits[200];  // the first 50 bytes are used
};
static_assert(sizeof(dd_bitmap) == 212 && offsetof(dd_bitmap, block) == 4 && offsetof(dd_bitmap, hwm) == 8 &&
              offsetof(dd_bitmap, bits) == 12);

// Date stamps: u32 day number, u32 hundredths; a first word of -1 is unset.
inline constexpr u32 kStampUnset = 0xFFFFFFFF;
inline bool stamp_unset(const u32 s[2]) { return s[0] == kStampUnset; }
// A stamp of the program clock; an unset stamp.
inline void stamp_now(u32 s[2]) { os_velt_time(s); }
inline void stamp_clear(u32 s[2]) { s[0] = s[1] = kStampUnset; }

// FILE record offsets the compile keeps: the two element numbers (keys 1
// and 2), the element-number date, the compile date and the structure date.
inline constexpr u16 kFileRecLen = 304;
inline constexpr u16 kFiElemNo1 = 100;
inline constexpr u16 kFiElemNo2 = 104;
inline constexpr u16 kFiElemNoDate = 116;
inline constexpr u16 kFiCmplDate = 124;
inline constexpr u16 kFiStructDate = 132;

// ---- Descriptors of the working and message files -----------------------------

// The descriptors of one file: room for every constructor below.
struct dd_fdb {
  FDB fdb;
  KDB kdb[2];
  SDB sdb[5];
};

void INIT_OPEN_FI_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_MELEM_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_GROUP_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_MSG1_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_MSG2_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);

// ---- Compile calls and findings ---------------------------------------------

// The access block of the design file the descriptor describes, opened once
// per compile call (the OPEN record: the name key's application and
// version, the descriptor's file name); null with the status in the
// descriptor.
arb *open_dsgn_fi(FDB *fdb, const char *name_key);

// Records one finding: kind 1 with an 8-character file name or null, kinds
// 2 and 3 with a 22-character name.
void dd_err(dd_blk *b, u32 number, u8 kind, const char *name);

// The restructure's and the runtime's message routine: one finding about
// the file of the path (its source application for application 0AD).
void db_err(u32 number, const log_path *path, arb *msg1, arb *msg2);

// Start-up entry of the dictionary compile; nothing depends on it.
void dd_init();

namespace velt {

// The set-up of one compile call: the pool, the working memory files at the
// current scope level, the MESSAGE1 record of the name key, and the design
// files (ELEMENT, FILE and BITMAP created when missing). caller: the calling
// process, or null for a standalone compile. False when the call failed (a
// design file cannot be opened; its message is recorded): nothing is to be
// compiled, and dd_end still runs.
bool dd_begin(dd_blk *b, const void *caller, const char *name_key, arb *msg1, arb *msg2);
// The wind-down: every design file listed in OPEN closed, the OPEN and
// MELEM records deleted.
void dd_end(dd_blk *b);

}  // namespace velt

// ---- Element numbers ----------------------------------------------------------

// Number kinds of proc_ano.
inline constexpr u8 kAnoFile2 = 1;  // second number of a file (also 2)
inline constexpr u8 kAnoFile1 = 3;  // first number of a file
inline constexpr u8 kAnoWork = 4;   // a work field's number

// Area kind by two share bytes, each -1 to 3; -1 for bytes outside that.
i32 shr_tbl(i8 a, i8 b);

// Keeps or allocates the element number *elem_no for the share bytes and
// number kind; name: the work field's element name, or null for a file.
// False when a share byte is outside -1 to 3 (message 100820 against the
// object, the number unchanged) or after a fatal report.
bool proc_ano(dd_blk *b, u32 *elem_no, i8 a, i8 c, u8 kind, const char *name);

// Keeps *n (not above block 1's high-water mark) or allocates the lowest free
// number of the area kind; false only after a fatal report.
bool bit_find(dd_blk *b, u32 *n, u32 area_kind);

// ---- FILE record fields of the file compile ----------------------------------

inline constexpr u16 kFiClass = 12;   // 1 disk, 2 memory
inline constexpr u16 kFiOrg = 13;     // 3 keyed
inline constexpr u16 kFiOption = 14;  // '1': the second number uses the smaller share bytes
inline constexpr u16 kFiShr2 = 15;    // the second pair of share bytes (15, 16)
inline constexpr u16 kFiVarLen = 18;  // '1' variable-length records
inline constexpr u16 kFiDesc = 23;    // 30 the description lists of files show
inline constexpr u16 kFiCodes = 83;   // three 4-character default codes
inline constexpr u16 kFiShr = 95;     // share bytes 95, 96, 97
inline constexpr u16 kFiRecLen = 98;  // u16
inline constexpr u16 kFiUsageSlots = 140;
inline constexpr u16 kFiKeyCnt = 180;
inline constexpr u16 kFiKeySegs = 181;  // u8 per key slot
inline constexpr u16 kFiKeyLen = 198;   // u16 per key slot
inline constexpr u16 kFiKeySeq = 232;   // u32 per key slot
inline constexpr u16 kFiUsageFlag = 300;
inline constexpr u16 kRecordLen = 212;  // the RECORD design record
inline constexpr u16 kFieldLen = 604;   // the FIELD design record
inline constexpr u16 kDomainLen = 584;  // the DOMAIN design record
inline constexpr u16 kFldKeyNo = 190;
inline constexpr u16 kFldDomClass = 530;
inline constexpr u16 kFldInit = 423;  // the initial value text
inline constexpr u16 kFldInitLen = 60;
inline constexpr u16 kMaxRecLen = 0xFFFF;
// The record length does not fit its 16 bits.
inline constexpr u32 kDdRecTooLong = 100870;

// ---- The compile of a file, its groups, domains and work fields ----------------

// The layout of one file into the FILE record image fi (304 bytes, its first
// 212 the RECORD record): true when nothing failed.
bool cmpl_fi(dd_blk *b, u8 *fi);
bool cmpl_dom_fld(dd_blk *b, u8 *fld, dd_elem *e, u8 *fi, u32 len);
bool cmpl_syn_substr(dd_blk *b, u8 *fld, dd_elem *e);
bool proc_key(dd_blk *b, dd_elem *e, u8 *fi, u8 key_no);
bool cmpl_group_hdr(dd_blk *b, u8 *fld, dd_elem *e);
bool upd_group(dd_blk *b, u16 level, dd_elem *e, u8 *fi);
bool proc_group(dd_blk *b, u8 *grp, dd_elem *e, u8 *fi);

// The domain of a field into dom (584 bytes), compiled first when it is not.
bool get_ddom(dd_blk *b, const u8 *fld, u8 *dom);
// Compiles the domain record held on the DOMAIN file and rewrites it.
bool cmpl_dom(dd_blk *b, u8 *dom);
bool cmpl_wrk_fld(dd_blk *b, u8 *fld);
bool upd_wrk_fld(dd_blk *b);
// The domain pass (blank compile name) and the work-field pass ("*").
void vfy_dom(dd_blk *b);
void vfy_wrk_fld(dd_blk *b);

// True when the new FILE image and MELEM keep the stored structure.
bool comp_struct(dd_blk *b, const u8 *fi);
// Compiles the file named in the compile block when it needs it.
void vfy_fi(dd_blk *b);
// Writes the compiled file: ELEMENT, INITIAL, FILE and RECORD records, and
// the SUMMARY text. False when the INITIAL file cannot be opened or a step
// failed (the FILE record then keeps the compile date -1).
bool upd_src_fi(dd_blk *b, u8 *fi, arb *melem);
// Appends the compiled file to the SUMMARY text when DD_SUMMARY_FILE is set.
void bld_sum_fi(dd_blk *b, const u8 *fi);

// The compile call: a file (8-character name), the domains (blank) or the
// work fields ("*       "). caller: the calling process, or null.
u8 dd_cmpl(const void *caller, const char *name_key, arb *msg1, arb *msg2);

namespace velt {

// The fixed structure date (second word; the first is 0) of a disk file of
// application 0AD by its 8-character name; 0 for any other name.
u32 dd_fixed_struct_date(const char *file);

// A compile for callers without a process: the message files made at the
// current level, dd_cmpl one scope deeper. written: every object named was
// compiled and written (or was up to date); fatal: a fatal report ended it.
struct dd_outcome {
  bool written = false;
  bool fatal = false;
  u32 count = 0;
  std::vector<dd_msg2> msgs;
};
dd_outcome dd_compile(const char *app, const char *ver, const char *name);

}  // namespace velt

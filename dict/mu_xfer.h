// The transfer of a data file between its native form and the portable
// PORT file: layouts of fixed-width fields (static tables for the
// dictionary's own records, a TME memory file for a data file), the
// per-field conversions, the PORT file and the driver MU_INIT / MU_XLATE.
#pragma once

#include <vector>

#include "core/base.h"
#include "fms/fms.h"

// Layout element: where a field lies in the native and the portable record,
// its lengths and how it converts. 12 bytes, the record of a TME file.
struct TME {
  u16 n_off;  // native offset
  u16 p_off;  // portable offset
  u16 n_len;  // native length; 0 ends a static table or separates chains
  u16 p_len;  // portable width; 0 in a table row: derived from the type
  u8 type;
  u8 p1 = 0;     // integer digits, or the highest date component
  u8 p2 = 0;     // decimals, or the lowest date component
  u8 spare = 0;  // an INITIAL layout's group
};
static_assert(sizeof(TME) == 12);

// Layout element types.
inline constexpr u8 kTmVerb = 1;
inline constexpr u8 kTmAlpha = 2;
inline constexpr u8 kTmSigned = 3;
inline constexpr u8 kTmUnsigned = 4;
inline constexpr u8 kTmLogic = 5;
inline constexpr u8 kTmPacked = 6;
inline constexpr u8 kTmOccur = 7;
inline constexpr u8 kTmPackedVar = 8;
inline constexpr u8 kTmDateFirst = 9;  // 9 to 14: dates of storage type 3, 4, 6, 7, 9, 10
inline constexpr u8 kTmDateLast = 14;
inline constexpr u8 kTmPrefix = 15;
inline constexpr u8 kTmUniv = 16;  // a universal date: its 16 characters
// An unsigned count: its digits and '+' while they fit, else digits over
// the whole width (the FILE record's key count of 10 to 17 keys).
inline constexpr u8 kTmCount = 17;

// Static tables.
inline constexpr u8 kTblToc = 1;
inline constexpr u8 kTblFile = 2;
inline constexpr u8 kTblElem = 3;
inline constexpr u8 kTblInit = 4;
inline constexpr u8 kTblStmt = 5;

// Statuses of a record the transfer refuses (MESSAGE2 names field and
// record).
inline constexpr u32 kMuTooWide = 107990;      // more digits than the portable width
inline constexpr u32 kMuTooLarge = 107991;     // too large for the native field
inline constexpr u32 kMuNotDigit = 107992;     // a character that is not a digit
inline constexpr u32 kMuNegUnsigned = 107993;  // a minus sign read into an unsigned field
inline constexpr u32 kMuBadPacked = 107994;    // a packed digit outside '0'-'9'
inline constexpr u32 kMuBadVerb = 107995;      // no verb has that spelling
inline constexpr u32 kMuBadDate = 107996;      // a date that does not convert
inline constexpr u32 kMuCutShort = 107997;     // the last PORT record is cut short
inline constexpr u32 kMuNotStored = 107998;    // a record could not be stored
inline constexpr u32 kMuRefused = 107999;      // the caller may not run the transfer

// Argument block of MU_XLATE, 29 bytes.
struct xlate_blk {
  u8 path[26];   // the logical path of the file (log_path's first 26 bytes)
  u8 dir;        // 1 portable to native, else native to portable
  u8 mode;       // 0 add, 1 add or update, 2 replace
  u8 structure;  // '1' or '0'
};
static_assert(sizeof(xlate_blk) == 29);

// MU_INIT: the transfer pool and the MSK memory file; 1.
u8 mu_init(void *caller);
// MU_XLATE: one file in one direction; 1 done, 0 failed (the errors in
// MESSAGE1 and MESSAGE2).
u8 mu_xlate(void *caller, xlate_blk *blk, arb *msg1, arb *msg2);

namespace velt {

// The portable record length of the data records of the current call.
inline u16 rec_port_len = 0;

// Layout cursor: a row of a static table, or a record of a TME file.
struct tme_cur {
  const TME *e = nullptr;
  TME buf{};
  const TME *row = nullptr;  // static table position
  arb *file = nullptr;
  // MSK key class of the layout's dates: 0 a data file's, 1 the static
  // tables', 2 an INITIAL layout's.
  u8 msk_class = 0;
};

// The static tables, prepared in place, with the masks of their dates
// (fill); without them (prep).
void fill_src_tme_tbl(u8 table);
void prep_src_tme_tbl(u8 table);
const TME *tme_table(u8 table);
u16 tme_table_len(u8 table);
// The first row of verb n's operand chain (after its separator).
const TME *tme_chain(u16 verb);
// Derives the width of an element when it is 0 and sets its portable offset.
void update_tme_blk(TME *e, u16 p_off, u8 p1, u8 p2);

// The TME memory file of a data file's layout; null after the report.
arb *open_tme_fi(FDB *fdb);
arb *fill_tme_fi(FDB *fdb, const log_path *lp, arb *msg1, arb *msg2);
bool start_tme(tme_cur *c, arb *file, const log_path *lp);
bool rdnxt_tme(tme_cur *c);
// The INITIAL layout of a data layout (TME file, or a static table when
// file is null) into a new TME file: one group per INITIAL record of rec_len
// bytes of image. Its portable length goes to *len.
arb *bld_init_tme(arb *data, const log_path *lp, u16 rec_len, u32 *len);

// The MSK memory file of the call: create (MU_INIT), open, empty.
bool msk_create();
arb *msk_open();
void msk_close();
// Forgets the file without closing it: for a start of the file manager
// that dropped the memory files of an earlier one.
void msk_forget();
// Writes the mask of a date field under (class, offset).
bool msk_put(u8 cls, u16 off, const char *mask60, u8 hi, u8 lo, u8 type);

// Why a conversion refused the field, 0 when it did not.
inline u32 cnv_fault = 0;
// native_to_port and port_to_native: false when the field cannot be carried
// (cnv_fault says why); the record is then refused.
bool native_to_port(const TME *e, u8 msk_class, const u8 *native, char *port);
bool port_to_native(const TME *e, u8 msk_class, u8 *native, const char *port);
bool rdnxt_native_fi(arb *a);

// The PORT file.
arb *open_port_fi(FDB *fdb, const log_path *lp, arb *msg1, arb *msg2);
bool replace_port_fi(FDB *fdb, const log_path *lp, arb *msg1, arb *msg2);
// Reads the next logical record of len characters; false at the end. A
// record cut short sets *cut.
bool rdnxt_port_fi(arb *a, char *buf, u32 len, bool *cut);
bool wrt_port_rec(arb *a, const char *buf, u32 len);
bool bld_port_struct(arb *port, const log_path *lp, arb *layout, arb *msg1, arb *msg2);
// Skips the structure section (the INITIAL records' lengths from the
// data layout and the native record length); false after the report.
bool read_port_struct(arb *port, arb *layout, const log_path *lp, u16 rec_len);
// One INITIAL record of the section into text; its chunk number.
bool read_init_rec(arb *port, arb *init_tme, std::vector<char> *text, u32 *chunk);
// Converts a record through a static table.
bool tbl_to_port(u8 table, const u8 *rec, std::vector<char> *out);
bool tbl_to_native(u8 table, const char *text, u8 *rec);
std::vector<TME> init_group(arb *init_tme, u32 group);
u32 group_len(const std::vector<TME> &g);

}  // namespace velt

// Closes (and so discards) the memory element file open_struct_fi gave.
void close_struct_fi(arb *el);

// The PORT side of the native file description.
bool replace_native_fi(FDB *fdb, xlate_blk *blk, arb *port, arb *msg1, arb *msg2);
bool bld_native_struct(arb *port, const log_path *lp);
// Loads the INITIAL records of the STRUCT file of lp from the PORT file of
// real, reopened from its start (*port becomes the new access block).
bool bld_native_init(arb **port, const log_path *real, const log_path *lp, arb *layout, arb *msg1, arb *msg2);

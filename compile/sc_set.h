// The field statements: SET with its move and conversion matrix, SET TEMP,
// SET TOT, STORE and RESTORE, APPEND, CNV BIN and CNV TEXT, and the
// builders of their instructions, which the condition, date, print, scan
// and attribute statements reuse.
//
// A compiled field (celem, 604 bytes) starts with its ELEMENT record
// (DELEM); the builders read its type, length, digits, masks and text
// attributes there, and its null reference and kind behind it.
#pragma once

#include "compile/sc.h"
#include "core/base.h"
#include "types/cnv.h"
#include "types/date.h"

// ---- The date block of the date instructions ----
//
// 32 bytes inside the instruction, a date_blk laid out in 32-bit words:
//   0  u16 length of the field      4  u32 slot of the field's value (0)
//   8  u16 mask length             12  u32 slot of the mask (0)
//  16  8 universal date (0)        24  highest component, 25 lowest
//  26  storage type                27  1 for a Julian mask
//  28  AM/PM flag (0: the mask holds an AM/PM word)
//  29, 30, 31  0
// The slots are 0 in the module: relocation fills the mask's, the
// instruction the field's.
namespace dblk {
inline constexpr u32 kLen = 32;
inline constexpr u32 kFldLen = 0;
inline constexpr u32 kData = 4;
inline constexpr u32 kMskLen = 8;
inline constexpr u32 kMsk = 12;
inline constexpr u32 kUd = 16;
inline constexpr u32 kHi = 24;
inline constexpr u32 kLo = 25;
inline constexpr u32 kType = 26;
inline constexpr u32 kJulian = 27;
inline constexpr u32 kAmpm = 28;
inline constexpr u32 kInput = 29;
inline constexpr u32 kExternal = 30;
static_assert(kData == 4 && kMskLen == 8 && kMsk == 12 && kUd == 16, "the words of the date block");
static_assert(kHi == kUd + 8 && kAmpm == 28 && kExternal + 2 == kLen, "the bytes of the date block");
// Writes the block; the slots and the universal date stay 0.
void encode(u8 *out, const date_blk &b);
// Reads one back (slots null, universal date copied).
date_blk decode(const u8 *in);
}  // namespace dblk

// The compiled storage mask of a date element: the date block (length =
// the field's) and the mask text of b.msk_len characters in msk.
void sc_date_mask(const u8 *celem, date_blk *b, char *msk);

// ---- Builders ----
//
// Each emits one instruction and answers true; a case the compiler never
// makes (a bad register, a binary length other than 1, 2 or 4) is a system
// error of module "IB", and false.
bool bld_move_char(sc_blk *sc, u16 len);
bool bld_move_char_pad(sc_blk *sc, u16 src_len, u16 pad);
// The packed stores MOVE_PD, MOVE_PD_SHFT, MOVE_FIX_VAR, SET_BIN_TO_PD and
// UNXPND carry the field's digit count in the byte after its length, PD_EQ
// (COMPUTE) in its byte 4 and CNV_BIN_N_A in its byte 7 (0: as many as the
// bytes hold): a value with more digits overflows.
// sc_pd_digits gives a packed field's count: its integer and decimal digits.
u8 sc_pd_digits(const u8 *celem);
bool bld_move_pd(sc_blk *sc, u16 dst_len, u16 src_len, u8 dst_digits);
bool bld_move_pd_shft(sc_blk *sc, const u8 *dst, const u8 *src);
bool bld_move_pd_char(sc_blk *sc, u16 src_len, u16 area, u8 dst_dec);
bool bld_move_fix_log(sc_blk *sc, const u8 *dst);
bool bld_move_fix_var(sc_blk *sc, const u8 *dst);
bool bld_move_var_char(sc_blk *sc, const u8 *src);
bool bld_move_var_fix(sc_blk *sc, u8 src_len, u8 src_dec);
bool bld_move_var_log(sc_blk *sc);
bool bld_move_bin_log(sc_blk *sc, const u8 *dst);
bool bld_move_log(sc_blk *sc);
bool bld_alp_to_log(sc_blk *sc);
bool bld_bin_to_log(sc_blk *sc, u8 src_len);
bool bld_pd_to_log(sc_blk *sc, u8 src_type, u8 src_len, u8 src_dec);
bool bld_alp_to_bin(sc_blk *sc, u16 src_len, const u8 *dst);
bool bld_log_to_alp(sc_blk *sc);
// LD_LEN1 with the mask length, then NUM_TO_ALP of the source under a mask
// built from its digits.
bool bld_num_to_alp(sc_blk *sc, const u8 *src);
bool bld_token_to_alp(sc_blk *sc, const char *ap, const char *grp, u8 kind, u16 src_len, u16 dst_len);
// DATE_TO_ALP, DATE_TO_PD, DATE_TO_LOG or LOG_TO_DATE with the element's block.
bool bld_cnv_date(sc_blk *sc, const u8 *celem, op code);
bool bld_num_to_date(sc_blk *sc, const u8 *dst, const u8 *src);
bool bld_alp_to_date(sc_blk *sc, const u8 *dst, const u8 *src);
bool bld_date_to_date(sc_blk *sc, const u8 *dst, const u8 *src);
bool bld_fmt_alp(sc_blk *sc, const u8 *dst, u8 area);
bool bld_alp_to_alp(sc_blk *sc, const u8 *dst, u16 src_len);
bool bld_set_bin_to_bin(sc_blk *sc, u16 dst_len, u8 dst_sign, u16 dst_dec, u16 src_len, u8 src_sign, u16 src_dec);
bool bld_set_bin_to_pd(sc_blk *sc, u16 src_len, u8 src_sign, u16 src_dec, u8 dst_var, u16 dst_len, u16 dst_dec,
                       u8 dst_digits);
bool bld_set_pd_to_bin(sc_blk *sc, u16 dst_len, u8 dst_sign, u16 dst_dec, u8 src_var, u16 src_len, u16 src_dec);
// SET_IF_NULL when the pair needs it; its jump operand becomes sc->skip.
bool bld_set_if_null(sc_blk *sc, const u8 *src, const u8 *dst);
// Points a pending skip target at the current address and clears it.
void sc_patch_skip(sc_blk *sc);
bool bld_ld_len(sc_blk *sc, u16 value, u8 reg);
bool bld_ld_len_bin(sc_blk *sc, u32 ira, u8 reg, u16 min, u16 max);
bool bld_ld_len_pd_var(sc_blk *sc, u32 ira, u8 reg, u16 min, u16 max);
bool bld_unxpnd(sc_blk *sc, u16 dst_len, u8 dst_digits);
bool bld_set_temp(sc_blk *sc, u16 dst_len, u16 src_len);
bool bld_append(sc_blk *sc, u16 dst_len, u16 src_len, u8 gap);

// The alignment code of a field's alignment option and word-wrap flag.
u8 sc_align_code(const u8 *celem);
// The signed-flag byte of the instructions: 1 signed, 0 unsigned.
u8 sc_signed(const u8 *celem);
// Reports msg for the current statement (it becomes sc->msg) and drops a
// pending skip target; false.
bool sc_report(sc_blk *sc, u32 msg);
// An alpha element of 22 characters, the start of a reference whose
// constant keeps its own text.
void sc_alpha_start(u8 *celem);
// The format step of an alpha destination after the text of the source
// was moved or converted (nothing when off, or when nothing calls for it).
bool sc_format_step(sc_blk *sc, const u8 *dst, const u8 *src, bool off);

// ---- Compile routines ----

// SET; with scan set, the scan move of SCAN: the source is a column of the
// scan record (its offset in the source's element offset), no address load.
bool cmpl_set(sc_blk *sc, u8 *stmt);
bool cmpl_set_move(sc_blk *sc, const u8 *dst_ref, const u8 *src_ref, bool scan);
// A position, length or count operand (i16 value, i16 kind) into length
// register reg; false when a literal is out of range or the variable is
// unknown.
bool cmpl_ndx(sc_blk *sc, const u8 *pos, u8 reg, u16 min, u16 max);
bool cmpl_set_temp(sc_blk *sc, u8 *stmt);
bool cmpl_set_tot(sc_blk *sc, u8 *stmt);
bool cmpl_xxstore(sc_blk *sc, u8 *stmt);
bool cmpl_append(sc_blk *sc, u8 *stmt);
bool cmpl_cnv_bin(sc_blk *sc, u8 *stmt);
bool cmpl_cnv_text(sc_blk *sc, u8 *stmt);

// ---- Conversion blocks in instructions ----

// The conversion block of the field as a display item of one row: its
// length (token length for a token binary), its display mask and
// alignment, the token group of the application given (the module's when
// null); address words 0, indirection off. A number without a display mask
// takes its edit mask; a binary or packed field's mask is widened to the
// field's decimals when it has fewer.
bool ib_celem_to_cnv(sc_blk *sc, const u8 *celem, cnv_blk *out, const char *ap);
// CNV_BIN_N_A for a numeric destination, else CNV_BIN_A_N.
bool bld_cnv_bin(sc_blk *sc, const u8 *dst, const u8 *src, u8 is_cnst, u32 value, const char *ap);
// CNV_TEXT; *cols (when given) receives the block's column count.
bool bld_cnv_text(sc_blk *sc, const u8 *op1, const u8 *op2, u8 counted, u16 occs, u8 dir, u8 rec_mode, const char *ap1,
                  const char *ap2, u32 *cols);

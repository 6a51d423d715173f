// Element types and data element descriptors.
//
// Every stored, shown or computed field has an element type code and a data
// element descriptor: the ELEMENT design record of its application, or a work
// element built in memory with INIT_ALP_DELEM or INIT_NUM_DELEM. The four
// class tests below are the one place where type codes are grouped; every
// switch on the type elsewhere follows the same grouping.
#pragma once

#include <cstddef>

#include "core/base.h"

// Element type code, one unsigned byte.
using cnv_type = u8;

// The codes and their stored forms.
enum : cnv_type {
  ET_ALP = 1,           // alpha: text of the element's length
  ET_ALP_ITEM = 2,      // alpha; alignment and case from the image item, no field translation
  ET_DATE_ALP_JUL = 3,  // date: alpha text under the storage mask, Julian
  ET_DATE_ALP = 4,      // date: alpha text under the storage mask
  ET_BIN = 5,           // numeric: binary integer of 1, 2 or 4 bytes
  ET_DATE_BIN_JUL = 6,  // date: binary date stamp, Julian
  ET_DATE_BIN = 7,      // date: binary date stamp, 4 or 8 bytes
  ET_PD = 8,            // numeric: packed decimal
  ET_DATE_PD_JUL = 9,   // date: packed digits of the components, Julian
  ET_DATE_PD = 10,      // date: packed digits of the components
  ET_LOG = 11,          // logic: one byte
  ET_PD_VAR = 12,       // numeric: packed work variable, 8-byte packed value and decimal places
  ET_ALP_NOCNV = 13,    // alpha for IS_ELEM_ALP only; no conversion accepts it
  ET_NONE = 14,         // no class; no conversion accepts it
  ET_DATE_UNIV = 15,    // date: universal date text
};

constexpr u8 IS_ELEM_ALP(cnv_type t) { return t == 1 || t == 2 || t == 13; }
constexpr u8 IS_ELEM_DATE(cnv_type t) { return t == 3 || t == 4 || t == 6 || t == 7 || t == 9 || t == 10 || t == 15; }
constexpr u8 IS_ELEM_LOG(cnv_type t) { return t == 11; }
constexpr u8 IS_ELEM_NUM(cnv_type t) { return t == 5 || t == 8 || t == 12; }

// Masks are 60 characters, blank-padded; a blank mask means none is given.
inline constexpr u32 kMaskLen = 60;

// ELEMENT record, 592 bytes: the compiled description of one field. It is a
// stored record: the offsets are part of its format. Multi-byte fields are
// in the machine's (little-endian) order; texts are blank-padded. The first
// 300 bytes have the layout of the FIELD design record they are copied from.
// A stamp is two u32 words; all bytes 0xFF is unset.
struct DELEM {
  u32 elem_no;                   // 0   area number: area kind x 1000000 + number within the kind
  char wrk_flag;                 // 4   '1' work field, '0' field of a file
  char elem_name[22];            // 5   field name
  u8 fld_class;                  // 27  1 domain field, 2 group header, 3 group end, 4 substring, 5 synonym
  char base_name[22];            // 28  the domain (1), the group's last field (2), the base field (4, 5)
  u16 elem_off;                  // 50  offset of the first occurrence in the record
  u16 elem_len;                  // 52  storage bytes of one occurrence
  u16 occurs;                    // 54  occurrences, at least 1
  char fi_name[8];               // 56  file name, blank for work fields
  u32 seq_no;                    // 64  position of the field in its file
  u32 add_stamp[2];              // 68
  u32 chg_stamp[2];              // 76
  u32 cmpl_stamp[2];             // 84  a file's elements carry the FILE record's compile stamp
  char opt_code;                 // 92
  u8 fld_opt1;                   // 93
  u8 fld_opt2;                   // 94
  char label[30];                // 95
  char head1[30];                // 125 heading line 1
  char head2[30];                // 155 heading line 2
  i8 shr_opt1;                   // 185 data-area sharing options
  i8 shr_opt2;                   // 186
  i8 shr_opt3;                   // 187
  u8 usage_type;                 // 188 0 plain; 1 no role, set by no statement; 2 to 5 a role in its file
  u8 key_type;                   // 189 0 primary, 0xFF no key, 2 alternate without null keys, else alternate
  u8 key_no;                     // 190 0 primary, 1 to 16 alternate, 0xFF none
  char key_dir;                  // 191 direction character of the key
  char dup_opt;                  // 192 '1' or blank: duplicates allowed
  u8 lo_rng_op;                  // 193 0xFF: no low range
  u8 hi_rng_op;                  // 194 0xFF: no high range
  char lo_rng_val[30];           // 195
  char hi_rng_val[30];           // 225
  char lkp_app[3];               // 255 lookup field: application, file, field
  char lkp_fi[8];                // 258
  char lkp_fld[22];              // 266
  char code1[4];                 // 288
  char code2[4];                 // 292
  char code3[4];                 // 296
  u16 fld_no;                    // 300 first column of the element in the record's column numbering
  cnv_type elem_type;            // 302 element type code; 0 for a group end
  char init_val[60];             // 303 initial value (dates in universal form)
  char null_text[33];            // 363 null value of numeric elements; blank first character means none
  char elem_msk[kMaskLen];       // 396 storage mask (dates, numbers) or edit mask (alpha)
  char elem_dspl_msk[kMaskLen];  // 456 display mask, used when the image item gives none
  u8 dom_rng_op1;         // 516 domain range operators: 1 equal, 2 at least, 3 greater, 4 at most, 5 less; 0xFF none
  u8 dom_rng_op2;         // 517
  char dom_rng_val1[30];  // 518
  char dom_rng_val2[30];  // 548
  u16 token_len;          // 578 nonzero: a token element, the length of the token text
  u8 alp_cnv_code;        // 580 alpha conversion code 0, 1 or 2
  u8 alp_sub_type;        // 581 0 plain, 1, 2, 3
  u8 alignment;           // 582 0 as entered, 1 left, 2 justify, 3 right, 4 centre
  char alp_cnv_flag;      // 583 '0' or '1'
  char fill_char;         // 584 fill character of alpha text
  char wrap_flag;         // 585 '1': multi-row text is word-wrapped
  char signed_flag;       // 586 '1': the number is signed
  u8 hi_digits;           // 587 numbers: integer digits; dates: highest component (8 century .. 1 hundredths)
  u8 lo_digits;           // 588 numbers: decimal places; dates: lowest component
  u8 fld_opt3;            // 589
  u8 fld_opt4;            // 590
  u8 fld_opt5;            // 591
};
static_assert(sizeof(DELEM) == 592);
static_assert(offsetof(DELEM, wrk_flag) == 4 && offsetof(DELEM, elem_name) == 5 && offsetof(DELEM, fld_class) == 27);
static_assert(offsetof(DELEM, base_name) == 28 && offsetof(DELEM, elem_off) == 50 && offsetof(DELEM, elem_len) == 52);
static_assert(offsetof(DELEM, occurs) == 54 && offsetof(DELEM, fi_name) == 56 && offsetof(DELEM, seq_no) == 64);
static_assert(offsetof(DELEM, add_stamp) == 68 && offsetof(DELEM, chg_stamp) == 76 &&
              offsetof(DELEM, cmpl_stamp) == 84);
static_assert(offsetof(DELEM, opt_code) == 92 && offsetof(DELEM, fld_opt1) == 93 && offsetof(DELEM, fld_opt2) == 94);
static_assert(offsetof(DELEM, label) == 95 && offsetof(DELEM, head1) == 125 && offsetof(DELEM, head2) == 155);
static_assert(offsetof(DELEM, shr_opt1) == 185 && offsetof(DELEM, shr_opt2) == 186 && offsetof(DELEM, shr_opt3) == 187);
static_assert(offsetof(DELEM, usage_type) == 188 && offsetof(DELEM, key_type) == 189 && offsetof(DELEM, key_no) == 190);
static_assert(offsetof(DELEM, key_dir) == 191 && offsetof(DELEM, dup_opt) == 192 && offsetof(DELEM, lo_rng_op) == 193);
static_assert(offsetof(DELEM, hi_rng_op) == 194 && offsetof(DELEM, lo_rng_val) == 195 &&
              offsetof(DELEM, hi_rng_val) == 225);
static_assert(offsetof(DELEM, lkp_app) == 255 && offsetof(DELEM, lkp_fi) == 258 && offsetof(DELEM, lkp_fld) == 266);
static_assert(offsetof(DELEM, code1) == 288 && offsetof(DELEM, code2) == 292 && offsetof(DELEM, code3) == 296);
static_assert(offsetof(DELEM, fld_no) == 300 && offsetof(DELEM, elem_type) == 302 && offsetof(DELEM, init_val) == 303);
static_assert(offsetof(DELEM, null_text) == 363 && offsetof(DELEM, elem_msk) == 396 &&
              offsetof(DELEM, elem_dspl_msk) == 456);
static_assert(offsetof(DELEM, dom_rng_op1) == 516 && offsetof(DELEM, dom_rng_op2) == 517 &&
              offsetof(DELEM, dom_rng_val1) == 518 && offsetof(DELEM, dom_rng_val2) == 548);
static_assert(offsetof(DELEM, token_len) == 578 && offsetof(DELEM, alp_cnv_code) == 580 &&
              offsetof(DELEM, alp_sub_type) == 581 && offsetof(DELEM, alignment) == 582);
static_assert(offsetof(DELEM, alp_cnv_flag) == 583 && offsetof(DELEM, fill_char) == 584 &&
              offsetof(DELEM, wrap_flag) == 585 && offsetof(DELEM, signed_flag) == 586);
static_assert(offsetof(DELEM, hi_digits) == 587 && offsetof(DELEM, lo_digits) == 588 &&
              offsetof(DELEM, fld_opt3) == 589 && offsetof(DELEM, fld_opt4) == 590 && offsetof(DELEM, fld_opt5) == 591);

// True when the 60 bytes of the mask are the common area's blanks or all zero.
u8 BLANK_MSK(const char *mask);

// Alpha work element of the given length. Sets only the fields that alpha
// conversions read; the rest of the record stays as the caller had it.
void INIT_ALP_DELEM(DELEM *d, u16 length);

// Numeric work element (binary type) of the given length and integer digits,
// signed, with the display and storage mask "-9999999999" whatever the
// digit count. Sets only the fields that numeric conversions read.
void INIT_NUM_DELEM(DELEM *d, u16 length, u8 int_digits);

// Binary date work element of 8 bytes (storage type 7) in the universal
// form: components 8 (century) to 1 (hundredths), two zero-filled digits
// each, as storage and display mask; blank fill, no alignment, no token.
void INIT_DATE_DELEM(DELEM *d);

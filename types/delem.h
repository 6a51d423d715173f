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

// ELEMENT record, 592 bytes. It is a stored record: the offsets are part of
// its format. Multi-byte fields are in the machine's (little-endian) order.
//
//   offset  size  field
//   0       4     elem_no        element number
//   4       1     key1_lead      first field of key 1 ('0' for alpha work elements)
//   5       22    elem_name      element name; token group name of an element token group
//   28      22    dom_name       domain name; token group name of a token element
//   52      2     elem_len       storage length in bytes
//   188     1     item_carry     copied into the screen-item descriptor; no conversion reads it
//   302     1     elem_type      element type code
//   303     60    num_text       numeric elements: only tested for being all blanks
//   363     33    null_text      null-value text; blank first character means none
//   396     60    elem_msk       storage mask (dates, numbers) or edit mask (alpha)
//   456     60    elem_dspl_msk  display mask, used when the image item gives none
//   578     2     token_width    display width of the token text; nonzero: token element
//   580     1     alp_opt        copied unchanged into the alpha conversion data
//   582     1     case_code      alignment and case code of alpha text, 0 to 4
//   584     1     fill_char      fill character of alpha text
//   585     1     wrap_flag      '1': multi-row text is word-wrapped
//   586     1     signed_flag    '1': the number is signed
//   587     1     hi_digits      dates: highest component (8 century .. 1 hundredths); numbers: integer digits
//   588     1     lo_digits      dates: lowest component; numbers: decimal places
// The bytes between are other fields of the design record.
struct DELEM {
  u32 elem_no;
  char key1_lead;
  char elem_name[22];
  u8 rsv_27;
  char dom_name[22];
  u8 rsv_50[2];
  u16 elem_len;
  u8 rsv_54[134];
  u8 item_carry;
  u8 rsv_189[113];
  cnv_type elem_type;
  char num_text[60];
  char null_text[33];
  char elem_msk[kMaskLen];
  char elem_dspl_msk[kMaskLen];
  u8 rsv_516[62];
  u16 token_width;
  u8 alp_opt;
  u8 rsv_581;
  u8 case_code;
  u8 rsv_583;
  char fill_char;
  char wrap_flag;
  char signed_flag;
  u8 hi_digits;
  u8 lo_digits;
  u8 rsv_589[3];
};
static_assert(sizeof(DELEM) == 592);
static_assert(offsetof(DELEM, key1_lead) == 4);
static_assert(offsetof(DELEM, elem_name) == 5);
static_assert(offsetof(DELEM, dom_name) == 28);
static_assert(offsetof(DELEM, elem_len) == 52);
static_assert(offsetof(DELEM, item_carry) == 188);
static_assert(offsetof(DELEM, elem_type) == 302);
static_assert(offsetof(DELEM, num_text) == 303);
static_assert(offsetof(DELEM, null_text) == 363);
static_assert(offsetof(DELEM, elem_msk) == 396);
static_assert(offsetof(DELEM, elem_dspl_msk) == 456);
static_assert(offsetof(DELEM, token_width) == 578);
static_assert(offsetof(DELEM, alp_opt) == 580);
static_assert(offsetof(DELEM, case_code) == 582);
static_assert(offsetof(DELEM, fill_char) == 584);
static_assert(offsetof(DELEM, wrap_flag) == 585);
static_assert(offsetof(DELEM, signed_flag) == 586);
static_assert(offsetof(DELEM, hi_digits) == 587);
static_assert(offsetof(DELEM, lo_digits) == 588);

// True when the 60 bytes of the mask are the common area's blanks or all zero.
u8 BLANK_MSK(const char *mask);

// Alpha work element of the given length. Sets only the fields that alpha
// conversions read; the rest of the record stays as the caller had it.
void INIT_ALP_DELEM(DELEM *d, u16 length);

// Numeric work element (binary type) of the given length and integer digits,
// signed, with the display and storage mask "-9999999999" whatever the
// digit count. Sets only the fields that numeric conversions read.
void INIT_NUM_DELEM(DELEM *d, u16 length, u8 int_digits);

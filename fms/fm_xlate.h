// Field translation: the XLATE record shared with the translation process
// and the language map of a physical file.
#pragma once

#include <cstdio>

#include "core/base.h"
#include "core/ut.h"
#include "fms/fm.h"

// XLATE record, 4412 bytes (the record area of the translation process's
// file XLATE):
//   offset size  field
//   0      4     function code "INIT", "BTOD" or "DTOB"
//   4      4     field length: the room the field has for the result
//   8      4     text length: the source without trailing blanks
//   12     4     status, set by the process
//   16     4     kind of text (0 invalid, 1 work field, 2 token, 3 record
//                field, 4 message, 5 message of the language application)
//   20     255   context: a record field's key 0 in stored form, blank-filled
//   275    3     application id
//   278    2     version
//   280    8     file name
//   288    22    field name
//   310    3     base language
//   313    3     derived language
//   316    2048  source text, blank-filled
//   2364   2048  result text, blank-filled
// The 32-bit fields are in the machine's byte order.
namespace xlate {
inline constexpr u32 kFunc = 0, kFldLen = 4, kTxtLen = 8, kStatus = 12, kKind = 16, kContext = 20;
inline constexpr u32 kApp = 275, kVer = 278, kFile = 280, kField = 288, kBase = 310, kDerived = 313;
inline constexpr u32 kSource = 316, kResult = 2364, kSize = 4412;
inline constexpr u32 kContextLen = 255, kTextLen = 2048;
}  // namespace xlate

// One field (or one further occurrence of a field) of a language map.
struct lang_ent {
  u16 ordinal;
  u16 length;
  u8 elem_type;
  u16 offset;
  char name[23];
  ut_link link;
  u16 occurrence;  // 0: the field itself
  void *cnv;       // date types: a date block with its mask; packed: 7 bytes; else null
  u32 translate;
};

// The language map of a physical file: entries in structure order, and by
// ordinal.
struct lang_map {
  u16 cnt;
  lang_ent **ents;
  ut_list list;
  u8 translate;  // 1 when an entry is translated
  u8 *copy;      // the record of a pointer-mode read, translated here and not in the store
};

// The translation process and its record while it is loaded; the log.
extern void *xlate_pcb;
extern u8 *xlate_rec_ptr;
extern u8 xlate_in_progress;
extern std::FILE *dbg_xlate_log;

namespace velt {
// The XLATE record in use: the process's, or the engine's own while the
// process is not loaded (the case pseudo-languages work on it).
u8 *xlate_area();
// A start of the file manager: the translation process of an earlier start
// is forgotten and its load may be tried again.
void fm_xlate_forget();
}  // namespace velt

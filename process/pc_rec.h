// Record layouts the process compiler reads and writes, as named offsets
// into the record's bytes (read and written through the byte accessors of
// core/base.h). Each compiled-record writer adds its layout here.
#pragma once

#include <cstddef>

#include "core/base.h"
#include "fms/fms_cat.h"

namespace velt {

// ---- PROCESS design record (DPROC), 440 bytes, key process type and name ----
namespace dproc {
inline constexpr u32 kLen = 440;
inline constexpr u32 kType = 0;          // 1 process type
inline constexpr u32 kName = 1;          // 30 process name
inline constexpr u32 kAccSecr = 31;      // 1 access-security flag ("1")
inline constexpr u32 kTitle = 39;        // 30 process title
inline constexpr u32 kShrData = 69;      // 1 shared-data option
inline constexpr u32 kSave = 70;         // 1 save option: "1" always, "0" never
inline constexpr u32 kResidency = 71;    // 1 residency level
inline constexpr u32 kFileStamp = 72;    // 8 u32 day, u32 hundredths
inline constexpr u32 kModStamp = 80;     // 8 modification stamp
inline constexpr u32 kProcOpt = 89;      // 1 process option
inline constexpr u32 kExecSecr = 90;     // 4 execution security class code
inline constexpr u32 kAddSecr = 94;      // 4
inline constexpr u32 kDelSecr = 98;      // 4
inline constexpr u32 kChgSecr = 102;     // 4
inline constexpr u32 kAddOk = 106;       // 1 "1"
inline constexpr u32 kDelOk = 107;       // 1 "1"
inline constexpr u32 kChgOk = 108;       // 1 "1"
inline constexpr u32 kOpt109 = 109;      // 1 option (header 91)
inline constexpr u32 kPcfOpt = 110;      // 1 option read by the PCF compile
inline constexpr u32 kPcfAp = 111;       // 3 PCF application (blank: no PCF)
inline constexpr u32 kPcfFile = 114;     // 8 PCF file name
inline constexpr u32 kKeyField = 133;    // 22 key field of the PCF (blank: none)
inline constexpr u32 kDfltMode = 177;    // 2 default mode characters
inline constexpr u32 kNextAp = 179;      // 3 a further process
inline constexpr u32 kNextName = 182;    // 30
inline constexpr u32 kNextOpt = 212;     // 1
inline constexpr u32 kRptAp = 213;       // 3 report process
inline constexpr u32 kRptName = 216;     // 30
inline constexpr u32 kText246 = 246;     // 60 (header 973)
inline constexpr u32 kU306 = 306;        // 2 u16 (header 1034)
inline constexpr u32 kHeading = 308;     // 60 heading of output and inquiry processes
inline constexpr u32 kText368 = 368;     // 8 (header 1096)
inline constexpr u32 kAlog1 = 376;       // 1 "1"
inline constexpr u32 kAlog2 = 377;       // 1 "1"
inline constexpr u32 kU378 = 378;        // 2 u16 (header 1106)
inline constexpr u32 kStdPageHdg = 380;  // 1 "1"
inline constexpr u32 kStdColHdg = 381;   // 1 "1"
inline constexpr u32 kHdgOpt = 382;      // 1
inline constexpr u32 kQryOpt = 383;      // 1 option read by the query process
}  // namespace dproc
static_assert(dproc::kLen == cat_rec_len("PROCESS"));

// ---- PARAM record of an application ----
namespace dparm {
inline constexpr u32 kLang = 35;  // 3 language code
}  // namespace dparm

// ---- PK subfile record, 8 bytes: one key segment of the PCF ----
namespace pk_rec {
inline constexpr u32 kLen = 8;
inline constexpr u32 kKeyNum = 0;  // u16
inline constexpr u32 kFldNum = 2;  // u16
inline constexpr u32 kOffset = 4;  // u16
inline constexpr u32 kLength = 6;  // u16
}  // namespace pk_rec

// ---- The compile's lookup working file, 636 bytes ----
namespace tdlu_rec {
inline constexpr u32 kLen = 636;
inline constexpr u32 kKey = 4;  // u32, key 0
}  // namespace tdlu_rec

// ---- TOC and trap records of the debugger, 12 bytes each ----
inline constexpr u32 kTrapLen = 12;

}  // namespace velt

// ---- Compile-error list ----

// CMPL_ERR, 1128 bytes: one entry of the compile-error list (the CMPLERR
// memory file of 0LA), read by the runtime application's process "EM BUILD
// ERRORS" through its own design, so every offset is fixed. Cleared to zero
// before it is filled; the key is the process (application, version, type,
// name) and the entry's number within its compile.
struct CMPL_ERR {
  char ap[3];          // 0   application id of the process compiled
  char ver[2];         // 3   version
  u8 proc_type;        // 5   process type
  char proc_name[30];  // 6   process name
  u32 seq;             // 36  1 for the first error of a compile
  i32 msg;             // 40  message number
  u16 rec_len;         // 44  bytes of the design record copied at 72
  u16 kind;            // 46  entry kind: the design record passed
  char text[22];       // 48  the caller's text, blank-padded
  char star;           // 70  '*'
  u8 zero;             // 71
  u8 rec[976];         // 72  the design record, as many bytes as the kind gives
  char stmt[80];       // 1048 a statement entry's line, else blanks
};
static_assert(sizeof(CMPL_ERR) == 1128 && sizeof(CMPL_ERR) == velt::cat_rec_len("CMPLERR"));
static_assert(offsetof(CMPL_ERR, ver) == 3 && offsetof(CMPL_ERR, proc_type) == 5 && offsetof(CMPL_ERR, proc_name) == 6);
static_assert(offsetof(CMPL_ERR, seq) == 36 && offsetof(CMPL_ERR, msg) == 40 && offsetof(CMPL_ERR, rec_len) == 44);
static_assert(offsetof(CMPL_ERR, kind) == 46 && offsetof(CMPL_ERR, text) == 48 && offsetof(CMPL_ERR, star) == 70);
static_assert(offsetof(CMPL_ERR, zero) == 71 && offsetof(CMPL_ERR, rec) == 72 && offsetof(CMPL_ERR, stmt) == 1048);

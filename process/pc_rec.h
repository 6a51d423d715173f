// Record layouts the process compiler reads and writes, as named offsets
// into the record's bytes (read and written through the byte accessors of
// core/base.h). Each compiled-record writer adds its layout here.
#pragma once

#include <cstddef>

#include "core/base.h"
#include "core/invoc.h"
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
inline constexpr u32 kQryHold = 384;     // 1 "1": a query holds the records it reads until its sort ends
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
// A lookup being built: its number, the lookup file (the ref32 of its CFI
// record, the key), the key field's compiled element and what the items
// gave it so far.
namespace tdlu_rec {
inline constexpr u32 kLen = 636;
inline constexpr u32 kNum = 0;       // u16 lookup number
inline constexpr u32 kUsed = 2;      // u16 key slots of a group key given so far
inline constexpr u32 kKey = 4;       // u32, key 0
inline constexpr u32 kCelem = 8;     // 604
inline constexpr u32 kFlagA = 612;   // 1
inline constexpr u32 kDirect = 613;  // 1
inline constexpr u32 kHiMode = 614;  // 1
inline constexpr u32 kOpt = 615;     // 1
inline constexpr u32 kFirst = 616;   // u32 first item number
inline constexpr u32 kAccLen = 620;  // u32 key bytes given so far
inline constexpr u32 kLast = 624;    // 12 key 0 of the latest item's CITM record
}  // namespace tdlu_rec
static_assert(tdlu_rec::kLast + 12 == tdlu_rec::kLen);

// ---- Compiled applications, files, fields and data locations ----

// FILE design record (304 bytes) as the process compiler reads it.
namespace dfile {
inline constexpr u32 kLen = 304;
inline constexpr u32 kName = 0;        // 8
inline constexpr u32 kClass = 12;      // 1 file class
inline constexpr u32 kOrg = 13;        // 1 organisation
inline constexpr u32 kShrFlag = 14;    // 1 "1": the control area's own share bytes
inline constexpr u32 kShrCtl1 = 15;    // 1 i8
inline constexpr u32 kShrCtl2 = 16;    // 1 i8
inline constexpr u32 kVarLen = 18;     // 1 "1"
inline constexpr u32 kAttr2 = 20;      // 1 "1": attribute bit 2
inline constexpr u32 kAttr4 = 21;      // 1 "1": attribute bit 4
inline constexpr u32 kText = 23;       // 30
inline constexpr u32 kShr1 = 95;       // 1 i8 share options of the record area
inline constexpr u32 kShr2 = 96;       // 1 i8
inline constexpr u32 kShr3 = 97;       // 1 i8
inline constexpr u32 kRecLen = 98;     // 2 u16
inline constexpr u32 kRecAno = 100;    // 4 u32 record-area number
inline constexpr u32 kCtlAno = 104;    // 4 u32 control-area number
inline constexpr u32 kStamp = 116;     // 8 element-number date
inline constexpr u32 kStruct = 132;    // 8 structure date
inline constexpr u32 kSpecial1 = 172;  // 4 u32 element sequence, 0 none
inline constexpr u32 kSpecial2 = 176;  // 4 u32
inline constexpr u32 kKeyCnt = 180;    // 1
inline constexpr u32 kKeySegs = 181;   // 17 u8 segments per key slot
inline constexpr u32 kKeySeq = 232;    // 17 u32 element sequence per key slot
inline constexpr u32 kUsage = 300;     // 1 "1": every domain field has usage 1
}  // namespace dfile
static_assert(dfile::kLen == cat_rec_len("FILE"));

// APPL record: the two dictionary stamps of an application.
namespace dappl {
inline constexpr u32 kAp = 4;
inline constexpr u32 kVer = 7;
inline constexpr u32 kStamp1 = 296;  // i32
inline constexpr u32 kStamp2 = 300;  // i32
}  // namespace dappl

// ---- CAP subfile record, 124 bytes: one application of the module ----
namespace cap_rec {
inline constexpr u32 kLen = 124;
inline constexpr u32 kAp = 0;       // 3
inline constexpr u32 kVer = 3;      // 2
inline constexpr u32 kStamp1 = 8;   // i32, -1 without an APPL record
inline constexpr u32 kStamp2 = 12;  // i32
inline constexpr u32 kSlots = 20;   // 13 design-file handles, compile time only
inline constexpr u32 kMaxNum = 72;  // 13 u32: highest area number by area kind
inline constexpr u32 kKinds = 13;
}  // namespace cap_rec
// The design-file slots of a CAP record, in order (slot 10 is unused).
enum cap_slot : u8 {
  kSlotProcess,
  kSlotRow,
  kSlotChild,
  kSlotSelect,
  kSlotSort,
  kSlotElement,
  kSlotFile,
  kSlotItem,
  kSlotStmt,
  kSlotChr,
  kSlotNone,
  kSlotImage,
  kSlotFrame,
  kCapSlots
};
static_assert(cap_rec::kSlots + 4 * kCapSlots == cap_rec::kMaxNum);

// ---- CFI subfile record, 160 bytes: one file of the module ----
// Its first 72 bytes are the file descriptor the runtime opens it with.
namespace cfi_rec {
inline constexpr u32 kLen = 160;
inline constexpr u32 kFdb = 0;         // 72 FDB
inline constexpr u32 kAp = 4;          // 3 (in the FDB's path)
inline constexpr u32 kFile = 9;        // 8
inline constexpr u32 kNum = 72;        // u16 compiled file number
inline constexpr u32 kStamp = 84;      // 8 the FILE record's stamp
inline constexpr u32 kRecAno = 92;     // u32
inline constexpr u32 kCtlAno = 96;     // u32
inline constexpr u32 kLookup = 100;    // u16
inline constexpr u32 kCtlKind = 102;   // 1 control-area kind
inline constexpr u32 kShr3 = 103;      // 1 FILE offset 97
inline constexpr u32 kShr2 = 104;      // 1 FILE offset 96
inline constexpr u32 kShr1 = 105;      // 1 FILE offset 95
inline constexpr u32 kCtlIra = 108;    // u32 IRA index of the control area
inline constexpr u32 kRecIra = 112;    // u32 IRA index of the record area
inline constexpr u32 kOne = 116;       // 1 always 1
inline constexpr u32 kSpecOff1 = 120;  // i32 record offset, -1 none
inline constexpr u32 kSpecOff2 = 124;  // i32
inline constexpr u32 kText = 128;      // 30
inline constexpr u32 kUsage = 158;     // 1
inline constexpr u32 kUse = 46;        // the FDB's access: bit 0x1 read for lookups
}  // namespace cfi_rec
static_assert(cfi_rec::kNum == sizeof(FDB) && cfi_rec::kUse == offsetof(FDB, access));

// KDB and SDB subfile records: a file's key descriptors, 12 bytes a key,
// and the segments of all its keys, 8 bytes each.
inline constexpr u32 kKdbRecMax = 2024;
inline constexpr u32 kSdbRecMax = 2024;

// ---- Data location (dlf), 28 bytes ----
namespace dlf_rec {
inline constexpr u32 kLen = 28;
inline constexpr u32 kKind = 0;   // 1
inline constexpr u32 kAp = 1;     // 3
inline constexpr u32 kNum = 4;    // u32 number within the kind
inline constexpr u32 kOff = 8;    // i32
inline constexpr u32 kSize = 12;  // u32 length of the area
inline constexpr u32 kIra = 16;   // u32
inline constexpr u32 kType = 20;  // 1 location type
inline constexpr u32 kInit = 21;  // 1 0 zeros, 1 INITIAL record, 2 initial value
inline constexpr u32 kShr = 22;   // 1 shared code
inline constexpr u32 kPriv = 23;  // 1 private code
}  // namespace dlf_rec
// Location types.
inline constexpr u8 kLocArea = 0;
inline constexpr u8 kLocCtl = 1;
inline constexpr u8 kLocCopy = 2;
inline constexpr u8 kLocCopy2 = 3;
inline constexpr u8 kLocLookup = 4;
inline constexpr u8 kLocRange = 5;
inline constexpr u8 kLocLoop = 6;

// ---- Compiled element block (celem), 604 bytes ----
namespace celem_rec {
inline constexpr u32 kLen = 604;
inline constexpr u32 kIra = 592;    // u32
inline constexpr u32 kFiNum = 596;  // u16 file field: compiled file number
inline constexpr u32 kFiOff = 598;  // u16 file field: offset of the occurrence
inline constexpr u32 kNull = 596;   // u32 work field: null-value constant
inline constexpr u32 kKind = 600;   // 1 file field, 2 work field
}  // namespace celem_rec

// ---- CFLD subfile record, 88 bytes ----
namespace cfld_rec {
inline constexpr u32 kLen = 88;
inline constexpr u32 kAp = 0;       // 3
inline constexpr u32 kName = 3;     // 22
inline constexpr u32 kOccurs = 26;  // u16
inline constexpr u32 kStamp = 28;   // 8 ELEMENT offset 76
inline constexpr u32 kAno = 36;     // u32
inline constexpr u32 kInit = 40;    // u16 initial-value constant (file fields: record offset)
inline constexpr u32 kNull = 42;    // u16 null-value constant
inline constexpr u32 kOpt2 = 44;    // 1 field option 2
inline constexpr u32 kLabel = 45;   // 30
}  // namespace cfld_rec

// ---- CTOK subfile record, 28 bytes: one token group ----
namespace ctok_rec {
inline constexpr u32 kLen = 28;
inline constexpr u32 kAp = 0;    // 3
inline constexpr u32 kName = 4;  // 22 the domain
inline constexpr u32 kId = 26;   // u16
}  // namespace ctok_rec

// ---- SCAN subfile record, 12 bytes ----
namespace scan_rec {
inline constexpr u32 kLen = 12;
inline constexpr u32 kFiNum = 0;  // u16
inline constexpr u32 kOpt2 = 2;   // 1
inline constexpr u32 kSeq = 4;    // u32
inline constexpr u32 kKeyNo = 8;  // 1, 0xFF not a key
}  // namespace scan_rec

// ---- SUM_REF subfile record, 24 bytes ----
namespace sum_rec {
inline constexpr u32 kLen = 24;
inline constexpr u32 kNum = 0;     // u16 summary number
inline constexpr u32 kIra = 4;     // u32
inline constexpr u32 kOcc = 8;     // u16
inline constexpr u32 kKind2 = 10;  // 1
inline constexpr u32 kAp = 11;     // 3
inline constexpr u32 kAno = 16;    // u32
inline constexpr u32 kOff = 20;    // u32
}  // namespace sum_rec

// ---- CFRM subfile record, 140 bytes: one compiled frame ----
// Saved byte for byte in the EM file. Flags are 0 or 1.
namespace cfrm_rec {
inline constexpr u32 kLen = 140;
inline constexpr u32 kType = 0;         // 1 frame type
inline constexpr u32 kNum = 4;          // u32 frame number
inline constexpr u32 kSeq = 8;          // u32 frame sequence, from 1; key 0
inline constexpr u32 kImgMode = 12;     // 1 image selection mode 1 to 3
inline constexpr u32 kFlagA = 13;       // 1
inline constexpr u32 kRow = 20;         // i32
inline constexpr u32 kCol = 24;         // i32
inline constexpr u32 kRows = 28;        // i32
inline constexpr u32 kCols = 32;        // i32
inline constexpr u32 kStkRows = 36;     // i32 set by the image compile
inline constexpr u32 kStkCols = 40;     // i32
inline constexpr u32 kStack = 44;       // 1 stacking mode 0 to 4
inline constexpr u32 kFlags45 = 45;     // 3 flags
inline constexpr u32 kOpt52 = 52;       // 1
inline constexpr u32 kFlag53 = 53;      // 1
inline constexpr u32 kNext = 56;        // u32 sequence of the next frame of its chain, 0 at the end
inline constexpr u32 kFlags60 = 60;     // 5 flags
inline constexpr u32 kOpt65 = 65;       // 1
inline constexpr u32 kOpt66 = 66;       // 1, 0xFF in the standard frames
inline constexpr u32 kFlags67 = 67;     // 2 flags
inline constexpr u32 kHdgKind = 69;     // 1 standard heading kind 0 to 2
inline constexpr u32 kOpt70 = 70;       // 1
inline constexpr u32 kFlags71 = 71;     // 2 flags
inline constexpr u32 kBrkAp = 73;       // 3 break field application
inline constexpr u32 kBrkName = 76;     // 22 break field name
inline constexpr u32 kBrkOcc = 98;      // u16
inline constexpr u32 kFirstImg = 100;   // u16
inline constexpr u32 kLastImg = 102;    // u16
inline constexpr u32 kFirstChld = 104;  // u16
inline constexpr u32 kLastChld = 106;   // u16
inline constexpr u32 kEp = 108;         // 5 instruction addresses, event points 21 to 25
inline constexpr u32 kText = 128;       // u32 constant number of the frame text, 0 none
inline constexpr u32 kTextLen = 132;    // u16
inline constexpr u32 kTextFlag = 134;   // 1
inline constexpr u32 kSortLimit = 136;  // i32
}  // namespace cfrm_rec

// FRAME design record (976 bytes) as the frame compile reads it.
namespace dfrm {
inline constexpr u32 kLen = 976;
inline constexpr u32 kType = 0x1f;       // 1 frame type
inline constexpr u32 kNum = 0x20;        // i32 frame number
inline constexpr u32 kImgMode = 0x42;    // 1
inline constexpr u32 kFlagA = 0x43;      // "1"
inline constexpr u32 kRow = 0x44;        // i32, then column, rows, columns
inline constexpr u32 kStack = 0x54;      // 1
inline constexpr u32 kHdgKind = 0x63;    // 1 standard heading kind 0 to 2
inline constexpr u32 kBrkAp = 0x67;      // 3
inline constexpr u32 kBrkName = 0x6a;    // 22
inline constexpr u32 kBrkOcc = 0x80;     // u16
inline constexpr u32 kTextFlag = 0x83;   // "1"
inline constexpr u32 kSortLimit = 0x84;  // i32
inline constexpr u32 kText = 0x88;       // 800
inline constexpr u32 kTextLen = 800;
}  // namespace dfrm
static_assert(dfrm::kLen == cat_rec_len("FRAME") && dfrm::kText + dfrm::kTextLen <= dfrm::kLen);

// IMAGE and SORT design records.
inline constexpr u16 kDimgLen = 228;
inline constexpr u16 kDsortLen = 108;

// IMAGE design record as the image compile reads it. Positions and sizes
// of 0x7fff are not coded: they come from the frame.
namespace dimg {
inline constexpr u32 kLen = kDimgLen;
inline constexpr u32 kFrmType = 0x1f;  // 1
inline constexpr u32 kFrmNum = 0x20;   // i32
inline constexpr u32 kNum = 0x24;      // 1 image number
inline constexpr u32 kFlags = 0x43;    // 3 "1" flags
inline constexpr u32 kMode = 0x46;     // 1
inline constexpr u32 kOpt47 = 0x47;    // 1
inline constexpr u32 kRow = 0x48;      // i32 relative row, then column, rows, columns
inline constexpr u32 kCol = 0x4c;
inline constexpr u32 kRows = 0x50;
inline constexpr u32 kCols = 0x54;
inline constexpr u32 kRowSp = 0x58;    // i32 row spacing
inline constexpr u32 kColSp = 0x5c;    // i32 column spacing
inline constexpr u32 kOpt60 = 0x60;    // 3
inline constexpr u32 kFlags63 = 0x63;  // 2 "1" flags
inline constexpr u32 kOpt65 = 0x65;    // 1
inline constexpr u32 kFlag66 = 0x66;   // "1"
inline constexpr u32 kText = 0x68;     // 80
inline constexpr i32 kNotCoded = 0x7fff;
}  // namespace dimg

// ROW design record: one row of an image's text, variable length.
namespace drow {
inline constexpr u32 kMax = 296;
inline constexpr u32 kRow = 0x28;   // i32 row number, from 1
inline constexpr u32 kText = 0x2c;  // to the end of the record
}  // namespace drow
static_assert(drow::kMax == cat_rec_len("ROW"));

// ITEM design record as the item compile reads it.
namespace ditm {
inline constexpr u32 kLen = 204;
inline constexpr u32 kFrmType = 0x1f;
inline constexpr u32 kFrmNum = 0x20;
inline constexpr u32 kImg = 0x24;
inline constexpr u32 kRow = 0x28;      // i32
inline constexpr u32 kCol = 0x2c;      // i32
inline constexpr u32 kMode = 0x38;     // 1
inline constexpr u32 kFlag39 = 0x39;   // 1
inline constexpr u32 kFlag3a = 0x3a;   // 1
inline constexpr u32 kKind = 0x3b;     // 1 item kind
inline constexpr u32 kFlag3c = 0x3c;   // 1
inline constexpr u32 kAp = 0x3d;       // 3 field application
inline constexpr u32 kName = 0x40;     // 22 field name
inline constexpr u32 kOcc = 0x56;      // u16
inline constexpr u32 kInput = 0x58;    // 1 blank, "0" or "1"
inline constexpr u32 kOpt59 = 0x59;    // 5 attribute options 0x59 to 0x5d
inline constexpr u32 kColour = 0x5e;   // 1
inline constexpr u32 kLkpKind = 0x5f;  // 1 lookup kind 0 to 2
inline constexpr u32 kLkpAp = 0x60;    // 3
inline constexpr u32 kLkpFile = 0x63;  // 8
inline constexpr u32 kLkpKey = 0x6b;   // 22
// The first of the three look-up flags, which the look-up compile leaves
// alone: a digit whose bit 1 gives the key item the display-after-read
// flag and whose bit 2 makes a display item show its constant when the
// record is missing ("0" to "3"; anything else is neither).
inline constexpr u32 kLkpShow = 0x81;
inline constexpr u32 kLkpA = 0x82;       // "1"
inline constexpr u32 kLkpDirect = 0x83;  // "1"
inline constexpr u32 kLkpOpt = 0x84;     // 1
inline constexpr u32 kKeyVal = 0xc3;     // "1"
inline constexpr u32 kStart = 0xc4;      // i32 start value
inline constexpr u32 kOptC9 = 0xc9;      // 1
inline constexpr u32 kTotKind = 0xca;    // 1: 0 none, 1, 2
inline constexpr u32 kOptCb = 0xcb;      // 1
}  // namespace ditm
static_assert(ditm::kLen == cat_rec_len("ITEM"));

// CHR design record: a rectangle of an image with display attributes.
namespace dchr {
inline constexpr u32 kLen = 64;
inline constexpr u32 kFrmType = 0x1f;
inline constexpr u32 kFrmNum = 0x20;
inline constexpr u32 kImg = 0x24;
inline constexpr u32 kRow = 0x28;     // i32
inline constexpr u32 kCol = 0x2c;     // i32
inline constexpr u32 kRows = 0x30;    // i32
inline constexpr u32 kCols = 0x34;    // i32
inline constexpr u32 kColour = 0x3c;  // 1
}  // namespace dchr
static_assert(dchr::kLen == cat_rec_len("CHR"));

// The 76-byte date-stamp block of the header.
namespace date_stamp {
inline constexpr u32 kOff = 0;     // i32 record offset, -1 none
inline constexpr u32 kType = 4;    // 1 element type
inline constexpr u32 kLen = 6;     // u16 element length
inline constexpr u32 kMskLen = 8;  // u16
inline constexpr u32 kMsk = 10;    // 60 the storage mask, compiled in place
inline constexpr u32 kHi = 70;     // 1 highest component
inline constexpr u32 kLo = 71;     // 1 lowest component
inline constexpr u32 kFlag1 = 72;  // 1
inline constexpr u32 kFlag2 = 73;  // 1
inline constexpr u32 kSize = 76;
}  // namespace date_stamp
// ---- CIMG subfile record, 200 bytes: one compiled image ----
// ---- CIMG subfile record, 200 bytes: one compiled image ----
// Bytes 0x08 to 0x2b are the window description the window manager opens
// the image's window with. The loader saves the image buffer as rows x
// width bytes after the subfiles; the file form of the buffer word is 0.
// The item and characteristic paths are attached at relocation and
// detached at purge.
namespace cimg_rec {
inline constexpr u32 kLen = 200;
inline constexpr u32 kFrmSeq = 0;       // u32
inline constexpr u32 kNum = 4;          // 1
inline constexpr u32 kWnd = 0x08;       // 36 wnd
inline constexpr u32 kRow = 0x0c;       // i32 absolute row
inline constexpr u32 kCol = 0x10;       // i32 absolute column
inline constexpr u32 kRows = 0x14;      // u32 image height: rows of the buffer
inline constexpr u32 kWidth = 0x18;     // u32 image width: bytes of a row
inline constexpr u32 kRegRows = 0x1c;   // i32 copy of the rows
inline constexpr u32 kRegCols = 0x20;   // i32 copy of the width
inline constexpr u32 kFlags = 0x25;     // 3 frame and rules
inline constexpr u32 kMode = 0x2c;      // 1
inline constexpr u32 kRowSp = 0x30;     // i32
inline constexpr u32 kColSp = 0x34;     // i32
inline constexpr u32 kOpt38 = 0x38;     // 3
inline constexpr u32 kFlags3b = 0x3b;   // 2
inline constexpr u32 kOpt3d = 0x3d;     // 1
inline constexpr u32 kText = 0x40;      // 80
inline constexpr u32 kSeq = 0x90;       // u32 image sequence, key 0
inline constexpr u32 kBuf = 0x94;       // ref32 the image buffer, 0 without rows
inline constexpr u32 kFirstItm = 0x98;  // u16
inline constexpr u32 kLastItm = 0x9a;   // u16
inline constexpr u32 kHiMode = 0x9c;    // 1
inline constexpr u32 kEp = 0xa0;        // 6 instruction addresses, event points 41 to 46
inline constexpr u32 kTotEp = 0xb8;     // instruction address
inline constexpr u32 kItmArb = 0xbc;    // ref32 the path to the image's CITM records
inline constexpr u32 kChrArb = 0xc0;    // ref32 the path to its CCHR records
inline constexpr u32 kHasTot = 0xc4;    // 1
inline constexpr u32 kHasSum = 0xc5;    // 1
inline constexpr u32 kOptC6 = 0xc6;     // 1
inline constexpr u32 kFlagC7 = 0xc7;    // 1
}  // namespace cimg_rec
static_assert(cimg_rec::kSeq == 144 && cimg_rec::kChrArb + 4 <= cimg_rec::kLen);

// ---- CITM subfile record, 392 bytes: one compiled item ----
// The first 228 bytes are the window manager's item, its conversion block
// at 0x0c. Relocated words: the two data references and the first
// occurrence's (IRA indexes), the null-value reference by its kind, the
// token group by the token name.
namespace citm_rec {
inline constexpr u32 kLen = 392;
inline constexpr u32 kImgSeq = 0x000;     // u32 key 0 (with row, column)
inline constexpr u32 kRow = 0x004;        // i32
inline constexpr u32 kCol = 0x008;        // i32
inline constexpr u32 kCnv = 0x00c;        // 204 cnv_blk
inline constexpr u32 kData = 0x00c;       // u32 IRA index, then its slot
inline constexpr u32 kAlt = 0x010;        // u32 IRA index, then its slot
inline constexpr u32 kNull = 0x014;       // u32 null value: by kNullKind
inline constexpr u32 kIntInd = 0x018;     // 1
inline constexpr u32 kAltInd = 0x019;     // 1
inline constexpr u32 kNullKind = 0x01a;   // 1 0 none, 1 NULL image field, 2 constant
inline constexpr u32 kElemType = 0x01e;   // 1 element type code
inline constexpr u32 kRows = 0x024;       // u32
inline constexpr u32 kCols = 0x028;       // u32
inline constexpr u32 kMsk = 0x034;        // 60 alpha mask
inline constexpr u32 kDatMsk = 0x06f;     // compiled date display mask
inline constexpr u32 kToken = 0x074;      // u32 token group: 0 none, else the group id
inline constexpr u32 kTokKind = 0x078;    // 1
inline constexpr u32 kTokAp = 0x079;      // 3
inline constexpr u32 kTokName = 0x07c;    // 22
inline constexpr u32 kDatMskLen = 0x0ab;  // 1
inline constexpr u32 kXlLang = 0x0b2;     // 3 language of the translation
inline constexpr u32 kXlKind = 0x0b5;     // 1 0: no translation
inline constexpr u32 kCnvStat = 0x0b8;    // u32
inline constexpr u32 kFirstOcc = 0x0c4;   // u32 IRA index of occurrence 1, 0 none
inline constexpr u32 kSumOcc = 0x0c8;     // u16
inline constexpr u32 kOptE0 = 0x0e0;      // 1
inline constexpr u32 kLastRow = 0x0e4;    // i32
inline constexpr u32 kLastCol = 0x0e8;    // i32
inline constexpr u32 kAttr = 0x0ec;       // u32
inline constexpr u32 kDflt = 0x0f0;       // u32
inline constexpr u32 kColour = 0x0f4;     // 1
inline constexpr u32 kNum = 0x0f6;        // u16 item number
inline constexpr u32 kMode = 0x0f8;       // 1
inline constexpr u32 kFlagF9 = 0x0f9;
inline constexpr u32 kFlagFa = 0x0fa;
inline constexpr u32 kCkind = 0x0fb;  // compiled kind
inline constexpr u32 kFlagFc = 0x0fc;
inline constexpr u32 kAp = 0x0fd;       // 3 the field's application
inline constexpr u32 kName = 0x100;     // 22
inline constexpr u32 kOcc = 0x116;      // u16
inline constexpr u32 kIra = 0x118;      // u32 IRA index, key 2: never relocated
inline constexpr u32 kAno = 0x11c;      // u32
inline constexpr u32 kOff = 0x120;      // u32
inline constexpr u32 kPcfFld = 0x124;   // u16
inline constexpr u32 kCnstEp = 0x128;   // instruction address of the checks
inline constexpr u32 kTok = 0x12c;      // 2
inline constexpr u32 kLkp = 0x12e;      // u16 lookup number
inline constexpr u32 kLkpLoc = 0x130;   // u32 IRA index
inline constexpr u32 kLkpDone = 0x134;  // 1
inline constexpr u32 kKind = 0x135;     // 1
inline constexpr u32 kFiLkp = 0x136;    // u16
inline constexpr u32 kTotKind = 0x138;  // 1
inline constexpr u32 kOpt139 = 0x139;   // 1
inline constexpr u32 kInput = 0x13a;    // 1
inline constexpr u32 kSecr = 0x13c;     // 3 i32
inline constexpr u32 kText1 = 0x148;    // 30
inline constexpr u32 kText2 = 0x166;    // 30
inline constexpr u32 kKeyVal = 0x184;   // 1
}  // namespace citm_rec
static_assert(citm_rec::kToken == 0x0c + 104 && citm_rec::kXlLang == 0x0c + 166 && citm_rec::kXlKind == 0x0c + 169);

// ---- CDLU subfile record, 24 bytes: one compiled lookup ----
namespace cdlu_rec {
inline constexpr u32 kLen = 24;
inline constexpr u32 kNum = 0x00;     // u16 key 0
inline constexpr u32 kRecLoc = 0x04;  // u32 IRA index of the file's control area, read as a number
inline constexpr u32 kKeyNo = 0x08;   // u16
inline constexpr u32 kFlagA = 0x0a;   // 1
inline constexpr u32 kKeyLoc = 0x0c;  // u32 IRA index of the key area, then its slot; 0 direct
inline constexpr u32 kFirst = 0x10;   // u32 first item number
inline constexpr u32 kHiMode = 0x14;  // 1
inline constexpr u32 kOpt = 0x16;     // 1
}  // namespace cdlu_rec

// The look-up names of the CDLU and CITM fields, as the image routines
// read them. The state byte is the module's own: 0 when loaded, kept
// between calls while the module stays loaded.
namespace cdlu_rec {
inline constexpr u32 kRecArea = kRecLoc;  // data area of {file description, access block}
inline constexpr u32 kExact = kFlagA;     // 1 exact-key read, 0 the first at or after the key
inline constexpr u32 kBuf = kKeyLoc;      // slot of the look-up's record buffer; 0 the file's own
inline constexpr u32 kItem = kFirst;      // the look-up's first key item
inline constexpr u32 kLevel = kHiMode;    // the lowest entry level it takes part at
inline constexpr u32 kState = 0x15;       // 1 run time: 0 missing, 1 found, 2 skip once, 3 not read
inline constexpr u32 kFail = kOpt;        // 0 silent, 1 message 300630, 2 message 300210
}  // namespace cdlu_rec
namespace citm_rec {
inline constexpr u32 kKeyLkp = kLkp;      // u16 the look-up this item is a key item of, 0 none
inline constexpr u32 kKeyAddr = kLkpLoc;  // u32 IRA index of the key field in the look-up buffer
inline constexpr u32 kRead = kLkpDone;    // 1 entering this item runs the look-up
inline constexpr u32 kDsplLkp = kFiLkp;   // u16 the look-up whose record this item shows
inline constexpr u32 kFldOff = kOff;      // u32 the field's offset in the looked-up record
inline constexpr u32 kDsplRead = 0x185;   // 1 a non-exact read copies the key found back
inline constexpr u32 kMissOpt = 0x186;    // 2 show the constant when the record is missing
}  // namespace citm_rec

// ---- CCHLD subfile record, 176 bytes: one compiled child ----
// Its bytes 0x14 to 0xa3 are the child's invocation record.
namespace cchld_rec {
inline constexpr u32 kLen = 176;
inline constexpr u32 kNum = 0x00;       // u32 key 0
inline constexpr u32 kFrmSeq = 0x04;    // u32
inline constexpr u32 kId = 0x08;        // u32
inline constexpr u32 kImgSeq = 0x0c;    // u32
inline constexpr u32 kImgChld = 0x10;   // 1
inline constexpr u32 kInvoc = 0x14;     // 144 the invocation record
inline constexpr u32 kAp = 0x14;        // 3 the child's application
inline constexpr u32 kVer = 0x17;       // 2 its version, blank without a CAP record
inline constexpr u32 kPtype = 0x19;     // 1
inline constexpr u32 kPname = 0x1a;     // 30
inline constexpr u32 kKind = 0x38;      // 1 0 child, 1 related, 2 new
inline constexpr u32 kAuto = 0x39;      // 1
inline constexpr u32 kChain = 0x3a;     // 1
inline constexpr u32 kOpt3b = 0x3b;     // 1
inline constexpr u32 kSubmit = 0x3c;    // 1
inline constexpr u32 kFlag3d = 0x3d;    // 1
inline constexpr u32 kCode = 0x3e;      // 4 option code
inline constexpr u32 kParent = 0x50;    // ref32, filled at run time
inline constexpr u32 kOpt54 = 0x54;     // 1
inline constexpr u32 kAccKey = 0x55;    // 1 key the primary file is read by, 0xff none
inline constexpr u32 kQryAp = 0x56;     // 3
inline constexpr u32 kQryName = 0x59;   // 30
inline constexpr u32 kFlag77 = 0x77;    // 1
inline constexpr u32 kOpt78 = 0x78;     // 1
inline constexpr u32 kArgCnt = 0x7c;    // u32 argument (constraint) entries
inline constexpr u32 kArgs = 0x80;      // u32 constant of the constraint map, then its ref32
inline constexpr u32 kArgData = 0x84;   // u32 constant of the entries, then its ref32
inline constexpr u32 kArgBytes = 0x88;  // u16 length of the values
inline constexpr u32 kCovered = 0x90;   // 1 the constraints cover the access key
inline constexpr u32 kKeyAp = 0x91;     // 3 key field application, blank none
inline constexpr u32 kKeyAno = 0x94;    // u32 key field's area number, 0 none
inline constexpr u32 kMode = 0xa4;      // 1
inline constexpr u32 kFlags = 0xa5;     // 1
inline constexpr u32 kFlagA6 = 0xa6;    // 1
inline constexpr u32 kEp = 0xa8;        // 2 instruction addresses, event points 61 and 62
// An entry of the constraint data, 16 bytes: a reference at 4, its kind
// at 8 (0 a constant, else an IRA index).
inline constexpr u32 kArgLen = 16;
inline constexpr u32 kArgRef = 4;
inline constexpr u32 kArgKind = 8;
}  // namespace cchld_rec
static_assert(cchld_rec::kArgCnt == cchld_rec::kInvoc + 104 && cchld_rec::kArgs == cchld_rec::kInvoc + 108);
static_assert(cchld_rec::kArgData == cchld_rec::kInvoc + 112);
static_assert(cchld_rec::kVer == cchld_rec::kInvoc + offsetof(invoc, ver) &&
              cchld_rec::kPname == cchld_rec::kInvoc + offsetof(invoc, name));
static_assert(cchld_rec::kKind == cchld_rec::kInvoc + offsetof(invoc, kind) &&
              cchld_rec::kCode == cchld_rec::kInvoc + offsetof(invoc, invoc_code));
static_assert(cchld_rec::kParent == cchld_rec::kInvoc + offsetof(invoc, parent) &&
              cchld_rec::kAccKey == cchld_rec::kInvoc + offsetof(invoc, key_no));
static_assert(cchld_rec::kQryAp == cchld_rec::kInvoc + offsetof(invoc, query_ap) &&
              cchld_rec::kQryName == cchld_rec::kInvoc + offsetof(invoc, query_name));
static_assert(cchld_rec::kArgBytes == cchld_rec::kInvoc + offsetof(invoc, cns_len) &&
              cchld_rec::kCovered == cchld_rec::kInvoc + offsetof(invoc, input_flag));
static_assert(cchld_rec::kKeyAp == cchld_rec::kInvoc + offsetof(invoc, cns_ap) &&
              cchld_rec::kKeyAno == cchld_rec::kInvoc + offsetof(invoc, cns_fi));
static_assert(cchld_rec::kMode == cchld_rec::kInvoc + kInvocSize && cchld_rec::kEp + 8 == cchld_rec::kLen);

// ---- QSLCT subfile record, 112 bytes: one default selection of a query ----
// The layout of the runtime application's QSLCT file.
namespace qslct_rec {
inline constexpr u32 kLen = 112;
inline constexpr u32 kAp = 0x00;     // 3 process application
inline constexpr u32 kName = 0x03;   // 30 process name
inline constexpr u32 kType = 0x21;   // 1 selection type
inline constexpr u32 kSeq = 0x24;    // i32
inline constexpr u32 kOcc1 = 0x28;   // u16
inline constexpr u32 kAp1 = 0x2a;    // 3
inline constexpr u32 kName1 = 0x2d;  // 22
inline constexpr u32 kOcc2 = 0x46;   // u16
inline constexpr u32 kAp2 = 0x48;    // 3 blank: the second operand is a constant
inline constexpr u32 kName2 = 0x4b;  // 30 field name or constant
inline constexpr u32 kRel = 0x69;    // 1 1 to 7, 0xff none
inline constexpr u32 kHas2 = 0x6a;   // "1" or "0"
inline constexpr u32 kZero = 0x6b;   // "0"
inline constexpr u32 kLog1 = 0x6c;   // 1
inline constexpr u32 kLog2 = 0x6d;   // 1
}  // namespace qslct_rec
static_assert(qslct_rec::kLen == cat_rec_len("QSLCT") && qslct_rec::kName2 + 30 == qslct_rec::kRel);

// ---- QSORT subfile record, 92 bytes: one default sort of a query ----
namespace qsort_rec {
inline constexpr u32 kLen = 92;
inline constexpr u32 kAp = 0x00;       // 3
inline constexpr u32 kName = 0x03;     // 30
inline constexpr u32 kSeq = 0x24;      // i32 sort sequence
inline constexpr u32 kFldAp = 0x28;    // 3
inline constexpr u32 kFld = 0x2b;      // 22
inline constexpr u32 kOcc = 0x42;      // u16
inline constexpr u32 kOpt = 0x44;      // 1
inline constexpr u32 kLog = 0x45;      // 1
inline constexpr u32 kLogs1 = 0x46;    // 5, the byte at 0x47 "1" for a blank field name
inline constexpr u32 kZeros1 = 0x4b;   // "000"
inline constexpr u32 kLogs2 = 0x4e;    // 6
inline constexpr u32 kZeros2 = 0x54;   // "000"
inline constexpr u32 kInLimit = 0x57;  // "1" within the frame's sort limit
inline constexpr u32 kZero = 0x58;     // "0"
}  // namespace qsort_rec
static_assert(qsort_rec::kLen == cat_rec_len("QSORT") && qsort_rec::kZero + 4 == qsort_rec::kLen);

// ---- QPARM record, 1644 bytes: a query process's expressions and sort limit ----
namespace qparm_rec {
inline constexpr u32 kLen = 1644;
inline constexpr u32 kAp = 0x00;      // 3 process application
inline constexpr u32 kName = 0x03;    // 30 process name
inline constexpr u32 kZeros = 0x21;   // 3 zero
inline constexpr u32 kLimit = 0x24;   // u32 highest sort statement number in force, 0 without a sort frame
inline constexpr u32 kOpt = 0x28;     // 1 option byte of the selection frame, zero without one
inline constexpr u32 kExpr8 = 0x29;   // 800 the user's selection expression, blank padded
inline constexpr u32 kExpr9 = 0x349;  // 800 the designer's fixed selection expression
inline constexpr u32 kVer = 0x669;    // 2 version of the process's application
inline constexpr u32 kZero = 0x66b;   // 1 zero
inline constexpr u32 kExprLen = 800;
}  // namespace qparm_rec
static_assert(qparm_rec::kLen == cat_rec_len("QPARM") && qparm_rec::kExpr8 + qparm_rec::kExprLen == qparm_rec::kExpr9);
static_assert(qparm_rec::kExpr9 + qparm_rec::kExprLen == qparm_rec::kVer && qparm_rec::kZero + 1 == qparm_rec::kLen);

// ---- QTAG record, 40 to 1064 bytes: one record tagged in a query's scan ----
namespace qtag_rec {
inline constexpr u32 kMax = 1064;
inline constexpr u32 kAp = 0x00;     // 3 process application
inline constexpr u32 kName = 0x03;   // 30 process name
inline constexpr u32 kBlank = 0x21;  // 3 blanks
inline constexpr u32 kSeq = 0x24;    // u32 display line order, from 0
inline constexpr u32 kId = 0x28;     // up to 1024 the tagged record's address or primary key
inline constexpr u32 kIdMax = 1024;
}  // namespace qtag_rec
static_assert(qtag_rec::kMax == cat_rec_len("QTAG") && qtag_rec::kId + qtag_rec::kIdMax == qtag_rec::kMax);

// ---- SELECT design record, 144 bytes: one constrained field of a child ----
namespace dslct {
inline constexpr u32 kLen = 144;
inline constexpr u32 kFrmType = 0x1f;  // 1
inline constexpr u32 kFrmNum = 0x20;   // u32
inline constexpr u32 kImgNum = 0x24;   // 1 0: the child is the frame's
inline constexpr u32 kImgChld = 0x25;  // 1
inline constexpr u32 kId = 0x28;       // i32 child identifier
inline constexpr u32 kFlag = 0x30;     // 1 "1"
inline constexpr u32 kTgtAp = 0x31;    // 3
inline constexpr u32 kTgtName = 0x34;  // 22
inline constexpr u32 kTgtOcc = 0x4a;   // u16
inline constexpr u32 kSrcAp = 0x4d;    // 3 blank: the source is a constant
inline constexpr u32 kSrc = 0x50;      // 30 source field name or constant text
inline constexpr u32 kSrcOcc = 0x6e;   // u16
}  // namespace dslct
static_assert(dslct::kLen == cat_rec_len("SELECT"));

// ---- A child's constraints: two constants of the module and the CCHLD
// fields they fill. Both arrays are saved in the EM file. ----
namespace cns_rec {
// Constraint map entry, 6 bytes: the target field number is a u16.
inline constexpr u32 kMapLen = 6;
inline constexpr u32 kMapFld = 0;  // u16
inline constexpr u32 kMapOff = 2;  // u16 offset in the child's record
inline constexpr u32 kMapLength = 4;
// Constraint data entry (CDB), 16 bytes.
inline constexpr u32 kCdbLen = 16;
inline constexpr u32 kCdbDataOff = 0;  // u16 sum of the lengths before it
inline constexpr u32 kCdbSrcOff = 2;   // u16
inline constexpr u32 kCdbLoc = 4;      // u32 constant number or IRA index
inline constexpr u32 kCdbKind = 8;     // 1 0 constant, 1 field
inline constexpr u32 kCdbLength = 10;  // u16
inline constexpr u32 kCdbFlag = 12;    // 1
// CCHLD fields.
inline constexpr u32 kAccKey = 0x55;   // 1
inline constexpr u32 kCnt = 0x7c;      // u32
inline constexpr u32 kMap = 0x80;      // u32 constant of the map
inline constexpr u32 kData = 0x84;     // u32 constant of the CDB
inline constexpr u32 kTotLen = 0x88;   // u32
inline constexpr u32 kCovered = 0x90;  // 1
inline constexpr u32 kRecAp = 0x91;    // 3 the constrained record
inline constexpr u32 kRecAno = 0x94;   // u32
inline constexpr u32 kFlags = 0xa5;    // 1
inline constexpr u8 kFlagEntry = 0x2;  // an entry carries the entry flag
}  // namespace cns_rec
static_assert(cns_rec::kCdbLoc == cchld_rec::kArgRef && cns_rec::kCdbKind == cchld_rec::kArgKind);
static_assert(cns_rec::kCdbLen == cchld_rec::kArgLen && cns_rec::kCnt == cchld_rec::kArgCnt);

// ---- CCHR subfile record, 40 bytes: one compiled characteristic ----
namespace cchr_rec {
inline constexpr u32 kLen = 40;
inline constexpr u32 kImgSeq = 0x00;  // u32 key prefix
}  // namespace cchr_rec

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

// The primary files of the record operations' tests, written as a
// dictionary compile leaves them.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include "core/base.h"

namespace dd_testing {

// Files of the file statements' application FST (after its own; record
// areas from 2000301, database blank):
//   PCFA (keyed, 116 bytes): primary key the group PA KEY of PA CODE
//     (alpha 6 at 0) and PA NUMBER (packed 5 at 6, 9 digits); PA CLASS (4
//     at 11) the security-class field; PA USER (3 at 15) stamped on adds
//     and changes; PA CHG ON (binary date-time 8 at 18, century to
//     hundredths); PA ADD ON (alpha date "08070605", 8 at 26); PA NO DEL
//     (logic 1 at 34) and PA COUNT (binary 2 at 35) the delete guard; PA
//     OCC (4 at 37, 5 occurrences); PA TEXT (50 at 57); PA AMOUNT (packed 5
//     at 107, 9 digits, signed); PA GROUP (4 at 112), a value many records
//     share.
//   PCFL (keyed, 12 bytes): primary key the group PL KEY of PL CODE (alpha
//     6 at 0) and PL LINE (binary 2 at 6); PL QTY (4 at 8).
//   PCFP (keyed, 107 bytes): PCFA's twin, its fields named "PP ..." for
//     "PA ..." up to PA TEXT, at PCFA's offsets, but for PP COUNT, packed 3
//     at 35.
// Goldens that depend on PCFA's record take its length from kPcfaLen.
inline constexpr u16 kPcfaLen = 116, kPcflLen = 12, kPcfpLen = 107;
inline constexpr u16 kPcfpCountLen = 3;
// The twin's fields: PCFA's by element sequence 1 to this.
inline constexpr u32 kPcfpFields = 12;
namespace pcfa {
inline constexpr u16 kCode = 0, kNumber = 6, kClass = 11, kUser = 15, kChgOn = 18, kAddOn = 26, kNoDel = 34,
                     kCount = 35, kOcc = 37, kText = 57, kAmount = 107, kGroup = 112;
}  // namespace pcfa
void pcf_files();

// The submitted child's output and the values it is given:
//   FST's PCFO (keyed, 317 bytes): primary key the group PO KEY of PO PASS
//     (4 at 0) and PO TMP (4 at 4); PO PD (packed 5 at 8, 9 digits), PO BIN
//     (binary 4 at 13, 9 digits), PO TEXT (300 at 17).
//   TST's work fields at category 0, passed to children and received
//     (pass and receive class 3): SU PASS (4), SU PD (packed 5, 9
//     digits), SU BIN (binary 4, 9 digits), SU TEXT (300).
inline constexpr u16 kPcfoLen = 317;
namespace pcfo {
inline constexpr u16 kPass = 0, kTmp = 4, kPd = 8, kBin = 13, kText = 17, kTextLen = 300;
}  // namespace pcfo
void pcf_submit_files();

// The sequence fields' file, FST's PCFN (keyed, 13 bytes): primary key the
// group PN KEY of PN CODE (alpha 6 at 0) and PN BYTE (binary 1 at 6, 3
// digits); PN PACKED (packed 2 at 7, 3 digits) key 1 on its own; PN QTY
// (4 at 9). In the system directory under DB1 too.
inline constexpr u16 kPcfnLen = 13;
namespace pcfn {
inline constexpr u16 kCode = 0, kByte = 6, kPacked = 7, kQty = 9;
}  // namespace pcfn
void pcf_seq_files();

// A file without keys, FST's PCFR (relative, 12 bytes): PR TEXT (alpha 12
// at 0), records by number.
inline constexpr u16 kPcfrLen = 12;
void pcf_rel_files();

}  // namespace dd_testing

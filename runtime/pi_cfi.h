// The process runtime's look-ups over a module's compiled files, shared by
// the file and record statements, the primary-file reads, the query process
// and the scans: a file's CFI record by its key, and the record-level read
// security a user's profile gives.
#pragma once

#include "core/base.h"

struct PCB;
struct em;

// The CFI record of the module whose key 0 (application id at offset 4, file
// name at offset 9) the buffer holds in record form: the stored record
// itself, or null when the module has no such file.
u8 *pi_get_cfi(const em *m, const u8 *key);

// 1 when the user may read the record: the file has no security-class field
// (offset -1), the process has no security profile, the module turns the
// checks off, or the record's four-character class is blank or has its bit
// in the profile's class bit map (byte n div 8, bit n mod 8 from the least
// significant, 64 bytes into the profile record).
u8 pi_chk_acc_secr(PCB *pcb, const u8 *rec, i32 offset);

namespace velt {

// The PCB's security profile record (the reference at offset 632), null
// for none.
inline constexpr u32 kPcbProfile = 632;
inline constexpr u32 kProfileClassMap = 64;
u8 *pcb_profile(const PCB *pcb);
void pcb_set_profile(PCB *pcb, const u8 *profile);

}  // namespace velt

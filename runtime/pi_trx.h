// Transaction control from DRL (PI_TRX_CTL): a commit of every file driver,
// the release of one file's holds or of every hold, and the transaction
// codes of the SQL driver (roll back, commit mode).
#pragma once

#include "core/base.h"

struct PCB;

namespace velt {
struct ii_args;

// The transaction codes the runtime handles itself.
inline constexpr u32 kTrxCommit = 1;
inline constexpr u32 kTrxMode = 6;
inline constexpr u32 kTrxRelease = 7;

// The SQL driver's transaction entry (code, phase, argument): commit (1),
// roll back (2), set the commit mode from the argument's first byte (6),
// release the argument's holds (7); a code it does not know is its system
// error and 0. Unset: 0, and nothing changes.
inline u8 (*sb_transact_point)(u32 code, u32 phase, void *arg) = nullptr;

}  // namespace velt

// PI_TRX_CTL over the PCB's PASS list: the code is the first passed value
// that is not a file and not 0 (a binary field of 1, 2 or 4 bytes, a packed
// field or work variable as a whole number; any other type gives 0); a file
// passed anywhere (the last of several) names the access block; with code
// 6 the last value after the code is the argument. Code 1 commits every
// driver (mode 1), 7 releases the file's holds (without a file, every
// hold), any other code goes to the SQL driver with phase 0. The
// operation's answer.
u32 pi_trx_ctl(PCB *pcb);
// The row of PI_TRX_CTL: the calling PCB's (the CALL's, else the innermost
// caller's) pi_trx_ctl.
u32 ifn_pi_trx_ctl(const velt::ii_args &a);

// The Oracle build's transact slot and the commit after a record change.
#pragma once

#include "core/base.h"

namespace velt::sql::ora {

// Commit (1, phase 0 vote, 1 commit, 2 commit when one is queued), roll
// back (2), set the commit mode from the argument's first byte (6),
// release the holds of the access block given (7). Without a logon a
// commit has nothing to do and succeeds; a rollback fails with a system
// error text, never pretended.
u8 sb_transact(u32 op, u32 phase, void *arg);
// What a record change does about committing, by comp_mode: queue a commit
// (1), commit at once (2), or wait for an explicit one (3).
void handle_auto_commit();
// At a normal end of the process: a commit still queued is carried out
// (the holds go with it). Registered by or_fm_init; after a crash the
// server rolls the change back.
void or_exit_commit();

}  // namespace velt::sql::ora

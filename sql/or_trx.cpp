// The Oracle build's transactions: the transact slot that the file
// manager's two-phase commit and PI_TRX_CTL reach, and what a record
// change does about committing.
#include "sql/or_trx.h"

#include <cstdio>

#include "fms/fm.h"
#include "fms/la.h"
#include "sql/or_oci.h"

namespace velt::sql::ora {

namespace {

// The format must hold exactly one %d, since n is cast to int to match it. Text beyond 79
// characters is cut off.
void sys_err_num(const char *fmt, u32 n) {
  char text[80];
  std::snprintf(text, sizeof text, fmt, static_cast<int>(n));
  la_sys_err(text, kFsUnexpected);
}

// Walks the streams of each table in or_st.idlist and stops at the first hold whose leading u32 is
// 3. Streams with a null hold are skipped, and an empty list votes yes. Nothing is changed here,
// so a veto leaves the transaction as it was.
bool vote() {
  // No newline: the verdict logged next completes this line.
  dbg_log(or_st, kLogTrx, "sb_transact voting - ");
  for (tbl_id *t = or_st.idlist; t != nullptr; t = t->next)
    for (strm_blk *b = t->strms; b != nullptr; b = b->next)
      if (b->hold != nullptr && get_u32le(b->hold) == 3) {
        dbg_log(or_st, kLogTrx, "vetoing poll - found logical lock on %s\n", t->path);
        return false;
      }
  dbg_log(or_st, kLogTrx, "go for commit\n");
  return true;
}

bool commit() {
  dbg_log(or_st, kLogTrx, "sb_transact committing - ");
  // Without a logon nothing of this build is pending.
  if (!logged_on()) {
    dbg_log(or_st, kLogTrx, "nothing to commit\n");
    return true;
  }
  char buf[256];
  if (!or_trx_ctl(0, buf, sizeof buf)) {
    dbg_log(or_st, kLogTrx, "commit failed - see log\n");
    return false;
  }
  dbg_log(or_st, kLogTrx, "commit ok\n");
  // Reached only once or_trx_ctl has succeeded. After a failure the flag and the locks stay, so a
  // later phase 2 call tries the commit again.
  auto_commit_pending = false;
  forfeit_all_locks();
  return true;
}

bool rollback() {
  dbg_log(or_st, kLogTrx, "sb_transact rollback requested - ");
  if (!logged_on()) {
    dbg_log(or_st, kLogTrx, "rollback failed - see log\n");
    la_sys_err("no Oracle table is open: nothing was rolled back", kFsUnexpected);
    return false;
  }
  char buf[256];
  if (!or_trx_ctl(1, buf, sizeof buf)) {
    dbg_log(or_st, kLogTrx, "rollback failed - see log\n");
    return false;
  }
  dbg_log(or_st, kLogTrx, "rollback ok\n");
  // Locks go only after the rollback went through; both failure returns above keep them.
  forfeit_all_locks();
  return true;
}

}  // namespace

u8 sb_transact(u32 op, u32 phase, void *arg) {
  switch (op) {
    case 1:
      switch (phase) {
        case 0:
          return vote() ? 1 : 0;
        case 1:
          return commit() ? 1 : 0;
        case 2:
          // With nothing queued this counts as success and or_trx_ctl is not called. A change in
          // mode 1 sets the flag, so the next phase 2 commits and clears it.
          if (!auto_commit_pending) return 1;
          dbg_log(or_st, kLogTrx, "sb_transact - commit pending\n");
          return commit() ? 1 : 0;
        default:
          sys_err_num("invalid commit phase (%d)", phase);
          return 0;
      }
    case 2:
      return rollback() ? 1 : 0;
    case 6: {
      // A null argument becomes -1, which is logged and then refused with comp_mode unchanged.
      const int mode = arg != nullptr ? *static_cast<const u8 *>(arg) : -1;
      dbg_log(or_st, kLogTrx, "sb_transact - setting mode to %d (was %d)\n", mode, comp_mode);
      if (mode != 1 && mode != 3) return 0;
      comp_mode = static_cast<u8>(mode);
      return 1;
    }
    case 7:
      dbg_log(or_st, kLogTrx, "sb_transact - releasing logical locks - %p\n", arg);
      return fm_release(static_cast<arb *>(arg));
    default:
      sys_err_num("invalid trx ctl (%d)", op);
      return 0;
  }
}

void or_exit_commit() {
  // The flag is tested first, so an exit with no queued commit logs nothing.
  if (!auto_commit_pending || !logged_on()) return;
  dbg_log(or_st, kLogTrx, "exit - carrying out the queued commit\n");
  commit();
}

void handle_auto_commit() {
  // Mode 1 only sets the flag, so several changes before the next commit share one.
  switch (comp_mode) {
    case 1:
      auto_commit_pending = true;
      dbg_log(or_st, kLogTrx, "handle_auto_commit - queueing commit request\n");
      break;
    case 2: {
      dbg_log(or_st, kLogTrx, "calling fm_commit( COMMIT_MODE_FORCE )...");
      const u8 ok = fm_commit(kCommitForce);
      dbg_log(or_st, kLogTrx, "returned %c\n", ok != 0 ? 'T' : 'F');
      break;
    }
    // Takes mode 3 and any value other than 1 or 2; no flag is set, so phase 2 will not commit on
    // account of this change.
    default:
      dbg_log(or_st, kLogTrx, "handle_auto_commit - update detected, waiting for explicit commit\n");
      break;
  }
}

}  // namespace velt::sql::ora

// The process compiler's side of the statement compiler: the compiler
// block linked to the compile, one owner's statements compiled, and the
// event-point entries and flags the owner takes from it.
#include <cstring>

#include "process/pc.h"
#include "process/pc_int.h"

namespace velt {
namespace {

// Until the statement compiler is part of the program no statement is
// compiled: every entry says no code.
inst_addr g_ep[kScEntries];

}  // namespace

void pc_stmt_link(pc_blk *pc) { pc->sc.pcb = pc->pcb; }

bool pc_stmt_cmpl(pc_blk *, arb *, u32) {
  for (inst_addr &e : g_ep) e = inst_addr{kNoPage, 0};
  return true;
}

const inst_addr *pc_stmt_ep(pc_blk *) { return g_ep; }

bool pc_stmt_alt_img(pc_blk *) { return false; }

}  // namespace velt

// The process compiler's side of the statement compiler: the compiler
// block linked to the compile, one owner's statements compiled, and the
// event-point entries and flags the owner takes from it.
#include "compile/sc.h"
#include "process/pc.h"
#include "process/pc_int.h"

namespace velt {

void pc_stmt_link(pc_blk *pc) {
  pc->sc.pcb = pc->pcb;
  pc->sc.pc = pc;
}

bool pc_stmt_cmpl(pc_blk *pc, arb *stmt, u32 owner_seq) {
  sc_blk *sc = &pc->sc;
  sc->stmt = stmt;
  sc->owner = static_cast<u16>(owner_seq);
  const bool ok = sc_cmpl(sc, 0);
  // The path ends with its owner.
  sc->stmt = nullptr;
  return ok;
}

const inst_addr *pc_stmt_ep(pc_blk *pc) { return pc->sc.ep; }

bool pc_stmt_alt_img(pc_blk *pc) { return (pc->sc.flags & kScAltImage) != 0; }

}  // namespace velt

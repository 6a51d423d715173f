// The statement compile loop: one owner's statements, group by group.
#include "compile/sc.h"
#include "core/com.h"
#include "core/mm.h"

u8 cmpl_err = 0;
char copy_tf[5] = {' ', ' ', ' ', ' ', ' '};
u8 copy_ep = 0;
mm_pool_rec *sc_pool = nullptr;

void sc_init() { sc_pool = mm_create_pool(" SC_POOL   ", com->base_scope); }

bool sc_cmpl(sc_blk *sc, u8 copy) {
  (void)sc;
  (void)copy;
  cmpl_err = 0;
  return true;
}

// Field instructions: APPEND and APPENDFIX, SET TEMP, the widening of two
// numbers for a comparison, the store of a 31-digit temporary, token text,
// numbers to logic, and the assignments between binary and packed fields.
//
// Invariant: an instruction that raises an error leaves its target as it
// was; values are built in the scratch areas and stored last.
#include <cstring>

#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_ld.h"
#include "types/pd.h"

using namespace velt;

void inst_unxpnd(ii_call *c, ii_regs *r) {
  if (!pd_set(ii_reg(r, 0), ii_u16(r, 4), r->s[0], kWideLen)) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  PC_ADJUST(6, r);
}

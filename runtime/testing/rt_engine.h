// The engine's parts brought up on a data root in the order of the
// program's start-up, for the test programs that run compiled processes as
// a process of their own (velt_pcf, velt_ddc's restructure); each then
// names its user and starts what it needs besides.
#pragma once

#include "compile/sc.h"
#include "dict/testing/dd_testing.h"
#include "interp/ii.h"
#include "interp/ii_rt.h"
#include "process/pc.h"
#include "process/pl.h"
#include "runtime/pi_invoc.h"
#include "types/cnv.h"
#include "types/date.h"
#include "types/num.h"
#include "wm/wm.h"

namespace rt_testing {

// The conversions, the root (dd_testing::start_on_root, numbers as it takes them),
// the process runtime, the window manager's state, the compiler, the
// loader, the run-time error display and the interpreter; false when one
// does not start.
inline bool start_engine_parts(bool numbers = false) {
  cv_date_register();
  cv_num_register();
  if (!dd_testing::start_on_root(numbers)) return false;
  pi_init();
  if (!velt::wm_state_init()) return false;
  pc_init();
  pl_init();
  rt_init();
  sc_init();
  ii_init();
  return true;
}

}  // namespace rt_testing

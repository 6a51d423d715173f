// The process-context routines of the internal function table: the current
// application and database, the operational phase, the environment and the
// command line, and the activity log of the pending messages. Each takes
// the CALL's argument list (ii_args) and answers 1 or 0.
#pragma once

#include "interp/ii_call.h"

namespace velt {

// Names the environment answers as unknown to DRL: they hold passwords.
bool rt_env_hidden(const char *name);

}  // namespace velt

u32 rt_slct_ap(const velt::ii_args &a);
u32 rt_slct_db(const velt::ii_args &a);
u32 rt_chg_phase(const velt::ii_args &a);
u32 rt_getenv(const velt::ii_args &a);
u32 rt_getparam(const velt::ii_args &a);
u32 rt_act_log(const velt::ii_args &a);

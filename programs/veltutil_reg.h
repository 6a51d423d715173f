// What veltutil's main registers before the start-up (velt_main): the
// subsystems the program links beside the engine. The start-up's test
// program (velt_runprobe) registers the same. This is the one list: the
// folders below reach a later subsystem only through the points it fills
// here, and a new subsystem adds its call below and its library to
// VELT_REGISTERED (programs/CMakeLists.txt).
#pragma once

#include "debug/dbg.h"
#include "imgedit/ie.h"
#include "proctypes/ap.h"
#include "proctypes/fp.h"
#include "proctypes/ip.h"
#include "proctypes/lu.h"
#include "proctypes/mp.h"
#include "proctypes/op.h"
#include "proctypes/op_rng.h"
#include "proctypes/op_sum.h"
#include "proctypes/qp.h"
#include "query/pb_parse.h"
#include "query/pm.h"
#include "query/rm.h"
#include "remote/net_fms.h"
#include "remote/net_srv.h"
#include "sql/sql.h"
#include "term/tmnet_cli.h"
#include "term/tmnet_srv.h"

inline void veltutil_register() {
  // The network terminal server, taken whenever the common area holds a
  // terminal socket, and its keyboard redefinition.
  velt::tmnet_register();
  velt::tmnet_remap_point = tmnet_srv_veltkeys;
  // The process types: the frame processor, the menu and input processes.
  velt::fp_register();
  velt::mp_register();
  velt::ip_register();
  velt::lu_register();
  velt::op_register();
  velt::op_sum_register();
  velt::op_rng_register();
  velt::qp_register();
  velt::ap_register();
  // The print manager's reader, for the print preview.
  velt::pm_register();
  // The query builder: PB_VALID_EXPR.
  velt::pb_register();
  // The SQL file drivers.
  velt::sql_register();
  // The report manager, started with the subsystems linked beside the engine.
  velt::rm_register();
  // The remote file driver (driver type 7).
  velt::net_register();
  // The remote file server of -fms_server.
  velt::netio_register();
  // The debugger: the control word and the watches.
  velt::dbg_register();
  velt::ie_register();
}

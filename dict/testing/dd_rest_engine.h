// The engine the restructure tests run on: an installed root, the window
// manager on a headless terminal, the run time, the batch processes (the
// generated process's read next number fail_read failing, 0 none) and the
// frame processor's ENTRY record, blank.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/com.h"
#include "dict/testing/dd_rest_kit.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_rt.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/testing/rt_root.h"
#include "wm/wm.h"
#include "wm/wm_headless.h"
#include "wm/wm_testing.h"

namespace dd_testing {

inline void rest_engine_start(wm_testing::headless &term, u32 fail_read = 0) {
  unsetenv("VELT_TRAP_RESTRUCT");
  unsetenv("VELT_VFY_RESTRUCT");
  unsetenv("DD_SUMMARY_FILE");
  ASSERT_NO_FATAL_FAILURE(rt_testing::start_run_on_installed_root());
  wm_testing::screen_settings();
  term.install();
  u32 status = 0;
  ASSERT_EQ(wm_init(&status), 1) << status;
  rt_init();
  rest_run_log().clear();
  rest_fail_read() = fail_read;
  rest_action_register();
  // The process that shows a log run once (compiled and saved), as on a
  // root that has shown a log before: what a run leaves is then its own.
  invoc show = pi_invoc;
  std::memcpy(show.ap, "0LA", 3);
  std::memcpy(show.ver, "00", 2);
  show.type = velt::kTypeAction;
  ut_cpy_fill(show.name, "CONSTRAIN ALOG ID", 30);
  show.kind = 2;
  show.parent = nullptr;
  show.end_status = 0;
  MARK(5, pi_exec, &show, ut_cleanup);
  ASSERT_EQ(show.end_status, 2u);
  rest_run_log().clear();
  FDB e{};
  INIT_ENTRY_FDB(&e);
  ASSERT_TRUE(FM_CREATE(&e, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << e.status;
  u8 *blank = fm_testing::buf(kEntryLen);
  SET_BLANK(blank, kEntryLen);
  ASSERT_TRUE(fm_testing::write_rec(e.fi_arb.get(), blank, kEntryLen));
}

}  // namespace dd_testing

// Helpers shared by the window-manager tests: the start-up the tests need
// (file manager tables, a 24 x 80 screen, the window manager's state) and
// small builders.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "native/vev.h"
#include "wm/wm.h"
#include "wm/wm_headless.h"
#include "wm/wm_int.h"
#include "wm/wm_keys.h"
#include "wm/wm_scr.h"

namespace wm_testing {

class WmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velt::mm_bind();
    ASSERT_TRUE(fm_testing::fresh_book());
    // A base surface an earlier test made lived in the book just dropped.
    com->base_srf = nullptr;
    com->trm_rows = 24;
    com->trm_cols = 80;
    ASSERT_TRUE(velt::wm_state_init());
  }

  static srf *surface(i32 rows = 0, i32 cols = 0, u32 scope = 0) {
    srf_desc d{nullptr, rows, cols};
    return WM__CREATE_SRF(&d, scope != 0 ? scope : com->base_scope);
  }

  static reg *window(srf *s, i32 row, i32 col, i32 rows, i32 cols, u8 scroll = 0, i32 reg_rows = 0, i32 reg_cols = 0,
                     u32 scope = 0) {
    wnd w{};
    INIT_WND(&w, row, col, rows, cols, 0);
    w.scroll = scroll;
    w.reg_rows = reg_rows;
    w.reg_cols = reg_cols;
    return WM__ATTACH(&w, s, scope != 0 ? scope : com->base_scope);
  }
};

// The settings a test of the screen starts from: terminal type VT100, user
// ABC, no clock, nothing shown yet.
inline void screen_settings() {
  com->trm_rows = com->trm_cols = 0;
  com->background = 0;
  com->pan_ctl = 0;
  os_ready = -1;
  ut_cpy_fill(com->keymap_name, "VT100", 10);
  ut_cpy_fill(com->keymap_user, "ABC", 3);
  setenv("VELT_TST_DIR", "/tmp", 1);
}

// Takes the headless terminal away and clears the points a started window
// manager and its message lists filled.
inline void screen_reset() {
  headless::uninstall();
  velt::la_create_fi_point = nullptr;
  velt::la_add_msg_point = nullptr;
  velt::la_show_msg_point = nullptr;
  velt::sys_err_window_point = nullptr;
  velt::bt_stat_line_point = nullptr;
  velt::wm_s = nullptr;
  // The screen a test showed is gone: a later system error is answered
  // without it, as before the screen was set.
  os_ready = -1;
  unsetenv("VELT_TST_DIR");
}

// A date item of ten characters (day/month/year) at (row, col), its value
// reached through the reference at value, to be converted when shown;
// false when it does not compile.
inline bool date_item(itm *out, i32 row, i32 col, ref32<void> *value) {
  DELEM d;
  std::memset(static_cast<void *>(&d), 0, sizeof d);
  INIT_ALP_DELEM(&d, 10);
  d.elem_type = ET_DATE_ALP;
  d.hi_digits = 8;
  d.lo_digits = 5;
  ut_cpy_fill(d.elem_msk, "05/06/8877", kMaskLen);
  ut_cpy_fill(d.elem_dspl_msk, "05/06/8877", kMaskLen);
  sitm s;
  cv_bld_sitm(&s, &d, nullptr, "TST", "00");
  *out = itm{};
  if (!cv_cmpl(&out->cnv, &s, nullptr)) return false;
  out->row = row;
  out->col = col;
  out->cnv.int_addr = value;
  out->cnv.int_ind = 1;
  out->needs_cnv = 1;
  return true;
}

// Every record of a RECT-like file from the first in key 0 order.
template <class T>
std::vector<T> all_records(arb *a) {
  T k{};
  std::memset(&k, 0x80, sizeof k);  // below every signed key
  std::vector<T> out;
  a->key_num = 0;
  a->options = kAoFirst;
  static u8 *buf = static_cast<u8 *>(velt::region_static_alloc(256));
  a->rec = buf;
  a->key_end = nullptr;
  if (!fm_start(a)) return out;
  while (u8 *r = fm_rdnxt_fast(a, 0)) out.push_back(*reinterpret_cast<T *>(r));
  return out;
}

// One DATA ENTRY keymap for the terminal type VT100, for every user.
inline void data_entry_keymap() {
  namespace k = keymap_rec;
  velt::cat_file dfltmap(INIT_DDFLTMAP_FDB);
  arb *a = fm_testing::make(&dfltmap);
  ASSERT_NE(a, nullptr) << dfltmap.status();
  u8 *r = fm_testing::buf(k::kLen);
  std::memset(r, 0xFF, k::kLen);
  ut_cpy_fill(r + k::kType, "VT100", 10);
  ut_cpy_fill(r + k::kUser, "", 3);
  ut_cpy_fill(r + k::kMode, "DATA ENTRY", 10);
  r[23] = ' ';
  velt::put_u16le(r + k::kSeq, 1);
  velt::put_u16le(r + k::kCodes, kKeyEnter);
  velt::put_u16le(r + k::kKeys, 13);
  ASSERT_TRUE(fm_testing::write_rec(a, r, k::kLen)) << a->status;
}

}  // namespace wm_testing

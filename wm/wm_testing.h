// Helpers shared by the window-manager tests: the start-up the tests need
// (file manager tables, a 24 x 80 screen, the window manager's state) and
// small builders.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/com.h"
#include "fms/fm.h"
#include "wm/wm_int.h"

namespace wm_testing {

class WmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velt::fm_book_init());
    com->trm_rows = 24;
    com->trm_cols = 80;
    ASSERT_TRUE(velt::wm_state_init());
  }

  static srf *surface(i32 rows = 0, i32 cols = 0, u32 scope = 0) {
    srf_desc d{nullptr, rows, cols};
    return WM__CREATE_SRF(&d, scope != 0 ? scope : com->base_scope);
  }

  static reg *window(srf *s, i32 row, i32 col, i32 rows, i32 cols, u8 scroll = 0, i32 reg_rows = 0,
                     i32 reg_cols = 0, u32 scope = 0) {
    wnd w{};
    INIT_WND(&w, row, col, rows, cols, 0);
    w.scroll = scroll;
    w.reg_rows = reg_rows;
    w.reg_cols = reg_cols;
    return WM__ATTACH(&w, s, scope != 0 ? scope : com->base_scope);
  }
};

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

}  // namespace wm_testing

// The start-up's end when the window manager cannot start: the texts on
// standard error and the fixed exit codes.
#include <gtest/gtest.h>

#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "runtime/start.h"
#include "wm/wm_headless.h"

namespace {
namespace start_wm_test {

class StartWm : public ::testing::Test {
 protected:
  wm_testing::headless term;
  void SetUp() override {
    fm_testing::bind_disk();
    ASSERT_TRUE(velt::fm_book_init());
    com->background = 0;
    ut_cpy_fill(com->keymap_name, "VT100", 10);
    term.install();
  }
  void TearDown() override { wm_testing::headless::uninstall(); }
};

TEST_F(StartWm, NoKeymapFileEndsTheProgram) {
  EXPECT_EXIT(velt::start_window_manager(), testing::ExitedWithCode(velt::kExitWmInit),
              "VELT Startup Failure: Unable to Initialize Window Manager");
}

TEST_F(StartWm, NoDataEntryKeymapEndsTheProgram) {
  // A DFLTMAP file of one MENU ENTRY keymap, closed before the start-up
  // looks in it.
  {
    velt::cat_file dfltmap(INIT_DDFLTMAP_FDB);
    arb *a = fm_testing::make(&dfltmap);
    ASSERT_NE(a, nullptr);
    u8 *r = fm_testing::buf(keymap_rec::kLen);
    std::memset(r, 0xFF, keymap_rec::kLen);
    ut_cpy_fill(r, "VT100", 10);
    ut_cpy_fill(r + keymap_rec::kUser, "", 3);
    ut_cpy_fill(r + keymap_rec::kMode, "MENU ENTRY", 10);
    r[23] = ' ';
    velt::put_u16le(r + keymap_rec::kSeq, 1);
    velt::put_u16le(r + keymap_rec::kCodes, 0x130);
    velt::put_u16le(r + keymap_rec::kKeys, 13);
    ASSERT_TRUE(fm_testing::write_rec(a, r, keymap_rec::kLen));
  }
  EXPECT_EXIT(velt::start_window_manager(), testing::ExitedWithCode(velt::kExitNoKeymap),
              "VELT Startup Failure: Can't find a keymap for this terminal/user");
}

}  // namespace start_wm_test
}  // namespace

// The statement editor's test kit: application ABC of the editor's fixture
// (dict/testing/se_fixture.h) with its STMT design file, statement groups
// written as END writes them, the calling process, SE_EDIT calls answered
// key by key by the headless terminal, and the screens they showed.
//
//   ASSERT_NO_FATAL_FAILURE(se_kit::start());
//   ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(9, 1)));
//   se_kit::call c(1, 500);
//   EXPECT_TRUE(c.edit({se_kit::key(kKeyEnd)}));
//
// A group is the comment lines "LINE 1", "LINE 2", ... of the input
// process TPROC at an event point. Use the void helpers under
// ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/base.h"
#include "editor/se.h"
#include "wm/wm_headless.h"

struct PCB;
struct STRM;
struct fms_fn;
struct arb;

namespace se_kit {

using answer = wm_testing::headless::answer;

// The root, ABC and its STMT file (and the work field SE TEXT30 of 30
// characters), the editor started, the window manager
// on the headless terminal of rows x cols (the first start's size holds for
// the program unless given again). System errors are noted and answered
// "continue".
void start(i32 rows = 24, i32 cols = 80);
inline std::vector<std::string> sys_errors;
wm_testing::headless &screen();

// The comment lines "LINE 1" to "LINE n" of TPROC at event point ep.
std::vector<sc_testing::stmt> group(u32 n, u8 ep);
// The lines stored by se_save_group as the group of their first (none:
// the group of event point ep emptied).
void write(const std::vector<sc_testing::stmt> &lines);
// Every record of ABC's STMT file, '|' after each.
std::string stored();

// A key at the cursor position (row, col); a key with typed text.
answer key(u16 k, i32 row = 2, i32 col = 1);

// The calling process of SE_EDIT: its two surfaces, its DEFAULT MODE.
struct caller {
  caller();
  ~caller();
  PCB *pcb;
  u8 *default_mode;
};

// One SE_EDIT call on the group of TPROC at event point ep.
struct call {
  explicit call(u8 ep, u32 start_seq = 0);
  // The call with the keys scripted, the last of them ending the run: its
  // result. A key read past the script is CANCEL and fails the test.
  bool edit(std::vector<answer> keys);
  se_request *req;
  caller from;
};

// DRLEPASS of the application as a process of the design application
// opens it, by its name: record 1 read with hold into *seen, then
// rewritten as answer leaves it. False when it does not open, read or take
// the answer.
bool pass_exchange(const char *app, se_request *seen, const std::function<void(se_request *)> &answer);

// The rows of the statement window (2 to rows + 1) that show a range mark
// (attribute 0x40 in any cell) on the terminal now.
std::vector<i32> marked_rows(i32 rows = 18);

// Row r (1-based) of a screen, trailing blanks removed.
std::string row(const std::vector<std::string> &screen, i32 r);
// The screen equals the one kept as editor/testing/screens/<name>.txt
// (written there instead while VELT_KEEP_SCREENS is set).
void expect_screen(const std::string &name, const std::vector<std::string> &screen);

// While it lives, the open file's stream refuses its nth delete or its nth
// write (0 none) with status 22, the disk full.
class failing_change {
 public:
  failing_change(arb *a, u32 del_at, u32 write_at);
  ~failing_change();
  failing_change(const failing_change &) = delete;
  failing_change &operator=(const failing_change &) = delete;

 private:
  STRM *const strm_;
  fms_fn *const real_;
  fms_fn *const table_;  // in the file manager's pool
};

}  // namespace se_kit

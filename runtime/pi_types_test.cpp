// The process types' routines as the invocation calls them, and the merge
// of an end status with event point 6's.
#include "runtime/pi_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/mark.h"
#include "core/mm.h"
#include "runtime/pi_exec.h"
#include "runtime/testing/rt_testing_exec.h"

namespace {
namespace pi_types_test {

using namespace velt;

// The system errors reported, by their text, each answered CANCEL (or
// continue).
std::string g_errors;
bool g_cancel = true;
bool note_error(const char *, u32) {
  g_errors += std::string(ut_dbg) + ";";
  return g_cancel;
}

PCB *process(u8 type, u8 auto_mode) {
  auto *p = static_cast<PCB *>(MM_ALLOC(mm_generic_pool(), sizeof(PCB)));
  std::memset(static_cast<void *>(p), 0, sizeof(PCB));
  p->inv.type = type;
  p->inv.auto_mode = auto_mode;
  ut_cpy_fill(p->inv.name, "P", 30);
  return p;
}

class PiTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    g_errors.clear();
    g_cancel = true;
    rt_testing::type_log().clear();
    sys_err_box_cancel_point = note_error;
    for (pi_type_fns &f : pi_types) f = pi_type_fns{};
  }
  void TearDown() override { sys_err_box_cancel_point = nullptr; }
};

TEST_F(PiTypes, MainRoutineByTypeAndAutoMode) {
  struct row {
    const char *what;
    u8 type, auto_mode;
    bool recorded, with_auto;
    u32 end;
    const char *log, *errors;
  } rows[] = {
      {"input, interactive", 2, 0, true, true, 1, "main 2", ""},
      {"input, automatic run", 2, 1, true, true, 1, "auto 2", ""},
      {"input, automatic delete", 2, 2, true, true, 1, "auto 2", ""},
      {"output, automatic", 3, 1, true, true, 1, "auto 3", ""},
      {"query, automatic", 5, 1, true, true, 1, "auto 5", ""},
      {"action has no automatic routine", 4, 1, true, true, 1, "main 4", ""},
      {"inquiry", 9, 0, true, true, 1, "main 9", ""},
      {"subroutine: none, END", 6, 0, true, true, 2, "", ""},
      {"menu unset", 1, 0, false, true, 4, "", "invoc_proc() - bad proc type;"},
      {"automatic input without its routine", 2, 1, true, false, 4, "", "invoc_proc() - bad proc type;"},
      {"type 11", 11, 0, false, true, 4, "", "invoc_proc() - bad proc type;"},
      {"type 0", 0, 0, false, true, 4, "", "invoc_proc() - bad proc type;"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    if (r.recorded) rt_testing::record_type(r.type, 1, 0, r.with_auto);
    PCB *p = process(r.type, r.auto_mode);
    EXPECT_EQ(MARK(kMarkNested, pi_type_main, p, ut_cleanup), r.end);
    EXPECT_EQ(rt_testing::type_log(), r.log);
    EXPECT_EQ(g_errors, r.errors);
  }
}

TEST_F(PiTypes, MainRoutineEndsWithItsOwnStatus) {
  for (u32 end : {2u, 3u, 5u, 19u, 37u, 300540u}) {
    rt_testing::record_type(2, end);
    EXPECT_EQ(MARK(kMarkNested, pi_type_main, process(2, 0), ut_cleanup), end);
  }
}

TEST_F(PiTypes, SetUpCleanUpAndStatusLine) {
  PCB *menu = process(1, 0);
  // Unset: nothing happens and nothing is reported.
  void *work = nullptr;
  pi_type_setup(menu, &work);
  EXPECT_EQ(pi_type_cleanup(menu, work), 0u);
  pi_type_upd_stat(menu);
  EXPECT_EQ(g_errors, "");
  // Set: the work value of the set-up reaches the clean-up.
  rt_testing::record_type(1, 1, 37);
  pi_type_setup(menu, &work);
  EXPECT_EQ(work, menu);
  EXPECT_EQ(pi_type_cleanup(menu, work), 37u);
  pi_type_upd_stat(menu);
  EXPECT_EQ(rt_testing::type_log(), "setup 1 P cleanup 1 stat 1");
  // A type outside 1 to 10: the system error (continued), the routine
  // skipped.
  g_cancel = false;
  PCB *odd = process(12, 0);
  pi_type_setup(odd, &work);
  EXPECT_EQ(pi_type_cleanup(odd, work), 0u);
  pi_type_upd_stat(odd);
  EXPECT_EQ(g_errors, "invoc_proc() - bad proc. type;invoc_proc() - bad proc. type;invoc_proc() - bad proc. type;");
}

TEST(PiMerge, EventPointSixOverTheStatus) {
  struct row {
    u32 status, ep6, want;
  } rows[] = {
      {3, 2, 3},     // EXIT, then END in event point 6
      {2, 3, 3},     // END, then EXIT
      {2, 1, 2},     // event point 6 ends normally
      {2, 2, 2},     //
      {4, 37, 37},   // a fault in event point 6
      {37, 4, 37},   //
      {3, 4, 4},     // 4 over 3
      {24, 3, 3},    // 3 over 24
      {25, 24, 24},  // 24 over 25
      {19, 25, 25},  //
      {5, 1, 5},     // PREVIOUS ACTIVITY stays
      {5, 2, 5},     //
      {19, 300540, 19},
  };
  for (const row &r : rows) EXPECT_EQ(pi_merge_end(r.status, r.ep6), r.want) << r.status << " " << r.ep6;
}

}  // namespace pi_types_test
}  // namespace

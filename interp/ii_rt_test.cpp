// The runtime services' start-up and the run-time error display: the ERROR
// file's record 1, the display invocation, the message window while the
// input process type has no main routine, and the display that does not
// nest.
#include "interp/ii_rt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/testing/la_testing.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "process/pc_err.h"
#include "runtime/pi_invoc.h"
#include "wm/wm.h"
#include "wm/wm_keys.h"

namespace {
namespace ii_rt_test {

using namespace velt;

// What the display process was run with, and how it ends.
struct run {
  // Kept by value, because run_display's invoc is a local that ends with the call. The surface
  // pointers in this copy outlive their surfaces, so tests may compare them but not follow them.
  invoc inv;
  std::string rec1;  // record 1 of the ERROR file when it ran
};
std::vector<run> g_runs;
// The end status the next run reports. Of all values only 37 makes run_display unwind instead of
// returning.
u32 g_end = 1;
// Called from inside the display run, while rt_err's g_showing flag is still set. As a plain
// function pointer it takes only lambdas without captures.
void (*g_during)() = nullptr;

// Record 1 and the number of records of the ERROR file.
std::string record1(u32 *count = nullptr) {
  arb *a = err_dspl_arb;
  u32 n = 0;
  // Looks past record 1, so that a stray record 2 or 3 would raise the count; anything above 3
  // goes unseen.
  for (u32 rrn = 1; rrn <= 3; ++rrn)
    if (MADDR(a, rrn) != nullptr) ++n;
  if (count != nullptr) *count = n;
  const u8 *r = MADDR(a, 1);
  // The whole record is copied, so a later rewrite does not alter what a test kept. A missing
  // record 1 gives an empty string, which cannot equal a full record.
  return r != nullptr ? std::string(reinterpret_cast<const char *>(r), kErrRecLen) : std::string();
}

// Takes the place of the process runner. The file is read before g_during runs, so rec1 is what
// the display found at its start, and the status is set last for run_display to read on return.
void recording_exec(invoc *inv) {
  g_runs.push_back({*inv, record1()});
  if (g_during != nullptr) g_during();
  inv->end_status = g_end;
}

// Counts by walking the window manager's list. Tests compare the number before and after a call to
// see that no surface is left behind.
u32 surfaces() {
  u32 n = 0;
  for (auto *s = static_cast<srf *>(wm_x.srfs.first.get()); s != nullptr; s = static_cast<srf *>(s->link.next.get()))
    ++n;
  return n;
}

// A file-error record: the two texts and the process fields.
std::string error_rec(const std::string &t1, const std::string &t2) {
  // Every replace below swaps equal lengths, so the record stays kErrRecLen long. A first text
  // above 608 characters would run into the second one.
  std::string r(kErrRecLen, ' ');
  r.replace(kErrRecFileAp, 3, "---");
  r.replace(kErrRecFile, 8, "CUSTOMER");
  r.replace(kErrRecAp, 3, "ORD");
  r.replace(kErrRecName, 13, "ORDER ENTRY  ");
  // The process type is a raw byte, not the digit '2'.
  r[kErrRecKind] = 2;
  r.replace(kErrRecText, t1.size(), t1);
  r.replace(kErrRecText2, t2.size(), t2);
  return r;
}
// Borrows the string's bytes, so the string must outlive the call. For rt_err it must also hold
// the full kErrRecLen, which is copied without a length check.
const u8 *bytes(const std::string &s) { return reinterpret_cast<const u8 *>(s.data()); }

class RtErr : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before anything below overwrites the points. The values must stand in the order of the
    // members of saved.
    saved = {rt_err_point, pi_open_fi_point, pi_find_rec_point, pi_set_sys_point, pi_set_mode_point, pi_invoc_point};
    ASSERT_NO_FATAL_FAILURE(la_testing::built_root(true));
    com->trm_rows = 24;
    com->trm_cols = 80;
    ASSERT_TRUE(wm_state_init());
    wm_scope_register();
    // run_display starts from a copy of pi_invoc, so the template has to be filled before the
    // first error is shown.
    pi_fill_invoc();
    pi_invoc_point = reinterpret_cast<const u8 *>(&pi_invoc);
    rt_init();
    // These globals outlive a single test, so each test starts by clearing what the last one left.
    g_runs.clear();
    g_end = 1;
    g_during = nullptr;
  }
  void TearDown() override {
    // With these two null again, rt_err falls back to the message window unless a later test calls
    // with_display.
    pi_exec_point = nullptr;
    pi_type_has_main_point = nullptr;
    sys_err_box_cancel_point = nullptr;
    // The points the start-up filled, as the test found them.
    rt_err_point = saved.err;
    pi_open_fi_point = saved.open_fi;
    pi_find_rec_point = saved.find_rec;
    pi_set_sys_point = saved.set_sys;
    pi_set_mode_point = saved.set_mode;
    pi_invoc_point = saved.invoc;
  }
  struct {
    decltype(rt_err_point) err;
    decltype(pi_open_fi_point) open_fi;
    decltype(pi_find_rec_point) find_rec;
    decltype(pi_set_sys_point) set_sys;
    decltype(pi_set_mode_point) set_mode;
    decltype(pi_invoc_point) invoc;
  } saved{};
  // Both points are needed before rt_err runs the display process. Only type 2 is said to have a
  // main routine, so asking about another type would lead to the message window and leave g_runs
  // empty.
  static void with_display() {
    pi_exec_point = recording_exec;
    pi_type_has_main_point = [](u8 type) { return type == 2; };
  }
};

TEST_F(RtErr, StartUpMakesOneOfEachAndFillsThePoints) {
  arb *errs = err_dspl_arb, *cmpl = cmpl_err_arb;
  invoc *show = cmpl_err_invoc;
  // Checked before the second rt_init, since two null pointers would also compare equal below.
  ASSERT_NE(errs, nullptr);
  ASSERT_NE(cmpl, nullptr);
  ASSERT_NE(show, nullptr);
  rt_init();
  EXPECT_EQ(err_dspl_arb, errs);
  EXPECT_EQ(cmpl_err_arb, cmpl);
  EXPECT_EQ(cmpl_err_invoc, show);
  EXPECT_NE(rt_err_point, nullptr);
  EXPECT_NE(pi_open_fi_point, nullptr);
  EXPECT_NE(pi_find_rec_point, nullptr);
  EXPECT_NE(pi_set_sys_point, nullptr);
  EXPECT_NE(pi_set_mode_point, nullptr);
  // The template's bytes, with the display's identity.
  EXPECT_EQ(std::string(show->ap, 3) + std::string(show->ver, 2) + std::string(show->name, 30),
            "0LA00EM BUILD ERRORS               ");
  EXPECT_EQ(show->type, 2);
  EXPECT_EQ(show->kind, 2);
  EXPECT_EQ(show->key_no, pi_invoc.key_no);
  // A failed compile's display runs that very invocation.
  static invoc *ran = nullptr;
  // The lambda must convert to a function pointer and so cannot capture; that is why ran is
  // static.
  pi_exec_point = [](invoc *inv) { ran = inv; };
  pc_show_cmpl_err();
  EXPECT_EQ(ran, show);
}

TEST_F(RtErr, WithoutTheInputTypesMainTheTextsAreShownInTheMessageWindow) {
  const std::string rec = error_rec("The file cannot be opened or created for the process", "record not found");
  // Covers two of the reasons rt_err has for using the window: first no process runner at all,
  // then a runner but no main-routine check.
  for (bool exec_set : {false, true}) {
    SCOPED_TRACE(exec_set);
    if (exec_set) pi_exec_point = recording_exec;
    testing::internal::CaptureStderr();
    const u16 key = rt_err(nullptr, bytes(rec));
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(key, kKeyEnter);
    // The text has 52 characters and fits one row of 76, so it is found unbroken.
    EXPECT_NE(out.find("The file cannot be opened or created for the process"), std::string::npos) << out;
    EXPECT_NE(out.find("record not found"), std::string::npos) << out;
    EXPECT_TRUE(g_runs.empty());
    // The record reaches the file even when no display process runs.
    EXPECT_EQ(record1(), rec);
  }
  // Through the interpreter's point: a short record is blank-filled.
  std::string free_text(kErrRecText, ' ');
  // The type byte is the last one before the first text: 49 blanks, with offset 48 set to 0xFF,
  // then 28 characters of text make 77 bytes, which the point pads to 1265.
  free_text[kErrRecKind] = '\xFF';
  free_text += "free text of the interpreter";
  testing::internal::CaptureStderr();
  EXPECT_EQ(rt_err_point(nullptr, bytes(free_text), static_cast<u32>(free_text.size())), kKeyEnter);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("free text of the interpreter"), std::string::npos);
  free_text.resize(kErrRecLen, ' ');
  EXPECT_EQ(record1(), free_text);
}

TEST_F(RtErr, TheDisplayRunsOverRecord1WhichEveryErrorRewrites) {
  with_display();
  // Serves only as an address: rt_err hands it on as the parent, and the recorded invocation is
  // compared with it.
  PCB *parent = static_cast<PCB *>(fm_zalloc(sizeof(PCB)));
  const std::string first = error_rec("first", ""), second = error_rec("second", "sub-status");
  const u32 before = surfaces();
  EXPECT_EQ(rt_err(parent, bytes(first)), 0);
  EXPECT_EQ(surfaces(), before) << "both surfaces go";
  EXPECT_EQ(rt_err(parent, bytes(second)), 0);
  EXPECT_EQ(surfaces(), before);
  ASSERT_EQ(g_runs.size(), 2u);
  EXPECT_EQ(g_runs[0].rec1, first);
  EXPECT_EQ(g_runs[1].rec1, second);
  u32 count = 0;
  EXPECT_EQ(record1(&count), second);
  // Still one record after two errors, so the second replaced the first instead of adding to it.
  EXPECT_EQ(count, 1u);
  for (const run &r : g_runs) {
    const invoc &inv = r.inv;
    EXPECT_EQ(std::string(inv.ap, 3) + std::string(inv.ver, 2) + std::string(inv.name, 30),
              "0LA00ERROR MESSAGE                 ");
    EXPECT_EQ(inv.type, 2);
    EXPECT_EQ(inv.kind, 2);
    EXPECT_EQ(inv.parent.get(), parent);
    EXPECT_EQ(inv.key_no, pi_invoc.key_no);
    ASSERT_NE(inv.surface1.get(), nullptr);
    ASSERT_NE(inv.surface2.get(), nullptr);
    EXPECT_NE(inv.surface1.get(), inv.surface2.get());
  }
}

// Any status but 37 lets rt_err return, and MARK then yields 1. With 37 run_display unwinds before
// it reaches its own wm_destroy_srf calls, so the surfaces depend on the end of the marked scope.
TEST_F(RtErr, EndStatus37UnwindsTheCallerAndOthersReturn) {
  with_display();
  const std::string rec = error_rec("fatal", "");
  static const struct {
    u32 end;
    u32 unwound;  // the caller's scope
  } cases[] = {{37, 37}, {4, 1}, {3, 1}, {2, 1}, {24, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.end);
    g_end = c.end;
    // Static because the function given to MARK is a plain pointer and cannot capture the record.
    static std::string r;
    r = rec;
    const u32 before = surfaces();
    const u32 got = MARK(
        kMarkSubprocess, +[](void *) { rt_err(nullptr, bytes(r)); }, nullptr, ut_cleanup);
    EXPECT_EQ(got, c.unwound);
    // The unwound scope's level took its surfaces with it.
    EXPECT_EQ(surfaces(), before);
  }
}

TEST_F(RtErr, ADisplayThatFailsAgainShowsASystemErrorAndDoesNotNest) {
  with_display();
  static std::string said;
  sys_err_box_cancel_point = [](const char *, u32) {
    // Copies the system error's text out of ut_dbg, as the nested call shows it this way and not
    // through the file.
    said = ut_dbg;
    return false;
  };
  // Raises a second error from within the first one's display, the one moment at which rt_err must
  // not start another run.
  g_during = [] {
    const std::string again = error_rec("ERROR MESSAGE cannot start", "");
    EXPECT_EQ(rt_err(nullptr, bytes(again)), 0);
  };
  const std::string rec = error_rec("the first error", "");
  rt_err(nullptr, bytes(rec));
  EXPECT_EQ(g_runs.size(), 1u);
  EXPECT_NE(said.find("ERROR MESSAGE cannot start"), std::string::npos) << said;
  EXPECT_EQ(record1(), rec) << "the nested call writes nothing";
  // Once the display has ended, the next error runs it again.
  g_during = nullptr;
  // Works only if the flag was cleared when the first display ended; otherwise this call too would
  // end as a system error.
  rt_err(nullptr, bytes(rec));
  EXPECT_EQ(g_runs.size(), 2u);
}

}  // namespace ii_rt_test
}  // namespace

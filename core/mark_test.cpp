/*
 * Runs small functions under MARK that return, unwind or fault, and checks what is left
 * afterwards: the end status, the scopes in com and the number of live memory blocks. Further
 * tests hook the release steps and the system-error routine to see their order and their answers.
 * com, ut_dbg and the hooks are shared by the whole process, so a test that sets a hook clears it
 * before it ends.
 */
#include "core/mark.h"

#include <gtest/gtest.h>

#include <string>

#include "core/com.h"
#include "core/mm.h"

namespace {

u32 live_blocks() {
  u32 total = 0, count = 0;
  mm_alloc_info(&total, &count, "0");
  return count;
}

struct Scopes {
  u32 proc, mark, level;
  static Scopes now() { return {com->proc_scope, com->mark_scope, com->level}; }
  bool operator==(const Scopes &) const = default;
};

// Takes a pool at the running level, so the level's release must free it.
void alloc_at_level() {
  MM_ALLOC(mm_create_pool(" LEVEL     ", com->level), 32);
  MM_ALLOC(mm_create_pool(nullptr, com->level), 32);
}

void returns_normally(void *) { alloc_at_level(); }
void unwinds_24(void *) {
  alloc_at_level();
  velt::unwind_to_frame(24);
}
// With the sanitizer off and the target volatile, the store reaches the processor and raises the
// signal that the handler turns into an unwind.
__attribute__((no_sanitize("undefined"))) void writes_through_null(void *) {
  alloc_at_level();
  *static_cast<volatile int *>(nullptr) = 1;
}
__attribute__((no_sanitize("undefined"))) void divides_by_zero(void *arg) {
  alloc_at_level();
  // Read through a volatile, so that the compiler cannot work out the division beforehand.
  volatile int zero = *static_cast<int *>(arg);
  volatile int x = 10 / zero;
  (void)x;
}

}  // namespace

// The second null write matters: the handler leaves by a throw and never returns, so a signal left
// blocked would make the next fault end the program. SA_NODEFER in install_fault_handlers prevents
// that.
TEST(Mark, EndStatusAndReleaseOfTheLevel) {
  int zero = 0;
  struct {
    const char *what;
    mark_fn fn;
    u32 status;
  } cases[] = {
      {"normal return", returns_normally, 1},
      {"unwind", unwinds_24, 24},
      {"null write", writes_through_null, 37},
      {"second fault", writes_through_null, 37},
      {"integer division by zero", divides_by_zero, 37},
  };
  for (const auto &c : cases) {
    u32 blocks = live_blocks();
    Scopes before = Scopes::now();
    EXPECT_EQ(MARK(kMarkFamily, c.fn, &zero, ut_cleanup), c.status) << c.what;
    EXPECT_EQ(com->mark_status, c.status) << c.what;
    EXPECT_EQ(live_blocks(), blocks) << c.what;
    EXPECT_TRUE(Scopes::now() == before) << c.what;
  }
}

// With level 1 outside, l is 2. A family then sees 2/2/2, a subprocess keeps the outer process
// scope, a nested frame keeps both scopes, and a file event takes the 9 from subproc_scope as its
// process scope.
TEST(Mark, KindsSetAndRestoreTheScopes) {
  static Scopes seen;
  auto record = [](void *) { seen = Scopes::now(); };
  com->subproc_scope = 9;
  const Scopes top = Scopes::now();
  const u32 l = top.level + 1;
  struct {
    int kind;
    Scopes inside;
  } cases[] = {
      {kMarkFamily, {l, l, l}},
      {kMarkSubprocess, {top.proc, l, l}},
      {kMarkNested, {top.proc, top.mark, l}},
      {kMarkFileEvent, {9, top.mark, l}},
  };
  for (const auto &c : cases) {
    MARK(c.kind, +record, nullptr, ut_cleanup);
    EXPECT_TRUE(seen == c.inside) << "kind " << c.kind << ": " << seen.proc << "/" << seen.mark << "/" << seen.level;
    EXPECT_TRUE(Scopes::now() == top) << "kind " << c.kind;
  }
  // A nested scope inside a family keeps the family's process scope.
  static Scopes inner;
  auto nested = [](void *) {
    MARK(
        kMarkNested, +[](void *) { inner = Scopes::now(); }, nullptr, ut_cleanup);
  };
  MARK(kMarkFamily, +nested, nullptr, ut_cleanup);
  EXPECT_EQ(inner.proc, l);
  EXPECT_EQ(inner.level, l + 1);
}

TEST(Mark, CleanUpRunsWithTheLevelAfterAnUnwind) {
  static u32 cleaned = 0;
  u32 expect = com->level + 1;
  // MARK sets com->level back before the clean-up and passes it the frame's own level.
  EXPECT_EQ(MARK(kMarkNested, unwinds_24, nullptr, [](u32 level) { cleaned = level; }), 24u);
  EXPECT_EQ(cleaned, expect);
}

TEST(Mark, UnwindRunsDestructorsOfTheFramesInBetweenAndSkipsTheirCode) {
  static int destroyed = 0;
  static bool after_call = false;
  struct Owner {
    ~Owner() { ++destroyed; }
  };
  struct Deep {
    static void three() {
      Owner o;
      velt::unwind_to_frame(7);
    }
    static void two() {
      Owner o;
      three();
      after_call = true;
    }
  };
  EXPECT_EQ(MARK(
                kMarkNested, +[](void *) { Deep::two(); }, nullptr, ut_cleanup),
            7u);
  // One Owner in three and one in two: the unwind is a C++ throw, so both are destroyed.
  EXPECT_EQ(destroyed, 2);
  EXPECT_FALSE(after_call);
}

TEST(Mark, RefusesToRunPastTheFrameTable) {
  static u32 deepest = 0;
  static u32 refused = 0;
  struct Recurse {
    static void run(void *) {
      deepest = com->level;
      // The runs go from level 2 to 255, where level + 1 is 256 and MARK refuses without calling
      // the function. That innermost call alone returns 37; the run around it returns normally, so
      // the outer calls give 1.
      u32 s = MARK(kMarkNested, run, nullptr, ut_cleanup);
      if (s != kEndNormal && refused == 0) refused = s;
    }
  };
  // The report is answered continue: the refused MARK ends with 37 (with
  // nobody to answer, the report would cancel the deepest frame instead).
  velt::sys_err_box_cancel_point = [](const char *, u32) { return false; };
  testing::internal::CaptureStderr();
  MARK(kMarkNested, Recurse::run, nullptr, ut_cleanup);
  std::string err = testing::internal::GetCapturedStderr();
  velt::sys_err_box_cancel_point = nullptr;
  EXPECT_EQ(deepest, kMarkFrames - 1);
  EXPECT_EQ(refused, kEndFatal);
  EXPECT_EQ(err, "MARK - MARK() - scope level 256 exceeds the frame table\n");
  EXPECT_EQ(com->level, 1u);
}

TEST(Mark, ResetListRestoresTheEarliestSavedBytes) {
  static int value = 1;
  auto fn = [](void *) {
    ut_add_reset(com->level, &value, &value, sizeof value);  // saves 1
    value = 2;
    ut_add_reset(com->level, &value, &value, sizeof value);  // saves 2
    value = 3;
  };
  u32 blocks = live_blocks();
  MARK(kMarkNested, +fn, nullptr, ut_cleanup);
  // Restoring newest first gives 2, then 1; in the order saved, the value would end at 2.
  EXPECT_EQ(value, 1);
  EXPECT_EQ(live_blocks(), blocks);  // entries and copies are freed
}

// A frame run by a release step (a close event, say) must not turn a
// cancelled function into a normal end.
TEST(Mark, ReleaseStepFramesDoNotReplaceTheStatus) {
  static bool closing = false;
  velt::fm_clr_scope_point = [](u32) {
    // Without this guard the inner frame's release would call the hook again without end.
    if (closing) return;  // the close event's own level has nothing to close
    closing = true;
    EXPECT_EQ(MARK(
                  kMarkSubprocess, +[](void *) {}, nullptr, ut_cleanup),
              kEndNormal);
    closing = false;
  };
  EXPECT_EQ(MARK(
                kMarkNested, +[](void *) { velt::unwind_to_frame(kEndCancel); }, nullptr, ut_cleanup),
            kEndCancel);
  // The inner frame left 1 here; MARK writes the outer status back once the release is done.
  EXPECT_EQ(com->mark_status, kEndCancel);
  EXPECT_EQ(MARK(kMarkNested, writes_through_null, nullptr, ut_cleanup), kEndFatal);
  velt::fm_clr_scope_point = nullptr;
}

TEST(Mark, AReleaseStepThatUnwindsGivesItsStatusAndTheLevelIsStillReleased) {
  static int calls = 0;
  velt::fm_clr_scope_point = [](u32) {
    // Just the first call unwinds. MARK repeats the whole release until a pass completes, so a
    // step that unwound every time would keep it looping.
    if (calls++ == 0) velt::unwind_to_frame(5);
  };
  u32 blocks = live_blocks();
  EXPECT_EQ(MARK(kMarkNested, returns_normally, nullptr, ut_cleanup), 5u);
  EXPECT_EQ(calls, 3);  // the failed pass, then both calls of the second pass
  EXPECT_EQ(live_blocks(), blocks);
  EXPECT_EQ(com->level, 1u);
  velt::fm_clr_scope_point = nullptr;
}

TEST(Mark, ReleaseStepsRunInOrder) {
  static std::string order;
  velt::wm_clr_scope_point = [](u32) { order += "w"; };
  velt::pb_clr_scope_point = [](u32) { order += "p"; };
  velt::fm_clr_scope_point = [](u32) { order += "f"; };
  MARK(
      kMarkNested, +[](void *) {}, nullptr, [](u32) { order += "c"; });
  // The first w, p, f come from ut_clr_scope and the second from MARK itself, so a step must
  // accept two calls for one level.
  EXPECT_EQ(order, "cwpfwpf");  // clean-up, the scope clean-up, then each step again
  velt::wm_clr_scope_point = nullptr;
  velt::pb_clr_scope_point = nullptr;
  velt::fm_clr_scope_point = nullptr;
}

// With no window up the text goes to standard error; nobody answers, so the
// report is answered CANCEL. A set box point answers instead.
TEST(SysErr, WithoutAWindowTheReportCancelsUnlessTheBoxPointAnswers) {
  ASSERT_NE(os_ready, 1);
  using answer = bool (*)(const char *, u32);
  static const struct {
    const char *name;
    answer box;
    u32 status;
    bool continued;
  } cases[] = {
      {"nobody answers", nullptr, kEndCancel, false},
      {"the box continues", [](const char *, u32) { return false; }, kEndNormal, true},
      {"the box cancels", [](const char *, u32) { return true; }, kEndCancel, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    static bool continued;
    continued = false;
    velt::sys_err_box_cancel_point = c.box;
    testing::internal::CaptureStderr();
    u32 s = MARK(
        kMarkNested,
        +[](void *) {
          // Inside a frame an unset box point means cancel: the unwind carries 3 and skips the
          // next line. The routine strips the newline of the message and adds its own, so the
          // output ends with just one.
          velt::sys_err("XY", 12, "xy_fn() - step %d failed\n", 3);
          continued = true;
        },
        nullptr, ut_cleanup);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "XY - xy_fn() - step 3 failed\n");
    velt::sys_err_box_cancel_point = nullptr;
    EXPECT_EQ(s, c.status);
    EXPECT_EQ(continued, c.continued);
  }
}

TEST(SysErr, WindowPathReportsOnceWhileBusy) {
  static int windows = 0, dumps = 0;
  velt::stack_dump_point = [](const char *, u32) { ++dumps; };
  // The nested call finds the busy flag set and returns before the dump, hence one dump and one
  // window. The answer must be 1: 0 cancels, and an unwind outside MARK ends the program.
  velt::sys_err_window_point = [](const char *, u32) {
    ++windows;
    velt::sys_err("XY", 2, "raised while the window is up");  // returns at once
    return 1;
  };
  os_ready = 1;
  velt::sys_err("XY", 1, "first");
  os_ready = -1;
  velt::stack_dump_point = nullptr;
  velt::sys_err_window_point = nullptr;
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(dumps, 1);
}

TEST(SysErr, TraceWritesOnlyWhenTheFlagIsSet) {
  // TRACE prints ut_dbg as it stands, so the text must be in place before the call.
  std::snprintf(ut_dbg, sizeof ut_dbg, "tracing");
  testing::internal::CaptureStderr();
  TRACE();
  com->trace = 1;
  TRACE();
  com->trace = 0;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "MACROS - tracing\n");
}

TEST(SysErr, InvocationRecordIsCopiedWhole) {
  u8 rec[144];
  // The values 1 to 144 fit a byte and none is zero, so a byte missed in a cleared record would
  // differ. The copy has a fixed size: a caller must hand over all 144 bytes.
  for (int i = 0; i < 144; ++i) rec[i] = static_cast<u8>(i + 1);
  os_err_set_invoc(rec);
  EXPECT_EQ(std::memcmp(os_invoc, rec, 144), 0);
  os_err_set_invoc(nullptr);
  EXPECT_EQ(os_invoc[0], 0);
}

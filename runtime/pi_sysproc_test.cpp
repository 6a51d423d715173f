// The runtime's own processes of 0LA started end to end on the installed
// root: the run-time error display "ERROR MESSAGE" over record 1 of the
// ERROR display file, reached from rt_err and from a file failure, and the
// compile-error list "EM BUILD ERRORS". The input type's routines record
// what they saw; the window manager runs on the headless terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/ii_rt.h"
#include "interp/testing/ii_testing.h"
#include "process/pc_err.h"
#include "process/testing/pc_procs.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/testing/rt_root.h"
#include "runtime/testing/rt_testing_exec.h"
#include "wm/wm.h"
#include "wm/wm_headless.h"
#include "wm/wm_testing.h"

namespace {
namespace pi_sysproc_test {

using namespace velt;

std::vector<std::string> g_sys_errs;
// The invocation the input type's set-up saw (its PCB is freed once the
// family goes).
invoc g_seen{};
void (*g_setup)(PCB *, void **) = nullptr;
// Record 1 of the primary file as the main routine finds it ("no
// primary file", "no record 1").
std::string g_primary;
void (*g_main)(PCB *) = nullptr;

std::string text(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

u32 surfaces() {
  u32 n = 0;
  for (auto *s = static_cast<srf *>(wm_x.srfs.first.get()); s != nullptr; s = static_cast<srf *>(s->link.next.get()))
    ++n;
  return n;
}

// Record 1 of the ERROR display file as it stands.
std::string record1() {
  const u8 *r = MADDR(err_dspl_arb, 1);
  return r != nullptr ? text(r, kErrRecLen) : std::string();
}

// Writes a 0LA input process whose primary file is file of application
// ap into the root's PROCESS design file, then runs it under a scope frame
// of its own (kind 2, the parent given): its end status; the frame must
// not be unwound.
u32 run_own_process(const char *name, const char *ap, const char *file, PCB *parent) {
  EXPECT_NO_FATAL_FAILURE(pc_procs::put("PROCESS", {pc_procs::proc(2, name, pc_procs::pcf(ap, file))}, "0LA", "00"));
  static invoc v;
  v = pi_invoc;
  std::memcpy(v.ap, "0LA", 3);
  std::memcpy(v.ver, "00", 2);
  v.type = 2;
  ut_cpy_fill(v.name, name, sizeof v.name);
  v.kind = 2;
  v.parent = parent;
  const u32 got = MARK(
      kMarkNested, +[](void *) { pi_exec(&v); }, nullptr, ut_cleanup);
  EXPECT_EQ(got, kEndNormal);
  return v.end_status;
}

class SysProc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::start_run_on_installed_root());
    wm_testing::screen_settings();
    term.install();
    u32 status = 0;
    ASSERT_EQ(wm_init(&status), 1) << status;
    rt_init();
    g_sys_errs.clear();
    sys_err_box_cancel_point = [](const char *, u32) {
      g_sys_errs.emplace_back(ut_dbg);
      return false;
    };
    rt_testing::type_log().clear();
    rt_testing::record_type(2);
    g_setup = pi_types[2].setup;
    pi_types[2].setup = [](PCB *pcb, void **work) {
      g_seen = pcb->inv;
      g_setup(pcb, work);
    };
    g_primary.clear();
    g_main = pi_types[2].exec;
    pi_types[2].exec = [](PCB *pcb) {
      auto *fi = static_cast<fi_blk *>(pcb->pcf_blk.get());
      arb *a = fi != nullptr ? fi->fi_arb.get() : nullptr;
      // Only the error display's file has records of an error record's
      // length, by record number.
      const bool display = std::memcmp(pcb->inv.name, "ERROR MESSAGE ", 14) == 0;
      const u8 *r = a != nullptr && display ? MADDR(a, 1) : nullptr;
      g_primary = a == nullptr ? "no primary file" : r == nullptr ? "no record 1" : text(r, kErrRecLen);
      g_main(pcb);
    };
  }
  void TearDown() override {
    sys_err_box_cancel_point = nullptr;
    wm_testing::headless::uninstall();
  }

  // An error record as a file failure makes it: class 2, texts given.
  static std::string error_rec(const char *first, const char *second) {
    std::string r(kErrRecLen, ' ');
    r[kErrRecClass] = '2';
    r.replace(kErrRecFileAp, 3, "0SA");
    r.replace(kErrRecFile, 8, "HOOK    ");
    r.replace(kErrRecAp, 3, "0LA");
    r.replace(kErrRecName, 30, "VELT MENU                     ");
    r[48] = 1;
    r.replace(kErrRecText, std::strlen(first), first);
    r.replace(kErrRecText2, std::strlen(second), second);
    return r;
  }

  wm_testing::headless term;
};

// rt_err starts ERROR MESSAGE of 0LA as a new family under the parent,
// on two surfaces of its own, over the record it wrote as record 1; a
// second error rewrites that record and starts the display again.
TEST_F(SysProc, ErrorMessageStartsOverRecord1) {
  PCB *parent = rt_testing::hand_pcb("0LA", "VELT MENU", 1, 2, rt_testing::hand_module());
  const u32 before = surfaces();
  for (const char *t : {"the first error", "the second error"}) {
    SCOPED_TRACE(t);
    rt_testing::type_log().clear();
    const std::string rec = error_rec(t, "sub-status");
    EXPECT_EQ(rt_err(parent, reinterpret_cast<const u8 *>(rec.data())), 0);
    EXPECT_EQ(rt_testing::type_log(), "setup 2 ERROR MESSAGE main 2 cleanup 2");
    EXPECT_EQ(text(g_seen.ap, 3) + text(g_seen.ver, 2) + text(g_seen.name, 30), "0LA00ERROR MESSAGE                 ");
    EXPECT_EQ(g_seen.type, 2);
    EXPECT_EQ(g_seen.kind, 2);
    EXPECT_EQ(g_seen.parent.get(), parent);
    ASSERT_NE(g_seen.surface1.get(), nullptr);
    EXPECT_NE(g_seen.surface1.get(), g_seen.surface2.get());
    EXPECT_NE(rt_testing::script(2).setup_family, parent->family);
    EXPECT_EQ(record1(), rec);
    EXPECT_EQ(g_primary, rec) << "the display reads record 1 of its primary file";
    EXPECT_EQ(surfaces(), before) << "both surfaces go";
  }
  EXPECT_TRUE(g_sys_errs.empty()) << g_sys_errs.front();
}

// How ERROR MESSAGE ends decides what rt_err's caller sees: 37 unwinds
// the caller's scope with 37, any other end returns to it; the surfaces go
// either way (with the unwound scope's level, or destroyed).
TEST_F(SysProc, ErrorMessageEnding37UnwindsItsCaller) {
  static const struct { u32 main_end, caller; } cases[] = {{37, 37}, {4, kEndNormal}, {3, kEndNormal}};
  static std::string rec;
  rec = error_rec("fatal", "");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.main_end);
    rt_testing::script(2).main_end = c.main_end;
    const u32 before = surfaces();
    const u32 got = MARK(
        kMarkSubprocess, +[](void *) { rt_err(nullptr, reinterpret_cast<const u8 *>(rec.data())); }, nullptr,
        ut_cleanup);
    EXPECT_EQ(got, c.caller);
    EXPECT_EQ(surfaces(), before);
  }
}

// A process whose primary file is missing at its start: ERROR MESSAGE
// shows the file failure over record 1 (the file, the process, the open
// failure's text) under the failing process's parent, and the process
// ends with 4.
TEST_F(SysProc, AMissingFileAtTheStartShowsErrorMessage) {
  ASSERT_TRUE(std::filesystem::remove(rt_testing::root_file("0SA/Data/HOOK.dat")));
  PCB *parent = rt_testing::hand_pcb("0LA", "VELT MENU", 1, 2, rt_testing::hand_module());
  EXPECT_EQ(run_own_process("HOOK LIST", "0SA", "HOOK", parent), kEndAbort);
  EXPECT_EQ(rt_testing::type_log(), "setup 2 ERROR MESSAGE main 2 cleanup 2");
  EXPECT_EQ(g_seen.parent.get(), parent) << "the failing process's parent";
  const std::string r = record1();
  ASSERT_EQ(r.size(), kErrRecLen);
  EXPECT_EQ(r.substr(kErrRecFileAp, 14), "0SAHOOK       ");
  EXPECT_EQ(r.substr(kErrRecAp, 33), "0LAHOOK LIST                     ");
  EXPECT_EQ(r[48], 2);
  EXPECT_NE(r.substr(kErrRecText, 608), std::string(608, ' '));
  EXPECT_EQ(g_primary, r);
  EXPECT_TRUE(g_sys_errs.empty()) << g_sys_errs.front();
}

// The compile-error list starts EM BUILD ERRORS of 0LA without a parent,
// on two new surfaces of the caller's scope level.
TEST_F(SysProc, EmBuildErrorsStartsThroughTheListsDisplay) {
  pc_show_cmpl_err();
  EXPECT_EQ(rt_testing::type_log(), "setup 2 EM BUILD ERRORS main 2 cleanup 2");
  EXPECT_EQ(text(g_seen.ap, 3) + text(g_seen.ver, 2), "0LA00");
  EXPECT_EQ(g_seen.parent.get(), nullptr);
  EXPECT_EQ(cmpl_err_invoc->end_status, kEndNormal);
  EXPECT_NE(g_primary, "no primary file") << "the list's file is its primary file";
  ASSERT_NE(g_seen.surface1.get(), nullptr);
  EXPECT_NE(g_seen.surface1.get(), g_seen.surface2.get());
  EXPECT_TRUE(g_sys_errs.empty()) << g_sys_errs.front();
}

// A process of the runtime application that does not compile shows its
// errors through EM BUILD ERRORS, then ends as a module that does not
// load.
TEST_F(SysProc, AFailedCompileShowsEmBuildErrors) {
  EXPECT_EQ(run_own_process("BROKEN LIST", "0LA", "NOSUCH", nullptr), kEndAbort);
  EXPECT_EQ(rt_testing::type_log(), "setup 2 EM BUILD ERRORS main 2 cleanup 2");
  EXPECT_EQ(g_seen.parent.get(), nullptr);
  EXPECT_NE(g_primary, "no primary file");
  // The list holds the compile's first error.
  arb *list = cmpl_err_arb;
  list->key_num = 0;
  list->key_end = nullptr;
  list->options = kAoFirst;
  ASSERT_TRUE(fm_start(list));
  const u8 *first = fm_rdnxt_fast(list, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(text(first, 36), std::string("0LA00\x02") + "BROKEN LIST                   ");
  EXPECT_TRUE(g_sys_errs.empty()) << g_sys_errs.front();
}

// The interpreter kit's record images give a new process what an
// installed system's give it: no selected database (blank), so its start
// looks none up.
TEST(SysProcKit, PredefinedInitialImagesLeaveTheDatabaseBlank) {
  ASSERT_NO_FATAL_FAILURE(ii_testing::start());
  u8 key[18] = {};
  std::memcpy(key, "0LA00PDF3    ", 13);
  key[13] = kImgInitial;
  arb *pa = fm_proto_arb;
  pa->rec = key;
  pa->key_num = 0;
  pa->key_end = nullptr;
  const u8 *img = fm_read_fast(pa, kAoEqual);
  ASSERT_NE(img, nullptr) << "the kit caches PDF3's images";
  EXPECT_EQ(text(img + 18 + pdf::kPdfSelectedDatabase, 3), "   ");
}

}  // namespace pi_sysproc_test
}  // namespace

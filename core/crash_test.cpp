/*
 * Checks the reports that a crash or a system error leaves behind. Two plain tests cover the
 * exception codes and the report's file name. The others share a fixture that points the data root
 * in com at a fresh directory; each provokes a report through MARK, a direct dump or a forked
 * child, and reads it back. The data root and message text are process-wide, so they are set up
 * before each of these tests.
 */
#include "core/crash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/region.h"
#include "core/testing/test_files.h"

// Exported, so that the report can name them.
__attribute__((noinline, no_sanitize("undefined"))) void crash_test_writes_through_null(void *) {
  *static_cast<volatile int *>(nullptr) = 1;
}
// The empty asm after the call keeps stack_dump from becoming a tail call, which would drop this
// function's frame from the stack that the tests search for its name.
__attribute__((noinline)) void crash_test_reports_stack() {
  stack_dump();
  __asm__ volatile("" ::: "memory");
}

namespace {

using velt_test::read_file;

// Whether the text holds `prefix` followed by `digits` upper-case hex digits.
bool has_hex_after(const std::string &text, const std::string &prefix, size_t digits) {
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    size_t from = at + prefix.size(), n = 0;
    while (from + n < text.size() && std::isxdigit(static_cast<unsigned char>(text[from + n])) &&
           !std::islower(static_cast<unsigned char>(text[from + n])))
      ++n;
    // The run must have exactly this length: 17 digits do not pass for 16.
    if (n == digits) return true;
  }
  return false;
}

// Moves on by one character after a match, so overlapping matches count too; "//=====" cannot
// overlap itself, which gives one per header line.
size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A data root of its own, so the report lands at <root>/velt_core_tests.STK.
class ReportFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = velt_test::make_temp_dir("velt_crash");
    ASSERT_FALSE(dir_.empty());
    saved_root_ = com->inst_paths[1];
    // inst_paths takes the address of the text, so it needs a copy apart from dir_. The copy
    // includes the closing zero, which len leaves out: a 10-character path takes 11 bytes and has
    // len 10.
    char *text = static_cast<char *>(velt::region_static_alloc(dir_.size() + 1));
    std::memcpy(text, dir_.c_str(), dir_.size() + 1);
    com->inst_paths[1].len = static_cast<u16>(dir_.size());
    com->inst_paths[1].str = text;
    path_ = dir_ + "/velt_core_tests.STK";
    ut_dbg[0] = 0;
    std::memset(os_invoc, 0, sizeof os_invoc);
  }
  // GoogleTest calls this after a failed assertion in the body too, so the variable and the walk
  // switch do not carry over into later tests.
  void TearDown() override {
    com->inst_paths[1] = saved_root_;
    unsetenv("VELT_NO_STACK_DUMPS");
    velt::crash_frame_walk_only = false;
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_, path_;
  len_str saved_root_{};
};

// Signal and si_code choose the code together: SIGFPE gives 0xC0000094 for an integer division,
// 0xC000008E for a float one. A code without a name is printed signed: 0xE0000001 is 3758096385,
// and less 4294967296 that is -536870911.
TEST(CrashReport, SignalsMapToExceptionCodesAndNames) {
  struct {
    int signo, code;
    u32 expect;
    const char *name;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0xC0000005, "ACCESS_VIOLATION"},    {SIGSEGV, SEGV_ACCERR, 0xC0000005, "ACCESS_VIOLATION"},
      {SIGFPE, FPE_INTDIV, 0xC0000094, "INT_DIVIDE_BY_ZERO"},    {SIGFPE, FPE_FLTDIV, 0xC000008E, "FLT_DIVIDE_BY_ZERO"},
      {SIGILL, ILL_ILLOPC, 0xC000001D, "ILLEGAL_INSTRUCTION"},   {SIGILL, ILL_PRVOPC, 0xC0000096, "PRIV_INSTRUCTION"},
      {SIGBUS, BUS_ADRALN, 0x80000002, "DATATYPE_MISALIGNMENT"}, {SIGBUS, BUS_ADRERR, 0xC0000006, "IN_PAGE_ERROR"},
  };
  for (const auto &c : cases) {
    u32 code = velt::exception_code(c.signo, c.code);
    EXPECT_EQ(code, c.expect) << c.name;
    EXPECT_STREQ(velt::exception_string(code), c.name);
  }
  // A code outside the list is named by its signed value.
  EXPECT_STREQ(velt::exception_string(0xE0000001), "Exception code -536870911");
  EXPECT_STREQ(velt::exception_string(0), "Exception code 0");
}

TEST(CrashReport, FileNameFollowsTheProgram) {
  struct {
    const char *program, *report;
  } cases[] = {
      {"/opt/velt/bin/veltutil", "veltutil.STK"},
      {"/opt/velt/bin/veltutil.exe", "veltutil.STK"},
      {"/opt/velt/bin/tool.ab", "tool.ab.STK"},
      {"/opt/v.1/bin/veltutil", "veltutil.STK"},
      {"veltutil", "veltutil.STK"},
  };
  for (const auto &c : cases) {
    char out[256];
    velt::crash_report_name(c.program, out, sizeof out);
    EXPECT_STREQ(out, c.report) << c.program;
  }
}

TEST_F(ReportFile, FaultInsideMarkIsReportedAndEndsTheFrame) {
  EXPECT_EQ(MARK(kMarkNested, crash_test_writes_through_null, nullptr, ut_cleanup), kEndFatal);
  std::string report = read_file(path_);
  EXPECT_EQ(report.rfind("//=====================================================\nTime/Date - ", 0), 0u) << report;
  EXPECT_NE(report.find("Diveduva compiled on "), std::string::npos);
  EXPECT_NE(report.find("Velt System Error - MARK() function threw exception\n"), std::string::npos);
  EXPECT_NE(report.find("Exception code: C0000005 ACCESS_VIOLATION\n"), std::string::npos) << report;
  // Registers and addresses in full width.
  EXPECT_TRUE(has_hex_after(report, "CS:RIP:0033:", 16)) << report;
  // The write goes to address 0, so sixteen digits here show that the value is padded with zeros.
  EXPECT_TRUE(has_hex_after(report, "Fault address:  ", 16)) << report;
  EXPECT_TRUE(has_hex_after(report, "  RBP:", 16)) << report;
  // The faulting function heads the call stack.
  size_t stack = report.find("\nCall stack:\nAddress   Frame\n");
  ASSERT_NE(stack, std::string::npos) << report;
  EXPECT_NE(report.find("crash_test_writes_through_null", stack), std::string::npos) << report;

  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second fault appends a second report.
  EXPECT_EQ(MARK(kMarkNested, crash_test_writes_through_null, nullptr, ut_cleanup), kEndFatal);
  EXPECT_EQ(count_of(read_file(path_), "//====="), 2u);
}

TEST_F(ReportFile, SystemErrorStackNamesTheCallerAndTheProcess) {
  std::snprintf(ut_dbg, sizeof ut_dbg, "fm_open - no such file");
  // Fills the record by offset: application in bytes 0 to 2, version in 3 and 4, type in 5, and
  // from 6 the name, padded to 30. The report prints application and padded name with no version
  // between them.
  std::memcpy(os_invoc, "ABC01", 5);
  os_invoc[5] = 2;
  std::memcpy(os_invoc + 6, "CUSTOMER ENTRY                ", 30);
  crash_test_reports_stack();
  std::string report = read_file(path_);
  // The process text runs straight into the error line.
  EXPECT_NE(report.find("PROCESS: ABC/CUSTOMER ENTRY                Velt System Error - fm_open - no such file\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Exception code: C0000005 ACCESS_VIOLATION\n"), std::string::npos);
  EXPECT_NE(report.find("crash_test_reports_stack", report.find("Call stack:")), std::string::npos) << report;
}

// The variable stops the report, not the recovery: MARK still ends with 37, and not even an empty
// file appears.
TEST_F(ReportFile, NoStackDumpsStopsExceptionReportsButNotThreadDumps) {
  setenv("VELT_NO_STACK_DUMPS", "1", 1);
  EXPECT_EQ(MARK(kMarkNested, crash_test_writes_through_null, nullptr, ut_cleanup), kEndFatal);
  crash_test_reports_stack();
  EXPECT_EQ(access(path_.c_str(), F_OK), -1);

  // The variable is still set and no file exists yet, so the text read below comes from
  // thread_dump alone.
  ucontext_t here{};
  getcontext(&here);
  velt::frame_rec frames[velt::kMaxFrames];
  int n = velt::collect_frames(frames, velt::kMaxFrames, 0);
  thread_dump(&here, frames, n);
  std::string report = read_file(path_);
  EXPECT_NE(report.find("DivEduva compiled on "), std::string::npos) << report;
  EXPECT_NE(report.find("Process ID = " + std::to_string(getpid()) + "\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("Exception code"), std::string::npos);
}

TEST_F(ReportFile, FramePointerWalkWhenTheUnwinderGivesNothing) {
  // This switch gives the report a heading and four columns of its own, unlike the two-column
  // stack checked after a fault.
  velt::crash_frame_walk_only = true;
  crash_test_reports_stack();
  std::string report = read_file(path_);
  EXPECT_NE(report.find("\nInternal Stack Trace\n\nCall stack:\nAddress   Frame     Logical addr  Module\n"),
            std::string::npos)
      << report;
}

TEST_F(ReportFile, ALinkAtTheReportPathIsNotFollowed) {
  std::string target = dir_ + "/elsewhere";
  { std::ofstream(target.c_str()); }
  // The target exists and is empty, so a report written through the link would show up as text in
  // it.
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(MARK(kMarkNested, crash_test_writes_through_null, nullptr, ut_cleanup), kEndFatal);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(target), "");
  // The report is not lost: it goes to standard error.
  EXPECT_NE(err.find("Exception code: C0000005 ACCESS_VIOLATION"), std::string::npos);
}

TEST_F(ReportFile, FaultOutsideEveryFrameIsReportedAndEndsTheProgram) {
  // The child is a fork of this run, so that its report goes to this
  // fixture's path (a new run of the program would make a path of its own).
  GTEST_FLAG_SET(death_test_style, "fast");
  // With no frame open, the handler writes the report, restores the default action and raises the
  // signal again, so the child dies of SIGSEGV. It would die so without a handler too; the report
  // is what proves that the handler ran.
  EXPECT_EXIT(crash_test_writes_through_null(nullptr), testing::KilledBySignal(SIGSEGV), "");
  std::string report = read_file(path_);
  EXPECT_NE(report.find("Velt System Error - unhandled processor fault\n"), std::string::npos) << report;
  EXPECT_NE(report.find("crash_test_writes_through_null", report.find("Call stack:")), std::string::npos);
}

}  // namespace

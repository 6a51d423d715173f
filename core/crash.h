// Crash handler and crash report.
//
// One report file collects, for every processor fault, every internal error
// and every dump request of a run, the time, the user, the running process,
// the error text, the processor registers and the call stack. Reports are
// appended and the file is never truncated. It lies under the data root
// (<data root>/<program>.STK, opened with O_APPEND | O_NOFOLLOW, mode 0600);
// before the data root is known, or when the file cannot be opened, reports
// go to standard error.
//
// The fault filter is a SIGSEGV/SIGBUS/SIGFPE/SIGILL handler laid over the
// scope frames' own handler (core/mark.cpp): it records the faulting thread's
// call stack while the faulting frames still exist, then passes the signal
// on, so the frame's unwind (or the program's end outside every frame)
// follows as before. The report routines are reached through the
// except_dump and stack_dump registration points of core/mark.h and through
// thread_dump from the dump thread.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include "core/base.h"
#include "core/mark.h"

namespace velt {

// One frame of a call stack: the instruction address and the frame's
// canonical frame address. exact: pc is the faulting instruction itself
// rather than a return address.
struct frame_rec {
  uintptr_t pc;
  uintptr_t cfa;
  bool exact;
};
inline constexpr int kMaxFrames = 64;

// The exception code of a processor fault (the codes of the report format).
u32 exception_code(int signo, int si_code);
// The name of an exception code, or "Exception code %d" of its signed value.
const char *exception_string(u32 code);
// The report's file name for a program path: its base name with an
// extension of three or more characters replaced by STK, else with ".STK"
// appended.
void crash_report_name(const char *program, char *out, size_t room);
// Records the call stack of the calling thread, skipping `skip` frames
// above the caller; returns the number of frames.
int collect_frames(frame_rec *out, int max, int skip);

// Fills the except_dump and stack_dump points and lays the fault filter over
// the scope frames' handler; idempotent.
void crash_init();
// Gives processor faults back to the handlers that were in place before
// the engine's (a sanitizer's or a fuzzer's, which then report the fault
// and save the input that caused it), for a program that must not recover
// from one: a fuzz target. Defined beside the fault handlers (mark.cpp).
void restore_outer_fault_handlers();

// Test hook: the call stack is written by the frame-pointer walk, as when
// the unwinder gives nothing.
inline bool crash_frame_walk_only = false;

}  // namespace velt

class CMfc3ExceptionHandler {
 public:
  CMfc3ExceptionHandler();
  ~CMfc3ExceptionHandler();
  CMfc3ExceptionHandler(const CMfc3ExceptionHandler &) = delete;
  CMfc3ExceptionHandler &operator=(const CMfc3ExceptionHandler &) = delete;

  // Replaces the report path (an empty path goes back to the data root).
  void SetLogFileName(const char *path);

  // The exception report of a fault (info may be null: an error without a
  // processor fault, reported from the caller's context).
  static void GenerateExceptionReport(const velt::fault_info *info);
  // The thread dump of a context and the frames recorded on that thread.
  static void GenerateThreadDump(const ucontext_t *context, const velt::frame_rec *frames, int count);

 private:
  friend void velt::crash_init();
  static void CMfc3UnhandledExceptionFilter(int sig, siginfo_t *si, void *ctx);
  static const char *GetExceptionString(u32 code);
  static bool GetLogicalAddress(uintptr_t addr, char *module, size_t room, u32 *section, uintptr_t *offset);
  static void IntelStackWalk(const ucontext_t *context);
  static void ImagehlpStackWalk(const velt::frame_rec *frames, int count);
  static int printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
  static bool InitImagehlpFunctions(int count);
  static bool OpenReport();
  static void CloseReport();
  static void Header(bool thread);
  static void Registers(const ucontext_t *context);
  static void CallStack(const ucontext_t *context, const velt::frame_rec *frames, int count);

  static char m_szLogFileName[4096];
  static int m_hReportFile;  // -1 while closed
  static bool m_closeReport;
  static struct sigaction m_previousFilter[4];
  static bool m_installed;
};

extern CMfc3ExceptionHandler g_CMfc3ExceptionHandler;

// The report routines the rest of the engine reaches.
void except_dump(const velt::fault_info *info, const char *text);
void stack_dump();
void thread_dump(const ucontext_t *context, const velt::frame_rec *frames, int count);

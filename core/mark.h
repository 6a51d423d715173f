// Scope frames and system-error reporting.
//
// MARK runs a function one level deeper. Any code below it may unwind to the
// frame of the current level with an end status (velt::unwind); MARK catches
// the unwind, runs the frame's clean-up and releases the level's resources
// (reset list, windows, queries, files, pools), restores the scopes and
// returns the status. A processor fault inside the function unwinds it too,
// with end status 37. The release steps run after the catch, never in a
// destructor, because they can themselves unwind.
#pragma once

#include <cstdarg>

#include "core/base.h"
#include "core/com.h"

inline constexpr u32 kEndNormal = 1;
inline constexpr u32 kEndCancel = 3;
inline constexpr u32 kEndFatal = 37;

// Frame kinds.
inline constexpr int kMarkFamily = 1;
inline constexpr int kMarkSubprocess = 4;
inline constexpr int kMarkNested = 5;
inline constexpr int kMarkFileEvent = 6;

using mark_fn = void (*)(void *arg);
using cleanup_fn = void (*)(u32 level);

u32 MARK(int kind, mark_fn fn, void *arg, cleanup_fn cleanup);

template <class T, class R>
u32 MARK(int kind, R (*fn)(T *), T *arg, cleanup_fn cleanup) {
  struct call {
    R (*fn)(T *);
    T *arg;
    static void run(void *p) {
      auto *c = static_cast<call *>(p);
      c->fn(c->arg);
    }
  } c{fn, arg};
  return MARK(kind, &call::run, &c, cleanup);
}

// The system-error routine: reports the text in ut_dbg with the module name
// and line; returns when the user continues, unwinds with 3 on cancel. With
// no window up (utility modes, bootstrap, build tools, tests) the report is
// answered CANCEL, unless sys_err_box_cancel_point is set and answers; outside
// every scope frame it returns to the caller's failure path.
void os_sys_err(const char *module, u32 line);
void os_err_set_invoc(const void *invoc);
void TRACE();

extern char ut_dbg[1024];
extern u8 os_invoc[144];
extern i8 os_ready;

namespace velt {

// The unwind: thrown only on the error path, caught by MARK.
struct unwind {
  u32 status;
};

// Unwinds to the frame of the current level with a nonzero end status.
[[noreturn]] void unwind_to_frame(u32 status);

// Formats into ut_dbg and calls os_sys_err.
void sys_err(const char *module, u32 line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Depth of MARK functions running on this thread; a processor fault outside
// any frame is not recoverable.
int guarded_depth();

// Installs the processor-fault handlers that turn a fault inside a frame
// into an unwind with 37, and this thread's signal stack; idempotent. The
// handlers stay in place once installed.
void install_fault_handlers();

// Set on a thread once install_fault_handlers has given it its signal stack
// and the handlers are in place: the guards below then install nothing.
inline thread_local bool fault_handlers_ready = false;

// A look at a file's mapping, which another program may have cut shorter
// (its pages beyond the new end then fault), runs while a map_look is open:
// a SIGBUS or SIGSEGV on the thread then throws map_fault out of the
// faulting instruction, before a frame's unwind sees it, and the look's
// caller catches it (try around the look, catch map_fault). Opening and
// closing one is a counter's step; looks nest, and a frame (MARK) entered
// inside a look takes the faults of its own function.
struct map_fault {};
inline thread_local int map_looks = 0;

class map_look {
 public:
  map_look() {
    if (!fault_handlers_ready) install_fault_handlers();
    ++map_looks;
  }
  ~map_look() { --map_looks; }
  map_look(const map_look &) = delete;
  map_look &operator=(const map_look &) = delete;
};

// Registration points filled by later subsystems. Each is called with the
// level that ends; unset points do nothing, since nothing of theirs exists.
inline void (*wm_clr_scope_point)(u32 level) = nullptr;
inline void (*pb_clr_scope_point)(u32 level) = nullptr;
inline void (*fm_clr_scope_point)(u32 level) = nullptr;

// Crash reports: the exception report of a fault in a frame (text, signal
// details) and the call-stack report of a system error.
struct fault_info {
  int signo;
  int code;
  void *addr;
  void *context;  // ucontext_t of the fault
};
inline void (*except_dump_point)(const char *text, const fault_info *info) = nullptr;
inline void (*stack_dump_point)(const char *module, u32 line) = nullptr;

// The system-error window, filled by the window manager; returns 1 for
// continue, 0 for cancel, -1 when the window could not be shown.
inline int (*sys_err_window_point)(const char *module, u32 line) = nullptr;

// Test hook: when set, the message-box path asks it whether the user
// cancels (true) or continues (false); unset, the box answers cancel.
inline bool (*sys_err_box_cancel_point)(const char *module, u32 line) = nullptr;

}  // namespace velt

// Scope frames (MARK), the unwind, processor-fault recovery inside frames,
// and the system-error routine.
#include "core/mark.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/crash.h"
#include "core/mm.h"
#include "core/region.h"

com_area *com = nullptr;
char ut_dbg[1024];
u8 os_invoc[144];
i8 os_ready = -1;

namespace velt {
namespace {

// A processor fault turned into an unwind. The details stay in a per-thread
// buffer, since the signal frame is gone once the handler has thrown.
struct fault {};
thread_local fault_info t_fault;
thread_local ucontext_t t_fault_context;
thread_local int t_guarded = 0;
thread_local bool t_altstack = false;
bool g_handlers = false;
constexpr int kFaultSignals[4] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_outer[4];  // what the engine's handlers replaced

void fault_handler(int sig, siginfo_t *si, void *ctx) {
  if (map_looks > 0 && (sig == SIGBUS || sig == SIGSEGV)) throw map_fault{};
  if (t_guarded > 0) {
    t_fault.signo = sig;
    t_fault.code = si->si_code;
    t_fault.addr = si->si_addr;
    std::memcpy(&t_fault_context, ctx, sizeof t_fault_context);
    t_fault.context = &t_fault_context;
    throw fault{};
  }
  // Outside any frame nothing can recover: report and end with the signal.
  fault_info info{sig, si->si_code, si->si_addr, ctx};
  if (except_dump_point) except_dump_point("unhandled processor fault\n", &info);
  signal(sig, SIG_DFL);
  raise(sig);
}

void ensure_altstack() {
  if (t_altstack) return;
  void *mem = on_engine_thread() ? engine_altstack() : MAP_FAILED;
  if (mem == MAP_FAILED) mem = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = kAltStackSize;
  if (sigaltstack(&ss, nullptr) == 0) t_altstack = true;
}

u8 g_busy = 0;

// Counts the frames whose code runs on this thread. A look at a mapping
// open around the frame does not reach into it: the frame's function takes
// its own faults.
struct guarded_scope {
  int looks = map_looks;
  guarded_scope() {
    ++t_guarded;
    map_looks = 0;
  }
  ~guarded_scope() {
    --t_guarded;
    map_looks = looks;
  }
  guarded_scope(const guarded_scope &) = delete;
  guarded_scope &operator=(const guarded_scope &) = delete;
};

}  // namespace

void install_fault_handlers() {
  ensure_altstack();
  if (g_handlers) {
    fault_handlers_ready = t_altstack;
    return;
  }
  struct sigaction sa {};
  sa.sa_sigaction = fault_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 4; ++i) sigaction(kFaultSignals[i], &sa, &g_outer[i]);
  g_handlers = true;
  fault_handlers_ready = t_altstack;
}

void restore_outer_fault_handlers() {
  if (!g_handlers) return;
  for (int i = 0; i < 4; ++i) sigaction(kFaultSignals[i], &g_outer[i], nullptr);
}

int guarded_depth() { return t_guarded; }

void unwind_to_frame(u32 status) {
  if (status == 0) status = 1;  // an unwind always carries a nonzero status
  if (t_guarded == 0 || com == nullptr || com->level <= 1) {
    std::fprintf(stderr, "velt: unwind with end status %u outside any scope frame\n", status);
    std::fflush(nullptr);
    std::_Exit(70);
  }
  throw unwind{status};
}

void sys_err(const char *module, u32 line, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(ut_dbg, sizeof ut_dbg, fmt, ap);
  va_end(ap);
  os_sys_err(module, line);
}

}  // namespace velt

u32 MARK(int kind, mark_fn fn, void *arg, cleanup_fn cleanup) {
  if (com->level + 1 >= kMarkFrames) {
    velt::sys_err("MARK", __LINE__, "MARK() - scope level %u exceeds the frame table", com->level + 1);
    return kEndFatal;
  }
  if (!velt::fault_handlers_ready) velt::install_fault_handlers();
  const u32 level = ++com->level;
  mark_frame &f = com->frames[level];
  f.saved_proc_scope = com->proc_scope;
  f.saved_mark_scope = com->mark_scope;
  f.reset = ut_list{};
  if (kind == kMarkFileEvent) com->proc_scope = com->subproc_scope;
  if (kind == kMarkFamily) com->proc_scope = level;
  if (kind == kMarkFamily || kind == kMarkSubprocess) com->mark_scope = level;
  com->mark_status = 0;

  u32 status;
  try {
    velt::guarded_scope g;
    fn(arg);
    status = kEndNormal;
  } catch (const velt::unwind &u) {
    status = u.status;
  } catch (const velt::fault &) {
    com->level = level;
    if (velt::except_dump_point) velt::except_dump_point("MARK() function threw exception\n", &velt::t_fault);
    status = kEndFatal;
  } catch (const std::exception &e) {
    com->level = level;
    std::snprintf(ut_dbg, sizeof ut_dbg, "MARK() function threw %s", e.what());
    if (velt::except_dump_point) velt::except_dump_point(ut_dbg, nullptr);
    status = kEndFatal;
  }
  com->level = level;

  // Release the level. A release step may unwind (a cancelled report, out
  // of memory); the unwind's status replaces ours and the steps run again.
  // Frames that the release steps run themselves (a close event) leave
  // their own status in the common area; ours is restored afterwards, so a
  // cancelled or faulted function is never reported as a normal end.
  for (;;) {
    com->mark_status = status;
    try {
      velt::guarded_scope g;
      cleanup(level);
      ut_clr_scope(&f, level);
      if (velt::wm_clr_scope_point) velt::wm_clr_scope_point(level);
      if (velt::pb_clr_scope_point) velt::pb_clr_scope_point(level);
      if (velt::fm_clr_scope_point) velt::fm_clr_scope_point(level);
      mm_clr_scope(level);
      break;
    } catch (const velt::unwind &u) {
      com->level = level;
      status = u.status;
    }
  }

  com->proc_scope = f.saved_proc_scope;
  com->mark_scope = f.saved_mark_scope;
  com->level = level - 1;
  com->mark_status = status;
  return status;
}

void os_sys_err(const char *module, u32 line) {
  using velt::g_busy;
  ut_dbg[sizeof ut_dbg - 1] = 0;
  if (os_ready == 1) {
    if (g_busy) return;
    if (velt::stack_dump_point) velt::stack_dump_point(module, line);
    g_busy = 1;
    int r = velt::sys_err_window_point ? velt::sys_err_window_point(module, line) : -1;
    if (r >= 0) {
      g_busy = 0;
      if (r == 0) velt::unwind_to_frame(kEndCancel);
      return;
    }
  }
  // The message box: one line on standard error.
  size_t n = strnlen(ut_dbg, sizeof ut_dbg);
  while (n > 0 && (ut_dbg[n - 1] == '\n' || ut_dbg[n - 1] == '\r')) --n;
  std::fprintf(stderr, "%s - %.*s\n", module, static_cast<int>(n), ut_dbg);
  std::fflush(stderr);
  // With no window up nobody can answer: the report is answered CANCEL,
  // so that a run never goes on silently after one. A test that sets the
  // box's point answers instead. Outside every scope frame (start-up before
  // the first frame) there is nothing to unwind to: the caller's own failure
  // path, which ends the program with its exit code, follows.
  const bool framed = velt::guarded_depth() > 0 && com != nullptr && com->level > 1;
  bool cancel = velt::sys_err_box_cancel_point ? velt::sys_err_box_cancel_point(module, line) : framed;
  if (g_busy) {
    g_busy = 0;
    velt::unwind_to_frame(kEndCancel);
  }
  if (cancel) velt::unwind_to_frame(kEndCancel);
}

void os_err_set_invoc(const void *invoc) {
  if (invoc == nullptr)
    std::memset(os_invoc, 0, sizeof os_invoc);
  else
    std::memcpy(os_invoc, invoc, sizeof os_invoc);
}

void TRACE() {
  if (com != nullptr && com->trace) std::fprintf(stderr, "MACROS - %s\n", ut_dbg);
}

com_area *velt::com_alloc() {
  if (com == nullptr) com = static_cast<com_area *>(region_static_alloc(sizeof(com_area)));
  return com;
}

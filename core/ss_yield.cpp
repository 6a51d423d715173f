// The yield step of long loops, the terminal's break and quit requests, and
// the dump thread.
//
// Signals on a terminal (once ss_catch_terminal_signals has run):
//   SIGINT            break request, raised by the next yield step (as a
//                     CANCEL key seen by the yield step raises it)
//   SIGTERM, SIGHUP   quit request, taken by the next yield step
// The handlers only record the request. A second one while the first is
// still pending (for a quit request, at any time) takes the signal's default
// action.
//
// The dump request is the signal kDumpSignal. With VELT_DEBUG_THREAD set a
// dump thread waits for it; otherwise the signal is ignored. The handler,
// on whichever thread it lands, passes the signal on to the engine thread;
// there it records the thread's context and call stack, wakes the dump
// thread and waits (the engine thread is suspended) until the dump thread
// has written the thread dump into the crash report and the open native
// files and their locks into <data root>/vev.out.
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/com.h"
#include "core/crash.h"
#include "core/os.h"
#include "core/ss.h"

u8 ss_yielding = 0;

namespace {

volatile sig_atomic_t g_break_pending = 0;
volatile sig_atomic_t g_quit = 0;  // 0 none, 1 pending, 2 taken by a yield step

// Records a request; a second one while the flag is still set takes the
// signal's default action.
template <volatile sig_atomic_t *Flag>
void on_request(int sig) {
  if (*Flag) {
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  *Flag = 1;
}

void raise_break() {
  if (velt::dbg_ctl_point != nullptr) {
    velt::dbg_ctl_point(velt::kDbgBreak);
  } else {
    velt::dbg_ctl_word |= velt::kDbgCtlBreak;
  }
}

struct yielding_scope {
  yielding_scope() { ss_yielding = 1; }
  ~yielding_scope() { ss_yielding = 0; }
  yielding_scope(const yielding_scope &) = delete;
  yielding_scope &operator=(const yielding_scope &) = delete;
};

// The dump thread's state. The engine thread's handler writes the context
// and frames before it writes to `captured`, and reads nothing of them after;
// the dump thread reads them after its read of `captured` and before its
// write to `resume`.
pid_t g_engine_tid = 0;
int g_captured[2] = {-1, -1};
int g_resume[2] = {-1, -1};
ucontext_t g_dump_context;
velt::frame_rec g_dump_frames[velt::kMaxFrames];
int g_dump_count = 0;

pid_t current_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void on_dump(int sig, siginfo_t *, void *ctx) {
  int saved = errno;
  if (current_tid() != g_engine_tid) {
    syscall(SYS_tgkill, getpid(), g_engine_tid, sig);
    errno = saved;
    return;
  }
  std::memcpy(&g_dump_context, ctx, sizeof g_dump_context);
  g_dump_count = velt::collect_frames(g_dump_frames, velt::kMaxFrames, 0);
  char b = 1;
  while (write(g_captured[1], &b, 1) < 0 && errno == EINTR) {
  }
  while (read(g_resume[0], &b, 1) < 0 && errno == EINTR) {
  }
  errno = saved;
}

// <data root>/vev.out for appending, else standard error. Standard error
// is reached through a stream of its own: the stopped engine thread may
// hold the lock of stderr.
std::FILE *open_dump_file() {
  int fd = -1;
  if (const char *root = velt::data_root()) {
    char path[4200];
    std::snprintf(path, sizeof path, "%s/vev.out", root);
    fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) fd = fcntl(2, F_DUPFD_CLOEXEC, 3);
  std::FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (f == nullptr && fd >= 0) close(fd);
  return f;
}

void *dump_thread(void *) {
  for (;;) {
    char b = 0;
    ssize_t n = read(g_captured[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    // The engine thread waits in its handler: its stack, files and locks
    // stay still until the write to `resume`.
    std::FILE *out = open_dump_file();
    uintptr_t pc = static_cast<uintptr_t>(g_dump_context.uc_mcontext.gregs[REG_RIP]);
    int first = 0;
    while (first < g_dump_count && g_dump_frames[first].pc != pc) ++first;
    if (first == g_dump_count) first = 0;
    thread_dump(&g_dump_context, g_dump_frames + first, g_dump_count - first);
    if (out != nullptr) {
      if (velt::vev_dump_files_point != nullptr) velt::vev_dump_files_point(out);
      std::fclose(out);
    }
    while (write(g_resume[1], &b, 1) < 0 && errno == EINTR) {
    }
  }
}

void report_no_thread(int error) {
  std::FILE *out = open_dump_file();
  if (out == nullptr) return;
  char name[32];
  std::snprintf(name, sizeof name, "velt-%08x", static_cast<unsigned>(getpid()));
  std::fprintf(out, "*** Process %d can't create %s  - error = %d\n", static_cast<int>(getpid()), name, error);
  std::fclose(out);
}

// The step itself, out of line: most steps have nothing to ping, take or
// poll, and end before it.
[[gnu::noinline]] bool yield_step() {
  yielding_scope yielding;
  if (com != nullptr && com->net_socket != 0 && velt::tmnet_srv_ping_point != nullptr &&
      !velt::tmnet_srv_ping_point()) {
    velt::os_end_program(velt::kExitLostClient, "The network terminal stopped answering; the session ends");
  }
  if (g_break_pending) {
    g_break_pending = 0;
    raise_break();
  }
  if (g_quit == 1) {
    g_quit = 2;
    return false;
  }
  if (velt::tm_poll_point == nullptr) return true;
  velt::tm_key_msg msg{};
  if (velt::tm_poll_point(&msg) != 1) return true;
  // A key is not handled here but queued for the key input; CANCEL also
  // asks the running loop to stop.
  if (msg.key == velt::kKeyCancel) raise_break();
  if (velt::tm_add_typeahead_point != nullptr) velt::tm_add_typeahead_point(&msg);
  return false;
}

}  // namespace

bool ss_yield() {
  const bool ping = com != nullptr && com->net_socket != 0 && velt::tmnet_srv_ping_point != nullptr;
  if (!ping && !g_break_pending && g_quit != 1 && velt::tm_poll_point == nullptr) return true;
  return yield_step();
}

void ss_catch_terminal_signals() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = on_request<&g_break_pending>;
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = on_request<&g_quit>;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

bool ss_quit_requested() { return g_quit != 0; }

void velt::create_debug_thread() {
  static bool done = false;
  if (done) return;
  done = true;
  if (std::getenv("VELT_DEBUG_THREAD") == nullptr) {
    signal(kDumpSignal, SIG_IGN);
    return;
  }
  g_engine_tid = current_tid();
  if (pipe2(g_captured, O_CLOEXEC) != 0 || pipe2(g_resume, O_CLOEXEC) != 0) {
    report_no_thread(errno);
    signal(kDumpSignal, SIG_IGN);
    return;
  }
  // The dump thread takes no signal, so the request always reaches a
  // thread that can pass it on.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t thread;
  int rc = pthread_create(&thread, nullptr, dump_thread, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) {
    report_no_thread(rc);
    signal(kDumpSignal, SIG_IGN);
    return;
  }
  pthread_detach(thread);
  struct sigaction sa {};
  sa.sa_sigaction = on_dump;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(kDumpSignal, &sa, nullptr);
}

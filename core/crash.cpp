// Crash handler and crash report: the fault filter, the exception report,
// the thread dump and the call-stack walks.
#include "core/crash.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/com.h"
#include "core/os.h"

namespace velt {
namespace {

constexpr int kSignals[4] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

int signal_slot(int sig) {
  for (int i = 0; i < 4; ++i)
    if (kSignals[i] == sig) return i;
  return -1;
}

// The call stack of the last fault on this thread, recorded by the filter
// while the faulting frames still exist; the report that follows the fault
// (after the unwind has left those frames) prints it.
thread_local frame_rec t_fault_frames[kMaxFrames];
thread_local int t_fault_count = 0;
thread_local uintptr_t t_fault_pc = 0;
thread_local bool t_in_filter = false;
thread_local bool t_in_report = false;

// The base name of the report file, set from the program's path.
char g_report_name[256];

struct walk_state {
  frame_rec *out;
  int max;
  int skip;
  int count;
};

_Unwind_Reason_Code walk_step(_Unwind_Context *uc, void *arg) {
  auto *w = static_cast<walk_state *>(arg);
  int before = 0;
  uintptr_t pc = _Unwind_GetIPInfo(uc, &before);
  if (pc == 0) return _URC_END_OF_STACK;
  if (w->skip > 0) {
    --w->skip;
    return _URC_NO_REASON;
  }
  if (w->count >= w->max) return _URC_END_OF_STACK;
  w->out[w->count++] = frame_rec{pc, static_cast<uintptr_t>(_Unwind_GetCFA(uc)), before != 0};
  return _URC_NO_REASON;
}

uintptr_t context_pc(const ucontext_t *c) {
#if defined(__x86_64__)
  return static_cast<uintptr_t>(c->uc_mcontext.gregs[REG_RIP]);
#else
  (void)c;
  return 0;
#endif
}

// Reads n bytes of this process's memory without faulting.
bool safe_read(uintptr_t addr, void *out, size_t n) {
  iovec local{out, n};
  iovec remote{reinterpret_cast<void *>(addr), n};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

void write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

struct module_query {
  uintptr_t addr;
  bool found;
  u32 section;
  uintptr_t offset;
  char *module;
  size_t room;
};

int find_module(dl_phdr_info *info, size_t, void *arg) {
  auto *q = static_cast<module_query *>(arg);
  u32 segment = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    ++segment;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    uintptr_t size = std::max<uintptr_t>(ph.p_memsz, ph.p_filesz);
    if (q->addr < start || q->addr > start + size) continue;
    q->found = true;
    q->section = segment;
    q->offset = q->addr - start;
    const char *name = info->dlpi_name;
    if (name == nullptr || name[0] == 0) {
      ssize_t n = readlink("/proc/self/exe", q->module, q->room - 1);
      q->module[n > 0 ? n : 0] = 0;
    } else {
      std::snprintf(q->module, q->room, "%s", name);
    }
    return 1;
  }
  return 0;
}

}  // namespace

u32 exception_code(int signo, int si_code) {
  switch (signo) {
    case SIGSEGV:
      return 0xC0000005;  // ACCESS_VIOLATION
    case SIGBUS:
      return si_code == BUS_ADRALN ? 0x80000002 : 0xC0000006;  // DATATYPE_MISALIGNMENT, IN_PAGE_ERROR
    case SIGFPE:
      switch (si_code) {
        case FPE_INTDIV:
          return 0xC0000094;  // INT_DIVIDE_BY_ZERO
        case FPE_INTOVF:
          return 0xC0000095;  // INT_OVERFLOW
        case FPE_FLTDIV:
          return 0xC000008E;  // FLT_DIVIDE_BY_ZERO
        case FPE_FLTOVF:
          return 0xC0000091;  // FLT_OVERFLOW
        case FPE_FLTUND:
          return 0xC0000093;  // FLT_UNDERFLOW
        case FPE_FLTRES:
          return 0xC000008F;  // FLT_INEXACT_RESULT
        case FPE_FLTSUB:
          return 0xC000008C;  // ARRAY_BOUNDS_EXCEEDED
        default:
          return 0xC0000090;  // FLT_INVALID_OPERATION
      }
    case SIGILL:
      return si_code == ILL_PRVOPC || si_code == ILL_PRVREG ? 0xC0000096 : 0xC000001D;  // PRIV_, ILLEGAL_INSTRUCTION
    case SIGTRAP:
      return si_code == TRAP_TRACE ? 0x80000004 : 0x80000003;  // SINGLE_STEP, BREAKPOINT
    default:
      return 0;
  }
}

const char *exception_string(u32 code) {
  static const struct {
    u32 code;
    const char *name;
  } names[] = {
      {0xC0000005, "ACCESS_VIOLATION"},
      {0x80000002, "DATATYPE_MISALIGNMENT"},
      {0x80000003, "BREAKPOINT"},
      {0x80000004, "SINGLE_STEP"},
      {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
      {0xC000008D, "FLT_DENORMAL_OPERAND"},
      {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
      {0xC000008F, "FLT_INEXACT_RESULT"},
      {0xC0000090, "FLT_INVALID_OPERATION"},
      {0xC0000091, "FLT_OVERFLOW"},
      {0xC0000092, "FLT_STACK_CHECK"},
      {0xC0000093, "FLT_UNDERFLOW"},
      {0xC0000094, "INT_DIVIDE_BY_ZERO"},
      {0xC0000095, "INT_OVERFLOW"},
      {0xC0000096, "PRIV_INSTRUCTION"},
      {0xC0000006, "IN_PAGE_ERROR"},
      {0xC000001D, "ILLEGAL_INSTRUCTION"},
      {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
      {0xC00000FD, "STACK_OVERFLOW"},
      {0xC0000026, "INVALID_DISPOSITION"},
      {0x80000001, "GUARD_PAGE"},
      {0xC0000008, "INVALID_HANDLE"},
  };
  for (const auto &n : names)
    if (n.code == code) return n.name;
  static char unnamed[32];
  std::snprintf(unnamed, sizeof unnamed, "Exception code %d", static_cast<int>(code));
  return unnamed;
}

void crash_report_name(const char *program, char *out, size_t room) {
  const char *slash = std::strrchr(program, '/');
  const char *base = slash != nullptr ? slash + 1 : program;
  const char *dot = std::strrchr(base, '.');
  if (dot != nullptr && dot != base && std::strlen(dot + 1) > 2)
    std::snprintf(out, room, "%.*sSTK", static_cast<int>(dot + 1 - base), base);
  else
    std::snprintf(out, room, "%s.STK", base[0] != 0 ? base : "velt");
}

__attribute__((noinline)) int collect_frames(frame_rec *out, int max, int skip) {
  walk_state w{out, max, skip + 1, 0};  // the first frame is this routine
  _Unwind_Backtrace(walk_step, &w);
  __asm__ volatile("" ::: "memory");  // keeps this frame: no tail call
  return w.count;
}

void crash_init() {
  install_fault_handlers();
  if (!CMfc3ExceptionHandler::m_installed) {
    for (int i = 0; i < 4; ++i) {
      sigaction(kSignals[i], nullptr, &CMfc3ExceptionHandler::m_previousFilter[i]);
      struct sigaction sa {};
      sa.sa_sigaction = CMfc3ExceptionHandler::CMfc3UnhandledExceptionFilter;
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
      sigemptyset(&sa.sa_mask);
      sigaction(kSignals[i], &sa, nullptr);
    }
    // The unwinder loads and caches what it needs on its first walk; do that
    // now rather than inside a signal handler.
    frame_rec warm[4];
    collect_frames(warm, 4, 0);
    CMfc3ExceptionHandler::m_installed = true;
  }
  except_dump_point = [](const char *text, const fault_info *info) { except_dump(info, text); };
  stack_dump_point = [](const char *, u32) { stack_dump(); };
}

}  // namespace velt

using velt::frame_rec;

char CMfc3ExceptionHandler::m_szLogFileName[4096];
int CMfc3ExceptionHandler::m_hReportFile = -1;
bool CMfc3ExceptionHandler::m_closeReport = false;
struct sigaction CMfc3ExceptionHandler::m_previousFilter[4];
bool CMfc3ExceptionHandler::m_installed = false;

CMfc3ExceptionHandler g_CMfc3ExceptionHandler;

CMfc3ExceptionHandler::CMfc3ExceptionHandler() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = 0;
  velt::crash_report_name(exe, velt::g_report_name, sizeof velt::g_report_name);
  velt::crash_init();
}

CMfc3ExceptionHandler::~CMfc3ExceptionHandler() {
  if (!m_installed) return;
  for (int i = 0; i < 4; ++i) sigaction(velt::kSignals[i], &m_previousFilter[i], nullptr);
  m_installed = false;
}

void CMfc3ExceptionHandler::SetLogFileName(const char *path) {
  std::snprintf(m_szLogFileName, sizeof m_szLogFileName, "%s", path != nullptr ? path : "");
}

// The filter: records the call stack through the signal frame, then hands
// the fault to the handler that was in place before (the scope frames'
// unwind, or the program's end).
void CMfc3ExceptionHandler::CMfc3UnhandledExceptionFilter(int sig, siginfo_t *si, void *ctx) {
  if (!velt::t_in_filter && !velt::t_in_report) {
    velt::t_in_filter = true;
    velt::t_fault_count = velt::collect_frames(velt::t_fault_frames, velt::kMaxFrames, 0);
    velt::t_fault_pc = velt::context_pc(static_cast<const ucontext_t *>(ctx));
    velt::t_in_filter = false;
  } else if (velt::t_in_filter) {
    // A fault while recording: nothing sound is left to do.
    signal(sig, SIG_DFL);
    return;
  }
  int slot = velt::signal_slot(sig);
  const struct sigaction &prev = m_previousFilter[slot < 0 ? 0 : slot];
  if (prev.sa_flags & SA_SIGINFO) {
    prev.sa_sigaction(sig, si, ctx);
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
  } else {
    signal(sig, SIG_DFL);  // the fault repeats on return and ends the program
  }
}

const char *CMfc3ExceptionHandler::GetExceptionString(u32 code) { return velt::exception_string(code); }

bool CMfc3ExceptionHandler::GetLogicalAddress(uintptr_t addr, char *module, size_t room, u32 *section,
                                              uintptr_t *offset) {
  velt::module_query q{addr, false, 0, 0, module, room};
  module[0] = 0;
  dl_iterate_phdr(velt::find_module, &q);
  *section = q.found ? q.section : 0;
  *offset = q.found ? q.offset : 0;
  if (!q.found) module[0] = 0;
  return q.found;
}

int CMfc3ExceptionHandler::printf(const char *format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return 0;
  if (n >= static_cast<int>(sizeof buf)) n = sizeof buf - 1;
  velt::write_all(m_hReportFile, buf, static_cast<size_t>(n));
  return n;
}

// Opens the report file unless a report is already writing to it; true
// when this call opened it (and the caller closes it).
bool CMfc3ExceptionHandler::OpenReport() {
  if (m_hReportFile >= 0) return false;
  char path[4096 + 256];
  const char *root = velt::data_root();
  if (m_szLogFileName[0] != 0)
    std::snprintf(path, sizeof path, "%s", m_szLogFileName);
  else if (root != nullptr)
    std::snprintf(path, sizeof path, "%s/%s", root, velt::g_report_name);
  else
    path[0] = 0;
  m_closeReport = false;
  m_hReportFile = 2;
  if (path[0] != 0) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_DSYNC, 0600);
    if (fd >= 0) {
      m_hReportFile = fd;
      m_closeReport = true;
    }
  }
  return true;
}

void CMfc3ExceptionHandler::CloseReport() {
  if (m_closeReport) close(m_hReportFile);
  m_hReportFile = -1;
  m_closeReport = false;
}

void CMfc3ExceptionHandler::Header(bool thread) {
  printf("//=====================================================\n");
  time_t now = time(nullptr);
  tm local{};
  char when[64] = "\n";
  if (localtime_r(&now, &local) != nullptr) asctime_r(&local, when);
  printf("Time/Date - %s\n", when);
  printf(thread ? "DivEduva compiled on %s at %s\n" : "Diveduva compiled on %s at %s\n", __DATE__, __TIME__);
  printf("UID = %3.3s\n", com != nullptr ? com->user_id : "   ");
  if (thread) printf("Process ID = %d\n", static_cast<int>(getpid()));
  if (os_invoc[0] != 0 && os_invoc[0] != ' ')
    printf("PROCESS: %3.3s/%-30.30s", reinterpret_cast<const char *>(os_invoc),
           reinterpret_cast<const char *>(os_invoc) + 6);
  if (ut_dbg[0] != 0) printf("Velt System Error - %.*s\n", static_cast<int>(strnlen(ut_dbg, sizeof ut_dbg)), ut_dbg);
}

void CMfc3ExceptionHandler::Registers(const ucontext_t *c) {
  printf("\nRegisters:\n");
#if defined(__x86_64__)
  const greg_t *g = c->uc_mcontext.gregs;
  auto r = [g](int i) { return static_cast<unsigned long long>(g[i]); };
  printf("RAX:%016llX\nRBX:%016llX\nRCX:%016llX\nRDX:%016llX\nRSI:%016llX\nRDI:%016llX\n", r(REG_RAX), r(REG_RBX),
         r(REG_RCX), r(REG_RDX), r(REG_RSI), r(REG_RDI));
  printf("R8:%016llX\nR9:%016llX\nR10:%016llX\nR11:%016llX\nR12:%016llX\nR13:%016llX\nR14:%016llX\nR15:%016llX\n",
         r(REG_R8), r(REG_R9), r(REG_R10), r(REG_R11), r(REG_R12), r(REG_R13), r(REG_R14), r(REG_R15));
  // CS, GS, FS and SS share one word of the context; DS and ES are the
  // same for every thread of the process.
  unsigned long long seg = r(REG_CSGSFS);
  unsigned cs = seg & 0xFFFF, gs = (seg >> 16) & 0xFFFF, fs = (seg >> 32) & 0xFFFF, ss = (seg >> 48) & 0xFFFF;
  unsigned ds = 0, es = 0;
  __asm__("movl %%ds, %0" : "=r"(ds));
  __asm__("movl %%es, %0" : "=r"(es));
  printf("CS:RIP:%04X:%016llX\n", cs, r(REG_RIP));
  printf("SS:RSP:%04X:%016llX  RBP:%016llX\n", ss, r(REG_RSP), r(REG_RBP));
  printf("DS:%04X  ES:%04X  FS:%04X  GS:%04X\n", ds & 0xFFFF, es & 0xFFFF, fs, gs);
  printf("Flags:%016llX\n", r(REG_EFL));
#else
  (void)c;
  printf("(not recorded on this processor)\n");
#endif
}

bool CMfc3ExceptionHandler::InitImagehlpFunctions(int count) { return count > 0 && !velt::crash_frame_walk_only; }

// The unwinder's walk of the recorded frames, or the frame-pointer walk
// from the context when there are none.
void CMfc3ExceptionHandler::CallStack(const ucontext_t *context, const frame_rec *frames, int count) {
  if (InitImagehlpFunctions(count)) {
    ImagehlpStackWalk(frames, count);
    return;
  }
  printf("\nInternal Stack Trace\n");
  IntelStackWalk(context);
}

// The walk of the unwinder: one line per frame with the frame's symbol, or
// its segment and module where the symbol is not exported.
void CMfc3ExceptionHandler::ImagehlpStackWalk(const frame_rec *frames, int count) {
  printf("\nCall stack:\n");
  printf("Address   Frame\n");
  for (int i = 0; i < count; ++i) {
    const frame_rec &f = frames[i];
    printf("%016lX  %016lX  ", static_cast<unsigned long>(f.pc), static_cast<unsigned long>(f.cfa));
    // A return address may lie just past its function; look up the call.
    uintptr_t lookup = f.exact ? f.pc : f.pc - 1;
    Dl_info dl{};
    if (dladdr(reinterpret_cast<void *>(lookup), &dl) != 0 && dl.dli_sname != nullptr) {
      int status = 0;
      char *pretty = abi::__cxa_demangle(dl.dli_sname, nullptr, nullptr, &status);
      printf("%s+%lX\n", status == 0 && pretty != nullptr ? pretty : dl.dli_sname,
             static_cast<unsigned long>(f.pc - reinterpret_cast<uintptr_t>(dl.dli_saddr)));
      std::free(pretty);
      continue;
    }
    char module[4096];
    u32 section = 0;
    uintptr_t offset = 0;
    GetLogicalAddress(lookup, module, sizeof module, &section, &offset);
    printf("%04X:%016lX %s\n", section, static_cast<unsigned long>(offset), module);
  }
}

// The frame-pointer walk, bounded: it ends at an unreadable or misaligned
// frame, at a frame that does not lie above the one before, or after
// kMaxFrames frames.
void CMfc3ExceptionHandler::IntelStackWalk(const ucontext_t *context) {
  printf("\nCall stack:\n");
  printf("Address   Frame     Logical addr  Module\n");
#if defined(__x86_64__)
  uintptr_t pc = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
  uintptr_t frame = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RBP]);
#else
  (void)context;
  uintptr_t pc = 0, frame = 0;
#endif
  for (int i = 0; i < velt::kMaxFrames; ++i) {
    char module[4096];
    u32 section = 0;
    uintptr_t offset = 0;
    GetLogicalAddress(pc, module, sizeof module, &section, &offset);
    printf("%016lX  %016lX  %04X:%016lX %s\n", static_cast<unsigned long>(pc), static_cast<unsigned long>(frame),
           section, static_cast<unsigned long>(offset), module);
    uintptr_t words[2];
    if (!velt::safe_read(frame, words, sizeof words)) {
      printf("can't read pframe - ending transversal\n");
      return;
    }
    uintptr_t next = words[0];
    pc = words[1];
    if (next % sizeof(uintptr_t) != 0) {
      printf("frame pointer misaligned - ending traversal\n");
      return;
    }
    if (!velt::safe_read(next, words, sizeof words)) {
      printf("can't read/write frame - ending traversal\n");
      return;
    }
    if (next <= frame) return;  // a chain that does not climb the stack
    frame = next;
  }
}

void CMfc3ExceptionHandler::GenerateExceptionReport(const velt::fault_info *info) {
  if (std::getenv("VELT_NO_STACK_DUMPS") != nullptr) return;
  if (velt::t_in_report) return;  // a fault while a report is written
  velt::t_in_report = true;
  ucontext_t own{};
  const ucontext_t *ctx = info != nullptr ? static_cast<const ucontext_t *>(info->context) : nullptr;
  if (ctx == nullptr) {
    getcontext(&own);
    ctx = &own;
  }
  frame_rec frames[velt::kMaxFrames];
  const frame_rec *shown = frames;
  int count = 0;
  uintptr_t pc = velt::context_pc(ctx);
  if (info != nullptr && info->context != nullptr && pc == velt::t_fault_pc && velt::t_fault_count > 0) {
    // The stack recorded at the fault, from the faulting frame on.
    int first = 0;
    while (first < velt::t_fault_count && velt::t_fault_frames[first].pc != pc) ++first;
    if (first == velt::t_fault_count) first = 0;
    shown = velt::t_fault_frames + first;
    count = velt::t_fault_count - first;
  } else {
    count = velt::collect_frames(frames, velt::kMaxFrames, 1);
  }

  bool opened = OpenReport();
  Header(false);
  u32 code = info != nullptr ? velt::exception_code(info->signo, info->code) : 0;
  printf("Exception code: %08X %s\n", code, GetExceptionString(code));
  char module[4096];
  u32 section = 0;
  uintptr_t offset = 0;
  GetLogicalAddress(pc, module, sizeof module, &section, &offset);
  printf("Fault address:  %016lX %02X:%016lX %s\n", static_cast<unsigned long>(pc), section,
         static_cast<unsigned long>(offset), module);
  Registers(ctx);
  CallStack(ctx, shown, count);
  if (opened) CloseReport();
  velt::t_in_report = false;
}

void CMfc3ExceptionHandler::GenerateThreadDump(const ucontext_t *context, const frame_rec *frames, int count) {
  bool opened = OpenReport();
  Header(true);
  Registers(context);
  CallStack(context, frames, count);
  if (opened) CloseReport();
}

void except_dump(const velt::fault_info *info, const char *text) {
  if (text != nullptr) std::snprintf(ut_dbg, sizeof ut_dbg, "%s", text);
  CMfc3ExceptionHandler::GenerateExceptionReport(info);
}

// The call stack of a system error, from the caller on, under the code of
// an access violation at this routine.
__attribute__((noinline)) void stack_dump() {
  if (std::getenv("VELT_NO_STACK_DUMPS") != nullptr) return;
  ucontext_t here{};
  getcontext(&here);
  velt::fault_info info{SIGSEGV, SEGV_MAPERR, nullptr, &here};
  // The report takes its stack, from this routine on, from the fault record
  // of this thread.
  velt::t_fault_count = velt::collect_frames(velt::t_fault_frames, velt::kMaxFrames, 0);
  velt::t_fault_pc = velt::context_pc(&here);
  CMfc3ExceptionHandler::GenerateExceptionReport(&info);
  __asm__ volatile("" ::: "memory");  // keeps this frame: no tail call
}

void thread_dump(const ucontext_t *context, const frame_rec *frames, int count) {
  CMfc3ExceptionHandler::GenerateThreadDump(context, frames, count);
}

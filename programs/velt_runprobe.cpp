// velt_runprobe: the program's start-up as veltutil makes it, for the
// tests. It registers what veltutil's main registers and runs velt_main;
// a last initialiser gives the process types that no subsystem registered
// a recording main routine unless keys are given (and a recording resume of a background
// session's data while that is not built), traces every invocation's start
// and end, and names every system error. One line each on standard output:
//
//   start|end type ap ver name kind=K family=F parent=AP/NAME|- status=S lang=L db=D
//   main type module=0|1 pdf6=AP/VER/TYPE/NAME user=U urec=ID|- db=D session=S
//   resume SESSION ap name
//   trace MSG kind=K ap/name      a frame or child record of the frame processor
//   syserr MODULE text
//
// Without a terminal on standard input the run gets the window manager's
// headless test terminal (TERM names its keymaps). Settings:
//   VELT_RUNPROBE_ENDS  how the recording main routines end, in turn
//                       ("4,25": the first unwinds with 4, the second with
//                       25, the others return)
//   VELT_RUNPROBE_KEYS  the keys the headless terminal answers its shows
//                       with, in turn ("ENTER,CANCEL"); with keys the
//                       process types run as veltutil runs them (none gets
//                       a recording main routine), without keys nothing
//                       could answer a menu's show, so the menus get a
//                       recording main routine too. A show that waits
//                       once the keys are used up writes "keys ran out"
//                       and ends the run with 99.
//                       A key written ROW.COL=TEXT:KEY types the text
//                       into the field at that cell first ("3.20=1:ENTER").
//   VELT_RUNPROBE_SCREEN (any value) every show that waits writes the
//                       screen first: "screen N", then "row R text" for
//                       each row that is not blank (trailing blanks cut),
//                       then "cursor R.C", where the show put the cursor
//   VELT_RUNPROBE_ENTRY, VELT_RUNPROBE_HELP, VELT_RUNPROBE_HELPOPT
//                       the exchange records of the runtime's dialogs as
//                       the frame processor has made them, before the
//                       first frame: record 1 of ENTRY and
//                       of HELP, HELPOPT's records ("|" between them),
//                       each text with its \xNN escapes and blank-padded;
//                       with ENTRY set every end line is followed by
//                       "entry TEXT", its record 1 (trailing blanks cut,
//                       bytes outside printable ASCII as \xNN)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ut.h"
#include "fms/fms.h"
#include "interp/ii.h"
#include "process/em.h"
#include "proctypes/fp.h"
#include "programs/veltutil_reg.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_shr.h"
#include "runtime/pi_types.h"
#include "runtime/start.h"
#include "term/tmnet_cli.h"
#include "wm/tm.h"
#include "wm/wm_headless.h"
#include "wm/wm_keys.h"

namespace {

std::string field(const void *p, size_t n) {
  std::string s(static_cast<const char *>(p), n);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::vector<std::string> list(const char *name) {
  std::vector<std::string> out;
  const char *v = std::getenv(name);
  if (v == nullptr) return out;
  std::stringstream in(v);
  for (std::string w; std::getline(in, w, ',');)
    if (!w.empty()) out.push_back(w);
  return out;
}

void line(const std::string &s) {
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string run_db() { return field(com->db_id, 3); }

// ---- The exchange records ----

// A text with its \xNN escapes resolved.
std::string unescape(const std::string &t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\' && i + 3 < t.size() && t[i + 1] == 'x') {
      out += static_cast<char>(std::strtoul(t.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += t[i];
    }
  }
  return out;
}

// The text of a record: trailing blanks cut, other bytes outside printable
// ASCII escaped.
std::string escaped(const u8 *p, size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  std::string out;
  char hex[8];
  for (size_t i = 0; i < n; ++i) {
    if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\') {
      out += static_cast<char>(p[i]);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
      out += hex;
    }
  }
  return out;
}

// Writes the records given into the file: over its records from record 1
// on (a relative file), or in their place (a keyed file, emptied first).
void fill(arb *a, const char *setting, bool keyed) {
  const char *v = std::getenv(setting);
  if (a == nullptr || v == nullptr) return;
  const u16 len = a->max_len;
  if (len == 0) return;
  if (keyed) fm_del_all(a);
  auto *buf = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), len));
  std::stringstream in(v);
  u32 rrn = 0;
  for (std::string r; std::getline(in, r, '|');) {
    std::string rec = unescape(r);
    rec.resize(len, ' ');
    if (u8 *at = keyed ? nullptr : MADDR(a, ++rrn)) {
      std::memcpy(at, rec.data(), len);
      continue;
    }
    std::memcpy(buf, rec.data(), len);
    a->rec = buf;
    a->rec_len = len;
    a->options = 0;
    if (!fm_write(a)) line("syserr probe " + std::string(setting) + " not written");
  }
}

// Filled once the frame processor has made them, at the first trace after.
arb *g_filled = nullptr;
bool g_entry_out = false;
void fill_exchange() {
  if (velt::fp_entry_arb == nullptr || g_filled == velt::fp_entry_arb) return;
  g_filled = velt::fp_entry_arb;
  fill(velt::fp_entry_arb, "VELT_RUNPROBE_ENTRY", false);
  fill(velt::fp_help_arb, "VELT_RUNPROBE_HELP", false);
  fill(velt::fp_helpopt_arb, "VELT_RUNPROBE_HELPOPT", true);
  g_entry_out = std::getenv("VELT_RUNPROBE_ENTRY") != nullptr;
}

void entry_line() {
  arb *a = velt::fp_entry_arb;
  if (!g_entry_out || a == nullptr) return;
  const u8 *r = MADDR(a, 1);
  line(r != nullptr ? "entry " + escaped(r, a->max_len) : "entry none");
}

// ---- The invocations' trace ----

constexpr u32 kTraceStart = 600000, kTraceEnd = 602500;
u32 (*g_trace_before)(u32, u32, u32, PCB *, ii_call *) = nullptr;
// Handles this trace gave (the one before gave none): their ends are its
// own.
std::set<u32> g_own;
u32 g_next_handle = 0x70000000;

std::string invocation(const char *what, PCB *pcb) {
  const invoc &v = pcb->inv;
  const PCB *par = v.parent.get();
  std::string parent = par != nullptr ? field(par->inv.ap, 3) + "/" + field(par->inv.name, 30) : "-";
  return std::string(what) + " " + std::to_string(v.type) + " " + field(v.ap, 3) + " " + field(v.ver, 2) + " " +
         field(v.name, 30) + " kind=" + std::to_string(v.kind) + " family=" + std::to_string(pcb->family) +
         " parent=" + parent + " status=" + std::to_string(v.end_status) + " lang=" + field(pcb->language, 3) +
         " db=" + run_db();
}

// The frame processor's records of frames and children.
bool frame_record(u32 msg) {
  static const std::set<u32> kMsgs{600400, 600500, 600600, 601400, 601500, 601600,
                                   601700, 601800, 601900, 602000, 602100, 602400};
  return kMsgs.count(msg) != 0;
}

u32 trace(u32 flags, u32 handle, u32 msg, PCB *pcb, ii_call *c) {
  fill_exchange();
  if (msg == kTraceStart && handle == 0 && pcb != nullptr) {
    line(invocation("start", pcb));
    entry_line();
    const u32 theirs = g_trace_before != nullptr ? g_trace_before(flags, handle, msg, pcb, c) : 0;
    if (theirs != 0) return theirs;
    g_next_handle += 2;
    g_own.insert(g_next_handle);
    return g_next_handle;
  }
  if (pcb != nullptr && frame_record(msg)) {
    line("trace " + std::to_string(msg) + " kind=" + std::to_string(flags & 0xFF) + " " + field(pcb->inv.ap, 3) + "/" +
         field(pcb->inv.name, 30));
  }
  if (msg == kTraceEnd && pcb != nullptr) {
    line(invocation("end", pcb));
    entry_line();
    if (g_own.erase(handle - 1) != 0) return 0;
  }
  return g_trace_before != nullptr ? g_trace_before(flags, handle, msg, pcb, c) : 0;
}

// ---- The recording main routines ----

std::vector<std::string> g_ends;
size_t g_ended = 0;

void record_main(PCB *pcb) {
  const u8 *pdf6 = velt::pi_pdf(pcb, velt::pdf::PDF6, 36);
  const u8 *user = velt::pi_slot(pcb, velt::kSlotUserId, 3);
  std::string p6 = pdf6 != nullptr ? field(pdf6, 3) + "/" + field(pdf6 + 3, 2) + "/" + std::to_string(pdf6[5]) + "/" +
                                         field(pdf6 + 6, 30)
                                   : "-";
  line("main " + std::to_string(pcb->inv.type) + " module=" + (pcb->module.get() != nullptr ? "1" : "0") +
       " pdf6=" + p6 + " user=" + (user != nullptr ? field(user, 3) : "-") +
       " urec=" + (com->user_rec.get() != nullptr ? field(com->user_rec.get(), 3) : "-") + " db=" + run_db() +
       " session=" + field(ss_session, sizeof ss_session));
  const std::string end = g_ended < g_ends.size() ? g_ends[g_ended] : "1";
  ++g_ended;
  const u32 st = static_cast<u32>(std::strtoul(end.c_str(), nullptr, 10));
  if (st != kEndNormal) velt::unwind_to_frame(st);
}

// ---- System errors ----

int (*g_window_before)(const char *, u32) = nullptr;

int name_sys_err(const char *module, u32 line_no) {
  line(std::string("syserr ") + module + " " + field(ut_dbg, strnlen(ut_dbg, sizeof ut_dbg)));
  return g_window_before != nullptr ? g_window_before(module, line_no) : -1;
}

// The last initialiser: after every subsystem's own.
void (*g_init_before)() = nullptr;
bool g_keys = false;
void probe_init() {
  if (g_init_before != nullptr) g_init_before();
  // With keys every process type runs as veltutil runs it: one that no
  // subsystem registered keeps no main routine. Without them the menu and
  // input processes, which wait for keys, are recorded too.
  for (u8 t = velt::kTypeMenu; !g_keys && t <= velt::kTypeLast; ++t)
    if (t != velt::kTypeSubr && (velt::pi_types[t].exec == nullptr || t == velt::kTypeMenu || t == velt::kTypeInput)) {
      velt::pi_types[t].exec = record_main;
      if (velt::pi_has_auto(t) && (velt::pi_types[t].auto_exec == nullptr || t == velt::kTypeInput))
        velt::pi_types[t].auto_exec = record_main;
    }
  // The probe records the resume in place of the runtime's own.
  velt::pi_resume_point = [](PCB *pcb, const char *session) {
    line("resume " + field(session, 8) + " " + field(pcb->inv.ap, 3) + " " + field(pcb->inv.name, 30));
  };
  g_trace_before = velt::trace_velt_point;
  velt::trace_velt_point = trace;
  g_window_before = velt::sys_err_window_point;
  velt::sys_err_window_point = name_sys_err;
}

// A logical key by its name ("ENTER"), else by its code.
u16 key_code(const std::string &name) {
  for (const wm_key_name &k : wm_key_names)
    if (name == k.name) return k.code;
  return static_cast<u16>(std::strtoul(name.c_str(), nullptr, 0));
}

// ---- The headless terminal's shows ----

constexpr int kExitKeysRanOut = 99;
u8 (*g_show_before)(tshow_blk *) = nullptr;
bool g_screen = false;
int g_shows = 0;

u8 probe_show(tshow_blk *b) {
  wm_testing::headless *h = wm_testing::headless::current();
  if (h != nullptr && b->mode != kShowCompare && (b->mode & kShowInput) != 0) {
    if (g_screen) {
      line("screen " + std::to_string(++g_shows));
      for (size_t r = 0; r < h->screen.size(); ++r) {
        const std::string text = field(h->screen[r].data(), h->screen[r].size());
        if (!text.empty()) line("row " + std::to_string(r + 1) + " " + text);
      }
      line("cursor " + std::to_string(b->row) + "." + std::to_string(b->col));
    }
    if (h->script.empty()) {
      line("keys ran out");
      std::_Exit(kExitKeysRanOut);
    }
  }
  return g_show_before(b);
}

}  // namespace

int main(int argc, char **argv) {
  return velt::run_on_engine_thread([&] {
    mm_bottom_of_stack = &argc;
    if (velt::tmnet_cli_asked(argc, argv)) return velt::tmnet_cli_run(argc, argv);
    veltutil_register();
    // The probe's own.
    g_ends = list("VELT_RUNPROBE_ENDS");
    static wm_testing::headless term;
    if (!isatty(STDIN_FILENO)) {
      term.install();
      for (const std::string &k : list("VELT_RUNPROBE_KEYS")) {
        // ROW.COL=TEXT:KEY types the text at the cell first.
        const size_t eq = k.find('='), colon = k.rfind(':'), dot = k.find('.');
        if (eq != std::string::npos && colon != std::string::npos && colon > eq && dot < eq) {
          const i32 row = std::atoi(k.substr(0, dot).c_str()), col = std::atoi(k.substr(dot + 1, eq - dot - 1).c_str());
          term.script.push_back({row, col, k.substr(eq + 1, colon - eq - 1), key_code(k.substr(colon + 1))});
        } else {
          term.script.push_back({1, 1, "", key_code(k)});
        }
      }
      g_keys = !term.script.empty();
      g_screen = std::getenv("VELT_RUNPROBE_SCREEN") != nullptr;
      static tm_ops ops = *velt::tm_local_ops;
      g_show_before = ops.show;
      ops.show = probe_show;
      velt::tm_local_ops = &ops;
    }
    g_init_before = velt::start_init_points[velt::kInitQueries];
    velt::start_init_points[velt::kInitQueries] = probe_init;
    return velt_main(argc, argv);
  });
}

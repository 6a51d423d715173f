// Program start-up, in the fixed order of the subsystems; the user, the
// start-up invocation and the hooks; the system applications' APPL records
// and the first start's installation.
#include "runtime/start.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ss.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "dict/bs.h"
#include "dict/dd.h"
#include "dict/mu.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/fms_damage.h"
#include "fms/la.h"
#include "fms/ut_pass.h"
#include "interp/ii.h"
#include "interp/ii_rt.h"
#include "native/u_drv.h"
#include "native/vev.h"
#include "native/vev_flat.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "term/tm_keydef.h"
#include "term/tm_local.h"
#include "term/tm_login.h"
#include "term/tmnet_cli.h"
#include "types/date.h"
#include "types/num.h"
#include "wm/tm.h"
#include "wm/wm.h"
#include "wm/wm_scr.h"

namespace {

constexpr char kModule[] = "START";

bool start_file_manager() { return fm_init() != 0; }

// USER record fields of the start-up.
constexpr u32 kUsrLogin = 3;  // login name (80), key 1
constexpr u32 kLoginLen = 80;
constexpr u32 kUsrStartDb = 153;
constexpr u32 kUsrStartAp = 156;
constexpr u32 kUsrStartType = 159;
constexpr u32 kUsrStartName = 160;
constexpr u32 kUsrForceMenu = 266;  // "1": the runtime menu after an aborted start-up process
// SYSPARM fields of the terminal emulator's hooks.
constexpr u32 kSysparmDb = 30;
constexpr u32 kSysparmHookAp = 380;
constexpr u32 kSysparmHookVer = 383;
constexpr u32 kSysparmStartHook = 385;
constexpr u32 kSysparmExitHook = 475;
// A session file's first record: the invocation, then the database.
constexpr u16 kSessRecLen = 32767;
constexpr u32 kSessDb = 144;
constexpr u32 kSessHeadLen = 147;
// The DATABASE record's application and version; the hooks' lookup of a
// process.
constexpr u32 kDbAp = 3;
constexpr u32 kDbVer = 6;
constexpr u8 kHookByProcess = 3;

bool blank(const void *p, u32 n) { return ut_is_all(static_cast<const char *>(p), ' ', n); }
// The run's USER record, for the whole run.
u8 *user_record() {
  static u8 *const rec = static_cast<u8 *>(velt::region_static_alloc(velt::kUserLen));
  return rec;
}
// The start-up invocation, reused by every pass of the top-level loop.
invoc &startup_invoc() {
  static invoc *const inv = static_cast<invoc *>(velt::region_static_alloc(sizeof(invoc)));
  return *inv;
}

void set_process(invoc *v, const char *ap, const char *ver, u8 type, const char *name) {
  std::memcpy(v->ap, ap, 3);
  std::memcpy(v->ver, ver, 2);
  v->type = type;
  ut_cpy_fill(v->name, name, 30);
}
void runtime_menu(invoc *v) { set_process(v, "0LA", "00", 1, "VELT MENU"); }

// A system error reported under a scope frame of its own, so that a CANCEL
// answer ends the report and not the program.
void framed_report(const char *text) {
  std::snprintf(ut_dbg, sizeof ut_dbg, "%s", text);
  MARK(
      kMarkFamily, [](void *) { os_sys_err(kModule, __LINE__); }, nullptr, cleanup);
}

// A file manager's failure reported so.
void framed_checkstat(u32 status, const char *text) {
  struct report {
    u32 status;
    const char *text;
  } r{status, text};
  MARK(
      kMarkFamily,
      [](void *p) {
        auto *r = static_cast<report *>(p);
        checkstat(r->status, r->text, kModule, __LINE__);
      },
      &r, cleanup);
}

// A system file refused because it is damaged ends the run naming it (the
// last open that failed so, when its status is status or status is 0).
void damaged_end(u32 status) {
  u32 noted = 0;
  if (velt::fms_damaged(&noted) == nullptr || (status != 0 && status != noted)) return;
  startup_err(velt::dusr_cause(noted).c_str(), velt::kExitDamaged);
}

// ---- 8. The user ----

[[noreturn]] void user_unreadable(u32 status) {
  const std::string text = "Cannot read the USER File: " + velt::dusr_cause(status);
  startup_err(text.c_str(), velt::kExitNoUser);
}

[[noreturn]] void user_not_found(const u8 *login, u32 n) {
  char text[160];
  std::snprintf(text, sizeof text, "User System ID (%.*s) not found in USER File", static_cast<int>(n),
                reinterpret_cast<const char *>(login));
  startup_err(text, velt::kExitNoUser);
}

// The run's user: the USER record of the login name into the common area.
// A missing or empty USER file (a new installation) admits everyone with a
// blank user; one whose users were all deleted admits nobody, and one that
// is there but cannot be opened or read refuses the
// run, and so does a login name it does not hold (an empty name matches no
// record).
void identify_user() {
  if (const char *named = velt::login_user_arg(os_argv); named != nullptr)
    if (const char *why = velt::login_user_refused(named)) startup_err(why, velt::kExitNoUser);
  len_str name{};
  os_uid(&name);
  u8 *rec = user_record();
  SET_BLANK(rec, velt::kUserLen);
  const u32 n = name.str.get() != nullptr ? std::min<u32>(name.len, kLoginLen) : 0;
  if (n != 0) std::memcpy(rec + kUsrLogin, name.str.get(), n);
  const u32 shown = ut_buflen(rec + kUsrLogin, kLoginLen);
  SET_BLANK(com->user_id, 3);
  com->user_rec = nullptr;
  u32 status = 0;
  switch (open_dusr(&status)) {
    case velt::dusr_state::absent:
      return;
    case velt::dusr_state::emptied:
      startup_err(velt::kDusrEmptied, velt::kExitNoUser);
    case velt::dusr_state::failed:
      damaged_end(status);
      user_unreadable(status);
    case velt::dusr_state::ready:
      break;
  }
  if (shown == 0) user_not_found(rec + kUsrLogin, 0);
  velt::cat_file users(INIT_DUSR_FDB);
  if (!users.open(com->base_scope, kFoSysdirOpt, 0x01, 0x0F)) {
    damaged_end(users.status());
    user_unreadable(users.status());
  }
  arb *a = users.file();
  a->rec = rec;
  a->max_len = velt::kUserLen;
  a->key_num = 1;
  a->key_end = nullptr;
  a->options = kAoEqual;
  if (!fm_read(a)) {
    status = a->status;
    users.close();
    if (status == kFsNotFound) user_not_found(rec + kUsrLogin, shown);
    user_unreadable(status);
  }
  std::memcpy(com->user_id, rec, 3);
  com->user_rec = rec;
  if (!users.close()) checkstat(users.status(), "can't close USER file", kModule, __LINE__);
}

// ---- 16. The start-up invocation ----

// The session's first record into the start-up invocation and the run's
// database; false when the file has none (or one too short to hold them).
// The addresses a stored invocation holds belong to the run that wrote it:
// they are cleared, with the count of constraint values they describe.
bool read_session(invoc *v) {
  FDB fdb{};
  INIT_FDB(&fdb, kClassDisk, kSessRecLen, 1, nullptr, 0);
  INIT_SRC_PATH(&fdb, "0LA", "00", ss_session, kPathSess);
  if (!FM_OPEN(&fdb, com->level, kFoSysdirOpt | kFoNoDict | kFoCreateOpen, 0x01, 0x01)) return true;
  arb *a = fdb.fi_arb.get();
  auto *rec = static_cast<u8 *>(velt::fm_zalloc(kSessRecLen));
  a->rec = rec;
  a->max_len = kSessRecLen;
  a->key_end = nullptr;
  a->options = kAoFirst;
  bool found = fm_start(a) != 0;
  if (found) {
    a->options = 0;
    found = fm_rdnxt(a) != 0 && a->rec_len >= kSessHeadLen;
  }
  if (found) {
    std::memcpy(com->db_id, rec + kSessDb, 3);
    std::memcpy(v, rec, sizeof(invoc));
    v->surface1 = nullptr;
    v->surface2 = nullptr;
    v->parent = nullptr;
    v->cns_count = 0;
    v->cns_map = nullptr;
    v->cns_desc = nullptr;
    v->cns_vals = nullptr;
  }
  if (!FM_CLOSE(a, 0)) checkstat(a->status, "can't close session", kModule, __LINE__);
  mm_free(rec);
  return found;
}

// Chooses the start-up invocation: the command line's (or its session's),
// the user's start-up process, or the runtime menu. True when an abort of
// it brings up the runtime menu once (the user record's force flag).
bool choose_startup(invoc *v, bool cmd_line_ovr) {
  const u8 *user = com->user_rec.get();
  const bool force = user != nullptr && user[kUsrForceMenu] == '1';
  if (cmd_line_ovr) {
    if (!blank(ss_session, sizeof ss_session) && !read_session(v)) SET_BLANK(ss_session, sizeof ss_session);
    return force;
  }
  if (user != nullptr && !blank(user + kUsrStartDb, 3)) {
    std::memcpy(v->ap, user + kUsrStartAp, 3);
    SET_BLANK(v->ver, 2);
    v->type = user[kUsrStartType];
    std::memcpy(v->name, user + kUsrStartName, 30);
    std::memcpy(com->db_id, user + kUsrStartDb, 3);
    return force;
  }
  runtime_menu(v);
  return false;
}

// Whether the APPL file holds a record of the application, of any version
// (true when there is no APPL file to ask).
bool appl_holds(const char *ap) {
  arb *a = fm_dap_arb;
  if (a == nullptr) return true;
  u8 rec[kApplLen];
  SET_BLANK(rec, kApplLen);
  std::memcpy(rec + 4, ap, 3);
  u8 *was = a->rec.get();
  a->rec = rec;
  a->max_len = kApplLen;
  PROTO_FULL(a, 0, rec);
  a->options = 0;
  bool found = fm_start(a) != 0;
  if (found) {
    a->options = 0;
    found = fm_rdnxt(a) != 0 && std::memcmp(rec + 4, ap, 3) == 0;
  }
  a->rec = was;
  return found;
}

// The command line's start-up, before the window manager starts: the
// database it names has its DATABASE record, its application its APPL
// record (the system applications' are written by the first start), the
// process its PROCESS record (after the hooks; unless the user's record
// forces the runtime menu after an abort), and without a process name
// the application a default menu, as the start-up process will look for
// them; else the program ends with words that name the missing one.
void check_named_startup(const invoc &v) {
  char text[160];
  const auto refuse = [&](const char *fmt, const char *a, const char *b = "", const char *c = "") {
    std::snprintf(text, sizeof text, fmt, a, b, c);
    startup_err(text, velt::kExitNoStartup);
  };
  char db[4] = {};
  std::memcpy(db, com->db_id, 3);
  const u8 *ddb = pi_get_ddb(db);
  // A database is looked for when it gives the application, or when the
  // application needs one.
  const auto need_database = [&] {
    if (!blank(db, 3) && ddb == nullptr) refuse("Database %s is not defined (no DATABASE record)", db);
  };
  PCB img;
  std::memset(static_cast<void *>(&img), 0, sizeof img);
  std::memcpy(img.inv.ap, v.ap, 3);
  img.inv.type = v.type;
  std::memcpy(img.inv.name, v.name, 30);
  bool name_blank = blank(v.name, 30);
  if (blank(v.ap, 3)) {
    // The database's application, or the user's start-up or the runtime
    // menu.
    need_database();
    if (ddb == nullptr) return;
    std::memcpy(img.inv.ap, ddb + kDbAp, 3);
    name_blank = true;
  }
  char ap[4] = {}, ver[3] = {};
  std::memcpy(ap, img.inv.ap, 3);
  if (IS_ZOZ_AP(ap) == 0 && !appl_holds(ap)) refuse("Application %s is not defined (no APPL record)", ap);
  if (db_required(ap)) need_database();
  // Without a database, an application that needs one starts the user's
  // start-up database or the runtime menu.
  if (ddb == nullptr && db_required(ap)) return;
  if (ddb != nullptr && db_required(ap))
    std::memcpy(ver, ddb + kDbVer, 2);
  else
    std::memcpy(ver, std::memcmp(ap, "0DN", 3) == 0 ? v.ver : "00", 2);
  std::memcpy(img.inv.ver, ver, 2);
  if (name_blank) {
    const u8 *parm = pi_get_dparm(ap, ver);
    if (parm == nullptr)
      refuse(
          "No default process could be found: application %s has no start-up menu (no PARAM record; -t= and "
          "-p= name a process)",
          ap);
    const u8 *dbxap = ddb != nullptr ? pi_get_ddbxap(db, ap) : nullptr;
    if (velt::pi_dflt_menu(parm, dbxap != nullptr ? dbxap[velt::kDbxapPhase] : 2) == nullptr)
      refuse("No default process could be found: the start-up menu of application %s is blank", ap);
    return;
  }
  // A user whose record forces the runtime menu after an aborted start-up
  // process gets that menu instead.
  const u8 *user = com->user_rec.get();
  if (user != nullptr && user[kUsrForceMenu] == '1') return;
  hook_proc(&img, kHookByProcess, db);
  u8 rec[velt::dproc::kLen];
  u32 status = 0;
  if (read_dproc(img.inv.ap, img.inv.ver, img.inv.type, img.inv.name, rec, nullptr, &status) == 0) {
    char name[31] = {}, type[4];
    std::memcpy(name, img.inv.name, 30);
    for (size_t n = 30; n > 0 && name[n - 1] == ' '; --n) name[n - 1] = '\0';
    std::snprintf(type, sizeof type, "%u", img.inv.type);
    std::memcpy(ap, img.inv.ap, 3);
    refuse("Process \"%s\" of type %s of application %s not found (no PROCESS record)", name, type, ap);
  }
}

// ---- 20, 23. The terminal emulator's hooks ----

// Runs the start or exit hook: the system parameter record's, or 0AD's
// "ZOBTERM (STARTUP)" or "ZOBTERM (EXIT)" on a blank database without one.
// A record whose hook names no process has no hook. The run's database is
// restored afterwards; the hook's end status does not matter.
void run_hook(bool at_start) {
  char saved[3];
  std::memcpy(saved, com->db_id, 3);
  invoc h = pi_invoc;
  if (const u8 *parm = pi_get_dsysparm(); parm != nullptr) {
    const u8 *name = parm + (at_start ? kSysparmStartHook : kSysparmExitHook);
    if (blank(parm + kSysparmHookAp, 3) || blank(name, 30)) return;
    std::memcpy(h.ap, parm + kSysparmHookAp, 3);
    std::memcpy(h.ver, parm + kSysparmHookVer, 2);
    std::memcpy(h.name, name, 30);
    std::memcpy(com->db_id, parm + kSysparmDb, 3);
  } else {
    set_process(&h, "0AD", "00", 6, at_start ? "ZOBTERM (STARTUP)" : "ZOBTERM (EXIT)");
    SET_BLANK(com->db_id, 3);
  }
  h.type = 6;
  h.kind = 2;
  MARK(kMarkFamily, pi_exec, &h, cleanup);
  std::memcpy(com->db_id, saved, 3);
}

// ---- 21. The top-level loop ----

// Runs the start-up invocation: its end status (a LOGOUT unwinds the frame
// with its status).
u32 run_startup(invoc *v) {
  v->end_status = 0;
  const u32 caught = MARK(kMarkFamily, pi_exec, v, cleanup);
  return caught != kEndNormal ? caught : v->end_status;
}

bool ordinary_end(u32 st) {
  return st == kEndNormal || st == velt::kEndEnd || st == kEndCancel || st == velt::kEndAbort || st == velt::kEndLogout;
}

void finish_terminal() {
  wm_finish();
  velt::tm_curses_end();
}

}  // namespace

int velt_main(int argc, char **argv) {
  // 1. The bottom of the stack, for the memory statistics.
  mm_bottom_of_stack = &argc;
  // 2. The environment file and the "--NAME=value" arguments.
  os_load_env(argc, argv);
  // The date conversions serve the start-up's clock (VELT_FAKE_TIME).
  cv_date_register();
  cv_num_register();
  // ---- The local terminal's points: the login dialog that the user
  // identification runs with -login, and who the system administrator is
  // (all-user keymaps).
  velt::tm_login_register();
  velt::kd_admin_point = velt::kd_is_admin;
  velt::wm_name_keys_point = velt::kd_name_keys;
  // ---- end of the local terminal's points
  // 5. Operating-system layer, common area and file manager.
  velt::fm_init_point = start_file_manager;
  velt::u_bind();
  // The native file utilities that the command line runs and ends with.
  velt::vev_tools_bind();
  if (!os_init(argc, argv)) return 1;
  // Messages and the token cache: their points, pool and cache files (the
  // bootstrap reports through them). Language "00" is selected below.
  velt::la_register();
  la_init();
  // 6. Conversions; the argument count and vector in the common area.
  cv_init();
  com->argc = static_cast<u16>(argc);
  com->argv = argv;
  // The verifier of -v= takes a key's null value from the data file's
  // structure file.
  velt::vev_null_rec_point = velt::dd_struct_null_rec;
  // 7. The run's database, application and version start blank.
  std::memset(com->db_id, ' ', sizeof com->db_id);
  std::memset(com->app_id, ' ', sizeof com->app_id);
  std::memset(com->app_ver, ' ', sizeof com->app_ver);
  // 8. The user: the login name (with -login the local login dialog, on
  // the terminal before the messages and the window manager; a cancelled
  // or refused login ends the program with -1) and its USER record.
  identify_user();
  // A run the login service started carries the user it checked.
  const bool checked_user = velt::login_user_arg(os_argv) != nullptr && com->user_rec.get() != nullptr;
  // 9. The process runtime's tables, template invocation and readers.
  pi_init();
  // 10. The command line, on a copy of the template invocation.
  invoc &inv = startup_invoc();
  inv = pi_invoc;
  u8 mode = kModeNormal;
  const bool cmd_line_ovr = os_parse_cmd(&argc, &argv, reinterpret_cast<u8 *>(&inv), com->db_id, &mode);
  // The options are gone from the vector the common area shares.
  com->argc = static_cast<u16>(argc);
  // A command line whose parse stopped is refused at once.
  if (!velt::os_cmd_refusal.empty()) {
    std::fputs(velt::os_usage_text, stderr);
    std::fprintf(stderr, "veltutil: %s\n", velt::os_cmd_refusal.c_str());
    return velt::kExitBadCommand;
  }
  // 11. Modes that end the program here.
  if (mode == kModeUsage) return 1;
  // The bootstrap of the system applications (VELT_BOOTSTRAP set): 0 when
  // every step completed.
  if (mode == kModeBootstrap) {
    if (!bs_bootstrap()) return velt::kExitBootRefused;
    if (velt::bs_in_use) return velt::kExitBootInUse;
    return velt::bs_failed ? velt::kExitBootFailed : 0;
  }
  // 12. The messages of language "00".
  char lang[3] = {'0', '0', ' '};
  if (!la_slct(lang, com->base_scope)) {
    damaged_end(0);
    // What keeps the data root from being used, when something does.
    const char *root = velt::data_root_problem(false);
    const std::string text = std::string(
                                 "\n\tUnable to open System Administration files,\n\tcheck file protections "
                                 "and VELTPATH") +
                             (root != nullptr ? std::string(": ") + root : std::string());
    startup_err(text.c_str(), velt::kExitNoLanguage);
  }
  // 13. Modes that end the program once the messages are open.
  // ---- Network terminal: a keyboard redefinition for a network client
  // (the program sets the point); it ends the program.
  if (mode == kModeKeymap && com->net_socket != 0 && velt::tmnet_remap_point != nullptr) velt::tmnet_remap_point();
  // ---- The keyboard definition on the local terminal.
  if (mode == kModeKeymap && com->net_socket == 0) return veltkeys();
  // ----
  // ---- The remote file server: it serves the connection as the user the
  // login service checked, and ends the program.
  if (mode == kModeFmsServer && velt::netio_serve_point != nullptr) {
    if (!checked_user) {
      std::fputs(
          "veltutil: -fms_server serves only the user the login service checked (-login_user= naming a user "
          "of the USER file)\n",
          stderr);
      return velt::kExitNoCheckedUser;
    }
    if (com->net_socket == 0) {
      std::fputs("veltutil: -fms_server needs the connection's socket (-f=)\n", stderr);
      return velt::kExitBadCommand;
    }
    return velt::netio_serve_point();
  }
  // ----
  if (mode == kModeKeymap || mode == kModeFmsServer) {
    std::fprintf(stderr, "veltutil: %s is not available in this program\n",
                 mode == kModeKeymap ? "the keyboard definition" : "the remote file server");
    return velt::kExitNoUtility;
  }
  if (mode == kModeOdbcServer) {
    std::fputs("veltutil: the ODBC server is not built into this program\n", stderr);
    return 1;
  }
  // The start-up that the command line names exists (not a session's).
  if (cmd_line_ovr && blank(ss_session, sizeof ss_session)) check_named_startup(inv);
  // 14. The window manager, on the local terminal when the program runs on
  // one; a background run needs none.
  velt::tm_local_start();
  if (velt::tm_current() == nullptr && !com->background)
    startup_err("Unable to Initialize Window Manager: there is no terminal (standard input and output are not one)",
                velt::kExitWmInit);
  velt::start_window_manager();
  // 15. The compilers, the loader, the runtime services, the interpreter,
  // the statement editor, the subsystems the program links beside the
  // engine, and the dictionary compile.
  pc_init();
  pl_init();
  rt_init();
  sc_init();
  ii_init();
  se_init();
  for (void (*init)() : velt::start_init_points)
    if (init != nullptr) init();
  dd_init();
  // 16. The start-up invocation.
  bool force_startup = choose_startup(&inv, cmd_line_ovr);
  // 17. The system applications' records; a first start installs and ends.
  if (chk_install()) {
    finish_terminal();
    return 0;
  }
  // 18, 19. A background run never forces the menu, nor runs the hooks.
  if (com->background) force_startup = false;
  com->zobterm = std::getenv("VELT_ZOBTERM") != nullptr ? 1 : 0;
  const bool hooks = com->zobterm != 0 && !com->background;
  // 20. The start hook.
  if (hooks) run_hook(true);
  // 21, 22. The top-level loop, once more for the runtime menu after an
  // aborted start-up process.
  u32 st = run_startup(&inv);
  if (force_startup && st == velt::kEndAbort) {
    runtime_menu(&inv);
    force_startup = false;
    st = run_startup(&inv);
  }
  if (st == velt::kEndLogoutExit) {
    finish_terminal();
    os_logout();
    velt::os_end_program(0);
  }
  if (st == kEndFatal) framed_report("An unrecoverable error has occurred (signal), exiting");
  // 23. The exit hook.
  if (hooks) run_hook(false);
  // 24, 25. The window manager's end and the exit code: 0 after an
  // ordinary end, else the end status; one that does not fit an exit code
  // is named on standard error.
  finish_terminal();
  if (ordinary_end(st)) return 0;
  if (st == velt::kEndNoProc) std::fputs("veltutil: no default process could be found for the start-up\n", stderr);
  if (st > 255) {
    std::fprintf(stderr, "veltutil: the start-up process ended with status %u\n", st);
    return velt::kExitBigStatus;
  }
  return static_cast<int>(st);
}

void startup_err(const char *text, int code) {
  char line[sizeof ut_dbg];
  std::snprintf(line, sizeof line, "VELT Startup Failure: %s", text);
  // Under a frame of its own: a CANCEL answer to the window's report still
  // ends the program with the code.
  framed_report(line);
  // Written to standard error before the window manager's window exists,
  // and so on the user's terminal once the program has given it back.
  velt::os_end_program(code);
}

namespace {

// The words for a failed start of the window manager with its cause, and
// the exit code.
std::string wm_failure(u32 status, int *code) {
  *code = velt::kExitWmInit;
  const bool local = velt::tm_current() == velt::tm_local_ops;
  if (const char *why = velt::tm_curses_failure(); why != nullptr && local)
    return std::string("Unable to Initialize Window Manager: the terminal cannot be used: ") + why;
  if (status == kWmNoTerminal) return "Unable to Initialize Window Manager: the terminal could not be attached";
  char type[11] = {}, user[4] = {};
  std::memcpy(type, com->keymap_name, 10);
  std::memcpy(user, com->keymap_user, 3);
  for (char *p : {type, user})
    for (size_t n = std::strlen(p); n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0'); --n) p[n - 1] = '\0';
  char text[512];
  if (status == kWmNoKeymap) {
    *code = velt::kExitNoKeymap;
    std::snprintf(text, sizeof text,
                  "Can't find a keymap for this terminal/user: no DATA ENTRY keymap of terminal type %s%s%s in the "
                  "DFLTMAP or KEYMAP file (-m= or VELT_KEYMAP chooses another type)",
                  type, user[0] != '\0' ? ", user " : "", user);
    return text;
  }
  if (const char *root = velt::data_root_problem(false))
    return std::string("Unable to Initialize Window Manager: ") + root;
  const char *meaning = velt::fms_status_text(status);
  if (meaning != nullptr)
    std::snprintf(text, sizeof text,
                  "Unable to Initialize Window Manager: the default keymap file DFLTMAP cannot be opened: %s "
                  "(status %u)",
                  meaning, status);
  else
    std::snprintf(text, sizeof text, "Unable to Initialize Window Manager (status %u)", status);
  return text;
}

}  // namespace

void velt::start_window_manager() {
  // The message lists the show loop keeps and shows.
  velt::la_create_fi_point = la_create_fi;
  velt::la_add_msg_point = [](arb *list, u32 number, u32 seq) { la_add_msg(3, list, number, seq); };
  velt::la_show_msg_point = [](arb *list, u32 *key) {
    u16 k = 0;
    la_show_msg(list, &k);
    *key = k;
  };
  u32 status = 0;
  if (wm_init(&status)) return;
  damaged_end(status);
  int code = 0;
  const std::string text = wm_failure(status, &code);
  startup_err(text.c_str(), code);
}

void cleanup(u32) {}

void init_dap(u8 *rec, const char *app, const char *ver, const char *desc) {
  SET_BLANK(rec, kApplLen);
  std::memcpy(rec + 4, app, 3);
  std::memcpy(rec + 7, ver, 2);
  velt::put_u16le(rec + 10, 0);
  velt::put_u16le(rec + 12, 0);
  ut_cpy_fill(rec + 14, desc, 30);
  // The first default block: four single characters (44), two one-byte
  // numbers not set (48, 49), a u16 (50), four texts (52); the second
  // block is a copy.
  rec[48] = 0xFF;
  rec[49] = 0xFF;
  velt::put_u16le(rec + 50, 0);
  std::memcpy(rec + 92, rec + 44, 48);
  velt::put_u32le(rec + 140, 0);
  rec[144] = 0;
  rec[146] = 0;
  rec[251] = 0;
  os_velt_time(rec + 296);
  std::memcpy(rec + 304, rec + 296, 8);
}

namespace {

struct sys_app {
  const char *id, *desc;
};
constexpr sys_app kSysApps[] = {{"0AD", "Application Design"},
                                {"0DB", "Database Management"},
                                {"0LA", "Velt Runtime"},
                                {"0SA", "System Administration"}};
constexpr int kSysAppCount = sizeof kSysApps / sizeof kSysApps[0];

// Removes the APPL records of the system applications marked in wrote.
void remove_appl(const bool *wrote) {
  velt::cat_file appl(INIT_DAP_FDB);
  if (!appl.open(com->base_scope, 0, 0x0F, 0x0F)) {
    checkstat(appl.status(), "can't open APPL file", kModule, __LINE__);
    return;
  }
  arb *a = appl.file();
  auto *rec = static_cast<u8 *>(velt::fm_zalloc(kApplLen));
  for (int i = 0; i < kSysAppCount; ++i) {
    if (!wrote[i]) continue;
    SET_BLANK(rec, kApplLen);
    std::memcpy(rec + 4, kSysApps[i].id, 3);
    std::memcpy(rec + 7, "00", 2);
    a->rec = rec;
    a->max_len = kApplLen;
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual | kAoHold;
    bool gone = fm_read(a) != 0;
    if (gone) {
      a->options = 0;
      gone = fm_del(a) != 0;
    }
    if (!gone) checkstat(a->status, "can't remove APPL record", kModule, __LINE__);
  }
  mm_free(rec);
  if (!appl.close()) checkstat(appl.status(), "can't close APPL file", kModule, __LINE__);
}

// The installation did not complete: what it wrote goes, and the program
// ends with the text.
[[noreturn]] void install_failed(const bool *wrote, const char *text) {
  remove_appl(wrote);
  startup_err(text, velt::kExitInstall);
}

}  // namespace

bool chk_install() {
  velt::cat_file appl(INIT_DAP_FDB);
  if (!appl.create(com->base_scope, 100, kFoSysdirOpt | kFoCreateOpen, 0x0F, 0x0F)) {
    damaged_end(appl.status());
    const std::string text = "Cannot create APPL file: " + velt::dusr_cause(appl.status());
    startup_err(text.c_str(), velt::kExitNoAppl);
  }
  arb *a = appl.file();
  auto *rec = static_cast<u8 *>(velt::fm_zalloc(kApplLen));
  a->rec = rec;
  a->max_len = kApplLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  bool any = fm_start(a) != 0;
  if (any) {
    a->options = 0;
    any = fm_rdnxt(a) != 0;
  }
  // Only a file that says it has no record, and whose data holds none, is
  // empty: one that cannot be read, or whose keys reach none of its
  // records, is no first start.
  bool empty = !any && (a->status == kFsEof || a->status == kFsNotFound);
  if (empty && velt::fm_no_rec_check_point != nullptr) {
    if (const u32 st = velt::fm_no_rec_check_point(a); st != 0) {
      appl.close();
      damaged_end(st);
    }
  }
  if (!any && !empty) checkstat(a->status, "can't read APPL file", kModule, __LINE__);
  bool wrote[kSysAppCount] = {};
  bool failed = false;
  for (int i = 0; i < kSysAppCount; ++i) {
    init_dap(rec, kSysApps[i].id, "00", kSysApps[i].desc);
    a->rec = rec;
    a->rec_len = kApplLen;
    a->options = 0;
    if (fm_write(a)) {
      wrote[i] = true;
    } else if (a->status != kFsDupKey) {
      failed = true;
      char text[64];
      std::snprintf(text, sizeof text, "can't write the APPL record of %s", kSysApps[i].id);
      framed_checkstat(a->status, text);
    }
  }
  mm_free(rec);
  if (!appl.close()) checkstat(appl.status(), "can't close APPL file", kModule, __LINE__);
  if (!empty) return false;
  if (failed) install_failed(wrote, "The system applications' APPL records could not be written");
  invoc v = pi_invoc;
  set_process(&v, "0SA", "00", 6, "INSTALL");
  v.end_status = 0;
  const u32 caught = MARK(kMarkFamily, pi_exec, &v, cleanup);
  const u32 st = caught != kEndNormal ? caught : v.end_status;
  if (st != kEndNormal && st != velt::kEndEnd) {
    char text[96];
    std::snprintf(text, sizeof text, "The installation process 0SA INSTALL ended with status %u", st);
    install_failed(wrote, text);
  }
  return true;
}

// Program start-up, in the fixed order of the subsystems. Steps whose
// subsystem is not built yet are left out; each issue that builds one adds
// its step here.
#include "runtime/start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/os.h"
#include "dict/bs.h"
#include "dict/dd.h"
#include "dict/mu.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "interp/ii.h"
#include "interp/ii_rt.h"
#include "native/u_drv.h"
#include "native/vev.h"
#include "native/vev_flat.h"
#include "process/pc.h"
#include "process/pl.h"
#include "runtime/pi_invoc.h"
#include "term/tm_keydef.h"
#include "term/tm_local.h"
#include "term/tm_login.h"
#include "term/tmnet_cli.h"
#include "types/date.h"
#include "types/num.h"
#include "wm/tm.h"
#include "wm/wm.h"

namespace {

bool start_file_manager() { return fm_init() != 0; }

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
  // ---- end of the local terminal's points
  // 5. Operating-system layer, common area and file manager.
  velt::fm_init_point = start_file_manager;
  velt::u_bind();
  // The native file utilities that the command line runs and ends with.
  velt::vev_tools_bind();
  if (!os_init(argc, argv)) return 1;
  // Messages and the token cache: their points, pool and cache files. The
  // language itself is selected by the process runtime's start-up.
  velt::la_register();
  la_init();
  cv_init();
  // The process compiler's descriptors of the module subfiles, once the
  // file manager's templates are filled.
  pc_init();
  // The module loader: its pool, the module cache and the trace file.
  pl_init();
  sc_init();
  // The interpreter: its trace file, pool, handler table and traps switch.
  ii_init();
  se_init();
  // The dictionary compile's start-up entry.
  dd_init();
  // The verifier of -v= takes a key's null value from the data file's
  // structure file.
  velt::vev_null_rec_point = velt::dd_struct_null_rec;
  // 6. The argument count and vector in the common area.
  com->argc = static_cast<u16>(argc);
  com->argv = argv;
  // 7. The run's database, application and version start blank.
  std::memset(com->db_id, ' ', sizeof com->db_id);
  std::memset(com->app_id, ' ', sizeof com->app_id);
  std::memset(com->app_ver, ' ', sizeof com->app_ver);
  // ---- 8. Identify the user: the login name, or with -login the local
  // login dialog, on the terminal before the messages and the window
  // manager (a cancelled or refused login ends the program with -1). The
  // USER record of the run comes with the process runtime.
  len_str login_name{};
  os_uid(&login_name);
  // ---- end of the user identification
  // 9. The process runtime's tables, template invocation and readers.
  pi_init();
  // The runtime services, on the runtime's template invocation: the error
  // display file, the compile-error list and its display invocation.
  rt_init();
  // 10. The command line, on the start-up invocation.
  u8 invoc[144] = {};
  std::memset(invoc + kInvocAp, ' ', 3);
  std::memcpy(invoc + kInvocAp + 3, "00", 2);
  invoc[kInvocType] = 1;
  std::memset(invoc + kInvocName, ' ', 30);
  u8 mode = kModeNormal;
  bool cmd_line_ovr = os_parse_cmd(&argc, &argv, invoc, com->db_id, &mode);
  (void)cmd_line_ovr;  // chooses the start-up invocation once processes run
  // The options are gone from the vector the common area shares.
  com->argc = static_cast<u16>(argc);
  // 11. Modes that end the program here.
  if (mode == kModeUsage) return 1;
  // The bootstrap of the system applications (VELT_BOOTSTRAP set): 0 when
  // every step completed.
  if (mode == kModeBootstrap) {
    if (!bs_bootstrap()) return velt::kExitBootRefused;
    return velt::bs_failed ? velt::kExitBootFailed : 0;
  }
  // ---- Network terminal: a keyboard redefinition for a network client
  // (the program sets the point); it ends the program.
  if (mode == kModeKeymap && com->net_socket != 0 && velt::tmnet_remap_point != nullptr) velt::tmnet_remap_point();
  // ----
  // 13. Modes that end the program once the messages are open.
  // ---- The keyboard definition on the local terminal (the network
  // terminal's comes with the network client).
  if (mode == kModeKeymap && com->net_socket == 0) return veltkeys();
  // ---- end of the keyboard definition
  if (mode == kModeKeymap || mode == kModeFmsServer) {
    std::fprintf(stderr, "veltutil: %s is not available in this program\n",
                 mode == kModeKeymap ? "the keyboard definition" : "the remote file server");
    return velt::kExitNoUtility;
  }
  if (mode == kModeOdbcServer) return 1;
  // ---- 14. The window manager, on the local terminal when the program
  // runs on one.
  velt::tm_local_start();
  if (velt::tm_current() == nullptr) {
    std::fprintf(stderr, "veltutil: started; the terminal and the processes are not built yet\n");
    return 0;
  }
  velt::start_window_manager();
  wm_finish();
  velt::tm_curses_end();
  std::fprintf(stderr, "veltutil: started; the processes are not built yet\n");
  return 0;
  // ---- end of the window manager's start
}

void startup_err(const char *text, int code) {
  std::snprintf(ut_dbg, sizeof ut_dbg, "VELT Startup Failure: %s", text);
  os_sys_err("START", __LINE__);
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
  int code = 0;
  const std::string text = wm_failure(status, &code);
  startup_err(text.c_str(), code);
}

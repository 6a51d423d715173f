// The local login on the user's terminal: the dialog drawn into the local
// terminal's screen buffer and read as raw key codes, before any keymap
// or window manager exists.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/os.h"
#include "core/ss.h"
#include "term/tm_local.h"
#include "term/tm_login.h"
#include "term/tmnet_cli.h"
#include "term/tmnet_login.h"

namespace velt {

namespace {

struct term_io : lg_io {
  u16 key() override {
    for (;;) {
      tm_cmd cmd;
      const u16 k = tm_dev->read(&cmd);
      if (k != kKcCommand) return k;  // clicks and the terminal's menus do nothing here
    }
  }
  void show(const lg_view &v) override {
    lg_screen s;
    lg_draw(v, &s);
    scr.boxes.clear();
    for (int r = 0; r < kScrRows; ++r) {
      std::memcpy(scr.ch[r], s.ch[r], kScrCols);
      for (int c = 0; c < kScrCols; ++c) scr.attr[r][c] = s.input[r][c] != 0 ? kCellInput : 0;
    }
    tm_dev->paint(0, 0, kScrRows, kScrCols);
    tm_dev->flush(s.row, s.col);
  }
};

}  // namespace

bool lg_local_login(std::string *uid) {
  u32 status = 0;
  const dusr_state st = open_dusr(&status);
  if (st == dusr_state::absent) {
    uid->clear();
    return true;
  }
  if (st == dusr_state::emptied) {
    std::fprintf(stderr, "veltutil: %s\n", kDusrEmptied);
    return false;
  }
  if (st == dusr_state::failed) {
    std::fprintf(stderr, "veltutil: the USER file cannot be opened or read: %s; nobody can log in\n",
                 dusr_cause(status).c_str());
    return false;
  }
  trm t{};
  tm_local_table.trm_attach(&t);
  if (t.instance == 0 || tm_dev == nullptr) {
    const char *why = tm_curses_failure();
    std::fprintf(stderr, "veltutil: the login needs a terminal%s%s\n", why != nullptr ? ": " : "",
                 why != nullptr ? why : "");
    return false;
  }
  term_io io;
  const int r = LoginDlgProc(io);
  tm_clear_screen();
  tm_dev->paint(0, 0, kScrRows, kScrCols);
  tm_dev->flush(0, 0);
  // The terminal goes back to the shell's modes until the window manager
  // attaches it.
  tm_local_table.suspend();
  if (r != 1) {
    std::fprintf(stderr, "veltutil: the login was cancelled or refused\n");
    return false;
  }
  *uid = tm_uid;
  return true;
}

void tm_login_register() { tm_login_point = tm_login; }

bool tm_local_start() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  tm_local_register();
  return true;
}

}  // namespace velt

// The network form when the command line asks for the network terminal
// client (the same exact rule the program's entry uses), else the local
// login. A cancelled or refused login ends the program.
const char *tm_login() {
  if (com != nullptr && velt::tmnet_cli_asked(com->argc, com->argv)) {
    if (!velt::tmnet_net_login()) velt::os_end_program(-1);
    tm_uid = net_uid;
    return tm_uid.c_str();
  }
  std::string uid;
  if (!velt::lg_local_login(&uid)) velt::os_end_program(-1);
  tm_uid = uid;
  return tm_uid.c_str();
}

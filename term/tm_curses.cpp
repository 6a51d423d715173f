// The local terminal on the user's terminal through ncursesw: the eleven
// terminal operations, terminal keys decoded into key codes, cells painted
// as UTF-8 in their colours, xterm mouse reports, the menus drawn over the
// screen, and the terminal given back at exit and after a crash.
#include <curses.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "core/com.h"
#include "core/os.h"
#include "term/tm_local.h"
#include "wm/wm_keys.h"

namespace velt {

namespace {

bool g_active = false;
bool g_suspended = false;  // an outside program has the terminal
int g_guard = -1;          // socket to the process that restores the terminal
std::deque<u16> g_pending;
int g_cur_row = 0, g_cur_col = 0;  // the cursor of the last flush
std::string g_failure;             // why the terminal could not be started

// ---- Standard error while the full screen is up ----
// Text written to standard error while the full screen is up would land
// in the middle of the screen and vanish with it. When standard error is
// the terminal it goes to a memory file meanwhile and is written out on
// the terminal once the screen is given back (by the program, or by the
// watching process after a crash or a kill): so a message that ends the
// program stays readable after it ends.

int g_err_term = -1;                       // the terminal's standard error, kept aside
int g_err_file = -1;                       // the memory file standard error goes to meanwhile
constexpr off_t kErrKeep = 64 * 1024;      // written out at most
constexpr off_t kErrTrimAt = 1024 * 1024;  // kept down to kErrKeep beyond this

void capture_stderr() {
  if (g_err_file < 0) {
    if (!isatty(STDERR_FILENO)) return;
    g_err_file = memfd_create("velt-stderr", MFD_CLOEXEC);
    if (g_err_file < 0) return;
    g_err_term = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
    if (g_err_term < 0) {
      close(g_err_file);
      g_err_file = -1;
      return;
    }
  }
  std::fflush(stderr);
  dup2(g_err_file, STDERR_FILENO);
}

// Writes what the memory file holds (its last kErrKeep bytes) to fd out.
// Safe in a signal handler and in the watching process.
void write_captured(int file, int out) {
  struct stat st {};
  if (fstat(file, &st) != 0) return;
  char buf[4096];
  for (off_t at = st.st_size > kErrKeep ? st.st_size - kErrKeep : 0; at < st.st_size;) {
    const ssize_t n = pread(file, buf, sizeof buf, at);
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w <= 0) return;
      done += w;
    }
    at += n;
  }
}

// Standard error goes back to the terminal, with what was written meanwhile.
void release_stderr() {
  if (g_err_file < 0) return;
  std::fflush(stderr);
  dup2(g_err_term, STDERR_FILENO);
  write_captured(g_err_file, STDERR_FILENO);
  if (ftruncate(g_err_file, 0) == 0) lseek(g_err_file, 0, SEEK_SET);
}

// A long session that keeps writing to standard error keeps only the last
// part of it.
void trim_captured() {
  struct stat st {};
  if (g_err_file < 0 || fstat(g_err_file, &st) != 0 || st.st_size < kErrTrimAt) return;
  std::string tail(static_cast<size_t>(kErrKeep), '\0');
  const ssize_t n = pread(g_err_file, tail.data(), tail.size(), st.st_size - kErrKeep);
  if (n <= 0 || ftruncate(g_err_file, 0) != 0) return;
  if (pwrite(g_err_file, tail.data(), static_cast<size_t>(n), 0) != n) return;
  lseek(g_err_file, n, SEEK_SET);
}

// ---- Giving the terminal back ----

termios g_saved{};
char g_reset[256];
size_t g_reset_len = 0;
struct sigaction g_prev_abrt {};

// An abort, or SIGINT sent from outside, gives the terminal back at once,
// before the shell takes over, and tells the watching process it is done:
// a second reset from there, arriving after the shell has written again,
// would move the shell's cursor back over its own output.
void give_back_now() {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  if (write(STDOUT_FILENO, g_reset, g_reset_len) < 0) {
  }
  if (g_err_file >= 0) {
    dup2(g_err_term, STDERR_FILENO);
    write_captured(g_err_file, STDERR_FILENO);
    if (ftruncate(g_err_file, 0) == 0) lseek(g_err_file, 0, SEEK_SET);
  }
  if (g_guard >= 0) {
    const char q = 'q';
    if (write(g_guard, &q, 1) < 0) {
    }
  }
}

void on_abort(int sig) {
  give_back_now();
  sigaction(SIGABRT, &g_prev_abrt, nullptr);
  raise(sig);
}

// The handler is reset as it runs: the signal then ends the program as it
// ends any other (the terminal library's own would end it with status 1).
// In the raw terminal Ctrl-C sends none: it is a key.
void on_interrupt(int sig) {
  give_back_now();
  raise(sig);
}

// The watching process: until the engine ends it waits on the socket
// (fd 3), whatever signal arrives. Terminal signals are the engine's to
// take (a resize, an interrupt, a stop) and end nothing here; only the
// engine's end does, or its word that it gave the terminal back ('q').
[[noreturn]] void guard_main(const termios &saved, const std::string &reset, bool captured) {
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    signal(s, SIG_DFL);
  }
  for (int s : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2})
    signal(s, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  char c = 'k';
  if (write(3, &c, 1) != 1) _exit(0);
  for (;;) {
    const ssize_t n = read(3, &c, 1);
    if (n == 1) {
      if (c == 'q') _exit(0);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // the engine has ended
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (write(STDOUT_FILENO, reset.data(), reset.size()) < 0) _exit(1);
  if (captured) write_captured(4, STDERR_FILENO);
  _exit(0);
}

// A small process watches the engine: when the engine ends without having
// given the terminal back (a crash, a kill), it restores the saved modes,
// leaves the full-screen mode and writes out what the engine wrote to
// standard error meanwhile. It keeps no file of the engine open.
void start_guard(const termios &saved) {
  std::string reset = "\033[?1000l\033[?1002l\033[?1006l";
  for (const char *cap : {"sgr0", "cnorm", "rmcup"}) {
    const char *s = tigetstr(const_cast<char *>(cap));
    if (s != nullptr && s != reinterpret_cast<char *>(-1)) reset += s;
  }
  g_saved = saved;
  g_reset_len = std::min(reset.size(), sizeof g_reset);
  std::memcpy(g_reset, reset.data(), g_reset_len);
  struct sigaction sa {};
  sa.sa_handler = on_abort;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGABRT, &sa, &g_prev_abrt);
  sa.sa_handler = on_interrupt;
  sigaction(SIGINT, &sa, nullptr);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
  const pid_t pid = fork();
  if (pid < 0) {
    close(sv[0]), close(sv[1]);
    return;
  }
  if (pid == 0) {
    // The socket becomes fd 3 and the memory file fd 4, whatever numbers
    // they had: both are moved out of the way first.
    const bool captured = g_err_file >= 0;
    const int sock = fcntl(sv[1], F_DUPFD, 100), file = captured ? fcntl(g_err_file, F_DUPFD, 100) : -1;
    if (captured) dup2(g_err_term, STDERR_FILENO);
    dup2(sock, 3);
    if (captured) dup2(file, 4);
    close_range(captured ? 5 : 4, ~0U, 0);
    guard_main(saved, reset, captured);
  }
  close(sv[1]);
  char c = 0;
  if (read(sv[0], &c, 1) != 1) {
    close(sv[0]);
    return;
  }
  g_guard = sv[0];
}

// ---- Resizing ----
// A resize signal arrives on whichever thread the system picks; it only
// marks the resize and wakes the key wait, which takes the new size and
// paints the screen again.

int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_resized = 0;

void on_winch(int) {
  const int saved = errno;
  g_resized = 1;
  if (g_wake[1] >= 0 && write(g_wake[1], "w", 1) < 0) {
  }
  errno = saved;
}

void catch_resize() {
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = on_winch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

// The notice of a terminal smaller than the screen: shown once for each
// size, on the status row or, when that row is out of sight, on the last
// row there is, until the next key.
std::string g_notice;
int g_notice_size = 0;

void size_notice() {
  if (LINES >= kScrRows && COLS >= kScrCols) {
    g_notice.clear();
    g_notice_size = 0;
    return;
  }
  const int size = LINES * 1000 + COLS;
  if (size == g_notice_size) return;
  g_notice_size = size;
  g_notice = "Terminal " + std::to_string(LINES) + " x " + std::to_string(COLS) + ", needs " +
             std::to_string(kScrRows) + " x " + std::to_string(kScrCols);
}

int notice_row() { return std::min(LINES, kScrRows) - 1; }

// ---- Painting ----

void init_colours() {
  if (!has_colors()) return;
  start_color();
  use_default_colors();
  init_pair(1, COLOR_BLACK, COLOR_WHITE);  // raised field
  init_pair(2, COLOR_RED, -1);             // dark red text
  init_pair(3, COLOR_BLACK, COLOR_WHITE);  // inactive caption
  init_pair(4, COLOR_WHITE, COLOR_BLUE);   // active caption
  init_pair(5, COLOR_WHITE, COLOR_CYAN);   // highlight
}

// The terminal's own line-drawing character for a box glyph (its
// alternate character set, or the terminal library's ASCII stand-in where
// it has none); 0 for any other character.
chtype line_char(wchar_t g) {
  switch (g) {
    case L'\u2500':
      return ACS_HLINE;
    case L'\u2502':
      return ACS_VLINE;
    case L'\u250C':
      return ACS_ULCORNER;
    case L'\u2510':
      return ACS_URCORNER;
    case L'\u2514':
      return ACS_LLCORNER;
    case L'\u2518':
      return ACS_LRCORNER;
    case L'\u252C':
      return ACS_TTEE;
    case L'\u2534':
      return ACS_BTEE;
    case L'\u251C':
      return ACS_LTEE;
    case L'\u2524':
      return ACS_RTEE;
    case L'\u253C':
      return ACS_PLUS;
    default:
      return 0;
  }
}

void put_cell(int r, int c) {
  const u16 a = scr.attr[r][c];
  wchar_t w[2] = {static_cast<unsigned char>(scr.ch[r][c]), 0};
  chtype line = 0;
  if ((a & kCellNoEcho) != 0)
    w[0] = L' ';
  else if ((w[0] == L' ' || edge_over_text(r, c)) && (a & kCellInput) != kCellInput && edge_glyph(r, c) != 0)
    line = line_char(w[0] = edge_glyph(r, c));
  else if (w[0] < 0x20 || (w[0] >= 0x7F && w[0] < 0xA0))
    w[0] = L'?';  // control codes have no glyph
  attr_t at = A_NORMAL;
  if (a & kCellUnder) at |= A_UNDERLINE;
  // Input fields and raised fields are shown underlined.
  if (((a & kCellRaised) == kCellRaised || (a & kCellInput) == kCellInput) && slct_attr(a) == 0) at |= A_UNDERLINE;
  const int pair = has_colors() ? slct_attr(a) : 0;
  if (!has_colors() && slct_attr(a) != 0) at |= A_REVERSE;
  if (line != 0) {
    mvaddch(r, c, line | at | static_cast<chtype>(COLOR_PAIR(pair)));
    return;
  }
  cchar_t cc;
  setcchar(&cc, w, at, static_cast<short>(pair), nullptr);
  mvadd_wch(r, c, &cc);
}

void dev_paint(int row, int col, int rows, int cols) {
  if (!g_active) return;
  // A terminal smaller than the screen shows its top-left part.
  for (int r = row; r < row + rows && r < kScrRows && r < LINES; ++r)
    for (int c = col; c < col + cols && c < kScrCols && c < COLS; ++c) put_cell(r, c);
}

void draw_notice() {
  if (g_notice.empty() || LINES < 1 || COLS < 1) return;
  std::string line = g_notice;
  line.resize(static_cast<size_t>(std::min(COLS, kScrCols)), ' ');
  attron(A_REVERSE);
  mvaddnstr(notice_row(), 0, line.c_str(), COLS);
  attroff(A_REVERSE);
}

// The notice goes with the first key after it.
void drop_notice() {
  if (g_notice.empty()) return;
  g_notice.clear();
  dev_paint(notice_row(), 0, 1, kScrCols);
}

void place_cursor() {
  if (g_cur_row < LINES && g_cur_col < COLS) move(g_cur_row, g_cur_col);
}

void repaint_all() {
  if (!g_active) return;
  erase();
  dev_paint(0, 0, kScrRows, kScrCols);
  draw_notice();
}

void dev_flush(int row, int col) {
  if (!g_active) return;
  g_cur_row = row, g_cur_col = col;
  draw_notice();
  place_cursor();
  refresh();
  trim_captured();
}

// Takes a resize that arrived: the new size, the screen painted again.
void take_resize() {
  if (!g_resized) return;
  g_resized = 0;
  char drain[64];
  while (g_wake[0] >= 0 && read(g_wake[0], drain, sizeof drain) > 0) {
  }
  if (!g_active || g_suspended) {
    g_resized = 1;  // taken when the screen is back
    return;
  }
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
  size_notice();
  repaint_all();
  place_cursor();
  refresh();
}

void dev_beep() {
  if (g_active) beep();
}

// ---- Menus over the screen ----

u16 run_menu(const tm_menu &m, int y, int x) {
  int width = static_cast<int>(std::strlen(m.title));
  for (const auto &it : m.items) width = std::max(width, static_cast<int>(std::strlen(it.text)) + 2);
  const int h = static_cast<int>(m.items.size()) + 2, w = width + 2;
  y = std::max(0, std::min(y, LINES - h)), x = std::max(0, std::min(x, COLS - w));
  WINDOW *win = newwin(h, w, y, x);
  if (win == nullptr) return 0;
  keypad(win, TRUE);
  size_t sel = 0;
  u16 result = 0;
  for (bool done = false; !done;) {
    werase(win);
    box(win, 0, 0);
    if (m.title[0] != 0) mvwaddstr(win, 0, 1, m.title);
    for (size_t i = 0; i < m.items.size(); ++i) {
      const tm_menu_item &it = m.items[i];
      std::string text;
      for (const char *p = it.text; *p != 0; ++p)
        if (*p != '&') text += *p;
      if (it.key == kKeyAutoTab && tm_auto_tab_out) text += " *";
      if (it.sub != nullptr) text += " >";
      if (i == sel) wattron(win, A_REVERSE);
      mvwaddstr(win, static_cast<int>(i) + 1, 1, text.c_str());
      if (i == sel) wattroff(win, A_REVERSE);
    }
    wrefresh(win);
    const int k = wgetch(win);
    size_t pick = m.items.size();
    if (k == KEY_UP)
      sel = (sel + m.items.size() - 1) % m.items.size();
    else if (k == KEY_DOWN)
      sel = (sel + 1) % m.items.size();
    else if (k == 27 || k == KEY_LEFT)
      done = true;
    else if (k == '\r' || k == '\n' || k == KEY_ENTER || k == KEY_RIGHT)
      pick = sel;
    else
      for (size_t i = 0; i < m.items.size(); ++i) {
        const char *amp = std::strchr(m.items[i].text, '&');
        if (amp != nullptr && std::tolower(amp[1]) == std::tolower(k)) pick = i;
      }
    if (pick < m.items.size() && m.items[pick].text[0] != 0) {
      const tm_menu_item &it = m.items[pick];
      result = it.sub != nullptr ? run_menu(*it.sub, y + static_cast<int>(pick) + 1, x + w - 1) : it.key;
      done = result != 0 || it.sub == nullptr;
    }
  }
  delwin(win);
  touchwin(stdscr);
  refresh();
  return result;
}

// A menu's command, as wait_for_key hands it on; 0 when none or handled.
u16 menu_command(u16 key) {
  if (key == kKeyAutoTab) {
    tm_auto_tab_out = !tm_auto_tab_out;
    return 0;
  }
  return key;
}

// ---- Key decoding ----

u16 named_key(int k) {
  // Keys the terminal names with a modifier digit (xterm): 2 Shift, 3 Alt,
  // 4 Shift+Alt, 5 Ctrl, 6 Ctrl+Shift, 7 Ctrl+Alt, 8 all three.
  const char *n = keyname(k);
  if (n == nullptr) return 0;
  static const struct {
    const char *name;
    u16 code;
  } base[] = {{"kUP", kKcUp},   {"kDN", kKcDown},   {"kLFT", kKcLeft},  {"kRIT", kKcRight}, {"kHOM", kKcHome},
              {"kEND", kKcEnd}, {"kIC", kKcInsert}, {"kDC", kKcDelete}, {"kNXT", kKcPgDn},  {"kPRV", kKcPgUp}};
  for (const auto &b : base) {
    const size_t l = std::strlen(b.name);
    if (std::strncmp(n, b.name, l) != 0 || n[l] < '2' || n[l] > '8' || n[l + 1] != 0) continue;
    const int m = n[l] - '1';
    return static_cast<u16>(b.code | ((m & 1) ? kKcShift : 0) | ((m & 2) ? kKcAlt : 0) | ((m & 4) ? kKcCtrl : 0));
  }
  return 0;
}

u16 function_key(int k) {
  switch (k) {
    case KEY_UP:
      return kKcUp;
    case KEY_DOWN:
      return kKcDown;
    case KEY_LEFT:
      return kKcLeft;
    case KEY_RIGHT:
      return kKcRight;
    case KEY_HOME:
      return kKcHome;
    case KEY_END:
      return kKcEnd;
    case KEY_PPAGE:
      return kKcPgUp;
    case KEY_NPAGE:
      return kKcPgDn;
    case KEY_IC:
      return kKcInsert;
    case KEY_DC:
      return kKcDelete;
    case KEY_BACKSPACE:
      return kKcBack;
    case KEY_ENTER:
      return kKcReturn;
    case KEY_BTAB:
      return kKcBackTab;
    case KEY_SLEFT:
      return kKcShift | kKcLeft;
    case KEY_SRIGHT:
      return kKcShift | kKcRight;
    case KEY_SHOME:
      return kKcShift | kKcHome;
    case KEY_SEND:
      return kKcShift | kKcEnd;
    case KEY_SDC:
      return kKcShift | kKcDelete;
    case KEY_SIC:
      return kKcShift | kKcInsert;
    default:
      break;
  }
  if (k >= KEY_F(1) && k <= KEY_F(60)) {
    // F13 and up are the modified F1-F12 of xterm: Shift, Ctrl, Ctrl+Shift, Alt.
    static const u16 mods[5] = {0, kKcShift, kKcCtrl, kKcCtrl | kKcShift, kKcAlt};
    const int n = k - KEY_F(1);
    return static_cast<u16>((kKcF1 + n % 12) | mods[n / 12]);
  }
  return named_key(k);
}

u16 char_key(wint_t ch) {
  switch (ch) {
    case '\r':
      return kKcReturn;
    case '\t':
      return kKcTab;
    case 8:
    case 127:
      return kKcBack;
    case ' ':
      return kKcSpace;
    default:
      break;
  }
  if (ch > 0xFF) return 0;  // outside Latin-1: no key code
  return static_cast<u16>(ch);
}

// One decoded key without waiting for more than the escape delay: a code,
// kKcCommand with *cmd, or 0 for nothing (nothing waiting, or an event
// handled here).
u16 decode(int rc, wint_t ch, tm_cmd *cmd, bool interactive) {
  if (rc == KEY_CODE_YES) {
    if (ch == KEY_RESIZE) {
      size_notice();
      repaint_all();
      place_cursor();
      refresh();
      return 0;
    }
    if (ch == KEY_MOUSE) {
      MEVENT ev;
      if (getmouse(&ev) != OK || !interactive) return 0;
      if (ev.y >= kScrRows || ev.x >= kScrCols) return 0;
      cmd->row = ev.y, cmd->col = ev.x;
      if (ev.bstate & BUTTON1_DOUBLE_CLICKED)
        cmd->option = kKeyDoubleClick;
      else if (ev.bstate & (BUTTON3_CLICKED | BUTTON3_RELEASED))
        cmd->option = menu_command(run_menu(tm_context_menu(), ev.y, ev.x));
      else if (!(ev.bstate & (BUTTON1_CLICKED | BUTTON1_RELEASED)))
        return 0;
      else if ((scr.attr[ev.y][ev.x] & kCellInput) == kCellInput)
        cmd->option = kKeyClickCell;
      else if (u16 k = click_key(ev.y, ev.x); k != kKcCommand)
        cmd->option = k;
      else
        return 0;
      if (cmd->option == 0) return 0;
      return kKcCommand;
    }
    return function_key(static_cast<int>(ch));
  }
  if (ch != 27) {
    const u16 k = char_key(ch);
    if (k == 0) beep();  // a character outside Latin-1 is dropped
    return k;
  }
  // Escape: alone, or the first of an Alt combination the terminal sent.
  nodelay(stdscr, TRUE);
  wint_t next = 0;
  const int r2 = get_wch(&next);
  nodelay(stdscr, FALSE);
  if (r2 == ERR) return kKcEscape;
  if (r2 == KEY_CODE_YES) {
    const u16 k = function_key(static_cast<int>(next));
    return k != 0 ? static_cast<u16>(k | kKcAlt) : kKcEscape;
  }
  if (interactive && (next == 'o' || next == 'O' || next == 'a' || next == 'A')) {
    const tm_menu &m = (next == 'o' || next == 'O') ? tm_options_menu() : tm_appearance_menu();
    cmd->option = menu_command(run_menu(m, 0, (next == 'o' || next == 'O') ? 0 : 10));
    return cmd->option != 0 ? kKcCommand : 0;
  }
  if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9'))
    return static_cast<u16>(kKcAlt | kKcKey | std::toupper(static_cast<int>(next)));
  // Escape followed by a character of its own.
  if (const u16 k = char_key(next); k != 0) g_pending.push_back(k);
  return kKcEscape;
}

// Waits until a key may be read (true) or a resize woke the wait (false);
// *gone when the input has ended.
bool wait_input(bool *gone) {
  pollfd p[3] = {{STDIN_FILENO, POLLIN, 0}, {g_wake[0], POLLIN, 0}, {tm_watch_fd, POLLRDHUP, 0}};
  const int n = poll(p, 3, -1);
  if (n < 0) {
    *gone = errno != EINTR;
    return false;
  }
  if ((p[0].revents & POLLNVAL) || (p[2].revents & (POLLRDHUP | POLLHUP | POLLERR))) *gone = true;
  return (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

u16 dev_read(tm_cmd *cmd) {
  if (!g_pending.empty()) {
    const u16 k = g_pending.front();
    g_pending.pop_front();
    return k;
  }
  if (!g_active) return 0;
  bool readable = false;
  for (int errors = 0;;) {
    take_resize();
    wint_t ch = 0;
    nodelay(stdscr, TRUE);
    const int rc = get_wch(&ch);
    nodelay(stdscr, FALSE);
    if (rc == ERR) {
      // The terminal is gone: nobody is left to answer.
      if (readable && (++errors > 100 || !isatty(STDIN_FILENO))) return 0;
      bool gone = false;
      readable = wait_input(&gone);
      if (gone) return 0;
      continue;
    }
    errors = 0;
    readable = false;
    if (rc != KEY_CODE_YES || ch != KEY_RESIZE) drop_notice();
    *cmd = tm_cmd{};
    if (const u16 k = decode(rc, ch, cmd, true); k != 0) return k;
  }
}

u16 dev_poll() {
  if (!g_pending.empty()) {
    const u16 k = g_pending.front();
    g_pending.pop_front();
    return k;
  }
  if (!g_active) return 0;
  take_resize();
  for (;;) {
    nodelay(stdscr, TRUE);
    wint_t ch = 0;
    const int rc = get_wch(&ch);
    nodelay(stdscr, FALSE);
    if (rc == ERR) return 0;
    tm_cmd cmd;
    if (const u16 k = decode(rc, ch, &cmd, false); k != 0 && k != kKcCommand) return k;
  }
}

void dev_raw_write(const char *bytes, size_t n) {
  if (g_active) refresh();
  std::fflush(stdout);
  while (n > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    bytes += w;
    n -= static_cast<size_t>(w);
  }
}

int dev_read_byte() {
  for (;;) {
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {tm_watch_fd, POLLRDHUP, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if ((p[0].revents & POLLNVAL) || (p[1].revents & (POLLRDHUP | POLLHUP | POLLERR))) return -1;
    unsigned char b = 0;
    const ssize_t r = ::read(STDIN_FILENO, &b, 1);
    if (r == 1) return b;
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return -1;
  }
}

const tm_device kCurses{dev_read, dev_poll, dev_beep, dev_paint, dev_flush, dev_raw_write, dev_read_byte};

bool start_curses() {
  if (g_active) return true;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    g_failure = "standard input and output are not a terminal";
    return false;
  }
  const char *type = std::getenv("TERM");
  if (type == nullptr || type[0] == '\0') {
    g_failure = "the terminal type is not set (TERM)";
    return false;
  }
  termios shell{};
  if (tcgetattr(STDIN_FILENO, &shell) != 0) {
    g_failure = "the terminal's modes cannot be read";
    return false;
  }
  std::setlocale(LC_ALL, "");
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(100);
  // Before the terminal library starts, so that it leaves the resize
  // signal to this layer.
  catch_resize();
  SCREEN *screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    g_failure = std::string("the terminal type \"") + type + "\" is not in the terminal database";
    return false;
  }
  // The screen is drawn by placing the cursor: a terminal that cannot (such
  // as "dumb") cannot show it, whatever keymap is chosen.
  const char *cup = tigetstr(const_cast<char *>("cup"));
  if (cup == nullptr || cup == reinterpret_cast<char *>(-1)) {
    endwin();
    delscreen(screen);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &shell);
    g_failure = std::string("the terminal type \"") + type +
                "\" cannot place the cursor (set TERM to the type of the terminal, such as xterm or vt100)";
    return false;
  }
  g_failure.clear();
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  init_colours();
  mousemask(BUTTON1_CLICKED | BUTTON1_RELEASED | BUTTON1_DOUBLE_CLICKED | BUTTON3_CLICKED | BUTTON3_RELEASED, nullptr);
  mouseinterval(200);
  g_active = true;
  g_suspended = false;
  capture_stderr();
  start_guard(shell);
  end_restore_point = tm_curses_end;
  static bool registered = false;
  if (!registered) std::atexit(tm_curses_end), registered = true;
  size_notice();
  return true;
}

// The screen after an outside program had the terminal.
void resume_screen() {
  if (!g_suspended) return;
  g_suspended = false;
  capture_stderr();
  refresh();
  g_resized = 1;  // the size may have changed meanwhile
  take_resize();
}

// ---- The operations ----

void op_init(u8) { init_script(); }

void op_attach(trm *t) {
  if (tm_dev == nullptr) {
    if (!start_curses()) return;  // no terminal: the block stays unfilled
    tm_dev = &kCurses;
  }
  resume_screen();
  tm_clear_screen();
  get_profile_bool("AutoTabOut", &tm_auto_tab_out);
  t->instance = 1;
  t->rows = kScrRows, t->cols = kScrCols;
  t->rows2 = 0, t->cols2 = 0;
  t->full_rows = kScrRows, t->full_cols = kScrCols;
  repaint_all();
}

void op_finish(trm *) { put_profile_bool("AutoTabOut", tm_auto_tab_out); }

void op_suspend() {
  // An outside program gets the terminal as the user had it.
  if (!g_active || g_suspended) return;
  endwin();
  g_suspended = true;
  release_stderr();
}
void op_resume() {
  if (!g_active) return;
  resume_screen();
  repaint_all();
  place_cursor();
  refresh();
}

// Ctrl-C: in the raw terminal a character of its own, the CUT key of the
// keymaps while the engine waits for a key.
constexpr u16 kKcCtrlC = 3;
constexpr auto kSecondCtrlC = std::chrono::seconds(2);

int poll_key(tm_key_msg *out) {
  if (tm_dev == nullptr) return 0;
  const u16 k = tm_dev->poll();
  if (k == 0) return 0;
  // Escape or Ctrl-C while the engine works asks it to stop (the break
  // request). A second Ctrl-C within two seconds of the first ends a
  // program that does not stop, the terminal given back.
  if (k == kKcCtrlC) {
    static std::chrono::steady_clock::time_point last{};
    static bool seen = false;
    const auto now = std::chrono::steady_clock::now();
    if (seen && now - last < kSecondCtrlC) os_end_program(kExitInterrupted, "Ended by a second Ctrl-C");
    seen = true;
    last = now;
  }
  out->key = k == kKcEscape || k == kKcCtrlC ? kKeyCancel : k;
  out->aux = k;
  return 1;
}

}  // namespace

const tm_ops tm_local_table{
    .init = op_init,
    .trm_attach = op_attach,
    .trm_detach = []() -> u8 { return 1; },
    .keymap = tm_keymap,
    .show = tm_show,
    .scroll = tm_scroll,
    .upd_scr = tm_upd_scr,
    .suspend = op_suspend,
    .resume = op_resume,
    .finish = op_finish,
    .set_video_mode = []() {},
};

void tm_local_register() {
  tm_local_ops = &tm_local_table;
  tm_poll_point = poll_key;
  tm_add_typeahead_point = tm_add_typeahead;
}

const tm_device *tm_curses_device() { return &kCurses; }

const char *tm_curses_failure() { return g_failure.empty() ? nullptr : g_failure.c_str(); }

void tm_curses_end() {
  if (!g_active) return;
  g_active = false;
  if (!g_suspended) {
    mousemask(0, nullptr);
    endwin();
  }
  g_suspended = false;
  release_stderr();
  if (g_guard >= 0) {
    const char q = 'q';
    if (write(g_guard, &q, 1) != 1) {
    }
    close(g_guard);
    g_guard = -1;
  }
}

}  // namespace velt

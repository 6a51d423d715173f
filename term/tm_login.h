// The local login: before the messages and the window manager start, the
// user's name and password are checked through the password store, which
// owns the USER file (open_dusr, ut_pass.h), and the user may change the
// password there. A USER file that is missing or has no records admits
// everyone (a new installation); one that is there but cannot be opened or
// read refuses everyone. The dialog's rules run over lg_io: the terminal
// (tm_login_term.cpp) draws it directly on the user's terminal and reads
// raw key codes, tests script it.
//
// Keys: Return presses the default button ("Login", or "Ok" while the
// password is changed), Escape is "Cancel", F2 "Change Password", F3
// "Clear Entries"; Tab and Down move to the next field, Up and Shift+Tab to
// the one before; Backspace takes back the last character of the field. A
// message box waits for Return, Escape or Space.
#pragma once

#include <string>

#include "core/base.h"
#include "fms/ut_pass.h"

namespace velt {

// What a field keeps: a user name as the run keeps it, a password as the
// dialog's field holds it.
inline constexpr u32 kLgUserLen = 30;
inline constexpr u32 kLgPwdLen = 19;

// The dialog as it stands, shown after every change. Passwords are shown
// by their length only.
struct lg_view {
  u8 mode = 1;  // 1 login, 2 change password
  std::string user;
  u32 pwd_len = 0, confirm_len = 0;
  int focus = 0;                       // 0 user name, 1 password, 2 confirm password
  const char *pwd_label = "Password";  // "New Password" in mode 2
  const char *button = "Login";        // "Ok" in mode 2
  std::string status;                  // "Password Updated", or empty
  std::string box_title, box_text;     // a message box waiting for its key, or empty
};

// What the dialog talks through: one key code of the local terminal per
// press (0 once the input has ended, which closes the dialog) and the
// dialog shown.
struct lg_io {
  virtual ~lg_io() = default;
  virtual u16 key() = 0;
  virtual void show(const lg_view &v) = 0;
};

// The screen of the dialog: 24 rows of 80 characters and, per cell, 1 for
// an input field; the cursor's cell (0-based) in *row, *col.
struct lg_screen {
  char ch[24][81];
  u8 input[24][80];
  int row, col;
};
void lg_draw(const lg_view &v, lg_screen *out);

// Why the USER file (or another system file) could not be opened or read,
// from the file status: in words, with the status; for a file the last
// open refused as damaged, "<path>: damaged data file: " before them; a
// data root that is no directory or cannot be written is named as the cause.
std::string dusr_cause(u32 status);

// The check of a login name and a typed password through the password
// store (ut_check_pwd), as the local login and the host's login service
// make it, after open_dusr found the USER file ready: ok with the user's
// id in id (3 characters), else why not. A stored password the store
// cannot give back never matches, not even an empty one.
using lg_check = pwd_check;
lg_check lg_check_login(const std::string &user, const char *typed, u32 typed_len, char id[3]);

// Runs the local login on the user's terminal (not through the window
// manager): true with *uid the login name, empty when there is no USER
// file to check against; false when the user cancelled, the login was
// refused or there is no terminal to ask on (the reason on standard
// error).
bool lg_local_login(std::string *uid);

// Sets the user-identification point (tm_login_point, core/ss.h).
void tm_login_register();

// The program's local terminal: registers it (tm_local_register) when
// standard input and output are a terminal; false, registering nothing,
// when they are not (a run without a terminal goes on without one).
bool tm_local_start();

}  // namespace velt

// The login name of a successful local login, as typed.
extern std::string tm_uid;

// The local dialog: 1 when the user may go on (tm_uid set; empty when the
// USER file is missing or empty), 0 when the dialog was cancelled or
// closed, or the USER file cannot be opened or read.
int LoginDlgProc(velt::lg_io &io);

// The user-identification service's dialog: the login name of the user,
// "" when there is no USER file to check against. Ends the program with
// exit status -1 when the dialog is cancelled or refuses the user.
const char *tm_login();

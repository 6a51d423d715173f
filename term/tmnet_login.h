// The network login: the form in which the user of a network terminal
// client gives user name, password, remote host, server port and whether
// to redefine the keyboard, drawn on the local terminal's screen and read
// key code by key code (no keymap: the engine's keymaps are not known
// before the login). Nothing is checked locally; the values go to the
// client (tmnet_cli_setargs).
//
// Keys: Tab or Down next field, Shift+Tab or Up previous; in the host
// field Ctrl+N and Ctrl+P go through the recent hosts; Space toggles the
// remap box and presses a button; Return presses the focused button, else
// "Login"; Escape is "Cancel".
//
// The profile (velt.ini) keeps "Master" / "last user", the user's section
// "port" and "host", and "Recent Hosts" / "Host 1" to "Host 10", newest
// first; the password is never written.
#pragma once

#include <string>
#include <vector>

#include "core/base.h"

// The user name typed into the network login (the profile section).
extern std::string net_uid;

namespace velt {

// Runs the form: true when the values were handed to the client, false
// when the user cancelled (or the input ended).
bool tmnet_net_login();

// A warning box with its title and an OK button, on the local terminal when
// it is up (until Return, Escape or Space); on standard error too, which
// shows it once the terminal is given back (unless on_stderr is false: a
// box the user goes on from, shown on the terminal).
void tmnet_msg_box(const char *title, const char *text, bool on_stderr = true);

// The recent-host list after a login to host: host first, then the
// earlier entries that differ from it, ten at most.
std::vector<std::string> tmnet_recent_hosts(const std::string &host, const std::vector<std::string> &before);

}  // namespace velt

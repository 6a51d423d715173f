// The network terminal client: the program started on the user's machine
// with -c. It asks for the login, connects to the host's login service,
// hands over the login block and, once the service has accepted it,
// carries out the engine's commands until FINISH: it draws the screen it is
// sent through the local terminal, lets the user edit there and sends back
// what was typed. It keeps copies of the screen (characters and attribute
// words) to apply the engine's difference planes and to compute its own.
//
//   Login block (331 bytes, zero unless listed)
//   0    21   user name, zero-terminated
//   21   52   password, zero-terminated
//   73   1    remap flag: 1 keyboard redefinition, 0 terminal conversation
//   74   256  argument text for the engine: always empty from this client
//   330  1    protocol version (4)
//
// The login service answers with 2 bytes, the second 1 when the login is
// accepted; a terminal conversation then gets the engine's greeting, whose
// second byte is the engine's protocol version.
//
// Everything the engine sends is input: a box count beyond the screen's
// cells, a coded plane that does not decode into its plane, a keymap whose
// entries do not fit one message, a process id or URL longer than one
// message, end the connection (exit status -1).
#pragma once

#include "core/base.h"
#include "core/ref32.h"
#include "wm/tm.h"
#include "wm/wm.h"

struct arb;

// The login arguments, filled by tmnet_cli_setargs from the login dialog.
// Texts end with a zero byte inside their fields.
struct tmnet_login_args {
  u16 port;       // host order
  char host[30];  // at most 29 characters
  char user[20];  // at most 19
  char pwd[26];   // at most 25
  u8 remap;
};
extern tmnet_login_args session;

// The most keymaps (by name) a client keeps for its engine.
inline constexpr u32 kCliMaxKeymaps = 64;
inline constexpr u32 kCliUserMax = sizeof(tmnet_login_args::user) - 1;
inline constexpr u32 kCliHostMax = sizeof(tmnet_login_args::host) - 1;
inline constexpr u32 kCliPwdMax = sizeof(tmnet_login_args::pwd) - 1;
inline constexpr u32 kLoginBlockLen = 331;

// The whole client: true after a normal FINISH, false when the connection
// or the login failed (the reason shown in a box). A login the host
// refuses is shown and the form asked again.
bool tmnet_cli_main(int argc, char **argv);
// 1 with the arguments stored; 0 when a text is longer than its field or
// the port text names neither a TCP service nor a port 1-65535.
int tmnet_cli_setargs(const char *user, const char *pwd, const char *host, const char *port, u8 remap);

// The command handlers of the command loop.
void tmnet_cli_init();
void tmnet_cli_feature_exch();
void tmnet_cli_trm_attach(trm *t);
void tmnet_cli_keymap(trm *t);
void tmnet_cli_upd_screen();
void tmnet_cli_upd_attr();
void tmnet_cli_upd_attrx();
u8 tmnet_cli_show(trm *t);
void tmnet_cli_ping();
void tmnet_cli_load_url();
void tmnet_cli_load_process_id();
[[noreturn]] void tmnet_cli_veltkeys();
void tmnet_cli_finish();

// What the local terminal asks the engine while it shows: the edit block
// of a cell of the client's screen copy (always true; 0 cells outside an
// input field), an option's number by name (0x116 for none) or, with no
// name, the option's name (null when the engine has none).
// Keyboard redefinition over the network, the engine's side: does not
// return (exit 1 when the keymaps were stored, 0 when the user stopped,
// velt::kExitRemapFailed otherwise).
[[noreturn]] void tmnet_srv_veltkeys();

u8 tmnet_cli_get_ed(ut_point pos, wm_ed *out);
u32 tmnet_cli_get_opt(const char *name, u32 len, u32 number, const char **name_out);
const len_str *tmnet_cli_get_server_pid();

namespace velt {

// Whether an argument asks for the client: exactly "-c", or "-c=" and a
// value. The entry point and the login dialog's choice both use it.
bool tmnet_cli_arg(const char *arg);
// Whether any argument after the program name does.
bool tmnet_cli_asked(int argc, char **argv);

// Exit codes of the client.
inline constexpr int kExitClientLogin = 13;  // no connection, or the login failed or was refused
inline constexpr int kExitRemapFailed = 14;  // the keyboard redefinition could not be stored

// The client's terminal block (in the engine region) and the command loop
// on it: true at FINISH.
trm *tmnet_cli_trm();
bool tmnet_cli_loop(trm *t);
// The two halves of a keyboard redefinition on a socket, each giving its
// process end code (1 sent or stored, 0 stopped, kExitRemapFailed): the
// client's over the given dialogue, the engine's on the open KEYMAP file
// (null when it could be neither opened nor created).
struct kd_io;
int tmnet_cli_remap(int sock, kd_io &io, trm *t);
int tmnet_srv_remap(int sock, arb *keymap_file);
// The client run of the program: the exit code.
int tmnet_cli_run(int argc, char **argv);

// Set by the program to tmnet_srv_veltkeys; the start-up calls it in
// keyboard-definition mode when the common area holds a terminal socket.
inline void (*tmnet_remap_point)() = nullptr;

// The client's screen copy, for tests (0-based row and column).
char tmnet_cli_chr(u32 row, u32 col);
u32 tmnet_cli_attr(u32 row, u32 col);
// Rows redrawn by the last show.
u32 tmnet_cli_redrawn();

}  // namespace velt

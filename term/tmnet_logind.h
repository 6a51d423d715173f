// The host's login service, the program veltlogin: it listens for network
// terminal clients, reads each client's login block, checks user name and
// password against the USER file of the data root through the password
// store, answers, and starts the engine with the accepted connection as
// its terminal:
//
//   <engine> -f=3 -login_user=<login name> -m=<user id>:<terminal type> [-k]
//            [engine arguments...]
//
// with -k when the block's remap flag asks for a keyboard redefinition:
// the engine takes the login name the service checked as its run's user
// (it runs as the service's account, which alone may hand it one). A block
// of the remote file driver (its text exactly "-fms_server", byte 330 the
// protocol version 4) starts the remote file server instead:
//
//   <engine> -fms_server -f=3 -login_user=<login name> [engine arguments...]
//
// Any other block's argument text (bytes 74 to 329) is never passed on: it
// could carry options or "--" settings. The engine's standard input is
// /dev/null; its standard output and error are the service's.
//
//   veltlogin [--listen=[ADDRESS:]PORT] [--type=TERMINAL] [--max-sessions=N]
//             [ENGINE [ARGUMENTS...]]
//
// The service listens on 127.0.0.1:7430 unless --listen names another
// IPv4 address or port (0.0.0.0 for every interface, port 0 for one the
// system picks; the log line at start names it). Under systemd socket
// activation (LISTEN_PID and LISTEN_FDS naming this process and one
// listening TCP socket, fd 3) it takes that socket instead, and --listen
// may not be given. The engine is veltutil beside this program unless
// ENGINE names another. It refuses to run as root: it runs as the account
// that owns the data root and runs the engines.
//
// Each connection is served by a process of its own: it has 30 seconds to
// send its block, exactly 331 bytes are read, and a text that does not end
// inside its field, or a remap flag other than 0 and 1, refuses the login.
// At most max-sessions connections (logins waiting or under way, and the
// engines they started) are kept at once; one more is closed at once. There is no password check
// without a USER file, nor with one whose users were all deleted: every
// login is refused then. A peer address's wrong logins hold back its next
// connections (failure_wait and peer_table below); refusals and wrong
// logins also go to the security log (core/sec_log.h).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/base.h"

namespace velt::logind {

inline constexpr u16 kDefaultPort = 7430;
inline constexpr int kLoginSeconds = 30;  // for the block to arrive

struct options {
  std::string address = "127.0.0.1";
  u16 port = kDefaultPort;
  bool listen_given = false;
  std::string type = "XTERM";  // the keymap type the engines are started with
  unsigned max_sessions = 128;
  std::vector<std::string> engine;  // the program and its own arguments; empty: veltutil beside this one
  bool help = false;                // --help: the usage text, nothing run
};

// Reads the command line (without the program name) into *o; false with
// the reason in *error.
bool parse_args(const std::vector<std::string> &args, options *o, std::string *error);

// The listening socket systemd passed: 3 when LISTEN_PID is this process
// and LISTEN_FDS is 1, -1 when the variables are not there (or name
// another process); -2 with *error when they are malformed or name more
// than one socket. The variables are removed either way, so that no engine
// sees them.
int systemd_socket(std::string *error);

// What a login block asks for.
struct login_request {
  std::string user;
  std::string password;  // wiped by the destructor
  bool remap = false;
  bool file_server = false;  // the remote file driver's block
  login_request() = default;
  login_request(const login_request &) = delete;
  login_request &operator=(const login_request &) = delete;
  ~login_request();
};
// Reads the 331-byte block: false when a text does not end inside its
// field, the user name is empty or the remap flag is neither 0 nor 1.
bool parse_login_block(const u8 *block, login_request *out);

// The engine's argument vector for an accepted login of the user (the
// login name the USER file has under the user id) on fd 3: a terminal
// session, or the remote file server.
std::vector<std::string> engine_argv(const options &o, const std::string &user, const char id[3], bool remap,
                                     bool file_server = false);

// A wrong login (a wrong password, or a user name the USER file lacks) of
// a peer address delays that address's next connection: it is answered
// only after a wait that grows with the address's wrong logins before it,
// none for the first, then 1, 2, 4, ... seconds, at most kMostWait; an
// accepted login of the address begins the count again. The listening loop
// keeps the count and the waits, so the connections of one address are
// held back in the loop, never given a process of their own early.
inline constexpr unsigned kMostWait = 30;
unsigned failure_wait(unsigned failures);
// At most this many connections of one address are under way and not yet
// through the login (waiting to be answered, or answered and not yet told
// right or wrong); one more is closed at once. Once an address has a wrong
// login, its logins are answered one at a time.
inline constexpr unsigned kPeerLogins = 8;

// The listening loop's watch over peer addresses, its clock in
// milliseconds.
class peer_table {
 public:
  // The wait of the address's next connection (seconds), from its wrong
  // logins.
  unsigned wait_for(const std::string &address) const;
  // A new connection of the address, to wait for its answer: false when
  // the address has kPeerLogins under way already.
  bool admit(const std::string &address);
  // Whether a waiting connection of the address may be answered now: not
  // while a login of an address with a wrong login is under way, nor
  // before *due (the end of its wait, set when the answer is only a matter
  // of time; 0 when it waits for the login under way).
  bool may_answer(const std::string &address, u64 now, u64 *due) const;
  // A waiting connection answered: its login is under way.
  void answering(const std::string &address);
  // A login under way told wrong, told right, or ended without either.
  void failed(const std::string &address, u64 now);
  void accepted(const std::string &address);
  void ended(const std::string &address);
  // Connections of the address under way or waiting.
  unsigned open(const std::string &address) const;

 private:
  struct peer {
    unsigned failures = 0;  // wrong logins since the last right one
    u64 last = 0;           // when the last wrong one was told
    unsigned waiting = 0, under_way = 0;
  };
  void tidy(const std::string &address);
  std::map<std::string, peer> peers_;
};
// How long a connection is held back, given the seconds its address has
// left to wait: those seconds (a test program records them and holds
// nothing).
inline unsigned (*hold_point)(unsigned seconds) = [](unsigned seconds) { return seconds; };

// The whole program: the exit code.
int run(int argc, char **argv);

}  // namespace velt::logind

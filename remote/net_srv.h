// The remote file server: the engine started with -fms_server on a
// connection the login service accepted serves that one client's file
// operations (net_proto.h) with its own file manager, as the user the
// service checked, until the client goes.
//
// Invariants:
//   1. A handle the server sends (arb_peer) is a number in the
//      connection's table of stream blocks, never an address; a request
//      naming any other value, or a stream without an access path, is
//      answered 200480 in the request's normal form.
//   2. No length from the client reaches a buffer it does not fit: a
//      request announcing a body above 16384 bytes ends the connection, and
//      the key data of a start, the record id of a read, stay in the stream
//      block's own buffers for as long as the access path may refer to them.
//   3. Only the files the run's user may reach are opened or created
//      (netio_check_open): path kinds 1 and 2, ids of the dictionary's
//      characters, an operating-system path inside the data root (0SA's
//      inside VELT_0SA_PATH when it is set), the user's profile, and 0SA's
//      files read-only. A refusal is 200560 and a line in the system error
//      log naming the user, the logical path and the reason.
//   4. The server closes nothing when the client goes: the loop ends and
//      the program's normal exit releases the locks and closes the files.
//   5. The passwords system administration's files hold (USER's password
//      field, a data path's user:password@, a logon in FMS controls) reach
//      only a client whose user administers the system (netio_admin);
//      every other client gets those records with them blanked.
//   6. The server never waits on its client for ever: a request must
//      arrive whole, and an answer be taken, within VELT_NET_MSG_TIMEOUT
//      seconds (default 60), and the next request must begin within
//      VELT_NET_IDLE_TIMEOUT seconds (default 28800, eight hours); a session
//      that overstays either ends, with a line in the system error log.
#pragma once

#include <string>

#include "core/base.h"
#include "fms/fms.h"

namespace velt {

// Serves the connection of the common area's socket until it closes;
// returns 1 (the program's exit code).
int netio_serve();
// Makes the server part of the program: sets netio_serve_point.
void netio_register();

// Who may open what (open, create and attach): empty when the run's user
// may reach the file the FDB describes with its access mask, else the
// reason of the refusal. Only the logical path and the access mask are
// looked at; the path the driver builds is checked when it is built.
std::string netio_check_open(const FDB &fdb, bool create);

// Whether the run's user administers the system, as the administration
// screens take it: no security profile, or a profile whose record for
// every database (a blank database) allows class 1.
bool netio_admin();

// The files of system administration whose records hold passwords, and
// what of a record a client that is no administrator is shown.
enum class net_secrets : u8 { none, user, sysdir, sysdflt };
net_secrets netio_secrets_of(const log_path &p);
// Blanks the passwords of a record of that kind, len bytes of it there:
// USER's password field; in SYSDIR and SYSDFLT the password of the data
// path field (user:password@host:port keeps user@host:port) and in the
// FMS controls the value of a login_pwd statement and what follows the
// '/' of a login_name statement's value.
void netio_hide_secrets(net_secrets kind, u8 *rec, u32 len);
// The same for one 256-character FMS controls text of the driver type.
void netio_hide_logon(char *ctl, u16 type);

}  // namespace velt

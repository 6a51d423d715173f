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

}  // namespace velt

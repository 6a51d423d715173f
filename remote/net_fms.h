// The remote file driver (driver type 7): every file operation becomes one
// request of the remote file protocol (net_proto.h) on a TCP connection to
// the file server of the file's host and port, and its answer is copied back
// into the access block.
//
// Invariants:
//   1. One remote id record per operating-system path (idlist), one host
//      connection per host text and port (hcon_list), never two.
//   2. A connection is new (0), connecting or failed (2), or connected (1);
//      0 and 2 are connected at the next open, create or attach.
//   3. A connection that breaks inside an operation goes back to 2, and
//      every server handle it carried is dead: the records' netid_peer go
//      back to 0 and the streams opened on it fail at once with 200650,
//      without sending, until they are opened again.
//   4. Nothing is written past a buffer the server's answer is read into:
//      a record or record id longer than its buffer fails the operation
//      with 200590 and marks the connection failed (its bytes are not read).
#pragma once

#include <string>

#include "core/base.h"
#include "fms/fms.h"

namespace velt {

// The driver's initialiser (the file manager's net_fm_init_point): opens
// the log, reads the settings and hands back the table.
u8 net_fm_init(const fms_fn **vec);
// Makes the driver part of the program: sets net_fm_init_point.
void net_register();
// Closes the driver's log (the file server's start, which keeps its own).
void net_close_log();

// What the driver keeps for one path, for the tests and the log.
struct net_id_view {
  std::string host;
  u32 port = 0;
  std::string user;
  bool found = false;
  u32 log_opens = 0;
};
net_id_view net_id_of(const char *path);
// One data path field (user@host:port) as the driver reads it into an
// empty record; found is false (a password in it is never kept).
net_id_view net_data_path(const char *text);
// Takes the password out of the 256-character data path field at off of a
// record (user:password@host:port becomes user@host:port), in place, the
// field's end blank-filled: a password is never taken from a field every
// engine process reads, nor kept in a path or a log line, nor shown to a
// client of the file server. True when there was one.
bool net_strip_password(u8 *rec, u32 off);
// The path of the remote id record a physical file is bound to, or empty.
std::string net_path_of(const PFB *pfb);
// The debugger's hook of VELT_NETIO_BREAK: called by every operation on a
// path that holds the break text (tests set the point to see it).
inline void (*net_break_point)() = nullptr;
// Forgets every record and connection (tests; the sockets are closed).
void net_reset();

}  // namespace velt

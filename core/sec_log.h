// The security log: <data root>/security.log, where the login service and
// the remote file server leave one line for each login they refuse or that
// fails, and each request they refuse, beside their other logs (the
// system-error log is emptied by every session; this one lasts):
//
//   2026-12-25T21:04:05Z peer=127.0.0.1:50122 user="pat" wrong password
//
// the time in UTC, the peer's address and port, the user name as given
// (printable characters only, "?" for others) and the cause. Lines are
// appended, each in one write, by any number of processes. The file is
// made with mode 0660 and never opened through a link. It is bounded: a
// line that would take it past kSecLogMax bytes first moves it to
// security.log.1 (the one there before is dropped), so the two together
// keep at most twice that.
#pragma once

#include <string>

namespace velt {

inline constexpr const char *kSecLogName = "security.log";
inline constexpr unsigned long kSecLogMax = 1UL << 20;

// Appends the line to root's security log; false when it could not be
// written (the caller's own log says why it was written).
bool sec_log_at(const std::string &root, const std::string &peer, const std::string &user, const std::string &cause);
// The same in the run's data root; false while that is not known.
bool sec_log(const std::string &peer, const std::string &user, const std::string &cause);

// The IPv4 address and port of a connected socket's peer ("?:0" when it
// has none).
std::string sec_peer(int sock);

}  // namespace velt

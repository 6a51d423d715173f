// The security log (see sec_log.h): lines appended under the log's own
// lock, the file moved aside once it is full.
#include "core/sec_log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "core/os.h"
#include "core/ss_path.h"

namespace velt {

namespace {

std::string printable(const std::string &text) {
  std::string out;
  for (unsigned char c : text) out += c >= 0x20 && c < 0x7F && c != '"' ? static_cast<char>(c) : '?';
  return out;
}

// The log opened and locked, the file its name still names; -1 when it
// cannot be opened.
int open_locked(const std::string &path) {
  for (int tries = 0; tries < 4; ++tries) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kDataFileMode);
    if (fd < 0) return -1;
    struct stat have {
    }, named{};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &have) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        have.st_ino == named.st_ino && have.st_dev == named.st_dev)
      return fd;
    // Moved aside between the open and the lock: the new one is wanted.
    ::close(fd);
  }
  return -1;
}

}  // namespace

bool sec_log_at(const std::string &root, const std::string &peer, const std::string &user, const std::string &cause) {
  if (root.empty()) return false;
  char when[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string line = std::string(when) + " peer=" + printable(peer) + " user=\"" + printable(user) + "\" ";
  for (unsigned char c : cause) line += c >= 0x20 && c != 0x7F ? static_cast<char>(c) : '?';
  line += '\n';
  const std::string path = root + "/" + kSecLogName;
  int fd = open_locked(path);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<unsigned long>(st.st_size) + line.size() > kSecLogMax) {
    // Full: moved aside under the lock, and a new one begun.
    const bool moved = ::rename(path.c_str(), (path + ".1").c_str()) == 0;
    ::close(fd);
    if (!moved || (fd = open_locked(path)) < 0) return false;
  }
  const bool wrote = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return wrote;
}

std::string sec_peer(int sock) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  char ip[INET_ADDRSTRLEN] = "?";
  if (::getpeername(sock, reinterpret_cast<sockaddr *>(&a), &n) == 0 && a.sin_family == AF_INET)
    ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

bool sec_log(const std::string &peer, const std::string &user, const std::string &cause) {
  const char *root = data_root();
  return root != nullptr && sec_log_at(root, peer, user, cause);
}

}  // namespace velt

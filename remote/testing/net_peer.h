// Test kit of the remote file protocol: a scripted peer on a loopback
// listener, in its own thread. Each connection it accepts plays one session
// of the script: per step it reads as many bytes as the step expects,
// records them and writes the step's canned reply (both built with
// net_wire.h); after the last step it records whatever else arrives until
// the other side is quiet for a moment, then hangs up. A step may hang up
// at once after its read, as a server that dies inside a request does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "remote/testing/net_wire.h"

namespace net_peer {

using net_wire::bytes;

struct step {
  bytes expect;  // what the other side must send (its length is read)
  bytes reply;
  bool hang_up = false;  // close after the read, without the reply
};
using session = std::vector<step>;

class server {
 public:
  explicit server(std::vector<session> sessions, int quiet_ms = 300)
      : sessions_(std::move(sessions)), quiet_ms_(quiet_ms) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&a), n) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &n) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
    got_.resize(sessions_.size());
    thread_ = std::thread([this] { run(); });
  }
  ~server() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  server(const server &) = delete;
  server &operator=(const server &) = delete;

  int port() const { return port_; }
  // Everything a session received, in order (after the peer hung up).
  bytes received(size_t session_no) {
    std::lock_guard<std::mutex> g(mu_);
    return got_[session_no];
  }
  // The bytes each session expected, one run.
  bytes expected(size_t session_no) const {
    bytes out;
    for (const step &s : sessions_[session_no]) out.insert(out.end(), s.expect.begin(), s.expect.end());
    return out;
  }
  // Waits until the session has hung up (its last byte recorded).
  void wait_done(size_t session_no) {
    while (done_.load() <= session_no && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  size_t accepted() const { return accepted_.load(); }

 private:
  bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  void record(size_t no, const u8 *b, size_t n) {
    std::lock_guard<std::mutex> g(mu_);
    got_[no].insert(got_[no].end(), b, b + n);
  }
  void play(size_t no, int fd) {
    for (const step &s : sessions_[no]) {
      size_t done = 0;
      u8 buf[4096];
      while (done < s.expect.size()) {
        if (!readable(fd, 3000)) return;
        const size_t want = std::min(sizeof buf, s.expect.size() - done);
        const ssize_t r = ::recv(fd, buf, want, 0);
        if (r <= 0) return;
        record(no, buf, static_cast<size_t>(r));
        done += static_cast<size_t>(r);
      }
      if (s.hang_up) return;
      if (!s.reply.empty() && ::send(fd, s.reply.data(), s.reply.size(), MSG_NOSIGNAL) < 0) return;
    }
    u8 buf[4096];
    while (readable(fd, quiet_ms_)) {
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) return;
      record(no, buf, static_cast<size_t>(r));
    }
  }
  void run() {
    for (size_t no = 0; no < sessions_.size() && !stop_; ++no) {
      int fd = -1;
      while (!stop_ && fd < 0) {
        if (!readable(listener_, 50)) continue;
        fd = ::accept(listener_, nullptr, nullptr);
      }
      if (fd < 0) break;
      ++accepted_;
      play(no, fd);
      ::close(fd);
      ++done_;
    }
    // Further connections are counted and refused at once.
    while (!stop_) {
      if (!readable(listener_, 50)) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd >= 0) {
        ++accepted_;
        ::close(fd);
      }
    }
  }

  std::vector<session> sessions_;
  int quiet_ms_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<bytes> got_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> accepted_{0};
  std::atomic<size_t> done_{0};
};

}  // namespace net_peer

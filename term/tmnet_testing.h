// Helpers of the network terminal tests: a connected pair of sockets (the
// engine's end and the scripted peer's) and the peer's plain reads and
// writes, which do not go through the message layer.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/base.h"

namespace tmnet_testing {

using bytes = std::vector<u8>;

// A loopback TCP connection: server is the accepted end.
struct loopback {
  int server = -1, peer = -1;
  loopback() {
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(l, reinterpret_cast<sockaddr *>(&a), n) != 0 || ::listen(l, 1) != 0 ||
        ::getsockname(l, reinterpret_cast<sockaddr *>(&a), &n) != 0)
      std::abort();
    peer = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(peer, reinterpret_cast<sockaddr *>(&a), n) != 0) std::abort();
    server = ::accept(l, nullptr, nullptr);
    ::close(l);
  }
  ~loopback() {
    if (peer >= 0) ::close(peer);
    if (server >= 0 && ::fcntl(server, F_GETFD) != -1) ::close(server);
  }
  loopback(const loopback &) = delete;
  loopback &operator=(const loopback &) = delete;

  // The peer's side.
  void put(const bytes &b) const {
    if (!b.empty() && ::send(peer, b.data(), b.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(b.size())) std::abort();
  }
  bytes get(size_t n) const {
    bytes b(n);
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::recv(peer, b.data() + done, n - done, 0);
      if (r <= 0) {
        b.resize(done);
        return b;
      }
      done += static_cast<size_t>(r);
    }
    return b;
  }
  u32 get_u32() const {
    bytes b = get(4);
    return b.size() == 4 ? (u32{b[0]} << 24) | (u32{b[1]} << 16) | (u32{b[2]} << 8) | b[3] : 0xDEADBEEF;
  }
  u16 get_u16() const {
    bytes b = get(2);
    return b.size() == 2 ? static_cast<u16>((b[0] << 8) | b[1]) : 0xDEAD;
  }
  // Reads a header: its type byte and length.
  std::pair<u8, u32> get_hdr() const {
    bytes h = get(8);
    if (h.size() != 8) return {0xFF, 0};
    return {h[4], (u32{h[0]} << 24) | (u32{h[1]} << 16) | (u32{h[2]} << 8) | h[3]};
  }
  // True when nothing is waiting for the peer.
  bool quiet() const {
    u8 c;
    return ::recv(peer, &c, 1, MSG_DONTWAIT) < 0;
  }
};

inline bytes hdr(u8 type, u32 len) {
  return bytes{static_cast<u8>(len >> 24),
               static_cast<u8>(len >> 16),
               static_cast<u8>(len >> 8),
               static_cast<u8>(len),
               type,
               0,
               0,
               0};
}
inline bytes be32(u32 v) {
  return bytes{static_cast<u8>(v >> 24), static_cast<u8>(v >> 16), static_cast<u8>(v >> 8), static_cast<u8>(v)};
}
inline bytes be16(u16 v) { return bytes{static_cast<u8>(v >> 8), static_cast<u8>(v)}; }
inline bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace tmnet_testing

// What the network terminal's fuzz targets share: the input played as the
// peer's bytes over a socket pair while the engine's side runs (the
// targets give processor faults back to the sanitizer once the engine is
// up: velt::restore_outer_fault_handlers).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "core/com.h"

namespace tmnet_fuzz {

// How a conversation ends in the targets: the layer's exit throws it.
struct conversation_ended {};

// Runs fn with the common area's socket connected to a peer that sends the
// bytes, then ends its side, and reads whatever comes back.
template <class F>
void converse(const std::uint8_t *data, std::size_t size, F fn) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < size) {
      ssize_t w = ::send(sv[1], data + done, size - done, MSG_NOSIGNAL);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    ::shutdown(sv[1], SHUT_WR);
  });
  std::thread drainer([&] {
    char sink[4096];
    while (::recv(sv[1], sink, sizeof sink, 0) > 0) {
    }
  });
  com->net_socket = static_cast<u16>(sv[0]);
  try {
    fn(sv[0]);
  } catch (const conversation_ended &) {
  }
  if (::fcntl(sv[0], F_GETFD) != -1) {
    ::shutdown(sv[0], SHUT_RDWR);
    ::close(sv[0]);
  }
  writer.join();
  drainer.join();
  ::close(sv[1]);
  com->net_socket = 0;
}

}  // namespace tmnet_fuzz

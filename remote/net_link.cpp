// Framing of the remote file protocol over the network message layer: the
// request headers, the raw bodies and the length words.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <limits>

#include "remote/net_proto.h"
#include "term/tmnet_msg.h"

void break_here() {
  tmnet_dbg_log(kNetLogError, "break_here: a length word does not match its message");
  if (velt::break_here_point != nullptr) velt::break_here_point();
}

namespace velt {
namespace {

// Bytes taken in at once by a buffered read: an answer of the largest
// record with its id, or several requests' worth.
constexpr size_t kReadChunk = 2 * 16384 + 512;

void put_out(net_link &l, const void *p, size_t n) {
  const auto *b = static_cast<const std::byte *>(p);
  l.out.insert(l.out.end(), b, b + n);
}

// Waits until the socket is ready for events before the deadline (-1:
// none); false, with overdue set, when the time is up.
bool wait_ready(net_link &l, short events, i64 by) {
  for (;;) {
    int ms = -1;
    if (by >= 0) {
      const i64 left = by - net_clock_ms();
      if (left <= 0) {
        l.overdue = true;
        return false;
      }
      ms = static_cast<int>(std::min<i64>(left, INT_MAX));
    }
    pollfd pf{l.sock, events, 0};
    const int r = ::poll(&pf, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r > 0) return true;
  }
}

// Takes in what has arrived, waiting for at least one byte.
bool fill(net_link &l) {
  if (l.in.size() < kReadChunk) l.in.resize(kReadChunk);
  if (l.in_at == l.in_end) {
    l.in_at = l.in_end = 0;
  } else if (l.in_end == l.in.size()) {
    std::memmove(l.in.data(), l.in.data() + l.in_at, l.in_end - l.in_at);
    l.in_end -= l.in_at;
    l.in_at = 0;
  }
  for (;;) {
    // Without a deadline the receive itself waits.
    const ssize_t r = ::recv(l.sock, l.in.data() + l.in_end, l.in.size() - l.in_end, l.read_by < 0 ? 0 : MSG_DONTWAIT);
    if (r > 0) {
      tmnet_dbg_log_hexdump(kNetLogDump, l.in.data() + l.in_end, static_cast<i32>(r), "read from socket");
      l.in_end += static_cast<size_t>(r);
      return true;
    }
    if (r == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait_ready(l, POLLIN, l.read_by)) return false;
  }
}

// Exactly n bytes from a buffered link.
bool take_in(net_link &l, void *p, size_t n) {
  auto *to = static_cast<std::byte *>(p);
  while (n != 0) {
    if (l.in_at == l.in_end && !fill(l)) return false;
    const size_t k = std::min(n, l.in_end - l.in_at);
    if (to != nullptr) {
      std::memcpy(to, l.in.data() + l.in_at, k);
      to += k;
    }
    l.in_at += k;
    n -= k;
  }
  return true;
}

bool send_length_word(net_link &l, size_t len) {
  std::array<std::byte, 2> w;
  net_put_u16(w, 0, static_cast<u16>(len), kNetHost);
  if (l.buffered) return put_out(l, w.data(), 2), true;
  return tmnet_send_msg(l.sock, kNetNone, 2, w.data());
}

// Reads a length word and compares it with the length awaited.
bool recv_length_word(net_link &l, size_t len) {
  std::array<std::byte, 2> w;
  if (l.buffered ? !take_in(l, w.data(), 2) : !tmnet_recv_msg(l.sock, kNetNone, 2, w.data())) return false;
  const u16 got = net_get_u16(w, 0, l.server ? l.order.peer() : kNetHost);
  if (got != len) break_here();
  return true;
}

}  // namespace

i64 net_clock_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<i64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool net_send(net_link &l, u16 type, net_cbytes body) {
  if (body.size() > static_cast<size_t>(std::numeric_limits<i16>::max())) return false;
  if (l.length_words && !send_length_word(l, body.size())) return false;
  if (l.buffered) {
    tmnet_dbg_log(kNetLogFlow, "net_send: type=%d, len=%d (buffered)", type, static_cast<int>(body.size()));
    put_out(l, body.data(), body.size());
    return true;
  }
  return tmnet_send_msg(l.sock, type, static_cast<i16>(body.size()), body.data());
}

bool net_flush(net_link &l) {
  size_t done = 0;
  const size_t n = l.out.size();
  if (n != 0) tmnet_dbg_log_hexdump(kNetLogDump, l.out.data(), static_cast<i32>(n), "written to socket");
  while (done < n) {
    const ssize_t w = ::send(l.sock, l.out.data() + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(l, POLLOUT, l.write_by)) continue;
    l.out.clear();
    return false;
  }
  l.out.clear();
  return true;
}

bool net_recv(net_link &l, u16 type, net_bytes body) {
  if (body.size() > static_cast<size_t>(std::numeric_limits<i16>::max())) return false;
  if (l.buffered && !l.out.empty() && !net_flush(l)) return false;
  if (l.length_words && !recv_length_word(l, body.size())) return false;
  if (body.empty()) return true;
  if (l.buffered) return take_in(l, body.data(), body.size());
  return tmnet_recv_msg(l.sock, type, static_cast<i16>(body.size()), body.data());
}

bool net_send_request(net_link &l, u8 no) {
  if (l.length_words && !send_length_word(l, kNetReqHdrLen)) return false;
  if (l.buffered) {
    // The layer's header of a request: length 0 (big-endian), the number.
    std::array<u8, kNetHdrLen> h{};
    h[4] = no;
    put_out(l, h.data(), h.size());
    return true;
  }
  return tmnet_send_msg(l.sock, kNetHdr | no, 0, nullptr);
}

bool net_recv_request(net_link &l, u8 *no) {
  if (l.buffered && !l.out.empty() && !net_flush(l)) return false;
  if (l.length_words && !recv_length_word(l, kNetReqHdrLen)) return false;
  if (l.buffered) {
    std::array<u8, kNetHdrLen> h{};
    if (!take_in(l, h.data(), h.size())) return false;
    *no = h[4];
    return true;
  }
  u8 got[2] = {};
  if (!tmnet_recv_msg(l.sock, kNetHdr | kNetAny, 0, got)) return false;
  *no = got[0];
  return true;
}

}  // namespace velt

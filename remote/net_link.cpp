// Framing of the remote file protocol over the network message layer: the
// request headers, the raw bodies and the length words.
#include <limits>

#include "remote/net_proto.h"
#include "term/tmnet_msg.h"

void break_here() {
  tmnet_dbg_log(kNetLogError, "break_here: a length word does not match its message");
  if (velt::break_here_point != nullptr) velt::break_here_point();
}

namespace velt {
namespace {

bool send_length_word(net_link &l, size_t len) {
  std::array<std::byte, 2> w;
  net_put_u16(w, 0, static_cast<u16>(len), kNetHost);
  return tmnet_send_msg(l.sock, kNetNone, 2, w.data());
}

// Reads a length word and compares it with the length awaited.
bool recv_length_word(net_link &l, size_t len) {
  std::array<std::byte, 2> w;
  if (!tmnet_recv_msg(l.sock, kNetNone, 2, w.data())) return false;
  const u16 got = net_get_u16(w, 0, l.server ? l.order.peer() : kNetHost);
  if (got != len) break_here();
  return true;
}

}  // namespace

bool net_send(net_link &l, u16 type, net_cbytes body) {
  if (body.size() > static_cast<size_t>(std::numeric_limits<i16>::max())) return false;
  if (l.length_words && !send_length_word(l, body.size())) return false;
  return tmnet_send_msg(l.sock, type, static_cast<i16>(body.size()), body.data());
}

bool net_recv(net_link &l, u16 type, net_bytes body) {
  if (body.size() > static_cast<size_t>(std::numeric_limits<i16>::max())) return false;
  if (l.length_words && !recv_length_word(l, body.size())) return false;
  if (body.empty()) return true;
  return tmnet_recv_msg(l.sock, type, static_cast<i16>(body.size()), body.data());
}

bool net_send_request(net_link &l, u8 no) {
  if (l.length_words && !send_length_word(l, kNetReqHdrLen)) return false;
  return tmnet_send_msg(l.sock, kNetHdr | no, 0, nullptr);
}

bool net_recv_request(net_link &l, u8 *no) {
  if (l.length_words && !recv_length_word(l, kNetReqHdrLen)) return false;
  u8 got[2] = {};
  if (!tmnet_recv_msg(l.sock, kNetHdr | kNetAny, 0, got)) return false;
  *no = got[0];
  return true;
}

}  // namespace velt

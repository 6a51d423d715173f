#include <gtest/gtest.h>

#include "remote/net_proto.h"
#include "remote/testing/net_wire.h"
#include "term/tmnet_msg.h"
#include "term/tmnet_testing.h"

namespace {
namespace net_link_test {

using namespace velt;
using net_wire::as_span;
using net_wire::bytes;
using net_wire::cat;
using net_wire::kBig;
using tmnet_testing::hdr;
using tmnet_testing::loopback;

int g_breaks = 0;

net_link link_of(int sock, bool server, net_order order, bool length_words) {
  net_link l;
  l.sock = sock;
  l.server = server;
  l.order = order;
  l.length_words = length_words;
  return l;
}

class NetLink : public ::testing::Test {
 protected:
  void SetUp() override {
    tmnet_role = kRoleFileServer;
    packet_headers = false;
    g_breaks = 0;
    break_here_point = [] { ++g_breaks; };
  }
  void TearDown() override {
    break_here_point = nullptr;
    tmnet_role = kRoleTermServer;
  }
  loopback net;
};

// With length words on, each body and each request header is preceded by
// its length in the sender's order.
TEST_F(NetLink, LengthWordsBeforeEachBody) {
  net_link l = link_of(net.server, true, net_order{true}, true);
  bytes st = kBig.netstat(1, 0, 0, 0, 1);
  ASSERT_TRUE(net_send(l, kNetTypeNetstat, as_span(st)));
  ASSERT_TRUE(net_send_request(l, kNetReqRdnxt));
  EXPECT_EQ(net.get(2 + 20 + 2 + 8), cat({{20, 0}, st, {8, 0}, hdr(5, 0)}));
  // Without them the body goes alone.
  l.length_words = false;
  ASSERT_TRUE(net_send(l, kNetTypeNetstat, as_span(st)));
  EXPECT_EQ(net.get(20), st);
  EXPECT_TRUE(net.quiet());
}

// The server converts a big-endian client's length words; one that does
// not match only reaches break_here, and the body is read all the same.
TEST_F(NetLink, WrongLengthWordOnlyReachesTheHook) {
  net_link l = link_of(net.server, true, net_order{true}, true);
  const bytes arb = kBig.netarb({1, 2, 3, 4}, 0, 0, 0, 0, 0);
  struct row {
    const char *what;
    bytes word;
    int breaks;
  } rows[] = {
      {"the length, big-endian", kBig.u16v(24), 0},
      {"the length unconverted", {24, 0}, 1},
      {"another length", kBig.u16v(23), 1},
  };
  for (const row &r : rows) {
    g_breaks = 0;
    net.put(cat({kBig.u16v(8), hdr(kNetReqClose, 0), r.word, arb}));
    u8 no = 0;
    ASSERT_TRUE(net_recv_request(l, &no)) << r.what;
    EXPECT_EQ(no, kNetReqClose);
    bytes got(24);
    ASSERT_TRUE(net_recv(l, kNetTypeNetarb, as_span(got))) << r.what;
    EXPECT_EQ(got, arb) << r.what;
    EXPECT_EQ(g_breaks, r.breaks) << r.what;
  }
  // A client reads the words in its own order.
  g_breaks = 0;
  net_link c = link_of(net.server, false, net_order{}, true);
  tmnet_role = kRoleFileClient;
  net.put(cat({{2, 0}, {0, 4}}));
  bytes greet(2);
  ASSERT_TRUE(net_recv(c, kNetTypeReply, as_span(greet)));
  EXPECT_EQ(g_breaks, 0);
}

// A peer that goes away inside a body: the receive fails, the process goes on.
TEST_F(NetLink, CutBodyIsAFailedReceive) {
  net_link l = link_of(net.server, true, net_order{}, false);
  net.put({1, 2, 3});
  ::shutdown(net.peer, SHUT_WR);
  bytes got(24);
  EXPECT_FALSE(net_recv(l, kNetTypeNetarb, as_span(got)));
}

}  // namespace net_link_test
}  // namespace

// The server keeps to what a client takes: no more boxes than the screen
// has cells.
#include <gtest/gtest.h>

#include <thread>

#include "core/com.h"
#include "term/tmnet_msg.h"
#include "term/tmnet_srv.h"
#include "term/tmnet_testing.h"

namespace {
namespace tmnet_srv_bounds_test {

using tmnet_testing::be32;
using tmnet_testing::bytes;
using tmnet_testing::cat;
using tmnet_testing::loopback;

// Attaches a screen of 1 x 2 cells, then shows three boxes: the block must announce two and only
// two may follow, since the client reads as many 20-byte boxes as the block says.
TEST(TmnetSrvBounds, BoxesBeyondTheCellsStayHome) {
  loopback net;
  com->net_socket = static_cast<u16>(net.server);
  tmnet_role = kRoleTermServer;
  com_feature_mask = 0;
  tmnet_remote_version = 4;
  trm t{};
  std::thread attach([&] {
    net.get(8);
    net.put(cat({be32(1), be32(2), be32(0), be32(0), be32(1), be32(2)}));
  });
  tmnet_srv_trm_attach(&t);
  attach.join();
  ASSERT_EQ(tmnet_cells, 2);
  auto *boxes = static_cast<tm_box *>(velt::region_static_alloc(3 * sizeof(tm_box)));
  tshow_blk b{};
  b.box_cnt = 3;
  b.boxes = boxes;
  u32 sent = 0;
  std::thread client([&] {
    auto [type, len] = net.get_hdr();
    EXPECT_EQ(type, kNetShow);
    const bytes block = net.get(44);
    sent = velt::get_u32be(&block[36]);
    net.get(20 * sent);
    bytes reply(44, 0);
    // Control byte 0x01 introduces two literal cells, which exactly fill the two-cell screen; the
    // zeroed show block and the result byte 1 come after them.
    net.put(cat({tmnet_testing::hdr(kNetShow, 2), tmnet_testing::be16(3), {0x01, 0, 0}, reply, {1}}));
  });
  EXPECT_EQ(tmnet_srv_show(&b), 1);
  client.join();
  EXPECT_EQ(sent, 2u);
  // A third box sent in spite of the count would still be waiting here.
  EXPECT_TRUE(net.quiet());
  com->net_socket = 0;
}

}  // namespace tmnet_srv_bounds_test
}  // namespace

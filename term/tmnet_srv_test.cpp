/*
 * Drives the terminal server over a loopback connection against a scripted client, which checks
 * the bytes it receives and answers by hand. Server calls block until they are answered, so the
 * client replies from a thread, or its answer is queued beforehand. The socket, feature masks and
 * hooks are process-wide: the fixture sets the first two before a test and clears the hooks after
 * it. Tests of the screen call handshake() and then attach(), while the file tests set the merged
 * mask directly. Cases that must end the server run in a child process and are judged by its exit
 * status.
 */
#include "term/tmnet_srv.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/com.h"
#include "core/ss.h"
#include "core/testing/test_files.h"
#include "term/tmnet_msg.h"
#include "term/tmnet_testing.h"

namespace {
namespace tmnet_srv_test {

using tmnet_testing::be16;
using tmnet_testing::be32;
using tmnet_testing::bytes;
using tmnet_testing::cat;
using tmnet_testing::hdr;
using tmnet_testing::loopback;

// Each test gets a new connection and a zeroed trm. The single thread member serves one scripted
// exchange at a time and must be joined before the next is assigned, as assigning over a joinable
// std::thread ends the process.
class TmnetSrv : public ::testing::Test {
 protected:
  void SetUp() override {
    com->net_socket = static_cast<u16>(net.server);
    srv_feature_mask = kFeatAll;
    cli_feature_mask = kFeatKeymapEntries;
    srvr_timeout = 10;
  }
  void TearDown() override {
    // A failed ASSERT leaves the test body before its join, and destroying a thread that is still
    // joinable would end the process.
    if (client.joinable()) client.join();
    com->net_socket = 0;
    velt::tmnet_wait_readable = nullptr;
    velt::tmnet_clock = nullptr;
    ::unsetenv("VELT_SRVR_TIMEOUT");
    ::unsetenv("VELT_NET_FEATURE_MASK");
  }
  // The client's side of the handshake at a protocol version, answering a
  // feature exchange with the mask.
  void handshake(u8 version, u32 mask = 6) {
    client = std::thread([this, version, mask] {
      seen = net.get(2 + 8 + 1);
      net.put(cat({hdr(3, 2), {0, version}}));
      // Below version 4 there is no feature exchange, so no mask may be sent: its four bytes would
      // be taken for the server's next answer.
      if (version >= 4) {
        seen_features = net.get(12);
        net.put(be32(mask));
      }
    });
    tmnet_srv_init(0x31);
    client.join();
  }
  // ATTACH with a screen of rows x cols.
  void attach(i32 rows, i32 cols) {
    client = std::thread([this, rows, cols] {
      EXPECT_EQ(net.get_hdr(), std::make_pair(u8{17}, u32{0}));
      // The last two words are the size the server judges; the first two repeat it here, while the
      // refusal test below keeps them at 24 x 80.
      net.put(cat({be32(static_cast<u32>(rows)), be32(static_cast<u32>(cols)), be32(0), be32(0),
                   be32(static_cast<u32>(rows)), be32(static_cast<u32>(cols))}));
    });
    tmnet_srv_trm_attach(&t);
    client.join();
  }
  loopback net;
  std::thread client;
  bytes seen, seen_features;
  trm t{};
};

TEST_F(TmnetSrv, HandshakeBytes) {
  handshake(4);
  EXPECT_EQ(seen, cat({{2, 4}, hdr(10, 0), {0x31}}));
  EXPECT_EQ(seen_features, cat({hdr(68, 4), be32(0x11FF)}));
  EXPECT_EQ(tmnet_remote_version, 4);
  // The server's 0x11FF and the client's 6 share bits 2 and 4. Bit 2 is the process id, which the
  // server therefore sends without being asked.
  EXPECT_EQ(com_feature_mask, 6u);
  // Process id: its length under a header, then the text.
  auto [type, len] = net.get_hdr();
  EXPECT_EQ(type, 69);
  EXPECT_EQ(len, 2u);
  const u16 n = net.get_u16();
  const len_str *pid = os_info(11);
  EXPECT_EQ(net.get(n), bytes(pid->str.get(), pid->str.get() + pid->len));
}

TEST_F(TmnetSrv, VersionAndFeatureMasks) {
  struct c {
    u8 version;
    const char *forced;
    u32 merged;
  } cases[] = {{3, nullptr, 4}, {0, nullptr, 4}, {4, "0x20000", 0}, {4, "0x11", 0}};
  // A version below 4 brings no client mask, so the preset 4 is merged with 0x11FF and stays 4. At
  // version 4 the forced masks 0x20000 and 0x11 share no bit with the client's 6, which gives 0.
  for (const c &k : cases) {
    loopback l;
    com->net_socket = static_cast<u16>(l.server);
    srv_feature_mask = kFeatAll;
    cli_feature_mask = kFeatKeymapEntries;
    if (k.forced) ::setenv("VELT_NET_FEATURE_MASK", k.forced, 1);
    std::thread cl([&] {
      l.get(11);
      l.put(cat({hdr(3, 2), {0, k.version}}));
      if (k.version >= 4) {
        l.get(12);
        l.put(be32(6));
      }
    });
    tmnet_srv_init(0);
    cl.join();
    ::unsetenv("VELT_NET_FEATURE_MASK");
    EXPECT_EQ(com_feature_mask, k.merged) << int(k.version);
    // A client that reports version 0 is taken as version 1.
    EXPECT_EQ(tmnet_remote_version, std::max<u8>(k.version, 1));
  }
}

TEST_F(TmnetSrv, AttachRefusesScreensThatCannotTravel) {
  // 256 x 256 is 65536, which would wrap to 0 in the 16-bit cell count; 91 x 90 is 8190, above the
  // 8127 of kNetMaxCells; the last two have no usable row count.
  for (const auto &size : {std::pair{256, 256}, std::pair{91, 90}, std::pair{0, 80}, std::pair{-1, 80}}) {
    const int rows = size.first, cols = size.second;
    // Each refusal closes its connection: a fresh one for each.
    loopback l;
    // The statement runs in a child process, which has none of the parent's threads, so the peer's
    // thread starts inside it. If the attach returned, _Exit(0) would not match the expected 255.
    EXPECT_EXIT(
        {
          com->net_socket = static_cast<u16>(l.server);
          std::thread([&] {
            l.get(8);
            l.put(cat(
                {be32(24), be32(80), be32(0), be32(0), be32(static_cast<u32>(rows)), be32(static_cast<u32>(cols))}));
          }).detach();
          tmnet_srv_trm_attach(&t);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(255), "not supported")
        << rows << "x" << cols;
  }
  attach(24, 80);
  EXPECT_EQ(tmnet_cells, 24 * 80);
  EXPECT_EQ(t.rows, 24);
}

// The client's answer to a show: coded typed characters, show block,
// result byte.
bytes show_reply(const bytes &coded, u32 key, u32 box_cnt) {
  bytes blk(44, 0);
  auto put = [&](int off, u32 v) {
    bytes b = be32(v);
    std::copy(b.begin(), b.end(), blk.begin() + off);
  };
  // Offsets in the 44-byte block, each a big-endian word: row at 12, column at 16, key at 28, box
  // count at 36.
  put(12, 5);
  put(16, 6);
  put(28, key);
  put(32, 1);
  put(36, box_cnt);
  // The header's length of 2 covers only the 16-bit size of the coded characters; the characters,
  // the block and the result byte follow outside it.
  return cat({hdr(12, 2), be16(static_cast<u16>(coded.size())), coded, blk, {1}});
}

TEST_F(TmnetSrv, Version2ClientGetsSixteenBitAttributes) {
  handshake(2);
  attach(4, 10);
  // The run counts screen columns, not places in the text: row 2, columns 3 and 4 are cells 12 and
  // 13 of a 10-column screen, while the text starts at column 2, cell 11.
  const tline_run run{3, 2, 0x5, 7, {}};
  const tline line{3, "abc", 2, 2, &run, 1};
  tmnet_srv_upd_scr(&t, &line);
  tm_box box{1, 2, 3, 4, 0x10};
  tshow_blk b{};
  b.mode = kShowInput;
  b.row = 1;
  b.col = 1;
  b.box_cnt = 1;
  b.boxes = static_cast<tm_box *>(velt::region_static_alloc(sizeof box));
  *b.boxes.get() = box;
  bytes chars, attrs, block, boxw;
  bool xattr = false;
  client = std::thread([&] {
    auto [t1, l1] = net.get_hdr();
    EXPECT_EQ(t1, 21);
    chars = net.get(net.get_u16());
    auto [t2, l2] = net.get_hdr();
    EXPECT_EQ(t2, 22);
    attrs = net.get(net.get_u16());
    auto [t3, l3] = net.get_hdr();
    xattr = t3 == 27;
    // The length counts the show block alone; the 20 bytes of the box come after it.
    EXPECT_EQ(l3, 44u);
    block = net.get(44);
    boxw = net.get(20);
    // The user typed 'Z' at row 1, col 1 (no input cell there).
    bytes typed(40, 0);
    typed[0] = 'Z';
    // A control byte below 0x80 precedes one more literal than its value, so 0x00 carries the
    // single 'Z'. With the high bit set, the low seven bits plus one give a run: 0xA6 is 39 zeros,
    // which completes the 40 cells.
    bytes coded = cat({{0x00, 'Z'}, {0xA6, 0}});
    net.put(show_reply(coded, 0x116, 99));
  });
  EXPECT_EQ(tmnet_srv_show(&b), 1);
  client.join();
  EXPECT_FALSE(xattr);
  std::vector<u16> a(40);
  ASSERT_EQ(tmnet_expand_u16_record(attrs.data(), a.data(), static_cast<u32>(attrs.size()), 40), 40);
  // 0xFFFF marks a cell whose attribute did not change, as 0 does in the character plane.
  for (u32 k = 0; k < 40; ++k) EXPECT_EQ(a[k], k == 12 || k == 13 ? 0x5 : 0xFFFF) << k;
  bytes c(40);
  ASSERT_EQ(tmnet_expand_record(chars.data(), c.data(), static_cast<u32>(chars.size()), 40), 40);
  EXPECT_EQ(std::string(c.begin() + 11, c.begin() + 14), "abc");
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(bytes(block.begin() + 36, block.end() - 4), be32(1));
  EXPECT_EQ(boxw, cat({be32(1), be32(2), be32(3), be32(4), be32(0x10)}));
  // The client's words come back, but not its box count.
  EXPECT_EQ(b.row, 5);
  EXPECT_EQ(b.col, 6);
  EXPECT_EQ(b.key, 0x116u);
  EXPECT_EQ(b.box_cnt, 1u);
  // The typed character has been merged into the server's current copy, at row 1, column 1.
  EXPECT_EQ(velt::tmnet_srv_chr(0, 0), 'Z');

  // An unchanged screen sends only the show block and its boxes.
  client = std::thread([&] {
    auto [t1, l1] = net.get_hdr();
    EXPECT_EQ(t1, 12);
    // 44 bytes of show block and 20 of its one box.
    net.get(64);
    net.put(show_reply({0xA7, 0}, 0xFFFF, 0));
  });
  b.box_cnt = 1;
  tmnet_srv_show(&b);
  client.join();
}

TEST_F(TmnetSrv, BadShowRepliesEndTheServer) {
  handshake(3);
  attach(4, 10);
  struct bad {
    const char *what;
    bytes reply;
  } cases[] = {
      {"coded length beyond the receive buffer", cat({hdr(12, 2), be16(30000)})},
      {"typed characters beyond the screen", cat({hdr(12, 2), be16(4), {0xFF, 'a', 0xFF, 'b'}})},
      {"typed characters malformed", cat({hdr(12, 2), be16(1), {0x85}})},
      {"reply cut short", cat({hdr(12, 2), be16(2), {0xA7}})},
  };
  // Against a screen of 40 cells, two 0xFF runs expand to 256 characters, 0x85 announces a run but
  // lacks its byte, and the last reply promises two coded bytes and brings one.
  for (const bad &c : cases) {
    loopback l;
    EXPECT_EXIT(
        {
          com->net_socket = static_cast<u16>(l.server);
          std::thread cl([&] {
            while (l.get_hdr().first != 12) {
            }
            l.get(44);
            // The shutdown after this put turns the missing bytes of a short reply into an end of
            // stream; otherwise the server would go on waiting for them.
            l.put(c.reply);
            ::shutdown(l.peer, SHUT_WR);
          });
          cl.detach();
          tshow_blk b{};
          tmnet_srv_show(&b);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(255), "")
        << c.what;
  }
}

TEST_F(TmnetSrv, KeymapCarriesItsEntries) {
  handshake(4);
  // Mask 6 made the handshake send the process id; it has to be read away before the keymap's
  // header can be seen.
  net.get_hdr();
  net.get(net.get_u16());
  tkey_seq e[3]{};
  for (tkey_seq &k : e) std::fill(std::begin(k.keys), std::end(k.keys), kSeqEnd);
  e[0].code = 0x101;
  e[0].keys[0] = 0x1B;
  e[1].code = 0x102;
  // Ends the list without being part of it, so the count sent is 2.
  e[2].code = kSeqEnd;
  bytes plain;
  client = std::thread([&] {
    EXPECT_EQ(net.get_hdr(), std::make_pair(u8{19}, u32{0}));
    EXPECT_EQ(net.get(10), bytes(10, 'K'));
    EXPECT_EQ(net.get_u16(), 2);
    bytes coded = net.get(net.get_u16());
    // Two entries of 52 bytes: a 2-byte code and 25 keys of 2 bytes each, big-endian, with 0xFFFF
    // after the last key in use.
    plain.resize(104);
    EXPECT_EQ(tmnet_expand_record(coded.data(), plain.data(), static_cast<u32>(coded.size()), 104), 104);
    // The handle comes low byte first, unlike the big-endian counts before it: 78 56 34 12 is
    // 0x12345678.
    net.put({0x78, 0x56, 0x34, 0x12});
  });
  EXPECT_EQ(tmnet_srv_keymap("KKKKKKKKKK", e), 0x12345678u);
  client.join();
  EXPECT_EQ(bytes(plain.begin(), plain.begin() + 6), (bytes{0x01, 0x01, 0x00, 0x1B, 0xFF, 0xFF}));
  EXPECT_EQ(bytes(plain.begin() + 52, plain.begin() + 54), (bytes{0x01, 0x02}));
}

// A keymap whose handle never comes ends the conversation inside the
// exchange: its work buffer goes back all the same, so that conversations
// ended so, more of them than the layer has buffers, leave it with room.
TEST_F(TmnetSrv, AKeymapWhoseHandleNeverComesGivesItsBufferBack) {
  handshake(4);
  net.get_hdr();
  net.get(net.get_u16());
  tkey_seq e[2]{};
  for (tkey_seq &k : e) std::fill(std::begin(k.keys), std::end(k.keys), kSeqEnd);
  e[0].code = 0x101;
  e[1].code = kSeqEnd;
  EXPECT_EXIT(
      {
        // The conversation ends through the layer's exit: -1 for the lost
        // connection, 1 for a layer out of buffers.
        struct ended {
          // Thrown from the exit hook, so that a lost conversation unwinds back into the loop and
          // the child can go on to the next one.
          int status;
        };
        velt::tmnet_exit = [](int status) { throw ended{status}; };
        for (int i = 0; i <= kNetPoolSlots; ++i) {
          // The loop makes one round more than the pool has slots: if each round kept its buffer,
          // the last would find none and end with status 1. In each, the peer's shut writing side
          // lets the keymap go out but gives end of stream where the handle is expected.
          int sv[2];
          if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::_Exit(3);
          ::shutdown(sv[1], SHUT_WR);
          com->net_socket = static_cast<u16>(sv[0]);
          try {
            tmnet_srv_keymap("KKKKKKKKKK", e);
            std::_Exit(4);
          } catch (const ended &x) {
            if (x.status != -1) std::_Exit(5);
          }
          ::close(sv[1]);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TmnetSrv, ScrollUpByMoreThanTheRectangleBlanksIt) {
  handshake(3);
  attach(4, 10);
  const tline_run run{1, 10, 0x3, 2, {}};
  for (i32 r = 1; r <= 4; ++r) {
    const tline line{10, "0123456789", r, 1, &run, 1};
    tmnet_srv_upd_scr(&t, &line);
  }
  // The rectangle is rows 2 to 4, so a count of 5 exceeds its height and no row is left to move.
  tmnet_srv_scroll(&t, {2, 1}, {3, 10}, kScrollUp, 5);
  // Row 1 moves three places left: "0123456789" becomes "3456789" and three blanks.
  tmnet_srv_scroll(&t, {1, 1}, {1, 10}, kScrollLeft, 3);
  EXPECT_EQ(velt::tmnet_srv_chr(0, 0), '3');
  EXPECT_EQ(velt::tmnet_srv_chr(0, 9), ' ');
  // Blanks made by a sideways scroll carry attribute bytes of 0x20, while those made by an upward
  // scroll, checked below, carry 0.
  EXPECT_EQ(velt::tmnet_srv_attr(0, 9), 0x20202020u);
  for (u32 r = 1; r < 4; ++r) {
    EXPECT_EQ(velt::tmnet_srv_chr(r, 4), ' ');
    EXPECT_EQ(velt::tmnet_srv_attr(r, 4), 0u);
  }
  // Rows and columns outside the screen land on its edge.
  const tline edge{1, "X", 0, 99, nullptr, 0};
  // Row 0 becomes row 1 and column 99 becomes column 10, which is cell (0, 9).
  tmnet_srv_upd_scr(&t, &edge);
  EXPECT_EQ(velt::tmnet_srv_chr(0, 9), 'X');
}

// Rectangles and counts at the ends of their range stay on the screen and
// leave it as it was outside them.
TEST_F(TmnetSrv, ScrollOfAnyRectangleStaysOnTheScreen) {
  handshake(3);
  attach(3, 4);
  struct scroll_case {
    ut_point pos, size;
    u8 dir;
    i32 count;
  };
  // Sums such as INT_MAX + INT_MAX and the negation of INT_MIN do not fit 32 bits, so edges and
  // counts have to be limited before they are combined. The last case has a direction outside the
  // four.
  const scroll_case cases[] = {
      {{INT_MIN, 1}, {2, 2}, kScrollUp, 1},
      {{1, INT_MIN}, {2, 2}, kScrollLeft, 1},
      {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, kScrollDown, INT_MAX},
      {{1, 1}, {INT_MIN, INT_MIN}, kScrollRight, 1},
      {{1, 1}, {3, 4}, kScrollUp, INT_MIN},
      {{1, 1}, {3, 4}, kScrollLeft, INT_MIN},
      {{INT_MAX, INT_MAX}, {INT_MAX, INT_MAX}, kScrollRight, INT_MAX},
      {{2, 2}, {-1, -1}, kScrollDown, -1},
      {{1, 1}, {3, 4}, 0xFF, 2},
  };
  for (const scroll_case &c : cases) {
    const tline_run run{1, 4, 0x3, 2, {}};
    for (i32 r = 1; r <= 3; ++r) {
      const tline line{4, "abcd", r, 1, &run, 1};
      tmnet_srv_upd_scr(&t, &line);
    }
    tmnet_srv_scroll(&t, c.pos, c.size, c.dir, c.count);
    for (u32 r = 0; r < 3; ++r)
      for (u32 col = 0; col < 4; ++col) {
        const char ch = velt::tmnet_srv_chr(r, col);
        // A scroll can only move the letters or blank them; another character would have come from
        // outside the character plane.
        EXPECT_TRUE(ch == ' ' || (ch >= 'a' && ch <= 'd')) << c.pos.row << "," << c.pos.col << " " << int{c.dir};
      }
  }
}

// Globals, because the hooks are plain function pointers and their lambdas cannot capture.
std::vector<i32> g_waits;
i64 g_now = 1000;

TEST_F(TmnetSrv, PingWaitsTheServerTimeoutAndFailsSilentClients) {
  struct c {
    const char *env;
    i32 seconds;
  } cases[] = {{nullptr, 600}, {"2", 300}, {"7", 420}};
  velt::tmnet_wait_readable = [](int, i32 s) {
    g_waits.push_back(s);
    return false;
  };
  velt::tmnet_clock = [] { return g_now; };
  // The timeout is in minutes and the wait in seconds: the default 10 gives 600, 7 gives 420, and
  // 2 is raised to 5, which gives 300.
  for (const c &k : cases) {
    if (k.env) ::setenv("VELT_SRVR_TIMEOUT", k.env, 1);
    srvr_timeout = 10;
    handshake(3);
    g_waits.clear();
    // A ping is sent only when a minute has passed since the last one, so the clock moves on
    // before each that is expected.
    g_now += 60;
    EXPECT_FALSE(tmnet_srv_ping());
    EXPECT_EQ(net.get_hdr(), std::make_pair(u8{25}, u32{0}));
    EXPECT_EQ(g_waits, std::vector<i32>{k.seconds});
    // Within a minute nothing is sent.
    EXPECT_TRUE(tmnet_srv_ping());
    EXPECT_TRUE(net.quiet());
  }
  // Links the ping to the engine's yield, where a silent client ends the process instead of
  // returning false.
  velt::tmnet_register();
  g_now += 60;
  EXPECT_EXIT(ss_yield(), ::testing::ExitedWithCode(velt::kExitLostClient), "");
  g_now += 60;
  velt::tmnet_wait_readable = nullptr;
  // With the wait hook gone the real socket is read, so the client's two-byte answer is queued
  // before the ping asks for it.
  net.put({0, 0});
  EXPECT_TRUE(tmnet_srv_ping());
}

TEST_F(TmnetSrv, FileGoesInChunksAndTheZeroLength) {
  struct c {
    u32 size;
    std::vector<u32> chunks;
  } cases[] = {{4096, {2048, 2048}}, {0, {}}, {2049, {2048, 1}}};
  com_feature_mask = kFeatSendFile;
  const velt_test::scoped_temp_dir dir("velt_tmnet_send");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/tmnet_send.bin";
  // The sizes cover an exact multiple of the 2048-byte chunk, which adds no empty chunk of its
  // own, an empty file, which sends just the closing zero length, and one byte over a chunk.
  for (const c &k : cases) {
    std::ofstream(path, std::ios::binary) << std::string(k.size, 'q');
    std::vector<u32> got;
    u32 size = 0;
    client = std::thread([&] {
      EXPECT_EQ(net.get_hdr(), std::make_pair(u8{71}, u32{0}));
      size = net.get_u32();
      EXPECT_EQ(net.get(net.get_u32()), (bytes{'a', '.', 't', 'x', 't'}));
      net.put({0, 1});
      for (u32 n; (n = net.get_u32()) != 0;) {
        got.push_back(n);
        EXPECT_EQ(net.get(n), bytes(n, 'q'));
      }
      // After the zero length the client reports its own name for the file and then confirms; the
      // name replaces the caller's, blank-padded to the 8 bytes of its field.
      net.put(cat({be32(3), {'b', '.', 'c'}, {0, 1}}));
    });
    char name[8] = "a.txt";
    EXPECT_TRUE(tmnet_srv_send_file(path.c_str(), name, 8));
    client.join();
    EXPECT_EQ(size, k.size);
    EXPECT_EQ(got, k.chunks);
    EXPECT_EQ(std::string(name, 8), "b.c     ");
  }
  com_feature_mask = 0;
  char name[8] = "a";
  // Without the feature bit the call fails before anything is sent, so no client thread is needed.
  EXPECT_FALSE(tmnet_srv_send_file(path.c_str(), name, 8));
  EXPECT_TRUE(net.quiet());
}

TEST_F(TmnetSrv, ReceivedFileIsBoundedByItsChunks) {
  com_feature_mask = kFeatRecvFile;
  const velt_test::scoped_temp_dir dir("velt_tmnet_recv");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/tmnet_recv.bin";
  client = std::thread([&] {
    EXPECT_EQ(net.get_hdr(), std::make_pair(u8{73}, u32{0}));
    net.get(net.get_u32());
    // In order: go-ahead, file size 5, chunks of 3 and 2 bytes, the closing zero length, the
    // one-byte name and the confirmation.
    net.put(cat({{0, 1}, be32(5), be32(3), {'a', 'b', 'c'}, be32(2), {'d', 'e'}, be32(0), be32(1), {'n'}, {0, 1}}));
  });
  char name[4] = "x";
  EXPECT_TRUE(tmnet_srv_recv_file(name, path.c_str(), 4));
  client.join();
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcde");
  EXPECT_EQ(std::string(name, 4), "n   ");
  // 2049 is one more than a chunk may hold, and 0xFFFFFFFF would be -1 if the length were taken as
  // signed.
  for (u32 bad : {2049u, 0xFFFFFFFFu}) {
    loopback l;
    EXPECT_EXIT(
        {
          com->net_socket = static_cast<u16>(l.server);
          l.put(cat({{0, 1}, be32(5), be32(bad)}));
          std::thread([&] {
            l.get_hdr();
            l.get(l.get_u32());
          }).detach();
          char n2[4] = "x";
          tmnet_srv_recv_file(n2, path.c_str(), 4);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(255), "")
        << bad;
  }
}

}  // namespace tmnet_srv_test
}  // namespace

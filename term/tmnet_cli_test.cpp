#include "term/tmnet_cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/com.h"
#include "term/testing/tm_testing.h"
#include "term/tm_local.h"
#include "term/tmnet_msg.h"
#include "term/tmnet_srv.h"
#include "term/tmnet_testing.h"
#include "wm/wm_keys.h"

namespace {
namespace tmnet_cli_test {

using tmnet_testing::be16;
using tmnet_testing::be32;
using tmnet_testing::bytes;
using tmnet_testing::cat;
using tmnet_testing::loopback;

constexpr u32 kCells = 24 * 80;

// A plane coded as the engine codes it.
bytes coded_chr(const std::vector<u8> &plane) {
  std::vector<u8> b(tmnet_coded_units(static_cast<u32>(plane.size())));
  std::copy(plane.begin(), plane.end(), b.begin());
  b.resize(tmnet_compress_record(b.data(), static_cast<u32>(plane.size())));
  return b;
}
bytes coded_att(const std::vector<u32> &plane) {
  std::vector<u32> b(tmnet_coded_units(static_cast<u32>(plane.size())));
  std::copy(plane.begin(), plane.end(), b.begin());
  const u32 n = tmnet_compress_u32_record(b.data(), static_cast<u32>(plane.size()));
  const u8 *p = reinterpret_cast<const u8 *>(b.data());
  return bytes(p, p + n);
}

bytes show_block(u8 mode, u32 keymap, i32 row, i32 col, u32 boxes) {
  bytes blk(44, 0);
  blk[4] = mode;
  std::memcpy(&blk[8], &keymap, 4);  // the client's own handle, as it gave it
  auto put = [&](int off, u32 v) {
    bytes b = be32(v);
    std::copy(b.begin(), b.end(), blk.begin() + off);
  };
  put(12, static_cast<u32>(row));
  put(16, static_cast<u32>(col));
  put(28, 0xFFFF);
  put(36, boxes);
  return blk;
}

class TmnetCli : public ::testing::Test {
 protected:
  void SetUp() override {
    com->net_socket = static_cast<u16>(net.server);
    tmnet_role = kRoleTermClient;
    tmnet_remote_version = 4;
    srv_feature_mask = kFeatAll;
    velt::tm_get_ed_point = tmnet_cli_get_ed;
  }
  void TearDown() override {
    com->net_socket = 0;
    velt::tm_get_ed_point = nullptr;
    velt::tm_forget_keymaps();
  }
  // ATTACH on the stand-in terminal: the three pairs go to the engine.
  void attach() {
    t = velt::tmnet_cli_trm();
    tmnet_cli_trm_attach(t);
    const bytes pairs = net.get(24);
    EXPECT_EQ(pairs, cat({be32(24), be32(80), be32(0), be32(0), be32(24), be32(80)}));
    ASSERT_EQ(tmnet_cells, kCells);
  }
  u32 keymap() {
    const tkey_seq keys[2] = {
        {kKeyEnter, {kKcReturn, kSeqEnd, kSeqEnd, kSeqEnd, kSeqEnd, kSeqEnd, kSeqEnd, kSeqEnd, kSeqEnd,
                     kSeqEnd,   kSeqEnd, kSeqEnd, kSeqEnd, kSeqEnd, kSeqEnd, kSeqEnd, kSeqEnd, kSeqEnd,
                     kSeqEnd,   kSeqEnd, kSeqEnd, kSeqEnd, kSeqEnd, kSeqEnd, kSeqEnd}},
        {kSeqEnd, {}}};
    return velt::tm_keymap("DATA ENTRY", keys);
  }
  // The client's show reply: the coded typed characters decoded, the
  // block and the result byte.
  struct reply {
    u32 coded_len;
    std::vector<u8> typed;
    bytes block;
    u8 result;
  };
  reply read_reply() {
    reply r{};
    auto [type, len] = net.get_hdr();
    EXPECT_EQ(type, kNetShow);
    EXPECT_EQ(len, 2u);
    r.coded_len = net.get_u16();
    const bytes c = net.get(r.coded_len);
    r.typed.assign(kCells, 0xEE);
    EXPECT_EQ(tmnet_expand_record(c.data(), r.typed.data(), r.coded_len, kCells), static_cast<i32>(kCells));
    r.block = net.get(44);
    r.result = net.get(1).at(0);
    return r;
  }
  loopback net;
  trm *t = nullptr;
  tm_testing::device dev;
};

TEST_F(TmnetCli, ScreenUpdatesShowAndTypedCharacters) {
  attach();
  // Row 2: "Name:" and a 5-cell input field from column 7.
  std::vector<u8> chr(kCells, 0);
  std::memcpy(&chr[80], "Name:", 5);
  std::vector<u32> att(kCells, 0xFFFFFFFF);
  for (u32 c = 6; c < 11; ++c) att[80 + c] = 0x0F;
  const bytes cc = coded_chr(chr), ca = coded_att(att);
  net.put(cat({be16(static_cast<u16>(cc.size())), cc}));
  tmnet_cli_upd_screen();
  net.put(cat({be16(static_cast<u16>(ca.size())), ca}));
  tmnet_cli_upd_attr();
  EXPECT_EQ(velt::tmnet_cli_chr(1, 0), 'N');
  EXPECT_EQ(velt::tmnet_cli_attr(1, 6), 0x0Fu);
  EXPECT_EQ(velt::tmnet_cli_attr(1, 5), 0u);  // unchanged cells keep their word
  // An X attribute plane changes nothing.
  std::vector<u32> x(kCells, 0x12345678);
  const bytes cx = coded_att(x);
  net.put(cat({be16(static_cast<u16>(cx.size())), cx}));
  tmnet_cli_upd_attrx();
  EXPECT_EQ(velt::tmnet_cli_attr(1, 6), 0x0Fu);

  const u32 km = keymap();
  dev.codes = {'x', 'y', kKcReturn};
  net.put(show_block(kShowRedraw | kShowInput, km, 2, 7, 0));
  EXPECT_EQ(tmnet_cli_show(t), 1);
  // The changed rows went to the local screen, each row whole; a row of
  // equal attributes would be one run.
  EXPECT_EQ(velt::tmnet_cli_redrawn(), 1u);  // only the row that changed
  EXPECT_EQ(std::string(&velt::scr.ch[1][0], 9), "Name: xy ");
  EXPECT_EQ(velt::scr.attr[1][6], 0x0F);
  EXPECT_EQ(velt::scr.attr[1][7], 0x03);
  reply r = read_reply();
  std::vector<u8> want(kCells, 0);
  want[80 + 6] = 'x';
  want[80 + 7] = 'y';
  EXPECT_EQ(r.typed, want);
  EXPECT_EQ(velt::get_u32be(&r.block[28]), kKeyEnter);
  EXPECT_EQ(velt::get_u32be(&r.block[32]), kResKey);
  EXPECT_EQ(velt::get_u32be(&r.block[16]), 9u);  // the cursor after the two letters
  EXPECT_EQ(r.result, 1);

  // Nothing changed: no row is drawn and the reply is the short one.
  dev.codes = {kKcReturn};
  net.put(show_block(kShowRedraw | kShowInput, km, 2, 7, 0));
  tmnet_cli_show(t);
  EXPECT_EQ(velt::tmnet_cli_redrawn(), 0u);
  r = read_reply();
  EXPECT_EQ(r.coded_len, 30u);  // 15 runs of 128 zero bytes
  EXPECT_EQ(r.typed, std::vector<u8>(kCells, 0));
}

// A field typed into with the characters it already holds is still sent,
// from where the typing began to its last character: the engine may have
// changed the field's value since it drew the screen (a password field
// blanked after an error). The next field of the row, not typed into,
// is not sent.
// The client types as the local terminal does: a character past a full
// field's last cell is refused with the bell, and the cursor stays after
// it; with automatic tab-out the cursor goes on to the next field.
TEST_F(TmnetCli, AFullFieldRefusesWhatIsTypedPastIt) {
  for (const bool tab_out : {false, true}) {
    SCOPED_TRACE(tab_out);
    attach();
    // Row 2: a 2-cell field at column 7 and a 3-cell one at column 12.
    std::vector<u32> att(kCells, 0xFFFFFFFF);
    for (u32 c = 0; c < 80; ++c) att[80 + c] = 0;
    for (u32 c : {6u, 11u}) att[80 + c] = 0x0F;
    for (u32 c : {7u, 12u, 13u}) att[80 + c] = 0x03;
    const bytes ca = coded_att(att);
    net.put(cat({be16(static_cast<u16>(ca.size())), ca}));
    tmnet_cli_upd_attr();
    const bool was = velt::tm_auto_tab_out;
    velt::tm_auto_tab_out = tab_out;
    const u32 beeps = velt::tm_beeps;
    dev.codes = {'a', 'b', 'c', kKcReturn};
    net.put(show_block(kShowRedraw | kShowInput, keymap(), 2, 7, 0));
    tmnet_cli_show(t);
    velt::tm_auto_tab_out = was;
    EXPECT_EQ(std::string(&velt::scr.ch[1][6], 8), tab_out ? "ab   c  " : "ab      ");
    EXPECT_EQ(velt::tm_beeps - beeps, tab_out ? 0u : 1u);
    reply r = read_reply();
    EXPECT_EQ(velt::get_u32be(&r.block[16]), tab_out ? 13u : 9u);  // the cursor's column after the keys
  }
}

TEST_F(TmnetCli, AFieldRetypedWithItsOwnCharactersIsSent) {
  attach();
  // Row 2: two 5-cell fields, "ab" from column 7 and "zz" from column 13.
  std::vector<u8> chr(kCells, 0);
  std::memcpy(&chr[80 + 6], "ab   zz   ", 10);
  std::vector<u32> att(kCells, 0xFFFFFFFF);
  for (u32 c = 6; c < 16; ++c) att[80 + c] = c == 6 || c == 11 ? 0x0F : 0x03;
  const bytes cc = coded_chr(chr), ca = coded_att(att);
  net.put(cat({be16(static_cast<u16>(cc.size())), cc}));
  tmnet_cli_upd_screen();
  net.put(cat({be16(static_cast<u16>(ca.size())), ca}));
  tmnet_cli_upd_attr();
  const u32 km = keymap();
  dev.codes = {'a', 'b', kKcReturn};
  net.put(show_block(kShowRedraw | kShowInput, km, 2, 7, 0));
  EXPECT_EQ(tmnet_cli_show(t), 1);
  const reply r = read_reply();
  std::vector<u8> want(kCells, 0);
  want[80 + 6] = 'a';
  want[80 + 7] = 'b';
  EXPECT_EQ(r.typed, want);
}

TEST_F(TmnetCli, BoxesBeyondTheScreenAreDrawnAtItsBorder) {
  attach();
  net.put(cat({show_block(kShowRedraw | kShowInput, 0, 1, 1, 1), be32(0x80000000), be32(0x80000000), be32(0x7FFFFFFF),
               be32(0x7FFFFFFF), be32(kBoxFrame)}));
  tmnet_cli_show(t);  // the input ends: CANCEL
  ASSERT_EQ(velt::scr.boxes.size(), 1u);
  const tm_box &b = velt::scr.boxes[0];
  EXPECT_EQ(std::vector<i32>({b.top, b.left, b.bottom, b.right}), std::vector<i32>({-1, -1, 25, 81}));
  reply r = read_reply();
  EXPECT_EQ(velt::get_u32be(&r.block[28]), ::kKeyCancel);
}

TEST_F(TmnetCli, EditBlockCountsTheInputCellsToTheRowEnd) {
  attach();
  std::vector<u32> att(kCells, 0xFFFFFFFF);
  for (u32 c = 70; c < 80; ++c) att[c] = 0x03;
  att[75] = 0x01;  // one bit only: not input
  const bytes ca = coded_att(att);
  net.put(cat({be16(static_cast<u16>(ca.size())), ca}));
  tmnet_cli_upd_attr();
  static const struct {
    i32 row, col;
    u32 cells;
  } cases[] = {{1, 71, 5}, {1, 77, 4}, {1, 76, 0}, {2, 1, 0}, {0, 5, 0}, {25, 1, 0}, {1, 81, 0}};
  for (const auto &c : cases) {
    wm_ed ed{};
    EXPECT_EQ(tmnet_cli_get_ed(ut_point{c.row, c.col}, &ed), 1);
    EXPECT_EQ(ed.cells, c.cells) << c.row << "," << c.col;
    EXPECT_NE(ed.changed, nullptr);
  }
}

TEST_F(TmnetCli, KeymapEntriesAndTheirAbsence) {
  attach();
  // Two entries coded as the engine codes them.
  bytes w(2 * 52, 0);
  for (int e = 0; e < 2; ++e) {
    velt::put_u16be(&w[e * 52], e == 0 ? ::kKeyEnter : ::kKeyCancel);
    for (int j = 0; j < kKeySeqLen; ++j)
      velt::put_u16be(&w[e * 52 + 2 + 2 * j], j == 0 ? (e == 0 ? kKcReturn : kKcEscape) : kSeqEnd);
  }
  bytes coded = w;
  coded.resize(tmnet_coded_units(static_cast<u32>(w.size())));
  coded.resize(tmnet_compress_record(coded.data(), static_cast<u32>(w.size())));
  net.put(cat({bytes(10, 'K'), be16(2), be16(static_cast<u16>(coded.size())), coded}));
  tmnet_cli_keymap(t);
  u32 handle = 0;
  bytes h = net.get(4);
  std::memcpy(&handle, h.data(), 4);
  EXPECT_NE(handle, 0u);
  // Count 0 from a server with the feature: a coded length of 0 still follows.
  net.put(cat({bytes(10, 'L'), be16(0), be16(0)}));
  tmnet_cli_keymap(t);
  EXPECT_EQ(net.get(4).size(), 4u);
  EXPECT_TRUE(net.quiet());
  // Without the feature nothing follows the count.
  srv_feature_mask = 0;
  net.put(cat({bytes(10, 'M'), be16(3)}));
  tmnet_cli_keymap(t);
  EXPECT_EQ(net.get(4).size(), 4u);
}

TEST_F(TmnetCli, TheClientKeepsABoundedNumberOfKeymaps) {
  attach();
  srv_feature_mask = 0;  // nothing follows a keymap's count
  const auto name = [](u32 i) {
    char n[11];
    std::snprintf(n, sizeof n, "KEYMAP%04u", i);
    return bytes(n, n + 10);
  };
  for (u32 i = 0; i < kCliMaxKeymaps; ++i) {
    net.put(cat({name(i), be16(0)}));
    tmnet_cli_keymap(t);
    ASSERT_EQ(net.get(4).size(), 4u) << i;
  }
  // A keymap redefined under a name it has is taken; one more name is not.
  net.put(cat({name(3), be16(0)}));
  tmnet_cli_keymap(t);
  EXPECT_EQ(net.get(4).size(), 4u);
  EXPECT_EXIT(
      {
        net.put(cat({name(kCliMaxKeymaps), be16(0)}));
        tmnet_cli_keymap(t);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(255), "");
}

TEST_F(TmnetCli, LengthsFromTheEngineAreBounded) {
  const bytes box = cat({be32(1), be32(1), be32(2), be32(2), be32(0)});
  static const struct {
    const char *what;
    int handler;  // 0 show, 1 keymap, 2 process id, 3 URL, 4 screen, 5 attributes
    bytes in;
  } cases[] = {
      {"more boxes than cells", 0, show_block(kShowRedraw, 0, 1, 1, kCells + 1)},
      {"keymap beyond a message", 1, cat({bytes(10, 'K'), be16(630)})},
      {"keymap coded beyond its entries", 1, cat({bytes(10, 'K'), be16(1), be16(60)})},
      {"keymap that decodes short", 1, cat({bytes(10, 'K'), be16(1), be16(2), {0, 0}})},
      {"process id of 256 bytes", 2, be16(256)},
      {"URL beyond a message", 3, be16(40000)},
      {"screen plane beyond the screen", 4, be16(static_cast<u16>(tmnet_coded_units(kCells) + 1))},
      {"screen plane that decodes short", 4, cat({be16(2), {0x80, 0x20}})},
      {"attribute plane that decodes long", 5, cat({be16(8), {0, 0, 0, 0x7F, 0, 0, 0, 1}})},
  };
  (void)box;
  for (const auto &c : cases) {
    loopback l;
    EXPECT_EXIT(
        {
          com->net_socket = static_cast<u16>(l.server);
          t = velt::tmnet_cli_trm();
          tmnet_cli_trm_attach(t);
          l.get(24);
          l.put(c.in);
          switch (c.handler) {
            case 0:
              tmnet_cli_show(t);
              break;
            case 1:
              tmnet_cli_keymap(t);
              break;
            case 2:
              tmnet_cli_load_process_id();
              break;
            case 3:
              tmnet_cli_load_url();
              break;
            case 4:
              tmnet_cli_upd_screen();
              break;
            default:
              tmnet_cli_upd_attr();
              break;
          }
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(255), "")
        << c.what;
  }
  // Within the bounds: a process id of 255 bytes and a URL are taken.
  net.put(cat({be16(255), bytes(255, '7'), be16(3), bytes{'a', 'b', 'c'}}));
  tmnet_cli_load_process_id();
  tmnet_cli_load_url();
  ASSERT_NE(tmnet_cli_get_server_pid(), nullptr);
  EXPECT_EQ(tmnet_cli_get_server_pid()->len, 255);
}

TEST_F(TmnetCli, OptionLookupsAskTheEngine) {
  // The engine's answers: a number for the name, a name for the number.
  bytes by_number(132, 0);
  velt::put_u32be(by_number.data(), 0x130);
  std::memcpy(&by_number[8], "ENTER", 5);
  bytes by_name(132, 0);
  velt::put_u32be(by_name.data(), 0x112);
  net.put(cat({by_number, by_name}));
  const char *name = nullptr;
  tmnet_cli_get_opt(nullptr, 0, 0x130, &name);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "ENTER");
  EXPECT_EQ(tmnet_cli_get_opt("END", 3, 0, nullptr), 0x112u);
  // What went out: a header of type 23 and the 132-byte record, twice.
  auto [type, len] = net.get_hdr();
  EXPECT_EQ(type, kNetGetOpt);
  EXPECT_EQ(len, 132u);
  const bytes first = net.get(132);
  EXPECT_EQ(velt::get_u32be(first.data()), 0x130u);
  net.get_hdr();
  const bytes second = net.get(132);
  EXPECT_EQ(velt::get_u32be(second.data() + 4), 3u);
  EXPECT_EQ(std::string(second.begin() + 8, second.begin() + 11), "END");
}

TEST(TmnetCliArgs, TheClientSwitchIsExact) {
  static const struct {
    const char *arg;
    bool client;
  } cases[] = {{"-c", true},   {"-c=", true}, {"-c=host", true}, {"-e", false}, {"accounts", false},
               {"-cx", false}, {"/c", false}, {"c", false},      {"-C", false}, {"--c", false}};
  for (const auto &c : cases) EXPECT_EQ(velt::tmnet_cli_arg(c.arg), c.client) << c.arg;
  char p[] = "veltutil", e[] = "-e", a[] = "accounts", c[] = "-c";
  char *not_client[] = {p, e, a, nullptr};
  char *client[] = {p, e, c, nullptr};
  EXPECT_FALSE(velt::tmnet_cli_asked(3, not_client));
  EXPECT_TRUE(velt::tmnet_cli_asked(3, client));
  char *self[] = {c, nullptr};
  EXPECT_FALSE(velt::tmnet_cli_asked(1, self));  // the program name is no argument
}

TEST(TmnetCliArgs, LoginArgumentsFitTheirFields) {
  static const struct {
    const char *user, *pwd, *host, *port;
    int ok;
    u16 port_no;
  } cases[] = {
      {"alice", "pw", "localhost", "5000", 1, 5000},
      {"alice", "pw", "localhost", "ssh", 1, 22},
      {"alice", "pw", "localhost", "0", 0, 0},
      {"alice", "pw", "localhost", "70000", 0, 0},
      {"alice", "pw", "localhost", "50x", 0, 0},
      {"alice", "pw", "localhost", "", 0, 0},
      {"nineteen-characters", "pw", "h", "1", 1, 1},
      {"twenty-characters-xx", "pw", "h", "1", 0, 0},
      {"u", "twenty-five-characters-ab", "h", "1", 1, 1},
      {"u", "twenty-six-characters-abcd", "h", "1", 0, 0},
      {"u", "p", "twenty-nine-characters-abcdef", "1", 1, 1},
      {"u", "p", "thirty-characters-abcdefghijkl", "1", 0, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(tmnet_cli_setargs(c.user, c.pwd, c.host, c.port, 1), c.ok) << c.user << " " << c.port;
    if (c.ok) {
      EXPECT_EQ(session.port, c.port_no);
      EXPECT_STREQ(session.user, c.user);
      EXPECT_STREQ(session.host, c.host);
      EXPECT_EQ(session.remap, 1);
    }
  }
}

}  // namespace tmnet_cli_test
}  // namespace

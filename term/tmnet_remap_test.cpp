// Keyboard redefinition over the network: the client's dialogue half and
// the engine's storing half over one loopback connection, on a keymap
// file of the in-memory driver.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/com.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "term/testing/tm_keydef_testing.h"
#include "term/tm_keydef.h"
#include "term/tmnet_cli.h"
#include "term/tmnet_msg.h"
#include "term/tmnet_testing.h"

namespace {
namespace tmnet_remap_test {

using namespace velt;
using tmnet_testing::be16;
using tmnet_testing::be32;
using tmnet_testing::bytes;
using tmnet_testing::cat;
using tmnet_testing::loopback;

std::vector<u16> all_keys(u16 base) {
  std::vector<u16> v;
  for (int i = 0; i < kKdKeys; ++i) v.push_back(static_cast<u16>(base + i));
  v.push_back('Y');
  return v;
}

class TmnetRemap : public ::testing::Test {
 protected:
  void SetUp() override {
    fm_testing::bind_disk();
    ASSERT_TRUE(fm_testing::fresh_book());
    cat_file keymap(INIT_DKEYMAP_FDB);
    fm_testing::make(&keymap);
    file = keymap.release();  // open for the whole test
    ASSERT_NE(file, nullptr);
    ut_cpy_fill(com->keymap_name, "XTERM", 10);
    ut_cpy_fill(com->keymap_user, "abc", 3);
    // The old keymaps: 0x500 codes.
    old = made(0x500);
    u32 st = 0;
    ASSERT_TRUE(kd_store(file, old, "XTERM", "ABC", &st)) << st;
  }
  void TearDown() override { kd_admin_point = nullptr; }

  // The whole exchange: the client half answers the given keys.
  int run(const std::vector<u16> &presses, int *client_code = nullptr) {
    tm_keydef_testing::script_io io;
    io.keys.assign(presses.begin(), presses.end());
    trm t{};
    t.rows = 24;
    int cc = -1;
    std::thread client([&] {
      net.get(8);  // REMAP, sent before the file is opened
      cc = tmnet_cli_remap(net.peer, io, &t);
    });
    tmnet_send_hdr(net.server, kNetRemap);
    const int code = tmnet_srv_remap(net.server, file);
    client.join();
    if (client_code != nullptr) *client_code = cc;
    lines = io.lines;
    return code;
  }
  // A stored keymap record, empty when there is none.
  std::vector<u8> stored(const char *user, const char *mode, u16 seq) {
    kd_record r = kd_records({}, "XTERM", user, mode)[0];
    put_u16le(r.data() + keymap_rec::kSeq, seq);
    u8 *rec = fm_testing::buf(kKdRecLen);
    std::memcpy(rec, r.data(), kKdRecLen);
    file->rec = rec;
    file->max_len = kKdRecLen;
    file->key_num = 0;
    file->key_end = nullptr;
    file->options = kAoEqual;
    if (!fm_read(file)) return {};
    return std::vector<u8>(rec, rec + kKdRecLen - 2);  // the last two bytes are not set
  }
  // Whether the keymap of the user in both modes is exactly the list's.
  bool holds(const char *user, const std::vector<kd_combo> &list) {
    for (const char *mode : {"MENU ENTRY", "DATA ENTRY"}) {
      const auto want = kd_records(list, "XTERM", user, mode);
      for (size_t i = 0; i < want.size(); ++i)
        if (stored(user, mode, static_cast<u16>(i + 1)) != std::vector<u8>(want[i].begin(), want[i].end() - 2))
          return false;
      if (!stored(user, mode, static_cast<u16>(want.size() + 1)).empty()) return false;
    }
    return true;
  }
  static std::vector<kd_combo> made(u16 base) {
    kd_seq keys[kKdKeys];
    for (int i = 0; i < kKdKeys; ++i) keys[i] = kd_press(static_cast<u16>(base + i));
    std::vector<kd_combo> l = kd_make_all(keys, nullptr);
    kd_sort(&l);
    return l;
  }
  loopback net;
  arb *file = nullptr;
  std::vector<kd_combo> old;
  std::vector<std::string> lines;
};

TEST_F(TmnetRemap, ADefinitionIsStoredInBothModes) {
  int client = -1;
  EXPECT_EQ(run(all_keys(0x300), &client), 1);
  EXPECT_EQ(client, 1);
  const std::vector<kd_combo> now = made(0x300);
  ASSERT_EQ(now.size(), 176u);  // 18 records a mode
  EXPECT_TRUE(holds("ABC", now));
}

TEST_F(TmnetRemap, StoppingOrARefusalLeavesTheOldKeymaps) {
  // The user stops at END; a lower-case user raised; then all users without
  // the administrator.
  int client = -1;
  EXPECT_EQ(run({0x300, 0x301, 0x302, 0x301, 'Y'}, &client), 0);
  EXPECT_EQ(client, 0);
  EXPECT_TRUE(holds("ABC", old));

  // An engine started without a keymap user would write them too.
  for (const char *all : {"---", ""}) {
    ut_cpy_fill(com->keymap_user, all, 3);
    EXPECT_EQ(run(all_keys(0x300), &client), kExitRemapFailed) << all;
    EXPECT_EQ(client, kExitRemapFailed) << all;
    EXPECT_TRUE(stored("   ", "DATA ENTRY", 1).empty()) << all;
    EXPECT_TRUE(holds("ABC", old)) << all;
  }
  ut_cpy_fill(com->keymap_user, "---", 3);
  // The administrator may.
  kd_admin_point = [] { return true; };
  EXPECT_EQ(run(all_keys(0x300)), 1);
  EXPECT_TRUE(holds("   ", made(0x300)));
  EXPECT_EQ(std::string(com->keymap_user, 3), std::string(3, '\0'));
}

// What a client sends after the engine's three messages.
bytes completion(const std::vector<u16> &keys, const std::vector<u16> &codes) {
  bytes out = cat({{2, 1}, be16(static_cast<u16>(keys.size()))});
  for (u16 k : keys) out = cat({out, be16(k)});
  std::vector<u16> c(tmnet_coded_units(static_cast<u32>(codes.size())), kSeqEnd);
  std::copy(codes.begin(), codes.end(), c.begin());
  const u32 len = tmnet_compress_u16_record(c.data(), static_cast<u32>(codes.size()));
  const u8 *p = reinterpret_cast<const u8 *>(c.data());
  return cat({out, be32(len), bytes(p, p + len)});
}

std::vector<u16> seq(std::initializer_list<u16> head) {
  std::vector<u16> s(head);
  s.resize(kKeySeqLen, kSeqEnd);
  return s;
}
std::vector<u16> join(std::initializer_list<std::vector<u16>> parts) {
  std::vector<u16> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(TmnetRemap, UnsoundEntriesAreRefusedAndStoreNothing) {
  static const struct {
    const char *what;
    std::vector<u16> keys, codes;
  } cases[] = {
      {"no terminating entry", {0x130, 0x116}, join({seq({0x10}), seq({0x11})})},
      {"an entry without keys", {0x130, 0x116, kSeqEnd}, join({seq({0x10}), seq({}), seq({})})},
      {"out of order", {0x130, 0x116, kSeqEnd}, join({seq({0x11}), seq({0x10}), seq({})})},
      {"a gap in a sequence", {0x130, kSeqEnd}, join({seq({0x10, kSeqEnd, 0x12}), seq({})})},
      {"a key on the terminator", {0x130, kSeqEnd}, join({seq({0x10}), seq({0x12})})},
  };
  for (const auto &c : cases) {
    loopback l;
    std::thread client([&] {
      l.get(2 + 10 + 3);
      l.put(completion(c.keys, c.codes));
    });
    EXPECT_EQ(tmnet_srv_remap(l.server, file), kExitRemapFailed) << c.what;
    client.join();
    EXPECT_TRUE(holds("ABC", old)) << c.what;
  }
  // Counts and coded lengths beyond their bounds end the connection.
  static const struct {
    const char *what;
    bytes tail;
  } bounds[] = {
      {"no entries", cat({be16(0)})},
      {"more entries than combinations", cat({be16(1002)})},
      {"coded length beyond the entries", cat({be16(1), be16(kSeqEnd), be32(60)})},
      {"a zero coded length", cat({be16(1), be16(kSeqEnd), be32(0)})},
      {"sequences that decode short", cat({be16(1), be16(kSeqEnd), be32(4), {0x80, 0, 0xFF, 0xFF}})},
  };
  for (const auto &b : bounds) {
    loopback l;
    EXPECT_EXIT(
        {
          std::thread([&] {
            l.get(2 + 10 + 3);
            l.put(cat({{2, 1}, b.tail}));
          }).detach();
          tmnet_srv_remap(l.server, file);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(255), "")
        << b.what;
  }
}

}  // namespace tmnet_remap_test
}  // namespace

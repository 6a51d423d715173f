/*
 * Checks the network message layer in two stages: the run-length codec on plain buffers, byte for
 * byte, then sending and receiving over a loopback connection whose far end the test plays itself.
 * The layer is steered by process-wide settings, such as the role, the headers switch and the wait
 * and exit hooks, so the fixture resets some before each test and a test that changes others puts
 * them back. Cases in which the layer ends the process run in a child process, where the exit
 * status tells whether the socket was closed first.
 */
#include "term/tmnet_msg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

#include "core/testing/test_files.h"
#include "term/tmnet_testing.h"

namespace {
namespace tmnet_msg_test {

using tmnet_testing::be16;
using tmnet_testing::bytes;
using tmnet_testing::cat;
using tmnet_testing::hdr;
using tmnet_testing::loopback;

bytes rep(size_t n, u8 v) { return bytes(n, v); }
// Values wrap past 255, so elements are distinct only up to n = 256; the codec case uses 130.
bytes seq(size_t n) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(i);
  return b;
}

struct rle_case {
  const char *what;
  bytes plain, coded;
};

TEST(TmnetRle, BytesCodeAndDecodeExactly) {
  // The count byte holds the count less one, with 0x80 added for a run. Four equal bytes give 0x83
  // and the byte; two equal ones stay literal. A count stops at 128, so 129 equal bytes become
  // 0xFF, 9 and then the literal 0x00, 9, and 130 distinct bytes split into 0x7F with 128 literals
  // and 0x01 with two.
  const rle_case cases[] = {
      {"empty", {}, {}},
      {"one", {0x61}, {0x00, 0x61}},
      {"two equal stay literal", {0x41, 0x41}, {0x01, 0x41, 0x41}},
      {"three literals", {0x61, 0x62, 0x63}, {0x02, 0x61, 0x62, 0x63}},
      {"literal then run", {0x78, 0x41, 0x41, 0x41}, {0x00, 0x78, 0x82, 0x41}},
      {"run then literal", {0x41, 0x41, 0x41, 0x41, 0x42}, {0x83, 0x41, 0x00, 0x42}},
      {"three equal", rep(3, 7), {0x82, 7}},
      {"128 equal", rep(128, 9), {0xFF, 9}},
      {"129 equal", rep(129, 9), {0xFF, 9, 0x00, 9}},
      {"130 distinct", seq(130), cat({{0x7F}, bytes(seq(128)), {0x01, 128, 129}})},
      {"run ends two short", {5, 5, 5, 1, 2}, {0x82, 5, 0x01, 1, 2}},
  };
  for (const rle_case &c : cases) {
    bytes buf = c.plain;
    // Compression overwrites its input, and literals take more room coded than plain, so the
    // buffer is grown to the coded bound first.
    buf.resize(tmnet_coded_units(static_cast<u32>(c.plain.size())) + 1);
    u32 n = tmnet_compress_record(buf.data(), static_cast<u32>(c.plain.size()));
    EXPECT_EQ(bytes(buf.begin(), buf.begin() + n), c.coded) << c.what;
    // The spare byte gives the empty case real storage to point at; it is cut off again before the
    // comparison.
    bytes out(c.plain.size() + 1, 0xEE);
    EXPECT_EQ(tmnet_expand_record(c.coded.data(), out.data(), static_cast<u32>(c.coded.size()),
                                  static_cast<u32>(c.plain.size())),
              static_cast<i32>(c.plain.size()))
        << c.what;
    out.resize(c.plain.size());
    EXPECT_EQ(out, c.plain) << c.what;
  }
}

TEST(TmnetRle, WideRecordsAreBigEndianUnits) {
  u16 w[4] = {0x1234, 0x1234, 0x1234};
  // The result is a length in bytes, though the argument counts units: a count unit 0x0082 and one
  // element make 4. The run flag stays 0x80 in the wide form and does not move to the top bit.
  ASSERT_EQ(tmnet_compress_u16_record(w, 3), 4u);
  EXPECT_EQ(bytes(reinterpret_cast<u8 *>(w), reinterpret_cast<u8 *>(w) + 4), (bytes{0x00, 0x82, 0x12, 0x34}));
  u16 back[3];
  // Expansion takes the coded length in bytes and the capacity in units, and returns units.
  EXPECT_EQ(tmnet_expand_u16_record(w, back, 4, 3), 3);
  EXPECT_EQ(back[2], 0x1234);

  // Two different values need one count unit more than the plain record, hence the array of four:
  // 3 units of 4 bytes make 12.
  u32 d[4] = {0xFFFFFFFF, 0x01020304};
  ASSERT_EQ(tmnet_compress_u32_record(d, 2), 12u);
  EXPECT_EQ(bytes(reinterpret_cast<u8 *>(d), reinterpret_cast<u8 *>(d) + 12),
            (bytes{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}));
}

TEST(TmnetRle, RandomPlanesRoundTrip) {
  // The fixed seed gives the same 200 planes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int t = 0; t < 200; ++t) {
    const u32 n = rng() % 600;
    std::vector<u32> plain(n);
    // About two thirds of the elements are all ones, which mixes runs with literals in one plane.
    for (u32 &v : plain) v = rng() % 3 == 0 ? rng() : 0xFFFFFFFF;
    std::vector<u32> buf(plain);
    // The buffer has exactly the bound's size, with no slack, so the length check below tests the
    // bound that callers allocate by.
    buf.resize(tmnet_coded_units(n));
    const u32 len = tmnet_compress_u32_record(buf.data(), n);
    EXPECT_LE(len, tmnet_coded_units(n) * 4);
    std::vector<u32> out(n);
    ASSERT_EQ(tmnet_expand_u32_record(buf.data(), out.data(), len, n), static_cast<i32>(n));
    EXPECT_EQ(out, plain);
  }
}

TEST(TmnetRle, MalformedInputIsRefused) {
  struct bad {
    const char *what;
    bytes coded;
    u32 cap;
  } cases[] = {
      {"run without its element", {0x85}, 100},
      {"literal cut short", {0x03, 1, 2}, 100},
      {"literal beyond the plane", {0x03, 1, 2, 3, 4}, 3},
      {"run beyond the plane", {0xFF, 1}, 127},
  };
  // The capacity given is smaller than the output array. 0xFF announces 128 elements, one more
  // than the 127 allowed, and 0x03 announces four where the plane holds three.
  for (const bad &c : cases) {
    u8 out[128];
    EXPECT_EQ(tmnet_expand_record(c.coded.data(), out, static_cast<u32>(c.coded.size()), c.cap), -1) << c.what;
  }
  // Three bytes are not a whole number of 16-bit units: the count unit 0 promises one literal, but
  // only half of it is there.
  u8 odd[3] = {0, 0, 1}, out[4];
  EXPECT_EQ(tmnet_expand_u16_record(odd, out, 3, 2), -1);
  // A lone count unit with no element after it.
  u8 run16[2] = {0xFF, 0xFF};
  EXPECT_EQ(tmnet_expand_u16_record(run16, out, 2, 2), -1);
}

class TmnetMsg : public ::testing::Test {
 protected:
  // Role and headers switch are globals that outlive a test, so each test starts from the terminal
  // server without extra headers.
  void SetUp() override {
    tmnet_role = kRoleTermServer;
    packet_headers = false;
  }
  // The wait hook would otherwise go on answering for later tests. The spare flag is not reset
  // here; a test that sets it in this process must clear it.
  void TearDown() override { velt::tmnet_wait_readable = nullptr; }
  loopback net;
};

TEST_F(TmnetMsg, FramingOnTheWire) {
  ASSERT_TRUE(tmnet_send_msg(net.server, kNetHdr | kNetAttach, 0, nullptr));
  EXPECT_EQ(net.get(8), hdr(17, 0));
  const u8 two[2] = {0, 4};
  ASSERT_TRUE(tmnet_send_msg(net.server, kNetHdr | kNetReply, 2, two));
  EXPECT_EQ(net.get(10), cat({hdr(3, 2), {0, 4}}));
  // Without kNetHdr the body goes out raw, so only its 2 bytes arrive.
  ASSERT_TRUE(tmnet_send_msg(net.server, kNetReply, 2, two));
  EXPECT_EQ(net.get(2), (bytes{0, 4}));

  // With the switch on, a kNetReply body gets a header unasked, while kNetNone stays raw: 2 + 8 +
  // 2 = 12 bytes.
  packet_headers = true;
  ASSERT_TRUE(tmnet_send_msg(net.server, kNetNone, 2, two));
  ASSERT_TRUE(tmnet_send_msg(net.server, kNetReply, 2, two));
  EXPECT_EQ(net.get(12), cat({{0, 4}, hdr(3, 2), {0, 4}}));
  EXPECT_TRUE(net.quiet());

  // Both fields travel as 32-bit big-endian numbers without a header, so -1 arrives as four 0xFF
  // bytes.
  net_rc rc{24, -1};
  packet_headers = false;
  tmnet_send_rc(net.server, &rc);
  EXPECT_EQ(net.get(8), (bytes{0, 0, 0, 24, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(TmnetMsg, ReceivesByType) {
  u8 buf[8] = {};
  // Any type: the type byte, payload left in the stream.
  net.put(cat({hdr(21, 2), {0, 9}}));
  ASSERT_TRUE(tmnet_recv_msg(net.server, kNetHdr | kNetAny, 0, buf));
  EXPECT_EQ(buf[0], 21);
  // Length 0: the header's length, then the payload raw.
  net.put(cat({hdr(22, 3), {7, 8, 9}}));
  // This reads the payload left behind by the previous call, not the message just queued; the
  // stream has to be emptied in order.
  ASSERT_TRUE(tmnet_recv_msg(net.server, kNetReply, 2, buf));
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 9);
  ASSERT_TRUE(tmnet_recv_msg(net.server, kNetHdr | kNetUpdAttr, 0, buf));
  // The length is handed over in the host's byte order, unlike on the wire, so it is copied out as
  // a native u16.
  u16 len;
  std::memcpy(&len, buf, 2);
  EXPECT_EQ(len, 3);
  ASSERT_TRUE(tmnet_recv_msg(net.server, kNetUpdAttr, 3, buf));
  EXPECT_EQ(buf[2], 9);
  // Another type: the header is consumed, the receive fails.
  net.put(cat({hdr(25, 0), hdr(12, 1), {5}}));
  EXPECT_FALSE(tmnet_recv_msg(net.server, kNetHdr | kNetShow, 1, buf));
  ASSERT_TRUE(tmnet_recv_msg(net.server, kNetHdr | kNetShow, 1, buf));
  EXPECT_EQ(buf[0], 5);
}

TEST_F(TmnetMsg, TimeoutAppliesToTheNextReceiveOnly) {
  // Static, because the hook is a lambda without captures; cleared, because its content survives a
  // repeated run of the test.
  static std::vector<i32> waits;
  waits.clear();
  velt::tmnet_wait_readable = [](int, i32 s) {
    waits.push_back(s);
    // Reporting that nothing became readable makes the receive fail at once, without 300 seconds
    // or any other real wait.
    return false;
  };
  u8 buf[2];
  tmnet_recv_timeout = 300;
  EXPECT_FALSE(tmnet_recv_msg(net.server, kNetReply, 2, buf));
  net.put({1, 2});
  EXPECT_TRUE(tmnet_recv_msg(net.server, kNetReply, 2, buf));
  // The single entry shows that the second receive did not consult the hook: the timeout was used
  // up by the first, even though that one failed.
  EXPECT_EQ(waits, (std::vector<i32>{300}));
}

TEST_F(TmnetMsg, RequestsDuringAHeaderWaitOnlyInTheServerRole) {
  u8 buf[2];
  // No image editor: the list request stays unanswered, the wait goes on.
  net.put(cat({hdr(28, 0), hdr(12, 2), {0, 3}}));
  ASSERT_TRUE(tmnet_recv_msg(net.server, kNetHdr | kNetShow, 2, buf));
  EXPECT_EQ(buf[1], 3);
  EXPECT_TRUE(net.quiet());
  // A token request is answered with the request, and a heading of 0 and 0.
  net.put(
      cat({hdr(79, 12), tmnet_testing::be32(7), tmnet_testing::be32(1), tmnet_testing::be32(0), hdr(12, 2), {0, 4}}));
  ASSERT_TRUE(tmnet_recv_msg(net.server, kNetHdr | kNetShow, 2, buf));
  // The 12 request bytes come back, followed by 8 zero bytes, 20 in all and without a header.
  EXPECT_EQ(net.get(20), cat({tmnet_testing::be32(7), tmnet_testing::be32(1), tmnet_testing::be32(0), bytes(8, 0)}));
  // A client serves nothing.
  tmnet_role = kRoleTermClient;
  net.put(cat({hdr(28, 0), hdr(12, 2), {0, 5}}));
  // In this role type 28 is just a message of the wrong type, so the receive fails instead of
  // waiting on for type 12.
  EXPECT_FALSE(tmnet_recv_msg(net.server, kNetHdr | kNetShow, 2, buf));
}

// The layer ends the process with -1, and closes the socket first.
int g_fd = -1;
// fcntl fails on a closed descriptor, so -1 comes out as 255 only when the socket was closed
// beforehand; 99 means it was still open. The descriptor is a global because the hook receives
// nothing but the status.
void exit_if_closed(int status) { std::_Exit(::fcntl(g_fd, F_GETFD) == -1 ? status & 0xFF : 99); }

TEST_F(TmnetMsg, OversizeOrTruncatedMessagesEndTheProcess) {
  struct bad {
    const char *what;
    bytes wire;
    i16 len;
    bool close;
  } cases[] = {
      {"header longer than awaited", cat({hdr(12, 3), {1, 2, 3}}), 2, false},
      {"header shorter than awaited", cat({hdr(12, 1), {1}}), 2, false},
      {"length beyond any message", hdr(12, 40000), 0, false},
      {"payload cut short", cat({hdr(12, 4), {1, 2}}), 4, true},
      {"header cut short", {0, 0, 0}, 4, true},
  };
  for (const bad &c : cases) {
    loopback l;
    l.put(c.wire);
    // Ending the stream turns the missing bytes into an end of data; otherwise the receive would
    // wait for them. The other cases must fail on the announced length alone.
    if (c.close) ::shutdown(l.peer, SHUT_WR);
    // The block runs in a child process, so the hook and g_fd stay unchanged here. If the receive
    // returns at all, the child exits with 0 and the case fails.
    EXPECT_EXIT(
        {
          g_fd = l.server;
          velt::tmnet_exit = exit_if_closed;
          u8 buf[8];
          tmnet_recv_msg(l.server, kNetHdr | kNetShow, c.len, buf);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(255), "")
        << c.what;
  }
}

// With a header on every message a request's own body comes under a
// header too; a request there is refused rather than served inside the
// first, so a client cannot nest requests without end.
TEST_F(TmnetMsg, RequestsInsideARequestEndTheProcess) {
  const bytes body = cat({hdr(51, 27), bytes(27, 'A')});
  struct nested {
    const char *what;
    bytes wire;
  } cases[] = {
      {"add-item inside add-item", cat({hdr(70, 0), hdr(70, 0), body, body, hdr(3, 2), {0, 1}})},
      {"list request inside add-item", cat({hdr(70, 0), hdr(28, 0), body, hdr(3, 2), {0, 1}})},
  };
  for (const nested &c : cases) {
    loopback l;
    l.put(c.wire);
    ::shutdown(l.peer, SHUT_WR);
    // A receive that served the inner request and came back would exit with 0, so 255 shows the
    // refusal.
    EXPECT_EXIT(
        {
          packet_headers = true;
          g_fd = l.server;
          velt::tmnet_exit = exit_if_closed;
          u8 buf[2];
          tmnet_recv_msg(l.server, kNetHdr | kNetReply, 2, buf);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(255), "")
        << c.what;
  }
}

TEST_F(TmnetMsg, FileClientGetsTheFailureInstead) {
  tmnet_role = kRoleFileClient;
  net.put({1});
  ::shutdown(net.peer, SHUT_WR);
  u8 buf[4];
  // One byte of four arrives before the end of data; this role gets false where the terminal
  // server would end.
  EXPECT_FALSE(tmnet_recv_msg(net.server, kNetReply, 4, buf));
}

// A peer that closes inside a body, or announces another length: the remote
// file roles see a failed receive and go on (the server then ends its loop
// with its own status); the terminal server's process ends. A receive the
// conversation needs (need) that meets a message of another type fails the
// same way: to its caller where receives are spared, else by the end.
TEST_F(TmnetMsg, FileRolesGoOnAfterACutBody) {
  const bytes other = cat({hdr(9, 2), {0, 1}});
  // An exit of 0 means the receive failed with the connection left open, 255 that the layer closed
  // the socket and ended the process. With need set the call goes through tmnet_need and awaits 2
  // bytes, otherwise 4.
  struct row {
    const char *what;
    u8 role;
    bool spared;
    u16 type;
    bytes wire;
    int exit;
    bool need = false;
  } rows[] = {
      {"file server, body cut short", kRoleFileServer, false, kNetReply, {1, 2}, 0},
      {"file client, body cut short", kRoleFileClient, false, kNetReply, {1, 2}, 0},
      {"terminal server, body cut short", kRoleTermServer, false, kNetReply, {1, 2}, 255},
      {"file server, header of another length", kRoleFileServer, false, kNetHdr | kNetReply, cat({hdr(3, 9), {1}}), 0},
      {"file server, nothing after the header", kRoleFileServer, false, kNetHdr | kNetReply, hdr(3, 4), 0},
      {"terminal client's spared login read, cut short", kRoleTermClient, true, kNetHdr | kNetReply, hdr(3, 4), 0},
      {"terminal client, cut short", kRoleTermClient, false, kNetHdr | kNetReply, hdr(3, 4), 255},
      {"terminal server, needed reply of another type", kRoleTermServer, false, kNetHdr | kNetReply, other, 255, true},
      {"terminal client, needed reply of another type", kRoleTermClient, false, kNetHdr | kNetReply, other, 255, true},
      {"spared needed reply of another type", kRoleTermClient, true, kNetHdr | kNetReply, other, 0, true},
      {"file server, needed reply of another type", kRoleFileServer, false, kNetHdr | kNetReply, other, 0, true},
      {"file client, needed reply of another type", kRoleFileClient, false, kNetHdr | kNetReply, other, 0, true},
  };
  for (const row &r : rows) {
    loopback l;
    l.put(r.wire);
    ::shutdown(l.peer, SHUT_WR);
    // Role, spare flag and hook are set in the child only, so no row affects the next. Status 7
    // stands for the remaining outcomes: data was accepted, or the socket was closed although the
    // call returned.
    EXPECT_EXIT(
        {
          tmnet_role = r.role;
          velt::tmnet_spare_lost = r.spared;
          g_fd = l.server;
          velt::tmnet_exit = exit_if_closed;
          u8 buf[4];
          const bool got = r.need ? velt::tmnet_need(l.server, r.type, 2, buf, "no reply")
                                  : tmnet_recv_msg(l.server, r.type, 4, buf);
          // Going on: the connection is still the caller's to close.
          std::_Exit(!got && ::fcntl(l.server, F_GETFD) != -1 ? 0 : 7);
        },
        ::testing::ExitedWithCode(r.exit), "")
        << r.what;
  }
}

// VELT_NET_HEADERS puts a header on every body of the terminal roles only:
// the remote file roles send and read their bodies raw.
TEST_F(TmnetMsg, FileRolesNeverPutAHeaderOnABody) {
  packet_headers = true;
  const u8 two[2] = {0, 4};
  for (u8 role : {kRoleFileServer, kRoleFileClient}) {
    loopback l;
    tmnet_role = role;
    ASSERT_TRUE(tmnet_send_msg(l.server, kNetReply, 2, two));
    // An explicit kNetHdr still sends a header in the file roles; only the automatic one is left
    // out. The peer thus sees 2 raw bytes and 8 of header.
    ASSERT_TRUE(tmnet_send_msg(l.server, kNetHdr | 7, 0, nullptr));
    EXPECT_EQ(l.get(10), cat({{0, 4}, hdr(7, 0)})) << int{role};
    // Read as a header, these bytes would name type 0.
    l.put({5, 6, 0, 0, 0, 0, 0, 0});
    u8 buf[2] = {};
    EXPECT_TRUE(tmnet_recv_msg(l.server, kNetReply, 2, buf)) << int{role};
    EXPECT_EQ(buf[1], 6) << int{role};
  }
}

// The terminal login's spared reads keep the headers VELT_NET_HEADERS asks for.
TEST_F(TmnetMsg, SparedTerminalReadsKeepTheirHeaders) {
  // The receive below does not ask for a header, so the switch alone must make it take the 8
  // header bytes off before the body.
  packet_headers = true;
  tmnet_role = kRoleTermClient;
  velt::tmnet_spare_lost = true;
  net.put(cat({hdr(3, 2), {0, 1}}));
  u8 buf[2] = {};
  EXPECT_TRUE(tmnet_recv_msg(net.server, kNetReply, 2, buf));
  velt::tmnet_spare_lost = false;
  EXPECT_EQ(buf[1], 1);
}

TEST_F(TmnetMsg, PoolReusesItsSlots) {
  void *a = tmnet_alloc_buffer(100);
  tmnet_free_buffer(a);
  // A freed slot is handed out again, here for a smaller request. It is then in use, so the next
  // allocation must differ.
  EXPECT_EQ(tmnet_alloc_buffer(50), a);
  void *b = tmnet_alloc_buffer(200);
  EXPECT_NE(b, a);
  tmnet_free_buffer(a);
  tmnet_free_buffer(b);
  // The address of a local variable never came from the pool; freeing it ends the process with
  // status 1.
  EXPECT_EXIT(tmnet_free_buffer(&b), ::testing::ExitedWithCode(1), "unknown work buffer");
}

TEST_F(TmnetMsg, LogIsPrivateAndKeepsSecretsOut) {
  const velt_test::scoped_temp_dir dir("velt_tmnet_log");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/tmnet_log_test.log";
  ::setenv("VELT_NET_LOG", path.c_str(), 1);
  ::setenv("VELT_NET_LOG_MASK", "0x7", 1);
  tmnet_init();
  // The embedded zero byte separates two strings; sizeof counts 4 + 1 + 8 + 1 = 14 bytes, the
  // number expected in the log at the end.
  const char login[] = "user\0secretpw";
  tmnet_send_msg(net.server, kNetLogin, sizeof login, login);
  {
    // The guard silences payloads for the length of this block; the send after it is logged again.
    velt::tmnet_quiet q;
    tmnet_send_msg(net.server, kNetShow, 6, "typed!");
  }
  tmnet_send_msg(net.server, kNetShow, 5, "shown");
  // Closing flushes the log before it is read back, and the null pointer keeps later sends off the
  // closed file.
  std::fclose(tmnet_debug);
  tmnet_debug = nullptr;
  ::unsetenv("VELT_NET_LOG");
  ::unsetenv("VELT_NET_LOG_MASK");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Readable and writable by the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  const std::string log = s.str();
  EXPECT_NE(log.find("\n: *** VELT NET logging Started: mask=       7 ***\n"), std::string::npos);
  EXPECT_NE(log.find("|shown~~~~~~~~~~~|"), std::string::npos);
  EXPECT_NE(log.find("00000000: 73 68 6F 77 6E .. "), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  // The dump shows each payload as hex and as text, so the secret is looked for in both forms;
  // these bytes spell "secr".
  EXPECT_EQ(log.find("73 65 63 72"), std::string::npos);
  EXPECT_EQ(log.find("typed"), std::string::npos);
  EXPECT_NE(log.find("*** 14 Bytes written to socket (not shown) ***"), std::string::npos);
}

}  // namespace tmnet_msg_test
}  // namespace

// The network terminal client's services through CALL from compiled
// fixture processes, a scripted client on a loopback connection as the
// peer: the URL, client objects, the features, and files both ways.
#include "interp/ii_netobj.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/testing/test_files.h"
#include "fms/fm.h"
#include "interp/ii_flow.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_fi.h"
#include "interp/testing/ii_testing_rt.h"
#include "term/tmnet_msg.h"
#include "term/tmnet_srv.h"
#include "term/tmnet_testing.h"

namespace {
namespace ii_netobj_test {

using namespace velt;
using ii_testing::call;
using ii_testing::pass;
using ii_testing::process;
using tmnet_testing::be16;
using tmnet_testing::be32;
using tmnet_testing::bytes;
using tmnet_testing::cat;
using tmnet_testing::hdr;

// Gives the bare characters, with no length and no ending NUL; where the exchange carries a
// length, the tests put it in front with be16 or be32.
bytes of(const std::string &s) { return bytes(s.begin(), s.end()); }

// The process under test runs on the main thread and writes to net's server end, while a scripted
// client on the peer thread reads and answers at the other. The scripts count bytes exactly, so a
// request of another size leaves one side waiting or puts the next read out of step. What a script
// captures by reference is compared only after the join.
class NetObj : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing_fi::start());
    ASSERT_NO_FATAL_FAILURE(ii_testing::seed_files());
    // The routines see a client only when the socket number and net_server are both nonzero.
    com->net_socket = static_cast<u16>(net.server);
    com->net_server = 1;
    com_feature_mask = kFeatSendFile | kFeatRecvFile;
    // Answers the box of a system error without a keyboard, so that the run goes on after it.
    sys_err_box_cancel_point = [](const char *, u32) { return false; };
  }
  void TearDown() override {
    // A failed ASSERT leaves the test body before its own join, and destroying a thread that is
    // still joinable ends the whole program.
    if (peer.joinable()) peer.join();
    // com outlives the fixture: a number left here would name a closed socket in whatever test
    // runs next.
    com->net_socket = 0;
    com->net_server = 0;
    com_feature_mask = 0;
    sys_err_box_cancel_point = nullptr;
  }
  tmnet_testing::loopback net;
  std::thread peer;
};

TEST_F(NetObj, LoadUrlSendsTheTextWithinItsLength) {
  bytes got;
  peer = std::thread([&] {
    // The header announces length 0 although a text follows; the text has a 16-bit count of its
    // own, read next.
    EXPECT_EQ(net.get_hdr(), std::make_pair(u8{kNetLoadUrl}, u32{0}));
    got = net.get(net.get_u16());
  });
  auto p = ii_testing::load_rt({pass("TST", "A300"), pass("TST", "B4S", 1, '1'), call(",RT_LOAD_URL")});
  // The URL's 10 characters and 10 blanks make 20, and the 280 z fill the field to 300. The length
  // 20 in B4S cuts off the z, and trimming the blanks then leaves the 10 characters expected
  // below.
  ii_testing::set_tst(*p, "A300", "http://h/p          " + std::string(280, 'z'));
  put_u32le(ii_testing::tst_field(*p, "B4S"), 20);
  EXPECT_EQ(p->run(1), kEndNormal);
  peer.join();
  EXPECT_EQ(got, of("http://h/p"));
  EXPECT_EQ(ii_testing::tf10(*p), 'T');
  // No length: false, nothing sent.
  auto q = ii_testing::load_rt({pass("TST", "A300"), call(",RT_LOAD_URL")});
  // With one argument the count is below 2, so the routine answers 0 before it reads a length.
  EXPECT_EQ(q->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::tf10(*q), 'F');
  EXPECT_TRUE(net.quiet());
}

TEST_F(NetObj, CreateSendsThePrototypeAndArgumentsAndStoresTheHandle) {
  bytes heading, proto, args;
  peer = std::thread([&] {
    EXPECT_EQ(net.get_hdr(), std::make_pair(u8{kNetObjCreate}, u32{4}));
    // The heading is the prototype's length in two bytes, the argument count in one and the handle
    // in one, which is 0 here as no object exists yet.
    heading = net.get(4);
    proto = net.get(6);
    // Each argument is a type word and a length word, then its data: 8 + 4 for the A4 field and 8
    // alone for the P5 field, which travels as type 0 and length 0 yet still counts as an
    // argument.
    args = net.get(8 + 4 + 8);
    // The handle comes first, then the status. Four different bytes in the handle show up a wrong
    // byte order, since the wire is big-endian and the field little-endian.
    net.put(cat({be32(0x01020304), be32(7)}));
  });
  auto p = ii_testing::load_rt({pass("TST", "A10"), pass("TST", "B4S", 1, '1'), pass("TST", "A4"), pass("TST", "P5"),
                                call(",RT_CLI_CREATE_OBJECT")});
  ii_testing::set_tst(*p, "A10", "Widget");
  ii_testing::set_tst(*p, "A4", "abc");
  EXPECT_EQ(p->run(1), kEndNormal);
  peer.join();
  EXPECT_EQ(heading, cat({be16(6), {2, 0}}));
  EXPECT_EQ(proto, of("Widget"));
  // Only the prototype is trimmed: the argument keeps its trailing blank and its full length of 4.
  EXPECT_EQ(args, cat({be32(11), be32(4), of("abc "), be32(0), be32(0)}));
  EXPECT_EQ(get_u32le(ii_testing::tst_field(*p, "B4S")), 0x01020304u);
  // The client's status is the function's result, and as it is not zero the call also counts as
  // true.
  EXPECT_EQ(ii_testing::call_result(*p), 7u);
  EXPECT_EQ(ii_testing::tf10(*p), 'T');
  // Missing arguments: false, nothing sent.
  for (std::vector<sc_testing::stmt> s :
       {std::vector<sc_testing::stmt>{call(",RT_CLI_CREATE_OBJECT")},
        std::vector<sc_testing::stmt>{pass("TST", "A10"), call(",RT_CLI_CREATE_OBJECT")},
        std::vector<sc_testing::stmt>{call(",RT_CLI_INVOKE_METHOD")},
        std::vector<sc_testing::stmt>{pass("TST", "A10"), call(",RT_CLI_INVOKE_METHOD")},
        std::vector<sc_testing::stmt>{pass("TST", "A10"), pass("TST", "B4S"), call(",RT_CLI_INVOKE_METHOD")},
        std::vector<sc_testing::stmt>{call(",RT_CLI_DESTROY_OBJECT")},
        std::vector<sc_testing::stmt>{call(",RT_CLI_WAIT_FOR_EVENT")},
        std::vector<sc_testing::stmt>{call(",RT_CHECK_CLI_FEATURE")}}) {
    auto q = ii_testing::load_rt(std::move(s));
    u32 len = 0;
    // The text must not start with "void ", or the case with a prototype and a handle alone would
    // be complete and would be sent; as it stands, it lacks the result field.
    if (u8 *f = q->field("TST", "A10", &len)) ii_testing::set_text(f, len, "getName");
    EXPECT_EQ(q->run(1), kEndNormal);
    EXPECT_EQ(ii_testing::tf10(*q), 'F');
  }
  EXPECT_TRUE(net.quiet());
}

TEST_F(NetObj, InvokeTakesTheStatusAndAsMuchOfTheResultAsFits) {
  bytes heading, proto, args, destroy;
  peer = std::thread([&] {
    EXPECT_EQ(net.get_hdr(), std::make_pair(u8{kNetObjInvoke}, u32{4}));
    heading = net.get(4);
    proto = net.get(7);
    args = net.get(8 + 4);
    // A result of eight characters for a field of five.
    net.put(cat({be32(0x102), be32(11), be32(8), of("ABCDEFGH")}));
    // The next exchange: the event wait, in step.
    net.put(cat({be32(5), be32(1)}));
    // A call without a result, then a destroy.
    EXPECT_EQ(net.get_hdr(), std::make_pair(u8{kNetObjInvoke}, u32{4}));
    // Heading, the 10 characters of "void close", and one argument of 8 + 4. For a void call the
    // arguments start right after the handle, as no result field is passed. The script sends no
    // reply to it.
    net.get(4 + 10 + 8 + 4);
    EXPECT_EQ(net.get_hdr(), std::make_pair(u8{kNetObjDestroy}, u32{4}));
    destroy = net.get(4);
  });
  auto p =
      ii_testing::load_rt({pass("TST", "A10"), pass("TST", "B4S"), pass("TST", "A5", 1, '1'), pass("TST", "A4"),
                           call(",RT_CLI_INVOKE_METHOD"), pass("TST", "B4N", 1, '1'), call(",RT_CLI_WAIT_FOR_EVENT"),
                           pass("TST", "A12"), pass("TST", "B4S"), pass("TST", "A4"), call(",RT_CLI_INVOKE_METHOD"),
                           pass("TST", "B4S", 1, '1'), call(",RT_CLI_DESTROY_OBJECT")});
  ii_testing::set_tst(*p, "A10", "getName");
  ii_testing::set_tst(*p, "A12", "void close");
  ii_testing::set_tst(*p, "A4", "abc");
  // More than one byte is set on purpose: a handle travels as its lowest byte, so 0x1FF34 goes out
  // as 0x34, both in the invoke heading and in the word of the destroy.
  put_u32le(ii_testing::tst_field(*p, "B4S"), 0x1FF34);
  EXPECT_EQ(p->run(1), kEndNormal);
  peer.join();
  EXPECT_EQ(heading, cat({be16(7), {1, 0x34}}));
  EXPECT_EQ(proto, of("getName"));
  EXPECT_EQ(args, cat({be32(11), be32(4), of("abc ")}));
  EXPECT_EQ(ii_testing::get_tst(*p, "A5"), "ABCDE");
  // The 5 arrives only if the three characters that did not fit, FGH, were also taken off the
  // connection; otherwise the wait would read them as its event.
  EXPECT_EQ(get_u32le(ii_testing::tst_field(*p, "B4N")), 5u);
  EXPECT_EQ(destroy, (bytes{0, 0, 0, 0x34}));
}

// One peer script serves both processes in turn, so it is joined only after the second run.
TEST_F(NetObj, InvokeResultStatusAndVoidCalls) {
  // The status word of a call with a result, big-endian on the wire.
  peer = std::thread([&] {
    net.get_hdr();
    // Heading and "getName" only: the third argument is the result field and is not sent as an
    // argument.
    net.get(4 + 7);
    net.put(cat({be32(0x102), be32(11), be32(2), of("ok")}));
    net.get_hdr();
    net.get(4 + 10);
  });
  auto p = ii_testing::load_rt(
      {pass("TST", "A10"), pass("TST", "B4S"), pass("TST", "A5", 1, '1'), call(",RT_CLI_INVOKE_METHOD")});
  ii_testing::set_tst(*p, "A10", "getName");
  // The dashes show that a result of two characters overwrites just two bytes and does not blank
  // the rest of the field.
  ii_testing::set_tst(*p, "A5", "-----");
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(ii_testing::call_result(*p), 0x102u);
  EXPECT_EQ(ii_testing::get_tst(*p, "A5"), "ok---");
  // "void ": true once sent, no reply awaited.
  auto v = ii_testing::load_rt({pass("TST", "A12"), pass("TST", "B4S"), call(",RT_CLI_INVOKE_METHOD")});
  ii_testing::set_tst(*v, "A12", "void close");
  EXPECT_EQ(v->run(1), kEndNormal);
  peer.join();
  EXPECT_EQ(ii_testing::tf10(*v), 'T');
  EXPECT_EQ(ii_testing::call_result(*v), 1u);
}

// A part of the mask is not enough: 0x20 agreed against 0x60 asked leaves 0x40 missing and gives
// F. The answer comes from the agreed mask alone, so the connection stays quiet.
TEST_F(NetObj, CheckFeatureWantsEveryBitOfTheMask) {
  struct {
    u32 agreed, mask;
    char tf;
  } cases[] = {{0x60, 0x60, 'T'}, {0x20, 0x60, 'F'}, {0x40, 0x60, 'F'}, {0x20, 0x20, 'T'}, {0, 0x40, 'F'}};
  for (const auto &c : cases) {
    com_feature_mask = c.agreed;
    auto p = ii_testing::load_rt({pass("TST", "B4S", 1, '1'), call(",RT_CHECK_CLI_FEATURE")});
    put_u32le(ii_testing::tst_field(*p, "B4S"), c.mask);
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(ii_testing::tf10(*p), c.tf) << c.agreed << " " << c.mask;
  }
  EXPECT_TRUE(net.quiet());
}

// ---- Files ----

// What the client saw of a send: the name it was given and the bytes.
struct send_peer {
  std::string name, data;
};

TEST_F(NetObj, SendFileTakesAPathFieldOrAPassedFilesDataFile) {
  const velt_test::scoped_temp_dir dir("velt_netobj");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/netobj.txt";
  std::ofstream(path, std::ios::binary) << "payload";
  // A longer path would not fit the A300 field.
  ASSERT_LE(path.size(), 300u);
  struct {
    const char *what;
    u8 ack;
    std::string name_back;
    char tf;
    std::string field;
  } cases[] = {
      {"confirmed, a short name", 1, "c.txt", 'T', "c.txt     "},
      {"confirmed, a long name", 1, "abcdefghijklmnop", 'T', "abcdefghij"},
      {"refused", 0, "", 'F', "here.txt  "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    send_peer seen;
    peer = std::thread([&] {
      if (net.get_hdr().first != kNetSendFile) return;
      const u32 size = net.get_u32();
      const bytes n = net.get(net.get_u32());
      seen.name.assign(n.begin(), n.end());
      net.put({0, c.ack});
      if (c.ack == 0) return;
      // The data comes in pieces, each behind its length, and a length of 0 ends it; together they
      // must make up the size announced at the start.
      for (u32 k; (k = net.get_u32()) != 0;) {
        const bytes b = net.get(k);
        seen.data.append(b.begin(), b.end());
      }
      EXPECT_EQ(seen.data.size(), size);
      net.put(cat({be32(static_cast<u32>(c.name_back.size())), of(c.name_back), {0, 1}}));
    });
    auto p = ii_testing::load_rt({pass("TST", "A300"), pass("TST", "A10", 1, '1'), call(",RT_SEND_FILE")});
    ii_testing::set_tst(*p, "A300", path);
    ii_testing::set_tst(*p, "A10", "here.txt");
    EXPECT_EQ(p->run(1), kEndNormal);
    peer.join();
    EXPECT_EQ(seen.name, "here.txt");
    EXPECT_EQ(seen.data, c.ack != 0 ? "payload" : "");
    EXPECT_EQ(ii_testing::tf10(*p), c.tf);
    // The field is 10 long: a name of 16 characters is cut to its first 10, a short one is filled
    // with blanks, and a refusal, which reports no name, leaves the field as it was.
    EXPECT_EQ(ii_testing::get_tst(*p, "A10"), c.field);
  }
  // A passed file sends its data file.
  const std::vector<u8> shared{'1', 0};
  ii_testing_fi::proc f(
      "NETSEND", {ii_testing_fi::fst(sc_testing::kVCreate, "FSTKEY", shared).ep(1), pass("FST", "FSTKEY", 2).ep(2),
                  pass("TST", "A10", 1, '1').ep(2), call(",RT_SEND_FILE").ep(2)});
  ASSERT_TRUE(f.loaded);
  ii_testing::fill_locations(f);
  // Entry point 1 creates the file, so its data file is on disk before entry point 2 passes it to
  // the routine.
  EXPECT_EQ(f.ep(1), kEndNormal);
  len_str nm{};
  ASSERT_TRUE(fm_nam(f.fi("FST", "FSTKEY")->fi_arb.get(), &nm));
  std::ifstream dat(std::string(nm.str.get(), nm.len) + ".dat", std::ios::binary);
  const std::string on_disk(std::istreambuf_iterator<char>(dat), {});
  // Without this, two empty strings would pass the comparison at the end.
  ASSERT_FALSE(on_disk.empty());
  std::string sent;
  peer = std::thread([&] {
    net.get_hdr();
    net.get_u32();
    net.get(net.get_u32());
    net.put({0, 1});
    for (u32 k; (k = net.get_u32()) != 0;) {
      const bytes b = net.get(k);
      sent.append(b.begin(), b.end());
    }
    net.put(cat({be32(1), of("d"), {0, 1}}));
  });
  EXPECT_EQ(f.ep(2), kEndNormal);
  peer.join();
  EXPECT_EQ(f.tf(), 'T');
  EXPECT_EQ(sent, on_disk);
}

TEST_F(NetObj, ReceivedFileReplacesItsTargetOnlyOnceConfirmed) {
  const velt_test::scoped_temp_dir dir("velt_netobj");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/netobj_in.txt";
  struct {
    const char *what;
    u8 ack;
    char tf;
    std::string content, field;
  } cases[] = {
      {"confirmed", 1, 'T', "new data", "srv.txt   "},
      {"refused", 0, 'F', "old", "mine.txt  "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path, std::ios::binary) << "old";
    peer = std::thread([&] {
      net.get_hdr();
      net.get(net.get_u32());
      net.put({0, c.ack});
      if (c.ack == 0) return;
      // In order: the total size, one piece behind its length, the 0 that ends the data, the
      // client's name behind its length, and the confirmation.
      net.put(cat({be32(8), be32(8), of("new data"), be32(0), be32(7), of("srv.txt"), {0, 1}}));
    });
    auto p = ii_testing::load_rt({pass("TST", "A10", 1, '1'), pass("TST", "A300"), call(",RT_RECV_FILE")});
    ii_testing::set_tst(*p, "A300", path);
    ii_testing::set_tst(*p, "A10", "mine.txt");
    EXPECT_EQ(p->run(1), kEndNormal);
    peer.join();
    EXPECT_EQ(ii_testing::tf10(*p), c.tf);
    EXPECT_EQ(ii_testing::get_tst(*p, "A10"), c.field);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);
  }
  // Into a passed keyed file: its data file replaced, its index gone (the
  // next open builds it again).
  const std::vector<u8> shared{'1', 0};
  ii_testing_fi::proc f(
      "NETRECV", {ii_testing_fi::fst(sc_testing::kVCreate, "FSTKEY", shared).ep(1), pass("TST", "A10", 1, '1').ep(2),
                  pass("FST", "FSTKEY", 2).ep(2), call(",RT_RECV_FILE").ep(2)});
  ASSERT_TRUE(f.loaded);
  ii_testing::fill_locations(f);
  EXPECT_EQ(f.ep(1), kEndNormal);
  len_str nm{};
  ASSERT_TRUE(fm_nam(f.fi("FST", "FSTKEY")->fi_arb.get(), &nm));
  const std::string base(nm.str.get(), nm.len);
  // The index must exist beforehand, or its absence after the transfer would prove nothing.
  ASSERT_TRUE(std::ifstream(base + ".key").good());
  peer = std::thread([&] {
    net.get_hdr();
    net.get(net.get_u32());
    net.put(cat({{0, 1}, be32(8), be32(8), of("new data"), be32(0), be32(1), of("k"), {0, 1}}));
  });
  EXPECT_EQ(f.ep(2), kEndNormal);
  peer.join();
  EXPECT_EQ(f.tf(), 'T');
  std::ifstream dat(base + ".dat", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(dat), {}), "new data");
  EXPECT_FALSE(std::ifstream(base + ".key").good());

  // A peer lost halfway: the program ends, the target as it was.
  std::ofstream(path, std::ios::binary) << "old";
  // The block runs in a child process, so the exit does not take the other tests along. Its last
  // statement is reached only if run returns, and the code 0 then fails the expected 255.
  EXPECT_EXIT(
      {
        std::thread([&] {
          net.get_hdr();
          net.get(net.get_u32());
          // Eight bytes are announced but only three sent before the connection closes, so the
          // loss falls in the middle of a piece.
          net.put(cat({{0, 1}, be32(8), be32(8), of("new")}));
          ::shutdown(net.peer, SHUT_RDWR);
        }).detach();
        auto p = ii_testing::load_rt({pass("TST", "A10", 1, '1'), pass("TST", "A300"), call(",RT_RECV_FILE")});
        ii_testing::set_tst(*p, "A300", path);
        ii_testing::set_tst(*p, "A10", "mine.txt");
        p->run(1);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(255), "");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  // Nor is the part file left beside it.
  for (const auto &e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind("netobj_in.txt.", 0), std::string::npos) << e.path();
}

TEST_F(NetObj, WithoutAClientNothingTravels) {
  // The socket number stays set: one of the two values at zero is enough to mean no client.
  com->net_server = 0;
  for (const char *name : {",RT_LOAD_URL", ",RT_CLI_CREATE_OBJECT", ",RT_CLI_INVOKE_METHOD", ",RT_CLI_DESTROY_OBJECT",
                           ",RT_CLI_WAIT_FOR_EVENT", ",RT_CHECK_CLI_FEATURE"}) {
    // These fields satisfy the argument checks of all six routines, so F can come only from the
    // missing client.
    auto p = ii_testing::load_rt({pass("TST", "A10", 1, '1'), pass("TST", "B4S", 1, '1'), pass("TST", "A5", 1, '1'),
                                  pass("TST", "A4"), call(name)});
    ii_testing::set_tst(*p, "A10", "getName");
    put_u32le(ii_testing::tst_field(*p, "B4S"), 20);
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(ii_testing::tf10(*p), 'F') << name;
  }
  for (const char *name : {",RT_SEND_FILE", ",RT_RECV_FILE"}) {
    // The two take their arguments in opposite order: a send has the local file first, a receive
    // the client's name.
    const bool send = std::strcmp(name, ",RT_SEND_FILE") == 0;
    auto p = ii_testing::load_rt(
        send ? std::vector<sc_testing::stmt>{pass("TST", "A300"), pass("TST", "A10", 1, '1'), call(name)}
             : std::vector<sc_testing::stmt>{pass("TST", "A10", 1, '1'), pass("TST", "A300"), call(name)});
    // The path is never opened, because the client is checked before the transfer begins.
    ii_testing::set_tst(*p, "A300", "/tmp/x");
    ii_testing::set_tst(*p, "A10", "kept");
    // The system error, answered with ENTER (the test's answer).
    testing::internal::CaptureStderr();
    EXPECT_EQ(p->run(1), kEndNormal);
    const std::string err = testing::internal::GetCapturedStderr();
    // The + 1 skips the comma in front of the routine's name.
    EXPECT_NE(err.find(std::string(name + 1) + ": Client not connected"), std::string::npos) << err;
    EXPECT_EQ(ii_testing::tf10(*p), 'F') << name;
    EXPECT_EQ(ii_testing::get_tst(*p, "A10"), "kept      ");
  }
  EXPECT_TRUE(net.quiet());
}

}  // namespace ii_netobj_test
}  // namespace

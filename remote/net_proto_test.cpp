/*
 * Checks the wire coding of the network file protocol: how numbers and structures become bytes in
 * either byte order, how they are read back, and which input is refused. A table pairs an encoder
 * and a decode-then-encode step with expected bytes written out by hand, and one loop runs it for
 * little and big endian. The other tests cover the login block, the byte-order markers, conversion
 * for a big-endian client, limits on lengths and counts, and the steps of the requests. The sample
 * builders feed the table, so changing a sample value means changing the hex text that goes with
 * it.
 */
#include "remote/net_proto.h"

#include <gtest/gtest.h>

#include <functional>

#include "fms/fms.h"
#include "remote/testing/net_wire.h"

namespace {
namespace net_proto_test {

using namespace velt;
using net_wire::as_span;
using net_wire::bytes;
using net_wire::cat;
using net_wire::kBig;
using net_wire::kLittle;

// Reads two hex digits per byte and skips blanks between pairs, so "0201 10" gives 0x02, 0x01,
// 0x10. Digits must come in pairs: an odd last digit would make the step of two jump over the
// terminating NUL.
bytes hex(const char *s) {
  bytes b;
  for (const char *p = s; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    b.push_back(static_cast<u8>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return b;
}

// Views the first N bytes of b as the fixed-size span the encoders take. Nothing here checks the
// size, so b must already hold N bytes, and it must not be resized while the span is in use.
template <size_t N>
std::span<std::byte, N> fixed(bytes &b) {
  return std::span<std::byte, N>(as_span(b).data(), N);
}
// The read-only counterpart for the decoders, with the same demand that b holds at least N bytes.
template <size_t N>
std::span<const std::byte, N> cfixed(const bytes &b) {
  return std::span<const std::byte, N>(as_span(b).data(), N);
}

// The numbers are chosen so that a wrong order shows: length 0x0102 is 02 01 00 00 in little
// endian and 00 00 01 02 in big. The bytes of arb_peer are opaque and stay DE AD BE EF in both.
netarb sample_arb() {
  netarb a;
  a.arb_peer = {std::byte{0xDE}, std::byte{0xAD}, std::byte{0xBE}, std::byte{0xEF}};
  a.key_num = 2;
  a.length = 0x0102;
  a.key_off = 0x10;
  a.rec_len = 0x0304;
  a.arb_mod = 0x0102;
  return a;
}

// Fields not set here keep their defaults, and those appear in the expected images too, such as
// the five blanks after "DB1".
net_fdb sample_fdb() {
  net_fdb f;
  f.scope = {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}};
  // The text fields have a fixed width and no terminator, so exactly the field's characters are
  // copied; the file name brings its own blanks to fill eight.
  std::memcpy(f.app, "ABC", 3);
  std::memcpy(f.ver, "00", 2);
  std::memcpy(f.file, "ORDERS  ", 8);
  std::memcpy(f.db, "DB1", 3);
  f.key_cnt = 1;
  f.size_hint = 0x01020304;
  f.rec_len = 0x23;
  f.fi_flags = 0x40;
  f.access = 0x0F;
  f.share = 0x03;
  f.options = 0x180;
  f.struct_date[0] = 0x11223344;
  f.struct_date[1] = 0x55667788;
  return f;
}

// The segment lengths, 4 and 2, add up to the key length 6 given in sample_open. The decoder
// refuses a key whose nonzero length is not that sum.
const net_sdb kSdbA{0x0102, 0x10, 4, 8, ' '};
const net_sdb kSdbB{3, 0x20, 2, 1, '-'};

// The single key here must agree with key_cnt = 1 in sample_fdb, since the decoder takes the
// number of key images from the FDB.
net_open_body sample_open() {
  net_open_body b{sample_fdb(), {net_kdb{1, '+', 6, 1, {kSdbA, kSdbB}}}};
  return b;
}

// 72 bytes, 36 on each line. The first line is the same in both orders, as nothing in it but text,
// single bytes and zeros is set.
constexpr const char *kFdbLe =
    "01020304 414243 3030 4f524445 52532020 444231 202020 2020 01 0000 00000000 01 000000"
    "04030201 2300 00 40 01 03 0f 03 80010000 44332211 88776655 000000000000000000000000";
// Differs from the little-endian image in size_hint, rec_len, options and the two struct_date
// words: rec_len 0x23 is 2300 there and 0023 here.
constexpr const char *kFdbBe =
    "01020304 414243 3030 4f524445 52532020 444231 202020 2020 01 0000 00000000 01 000000"
    "01020304 0023 00 40 01 03 0f 03 00000180 11223344 55667788 000000000000000000000000";

// Each message in both orders: its encoding, and the encoding of what
// decoding those bytes gives.
struct golden {
  const char *what;
  std::function<bytes(net_endian)> encode;
  // Decodes the bytes and encodes the result again, so a field lost or misread on decoding shows
  // up as a byte difference.
  std::function<bytes(const bytes &, net_endian)> again;
  // Null in both means the expected bytes are too long to spell out and are put together by the
  // test loop.
  const char *le, *be;
};

// A 2- or 4-byte number in the writer's order.
template <typename T>
golden word(const char *what, T v, const char *le, const char *be) {
  // The size of T selects the 2- or 4-byte routine; a T of another size would land in the 4-byte
  // branch.
  auto put = [](bytes &b, T x, net_endian e) {
    if constexpr (sizeof(T) == 2)
      net_put_u16(as_span(b), 0, x, e);
    else
      net_put_u32(as_span(b), 0, x, e);
  };
  auto get = [](const bytes &b, net_endian e) -> T {
    if constexpr (sizeof(T) == 2)
      return net_get_u16(as_span(b), 0, e);
    else
      return net_get_u32(as_span(b), 0, e);
  };
  // The lambdas capture by value because they are stored in the table and run after this function
  // has returned. The texts are kept as pointers, so callers pass literals.
  return {what,
          [v, put](net_endian e) {
            bytes b(sizeof(T));
            put(b, v, e);
            return b;
          },
          [put, get](const bytes &b, net_endian e) {
            bytes o(sizeof(T));
            put(o, get(b, e), e);
            return o;
          },
          le, be};
}
// Bytes that travel as they are, in either order.
golden opaque(const char *what, const char *both) {
  // There is no number to convert, so one text serves both orders and the second step hands its
  // input back.
  return {what, [both](net_endian) { return hex(both); }, [](const bytes &b, net_endian) { return b; }, both, both};
}

const golden kGolden[] = {
    {"endian_2",
     [](net_endian e) {
       bytes b(2);
       // The 2-byte marker is the number 1 in the writer's order, which is why it can be read back
       // as an ordinary u16.
       endian_2(fixed<2>(b), e);
       return b;
     },
     [](const bytes &b, net_endian e) {
       bytes o(2);
       net_put_u16(as_span(o), 0, net_get_u16(as_span(b), 0, e), e);
       return o;
     },
     "0100", "0001"},
    {"endian_4",
     [](net_endian e) {
       bytes b(4);
       // The 4-byte marker is the number 0x00010203. Its four bytes all differ, so any
       // rearrangement of them can be told apart.
       endian_4(fixed<4>(b), e);
       return b;
     },
     [](const bytes &b, net_endian e) {
       bytes o(4);
       net_put_u32(as_span(o), 0, net_get_u32(as_span(b), 0, e), e);
       return o;
     },
     "03020100", "00010203"},
    {"netarb",
     [](net_endian e) {
       bytes b(24);
       netarb_encode(sample_arb(), fixed<24>(b), e);
       return b;
     },
     [](const bytes &b, net_endian e) {
       bytes o(24);
       netarb_encode(netarb_decode(cfixed<24>(b), e), fixed<24>(o), e);
       return o;
     },
     "deadbeef 02000000 02010000 10000000 04030000 0201 0000",
     "deadbeef 00000002 00000102 00000010 00000304 0102 0000"},
    {"netstat",
     [](net_endian e) {
       bytes b(20);
       // 200160 is 0x00030DE0, hence e0 0d 03 00 in little endian; the result is a single byte
       // followed by three zero bytes.
       netstat_encode(netstat{200160, 4, 0x123, 0x100, 1}, fixed<20>(b), e);
       return b;
     },
     [](const bytes &b, net_endian e) {
       bytes o(20);
       netstat_encode(netstat_decode(cfixed<20>(b), e), fixed<20>(o), e);
       return o;
     },
     "e00d0300 04000000 23010000 00010000 01 000000", "00030de0 00000004 00000123 00000100 01 000000"},
    {"FDB image",
     [](net_endian e) {
       bytes b(72);
       net_fdb_encode(sample_fdb(), fixed<72>(b), e);
       return b;
     },
     [](const bytes &b, net_endian e) {
       bytes o(72);
       net_fdb_encode(net_fdb_decode(cfixed<72>(b), e), fixed<72>(o), e);
       return o;
     },
     kFdbLe, kFdbBe},
    {"KDB image",
     [](net_endian) {
       // The set fields are single bytes, so the byte order plays no part. The fifth byte, 02, is
       // the number of segments, not their contents.
       bytes b(12);
       net_kdb_encode(net_kdb{1, '+', 6, 1, {kSdbA, kSdbB}}, fixed<12>(b));
       return b;
     },
     [](const bytes &b, net_endian) {
       u8 segs = 0;
       net_kdb k = net_kdb_decode(cfixed<12>(b), &segs);
       // The image carries just a segment count, handed back through segs. The list must be given
       // that size before encoding, or the count byte would come out as 0 instead of 2.
       k.segs.resize(segs);
       bytes o(12);
       net_kdb_encode(k, fixed<12>(o));
       return o;
     },
     "012b0601 02000000 00000000", "012b0601 02000000 00000000"},
    {"SDB image",
     [](net_endian e) {
       bytes b(8);
       net_sdb_encode(kSdbA, fixed<8>(b), e);
       return b;
     },
     [](const bytes &b, net_endian e) {
       bytes o(8);
       net_sdb_encode(net_sdb_decode(cfixed<8>(b), e), fixed<8>(o), e);
       return o;
     },
     "0201 1000 0400 08 20", "0102 0010 0004 08 20"},
    {"open body",
     [](net_endian e) {
       std::vector<std::byte> v = net_open_encode(sample_open(), e);
       return bytes(reinterpret_cast<const u8 *>(v.data()), reinterpret_cast<const u8 *>(v.data()) + v.size());
     },
     [](const bytes &b, net_endian e) {
       net_open_body o;
       // An empty result cannot equal the expected bytes, so a refused decode fails the round-trip
       // check.
       if (!net_open_decode(as_span(b), e, &o)) return bytes{};
       std::vector<std::byte> v = net_open_encode(o, e);
       return bytes(reinterpret_cast<const u8 *>(v.data()), reinterpret_cast<const u8 *>(v.data()) + v.size());
     },
     nullptr, nullptr},
    word<u32>("status word", 200650, "ca0f0300", "00030fca"),
    word<u32>("record number", 7, "07000000", "00000007"),
    word<u32>("debug mask", 0x0F, "0f000000", "0000000f"),
    word<u32>("option word", kNetOptLengthWords, "01000000", "00000001"),
    word<u16>("record-id length", 4, "0400", "0004"),
    word<u16>("length word", 0x18, "1800", "0018"),
    opaque("arb_peer", "deadbeef"),
    opaque("pause byte", "05"),
    opaque("result byte", "01"),
    opaque("greeting", "0004"),
    opaque("acceptor's reply", "0001"),
};

TEST(NetProto, GoldenBytesInBothOrders) {
  // The second check starts from the bytes just encoded, so when the first one fails the round
  // trip is likely to fail with it; look at the encoder first.
  for (const golden &g : kGolden) {
    for (net_endian e : {net_endian::little, net_endian::big}) {
      const bool le = e == net_endian::little;
      const char *want = le ? g.le : g.be;
      bytes expect;
      if (want != nullptr) {
        expect = hex(want);
      } else {
        // The open body: the FDB image, the KDB image and the two SDB images.
        bytes sdbs(16);
        // Segment images are 8 bytes each, laid end to end after the 72-byte FDB and the 12-byte
        // KDB, which makes a body of 100 bytes.
        net_sdb_encode(kSdbA, std::span<std::byte, 8>(as_span(sdbs).data(), 8), e);
        net_sdb_encode(kSdbB, std::span<std::byte, 8>(as_span(sdbs).data() + 8, 8), e);
        expect = cat({hex(le ? kFdbLe : kFdbBe), hex("012b0601 02000000 00000000"), sdbs});
        // The expected body uses the segment encoder itself, so the second segment is pinned to
        // literal bytes here; the first one has its own row in the table.
        EXPECT_EQ(bytes(sdbs.begin() + 8, sdbs.end()), le ? hex("0300 2000 0200 01 2d") : hex("0003 0020 0002 01 2d"));
      }
      const bytes got = g.encode(e);
      EXPECT_EQ(got, expect) << g.what << (le ? " little" : " big");
      EXPECT_EQ(g.again(got, e), expect) << g.what << (le ? " little" : " big") << " round trip";
    }
  }
}

TEST(NetProto, LoginBlockAndReplies) {
  // Filling with 0xAA first proves that the encoder writes the whole block: padding it left alone
  // would differ from the zeros in want.
  bytes b(kNetLoginLen, 0xAA);
  ASSERT_TRUE(net_login_encode(net_login{"ADMIN", "pw", "-fms_server", 4}, fixed<kNetLoginLen>(b)));
  bytes want(kNetLoginLen, 0);
  std::memcpy(want.data(), "ADMIN", 5);
  std::memcpy(want.data() + 21, "pw", 2);
  std::memcpy(want.data() + 74, "-fms_server", 11);
  want[330] = 4;
  EXPECT_EQ(b, want);
  EXPECT_EQ(b, net_wire::peer::login("ADMIN", "pw"));
  net_login back;
  ASSERT_TRUE(net_login_decode(cfixed<kNetLoginLen>(b), &back));
  EXPECT_EQ(back.user, "ADMIN");
  EXPECT_EQ(back.password, "pw");
  EXPECT_EQ(back.command, "-fms_server");
  EXPECT_EQ(back.version, 4);

  // Texts that do not fit are refused, and nothing is written.
  bytes keep(kNetLoginLen, 0xAA);
  // One character beyond the longest text in both cases: 20 is the limit for the user and 51 for
  // the password, as the accepted call below shows.
  EXPECT_FALSE(net_login_encode(net_login{std::string(21, 'u'), "", "-fms_server", 4}, fixed<kNetLoginLen>(keep)));
  EXPECT_FALSE(net_login_encode(net_login{"u", std::string(52, 'p'), "-fms_server", 4}, fixed<kNetLoginLen>(keep)));
  EXPECT_EQ(keep, bytes(kNetLoginLen, 0xAA));
  EXPECT_TRUE(net_login_encode(net_login{std::string(20, 'u'), std::string(51, 'p'), "-fms_server", 4},
                               fixed<kNetLoginLen>(keep)));
  // A field without its NUL is refused on reading.
  bytes bad = want;
  // Overwrites all 21 bytes of the user field, including the place of its NUL.
  std::memset(bad.data(), 'x', 21);
  EXPECT_FALSE(net_login_decode(cfixed<kNetLoginLen>(bad), &back));

  // In both pairs the second byte decides here: 1 is an accepted reply and 0 a refusal, while the
  // greeting must carry 4 and not 3.
  const bytes accepted{0, 1}, refused{0, 0}, greeting{0, 4}, old{0, 3};
  EXPECT_TRUE(net_reply_accepted(cfixed<2>(accepted)));
  EXPECT_FALSE(net_reply_accepted(cfixed<2>(refused)));
  EXPECT_TRUE(net_greeting_ok(cfixed<2>(greeting)));
  EXPECT_FALSE(net_greeting_ok(cfixed<2>(old)));
}

// Both markers must tell the same story. The rows expect a little-endian host, where 01 00 with 03
// 02 01 00 needs no swapping; a marker that matches neither full order, such as 01 00 03 02, is
// refused.
TEST(NetProto, MarkersGiveTheOrderOrAreRefused) {
  struct row {
    const char *what;
    bytes e2, e4;
    int want;  // 0 same order, 1 reversed, -1 refused
  } rows[] = {
      {"same order", {1, 0}, {3, 2, 1, 0}, 0},
      {"reversed", {0, 1}, {0, 1, 2, 3}, 1},
      {"2-byte reversed only", {0, 1}, {3, 2, 1, 0}, -1},
      {"4-byte reversed only", {1, 0}, {0, 1, 2, 3}, -1},
      {"words swapped", {1, 0}, {1, 0, 3, 2}, -1},
      {"halves swapped", {0, 1}, {2, 3, 0, 1}, -1},
      {"zeros", {0, 0}, {0, 0, 0, 0}, -1},
  };
  for (const row &r : rows) {
    std::optional<net_order> o = net_order_from_markers(cfixed<2>(r.e2), cfixed<4>(r.e4));
    // An empty optional is mapped to -1, which keeps a refusal distinct from the two values of
    // swap.
    EXPECT_EQ(o.has_value() ? int{o->swap} : -1, r.want) << r.what;
  }
}

// The server's reading of a big-endian client's netarb, and what it writes
// back: arb_peer untouched, the numbers in the client's order.
TEST(NetProto, BigEndianPeerIsConvertedBothWays) {
  // These are the bytes 00 01 and 00 01 02 03, the "reversed" pair of the marker rows, so the
  // order below comes from the same negotiation a connection goes through.
  const bytes e2 = kBig.u16v(1), e4 = kBig.u32v(0x00010203);
  const net_order o = *net_order_from_markers(cfixed<2>(e2), cfixed<4>(e4));
  // Everything after this relies on o.peer() being big endian, so the test stops here otherwise.
  ASSERT_TRUE(o.swap);
  // Four different bytes, so a handle wrongly treated as a number would come back as 40 30 20 10.
  const bytes handle{0x10, 0x20, 0x30, 0x40};
  const bytes wire = kBig.netarb(handle, 1, 30, 12, 35, ARB_REC_ID);
  const netarb a = netarb_decode(cfixed<24>(wire), o.peer());
  EXPECT_EQ(a.key_num, 1u);
  EXPECT_EQ(a.length, 30u);
  EXPECT_EQ(a.key_off, 12u);
  EXPECT_EQ(a.rec_len, 35u);
  EXPECT_EQ(a.arb_mod, ARB_REC_ID);
  EXPECT_EQ(bytes(reinterpret_cast<const u8 *>(a.arb_peer.data()), reinterpret_cast<const u8 *>(a.arb_peer.data()) + 4),
            handle);

  bytes st(20);
  netstat_encode(netstat{200480, 8, 35, 30, 0}, fixed<20>(st), o.peer());
  EXPECT_EQ(st, kBig.netstat(200480, 8, 35, 30, 0));

  const bytes fdb = kBig.fdb("ABC", "ORDERS", 1, 1, 35, 0x180, 0x11223344, 0x55667788, 0x00012000);
  const net_fdb f = net_fdb_decode(cfixed<72>(fdb), o.peer());
  // Read in the wrong order, 00 01 20 00 would give 0x00200100, and the record length 35 would
  // become 8960.
  EXPECT_EQ(f.size_hint, 0x00012000u);
  EXPECT_EQ(f.rec_len, 35);
  EXPECT_EQ(f.options, 0x180u);
  EXPECT_EQ(f.struct_date[0], 0x11223344u);
  EXPECT_EQ(f.struct_date[1], 0x55667788u);
  EXPECT_EQ(f.key_cnt, 1);
  const bytes sdb = kBig.sdb(7, 3, 4, 8, '+');
  const net_sdb s = net_sdb_decode(cfixed<8>(sdb), o.peer());
  EXPECT_EQ(s.fld_num, 7);
  EXPECT_EQ(s.offset, 3);
  EXPECT_EQ(s.length, 4);
  // A little-endian client's bytes read the same on this machine.
  const bytes le = kLittle.netarb(handle, 1, 30, 12, 35, ARB_REC_ID);
  const netarb b = netarb_decode(cfixed<24>(le), kNetHost);
  EXPECT_EQ(b.length, 30u);
  EXPECT_EQ(b.rec_len, 35u);
}

// Lengths and counts from the peer are judged before a byte of what they
// announce is read.
TEST(NetProto, LengthsAndCountsFromThePeer) {
  // For start, read, write and rewrite the length announces data that follows, and 16384 is the
  // most allowed. Read next and delete send nothing after their netarb, so 40000 passes there and
  // the server cuts it to its buffer size itself.
  struct arb_row {
    u8 request;
    u32 length;
    bool sound;
  } arbs[] = {
      {kNetReqStart, 16384, true},  {kNetReqStart, 16385, false},  {kNetReqRead, 0xFFFFFFFF, false},
      {kNetReqWrite, 16385, false}, {kNetReqRewrite, 16384, true}, {kNetReqRdnxt, 40000, true},
      {kNetReqDel, 40000, true},
  };
  for (const arb_row &r : arbs) {
    netarb a;
    a.length = r.length;
    EXPECT_EQ(net_netarb_sound(r.request, a), r.sound) << int{r.request} << " " << r.length;
  }
  EXPECT_TRUE(net_netstat_sound(netstat{1, 16384, 16384, 16384, 1}));
  // Each of the three lengths is put out of range by itself, so a check missing for one of them
  // cannot hide behind another.
  EXPECT_FALSE(net_netstat_sound(netstat{1, 16385, 0, 0, 1}));
  EXPECT_FALSE(net_netstat_sound(netstat{1, 0, 16385, 0, 1}));
  EXPECT_FALSE(net_netstat_sound(netstat{1, 0, 0, 0x80000000, 1}));
  EXPECT_FALSE(net_rid_len_sound(16385));

  // The two FDB images differ in the key count they promise, 1 and 2; the rows vary what really
  // follows.
  const bytes fdb1 = kLittle.fdb("ABC", "ORDERS", 1, 1, 35, 0, 0, 0);
  const bytes fdb2 = kLittle.fdb("ABC", "ORDERS", 1, 2, 35, 0, 0, 0);
  const bytes seg4 = kLittle.sdb(1, 3, 4, 8, ' '), seg2 = kLittle.sdb(2, 1, 2, 8, ' ');
  // A body is sound when its counts use up exactly the bytes present and each key length is 0 or
  // the sum of its segments. With segments of 4 and 2, lengths 6 and 0 pass and 5 fails; a single
  // byte too many is refused as well.
  struct open_row {
    const char *what;
    bytes body;
    bool sound;
  } opens[] = {
      {"one key of two segments", cat({fdb1, net_wire::peer::kdb(0, '+', 6, 0, 2), seg4, seg2}), true},
      {"key length 0: the sum", cat({fdb1, net_wire::peer::kdb(0, '+', 0, 0, 2), seg4, seg2}), true},
      {"no keys", kLittle.fdb("ABC", "ORDERS", 1, 0, 35, 0, 0, 0), true},
      {"key count beyond what follows", cat({fdb2, net_wire::peer::kdb(0, '+', 4, 0, 1), seg4}), false},
      {"segment count beyond what follows", cat({fdb1, net_wire::peer::kdb(0, '+', 6, 0, 3), seg4, seg2}), false},
      {"key length not the sum", cat({fdb1, net_wire::peer::kdb(0, '+', 5, 0, 2), seg4, seg2}), false},
      {"bytes left over", cat({fdb1, net_wire::peer::kdb(0, '+', 4, 0, 1), seg4, {0}}), false},
      {"FDB image cut short", bytes(fdb1.begin(), fdb1.begin() + 71), false},
      {"255 keys promised", cat({kLittle.fdb("ABC", "ORDERS", 1, 255, 35, 0, 0, 0), bytes(12, 0)}), false},
  };
  for (const open_row &r : opens) {
    net_open_body out;
    EXPECT_EQ(net_open_decode(as_span(r.body), net_endian::little, &out), r.sound) << r.what;
  }
}

// Both sides' steps come from one table: for each request what the client
// sends, the first answer and what follows success or failure.
TEST(NetProto, RequestTable) {
  using S = net_step;
  struct row {
    u8 no;
    // Messages in wire order, each with the type number it travels under. For request 2 the client
    // sends a netarb as 14 and key data as 2; the answer is a result as 2, followed on failure by
    // a status as 3.
    std::vector<net_part> client, ok, fail;
  } rows[] = {
      {1, {{S::peer, 1}}, {{S::peer, 1}}, {{S::peer, 1}, {S::netstat, 15}}},
      {2, {{S::netarb, 14}, {S::key_data, 2}}, {{S::result, 2}}, {{S::result, 2}, {S::status, 3}}},
      {4, {{S::open_body, 4}}, {{S::peer, 4}, {S::rid_len, 4}}, {{S::peer, 4}, {S::status, 4}}},
      {5, {{S::netarb, 14}}, {{S::netstat, 15}, {S::record, 5}, {S::rec_id, 5}}, {{S::netstat, 15}}},
      {6, {{S::netarb, 14}}, {{S::netstat, 15}}, {{S::netstat, 15}}},
      {7, {{S::netarb, 14}, {S::record, 7}}, {{S::netstat, 15}, {S::rec_id, 3}}, {{S::netstat, 15}}},
      {8, {{S::netarb, 14}}, {{S::netstat, 15}}, {{S::netstat, 15}}},
      {9, {{S::netarb, 14}}, {{S::netstat, 15}}, {{S::netstat, 15}}},
      {10, {{S::netarb, 14}}, {{S::netstat, 15}}, {{S::netstat, 15}}},
      {11, {{S::netarb, 14}, {S::record, 11}}, {{S::netstat, 15}, {S::rec_id, 3}}, {{S::netstat, 15}, {S::rec_id, 3}}},
      {12,
       {{S::netarb, 14}, {S::key_data, 12}},
       {{S::netstat, 15}, {S::record, 12}, {S::rec_id, 12}},
       {{S::netstat, 15}}},
      {17, {{S::open_body, 17}}, {{S::status, 17}}, {{S::status, 17}}},
  };
  // The request table has fixed slots, with S::none in those a request does not use. Dropping them
  // lets the rows list just the messages that really travel.
  auto parts = [](std::initializer_list<net_part> in) {
    std::vector<net_part> v;
    for (const net_part &p : in)
      if (p.step != S::none) v.push_back(p);
    return v;
  };
  // Order matters as well as content: the same messages in another sequence count as different.
  auto same = [](const std::vector<net_part> &a, const std::vector<net_part> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].step != b[i].step || a[i].type != b[i].type) return false;
    return true;
  };
  for (const row &r : rows) {
    const net_request *q = net_find_request(r.no);
    // Stops the test before q is dereferenced when a request is not found.
    ASSERT_NE(q, nullptr) << int{r.no};
    // The first answer is shared by both outcomes, so it leads both lists: success adds up to two
    // messages, failure at most one.
    EXPECT_TRUE(same(parts({q->client[0], q->client[1]}), r.client)) << q->name;
    EXPECT_TRUE(same(parts({q->answer, q->on_ok[0], q->on_ok[1]}), r.ok)) << q->name;
    EXPECT_TRUE(same(parts({q->answer, q->on_fail}), r.fail)) << q->name;
  }
  // Numbers that name no request give null. That includes 14 and 15, which serve as message types
  // for netarb and netstat, and both ends of the u8 range.
  for (u8 ignored : {0, 3, 13, 14, 15, 16, 18, 23, 255}) EXPECT_EQ(net_find_request(ignored), nullptr) << int{ignored};
}

}  // namespace net_proto_test
}  // namespace

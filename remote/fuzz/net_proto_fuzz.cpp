// The fuzz target over every decoder of what a remote file peer sends: the
// request and status records, the descriptor images and open bodies, the
// markers, length words and login block, and the server's conversion of
// record images and contiguous keys. The first byte chooses the decoder;
// every decoded message must encode to bytes that decode to it again, and
// every conversion undone must give the bytes back.
//
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELT_FUZZ=ON -DVELT_TESTS=OFF
//   ninja -C build-fuzz net_proto_fuzz
//   build-fuzz/remote/fuzz/net_proto_fuzz -max_total_time=600 remote/fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/region.h"
#include "core/testing/fuzz_engine.h"
#include "remote/net_proto.h"

using namespace velt;

namespace {

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "net_proto_fuzz: %s\n", what);
  std::abort();
}

const net_endian kOrders[] = {net_endian::little, net_endian::big};

template <size_t N, typename Dec, typename Enc>
void round_trip(net_cbytes in, Dec dec, Enc enc) {
  if (in.size() < N) return;
  for (net_endian e : kOrders) {
    std::byte once[N], twice[N];
    enc(dec(std::span<const std::byte, N>(in.data(), N), e), std::span<std::byte, N>(once), e);
    enc(dec(std::span<const std::byte, N>(once), e), std::span<std::byte, N>(twice), e);
    if (std::memcmp(once, twice, N) != 0) fail("a message does not decode to what it encodes");
  }
}

// A map as a server builds it: binaries of 1, 2 and 4 bytes, binary dates of
// 4 and 8 bytes, an alpha field, a field of three occurrences.
net_field_map fixed_map(u8 kind) {
  net_field_map m{kind, {}};
  const struct {
    u16 off, len;
    u8 type;
  } fields[] = {{0, 1, 5},   {1, 2, 5},  {3, 4, 5},  {7, 8, 7}, {15, 4, 6},
                {19, 10, 1}, {29, 2, 5}, {31, 2, 5}, {33, 2, 5}};
  for (const auto &f : fields) m.entries.push_back(net_map_entry{f.len, f.type, f.off, 0, "F"});
  if (kind == kNetMapStmt) {
    m.entries.clear();
    m.entries.push_back(net_map_entry{2, 5, 84, 0, "VERB"});
  }
  return m;
}

void conversions(net_cbytes in, bool key) {
  if (in.empty()) return;
  const u8 kind = static_cast<u8>(1 + static_cast<u8>(in[0]) % 3);
  in = in.subspan(1);
  const net_order o{true};
  const net_field_map m = fixed_map(kind);
  std::vector<net_sdb> segs;
  if (key) {
    if (in.empty()) return;
    const size_t n = static_cast<u8>(in[0]) % 8;
    in = in.subspan(1);
    if (in.size() < n * kNetSdbLen) return;
    for (size_t i = 0; i < n; ++i)
      segs.push_back(net_sdb_decode(in.subspan(i * kNetSdbLen).first<kNetSdbLen>(), net_endian::big));
    in = in.subspan(n * kNetSdbLen);
  }
  std::vector<std::byte> rec(in.begin(), in.end());
  if (key) {
    net_conv_key(o, m, segs, rec);
    net_conv_key(o, m, segs, rec);
  } else {
    net_struct_pos pos{rec.empty() ? 0u : static_cast<u8>(rec[0]) % 8u, 2};
    net_struct_pos back = pos;
    net_conv_record(o, m, rec, net_dir::to_client, &pos);
    net_conv_record(o, m, rec, net_dir::from_client, &back);
  }
  if (!std::equal(rec.begin(), rec.end(), in.begin())) fail("a conversion is not its own inverse");
}

int one_input(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const net_cbytes in(reinterpret_cast<const std::byte *>(data + 1), size - 1);
  switch (data[0] % 11) {
    case 0:
      round_trip<kNetarbLen>(in, netarb_decode, netarb_encode);
      if (in.size() >= kNetarbLen)
        for (const net_request &r : net_requests)
          (void)net_netarb_sound(r.no, netarb_decode(in.first<kNetarbLen>(), net_endian::big));
      break;
    case 1:
      round_trip<kNetstatLen>(in, netstat_decode, netstat_encode);
      if (in.size() >= kNetstatLen)
        (void)net_netstat_sound(netstat_decode(in.first<kNetstatLen>(), net_endian::little));
      break;
    case 2:
      round_trip<kNetFdbLen>(in, net_fdb_decode, net_fdb_encode);
      break;
    case 3:
      round_trip<kNetSdbLen>(in, net_sdb_decode, net_sdb_encode);
      break;
    case 4:
      if (in.size() >= kNetKdbLen) {
        u8 segs = 0;
        net_kdb k = net_kdb_decode(in.first<kNetKdbLen>(), &segs);
        k.segs.resize(segs);
        std::byte again[kNetKdbLen];
        net_kdb_encode(k, again);
        u8 segs2 = 0;
        if (net_kdb_decode(again, &segs2).key_len != k.key_len || segs2 != segs) fail("a KDB image changes");
      }
      break;
    case 5:
      for (net_endian e : kOrders) {
        net_open_body b;
        if (!net_open_decode(in, e, &b)) continue;
        const std::vector<std::byte> again = net_open_encode(b, e);
        net_open_body b2;
        if (!net_open_decode(again, e, &b2) || net_open_encode(b2, e) != again) fail("an open body changes");
      }
      break;
    case 6:
      if (in.size() >= 6) {
        std::optional<net_order> o = net_order_from_markers(in.first<2>(), in.subspan(2).first<4>());
        if (o) {
          std::byte e2[2], e4[4];
          endian_2(e2, o->peer());
          endian_4(e4, o->peer());
          if (std::memcmp(e2, in.data(), 2) != 0 || std::memcmp(e4, in.data() + 2, 4) != 0)
            fail("markers accepted that are not an order's");
        }
      }
      break;
    case 7:
      if (in.size() >= 2)
        for (net_endian e : kOrders) (void)net_rid_len_sound(net_get_u16(in, 0, e));
      break;
    case 8:
      if (in.size() >= kNetLoginLen) {
        net_login l;
        if (!net_login_decode(in.first<kNetLoginLen>(), &l)) break;
        std::byte again[kNetLoginLen];
        net_login l2;
        if (!net_login_encode(l, again) || !net_login_decode(again, &l2) || l2.user != l.user ||
            l2.password != l.password || l2.command != l.command)
          fail("a login block changes");
      }
      break;
    case 9:
      conversions(in, false);
      break;
    case 10:
      conversions(in, true);
      break;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  return fuzz_engine::drive(
      argc, argv, [&] { return 0; }, one_input);
}

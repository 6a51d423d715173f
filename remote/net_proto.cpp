// The remote file protocol's messages: byte accessors, the opening
// exchange, the request and status records, the descriptor images, the
// checks of lengths from the peer and the request table.
#include "remote/net_proto.h"

#include <algorithm>
#include <cstring>

namespace velt {
namespace {

// Neither this nor the other small helpers check bounds: a span's operator[] and memcpy take the
// offset as given. The fixed-extent spans of the encoders and decoders, together with the offset
// constants below, are what keep them inside the message.
u8 b8(net_cbytes b, size_t off) { return static_cast<u8>(b[off]); }
void p8(net_bytes b, size_t off, u8 v) { b[off] = static_cast<std::byte>(v); }

// Copies exactly n bytes and adds no NUL. A terminated field gets its NUL from the zero fill done
// beforehand, and the blank-padded descriptor names have none at all.
void put_text(net_bytes b, size_t off, const char *s, size_t n) { std::memcpy(b.data() + off, s, n); }
void get_text(net_cbytes b, size_t off, char *s, size_t n) { std::memcpy(s, b.data() + off, n); }

// A NUL-terminated text inside a field of n bytes; false without its NUL.
bool get_cstr(net_cbytes b, size_t off, size_t n, std::string *out) {
  const char *p = reinterpret_cast<const char *>(b.data() + off);
  // The search is bounded by n, so a field without a NUL is not read past its end. Bytes after the
  // first NUL are ignored, whatever they hold.
  const void *nul = std::memchr(p, '\0', n);
  if (nul == nullptr) return false;
  out->assign(p, static_cast<const char *>(nul));
  return true;
}

// Field offsets of each format; each size is the end of its last field.
namespace login {
// Lengths include the NUL: kUserLen 21 holds 20 characters and the terminator.
constexpr size_t kUser = 0, kUserLen = 21, kPass = 21, kPassLen = 52, kReserved = 73, kCmd = 74, kCmdLen = 256,
                 kVersion = 330;
// The chain proves that the fields touch without gap or overlap: 0 + 21 = 21, 21 + 52 = 73, one
// reserved byte, 74 + 256 = 330, and the version byte ends the block at 331. Changing one length
// without the offsets after it stops the build.
static_assert(kPass == kUser + kUserLen && kReserved == kPass + kPassLen && kCmd == kReserved + 1 &&
              kVersion == kCmd + kCmdLen && kVersion + 1 == kNetLoginLen);
}  // namespace login
namespace arb {
constexpr size_t kPeer = 0, kKey = 4, kLen = 8, kKeyOff = 12, kRecLen = 16, kMod = 20, kUnused = 22, kWant = 23;
static_assert(kWant + 1 == kNetarbLen);
}  // namespace arb
namespace stat {
constexpr size_t kStatus = 0, kRidLen = 4, kRecLen = 8, kLenRead = 12, kResult = 16, kZero = 17;
static_assert(kZero + 3 == kNetstatLen);
}  // namespace stat
namespace fdb {
// Three places have no field of their own in net_fdb: bytes 26 to 27 after the kind, 28 to 31 at
// kIgnored, and 33 to 35 after the key count. They are written as zero and skipped when read.
constexpr size_t kScope = 0, kApp = 4, kVer = 7, kFile = 9, kDb = 17, kSrcApp = 20, kSrcVer = 23, kKind = 25,
                 kIgnored = 28, kKeyCnt = 32, kSizeHint = 36, kRecLen = 40, kVarLen = 42, kFlags = 43, kClass = 44,
                 kOrg = 45, kAccess = 46, kShare = 47, kOptions = 48, kDate = 52, kZero = 60;
static_assert(kScope + 4 == kApp && kKind == kSrcVer + 2 && kKeyCnt == kIgnored + 4 && kDate + 8 == kZero &&
              kZero + 12 == kNetFdbLen);
}  // namespace fdb
namespace kdb {
constexpr size_t kKey = 0, kDir = 1, kKeyLen = 2, kFlags = 3, kSegs = 4, kZero = 5, kIgnored = 8;
static_assert(kSegs + 1 == kZero && kIgnored + 4 == kNetKdbLen);
}  // namespace kdb
namespace sdb {
constexpr size_t kFld = 0, kOff = 2, kLen = 4, kType = 6, kOrder = 7;
static_assert(kOrder + 1 == kNetSdbLen);
}  // namespace sdb

}  // namespace

// The bytes are promoted to int before the shift, so the high byte is not lost. Bytes 34 12 (hex)
// give 0x1234 as little and 0x3412 as big.
u16 net_get_u16(net_cbytes b, size_t off, net_endian e) {
  return e == net_endian::little ? static_cast<u16>(b8(b, off) | (b8(b, off + 1) << 8))
                                 : static_cast<u16>((b8(b, off) << 8) | b8(b, off + 1));
}
u32 net_get_u32(net_cbytes b, size_t off, net_endian e) {
  u32 v = 0;
  for (int i = 0; i < 4; ++i) {
    // Held as u32 before shifting: a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    const u32 x = b8(b, off + static_cast<size_t>(i));
    // Byte i has weight 8 * i in little order and 24 - 8 * i in big order. Bytes 00 01 02 03
    // therefore give 0x03020100 as little and 0x00010203 as big.
    v |= e == net_endian::little ? x << (8 * i) : x << (24 - 8 * i);
  }
  return v;
}
void net_put_u16(net_bytes b, size_t off, u16 v, net_endian e) {
  // The cast keeps the low 8 bits, so no mask is needed: 0x1234 in little order writes 34, then
  // 12.
  p8(b, off, static_cast<u8>(e == net_endian::little ? v : v >> 8));
  p8(b, off + 1, static_cast<u8>(e == net_endian::little ? v >> 8 : v));
}
void net_put_u32(net_bytes b, size_t off, u32 v, net_endian e) {
  for (int i = 0; i < 4; ++i)
    p8(b, off + static_cast<size_t>(i), static_cast<u8>(e == net_endian::little ? v >> (8 * i) : v >> (24 - 8 * i)));
}

// ---- Opening exchange ----

bool net_login_encode(const net_login &l, std::span<std::byte, kNetLoginLen> out) {
  // The test is >= because a text as long as its field would leave no room for the NUL: a user
  // name of 20 characters passes, one of 21 fails. All three are tested before the first write.
  if (l.user.size() >= login::kUserLen || l.password.size() >= login::kPassLen || l.command.size() >= login::kCmdLen)
    return false;
  // This fill supplies the NUL after each text, the reserved byte and the zeros up to the end of
  // each field, so it must come before the texts.
  std::fill(out.begin(), out.end(), std::byte{0});
  put_text(out, login::kUser, l.user.data(), l.user.size());
  put_text(out, login::kPass, l.password.data(), l.password.size());
  put_text(out, login::kCmd, l.command.data(), l.command.size());
  p8(out, login::kVersion, l.version);
  return true;
}

bool net_login_decode(std::span<const std::byte, kNetLoginLen> in, net_login *out) {
  // Decoded into a local first, so that a failure halfway leaves *out as it was.
  net_login l;
  if (!get_cstr(in, login::kUser, login::kUserLen, &l.user) ||
      !get_cstr(in, login::kPass, login::kPassLen, &l.password) ||
      !get_cstr(in, login::kCmd, login::kCmdLen, &l.command))
    return false;
  // The version is only handed over, not compared with kNetVersion; a caller that cares must
  // compare it. The reserved byte is not looked at.
  l.version = b8(in, login::kVersion);
  *out = std::move(l);
  return true;
}

void endian_2(std::span<std::byte, 2> out, net_endian e) { net_put_u16(out, 0, kNetMarker2, e); }
void endian_4(std::span<std::byte, 4> out, net_endian e) { net_put_u32(out, 0, kNetMarker4, e); }

std::optional<net_order> net_order_from_markers(std::span<const std::byte, 2> e2, std::span<const std::byte, 4> e4) {
  // The host's order is tried first, then its reverse, and one order has to explain both markers.
  // On a little-endian host the bytes 00 01 read as 0x0100 in host order but as 1 in big order; if
  // the second marker is 00 01 02 03 as well, the result is swap = true. With 03 02 01 00 instead,
  // neither pass matches both.
  for (net_endian e : {kNetHost, kNetHost == net_endian::little ? net_endian::big : net_endian::little}) {
    if (net_get_u16(e2, 0, e) == kNetMarker2 && net_get_u32(e4, 0, e) == kNetMarker4) return net_order{e != kNetHost};
  }
  return std::nullopt;
}

void net_order::conv2(net_bytes b, size_t off) const {
  // off <= b.size() is tested first because the sizes are unsigned: with off beyond the end the
  // subtraction would wrap to a huge number and pass. A swap undoes itself, so the same call
  // serves reading and writing, but a value converted twice is back in the wrong order.
  if (swap && off <= b.size() && b.size() - off >= 2) std::swap(b[off], b[off + 1]);
}
void net_order::conv4(net_bytes b, size_t off) const {
  // The guard has the same order as in conv2. Exchanging the outer and then the inner pair
  // reverses the four bytes: 01 02 03 04 becomes 04 03 02 01.
  if (swap && off <= b.size() && b.size() - off >= 4) {
    std::swap(b[off], b[off + 3]);
    std::swap(b[off + 1], b[off + 2]);
  }
}

// ---- netarb and netstat ----

void netarb_encode(const netarb &a, std::span<std::byte, kNetarbLen> out, net_endian e) {
  // The handle is copied as bytes and e plays no part, so the peer gets back exactly the bytes it
  // issued. No zero fill is needed here, as the fields cover all 24 bytes: 4 + 4 * 4 + 2 + 1 + 1.
  std::copy(a.arb_peer.begin(), a.arb_peer.end(), out.begin() + arb::kPeer);
  net_put_u32(out, arb::kKey, a.key_num, e);
  net_put_u32(out, arb::kLen, a.length, e);
  net_put_u32(out, arb::kKeyOff, a.key_off, e);
  net_put_u32(out, arb::kRecLen, a.rec_len, e);
  net_put_u16(out, arb::kMod, a.arb_mod, e);
  out[arb::kUnused] = std::byte{a.ahead_unused};
  out[arb::kWant] = std::byte{a.ahead_want};
}

netarb netarb_decode(std::span<const std::byte, kNetarbLen> in, net_endian e) {
  netarb a;
  std::copy(in.begin() + arb::kPeer, in.begin() + arb::kPeer + 4, a.arb_peer.begin());
  a.key_num = net_get_u32(in, arb::kKey, e);
  a.length = net_get_u32(in, arb::kLen, e);
  a.key_off = net_get_u32(in, arb::kKeyOff, e);
  a.rec_len = net_get_u32(in, arb::kRecLen, e);
  a.arb_mod = net_get_u16(in, arb::kMod, e);
  a.ahead_unused = static_cast<u8>(in[arb::kUnused]);
  a.ahead_want = static_cast<u8>(in[arb::kWant]);
  return a;
}

void netstat_encode(const netstat &s, std::span<std::byte, kNetstatLen> out, net_endian e) {
  // Clears bytes 17 to 19, which no field below writes.
  std::fill(out.begin(), out.end(), std::byte{0});
  net_put_u32(out, stat::kStatus, s.status, e);
  net_put_u32(out, stat::kRidLen, s.rid_len, e);
  net_put_u32(out, stat::kRecLen, s.rec_len, e);
  net_put_u32(out, stat::kLenRead, s.len_read, e);
  p8(out, stat::kResult, s.result);
}

netstat netstat_decode(std::span<const std::byte, kNetstatLen> in, net_endian e) {
  // The values are matched to members by position, and the first four are all u32. Reordering the
  // members of netstat would mix them up without a compile error.
  return netstat{net_get_u32(in, stat::kStatus, e), net_get_u32(in, stat::kRidLen, e),
                 net_get_u32(in, stat::kRecLen, e), net_get_u32(in, stat::kLenRead, e), b8(in, stat::kResult)};
}

// ---- Descriptor images ----

void net_fdb_encode(const net_fdb &f, std::span<std::byte, kNetFdbLen> out, net_endian e) {
  // Must precede the fields, since it is what sets the reserved and ignored bytes to zero;
  // otherwise old contents of the caller's buffer would be sent.
  std::fill(out.begin(), out.end(), std::byte{0});
  std::copy(f.scope.begin(), f.scope.end(), out.begin());
  put_text(out, fdb::kApp, f.app, 3);
  put_text(out, fdb::kVer, f.ver, 2);
  put_text(out, fdb::kFile, f.file, 8);
  put_text(out, fdb::kDb, f.db, 3);
  put_text(out, fdb::kSrcApp, f.src_app, 3);
  put_text(out, fdb::kSrcVer, f.src_ver, 2);
  p8(out, fdb::kKind, f.path_kind);
  // Sent as the caller set it; nothing here compares it with the number of keys that follow.
  p8(out, fdb::kKeyCnt, f.key_cnt);
  net_put_u32(out, fdb::kSizeHint, f.size_hint, e);
  net_put_u16(out, fdb::kRecLen, f.rec_len, e);
  p8(out, fdb::kVarLen, f.var_len);
  p8(out, fdb::kFlags, f.fi_flags);
  p8(out, fdb::kClass, f.fi_class);
  p8(out, fdb::kOrg, f.org);
  p8(out, fdb::kAccess, f.access);
  p8(out, fdb::kShare, f.share);
  net_put_u32(out, fdb::kOptions, f.options, e);
  net_put_u32(out, fdb::kDate, f.struct_date[0], e);
  net_put_u32(out, fdb::kDate + 4, f.struct_date[1], e);
}

net_fdb net_fdb_decode(std::span<const std::byte, kNetFdbLen> in, net_endian e) {
  net_fdb f;
  // Copied as bytes, without regard to e. The reserved and ignored bytes are not examined below,
  // so other values than zero there do not make the image fail.
  std::copy(in.begin(), in.begin() + 4, f.scope.begin());
  // The character arrays are filled to their last byte and carry no NUL, so they must be used with
  // their length and not as C strings.
  get_text(in, fdb::kApp, f.app, 3);
  get_text(in, fdb::kVer, f.ver, 2);
  get_text(in, fdb::kFile, f.file, 8);
  get_text(in, fdb::kDb, f.db, 3);
  get_text(in, fdb::kSrcApp, f.src_app, 3);
  get_text(in, fdb::kSrcVer, f.src_ver, 2);
  f.path_kind = b8(in, fdb::kKind);
  f.key_cnt = b8(in, fdb::kKeyCnt);
  f.size_hint = net_get_u32(in, fdb::kSizeHint, e);
  f.rec_len = net_get_u16(in, fdb::kRecLen, e);
  f.var_len = b8(in, fdb::kVarLen);
  f.fi_flags = b8(in, fdb::kFlags);
  f.fi_class = b8(in, fdb::kClass);
  f.org = b8(in, fdb::kOrg);
  f.access = b8(in, fdb::kAccess);
  f.share = b8(in, fdb::kShare);
  f.options = net_get_u32(in, fdb::kOptions, e);
  f.struct_date[0] = net_get_u32(in, fdb::kDate, e);
  f.struct_date[1] = net_get_u32(in, fdb::kDate + 4, e);
  return f;
}

void net_sdb_encode(const net_sdb &s, std::span<std::byte, kNetSdbLen> out, net_endian e) {
  // The five fields fill the 8 bytes completely (2 + 2 + 2 + 1 + 1), hence no fill beforehand.
  net_put_u16(out, sdb::kFld, s.fld_num, e);
  net_put_u16(out, sdb::kOff, s.offset, e);
  net_put_u16(out, sdb::kLen, s.length, e);
  p8(out, sdb::kType, s.type);
  p8(out, sdb::kOrder, s.order);
}

net_sdb net_sdb_decode(std::span<const std::byte, kNetSdbLen> in, net_endian e) {
  // Matched by position as well: the first three are u16 and would change places silently if the
  // members of net_sdb were reordered.
  return net_sdb{net_get_u16(in, sdb::kFld, e), net_get_u16(in, sdb::kOff, e), net_get_u16(in, sdb::kLen, e),
                 b8(in, sdb::kType), b8(in, sdb::kOrder)};
}

void net_kdb_encode(const net_kdb &k, std::span<std::byte, kNetKdbLen> out) {
  // Sets bytes 5 to 11, the reserved and the ignored ones, to zero.
  std::fill(out.begin(), out.end(), std::byte{0});
  p8(out, kdb::kKey, k.key_num);
  p8(out, kdb::kDir, k.dir);
  p8(out, kdb::kKeyLen, k.key_len);
  p8(out, kdb::kFlags, k.flags);
  p8(out, kdb::kSegs, static_cast<u8>(k.segs.size()));
}

net_kdb net_kdb_decode(std::span<const std::byte, kNetKdbLen> in, u8 *seg_cnt) {
  net_kdb k;
  k.key_num = b8(in, kdb::kKey);
  k.dir = b8(in, kdb::kDir);
  k.key_len = b8(in, kdb::kKeyLen);
  k.flags = b8(in, kdb::kFlags);
  *seg_cnt = b8(in, kdb::kSegs);
  return k;
}

bool net_kdb_sound(const net_kdb &k) {
  u32 sum = 0;
  // The sum cannot overflow: 255 segments of 65535 bytes make 16711425. As key_len is one byte, a
  // key longer than 255 bytes passes only with key_len 0. Segments of 3 and 5 bytes pass with
  // key_len 8 or 0 and fail with 7.
  for (const net_sdb &s : k.segs) sum += s.length;
  return k.key_len == 0 || k.key_len == sum;
}

std::vector<std::byte> net_open_encode(const net_open_body &b, net_endian e) {
  size_t n = kNetFdbLen;
  // The size is worked out in full first, so the buffer never moves while images are written into
  // it. Two keys of one segment each take 72 + 2 * (12 + 8) = 112 bytes. This loop and the writing
  // loop must count alike. The caller must also have set fdb.key_cnt to keys.size(), or
  // net_open_decode refuses the body.
  for (const net_kdb &k : b.keys) n += kNetKdbLen + k.segs.size() * kNetSdbLen;
  std::vector<std::byte> out(n);
  net_fdb_encode(b.fdb, std::span<std::byte, kNetFdbLen>(out.data(), kNetFdbLen), e);
  size_t at = kNetFdbLen;
  for (const net_kdb &k : b.keys) {
    net_kdb_encode(k, std::span<std::byte, kNetKdbLen>(out.data() + at, kNetKdbLen));
    at += kNetKdbLen;
    for (const net_sdb &s : k.segs) {
      net_sdb_encode(s, std::span<std::byte, kNetSdbLen>(out.data() + at, kNetSdbLen), e);
      at += kNetSdbLen;
    }
  }
  return out;
}

bool net_open_decode(net_cbytes in, net_endian e, net_open_body *out) {
  // Needed before first<kNetFdbLen>(), which requires that many bytes, and before the unsigned
  // subtractions below.
  if (in.size() < kNetFdbLen) return false;
  // Collected in a local body, so *out changes only when the whole input has been accepted.
  net_open_body b;
  b.fdb = net_fdb_decode(in.first<kNetFdbLen>(), e);
  size_t at = kNetFdbLen;
  // Every count is checked against what is left before anything is kept.
  if ((in.size() - at) / kNetKdbLen < b.fdb.key_cnt) return false;
  for (u32 i = 0; i < b.fdb.key_cnt; ++i) {
    // The test before the loop counted KDB images alone, but segments use up bytes too. With two
    // keys promised and 24 bytes left, a first key with one segment takes 20, and the remaining 4
    // cannot hold the second image.
    if (in.size() - at < kNetKdbLen) return false;
    u8 segs = 0;
    net_kdb k = net_kdb_decode(in.subspan(at).first<kNetKdbLen>(), &segs);
    at += kNetKdbLen;
    // Dividing what is left, rather than stepping through it, settles in one test that all segs
    // images fit, so the loop below needs no check of its own.
    if ((in.size() - at) / kNetSdbLen < segs) return false;
    for (u32 j = 0; j < segs; ++j, at += kNetSdbLen)
      k.segs.push_back(net_sdb_decode(in.subspan(at).first<kNetSdbLen>(), e));
    // Sound only once the segments are in place, because the key length is compared with their
    // sum.
    if (!net_kdb_sound(k)) return false;
    b.keys.push_back(std::move(k));
  }
  // Counts smaller than the images actually sent end up here, with bytes remaining.
  if (at != in.size()) return false;
  *out = std::move(b);
  return true;
}

const net_kdb *net_find_key(const net_open_body &b, u32 key_num) {
  // The first match wins, as decoding does not refuse a repeated key number. The comparison is
  // made in u32, so 257 does not find key 1. The pointer refers into b.keys and is good only while
  // that vector is unchanged.
  for (const net_kdb &k : b.keys)
    if (k.key_num == key_num) return &k;
  return nullptr;
}

// ---- Lengths from the peer ----

bool net_netarb_sound(u8 request, const netarb &a) {
  // These four are the requests whose table row has key data or a record after the netarb. A new
  // request with such a body must be added here too. The limit itself is allowed: 16384 passes,
  // 16385 does not.
  switch (request) {
    case kNetReqStart:
    case kNetReqRead:
    case kNetReqWrite:
    case kNetReqRewrite:
      return a.length <= kNetMaxBody;
    // The length of a rdnxt or del passes unchecked because no body of that size follows the
    // netarb.
    default:
      return true;
  }
}

bool net_netstat_sound(const netstat &s) {
  // All three lengths are tested whatever the result byte says, the length read included.
  return s.rid_len <= kNetMaxBody && s.rec_len <= kNetMaxBody && s.len_read <= kNetMaxBody;
}

// ---- The request table ----

namespace {
using S = net_step;
// The type is given by hand because it does not follow from the request number: the record id goes
// out with 3 for write and rewrite, but with 5 for rdnxt and 12 for read.
constexpr net_part P(S s, u16 t) { return net_part{s, t}; }
// Step none with type 0 fills the places of a row where nothing is sent.
constexpr net_part kNone{};
}  // namespace

// request, the client's part after the header, the answer, what follows a
// success, what follows a failure.
const std::array<net_request, 12> net_requests = {{
    {kNetReqAttach, "attach", {P(S::peer, 1), kNone}, P(S::peer, 1), {kNone, kNone}, P(S::netstat, kNetTypeNetstat)},
    {kNetReqStart,
     "start",
     {P(S::netarb, kNetTypeNetarb), P(S::key_data, 2)},
     P(S::result, 2),
     {kNone, kNone},
     P(S::status, 3)},
    {kNetReqOpen, "open", {P(S::open_body, 4), kNone}, P(S::peer, 4), {P(S::rid_len, 4), kNone}, P(S::status, 4)},
    {kNetReqRdnxt,
     "rdnxt",
     {P(S::netarb, kNetTypeNetarb), kNone},
     P(S::netstat, kNetTypeNetstat),
     {P(S::record, 5), P(S::rec_id, 5)},
     kNone},
    {kNetReqClose,
     "close",
     {P(S::netarb, kNetTypeNetarb), kNone},
     P(S::netstat, kNetTypeNetstat),
     {kNone, kNone},
     kNone},
    {kNetReqWrite,
     "write",
     {P(S::netarb, kNetTypeNetarb), P(S::record, 7)},
     P(S::netstat, kNetTypeNetstat),
     {P(S::rec_id, 3), kNone},
     kNone},
    {kNetReqRelease,
     "release",
     {P(S::netarb, kNetTypeNetarb), kNone},
     P(S::netstat, kNetTypeNetstat),
     {kNone, kNone},
     kNone},
    {kNetReqDetach,
     "detach",
     {P(S::netarb, kNetTypeNetarb), kNone},
     P(S::netstat, kNetTypeNetstat),
     {kNone, kNone},
     kNone},
    {kNetReqDel, "del", {P(S::netarb, kNetTypeNetarb), kNone}, P(S::netstat, kNetTypeNetstat), {kNone, kNone}, kNone},
    {kNetReqRewrite,
     "rewrite",
     {P(S::netarb, kNetTypeNetarb), P(S::record, 11)},
     P(S::netstat, kNetTypeNetstat),
     {P(S::rec_id, 3), kNone},
     P(S::rec_id, 3)},
    {kNetReqRead,
     "read",
     {P(S::netarb, kNetTypeNetarb), P(S::key_data, 12)},
     P(S::netstat, kNetTypeNetstat),
     {P(S::record, 12), P(S::rec_id, 12)},
     kNone},
    {kNetReqCreate, "create", {P(S::open_body, 17), kNone}, P(S::status, 17), {kNone, kNone}, kNone},
}};

const net_request *net_find_request(u8 no) {
  // Searched rather than indexed, since the numbers have gaps: 3 and 13 to 16 have no row. The
  // pointer refers to the constant table and stays valid.
  for (const net_request &r : net_requests)
    if (r.no == no) return &r;
  return nullptr;
}

}  // namespace velt

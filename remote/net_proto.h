// The remote file protocol: every message that crosses the remote file
// driver's TCP connection, byte for byte, and the file server's byte-order
// conversion with the field maps it builds from a file's structure file.
// The client driver and the server build their steps on this header; it
// calls the network message layer (term/tmnet_msg.h) and nothing else.
//
// Every number travels in the byte order of the machine that writes it. The
// client never converts; the server learns the client's order from the two
// markers and converts what it reads and what it writes (the rules below).
// Handles (`arb_peer`) and record ids are opaque bytes, never converted.
//
// Bodies travel without a message header; only a request header carries
// the layer's 8-byte header (type byte = request number, length 0). The
// type numbers beside each body are what the sender passes to the layer.
//
//   Login block (331 bytes, zero-filled; type 2)
//   0    21  user name, NUL-terminated (at most 20 characters)
//   21   52  password, NUL-terminated (at most 51 characters)
//   73   1   reserved, 0
//   74   256 command text, NUL-terminated: "-fms_server"
//   330  1   protocol version: 4
//
//   Login replies (2 bytes each; type 3)
//   acceptor's reply: byte 1 is 1 when the login was accepted
//   greeting:         byte 0 the server's offers (bit 0: records read
//                     ahead, below; servers without offers send 0), byte
//                     1 the protocol version 4
//
//   Opening settings (client to server, in this order)
//   endian_2     2  the value 1 as u16 (type 13)
//   endian_4     4  the value 0x00010203 as u32 (type 13)
//   pause        1  tenths of a second the server waits (type 16)
//   debug mask   4  u32, the server's log mask (type 18)
//   option word  4  u32; bit 0: length words; bit 1: records read ahead,
//                   set only when the greeting offers them (type 18)
//   length word  2  u16 before each body and each request header while
//                   bit 0 is set: the body's length; for a request header 8
//
//   netarb (24 bytes; type 14): the request record
//   0   4  arb_peer: the server's handle of the stream (opaque)
//   4   4  key number (u32)
//   8   4  length (u32): key data (start, read), the client's buffer
//          (rdnxt), the record (write, rewrite, del)
//   12  4  key offset (u32): the key's place in a record image sent as key
//   16  4  record length of the file (u32; start, read)
//   20  2  arb_mod: the access options (u16)
//   22  1  with read ahead on: records of this stream's last read-ahead
//          answer the client did not deliver (any request); else 0
//   23  1  with read ahead on: 1 in a rdnxt that takes records ahead; else 0
//
//   netstat (20 bytes; type 15): the status record of most replies
//   0   4  status (u32)
//   4   4  record-id length (u32; read)
//   8   4  record length (u32; rdnxt, read)
//   12  4  length read (u32; variable-length records)
//   16  1  result: 1 success, 0 failure
//   17  3  0
//
//   Records read ahead (with option bit 1): a rdnxt whose byte 23 is 1,
//   answered with result 1, is followed by a u8 count n (type 5) and n
//   further answers of a rdnxt (netstat with result 1, record, record id):
//   the records that the next n read-nexts would give, no more than the
//   16384-byte record buffer's worth together with the first. The server
//   sends them only on a keyed file's key without duplicates, for a rdnxt
//   without hold; else n is 0. When the client leaves m of them undelivered
//   it says so in byte 22 of the stream's next request, and the server
//   first puts the stream after the last record delivered (a start strictly
//   after its key).
//
//   FDB image (72 bytes): the file descriptor of open and create
//   0   4  scope word (opaque; 0 unless the open asks for a scope)
//   4   3  application id        7   2  version
//   9   8  file name             17  3  database id
//   20  3  source application    23  2  source version
//   25  1  path kind (1 data, 2 structure file)   26  2  0
//   28  4  ignored               32  1  key count      33  3  0
//   36  4  size hint (u32)       40  2  record length (u16)
//   42  1  variable-length flag  43  1  file flags byte
//   44  1  class (1 disk, 2 memory)
//   45  1  organisation (3 keyed, 2 none, 1 by record number)
//   46  1  access mask           47  1  share mask
//   48  4  open options (u32)    52  8  structure date (two u32)
//   60  12 0
//
//   KDB image (12 bytes; each key's image followed by its SDB images)
//   0  1  key number   1  1  direction   2  1  key length (0: the sum of the
//   segments)   3  1  key flags   4  1  segment count   5  3  0   8  4  ignored
//
//   SDB image (8 bytes)
//   0  2  field number (u16)   2  2  offset (u16)   4  2  length (u16)
//   6  1  storage type         7  1  order
//
//   Key data of start and read, by arb_mod: ARB_REC_ID the record id;
//   option 4 nothing; option 2 the key value; else a record image holding
//   the key at the key offset. A read of an unkeyed file without ARB_REC_ID
//   sends the record number (u32). Record bodies travel with the file's
//   record length (variable-length files: the current or the read length),
//   record ids with the length of the open reply. Bodies, keys and record
//   ids are at most 16384 bytes.
//
// Conversion by the server (each rule is its own inverse):
//   read:    debug mask, option word, length words; netarb's four u32; the
//            FDB image's size hint, record length, options and date; each
//            SDB's three u16; the record number of an unkeyed read; keys
//            and record images by the field map.
//   written: netstat's four u32; the record-id length of the open reply;
//            the status words of start, open and create; record images by
//            the field map.
//   never:   arb_peer, record ids, the pause byte, result bytes, KDB
//            images, the login block and the greeting.
// A client whose markers show neither the server's order nor its exact
// reverse is refused.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base.h"

namespace velt {

using net_bytes = std::span<std::byte>;
using net_cbytes = std::span<const std::byte>;

// The byte order of a machine that writes a number.
enum class net_endian : u8 { little, big };
inline constexpr net_endian kNetHost =
    std::endian::native == std::endian::little ? net_endian::little : net_endian::big;

// Byte accessors in a given order; off + size must lie inside b.
u16 net_get_u16(net_cbytes b, size_t off, net_endian e);
u32 net_get_u32(net_cbytes b, size_t off, net_endian e);
void net_put_u16(net_bytes b, size_t off, u16 v, net_endian e);
void net_put_u32(net_bytes b, size_t off, u32 v, net_endian e);

// ---- Sizes, numbers and limits --------------------------------------------

inline constexpr size_t kNetLoginLen = 331;
inline constexpr size_t kNetReplyLen = 2;
inline constexpr size_t kNetarbLen = 24;
inline constexpr size_t kNetstatLen = 20;
inline constexpr size_t kNetFdbLen = 72;
inline constexpr size_t kNetKdbLen = 12;
inline constexpr size_t kNetSdbLen = 8;
inline constexpr size_t kNetReqHdrLen = 8;  // the layer's header of a request
inline constexpr u8 kNetVersion = 4;
inline constexpr u32 kNetMaxBody = 16384;  // records, keys and record ids
inline constexpr u16 kNetMarker2 = 1;
inline constexpr u32 kNetMarker4 = 0x00010203;
inline constexpr u32 kNetOptLengthWords = 0x1;
inline constexpr u32 kNetOptReadAhead = 0x2;
inline constexpr u8 kNetOfferReadAhead = 0x1;  // greeting byte 0
inline constexpr u8 kNetMostAhead = 255;       // records after the first of one answer

// Access options of arb_mod that decide what a request carries.
inline constexpr u16 ARB_REC_ID = 0x0001;
inline constexpr u16 kNetModKeyValue = 0x0002;
inline constexpr u16 kNetModFirst = 0x0004;
inline constexpr u16 kNetModBuffer = 0x0100;

// Request numbers (the header's type byte).
enum : u8 {
  kNetReqAttach = 1,
  kNetReqStart = 2,
  kNetReqOpen = 4,
  kNetReqRdnxt = 5,
  kNetReqClose = 6,
  kNetReqWrite = 7,
  kNetReqRelease = 8,
  kNetReqDetach = 9,
  kNetReqDel = 10,
  kNetReqRewrite = 11,
  kNetReqRead = 12,
  kNetReqCreate = 17,
};

// Body type numbers of the opening exchange and the records.
enum : u16 {
  kNetTypeLogin = 2,
  kNetTypeReply = 3,
  kNetTypeMarker = 13,
  kNetTypeNetarb = 14,
  kNetTypeNetstat = 15,
  kNetTypePause = 16,
  kNetTypeWord = 18,
};

// ---- The opening exchange ---------------------------------------------------

struct net_login {
  std::string user;      // at most 20 characters
  std::string password;  // at most 51 characters
  std::string command = "-fms_server";
  u8 version = kNetVersion;
};
// False when a text does not fit its field (nothing is written then).
bool net_login_encode(const net_login &l, std::span<std::byte, kNetLoginLen> out);
// False when a text has no NUL inside its field.
bool net_login_decode(std::span<const std::byte, kNetLoginLen> in, net_login *out);

// The acceptor's reply {0, 1 accepted}; the greeting {0, 4}.
inline constexpr std::array<u8, 2> kNetGreeting = {0, kNetVersion};
inline constexpr std::array<u8, 2> kNetGreetingAhead = {kNetOfferReadAhead, kNetVersion};
inline bool net_offers_read_ahead(std::span<const std::byte, 2> r) {
  return (static_cast<u8>(r[0]) & kNetOfferReadAhead) != 0;
}
inline bool net_reply_accepted(std::span<const std::byte, 2> r) { return static_cast<u8>(r[1]) == 1; }
inline bool net_greeting_ok(std::span<const std::byte, 2> r) { return static_cast<u8>(r[1]) == kNetVersion; }

// The markers in the writer's order.
void endian_2(std::span<std::byte, 2> out, net_endian e = kNetHost);
void endian_4(std::span<std::byte, 4> out, net_endian e = kNetHost);

// The server's order rules of one connection: whether the client's numbers
// arrive reversed. Both markers must show the server's order or both its
// reverse; anything else (mixed orders) is refused (nullopt).
struct net_order {
  bool swap = false;
  net_endian peer() const {
    return swap ? (kNetHost == net_endian::little ? net_endian::big : net_endian::little) : kNetHost;
  }
  // The 2-byte and the 4-byte rule on the bytes at off, in place. Nothing
  // changes when the orders are the same or the value does not lie wholly
  // inside b.
  void conv2(net_bytes b, size_t off) const;
  void conv4(net_bytes b, size_t off) const;
};
std::optional<net_order> net_order_from_markers(std::span<const std::byte, 2> e2, std::span<const std::byte, 4> e4);

// ---- Request and status records ---------------------------------------------

struct netarb {
  std::array<std::byte, 4> arb_peer{};  // opaque
  u32 key_num = 0;
  u32 length = 0;
  u32 key_off = 0;
  u32 rec_len = 0;
  u16 arb_mod = 0;
  u8 ahead_unused = 0;  // read ahead on: the last batch's records not delivered
  u8 ahead_want = 0;    // read ahead on: 1 in a rdnxt that takes records ahead
};
void netarb_encode(const netarb &a, std::span<std::byte, kNetarbLen> out, net_endian e);
netarb netarb_decode(std::span<const std::byte, kNetarbLen> in, net_endian e);

struct netstat {
  u32 status = 0;
  u32 rid_len = 0;
  u32 rec_len = 0;
  u32 len_read = 0;
  u8 result = 0;
};
void netstat_encode(const netstat &s, std::span<std::byte, kNetstatLen> out, net_endian e);
netstat netstat_decode(std::span<const std::byte, kNetstatLen> in, net_endian e);

// ---- Descriptor images --------------------------------------------------------

inline constexpr u8 kNetPathData = 1;
inline constexpr u8 kNetPathStruct = 2;

struct net_fdb {
  std::array<std::byte, 4> scope{};  // opaque
  char app[3] = {' ', ' ', ' '};
  char ver[2] = {' ', ' '};
  char file[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  char db[3] = {' ', ' ', ' '};
  char src_app[3] = {' ', ' ', ' '};
  char src_ver[2] = {' ', ' '};
  u8 path_kind = kNetPathData;
  u8 key_cnt = 0;
  u32 size_hint = 0;
  u16 rec_len = 0;
  u8 var_len = 0;
  u8 fi_flags = 0;
  u8 fi_class = 1;
  u8 org = 3;
  u8 access = 0;
  u8 share = 0;
  u32 options = 0;
  u32 struct_date[2] = {0, 0};
};
void net_fdb_encode(const net_fdb &f, std::span<std::byte, kNetFdbLen> out, net_endian e);
net_fdb net_fdb_decode(std::span<const std::byte, kNetFdbLen> in, net_endian e);

struct net_sdb {
  u16 fld_num = 0;
  u16 offset = 0;
  u16 length = 0;
  u8 type = 0;
  u8 order = ' ';
};
void net_sdb_encode(const net_sdb &s, std::span<std::byte, kNetSdbLen> out, net_endian e);
net_sdb net_sdb_decode(std::span<const std::byte, kNetSdbLen> in, net_endian e);

struct net_kdb {
  u8 key_num = 0;
  u8 dir = '+';
  u8 key_len = 0;
  u8 flags = 0;
  std::vector<net_sdb> segs;  // the segment count is segs.size()
};
// The KDB image alone (single bytes: the same in every order); the segment
// count is taken from segs, which must hold at most 255.
void net_kdb_encode(const net_kdb &k, std::span<std::byte, kNetKdbLen> out);
// The image alone: the segment count goes to *seg_cnt, segs stays empty.
net_kdb net_kdb_decode(std::span<const std::byte, kNetKdbLen> in, u8 *seg_cnt);
// A KDB whose non-zero key length differs from the sum of its segments is
// refused.
bool net_kdb_sound(const net_kdb &k);

// The body of open and create: the FDB image, then each key's KDB image
// followed by its SDB images.
struct net_open_body {
  net_fdb fdb;
  std::vector<net_kdb> keys;
};
std::vector<std::byte> net_open_encode(const net_open_body &b, net_endian e);
// False when the counts promise more images than in holds, a KDB is not
// sound, or bytes are left over.
bool net_open_decode(net_cbytes in, net_endian e, net_open_body *out);
// The key a request names by its number, among those received at open;
// nullptr when the open sent no such key.
const net_kdb *net_find_key(const net_open_body &b, u32 key_num);

// ---- Checks of lengths from the peer --------------------------------------------

// The length a netarb announces for the body that follows its request
// (start, read: the key data; write, rewrite: the record): false when it is
// above 16384. Requests without a body always pass.
bool net_netarb_sound(u8 request, const netarb &a);
// The lengths a netstat announces for the record and the record id that
// follow it: false when one is above 16384.
bool net_netstat_sound(const netstat &s);
inline bool net_rid_len_sound(u32 len) { return len <= kNetMaxBody; }

// ---- The request table ----------------------------------------------------------

// One message of a request or its answer.
enum class net_step : u8 {
  none,
  peer,       // u32 arb_peer, opaque
  netarb,     // the request record
  key_data,   // the netarb length's bytes, when that length is not 0
  record,     // a record body
  rec_id,     // a record id
  open_body,  // FDB, KDB and SDB images
  netstat,    // the status record
  result,     // u8 result
  status,     // u32 status word
  rid_len,    // u16 record-id length
};
struct net_part {
  net_step step = net_step::none;
  u16 type = 0;  // the sender's type number
};
// A request: what the client sends after the header, the first message of
// the answer, and what follows it when that message says success (a result
// of 1, a non-zero peer) or failure.
struct net_request {
  u8 no;
  const char *name;
  std::array<net_part, 2> client;
  net_part answer;
  std::array<net_part, 2> on_ok;
  net_part on_fail;
};
extern const std::array<net_request, 12> net_requests;
// The row of a request number; nullptr for a number the server ignores.
const net_request *net_find_request(u8 no);

// ---- Field maps and record conversion ---------------------------------------------

// Map kinds of a file opened for a client of the other order.
enum : u8 {
  kNetMapNone = 0,    // same order: nothing converted
  kNetMapFields = 1,  // by the field map
  kNetMapStmt = 2,    // 0AD STMT records: the field map, then the operands
  kNetMapStruct = 3,  // structure files, by record ordinal
};

struct net_map_entry {
  u16 len = 0;
  u8 type = 0;  // element storage type
  u16 off = 0;
  u16 occ = 0;  // occurrence, from 0
  std::string name;
};
struct net_field_map {
  u8 kind = kNetMapNone;
  std::vector<net_map_entry> entries;
};

// The records of a structure file as the server's file manager reads them.
// The builder opens it at most once per map and closes what it opened.
struct net_struct_src {
  virtual ~net_struct_src() = default;
  // Opens the structure file of the data file: the same logical path with
  // path kind 2, record length 1016 and the data file's structure date.
  virtual bool open(const net_fdb &structure) = 0;
  // The next record (1016 bytes) into rec; false at the end.
  virtual bool next(net_bytes rec) = 0;
  virtual void close() = 0;
};

// Builds the map of a data file from its structure file (counts, FILE
// record, INITIAL records, ELEMENT records), skipping element classes 2 to
// 5. A structure file that ends early gives the entries read so far.
enum class net_map_built : u8 { built, no_file, no_header };
net_map_built net_build_map(net_struct_src &src, const net_fdb &data, net_field_map *out);

// What an open gives the file: its map kind and map, or a failure status.
// A same-order client gets no map and no structure file is opened; for a
// client of the other order a map that cannot be built fails the open with
// 200640, since its records could not be converted.
u32 net_open_map(const net_order &o, const net_fdb &f, net_struct_src &src, net_field_map *out);

// The way a record travels through the server.
enum class net_dir : u8 { to_client, from_client };

// The record ordinal of a structure file's stream (kind 3): a start sets it
// to 0, each record read adds 1 before it is converted. inits is the number
// of INITIAL records, learned from the header record; those records are
// left as they are.
struct net_struct_pos {
  u32 ordinal = 0;
  u32 inits = 0;
};

// The 2-byte or 4-byte rule for one value of a map entry's storage type and
// length at off (kind 1's rule for one field).
void net_conv_field(const net_order &o, u8 type, u16 len, net_bytes rec, size_t off);
// Converts a record image in place by the file's map kind; values not wholly
// inside rec are left alone.
void net_conv_record(const net_order &o, const net_field_map &m, net_bytes rec, net_dir dir, net_struct_pos *pos);
// The occurrence operands of a STMT verb (the record offsets), empty for a
// verb without any.
std::span<const u16> net_stmt_operands(u16 verb);
// Converts a contiguous key value by the segments of the requested key:
// each segment converted as the map entry at its offset would be, the walk
// stopping at the first segment not wholly inside the value.
void net_conv_key(const net_order &o, const net_field_map &m, std::span<const net_sdb> segs, net_bytes key);

// ---- Framing over the message layer -------------------------------------------------

// One side of a connection after the opening exchange. On the server, peer
// order is the client's; on the client, no conversion (order stays empty).
struct net_link {
  int sock = -1;
  bool server = false;
  net_order order;
  bool length_words = false;
  // Buffered: what is sent waits in out until the side next reads (or
  // net_flush), so that a request or an answer leaves in one send, and a
  // read takes what has arrived at once into in, so that the messages of
  // one request or answer cost one receive.
  bool buffered = false;
  std::vector<std::byte> out;
  std::vector<std::byte> in;
  size_t in_at = 0, in_end = 0;  // the bytes not yet read lie between
  // The time (net_clock_ms) by which the reads, and the sends of a flush,
  // must be done; -1 none. A wait past it sets overdue and fails.
  i64 read_by = -1;
  i64 write_by = -1;
  bool overdue = false;
};
// A monotonic clock in milliseconds, the clock of read_by and write_by.
i64 net_clock_ms();
// A body, preceded by its length word when length words are on. False when
// the layer could not send it.
bool net_send(net_link &l, u16 type, net_cbytes body);
// A body of exactly body.size() bytes. A length word that is not that size
// only calls break_here. False when the layer could not read it. A buffered
// link first sends what waits.
bool net_recv(net_link &l, u16 type, net_bytes body);
// Sends what waits on a buffered link; false when it could not.
bool net_flush(net_link &l);
// Whether bytes already received wait to be read.
inline bool net_pending(const net_link &l) { return l.in_at < l.in_end; }
// A request header; the request number that arrived.
bool net_send_request(net_link &l, u8 no);
bool net_recv_request(net_link &l, u8 *no);

// The debugger's hook for a length word that does not match; tests set the
// point to see it.
inline void (*break_here_point)() = nullptr;

}  // namespace velt

void break_here();

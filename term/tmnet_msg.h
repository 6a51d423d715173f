// The network message layer: one TCP connection between two copies of the
// engine (terminal server and client, remote file server and client). A
// message is a run of bytes whose length both sides know; a message whose
// type carries the header flag is preceded by an 8-byte header. Everything
// on the wire is big-endian.
//
//   Header (8 bytes)
//   0  4  payload length, u32 big-endian (0 when the header goes alone)
//   4  1  type number (low 8 bits of type & 0x0FFF)
//   5  3  not interpreted (written as zeros)
//
// Peers are input: a header whose length is not the one awaited, a coded
// record that expands beyond its plane, a size beyond its buffer, or a
// connection that ends inside a message are refused. In the remote file
// roles (server and client) the send or receive then fails and the caller
// decides; in every other role the connection is closed and the process
// ends with exit status -1 (255). The remote file roles never put a header
// on a body, whatever VELT_NET_HEADERS asks.
#pragma once

#include <cstdio>

#include "core/base.h"
#include "core/ref32.h"

// Type word bits.
inline constexpr u16 kNetHdr = 0x8000;
inline constexpr u16 kNetTypeMask = 0x0FFF;

// Type numbers.
enum : u16 {
  kNetNone = 0,
  kNetLogin = 2,
  kNetReply = 3,
  kNetAny = 4,
  kNetInit = 10,
  kNetUpdScrIn = 11,
  kNetShow = 12,
  kNetFinish = 14,
  kNetAttach = 17,
  kNetKeymap = 19,
  kNetUpdScr = 21,
  kNetUpdAttr = 22,
  kNetGetOpt = 23,
  kNetRemap = 24,
  kNetPing = 25,
  kNetLoadUrl = 26,
  kNetUpdAttrX = 27,
  kNetGetApps = 28,
  kNetGetFiles = 29,
  kNetOptReply = 34,
  kNetRc = 40,
  kNetAppRec = 42,
  kNetFileRec = 43,
  kNetObjArg = 45,
  kNetObjReply = 46,
  kNetObjResult = 47,
  kNetGetFields = 49,
  kNetFieldRec = 50,
  kNetAddItemBody = 51,
  kNetObjCreate = 64,
  kNetObjInvoke = 65,
  kNetObjDestroy = 66,
  kNetFeatures = 68,
  kNetProcessId = 69,
  kNetAddItem = 70,
  kNetSendFile = 71,
  kNetFieldList = 72,
  kNetRecvFile = 73,
  kNetLanguage = 74,
  kNetTokens = 79,
  kNetTokenGroup = 80,
};

inline constexpr u32 kNetHdrLen = 8;
inline constexpr i32 kNetMaxMsg = 32767;
inline constexpr int kNetPoolSlots = 30;

// Roles of the process.
inline constexpr u8 kRoleTermServer = 0;
inline constexpr u8 kRoleTermClient = 1;
inline constexpr u8 kRoleFileServer = 3;
inline constexpr u8 kRoleFileClient = 4;

// Log classes.
inline constexpr u32 kNetLogFlow = 1;
inline constexpr u32 kNetLogError = 2;
inline constexpr u32 kNetLogDump = 4;

// Row/column pair (type 40, 8 bytes: row then column, u32 big-endian).
struct net_rc {
  i32 row;
  i32 col;
};

// Layer state, one set per process.
extern u8 tmnet_role;
extern bool packet_headers;
extern i32 tmnet_recv_timeout;
extern std::FILE *tmnet_debug;
extern u32 tmnet_debug_msk;

void tmnet_init();
void tmnet_dbg_log_init();
bool tmnet_send_msg(int sock, u16 type, i16 len, const void *buf);
bool tmnet_recv_msg(int sock, u16 type, i16 len, void *buf);
i32 writen(int sock, i32 len, const void *data);
i32 readn(int sock, i32 len, void *data, i32 timeout);
void tmnet_send_rc(int sock, const net_rc *rc);
bool tmnet_recv_rc(int sock, net_rc *rc);

// Run-length coding in place: count elements of 1, 2 or 4 bytes; the
// result is the coded length in bytes. The buffer must hold the coded form,
// at most tmnet_coded_units(count) elements.
u32 tmnet_compress_record(void *data, u32 count);
u32 tmnet_compress_u16_record(void *data, u32 count);
u32 tmnet_compress_u32_record(void *data, u32 count);
// Decoding of len coded bytes into at most cap elements (host order): the
// number of elements written, or -1 when the coded form is malformed (a
// block cut short, a length not a whole number of units, or more elements
// than cap).
i32 tmnet_expand_record(const void *in, void *out, u32 len, u32 cap);
i32 tmnet_expand_u16_record(const void *in, void *out, u32 len, u32 cap);
i32 tmnet_expand_u32_record(const void *in, void *out, u32 len, u32 cap);
inline constexpr u32 tmnet_coded_units(u32 n) { return n + (n + 127) / 128; }

// Work-buffer pool of 30 slots.
void *tmnet_alloc_buffer(i16 size);
void tmnet_free_buffer(void *p);

void tmnet_dbg_log(u32 cls, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void tmnet_dbg_log_hexdump(u32 cls, const void *data, i32 len, const char *label);

// Peer naming on the accepting side; out (when given) receives the name.
void tmnet_get_remote_host(int sock, len_str *out);
const char *tmnet_remote_name();
const char *tmnet_remote_ip();
// Connects to host:port (host order): the socket, or 0.
int tmnet_cli_conn_to_host(const char *host, int port);

namespace velt {

// Ends the process after a lost or refused connection (exit status -1).
// The socket is closed first. Never returns.
[[noreturn]] void tmnet_lost(int sock, const char *why);
// How the process ends; the fuzz target replaces it with a throw.
inline void (*tmnet_exit)(int status) = nullptr;
// Set while a terminal conversation reads what a peer may cut short without
// ending the process (the login block and its replies): a failed receive is
// then the caller's, as in the remote file roles, and bodies keep the
// headers VELT_NET_HEADERS asks for.
extern bool tmnet_spare_lost;
// Hex dumps of payloads are left out while this is set: the login block's
// password and typed characters (which may come from no-echo fields) never
// reach the log.
extern bool tmnet_dump_quiet;
struct tmnet_quiet {
  bool saved = tmnet_dump_quiet;
  tmnet_quiet() { tmnet_dump_quiet = true; }
  ~tmnet_quiet() { tmnet_dump_quiet = saved; }
  tmnet_quiet(const tmnet_quiet &) = delete;
  tmnet_quiet &operator=(const tmnet_quiet &) = delete;
};
// Waits until the socket is readable for at most the given seconds; the
// tests replace it with a clock of their own.
inline bool (*tmnet_wait_readable)(int sock, i32 seconds) = nullptr;
// Serves a client request whose header arrived during a header wait
// (terminal server only): false when the type is no request.
bool tmnet_serve_request(int sock, u8 type);

// Sends and receives of the conversations over the layer. need() is a
// receive the conversation cannot go on without: its failure ends the
// process, except where a failed receive is the caller's (the remote file
// roles, a terminal conversation's spared reads): there it gives false.
void tmnet_send_hdr(int sock, u16 type);
void tmnet_send_raw(int sock, u16 type, u32 len, const void *buf);
void tmnet_send_u16(int sock, u16 type, u16 v);
void tmnet_send_u32(int sock, u16 type, u32 v);
bool tmnet_need(int sock, u16 type, u32 len, void *buf, const char *what);

inline u16 get_u16be(const void *p) {
  const u8 *b = static_cast<const u8 *>(p);
  return static_cast<u16>((b[0] << 8) | b[1]);
}
inline u32 get_u32be(const void *p) {
  const u8 *b = static_cast<const u8 *>(p);
  return (static_cast<u32>(b[0]) << 24) | (static_cast<u32>(b[1]) << 16) | (static_cast<u32>(b[2]) << 8) | b[3];
}
inline void put_u16be(void *p, u16 v) {
  u8 *b = static_cast<u8 *>(p);
  b[0] = static_cast<u8>(v >> 8);
  b[1] = static_cast<u8>(v);
}
inline void put_u32be(void *p, u32 v) {
  u8 *b = static_cast<u8 *>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<u8>(v >> (24 - 8 * i));
}

}  // namespace velt

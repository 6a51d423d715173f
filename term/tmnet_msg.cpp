// The network message layer over BSD sockets: framing, the run-length
// coding, the work-buffer pool, the debug log, peer naming and connecting.
#include "term/tmnet_msg.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/os.h"
#include "core/region.h"
#include "term/tmnet_login.h"

// Moves typed messages over a TCP socket and ends the process or reports failure when the peer
// goes away, depending on the process role. Senders go through tmnet_send_msg to writen, and
// receivers through tmnet_recv_msg to readn, so framing sits in one pair and byte counting in the
// other. Both sides must agree beforehand on types, lengths and whether bodies carry headers,
// because a raw body has no marking in the stream. The run-length coder and the buffer pool work
// on memory alone. State is process-wide and has no locking, and tmnet_init resets the pool and
// opens the log before a conversation starts.
u8 tmnet_role = kRoleTermServer;
bool packet_headers = false;
// Seconds to wait for the next message, or -1 to block. tmnet_recv_msg consumes it, so it has to
// be set again before each receive that needs a limit.
i32 tmnet_recv_timeout = -1;
std::FILE *tmnet_debug = nullptr;
// With the initial 0 no class matches, so an open log file stays empty until a mask is set.
u32 tmnet_debug_msk = 0;

namespace velt {
bool tmnet_dump_quiet = false;
bool tmnet_spare_lost = false;
}  // namespace velt

namespace {

// Set while a client's request is served, and cleared however it ends.
bool g_serving_request = false;
// A guard object rather than plain assignments, so the flag is also cleared when tmnet_exit leaves
// by a throw while a request is being served.
struct serving_request {
  serving_request() { g_serving_request = true; }
  ~serving_request() { g_serving_request = false; }
  serving_request(const serving_request &) = delete;
  serving_request &operator=(const serving_request &) = delete;
};

// One pooled allocation. The memory stays with its slot after release, and size records its
// capacity, so a later request that fits needs no malloc.
struct pool_slot {
  u16 size;
  void *mem;
};
pool_slot buffer_array[kNetPoolSlots];
// Runs parallel to buffer_array: entry i tells whether slot i is handed out.
bool buffer_in_use[kNetPoolSlots];

// Last peer looked up by tmnet_get_remote_host. remote_host stays empty unless the name was
// confirmed; remote_name is the one to display.
std::string remote_host, remote_ip, remote_name = "UNKNOWN_HOST";

// Flushes stdio first, since the hook or the system call that follows may skip the usual cleanup.
// The hook may leave by a throw; if it returns, the process still ends.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  if (velt::tmnet_exit != nullptr) velt::tmnet_exit(status);
  velt::os_end_program(status);
}

// True when the socket has data or an end of stream to report; a timeout and a select error both
// give false. The descriptor has to be below FD_SETSIZE.
bool select_readable(int sock, i32 seconds) {
  for (;;) {
    // The set and the timeout are rebuilt on each pass because select may modify both. A wait
    // interrupted by a signal therefore starts again with the full number of seconds.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sock, &set);
    timeval tv{seconds, 0};
    int r = ::select(sock + 1, &set, nullptr, nullptr, &tv);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// The remote file roles see a failed send or receive as a failed call: the
// server ends its loop with its own exit status, the client fails the
// operation. The terminal roles end the process.
bool file_role() { return tmnet_role == kRoleFileServer || tmnet_role == kRoleFileClient; }

// Whether a failed send or receive is the caller's to handle.
bool spared() { return file_role() || velt::tmnet_spare_lost; }

// Whether a body gets a header of its own: never in the remote file roles,
// whose two sides pass different type numbers for one body.
bool body_headers() { return packet_headers && !file_role(); }

// A send or receive that moved nothing: the caller's failure in the remote
// file roles, the end of the process in every other role.
i32 socket_error(int sock, i32 moved, const char *what) {
  if (spared()) return moved;
  velt::tmnet_lost(sock, what);
}

// ---- Run-length coding ----

template <int W>
u32 load(const u8 *p) {
  // load and store handle elements in host order, while put_unit and get_unit handle the
  // big-endian wire form. The memcpy keeps wider elements free of alignment demands on the
  // caller's buffer.
  if constexpr (W == 1)
    return *p;
  else if constexpr (W == 2) {
    u16 v;
    std::memcpy(&v, p, 2);
    return v;
  } else {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

template <int W>
void store(u8 *p, u32 v) {
  if constexpr (W == 1)
    *p = static_cast<u8>(v);
  else if constexpr (W == 2) {
    u16 x = static_cast<u16>(v);
    std::memcpy(p, &x, 2);
  } else
    std::memcpy(p, &v, 4);
}

template <int W>
void put_unit(std::vector<u8> &out, u32 v) {
  u8 b[4];
  if constexpr (W == 1)
    b[0] = static_cast<u8>(v);
  else if constexpr (W == 2)
    velt::put_u16be(b, static_cast<u16>(v));
  else
    velt::put_u32be(b, v);
  out.insert(out.end(), b, b + W);
}

template <int W>
u32 get_unit(const u8 *p) {
  if constexpr (W == 1)
    return *p;
  else if constexpr (W == 2)
    return velt::get_u16be(p);
  else
    return velt::get_u32be(p);
}

// Codes n elements in place and returns bytes. A unit below 0x80 announces that many plus one
// literals; a larger one announces a run of unit minus 127 copies of the next unit. For W = 1, the
// input 5 5 5 5 7 8 gives 0x83 5 for the run of four, then 1 7 8 for two literals: six bytes
// become five.
template <int W>
u32 compress(void *data, u32 n) {
  u8 *d = static_cast<u8 *>(data);
  // Output is gathered apart from the input, because a literal block's leading unit could
  // otherwise overwrite elements not yet read.
  std::vector<u8> out;
  out.reserve(static_cast<size_t>(tmnet_coded_units(n)) * W);
  auto at = [&](u32 i) { return load<W>(d + static_cast<size_t>(i) * W); };
  // The p pending literals are always the elements just before i.
  u32 p = 0, i = 0;
  auto flush = [&] {
    u32 from = i - p;
    while (p > 0) {
      // A block holds at most 128 literals, the most a leading unit below 0x80 can express. The
      // tail can leave up to 130 pending, which come out as blocks of 128 and 2.
      u32 k = p < 128 ? p : 128;
      put_unit<W>(out, k - 1);
      for (u32 j = 0; j < k; ++j) put_unit<W>(out, at(from + j));
      from += k;
      p -= k;
    }
  };
  // A run needs three equal elements, so the scan stops two short of the end. Testing n >= 3 first
  // keeps the unsigned n - 2 from wrapping.
  while (n >= 3 && i < n - 2) {
    u32 e = at(i);
    if (e == at(i + 1) && e == at(i + 2)) {
      flush();
      u32 c = 3;
      while (c < 128 && i + c < n && at(i + c) == e) ++c;
      // A run of 3 is written as 130 and one of 128 as 255, so the leading unit fits even a single
      // byte.
      put_unit<W>(out, c + 127);
      put_unit<W>(out, e);
      i += c;
    } else if (p == 128) {
      // Writes the full block without advancing i; the same element is examined again with no
      // literals pending.
      flush();
    } else {
      ++p;
      ++i;
    }
  }
  // The last elements, too few to start a run, join the literals. i has to move to n before the
  // flush, which finds its start as i - p.
  p += n - i;
  i = n;
  flush();
  if (!out.empty()) std::memcpy(d, out.data(), out.size());
  return static_cast<u32>(out.size());
}

// Reverses compress, checking each block against both the remaining input and the remaining room
// before copying. in and out must not overlap, since a run writes more units than it reads. On -1,
// blocks decoded earlier have already been written to out; a len of 0 gives 0.
template <int W>
i32 expand(const void *in, void *out, u32 len, u32 cap) {
  if (len % W != 0) return -1;
  const u8 *s = static_cast<const u8 *>(in);
  u8 *o = static_cast<u8 *>(out);
  const u32 units = len / W;
  u32 u = 0, n = 0;
  while (u < units) {
    u32 c = get_unit<W>(s + static_cast<size_t>(u) * W);
    ++u;
    if (c < 0x80) {
      u32 k = c + 1;
      // u never exceeds units and n never exceeds cap, so these subtractions cannot wrap, whereas
      // sums such as n + k could.
      if (k > units - u || k > cap - n) return -1;
      for (u32 j = 0; j < k; ++j)
        store<W>(o + static_cast<size_t>(n + j) * W, get_unit<W>(s + static_cast<size_t>(u + j) * W));
      u += k;
      n += k;
    } else {
      // The inverse of c + 127 in compress: 0x83 is 131, giving a run of 4. For wide elements c
      // may be huge, and the check against cap refuses it.
      u32 k = c - 0x7F;
      if (u >= units || k > cap - n) return -1;
      u32 e = get_unit<W>(s + static_cast<size_t>(u) * W);
      ++u;
      for (u32 j = 0; j < k; ++j) store<W>(o + static_cast<size_t>(n + j) * W, e);
      n += k;
    }
  }
  return static_cast<i32>(n);
}

}  // namespace

namespace velt {

[[noreturn]] void tmnet_lost(int sock, const char *why) {
  tmnet_dbg_log(kNetLogError, "connection ended: %s", why);
  // A descriptor of 0 counts as no connection, matching what tmnet_cli_conn_to_host returns on
  // failure.
  if (sock > 0) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  }
  std::fflush(nullptr);
  if (velt::tmnet_exit != nullptr) velt::tmnet_exit(-1);
  // The one line the user of a client is left with, once the screen is
  // given back; an engine's goes to its log.
  if (tmnet_role == kRoleTermClient)
    os_end_program(-1, "The connection to the host was lost (%s); the session has ended", why);
  os_end_program(-1, "The network terminal's connection was lost (%s)", why);
}

// With no payload, the header goes out alone with length 0. A type number of 0 would send nothing
// at all.
void tmnet_send_hdr(int sock, u16 type) { tmnet_send_msg(sock, kNetHdr | type, 0, nullptr); }
// len is narrowed to i16, so callers must keep it within 32767. A header still goes first when
// type carries kNetHdr or body headers are on.
void tmnet_send_raw(int sock, u16 type, u32 len, const void *buf) {
  tmnet_send_msg(sock, type, static_cast<i16>(len), buf);
}
void tmnet_send_u16(int sock, u16 type, u16 v) {
  u8 b[2];
  put_u16be(b, v);
  tmnet_send_raw(sock, type, 2, b);
}
void tmnet_send_u32(int sock, u16 type, u32 v) {
  u8 b[4];
  put_u32be(b, v);
  tmnet_send_raw(sock, type, 4, b);
}
bool tmnet_need(int sock, u16 type, u32 len, void *buf, const char *what) {
  // Length 0 is answered here because tmnet_recv_msg gives it other meanings: failure for a raw
  // body, or a request for the announced length when a header is awaited.
  if (len == 0 || tmnet_recv_msg(sock, type, static_cast<i16>(len), buf)) return true;
  // Where a failed receive is the caller's (the remote file roles, a
  // terminal conversation's spared reads) it is this one's too.
  if (spared()) {
    tmnet_dbg_log(kNetLogError, "%s", what);
    return false;
  }
  tmnet_lost(sock, what);
}

}  // namespace velt

void tmnet_init() {
  tmnet_dbg_log_init();
  // A conversation before this one leaves its buffers to this one's start.
  for (int i = 0; i < kNetPoolSlots; ++i) {
    // Frees slots still marked in use as well, so no pointer from tmnet_alloc_buffer may be used
    // after this.
    std::free(buffer_array[i].mem);
    buffer_array[i] = pool_slot{0, nullptr};
    buffer_in_use[i] = false;
  }
}

void tmnet_dbg_log_init() {
  // An already open log is kept, so repeated initialisation neither reopens nor leaks it.
  if (const char *path = std::getenv("VELT_NET_LOG"); path != nullptr && tmnet_debug == nullptr) {
    // Opened by descriptor first to set what fopen cannot portably express: a symbolic link as the
    // last path component is refused, a new file is accessible to its owner alone, and the
    // descriptor is not inherited across exec.
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    tmnet_debug = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (tmnet_debug == nullptr) {
      if (fd >= 0) ::close(fd);
      std::fprintf(stderr, "Could not open logfile %s\n", path);
      end_process(1);
    }
  }
  // Base 0 accepts decimal, 0x and octal forms. The value is a sum of log classes: 7 turns on
  // flow, errors and dumps.
  if (const char *m = std::getenv("VELT_NET_LOG_MASK")) tmnet_debug_msk = static_cast<u32>(std::strtoul(m, nullptr, 0));
  tmnet_dbg_log(kNetLogFlow, "*** VELT NET logging Started: mask=%8X ***", tmnet_debug_msk);
  // Has to be set on both sides alike, since it changes which bytes precede a body in the stream.
  if (std::getenv("VELT_NET_HEADERS") != nullptr) packet_headers = true;
}

void tmnet_dbg_log(u32 cls, const char *fmt, ...) {
  if (tmnet_debug == nullptr || (cls & tmnet_debug_msk) == 0) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &tm);
  std::fprintf(tmnet_debug, "%s\n: ", date);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(tmnet_debug, fmt, ap);
  va_end(ap);
  std::fputc('\n', tmnet_debug);
  // Flushed per entry so that the last lines survive an abrupt end of the process.
  std::fflush(tmnet_debug);
}

// Prints rows of 16 bytes as offset, hex and text. Three bytes "abc" give 00000000, then 61 62 63,
// thirteen ".." fillers and abc followed by thirteen tildes. A tilde can also stand for an
// unprintable byte, so the hex column decides.
void tmnet_dbg_log_hexdump(u32 cls, const void *data, i32 len, const char *label) {
  if (tmnet_debug == nullptr || (cls & tmnet_debug_msk) == 0) return;
  if (velt::tmnet_dump_quiet) {
    std::fprintf(tmnet_debug, "*** %d Bytes %s (not shown) ***\n", len, label);
    std::fflush(tmnet_debug);
    return;
  }
  const u8 *b = static_cast<const u8 *>(data);
  std::fprintf(tmnet_debug, "*** %d Bytes %s ***\n", len, label);
  for (i32 off = 0; off < len; off += 16) {
    char text[17];
    std::fprintf(tmnet_debug, "%-8.8X: ", static_cast<unsigned>(off));
    for (int j = 0; j < 16; ++j) {
      if (off + j < len) {
        u8 c = b[off + j];
        std::fprintf(tmnet_debug, "%-2.2X ", c);
        text[j] = c < 0x20 || c > 0x7E ? '~' : static_cast<char>(c);
      } else {
        std::fputs(".. ", tmnet_debug);
        text[j] = '~';
      }
    }
    text[16] = '\0';
    std::fprintf(tmnet_debug, "|%-16.16s|\n", text);
  }
  std::fflush(tmnet_debug);
}

// Sends all len bytes, looping over short sends. A failure partway reports 0 to a spared caller
// rather than the bytes already sent, so callers compare the result with len.
i32 writen(int sock, i32 len, const void *data) {
  tmnet_dbg_log_hexdump(kNetLogDump, data, len, "written to socket");
  const u8 *p = static_cast<const u8 *>(data);
  i32 done = 0;
  while (done < len) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return handled below, instead of a
    // SIGPIPE that would by default kill the process.
    ssize_t w = ::send(sock, p + done, static_cast<size_t>(len - done), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return socket_error(sock, 0, "write failed");
    done += static_cast<i32>(w);
  }
  return done;
}

// Reads exactly len bytes or fails with 0. A timeout also returns 0, in every role, without going
// through socket_error and so without ending the process.
i32 readn(int sock, i32 len, void *data, i32 timeout) {
  if (len <= 0) return 0;
  // The limit covers the wait for the first bytes; once the socket is readable, the loop blocks
  // until len bytes have arrived.
  if (timeout != -1) {
    bool ready = velt::tmnet_wait_readable != nullptr ? velt::tmnet_wait_readable(sock, timeout)
                                                      : select_readable(sock, timeout);
    if (!ready) return 0;
  }
  u8 *p = static_cast<u8 *>(data);
  i32 done = 0;
  while (done < len) {
    ssize_t r = ::recv(sock, p + done, static_cast<size_t>(len - done), 0);
    if (r < 0 && errno == EINTR) continue;
    // A return of 0 is the peer's orderly close, which is as much a failure here as an error,
    // because the message is still incomplete.
    if (r <= 0) return socket_error(sock, 0, done == 0 ? "connection closed" : "message cut short");
    done += static_cast<i32>(r);
  }
  tmnet_dbg_log_hexdump(kNetLogDump, data, len, "read from socket");
  return done;
}

bool tmnet_send_msg(int sock, u16 type, i16 len, const void *buf) {
  tmnet_dbg_log(kNetLogFlow, "tmnet_send_msg: servfd=%d, type=%d, len=%d", sock, type, len);
  // Type number 0 never gets a header, even with kNetHdr set, and tmnet_recv_msg applies the same
  // test through want.
  if (((type & kNetHdr) != 0 || body_headers()) && (type & kNetTypeMask) != 0) {
    u8 h[kNetHdrLen] = {};
    // For a row/column pair with a header, type 40 and length 8, the bytes are 00 00 00 08 28 00
    // 00 00.
    velt::put_u32be(h, static_cast<u32>(static_cast<i32>(len)));
    h[4] = static_cast<u8>(type & kNetTypeMask);
    velt::tmnet_quiet q;  // the header itself is always shown
    velt::tmnet_dump_quiet = false;
    if (writen(sock, kNetHdrLen, h) != static_cast<i32>(kNetHdrLen)) {
      tmnet_dbg_log(kNetLogError, "tmnet_send_msg: writen failed!");
      return false;
    }
  }
  if (buf != nullptr && len > 0) {
    velt::tmnet_quiet q;
    // The guard has just set the flag, so it is recomputed: the dump is hidden if the caller had
    // asked for quiet or the body is a login block, and shown otherwise.
    velt::tmnet_dump_quiet = q.saved || (type & kNetTypeMask) == kNetLogin;
    if (writen(sock, len, buf) != len) {
      tmnet_dbg_log(kNetLogError, "tmnet_send_msg: writen(2) failed!");
      return false;
    }
  }
  return true;
}

// Has four outcomes by type and len. Without a header it reads len raw bytes. With one, kNetAny
// stores just the arrived type in buf[0]; a nonzero len checks type and length and reads the body;
// and len 0 stores the announced length as a host-order u16, leaving the body for a later call.
bool tmnet_recv_msg(int sock, u16 type, i16 len, void *buf) {
  const i32 timeout = tmnet_recv_timeout;
  // Cleared before any reading, so the limit does not carry over to receives made while serving a
  // request, nor to the next message.
  tmnet_recv_timeout = -1;
  const u16 want = type & kNetTypeMask;
  if (len < 0) velt::tmnet_lost(sock, "negative message length");
  if (((type & kNetHdr) == 0 && !body_headers()) || want == 0) {
    if (len > 0 && readn(sock, len, buf, timeout) != len) {
      tmnet_dbg_log(kNetLogError, "tmnet_recv_msg: readn(3) failed");
      return false;
    }
    return len > 0;
  }
  tmnet_dbg_log(kNetLogError, "tmnet_recv_msg: type=%d", type);
  u8 h[kNetHdrLen];
  u32 hlen = 0;
  u8 got = 0;
  for (;;) {
    // Headers are dumped even when the caller has silenced payloads; its setting is put back
    // before the body is read.
    bool quiet = velt::tmnet_dump_quiet;
    velt::tmnet_dump_quiet = false;
    i32 r = readn(sock, kNetHdrLen, h, timeout);
    velt::tmnet_dump_quiet = quiet;
    if (r != static_cast<i32>(kNetHdrLen)) {
      tmnet_dbg_log(kNetLogError, "tmnet_recv_msg: readn failed!");
      return false;
    }
    hlen = velt::get_u32be(h);
    got = h[4];
    // A request is served only where the server waits on its own; the
    // reads of a request's body serve none, so requests do not nest.
    if (tmnet_role == kRoleTermServer && !g_serving_request) {
      serving_request on;
      if (velt::tmnet_serve_request(sock, got)) continue;
    }
    break;
  }
  if (want == kNetAny) {
    static_cast<u8 *>(buf)[0] = got;
    return true;
  }
  if (got != static_cast<u8>(want)) {
    tmnet_dbg_log(kNetLogError, "recv_msg: Packet Header Error, expected %d, got %d", want, got);
    return false;
  }
  if (len != 0) {
    if (hlen != static_cast<u32>(len)) {
      tmnet_dbg_log(kNetLogError, "tmnet_recv_msg: type %d announces %u bytes, %d expected", got, hlen, len);
      // A spared caller gets false with the body still unread, so the stream is not at a message
      // boundary.
      if (spared()) return false;
      velt::tmnet_lost(sock, "message of the wrong length");
    }
    if (readn(sock, len, buf, timeout) != len) {
      tmnet_dbg_log(kNetLogError, "tmnet_recv_msg: readn(2) failed");
      return false;
    }
    return true;
  }
  // The bound keeps the length within i16, so the caller can pass it as len when it reads the
  // body.
  if (hlen > static_cast<u32>(kNetMaxMsg)) {
    tmnet_dbg_log(kNetLogError, "tmnet_recv_msg: type %d announces %u bytes", got, hlen);
    if (spared()) return false;
    velt::tmnet_lost(sock, "oversize message");
  }
  u16 l16 = static_cast<u16>(hlen);
  std::memcpy(buf, &l16, 2);
  return true;
}

void tmnet_send_rc(int sock, const net_rc *rc) {
  u8 b[8];
  velt::put_u32be(b, static_cast<u32>(rc->row));
  velt::put_u32be(b + 4, static_cast<u32>(rc->col));
  tmnet_send_msg(sock, kNetRc, 8, b);
}

// Leaves rc untouched when the receive fails.
bool tmnet_recv_rc(int sock, net_rc *rc) {
  u8 b[8];
  if (!tmnet_recv_msg(sock, kNetRc, 8, b)) return false;
  rc->row = static_cast<i32>(velt::get_u32be(b));
  rc->col = static_cast<i32>(velt::get_u32be(b + 4));
  return true;
}

// Mind the units: count is in elements and the result in bytes, while the expanders take bytes and
// return elements. A hundred equal u32 values compress to 8 bytes, and expanding those 8 with cap
// 100 returns 100.
u32 tmnet_compress_record(void *data, u32 count) { return compress<1>(data, count); }
u32 tmnet_compress_u16_record(void *data, u32 count) { return compress<2>(data, count); }
u32 tmnet_compress_u32_record(void *data, u32 count) { return compress<4>(data, count); }
i32 tmnet_expand_record(const void *in, void *out, u32 len, u32 cap) { return expand<1>(in, out, len, cap); }
i32 tmnet_expand_u16_record(const void *in, void *out, u32 len, u32 cap) { return expand<2>(in, out, len, cap); }
i32 tmnet_expand_u32_record(const void *in, void *out, u32 len, u32 cap) { return expand<4>(in, out, len, cap); }

// Hands out the first free slot, enlarging it when too small, and never returns null: running out
// of slots or memory ends the process. The contents are whatever the last user left. A size of
// zero or less is served as 1.
void *tmnet_alloc_buffer(i16 size) {
  const u16 want = size > 0 ? static_cast<u16>(size) : 1;
  for (int i = 0; i < kNetPoolSlots; ++i) {
    if (buffer_in_use[i]) continue;
    pool_slot &s = buffer_array[i];
    if (s.mem == nullptr || s.size < want) {
      // Freed and allocated anew rather than reallocated, as the old contents need not be kept.
      std::free(s.mem);
      s.mem = std::malloc(want);
      if (s.mem == nullptr) {
        s.size = 0;
        break;
      }
      s.size = want;
    }
    buffer_in_use[i] = true;
    return s.mem;
  }
  tmnet_dbg_log(kNetLogError, "alloc_buffer: exceeded buffer limit of %d", kNetPoolSlots);
  std::fprintf(stderr, "network layer: out of work buffers\n");
  end_process(1);
}

// Takes exactly the pointer tmnet_alloc_buffer returned. Releasing it twice finds no slot in use
// and ends the process, as an unknown pointer does.
void tmnet_free_buffer(void *p) {
  for (int i = 0; i < kNetPoolSlots; ++i)
    if (buffer_in_use[i] && buffer_array[i].mem == p) {
      buffer_in_use[i] = false;
      return;
    }
  tmnet_dbg_log(kNetLogError, "free_buffer: can't find buffer to free");
  std::fprintf(stderr, "network layer: free of an unknown work buffer\n");
  end_process(1);
}

// Names the peer by its confirmed host name, or else by its numeric address. When the socket has
// no peer address, out is left unwritten.
void tmnet_get_remote_host(int sock, len_str *out) {
  sockaddr_storage sa{};
  socklen_t sl = sizeof sa;
  if (::getpeername(sock, reinterpret_cast<sockaddr *>(&sa), &sl) != 0) {
    remote_host.clear();
    remote_ip.clear();
    remote_name = "UNKNOWN_HOST";
    return;
  }
  char ip[NI_MAXHOST] = "", name[NI_MAXHOST] = "";
  ::getnameinfo(reinterpret_cast<sockaddr *>(&sa), sl, ip, sizeof ip, nullptr, 0, NI_NUMERICHOST);
  remote_ip = ip;
  remote_host.clear();
  // NI_NAMEREQD makes the lookup fail when there is no name, instead of returning the numeric
  // address as if it were one.
  if (::getnameinfo(reinterpret_cast<sockaddr *>(&sa), sl, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0) {
    // The name counts only when it leads back to the peer's address.
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = sa.ss_family;
    if (::getaddrinfo(name, nullptr, &hints, &res) == 0) {
      for (addrinfo *a = res; a != nullptr; a = a->ai_next) {
        char back[NI_MAXHOST] = "";
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, back, sizeof back, nullptr, 0, NI_NUMERICHOST) == 0 &&
            remote_ip == back) {
          remote_host = name;
          break;
        }
      }
      ::freeaddrinfo(res);
    }
  }
  remote_name = remote_host.empty() ? remote_ip : remote_host;
  if (out != nullptr) {
    // Caps the name at 255 characters; the extra byte allocated below holds the terminator, which
    // len does not count.
    const u16 n = static_cast<u16>(std::min<size_t>(remote_name.size(), 255));
    char *t = static_cast<char *>(velt::region_static_alloc(n + 1u, 1));
    std::memcpy(t, remote_name.data(), n);
    t[n] = '\0';
    out->len = n;
    out->str = t;
  }
}

// The pointer is into the stored string, so it holds until the next tmnet_get_remote_host call.
const char *tmnet_remote_name() { return remote_name.c_str(); }
const char *tmnet_remote_ip() { return remote_ip.c_str(); }

// Tries the first IPv4 address the resolver gives, with no fallback to further ones. The returned
// socket is the caller's to close.
int tmnet_cli_conn_to_host(const char *host, int port) {
  in_addr addr{};
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (::getaddrinfo(host, nullptr, &hints, &res) == 0 && res != nullptr) {
    addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
  } else {
    addr.s_addr = ::inet_addr(host);
  }
  // INADDR_NONE is how inet_addr reports text that is no dotted address; 0 is the wildcard
  // address, which names no host.
  if (addr.s_addr == INADDR_NONE || addr.s_addr == 0) {
    tmnet_dbg_log(kNetLogError, "conn_to_host: Can't Resolve Hostname");
    velt::tmnet_msg_box("Connect Error", "Can't Resolve Hostname");
    return 0;
  }
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    tmnet_dbg_log(kNetLogError, "conn_to_host: Socket() call failed");
    return 0;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<u16>(port));
  sa.sin_addr = addr;
  if (::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    tmnet_dbg_log(kNetLogError, "conn_to_host: Connect() call failed");
    ::close(s);
    return 0;
  }
  // Small messages go out at once unless the environment variable asks for the kernel's
  // coalescing. A failed setsockopt is just logged, and the connection is still returned.
  int on = std::getenv("VELT_DISABLE_TCP_NODELAY") != nullptr ? 0 : 1;
  int r = ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  tmnet_dbg_log(kNetLogError, "setsockopt returned %d\n", r);
  return s;
}

// The remote file driver's table and slots, its id records, host
// connections and stream blocks (invariants in net_fms.h).
//
//   Remote id record (one per path, in idlist; PFB identity {64, record})
//   host, port           from the data path fields (user@host:port)
//   user                 from the data path fields, or none
//   hcon                 the connection of host and port, set at first use
//   last_status          status of the last failed open reply
//   netid_peer           server handle of the full open, 0 until one succeeds
//   file_cnt, rid_len, log_opens
//
//   Remote stream block (tag 0x12340123; the stream's driver block)
//   own                  1 owning, 0 attached, 2 closed
//   peer                 arb_peer, the server's handle of the stream
//   rid, rid_len         zeroed record-id buffer of the record's length
//   buf, buf_size        the block's own record buffer (option 0x100)
//   gen                  the connection's generation the peer belongs to
#include "remote/net_fms.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/ss_path.h"
#include "fms/fm.h"
#include "fms/fms_int.h"
#include "fms/la.h"
#include "fms/ut_pass.h"
#include "remote/net_proto.h"
#include "term/tmnet_msg.h"

namespace velt {
namespace {

constexpr u16 kIdent = 64;
constexpr u32 kTag = 0x12340123;
constexpr u32 kLogClass = 2;
constexpr size_t kPathLen = 257;
constexpr size_t kHostLen = 257;
constexpr u32 kSysdirPathOff = 52;
constexpr u32 kSysdirCtlOff = 308;
constexpr u32 kSysdfltPathOff = 33;
constexpr u32 kFieldLen = 256;
constexpr u32 kOptScoped = 0x1;
constexpr u32 kOptAttachOpen = 0x400;

// ---- Settings and logs ----

std::FILE *g_log = nullptr;
u32 g_mask = 0xFFFFFFFF;
char g_break[8] = "!";
u8 g_pause = 0;
u32 g_options = 0;
u32 g_ahead_ms = 100;  // how long records read ahead are served; 0: none asked for

u32 number_setting(const char *name, u32 dflt) {
  const char *v = std::getenv(name);
  if (v == nullptr || *v == 0) return dflt;
  return static_cast<u32>(std::strtoul(v, nullptr, 0));
}

void log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log(const char *fmt, ...) {
  if (g_log == nullptr || (g_mask & kLogClass) == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(g_log, fmt, ap);
  va_end(ap);
  std::fflush(g_log);
}

void sys_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void sys_log(const char *fmt, ...) {
  char text[600];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (la_sys_err_point != nullptr)
    la_sys_err_point(text, 0);
  else
    la_sys_err(text, 0);
}

// The debugger's hook for operations on a path holding the break text.
[[gnu::noinline]] void break_on_path() {
  if (net_break_point != nullptr) net_break_point();
}
void check_break(const char *path) {
  if (path != nullptr && g_break[0] != 0 && std::strstr(path, g_break) != nullptr) break_on_path();
}

// ---- Connections, records and blocks ----

// The socket of a session that ended (the message layer has no close of
// its own for the file roles).
void close_sock(int sock) { ::close(sock); }

struct hcon {
  std::string host;
  u32 port = 0;
  u8 state = 0;        // 0 new, 2 connecting or failed, 1 connected
  u32 gen = 0;         // counts the sessions: a handle lives as long as its session
  u32 refusal = 0;     // the status of a connect the server refused, shown to the user
  bool ahead = false;  // the server reads records ahead for read next
  net_link link;
};
std::vector<std::unique_ptr<hcon>> hcon_list;

struct net_strm;

struct net_id {
  u32 port;
  char host[kHostLen];
  char user[kFieldLen + 1];
  hcon *con;
  u32 last_status;
  char path[kPathLen];
  net_strm *streams;
  std::array<std::byte, 4> netid_peer;
  u32 netid_gen;
  u32 file_cnt;
  u16 rid_len;
  u32 log_opens;
  net_id *next;
};
net_id *idlist = nullptr;

struct net_strm {
  u32 tag;
  u8 own;  // 1 owning, 0 attached, 2 closed
  net_strm *owner;
  net_strm *attached;       // owning: its first attached block
  net_strm *next_attached;  // attached: the next of its owner's
  u8 *rid;
  u16 rid_len;
  u16 buf_size;
  u8 *buf;
  std::array<std::byte, 4> peer;
  u32 gen;
  STRM *strm;
  net_id *id;
  net_strm *next;  // in the record's streams
  // Records the server read ahead after the last read next's: each as its
  // length (u16), its bytes and its record id, served by the next read
  // nexts until ahead_until (net_clock_ms).
  u8 *ahead_buf;
  u32 ahead_at;  // the next record's place in ahead_buf
  u8 ahead_cnt, ahead_next;
  u8 ahead_key;
  u8 ahead_unused;  // records of a dropped batch not delivered, for the next request
  i64 ahead_until;
};

constexpr u8 kOwner = 1;
constexpr u8 kAttached = 0;
constexpr u8 kClosed = 2;

void *zalloc(u32 n) {
  void *p = MM_ALLOC(mm_generic_pool(), n);
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

net_id *id_of_pfb(const PFB *pfb) {
  if (pfb == nullptr || pfb->id16 != kIdent || pfb->id32 == 0) return nullptr;
  return ref32<net_id>::from_raw(pfb->id32).get();
}
net_strm *block_of(const STRM *s) {
  if (s == nullptr) return nullptr;
  auto *b = static_cast<net_strm *>(s->drv.get());
  return b != nullptr && b->tag == kTag ? b : nullptr;
}
bool is_zero(const std::array<std::byte, 4> &p) { return p == std::array<std::byte, 4>{}; }
u32 peer_word(const std::array<std::byte, 4> &p) { return net_get_u32(p, 0, kNetHost); }

u8 fail(arb *a, u32 status) {
  if (a != nullptr) {
    a->status = status;
    a->sub_status = 0;
  }
  return 0;
}

// A connection's session ends: every handle it carried is dead.
void lose(hcon *h) {
  if (h->link.sock > 0) close_sock(h->link.sock);
  h->link.sock = -1;
  h->state = 2;
  ++h->gen;
  sys_log("VeltNet connection to %s lost", h->host.c_str());
}

// ---- Data path fields ----

std::string field_text(const u8 *rec, u32 off) {
  std::string t(reinterpret_cast<const char *>(rec + off), kFieldLen);
  const size_t nul = t.find('\0');
  if (nul != std::string::npos) t.resize(nul);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

}  // namespace

bool net_strip_password(u8 *rec, u32 off) {
  const std::string t = field_text(rec, off);
  const size_t at = t.find('@');
  const size_t colon = t.find(':');
  if (at == std::string::npos || colon == std::string::npos || colon > at) return false;
  const std::string kept = t.substr(0, colon) + t.substr(at);
  std::memset(rec + off, ' ', kFieldLen);
  std::memcpy(rec + off, kept.data(), kept.size());
  return true;
}

namespace {

// user@host:port, its password taken out already.
void parse_field(const std::string &t, net_id *r) {
  std::string host_part = t;
  const size_t at = t.find('@');
  if (at != std::string::npos) {
    const std::string user = t.substr(0, at);
    // Kept whole: a name too long for the login is refused at connect time.
    std::snprintf(r->user, sizeof r->user, "%s", user.c_str());
    host_part = t.substr(at + 1);
  }
  const size_t colon = host_part.find(':');
  if (colon == std::string::npos || colon == 0) return;
  const std::string host = host_part.substr(0, colon);
  u32 port = 0;
  size_t i = colon + 1;
  for (; i < host_part.size() && host_part[i] >= '0' && host_part[i] <= '9'; ++i)
    port = port * 10 + static_cast<u32>(host_part[i] - '0');
  if (i == colon + 1 || host.size() >= kHostLen) return;
  std::snprintf(r->host, sizeof r->host, "%s", host.c_str());
  r->port = port;
}

// ---- The opening exchange ----

struct identity {
  std::string user, password;
};

std::string trimmed(const char *p, size_t n) {
  std::string t(p, n);
  const size_t nul = t.find('\0');
  if (nul != std::string::npos) t.resize(nul);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

identity login_identity(const net_id *r) {
  identity who;
  if (std::getenv("VELT_DATA_SERVER") != nullptr) {
    const char *uid = std::getenv("VELT_UID");
    std::string u = uid != nullptr ? uid : "";
    const size_t colon = u.find(':');
    who.user = u.substr(0, colon);
    if (colon != std::string::npos) who.password = u.substr(colon + 1);
    return who;
  }
  if (r->user[0] != 0) {
    who.user = r->user;
  } else if (com != nullptr && com->user_rec.get() != nullptr) {
    who.user = trimmed(reinterpret_cast<const char *>(com->user_rec.get() + kUserLoginOff), kUserLoginLen);
  }
  if (!who.user.empty()) {
    char pw[kUsrPwdLen];
    const u32 n = ut_get_pwd(pw, sizeof pw, nullptr, who.user.data(), static_cast<u32>(who.user.size()));
    who.password = trimmed(pw, n < sizeof pw ? n : sizeof pw);
  }
  return who;
}

// Connects a new or failed connection (state 0 or 2); true when it is
// connected afterwards.
bool hcon_connect(hcon *h, const net_id *r) {
  const char *host = h->host.c_str();
  if (h->link.sock > 0) close_sock(h->link.sock);
  h->link = net_link{};
  h->state = 2;
  h->refusal = 0;
  tmnet_role = kRoleFileClient;
  const identity who = login_identity(r);
  net_login l;
  l.user = who.user;
  l.password = who.password;
  std::array<std::byte, kNetLoginLen> block{};
  if (!net_login_encode(l, block)) {
    sys_log("VeltNet connection to %s failed: the user name or password is longer than the login allows", host);
    return false;
  }
  const int sock = tmnet_cli_conn_to_host(host, static_cast<int>(h->port));
  if (sock <= 0) {
    sys_log("VeltNet connection to %s failed", host);
    return false;
  }
  h->link.sock = sock;
  h->link.buffered = true;
  auto give_up = [&](const char *step) {
    sys_log("VeltNet connection to %s failed(%s)", host, step);
    close_sock(sock);
    h->link.sock = -1;
    return false;
  };
  {
    tmnet_quiet quiet;
    if (!net_send(h->link, kNetTypeLogin, block)) return give_up("2");
  }
  std::array<std::byte, 2> reply{}, greeting{};
  if (!net_recv(h->link, kNetTypeReply, reply)) return give_up("3");
  if (!net_reply_accepted(reply)) {
    h->refusal = kFsLoginRefused;
    return give_up("4");
  }
  if (!net_recv(h->link, kNetTypeReply, greeting)) return give_up("5");
  std::array<std::byte, 2> e2;
  std::array<std::byte, 4> e4, mask, opts;
  endian_2(e2);
  endian_4(e4);
  net_put_u32(mask, 0, g_mask, kNetHost);
  h->ahead = g_ahead_ms != 0 && net_offers_read_ahead(greeting);
  net_put_u32(opts, 0, (g_options & ~kNetOptReadAhead) | (h->ahead ? kNetOptReadAhead : 0), kNetHost);
  const std::array<std::byte, 1> pause = {std::byte{g_pause}};
  if (!net_send(h->link, kNetTypeMarker, e2) || !net_send(h->link, kNetTypeMarker, e4) ||
      !net_send(h->link, kNetTypePause, pause) || !net_send(h->link, kNetTypeWord, mask) ||
      !net_send(h->link, kNetTypeWord, opts))
    return give_up("6");
  if (!net_flush(h->link)) return give_up("6");
  h->link.length_words = (g_options & kNetOptLengthWords) != 0;
  if (!net_greeting_ok(greeting)) {
    close_sock(sock);
    h->link.sock = -1;
    return false;
  }
  h->state = 1;
  ++h->gen;
  return true;
}

// The connection of the record's host and port, connected when it was not.
hcon *check_hcon(net_id *r) {
  hcon *h = r->con;
  if (h == nullptr) {
    for (auto &c : hcon_list)
      if (c->host == r->host && c->port == r->port) h = c.get();
    if (h == nullptr) {
      hcon_list.push_back(std::make_unique<hcon>());
      h = hcon_list.back().get();
      h->host = r->host;
      h->port = r->port;
    }
    r->con = h;
  }
  if (h->state != 1) hcon_connect(h, r);
  return h;
}

// ---- Requests ----

// One request on a stream's connection: the operation fails at once when
// the stream's server handle died with an earlier session.
struct exchange {
  hcon *h;
  arb *a;
  bool ok = true;

  bool send_hdr(u8 no) { return ok = ok && net_send_request(h->link, no); }
  bool send(u16 type, net_cbytes body) { return ok = ok && net_send(h->link, type, body); }
  bool recv(u16 type, net_bytes body) { return ok = ok && net_recv(h->link, type, body); }
  bool send_u32(u16 type, u32 v) {
    std::array<std::byte, 4> b;
    net_put_u32(b, 0, v, kNetHost);
    return send(type, b);
  }
  bool send_netarb(const netarb &n) {
    std::array<std::byte, kNetarbLen> b;
    netarb_encode(n, b, kNetHost);
    return send(kNetTypeNetarb, b);
  }
  bool recv_netstat(netstat *st) {
    std::array<std::byte, kNetstatLen> b{};
    if (!recv(kNetTypeNetstat, b)) return false;
    *st = netstat_decode(b, kNetHost);
    return true;
  }
  // The connection broke, or the answer cannot be taken: the session ends.
  u8 broken(u32 status = kFsUnexpected) {
    lose(h);
    return fail(a, status);
  }
};

bool live(const net_strm *b) {
  return b != nullptr && b->id->con != nullptr && b->id->con->state == 1 && b->id->con->gen == b->gen;
}

const char *path_of(const net_strm *b) { return b != nullptr ? b->id->path : ""; }

// The FDB, KDB and SDB images of a stream's file.
net_open_body open_body(const STRM *s, u32 extra, bool own_db) {
  const LFB *lfb = s->lfb.get();
  const PFB *pfb = lfb->pfb.get();
  const log_path &p = lfb->lfn->path;
  net_open_body b;
  net_fdb &f = b.fdb;
  if (lfb->options & kOptScoped) std::memcpy(f.scope.data(), &p.scope, 4);
  std::memcpy(f.app, p.app, 3);
  std::memcpy(f.ver, p.ver, 2);
  std::memcpy(f.file, p.file, 8);
  std::memcpy(f.db, p.db, 3);
  const char *remote_db = std::getenv("VELT_REMOTE_DB");
  if (!own_db && remote_db != nullptr && *remote_db != 0) {
    std::memset(f.db, ' ', 3);
    std::memcpy(f.db, remote_db, std::min<size_t>(3, std::strlen(remote_db)));
  }
  std::memcpy(f.src_app, p.src_app, 3);
  std::memcpy(f.src_ver, p.src_ver, 2);
  f.path_kind = p.kind;
  f.key_cnt = static_cast<u8>(pfb->key_cnt);
  f.rec_len = pfb->rec_len;
  f.var_len = pfb->var_len;
  f.fi_flags = pfb->attr;
  f.fi_class = pfb->fi_class;
  f.org = pfb->org;
  f.access = lfb->access;
  f.share = lfb->share;
  f.options = lfb->options | extra;
  f.struct_date[0] = pfb->struct_date[0];
  f.struct_date[1] = pfb->struct_date[1];
  const KDB *kdb = pfb->kdb.get();
  for (u16 i = 0; kdb != nullptr && i < pfb->key_cnt; ++i) {
    net_kdb k;
    k.key_num = kdb[i].key_num;
    k.dir = kdb[i].dir;
    k.key_len = kdb[i].key_len;
    k.flags = kdb[i].flags;
    const SDB *sdb = kdb[i].sdb.get();
    for (u8 j = 0; sdb != nullptr && j < kdb[i].seg_cnt; ++j)
      k.segs.push_back({sdb[j].fld_num, sdb[j].offset, sdb[j].length, sdb[j].type, sdb[j].order});
    b.keys.push_back(std::move(k));
  }
  return b;
}

bool send_images(exchange &x, const net_open_body &b, u16 type) {
  std::array<std::byte, kNetFdbLen> fdb;
  net_fdb_encode(b.fdb, fdb, kNetHost);
  x.send(type, fdb);
  for (const net_kdb &k : b.keys) {
    std::array<std::byte, kNetKdbLen> kb;
    net_kdb_encode(k, kb);
    x.send(type, kb);
    for (const net_sdb &sd : k.segs) {
      std::array<std::byte, kNetSdbLen> sb;
      net_sdb_encode(sd, sb, kNetHost);
      x.send(type, sb);
    }
  }
  return x.ok;
}

// Request 4: the server handle of the open, or zero with the record's last
// status set. False when the connection broke.
bool hcon_open(hcon *h, net_id *r, const STRM *s, u32 extra, std::array<std::byte, 4> *peer) {
  exchange x{h, nullptr};
  *peer = {};
  x.send_hdr(kNetReqOpen);
  send_images(x, open_body(s, extra, false), kNetReqOpen);
  std::array<std::byte, 4> got{};
  if (!x.recv(kNetReqOpen, got)) return false;
  if (is_zero(got)) {
    std::array<std::byte, 4> st{};
    if (!x.recv(kNetReqOpen, st)) return false;
    r->last_status = net_get_u32(st, 0, kNetHost);
    return true;
  }
  std::array<std::byte, 2> len{};
  if (!x.recv(kNetReqOpen, len)) return false;
  const u16 rid_len = net_get_u16(len, 0, kNetHost);
  if (!net_rid_len_sound(rid_len)) return false;
  r->rid_len = rid_len;
  *peer = got;
  return true;
}

u32 open_failure(const net_id *r) {
  if (r->con != nullptr && r->con->state != 1 && r->con->refusal != 0) return r->con->refusal;
  return r->last_status != 0 ? r->last_status : kFsUnexpected;
}

void point_rec_id(arb *a, net_strm *b) {
  a->rec_id.len = b->rid_len;
  a->rec_id.str = reinterpret_cast<char *>(b->rid);
}

// ---- Slots ----

u8 net_alloc_id(LFB *lfb, const len_str *, const len_str *root, const u8 *sysdir_in, const u8 *sysdflt_in) {
  log_path path = lfb->lfn->path;
  if (!(lfb->options & kOptScoped)) path.scope = 0;
  u8 dir_copy[kSysdirLen], dflt_copy[kSysdfltLen];
  const u8 *sysdir = nullptr, *sysdflt = nullptr;
  bool password = false;
  if (sysdir_in != nullptr) {
    std::memcpy(dir_copy, sysdir_in, kSysdirLen);
    password = net_strip_password(dir_copy, kSysdirPathOff);
    sysdir = dir_copy;
  }
  if (sysdflt_in != nullptr) {
    std::memcpy(dflt_copy, sysdflt_in, kSysdfltLen);
    password = net_strip_password(dflt_copy, kSysdfltPathOff) || password;
    sysdflt = dflt_copy;
  }
  const len_str *p = ss_bld_path(&path, nullptr, root, sysdir, sysdflt);
  if (p == nullptr || p->len == 0 || p->len > kPathLen) {
    lfb->status = kFsNoFile;
    lfb->sub_status = 0;
    return 0;
  }
  const char *text = p->str.get();
  check_break(text);
  if (password) sys_log("The data path field of %s names a password; it was ignored", text);
  net_id *r = idlist;
  while (r != nullptr && std::strcmp(r->path, text) != 0) r = r->next;
  if (r == nullptr) {
    r = static_cast<net_id *>(zalloc(sizeof(net_id)));
    if (r == nullptr) {
      lfb->status = kFsUnexpected;
      return 0;
    }
    std::snprintf(r->path, sizeof r->path, "%s", text);
    if (sysdflt != nullptr) parse_field(field_text(sysdflt, kSysdfltPathOff), r);
    if (sysdir != nullptr && sysdir[kSysdirCtlOff] != '*') parse_field(field_text(sysdir, kSysdirPathOff), r);
    r->next = idlist;
    idlist = r;
  }
  PFB *pfb = lfb->pfb.get();
  pfb->id16 = kIdent;
  pfb->id32 = to_off(r);
  return 1;
}

u8 net_alloc_fi(LFB *lfb, const u8 *, const u8 *) {
  net_id *r = id_of_pfb(lfb->pfb.get());
  if (r == nullptr) return 0;
  lfb->drv[0] = kIdent;
  lfb->drv[1] = to_off(r);
  ++r->file_cnt;
  return 1;
}

u8 net_free_fi(LFB *lfb) {
  net_id *r = id_of_pfb(lfb->pfb.get());
  if (r != nullptr && r->file_cnt > 0) --r->file_cnt;
  lfb->drv[0] = lfb->drv[1] = 0;
  return 1;
}

u8 net_free_id(PFB *pfb) {
  net_id *r = id_of_pfb(pfb);
  pfb->id16 = 0;
  pfb->id32 = 0;
  if (r == nullptr) return 1;
  for (net_id **at = &idlist; *at != nullptr; at = &(*at)->next)
    if (*at == r) {
      *at = r->next;
      break;
    }
  mm_free(r);
  return 1;
}

u8 net_attach(arb *a, STRM *s) {
  LFB *lfb = s->lfb.get();
  net_id *r = id_of_pfb(lfb->pfb.get());
  if (r == nullptr) return fail(a, kFsNotAttached);
  check_break(r->path);
  auto *b = static_cast<net_strm *>(zalloc(sizeof(net_strm)));
  if (b == nullptr) return fail(a, kFsUnexpected);
  b->tag = kTag;
  b->strm = s;
  b->id = r;
  const arb *la = lfb->lf_arb.get();
  STRM *master = nullptr;
  if (la != nullptr && la->owner.get() != s->sarb.get() && !(lfb->options & kFoJoin))
    for (STRM *t = lst_first<STRM>(lfb->strms); t != nullptr; t = lst_next(t, &STRM::lfb_link))
      if (t->sarb.get() == la->owner.get()) master = t;
  net_strm *mb = block_of(master);
  hcon *h = check_hcon(r);
  if (h->state != 1) {
    mm_free(b);
    return fail(a, open_failure(r));
  }
  if (mb != nullptr) {
    if (!live(mb)) {
      mm_free(b);
      return fail(a, kFsUnexpected);
    }
    exchange x{h, a};
    x.send_hdr(kNetReqAttach);
    x.send(kNetReqAttach, mb->peer);
    std::array<std::byte, 4> got{};
    if (!x.recv(kNetReqAttach, got)) return mm_free(b), x.broken();
    if (is_zero(got)) {
      netstat st;
      if (!x.recv_netstat(&st)) return mm_free(b), x.broken();
      mm_free(b);
      return fail(a, st.status);
    }
    b->peer = got;
    b->own = kAttached;
    b->owner = mb;
    b->next_attached = mb->attached;
    mb->attached = b;
    s->state = master->state != 0 ? kStrmOpen : kStrmIdle;
  } else {
    std::array<std::byte, 4> got{};
    if (!hcon_open(h, r, s, kOptAttachOpen, &got)) {
      mm_free(b);
      lose(h);
      return fail(a, kFsUnexpected);
    }
    if (is_zero(got)) {
      mm_free(b);
      return fail(a, open_failure(r));
    }
    b->peer = got;
    b->own = kOwner;
    s->state = kStrmIdle;
  }
  b->gen = h->gen;
  if (r->rid_len != 0) {
    b->rid = static_cast<u8 *>(zalloc(r->rid_len));
    b->rid_len = r->rid_len;
    point_rec_id(a, b);
  } else {
    a->rec_id.len = 0;
    a->rec_id.str = nullptr;
  }
  b->next = r->streams;
  r->streams = b;
  s->drv = b;
  return 1;
}

u8 net_open(arb *a, STRM *s) {
  LFB *lfb = s->lfb.get();
  net_id *r = id_of_pfb(lfb->pfb.get());
  if (r == nullptr) return fail(a, kFsNotAttached);
  check_break(r->path);
  log("net_open( %s ) lfb_opt = %x\n", r->path, lfb->options);
  if (lfb->options & kFoNoActivate) return 1;
  log("net_open() - netid_peer = 0x%08x\n", peer_word(r->netid_peer));
  if (r->con != nullptr && r->netid_gen != r->con->gen) r->netid_peer = {};
  if (is_zero(r->netid_peer)) {
    hcon *h = check_hcon(r);
    if (h->state != 1) return fail(a, open_failure(r));
    std::array<std::byte, 4> got{};
    if (!hcon_open(h, r, s, 0, &got)) {
      lose(h);
      return fail(a, kFsUnexpected);
    }
    r->netid_peer = got;
    r->netid_gen = h->gen;
    log("net_open() - netid_peer = 0x%08x, log_opens = %d\n", peer_word(r->netid_peer), r->log_opens);
  }
  if (is_zero(r->netid_peer)) return fail(a, open_failure(r));
  ++r->log_opens;
  lfb->pfb->open = 1;
  s->state = kStrmOpen;
  return 1;
}

u8 net_create(arb *a, STRM *s) {
  LFB *lfb = s->lfb.get();
  net_id *r = id_of_pfb(lfb->pfb.get());
  if (r == nullptr) return fail(a, kFsNotAttached);
  check_break(r->path);
  log("net_create( %s ) lfb_opt = %x\n", r->path, lfb->options);
  hcon *h = check_hcon(r);
  if (h->state != 1) return fail(a, open_failure(r));
  exchange x{h, a};
  net_open_body body = open_body(s, 0, true);
  body.fdb.options &= ~kOptAttachOpen;
  x.send_hdr(kNetReqCreate);
  send_images(x, body, kNetReqCreate);
  std::array<std::byte, 4> st{};
  if (!x.recv(kNetReqCreate, st)) return x.broken();
  a->status = net_get_u32(st, 0, kNetHost);
  a->sub_status = 0;
  if (lfb->options & kFoCreateOpen) return net_open(a, s);
  return a->status == 1 || a->status == kFsExisted ? 1 : 0;
}

// The key data of a start or read, by the access options.
net_cbytes key_data(const arb *a, const STRM *s, bool read, u32 *key_off, std::array<std::byte, 4> *rrn) {
  const PFB *pfb = s->lfb->pfb.get();
  *key_off = 0;
  const u16 mod = a->options;
  if (mod & ARB_REC_ID) return {reinterpret_cast<const std::byte *>(a->rec_id.str.get()), a->rec_id.len};
  if (read && pfb->org != kOrgKeyed) {
    net_put_u32(*rrn, 0, a->rrn, kNetHost);
    return *rrn;
  }
  if (mod & kNetModFirst) return {};
  if (mod & kNetModKeyValue) return {reinterpret_cast<const std::byte *>(a->key.str.get()), a->key.len};
  const u8 *rec = a->rec.get();
  const u16 len = a->rec_len != 0 ? a->rec_len : pfb->rec_len;
  const u8 *key = reinterpret_cast<const u8 *>(a->key.str.get());
  if (rec != nullptr && key >= rec && key < rec + len) *key_off = static_cast<u32>(key - rec);
  return {reinterpret_cast<const std::byte *>(rec), rec != nullptr ? len : 0u};
}

// ---- Records read ahead ----

// The length word of a kept answer that is a failed read next (its status
// follows); records are at most 16384 bytes.
constexpr u16 kAheadFailed = 0xFFFF;

// The stream's records read ahead go; how many were not delivered goes to
// the server with the stream's next request.
void drop_ahead(net_strm *b) {
  if (b->ahead_next < b->ahead_cnt) b->ahead_unused = static_cast<u8>(b->ahead_cnt - b->ahead_next);
  b->ahead_cnt = b->ahead_next = 0;
  b->ahead_at = 0;
}
// A write, hold, start or close on the file: no stream of it serves records
// read before.
void drop_ahead_of_file(net_strm *b) {
  for (net_strm *t = b->id->streams; t != nullptr; t = t->next) drop_ahead(t);
  drop_ahead(b);
}

// What the stream's next request carries of a dropped batch; every request
// on the stream carries it, since the server takes a request without it as
// the whole batch delivered.
u8 take_unused(net_strm *b) {
  const u8 n = b->ahead_unused;
  b->ahead_unused = 0;
  return n;
}

// The netarb of a request on the stream; it carries what a dropped batch
// left undelivered.
netarb request_of(net_strm *b, const arb *a, u32 length) {
  netarb n;
  n.arb_peer = b->peer;
  n.key_num = a != nullptr ? a->key_num : 0;
  n.length = length;
  n.arb_mod = a != nullptr ? a->options : 0;
  n.ahead_unused = take_unused(b);
  return n;
}

const char *option_text(const arb *a, char out[12]) {
  if (a->options & ARB_REC_ID) return "ARB_REC_ID";
  std::snprintf(out, 12, "%08x", a->options);
  return out;
}

u8 net_start(arb *a, STRM *s) {
  net_strm *b = block_of(s);
  check_break(path_of(b));
  if (!live(b)) return fail(a, kFsUnexpected);
  char opt[12];
  log("%p - net_start( %s ) %s\n", static_cast<void *>(a), b->id->path, option_text(a, opt));
  drop_ahead_of_file(b);
  u32 key_off;
  std::array<std::byte, 4> rrn;
  const net_cbytes key = key_data(a, s, false, &key_off, &rrn);
  netarb n = request_of(b, a, static_cast<u32>(key.size()));
  n.key_off = key_off;
  n.rec_len = s->lfb->pfb->rec_len;
  exchange x{b->id->con, a};
  x.send_hdr(kNetReqStart);
  x.send_netarb(n);
  if (!key.empty()) x.send(kNetReqStart, key);
  std::array<std::byte, 1> result{};
  if (!x.recv(kNetReqStart, result)) return x.broken();
  if (static_cast<u8>(result[0]) == 1) return 1;
  std::array<std::byte, 4> st{};
  if (!x.recv(3, st)) return x.broken();
  return fail(a, net_get_u32(st, 0, kNetHost));
}

// Where a record of len bytes read for the access block goes: the caller's
// buffer, or the driver's own grown to it; null when it cannot take it.
u8 *record_place(net_strm *b, arb *a, const STRM *s, u32 len) {
  const PFB *pfb = s->lfb->pfb.get();
  u8 *into = a->rec.get();
  if (a->options & kNetModBuffer) {
    if (b->buf_size < len) {
      auto *grown = static_cast<u8 *>(zalloc(len));
      if (grown == nullptr) return nullptr;
      if (b->buf != nullptr) mm_free(b->buf);
      b->buf = grown;
      b->buf_size = static_cast<u16>(len);
    }
    into = b->buf;
  } else if (len > pfb->rec_len || (into == nullptr && len != 0)) {
    return nullptr;
  }
  a->rec = into;
  a->rec_len = static_cast<u16>(len);
  return into;
}

// The answer of a read or rdnxt after its request.
u8 take_record(exchange &x, net_strm *b, arb *a, STRM *s, u16 type) {
  const PFB *pfb = s->lfb->pfb.get();
  netstat st;
  if (!x.recv_netstat(&st)) return x.broken();
  if (st.result != 1) {
    log("   - failed %d\n", st.status);
    return fail(a, st.status);
  }
  const u32 len = pfb->var_len ? st.len_read : st.rec_len;
  if (!net_netstat_sound(st)) return x.broken(kFsRecSize);
  u8 *into = record_place(b, a, s, len);
  if (into == nullptr && len != 0) return x.broken(kFsRecSize);
  if (len != 0 && !x.recv(type, {reinterpret_cast<std::byte *>(into), len})) return x.broken();
  point_rec_id(a, b);
  if (b->rid_len != 0 && !x.recv(type, {reinterpret_cast<std::byte *>(b->rid), b->rid_len})) return x.broken();
  return 1;
}

// The records after the first of a read-ahead answer, kept for the read
// nexts to come.
u8 take_ahead(exchange &x, net_strm *b, arb *a, STRM *s) {
  std::array<std::byte, 1> count{};
  if (!x.recv(kNetReqRdnxt, count)) return x.broken();
  const u8 n = static_cast<u8>(count[0]);
  if (n == 0) return 1;
  if (b->ahead_buf == nullptr) {
    b->ahead_buf = static_cast<u8 *>(zalloc(kNetMaxBody + kNetMostAhead * (2u + b->rid_len)));
    if (b->ahead_buf == nullptr) return x.broken();
  }
  const PFB *pfb = s->lfb->pfb.get();
  u32 at = 0, body = 0;
  for (u8 i = 0; i < n; ++i) {
    netstat st;
    if (!x.recv_netstat(&st)) return x.broken();
    u8 *p = b->ahead_buf + at;
    if (st.result != 1) {
      // The read next after the records failed: given at its turn. It is
      // the last answer.
      if (i + 1 != n) return x.broken();
      std::memcpy(p, &kAheadFailed, 2);
      std::memcpy(p + 2, &st.status, 4);
      break;
    }
    const u32 len = pfb->var_len ? st.len_read : st.rec_len;
    if (!net_netstat_sound(st) || len > pfb->rec_len || (body += len) > kNetMaxBody) return x.broken(kFsRecSize);
    const u16 len16 = static_cast<u16>(len);
    std::memcpy(p, &len16, 2);
    if (len != 0 && !x.recv(kNetReqRdnxt, {reinterpret_cast<std::byte *>(p + 2), len})) return x.broken();
    if (b->rid_len != 0 && !x.recv(kNetReqRdnxt, {reinterpret_cast<std::byte *>(p + 2 + len), b->rid_len}))
      return x.broken();
    at += 2 + len + b->rid_len;
  }
  b->ahead_cnt = n;
  b->ahead_next = 0;
  b->ahead_at = 0;
  b->ahead_key = a->key_num;
  b->ahead_until = net_clock_ms() + g_ahead_ms;
  return 1;
}

// The next record read ahead, when the read next may take it: no hold, the
// same key, within the batch's time. False: the batch goes and the read
// next asks the server. True with *r the read next's result.
bool serve_ahead(net_strm *b, arb *a, STRM *s, u8 *r) {
  if (b->ahead_next >= b->ahead_cnt) return false;
  if ((a->options & (kAoHold | kAoHoldMode)) != 0 || a->key_num != b->ahead_key || net_clock_ms() > b->ahead_until) {
    drop_ahead(b);
    return false;
  }
  const u8 *p = b->ahead_buf + b->ahead_at;
  u16 len;
  std::memcpy(&len, p, 2);
  if (len == kAheadFailed) {
    u32 status;
    std::memcpy(&status, p + 2, 4);
    b->ahead_cnt = b->ahead_next = 0;
    *r = fail(a, status);
    return true;
  }
  u8 *into = record_place(b, a, s, len);
  if (into == nullptr && len != 0) {
    drop_ahead(b);
    return false;
  }
  if (len != 0) std::memcpy(into, p + 2, len);
  point_rec_id(a, b);
  if (b->rid_len != 0) std::memcpy(b->rid, p + 2 + len, b->rid_len);
  b->ahead_at += 2u + len + b->rid_len;
  ++b->ahead_next;
  a->status = 0;
  a->sub_status = 0;
  *r = 1;
  return true;
}

u8 net_read(arb *a, STRM *s) {
  net_strm *b = block_of(s);
  check_break(path_of(b));
  if (!live(b)) return fail(a, kFsUnexpected);
  char opt[12];
  log("%p - net_read( %s ) %s\n", static_cast<void *>(a), b->id->path, option_text(a, opt));
  if (a->options & (kAoHold | kAoHoldMode))
    drop_ahead_of_file(b);
  else
    drop_ahead(b);
  u32 key_off;
  std::array<std::byte, 4> rrn;
  const net_cbytes key = key_data(a, s, true, &key_off, &rrn);
  netarb n = request_of(b, a, static_cast<u32>(key.size()));
  n.key_off = key_off;
  n.rec_len = s->lfb->pfb->rec_len;
  exchange x{b->id->con, a};
  x.send_hdr(kNetReqRead);
  x.send_netarb(n);
  if (!key.empty()) x.send(kNetReqRead, key);
  if (!x.ok) return x.broken();
  return take_record(x, b, a, s, kNetReqRead);
}

u8 net_rdnxt(arb *a, STRM *s) {
  net_strm *b = block_of(s);
  check_break(path_of(b));
  if (!live(b)) return fail(a, kFsUnexpected);
  const PFB *pfb = s->lfb->pfb.get();
  log("%p - net_rdnxt( %s ) %08x\n", static_cast<void *>(a), b->id->path, a->options);
  if (u8 r; serve_ahead(b, a, s, &r)) return r;
  const u32 len = a->rec_len == 0 && !pfb->var_len ? pfb->rec_len : a->rec_len;
  exchange x{b->id->con, a};
  netarb n = request_of(b, a, len);
  n.ahead_want = b->id->con->ahead && (a->options & (kAoHold | kAoHoldMode)) == 0 ? 1 : 0;
  if (n.ahead_want == 0) drop_ahead_of_file(b);
  x.send_hdr(kNetReqRdnxt);
  x.send_netarb(n);
  if (!x.ok) return x.broken();
  const u8 r = take_record(x, b, a, s, kNetReqRdnxt);
  if (r != 1 || n.ahead_want == 0) return r;
  return take_ahead(x, b, a, s);
}

u16 record_length(const arb *a, const STRM *s) {
  const PFB *pfb = s->lfb->pfb.get();
  return pfb->var_len && a->rec_len != 0 ? a->rec_len : pfb->rec_len;
}

u8 change(arb *a, STRM *s, u8 no) {
  net_strm *b = block_of(s);
  check_break(path_of(b));
  if (!live(b)) return fail(a, kFsUnexpected);
  if (no == kNetReqWrite) log("%p - net_write( %s ) %08x\n", static_cast<void *>(a), b->id->path, a->options);
  const u16 len = record_length(a, s);
  drop_ahead_of_file(b);
  exchange x{b->id->con, a};
  x.send_hdr(no);
  x.send_netarb(request_of(b, a, len));
  x.send(no, {reinterpret_cast<const std::byte *>(a->rec.get()), a->rec.get() != nullptr ? len : 0u});
  netstat st;
  if (!x.recv_netstat(&st)) return x.broken();
  point_rec_id(a, b);
  if ((st.result == 1 || no == kNetReqRewrite) && b->rid_len != 0 &&
      !x.recv(kNetTypeReply, {reinterpret_cast<std::byte *>(b->rid), b->rid_len}))
    return x.broken();
  return st.result == 1 ? 1 : fail(a, st.status);
}
u8 net_write(arb *a, STRM *s) { return change(a, s, kNetReqWrite); }
u8 net_rewrite(arb *a, STRM *s) { return change(a, s, kNetReqRewrite); }

// A request whose answer is a netstat alone.
u8 plain(net_strm *b, arb *a, u8 no, const netarb &n) {
  exchange x{b->id->con, a};
  x.send_hdr(no);
  x.send_netarb(n);
  netstat st;
  if (!x.recv_netstat(&st)) return x.broken();
  return st.result == 1 ? 1 : fail(a, st.status);
}

u8 net_del(arb *a, STRM *s) {
  net_strm *b = block_of(s);
  check_break(path_of(b));
  if (!live(b)) return fail(a, kFsUnexpected);
  drop_ahead_of_file(b);
  return plain(b, a, kNetReqDel, request_of(b, a, record_length(a, s)));
}

// With no block and stream: every hold the driver has on a live
// connection goes, one release a stream.
u8 net_release(arb *a, STRM *s) {
  if (a == nullptr || s == nullptr) {
    for (net_id *r = idlist; r != nullptr; r = r->next)
      for (net_strm *b = r->streams; b != nullptr; b = b->next) {
        if (b->own == kClosed || !live(b)) continue;
        netarb n;
        n.arb_peer = b->peer;
        n.ahead_unused = take_unused(b);
        plain(b, nullptr, kNetReqRelease, n);
      }
    return 1;
  }
  net_strm *b = block_of(s);
  check_break(path_of(b));
  if (!live(b)) return fail(a, kFsUnexpected);
  netarb n;
  n.arb_peer = b->peer;
  n.key_num = a->key_num;
  n.arb_mod = a->options;
  n.ahead_unused = take_unused(b);
  return plain(b, a, kNetReqRelease, n);
}

u8 close_block(arb *a, STRM *s, bool detach) {
  net_strm *b = block_of(s);
  if (b == nullptr) return 1;
  check_break(b->id->path);
  if (detach)
    log("net_detach( %s ) - detaching %p\n", b->id->path, static_cast<void *>(b));
  else
    log("net_close( %s ) - closing peer 0x%08x mod = %x\n", b->id->path, peer_word(b->peer), a->options);
  drop_ahead_of_file(b);
  netarb n;
  n.arb_peer = b->peer;
  n.arb_mod = a->options;
  n.ahead_unused = take_unused(b);
  if (b->own == kOwner) {
    b->own = kClosed;
    for (net_strm *t = b->attached; t != nullptr; t = t->next_attached) t->strm->state = 0;
    if (!live(b)) return 1;
    return plain(b, a, kNetReqClose, n);
  }
  if (b->own == kAttached && s->state != 0) {
    // Detached once: a later close or detach of the stream sends nothing.
    b->own = kClosed;
    if (!live(b)) return 1;
    return plain(b, a, kNetReqDetach, n);
  }
  return 1;
}

// The block goes with its stream, which the file manager frees next.
void free_block(STRM *s) {
  net_strm *b = block_of(s);
  if (b == nullptr) return;
  for (net_strm **at = &b->id->streams; *at != nullptr; at = &(*at)->next)
    if (*at == b) {
      *at = b->next;
      break;
    }
  if (b->owner != nullptr)
    for (net_strm **at = &b->owner->attached; *at != nullptr; at = &(*at)->next_attached)
      if (*at == b) {
        *at = b->next_attached;
        break;
      }
  for (net_strm *t = b->attached; t != nullptr; t = t->next_attached) t->owner = nullptr;
  if (b->rid != nullptr) mm_free(b->rid);
  if (b->buf != nullptr) mm_free(b->buf);
  if (b->ahead_buf != nullptr) mm_free(b->ahead_buf);
  b->tag = 0;
  mm_free(b);
  s->drv = nullptr;
}

u8 net_close(arb *a, STRM *s) { return close_block(a, s, false); }
u8 net_detach(arb *a, STRM *s) {
  const u8 r = close_block(a, s, true);
  free_block(s);
  return r;
}

u8 net_locate(arb *, STRM *s) {
  check_break(path_of(block_of(s)));
  return 1;
}

u8 net_not_yet(arb *a, STRM *) {
  sys_log("This operation not currently supported for VeltNet");
  return fail(a, kFsUnexpected);
}
u8 net_not_yet2(arb *a, STRM *) {
  sys_log("RELOCATE not currently supported for VeltNet");
  return fail(a, kFsUnexpected);
}
u8 net_not_yet3(LFB *old_lfb, LFB *, void *) {
  sys_log("RENAME not currently supported for VeltNet");
  if (old_lfb != nullptr) {
    old_lfb->status = kFsUnexpected;
    old_lfb->sub_status = 0;
  }
  return 0;
}

static_assert(kFmsSlots == 25, "the remote driver names every slot of the vector");
const fms_fn net_fms_fn = {
    .type = kDrvRemote,
    .alloc_fi = net_alloc_fi,
    .alloc_id = net_alloc_id,
    .attach = net_attach,
    .create = net_create,
    .close = net_close,
    .slot6 = nullptr,
    .del = net_del,
    .detach = net_detach,
    .slot9 = nullptr,
    .free_fi = net_free_fi,
    .free_id = net_free_id,
    .locate = net_locate,
    .nam = net_not_yet,
    .open = net_open,
    .rdnxt = net_rdnxt,
    .read = net_read,
    .release = net_release,
    .relocate = net_not_yet2,
    .rename = net_not_yet3,
    .rewrite = net_rewrite,
    .scratch = net_not_yet,
    .start = net_start,
    .write = net_write,
    .ctl_arb = nullptr,
    .transact = nullptr,
};

}  // namespace

u8 net_fm_init(const fms_fn **vec) {
  if (g_log != nullptr) std::fclose(g_log);
  g_log = nullptr;
  if (const char *name = std::getenv("VELT_NETIO_LOG"); name != nullptr && *name != 0) g_log = ss_open_log(name, true);
  g_mask = number_setting("VELT_NETIO_CODE", 0xFFFFFFFF);
  g_pause = static_cast<u8>(number_setting("VELT_NET_PAUSE", 0));
  g_options = number_setting("VELT_NET_OPTIONS", 0);
  g_ahead_ms = number_setting("VELT_NET_READ_AHEAD_MS", 100);
  const char *brk = std::getenv("VELT_NETIO_BREAK");
  std::snprintf(g_break, sizeof g_break, "%s", brk != nullptr ? brk : "!");
  *vec = &net_fms_fn;
  return 1;
}

void net_register() { net_fm_init_point = net_fm_init; }

void net_close_log() {
  if (g_log != nullptr) std::fclose(g_log);
  g_log = nullptr;
}

net_id_view net_id_of(const char *path) {
  net_id_view v;
  for (const net_id *r = idlist; r != nullptr; r = r->next)
    if (std::strcmp(r->path, path) == 0) {
      v.found = true;
      v.host = r->host;
      v.port = r->port;
      v.user = r->user;
      v.log_opens = r->log_opens;
    }
  return v;
}

net_id_view net_data_path(const char *text) {
  net_id r{};
  u8 field[kFieldLen];
  std::memset(field, ' ', kFieldLen);
  std::memcpy(field, text, std::min<size_t>(kFieldLen, std::strlen(text)));
  if (net_strip_password(field, 0)) sys_log("A data path field names a password; it was ignored");
  parse_field(field_text(field, 0), &r);
  net_id_view v;
  v.host = r.host;
  v.port = r.port;
  v.user = r.user;
  return v;
}

std::string net_path_of(const PFB *pfb) {
  const net_id *r = id_of_pfb(pfb);
  return r != nullptr ? r->path : "";
}

void net_reset() {
  for (auto &h : hcon_list)
    if (h->link.sock > 0) close_sock(h->link.sock);
  hcon_list.clear();
  for (net_id *r = idlist; r != nullptr; r = r->next) r->con = nullptr;
}

}  // namespace velt

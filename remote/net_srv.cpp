// The remote file server (invariants in net_srv.h): the start of service,
// the request loop over the connection's blocks, who may open what, and
// the guard of the operating-system paths the native driver is given.
#include "remote/net_srv.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/sec_log.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "fms/ut_pass.h"
#include "remote/net_fms.h"
#include "remote/net_proto.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_rd.h"
#include "runtime/start.h"
#include "term/tmnet_msg.h"

namespace velt {
namespace {

constexpr u32 kLogClass = 1;
// The open options a client may pass (the others name addresses, scopes,
// deletions, joins or file processes of the client's own run); kFoNoDict
// is always added.
constexpr u32 kClientOpenOpts = kFoVerify | kFoNoDict | kFoDriver | kFoNoActivate | kFoSysdirOpt | kFoStructFile;
constexpr u8 kAccessRead = 0x01;
// The execution-security class of the administration screens.
constexpr i32 kAdminClass = 1;
// SYSDIR's driver type and controls text, SYSDFLT's driver type.
constexpr u32 kSysdirTypeOff = 20;
constexpr u32 kSysdirCtlOff = 308;
constexpr u32 kSysdfltTypeOff = 30;

std::FILE *g_log = nullptr;
u32 g_mask = 0xFFFFFFFF;

void log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log(const char *fmt, ...) {
  if (g_log == nullptr || (g_mask & kLogClass) == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(g_log, fmt, ap);
  va_end(ap);
  std::fflush(g_log);
}

void sys_log(const std::string &text) {
  if (la_sys_err_point != nullptr)
    la_sys_err_point(text.c_str(), 0);
  else
    la_sys_err(text.c_str(), 0);
}

int g_client = -1;  // the client's connection

// A refusal of the client's: into the system-error log, and into the
// security log with the client's address and the run's login name.
void refused(const std::string &text);

std::string trimmed(const char *p, size_t n) {
  std::string t(p, n);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  return t;
}

// A field from the client as the log shows it: printable characters only.
std::string shown(const char *p, size_t n) {
  std::string out;
  for (unsigned char c : trimmed(p, n)) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  return out;
}

std::string path_text(const log_path &p) {
  std::string t = shown(p.db, 3) + "/" + shown(p.app, 3) + "/" + shown(p.ver, 2) + "/" + shown(p.file, 8);
  if (p.kind == kPathStruct && is_ap(p.app, "0AD")) t += " of " + shown(p.src_app, 3) + "/" + shown(p.src_ver, 2);
  return t + " kind " + std::to_string(p.kind);
}

std::string user_text() {
  const u8 *u = com->user_rec.get();
  if (u == nullptr) return "(none)";
  return shown(reinterpret_cast<const char *>(u), 3) + " (" +
         shown(reinterpret_cast<const char *>(u) + kUserLoginOff, kUserLoginLen) + ")";
}

// A line of the server's into the system-error log and, with the client's
// address and the run's login name, into the security log.
void logged(const std::string &text, const std::string &cause) {
  sys_log("VeltNet file server: " + text);
  const u8 *u = com->user_rec.get();
  velt::sec_log(velt::sec_peer(g_client),
                u == nullptr ? "" : trimmed(reinterpret_cast<const char *>(u) + kUserLoginOff, kUserLoginLen),
                cause + text);
}
void refused(const std::string &text) { logged(text, "remote file server refused: "); }
// A session the server ends on its own: a client that stalls or idles.
void session_ended(const std::string &text) { logged(text, "remote file server ended the session: "); }

// ---- Who may open what ----

bool id_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool name_char(char c) { return id_char(c) || c == '_' || c == '-'; }

// A blank-padded id: characters the dictionary takes, then blanks only;
// all blank only when blank may be.
bool sound_id(const char *p, size_t n, bool may_blank, bool (*ok)(char)) {
  size_t used = 0;
  while (used < n && p[used] != ' ') {
    if (!ok(p[used])) return false;
    ++used;
  }
  for (size_t i = used; i < n; ++i)
    if (p[i] != ' ') return false;
  return used > 0 || may_blank;
}

bool blank(const char *p, size_t n) { return ut_is_all(p, ' ', static_cast<u32>(n)); }

// The reason a file of application app in database db may not be reached
// by the run's user, by the runtime's rule for starting a process of app
// in db; empty when it may.
std::string profile_refusal(const char *app, const char *db) {
  const u8 *user = com->user_rec.get();
  if (user == nullptr) return "the run has no checked user";
  const char *prof = reinterpret_cast<const char *>(user + kUsrProfile);
  if (blank(prof, 30)) return "";
  if (pi_get_dprof(prof, db) == nullptr)
    return "the user's profile " + shown(prof, 30) + " cannot be found for database " + shown(db, 3);
  if (!blank(db, 3) && pi_get_ddbxap(db, app) == nullptr)
    return "database " + shown(db, 3) + " does not hold application " + shown(app, 3) + " for the user's profile";
  return "";
}

// ---- The path guard ----

// The native driver's table with its alloc_id guarded while a client's
// open or create runs: the path its own selection built must lie inside
// the data root (0SA's inside VELT_0SA_PATH when that is set).
fms_fn g_guarded{};
const fms_fn *g_native = nullptr;
bool g_guarding = false;
std::string g_guard_reason;

std::string real_dir(const std::string &dir) {
  char out[PATH_MAX];
  if (::realpath(dir.c_str(), out) == nullptr) return "";
  return out;
}

bool under(const std::string &path, const std::string &base) {
  return !base.empty() && path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
         (base == "/" || path[base.size()] == '/');
}

// Where the path would lead: the longest part that exists resolved, the
// rest as it stands; empty when the rest climbs ("..") or is not plain.
std::string resolved(const std::string &path) {
  std::string have = path, rest;
  while (true) {
    const size_t slash = have.rfind('/');
    if (slash == std::string::npos) return "";
    rest = have.substr(slash) + rest;
    have = have.substr(0, slash);
    if (have.empty()) have = "/";
    struct stat st {};
    if (::stat(have.c_str(), &st) == 0) break;
    if (have == "/") return "";
  }
  if (rest.find("/../") != std::string::npos || rest.find("/./") != std::string::npos ||
      (rest.size() >= 3 && rest.compare(rest.size() - 3, 3, "/..") == 0))
    return "";
  const std::string base = real_dir(have);
  if (base.empty()) return "";
  return (base == "/" ? "" : base) + rest;
}

std::string path_refusal(const log_path &p, const char *os_path) {
  const std::string path = os_path;
  const bool sa = is_ap(p.app, "0SA") != 0;
  const std::string root =
      real_dir(sa && sys_adm_override.len != 0 ? std::string(sys_adm_override.text, sys_adm_override.len)
                                               : std::string(com->inst_paths[1].str.get(), com->inst_paths[1].len));
  if (root.empty()) return "the data root cannot be resolved";
  const std::string where = resolved(path);
  if (where.empty() || !under(where, root)) return "the file's path " + path + " lies outside the data root";
  // The file's own names, when they are there, may not lead elsewhere.
  for (const char *ext : {".dat", ".key"}) {
    struct stat st {};
    const std::string f = where + ext;
    if (::lstat(f.c_str(), &st) != 0) continue;
    const std::string real = real_dir(f);
    if (S_ISLNK(st.st_mode) || real.empty() || !under(real, root))
      return "the file " + f + " is a link or leads outside the data root";
  }
  return "";
}

u8 guarded_alloc_id(LFB *lfb, const len_str *host, const len_str *root, const u8 *sysdir, const u8 *sysdflt) {
  if (g_guarding) {
    const log_path &p = lfb->lfn->path;
    const len_str *os = ss_bld_path(&p, nullptr, root, sysdir, sysdflt);
    std::string why =
        os == nullptr || os->len == 0 ? "no operating-system path can be built" : path_refusal(p, os->str.get());
    if (!why.empty()) {
      g_guard_reason = why;
      lfb->status = kFsDenied;
      lfb->sub_status = 0;
      return 0;
    }
  }
  return g_native->alloc_id(lfb, host, root, sysdir, sysdflt);
}

void guard_native() {
  const fms_fn *v = fms_driver(kDrvNative);
  if (v == nullptr || v == &g_guarded) return;
  g_native = v;
  g_guarded = *v;
  g_guarded.alloc_id = guarded_alloc_id;
  fms_bind(kDrvNative, &g_guarded);
}

// Runs an open or create of a client's file with the path guard on.
struct guarding {
  guarding() {
    g_guarding = true;
    g_guard_reason.clear();
  }
  ~guarding() { g_guarding = false; }
  guarding(const guarding &) = delete;
  guarding &operator=(const guarding &) = delete;
};

// ---- Waiting on the client ----

constexpr u32 kMsgSeconds = 60;
constexpr u32 kIdleSeconds = 28800;
constexpr u32 kMostSeconds = 604800;

// A setting of whole seconds from 1 to a week; another value is reported
// and the default holds.
u32 seconds_setting(const char *name, u32 dflt) {
  const char *v = std::getenv(name);
  if (v == nullptr) return dflt;
  u64 n = 0;
  const char *c = v;
  for (; *c >= '0' && *c <= '9' && n <= kMostSeconds; ++c) n = n * 10 + static_cast<u64>(*c - '0');
  if (c == v || *c != 0 || n == 0 || n > kMostSeconds) {
    sys_log(std::string("VeltNet file server: ") + name + "=" + shown(v, std::strlen(v)) +
            " is not a number of seconds from 1 to " + std::to_string(kMostSeconds) + "; " + std::to_string(dflt) +
            " hold");
    return dflt;
  }
  return static_cast<u32>(n);
}

i64 now_ms() { return net_clock_ms(); }

// Waits up to seconds for the first byte of the client's next request (or
// its going): false when nothing came.
bool client_speaks(int sock, u32 seconds) {
  const i64 end = now_ms() + static_cast<i64>(seconds) * 1000;
  for (;;) {
    const i64 left = end - now_ms();
    if (left <= 0) return false;
    pollfd pf{sock, POLLIN, 0};
    const int r = ::poll(&pf, 1, static_cast<int>(std::min<i64>(left, INT_MAX)));
    if (r < 0 && errno == EINTR) continue;
    return r != 0;
  }
}

// ---- The connection's blocks ----

struct srv_file {
  FDB *fdb = nullptr;     // in the engine region, with its key and segment lists
  arb *master = nullptr;  // the open's access path
  net_open_body body;     // the images received, for the keys of requests
  net_field_map map;
  u16 rid_len = 0;  // the record-id length the open announced
  bool read_only = false;
  bool closed = false;
  net_secrets secrets = net_secrets::none;  // what this client is not shown
};

struct srv_strm {
  srv_file *file = nullptr;
  arb *a = nullptr;  // null once closed or detached
  net_struct_pos pos;
  u8 *key = nullptr;  // the key data of a start, the record id of a read
  // The last answer with records read ahead: the key it read on, and the
  // image of each record it sent (the first and those ahead), as read, for
  // a start after any of them.
  u8 ahead_key = 0;
  bool ahead_failed = false;  // a failed read next's answer came after them
  std::vector<u8> ahead_recs;
  std::vector<u32> ahead_at;  // where each image starts in ahead_recs; one more at the end
};

// Whether a read next on key key_num of the file may take records ahead: a
// keyed data file and a key without duplicates, so that a start strictly
// after a record's key puts the stream right after that record.
bool reads_ahead(const FDB *f, u8 key_num) {
  if (f->org != kOrgKeyed || f->path.kind != kPathData) return false;
  const KDB *k = f->kdb.get();
  for (u8 i = 0; k != nullptr && i < f->key_cnt; ++i)
    if (k[i].key_num == key_num) return (k[i].flags & kKeyDups) == 0;
  return false;
}

// The server's structure-file reader for field maps.
struct fm_struct_src : net_struct_src {
  arb *a = nullptr;
  bool open(const net_fdb &s) override {
    FDB *fdb = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
    if (fdb == nullptr) return false;
    *fdb = fm_fdb;
    std::memcpy(fdb->path.app, s.app, 3);
    std::memcpy(fdb->path.ver, s.ver, 2);
    std::memcpy(fdb->path.file, s.file, 8);
    std::memcpy(fdb->path.db, s.db, 3);
    std::memcpy(fdb->path.src_app, s.src_app, 3);
    std::memcpy(fdb->path.src_ver, s.src_ver, 2);
    fdb->path.kind = kPathStruct;
    fdb->path.scope = 0;
    fdb->kdb = nullptr;
    fdb->key_cnt = 0;
    fdb->fi_class = kClassDisk;
    fdb->org = kOrgSequential;
    fdb->rec_len = kStructRecLen;
    fdb->var_len = 0;
    fdb->access = kAccessRead;
    fdb->share = 0x0F;
    fdb->options = kFoNoDict | kFoSysdirOpt;
    fdb->struct_date[0] = s.struct_date[0];
    fdb->struct_date[1] = s.struct_date[1];
    guarding g;
    if (!fm__open(fdb, com->base_scope)) return false;
    a = fdb->fi_arb.get();
    return a != nullptr;
  }
  bool next(net_bytes rec) override {
    const u8 *r = fm_rdnxt_fast(a, 0);
    if (r == nullptr) return false;
    std::memcpy(rec.data(), r, std::min<size_t>(rec.size(), kStructRecLen));
    return true;
  }
  void close() override {
    if (a != nullptr) FM_CLOSE(a, 0);
    a = nullptr;
  }
};

class server {
 public:
  int serve();

 private:
  // ---- Messages ----
  // Every wait on the client runs under its clock: the reads of a request
  // until the request's time is up, each message sent for a message's time.
  bool recv(u16 type, void *p, size_t n) {
    link_.read_by = read_by_;
    return net_recv(link_, type, {static_cast<std::byte *>(p), n});
  }
  // The messages of an answer wait on the link and leave together at
  // flush(), which must be done within a message's time.
  bool send(u16 type, const void *p, size_t n) { return net_send(link_, type, {static_cast<const std::byte *>(p), n}); }
  bool flush() {
    link_.write_by = now_ms() + static_cast<i64>(msg_seconds_) * 1000;
    return net_flush(link_);
  }
  // The reads from now on must be done within a message's time.
  void read_from_now() { read_by_ = now_ms() + static_cast<i64>(msg_seconds_) * 1000; }
  bool send_u32(u16 type, u32 v) {
    std::array<std::byte, 4> b;
    net_put_u32(b, 0, v, link_.order.peer());
    return send(type, b.data(), 4);
  }
  bool send_u16(u16 type, u16 v) {
    std::array<std::byte, 2> b;
    net_put_u16(b, 0, v, link_.order.peer());
    return send(type, b.data(), 2);
  }
  bool send_u8(u16 type, u8 v) { return send(type, &v, 1); }
  bool send_handle(u16 type, u32 h) {
    std::array<std::byte, 4> b;
    net_put_u32(b, 0, h, kNetHost);
    return send(type, b.data(), 4);
  }
  bool send_netstat(const netstat &s) {
    std::array<std::byte, kNetstatLen> b;
    netstat_encode(s, b, link_.order.peer());
    return send(kNetTypeNetstat, b.data(), b.size());
  }
  bool send_status(u32 status, u8 result) {
    netstat s;
    s.status = status;
    s.result = result;
    return send_netstat(s);
  }
  // The record id of the access path, in the length the open announced.
  bool send_rid(u16 type, const srv_strm *b) {
    const u16 n = rid_len(b);
    if (n == 0) return true;
    std::memset(rid_out_, 0, n);
    const arb *a = b->a;
    if (a != nullptr && a->rec_id.str.get() != nullptr)
      std::memcpy(rid_out_, a->rec_id.str.get(), std::min<u16>(n, a->rec_id.len));
    return send(type, rid_out_, n);
  }
  static u16 rid_len(const srv_strm *b) { return b->file->rid_len; }

  // ---- Handles ----
  u32 add_stream(srv_file *f, arb *a) {
    auto s = std::make_unique<srv_strm>();
    s->file = f;
    s->a = a;
    streams_.push_back(std::move(s));
    return static_cast<u32>(streams_.size());
  }
  srv_strm *stream_of(const std::array<std::byte, 4> &peer) {
    const u32 h = net_get_u32(peer, 0, kNetHost);
    if (h == 0) {
      log("recv_netarb() - Got a null arb_peer\n");
      return nullptr;
    }
    if (h > streams_.size()) {
      log("recv_netarb() - Got an unknown arb_peer %u\n", h);
      return nullptr;
    }
    srv_strm *s = streams_[h - 1].get();
    if (s->a == nullptr) {
      log("recv_netarb() - Got a null arb from the client\n");
      return nullptr;
    }
    return s;
  }
  // Reads a netarb; the stream of its handle (null for one the server did
  // not hand out, or without an access path). False when the read failed.
  bool recv_netarb(netarb *n, srv_strm **s) {
    std::array<std::byte, kNetarbLen> b{};
    if (!recv(kNetTypeNetarb, b.data(), b.size())) return false;
    *n = netarb_decode(b, link_.order.peer());
    log("recv_netarb() - got netarb structure\n");
    *s = stream_of(n->arb_peer);
    if (*s != nullptr) log("recv_netarb() - arb_peer = %u\n", net_get_u32(n->arb_peer, 0, kNetHost));
    if (*s != nullptr) catch_up(*s, read_ahead_ ? n->ahead_unused : 0);
    return true;
  }
  void catch_up(srv_strm *s, u8 unused);
  bool send_ahead(srv_strm *s, const netarb &n);
  u8 *key_buf(srv_strm *s) {
    if (s->key == nullptr) s->key = static_cast<u8 *>(fm_zalloc(kNetMaxBody));
    return s->key;
  }
  // The file's length of a record sent: the file's for fixed-length
  // records, the length read for variable-length ones.
  u32 sent_len(const srv_strm *s) const {
    const FDB *f = s->file->fdb;
    return f->var_len ? std::min<u32>(s->a->rec_len, kNetMaxBody) : f->rec_len;
  }

  // ---- Requests ----
  bool serve_attach();
  bool serve_start();
  bool serve_open(bool create);
  bool serve_rdnxt();
  bool serve_close(bool release);
  bool serve_change(u8 no);
  bool serve_detach();
  bool serve_del();
  bool serve_read();
  bool send_record(srv_strm *s, u8 no, const netstat &st);
  bool place_key(srv_strm *s, const netarb &n, u8 *data, bool read);
  bool refuse_writes(srv_strm *s, u8 no);

  net_link link_;
  bool read_ahead_ = false;  // the client asked for records read ahead
  u32 msg_seconds_ = kMsgSeconds;
  i64 read_by_ = 0;
  std::vector<std::unique_ptr<srv_file>> files_;
  std::vector<std::unique_ptr<srv_strm>> streams_;
  u8 *rec_buf_ = nullptr;  // master_rec_buf
  u8 *rid_out_ = nullptr;
};

bool server::serve_attach() {
  std::array<std::byte, 4> peer{};
  if (!recv(kNetReqAttach, peer.data(), 4)) return false;
  srv_strm *s = stream_of(peer);
  if (s == nullptr) return send_handle(kNetReqAttach, 0) && send_status(kFsNoStream, 0);
  log("msg_attach - got arb of %u\n", net_get_u32(peer, 0, kNetHost));
  const std::string why = s->file->closed ? "" : netio_check_open(*s->file->fdb, false);
  if (!why.empty()) {
    refused(user_text() + " may not attach to " + path_text(s->file->fdb->path) + ": " + why);
    return send_handle(kNetReqAttach, 0) && send_status(kFsDenied, 0);
  }
  arb *na = FM_ATTACH(s->a, fm_fad, com->base_scope);
  if (na == nullptr) {
    log("fm_attach() failure\n");
    return send_handle(kNetReqAttach, 0) && send_status(s->a->status, 0);
  }
  const u32 h = add_stream(s->file, na);
  log("msg_attach - sending back peer of %u\n", h);
  return send_handle(kNetReqAttach, h);
}

// Places the key data of a start or read by the access options. False when
// the request cannot be served (answered by the caller with 200590).
bool server::place_key(srv_strm *s, const netarb &n, u8 *data, bool read) {
  arb *a = s->a;
  const FDB *f = s->file->fdb;
  const net_order &o = link_.order;
  if (n.arb_mod & ARB_REC_ID) {
    u8 *own = key_buf(s);
    if (own == nullptr) return false;
    if (own != data) std::memcpy(own, data, n.length);
    a->rec_id.len = static_cast<u16>(n.length);
    a->rec_id.str = reinterpret_cast<char *>(own);
    return true;
  }
  if (read && f->org != kOrgKeyed) {
    if (n.length < 4) return false;
    a->rrn = net_get_u32({reinterpret_cast<const std::byte *>(data), 4}, 0, o.peer());
    return true;
  }
  if (n.arb_mod & kNetModFirst) return true;
  if (n.arb_mod & kNetModKeyValue) {
    u8 *own = key_buf(s);
    if (own == nullptr) return false;
    if (own != data) std::memcpy(own, data, n.length);
    if (const net_kdb *k = net_find_key(s->file->body, n.key_num))
      net_conv_key(o, s->file->map, k->segs, {reinterpret_cast<std::byte *>(own), n.length});
    a->key.len = static_cast<u16>(n.length);
    a->key.str = reinterpret_cast<char *>(own);
    return true;
  }
  net_conv_record(o, s->file->map, {reinterpret_cast<std::byte *>(data), n.length}, net_dir::from_client, nullptr);
  a->rec = data;
  a->key_end = nullptr;
  return true;
}

bool server::serve_start() {
  netarb n;
  srv_strm *s = nullptr;
  if (!recv_netarb(&n, &s)) return false;
  if (!net_netarb_sound(kNetReqStart, n)) return false;
  log("msg_start(%u) - waiting for %u data bytes\n", net_get_u32(n.arb_peer, 0, kNetHost), n.length);
  // The key data stays in the stream's own buffer while the access path
  // may refer to it.
  u8 *data = s != nullptr ? key_buf(s) : rec_buf_;
  if (data == nullptr) data = rec_buf_;
  if (n.length != 0 && !recv(kNetReqStart, data, n.length)) return false;
  if (s == nullptr) return send_u8(kNetReqStart, 0) && send_u32(3, kFsNoStream);
  if (data != s->key) return send_u8(kNetReqStart, 0) && send_u32(3, kFsUnexpected);
  std::memset(data + n.length, 0, kNetMaxBody - n.length);
  log("msg_start(%u) - got data bytes, arb_mod = %08x\n", net_get_u32(n.arb_peer, 0, kNetHost), n.arb_mod);
  arb *a = s->a;
  a->key_num = static_cast<u8>(n.key_num);
  a->options = n.arb_mod;
  if (!place_key(s, n, data, false)) return send_u8(kNetReqStart, 0) && send_u32(3, kFsRecSize);
  const u8 r = fm_start(a);
  s->pos.ordinal = 0;
  log("msg_start(%u) - fm_start() returned %d(%u)\n", net_get_u32(n.arb_peer, 0, kNetHost), r, a->status);
  if (!send_u8(kNetReqStart, r)) return false;
  return r == 1 || send_u32(3, a->status);
}

bool server::serve_open(bool create) {
  const u16 type = create ? kNetReqCreate : kNetReqOpen;
  log(create ? "MSG_CREATE\n" : "MSG_OPEN\n");
  const net_endian e = link_.order.peer();
  std::array<std::byte, kNetFdbLen> img{};
  if (!recv(type, img.data(), img.size())) return false;
  auto file = std::make_unique<srv_file>();
  net_open_body &body = file->body;
  body.fdb = net_fdb_decode(img, e);
  log("got fdb - %8.8s\n", body.fdb.file);
  log("waiting for %d kdb's\n", body.fdb.key_cnt);
  u32 segs_total = 0;
  for (u8 i = 0; i < body.fdb.key_cnt; ++i) {
    std::array<std::byte, kNetKdbLen> kb{};
    if (!recv(type, kb.data(), kb.size())) return false;
    u8 seg_cnt = 0;
    net_kdb k = net_kdb_decode(kb, &seg_cnt);
    log("got kdb %d, waiting for %d sdb's\n", i, seg_cnt);
    for (u8 j = 0; j < seg_cnt; ++j) {
      std::array<std::byte, kNetSdbLen> sb{};
      if (!recv(type, sb.data(), sb.size())) return false;
      k.segs.push_back(net_sdb_decode(sb, e));
      log(" got sdb %d\n", j);
    }
    segs_total += seg_cnt;
    body.keys.push_back(std::move(k));
  }
  log(create ? "MSG_CREATE- got all keys and segments, calling fm_create\n"
             : "MSG_OPEN - got all keys and segments, calling fm_open\n");
  // The FDB in the engine region: the template with the images over it.
  const net_fdb &in = body.fdb;
  FDB *fdb = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
  KDB *kdb = body.keys.empty() ? nullptr : static_cast<KDB *>(fm_zalloc(sizeof(KDB) * body.keys.size()));
  SDB *sdb = segs_total == 0 ? nullptr : static_cast<SDB *>(fm_zalloc(sizeof(SDB) * segs_total));
  // The descriptors of an open that made no blocks go (the file manager
  // keeps copies of what it opened).
  auto release = [&] {
    for (void *p : {static_cast<void *>(fdb), static_cast<void *>(kdb), static_cast<void *>(sdb)})
      if (p != nullptr) mm_free(p);
  };
  auto fail = [&](u32 status) {
    release();
    if (create) return send_u32(type, status);
    return send_handle(type, 0) && send_u32(type, status);
  };
  if (fdb == nullptr || (!body.keys.empty() && kdb == nullptr) || (segs_total != 0 && sdb == nullptr))
    return fail(kFsUnexpected);
  *fdb = fm_fdb;
  log_path &p = fdb->path;
  p.scope = 0;
  std::memcpy(p.app, in.app, 3);
  std::memcpy(p.ver, in.ver, 2);
  std::memcpy(p.file, in.file, 8);
  std::memcpy(p.db, in.db, 3);
  std::memcpy(p.src_app, in.src_app, 3);
  std::memcpy(p.src_ver, in.src_ver, 2);
  p.kind = in.path_kind;
  SDB *next_sdb = sdb;
  for (size_t i = 0; i < body.keys.size(); ++i) {
    const net_kdb &k = body.keys[i];
    INIT_KDB(&kdb[i], k.key_num, k.dir, k.flags, next_sdb, static_cast<u8>(k.segs.size()));
    kdb[i].key_len = k.key_len;
    for (const net_sdb &sd : k.segs) init_sdb_func(next_sdb++, sd.fld_num, sd.offset, sd.length, sd.type, sd.order);
  }
  fdb->kdb = kdb;
  fdb->key_cnt = in.key_cnt;
  fdb->size_hint = in.size_hint;
  fdb->rec_len = in.rec_len;
  fdb->var_len = in.var_len;
  fdb->attr = in.fi_flags;
  fdb->fi_class = in.fi_class;
  fdb->org = in.org;
  fdb->access = in.access;
  fdb->share = in.share;
  fdb->options = (in.options & kClientOpenOpts) | kFoNoDict;
  fdb->struct_date[0] = in.struct_date[0];
  fdb->struct_date[1] = in.struct_date[1];
  fdb->fi_arb = nullptr;
  // Records travel through the 16384-byte buffer.
  if (fdb->rec_len > kNetMaxBody) return fail(kFsRecSize);
  std::string why = netio_check_open(*fdb, create);
  u8 r = 0;
  if (why.empty()) {
    guarding g;
    if (create) {
      r = fm__create(fdb, com->base_scope);
    } else {
      // An open the client leaves for its first record operation is opened
      // at once when the file is there: its answer carries the access
      // path's record-id length, which only an opened stream has.
      const u32 asked = fdb->options;
      fdb->options &= ~kFoNoActivate;
      r = fm__open(fdb, com->base_scope);
      if (!r && (asked & kFoNoActivate) && fdb->status == kFsNoFile) {
        fdb->options = asked;
        fdb->status = 0;
        r = fm__open(fdb, com->base_scope);
      }
    }
    if (!r && fdb->status == kFsDenied && !g_guard_reason.empty()) why = g_guard_reason;
  }
  if (!why.empty()) {
    refused(user_text() + " may not " + (create ? "create " : "open ") + path_text(p) + ": " + why);
    return fail(kFsDenied);
  }
  const u32 status = fdb->status;
  if (create) {
    release();
    if (!r) {
      log("fm_create() returned failure - %u\n", status);
      return send_u32(type, status);
    }
    log("fm_create() returned success\n");
    return send_u32(type, status == kFsExisted ? kFsExisted : 1);
  }
  if (!r) {
    log("fm__open() failed\n");
    log("fm__open() failed - %u\n", status);
    return fail(status);
  }
  arb *a = fdb->fi_arb.get();
  file->fdb = fdb;
  file->master = a;
  file->read_only = is_ap(p.app, "0SA") != 0;
  if (const net_secrets kind = netio_secrets_of(p); kind != net_secrets::none && !netio_admin()) file->secrets = kind;
  file->rid_len = static_cast<u16>(std::min<u32>(a->rec_id.len, kNetMaxBody));
  if (link_.order.swap) {
    fm_struct_src src;
    const u32 st = net_open_map(link_.order, in, src, &file->map);
    if (st != 1) {
      a->options = 0;
      fm__close(a);
      return fail(st);
    }
  }
  srv_file *f = file.get();
  files_.push_back(std::move(file));
  const u32 h = add_stream(f, a);
  log("fm__open() returned success, sending %u as peer\n", h);
  return send_handle(type, h) && send_u16(type, rid_len(streams_[h - 1].get()));
}

bool server::send_record(srv_strm *s, u8 no, const netstat &st) {
  if (!send_netstat(st)) return false;
  if (st.result != 1) return true;
  ++s->pos.ordinal;
  const u32 len = sent_len(s);
  // The record is converted in the buffer it is sent from, never in a
  // driver's own storage.
  u8 *rec = s->a->rec.get();
  if (rec != rec_buf_) {
    if (rec != nullptr && len != 0) std::memmove(rec_buf_, rec, len);
    rec = rec_buf_;
  }
  netio_hide_secrets(s->file->secrets, rec, len);
  net_conv_record(link_.order, s->file->map, {reinterpret_cast<std::byte *>(rec), len}, net_dir::to_client, &s->pos);
  if (len != 0 && !send(no, rec, len)) return false;
  return send_rid(no, s);
}

bool server::serve_rdnxt() {
  netarb n;
  srv_strm *s = nullptr;
  if (!recv_netarb(&n, &s)) return false;
  if (s == nullptr) return send_status(kFsNoStream, 0);
  arb *a = s->a;
  a->rec = rec_buf_;
  a->rec_len = static_cast<u16>(std::min<u32>(n.length, kNetMaxBody));
  a->key_num = static_cast<u8>(n.key_num);
  a->options = n.arb_mod;
  log("msg_rdnxt(%u) - calling fm_rdnxt()\n", net_get_u32(n.arb_peer, 0, kNetHost));
  const u8 r = fm_rdnxt(a);
  log("msg_rdnxt(%u) - fm_rdnxt() returned %d(%u)\n", net_get_u32(n.arb_peer, 0, kNetHost), r, a->status);
  netstat st;
  st.status = a->status;
  st.rec_len = s->file->fdb->rec_len;
  st.len_read = std::min<u32>(a->rec_len, kNetMaxBody);
  st.result = r;
  if (!read_ahead_ || n.ahead_want == 0) return send_record(s, kNetReqRdnxt, st);
  const bool ahead = r == 1 && (n.arb_mod & (kAoHold | kAoHoldMode)) == 0 && reads_ahead(s->file->fdb, a->key_num);
  if (ahead) {
    s->ahead_key = a->key_num;
    s->ahead_failed = false;
    s->ahead_at.assign(1, 0);
    s->ahead_recs.assign(a->rec.get(), a->rec.get() + sent_len(s));
    s->ahead_at.push_back(static_cast<u32>(s->ahead_recs.size()));
  }
  if (!send_record(s, kNetReqRdnxt, st)) return false;
  if (r != 1) return true;
  if (!ahead) return send_u8(kNetReqRdnxt, 0);
  return send_ahead(s, n);
}

// The records after the first of a read-ahead answer: their count, then
// each as a read next's answer, as many as the record buffer holds with the
// first; each is read only while a record of the file's longest length
// still fits, so that every record read is sent. A read next that fails
// ends them, its answer (result 0) counted and sent last.
bool server::send_ahead(srv_strm *s, const netarb &n) {
  if (!send_u8(kNetReqRdnxt, 0)) return false;
  const size_t count_at = link_.out.size() - 1;
  arb *a = s->a;
  const FDB *f = s->file->fdb;
  u32 room = kNetMaxBody - static_cast<u32>(s->ahead_recs.size());
  u8 count = 0;
  while (count < kNetMostAhead && room >= f->rec_len) {
    a->rec = rec_buf_;
    a->rec_len = static_cast<u16>(std::min<u32>(n.length, kNetMaxBody));
    a->key_num = s->ahead_key;
    a->options = n.arb_mod;
    if (fm_rdnxt(a) != 1) {
      // The read next that failed is the batch's last answer: the client
      // gives it at its turn, as the read next there would have.
      netstat failed;
      failed.status = a->status;
      if (!send_netstat(failed)) return false;
      s->ahead_failed = true;
      ++count;
      break;
    }
    netstat st;
    st.status = a->status;
    st.rec_len = f->rec_len;
    st.len_read = std::min<u32>(a->rec_len, kNetMaxBody);
    st.result = 1;
    const u32 len = sent_len(s);
    s->ahead_recs.insert(s->ahead_recs.end(), a->rec.get(), a->rec.get() + len);
    s->ahead_at.push_back(static_cast<u32>(s->ahead_recs.size()));
    if (!send_record(s, kNetReqRdnxt, st)) return false;
    room -= len;
    ++count;
  }
  link_.out[count_at] = std::byte{count};
  log("msg_rdnxt(%u) - %u records read ahead\n", net_get_u32(n.arb_peer, 0, kNetHost), count);
  return true;
}

// A request on a stream whose last read-ahead answer left records
// undelivered: the stream goes to just after the last one delivered, as
// the client's read next left it.
void server::catch_up(srv_strm *s, u8 unused) {
  // The answers after the first: the records, and a failure after them.
  const size_t recs = s->ahead_at.size() >= 2 ? s->ahead_at.size() - 2 : 0;
  const size_t sent = recs + (s->ahead_failed ? 1 : 0);
  if (unused != 0 && unused <= sent) {
    const size_t last = sent - unused;  // the image of the last record delivered (0: the first)
    u8 *img = key_buf(s);
    arb *a = s->a;
    if (img != nullptr && a != nullptr) {
      const u32 from = s->ahead_at[last], len = s->ahead_at[last + 1] - from;
      std::memcpy(img, s->ahead_recs.data() + from, len);
      std::memset(img + len, 0, kNetMaxBody - len);
      a->key_num = s->ahead_key;
      a->options = kAoAfter;
      a->rec = img;
      a->rec_len = static_cast<u16>(len);
      a->key_end = nullptr;
      const u8 r = fm_start(a);
      log("catch_up() - %u records not delivered, fm_start() returned %d(%u)\n", unused, r, a->status);
    }
  }
  s->ahead_recs.clear();
  s->ahead_at.clear();
  s->ahead_failed = false;
}

bool server::serve_read() {
  netarb n;
  srv_strm *s = nullptr;
  if (!recv_netarb(&n, &s)) return false;
  if (!net_netarb_sound(kNetReqRead, n)) return false;
  log("msg_read(%u) - waiting for %u data bytes\n", net_get_u32(n.arb_peer, 0, kNetHost), n.length);
  if (n.length != 0 && !recv(kNetReqRead, rec_buf_, n.length)) return false;
  if (s == nullptr) return send_status(kFsNoStream, 0);
  // A key placed past the bytes sent reads zeros, up to the longest record
  // the read may look at.
  const u32 span = std::min<u32>(std::max<u32>(n.rec_len, s->file->fdb->rec_len), kNetMaxBody);
  if (span > n.length) std::memset(rec_buf_ + n.length, 0, span - n.length);
  log("msg_read(%u) - got data bytes, arb_mod = %08x\n", net_get_u32(n.arb_peer, 0, kNetHost), n.arb_mod);
  arb *a = s->a;
  a->key_num = static_cast<u8>(n.key_num);
  a->options = n.arb_mod;
  a->rec = rec_buf_;
  a->rec_len = static_cast<u16>(std::min<u32>(n.rec_len, kNetMaxBody));
  netstat st;
  if (!place_key(s, n, rec_buf_, true)) {
    st.status = kFsRecSize;
    return send_netstat(st);
  }
  const u8 r = fm_read(a);
  log("msg_read(%u) - fm_read() returned %d(%u)\n", net_get_u32(n.arb_peer, 0, kNetHost), r, a->status);
  st.status = a->status;
  st.rid_len = rid_len(s);
  st.rec_len = s->file->fdb->rec_len;
  st.len_read = std::min<u32>(a->rec_len, kNetMaxBody);
  st.result = r;
  return send_record(s, kNetReqRead, st);
}

bool server::serve_close(bool release) {
  netarb n;
  srv_strm *s = nullptr;
  if (!recv_netarb(&n, &s)) return false;
  if (s == nullptr) return send_status(kFsNoStream, 0);
  arb *a = s->a;
  // A file the client may only read is never deleted through it.
  a->options = s->file->read_only ? static_cast<u16>(n.arb_mod & ~kAoCloseDel) : n.arb_mod;
  const u32 h = net_get_u32(n.arb_peer, 0, kNetHost);
  u8 r;
  if (release) {
    log("msg_release(%u) - calling release\n", h);
    r = fm_release(a);
    log("msg_release(%u) - release returned %d(%u)\n", h, r, a->status);
  } else {
    log("msg_close(%u) - closing file\n", h);
    const bool whole = !(a->options & kAoCloseOnly);
    r = fm__close(a);
    log("msg_close(%u) - close returned %d(%u)\n", h, r, whole ? 0u : a->status);
    // The open's access paths went with its logical file.
    if (whole) {
      for (auto &t : streams_)
        if (t->file == s->file) t->a = nullptr;
      s->file->closed = true;
      return send_status(r ? 1 : kFsUnexpected, r);
    }
  }
  return send_status(a->status, r);
}

bool server::serve_detach() {
  netarb n;
  srv_strm *s = nullptr;
  if (!recv_netarb(&n, &s)) return false;
  if (s == nullptr) return send_status(kFsNoStream, 0);
  arb *a = s->a;
  a->options = n.arb_mod;
  const u32 h = net_get_u32(n.arb_peer, 0, kNetHost);
  log("msg_detach(%u) - calling detach\n", h);
  const u8 r = fm_detach(a);
  const u32 status = r ? 1 : a->status;
  log("msg_detach(%u) - detach returned %d(%u)\n", h, r, status);
  if (r) s->a = nullptr;
  return send_status(status, r);
}

bool server::refuse_writes(srv_strm *s, u8 no) {
  if (!s->file->read_only) return false;
  refused(user_text() + " may not change " + path_text(s->file->fdb->path) +
          ": the file was opened read-only (request " + std::to_string(no) + ")");
  return true;
}

bool server::serve_change(u8 no) {
  const bool write = no == kNetReqWrite;
  netarb n;
  srv_strm *s = nullptr;
  if (!recv_netarb(&n, &s)) return false;
  if (!net_netarb_sound(no, n)) return false;
  const u32 h = net_get_u32(n.arb_peer, 0, kNetHost);
  log(write ? "msg_write(%u) - waiting for %u bytes of data\n" : "msg_rewrite(%u) - waiting for %u bytes of data\n", h,
      n.length);
  if (n.length != 0 && !recv(no, rec_buf_, n.length)) return false;
  if (s == nullptr) return send_status(kFsNoStream, 0);
  arb *a = s->a;
  if (refuse_writes(s, no)) {
    if (!send_status(kFsDenied, 0)) return false;
    return write || send_rid(no, s);
  }
  a->options = n.arb_mod;
  a->rec = rec_buf_;
  a->rec_len = static_cast<u16>(n.length);
  net_conv_record(link_.order, s->file->map, {reinterpret_cast<std::byte *>(rec_buf_), n.length}, net_dir::from_client,
                  nullptr);
  log(write ? "msg_write(%u) - got data, calling fm_write()\n" : "msg_rewrite(%u) - got data, calling fm_write()\n", h);
  const u8 r = write ? fm_write(a) : fm_rewrite(a);
  log(write ? "msg_write(%u) - fm_write() returned %d(%u)\n" : "msg_rewrite(%u) - fmre_write() returned %d(%u)\n", h, r,
      a->status);
  if (!send_status(a->status, r)) return false;
  return (!write || r == 1) ? send_rid(no, s) : true;
}

bool server::serve_del() {
  netarb n;
  srv_strm *s = nullptr;
  if (!recv_netarb(&n, &s)) return false;
  if (s == nullptr) return send_status(kFsNoStream, 0);
  if (refuse_writes(s, kNetReqDel)) return send_status(kFsDenied, 0);
  arb *a = s->a;
  a->options = n.arb_mod;
  a->rec = rec_buf_;
  a->rec_len = static_cast<u16>(std::min<u32>(n.length, kNetMaxBody));
  const u32 h = net_get_u32(n.arb_peer, 0, kNetHost);
  log("msg_del(%u) - got data, calling fm_del()\n", h);
  const u8 r = fm_del(a);
  log("msg_del(%u) - fm_del() returned %d(%u)\n", h, r, a->status);
  return send_status(a->status, r);
}

int server::serve() {
  tmnet_role = kRoleFileServer;
  tmnet_recv_timeout = -1;
  net_close_log();
  if (const char *name = std::getenv("VELT_NETIO_CODE"); name != nullptr && *name != 0)
    g_mask = static_cast<u32>(std::strtoul(name, nullptr, 0));
  if (const char *name = std::getenv("VELT_NETIO_SERVER"); name != nullptr && *name != 0) {
    g_log = ss_open_log(name, true);
    if (g_log == nullptr) sys_log(std::string("VeltNet file server: the log ") + name + " cannot be opened");
  }
  log("netio_serve() called\n");
  link_.sock = g_client = com->net_socket;
  link_.server = true;
  rec_buf_ = static_cast<u8 *>(fm_zalloc(kNetMaxBody));
  rid_out_ = static_cast<u8 *>(fm_zalloc(kNetMaxBody));
  if (rec_buf_ == nullptr || rid_out_ == nullptr) return 1;
  guard_native();
  msg_seconds_ = seconds_setting("VELT_NET_MSG_TIMEOUT", kMsgSeconds);
  const u32 idle_seconds = seconds_setting("VELT_NET_IDLE_TIMEOUT", kIdleSeconds);
  link_.buffered = true;
  // How the session ended, when the server ended it.
  auto ended = [&](bool idle) {
    if (idle)
      session_ended(user_text() + " sent no request for " + std::to_string(idle_seconds) +
                    " s (VELT_NET_IDLE_TIMEOUT); the session ends");
    else if (link_.overdue)
      session_ended(user_text() + " left a message unfinished for " + std::to_string(msg_seconds_) +
                    " s (VELT_NET_MSG_TIMEOUT); the session ends");
    log("netio_serve() - the connection ended\n");
    if (g_log != nullptr) std::fclose(g_log);
    g_log = nullptr;
    return 1;
  };
  const int on = 1;
  const int r = ::setsockopt(link_.sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  log("setsockopt(TCP_NODELAY) returned %d(%d)\n", r, r == 0 ? 0 : errno);
  // The opening exchange.
  if (!send(kNetTypeReply, kNetGreetingAhead.data(), kNetGreetingAhead.size())) return ended(false);
  std::array<std::byte, 2> e2{};
  std::array<std::byte, 4> e4{}, mask{}, opts{};
  std::array<std::byte, 1> pause{};
  read_from_now();
  if (!recv(kNetTypeMarker, e2.data(), 2) || !recv(kNetTypeMarker, e4.data(), 4)) return ended(false);
  const std::optional<net_order> order = net_order_from_markers(e2, e4);
  if (!order) {
    refused("the client's byte-order markers show mixed orders; the connection is refused");
    return 1;
  }
  link_.order = *order;
  if (!recv(kNetTypePause, pause.data(), 1)) return ended(false);
  if (const u8 p = static_cast<u8>(pause[0]); p != 0) ::usleep(static_cast<useconds_t>(p) * 100000u);
  read_from_now();
  if (!recv(kNetTypeWord, mask.data(), 4) || !recv(kNetTypeWord, opts.data(), 4)) return ended(false);
  g_mask = net_get_u32(mask, 0, link_.order.peer());
  const u32 options = net_get_u32(opts, 0, link_.order.peer());
  link_.length_words = (options & kNetOptLengthWords) != 0;
  read_ahead_ = (options & kNetOptReadAhead) != 0;
  log("netio_serve() - endian_2 = %02x%02x, endian_4 = %02x%02x%02x%02x\n", static_cast<u8>(e2[0]),
      static_cast<u8>(e2[1]), static_cast<u8>(e4[0]), static_cast<u8>(e4[1]), static_cast<u8>(e4[2]),
      static_cast<u8>(e4[3]));
  // The request loop: it ends when a header cannot be read, or a request
  // cannot be read or answered whole.
  for (;;) {
    u8 no = 0;
    if (!net_pending(link_) && !client_speaks(link_.sock, idle_seconds)) return ended(true);
    read_from_now();
    link_.read_by = read_by_;
    if (!net_recv_request(link_, &no)) break;
    log("got function %d\n", no);
    bool ok = true;
    switch (no) {
      case kNetReqAttach:
        ok = serve_attach();
        break;
      case kNetReqStart:
        ok = serve_start();
        break;
      case kNetReqOpen:
        ok = serve_open(false);
        break;
      case kNetReqRdnxt:
        ok = serve_rdnxt();
        break;
      case kNetReqClose:
        ok = serve_close(false);
        break;
      case kNetReqWrite:
      case kNetReqRewrite:
        ok = serve_change(no);
        break;
      case kNetReqRelease:
        ok = serve_close(true);
        break;
      case kNetReqDetach:
        ok = serve_detach();
        break;
      case kNetReqDel:
        ok = serve_del();
        break;
      case kNetReqRead:
        ok = serve_read();
        break;
      case kNetReqCreate:
        ok = serve_open(true);
        break;
      default:
        break;
    }
    // The answer's messages leave together once it is complete.
    if (!flush() || !ok) break;
  }
  return ended(false);
}

}  // namespace

int netio_serve() {
  server s;
  return s.serve();
}

std::string netio_check_open(const FDB &fdb, bool create) {
  const log_path &p = fdb.path;
  if (p.kind != kPathData && p.kind != kPathStruct) return "path kind " + std::to_string(p.kind) + " is not served";
  const bool design = p.kind == kPathStruct && is_ap(p.app, "0AD");
  if (!sound_id(p.app, 3, false, id_char) || !sound_id(p.ver, 2, true, id_char) || !sound_id(p.db, 3, true, id_char) ||
      !sound_id(p.file, 8, false, name_char) ||
      (design && (!sound_id(p.src_app, 3, false, id_char) || !sound_id(p.src_ver, 2, true, id_char))))
    return "an application, version, database or file name holds characters the dictionary does not take";
  if (is_ap(p.app, "0SA")) {
    if (create) return "0SA's files are not created remotely";
    if (fdb.access != kAccessRead) return "0SA's files open read-only remotely";
  }
  return profile_refusal(p.app, p.db);
}

bool netio_admin() {
  const u8 *user = com->user_rec.get();
  if (user == nullptr) return false;
  const char *prof = reinterpret_cast<const char *>(user + kUsrProfile);
  if (blank(prof, 30)) return true;
  const u8 *rec = pi_get_dprof(prof, com->blanks);
  return rec != nullptr && class_allowed(rec, kAdminClass) != 0;
}

net_secrets netio_secrets_of(const log_path &p) {
  if (!is_ap(p.app, "0SA") || p.kind != kPathData) return net_secrets::none;
  if (std::memcmp(p.file, "USER    ", 8) == 0) return net_secrets::user;
  if (std::memcmp(p.file, "SYSDIR  ", 8) == 0) return net_secrets::sysdir;
  if (std::memcmp(p.file, "SYSDFLT ", 8) == 0) return net_secrets::sysdflt;
  return net_secrets::none;
}

void netio_hide_logon(char *ctl, u16 type) {
  constexpr size_t kLen = 256;
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto starts = [&](size_t at, const char *word) {
    const size_t n = std::strlen(word);
    return at + n <= kLen && strncasecmp(ctl + at, word, n) == 0;
  };
  // The statements as the controls' parser reads them: a keyword, "=",
  // the value up to the terminator (":" for ODBC, ";" for the Oracle
  // build, until a terminator statement names another).
  char term = type == kDrvOdbc ? ':' : ';';
  size_t at = 0;
  while (at < kLen) {
    while (at < kLen && space(ctl[at])) ++at;
    if (at == kLen) return;
    const bool pwd = starts(at, "login_pwd"), name = starts(at, "login_name"), new_term = starts(at, "terminator");
    const char *eq = static_cast<const char *>(std::memchr(ctl + at, '=', kLen - at));
    if (eq == nullptr) return;
    const size_t from = static_cast<size_t>(eq - ctl) + 1;
    const char *end = static_cast<const char *>(std::memchr(ctl + from, term, kLen - from));
    const size_t to = end != nullptr ? static_cast<size_t>(end - ctl) : kLen;
    if (pwd) std::memset(ctl + from, ' ', to - from);
    if (name)
      for (size_t i = from; i < to; ++i)
        if (ctl[i] == '/') {
          std::memset(ctl + i, ' ', to - i);
          break;
        }
    if (new_term) {
      size_t v = from;
      while (v < to && space(ctl[v])) ++v;
      if (v < to) term = ctl[v];
    }
    at = to + 1;
  }
}

void netio_hide_secrets(net_secrets kind, u8 *rec, u32 len) {
  auto type_at = [rec](u32 off) {
    u16 t = 0;
    std::memcpy(&t, rec + off, 2);
    return t;
  };
  switch (kind) {
    case net_secrets::none:
      return;
    case net_secrets::user:
      if (len >= kUsrPwdOff + kUsrPwdLen) std::memset(rec + kUsrPwdOff, ' ', kUsrPwdLen);
      return;
    case net_secrets::sysdir:
      if (len < kSysdirLen) return;
      net_strip_password(rec, kSysdirPathOff);
      netio_hide_logon(reinterpret_cast<char *>(rec + kSysdirCtlOff), type_at(kSysdirTypeOff));
      return;
    case net_secrets::sysdflt:
      if (len < kSysdfltLen) return;
      net_strip_password(rec, kSysdfltPathOff);
      netio_hide_logon(reinterpret_cast<char *>(rec + kSysdfltCtlOff), type_at(kSysdfltTypeOff));
      return;
  }
}

void netio_register() { netio_serve_point = netio_serve; }

}  // namespace velt

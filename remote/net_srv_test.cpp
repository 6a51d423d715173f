// The remote file server on the real road: veltlogin on loopback (port 0)
// over a root installed from the kit, with the users and records of
// velt_netcli's server fixture; the clients are velt_netcli processes on
// roots of their own whose SYSDIR sends TST's files to the remote driver,
// and scripted clients that write the protocol's bytes themselves
// (remote/testing/net_wire.h). The service never runs as root: a root test
// runs it as nobody on a root that account owns.
#include "remote/net_srv.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/testing/test_paths.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/ut_pass.h"
#include "remote/testing/net_wire.h"
#include "tests/road_kit.h"

namespace {
namespace net_srv_test {

using net_wire::bytes;
using net_wire::cat;
using net_wire::kBig;
using net_wire::kLittle;
using road_kit::quote;
using road_kit::read;

constexpr u16 kRecLen = 116;

std::string netcli() { return velt_test_bin("remote/velt_netcli"); }

// A scripted client of the file server: the login, the greeting and the
// settings in the peer's order, then whatever the case writes and reads.
class scripted {
 public:
  scripted(int port, const std::string &user, const std::string &pwd, const net_wire::peer &p = kLittle) : p_(p) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u16>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return;
    put(net_wire::peer::login(user, pwd));
    accepted_ = get(2) == bytes{2, 1} && get(2) == bytes{velt::kNetOfferReadAhead, 4};
    if (accepted_) put(p.settings(0, 0xFFFFFFFF, 0));
  }
  ~scripted() { ::close(fd_); }
  scripted(const scripted &) = delete;
  scripted &operator=(const scripted &) = delete;

  bool accepted() const { return accepted_; }
  const net_wire::peer &peer() const { return p_; }
  void put(const bytes &b) { (void)!::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
  // n bytes, or fewer when the server hung up or said nothing for 20 s.
  bytes get(size_t n) {
    bytes out(n);
    size_t done = 0;
    while (done < n) {
      pollfd pf{fd_, POLLIN, 0};
      if (::poll(&pf, 1, 20000) <= 0) break;
      const ssize_t r = ::recv(fd_, out.data() + done, n - done, 0);
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    out.resize(done);
    return out;
  }
  // Whether the server hangs up within 20 s (saying nothing more).
  bool hung_up() {
    pollfd pf{fd_, POLLIN, 0};
    if (::poll(&pf, 1, 20000) <= 0) return false;
    u8 b = 0;
    return ::recv(fd_, &b, 1, 0) == 0;
  }
  void close() {
    ::close(fd_);
    fd_ = -1;
  }

  // ---- Requests ----
  // The images of a file of TST in db: PCFA's key of an alpha 6 and a
  // packed 5 (keys 0: no key, sequential).
  bytes images(const char *db, const char *app, const char *file, u8 kind = 1, u8 access = 0x0F, u8 keys = 1,
               u16 rec_len = kRecLen) const {
    // A structure file is made as it stands, not from a dictionary.
    const u32 opts = kFoNoDict | kFoSysdirOpt | (kind == kPathStruct ? kFoStructFile : 0);
    bytes f = p_.fdb(app, file, kind, keys, rec_len, opts, 0, 0);
    std::memcpy(f.data() + 17, db, 3);
    f[46] = access;
    if (keys == 0) f[45] = kOrgSequential;
    if (keys == 0) return f;
    return cat(
        {f, net_wire::peer::kdb(0, '+', 0, 0, 2), p_.sdb(1, 0, 6, kStAlpha, ' '), p_.sdb(2, 6, 5, kStPacked, ' ')});
  }
  // The images of a file the catalogue describes, opened with access.
  bytes images(void (*init)(FDB *, KDB *, SDB *), u8 access) const {
    velt::cat_file cf(init);
    const FDB &d = *cf.fdb();
    bytes f = p_.fdb("0SA", "", 1, d.key_cnt, d.rec_len, kFoNoDict | kFoSysdirOpt, d.struct_date[0], d.struct_date[1]);
    std::memcpy(f.data() + 4, d.path.app, 3);
    std::memcpy(f.data() + 7, d.path.ver, 2);
    std::memcpy(f.data() + 9, d.path.file, 8);
    std::memcpy(f.data() + 17, d.path.db, 3);
    f[25] = d.path.kind;
    f[42] = d.var_len;
    f[44] = kClassDisk;
    f[45] = d.key_cnt != 0 ? kOrgKeyed : kOrgSequential;
    f[46] = access;
    for (u8 k = 0; k < d.key_cnt; ++k) {
      const KDB &kd = d.kdb.get()[k];
      f = cat({f, net_wire::peer::kdb(kd.key_num, kd.dir, kd.key_len, kd.flags, kd.seg_cnt)});
      for (u8 g = 0; g < kd.seg_cnt; ++g) {
        const SDB &sd = kd.sdb.get()[g];
        f = cat({f, p_.sdb(sd.fld_num, sd.offset, sd.length, sd.type, sd.order)});
      }
    }
    return f;
  }
  // An open: the handle, or empty with *status.
  bytes open(const bytes &images, u32 *status = nullptr, u8 no = 4) {
    put(cat({net_wire::peer::request(no), images}));
    bytes h = get(4);
    if (h == bytes{0, 0, 0, 0}) {
      const bytes st = get(4);
      if (status != nullptr) *status = st.size() == 4 ? word(st) : 0;
      return {};
    }
    rid_len_ = static_cast<u16>(p_.order == velt::net_endian::little ? get(2)[0] : get(2)[1]);
    return h;
  }
  u32 create(const bytes &images) {
    put(cat({net_wire::peer::request(17), images}));
    return word(get(4));
  }
  u32 word(const bytes &b) const {
    if (b.size() != 4) return 0xFFFFFFFF;
    return p_.order == velt::net_endian::little ? u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24
                                                : u32(b[3]) | u32(b[2]) << 8 | u32(b[1]) << 16 | u32(b[0]) << 24;
  }
  // A netstat's status and result.
  std::pair<u32, u8> netstat() {
    const bytes s = get(20);
    if (s.size() != 20) return {0xFFFFFFFF, 0xFF};
    return {word(bytes(s.begin(), s.begin() + 4)), s[16]};
  }
  bytes netarb(const bytes &h, u32 len, u16 mod = 0, u32 key = 0, u32 rec_len = 0) const {
    return p_.netarb(h, key, len, 0, rec_len, mod);
  }
  u16 rid_len() const { return rid_len_; }
  // Every record of an open file in key order (start and read next).
  std::vector<bytes> records(const bytes &h, u16 rec_len) {
    std::vector<bytes> out;
    put(cat({net_wire::peer::request(2), netarb(h, 0, kAoFirst)}));
    if (get(1) != bytes{1}) return out;
    for (;;) {
      put(cat({net_wire::peer::request(5), netarb(h, rec_len)}));
      if (netstat().second != 1) return out;
      out.push_back(get(rec_len));
      get(rid_len_);
    }
  }

 private:
  net_wire::peer p_;
  int fd_ = -1;
  bool accepted_ = false;
  u16 rid_len_ = 0;
};

// A record of PCFA's layout with the key "K" and 5 digits, the number
// packed, the rest from the seed.
bytes record(const char *code, u8 seed) {
  bytes r(kRecLen);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<u8>(seed + i);
  std::memcpy(r.data(), code, 6);
  const u8 packed[5] = {0, 0, 0, 0, 0x1C};
  std::memcpy(r.data() + 6, packed, 5);
  return r;
}

class NetSrv : public ::testing::Test {
 protected:
  road_kit::root server_root, client_root;
  std::vector<std::string> as_service;  // the words that run a command as the service's account
  pid_t service = -1;
  std::string port;

  std::vector<std::string> service_env;  // the service's settings beyond the root's

  void SetUp() override {
    if (::geteuid() == 0) {
      if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "root without setpriv";
      as_service = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    ASSERT_TRUE(server_root.ok()) << server_root.log();
    ASSERT_TRUE(client_root.ok()) << client_root.log();
    const passwd *account = ::getpwuid(::geteuid() == 0 ? 65534 : ::geteuid());
    ASSERT_NE(account, nullptr);
    const road_kit::run_out fix =
        road_kit::run({netcli(), "server", outside(), account->pw_name}, server_root.env(), server_root.dir());
    ASSERT_EQ(fix.code, 0) << fix.out << fix.err;
    ASSERT_EQ(fix.out, "server fixture\n") << fix.err;
    if (!as_service.empty()) {
      ASSERT_EQ(std::system(("chown -R 65534:65534 " + quote(server_root.dir())).c_str()), 0);
    }
    std::vector<std::string> argv = as_service;
    argv.push_back(road_kit::veltlogin());
    argv.push_back("--listen=127.0.0.1:0");
    service = road_kit::start(argv, server_env(), server_root.dir(), server_root.dir() + "/svc.out", svc_log());
    const std::string mark = "listening on 127.0.0.1:";
    for (int i = 0; i < 600 && read(svc_log()).find(mark) == std::string::npos; ++i) usleep(50000);
    const std::string log = read(svc_log());
    const size_t at = log.find(mark);
    ASSERT_NE(at, std::string::npos) << log;
    port = log.substr(at + mark.size(), log.find_first_not_of("0123456789", at + mark.size()) - at - mark.size());
  }
  void TearDown() override {
    if (service > 0) {
      ::kill(service, SIGTERM);
      ::waitpid(service, nullptr, 0);
    }
  }
  std::vector<std::string> server_env() const {
    std::vector<std::string> env = server_root.env();
    env.insert(env.end(), service_env.begin(), service_env.end());
    return env;
  }
  std::string outside() const { return server_root.dir() + "/elsewhere"; }
  std::string svc_log() const { return server_root.dir() + "/svc.txt"; }
  std::string data_file(const char *db, const char *file) const {
    return server_root.data() + "/" + db + "/TST/Data/" + file;
  }
  int port_no() const { return std::stoi(port); }
  // veltutil -v= of a data file of D1, run as the service's account: 1
  // for a sound file.
  int verify(const char *file) const {
    std::vector<std::string> argv = as_service;
    argv.push_back(road_kit::veltutil());
    argv.push_back("-v=" + data_file("D1", file));
    const road_kit::run_out v = road_kit::run(argv, server_env(), server_root.dir());
    if (v.code != 1) std::fprintf(stderr, "%s", v.err.c_str());
    return v.code;
  }

  // A client engine process: its output and exit code.
  road_kit::run_out client(const std::string &user, const std::string &pwd, const std::vector<std::string> &steps) {
    std::vector<std::string> argv = {netcli(), "client", port, user, pwd, "D1"};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return road_kit::run(argv, client_root.env(), client_root.dir());
  }
  pid_t start_client(const std::string &out, const std::vector<std::string> &steps,
                     const std::vector<std::string> &more_env = {}) {
    std::vector<std::string> argv = {netcli(), "client", port, "alice", "apw", "D1"};
    argv.insert(argv.end(), steps.begin(), steps.end());
    std::vector<std::string> env = client_root.env();
    env.insert(env.end(), more_env.begin(), more_env.end());
    return road_kit::start(argv, env, client_root.dir(), out, out + ".err");
  }
  // The exit code of the last session the service started (-1 when it has
  // not ended in 30 s).
  int last_session_exit() const {
    for (int i = 0; i < 600; ++i) {
      const std::string log = read(svc_log());
      const size_t at = log.rfind("; session ");
      if (at != std::string::npos) {
        const std::string pid = log.substr(at + 10, log.find(' ', at + 10) - at - 10);
        const std::string mark = "session " + pid + " ended (exit ";
        if (const size_t e = log.find(mark); e != std::string::npos) return std::atoi(log.c_str() + e + mark.size());
      }
      usleep(50000);
    }
    return -1;
  }
  // Whether every session the service started has ended (within 30 s).
  bool sessions_ended() const {
    const std::string starts = "; session ";
    for (int i = 0; i < 600; ++i) {
      const std::string log = read(svc_log());
      bool all = true;
      for (size_t at = log.find(starts); all && at != std::string::npos; at = log.find(starts, at + 1)) {
        const size_t from = at + starts.size();
        const std::string pid = log.substr(from, log.find(' ', from) - from);
        all = log.find("session " + pid + " ended (") != std::string::npos;
      }
      if (all) return true;
      usleep(50000);
    }
    return false;
  }
  bool wait_for(const std::string &file, const std::string &text) const {
    for (int i = 0; i < 600; ++i) {
      if (read(file).find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
};

// 10,000 records written through the remote driver come back in key order
// byte for byte as a native file of the client gives them, each with the
// record id its write returned; then every other operation once.
TEST_F(NetSrv, AClientEngineWritesReadsAndWalksAFileThroughTheServer) {
  const road_kit::run_out r = client("alice", "apw", {"fill:PCFA:10000", "walk:PCFA"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "fill 10000 same\n"
            "start 1 0\n"
            "rdnxt 1 record\n"
            "read key 1 record\n"
            "read id 1 record\n"
            "rdnxt fast 1 a record\n"
            "rewrite 1 0\n"
            "read back 1 new\n"
            "del 1 0\n"
            "read gone 0 200450\n"
            "release 1\n"
            "attach 1\n"
            "attached read 1 record\n"
            "detach 1\n"
            "close 1\n")
      << r.err << read(svc_log());
  EXPECT_EQ(last_session_exit(), 1);
  // What the server wrote is a sound native file.
  EXPECT_EQ(verify("PCFA"), 1);
}

// A scan through the server takes records read ahead, many to an answer,
// and yet reads every record once in key order; a rewrite of the record
// ahead, through another stream of the file, drops the records read ahead,
// so the scan reads it as rewritten.
TEST_F(NetSrv, AScanReadAheadSeesEveryRecordOnceAndItsOwnRewritesAhead) {
  ASSERT_EQ(client("alice", "apw", {"fill:PCFC:3000"}).out, "fill 3000 same\n");
  const road_kit::run_out r = client("alice", "apw", {"scan:PCFC:3000:0", "scan:PCFC:3000:97"});
  EXPECT_EQ(r.out,
            "scan 3000 in order, 0 of 0 rewrites seen\n"
            "scan 3000 in order, 31 of 31 rewrites seen\n")
      << r.err << read(svc_log());
  EXPECT_EQ(verify("PCFC"), 1);
}

// Records read ahead are served only for VELT_NET_READ_AHEAD_MS after their
// answer: past it a read next asks the server again and sees another
// process's rewrite; within it the record comes as it was read, the weaker
// side of read ahead.
TEST_F(NetSrv, RecordsReadAheadLastOnlyTheirTime) {
  ASSERT_EQ(client("alice", "apw", {"fill:PCFD:200"}).out, "fill 200 same\n");
  struct row {
    const char *ms;
    int place;  // the reader reads through it; the record after it is rewritten
    const char *next;
  } rows[] = {{"1", 0, "new"}, {"600000", 2, "old"}, {"0", 4, "new"}};
  for (const row &w : rows) {
    const std::string at = std::to_string(w.place), after = std::to_string(w.place + 1);
    const std::string out = client_root.dir() + "/first" + at + ".out", go = client_root.dir() + "/go" + at;
    const pid_t reader = start_client(out, {"first:PCFD:200:" + at, "wait:" + go, "next:PCFD"},
                                      {std::string("VELT_NET_READ_AHEAD_MS=") + w.ms});
    ASSERT_GT(reader, 0);
    ASSERT_TRUE(wait_for(out, "first ")) << read(out) << read(out + ".err");
    EXPECT_EQ(client("alice", "apw", {"touch:PCFD:200:" + after}).out, "touch 1 0\n");
    ::usleep(20000);
    std::FILE *f = std::fopen(go.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    int st = 0;
    ASSERT_EQ(::waitpid(reader, &st, 0), reader);
    EXPECT_EQ(read(out), "first " + at + "\nnext " + after + " " + w.next + "\n")
        << "VELT_NET_READ_AHEAD_MS=" << w.ms << read(out + ".err");
  }
}

// A record one server holds for its client is refused to another server's
// client by the native byte lock; the first server's normal exit at its
// client's end releases it.
TEST_F(NetSrv, TwoClientsOnOneFileMeetTheNativeLocks) {
  ASSERT_EQ(client("alice", "apw", {"fill:PCFB:50"}).out, "fill 50 same\n");
  const std::string first = client_root.dir() + "/first.out", go = client_root.dir() + "/go";
  const pid_t holder = start_client(first, {"hold:PCFB:5", "wait:" + go});
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(wait_for(first, "hold 1 0\n")) << read(first) << read(first + ".err");
  EXPECT_EQ(client("alice", "apw", {"hold:PCFB:5"}).out, "hold 0 200530\n");
  EXPECT_EQ(client("alice", "apw", {"hold:PCFB:6"}).out, "hold 1 0\n");
  std::FILE *f = std::fopen(go.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  int st = 0;
  ASSERT_EQ(::waitpid(holder, &st, 0), holder);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // The holder's server has let its locks go.
  ASSERT_TRUE(sessions_ended()) << read(svc_log());
  EXPECT_EQ(client("alice", "apw", {"hold:PCFB:5"}).out, "hold 1 0\n") << read(svc_log());
}

// The request loop as a scripted client sees it: requests 3 and 16 are
// skipped, an unknown handle is answered 200480 and the next request is
// served, a create answers 200160 for a file that exists and 1 for a new
// one, and a rewrite that fails still sends the record id.
TEST_F(NetSrv, TheRequestLoopAnswersEachRequestInItsForm) {
  scripted c(port_no(), "alice", "apw");
  ASSERT_TRUE(c.accepted());
  c.put(net_wire::peer::request(3));
  c.put(net_wire::peer::request(16));
  const bytes unknown = {9, 9, 9, 9};
  c.put(cat({net_wire::peer::request(6), c.netarb(unknown, 0)}));
  EXPECT_EQ(c.netstat(), std::make_pair(u32{kFsNoStream}, u8{0}));
  c.put(cat({net_wire::peer::request(2), c.netarb(unknown, 0, kAoFirst)}));
  EXPECT_EQ(c.get(1), bytes{0});
  EXPECT_EQ(c.word(c.get(4)), kFsNoStream);
  c.put(cat({net_wire::peer::request(1), unknown}));
  EXPECT_EQ(c.get(4), (bytes{0, 0, 0, 0}));
  EXPECT_EQ(c.netstat(), std::make_pair(u32{kFsNoStream}, u8{0}));
  EXPECT_EQ(c.create(c.images("D1 ", "TST", "PCFC")), 1u);
  EXPECT_EQ(c.create(c.images("D1 ", "TST", "PCFC")), kFsExisted);
  const bytes h = c.open(c.images("D1 ", "TST", "PCFC"));
  ASSERT_EQ(h.size(), 4u);
  ASSERT_EQ(c.rid_len(), 4);
  // A rewrite with no current record fails, and sends the record id.
  c.put(cat({net_wire::peer::request(11), c.netarb(h, kRecLen), record("K00001", 1)}));
  EXPECT_EQ(c.netstat().second, 0);
  EXPECT_EQ(c.get(4).size(), 4u);
  // The loop goes on: a write, and its record id.
  c.put(cat({net_wire::peer::request(7), c.netarb(h, kRecLen), record("K00001", 1)}));
  EXPECT_EQ(c.netstat(), std::make_pair(u32{0}, u8{1}));
  EXPECT_EQ(c.get(4).size(), 4u);
  // A record longer than the server's buffer ends the connection.
  c.put(cat({net_wire::peer::request(7), c.netarb(h, 16385)}));
  EXPECT_TRUE(c.hung_up());
  EXPECT_EQ(last_session_exit(), 1);
}

// A big-endian client: the server converts its records by the field map of
// the file's structure file, which a little-endian client wrote there; a
// start on the structure file itself makes the first record read ordinal 1.
TEST_F(NetSrv, AClientOfTheOtherOrderGetsItsRecordsConverted) {
  const std::vector<bytes> structure = net_wire::struct_records("fields.struct");
  {
    scripted w(port_no(), "alice", "apw");
    ASSERT_TRUE(w.accepted());
    const bytes s = w.images("D1 ", "TST", "ORDERS", kPathStruct, 0x0F, 0, 1016);
    ASSERT_EQ(w.create(s), 1u);
    const bytes h = w.open(s);
    ASSERT_EQ(h.size(), 4u);
    for (const bytes &r : structure) {
      w.put(cat({net_wire::peer::request(7), w.netarb(h, 1016), r}));
      ASSERT_EQ(w.netstat().second, 1);
      w.get(w.rid_len());
    }
    const bytes d = w.images("D1 ", "TST", "ORDERS", kPathData, 0x0F, 0, 35);
    ASSERT_EQ(w.create(d), 1u);
  }
  // The big-endian client writes BIN4 = 0x01020304 in its order.
  bytes rec(35, ' ');
  const bytes bin4 = kBig.u32v(0x01020304);
  std::copy(bin4.begin(), bin4.end(), rec.begin() + 3);
  {
    scripted b(port_no(), "alice", "apw", kBig);
    ASSERT_TRUE(b.accepted());
    const bytes h = b.open(b.images("D1 ", "TST", "ORDERS", kPathData, 0x0F, 0, 35));
    ASSERT_EQ(h.size(), 4u) << read(server_root.sys_err_log());
    b.put(cat({net_wire::peer::request(7), b.netarb(h, 35), rec}));
    ASSERT_EQ(b.netstat().second, 1);
    b.get(b.rid_len());
    // Its own bytes come back to it.
    b.put(cat({net_wire::peer::request(2), b.netarb(h, 0, kAoFirst)}));
    ASSERT_EQ(b.get(1), bytes{1});
    b.put(cat({net_wire::peer::request(5), b.netarb(h, 35)}));
    ASSERT_EQ(b.netstat().second, 1);
    EXPECT_EQ(b.get(35), rec);
    b.get(b.rid_len());
    // The structure file, as map kind 3: its first record after a start is
    // the counts, converted (2 INITIAL and 11 ELEMENT records).
    const bytes s = b.open(b.images("D1 ", "TST", "ORDERS", kPathStruct, 0x01, 0, 1016));
    ASSERT_EQ(s.size(), 4u);
    b.put(cat({net_wire::peer::request(2), b.netarb(s, 0, kAoFirst)}));
    ASSERT_EQ(b.get(1), bytes{1});
    b.put(cat({net_wire::peer::request(5), b.netarb(s, 1016)}));
    ASSERT_EQ(b.netstat().second, 1);
    const bytes counts = b.get(1016);
    ASSERT_EQ(counts.size(), 1016u);
    EXPECT_EQ(bytes(counts.begin(), counts.begin() + 8), cat({kBig.u32v(2), kBig.u32v(11)}));
  }
  // The server stored the value in its own order.
  scripted l(port_no(), "alice", "apw");
  ASSERT_TRUE(l.accepted());
  const bytes h = l.open(l.images("D1 ", "TST", "ORDERS", kPathData, 0x0F, 0, 35));
  ASSERT_EQ(h.size(), 4u);
  l.put(cat({net_wire::peer::request(2), l.netarb(h, 0, kAoFirst)}));
  ASSERT_EQ(l.get(1), bytes{1});
  l.put(cat({net_wire::peer::request(5), l.netarb(h, 35)}));
  ASSERT_EQ(l.netstat().second, 1);
  const bytes got = l.get(35);
  ASSERT_EQ(got.size(), 35u);
  EXPECT_EQ(bytes(got.begin() + 3, got.begin() + 7), kLittle.u32v(0x01020304));
}

// Who may open what: each refusal is 200560 and a line in the system error
// log with the user, the logical path and the reason; the same files open
// for the user who may.
TEST_F(NetSrv, OnlyTheFilesTheUserMayReachOpen) {
  // A file whose name leads out of the root by a link.
  ASSERT_EQ(
      std::system(("umask 022 && mkdir -p " + quote(outside()) + " " + quote(server_root.data() + "/D1/TST/Data") +
                   " && ln -s " + quote(outside() + "/LINKED.dat") + " " + quote(data_file("D1", "LINKED") + ".dat"))
                      .c_str()),
      0);
  {
    scripted b(port_no(), "bob", "bpw");
    ASSERT_TRUE(b.accepted());
    ASSERT_EQ(b.create(b.images("D2 ", "TST", "PCFD")), 1u);
  }
  static const struct {
    const char *user, *pwd, *db, *app, *file;
    u8 kind, access;
    const char *reason;  // empty: the open succeeds
  } cases[] = {
      {"alice", "apw", "D1 ", "TST", "PC/A", 1, 0x0F, "characters the dictionary does not take"},
      {"alice", "apw", "D1 ", "TST", "..", 1, 0x0F, "characters the dictionary does not take"},
      {"alice", "apw", "D1 ", "TST", "PCFA", 4, 0x0F, "path kind 4 is not served"},
      {"alice", "apw", "D1 ", "TST", "OUTSIDE", 1, 0x0F, "lies outside the data root"},
      {"alice", "apw", "D1 ", "TST", "LINKED", 1, 0x0F, "is a link or leads outside the data root"},
      {"bob", "bpw", "   ", "0SA", "USER", 1, 0x0F, "0SA's files open read-only remotely"},
      {"alice", "apw", "D2 ", "TST", "PCFD", 1, 0x0F, "cannot be found for database D2"},
      {"carl", "cpw", "D1 ", "TST", "PCFA", 1, 0x0F, "profile PX cannot be found"},
      {"bob", "bpw", "D2 ", "TST", "PCFD", 1, 0x0F, ""},
      {"bob", "bpw", "   ", "0SA", "USER", 1, 0x01, ""},
      {"dora", "dpw", "   ", "0SA", "USER", 1, 0x01, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.db + c.app + " " + c.file);
    scripted s(port_no(), c.user, c.pwd);
    ASSERT_TRUE(s.accepted());
    u32 status = 0;
    const bytes h = s.open(std::strcmp(c.file, "USER") == 0 ? s.images(INIT_DUSR_FDB, c.access)
                                                            : s.images(c.db, c.app, c.file, c.kind, c.access),
                           &status);
    const std::string log = read(server_root.sys_err_log());
    if (*c.reason == 0) {
      EXPECT_EQ(h.size(), 4u) << status << log;
      continue;
    }
    EXPECT_TRUE(h.empty());
    EXPECT_EQ(status, kFsDenied);
    const std::string line = log.substr(log.rfind("VeltNet file server: "));
    EXPECT_NE(line.find(std::string("(") + c.user + ") may not open "), std::string::npos) << line;
    EXPECT_NE(line.find(std::string(c.app) + "/00/"), std::string::npos) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
  }
  // Nothing was made outside the root.
  EXPECT_EQ(road_kit::shell("ls " + quote(outside())), "");
}

// A refusal lasts in the security log of the server's data root, with the
// client's address, the user and the cause, after later sessions have
// emptied the system error log.
TEST_F(NetSrv, ARefusedOpenLastsInTheSecurityLog) {
  {
    scripted s(port_no(), "alice", "apw");
    ASSERT_TRUE(s.accepted());
    u32 status = 0;
    EXPECT_TRUE(s.open(s.images("D1 ", "TST", "OUTSIDE"), &status).empty());
    EXPECT_EQ(status, kFsDenied);
  }
  ASSERT_TRUE(sessions_ended());
  for (int i = 0; i < 2; ++i) {
    scripted s(port_no(), "bob", "bpw");
    ASSERT_TRUE(s.accepted());
    EXPECT_EQ(s.open(s.images(INIT_DUSR_FDB, 0x01)).size(), 4u);
    s.close();
    ASSERT_TRUE(sessions_ended());
  }
  EXPECT_EQ(read(server_root.sys_err_log()).find("may not open D1/TST/00/OUTSIDE"), std::string::npos);
  const std::string path = server_root.data() + "/security.log", sec = read(path);
  const size_t at = sec.find("remote file server refused: ");
  ASSERT_NE(at, std::string::npos) << sec;
  const std::string line = sec.substr(sec.rfind('\n', at) + 1, sec.find('\n', at) - sec.rfind('\n', at) - 1);
  EXPECT_NE(line.find(" peer=127.0.0.1:"), std::string::npos) << line;
  EXPECT_NE(line.find(" user=\"alice\" "), std::string::npos) << line;
  EXPECT_NE(line.find("may not open D1/TST/00/OUTSIDE"), std::string::npos) << line;
  EXPECT_NE(line.find("lies outside the data root"), std::string::npos) << line;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0117, 0u) << std::oct << st.st_mode;
}

// The passwords of system administration's files reach only an
// administrator (no profile, or class 1 in every database): a clerk's
// profile gets USER with every password field blank and SYSDFLT's data
// path and logon controls without their passwords, and the application's
// files as before.
TEST_F(NetSrv, OnlyAnAdministratorReadsThePasswords) {
  static const struct {
    const char *user, *pwd;
    bool whole;
  } cases[] = {{"bob", "bpw", true}, {"erin", "epw", true}, {"dora", "dpw", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.user);
    scripted s(port_no(), c.user, c.pwd);
    ASSERT_TRUE(s.accepted());
    const bytes users = s.open(s.images(INIT_DUSR_FDB, 0x01));
    ASSERT_EQ(users.size(), 4u) << read(server_root.sys_err_log());
    std::map<std::string, std::string> pwd;  // by login name
    for (const bytes &r : s.records(users, velt::kUsrRecLen)) {
      ASSERT_EQ(r.size(), velt::kUsrRecLen);
      const std::string rec(r.begin(), r.end());
      pwd[rec.substr(3, rec.find(' ', 3) - 3)] = rec.substr(velt::kUsrPwdOff, velt::kUsrPwdLen);
    }
    EXPECT_EQ(pwd.size(), 6u);
    for (const auto &[login, field] : pwd) {
      const std::string stored = login == "alice"  ? "apw"
                                 : login == "bob"  ? "bpw"
                                 : login == "carl" ? "cpw"
                                 : login == "dora" ? "dpw"
                                 : login == "erin" ? "epw"
                                                   : "";
      EXPECT_EQ(field, (c.whole ? stored : "") + std::string(velt::kUsrPwdLen - (c.whole ? stored.size() : 0), ' '))
          << login;
    }
    // A user is still found by the login name.
    bytes key(velt::kUsrRecLen, ' ');
    std::memcpy(key.data() + 3, "dora", 4);
    s.put(cat({net_wire::peer::request(12), s.netarb(users, velt::kUsrRecLen, kAoEqual, 1, velt::kUsrRecLen), key}));
    EXPECT_EQ(s.netstat().second, 1);
    const bytes found = s.get(velt::kUsrRecLen);
    ASSERT_EQ(found.size(), velt::kUsrRecLen);
    EXPECT_EQ(std::string(found.begin(), found.begin() + 3), "DOR");
    s.get(s.rid_len());
    // A key of the client's own over the password field finds no record
    // by a password, the right one included.
    bytes probe = s.images(INIT_DUSR_FDB, 0x01);
    probe[72 + 2] = velt::kUsrPwdLen;
    const bytes off = s.peer().u16v(velt::kUsrPwdOff), len = s.peer().u16v(velt::kUsrPwdLen);
    std::copy(off.begin(), off.end(), probe.begin() + 72 + 12 + 2);
    std::copy(len.begin(), len.end(), probe.begin() + 72 + 12 + 4);
    if (const bytes ph = s.open(probe); !ph.empty()) {
      bytes guess(velt::kUsrRecLen, ' ');
      std::memcpy(guess.data() + velt::kUsrPwdOff, "dpw", 3);
      s.put(cat({net_wire::peer::request(12), s.netarb(ph, velt::kUsrRecLen, kAoEqual, 0, velt::kUsrRecLen), guess}));
      EXPECT_EQ(s.netstat().second, 0);
    }
    const bytes groups = s.open(s.images(INIT_DSYSDFLT_FDB, 0x01));
    ASSERT_EQ(groups.size(), 4u);
    const std::vector<bytes> g = s.records(groups, kSysdfltLen);
    ASSERT_EQ(g.size(), 1u);
    const std::string path(g[0].begin() + kSysdfltPathOff, g[0].begin() + kSysdfltPathOff + 256);
    const std::string ctl(g[0].begin() + kSysdfltCtlOff, g[0].begin() + kSysdfltCtlOff + 256);
    EXPECT_EQ(path.substr(0, path.find_last_not_of(' ') + 1), c.whole ? "ann:sdpw@dbhost:7001" : "ann@dbhost:7001");
    EXPECT_EQ(ctl.substr(0, ctl.find_last_not_of(' ') + 1), c.whole
                                                                ? "dsn=s: login_pwd=ctlpw: login_name=scott/tiger:"
                                                                : "dsn=s: login_pwd=     : login_name=scott      :");
  }
  // The clerk's application files are served as before.
  EXPECT_EQ(client("dora", "dpw", {"fill:PCFA:20", "walk:PCFA"}).out.substr(0, 13), "fill 20 same\n");
}

// The logon statements of FMS controls as the driver's parser reads them:
// the value of login_pwd and what follows the '/' of login_name are
// blanked, in either build's terminator and any letter case.
TEST(NetSrvSecrets, TheLogonOfFmsControlsIsBlanked) {
  static const struct {
    u16 type;
    const char *in, *out;
  } cases[] = {
      {kDrvOdbc, "dsn=a: login_pwd=pw: table_name=t:", "dsn=a: login_pwd=  : table_name=t:"},
      {kDrvOdbc, "LOGIN_PWD = pw : dsn=a:", "LOGIN_PWD =    : dsn=a:"},
      {kDrvOracle, "login_name=scott/tiger; table_name=t;", "login_name=scott      ; table_name=t;"},
      {kDrvOracle, "login_name=scott; login_pwd=$pwd(ALI);", "login_name=scott; login_pwd=         ;"},
      {kDrvOdbc, "terminator=;: login_pwd=a:b; dsn=x;", "terminator=;: login_pwd=   ; dsn=x;"},
      {kDrvOdbc, "dsn=a: login_pwd=secret", "dsn=a: login_pwd=      "},
      {kDrvOdbc, "table_name=$lcase($file)_t: dsn=sales:", "table_name=$lcase($file)_t: dsn=sales:"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    char ctl[256];
    std::memset(ctl, ' ', sizeof ctl);
    std::memcpy(ctl, c.in, std::strlen(c.in));
    velt::netio_hide_logon(ctl, c.type);
    const std::string got(ctl, sizeof ctl), want(c.out);
    EXPECT_EQ(got.substr(0, got.find_last_not_of(' ') + 1), want.substr(0, want.find_last_not_of(' ') + 1));
  }
}

// A client that goes after the opening exchange, or inside a write, ends
// its server with exit status 1; the file stays sound.
TEST_F(NetSrv, AClientThatGoesEndsItsServer) {
  {
    scripted c(port_no(), "alice", "apw");
    ASSERT_TRUE(c.accepted());
  }
  EXPECT_EQ(last_session_exit(), 1) << read(svc_log());
  {
    scripted c(port_no(), "alice", "apw");
    ASSERT_TRUE(c.accepted());
    ASSERT_EQ(c.create(c.images("D1 ", "TST", "PCFA")), 1u);
    const bytes h = c.open(c.images("D1 ", "TST", "PCFA"));
    ASSERT_EQ(h.size(), 4u);
    c.put(cat({net_wire::peer::request(7), c.netarb(h, kRecLen), record("K00001", 1)}));
    ASSERT_EQ(c.netstat().second, 1);
    c.get(4);
    const bytes half = record("K00002", 2);
    c.put(cat({net_wire::peer::request(7), c.netarb(h, kRecLen), bytes(half.begin(), half.begin() + 50)}));
  }
  EXPECT_EQ(last_session_exit(), 1) << read(svc_log());
  EXPECT_EQ(verify("PCFA"), 1);
}

// The service with short waits on the client: 2 s inside a message, 4 s
// between requests.
class NetSrvWaits : public NetSrv {
 protected:
  void SetUp() override {
    service_env = {"VELT_NET_MSG_TIMEOUT=2", "VELT_NET_IDLE_TIMEOUT=4"};
    NetSrv::SetUp();
  }
  // Whether the last session ended within the seconds given.
  bool session_gone_within(int seconds) const {
    for (int i = 0; i < seconds * 20; ++i) {
      const std::string log = read(svc_log());
      const size_t at = log.rfind("; session ");
      if (at != std::string::npos) {
        const std::string pid = log.substr(at + 10, log.find(' ', at + 10) - at - 10);
        if (log.find("session " + pid + " ended (exit 1") != std::string::npos) return ::kill(std::stoi(pid), 0) != 0;
      }
      usleep(50000);
    }
    return false;
  }
};

// An authenticated client that promises 200 keys and sends none, or says
// nothing at all, loses its server after the wait: the session ends
// with a line in the system error log; one that keeps within the waits
// is served.
TEST_F(NetSrvWaits, AStalledClientLosesItsServer) {
  {
    scripted c(port_no(), "alice", "apw");
    ASSERT_TRUE(c.accepted());
    bytes open = c.images("D1 ", "TST", "PCFA");
    open.resize(72);
    open[32] = 200;
    c.put(cat({net_wire::peer::request(4), open}));
    EXPECT_TRUE(session_gone_within(2 + 3)) << read(svc_log());
    EXPECT_TRUE(c.hung_up());
    EXPECT_NE(read(server_root.sys_err_log())
                  .find("ALI (alice) left a message unfinished for 2 s (VELT_NET_MSG_TIMEOUT); the session ends"),
              std::string::npos)
        << read(server_root.sys_err_log());
  }
  {
    scripted c(port_no(), "alice", "apw");
    ASSERT_TRUE(c.accepted());
    EXPECT_TRUE(session_gone_within(4 + 3)) << read(svc_log());
    EXPECT_NE(read(server_root.sys_err_log())
                  .find("ALI (alice) sent no request for 4 s (VELT_NET_IDLE_TIMEOUT); the session ends"),
              std::string::npos)
        << read(server_root.sys_err_log());
  }
  // Requests a second apart, each within the waits, keep the session.
  scripted c(port_no(), "alice", "apw");
  ASSERT_TRUE(c.accepted());
  for (int i = 0; i < 3; ++i) {
    sleep(1);
    EXPECT_EQ(c.create(c.images("D1 ", "TST", "PCFE")), i == 0 ? 1u : kFsExisted);
  }
}

// A wrong password: the open fails with the refused login's own status,
// and the system error log keeps its line.
TEST_F(NetSrv, ARefusedLoginHasItsOwnStatus) {
  const road_kit::run_out r = client("alice", "wrong", {"walk:PCFA"});
  EXPECT_EQ(r.out, "open PCFA " + std::to_string(kFsLoginRefused) + "\n") << r.err;
  EXPECT_NE(read(client_root.sys_err_log()).find("VeltNet connection to 127.0.0.1 failed(4)"), std::string::npos)
      << read(client_root.sys_err_log());
}

// The flat utilities of the server's root refuse a file its system
// directory keeps in a database, and say why.
TEST_F(NetSrv, TheFlatUtilitiesServeNativeFilesOnly) {
  static const struct {
    const char *option, *file, *says;
  } cases[] = {
      {"-e=", "KEPT",
       "is not a native file: the system directory keeps D1/TST/KEPT in a database (driver type 6); the flat "
       "utilities serve native files only"},
      {"-i=", "KEPT", "the flat utilities serve native files only"},
      {"-e=", "PCFA", "Can not open file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.option) + c.file);
    std::vector<std::string> argv = as_service;
    argv.push_back(road_kit::veltutil());
    argv.push_back(c.option + data_file("D1", c.file));
    const road_kit::run_out r = road_kit::run(argv, server_env(), server_root.dir());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// The server refuses to serve without the user the login service checked:
// no greeting on its connection, the exit code and one line why.
TEST_F(NetSrv, TheServerNeedsTheCheckedUser) {
  static const struct {
    const char *user;  // -login_user=, or none
    int code;
    const char *says;
  } cases[] = {
      {nullptr, 25, "-fms_server serves only the user the login service checked"},
      {"nosuch", 17, "User System ID (nosuch) not found in USER File"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.user != nullptr ? c.user : "no user");
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::vector<std::string> words = as_service;
    words.push_back(road_kit::veltutil());
    words.push_back("-fms_server");
    words.push_back("-f=3");
    if (c.user != nullptr) words.push_back(std::string("-login_user=") + c.user);
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "VELT", 4) != 0) env.emplace_back(*e);
    for (const std::string &e : server_env()) env.push_back(e);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string err = server_root.dir() + "/fms.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 3);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(sv[1]);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.code);
    u8 got = 0;
    EXPECT_EQ(::recv(sv[0], &got, 1, 0), 0) << "the server said something";
    ::close(sv[0]);
    const std::string said = read(err);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

}  // namespace net_srv_test
}  // namespace

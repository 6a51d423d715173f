// The remote file driver through the real file manager, against a scripted
// server on a loopback socket (remote/testing/net_peer.h).
#include "remote/net_fms.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/com.h"
#include "core/ss_path.h"
#include "core/testing/test_files.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/fms_int.h"
#include "fms/testing/fm_testing.h"
#include "fms/testing/ut_pass_testing.h"
#include "remote/testing/net_peer.h"
#include "remote/testing/net_wire.h"

namespace {
namespace net_fms_test {

using fm_testing::buf;
using fm_testing::write_rec;
using net_peer::session;
using net_peer::step;
using net_wire::bytes;
using net_wire::cat;
using net_wire::kLittle;

constexpr u16 kRecLen = 20;
constexpr u32 kOpenOpts = kFoNoDict | kFoSysdirOpt;  // what the logical file carries
const bytes kPeerA = {0xA1, 0xA2, 0xA3, 0xA4};
const bytes kPeerB = {0xB1, 0xB2, 0xB3, 0xB4};
const bytes kPeerC = {0xC1, 0xC2, 0xC3, 0xC4};
const bytes kZero4 = {0, 0, 0, 0};
const bytes kRid = {0x52, 0x49, 0x44, 0x31};  // record ids of 4 bytes

std::string g_syserr;
void catch_syserr(const char *text, u32) { g_syserr += std::string(text) + "\n"; }

// The FDB, KDB and SDB images of a file F of DB1/APP (20-byte records, one
// 4-byte alpha key at 0), as the client sends them.
bool is_zero(const bytes &b) { return b == bytes{0, 0, 0, 0}; }

bytes images(const char *file, u32 options, const char *db = "DB1", u8 keys = 1) {
  bytes f = kLittle.fdb("APP", file, 1, keys, kRecLen, options, 0, 0);
  std::memcpy(f.data() + 17, db, 3);
  std::memcpy(f.data() + 23, "00", 2);
  if (keys == 0) f[45] = kOrgSequential;
  if (keys == 0) return f;
  return cat({f, kLittle.kdb(0, '+', 4, 0, 1), kLittle.sdb(1, 0, 4, kStAlpha, '+')});
}

// The opening exchange of a session and its replies.
step login(const std::string &user = "tester", const std::string &pw = "", bytes reply = {0, 1},
           bytes greeting = {0, 4}) {
  return {kLittle.login(user, pw), cat({reply, greeting})};
}
step settings() { return {kLittle.settings(0, 0xFFFFFFFF, 0), {}}; }
// An attach-open and a full open of a file, answered with peers.
step attach_open(const char *file, const bytes &peer, u16 rid_len = 4, u32 opts = kOpenOpts, const char *db = "DB1",
                 u8 keys = 1) {
  return {cat({kLittle.request(4), images(file, opts | kFoNoActivate, db, keys)}),
          cat({peer, is_zero(peer) ? kLittle.u32v(kFsBusy) : kLittle.u16v(rid_len)})};
}
step full_open(const char *file, const bytes &peer, u16 rid_len = 4, u32 opts = kOpenOpts, const char *db = "DB1",
               u8 keys = 1) {
  return {cat({kLittle.request(4), images(file, opts, db, keys)}),
          cat({peer, is_zero(peer) ? kLittle.u32v(kFsBusy) : kLittle.u16v(rid_len)})};
}
// The same for a file of variable-length records.
step var_len(step s) {
  s.expect[8 + 42] = 1;
  return s;
}
bytes ok_stat(u32 rec_len = 0, u32 len_read = 0, u32 rid_len = 4) {
  return kLittle.netstat(0, rid_len, rec_len, len_read, 1);
}
bytes record(const char *text, size_t n = kRecLen) {
  bytes r(n, ' ');
  std::memcpy(r.data(), text, std::min(n, std::strlen(text)));
  return r;
}

std::string hex(const bytes &b) {
  std::string out;
  char t[4];
  for (u8 c : b) {
    std::snprintf(t, sizeof t, "%02x ", c);
    out += t;
  }
  return out;
}
// Equal bytes, or where they first differ and what follows there.
std::string differ(const bytes &got, const bytes &want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  if (i == got.size() && i == want.size()) return "";
  auto from = [i](const bytes &b) {
    return bytes(b.begin() + static_cast<long>(std::min(i, b.size())),
                 b.begin() + static_cast<long>(std::min(i + 24, b.size())));
  };
  return "at " + std::to_string(i) + " of " + std::to_string(got.size()) + "/" + std::to_string(want.size()) +
         ": got " + hex(from(got)) + "| want " + hex(from(want));
}
#define EXPECT_BYTES(got, want) EXPECT_EQ(differ(got, want), "")

class NetFms : public ::testing::Test {
 protected:
  void SetUp() override {
    fm_testing::bind_disk();
    ASSERT_TRUE(velt::fm_book_init());
    fm_dsysdir_arb = create(INIT_DSYSDIR_FDB);
    fm_dsysdflt_arb = create(INIT_DSYSDFLT_FDB);
    fm_dap_arb = create(INIT_DAP_FDB);
    ASSERT_NO_FATAL_FAILURE(start_driver());
  }
  // Database DB1 and the remote driver bound, the system error log caught.
  void start_driver() {
    fm_ddb_arb = create(INIT_DDB_FDB);
    u8 *db = buf(kDatabaseLen);
    SET_BLANK(db, kDatabaseLen);
    ut_cpy_fill(db, "DB1", 3);
    write_rec(fm_ddb_arb, db, kDatabaseLen);  // kept from an earlier test, or new
    const fms_fn *table = nullptr;
    ASSERT_TRUE(velt::net_fm_init(&table));
    fms_bind(kDrvRemote, table);
    saved_syserr_ = velt::la_sys_err_point;
    velt::la_sys_err_point = catch_syserr;
    g_syserr.clear();
  }
  void TearDown() override {
    velt::net_reset();
    fms_bind(kDrvRemote, nullptr);
    velt::la_sys_err_point = saved_syserr_;
    unsetenv("VELT_REMOTE_DB");
  }

  template <class... Params, class... Args>
  static arb *create(void (*init)(FDB *, KDB *, SDB *, Params...), Args... args) {
    velt::cat_file f(init, args...);
    EXPECT_NE(fm_testing::make(&f), nullptr) << f.status();
    return f.release();
  }

  // A SYSDIR record that sends DB1/APP/file to the remote driver; its data
  // path field names the server.
  void add_remote(const char *file, const std::string &dpath, const char *ctl = "") {
    u8 *r = buf(kSysdirLen);
    SET_BLANK(r, kSysdirLen);
    ut_cpy_fill(r, "DB1", 3);
    ut_cpy_fill(r + 3, "APP", 3);
    ut_cpy_fill(r + 8, file, 8);
    std::memset(r + 16, 0, 4);
    const u16 type = kDrvRemote;
    std::memcpy(r + 20, &type, 2);
    ut_cpy_fill(r + 52, dpath.c_str(), 256);
    ut_cpy_fill(r + 308, ctl, 256);
    std::memset(r + 568, 0, 8);
    ASSERT_TRUE(write_rec(fm_dsysdir_arb, r, kSysdirLen));
  }
  static std::string at(int port, const char *user = "tester") {
    return std::string(user) + "@127.0.0.1:" + std::to_string(port);
  }

  // The descriptor of DB1/APP/file (one 4-byte key; keys 0: unkeyed).
  static FDB *describe(const char *file, u8 keys = 1, u8 var = 0) {
    auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
    auto *kdb = static_cast<KDB *>(velt::fm_zalloc(sizeof(KDB)));
    auto *sdb = static_cast<SDB *>(velt::fm_zalloc(sizeof(SDB)));
    init_sdb_func(sdb, 1, 0, 4, kStAlpha, kKeyOrder);
    INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
    INIT_FDB(fdb, kClassDisk, kRecLen, var, keys != 0 ? kdb : nullptr, keys);
    INIT_DB_PATH(fdb, "DB1", "APP", "00", file, kPathData);
    fdb->struct_date[0] = fdb->struct_date[1] = 0;
    return fdb;
  }
  static arb *open(FDB *fdb, u32 options = kFoNoDict | kFoSysdirOpt) {
    if (!FM_OPEN(fdb, com->base_scope, options, 0x0F, 0x0F)) return nullptr;
    arb *a = fdb->fi_arb.get();
    a->rec = buf(kRecLen);
    return a;
  }

  // The session ended by the client's side: it received what it expected.
  static void expect_played(net_peer::server &srv, size_t session_no = 0) {
    velt::net_reset();
    srv.wait_done(session_no);
    EXPECT_BYTES(srv.received(session_no), srv.expected(session_no));
  }

  void (*saved_syserr_)(const char *, u32) = nullptr;
};

// ---- The opening exchange ----

TEST_F(NetFms, OpeningExchangeAndOpenByteForByte) {
  net_peer::server srv({{login(), settings(), attach_open("F1", kPeerA), full_open("F1", kPeerB)}});
  add_remote("F1", at(srv.port()));
  FDB *fdb = describe("F1");
  arb *a = open(fdb);
  ASSERT_NE(a, nullptr) << fdb->status << g_syserr;
  expect_played(srv);
}

// A greeting of another version leaves the connection unused and the next
// open connects again; an acceptor that refuses fails the open with its
// own line in the system error log.
TEST_F(NetFms, ARefusedOrWrongGreetingFailsTheOpenAndTheNextOneTriesAgain) {
  net_peer::server srv({{login("tester", "", {0, 1}, {0, 3}), settings()},
                        {login("tester", "", {0, 0}, {0, 4})},
                        {login(), settings(), attach_open("F3", kPeerA), full_open("F3", kPeerB)}});
  add_remote("F3", at(srv.port()));
  FDB *fdb = describe("F3");
  EXPECT_EQ(open(fdb), nullptr);
  EXPECT_EQ(fdb->status, kFsUnexpected);
  EXPECT_EQ(open(fdb), nullptr);
  EXPECT_NE(g_syserr.find("VeltNet connection to 127.0.0.1 failed(4)"), std::string::npos) << g_syserr;
  EXPECT_NE(open(fdb), nullptr) << fdb->status << g_syserr;
  velt::net_reset();
  for (size_t i = 0; i < 3; ++i) {
    srv.wait_done(i);
    EXPECT_BYTES(srv.received(i), srv.expected(i));
  }
}

// A server that dies inside a read: the read fails with 200650, the
// stream's later requests fail at once without a byte sent, also once the
// next open has connected again.
TEST_F(NetFms, ABrokenConnectionFailsAtOnceAndTheNextOpenReconnects) {
  const bytes read_req = cat({kLittle.request(12), kLittle.netarb(kPeerA, 0, 4, 0, kRecLen, kAoById), kZero4});
  net_peer::server srv({{login(), settings(), attach_open("F4", kPeerA), full_open("F4", kPeerB), {read_req, {}, true}},
                        {login(), settings(), attach_open("F4", kPeerC), full_open("F4", kPeerB)}});
  add_remote("F4", at(srv.port()));
  FDB *fdb = describe("F4");
  arb *a = open(fdb);
  ASSERT_NE(a, nullptr) << fdb->status;
  a->options = kAoById;
  EXPECT_FALSE(fm_read(a));
  EXPECT_EQ(a->status, kFsUnexpected);
  srv.wait_done(0);
  a->options = kAoById;
  EXPECT_FALSE(fm_read(a));
  EXPECT_EQ(a->status, kFsUnexpected);
  EXPECT_BYTES(srv.received(0), srv.expected(0));
  FDB *again = describe("F4");
  EXPECT_NE(open(again), nullptr) << again->status << g_syserr;
  // The old stream's handle died with the first session.
  a->options = kAoById;
  EXPECT_FALSE(fm_read(a));
  EXPECT_EQ(a->status, kFsUnexpected);
  expect_played(srv, 1);
}

// An answer longer than the buffer it goes into fails with 200590 and ends
// the session; nothing is written past the buffer.
TEST_F(NetFms, AnAnswerLongerThanItsBufferIsRefused) {
  const bytes rd = cat({kLittle.request(12), kLittle.netarb(kPeerA, 0, 4, 0, kRecLen, kAoById), kZero4});
  static const struct {
    const char *name, *file;
    u32 rec_len, rid_len;
  } cases[] = {{"record longer than the buffer", "F5", kRecLen + 1, 4},
               {"record id above 16384", "F6", kRecLen, 16385}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    net_peer::server srv({{login(),
                           settings(),
                           attach_open(c.file, kPeerA),
                           full_open(c.file, kPeerB),
                           {rd, cat({kLittle.netstat(0, c.rid_len, c.rec_len, 0, 1), bytes(c.rec_len, 'x')})}}});
    add_remote(c.file, at(srv.port()));
    FDB *fdb = describe(c.file);
    arb *a = open(fdb);
    ASSERT_NE(a, nullptr) << fdb->status;
    a->options = kAoById;
    EXPECT_FALSE(fm_read(a));
    EXPECT_EQ(a->status, kFsRecSize);
    a->options = kAoById;
    EXPECT_FALSE(fm_read(a));
    EXPECT_EQ(a->status, kFsUnexpected);
    FM_CLOSE(a, 0);
    velt::net_reset();
  }
}

// Two paths of one host and port share a connection, a second port makes
// another; the second full open of a path sends nothing and still counts,
// and a file opened to be activated later sends nothing at open.
TEST_F(NetFms, ConnectionsByHostAndPortAndOpensByPath) {
  net_peer::server one({{login(), settings(), attach_open("G1", kPeerA), full_open("G1", kPeerB),
                         attach_open("G1", kPeerC), attach_open("G2", kPeerA), full_open("G2", kPeerC)}});
  net_peer::server two({{login(), settings(), attach_open("G3", kPeerA)}});
  add_remote("G1", at(one.port()));
  add_remote("G2", at(one.port()));
  add_remote("G3", at(two.port()));
  FDB *g1 = describe("G1");
  ASSERT_NE(open(g1), nullptr);
  arb *first = g1->fi_arb.get();
  const std::string path = velt::net_path_of(velt::fm_cur_strm(first)->lfb->pfb.get());
  FDB *g1b = describe("G1");
  ASSERT_NE(open(g1b), nullptr);
  EXPECT_EQ(velt::net_id_of(path.c_str()).log_opens, 2u);
  ASSERT_NE(open(describe("G2")), nullptr);
  ASSERT_NE(open(describe("G3"), kFoNoDict | kFoSysdirOpt | kFoNoActivate), nullptr);
  velt::net_reset();
  one.wait_done(0);
  two.wait_done(0);
  EXPECT_EQ(one.accepted(), 1u);
  EXPECT_EQ(two.accepted(), 1u);
  EXPECT_BYTES(one.received(0), one.expected(0));
  bytes g3 = two.expected(0);
  // The logical file's own option 0x400 travels in the attach-open.
  EXPECT_BYTES(two.received(0), g3);
}

TEST_F(NetFms, DataPathFields) {
  static const struct {
    const char *text;
    const char *user, *host;
    u32 port;
  } cases[] = {
      {"ann:secret@db.example:7001", "ann", "db.example", 7001},
      {"db.example:7002", "", "db.example", 7002},
      {"bob@db.example", "bob", "", 0},
      {":7003", "", "", 0},
      {"db.example:", "", "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const velt::net_id_view v = velt::net_data_path(c.text);
    EXPECT_EQ(v.user, c.user);
    EXPECT_EQ(v.host, c.host);
    EXPECT_EQ(v.port, c.port);
  }
  // A password in the field is not kept, and the log says so without it.
  g_syserr.clear();
  velt::net_data_path("ann:secret@db.example:7001");
  EXPECT_EQ(g_syserr, "A data path field names a password; it was ignored\n");
}

// A SYSDIR record whose FMS Controls begin with '*' names no server: the
// open cannot connect and fails with the connect's line in the log.
TEST_F(NetFms, ControlsWithAStarContributeNothing) {
  net_peer::server srv({{login(), settings(), attach_open("G4", kPeerA), full_open("G4", kPeerB)}});
  add_remote("G4", at(srv.port()), "*SKIP");
  FDB *fdb = describe("G4");
  EXPECT_EQ(open(fdb), nullptr);
  EXPECT_EQ(fdb->status, kFsUnexpected);
  EXPECT_NE(g_syserr.find("VeltNet connection to  failed"), std::string::npos) << g_syserr;
  EXPECT_EQ(srv.accepted(), 0u);
}

// ---- The login identity ----

// With VELT_DATA_SERVER, VELT_UID names the login; a data path field's password is never used; a name too long
// for its field is refused before anything is sent.
TEST_F(NetFms, TheLoginIdentity) {
  static const struct {
    const char *name;
    bool server;      // VELT_DATA_SERVER set
    const char *uid;  // VELT_UID, or null
    const char *user_field;
    const char *user, *password;  // sent; null: nothing sent
  } cases[] = {
      {"VELT_UID with a password", true, "ann:pw one", "", "ann", "pw one"},
      {"VELT_UID without a password", true, "ann", "", "ann", ""},
      {"no VELT_UID", true, nullptr, "", "", ""},
      {"a field's password is ignored", false, nullptr, "ann:secret", "ann", ""},
      {"a user name too long", true, "u23456789012345678901", "", nullptr, nullptr},
      {"a field's user name too long", false, nullptr, "f23456789012345678901", nullptr, nullptr},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "I" + std::to_string(++n);
    session script;
    if (c.user != nullptr)
      script = {login(c.user, c.password), settings(), attach_open(file.c_str(), kPeerA),
                full_open(file.c_str(), kPeerB)};
    net_peer::server srv({script});
    const std::string where = "127.0.0.1:" + std::to_string(srv.port());
    if (c.server) setenv("VELT_DATA_SERVER", where.c_str(), 1);
    add_remote(file.c_str(), c.server ? where : std::string(c.user_field) + "@" + where);
    if (c.uid != nullptr) setenv("VELT_UID", c.uid, 1);
    g_syserr.clear();
    FDB *fdb = describe(file.c_str());
    EXPECT_EQ(open(fdb) != nullptr, c.user != nullptr) << fdb->status << g_syserr;
    unsetenv("VELT_DATA_SERVER");
    unsetenv("VELT_UID");
    velt::net_reset();
    EXPECT_EQ(g_syserr.find("secret"), std::string::npos) << g_syserr;
    if (std::strchr(c.user_field, ':') != nullptr) {
      EXPECT_NE(g_syserr.find("names a password; it was ignored"), std::string::npos);
    }
    if (c.user == nullptr) {
      EXPECT_EQ(fdb->status, kFsUnexpected);
      EXPECT_NE(g_syserr.find("longer than the login allows"), std::string::npos) << g_syserr;
      EXPECT_EQ(srv.accepted(), 0u);
      continue;
    }
    srv.wait_done(0);
    EXPECT_BYTES(srv.received(0), srv.expected(0));
  }
}

// The run's user and the password the store keeps for it, all 30
// characters of it, scrambled in the USER file.
class NetStoredPassword : public NetFms {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ut_pass_testing::user_root(&dir_));
    fm_dsysdflt_arb = create(INIT_DSYSDFLT_FDB);
    ASSERT_NO_FATAL_FAILURE(start_driver());
  }
  void TearDown() override {
    NetFms::TearDown();
    com->user_rec = nullptr;
    unsetenv("VELT_PASS_KEY_FILE");
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
};

TEST_F(NetStoredPassword, TheRunsUserLogsInWithItsWholeStoredPassword) {
  const std::string pw = "abcdefghij klmnopqrst uvwxyz12";  // 30 characters
  ASSERT_EQ(ut_set_pwd(pw.data(), static_cast<u32>(pw.size()), "plain pw", 8, "PLN"), 1);
  u8 *user = buf(velt::kUsrRecLen);
  SET_BLANK(user, velt::kUsrRecLen);
  std::memcpy(user, "PLN", 3);
  ut_cpy_fill(user + 3, "pat", 80);
  com->user_rec = user;
  net_peer::server srv({{login("pat", pw), settings(), attach_open("P1", kPeerA), full_open("P1", kPeerB)}});
  add_remote("P1", "127.0.0.1:" + std::to_string(srv.port()));
  FDB *fdb = describe("P1");
  EXPECT_NE(open(fdb), nullptr) << fdb->status << g_syserr;
  expect_played(srv);
}

// The driver's log is the owner's alone, never written through a link, and
// holds no password; the break text stops every operation on its paths.
TEST_F(NetFms, TheLogAndTheBreakText) {
  const std::string dir = velt_test::make_temp_dir("velt_netio");
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/link").c_str()), 0);
  static int breaks = 0;
  velt::net_break_point = [] { ++breaks; };
  static const struct {
    const char *name, *log, *file;
    bool written;  // the log
    bool stops;    // the path holds the break text
  } cases[] = {{"a new log", "/net.log", "L1", true, true}, {"a link", "/link", "L2", false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = dir + c.log;
    setenv("VELT_NETIO_LOG", log.c_str(), 1);
    setenv("VELT_NETIO_BREAK", "Data/L1", 1);
    const fms_fn *table = nullptr;
    ASSERT_TRUE(velt::net_fm_init(&table));
    breaks = 0;
    net_peer::server srv({{login(), settings(), attach_open(c.file, kPeerA), full_open(c.file, kPeerB)}});
    add_remote(c.file, "tester:secret@127.0.0.1:" + std::to_string(srv.port()));
    FDB *fdb = describe(c.file);
    EXPECT_NE(open(fdb), nullptr) << fdb->status;
    unsetenv("VELT_NETIO_LOG");
    unsetenv("VELT_NETIO_BREAK");
    ASSERT_TRUE(velt::net_fm_init(&table));
    velt::net_reset();
    EXPECT_EQ(breaks != 0, c.stops);
    struct stat st {};
    if (!c.written) {
      EXPECT_NE(lstat((dir + "/target").c_str(), &st), 0);
      continue;
    }
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("net_open( tester@127.0.0.1:"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("secret"), std::string::npos) << text.str();
  }
  velt::net_break_point = nullptr;
  std::system(("rm -rf " + dir).c_str());
}

// ---- Create, attach, close and the unsupported operations ----

// Create: status 1 and 200160 succeed, another fails; with the open asked
// for, the full open decides. VELT_REMOTE_DB goes into the opens only.
TEST_F(NetFms, CreateAndItsOpen) {
  setenv("VELT_REMOTE_DB", "RDB", 1);
  static const struct {
    const char *file;
    u32 status;
    bool open;
    bytes open_peer;  // zero: the full open is refused (200390)
    u8 result;
    u32 fail_status;
  } cases[] = {
      {"C1", 1, false, {}, 1, 0},
      {"C2", kFsExisted, false, {}, 1, 0},
      {"C3", kFsNoSpace, false, {}, 0, kFsNoSpace},
      {"C4", kFsNoSpace, true, kPeerB, 1, 0},
      {"C5", 1, true, kZero4, 0, kFsBusy},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const u32 opts = kFoNoDict | kFoSysdirOpt | (c.open ? kFoCreateOpen : 0);
    session script = {login(),
                      settings(),
                      attach_open(c.file, kPeerA, 4, opts, "RDB"),
                      {cat({kLittle.request(17), images(c.file, opts)}), kLittle.u32v(c.status)}};
    if (c.open) script.push_back(full_open(c.file, c.open_peer, 4, opts, "RDB"));
    // A file left closed gives back the access path its attach opened.
    if (!c.open || !c.result)
      script.push_back({cat({kLittle.request(6), kLittle.netarb(kPeerA, 0, 0, 0, 0, 0)}), ok_stat()});
    net_peer::server srv({script});
    add_remote(c.file, at(srv.port()));
    FDB *fdb = describe(c.file);
    EXPECT_EQ(FM_CREATE(fdb, com->base_scope, 0, opts, 0x0F, 0x0F), c.result);
    if (!c.result) {
      EXPECT_EQ(fdb->status, c.fail_status);
    }
    expect_played(srv);
  }
}

// An attached access path asks the server for a handle of its own; the
// owner's close leaves its attached streams nothing to send, and an
// attached stream's detach sends its own request once.
TEST_F(NetFms, AttachDetachAndTheOwnersClose) {
  const bytes closing = cat({kLittle.request(6), kLittle.netarb(kPeerA, 0, 0, 0, 0, 0)});
  net_peer::server srv({{login(),
                         settings(),
                         attach_open("D1", kPeerA),
                         full_open("D1", kPeerB),
                         {cat({kLittle.request(1), kPeerA}), kPeerC},
                         {cat({kLittle.request(9), kLittle.netarb(kPeerC, 0, 0, 0, 0, 0)}), ok_stat()},
                         {cat({kLittle.request(1), kPeerA}), kPeerB},
                         {closing, ok_stat()}}});
  add_remote("D1", at(srv.port()));
  FDB *fdb = describe("D1");
  arb *a = open(fdb);
  ASSERT_NE(a, nullptr) << fdb->status;
  auto *req = static_cast<fm_att_req *>(velt::fm_zalloc(sizeof(fm_att_req)));
  arb *b = FM_ATTACH(a, req, com->base_scope);
  ASSERT_NE(b, nullptr) << a->status;
  EXPECT_EQ(velt::fm_cur_strm(b)->state, kStrmOpen);
  b->options = 0;
  EXPECT_TRUE(fm_detach(b));
  arb *c = FM_ATTACH(a, req, com->base_scope);
  ASSERT_NE(c, nullptr) << a->status;
  EXPECT_TRUE(FM_CLOSE(a, 0));
  expect_played(srv);
}

TEST_F(NetFms, UnsupportedOperationsSayWhatAndFail) {
  net_peer::server srv({{login(),
                         settings(),
                         attach_open("U1", kPeerA),
                         full_open("U1", kPeerB),
                         attach_open("U1", kPeerC),
                         {cat({kLittle.request(6), kLittle.netarb(kPeerC, 0, 0, 0, 0, 0)}), ok_stat()}}});
  add_remote("U1", at(srv.port()));
  FDB *fdb = describe("U1");
  arb *a = open(fdb);
  ASSERT_NE(a, nullptr) << fdb->status;
  const fms_fn *fn = fms_driver(kDrvRemote);
  STRM *s = velt::fm_cur_strm(a);
  static const struct {
    const char *name, *text;
  } cases[] = {{"nam", "This operation not currently supported for VeltNet"},
               {"relocate", "RELOCATE not currently supported for VeltNet"},
               {"rename", "RENAME not currently supported for VeltNet"},
               {"scratch", "This operation not currently supported for VeltNet"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_syserr.clear();
    a->status = 0;
    u32 status = 0;
    if (std::strcmp(c.name, "nam") == 0) {
      len_str name{};
      EXPECT_FALSE(fm_nam(a, &name));
      status = a->status;
    } else if (std::strcmp(c.name, "relocate") == 0) {
      EXPECT_FALSE(fn->relocate(a, s));
      status = a->status;
    } else if (std::strcmp(c.name, "rename") == 0) {
      LFB *lfb = s->lfb.get();
      EXPECT_FALSE(fn->rename(lfb, lfb, nullptr));
      status = lfb->status;
    } else {
      FDB *sf = describe("U1");
      EXPECT_FALSE(FM_SCRATCH(sf, kFoNoDict | kFoSysdirOpt));
      status = sf->status;
    }
    EXPECT_EQ(status, kFsUnexpected);
    EXPECT_EQ(g_syserr, std::string(c.text) + "\n");
  }
}

// Option 0x100: the record goes into the block's own buffer, grown to its
// length first.
TEST_F(NetFms, ARecordIntoTheDriversOwnBufferGrowsIt) {
  const bytes rec = record("K009 into the driver");
  net_peer::server srv(
      {{login(),
        settings(),
        attach_open("B1", kPeerA),
        full_open("B1", kPeerB),
        {cat({kLittle.request(12), kLittle.netarb(kPeerA, 0, 4, 0, kRecLen, kAoById | kAoFast), kZero4}),
         cat({ok_stat(kRecLen), rec, kRid})}}});
  add_remote("B1", at(srv.port()));
  FDB *fdb = describe("B1");
  arb *a = open(fdb);
  ASSERT_NE(a, nullptr) << fdb->status;
  u8 *own = a->rec.get();
  a->options = kAoById | kAoFast;
  ASSERT_TRUE(fm_read(a)) << a->status;
  EXPECT_NE(a->rec.get(), own);
  EXPECT_BYTES(bytes(a->rec.get(), a->rec.get() + kRecLen), rec);
  velt::net_reset();
}

// A read of an unkeyed file names its record number; a variable-length
// record travels with its current length.
TEST_F(NetFms, RecordNumbersAndVariableLengths) {
  net_peer::server srv({{login(),
                         settings(),
                         attach_open("N1", kPeerA, 0, kOpenOpts, "DB1", 0),
                         full_open("N1", kPeerB, 0, kOpenOpts, "DB1", 0),
                         {cat({kLittle.request(12), kLittle.netarb(kPeerA, 0, 4, 0, kRecLen, 0), kLittle.u32v(7)}),
                          cat({ok_stat(kRecLen, 0, 0), record("seven")})}},
                        {login(),
                         settings(),
                         var_len(attach_open("N2", kPeerA)),
                         var_len(full_open("N2", kPeerB)),
                         {cat({kLittle.request(7), kLittle.netarb(kPeerA, 0, 9, 0, 0, 0), record("K010 nine", 9)}),
                          cat({ok_stat(), kRid})}}});
  add_remote("N1", at(srv.port()));
  FDB *fdb = describe("N1", 0);
  arb *a = open(fdb);
  ASSERT_NE(a, nullptr) << fdb->status;
  a->options = 0;
  a->rrn = 7;
  EXPECT_TRUE(fm_read(a)) << a->status;
  expect_played(srv);
  add_remote("N2", at(srv.port()));
  FDB *vfdb = describe("N2", 1, 1);
  arb *v = open(vfdb);
  ASSERT_NE(v, nullptr) << vfdb->status;
  ut_cpy_fill(v->rec.get(), "K010 nine", kRecLen);
  v->rec_len = 9;
  v->options = 0;
  EXPECT_TRUE(fm_write(v)) << v->status;
  expect_played(srv, 1);
}

// The file manager's release of every hold reaches each open stream.
TEST_F(NetFms, ReleaseAllSendsOneReleaseAStream) {
  net_peer::server srv({{login(),
                         settings(),
                         attach_open("R1", kPeerA),
                         full_open("R1", kPeerB),
                         attach_open("R2", kPeerC),
                         full_open("R2", kPeerB),
                         {cat({kLittle.request(8), kLittle.netarb(kPeerC, 0, 0, 0, 0, 0)}), ok_stat()},
                         {cat({kLittle.request(8), kLittle.netarb(kPeerA, 0, 0, 0, 0, 0)}), ok_stat()}}});
  add_remote("R1", at(srv.port()));
  add_remote("R2", at(srv.port()));
  ASSERT_NE(open(describe("R1")), nullptr);
  ASSERT_NE(open(describe("R2")), nullptr);
  fms_release_all();
  expect_played(srv);
}

// ---- Each slot: the request it sends and the access block after ----

struct slot_row {
  const char *name;
  u8 (*op)(arb *a);
  bytes expect;  // after the request header
  u8 request;
  bytes reply;
  u8 result;
  u32 status;       // when it fails
  const char *rec;  // the record buffer after, or null
  bytes rid;        // the record id after, or empty
};

u8 *g_key = nullptr;  // a key value of 4 bytes in the engine region

TEST_F(NetFms, EachSlotSendsItsRequestAndTakesItsAnswer) {
  g_key = buf(4);
  std::memcpy(g_key, "K002", 4);
  const bytes rec = record("K001 first record");
  const bytes rec2 = record("K003 another one");
  const bytes rid2 = {9, 8, 7, 6};
  auto arb_of = [](bytes peer, u32 key, u32 len, u32 off, u32 rl, u16 mod) {
    return kLittle.netarb(peer, key, len, off, rl, mod);
  };
  const slot_row rows[] = {
      {"start at the first record",
       [](arb *a) {
         a->options = kAoFirst;
         return fm_start(a);
       },
       arb_of(kPeerA, 0, 0, 0, kRecLen, kAoFirst),
       2,
       {1},
       1,
       0,
       nullptr,
       {}},
      {"start by record id",
       [](arb *a) {
         a->options = kAoById;
         std::memcpy(a->rec_id.str.get(), "RID1", 4);
         return fm_start(a);
       },
       cat({arb_of(kPeerA, 0, 4, 0, kRecLen, kAoById), kRid}),
       2,
       {1},
       1,
       0,
       nullptr,
       {}},
      {"start by a key inside the record image",
       [](arb *a) {
         a->options = 0;
         ut_cpy_fill(a->rec.get(), "K005 image", kRecLen);
         a->rec_len = kRecLen;
         a->key = len_str{4, 0, reinterpret_cast<char *>(a->rec.get() + 5)};
         return fm_start(a);
       },
       cat({arb_of(kPeerA, 0, kRecLen, 5, kRecLen, 0), record("K005 image")}),
       2,
       {1},
       1,
       0,
       nullptr,
       {}},
      {"start by key value, refused",
       [](arb *a) {
         a->options = kAoKeyArea;
         a->key = len_str{4, 0, reinterpret_cast<char *>(g_key)};
         return fm_start(a);
       },
       cat({arb_of(kPeerA, 0, 4, 0, kRecLen, kAoKeyArea), record("K002", 4)}),
       2,
       cat({{0}, kLittle.u32v(kFsNotFound)}),
       0,
       kFsNotFound,
       nullptr,
       {}},
      {"read by record id",
       [](arb *a) {
         a->options = kAoById;
         std::memcpy(a->rec_id.str.get(), "RID1", 4);
         return fm_read(a);
       },
       cat({arb_of(kPeerA, 0, 4, 0, kRecLen, kAoById), kRid}), 12, cat({ok_stat(kRecLen), rec, rid2}), 1, 0,
       "K001 first record", rid2},
      {"read by a key in the record image",
       [](arb *a) {
         a->options = 0;
         ut_cpy_fill(a->rec.get(), "K003", kRecLen);
         a->rec_len = kRecLen;
         return fm_read(a);
       },
       cat({arb_of(kPeerA, 0, kRecLen, 0, kRecLen, 0), record("K003")}), 12, cat({ok_stat(kRecLen), rec2, kRid}), 1, 0,
       "K003 another one", kRid},
      {"read next, end of file",
       [](arb *a) {
         a->options = 0;
         a->rec_len = 0;
         return fm_rdnxt(a);
       },
       arb_of(kPeerA, 0, kRecLen, 0, 0, 0),
       5,
       kLittle.netstat(kFsEof, 0, 0, 0, 0),
       0,
       kFsEof,
       nullptr,
       {}},
      {"write",
       [](arb *a) {
         ut_cpy_fill(a->rec.get(), "K004 new", kRecLen);
         a->options = 0;
         return fm_write(a);
       },
       cat({arb_of(kPeerA, 0, kRecLen, 0, 0, 0), record("K004 new")}), 7, cat({ok_stat(), rid2}), 1, 0, nullptr, rid2},
      {"write refused: no record id follows",
       [](arb *a) {
         ut_cpy_fill(a->rec.get(), "K004 again", kRecLen);
         a->options = 0;
         return fm_write(a);
       },
       cat({arb_of(kPeerA, 0, kRecLen, 0, 0, 0), record("K004 again")}),
       7,
       kLittle.netstat(kFsDupKey, 0, 0, 0, 0),
       0,
       kFsDupKey,
       nullptr,
       {}},
      {"rewrite refused: its record id is read all the same",
       [](arb *a) {
         ut_cpy_fill(a->rec.get(), "K004 changed", kRecLen);
         a->options = 0;
         return fm_rewrite(a);
       },
       cat({arb_of(kPeerA, 0, kRecLen, 0, 0, 0), record("K004 changed")}), 11,
       cat({kLittle.netstat(kFsNoHold, 0, 0, 0, 0), kRid}), 0, kFsNoHold, nullptr, kRid},
      {"delete",
       [](arb *a) {
         a->options = 0;
         return fm_del(a);
       },
       arb_of(kPeerA, 0, kRecLen, 0, 0, 0),
       10,
       ok_stat(),
       1,
       0,
       nullptr,
       {}},
      {"release",
       [](arb *a) {
         a->options = 0;
         return fm_release(a);
       },
       arb_of(kPeerA, 0, 0, 0, 0, 0),
       8,
       ok_stat(),
       1,
       0,
       nullptr,
       {}},
  };
  session script = {login(), settings(), attach_open("F2", kPeerA), full_open("F2", kPeerB)};
  for (const slot_row &r : rows) script.push_back({cat({kLittle.request(r.request), r.expect}), r.reply});
  net_peer::server srv({script});
  add_remote("F2", at(srv.port()));
  FDB *fdb = describe("F2");
  arb *a = open(fdb);
  ASSERT_NE(a, nullptr) << fdb->status << g_syserr;
  size_t off = srv.expected(0).size() - 0;
  for (const slot_row &r : rows) off -= r.expect.size() + 8;
  for (const slot_row &r : rows) {
    SCOPED_TRACE(r.name);
    a->status = 0;
    EXPECT_EQ(r.op(a), r.result);
    if (!r.result) {
      EXPECT_EQ(a->status, r.status);
    }
    if (r.rec != nullptr) {
      const bytes want = record(r.rec);
      EXPECT_BYTES(bytes(a->rec.get(), a->rec.get() + kRecLen), want);
    }
    if (!r.rid.empty()) {
      ASSERT_EQ(a->rec_id.len, r.rid.size());
      EXPECT_BYTES(bytes(a->rec_id.str.get(), a->rec_id.str.get() + r.rid.size()), r.rid);
    }
  }
  velt::net_reset();
  srv.wait_done(0);
  const bytes got = srv.received(0);
  for (const slot_row &r : rows) {
    SCOPED_TRACE(r.name);
    const bytes want = cat({kLittle.request(r.request), r.expect});
    const size_t end = std::min(got.size(), off + want.size());
    EXPECT_BYTES(
        bytes(got.begin() + static_cast<long>(std::min(off, got.size())), got.begin() + static_cast<long>(end)), want);
    off += want.size();
  }
  EXPECT_EQ(got.size(), off);
}

}  // namespace net_fms_test
}  // namespace

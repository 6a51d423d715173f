// velt_netcli: an engine process of the remote file server's tests, on the
// data root VELTPATH names. It starts the file manager as the program's
// start-up does, with the remote file driver, and runs one of:
//
//   velt_netcli server OUTSIDE ACCOUNT
//     writes the server root's fixture through its own file manager: the
//     users alice (ALI, password "apw", profile P1), bob (BOB, "bpw", no
//     profile), carl (CAR, "cpw", profile PX, which has no record), dora
//     (DOR, "dpw", profile PC: a clerk's, every class but 1 in every
//     database), erin (ERI, "epw", profile PA: every class in every
//     database) and the login ACCOUNT (ACC, no password); P1's PROFILE
//     record for database D1 alone; the DATABASE records D1 and D2; DBXAP {D1, TST} and {D2, TST};
//     SYSDIR records sending TST's files PCFA, PCFB, PCFC, PCFD, LINKED and ORDERS
//     of D1 and D2 to the native driver, and OUTSIDE of D1 to the
//     directory OUTSIDE, and KEPT of D1 to the ODBC driver; the FMS group SECRETS (ODBC) whose data path and
//     controls hold passwords.
//   velt_netcli client PORT USER PASSWORD DB STEP...
//     makes its own root the client's (USER holding the login's password;
//     SYSDIR records sending TST's PCFA to PCFD of DB to the remote driver
//     at USER@127.0.0.1:PORT) and runs the steps in order, one line each:
//       fill:FILE:N   writes N records of PCFA's layout to the remote FILE
//                     (created when missing) and to a native file of the
//                     client's own, in a scrambled key order, then reads
//                     both back in key order: "fill N same" when both give
//                     the records written, byte for byte, each with the
//                     record id its write returned; else where they differ
//       walk:FILE     on a filled file: start, read by key, by record id,
//                     read next with the fast option, rewrite, del,
//                     release, attach and detach through a second stream,
//                     close; a line of answers and statuses per step
//       hold:FILE:I   reads record I held: "hold R S"
//       scan:FILE:N:K on a file filled with N records: reads it through in
//                     key order and, at every K-th record, rewrites the
//                     next one in key order through a second stream:
//                     "scan R in order, S of W rewrites seen" (R records
//                     read, W rewritten ahead, S of them read as rewritten)
//       first:FILE:N:P on a file filled with N records: start, read next
//                     through the record at place P in key order: "first
//                     P"; the stream stays for next
//       next:FILE     a read next on first's stream: "next P new|old" (P
//                     the record's place in key order; new: as touch
//                     rewrote it)
//       touch:FILE:N:P rewrites the record at place P in key order of a
//                     file filled with N records: "touch R S"
//       wait:PATH     waits until the file PATH exists
//
// The records are net_pcfa.h's. Ends 0, or 2 when it cannot start.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "dict/testing/dd_pcf_files.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "fms/ut_pass.h"
#include "remote/net_fms.h"
#include "remote/testing/net_pcfa.h"
#include "runtime/pi_rd.h"

namespace {

using fm_testing::buf;
using fm_testing::write_rec;
using net_pcfa::kKeyLen;
using net_pcfa::kLen;
using net_pcfa::open_file;
using net_pcfa::put;
using net_pcfa::put_sysdir;
using net_pcfa::put_user;
using net_pcfa::record;

int server_fixture(const std::string &outside, const std::string &account) {
  {
    velt::cat_file users(INIT_DUSR_FDB);
    if (!users.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F) && fm_testing::make(&users) == nullptr) return 3;
    put_user(users.file(), "ALI", "alice", "apw", "P1");
    put_user(users.file(), "BOB", "bob", "bpw", "");
    put_user(users.file(), "CAR", "carl", "cpw", "PX");
    put_user(users.file(), "DOR", "dora", "dpw", "PC");
    put_user(users.file(), "ERI", "erin", "epw", "PA");
    put_user(users.file(), "ACC", account.c_str(), "", "");
    users.close();
  }
  for (const char *p : {"P1", "PC", "PA"}) {
    u8 *prof = buf(velt::kProfLen);
    SET_BLANK(prof, velt::kProfLen);
    ut_cpy_fill(prof, p, 30);
    std::memcpy(prof + 30, std::strcmp(p, "P1") == 0 ? "D1 " : "   ", 3);
    std::memset(prof + velt::kProfClasses, 0xFF, 16);
    // Class 1 is bit 1 of the map's first byte.
    if (std::strcmp(p, "PC") == 0) prof[velt::kProfClasses] = 0xFD;
    put(INIT_DPROF_FDB, prof, velt::kProfLen);
  }
  for (const char *db : {"D1 ", "D2 "}) {
    u8 *d = buf(kDatabaseLen);
    SET_BLANK(d, kDatabaseLen);
    std::memcpy(d, db, 3);
    std::memcpy(d + velt::kDatabaseVerOff, "00", 2);
    put(INIT_DDB_FDB, d, kDatabaseLen);
    u8 *x = buf(velt::kDbxapLen);
    SET_BLANK(x, velt::kDbxapLen);
    std::memcpy(x, db, 3);
    std::memcpy(x + 3, "TST", 3);
    put(INIT_DDBXAP_FDB, x, velt::kDbxapLen);
    for (const char *f : {"PCFA", "PCFB", "PCFC", "PCFD", "LINKED", "ORDERS"}) put_sysdir(db, f, kDrvNative, "");
  }
  put_sysdir("D1 ", "OUTSIDE", kDrvNative, outside);
  put_sysdir("D1 ", "KEPT", kDrvOdbc, "");
  u8 *group = buf(kSysdfltLen);
  SET_BLANK(group, kSysdfltLen);
  ut_cpy_fill(group, "SECRETS", 30);
  const u16 odbc = kDrvOdbc;
  std::memcpy(group + 30, &odbc, 2);
  ut_cpy_fill(group + kSysdfltPathOff, "ann:sdpw@dbhost:7001", 256);
  ut_cpy_fill(group + kSysdfltCtlOff, "dsn=s: login_pwd=ctlpw: login_name=scott/tiger:", 256);
  put(INIT_DSYSDFLT_FDB, group, kSysdfltLen);
  std::printf("server fixture\n");
  return 0;
}

// ---- The client ----

u8 *g_rec = nullptr;
std::string g_db;

std::string hex(const u8 *p, size_t n) {
  std::string out;
  char t[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, "%02x", p[i]);
    out += t;
  }
  return out;
}
u32 rid_of(const arb *a) {
  u32 v = 0;
  if (a->rec_id.str.get() != nullptr && a->rec_id.len == 4) std::memcpy(&v, a->rec_id.str.get(), 4);
  return v;
}

// Positions on the record of i by its key and reads it.
u8 read_key(arb *a, u32 i, u16 extra = 0) {
  const std::vector<u8> r = record(i);
  std::memcpy(g_rec, r.data(), kLen);
  a->rec = g_rec;
  a->rec_len = kLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = static_cast<u16>(kAoEqual | extra);
  return fm_read(a);
}

// Reads the whole file in key order: its records and record ids.
bool read_all(arb *a, std::vector<std::vector<u8>> *recs, std::vector<u32> *rids) {
  a->rec = g_rec;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return std::printf("start %u\n", a->status), false;
  for (;;) {
    a->rec = g_rec;
    a->rec_len = kLen;
    a->options = 0;
    if (!fm_rdnxt(a)) return a->status == kFsEof ? true : (std::printf("rdnxt %u\n", a->status), false);
    recs->emplace_back(g_rec, g_rec + kLen);
    rids->push_back(rid_of(a));
  }
}

void fill(const std::string &file, u32 n) {
  arb *remote = open_file(g_db.c_str(), file.c_str(), true);
  arb *native = open_file(g_db.c_str(), "NATIVE", true);
  if (remote == nullptr || native == nullptr) return;
  std::map<std::string, std::pair<u32, u32>> rid_by_key;  // key -> {remote, native}
  std::map<std::string, std::vector<u8>> by_key;
  for (u32 i = 0; i < n; ++i) {
    const std::vector<u8> r = record(i);
    std::memcpy(g_rec, r.data(), kLen);
    if (!write_rec(remote, g_rec, kLen)) return (void)std::printf("write %u remote %u\n", i, remote->status);
    const u32 rr = rid_of(remote);
    std::memcpy(g_rec, r.data(), kLen);
    if (!write_rec(native, g_rec, kLen)) return (void)std::printf("write %u native %u\n", i, native->status);
    const std::string key(reinterpret_cast<const char *>(r.data()), kKeyLen);
    rid_by_key[key] = {rr, rid_of(native)};
    by_key[key] = r;
  }
  std::vector<std::vector<u8>> rr, nr;
  std::vector<u32> ri, ni;
  if (!read_all(remote, &rr, &ri) || !read_all(native, &nr, &ni)) return;
  if (rr.size() != n || nr.size() != n) return (void)std::printf("fill counts %zu %zu\n", rr.size(), nr.size());
  auto it = by_key.begin();
  for (u32 k = 0; k < n; ++k, ++it) {
    const auto &[rid_r, rid_n] = rid_by_key[it->first];
    if (rr[k] != it->second || nr[k] != it->second || ri[k] != rid_r || ni[k] != rid_n || rid_r != rid_n)
      return (void)std::printf("fill differs at %u: %s rid %u/%u native rid %u/%u\n", k,
                               hex(rr[k].data(), kLen).c_str(), ri[k], rid_r, ni[k], rid_n);
  }
  std::printf("fill %u same\n", n);
}

// The record of i read into the buffer is the one written.
const char *is(u32 i) {
  const std::vector<u8> r = record(i);
  return std::memcmp(g_rec, r.data(), kLen) == 0 ? "record" : "other";
}

void walk(const std::string &file) {
  arb *a = open_file(g_db.c_str(), file.c_str(), false);
  if (a == nullptr) return;
  // Start at record 10's key, then read next.
  std::memcpy(g_rec, record(10).data(), kLen);
  a->rec = g_rec;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = 0;
  u8 r = fm_start(a);
  std::printf("start %d %u\n", r, r ? 0 : a->status);
  a->rec = g_rec;
  a->rec_len = kLen;
  a->options = 0;
  r = fm_rdnxt(a);
  std::printf("rdnxt %d %s\n", r, r ? is(10) : "");
  r = read_key(a, 20);
  const u32 rid20 = rid_of(a);
  std::printf("read key %d %s\n", r, r ? is(20) : "");
  r = read_key(a, 30);
  std::memset(g_rec, 0, kLen);
  // By record id: record 20 again.
  u8 *rid_buf = buf(4);
  std::memcpy(rid_buf, &rid20, 4);
  a->rec = g_rec;
  a->rec_id.len = 4;
  a->rec_id.str = reinterpret_cast<char *>(rid_buf);
  a->options = kAoById;
  r = fm_read(a);
  std::printf("read id %d %s\n", r, r ? is(20) : "");
  // Read next with the fast option: the record after 20 in key order.
  a->rec = g_rec;
  a->rec_len = kLen;
  a->options = kAoFast;
  r = fm_rdnxt(a);
  const u8 *got = a->rec.get();
  std::printf("rdnxt fast %d %s\n", r, r && got != nullptr && got[0] == 'K' ? "a record" : "none");
  // Rewrite record 20 with a new text, read it back.
  r = read_key(a, 20, kAoHold);
  std::memcpy(g_rec + dd_testing::pcfa::kText, "REWRITTEN", 9);
  a->rec = g_rec;
  a->rec_len = kLen;
  a->options = 0;
  r = fm_rewrite(a);
  std::printf("rewrite %d %u\n", r, r ? 0 : a->status);
  r = read_key(a, 20);
  std::printf("read back %d %s\n", r,
              r && std::memcmp(g_rec + dd_testing::pcfa::kText, "REWRITTEN", 9) == 0 ? "new" : "old");
  // Delete record 40, then find it gone.
  r = read_key(a, 40, kAoHold);
  a->options = 0;
  r = fm_del(a);
  std::printf("del %d %u\n", r, r ? 0 : a->status);
  r = read_key(a, 40);
  std::printf("read gone %d %u\n", r, a->status);
  r = read_key(a, 50, kAoHold);
  r = fm_release(a);
  std::printf("release %d\n", r);
  // A second stream: attach, read, detach.
  arb *b = FM_ATTACH(a, fm_fad, com->base_scope);
  std::printf("attach %s\n", b != nullptr ? "1" : "0");
  if (b != nullptr) {
    r = read_key(b, 60);
    std::printf("attached read %d %s\n", r, r ? is(60) : "");
    r = fm_detach(b);
    std::printf("detach %d\n", r);
  }
  a->options = 0;
  r = fm__close(a);
  std::printf("close %d\n", r);
}

// The record numbers of a file filled with n records, in key order.
std::vector<u32> in_key_order(u32 n) {
  std::map<std::string, u32> by_key;
  for (u32 i = 0; i < n; ++i) {
    const std::vector<u8> r = record(i);
    by_key[std::string(reinterpret_cast<const char *>(r.data()), kKeyLen)] = i;
  }
  std::vector<u32> out;
  for (const auto &[key, i] : by_key) out.push_back(i);
  return out;
}

// Which record of n the buffer holds (n when none).
u32 which(const u8 *rec, const std::vector<u32> &order) {
  for (u32 i : order) {
    const std::vector<u8> r = record(i);
    if (std::memcmp(rec, r.data(), kKeyLen) == 0) return i;
  }
  return static_cast<u32>(order.size());
}

bool rewritten(const u8 *rec) { return std::memcmp(rec + dd_testing::pcfa::kText, "REWRITTEN", 9) == 0; }

// Holds record i through a and rewrites it with the new text.
u8 rewrite_new(arb *a, u32 i) {
  if (!read_key(a, i, kAoHold)) return 0;
  std::memcpy(g_rec + dd_testing::pcfa::kText, "REWRITTEN", 9);
  a->rec = g_rec;
  a->rec_len = kLen;
  a->options = 0;
  return fm_rewrite(a);
}

u8 next_rec(arb *a, u8 *into) {
  a->rec = into;
  a->rec_len = kLen;
  a->options = 0;
  return fm_rdnxt(a);
}

void scan(const std::string &file, u32 n, u32 every) {
  arb *a = open_file(g_db.c_str(), file.c_str(), false);
  if (a == nullptr) return;
  arb *b = FM_ATTACH(a, fm_fad, com->base_scope);
  if (b == nullptr) return (void)std::printf("attach failed\n");
  const std::vector<u32> order = in_key_order(n);
  u8 *rec = buf(kLen);
  a->rec = rec;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return (void)std::printf("start %u\n", a->status);
  u32 got = 0, ahead = 0, seen = 0;
  bool expect_new = false;
  for (;; ++got) {
    if (!next_rec(a, rec)) {
      if (a->status != kFsEof) return (void)std::printf("rdnxt %u after %u\n", a->status, got);
      break;
    }
    if (got >= n || which(rec, order) != order[got]) return (void)std::printf("scan out of order at %u\n", got);
    if (expect_new && rewritten(rec)) ++seen;
    expect_new = false;
    if (every != 0 && got % every == 0 && got + 1 < n) {
      if (!rewrite_new(b, order[got + 1])) return (void)std::printf("rewrite %u\n", b->status);
      ++ahead;
      expect_new = true;
    }
  }
  std::printf("scan %u in order, %u of %u rewrites seen\n", got, seen, ahead);
  fm_detach(b);
  a->options = 0;
  fm__close(a);
}

arb *g_first = nullptr;
std::vector<u32> g_first_order;

// The place in key order of the record the buffer holds.
size_t place_of(const u8 *rec, const std::vector<u32> &order) {
  size_t p = 0;
  for (const u32 i = which(rec, order); p < order.size() && order[p] != i;) ++p;
  return p;
}

void first(const std::string &file, u32 n, u32 place) {
  g_first = open_file(g_db.c_str(), file.c_str(), false);
  if (g_first == nullptr) return;
  g_first_order = in_key_order(n);
  g_first->rec = g_rec;
  g_first->key_num = 0;
  g_first->key_end = nullptr;
  g_first->options = kAoFirst;
  if (!fm_start(g_first)) return (void)std::printf("first %u\n", g_first->status);
  for (u32 k = 0; k <= place; ++k)
    if (!next_rec(g_first, g_rec)) return (void)std::printf("first %u\n", g_first->status);
  std::printf("first %zu\n", place_of(g_rec, g_first_order));
}

void next(const std::string &) {
  if (g_first == nullptr) return (void)std::printf("next without first\n");
  if (!next_rec(g_first, g_rec)) return (void)std::printf("next %u\n", g_first->status);
  std::printf("next %zu %s\n", place_of(g_rec, g_first_order), rewritten(g_rec) ? "new" : "old");
}

void touch(const std::string &file, u32 n, u32 place) {
  arb *a = open_file(g_db.c_str(), file.c_str(), false);
  if (a == nullptr) return;
  const u8 r = rewrite_new(a, in_key_order(n).at(place));
  std::printf("touch %d %u\n", r, r ? 0 : a->status);
  a->options = 0;
  fm__close(a);
}

void hold(const std::string &file, u32 i) {
  arb *a = open_file(g_db.c_str(), file.c_str(), false);
  if (a == nullptr) return;
  a->lock_wait = 0;
  const u8 r = read_key(a, i, kAoHold);
  std::printf("hold %d %u\n", r, r ? 0 : a->status);
}

int client(int argc, char **argv) {
  if (argc < 7) return 2;
  const std::string port = argv[2], user = argv[3], pwd = argv[4];
  g_db = argv[5];
  g_db.resize(3, ' ');
  g_rec = buf(kLen);
  if (!net_pcfa::make_client(port, user, pwd, g_db)) return 3;
  std::fflush(stdout);
  for (int k = 6; k < argc; ++k) {
    const std::string step = argv[k];
    std::vector<std::string> w;
    for (size_t at = 0;;) {
      const size_t c = step.find(':', at);
      w.push_back(step.substr(at, c == std::string::npos ? std::string::npos : c - at));
      if (c == std::string::npos) break;
      at = c + 1;
    }
    if (w[0] == "fill" && w.size() == 3) {
      fill(w[1], static_cast<u32>(std::stoul(w[2])));
    } else if (w[0] == "walk" && w.size() == 2) {
      walk(w[1]);
    } else if (w[0] == "hold" && w.size() == 3) {
      hold(w[1], static_cast<u32>(std::stoul(w[2])));
    } else if (w[0] == "scan" && w.size() == 4) {
      scan(w[1], static_cast<u32>(std::stoul(w[2])), static_cast<u32>(std::stoul(w[3])));
    } else if (w[0] == "first" && w.size() == 4) {
      first(w[1], static_cast<u32>(std::stoul(w[2])), static_cast<u32>(std::stoul(w[3])));
    } else if (w[0] == "next" && w.size() == 2) {
      next(w[1]);
    } else if (w[0] == "touch" && w.size() == 4) {
      touch(w[1], static_cast<u32>(std::stoul(w[2])), static_cast<u32>(std::stoul(w[3])));
    } else if (w[0] == "wait" && w.size() >= 2) {
      const std::string path = step.substr(5);
      struct stat st {};
      while (::stat(path.c_str(), &st) != 0) ::usleep(20000);
    } else {
      std::printf("bad step %s\n", step.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || (std::strcmp(argv[1], "server") != 0 && std::strcmp(argv[1], "client") != 0)) {
    std::fprintf(stderr, "usage: velt_netcli server OUTSIDE ACCOUNT | client PORT USER PASSWORD DB STEP...\n");
    return 2;
  }
  return velt::run_on_engine_thread([&] {
    if (!net_pcfa::start_engine()) return 2;
    const int r = std::strcmp(argv[1], "server") == 0
                      ? server_fixture(argc > 3 ? argv[2] : "/tmp", argc > 3 ? argv[3] : "nobody")
                      : client(argc, argv);
    std::fflush(stdout);
    return r;
  });
}

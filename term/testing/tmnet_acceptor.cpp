// The tests' stand-in for the host's login service: it listens on the
// loopback address only, reads a client's login block, checks user and
// password against the USER file of the data root (VELTPATH), answers, and
// starts the engine with the accepted connection as its terminal:
//   <engine> -f=<socket> -m=<user id>:<terminal type> [-k] [extra...]
// The block's argument text is never passed on (it could carry options or
// "--" settings). Tests only.
//
//   velt_tmnet_acceptor --serve PORTFILE TYPE COUNT ENGINE [EXTRA...]
//       serves COUNT logins one after the other (each engine ends before
//       the next login), writes the port it listens on to PORTFILE
//   velt_tmnet_acceptor --add-user LOGIN ID PASSWORD
//       adds a USER record (the password in the plain stored form)
//   velt_tmnet_acceptor --keymap TYPE USER
//       prints the DATA ENTRY records of the keymap: one line a record,
//       its number and its first logical key
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/ut_pass.h"
#include "wm/wm.h"
#include "native/u_drv.h"
#include "term/tmnet_cli.h"
#include "term/tmnet_msg.h"

extern char **environ;

namespace {

bool open_users(FDB *f, KDB *k, SDB *s, bool create) {
  INIT_DUSR_FDB(f, k, s);
  if (FM_OPEN(f, com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) return true;
  return create && FM_CREATE(f, com->base_scope, 20, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F);
}

int add_user(const char *login, const char *id, const char *pwd) {
  FDB f;
  KDB k[kCatKeys];
  SDB s[kCatSegs];
  if (!open_users(&f, k, s, true)) return 3;
  arb *a = f.fi_arb.get();
  u8 rec[velt::kUsrRecLen];
  std::memset(rec, ' ', sizeof rec);
  ut_cpy_fill(rec, id, 3);
  ut_cpy_fill(rec + 3, login, 80);
  ut_cpy_fill(rec + velt::kUsrPwdOff, pwd, velt::kUsrPwdLen);
  a->rec = rec;
  a->rec_len = velt::kUsrRecLen;
  a->options = 0;
  const bool ok = fm_write(a) != 0;
  FM_CLOSE(a, 0);
  return ok ? 0 : 4;
}

int list_keymap(const char *type, const char *user) {
  FDB f;
  KDB k[kCatKeys];
  SDB s[kCatSegs];
  INIT_DKEYMAP_FDB(&f, k, s);
  if (!FM_OPEN(&f, com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) return 3;
  arb *a = f.fi_arb.get();
  for (u16 seq = 1; seq != 0; ++seq) {
    namespace k = keymap_rec;
    u8 rec[k::kLen];
    std::memset(rec, ' ', sizeof rec);
    ut_cpy_fill(rec + k::kType, type, 10);
    ut_cpy_fill(rec + k::kUser, user, 3);
    std::memcpy(rec + k::kMode, "DATA ENTRY", 10);
    velt::put_u16le(rec + k::kSeq, seq);
    a->rec = rec;
    a->max_len = sizeof rec;
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual;
    if (!fm_read(a)) break;
    std::printf("%u %u\n", seq, velt::get_u16le(rec + keymap_rec::kCodes));
  }
  FM_CLOSE(a, 0);
  return 0;
}

// The user id of an accepted login, or an empty text.
std::string check_login(const u8 *block) {
  const void *ue = std::memchr(block, 0, 21), *pe = std::memchr(block + 21, 0, 52);
  if (ue == nullptr || pe == nullptr || block[73] > 1) return "";
  const std::string user(reinterpret_cast<const char *>(block)), pwd(reinterpret_cast<const char *>(block + 21));
  if (user.empty() || user.size() > 80) return "";
  FDB f;
  KDB k[kCatKeys];
  SDB s[kCatSegs];
  if (!open_users(&f, k, s, false)) return "";
  arb *a = f.fi_arb.get();
  u8 rec[velt::kUsrRecLen];
  std::memset(rec, ' ', sizeof rec);
  std::memcpy(rec + 3, user.data(), user.size());
  a->rec = rec;
  a->max_len = velt::kUsrRecLen;
  a->key_num = 1;
  a->key_end = nullptr;
  a->options = kAoEqual;
  const bool found = fm_read(a) != 0;
  FM_CLOSE(a, 0);
  if (!found) return "";
  const std::string id(reinterpret_cast<const char *>(rec), 3);
  // A plain field as it stands (the test roots have no structure files, so
  // the password store cannot open their USER file); a scrambled one
  // through the password store.
  char stored[velt::kUsrPwdLen];
  const u8 *field = rec + velt::kUsrPwdOff;
  u32 n = 0;
  if (field[0] == 0x01) {
    // Only a password the store could read is compared: its 0 also stands
    // for a field it cannot read, which an empty password must not pass.
    if (velt::ut_lookup_pwd(stored, sizeof stored, &n, id.c_str(), nullptr, 0) != velt::pwd_lookup::found) return "";
  } else {
    n = ut_buflen(field, velt::kUsrPwdLen);
    std::memcpy(stored, field, n);
  }
  if (n != pwd.size() || std::memcmp(stored, pwd.data(), n) != 0) return "";
  return id;
}

int serve(const char *port_file, const char *type, int count, char **engine, int engine_args) {
  const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (l < 0 || ::bind(l, reinterpret_cast<sockaddr *>(&a), n) != 0 || ::listen(l, 4) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr *>(&a), &n) != 0)
    return 5;
  if (std::FILE *f = std::fopen(port_file, "w")) {
    std::fprintf(f, "%u\n", ntohs(a.sin_port));
    std::fclose(f);
  }
  // A peer that stops or sends garbage ends its own login only.
  tmnet_role = kRoleFileClient;
  for (int i = 0; i < count; ++i) {
    const int s = ::accept(l, nullptr, nullptr);  // inherited by the engine
    if (s < 0) return 6;
    u8 block[kLoginBlockLen] = {};
    tmnet_recv_timeout = 30;
    bool ok = false;
    std::string id;
    {
      velt::tmnet_quiet q;
      ok = tmnet_recv_msg(s, kNetLogin, static_cast<i16>(kLoginBlockLen), block);
    }
    if (ok) id = check_login(block);
    const u8 reply[2] = {2, static_cast<u8>(id.empty() ? 0 : 1)};
    const bool remap = block[73] == 1;
    std::memset(block, 0, sizeof block);
    if (ok) tmnet_send_msg(s, kNetReply, 2, reply);
    if (id.empty()) {
      ::close(s);
      continue;
    }
    std::vector<std::string> args{engine[0], "-f=" + std::to_string(s), "-m=" + id + ":" + type};
    if (remap) args.push_back("-k");
    for (int j = 1; j < engine_args; ++j) args.emplace_back(engine[j]);
    std::vector<char *> argv;
    for (std::string &x : args) argv.push_back(x.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
    ::close(s);
    // One login at a time: the engine ends before the next is served.
    int st = 0;
    if (started && ::waitpid(pid, &st, 0) == pid)
      std::printf("engine exit %d\n", WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    std::fflush(stdout);
  }
  ::close(l);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  return velt::run_on_engine_thread([&] {
    velt::fm_init_point = [] { return fm_init() != 0; };
    velt::u_bind();
    static char prog[] = "velt_tmnet_acceptor";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 2;
    if (argc == 4 && std::strcmp(argv[1], "--keymap") == 0) return list_keymap(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "--add-user") == 0) return add_user(argv[2], argv[3], argv[4]);
    if (argc >= 6 && std::strcmp(argv[1], "--serve") == 0)
      return serve(argv[2], argv[3], std::atoi(argv[4]), argv + 5, argc - 5);
    std::fprintf(stderr,
                 "usage: velt_tmnet_acceptor --serve PORTFILE TYPE COUNT ENGINE [EXTRA...] | --add-user LOGIN ID "
                 "PASSWORD\n");
    return 1;
  });
}

// The host's login service (see tmnet_logind.h): the listening loop, one
// process per connection, the login block's check and the engine's start.
#include "term/tmnet_logind.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "fms/fm.h"
#include "native/u_drv.h"
#include "term/tm_login.h"
#include "term/tmnet_cli.h"
#include "term/tmnet_msg.h"

extern char **environ;

namespace velt::logind {

namespace {

constexpr int kConn = 3;     // the connection's descriptor in its process and in the engine
constexpr int kVerdict = 4;  // the connection's process tells the loop how the login went
constexpr char kVerdictAccepted = 'A', kVerdictWrong = 'W';
constexpr u8 kFileServerVersion = 4;  // byte 330 of the remote file driver's block

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "veltlogin: %s\n", line);
  std::fflush(stderr);
}

// A text from the peer as the log shows it: printable characters only.
std::string shown(const std::string &text) {
  std::string out;
  for (unsigned char c : text) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  return out;
}

bool number(const std::string &text, unsigned long max, unsigned long *out) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::strtoul(text.c_str(), nullptr, 10);
  return *out <= max;
}

std::string peer_of(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  char ip[INET_ADDRSTRLEN] = "?";
  if (::getpeername(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0 && a.sin_family == AF_INET)
    ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// The peer's address alone: the wrong passwords of all its connections
// count together.
std::string address_of(int fd) {
  const std::string p = peer_of(fd);
  return p.substr(0, p.rfind(':'));
}

// The listening socket of --listen; -1 with the reason logged.
int listen_on(const options &o) {
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  const std::string port = std::to_string(o.port);
  if (const int r = ::getaddrinfo(o.address.c_str(), port.c_str(), &hints, &res); r != 0 || res == nullptr) {
    say("cannot use the address %s: %s", o.address.c_str(), ::gai_strerror(r));
    return -1;
  }
  const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (l < 0 || ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(l, res->ai_addr, res->ai_addrlen) != 0 || ::listen(l, 16) != 0) {
    say("cannot listen on %s:%u: %s", o.address.c_str(), o.port, std::strerror(errno));
    ::freeaddrinfo(res);
    if (l >= 0) ::close(l);
    return -1;
  }
  ::freeaddrinfo(res);
  return l;
}

// The engine of a default run: veltutil beside this program.
std::string default_engine() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "veltutil";
  self[n] = '\0';
  std::string dir(self);
  return dir.substr(0, dir.rfind('/') + 1) + "veltutil";
}

// The USER file's check of the block, in the connection's own process.
lg_check check(const login_request &r, char id[3]) {
  u32 status = 0;
  switch (open_dusr(&status)) {
    case dusr_state::ready:
      break;
    case dusr_state::absent:
      // Missing, or there with no record (a new installation's).
      say(status == kFsEof || status == kFsNotFound
              ? "the USER file of the data root holds no user: every login is refused"
              : "no USER file in the data root: every login is refused");
      return lg_check::no_file;
    case dusr_state::failed:
      say("the USER file cannot be opened or read: %s", dusr_cause(status).c_str());
      return lg_check::no_file;
  }
  return lg_check_login(r.user, r.password.data(), static_cast<u32>(r.password.size()), id);
}

const char *refusal(lg_check c) {
  switch (c) {
    case lg_check::ok:
      return "accepted";
    case lg_check::no_file:
      return "no USER file to check against";
    case lg_check::no_user:
      return "no such user";
    case lg_check::read_failed:
      return "the USER record cannot be read";
    case lg_check::unreadable:
      return "the stored password cannot be checked on this system";
    case lg_check::wrong:
      return "wrong password";
  }
  return "refused";
}

// One connection, on fd kConn: the block read and checked, the answer
// sent, and the engine started in this process. Returns only when the
// login was refused or the engine could not be started (the exit code).
int serve_connection(const options &o, const std::string &peer, int verdict, unsigned wait) {
  return run_on_engine_thread([&]() -> int {
    static char prog[] = "veltlogin";
    static char *args[] = {prog, nullptr};
    os_load_env(1, args);
    fm_init_point = [] { return fm_init() != 0; };
    u_bind();
    if (!os_init(1, args)) {
      say("%s: the engine's services did not start", peer.c_str());
      return 2;
    }
    // A peer that stops or sends garbage ends its own login only.
    tmnet_role = kRoleTermClient;
    tmnet_spare_lost = true;
    tmnet_recv_timeout = kLoginSeconds;
    u8 block[kLoginBlockLen] = {};
    bool got = false;
    {
      tmnet_quiet q;
      got = tmnet_recv_msg(kConn, kNetLogin, static_cast<i16>(kLoginBlockLen), block);
    }
    login_request r;
    const bool sound = got && parse_login_block(block, &r);
    explicit_bzero(block, sizeof block);
    if (!got) {
      say("%s: no login block", peer.c_str());
      return 1;
    }
    char id[3] = {' ', ' ', ' '};
    const lg_check c = sound ? check(r, id) : lg_check::wrong;
    // The listening loop counts the peer's wrong passwords (a user name the
    // USER file lacks counts as one: guessed names cost as much as guessed
    // passwords); a wrong one is answered only after the peer's wait.
    const bool failed = c == lg_check::wrong || c == lg_check::no_user;
    const char said = c == lg_check::ok ? kVerdictAccepted : failed ? kVerdictWrong : 0;
    if (said != 0 && ::write(verdict, &said, 1) != 1) say("%s: the verdict could not be passed on", peer.c_str());
    ::close(verdict);
    if (failed) {
      alarm(wait + kLoginSeconds);
      wait_point(wait);
    }
    const u8 reply[2] = {kNetLogin, static_cast<u8>(c == lg_check::ok ? 1 : 0)};
    if (!tmnet_send_msg(kConn, kNetReply, 2, reply)) {
      say("%s: the answer could not be sent", peer.c_str());
      return 1;
    }
    if (c != lg_check::ok) {
      say("%s: login of \"%s\" refused: %s%s", peer.c_str(), shown(r.user).c_str(),
          sound ? refusal(c) : "malformed login block",
          failed ? ("; answered after " + std::to_string(wait) + " s").c_str() : "");
      ::shutdown(kConn, SHUT_RDWR);
      return 1;
    }
    const std::vector<std::string> argv = engine_argv(o, r.user, id, r.remap, r.file_server);
    say("%s: login of \"%s\" accepted (user id %.3s)%s; session %d starts %s", peer.c_str(), shown(r.user).c_str(), id,
        r.file_server ? ", remote file server"
        : r.remap     ? ", keyboard redefinition"
                      : "",
        static_cast<int>(::getpid()), argv[0].c_str());
    // The engine gets the connection without the limits of the login.
    alarm(0);
    const timeval none{};
    ::setsockopt(kConn, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    ::setsockopt(kConn, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    std::vector<char *> v;
    std::vector<std::string> copy = argv;
    for (std::string &a : copy) v.push_back(a.data());
    v.push_back(nullptr);
    std::fflush(nullptr);
    close_range(kConn + 1, ~0U, 0);
    ::execve(v[0], v.data(), environ);
    say("%s: cannot start %s: %s", peer.c_str(), v[0], std::strerror(errno));
    return 1;
  });
}

volatile sig_atomic_t g_stop = 0;

void on_stop(int) { g_stop = 1; }
// An ended session wakes the wait for a connection, which takes it off
// the count.
void on_child(int) {}

// The signals the listening loop takes only while it waits for a
// connection: one that comes while it is busy stays pending until then,
// and a stop can never come between the loop's look at it and the wait.
sigset_t loop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, s);
  return set;
}

// Starts the process of one accepted connection, with the signal mask
// outside; false when it could not.
bool start_connection(int listener, int conn, const options &o, const sigset_t &outside, peer_failures *failures,
                      std::map<int, std::string> *verdicts) {
  const std::string peer = peer_of(conn), address = address_of(conn);
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    say("%s: cannot start a process for the connection: %s", peer.c_str(), std::strerror(errno));
    return false;
  }
  const unsigned wait = failures->wait_for(address);
  const pid_t pid = ::fork();
  if (pid < 0) {
    say("%s: cannot start a process for the connection: %s", peer.c_str(), std::strerror(errno));
    ::close(p[0]);
    ::close(p[1]);
    return false;
  }
  if (pid > 0) {
    ::close(p[1]);
    ::fcntl(p[0], F_SETFL, O_NONBLOCK);
    (*verdicts)[p[0]] = address;
    return true;
  }
  // The connection's process: the connection on fd 3, the verdict's pipe
  // on fd 4 (closed once the verdict is written, and at the engine's
  // start), nothing of the service's terminal as input, and a time limit
  // until the login is done.
  for (const auto &[fd, from] : *verdicts) ::close(fd);
  ::close(p[0]);
  ::close(listener);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGPIPE}) signal(s, SIG_DFL);
  sigprocmask(SIG_SETMASK, &outside, nullptr);
  const int high = ::fcntl(p[1], F_DUPFD_CLOEXEC, kConn + 2);
  ::close(p[1]);
  if (conn != kConn) {
    ::dup2(conn, kConn);
    ::close(conn);
  }
  ::dup3(high, kVerdict, O_CLOEXEC);
  ::close(high);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) ::dup2(null, STDIN_FILENO);
  close_range(kVerdict + 1, ~0U, 0);
  const timeval limit{kLoginSeconds, 0};
  ::setsockopt(kConn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(kConn, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  alarm(2 * kLoginSeconds);
  std::_Exit(serve_connection(o, peer, kVerdict, wait));
}

int serve(int listener, const options &o) {
  const sigset_t taken = loop_signals();
  sigset_t outside;
  sigprocmask(SIG_BLOCK, &taken, &outside);
  // A connection the wait saw may be gone by the accept: it answers at
  // once then, and the loop waits again.
  ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
  sa.sa_handler = on_child;
  sigaction(SIGCHLD, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  unsigned running = 0;
  peer_failures failures;
  std::map<int, std::string> verdicts;  // the pipes of logins under way, by the peer's address
  // The verdicts the connections' processes have passed on.
  const auto take_verdicts = [&] {
    for (auto it = verdicts.begin(); it != verdicts.end();) {
      char v = 0;
      ssize_t r;
      while ((r = ::read(it->first, &v, 1)) == 1) {
        if (v == kVerdictWrong) failures.failed(it->second);
        if (v == kVerdictAccepted) failures.accepted(it->second);
      }
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(it->first);
        it = verdicts.erase(it);
      } else {
        ++it;
      }
    }
  };
  // Ended sessions leave room for new ones.
  const auto reap = [&] {
    int st = 0;
    for (pid_t pid; running > 0 && (pid = ::waitpid(-1, &st, WNOHANG)) > 0; --running) {
      if (WIFEXITED(st))
        say("session %d ended (exit %d)", static_cast<int>(pid), WEXITSTATUS(st));
      else if (WIFSIGNALED(st))
        say("session %d ended (signal %d)", static_cast<int>(pid), WTERMSIG(st));
    }
  };
  while (!g_stop) {
    reap();
    take_verdicts();
    pollfd pf{listener, POLLIN, 0};
    if (::ppoll(&pf, 1, nullptr, &outside) < 0 && errno != EINTR) {
      say("the listening socket failed: %s", std::strerror(errno));
      return 1;
    }
    if (g_stop) break;
    sockaddr_in a{};
    socklen_t n = sizeof a;
    const int conn = ::accept4(listener, reinterpret_cast<sockaddr *>(&a), &n, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        say("cannot accept a connection: %s", std::strerror(errno));
        ::sleep(1);
        continue;
      }
      say("the listening socket failed: %s", std::strerror(errno));
      return 1;
    }
    // The connection keeps its descriptor across the engine's start.
    ::fcntl(conn, F_SETFD, 0);
    reap();
    if (running >= o.max_sessions) {
      say("%s: refused: %u sessions are running (--max-sessions)", peer_of(conn).c_str(), running);
      ::close(conn);
      continue;
    }
    take_verdicts();
    if (start_connection(listener, conn, o, outside, &failures, &verdicts)) ++running;
    ::close(conn);
  }
  say("stopped; running sessions go on");
  return 0;
}

}  // namespace

unsigned failure_wait(unsigned failures) {
  if (failures == 0) return 0;
  return failures > 5 ? kMostWait : std::min(kMostWait, 1u << (failures - 1));
}

unsigned peer_failures::wait_for(const std::string &address) const {
  const auto it = count_.find(address);
  return failure_wait(it == count_.end() ? 0 : it->second);
}

void peer_failures::failed(const std::string &address) {
  // Past this many peers the oldest counts are not kept apart from new
  // ones: the table is begun again.
  if (count_.size() >= 65536 && count_.count(address) == 0) count_.clear();
  unsigned &n = count_[address];
  if (n < 64) ++n;
}

void peer_failures::accepted(const std::string &address) { count_.erase(address); }

login_request::~login_request() { explicit_bzero(password.data(), password.size()); }

bool parse_args(const std::vector<std::string> &args, options *o, std::string *error) {
  size_t i = 0;
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    const std::string &a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
    unsigned long n = 0;
    // An option without '=' has an empty value, which each option refuses
    // with its form.
    if (a == "--help") {
      o->help = true;
      return true;
    } else if (name == "--listen") {
      const size_t colon = value.rfind(':');
      const std::string host = colon == std::string::npos ? o->address : value.substr(0, colon);
      const std::string port = colon == std::string::npos ? value : value.substr(colon + 1);
      if (host.empty() || !number(port, 65535, &n)) {
        *error = a + ": give [ADDRESS:]PORT, the port 0 to 65535";
        return false;
      }
      o->address = host;
      o->port = static_cast<u16>(n);
      o->listen_given = true;
    } else if (name == "--type") {
      if (value.empty() || value.size() > 10 || value.find_first_of(" :\t") != std::string::npos) {
        *error = a + ": the terminal type is 1 to 10 characters without blanks or ':'";
        return false;
      }
      o->type = value;
    } else if (name == "--max-sessions") {
      if (!number(value, 100000, &n) || n == 0) {
        *error = a + ": give a number of 1 to 100000";
        return false;
      }
      o->max_sessions = static_cast<unsigned>(n);
    } else {
      *error = a + ": no such option";
      return false;
    }
  }
  o->engine.assign(args.begin() + static_cast<long>(i), args.end());
  return true;
}

int systemd_socket(std::string *error) {
  const char *pid = std::getenv("LISTEN_PID"), *fds = std::getenv("LISTEN_FDS");
  const std::string p = pid != nullptr ? pid : "", f = fds != nullptr ? fds : "";
  for (const char *v : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) unsetenv(v);
  if (pid == nullptr && fds == nullptr) return -1;
  unsigned long owner = 0, count = 0;
  if (!number(p, 0xFFFFFFFFUL, &owner) || !number(f, 0xFFFFFFFFUL, &count)) {
    *error = "LISTEN_PID and LISTEN_FDS are not numbers";
    return -2;
  }
  if (owner != static_cast<unsigned long>(::getpid())) return -1;  // meant for another process
  if (count != 1) {
    *error = "systemd passed " + std::to_string(count) + " sockets; the service takes exactly one (one ListenStream=)";
    return -2;
  }
  int listening = 0, type = 0;
  socklen_t n = sizeof listening;
  if (::getsockopt(3, SOL_SOCKET, SO_ACCEPTCONN, &listening, &n) != 0 || listening == 0) {
    *error = "the socket systemd passed is not listening (the unit needs Accept=no)";
    return -2;
  }
  n = sizeof type;
  if (::getsockopt(3, SOL_SOCKET, SO_TYPE, &type, &n) != 0 || type != SOCK_STREAM) {
    *error = "the socket systemd passed is not a stream socket";
    return -2;
  }
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  return 3;
}

bool parse_login_block(const u8 *block, login_request *out) {
  const void *ue = std::memchr(block, 0, 21), *pe = std::memchr(block + 21, 0, 52);
  if (ue == nullptr || pe == nullptr || block[0] == 0 || block[73] > 1) return false;
  out->user.assign(reinterpret_cast<const char *>(block));
  out->password.reserve(52);
  out->password.assign(reinterpret_cast<const char *>(block + 21));
  out->remap = block[73] == 1;
  // Bytes 74 to 329, the argument text, only tell the remote file driver's
  // block; they are never passed on.
  static constexpr char kFileServer[] = "-fms_server";
  out->file_server = block[330] == kFileServerVersion && std::memcmp(block + 74, kFileServer, sizeof kFileServer) == 0;
  return true;
}

std::vector<std::string> engine_argv(const options &o, const std::string &user, const char id[3], bool remap,
                                     bool file_server) {
  std::vector<std::string> v;
  v.push_back(o.engine.empty() ? default_engine() : o.engine[0]);
  if (file_server) v.push_back("-fms_server");
  v.push_back("-f=" + std::to_string(kConn));
  v.push_back("-login_user=" + user);
  if (!file_server) v.push_back("-m=" + std::string(id, 3) + ":" + o.type);
  if (remap && !file_server) v.push_back("-k");
  for (size_t i = 1; i < o.engine.size(); ++i) v.push_back(o.engine[i]);
  return v;
}

int run(int argc, char **argv) {
  options o;
  std::string error;
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool parsed = parse_args(args, &o, &error);
  if (!parsed || o.help) {
    if (!parsed) say("%s", error.c_str());
    std::fprintf(parsed ? stdout : stderr,
                 "usage: veltlogin [--listen=[ADDRESS:]PORT] [--type=TERMINAL] [--max-sessions=N] [ENGINE "
                 "[ARGUMENTS...]]\n");
    return parsed ? 0 : 1;
  }
  if (::geteuid() == 0) {
    say("will not run as root: run it as the account that owns the data root and runs the engines");
    return 1;
  }
  const int passed = systemd_socket(&error);
  if (passed == -2) {
    say("%s", error.c_str());
    return 1;
  }
  if (passed >= 0 && o.listen_given) {
    say("--listen= and a socket from systemd: give one of them");
    return 1;
  }
  const int listener = passed >= 0 ? passed : listen_on(o);
  if (listener < 0) return 1;
  sockaddr_in a{};
  socklen_t n = sizeof a;
  char ip[INET_ADDRSTRLEN] = "?";
  if (::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n) == 0 && a.sin_family == AF_INET)
    ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  say("listening on %s:%u%s; engine %s", ip, ntohs(a.sin_port), passed >= 0 ? " (from systemd)" : "",
      o.engine.empty() ? default_engine().c_str() : o.engine[0].c_str());
  return serve(listener, o);
}

}  // namespace velt::logind

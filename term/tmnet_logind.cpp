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
#include <ctime>
#include <deque>
#include <iterator>
#include <map>
#include <string>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "core/sec_log.h"
#include "core/ss_path.h"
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
// The verdict: one of these and the user name, at most kVerdictUserLen
// characters of it.
constexpr char kVerdictAccepted = 'A', kVerdictWrong = 'W', kVerdictOther = 'R';
constexpr size_t kVerdictUserLen = 20;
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

std::string peer_of(int fd) { return sec_peer(fd); }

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

// The USER file's check of the block, in the connection's own process;
// *cause says why there is nothing to check against.
lg_check check(const login_request &r, char id[3], std::string *cause) {
  u32 status = 0;
  switch (open_dusr(&status)) {
    case dusr_state::ready:
      break;
    case dusr_state::absent:
      // Missing, or there with no record (a new installation's).
      *cause = status == kFsEof || status == kFsNotFound ? "the USER file of the data root holds no user"
                                                         : "no USER file in the data root";
      break;
    case dusr_state::emptied:
      *cause = kDusrEmptied;
      break;
    case dusr_state::failed:
      *cause = "the USER file cannot be opened or read: " + dusr_cause(status);
      break;
  }
  if (!cause->empty()) {
    say("%s: every login is refused", cause->c_str());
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
int serve_connection(const options &o, const std::string &peer, int verdict) {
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
      sec_log(peer, "", "login refused: no login block");
      return 1;
    }
    char id[3] = {' ', ' ', ' '};
    std::string cause;
    const lg_check c = sound ? check(r, id, &cause) : lg_check::wrong;
    if (cause.empty()) cause = sound ? refusal(c) : "malformed login block";
    // The listening loop counts the address's wrong logins (a user name the
    // USER file lacks counts as one: guessed names cost as much as guessed
    // passwords) before it answers the address's next connection; it is
    // told the user name, whose wrong logins it logs.
    const bool failed = sound && (c == lg_check::wrong || c == lg_check::no_user);
    std::string said(1, c == lg_check::ok ? kVerdictAccepted : failed ? kVerdictWrong : kVerdictOther);
    said += r.user.substr(0, kVerdictUserLen);
    if (::write(verdict, said.data(), said.size()) != static_cast<ssize_t>(said.size()))
      say("%s: the verdict could not be passed on", peer.c_str());
    ::close(verdict);
    if (c != lg_check::ok) sec_log(peer, r.user, "login refused: " + cause);
    const u8 reply[2] = {kNetLogin, static_cast<u8>(c == lg_check::ok ? 1 : 0)};
    if (!tmnet_send_msg(kConn, kNetReply, 2, reply)) {
      say("%s: the answer could not be sent", peer.c_str());
      return 1;
    }
    if (c != lg_check::ok) {
      say("%s: login of \"%s\" refused: %s", peer.c_str(), shown(r.user).c_str(), cause.c_str());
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

u64 now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<u64>(t.tv_sec) * 1000 + static_cast<u64>(t.tv_nsec) / 1000000;
}

// A login under way: its process's verdict pipe and the peer's address.
struct under_way {
  std::string address, peer;
};

// Starts the process of one accepted connection, with the signal mask
// outside; false when it could not.
bool start_connection(int listener, int conn, const std::string &peer, const options &o, const sigset_t &outside,
                      std::map<int, under_way> *verdicts, const std::map<std::string, std::deque<int>> &waiting) {
  const std::string address = peer.substr(0, peer.rfind(':'));
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    say("%s: cannot start a process for the connection: %s", peer.c_str(), std::strerror(errno));
    return false;
  }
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
    (*verdicts)[p[0]] = {address, peer};
    return true;
  }
  // The connection's process: the connection on fd 3, the verdict's pipe
  // on fd 4 (closed once the verdict is written, and at the engine's
  // start), nothing of the service's terminal as input, and a time limit
  // until the login is done.
  for (const auto &[fd, from] : *verdicts) ::close(fd);
  for (const auto &[from, conns] : waiting)
    for (int fd : conns) ::close(fd);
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
  std::_Exit(serve_connection(o, peer, kVerdict));
}

// The data root the engines take, for the loop's own lines in the
// security log.
std::string service_root() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = '\0';
  return ss_root_beside(self);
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
  const std::string root = service_root();
  unsigned running = 0;  // connections' processes: logins under way and the engines they started
  unsigned held = 0;     // connections waiting to be answered
  peer_table peers;
  std::map<int, under_way> verdicts;               // the pipes of logins under way
  std::map<std::string, std::deque<int>> waiting;  // connections not answered yet, by address
  std::map<std::string, u64> due;                  // when an address's first waiting one is answered
  std::map<std::string, unsigned> user_failures;   // wrong logins by user name, for the log only
  const auto refuse = [&](int conn, const std::string &peer, const std::string &why) {
    say("%s: refused: %s", peer.c_str(), why.c_str());
    sec_log_at(root, peer, "", "connection refused: " + why);
    ::close(conn);
  };
  // The verdicts the connections' processes have passed on.
  const auto take_verdicts = [&] {
    for (auto it = verdicts.begin(); it != verdicts.end();) {
      char v[1 + kVerdictUserLen];
      const ssize_t r = ::read(it->first, v, sizeof v);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
        ++it;
        continue;
      }
      const std::string &address = it->second.address;
      if (r > 0 && v[0] == kVerdictWrong) {
        peers.failed(address, now_ms());
        const std::string user(v + 1, static_cast<size_t>(r - 1));
        if (user_failures.size() >= 65536 && user_failures.count(user) == 0) user_failures.clear();
        // Logged, never held against the user: a guesser could lock anyone out.
        say("%s: wrong login %u of the user name \"%s\"; the address waits %u s", it->second.peer.c_str(),
            ++user_failures[user], shown(user).c_str(), peers.wait_for(address));
      } else if (r > 0 && v[0] == kVerdictAccepted) {
        peers.accepted(address);
      } else {
        peers.ended(address);
      }
      ::close(it->first);
      it = verdicts.erase(it);
    }
  };
  // The waiting connections whose turn has come are answered; the time of
  // the next turn (0: none is known).
  const auto answer_due = [&]() -> u64 {
    u64 next = 0;
    for (auto it = waiting.begin(); it != waiting.end();) {
      const std::string &address = it->first;
      std::deque<int> &conns = it->second;
      while (!conns.empty()) {
        const u64 now = now_ms();
        u64 when = 0;
        if (!peers.may_answer(address, now, &when)) {
          if (when == 0) break;  // after the login under way
          // Held back from its first look until its wait is over.
          auto [d, fresh] = due.try_emplace(address, 0);
          if (fresh) d->second = now + u64{hold_point(static_cast<unsigned>((when - now + 999) / 1000))} * 1000;
          if (now < d->second) {
            next = next == 0 ? d->second : std::min(next, d->second);
            break;
          }
        }
        due.erase(address);
        const int conn = conns.front();
        conns.pop_front();
        --held;
        peers.answering(address);
        const std::string peer = peer_of(conn);
        if (start_connection(listener, conn, peer, o, outside, &verdicts, waiting))
          ++running;
        else
          peers.ended(address);
        ::close(conn);
      }
      it = conns.empty() ? waiting.erase(it) : std::next(it);
    }
    return next;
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
  std::vector<pollfd> pf;
  while (!g_stop) {
    reap();
    take_verdicts();
    const u64 next = answer_due();
    pf.assign(1, pollfd{listener, POLLIN, 0});
    for (const auto &[fd, from] : verdicts) pf.push_back(pollfd{fd, POLLIN, 0});
    timespec limit{};
    if (next != 0) {
      const u64 left = next - std::min(next, now_ms());
      limit.tv_sec = static_cast<time_t>(left / 1000);
      limit.tv_nsec = static_cast<long>(left % 1000) * 1000000;
    }
    if (::ppoll(pf.data(), pf.size(), next != 0 ? &limit : nullptr, &outside) < 0 && errno != EINTR) {
      say("the listening socket failed: %s", std::strerror(errno));
      return 1;
    }
    if (g_stop) break;
    if ((pf[0].revents & POLLIN) == 0) continue;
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
    take_verdicts();
    const std::string peer = peer_of(conn), address = address_of(conn);
    if (running + held >= o.max_sessions) {
      refuse(conn, peer, std::to_string(running + held) + " sessions are running or waiting (--max-sessions)");
      continue;
    }
    if (!peers.admit(address)) {
      refuse(conn, peer, std::to_string(kPeerLogins) + " connections of " + address + " are not through the login yet");
      continue;
    }
    waiting[address].push_back(conn);
    ++held;
  }
  for (const auto &[address, conns] : waiting)
    for (int fd : conns) ::close(fd);
  say("stopped; running sessions go on");
  return 0;
}

}  // namespace

unsigned failure_wait(unsigned failures) {
  if (failures == 0) return 0;
  return failures > 5 ? kMostWait : std::min(kMostWait, 1u << (failures - 1));
}

unsigned peer_table::wait_for(const std::string &address) const {
  const auto it = peers_.find(address);
  return failure_wait(it == peers_.end() ? 0 : it->second.failures);
}

bool peer_table::admit(const std::string &address) {
  // Past this many addresses the idle ones are forgotten.
  if (peers_.size() >= 65536 && peers_.count(address) == 0)
    std::erase_if(peers_, [](const auto &e) { return e.second.waiting == 0 && e.second.under_way == 0; });
  peer &p = peers_[address];
  if (p.waiting + p.under_way >= kPeerLogins) return false;
  ++p.waiting;
  return true;
}

bool peer_table::may_answer(const std::string &address, u64 now, u64 *due) const {
  *due = 0;
  const auto it = peers_.find(address);
  if (it == peers_.end()) return true;
  const peer &p = it->second;
  if (p.failures == 0) return true;
  if (p.under_way > 0) return false;
  *due = p.last + u64{failure_wait(p.failures)} * 1000;
  return now >= *due;
}

void peer_table::answering(const std::string &address) {
  peer &p = peers_[address];
  if (p.waiting > 0) --p.waiting;
  ++p.under_way;
}

void peer_table::failed(const std::string &address, u64 now) {
  peer &p = peers_[address];
  if (p.under_way > 0) --p.under_way;
  if (p.failures < 64) ++p.failures;
  p.last = now;
}

void peer_table::accepted(const std::string &address) {
  peer &p = peers_[address];
  if (p.under_way > 0) --p.under_way;
  p.failures = 0;
  tidy(address);
}

void peer_table::ended(const std::string &address) {
  peer &p = peers_[address];
  if (p.under_way > 0) --p.under_way;
  tidy(address);
}

unsigned peer_table::open(const std::string &address) const {
  const auto it = peers_.find(address);
  return it == peers_.end() ? 0 : it->second.waiting + it->second.under_way;
}

void peer_table::tidy(const std::string &address) {
  const auto it = peers_.find(address);
  if (it != peers_.end() && it->second.failures == 0 && it->second.waiting == 0 && it->second.under_way == 0)
    peers_.erase(it);
}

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

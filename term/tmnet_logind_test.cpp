// The host's login service's own rules: its command line, the socket
// systemd passes, the login block as input and the engine's arguments.
// The service end to end, under tmux, is in tmnet_tmux_test.cpp.
#include "term/tmnet_logind.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "fms/testing/ut_pass_testing.h"
#include "term/testing/tm_users.h"
#include "term/tmnet_cli.h"

namespace {
namespace tmnet_logind_test {

using namespace velt::logind;

TEST(LogindArgs, OptionsAndTheEngineCommand) {
  static const struct {
    std::vector<std::string> args;
    bool ok;
    const char *address;
    unsigned port;
    const char *type;
    size_t engine_words;
  } cases[] = {
      {{}, true, "127.0.0.1", kDefaultPort, "XTERM", 0},
      {{"--listen=7000"}, true, "127.0.0.1", 7000, "XTERM", 0},
      {{"--listen=0.0.0.0:0", "--type=vt100"}, true, "0.0.0.0", 0, "vt100", 0},
      {{"--max-sessions=4", "/opt/engine", "--NAME=value", "x"}, true, "127.0.0.1", kDefaultPort, "XTERM", 3},
      {{"--", "--odd-engine"}, true, "127.0.0.1", kDefaultPort, "XTERM", 1},
      {{"--listen=70000"}, false, "", 0, "", 0},
      {{"--listen=host:"}, false, "", 0, "", 0},
      {{"--listen"}, false, "", 0, "", 0},
      {{"--type=A B"}, false, "", 0, "", 0},
      {{"--type=ELEVENCHARS"}, false, "", 0, "", 0},
      {{"--max-sessions=0"}, false, "", 0, "", 0},
      {{"--verbose=1"}, false, "", 0, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    options o;
    std::string error;
    ASSERT_EQ(parse_args(c.args, &o, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(o.address, c.address);
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.type, c.type);
    EXPECT_EQ(o.engine.size(), c.engine_words);
  }
  // An option it does not know is named so, with or without a value;
  // --help asks for the usage text.
  for (const char *a : {"--bogus", "--verbose=1"}) {
    options o;
    std::string error;
    EXPECT_FALSE(parse_args({a}, &o, &error));
    EXPECT_NE(error.find("no such option"), std::string::npos) << a << ": " << error;
  }
  options o;
  std::string error;
  ASSERT_TRUE(parse_args({"--help"}, &o, &error)) << error;
  EXPECT_TRUE(o.help);
}

// The block's texts are checked against their fields; the argument text is
// never read, so nothing of it reaches the engine's command line.
TEST(LogindBlock, TheBlockIsCheckedAndItsArgumentTextGoesNowhere) {
  const auto block = [](const char *user, const char *pwd, u8 remap,
                        const char *arg = "-z /tmp/evil --VELTPATH=/tmp -k", u8 version = 4) {
    std::vector<u8> b(kLoginBlockLen, 0);
    std::memcpy(b.data(), user, std::strlen(user));
    std::memcpy(b.data() + 21, pwd, std::strlen(pwd));
    b[73] = remap;
    std::memcpy(b.data() + 74, arg, std::strlen(arg));
    b[330] = version;
    return b;
  };
  static const struct {
    const char *what;
    std::vector<u8> b;
    bool ok;
    bool file_server = false;
  } cases[] = {
      {"a terminal conversation", block("pat", "plain pw", 0), true},
      {"a keyboard redefinition", block("pat", "", 1), true},
      {"no user name", block("", "x", 0), false},
      {"a remap flag of 2", block("pat", "x", 2), false},
      {"a user name filling its field", block("abcdefghijklmnopqrstu", "x", 0), false},
      {"a password filling its field", block("pat", std::string(52, 'p').c_str(), 0), false},
      {"the remote file driver's block", block("pat", "x", 0, "-fms_server"), true, true},
      {"its text with a version other than 4", block("pat", "x", 0, "-fms_server", 3), true},
      {"its text with more after it", block("pat", "x", 0, "-fms_server -z /tmp"), true},
      {"its text with a remap flag", block("pat", "x", 1, "-fms_server"), true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    login_request r;
    ASSERT_EQ(parse_login_block(c.b.data(), &r), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.user, "pat");
    EXPECT_EQ(r.remap, c.b[73] == 1);
    options o;
    o.engine = {"/opt/velt/veltutil", "--SITE=1"};
    EXPECT_EQ(r.file_server, c.file_server);
    const std::vector<std::string> argv = engine_argv(o, r.user, "PLN", r.remap, r.file_server);
    std::vector<std::string> want = {"/opt/velt/veltutil", "-f=3", "-login_user=pat", "-m=PLN:XTERM"};
    if (r.remap) want.push_back("-k");
    if (c.file_server) want = {"/opt/velt/veltutil", "-fms_server", "-f=3", "-login_user=pat"};
    want.push_back("--SITE=1");
    EXPECT_EQ(argv, want);
  }
}

TEST(LogindBlock, TheDefaultEngineIsVeltutilBesideTheService) {
  const std::vector<std::string> argv = engine_argv(options{}, "ab", "AB ", false);
  ASSERT_GE(argv.size(), 4u);
  EXPECT_EQ(argv[0].substr(argv[0].rfind('/') + 1), "veltutil");
  EXPECT_EQ(argv[3], "-m=AB :XTERM");
}

// The connections of an address with wrong logins are answered one at a
// time, each only after its wait: 0, 1, 2, 4, ... seconds, at most 30,
// counted from the last wrong login. Another address's count is its own,
// an accepted login begins it again, and an address has at most
// kPeerLogins connections waiting or under way.
TEST(LogindWaits, EachWrongLoginOfAnAddressHoldsItsNextConnectionLonger) {
  peer_table t;
  const std::string a = "10.0.0.1", b = "10.0.0.2";
  std::vector<unsigned> waits;
  u64 now = 1000000, due = 0;
  // Without a wrong login, connections of an address are answered side by side.
  ASSERT_TRUE(t.admit(a));
  ASSERT_TRUE(t.admit(a));
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(t.may_answer(a, now, &due));
    t.answering(a);
  }
  t.ended(a);
  t.failed(a, now);
  for (int i = 0; i < 8; ++i) {
    const unsigned w = t.wait_for(a);
    waits.push_back(w);
    ASSERT_TRUE(t.admit(a));
    EXPECT_FALSE(t.may_answer(a, now, &due)) << i;
    EXPECT_EQ(due, now + w * 1000) << i;
    EXPECT_TRUE(t.may_answer(b, now, &due)) << i;
    now += w * 1000;
    EXPECT_TRUE(t.may_answer(a, now, &due)) << i;
    t.answering(a);
    t.failed(a, now);
  }
  EXPECT_EQ(waits, (std::vector<unsigned>{1, 2, 4, 8, 16, 30, 30, 30}));
  EXPECT_EQ(t.wait_for(b), 0u);
  for (int i = 0; i < 100; ++i) t.failed(a, now);
  EXPECT_EQ(t.wait_for(a), kMostWait);
  // Once it has a wrong login, the next one waits for the verdict of the
  // login under way, and no more than kPeerLogins are kept.
  now += kMostWait * 1000;
  for (unsigned i = 0; i < kPeerLogins; ++i) ASSERT_TRUE(t.admit(a)) << i;
  EXPECT_FALSE(t.admit(a));
  EXPECT_TRUE(t.admit(b));
  EXPECT_TRUE(t.may_answer(a, now, &due));
  t.answering(a);
  EXPECT_FALSE(t.may_answer(a, now + 100000, &due));
  EXPECT_EQ(due, 0u);
  EXPECT_EQ(t.open(a), kPeerLogins);
  t.accepted(a);
  EXPECT_EQ(t.wait_for(a), 0u);
  EXPECT_TRUE(t.may_answer(a, now, &due));
  EXPECT_TRUE(t.admit(a));
}

// A data root in dir/data with the password store's test USER file, and
// dir/engine.sh, an engine that writes its arguments into dir/engine.txt.
void make_root(const std::string &dir) {
  ASSERT_EQ(std::system(("mkdir " + dir + "/data && VELTPATH=" + dir + "/data VELT_LOGIN_ROOT=" + dir + "/data " +
                         velt_test_bin("term/velt_term_tests") +
                         " --gtest_also_run_disabled_tests --gtest_filter=LogindRoot.DISABLED_Make >" + dir +
                         "/root.txt 2>&1")
                            .c_str()),
            0)
      << velt_test::read_file(dir + "/root.txt");
  const std::string engine = dir + "/engine.sh";
  {
    std::ofstream sh(engine);
    sh << "#!/bin/sh\necho \"$@\" >" << dir << "/engine.txt\n";
  }
  ::chmod(engine.c_str(), 0755);
  // A root test's service runs as nobody, on a directory that account owns.
  if (::geteuid() == 0) {
    ASSERT_EQ(std::system(("chown -R 65534:65534 " + dir).c_str()), 0);
  }
}

// The words that run the service on dir with args and its engine. The
// service will not run as root: a root test runs it as nobody. Empty for
// root without setpriv.
std::vector<std::string> service_words(const std::string &dir, std::vector<std::string> args,
                                       const char *program = "term/velt_tmnet_logind") {
  std::vector<std::string> words = {velt_test_bin(program)};
  words.insert(words.end(), args.begin(), args.end());
  words.push_back(dir + "/engine.sh");
  if (::geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) return {};
    words.insert(words.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  return words;
}

// A connection from the address src to the service's port with a login
// block of pat and the password sent; -1 when it cannot connect.
int send_login(const char *src, int port, const char *pwd) {
  std::vector<u8> b(kLoginBlockLen, 0);
  std::memcpy(b.data(), "pat", 3);
  std::memcpy(b.data() + 21, pwd, std::strlen(pwd));
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, src, &a.sin_addr);
  sockaddr_in to = a;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<u16>(port));
  if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 ||
      ::write(s, b.data(), b.size()) != static_cast<ssize_t>(b.size())) {
    ::close(s);
    return -1;
  }
  return s;
}

// The service's answer on s within ms milliseconds: 1 accepted, 0 refused,
// -1 closed without an answer, -2 none yet.
int answer_of(int s, int ms) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return -2;
  u8 reply[2] = {};
  size_t got = 0;
  for (ssize_t r; got < 2 && (r = ::read(s, reply + got, 2 - got)) > 0;) got += static_cast<size_t>(r);
  return got == 2 ? reply[1] : -1;
}

// The service (program) on dir, listening on a port of its choice: its
// process, and the port in *port; -1 when it does not start.
pid_t start_service(const std::string &dir, const char *program, int *port) {
  const std::vector<std::string> words = service_words(dir, {"--listen=127.0.0.1:0"}, program);
  if (words.empty()) return -1;
  const pid_t svc = velt_test::spawn_to_files(words, {"VELTPATH=" + dir + "/data", "PATH=/usr/bin:/bin"}, dir,
                                              dir + "/out.txt", dir + "/svc.txt");
  const std::string mark = "listening on 127.0.0.1:";
  std::string log;
  for (int i = 0; svc > 0 && i < 600 && (log = velt_test::read_file(dir + "/svc.txt")).find(mark) == std::string::npos;
       ++i)
    usleep(50000);
  if (svc <= 0 || log.find(mark) == std::string::npos) return -1;
  *port = std::atoi(log.c_str() + log.find(mark) + mark.size());
  return svc;
}

// The service itself, its waits recorded instead of held: five wrong
// passwords from one peer, each connection answered after its wait; the
// right one, after its own wait, starts the engine with the checked login
// as its run's user, and the next connection waits nothing again.
TEST(LogindWaits, TheServiceWaitsLongerAtEveryWrongPasswordOfAPeer) {
  const std::string dir = velt_test::make_temp_dir("velt_logind");
  ASSERT_FALSE(dir.empty());
  ASSERT_NO_FATAL_FAILURE(make_root(dir));
  if (service_words(dir, {}).empty()) GTEST_SKIP() << "root without setpriv";
  int port = 0;
  const pid_t svc = start_service(dir, "term/velt_tmnet_logind", &port);
  ASSERT_GT(svc, 0) << velt_test::read_file(dir + "/svc.txt");
  // One login: the service's answer byte (-1: none).
  const auto login = [&](const char *pwd) {
    const int s = send_login("127.0.0.1", port, pwd);
    const int a = s < 0 ? -1 : answer_of(s, 60000);
    if (s >= 0) ::close(s);
    return a;
  };
  const auto waits = [&] {
    std::vector<unsigned> w;
    const std::string text = velt_test::read_file(dir + "/svc.txt"), tag = "veltlogin: wait ";
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1))
      w.push_back(static_cast<unsigned>(std::atoi(text.c_str() + at + tag.size())));
    return w;
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("wrong"), 0) << i;
  EXPECT_EQ(waits(), (std::vector<unsigned>{1, 2, 4, 8}));
  EXPECT_EQ(login("plain pw"), 1);
  for (int i = 0; i < 600 && velt_test::read_file(dir + "/engine.txt").empty(); ++i) usleep(50000);
  EXPECT_EQ(velt_test::read_file(dir + "/engine.txt"), "-f=3 -login_user=pat -m=PLN:XTERM\n");
  EXPECT_EQ(login("wrong"), 0);
  EXPECT_EQ(waits(), (std::vector<unsigned>{1, 2, 4, 8, 16}));
  // Each wrong login is in the security log with the peer, the user and
  // the cause; the service's log counts them by user name. (The service
  // writes both after its answer: they are waited for.)
  std::string sec;
  size_t lines = 0;
  const std::string counted = "wrong login 6 of the user name \"pat\"";
  for (int i = 0; i < 200; ++i) {
    sec = velt_test::read_file(dir + "/data/security.log");
    lines = 0;
    for (size_t at = sec.find("user=\"pat\" login refused: wrong password\n"); at != std::string::npos;
         at = sec.find("user=\"pat\" login refused: wrong password\n", at + 1))
      ++lines;
    if (lines >= 6 && velt_test::read_file(dir + "/svc.txt").find(counted) != std::string::npos) break;
    usleep(50000);
  }
  EXPECT_EQ(lines, 6u) << sec;
  EXPECT_NE(sec.find(" peer=127.0.0.1:"), std::string::npos) << sec;
  EXPECT_NE(velt_test::read_file(dir + "/svc.txt").find(counted), std::string::npos);
  ::kill(svc, SIGTERM);
  ::waitpid(svc, nullptr, 0);
  std::system(("rm -rf " + dir).c_str());
}

// One address's many wrong logins at once hold back that address only:
// 140 connections from 127.0.0.1 with a wrong password, kept open, leave
// the service answering a login from 127.0.0.2 at once, while 127.0.0.1's
// next connection waits. The real service, its waits held.
TEST(LogindWaits, ManyWrongLoginsOfOneAddressDoNotHoldBackAnother) {
  const velt_test::scoped_temp_dir tmp("velt_logind");
  const std::string &dir = tmp.path();
  ASSERT_FALSE(dir.empty());
  ASSERT_NO_FATAL_FAILURE(make_root(dir));
  if (service_words(dir, {}).empty()) GTEST_SKIP() << "root without setpriv";
  int port = 0;
  const pid_t svc = start_service(dir, "programs/veltlogin", &port);
  ASSERT_GT(svc, 0) << velt_test::read_file(dir + "/svc.txt");
  std::vector<int> flood;
  for (int i = 0; i < 140; ++i) {
    const int s = send_login("127.0.0.1", port, "wrong");
    ASSERT_GE(s, 0) << i;
    flood.push_back(s);
  }
  // Those the service took are answered at once or held back; the others
  // closed at once.
  int refused = 0, closed = 0;
  std::vector<int> waiting;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int s : flood) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const int a = answer_of(s, std::max(0, static_cast<int>(left.count())));
    EXPECT_NE(a, 1);
    refused += a == 0;
    closed += a == -1;
    if (a == -2) waiting.push_back(s);
  }
  EXPECT_GE(refused, 1);
  EXPECT_GE(closed, 140 - 2 * static_cast<int>(kPeerLogins)) << velt_test::read_file(dir + "/svc.txt");
  // 127.0.0.1 has wrong logins now: its connections wait (those held
  // back, or the next one when none is); another address is answered
  // meanwhile.
  const int held = send_login("127.0.0.1", port, "plain pw");
  ASSERT_GE(held, 0);
  waiting.push_back(held);
  const int other = send_login("127.0.0.2", port, "plain pw");
  ASSERT_GE(other, 0);
  EXPECT_EQ(answer_of(other, 15000), 1) << velt_test::read_file(dir + "/svc.txt");
  const bool one_waits = std::any_of(waiting.begin(), waiting.end(), [](int s) { return answer_of(s, 0) == -2; });
  EXPECT_TRUE(one_waits) << "every connection of 127.0.0.1 was answered without its wait";
  for (int i = 0; i < 600 && velt_test::read_file(dir + "/engine.txt").empty(); ++i) usleep(50000);
  EXPECT_EQ(velt_test::read_file(dir + "/engine.txt"), "-f=3 -login_user=pat -m=PLN:XTERM\n");
  EXPECT_NE(velt_test::read_file(dir + "/data/security.log").find("connection refused: 8 connections of 127.0.0.1"),
            std::string::npos);
  for (int s : flood) ::close(s);
  ::close(held);
  ::close(other);
  ::kill(svc, SIGTERM);
  ::waitpid(svc, nullptr, 0);
}

// A stop that comes while the listening loop is busy, here writing the
// line of an ended session into a full pipe, ends the service once the
// line is out; it is not lost on the way to the next wait for a
// connection.
TEST(LogindStop, AStopWhileTheLoopIsBusyEndsTheService) {
  const velt_test::scoped_temp_dir tmp("velt_logind");
  const std::string &dir = tmp.path();
  ASSERT_FALSE(dir.empty());
  ASSERT_NO_FATAL_FAILURE(make_root(dir));
  const std::vector<std::string> words = service_words(dir, {"--listen=127.0.0.1:0"});
  if (words.empty()) GTEST_SKIP() << "root without setpriv";
  // The log is a pipe this test reads, and fills when it chooses.
  const std::string fifo = dir + "/svc.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const int log = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(log, 0);
  ASSERT_GE(filler, 0);
  const pid_t svc = velt_test::spawn_to_files(words, {"VELTPATH=" + dir + "/data", "PATH=/usr/bin:/bin"}, dir,
                                              dir + "/out.txt", fifo);
  ASSERT_GT(svc, 0);
  std::string said;
  const auto drain = [&] {
    char b[4096];
    for (ssize_t r; (r = ::read(log, b, sizeof b)) > 0;) said.append(b, static_cast<size_t>(r));
  };
  const std::string mark = "listening on 127.0.0.1:";
  for (int i = 0; i < 600 && said.find(mark) == std::string::npos; ++i) {
    usleep(50000);
    drain();
  }
  ASSERT_NE(said.find(mark), std::string::npos) << said;
  const int port = std::atoi(said.c_str() + said.find(mark) + mark.size());
  // Nothing more goes into the log until this test reads it.
  const std::string fill(4096, '~');
  while (::write(filler, fill.data(), fill.size()) > 0) {
  }
  // A connection whose login waits for its block, until its process is
  // killed: the loop's line about it cannot be written.
  const int conn = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u16>(port));
  ASSERT_EQ(::connect(conn, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  const std::string children = "/proc/" + std::to_string(svc) + "/task/" + std::to_string(svc) + "/children";
  for (int i = 0; i < 600 && velt_test::read_file(children).empty(); ++i) usleep(50000);
  const pid_t login = std::atoi(velt_test::read_file(children).c_str());
  ASSERT_GT(login, 0);
  ASSERT_EQ(::kill(login, SIGKILL), 0);
  // Where the service sleeps: true in a pipe's write.
  const auto writing = [&] {
    return velt_test::read_file("/proc/" + std::to_string(svc) + "/wchan").find("pipe_write") != std::string::npos;
  };
  for (int i = 0; i < 600 && !writing(); ++i) usleep(50000);
  EXPECT_TRUE(writing());
  ASSERT_EQ(::kill(svc, SIGTERM), 0);
  // The stop is in before the line goes out: taken at once, or held
  // until the loop waits again.
  const auto pending = [&] {
    const std::string st = velt_test::read_file("/proc/" + std::to_string(svc) + "/status");
    for (const char *f : {"\nSigPnd:\t", "\nShdPnd:\t"})
      if (const size_t at = st.find(f);
          at != std::string::npos && (std::stoull(st.substr(at + 9), nullptr, 16) >> 14 & 1))
        return true;
    return false;
  };
  for (int i = 0; i < 600 && writing() && !pending(); ++i) usleep(50000);
  int st = 0;
  pid_t ended = 0;
  for (int i = 0; i < 600 && (ended = ::waitpid(svc, &st, WNOHANG)) == 0; ++i) {
    drain();
    usleep(50000);
  }
  if (ended != svc) {
    ::kill(svc, SIGKILL);
    ::waitpid(svc, &st, 0);
  }
  drain();
  said.erase(std::remove(said.begin(), said.end(), '~'), said.end());
  EXPECT_EQ(ended, svc) << "the stop was lost: " << said;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_NE(said.find("session " + std::to_string(login) + " ended (signal 9)"), std::string::npos) << said;
  EXPECT_NE(said.find("stopped; running sessions go on"), std::string::npos) << said;
  ::close(conn);
  ::close(filler);
  ::close(log);
}

// LISTEN_PID and LISTEN_FDS: the socket only when both name this process
// and one listening stream socket; the variables never stay behind.
TEST(LogindSystemd, TheSocketSystemdPassesIsTakenOnlyWhenItIsMeantForThisProcess) {
  const int saved3 = ::dup(3);
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  const int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
  const std::string me = std::to_string(::getpid());
  static const struct {
    const char *what;
    const char *pid;  // "me" for this process
    const char *fds;
    bool listening;
    int result;
  } cases[] = {
      {"not activated", nullptr, nullptr, true, -1}, {"another process's", "1", "1", true, -1},
      {"one listening socket", "me", "1", true, 3},  {"two sockets", "me", "2", true, -2},
      {"not a number", "me", "one", true, -2},       {"a socket that does not listen", "me", "1", false, -2},
  };
  ASSERT_EQ(::listen(l, 1), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ::dup2(c.listening ? l : unconnected, 3);
    if (c.pid != nullptr) setenv("LISTEN_PID", std::strcmp(c.pid, "me") == 0 ? me.c_str() : c.pid, 1);
    if (c.fds != nullptr) setenv("LISTEN_FDS", c.fds, 1);
    setenv("LISTEN_FDNAMES", "velt", 1);
    std::string error;
    EXPECT_EQ(systemd_socket(&error), c.result) << error;
    EXPECT_EQ(c.result == -2, !error.empty());
    for (const char *v : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) EXPECT_EQ(std::getenv(v), nullptr) << v;
  }
  ::close(l);
  ::close(unconnected);
  if (saved3 >= 0) {
    ::dup2(saved3, 3);
    ::close(saved3);
  } else {
    ::close(3);
  }
}

// Not a test of its own: makes, in the data root $VELT_LOGIN_ROOT, the
// password store's test USER file with its design and SYSDIR records on
// native files, for the tests that run the service on it. The account the
// tests run as, and the one the service's sessions run as (nobody for the
// superuser's tests), are users too: the engine identifies its user by the
// account it runs as.
TEST(LogindRoot, DISABLED_Make) {
  const char *root = std::getenv("VELT_LOGIN_ROOT");
  if (root == nullptr) GTEST_SKIP() << "run by the network terminal's tmux tests";
  velt_test::scoped_data_root at(root);
  const tm_testing::native_files native;
  std::string dir;
  ASSERT_NO_FATAL_FAILURE(ut_pass_testing::user_root(&dir));
  velt::cat_file users(INIT_DUSR_FDB);
  ASSERT_TRUE(users.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << users.status();
  ASSERT_NO_FATAL_FAILURE(ut_pass_testing::add_accounts(users.file()));
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace tmnet_logind_test
}  // namespace

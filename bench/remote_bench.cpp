// One fixture file of 10,000 records of PCFA's layout (remote/testing/
// net_pcfa.h), read by random key, read next through and written:
//   (a) remote: through the remote file driver, to a remote file server
//       that veltlogin on loopback starts for this process's login, over a
//       root installed from the build's kit (velt_netcli's server fixture);
//   (b) native: through the native driver in this process;
//   (c) echo: a plain loopback round trip of the same sizes (the request's
//       header, netarb and body one way, the netstat, record and record id
//       back) with an echo peer in a thread.
// Times are wall-clock per operation, the median of the repetitions. After
// the run the table gives, per operation, the remote operations per second
// against one native operation plus one bare round trip, (b) + (c) over
// (a). The read next runs through the file in key order, the server
// reading records ahead (as many as its 16,384-byte record buffer holds an
// answer); the fixture is many answers long.
//
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELT_TESTS=ON -DVELT_BENCH=ON
//   ninja -C build remote_bench
//   taskset -c 2 build/bench/remote_bench --benchmark_repetitions=5        (one core)
//   taskset -c 2 build/bench/remote_bench --benchmark_repetitions=5 --server-cpu=3
//                                     (the file server and the echo peer on a core of their own)
//
// Run as root, the service and its engines run as nobody (setpriv), as the
// tests run them.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "core/os.h"
#include "core/region.h"
#include "core/testing/test_paths.h"
#include "fms/fm.h"
#include "remote/net_fms.h"
#include "remote/net_proto.h"
#include "remote/testing/net_pcfa.h"

namespace {

constexpr u32 kRecords = 10000;
using net_pcfa::kLen;

std::string g_dir;
pid_t g_service = -1;
int g_server_cpu = -1;  // --server-cpu: the core of the file server and the echo peer
arb *g_remote = nullptr, *g_native = nullptr;
u8 *g_rec = nullptr;
int g_echo = -1;  // the client's end of the echo connection

std::string quote(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
[[noreturn]] void die(const std::string &why) {
  std::fprintf(stderr, "remote_bench: %s\n", why.c_str());
  if (g_service > 0) ::kill(g_service, SIGTERM);
  std::exit(1);
}

// ---- The server ----

std::string start_server() {
  char tmpl[] = "/tmp/velt_remote_bench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) die("no temporary directory");
  g_dir = tmpl;
  const std::string bin = velt_test_bin_dir(), src = velt_test_source_dir();
  for (const char *root : {"/srv", "/cli"})
    if (std::system((quote(src + "/scripts/install.sh") + " " + quote(bin) + " " + quote(g_dir + root) + " >" +
                     quote(g_dir + "/install.out") + " 2>&1")
                        .c_str()) != 0)
      die("the kit did not install: " + slurp(g_dir + "/install.out"));
  const bool root = ::geteuid() == 0;
  const std::string env = "env VELTPATH=" + quote(g_dir + "/srv") + " VELT_SYS_ERR_LOG=" + quote(g_dir + "/srv.err");
  if (std::system((env + " " + quote(bin + "/remote/velt_netcli") + " server /tmp nobody" + " >" +
                   quote(g_dir + "/fix.out") + " 2>&1")
                      .c_str()) != 0)
    die("the server fixture failed: " + slurp(g_dir + "/fix.out"));
  if (root && std::system(("chown -R 65534:65534 " + quote(g_dir + "/srv") + " && chmod 755 " + quote(g_dir)).c_str()))
    die("chown failed");
  g_service = ::fork();
  if (g_service == 0) {
    const std::string pin = g_server_cpu >= 0 ? "taskset -c " + std::to_string(g_server_cpu) + " " : "";
    const std::string cmd =
        std::string(root ? "exec " + pin + "setpriv --reuid=65534 --regid=65534 --clear-groups " : "exec " + pin) +
        env + " " + quote(bin + "/programs/veltlogin") + " --listen=127.0.0.1:0 2>" + quote(g_dir + "/svc.txt");
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
    std::_Exit(127);
  }
  const std::string mark = "listening on 127.0.0.1:";
  for (int i = 0; i < 600; ++i) {
    const std::string log = slurp(g_dir + "/svc.txt");
    if (const size_t at = log.find(mark); at != std::string::npos)
      return log.substr(at + mark.size(), log.find_first_not_of("0123456789", at + mark.size()) - at - mark.size());
    ::usleep(50000);
  }
  die("veltlogin did not start: " + slurp(g_dir + "/svc.txt"));
}

// ---- The echo peer: the sizes of one request and its answer ----

struct sizes {
  size_t req, ans;
};
constexpr u32 kHdr = 8, kNetarb = 24, kNetstat = 20, kRid = 4;
constexpr sizes kRead{kHdr + kNetarb + kLen, kNetstat + kLen + kRid};
constexpr sizes kRdnxt{kHdr + kNetarb, kNetstat + kLen + kRid};
constexpr sizes kWrite{kHdr + kNetarb + kLen, kNetstat + kRid};

bool full(int fd, void *p, size_t n, bool in) {
  u8 *b = static_cast<u8 *>(p);
  for (size_t done = 0; done < n;) {
    const ssize_t r = in ? ::recv(fd, b + done, n - done, 0) : ::send(fd, b + done, n - done, MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

void start_echo() {
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (::bind(l, reinterpret_cast<sockaddr *>(&a), n) != 0 || ::listen(l, 1) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr *>(&a), &n) != 0)
    die("no echo listener");
  std::thread([l] {
    if (g_server_cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(g_server_cpu, &set);
      pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    const int fd = ::accept(l, nullptr, nullptr);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Each request begins with its answer's length.
    u8 buf[512];
    for (;;) {
      u32 ans = 0, req = 0;
      if (!full(fd, &req, 4, true) || !full(fd, &ans, 4, true) || req > sizeof buf || ans > sizeof buf ||
          !full(fd, buf, req - 8, true) || !full(fd, buf, ans, false))
        break;
    }
    ::close(fd);
  }).detach();
  g_echo = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(g_echo, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(g_echo, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) die("no echo connection");
}

void round_trip(const sizes &s) {
  u8 buf[512] = {};
  const u32 req = static_cast<u32>(s.req), ans = static_cast<u32>(s.ans);
  std::memcpy(buf, &req, 4);
  std::memcpy(buf + 4, &ans, 4);
  if (!full(g_echo, buf, s.req, false) || !full(g_echo, buf, s.ans, true)) die("the echo peer went");
}

// ---- The file operations ----

void fill(arb *a) {
  for (u32 i = 0; i < kRecords; ++i) {
    const std::vector<u8> r = net_pcfa::record(i);
    std::memcpy(g_rec, r.data(), kLen);
    if (!fm_testing::write_rec(a, g_rec, kLen)) die("fill failed: " + std::to_string(a->status));
  }
}

void read_key(arb *a, u32 i) {
  const std::vector<u8> r = net_pcfa::record(i);
  std::memcpy(g_rec, r.data(), kLen);
  a->rec = g_rec;
  a->rec_len = kLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual;
  if (!fm_read(a)) die("read failed: " + std::to_string(a->status));
}

void rdnxt(arb *a) {
  a->rec = g_rec;
  a->rec_len = kLen;
  a->options = 0;
  if (fm_rdnxt(a)) return;
  if (a->status != kFsEof) die("rdnxt failed: " + std::to_string(a->status));
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) die("start failed");
}

void bench_read(benchmark::State &st, arb *a) {
  std::mt19937 rng(7);
  for (auto _ : st) {
    if (a != nullptr)
      read_key(a, rng() % kRecords);
    else
      round_trip(kRead);
  }
}
void bench_rdnxt(benchmark::State &st, arb *a) {
  if (a != nullptr) {
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoFirst;
    a->rec = g_rec;
    fm_start(a);
  }
  for (auto _ : st) {
    if (a != nullptr)
      rdnxt(a);
    else
      round_trip(kRdnxt);
  }
}
void bench_write(benchmark::State &st, arb *a) {
  static std::map<arb *, u32> next;
  u32 &i = next.try_emplace(a, kRecords).first->second;
  for (auto _ : st) {
    if (a == nullptr) {
      round_trip(kWrite);
      continue;
    }
    const std::vector<u8> r = net_pcfa::record(i++);
    std::memcpy(g_rec, r.data(), kLen);
    // Keys repeat past 100,000 records: a duplicate is written once more
    // under the next number.
    if (!fm_testing::write_rec(a, g_rec, kLen) && a->status != kFsDupKey)
      die("write failed: " + std::to_string(a->status));
  }
}

// Keeps each run's wall-clock nanoseconds per iteration; median() of the
// repetitions.
class real_reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> runs_ns;
  double median(const std::string &name) {
    std::vector<double> &v = runs_ns[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 != 0 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const double unit = r.time_unit == benchmark::kNanosecond    ? 1
                          : r.time_unit == benchmark::kMicrosecond ? 1e3
                          : r.time_unit == benchmark::kMillisecond ? 1e6
                                                                   : 1e9;
      runs_ns[r.run_name.function_name].push_back(r.GetAdjustedRealTime() * unit);
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--server-cpu=", 13) == 0) {
      g_server_cpu = std::atoi(argv[i] + 13);
      for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
      --argc;
      --i;
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string port = start_server();
  ::setenv("VELTPATH", (g_dir + "/cli").c_str(), 1);
  ::setenv("VELT_SYS_ERR_LOG", (g_dir + "/cli.err").c_str(), 1);
  const int rc = velt::run_on_engine_thread([&] {
    if (!net_pcfa::start_engine()) return 70;
    if (!net_pcfa::make_client(port, "alice", "apw", "D1 ")) die("the client root cannot be made");
    g_rec = fm_testing::buf(kLen);
    g_remote = net_pcfa::open_file("D1 ", "PCFA", true);
    g_native = net_pcfa::open_file("D1 ", "NATIVE", true);
    if (g_remote == nullptr || g_native == nullptr) die("the files do not open: " + slurp(g_dir + "/srv.err"));
    fill(g_remote);
    fill(g_native);
    start_echo();
    const struct {
      const char *op;
      void (*fn)(benchmark::State &, arb *);
    } ops[] = {{"read", bench_read}, {"rdnxt", bench_rdnxt}, {"write", bench_write}};
    for (const auto &o : ops) {
      benchmark::RegisterBenchmark((std::string("BM_remote_") + o.op).c_str(), o.fn, g_remote)->UseRealTime();
      benchmark::RegisterBenchmark((std::string("BM_native_") + o.op).c_str(), o.fn, g_native)->UseRealTime();
      benchmark::RegisterBenchmark((std::string("BM_echo_") + o.op).c_str(), o.fn, nullptr)->UseRealTime();
    }
    real_reporter report;
    benchmark::RunSpecifiedBenchmarks(&report);
    std::printf("\nRemote operations per second against one native operation plus one bare round trip\n");
    std::printf("%-8s %12s %12s %12s %10s %10s %8s\n", "", "remote us", "native us", "echo us", "remote/s", "(b)+(c)/s",
                "ratio");
    for (const auto &o : ops) {
      const double r = report.median(std::string("BM_remote_") + o.op),
                   n = report.median(std::string("BM_native_") + o.op),
                   e = report.median(std::string("BM_echo_") + o.op);
      if (r <= 0) continue;
      std::printf("%-8s %12.2f %12.2f %12.2f %10.0f %10.0f %8.2f\n", o.op, r / 1e3, n / 1e3, e / 1e3, 1e9 / r,
                  1e9 / (n + e), (n + e) / r);
    }
    const u32 per_answer = std::min<u32>(velt::kNetMostAhead + 1u, static_cast<u32>(velt::kNetMaxBody / kLen));
    std::printf("read next: up to %u records an answer; the %u records of the fixture take %u answers\n", per_answer,
                kRecords, (kRecords + per_answer - 1) / per_answer);
    benchmark::Shutdown();
    return 0;
  });
  if (g_service > 0) {
    ::kill(g_service, SIGTERM);
    ::waitpid(g_service, nullptr, 0);
  }
  std::system(("rm -rf " + quote(g_dir)).c_str());
  return rc;
}

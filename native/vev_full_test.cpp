// A full disk while a writer process adds records to a keyed file: at any
// one of its writes (root splits and page splits of both keys among them)
// the writer ends with "OUT OF SPACE while writing <path>" and exit code
// 255, and once there is room again every record added before is found by
// every key, each key's scan delivers exactly those records, the pair is
// sound and more records go in. The same on a real small tmpfs; the text
// conversions and a start on a full file system leave no new file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/test_paths.h"
#include "native/brf.h"
#include "native/bt.h"
#include "native/testing/full_testing.h"
#include "native/testing/native_testing.h"
#include "native/vev_flat.h"

namespace {
namespace vev_full_test {

using velt_test::child;
using velt_test::full_record;
using velt_test::kFullKey0Len;
using velt_test::kFullRecLen;

// A scratch folder and what it holds, removed in this process: the loops
// below start a writer for every write of a run, and a shell and rm for
// each removal cost as much again.
void remove_dir(const std::string &dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the writer process did.
struct writer_run {
  int code = -1;
  std::string path;     // the file pair, without extension
  std::set<u32> added;  // records whose add returned
  u32 writes = 0;       // writes of a run that ended normally
  std::string errors;   // its standard error
};

// The helper that forks a writer process for each run (its "serve" mode),
// one for a test.
struct writers {
  child server{{VELT_FULL_HELPER, "serve"}};
};

// The writer's standard error goes to errors (outside a full disk).
writer_run run_writer(writers &w, const std::string &root, u32 n, u32 fault, const char *model,
                      std::string errors = "") {
  if (errors.empty()) errors = root + "/writer.err";
  w.server.send_line(root + "\tFULL\t" + errors + "\t" + std::to_string(n) + "\t" + std::to_string(fault) + "\t" +
                     model);
  writer_run r;
  for (std::string line; !(line = w.server.read_line()).empty();) {
    if (line.rfind("path ", 0) == 0) r.path = line.substr(5);
    if (line.rfind("w ", 0) == 0) r.added.insert(static_cast<u32>(std::stoul(line.substr(2))));
    if (line.rfind("writes ", 0) == 0) r.writes = static_cast<u32>(std::stoul(line.substr(7)));
    if (line.rfind("end ", 0) == 0) {
      r.code = std::stoi(line.substr(4));
      break;
    }
  }
  r.errors = slurp(errors);
  return r;
}

// What is wrong with the pair holding exactly the records `added`: each
// found by each key, each key's scan delivering them all in its order,
// the verifier's verdict; then `more` new records must go in. "" when
// all holds. With a writer stopped in the middle of an add (stopped), only
// the reach is checked: a scan may see that add's record, and the entries
// of a split page that its parent already gives to the new page twice
// (the scan is then taken as a set), or end on a damaged index.
std::string check_pair(const std::string &path, std::set<u32> added, u32 more, const u32 *stopped = nullptr) {
  int st;
  vev_file *f = brfopen(&st, path.c_str(), 0, kFullRecLen, false);
  if (f == nullptr) return "open: status " + std::to_string(st);
  vev_access *a = brfaccess(&st, f, 0, false);
  if (a == nullptr) {
    brfclose(f);
    return "access: status " + std::to_string(st);
  }
  std::string fault;
  u8 rec[kFullRecLen], got[kFullRecLen];
  u32 len = 0;
  auto check = [&] {
    for (int k = 0; k < 2 && fault.empty(); ++k) {
      brfsetkeyN(a, k);
      const u32 off = k == 0 ? 0 : kFullKey0Len;
      for (u32 n : added) {
        full_record(n, rec);
        st = brfseek(a, rec, kFullRecLen, kSeekEqual, got, sizeof got, &len);
        if (st != kVevOk || std::memcmp(got, rec, kFullRecLen) != 0) {
          fault = "key " + std::to_string(k) + " misses record " + std::to_string(n) + " (status " +
                  std::to_string(st) + ")";
          return;
        }
      }
      std::vector<std::string> want;
      for (u32 n : added) {
        full_record(n, rec);
        want.emplace_back(reinterpret_cast<char *>(rec) + off, 11);
      }
      std::sort(want.begin(), want.end());
      std::vector<std::string> seen;
      for (st = brffirst(a, got, sizeof got, &len); st == kVevOk; st = brfnext(a, got, sizeof got, &len)) {
        seen.emplace_back(reinterpret_cast<char *>(got) + off, 11);
        if (stopped != nullptr && std::strtoul(reinterpret_cast<char *>(got) + 3, nullptr, 10) == *stopped)
          seen.pop_back();
      }
      if (stopped != nullptr) {
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
      }
      // A scan over what a stopped writer left may also end on a damaged
      // index (a step that cannot move forward, which the key rebuild
      // mends); what it delivered up to there is still the file's own.
      const bool cut =
          stopped != nullptr && st == kBtDamaged && std::includes(want.begin(), want.end(), seen.begin(), seen.end());
      if (!cut && (st != kVevEnd || seen != want))
        fault = "scan of key " + std::to_string(k) + ": " + std::to_string(seen.size()) + " of " +
                std::to_string(want.size()) + " records, status " + std::to_string(st);
    }
  };
  check();
  if (stopped != nullptr) more = 0;
  // More records go in (numbers above every one the writer uses).
  for (u32 i = 0; i < more && fault.empty(); ++i) {
    const u32 n = 900000 + i;
    full_record(n, rec);
    if ((st = brfput(a, rec, kFullRecLen)) != kVevOk) fault = "add after: status " + std::to_string(st);
    added.insert(n);
  }
  if (fault.empty()) check();
  brfdeaccess(a);
  brfclose(f);
  if (fault.empty() && stopped == nullptr && brfanal(path.c_str(), false) != 1)
    fault = "the verifier calls the pair damaged";
  return fault;
}

// The writer's end on a full disk: its exit code and message.
std::string full_end(const writer_run &r) {
  if (r.code != 255) return "exit code " + std::to_string(r.code);
  const std::string want = "OUT OF SPACE while writing " + r.path;
  if (r.path.empty() || r.errors.find(want) == std::string::npos) return "message: " + r.errors;
  return "";
}

// Records enough that key 0 (7 entries a page) grows to three levels and
// key 1 (12 a page) splits its root and its leaves: every write of such a
// run is failed, in one writer process each.
constexpr u32 kAdds = 48;

struct fault_model {
  const char *name;
  const char *what;
};
const fault_model kModels[] = {
    {"once", "the one write fails, the writes after it go through"},
    {"full", "the disk stays full: every later write that makes a file longer fails too"},
    // Nothing is written after the failure, as if the writer had been
    // killed there: what it stopped in the middle of is left to the key
    // rebuild, but every record added before is still reached by every key.
    {"stop", "every later write fails too"},
};

void PrintTo(const fault_model &m, std::ostream *os) { *os << m.name; }

class FullDisk : public ::testing::TestWithParam<fault_model> {};

TEST_P(FullDisk, EveryWriteOfAddsThatSplitPagesReportsTheDiskAndLosesNothing) {
  const fault_model &m = GetParam();
  const std::string dir = velt_test::scratch_dir();
  writers w;
  const writer_run clean = run_writer(w, dir, kAdds, 0, "once");
  ASSERT_EQ(clean.code, 0) << clean.errors;
  ASSERT_EQ(clean.added.size(), kAdds);
  ASSERT_GT(clean.writes, kAdds * 3);
  EXPECT_EQ(check_pair(clean.path, clean.added, 0), "");
  remove_dir(dir);
  const bool stops = std::string(m.name) == "stop";
  std::vector<std::string> faults;
  for (u32 n = 1; n <= clean.writes; ++n) {
    const std::string d = velt_test::scratch_dir();
    const writer_run r = run_writer(w, d, kAdds, n, m.name);
    const u32 adding = velt_test::full_order(static_cast<u32>(r.added.size()), kAdds);
    std::string why = full_end(r);
    if (why.empty()) why = check_pair(r.path, r.added, 10, stops ? &adding : nullptr);
    if (!why.empty()) faults.push_back("write " + std::to_string(n) + ": " + why);
    remove_dir(d);
  }
  EXPECT_TRUE(faults.empty()) << m.what << ":\n" << ::testing::PrintToString(faults);
}

INSTANTIATE_TEST_SUITE_P(Models, FullDisk, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<fault_model> &i) { return std::string(i.param.name); });

// A tmpfs mounted for the test (only root may), filled by the writer to
// its last byte at sizes that stop it at different points, then enlarged.
TEST(FullTmpfs, FilledAndThenEnlarged) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; the write faults above stand for it";
  static const char *const sizes[] = {"48k",  "52k",  "56k",  "60k",  "64k",  "68k",  "72k",
                                      "76k",  "80k",  "84k",  "88k",  "92k",  "96k",  "100k",
                                      "104k", "108k", "112k", "116k", "120k", "124k", "128k"};
  for (const char *size : sizes) {
    const std::string dir = velt_test::scratch_dir();
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
      const int err = errno;
      rmdir(dir.c_str());
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(err);
    }
    const std::string out = velt_test::scratch_dir();
    writers w;
    const writer_run r = run_writer(w, dir, 100000, 0, "once", out + "/writer.err");
    remove_dir(out);
    EXPECT_EQ(full_end(r), "") << size;
    EXPECT_GT(r.added.size(), 10u) << size;
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT, "size=8m"), 0) << std::strerror(errno);
    EXPECT_EQ(check_pair(r.path, r.added, 30), "") << size;
    umount(dir.c_str());
    rmdir(dir.c_str());
  }
}

// -i= with each of its writes failing for a full disk: the message, exit
// code 255, and no new file left behind.
TEST(FullImport, SaysTheDiskIsFullAndLeavesNoFile) {
  const std::string dir = velt_test::scratch_dir();
  const std::string base = dir + "/T";
  constexpr int kLines = 12;
  {
    std::ofstream text(base);
    for (int i = 0; i < kLines; ++i) text << "line " << i << "\n";
  }
  static int writes, fail_at;
  auto convert = [&](int fault, std::string *out, std::string *err) {
    std::remove((base + ".dat").c_str());
    writes = 0;
    fail_at = fault;
    velt::vev_write_fault_point = [](int, i32) { return ++writes == fail_at ? ENOSPC : 0; };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = velt::flat2vev_run(base.c_str());
    *err = testing::internal::GetCapturedStderr();
    *out = testing::internal::GetCapturedStdout();
    velt::vev_write_fault_point = nullptr;
    return code;
  };
  std::string out, err;
  ASSERT_EQ(convert(0, &out, &err), 0) << err;
  EXPECT_EQ(out, base + " - " + std::to_string(kLines) + " records\n");
  const int total = writes;
  ASSERT_GT(total, 2);
  for (int n = 1; n <= total; ++n) {
    EXPECT_EQ(convert(n, &out, &err), 255) << "write " << n;
    EXPECT_EQ(err, "OUT OF SPACE while writing " + base + "\n") << "write " << n;
    EXPECT_EQ(out, "") << "write " << n;
    EXPECT_FALSE(std::filesystem::exists(base + ".dat")) << "write " << n;
  }
  remove_dir(dir);
}

// veltutil -i= on a tmpfs the text file leaves too little room on.
TEST(FullImport, OnASmallTmpfs) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; the write faults above stand for it";
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  if (bin == nullptr) GTEST_SKIP() << "VELT_TEST_BIN_DIR is unset (the test runs under ctest)";
  const std::string dir = velt_test::scratch_dir();
  const std::string out = velt_test::scratch_dir();
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=32k") != 0) {
    const int err = errno;
    rmdir(dir.c_str());
    rmdir(out.c_str());
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(err);
  }
  {
    std::ofstream text(dir + "/T");
    for (int i = 0; i < 200; ++i) text << std::string(90, 'a' + i % 26) << " " << i << "\n";
  }
  const std::string cmd = "cd '" + dir + "' && '" + std::string(bin) + "/programs/veltutil' '-i=" + dir +
                          "/T' </dev/null >'" + out + "/out' 2>'" + out + "/err'";
  const int st = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 255) << st;
  EXPECT_NE(slurp(out + "/err").find("OUT OF SPACE while writing " + dir + "/T"), std::string::npos)
      << slurp(out + "/err");
  EXPECT_FALSE(std::filesystem::exists(dir + "/T.dat"));
  umount(dir.c_str());
  rmdir(dir.c_str());
  remove_dir(out);
}

// On a small tmpfs holding an installation, filled to its last byte: a
// start of veltutil (which saves a compiled module first), -e= and -i=
// each end with their message and leave no new file.
TEST(FullFileSystem, AStartExportAndImportLeaveNoNewFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; the write faults above stand for it";
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  if (bin == nullptr) GTEST_SKIP() << "VELT_TEST_BIN_DIR is unset (the test runs under ctest)";
  if (std::system("command -v script >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "script(1), the start's terminal, is missing";
  const std::string dir = velt_test::scratch_dir();
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64m") != 0) {
    const int err = errno;
    rmdir(dir.c_str());
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(err);
  }
  const std::string out = velt_test::scratch_dir();
  const std::string root = dir + "/root", veltutil = std::string(bin) + "/programs/veltutil";
  auto sh = [&](const std::string &cmd) {
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  ASSERT_EQ(sh(std::string(VELT_SOURCE_DIR) + "/scripts/install.sh '" + bin + "' '" + root + "' >'" + out +
               "/install.log' 2>&1"),
            0)
      << slurp(out + "/install.log");
  {
    std::ofstream text(dir + "/T");
    for (int i = 0; i < 100; ++i) text << "line " << i << "\n";
  }
  sh("dd if=/dev/zero of='" + dir + "/filler' bs=64k 2>/dev/null");
  auto files = [&] {
    std::set<std::string> names;
    // Files only: a folder the start made for its module stays, empty.
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
      if (!e.is_directory()) names.insert(e.path().string());
    return names;
  };
  const std::set<std::string> before = files();
  // The start, on a terminal of its own.
  EXPECT_EQ(sh("cd '" + root + "' && TERM=xterm VELTPATH='" + root + "' timeout 60 script -qfec \"'" + veltutil +
               "' 2>'" + out + "/start.err'\" /dev/null </dev/null >/dev/null"),
            255);
  EXPECT_NE(slurp(out + "/start.err").find("OUT OF SPACE while writing " + root), std::string::npos)
      << slurp(out + "/start.err");
  EXPECT_EQ(sh("cd '" + root + "/00/0LA/Data' && timeout 60 '" + veltutil + "' -e=MESSAGE </dev/null >/dev/null 2>'" +
               out + "/export.err'"),
            1);
  EXPECT_EQ(slurp(out + "/export.err"), "Can't write output file (MESSAGE): No space left on device\n");
  EXPECT_EQ(
      sh("cd '" + dir + "' && timeout 60 '" + veltutil + "' -i=T </dev/null >/dev/null 2>'" + out + "/import.err'"),
      255);
  EXPECT_EQ(slurp(out + "/import.err"), "OUT OF SPACE while writing T\n");
  std::vector<std::string> added, gone;
  const std::set<std::string> after = files();
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
  EXPECT_TRUE(added.empty()) << ::testing::PrintToString(added);
  EXPECT_TRUE(gone.empty()) << ::testing::PrintToString(gone);
  umount(dir.c_str());
  rmdir(dir.c_str());
  remove_dir(out);
}

}  // namespace vev_full_test
}  // namespace

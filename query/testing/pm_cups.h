// A print scheduler of a test's own: configuration, socket, spool and logs
// in its folder, one queue "velt", the scheduler's default, on a file:
// device whose one filter passes the job's bytes through as they are (the
// machine has the scheduler and its client only, no filters). Clients
// reach it through CUPS_SERVER set to its socket.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/testing/test_files.h"

namespace pm_testing {

constexpr char kCupsPpd[] = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "VELT.PPD"
*Manufacturer: "velt"
*Product: "(velt)"
*ModelName: "velt print file"
*ShortNickName: "velt print file"
*NickName: "velt print file"
*PSVersion: "(3010.000) 0"
*cupsFilter: "text/plain 0 passthru"
*cupsFilter: "application/octet-stream 0 passthru"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4: ""
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
)ppd";

// Whether a test that cannot use the scheduler fails rather than skips:
// VELT_REQUIRE_PRINT set (scripts/test.sh sets it, since scripts/setup.sh
// installs the scheduler).
inline bool cups_required() {
  const char *r = std::getenv("VELT_REQUIRE_PRINT");
  return r != nullptr && *r != '\0' && std::strcmp(r, "0") != 0;
}

class private_cups {
 public:
  private_cups() = default;
  private_cups(const private_cups &) = delete;
  private_cups &operator=(const private_cups &) = delete;
  ~private_cups() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // Starts the scheduler: empty when it listens, else why it cannot.
  std::string start() {
    namespace fs = std::filesystem;
    if (access("/usr/sbin/cupsd", X_OK) != 0 || access("/usr/bin/lp", X_OK) != 0)
      return "no scheduler here: cupsd or lp is not installed (scripts/setup.sh installs them)";
    // The scheduler runs its filters from its folder and takes a device
    // file under /dev for a device: a scratch folder there (a TMPDIR in
    // /dev/shm, whose mount runs no programs) gives way to one in /tmp.
    const char *tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && std::string(tmp).starts_with("/dev/")) {
      char tmpl[] = "/tmp/velt_pm_cups.XXXXXX";
      if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
    } else {
      dir_ = velt_test::make_temp_dir("velt_pm_cups");
    }
    if (dir_.empty()) return "no folder for the scheduler";
    // The scheduler's own user reads the spool and writes the device file;
    // its programs' folders may be written by their owner only.
    chmod(dir_.c_str(), 0755);
    for (const char *d : {"/conf/ppd", "/spool/tmp", "/cache", "/state", "/log", "/out", "/bin/filter"}) {
      fs::create_directories(dir_ + d);
      chmod((dir_ + d).c_str(), std::string(d).starts_with("/bin") || std::string(d) == "/conf/ppd" ? 0755 : 0777);
    }
    chmod((dir_ + "/spool").c_str(), 0777);
    chmod((dir_ + "/bin").c_str(), 0755);
    chmod((dir_ + "/conf").c_str(), 0755);
    for (const char *d : {"daemon", "backend", "notifier"})
      fs::create_symlink(std::string("/usr/lib/cups/") + d, dir_ + "/bin/" + d);
    std::ofstream(dir_ + "/bin/filter/passthru") << "#!/bin/sh\nexec cat ${6:+\"$6\"}\n";
    chmod((dir_ + "/bin/filter/passthru").c_str(), 0755);
    std::ofstream(dir_ + "/conf/ppd/velt.ppd") << kCupsPpd;
    sock_ = dir_ + "/cups.sock";
    out_ = dir_ + "/out/job.prn";
    std::ofstream(dir_ + "/conf/cupsd.conf") << "Listen " << sock_ << "\n"
                                             << "LogLevel warn\nBrowsing No\nWebInterface No\n"
                                             << "<Location />\nOrder allow,deny\nAllow all\n</Location>\n";
    std::ofstream(dir_ + "/conf/cups-files.conf")
        << "FileDevice Yes\nServerRoot " << dir_ << "/conf\nServerBin " << dir_ << "/bin\nRequestRoot " << dir_
        << "/spool\nTempDir " << dir_ << "/spool/tmp\nCacheDir " << dir_ << "/cache\nStateDir " << dir_
        << "/state\nErrorLog " << dir_ << "/log/error_log\nAccessLog " << dir_ << "/log/access_log\nPageLog " << dir_
        << "/log/page_log\n";
    std::ofstream(dir_ + "/conf/printers.conf")
        << "<DefaultPrinter velt>\nState Idle\nAccepting Yes\nDeviceURI file:" << out_ << "\n</DefaultPrinter>\n";
    pid_ = velt_test::spawn_to_files(
        {"/usr/sbin/cupsd", "-f", "-c", dir_ + "/conf/cupsd.conf", "-s", dir_ + "/conf/cups-files.conf"},
        {"PATH=/usr/sbin:/usr/bin:/bin"}, dir_, dir_ + "/log/cupsd.out", dir_ + "/log/cupsd.err");
    if (pid_ < 0) return "the scheduler does not start";
    for (int i = 0; i < 500 && !fs::exists(sock_); ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "the scheduler ended at its start: " + velt_test::read_file(dir_ + "/log/cupsd.err") +
               velt_test::read_file(dir_ + "/log/error_log");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!fs::exists(sock_)) return "the scheduler opened no socket: " + velt_test::read_file(dir_ + "/log/error_log");
    return "";
  }

  // The bytes the queue's device received once they stop growing and
  // are not empty, waiting up to about twenty seconds; "" when none came.
  std::string printed() const {
    std::string got, before;
    for (int i = 0, still = 0; i < 1000 && still < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      got = velt_test::read_file(out_);
      still = !got.empty() && got == before ? still + 1 : 0;
      before = got;
    }
    return got;
  }
  // The scheduler's error log.
  std::string log() const { return velt_test::read_file(dir_ + "/log/error_log"); }

  const std::string &dir() const { return dir_; }
  const std::string &sock() const { return sock_; }
  const std::string &out() const { return out_; }

 private:
  std::string dir_, sock_, out_;
  pid_t pid_ = -1;
};

}  // namespace pm_testing

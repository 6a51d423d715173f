// The start-up's tests: runs of velt_runprobe (veltutil's start-up with
// recording process types, programs/velt_runprobe.cpp) or of
// veltutil on the installed root this test process copied
// (rt_root.h), and the records the runs read and write there.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/test_files.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "process/pc_rec.h"
#include "runtime/testing/rt_root.h"

extern char **environ;

namespace rt_testing {

struct run_out {
  int code = -1;
  std::string out, err;
  bool has(const std::string &s) const { return out.find(s) != std::string::npos; }
  // How many lines of the output begin with the text.
  int lines(const std::string &start) const {
    int n = 0;
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find('\n', at);
      if (out.compare(at, start.size(), start) == 0) ++n;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return n;
  }
  // The screens velt_runprobe wrote (VELT_RUNPROBE_SCREEN): for each, its
  // rows that are not blank, by row number from 1.
  std::vector<std::map<int, std::string>> screens() const {
    std::vector<std::map<int, std::string>> shown;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("screen ", 0) == 0) shown.emplace_back();
      if (l.rfind("row ", 0) != 0 || shown.empty()) continue;
      const size_t sp = l.find(' ', 4);
      shown.back()[std::stoi(l.substr(4, sp - 4))] = sp == std::string::npos ? "" : l.substr(sp + 1);
    }
    return shown;
  }
};

// The environment of a run on the copy: the test's, without the settings
// the start-up reads, the copy as the data root, a terminal type with
// default keymaps and a fixed clock; env adds NAME=value settings.
inline std::vector<std::string> run_env(const std::vector<std::string> &env) {
  static const char *const kDropped[] = {"VELTPATH=",      "TERM=",        "VELT_ZOBTERM=", "VELT_FAKE_TIME=",
                                         "VELT_RUNPROBE_", "VELT_KEYMAP=", "VELTUSER=",     "VELT_DATA_SERVER="};
  std::vector<std::string> out;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string s = *e;
    bool drop = false;
    for (const char *d : kDropped) drop = drop || s.compare(0, std::strlen(d), d) == 0;
    if (!drop) out.push_back(s);
  }
  out.push_back("VELTPATH=" + root());
  out.push_back("TERM=xterm");
  out.push_back("VELT_FAKE_TIME=2026121712000000");
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

// Runs the program of the build tree (programs/velt_runprobe by default)
// with the arguments, standard input from /dev/null.
inline run_out run_program(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                           const char *program = "velt_runprobe") {
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  EXPECT_NE(bin, nullptr);
  const std::string prog = std::string(bin != nullptr ? bin : ".") + "/programs/" + program;
  const std::string out = root() + "/run.out", err = root() + "/run.err";
  std::vector<std::string> words{prog};
  words.insert(words.end(), args.begin(), args.end());
  run_out r;
  const pid_t pid = velt_test::spawn_to_files(words, run_env(env), root(), out, err);
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  r.out = velt_test::read_file(out);
  r.err = velt_test::read_file(err);
  return r;
}

// What a run left of trouble on the copy: the soft system errors it
// logged (run with quiet_env() among its settings) and the crash reports
// under the root, one line each; empty after a clean run.
inline std::string soft_err_log() { return root() + "/syserr.log"; }
inline std::vector<std::string> quiet_env() { return {"VELT_SYS_ERR_LOG=" + soft_err_log()}; }
inline std::string trouble() {
  std::string out = velt_test::read_file(soft_err_log());
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root(), ec))
    if (e.path().extension() == ".STK") out += "crash report " + e.path().string() + "\n";
  return out;
}

// The login name of this test process's user, as the start-up finds it.
inline std::string login_name() {
  const passwd *pw = getpwuid(geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

// Every record of a file of the copy, in key order.
inline std::vector<std::vector<u8>> records_of(void (*init)(FDB *, KDB *, SDB *), u16 len) {
  std::vector<std::vector<u8>> recs;
  velt::cat_file f(init);
  if (!f.open(com->base_scope, 0, 0x0F, 0x0F)) return recs;
  arb *a = f.file();
  u8 *rec = fm_testing::buf(len);
  a->rec = rec;
  a->max_len = len;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a)) {
    a->options = 0;
    while (fm_rdnxt(a)) recs.emplace_back(rec, rec + len);
  }
  return recs;
}

// Deletes every record of a file of the copy.
inline void empty_file(void (*init)(FDB *, KDB *, SDB *)) {
  velt::cat_file f(init);
  ASSERT_TRUE(f.open(com->base_scope, 0, 0x0F, 0x0F)) << f.status();
  const u32 st = fm_del_all(f.file()) ? 0 : f.file()->status;
  ASSERT_TRUE(st == 0 || st == kFsEof || st == kFsNotFound) << st;
}

// Makes a file of 0SA in the copy anew, without records, as a new
// installation has it: a USER file whose records were deleted keeps their
// places and admits nobody. No access path of this process may be open on
// it.
inline void fresh_file(void (*init)(FDB *, KDB *, SDB *)) {
  velt::cat_file f(init);
  f.fdb()->options |= kFoScratch;  // the data pair alone
  ASSERT_TRUE(fm__scratch(f.fdb()) || f.fdb()->status == kFsNoFile) << f.fdb()->status;
  velt::cat_file made(init);
  ASSERT_TRUE(made.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << made.status();
}

// A process of the application's PROCESS design file, saved never (it is
// compiled when it loads; no statements): written, or with erase removed.
inline void design_process(const char *app, u8 type, const char *name, bool erase = false) {
  velt::cat_file f(INIT_DPROC_FDB, app, "00");
  ASSERT_TRUE(f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << app << " PROCESS " << f.status();
  arb *a = f.file();
  u8 *r = fm_testing::buf(velt::dproc::kLen);
  SET_BLANK(r, velt::dproc::kLen);
  r[velt::dproc::kType] = type;
  ut_cpy_fill(r + velt::dproc::kName, name, 30);
  r[velt::dproc::kShrData] = 0;
  r[velt::dproc::kResidency] = 0;
  std::memset(r + velt::dproc::kFileStamp, 0, 16);
  r[velt::dproc::kSave] = '0';
  if (!erase) {
    ASSERT_TRUE(fm_testing::write_rec(a, r, velt::dproc::kLen)) << name << " " << a->status;
    return;
  }
  a->rec = r;
  a->max_len = velt::dproc::kLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual | kAoHold;
  ASSERT_TRUE(fm_read(a)) << name << " " << a->status;
  a->options = 0;
  ASSERT_TRUE(fm_del(a)) << name << " " << a->status;
}

// A record of an open 0SA file of the copy read by its key or number
// (held), changed and written back, or deleted when erase is given; the
// record written new when there is none and fresh is given; the file
// closed.
template <class Change>
void change_sa_rec(arb *a, u16 len, const char *key, u32 rrn, Change change, void (*fresh)(u8 *) = nullptr,
                   bool erase = false) {
  ASSERT_NE(a, nullptr);
  u8 *rec = fm_testing::buf(len);
  std::memset(rec, ' ', len);
  if (key != nullptr) std::memcpy(rec, key, std::strlen(key));
  a->rec = rec;
  a->max_len = a->rec_len = len;
  a->key_num = 0;
  a->key_end = nullptr;
  a->rrn = rrn;
  a->options = (key != nullptr ? kAoEqual : 0) | kAoHold;
  const bool there = fm_read(a) != 0;
  ASSERT_TRUE(there || fresh != nullptr) << a->status;
  if (!there) fresh(rec);
  change(rec);
  a->rec_len = len;
  a->options = 0;
  ASSERT_TRUE(erase ? fm_del(a) : there ? fm_rewrite(a) : fm_write(a)) << a->status;
  ASSERT_TRUE(FM_CLOSE(a, 0));
}

// The print files the runs left under the root, each as text.
inline std::vector<std::string> print_files() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root() + "/PRINT", ec))
    if (e.is_regular_file() && e.path().extension() != ".cfg") out.push_back(velt_test::read_file(e.path().string()));
  return out;
}

}  // namespace rt_testing

// The process-level tests' kit: a fresh data root installed from the
// system applications' kit of the build tree (scripts/install.sh: the kit
// copied into the root and installed by veltutil -b) in a temporary
// directory removed at the end; a tmux session of 80 x 24 that runs one
// command with the environment given, takes keys, shows its screen and
// gives the command's exit code and the terminal's line modes after it;
// and a program run without a terminal, with its exit code and output.
//
//   road_kit::root r;                    // in a test: ASSERT_TRUE(r.ok())
//   road_kit::session s(r.dir());
//   ASSERT_TRUE(s.start(road_kit::quote(road_kit::veltutil()), r.env()));
//   ASSERT_TRUE(s.wait_for("Velt Runtime")) << s.screen();
//   s.keys("F2 1");
//   EXPECT_EQ(s.exit_code(), 0);
//
// Every setting of the test's environment whose name begins with VELT is
// dropped in the session and in a run (CTest's and a caller's alike): the
// command sees only the settings it is given. Tests only.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "native/vev_flat.h"
#include "term/testing/tm_tmux_testing.h"

extern char **environ;

namespace road_kit {

// The programs of the build tree.
inline std::string veltutil() { return VELT_VELTUTIL; }
inline std::string veltlogin() { return VELT_VELTLOGIN; }
inline std::string runprobe() { return VELT_RUNPROBE; }
// The build tree (the kit is its data/kit) and the checkout.
inline std::string build_dir() {
  std::string kit = VELT_KIT_DIR;
  return kit.substr(0, kit.size() - std::strlen("/data/kit"));
}
inline std::string source_dir() {
  const char *s = std::getenv("VELT_SOURCE_DIR");
  return s != nullptr && *s != 0 ? s : VELT_SOURCE_DIR;
}

// The whole text of a file ("" when it cannot be read).
inline std::string read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A shell word: the text in single quotes.
inline std::string quote(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A shell command's standard output.
using tm_tmux_testing::have_tmux;
inline std::string shell(const std::string &cmd) { return tm_tmux_testing::run(cmd); }

// A temporary directory holding a data root (dir()/data) installed from
// the build's kit as scripts/install.sh installs it (not installed: no
// root yet, as in a fresh checkout); removed with the object. APPL holds
// no record yet: the first start of veltutil on a terminal is the
// installation run. The build installs its kit so once, into the runtime
// tests' root (runtime/testing/root): the root is a copy of that one
// (its install.log names the paths of the build's), and install.sh runs
// only where the build tree has none.
//
// With a folder of added sources (laid out as data/sysapps, one folder per
// system application), the kit is made again for this root alone: the
// build's staging root copied, velt_mkdata --apps over the system
// applications' sources with each added file beside them (appended to a
// source of the same name, except the system parameters' sysparm.rec, one
// record, which takes the shipped one's place; a process an added record
// file names takes
// the place of the shipped one of that name: its records, images and
// statement groups are dropped from the copied sources), --kit, and that
// kit installed as
// scripts/install.sh installs the build's. The applications added beside
// the system ones (data/demo) are built into it too, with the added files
// of their folders appended alike, unless demo is false: then the kit
// holds the system applications alone.
namespace replaced {

// The names of the processes a processes.rec text gives (PROC NAME lines).
inline std::vector<std::string> names(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("PROC NAME = ", 0) == 0) out.push_back(line.substr(12));
  return out;
}

// Whether a line of a record or an image names one of the processes as
// its own (PROC NAME) or its owner (... OWNER NAME).
inline bool owned(const std::string &line, const std::vector<std::string> &procs) {
  for (const std::string &n : procs)
    if (line == "PROC NAME = " + n ||
        (line.size() > n.size() + 14 &&
         line.compare(line.size() - n.size() - 14, std::string::npos, " OWNER NAME = " + n) == 0))
      return true;
  return false;
}

// The statement group a "group" line opens belongs to one of them: its
// name is the word after the kind, quoted or not.
inline bool group_of(const std::string &line, const std::vector<std::string> &procs) {
  std::istringstream in(line);
  std::string word, kind;
  in >> word >> kind >> std::ws;
  std::string name;
  if (in.peek() == '"') {
    in.get();
    std::getline(in, name, '"');
  } else {
    in >> name;
  }
  for (const std::string &n : procs)
    if (name == n) return true;
  return false;
}

// text without the blocks of the processes: a block of processes.rec runs
// from its "[" line to the next; of images.src from "[IMAGE]" over its
// drawing and items to the next image or comment; of stmts.src from its
// "group" line to the next group or comment.
inline std::string drop(const std::string &text, const std::string &file, const std::vector<std::string> &procs) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string out;
  for (size_t i = 0; i < lines.size();) {
    size_t end = i + 1;
    bool mine = false;
    if (file == "stmts.src" && lines[i].rfind("group ", 0) == 0) {
      while (end < lines.size() && lines[end].rfind("group ", 0) != 0 && lines[end].rfind("#", 0) != 0) ++end;
      mine = group_of(lines[i], procs);
    } else if (file == "images.src" && lines[i] == "[IMAGE]") {
      for (bool drawing = false; end < lines.size(); ++end) {
        if (lines[end].rfind("[DRAWING", 0) == 0) drawing = true;
        if (lines[end] == "[END]") drawing = false;
        if (!drawing && (lines[end] == "[IMAGE]" || lines[end].rfind("#", 0) == 0)) break;
      }
    } else if (file == "processes.rec" && lines[i].rfind("[", 0) == 0) {
      while (end < lines.size() && lines[end].rfind("[", 0) != 0 && lines[end].rfind("#", 0) != 0) ++end;
    }
    if (file != "stmts.src")
      for (size_t k = i; k < end && !mine; ++k) mine = end > i + 1 && owned(lines[k], procs);
    if (!mine)
      for (size_t k = i; k < end; ++k) out += lines[k] + "\n";
    i = end;
  }
  return out;
}

// Drops from each system application's copied sources in src the
// processes the added folder's record files (*.rec) of that application
// give.
inline void apply(const std::string &added, const std::string &src) {
  std::error_code ec;
  for (const auto &app : std::filesystem::directory_iterator(added, ec)) {
    const std::string folder = src + "/" + app.path().filename().string();
    if (!std::filesystem::is_directory(folder, ec)) continue;
    std::vector<std::string> procs;
    for (const auto &f : std::filesystem::directory_iterator(app.path(), ec))
      if (f.path().extension() == ".rec")
        for (std::string &n : names(read(f.path().string()))) procs.push_back(std::move(n));
    if (procs.empty()) continue;
    for (const auto &f : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = f.path().filename().string();
      const std::string kind = f.path().extension() == ".rec" ? "processes.rec" : name;
      if (kind != "processes.rec" && kind != "images.src" && kind != "stmts.src") continue;
      const std::string kept = drop(read(f.path().string()), kind, procs);
      std::ofstream(f.path(), std::ios::binary | std::ios::trunc) << kept;
    }
  }
}

}  // namespace replaced

class root {
 public:
  explicit root(bool install = true, const std::string &added = "", bool demo = true) {
    std::string tmpl = velt_test::temp_base() + "/velt_road_XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return;
    dir_ = tmpl;
    // Readable by every account: a case may run a program as another user.
    ::chmod(dir_.c_str(), 0755);
    if (!install) {
      ok_ = true;
      return;
    }
    const std::string log = dir_ + "/install.out";
    std::string build = build_dir();
    if (!added.empty()) {
      if (!own_kit(added, log, demo)) {
        log_ = read(log);
        return;
      }
      build = dir_ + "/build";
    } else if (copy_installed()) {
      ok_ = true;
      return;
    }
    ok_ = std::system((quote(source_dir() + "/scripts/install.sh") + " " + quote(build) + " " + quote(data()) + " >>" +
                       quote(log) + " 2>&1")
                          .c_str()) == 0;
    log_ = read(log);
  }
  ~root() {
    if (!dir_.empty()) shell("rm -rf " + quote(dir_));
  }
  root(const root &) = delete;
  root &operator=(const root &) = delete;

  // Whether the installation completed; what install.sh said when not.
  bool ok() const { return ok_; }
  const std::string &log() const { return log_; }
  // The temporary directory and the data root inside it.
  const std::string &dir() const { return dir_; }
  std::string data() const { return dir_ + "/data"; }
  // The system error log of the runs that take env() (emptied by each
  // start), and the crash report veltutil would leave in the root.
  std::string sys_err_log() const { return dir_ + "/syserr.log"; }
  std::string crash_report() const { return data() + "/veltutil.STK"; }
  // The settings of a run on this root: the data root, a terminal type the
  // default keymaps cover, the system error log, a home of its own, a clock
  // that starts at noon (the status line's time stays while a test runs);
  // more adds NAME=value settings (a later one wins).
  std::vector<std::string> env(const std::vector<std::string> &more = {}) const {
    std::vector<std::string> e{"VELTPATH=" + data(),
                               "TERM=xterm",
                               "VELT_SYS_ERR_LOG=" + sys_err_log(),
                               "HOME=" + dir_,
                               "XDG_CONFIG_HOME=" + dir_,
                               "VELT_FAKE_TIME=2026121712000000"};
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }

 private:
  // The build's installed root copied into data(): whether it was there
  // and copied whole.
  bool copy_installed() {
    const std::string from = VELT_INSTALLED_ROOT;
    std::error_code ec;
    if (!std::filesystem::exists(from + "/install.log", ec)) return false;
    std::filesystem::copy(from, data(), std::filesystem::copy_options::recursive, ec);
    if (!ec) return true;
    std::filesystem::remove_all(data(), ec);
    return false;
  }
  // The kit of the sources with the added ones, in dir_/build/data/kit
  // beside the build's programs: false, with the account in log, when a
  // step fails.
  bool own_kit(const std::string &added, const std::string &log, bool demo) const {
    const std::string src = dir_ + "/src", b = dir_ + "/build", stage = dir_ + "/staging", more = dir_ + "/demo";
    const std::string apps = source_dir() + "/data/sysapps";
    // An added file of a folder that is no system application's goes to
    // the added applications' copy.
    const std::string copy = "set -e; mkdir -p " + quote(src) + " " + quote(b + "/data") + " " +
                             quote(b + "/programs") + "; cp -R " + quote(apps + "/.") + " " + quote(src) + "; cp -R " +
                             quote(source_dir() + "/data/demo") + " " + quote(more);
    if (std::system(("(" + copy + ") >" + quote(log) + " 2>&1").c_str()) != 0) return false;
    replaced::apply(added, src);
    std::string sh = "set -e; cd " + quote(added) + "; for f in */*; do if [ -d " + quote(src) +
                     "/\"${f%%/*}\" ]; then if [ \"${f##*/}\" = sysparm.rec ]; then cp \"$f\" " + quote(src) +
                     "/\"$f\"; else cat \"$f\" >>" + quote(src) + "/\"$f\"; fi; else cat \"$f\" >>" + quote(more) +
                     "/\"$f\"; fi; done; cp -R " + quote(build_dir() + "/data/staging") + " " + quote(stage) +
                     "; ln -s " + quote(veltutil()) + " " + quote(b + "/programs/veltutil") + "; ";
    // Without the added applications: their design and data folders go
    // from the staging root, and so do the files of 0SA only they fill
    // (SYSDIR is built whole again, without their records).
    if (!demo)
      sh += "for d in " + quote(stage) + "/[0-9][0-9]/* " + quote(stage) +
            "/???; do case ${d##*/} in 0AD|0LA|0SA|0DB) ;; *) rm -rf \"$d\";; esac; done; rm -f " + quote(stage) +
            "/0SA/Data/DATABASE.* " + quote(stage) + "/0SA/Data/DBXAP.*; ";
    sh += "VELTPATH=" + quote(stage) + " " + quote(VELT_MKDATA) + " --apps " + quote(src) +
          (demo ? " --with " + quote(more) : std::string()) + "; VELTPATH=" + quote(stage) + " " + quote(VELT_MKDATA) +
          " --kit " + quote(b + "/data/kit");
    return std::system(("(" + sh + ") >>" + quote(log) + " 2>&1").c_str()) == 0;
  }
  std::string dir_, log_;
  bool ok_ = false;
};

// One tmux session of 80 x 24 (a server of its own) running one command
// in dir with the settings given. After the command ends the pane's shell
// writes its exit code and the terminal's line modes ("icanon echo" when
// they are the shell's again) into files of dir, shows "ENDED" and waits.
class session {
 public:
  explicit session(std::string dir) : dir_(std::move(dir)), sock_(next_name()) {}
  ~session() { shell(tmux("kill-server") + " 2>/dev/null"); }
  session(const session &) = delete;
  session &operator=(const session &) = delete;

  // Starts cmd (a shell command line: quote its words) with env.
  bool start(const std::string &cmd, const std::vector<std::string> &env, int cols = 80, int rows = 24) {
    const std::string script = dir_ + "/" + sock_ + ".sh";
    std::ofstream sh(script);
    sh << "for v in $(env | sed -n 's/^\\(VELT[A-Za-z0-9_]*\\)=.*/\\1/p'); do unset \"$v\"; done\n";
    for (const std::string &e : env) {
      const size_t eq = e.find('=');
      sh << "export " << e.substr(0, eq) << "=" << quote(e.substr(eq + 1)) << "\n";
    }
    sh << "cd " << quote(dir_) << "\n"
       << cmd << "\necho $? >" << quote(rc_file()) << "\n"
       << "stty -a | tr ' ' '\\n' | grep -x -e echo -e -echo -e icanon -e -icanon | tr '\\n' ' ' >"
       << quote(modes_file()) << "\necho ENDED\nexec sleep 600\n";
    sh.close();
    std::remove(rc_file().c_str());
    std::remove(modes_file().c_str());
    return std::system(tmux("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " +
                            quote("sh " + quote(script)))
                           .c_str()) == 0;
  }
  // The screen as it stands (rows end with their last character).
  std::string screen() const { return shell(tmux("capture-pane -p")); }
  // Row n (from 1) of the screen, with its trailing blanks.
  std::string row(int n) const {
    std::istringstream in(screen());
    std::string l;
    for (int i = 0; i < n && std::getline(in, l);) ++i;
    return l;
  }
  // Waits (up to 30 s: a loaded machine) until the screen shows the text,
  // or no longer shows it.
  bool wait_for(const std::string &text) const {
    return wait([&] { return has(text); });
  }
  bool wait_gone(const std::string &text) const {
    return wait([&] { return !has(text); });
  }
  // Waits until the screen is this one again (a repaint can be seen half
  // done).
  bool wait_screen(const std::string &want) const {
    return wait([&] { return screen() == want; });
  }
  bool has(const std::string &text) const { return screen().find(text) != std::string::npos; }
  // Keys as tmux's send-keys names them ("F2", "C-p", "1", "Enter").
  void keys(const std::string &k) const { shell(tmux("send-keys " + k)); }
  // The cursor's place, "column,row" from 0.
  std::string cursor() const { return shell(tmux("display-message -p '#{cursor_x},#{cursor_y}'")); }
  // From now on, the bytes the command writes to the terminal are appended
  // to the file.
  void pipe_to(const std::string &file) const { shell(tmux("pipe-pane -o " + quote("cat >>" + quote(file)))); }
  // The command's exit code, once it has ended (-1 when it has not in 30 s).
  int exit_code() const {
    std::string rc;
    if (!wait([&] { return !(rc = read(rc_file())).empty() && rc.back() == '\n'; })) return -1;
    return std::atoi(rc.c_str());
  }
  // Whether the command has ended.
  bool ended() const { return !read(rc_file()).empty(); }
  // The line modes of the terminal after the command ("icanon echo" when
  // the program gave the terminal back; "" before it ends).
  std::string modes_after() const {
    std::string m;
    wait([&] { return !(m = read(modes_file())).empty(); });
    while (!m.empty() && m.back() == ' ') m.pop_back();
    return m;
  }

 private:
  template <class F>
  static bool wait(F done) {
    for (int i = 0; i < 600; ++i) {
      if (done()) return true;
      usleep(50000);
    }
    return false;
  }
  static std::string next_name() {
    static int n = 0;
    return "veltroad" + std::to_string(::getpid()) + "_" + std::to_string(++n);
  }
  std::string tmux(const std::string &args) const { return "tmux -L " + sock_ + " -f /dev/null " + args; }
  std::string rc_file() const { return dir_ + "/" + sock_ + ".rc"; }
  std::string modes_file() const { return dir_ + "/" + sock_ + ".modes"; }
  std::string dir_, sock_;
};

// From VELT MENU to the demonstration's customers: option 2 opens the
// demonstration's menu, whose option 1 is CUSTOMERS.
inline void to_customers(const session &s) {
  s.keys("F2 2");
  if (s.wait_for("5  Raise credit limits")) s.keys("F2 1");
}

// From CUSTOMERS back to VELT MENU: END leaves it for the demonstration's
// menu, END again leaves that.
inline void from_customers(const session &s) {
  s.keys("F4");
  if (s.wait_for("5  Raise credit limits")) s.keys("F4");
}

// The first start of veltutil on a terminal on a root just installed:
// the installation run (the system applications' APPL records, INSTALL),
// which ends by itself. Its exit code (-1 when it did not end in time).
inline int installation_run(const root &r) {
  session s(r.dir());
  if (!s.start(quote(veltutil()), r.env())) return -1;
  return s.exit_code();
}

// cmd (a shell command line) run in a session on the root with its
// settings and env, keys typed (unless null) once the screen shows
// wait_text: it ends 0, gives the terminal back and leaves no crash report
// and nothing in the system error log. Under ASSERT_NO_FATAL_FAILURE.
inline void expect_clean_run(const root &r, const std::string &cmd, const std::vector<std::string> &env,
                             const char *wait_text, const char *keys) {
  session s(r.dir());
  ASSERT_TRUE(s.start(cmd, r.env(env)));
  if (keys != nullptr) {
    ASSERT_TRUE(s.wait_for(wait_text)) << s.screen();
    s.keys(keys);
  }
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
  EXPECT_EQ(s.modes_after(), "icanon echo");
  EXPECT_EQ(read(r.crash_report()), "");
  EXPECT_EQ(read(r.sys_err_log()), "");
}

// Keys typed in the session in steps: "~TEXT~" between two keys waits
// until the screen shows the text, "~-TEXT~" until it no longer does.
// Under ASSERT_NO_FATAL_FAILURE.
inline void type_steps(const session &s, const std::string &all) {
  for (size_t at = 0, n = 0; at <= all.size(); ++n) {
    size_t end = all.find('~', at);
    if (end == std::string::npos) end = all.size();
    const std::string part = all.substr(at, end - at);
    at = end + 1;
    if (n % 2 == 0) {
      if (part.find_first_not_of(' ') != std::string::npos) s.keys(part);
    } else if (part[0] == '-') {
      ASSERT_TRUE(s.wait_gone(part.substr(1))) << part << " (at " << at << ")\n" << s.screen();
    } else {
      ASSERT_TRUE(s.wait_for(part)) << part << " (at " << at << ")\n" << s.screen();
    }
  }
}

// cmd run as expect_clean_run runs it, the keys typed in steps
// (type_steps) once the screen shows wait_text. Null keys: none.
inline void run_in_steps(const root &r, const std::string &cmd, const std::vector<std::string> &env,
                         const char *wait_text, const char *keys) {
  if (keys == nullptr) return expect_clean_run(r, cmd, env, wait_text, nullptr);
  session s(r.dir());
  ASSERT_TRUE(s.start(cmd, r.env(env)));
  ASSERT_TRUE(s.wait_for(wait_text)) << s.screen();
  ASSERT_NO_FATAL_FAILURE(type_steps(s, keys));
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
  EXPECT_EQ(s.modes_after(), "icanon echo");
  EXPECT_EQ(read(r.crash_report()), "");
  EXPECT_EQ(read(r.sys_err_log()), "");
}

// The screens of a snapshot file (VELT_TST_DIR's), each with its heading.
inline std::vector<std::string> snapshots(const std::string &text) {
  std::vector<std::string> out;
  const std::string rule = std::string(80, '#') + "\n";
  for (size_t at = 0; (at = text.find(rule, at)) != std::string::npos;) {
    const size_t head_end = text.find(rule, at + rule.size());
    if (head_end == std::string::npos) break;
    const size_t next = text.find(rule, head_end + rule.size());
    out.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return out;
}

// A recorded run of a program under a terminal: its script and snapshot
// (NAME.script, NAME.snapshot in a fixture folder), the keys the recording
// typed (tmux's names), and texts its screens show (screen, text), each
// screen as the key it names found it.
struct recorded_run {
  const char *name;
  const char *keys;
  std::vector<std::pair<size_t, std::string>> shown;
};
// A run of the program with the settings given, the keys typed (unless
// null) once it shows; under ASSERT_NO_FATAL_FAILURE.
using run_with = std::function<void(const std::vector<std::string> &env, const char *keys)>;

// Plays each run's script (VELT_SCRIPT_IN) under a test directory of the
// root (VELT_TST_DIR), in order: the screens it leaves are its snapshot,
// with the texts the run names.
inline void play_recorded(const root &r, const std::string &fixtures, const std::vector<recorded_run> &runs,
                          const run_with &run) {
  for (const recorded_run &w : runs) {
    SCOPED_TRACE(w.name);
    const std::string tst = r.dir() + "/" + w.name, fixture = fixtures + "/" + w.name;
    ASSERT_NO_FATAL_FAILURE(run({"VELT_SCRIPT_IN=" + fixture + ".script", "VELT_TST_DIR=" + tst}, nullptr));
    const std::string want = read(fixture + ".snapshot"), got = read(tst + "/actual/snapshot");
    ASSERT_FALSE(want.empty()) << fixture << ".snapshot";
    EXPECT_EQ(got, want);
    const std::vector<std::string> screens = snapshots(got);
    for (const auto &[at, text] : w.shown) {
      ASSERT_LT(at, screens.size()) << got;
      EXPECT_NE(screens[at].find(text), std::string::npos) << at << ": " << text << "\n" << screens[at];
    }
  }
}

// Records the runs' fixtures again: the keys typed under tmux with
// VELT_SCRIPT_OUT, the snapshots under VELT_TST_DIR.
inline void record_runs(const root &r, const std::string &fixtures, const std::vector<recorded_run> &runs,
                        const run_with &run) {
  for (const recorded_run &w : runs) {
    SCOPED_TRACE(w.name);
    const std::string tst = r.dir() + "/" + w.name, script = r.dir() + "/" + w.name + ".script";
    ASSERT_NO_FATAL_FAILURE(run({"VELT_SCRIPT_OUT=" + script, "VELT_TST_DIR=" + tst}, w.keys));
    std::ofstream(fixtures + "/" + w.name + ".script") << read(script) << "\n";
    std::ofstream(fixtures + "/" + w.name + ".snapshot") << read(tst + "/expect/snapshot");
  }
}

struct run_out {
  int code = -1;
  std::string out, err;
};

// Starts a program without a terminal (standard input /dev/null) in dir
// with the settings given (over the test's own, without those beginning
// with VELT), its standard output and error to the files named: its process
// id, or -1 when it could not start.
inline pid_t start(const std::vector<std::string> &argv_words, const std::vector<std::string> &env,
                   const std::string &dir, const std::string &out, const std::string &err) {
  // The test's settings, then the given ones, each name once (the last
  // setting of a name wins).
  std::vector<std::string> envs;
  for (char **e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "VELT", 4) != 0) envs.push_back(*e);
  envs.insert(envs.end(), env.begin(), env.end());
  const auto name = [](const std::string &e) { return e.substr(0, e.find('=')); };
  for (size_t i = 0; i < envs.size(); ++i)
    for (size_t j = i + 1; j < envs.size(); ++j)
      if (name(envs[i]) == name(envs[j])) {
        envs.erase(envs.begin() + static_cast<std::ptrdiff_t>(i--));
        break;
      }
  return velt_test::spawn_to_files(argv_words, envs, dir, out, err);
}

// A program run as start() starts it, until it ends: its exit code (128 +
// the signal when killed) and output.
inline run_out run(const std::vector<std::string> &argv_words, const std::vector<std::string> &env,
                   const std::string &dir) {
  const std::string out = dir + "/run.out", err = dir + "/run.err";
  run_out r;
  if (const pid_t pid = start(argv_words, env, dir, out, err); pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  r.out = read(out);
  r.err = read(err);
  return r;
}

// The flat text of -e= with the escapes of line ends and of the escape
// byte read back: each record's own bytes, then its line feed.
inline std::string unescaped(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto d = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1] ^ kFlatEscapeFlip) : 0;
    if (c == kFlatEscape && (d == '\n' || d == '\r' || d == kFlatEscape)) {
      out += static_cast<char>(d);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The records of a data file of the root as veltutil -e= writes them (one
// line a record, its line ends and escape bytes read back), read from a
// copy of the file; "?" when the export fails.
inline std::string exported(const root &r, const std::string &folder, const std::string &file) {
  const std::string flat = r.dir() + "/flat-" + file;
  std::filesystem::remove_all(flat);
  std::filesystem::create_directories(flat);
  for (const char *ext : {".dat", ".key"}) {
    std::error_code ec;
    std::filesystem::copy_file(r.data() + "/" + folder + "/" + file + ext, flat + "/" + file + ext, ec);
    if (ec) return "?";
  }
  const run_out o = run({veltutil(), "-e=" + file}, r.env(), flat);
  return o.code == 0 ? unescaped(read(flat + "/" + file)) : "?";
}

// A customer's fields as text: code, name and city as stored (blanks
// trimmed), the credit limit in cents and the status's token number.
using customer = std::vector<std::string>;

inline std::string trimmed(const std::string &s) {
  const size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? "" : s.substr(0, end + 1);
}

// CUSTOMER's record: code 6, name 30, city 4, the credit limit packed in
// 5 bytes (9 digits, 2 of them decimals), the status a token of 1 byte.
inline customer native_customer(const std::string &rec) {
  if (rec.size() != 46) return {"not a customer: " + rec};
  long cents = 0;
  for (size_t i = 40; i < 45; ++i) {
    const auto b = static_cast<unsigned char>(rec[i]);
    cents = cents * 10 + (b >> 4);
    if (i < 44) cents = cents * 10 + (b & 0x0F);
  }
  if ((static_cast<unsigned char>(rec[44]) & 0x0F) == 0x0D) cents = -cents;
  const unsigned token = static_cast<unsigned char>(rec[45]);
  return {trimmed(rec.substr(0, 6)), trimmed(rec.substr(6, 30)), trimmed(rec.substr(36, 4)), std::to_string(cents),
          std::to_string(token)};
}

inline std::vector<customer> customers(const root &r) {
  std::vector<customer> out;
  const std::string text = exported(r, "DEM/DEM/Data", "CUSTOMER");
  if (text == "?") return {{"?"}};
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(native_customer(text.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

// The customers the demonstration ships (data/demo/DEM/data.rec), as
// customers() gives them: the credit limit in cents, the status's token
// number (ACTIVE 1, ON HOLD 2, CLOSED 3).
inline std::vector<customer> shipped_customers() {
  std::vector<customer> out;
  std::istringstream in(read(source_dir() + "/data/demo/DEM/data.rec"));
  const auto value = [](const std::string &l, const std::string &name) {
    return l.rfind(name + " = ", 0) == 0 ? std::optional<std::string>(l.substr(name.size() + 3)) : std::nullopt;
  };
  for (std::string l; std::getline(in, l);) {
    if (l == "[CUSTOMER]") out.push_back(customer(5));
    if (out.empty()) continue;
    customer &c = out.back();
    if (auto v = value(l, "CU CODE")) c[0] = *v;
    if (auto v = value(l, "CU NAME")) c[1] = *v;
    if (auto v = value(l, "CU CITY")) c[2] = *v;
    if (auto v = value(l, "CU CREDIT")) {
      const size_t dot = v->find('.');
      c[3] = std::to_string(std::stol(v->substr(0, dot)) * 100 +
                            (dot == std::string::npos ? 0 : std::stol(v->substr(dot + 1))));
    }
    if (auto v = value(l, "CU STATUS")) c[4] = *v == "ACTIVE" ? "1" : *v == "ON HOLD" ? "2" : "3";
  }
  return out;
}

// The root's customers less the shipped ones as shipped: those a road
// added or changed.
inline std::vector<customer> own_customers(const root &r) {
  const std::vector<customer> shipped = shipped_customers();
  std::vector<customer> out;
  for (customer &c : customers(r))
    if (std::find(shipped.begin(), shipped.end(), c) == shipped.end()) out.push_back(std::move(c));
  return out;
}

// A road case on a root of its own with a design fixture's sources added
// (tests/fixtures/design/<sources>), installed and through its installation
// run with nothing in the system error log; skipped without tmux.
class design_root_test : public ::testing::Test {
 protected:
  explicit design_root_test(const std::string &sources) : r{true, fixtures() + "/" + sources} {}
  void SetUp() override {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(r.ok()) << r.log();
    ASSERT_EQ(installation_run(r), 0);
    EXPECT_EQ(read(r.sys_err_log()), "");
  }
  static std::string fixtures() { return source_dir() + "/tests/fixtures/design"; }
  root r;
};

}  // namespace road_kit

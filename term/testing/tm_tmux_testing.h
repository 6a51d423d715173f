// Shared by the terminal tests that drive programs under tmux: a shell
// command's output, and a pane of a tmux server of its own that runs one
// command. Tests only.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tm_tmux_testing {

inline std::string run(const std::string &cmd) {
  std::string out;
  if (std::FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// One pane running a shell command; after the command ends the pane shows
// "EXIT=<code>" and then the terminal's line modes ("icanon echo" when
// they are the shell's again).
class pane {
 public:
  explicit pane(const std::string &name)
      : sock_(name + std::to_string(::getpid()) + "_" + std::to_string(++serial())) {}
  ~pane() { run(tmux("kill-server") + " 2>/dev/null"); }
  pane(const pane &) = delete;
  pane &operator=(const pane &) = delete;

  // Starts the command (a script file in dir) in an 80 x 25 pane.
  bool start(const std::string &dir, const std::string &cmd) {
    const std::string script = dir + "/" + sock_ + ".sh";
    std::ofstream(script) << cmd << "\necho EXIT=$?\n"
                          << "stty -a | tr ' ' '\\n' | grep -x -e echo -e -echo -e icanon -e -icanon | tr '\\n' ' '\n"
                          << "echo\nsleep 60\n";
    return std::system(tmux("new-session -d -x 80 -y 25 'sh " + script + "'").c_str()) == 0;
  }
  // The screen, long lines joined as they were written.
  std::string screen() const { return run(tmux("capture-pane -p -J")); }
  bool wait_for(const std::string &text) const {
    for (int i = 0; i < 600; ++i) {  // up to 30 s on a loaded machine
      if (screen().find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
  bool wait_gone(const std::string &text) const {
    for (int i = 0; i < 600; ++i) {
      if (screen().find(text) == std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
  void keys(const std::string &k) const { run(tmux("send-keys " + k)); }
  void resize(int cols, int rows) const {
    run(tmux("resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows)));
  }
  // The line modes of the pane's terminal, seen from outside while the
  // program runs: "-icanon -echo" in the program's raw mode.
  std::string modes() const {
    std::string tty = run(tmux("display -p '#{pane_tty}'"));
    while (!tty.empty() && tty.back() == '\n') tty.pop_back();
    std::string m = run("stty -F " + tty +
                        " -a | tr ' ' '\\n' | grep -x -e echo -e -echo -e icanon -e -icanon | tr "
                        "'\\n' ' '");
    while (!m.empty() && m.back() == ' ') m.pop_back();
    return m;
  }
  // The process the pane's shell runs the command in (the shell's one
  // child), or 0.
  pid_t program() const {
    const std::string shell = run(tmux("display -p '#{pane_pid}'"));
    return static_cast<pid_t>(std::atoi(run("pgrep -P " + std::to_string(std::atoi(shell.c_str()))).c_str()));
  }

 private:
  static int &serial() {
    static int n = 0;
    return n;
  }
  std::string tmux(const std::string &args) const { return "tmux -L " + sock_ + " -f /dev/null " + args; }
  std::string sock_;
};

}  // namespace tm_tmux_testing

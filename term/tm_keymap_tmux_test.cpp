// The default keymaps on real terminals: for each listed terminal type,
// tmux runs the keymap program with TERM set to the type over a data root
// built as an installation builds it, the test types every standard
// combination as the type's own terminfo bytes, and the window manager's
// keymap must give each combination's logical key. veltutil then starts
// its window manager in the same terminal without a keymap error. Skipped
// without tmux or the type's terminfo entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "term/testing/tm_tmux_testing.h"
#include "term/tm_keydef.h"
#include "term/tm_local.h"

// After the engine's headers: terminfo defines macros by capability name.
#include <curses.h>
#include <term.h>

namespace {
namespace tm_keymap_tmux_test {

using namespace velt;

using tm_tmux_testing::run;
using velt_test::read_file;

std::string bin(const char *rel) {
  const char *b = std::getenv("VELT_TEST_BIN_DIR");
  return std::string(b != nullptr ? b : ".") + "/" + rel;
}

// The bytes a terminal of the type sends for the key code, or "" for a
// code no key of it sends. The type's description must be set up.
std::string bytes_of(u16 code) {
  if (const char *cap = kd_code_cap(code)) {
    const char *s = tigetstr(const_cast<char *>(cap));
    return s != nullptr && s != reinterpret_cast<char *>(-1) ? s : "";
  }
  if (code == kKcReturn) return "\r";
  if (code == kKcTab) return "\t";
  if (code < 0x100) return std::string(1, static_cast<char>(code));
  // Alt+letter or digit: Escape, then the character.
  if ((code & 0xFF00) == (kKcAlt | kKcKey)) {
    const char c = static_cast<char>(code & 0xFF);
    return std::string("\033") + static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return "";
}

class KeymapTmux : public ::testing::TestWithParam<const char *> {
 protected:
  std::string dir, sock;
  void TearDown() override {
    if (!sock.empty()) run("tmux -L " + sock + " kill-server 2>/dev/null");
    if (!dir.empty()) run("rm -rf " + dir);
  }
  bool wait_file(const std::string &path, const std::string &text, int tenths) {
    for (int i = 0; i < tenths; ++i) {
      if (read_file(path).find(text) != std::string::npos) return true;
      usleep(100000);
    }
    return false;
  }
};

TEST_P(KeymapTmux, EveryStandardCombinationGivesItsLogicalKey) {
  const char *type = GetParam();
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  int rc = 0;
  TERMINAL *saved = cur_term;
  if (setupterm(const_cast<char *>(type), 2, &rc) != OK) GTEST_SKIP() << "no terminfo entry for " << type;

  // Every combination the default assignment builds, as the type's bytes;
  // one whose codes no key sends (TAB 2's fixed code) is left out.
  kd_assignment a;
  char err[256] = "";
  ASSERT_TRUE(
      kd_read_assignment((std::string(VELT_SOURCE_DIR) + "/data/keymaps/default.keys").c_str(), &a, err, sizeof err))
      << err;
  std::string hex, want;
  u32 count = 0;
  for (const kd_combo &c : kd_make_all(a.keys, nullptr)) {
    std::string bytes;
    bool typeable = true;
    for (u16 code : c.seq.c) {
      if (code == kSeqEnd) break;
      const std::string b = bytes_of(code);
      typeable = typeable && !b.empty();
      bytes += b;
    }
    if (!typeable) continue;
    for (unsigned char ch : bytes) {
      char h[4];
      std::snprintf(h, sizeof h, " %02x", ch);
      hex += h;
    }
    want += std::to_string(c.logical) + "\n";
    ++count;
  }
  del_curterm(cur_term);
  set_curterm(saved);
  ASSERT_GT(count, 170u);

  char tmpl[] = "/tmp/velt_kmux_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  const std::string root = dir + "/root", src = std::string(VELT_SOURCE_DIR) + "/data/";
  ASSERT_EQ(
      std::system(("env VELTPATH=" + root + " " + bin("data/velt_mkdata") + " " + src + "messages/00.msg " + src +
                   "tokens/tokens.src " + src + "keymaps/default.keys --dict " + bin("data/staging") + " >/dev/null")
                      .c_str()),
      0);
  {
    std::ofstream sh(dir + "/run.sh");
    sh << "cd " << dir << "\nexport TERM=" << type << " VELTPATH=" << root << "\n"
       << VELT_TERM_KEYS << " " << dir << "/keys.txt " << count << " 2>" << dir << "/keys.err\n"
       << bin("programs/veltutil") << " 2>" << dir << "/veltutil.err\necho $? >" << dir << "/veltutil.rc\nsleep 60\n";
  }
  sock = "veltkm" + std::to_string(getpid());
  ASSERT_EQ(
      std::system(("tmux -L " + sock + " -f /dev/null new-session -d -x 80 -y 25 'sh " + dir + "/run.sh'").c_str()), 0);
  const std::string keys = dir + "/keys.txt";
  ASSERT_TRUE(wait_file(keys, "ready", 300)) << read_file(dir + "/keys.err");
  run("tmux -L " + sock + " send-keys -H" + hex);
  ASSERT_TRUE(wait_file(keys, "done", 300)) << read_file(keys) << read_file(dir + "/keys.err");
  EXPECT_EQ(read_file(keys), "ready\n" + want + "done\n");

  // veltutil finds the keymap of the type and starts its window manager:
  // its start goes on to the system applications' APPL file, which this
  // root of messages and keymaps has no design for.
  ASSERT_TRUE(wait_file(dir + "/veltutil.rc", "\n", 300));
  EXPECT_EQ(read_file(dir + "/veltutil.rc"), "19\n") << read_file(dir + "/veltutil.err");
  EXPECT_NE(read_file(dir + "/veltutil.err").find("VELT Startup Failure: Cannot create APPL file"), std::string::npos)
      << read_file(dir + "/veltutil.err");
}

// veltutil -k on the terminal: the keys of the default assignment, typed
// as xterm's bytes, make the keymaps of the terminal type for all users
// (the test's user owns the data root: the administrator).
TEST_F(KeymapTmux, TheKeyboardDefinitionWritesTheKeymapsOnTheTerminal) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  int rc = 0;
  TERMINAL *saved = cur_term;
  if (setupterm(const_cast<char *>("xterm"), 2, &rc) != OK) GTEST_SKIP() << "no terminfo entry for xterm";
  kd_assignment a;
  char err[256] = "";
  ASSERT_TRUE(
      kd_read_assignment((std::string(VELT_SOURCE_DIR) + "/data/keymaps/default.keys").c_str(), &a, err, sizeof err))
      << err;
  std::string hex = " 79";  // Y: continue
  for (const kd_seq &k : a.keys)
    for (unsigned char ch : bytes_of(k.c[0])) {
      char h[4];
      std::snprintf(h, sizeof h, " %02x", ch);
      hex += h;
    }
  hex += " 79";  // Y: all keys entered
  del_curterm(cur_term);
  set_curterm(saved);

  char tmpl[] = "/tmp/velt_kmux_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  // A data root with the messages of language 00, which the start opens.
  const std::string src = std::string(VELT_SOURCE_DIR) + "/data/";
  ASSERT_EQ(std::system(("env VELTPATH=" + dir + "/root " + bin("data/velt_mkdata") + " " + src + "messages/00.msg " +
                         src + "tokens/tokens.src --dict " + bin("data/staging") + " >/dev/null")
                            .c_str()),
            0);
  {
    std::ofstream sh(dir + "/run.sh");
    sh << "cd " << dir << "\nexport TERM=xterm VELTPATH=" << dir << "/root\n"
       << bin("programs/veltutil") << " -k 2>" << dir << "/err.txt\necho rc=$?\nsleep 60\n";
  }
  sock = "veltkk" + std::to_string(getpid());
  ASSERT_EQ(
      std::system(("tmux -L " + sock + " -f /dev/null new-session -d -x 80 -y 25 'sh " + dir + "/run.sh'").c_str()), 0);
  const auto screen = [&] { return run("tmux -L " + sock + " capture-pane -p"); };
  bool asked = false;
  for (int i = 0; i < 300 && !asked; ++i, usleep(100000))
    asked = screen().find("Continue? (Y or N)") != std::string::npos;
  ASSERT_TRUE(asked) << screen() << read_file(dir + "/err.txt");
  run("tmux -L " + sock + " send-keys -H" + hex);
  bool ended = false;
  for (int i = 0; i < 300 && !ended; ++i, usleep(100000)) ended = screen().find("rc=") != std::string::npos;
  ASSERT_TRUE(ended) << screen();
  EXPECT_NE(screen().find("Keymap for terminal XTERM successfully completed!\nrc=1"), std::string::npos) << screen();
}

INSTANTIATE_TEST_SUITE_P(Types, KeymapTmux,
                         ::testing::Values("xterm", "xterm-256color", "screen", "screen-256color", "tmux",
                                           "tmux-256color", "linux", "vt100"),
                         [](const auto &i) {
                           std::string n = i.param;
                           for (char &c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace tm_keymap_tmux_test
}  // namespace

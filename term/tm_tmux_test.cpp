// The screen program on a real terminal: tmux runs it, the tests type with
// send-keys and read the screen with capture-pane. Skipped without tmux.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "term/testing/tm_tmux_testing.h"

namespace {
namespace tm_tmux_test {

using tm_tmux_testing::run;

class Tmux : public ::testing::Test {
 protected:
  std::string dir, sock;
  static inline int starts = 0;  // across repeats too: each start its own server

  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/velt_tmux_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    sock = "velt" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + dir + "/data").c_str()), 0);
  }
  void TearDown() override {
    if (!sock.empty()) run(tmux("kill-server") + " 2>/dev/null");
    if (!dir.empty()) run("rm -rf " + dir);
  }
  std::string tmux(const std::string &args) const { return "tmux -L " + sock + " -f /dev/null " + args; }

  // Starts the program; after it ends the pane shows the terminal's modes.
  void start(const std::string &flags) {
    // A server of its own for each start: a server just killed may still
    // hold its socket when the next one starts.
    sock = "velt" + std::to_string(getpid()) + "_" + std::to_string(++starts);
    std::ofstream sh(dir + "/run.sh");
    sh << "env VELTPATH=" << dir << "/data " << VELT_TERM_SCREEN << " " << dir << "/out.txt " << flags << " 2>" << dir
       << "/err.txt\necho ENDED\nstty -a | tr ' ' '\\n' | grep -x -e echo -e icanon | tr '\\n' ' '\necho\nsleep 60\n";
    sh.close();
    ASSERT_EQ(std::system(tmux("new-session -d -x 80 -y 25 'sh " + dir + "/run.sh'").c_str()), 0);
    ASSERT_TRUE(wait_for("Name:"));
  }
  void keys(const std::string &k) { run(tmux("send-keys " + k)); }
  // Ends the program with the key: line mode with echo is back, and the
  // full-screen mode is left.
  void ends_restored(const char *flags, const char *last_key) {
    start(flags);
    keys(last_key);
    ASSERT_TRUE(wait_for("ENDED"));
    EXPECT_TRUE(wait_for("icanon echo")) << screen();
    EXPECT_EQ(screen().find("Name:"), std::string::npos) << screen();
  }
  std::string screen() const { return run(tmux("capture-pane -p")); }
  std::string cursor() const { return run(tmux("display -p '#{cursor_x},#{cursor_y}'")); }
  // Waits until the screen shows the text (the program runs on its own).
  bool wait_for(const std::string &text) {
    for (int i = 0; i < 600; ++i) {  // up to 30 s: a loaded machine, and a sanitizer report on the crash path
      if (screen().find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
  std::string result() const { return velt_test::read_file(dir + "/out.txt"); }
  bool wait_result(const std::string &text) {
    for (int i = 0; i < 600; ++i) {  // up to 30 s: a loaded machine, and a sanitizer report on the crash path
      if (result().find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
};

// A full field: with automatic tab-out the cursor goes on to the next
// field; without it the cursor stays after the last cell and what is
// typed next is refused with the bell until a key moves it (TAB).
TEST_F(Tmux, TypedKeysReachTheItemsWithAutoTabOnAndOff) {
  static const struct {
    const char *flags;
    const char *cursor;  // after the fifth letter fills the name
    const char *city;    // after "fg" and then TAB "hi"
    const char *beeps;
  } cases[] = {{"", "14,3\n", "city=hi ", "beeps=2\n"}, {"--auto-tab", "23,3\n", "city=fg        ", "beeps=0\n"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    start(c.flags);
    keys("abcde");
    ASSERT_TRUE(wait_for("Name: abcde"));
    // The text can show before the cursor has moved after it.
    for (int i = 0; i < 600 && cursor() != c.cursor; ++i) usleep(50000);
    EXPECT_EQ(cursor(), c.cursor);
    keys("fg");
    if (c.flags[0] == 0) {
      // Refused where it stands: the cursor has not moved.
      for (int i = 0; i < 40; ++i) usleep(50000);
      EXPECT_EQ(cursor(), c.cursor);
      keys("Tab hi");
    }
    keys("Enter");
    ASSERT_TRUE(wait_result("keys=304,"));
    // The program writes the file again after every key it gets: a read
    // can fall between its truncation and its write.
    EXPECT_TRUE(wait_result(std::string("name=abcde\n") + c.city)) << result();
    EXPECT_TRUE(wait_result(c.beeps)) << result();
    keys("F4");
    ASSERT_TRUE(wait_for("ENDED"));
    run(tmux("kill-server"));
  }
}

TEST_F(Tmux, EscapeAndAnEscapePrefixedKeyDecodeApart) {
  start("");
  // Escape alone is CANCEL; Alt+X (Escape then x) is option 7; an arrow
  // (Escape [ A) moves without ending the show.
  keys("Escape");
  ASSERT_TRUE(wait_result("keys=278,"));
  keys("M-x");
  ASSERT_TRUE(wait_result("keys=278,7,"));
  keys("Up F4");
  ASSERT_TRUE(wait_result("keys=278,7,274,"));
}

TEST_F(Tmux, ABrokenSequenceBeepsAndDropsItsBreakingKey) {
  start("");
  keys("C-k z a C-k n");
  ASSERT_TRUE(wait_result("keys=261,"));
  EXPECT_TRUE(wait_result("name=a    ")) << result();
  EXPECT_TRUE(wait_result("beeps=1\n")) << result();
  keys("F4");
}

// A message as wide as the screen shows to its last column.
TEST_F(Tmux, AMessageAsWideAsTheScreenShowsWhole) {
  start("--message");
  std::string wide;
  for (int i = 0; i < 79; ++i) wide += static_cast<char>('0' + i % 10);
  wide += 'Z';
  EXPECT_TRUE(wait_for(wide)) << screen();
  keys("F4");
  ASSERT_TRUE(wait_for("ENDED"));
}

TEST_F(Tmux, TheTerminalIsRestoredOnExit) { ends_restored("", "F4"); }

TEST_F(Tmux, TheTerminalIsRestoredAfterACrash) { ends_restored("--crash", "F9"); }

}  // namespace tm_tmux_test
}  // namespace

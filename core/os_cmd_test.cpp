/*
 * Runs os_parse_cmd over command lines given as words and checks its result, the arguments it
 * leaves and the fields it fills. The whole run happens in the constructor of parse, so a test
 * sets up environment, hooks and output capture first and reads the members afterwards. Part of
 * the outcome lands in the globals com and ss_session, which outlive a run. Options that end the
 * process run in death-test children, with stubs in the velt hook pointers reporting their calls
 * on stderr.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"

namespace {

std::string text(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }
// n must be at least s.size(): the difference is unsigned and would wrap to a huge count.
std::string padded(const std::string &s, size_t n) { return s + std::string(n - s.size(), ' '); }

// One run of the parser over a command line given as words.
struct parse {
  std::vector<std::string> words;
  std::vector<char *> argv;
  int argc;
  u8 invoc[144];
  char db[3];
  // No row expects 99, so a passing check shows that the parser wrote the mode, even where it is
  // 0.
  u8 mode = 99;
  bool result;

  explicit parse(std::vector<std::string> args) : words(std::move(args)) {
    // The name goes in before the pointers are taken, because an insertion moves the strings and
    // would leave earlier pointers stale.
    words.insert(words.begin(), "veltutil");
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    argc = static_cast<int>(words.size());
    std::memset(invoc, ' ', sizeof invoc);
    invoc[kInvocType] = 1;
    std::memset(db, ' ', 3);
    com->background = 0;
    // v is a local copy of the array's address while kept() reads the member, so the tests count
    // on the parser closing gaps within this same array.
    char **v = argv.data();
    result = os_parse_cmd(&argc, &v, invoc, db, &mode);
  }
  std::string kept() const {
    std::string s;
    for (int i = 1; i < argc; ++i) s += (i > 1 ? " " : "") + std::string(argv[i]);
    return s;
  }
};

TEST(ParseCmd, Options) {
  struct {
    std::vector<std::string> args;
    bool result;
    u8 mode;
    const char *app;  // 3 characters
    u8 type;
    const char *db;
    // Null marks a refused line: os_cmd_refusal is set and argc stays as it was. The result alone
    // does not tell, since "-b" also gives false but is taken, with mode 2. Options ahead of the
    // refused one have already acted: "-d=xyz" leaves XYZ in db although the -a after it is
    // refused.
    const char *kept;
  } cases[] = {
      {{"-t=inq"}, true, 0, "   ", 9, "   ", ""},
      {{"-t=input"}, true, 0, "   ", 2, "   ", ""},
      {{"-t=sub"}, true, 0, "   ", 6, "   ", ""},
      {{"-t=status"}, true, 0, "   ", 10, "   ", ""},
      {{"-T=Action"}, true, 0, "   ", 4, "   ", ""},
      {{"-t=j"}, true, 0, "   ", 8, "   ", ""},
      {{"-t=Menu"}, true, 0, "   ", 1, "   ", ""},
      {{"-t=o"}, true, 0, "   ", 3, "   ", ""},
      {{"-t=query"}, true, 0, "   ", 5, "   ", ""},
      {{"-t=update"}, true, 0, "   ", 7, "   ", ""},
      {{"-t=i"}, true, 0, "   ", 2, "   ", ""},
      {{"-t=x"}, false, 0, "   ", 1, "   ", nullptr},
      {{"-t"}, false, 0, "   ", 1, "   ", nullptr},
      {{"-a=AB"}, false, 0, "   ", 1, "   ", nullptr},
      {{"file", "-a=AB", "-b"}, false, 0, "   ", 1, "   ", nullptr},
      {{"-a=abc"}, true, 0, "ABC", 1, "   ", ""},
      {{"-a=abcd"}, false, 0, "   ", 1, "   ", nullptr},
      {{"-d=xyz", "-a=\"ab\""}, false, 0, "   ", 1, "XYZ", nullptr},
      {{"-d=xyz"}, true, 0, "   ", 1, "XYZ", ""},
      {{"-d=xy"}, false, 0, "   ", 1, "   ", nullptr},
      {{"/odbc_server"}, false, 6, "   ", 1, "   ", ""},
      {{"-fms_server"}, false, 5, "   ", 1, "   ", ""},
      {{"-ODBC_SERVER"}, false, 0, "   ", 1, "   ", "-ODBC_SERVER"},
      {{"-b"}, false, 2, "   ", 1, "   ", ""},
      {{"/K"}, false, 1, "   ", 1, "   ", ""},
      {{"one", "--VELT_X=1", "-q", "two", "/z"}, false, 0, "   ", 1, "   ", "one -q two /z"},
      {{"-a=abc", "-t=input", "-d=xyz", "left"}, true, 0, "ABC", 2, "XYZ", "left"},
      // A process name needs both an application and a process type.
      {{"-p=x"}, false, 0, "   ", 1, "   ", nullptr},
      {{"-a=abc", "-p=x"}, false, 0, "ABC", 1, "   ", nullptr},
      {{"-t=m", "-p=x", "left"}, false, 0, "   ", 1, "   ", nullptr},
      {{"-p=x", "-t=m", "-a=abc"}, true, 0, "ABC", 1, "   ", ""},
  };
  for (auto &c : cases) {
    std::string line;
    for (auto &a : c.args) line += a + " ";
    parse p(c.args);
    EXPECT_EQ(p.result, c.result) << line;
    EXPECT_EQ(velt::os_cmd_refusal.empty(), c.kept != nullptr) << line;
    EXPECT_EQ(p.mode, c.mode) << line;
    EXPECT_EQ(text(p.invoc + kInvocAp, 3), c.app) << line;
    EXPECT_EQ(p.invoc[kInvocType], c.type) << line;
    EXPECT_EQ(text(p.db, 3), c.db) << line;
    if (c.kept != nullptr) {
      EXPECT_EQ(p.kept(), c.kept) << line;
    } else {
      EXPECT_EQ(p.argc, static_cast<int>(c.args.size()) + 1) << "a stopped parse leaves the list: " << line;
    }
  }
}

TEST(ParseCmd, NameSessionKeymapAndSocket) {
  // -p is accepted because -a and -t come with it. Its value loses the quotes, is upper-cased and
  // gets a blank for the underscore, so MY PROC is followed by 23 blanks.
  parse p({"-a=abc", "-t=m", "-p=my_\"proc\"", "-s=sess0001", "-m=abc:vt100", "-f=7"});
  EXPECT_TRUE(p.result);
  EXPECT_EQ(text(p.invoc + kInvocName, 30), padded("MY PROC", 30)) << "underscores stand for blanks";
  EXPECT_EQ(text(ss_session, 8), "SESS0001");
  EXPECT_EQ(com->background, 1);
  EXPECT_EQ(text(com->keymap_user, 3), "ABC");
  EXPECT_EQ(text(com->keymap_name, 10), "VT100     ");
  EXPECT_EQ(com->net_socket, 7);
  EXPECT_EQ(p.kept(), "");

  parse q({});
  EXPECT_FALSE(q.result);
  EXPECT_EQ(text(ss_session, 8), "        ") << "blank without -s";
}

TEST(ParseCmd, TerminalTypeAndDefaultKeymap) {
  // This user is expected wherever VELT_KEYMAP has no part before a colon, so it must stand in com
  // before the runs.
  std::memcpy(com->user_id, "USR", 3);
  struct {
    const char *term;         // null: unset
    const char *velt_keymap;  // null: unset
    const char *type, *name, *user;
  } cases[] = {
      {nullptr, nullptr, "Windows   ", "WINDOWS   ", "USR"},
      {"xterm-256color", nullptr, "xterm-256c", "XTERM-256C", "USR"},
      {"xterm", "abc:vt100", "xterm     ", "VT100     ", "ABC"},
      {"xterm", "vt220", "xterm     ", "VT220     ", "USR"},
  };
  for (auto &c : cases) {
    c.term ? setenv("TERM", c.term, 1) : unsetenv("TERM");
    c.velt_keymap ? setenv("VELT_KEYMAP", c.velt_keymap, 1) : unsetenv("VELT_KEYMAP");
    parse p({});
    EXPECT_EQ(text(com->trm_type, 10), c.type);
    EXPECT_EQ(text(com->keymap_name, 10), c.name);
    EXPECT_EQ(text(com->keymap_user, 3), c.user);
  }
  // The last row left vt220 here, which later runs in this process would take as their keymap.
  unsetenv("VELT_KEYMAP");
}

TEST(ParseCmd, UsageTextAndModeThree) {
  testing::internal::CaptureStdout();
  parse p({"-u"});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.mode, kModeUsage);
  EXPECT_EQ(out.rfind("Usage:  -k                          define a new keymap\n", 0), 0u);
  EXPECT_NE(out.find("        -an=<data_file_name>        analyze a UNIXIO file\nRestrictions:\n"), std::string::npos);
}

TEST(ParseCmd, ThreeHundredArgumentsEnd) {
  // With the program name these make 301 words. Taking out -b leaves argc at 300, moves "last"
  // from index 300 to 299 and the closing null down to 300.
  std::vector<std::string> args(298, "word");
  args.push_back("-b");
  args.push_back("last");
  parse p(args);
  EXPECT_EQ(p.mode, kModeBootstrap);
  EXPECT_EQ(p.argc, 300);
  EXPECT_STREQ(p.argv[299], "last");
  EXPECT_EQ(p.argv[300], nullptr);
}

TEST(KeymapAndOptionValues, FieldsAreUpperCasedAndPadded) {
  struct {
    const char *value;
    const char *user, *name;
  } keymaps[] = {
      {"abc:vt100", "ABC", "VT100     "},
      {"vt220", "XYZ", "VT220     "},
      {"ab:", "AB ", "          "},
      {"toolong:averyverylongkeymap", "TOO", "AVERYVERYL"},
  };
  for (auto &c : keymaps) {
    // "vt220" has no colon and leaves the user alone, which shows only with a known value in
    // place; "ab:" pads the user and blanks the name.
    std::memcpy(com->keymap_user, "XYZ", 3);
    ss_parse_keymap(c.value);
    EXPECT_EQ(text(com->keymap_user, 3), c.user) << c.value;
    EXPECT_EQ(text(com->keymap_name, 10), c.name) << c.value;
  }
  struct {
    const char *source;
    u32 width;
    const char *want;
  } values[] = {{"a\"b\"c", 5, "ABC  "}, {"abcdefgh", 3, "ABC"}, {"", 2, "  "}, {"\"\"\"x", 1, "X"}};
  for (auto &c : values) {
    // No terminating zero is expected, so text() reads exactly width characters. Quotes do not
    // count towards the width: three quotes and an x at width 1 give X.
    char field[16];
    ss_stuff_arg(field, c.source, c.width);
    EXPECT_EQ(text(field, c.width), c.want) << c.source;
  }
}

// The return value becomes the exit code, so 11 for -an also proves that mode 1 was passed.
int analyse_stub(const char *file, int mode, int, int) {
  std::fprintf(stderr, "brfanal %s %d\n", file, mode);
  return 10 + mode;
}
void to_flat_stub(const char *file) { std::fprintf(stderr, "vev2flat %s\n", file); }
void from_flat_stub(const char *file) { std::fprintf(stderr, "flat2vev %s\n", file); }

TEST(ParseCmdDeathTest, FileUtilitiesEndTheProgram) {
  // The utilities end the program with exit(); the child is a fresh run of
  // this test, so its sanitizer leaves the parent's live blocks alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The sanitizer reads this variable at program start, so it must be in the environment the child
  // inherits.
  setenv("ASAN_OPTIONS", "detect_leaks=0:detect_stack_use_after_return=0", 1);
  // The child runs the test body again from the top and so sets these hooks itself before its
  // death test.
  velt::brfanal_point = analyse_stub;
  velt::vev2flat_point = to_flat_stub;
  velt::flat2vev_point = from_flat_stub;
  struct {
    std::vector<std::string> args;
    int code;
    const char *stderr_re;
  } cases[] = {
      {{"-an=f"}, 11, "brfanal f 1"},  {{"-AN=data/x"}, 11, "brfanal data/x 1"},
      {{"-anf=f"}, 12, "brfanal f 2"}, {{"-v=f"}, 10, "brfanal f 0"},
      {{"-e=f"}, 0, "vev2flat f"},     {{"x", "-e", "a", "-b"}, 0, "vev2flat a\nvev2flat -b\n$"},
      {{"-i=f"}, 0, "flat2vev f"},     {{"-i", "a", "b"}, 0, "flat2vev a\nflat2vev b\n$"},
  };
  // A bare -e or -i takes the words after it as file names, even "-b"; the x before -e is not
  // passed on.
  for (auto &c : cases) EXPECT_EXIT(parse{c.args}, testing::ExitedWithCode(c.code), c.stderr_re) << c.args[0];

  // With its hook null, an option must end with kExitNoUtility and a message. -x depends on a
  // different hook, which this test does not set.
  velt::brfanal_point = nullptr;
  velt::vev2flat_point = nullptr;
  EXPECT_EXIT(parse({"-v=f"}), testing::ExitedWithCode(velt::kExitNoUtility), "not available");
  EXPECT_EXIT(parse({"-e=f"}), testing::ExitedWithCode(velt::kExitNoUtility), "not available");
  EXPECT_EXIT(parse({"-x=4000"}), testing::ExitedWithCode(velt::kExitNoUtility), "network terminal");
}

u16 connect_stub(const char *host, int port) {
  std::fprintf(stderr, "connect %s %d\n", host, port);
  return std::strcmp(host, "bad") == 0 ? 0 : 42;
}

TEST(ParseCmd, NetworkTerminalClient) {
  velt::tmnet_cli_conn_point = connect_stub;
  struct {
    const char *arg;
    // A value without a colon is a port on 127.0.0.1. An empty value or a port that is no number
    // must give a message and not reach the hook.
    const char *called;  // null: not connected
    u16 socket;
  } cases[] = {
      {"-x=4000", "connect 127.0.0.1 4000\n", 42},
      {"-x=host.example:4001", "connect host.example 4001\n", 42},
      {"-x=bad:1", "connect bad 1\n", 0},
      {"-x=host:port", nullptr, 0},
      {"-x=", nullptr, 0},
  };
  for (auto &c : cases) {
    // Cleared so that a 42 from the row before cannot pass for this one's.
    com->net_socket = 0;
    testing::internal::CaptureStderr();
    parse p({c.arg});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(com->net_socket, c.socket) << c.arg;
    EXPECT_EQ(err.rfind(c.called ? c.called : "veltutil: ", 0), 0u) << c.arg << ": " << err;
  }
}

}  // namespace

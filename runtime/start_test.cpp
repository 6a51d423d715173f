// Process-level tests of the start-up: the built veltutil is run as the user
// would run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/test_files.h"

extern char **environ;

namespace {
namespace start_test {

struct outcome {
  int code = -1;
  std::string out, err;
};

using velt_test::read_file;

// Runs veltutil with the arguments; env holds NAME=value settings added to
// the test's environment (a bare NAME removes it).
outcome run(std::vector<std::string> args, std::vector<std::string> env = {}) {
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  EXPECT_NE(bin, nullptr);
  std::string prog = std::string(bin != nullptr ? bin : ".") + "/programs/veltutil";
  std::string dir_path = velt_test::temp_base() + "/velt_run_XXXXXX";
  char *dir = dir_path.data();
  EXPECT_NE(mkdtemp(dir), nullptr);
  std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";

  std::vector<std::string> envs;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string s = *e;
    bool replaced = false;
    for (auto &x : env) {
      std::string name = x.substr(0, x.find('='));
      if (s.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) envs.push_back(s);
  }
  for (auto &x : env)
    if (x.find('=') != std::string::npos) envs.push_back(x);
  args.insert(args.begin(), prog);
  std::vector<char *> argv, envp;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  outcome o;
  if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&fa);
  o.out = read_file(out);
  o.err = read_file(err);
  std::string cmd = std::string("rm -rf ") + dir;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return o;
}

const char kUsage[] =
    "Usage:  -k                          define a new keymap\n"
    "        -m=<[user_id:]keymap_name>  override keymap ID\n"
    "        -d=<database_id>            override startup database\n"
    "        -a=<application_id>         override startup application\n"
    "        -t=<process_type>           override startup process type\n"
    "        -p=<process_name>           override startup process name\n"
    "        -i=<flat_file_name>         convert a flat file into UNIXIO format\n"
    "        -e=<data_file_name>         convert a UNIXIO file into a flat format\n"
    "        -v=<data_file_name>         verify the integrity of a UNIXIO file\n"
    "        -an=<data_file_name>        analyze a UNIXIO file\n"
    "Restrictions:\n"
    "  An application_id and process_type must always be included when specifying\n"
    "  a process_name.  If an application_id is included without specifying a\n"
    "  process_type/name, the startup menu for the application will be used.\n"
    "\n"
    "  If no application_id is specified, the startup application and menu for the\n"
    "  database will be used.  If no database_id is specified, the startup database\n"
    "  defined for the user within System Administration is used.  If the startup\n"
    "  database is also unspecified, the Velt main menu is used.\n"
    "\n"
    "  The valid process_types are Menu, Job, Input, Output, Update, Action,\n"
    "  Inquiry, Query, Status, and Subroutine.\n"
    "  Use underscores (_) in place of any embedded spaces within parameters.\n";

TEST(Veltutil, UsagePrintsTheTextAndEndsWithOne) {
  outcome o = run({"-u"}, {"VELT_PD_SIGNS"});
  EXPECT_EQ(o.out, kUsage);
  EXPECT_EQ(o.code, 1);
}

// Without a terminal, on a copy of the installed root (and one case on a
// data root that is not there).
TEST(Veltutil, CommandLineOutcomes) {
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  std::string dir_path = velt_test::temp_base() + "/velt_root_XXXXXX";
  char *dir = dir_path.data();
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::error_code ec;
  std::filesystem::copy(std::string(bin) + "/runtime/testing/root", dir, std::filesystem::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string root = std::string("VELTPATH=") + dir;
  struct {
    std::vector<std::string> args;
    std::string root;
    int code;
    const char *err;  // part of standard error
  } cases[] = {
      // A foreground run needs a terminal.
      {{}, root, 12, "VELT Startup Failure: Unable to Initialize Window Manager: there is no terminal"},
      // A bad command line is refused at once, the reason after the usage
      // text.
      {{"-a=AB"}, root, 23, "Restrictions:\n"},
      {{"-a=AB"},
       root,
       23,
       "  Use underscores (_) in place of any embedded spaces within parameters.\n"
       "veltutil: -a=AB: the option needs an application id of 3 characters\n"},
      {{"-d=xy"}, root, 23, "veltutil: -d=xy: the option needs a database id of 3 characters\n"},
      {{"-t=Bogus"}, root, 23, "veltutil: -t=Bogus: the option needs a process type"},
      {{"-p=X"}, root, 23, "veltutil: -p=X: the option needs an application (-a=) and a process type (-t=) beside it"},
      {{"-a=0SA", "-p=X"}, root, 23, "the option needs an application (-a=) and a process type (-t=)"},
      // A start-up that is not there is refused before the window manager
      // (which has no terminal here).
      {{"-d=FOO"}, root, 20, "VELT Startup Failure: Database FOO is not defined (no DATABASE record)"},
      {{"-a=XYZ"}, root, 20, "VELT Startup Failure: Application XYZ is not defined (no APPL record)"},
      {{"-a=0LA"}, root, 20, "No default process could be found: application 0LA has no start-up menu"},
      {{"-a=0SA", "-t=Menu", "-p=NO_SUCH"},
       root,
       20,
       "VELT Startup Failure: Process \"NO SUCH\" of type 1 of application 0SA not found (no PROCESS record)"},
      // What names a process that is there, and words the options do not
      // know, go on to the window manager.
      {{"-t=Menu", "-a=0LA", "-p=VELT_MENU"}, root, 12, "Unable to Initialize Window Manager: there is no terminal"},
      {{"-a=0SA", "-t=Menu", "-p=SYSTEM_ADMINISTRATION"}, root, 12, "there is no terminal"},
      {{"-z", "foo"}, root, 12, "there is no terminal"},
      {{"-v=some.dat"}, root, 0, "some.dat:  File could not be opened"},
      {{"-b"}, root, 16, "Invalid command switch"},
      {{"/odbc_server"}, root, 1, "veltutil: the ODBC server is not built into this program\n"},
      // Nothing to define keys on; a login with no users to check admits
      // without asking.
      {{"-k"}, root, 13, "Unable to Initialize Terminal"},
      {{"-login"}, root, 12, "Unable to Initialize Window Manager"},
      // The messages of language 00 are needed before any of them.
      {{}, std::string("VELTPATH=") + dir + "/none", 18, "Unable to open System Administration files"},
  };
  for (auto &c : cases) {
    outcome o = run(c.args, {"VELT_PD_SIGNS", c.root});
    std::string line = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(o.code, c.code) << line << ": " << o.err;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << line << ": " << o.err;
  }
  std::filesystem::remove_all(dir, ec);
}

// The environment file of the data root and the "--" arguments are loaded
// before the common area is filled: a bad sign setting from either is
// reported by the start-up, the argument winning.
TEST(Veltutil, EnvironmentReachesTheStartUp) {
  std::string dir_path = velt_test::temp_base() + "/velt_root_XXXXXX";
  char *dir = dir_path.data();
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string env_file = std::string(dir) + "/velt.env";
  {
    std::ofstream f(env_file);
    f << "  VELT_PD_SIGNS=XY\n";
  }
  ASSERT_EQ(chmod(env_file.c_str(), 0644), 0);
  std::string root = std::string("VELTPATH=") + dir;

  outcome from_file = run({}, {root, "VELT_PD_SIGNS"});
  EXPECT_NE(from_file.out.find("VELT_PD_SIGNS must be two different letters"), std::string::npos) << from_file.out;
  outcome from_arg = run({"--VELT_PD_SIGNS=FB"}, {root, "VELT_PD_SIGNS"});
  EXPECT_EQ(from_arg.out.find("VELT_PD_SIGNS"), std::string::npos) << from_arg.out;
  EXPECT_EQ(from_arg.code, 18) << "the root holds no messages";

  ASSERT_EQ(chmod(env_file.c_str(), 0666), 0);
  outcome refused = run({}, {root, "VELT_PD_SIGNS"});
  EXPECT_EQ(refused.out.find("VELT_PD_SIGNS"), std::string::npos) << refused.out;
  EXPECT_NE(refused.err.find("can be written by others than its owner"), std::string::npos) << refused.err;
  std::string cmd = std::string("rm -rf ") + dir;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace start_test
}  // namespace

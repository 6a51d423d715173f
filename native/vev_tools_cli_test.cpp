// The native file utilities as the user runs them: veltutil -v=, -i=, -e=
// and -an=, and the verifier after a writer was killed in the middle of
// its run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "fms/fm.h"
#include "fms/mm_file.h"
#include "fms/testing/fm_testing.h"
#include "native/testing/dat_testing.h"
#include "native/u_drv.h"

namespace {
namespace vev_tools_cli_test {

struct outcome {
  int code = -1;
  std::string out, err;
};

using velt_test::read_file;

// Runs veltutil with one option, standard input from the text.
outcome veltutil(const std::string &dir, const std::string &option, const std::string &input = "") {
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  const std::string in = dir + "/in.txt", out = dir + "/out.txt", err = dir + "/err.txt";
  std::ofstream(in, std::ios::binary) << input;
  const std::string cmd = "cd '" + dir + "' && '" + std::string(bin != nullptr ? bin : ".") + "/programs/veltutil' '" +
                          option + "' <'" + in + "' >'" + out + "' 2>'" + err + "'";
  const int st = std::system(cmd.c_str());
  outcome o;
  o.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  o.out = read_file(out);
  o.err = read_file(err);
  return o;
}

TEST(Veltutil, VerifyConvertAndAnalyseFromTheCommandLine) {
  velt_test::dat_file d(0, true);
  bt_keydesc key{};
  key.seg_cnt = 1;
  key.segs[0] = {kSegAlpha, 4, 0};
  brfsetkey(d.a, &key, true, false, nullptr, 4);
  d.add(8, 'a');
  const i32 second = d.add(8, 'b');
  d.close();
  outcome o = veltutil(d.dir, "-v=t.dat");
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_EQ(o.err + o.out, "");
  o = veltutil(d.dir, "-an=t", "count rec\n");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "VEV>   2 active records; 0 deleted records\nVEV> ");
  d.patch(static_cast<u32>(second) + kRecHdrLen + 1, {'#'});
  o = veltutil(d.dir, "-v=t.dat");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "t.dat failed verification\n  Index points to wrong record at " + std::to_string(second) + "\n");

  std::ofstream(d.dir + "/lines", std::ios::binary) << "one\n\ntwo\n";
  o = veltutil(d.dir, "-i=lines");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "lines - 3 records\n");
  EXPECT_EQ(veltutil(d.dir, "-i=lines").code, 1);
  std::remove((d.dir + "/lines").c_str());
  o = veltutil(d.dir, "-e=lines.dat");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(read_file(d.dir + "/lines"), "one\n\ntwo\n");
}

// MESSAGE of the system applications holds records with line feeds and
// the escape in their binary fields: out, in again as a new file and out
// again, the two texts are the same, record for record.
TEST(Veltutil, MessageComesBackThroughItsTextRecordForRecord) {
  const std::string from = std::string(VELT_STAGING_ROOT) + "/00/0LA/Data/MESSAGE.dat";
  const std::string first = velt_test::scratch_dir(), second = velt_test::scratch_dir();
  ASSERT_EQ(std::system(("cp '" + from + "' '" + first + "/MESSAGE.dat'").c_str()), 0) << from;
  outcome o = veltutil(first, "-e=MESSAGE");
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string count = o.out;
  EXPECT_NE(read_file(first + "/MESSAGE").find('\x10'), std::string::npos);
  ASSERT_EQ(std::rename((first + "/MESSAGE").c_str(), (second + "/MESSAGE").c_str()), 0);
  o = veltutil(second, "-i=MESSAGE");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, count);
  ASSERT_EQ(std::rename((second + "/MESSAGE").c_str(), (first + "/MESSAGE").c_str()), 0);
  o = veltutil(second, "-e=MESSAGE");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, count);
  EXPECT_EQ(std::system(("cmp -s '" + first + "/MESSAGE' '" + second + "/MESSAGE'").c_str()), 0);
  std::system(("rm -rf '" + first + "' '" + second + "'").c_str());
}

// The verdict on a file whose writer (alone: with the file opened with
// share mask 0) was killed in the middle of its run.
void verify_after_kill(const char *file, bool alone) {
  velt::mm_bind();
  fm_testing::bind_disk_driver();
  ASSERT_TRUE(fm_testing::fresh_book());
  const std::string root = velt::data_root();
  velt::bt_stat_line_point = [](const char *) {};
  auto open = [file] {
    FDB *f = fm_testing::describe(file, 2);
    EXPECT_TRUE(FM_CREATE(f, com->base_scope, 10, kFoCreateOpen, 0x0F, 0x0F)) << f->status;
    return f->fi_arb ? fm_testing::open_arb(f) : nullptr;
  };
  arb *a = open();
  ASSERT_NE(a, nullptr);
  len_str n;
  ASSERT_TRUE(fm_nam(a, &n));
  const std::string path(n.str.get(), n.len);
  EXPECT_TRUE(FM_CLOSE(a, kAoKeepId));
  {
    std::vector<std::string> args{VELT_NATIVE_HELPER, "writer", root, file};
    if (alone) args.push_back("alone");
    velt_test::child w(args);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(w.read_line().substr(0, 2), "w ");
    kill(w.pid(), SIGKILL);
    w.wait();
  }
  const std::string dir = path.substr(0, path.rfind('/'));
  const std::string name = path.substr(path.rfind('/') + 1);
  outcome o = veltutil(dir, "-v=" + name);
  if (o.code != 1) {
    // Not consistent at once (the verdict's next line names the cause): the
    // keys are built again from the data.
    EXPECT_EQ(o.err.rfind(name + " failed verification\n  ", 0), 0u) << o.err;
    std::remove((path + ".key").c_str());
    a = open();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(FM_CLOSE(a, 0));
    o = veltutil(dir, "-v=" + name);
  }
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_EQ(o.err, "");
  fm_testing::end_disk_files();
  velt::bt_stat_line_point = nullptr;
}

TEST(Veltutil, AKilledWriterLeavesAFileThatVerifiesAtOnceOrAfterItsKeysAreRebuilt) {
  verify_after_kill("KILLED", false);
}

// Its writes inside the files go into their mappings.
TEST(Veltutil, AKilledWriterOfAFileItHasAloneLeavesAFileThatVerifiesAtOnceOrAfterItsKeysAreRebuilt) {
  verify_after_kill("KILLEDA", true);
}

}  // namespace vev_tools_cli_test
}  // namespace

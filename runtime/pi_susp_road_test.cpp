// A submitted child as a user meets it, in separate processes: velt_pcf
// runs the compiled parent PCFS INPUT, which submits its subroutine PCFS
// SUB; the site's background script (VELT_BG_SCRIPT, under the data root)
// runs the built veltutil with the session argument it is given and keeps
// its exit code. The background veltutil resumes the child as a new
// invocation without parent, whose event point 1 writes the values it came
// back with into PCFO, a native file of the root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "dict/testing/dd_pcf_files.h"
#include "fms/fms_cat.h"
#include "native/testing/native_testing.h"
#include "process/pl.h"
#include "runtime/pi_susp.h"
#include "runtime/testing/rt_root.h"
#include "runtime/testing/rt_testing_pcf.h"
#include "runtime/testing/rt_testing_susp.h"

namespace {
namespace pi_susp_road_test {

using namespace velt;

std::string root_dir() { return std::string(com->inst_paths[1].str.get(), com->inst_paths[1].len); }

// The background script: once bg-go exists (a minute at most), veltutil
// with the session argument, on this root, its exit code into
// bg-<id>.exit once it has ended.
void write_script() {
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string root = root_dir(), script = root + "/bg-road.sh";
  const std::string wait =
      "n=0; while [ ! -e \"" + root + "/bg-go\" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n";
  const std::string run = "VELTPATH=\"" + root + "\" \"" + bin + "/programs/veltutil\" \"-session=$id\"";
  ASSERT_TRUE(rt_susp::write_bg_script(
      script, root + "/bg-",
      wait + run + " > \"$out.out\" 2> \"$out.err\"\n" + "echo $? > \"$out.tmp\" && mv \"$out.tmp\" \"$out.exit\"\n"));
}

// The background run's exit code and standard error, once it has ended
// (a minute at most).
struct bg_run {
  std::string exit, err;
};
bg_run wait_for(const std::string &id) {
  const std::string out = root_dir() + "/bg-" + id;
  // Up to a minute: a background run starts a whole engine, which on a
  // loaded machine under the sanitizers takes seconds.
  for (int i = 0; i < 6000; ++i) {
    if (access((out + ".exit").c_str(), F_OK) == 0) break;
    usleep(10000);
  }
  bg_run r{velt_test::read_file(out + ".exit"), velt_test::read_file(out + ".err")};
  while (!r.exit.empty() && r.exit.back() == '\n') r.exit.pop_back();
  return r;
}

// PCFO's records in key order, as PO PASS and PO TMP, then the values.
struct out_rec {
  std::string key, pd, bin, text;
};
std::vector<out_rec> pcfo_records() {
  std::vector<out_rec> out;
  // Its key as the dictionary gives it: PO PASS and PO TMP.
  FDB fdb;
  KDB kdb;
  SDB sdb[2];
  INIT_FDB(&fdb, kClassDisk, dd_testing::kPcfoLen, 0, &kdb, 1);
  fdb.org = kOrgKeyed;
  INIT_KDB(&kdb, 0, kAscending, 0, sdb, 2);
  init_sdb_func(&sdb[0], 1, dd_testing::pcfo::kPass, 4, kStAlpha, kAscending);
  init_sdb_func(&sdb[1], 2, dd_testing::pcfo::kTmp, 4, kStAlpha, kAscending);
  INIT_DB_PATH(&fdb, "DB1", "FST", "00", "PCFO", kPathData);
  if (!FM_OPEN(&fdb, com->base_scope, 0, 1, 0x0F)) return out;
  arb *a = fdb.fi_arb.get();
  u8 *rec = fm_testing::buf(dd_testing::kPcfoLen);
  a->rec = rec;
  a->max_len = dd_testing::kPcfoLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  using namespace dd_testing::pcfo;
  auto text = [&](u32 at, u32 n) { return std::string(reinterpret_cast<const char *>(rec) + at, n); };
  if (fm_start(a))
    for (a->options = 0; fm_rdnxt(a); a->options = 0)
      out.push_back({text(kPass, 8), pc_testing::hex(rec + kPd, 5), std::to_string(get_u32le(rec + kBin)),
                     text(kText, kTextLen)});
  FM_CLOSE(a, 0);
  return out;
}

// What the parent gave submit n (velt_pcf's submit mode).
out_rec given(u32 n) {
  std::string text;
  for (u32 i = 0; i < 299; ++i) text += static_cast<char>('A' + i % 26);
  text += static_cast<char>('0' + n);
  const u8 pd[5] = {0x12, 0x34, 0x56, 0x78, static_cast<u8>(n << 4 | 0x0C)};
  // PO TMP keeps the record image's zeros.
  return {"SUB" + std::to_string(n) + std::string(4, '\0'), pc_testing::hex(pd, 5), std::to_string(n * 1000001), text};
}

std::string session_id(u32 day, u32 hund) {
  char id[8];
  const u32 stamp[2] = {day, hund};
  pl_gen_nam(nullptr, stamp, id);
  return std::string(id, 8);
}

bool session_file_left(const std::string &id) { return !rt_susp::records("TST", "00", id.c_str()).empty(); }

// The road: the kit and the submit fixtures on a root the program can
// start on, then two runs of velt_pcf (two users) that submit once each at
// one clock value (9800, 40), each printing the child's end status 2
// (submitted), their two session files side by side; the two background
// runs as they ended, each file gone.
void road(std::vector<bg_run> *runs) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_start());
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define_submit());
  // The system applications' records: a first start would install.
  rt_testing::system_appl_records();
  // What the program's start reads beyond the kit.
  ASSERT_NO_FATAL_FAILURE(rt_testing::add_installed_files());
  ASSERT_NO_FATAL_FAILURE(write_script());
  {
    // The parent's primary file, made as the kit's processes make it.
    rt_testing::pcf_proc made(rt_testing::kPcfsInput);
    ASSERT_TRUE(made.opened);
  }
  // Two users, one after the other, each submitting once.
  setenv("VELT_BG_SCRIPT", "bg-road.sh", 1);
  for (const char *n : {"1", "2"}) {
    velt_test::child parent(
        {VELT_PCF, root_dir(), rt_testing::kPcfsInput, "9800.40", n, "1", "submit", rt_testing::kPcfsSub});
    EXPECT_EQ(parent.read_line(), "submit 2") << n;
    EXPECT_EQ(parent.read_line(), "done 1") << n;
    // The user's run ends of itself: killed on its way out it would leave
    // its files as no user's run does.
    EXPECT_EQ(parent.exit_code(), 0) << n;
  }
  unsetenv("VELT_BG_SCRIPT");
  // Both files wait side by side until the runs may go.
  const std::vector<std::string> ids = {session_id(9800, 40), session_id(9800, 41)};
  for (const std::string &id : ids) EXPECT_TRUE(session_file_left(id)) << id;
  std::fclose(std::fopen((root_dir() + "/bg-go").c_str(), "w"));
  for (const std::string &id : ids) {
    runs->push_back(wait_for(id));
    EXPECT_FALSE(session_file_left(id)) << id;
  }
}

// Two submits at one clock value by two users make two session files, and two
// background runs of the real program each resume their own child, a new
// invocation without parent, which writes the values it came back with
// into PCFO: the submitter's. Each run exits 0, no session file is left.
TEST(PiSuspRoad, SubmittedChildrenRunInTheBackground) {
  std::vector<bg_run> runs;
  ASSERT_NO_FATAL_FAILURE(road(&runs));
  ASSERT_EQ(runs.size(), 2u);
  for (const bg_run &r : runs) EXPECT_EQ(r.exit, "0") << r.err;
  // Per submit, in key order: its values, then a record per record of
  // the temporary file, PO TMP its value.
  const std::vector<out_rec> got = pcfo_records();
  std::vector<std::string> keys;
  for (const out_rec &r : got) keys.push_back(r.key);
  const std::string zeros(4, '\0');
  EXPECT_EQ(keys, (std::vector<std::string>{"SUB1" + zeros, "SUB1TMP1", "SUB1TMP2", "SUB1TMP3", "SUB2" + zeros,
                                            "SUB2TMP1", "SUB2TMP2", "SUB2TMP3"}));
  ASSERT_EQ(got.size(), 8u);
  for (u32 n = 1; n <= 2; ++n) {
    const out_rec want = given(n);
    const out_rec &r = got[(n - 1) * 4];
    EXPECT_EQ(r.key, want.key);
    EXPECT_EQ(r.pd, want.pd) << n;
    EXPECT_EQ(r.bin, want.bin) << n;
    EXPECT_EQ(r.text, want.text) << n;
  }
}

}  // namespace pi_susp_road_test
}  // namespace

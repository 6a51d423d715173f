// Tests of the file manager's start-up. FreshRoot and the design-file case
// hold on disk too (their class-1 driver comes from bind_disk alone).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/testing/test_files.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"

namespace {
namespace fm_init_test {

using fm_testing::buf;
using fm_testing::make;
using fm_testing::write_rec;

const LFB *lfb_of(const arb *a) { return velt::fm_cur_strm(a)->lfb.get(); }

TEST(FmInit, FreshRootOpensTheSystemFilesWithAnEmptyDateCache) {
  fm_testing::bind_disk();
  ASSERT_EQ(fm_testing::fresh_init(), 1);
  struct {
    const char *name;
    arb *a;
    u32 options;  // kept by the logical file once open
  } cases[] = {
      {"SYSDIR", fm_dsysdir_arb, kFoNoDict},
      {"SYSDFLT", fm_dsysdflt_arb, kFoNoDict | kFoSysdirOpt},
      {"APPL", fm_dap_arb, kFoNoDict | kFoSysdirOpt},
      {"DATABASE", fm_ddb_arb, kFoNoDict | kFoSysdirOpt},
  };
  for (auto &c : cases) {
    ASSERT_NE(c.a, nullptr) << c.name;
    const LFB *l = lfb_of(c.a);
    EXPECT_EQ(std::string(l->lfn->path.file, 8).substr(0, std::strlen(c.name)), c.name);
    EXPECT_EQ(l->options & (kFoNoDict | kFoSysdirOpt), c.options) << c.name;
    EXPECT_EQ(l->access, 0x0F) << c.name;
    EXPECT_EQ(l->share, 0x0F) << c.name;
    EXPECT_EQ(l->scope, com->base_scope) << c.name;
    // Opened without activation: the driver sees the file at its first use.
    EXPECT_EQ(velt::fm_cur_strm(c.a)->state, kStrmIdle) << c.name;
  }
  EXPECT_EQ(com->appl_arb.get(), fm_dap_arb);
  ASSERT_NE(fm_cache_arb, nullptr);
  EXPECT_EQ(fm_testing::records(fm_cache_arb), "");
  ASSERT_NE(fm_proto_arb, nullptr);
  EXPECT_EQ(fm_dinit_arb, nullptr);
  EXPECT_EQ(velt::fm_clr_scope_point, fm_clr_scope);
  EXPECT_EQ(velt::fm_cache_point, fm_cache);
  EXPECT_EQ(velt::fm_xlate_fld_point, fm_xlate_fld);
}

// A FILE design record: name, class, structure date.
void put_file_rec(arb *a, const char *name, u8 cls, u32 date) {
  u8 *r = buf(304);
  SET_BLANK(r, 304);
  ut_cpy_fill(r, name, 8);
  r[12] = cls;
  // Keys 1 and 2 of the FILE file are unique numbers.
  velt::put_u32le(r + 100, date);
  velt::put_u32le(r + 104, date);
  const u32 d[2] = {date, date + 1};
  std::memcpy(r + 132, d, 8);
  ASSERT_TRUE(write_rec(a, r, 304)) << a->status;
}

struct file_def {
  const char *name;
  u8 cls;
  u32 date;
};

// A first start-up over fresh files, and 0SA's FILE design file holding the
// records.
void start_with_design(std::initializer_list<file_def> files) {
  fm_testing::bind_disk();
  ASSERT_EQ(fm_testing::fresh_init(), 1);
  velt::cat_file dfi(INIT_DFI_FDB, "0SA", "00");
  arb *a = make(&dfi);
  ASSERT_NE(a, nullptr) << dfi.status();
  for (const file_def &f : files) ASSERT_NO_FATAL_FAILURE(put_file_rec(a, f.name, f.cls, f.date));
  ASSERT_TRUE(dfi.close());
}

// The structure date of 0SA's data file of the name as the lookup leaves
// it: its first word, "?" when unknown, "failed" when the lookup fails.
std::string date_of(const char *name, u32 options = 0) {
  FDB f = fm_fdb;
  INIT_SA_PATH(&f, name, kPathData);
  f.options = options;
  if (!get_struct_date(&f)) return "failed";
  return velt::date_unknown(f.struct_date) ? "?" : std::to_string(f.struct_date[0]);
}

// A second start-up over the same files finds the FILE design file of 0SA
// and caches the structure dates of its disk files.
TEST(FmInit, TheDateCacheGetsEveryFileOfTheSystemApplicationsButMemoryFiles) {
  ASSERT_NO_FATAL_FAILURE(
      start_with_design({{"APPL", kClassDisk, 100}, {"MEMF", kClassMemory, 200}, {"SYSDIR", kClassDisk, 300}}));

  ASSERT_EQ(fm_init(), 1);
  std::string got;
  for (const char *name : {"APPL", "MEMF", "SYSDIR"}) got += std::string(name) + "=" + date_of(name) + " ";
  // MEMF is not cached: its lookup opens the design file, which has it.
  EXPECT_EQ(got, "APPL=100 MEMF=200 SYSDIR=300 ");
  std::string cached = fm_testing::records(fm_cache_arb);
  EXPECT_NE(cached.find("0SA00APPL    "), std::string::npos);
  EXPECT_NE(cached.find("0SA00SYSDIR  "), std::string::npos);
  EXPECT_EQ(cached.find("MEMF"), std::string::npos);
}

// The names the file manager makes beside a file ('~', '%', '#') are
// looked up only where the dictionary is asked for: without it their date
// stays unknown, even where a FILE record of the name exists; any other
// name is looked up either way.
TEST(FmInit, TheFileManagersOwnNamesAreLookedUpOnlyWithTheDictionary) {
  ASSERT_NO_FATAL_FAILURE(start_with_design({{"USER", kClassDisk, 700},
                                             {"~USER", kClassDisk, 710},
                                             {"%SIDE", kClassDisk, 720},
                                             {"#ASIDE", kClassDisk, 730}}));
  static const struct {
    const char *name;
    u32 options;
    const char *date;  // "?": unknown
  } cases[] = {
      {"USER", kFoNoDict, "700"}, {"~USER", 0, "710"},        {"~USER", kFoNoDict, "?"},
      {"%SIDE", kFoNoDict, "?"},  {"#ASIDE", kFoNoDict, "?"},
  };
  for (const auto &c : cases) EXPECT_EQ(date_of(c.name, c.options), c.date) << c.name << " options " << c.options;
}

TEST(FmInit, AFailingDriverEndsTheStartUp) {
  fm_testing::bind_disk();
  velt::unix_fm_init_point = [] { return u8{0}; };
  EXPECT_EQ(fm_init(), 0);
  velt::unix_fm_init_point = nullptr;
}

using velt_test::read_file;

// The program's start-up with a data server no driver can reach: the
// system files cannot be opened, start-up fails, the run ends non-zero.
TEST(FmInit, AFailedStartUpEndsTheProgram) {
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  char dir[] = "/tmp/velt_fminit_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
  const std::string cmd =
      std::string("VELT_DATA_SERVER=nowhere VELTPATH=") + dir + " " + bin + "/programs/veltutil >" + out + " 2>" + err;
  const int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  const std::string text = read_file(out);
  EXPECT_NE(text.find("Fatal Initialization Error - "), std::string::npos) << text;
  EXPECT_NE(text.find("Unable to initialize the Generic File Handler"), std::string::npos) << text;
  EXPECT_NE(read_file(err).find("open failed"), std::string::npos);
  EXPECT_EQ(std::system((std::string("rm -rf ") + dir).c_str()), 0);
}

}  // namespace fm_init_test
}  // namespace

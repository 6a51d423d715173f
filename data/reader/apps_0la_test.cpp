// 0LA's query files as velt_mkdata builds them from data/sysapps: each
// file's descriptor read back from the 0LA SUMMARY (as the bootstrap reads
// it) and its FILE record equal the catalogue's, which the engine and the
// compiled query modules use for these files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/ut.h"
#include "dict/bs.h"
#include "dict/dd.h"
#include "dict/testing/dd_files.h"
#include "fms/fms.h"

namespace {

namespace fs = std::filesystem;

// A descriptor as one line: class, record length, variable flag, then
// each key ("key N unique" or "dups") with its segments offset/length/type.
std::string shape(const FDB &f) {
  std::string s =
      "class=" + std::to_string(f.fi_class) + " len=" + std::to_string(f.rec_len) + " var=" + std::to_string(f.var_len);
  for (u8 k = 0; k < f.key_cnt; ++k) {
    const KDB &kd = f.kdb.get()[k];
    s += " key " + std::to_string(kd.key_num) + ((kd.flags & kKeyDups) != 0 ? " dups:" : " unique:");
    for (u8 i = 0; i < kd.seg_cnt; ++i) {
      const SDB &sd = kd.sdb.get()[i];
      s += " " + std::to_string(sd.offset) + "/" + std::to_string(sd.length) + "/" +
           std::to_string(sd.type & ~kStSigned);
    }
  }
  return s;
}

TEST(Dictionary0LA, TheQueryFilesAreTheCatalogues) {
  const struct {
    const char *name;
    void (*init)(FDB *, KDB *, SDB *, u32);
  } files[] = {
      {"QPARM", INIT_QPARM_FDB}, {"QSLCT", INIT_QSLCT_FDB}, {"QSORT", INIT_QSORT_FDB}, {"QTAG", INIT_QTAG_FDB}};
  const char *tmp = std::getenv("TMPDIR");
  const std::string root =
      (fs::path(tmp != nullptr ? tmp : "/tmp") / ("velt-0la-" + std::to_string(::getpid()))).string();
  fs::remove_all(root);
  const std::string d = std::string(VELT_SOURCE_DIR) + "/data/";
  for (const std::string &args : {d + "messages/00.msg " + d + "tokens/tokens.src", "--apps " + d + "sysapps"}) {
    const int st = std::system(("VELTPATH=" + root + " " VELT_MKDATA " " + args + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << args;
  }
  std::string text;
  ASSERT_TRUE(velt::bs_read_text((root + "/00/0LA/Data/SUMMARY").c_str(), &text));
  velt::bs_summary sum(text.data(), text.size());
  ASSERT_TRUE(sum.header()) << sum.err();
  std::map<std::string, std::string> built;
  for (;;) {
    velt::bs_file f;
    const int r = sum.next(&f);
    ASSERT_NE(r, velt::kBsBad) << sum.err();
    if (r == velt::kBsEnd) break;
    velt::bs_desc got{};
    velt::bs_describe(f, &got);
    built[std::string(f.name, ut_buflen(f.name, 8))] = shape(got.fdb);
  }
  dd_testing::name_root(root.c_str());
  ASSERT_TRUE(dd_testing::start_on_root());
  for (const auto &row : files) {
    SCOPED_TRACE(row.name);
    struct {
      FDB fdb;
      KDB kdb[kCatKeys];
      SDB sdb[kCatSegs];
    } want{};
    row.init(&want.fdb, want.kdb, want.sdb, 0);
    EXPECT_EQ(built[row.name], shape(want.fdb));
    const std::vector<u8> r = dd_testing::file_rec_of("0LA", row.name);
    ASSERT_EQ(r.size(), kFileRecLen);
    EXPECT_EQ(velt::get_u16le(r.data() + kFiRecLen), want.fdb.rec_len);
    EXPECT_EQ(r[kFiVarLen] == '1', want.fdb.var_len != 0);
    EXPECT_EQ(r[kFiClass], want.fdb.fi_class);
  }
  fs::remove_all(root);
}

}  // namespace

// 0AD's dictionary as velt_mkdata builds it from data/sysapps: each design
// file's descriptor read back from the 0AD SUMMARY (as the bootstrap reads
// it) equals the catalogue's (record length, variable flag, each key's
// number, duplicates flag and segments), and each FILE record carries the
// fixed structure date of its name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/com.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/bs.h"
#include "dict/dd.h"
#include "dict/testing/dd_files.h"
#include "fms/fms.h"

namespace {

namespace fs = std::filesystem;
using init_fn = void (*)(FDB *, KDB *, SDB *, const char *, const char *);

const struct {
  const char *name;
  init_fn init;
} kDesign[] = {
    {"BITMAP", INIT_DBITMAP_FDB}, {"CHILD", INIT_DCHLD_FDB},   {"CHR", INIT_DCHR_FDB},    {"DOMAIN", INIT_DDOM_FDB},
    {"ELEMENT", INIT_DELEM_FDB},  {"FILE", INIT_DFI_FDB},      {"FIELD", INIT_DFLD_FDB},  {"INITIAL", INIT_DINIT_FDB},
    {"ITEM", INIT_DITM_FDB},      {"PROCESS", INIT_DPROC_FDB}, {"RECORD", INIT_DREC_FDB}, {"ROW", INIT_DROW_FDB},
    {"SELECT", INIT_DSLCT_FDB},   {"STMT", INIT_DSTMT_FDB},    {"FRAME", INIT_DFRM_FDB},  {"TOKEN", INIT_DTOKEN_FDB},
    {"EXCEPT", INIT_DXCEPT_FDB},
};

struct catalogue_fdb {
  FDB fdb;
  KDB kdb[kCatKeys];
  SDB sdb[kCatSegs];
};

std::string root_of(const char *what) {
  const char *tmp = std::getenv("TMPDIR");
  return (fs::path(tmp != nullptr ? tmp : "/tmp") / ("velt-0ad-" + std::to_string(::getpid()) + what)).string();
}

TEST(Dictionary0AD, DescriptorsFromTheSummaryAreTheCatalogues) {
  // The build's staging root, built from data/sysapps.
  const std::string root = root_of("d");
  fs::remove_all(root);
  std::error_code ec;
  fs::copy(VELT_STAGING_ROOT, root, fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << VELT_STAGING_ROOT << ": " << ec.message();
  std::string text;
  ASSERT_TRUE(velt::bs_read_text((root + "/00/0AD/Data/SUMMARY").c_str(), &text));
  velt::bs_summary sum(text.data(), text.size());
  ASSERT_TRUE(sum.header()) << sum.err();
  size_t seen = 0;
  for (;;) {
    velt::bs_file f;
    const int r = sum.next(&f);
    ASSERT_NE(r, velt::kBsBad) << sum.err();
    if (r == velt::kBsEnd) break;
    const std::string name(f.name, ut_buflen(f.name, 8));
    for (const auto &row : kDesign) {
      if (name != row.name) continue;
      ++seen;
      velt::bs_desc got{};
      velt::bs_describe(f, &got);
      catalogue_fdb want{};
      row.init(&want.fdb, want.kdb, want.sdb, "TST", "00");
      EXPECT_EQ(got.fdb.rec_len, want.fdb.rec_len) << name;
      EXPECT_EQ(got.fdb.var_len, want.fdb.var_len) << name;
      ASSERT_EQ(got.fdb.key_cnt, want.fdb.key_cnt) << name;
      // Keys by number: the compile lists them in the order it met them.
      for (u8 k = 0; k < want.fdb.key_cnt; ++k) {
        const KDB &b = want.fdb.kdb.get()[k];
        const KDB *found = nullptr;
        for (u8 j = 0; j < got.fdb.key_cnt; ++j)
          if (got.fdb.kdb.get()[j].key_num == b.key_num) found = &got.fdb.kdb.get()[j];
        ASSERT_NE(found, nullptr) << name << " key " << int(b.key_num);
        const KDB &a = *found;
        EXPECT_EQ(a.flags & kKeyDups, b.flags & kKeyDups) << name << " key " << int(k);
        ASSERT_EQ(a.seg_cnt, b.seg_cnt) << name << " key " << int(k);
        for (u8 s = 0; s < b.seg_cnt; ++s) {
          const SDB &x = a.sdb.get()[s], &y = b.sdb.get()[s];
          EXPECT_EQ(x.offset, y.offset) << name << " key " << int(k) << " segment " << int(s);
          EXPECT_EQ(x.length, y.length) << name << " key " << int(k) << " segment " << int(s);
          EXPECT_EQ(x.type & ~kStSigned, y.type & ~kStSigned) << name << " key " << int(k) << " segment " << int(s);
        }
      }
    }
  }
  EXPECT_EQ(seen, std::size(kDesign));
  // Each FILE record carries the fixed structure date of its name.
  dd_testing::name_root(root.c_str());
  ASSERT_TRUE(dd_testing::start_on_root());
  for (const auto &row : kDesign) {
    const std::vector<u8> r = dd_testing::file_rec_of("0AD", row.name);
    ASSERT_EQ(r.size(), kFileRecLen) << row.name;
    EXPECT_EQ(velt::get_u32le(r.data() + kFiStructDate), 0u) << row.name;
    EXPECT_EQ(velt::get_u32le(r.data() + kFiStructDate + 4), dd_testing::fixed_struct_date(row.name)) << row.name;
  }
  fs::remove_all(root);
}

}  // namespace

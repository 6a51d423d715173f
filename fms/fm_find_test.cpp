// Tests of the listing of open scoped temporary files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"

namespace {
namespace fm_find_test {

class FmFind : public ::testing::Test {
 protected:
  void SetUp() override {
    velt::mm_bind();
    ASSERT_TRUE(fm_testing::fresh_book());
  }

  // A memory file of 20-byte records keyed on bytes 0-3; scoped makes it a
  // scoped temporary file of the base level.
  static void open_file(const char *file, bool scoped, const char *db = "") {
    FDB *fdb = fm_testing::describe(file, 1, 0, scoped ? com->base_scope : 0);
    if (scoped) ut_cpy_fill(fdb->path.db, db, 3);
    ASSERT_TRUE(FM_CREATE(fdb, com->base_scope, 10, fdb->options | kFoCreateOpen, 0x0F, 0x0F))
        << file << " " << fdb->status;
  }

  // The descriptor file: 72-byte records keyed on the file name.
  static arb *target() {
    auto *sdb = static_cast<SDB *>(velt::fm_zalloc(sizeof(SDB)));
    auto *kdb = static_cast<KDB *>(velt::fm_zalloc(sizeof(KDB)));
    auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
    init_sdb_func(sdb, 1, offsetof(log_path, file), 8, kStAlpha, kKeyOrder);
    INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
    INIT_FDB(fdb, kClassMemory, sizeof(FDB), 0, kdb, 1);
    INIT_DB_PATH(fdb, "", "TST", "00", "FDBLIST", kPathData);
    EXPECT_TRUE(FM_CREATE(fdb, com->base_scope, 10, kFoCreateOpen, 0x0F, 0x0F)) << fdb->status;
    arb *a = fdb->fi_arb.get();
    a->rec = static_cast<u8 *>(velt::fm_zalloc(sizeof(FDB)));
    a->max_len = sizeof(FDB);
    return a;
  }
};

TEST_F(FmFind, WritesADescriptorForEachOpenScopedTemporaryFile) {
  open_file("DATA", false);
  open_file("TMPB", true);
  open_file("TMPA", true, "X");
  open_file("TMPC", true, " X");  // a database starting with a blank: not the session's
  arb *a = target();
  // An earlier descriptor of TMPA is replaced.
  auto *old = reinterpret_cast<FDB *>(a->rec.get());
  ut_cpy_fill(old->path.file, "TMPA", 8);
  old->rec_len = 99;
  a->options = 0;
  ASSERT_TRUE(fm_write(a)) << a->status;

  fm_find_fis(a);
  // The access block stands before the first descriptor.
  std::string got;
  for (;;) {
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    const auto *d = reinterpret_cast<const FDB *>(a->rec.get());
    got += std::string(d->path.file, 4) + "/" + std::string(d->path.db, 3) + " ";
    EXPECT_EQ(d->rec_len, 20);
    EXPECT_EQ(d->key_cnt, 1);
    EXPECT_NE(d->kdb.get(), nullptr);
    EXPECT_EQ(d->fi_class, kClassMemory);
    EXPECT_EQ(d->size_hint, 0u);
    EXPECT_EQ(d->access, 1);
    EXPECT_EQ(d->share, 0x0F);
    EXPECT_EQ(d->options, 0x00000881u);
    EXPECT_EQ(d->path.scope, com->base_scope);
  }
  EXPECT_EQ(a->status, kFsEof);
  EXPECT_EQ(got, "TMPA/X   TMPB/    ");
}

}  // namespace fm_find_test
}  // namespace

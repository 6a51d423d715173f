// Tests of the record cache: images from INITIAL design records, shared
// and counted in the PROTO memory file.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/com.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"

namespace {
namespace fm_cache_test {

using fm_testing::buf;
using fm_testing::write_rec;

// One INITIAL record: the key (file, kind, sequence), then the image bytes.
void put_initial(arb *a, const char *file, u8 kind, u32 seq, const std::string &part) {
  const u16 n = static_cast<u16>(13 + part.size());
  u8 *r = buf(n);
  ut_cpy_fill(r, file, 8);
  r[8] = kind;
  velt::put_u32le(r + 9, seq);
  std::memcpy(r + 13, part.data(), part.size());
  ASSERT_TRUE(write_rec(a, r, n)) << a->status;
}

FDB *asking(const char *file, u16 rec_len, const char *app = "TST") {
  auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  INIT_FDB(fdb, kClassMemory, rec_len, 1, nullptr, 0);
  INIT_DB_PATH(fdb, "", app, "00", file, kPathData);
  return fdb;
}

u16 refs(const u8 *image) { return velt::get_u16le(image - 2); }

class FmCache : public ::testing::Test {
 protected:
  void SetUp() override {
    fm_testing::bind_disk();
    // A damaged INITIAL file: the record of TINY comes back 10 bytes long,
    // shorter than its own key.
    driver_.emplace();
    driver_->table.read = [](arb *a, STRM *s) -> u8 {
      if (!fms_driver(kDrvMemory)->read(a, s)) return 0;
      if (std::memcmp(a->rec.get(), "TINY", 4) == 0) a->rec_len = 10;
      return 1;
    };
    driver_->bind();
    ASSERT_EQ(fm_testing::fresh_init(), 1);
    // The INITIAL design files of TST and TSU, version "00".
    velt::cat_file tst(INIT_DINIT_FDB, "TST", "00");
    arb *a = fm_testing::make(&tst);
    ASSERT_NE(a, nullptr);
    put_initial(a, "ITEMS", kImgNull, 1, "nnnnnnnnnnnn");
    put_initial(a, "ITEMS", kImgNull, 2, "NNNNNNNN");
    put_initial(a, "ITEMS", kImgInitial, 1, "iiiiiiiiiiiiiiiiiiii");
    put_initial(a, "LONG", kImgNull, 1, std::string(25, 'l'));
    put_initial(a, "SHORT", kImgNull, 1, std::string(15, 's'));
    put_initial(a, "TINY", kImgNull, 1, "");
    ASSERT_TRUE(tst.close());
    velt::cat_file tsu(INIT_DINIT_FDB, "TSU", "00");
    arb *b = fm_testing::make(&tsu);
    put_initial(b, "ITEMS", kImgNull, 1, std::string(20, 'u'));
    ASSERT_TRUE(tsu.close());
  }

  std::optional<fm_testing::driver_copy> driver_;
};

// The physical file of a variable-length file takes one reference to its
// null image and gives it back when it goes.
TEST_F(FmCache, AFileAndAnotherCallerShareOneImageUntilBothGiveItBack) {
  FDB *fdb = asking("ITEMS", 20);
  ASSERT_TRUE(FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << fdb->status;
  arb *a = fdb->fi_arb.get();
  const u8 *img = velt::fm_cur_strm(a)->lfb->pfb->null_rec.get();
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(img), 20), "nnnnnnnnnnnnNNNNNNNN");
  u8 *again = fm_cache(asking("ITEMS", 20), kImgNull);
  EXPECT_EQ(again, img);
  EXPECT_EQ(refs(img), 2);
  ASSERT_TRUE(FM_CLOSE(a, 0));
  EXPECT_EQ(refs(img), 1);
  fm_uncache(again);
  EXPECT_EQ(fm_testing::records(fm_proto_arb), "");
}

TEST_F(FmCache, ImagesThatDoNotFitTheRecordAreRefused) {
  u8 *held = fm_cache(asking("ITEMS", 20), kImgInitial);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(held), 20), std::string(20, 'i'));
  struct {
    const char *file;
    u16 rec_len;
    u8 kind;
    u32 status;
  } cases[] = {
      {"ITEMS", 24, kImgInitial, kFsImageLen},  // the cached image is of another length
      {"LONG", 20, kImgNull, kFsImageLen},      // the records hold more than the record
      {"SHORT", 20, kImgNull, kFsImageLen},     // and less
      {"TINY", 20, kImgNull, kFsImageLen},      // a record shorter than its key
      {"NONE", 20, kImgNull, kFsNotFound},      // no records at all
  };
  for (auto &c : cases) {
    FDB *fdb = asking(c.file, c.rec_len);
    EXPECT_EQ(fm_cache(fdb, c.kind), nullptr) << c.file;
    EXPECT_EQ(fdb->status, c.status) << c.file;
  }
  EXPECT_EQ(refs(held), 1);
  fm_uncache(held);
  EXPECT_EQ(fm_testing::records(fm_proto_arb), "");

  FDB *no_dict = asking("ITEMS", 20);
  no_dict->options = kFoNoDict;
  EXPECT_EQ(fm_cache(no_dict, kImgInitial), nullptr);
  EXPECT_EQ(no_dict->status, 0u);
}

TEST_F(FmCache, AnotherApplicationReopensTheInitialFile) {
  std::string seen;
  for (const char *app : {"TST", "TSU", "TST"}) {
    u8 *img = fm_cache(asking("ITEMS", 20, app), kImgNull);
    ASSERT_NE(img, nullptr) << app;
    seen += std::string(fm_path(fm_dinit_arb)->src_app, 3) + ":" + static_cast<char>(img[0]) + " ";
    fm_uncache(img);
  }
  EXPECT_EQ(seen, "TST:n TSU:u TST:n ");
}

}  // namespace fm_cache_test
}  // namespace

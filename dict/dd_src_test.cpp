// The write of a compiled file: the ELEMENT records replaced, the INITIAL
// and NULL chunks, the FILE record kept "not compiled" until the write is
// whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/com.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/testing/dd_files.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "native/brf.h"

using namespace dd_testing;

namespace {

// Every test starts with an application of its own kind: emptied, then given the standard domains.
class SourceUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // A setting inherited from the shell would make each compile append to the SUMMARY text; the
    // tests that want that set it themselves.
    unsetenv("DD_SUMMARY_FILE");
    ASSERT_NO_FATAL_FAILURE(empty_app("TST"));
    ASSERT_NO_FATAL_FAILURE(std_domains("TST"));
  }
};

// The records of a design file's data file in the order they were written.
std::vector<std::vector<u8>> written_order(void (*init)(FDB *, KDB *, SDB *, const char *, const char *)) {
  // The init function selects the design file and fills in its path; the data file is then read
  // below the record manager, without its index, because a read by key would hide the order of
  // writing.
  FDB fdb{};
  KDB kdb[kCatKeys];
  SDB sdb[kCatSegs];
  init(&fdb, kdb, sdb, "TST", "00");
  const len_str *p = ss_bld_path(&fdb.path, nullptr, &com->inst_paths[1], nullptr, nullptr);
  std::vector<std::vector<u8>> out;
  int st = 0;
  vev_file *f = brfopen(&st, p->str.get(), kBrfNoIndex, 0, false);
  if (f == nullptr) return out;
  vev_access *a = brfaccess(&st, f, 0, false);
  u8 buf[2048];
  u32 n = 0;
  // The buffer is larger than the longest INITIAL record of 1013 bytes, and n gives each record's
  // real length, which the chunk tests compare.
  for (int r = brffirst(a, buf, sizeof buf, &n); r == kVevOk; r = brfnext(a, buf, sizeof buf, &n))
    out.emplace_back(buf, buf + n);
  brfdeaccess(a);
  brfclose(f);
  return out;
}

TEST_F(SourceUpdate, ChunksGoInitialThenNullForEachChunkNumber) {
  ASSERT_NO_FATAL_FAILURE(big("TST"));
  velt::dd_outcome o = velt::dd_compile("TST", "00", "BIG");
  ASSERT_TRUE(o.written) << numbers(o);
  std::vector<std::pair<u32, u32>> got;  // kind, chunk
  std::vector<size_t> lens;
  // Byte 8 is the image kind and the four bytes from 9 are the chunk number, as write_chunks lays
  // them out.
  for (const auto &r : written_order(INIT_DINIT_FDB)) {
    got.emplace_back(r[8], velt::get_u32le(r.data() + 9));
    lens.push_back(r.size());
  }
  EXPECT_EQ(got, (std::vector<std::pair<u32, u32>>{{1, 1}, {2, 1}, {1, 2}, {2, 2}, {1, 3}, {2, 3}}));
  // 13 bytes of key plus 1000, 1000 and 500 bytes of image, each length twice because the initial
  // and null chunks of a number follow each other.
  EXPECT_EQ(lens, (std::vector<size_t>{1013, 1013, 1013, 1013, 513, 513}));
  std::vector<init_chunk> in = inits_of("TST", "BIG");
  ASSERT_EQ(in.size(), 6u);
  // The 2-byte key's zeros, then the text's blanks, in both images.
  EXPECT_EQ(in[0].bytes[0], 0);
  EXPECT_EQ(in[0].bytes[2], ' ');
  EXPECT_EQ(in[2].bytes.back(), ' ');
}

// A record of 1000 bytes fills one chunk of each image; one of 1001 bytes
// takes a second chunk of one byte.
TEST_F(SourceUpdate, ChunksAtTheBoundary) {
  // With the 3-byte code in front, texts of 997 and 998 bytes make records of exactly 1000 and
  // 1001 bytes.
  ASSERT_NO_FATAL_FAILURE(add_domains("TST", {{"A997", 4, 1, "", "", 997}, {"A998", 4, 1, "", "", 998}}));
  ASSERT_NO_FATAL_FAILURE(add_records("TST", {{"K1000"}, {"K1001"}}));
  ASSERT_NO_FATAL_FAILURE(add_fields("TST", {
                                                {"K1 CODE", "K1000", 1, kFcDomain, "CODE3", 1, 0, 0},
                                                {"K1 TEXT", "K1000", 2, kFcDomain, "A997"},
                                                {"K2 CODE", "K1001", 1, kFcDomain, "CODE3", 1, 0, 0},
                                                {"K2 TEXT", "K1001", 2, kFcDomain, "A998"},
                                            }));
  const struct {
    const char *file;
    std::vector<std::pair<u32, u32>> chunks;  // kind, chunk
    std::vector<size_t> lens;
  } rows[] = {
      {"K1000", {{1, 1}, {2, 1}}, {1013, 1013}},
      {"K1001", {{1, 1}, {2, 1}, {1, 2}, {2, 2}}, {1013, 1013, 14, 14}},
  };
  for (const auto &w : rows) {
    SCOPED_TRACE(w.file);
    const velt::dd_outcome o = velt::dd_compile("TST", "00", w.file);
    ASSERT_TRUE(o.written) << numbers(o);
    std::vector<std::pair<u32, u32>> got;
    std::vector<size_t> lens;
    char name[8];
    ut_cpy_fill(name, w.file, 8);
    for (const auto &r : written_order(INIT_DINIT_FDB)) {
      // Both files share one INITIAL file, so the second row has to pass over the chunks the first
      // one left there. The name is compared in its blank-filled 8-byte form.
      if (std::memcmp(r.data(), name, 8) != 0) continue;
      got.emplace_back(r[8], velt::get_u32le(r.data() + 9));
      lens.push_back(r.size());
    }
    EXPECT_EQ(got, w.chunks);
    EXPECT_EQ(lens, w.lens);
  }
}

// Guards the prefix delete in upd_src_fi: it must take all elements of the compiled file and none
// of its neighbours'.
TEST_F(SourceUpdate, ARemovedFieldLosesItsElementAndNothingElseDoes) {
  ASSERT_NO_FATAL_FAILURE(orders("TST"));
  ASSERT_NO_FATAL_FAILURE(varlen("TST"));
  ASSERT_NO_FATAL_FAILURE(work_fields("TST"));
  for (const char *n : {"ORDERS", "VARLEN", "*"}) ASSERT_TRUE(velt::dd_compile("TST", "00", n).written) << n;
  const auto varlen_before = all_of("TST", "ELEMENT");
  // Six elements in all: two each for ORDERS, VARLEN and the work fields compiled under "*".
  ASSERT_EQ(varlen_before.size(), 6u);
  ASSERT_NO_FATAL_FAILURE(del_field("TST", "ORDER NAME"));
  // The summary is switched on for this compile so that its path runs too; it must not disturb the
  // result.
  setenv("DD_SUMMARY_FILE", "1", 1);
  velt::dd_outcome o = velt::dd_compile("TST", "00", "ORDERS");
  unsetenv("DD_SUMMARY_FILE");
  ASSERT_TRUE(o.written) << numbers(o);
  std::vector<DELEM> els = elems_of("TST", "ORDERS");
  ASSERT_EQ(els.size(), 1u);
  EXPECT_EQ(std::string(els[0].elem_name, 8), "ORDER NO");
  EXPECT_EQ(elems_of("TST", "VARLEN").size(), 2u);
  // One fewer than the six before, so the loss is the removed field alone.
  EXPECT_EQ(all_of("TST", "ELEMENT").size(), 5u);
}

// Stops upd_src_fi between clearing the stamp and writing the new FILE record, then checks which
// state is left behind and that a plain compile recovers from it.
TEST_F(SourceUpdate, AFailedElementWriteLeavesTheFileNotCompiled) {
  ASSERT_NO_FATAL_FAILURE(add_records("TST", {{"DUPS"}}));
  ASSERT_NO_FATAL_FAILURE(add_fields(
      "TST", {{.name = "D NO", .file = "DUPS", .seq = 1, .base = "N4", .key_type = 0, .key_no = 0, .ident = 501},
              {.name = "D ONE", .file = "DUPS", .seq = 2, .base = "N4", .ident = 502}}));
  // The first compile must succeed: only an existing FILE record can show a stamp being cleared.
  ASSERT_TRUE(velt::dd_compile("TST", "00", "DUPS").written);
  // A second field with the first one's identity: its ELEMENT write fails
  // after the old elements are gone.
  ASSERT_NO_FATAL_FAILURE(add_fields("TST", {{.name = "D TWO", .file = "DUPS", .seq = 3, .base = "N4", .ident = 502}}));
  setenv("DD_SUMMARY_FILE", "1", 1);
  velt::dd_outcome o = velt::dd_compile("TST", "00", "DUPS");
  unsetenv("DD_SUMMARY_FILE");
  EXPECT_TRUE(o.fatal);
  EXPECT_FALSE(o.written);
  std::vector<u8> f = file_rec_of("TST", "DUPS");
  // The record itself survives the failure; just its stamp is gone, which is what marks the file
  // as not compiled.
  ASSERT_FALSE(f.empty());
  EXPECT_TRUE(stamp_unset(reinterpret_cast<const u32 *>(f.data() + kFiCmplDate)));
  // Mended, the next call compiles it without being asked to.
  ASSERT_NO_FATAL_FAILURE(del_field("TST", "D TWO"));
  o = velt::dd_compile("TST", "00", "DUPS");
  EXPECT_TRUE(o.written) << numbers(o);
  // Both elements are back although the failed run had already deleted the old ones.
  EXPECT_EQ(elems_of("TST", "DUPS").size(), 2u);
  f = file_rec_of("TST", "DUPS");
  EXPECT_FALSE(stamp_unset(reinterpret_cast<const u32 *>(f.data() + kFiCmplDate)));
}

}  // namespace

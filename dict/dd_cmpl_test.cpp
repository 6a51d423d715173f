// The compile of a file through dd_compile, on design files of the native
// driver: the stored FILE, ELEMENT and INITIAL records and the messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/com.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"
#include "dict/testing/dd_files.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"

using namespace dd_testing;

namespace {

std::string summary_path() {
  FDB fdb{};
  INIT_SRC_PATH(&fdb, "TST", "00", "SUMMARY", kPathData);
  const len_str *p = ss_bld_path(&fdb.path, nullptr, &com->inst_paths[1], nullptr, nullptr);
  return p != nullptr ? std::string(p->str.get()) : std::string();
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string pad(const char *s, size_t n) {
  std::string r(s);
  r.resize(n, ' ');
  return r;
}

class FileCompile : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DD_SUMMARY_FILE");
    unsetenv("VELT_ALLOW_MISALIGNS");
    ASSERT_NO_FATAL_FAILURE(empty_app("TST"));
    ASSERT_NO_FATAL_FAILURE(std_domains("TST"));
  }
  void TearDown() override { unsetenv("DD_SUMMARY_FILE"); }
};

TEST_F(FileCompile, OrdersGivesTheSummaryExample) {
  ASSERT_NO_FATAL_FAILURE(orders("TST"));
  setenv("DD_SUMMARY_FILE", "1", 1);
  std::remove(summary_path().c_str());
  velt::dd_outcome o = velt::dd_compile("TST", "00", "ORDERS");
  EXPECT_TRUE(o.written);
  EXPECT_FALSE(o.fatal);
  EXPECT_EQ(numbers(o), "");
  const std::string no = pad("ORDER NO", 22);
  const std::string name = pad("ORDER NAME", 22);
  const std::string expected =
      "1\n"
      "FILE:  ORDERS   1 3 0 12 0 1 2\n"
      "KEY:  " +
      no +
      " + 0 21 1\n"
      "SEGMENT:  " +
      no + " + 1 0 2 8\n" + no + " 1 5 0 2\n" + name + " 1 1 2 10\n" +
      "000020202020202020202020\n"
      "000020202020202020202020\n";
  EXPECT_EQ(slurp(summary_path()), expected);
}

}  // namespace

namespace {

// The program clock counts hundredths of a second.
void next_tick() { usleep(20000); }

u32 word(const std::vector<u8> &r, u16 off) { return velt::get_u32le(r.data() + off); }
std::pair<u32, u32> stamp_of(const std::vector<u8> &r, u16 off) { return {word(r, off), word(r, off + 4)}; }

// Rewrites one FILE record field through the design file.
void set_file_stamp(const char *file, u16 off, u32 w0, u32 w1) {
  velt::cat_file d(INIT_DFI_FDB, "TST", "00");
  ASSERT_TRUE(d.open(com->base_scope, kFoNoDict, 0x0F, 0x0F));
  u8 *r = fm_testing::buf(kFileRecLen);
  SET_BLANK(r, kFileRecLen);
  ut_cpy_fill(r, file, 8);
  ASSERT_TRUE(velt::dd::rd(d.file(), r, kFileRecLen, 0, kAoEqual | kAoHold));
  velt::put_u32le(r + off, w0);
  velt::put_u32le(r + off + 4, w1);
  ASSERT_TRUE(velt::dd::reput(d.file(), r, kFileRecLen));
}

TEST_F(FileCompile, AFileUpToDateIsLeftAloneUnlessTheSummaryIsAsked) {
  ASSERT_NO_FATAL_FAILURE(orders("TST"));
  ASSERT_TRUE(velt::dd_compile("TST", "00", "ORDERS").written);
  const std::vector<u8> first = file_rec_of("TST", "ORDERS");
  velt::dd_outcome again = velt::dd_compile("TST", "00", "ORDERS");
  EXPECT_TRUE(again.written);
  EXPECT_EQ(again.count, 0u);
  EXPECT_EQ(file_rec_of("TST", "ORDERS"), first);
  setenv("DD_SUMMARY_FILE", "1", 1);
  next_tick();
  ASSERT_TRUE(velt::dd_compile("TST", "00", "ORDERS").written);
  const std::vector<u8> third = file_rec_of("TST", "ORDERS");
  EXPECT_NE(stamp_of(third, kFiCmplDate), stamp_of(first, kFiCmplDate));
  // Nothing of the record's structure changed: the structure date stays.
  EXPECT_EQ(stamp_of(third, kFiStructDate), stamp_of(first, kFiStructDate));
  unsetenv("DD_SUMMARY_FILE");
  // A compile date of -1 is compiled, also when the elements carry it.
  ASSERT_NO_FATAL_FAILURE(set_file_stamp("ORDERS", kFiCmplDate, kStampUnset, kStampUnset));
  ASSERT_TRUE(velt::dd_compile("TST", "00", "ORDERS").written);
  EXPECT_FALSE(stamp_unset(reinterpret_cast<const u32 *>(file_rec_of("TST", "ORDERS").data() + kFiCmplDate)));
}

TEST_F(FileCompile, TheStructureDateFollowsThePhysicalRecord) {
  ASSERT_NO_FATAL_FAILURE(orders("TST"));
  ASSERT_TRUE(velt::dd_compile("TST", "00", "ORDERS").written);
  auto sdate = [] { return stamp_of(file_rec_of("TST", "ORDERS"), kFiStructDate); };
  auto recompile = [](const char *why) {
    SCOPED_TRACE(why);
    ASSERT_NO_FATAL_FAILURE(set_file_stamp("ORDERS", kFiCmplDate, kStampUnset, kStampUnset));
    next_tick();
    velt::dd_outcome o = velt::dd_compile("TST", "00", "ORDERS");
    ASSERT_TRUE(o.written) << numbers(o);
  };
  auto d0 = sdate();
  // The key's direction character alone: kept.
  ASSERT_NO_FATAL_FAILURE(set_field("TST", "ORDER NO", 191, "-", 1));
  ASSERT_NO_FATAL_FAILURE(recompile("direction"));
  EXPECT_EQ(sdate(), d0);
  // Another size: a new date.
  ASSERT_NO_FATAL_FAILURE(set_field("TST", "ORDER NAME", 28, "CODE3                 ", 22));
  ASSERT_NO_FATAL_FAILURE(recompile("size"));
  auto d1 = sdate();
  EXPECT_NE(d1, d0);
  // No longer a key: a new date (the file is then sequential).
  ASSERT_NO_FATAL_FAILURE(set_field("TST", "ORDER NAME", 189, "\x01", 1));
  ASSERT_NO_FATAL_FAILURE(recompile("a new key"));
  EXPECT_NE(sdate(), d1);
}

TEST_F(FileCompile, MissingRecordsAndDesignFiles) {
  velt::dd_outcome o = velt::dd_compile("TST", "00", "NOFILE");
  EXPECT_EQ(numbers(o), "100250 ");
  EXPECT_FALSE(o.written);
  ASSERT_NO_FATAL_FAILURE(add_records("TST", {{"EMPTY"}}));
  o = velt::dd_compile("TST", "00", "EMPTY");
  EXPECT_EQ(numbers(o), "100260 ");
  EXPECT_FALSE(o.written);
}

TEST_F(FileCompile, TheFixedStructureDatesOf0AD) {
  for (const char *f : {"DOMAIN", "FIELD", "RECORD", "BITMAP", "TOKEN"}) {
    ASSERT_NO_FATAL_FAILURE(sysdir("0AD", "00", f));
    ASSERT_NO_FATAL_FAILURE(design_file("0AD", "00", f));
  }
  ASSERT_NO_FATAL_FAILURE(std_domains("0AD"));
  ASSERT_NO_FATAL_FAILURE(add_records("0AD", {{"FIELD"}, {.name = "XLAT", .cls = kClassMemory}}));
  ASSERT_NO_FATAL_FAILURE(add_fields(
      "0AD", {{"FD NAME", "FIELD", 1, kFcDomain, "N4", 1, 0, 0}, {"XL NAME", "XLAT", 1, kFcDomain, "N4", 1, 0, 0}}));
  for (const char *f : {"FIELD", "XLAT"}) {
    velt::dd_outcome o = velt::dd_compile("0AD", "00", f);
    ASSERT_TRUE(o.written) << f << numbers(o);
  }
  auto sd = [](const char *f) {
    velt::cat_file d(INIT_DFI_FDB, "0AD", "00");
    EXPECT_TRUE(d.open(com->base_scope, kFoNoDict, 0x0F, 0x0F));
    u8 *r = fm_testing::buf(kFileRecLen);
    SET_BLANK(r, kFileRecLen);
    ut_cpy_fill(r, f, 8);
    EXPECT_TRUE(velt::dd::rd(d.file(), r, kFileRecLen, 0, kAoEqual));
    return std::pair<u32, u32>{velt::get_u32le(r + kFiStructDate), velt::get_u32le(r + kFiStructDate + 4)};
  };
  EXPECT_EQ(sd("FIELD"), (std::pair<u32, u32>{0, 3}));
  // A memory file of 0AD goes through the comparison: compiled for the
  // first time, it gets the clock.
  EXPECT_NE(sd("XLAT").first, 0u);
}

}  // namespace

namespace {

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

TEST_F(FileCompile, TheSummaryOfSeveralFilesAndItsKeys) {
  ASSERT_NO_FATAL_FAILURE(orders("TST"));
  ASSERT_NO_FATAL_FAILURE(alltypes("TST"));
  ASSERT_NO_FATAL_FAILURE(add_records("TST", {{"DATEKEY"}}));
  ASSERT_NO_FATAL_FAILURE(add_fields("TST", {{"DK WHEN", "DATEKEY", 1, kFcDomain, "WHEN8", 1, 0, 0}}));
  // 100 bytes: a group key of a 2-byte binary and a 6-byte alpha, and text.
  ASSERT_NO_FATAL_FAILURE(add_domains("TST", {{"A6", 4, 1, "", "", 6}, {"A92", 4, 1, "", "", 92}}));
  ASSERT_NO_FATAL_FAILURE(add_records("TST", {{"HUNDRED"}}));
  ASSERT_NO_FATAL_FAILURE(add_fields("TST", {
                                                {"H KEY", "HUNDRED", 1, kFcGroup, "H NAME", 1, 0, 0},
                                                {"H NUM", "HUNDRED", 2, kFcDomain, "N2"},
                                                {"H NAME", "HUNDRED", 3, kFcDomain, "A6"},
                                                {"H TEXT", "HUNDRED", 4, kFcDomain, "A92"},
                                            }));
  setenv("DD_SUMMARY_FILE", "1", 1);
  std::remove(summary_path().c_str());
  for (const char *f : {"ORDERS", "ALLTYPES", "DATEKEY", "HUNDRED"}) {
    const velt::dd_outcome o = velt::dd_compile("TST", "00", f);
    ASSERT_TRUE(o.written) << f << ": " << numbers(o);
  }
  const std::vector<std::string> l = lines_of(slurp(summary_path()));
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l[0], "1");
  EXPECT_EQ(std::count(l.begin(), l.end(), "1"), 1);
  auto at = [&](const std::string &head) { return std::find(l.begin(), l.end(), head) - l.begin(); };
  const size_t all = at("FILE:  ALLTYPES 1 3 0 112 0 4 13");
  ASSERT_LT(all, l.size());
  // Each key's segment lines count what its KEY line and the FILE record
  // say.
  std::vector<u8> f = file_rec_of("TST", "ALLTYPES");
  size_t i = all + 1;
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(l[i].rfind("KEY:  ", 0), 0u) << l[i];
    const int n = std::stoi(l[i].substr(l[i].rfind(' ') + 1));
    EXPECT_EQ(n, f[kFiKeySegs + k]);
    for (int j = 1; j <= n; ++j) EXPECT_EQ(l[i + j].rfind("SEGMENT:  ", 0), 0u) << l[i + j];
    i += n + 1;
  }
  const std::string gnum = "SEGMENT:  " + pad("A GNUM", 22);
  const std::string gwhen = "SEGMENT:  " + pad("A GWHEN", 22);
  EXPECT_LT(at(gnum + " + 10 36 4 8"), at(gnum + " + 11 40 4 8"));
  EXPECT_LT(at(gwhen + " + 12 44 4 8"), at(gwhen + " + 15 56 4 8"));
  EXPECT_LT(at(gwhen + " + 15 56 4 8"), l.size());
  // Field lines: no synonym, substring or group header.
  EXPECT_EQ(at(pad("A TAGSYN", 22) + " 2 1 26 3"), static_cast<long>(l.size()));
  EXPECT_LT(at(pad("A TAGS", 22) + " 3 1 26 3"), static_cast<long>(l.size()));
  // The date at 108 after the text that leads up to it.
  EXPECT_EQ(l[i + 11], pad("A NOTE", 22) + " 1 1 64 44");
  EXPECT_EQ(l[i + 12], pad("A DAY", 22) + " 1 7 108 4");
  // 112 bytes: lines of 80, 80 and 64 hexadecimal digits, for each image.
  for (int j = 0; j < 6; ++j) EXPECT_EQ(l[i + 13 + j].size(), j % 3 == 2 ? 64u : 80u) << j;
  // An 8-byte date as a single-field key: its date and its time word.
  const std::string dk = "SEGMENT:  " + pad("DK WHEN", 22);
  EXPECT_LT(at("FILE:  DATEKEY  1 3 0 8 0 1 1"), static_cast<long>(l.size()));
  EXPECT_EQ(at(dk + " + 1 0 4 8") + 1, at(dk + " + 2 4 4 8"));
  // The group key's segments of types 8 and 1; each image in lines of 80,
  // 80 and 40 digits.
  const size_t hu = at("FILE:  HUNDRED  1 3 0 100 0 1 3");
  ASSERT_LT(hu + 9, l.size());
  EXPECT_EQ(l[hu + 1], "KEY:  " + pad("H KEY", 22) + " + 0 21 2");
  EXPECT_EQ(l[hu + 2], "SEGMENT:  " + pad("H NUM", 22) + " + 1 0 2 8");
  EXPECT_EQ(l[hu + 3], "SEGMENT:  " + pad("H NAME", 22) + " + 2 2 6 1");
  size_t sizes[6];
  for (int j = 0; j < 6; ++j) sizes[j] = l[l.size() - 6 + j].size();
  const size_t want[6] = {80, 80, 40, 80, 80, 40};
  EXPECT_TRUE(std::equal(sizes, sizes + 6, want));
}

// The option and variable-length bytes are written as the digits the
// bootstrap reads: '1' for '1', '0' for anything else.
TEST_F(FileCompile, TheSummaryGivesFlagBytesAsDigits) {
  const struct {
    const char *file;
    char flag;
    const char *digits;
  } rows[] = {{"FLAGS1", '1', "1 1"}, {"FLAGSB", ' ', "0 0"}, {"FLAGSN", 0, "0 0"}, {"FLAGSX", 'X', "0 0"}};
  setenv("DD_SUMMARY_FILE", "1", 1);
  std::remove(summary_path().c_str());
  for (const auto &r : rows) {
    SCOPED_TRACE(r.file);
    ASSERT_NO_FATAL_FAILURE(add_records("TST", {{.name = r.file, .var = r.flag, .option = r.flag}}));
    const std::string key = std::string(r.file) + " NO";
    ASSERT_NO_FATAL_FAILURE(add_fields("TST", {{key.c_str(), r.file, 1, kFcDomain, "N2", 1, 0, 0}}));
    const velt::dd_outcome o = velt::dd_compile("TST", "00", r.file);
    EXPECT_TRUE(o.written) << numbers(o);
  }
  const std::string text = slurp(summary_path());
  for (const auto &r : rows) {
    SCOPED_TRACE(r.file);
    const std::string head = std::string("FILE:  ") + r.file + "   1 3 " + r.digits[0] + " 2 " + r.digits[2] + " 1 1\n";
    EXPECT_NE(text.find(head), std::string::npos) << text;
  }
}

// A file whose image this process holds in the record cache: the SUMMARY
// shows the images the compile has just written, not the cached one.
TEST_F(FileCompile, TheSummaryImagesAreTheOnesJustWritten) {
  ASSERT_NO_FATAL_FAILURE(orders("TST"));
  ASSERT_TRUE(velt::dd_compile("TST", "00", "ORDERS").written);
  FDB f = fm_fdb;
  INIT_DB_PATH(&f, "", "TST", "00", "ORDERS", kPathData);
  f.rec_len = 12;
  u8 *cached = fm_cache(&f, kImgNull);
  ASSERT_NE(cached, nullptr) << f.status;
  EXPECT_EQ(cached[0], 0);
  ASSERT_NO_FATAL_FAILURE(set_field("TST", "ORDER NO", 28, "NNEG                  ", 22));
  setenv("DD_SUMMARY_FILE", "1", 1);
  std::remove(summary_path().c_str());
  const velt::dd_outcome o = velt::dd_compile("TST", "00", "ORDERS");
  EXPECT_TRUE(o.written) << numbers(o);
  const std::vector<init_chunk> in = inits_of("TST", "ORDERS");
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[1].bytes[0], 0xFF);
  const std::vector<std::string> l = lines_of(slurp(summary_path()));
  ASSERT_GE(l.size(), 2u);
  // Both images take the null value -1 of the key's new domain.
  EXPECT_EQ(l[l.size() - 2], "FFFF20202020202020202020");
  EXPECT_EQ(l.back(), "FFFF20202020202020202020");
  // The cache still holds the image it had.
  u8 *again = fm_cache(&f, kImgNull);
  EXPECT_EQ(again, cached);
  EXPECT_EQ(cached[0], 0);
  fm_uncache(again);
  fm_uncache(cached);
}

}  // namespace

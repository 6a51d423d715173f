// Images as drawings over 0AD's layouts: the fixture's records equal the
// screen builders' for the screen compile's images, a drawing's runs and
// rows land in ITEM and ROW, bad sources fail at their line and column,
// and velt_mkdata builds the images of a sources folder or, given a bad
// one, exits 3 and leaves the images built before.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/testing/test_paths.h"
#include "data/reader/src.h"
#include "data/reader/testing/src_testing.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/dd_screen.h"
#include "dict/testing/dd_testing.h"
#include "fms/la.h"
#include "types/num.h"

using dd_screen::le32;
using dd_screen::owner;
using dd_screen::patch;

namespace {

// The kits of this program forget all they keep of an earlier start: each
// test starts afresh, run whole as well as one a process.
[[maybe_unused]] const bool g_fresh_starts = (dd_testing::fresh_starts = true);

namespace fs = std::filesystem;

std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kSrc = VELT_SOURCE_DIR;

class Images : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(dd_testing::empty_app("0DB"));
    velt::la_register();
    cv_init();
    cv_num_register();
    velt::src::dictionary d;
    velt::src::fault f;
    ASSERT_TRUE(velt::src::read_dictionary("dict.src", read_text(kSrc + "/data/sysapps/0AD/dict.src"), &d, &f))
        << f.text();
    ASSERT_TRUE(velt::src::build_dictionary("0AD", d, "dict.src", &f)) << f.text();
  }
  static std::vector<velt::src::built_record> read(const std::string &text) {
    std::vector<velt::src::built_record> out;
    velt::src::fault f;
    EXPECT_TRUE(velt::src::read_images("t.src", text, &out, &f)) << f.text();
    return out;
  }
};

// The item's size as the drawing gives it: one row, the run's columns.
patch size(i32 cols) { return {{0x30, le32(1) + le32(static_cast<u32>(cols))}}; }

TEST_F(Images, TheFixtureEqualsTheScreenBuildersRecords) {
  const std::vector<velt::src::built_record> got = read(read_text(kSrc + "/dict/testing/sysapps/TST/images.src"));
  // The bytes of IMAGE no line sets are the INITIAL image's: the title's
  // and the filler's blanks, which the builder leaves zero, and the cursor
  // positions' zeros (unset), where the builder has blanks.
  const patch unnamed = {{0x25, std::string(30, ' ')}, {0x67, " "}, {0x68, std::string(80, '\0')}};
  const owner one{2, "SCREEN", 1, 1, 1}, two{2, "SCREEN", 1, 1, 2};
  auto image = [&](const owner &o, const patch &at) {
    patch p = at;
    p.insert(p.end(), unnamed.begin(), unnamed.end());
    return dd_screen::image(o, p);
  };
  patch lookup = dd_screen::lookup(1, "TST", "KEYED", "AMOUNT"), a4 = size(4);
  lookup.insert(lookup.end(), a4.begin(), a4.end());
  patch input1 = size(10), input0 = size(4);
  input1.push_back({0x58, "1"});
  input0.push_back({0x58, "0"});
  const std::pair<const char *, std::vector<u8>> want[] = {
      {"IMAGE", image(one, dd_screen::at(2, 3, 4, 30))},
      {"ROW", dd_screen::row(one, 1, "NAME:")},
      {"ROW", dd_screen::row(one, 3, "CODE:")},
      {"ITEM", dd_screen::item(one, 1, 7, "TST", "A10", input1)},
      {"ITEM", dd_screen::item(one, 3, 7, "TST", "A4", lookup)},
      {"IMAGE", image(two, dd_screen::at(7, 1, 2, 20))},
      {"ROW", dd_screen::row(two, 2, "END")},
      {"ITEM", dd_screen::item(two, 1, 1, "TST", "A4", input0)},
  };
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].file, want[i].first) << i;
    ASSERT_EQ(got[i].bytes.size(), want[i].second.size()) << i;
    for (size_t b = 0; b < got[i].bytes.size(); ++b)
      EXPECT_EQ(got[i].bytes[b], want[i].second[b]) << "record " << i << " byte " << b;
  }
}

TEST_F(Images, RunsBecomeItemsAndTheRestRows) {
  // Two markers side by side are two items; an escaped marker, a # and a
  // leading blank are text; an empty line is a blank row; markers at a
  // row's end leave no trailing blanks.
  const std::string text =
      "[IMAGE]\n"
      "IMG NUMBER = 1\n"
      "IMG ROWS = 5\n"
      "IMG COLUMNS = 32767\n"
      "[DRAWING @%]\n"
      "A:@@@%%\n"
      "\n"
      "# \\x40x\\\\ @@\n"
      " T\n"
      "@\n"
      "[END]\n"
      "[ITEM]\n"
      "ITEM FIELD = F1\n"
      "[ITEM]\n"
      "ITEM FIELD = F2\n"
      "[ITEM]\n"
      "ITEM FIELD = F3\n"
      "[ITEM]\n"
      "ITEM FIELD = F4\n";
  const std::vector<velt::src::built_record> got = read(text);
  static const struct {
    const char *file;
    i32 row, col, cols;
    const char *text;  // ROW: the text; ITEM: the field
  } kWant[] = {
      {"IMAGE", 0, 0, 0, ""},  {"ROW", 1, 0, 0, "A:"},  {"ROW", 3, 0, 0, "# @x\\"}, {"ROW", 4, 0, 0, " T"},
      {"ITEM", 1, 3, 3, "F1"}, {"ITEM", 1, 6, 2, "F2"}, {"ITEM", 3, 7, 2, "F3"},    {"ITEM", 5, 1, 1, "F4"},
  };
  ASSERT_EQ(got.size(), std::size(kWant));
  for (size_t i = 0; i < got.size(); ++i) {
    const auto &w = kWant[i];
    const std::vector<u8> &r = got[i].bytes;
    EXPECT_EQ(got[i].file, w.file) << i;
    EXPECT_EQ(std::string(r.begin(), r.begin() + 37), std::string(got[0].bytes.begin(), got[0].bytes.begin() + 37))
        << i;
    if (i == 0) continue;
    EXPECT_EQ(velt::get_u32le(r.data() + 0x28), static_cast<u32>(w.row)) << i;
    if (got[i].file == "ROW") {
      EXPECT_EQ(std::string(r.begin() + 0x2c, r.end()), w.text) << i;
      continue;
    }
    EXPECT_EQ(velt::get_u32le(r.data() + 0x2c), static_cast<u32>(w.col)) << i;
    EXPECT_EQ(velt::get_u32le(r.data() + 0x30), 1u) << i;
    EXPECT_EQ(velt::get_u32le(r.data() + 0x34), static_cast<u32>(w.cols)) << i;
    EXPECT_EQ(std::string(r.begin() + 0x40, r.begin() + 0x42), w.text) << i;
  }
}

// An image of 3 rows of 10 columns whose drawing begins on line 5.
#define HEAD "[IMAGE]\nIMG NUMBER = 1\nIMG ROWS = 3\nIMG COLUMNS = 10\n"

TEST_F(Images, BadSourcesNameLineAndColumn) {
  static const std::string kWide =
      "[IMAGE]\nIMG ROWS = 1\nIMG COLUMNS = 32767\n[DRAWING]\n" + std::string(250, ' ') + "X\n[END]\n";
  static const src_testing::bad kCases[] = {
      // The blocks' fields, as the records reader reads them.
      {"[IMAGE]\nIMG NOPE = 1\n[DRAWING]\n[END]\n", 2, 1, "no field IMG NOPE in IMAGE"},
      {HEAD "[DRAWING _]\n_\n[END]\n[ITEM]\nITEM NOPE = 1\n", 9, 1, "no field ITEM NOPE in ITEM"},
      {"[IMAGE]\nIMG ROWS = abc\n[DRAWING]\n[END]\n", 2, 12, "does not convert"},
      {HEAD "[DRAWING _]\n_\n[END]\n[ITEM]\nITEM ROW = 2\n", 9, 1, "ITEM ROW is the image's or the drawing's"},
      {HEAD "[DRAWING _]\n_\n[END]\n[ITEM]\nITEM COLUMNS = 2\n", 9, 1, "the drawing's"},
      // Runs of one marker touching on two rows: one item or two.
      {HEAD "[DRAWING _]\n ___\n   __\n[END]\n[ITEM]\n[ITEM]\n", 7, 4, "under one on the row above"},
      // Runs and blocks in number.
      {HEAD "[DRAWING _@]\n_ @@\n[END]\n[ITEM]\n", 6, 3, "a run of @ without its [ITEM]: 2 runs, 1 [ITEM]"},
      {HEAD "[DRAWING _]\n_\n[END]\n[ITEM]\n[ITEM]\n", 9, 1, "an [ITEM] without its run"},
      // The drawing against the image's size and a row's 250 characters.
      {HEAD "[DRAWING]\nA\n\n\n  B\n[END]\n", 9, 3, "row 4 past the image's 3 rows"},
      {HEAD "[DRAWING _]\n\\x41    ___ __\n[END]\n[ITEM]\n", 6, 14, "column 11 past the image's 10 columns"},
      {kWide.c_str(), 5, 251, "column 251 past the image's 250 columns (a row's text)"},
      // The form.
      {HEAD "[ITEM]\n", 5, 1, "before its image's drawing"},
      {HEAD "[DRAWING]\nA\n", 5, 1, "a [DRAWING] without its [END]"},
      {HEAD, 1, 1, "an [IMAGE] without its drawing"},
      {HEAD "[DRAWING]\n[END]\nIMG ROW = 1\n", 7, 1, "a field after the drawing"},
      {"IMG ROW = 1\n", 1, 1, "a field before any [IMAGE]"},
      {HEAD "[DRAWING _ ]\n[END]\n", 5, 11, "markers are distinct"},
      {HEAD "[DRAWING]\nA\\q\n[END]\n", 6, 2, "backslash"},
      {HEAD "[DRAWING]\nA \n[END]\n", 6, 2, "a blank at the end"},
      {HEAD "[PICTURE]\n", 5, 1, "a line is [IMAGE]"},
      {HEAD "[DRAWING]\n[END]\n" HEAD "[DRAWING]\n[END]\n", 7, 1, "the image of line 1 again"},
  };
  src_testing::expect_faults(kCases, [](const char *text, velt::src::fault *f) {
    std::vector<velt::src::built_record> out;
    return velt::src::read_images("t.src", text, &out, f);
  });
}

// velt_mkdata as its own process.
int mkdata(const fs::path &root, const std::string &args, std::string *err) {
  const fs::path e = root.string() + ".err";
  const std::string cmd =
      "VELTPATH=" + root.string() + " " + std::string(VELT_MKDATA) + " " + args + " >/dev/null 2>" + e.string();
  const int st = std::system(cmd.c_str());
  *err = read_text(e.string());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(MkdataImages, ABadImageSourceExits3AndLeavesTheImagesBuiltBefore) {
  const char *tmp = std::getenv("TMPDIR");
  const fs::path base = fs::path(tmp != nullptr ? tmp : "/tmp") / ("velt-img-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path src = base / "src", root = base / "root";
  fs::create_directories(src / "0SA");
  // 0AD's dictionary alone: its processes name the shipped 0LA's fields.
  fs::create_directories(src / "0AD");
  fs::create_symlink(kSrc + "/data/sysapps/0AD/dict.src", src / "0AD" / "dict.src");
  fs::create_directory_symlink(kSrc + "/dict/testing/sysapps/0LA", src / "0LA");
  std::string err;
  const std::string d = kSrc + "/data/";
  ASSERT_EQ(mkdata(root, d + "messages/00.msg " + d + "tokens/tokens.src", &err), 0) << err;
  fs::copy_file(kSrc + "/dict/testing/sysapps/TST/images.src", src / "0SA" / "images.src");
  ASSERT_EQ(mkdata(root, "--apps " + src.string(), &err), 0) << err;
  const fs::path data = root / "00" / "0SA" / "Data";
  for (const char *f : {"IMAGE", "ROW", "ITEM"}) EXPECT_TRUE(fs::exists(data / (std::string(f) + ".dat"))) << f;
  const std::string image = read_text((data / "IMAGE.dat").string()), item = read_text((data / "ITEM.dat").string());
  // One image too few items: the build fails at the run and writes no
  // image.
  std::ofstream(src / "0SA" / "images.src", std::ios::app) << HEAD "[DRAWING _]\n___\n[END]\n";
  EXPECT_EQ(mkdata(root, "--apps " + src.string(), &err), 3);
  EXPECT_NE(err.find("0SA/images.src:92:1: a run of _ without its [ITEM]"), std::string::npos) << err;
  EXPECT_EQ(read_text((data / "IMAGE.dat").string()), image);
  EXPECT_EQ(read_text((data / "ITEM.dat").string()), item);
  fs::remove_all(base);
}

}  // namespace

// Painting an image with the design tools, as a designer paints it:
// veltutil starts the 0AD subroutine PAINT FIXTURE
// (tests/fixtures/design/paint-sources, added to this root's sources),
// which selects the demonstration application DEM and runs DESIGN IMAGES
// over its design as the design menu does. The image painted is image 1
// of frame 1 of CONTACTS, an input process the sources add to DEM (8 rows
// of 60 columns, blank at first). Each run's keys come from
// VELT_SCRIPT_IN, and under VELT_TST_DIR every key the window manager
// receives leaves a snapshot of the screen; the scripts and the snapshots
// they must give are kept in tests/fixtures/design/paint-*
// (RoadDesignPaint.DISABLED_Record records them again when the screens
// change on purpose). The runs share the root, in order, and after each
// the design records are read back from the root. A key's snapshot shows
// the screen it found, before it acted. Skipped without tmux.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/road_kit.h"

namespace {

using road_kit::quote;

// The key of CONTACTS's image: process type 2, the name, frame class 1,
// frame 1, image 1.
const std::string kPdImage =
    std::string("\x02", 1) + "CONTACTS" + std::string(22, ' ') + std::string("\x01\x01\x00\x00\x00\x01", 6);

int32_t pd_i32(const std::string &rec, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(rec[at + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}
std::string pd_trim(std::string s) { return s.erase(s.find_last_not_of(' ') + 1); }

class RoadDesignPaint : public ::testing::Test {
 protected:
  road_kit::root r{true, road_kit::source_dir() + "/tests/fixtures/design/paint-sources"};
  void SetUp() override {
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(r.ok()) << r.log();
    ASSERT_EQ(road_kit::installation_run(r), 0);
  }
  static std::string fixtures() { return road_kit::source_dir() + "/tests/fixtures/design"; }
  road_kit::run_with run() const {
    return [this](const std::vector<std::string> &env, const char *keys) {
      road_kit::expect_clean_run(r, quote(road_kit::veltutil()) + " -a=0AD -t=Subroutine '-p=PAINT FIXTURE'", env,
                                 "Design images", keys);
    };
  }
  // The records of CONTACTS's image in one of DEM's design files, as
  // veltutil -e= writes them (one a line; these hold no line feed).
  std::vector<std::string> records(const std::string &file) const {
    std::vector<std::string> out;
    const std::string all = road_kit::exported(r, "01/DEM/Data", file);
    EXPECT_NE(all, "?") << file;
    for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
      if (all.compare(at, kPdImage.size(), kPdImage) == 0) out.push_back(all.substr(at, nl - at));
    return out;
  }
  // The image's rows: number, text.
  std::map<int32_t, std::string> rows() const {
    std::map<int32_t, std::string> out;
    for (const std::string &rec : records("ROW")) out[pd_i32(rec, 40)] = pd_trim(rec.substr(44, 250));
    return out;
  }
  // The image's items: row, column, rows, columns, application and field,
  // sorted (the export gives the records in the order they were stored).
  std::vector<std::string> items() const {
    std::vector<std::string> out;
    for (const std::string &rec : records("ITEM"))
      out.push_back(std::to_string(pd_i32(rec, 40)) + "," + std::to_string(pd_i32(rec, 44)) + " " +
                    std::to_string(pd_i32(rec, 48)) + "x" + std::to_string(pd_i32(rec, 52)) + " " + rec.substr(61, 3) +
                    " " + pd_trim(rec.substr(64, 22)));
    std::sort(out.begin(), out.end());
    return out;
  }
  // Each item's field with its phase-2 exemption (byte 203) and what its
  // look-up shows (the first look-up flag, byte 129).
  std::map<std::string, std::string> shows() const {
    std::map<std::string, std::string> out;
    for (const std::string &rec : records("ITEM"))
      out[pd_trim(rec.substr(64, 22))] =
          std::to_string(static_cast<unsigned char>(rec[203])) + " " + rec.substr(129, 1);
    return out;
  }
};

// The runs, in order.
const std::vector<road_kit::recorded_run> kPdRuns = {
    // The labels typed on rows 1 and 2; ADD MODE after "Code:" asks for an
    // item: the field NOPE, which DEM lacks, is refused on the item screen
    // (the screen its ENTER leaves); CU CODE is taken, its size the
    // field's. ADD MODE after "Name:" gives CU NAME in 20 columns (two
    // rows), taking typing in phase 2; what its look-up shows is refused
    // as 9 and taken as 3. END saves the image.
    {"paint-items",
     "2 Tab C O N T A C T S Tab 1 Tab 1 Tab 1 Enter F2 1 C o d e : Enter N a m e : Up Right Right M-1 Tab N O P E "
     "Enter Left Left Left Left C U Space C O D E Enter Down M-1 Tab C U Space N A M E Tab Tab Tab 2 0 Tab Tab Tab 1 "
     "Tab 9 Enter Tab Tab Tab Tab Tab Tab Tab Tab Tab 3 Enter F4 F4",
     {{4, "\n  At row              1           column 8 "},
      {5, "\n             ERROR - The application's dictionary has no such field"},
      {8, "\n             ERROR - Give 0 to 3 or blank for what the look-up shows"},
      {9, "\nCode:" + std::string(75, ' ') + "\nName: "}}},
    // Option 1 before an image is shown is refused with a message. HELP
    // ON ITEM and INQUIRE MODE, which painting does not serve, each
    // leave their message for the next show; text typed on row 3, then
    // CANCEL (GO END): the stored image stays.
    {"paint-cancel",
     "F2 1 2 Tab C O N T A C T S Tab 1 Tab 1 Tab 1 Enter F2 1 M-h M-3 Down Down L o s t F1 F4 F4",
     {{1, "ERROR - The image is not on file: ENTER adds it, then F2 1 paints it"},
      {4, "Painting: ALT-1 an item, F2 F2 1 3 attributes"},
      {5, "Painting has nothing to inquire or show here"},
      {5, "\nLost "}}},
    // OPTION 13 over "Name:" gives the characteristic screen: underline
    // and bold. OPTION 4 on CU CODE's first cell: cursor positions 1 and
    // 3. CHANGE MODE there takes the item out for the item screen, whose
    // CANCEL (GO END) puts it back as it was. OPTION 95 over "Cod": a
    // translation exception. OPTION 14 from row 4, column 3 to row 5,
    // column 8: the box screen. END saves the image.
    {"paint-attributes",
     "2 Tab C O N T A C T S Tab 1 Tab 1 Tab 1 Enter F2 1 Down F2 F2 1 3 Right Right Right Right Enter Tab 1 Tab 1 "
     "Enter Up Right Right Right F2 4 1 Tab Tab 1 Enter M-4 F1 F4 Left Left Left Left Left Left Left F2 F2 9 5 "
     "Right Right Enter Down Down Down F2 F2 1 4 Down Right Right Right Right Right Enter Enter F4 F4",
     {{4, "\n  From row            2           column 1 "},
      {6, "\n  Field               DEM CU CODE "},
      {8, "\n  Field               CU CODE "},
      {13, "\n  Box or line         1 "}}},
    // The image painted again and saved at once (END): what it held comes
    // back as it was stored, its exception too; the message line says it
    // was saved.
    {"paint-kept",
     "2 Tab C O N T A C T S Tab 1 Tab 1 Tab 1 Enter F2 1 F4 F4",
     {{2, "\nCode:"}, {3, "Image of CONTACTS saved"}}},
};

TEST_F(RoadDesignPaint, TheRecordedRunsGiveTheirSnapshotsAndTheDesignRecords) {
  ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r, fixtures(), {kPdRuns[0]}, run()));
  const std::map<int32_t, std::string> painted{{1, "Code:"}, {2, "Name:"}};
  EXPECT_EQ(rows(), painted);
  EXPECT_EQ(items(), (std::vector<std::string>{"1,8 1x6 DEM CU CODE", "2,8 2x20 DEM CU NAME"}));
  const std::map<std::string, std::string> shown{{"CU CODE", "0 0"}, {"CU NAME", "1 3"}};
  EXPECT_EQ(shows(), shown);

  ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r, fixtures(), {kPdRuns[1]}, run()));
  EXPECT_EQ(rows(), painted);
  EXPECT_EQ(items().size(), 2u);

  for (size_t n = 2; n < kPdRuns.size(); ++n) {
    SCOPED_TRACE(kPdRuns[n].name);
    ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r, fixtures(), {kPdRuns[n]}, run()));
    EXPECT_EQ(rows(), painted);
    EXPECT_EQ(items(), (std::vector<std::string>{"1,8 1x6 DEM CU CODE", "2,8 2x20 DEM CU NAME"}));
    EXPECT_EQ(shows(), shown);
    // The characteristic and the box: place, size, the four attribute
    // flags, the colour and the box flag.
    std::vector<std::string> chrs;
    for (const std::string &c : records("CHR"))
      chrs.push_back(std::to_string(pd_i32(c, 40)) + "," + std::to_string(pd_i32(c, 44)) + " " +
                     std::to_string(pd_i32(c, 48)) + "x" + std::to_string(pd_i32(c, 52)) + " [" + c.substr(56, 4) +
                     "] " + std::to_string(static_cast<unsigned char>(c[60])) + " " + c.substr(61, 1));
    std::sort(chrs.begin(), chrs.end());
    EXPECT_EQ(chrs, (std::vector<std::string>{"2,1 1x5 [ 11 ] 0 0", "4,3 2x6 [    ] 0 1"}));
    // The exception, once: row 1 from column 1, 3 characters.
    const std::string all = road_kit::exported(r, "01/DEM/Data", "EXCEPT");
    const std::string key = std::string("ROW     ROW TXT") + std::string(17, ' ') + kPdImage;
    const size_t x = all.find(key);
    ASSERT_NE(x, std::string::npos) << all;
    EXPECT_EQ(all.find(key, x + 1), std::string::npos) << all;
    EXPECT_EQ(pd_i32(all, x + 72), 1);
    EXPECT_EQ(all.substr(x + 116, 2), std::string("\x01\x00", 2));
    EXPECT_EQ(all.substr(x + 142, 2), std::string("\x03\x00", 2));
    // The IMAGE record: its size as it was, cursor positions 1 and 3 on
    // CU CODE's first cell, the others unset.
    const std::vector<std::string> image = records("IMAGE");
    ASSERT_EQ(image.size(), 1u);
    EXPECT_EQ(pd_i32(image[0], 80), 8);
    EXPECT_EQ(pd_i32(image[0], 84), 60);
    for (int i = 0; i < 10; ++i) {
      const bool on = i == 0 || i == 2;
      EXPECT_EQ(pd_i32(image[0], 104 + 8 * static_cast<size_t>(i)), on ? 1 : 32767) << i;
      EXPECT_EQ(pd_i32(image[0], 108 + 8 * static_cast<size_t>(i)), on ? 8 : 32767) << i;
    }
  }
}

// On the terminal, the characteristic screen over the blank image being
// painted: the image's cells (8 rows of 60 columns) stay blank, its frame
// is drawn around it, and the screen's own frame runs around its four rows
// of text, not through the last one.
TEST_F(RoadDesignPaint, TheImagesCellsStayBlankUnderTheCharacteristicScreen) {
  road_kit::session s(r.dir());
  ASSERT_TRUE(s.start(quote(road_kit::veltutil()) + " -a=0AD -t=Subroutine '-p=PAINT FIXTURE'", r.env()));
  ASSERT_TRUE(s.wait_for("Design images")) << s.screen();
  s.keys("2 Tab C O N T A C T S Tab 1 Tab 1 Tab 1 Enter");
  ASSERT_TRUE(s.wait_for("columns 60")) << s.screen();
  s.keys("F2 1");
  ASSERT_TRUE(s.wait_gone("Design images")) << s.screen();
  s.keys("F2 F2 1 3");
  ASSERT_TRUE(s.wait_for("Define Characteristics")) << s.screen();
  for (int row = 1; row <= 8; ++row)
    EXPECT_EQ(s.row(row).substr(0, 60).find_first_not_of(' '), std::string::npos) << "row " << row << "\n"
                                                                                  << s.screen();
  const std::string screen = s.screen();
  const size_t last = screen.find("and press RETURN");
  ASSERT_NE(last, std::string::npos) << screen;
  const size_t from = screen.rfind('\n', last) + 1;
  const std::string line = screen.substr(from, screen.find('\n', last) - from);
  EXPECT_EQ(line.substr(line.find("and press") - 15, 31), std::string(15, ' ') + "and press RETURN") << screen;
  s.keys("F4");
  ASSERT_TRUE(s.wait_gone("Define Characteristics")) << s.screen();
  s.keys("F1 F4");
  ASSERT_TRUE(s.wait_for("Design images")) << s.screen();
  s.keys("F4");
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
}

// Records the fixtures again: the keys typed under tmux with
// VELT_SCRIPT_OUT, the snapshots under VELT_TST_DIR. Run by hand:
//   build/tests/velt_road_tests --gtest_also_run_disabled_tests --gtest_filter=RoadDesignPaint.DISABLED_Record
TEST_F(RoadDesignPaint, DISABLED_Record) { road_kit::record_runs(r, fixtures(), kPdRuns, run()); }

}  // namespace

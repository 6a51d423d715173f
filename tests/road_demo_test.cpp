// The demonstration application DEM on a fresh installation: the kit
// installs it after the system applications (its design and the
// customers and cities it ships), and the first
// start's installation run enters its APPL record; an installation made
// from a kit without it has none of it. The records are read back with
// veltutil's export, as a user reads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fms/fm.h"
#include "tests/road_kit.h"

namespace {

namespace fs = std::filesystem;
using road_kit::exported;
using road_kit::read;

// The application ids and versions of APPL's records, each "ID VV". The
// export writes each record and a line feed; a record's stamps may hold
// a line-feed byte themselves, so the records are taken by their length.
std::vector<std::string> applications(const road_kit::root &r) {
  std::vector<std::string> ids;
  const std::string text = exported(r, "0SA/Data", "APPL");
  for (size_t at = 0; at + kApplLen <= text.size(); at += kApplLen + 1u)
    ids.push_back(text.substr(at + 4, 3) + " " + text.substr(at + 7, 2));
  return ids;
}

class DemoInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  }
};

TEST_F(DemoInstall, TheKitInstallsItAndTheFirstStartEntersItsApplication) {
  road_kit::root r;
  ASSERT_TRUE(r.ok()) << r.log();
  // Before the installation run APPL is empty, the files are there.
  EXPECT_EQ(applications(r), std::vector<std::string>{});
  const std::vector<road_kit::customer> shipped = road_kit::shipped_customers();
  EXPECT_EQ(shipped.size(), 12u);
  EXPECT_EQ(road_kit::customers(r), shipped);
  const std::string cities = exported(r, "DEM/DEM/Data", "CITY");
  EXPECT_EQ(cities.substr(0, 13), "AMS Amsterdam") << cities;
  EXPECT_NE(cities.find("\nOSL Oslo"), std::string::npos) << cities;
  EXPECT_TRUE(fs::exists(r.data() + "/01/DEM/Data/PROCESS.dat"));
  ASSERT_EQ(road_kit::installation_run(r), 0);
  EXPECT_EQ(applications(r), (std::vector<std::string>{"0AD 00", "0DB 00", "0LA 00", "0SA 00", "DEM 01"}));
  // The demonstration's record laid out as the system applications' are.
  const std::string appl = exported(r, "0SA/Data", "APPL");
  const size_t dem = appl.find("    DEM01 ");
  ASSERT_NE(dem, std::string::npos) << appl;
  EXPECT_EQ(appl.substr(dem + 14, 14), "Demonstration ") << appl;
  EXPECT_EQ(read(r.crash_report()), "");
  EXPECT_EQ(read(r.sys_err_log()), "");
}

// A kit made from the system applications' sources alone (the road kit's
// own kit without the added applications): no demonstration folder, no
// directory record of it, and the installation run enters the four
// system applications only.
TEST_F(DemoInstall, AnInstallationWithoutItStaysAsItWas) {
  const std::string added = fs::temp_directory_path() / ("velt_road_added_" + std::to_string(::getpid()));
  fs::create_directories(added + "/0SA");
  std::ofstream(added + "/0SA/sysdir.rec") << "\n# nothing more\n";
  road_kit::root r(true, added, false);
  fs::remove_all(added);
  ASSERT_TRUE(r.ok()) << r.log();
  EXPECT_FALSE(fs::exists(r.data() + "/DEM"));
  EXPECT_FALSE(fs::exists(r.data() + "/01/DEM"));
  EXPECT_EQ(exported(r, "0SA/Data", "SYSDIR").find("DEMDEM"), std::string::npos);
  ASSERT_EQ(road_kit::installation_run(r), 0);
  EXPECT_EQ(applications(r), (std::vector<std::string>{"0AD 00", "0DB 00", "0LA 00", "0SA 00"}));
  EXPECT_EQ(read(r.sys_err_log()), "");
}

// The demonstration's design is open to the design screens as an
// application added there is: a directory record for each of its design
// files, and APPLICATION DESIGN's image screen, with DEM chosen, shows
// CUSTOMERS's image (its IMAGE file opened through the directory).
TEST(DemoDesign, TheDesignScreensOpenTheDemonstrationsDesign) {
  road_kit::root r;
  ASSERT_TRUE(r.ok()) << r.log();
  ASSERT_EQ(road_kit::installation_run(r), 0);
  const std::string dir = exported(r, "0SA/Data", "SYSDIR");
  for (const char *f :
       {"BITMAP",  "CHILD", "CHR",   "DOMAIN",  "ELEMENT", "EXCEPT", "FIELD",  "FILE", "FRAME", "IMAGE",
        "INITIAL", "ITEM",  "PARAM", "PROCESS", "RECORD",  "ROW",    "SELECT", "SORT", "STMT",  "TOKEN"})
    EXPECT_NE(dir.find("   DEM01" + (f + std::string(8, ' ')).substr(0, 8)), std::string::npos) << f;
  const road_kit::run_out o = road_kit::run(
      {road_kit::runprobe()},
      r.env({"VELT_RUNPROBE_KEYS=3,1,4.23=DEM:TAB,4.36=01:ENTER,END,8,4.28=2:TAB,4.37=CUSTOMERS:TAB,5.29=1:TAB,"
             "5.40=1:TAB,6.23=1:ENTER,END,END,END",
             "VELT_RUNPROBE_SCREEN=1"}),
      r.dir());
  EXPECT_EQ(o.code, 0) << o.err << o.out;
  EXPECT_NE(o.out.find("row 9   Size                rows 12          columns 80"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("ERROR"), std::string::npos) << o.out;
  EXPECT_EQ(read(r.crash_report()), "");
  EXPECT_EQ(read(r.sys_err_log()), "");
}

}  // namespace

// The modification log on the demonstration's road, run through
// velt_runprobe on a copy of the installed root after its installation
// run: with DBXAP's operational phase 3 for DEM, CUSTOMERS logs what it
// adds and changes, and END prints the log through STANDARD MOD LOG, a
// line of the print file for each record line and field line. The
// system parameters keep the print file (print mode KEEP), so that the
// test reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fms/fms_cat.h"
#include "runtime/pi_pcb.h"
#include "runtime/testing/rt_start.h"
#include "runtime/testing/rt_testing.h"

namespace {

using rt_testing::run_out;

class ModLogRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
    // The installation run: the demonstration's APPL record.
    ASSERT_NO_FATAL_FAILURE(rt_testing::empty_file(INIT_DAP_FDB));
    const run_out first = rt_testing::run_program({});
    ASSERT_EQ(first.code, 0) << first.err;
    // Print files kept, never handed on, and the standard date mask in
    // the system parameters.
    FDB fdb{};
    INIT_DSYSPARM_FDB(&fdb);
    ASSERT_TRUE(FM_OPEN(&fdb, com->base_scope, 0, 0x0F, 0x0F)) << fdb.status;
    ASSERT_NO_FATAL_FAILURE(rt_testing::change_sa_rec(fdb.fi_arb.get(), velt::kSysparmLen, nullptr, 1, [](u8 *r) {
      r[velt::kSysparmDisp1 + 1] = '1';  // dispatch
      r[velt::kSysparmDisp1 + 4] = 3;    // KEEP
      std::memcpy(r + 248, "06/05/77 04:03 02.01", 20);
    }));
  }
  static void phase(u8 p) {
    velt::cat_file f(INIT_DDBXAP_FDB);
    ASSERT_TRUE(f.open(com->base_scope, 0, 0x0F, 0x0F)) << f.status();
    ASSERT_NO_FATAL_FAILURE(rt_testing::change_sa_rec(f.release(), velt::cat_rec_len("DBXAP"), "DEMDEM", 0,
                                                      [p](u8 *r) { r[velt::kDbxapPhase] = p; }));
  }
  // VELT MENU's option 2, the demonstration's option 1 and the keys in
  // CUSTOMERS, END back to each menu and END.
  static run_out road(const std::string &keys) {
    std::vector<std::string> env = rt_testing::quiet_env();
    env.push_back("VELT_RUNPROBE_KEYS=2,1," + keys + ",END,END,END");
    return rt_testing::run_program({}, env);
  }
};

constexpr char kAddAlice[] = "ADD MODE,4.26=C001:TAB,5.26=Alice:TAB,6.26=AMS:TAB,7.26=1500:TAB,8.26=ACTIVE:ENTER,ENTER";
constexpr char kChangeName[] = "CHANGE MODE,4.26=C001:ENTER,5.26=Alice Berg:ENTER";
constexpr char kModLog[] = "3 0LA 00 STANDARD MOD LOG kind=0 family=2 parent=DEM/CUSTOMERS ";

// Phase 3: a customer added and its name changed; END prints the log, a
// record line for each update (what was done, the file, the key) and its
// field lines (the add's every field with its value, the change's name
// with the value before and after). Values read as on the screen: at the
// field's display width, the packed credit limit 1500.00 and the status
// token its text.
TEST_F(ModLogRoad, PhaseThreePrintsTheLogOfTheChangesAtEnd) {
  ASSERT_NO_FATAL_FAILURE(phase(3));
  const run_out r = road(std::string(kAddAlice) + "," + kChangeName);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.has(std::string("start ") + kModLog)) << r.out;
  EXPECT_TRUE(r.has(std::string("end ") + kModLog + "status=2 ")) << r.out;
  EXPECT_FALSE(r.has("syserr")) << r.out;
  EXPECT_EQ(rt_testing::trouble(), "");
  const std::vector<std::string> prints = rt_testing::print_files();
  ASSERT_EQ(prints.size(), 1u);
  const std::string cols(12, ' ');
  const auto field = [&](const char *name, const std::string &before, const std::string &after) {
    std::string l = cols + name;
    l.resize(47, ' ');
    l += before;
    l.resize(88, ' ');
    return l + after + "\n";
  };
  const std::string want = std::string("Added   DEM CUSTOMER") + std::string(27, ' ') + "C001\n" +
                           field("CU CODE", "", "C001") + field("CU NAME", "", "Alice") + field("CU CITY", "", "AMS") +
                           field("CU CREDIT", "", "1500.00") + field("CU STATUS", "", "ACTIVE") +
                           "Changed DEM CUSTOMER" + std::string(27, ' ') + "C001\n" +
                           field("CU NAME", "Alice", "Alice Berg");
  // (The last line ends with the page's eject.)
  EXPECT_NE(prints[0].find(want.substr(0, want.size() - 1) + "\f"), std::string::npos) << prints[0];
}

// Nothing to print: a phase-3 run that only reads a customer, and a
// phase-2 run that adds and changes one (no print name in CUSTOMERS'
// design), end without STANDARD MOD LOG.
TEST_F(ModLogRoad, NoLogNoPrint) {
  const struct {
    u8 phase;
    std::string keys;
  } cases[] = {
      {3, "ENTER"},
      {2, std::string(kAddAlice) + "," + kChangeName},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    ASSERT_NO_FATAL_FAILURE(phase(c.phase));
    const run_out r = road(c.keys);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.has("end 2 DEM 01 CUSTOMERS kind=0 ")) << r.out;
    EXPECT_FALSE(r.has("STANDARD MOD LOG")) << r.out;
    EXPECT_EQ(rt_testing::trouble(), "");
    EXPECT_TRUE(rt_testing::print_files().empty());
  }
}

}  // namespace

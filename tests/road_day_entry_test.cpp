// CUSTOMERS as a new user types into it, under tmux at 80 x 24 on a fresh
// root with the default keymaps: what is typed is what is stored. Each
// script is a table of steps: the keys (tmux's names, "~TEXT~" waiting
// for a text between two keys, "~-TEXT~" for it to go), a text the screen
// then shows, and the customer file's export after the step (code, name,
// city, credit limit in cents, status token; unchecked when empty).
// Skipped without tmux.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/road_kit.h"

namespace {
namespace day_entry {

using road_kit::customer;
using road_kit::quote;
using road_kit::read;

struct step {
  const char *keys;
  const char *shows;                // "" for nothing checked
  std::vector<customer> customers;  // the export after the step
  bool check = true;                // whether the export is checked
  const char *hides = "";           // a text the screen then does not show
};

// The added sources: a city of five letters' first four, so that Leeds
// typed into the four cells of the city is a city the look-up finds;
// with refused, this account's user of a profile that refuses every class.
std::string leeds_sources(bool refused) {
  const std::string dir = velt_test::temp_base() + "/velt_day_entry_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir + "/DEM");
  std::ofstream(dir + "/DEM/data.rec") << "\n[CITY]\nCT CODE = Leed\nCT NAME = Leeds\n";
  if (refused) {
    std::filesystem::create_directories(dir + "/0SA");
    const passwd *pw = ::getpwuid(::geteuid());
    std::ofstream(dir + "/0SA/profile.rec")
        << "\n[PROFILE]\nPF ID = NONE\n\n[USER]\nUSER ID = CLK\nUSER LOGIN = " << (pw != nullptr ? pw->pw_name : "")
        << "\nUSER PROFILE = NONE\n";
  }
  return dir;
}

class DayEntry : public ::testing::Test {
 protected:
  explicit DayEntry(bool refused = false) : sources_(leeds_sources(refused)), r_{true, sources_} {}
  void SetUp() override {
    std::filesystem::remove_all(sources_);
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(r_.ok()) << r_.log();
    ASSERT_EQ(road_kit::installation_run(r_), 0);
  }
  // CUSTOMERS started at once, each step typed and checked, END.
  void play(const std::vector<step> &steps) {
    road_kit::session s(r_.dir());
    ASSERT_TRUE(s.start(quote(road_kit::veltutil()) + " -d=DEM -a=DEM -t=Input -p=CUSTOMERS", r_.env()));
    ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
    for (const step &st : steps) {
      SCOPED_TRACE(st.keys);
      ASSERT_NO_FATAL_FAILURE(road_kit::type_steps(s, st.keys));
      if (*st.shows != 0) {
        EXPECT_TRUE(s.wait_for(st.shows)) << st.shows << "\n" << s.screen();
      }
      if (*st.hides != 0) {
        EXPECT_FALSE(s.has(st.hides)) << st.hides << "\n" << s.screen();
      }
      if (st.check) {
        EXPECT_EQ(road_kit::own_customers(r_), st.customers);
      }
    }
    if (!s.ended()) s.keys("F4");
    EXPECT_EQ(s.exit_code(), 0) << s.screen();
    EXPECT_EQ(s.modes_after(), "icanon echo");
    EXPECT_EQ(read(r_.crash_report()), "");
    EXPECT_EQ(read(r_.sys_err_log()), "");
  }
  const std::string sources_;
  road_kit::root r_;
};

// This account's user has a profile that refuses every class.
class DayEntryRefused : public DayEntry {
 protected:
  DayEntryRefused() : DayEntry(true) {}
};

// A full field refuses what is typed past it (the cursor stays, TAB goes
// on); a number typed at the first cell of a credit limit shown replaces
// it, DEL END ITEM (F1 Ctrl-D) clears a text field to its end; the delete
// prompt names the keys that delete the record.
TEST_F(DayEntry, WhatIsTypedIsWhatIsStored) {
  const customer c1{"C001", "Ann", "Leed", "50000", "1"};
  play({
      {"M-1 ~Input ADD~ C001 Tab Ann Tab Leeds Tab 500 Tab ACTIVE Enter ~Leeds~ Enter ~-Ann~", "", {c1}},
      // A change shows the record again as it now is, still in change mode.
      {"M-4 ~CHG/KEY~ C001 Enter ~Ann~ Tab Tab Tab 7 Enter ~Credit limit   7.00~",
       "Customer C001 changed",
       {{"C001", "Ann", "Leed", "700", "1"}}},
      {"M-4 ~CHG/KEY~ ~-changed~ C001 Enter ~Ann~ Tab F1 C-d Bo Enter ~Customer C001 changed~",
       "Name           Bo\n",
       {{"C001", "Bo", "Leed", "700", "1"}}},
      // The delete prompt names the keys of ACK DEL; they delete it.
      {"M-2 ~DEL/KEY~ C001 Enter ~Press ACK DEL (F1 Alt-2) to delete the record shown~ F1 M-2 ~-Bo~", "DEL/KEY", {}},
  });
}

// A SCAN of the file lists the shipped customers and CANCEL leaves it. A
// token field refuses a text that
// names none of its tokens (the first
// letters of one name it); a key no customer has is not found in change
// mode; a mode key leaves a value that does not convert, and so does
// CANCEL, storing nothing.
TEST_F(DayEntry, WhatCannotBeStoredIsRefusedAndCanBeLeft) {
  const customer c2{"C002", "Bo", "AMS", "100", "1"};
  play({
      // NEXT RECORD in key entry, where no record is shown, says why it
      // does nothing.
      {"C-n", "No record is shown: NEXT RECORD (Ctrl-N) reads on from one; give a key first", {}},
      // A SCAN of the file lists the shipped customers; CANCEL leaves it.
      {"M-f ~Scan file~ Enter", "Nordic Timber", {}},
      {"F1 F4 ~CHG/KEY~", "", {}},
      {"M-1 ~Input ADD~ C002 Tab Bo Tab AMS Tab 1 Tab B Enter", "The value did not pass the field's check", {}},
      {"A Enter ~Amsterdam~ Enter ~-Bo~", "", {c2}},
      {"M-4 ~CHG/KEY~ C100 Enter ~Record not found~", "CHG/KEY", {c2}, true, "Bo"},
      {"M-4 ~CHG/KEY~ C002 Enter ~Bo~ Tab Tab Tab xyz Enter", "Not a valid number for this field", {c2}},
      {"M-1 ~Input ADD~", "", {c2}},
      // CANCEL leaves the record unstored and starts its mode again: the
      // add while the credit limit holds letters, a name changed; in key
      // entry, where no record is shown, it ends the screen.
      {"C003 Tab Cy Tab AMS Tab abc Enter ~Not a valid number~ F1 F4 ~-Cy~", "Input ADD", {c2}, true, "abc"},
      {"M-4 ~CHG/KEY~ C002 Enter ~Bo~ Tab Xy F1 F4 ~-Xy~", "CHG/KEY", {c2}, true, "AMS"},
      {"C002 Enter ~Amsterdam~ F1 F4 ~-Amsterdam~ F1 F4", "ENDED", {c2}},
  });
}

// Each add, change and delete says on the message line what it did,
// with the customer's code; the menu entry of ACK DEL names it as the
// delete prompt does.
TEST_F(DayEntry, EachAddChangeAndDeleteSaysSo) {
  const customer c2{"C002", "Bo", "AMS", "100", "1"};
  play({
      {"M-1 ~Input ADD~ C002 Tab Bo Tab AMS Tab 1 Tab ACTIVE Enter ~Amsterdam~ Enter", "Customer C002 added", {c2}},
      {"M-4 ~CHG/KEY~ C002 Enter ~Bo~ Tab Cy Enter", "Customer C002 changed", {{"C002", "Cy", "AMS", "100", "1"}}},
      // The Options menu's Mode entry of the same key says the same words.
      {"M-2 ~DEL/KEY~ C002 Enter ~Press ACK DEL~ M-o ~Next Record~ m",
       "ACK DEL (Confirm Delete)",
       {{"C002", "Cy", "AMS", "100", "1"}}},
      {"Escape Escape ~-Next Record~ F1 M-2", "Customer C002 deleted", {}},
  });
}

// The scan's list names its keys with the keys the keymap binds to them;
// Up and Down move from line to line and ENTER takes the line the cursor
// is on; CANCEL leaves the list and takes nothing.
TEST_F(DayEntry, TheScanListTakesTheLineTheCursorIsOn) {
  const customer c1{"C001", "Ann", "AMS", "100", "1"}, c2{"C002", "Bo", "BER", "100", "1"};
  play({
      {"M-1 ~Input ADD~ C001 Tab Ann Tab AMS Tab 1 Tab ACTIVE Enter ~Amsterdam~ Enter ~Customer C001 added~", "", {c1}},
      {"M-1 ~Input ADD~ C002 Tab Bo Tab BER Tab 1 Tab ACTIVE Enter ~Berlin~ Enter ~Customer C002 added~", "", {c1, c2}},
      {"M-4 ~CHG/KEY~ M-f ~Scan file~ Enter",
       "Up/Down, ENTER (Return) takes; NEXT RECORD (Ctrl-N) more; CANCEL (F1 F4) ends",
       {c1, c2}},
      {"Down Up Down Enter ~-ENTER (Return)~", "BER   Berlin", {c1, c2}},
      {"Enter ~-Berlin~ M-f ~CANCEL (F1 F4) ends~ Down F1 F4 ~-CANCEL (F1 F4)~", "CHG/KEY", {c1, c2}, true, "Bo"},
  });
}

// The scan's choosers on the code in key entry: the file the screen's
// SCAN statement names beside the primary file, the same file, says so;
// Up and Down move from row to row, ENTER takes the row the cursor is on
// and refuses one that names no file; CANCEL (on the path) ends the scan.
TEST_F(DayEntry, TheChoosersTakeTheRowTheCursorIsOn) {
  play({
      {"M-f ~ends the scan~", "2  Customers (SCAN statement)", {}},
      {"Down Down Enter", "This row names no file: Up or Down to one", {}},
      {"Up Enter", "Up/Down to a path, ENTER (Return) takes it; CANCEL (F1 F4) takes none", {}, true, "Scan file"},
      {"F1 F4 ~-takes none~", "CHG/KEY", {}},
  });
}

// SCAN on the design screens, whose files no description names: the list
// is titled with the file's application and name, and one with nothing
// to list says so.
TEST_F(DayEntry, ADesignScreensScanIsTitledAndSaysWhenItListsNothing) {
  road_kit::session s(r_.dir());
  ASSERT_TRUE(s.start(quote(road_kit::veltutil()), r_.env()));
  ASSERT_TRUE(s.wait_for("Velt Runtime")) << s.screen();
  ASSERT_NO_FATAL_FAILURE(road_kit::type_steps(s, "F2 3 ~11 Run a process~ F2 1 ~F4) ends~ M-f ~CANCEL (F1 F4) ends~"));
  EXPECT_EQ(s.row(1), std::string(25, ' ') + "0SA APPL") << s.screen();
  EXPECT_TRUE(s.has("DEM      01")) << s.screen();
  ASSERT_NO_FATAL_FAILURE(
      road_kit::type_steps(s, "F1 F4 ~-CANCEL (F1 F4) ends~ DEM Tab 01 Enter ~Demonstration~ F4 ~11 Run a process~"));
  ASSERT_NO_FATAL_FAILURE(road_kit::type_steps(s, "F2 2 ~Null value~ M-f ~CANCEL (F1 F4) ends~"));
  EXPECT_EQ(s.row(1), std::string(25, ' ') + "0AD DOMAIN") << s.screen();
  EXPECT_TRUE(s.wait_for("Nothing to list: no record of the file is there to take")) << s.screen();
  ASSERT_NO_FATAL_FAILURE(
      road_kit::type_steps(s, "F1 F4 ~-CANCEL (F1 F4) ends~ F4 ~11 Run a process~ F4 ~Velt Runtime~ F2 9"));
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
  EXPECT_EQ(read(r_.sys_err_log()), "");
}

// CANCEL on an administration screen leaves the record being added
// unstored and starts the add again: the user id typed is gone.
TEST_F(DayEntry, CancelOnTheUsersScreenLeavesTheRecordOnly) {
  road_kit::session s(r_.dir());
  ASSERT_TRUE(s.start(quote(road_kit::veltutil()), r_.env()));
  ASSERT_TRUE(s.wait_for("Velt Runtime")) << s.screen();
  ASSERT_NO_FATAL_FAILURE(road_kit::type_steps(s, "F2 1 ~Profiles~ F2 1 ~User id~ M-1 ~Input ADD~ ZZQ Tab zzq"));
  ASSERT_NO_FATAL_FAILURE(road_kit::type_steps(s, "~zzq~ F1 F4 ~-zzq~"));
  EXPECT_TRUE(s.has("Input ADD")) << s.screen();
  EXPECT_FALSE(s.has("ZZQ")) << s.screen();
  ASSERT_NO_FATAL_FAILURE(road_kit::type_steps(s, "F4 ~Profiles~ F4 ~Velt Runtime~ F2 9"));
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
  EXPECT_EQ(read(r_.sys_err_log()), "");
}

// HELP ON ITEM (Alt-H) on the menu, where no field is under the cursor:
// the message line names the keys of HELP ON OPT. HELP ON OPT (F2 Alt-H)
// lists beside a screen's options the keys it accepts with the keys the
// keymap binds to them: on the menu, on USERS, whose image has no option,
// and on CUSTOMERS.
TEST_F(DayEntry, HelpOnAMenuNamesTheKeysThatListTheScreensKeys) {
  road_kit::session s(r_.dir());
  ASSERT_TRUE(s.start(quote(road_kit::veltutil()), r_.env()));
  ASSERT_TRUE(s.wait_for("Velt Runtime")) << s.screen();
  s.keys("M-h");
  EXPECT_TRUE(s.wait_for("No field is under the cursor: HELP ON OPT (F2 Alt-H) lists the screen's keys")) << s.screen();
  const struct {
    const char *to;     // the keys to the screen, and a text it shows
    const char *lists;  // what HELP ON OPT lists there
    const char *back;   // the keys back to the menu
  } screens[] = {
      {"~Velt Runtime~", "9    0LA LOGOUT", ""},
      {"F2 1 ~Users~ F2 1 ~User id~", "ADD MODE     Alt-1", "F4 ~Profiles~ F4 ~Velt Runtime~"},
      {"F2 2 ~Raise credit limits~ F2 1 ~CHG/KEY~", "ACK DEL      F1 Alt-2",
       "F4 ~Raise credit limits~ F4 ~Velt Runtime~"},
  };
  for (const auto &sc : screens) {
    SCOPED_TRACE(sc.to);
    ASSERT_NO_FATAL_FAILURE(road_kit::type_steps(s, sc.to));
    s.keys("F2 M-h");
    EXPECT_TRUE(s.wait_for(sc.lists)) << s.screen();
    EXPECT_TRUE(s.has("HELP ON OPT  F2 Alt-H")) << s.screen();
    EXPECT_TRUE(s.has("END          Ctrl-E or F4")) << s.screen();
    EXPECT_TRUE(s.has("ENTER (Return) or END (Ctrl-E or F4) to go on")) << s.screen();
    ASSERT_NO_FATAL_FAILURE(road_kit::type_steps(s, "Enter ~-HELP ON OPT~"));
    ASSERT_NO_FATAL_FAILURE(road_kit::type_steps(s, sc.back));
  }
  s.keys("F2 9");
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
  EXPECT_EQ(read(r_.sys_err_log()), "");
}

// HELP ON ITEM (Alt-H) says in words what a field takes: the city's
// look-up file and the key that lists it, the credit limit's digits and
// decimals, the status's tokens.
TEST_F(DayEntry, HelpOnAFieldSaysWhatItTakes) {
  play({
      {"M-1 ~Input ADD~ C005 Tab Bo Tab M-h", "Looked up in DEM CITY: SCAN (Alt-F) lists its records", {}},
      {"Enter ~-Looked up~ AMS Tab M-h", "A number of up to 7 digits and 2 decimals", {}},
      {"Enter ~-A number~ Tab M-h", "One of: ACTIVE, ON HOLD, CLOSED", {}},
      {"Enter ~-One of~ F1 F4 ~-C005~", "Input ADD", {}},
  });
}

// veltutil -k defines GO anew as F5: ACK DEL, GO then DELETE MODE, is F5
// Alt-2, and the delete prompt names that, read from the new keymap; so
// does the scan's list name CANCEL's new keys.
TEST_F(DayEntry, TheDeletePromptNamesTheKeysAsTheKeyboardDefinitionLeftThem) {
  {
    road_kit::session k(r_.dir());
    ASSERT_TRUE(k.start(quote(road_kit::veltutil()) + " -k", r_.env()));
    ASSERT_TRUE(k.wait_for("Continue? (Y or N)")) << k.screen();
    // The 37 keys of the default assignment in their order, F5 for GO.
    k.keys("Y BSpace F4 Enter Tab F2 F5 M-p M-s Up Right Down Left M-i C-d M-f F3 M-h C-p C-n M-1 M-2 M-3 M-4 C-b C-f");
    k.keys("0 1 2 3 4 5 6 7 8 9 C-t M-d Y");
    EXPECT_TRUE(k.wait_for("successfully completed")) << k.screen();
    EXPECT_EQ(k.exit_code(), 1) << k.screen();
  }
  play({
      {"M-1 ~Input ADD~ C001 Tab Ann Tab AMS Tab 1 Tab ACTIVE Enter ~Amsterdam~ Enter ~Customer C001 added~",
       "",
       {{"C001", "Ann", "AMS", "100", "1"}}},
      // The scan's list names the new keys of CANCEL, and they leave it.
      {"M-4 ~CHG/KEY~ M-f ~Scan file~ Enter ~CANCEL (F5 F4) ends~ F5 F4 ~-CANCEL~",
       "CHG/KEY",
       {{"C001", "Ann", "AMS", "100", "1"}}},
      {"M-2 ~DEL/KEY~ C001 Enter ~Press ACK DEL (F5 Alt-2) to delete the record shown~ F5 M-2",
       "Customer C001 deleted",
       {}},
  });
}

// A user whose profile refuses every class is refused CUSTOMERS' add and
// change (a clerk's classes 2 and 3): it starts in inquiry mode, and the
// add mode key says which right is missing and stores nothing.
TEST_F(DayEntryRefused, AProfileThatRefusesEveryClassIsRefusedTheAdd) {
  road_kit::session s(r_.dir());
  ASSERT_TRUE(s.start(quote(road_kit::veltutil()) + " -d=DEM -a=DEM -t=Input -p=CUSTOMERS", r_.env()));
  ASSERT_TRUE(s.wait_for("INQ/KEY")) << s.screen();
  s.keys("M-1");
  EXPECT_TRUE(s.wait_for("Not allowed: your security profile refuses adding records here")) << s.screen();
  EXPECT_TRUE(s.has("INQ/KEY")) << s.screen();
  ASSERT_NO_FATAL_FAILURE(road_kit::type_steps(s, "C009 Enter ~Record not found~"));
  EXPECT_EQ(road_kit::own_customers(r_), std::vector<customer>{});
  s.keys("F4");
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
  EXPECT_EQ(read(r_.sys_err_log()), "");
}

}  // namespace day_entry
}  // namespace

// The runtime's dialogs an input process reaches through its keys, each a
// real input process of 0LA over the exchange record its caller fills:
// run on a copy of the installed root through velt_runprobe, the record
// given before the dialog starts, the user's keys in, and the record as
// the dialog leaves it (or its screen) out.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/testing/rt_start.h"

namespace {

using rt_testing::run_out;

class RoadDialogs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root()); }
  // The dialog run as the start-up process, the settings added.
  static run_out run(const char *name, const std::string &keys, std::vector<std::string> env,
                     const char *type = "Input") {
    env.push_back("VELT_RUNPROBE_KEYS=" + keys);
    env.push_back("VELT_RUNPROBE_SCREEN=1");
    const std::vector<std::string> quiet = rt_testing::quiet_env();
    env.insert(env.end(), quiet.begin(), quiet.end());
    std::string p = name;
    for (char &c : p) c = c == ' ' ? '_' : c;
    return rt_testing::run_program({"-a=0LA", std::string("-t=") + type, "-p=" + p}, env);
  }
  // The dialog's end line with its status; ENTRY as the dialog left it.
  static std::string ended(const char *name, u32 status) {
    return std::string("end 2 0LA 00 ") + name + " kind=2 family=1 parent=- status=" + std::to_string(status) +
           " lang= db=\n";
  }
  static std::string entry_after(const run_out &r) {
    const size_t at = r.out.rfind("\nentry ");
    if (at == std::string::npos) return "none";
    return r.out.substr(at + 7, r.out.find('\n', at + 1) - at - 7);
  }
  static std::string row(const std::map<int, std::string> &s, int n) { return s.count(n) ? s.at(n) : ""; }
  // Where the first show put the cursor ("row.col").
  static std::string first_cursor(const run_out &r) {
    const size_t at = r.out.find("\ncursor ");
    return at == std::string::npos ? "none" : r.out.substr(at + 8, r.out.find('\n', at + 1) - at - 8);
  }
  // A dialog that offers ENTRY's rows from byte 4 (two given, seventeen
  // shown at most), each with its mark at column 2, and takes the row of
  // the mark the cursor is on at ENTER: each case's keys, its end status,
  // ENTRY as it leaves it and whether the message refused a row first.
  struct choice_case {
    const char *keys;
    u32 status;
    std::string after;
    bool refused;
  };
  static void choose(const char *dialog, const std::string &entry, const char *first, const char *second,
                     const char *refusal, const std::string &hint, const std::vector<choice_case> &cases) {
    for (const auto &c : cases) {
      SCOPED_TRACE(c.keys);
      const run_out r = run(dialog, c.keys, {"VELT_RUNPROBE_ENTRY=" + entry});
      EXPECT_TRUE(r.has(ended(dialog, c.status))) << r.out << r.err;
      EXPECT_EQ(entry_after(r), c.after) << r.out;
      const auto shown = r.screens();
      ASSERT_FALSE(shown.empty()) << r.out;
      EXPECT_EQ(row(shown[0], 2), std::string("     1  ") + first) << r.out;
      EXPECT_EQ(row(shown[0], 3), std::string("     2  ") + second) << r.out;
      EXPECT_EQ(row(shown[0], 18), "    17") << r.out;
      EXPECT_EQ(row(shown[0], 19), "") << r.out;
      EXPECT_EQ(row(shown[0], 20), hint) << r.out;
      EXPECT_EQ(first_cursor(r), "2.2") << r.out;
      const bool told = shown.size() > 1 && row(shown[1], 23).find(refusal) != std::string::npos;
      EXPECT_EQ(told, c.refused) << r.out;
      EXPECT_EQ(rt_testing::trouble(), "");
    }
  }
};

// SET ENTRY ATTRIBUTES shows ENTRY's three settings, the first two as what
// they do ("1" or "0": a process's default such as "4" reads no next
// record, a blank exact key needs none; a blank auto read next stays), and
// takes back what the user gives as "1" or "0" (the auto read next's blank
// and the item's flag may stay); anything else is refused with the
// screen's message and nothing is written; CANCEL ends with 4 and leaves
// the record as it was.
TEST_F(RoadDialogs, EntryAttributesAreShownAndTakenAsOneOrZero) {
  const struct {
    const char *entry, *keys;
    u32 status;
    const char *after;
    bool refused;
    const char *shown;  // the first two settings as shown
  } cases[] = {
      {"10 ", "4.58=0:ENTER", 2, "00", false, "10"},    {"01 ", "6.58=1:ENTER", 2, "011", false, "01"},
      {"10 ", "5.58=1:CANCEL", 4, "10", false, "10"},   {"10 ", "4.58=x:ENTER,4.58=0:ENTER", 2, "00", true, "10"},
      {"10 ", "6.58=7:ENTER,END", 2, "10", true, "10"}, {"4  ", "ENTER", 2, "00", false, "00"},
      {"4  ", "4.58=1:ENTER", 2, "10", false, "00"},    {" 1 ", "ENTER", 2, " 1", false, " 1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    const run_out r = run("SET ENTRY ATTRIBUTES", c.keys, {std::string("VELT_RUNPROBE_ENTRY=") + c.entry});
    EXPECT_TRUE(r.has(ended("SET ENTRY ATTRIBUTES", c.status))) << r.out << r.err;
    EXPECT_EQ(entry_after(r), c.after) << r.out;
    const auto shown = r.screens();
    ASSERT_FALSE(shown.empty()) << r.out;
    EXPECT_EQ((row(shown[0], 4) + std::string(80, ' ')).substr(57, 1), std::string(1, c.shown[0])) << r.out;
    EXPECT_EQ((row(shown[0], 5) + std::string(80, ' ')).substr(57, 1), std::string(1, c.shown[1])) << r.out;
    // The settings take input: the cursor starts on the first.
    EXPECT_EQ(first_cursor(r), "4.58") << r.out;
    const bool told =
        shown.size() > 1 && row(shown[1], 23).find("ERROR - Give 1 or 0 for each setting") != std::string::npos;
    EXPECT_EQ(told, c.refused) << r.out;
    EXPECT_FALSE(r.has("syserr")) << r.out;
    EXPECT_EQ(rt_testing::trouble(), "");
  }
}

// SELECT ACCESS PATH lists the rows of ENTRY from byte 4, the first
// offered first (seventeen at most: the caller's key numbers lie over an
// eighteenth and are not shown), and writes into byte 3 the row the cursor
// is on at ENTER (it starts on the first), or the row marked; a row that
// names no path is refused; CANCEL ends with 4 and writes nothing. The
// last row names the keys with the keys the keymap binds to them.
TEST_F(RoadDialogs, AnAccessPathIsChosenByItsRow) {
  const std::string names = std::string("    ") + "CU CODE" + std::string(23, ' ') + "CU NAME";
  const std::string paths = names + std::string(514 - names.size(), ' ') + "\\x00\\x01";
  choose("SELECT ACCESS PATH", paths, "CU CODE", "CU NAME", "ERROR - This row names no path: Up or Down to one",
         " Up/Down to a path, ENTER (Return) takes it; CANCEL (F1 F4) takes none",
         {
             {"3.2=:ENTER", 2, "   \\x02" + paths.substr(4), false},
             {"ENTER", 2, "   \\x01" + paths.substr(4), false},
             {"3.2=X:TAB,ENTER", 2, "   \\x02" + paths.substr(4), false},
             {"4.2=:ENTER,18.2=:ENTER,2.2=:ENTER", 2, "   \\x01" + paths.substr(4), true},
             {"3.2=:CANCEL", 4, paths, false},
         });
}

// HELP shows the item's help from HELP's record 1 and HELP OPTION the
// image's options from HELPOPT's records, in the order of their numbers,
// and beside them the screen's keys (the records from 100); ENTER, END and
// CANCEL leave both.
TEST_F(RoadDialogs, HelpAndTheOptionsHelpShowTheirRecords) {
  // The help of DEM's CU CITY: entry level 1, not duplicated, mask XXX, a
  // look-up into DEM's CITY.
  const std::string help = std::string("\\x04DEM\\xFF") + "CU CITY" + std::string(23, ' ') + std::string(1264, ' ') +
                           "\\x0110\\x0000 \\x00\\x0000" + "01" + "\\x00\\x00\\x00\\x00" + "00" + "XXX" +
                           std::string(57, ' ') + "\\x01DEMCITY    ";
  const std::string options =
      "\\x090LA\\x06LOGOUT|\\x010SA\\x01SYSTEM ADMINISTRATION|\\x65   \\x00END          F4|\\x64   \\x00HELP ON OPT  "
      "F2 Alt-H";
  for (const char *key : {"ENTER", "END", "CANCEL"}) {
    SCOPED_TRACE(key);
    const run_out h = run("HELP", key, {"VELT_RUNPROBE_HELP=" + help});
    EXPECT_TRUE(h.has(ended("HELP", 2))) << h.out << h.err;
    const auto hs = h.screens();
    ASSERT_EQ(hs.size(), 1u) << h.out;
    const std::map<int, std::string> want_help{{4, "  Field          DEM CU CITY"},
                                               {5, "  Entry level    1"},
                                               {6, "  Mask           XXX"},
                                               {7, "  Look-up file   DEM CITY"},
                                               {8, "  Duplicates     0"}};
    for (const auto &[n, t] : want_help) EXPECT_EQ(row(hs[0], n), t) << h.out;

    const run_out o = run("HELP OPTION", key, {"VELT_RUNPROBE_HELPOPT=" + options});
    EXPECT_TRUE(o.has(ended("HELP OPTION", std::string(key) == "CANCEL" ? 4 : 2))) << o.out << o.err;
    const auto os = o.screens();
    ASSERT_EQ(os.size(), 1u) << o.out;
    EXPECT_EQ(row(os[0], 2), "  1    0SA SYSTEM ADMINISTRATION" + std::string(11, ' ') + "HELP ON OPT  F2 Alt-H")
        << o.out;
    EXPECT_EQ(row(os[0], 3), "  9    0LA LOGOUT" + std::string(26, ' ') + "END          F4") << o.out;
    EXPECT_EQ(row(os[0], 4), "") << o.out;
    // The last row of the work area holds the rule under it.
    EXPECT_EQ(row(os[0], 20), "  ENTER (Return) or END (Ctrl-E or F4) to go on") << o.out;
    EXPECT_EQ(row(os[0], 21), "") << o.out;
    EXPECT_EQ(rt_testing::trouble(), "");
  }
}

// CANCEL DYNAKEY: ENTER goes on (2), CANCEL ends with 4.
TEST_F(RoadDialogs, CancelDynakeyGoesOnOrCancels) {
  for (const auto &[key, status] : {std::pair{"ENTER", 2u}, {"CANCEL", 4u}}) {
    SCOPED_TRACE(key);
    const run_out r = run("CANCEL DYNAKEY", key, {});
    EXPECT_TRUE(r.has(ended("CANCEL DYNAKEY", status))) << r.out << r.err;
    const auto shown = r.screens();
    ASSERT_EQ(shown.size(), 1u) << r.out;
    EXPECT_EQ(row(shown[0], 4), "  The key given finds many records.") << r.out;
    EXPECT_EQ(rt_testing::trouble(), "");
  }
}

// SCAN SELECT FILE lists the files a scan may read, ENTRY's rows from
// byte 4 (seventeen at most: the positions from byte 514 are not shown),
// and writes into byte 876 the row the cursor is on at ENTER (it starts
// on the first); a row whose label is blank is refused; CANCEL ends with 4
// (the scan ends) and writes nothing.
TEST_F(RoadDialogs, AScanFileIsChosenByItsRow) {
  const std::string labels = std::string("    ") + "Customers" + std::string(21, ' ') + "Cities";
  const std::string files = labels + std::string(514 - labels.size(), ' ') + "\\x00\\x01";
  const std::string chosen = files + std::string(876 - 516, ' ');
  choose("SCAN SELECT FILE", files, "Customers", "Cities", "ERROR - This row names no file: Up or Down to one",
         " Up/Down to a file, ENTER (Return) takes it; CANCEL (F1 F4) ends the scan",
         {
             {"3.2=:ENTER", 2, chosen + "\\x02", false},
             {"ENTER", 2, chosen + "\\x01", false},
             {"4.2=:ENTER,18.2=:ENTER,2.2=:ENTER", 2, chosen + "\\x01", true},
             {"3.2=:CANCEL", 4, files, false},
         });
}

// SCAN KEY VALUE shows the key's field (ENTRY bytes 531 and 534) and the
// ten values from byte 556 the scan would start from; ENTER takes them as
// the user leaves them (the first value changed, the second as given),
// CANCEL ends with 4 (the scan ends) and writes nothing.
TEST_F(RoadDialogs, TheKeyValuesAreShownAndTakenBack) {
  const std::string key =
      std::string(531, ' ') + "DEMCU CODE" + std::string(15, ' ') + "C002" + std::string(28, ' ') + "2";
  const struct {
    const char *keys;
    u32 status;
    std::string after;
  } cases[] = {
      {"5.14=C001:ENTER", 2, key.substr(0, 556) + "C001" + key.substr(560)},
      {"ENTER", 2, key},
      {"5.14=C001:CANCEL", 4, key},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    const run_out r = run("SCAN KEY VALUE", c.keys, {"VELT_RUNPROBE_ENTRY=" + key});
    EXPECT_TRUE(r.has(ended("SCAN KEY VALUE", c.status))) << r.out << r.err;
    EXPECT_EQ(entry_after(r), c.after) << r.out;
    const auto shown = r.screens();
    ASSERT_FALSE(shown.empty()) << r.out;
    EXPECT_EQ(row(shown[0], 3), "  Key        DEM CU CODE") << r.out;
    EXPECT_EQ(row(shown[0], 5), "  Value 1    C002") << r.out;
    EXPECT_EQ(row(shown[0], 6), "  Value 2    2") << r.out;
    EXPECT_EQ(row(shown[0], 14), "  Value 10") << r.out;
    EXPECT_EQ(first_cursor(r), "5.14") << r.out;
    EXPECT_EQ(rt_testing::trouble(), "");
  }
}

}  // namespace

// A TRAP written into a process of the application being designed, as a
// designer meets it: veltutil starts the 0AD subroutine DT FIXTURE
// (tests/fixtures/design/trap-sources, added to this root alone), which
// selects the demonstration's database and application (DEM version 01,
// whose dictionary the fixture gives a file NOTE, shipped with one note,
// and an input process NOTES over it without statements) and offers
// DESIGN STATEMENTS, BUILD PROCESS and RUN PROCESS as the design menu
// does. The first run writes NOTES's group of Set Default Values (a TRAP,
// then a SET of the note's text) in the statement editor and builds the
// process; the second runs it from RUN PROCESS with VELT_DB_TRAPS set:
// the debugger stops at the TRAP, steps to the SET, OPTION 0 runs on to
// the image, which shows the text set, and a note added stops there
// again. The third starts the same built process on its own without
// VELT_DB_TRAPS (under the fixture the application's selection lets the
// traps through whatever the setting, as it does under the design menu):
// it never stops. Each run's keys come from VELT_SCRIPT_IN and leave a
// snapshot of the screen at every key under VELT_TST_DIR; the scripts and
// the snapshots they must give are kept in tests/fixtures/design/ (trap-*;
// DesignTrap.DISABLED_Record records them again when the screens change
// on purpose). The runs share the root, in order; each ends cleanly, with
// no crash report and nothing in the system error log. Skipped without
// tmux.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/road_kit.h"

namespace {

using road_kit::quote;
using road_kit::read;

// A screen row as a snapshot holds it: 80 columns and its line end.
std::string dt_row(const std::string &text) { return text + std::string(80 - text.size(), ' ') + "\n"; }

const char kDtLegend[] = "0 Run  1 Step  2 To RETURN  3 To end  ENTER Over  SELECT Break  ADD Jump";
// The group's two lines as the editor and the debugger show them.
const char kDtTrapLine[] = "      TRAP";
const char kDtSetLine[] = "      SET      DEM NT TEXT                    =      TRAPPED NOTE";
// The debugger's stop: its header (the process, its kind and event point)
// over the group's lines, the TRAP's first.
const std::string kDtStop = dt_row("      NOTES                          0000000.000.0000000 INP Set Default Values") +
                            dt_row(kDtTrapLine) + dt_row(kDtSetLine);
// The image of NOTES with the text the SET gave.
const char kDtImage[] = "          Text           TRAPPED NOTE";

// The runs' keys, in steps: "~TEXT~" between two keys waits until the
// screen shows the text (a process started, a compile done; INQUIRE is a
// word of the debugger's legend), "~-TEXT~" until it no longer does.
const char kDtWriteKeys[] =
    "F2 1~Design statements~"
    "2 Tab N O T E S Tab P r o c e s s Tab Tab Tab Tab Tab Tab S e t Space D e f a u l t Space V a l u e s Enter~"
    "[END]~"
    // ADD MODE: TRAP (no operands: ENTER takes the verb, ENTER again the
    // line), then the SET; CANCEL (F1 F4) leaves the third line, END
    // stores the group and goes back to the statement screen, END again
    // ends it.
    "M-1 T R A P Enter Enter S E T Enter Tab Tab N T Space T E X T Tab Tab Space Space Space Tab "
    "T r a p p e d Space n o t e Enter F1 F4 F4~Design statements~F4~Trap fixture menu~"
    "F2 2~ENTER (Return) builds~2 Tab N O T E S Enter~was built~F4~Trap fixture menu~F4";
const char kDtStopKeys[] =
    "F2 3~ENTER (Return) runs~2 Tab N O T E S Tab D E M Enter~INQUIRE~F2 1 F2 0~Text           TRAPPED~"
    "K 0 0 1 Enter~INQUIRE~F2 0~-INQUIRE~F4~ENTER (Return) runs~F4~Trap fixture menu~F4";
const char kDtThroughKeys[] = "K 0 0 2 Enter F4";

// The runs, in order, each of the fixture or of NOTES on its own, with
// the debugger's traps on or off (a key's snapshot shows the screen it
// found).
struct dt_runs {
  bool fixture, traps;
  std::vector<road_kit::recorded_run> runs;
};
const std::vector<dt_runs> kDtRuns = {
    // The group written and stored; NOTES built.
    {true,
     false,
     {{"trap-write",
       kDtWriteKeys,
       {{8, "(Set Default Values)\n" + dt_row(kDtTrapLine) + dt_row(kDtSetLine) + "[END]"},
        {9, "ENTER (Return) edits the group's statements"},
        {12, "The process was built"}}}}},
    // The stop at the TRAP, its line current (row 1 of the group); OPTION 1
    // steps to the SET (row 2); OPTION 0 runs on: the image shows the text
    // set. ENTER adds the note K001: the next record's defaults stop at
    // the TRAP again, OPTION 0 runs on, END ends.
    {true,
     true,
     {{"trap-stop",
       kDtStopKeys,
       {{2, "Cursor is at row 01"},
        {2, kDtLegend},
        {3, "Cursor is at row 02"},
        {4, kDtImage},
        {5, "Cursor is at row 01"},
        {5, kDtLegend}}}}},
    // The same build on its own without the traps: no stop, the image at
    // once; the note K002 added, END.
    {false, false, {{"trap-through", kDtThroughKeys, {{0, kDtImage}}}}},
};

class DesignTrap : public road_kit::design_root_test {
 protected:
  DesignTrap() : design_root_test("trap-sources") {}
  // The fixture (or NOTES in the database DEM) started with the traps on
  // or off, its keys typed in steps once its first screen shows.
  road_kit::run_with run(const dt_runs &d) const {
    return [this, &d](std::vector<std::string> env, const char *keys) {
      if (d.traps) env.push_back("VELT_DB_TRAPS=1");
      road_kit::run_in_steps(r,
                             quote(road_kit::veltutil()) + (d.fixture ? " -a=0AD -t=Subroutine '-p=DT FIXTURE'"
                                                                      : " -d=DEM -a=DEM -t=Input -p=NOTES"),
                             env, d.fixture ? "Trap fixture menu" : "Notes", keys);
    };
  }
  // The snapshot screens of a run played.
  std::vector<std::string> screens(const char *run) const {
    return road_kit::snapshots(read(r.dir() + "/" + run + "/actual/snapshot"));
  }
};

// The line of NOTES's group of Set Default Values with the sequence given
// (line number x 100) in the records of a statement file: its verb and
// operand area; false when the group lacks it.
struct dt_line {
  uint16_t verb = 0;
  std::string ops;
};
bool dt_find(const std::string &stmt, const std::string &owner, uint32_t seq, dt_line *out) {
  const auto u = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(stmt[at + i]);
    return v;
  };
  for (size_t at = stmt.find(owner); at != std::string::npos && at + 152 <= stmt.size(); at = stmt.find(owner, at + 1))
    if (stmt[at + 44] == 2 && u(at + 48, 4) == seq) {
      out->verb = static_cast<uint16_t>(u(at + 84, 2));
      out->ops = stmt.substr(at + 88, 64);
      return true;
    }
  return false;
}

TEST_F(DesignTrap, ATrapWrittenAndBuiltStopsAtItsLineAndRunsOn) {
  for (const dt_runs &d : kDtRuns) ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r, fixtures(), d.runs, run(d)));

  // Both stops, and the step between them, list the group under the
  // header.
  const std::vector<std::string> stop = screens("trap-stop");
  for (size_t at : {2, 3, 5}) EXPECT_NE(stop.at(at).find(kDtStop), std::string::npos) << stop.at(at);
  // Without the traps no screen is the debugger's.
  for (const std::string &s : screens("trap-through")) EXPECT_EQ(s.find(kDtLegend), std::string::npos) << s;

  // The group as the editor stored it in DEM's statement file: line 1
  // the TRAP (verb 80, no operands), line 2 the SET of NT TEXT.
  const std::string stmt = road_kit::exported(r, "01/DEM/Data", "STMT");
  const std::string owner = "\x02NOTES" + std::string(25, ' ');
  dt_line trap, set, none;
  ASSERT_TRUE(dt_find(stmt, owner, 100, &trap)) << stmt;
  EXPECT_EQ(trap.verb, 80);
  EXPECT_EQ(trap.ops.find_first_not_of(std::string(" \0", 2)), std::string::npos) << trap.ops;
  ASSERT_TRUE(dt_find(stmt, owner, 200, &set)) << stmt;
  EXPECT_NE(set.ops.find("DEMNT TEXT"), std::string::npos) << set.ops;
  EXPECT_NE(set.ops.find("TRAPPED NOTE"), std::string::npos) << set.ops;
  EXPECT_FALSE(dt_find(stmt, owner, 300, &none));

  // The note shipped, and the two the runs added past the TRAP, each with
  // the text the SET after it gave.
  const std::string text = "TRAPPED NOTE" + std::string(18, ' ');
  EXPECT_EQ(road_kit::exported(r, "DEM/DEM/Data", "NOTE"),
            "K000  Shipped note" + std::string(18, ' ') + "\nK001  " + text + "\nK002  " + text + "\n");
}

// Records the fixtures again. Run by hand:
//   build/tests/velt_road_tests --gtest_also_run_disabled_tests --gtest_filter=DesignTrap.DISABLED_Record
TEST_F(DesignTrap, DISABLED_Record) {
  for (const dt_runs &d : kDtRuns) ASSERT_NO_FATAL_FAILURE(road_kit::record_runs(r, fixtures(), d.runs, run(d)));
}

}  // namespace

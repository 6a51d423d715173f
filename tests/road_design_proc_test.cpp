// The design screens of processes and statement groups as a designer runs
// them: veltutil starts a 0AD subroutine of tests/fixtures/design/proc-sources
// (added to the sources of this root alone, with DEM's file CONTACT), which
// selects DEM version 01 and runs one screen as its child: DESIGN
// PROCESSES, DESIGN STATEMENTS (and in it the statement editor with its
// help and toolbox), the statement editor's external copy through its
// group chooser DRL EDITOR (XCOPY), and SELECT PREVIEW LANGUAGE; PD SHOW
// then shows the language it left. Each run's keys
// come from VELT_SCRIPT_IN, and under VELT_TST_DIR every key the window
// manager receives leaves a snapshot of the screen it found; the scripts
// and snapshots are kept in tests/fixtures/design/ (proc-*; the
// DISABLED_Record case records them again when the screens change on
// purpose). The runs share the root, in order. Skipped without tmux.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/road_kit.h"

namespace {

using road_kit::quote;
using road_kit::read;

// A screen row as a snapshot holds it: 80 columns, a line of its own.
std::string pdp_row(const std::string &text) { return "\n" + text + std::string(80 - text.size(), ' ') + "\n"; }

// A binary number of four bytes as a record holds it.
std::string pdp_u32(unsigned v) {
  std::string out;
  for (int i = 0; i < 4; ++i, v >>= 8) out += static_cast<char>(v & 0xFF);
  return out;
}

// Keys typing a text (tmux's names).
std::string pdp_type(const std::string &text) {
  std::string out;
  for (char ch : text) {
    if (!out.empty()) out += ' ';
    out += ch == ' ' ? std::string("Space") : std::string(1, ch);
  }
  return out;
}

// A fixture subroutine, the text its first screen shows, and its runs.
struct pdp_screen {
  const char *process;
  const char *wait;
  std::vector<road_kit::recorded_run> runs;
};

// In the statement editor's add mode, a SET of a DEM field to a literal:
// the verb, ENTER, TAB to the field, TAB past the occurrence, the source
// application blanked, the literal, ENTER.
std::string pdp_set_line(const char *field, const char *literal) {
  return "S E T Enter Tab Tab " + pdp_type(field) + " Tab Tab Space Space Space Tab " + pdp_type(literal) + " Enter";
}

const std::string kPdpAddProcess = "M-1 2 Tab " + pdp_type("CONTACT MAINT") + " Tab " + pdp_type("Contacts") +
                                   " Tab D E M Tab " + pdp_type("CONTACT") + " Tab " + pdp_type("CO CODE") +
                                   " Tab 1 Tab 1 Tab 1 Tab 4 Tab 1 Enter";
const std::string kPdpReadProcess = "M-4 2 Tab " + pdp_type("CONTACT MAINT") + " Enter";
const std::string kPdpAddFrame = "F2 1 M-1 1 Tab 1 Tab 1 Tab 1 Tab 1 Tab 1 Tab 2 1 Tab 8 0 Tab 0 Tab 1 Enter";
const std::string kPdpChooseGroup = "2 Tab " + pdp_type("CONTACT MAINT") + " Tab " + pdp_type("Process") +
                                    " Tab Tab Tab Tab Tab Tab " + pdp_type("Set Default Values") + " Enter";

// Options 2, 3 and 4 of CONTACT MAINT: a child starting DEM's CUSTOMERS
// from option 1 of image 1, the selection of its CU CODE by CONTACT
// MAINT's CO CODE, a sort entry of frame 1.
const std::string kPdpAddOptions =
    "2 Tab " + pdp_type("CONTACT MAINT") + " Enter F2 2 M-1 1 Tab 1 Tab 1 Tab 1 Tab 1 Tab 2 Tab D E M Tab " +
    pdp_type("CUSTOMERS") +
    " Tab 1 Tab 0 Tab 0 Tab 1 Tab 1 Enter F4 F2 3 M-1 1 Tab 1 Tab 1 Tab 1 Tab 1 Tab 1 Tab Tab D E M Tab " +
    pdp_type("CU CODE") + " Tab 0 Tab D E M Tab " + pdp_type("CO CODE") +
    " Tab 0 Enter F4 F2 4 M-1 1 Tab 1 Tab 1 Enter F4 F4";

// The runs' keys.
const std::string kPdpProcAddKeys = kPdpAddProcess + " " + kPdpReadProcess + " " + kPdpAddFrame + " F4 F4";
const std::string kPdpStatementKeys = kPdpChooseGroup + " M-1 " + pdp_set_line("CO NAME", "NEW CONTACT") + " " +
                                      pdp_set_line("CO NOSUCH", "X") + " F1 F4 M-h Enter F2 1 F4";

const std::string kPdpXcopyTakeKeys = kPdpChooseGroup + " F2 6 1 3 Enter BSpace BSpace 5 Enter Enter Enter Enter F4";
const std::string kPdpXcopyLeaveKeys = kPdpChooseGroup + " F2 6 F4 F4 F4";
const std::string kPdpXcopyPageKeys = kPdpChooseGroup + " F2 6 C-f C-b C-f 2 Enter Enter Enter Enter F4";

const char kPdpGoodLine[] = "      SET      DEM CO NAME                    =      NEW CONTACT";
const char kPdpBadLine[] = "      SET      DEM CO NOSUCH                  =      X";

const std::vector<pdp_screen> kPdpScreens = {
    // Add mode: CONTACT MAINT over DEM's CONTACT, read back in change
    // mode; option 1 its frames, constrained to it: frame 1 added; END
    // twice. The next run adds its child, selection and sort.
    {"PD PROCESSES FIXTURE",
     "Design processes",
     {{"proc-add", kPdpProcAddKeys.c_str(), {{0, pdp_row("                               Design processes")}}},
      {"proc-options", kPdpAddOptions.c_str(), {}}}},
    // CONTACT MAINT's group of Set Default Values chosen by name; in the
    // editor a SET of CO NAME is taken, one of a field DEM lacks refused
    // (the cursor stays at the field, column 20) and its insert cancelled;
    // HELP shows the keys, ENTER goes back; OPTION 1 the toolbox, which
    // returns at once; END stores the group.
    {"PD STATEMENTS FIXTURE", "Design statements", {{"proc-statement", kPdpStatementKeys.c_str(), {}}}},
    // In the editor of CONTACT MAINT's group OPTION 6 runs the chooser,
    // which lists DEM's groups twelve a page (CITIES's of 5 and 24,
    // CONTACT MAINT's of event point 2 now, CUSTOMERS's of 5, 21 and 24,
    // the other processes of the demonstration's); a row it
    // does not list is refused, row 5 taken: the source editor on
    // CUSTOMERS's group of 21, its first line marked as start and end, pasted at the cursor,
    // and END stores the group. Then OPTION 6 again and the chooser left:
    // nothing changes, END, and END on the screen, which stays after an
    // editor that changed nothing. Then the chooser's next page, the first
    // again, the next, and its row 2 taken: PAGED 10's line copied.
    {"PD STATEMENTS FIXTURE",
     "Design statements",
     {{"proc-xcopy-take", kPdpXcopyTakeKeys.c_str(), {}},
      {"proc-xcopy-leave", kPdpXcopyLeaveKeys.c_str(), {}},
      {"proc-xcopy-page", kPdpXcopyPageKeys.c_str(), {}}}},
    // ENTER leaves the language typed in NEXT LANGUAGE; END leaves none.
    {"PD PREVIEW FIXTURE",
     "Preview language",
     {{"proc-preview-take", "0 0 Enter Enter", {}}, {"proc-preview-leave", "0 0 F4 Enter", {}}}},
};

class RoadDesignProc : public road_kit::design_root_test {
 protected:
  RoadDesignProc() : design_root_test("proc-sources") {}
  // The fixture started as a designer starts it, with the settings given,
  // the keys typed once its first screen shows.
  road_kit::run_with run(const pdp_screen &s) const {
    return [this, &s](const std::vector<std::string> &env, const char *keys) {
      road_kit::expect_clean_run(
          r, quote(road_kit::veltutil()) + " -a=0AD -t=Subroutine " + quote(std::string("-p=") + s.process), env,
          s.wait, keys);
    };
  }
  // The records of one of DEM's design files.
  std::string design(const char *file) const { return road_kit::exported(r, "01/DEM/Data", file); }
  // The snapshot screens of a run played.
  std::vector<std::string> screens(const char *run) const {
    return road_kit::snapshots(read(r.dir() + "/" + run + "/actual/snapshot"));
  }
};

// The first of the screens that shows the text ("" when none does).
std::string pdp_first(const std::vector<std::string> &screens, const std::string &text) {
  for (const std::string &s : screens)
    if (s.find(text) != std::string::npos) return s;
  return "";
}

TEST_F(RoadDesignProc, TheRecordedRunsGiveTheirSnapshotsAndTheRecords) {
  for (const pdp_screen &s : kPdpScreens)
    ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r, fixtures(), s.runs, run(s)));

  // The process and its frame, as the screens wrote them.
  const std::string process = design("PROCESS"), frame = design("FRAME");
  // CONTACT MAINT of type 2: its PROCESS key; with frame type 1 and frame 1
  // the key of its frame and the start of its child's, selection's and
  // sort's.
  const std::string name = std::string(1, '\x02') + "CONTACT MAINT" + std::string(17, ' ');
  const std::string owner = name + "\x01" + pdp_u32(1);
  const size_t p = process.find(name);
  ASSERT_NE(p, std::string::npos) << process;
  EXPECT_EQ(process.substr(p + 39, 8), "Contacts");
  EXPECT_NE(process.find("111  DEMCONTACT", p), std::string::npos) << process.substr(p);
  EXPECT_NE(process.find("CO CODE", p), std::string::npos);
  const size_t f = frame.find(owner);
  ASSERT_NE(f, std::string::npos) << frame;
  // Image mode 1, display flag "1", row 1, column 1, 21 rows of 80.
  EXPECT_EQ(frame.substr(f + 66, 18), "\x01" + std::string("1") + pdp_u32(1) + pdp_u32(1) + pdp_u32(21) + pdp_u32(80));

  // The child, its selection and the sort: image 1 and option 1 (but for
  // the sort), id or sequence 1; the child starts DEM's CUSTOMERS (type
  // 2), the selection takes its CU CODE from CO CODE.
  const std::string child = design("CHILD"), select = design("SELECT"), sort = design("SORT");
  const std::string place = owner + "\x01\x01  " + pdp_u32(1);
  EXPECT_NE(child.find(place + "\x02" + "DEMCUSTOMERS"), std::string::npos) << child;
  EXPECT_NE(select.find(place + pdp_u32(1) + " DEMCU CODE"), std::string::npos) << select;
  EXPECT_NE(select.find("DEMCO CODE"), std::string::npos) << select;
  EXPECT_NE(sort.find(owner + pdp_u32(1)), std::string::npos) << sort;

  // The group of event point 2: its header and the one line taken.
  const std::string stmt = design("STMT");
  const std::string grp = std::string(
                              "\x02"
                              "CONTACT MAINT") +
                          std::string(17, ' ');
  const size_t g = stmt.find(grp);
  ASSERT_NE(g, std::string::npos) << stmt;
  EXPECT_NE(stmt.find("DEMCO NAME", g), std::string::npos);
  EXPECT_NE(stmt.find("NEW CONTACT", g), std::string::npos);
  EXPECT_EQ(stmt.find("NOSUCH"), std::string::npos);
  // The line the external copy brought from CUSTOMERS's group.
  bool copied = false;
  for (size_t at = g; at != std::string::npos && !copied; at = stmt.find(grp, at + 1))
    copied = stmt.substr(at, 152).find("DEMCU CODE") != std::string::npos;
  EXPECT_TRUE(copied) << stmt;

  // The refused line: CANCEL found the cursor at its field; HELP's keys;
  // END found the editor again after the toolbox.
  const std::vector<std::string> edit = screens("proc-statement");
  const std::string refused = pdp_first(edit, "Keystroke: CANCEL");
  EXPECT_NE(refused.find(pdp_row(kPdpBadLine)), std::string::npos) << refused;
  EXPECT_NE(refused.find("Cursor is at row 02, column 19"), std::string::npos) << refused;
  EXPECT_NE(pdp_first(edit, "F2 6    copy from another group"), "");
  const std::string ended = pdp_first(edit, "Keystroke: END");
  EXPECT_NE(ended.find(pdp_row(kPdpGoodLine) + pdp_row("[END]").substr(1)), std::string::npos) << ended;

  // The chooser's list and its refusal; the source editor on the chosen
  // group, its line copied into CONTACT MAINT's at the cursor; the chooser
  // left: the group as it was, the standard option line.
  const std::vector<std::string> take = screens("proc-xcopy-take");
  EXPECT_NE(pdp_first(take, "  1   2   CITIES                          5 "), "");
  EXPECT_NE(pdp_first(take, "  3   2   CONTACT MAINT                   2"), "");
  EXPECT_NE(pdp_first(take, "  4   2   CUSTOMERS                       5 "), "");
  EXPECT_NE(pdp_first(take, "  5   2   CUSTOMERS                       21  1  1 "), "");
  EXPECT_NE(pdp_first(take, "ERROR - No group is listed in that row"), "");
  const std::string source = pdp_first(take, " Start XCopy Where?");
  EXPECT_NE(source.find("CUSTOMERS(1)1"), std::string::npos) << source;
  const char kCopied[] = "      SCAN     DEM CU CODE                    =  DEM CU CODE";
  for (const char *run : {"proc-xcopy-take", "proc-xcopy-leave"}) {
    const std::string after = pdp_first(screens(run), "Keystroke: END\nCursor is at row 01");
    EXPECT_NE(after.find(pdp_row(kCopied) + pdp_row(kPdpGoodLine).substr(1)), std::string::npos) << run << after;
    EXPECT_NE(after.find("  1) Toolbox     2) Move"), std::string::npos) << run << after;
  }
  // The chooser's second page lists the thirteenth group as its row 1
  // (the subroutine's and the update process's groups after it), and the
  // first page comes back; its row 2 taken, PAGED 10's line is copied into
  // CONTACT MAINT's group.
  const std::vector<std::string> paged = screens("proc-xcopy-page");
  const std::string second = pdp_first(paged, "Keystroke: SCROLL PREV-1");
  EXPECT_NE(second.find(pdp_row("  2   6   PAGED 10                        1")), std::string::npos) << second;
  EXPECT_NE(second.find("  1   3   CUSTOMER LIST"), std::string::npos) << second;
  EXPECT_EQ(second.find("CONTACT MAINT"), std::string::npos) << second;
  EXPECT_NE(pdp_first(paged, "  12  3   CUSTOMER LIST"), "");
  EXPECT_NE(pdp_first(paged, " Start XCopy Where?").find("PAGED 10"), std::string::npos);
  bool paged_copied = false;
  for (size_t at = g; at != std::string::npos && !paged_copied; at = stmt.find(grp, at + 1))
    paged_copied = stmt.substr(at, 152).find("Paged 10") != std::string::npos;
  EXPECT_TRUE(paged_copied) << stmt;
  EXPECT_NE(
      pdp_first(screens("proc-preview-take"), pdp_row("  Request  00     0                                 0  0  0")),
      "");
  EXPECT_NE(
      pdp_first(screens("proc-preview-leave"), pdp_row("  Request         0                                 0  0  0")),
      "");
}

// Records the fixtures again: the keys typed under tmux with
// VELT_SCRIPT_OUT, the snapshots under VELT_TST_DIR. Run by hand:
//   build/tests/velt_road_tests --gtest_also_run_disabled_tests --gtest_filter=RoadDesignProc.DISABLED_Record
TEST_F(RoadDesignProc, DISABLED_Record) {
  for (const pdp_screen &s : kPdpScreens) ASSERT_NO_FATAL_FAILURE(road_kit::record_runs(r, fixtures(), s.runs, run(s)));
}

// The statement editor's browse, a subroutine without statements for now,
// is built and returns at once, the terminal given back.
TEST_F(RoadDesignProc, TheBrowseStubReturns) {
  road_kit::expect_clean_run(r,
                             quote(road_kit::veltutil()) + " -a=0AD -t=Subroutine " + quote("-p=DRL EDITOR (BROWSE)"),
                             {}, nullptr, nullptr);
}

// The screens as 0AD ships them on the installed root: each process of its
// type, the screens' frames and images, the statement groups of those
// with statements, and DESIGN PROCESSES's four options.
TEST_F(RoadDesignProc, TheInstalledRootHoldsTheScreens) {
  struct {
    char type;
    const char *name;
    bool frame, image, stmts;
  } const cases[] = {
      {2, "DESIGN PROCESSES", true, true, true},        {2, "DESIGN PROCESS FRAMES", true, true, true},
      {2, "DESIGN PROCESS CHILDREN", true, true, true}, {2, "DESIGN PROCESS SELECTS", true, true, true},
      {2, "DESIGN PROCESS SORTS", true, true, true},    {2, "DESIGN STATEMENTS", true, true, true},
      {2, "DRL EDITOR (HELP)", true, true, true},       {2, "DRL EDITOR (TOOLBOX)", true, false, true},
      {6, "DRL EDITOR (BROWSE)", false, false, false},  {2, "DRL EDITOR (XCOPY)", true, true, true},
      {2, "SELECT PREVIEW LANGUAGE", true, true, true},
  };
  const auto of0ad = [&](const char *file) { return road_kit::exported(r, "00/0AD/Data", file); };
  const std::string processes = of0ad("PROCESS"), frames = of0ad("FRAME"), images = of0ad("IMAGE"),
                    stmts = of0ad("STMT"), children = of0ad("CHILD");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string key = std::string(1, c.type) + c.name;
    key += std::string(31 - key.size(), ' ');
    EXPECT_NE(processes.find(key), std::string::npos);
    EXPECT_EQ(frames.find(key + "\x01\x01") != std::string::npos, c.frame);
    EXPECT_EQ(images.find(key + "\x01\x01") != std::string::npos, c.image);
    EXPECT_EQ(stmts.find(key) != std::string::npos, c.stmts);
  }
  for (const char *option :
       {"DESIGN PROCESS FRAMES", "DESIGN PROCESS CHILDREN", "DESIGN PROCESS SELECTS", "DESIGN PROCESS SORTS"})
    EXPECT_NE(children.find(std::string("0AD") + option), std::string::npos) << option;
}

// On the terminal, the statement editor ended, the cursor of Design
// statements is back on the field ENTER left, where the name of the event
// point ends.
TEST_F(RoadDesignProc, TheCursorIsBackOnTheFieldTheEditorWasAskedFrom) {
  road_kit::session s(r.dir());
  ASSERT_TRUE(s.start(quote(road_kit::veltutil()) + " -a=0AD -t=Subroutine '-p=PD STATEMENTS FIXTURE'", r.env()));
  ASSERT_TRUE(s.wait_for("Design statements")) << s.screen();
  s.keys(kPdpChooseGroup.substr(0, kPdpChooseGroup.rfind(" Enter")));
  ASSERT_TRUE(s.wait_for("Set Default Values")) << s.screen();
  const std::string left = s.cursor();
  EXPECT_EQ(left, "40,8\n");
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("XCopy")) << s.screen();
  s.keys("F4");
  ASSERT_TRUE(s.wait_for("ENTER (Return) edits the group's statements")) << s.screen();
  for (int i = 0; i < 40 && s.cursor() != left; ++i) usleep(50000);
  EXPECT_EQ(s.cursor(), left) << s.screen();
  s.keys("F4");
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
}

// Every image the system applications ship keeps its title apart from
// the ten cursor positions the image editor keeps (a row and a column of
// four bytes each, at 104): the positions are unset (0 or 32767), not the
// title's text, and the title is in its own 30 bytes at 37.
TEST_F(RoadDesignProc, TheShippedImagesKeepTheirTitlesApartFromTheCursors) {
  constexpr size_t kLen = 228;
  for (const char *app : {"0AD", "0LA", "0SA", "0DB"}) {
    SCOPED_TRACE(app);
    const std::string images = road_kit::exported(r, std::string("00/") + app + "/Data", "IMAGE");
    ASSERT_EQ(images.size() % (kLen + 1), 0u) << images.size();
    ASSERT_FALSE(images.empty());
    for (size_t at = 0; at < images.size(); at += kLen + 1) {
      const auto *rec = reinterpret_cast<const unsigned char *>(images.data() + at);
      SCOPED_TRACE(images.substr(at + 1, 30));
      for (size_t pos = 104; pos < 184; pos += 4) {
        const unsigned v =
            rec[pos] | rec[pos + 1] << 8 | rec[pos + 2] << 16 | static_cast<unsigned>(rec[pos + 3]) << 24;
        EXPECT_TRUE(v == 0 || v == 32767) << pos << ": " << v;
      }
    }
  }
  const std::string xcopy =
      std::string(1, '\x02') + "DRL EDITOR (XCOPY)" + std::string(12, ' ') + "\x01" + pdp_u32(1) + "\x01";
  const std::string images = road_kit::exported(r, "00/0AD/Data", "IMAGE");
  const size_t at = images.find(xcopy);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(images.substr(at + 37, 30), "Copy from another group" + std::string(7, ' '));
}

}  // namespace

// The design road's first steps as a designer takes them from VELT MENU's
// option 3 (APPLICATION DESIGN): an application added (its APPL record,
// the directory records and the files of its design), a domain, a file
// with its fields, and the dictionary compile of the file with its
// messages listed. The steps are named helpers, in the order of the road,
// so that a later road (database, process, image, statements, build, run)
// continues from them on the same root:
//
//   - through velt_runprobe, headless, each step's keys as the probe takes
//     them (design_probe_steps), on a root installed from the build's kit;
//   - on a terminal under tmux, each step's keys in tmux's names with the
//     texts to wait for (design_tmux_steps), played from their recorded
//     scripts (tests/fixtures/design/app-*.script) and compared with the
//     kept snapshots; RoadDesignAppScript.DISABLED_Record records them
//     again. Skipped without tmux.
//
// After each road: no crash report under the data root and nothing in the
// system error log.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/testing/rt_start.h"
#include "tests/road_kit.h"

namespace {

// ---- The steps, as velt_runprobe takes their keys ----
//
// Each starts and ends on APPLICATION DESIGN's menu.
namespace design_probe_steps {

// Option 1: the application shown by its key, which selects it.
inline std::string select_application(const std::string &app, const std::string &ver) {
  return "1,4.23=" + app + ":TAB,4.36=" + ver + ":ENTER,END";
}
// Option 1 in ADD MODE: an application added (and selected).
inline std::string add_application(const std::string &app, const std::string &ver, const std::string &desc) {
  return "1,ADD MODE,4.23=" + app + ":TAB,4.36=" + ver + ":TAB,5.23=" + desc + ":ENTER,END";
}
// Option 2 in ADD MODE: a text domain of a length.
inline std::string add_text_domain(const std::string &name, int length) {
  return "2,ADD MODE,4.23=" + name + ":TAB,5.23=4:TAB,6.23=1:TAB,7.23=" + std::to_string(length) + ":ENTER,END";
}
// A field of a domain: its sequence, name and domain, and the key kind and
// number when it has a key ("" none).
struct field {
  int seq;
  std::string name, domain, key;
};
// Option 3 in ADD MODE: a keyed disk file; then, shown again, its option 1
// with each field added in ADD MODE.
inline std::string add_record(const std::string &name, const std::string &desc, const std::vector<field> &fields) {
  std::string k = "3,ADD MODE,4.23=" + name + ":TAB,5.23=1:TAB,6.23=3:TAB,7.23=" + desc +
                  ":ENTER,CHANGE MODE,4.23=" + name + ":ENTER,1,ADD MODE";
  for (const field &f : fields) {
    k += ",5.23=" + std::to_string(f.seq) + ":TAB,6.23=" + f.name + ":TAB,7.23=1:TAB,8.23=" + f.domain;
    k += f.key.empty() ? ":ENTER" : ":TAB,10.23=" + f.key + ":TAB,11.23=" + f.key + ":ENTER";
  }
  return k + ",END,END";
}
// Option 4 in ADD MODE: a token of a group.
inline std::string add_token(const std::string &group, int number, const std::string &text) {
  return "4,ADD MODE,4.23=" + group + ":TAB,5.23=" + std::to_string(number) + ":TAB,6.23=" + text + ":ENTER,END";
}
// Option 5: the compile of each name given, in turn.
inline std::string compile(const std::vector<std::string> &names) {
  std::string k = "5";
  for (const std::string &n : names) k += ",4.23=" + n + ":ENTER";
  return k + ",END";
}

// The road's dictionary: TRY 01, the domain TRY TEXT, CONTACT with CODE
// (the primary key) and NAME.
inline std::string dictionary() {
  return add_application("TRY", "01", "Try application") + "," + add_text_domain("TRY TEXT", 20) + "," +
         add_record("CONTACT", "Contacts", {{1, "CODE", "TRY TEXT", "0"}, {2, "NAME", "TRY TEXT", ""}});
}

}  // namespace design_probe_steps

// ---- The steps, as a designer types them under tmux ----
//
// Keys in tmux's names, "~TEXT~" waiting for a text between two keys
// ("~-TEXT~" for it to go); each starts and ends on APPLICATION DESIGN.
namespace design_tmux_steps {

constexpr char kOpen[] = "F2 3 ~Application design~ ";
constexpr char kLeave[] = "F4 ~Velt Runtime~ F2 9";
constexpr char kSelect[] = "F2 1 ~Design applications~ TRY Tab 01 Enter ~Try application~ F4 ~11 Run a process~ ";
constexpr char kAddApplication[] =
    "F2 1 ~Design applications~ M-1 ~Input ADD~ TRY Tab 01 Tab 'Try application' Enter ~-Try application~ "
    "F4 ~11 Run a process~ ";
constexpr char kAddDomain[] =
    "F2 2 ~Design domains~ M-1 ~Input ADD~ 'TRY TEXT' Tab 4 Tab 1 Tab 20 Enter ~-TRY TEXT~ F4 ~11 Run a process~ ";
constexpr char kAddRecord[] =
    "F2 3 ~Design records~ M-1 ~Input ADD~ CONTACT Tab 1 Tab 3 Tab Contacts Enter ~-Contacts~ "
    "M-4 ~CHG/KEY~ CONTACT Enter ~Contacts~ F2 1 ~Fields of a record~ M-1 ~Input ADD~ "
    "1 Tab CODE Tab 1 Tab 'TRY TEXT' Tab Tab 0 Tab 0 Enter ~-CODE~ "
    "2 Tab NAME Tab 1 Tab 'TRY TEXT' Enter ~-NAME~ F4 ~Design records~ F4 ~11 Run a process~ ";
constexpr char kCompile[] = "F2 5 ~Compile a file~ ~DATA ENTRY~ CONTACT Enter ~CONTACT~ F4 ~11 Run a process~ ";

}  // namespace design_tmux_steps

// What a run left of the road's records, read back from the root.
class DesignAppRecords {
 protected:
  explicit DesignAppRecords(const road_kit::root &root) : root_(root) {}
  // The records of a file (one a line), or "?".
  std::string records(const std::string &folder, const std::string &file) const {
    return road_kit::exported(root_, folder, file);
  }
  // The lines of an export that begin with the text.
  static std::vector<std::string> lines(const std::string &text, const std::string &start) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      if (text.compare(at, start.size(), start) == 0) out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  const road_kit::root &root_;
};

// ---- Through velt_runprobe ----

class RoadDesignApp : public ::testing::Test, protected DesignAppRecords {
 protected:
  RoadDesignApp() : DesignAppRecords(r_) {}
  void SetUp() override {
    ASSERT_TRUE(r_.ok()) << r_.log();
    // The installation run: the system applications' APPL records.
    const road_kit::run_out first = road_kit::run({road_kit::runprobe()}, r_.env(), r_.dir());
    ASSERT_EQ(first.code, 0) << first.err;
  }
  // VELT MENU's option 3, the steps' keys, END back to VELT MENU and END;
  // the run left no trouble.
  rt_testing::run_out road(const std::string &keys) {
    const road_kit::run_out o =
        road_kit::run({road_kit::runprobe()},
                      r_.env({"VELT_RUNPROBE_KEYS=3," + keys + ",END,END", "VELT_RUNPROBE_SCREEN=1"}), r_.dir());
    EXPECT_EQ(o.code, 0) << o.err << o.out;
    EXPECT_EQ(road_kit::read(r_.crash_report()), "");
    EXPECT_EQ(road_kit::read(r_.sys_err_log()), "");
    EXPECT_EQ(o.out.find("keys ran out"), std::string::npos) << o.out;
    return {o.code, o.out, o.err};
  }
  road_kit::root r_;
};

// The design menu offers every design screen by its number and goes back to
// VELT MENU.
TEST_F(RoadDesignApp, TheDesignMenuOffersTheDesignScreens) {
  const rt_testing::run_out o = road("END");
  const auto shown = o.screens();
  ASSERT_GE(shown.size(), 3u) << o.out;
  EXPECT_NE(shown[0].at(9).find("3  Application design"), std::string::npos) << o.out;
  const struct {
    int row;
    const char *text;
  } rows[] = {{2, "Application design"},  {5, "1  Applications"},   {6, "2  Domains"},
              {7, "3  Records"},          {9, "5  Compile a file"}, {10, "6  Databases and data files"},
              {11, "7  Processes"},       {12, "8  Images"},        {13, "9  Statements"},
              {14, "10 Build a process"}, {15, "11 Run a process"}};
  for (const auto &w : rows) EXPECT_NE(shown[1].at(w.row).find(w.text), std::string::npos) << w.text << o.out;
  EXPECT_TRUE(o.has("end 1 0AD 00 APPLICATION DESIGN kind=0 family=1 parent=0LA/VELT MENU status=2")) << o.out;
}

// The road from the menu: TRY 01 added (DEM is the shipped one), a domain,
// CONTACT with CODE (the key) and NAME, compiled with no message, and a
// token of a group. Read back from the root: TRY's APPL record, laid out
// as DEM's; a directory record {blank, TRY, 01, name} for each of the
// twenty design files, native, not verified, with the design file's
// structure date {0, n}; the design records; the compile's FILE record of
// CONTACT with its two ELEMENT records, CODE the primary key; the token.
TEST_F(RoadDesignApp, AnApplicationItsDictionaryAndItsCompile) {
  const rt_testing::run_out o = road(design_probe_steps::dictionary() + "," + design_probe_steps::compile({"CONTACT"}) +
                                     "," + design_probe_steps::add_token("TRY STATE", 1, "Active"));
  EXPECT_TRUE(
      o.has("row 4   File                CONTACT    (blank: the domains; *: the work fields)\n"
            "row 5   Messages            0\n"))
      << o.out;
  EXPECT_TRUE(o.has("Compiled: 0 messages")) << o.out;
  EXPECT_TRUE(o.has("APPLICATION: TRY 01")) << o.out;

  const std::vector<std::string> appl = lines(records("0SA/Data", "APPL"), "    TRY01");
  ASSERT_EQ(appl.size(), 1u);
  EXPECT_EQ(appl[0].substr(14, 30), "Try application" + std::string(15, ' '));
  // Past its description laid out as the system applications' records
  // and the demonstration's are: dispositions, save flags, stamps.
  const std::vector<std::string> dem = lines(records("0SA/Data", "APPL"), "    DEM01");
  ASSERT_EQ(dem.size(), 1u);
  EXPECT_EQ(appl[0].substr(44), dem[0].substr(44));

  const std::vector<std::string> dir = lines(records("0SA/Data", "SYSDIR"), "   TRY01");
  const struct {
    const char *file;
    u32 date;
  } files[] = {{"BITMAP", 1},  {"CHILD", 2},  {"CHR", 2},   {"DOMAIN", 3},  {"ELEMENT", 2},
               {"EXCEPT", 3},  {"FIELD", 3},  {"FILE", 2},  {"FRAME", 2},   {"IMAGE", 3},
               {"INITIAL", 1}, {"ITEM", 2},   {"PARAM", 2}, {"PROCESS", 2}, {"RECORD", 2},
               {"ROW", 2},     {"SELECT", 3}, {"SORT", 3},  {"STMT", 2},    {"TOKEN", 3}};
  ASSERT_EQ(dir.size(), std::size(files)) << records("0SA/Data", "SYSDIR");
  // SYSDIR: database 0, application 3, version 6, name 8, driver 20 (u16),
  // verify 567, structure date 568 (two u32).
  std::map<std::string, std::string> by_name;
  for (const std::string &d : dir) by_name[d.substr(8, 8)] = d;
  for (const auto &f : files) {
    SCOPED_TRACE(f.file);
    const std::string &d = by_name[(f.file + std::string(8, ' ')).substr(0, 8)];
    ASSERT_EQ(d.size(), 576u);
    const auto *b = reinterpret_cast<const u8 *>(d.data());
    EXPECT_EQ(velt::get_u16le(b + 20), 1u);
    EXPECT_EQ(d[567], '0');
    EXPECT_EQ(velt::get_u32le(b + 568), 0u);
    EXPECT_EQ(velt::get_u32le(b + 572), f.date);
  }

  // The design records, and what the compile made of them.
  EXPECT_EQ(lines(records("01/TRY/Data", "DOMAIN"), std::string(" TRY TEXT")).size(), 1u);
  EXPECT_EQ(lines(records("01/TRY/Data", "RECORD"), "CONTACT ").size(), 1u);
  EXPECT_EQ(records("01/TRY/Data", "TOKEN"), std::string(1, '\0') + "TRY STATE" + std::string(14, ' ') +
                                                 std::string("\1\0\0\0", 4) + "Active" + std::string(26, ' ') + "\n");
  const std::string fields = records("01/TRY/Data", "FIELD");
  for (const char *f : {"CODE", "NAME"}) EXPECT_NE(fields.find(std::string("0") + f + "  "), std::string::npos) << f;
  const std::vector<std::string> file = lines(records("01/TRY/Data", "FILE"), "CONTACT ");
  ASSERT_EQ(file.size(), 1u);
  // Record length 98 (u16): CODE and NAME of 20 bytes each.
  EXPECT_EQ(velt::get_u16le(reinterpret_cast<const u8 *>(file[0].data()) + 98), 40u);
  const std::string elements = records("01/TRY/Data", "ELEMENT");
  for (const auto &[name, key] : {std::pair<const char *, u8>{"CODE", 0}, {"NAME", 0xFF}}) {
    const size_t at = elements.find(std::string("0") + name + "  ");
    ASSERT_NE(at, std::string::npos) << name << elements;
    const std::string e = elements.substr(at - 4, 592);
    EXPECT_EQ(e.substr(56, 8), "CONTACT ") << name;
    EXPECT_EQ(static_cast<u8>(e[190]), key) << name;
  }
}

// Errors on the road, each with what the screen shows: a second field of
// one name is refused by the field screen; a file two of whose fields give
// one key number, and a name no file has, are compiled into their
// messages, listed from MESSAGE2 under their objects; a compile after them
// lists only its own.
TEST_F(RoadDesignApp, TheCompileListsItsMessagesAndAFieldNameIsTheFilesOnce) {
  const rt_testing::run_out o =
      road(design_probe_steps::dictionary() + "," +
           design_probe_steps::add_record(
               "TWICE", "Twice",
               {{1, "T CODE", "TRY TEXT", "0"}, {2, "T NAME", "TRY TEXT", "0"}, {3, "T CODE", "TRY TEXT", ""}}) +
           "," + design_probe_steps::compile({"TWICE", "NOSUCH", "CONTACT"}));
  EXPECT_TRUE(o.has("row 23                   ERROR - A record with this key already exists")) << o.out;
  const struct {
    const char *name, *count, *line;
  } compiled[] = {
      {"TWICE", "1", "row 7   T NAME                 100240     ERROR - This key number is already used by a"},
      {"NOSUCH", "1", "row 7   NOSUCH                 100250     ERROR - The file has no RECORD design record"},
      {"CONTACT", "0", "row 18   ENTER (Return) compiles; END (Ctrl-E or F4) ends"}};
  for (const auto &c : compiled) {
    const std::string shown = "row 4   File                " + (c.name + std::string(11, ' ')).substr(0, 11) + "(blank";
    const size_t at = o.out.find(shown);
    ASSERT_NE(at, std::string::npos) << c.name << o.out;
    const std::string screen = o.out.substr(at, o.out.find("cursor", at) - at);
    EXPECT_NE(screen.find(std::string("row 5   Messages            ") + c.count + "\n" + c.line), std::string::npos)
        << c.name << "\n"
        << screen;
  }
  // The refused field is not on file; TWICE has no FILE record.
  const std::string fields = records("01/TRY/Data", "FIELD");
  EXPECT_EQ(lines(fields, "").size(), 4u) << fields;
  EXPECT_TRUE(lines(records("01/TRY/Data", "FILE"), "TWICE").empty());
}

// Two files whose names begin alike, each with its fields in sequence 1
// and 2, compile both: every field has an identity of its own in the
// application, and each file's FILE record and elements are there.
TEST_F(RoadDesignApp, FilesThatBeginAlikeCompileBoth) {
  using design_probe_steps::field;
  const rt_testing::run_out o =
      road(design_probe_steps::dictionary() + "," +
           design_probe_steps::add_record("CONTRACT", "Contracts",
                                          {{1, "NUMBER", "TRY TEXT", "0"}, {2, "PARTY", "TRY TEXT", ""}}) +
           "," + design_probe_steps::compile({"CONTACT", "CONTRACT"}));
  for (const char *f : {"CONTACT ", "CONTRACT"}) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(o.has(std::string("row 4   File                ") + f + "   (blank")) << o.out;
    EXPECT_EQ(lines(records("01/TRY/Data", "FILE"), f).size(), 1u);
  }
  EXPECT_FALSE(o.has("row 5   Messages            1")) << o.out;
  // ELEMENT: the file at 56, the identity at 68 (two u32).
  const std::string elements = records("01/TRY/Data", "ELEMENT");
  std::map<std::string, std::string> ident;
  for (const char *name : {"CODE", "NAME", "NUMBER", "PARTY"}) {
    const size_t at = elements.find(std::string("0") + name + "  ");
    ASSERT_NE(at, std::string::npos) << name << elements;
    const std::string e = elements.substr(at - 4, 592);
    EXPECT_EQ(e.substr(56, 8), std::string(name).size() == 4 ? "CONTACT " : "CONTRACT") << name;
    ident[e.substr(68, 8)] = name;
  }
  EXPECT_EQ(ident.size(), 4u);
}

// Before an application is chosen the design screens do not start: the
// menu says what to do first and stays, with no file failure reported;
// option 1 still starts.
TEST_F(RoadDesignApp, TheDesignScreensWaitForAnApplication) {
  const struct {
    const char *option, *screen;
  } rows[] = {{"2", "DESIGN DOMAINS"}, {"5", "COMPILE FILE"}, {"11", "RUN PROCESS"}};
  for (const auto &w : rows) {
    SCOPED_TRACE(w.screen);
    const rt_testing::run_out o = road(std::string(w.option) + ",1,END");
    EXPECT_FALSE(o.has(std::string("start 2 0AD 00 ") + w.screen)) << o.out;
    EXPECT_FALSE(o.has("ERROR MESSAGE")) << o.out;
    const auto shown = o.screens();
    ASSERT_GE(shown.size(), 3u) << o.out;
    EXPECT_NE(shown[2].at(23).find("Choose the application first: option 1 chooses or adds it"), std::string::npos)
        << o.out;
    EXPECT_TRUE(o.has("start 2 0AD 00 DESIGN APPLICATIONS")) << o.out;
  }
}

// COMPILE FILE compiles on ENTER alone: after another key the name typed
// is still uncompiled (nothing listed), and ENTER then compiles it.
TEST_F(RoadDesignApp, OnlyEnterCompiles) {
  for (const char *key : {"SCROLL NEXT", "NEXT RECORD", "REDISPLAY"}) {
    SCOPED_TRACE(key);
    const rt_testing::run_out o =
        road(design_probe_steps::select_application("DEM", "01") + ",5,4.23=NOSUCH:" + key + ",ENTER,END");
    const auto shown = o.screens();
    ASSERT_GE(shown.size(), 9u) << o.out;
    // The screens: VELT MENU, the design menu, the application's screen
    // three times, the design menu, COMPILE FILE as it opened, after the
    // key, after ENTER.
    const auto messages = [&](size_t n) { return shown[n].count(5) != 0 ? shown[n].at(5) : std::string(); };
    EXPECT_EQ(messages(7).find("Messages            1"), std::string::npos) << o.out;
    EXPECT_EQ(shown[7].count(7), 0u) << o.out;
    EXPECT_NE(messages(8).find("Messages            1"), std::string::npos) << o.out;
    EXPECT_NE(shown[8].at(7).find("NOSUCH                 100250"), std::string::npos) << o.out;
  }
}

// ---- On a terminal, from the recorded scripts ----

// The runs, in order on one root: TRY added; the dictionary (a domain,
// CONTACT and its fields), after TRY is chosen again; the compile.
const std::vector<road_kit::recorded_run> kDesignAppRuns = {
    // (Each screen as the key it names found it.)
    {"app-application",
     nullptr,
     {{0, "Keystroke: OPTION 3"},
      {1, "11 Run a process"},
      {3, "Application         TRY  version 01"},
      {3, "Description         Try application"}}},
    {"app-dictionary",
     nullptr,
     {{4, "APPLICATION: TRY 01"},
      {6, "Domain              TRY TEXT"},
      {6, "Length              20"},
      {14, "Fields of a record"},
      {15, "Field               CODE"},
      {15, "Key kind            0"},
      {16, "Field               NAME"}}},
    {"app-compile", nullptr, {{6, "File                CONTACT"}, {6, "Messages            0"}}},
};

std::string design_keys(const std::string &name) {
  using namespace design_tmux_steps;
  if (name == "app-application") return std::string(kOpen) + kAddApplication + kLeave;
  if (name == "app-dictionary") return std::string(kOpen) + kSelect + kAddDomain + kAddRecord + kLeave;
  return std::string(kOpen) + kSelect + kCompile + kLeave;
}

class RoadDesignAppScript : public ::testing::Test, protected DesignAppRecords {
 protected:
  RoadDesignAppScript() : DesignAppRecords(r_) {}
  void SetUp() override {
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(r_.ok()) << r_.log();
    ASSERT_EQ(road_kit::installation_run(r_), 0);
    EXPECT_EQ(road_kit::read(r_.sys_err_log()), "");
  }
  static std::string fixtures() { return road_kit::source_dir() + "/tests/fixtures/design"; }
  // veltutil with the settings given, the run's keys typed in their steps.
  road_kit::run_with run() const {
    return [this](const std::vector<std::string> &env, const char *keys) {
      road_kit::run_in_steps(r_, road_kit::quote(road_kit::veltutil()), env, "Velt Runtime", keys);
    };
  }
  // The runs with their keys.
  static std::vector<road_kit::recorded_run> runs(std::vector<std::string> *keys) {
    std::vector<road_kit::recorded_run> out = kDesignAppRuns;
    keys->clear();
    for (const road_kit::recorded_run &w : out) keys->push_back(design_keys(w.name));
    for (size_t i = 0; i < out.size(); ++i) out[i].keys = (*keys)[i].c_str();
    return out;
  }
  road_kit::root r_;
};

// The recorded runs give their snapshots, and the records the road made are
// on the root: TRY's APPL record, CONTACT's FILE record.
TEST_F(RoadDesignAppScript, TheRecordedRunsGiveTheirSnapshots) {
  std::vector<std::string> keys;
  ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r_, fixtures(), runs(&keys), run()));
  EXPECT_EQ(lines(records("0SA/Data", "APPL"), "    TRY01").size(), 1u);
  EXPECT_EQ(lines(records("01/TRY/Data", "FILE"), "CONTACT ").size(), 1u);
}

// Records the fixtures again. Run by hand:
//   build/tests/velt_road_tests --gtest_also_run_disabled_tests
//   --gtest_filter=RoadDesignAppScript.DISABLED_Record
TEST_F(RoadDesignAppScript, DISABLED_Record) {
  std::vector<std::string> keys;
  road_kit::record_runs(r_, fixtures(), runs(&keys), run());
}

}  // namespace

// System administration's screens besides USERS run as an administrator
// runs them, from VELT MENU on a copy of the installed root through
// velt_runprobe: the keys in, the screens and the records they leave out,
// and what the engine does with those records afterwards. The copy holds
// the orders application of tests/fixtures/admin besides the installed
// ones: its menu ORDER MENU offers ORDERS, an input process of
// execution-security class 5 over its file ORDER.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/testing/test_paths.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "runtime/testing/rt_start.h"
#include "tests/road_kit.h"

namespace {

using rt_testing::run_out;

class RoadAdmin2 : public ::testing::Test {
 protected:
  // The installed root's copy with the orders application built into it
  // beside the demonstration, and its APPL record, which the design tools
  // write with a new application.
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
    using road_kit::quote;
    const std::string with = rt_testing::root() + "/with", src = road_kit::source_dir();
    const std::string sh = "set -e; mkdir -p " + quote(with) + "; cp -R " + quote(src + "/data/demo/.") + " " +
                           quote(src + "/tests/fixtures/admin/.") + " " + quote(with) +
                           "; VELTPATH=" + quote(rt_testing::root()) + " " + quote(VELT_MKDATA) + " --apps " +
                           quote(src + "/data/sysapps") + " --with " + quote(with) + " >" +
                           quote(rt_testing::root() + "/mkdata.out") + " 2>&1";
    ASSERT_EQ(std::system(sh.c_str()), 0) << velt_test::read_file(rt_testing::root() + "/mkdata.out");
    u8 *r = fm_testing::buf(kApplLen);
    SET_BLANK(r, kApplLen);
    std::memcpy(r + 4, "ORD01", 5);
    std::memcpy(r + 14, "Orders", 6);
    ASSERT_TRUE(fm_testing::write_rec(fm_dap_arb, r, kApplLen)) << fm_dap_arb->status;
  }
  // VELT MENU's option 1, the administration screen's option, then the
  // keys; END back to the administration screen, VELT MENU and END.
  static run_out admin(const std::string &option, const std::string &keys) {
    return run({}, "1," + option + "," + keys + ",END,END,END");
  }
  // A run of the arguments with the keys, the screens written.
  static run_out run(const std::vector<std::string> &args, const std::string &keys) {
    std::vector<std::string> env = rt_testing::quiet_env();
    env.push_back("VELT_RUNPROBE_KEYS=" + keys);
    env.push_back("VELT_RUNPROBE_SCREEN=1");
    return rt_testing::run_program(args, env);
  }
  // The rows of the last screen a run showed, by number.
  static std::map<int, std::string> last_screen(const run_out &r) {
    const auto shown = r.screens();
    return shown.empty() ? std::map<int, std::string>{} : shown.back();
  }
  static std::string row(const std::map<int, std::string> &s, int n) { return s.count(n) ? s.at(n) : ""; }
  // Every record of a 0SA file of the copy, as text.
  static std::vector<std::string> sa_records(void (*init)(FDB *, KDB *, SDB *), u16 len) {
    std::vector<std::string> out;
    for (const auto &rec : rt_testing::records_of(init, len)) out.emplace_back(rec.begin(), rec.end());
    return out;
  }
  // The record of a 0SA file of the copy that begins with the text, "" when
  // there is none.
  static std::string sa_record(void (*init)(FDB *, KDB *, SDB *), u16 len, const std::string &start) {
    for (const std::string &r : sa_records(init, len))
      if (r.compare(0, start.size(), start) == 0) return r;
    return "";
  }
  // A user of the login name of this test's account with the profile.
  static void add_user(const char *id, const char *profile) {
    velt::cat_file f(INIT_DUSR_FDB);
    ASSERT_TRUE(f.open(com->base_scope, 0, 0x0F, 0x0F)) << f.status();
    const u32 len = velt::cat_rec_len("USER");
    u8 *r = fm_testing::buf(len);
    std::memset(r, ' ', len);
    std::memcpy(r, id, std::strlen(id));
    const std::string login = rt_testing::login_name();
    std::memcpy(r + 3, login.data(), login.size());
    std::memcpy(r + velt::kUsrProfile, profile, std::strlen(profile));
    ASSERT_TRUE(fm_testing::write_rec(f.file(), r, len)) << f.file()->status;
  }
};

// The start of ORDER MENU in database ORD (phase 2, where the classes
// count) and its option 1, ORDERS, then END.
const std::vector<std::string> kOrderMenu = {"-d=ORD", "-a=ORD", "-t=Menu", "-p=ORDER_MENU"};
constexpr char kRefused[] = "Not allowed: your security profile refuses this process";

// PROFILES adds a profile of every database whose flags allow the first
// hundred classes but class 5; a user with that profile is refused ORDERS
// (class 5) with the engine's message and stays on the menu. Once PROFILES
// sets class 5's flag again (the profile allows class 1, PROFILES' own),
// the same option starts ORDERS. The flags stand in the record's class map
// as bits, class n bit n % 8 of byte 64 + n / 8.
TEST_F(RoadAdmin2, ProfilesSetsTheClassesAUserWithTheProfileMayRun) {
  const std::string row1 = "11111" + std::string("0") + std::string(44, '1');
  const run_out add =
      admin("2", "ADD MODE,4.23=CLERK:TAB,6.23=0:TAB,9.10=" + row1 + ":TAB,10.10=" + std::string(50, '1') + ":ENTER");
  const std::vector<std::string> profiles = sa_records(INIT_DPROF_FDB, velt::cat_rec_len("PROFILE"));
  ASSERT_EQ(profiles.size(), 1u) << add.out;
  std::string want(1276, '\0');
  want[0] = '\xDF';
  for (int i = 1; i < 12; ++i) want[i] = '\xFF';
  want[12] = '\x0F';
  EXPECT_EQ(profiles[0].substr(0, 33), "CLERK" + std::string(28, ' '));
  EXPECT_EQ(profiles[0].substr(64), want);

  ASSERT_NO_FATAL_FAILURE(add_user("CLK", "CLERK"));
  const run_out refused = run(kOrderMenu, "1,END");
  EXPECT_NE(row(last_screen(refused), 23).find(kRefused), std::string::npos) << refused.out;
  EXPECT_FALSE(refused.has("start 2 ORD 01 ORDERS")) << refused.out;

  // Class 5 set again: the profile's own user may, class 1 being on.
  const run_out set = admin("2", "CHANGE MODE,4.23=CLERK:ENTER,9.10=" + std::string(50, '1') + ":ENTER");
  EXPECT_TRUE(set.has("end 2 0SA 00 PROFILES kind=0 family=1 parent=0SA/SYSTEM ADMINISTRATION status=2")) << set.out;
  ASSERT_EQ(sa_records(INIT_DPROF_FDB, velt::cat_rec_len("PROFILE"))[0].substr(64, 13),
            std::string(12, '\xFF') + "\x0F");
  const run_out allowed = run(kOrderMenu, "1,END,END");
  EXPECT_TRUE(allowed.has("start 2 ORD 01 ORDERS kind=0 family=1 parent=ORD/ORDER MENU")) << allowed.out;
  EXPECT_TRUE(allowed.has("end 2 ORD 01 ORDERS kind=0 family=1 parent=ORD/ORDER MENU status=2")) << allowed.out;

  // The first class given with the key shows the hundred from it: class
  // 96 turned off leaves the others as they were.
  // A first class past the last hundred's shows the last hundred, and is
  // refused once the profile is shown.
  const run_out moved = admin("2",
                              "CHANGE MODE,4.23=CLERK:TAB,6.23=10150:ENTER,6.23=10109:ENTER,CHANGE MODE,4.23=CLERK:TAB,"
                              "6.23=96:ENTER,9.10=0111:ENTER");
  const auto at96 = moved.screens();
  ASSERT_GE(at96.size(), 11u) << moved.out;
  EXPECT_EQ(row(at96[5], 6).substr(0, 27), "  First class shown   10108") << moved.out;
  EXPECT_NE(row(at96[6], 23).find("ERROR - Give a first class from 0 to 10108"), std::string::npos) << moved.out;
  EXPECT_EQ(row(at96[9], 9), "     +0  1111" + std::string(46, '0')) << moved.out;
  EXPECT_EQ(row(at96[9], 10), "    +50  " + std::string(50, '0')) << moved.out;
  EXPECT_EQ(sa_records(INIT_DPROF_FDB, velt::cat_rec_len("PROFILE"))[0].substr(64, 14),
            std::string(12, '\xFF') + "\x0E" + std::string(1, '\0'));
  // Class 1 off: the profile's user may run none of the administration
  // screens 2 to 7, PROFILES itself among them; each refusal leaves the
  // administration screen with the message.
  admin("2", "CHANGE MODE,4.23=CLERK:ENTER,9.10=1" + std::string(49, '0') + ":ENTER");
  const run_out locked = run({}, "1,2,3,4,5,6,7,END,END");
  EXPECT_FALSE(locked.has("start 2 0SA")) << locked.out;
  const auto shown = locked.screens();
  ASSERT_EQ(shown.size(), 9u) << locked.out;
  for (size_t i = 2; i < 8; ++i) EXPECT_NE(row(shown[i], 23).find(kRefused), std::string::npos) << i << locked.out;
  EXPECT_EQ(rt_testing::trouble(), "");
  // The installation without users again, for the roads after this one.
  ASSERT_NO_FATAL_FAILURE(rt_testing::fresh_file(INIT_DUSR_FDB));
}

// SCROLL NEXT and SCROLL PREV page PROFILES' classes a hundred at a time:
// the flags shown go into the map before the next hundred shows, so that
// a class changed on one page stays when the user pages back and updates;
// paging stops at class 0 and at the last hundred's 10108.
TEST_F(RoadAdmin2, ScrollNextAndPrevPageTheClassesAndKeepTheFlagsChanged) {
  const std::string ones(50, '1');
  admin("2", "ADD MODE,4.23=PAGER:TAB,6.23=0:TAB,9.10=" + ones + ":TAB,10.10=" + ones + ":ENTER");
  const run_out paged =
      admin("2", "CHANGE MODE,4.23=PAGER:ENTER,SCROLL NEXT-1,9.10=1:SCROLL PREV-1,SCROLL PREV-1,10.59=0:ENTER");
  // The screens by the first class they show, in the order shown.
  std::vector<std::pair<std::string, std::map<int, std::string>>> shown;
  for (const auto &s : paged.screens())
    if (row(s, 6).compare(0, 22, "  First class shown   ") == 0 && row(s, 6).substr(22, 5) != "     ")
      shown.emplace_back(row(s, 6).substr(22, 5), s);
  std::vector<std::string> classes;
  for (const auto &[first, s] : shown) classes.push_back(first);
  // The profile read, the next hundred, the first again twice (the
  // second SCROLL PREV stays at class 0).
  ASSERT_GE(shown.size(), 4u) << paged.out;
  EXPECT_EQ(classes[0], "0    ") << paged.out;
  const auto at100 = std::find_if(shown.begin(), shown.end(), [](const auto &x) { return x.first == "100  "; });
  ASSERT_NE(at100, shown.end()) << paged.out;
  EXPECT_EQ(row(at100->second, 9), "     +0  " + std::string(50, '0')) << paged.out;
  EXPECT_EQ(row(at100->second, 10), "    +50  " + std::string(50, '0')) << paged.out;
  EXPECT_EQ(shown.back().first, "0    ") << paged.out;
  EXPECT_EQ(row(shown.back().second, 9), "     +0  " + ones) << paged.out;
  EXPECT_TRUE(paged.has("end 2 0SA 00 PROFILES kind=0 family=1 parent=0SA/SYSTEM ADMINISTRATION status=2"))
      << paged.out;
  // Classes 0 to 98 and 100 allowed, 99 refused: bits of bytes 64 on.
  const std::string rec = sa_record(INIT_DPROF_FDB, velt::cat_rec_len("PROFILE"), "PAGER");
  ASSERT_FALSE(rec.empty()) << paged.out;
  EXPECT_EQ(rec.substr(64, 14), std::string(12, '\xFF') + "\x17" + std::string(1, '\0')) << paged.out;

  // From the last hundred SCROLL NEXT stays there.
  const run_out last = admin("2", "CHANGE MODE,4.23=PAGER:TAB,6.23=10108:ENTER,SCROLL NEXT-1,SCROLL PREV-1,END");
  std::vector<std::string> firsts;
  for (const auto &s : last.screens())
    if (row(s, 6).compare(0, 22, "  First class shown   ") == 0 && row(s, 6).substr(22, 5) != "     ")
      firsts.push_back(row(s, 6).substr(22, 5));
  ASSERT_GE(firsts.size(), 3u) << last.out;
  EXPECT_EQ(firsts[firsts.size() - 3], "10108") << last.out;
  EXPECT_EQ(firsts[firsts.size() - 2], "10108") << last.out;
  EXPECT_EQ(firsts.back(), "10008") << last.out;
  EXPECT_EQ(rt_testing::trouble(), "");
}

// DATABASES adds database NEW of application ORD (an application and
// version APPL lacks is refused), its option 1 ORD's operational phase 3
// in it (with no database shown, none); SYSTEM DIRECTORY adds the
// directory record of ORD's file ORDER in NEW, at a path of its own.
// ORDERS started with -d=NEW makes and opens its file there, and its
// change is logged: END prints the log.
TEST_F(RoadAdmin2, ADatabaseAndItsDirectoryRecordPlaceTheFileAndThePhaseLogsTheChange) {
  const run_out db = admin("3",
                           "1,ADD MODE,5.23=ORD:TAB,6.23=3:ENTER,END,"
                           "ADD MODE,4.23=NEW:TAB,5.23=ZZZ:TAB,5.36=01:TAB,6.23=New orders:ENTER,5.23=ORD:ENTER,"
                           "CHANGE MODE,4.23=NEW:ENTER,1,ADD MODE,5.23=ORD:TAB,6.23=4:ENTER,6.23=3:ENTER,END");
  EXPECT_TRUE(db.has("ERROR - APPL holds no such application and version")) << db.out;
  EXPECT_TRUE(db.has("ERROR - Give the operational phase 1, 2 or 3")) << db.out;
  EXPECT_TRUE(db.has("ERROR - Show the database in DATABASES first")) << db.out;
  EXPECT_EQ(sa_record(INIT_DDBXAP_FDB, velt::cat_rec_len("DBXAP"), "   "), "") << db.out;
  EXPECT_TRUE(db.has("end 2 0SA 00 DATABASE APPLICATIONS kind=0 family=1 parent=0SA/DATABASES status=2")) << db.out;
  EXPECT_EQ(sa_record(INIT_DDB_FDB, velt::cat_rec_len("DATABASE"), "NEW").substr(0, 18), "NEWORD01New orders");
  EXPECT_EQ(sa_record(INIT_DDBXAP_FDB, velt::cat_rec_len("DBXAP"), "NEWORD").substr(0, 7), "NEWORD\x03");

  const std::string place = rt_testing::root() + "/elsewhere";
  const run_out dir = admin("5", "ADD MODE,4.23=NEW:TAB,5.23=ZZZ:TAB,6.23=ORDER:TAB,7.23=2:TAB,10.1=" + place +
                                     ":TAB,11.23=0:ENTER,5.23=ORD:ENTER,7.23=1:ENTER");
  EXPECT_TRUE(dir.has("ERROR - APPL holds no such application")) << dir.out;
  EXPECT_TRUE(dir.has("ERROR - Give the driver type 1, 5, 6 or 7")) << dir.out;
  // ORDERS as ORDER MENU's child in NEW: its file made where the record
  // says, the order kept there and read back, the log printed at END.
  const std::vector<std::string> in_new = {"-d=NEW", "-a=ORD", "-t=Menu", "-p=ORDER_MENU"};
  const run_out orders = run(in_new, "1,ADD MODE,4.23=A1:TAB,5.23=First:ENTER,END,END");
  EXPECT_TRUE(orders.has("end 3 0LA 00 STANDARD MOD LOG kind=0 family=1 parent=ORD/ORDERS status=2")) << orders.out;
  EXPECT_TRUE(std::filesystem::exists(place + "/NEW/ORD/Data/ORDER.dat")) << orders.out;
  EXPECT_FALSE(std::filesystem::exists(rt_testing::root() + "/NEW")) << orders.out;
  const run_out again = run(in_new, "1,4.23=A1:ENTER,END,END");
  const auto shown = again.screens();
  ASSERT_GE(shown.size(), 3u) << again.out;
  EXPECT_EQ(row(shown[2], 5), "  Text                First") << again.out;
  EXPECT_FALSE(again.has("STANDARD MOD LOG")) << again.out;

  // The directory record read back: the native driver, the path and the
  // verify flag given, and the structure date the file was made with.
  const run_out back = admin("5", "CHANGE MODE,4.23=NEW:TAB,5.23=ORD:TAB,6.23=ORDER:ENTER");
  const auto read = back.screens();
  ASSERT_GE(read.size(), 7u) << back.out;
  EXPECT_EQ(row(read[6], 7), "  Driver type         1") << back.out;
  EXPECT_EQ(row(read[6], 10), place) << back.out;
  EXPECT_EQ(row(read[6], 11), "  Verify              0") << back.out;
  EXPECT_NE(row(read[6], 12).find("Structure date"), std::string::npos) << back.out;
  EXPECT_EQ(row(read[6], 12).find("Structure date      0"), std::string::npos) << back.out;
  EXPECT_EQ(rt_testing::trouble(), "");
}

// APPLICATIONS changes a system application's description and refuses
// any other change of its record; an added application's record changes
// as a whole. PRINTERS and FORMS add the records the output processes
// read, at the offsets they read them: a form of no lines or an eject
// other than 1 or 0 is refused.
TEST_F(RoadAdmin2, ApplicationsPrintersAndFormsKeepWhatTheEngineReads) {
  const run_out apps = admin("4",
                             "CHANGE MODE,4.23=0LA:TAB,4.36=00:ENTER,5.23=Runtime application:ENTER,"
                             "6.23=MYGROUP:ENTER,CHANGE MODE,"
                             "4.23=ORD:TAB,4.36=01:ENTER,6.23=ORDGROUP:ENTER");
  EXPECT_TRUE(apps.has("ERROR - A system application changes only in its description")) << apps.out;
  const u16 appl = velt::cat_rec_len("APPL");
  const std::string runtime = sa_record(INIT_DAP_FDB, appl, "    0LA00");
  ASSERT_FALSE(runtime.empty()) << apps.out;
  EXPECT_EQ(runtime.substr(14, 30), "Runtime application" + std::string(11, ' '));
  EXPECT_EQ(runtime.substr(256, 30), std::string(30, ' '));
  EXPECT_EQ(sa_record(INIT_DAP_FDB, appl, "    ORD01").substr(256, 30), "ORDGROUP" + std::string(22, ' ')) << apps.out;

  const run_out prt =
      admin("6", "ADD MODE,4.23=LP1:TAB,7.23=office:ENTER,6.1=Office printer:TAB,9.1=-o sides=two:TAB,10.23=1:ENTER");
  EXPECT_TRUE(prt.has("ERROR - The field must be filled in, without blanks")) << prt.out;
  const std::string printer = sa_record(INIT_DPRTR_FDB, velt::cat_rec_len("PRINTER"), "LP1");
  ASSERT_FALSE(printer.empty()) << prt.out;
  EXPECT_EQ(printer.substr(10, 15), "Office printer ");
  EXPECT_EQ(printer.substr(90, 7), "office ");
  EXPECT_EQ(printer.substr(120, 13), "-o sides=two ");
  EXPECT_EQ(printer[220], '1');

  const run_out frm = admin("7",
                            "ADD MODE,4.23=A4:TAB,6.1=Plain A4:TAB,8.1=ctl:TAB,9.23=0:TAB,10.23=132:TAB,11.23=1:TAB,"
                            "11.39=2:ENTER,9.23=66:ENTER,11.39=0:ENTER");
  EXPECT_TRUE(frm.has("ERROR - Give the lines of a page, 1 or more")) << frm.out;
  EXPECT_TRUE(frm.has("ERROR - Give 1 or 0 for each eject")) << frm.out;
  const std::string form = sa_record(INIT_DFORM_FDB, velt::cat_rec_len("FORM"), "A4 ");
  ASSERT_FALSE(form.empty()) << frm.out;
  EXPECT_EQ(form.substr(10, 9), "Plain A4 ");
  EXPECT_EQ(form.substr(90, 4), "ctl ");
  EXPECT_EQ(form.substr(190, 6), std::string("\x42\0\x84\0\x01\0", 6));
  EXPECT_EQ(rt_testing::trouble(), "");
}

// A record of an open 0SA file of the copy (by its key, or the system
// parameters' record 1) changed in place, or deleted; the file closed. The
// system parameters are written when the copy holds none: their
// disposition blocks not set.
void fresh_sysparm(u8 *rec) {
  for (u32 b : {velt::kSysparmDisp1, velt::kSysparmDisp2}) {
    rec[b + 4] = rec[b + 5] = 0xFF;
    rec[b + 6] = rec[b + 7] = 0;
  }
}
template <class Change>
void change_admin_rec(arb *a, u16 len, const char *key, Change change, bool erase = false) {
  rt_testing::change_sa_rec(a, len, key, 1, change, key != nullptr ? nullptr : fresh_sysparm, erase);
}
arb *open_admin(void (*init)(FDB *, KDB *, SDB *)) {
  velt::cat_file f(init);
  return f.open(com->base_scope, 0, 0x0F, 0x0F) ? f.release() : nullptr;
}

// ACCOUNTS, a process of the orders application over the users, in
// operational phase 3: the log of the user it adds, printed at END, shows
// the password's field as asterisks and never its text.
TEST_F(RoadAdmin2, TheModificationLogOfTheUsersShowsNoPassword) {
  const u16 dbxap_len = velt::cat_rec_len("DBXAP");
  ASSERT_NO_FATAL_FAILURE(
      change_admin_rec(open_admin(INIT_DDBXAP_FDB), dbxap_len, "ORDORD", [](u8 *r) { r[velt::kDbxapPhase] = 3; }));
  FDB parm{};
  INIT_DSYSPARM_FDB(&parm);
  ASSERT_TRUE(FM_OPEN(&parm, com->base_scope, 0, 0x0F, 0x0F)) << parm.status;
  ASSERT_NO_FATAL_FAILURE(change_admin_rec(parm.fi_arb.get(), velt::kSysparmLen, nullptr, [](u8 *r) {
    r[velt::kSysparmDisp1 + 1] = '1';  // dispatch
    r[velt::kSysparmDisp1 + 4] = 3;    // KEEP
  }));
  const run_out r = run(kOrderMenu, "2,ADD MODE,4.23=ZZ9:TAB,5.23=Secret1:ENTER,END,END");
  EXPECT_TRUE(r.has("end 3 0LA 00 STANDARD MOD LOG kind=0 family=1 parent=ORD/ACCOUNTS status=2")) << r.out;
  std::string printed;
  for (const std::string &f : rt_testing::print_files()) printed += f;
  const size_t at = printed.find("USER PASSWORD");
  ASSERT_NE(at, std::string::npos) << printed;
  const std::string line = printed.substr(at, printed.find('\n', at) - at);
  EXPECT_NE(line.find("******"), std::string::npos) << line;
  EXPECT_EQ(printed.find("Secret1"), std::string::npos) << printed;
  // The copy as the other cases find it: no user, ORD in phase 2.
  ASSERT_NO_FATAL_FAILURE(change_admin_rec(
      open_admin(INIT_DUSR_FDB), velt::kUserLen, "ZZ9", [](u8 *) {}, true));
  ASSERT_NO_FATAL_FAILURE(
      change_admin_rec(open_admin(INIT_DDBXAP_FDB), dbxap_len, "ORDORD", [](u8 *d) { d[velt::kDbxapPhase] = 2; }));
  EXPECT_EQ(rt_testing::trouble(), "");
}

}  // namespace

// The defaults, hooks and language of an invocation and execution security,
// on the installed root with processes made by hand.
#include "runtime/pi_exec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "fms/la.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_img.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_prop.h"
#include "runtime/pi_rd.h"
#include "runtime/testing/rt_root.h"
#include "runtime/testing/rt_testing.h"
#include "runtime/testing/rt_testing_exec.h"

namespace {
namespace pi_exec_test {

using namespace velt;
using rt_testing::hand_field;
using rt_testing::hand_module;
using rt_testing::hand_pcb;
namespace pdf = velt::pdf;

std::string text(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }
// Gives application/version/type/name, the type as a number and the name without its padding, as
// in ORD/03/2/P. For a name of blanks only, find_last_not_of returns npos, npos + 1 is 0, and
// erase(0) leaves an empty name.
std::string identity(const PCB &p) {
  return text(p.inv.ap, 3) + "/" + text(p.inv.ver, 2) + "/" + std::to_string(p.inv.type) + "/" +
         text(p.inv.name, 30).erase(text(p.inv.name, 30).find_last_not_of(' ') + 1);
}

// Starts each test with a blank run database, no USER record and no remembered languages, so that
// a default can come only from what the test itself sets up.
class PiExec : public ::testing::Test {
 protected:
  // Not used by this fixture itself; the security fixture derived from it adds its profile and
  // DBXAP records through it.
  rt_testing::sa_files sa;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
    ut_cpy_fill(com->user_id, "TST", 3);
    pi_init();
    // The languages are kept for the whole run, so without this an earlier test's language would
    // answer for a later one.
    dflt_lang_forget();
    SET_BLANK(com->db_id, 3);
    com->user_rec = nullptr;
  }
  // The run's USER record with the start-up fields given (blank: none).
  void user(const char *db, const char *ap = "", u8 type = 0, const char *name = "", const char *prof = "") {
    // Offsets in the USER record: security profile at 123, start-up database at 153, application
    // at 156, process name at 160.
    u8 *r = rt_testing::blank_rec(kUserLen, {{0, "TST"}, {123, prof}, {153, db}, {156, ap}, {160, name}});
    // The type is one binary byte between the application (156 to 158) and the name (160), so it
    // cannot go in with the text fields. Type 0 leaves the byte as blank_rec made it.
    if (type != 0) r[159] = type;
    com->user_rec = r;
  }
  // Adds a DATABASE record: id at 0, application at 3, version at 6. dflt_proc takes a process's
  // version from here, so DB1 with ORD and 03 turns a request for ORD/00 into ORD/03.
  void database(const char *id, const char *ap, const char *ver) {
    ASSERT_TRUE(
        rt_testing::put(fm_ddb_arb, rt_testing::blank_rec(kDatabaseLen, {{0, id}, {3, ap}, {6, ver}}), kDatabaseLen));
  }
  // The invocation image as pi_exec starts it.
  static PCB image(const invoc &inv) {
    PCB img;
    // The image must be zero beyond the identity. The cast to void pointer is there because PCB
    // has members of class type, for which compilers warn about a plain memset.
    std::memset(static_cast<void *>(&img), 0, sizeof img);
    // The 36 bytes are the process identity: application 3, version 2, type 1 and name 30, which
    // lie one after the other from ap on.
    std::memcpy(img.inv.ap, inv.ap, 36);
    return img;
  }
  // Builds an invocation from the pi_invoc defaults. ap and ver must hold at least 3 and 2
  // characters, as they are copied by length; the name is padded to 30. Kind 2 is a new
  // invocation, 0 a child and 1 a related process.
  static invoc ask(const char *ap, const char *ver, u8 type, const char *name, u8 kind = 2, PCB *parent = nullptr) {
    invoc v = pi_invoc;
    std::memcpy(v.ap, ap, 3);
    std::memcpy(v.ver, ver, 2);
    v.type = type;
    ut_cpy_fill(v.name, name, 30);
    v.kind = kind;
    v.parent = parent;
    return v;
  }
};

// Each row gives one way of finding the database, and the version in the result shows which was
// used: 03 comes from DB1, 05 from DB2. With no database for ORD the result is the 0LA menu
// whatever name was asked for, and dflt_proc still returns true.
TEST_F(PiExec, DefaultProcessTable) {
  ASSERT_NO_FATAL_FAILURE(database("DB1", "ORD", "03"));
  ASSERT_NO_FATAL_FAILURE(database("DB2", "ORD", "05"));
  struct row {
    const char *what;
    const char *user_db;  // null: no USER record
    const char *run_db;
    const char *ap, *ver, *name;
    u8 kind;
    bool with_parent;
    const char *want;
    const char *want_run_db;
  } rows[] = {
      {"no application, parent, database or start-up database", "   ", "   ", "   ", "00", "P", 2, false,
       "0LA/00/1/VELT MENU", "   "},
      {"no user record at all", nullptr, "   ", "ORD", "00", "P", 2, false, "0LA/00/1/VELT MENU", "   "},
      {"the user's start-up database becomes the run's", "DB1", "   ", "ORD", "00", "P", 2, false, "ORD/03/2/P", "DB1"},
      {"the run's database gives the version", nullptr, "DB2", "ORD", "09", "P", 2, false, "ORD/05/2/P", "DB2"},
      {"0DN keeps the caller's version", nullptr, "   ", "0DN", "07", "P", 2, false, "0DN/07/2/P", "   "},
      {"another system application gets 00", nullptr, "   ", "0SA", "07", "P", 2, false, "0SA/00/2/P", "   "},
      {"a system application ignores the database", nullptr, "DB2", "0SA", "07", "P", 2, false, "0SA/00/2/P", "DB2"},
      {"a child takes the parent's process database", nullptr, "   ", "ORD", "00", "P", 0, true, "ORD/03/2/P", "   "},
      {"a new invocation takes the parent's selected one", nullptr, "   ", "ORD", "00", "P", 2, true, "ORD/05/2/P",
       "   "},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    com->user_rec = nullptr;
    if (r.user_db != nullptr) user(r.user_db);
    // Set again for each row, because dflt_proc stores a start-up database here: the third row
    // leaves DB1 behind, which would give the later rows a database.
    std::memcpy(com->db_id, r.run_db, 3);
    PCB *parent = nullptr;
    if (r.with_parent) {
      parent = hand_pcb("ORD", "PARENT", 1, 2, hand_module());
      // The parent's two database fields differ on purpose. A child (kind 0) reads the process
      // database DB1 and gets version 03; a new invocation (kind 2) reads the selected database
      // DB2 and gets 05.
      std::memcpy(hand_field(parent, pdf::PDF3, pdf::kPdfSelectedDatabase), "DB2", 3);
      std::memcpy(hand_field(parent, pdf::PDF5, pdf::kPdfProcessDatabase), "DB1", 3);
    }
    invoc v = ask(r.ap, r.ver, 2, r.name, r.kind, parent);
    PCB img = image(v);
    EXPECT_TRUE(dflt_proc(&img, &v, parent));
    EXPECT_EQ(identity(img), r.want);
    // A database found through the parent leaves the run's own one alone, so both rows with a
    // parent expect it to stay blank.
    EXPECT_EQ(text(com->db_id, 3), r.want_run_db);
  }
}

// Calls dflt_proc twice with the same blank application. The first call takes ORD from the
// parent's next application field and blanks that field; the invocation is not changed, so the
// second call starts from the same request with the field empty.
TEST_F(PiExec, NextApplicationIsUsedOnce) {
  ASSERT_NO_FATAL_FAILURE(database("DB1", "ORD", "03"));
  PCB *parent = hand_pcb("ORD", "PARENT", 1, 2, hand_module());
  std::memcpy(hand_field(parent, pdf::PDF5, pdf::kPdfProcessDatabase), "DB1", 3);
  u8 *next = hand_field(parent, pdf::PDF4, pdf::kPdfNextApplication);
  std::memcpy(next, "ORD", 3);
  invoc v = ask("   ", "00", 2, "LINES", 0, parent);
  PCB img = image(v);
  ASSERT_TRUE(dflt_proc(&img, &v, parent));
  EXPECT_EQ(identity(img), "ORD/03/2/LINES");
  EXPECT_EQ(text(next, 3), "   ");
  // Taken once: the next blank application is the database's, and then the
  // name counts as blank too; that application has no PARAM record.
  PCB again = image(v);
  EXPECT_FALSE(dflt_proc(&again, &v, parent));
}

TEST(PiDfltMenu, MenuByPhase) {
  struct row {
    const char *what;
    u8 phase;
    const char *menu, *menu1, *menu3, *want;
  } rows[] = {
      {"phase 1", 1, "MAIN", "DEVELOP", "LIVE", "DEVELOP"},
      {"phase 3", 3, "MAIN", "DEVELOP", "LIVE", "LIVE"},
      {"phase 2", 2, "MAIN", "DEVELOP", "LIVE", "MAIN"},
      {"phase 0", 0, "MAIN", "DEVELOP", "LIVE", "MAIN"},
      {"phase 1 without its menu", 1, "MAIN", "", "LIVE", "MAIN"},
      {"phase 3 without its menu", 3, "MAIN", "DEVELOP", "", "MAIN"},
      {"no menu at all", 2, "", "DEVELOP", "LIVE", nullptr},
      {"phase 1 with only its menu", 1, "", "DEVELOP", "", "DEVELOP"},
      {"phase 3, neither", 3, "", "DEVELOP", "", nullptr},
  };
  u8 parm[kParamLen];
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // Blank means "no menu". An empty string in a row copies nothing below, so its field stays
    // blank.
    std::memset(parm, ' ', sizeof parm);
    // The three menu names are 30 bytes each: the default at 38, phase 1's at 68 and phase 3's at
    // 98.
    std::memcpy(parm + 38, r.menu, std::strlen(r.menu));
    std::memcpy(parm + 68, r.menu1, std::strlen(r.menu1));
    std::memcpy(parm + 98, r.menu3, std::strlen(r.menu3));
    const u8 *m = pi_dflt_menu(parm, r.phase);
    ASSERT_EQ(m != nullptr, r.want != nullptr);
    if (m != nullptr) {
      // Only as many characters as expected are compared, as the field is padded with blanks. No
      // two menu names in the table start alike, so this still tells them apart.
      EXPECT_EQ(text(m, std::strlen(r.want)), r.want);
    }
  }
}

// The hook table's records for the process {ORD, 00, 2, name}: one per
// selector pair given, each leading to a target named after its pair.
void hooks_for(const char *name, std::initializer_list<std::pair<const char *, const char *>> pairs) {
  for (const auto &[db, usr] : pairs) {
    // A hook record's key is the process (0 to 35), the database (36) and the user (39). Its
    // target process starts at 42, laid out like the key's, and a target database follows at 78,
    // left blank here.
    u8 *r = rt_testing::blank_rec(kHookLen,
                                  {{0, "ORD"}, {3, "00"}, {6, name}, {36, db}, {39, usr}, {42, "TGT"}, {45, "01"}});
    r[5] = 2;
    // The target's type differs from the type asked for, so a hooked identity shows 3 where an
    // untouched one shows 2.
    r[47] = 3;
    // A blank selector is written as "-": for H2 with any database and user TST the target is "H2
    // - TST", which names the record that was applied.
    const std::string target = std::string(name) + " " + (db[0] == ' ' ? "-" : db) + " " + (usr[0] == ' ' ? "-" : usr);
    std::memcpy(r + 48, target.data(), target.size());
    ASSERT_TRUE(rt_testing::put(mhook_arb, r, kHookLen));
  }
}

// Each row leaves out the record that won in the row before, so the next one in the order must
// win. H5 has two records that each match only the database or only the user; neither applies and
// the process stays as asked.
TEST_F(PiExec, HookLookUpOrder) {
  ASSERT_NE(mhook_arb, nullptr);
  struct row {
    const char *name;
    std::initializer_list<std::pair<const char *, const char *>> hooks;
    const char *want;
  } rows[] = {
      {"H1", {{"DB1", "TST"}, {"   ", "TST"}, {"DB1", "   "}, {"   ", "   "}}, "TGT/01/3/H1 DB1 TST"},
      {"H2", {{"   ", "TST"}, {"DB1", "   "}, {"   ", "   "}}, "TGT/01/3/H2 - TST"},
      {"H3", {{"DB1", "   "}, {"   ", "   "}}, "TGT/01/3/H3 DB1 -"},
      {"H4", {{"   ", "   "}}, "TGT/01/3/H4 - -"},
      {"H5", {{"DB2", "TST"}, {"DB1", "USR"}}, "ORD/00/2/H5"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(hooks_for(r.name, r.hooks));
    invoc v = ask("ORD", "00", 2, r.name);
    PCB img = image(v);
    // Three characters without a terminator, the form in which a database id is held in com and in
    // the parent's fields.
    char db[3] = {'D', 'B', '1'};
    // rfind from position 0 tests whether the expected identity starts with TGT, which is so just
    // when a hook should apply.
    EXPECT_EQ(hook_proc(&img, 3, db), std::string(r.want).rfind("TGT", 0) == 0);
    EXPECT_EQ(identity(img), r.want);
    EXPECT_EQ(text(db, 3), "DB1");  // no target database
  }
  // Only lookup kind 3 is served.
  invoc v = ask("ORD", "00", 2, "H4");
  PCB img = image(v);
  // H4 still has its hook for any database and user, so the false result comes from the lookup
  // kind and not from a missing record.
  EXPECT_FALSE(hook_proc(&img, 1, nullptr));
  EXPECT_EQ(identity(img), "ORD/00/2/H4");
}

TEST_F(PiExec, HookTargetDatabaseReplacesTheChosenOne) {
  // The version is taken from the database before the hooks are searched: ORD/00 becomes ORD/03,
  // and only that matches the hook's key below.
  ASSERT_NO_FATAL_FAILURE(database("DB1", "ORD", "03"));
  u8 *r = rt_testing::blank_rec(
      kHookLen, {{0, "ORD"}, {3, "03"}, {6, "MOVED"}, {42, "ORD"}, {45, "03"}, {48, "ELSEWHERE"}, {78, "DB9"}});
  r[5] = r[47] = 2;
  ASSERT_TRUE(rt_testing::put(mhook_arb, r, kHookLen));
  // Through the run's database.
  std::memcpy(com->db_id, "DB1", 3);
  invoc v = ask("ORD", "00", 2, "MOVED");
  PCB img = image(v);
  ASSERT_TRUE(dflt_proc(&img, &v, nullptr));
  EXPECT_EQ(identity(img), "ORD/03/2/ELSEWHERE");
  // The target database replaces the id at the place it was read from, here the run's current
  // database.
  EXPECT_EQ(text(com->db_id, 3), "DB9");
  // Through a parent's database field.
  PCB *parent = hand_pcb("ORD", "PARENT", 1, 2, hand_module());
  u8 *pdb = hand_field(parent, pdf::PDF5, pdf::kPdfProcessDatabase);
  // The run's database is DB9 by now. The child must go by its parent's DB1 instead, and the hook
  // then writes DB9 into the parent's field.
  std::memcpy(pdb, "DB1", 3);
  invoc c = ask("ORD", "00", 2, "MOVED", 0, parent);
  PCB child = image(c);
  ASSERT_TRUE(dflt_proc(&child, &c, parent));
  EXPECT_EQ(text(pdb, 3), "DB9");
  // Without a database the target database is not applied.
  invoc n = ask("ORD", "03", 2, "MOVED");
  PCB none = image(n);
  // The record is applied directly, without a lookup. With null there is no place to store DB9,
  // but the target process must still be taken over.
  EXPECT_TRUE(use_hook(&none, r, nullptr));
  EXPECT_EQ(identity(none), "ORD/03/2/ELSEWHERE");
}

// The system property "DEF LANG ID" of the class and object (blank value:
// none).
void lang_prop(const char *cls, const char *obj, u32 len, const char *value) {
  arb *a = pi_get_prop_arb("0SA", "00", "   ", com->base_scope);
  ASSERT_NE(a, nullptr);
  char v[kPropValueLen];
  // Values have a fixed length padded with blanks. A blank value is written too, so that a row of
  // the language table can cancel what the row before stored.
  std::memset(v, ' ', sizeof v);
  std::memcpy(v, value, std::strlen(value));
  // len is the length of the object name: 3 for a user or database, 6 for database and application
  // together (DB1ORD), and 0 for the system, which has no object.
  ASSERT_TRUE(pi_put_prop(a, cls, obj, len, "DEF LANG ID   ", v));
}

// Each row blanks the source that won in the row before, so the next source in the order must
// answer. The row without a database keeps ITA and ESP stored and expects NLD, which shows that
// both database sources are skipped.
TEST_F(PiExec, LanguageOrder) {
  struct row {
    const char *what;
    const char *next, *usr, *dbxap, *db, *sys;
    bool with_db;
    const char *want;
  } rows[] = {
      {"the parent's next language first", "FRA", "DEU", "ITA", "ESP", "NLD", true, "FRA"},
      {"then the user's", "   ", "DEU", "ITA", "ESP", "NLD", true, "DEU"},
      {"then the database and application's", "   ", "   ", "ITA", "ESP", "NLD", true, "ITA"},
      {"then the database's", "   ", "   ", "   ", "ESP", "NLD", true, "ESP"},
      {"then the system's", "   ", "   ", "   ", "   ", "NLD", true, "NLD"},
      {"no database: neither of the database's", "   ", "   ", "ITA", "ESP", "NLD", false, "NLD"},
      {"none: blanks", "   ", "   ", "   ", "   ", "   ", true, "   "},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // Without this the languages read for the first row would be reused, and the properties
    // written for this row would not be seen.
    dflt_lang_forget();
    ASSERT_NO_FATAL_FAILURE(lang_prop("USER    ", "TST", 3, r.usr));
    ASSERT_NO_FATAL_FAILURE(lang_prop("DBXAP   ", "DB1ORD", 6, r.dbxap));
    ASSERT_NO_FATAL_FAILURE(lang_prop("DATABASE", "DB1", 3, r.db));
    ASSERT_NO_FATAL_FAILURE(lang_prop("SYSPARM ", "", 0, r.sys));
    PCB *parent = hand_pcb("ORD", "PARENT", 1, 2, hand_module());
    u8 *next = hand_field(parent, pdf::PDF4, pdf::kPdfNextLanguage);
    std::memcpy(next, r.next, 3);
    PCB img{};
    // The application is needed to look up the language of database and application together,
    // stored under DB1ORD.
    std::memcpy(img.inv.ap, "ORD", 3);
    dflt_lang(&img, parent, r.with_db ? "DB1" : nullptr);
    EXPECT_EQ(text(img.language, 3), r.want);
    EXPECT_EQ(text(com->lang, 3), r.want);
    // Only the first row shows the field being cleared; in the others it was blank from the start.
    EXPECT_EQ(text(next, 3), "   ");  // one-shot
  }
}

TEST_F(PiExec, LanguagesAreReadOncePerRun) {
  ASSERT_NO_FATAL_FAILURE(lang_prop("USER    ", "TST", 3, "DEU"));
  PCB img{};
  std::memcpy(img.inv.ap, "ORD", 3);
  dflt_lang(&img, nullptr, nullptr);
  EXPECT_EQ(text(img.language, 3), "DEU");
  // Changed later, the user's language stays as it was first read.
  ASSERT_NO_FATAL_FAILURE(lang_prop("USER    ", "TST", 3, "FRA"));
  dflt_lang(&img, nullptr, nullptr);
  EXPECT_EQ(text(img.language, 3), "DEU");
}

// ---- Security ----

class PiSecr : public PiExec {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PiExec::SetUp());
    // The granted classes lie at the edges of groups of eight: 0 and 7 end the first group, 8
    // starts the second, 255 ends one, and so does 10207 (8 x 1276 = 10208). A bit test that is
    // off by one fails on them or on their neighbours.
    ASSERT_TRUE(sa.add_profile("CLERK", "   ", {0, 7, 8, 255, 10207}));
    // The last argument is the operational phase. DB1, DB2 and DB3 have phases 1, 2 and 3, so a
    // test chooses a phase by choosing a database.
    ASSERT_TRUE(sa.add_dbxap("DB1", "ORD", 1));
    ASSERT_TRUE(sa.add_dbxap("DB2", "ORD", 2));
    ASSERT_TRUE(sa.add_dbxap("DB3", "ORD", 3));
  }
  // A running process with the profile attached and its phase.
  PCB *running(u8 phase, bool profile = true) {
    PCB *p = hand_pcb("ORD", "RUNNING", 2, 2, hand_module());
    *hand_field(p, pdf::PDF5, pdf::kPdfOperationalPhase) = phase;
    // Attached by hand because these processes do not go through chk_exec_secr, which does it for
    // a new PCB. The profile name is padded to its 30 characters.
    if (profile) pi_attach_dprof(p, "CLERK                         ", "   ");
    return p;
  }
};

TEST_F(PiSecr, ClassBitsOfTheProfile) {
  // Phase 2 is the one in which classes are tested; in phases 1 and 3 each row would give 1.
  PCB *p = running(2);
  ASSERT_NE(p->prof.get(), nullptr);
  struct row {
    i32 cls;
    u8 want;
  } rows[] = {{0, 1},   {7, 1},   {8, 1},     {255, 1}, {10207, 1}, {1, 0},     {6, 0},     {9, 0},
              {254, 0}, {256, 0}, {10206, 0}, {-1, 1},  {-2, 0},    {10208, 0}, {100000, 0}};
  for (const row &r : rows) EXPECT_EQ(pi_chk_secr(r.cls, p), r.want) << r.cls;
}

// Class 1 is not in the profile, so a result of 1 means that the class was not tested at all.
TEST_F(PiSecr, LaterTestsFollowThePhaseAndProfile) {
  struct row {
    const char *what;
    u8 phase;
    bool profile;
    u8 want;
  } rows[] = {
      {"phase 2 tests the class", 2, true, 0},
      {"phase 1 allows", 1, true, 1},
      {"phase 3 allows", 3, true, 1},
      {"no profile allows", 2, false, 1},
  };
  for (const row &r : rows) EXPECT_EQ(pi_chk_secr(1, running(r.phase, r.profile)), r.want) << r.what;
  // The point the screen statements use answers the same.
  EXPECT_EQ(pi_chk_secr_point(running(2), 1), 0);
  EXPECT_EQ(pi_chk_secr_point(running(2), 7), 1);
}

// The profile grants class 8 and not class 1. Rows that expect a pass use class 1 where the check
// should be skipped, and the row without a DBXAP record uses class 8, so its refusal cannot come
// from the profile. Where the parent has both DB1 (phase 1, allows) and DB2 (phase 2, tests), the
// result tells which database was used.
TEST_F(PiSecr, ExecutionCheckOfANewProcess) {
  struct row {
    const char *what;
    const char *prof;                   // null: no USER record
    const char *selected, *process_db;  // the parent's databases; null: no parent
    u8 kind;
    i32 cls;
    u8 want;
  } rows[] = {
      {"no user record", nullptr, nullptr, nullptr, 2, 1, 1},
      {"a user without a profile", "", nullptr, nullptr, 2, 1, 1},
      {"no database: the class is tested (refused)", "CLERK", nullptr, nullptr, 2, 1, 0},
      {"no database: the class is tested (allowed)", "CLERK", nullptr, nullptr, 2, 8, 1},
      {"no DBXAP record: refused", "CLERK", "   ", "DB9", 0, 8, 0},
      {"phase 1: allowed", "CLERK", "   ", "DB1", 0, 1, 1},
      {"phase 3: allowed", "CLERK", "   ", "DB3", 0, 1, 1},
      {"phase 2: tested", "CLERK", "   ", "DB2", 0, 1, 0},
      {"a child uses the process database", "CLERK", "DB1", "DB2", 0, 1, 0},
      {"a new process uses the selected database", "CLERK", "DB1", "DB2", 2, 1, 1},
      {"a new process without one the process database", "CLERK", "   ", "DB2", 2, 1, 0},
      {"a related process uses the process database", "CLERK", "DB1", "DB2", 1, 1, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    com->user_rec = nullptr;
    // An empty profile still makes a USER record, which is a different case from having no record;
    // both allow the process.
    if (r.prof != nullptr) user("   ", "", 0, "", r.prof);
    PCB *parent = nullptr;
    if (r.selected != nullptr) {
      parent = hand_pcb("ORD", "PARENT", 1, 2, hand_module());
      std::memcpy(hand_field(parent, pdf::PDF3, pdf::kPdfSelectedDatabase), r.selected, 3);
      std::memcpy(hand_field(parent, pdf::PDF5, pdf::kPdfProcessDatabase), r.process_db, 3);
    }
    // The execution class tested is the one the module carries.
    PCB *p = hand_pcb("ORD", "NEW", 2, r.kind, hand_module(r.cls));
    EXPECT_EQ(chk_exec_secr(p, parent), r.want);
    // The profile stays with the PCB for the later tests.
    EXPECT_EQ(p->prof.get() != nullptr, r.prof != nullptr && r.prof[0] != 0);
  }
}

// ---- A starting process's file failure ----

std::vector<std::string> g_records;
PCB *g_display_parent = nullptr;
// Stands in for the error display. It keeps a copy of the record and returns normally, so the
// unwinding seen by the test is done by pi_fi_err itself.
u32 record_display(PCB *pcb, const u8 *rec, u32 len) {
  g_records.emplace_back(reinterpret_cast<const char *>(rec), len);
  g_display_parent = pcb;
  return 0;
}

// MARK passes one pointer to the function it runs, so the four arguments of pi_fi_err travel in
// this record and fi_err unpacks them.
struct fi_err_args {
  PCB *pcb;
  const FDB *fdb;
  u32 msg, msg2;
};
void fi_err(fi_err_args *a) { pi_fi_err(a->pcb, a->fdb, a->msg, a->msg2); }

// The message's text as la_xlate gives it; when cls is given it receives the message's class,
// which the error record carries in its first byte.
std::string message(u32 number, i32 *cls = nullptr) {
  char buf[kErrRecTextMax];
  len_str out{sizeof buf, 0, buf};
  return std::string(buf, ut_buflen(buf, la_xlate(number, &out, cls)));
}

TEST_F(PiExec, FileFailureRecord) {
  rt_err_point = record_display;
  PCB *parent = hand_pcb("ORD", "PARENT", 1, 2);
  PCB *p = hand_pcb("ORD", "ORDER ENTRY", 2, 0);
  // The failure is shown to the parent, since the process itself has not started.
  p->inv.parent = parent;
  struct row {
    const char *what, *app, *src_app, *db;
    u32 msg2;
    const char *shown;  // bytes 1 to 14
  } rows[] = {
      {"a design file: the application designed", "0AD", "ORD", "DB1", 200490, "ORDCUSTOMER   "},
      {"the runtime's own file", "0LA", "   ", "DB1", 200490, "---CUSTOMER   "},
      {"system administration", "0SA", "   ", "DB1", 0, "0SACUSTOMER   "},
      {"an application's file with its database", "ORD", "   ", "DB1", 200490, "ORDCUSTOMERDB1"},
  };
  i32 cls1 = 0, cls2 = 0;
  const std::string t1 = message(300270, &cls1), t2 = message(200490, &cls2);
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    g_records.clear();
    FDB fdb{};
    std::memcpy(fdb.path.app, r.app, 3);
    ut_cpy_fill(fdb.path.file, "CUSTOMER", 8);
    std::memcpy(fdb.path.db, r.db, 3);
    std::memcpy(fdb.path.src_app, r.src_app, 3);
    // Reset for each row, so that the 4 found afterwards was written by this row's call.
    p->inv.end_status = 1;
    fi_err_args a{p, &fdb, 300270, r.msg2};
    // pi_fi_err never returns, so it needs this frame to unwind to; the status that the frame
    // catches must equal the one left in the PCB's invocation.
    EXPECT_EQ(MARK(kMarkNested, fi_err, &a, ut_cleanup), kEndAbort);
    EXPECT_EQ(p->inv.end_status, kEndAbort);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_display_parent, parent);
    const std::string &rec = g_records[0];
    ASSERT_EQ(rec.size(), kErrRecLen);
    // The second message gives the class when there is one, otherwise the first does.
    EXPECT_EQ(rec[0], r.msg2 != 0 ? cls2 : cls1);
    // Application, file and database take 3, 8 and 3 bytes. Only the ordinary application shows
    // its database; 0AD is replaced by the application being designed, 0LA by dashes, and 0SA
    // stays.
    EXPECT_EQ(rec.substr(1, 14), r.shown);
    EXPECT_EQ(rec.substr(15, 33), "ORDORDER ENTRY                   ");
    EXPECT_EQ(rec[48], 2);
    // Two text fields of 608 bytes follow each other at 49 and 657, padded with blanks. The
    // padding is computed without a sign, so neither message may be longer than 608.
    EXPECT_EQ(rec.substr(49, 608), t1 + std::string(608 - t1.size(), ' '));
    EXPECT_EQ(rec.substr(657, 608), r.msg2 != 0 ? t2 + std::string(608 - t2.size(), ' ') : std::string(608, ' '));
  }
  // The display function belongs to this test only; later tests must not reach it through the
  // point.
  rt_err_point = nullptr;
}

}  // namespace pi_exec_test
}  // namespace

// The system-record readers on a root the kit installed, each through the
// caller that reaches it by its point: the PARAM record read at every call
// and its language in the loader's module path, the SYSPARM terminal flag
// in the window manager's start, and the DATABASE record inside the file
// manager's selection of a database's file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/ss_path.h"
#include "fms/fms_int.h"
#include "native/testing/native_testing.h"
#include "process/em.h"
#include "process/pl.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_rd.h"
#include "runtime/testing/rt_root.h"
#include "runtime/testing/rt_testing.h"
#include "wm/wm.h"
#include "wm/wm_headless.h"

namespace {
namespace pi_rd_root_test {

class PiRdRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
    pi_init();
  }
  rt_testing::sa_files sa;
};

std::string text(const u8 *p, u32 at, u32 n) { return std::string(reinterpret_cast<const char *>(p) + at, n); }

TEST_F(PiRdRoot, ParamMissingGivesNullAndNothingReported) {
  velt_test::sys_errors reported;
  // The bootstrap made 0SA's PARAM file empty: no record.
  EXPECT_EQ(pi_get_dparm("0SA", "00"), nullptr);
  // An application without a PARAM file.
  EXPECT_EQ(pi_get_dparm("QQQ", "00"), nullptr);
  EXPECT_EQ(reported.texts, std::vector<std::string>{});
}

// A record's field as text, "null" for no record.
std::string field(const u8 *rec, u32 at, u32 n) { return rec != nullptr ? text(rec, at, n) : "null"; }

// Sets a field of the record the key (or, with rrn nonzero, the record
// number) names, through the open file.
bool change(arb *a, u16 len, u32 rrn, std::initializer_list<rt_testing::rec_text> key, u32 at, const char *value) {
  u8 *r = rt_testing::blank_rec(len, key);
  a->rec = r;
  a->max_len = a->rec_len = len;
  a->key_num = 0;
  a->key_end = nullptr;
  a->rrn = rrn;
  a->options = rrn != 0 ? kAoHold : kAoEqual | kAoHold;
  if (!fm_read(a)) return false;
  std::memcpy(r + at, value, std::strlen(value));
  a->options = 0;
  return fm_rewrite(a) != 0;
}

// Each reader's cache rule, seen by changing the file between two calls:
// the first call's answer, the change, the second call's answer (a field
// of the record, or "null").
TEST_F(PiRdRoot, EachReaderRuleSeenByChangingTheFileBetweenTwoCalls) {
  constexpr u16 kDbx = velt::kDbxapLen;
  const std::string p = std::string("P") + std::string(29, ' ');
  static const u8 *held = nullptr;
  struct row {
    const char *rule;
    std::function<void()> before;
    std::function<std::string()> first;
    std::function<void()> between;
    std::function<std::string()> second;
    const char *want1, *want2;
  };
  const row rows[] = {
      {"a missing DATABASE stays missing after its record is added", [] {},
       [] { return field(pi_get_ddb("DB2"), 8, 3); }, [&] { ASSERT_TRUE(sa.add_database("DB2", "two")); },
       [] { return field(pi_get_ddb("DB2"), 8, 3); }, "null", "null"},
      {"another DATABASE key reads it then", [] {}, [] { return field(pi_get_ddb("DB1"), 8, 3); }, [] {},
       [] { return field(pi_get_ddb("DB2"), 8, 3); }, "null", "two"},
      {"a blank database gives null without a read", [&] { ASSERT_TRUE(sa.add_database("   ", "blk")); },
       [] { return field(pi_get_ddb("   "), 8, 3); }, [] {}, [] { return field(pi_get_ddb("   "), 8, 3); }, "null",
       "null"},
      {"a missing USER is found once added", [] {}, [] { return field(pi_get_dusr("BBB"), 123, 5); },
       [&] { ASSERT_TRUE(sa.add_user("BBB", "CLERK")); }, [] { return field(pi_get_dusr("BBB"), 123, 5); }, "null",
       "CLERK"},
      {"PROFILE {P, D} gives {P, blank}; {P, D} added later stays unseen",
       [&] { ASSERT_TRUE(sa.add_profile(p.c_str(), "   ", {1})); },
       [&] {
         return field(pi_get_dprof(p.c_str(), "DB1"), 30, 3) +
                field(pi_get_dprof(p.c_str(), "DB1"), velt::kProfClasses, 1);
       },
       [&] { ASSERT_TRUE(sa.add_profile(p.c_str(), "DB1", {2})); },
       [&] {
         return field(pi_get_dprof(p.c_str(), "DB1"), 30, 3) +
                field(pi_get_dprof(p.c_str(), "DB1"), velt::kProfClasses, 1);
       },
       "DB1\x02", "DB1\x02"},
      {"PROFILE {P, D} is read once another pair has been asked for", [] {},
       [&] {
         return field(pi_get_dprof(p.c_str(), "DB9"), 30, 3) +
                field(pi_get_dprof(p.c_str(), "DB9"), velt::kProfClasses, 1);
       },
       [] {},
       [&] {
         return field(pi_get_dprof(p.c_str(), "DB1"), 30, 3) +
                field(pi_get_dprof(p.c_str(), "DB1"), velt::kProfClasses, 1);
       },
       "DB9\x02", "DB1\x04"},
      {"DBXAP is kept while the record changes", [&] { ASSERT_TRUE(sa.add_dbxap("DB1", "TST", '1')); },
       [] { return field(pi_get_ddbxap("DB1", "TST"), 6, 1); },
       [&] {
         ASSERT_TRUE(change(sa.dbxap, kDbx, 0, {{0, "DB1"}, {3, "TST"}}, 6, "2"));
       },
       [] { return field(pi_get_ddbxap("DB1", "TST"), 6, 1); }, "1", "1"},
      {"the null DBXAP call flushes", [] {}, [] { return field(pi_get_ddbxap(nullptr, "TST"), 6, 1); }, [] {},
       [] { return field(pi_get_ddbxap("DB1", "TST"), 6, 1); }, "null", "2"},
      {"a missing SYSPARM is retried", [] {}, [] { return field(pi_get_dsysparm(), 30, 3); },
       [&] {
         ASSERT_TRUE(sa.add_sysparm({{30, "HK1"}}));
       },
       [] { return field(pi_get_dsysparm(), 30, 3); }, "null", "HK1"},
      {"a found SYSPARM is kept", [] {}, [] { return field(pi_get_dsysparm(), 30, 3); },
       [&] { ASSERT_TRUE(change(sa.sysparm, velt::kSysparmLen, 1, {}, 30, "HK2")); },
       [] { return field(pi_get_dsysparm(), 30, 3); }, "HK1", "HK1"},
      {"PARAM is read at each call",
       [] {
         ASSERT_TRUE(rt_testing::put_param("0SA", "00", {{38, "MENU A"}}));
       },
       [] { return field(pi_get_dparm("0SA", "00"), 38, 6); },
       [] {
         ASSERT_TRUE(rt_testing::put_param("0SA", "00", {{38, "MENU B"}}));
       },
       [] { return field(pi_get_dparm("0SA", "00"), 38, 6); }, "MENU A", "MENU B"},
      {"a missing APPL is read again", [] {}, [] { return field(pi_get_dap("TST", "01"), 4, 5); },
       [] {
         rt_testing::system_appl_records();
         ASSERT_TRUE(fm_testing::write_rec(fm_dap_arb, rt_testing::blank_rec(kApplLen, {{4, "TST01"}}), kApplLen));
       },
       [] { return field(pi_get_dap("TST", "01"), 4, 5); }, "null", "TST01"},
      {"another key changes the buffer an earlier caller holds",
       [&] {
         ASSERT_TRUE(sa.add_user("AAA", "FIRST"));
         ASSERT_TRUE(sa.add_user("CCC", "THIRD"));
       },
       [] {
         held = pi_get_dusr("AAA");
         return field(held, 123, 5);
       },
       [] { ASSERT_NE(pi_get_dusr("CCC"), nullptr); }, [] { return field(held, 123, 5); }, "FIRST", "THIRD"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.rule);
    ASSERT_NO_FATAL_FAILURE(r.before());
    EXPECT_EQ(r.first(), r.want1);
    ASSERT_NO_FATAL_FAILURE(r.between());
    EXPECT_EQ(r.second(), r.want2);
  }
}

// The loader names a module's file by its language only when it is not the
// language the application's PARAM record gives its own texts.
TEST_F(PiRdRoot, LoaderTakesTheParamLanguage) {
  ASSERT_TRUE(rt_testing::put_param("0SA", "00", {{velt::kParamLang, "01 "}}));
  struct row {
    const char *app, *lang, *want;
  };
  const row rows[] = {
      {"0SA", "01 ", "   "},  // the application's own language
      {"0SA", "02 ", "02 "},  // another one
      {"0LA", "01 ", "01 "},  // 0LA's PARAM record names none: not its own
  };
  for (const row &r : rows) {
    em *m = static_cast<em *>(MM_ALLOC(pi_pool, sizeof(em)));
    std::memset(static_cast<void *>(m), 0, sizeof(em));
    std::memcpy(m->ap, r.app, 3);
    std::memcpy(m->ver, "00", 2);
    std::memcpy(m->lang, r.lang, 3);
    FDB fdb;
    INIT_EM_FDB(&fdb, m);
    EXPECT_EQ(std::string(fdb.path.db, 3), r.want) << r.app << " " << r.lang;
    mm_free(m);
  }
}

// The window manager's start hands the SYSPARM terminal flag to the
// terminal: "0" gives 1; another flag, or no record, 0.
struct term_case {
  const char *name;
  const char *flag;  // null: no SYSPARM record
  u8 want;
};
void PrintTo(const term_case &c, std::ostream *os) { *os << c.name; }
class PiRdRootTerminal : public PiRdRoot, public ::testing::WithParamInterface<term_case> {};

TEST_P(PiRdRootTerminal, SysparmFlagReachesTheTerminal) {
  const auto [name, flag, want] = GetParam();
  if (flag != nullptr) {
    ASSERT_TRUE(sa.add_sysparm({{velt::kSysparmTerm, flag}}));
  }
  wm_testing::headless term;
  term.install();
  com->background = 0;
  ut_cpy_fill(com->keymap_name, "XTERM", 10);
  ut_cpy_fill(com->keymap_user, "", 3);
  u32 status = 0;
  EXPECT_EQ(wm_init(&status), 1) << status;
  EXPECT_EQ(term.init_flag, want);
  wm_testing::headless::uninstall();
}

INSTANTIATE_TEST_SUITE_P(Flags, PiRdRootTerminal,
                         ::testing::Values(term_case{"Zero", "0", 1}, term_case{"One", "1", 0},
                                           term_case{"NoRecord", nullptr, 0}),
                         [](const ::testing::TestParamInfo<term_case> &i) { return std::string(i.param.name); });

// The open-file tables: how many physical files are open, and the logical
// paths open.
struct open_files {
  size_t pfbs = 0;
  std::multiset<std::string> paths;
  bool operator==(const open_files &) const = default;
};

size_t count(arb *a, u8 *rec, u16 len, std::multiset<std::string> *paths) {
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return 0;
  size_t n = 0;
  for (;;) {
    a->rec = rec;
    a->max_len = len;
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    ++n;
    if (paths != nullptr) paths->insert(std::string(reinterpret_cast<const char *>(rec) + 4, sizeof(log_path)));
  }
  return n;
}

open_files tables() {
  open_files t;
  u8 *rec = fm_testing::buf(1024);
  t.pfbs = count(fm_pfb_arb, rec, 1024, nullptr);
  count(fm_lfn_arb, rec, 1024, &t.paths);
  mm_free(rec);
  return t;
}

// The file manager's selection of a database's data file reads the
// DATABASE record through the runtime's point: the first open of the file,
// the record not cached yet, works on native files and leaves the open-file
// tables as the selection's own read does with the point unset.
TEST_F(PiRdRoot, DatabasePointInsideTheSelectionOfADatabasesFile) {
  ASSERT_TRUE(sa.add_database("DB1", "first"));
  // The file is made with the point unset, so that the runtime's reader
  // has not cached the record when the first open selects the file.
  const auto point = velt::pi_get_ddb_point;
  velt::pi_get_ddb_point = nullptr;
  FDB *fdb = fm_testing::disk_fdb("ORDERS", 20);
  ASSERT_TRUE(FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) << fdb->status;
  ASSERT_TRUE(FM_CLOSE(fdb->fi_arb.get(), 0));
  const open_files before = tables();
  struct run {
    bool point;
    open_files open, closed;
  };
  run runs[] = {{true, {}, {}}, {false, {}, {}}};
  for (run &r : runs) {
    velt::pi_get_ddb_point = r.point ? point : nullptr;
    FDB *f = fm_testing::disk_fdb("ORDERS", 20);
    ASSERT_TRUE(FM_OPEN(f, com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) << r.point << " " << f->status;
    arb *a = f->fi_arb.get();
    r.open = tables();
    u8 *rec = fm_testing::buf(20);
    ut_cpy_fill(rec, r.point ? "AAAA" : "BBBB", 20);
    ASSERT_TRUE(fm_testing::write_rec(a, rec, 20)) << a->status;
    ASSERT_TRUE(FM_CLOSE(a, 0));
    r.closed = tables();
  }
  velt::pi_get_ddb_point = point;
  EXPECT_TRUE(runs[0].open == runs[1].open);
  EXPECT_EQ(runs[0].open.pfbs, before.pfbs + 1);
  EXPECT_TRUE(runs[0].closed == before);
  EXPECT_TRUE(runs[1].closed == before);
  // The path building takes the database's version through the point too:
  // a SYSDIR path template of another database's file, its record not
  // cached yet.
  ASSERT_TRUE(rt_testing::put(fm_ddb_arb, rt_testing::blank_rec(kDatabaseLen, {{0, "DB3"}, {3, "TST"}, {6, "07"}}),
                              kDatabaseLen));
  u8 *dir = fm_testing::sysdir_rec("DB3", "TST", "PLACED");
  ut_cpy_fill(dir + kSysdirPathOff, "$(root)/placed$(ver)/$(file)", 256);
  ASSERT_TRUE(fm_testing::write_rec(fm_dsysdir_arb, dir, kSysdirLen));
  std::filesystem::create_directories(rt_testing::root_file("placed07"));
  FDB *placed = fm_testing::disk_fdb("PLACED", 20);
  ut_cpy_fill(placed->path.db, "DB3", 3);
  ASSERT_TRUE(FM_CREATE(placed, com->base_scope, 0, kFoCreateOpen | kFoNoDict, 0x0F, 0x0F)) << placed->status;
  ASSERT_TRUE(FM_CLOSE(placed->fi_arb.get(), 0));
  std::vector<std::string> made;
  for (const auto &e : std::filesystem::directory_iterator(rt_testing::root_file("placed07")))
    made.push_back(e.path().filename().string());
  EXPECT_FALSE(made.empty());
  for (const std::string &f : made) EXPECT_EQ(f.rfind("PLACED", 0), 0u) << f;
  // The DATABASE block the selection read through still serves the
  // reader's own open.
  const u8 *d = pi_get_ddb("DB1");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(text(d, 8, 5), "first");
}

}  // namespace pi_rd_root_test
}  // namespace

// The process-context routines through CALL from compiled fixture
// processes: the current application and database, the phase of the
// parent's database and application, the environment, the command line
// and the activity log of the parent's pending messages.
#include "interp/ii_rtctx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/testing/test_paths.h"
#include "dict/pdf.h"
#include "dict/testing/dd_files.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_flow.h"
#include "interp/ii_flow_testing.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_rt.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "runtime/testing/rt_testing.h"

namespace {
namespace ii_rtctx_test {

using namespace velt;
using ii_testing::call;
using ii_testing::pass;
using ii_testing::process;
using ii_testing::text;

// An unknown name fails the test but still answers row 0, so the caller goes on with the first
// row.
u16 row_of(const char *name) {
  for (u16 i = 0; i < ii_ifn_rows(); ++i)
    if (std::strcmp(ii_ifn_name(i), name) == 0) return i;
  ADD_FAILURE() << name;
  return 0;
}

// Starts the interpreter and its files before a test and reaches the three areas the routines work
// on. In PDF3, bytes 30 to 37 hold the database (3), application (3) and version (2); PDF5 is
// database (3) and phase (1); PDF6 is the application (3).
class RtCtx : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    ASSERT_NO_FATAL_FAILURE(ii_testing::seed_files());
  }
  void TearDown() override {
    // The rows and the error hook are global to the program, so a routine replaced in one test
    // would still be called in the next unless the bound one is put back.
    for (u16 i = 0; i < ii_ifn_rows(); ++i) ii_ifn_point(i) = ii_ifn_bound(i);
    sys_err_box_cancel_point = nullptr;
  }
  static u8 *tst(process &p, const char *name, u32 *len = nullptr) {
    u8 *f = p.field("TST", name, len);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  static void set(process &p, const char *name, const std::string &t) {
    u32 len = 0;
    if (u8 *f = tst(p, name, &len)) ii_testing::set_text(f, len, t.c_str());
  }
  static char tf(const process &p) { return tf_level(p.call.tf, 10) == kTfTrue ? 'T' : 'F'; }
  static u8 *pdf3(process &p) { return pi_pdf(p.pcb, pdf::PDF3, 40); }
  static u8 *pdf5(process &p) { return pi_pdf(p.pcb, pdf::PDF5, 4); }
  static u8 *pdf6(process &p) { return pi_pdf(p.pcb, pdf::PDF6, 3); }
  rt_testing::sa_files sa;
};

TEST_F(RtCtx, SlctApSetsAKnownPairAndLetsTrapsThroughForTheCallersLevel) {
  // A second routine after RT_SLCT_AP sees the trap flag while the caller
  // runs; the caller's level gives the old flag back.
  ASSERT_TRUE(rt_testing::register_sa_file("APPL"));
  // Static because the routine below must convert to a plain function pointer and so cannot
  // capture locals.
  static u8 seen;
  static u32 result;
  // RT_SLEEP's row is borrowed as a probe: called right after RT_SLCT_AP in the same process, it
  // reads the trap flag and the earlier result while the caller's level is still active.
  ii_ifn_point(row_of("RT_SLEEP")) = [](const ii_args &) -> u32 {
    seen = com->no_dbg_traps;
    result = get_u32le(pcb_call_result(ii_current_caller()));
    return 1;
  };
  // A known pair, an unknown application, and a known application with an unknown version: the
  // pair has to match as a whole.
  struct {
    const char *ap, *ver;
    char tf;
  } cases[] = {{"TST", "00", 'T'}, {"XYZ", "00", 'F'}, {"TST", "01", 'F'}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.ap) + c.ver);
    auto p = ii_testing::load_rt(
        {pass("TST", "A4", 1, '1'), pass("TST", "A5", 1, '1'), call(",RT_SLCT_AP"), call(".RT_SLEEP")});
    ASSERT_NE(pdf3(*p), nullptr);
    // Old values go in first so that a refused pair can be seen to leave them. For TST and 00,
    // DB0OLDV0 becomes DB0TST00: the database part is kept.
    std::memcpy(pdf3(*p) + 30, "DB0OLDV0", 8);
    set(*p, "A4", c.ap);
    set(*p, "A5", c.ver);
    com->no_dbg_traps = 1;
    seen = 9;
    result = 9;
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(result, c.tf == 'T' ? 1u : 0u);
    EXPECT_EQ(text(pdf3(*p) + 30, 8), c.tf == 'T' ? std::string("DB0") + c.ap + c.ver : "DB0OLDV0");
    // A known pair clears the flag to 0 for the rest of the caller's run, an unknown one leaves it
    // at 1; after the run it is 1 in both cases.
    EXPECT_EQ(seen, c.tf == 'T' ? 0 : 1);
    EXPECT_EQ(com->no_dbg_traps, 1);
  }
}

TEST_F(RtCtx, ANullPcbIsASystemErrorAndFalse) {
  // These names begin with a full stop where the working calls have a comma, and the routine then
  // gets no PCB.
  for (const char *name : {".RT_SLCT_AP", ".RT_SLCT_DB"}) {
    auto p = ii_testing::load_rt({pass("TST", "A4", 1, '1'), pass("TST", "A5", 1, '1'), call(name)});
    sys_err_box_cancel_point = [](const char *, u32) { return false; };
    testing::internal::CaptureStderr();
    EXPECT_EQ(p->run(1), kEndNormal);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("NULL pcb pointer"), std::string::npos) << name << err;
    EXPECT_EQ(tf(*p), 'F') << name;
  }
}

TEST_F(RtCtx, SlctDbSetsAKnownDatabase) {
  arb *ddb = rt_testing::open_sa("DATABASE", INIT_DDB_FDB);
  ASSERT_NE(ddb, nullptr);
  ASSERT_TRUE(rt_testing::put(ddb, rt_testing::blank_rec(kDatabaseLen, {{0, "DB1"}}), kDatabaseLen)) << ddb->status;
  for (const char *db : {"DB1", "DB9"}) {
    auto p = ii_testing::load_rt({pass("TST", "A4", 1, '1'), call(",RT_SLCT_DB")});
    std::memcpy(pdf3(*p) + 30, "OLD", 3);
    set(*p, "A4", db);
    EXPECT_EQ(p->run(1), kEndNormal);
    const bool known = std::strcmp(db, "DB1") == 0;
    EXPECT_EQ(tf(*p), known ? 'T' : 'F') << db;
    EXPECT_EQ(text(pdf3(*p) + 30, 3), known ? "DB1" : "OLD") << db;
  }
}

TEST_F(RtCtx, ChangePhaseRewritesTheParentsDbxapRecord) {
  ASSERT_TRUE(sa.add_dbxap("DB1", "TST", 2));
  // Phases 0 and 4 lie just outside the accepted values, and DB9 at phase 3 fails for want of a
  // record. In these refusals both the parent's phase and the record stay at 2.
  struct {
    const char *db;
    u8 phase;
    char tf;
    u8 parent_phase, record_phase;
  } cases[] = {
      {"DB9", 2, 'T', 2, 2},  // already set: DBXAP never read (DB9 has no record)
      {"DB1", 0, 'F', 2, 2}, {"DB1", 4, 'F', 2, 2},
      {"DB9", 3, 'F', 2, 2}, {"DB1", 3, 'T', 3, 3},  // last: the record then holds 3
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.db) + " " + std::to_string(c.phase));
    // Reading the record first brings it into the cache, so the read after the run would still
    // show 2 for the last case if the change reached the file alone.
    ASSERT_NE(pi_get_ddbxap("DB1", "TST"), nullptr);
    EXPECT_EQ(pi_get_ddbxap("DB1", "TST")[6], 2) << "the cache before";
    // An ordinary application's subroutine may change it.
    ii_testing::family f = ii_testing::load_family({pass("TST", "B1U", 1, '1'), call(",RT_CHANGE_PHASE")}, "TST");
    // The routine works on the parent's areas, not the subroutine's: the parent names the
    // database, phase and application, and the subroutine passes just the new phase.
    std::memcpy(pdf5(*f.parent), c.db, 3);
    pdf5(*f.parent)[3] = 2;
    std::memcpy(pdf6(*f.parent), "TST", 3);
    tst(*f.sub, "B1U")[0] = c.phase;
    EXPECT_EQ(f.sub->run(1), kEndNormal);
    EXPECT_EQ(tf(*f.sub), c.tf);
    EXPECT_EQ(pdf5(*f.parent)[3], c.parent_phase);
    const u8 *x = pi_get_ddbxap("DB1", "TST");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x[6], c.record_phase);
  }
  // Without a parent: false.
  auto p = ii_testing::load_rt({pass("TST", "B1U", 1, '1'), call(",RT_CHANGE_PHASE")});
  tst(*p, "B1U")[0] = 1;
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(tf(*p), 'F');
}

TEST_F(RtCtx, GetenvGivesWhatFitsAndTheWholeLength) {
  const std::string value(300, 'v');
  setenv("RTCX_LONG", value.c_str(), 1);
  // Both names do have values here, so a false answer shows that they are withheld and not that
  // they are missing.
  setenv("VELT_UID", "me:secret", 1);
  setenv("VELT_ORACLE_CONNECT", "me/secret", 1);
  struct {
    const char *name;
    char tf;
    std::string field;
    u32 len;
  } cases[] = {
      {"RTCX_LONG", 'T', std::string(30, 'v'), 300},
      {"RTCX_NONE", 'F', "RTCX_NONE", 30},
      {"VELT_UID", 'F', "VELT_UID", 30},
      {"VELT_ORACLE_CONNECT", 'F', "VELT_ORACLE_CONNECT", 30},
  };
  for (const auto &c : cases) {
    auto p = ii_testing::load_rt({pass("TST", "A300", 1, '1'), pass("TST", "B4S", 1, '1'), call(",RT_GETENV")});
    u8 *f = tst(*p, "A300");
    // The dots mark bytes the routine must not touch: B4S offers 30, so the other 270 bytes of
    // A300 have to stay dots.
    std::memset(f, '.', 300);
    std::memcpy(f, c.name, std::strlen(c.name));
    std::memset(f + std::strlen(c.name), ' ', 30 - std::strlen(c.name));
    put_u32le(tst(*p, "B4S"), 30);
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(tf(*p), c.tf) << c.name;
    std::string want = c.field;
    want.resize(30, ' ');
    EXPECT_EQ(text(f, 30), want) << c.name;
    EXPECT_EQ(text(f + 30, 270), std::string(270, '.')) << c.name;
    // On success B4S goes from the room offered to the value's whole length, 30 to 300 here; on
    // failure it keeps 30, as the field keeps the name.
    EXPECT_EQ(get_u32le(tst(*p, "B4S")), c.len) << c.name;
  }
  // Length 50 on a 10-character field writes 10; a field passed by value
  // is not written.
  for (char by_addr : {'1', '0'}) {
    auto p = ii_testing::load_rt({pass("TST", "A10", 1, by_addr), pass("TST", "B4S", 1, '1'), call(",RT_GETENV")});
    set(*p, "A10", "RTCX_LONG");
    put_u32le(tst(*p, "B4S"), 50);
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(tf(*p), by_addr == '1' ? 'T' : 'F');
    EXPECT_EQ(text(tst(*p, "A10"), 10), by_addr == '1' ? std::string(10, 'v') : "RTCX_LONG ");
    // 300 is the length of the value, not the 10 bytes written nor the 50 offered.
    EXPECT_EQ(get_u32le(tst(*p, "B4S")), by_addr == '1' ? 300u : 50u);
  }
  unsetenv("VELT_UID");
  unsetenv("VELT_ORACLE_CONNECT");
}

TEST_F(RtCtx, GetparamMatchesTheWholeArgumentName) {
  // AB stands before ABC and is a prefix of it, so a match on the leading characters alone could
  // answer 1 for ABC; =x has an empty name.
  char prog[] = "velt", ab[] = "AB=1", abc[] = "ABC=2", bare[] = "BARE", eq[] = "=x";
  char *argv[] = {prog, eq, ab, abc, bare, nullptr};
  char **was_argv = com->argv;
  const u16 was_argc = com->argc;
  com->argv = argv;
  com->argc = 5;
  // A bare argument is found but has no value: the field is blanked and B4S keeps 10 instead of
  // going to 0. A matches none of the names, so the field keeps it.
  struct {
    const char *name;
    char tf;
    const char *field;
    u32 len;
  } cases[] = {{"ABC", 'T', "2", 1}, {"AB", 'T', "1", 1}, {"BARE", 'T', "", 10}, {"A", 'F', "A", 10}};
  for (const auto &c : cases) {
    auto p = ii_testing::load_rt({pass("TST", "A10", 1, '1'), pass("TST", "B4S", 1, '1'), call(",RT_GETPARAM")});
    set(*p, "A10", c.name);
    put_u32le(tst(*p, "B4S"), 10);
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(tf(*p), c.tf) << c.name;
    std::string want = c.field;
    want.resize(10, ' ');
    EXPECT_EQ(text(tst(*p, "A10"), 10), want) << c.name;
    EXPECT_EQ(get_u32le(tst(*p, "B4S")), c.len) << c.name;
  }
  // com still points at arrays of this function, so the saved values must go back before it
  // returns.
  com->argv = was_argv;
  com->argc = was_argc;
}

// ---- The activity log ----

constexpr u16 kLogLen = 253;

// Adds a message of the class and text to the list, as the message layer
// keeps them.
void add_msg(arb *list, u16 cls, const std::string &t) {
  static u32 seq = 0;
  u8 *r = fm_testing::buf(kMsgRecLen);
  std::memset(r, 0, kMsgRecLen);
  // Number in bytes 0 to 3, class in 4 and 5, text length in 6 and 7, then the text; the record is
  // written at 8 plus the text's length, not at full size.
  put_u32le(r, ++seq);
  put_u16le(r + 4, cls);
  put_u16le(r + 6, static_cast<u16>(t.size()));
  std::memcpy(r + 8, t.data(), t.size());
  ASSERT_TRUE(fm_testing::write_rec(list, r, static_cast<u16>(8 + t.size())));
}

// A log record taken apart: line number in bytes 0 and 1, class in byte 2, then 250 bytes of
// blank-padded text, 253 in total.
struct log_line {
  u16 line;
  u8 cls;
  std::string text;
  bool operator<(const log_line &o) const { return line < o.line; }
};

std::vector<log_line> records(arb *a, u16 len) {
  std::vector<log_line> out;
  for (const std::string &r : ii_testing::records(a, len))
    out.push_back({get_u16le(reinterpret_cast<const u8 *>(r.data())), static_cast<u8>(r[2]), r.substr(3)});
  // Sorted by line number so that the comparison with the messages does not depend on the order in
  // which the file gives the records.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(RtCtx, ActLogMovesTheParentsMessagesIntoTheLog) {
  // flag is the expected B1U: 0xFF when nothing was pending, otherwise the 0x55 put in beforehand.
  // counts are for classes 0 to 3; a count stops at 255 though 300 lines are logged, and class 7
  // is logged but not counted.
  struct {
    const char *what;
    bool list;
    std::vector<std::pair<u16, std::string>> msgs;
    u8 flag;
    std::vector<u8> counts;
  } cases[] = {
      {"no list", false, {}, 0xFF, {0, 0, 0, 0}},
      {"an empty list", true, {}, 0xFF, {0, 0, 0, 0}},
      {"classes 1 2 2", true, {{1, "one"}, {2, "two"}, {2, "three"}}, 0x55, {0, 1, 2, 0}},
      {"a long text", true, {{3, std::string(251, 'x')}}, 0x55, {0, 0, 0, 1}},
      {"300 errors", true, std::vector<std::pair<u16, std::string>>(300, {2, "e"}), 0x55, {0, 0, 255, 0}},
      {"a class above 3", true, {{7, "odd"}}, 0x55, {0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ii_testing::family f = ii_testing::load_family(
        {pass("TST", "SCFILE", 2), pass("TST", "B1U", 1, '1'), pass("TST", "A4", 1, '1'), pass("TST", "A5", 1, '1'),
         pass("TST", "A6", 1, '1'), pass("TST", "A10", 1, '1'), call(",RT_ACT_LOG")});
    arb *log = la_create_fi(kLogLen - 8, com->base_scope);
    ASSERT_NE(log, nullptr);
    log->rec = fm_testing::buf(kLogLen);
    ii_testing::pass_file(*f.sub, log);
    arb *list = nullptr;
    if (c.list) {
      list = la_create_fi(kMsgTextMax, com->base_scope);
      for (const auto &m : c.msgs) ASSERT_NO_FATAL_FAILURE(add_msg(list, m.first, m.second));
    }
    f.parent->pcb->msg_lists[0] = list;
    tst(*f.sub, "B1U")[0] = 0x55;
    // 9 is none of the expected counts, so a zero shows that the routine wrote it.
    for (const char *n : {"A4", "A5", "A6", "A10"}) tst(*f.sub, n)[0] = 9;
    EXPECT_EQ(f.sub->run(1), kEndNormal);
    EXPECT_EQ(tf(*f.sub), 'T');
    EXPECT_EQ(tst(*f.sub, "B1U")[0], c.flag);
    std::vector<u8> counts;
    for (const char *n : {"A4", "A5", "A6", "A10"}) counts.push_back(tst(*f.sub, n)[0]);
    EXPECT_EQ(counts, c.counts);
    const std::vector<log_line> lines = records(log, kLogLen);
    ASSERT_EQ(lines.size(), c.msgs.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].line, i + 1);
      EXPECT_EQ(lines[i].cls, c.msgs[i].first);
      std::string want = c.msgs[i].second.substr(0, 250);
      want.resize(250, ' ');
      EXPECT_EQ(lines[i].text, want);
    }
    if (list != nullptr) {
      EXPECT_TRUE(records(list, kMsgRecLen).empty());
    }
    // The list was made here and not by the parent, so it is taken off the PCB before the family
    // goes.
    f.parent->pcb->msg_lists[0] = nullptr;
  }
  // A log file not open: false, nothing written or moved.
  ii_testing::family f =
      ii_testing::load_family({pass("TST", "SCFILE", 2), pass("TST", "B1U", 1, '1'), call(",RT_ACT_LOG")});
  // SCFILE is passed but no file is attached to it. The message has to stay in the list and B1U at
  // 0x55, so nothing is lost when there is no log.
  arb *list = la_create_fi(kMsgTextMax, com->base_scope);
  ASSERT_NO_FATAL_FAILURE(add_msg(list, 1, "kept"));
  f.parent->pcb->msg_lists[0] = list;
  tst(*f.sub, "B1U")[0] = 0x55;
  EXPECT_EQ(f.sub->run(1), kEndNormal);
  EXPECT_EQ(tf(*f.sub), 'F');
  EXPECT_EQ(tst(*f.sub, "B1U")[0], 0x55);
  EXPECT_EQ(records(list, kMsgRecLen).size(), 1u);
  f.parent->pcb->msg_lists[0] = nullptr;
}

TEST(RtScdump, TheRuntimeServicesRowsAreBound) {
  const dd_testing::run_result r = dd_testing::run_command(std::string(VELT_SCDUMP) + " --ifns 2>&1");
  EXPECT_EQ(r.status, 0);
  for (const char *row : {"RT_SLCT_AP", "RT_SLCT_DB", "RT_ACT_LOG", "RT_GETENV", "RT_GETPARAM", "RT_CHANGE_PHASE",
                          "RT_CREATE", "RT_SCRATCH", "RT_GET_PATH", "RT_GET_ITM_SIZE", "RT_GET_STATS", "RT_PRINT_SETUP",
                          "RT_POPULATE_PRINT", "RT_SCAN_PRINT", "RT_PRT_BROWSE"}) {
    // Builds the expected line: the name padded to 23 columns, the word bound, then who may call.
    // RT_CREATE and RT_SCRATCH are the two held to system applications; the line break in the
    // search makes sure nothing follows.
    std::string line = row;
    line.resize(23, ' ');
    line += "bound ";
    line += std::strcmp(row, "RT_CREATE") == 0 || std::strcmp(row, "RT_SCRATCH") == 0 ? "system applications only"
                                                                                      : "any application";
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
  }
}

}  // namespace ii_rtctx_test
}  // namespace

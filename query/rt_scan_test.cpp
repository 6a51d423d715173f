// The engine-driven scan: set-up, pages and clean-up called by dialogs two
// generations below the scanned process, the runtime's dialogs answered
// by the tests through ENTRY record 1.
#include "query/rt_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "fms/testing/fm_fail_read.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_rt.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "query/rt_scan_int.h"
#include "query/sp.h"
#include "query/testing/sp_testing.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_pcb.h"
#include "types/cnv.h"
#include "types/delem.h"

namespace {
namespace rt_test {

using namespace velt;
using ii_testing::call;
using ii_testing::pass;
namespace R = rt_scan_rec;

std::string logged;
// A choice the field has not made.
constexpr u8 kRtAskPath = 255;

// The ENTRY file the set-up is passed: one record of blanks.
arb *entry_file() {
  arb *a = fm_testing::entry_file();
  EXPECT_NE(a, nullptr);
  return a;
}
// ENTRY record 1 as it is now.
std::string entry_now() {
  arb *a = entry_file();
  a->rrn = 1;
  a->key_num = 0;
  a->options = 0;
  EXPECT_EQ(fm_read(a), 1);
  return std::string(reinterpret_cast<char *>(a->rec.get()), kEntryLen);
}
void entry_put(const std::string &r) {
  arb *a = entry_file();
  a->rrn = 1;
  a->options = kAoHold;
  ASSERT_EQ(fm_read(a), 1);
  std::memcpy(a->rec.get(), r.data(), kEntryLen);
  a->rec_len = kEntryLen;
  a->options = 0;
  ASSERT_EQ(fm_rewrite(a), 1);
}

// The dialogs: each answers with an end status after changing ENTRY
// record 1; what each was shown is kept.
struct answer {
  u32 status = kEndNormal;
  std::function<void(std::string &entry)> edit;
};
std::map<std::string, answer> answers;
std::vector<std::string> ran;  // the names, "+" when backup was allowed
std::map<std::string, std::string> shown;
u32 fake_dialog(PCB *, const char *name, bool backup) {
  ran.push_back(std::string(name) + (backup ? "+" : ""));
  std::string e = entry_now();
  shown[name] = e;
  const answer &a = answers[name];
  if (a.edit) {
    a.edit(e);
    entry_put(e);
  }
  return a.status;
}

class RtScan : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sp_testing::start());
    logged.clear();
    la_sys_err_point = [](const char *text, u32) { logged += std::string(text) + "\n"; };
    se_scan.active = 0;
    answers.clear();
    ran.clear();
    shown.clear();
    rt_scan_dialog_point = fake_dialog;
    entry_put(std::string(kEntryLen, ' '));
  }
  void TearDown() override {
    la_sys_err_point = nullptr;
    rt_scan_dialog_point = rt_scan_dialog;
    se_scan.active = 0;
  }
};

std::vector<sc_testing::stmt> calling(const char *routine) {
  return {pass("TST", "SP BLK", 1, '1'), pass("TST", "SCFILE", 2), call(routine)};
}

// A call of one of the routines by a dialog of the chain's SCAN process,
// over the scan record of the chain's dialog.
struct step {
  std::unique_ptr<ii_testing::process> p;
  u32 run(const sp_testing::chain &c) {
    u8 *b = p->field("TST", "SP BLK");
    std::memcpy(b, c.blk(), R::kLen);
    EXPECT_EQ(p->run(1), kEndNormal);
    std::memcpy(c.blk(), b, R::kLen);
    return get_u32le(pcb_call_result(p->pcb));
  }
};

struct line {
  u16 no;
  char flag;
  std::string text;
};

// A scan of the scanned process of a scan chain: set-up, pages, end.
struct rt_run {
  sp_testing::chain c = sp_testing::make_scan_chain("RTS", calling(",RT_SCAN_SETUP"));
  step page{sp_testing::other_dialog(c, "RTP", calling(",RT_POPULATE_SCAN"))};
  step end{sp_testing::other_dialog(c, "RTE", calling(",RT_SCAN_CLEANUP"))};
  arb *disp = sp_memory_file("DS", rt_line::kLen, 2, com->base_scope);
  PCB *scanned = c.scanned->pcb;

  rt_run() {
    ii_testing::pass_file(*c.dialog, entry_file());
    ii_testing::pass_file(*page.p, disp);
    ii_testing::pass_file(*end.p, disp);
    std::memset(rec(), 0, R::kLen);
  }
  u8 *rec() const { return c.blk(); }
  u8 status() const { return rec()[R::kStatus]; }
  u32 setup() const { return c.call(); }
  u32 populate(u8 lines) {
    rec()[R::kPage] = lines;
    return page.run(c);
  }
  u32 cleanup(u16 chosen) {
    put_u16le(rec() + R::kChosen, chosen);
    return end.run(c);
  }
  std::vector<line> lines() const {
    std::vector<line> out;
    for (const std::string &r : ii_testing::records(disp, rt_line::kLen))
      out.push_back({get_u16le(r.data()), r[rt_line::kFlag], r.substr(rt_line::kText)});
    return out;
  }
  std::vector<u16> line_nos() const {
    std::vector<u16> out;
    for (const line &l : lines()) out.push_back(l.no);
    return out;
  }
  std::string text(u32 at, u32 n) const { return ii_testing::text(rec() + at, n); }
  // The scanned process without SCAN statements.
  void no_stmts() const {
    if (auto *s = static_cast<arb *>(scanned->cur_scan.get())) FM_CLOSE(s, kAoCloseDel);
    scanned->cur_scan = nullptr;
  }
  // The cursor on the first of three items, look-up 1 over SPLOOK from
  // the first item, the second item another look-up's; the fields.
  std::vector<u8 *> lookup_items() const {
    std::vector<u8 *> f = sp_testing::set_items(scanned, {{1, 3}, {9, 2}, {1, 3, true}}, 1);
    for (u16 n : {1, 2, 3}) sp_testing::item_state(scanned, n)->input = 1;
    EXPECT_NO_FATAL_FAILURE(sp_testing::lookup_on(scanned, 1, "SPLOOK", "FST", 1));
    // No record looked up yet.
    arb *look = sp_testing::file_of(c, "SPLOOK");
    EXPECT_NE(look, nullptr);
    std::memset(look->rec.get(), ' ', sp_testing::kLookLen);
    return f;
  }
};

// A line of 80 blanks with the texts at their columns.
std::string at_cols(const std::vector<std::pair<u32, std::string>> &texts, char fill = ' ') {
  std::string l(kRtCols, fill);
  for (const auto &[col, t] : texts) l.replace(col, t.size(), t);
  return l;
}

void put_slot(std::string &entry, u32 i, const char *value) {
  entry.replace(entry_rec::kKeyVals + i * entry_rec::kKeyValLen, entry_rec::kKeyValLen,
                sp_testing::pad(value, entry_rec::kKeyValLen));
}

// A look-up scan of a field with that one scan file: no file or path
// dialog; the key element and its current values go to SCAN KEY VALUE,
// whose answer starts the scan; the 80-column layout of the look-up's key
// group and its text; pages of the page size, the end of the file, and a
// restart that empties the tag and display files while the numbers go
// on; the pick spreads the key over the look-up's items, and the scan is
// gone.
TEST_F(RtScan, LookupScanFromSetUpToPick) {
  const struct {
    const char *what;
    const char *k1, *k2;  // SCAN KEY VALUE's answer
    std::vector<std::vector<u16>> pages;
    std::vector<std::string> texts;
    u8 path = kRtAskPath;     // remembered for the field
    bool never_read = false;  // the look-up's record all zero bytes
  } cases[] = {
      {"from the current values", nullptr, nullptr, {{1}, {2}, {}}, {"AB1 CD1 FIRST", "AB2 CD2 SECOND"}},
      {"from a record never read",
       nullptr,
       nullptr,
       {{1}, {2}, {}},
       {"AB1 CD1 FIRST", "AB2 CD2 SECOND"},
       kRtAskPath,
       true},
      {"from the values entered", "AB2", "CD2", {{1}, {}}, {"AB2 CD2 SECOND"}},
      {"a path remembered past the file's keys",
       nullptr,
       nullptr,
       {{1}, {2}, {}},
       {"AB1 CD1 FIRST", "AB2 CD2 SECOND"},
       9},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ran.clear();
    answers.clear();
    rt_run s;
    s.no_stmts();
    const std::vector<u8 *> fields = s.lookup_items();
    if (k.never_read) std::memset(sp_testing::file_of(s.c, "SPLOOK")->rec.get(), 0, sp_testing::kLookLen);
    const u8 choices[3] = {kRtAskPath, kRtAskPath, 0};
    sp_info(s.scanned, 1, true, choices)[scan_info_rec::kChoice + 1] = k.path;
    if (k.k1 != nullptr) {
      answers["SCAN KEY VALUE"].edit = [&k](std::string &e) {
        put_slot(e, 0, k.k1);
        put_slot(e, 1, k.k2);
      };
    }
    EXPECT_EQ(s.setup(), 1u);
    ASSERT_EQ(s.status(), kRtReady);
    EXPECT_EQ(ran, std::vector<std::string>{"SCAN KEY VALUE+"});
    const std::string asked = shown["SCAN KEY VALUE"];
    EXPECT_EQ(asked.substr(entry_rec::kKeyElemAp, 3), "FST");
    EXPECT_EQ(asked.substr(entry_rec::kKeyElemName, 22), sp_testing::pad("SL KEY", 22));
    EXPECT_EQ(asked.substr(entry_rec::kVersion, 2), "00");
    // The current key values, blank, never the zero bytes of a record not read.
    EXPECT_EQ(asked.substr(entry_rec::kKeyVals, entry_rec::kKeyValLen * kStartSlots),
              std::string(entry_rec::kKeyValLen * kStartSlots, ' '));
    EXPECT_EQ(s.rec()[R::kType], kScanLookup);
    EXPECT_EQ(s.text(R::kAp, 3), "FST");
    EXPECT_EQ(s.text(R::kFiNam, 8), "SPLOOK  ");
    EXPECT_EQ(s.text(R::kLabel, 30), sp_testing::pad("Look-up codes", 30));
    EXPECT_EQ(s.text(R::kHead1, kRtCols), at_cols({{0, "K1"}, {4, "K2"}, {8, "Text"}}));
    // One gap after the group and one after the text.
    EXPECT_EQ(s.text(R::kHead3, kRtCols), at_cols({{7, " "}, {18, " "}}, '='));
    EXPECT_NE(get_u32le(s.rec() + R::kRtb), 0u);

    for (const std::vector<u16> &want : k.pages) {
      ASSERT_EQ(s.populate(1), 1u);
      std::vector<u16> nos = s.line_nos();
      EXPECT_EQ(std::vector<u16>(nos.end() - static_cast<long>(want.size()), nos.end()), want);
      EXPECT_EQ(s.status(), want.empty() ? kRtEnd : kRtReady);
    }
    std::vector<line> ls = s.lines();
    ASSERT_EQ(ls.size(), k.texts.size());
    for (size_t i = 0; i < ls.size(); ++i) {
      EXPECT_EQ(ls[i].text, at_cols({{0, k.texts[i]}}));
      EXPECT_EQ(ls[i].flag, '0');
    }
    // From the first record again: the old lines go, the numbers go on.
    s.rec()[R::kStatus] = kRtRestart;
    ASSERT_EQ(s.populate(1), 1u);
    const u16 next = static_cast<u16>(k.texts.size() + 1);
    EXPECT_EQ(s.line_nos(), std::vector<u16>{next});
    EXPECT_EQ(s.lines()[0].text, at_cols({{0, k.texts[0]}}));
    EXPECT_EQ(s.status(), kRtReady);

    EXPECT_EQ(s.cleanup(next), 1u);
    const std::string key = k.texts[0].substr(0, 3) + k.texts[0].substr(4, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(fields[0]), 3), key.substr(0, 3));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(fields[1]), 2), "zz");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(fields[2]), 3), key.substr(3));
    EXPECT_EQ(sp_testing::item_state(s.scanned, 3)->chg_sig, 1);
    EXPECT_EQ(sp_testing::item_state(s.scanned, 2)->chg_sig, 0);
    EXPECT_EQ(get_u32le(s.rec() + R::kRtb), 0u);
    EXPECT_EQ(logged, "");
  }
}

// A primary-file scan with the cursor on no field: no dialog at all, the
// scan starts at the process's current record; the layout stops before
// the first field that would pass column 80 and leaves out a field the
// scanned process's profile does not grant; a record of a class that
// profile lacks is not listed, though the SCAN process's profile grants
// it, and the page is filled from the records after it. The pick becomes
// the current record: in key entry the image ends as after the key that
// reads it, in add the last key stays.
TEST_F(RtScan, PrimaryScanFromTheCurrentRecord) {
  using namespace sp_testing::keyed;
  const struct {
    const char *what;
    u8 phase;
    bool secured;
    std::vector<u16> pages;  // the line counts of two pages of 2
    std::vector<std::string> codes;
  } cases[] = {
      {"key entry, a profile without class 5 and 7", 6, true, {2, 2}, {"A002", "A004"}},
      {"add, no profile", 1, false, {2, 3}, {"A002", "A003", "A004"}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ran.clear();
    rt_run s;
    ASSERT_NO_FATAL_FAILURE(sp_testing::primary_keyed(s.c, 0));
    ASSERT_NO_FATAL_FAILURE(sp_testing::set_phase(s.scanned, k.phase));
    sp_testing::set_current_item(s.scanned, 0);
    if (k.secured) {
      ASSERT_NO_FATAL_FAILURE(sp_testing::secure(s.scanned, {3}));
      ASSERT_NO_FATAL_FAILURE(sp_testing::secure(s.c.scan->pcb, {3, 5, 7}));
      ASSERT_NO_FATAL_FAILURE(sp_testing::secure(s.c.dialog->pcb, {3, 5, 7}));
    }
    arb *pcf = s.scanned->pcf_arb.get();
    std::memcpy(pcf->rec.get(), sp_testing::keyed_text(sp_testing::kKeyedRecs[1]).data(), sp_testing::kKeyedLen);
    u8 *pdf4 = pcb_pdf(s.scanned, pdf::PDF4, pdf::kPdfOption + 2);
    ASSERT_NE(pdf4, nullptr);
    put_u16le(pdf4 + pdf::kPdfOption, 7);

    EXPECT_EQ(s.setup(), 1u);
    ASSERT_EQ(s.status(), kRtReady);
    EXPECT_EQ(ran, std::vector<std::string>{});
    EXPECT_EQ(s.rec()[R::kType], kScanPrimary);
    EXPECT_EQ(s.text(R::kLabel, 30), sp_testing::pad("Scanned customers", 30));
    // Code, class, the group of town and zip, the secret when granted;
    // the description would pass column 80.
    std::vector<std::pair<u32, std::string>> h1 = {{0, "Code"}, {5, "Security class"}, {20, "Town"}, {27, "Zip"}};
    std::vector<std::pair<u32, std::string>> gaps = {{4, " "}, {19, " "}, {31, " "}};
    if (!k.secured) {
      h1.push_back({32, "Secret"});
      gaps.push_back({38, " "});
    }
    EXPECT_EQ(s.text(R::kHead1, kRtCols), at_cols(h1));
    // The hard space ending a heading shows as a blank.
    EXPECT_EQ(s.text(R::kHead2, kRtCols), at_cols({{27, "Zip"}}));
    EXPECT_EQ(s.text(R::kHead3, kRtCols), at_cols(gaps, '='));

    for (u16 want : k.pages) {
      ASSERT_EQ(s.populate(2), 1u);
      EXPECT_EQ(s.lines().size(), want);
    }
    EXPECT_EQ(s.status(), kRtEnd);
    std::vector<std::string> codes;
    for (const line &l : s.lines()) codes.push_back(l.text.substr(0, 4));
    EXPECT_EQ(codes, k.codes);
    const std::string l1 = s.lines()[0].text;
    EXPECT_EQ(l1.substr(5, 4), "0003");
    EXPECT_EQ(l1.substr(20, 5), "TA002");

    EXPECT_EQ(s.cleanup(2), 1u);
    const std::string cur(reinterpret_cast<char *>(pcf->rec.get()), sp_testing::kKeyedLen);
    EXPECT_EQ(cur.substr(kCode, 4), k.codes[1]);
    EXPECT_EQ(get_u16le(pdf4 + pdf::kPdfOption), k.phase == 6 ? 22 : 7);
    EXPECT_EQ(get_u32le(s.rec() + R::kRtb), 0u);
  }
}

// A look-up scan set up without key values.
void lookup_ready(rt_run *s) {
  s->no_stmts();
  s->lookup_items();
  s->rec()[R::kNoKeys] = '1';
  ASSERT_EQ(s->setup(), 1u);
  ASSERT_EQ(s->status(), kRtReady);
  ASSERT_EQ(ran, std::vector<std::string>{});
}

// The word at 240 is the routines' checked token: a forged one, or one of
// a scan that ended, names nothing. A page asked with it is no scan and
// reads nothing, an end with it does nothing; each leaves a line in the
// system log, and the live scan goes on untouched.
TEST_F(RtScan, ForgedOrStaleTokenNamesNoScan) {
  rt_run s;
  ASSERT_NO_FATAL_FAILURE(lookup_ready(&s));
  const u32 live = get_u32le(s.rec() + R::kRtb);
  std::vector<u8 *> fields;
  for (const u32 forged : {live ^ 0x10000u, live + 1, 0x20202020u}) {
    SCOPED_TRACE(forged);
    logged.clear();
    put_u32le(s.rec() + R::kRtb, forged);
    s.rec()[R::kStatus] = kRtReady;
    EXPECT_EQ(s.populate(5), 1u);
    EXPECT_EQ(s.status(), kRtNoScan);
    EXPECT_EQ(s.lines().size(), 0u);
    EXPECT_NE(logged.find("RT_POPULATE_SCAN"), std::string::npos) << logged;
    logged.clear();
    EXPECT_EQ(s.cleanup(1), 1u);
    EXPECT_NE(logged.find("RT_SCAN_CLEANUP"), std::string::npos) << logged;
    EXPECT_EQ(get_u32le(s.rec() + R::kRtb), forged);
  }
  put_u32le(s.rec() + R::kRtb, live);
  s.rec()[R::kStatus] = kRtReady;
  EXPECT_EQ(s.populate(5), 1u);
  EXPECT_EQ(s.line_nos(), (std::vector<u16>{1, 2}));
  EXPECT_EQ(s.cleanup(1), 1u);
  EXPECT_EQ(get_u32le(s.rec() + R::kRtb), 0u);
  // Stale now.
  logged.clear();
  put_u32le(s.rec() + R::kRtb, live);
  s.rec()[R::kStatus] = kRtReady;
  EXPECT_EQ(s.populate(5), 1u);
  EXPECT_EQ(s.status(), kRtNoScan);
  EXPECT_EQ(s.line_nos(), (std::vector<u16>{1, 2}));
  EXPECT_NE(logged.find("RT_POPULATE_SCAN"), std::string::npos) << logged;
  // No block at all: nothing, and nothing to log.
  logged.clear();
  put_u32le(s.rec() + R::kRtb, 0);
  EXPECT_EQ(s.cleanup(1), 1u);
  EXPECT_EQ(logged, "");
}

// A read of the scan file that fails otherwise than at the end of the
// file ends the page as the end does, with its message in the system log;
// the end of the file leaves none.
TEST_F(RtScan, AFailedReadEndsThePageWithItsMessage) {
  const struct {
    u32 at, status;
    std::vector<u16> lines;
    bool message;
  } cases[] = {{2, kFsSvcResource, {1}, true}, {1, kFsRecLen, {}, true}, {0, 0, {1, 2}, false}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.status);
    rt_run s;
    ASSERT_NO_FATAL_FAILURE(lookup_ready(&s));
    rt_scan *scan = rt_scan_of(s.scanned, s.rec(), "TEST");
    ASSERT_NE(scan, nullptr);
    fm_testing::failing_rdnxt::at = k.at;
    fm_testing::failing_rdnxt::fail = k.status;
    ASSERT_TRUE(fm_testing::failing_rdnxt::lay_over(scan->b.att.get()));
    logged.clear();
    // The user goes on at the system error's window, which shows the text.
    sys_err_box_cancel_point = [](const char *, u32) {
      logged += std::string(ut_dbg) + "\n";
      return false;
    };
    EXPECT_EQ(s.populate(5), 1u);
    sys_err_box_cancel_point = nullptr;
    EXPECT_EQ(s.status(), kRtEnd);
    EXPECT_EQ(s.line_nos(), k.lines);
    EXPECT_EQ(logged.find("Bad scan read ") != std::string::npos, k.message) << logged;
    EXPECT_EQ(s.cleanup(0), 1u);
  }
}

// A scan the DRL code never ends goes with the scanned process, after
// the process's own files (the scan's block attached to its look-up file
// went with that file): its token names nothing after, and an end with it
// does nothing.
TEST_F(RtScan, UnendedScanGoesWithTheProcess) {
  rt_run s;
  ASSERT_NO_FATAL_FAILURE(lookup_ready(&s));
  const u32 t = get_u32le(s.rec() + R::kRtb);
  EXPECT_EQ(sp_handle_kind(s.scanned, t), sp_kind::rt);
  ASSERT_EQ(FM_CLOSE(sp_testing::file_of(s.c, "SPLOOK"), 0), 1);
  sp_handle_drop_all(s.scanned);
  EXPECT_EQ(sp_handle_kind(s.scanned, t), sp_kind::none);
  EXPECT_EQ(s.cleanup(1), 1u);
  EXPECT_NE(logged.find("RT_SCAN_CLEANUP"), std::string::npos) << logged;
}

// A look-up over a file of several keys scanned by another path than the
// look-up's own key: the lines come in the path's order, and the pick
// still spreads the look-up's key over its items. The file is not the
// process's primary file: no "Query" path though the invocation names a
// query.
TEST_F(RtScan, LookupPickTakesTheLookupsKey) {
  rt_run s;
  s.no_stmts();
  const std::vector<u8 *> fields = sp_testing::set_items(s.scanned, {{1, 4, true}}, 1);
  sp_testing::item_state(s.scanned, 1)->input = 1;
  ASSERT_NO_FATAL_FAILURE(sp_testing::lookup_on(s.scanned, 1, "SPKEYED", "FST", 1));
  ut_cpy_fill(s.scanned->inv.query_name, "SOME QUERY", 30);
  answers["SELECT ACCESS PATH"].edit = [](std::string &e) { e[entry_rec::kLine] = 2; };
  s.rec()[R::kNoKeys] = '1';
  EXPECT_EQ(s.setup(), 1u);
  ASSERT_EQ(s.status(), kRtReady);
  EXPECT_EQ(ran, std::vector<std::string>{"SELECT ACCESS PATH"});
  EXPECT_EQ(shown["SELECT ACCESS PATH"].substr(entry_rec::kKeyNames + 2 * entry_rec::kKeyNameLen, 30),
            std::string(30, ' '));
  EXPECT_EQ(s.rec()[R::kType], kScanLookup);
  ASSERT_EQ(s.populate(9), 1u);
  ASSERT_EQ(s.lines().size(), 4u);
  EXPECT_EQ(s.lines()[1].text.substr(0, 5), "BRAVO");
  EXPECT_EQ(s.cleanup(2), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(fields[0]), 4), "A002");
  EXPECT_EQ(get_u32le(s.rec() + R::kRtb), 0u);
  EXPECT_EQ(logged, "");
}

// A set-up with no token left for its run-time block is no scan (255,
// no token) and leaves nothing of the block and its files: the second
// such set-up leaves the memory as the first left it.
TEST_F(RtScan, NoTokenLeftIsNoScan) {
  rt_run s;
  s.no_stmts();
  s.lookup_items();
  s.rec()[R::kNoKeys] = '1';
  std::vector<u32> taken;
  for (u32 t; (t = sp_handle_new(s.scanned, nullptr, sp_kind::cfi, nullptr)) != 0;) taken.push_back(t);
  u32 blocks[2] = {}, bytes = 0;
  for (u32 &b : blocks) {
    EXPECT_EQ(s.setup(), 1u);
    EXPECT_EQ(s.status(), kRtNoScan);
    EXPECT_EQ(get_u32le(s.rec() + R::kRtb), 0u);
    mm_alloc_info(&bytes, &b, nullptr);
  }
  EXPECT_EQ(blocks[1], blocks[0]);
  for (u32 t : taken) sp_handle_drop(t);
}

// SCAN KEY VALUE cancelled (4) ends the set-up with 254, no run-time
// block and the scanned process's scan-statement list gone; a corrupt end
// (37) unwinds the call, the block freed.
TEST_F(RtScan, KeyValuesCancelled) {
  for (const u32 end : {kEndAbort, kEndFatal}) {
    SCOPED_TRACE(end);
    rt_run s;
    s.lookup_items();
    answers["SCAN SELECT FILE"].edit = [](std::string &e) { e[entry_rec::kChosenFile] = 1; };
    answers["SCAN KEY VALUE"].status = end;
    if (end == kEndAbort) {
      EXPECT_EQ(s.setup(), 1u);
      EXPECT_EQ(s.status(), kRtKeysOff);
      EXPECT_EQ(s.scanned->cur_scan.get(), nullptr);
    } else {
      // The unwind leaves nothing of the block: a second one leaves the
      // memory as the first left it.
      u32 blocks[2] = {}, bytes = 0;
      for (u32 &b : blocks) {
        EXPECT_EQ(s.c.dialog->run(1), kEndFatal);
        mm_alloc_info(&bytes, &b, nullptr);
      }
      EXPECT_EQ(blocks[1], blocks[0]);
    }
    EXPECT_EQ(get_u32le(s.rec() + R::kRtb), 0u);
  }
}

// Several scan files: SCAN SELECT FILE gets them (labels, places in the
// scan-statement list, types) and its answer, when it names a file
// offered, is remembered for the field with the path asked again; the
// next scan of the field uses it without asking, unless the type byte
// asks again (' ' the file and the path, '!' the path). SELECT ACCESS
// PATH gets the first key and the scannable one, and "Query" when the
// scanned invocation names a query and the file is the process's primary
// file; "Query" reads it through the process's own stream, the scan
// staying the statement file's. An answer of 0, or past the choices offered,
// or an aborted dialog, is no scan; an answer past them is logged.
TEST_F(RtScan, FileAndPathChoices) {
  const struct {
    const char *what;
    u32 file_end;
    u8 file, path;
    bool query;
    u8 status, type;
    bool logs;
  } cases[] = {
      {"first file, its second key", kEndNormal, 1, 2, false, kRtReady, kScanStmt, false},
      {"second file, one key", kEndNormal, 2, 0, false, kRtReady, kScanStmt, false},
      {"no file chosen", kEndNormal, 0, 0, false, kRtNoScan, 0, false},
      {"a file past the choices", kEndNormal, 3, 0, false, kRtNoScan, 0, true},
      {"file dialog aborted", kEndAbort, 1, 0, false, kRtNoScan, 0, false},
      {"a path past the choices", kEndNormal, 1, 3, false, kRtNoScan, 0, true},
      {"the query path", kEndNormal, 1, 3, true, kRtReady, kScanStmt, false},
      {"a path past the query", kEndNormal, 1, 4, true, kRtNoScan, 0, true},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ran.clear();
    logged.clear();
    rt_run s;
    ASSERT_NO_FATAL_FAILURE(sp_testing::primary_keyed(s.c, 1));
    sp_testing::set_current_item(s.scanned, 3);
    if (k.query) ut_cpy_fill(s.scanned->inv.query_name, "SOME QUERY", 30);
    answers["SCAN SELECT FILE"] = {k.file_end, [&k](std::string &e) { e[entry_rec::kChosenFile] = char(k.file); }};
    answers["SELECT ACCESS PATH"].edit = [&k](std::string &e) { e[entry_rec::kLine] = char(k.path); };
    s.rec()[R::kNoKeys] = '1';
    EXPECT_EQ(s.setup(), 1u);
    EXPECT_EQ(s.status(), k.status);
    EXPECT_EQ(logged.empty(), !k.logs) << logged;
    const std::string files = shown["SCAN SELECT FILE"];
    EXPECT_EQ(files.substr(entry_rec::kKeyNames, 60),
              sp_testing::pad("Scanned customers", 30) + sp_testing::pad("Look-up codes", 30));
    EXPECT_EQ(files.substr(entry_rec::kKeyNums, 2), std::string("\0\1", 2));
    EXPECT_EQ(files.substr(entry_rec::kScanTypes, 3), std::string("\4\4\0", 3));
    std::vector<std::string> dialogs = {"SCAN SELECT FILE+"};
    if (k.file == 1 && k.file_end == kEndNormal) dialogs.push_back("SELECT ACCESS PATH");
    EXPECT_EQ(ran, dialogs);
    if (k.file == 1 && k.file_end == kEndNormal) {
      const std::string paths = shown["SELECT ACCESS PATH"];
      EXPECT_EQ(paths.substr(entry_rec::kKeyNames, 90), sp_testing::pad("By code", 30) +
                                                            sp_testing::pad("By name", 30) +
                                                            sp_testing::pad(k.query ? "Query" : "", 30));
      EXPECT_EQ(paths.substr(entry_rec::kKeyNums, 2), std::string("\0\1", 2));
    }
    if (k.status != kRtReady) {
      EXPECT_EQ(get_u32le(s.rec() + R::kRtb), 0u);
      continue;
    }
    EXPECT_EQ(s.rec()[R::kType], k.type);
    ASSERT_EQ(s.populate(9), 1u);
    EXPECT_EQ(s.lines().size(), k.file == 2 ? 2u : 4u);
    if (k.path == 2) {
      EXPECT_EQ(s.lines()[0].text.substr(0, 5), "ALPHA");
    }
    // The scan-statement list kept for the scans that follow.
    s.rec()[R::kStatus] = kRtKeepList1;
    EXPECT_EQ(s.cleanup(0), 1u);
    EXPECT_NE(s.scanned->cur_scan.get(), nullptr);

    // Again: the field's choices are remembered; ' ' and '!' ask again.
    for (const char again : {'\0', '!', ' '}) {
      SCOPED_TRACE(again);
      ran.clear();
      std::memset(s.rec(), 0, R::kLen);
      s.rec()[R::kNoKeys] = '1';
      s.rec()[R::kType] = static_cast<u8>(again);
      EXPECT_EQ(s.setup(), 1u);
      EXPECT_EQ(s.status(), kRtReady);
      std::vector<std::string> asked;
      if (again == ' ') asked.push_back("SCAN SELECT FILE+");
      if (again != '\0' && k.file == 1) asked.push_back("SELECT ACCESS PATH");
      EXPECT_EQ(ran, asked);
      EXPECT_EQ(s.rec()[R::kType], k.type);
      s.rec()[R::kStatus] = kRtKeepList2;
      EXPECT_EQ(s.cleanup(0), 1u);
    }
  }
}

// A remembered choice is used only while the field still offers it: a
// file index of 0 (a state record made elsewhere) or past the files
// offered now, or an access path the file does not offer (a key not
// scannable), is asked again.
TEST_F(RtScan, RememberedChoicesNoLongerOfferedAreAsked) {
  const struct {
    const char *what;
    u8 file, path;  // remembered
    std::vector<std::string> asked;
  } cases[] = {
      {"a file past the choices", 5, kRtAskPath, {"SCAN SELECT FILE+", "SELECT ACCESS PATH"}},
      {"no file", 0, kRtAskPath, {"SCAN SELECT FILE+", "SELECT ACCESS PATH"}},
      {"a key not scannable", 1, 2, {"SELECT ACCESS PATH"}},
      {"a path offered", 1, 1, {}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ran.clear();
    logged.clear();
    rt_run s;
    ASSERT_NO_FATAL_FAILURE(sp_testing::primary_keyed(s.c, 1));
    sp_testing::set_current_item(s.scanned, 3);
    const u8 choices[3] = {kRtAskPath, kRtAskPath, 0};
    u8 *track = sp_info(s.scanned, 3, true, choices);
    track[scan_info_rec::kChoice] = k.file;
    track[scan_info_rec::kChoice + 1] = k.path;
    answers["SCAN SELECT FILE"].edit = [](std::string &e) { e[entry_rec::kChosenFile] = 1; };
    answers["SELECT ACCESS PATH"].edit = [](std::string &e) { e[entry_rec::kLine] = 2; };
    s.rec()[R::kNoKeys] = '1';
    EXPECT_EQ(s.setup(), 1u);
    ASSERT_EQ(s.status(), kRtReady);
    EXPECT_EQ(ran, k.asked);
    EXPECT_EQ(s.rec()[R::kType], kScanStmt);
    ASSERT_EQ(s.populate(9), 1u);
    ASSERT_EQ(s.lines().size(), 4u);
    EXPECT_EQ(s.lines()[0].text.substr(0, 5), "ALPHA");
    EXPECT_EQ(s.cleanup(0), 1u);
    EXPECT_EQ(logged, "");
  }
}

// FST's token elements of the group RT MANY of 25 tokens T01 to T25 (ids
// 1 to 25): RT MANY (2 bytes) and RT ODD (3) keep the id, RT TEXT (5)
// is not a token element.
void many_tokens() {
  static bool made = false;
  if (made) return;
  made = true;
  cat_file el(INIT_DELEM_FDB, "FST", "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  const struct {
    const char *name;
    u16 len, token_len;
  } elems[] = {{"RT MANY", 2, 30}, {"RT ODD", 3, 30}, {"RT TEXT", 5, 0}};
  u32 ano = 4000321;
  for (const auto &d : elems) {
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *e = dd_testing::elem_rec(
        {.name = d.name, .ano = ano++, .base = "RT MANY", .len = d.len, .token_len = d.token_len, .wrk = '1'});
    ut_cpy_fill(e->head1, "Hue", sizeof e->head1);
    ut_cpy_fill(e->head2, d.name, sizeof e->head2);
    ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << el.file()->status;
  }
  cat_file tok(INIT_DTOKEN_FDB, "FST", "00");
  ASSERT_TRUE(tok.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << tok.status();
  for (u32 i = 1; i <= 25; ++i) {
    char text[4];
    std::snprintf(text, sizeof text, "T%02u", i);
    ASSERT_NO_FATAL_FAILURE(dd_testing::add_token(tok.file(), "RT MANY", i, text));
  }
}

// A token scan of an alphanumeric field of a token group: its element's
// headings, at most 20 lines a call whatever the page size, the token
// texts at column 0, the end of the group. The pick: the token's id in
// the element's length, the text for a field that keeps the text; an id
// element of 3 bytes, or a field whose storage length is not the
// element's (a design changed since the compile), is a system error and
// takes nothing.
TEST_F(RtScan, TokenScan) {
  ASSERT_NO_FATAL_FAILURE(many_tokens());
  const struct {
    const char *elem;
    u16 stored;  // the field's storage length
    bool keeps_text;
    std::string want;
    bool error;
  } cases[] = {
      {"RT MANY", 2, false, std::string("\x03\x00zzz", 5), false},
      {"RT MANY", 1, false, "zzzzz", true},
      {"RT ODD", 3, false, "zzzzz", true},
      {"RT TEXT", 5, true, "T03  ", false},
  };
  static int errors = 0;
  sys_err_box_cancel_point = [](const char *, u32) {
    ++errors;
    return false;
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::string(k.elem) + " in " + std::to_string(k.stored));
    errors = 0;
    rt_run s;
    s.no_stmts();
    u8 *field = fm_testing::buf(5);
    std::memcpy(field, "zzzzz", 5);
    sp_testing::set_current_item(s.scanned, 3, field, k.stored);
    sp_testing::item_state(s.scanned, 3)->input = 1;
    auto *it = static_cast<u8 *>(from_off(s.scanned->frm_word));
    it[citm_rec::kElemType] = ET_ALP;
    put_u32le(it + citm_rec::kToken, 1);
    std::memcpy(it + citm_rec::kAp, "FST", 3);
    std::memcpy(it + citm_rec::kName, sp_testing::pad(k.elem, 22).data(), 22);
    reinterpret_cast<cnv_blk *>(it + citm_rec::kCnv)->sec.alp.token_text = k.keeps_text ? 1 : 0;
    std::memcpy(s.scanned->inv.ver, "00", 2);
    EXPECT_EQ(s.setup(), 1u);
    ASSERT_EQ(s.status(), kRtReady);
    EXPECT_EQ(ran, std::vector<std::string>{});
    EXPECT_EQ(s.rec()[R::kType], kScanToken);
    EXPECT_EQ(s.text(R::kFiNam, 8), "TOKEN   ");
    EXPECT_EQ(s.text(R::kHead1, 30), sp_testing::pad("Hue", 30));
    EXPECT_EQ(s.text(R::kHead2, 30), sp_testing::pad(k.elem, 30));
    ASSERT_EQ(s.populate(5), 1u);
    EXPECT_EQ(s.lines().size(), 20u);
    EXPECT_EQ(s.status(), kRtReady);
    ASSERT_EQ(s.populate(5), 1u);
    EXPECT_EQ(s.lines().size(), 25u);
    EXPECT_EQ(s.status(), kRtEnd);
    EXPECT_EQ(s.lines()[2].text, at_cols({{0, "T03"}}));
    EXPECT_EQ(s.cleanup(3), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(field), 5), k.want);
    EXPECT_EQ(errors, k.error ? 1 : 0);
    EXPECT_EQ(sp_testing::item_state(s.scanned, 3)->dspl_sig, k.error ? 0 : 1);
    EXPECT_EQ(get_u32le(s.rec() + R::kRtb), 0u);
  }
  sys_err_box_cancel_point = nullptr;
}

// The QTAG file of a query process's module: a file of the runtime
// application's "QTAG    " compiled into it, open, while the fixture
// lives (the module's record goes with it: the module outlives the test).
class qtag_file {
 public:
  explicit qtag_file(PCB *pcb) : cfis_(pcb->module->sub[kEmCfi].get()) {
    FDB fdb{};
    KDB kdb[kCatKeys]{};
    SDB sdb[kCatSegs]{};
    INIT_QTAG_FDB(&fdb, kdb, sdb, com->base_scope);
    EXPECT_TRUE(FM_CREATE(&fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << fdb.status;
    q_ = fdb.fi_arb.get();
    q_->rec = fm_testing::buf(qtag_rec::kMax);
    // The test's tags alone: an earlier test of the process may have left
    // its own in the file.
    EXPECT_EQ(fm_del_all(q_), 1);
    auto *fi = reinterpret_cast<fi_blk *>(fm_testing::buf(sizeof(fi_blk)));
    fi->fi_arb = q_;
    auto *slot = reinterpret_cast<u32 *>(fm_testing::buf(4));
    *slot = to_off(fi);
    u8 *cfi = key();
    put_u32le(cfi + cfi_rec::kCtlIra, to_off(slot));
    EXPECT_EQ(fm_testing::write_rec(cfis_, cfi, cfi_rec::kLen), 1);
  }
  qtag_file(const qtag_file &) = delete;
  qtag_file &operator=(const qtag_file &) = delete;
  ~qtag_file() {
    u8 *const was = cfis_->rec.get();
    cfis_->rec = key();
    cfis_->max_len = cfis_->rec_len = cfi_rec::kLen;
    cfis_->key_num = 0;
    cfis_->key_end = nullptr;
    cfis_->options = kAoHold;
    EXPECT_EQ(fm_read(cfis_), 1);
    cfis_->options = 0;
    EXPECT_EQ(fm_del(cfis_), 1);
    cfis_->rec = was;
    FM_CLOSE(q_, kAoCloseDel);
  }
  arb *get() const { return q_; }

 private:
  static u8 *key() {
    u8 *cfi = fm_testing::buf(cfi_rec::kLen);
    std::memset(cfi, ' ', cfi_rec::kLen);
    std::memcpy(cfi + cfi_rec::kAp, "0LA", 3);
    std::memcpy(cfi + cfi_rec::kFile, "QTAG    ", 8);
    return cfi;
  }
  arb *cfis_;
  arb *q_;
};

// A query process's scan lists its primary file; at the end every marked
// line becomes a QTAG record of the query in line order, numbered from 0,
// holding the record's key 0 as the key table gives its segments; no
// marked line, no record. Nothing else is taken back.
TEST_F(RtScan, QueryScanTagsTheMarkedLines) {
  const struct {
    const char *what;
    std::vector<u16> marked;
    std::vector<std::string> ids;
  } cases[] = {
      {"three lines", {1, 3, 4}, {"A001", "A003", "A004"}},
      {"none", {}, {}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    rt_run s;
    ASSERT_NO_FATAL_FAILURE(sp_testing::primary_keyed(s.c, 0));
    ASSERT_NO_FATAL_FAILURE(sp_testing::key_table(s.scanned, {{0, 1, 0, 2}, {0, 2, 2, 2}, {1, 3, 4, 12}}));
    s.scanned->inv.type = 5;
    std::memcpy(s.scanned->inv.ap, "TST", 3);
    ut_cpy_fill(s.scanned->inv.name, "RT QUERY", 30);
    sp_testing::set_current_item(s.scanned, 0);
    const qtag_file q(s.scanned);
    s.rec()[R::kNoKeys] = '1';
    EXPECT_EQ(s.setup(), 1u);
    ASSERT_EQ(s.status(), kRtReady);
    EXPECT_EQ(s.rec()[R::kType], kScanQuery);
    EXPECT_EQ(ran, std::vector<std::string>{});
    ASSERT_EQ(s.populate(9), 1u);
    ASSERT_EQ(s.lines().size(), 4u);
    // The user marks lines.
    const std::vector<std::string> rs = ii_testing::records(s.disp, rt_line::kLen);
    ASSERT_EQ(fm_del_all(s.disp), 1);
    for (std::string r : rs) {
      if (std::find(k.marked.begin(), k.marked.end(), get_u16le(r.data())) != k.marked.end()) r[rt_line::kFlag] = 'X';
      std::memcpy(s.disp->rec.get(), r.data(), rt_line::kLen);
      s.disp->rec_len = rt_line::kLen;
      ASSERT_EQ(fm_write(s.disp), 1);
    }
    EXPECT_EQ(s.cleanup(0), 1u);
    std::vector<std::string> got;
    for (const std::string &r : ii_testing::records(q.get(), qtag_rec::kMax)) {
      EXPECT_EQ(r.substr(0, 36), "TST" + sp_testing::pad("RT QUERY", 30) + "   ");
      EXPECT_EQ(get_u32le(r.data() + qtag_rec::kSeq), got.size());
      got.push_back(r.substr(qtag_rec::kId, 4));
    }
    EXPECT_EQ(got, k.ids);
    EXPECT_EQ(get_u32le(s.rec() + R::kRtb), 0u);
  }
}

}  // namespace rt_test
}  // namespace

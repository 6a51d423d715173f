// The engine-driven scan: set-up, pages and clean-up called by dialogs two
// generations below the scanned process, the runtime's dialogs answered
// by the tests through ENTRY record 1.
#include "query/rt_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_call.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_rt.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "query/sp.h"
#include "query/testing/sp_testing.h"
#include "runtime/pi_pcb.h"

namespace {
namespace rt_test {

using namespace velt;
using ii_testing::call;
using ii_testing::pass;
namespace R = rt_scan_rec;

std::string logged;

// The ENTRY file the set-up is passed: one record of blanks.
arb *entry_file() {
  static arb *a = nullptr;
  if (a == nullptr) {
    FDB fdb{};
    INIT_ENTRY_FDB(&fdb);
    EXPECT_TRUE(FM_CREATE(&fdb, com->base_scope, 1, kFoCreateOpen, 0x0F, 0x0F)) << fdb.status;
    a = fdb.fi_arb.get();
    a->rec = fm_testing::buf(kEntryLen);
    a->max_len = a->rec_len = kEntryLen;
    std::memset(a->rec.get(), ' ', kEntryLen);
    a->rrn = 1;
    a->options = 0;
    EXPECT_EQ(fm_write(a), 1);
  }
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
  } cases[] = {
      {"from the current values", nullptr, nullptr, {{1}, {2}, {}}, {"AB1 CD1 FIRST", "AB2 CD2 SECOND"}},
      {"from the values entered", "AB2", "CD2", {{1}, {}}, {"AB2 CD2 SECOND"}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ran.clear();
    rt_run s;
    s.no_stmts();
    const std::vector<u8 *> fields = s.lookup_items();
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

}  // namespace rt_test
}  // namespace

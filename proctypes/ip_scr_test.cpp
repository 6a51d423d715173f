// The scrolling window of an input process and its record tags: the
// compiled scrolling fixture (pt_kit::define_scroll) over PCFA's 25
// records, run on the headless terminal under key scripts through image
// execution and the kit's scrolling main routine. Every show samples the
// window's images, the current record and the scroll block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "dict/testing/dd_pcf_files.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "native/testing/native_testing.h"
#include "process/pc_pcb_scr.h"
#include "process/testing/pc_testing.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/ip.h"
#include "proctypes/testing/im_testing.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_types.h"
#include "wm/wm_keys.h"

namespace {
namespace ip_scr_test {

using namespace velt;

std::string trimmed(const char *p, size_t n) {
  std::string s(p, n);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The window of the scroll block's frame.
reg *scroll_window(PCB *pcb) {
  iscroll *sc = pcb_scroll(pcb);
  return sc != nullptr ? frm_ent_window(sc->frame.get()) : nullptr;
}

std::string code(iscroll_tag *t) { return t != nullptr ? pt_kit::code_of(tag_rid(t), t->len) : "-"; }

// One show: the records of the window's images from the first row (the
// tags from first_vis on, one per image; "|" after the last on view), the
// current record and tag, the scroll block's row, its flags, the phase.
struct sample {
  std::string view, current, tag;
  u16 row;
  u8 phase, locked, end;
};
std::vector<sample> g_seen;

sample sample_of(PCB *pcb) {
  iscroll *sc = pcb_scroll(pcb);
  reg *w = scroll_window(pcb);
  std::string view;
  iscroll_tag *t = first_vis(pcb);
  for (u16 i = 1; w != nullptr && i <= w->reg_cnt; ++i, t = t != nullptr ? t->next.get() : nullptr) {
    view += (i > 1 ? " " : "") + code(t);
    if (i == w->last_no && i != w->reg_cnt) view += " |";
  }
  const u8 *rec = pcb->pcf_arb.get() != nullptr ? pcb->pcf_arb->rec.get() : nullptr;
  return {view,
          rec != nullptr ? trimmed(reinterpret_cast<const char *>(rec), 6) : "-",
          code(static_cast<iscroll_tag *>(sc->tag.get())),
          sc->cur_row,
          fp::phase(pcb),
          sc->locked,
          sc->end_reached};
}

void sampled_upd_stat(PCB *pcb) { g_seen.push_back(sample_of(pcb)); }

std::unique_ptr<im_testing::screen_run> g_scr;
size_t g_at_show = 0;
u32 g_gone = 0;

class Scroll : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pt_kit::start());
    ASSERT_NO_FATAL_FAILURE(pt_kit::define_scroll());
    g_scr = std::make_unique<im_testing::screen_run>();
    ip_register();
    pt_kit::use_scroll_main();
    pi_types[kTypeInput].upd_stat = sampled_upd_stat;
    ip_init();
    pt_kit::on_main = [](PCB *pcb) {
      std::vector<u32> all;
      for (u32 n = 1; n <= pt_kit::kScrollRecords; ++n) all.push_back(n);
      ASSERT_NO_FATAL_FAILURE(pt_kit::put_records(pcb, all));
    };
    g_seen.clear();
  }
  void TearDown() override { g_scr.reset(); }
  u32 run(std::initializer_list<u16> keys) {
    g_seen.clear();
    g_scr->term.shots.clear();
    g_scr->term.script.clear();
    g_scr->keys(keys);
    return pt_kit::run(kTypeInput, pt_kit::kIpS);
  }
};

std::string shown(const sample &s) {
  return s.view + " / " + s.current + " " + std::to_string(s.row) + " p" + std::to_string(s.phase) +
         (s.end != 0 ? " end" : "") + (s.locked != 0 ? " locked" : "") + (s.tag != s.current ? " tag " + s.tag : "");
}
std::vector<std::string> shows() {
  std::vector<std::string> out;
  for (const sample &s : g_seen) out.push_back(shown(s));
  return out;
}

constexpr const char *kPage1 = "R01 R02 R03 R04 R05 R06 R07 R08 R09 R10 | R11";
constexpr const char *kPage2 = "R11 R12 R13 R14 R15 R16 R17 R18 R19 R20 | R21";
constexpr const char *kPage3 = "R21 R22 R23 R24 R25";

// 25 records, 10 on view: the first fill holds the current record and
// those after it until the window holds one image more than it shows;
// SCROLL NEXT starts the next page after the last one on view, and on the
// last page redraws it with its first record current.
TEST_F(Scroll, TheFirstFillAndThePages) {
  EXPECT_EQ(run({kKeyScrollNext, kKeyScrollNext, kKeyScrollNext, kKeyEnd}), 2u);
  EXPECT_EQ(shows(), (std::vector<std::string>{std::string(kPage1) + " / R01 1 p3", std::string(kPage2) + " / R11 1 p3",
                                               std::string(kPage3) + " / R21 1 p3 end",
                                               std::string(kPage3) + " / R21 1 p3 end"}));
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

// The six keys from the first, a middle and the last page: the window's
// records, the current record and row, the phase after the key; the
// process of the name run by its main routine as it stands.
void six_keys(const char *name) {
  const std::vector<u16> page2 = {kKeyScrollNext}, page3 = {kKeyScrollNext, kKeyScrollNext};
  const std::vector<u16> row4 = {kKeyNextRecord, kKeyNextRecord, kKeyNextRecord};
  struct {
    const char *what;
    std::vector<u16> before;
    u16 key;
    std::string after;
  } cases[] = {
      {"LAST on the first page: the tags there are",
       {},
       kKeyScrollLast,
       "R02 R03 R04 R05 R06 R07 R08 R09 R10 R11 | R12 / R11 10 p3"},
      {"1ST on the first page", {}, kKeyScrollFirst, std::string(kPage1) + " / R01 1 p3"},
      {"1ST on a middle page", page2, kKeyScrollFirst, std::string(kPage1) + " / R01 1 p3"},
      {"1ST on the last page", page3, kKeyScrollFirst, std::string(kPage1) + " / R01 1 p3 end"},
      {"LAST on the last page", page3, kKeyScrollLast, "R16 R17 R18 R19 R20 R21 R22 R23 R24 R25 / R25 10 p3 end"},
      {"PREV on the first page does nothing", row4, kKeyScrollPrev, std::string(kPage1) + " / R04 4 p3 end"},
      {"PREV on a middle page", page2, kKeyScrollPrev, std::string(kPage1) + " / R10 10 p3 end"},
      {"PREV on the last page", page3, kKeyScrollPrev, std::string(kPage2) + " / R20 10 p3 end"},
      {"NEXT from row 4 of the first page", row4, kKeyScrollNext, std::string(kPage2) + " / R11 1 p3 end"},
      {"UP on the first page", row4, kKeyScrollUp, "R02 R03 R04 R05 R06 R07 R08 R09 R10 R11 | R12 / R04 3 p3 end"},
      {"UP on a middle page", page2, kKeyScrollUp, "R12 R13 R14 R15 R16 R17 R18 R19 R20 R21 | R22 / R12 1 p3 end"},
      {"UP on the last page at the end does nothing", page3, kKeyScrollUp, std::string(kPage3) + " / R21 1 p3 end"},
      {"DOWN on the first row of the first record does nothing",
       {},
       kKeyScrollDown,
       std::string(kPage1) + " / R01 1 p3 end"},
      {"DOWN on row 4 of the first page", row4, kKeyScrollDown, std::string(kPage1) + " / R03 3 p3 end"},
      {"DOWN on the first row of a middle page", page2, kKeyScrollDown,
       "R10 R11 R12 R13 R14 R15 R16 R17 R18 R19 | R20 / R10 1 p3 end"},
      {"DOWN on the first row of the last page", page3, kKeyScrollDown, "R20 R21 R22 R23 R24 R25 / R20 1 p3 end"},
  };
  // One run: each case from SCROLL 1ST on, in order (the tags and the
  // end-reached flag as the cases before left them: from the first visit
  // of the last page on, the end is reached).
  std::vector<u16> keys;
  std::vector<size_t> at;
  for (const auto &c : cases) {
    if (!keys.empty()) keys.push_back(kKeyScrollFirst);
    keys.insert(keys.end(), c.before.begin(), c.before.end());
    keys.push_back(c.key);
    at.push_back(keys.size());
  }
  keys.push_back(kKeyEnd);
  for (u16 k : keys) g_scr->keys({k});
  EXPECT_EQ(pt_kit::run(kTypeInput, name), 2u);
  ASSERT_EQ(g_seen.size(), keys.size());
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(shown(g_seen[at[i]]), cases[i].after) << cases[i].what;
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

TEST_F(Scroll, TheSixKeys) { six_keys(pt_kit::kIpS); }

// The same keys through the input loop itself, in inquire mode, the window
// filled as the records are read.
TEST_F(Scroll, TheSixKeysThroughTheInputLoop) {
  pt_kit::use_input_loop();
  pt_kit::on_main = [put = pt_kit::on_main](PCB *pcb) {
    *pi_slot(pcb, kSlotDefaultMode, 1) = 3;
    if (u8 *p = fp::field(pcb, pdf::PDF7, pdf::kPdfAutoReadnext, 1)) *p = '1';
    put(pcb);
  };
  six_keys(pt_kit::kIpSk);
}

// NEXT RECORD through the input loop past the last record: 300670 on the
// screen, and the last record stays current in the window.
TEST_F(Scroll, PastTheLastThroughTheInputLoop) {
  pt_kit::use_input_loop();
  pt_kit::on_main = [put = pt_kit::on_main](PCB *pcb) {
    *pi_slot(pcb, kSlotDefaultMode, 1) = 3;
    if (u8 *p = fp::field(pcb, pdf::PDF7, pdf::kPdfAutoReadnext, 1)) *p = '1';
    put(pcb);
  };
  g_scr->keys({kKeyScrollNext, kKeyScrollNext, kKeyNextRecord, kKeyNextRecord, kKeyNextRecord, kKeyNextRecord,
               kKeyNextRecord, kKeyEnd});
  EXPECT_EQ(pt_kit::run(kTypeInput, pt_kit::kIpSk), 2u);
  ASSERT_EQ(g_seen.size(), 8u);
  EXPECT_EQ(shown(g_seen[6]), std::string(kPage3) + " / R25 5 p3 end");
  EXPECT_EQ(shown(g_seen[7]), std::string(kPage3) + " / R25 5 p3 end");
  // The text on the last screen only.
  const std::string last = pt_kit::message(kMsgIpLastRecord);
  std::vector<bool> on;
  for (const auto &shot : g_scr->term.shots) {
    bool has = false;
    for (const std::string &line : shot) has = has || line.find(last) != std::string::npos;
    on.push_back(has);
  }
  ASSERT_FALSE(on.empty());
  EXPECT_TRUE(on.back());
  EXPECT_EQ(std::count(on.begin(), on.end(), true), 1) << ::testing::PrintToString(on);
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

// The mode keys through the input loop on the window's first record:
// delete and change act on the record shown, inquire (the mode it is in)
// and add clear the window for a key or a new record.
TEST_F(Scroll, TheModeKeysThroughTheInputLoop) {
  struct {
    u16 key;
    const char *view, *current;  // the window's records and the current one after
    u8 phase;
  } cases[] = {
      {kKeyDeleteMode, kPage1, "R01", 2},
      {kKeyChangeMode, kPage1, "R01", 7},
      {kKeyInquireMode, "-", "-", 6},
      {kKeyAddMode, "-", "-", 1},
  };
  pt_kit::use_input_loop();
  pt_kit::on_main = [put = pt_kit::on_main](PCB *pcb) {
    *pi_slot(pcb, kSlotDefaultMode, 1) = 3;
    if (u8 *p = fp::field(pcb, pdf::PDF7, pdf::kPdfAutoReadnext, 1)) *p = '1';
    pcb->module->del_ok = 1;
    put(pcb);
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    g_seen.clear();
    g_scr->keys({c.key, kKeyEnd});
    EXPECT_EQ(pt_kit::run(kTypeInput, pt_kit::kIpSk), 2u);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(shown(g_seen[0]), std::string(kPage1) + " / R01 1 p3");
    const sample &after = g_seen[1];
    EXPECT_EQ(after.view, c.view);
    EXPECT_EQ(after.tag == "-" ? "-" : after.current, c.current);
    EXPECT_EQ(after.phase, c.phase);
  }
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

// PCFA's records in key order, "CODE:TEXT", through a stream of its own.
std::string pcfa_codes(PCB *pcb) {
  arb *a = pcb->pcf_arb.get();
  fm_att_req req = *fm_fad;
  arb *s = a != nullptr ? FM_ATTACH(a, &req, com->level) : nullptr;
  if (s == nullptr) return "no stream";
  auto *r = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), a->max_len));
  s->rec = r;
  s->max_len = a->max_len;
  s->key_num = 0;
  s->key_end = nullptr;
  s->options = kAoFirst;
  std::string out;
  if (fm_start(s))
    while (fm_rdnxt(s))
      out += (out.empty() ? "" : " ") + trimmed(reinterpret_cast<const char *>(r), 3) + ":" +
             trimmed(reinterpret_cast<const char *>(r + dd_testing::pcfa::kText), 10);
  fm_detach(s);
  return out;
}

using answer = wm_testing::headless::answer;
// A key pressed with the cursor where the show put it, or at a screen cell
// (typing the text there).
answer in_place(u16 key) { return {0, 0, "", key}; }
answer at(i32 row, i32 col, u16 key, std::string text = "") { return {row, col, std::move(text), key}; }

// The input loop over a scrolling process in the mode, AUTO READNEXT
// '1', deleting allowed, under the answers and END: the record current at
// each show, and PCFA at the last one ("CODE:TEXT" in key order). With
// set_text, the process's own logic sets PA TEXT "NEW" in the record shown
// in the change phase.
std::string g_file;
bool g_set_text = false;
u8 g_mode = 3;
void run_loop(const char *proc, const std::vector<answer> &answers, bool set_text = false, u8 mode = 3) {
  pt_kit::use_input_loop();
  g_mode = mode;
  pt_kit::on_main = [](PCB *pcb) {
    *pi_slot(pcb, kSlotDefaultMode, 1) = g_mode;
    if (u8 *p = fp::field(pcb, pdf::PDF7, pdf::kPdfAutoReadnext, 1)) *p = '1';
    pcb->module->del_ok = 1;
    std::vector<u32> all;
    for (u32 n = 1; n <= pt_kit::kScrollRecords; ++n) all.push_back(n);
    ASSERT_NO_FATAL_FAILURE(pt_kit::put_records(pcb, all));
  };
  pi_types[kTypeInput].upd_stat = [](PCB *pcb) {
    g_seen.push_back(sample_of(pcb));
    g_file = pcfa_codes(pcb);
    if (g_set_text && fp::phase(pcb) == 7) ut_cpy_fill(pcb->pcf_arb->rec.get() + dd_testing::pcfa::kText, "NEW", 10);
  };
  g_set_text = set_text;
  g_seen.clear();
  g_file.clear();
  g_scr->term.script.assign(answers.begin(), answers.end());
  g_scr->term.script.push_back(in_place(kKeyEnd));
  EXPECT_EQ(pt_kit::run(kTypeInput, proc), 2u) << pt_kit::log();
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

// A mode key after NEXT RECORD moved the current record down the window,
// the cursor where the show put it, on an image without and with an
// enterable item, in inquire and in change mode: DELETE MODE and ACK DEL
// delete the record shown as current, CHANGE MODE changes it; the first
// record stays as it was.
TEST_F(Scroll, TheModeKeysOnALaterRecord) {
  const std::vector<answer> row4 = {in_place(kKeyNextRecord), in_place(kKeyNextRecord), in_place(kKeyNextRecord)};
  struct {
    const char *what, *proc;
    std::vector<answer> then;
    u8 phase;          // at the show after the mode key, on R04
    const char *file;  // R01 to R05 at the end
    u8 mode = 3;
  } cases[] = {
      {"delete", pt_kit::kIpSk, {in_place(kKeyDeleteMode), in_place(kKeyAckDel)}, 2, "R01: R02: R03: R05:"},
      {"delete, an enterable item",
       pt_kit::kIpSe,
       {in_place(kKeyDeleteMode), in_place(kKeyAckDel)},
       2,
       "R01: R02: R03: R05:"},
      {"change", pt_kit::kIpSk, {in_place(kKeyChangeMode), in_place(kKeyEnter)}, 7, "R01: R02: R03: R04:NEW R05:"},
      {"change, typed into the enterable item",
       pt_kit::kIpSe,
       {in_place(kKeyChangeMode), at(4, 20, kKeyEnter, "NEW")},
       7,
       "R01: R02: R03: R04:NEW R05:"},
      {"delete from change mode",
       pt_kit::kIpSk,
       {in_place(kKeyDeleteMode), in_place(kKeyAckDel)},
       2,
       "R01: R02: R03: R05:",
       4},
      {"delete from change mode, an enterable item",
       pt_kit::kIpSe,
       {in_place(kKeyDeleteMode), in_place(kKeyAckDel)},
       2,
       "R01: R02: R03: R05:",
       4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<answer> answers = row4;
    answers.insert(answers.end(), c.then.begin(), c.then.end());
    // Without an enterable item the process's own logic changes the record.
    ASSERT_NO_FATAL_FAILURE(run_loop(c.proc, answers, c.phase == 7 && c.proc == pt_kit::kIpSk, c.mode));
    ASSERT_GE(g_seen.size(), 5u);
    EXPECT_EQ(shown(g_seen[3]), std::string(kPage1) + " / R04 4 p" + (c.mode == 4 ? "7" : "3"));
    EXPECT_EQ(g_seen[4].current, "R04") << shown(g_seen[4]);
    EXPECT_EQ(g_seen[4].phase, c.phase);
    EXPECT_EQ(g_file.substr(0, std::strlen(c.file)), c.file);
  }
}

// DELETE MODE after the scroll keys puts the record they left current into
// the delete phase; with the cursor moved onto another record's image, above
// or below the current one, that record. ACK DEL deletes it, R01 stays.
TEST_F(Scroll, TheRecordDeleteModeTakes) {
  const answer next = in_place(kKeyNextRecord);
  struct {
    const char *what;
    std::vector<answer> before;
    answer mode;
    const char *current;
  } cases[] = {
      {"after SCROLL UP", {next, next, next, in_place(kKeyScrollUp)}, in_place(kKeyDeleteMode), "R04"},
      {"after SCROLL DOWN", {next, next, next, in_place(kKeyScrollDown)}, in_place(kKeyDeleteMode), "R03"},
      {"after SCROLL NEXT", {next, next, next, in_place(kKeyScrollNext)}, in_place(kKeyDeleteMode), "R11"},
      {"after SCROLL PREV", {in_place(kKeyScrollNext), in_place(kKeyScrollPrev)}, in_place(kKeyDeleteMode), "R10"},
      {"the cursor moved up to R02", {next, next, next}, at(2, 1, kKeyDeleteMode), "R02"},
      {"the cursor moved down to R06", {next, next, next}, at(6, 1, kKeyDeleteMode), "R06"},
      {"the cursor moved to R02 on an enterable item", {next, next, next}, at(2, 20, kKeyDeleteMode), "R02"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<answer> answers = c.before;
    answers.push_back(c.mode);
    answers.push_back(in_place(kKeyAckDel));
    ASSERT_NO_FATAL_FAILURE(run_loop(pt_kit::kIpSe, answers));
    ASSERT_GE(g_seen.size(), answers.size());
    const sample &after = g_seen[c.before.size() + 1];
    EXPECT_EQ(after.current + " p" + std::to_string(after.phase), std::string(c.current) + " p2") << shown(after);
    EXPECT_EQ(g_file.find(std::string(c.current) + ":"), std::string::npos) << g_file;
    EXPECT_EQ(g_file.substr(0, 4), "R01:") << g_file;
  }
}

// Another path over PCFA: record n read by its key and deleted.
// The key of record n: PA CODE "Rnn", PA NUMBER n packed.
std::string key_of(u32 n) {
  char code[8];
  std::snprintf(code, sizeof code, "R%02u", n);
  std::string key(dd_testing::pcfa::kClass, ' ');
  key.replace(dd_testing::pcfa::kCode, std::strlen(code), code);
  u8 p[5] = {};
  p[4] = static_cast<u8>((n % 10) << 4 | (com->pd_0[7] & 0x0F));
  u32 v = n / 10;
  for (u32 i = 4; i-- > 0; v /= 100) p[i] = static_cast<u8>((v / 10 % 10) << 4 | v % 10);
  key.replace(dd_testing::pcfa::kNumber, sizeof p, reinterpret_cast<const char *>(p), sizeof p);
  return key;
}

void delete_record(PCB *pcb, u32 n) {
  arb *a = pcb->pcf_arb.get();
  ASSERT_NE(a, nullptr);
  fm_att_req req = *fm_fad;
  arb *o = FM_ATTACH(a, &req, com->level);
  ASSERT_NE(o, nullptr) << a->status;
  // The buffer in the engine's region, as the file manager keeps it.
  auto *r = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), a->max_len));
  std::memset(r, ' ', a->max_len);
  const std::string key = key_of(n);
  std::memcpy(r, key.data(), key.size());
  o->rec = r;
  o->max_len = a->max_len;
  o->key_num = 0;
  o->key_end = nullptr;
  o->options = kAoEqual | kAoHold;
  ASSERT_TRUE(fm_read(o)) << o->status;
  o->options = 0;
  ASSERT_TRUE(fm_del(o)) << o->status;
  pt_kit::note_log("deleted " + key.substr(0, 3));
}

// A record deleted while on view leaves the window and the tag list when
// the cursor reaches it, the rows below moving up; the last record of the
// file deleted leaves the one before it current.
TEST_F(Scroll, ARecordDeletedWhileOnView) {
  struct {
    const char *what;
    std::vector<u16> keys;
    size_t at_show;  // the show before which the record goes
    u32 gone;
    std::string after;
  } cases[] = {
      {"a record of the first page",
       {kKeyNextRecord, kKeyNextRecord},
       0,
       3,
       "R01 R02 R04 R05 R06 R07 R08 R09 R10 R11 | R12 / R04 3 p3"},
      {"the last record of the file",
       {kKeyScrollNext, kKeyScrollNext, kKeyNextRecord, kKeyNextRecord, kKeyNextRecord, kKeyNextRecord},
       3,
       25,
       "R21 R22 R23 R24 / R24 4 p3 end"},
      {"the record after the last on view, the window moved up past it",
       {kKeyScrollUp, kKeyScrollUp},
       0,
       11,
       "R03 R04 R05 R06 R07 R08 R09 R10 R12 R13 | R14 / R03 1 p3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    g_seen.clear();
    g_scr->term.script.clear();
    for (u16 k : c.keys) g_scr->keys({k});
    g_scr->keys({kKeyEnd});
    pi_types[kTypeInput].upd_stat = [](PCB *pcb) {
      g_seen.push_back(sample_of(pcb));
      if (g_seen.size() == g_at_show + 1 && g_gone != 0) {
        ASSERT_NO_FATAL_FAILURE(delete_record(pcb, g_gone));
      }
    };
    g_at_show = c.at_show;
    g_gone = c.gone;
    EXPECT_EQ(pt_kit::run(kTypeInput, pt_kit::kIpS), 2u) << pt_kit::log();
    ASSERT_EQ(g_seen.size(), c.keys.size() + 1);
    EXPECT_EQ(shown(g_seen.back()), c.after);
    EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
  }
}

// BUFFER SCROLLING IMG '1': the window is filled to the end of the file,
// every record tagged and the last one current, each image shown as it
// comes, then the window scrolled to the last one drawn current in its last
// row; the drawing row is 0 and INTERACTIVE PHASE as before afterwards.
TEST_F(Scroll, FillingToTheEnd) {
  const auto put = pt_kit::on_main;
  pt_kit::on_main = [put](PCB *pcb) {
    put(pcb);
    fp::set_byte(pcb, pdf::PDF7, pdf::kPdfBufferScrollingImg, '1');
  };
  u16 draw_row = 0xFFFF;
  pt_kit::after_pass = [&](PCB *pcb, int, i32) { draw_row = pcb_scroll(pcb)->draw_row; };
  g_scr->keys({kKeyScrollFirst, kKeyEnd});
  EXPECT_EQ(pt_kit::run(kTypeInput, pt_kit::kIpS), 2u) << pt_kit::log();
  // The shows of phase 5 as the images come, then the first of the user.
  size_t user = 0;
  while (user < g_seen.size() && g_seen[user].phase == 5) ++user;
  ASSERT_GT(user, 0u);
  ASSERT_LT(user + 1, g_seen.size());
  const sample &at_end = g_seen[user];
  EXPECT_EQ(shown(at_end), "R16 R17 R18 R19 R20 R21 R22 R23 R24 R25 / R25 10 p3 end");
  EXPECT_EQ(draw_row, 0);
  EXPECT_EQ(shown(g_seen.back()), std::string(kPage1) + " / R01 1 p3 end");
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

// SCROLL PREV with a frame window whose region has no rows steps back no
// further than the record before the first row.
TEST_F(Scroll, PrevWithARegionOfNoRows) {
  pt_kit::on_pass = [](PCB *pcb, int pass) {
    if (pass != 1) return;
    u8 *frm = pcb_scroll(pcb)->frame->frm.get();
    const i32 none = 0;
    std::memcpy(frm + cfrm::kWnd + offsetof(wnd, reg_rows), &none, sizeof none);
  };
  g_scr->keys({kKeyScrollNext, kKeyScrollPrev, kKeyEnd});
  EXPECT_EQ(pt_kit::run(kTypeInput, pt_kit::kIpS), 2u) << pt_kit::log();
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[2].current, "R10");
  EXPECT_EQ(g_seen[2].view.substr(0, 3), "R10");
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

// A record added in the add phase as the input loop has it (no current tag
// or row: the new record's image after the last one, the window scrolled
// up to it): its tag is the last and current, it stays in that image, and
// reading on goes after it, the window scrolled again.
TEST_F(Scroll, ARecordAdded) {
  pt_kit::on_pass = [](PCB *pcb, int pass) {
    if (pass != 2) return;
    iscroll *sc = pcb_scroll(pcb);
    sc->tag = nullptr;
    sc->cur_row = 0;
    fp::set_byte(pcb, pdf::PDF6, pdf::kPdfInteractivePhase, 1);
    ASSERT_NO_FATAL_FAILURE(pt_kit::new_record(pcb, 30));
  };
  g_scr->keys({kKeyNextRecord, kKeyNextRecord, kKeyEnter, kKeyEnd});
  EXPECT_EQ(pt_kit::run(kTypeInput, pt_kit::kIpS), 2u) << pt_kit::log();
  ASSERT_EQ(g_seen.size(), 4u);
  EXPECT_EQ(g_seen[2].row, 10);
  EXPECT_EQ(g_seen[2].phase, 1);
  EXPECT_EQ(shown(g_seen[3]), "R04 R05 R06 R07 R08 R09 R10 R11 R30 R12 / R12 10 p3");
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

// A rewrite gives the current tag the id of the record written: the
// process's code reads R07 by its key while R03 is current and rewrites
// it; the next pass comes back to R07 under the current tag.
TEST_F(Scroll, ARewriteNamesItsRecordInTheCurrentTag) {
  pt_kit::after_pass = [](PCB *pcb, int pass, i32) {
    if (pass == 1) {
      ASSERT_NO_FATAL_FAILURE(pt_kit::rewrite_record(pcb, 7, "CHANGED"));
    }
  };
  g_scr->keys({kKeyNextRecord, kKeyNextRecord, kKeyEnd});
  EXPECT_EQ(pt_kit::run(kTypeInput, pt_kit::kIpS), 2u) << pt_kit::log();
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[1].tag, "R02");
  EXPECT_EQ(g_seen[2].tag, "R07");
  EXPECT_EQ(g_seen[2].current, "R07");
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

// The six keys on a middle page before the end of the file was reached:
// each a run of its own (SCROLL NEXT, the key).
TEST_F(Scroll, TheSixKeysOnAMiddlePage) {
  struct {
    const char *what;
    u16 key;
    std::string after;
  } cases[] = {
      {"1ST", kKeyScrollFirst, std::string(kPage1) + " / R01 1 p3"},
      {"LAST", kKeyScrollLast, "R12 R13 R14 R15 R16 R17 R18 R19 R20 R21 | R22 / R21 10 p3"},
      {"PREV", kKeyScrollPrev, std::string(kPage1) + " / R10 10 p3"},
      {"NEXT", kKeyScrollNext, std::string(kPage3) + " / R21 1 p3 end"},
      {"UP", kKeyScrollUp, "R12 R13 R14 R15 R16 R17 R18 R19 R20 R21 | R22 / R12 1 p3"},
      {"DOWN on its first row", kKeyScrollDown, "R10 R11 R12 R13 R14 R15 R16 R17 R18 R19 | R20 / R10 1 p3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run({kKeyScrollNext, c.key, kKeyEnd}), 2u) << pt_kit::log();
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(shown(g_seen[2]), c.after);
    EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
  }
}

// SCROLL UP with every record tagged, the last one on view, and the end of
// the file not yet met (a record added since): no record comes in, the end
// is reached, and the window, the current record, its row and the phase
// stay as they were.
TEST_F(Scroll, UpFindingNoFurtherRecord) {
  static size_t clear_at;
  pi_types[kTypeInput].upd_stat = [](PCB *pcb) {
    if (g_seen.size() == clear_at) pcb_scroll(pcb)->end_reached = 0;
    g_seen.push_back(sample_of(pcb));
  };
  struct {
    const char *what;
    std::vector<u16> keys;
    std::string before, after;
  } cases[] = {
      {"on the first row",
       {kKeyScrollNext, kKeyScrollNext},
       std::string(kPage3) + " / R21 1 p3",
       std::string(kPage3) + " / R21 1 p3 end"},
      {"on row 3",
       {kKeyScrollNext, kKeyScrollNext, kKeyNextRecord, kKeyNextRecord},
       std::string(kPage3) + " / R23 3 p3",
       std::string(kPage3) + " / R23 3 p3 end"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    clear_at = c.keys.size();
    g_seen.clear();
    g_scr->term.script.clear();
    for (u16 k : c.keys) g_scr->keys({k});
    g_scr->keys({kKeyScrollUp, kKeyEnd});
    EXPECT_EQ(pt_kit::run(kTypeInput, pt_kit::kIpS), 2u) << pt_kit::log();
    ASSERT_EQ(g_seen.size(), c.keys.size() + 2);
    EXPECT_EQ(shown(g_seen[clear_at]), c.before);
    EXPECT_EQ(shown(g_seen.back()), c.after);
    EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
  }
}

// Each record's image shows its own record: the current record's items go
// to its row, not to the window's first, and every row on view shows its
// record from the first show on.
TEST_F(Scroll, EachRowShowsItsRecord) {
  EXPECT_EQ(run({kKeyNextRecord, kKeyNextRecord, kKeyEnd}), 2u) << pt_kit::log();
  ASSERT_EQ(g_scr->term.shots.size(), 3u);
  const std::vector<std::string> page{"R01", "R02", "R03", "R04", "R05", "R06", "R07", "R08", "R09", "R10"};
  for (size_t shot = 0; shot < 3; ++shot) {
    std::vector<std::string> codes;
    for (size_t r = 0; r < page.size(); ++r) codes.push_back(g_scr->term.shots[shot][r].substr(0, 3));
    EXPECT_EQ(codes, page) << "show " << shot;
  }
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

// NEXT RECORD past the last row on view: the window scrolls up a row at a
// time, so that the current record is on view in its own row, and each
// row shows its record.
std::string rcode(u32 n) {
  char code[8];
  std::snprintf(code, sizeof code, "R%02u", n);
  return code;
}
TEST_F(Scroll, NextRecordPastTheLastRowOnView) {
  // Without an enterable item, and with one, where the show puts the
  // cursor.
  for (const char *proc : {pt_kit::kIpS, pt_kit::kIpSe}) {
    SCOPED_TRACE(proc);
    std::vector<u16> keys(11, kKeyNextRecord);
    keys.push_back(kKeyEnd);
    g_seen.clear();
    g_scr->term.shots.clear();
    g_scr->term.script.clear();
    for (u16 k : keys) g_scr->keys({k});
    EXPECT_EQ(pt_kit::run(kTypeInput, proc), 2u) << pt_kit::log();
    ASSERT_EQ(g_seen.size(), 12u);
    struct {
      size_t show;
      u32 first;  // the record of the window's first row
    } cases[] = {{9, 1}, {10, 2}, {11, 3}};
    for (const auto &c : cases) {
      SCOPED_TRACE(c.show);
      const auto &shot = g_scr->term.shots.at(c.show);
      std::vector<std::string> codes, want;
      for (u32 r = 0; r < 10; ++r) {
        codes.push_back(shot[r].substr(0, 3));
        want.push_back(rcode(c.first + r));
      }
      EXPECT_EQ(codes, want);
      // The current record in the last row on view, the window's first
      // image the first row's.
      EXPECT_EQ(g_seen[c.show].current, rcode(c.first + 9));
      EXPECT_EQ(g_seen[c.show].row, 10);
      EXPECT_EQ(g_seen[c.show].view.substr(0, 3), rcode(c.first));
    }
  }
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

// Another engine process (velt_pcf on the kit's root, in DB1) holds R03
// while this one works in the change phase: R03 is shown with the locked
// flag in phase 3; a finish other than NEXT RECORD re-reads it, still
// locked, and NEXT RECORD moves on.
TEST_F(Scroll, ARecordHeldByAnotherProcess) {
  static std::unique_ptr<velt_test::child> holder;
  static std::string signal;
  const len_str &root = com->inst_paths[1];
  const std::string at(root.str.get(), root.len);
  signal = at + "/held.signal";
  const auto put = pt_kit::on_main;
  pt_kit::on_main = [put, at](PCB *pcb) {
    put(pcb);
    fp::set_byte(pcb, pdf::PDF6, pdf::kPdfMode, 4);
    const std::string key = key_of(3);
    holder = std::make_unique<velt_test::child>(
        std::vector<std::string>{VELT_PCF, at, pt_kit::kIpS, pc_testing::hex(key.data(), key.size()),
                                 std::to_string(dd_testing::pcfa::kCount), "1", "hold", signal, "DB1"});
    ASSERT_EQ(holder->read_line(), "read 1 0 0");
    ASSERT_EQ(holder->read_line(), "held");
  };
  g_scr->keys({kKeyNextRecord, kKeyNextRecord, kKeyEnter, kKeyNextRecord, kKeyEnd});
  EXPECT_EQ(pt_kit::run(kTypeInput, pt_kit::kIpS), 2u) << pt_kit::log();
  const std::string page(kPage1);
  EXPECT_EQ(shows(), (std::vector<std::string>{page + " / R01 1 p7", page + " / R02 2 p7", page + " / R03 3 p3 locked",
                                               page + " / R03 3 p3 locked", page + " / R04 4 p7"}));
  ASSERT_NE(holder, nullptr);
  std::ofstream(signal) << "go\n";
  EXPECT_EQ(holder->read_line(), "rewrite 1 0 0");
  EXPECT_EQ(holder->read_line(), "released");
  EXPECT_EQ(holder->read_line(), "done 1");
  holder.reset();
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

// The window's deletions fail once g_failing is set, from the show
// before which records go on.
bool g_refuse = false, g_failing = false;
u8 deletion(reg *w, u16 n) { return g_failing && !(w->reg_no == 1 && n >= w->reg_cnt) ? 0 : wm_del_reg(w, n); }

// The record to come back to and those after it deleted while the window
// fills again (SCROLL UP at the end, then the pass): the fill's hold on its
// tag goes with the tag, and it falls back to the last tag, re-read into
// the record area. With the window's deletions of one image failing the
// first is reported (the window answered ENTER) and the window emptied and
// filled again from the last tag: no image of a record that went stays.
TEST_F(Scroll, TheRecordToComeBackToGoneWhileTheWindowFills) {
  ip_del_reg_fn = deletion;
  pi_types[kTypeInput].upd_stat = [](PCB *pcb) {
    g_seen.push_back(sample_of(pcb));
    if (g_seen.size() != 5) return;
    for (u32 n : {23u, 24u, 25u}) {
      ASSERT_NO_FATAL_FAILURE(delete_record(pcb, n));
    }
    g_failing = g_refuse;
  };
  const std::vector<std::string> kept = {"R21", "R22", "   ", "   ", "   ", "   ", "   ", "   ", "   ", "   "};
  struct {
    bool refuse;
    u16 row;
    size_t errors;
    const char *view;
    std::vector<std::string> rows;
  } cases[] = {{false, 2, 0, "R21 R22", kept},
               {true, 1, 1, "R22", {"R22", "   ", "   ", "   ", "   ", "   ", "   ", "   ", "   ", "   "}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.refuse ? "deletions failing" : "deletions working");
    g_refuse = c.refuse;
    g_failing = false;
    std::vector<u16> keys = {kKeyScrollNext, kKeyScrollNext, kKeyNextRecord, kKeyNextRecord, kKeyScrollUp};
    keys.insert(keys.end(), c.errors, kKeyEnter);
    keys.push_back(kKeyEnd);
    g_seen.clear();
    g_scr->term.shots.clear();
    g_scr->term.script.clear();
    for (u16 k : keys) g_scr->keys({k});
    EXPECT_EQ(pt_kit::run(kTypeInput, pt_kit::kIpS), 2u) << pt_kit::log();
    size_t failed = 0;
    for (const auto &shot : g_scr->term.shots)
      for (const std::string &line : shot) failed += line.find("nxt_tag() - wm_del_reg failed") != std::string::npos;
    EXPECT_EQ(failed, c.errors);
    ASSERT_EQ(g_seen.size(), 6u);
    EXPECT_EQ(shown(g_seen[4]), std::string(kPage3) + " / R23 3 p3 end");
    const sample &after = g_seen.back();
    EXPECT_EQ(after.current, "R22");
    EXPECT_EQ(after.tag, "R22");
    EXPECT_EQ(after.row, c.row);
    EXPECT_EQ(after.view, c.view);
    // No image of a record that went stays on the screen.
    ASSERT_FALSE(g_scr->term.shots.empty());
    std::vector<std::string> rows;
    for (size_t r = 0; r < 10; ++r) rows.push_back(g_scr->term.shots.back()[r].substr(0, 3));
    EXPECT_EQ(rows, c.rows);
  }
  g_refuse = g_failing = false;
  ip_del_reg_fn = wm_del_reg;
}

// The item under the cursor in a record's image of the scrolling window,
// current or not, becomes the process's item: PA CODE is IPSE's item 1,
// PA TEXT its item 2; with the cursor off the images there is none.
TEST_F(Scroll, TheItemUnderTheCursor) {
  static std::vector<u16> items;
  items.clear();
  pi_types[kTypeInput].upd_stat = [](PCB *pcb) {
    if (const u8 *p = fp::field(pcb, pdf::PDF4, pdf::kPdfItemNumber, 2)) items.push_back(get_u16le(p));
  };
  g_scr->term.script = {
      {1, 20, "", kKeyNextRecord}, {1, 1, "", kKeyNextRecord}, {0, 0, "", kKeyNextRecord}, {0, 0, "", kKeyEnd}};
  EXPECT_EQ(pt_kit::run(kTypeInput, pt_kit::kIpSe), 2u) << pt_kit::log();
  // Each show after the first holds what the show before it found.
  EXPECT_EQ(items, (std::vector<u16>{0, 2, 1, 0}));
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

}  // namespace ip_scr_test
}  // namespace

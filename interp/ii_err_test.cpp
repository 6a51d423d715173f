// Tests of the lines statements add to a message list, the free text of the
// run-time error display and the box about a file, on the headless terminal
// with the MESSAGE file built from the project's own texts.
#include "interp/ii_err.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "fms/testing/la_testing.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "wm/wm_headless.h"
#include "wm/wm_keys.h"
#include "wm/wm_testing.h"

namespace {
namespace ii_err_test {

using namespace wm_testing;
using velt::get_u16le;
using velt::get_u32le;

// A process with a module whose PDF4 record is a zeroed area, and its
// current message list for 79-character lines.
struct process {
  PCB *pcb;
  u8 *pdf4;
  process() {
    pcb = static_cast<PCB *>(velt::fm_zalloc(sizeof(PCB)));
    auto *m = static_cast<em *>(velt::fm_zalloc(sizeof(em)));
    m->dlf_cnt = 17;
    auto *ira = static_cast<u32 *>(velt::fm_zalloc(18 * sizeof(u32)));
    pdf4 = static_cast<u8 *>(velt::fm_zalloc(velt::pdf::rec_len(velt::pdf::PDF4)));
    ira[2 * velt::pdf::PDF4 + 1] = velt::to_off(pdf4);
    m->ira = ira;
    // Its data location, with the record's length.
    auto *dlf = static_cast<u8 *>(velt::fm_zalloc(18 * velt::dlf_rec::kLen));
    velt::put_u32le(dlf + velt::dlf_rec::kLen + velt::dlf_rec::kIra, 2 * velt::pdf::PDF4 + 1);
    velt::put_u32le(dlf + velt::dlf_rec::kLen + velt::dlf_rec::kSize, velt::pdf::rec_len(velt::pdf::PDF4));
    m->dlf = dlf;
    pcb->module = m;
    pcb->msg_lists[0] = la_create_fi(79, com->base_scope);
  }
  u32 errors() const { return get_u32le(pdf4 + velt::pdf::kPdfErrors); }
  u32 warnings() const { return get_u32le(pdf4 + velt::pdf::kPdfWarnings); }
};

// The records of a list, "number/class/length:text|" each, in key order.
std::string records(arb *a) {
  std::string out;
  u8 rec[200];
  a->key_num = 0;
  a->key_end = nullptr;
  a->rec = rec;
  a->options = kAoFirst;
  if (!fm_start(a)) return "#" + std::to_string(a->status);
  for (;;) {
    a->rec = rec;
    a->max_len = sizeof rec;
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    const u16 n = get_u16le(rec + 6);
    out += std::to_string(get_u32le(rec)) + "/" + std::to_string(get_u16le(rec + 4)) + "/" + std::to_string(n) + ":" +
           std::string(reinterpret_cast<char *>(rec + 8), n) + "|";
  }
  return out;
}

class ErrMessages : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(la_testing::built_root(true)); }
};

TEST_F(ErrMessages, WarningsAndErrorsAreCountedAndListedWithTheirWord) {
  process p;
  const std::string word_w(com->labels[kLblWarning], com->warning_len);
  const std::string word_e(com->labels[kLblError], com->error_len);
  ASSERT_FALSE(word_w.empty());
  const std::string long_text(85, 'x');
  static const struct {
    u16 cls;
    const char *text;
  } cases[] = {{kMsgWarning, "first   "}, {kMsgError, "second"}, {kMsgError, nullptr}};
  // The list is in key order: number 0 for all, errors before warnings.
  std::string expect, expect_w;
  for (const auto &c : cases) {
    const std::string t = c.text != nullptr ? c.text : long_text;
    add_wrn_err(p.pcb, static_cast<u32>(t.size()), t.data(), c.cls);
    // Trailing blanks are not counted; a line is cut to the list's 79.
    std::string line = (c.cls == kMsgWarning ? word_w : word_e) + " - " + t;
    line.resize(std::min<size_t>(line.size(), 79));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    (c.cls == kMsgWarning ? expect_w : expect) +=
        "0/" + std::to_string(c.cls) + "/" + std::to_string(line.size()) + ":" + line + "|";
  }
  EXPECT_EQ(records(p.pcb->msg_lists[0].get()), expect + expect_w);
  EXPECT_EQ(p.warnings(), 1u);
  EXPECT_EQ(p.errors(), 2u);
  EXPECT_EQ(velt::pcb_run_flags(p.pcb) & velt::kRunFlagMsg, velt::kRunFlagMsg);
}

// The free-text record the display gets, or nothing without a display.
std::vector<u8> &shown() {
  static std::vector<u8> r;
  return r;
}

TEST_F(ErrMessages, AFreeTextGoesToTheDisplayCutTo608) {
  process p;
  const std::string text = std::string(600, 'a') + std::string(20, 'b');
  velt::rt_err_point = nullptr;
  EXPECT_EQ(tmp_scr(p.pcb, text.data(), static_cast<u32>(text.size())), 0u);
  static PCB *parent = nullptr;
  velt::rt_err_point = [](PCB *pcb, const u8 *rec, u32 len) -> u32 {
    parent = pcb;
    shown().assign(rec, rec + len);
    return 0x130;
  };
  EXPECT_EQ(tmp_scr(p.pcb, text.data(), static_cast<u32>(text.size())), 0x130u);
  velt::rt_err_point = nullptr;
  EXPECT_EQ(parent, p.pcb);
  ASSERT_EQ(shown().size(), velt::kErrRecLen);
  std::string expect(velt::kErrRecLen, ' ');
  expect[48] = '\xFF';
  expect.replace(49, 608, text.substr(0, 608));
  EXPECT_EQ(std::string(shown().begin(), shown().end()), expect);
}

// ---- The box ----

using screen_t = std::vector<std::string>;

class ErrBox : public ::testing::Test {
 protected:
  headless term;
  u8 cfi[160] = {};

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(la_testing::built_root(true));
    screen_settings();
    term.install();
    term.shots.clear();
    ASSERT_NO_FATAL_FAILURE(data_entry_keymap());
    u32 status = 0;
    ASSERT_EQ(wm_init(&status), 1) << status;
    std::memcpy(cfi + 4, "ABC01CUSTOMER", 13);
  }
  void TearDown() override {
    wm_finish();
    screen_reset();
  }
};

TEST_F(ErrBox, AShortTextGivesFifteenColumnsAndOtherKeysKeepTheBox) {
  static const struct {
    std::vector<u16> keys;
    bool cancel;
  } cases[] = {
      {{kKeyEnter}, false},
      {{kKeyCancel}, true},
      {{kKeyHelpItem, kKeyNextRecord, kKeyEnter}, false},
      {{kKeyEnd, kKeyCancel}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys.size());
    term.shots.clear();
    term.script.clear();
    for (u16 k : c.keys) term.script.push_back({1, 1, "", k});
    const screen_t before = term.screen;
    // Message 790 is "USER:", five characters.
    EXPECT_EQ(mini_scr(nullptr, 790, cfi), c.cancel);
    EXPECT_TRUE(term.script.empty());
    ASSERT_EQ(term.shots.size(), c.keys.size());
    for (const screen_t &s : term.shots) {
      // Rows (24 - 2) / 2 - 3 = 8 to 12, columns (80 - 15) / 2 = 32 to 46.
      EXPECT_EQ(s[6], before[6]);
      EXPECT_EQ(s[7].substr(31, 15), std::string(15, ' '));
      EXPECT_EQ(s[8].substr(31, 15), "     USER:     ");
      EXPECT_EQ(s[9].substr(31, 15), std::string(15, ' '));
      EXPECT_EQ(s[10].substr(31, 15), "ABC 01 CUSTOMER");
      EXPECT_EQ(s[11].substr(31, 15), std::string(15, ' '));
      EXPECT_EQ(s[12], before[12]);
    }
  }
}

TEST_F(ErrBox, ATextAsWideAsTheScreenKeepsTheBoxOnIt) {
  // Message 750 is longer than the screen: the box is the screen's width,
  // the text six narrower.
  char buf[200] = {};
  len_str out{sizeof buf, 0, buf};
  const std::string text(buf, la_xlate(750, &out, nullptr));
  ASSERT_GT(text.size(), 80u);
  term.script = {{1, 1, "", kKeyEnter}};
  EXPECT_FALSE(mini_scr(nullptr, 750, cfi));
  ASSERT_EQ(term.shots.size(), 1u);
  EXPECT_EQ(term.shots[0][8], "   " + text.substr(0, 74) + "   ");
  EXPECT_EQ(term.shots[0][10], std::string(32, ' ') + "ABC 01 CUSTOMER" + std::string(33, ' '));
}

}  // namespace ii_err_test
}  // namespace

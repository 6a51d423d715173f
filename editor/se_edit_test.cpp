// SE_EDIT key by key on the headless terminal: the first display, paging,
// the context line, END and CANCEL, inquire mode, failed starts and the
// editor's children.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "core/com.h"
#include "core/invoc.h"
#include "core/mm.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "editor/testing/se_kit.h"
#include "fms/fm.h"
#include "fms/fms_int.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_call.h"
#include "process/pc.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

namespace {

using se_kit::key;
using se_kit::row;

class SeEdit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(se_kit::start()); }
  const std::vector<std::vector<std::string>> &shots() { return se_kit::screen().shots; }
};

// The first display: the start line's place and the cursor on it.
TEST_F(SeEdit, TheFirstDisplayCentresTheStartLine) {
  struct {
    u32 lines, start;
    const char *top;  // row 2
    i32 cursor;
    i32 end_row;  // the "[END]" row, 0 none shown
  } const cases[] = {
      {0, 0, "[END]", 2, 2},
      {9, 500, "      *        LINE 1", 6, 11},
      {40, 2000, "      *        LINE 11", 11, 0},
      {40, 0, "      *        LINE 1", 2, 0},
  };
  u8 ep = 1;
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.lines) + " lines from " + std::to_string(k.start));
    ++ep;
    if (k.lines != 0) {
      ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(k.lines, ep)));
    }
    se_kit::call c(ep, k.start);
    ASSERT_TRUE(c.edit({key(kKeyCancel)}));
    ASSERT_FALSE(shots().empty());
    const std::vector<std::string> &s = shots()[0];
    EXPECT_EQ(row(s, 2), k.top);
    EXPECT_EQ(se_kit::screen().cursors[0].row, k.cursor);
    EXPECT_EQ(se_kit::screen().cursors[0].col, 1);
    if (k.end_row != 0) {
      EXPECT_EQ(row(s, k.end_row), "[END]");
    }
    EXPECT_EQ(clean_slate, k.lines == 0 ? 1 : 0);
    EXPECT_EQ(c.req->changed, 0);
  }
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

// Paging, key by key: the top line and the cursor after each, and the
// screen as kept.
TEST_F(SeEdit, PagingMovesTheWindowAndTheCursor) {
  struct {
    const char *name;
    u16 key;
    u32 lines, start;
    i32 cursor_before;
    const char *top;  // row 2 after the key
    i32 cursor;
    i32 end_row;  // 0: no "[END]" shown
  } const cases[] = {
      {"last_of_3", kKeyScrollLast, 3, 0, 2, "LINE 1", 4, 5},
      {"up_with_end_shown", kKeyScrollUp, 3, 0, 2, "LINE 1", 2, 5},
      {"down_on_the_first", kKeyScrollDown, 40, 0, 2, "LINE 1", 2, 0},
      {"up", kKeyScrollUp, 40, 0, 2, "LINE 2", 2, 0},
      {"down", kKeyScrollDown, 40, 2000, 11, "LINE 10", 12, 0},
      {"next", kKeyScrollNext, 40, 0, 2, "LINE 18", 2, 0},
      {"prev", kKeyScrollPrev, 40, 3000, 11, "LINE 4", 19, 0},
      {"last_of_40", kKeyScrollLast, 40, 0, 2, "LINE 24", 18, 19},
      {"first", kKeyScrollFirst, 40, 2000, 11, "LINE 1", 11, 0},
  };
  u8 ep = 60;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    ++ep;
    ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(k.lines, ep)));
    se_kit::call c(ep, k.start);
    ASSERT_TRUE(c.edit({key(k.key, k.cursor_before), key(kKeyCancel)}));
    ASSERT_EQ(shots().size(), 2u);
    EXPECT_EQ(se_kit::screen().cursors[0].row, k.cursor_before);
    const std::vector<std::string> &s = shots()[1];
    EXPECT_EQ(row(s, 2).substr(row(s, 2).find_first_not_of(" *")), k.top);
    EXPECT_EQ(se_kit::screen().cursors[1].row, k.cursor);
    for (i32 r = 2; r <= 19; ++r) EXPECT_EQ(row(s, r) == "[END]", r == k.end_row) << "row " << r;
    se_kit::expect_screen(std::string("paging_") + k.name, s);
  }
}

// The context line: the owner with its key fields by event point on the
// left, the process type and the event point's name at the right end.
TEST_F(SeEdit, TheContextLineNamesOwnerKeysAndEventPoint) {
  struct {
    u8 ep;
    const char *left, *right;
  } const cases[] = {
      {11, "TPROC", "INPUT  (Set Extended Values)"},
      {12, "TPROC(3)45", "INPUT  (\?\?\?)"},
      {25, "TPROC(3)45", "INPUT  (End of Frame)"},
      {26, "TPROC(3)45.7", "INPUT  (\?\?\?)"},
      {30, "TPROC(3)45.7", "INPUT  (\?\?\?)"},
      {47, "TPROC(3)45.7.9", "INPUT  (\?\?\?)"},
      {62, "TPROC(3)45.7.9", "INPUT  (Post Invocation)"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.ep);
    se_kit::call c(k.ep);
    c.req->key1 = 3;
    c.req->key2 = 45;
    c.req->key3 = 7;
    c.req->key5 = 9;
    ASSERT_TRUE(c.edit({key(kKeyCancel)}));
    const std::string left = k.left, right = k.right;
    EXPECT_EQ(row(shots()[0], 1), left + std::string(80 - left.size() - right.size(), ' ') + right);
  }
}

// The group of event point ep as stored: "header" or "<sequence> <text>"
// for each of its records in key order.
std::vector<std::string> stored_group(u8 ep) {
  const std::string all = se_kit::stored();
  std::vector<std::string> out;
  for (size_t at = 0; at + dstmt::kLen <= all.size(); at += dstmt::kLen + 1) {
    const auto *r = reinterpret_cast<const u8 *>(all.data() + at);
    if (r[dstmt::kEp] != ep) continue;
    if (velt::get_u16le(r + dstmt::kVerb) == kVerbHeader) {
      out.emplace_back("header");
      continue;
    }
    std::string text(reinterpret_cast<const char *>(r + dstmt::kOps), 64);
    out.push_back(std::to_string(velt::get_u32le(r + dstmt::kSeq)) + " " +
                  text.substr(0, text.find_last_not_of(' ') + 1));
  }
  return out;
}

// The loop's seam, standing for the commands that change lines: at the
// first show of a run a line "NEW" goes in after the first line.
struct changes {
  static inline int shows = 0;
  static inline se_request *running = nullptr;
  static inline std::function<void(se_ctx *)> more;
  changes() {
    shows = 0;
    running = nullptr;
    velt::se_loop_seam = [](se_ctx *c) {
      running = se_context;
      if (more) more(c);
      if (shows++ != 0) return false;
      se_line *l = nullptr;
      NEW_LINE(&l, c->lines.head->rec.get(), &c->lines);
      std::memset(l->rec.get() + dstmt::kOps, ' ', 64);
      std::memcpy(l->rec.get() + dstmt::kOps, "NEW", 3);
      // From the tail to after the first line.
      c->lines.tail = l->prev;
      c->lines.tail->next = nullptr;
      l->next = c->lines.head->next;
      l->prev = c->lines.head;
      c->lines.head->next->prev = l;
      c->lines.head->next = l;
      ++c->line_count;
      return true;
    };
  }
  ~changes() {
    velt::se_loop_seam = nullptr;
    more = nullptr;
  }
};

// END writes the lines back numbered from 100 only when they changed;
// CANCEL writes nothing; either way the request is over when SE_EDIT
// returns.
TEST_F(SeEdit, EndWritesChangedLinesAndCancelNothing) {
  struct {
    const char *what;
    bool change;
    std::vector<u16> options;  // before the end key
    u16 end_key;
    u8 changed;
    std::vector<std::string> group;  // empty: as stored before
  } const cases[] = {
      {"END without change", false, {}, kKeyEnd, 0, {}},
      {"END after a line went in",
       true,
       {},
       kKeyEnd,
       1,
       {"header", "100 LINE 1", "200 NEW", "300 LINE 2", "400 LINE 3"}},
      {"CANCEL after a line went in", true, {}, kKeyCancel, 1, {}},
      {"END after OPTION 10", false, {10}, kKeyEnd, 1, {"header"}},
      {"END after OPTION 10 and OPTION 11", false, {10, 11}, kKeyEnd, 0, {}},
  };
  u8 ep = 80;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ++ep;
    ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(3, ep)));
    const std::string before = se_kit::stored();
    se_kit::call c(ep);
    {
      std::optional<changes> seam;
      if (k.change) seam.emplace();
      std::vector<se_kit::answer> keys;
      for (u16 o : k.options) keys.push_back(key(o));
      keys.push_back(key(k.end_key));
      ASSERT_TRUE(c.edit(keys));
      if (k.change) {
        EXPECT_EQ(changes::running, c.req);
      }
    }
    EXPECT_EQ(c.req->changed, k.changed);
    EXPECT_EQ(se_context, nullptr);
    if (k.group.empty()) {
      EXPECT_EQ(se_kit::stored(), before);
    } else {
      EXPECT_EQ(stored_group(ep), k.group);
    }
  }
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

// A save the statement file refuses keeps the editor up with its lines and
// the stored group as it was; END then tries again, or CANCEL leaves it.
TEST_F(SeEdit, ARefusedSaveKeepsTheRunAndTheStoredGroup) {
  struct {
    u16 second;
    std::vector<std::string> group;  // empty: as stored before
  } const cases[] = {
      {kKeyEnd, {"header", "100 LINE 1", "200 NEW", "300 LINE 2", "400 LINE 3"}},
      {kKeyCancel, {}},
  };
  u8 ep = 90;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.second == kKeyEnd ? "END again" : "CANCEL");
    ++ep;
    ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(3, ep)));
    const std::string before = se_kit::stored();
    se_kit::sys_errors.clear();
    se_kit::call c(ep);
    {
      changes seam;
      // The first END's second write (its first line) is refused.
      static std::unique_ptr<se_kit::failing_change> fault;
      changes::more = [](se_ctx *x) {
        if (changes::shows == 0)
          fault = std::make_unique<se_kit::failing_change>(x->stmt_arb, 0, 2);
        else
          fault.reset();
      };
      ASSERT_TRUE(c.edit({key(kKeyEnd), key(k.second)}));
      fault.reset();
    }
    ASSERT_EQ(shots().size(), 2u) << "the run ended at the refused END";
    std::vector<u8> waits;  // the shows that waited for a key
    for (u8 m : se_kit::screen().modes)
      if (m & kShowInput) waits.push_back(m);
    EXPECT_NE(waits.at(1) & kShowBeep, 0);
    EXPECT_EQ(row(shots()[1], 2), "      *        LINE 1");
    ASSERT_EQ(se_kit::sys_errors.size(), 1u);
    EXPECT_NE(se_kit::sys_errors[0].find("save()"), std::string::npos) << se_kit::sys_errors[0];
    EXPECT_EQ(c.req->changed, 1);
    if (k.group.empty()) {
      EXPECT_EQ(se_kit::stored(), before);
    } else {
      EXPECT_EQ(stored_group(ep), k.group);
    }
  }
}

// In inquire mode (the caller's DEFAULT MODE 3) OPTION 10 and OPTION 1
// beep and change nothing; otherwise OPTION 10 clears the lines.
TEST_F(SeEdit, InquireModeRefusesTheChangingOptions) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(3, 100)));
  static int children = 0;
  velt::se_child_seam = [](invoc *) { ++children; };
  struct {
    u8 mode;
    u16 option;
    bool beep;
    const char *row2;
    int children;
  } const cases[] = {
      {3, 10, true, "      *        LINE 1", 0},
      {3, 1, true, "      *        LINE 1", 0},
      {1, 10, false, "[END]", 0},
      {1, 1, false, "      *        LINE 1", 1},
  };
  const std::string before = se_kit::stored();
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.mode) + " OPTION " + std::to_string(k.option));
    children = 0;
    se_kit::call c(100);
    *c.from.default_mode = k.mode;
    ASSERT_TRUE(c.edit({key(k.option), key(kKeyCancel)}));
    ASSERT_EQ(shots().size(), 2u);
    EXPECT_EQ((se_kit::screen().modes[1] & kShowBeep) != 0, k.beep);
    EXPECT_EQ(row(shots()[1], 2), k.row2);
    EXPECT_EQ(children, k.children);
    EXPECT_EQ(c.req->changed, k.mode == 3 ? 0 : k.option == 10 ? 1 : 0);
  }
  velt::se_child_seam = nullptr;
  EXPECT_EQ(se_kit::stored(), before);
}

// A terminal of 25 rows and 132 columns: 19 statement rows of 132 columns.
TEST(SeEditWide, ATerminalOf25By132) {
  ASSERT_NO_FATAL_FAILURE(se_kit::start(25, 132));
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(40, 110)));
  se_kit::call c(110);
  ASSERT_TRUE(c.edit({key(kKeyCancel)}));
  const std::vector<std::string> &s = se_kit::screen().shots[0];
  ASSERT_EQ(s.size(), 25u);
  EXPECT_EQ(s[0].size(), 132u);
  EXPECT_EQ(row(s, 20), "      *        LINE 19");
  EXPECT_EQ(row(s, 21), "");
  EXPECT_EQ(row(s, 22), "  1) Toolbox     2) Move     3) Copy     4) Search     5) Replace     6) XCopy");
  EXPECT_EQ(row(s, 1).size(), 132u);
}

// The editor's children as they are invoked: help with the calling
// process's screen handles, the toolbox with the editor's surface and its
// option flag; the cursor is where it was after help.
TEST_F(SeEdit, HelpAndTheToolboxRunAsChildrenOfTheCaller) {
  static std::vector<invoc> seen;
  static srf *editor_srf = nullptr;
  seen.clear();
  velt::se_child_seam = [](invoc *inv) {
    seen.push_back(*inv);
    editor_srf = phy_srf;
  };
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(9, 120)));
  se_kit::call c(120);
  ASSERT_TRUE(c.edit({key(kKeyHelpItem, 5, 3), key(1, 4, 1), key(kKeyCancel)}));
  velt::se_child_seam = nullptr;
  ASSERT_EQ(seen.size(), 2u);
  struct {
    const char *name;
    void *surface1, *surface2;
    u8 option;
  } const want[] = {
      {"DRL EDITOR (HELP)", c.from.pcb->inv.surface1.get(), c.from.pcb->inv.surface2.get(), seen[0].query_opt},
      {"DRL EDITOR (TOOLBOX)", editor_srf, c.from.pcb->inv.surface2.get(), '1'},
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(want[i].name);
    const invoc &v = seen[i];
    EXPECT_EQ(std::string(v.ap, 3) + std::string(v.ver, 2), "0AD00");
    EXPECT_EQ(v.type, 2);
    EXPECT_EQ(std::string(v.name, 30), (want[i].name + std::string(30, ' ')).substr(0, 30));
    EXPECT_EQ(v.kind, 0);
    EXPECT_EQ(v.chain, 1);
    EXPECT_EQ(v.parent.get(), c.from.pcb);
    EXPECT_EQ(v.surface1.get(), want[i].surface1);
    EXPECT_EQ(v.surface2.get(), want[i].surface2);
    EXPECT_EQ(v.query_opt, want[i].option);
  }
  EXPECT_NE(editor_srf, nullptr);
  EXPECT_NE(seen[0].query_opt, '1');
  const std::vector<ut_point> &at = se_kit::screen().cursors;
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(at[1].row, 5);
  EXPECT_EQ(at[1].col, 3);
}

// A toolbox that runs a nested editor gives the outer one back every
// global as it was: its request, the calling process, its surface, its
// dictionary files, its warning windows and its scan's application.
TEST_F(SeEdit, TheToolboxKeepsEveryEditorGlobal) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(3, 121)));
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(5, 122)));
  struct view {
    se_request *context;
    PCB *pcb;
    srf *phy;
    arb *files[4];
    reg *warn[2];
    char scan_ap[3];
    bool operator==(const view &o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
  };
  static std::vector<view> views;
  views.clear();
  const auto now = [] {
    view v;
    std::memset(&v, 0, sizeof v);
    v.context = se_context;
    v.pcb = the_pcb;
    v.phy = phy_srf;
    v.files[0] = cur_delem_arb;
    v.files[1] = lang_delem_arb;
    v.files[2] = cur_dtoken_arb;
    v.files[3] = lang_dtoken_arb;
    v.warn[0] = unknown_ap_reg;
    v.warn[1] = unknown_fi_reg;
    std::memcpy(v.scan_ap, se_scan.ap, 3);
    return v;
  };
  static view (*take)() = nullptr;
  take = now;
  velt::se_loop_seam = [](se_ctx *) {
    views.push_back(take());
    return false;
  };
  // The toolbox: another editor on another group of another application's
  // scan, for another caller; its run ends with CANCEL.
  static std::unique_ptr<se_kit::call> nested;
  static bool nested_ok = false;
  nested = std::make_unique<se_kit::call>(122);
  velt::se_child_seam = [](invoc *) {
    std::memcpy(se_scan.ap, "XYZ", 3);
    nested_ok = se_edit(nested->from.pcb, nested->req);
  };
  se_kit::call c(121);
  ASSERT_TRUE(c.edit({key(1), key(kKeyCancel), key(kKeyEnd)}));
  velt::se_child_seam = nullptr;
  velt::se_loop_seam = nullptr;
  EXPECT_TRUE(nested_ok);
  // The outer run's shows: before the toolbox, the nested run's, after it.
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].context, c.req);
  EXPECT_EQ(views[1].context, nested->req);
  EXPECT_TRUE(views[2] == views[0]);
  EXPECT_NE(views[0].warn[0], nullptr);
  EXPECT_NE(views[0].files[0], nullptr);
  nested.reset();
  EXPECT_EQ(se_context, nullptr);
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

// A request naming the memory file edits the group in "MSTMT   ", not in
// the STMT design file.
TEST_F(SeEdit, ARequestForTheMemoryFileEditsIt) {
  FDB f{};
  KDB kdb[kCatKeys]{};
  SDB sdb[kCatSegs]{};
  INIT_SE_STMT_FDB(&f, kdb, sdb, "ABC", "00", true);
  ASSERT_TRUE(FM_CREATE(&f, com->base_scope, 0, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) << f.status;
  arb *mem = f.fi_arb.get();
  const std::vector<sc_testing::stmt> lines = se_kit::group(3, 130);
  std::vector<const u8 *> recs;
  for (const sc_testing::stmt &l : lines) recs.push_back(l.rec);
  ASSERT_EQ(velt::se_text_begin("ABC", "00"), 0);
  ASSERT_TRUE(se_save_group(mem, lines[0].rec, recs.data(), 3)) << mem->status;
  velt::se_text_end();
  const std::string design = se_kit::stored();
  se_kit::call c(130);
  c.req->memory_file = 1;
  {
    changes seam;
    ASSERT_TRUE(c.edit({key(kKeyEnd)}));
  }
  EXPECT_EQ(c.req->changed, 1);
  EXPECT_EQ(se_kit::stored(), design);
  const std::string all = fm_testing::records(mem);
  std::vector<std::string> seqs;
  for (size_t at = 0; at + dstmt::kLen <= all.size(); at += dstmt::kLen + 1)
    seqs.push_back(std::to_string(velt::get_u32le(reinterpret_cast<const u8 *>(all.data() + at) + dstmt::kSeq)));
  EXPECT_EQ(seqs, (std::vector<std::string>{"0", "100", "200", "300", "400"}));
  FM_CLOSE(mem, kAoCloseDel);
}

// SE_EDIT as an internal routine: the caller's area, passed by address,
// is the request when it holds 64 bytes; a shorter one fails the CALL and
// starts nothing.
TEST_F(SeEdit, TheInternalRoutineTakesA64ByteRequest) {
  ASSERT_NE(velt::ii_ifn_point(velt::IFN_SE_EDIT), nullptr);
  for (const u16 len : {63, 64}) {
    SCOPED_TRACE(len);
    se_kit::call c(140);
    // An odd address: the area need not be aligned for the request's numbers.
    u8 *area = fm_testing::buf(65) + 1;
    std::memcpy(area, c.req, sizeof(se_request));
    area[55] = 0xEE;
    velt::ii_args a;
    a.pcb = c.from.pcb;
    a.count = 1;
    a.rec[0].kind = 1;
    a.rec[0].by_addr = 1;
    a.rec[0].len = len;
    a.rec[0].data = area;
    se_kit::screen().script.assign({key(kKeyCancel)});
    se_kit::screen().shots.clear();
    EXPECT_EQ(velt::ii_ifn_point(velt::IFN_SE_EDIT)(a), len == 64 ? 1u : 0u);
    EXPECT_EQ(shots().size(), len == 64 ? 1u : 0u);
    EXPECT_EQ(area[55], len == 64 ? 0 : 0xEE);
    se_kit::screen().script.clear();
  }
}

// A literal set into an alpha field longer than the literal's 22
// characters is judged without reading past it.
TEST_F(SeEdit, ALiteralIntoALongFieldIsJudged) {
  ASSERT_EQ(velt::se_text_begin("ABC", "00"), 0);
  char line[kLineLen + 1];
  std::snprintf(line, sizeof line, "%-80s", "      SET      ABC SE TEXT30                  =      A LITERAL");
  se_ctx c{};
  c.line_len = kLineLen;
  c.line_text = line;
  u8 rec[dstmt::kLen] = {};
  u16 col = 0, start = 0;
  EXPECT_TRUE(se_degen_stmt(&c, rec, &col, &start)) << col;
  velt::se_text_end();
}

// DELETE MODE on lines enters the delete range, in which END is no end and
// CANCEL leaves it; on no lines it is no range command, and END ends.
TEST_F(SeEdit, ARangeModeHoldsUntilCancel) {
  struct {
    u32 lines;
    std::vector<u16> keys;
    size_t shows;  // the shows that waited for a key
  } const cases[] = {
      {3, {kKeyDeleteMode, kKeyEnd, kKeyCancel, kKeyEnd}, 4},
      {0, {kKeyDeleteMode, kKeyEnd}, 2},
  };
  u8 ep = 150;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.lines);
    ++ep;
    if (k.lines != 0) {
      ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(k.lines, ep)));
    }
    const std::string before = se_kit::stored();
    se_kit::call c(ep);
    std::vector<se_kit::answer> keys;
    for (u16 key_code : k.keys) keys.push_back(key(key_code));
    ASSERT_TRUE(c.edit(keys));
    EXPECT_EQ(shots().size(), k.shows);
    EXPECT_EQ(c.req->changed, 0);
    EXPECT_EQ(se_kit::stored(), before);
  }
}

// The request's start message is shown with the first display only.
TEST_F(SeEdit, TheStartMessageShowsWithTheFirstDisplay) {
  se_kit::call c(160);
  c.req->start_msg = 1030;
  ASSERT_TRUE(c.edit({key(kKeyScrollUp), key(kKeyCancel)}));
  ASSERT_EQ(shots().size(), 2u);
  const auto shows = [](const std::vector<std::string> &s) {
    for (const std::string &r : s)
      if (r.find("Start of Process") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(shows(shots()[0]));
  EXPECT_FALSE(shows(shots()[1]));
}

// The data root's file of an application, as text.
std::string root_file(const char *app, const char *name) {
  return std::string(com->inst_paths[1].str.get(), com->inst_paths[1].len) + "/00/" + app + "/Data/" + name;
}

// While it lives, a file of the root is away (renamed) or damaged (its
// first bytes overwritten), and then as it was.
class spoilt_file {
 public:
  spoilt_file(const std::string &path, bool away) : path_(path), away_(away) {
    if (away_) {
      std::rename(path_.c_str(), (path_ + ".away").c_str());
      return;
    }
    std::ifstream in(path_, std::ios::binary);
    kept_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::ofstream(path_, std::ios::binary | std::ios::in) << std::string(64, '\x5a');
  }
  ~spoilt_file() {
    if (away_)
      std::rename((path_ + ".away").c_str(), path_.c_str());
    else
      std::ofstream(path_, std::ios::binary | std::ios::trunc) << kept_;
  }

 private:
  std::string path_;
  bool away_;
  std::string kept_;
};

// Every live block of the window manager, of SEPOOL and of the memory
// files as its pool's name and the place that asked for it (caches that
// other pools keep grow and stay, and the window manager's surfaces leave
// two blocks of the file manager each).
std::multiset<std::string> blocks_now() {
  std::multiset<std::string> out;
  for (int i = 0; i < 256; ++i)
    for (auto *p = static_cast<mm_pool_rec *>(mm_pool[i].first.get()); p != nullptr;
         p = static_cast<mm_pool_rec *>(p->bucket_link.next.get()))
      if (const std::string name(p->name, 11); name == " WM        " || name == " SEPOOL    " || name[0] == 0)
        for (auto *b = static_cast<mm_block *>(p->block_list.first.get()); b != nullptr;
             b = static_cast<mm_block *>(b->pool_link.next.get()))
          out.insert((name[0] == 0 ? std::string("memory file") : name) + " " + b->file + ":" +
                     std::to_string(b->line));
  return out;
}

// The blocks live now and not in before, one a line.
std::string added(const std::multiset<std::string> &before) {
  std::multiset<std::string> now = blocks_now();
  for (const std::string &b : before)
    if (auto at = now.find(b); at != now.end()) now.erase(at);
  std::string out;
  for (const std::string &b : now) out += b.c_str() + std::string("\n");
  return out;
}

u32 windows() {
  u32 n = 0;
  for (auto *r = static_cast<reg *>(wm_x.wnds.first.get()); r != nullptr; r = static_cast<reg *>(r->glink.next.get()))
    ++n;
  return n;
}

// A start that fails ends the call false with its reason, and leaves no
// window, file or block of the run behind.
TEST_F(SeEdit, AFailedStartLeavesNothing) {
  {
    // A first run loads what outlives runs.
    se_kit::call warm(40);
    ASSERT_TRUE(warm.edit({key(kKeyCancel)}));
  }
  struct {
    const char *what;
    const char *app, *file;
    bool away;
    u8 error;
  } const cases[] = {
      {"no 0LA ELEMENT file", "0LA", "ELEMENT.dat", true, 7},
      {"ABC's TOKEN file damaged", "ABC", "TOKEN.dat", false, 8},
      {"0LA's TOKEN file damaged", "0LA", "TOKEN.dat", false, 9},
  };
  const auto expect_nothing_left = [](se_kit::call &c, u8 error, const std::function<void()> &spoil) {
    const u32 wnds = windows();
    const std::multiset<std::string> blocks = blocks_now();
    spoil();
    EXPECT_EQ(c.req->error, error);
    EXPECT_EQ(windows(), wnds);
    EXPECT_EQ(added(blocks), "");
    EXPECT_EQ(se_context, nullptr);
  };
  {
    SCOPED_TRACE("a surface refused");
    se_kit::call c(41);
    expect_nothing_left(c, 1, [&] {
      // The memory driver refuses the surface's first file.
      static const fms_fn *real = fms_driver(kClassMemory);
      static fms_fn refusing = *real;
      refusing.create = [](arb *a, STRM *) -> u8 {
        a->status = 22;
        return 0;
      };
      fms_bind(kClassMemory, &refusing);
      const bool ok = c.edit({});
      fms_bind(kClassMemory, real);
      EXPECT_FALSE(ok);
    });
  }
  {
    SCOPED_TRACE("the statement file refused with a status whose low byte is 0");
    se_kit::call c(41);
    expect_nothing_left(c, 255, [&] {
      static const fms_fn *real = fms_driver(kDrvNative);
      static fms_fn refusing = *real;
      // The statement file only: the dictionary's files open as ever.
      refusing.open = [](arb *a, STRM *st) -> u8 {
        if (std::memcmp(st->lfb->lfn->path.file, "STMT    ", 8) != 0) return real->open(a, st);
        a->status = 0x31000;
        return 0;
      };
      fms_bind(kDrvNative, &refusing);
      const bool ok = c.edit({});
      fms_bind(kDrvNative, real);
      EXPECT_FALSE(ok);
    });
  }
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    se_kit::call c(41);
    const u32 wnds = windows();
    const std::multiset<std::string> blocks = blocks_now();
    {
      spoilt_file f(root_file(k.app, k.file), k.away);
      EXPECT_FALSE(c.edit({}));
    }
    EXPECT_EQ(c.req->error, k.error);
    EXPECT_EQ(windows(), wnds);
    EXPECT_EQ(added(blocks), "");
    EXPECT_EQ(se_context, nullptr);
  }
}

}  // namespace

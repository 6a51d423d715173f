// External copy key by key on the headless terminal: the chooser answered
// through DRLEPASS, the source editor's marks, the place the copies land,
// their key, numbers and stamps, CANCEL at each step, a source group
// without lines, and what is left of the source editor afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "core/com.h"
#include "core/invoc.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "editor/testing/se_kit.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "wm/wm_keys.h"

namespace se_xcopy_test {
namespace {

using se_kit::key;
using se_kit::row;
using keys = std::vector<se_kit::answer>;

constexpr u8 kTargetEp = 2, kSourceEp = 3, kEmptyEp = 4;
constexpr i32 kOptRow = 20;  // the option line's first row on 24 rows

// The chooser: what it found in DRLEPASS, and what it leaves there (the
// group of event point ep of the request's owner, or "E").
struct chooser {
  static inline se_request seen;
  static inline int runs = 0;
  static inline u8 ep = kSourceEp;
  static inline bool leave = false;
};

void answer_chooser(invoc *inv) {
  ASSERT_EQ(std::string(inv->name, 30), "DRL EDITOR (XCOPY)            ");
  ASSERT_EQ(inv->type, 2);
  ++chooser::runs;
  EXPECT_TRUE(se_kit::pass_exchange("ABC", &chooser::seen, [](se_request *r) {
    r->ep = chooser::ep;
    if (chooser::leave) r->error = 'E';
  }));
}

std::vector<sc_testing::stmt> lines(const char *stem, u32 n, u8 ep) {
  std::vector<sc_testing::stmt> out;
  for (u32 i = 1; i <= n; ++i) {
    const std::string text = std::string(stem) + " " + std::to_string(i);
    out.push_back(sc_testing::stmt(sc_testing::kVComment).owner(2, "TPROC").ep(ep).text(0, text.c_str(), 64));
  }
  return out;
}

// A stored line of TPROC: its comment, whether its add stamp is the one
// given, whether its key and number are those of line n of event point ep.
struct stored_line {
  std::string text;
  bool stamped;
};
std::vector<stored_line> stored_group(u8 ep, const u8 *stamp, std::string *numbering) {
  std::vector<stored_line> out;
  const std::string all = se_kit::stored();
  const sc_testing::stmt group = sc_testing::stmt(sc_testing::kVComment).owner(2, "TPROC").ep(ep);
  const u8 *key = group.rec;
  u32 n = 0;
  for (size_t at = 0; at + dstmt::kLen <= all.size(); at += dstmt::kLen + 1) {
    const auto *r = reinterpret_cast<const u8 *>(all.data() + at);
    if (std::memcmp(r, key, 48) != 0 || velt::get_u16le(r + dstmt::kVerb) == kVerbHeader) continue;
    if (velt::get_u32le(r + dstmt::kSeq) != ++n * 100) *numbering += "bad number at line " + std::to_string(n) + " ";
    std::string t(reinterpret_cast<const char *>(r + dstmt::kOps), 64);
    out.push_back({t.substr(0, t.find_last_not_of(' ') + 1), std::memcmp(r + dstmt::kAddStamp, stamp, 8) == 0});
  }
  return out;
}

// The source editor's paste buffer opens no more.
bool source_buffer_opens() {
  FDB f{};
  KDB kdb[kCatKeys]{};
  SDB sdb[kCatSegs]{};
  INIT_SE_STMT_FDB(&f, kdb, sdb, "ABC", "00", false);
  f.fi_class = kClassMemory;
  f.path.file[7] = '2';
  if (!FM_OPEN(&f, com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) return false;
  FM_CLOSE(f.fi_arb.get(), 0);
  return true;
}

// The first shot whose option line starts with the text; -1 none.
int shot_with(const char *opt) {
  const auto &shots = se_kit::screen().shots;
  for (size_t i = 0; i < shots.size(); ++i)
    if (row(shots[i], kOptRow).rfind(opt, 0) == 0) return static_cast<int>(i);
  return -1;
}

class SeXcopy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(se_kit::start());
    velt::se_child_seam = answer_chooser;
    foreign = 0;
    velt::se_loop_seam = [](se_ctx *c) {
      if (xcopy_opt != 0) return false;
      std::memcpy(stamp, c->audit.audit_stamp, 8);
      // Every line of the editor holds its group's key and its place.
      u32 n = 0;
      for (se_line *l = c->lines.head.get(); l != nullptr; l = l->next.get())
        if (std::memcmp(l->rec.get(), c->new_stmt, 48) != 0 || velt::get_u32le(l->rec.get() + dstmt::kSeq) != ++n)
          ++foreign;
      if (n != c->line_count) ++foreign;
      return false;
    };
  }
  void TearDown() override {
    velt::se_child_seam = nullptr;
    velt::se_loop_seam = nullptr;
  }
  static inline u8 stamp[8];
  static inline int foreign = 0;  // lines seen with another group's key or out of place
};

TEST_F(SeXcopy, TheMarkedRangeLandsWhereTheUserSays) {
  struct {
    const char *what;
    u32 target_lines;
    u8 source_ep;
    bool leave;
    keys k;                         // after OPTION 6, to the end of the run
    std::vector<const char *> got;  // the stored group, "+" before a copy
  } const cases[] = {
      {"the chooser left", 3, kSourceEp, true, {key(kKeyEnd)}, {"LINE 1", "LINE 2", "LINE 3"}},
      {"below the last line",
       3,
       kSourceEp,
       false,
       {key(kKeyEnter, 3), key(kKeyEnter, 5), key(kKeyEnter, 5), key(kKeyEnd)},
       {"LINE 1", "LINE 2", "LINE 3", "+SRC 2", "+SRC 3", "+SRC 4"}},
      {"before the first line",
       3,
       kSourceEp,
       false,
       {key(kKeyEnter, 3), key(kKeyEnter, 5), key(kKeyEnter, 2), key(kKeyEnd)},
       {"+SRC 2", "+SRC 3", "+SRC 4", "LINE 1", "LINE 2", "LINE 3"}},
      {"marked upwards, into the middle",
       3,
       kSourceEp,
       false,
       {key(kKeyEnter, 6), key(kKeyEnter, 4), key(kKeyEnter, 3), key(kKeyEnd)},
       {"LINE 1", "+SRC 3", "+SRC 4", "+SRC 5", "LINE 2", "LINE 3"}},
      {"one line into an empty group",
       0,
       kSourceEp,
       false,
       {key(kKeyEnter, 2), key(kKeyEnter, 2), key(kKeyEnter, 2), key(kKeyEnd)},
       {"+SRC 1"}},
      {"CANCEL choosing the place",
       3,
       kSourceEp,
       false,
       {key(kKeyEnter, 3), key(kKeyEnter, 5), key(kKeyCancel), key(kKeyEnd)},
       {"LINE 1", "LINE 2", "LINE 3"}},
      {"CANCEL in the source editor",
       3,
       kSourceEp,
       false,
       {key(kKeyCancel), key(kKeyEnd)},
       {"LINE 1", "LINE 2", "LINE 3"}},
      {"CANCEL after the start mark",
       3,
       kSourceEp,
       false,
       {key(kKeyEnter, 3), key(kKeyCancel), key(kKeyEnd)},
       {"LINE 1", "LINE 2", "LINE 3"}},
      // Every key but CANCEL is ignored there: a search would read CANCEL
      // as its own, and the script would run out of step.
      {"a source group without lines",
       3,
       kEmptyEp,
       false,
       {key(kKeyEnter, 2), key(4), key(kKeyAddMode), key(kKeyEnd), key(kKeyCancel), key(kKeyEnd)},
       {"LINE 1", "LINE 2", "LINE 3"}},
      // A move or copy range, a change, an add, a replace, a clear, the
      // toolbox or another external copy would each read the keys after
      // it as its own.
      {"the editing keys in the source editor",
       3,
       kSourceEp,
       false,
       {key(2, 3), key(3, 3), key(kKeyDeleteMode, 3), key(kKeyChangeMode, 3), key(kKeyAddMode, 3), key(5), key(10),
        key(11), key(1), key(6), key(kKeyEnter, 3), key(kKeyEnter, 3), key(kKeyEnter, 5), key(kKeyEnd)},
       {"LINE 1", "LINE 2", "LINE 3", "+SRC 2"}},
      {"twice in one run",
       3,
       kSourceEp,
       false,
       {key(kKeyEnter, 2), key(kKeyEnter, 2), key(kKeyEnter, 5), key(6), key(kKeyEnter, 6), key(kKeyEnter, 6),
        key(kKeyEnter, 2), key(kKeyEnd)},
       {"+SRC 5", "LINE 1", "LINE 2", "LINE 3", "+SRC 1"}},
  };
  u8 ep = 10;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ++ep;
    ASSERT_NO_FATAL_FAILURE(se_kit::write(lines("SRC", 5, kSourceEp)));
    if (k.target_lines != 0) {
      ASSERT_NO_FATAL_FAILURE(se_kit::write(lines("LINE", k.target_lines, ep)));
    }
    chooser::runs = 0;
    chooser::ep = k.source_ep;
    chooser::leave = k.leave;
    se_kit::call c(ep);
    keys script = {key(6)};
    script.insert(script.end(), k.k.begin(), k.k.end());
    ASSERT_TRUE(c.edit(script));

    // The chooser found the editor's own request.
    EXPECT_GE(chooser::runs, 1);
    se_request want = *c.req;
    want.changed = 0;
    EXPECT_EQ(std::memcmp(&chooser::seen, &want, sizeof want), 0);
    std::string numbering;
    const std::vector<stored_line> got = stored_group(ep, stamp, &numbering);
    EXPECT_EQ(numbering, "");
    EXPECT_EQ(foreign, 0);
    foreign = 0;
    std::vector<std::string> texts, want_texts;
    for (const stored_line &l : got) texts.push_back((l.stamped ? "+" : "") + l.text);
    for (const char *t : k.got) want_texts.emplace_back(t);
    EXPECT_EQ(texts, want_texts);
    const std::vector<stored_line> source = stored_group(kSourceEp, stamp, &numbering);
    EXPECT_EQ(source.size(), 5u) << "the source group is as it was";
    EXPECT_FALSE(source_buffer_opens());
    EXPECT_EQ(xcopy_opt, 0);
    EXPECT_EQ(xcopy_buf_arb, nullptr);
    // The option line ends with the menu.
    const auto &shots = se_kit::screen().shots;
    ASSERT_FALSE(shots.empty());
    EXPECT_EQ(row(shots.back(), kOptRow + 1),
              "  1) Toolbox     2) Move     3) Copy     4) Search     5) Replace     6) XCopy");
    EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
  }
}

// The source editor's screen: its own group's context line over the
// editor's, its prompts in turn with the start mark shown, then the
// editor's screen again.
TEST_F(SeXcopy, TheSourceEditorShowsItsGroupAndPrompts) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(lines("SRC", 5, kSourceEp)));
  ASSERT_NO_FATAL_FAILURE(se_kit::write(lines("LINE", 3, kTargetEp)));
  chooser::ep = kSourceEp;
  chooser::leave = false;
  // The marks each show of the source editor left, by its state then.
  static std::vector<std::pair<int, std::vector<i32>>> marks;
  marks.clear();
  velt::se_loop_seam = [](se_ctx *) {
    if (xcopy_opt != 0) marks.emplace_back(xcopy_opt, se_kit::marked_rows());
    return false;
  };
  se_kit::call c(kTargetEp);
  ASSERT_TRUE(
      c.edit({key(6), key(9, 4), key(kKeyEnter, 3), key(9, 4), key(kKeyEnter, 5), key(kKeyCancel), key(kKeyCancel)}));
  const std::vector<std::pair<int, std::vector<i32>>> want_marks = {{1, {}}, {1, {}}, {2, {}}, {2, {3}}};
  EXPECT_EQ(marks, want_marks);
  const auto &shots = se_kit::screen().shots;
  const int start = shot_with(" Start XCopy Where?"), end = shot_with(" End XCopy Where?"),
            place = shot_with(" XCopy To Where?");
  ASSERT_GT(start, 0);
  ASSERT_GT(end, start);
  ASSERT_GT(place, end);
  const std::string own = row(shots[0], 1);
  EXPECT_NE(row(shots[start], 1), own);
  EXPECT_EQ(row(shots[end], 1), row(shots[start], 1));
  EXPECT_EQ(row(shots[start], 2), "      *        SRC 1");
  EXPECT_EQ(row(shots[start], kOptRow + 1), "                          Cancel (Cancel XCopy)");
  EXPECT_EQ(row(shots[place], 1), own);
  EXPECT_EQ(row(shots[place], 2), "      *        LINE 1");
  EXPECT_EQ(row(shots[place], kOptRow + 1),
            "                          CANCEL (Cancel XCopy)               7)Respecify Range");
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

// CANCEL of the editor after a copy leaves the statement file as it was.
TEST_F(SeXcopy, CancelAfterACopyStoresNothing) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(lines("SRC", 5, kSourceEp)));
  ASSERT_NO_FATAL_FAILURE(se_kit::write(lines("LINE", 3, kTargetEp)));
  const std::string before = se_kit::stored();
  chooser::ep = kSourceEp;
  chooser::leave = false;
  se_kit::call c(kTargetEp);
  ASSERT_TRUE(c.edit({key(6), key(kKeyEnter, 2), key(kKeyEnter, 6), key(kKeyEnter, 5), key(kKeyCancel)}));
  EXPECT_EQ(c.req->changed, 1);
  EXPECT_EQ(se_kit::stored(), before);
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

}  // namespace
}  // namespace se_xcopy_test

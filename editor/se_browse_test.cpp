// Browse key by key through the editor's kit: where OPTION 94 takes the
// window, the request the browse process finds in DRLEPASS, the chooser and
// the nested editor on the group chosen, and PREV IMAGE back along the
// jumps.
#include "editor/se.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "core/com.h"
#include "core/invoc.h"
#include "editor/se_int.h"
#include "editor/testing/se_kit.h"
#include "fms/fm.h"
#include "runtime/pi_pcb.h"
#include "wm/wm_keys.h"

namespace se_browse_test {
namespace {

using sc_testing::stmt;
using se_kit::key;
using keys = std::vector<se_kit::answer>;

constexpr u16 kBegLoop = 7, kBegRead = 8, kCopy = 21, kEndLoop = 31, kEndRead = 33, kGosub = 36, kGoto = 37,
              kInput = 40, kMenu = 44, kOutput = 53, kQuery = 58, kRead = 59, kSet = 69, kSubr = 76, kUpdate = 87,
              kJob = 88, kInquiry = 89, kStatus = 90, kDisp = 91, kAction = 2;

stmt line(u16 verb, u8 ep) { return stmt(verb).owner(2, "TPROC").ep(ep); }
stmt comment(u8 ep, const char *text) { return line(0, ep).text(0, text, 64); }
stmt loop(u16 verb, u8 ep, const char *id) { return line(verb, ep).text(0, id, 4); }
stmt read(u16 verb, u8 ep, const char *file) { return line(verb, ep).text(0, "ABC", 3).text(3, file, 8); }
stmt label(u16 verb, u8 ep, const char *name) { return line(verb, ep).text(0, name, 30); }
stmt invoking(u16 verb, u8 ep, const char *app, const char *name) {
  return line(verb, ep).text(0, app, 3).text(3, name, 30);
}
stmt set(u8 ep, const char *app, const char *field) { return line(kSet, ep).ref(0, app, field).lit(30, "1"); }

// What the children of a run saw and did.
struct children {
  static inline std::vector<std::string> names;
  static inline std::vector<invoc> invocations;
  static inline std::vector<se_request> found;  // record 1 as each child found it
  static inline se_request answer{};            // the chooser's choice
  static void reset() {
    names.clear();
    invocations.clear();
    found.clear();
    answer = se_request{};
    answer.error = 'E';
    velt::se_child_seam = [](invoc *inv) {
      names.emplace_back(inv->name, ut_buflen(inv->name, sizeof inv->name));
      invocations.push_back(*inv);
      se_request seen{};
      const bool chooser = names.back() == "DRL EDITOR (XCOPY)";
      EXPECT_TRUE(se_kit::pass_exchange("ABC", &seen, [chooser](se_request *r) {
        if (chooser) *r = answer;
      }));
      found.push_back(seen);
    };
  }
};

// The window at each show of the outer run: the top line and the cursor's
// line by their places from 1 (0 none), and the cursor row.
struct place {
  u32 top, at;
  u16 row;
  bool operator==(const place &o) const { return top == o.top && at == o.at && row == o.row; }
};
std::string str(const place &p) {
  return "top " + std::to_string(p.top) + " line " + std::to_string(p.at) + " row " + std::to_string(p.row);
}
u32 seq_of(const se_line *l) { return l != nullptr ? velt::get_u32le(l->rec.get() + dstmt::kSeq) : 0; }

struct shows {
  static inline std::vector<place> seen;
  static inline const se_request *outer = nullptr;
  static void watch(const se_request *req) {
    seen.clear();
    outer = req;
    velt::se_loop_seam = [](se_ctx *c) {
      if (se_context == outer) seen.push_back({seq_of(c->top_line), seq_of(se_get_cur_line(c)), c->cur_row});
      return false;
    };
  }
};

std::string hex(const se_request &r) {
  std::string s;
  const auto *b = reinterpret_cast<const u8 *>(&r);
  for (size_t i = 0; i < sizeof r; ++i) {
    char t[4];
    std::snprintf(t, sizeof t, "%02x", b[i]);
    s += t;
    if (i % 16 == 15) s += ' ';
  }
  return s;
}

// 40 lines with loops, READs, labels and the jumps between them.
std::vector<stmt> jumps(u8 ep) {
  std::vector<stmt> g;
  for (u32 i = 1; i <= 40; ++i) g.push_back(comment(ep, ("LINE " + std::to_string(i)).c_str()));
  g[0] = label(kVerbLabel, ep, "TOP");
  g[1] = loop(kBegLoop, ep, "A   ");
  g[2] = read(kBegRead, ep, "CUSTA1");
  g[3] = read(kBegRead, ep, "CUSTB1");
  g[4] = read(kEndRead, ep, "CUSTA2");
  g[5] = loop(kEndLoop, ep, "A   ");
  g[6] = loop(kBegLoop, ep, "B   ");
  g[7] = label(kVerbLabel, ep, "MID");
  g[24] = label(kVerbLabel, ep, "LOW");
  g[29] = label(kGoto, ep, "MID");
  g[30] = label(kGoto, ep, "LOW");
  g[31] = invoking(kGosub, ep, "ABC", "LOW");
  g[32] = invoking(kGosub, ep, "ABC", "MID");
  g[33] = loop(kEndLoop, ep, "A   ");
  return g;
}

// A child of 0AD "00" of the type, run by the editor's caller with the
// surfaces of the caller's own invocation.
void expect_invocation(const invoc &v, u8 type, PCB *caller) {
  EXPECT_EQ(std::string(v.ap, 3) + std::string(v.ver, 2), "0AD00");
  EXPECT_EQ(v.type, type);
  EXPECT_EQ(v.kind, 0);
  EXPECT_EQ(v.chain, 1);
  EXPECT_EQ(v.parent.get(), caller);
  EXPECT_EQ(v.surface1.get(), caller->inv.surface1.get());
  EXPECT_EQ(v.surface2.get(), caller->inv.surface2.get());
}

class SeBrowse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(se_kit::start());
    children::reset();
  }
  void TearDown() override {
    velt::se_child_seam = nullptr;
    velt::se_loop_seam = nullptr;
  }
};

// The jumps in a group of 40 lines, from the window that start_seq places:
// to a loop's partner, a READ's partner with the same application and first
// five characters of the file name, a label in or below the window.
TEST_F(SeBrowse, AJumpMovesTheWindowToThePartnerOrTheLabel) {
  constexpr u8 kEp = 200;
  ASSERT_NO_FATAL_FAILURE(se_kit::write(jumps(kEp)));
  struct {
    const char *what;
    u32 line;  // the line browsed, shown at the cursor row start_seq gives it
    place to;
  } const cases[] = {
      {"BEG LOOP to its END LOOP", 2, {1, 6, 7}},
      {"BEG LOOP without an END LOOP below", 7, {1, 7, 8}},
      {"BEG READ to the END READ of its first 8 bytes", 3, {1, 5, 6}},
      {"END READ to the nearest BEG READ of its first 8 bytes", 5, {1, 3, 4}},
      {"END LOOP back to its BEG LOOP", 34, {1, 2, 3}},
      {"GOTO a label in the window", 31, {17, 25, 10}},
      {"GOTO a label above the window", 30, {21, 30, 11}},
      {"GOSUB a label in the window", 32, {17, 25, 10}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    children::names.clear();
    se_kit::call c(kEp, k.line * 100);
    shows::watch(c.req);
    ASSERT_TRUE(c.edit({key(94, 2 + (k.line <= 10 ? k.line - 1 : 9), 1), key(kKeyCancel)}));
    ASSERT_EQ(shows::seen.size(), 2u);
    EXPECT_EQ(shows::seen[0].at, k.line) << str(shows::seen[0]);
    EXPECT_EQ(shows::seen[1], k.to) << str(shows::seen[1]);
    EXPECT_TRUE(children::names.empty());
  }
  EXPECT_TRUE(se_kit::sys_errors.empty());
}

// The request the browse process finds for a statement that names a
// process, a field or a file, byte for byte: the editor's own but for
// what names the object browsed.
TEST_F(SeBrowse, TheBrowseProcessFindsTheObjectsRequest) {
  constexpr u8 kEp = 201;
  struct {
    stmt s;
    i32 col;  // the cursor column
    const char *app, *owner;
    u8 type;
    const char *kind;  // the 3 bytes after the owner type's byte; null the request's own
    u32 seq;
  } const cases[] = {
      {invoking(kMenu, kEp, "ABC", "P MENU"), 20, "ABC", "P MENU", 1, nullptr, 0},
      {invoking(kInput, kEp, "XYZ", "P INPUT"), 16, "XYZ", "P INPUT", 2, nullptr, 0},
      {invoking(kOutput, kEp, "ABC", "P OUTPUT"), 1, "ABC", "P OUTPUT", 3, nullptr, 0},
      {invoking(kAction, kEp, "ABC", "P ACTION"), 20, "ABC", "P ACTION", 4, nullptr, 0},
      {invoking(kQuery, kEp, "ABC", "P QUERY"), 20, "ABC", "P QUERY", 5, nullptr, 0},
      {invoking(kCopy, kEp, "ABC", "CALC TAX"), 20, "ABC", "CALC TAX", 6, nullptr, 0},
      {invoking(kSubr, kEp, "ABC", "P SUBR"), 20, "ABC", "P SUBR", 6, nullptr, 0},
      {invoking(kUpdate, kEp, "ABC", "P UPDATE"), 20, "ABC", "P UPDATE", 7, nullptr, 0},
      {invoking(kJob, kEp, "ABC", "P JOB"), 20, "ABC", "P JOB", 8, nullptr, 0},
      {invoking(kInquiry, kEp, "ABC", "P INQUIRY"), 20, "ABC", "P INQUIRY", 9, nullptr, 0},
      {invoking(kStatus, kEp, "ABC", "P STATUS"), 20, "ABC", "P STATUS", 10, nullptr, 0},
      {invoking(kDisp, kEp, "ABC", "P DISP"), 20, "ABC", "P DISP", 11, nullptr, 0},
      // A GOSUB whose label is not in the group: a subroutine process.
      {invoking(kGosub, kEp, "ABC", "NOWHERE"), 20, "ABC", "NOWHERE", 6, nullptr, 0},
      // A field of a file: the file and the field's place in it.
      {set(kEp, "ABC", "BALANCE"), 20, "ABC", "CUST3", 0xff, "FLD", 2},
      {set(kEp, "ABC", "BALANCE"), 41, "ABC", "CUST3", 0xff, "FLD", 2},
      // A work field; one written "---", looked up in 0LA; a field without
      // an element.
      {set(kEp, "ABC", "SE TEXT30"), 20, "ABC", "SE TEXT30", 0xff, "WRK", 0},
      {set(kEp, "---", "LIMIT"), 30, "0LA", "LIMIT", 0xff, "WRK", 0},
      {set(kEp, "ABC", "NO SUCH FIELD"), 20, "ABC", "NO SUCH FIELD", 0xff, nullptr, 0},
      // A file.
      {read(kRead, kEp, "CUST1"), 20, "ABC", "CUST1", 0xff, "FIL", 0},
      {read(kRead, kEp, "CUST1"), 27, "ABC", "CUST1", 0xff, "FIL", 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::string(k.owner) + " at " + std::to_string(k.col));
    ASSERT_NO_FATAL_FAILURE(se_kit::write({k.s}));
    children::reset();
    se_kit::call c(kEp, 100);
    std::memcpy(c.req->reserved1, "OWN", 3);
    ASSERT_TRUE(c.edit({key(94, 2, k.col), key(kKeyCancel)}));
    ASSERT_EQ(children::names, std::vector<std::string>{"DRL EDITOR (BROWSE)"});
    expect_invocation(children::invocations[0], 6, c.from.pcb);
    se_request want = *c.req;
    std::memcpy(want.app, k.app, 3);
    const bool design = k.type == 0xff;
    const size_t name_len = !design ? 30 : k.kind != nullptr && std::strcmp(k.kind, "FLD") == 0 ? 30 : 22;
    SET_BLANK(want.owner, name_len);
    std::memcpy(want.owner, k.owner, std::strlen(k.owner));
    want.owner_type = k.type;
    want.key1 = 0;
    if (k.kind != nullptr) std::memcpy(want.reserved1, k.kind, 3);
    want.ep = 0;
    want.start_seq = k.seq;
    ASSERT_EQ(children::found.size(), 1u);
    EXPECT_EQ(hex(children::found[0]), hex(want));
  }
  EXPECT_TRUE(se_kit::sys_errors.empty());
}

// A line without a target (a comment, an operand that names nothing to
// browse, no line at all) goes to the chooser with the editor's own
// request; the chooser left ("E" in its error byte), no nested editor runs
// on the editor's own group (it would read the run's next key).
TEST_F(SeBrowse, ALineWithoutATargetRunsTheChooser) {
  constexpr u8 kEp = 202;
  ASSERT_NO_FATAL_FAILURE(se_kit::write({comment(kEp, "NOTHING"), set(kEp, "ABC", "BALANCE")}));
  struct {
    i32 row, col;
  } const cases[] = {{2, 20}, {3, 16}, {3, 50}, {4, 1}};
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.row) + "," + std::to_string(k.col));
    children::reset();
    se_kit::call c(kEp);
    shows::watch(c.req);
    ASSERT_TRUE(c.edit({key(94, k.row, k.col), key(kKeyCancel)}));
    ASSERT_EQ(children::names, std::vector<std::string>{"DRL EDITOR (XCOPY)"});
    expect_invocation(children::invocations[0], 2, c.from.pcb);
    EXPECT_EQ(hex(children::found[0]), hex(*c.req));
    ASSERT_EQ(shows::seen.size(), 2u);
    EXPECT_EQ(shows::seen[1], (place{1, k.row == 4 ? 0u : static_cast<u32>(k.row - 1), static_cast<u16>(k.row)}));
  }
  EXPECT_TRUE(se_kit::sys_errors.empty());
}

// PREV IMAGE after two jumps (line 31 to 25, then 34 to 2): back to 34,
// back to 31, then nothing.
TEST_F(SeBrowse, PrevImageWalksBackAlongTheJumps) {
  constexpr u8 kEp = 205;
  ASSERT_NO_FATAL_FAILURE(se_kit::write(jumps(kEp)));
  se_kit::call c(kEp, 3100);
  shows::watch(c.req);
  ASSERT_TRUE(c.edit({key(94, 11), key(94, 19), key(kKeyPrevImage, 3), key(kKeyPrevImage, 12), key(kKeyPrevImage, 9),
                      key(kKeyCancel, 9)}));
  // The window back on a line low in the group shows as much as the end
  // allows.
  const std::vector<place> want = {{22, 31, 11}, {17, 25, 10}, {1, 2, 3}, {24, 34, 12}, {24, 31, 9}, {24, 31, 9}};
  ASSERT_EQ(shows::seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(shows::seen[i], want[i]) << i << ": " << str(shows::seen[i]);
  EXPECT_TRUE(se_kit::sys_errors.empty());
}

// The lines a context's browse stack names, from its bottom.
std::vector<const se_line *> stacked(const se_ctx *c) {
  std::vector<const se_line *> out;
  for (auto *n = static_cast<const se_browse_node *>(c->browse_stack.first.get()); n != nullptr;
       n = static_cast<const se_browse_node *>(n->link.next.get()))
    out.push_back(n->line.get());
  return out;
}

// A jump's starting line deleted leaves the stack at once (a line copied
// afterwards may take its memory); PREV IMAGE then finds nothing and the
// window stays.
TEST_F(SeBrowse, PrevImageForgetsADeletedLine) {
  constexpr u8 kEp = 206;
  ASSERT_NO_FATAL_FAILURE(se_kit::write(jumps(kEp)));
  static const se_line *from = nullptr;
  static std::vector<std::vector<const se_line *>> stacks;
  from = nullptr;
  stacks.clear();
  se_kit::call c(kEp, 3100);
  shows::watch(c.req);
  static bool (*watch)(se_ctx *) = nullptr;
  watch = velt::se_loop_seam;
  velt::se_loop_seam = [](se_ctx *c) {
    if (from == nullptr) from = se_get_cur_line(c);
    stacks.push_back(stacked(c));
    return watch(c);
  };
  // After the jump from 31 to 25: 31 deleted at row 16, line 17 copied
  // before line 18, PREV IMAGE.
  ASSERT_TRUE(c.edit({key(94, 11), key(kKeyDeleteMode, 16), key(kKeyEnter, 16), key(3, 2), key(kKeyEnter, 2),
                      key(kKeyEnter, 3), key(kKeyPrevImage, 3), key(kKeyCancel, 3)}));
  ASSERT_EQ(shows::seen.size(), 8u);
  EXPECT_EQ(shows::seen[1], (place{17, 25, 10})) << str(shows::seen[1]);
  EXPECT_EQ(shows::seen[7], shows::seen[6]) << str(shows::seen[6]) << " then " << str(shows::seen[7]);
  const std::vector<std::vector<const se_line *>> want = {{}, {from}, {from}, {}, {}, {}, {}, {}};
  EXPECT_EQ(stacks, want);
  EXPECT_TRUE(se_kit::sys_errors.empty());
}

// A context block copied from another (as an external copy keeps one)
// owns none of its jumps: its PREV IMAGE finds none and its end frees none,
// and the original walks back as before.
TEST_F(SeBrowse, ACopiedContextOwnsNoneOfTheJumps) {
  constexpr u8 kEp = 207;
  ASSERT_NO_FATAL_FAILURE(se_kit::write(jumps(kEp)));
  static size_t before = 0, after = 0;
  static bool popped = true;
  se_kit::call c(kEp, 3100);
  shows::watch(c.req);
  static bool (*watch)(se_ctx *) = nullptr;
  watch = velt::se_loop_seam;
  velt::se_loop_seam = [](se_ctx *c) {
    if (shows::seen.size() == 1) {
      auto *copy = static_cast<se_ctx *>(std::malloc(sizeof(se_ctx)));
      std::memcpy(static_cast<void *>(copy), c, sizeof *c);
      before = stacked(c).size();
      popped = browse_pop(copy);
      velt::se_browse_end(copy);
      std::free(copy);
      after = stacked(c).size();
    }
    return watch(c);
  };
  ASSERT_TRUE(c.edit({key(94, 11), key(kKeyPrevImage, 10), key(kKeyCancel, 10)}));
  EXPECT_EQ(before, 1u);
  EXPECT_FALSE(popped);
  EXPECT_EQ(after, 1u);
  ASSERT_EQ(shows::seen.size(), 3u);
  EXPECT_EQ(shows::seen[2], (place{24, 31, 9})) << str(shows::seen[2]);
}

// The chooser's group edited in a nested editor whose END writes it; the
// outer editor's lines, globals and screen as they were.
TEST_F(SeBrowse, TheChosenGroupIsEditedInANestedEditor) {
  constexpr u8 kOuter = 203, kChosen = 204;
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(3, kOuter)));
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(5, kChosen)));
  struct view {
    se_request *context;
    PCB *pcb;
    srf *phy;
    arb *files[4];
    u8 slate;
    std::vector<std::string> lines;
    bool operator==(const view &) const = default;
  };
  static std::vector<view> views;
  static const se_request *outer = nullptr;
  views.clear();
  se_kit::call c(kOuter);
  outer = c.req;
  children::answer = *c.req;
  children::answer.ep = kChosen;
  velt::se_loop_seam = [](se_ctx *ctx) {
    if (se_context != outer) return false;
    view v{se_context,  the_pcb, phy_srf, {cur_delem_arb, lang_delem_arb, cur_dtoken_arb, lang_dtoken_arb},
           clean_slate, {}};
    for (se_line *l = ctx->lines.head.get(); l != nullptr; l = l->next.get())
      v.lines.emplace_back(reinterpret_cast<const char *>(l->rec.get()), dstmt::kLen);
    views.push_back(v);
    return false;
  };
  // The nested run: OPTION 10 clears its lines, END stores them.
  ASSERT_TRUE(c.edit({key(94, 3), key(10), key(kKeyEnd), key(kKeyCancel)}));
  EXPECT_EQ(children::names, std::vector<std::string>{"DRL EDITOR (XCOPY)"});
  ASSERT_EQ(views.size(), 2u);
  EXPECT_TRUE(views[0] == views[1]);
  EXPECT_EQ(views[1].lines.size(), 3u);
  const std::vector<std::vector<std::string>> &shots = se_kit::screen().shots;
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_EQ(se_kit::row(shots[2], 2), "[END]") << "the nested run's show after OPTION 10";
  EXPECT_EQ(shots.back(), shots.front());
  // As stored: the chosen group empty, the outer one as it was.
  struct {
    u8 ep;
    const char *row2;
  } const stored[] = {{kChosen, "[END]"}, {kOuter, "      *        LINE 1"}};
  velt::se_loop_seam = nullptr;
  for (const auto &k : stored) {
    se_kit::call again(k.ep);
    ASSERT_TRUE(again.edit({key(kKeyCancel)}));
    EXPECT_EQ(se_kit::row(se_kit::screen().shots.at(0), 2), k.row2);
  }
  EXPECT_TRUE(se_kit::sys_errors.empty());
}

}  // namespace
}  // namespace se_browse_test

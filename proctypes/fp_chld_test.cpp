// Child invocation on compiled fixture processes: a child's end status
// mapped onto its parent, options refused by their entry level, an option
// without a process, and the walk over a frame's automatic children that
// INCLUDE CHILDREN and NEXT CHILD ID steer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "interp/ii_err.h"
#include "proctypes/fp.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_types.h"

namespace {
namespace fp_chld_test {

using namespace velt;
using pt_kit::at_child;
using pt_kit::child;
using pt_kit::note;
using pt_kit::set_pdf;

std::string nci(PCB *pcb) {
  return std::string(reinterpret_cast<const char *>(pcb_pdf(pcb, pdf::PDF4, 80) + pdf::kPdfNextChildId), 4);
}

class FpChld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pt_kit::start());
    ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("C"));
  }
  // A menu (or the type given) whose frame 1, without the input flag,
  // has the one automatic child C (the patch applied to its CHILD record);
  // run with backup allowed after C ends with the status. The log, the
  // NEXT CHILD ID the main routine finds, and the run's end status.
  std::string run_one(u32 status, const pc_procs::patch &p = {}, u8 type = kTypeMenu, u8 kind = 2) {
    const std::string name = "P" + std::to_string(++n_);
    EXPECT_NO_FATAL_FAILURE(pt_kit::define(type, name.c_str(), {{1, {.input = false}}}, {child(1, 1, "C", p)}));
    pt_kit::reset();
    pt_kit::ends["C"] = {status};
    pt_kit::on_end = [](PCB *pcb) { pt_kit::note_log("nci '" + nci(pcb) + "'"); };
    const u32 end = pt_kit::run(type, name.c_str(), [&](invoc &v) {
      v.query_opt = 1;
      v.kind = kind;
    });
    return pt_kit::log() + " end " + std::to_string(end);
  }
  int n_ = 0;
};

// The child's end status mapped onto the parent (a menu, a child of kind
// 2 unless said), with NEXT CHILD ID after it.
TEST_F(FpChld, TheChildsEndStatusMapsOntoTheParent) {
  using pc_procs::byte;
  constexpr u32 kAbort = pt_kit::dchld::kAbort;
  const struct row {
    u32 status;
    pc_procs::patch p;
    u8 type, kind;
    const char *want;
  } rows[] = {
      {0, {}, kTypeMenu, 2, "child C fp P1 -> 22 nci '+   ' end 1"},
      {1, {}, kTypeMenu, 2, "child C fp P2 -> 22 nci '+   ' end 1"},
      {2, {}, kTypeMenu, 2, "child C fp P3 -> 22 nci '+   ' end 1"},
      {5, {}, kTypeMenu, 2, "child C fp P4 -> 5 nci '-   ' end 1"},
      {19, {}, kTypeMenu, 2, "child C fp P5 -> 22 nci '+   ' end 1"},
      {34, {}, kTypeMenu, 2, "child C fp P6 -> 22 nci '+   ' end 1"},
      // Cancel: the parent ends with END, a plain child parent is cancelled.
      {3, {}, kTypeMenu, 2, "child C end 2"},
      {3, {}, kTypeMenu, 0, "child C end 3"},
      // Abort by the abort option.
      {4, {{kAbort, byte(0)}}, kTypeMenu, 2, "child C fp P9 -> 22 nci '+   ' end 1"},
      {4, {{kAbort, byte(1)}}, kTypeMenu, 2, "child C fp P10 -> 22 nci '+   ' end 1"},
      {4, {{kAbort, byte(2)}}, kTypeMenu, 2, "child C end 2"},
      {4, {{kAbort, byte(3)}}, kTypeMenu, 2, "child C end 4"},
      {4, {{kAbort, byte(7)}}, kTypeMenu, 2, "child C fp P13 -> 22 nci '+   ' end 1"},
      // Fatal: an interactive parent goes on with 200860, a batch one ends.
      {37, {}, kTypeMenu, 2, "child C fp P14 -> 22 nci '+   ' end 1"},
      {37, {}, kTypeAction, 2, "child C end 37"},
      // A message number joins the list.
      {200450, {}, kTypeMenu, 2, "child C fp P16 -> 22 nci '+   ' end 1"},
      // Chain option 3 ends the parent after the child.
      {2, {{pt_kit::dchld::kChain, byte(3)}}, kTypeMenu, 2, "child C end 2"},
  };
  for (const row &r : rows) {
    const std::string got = run_one(r.status, r.p, r.type, r.kind);
    EXPECT_EQ(got, r.want) << r.status;
    const std::string msg = r.status == 37 && r.type == kTypeMenu ? pt_kit::message(200860) + "|"
                            : r.status == 200450                  ? pt_kit::message(200450) + "|"
                                                                  : "";
    EXPECT_EQ(pt_kit::messages, msg) << r.status;
    const bool odd_abort = r.status == 4 && !r.p.empty() && r.p[0].second == byte(7);
    EXPECT_EQ(pt_kit::sys_errors.size(), odd_abort ? 1u : 0u) << r.status;
    if (odd_abort && !pt_kit::sys_errors.empty()) {
      EXPECT_NE(pt_kit::sys_errors[0].find("fp, invoc_chld entered default in switch"), std::string::npos);
    }
  }
}

// LOGOUT in the child (24; 25 also leaves the program) comes back to the
// child invocation, which records it (602000) and ends the parent with it.
TEST_F(FpChld, TheChildsLogoutReachesTheParentsInvocation) {
  for (u32 status : {24u, 25u}) {
    SCOPED_TRACE(status);
    EXPECT_EQ(run_one(status), "child C end " + std::to_string(1000 + status)) << "passed on past the parent";
    bool logout = false;
    for (const pt_kit::trace_call &t : pt_kit::traces) logout = logout || t.msg == 602000;
    EXPECT_TRUE(logout);
  }
}

// An option without a process (type 0xFF, blank application and name)
// behaves as a child that ended with 2: nothing runs, its event points do.
TEST_F(FpChld, AnOptionWithoutAProcessEndsWith2AndRunsItsEventPoints) {
  pt_kit::child_def none{1, 0, 1, 0xFF, "", "", {}};
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "NOPROC", {{1, {.input = false}}}, {none},
                                         {at_child(1, 1, 61, note("pre")), at_child(1, 1, 62, note("post"))}));
  pt_kit::on_end = [](PCB *pcb) { pt_kit::note_log("nci '" + nci(pcb) + "'"); };
  pt_kit::run(kTypeMenu, "NOPROC");
  EXPECT_EQ(pt_kit::log(), "fp NOPROC -> 22 nci '+   '");
  EXPECT_EQ(pt_kit::messages, "pre|post|");
}

// An option of entry level 2 is refused at ENTRY LEVEL 1, and any option
// of a nonzero level in key entry; a level-0 option runs there.
TEST_F(FpChld, OptionsAreRefusedBelowTheirEntryLevelAndInKeyEntry) {
  using pc_procs::byte;
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "OPTS", {{1, {.images = 1}}},
                                         {pt_kit::option(1, 1, 1, "C", {{pt_kit::dchld::kLevel, byte(2)}}),
                                          pt_kit::option(1, 1, 2, "C", {{pt_kit::dchld::kLevel, byte(1)}}),
                                          pt_kit::option(1, 1, 3, "C", {{pt_kit::dchld::kLevel, byte(0)}})}));
  pt_kit::on_image = [](PCB *pcb) {
    u8 *pdf6 = pcb_pdf(pcb, pdf::PDF6, 64);
    const struct {
      u8 level, phase;
      u32 child;
      bool ran;
    } rows[] = {{1, 3, 1, false}, {2, 3, 1, true}, {1, 3, 2, true}, {1, 6, 2, false}, {0, 6, 3, true}};
    for (const auto &r : rows) {
      pdf6[pdf::kPdfEntryLevel] = r.level;
      pdf6[pdf::kPdfInteractivePhase] = r.phase;
      EXPECT_EQ(invoc_chld(pcb, pcb_children(pcb)[r.child].chld.get()), r.ran)
          << "option " << r.child << " at level " << int{r.level} << " in phase " << int{r.phase};
      EXPECT_EQ(pcb->cur_child.get(), nullptr);
    }
  };
  pt_kit::run(kTypeMenu, "OPTS");
  EXPECT_EQ(pt_kit::log(), "img 1 child C child C child C fp OPTS -> 22");
}

// The walk: INCLUDE CHILDREN "0" in event point 61 leaves that child out
// and reads "1" afterwards; in 62 it stops the walk (22, or 5 when NEXT
// CHILD ID says back); a child id in 62 is the child run next.
TEST_F(FpChld, EventPointsSteerTheWalkOverTheAutomaticChildren) {
  for (const char *c : {"C2", "C3"}) ASSERT_NO_FATAL_FAILURE(pt_kit::define_child(c));
  const std::vector<pt_kit::child_def> kids = {child(1, 1, "C", pt_kit::code("ONE ")),
                                               child(1, 2, "C2", pt_kit::code("TWO ")),
                                               child(1, 3, "C3", pt_kit::code("THRE"))};
  const struct row {
    const char *name;
    std::vector<sc_testing::stmt> stmts;
    const char *want;
  } rows[] = {
      {"SKIP61", {at_child(1, 1, 61, set_pdf("INCLUDE CHILDREN", "0"))}, "child C2 child C3 fp SKIP61 -> 22 inc '1'"},
      {"STOP62", {at_child(1, 1, 62, set_pdf("INCLUDE CHILDREN", "0"))}, "child C fp STOP62 -> 22 inc '1'"},
      {"BACK62",
       {at_child(1, 1, 62, set_pdf("INCLUDE CHILDREN", "0")), at_child(1, 1, 62, set_pdf("NEXT CHILD ID", "-"))},
       "child C fp BACK62 -> 5 inc '1'"},
      {"JUMP62", {at_child(1, 1, 62, set_pdf("NEXT CHILD ID", "THRE"))}, "child C child C3 fp JUMP62 -> 22 inc ' '"},
  };
  for (const row &r : rows) {
    ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, r.name, {{1, {.input = false}}}, kids, r.stmts));
    pt_kit::reset();
    pt_kit::on_end = [](PCB *pcb) {
      pt_kit::note_log("inc '" +
                       std::string(1, static_cast<char>(pcb_pdf(pcb, pdf::PDF4, 80)[pdf::kPdfIncludeChildren])) + "'");
    };
    pt_kit::run(kTypeMenu, r.name, [](invoc &v) { v.query_opt = 1; });
    EXPECT_EQ(pt_kit::log(), r.want) << r.name;
  }
}

// A child id the frame does not have is a design error: the error display
// shows 100830 with the process's application, name and type, and the
// process ends with 4.
TEST_F(FpChld, AnUnknownChildIdIsADesignErrorThatAbortsTheProcess) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "UNKNOWN", {{1, {.input = false}}},
                                         {child(1, 1, "C", pt_kit::code("ONE "))},
                                         {at_child(1, 1, 62, set_pdf("NEXT CHILD ID", "ZZZZ"))}));
  EXPECT_EQ(pt_kit::run(kTypeMenu, "UNKNOWN"), 4u);
  EXPECT_EQ(pt_kit::log(), "child C");
  ASSERT_EQ(pt_kit::errors.size(), 1u);
  const std::string &e = pt_kit::errors[0];
  ASSERT_EQ(e.size(), kErrRecLen);
  EXPECT_EQ(e[0], 3) << "the class of 100830";
  EXPECT_EQ(e.substr(15, 3), "TST");
  EXPECT_EQ(e.substr(18, 30), "UNKNOWN                       ");
  EXPECT_EQ(e[48], kTypeMenu);
  const std::string text = pt_kit::message(100830);
  EXPECT_EQ(e.substr(49, text.size()), text);
  EXPECT_EQ(e.find_last_not_of(' '), 49 + text.size() - 1) << "blank after the text";
}

// A child given a language of its own through its parent's NEXT LANGUAGE
// runs in it, the field taken; once the child has ended, the run's
// current language is its parent's again.
TEST_F(FpChld, AChildsLanguageEndsWithIt) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "PL", {{1, {.input = false}}}, {child(1, 1, "C")}));
  pt_kit::reset();
  std::string seen;
  auto lang = [](const char *l) { return std::string(l, 3); };
  pt_kit::on_main = [&](PCB *p) {
    std::memcpy(p->language, "FRA", 3);
    std::memcpy(com->lang, "FRA", 3);
    std::memcpy(pcb_pdf(p, pdf::PDF4, pdf::kPdfNextLanguage + 3) + pdf::kPdfNextLanguage, "DEU", 3);
  };
  pt_kit::on_child = [&](PCB *c) { seen += "child " + lang(c->language) + "/" + lang(com->lang); };
  pt_kit::on_end = [&](PCB *p) {
    seen += " after " + lang(com->lang) + " next '" +
            lang(reinterpret_cast<const char *>(pcb_pdf(p, pdf::PDF4, 667) + pdf::kPdfNextLanguage)) + "'";
  };
  pt_kit::run(kTypeMenu, "PL", [](invoc &v) { v.query_opt = 1; });
  EXPECT_EQ(seen, "child DEU/DEU after FRA next '   '");
}

}  // namespace fp_chld_test
}  // namespace

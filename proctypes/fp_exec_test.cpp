// The frame processor on compiled fixture processes run through the
// runtime's invocation: the chain, the image step, back-outs through
// frames and children, skipped frames and damaged modules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "interp/ii_err.h"
#include "interp/ii_int.h"
#include "proctypes/fp.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_types.h"

namespace {
namespace fp_exec_test {

using namespace velt;
using pt_kit::at_frame;
using pt_kit::child;
using pt_kit::frame_def;
using pt_kit::note;

class FpExec : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pt_kit::start()); }
};

// A menu frame without images or children runs its event points 21 and 25
// and answers 22.
TEST_F(FpExec, AFrameWithoutImagesOrChildrenEndsWith22AfterItsEventPoints) {
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::define(kTypeMenu, "M0", {{1}}, {}, {at_frame(1, 21, note("start")), at_frame(1, 25, note("end"))}));
  pt_kit::run(kTypeMenu, "M0");
  EXPECT_EQ(pt_kit::log(), "fp M0 -> 22");
  EXPECT_EQ(pt_kit::event_points(), "21 25");
}

void inquire(PCB *pcb) { pcb_pdf(pcb, pdf::PDF6, 64)[pdf::kPdfInteractivePhase] = 3; }

// The image step runs again while the image answers 21.
TEST_F(FpExec, TheImageRoutineRunsAgainWhileItAnswers21) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "M21", {{1, {.images = 1}}}));
  pt_kit::images = {21, 21, 22};
  pt_kit::run(kTypeMenu, "M21");
  EXPECT_EQ(pt_kit::log(), "img 1 img 1 img 1 fp M21 -> 22");
}

// An image not shown (35) goes on with 22 on a forward pass and passes the
// 5 back on the pass that follows a back-out.
TEST_F(FpExec, NotShownIsNextForwardAndPreviousAfterABackOut) {
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::define(kTypeMenu, "M35", {{1, {.input = false, .images = 1}}, {2, {.input = false, .images = 1}}}));
  pt_kit::images = {35, 5, 35};
  pt_kit::run(kTypeMenu, "M35");
  EXPECT_EQ(pt_kit::log(), "img 1 img 2 img 1 fp M35 -> 5");
}

// An input frame in key entry (phase 6) answers 22 after its images: no
// child, no next frame, no write.
TEST_F(FpExec, AnInputFrameInKeyEntryRunsNoChildAndNoWrite) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("K6"));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeInput, "IN6", {{1, {.images = 1}}, {2, {.images = 1}}},
                                         {child(1, 1, "K6")}, {}, pc_procs::pcf("FST", "PCFA")));
  pt_kit::on_main = [](PCB *pcb) { pcb_pdf(pcb, pdf::PDF6, 64)[pdf::kPdfInteractivePhase] = 6; };
  EXPECT_EQ(pt_kit::run(kTypeInput, "IN6"), kEndNormal);
  EXPECT_EQ(pt_kit::log(), "img 1 fp IN6 -> 22");
}

// A frame skipped in operational phase 2 runs no event point and no image,
// traces 600400 and 600500, and goes on with its children and the next
// frame.
TEST_F(FpExec, ASkippedFrameGoesStraightToItsChildrenAndTheNextFrame) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("KS"));
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::define(kTypeInput, "ISKIP", {{1, {.input = false, .skip = true, .images = 1}}, {2, {.images = 1}}},
                     {child(1, 1, "KS")}, {at_frame(1, 21, note("F1")), at_frame(2, 21, note("F2"))}));
  pt_kit::on_main = [](PCB *pcb) {
    inquire(pcb);
    pcb_pdf(pcb, pdf::PDF5, 8)[pdf::kPdfOperationalPhase] = 2;
  };
  pt_kit::run(kTypeInput, "ISKIP");
  EXPECT_EQ(pt_kit::log(), "child KS img 2 fp ISKIP -> 22");
  EXPECT_EQ(pt_kit::messages, "F2|") << "only frame 2's event point 21";
  EXPECT_EQ(pt_kit::frame_traces(), "600400/2 600500/2 601400/2 600600/5 602400/2");
}

// PREV IMAGE on frame 3 runs frame 2's children again from the last one
// back; each backs out, and the 5 reaches frame 1: with the input flag it
// is shown again; without it the 5 is returned when backup is allowed and
// the frame is shown again otherwise.
TEST_F(FpExec, ABackOutWalksBackThroughTheChildrenToFrame1) {
  for (const char *c : {"B1", "B2", "B3"}) ASSERT_NO_FATAL_FAILURE(pt_kit::define_child(c));
  struct row {
    const char *name;
    bool input1, backup;
    const char *tail;
  } rows[] = {{"BACK1", true, false, "img 1 fp BACK1 -> 23"},
              {"BACK2", false, true, "fp BACK2 -> 5"},
              {"BACK3", false, false, "img 1 fp BACK3 -> 23"}};
  for (const row &r : rows) {
    ASSERT_NO_FATAL_FAILURE(pt_kit::define(
        kTypeInput, r.name, {{1, {.input = r.input1, .images = 1}}, {2, {.input = false}}, {3, {.images = 1}}},
        {child(2, 1, "B1"), child(2, 2, "B2"), child(2, 3, "B3")}));
    pt_kit::reset();
    pt_kit::on_main = inquire;
    pt_kit::images = {22, 5, 23};
    pt_kit::ends = {{"B1", {2, 5}}, {"B2", {2, 5}}, {"B3", {2, 5}}};
    pt_kit::run(kTypeInput, r.name, [&](invoc &v) { v.query_opt = r.backup ? 1 : 0; });
    EXPECT_EQ(pt_kit::log(), std::string("img 1 child B1 child B2 child B3 img 3 child B3 child B2 child B1 ") + r.tail)
        << r.name;
  }
}

// The end of a frame removes the run-time items made during it, with or
// without code at its event point 25.
TEST_F(FpExec, AFramesEndRemovesItsRunTimeItemsWithOrWithoutCodeThere) {
  const auto was_sof = mp_sof_point;
  // An item the frame's start made.
  mp_sof_point = [](PCB *p, frm_ent *) {
    auto *i = static_cast<def_itm *>(MM_ALLOC(ii_pool, sizeof(def_itm)));
    std::memset(static_cast<void *>(i), 0, sizeof(def_itm));
    ut_add_to_lst(i, &i->link, ii_itm_list(p));
  };
  for (const bool code : {false, true}) {
    SCOPED_TRACE(code ? "code at 25" : "no code at 25");
    const char *name = code ? "MITM25" : "MITM";
    std::vector<sc_testing::stmt> stmts = {at_frame(1, 21, note("start"))};
    if (code) stmts.push_back(at_frame(1, 25, note("end")));
    ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, name, {{1}}, {}, stmts));
    pt_kit::reset();
    static bool left;
    left = true;
    pt_kit::on_end = [](PCB *p) { left = ii_itm_list(p)->first.get() != nullptr; };
    pt_kit::run(kTypeMenu, name);
    EXPECT_EQ(pt_kit::log(), std::string("fp ") + name + " -> 22");
    EXPECT_FALSE(left);
  }
  pt_kit::on_end = nullptr;
  mp_sof_point = was_sof;
}

}  // namespace fp_exec_test
}  // namespace
